#pragma once
// Region-of-interest resizers: each output pixel is the bilinear sample of the source at the position of
// the window pixel in the source scaled by 1 / inv. They share the positions, weights and the two
// fixed-point forms of the general plane resizer (vector form on SSE2 machines, scalar otherwise).
#include <cstdint>

#include "system_wrappers/cpu_info.h"

namespace ovx_engine {

// The window: its top-left corner in the scaled image and the output size.
struct RoiRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Three-byte pixels (channels 0, 1, 2) to three planes of width x height, one after the other. Source
// widths up to 21846. 0, or -1 when the column table cannot be allocated or the arguments are unusable;
// a window without rows writes nothing and returns 0.
int32_t ResizeRGB24ToRGBPlanarRoi(const uint8_t* src, uint8_t* dst, uint32_t src_width, uint32_t src_height,
                                  RoiRect roi, float inv, const CpuInfo& cpu = DetectCpu());
// The same for one grey plane (source widths up to 65536).
int32_t ResizeRoiRegion(const uint8_t* src, uint8_t* dst, uint32_t src_width, uint32_t src_height, RoiRect roi,
                        float inv, const CpuInfo& cpu = DetectCpu());

}  // namespace ovx_engine
