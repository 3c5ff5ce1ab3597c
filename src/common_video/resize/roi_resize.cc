#include "common_video/resize/roi_resize.h"

#include <algorithm>
#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common_video/buffer/work_buffer.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

// One output column: the two sample offsets within a source row and their weights (w0 + w1 = 256).
struct Column {
  uint32_t o0, o1;
  uint16_t w0, w1;
};

struct Weights {
  int32_t i0, i1;
  uint32_t w0, w1;
};

Weights Place(int32_t d, uint32_t size, float inv) {
  const float f = (static_cast<float>(d) + 0.5f) * inv - 0.5f;
  const int32_t i = static_cast<int32_t>(std::floor(f));
  const int32_t w1 = std::clamp(static_cast<int32_t>(std::floor((f - static_cast<float>(i)) * 256.0f + 0.5f)), 1, 255);
  const int32_t last = static_cast<int32_t>(size) - 1;
  return {std::clamp(i, 0, last), std::clamp(i + 1, 0, last), static_cast<uint32_t>(256 - w1),
          static_cast<uint32_t>(w1)};
}

inline uint8_t Scalar(const uint8_t* a, const uint8_t* b, const Column& c, uint32_t wy0, uint32_t wy1) {
  const uint32_t qa0 = (c.w0 * wy0 + 128) >> 8, qa1 = (c.w1 * wy0 + 128) >> 8;
  const uint32_t qb0 = (c.w0 * wy1 + 128) >> 8, qb1 = (c.w1 * wy1 + 128) >> 8;
  const uint32_t v = (qa0 * a[c.o0] + qa1 * a[c.o1] + qb0 * b[c.o0] + qb1 * b[c.o1] + 128) >> 8;
  return static_cast<uint8_t>(std::min<uint32_t>(v, 255));
}

// Eight columns in the vector form: combined weights and the sum truncated.
void Group(const uint8_t* a, const uint8_t* b, const Column* c, uint32_t wy0, uint32_t wy1, uint8_t* out) {
#if defined(__SSE2__)
  const __m128i a0 =
      _mm_setr_epi16(a[c[0].o0], a[c[1].o0], a[c[2].o0], a[c[3].o0], a[c[4].o0], a[c[5].o0], a[c[6].o0], a[c[7].o0]);
  const __m128i a1 =
      _mm_setr_epi16(a[c[0].o1], a[c[1].o1], a[c[2].o1], a[c[3].o1], a[c[4].o1], a[c[5].o1], a[c[6].o1], a[c[7].o1]);
  const __m128i b0 =
      _mm_setr_epi16(b[c[0].o0], b[c[1].o0], b[c[2].o0], b[c[3].o0], b[c[4].o0], b[c[5].o0], b[c[6].o0], b[c[7].o0]);
  const __m128i b1 =
      _mm_setr_epi16(b[c[0].o1], b[c[1].o1], b[c[2].o1], b[c[3].o1], b[c[4].o1], b[c[5].o1], b[c[6].o1], b[c[7].o1]);
  const __m128i w0 =
      _mm_setr_epi16(static_cast<int16_t>(c[0].w0), static_cast<int16_t>(c[1].w0), static_cast<int16_t>(c[2].w0),
                     static_cast<int16_t>(c[3].w0), static_cast<int16_t>(c[4].w0), static_cast<int16_t>(c[5].w0),
                     static_cast<int16_t>(c[6].w0), static_cast<int16_t>(c[7].w0));
  const __m128i w1 = _mm_sub_epi16(_mm_set1_epi16(256), w0);
  const __m128i y0 = _mm_set1_epi16(static_cast<int16_t>(wy0)), y1 = _mm_set1_epi16(static_cast<int16_t>(wy1));
  __m128i sum = _mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(w0, y0), 8), a0);
  sum = _mm_adds_epu16(sum, _mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(w1, y0), 8), a1));
  sum = _mm_adds_epu16(sum, _mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(w0, y1), 8), b0));
  sum = _mm_adds_epu16(sum, _mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(w1, y1), 8), b1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_srli_epi16(sum, 8), _mm_setzero_si128()));
