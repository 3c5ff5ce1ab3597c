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
void BgraToYRow(const uint8_t* src, uint8_t* y, int width) { Rgb32ToYRowC<0, 1, 2>(src, y, width); }
void RgbaToYRow(const uint8_t* src, uint8_t* y, int width) { Rgb32ToYRowC<2, 1, 0>(src, y, width); }
void AbgrToYRow(const uint8_t* src, uint8_t* y, int width) { Rgb32ToYRowC<1, 2, 3>(src, y, width); }
void BgraToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  Rgb32ToUVRowC<0, 1, 2>(src, stride, u, v, w);
}
void RgbaToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  Rgb32ToUVRowC<2, 1, 0>(src, stride, u, v, w);
}
void AbgrToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {
  Rgb32ToUVRowC<1, 2, 3>(src, stride, u, v, w);
}
void I420ToBgraRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) {
  I420ToRgb32RowC<0, 1, 2, 3>(y, u, v, dst, w);
}
void I420ToRgbaRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) {
  I420ToRgb32RowC<2, 1, 0, 3>(y, u, v, dst, w);
}
void I420ToAbgrRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) {
  I420ToRgb32RowC<1, 2, 3, 0>(y, u, v, dst, w);
}
void SplitUVRow(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs) { SplitUVRowC(uv, u, v, pairs); }
}  // namespace c

}  // namespace ovx_engine::colour
