// 16x16 motion search: predictor candidates (spatial, pre-analysis and temporal), a diamond walk at full
// samples, then a half-sample and a quarter-sample step. Every distortion is a SAD; every cost adds the
// vector's cost from the table of the macroblock's QP. The reference planes are interpolated whole once
// per reference picture, over 24 samples around it, which is as far as a block may reach.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "h264_encoder/analysis/integer_search.h"
#include "h264_encoder/bitstream/bit_writer.h"
#include "h264_encoder/slice/slice_coder.h"

namespace ovx_h264e {
namespace {

struct Candidate {
  bool available;
  int ref;
  MotionVector mv;
};

Candidate FromInfo(const RowRecord* m) {
  if (!m) return {false, -1, {}};
  return {true, m->ref, m->mv};
}

// How far a block may reach beyond each picture edge, in samples.
constexpr int kBorderReach = 24;
// The integer search keeps five samples inside the window, so that the diamond's last step and the
// sub-sample steps stay in it.
constexpr int kInnerMargin = 20;

// Quarter-sample addressing by (x & 3) + 4 (y & 3): the planes of the two values that are averaged.
constexpr uint8_t kFirstPlane[16] = {0, 1, 1, 1, 0, 1, 1, 1, 2, 3, 3, 3, 0, 1, 1, 1};
constexpr uint8_t kSecondPlane[16] = {0, 0, 0, 0, 2, 2, 3, 2, 2, 2, 3, 2, 2, 2, 3, 2};

}  // namespace

int RefIdxBits(int range, int index) {
  if (range <= 0) return 0;
  if (range == 1) return 1;
  return UeBits(static_cast<uint32_t>(index));
}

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
  return Mv(MedianOf3(a.mv.x, b.mv.x, c.mv.x), MedianOf3(a.mv.y, b.mv.y, c.mv.y));
}

// The predictor of reference 0 (8.4.1.3) and the P skip vector (8.4.1.1): zero when the left or the top
// neighbour is missing or is a still block of reference 0, else that predictor.
void SliceCoder::PredictSkipMv() {
  mb_.skip_mvp = PredictMv(0);
  const RowRecord* a = mb_.nb.left;
  const RowRecord* b = mb_.nb.top;
  const bool zero = !a || !b || (a->ref == 0 && a->mv == MotionVector{}) || (b->ref == 0 && b->mv == MotionVector{});
  mb_.skip_mv = zero ? MotionVector{} : mb_.skip_mvp;
}

void SliceCoder::SetMbSearchRange() {
  const Geometry& g = enc_.geo;
  const int px = mb_.mbx * 16, py = mb_.mby * 16;
  MvLimits& o = mb_.mv_outer;
  o.min_x = (-kBorderReach - px) * 4;
  o.max_x = (g.mb_width * 16 - 16 + kBorderReach - px) * 4;
  o.min_y = (-kBorderReach - py) * 4;
  o.max_y = (g.mb_height * 16 - 16 + kBorderReach - py) * 4;
  MvLimits& w = mb_.mv_window;
  w.min_x = std::max(o.min_x, -enc_.analysis.iMeRange * 4);
  w.max_x = std::min(o.max_x, enc_.analysis.iMeRange * 4);
  w.min_y = std::max({o.min_y, -enc_.analysis.iMeRange * 4, -2016});
  w.max_y = std::min(o.max_y, enc_.analysis.iMeRange * 4);
  MvLimits& i = mb_.mv_inner;
  i.min_x = w.min_x + kInnerMargin;
  i.max_x = w.max_x - kInnerMargin;
  i.min_y = w.min_y + kInnerMargin;
  i.max_y = w.max_y - kInnerMargin;
}

MotionVector SliceCoder::ClampToOuter(MotionVector mv) const {
  const MvLimits& o = mb_.mv_outer;
  return Mv(std::clamp<int>(mv.x, o.min_x, o.max_x), std::clamp<int>(mv.y, o.min_y, o.max_y));
}

void SliceCoder::SetPartitionRefPlanes(McPartition& r, int ref) const {
  const FrameRecord& f = *enc_.refs[ref];
  const int off = mb_.mby * 16 * enc_.geo.luma_stride + mb_.mbx * 16;
  for (int p = 0; p < 4; ++p) r.plane[p] = f.luma[p] + off;
  r.ref = ref;
}

int SliceCoder::VectorCost(const McPartition& r, int x, int y) const {
  const int dx = std::clamp(x - r.mvp.x, -kMvCostTableRange, kMvCostTableRange);
  const int dy = std::clamp(y - r.mvp.y, -kMvCostTableRange, kMvCostTableRange);
  return r.cost_table[dx] + r.cost_table[dy];
}

