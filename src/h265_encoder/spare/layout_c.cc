// Portable forms of the byte-layout variants.
#include "h265_encoder/spare/layout_variants.h"

namespace ovx_h265e {

// Scalar byte loops copy, interleave, split and clear pixel data and shrink one plane to four
// half-size ones. The functions keep no state and do not call one another. The plane interleave
// and split undo each other over a width rounded up to 16, so rows must have room for the rounded
// width, while the block pair moves exactly 8 U and 8 V bytes a row.
void PlaneCopyC(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* src, ptrdiff_t src_pitch, int32_t width,
                int32_t height) {
  for (int y = 0; y < height; ++y, dst += dst_pitch, src += src_pitch)
    for (int x = 0; x < width; ++x) dst[x] = src[x];
}

template <int kFill>
void PlaneInterleaveUvC(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, ptrdiff_t u_pitch, const uint8_t* v,
                        ptrdiff_t v_pitch, int32_t width, int32_t height) {
  // A width of 20 gives r = 32: 32 bytes are read from both u and v and 64 written, whatever
  // dst_pitch is.
  const int r = (width + 15) & ~15;
  for (int y = 0; y < height; ++y, dst += dst_pitch, u += u_pitch, v += v_pitch) {
    for (int x = 0; x < r; ++x) {
      dst[2 * x] = u[x];
      dst[2 * x + 1] = v[x];
    }
    // The group starts 16 bytes before the end of the pairs for both fills. With r = 16, a fill of
    // 8 repeats bytes 16 to 23, not the last 8, and a fill of 16 repeats bytes 16 to 31.
    const uint8_t* group = dst + 2 * r - 16;
    for (ptrdiff_t i = 2 * r; i < dst_pitch; ++i) dst[i] = group[(i - 2 * r) % kFill];
  }
}
template void PlaneInterleaveUvC<8>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t,
                                    int32_t);
template void PlaneInterleaveUvC<16>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t,
                                     int32_t);

void PlaneDeinterleaveUvC(uint8_t* u, ptrdiff_t u_pitch, uint8_t* v, ptrdiff_t v_pitch, const uint8_t* src,
                          ptrdiff_t src_pitch, int32_t width, int32_t height) {
  // A width of 20 reads 64 source bytes and writes 32 to both planes.
  const int w = (width + 15) & ~15;
  for (int y = 0; y < height; ++y, u += u_pitch, v += v_pitch, src += src_pitch)
    for (int x = 0; x < w; ++x) {
      u[x] = src[2 * x];
      v[x] = src[2 * x + 1];
    }
}

void ChromaBlockInterleaveC(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* u, const uint8_t* v, int32_t height) {
  for (int r = 0; r < height; ++r)
    for (int i = 0; i < 8; ++i) {
      dst[r * dst_pitch + 2 * i] = u[32 * r + i];
      dst[r * dst_pitch + 2 * i + 1] = v[32 * r + i];
    }
}

template <int kRowPitch, int kVOffset>
void ChromaBlockDeinterleaveC(uint8_t* dst, const uint8_t* src, ptrdiff_t src_pitch, int32_t height) {
  for (int r = 0; r < height; ++r)
    for (int i = 0; i < 8; ++i) {
      // With <64, 8>, row 1 puts U at bytes 64 to 71 and V at 72 to 79; bytes between the groups
      // stay untouched.
      dst[kRowPitch * r + i] = src[r * src_pitch + 2 * i];
      dst[kRowPitch * r + kVOffset + i] = src[r * src_pitch + 2 * i + 1];
    }
}
template void ChromaBlockDeinterleaveC<32, 16>(uint8_t*, const uint8_t*, ptrdiff_t, int32_t);
template void ChromaBlockDeinterleaveC<64, 32>(uint8_t*, const uint8_t*, ptrdiff_t, int32_t);
template void ChromaBlockDeinterleaveC<64, 8>(uint8_t*, const uint8_t*, ptrdiff_t, int32_t);

// From the end to the start, so that a destination at or after an overlapping source gets the source's
// old bytes.
void BufferCopyC(uint8_t* dst, const uint8_t* src, int32_t size) {
  for (int32_t i = size - 1; i >= 0; --i) dst[i] = src[i];
}

void BufferClearC(uint8_t* dst, int32_t size) {
  for (int32_t i = 0; i < size; ++i) dst[i] = 0;
}

void LowresDownscaleExactC(const uint8_t* src, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                           ptrdiff_t src_stride, ptrdiff_t dst_stride, int32_t width, int32_t height) {
  // Rounds up at both stages, so the result can exceed a single rounded mean: 0, 1, 0, 0 may give
  // 1, where (1 + 2) >> 2 is 0.
  const auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
  for (int y = 0; y < height; ++y) {
    const uint8_t* s0 = src + 2 * y * src_stride;
    const uint8_t* s1 = s0 + src_stride;
    // The last output row needs this third row, so the source must supply 2 * height + 1 rows.
    const uint8_t* s2 = s1 + src_stride;
    const auto up = [&](int k) { return avg(s0[k], s1[k]); };
    const auto lo = [&](int k) { return avg(s1[k], s2[k]); };
    uint8_t* d[4] = {dst0 + y * dst_stride, dst1 + y * dst_stride, dst2 + y * dst_stride, dst3 + y * dst_stride};
    for (int x = 0; x < width; ++x) {
      d[0][x] = static_cast<uint8_t>(avg(up(2 * x), up(2 * x + 1)));
      // Column 2x + 2 makes the source width 2 * width + 1.
      d[1][x] = static_cast<uint8_t>(avg(up(2 * x + 1), up(2 * x + 2)));
      d[2][x] = static_cast<uint8_t>(avg(lo(2 * x), lo(2 * x + 1)));
      d[3][x] = static_cast<uint8_t>(avg(lo(2 * x + 1), lo(2 * x + 2)));
    }
  }
}

}  // namespace ovx_h265e
