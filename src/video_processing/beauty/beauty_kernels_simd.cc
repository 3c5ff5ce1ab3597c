// Vector forms of the face beauty rows. The blend widens to 16-bit lanes and mixes the smoothed value with the
// pixel as one multiply-add of the pairs (c, p) and (s, 255 - s); each skin sample weighs two neighbouring pixels.
#include <immintrin.h>

#include <cstring>

#include "simd/scalar.h"
#include "video_processing/beauty/beauty_kernels.h"

namespace ovx_engine::beauty::OVX_SIMD_NS {
namespace v = ovx::simd::OVX_SIMD_NS;
namespace {

#if defined(OVX_SIMD_ISA_avx2)
// Sixteen pixels. A table index p * 256 + d is the byte pair (d, p), so the indices are formed by one byte
// subtraction and interleave; the smoothed values are then read byte by byte.
inline void Blend16(uint8_t* row, const uint8_t* blurred, const uint8_t* skin, const uint8_t* smooth) {
  const __m128i p8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  const __m128i d8 = _mm_add_epi8(_mm_sub_epi8(p8, _mm_loadu_si128(reinterpret_cast<const __m128i*>(blurred))),
                                  _mm_set1_epi8(static_cast<char>(0x80)));
  uint16_t index[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(index), _mm_unpacklo_epi8(d8, p8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(index + 8), _mm_unpackhi_epi8(d8, p8));
  uint8_t looked_up[16];
  for (int i = 0; i < 16; ++i) looked_up[i] = smooth[index[i]];
  const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(looked_up)));
  const __m256i p = _mm256_cvtepu8_epi16(p8);
  const __m128i s8 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(skin)));
  const __m256i s =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(s8, s8)), _mm_unpackhi_epi16(s8, s8), 1);
  const __m256i rest = _mm256_sub_epi16(_mm256_set1_epi16(255), s);
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(c, p), _mm256_unpacklo_epi16(s, rest));
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(c, p), _mm256_unpackhi_epi16(s, rest));
  const __m256i mixed = _mm256_packs_epi32(_mm256_srli_epi32(lo, 8), _mm256_srli_epi32(hi, 8));
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(mixed, mixed), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm256_castsi256_si128(bytes));
}

// Sixteen window means as m + (p - m) * v / (v + 40) in single precision, rounded to nearest, saturated.
inline __m128i Lee8(const uint32_t* sums, const uint32_t* sums2, const uint8_t* row) {
  const __m256 area = _mm256_set1_ps(static_cast<float>(kLeeArea)), noise = _mm256_set1_ps(40.0f);
  const __m256 m = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums))), area);
  const __m256 m2 =
      _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums2))), area);
  const __m256 p = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row))));
  const __m256 v = _mm256_sub_ps(m2, _mm256_mul_ps(m, m));
  const __m256 out = _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(p, m), v), _mm256_add_ps(v, noise)), m);
  const __m256i i32 = _mm256_cvtps_epi32(out);
  return _mm_packs_epi32(_mm256_castsi256_si128(i32), _mm256_extracti128_si256(i32, 1));
}
#else
// Four window means as m + (p - m) * v / (v + 20) in single precision, rounded to nearest.
inline void Lee4(const uint32_t* sums, const uint32_t* sums2, uint8_t* row) {
  const __m128 area = _mm_set1_ps(static_cast<float>(kLeeArea)), noise = _mm_set1_ps(20.0f);
  const __m128 m = _mm_div_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums))), area);
  const __m128 m2 = _mm_div_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums2))), area);
  int32_t pixels;
  std::memcpy(&pixels, row, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128 p = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(pixels), zero), zero));
  const __m128 v = _mm_sub_ps(m2, _mm_mul_ps(m, m));
  const __m128 out = _mm_add_ps(_mm_div_ps(_mm_mul_ps(_mm_sub_ps(p, m), v), _mm_add_ps(v, noise)), m);
  const __m128i i32 = _mm_cvtps_epi32(out);
  const __m128i i16 = _mm_packs_epi32(i32, i32);
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(i16, i16));
  std::memcpy(row, &bytes, 4);
}
#endif

}  // namespace

