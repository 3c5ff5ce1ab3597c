/*
 * Resamples a window of a scaled image from the source with fixed-point bilinear weights. The two
 * public functions limit the source width and hand over to a shared routine, which checks the
 * arguments, builds one table of column samples and picks a row loop for the processor. That loop
 * works out the two source rows and their weights for each output row, then lets a vector kernel
 * and a plain kernel fill the row between them. Both axes take their positions from the same
 * function, so they follow one rounding and edge rule.
 */
#include "common_video/resize/roi_resize.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "common_video/buffer/work_buffer.h"
#include "common_video/resize/roi_resize_kernels.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace roi_resize {
namespace {
#include "common_video/resize/roi_resize_rows_inl.h"

// Two neighbouring sample indices, both within the source, and their weights in 1/256 units. The
// weights add up to 256.
struct Weights {
  int32_t i0, i1;
  uint32_t w0, w1;
};

// Maps pixel centres to pixel centres, hence the two halves. With inv = 2, d = 3 gives f = 6.5:
// samples 6 and 7, weights 128 and 128. With inv = 0.5, d = 0 gives f = -0.25: i = -1 and w1 =
// 192, but both indices clamp to 0, so the edge sample is repeated.
Weights Place(int32_t d, uint32_t size, float inv) {
  const float f = (static_cast<float>(d) + 0.5f) * inv - 0.5f;
  const int32_t i = static_cast<int32_t>(std::floor(f));
  // Neither weight may reach 0 or 256. An exact hit (fraction 0) therefore still gives the second
  // sample 1/256, and a fraction that rounds up to 256 stays at 255 without moving i.
  const int32_t w1 = std::clamp(static_cast<int32_t>(std::floor((f - static_cast<float>(i)) * 256.0f + 0.5f)), 1, 255);
  const int32_t last = static_cast<int32_t>(size) - 1;
  return {std::clamp(i, 0, last), std::clamp(i + 1, 0, last), static_cast<uint32_t>(256 - w1),
          static_cast<uint32_t>(w1)};
}

// Stands in for the vector kernel in the plain loop: returning start unchanged leaves the whole
// row to the plain kernel.
uint32_t NoGreyRow(const uint8_t*, const uint8_t*, const Column*, uint32_t, uint32_t start, uint32_t, uint32_t,
                   uint8_t*) {
  return start;
}
uint32_t NoRgb24Row(const uint8_t*, const uint8_t*, const Column*, uint32_t, uint32_t start, uint32_t, uint32_t,
                    uint8_t*, size_t) {
  return start;
}

// Each output row between its two source rows: the vector row kernel, then the plain one from where it
// stopped.
template <int kChannels, class Row, Row kVector, Row kPlain>
void Rows(const uint8_t* src, uint8_t* dst, uint32_t sw, uint32_t sh, RoiRect roi, float inv, const Column* columns) {
  const uint32_t width = static_cast<uint32_t>(roi.width), height = static_cast<uint32_t>(roi.height);
  // Source rows are packed without padding, as are the output rows below.
  const size_t row_bytes = size_t{sw} * kChannels;
  const size_t plane = size_t{width} * height;
  for (uint32_t r = 0; r < height; ++r) {
    const Weights p = Place(static_cast<int32_t>(r) + roi.y, sh, inv);
    const uint8_t* a = src + static_cast<size_t>(p.i0) * row_bytes;
    const uint8_t* b = src + static_cast<size_t>(p.i1) * row_bytes;
    uint8_t* out = dst + size_t{r} * width;
    if constexpr (kChannels == 1) {
      // The inner call runs first, and its return value becomes the plain kernel's start column,
      // so no column is skipped or written twice.
      kPlain(a, b, columns, width, kVector(a, b, columns, width, 0, p.w0, p.w1, out), p.w0, p.w1, out);
    } else {
      kPlain(a, b, columns, width, kVector(a, b, columns, width, 0, p.w0, p.w1, out, plane), p.w0, p.w1, out, plane);
    }
  }
}

}  // namespace

namespace c {
uint32_t ResizeRoiRow(const uint8_t* a, const uint8_t* b, const Column* columns, uint32_t width, uint32_t start,
                      uint32_t wy0, uint32_t wy1, uint8_t* out) {
  return RoiScalarRow(a, b, columns, width, start, wy0, wy1, out);
}
// Channels 0, 1 and 2 of each column in turn.
uint32_t ResizeRGB24RoiRow(const uint8_t* a, const uint8_t* b, const Column* columns, uint32_t width, uint32_t start,
                           uint32_t wy0, uint32_t wy1, uint8_t* out, size_t plane) {
  for (uint32_t x = start; x < width; ++x) {
    // The column offsets point at channel 0 of a pixel, so moving the row pointers by ch selects
    // the channel. In a 4 x 2 window plane is 8, and column 1 of row 1 lands in bytes 5, 13 and 21
    // of dst.
    for (size_t ch = 0; ch < 3; ++ch) out[ch * plane + x] = RoiScalar(a + ch, b + ch, columns[x], wy0, wy1);
  }
  return width;
}
}  // namespace c

