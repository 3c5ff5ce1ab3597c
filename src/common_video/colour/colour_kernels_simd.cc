// The vector forms of the colour row kernels, compiled once for each instruction set.
#include <immintrin.h>

#include "common_video/colour/colour_kernels.h"

namespace ovx_engine::colour::OVX_SIMD_NS {
namespace {
#include "common_video/colour/colour_rows_inl.h"

// The few whole-register operations the packed moves need, at the width of this build.
#if defined(OVX_SIMD_ISA_avx2)
struct V {
  using T = __m256i;
  static constexpr int kBytes = 32;
  template <bool kA = false>
  static T Load(const uint8_t* p) {
    if constexpr (kA) return _mm256_load_si256(reinterpret_cast<const T*>(p));
    return _mm256_loadu_si256(reinterpret_cast<const T*>(p));
  }
  template <bool kA = false>
  static void Store(uint8_t* p, T v) {
    if constexpr (kA) {
      _mm256_store_si256(reinterpret_cast<T*>(p), v);
    } else {
      _mm256_storeu_si256(reinterpret_cast<T*>(p), v);
    }
  }
  static void StoreLowHalf(uint8_t* p, T v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
  }
  static void StoreHighHalf(uint8_t* p, T v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_extracti128_si256(v, 1));
  }
  static T LowBytes(T v) { return _mm256_and_si256(v, _mm256_set1_epi16(0x00FF)); }
  static T HighBytes(T v) { return _mm256_srli_epi16(v, 8); }
  // The lane-wise pack, put back into memory order.
  static T Pack(T a, T b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
  static T Avg(T a, T b) { return _mm256_avg_epu8(a, b); }
  static T AddWords(T a, T b) { return _mm256_add_epi16(a, b); }
  // (sum + 2) >> 2 of each word.
  static T QuarterRoundUp(T sum) { return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2); }
};
#else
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
  static T AddWords(T a, T b) { return _mm_add_epi16(a, b); }
  static T QuarterRoundUp(T sum) { return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2); }
};
#endif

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

