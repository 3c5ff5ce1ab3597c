// The encoder's spare block metrics: SSIM sums, block sum differences and successive-elimination scans.
#include <immintrin.h>
#include <tmmintrin.h>

#include <cstdint>
#include <cstring>

#include "h264_encoder/dsp/spare_coeff_kernels.h"
#include "h264_encoder/dsp/spare_metric_kernels.h"
#include "simd/ssim.h"

namespace ovx_h264e::OVX_SIMD_NS {
namespace {

[[maybe_unused]] inline __m128i Load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }

// |x| of 16-bit lanes, -32768 giving 32768: as max(x, -x) with the MMX and SSE2 instructions, else directly.
[[maybe_unused]] inline __m128i Abs16(__m128i x) {
#if defined(OVX_SIMD_ISA_sse2)
  return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
#else
  return _mm_abs_epi16(x);
#endif
}

}  // namespace

// ---- SSIM ---------------------------------------------------------------------------------------------------

#if defined(OVX_SIMD_ISA_sse2)
void AvcSsimCore4x4x2_Sse2(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int32_t sums[2][4]) {
  ovx::simd::sse2::ssim::Core4x4x2<false>(a, a_stride, b, b_stride, sums);
}
float AvcSsimEnd4_Sse2(const int32_t upper[][4], const int32_t lower[][4], int width) {
  return ovx::simd::sse2::ssim::End4<true>(upper, lower, width);
}
#endif
#if defined(OVX_SIMD_ISA_avx)
void AvcSsimCore4x4x2_Avx(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int32_t sums[2][4]) {
  ovx::simd::avx::ssim::Core4x4x2<true>(a, a_stride, b, b_stride, sums);
}
float AvcSsimEnd4_Avx(const int32_t upper[][4], const int32_t lower[][4], int width) {
  return ovx::simd::avx::ssim::End4<false>(upper, lower, width);
}
#endif

// ---- Block sum difference -----------------------------------------------------------------------------------

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3)
namespace {

// Two rows a register, each row's sum from a sum of absolute differences against zero; the differences of
// the two blocks' row sums gather in 32-bit lanes, so no height wraps them.
int Asd8(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int height) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  do {
    for (int r = 0; r < 4; r += 2) {
      const __m128i ra = _mm_unpacklo_epi64(Load64(a + r * a_stride), Load64(a + (r + 1) * a_stride));
      const __m128i rb = _mm_unpacklo_epi64(Load64(b + r * b_stride), Load64(b + (r + 1) * b_stride));
      acc = _mm_add_epi32(acc, _mm_sub_epi32(_mm_sad_epu8(ra, zero), _mm_sad_epu8(rb, zero)));
    }
    a += 4 * a_stride;
    b += 4 * b_stride;
    height -= 4;
  } while (height > 0);
  const __m128i d = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 2, 2, 2)));
#if defined(OVX_SIMD_ISA_ssse3)
  return _mm_cvtsi128_si32(_mm_abs_epi32(d));
#else
  const __m128i sign = _mm_srai_epi32(d, 31);
  return _mm_cvtsi128_si32(_mm_sub_epi32(_mm_xor_si128(d, sign), sign));
#endif
}

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_sse2)
int AvcAsd8_Sse2(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int height) {
  return Asd8(a, a_stride, b, b_stride, height);
}
#endif
#if defined(OVX_SIMD_ISA_ssse3)
int AvcAsd8_Ssse3(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int height) {
  return Asd8(a, a_stride, b, b_stride, height);
}
#endif

// ---- Successive elimination ---------------------------------------------------------------------------------

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx) || defined(OVX_SIMD_ISA_avx2)
namespace {

// The inputs of one scan: the encoded sums and the threshold in every lane, the sums plane's offsets.
struct AdsInputs {
  __m128i encoded[4], threshold;
  int offset[4];
};

// Pass bytes of `kLanes` (4 or 8) candidates from i: T - total, saturating, narrowed with signed saturation,
// nonzero exactly where the candidate passes.
template <int kSums, int kLanes>
inline __m128i PassBytes(const AdsInputs& in, const uint16_t* sums, const uint16_t* costs, int i) {
  const auto load = [](const uint16_t* p) {
    return kLanes == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)) : Load64(p);
  };
  __m128i l = _mm_setzero_si128();
  for (int k = 0; k < kSums; ++k)
    l = _mm_add_epi16(l, Abs16(_mm_sub_epi16(load(sums + i + in.offset[k]), in.encoded[k])));
  const __m128i pass = _mm_subs_epu16(in.threshold, _mm_adds_epu16(l, load(costs + i)));
  return _mm_packs_epi16(pass, pass);
}

