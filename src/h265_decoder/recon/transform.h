#pragma once
#include <cstdint>

namespace ovx_h265d {

// Scaling of transform coefficient levels (H.265 8.6.2, 8.6.3) in place: `coeffs` is n x n in raster
// order; `factors` is the n x n ScalingFactor matrix, or null for the flat factor 16. Levels lie in
// columns 0 to max_x and rows 0 to max_y.
void Dequantize(int16_t* coeffs, int log2_size, int qp, const uint8_t* factors, int max_x, int max_y);

// The inverse transforms of 8.6.4.2 turn the scaled coefficients into residuals in place: DCT of size n,
// the 4x4 DST for intra luma, or transform skip. `max_x`/`max_y` bound the columns and rows that hold
// non-zero coefficients (smaller ranges skip work, not change results).
void InverseTransform(int16_t* coeffs, int log2_size, bool dst, int max_x, int max_y);
void InverseTransformSkip(int16_t* coeffs, int log2_size);

// Adds residuals to the prediction in place, clipping to 8 bits.
void AddResidual(uint8_t* dst, int stride, const int16_t* residual, int log2_size);

}  // namespace ovx_h265d
