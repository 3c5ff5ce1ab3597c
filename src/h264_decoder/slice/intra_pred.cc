// Intra prediction (H.264 8.3) of the macroblock being decoded, straight into the picture.
#include <algorithm>
#include <cstring>

#include "h264_common/scan_tables.h"
#include "h264_decoder/slice/slice_decoder.h"

namespace ovx_h264d {
namespace {

// Decoding-order index of the 4x4 block at raster position (x, y).
constexpr uint8_t kBlkIdxOfRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

enum IntraMode4 {
  kVertical = 0,
  kHorizontal,
  kDc,
  kDiagDownLeft,
  kDiagDownRight,
  kVerticalRight,
  kHorizontalDown,
  kVerticalLeft,
  kHorizontalUp
};

// The reference samples of an N x N block: top[0 .. 2N - 1], left[0 .. N - 1] and the corner.
template <int N>
struct Edge {
  int top[2 * N];
  int left[N];
  int corner;
  bool has_top, has_left, has_corner;
  int T(int x) const { return x < 0 ? (x == -1 ? corner : left[-2 - x]) : top[x]; }
  int L(int y) const { return y < 0 ? (y == -1 ? corner : top[-2 - y]) : left[y]; }
};

template <int N>
bool PredictNxN(uint8_t* dst, int stride, int mode, const Edge<N>& e) {
  constexpr int kLog2 = N == 4 ? 2 : 3;
  auto put = [&](int x, int y, int v) { dst[y * stride + x] = static_cast<uint8_t>(v); };
  const bool full = e.has_top && e.has_left && e.has_corner;
  switch (mode) {
    case kVertical:
      if (!e.has_top) return false;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) put(x, y, e.top[x]);
      return true;
    case kHorizontal:
      if (!e.has_left) return false;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) put(x, y, e.left[y]);
      return true;
    case kDc: {
      int sum = 0;
      int v = 128;
      if (e.has_top && e.has_left) {
        for (int i = 0; i < N; ++i) sum += e.top[i] + e.left[i];
        v = (sum + N) >> (kLog2 + 1);
      } else if (e.has_left) {
        for (int i = 0; i < N; ++i) sum += e.left[i];
        v = (sum + N / 2) >> kLog2;
      } else if (e.has_top) {
        for (int i = 0; i < N; ++i) sum += e.top[i];
        v = (sum + N / 2) >> kLog2;
      }
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) put(x, y, v);
      return true;
    }
    case kDiagDownLeft:
      if (!e.has_top) return false;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          if (x == N - 1 && y == N - 1)
            put(x, y, (e.top[2 * N - 2] + 3 * e.top[2 * N - 1] + 2) >> 2);
          else
            put(x, y, (e.top[x + y] + 2 * e.top[x + y + 1] + e.top[x + y + 2] + 2) >> 2);
        }
      return true;
    case kDiagDownRight:
      if (!full) return false;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          if (x > y)
            put(x, y, (e.T(x - y - 2) + 2 * e.T(x - y - 1) + e.T(x - y) + 2) >> 2);
          else if (x < y)
            put(x, y, (e.L(y - x - 2) + 2 * e.L(y - x - 1) + e.L(y - x) + 2) >> 2);
          else
            put(x, y, (e.top[0] + 2 * e.corner + e.left[0] + 2) >> 2);
        }
      return true;
    case kVerticalRight:
      if (!full) return false;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          const int z = 2 * x - y;
          const int k = x - (y >> 1);
          if (z >= 0 && (z & 1) == 0)
            put(x, y, (e.T(k - 1) + e.T(k) + 1) >> 1);
          else if (z > 0)
            put(x, y, (e.T(k - 2) + 2 * e.T(k - 1) + e.T(k) + 2) >> 2);
          else if (z == -1)
            put(x, y, (e.left[0] + 2 * e.corner + e.top[0] + 2) >> 2);
          else
            put(x, y, (e.L(y - 2 * x - 1) + 2 * e.L(y - 2 * x - 2) + e.L(y - 2 * x - 3) + 2) >> 2);
        }
      return true;
    case kHorizontalDown:
      if (!full) return false;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          const int z = 2 * y - x;
          const int k = y - (x >> 1);
          if (z >= 0 && (z & 1) == 0)
            put(x, y, (e.L(k - 1) + e.L(k) + 1) >> 1);
          else if (z > 0)
            put(x, y, (e.L(k - 2) + 2 * e.L(k - 1) + e.L(k) + 2) >> 2);
          else if (z == -1)
            put(x, y, (e.left[0] + 2 * e.corner + e.top[0] + 2) >> 2);
          else
            put(x, y, (e.T(x - 2 * y - 1) + 2 * e.T(x - 2 * y - 2) + e.T(x - 2 * y - 3) + 2) >> 2);
        }
      return true;
    case kVerticalLeft:
      if (!e.has_top) return false;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          const int k = x + (y >> 1);
          if ((y & 1) == 0)
            put(x, y, (e.top[k] + e.top[k + 1] + 1) >> 1);
          else
            put(x, y, (e.top[k] + 2 * e.top[k + 1] + e.top[k + 2] + 2) >> 2);
        }
      return true;
    case kHorizontalUp:
      if (!e.has_left) return false;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          const int z = x + 2 * y;
          const int k = y + (x >> 1);
          if (z > 2 * N - 3)
            put(x, y, e.left[N - 1]);
          else if (z == 2 * N - 3)
            put(x, y, (e.left[N - 2] + 3 * e.left[N - 1] + 2) >> 2);
          else if ((z & 1) == 0)
            put(x, y, (e.left[k] + e.left[k + 1] + 1) >> 1);
          else
            put(x, y, (e.left[k] + 2 * e.left[k + 1] + e.left[k + 2] + 2) >> 2);
        }
      return true;
    default:
      return false;
  }
}

// Reads the reference samples around a block at `dst`, replacing a missing above-right run by the
// last above sample.
template <int N>
void GatherEdge(const uint8_t* dst, int stride, bool left, bool top, bool top_right, bool corner, Edge<N>& e) {
  e.has_left = left;
  e.has_top = top;
  e.has_corner = corner;
  e.corner = corner ? dst[-stride - 1] : 0;
  for (int i = 0; i < N; ++i) e.left[i] = left ? dst[i * stride - 1] : 0;
  for (int i = 0; i < N; ++i) e.top[i] = top ? dst[i - stride] : 0;
  for (int i = N; i < 2 * N; ++i) e.top[i] = top ? (top_right ? dst[i - stride] : e.top[N - 1]) : 0;
}

}  // namespace

// Availability bits of a neighbour for intra prediction: A 1, B 2, C 4, D 8.
static int IntraAvail(const MbInfo* a, const MbInfo* b, const MbInfo* c, const MbInfo* d, bool constrained) {
  auto ok = [&](const MbInfo* m) { return m != nullptr && (!constrained || IsIntra(m->kind)); };
  return (ok(a) ? 1 : 0) | (ok(b) ? 2 : 0) | (ok(c) ? 4 : 0) | (ok(d) ? 8 : 0);
}

bool SliceDecoder::Intra4x4(int blk, int mode) {
  const int bx = ovx_h264::kBlock4x4X[blk];
  const int by = ovx_h264::kBlock4x4Y[blk];
  const int avail =
      IntraAvail(nb_a_, nb_b_, nb_c_, nb_d_, pps_->constrained_intra_pred && sh_->slice_type == SliceType::kP);
  const bool left = bx > 0 || (avail & 1);
  const bool top = by > 0 || (avail & 2);
  bool corner;
  if (bx > 0 && by > 0)
    corner = true;
  else if (bx > 0)
    corner = avail & 2;
  else if (by > 0)
    corner = avail & 1;
  else
    corner = avail & 8;
  bool top_right;
  if (by == 0)
    top_right = bx < 3 ? (avail & 2) : (avail & 4);
  else
    top_right = bx < 3 && kBlkIdxOfRaster[(by - 1) * 4 + bx + 1] < blk;
  const int stride = geo_.luma_stride;
  uint8_t* dst = luma_ + by * 4 * stride + bx * 4;
  Edge<4> e;
  GatherEdge(dst, stride, left, top, top_right, corner, e);
  return PredictNxN<4>(dst, stride, mode, e);
}

bool SliceDecoder::Intra8x8(int blk8, int mode) {
  const int bx = blk8 & 1;
  const int by = blk8 >> 1;
  const int avail =
      IntraAvail(nb_a_, nb_b_, nb_c_, nb_d_, pps_->constrained_intra_pred && sh_->slice_type == SliceType::kP);
  const bool left = bx > 0 || (avail & 1);
  const bool top = by > 0 || (avail & 2);
  bool corner;
  if (bx > 0 && by > 0)
    corner = true;
  else if (bx > 0)
    corner = avail & 2;
  else if (by > 0)
    corner = avail & 1;
  else
    corner = avail & 8;
  bool top_right;
  if (by == 0)
    top_right = bx == 0 ? (avail & 2) : (avail & 4);
  else
    top_right = bx == 0;  // block 2 sees block 1 above right; block 3 has nothing decoded there
  const int stride = geo_.luma_stride;
  uint8_t* dst = luma_ + by * 8 * stride + bx * 8;
  Edge<8> raw;
  GatherEdge(dst, stride, left, top, top_right, corner, raw);
  // Reference sample filtering (8.3.2.2.1).
  Edge<8> e = raw;
  if (top) {
    e.top[0] = corner ? (raw.corner + 2 * raw.top[0] + raw.top[1] + 2) >> 2 : (3 * raw.top[0] + raw.top[1] + 2) >> 2;
    for (int x = 1; x < 15; ++x) e.top[x] = (raw.top[x - 1] + 2 * raw.top[x] + raw.top[x + 1] + 2) >> 2;
    e.top[15] = (raw.top[14] + 3 * raw.top[15] + 2) >> 2;
  }
  if (corner) {
    if (top && left)
      e.corner = (raw.top[0] + 2 * raw.corner + raw.left[0] + 2) >> 2;
    else if (top)
      e.corner = (3 * raw.corner + raw.top[0] + 2) >> 2;
    else if (left)
      e.corner = (3 * raw.corner + raw.left[0] + 2) >> 2;
  }
  if (left) {
    e.left[0] =
        corner ? (raw.corner + 2 * raw.left[0] + raw.left[1] + 2) >> 2 : (3 * raw.left[0] + raw.left[1] + 2) >> 2;
    for (int y = 1; y < 7; ++y) e.left[y] = (raw.left[y - 1] + 2 * raw.left[y] + raw.left[y + 1] + 2) >> 2;
    e.left[7] = (raw.left[6] + 3 * raw.left[7] + 2) >> 2;
  }
  return PredictNxN<8>(dst, stride, mode, e);
}

// The kernel slot of a 16x16 or chroma mode (mode numbers of the respective syntax), or -1 when the mode
// needs samples that are not available.
static int IntraSlot(int mode, bool left, bool top, bool corner, bool chroma) {
  const int dc = chroma ? 0 : 2, hor = 1, ver = chroma ? 2 : 0;
  if (mode == dc) return left && top ? kIntraDc : left ? kIntraDcLeft : top ? kIntraDcTop : kIntraDc128;
  if (mode == hor) return left ? kIntraHor : -1;
  if (mode == ver) return top ? kIntraVer : -1;
  if (mode == 3) return left && top && corner ? kIntraPlane : -1;
  return -1;
}

bool SliceDecoder::Intra16x16(int mode) {
  const int avail =
      IntraAvail(nb_a_, nb_b_, nb_c_, nb_d_, pps_->constrained_intra_pred && sh_->slice_type == SliceType::kP);
  const int slot = IntraSlot(mode, avail & 1, avail & 2, avail & 8, false);
  if (slot < 0) return false;
  dsp_->intra16x16[slot](luma_, geo_.luma_stride);
  return true;
}

bool SliceDecoder::IntraChroma(int mode) {
  const int avail =
      IntraAvail(nb_a_, nb_b_, nb_c_, nb_d_, pps_->constrained_intra_pred && sh_->slice_type == SliceType::kP);
  const int slot = IntraSlot(mode, avail & 1, avail & 2, avail & 8, true);
  if (slot < 0) return false;
  dsp_->intra_chroma[slot](chroma_[0], chroma_[1], geo_.chroma_stride);
  return true;
}

}  // namespace ovx_h264d