const uint8_t* SliceCoder::GetSearchRefBlock(const McPartition& r, MotionVector mv, uint8_t* scratch,
                                             int* stride) const {
  const int ls = enc_.geo.luma_stride;
  const int i = (mv.x & 3) + 4 * (mv.y & 3);
  const int offset = (mv.y >> 2) * ls + (mv.x >> 2);
  const uint8_t* a = r.plane[kFirstPlane[i]] + offset + ((mv.y & 3) == 3 ? ls : 0);
  if (((mv.x | mv.y) & 1) == 0) {
    *stride = ls;
    return a;
  }
  const uint8_t* b = r.plane[kSecondPlane[i]] + offset + ((mv.x & 3) == 3 ? 1 : 0);
  dsp_.Avg[AvgIndex(16, 16)](scratch, kRecStride, a, ls, b, ls, 32);
  *stride = kRecStride;
  return scratch;
}

int SliceCoder::BuildMvCandidates(int ref, MotionVector mvp, MotionVector list[8]) const {
  int n = 0;
  list[n++] = mvp;
  list[n++] = MotionVector{};
  const MotionVector half = cur_->half_mv[mb_.addr];
  if (half.x != 0 || half.y != 0) list[n++] = Mv(2 * half.x, 2 * half.y);
  const MotionVector* cur_row = ctx_.search_mv[0];
  const MotionVector* prev_row = ctx_.search_mv[1];
  const int col = mb_.mbx;
  if (mb_.nb.left && mb_.nb.left->type != kMbPSkip) list[n++] = cur_row[(col - 1) * kMaxReferences + ref];
  if (mb_.nb.top) {
    if (mb_.nb.top->type != kMbPSkip) list[n++] = prev_row[col * kMaxReferences + ref];
    if (mb_.nb.top_left && mb_.nb.top_left->type != kMbPSkip) list[n++] = prev_row[(col - 1) * kMaxReferences + ref];
  }
  // Temporal candidates: the vectors of the collocated macroblock of reference 0 and of the one below
  // it, scaled by the distance to this reference.
  const FrameRecord& r0 = *enc_.refs[0];
  if (r0.iPicType != IKV264E_FRAME_IDR) {
    const int d = cur_->iPoc - enc_.refs[ref]->iPoc;
    const int below = mb_.addr + enc_.geo.mb_width;
    for (int addr : {mb_.addr, below}) {
      if (addr == below && mb_.mby + 1 >= enc_.geo.mb_height) break;
      const RowRecord& m = r0.mb[addr];
      if (m.ref < 0) continue;
      const int t = r0.iPoc - r0.ref_poc[m.ref];
      if (t == 0) continue;
      const int s = (d * 256) / t;
      list[n++] = Mv((m.mv.x * s) >> 8, (m.mv.y * s) >> 8);
    }
  }
  return n;
}

void SliceCoder::SearchIntegerPel(McPartition& r, int count, const MotionVector* list) const {
  IntegerSearch search{dsp_.Sad.Sad16x16,
                       dsp_.SadX3.SadX3_16x16,
                       dsp_.SadX4.SadX4_16x16,
                       mb_.enc,
                       r.plane[0],
                       enc_.geo.luma_stride,
                       r.cost_table,
                       r.mvp,
                       mb_.mv_inner,
                       r.mv,
                       r.cost};
  search.EvalMvCandidates(count, list);
  search.DiamondSearch(enc_.analysis.iMeMaxSteps);
  r.mv = search.best_mv;
  r.cost = search.best;
  r.mv_cost = VectorCost(r, r.mv.x, r.mv.y);
}

int SliceCoder::SearchInter16x16(MotionVector mvp0) {
  int best = INT_MAX;
  McPartition kept;
  const int range = enc_.ref_count - 1;
  MotionVector* cur_row = ctx_.search_mv[0] + mb_.mbx * kMaxReferences;
  for (int r = 0; r < enc_.ref_count; ++r) {
    const int ref_cost = mb_.lambda * RefIdxBits(range, r);
    McPartition rec;
    rec.cost_table = enc_.mv_cost[mb_.qp];
    rec.mvp = r == 0 ? mvp0 : PredictMv(r);
    rec.cost = INT_MAX;
    SetPartitionRefPlanes(rec, r);
    MotionVector list[8];
    const int n = BuildMvCandidates(r, rec.mvp, list);
    SearchIntegerPel(rec, n, list);
    const int total = rec.cost + ref_cost;
    if (total < best) {
      best = total;
      kept = rec;
    }
    cur_row[r] = rec.mv;
  }
  rec16_ = kept;
  rec16_.cost = best;
  return best;
}

void SliceCoder::RefineHalfPel(McPartition& r, int iterations) const {
  const int ls = enc_.geo.luma_stride;
  auto block = [&](int x, int y) { return r.plane[((x & 2) ? 1 : 0) + ((y & 2) ? 2 : 0)] + (y >> 2) * ls + (x >> 2); };
  for (int it = 0; it < iterations; ++it) {
    const int x = r.mv.x, y = r.mv.y;
    const MotionVector pts[4] = {Mv(x, y - 2), Mv(x, y + 2), Mv(x - 2, y), Mv(x + 2, y)};
    int32_t sad[4];
    dsp_.SadX4.SadX4_16x16(mb_.enc, block(pts[0].x, pts[0].y), block(pts[1].x, pts[1].y), block(pts[2].x, pts[2].y),
                           block(pts[3].x, pts[3].y), ls, sad);
    const int start = r.cost;
    for (int k = 0; k < 4; ++k) {
      const int cost = sad[k] + VectorCost(r, pts[k].x, pts[k].y);
      if (cost < r.cost) {
        r.cost = cost;
        r.mv = pts[k];
      }
    }
    if (r.cost >= start) break;
  }
}

