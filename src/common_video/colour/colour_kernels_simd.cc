// The vector forms of the colour row kernels, compiled once for each instruction set.
#include <immintrin.h>

#include "common_video/colour/colour_kernels.h"

namespace ovx_engine::colour::OVX_SIMD_NS {
namespace {
#include "common_video/colour/colour_rows_inl.h"

// The few whole-register operations the packed moves need.
struct V {
  using T = __m128i;
  static constexpr int kBytes = 16;
  template <bool kA = false>
  static T Load(const uint8_t* p) {
    if constexpr (kA) return _mm_load_si128(reinterpret_cast<const T*>(p));
    return _mm_loadu_si128(reinterpret_cast<const T*>(p));
  }
  template <bool kA = false>
  static void Store(uint8_t* p, T v) {
    if constexpr (kA) {
      _mm_store_si128(reinterpret_cast<T*>(p), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<T*>(p), v);
    }
  }
  static void StoreLowHalf(uint8_t* p, T v) { _mm_storel_epi64(reinterpret_cast<T*>(p), v); }
  static void StoreHighHalf(uint8_t* p, T v) { _mm_storel_epi64(reinterpret_cast<T*>(p), _mm_srli_si128(v, 8)); }
  static T LowBytes(T v) { return _mm_and_si128(v, _mm_set1_epi16(0x00FF)); }
  static T HighBytes(T v) { return _mm_srli_epi16(v, 8); }
  static T Pack(T a, T b) { return _mm_packus_epi16(a, b); }
  static T Avg(T a, T b) { return _mm_avg_epu8(a, b); }
  // (a + b + 1) >> 1 of each word.
  static T AvgWords(T a, T b) { return _mm_avg_epu16(a, b); }
};

template <class W, bool kLumaInLowByte>
typename W::T LumaBytes(typename W::T v) {
  if constexpr (kLumaInLowByte) {
    return W::LowBytes(v);
  } else {
    return W::HighBytes(v);
  }
}

// One register of luma from two registers of packed 4:2:2. kA: source and luma are 16-byte aligned.
template <class W, int kY, bool kA = false>
void PackedToY(const uint8_t* src, uint8_t* y, int width) {
  int x = 0;
  for (; x + W::kBytes <= width; x += W::kBytes) {
    const auto a = LumaBytes<W, kY == 0>(W::template Load<kA>(src + 2 * x));
    const auto b = LumaBytes<W, kY == 0>(W::template Load<kA>(src + 2 * x + W::kBytes));
    W::template Store<kA>(y + x, W::Pack(a, b));
  }
  PackedToYRowC<kY>(src + 2 * x, y + x, width - x);
}

// Two rows averaged, chroma bytes kept, then split into U (even) and V (odd). kA: both rows are 16-byte
// aligned.
template <class W, int kU, bool kA = false>
void PackedToUV(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int width) {
  int x = 0;
  for (; x + W::kBytes <= width; x += W::kBytes) {
    const uint8_t* p = src + 2 * x;
    const auto a = W::Avg(W::template Load<kA>(p), W::template Load<kA>(p + stride));
    const auto b = W::Avg(W::template Load<kA>(p + W::kBytes), W::template Load<kA>(p + W::kBytes + stride));
    const auto uv = W::Pack(LumaBytes<W, kU == 0>(a), LumaBytes<W, kU == 0>(b));  // U V U V ...
    const auto split = W::Pack(W::LowBytes(uv), W::HighBytes(uv));                // U.. V..
    W::StoreLowHalf(u + x / 2, split);
    W::StoreHighHalf(v + x / 2, split);
  }
  PackedToUVRowC<kU>(src + 2 * x, stride, u + x / 2, v + x / 2, width - x);
}

// The byte average rounds up, as the plain row does.
template <class W>
void HalveRows(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width) {
  int x = 0;
  for (; x + W::kBytes <= width; x += W::kBytes) {
    W::Store(dst + x, W::Avg(W::Load(src + x), W::Load(src + x + stride)));
  }
  HalveRowsC(src + x, stride, dst + x, width - x);
}

// The two rows averaged with rounding up, then each even and odd byte of that average the same way:
// (((a0 + b0 + 1) >> 1) + ((a1 + b1 + 1) >> 1) + 1) >> 1, which is one above the plain row's single
// rounding for some blocks. Steps of 16 outputs whose 32 source bytes lie inside the row take the vector
// loop; the rest of the row, an odd last column included, rounds the same two ways in the tail.
template <class W>
void HalveBlocks(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width) {
  int x = 0;
  for (; 2 * (x + W::kBytes) <= width; x += W::kBytes) {
    const uint8_t* p = src + 2 * x;
    typename W::T halves[2];
    for (int k = 0; k < 2; ++k) {
      const auto rows = W::Avg(W::Load(p + k * W::kBytes), W::Load(p + k * W::kBytes + stride));
      halves[k] = W::AvgWords(W::LowBytes(rows), W::HighBytes(rows));
    }
    W::Store(dst + x, W::Pack(halves[0], halves[1]));
  }
  HalveBlocksTwiceC(src + 2 * x, stride, dst + x, width - 2 * x);
}

// pmaddwd leaves two partial sums a pixel; add them, giving one 32-bit total for each of four pixels.
inline __m128i PixelTotals(__m128i pair01, __m128i pair23) {
  const __m128i a = _mm_shuffle_epi32(pair01, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i b = _mm_shuffle_epi32(pair23, _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

// One 24-bit pixel as four words B, G, R and a fourth that the weights ignore, in the low half of a register.
inline __m128i Pixel24(const uint8_t* p) {
  int32_t four;
  __builtin_memcpy(&four, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128());
}

// The 2 x 2 block at p (upper image row) and q (lower): its four luma bytes y00 y01 y10 y11 in the low 32 bits
// and U, V in the low bytes of the next two 32-bit lanes, each shifted down without a rounding term. The second pixel
// of a row is read from two bytes before it and shifted down one word, so no read passes the block's six bytes.
inline __m128i Block24(const uint8_t* p, const uint8_t* q) {
  const __m128i wy = _mm_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0);
  const __m128i wu = _mm_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0);
  const __m128i wv = _mm_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0);
  const __m128i upper = _mm_unpacklo_epi64(Pixel24(p), _mm_srli_epi64(Pixel24(p + 2), 16));
  const __m128i lower = _mm_unpacklo_epi64(Pixel24(q), _mm_srli_epi64(Pixel24(q + 2), 16));
  const __m128i luma = _mm_srli_epi32(PixelTotals(_mm_madd_epi16(upper, wy), _mm_madd_epi16(lower, wy)), 8);
  const __m128i pairs = _mm_add_epi16(upper, lower);
  const __m128i sums = _mm_add_epi16(pairs, _mm_srli_si128(pairs, 8));  // SB, SG, SR in the low words
  __m128i uv = _mm_unpacklo_epi32(_mm_madd_epi16(sums, wu), _mm_madd_epi16(sums, wv));
  uv = _mm_srai_epi32(_mm_add_epi32(uv, _mm_srli_si128(uv, 8)), 10);
  const __m128i words = _mm_add_epi16(_mm_packs_epi32(luma, uv), _mm_setr_epi16(16, 16, 16, 16, 128, 128, 0, 0));
  return _mm_packus_epi16(words, words);
}

void Rgb24Picture(const uint8_t* src, ptrdiff_t src_stride, uint8_t* y, ptrdiff_t y_stride, uint8_t* u,
                  ptrdiff_t u_stride, uint8_t* v, ptrdiff_t v_stride, int width, int height) {
  const uint8_t* last = src + (height - 1) * src_stride;
  const int even_w = width & ~1;
  for (int r = 0; r + 1 < height; r += 2) {
    const uint8_t* upper = last - r * src_stride;
    const uint8_t* lower = upper - src_stride;
    uint8_t* y0 = y + r * y_stride;
    uint8_t* y1 = y0 + y_stride;
    uint8_t* ur = u + (r / 2) * u_stride;
    uint8_t* vr = v + (r / 2) * v_stride;
    for (int x = 0; x < even_w; x += 2) {
      const __m128i out = Block24(upper + 3 * x, lower + 3 * x);
      const uint32_t luma = static_cast<uint32_t>(_mm_cvtsi128_si32(out));
      const uint32_t chroma = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 4)));
      y0[x] = static_cast<uint8_t>(luma);
      y0[x + 1] = static_cast<uint8_t>(luma >> 8);
      y1[x] = static_cast<uint8_t>(luma >> 16);
      y1[x + 1] = static_cast<uint8_t>(luma >> 24);
      ur[x / 2] = static_cast<uint8_t>(chroma);
      vr[x / 2] = static_cast<uint8_t>(chroma >> 8);
    }
    Rgb24PairC(upper, lower, y0, y1, ur, vr, even_w, width);
  }
  if (height % 2 != 0) {  // the odd last image row, the first in memory, pairs with itself
    const int r = height - 1;
    Rgb24PairC(src, src, y + r * y_stride, nullptr, u + (r / 2) * u_stride, v + (r / 2) * v_stride, 0, width);
  }
}

}  // namespace

