#pragma once
#include <algorithm>
#include <cstdint>

#include "h265_common/qp_tables.h"

namespace ovx_h265d {

// Scaling of transform coefficient levels (H.265 8.6.2, 8.6.3) of one block of size n = 1 << log2_size
// at QP `qp`, a level at a time, so that the levels are scaled as they are placed in the block. `factor`
// is the level's ScalingFactor; ScaleFlat is Scale with the flat list's 16. A zero level stays zero.
class LevelScaler {
 public:
  LevelScaler(int qp, int log2_size)
      : scale_(int64_t{ovx_h265::kLevelScale[qp % 6]} << (qp / 6)),
        flat_(scale_ * 16),
        shift_(log2_size + 3),  // bdShift = BitDepth + Log2(nTbS) + 10 - log2TransformRange
        round_(int64_t{1} << (log2_size + 2)) {}

  int16_t Scale(int level, int factor) const { return Saturate((level * factor * scale_ + round_) >> shift_); }
  int16_t ScaleFlat(int level) const { return Saturate((level * flat_ + round_) >> shift_); }

  // The residual of a transform-skipped 4x4 to 32x32 block from its scaled coefficient (8.6.4.2):
  // tsShift = 5 + log2_size, then the 12-bit shift of the second stage.
  // Within 16 bits whatever the coefficient: at most 32768 << 10 >> 12.
  static int16_t SkipResidual(int scaled, int log2_size) {
    return static_cast<int16_t>(((scaled << (5 + log2_size)) + (1 << 11)) >> 12);
  }

 private:
  static int16_t Saturate(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

  int64_t scale_;
  int64_t flat_;
  int shift_;
  int64_t round_;
};

// The inverse transforms of 8.6.4.2 turn the scaled coefficients into residuals in place: DCT of size n,
// the 4x4 DST for intra luma, or transform skip. `max_x`/`max_y` bound the columns and rows that hold
// non-zero coefficients (smaller ranges skip work, not change results).
void InverseTransform(int16_t* coeffs, int log2_size, bool dst, int max_x, int max_y);

// Adds residuals to the prediction in place, clipping to 8 bits.
void AddResidual(uint8_t* dst, int stride, const int16_t* residual, int log2_size);

}  // namespace ovx_h265d