void SliceCoder::RefineQuarterPel(McPartition& r) const {
  alignas(64) uint8_t scratch[16 * kRecStride];
  const int x = r.mv.x, y = r.mv.y;
  // Ties go to the first of centre, right, left, down, up.
  const MotionVector pts[4] = {Mv(x + 1, y), Mv(x - 1, y), Mv(x, y + 1), Mv(x, y - 1)};
  for (const MotionVector& p : pts) {
    int stride;
    const uint8_t* b = GetSearchRefBlock(r, p, scratch, &stride);
    const int cost = dsp_.Sad.Sad16x16(mb_.enc, kEncStride, b, stride) + VectorCost(r, p.x, p.y);
    if (cost < r.cost) {
      r.cost = cost;
      r.mv = p;
    }
  }
}

// The 16x16 partition is the only one the analysis makes: its predictor is that of the whole macroblock
// for the record's reference (for reference 0 the one the skip probe computed).
void SliceCoder::PredictMvPartition(McPartition& r) const { r.mvp = r.ref == 0 ? mb_.skip_mvp : PredictMv(r.ref); }

void SliceCoder::RefineSubPel(McPartition& r) const {
  // The predictor is the one the search used; the cost keeps its vector part.
  PredictMvPartition(r);
  const int vc = VectorCost(r, r.mv.x, r.mv.y);
  r.cost = r.cost - r.mv_cost + vc;
  r.mv_cost = vc;
  const int hpel = enc_.analysis.iHpelIters, qpel = enc_.analysis.iQpelIters;
  if (hpel > 0) RefineHalfPel(r, hpel);
  if (qpel < 1) {
    r.mv.y = static_cast<int16_t>(std::min<int>(r.mv.y, mb_.mv_window.max_y));
    alignas(64) uint8_t scratch[16 * kRecStride];
    int stride;
    const uint8_t* b = GetSearchRefBlock(r, r.mv, scratch, &stride);
    r.cost = dsp_.Sad.Sad16x16(mb_.enc, kEncStride, b, stride) + VectorCost(r, r.mv.x, r.mv.y);
  } else {
    RefineQuarterPel(r);
    r.mv.y = static_cast<int16_t>(std::min<int>(r.mv.y, mb_.mv_window.max_y));
  }
  r.mv = ClampToOuter(r.mv);
  r.mv_cost = VectorCost(r, r.mv.x, r.mv.y);
}

void SliceCoder::McLumaPartition(const FrameRecord& ref, MotionVector mv, uint8_t* dst, int dst_stride, int w,
                                 int h) const {
  const int ls = enc_.geo.luma_stride;
  const int ix = mb_.mbx * 16 + (mv.x >> 2), iy = mb_.mby * 16 + (mv.y >> 2);
  const int fx = mv.x & 3, fy = mv.y & 3;
  auto at = [&](int plane, int dx, int dy) { return ref.luma[plane] + (iy + dy) * ls + ix + dx; };
  const int i = fx + 4 * fy;
  const uint8_t* a = at(kFirstPlane[i], 0, fy == 3 ? 1 : 0);
  if (((fx | fy) & 1) == 0) {
    if (w == 16) {
      dsp_.Copy16(dst, dst_stride, a, ls, h);
    } else {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dst[y * dst_stride + x] = a[y * ls + x];
    }
    return;
  }
  // Quarter positions average the two nearest full- or half-sample values (H.264 8.4.2.2.1).
  const uint8_t* b = at(kSecondPlane[i], fx == 3 ? 1 : 0, 0);
  dsp_.Avg[AvgIndex(w, h)](dst, dst_stride, a, ls, b, ls, 32);
}

void SliceCoder::McMb() {
  const FrameRecord& ref = *enc_.refs[mb_.ref];
  PredictInterWith(ref, mb_.mv);
}

void SliceCoder::PredictInterWith(const FrameRecord& ref, MotionVector mv) {
  McLumaPartition(ref, mv, mb_.rec_luma(), kRecStride, 16, 16);
  PredictChroma(ref, mv);
}

void SliceCoder::PredictChroma(const FrameRecord& ref, MotionVector mv) {
  const int cs = enc_.geo.chroma_stride;
  const uint8_t* c0 = ref.chroma + mb_.mby * 8 * cs + mb_.mbx * 16;
  // A still block is a plain split of the interleaved samples.
  if (mv.x == 0 && mv.y == 0) {
    dsp_.LoadDeinterleaveChromaRec(mb_.rec_u(), c0, cs);
    return;
  }
  dsp_.McChroma(mb_.rec_u(), mb_.rec_v(), kRecStride, c0, cs, mv.x, mv.y, 8, 8);
}

}  // namespace ovx_h264e