// The differences of the entering and the leaving bytes, widened with their sign, added to the sums as 32-bit
// values: eight columns a step on the wide form, sixteen on the narrow one.
void BoxColumns(uint32_t* cols, const uint8_t* in, const uint8_t* out, int n) {
  int x = 0;
#if defined(OVX_SIMD_ISA_avx2)
  for (; x + 8 <= n; x += 8) {
    const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x)));
    const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + x)));
    auto* c = reinterpret_cast<__m256i*>(cols + x);
    _mm256_storeu_si256(c, _mm256_add_epi32(_mm256_loadu_si256(c), _mm256_sub_epi32(a, b)));
  }
#else
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x));
    const __m128i d[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                          _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero))};
    for (int half = 0; half < 2; ++half) {
      const __m128i sign = _mm_srai_epi16(d[half], 15);
      const __m128i wide[2] = {_mm_unpacklo_epi16(d[half], sign), _mm_unpackhi_epi16(d[half], sign)};
      for (int q = 0; q < 2; ++q) {
        auto* c = reinterpret_cast<__m128i*>(cols + x + 8 * half + 4 * q);
        _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), wide[q]));
      }
    }
  }
#endif
  if (x < n) c::BoxColumns(cols + x, in + x, out + x, n - x);
}

// Eight columns a step: the squares of bytes fit unsigned 16-bit lanes, and the sums move in 32-bit lanes with
// the same wrap-around as the plain form.
void LeeColumns(uint32_t* col_sum, uint32_t* col_sum2, const uint8_t* in, const uint8_t* out, int n) {
  int j = 0;
#if defined(OVX_SIMD_ISA_avx2)
  for (; j + 8 <= n; j += 8) {
    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + j)));
    __m256i s = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(col_sum + j)), v);
    __m256i s2 =
        _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(col_sum2 + j)), _mm256_mullo_epi32(v, v));
    if (out != nullptr) {
      const __m256i w = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + j)));
      s = _mm256_sub_epi32(s, w);
      s2 = _mm256_sub_epi32(s2, _mm256_mullo_epi32(w, w));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(col_sum + j), s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(col_sum2 + j), s2);
  }
#else
  const __m128i zero = _mm_setzero_si128();
  for (; j + 8 <= n; j += 8) {
    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + j)), zero);
    const __m128i vv = _mm_mullo_epi16(v, v);
    __m128i s[2] = {_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)};
    __m128i s2[2] = {_mm_unpacklo_epi16(vv, zero), _mm_unpackhi_epi16(vv, zero)};
    if (out != nullptr) {
      const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + j)), zero);
      const __m128i ww = _mm_mullo_epi16(w, w);
      s[0] = _mm_sub_epi32(s[0], _mm_unpacklo_epi16(w, zero));
      s[1] = _mm_sub_epi32(s[1], _mm_unpackhi_epi16(w, zero));
      s2[0] = _mm_sub_epi32(s2[0], _mm_unpacklo_epi16(ww, zero));
      s2[1] = _mm_sub_epi32(s2[1], _mm_unpackhi_epi16(ww, zero));
    }
    for (int q = 0; q < 2; ++q) {
      auto* a = reinterpret_cast<__m128i*>(col_sum + j + 4 * q);
      auto* b = reinterpret_cast<__m128i*>(col_sum2 + j + 4 * q);
      _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), s[q]));
      _mm_storeu_si128(b, _mm_add_epi32(_mm_loadu_si128(b), s2[q]));
    }
  }
#endif
  if (j < n) c::LeeColumns(col_sum + j, col_sum2 + j, in + j, out == nullptr ? nullptr : out + j, n - j);
}

