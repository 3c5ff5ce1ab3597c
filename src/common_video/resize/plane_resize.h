#pragma once
#include <cstdint>

namespace ovx_engine {

// Bilinear resampling of one 8-bit plane (tightly packed rows) to another size, with the sample grids'
// corners aligned. 0, or -1 for a missing plane or a zero size.
int32_t ResizeBilinear(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* dst, uint32_t dst_width,
                       uint32_t dst_height);

}  // namespace ovx_engine