void ResizeRoiRows_C(const uint8_t* src, uint8_t* dst, uint32_t sw, uint32_t sh, RoiRect roi, float inv,
                     const Column* columns) {
  Rows<1, GreyRow, NoGreyRow, c::ResizeRoiRow>(src, dst, sw, sh, roi, inv, columns);
}
void ResizeRoiRows_Sse2(const uint8_t* src, uint8_t* dst, uint32_t sw, uint32_t sh, RoiRect roi, float inv,
                        const Column* columns) {
  // Index 1 must remain the SSE2 entry of the list, since the kernel is bound here by position at
  // compile time.
  Rows<1, GreyRow, kGreyRows[1].fn, c::ResizeRoiRow>(src, dst, sw, sh, roi, inv, columns);
}
void ResizeRGB24RoiRows_C(const uint8_t* src, uint8_t* dst, uint32_t sw, uint32_t sh, RoiRect roi, float inv,
                          const Column* columns) {
  Rows<3, Rgb24Row, NoRgb24Row, c::ResizeRGB24RoiRow>(src, dst, sw, sh, roi, inv, columns);
}
void ResizeRGB24RoiRows_Sse2(const uint8_t* src, uint8_t* dst, uint32_t sw, uint32_t sh, RoiRect roi, float inv,
                             const Column* columns) {
  Rows<3, Rgb24Row, kRgb24Rows[1].fn, c::ResizeRGB24RoiRow>(src, dst, sw, sh, roi, inv, columns);
}

}  // namespace roi_resize

namespace {

using roi_resize::Column;

// Builds the column table and runs the row loop that the processor allows.
int32_t Resize(const char* function, const uint8_t* src, uint8_t* dst, uint32_t sw, uint32_t sh, RoiRect roi, float inv,
               const CpuInfo& cpu, int channels) {
  // Tested before the pointers, so a window without rows succeeds even with null buffers.
  if (roi.height <= 0) return 0;
  // The negated comparison also rejects NaN, which inv <= 0 would let through.
  if (src == nullptr || dst == nullptr || sw == 0 || sh == 0 || roi.width <= 0 || !(inv > 0.0f) ||
      !std::isfinite(inv)) {
    return -1;
  }
  const uint32_t width = static_cast<uint32_t>(roi.width);
  WorkBuffer<Column> columns(width);
  if (!columns.ok()) {
    OVX_TRACE(kModuleAll, kLevelError, 0, "%s tmpBuf is null", function);
    return -1;
  }
  // Column positions don't depend on the row, so they are computed once and reused by each output
  // row.
  for (uint32_t x = 0; x < width; ++x) {
    const roi_resize::Weights p = roi_resize::Place(static_cast<int32_t>(x) + roi.x, sw, inv);
    // Indices become byte offsets: with three channels, samples 6 and 7 are stored as 18 and 21.
    columns[x] = {static_cast<uint32_t>(p.i0) * static_cast<uint32_t>(channels),
                  static_cast<uint32_t>(p.i1) * static_cast<uint32_t>(channels), static_cast<uint16_t>(p.w0),
                  static_cast<uint16_t>(p.w1)};
  }
  const bool sse2 = ovx::simd::Supports(cpu, ovx::simd::Isa::kSse2);
  if (channels == 1) {
    (sse2 ? roi_resize::ResizeRoiRows_Sse2 : roi_resize::ResizeRoiRows_C)(src, dst, sw, sh, roi, inv, columns.data());
  } else {
    (sse2 ? roi_resize::ResizeRGB24RoiRows_Sse2 : roi_resize::ResizeRGB24RoiRows_C)(src, dst, sw, sh, roi, inv,
                                                                                    columns.data());
  }
  return 0;
}

}  // namespace

int32_t ResizeRGB24ToRGBPlanarRoi(const uint8_t* src, uint8_t* dst, uint32_t sw, uint32_t sh, RoiRect roi, float inv,
                                  const CpuInfo& cpu) {
  // At width 21846 the last pixel starts at byte 3 x 21845 = 65535, the largest 16-bit value.
  if (sw > 21846) return -1;  // byte offsets within a row are 16-bit quantities
  return Resize("ResizeRGB24ToRGBPlanarRoi", src, dst, sw, sh, roi, inv, cpu, 3);
}

int32_t ResizeRoiRegion(const uint8_t* src, uint8_t* dst, uint32_t sw, uint32_t sh, RoiRect roi, float inv,
                        const CpuInfo& cpu) {
  // With one byte per pixel the last offset at this width is again 65535.
  if (sw > 65536) return -1;
  return Resize("ResizeRoiRegion", src, dst, sw, sh, roi, inv, cpu, 1);
}

}  // namespace ovx_engine
