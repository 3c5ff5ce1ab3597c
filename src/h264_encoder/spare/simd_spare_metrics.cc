// The encoder's spare block metrics: SSIM sums, block sum differences and successive-elimination scans.
#include <immintrin.h>
#include <tmmintrin.h>

#include <cstdint>
#include <cstring>

#include "h264_encoder/spare/spare_coeff_kernels.h"
#include "h264_encoder/spare/spare_metric_kernels.h"
#include "simd/sea.h"
#include "simd/ssim.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace sea = ovx::simd::OVX_SIMD_NS::sea;

// ---- SSIM ---------------------------------------------------------------------------------------------------

#if defined(OVX_SIMD_ISA_sse2)
void AvcSsimCore4x4x2_Sse2(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, SsimRecord sums[2]) {
  // This set fixes the shared core's flag to false and that of the End4 step to true; the AVX
  // wrappers use the opposite value for each, so a flag must not be copied from one set to the
  // other.
  ovx::simd::sse2::ssim::Core4x4x2<false>(a, a_stride, b, b_stride, sums);
}
float AvcSsimEnd4_Sse2(const SsimRecord* upper, const SsimRecord* lower, int width) {
  return ovx::simd::sse2::ssim::End4<true>(upper, lower, width);
}
#endif
#if defined(OVX_SIMD_ISA_avx)
void AvcSsimCore4x4x2_Avx(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, SsimRecord sums[2]) {
  ovx::simd::avx::ssim::Core4x4x2<true>(a, a_stride, b, b_stride, sums);
}
float AvcSsimEnd4_Avx(const SsimRecord* upper, const SsimRecord* lower, int width) {
  return ovx::simd::avx::ssim::End4<false>(upper, lower, width);
}
#endif

// ---- Block sum difference -----------------------------------------------------------------------------------

#if defined(OVX_SIMD_ISA_sse2)
int AvcAsd8_Sse2(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int height) {
  return static_cast<int>(sea::PixelSumDiffW8<false>(a, a_stride, b, b_stride, height));
}
#endif
#if defined(OVX_SIMD_ISA_ssse3)
int AvcAsd8_Ssse3(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int height) {
  return static_cast<int>(sea::PixelSumDiffW8<true>(a, a_stride, b, b_stride, height));
}
#endif

// ---- Successive elimination ---------------------------------------------------------------------------------

// The shared screen under this family's list builders: the scalar one, or the shuffle one on this family's
// tables. A group of G candidates a step: 4 or 8 in 128-bit lanes below AVX2, 16 at a time under AVX2.
#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx) || defined(OVX_SIMD_ISA_avx2)
namespace {

// Every scan below is one instance of this template. kGroup goes no further than the choice of
// kLanes, while kAlign both limits the lanes and is passed on to SeaFilter.
template <int kSums, int kGroup, int kAlign, AdsBuilder kBuilder>
int Ads(const int32_t* encoded, const uint16_t* sums, int delta, const uint16_t* costs, uint16_t* list, int width,
        int threshold) {
#if defined(OVX_SIMD_ISA_sse2)
  // The packed 16-bit absolute value instruction arrives with SSSE3, so the SSE2 build has to pass
  // false here.
  constexpr bool kAbs = false;
#else
  constexpr bool kAbs = true;
#endif
  // Sixteen lanes need both a group of at least 16 and 32-byte alignment. Group 16 with alignment
  // 16 therefore gives 8 lanes, group 16 or 32 with alignment 32 gives 16, and group 4 gives 4.
  constexpr int kLanes = kGroup >= 16 && kAlign >= 32 ? 16 : kGroup >= 8 ? 8 : 4;
  // The builder is chosen at compile time from kBuilder, and SeaFilter receives it as a callable,
  // so the scan itself is the same for both builders.
  const auto collect = [](uint16_t* l, int8_t* pass, int32_t w) -> int32_t {
    if constexpr (kBuilder == kAdsScalar) {
      return sea::CollectScalar(l, pass, w);
    } else {
#if defined(OVX_SIMD_ISA_sse2)
      // The condition depends on kBuilder, so it fires only if an SSE2 row asks for the shuffle
      // builder; the return merely gives this branch a value of the declared type.
      static_assert(kBuilder == kAdsScalar, "the shuffle builder needs SSSE3");
      return 0;
#else
      // The two tables are this family's own and are handed in, so the shared builder is tied to
      // no particular table.
      return sea::CollectShuffle(l, pass, w, AvcAdsShuffleTable, AvcBitCountTable);
#endif
    }
  };
  return sea::SeaFilter<kSums, kAbs, kLanes, kAlign>(encoded, sums, delta, costs, list, width, threshold, collect);
}

}  // namespace
#endif

// The isa argument is not used in the body: the set is decided by the #if around each group of
// rows, and the argument only labels the row.
#define H264E_DEFINE_ADS(name, n_sums, group, align, builder, isa)                                               \
  int name(const int32_t* encoded, const uint16_t* sums_plane, int delta, const uint16_t* costs, uint16_t* list, \
           int width, int threshold) {                                                                           \
    return Ads<n_sums, group, align, builder>(encoded, sums_plane, delta, costs, list, width, threshold);        \
  }
#if defined(OVX_SIMD_ISA_sse2)
// The Mmx2 names are built in the SSE2 object too. Their groups of 4, 4 and 8 become the lane
// counts unchanged, with an alignment argument of 8 instead of 16.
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
