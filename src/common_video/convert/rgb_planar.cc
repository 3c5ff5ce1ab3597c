/*
 * Converts row pairs, passing each row first to a vector kernel fixed at compile time and then to
 * the plain one, which resumes at the column where the first stopped. The CPU check picks one of
 * three instantiations of the same driver. The returned column is all that passes between kernels;
 * they share no state.
 */
#include "common_video/convert/rgb_planar.h"

#include "simd/isa.h"

namespace ovx_engine {
namespace rgb_planar {
namespace {

// The weights sum to 220, so white gives (56100 + 128) >> 8 = 219, plus 16 = 235, and black gives
// 16.
inline uint8_t Luma(int r, int g, int b) { return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
// The sum can be negative and the shift rounds down: pure red gives (-9690 + 128) >> 8 = -38, so U
// is 90.
inline uint8_t ChromaU(int r, int g, int b) {
  return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
inline uint8_t ChromaV(int r, int g, int b) {
  return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

template <EvenRow Even, OddRow Odd>
int32_t Drive(const uint8_t* planes, uint8_t* dst, uint32_t width, uint32_t height) {
  // Widened before multiplying, so a large picture can't wrap in 32 bits. For 4 x 2 the area is 8:
  // U starts at byte 8 and V at 10.
  const size_t area = size_t{width} * height;
  const uint8_t* red = planes;
  const uint8_t* green = planes + area;
  const uint8_t* blue = planes + 2 * area;
  uint8_t* y = dst;
  uint8_t* u = dst + area;
  uint8_t* v = u + area / 4;
  const int w = static_cast<int>(width);
  for (uint32_t j = 0; j < height / 2; ++j) {
    const size_t even = size_t{2 * j} * width, odd = even + width, chroma = size_t{j} * (width / 2);
    int x = Even(red + even, green + even, blue + even, y + even, u + chroma, v + chroma, w, 0);
    // Starting beyond the returned x would leave columns unwritten.
    c::RGBPlanarToI420EvenRow(red + even, green + even, blue + even, y + even, u + chroma, v + chroma, w, x);
    x = Odd(red + odd, green + odd, blue + odd, y + odd, w, 0);
    c::RGBPlanarToI420OddRow(red + odd, green + odd, blue + odd, y + odd, w, x);
  }
  return 0;
}

// Returns start unchanged, so the plain row converts the full width.
int NoEvenRow(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int start) {
  return start;
}
int NoOddRow(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, int start) { return start; }

}  // namespace

namespace c {

int RGBPlanarToI420EvenRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* u, uint8_t* v,
                           int width, int start) {
  for (int x = start; x < width; ++x) {
    y[x] = Luma(r[x], g[x], b[x]);
    if ((x & 1) == 0) {
      u[x / 2] = ChromaU(r[x], g[x], b[x]);
      v[x / 2] = ChromaV(r[x], g[x], b[x]);
    }
  }
  return width;
}

int RGBPlanarToI420OddRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, int width, int start) {
  for (int x = start; x < width; ++x) y[x] = Luma(r[x], g[x], b[x]);
  return width;
}

}  // namespace c

int32_t ConvertRGBPlanarToI420_C(const uint8_t* planes, uint8_t* dst, uint32_t width, uint32_t height) {
  return Drive<NoEvenRow, NoOddRow>(planes, dst, width, height);
}
// Index 1 must stay the SSE2 entry and 2 the AVX2 entry in both tables.
int32_t ConvertRGBPlanarToI420_Sse2(const uint8_t* planes, uint8_t* dst, uint32_t width, uint32_t height) {
  return Drive<kEvenRows[1].fn, kOddRows[1].fn>(planes, dst, width, height);
}
int32_t ConvertRGBPlanarToI420_Avx2(const uint8_t* planes, uint8_t* dst, uint32_t width, uint32_t height) {
  return Drive<kEvenRows[2].fn, kOddRows[2].fn>(planes, dst, width, height);
}

}  // namespace rgb_planar

int32_t ConvertRGBPlanarToI420(const uint8_t* planes, uint8_t* dst, uint32_t width, uint32_t height,
                               const CpuInfo& cpu) {
  if (width == 0 || height == 0 || planes == nullptr || dst == nullptr) return -1;
  // Tested first because CPUs with AVX2 also have SSE2; the reverse order would never reach the
  // AVX2 driver.
  if (ovx::simd::Supports(cpu, ovx::simd::Isa::kAvx2))
    return rgb_planar::ConvertRGBPlanarToI420_Avx2(planes, dst, width, height);
  if (ovx::simd::Supports(cpu, ovx::simd::Isa::kSse2))
    return rgb_planar::ConvertRGBPlanarToI420_Sse2(planes, dst, width, height);
  return rgb_planar::ConvertRGBPlanarToI420_C(planes, dst, width, height);
}

}  // namespace ovx_engine