template <class W>
void SplitUV(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs) {
  int i = 0;
  for (; i + W::kBytes <= pairs; i += W::kBytes) {
    const auto a = W::Load(uv + 2 * i);
    const auto b = W::Load(uv + 2 * i + W::kBytes);
    W::Store(u + i, W::Pack(W::LowBytes(a), W::LowBytes(b)));
    W::Store(v + i, W::Pack(W::HighBytes(a), W::HighBytes(b)));
  }
  SplitUVRowC(uv + 2 * i, u + i, v + i, pairs - i);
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

// The four samples of each block are summed as words (at most 1020) and rounded once, so the result is
// the plain one; two rounded byte averages in a row could come out one higher. Only whole blocks take
// the vector loop; an odd last column is left to the plain tail.
template <class W>
void HalveBlocks(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width) {
  int x = 0;
  for (; 2 * (x + W::kBytes) <= width; x += W::kBytes) {
    const uint8_t* p = src + 2 * x;
    typename W::T sums[2];
    for (int k = 0; k < 2; ++k) {
      const auto a = W::Load(p + k * W::kBytes), b = W::Load(p + k * W::kBytes + stride);
      sums[k] = W::QuarterRoundUp(
          W::AddWords(W::AddWords(W::LowBytes(a), W::HighBytes(a)), W::AddWords(W::LowBytes(b), W::HighBytes(b))));
    }
    W::Store(dst + x, W::Pack(sums[0], sums[1]));
  }
  HalveBlocksC(src + 2 * x, stride, dst + x, width - 2 * x);
}

#if !defined(OVX_SIMD_ISA_avx2)
using Sse = V;

// pmaddwd leaves two partial sums a pixel; add them, giving one 32-bit total for each of four pixels.
inline __m128i PixelTotals(__m128i pair01, __m128i pair23) {
  const __m128i a = _mm_shuffle_epi32(pair01, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i b = _mm_shuffle_epi32(pair23, _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

// Weights of the bytes at offsets 0 and 2 (kOdd false) or 1 and 3 (true) of a 4-byte pixel, for pmaddwd on
// the pixel's even or odd bytes taken as words; the alpha byte weighs 0.
template <int kB, int kG, int kR, bool kOdd>
__m128i SplitWeights(int wb, int wg, int wr) {
  int16_t w[4] = {0, 0, 0, 0};
  w[kB] = static_cast<int16_t>(wb);
  w[kG] = static_cast<int16_t>(wg);
  w[kR] = static_cast<int16_t>(wr);
  const int16_t a = w[kOdd ? 1 : 0], b = w[kOdd ? 3 : 2];
  return _mm_setr_epi16(a, b, a, b, a, b, a, b);
}

// The weighted sum of each of four pixels, as 32-bit lanes: the even bytes and the odd bytes of each pixel
// (two words each) are multiplied and added pairwise by one pmaddwd each.
inline __m128i PixelDot(__m128i even, __m128i odd, __m128i w_even, __m128i w_odd) {
  return _mm_add_epi32(_mm_madd_epi16(even, w_even), _mm_madd_epi16(odd, w_odd));
}

// Y = ((13 B + 65 G + 33 R) >> 7) + 16: the sums stay below 2^15.
template <int kB, int kG, int kR, bool kA = false>
void Rgb32ToY(const uint8_t* src, uint8_t* y, int width) {
  const __m128i w_even = SplitWeights<kB, kG, kR, false>(13, 65, 33);
  const __m128i w_odd = SplitWeights<kB, kG, kR, true>(13, 65, 33);
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i offset = _mm_set1_epi16(16);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i luma[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i px = Sse::Load<kA>(src + 4 * x + 16 * k);
      const __m128i dot = PixelDot(_mm_and_si128(px, low), _mm_srli_epi16(px, 8), w_even, w_odd);
      luma[k] = _mm_srli_epi32(dot, 7);
    }
    const __m128i w0 = _mm_add_epi16(_mm_packs_epi32(luma[0], luma[1]), offset);
    const __m128i w1 = _mm_add_epi16(_mm_packs_epi32(luma[2], luma[3]), offset);
    Sse::Store<kA>(y + x, _mm_packus_epi16(w0, w1));
  }
  Rgb32ToYRowVector<kB, kG, kR>(src + 4 * x, y + x, width - x);
}

// The even and the odd pixels of two registers of four: [a0, a2, b0, b2] and [a1, a3, b1, b3].
inline __m128i EvenPixels(__m128i a, __m128i b) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}
inline __m128i OddPixels(__m128i a, __m128i b) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}

// Each 2 x 2 block is averaged with rounding up, first the two rows byte by byte, then each even pixel with
// the odd one after it; U and V are the weighted sums of that mean >> 8 (floor), at most 112 from 128.
template <int kB, int kG, int kR, bool kA = false>
void Rgb32ToUV(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int width) {
  const __m128i wu_even = SplitWeights<kB, kG, kR, false>(112, -74, -38);
  const __m128i wu_odd = SplitWeights<kB, kG, kR, true>(112, -74, -38);
  const __m128i wv_even = SplitWeights<kB, kG, kR, false>(-18, -94, 112);
  const __m128i wv_odd = SplitWeights<kB, kG, kR, true>(-18, -94, 112);
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i offset = _mm_set1_epi16(128);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i pu[2], pv[2];
    for (int k = 0; k < 2; ++k) {
      const uint8_t* p = src + 4 * x + 32 * k;
      const __m128i a = _mm_avg_epu8(Sse::Load<kA>(p), Sse::Load<kA>(p + stride));
      const __m128i b = _mm_avg_epu8(Sse::Load<kA>(p + 16), Sse::Load<kA>(p + 16 + stride));
      const __m128i mean = _mm_avg_epu8(EvenPixels(a, b), OddPixels(a, b));
      const __m128i even = _mm_and_si128(mean, low), odd = _mm_srli_epi16(mean, 8);
      pu[k] = _mm_srai_epi32(PixelDot(even, odd, wu_even, wu_odd), 8);
      pv[k] = _mm_srai_epi32(PixelDot(even, odd, wv_even, wv_odd), 8);
    }
    const __m128i uw = _mm_add_epi16(_mm_packs_epi32(pu[0], pu[1]), offset);
    const __m128i vw = _mm_add_epi16(_mm_packs_epi32(pv[0], pv[1]), offset);
    const __m128i packed = _mm_packus_epi16(uw, vw);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(packed, 8));
  }
  Rgb32ToUVRowVector<kB, kG, kR>(src + 4 * x, stride, u + x / 2, v + x / 2, width - x);
}

