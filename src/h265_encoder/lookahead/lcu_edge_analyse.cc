// Edge pre-analysis of an LCU: for every 8x8 luma block the gradient activity (the smaller of the summed
// horizontal and vertical differences) and whether the block looks like text or sharp graphics, judged by
// how unevenly the activity spreads over its rows and columns.
#include <cstdlib>

#include "h265_encoder/lookahead/lcu_edge_decide.h"

namespace ovx_h265e {

void LcuEdgeAnalyse64x64_C(LcuEdgeAnalysis& a) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const uint8_t* p = a.pucSrc + r * 8 * a.iStride + c * 8;
      const bool has_left = !(a.bFirstLcuCol && c == 0);
      const bool has_above = !(a.bFirstLcuRow && r == 0);
      uint16_t rows[8];
      uint16_t cols[8];
      for (int y = 0; y < 8; ++y) {
        int h = 0;
        for (int x = has_left ? 0 : 1; x < 8; ++x) h += std::abs(p[y * a.iStride + x] - p[y * a.iStride + x - 1]);
        rows[y] = static_cast<uint16_t>(h);
      }
      for (int x = 0; x < 8; ++x) {
        int v = 0;
        for (int y = has_above ? 0 : 1; y < 8; ++y) v += std::abs(p[y * a.iStride + x] - p[(y - 1) * a.iStride + x]);
        cols[x] = static_cast<uint16_t>(v);
      }
      EdgeDecide(a, EdgeZOrder8x8(c, r), p, has_left, has_above, rows, cols);
    }
  }
}

}  // namespace ovx_h265e
