// Single-block SADs. The byte SAD leaves one sum of eight differences in the low word of each 64-bit lane;
// the accumulators add those lanes in 32 bits, so no size can wrap them. Rows are taken in pairs or in
// groups of four, with three strides computed once.
#include <immintrin.h>

#include "h265_encoder/spare/sad_variants.h"
#include "simd/sad.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace vec = ovx::simd::OVX_SIMD_NS;

#if defined(OVX_SIMD_ISA_avx2)

namespace {

// The same in 16-bit lanes, exact where the whole sum stays below 2^16.
inline uint32_t Fold16(__m256i acc) {
  __m128i v = _mm_add_epi16(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  v = _mm_add_epi16(v, _mm_unpackhi_epi64(v, v));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v)) & 0xffff;
}

}  // namespace

// The asymmetric sizes take the family's wide template: sums in 32-bit lanes.
uint32_t Sad32x8_Avx2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  return static_cast<uint32_t>(ovx::simd::avx2::Sad<32, 8>(pix1, stride1, pix2, stride2));
}
uint32_t Sad32x24_Avx2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  return static_cast<uint32_t>(ovx::simd::avx2::Sad<32, 24>(pix1, stride1, pix2, stride2));
}
uint32_t Sad64x16_Avx2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  return static_cast<uint32_t>(ovx::simd::avx2::Sad<64, 16>(pix1, stride1, pix2, stride2));
}
uint32_t Sad64x48_Avx2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  return static_cast<uint32_t>(ovx::simd::avx2::Sad<64, 48>(pix1, stride1, pix2, stride2));
}

uint32_t Sad48x64_Avx2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  return static_cast<uint32_t>(ovx::simd::avx2::Sad<48, 64>(pix1, stride1, pix2, stride2));
}

namespace {

// Four 8-pixel rows in the four lanes of one vector, in row order.
inline __m256i Rows8x4(const uint8_t* p, ptrdiff_t stride, ptrdiff_t stride3) {
  const __m128i lo = _mm_unpacklo_epi64(vec::Load64(p).v, vec::Load64(p + stride).v);
  const __m128i hi = _mm_unpacklo_epi64(vec::Load64(p + 2 * stride).v, vec::Load64(p + stride3).v);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

}  // namespace

uint32_t Sad8x8_Avx2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  const ptrdiff_t s1x3 = 3 * stride1, s2x3 = 3 * stride2;
  __m256i acc = _mm256_sad_epu8(Rows8x4(pix1, stride1, s1x3), Rows8x4(pix2, stride2, s2x3));
  acc = _mm256_add_epi32(
      acc, _mm256_sad_epu8(Rows8x4(pix1 + 4 * stride1, stride1, s1x3), Rows8x4(pix2 + 4 * stride2, stride2, s2x3)));
  return Fold16(acc);
}

// Two 4-pixel rows make one 8-pixel group in the low lane; no other lane carries pixels.
uint32_t Sad4x8_Avx2(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_unpacklo_epi32(vec::Load32(pix1).v, vec::Load32(pix1 + stride1).v);
    const __m128i b = _mm_unpacklo_epi32(vec::Load32(pix2).v, vec::Load32(pix2 + stride2).v);
    acc = _mm_add_epi32(acc, _mm_sad_epu8(a, b));
    pix1 += 2 * stride1;
    pix2 += 2 * stride2;
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
