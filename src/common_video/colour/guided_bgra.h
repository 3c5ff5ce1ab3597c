#pragma once
#include <cstddef>
#include <cstdint>

#include "system_wrappers/cpu_info.h"

namespace ovx_engine {

// I420 (tightly packed) to B, G, R, 255 pixels, with the chroma of textured 8 x 8 blocks predicted from each
// pixel's own luma by a per-block linear fit where the block's chroma follows its luma closely; elsewhere
// every chroma sample covers its 2 x 2 pixels. At colour SIMD level 5 (SSE4.1) or above the vector form runs
// and applies two further rules (no fit on nearly flat chroma, plain chroma on flat 2 x 2 groups); below it
// the plain form runs without them.
void I420ToBGRAGuided(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width,
                      const CpuInfo& cpu = DetectCpu());

// The processor's step on the ladder SSE (1), SSE2, SSE3, SSSE3, SSE4.1 (5), SSE4.2 (6): each step needs all
// the ones below it, so the first missing set ends the climb. 0 without SSE.
int32_t ColorSimdLevel(const CpuInfo& cpu = DetectCpu());

namespace guided {
// The two forms: the plain one, with the SSE4.1 converter's two rules when strict, and the vector one,
// which gives the strict plain form's bytes.
namespace c {
void I420ToBGRAGuided(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width, bool strict);
}
namespace sse41 {
void I420ToBGRAGuided(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width);
}
}  // namespace guided

}  // namespace ovx_engine