#if defined(OVX_SIMD_ISA_avx2)
// Sixteen candidates in one 256-bit step; the packed bytes of both halves brought together before the store.
template <int kSums>
inline void PassBytes16(const AdsInputs& in, const uint16_t* sums, const uint16_t* costs, int i, uint8_t* out) {
  const auto load = [](const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  __m256i l = _mm256_setzero_si256();
  for (int k = 0; k < kSums; ++k)
    l = _mm256_add_epi16(l, _mm256_abs_epi16(_mm256_sub_epi16(load(sums + i + in.offset[k]),
                                                              _mm256_broadcastsi128_si256(in.encoded[k]))));
  const __m256i pass =
      _mm256_subs_epu16(_mm256_broadcastsi128_si256(in.threshold), _mm256_adds_epu16(l, load(costs + i)));
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(pass, pass), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}
#endif

// The vector pass writes one byte a candidate into the list's upper part, the builder then the indices of
// the nonzero ones to its front: writes of the list never overtake mask bytes still to be read.
template <int kSums, int kGroup, int kAlign, AdsBuilder kBuilder>
int Ads(const int32_t* encoded, const uint16_t* sums, int delta, const uint16_t* costs, uint16_t* list, int width,
        int threshold) {
  AdsInputs in;
  for (int k = 0; k < 4; ++k) in.encoded[k] = _mm_set1_epi16(static_cast<int16_t>(k < kSums ? encoded[k] : 0));
  in.threshold = _mm_set1_epi16(static_cast<int16_t>(threshold));
  const int four[4] = {0, 8, delta, delta + 8};
  for (int k = 0; k < 4; ++k) in.offset[k] = kSums == 4 ? four[k] : k == 1 ? delta : 0;
  const auto start = reinterpret_cast<uintptr_t>(list) + static_cast<uintptr_t>(width);
  auto* masks = reinterpret_cast<uint8_t*>((start + kAlign - 1) & ~static_cast<uintptr_t>(kAlign - 1));
  int i = 0;
  do {
#if defined(OVX_SIMD_ISA_avx2)
    for (int u = i; u < i + kGroup; u += 16) PassBytes16<kSums>(in, sums, costs, u, masks + u);
#else
    constexpr int kLanes = kGroup >= 8 ? 8 : 4;
    for (int u = i; u < i + kGroup; u += kLanes) {
      const __m128i bytes = PassBytes<kSums, kLanes>(in, sums, costs, u);
      if (kLanes == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(masks + u), bytes);
      } else {
        const int32_t word = _mm_cvtsi128_si32(bytes);
        std::memcpy(masks + u, &word, 4);
      }
    }
#endif
    i += kGroup;
  } while (i < width);
  // The last step may have passed candidates past the width: they must not reach a group that is read.
  std::memset(masks + width, 0, 4);
  int count = 0;
  if constexpr (kBuilder == kAdsScalar) {
    for (int j = 0; j < width; j += 8) {
      uint64_t group;
      std::memcpy(&group, masks + j, 8);
      if (group == 0) continue;
      for (int k = 0; k < 8; ++k) {
        list[count] = static_cast<uint16_t>(j + k);
        count += (group >> 8 * k & 0xFF) != 0;
      }
    }
  } else {
#if !defined(OVX_SIMD_ISA_sse2)
    __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    for (int j = 0; j < width; j += 8) {
      const auto p =
          static_cast<uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(Load64(masks + j), _mm_setzero_si128())) & 0xFF);
      const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(AvcAdsShuffleTable[p]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(list + count), _mm_shuffle_epi8(index, shuffle));
      count += AvcBitCountTable[p];
      index = _mm_add_epi16(index, _mm_set1_epi16(8));
    }
#endif
  }
#if defined(OVX_SIMD_ISA_avx2)
  _mm256_zeroupper();
#endif
  return count;
}

}  // namespace
#endif

#define H264E_DEFINE_ADS(name, n_sums, group, align, builder, isa)                                               \
  int name(const int32_t* encoded, const uint16_t* sums_plane, int delta, const uint16_t* costs, uint16_t* list, \
           int width, int threshold) {                                                                           \
    return Ads<n_sums, group, align, builder>(encoded, sums_plane, delta, costs, list, width, threshold);        \
  }
#if defined(OVX_SIMD_ISA_sse2)
H264E_DEFINE_ADS(AvcAds4_Mmx2, 4, 4, 8, kAdsScalar, sse2)
H264E_DEFINE_ADS(AvcAds2_Mmx2, 2, 4, 8, kAdsScalar, sse2)
H264E_DEFINE_ADS(AvcAds1_Mmx2, 1, 8, 8, kAdsScalar, sse2)
H264E_DEFINE_ADS(AvcAds4_Sse2, 4, 8, 16, kAdsScalar, sse2)
H264E_DEFINE_ADS(AvcAds2_Sse2, 2, 8, 16, kAdsScalar, sse2)
H264E_DEFINE_ADS(AvcAds1_Sse2, 1, 16, 16, kAdsScalar, sse2)
#endif
#if defined(OVX_SIMD_ISA_ssse3)
H264E_DEFINE_ADS(AvcAds4_Ssse3, 4, 8, 16, kAdsShuffle, ssse3)
H264E_DEFINE_ADS(AvcAds2_Ssse3, 2, 8, 16, kAdsShuffle, ssse3)
H264E_DEFINE_ADS(AvcAds1_Ssse3, 1, 16, 16, kAdsShuffle, ssse3)
#endif
#if defined(OVX_SIMD_ISA_avx)
H264E_DEFINE_ADS(AvcAds4_Avx, 4, 8, 16, kAdsShuffle, avx)
H264E_DEFINE_ADS(AvcAds2_Avx, 2, 8, 16, kAdsShuffle, avx)
H264E_DEFINE_ADS(AvcAds1_Avx, 1, 16, 16, kAdsShuffle, avx)
#endif
#if defined(OVX_SIMD_ISA_avx2)
H264E_DEFINE_ADS(AvcAds4_Avx2, 4, 16, 32, kAdsShuffle, avx2)
H264E_DEFINE_ADS(AvcAds2_Avx2, 2, 16, 32, kAdsShuffle, avx2)
H264E_DEFINE_ADS(AvcAds1_Avx2, 1, 32, 32, kAdsShuffle, avx2)
#endif
#undef H264E_DEFINE_ADS

}  // namespace ovx_h264e::OVX_SIMD_NS
