/*
 * Expands scaling lists, held in diagonal scan order, into raster matrices for 4x4 to 32x32
 * blocks, so that a factor can be looked up by coefficient position.
 */
#include "h265_decoder/params/scaling_factors.h"

#include "h265_common/scan_tables.h"

namespace ovx_h265d {

void BuildScalingFactors(const H265D_SCALING_LIST& list, ScalingFactors& factors) {
  const auto& diag4 = ovx_h265::kScan4x4[ovx_h265::kScanDiagonal];
  const auto& diag8 = ovx_h265::kScan8x8[ovx_h265::kScanDiagonal];
  for (int m = 0; m < 6; ++m) {
    for (int i = 0; i < 16; ++i) factors.asScalingFactor4x4[m][diag4[i].y * 4 + diag4[i].x] = list.list4x4[m][i];
    for (int i = 0; i < 64; ++i) {
      const int x = diag8[i].x;
      const int y = diag8[i].y;
      factors.asScalingFactor8x8[m][y * 8 + x] = list.list8x8[0][m][i];
      // (7-42) and (7-43): each coded entry covers a 2x2 or 4x4 square of the larger blocks.
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k)
          factors.asScalingFactor16x16[m][(y * 2 + j) * 16 + x * 2 + k] = list.list8x8[1][m][i];
      // An entry at x = 3, y = 1 fills columns 12 to 15 of rows 4 to 7.
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
          factors.asScalingFactor32x32[m][(y * 4 + j) * 32 + x * 4 + k] = list.list8x8[2][m][i];
    }
    // Has to follow the loop above, which also wrote position 0; the separate DC value replaces
    // that single factor.
    factors.asScalingFactor16x16[m][0] = list.dc[0][m];
    factors.asScalingFactor32x32[m][0] = list.dc[1][m];
  }
}

}  // namespace ovx_h265d
