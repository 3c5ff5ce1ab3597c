// The 32-bit pixel rows of the colour conversions: byte-pair multiply-adds (pmaddubsw) with horizontal
// pair sums (phaddw), compiled for SSSE3 only.
#include <immintrin.h>

#include "common_video/colour/colour_kernels.h"

namespace ovx_engine::colour::OVX_SIMD_NS {
namespace {
#include "common_video/colour/colour_rows_inl.h"

template <bool kA>
__m128i Load(const uint8_t* p) {
  if constexpr (kA) return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
template <bool kA>
void Store(uint8_t* p, __m128i v) {
  if constexpr (kA) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

// Signed byte weights of one 4-byte pixel, B, G and R at their offsets and 0 for alpha, for all four pixels
// of a register.
template <int kB, int kG, int kR>
__m128i PixelWeights(int wb, int wg, int wr) {
  int8_t w[4] = {0, 0, 0, 0};
  w[kB] = static_cast<int8_t>(wb);
  w[kG] = static_cast<int8_t>(wg);
  w[kR] = static_cast<int8_t>(wr);
  int32_t word;
  __builtin_memcpy(&word, w, 4);
  return _mm_set1_epi32(word);
}

// The weighted sums of eight pixels (two registers of four) as words. The positive weights of a pixel add up
// to at most 112 and so do the negative ones, so the byte-pair sums and their totals lie within 112 x 255 of
// 0 and stay within 16 bits without saturating.
inline __m128i Dot8(__m128i four0, __m128i four1, __m128i weights) {
  return _mm_hadd_epi16(_mm_maddubs_epi16(four0, weights), _mm_maddubs_epi16(four1, weights));
}

// Y = ((13 B + 65 G + 33 R) >> 7) + 16, sixteen pixels a step. kA: source and luma are 16-byte aligned.
template <int kB, int kG, int kR, bool kA = false>
void Rgb32ToY(const uint8_t* src, uint8_t* y, int width) {
  const __m128i wy = PixelWeights<kB, kG, kR>(13, 65, 33);
  const __m128i offset = _mm_set1_epi8(16);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* p = src + 4 * x;
    const __m128i lo = _mm_srli_epi16(Dot8(Load<kA>(p), Load<kA>(p + 16), wy), 7);
    const __m128i hi = _mm_srli_epi16(Dot8(Load<kA>(p + 32), Load<kA>(p + 48), wy), 7);
    Store<kA>(y + x, _mm_add_epi8(_mm_packus_epi16(lo, hi), offset));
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

// Each 2 x 2 block averaged with rounding up, the two rows byte by byte and then each even pixel with the
// odd one after it; U = ((112 B - 74 G - 38 R) >> 8) + 128 and V = ((112 R - 94 G - 18 B) >> 8) + 128 of that
// mean (floor). kA: both source rows are 16-byte aligned.
template <int kB, int kG, int kR, bool kA = false>
void Rgb32ToUV(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int width) {
  const __m128i wu = PixelWeights<kB, kG, kR>(112, -74, -38);
  const __m128i wv = PixelWeights<kB, kG, kR>(-18, -94, 112);
  const __m128i offset = _mm_set1_epi8(static_cast<char>(128));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i mean[2];
    for (int k = 0; k < 2; ++k) {
      const uint8_t* p = src + 4 * x + 32 * k;
      const __m128i a = _mm_avg_epu8(Load<kA>(p), Load<kA>(p + stride));
      const __m128i b = _mm_avg_epu8(Load<kA>(p + 16), Load<kA>(p + 16 + stride));
      mean[k] = _mm_avg_epu8(EvenPixels(a, b), OddPixels(a, b));
    }
    const __m128i uw = _mm_srai_epi16(Dot8(mean[0], mean[1], wu), 8);
    const __m128i vw = _mm_srai_epi16(Dot8(mean[0], mean[1], wv), 8);
    const __m128i packed = _mm_add_epi8(_mm_packs_epi16(uw, vw), offset);  // -112..111 moved to 16..239
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(packed, 8));
  }
  Rgb32ToUVRowVector<kB, kG, kR>(src + 4 * x, stride, u + x / 2, v + x / 2, width - x);
}

// Eight pixels a step. Each (U, V) pair, given to both of its pixels, is weighted by one byte-pair
// multiply-add: blue 127 U - 16256, green -25 U - 52 V + 9856, red 102 V - 13056, that is the weights times
// (U - 128) and (V - 128). The luma term (Y - 16) x 74 is signed (-1184 .. 17686), so luma below 16 darkens
// as in the plain row; the 16-bit additions saturate only above 32767, where the result clamps to 255
// anyway, so every pixel equals the plain row's. kA: the destination is 16-byte aligned.
template <int kB, int kG, int kR, int kA, bool kAligned = false>
void I420ToRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  const __m128i to_b = _mm_set1_epi16(127), to_g = _mm_set1_epi16(static_cast<int16_t>(0xCCE7));  // -25, -52
  const __m128i to_r = _mm_set1_epi16(102 << 8);
  const __m128i bias_b = _mm_set1_epi16(16256), bias_g = _mm_set1_epi16(9856), bias_r = _mm_set1_epi16(13056);
  const __m128i k16 = _mm_set1_epi16(16), k74 = _mm_set1_epi16(74), zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    int32_t u4, v4;
    __builtin_memcpy(&u4, u + x / 2, 4);
    __builtin_memcpy(&v4, v + x / 2, 4);
    const __m128i uv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), _mm_cvtsi32_si128(v4));
    const __m128i pairs = _mm_unpacklo_epi16(uv, uv);  // each pixel's (U, V)
    const __m128i ub = _mm_sub_epi16(_mm_maddubs_epi16(pairs, to_b), bias_b);
    const __m128i ug = _mm_add_epi16(_mm_maddubs_epi16(pairs, to_g), bias_g);
    const __m128i ur = _mm_sub_epi16(_mm_maddubs_epi16(pairs, to_r), bias_r);
    const __m128i yy = _mm_mullo_epi16(
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero), k16), k74);
    __m128i ch[4];
    ch[kB] = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(ub, yy), 6), zero);
    ch[kG] = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(ug, yy), 6), zero);
    ch[kR] = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(ur, yy), 6), zero);
    ch[kA] = _mm_set1_epi8(static_cast<char>(255));
    const __m128i p01 = _mm_unpacklo_epi8(ch[0], ch[1]), p23 = _mm_unpacklo_epi8(ch[2], ch[3]);
    Store<kAligned>(dst + 4 * x, _mm_unpacklo_epi16(p01, p23));
    Store<kAligned>(dst + 4 * x + 16, _mm_unpackhi_epi16(p01, p23));
  }
  I420ToRgb32RowC<kB, kG, kR, kA>(y + x, u + x / 2, v + x / 2, dst + 4 * x, width - x);
}