void SkinBlendRow(uint8_t* row, const uint8_t* blurred, const uint8_t* skin, int width) {
  const uint8_t* smooth = SmoothTable();
  int x = 0;
#if defined(OVX_SIMD_ISA_avx2)
  for (; x + 32 <= width; x += 32) {
    Blend16(row + x, blurred + x, skin + x / 2, smooth);
    Blend16(row + x + 16, blurred + x + 16, skin + x / 2 + 8, smooth);
  }
  if (x + 16 <= width) {
    Blend16(row + x, blurred + x, skin + x / 2, smooth);
    x += 16;
  }
#else
  const __m128i zero = _mm_setzero_si128(), k255 = _mm_set1_epi16(255);
  for (; x + 8 <= width; x += 8) {
    // The table indices are the byte pairs (d, p), as in the wide form.
    const __m128i p8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x));
    const __m128i d8 = _mm_add_epi8(_mm_sub_epi8(p8, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blurred + x))),
                                    _mm_set1_epi8(static_cast<char>(0x80)));
    uint16_t index[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index), _mm_unpacklo_epi8(d8, p8));
    uint8_t looked_up[8];
    for (int i = 0; i < 8; ++i) looked_up[i] = smooth[index[i]];
    const __m128i cw = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(looked_up)), zero);
    const __m128i p = _mm_unpacklo_epi8(p8, zero);
    int32_t skin4;
    std::memcpy(&skin4, skin + x / 2, 4);
    const __m128i s4 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(skin4), zero);
    const __m128i s = _mm_unpacklo_epi16(s4, s4);
    const __m128i rest = _mm_sub_epi16(k255, s);
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(cw, p), _mm_unpacklo_epi16(s, rest));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(cw, p), _mm_unpackhi_epi16(s, rest));
    const __m128i mixed = _mm_packs_epi32(_mm_srli_epi32(lo, 8), _mm_srli_epi32(hi, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(mixed, mixed));
  }
#endif
  // The rest, pixel by pixel; an odd pixel at the end of a row shares the skin sample before it.
  if (x < width) {
    const int last_skin = width / 2 - 1;
    for (; x < width; ++x) {
      const int p = row[x];
      const int c = smooth[static_cast<size_t>(p) * 256 + static_cast<size_t>((p - blurred[x] + 128) & 255)];
      const int s = skin[v::Max(0, v::Min(x / 2, last_skin))];
      row[x] = static_cast<uint8_t>((c * s + (255 - s) * p) >> 8);
    }
  }
}

void LeeRow(uint8_t* row, const uint32_t* col_sum, const uint32_t* col_sum2, uint32_t* sums, uint32_t* sums2,
            int width) {
  LeeWindowSums(col_sum, col_sum2, sums, sums2, width);
  row[0] = LeeFloatSums(sums[0], sums2[0], row[0], 20.0f);
  int x = 1;
#if defined(OVX_SIMD_ISA_avx2)
  // Blocks of 32 while the block starts below width - 32, then the rest with whole-number means and the same
  // noise constant.
  for (; x < width - 32; x += 32) {
    for (int half = 0; half < 32; half += 16) {
      const int at = x + half;
      const __m128i lo = Lee8(sums + at, sums2 + at, row + at);
      const __m128i hi = Lee8(sums + at + 8, sums2 + at + 8, row + at + 8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + at), _mm_packus_epi16(lo, hi));
    }
  }
  for (; x < width; ++x) {
    const int32_t m = static_cast<int32_t>(sums[x] / kLeeArea);
    const int32_t v = static_cast<int32_t>(sums2[x] / kLeeArea) - m * m;
    row[x] = static_cast<uint8_t>(m + ((row[x] - m) * v) / (v + 40));
  }
#else
  for (; x < width - 4; x += 4) Lee4(sums + x, sums2 + x, row + x);
  for (; x < width; ++x) row[x] = LeeFloatSums(sums[x], sums2[x], row[x], 20.0f);
#endif
}

}  // namespace ovx_engine::beauty::OVX_SIMD_NS
