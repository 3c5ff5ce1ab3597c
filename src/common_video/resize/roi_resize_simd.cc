// The vector rows of the region-of-interest resizers, compiled once for each instruction set.
#include <immintrin.h>

#include "common_video/resize/roi_resize_kernels.h"

namespace ovx_engine::roi_resize::OVX_SIMD_NS {
namespace {

// The group's columns reach at most 255 bytes beyond its first: wider spreads (strong reductions) are left
// to the scalar form.
bool GroupFits(const Column* c) { return c[7].o0 - c[0].o0 <= 255u; }

// Eight columns in the vector form: combined weights (w x wy) >> 8 and the sum >> 8, truncated.
void Group(const uint8_t* a, const uint8_t* b, const Column* c, uint32_t wy0, uint32_t wy1, uint8_t* out) {
  // Lane i holds column i, so the eight bytes stored at the end land in column order.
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
  // The second weight is derived here, so a column's two weights add up to 256.
  const __m128i w1 = _mm_sub_epi16(_mm_set1_epi16(256), w0);
  const __m128i y0 = _mm_set1_epi16(static_cast<int16_t>(wy0)), y1 = _mm_set1_epi16(static_cast<int16_t>(wy1));
  // With w0 = 64 and both row weights 128, the combined weights are 32, 96, 32 and 96; four
  // samples of 200 sum to 51200, and the final shift gives 200 back. That sum is above 32767, so
  // the adds and the shift have to be unsigned.
  __m128i sum = _mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(w0, y0), 8), a0);
  sum = _mm_adds_epu16(sum, _mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(w1, y0), 8), a1));
  sum = _mm_adds_epu16(sum, _mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(w0, y1), 8), b0));
  sum = _mm_adds_epu16(sum, _mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(w1, y1), 8), b1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_srli_epi16(sum, 8), _mm_setzero_si128()));
}

}  // namespace

// Returns the first column not written; the output from there to width is untouched.
uint32_t ResizeRoiRow(const uint8_t* a, const uint8_t* b, const Column* columns, uint32_t width, uint32_t start,
                      uint32_t wy0, uint32_t wy1, uint8_t* out) {
  uint32_t x = start;
  // The width test has to come first, since GroupFits reads the group's eighth column. One group
  // that spreads too far ends the loop, even if later groups would fit.
  for (; x + 8 < width && GroupFits(columns + x); x += 8) Group(a, b, columns + x, wy0, wy1, out + x);
  return x;
}

// Takes interleaved pixels and writes three planes, `plane` bytes apart. One column table serves
// all three channels, so its offsets count bytes and the channel is added to the row pointers.
uint32_t ResizeRGB24RoiRow(const uint8_t* a, const uint8_t* b, const Column* columns, uint32_t width, uint32_t start,
                           uint32_t wy0, uint32_t wy1, uint8_t* out, size_t plane) {
  uint32_t x = start;
  for (; x + 8 <= width && GroupFits(columns + x); x += 8) {
    // With plane = 10000 and x = 8, the three groups go to out + 8, out + 10008 and out + 20008.
    for (int ch = 0; ch < 3; ++ch)
      Group(a + ch, b + ch, columns + x, wy0, wy1, out + static_cast<size_t>(ch) * plane + x);
  }
  return x;
}

}  // namespace ovx_engine::roi_resize::OVX_SIMD_NS