// The kernel over the whole steps of 8 pixels, the plain row over the rest.
template <I420ToRgb32Row kKernel, I420ToRgb32Row kTail>
void AnyFromI420(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  const int body = width & ~7;
  if (body > 0) kKernel(y, u, v, dst, body);
  kTail(y + body, u + body / 2, v + body / 2, dst + 4 * body, width & 7);
}

template <int kB, int kG, int kR>
void NarrowToY(const uint8_t* src, uint8_t* y, int width) {
  Rgb32ToYRowVector<kB, kG, kR>(src, y, width);
}

}  // namespace

OVX_COLOUR_RGB32_ROWS(, Rgb32ToY, Rgb32ToUV, I420ToRgb32)
// The aligned forms.
OVX_COLOUR_RGB32_ROWS(A, Rgb32ToY, Rgb32ToUV, I420ToRgb32, true)

void ARGBToYRow_AnySsse3(const uint8_t* src, uint8_t* y, int w) {
  AnyWidthToY<4, BgraToYRow, NarrowToY<0, 1, 2>>(src, y, w);
}
void RGBAToYRow_AnySsse3(const uint8_t* src, uint8_t* y, int w) {
  AnyWidthToY<4, RgbaToYRow, NarrowToY<2, 1, 0>>(src, y, w);
}
void ABGRToYRow_AnySsse3(const uint8_t* src, uint8_t* y, int w) {
  AnyWidthToY<4, AbgrToYRow, NarrowToY<1, 2, 3>>(src, y, w);
}
void ARGBToUVRow_AnySsse3(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  AnyWidthToUV<4, BgraToUVRow, c::ARGBToUVRow_C>(src, stride, u, v, w);
}
void RGBAToUVRow_AnySsse3(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  AnyWidthToUV<4, RgbaToUVRow, c::RGBAToUVRow_C>(src, stride, u, v, w);
}
void ABGRToUVRow_AnySsse3(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  AnyWidthToUV<4, AbgrToUVRow, c::ABGRToUVRow_C>(src, stride, u, v, w);
}
void I420ToARGBRow_AnySsse3(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) {
  AnyFromI420<I422ToBgraRow, c::I422ToBgraRow>(y, u, v, dst, w);
}
void I420ToRGBARow_AnySsse3(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) {
  AnyFromI420<I422ToRgbaRow, c::I422ToRgbaRow>(y, u, v, dst, w);
}
void I420ToABGRRow_AnySsse3(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) {
  AnyFromI420<I422ToAbgrRow, c::I422ToAbgrRow>(y, u, v, dst, w);
}

}  // namespace ovx_engine::colour::OVX_SIMD_NS
