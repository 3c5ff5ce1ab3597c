#pragma once
// Spare coefficient kernels of the H.264 encoder: transform-domain denoising, decimation scores and level
// extraction of quantised blocks. Like the other spare kernels they are linked by the kernel tests and
// benchmarks only; spare_rows.h lists them beside their C forms.
#include <cstdint>

#include "h264_encoder/spare/spare_rows.h"
#include "simd/kernel_rows.h"

namespace ovx_h264e {

// Denoising in place: each coefficient's magnitude m loses offset[i] (never below zero) and keeps its sign;
// sum[i] gains m, the magnitude before the offset, modulo 2^32. `size` is a positive multiple of the
// kernel's step (8 or 16).
using DenoiseDctFn = void (*)(int16_t* dct, uint32_t* sum, const uint16_t* offset, int size);
void AvcDenoiseDct_C(int16_t* dct, uint32_t* sum, const uint16_t* offset, int size);

// Decimation scores of levels in -1..1 (9 for any other level): each nonzero level scores the run-score
// entry of the zeros before it. The 15-coefficient form scores coefficients 1-15 of a 16-coefficient block
// (its coefficient 0 must be -1, 0 or 1); the 64-coefficient form gives 9 for any score of 6 or more.
using DecimateScoreFn = int (*)(const int16_t* dct);
int AvcDecimateScore15_C(const int16_t* dct);
int AvcDecimateScore16_C(const int16_t* dct);
int AvcDecimateScore64_C(const int16_t* dct);
extern const uint8_t AvcRunScoreTable16[16];
extern const uint8_t AvcRunScoreTable64[64];
// Entry m: the score of eight positions whose nonzero ones are the set bits of m, runs counted from bit 0.
extern const uint8_t AvcMaskScoreTable[256];

// The nonzero levels of a block listed from its last nonzero coefficient down, with the last index and a mask
// of the nonzero positions.
struct alignas(16) AvcLevelRunRecord {
  int32_t last;
  uint32_t mask;
  uint8_t reserved[8];  // never written
  int16_t level[16];
};
// Returns the count of nonzero coefficients among the N at `dct` (at least one must be nonzero); writes
// `last`, `mask` and level[0 .. count - 1]. The 15-coefficient forms take the address of a 16-coefficient
// block's coefficient 1 and also read the word before it, which takes no part in the result.
enum LevelRunForm { kWalkMmx, kWalkSse, kShuffle };
using CoeffLevelRunFn = int (*)(const int16_t* dct, AvcLevelRunRecord* out);
template <int N>
int AvcCoeffLevelRun_C(const int16_t* dct, AvcLevelRunRecord* out);
// Entry m: twice each set bit j of m from the highest down, the rest repeating the last (all 0 for m = 0).
extern const uint8_t AvcLevelShuffleTable[256][8];
extern const uint8_t AvcBitCountTable[256];

#define H264E_DECLARE_SPARE_DENOISE(name, step, isa) OVX_DECLARE_ISA_KERNEL(isa, name, DenoiseDctFn)
H264E_SPARE_DENOISE_ROWS(H264E_DECLARE_SPARE_DENOISE)
#undef H264E_DECLARE_SPARE_DENOISE
#define H264E_DECLARE_SPARE_DECIMATE(name, ref, align, isa) OVX_DECLARE_ISA_KERNEL(isa, name, DecimateScoreFn)
H264E_SPARE_DECIMATE_ROWS(H264E_DECLARE_SPARE_DECIMATE)
#undef H264E_DECLARE_SPARE_DECIMATE
#define H264E_DECLARE_SPARE_LEVEL_RUN(name, n, form, lzcnt, isa) OVX_DECLARE_ISA_KERNEL(isa, name, CoeffLevelRunFn)
H264E_SPARE_LEVEL_RUN_ROWS(H264E_DECLARE_SPARE_LEVEL_RUN)
#undef H264E_DECLARE_SPARE_LEVEL_RUN

}  // namespace ovx_h264e
