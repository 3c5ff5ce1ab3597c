#pragma once
// The border extension of a plane, written once over the way its side margins are filled and its rows
// are copied: plain byte fills and copies in the C form, vector stores in the others.
#include <cstddef>
#include <cstdint>

namespace ovx_h265d {

// Each row's edge samples repeated into its side margins of pad_x samples (unless `sides_done`), then the
// first and last rows, margins included, into the pad_y rows above and below. `Lines` gives
// FillSides(row, w, pad_x) and CopyLine(dst, src, n).
template <class Lines>
inline void PadPlaneWith(uint8_t* origin, ptrdiff_t stride, int w, int h, int pad_x, int pad_y, bool sides_done) {
  if (!sides_done) {
    for (int r = 0; r < h; ++r) Lines::FillSides(origin + r * stride, w, pad_x);
  }
  const int line = w + 2 * pad_x;
  const uint8_t* top = origin - pad_x;
  const uint8_t* bottom = top + (h - 1) * stride;
  for (int i = 1; i <= pad_y; ++i) {
    Lines::CopyLine(origin - pad_x - i * stride, top, line);
    Lines::CopyLine(origin - pad_x + (h - 1 + i) * stride, bottom, line);
  }
}

}  // namespace ovx_h265d
