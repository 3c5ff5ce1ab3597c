/*
 * Gives the plain forms that head each kernel list and that vector results are tested against.
 * Most are thin wrappers fixing the byte offsets of a shared row template, which is included
 * inside namespace c so that its helpers belong to that namespace. The single-pixel chroma rows
 * and the two bottom-up 24-bit picture loops are written out here. Nothing keeps state between
 * calls, and callers own every buffer.
 */
#include "common_video/colour/colour_kernels.h"

namespace ovx_engine::colour {

namespace c {
#include "common_video/colour/colour_rows_inl.h"

// YUY2 lies in memory as Y U Y V and UYVY as U Y V Y, so a format's luma and chroma rows take
// opposite offsets: 0 and 1 here, 1 and 0 for UYVY.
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

namespace {
// B, G and R at byte offsets kB, kG, kR of a 4-byte pixel.
template <int kB, int kG, int kR>
void FirstPixelChromaRow(const uint8_t* src, uint8_t* u, uint8_t* v, int width) {
  for (int i = 0; i < width / 2; ++i) {
    // Two 4-byte pixels per chroma sample: width 5 gives two samples, from pixels 0 and 2 at bytes
    // 0 and 8.
    const uint8_t* p = src + 8 * i;
    u[i] = PixelU(p[kR], p[kG], p[kB]);
    v[i] = PixelV(p[kR], p[kG], p[kB]);
  }
}
}  // namespace

void ARGBToUVRow_C(const uint8_t* src, ptrdiff_t, uint8_t* u, uint8_t* v, int width) {
  FirstPixelChromaRow<0, 1, 2>(src, u, v, width);
}
void RGBAToUVRow_C(const uint8_t* src, ptrdiff_t, uint8_t* u, uint8_t* v, int width) {
  FirstPixelChromaRow<2, 1, 0>(src, u, v, width);
}
void ABGRToUVRow_C(const uint8_t* src, ptrdiff_t, uint8_t* u, uint8_t* v, int width) {
  FirstPixelChromaRow<1, 2, 3>(src, u, v, width);
}

int RGB24ToI420TopRows_C(int width, int rows, const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v) {
  if (width <= 0 || rows <= 0) return -1;
  const int pairs = width / 2;
  const ptrdiff_t src_row = 3 * static_cast<ptrdiff_t>(width);
  for (int r = 0; r + 1 < rows; r += 2) {
    const uint8_t* upper = src - r * src_row;  // bottom-up: the picture row below lies lower in memory
    uint8_t* y0 = y + static_cast<ptrdiff_t>(r) * width;
    // The column range ends at 2 * pairs, so width 5 converts columns 0 to 3, while luma rows
    // still lie 5 bytes apart.
    Rgb24PairC(upper, upper - src_row, y0, y0 + width, u + static_cast<ptrdiff_t>(r / 2) * pairs,
               v + static_cast<ptrdiff_t>(r / 2) * pairs, 0, 2 * pairs);
  }
  return pairs * rows * 3;
}

void Rgb24ToI420(const uint8_t* src, ptrdiff_t src_stride, uint8_t* y, ptrdiff_t y_stride, uint8_t* u,
                 ptrdiff_t u_stride, uint8_t* v, ptrdiff_t v_stride, int width, int height) {
  // Image row r is memory row height - 1 - r.
  const uint8_t* last = src + (height - 1) * src_stride;
  for (int r = 0; r < height; r += 2) {
    // An odd last row is paired with itself for its chroma, and the null pointer stands for the
    // absent second luma row. With height 3, r = 2 reads memory row 0 twice.
    const bool pair = r + 1 < height;
    const uint8_t* upper = last - r * src_stride;
    Rgb24PairC(upper, pair ? upper - src_stride : upper, y + r * y_stride, pair ? y + (r + 1) * y_stride : nullptr,
               u + (r / 2) * u_stride, v + (r / 2) * v_stride, 0, width);
  }
}
}  // namespace c

}  // namespace ovx_engine::colour
