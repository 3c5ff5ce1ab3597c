#pragma once
// Portable forms of the small kernels of the mode decisions: the 8x8 gradient activity of a source block
// and the 4x4 transform tools of the skip probe (the H.264 forward core transform, its dead-zone
// quantiser, zigzag scans and the decimation score).
#include <cstddef>
#include <cstdint>

#include "h265_encoder/records/lcu_records.h"

namespace ovx_h265e {

// Gradient sums of the CU's 8x8 luma source, written to the LCU's gradient maps at the CU's first unit;
// returns the smaller of the horizontal and vertical totals.
int64_t GradientActivity8x8_C(CuRecord& cu);
// The same sums over any 8x8 block; h/v: top and bottom halves.
struct Gradient8x8 {
  uint32_t h_top, h_bottom, v_top, v_bottom;
};
Gradient8x8 GradientSums8x8(const uint8_t* src, ptrdiff_t stride);

void SubDct4x4_C(int16_t* coeffs, const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred, ptrdiff_t pred_stride);
void SubDct8x8_C(int16_t* coeffs, const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred, ptrdiff_t pred_stride);
// The prediction's stride is 16.
void SubDct16x16(int16_t* coeffs, const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred);
// Quantises 16 coefficients in place with rows of 8 factors (position p uses entry p mod 8); returns 1
// when a level is non-zero.
int32_t QuantMf4x4_C(int16_t* coeffs, const uint16_t* mf, const uint16_t* bias);
// 64 coefficients, each row of eight with the same eight entries; the addition saturates at 65535.
int32_t QuantMf8x8_C(int16_t* coeffs, const uint16_t* mf, const uint16_t* bias);
// 16 coefficients with one multiplier and one bias (their low 16 bits); the addition saturates at 65535.
int32_t QuantMfDc4x4_C(int16_t* coeffs, int32_t mf, int32_t bias);
// Four blocks; maxima[i] is the largest level magnitude of block i. Returns the largest of them.
uint32_t QuantMf4x4x4_C(int16_t coeffs[4][16], const uint16_t* mf, const uint16_t* bias, uint32_t* maxima);
// 1 when the 2x2 Hadamard of the four DC coefficients (at 0, 16, 32, 48) has a non-zero level.
uint32_t DcZeroCheck2x2_C(const int16_t* coeffs, int32_t bias2, int32_t mf2);
// Frame zigzag of a 4x4 block; returns the number of non-zero values.
int32_t Zigzag4x4_C(int16_t* out, const int16_t* in);
// The 15 AC values in zigzag order, the 16th output 0; returns the number of non-zero values.
uint32_t ZigzagAc4x4_C(int16_t* out, const int16_t* in);
// Decimation score of 16 levels in scan order (levels above 1 are rejected by the caller).
uint32_t DecimateScore4x4_C(const int16_t* levels);

}  // namespace ovx_h265e
