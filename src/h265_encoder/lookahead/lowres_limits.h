#pragma once
// The vector limits of the lowres block passes. Across, a block's limits are its own; down, only a block in the
// last two columns of its row moves them to its row, so a row starts with the limits the row above left.
#include "h265_encoder/lookahead/lookahead.h"

namespace ovx_h265e {

inline bool LowresMovesRowLimits(int x, int w) { return x >= w - 2; }

inline void LowresRowLimits(LowresBlockState& st, int y, int h) {
  st.iMvMinY = -8 * y - 4;
  st.iMvMaxY = 8 * (h - y) - 4;
}

inline void LowresBlockLimits(LowresBlockState& st, int x, int y, int w, int h) {
  st.iMvMinX = -8 * x - 4;
  st.iMvMaxX = 8 * (w - x) - 4;
  if (LowresMovesRowLimits(x, w)) LowresRowLimits(st, y, h);
}

}  // namespace ovx_h265e
