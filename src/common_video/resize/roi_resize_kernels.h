#pragma once
#include <cstddef>
#include <cstdint>

#include "common_video/resize/roi_resize.h"
#include "simd/isa.h"

// Row kernels of the region-of-interest resizers. A row kernel resizes one output row from the given
// column on and returns the first column it left to the next kernel; each variant is a row of its list.

namespace ovx_engine::roi_resize {

// One output column: the two sample offsets within a source row (bytes: 3 x the index for three-byte
// pixels) and their weights (w0 + w1 = 256, each 1..255).
struct Column {
  uint32_t o0, o1;
  uint16_t w0, w1;
};

// Grey: output columns [start, width) of one row between source rows a and b with row weights wy0, wy1.
using GreyRow = uint32_t (*)(const uint8_t* a, const uint8_t* b, const Column* columns, uint32_t width, uint32_t start,
                             uint32_t wy0, uint32_t wy1, uint8_t* out);
// Three-byte pixels: the same for channels 0, 1 and 2, into out, out + plane and out + 2 plane.
using Rgb24Row = uint32_t (*)(const uint8_t* a, const uint8_t* b, const Column* columns, uint32_t width, uint32_t start,
                              uint32_t wy0, uint32_t wy1, uint8_t* out, size_t plane);

#define OVX_ROI_ROW_DECLS                                                                                          \
  uint32_t ResizeRoiRow(const uint8_t* a, const uint8_t* b, const Column* columns, uint32_t width, uint32_t start, \
                        uint32_t wy0, uint32_t wy1, uint8_t* out);                                                 \
  uint32_t ResizeRGB24RoiRow(const uint8_t* a, const uint8_t* b, const Column* columns, uint32_t width,            \
                             uint32_t start, uint32_t wy0, uint32_t wy1, uint8_t* out, size_t plane);
namespace c {
OVX_ROI_ROW_DECLS
}
namespace sse2 {
OVX_ROI_ROW_DECLS
}
#undef OVX_ROI_ROW_DECLS

template <class Fn>
struct KernelRow {
  const char* name;
  ovx::simd::Isa isa;
  Fn fn;
};
// The vector rows take groups of eight columns with truncated combined weights (the grey one while
// x + 8 < width, leaving at least one column to the scalar row; the three-byte one while x + 8 <= width),
// stopping at a group whose samples spread over more than 255 bytes; the plain rows round.
inline constexpr KernelRow<GreyRow> kGreyRows[] = {{"ResizeRoiRow_C", ovx::simd::Isa::kC, c::ResizeRoiRow},
                                                   {"ResizeRoiRow_Sse2", ovx::simd::Isa::kSse2, sse2::ResizeRoiRow}};
inline constexpr KernelRow<Rgb24Row> kRgb24Rows[] = {
    {"ResizeRGB24RoiRow_C", ovx::simd::Isa::kC, c::ResizeRGB24RoiRow},
    {"ResizeRGB24RoiRow_Sse2", ovx::simd::Isa::kSse2, sse2::ResizeRGB24RoiRow}};

// The row loops: per output row the vector row kernel (none in the plain loops), then the plain one from
// where it stopped. columns holds the window's width entries.
#define OVX_ROI_ROWS_DECL(name)                                                                                \
  void name(const uint8_t* src, uint8_t* dst, uint32_t src_width, uint32_t src_height, RoiRect roi, float inv, \
            const Column* columns);
OVX_ROI_ROWS_DECL(ResizeRoiRows_C)
OVX_ROI_ROWS_DECL(ResizeRoiRows_Sse2)
OVX_ROI_ROWS_DECL(ResizeRGB24RoiRows_C)
OVX_ROI_ROWS_DECL(ResizeRGB24RoiRows_Sse2)
#undef OVX_ROI_ROWS_DECL

}  // namespace ovx_engine::roi_resize
