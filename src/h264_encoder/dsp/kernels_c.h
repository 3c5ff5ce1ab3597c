#pragma once
// The C kernels that other kernels compose or that tests name directly.
#include <cstdint>

#include "h264_encoder/dsp/dsp_table.h"

namespace ovx_h264e {

// The 8x8 frame zigzag scan in the transforms' transposed layout: entry 8u + v for the standard's (u, v).
inline constexpr uint8_t kZigzag8x8[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                                           33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                                           28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                                           23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

int32_t AvcSadBlock_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, int width, int height);
int32_t AvcSsdBlock_C(const uint8_t* a, const uint8_t* b, int width, int height, int stride_a, int stride_b);
int32_t AvcSa8dBlock_C(const uint8_t* a, const uint8_t* b, int width, int height, int stride_a, int stride_b);
int32_t AvcSatd4x4_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t Satd8x4_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);

void AvcIntraLumaVer16x16_C(uint8_t* rec);
void AvcIntraLumaHor16x16_C(uint8_t* rec);
void AvcIntraLumaDc16x16_C(uint8_t* rec);
void AvcIntraLumaVer4x4_C(uint8_t* rec);
void AvcIntraLumaHor4x4_C(uint8_t* rec);
void AvcIntraLumaDc4x4_C(uint8_t* rec);
void AvcIntraChromaDc8x8_C(uint8_t* rec);
void PredIntra8x8Hor(uint8_t* rec);
void IntraChromaVer8x8_C(uint8_t* rec);
void AvcIntraLumaVer8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaHor8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaDc8x8_C(uint8_t* dst, const IntraEdge8x8* edge);

void AvcSub4x4Dct_C(int16_t dct[16], const uint8_t* enc, const uint8_t* rec);
void AvcAdd4x4Idct_C(uint8_t* rec, int16_t dct[16]);
void AvcHadamard2x2Dc_C(int16_t d[4]);

int AvcQuant4x4_C(int16_t* dct, const uint16_t* mf, const uint16_t* bias);
void AvcDequant4x4_C(int16_t* dct, const int32_t table[6][16], int qp);

}  // namespace ovx_h264e