// Sixteen pixels a step. The luma's footroom is clipped by a saturating subtraction; the 16-bit sums
// saturate only where the result clamps to 255 anyway.
template <int kB, int kG, int kR, int kA, bool kAligned = false>
void I420ToRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
  const __m128i k74 = _mm_set1_epi16(74), k127 = _mm_set1_epi16(127), k102 = _mm_set1_epi16(102);
  const __m128i k25 = _mm_set1_epi16(25), k52 = _mm_set1_epi16(52);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i cu =
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), zero), k128);
    const __m128i cv =
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), zero), k128);
    // The chroma terms once for each chroma sample, then widened to its two pixels. None of them nor their
    // sum reaches the 16-bit limits, so only the additions to the luma term can saturate, as in one step.
    const __m128i bu = _mm_mullo_epi16(cu, k127);
    const __m128i guv = _mm_add_epi16(_mm_mullo_epi16(cu, k25), _mm_mullo_epi16(cv, k52));
    const __m128i rv = _mm_mullo_epi16(cv, k102);
    __m128i ch[4][2];
    for (int half = 0; half < 2; ++half) {
      const __m128i yw = half == 0 ? _mm_unpacklo_epi8(yy, zero) : _mm_unpackhi_epi8(yy, zero);
      const __m128i c = _mm_mullo_epi16(_mm_subs_epu16(yw, k16), k74);
      const __m128i bw = half == 0 ? _mm_unpacklo_epi16(bu, bu) : _mm_unpackhi_epi16(bu, bu);
      const __m128i gw = half == 0 ? _mm_unpacklo_epi16(guv, guv) : _mm_unpackhi_epi16(guv, guv);
      const __m128i rw = half == 0 ? _mm_unpacklo_epi16(rv, rv) : _mm_unpackhi_epi16(rv, rv);
      ch[kB][half] = _mm_srai_epi16(_mm_adds_epi16(c, bw), 6);
      ch[kG][half] = _mm_srai_epi16(_mm_subs_epi16(c, gw), 6);
      ch[kR][half] = _mm_srai_epi16(_mm_adds_epi16(c, rw), 6);
      ch[kA][half] = _mm_set1_epi16(255);
    }
    __m128i bytes[4];
    for (int k = 0; k < 4; ++k) bytes[k] = _mm_packus_epi16(ch[k][0], ch[k][1]);
    const __m128i p01l = _mm_unpacklo_epi8(bytes[0], bytes[1]), p01h = _mm_unpackhi_epi8(bytes[0], bytes[1]);
    const __m128i p23l = _mm_unpacklo_epi8(bytes[2], bytes[3]), p23h = _mm_unpackhi_epi8(bytes[2], bytes[3]);
    uint8_t* out = dst + 4 * x;
    Sse::Store<kAligned>(out, _mm_unpacklo_epi16(p01l, p23l));
    Sse::Store<kAligned>(out + 16, _mm_unpackhi_epi16(p01l, p23l));
    Sse::Store<kAligned>(out + 32, _mm_unpacklo_epi16(p01h, p23h));
    Sse::Store<kAligned>(out + 48, _mm_unpackhi_epi16(p01h, p23h));
  }
  I420ToRgb32RowC<kB, kG, kR, kA, true>(y + x, u + x / 2, v + x / 2, dst + 4 * x, width - x);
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
    if (r == 0) {  // the top two image rows take the plain rows
      Rgb24PairC(upper, lower, y0, y1, ur, vr, 0, width);
      continue;
    }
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
#endif

}  // namespace

void Yuy2ToYRow(const uint8_t* src, uint8_t* y, int width) { PackedToY<V, 0>(src, y, width); }
void UyvyToYRow(const uint8_t* src, uint8_t* y, int width) { PackedToY<V, 1>(src, y, width); }
void Yuy2ToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  PackedToUV<V, 1>(src, stride, u, v, w);
}
void UyvyToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  PackedToUV<V, 0>(src, stride, u, v, w);
}
void SplitUVRow(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs) { SplitUV<V>(uv, u, v, pairs); }
void I422ToI420Row(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width) {
  HalveRows<V>(src, stride, dst, width);
}
void I444ToI420Row(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width) {
  HalveBlocks<V>(src, stride, dst, width);
}

#if !defined(OVX_SIMD_ISA_avx2)
void BgraToYRow(const uint8_t* src, uint8_t* y, int width) { Rgb32ToY<0, 1, 2>(src, y, width); }
void RgbaToYRow(const uint8_t* src, uint8_t* y, int width) { Rgb32ToY<2, 1, 0>(src, y, width); }
void AbgrToYRow(const uint8_t* src, uint8_t* y, int width) { Rgb32ToY<1, 2, 3>(src, y, width); }
void BgraToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  Rgb32ToUV<0, 1, 2>(src, stride, u, v, w);
}
void RgbaToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  Rgb32ToUV<2, 1, 0>(src, stride, u, v, w);
}
void AbgrToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  Rgb32ToUV<1, 2, 3>(src, stride, u, v, w);
}
void I422ToBgraRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) {
  I420ToRgb32<0, 1, 2, 3>(y, u, v, dst, w);
}
void I422ToRgbaRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) {
  I420ToRgb32<2, 1, 0, 3>(y, u, v, dst, w);
}
void I422ToAbgrRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) {
  I420ToRgb32<1, 2, 3, 0>(y, u, v, dst, w);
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
void BgraToYRowA(const uint8_t* src, uint8_t* y, int width) { Rgb32ToY<0, 1, 2, true>(src, y, width); }
void RgbaToYRowA(const uint8_t* src, uint8_t* y, int width) { Rgb32ToY<2, 1, 0, true>(src, y, width); }
void AbgrToYRowA(const uint8_t* src, uint8_t* y, int width) { Rgb32ToY<1, 2, 3, true>(src, y, width); }
void BgraToUVRowA(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  Rgb32ToUV<0, 1, 2, true>(src, stride, u, v, w);
}
void RgbaToUVRowA(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  Rgb32ToUV<2, 1, 0, true>(src, stride, u, v, w);
}
void AbgrToUVRowA(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  Rgb32ToUV<1, 2, 3, true>(src, stride, u, v, w);
}
void I422ToBgraRowA(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) {
  I420ToRgb32<0, 1, 2, 3, true>(y, u, v, dst, w);
}
void I422ToRgbaRowA(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) {
  I420ToRgb32<2, 1, 0, 3, true>(y, u, v, dst, w);
}
void I422ToAbgrRowA(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) {
  I420ToRgb32<1, 2, 3, 0, true>(y, u, v, dst, w);
}
#endif

}  // namespace ovx_engine::colour::OVX_SIMD_NS
