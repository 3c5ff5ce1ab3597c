#include "common_video/colour/colour_kernels.h"

namespace ovx_engine::colour {

namespace c {
#include "common_video/colour/colour_rows_inl.h"

void Yuy2ToYRow(const uint8_t* src, uint8_t* y, int width) { PackedToYRowC<0>(src, y, width); }
void UyvyToYRow(const uint8_t* src, uint8_t* y, int width) { PackedToYRowC<1>(src, y, width); }
void Yuy2ToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  PackedToUVRowC<1>(src, stride, u, v, w);
}
void UyvyToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  PackedToUVRowC<0>(src, stride, u, v, w);
}
OVX_COLOUR_RGB32_ROWS(, Rgb32ToYRowC, Rgb32ToUVRowC, I420ToRgb32RowC)
void SplitUVRow(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs) { SplitUVRowC(uv, u, v, pairs); }
void I422ToI420Row(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width) {
  HalveRowsC(src, stride, dst, width);
}
void I444ToI420Row(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width) {
  HalveBlocksC(src, stride, dst, width);
}

void Rgb24ToI420(const uint8_t* src, ptrdiff_t src_stride, uint8_t* y, ptrdiff_t y_stride, uint8_t* u,
                 ptrdiff_t u_stride, uint8_t* v, ptrdiff_t v_stride, int width, int height) {
  // Image row r is memory row height - 1 - r.
  const uint8_t* last = src + (height - 1) * src_stride;
  for (int r = 0; r < height; r += 2) {
    const bool pair = r + 1 < height;
    const uint8_t* upper = last - r * src_stride;
    Rgb24PairC(upper, pair ? upper - src_stride : upper, y + r * y_stride, pair ? y + (r + 1) * y_stride : nullptr,
               u + (r / 2) * u_stride, v + (r / 2) * v_stride, 0, width);
  }
}
}  // namespace c

}  // namespace ovx_engine::colour
