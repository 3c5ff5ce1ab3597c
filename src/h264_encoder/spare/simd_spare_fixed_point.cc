// The encoder's spare kernels: big-endian 8.8 fixed point to and from single precision. The vector bodies
// take whole groups of 8 (SSSE3) or 16 (AVX2) elements, a scalar tail the rest; both saturate the same way.
#include <immintrin.h>
#include <tmmintrin.h>

#include <cstdint>

#include "h264_encoder/spare/spare_kernels.h"

namespace ovx_h264e::OVX_SIMD_NS {
namespace {

// One element: truncation with the conversion's own indefinite value, then the 16-bit saturation.
[[maybe_unused]] inline void PackOne(uint8_t* dst, float v) {
  const int32_t t = _mm_cvttss_si32(_mm_set_ss(v * 256.0f));
  const auto s = static_cast<uint16_t>(static_cast<int16_t>(t < -32768 ? -32768 : t > 32767 ? 32767 : t));
  dst[0] = static_cast<uint8_t>(s >> 8);
  dst[1] = static_cast<uint8_t>(s);
}
[[maybe_unused]] inline float UnpackOne(const uint8_t* src) {
  return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(src[0] << 8 | src[1]))) * 0.00390625f;
}

// Byte swap of each 16-bit lane; the 16-bit value of element j (j = 0..3, or 4..7) into the upper half of
// 32-bit lane j, the lower half cleared.
[[maybe_unused]] inline __m128i SwapBytes() {
  return _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
}
[[maybe_unused]] inline __m128i ToUpperLow() {
  return _mm_setr_epi8(-1, -1, 1, 0, -1, -1, 3, 2, -1, -1, 5, 4, -1, -1, 7, 6);
}
[[maybe_unused]] inline __m128i ToUpperHigh() {
  return _mm_setr_epi8(-1, -1, 9, 8, -1, -1, 11, 10, -1, -1, 13, 12, -1, -1, 15, 14);
}

}  // namespace

#if defined(OVX_SIMD_ISA_ssse3)
void AvcEncPackQ8Be_Ssse3(uint8_t* dst, const float* src, int count) {
  const __m128 scale = _mm_set1_ps(256.0f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_cvttps_epi32(_mm_mul_ps(_mm_load_ps(src + i), scale));
    const __m128i b = _mm_cvttps_epi32(_mm_mul_ps(_mm_load_ps(src + i + 4), scale));
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_shuffle_epi8(_mm_packs_epi32(a, b), SwapBytes()));
  }
  for (; i < count; ++i) PackOne(dst + 2 * i, src[i]);
}

void AvcEncUnpackQ8Be_Ssse3(float* dst, const uint8_t* src, int count) {
  const __m128 scale = _mm_set1_ps(0.00390625f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
    const __m128i lo = _mm_srai_epi32(_mm_shuffle_epi8(v, ToUpperLow()), 16);
    const __m128i hi = _mm_srai_epi32(_mm_shuffle_epi8(v, ToUpperHigh()), 16);
    _mm_store_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
    _mm_store_ps(dst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
  }
  for (; i < count; ++i) dst[i] = UnpackOne(src + 2 * i);
}
#endif

#if defined(OVX_SIMD_ISA_avx2)
void AvcEncPackQ8Be_Avx2(uint8_t* dst, const float* src, int count) {
  const __m256 scale = _mm256_set1_ps(256.0f);
  const __m256i swap = _mm256_broadcastsi128_si256(SwapBytes());
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i a = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_loadu_ps(src + i), scale));
    const __m256i b = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_loadu_ps(src + i + 8), scale));
    // The pack interleaves the 128-bit halves: quarters 0, 2, 1, 3 restore element order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(_mm256_packs_epi32(a, b), swap), 0xD8);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + 2 * i), packed);
  }
  for (; i < count; ++i) PackOne(dst + 2 * i, src[i]);
  _mm256_zeroupper();
}

void AvcEncUnpackQ8Be_Avx2(float* dst, const uint8_t* src, int count) {
  const __m256 scale = _mm256_set1_ps(0.00390625f);
  const __m256i spread = _mm256_setr_m128i(ToUpperLow(), ToUpperHigh());
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    for (int h = 0; h < 2; ++h) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * (i + 8 * h)));
      const __m256i q = _mm256_srai_epi32(_mm256_shuffle_epi8(_mm256_broadcastsi128_si256(v), spread), 16);
      _mm256_store_ps(dst + i + 8 * h, _mm256_mul_ps(_mm256_cvtepi32_ps(q), scale));
    }
  }
  for (; i < count; ++i) dst[i] = UnpackOne(src + 2 * i);
  _mm256_zeroupper();
}
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS
