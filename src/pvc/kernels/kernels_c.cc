// The portable kernels: the reference every SIMD row is tested against.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pvc/kernels/kernel_table.h"
#include "simd/block_costs_c.h"

namespace ovx_pvc {

// The SAD every codec shares.
template <int W, int H>
int32_t PvcSad_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return static_cast<int32_t>(ovx::simd::SadC<W, H>(a, stride_a, b, stride_b));
}

template <int W, int H>
void PvcSadX3_C(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride,
                int32_t scores[4]) {
  // Writes three scores and leaves scores[3] as it was, while the 256-bit SIMD forms also write
  // the fourth. Callers must therefore provide four words and not read the last one after a
  // three-candidate call.
  scores[0] = PvcSad_C<W, H>(enc, kPvcBlockStride, r0, stride);
  scores[1] = PvcSad_C<W, H>(enc, kPvcBlockStride, r1, stride);
  scores[2] = PvcSad_C<W, H>(enc, kPvcBlockStride, r2, stride);
}

template <int W, int H>
void PvcSadX4_C(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                int stride, int32_t scores[4]) {
  PvcSadX3_C<W, H>(enc, r0, r1, r2, stride, scores);
  scores[3] = PvcSad_C<W, H>(enc, kPvcBlockStride, r3, stride);
}

// The header only declares these templates and their bodies are in this source, so other sources
// can link only against the sizes instantiated here.
#define PVC_INSTANTIATE_SAD(W, H)                                                                                     \
  template int32_t PvcSad_C<W, H>(const uint8_t*, int, const uint8_t*, int);                                          \
  template void PvcSadX3_C<W, H>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int, int32_t*);      \
  template void PvcSadX4_C<W, H>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int, \
                                 int32_t*);
PVC_INSTANTIATE_SAD(16, 16)
PVC_INSTANTIATE_SAD(16, 8)
PVC_INSTANTIATE_SAD(8, 16)
PVC_INSTANTIATE_SAD(8, 8)
PVC_INSTANTIATE_SAD(8, 4)
PVC_INSTANTIATE_SAD(4, 16)
PVC_INSTANTIATE_SAD(4, 8)
PVC_INSTANTIATE_SAD(4, 4)
#undef PVC_INSTANTIATE_SAD

int32_t PvcSad16x16_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return PvcSad_C<16, 16>(a, stride_a, b, stride_b);
}
int32_t PvcSad8x8_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return PvcSad_C<8, 8>(a, stride_a, b, stride_b);
}
void PvcSadX3_16x16_C(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride,
                      int32_t scores[4]) {
  PvcSadX3_C<16, 16>(enc, r0, r1, r2, stride, scores);
}
void PvcSadX3_8x8_C(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride,
                    int32_t scores[4]) {
  PvcSadX3_C<8, 8>(enc, r0, r1, r2, stride, scores);
}
void PvcSadX4_16x16_C(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                      int stride, int32_t scores[4]) {
  PvcSadX4_C<16, 16>(enc, r0, r1, r2, r3, stride, scores);
}
void PvcSadX4_8x8_C(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                    int stride, int32_t scores[4]) {
  PvcSadX4_C<8, 8>(enc, r0, r1, r2, r3, stride, scores);
}

namespace {

// SAD of an N x N block (rows kPvcBlockStride apart) against a prediction given per sample.
template <int N, class Pred>
int32_t SadAgainst(const uint8_t* enc, Pred pred) {
  // The largest sum is 16 * 16 * 255 = 65280, far inside 32 bits.
  int32_t sum = 0;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) sum += std::abs(enc[y * kPvcBlockStride + x] - pred(x, y));
  return sum;
}

}  // namespace

// The chroma rule of the DC prediction: one value per 4x4 quadrant.
void PvcIntraSad8x8_C(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]) {
  // edge points at the position of the block's first sample, so the top row lies one edge stride
  // before it and the left neighbours at offset -1 of each row.
  const uint8_t* top = edge - kPvcEdgeStride;
  int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (int i = 0; i < 4; ++i) {
    s0 += top[i];
    s1 += top[4 + i];
    s2 += edge[i * kPvcEdgeStride - 1];
    s3 += edge[(4 + i) * kPvcEdgeStride - 1];
  }
  // Rows of dc are the upper and lower quadrants, columns the left and right ones. The two on the
  // main diagonal average eight neighbours; the upper right uses only the top ones and the lower
  // left only the left ones. With s0 = 400 and s2 = 420 the first value is 824 >> 3 = 103.
  const int dc[2][2] = {{(s0 + s2 + 4) >> 3, (s1 + 2) >> 2}, {(s3 + 2) >> 2, (s1 + s3 + 4) >> 3}};
  scores[0] = SadAgainst<8>(enc, [&](int x, int y) { return dc[y >> 2][x >> 2]; });
  scores[1] = SadAgainst<8>(enc, [&](int, int y) { return edge[y * kPvcEdgeStride - 1]; });
  scores[2] = SadAgainst<8>(enc, [&](int x, int) { return top[x]; });
}

void PvcIntraSad16x16_C(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]) {
  const uint8_t* top = edge - kPvcEdgeStride;
  // Starts at half of the 32 neighbours added below, so the shift by 5 rounds to nearest. With all
  // neighbours at 255 the sum is 8176 and the result 255, so it stays in sample range.
  int sum = 16;
  for (int i = 0; i < 16; ++i) sum += top[i] + edge[i * kPvcEdgeStride - 1];
  const int dc = sum >> 5;
  scores[0] = SadAgainst<16>(enc, [&](int x, int) { return top[x]; });
  scores[1] = SadAgainst<16>(enc, [&](int, int y) { return edge[y * kPvcEdgeStride - 1]; });
  scores[2] = SadAgainst<16>(enc, [&](int, int) { return dc; });
}

// Each row goes through memcpy, so a source row must not overlap its destination row. A height of
// zero copies nothing.
void PvcCopy16_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height) {
  for (int y = 0; y < height; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, 16);
}
void PvcCopy8_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height) {
  for (int y = 0; y < height; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, 8);
}

// width and height count output samples, so the source must hold 4 * width by 4 * height samples.
// A sum of 31 gives 1, as nothing is added before the shift, and the largest sum, 4080, gives 255.
void PvcDownscale4_C(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + 4 * y * src_stride;
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) sum += s[j * src_stride + 4 * x + i];
      dst[y * dst_stride + x] = static_cast<uint8_t>(sum >> 4);
    }
  }
}

// Walks the block in raster order, then sorts with exchange sorts from the end of each list. The pairs are
// built from the values in descending order, and the sort keeps the order of equal counts, so ties put the
// larger value first; the record depends on the block's samples only, not on their order of appearance.
void PvcBlockStats8x8_C(const uint8_t* src, int stride, PvcBlockStats* st) {
  constexpr int kEdgeStep = 60;
  constexpr int kBright = 229;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int v = src[y * stride + x];
      // A value enters the list when its counter is still zero, which is why the record must
      // arrive cleared: old counts would hide values and an old distinct would shift the list. A
      // counter reaches 64 at most and fits its byte.
      if (st->counts[v]++ == 0) st->values[st->distinct++] = static_cast<uint8_t>(v);
      if (v > kBright) ++st->bright;
      const bool has_left = x > 0, has_up = y > 0;
      const int left = has_left ? src[y * stride + x - 1] : -1000;
      const int up = has_up ? src[(y - 1) * stride + x] : -1000;
      // A sample counts once, and an edge is not a repeat as well: 100 beside a left 39 differs by
      // 61 and is an edge even when the upper sample is also 100. A difference of exactly 60 is no
      // edge.
      if ((has_left && std::abs(v - left) > kEdgeStep) || (has_up && std::abs(v - up) > kEdgeStep)) {
        ++st->edges;
      } else if (v == left || v == up) {
        ++st->repeats;
      }
    }
  }
  const int n = st->distinct;
  st->few_colours = n < kPvcFewColours;
  // Each pass carries the largest remaining value to position i: 10, 40, 20 becomes 40, 10, 20 and
  // then 40, 20, 10.
  for (int i = 0; i < n; ++i) {
    for (int j = n - 1; j > i; --j) {
      if (st->values[j] > st->values[j - 1]) std::swap(st->values[j], st->values[j - 1]);
    }
  }
  // With 51 or more distinct values the pairs, frequent and both extremes keep the zeros the
  // caller put there.
  if (!st->few_colours) return;
  for (int i = 0; i < n; ++i) st->pairs[i] = {st->values[i], st->counts[st->values[i]]};
  for (int i = 0; i < n; ++i) {
    for (int j = n - 1; j > i; --j) {
      // The strict comparison leaves equal counts in place, which preserves the descending value
      // order among ties.
      if (st->pairs[j].count > st->pairs[j - 1].count) std::swap(st->pairs[j], st->pairs[j - 1]);
    }
  }
  // F: the values seen more than four times, one fewer when every value is; none unless one is seen six times.
  int last = -1;
  // Counts descend by now, so last ends as the index of the final pair above four, or -1 when
  // there is none.
  for (int i = 0; i < n; ++i)
    if (st->pairs[i].count > 4) last = i;
  // Counts 40, 20, 4 give last = 1 and F = 2; counts 40, 24 give last = n - 1 = 1 and F = 1. The
  // block has 64 samples, so pairs[0] is always filled.
  if (st->pairs[0].count >= 6) st->frequent = last == n - 1 ? last : last + 1;
  int hi = -1, lo = 256;
  // The bound is inclusive because F can be one less than the number of values above four. When it
  // is not, the extra pair is dropped by the count test, and i < n guards the end. A top count of
  // 5 leaves F at 0, yet pair 0 still sets both extremes.
  for (int i = 0; i <= st->frequent && i < n; ++i) {
    if (st->pairs[i].count <= 4) continue;
    hi = std::max(hi, static_cast<int>(st->pairs[i].value));
    lo = std::min(lo, static_cast<int>(st->pairs[i].value));
  }
  // Both extremes become 0 when no value qualified, which also keeps the starting -1 and 256 out
  // of the byte casts. A block whose only frequent value is 255 reports 0 for both too.
  if (hi < 0 || lo == 255 || hi == 0) hi = lo = 0;
  st->frequent_max = static_cast<uint8_t>(hi);
  st->frequent_min = static_cast<uint8_t>(lo);
}

void PvcInitCKernels(PvcKernelTable& t) {
  // Clears the whole table first, so earlier SIMD entries are lost and the SAD slots of sizes
  // other than 16x16 and 8x8 are null. Any SIMD rows must be applied after this call.
  t = PvcKernelTable{};
  t.PvcSad[kPvc16x16] = &PvcSad16x16_C;
  t.PvcSad[kPvc8x8] = &PvcSad8x8_C;
  t.PvcSadX3[kPvc16x16] = &PvcSadX3_16x16_C;
  t.PvcSadX3[kPvc8x8] = &PvcSadX3_8x8_C;
  t.PvcSadX4[kPvc16x16] = &PvcSadX4_16x16_C;
  t.PvcSadX4[kPvc8x8] = &PvcSadX4_8x8_C;
  t.PvcIntraSadX3Chroma8x8 = &PvcIntraSad8x8_C;
  t.PvcIntraSadX316x16 = &PvcIntraSad16x16_C;
  t.copy16 = &PvcCopy16_C;
  t.copy8 = &PvcCopy8_C;
  t.downscale4 = &PvcDownscale4_C;
  t.block_stats_8x8 = &PvcBlockStats8x8_C;
}

}  // namespace ovx_pvc
