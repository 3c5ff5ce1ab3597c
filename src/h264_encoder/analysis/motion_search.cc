// 16x16 motion search: predictor candidates, a diamond walk at full samples on SAD, then half- and
// quarter-sample refinement on the Hadamard cost. Vectors stay inside the area whose half-sample planes
// were built, and within the standard's vertical range.
#include <algorithm>
#include <climits>

#include "h264_encoder/bitstream/bit_writer.h"
#include "h264_encoder/slice/slice_coder.h"

namespace ovx_h264e {
namespace {

int Median(int a, int b, int c) {
  const int mx = a > b ? (a > c ? a : c) : (b > c ? b : c);
  const int mn = a < b ? (a < c ? a : c) : (b < c ? b : c);
  return a + b + c - mx - mn;
}

struct Candidate {
  bool available;
  int ref;
  MotionVector mv;
};

Candidate FromInfo(const MbInfo* m) {
  if (!m) return {false, -1, {}};
  return {true, m->ref, m->mv};
}

// The half-sample planes cover 24 samples around the picture; a 16x16 block and its six-tap reach stay
// inside them when its integer position lies within these bounds.
constexpr int kMvMarginLow = -20;
constexpr int kMvMarginHigh = 4;
// Search window and diamond step limit of every quality level.
constexpr int kMeRange = 128;
constexpr int kMeMaxSteps = 16;

// The prediction of a 16x16 block at a whole- or half-sample vector is a block of one of the planes, read
// in place; quarter positions (null here) average two of them.
const uint8_t* PlaneBlock(const FrameRecord& ref, int stride, int mbx, int mby, MotionVector mv) {
  if ((mv.x & 1) || (mv.y & 1)) return nullptr;
  const int plane = ((mv.x & 3) ? 1 : 0) | ((mv.y & 3) ? 2 : 0);
  return ref.luma[plane] + (mby * 16 + (mv.y >> 2)) * stride + mbx * 16 + (mv.x >> 2);
}

}  // namespace

MotionVector SliceCoder::PredictMv(int ref) const {
  Candidate a = FromInfo(mb_.nb.left), b = FromInfo(mb_.nb.top), c = FromInfo(mb_.nb.top_right);
  if (!c.available) c = FromInfo(mb_.nb.top_left);
  if (!b.available && !c.available && a.available) return a.mv;
  const int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
  if (matches == 1) {
    if (a.ref == ref) return a.mv;
    if (b.ref == ref) return b.mv;
    return c.mv;
  }
  return MotionVector{static_cast<int16_t>(Median(a.mv.x, b.mv.x, c.mv.x)),
                      static_cast<int16_t>(Median(a.mv.y, b.mv.y, c.mv.y))};
}

MotionVector SliceCoder::SkipMv() const {
  const MbInfo* a = mb_.nb.left;
  const MbInfo* b = mb_.nb.top;
  if (!a || !b) return {};
  if (a->ref == 0 && a->mv == MotionVector{}) return {};
  if (b->ref == 0 && b->mv == MotionVector{}) return {};
  return PredictMv(0);
}

void SliceCoder::PredictLuma(const FrameRecord& ref, MotionVector mv, uint8_t* dst, int dst_stride, int w,
                             int h) const {
  const int ls = enc_.geo.luma_stride;
  const int ix = mb_.mbx * 16 + (mv.x >> 2), iy = mb_.mby * 16 + (mv.y >> 2);
  const int fx = mv.x & 3, fy = mv.y & 3;
  auto at = [&](int plane, int dx, int dy) { return ref.luma[plane] + (iy + dy) * ls + ix + dx; };
  enum { F = 0, H = 1, V = 2, C = 3 };
  if ((fx & 1) == 0 && (fy & 1) == 0) {
    const int plane = (fx ? H : F) | (fy ? V : F);
    const uint8_t* s = at(plane, 0, 0);
    if (w == 16) {
      dsp_.Copy16Unaligned(dst, dst_stride, s, ls, h);
    } else {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dst[y * dst_stride + x] = s[y * ls + x];
    }
    return;
  }
  struct Pair {
    int pa, ax, ay, pb, bx, by;
  };
  // Quarter positions average the two nearest full- or half-sample values (H.264 8.4.2.2.1).
  static constexpr Pair kPairs[4][4] = {
      {{F, 0, 0, F, 0, 0}, {F, 0, 0, H, 0, 0}, {F, 0, 0, F, 0, 0}, {H, 0, 0, F, 1, 0}},
      {{F, 0, 0, V, 0, 0}, {H, 0, 0, V, 0, 0}, {H, 0, 0, C, 0, 0}, {H, 0, 0, V, 1, 0}},
      {{F, 0, 0, F, 0, 0}, {V, 0, 0, C, 0, 0}, {F, 0, 0, F, 0, 0}, {C, 0, 0, V, 1, 0}},
      {{V, 0, 0, F, 0, 1}, {V, 0, 0, H, 0, 1}, {C, 0, 0, H, 0, 1}, {V, 1, 0, H, 0, 1}},
  };
  const Pair& p = kPairs[fy][fx];
  const int idx = AvgIndex(w, h);
  dsp_.Avg[idx](dst, dst_stride, at(p.pa, p.ax, p.ay), ls, at(p.pb, p.bx, p.by), ls, 32);
}

void SliceCoder::PredictInter() {
  const FrameRecord& ref = *enc_.refs[mb_.ref];
  PredictLuma(ref, mb_.mv, mb_.rec_luma(), kRecStride, 16, 16);
  const int cs = enc_.geo.chroma_stride;
  const uint8_t* c0 = ref.chroma + mb_.mby * 8 * cs + mb_.mbx * 16;
  dsp_.McChroma(mb_.rec_u(), mb_.rec_v(), kRecStride, c0, cs, mb_.mv.x, mb_.mv.y, 8, 8);
}

void SliceCoder::MotionLimits(int* min_x, int* max_x, int* min_y, int* max_y) const {
  const Geometry& g = enc_.geo;
  const int px = mb_.mbx * 16, py = mb_.mby * 16;
  *min_x = std::max((kMvMarginLow - px) * 4, -kMeRange * 4);
  *max_x = std::min((g.mb_width * 16 - 16 + kMvMarginHigh - px) * 4, kMeRange * 4);
  // The vertical range every level allows is 512 samples.
  *min_y = std::max({(kMvMarginLow - py) * 4, -kMeRange * 4, -2048});
  *max_y = std::min({(g.mb_height * 16 - 16 + kMvMarginHigh - py) * 4, kMeRange * 4, 2044});
}

int SliceCoder::SearchMotion(int ref_index, MotionVector* best_out) {
  const FrameRecord& ref = *enc_.refs[ref_index];
  const Geometry& g = enc_.geo;
  const int ls = g.luma_stride;
  const int px = mb_.mbx * 16, py = mb_.mby * 16;
  int min_x, max_x, min_y, max_y;
  MotionLimits(&min_x, &max_x, &min_y, &max_y);
  const MotionVector mvp = PredictMv(ref_index);
  const int lambda = mb_.lambda;
  auto mv_cost = [&](int x, int y) { return lambda * (SeBits(x - mvp.x) + SeBits(y - mvp.y)); };
  auto clampx = [&](int v) { return v < min_x ? min_x : (v > max_x ? max_x : v); };
  auto clampy = [&](int v) { return v < min_y ? min_y : (v > max_y ? max_y : v); };
  const uint8_t* plane = ref.luma[0] + py * ls + px;
  auto sad_at = [&](int fx, int fy) {  // full-sample vector in samples
    return dsp_.Sad[kB16x16](mb_.enc, kEncStride, plane + fy * ls + fx, ls) + mv_cost(fx * 4, fy * 4);
  };

  // Full-sample start: the best of the predictor, zero and the neighbours' vectors.
  int bx = 0, by = 0, best = INT_MAX;
  auto consider = [&](MotionVector mv) {
    const int fx = clampx((mv.x + 2) & ~3) / 4, fy = clampy((mv.y + 2) & ~3) / 4;
    const int c = sad_at(fx, fy);
    if (c < best) best = c, bx = fx, by = fy;
  };
  consider(mvp);
  consider({});
  // The pre-analysis vector, found at half resolution.
  const MotionVector half = cur_->half_mv[mb_.addr];
  if (half.x != 0 || half.y != 0)
    consider(MotionVector{static_cast<int16_t>(2 * half.x), static_cast<int16_t>(2 * half.y)});
  if (mb_.nb.left) consider(mb_.nb.left->mv);
  if (mb_.nb.top) consider(mb_.nb.top->mv);
  if (mb_.nb.top_right) consider(mb_.nb.top_right->mv);

  const int fmin_x = (min_x + 3) / 4, fmax_x = max_x / 4, fmin_y = (min_y + 3) / 4, fmax_y = max_y / 4;
  for (int step = 0; step < kMeMaxSteps; ++step) {
    static constexpr int kDiamond[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    int nbx = bx, nby = by;
    for (const auto& d : kDiamond) {
      const int x = bx + d[0], y = by + d[1];
      if (x < fmin_x || x > fmax_x || y < fmin_y || y > fmax_y) continue;
      const int c = sad_at(x, y);
      if (c < best) best = c, nbx = x, nby = y;
    }
    if (nbx == bx && nby == by) break;
    bx = nbx;
    by = nby;
  }

  *best_out = MotionVector{static_cast<int16_t>(bx * 4), static_cast<int16_t>(by * 4)};
  return best;
}

int SliceCoder::RefineMotion(int ref_index, MotionVector* mv, bool sub_sample) {
  const FrameRecord& ref = *enc_.refs[ref_index];
  int min_x, max_x, min_y, max_y;
  MotionLimits(&min_x, &max_x, &min_y, &max_y);
  const MotionVector mvp = PredictMv(ref_index);
  const int lambda = mb_.lambda;
  auto mv_cost = [&](int x, int y) { return lambda * (SeBits(x - mvp.x) + SeBits(y - mvp.y)); };
  // Sub-sample refinement on the Hadamard cost of the interpolated block.
  alignas(64) uint8_t pred[16 * 16];
  MotionVector cur = *mv;
  const int ls = enc_.geo.luma_stride;
  auto satd_at = [&](MotionVector mv) {
    if (const uint8_t* block = PlaneBlock(ref, ls, mb_.mbx, mb_.mby, mv))
      return dsp_.Satd[kB16x16](mb_.enc, kEncStride, block, ls) + mv_cost(mv.x, mv.y);
    PredictLuma(ref, mv, pred, 16, 16, 16);
    return dsp_.Satd[kB16x16](mb_.enc, kEncStride, pred, 16) + mv_cost(mv.x, mv.y);
  };
  int best_satd = satd_at(cur);
  // Screen content at the desktop-sharing setting stays on whole samples.
  const bool whole_samples = !sub_sample || (enc_.ctrl.eRcType == 1 && enc_.ctrl.iDesktopShare == 1);
  for (int step : {2, 1}) {
    if (whole_samples) break;
    MotionVector centre = cur;
    for (int dy = -step; dy <= step; dy += step)
      for (int dx = -step; dx <= step; dx += step) {
        if (dx == 0 && dy == 0) continue;
        const int x = centre.x + dx, y = centre.y + dy;
        if (x < min_x || x > max_x || y < min_y || y > max_y) continue;
        const MotionVector mv{static_cast<int16_t>(x), static_cast<int16_t>(y)};
        const int c = satd_at(mv);
        if (c < best_satd) best_satd = c, cur = mv;
      }
  }
  *mv = cur;
  return best_satd;
}

}  // namespace ovx_h264e
