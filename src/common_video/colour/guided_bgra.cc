/*
 * Converts a packed I420 picture to four-byte B, G, R, 255 pixels, one 8 x 8 block at a time. The
 * luma flags of a block decide whether a line is fitted for U and another for V; a plane with a
 * fit takes its chroma from each pixel's own luma, and one without keeps its subsampled value.
 * Columns and rows outside the whole blocks take plain chroma. The two single-block entries run
 * the same shared helpers on a bare block, and the dispatcher picks the plain or the vector
 * converter from the processor's SIMD level.
 */
#include "common_video/colour/guided_bgra.h"

#include <algorithm>
#include <cstdlib>

namespace ovx_engine {
namespace guided {
namespace c {
namespace {
#include "common_video/colour/guided_bgra_inl.h"
}  // namespace

void I420ToBGRAGuided(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width, bool strict) {
  if (src == nullptr || dst == nullptr || width < 2 || height < 2) return;
  const size_t area = static_cast<size_t>(width) * height;
  const Picture p{src, src + area, src + area * 5 / 4, width, height, width / 2, height / 2};
  auto out = [&](int x, int r) { return dst + (static_cast<size_t>(r) * width + x) * 4; };
  const int block_rows = BlockRows(height);
  const int block_cols = width >> 3;
  for (int b = 0; b < block_rows; ++b) {
    const int by = 8 * b;
    for (int bc = 0; bc < block_cols; ++bc) {
      const int bx = 8 * bc;
      const int flags = BlockFlags(p, bx, by);
      Fit fu, fv;
      bool has_u = false, has_v = false;
      // A fit may read one chroma row and two luma rows above its block, which in the first block
      // row would lie before the planes.
      if ((flags & kTextured) && b >= 1) {
        has_u = FitChroma(p, p.u, bx, by, flags, strict, fu);
        has_v = FitChroma(p, p.v, bx, by, flags, strict, fv);
      }
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          const int x = bx + c, yy = by + r, luma = p.Y(x, yy);
          int u = p.U(x, yy), v = p.V(x, yy);
          if (!(strict && (has_u || has_v) && FlatGroup(p, x, yy))) {
            // Slope and offset are in 256ths: luma 100 with slope 128 and offset 12800 gives
            // (12800 + 12800) >> 8 = 100.
            if (has_u) u = Clamp(static_cast<int>((luma * fu.slope + fu.offset) >> 8));
            if (has_v) v = Clamp(static_cast<int>((luma * fv.slope + fv.offset) >> 8));
          }
          Pixel(out(x, yy), luma, u, v);
        }
      }
    }
    for (int r = by; r < by + 8; ++r) {
      for (int x = 8 * block_cols; x < width; ++x) Pixel(out(x, r), p.Y(x, r), p.U(x, r), p.V(x, r));
    }
  }
  for (int r = 8 * block_rows; r < height; ++r) {
    for (int x = 0; x < width; ++x) Pixel(out(x, r), p.Y(x, r), p.U(x, r), p.V(x, r));
  }
}

void I420ToBGRA(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width) {
  I420ToBGRAGuided(src, dst, height, width, false);
}

bool FitChromaToLuma(const uint8_t* chroma_block, const uint8_t* luma_block, int width, int32_t* offset, int32_t* slope,
                     int flags) {
  Fit fit;
  // The chroma comes in through the plane argument, so the fit needs only the luma pointer and the
  // two row widths of this Picture.
  if (!FitChroma(Picture{luma_block, nullptr, nullptr, width, 0, width / 2, 0}, chroma_block, 0, 0, flags, false,
                 fit)) {
    return false;
  }
  *offset = static_cast<int32_t>(fit.offset);
  *slope = static_cast<int32_t>(fit.slope);
  // The outputs are written on success only; after a false return they hold what the caller left
  // there.
  return true;
}

int LumaBlockFlags(const uint8_t* luma_block, int width) {
  return BlockFlags(Picture{luma_block, nullptr, nullptr, width, 8, 0, 0}, 0, 0);
}

}  // namespace c
}  // namespace guided

int32_t ColorSimdLevel(const CpuInfo& cpu) {
  const bool ladder[] = {cpu.sse, cpu.sse2, cpu.sse3, cpu.ssse3, cpu.sse41, cpu.sse42};
  int32_t level = 0;
  while (level < 6 && ladder[level]) ++level;
  return level;
}

void I420ToBGRAGuided(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width, const CpuInfo& cpu) {
  guided::kI420ToBGRARows[ColorSimdLevel(cpu) >= 5 ? 1 : 0].fn(src, dst, height, width);
}

}  // namespace ovx_engine