#else
  for (int k = 0; k < 8; ++k) {
    const uint32_t v = (((c[k].w0 * wy0) >> 8) * a[c[k].o0] + ((c[k].w1 * wy0) >> 8) * a[c[k].o1] +
                        ((c[k].w0 * wy1) >> 8) * b[c[k].o0] + ((c[k].w1 * wy1) >> 8) * b[c[k].o1]) >>
                       8;
    out[k] = static_cast<uint8_t>(std::min<uint32_t>(v, 255));
  }
#endif
}

// The group's columns reach at most 255 bytes beyond its first: wider spreads (strong reductions) are left to
// the scalar form.
bool GroupFits(const Column* c) { return c[7].o0 - c[0].o0 <= 255u; }

int32_t Resize(const char* function, const uint8_t* src, uint8_t* dst, uint32_t sw, uint32_t sh, RoiRect roi, float inv,
               const CpuInfo& cpu, int channels) {
  if (roi.height <= 0) return 0;
  if (src == nullptr || dst == nullptr || sw == 0 || sh == 0 || roi.width <= 0 || !(inv > 0.0f) ||
      !std::isfinite(inv)) {
    return -1;
  }
  const uint32_t width = static_cast<uint32_t>(roi.width), height = static_cast<uint32_t>(roi.height);
  WorkBuffer<Column> columns(width);
  if (!columns.ok()) {
    OVX_TRACE(kModuleAll, kLevelError, 0, "%s tmpBuf is null", function);
    return -1;
  }
  for (uint32_t x = 0; x < width; ++x) {
    const Weights p = Place(static_cast<int32_t>(x) + roi.x, sw, inv);
    columns[x] = {static_cast<uint32_t>(p.i0) * static_cast<uint32_t>(channels),
                  static_cast<uint32_t>(p.i1) * static_cast<uint32_t>(channels), static_cast<uint16_t>(p.w0),
                  static_cast<uint16_t>(p.w1)};
  }
  const size_t row_bytes = size_t{sw} * static_cast<size_t>(channels);
  const size_t plane = size_t{width} * height;
  // The grey kernel always leaves its last column to the scalar form; the three-byte one takes every group.
  const uint32_t reserve = channels == 1 ? 1 : 0;
  for (uint32_t r = 0; r < height; ++r) {
    const Weights p = Place(static_cast<int32_t>(r) + roi.y, sh, inv);
    const uint8_t* a = src + static_cast<size_t>(p.i0) * row_bytes;
    const uint8_t* b = src + static_cast<size_t>(p.i1) * row_bytes;
    for (int ch = 0; ch < channels; ++ch) {
      uint8_t* out = dst + static_cast<size_t>(ch) * plane + size_t{r} * width;
      uint32_t x = 0;
      if (cpu.sse2) {
        for (; x + 8 + reserve <= width && GroupFits(&columns[x]); x += 8) {
          Group(a + ch, b + ch, &columns[x], p.w0, p.w1, out + x);
        }
      }
      for (; x < width; ++x) out[x] = Scalar(a + ch, b + ch, columns[x], p.w0, p.w1);
    }
  }
  return 0;
}

}  // namespace

int32_t ResizeRGB24ToRGBPlanarRoi(const uint8_t* src, uint8_t* dst, uint32_t sw, uint32_t sh, RoiRect roi, float inv,
                                  const CpuInfo& cpu) {
  if (sw > 21846) return -1;  // byte offsets within a row are 16-bit quantities
  return Resize("ResizeRGB24ToRGBPlanarRoi", src, dst, sw, sh, roi, inv, cpu, 3);
}

int32_t ResizeRoiRegion(const uint8_t* src, uint8_t* dst, uint32_t sw, uint32_t sh, RoiRect roi, float inv,
                        const CpuInfo& cpu) {
  if (sw > 65536) return -1;
  return Resize("ResizeRoiRegion", src, dst, sw, sh, roi, inv, cpu, 1);
}

}  // namespace ovx_engine
