/*
 * Searches the reconstructed part of the current picture for a block that matches a prediction
 * unit and stores the winning vector in the CU record. SearchIbcPu drives it: it sets the window,
 * prices listed vectors through EvaluateBvCandidates, runs SearchIbc1D when none was cheap enough
 * and the PU qualifies, then hands the best entry to AcceptBvCandidate. Both stages feed one
 * BestTwoList and test a vector with IsBvValid before its samples are read. The row worker's
 * vector list carries finds from one PU to the next, so results depend on the order of the PUs.
 */
#include "h265_encoder/search/ibc_search.h"

#include <algorithm>
#include <cstdlib>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/search/mv_prediction.h"

namespace ovx_h265e {

namespace {

const IbcPicture& Picture(const CuRecord& cu) { return *cu.lcu->ibc_picture; }

// Z-order index of the 4x4 unit holding the sample, within its own 64x64 CTU: sample (72, 20)
// wraps to (8, 20) and reads raster entry 5 * 16 + 2 = 82. Two results compare meaningfully only
// when both samples lie in the same CTU.
int ZscanOfSample(int px, int py) {
  return RasterToZscan[static_cast<size_t>(((py & 63) >> 2) * 16 + ((px & 63) >> 2))];
}

// Adds (bx, by) to the best-two list when it is valid and cheap enough; 1 when the early stop is reached.
int TryVector(CuRecord& cu, int pu, int bx, int by, BestTwoList& list, int32_t* cost_out) {
  const PuGeometry& g = cu.pu[static_cast<size_t>(pu)];
  // An invalid vector leaves *cost_out untouched; SearchIbc1D presets it to -1 to tell this case
  // from a priced one.
  if (!IsBvValid(g.pel_x, g.pel_y, cu.pu_width, cu.pu_height, cu, bx, by)) return 0;
  int32_t idx = 0;
  const int32_t cost = BvCandidateCost(cu, pu, bx, by, idx);
  if (cost_out != nullptr) *cost_out = cost;
  if (cost < list.entry[1].cost) InsertBestTwo(cost, BvMotion(cu, bx, by), idx, list);
  return list.entry[0].cost <= static_cast<int32_t>(cu.skip_threshold) ? 1 : 0;
}

}  // namespace

uint32_t BlockSad(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride, int w, int h) {
  // Every PU shape has its kernel; only the chroma of the smallest PUs (4x2, 2x4) is summed here.
  const PuSizeIndex size = PuSizeIndexOf(w, h);
  if (size != PuSizeIndex::kNone) return g_H265E_Primitives.Sad[static_cast<size_t>(size)](a, a_stride, b, b_stride);
  uint32_t sad = 0;
  for (int r = 0; r < h; ++r, a += a_stride, b += b_stride)
    for (int c = 0; c < w; ++c) sad += static_cast<uint32_t>(std::abs(a[c] - b[c]));
  return sad;
}

// lambda is 16.16 fixed point: 131072 (2.0) with 9 bits costs 18. The product is formed in 64 bits
// so that it does not wrap before the shift.
uint32_t BvCost(int px, int py, uint64_t lambda, int bx, int by) {
  const uint64_t bits = MvdBitsIbc(bx - px) + MvdBitsIbc(by - py);
  return static_cast<uint32_t>((lambda * bits) >> 16);
}

PuMotion BvMotion(const CuRecord& cu, int bx, int by) {
  PuMotion m{{0, 0}, {0, 0}, {}};
  // The current picture is the last entry of list 0. ref_pic stays unset here; AcceptBvCandidate
  // fills it in.
  m.refIdx[0] = static_cast<int8_t>(Picture(cu).list0_length - 1);
  m.mv[0] = {static_cast<int16_t>(bx * 4), static_cast<int16_t>(by * 4)};
  return m;
}

// Reads the reconstruction without a bounds check, so the vector must have passed IsBvValid. With
// two equal predictors the cost is the SAD alone and the index is 0; otherwise a tie also keeps
// predictor 0.
int32_t BvCandidateCost(const CuRecord& cu, int pu, int bx, int by, int32_t& pred_idx) {
  const IbcPicture& pic = Picture(cu);
  const PuGeometry& g = cu.pu[static_cast<size_t>(pu)];
  const uint8_t* ref = pic.rec[0] + (g.pel_y + by) * pic.rec_stride[0] + g.pel_x + bx;
  uint32_t cost = BlockSad(g.src[0], cu.src_stride[0], ref, pic.rec_stride[0], cu.pu_width, cu.pu_height);
  pred_idx = 0;
  if (!(cu.bv_pred[0] == cu.bv_pred[1])) {
    const uint32_t c0 = BvCost(cu.bv_pred[0].x, cu.bv_pred[0].y, cu.bv_lambda, bx, by);
    const uint32_t c1 = BvCost(cu.bv_pred[1].x, cu.bv_pred[1].y, cu.bv_lambda, bx, by);
    cost += std::min(c0, c1);
    pred_idx = c1 < c0 ? 1 : 0;
  }
  // Clamped so that the signed result cannot turn negative, which AcceptBvCandidate would refuse.
  return static_cast<int32_t>(std::min<uint32_t>(cost, 0x7FFFFFFF));
}

int IsBvValid(int x, int y, int width, int height, const CuRecord& cu, int bx, int by) {
  const int pic_w = cu.lcu->pic_width, pic_h = cu.lcu->pic_height;
  // An odd luma vector lands between chroma samples, so the chroma filter reads past the block,
  // and two luma samples are added on each side. For an 8-wide PU in the same rows, bx = -8 passes
  // (-8 + 8 = 0), -9 fails (-9 + 8 + 2 = 1) and -11 passes again (-1).
  const int padx = (bx & 1) ? 2 : 0, pady = (by & 1) ? 2 : 0;
  if (x + bx - padx < 0 || x + bx + width - 1 + padx >= pic_w) return 0;
  if (y + by - pady < 0 || y + by + height - 1 + pady >= pic_h) return 0;
  if (!(bx + width + padx <= 0 || by + height + pady <= 0)) return 0;
  const int cx = x >> 6, cy = y >> 6;
  const int brx = x + bx + width - 1 + padx, bry = y + by + height - 1 + pady;
  const int rx = brx >> 6, ry = bry >> 6;
  // In CTU rows above, the block may reach one CTU further right for each row it lies higher,
  // which keeps it inside what staggered row workers have finished.
  if (ry < cy) return rx - cx <= cy - ry ? 1 : 0;
  if (ry > cy) return 0;
  if (rx < cx) return 1;
  if (rx > cx) return 0;
  // Within the same CTU the bottom-right sample decides, as the last one in z-order. It is
  // compared with the start of the CU, not of the PU, so a second PU cannot copy from the first PU
  // of its own CU.
  return ZscanOfSample(brx, bry) < cu.z ? 1 : 0;
}

// Each record is compared with the growing list, so duplicates inside `records` are dropped too.
// Once 64 entries are held, the remaining records are ignored.
int AppendBvCandidates(PuMotion* list, int count, const PuMotion* records, int n) {
  for (int i = 0; i < n; ++i) {
    if (count >= kBvListCapacity) break;
    const PuMotion& r = records[i];
    bool duplicate = false;
    for (int k = 0; k < count && !duplicate; ++k)
      duplicate = list[k].refIdx[0] == r.refIdx[0] && list[k].mv[0] == r.mv[0];
    if (!duplicate) list[count++] = r;
  }
  return count;
}

// Expects a cost below costs[4], because a cost that beats none of the first four overwrites the
// last slot. Inserting 25 into {10, 20, 30, 40, 50} gives {10, 20, 25, 30, 40}; equal costs keep
// their order of arrival.
void InsertBest5(int32_t cost, int offset, std::array<int32_t, 5>& costs, std::array<int32_t, 5>& offsets) {
  int pos = 4;
  for (int i = 0; i < 4; ++i) {
    if (costs[static_cast<size_t>(i)] > cost) {
      pos = i;
      break;
    }
  }
  for (int i = 4; i > pos; --i) {
    costs[static_cast<size_t>(i)] = costs[static_cast<size_t>(i - 1)];
    offsets[static_cast<size_t>(i)] = offsets[static_cast<size_t>(i - 1)];
  }
  costs[static_cast<size_t>(pos)] = cost;
  offsets[static_cast<size_t>(pos)] = offset;
}

// Callers first check that the cost is below entry[1]; without that check a worse vector would
// replace the second entry.
void InsertBestTwo(int32_t cost, const PuMotion& motion, int32_t pred_idx, BestTwoList& list) {
  const int pos = cost < list.entry[0].cost ? 0 : 1;
  // The same vector can arrive from both the candidate list and the scan; it must not fill both
  // places.
  if (pos == 1 && cost == list.entry[0].cost && motion.mv[0] == list.entry[0].motion.mv[0]) return;
  if (pos == 0) list.entry[1] = list.entry[0];
  BvCandidate& e = list.entry[static_cast<size_t>(pos)];
  e.cost = cost;
  e.motion = motion;
  e.motion.refIdx[1] = -1;
  e.pred_idx = pred_idx;
}

int CheckBvChroma(CuRecord& cu, BestTwoList& list, int partition) {
  const IbcPicture& pic = Picture(cu);
  if (pic.quality_level == 3 || pic.predict_chroma == nullptr) return 0;
  pic.predict_chroma(cu, partition, list.entry[0].motion);
  static constexpr uint32_t kLimit[4] = {0x7FFFFFFF, 0x7FFFFFFF, 300, 100};
  const PuGeometry& g = cu.pu[static_cast<size_t>(partition)];
  const int s = cu.Size();
  const int zrel = g.z - cu.z;
  // Position of the PU in the chroma prediction, whose rows are half the CU size: luma offset (0,
  // 8) in a 16x16 CU gives 4 * 8 + 0 = 32.
  const int offset =
      (ZscanToPelY[static_cast<size_t>(zrel)] / 2) * (s / 2) + ZscanToPelX[static_cast<size_t>(zrel)] / 2;
  for (int c = 1; c < 3; ++c) {
    const uint32_t sad =
        BlockSad(g.src[c], cu.src_stride[c], cu.pred[c] + offset, s / 2, cu.pu_width / 2, cu.pu_height / 2);
    // The limit applies to each chroma plane by itself and only has effect at depths 2 and 3.
    if (sad > kLimit[cu.depth & 3]) {
      list.entry[0].cost = 15000;
      cu.pu_cost[0] = 20000;
      break;
    }
  }
  return 0;
}

bool AcceptBvCandidate(CuRecord& cu, int pu, const BvCandidate& entry) {
  const size_t p = static_cast<size_t>(pu);
  // The limit also turns away an unfilled entry, whose cost is 1 << 28, so callers may pass the
  // list's head without checking that anything was found.
  if (entry.cost < 0 || static_cast<uint32_t>(entry.cost) >= cu.pu_cost[p] ||
      static_cast<uint32_t>(entry.cost) >= kBvAcceptLimit)
    return false;
  const IbcPicture& pic = Picture(cu);
  cu.search_state = 0;
  cu.mergeFlag[p] = 0;
  cu.pu_cost[p] = static_cast<uint32_t>(entry.cost);
  PuMotion& m = cu.motion[p];
  m = entry.motion;
  const int ref = m.refIdx[0];
  // PredictLumaBi and PredictChromaBi recognise a block vector by this value, not by the reference
  // index.
  m.ref_pic[0] =
      (ref >= 0 && ref < pic.list0_length && pic.list0_poc != nullptr) ? pic.list0_poc[ref] : pic.current_poc;
  m.ref_pic[1] = -1;
  m.refIdx[1] = -1;
  m.mv[1] = {};
  cu.mvpIdx[p] = {static_cast<int8_t>(entry.pred_idx), -1};
  const MotionVector& pred = cu.bv_pred[static_cast<size_t>(entry.pred_idx & 1)];
  // The vector is in quarter samples and the predictor in whole ones: mv -48 against predictor -10
  // gives -48 + 40 = -8.
  cu.mvd[p][0] = {m.mv[0].x - 4 * pred.x, m.mv[0].y - 4 * pred.y};
  cu.mvd[p][1] = {};
  return true;
}

void CollectBvCandidates(const CuRecord& cu, int pu, PuMotion* out, int& count) {
  const LcuAnalysis& lcu = *cu.lcu;
  const IbcPicture& pic = Picture(cu);
  auto add = [&](const PuMotion& m) {
    // Written before the test, so a zero vector is simply overwritten by the next one. The slot
    // must exist even then, hence room for two history and five neighbour records.
    out[count] = m;
    if (!(m.mv[0] == MotionVector{})) ++count;
  };
  add(lcu.bv_history[0]);
  add(lcu.bv_history[1]);
  static constexpr MotionCandidate kOrder[5] = {MotionCandidate::kA1, MotionCandidate::kB1, MotionCandidate::kA0,
                                                MotionCandidate::kB0, MotionCandidate::kB2};
  for (MotionCandidate which : kOrder) {
    // Coded inter units only (of this LCU before the CU, or of the left column and the line above).
    const PuMotion* m = NeighbourMotion(cu, PuCandidateNeighbour(cu, pu, which));
    // Neighbours that predict from other pictures are skipped, as their vectors say nothing about
    // where this picture repeats itself.
    if (m == nullptr || m->refIdx[0] < 0 || m->ref_pic[0] != pic.current_poc) continue;
    add(*m);
  }
}

int EvaluateBvCandidates(CuRecord& cu, int pu, const BvWindow& window, BestTwoList& list) {
  IbcRowState& row = *cu.lcu->ibc_row;
  const IbcPicture& pic = Picture(cu);
  const int w = cu.pu_width, h = cu.pu_height;
  const PuGeometry& g = cu.pu[static_cast<size_t>(pu)];
  const int x = g.pel_x, y = g.pel_y;
  // PUs larger than 8 in either direction start an empty list. An 8x8 PU rewinds to the state
  // after the last 16x16 PU, and smaller ones go on with what is there.
  if (w > 8 || h > 8)
    row.count = 0;
  else if (w == 8 && h == 8)
    row.count = row.saved_count;

  PuMotion local[7];
  int n = 0;
  CollectBvCandidates(cu, pu, local, n);
  row.count = AppendBvCandidates(row.bv_list.data(), row.count, local, n);

  BvWindow win = window;
  // With unlimited reach the caller's window is replaced, for every PU size, by the full picture
  // width and everything from the top down to the end of this CTU row.
  if (pic.left_reach_16 < 0) {
    win.min_x = -x;
    win.max_x = cu.lcu->pic_width - x - w;
    win.min_y = -y;
    win.max_y = 64 - (y % 64) - h;
    // A CTU row cut off by the picture bottom: with height 1080, y = 1064 and h = 8, max_y drops
    // from 16 to 56 - 40 - 8 = 8, and the block ends at row 1080.
    if (y + win.max_y + h > cu.lcu->pic_height) win.max_y = (cu.lcu->pic_height % 64) - (y % 64) - h;
  }
  const int ctu_top = y - (y % 64);
  for (int i = 0; i < row.count; ++i) {
    const PuMotion& m = row.bv_list[static_cast<size_t>(i)];
    const int bx = m.mv[0].x >> 2, by = m.mv[0].y >> 2;
    if (bx == 0 && by == 0) continue;
    if (bx < win.min_x || bx > win.max_x || by < win.min_y || by > win.max_y) continue;
    int v = IsBvValid(x, y, w, h, cu, bx, by);
    const int brx = x + bx + w - 1, bry = y + by + h - 1;
    if ((x % 64) - 1 + bx + w >= 64 && bry >= ctu_top && pic.left_reach_16 < 0) v = 0;
    if ((brx >> 6) == (x >> 6) && (bry >> 6) == (y >> 6) && ZscanOfSample(brx, bry) >= g.z) continue;
    if (v == 0) continue;
    int32_t idx = 0;
    const int32_t cost = BvCandidateCost(cu, pu, bx, by, idx);
    if (cost < list.entry[1].cost) InsertBestTwo(cost, BvMotion(cu, bx, by), idx, list);
    // Returning 1 makes SearchIbcPu skip the axis scan.
    if (list.entry[0].cost <= static_cast<int32_t>(cu.skip_threshold)) return 1;
  }
  return 0;
}

int SearchIbc1D(CuRecord& cu, int pu, const BvWindow& window, BestTwoList& list) {
  const IbcPicture& pic = Picture(cu);
  const int w = cu.pu_width, h = cu.pu_height;
  const PuGeometry& g = cu.pu[static_cast<size_t>(pu)];
  const int s = w == 16 ? 8 : 4;
  const bool q4 = pic.quality_level == 4;
  for (int dir = 0; dir < 2; ++dir) {
    const bool vertical = dir == 0;
    const int extent = vertical ? h : w;
    // For the second PU of a split along this axis, the nearest positions cover the first PU,
    // which is not a valid source. A 16x8 second PU therefore starts at -16 instead of -8.
    const int lead = (pu == 1 && cu.part_mode == (vertical ? PartMode::k2NxN : PartMode::kNx2N)) ? extent : 0;
    const int limit = vertical ? (q4 ? -192 : -512) : (q4 ? -256 : -512);
    const int lower = std::max({vertical ? -g.pel_y : -g.pel_x, vertical ? window.min_y : window.min_x, limit});
    std::array<int32_t, 5> costs;
    std::array<int32_t, 5> offsets{};
    costs.fill(0x7FFFFFFF);
    auto vec = [&](int o, int& bx, int& by) {
      bx = vertical ? 0 : o;
      by = vertical ? o : 0;
    };
    // Coarse pass in steps of s, moving away from the PU. At the picture edge `lower` is 0 and the
    // loop does not run.
    for (int o = -(extent + lead); o >= lower; o -= s) {
      int bx, by;
      vec(o, bx, by);
      int32_t cost = -1;
      const int stop = TryVector(cu, pu, bx, by, list, &cost);
      if (cost >= 0 && cost < costs[4]) InsertBest5(cost, o, costs, offsets);
      if (stop) return 1;
    }
    for (int k = 0; k < 5; ++k) {
      const int p = offsets[static_cast<size_t>(k)];
      // Scanned offsets are negative, so 0 marks a slot that was never filled.
      if (p == 0) continue;
      // Fills the gaps around each kept offset: -24 with s = 4 tries -23 to -20, then -25 to -28.
      // IsBvValid rejects those that overlap the PU.
      for (int d = 1; d <= s; ++d) {
        int bx, by;
        vec(p + d, bx, by);
        if (TryVector(cu, pu, bx, by, list, nullptr)) return 1;
      }
      for (int d = 1; d <= s; ++d) {
        int bx, by;
        vec(p - d, bx, by);
        if (TryVector(cu, pu, bx, by, list, nullptr)) return 1;
      }
    }
  }
  return 0;
}

void SearchIbcPu(CuRecord& cu, int pu) {
  LcuAnalysis& lcu = *cu.lcu;
  const IbcPicture& pic = Picture(cu);
  BestTwoList list;
  cu.bv_lambda = lcu.motion_lambda & 0xFFFFFFFFu;
  const PuGeometry& g = cu.pu[static_cast<size_t>(pu)];
  const int x = g.pel_x, y = g.pel_y, w = cu.pu_width, h = cu.pu_height;
  const int pic_w = lcu.pic_width, pic_h = lcu.pic_height;
  if (pic.hooks.bv_predictors != nullptr) pic.hooks.bv_predictors(cu, pu, pic.hooks.user);

  // The window is limited in CTUs to the left, and vertically to the PU's own CTU unless a 16-wide
  // 2Nx2N PU has unlimited reach.
  BvWindow win;
  const int reach = w == 8 ? pic.left_reach_8 : pic.left_reach_16;
  if (w == 16 && cu.part_mode == PartMode::k2Nx2N && reach < 0) {
    win = {-x, -y, pic_w - x - w, 64 - (y % 64) - h};
  } else {
    const int ctus = reach < 0 ? x / 64 : std::min(x / 64, reach);
    const int m = ctus * 64 + (x % 64);
    // Clearing bit 2 rounds a multiple of 4 down to a multiple of 8: x = 68 with a reach of one
    // CTU gives m = 68 and min_x = -64.
    win = {-(m & ~4), -((y % 64) & ~4), 64 - (x % 64) - w, 64 - (y % 64) - h};
    if (x + win.max_x + w > pic_w) win.max_x = (pic_w % 64) - (x % 64) - w;
  }
  if (y + win.max_y + h > pic_h) win.max_y = (pic_h % 64) - (y % 64) - h;

  const int found = EvaluateBvCandidates(cu, pu, win, list);
  if (found == 0 &&
      ((pic.hash_search && cu.part_mode == PartMode::k2Nx2N && w == 16) || (w == 8 && pic.quality_level == 4)))
    SearchIbc1D(cu, pu, win, list);

  // Has to come before AcceptBvCandidate, since it may change both the entry's cost and the PU
  // cost it is compared with.
  if (list.entry[1].cost < kBestTwoEmpty && cu.part_mode == PartMode::k2Nx2N) CheckBvChroma(cu, list, pu);
  AcceptBvCandidate(cu, pu, list.entry[0]);

  if (w + h > 8) {
    IbcRowState& row = *lcu.ibc_row;
    // Both finds are kept whether or not the PU took one, so later PUs can try them. An unfilled
    // entry adds a zero vector, which EvaluateBvCandidates skips.
    const PuMotion found_two[2] = {list.entry[0].motion, list.entry[1].motion};
    row.count = AppendBvCandidates(row.bv_list.data(), row.count, found_two, 2);
    // Only a 16x16 PU moves the mark to which later 8x8 PUs rewind.
    if (w + h == 32) row.saved_count = row.count;
  }
}

}  // namespace ovx_h265e
