#include <algorithm>

#include "h265_decoder/filter/loop_filters.h"

namespace ovx_h265d {

namespace {

// The side margins of rows y0 to y1 - 1 of a plane: the border extension without rows above or below.
void PadRowsLeftRight(const H265D_KERNEL_TABLE& dsp, Plane& p, int y0, int y1) {
  if (y1 > y0 && p.width > 0) dsp.pfnPadPicture(p.At(0, y0), p.stride, p.width, y1 - y0, p.margin_x, 0, false);
}

}  // namespace

void PadCtuRows(const H265D_KERNEL_TABLE& dsp, Frame& frame, int y_begin, int y_end) {
  for (size_t c = 0; c < 3; ++c) {
    Plane& p = frame.planes[c];
    const int shift = c ? 1 : 0;
    PadRowsLeftRight(dsp, p, std::max(y_begin >> shift, 0), std::min(y_end >> shift, p.height));
  }
}

void ExtendPictureBorders(const H265D_KERNEL_TABLE& dsp, Frame& frame, bool sides_done) {
  for (Plane& p : frame.planes) {
    if (p.width > 0 && p.height > 0)
      dsp.pfnPadPicture(p.At(0, 0), p.stride, p.width, p.height, p.margin_x, p.margin_y, sides_done);
    p.extended = true;
  }
}

}  // namespace ovx_h265d
