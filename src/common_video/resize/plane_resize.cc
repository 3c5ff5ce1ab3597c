#include "common_video/resize/plane_resize.h"

#include <algorithm>
#include <vector>

namespace ovx_engine {

int32_t ResizeBilinear(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh) {
  if (src == nullptr || dst == nullptr || sw == 0 || sh == 0 || dw == 0 || dh == 0) return -1;
  // 16.16 positions of the output grid in the source, the last sample mapping to the last sample.
  auto step = [](uint32_t s, uint32_t d) -> uint64_t { return d > 1 ? (uint64_t{s - 1} << 16) / (d - 1) : 0; };
  const uint64_t sx = step(sw, dw), sy = step(sh, dh);
  std::vector<uint32_t> x0(dw), fx(dw);
  for (uint32_t x = 0; x < dw; ++x) {
    const uint64_t p = x * sx;
    x0[x] = static_cast<uint32_t>(std::min<uint64_t>(p >> 16, sw - 1));
    fx[x] = x0[x] + 1 < sw ? static_cast<uint32_t>(p & 0xFFFF) >> 8 : 0;
  }
  for (uint32_t y = 0; y < dh; ++y) {
    const uint64_t p = y * sy;
    const uint32_t y0 = static_cast<uint32_t>(std::min<uint64_t>(p >> 16, sh - 1));
    const uint32_t y1 = std::min(y0 + 1, sh - 1);
    const uint32_t fy = static_cast<uint32_t>(p & 0xFFFF) >> 8;
    const uint8_t* r0 = src + uint64_t{y0} * sw;
    const uint8_t* r1 = src + uint64_t{y1} * sw;
    uint8_t* out = dst + uint64_t{y} * dw;
    for (uint32_t x = 0; x < dw; ++x) {
      const uint32_t a = x0[x], b = std::min(a + 1, sw - 1), f = fx[x];
      const uint32_t top = r0[a] * (256 - f) + r0[b] * f;
      const uint32_t bottom = r1[a] * (256 - f) + r1[b] * f;
      out[x] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy + 32768) >> 16);
    }
  }
  return 0;
}

}  // namespace ovx_engine