void Yuy2ToYRow(const uint8_t* src, uint8_t* y, int width) { PackedToY<V, 0>(src, y, width); }
void UyvyToYRow(const uint8_t* src, uint8_t* y, int width) { PackedToY<V, 1>(src, y, width); }
void Yuy2ToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  PackedToUV<V, 1>(src, stride, u, v, w);
}
void UyvyToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  PackedToUV<V, 0>(src, stride, u, v, w);
}
void I422ToI420Row(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width) {
  HalveRows<V>(src, stride, dst, width);
}
void I444ToI420Row(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width) {
  HalveBlocks<V>(src, stride, dst, width);
}

void Rgb24ToI420(const uint8_t* src, ptrdiff_t src_stride, uint8_t* y, ptrdiff_t y_stride, uint8_t* u,
                 ptrdiff_t u_stride, uint8_t* v, ptrdiff_t v_stride, int width, int height) {
  Rgb24Picture(src, src_stride, y, y_stride, u, u_stride, v, v_stride, width, height);
}

void Yuy2ToYRowA(const uint8_t* src, uint8_t* y, int width) { PackedToY<V, 0, true>(src, y, width); }
void UyvyToYRowA(const uint8_t* src, uint8_t* y, int width) { PackedToY<V, 1, true>(src, y, width); }
void Yuy2ToUVRowA(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  PackedToUV<V, 1, true>(src, stride, u, v, w);
}
void UyvyToUVRowA(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  PackedToUV<V, 0, true>(src, stride, u, v, w);
}

// The any-width rows give the plain bytes: the packed kernels and their tails share one arithmetic.
void YUY2ToYRow_AnySse2(const uint8_t* src, uint8_t* y, int w) { AnyWidthToY<2, Yuy2ToYRow, c::Yuy2ToYRow>(src, y, w); }
void UYVYToYRow_AnySse2(const uint8_t* src, uint8_t* y, int w) { AnyWidthToY<2, UyvyToYRow, c::UyvyToYRow>(src, y, w); }
void YUY2ToUVRow_AnySse2(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  AnyWidthToUV<2, Yuy2ToUVRow, c::Yuy2ToUVRow>(src, stride, u, v, w);
}
void UYVYToUVRow_AnySse2(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  AnyWidthToUV<2, UyvyToUVRow, c::UyvyToUVRow>(src, stride, u, v, w);
}

}  // namespace ovx_engine::colour::OVX_SIMD_NS
