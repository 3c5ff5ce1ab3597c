#pragma once
// Spare block-metric kernels of the H.264 encoder: SSIM sums, block sum differences and the successive-
// elimination candidate scan. Like the other spare kernels they are linked by the kernel tests and
// benchmarks only; spare_rows.h lists them beside their C forms.
#include <cstdint>

#include "h264_encoder/spare/spare_rows.h"
#include "simd/block_costs_c.h"
#include "simd/kernel_rows.h"

namespace ovx_h264e {

using ovx::simd::SsimRecord;
// The sums of two horizontally adjacent 4x4 blocks of two images: sums[z] is the record of block z. The
// records are 16-byte aligned.
using SsimCoreFn = void (*)(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, SsimRecord sums[2]);
void AvcSsimCore4x4x2_C(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, SsimRecord sums[2]);
// The summed SSIM of `width` (0 to 4; held to that range) 8x8 windows from five records of an upper and a
// lower row, window w from records w and w + 1 of both; (q0 + q2) + (q1 + q3) with the windows past the
// width taken as 0.
using SsimEndFn = float (*)(const SsimRecord* upper, const SsimRecord* lower, int width);
float AvcSsimEnd4_C(const SsimRecord* upper, const SsimRecord* lower, int width);

// |sum of a - sum of b| over two 8 x height blocks (height a positive multiple of 4), in 32 bits.
using AsdFn = int (*)(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int height);
int AvcAsd8_C(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int height);

// Successive elimination over `width` candidates: candidate i passes when the wrapped 16-bit sum of
// |sums[i + offset_k] - encoded_k| (offsets 0, 8, delta, delta + 8 for four sums; 0, delta for two; 0 for
// one) plus costs[i], saturated to 16 bits, is below the threshold's low 16 bits. Returns the count and
// lists the passing indices in ascending order at the front of `list`; the rest of the list's buffer is
// scratch (see the rows for its size).
enum AdsBuilder { kAdsScalar, kAdsShuffle };
using AdsFn = int (*)(const int32_t* encoded, const uint16_t* sums, int delta, const uint16_t* costs, uint16_t* list,
                      int width, int threshold);
template <int kSums>
int AvcAds_C(const int32_t* encoded, const uint16_t* sums, int delta, const uint16_t* costs, uint16_t* list, int width,
             int threshold);
// Entry p: the byte pairs 2b, 2b + 1 of the set bits b of p in ascending order, the last pair repeated
// (entry 0: the pair 14, 15 throughout).
extern const uint8_t AvcAdsShuffleTable[256][16];

#define H264E_DECLARE_SPARE_SSIM_CORE(name, isa) OVX_DECLARE_ISA_KERNEL(isa, name, SsimCoreFn)
H264E_SPARE_SSIM_CORE_ROWS(H264E_DECLARE_SPARE_SSIM_CORE)
#undef H264E_DECLARE_SPARE_SSIM_CORE
#define H264E_DECLARE_SPARE_SSIM_END(name, aligned_lower, isa) OVX_DECLARE_ISA_KERNEL(isa, name, SsimEndFn)
H264E_SPARE_SSIM_END_ROWS(H264E_DECLARE_SPARE_SSIM_END)
#undef H264E_DECLARE_SPARE_SSIM_END
#define H264E_DECLARE_SPARE_ASD(name, isa) OVX_DECLARE_ISA_KERNEL(isa, name, AsdFn)
H264E_SPARE_ASD_ROWS(H264E_DECLARE_SPARE_ASD)
#undef H264E_DECLARE_SPARE_ASD
#define H264E_DECLARE_SPARE_ADS(name, n_sums, group, align, builder, isa) OVX_DECLARE_ISA_KERNEL(isa, name, AdsFn)
H264E_SPARE_ADS_ROWS(H264E_DECLARE_SPARE_ADS)
#undef H264E_DECLARE_SPARE_ADS

}  // namespace ovx_h264e
