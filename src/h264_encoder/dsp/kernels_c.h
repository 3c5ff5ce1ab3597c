#pragma once
// The C kernels that other kernels compose or that tests name directly.
#include <array>
#include <cstddef>
#include <cstdint>

#include "h264_common/scan_tables.h"
#include "h264_encoder/dsp/dsp_table.h"
#include "simd/chroma_pred_c.h"

namespace ovx_h264e {

// The transforms keep their coefficients transposed, entry W * column + row, so the standard's zigzag
// scans are read with their positions transposed.
template <int W, size_t N>
constexpr std::array<uint8_t, N> TransposedScan(const uint8_t (&scan)[N]) {
  std::array<uint8_t, N> out{};
  for (size_t k = 0; k < N; ++k) out[k] = static_cast<uint8_t>(scan[k] % W * W + scan[k] / W);
  return out;
}
inline constexpr std::array<uint8_t, 16> kZigzag4x4 = TransposedScan<4>(ovx_h264::kZigzag4x4);
inline constexpr std::array<uint8_t, 64> kZigzag8x8 = TransposedScan<8>(ovx_h264::kZigzag8x8);

// The field scans of H.264, already in the transposed layout (entry 4u + v, 8u + v).
inline constexpr std::array<uint8_t, 16> kField4x4 = {0, 1, 4, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr std::array<uint8_t, 64> kField8x8 = {0,  1,  2,  8,  9,  3,  4,  10, 16, 11, 5,  6,  7,  12, 17, 24,
                                                      18, 13, 14, 15, 19, 25, 32, 26, 20, 21, 22, 23, 27, 33, 40, 34,
                                                      28, 29, 30, 31, 35, 41, 48, 42, 36, 37, 38, 39, 43, 49, 50, 44,
                                                      45, 46, 47, 51, 56, 57, 52, 53, 54, 55, 58, 59, 60, 61, 62, 63};

int32_t AvcSatd4x4_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t Satd8x4_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);

void AvcIntraLumaVer16x16_C(uint8_t* rec);
void AvcIntraLumaHor16x16_C(uint8_t* rec);
void AvcIntraLumaDc16x16_C(uint8_t* rec);
void AvcIntraLumaVer4x4_C(uint8_t* rec);
void AvcIntraLumaHor4x4_C(uint8_t* rec);
void AvcIntraLumaDc4x4_C(uint8_t* rec);
// The chroma DC, horizontal and vertical predictions are the 8x8 forms shared with the H.265 encoder
// (the same 32-byte rows as the reconstruction buffer).
static_assert(kRecStride == ovx::simd::kChromaPredStride);
inline constexpr IntraPredFn AvcIntraChromaDc8x8_C = &ovx::simd::PredIntra8x8Dc;
using ovx::simd::IntraChromaVer8x8_C;
using ovx::simd::PredIntra8x8Hor;
void AvcIntraLumaVer8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaHor8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaDc8x8_C(uint8_t* dst, const IntraEdge8x8* edge);

// The nine-mode decisions in C, from the table's predictors and metrics: the references of the SIMD
// forms, which no table entry holds.
int IntraSadX9_4x4_C(const uint8_t* enc, uint8_t* rec, const uint16_t bitcost[9]);
int IntraSatdX9_4x4_C(const uint8_t* enc, uint8_t* rec, const uint16_t bitcost[9]);
int IntraSadX9_8x8_C(const uint8_t* enc, uint8_t* rec, const IntraEdge8x8* edge, const uint16_t bitcost[9],
                     uint16_t totals[9]);

void AvcSub4x4Dct_C(int16_t dct[16], const uint8_t* enc, const uint8_t* rec);
void AvcAdd4x4Idct_C(uint8_t* rec, int16_t dct[16]);
void AvcHadamard2x2Dc_C(int16_t d[4]);

int AvcQuant4x4_C(int16_t* dct, const uint16_t* mf, const uint16_t* bias);
void AvcDequant4x4_C(int16_t* dct, const int32_t table[6][16], int qp);

}  // namespace ovx_h264e
