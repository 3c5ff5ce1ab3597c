#include "h265_encoder/analysis/merge_skip.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "h265_encoder/analysis/coding_core.h"
#include "h265_encoder/analysis/inter_residual.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/rdcost/rd_estimate.h"
#include "h265_encoder/search/ibc_search.h"
#include "h265_encoder/search/inter_refs.h"
#include "h265_encoder/search/motion_comp.h"
#include "h265_encoder/search/mv_prediction.h"

namespace ovx_h265e {

namespace {

constexpr int kQps = 52;
constexpr int kBandLow = 20, kBandHigh = 40;

constexpr int32_t kMergeSad[4][kBandHigh - kBandLow + 1] = {
    {2100,  2300,  2600,  2800,  3000,  4000,  5000,  6000,  7000,  8000, 9000,
     10500, 12000, 13500, 15000, 17000, 19000, 20000, 23000, 27000, 28000},
    {1300,  1500,  2500,  2600,  3100,  5000,  5300,  6300,  7000,  8000, 9000,
     11000, 12000, 12000, 13000, 13000, 14000, 14000, 14000, 18000, 20000},
    {1600, 2000, 2500, 3000, 3100, 3100, 3200, 3200, 3300, 3500, 3700,
     4000, 5000, 5500, 6000, 6000, 6500, 7000, 8000, 8500, 9000},
    {1600, 1800, 2000, 2100, 2100, 2300, 2300, 2500, 2600, 2600, 2600,
     2700, 2700, 2800, 2800, 2800, 2800, 2800, 2900, 3400, 3600}};
constexpr int32_t kProbeCostDepth2[kBandHigh - kBandLow + 1] = {1000, 1120, 1230, 1350, 1500, 1675, 1875,
                                                                2025, 2250, 2500, 2750, 2950, 3300, 3600,
                                                                3800, 4100, 4550, 4750, 5125, 5600, 6000};

int ClampQp(int qp) { return std::clamp(qp, 0, kQps - 1); }

// Class multipliers (a, b, c) of QP mod 6 and the biases (a, b, c) of every QP.
constexpr uint16_t kClassMf[6][3] = {{13107, 8066, 5243}, {11916, 7490, 4660}, {10082, 6554, 4194},
                                     {9362, 5825, 3647},  {8192, 5243, 3355},  {7282, 4559, 2893}};
constexpr uint16_t kClassBias[kQps][3] = {
    {0, 1, 1},       {0, 1, 1},       {1, 1, 1},      {1, 1, 1},      {1, 1, 2},      {1, 1, 2},      {1, 1, 2},
    {1, 1, 2},       {1, 2, 3},       {1, 2, 3},      {1, 2, 3},      {1, 2, 4},      {2, 3, 4},      {2, 3, 5},
    {2, 3, 5},       {2, 4, 6},       {3, 4, 7},      {3, 5, 8},      {3, 5, 8},      {4, 6, 9},      {4, 7, 10},
    {5, 8, 12},      {5, 8, 13},      {6, 10, 15},    {7, 11, 17},    {7, 12, 19},    {9, 13, 21},    {9, 15, 24},
    {11, 17, 26},    {12, 19, 30},    {13, 22, 33},   {15, 23, 38},   {17, 27, 42},   {19, 30, 48},   {21, 33, 52},
    {24, 38, 60},    {27, 43, 67},    {29, 47, 75},   {35, 53, 83},   {37, 60, 96},   {43, 67, 104},  {48, 77, 121},
    {53, 87, 133},   {59, 93, 150},   {69, 107, 167}, {75, 120, 192}, {85, 133, 208}, {96, 153, 242}, {107, 173, 267},
    {117, 187, 300}, {139, 213, 333}, {149, 240, 383}};
constexpr int kClassOf[8] = {0, 1, 0, 1, 1, 2, 1, 2};

using Row8 = std::array<uint16_t, 8>;
constexpr std::array<Row8, kQps> BuildMf() {
  std::array<Row8, kQps> t{};
  for (int r = 0; r < kQps; ++r)
    for (int p = 0; p < 8; ++p) {
      const uint32_t num = 2u * kClassMf[r % 6][kClassOf[p]], den = 1u << (r / 6);
      t[static_cast<size_t>(r)][static_cast<size_t>(p)] = static_cast<uint16_t>((2 * num + den) / (2 * den));
    }
  return t;
}
constexpr std::array<Row8, kQps> BuildBias() {
  std::array<Row8, kQps> t{};
  for (int r = 0; r < kQps; ++r)
    for (int p = 0; p < 8; ++p) t[static_cast<size_t>(r)][static_cast<size_t>(p)] = kClassBias[r][kClassOf[p]];
  return t;
}
inline constexpr std::array<Row8, kQps> kProbeMf = BuildMf();
inline constexpr std::array<Row8, kQps> kProbeBias = BuildBias();

// The candidate with the names of its list's pictures.
PuMotion WithListPocs(const LcuAnalysis& lcu, PuMotion m) {
  if (m.refIdx[0] >= 0 && lcu.ref_lists) m.ref_pic[0] = lcu.ref_lists->list[0][static_cast<size_t>(m.refIdx[0])].poc;
  m.ref_pic[1] = -1;
  return m;
}

// PU `pu` takes merge candidate `index` at prediction cost `cost`.
void TakeMerge(CuRecord& cu, int pu, int index, const PuMotion& m, uint32_t cost) {
  const auto p = static_cast<size_t>(pu);
  cu.pu_cost[p] = cost;
  cu.mergeFlag[p] = 1;
  cu.mergeIdx[p] = static_cast<int8_t>(index);
  cu.motion[p] = m;
  cu.mvpIdx[p] = {-1, -1};
  cu.mvd[p] = {};
}

bool IsBlockVector(const LcuAnalysis& lcu, const PuMotion& m) {
  return m.refIdx[0] >= 0 && m.ref_pic[0] == CurrentPoc(lcu);
}

// The CU is an unchanged block of a picture coded with varying QP.
bool IsStaticBlock(const CuRecord& cu, const PuMotion& m) {
  const LcuAnalysis& lcu = *cu.lcu;
  if (lcu.picture == nullptr) return false;
  const CorePicture& pic = *lcu.picture;
  const InterPictureFacts* f = &pic.inter;
  if (!pic.rate_control || f->static_map == nullptr || pic.static16_stride <= 0) return false;
  if (!(m.mv[0] == MotionVector{})) return false;
  const int block = (cu.pel_y >> 4) * pic.static16_stride + (cu.pel_x >> 4);
  if (!f->static_map[block]) return false;
  if (!f->hierarchical || (f->temporal_layers == 3 && f->temporal_pos == 5 && f->prev_temporal_pos == 4)) {
    const bool calm = f->static_measure != nullptr && f->static_measure[block] < f->static_threshold;
    return calm || cu.qp < f->min_qp + 3;
  }
  return cu.qp <= 27;
}

// Decimation score of four quantised 4x4 blocks; -1 when a level above 1 occurs.
int BlockScores(int16_t* coeffs, int blocks, const Row8& mf, const Row8& bias, bool ac_only) {
  const H265E_Primitives& k = g_H265E_Primitives;
  int score = 0;
  for (int b = 0; b < blocks; b += 4) {
    uint32_t maxima[4] = {};
    k.QuantMf4x4x4(reinterpret_cast<int16_t(*)[16]>(coeffs + 16 * b), mf.data(), bias.data(), maxima);
    for (int i = 0; i < 4; ++i) {
      if (maxima[i] > 1) return -1;
      if (maxima[i] == 1) {
        int16_t scan[16];
        if (ac_only) {
          k.ZigzagAc4x4(scan, coeffs + 16 * (b + i));
        } else {
          k.Zigzag4x4(scan, coeffs + 16 * (b + i));
        }
        score += static_cast<int>(k.DecimateScore4x4(scan));
      }
    }
  }
  return score;
}

}  // namespace

int32_t MergeSadThreshold(int depth, int qp) {
  qp = ClampQp(qp);
  if (qp < kBandLow || qp > kBandHigh) return kNoThreshold;
  return kMergeSad[std::clamp(depth, 0, 3)][qp - kBandLow];
}

int32_t SkipProbeCostThreshold(int depth, int qp) {
  qp = ClampQp(qp);
  if (qp < kBandLow || qp > kBandHigh) return kNoThreshold;
  return depth == 2 ? kProbeCostDepth2[qp - kBandLow] : kMergeSad[std::clamp(depth, 0, 3)][qp - kBandLow];
}

const std::array<uint16_t, 8>& ProbeQuantMf(int qp) { return kProbeMf[static_cast<size_t>(ClampQp(qp))]; }
const std::array<uint16_t, 8>& ProbeQuantBias(int qp) { return kProbeBias[static_cast<size_t>(ClampQp(qp))]; }

uint32_t InterMergeIndexBits(int i, int count) { return static_cast<uint32_t>(i == count - 1 ? i : i + 1); }

namespace {
bool SkipProbeOf(CuRecord& cu, int qp, bool intra_form, int threshold_qp, const uint8_t* kept_luma, uint32_t best_cost,
                 bool allow_probe16);
}  // namespace

bool SkipProbe(CuRecord& cu, int qp, const uint8_t* kept_luma, uint32_t best_cost, bool allow_probe16) {
  return SkipProbeOf(cu, qp, false, 0, kept_luma, best_cost, allow_probe16);
}

bool SkipProbeAt(CuRecord& cu, int qp, int threshold_qp, const uint8_t* kept_luma, uint32_t best_cost,
                 bool allow_probe16) {
  return SkipProbeOf(cu, qp, true, threshold_qp, kept_luma, best_cost, allow_probe16);
}

namespace {

bool SkipProbeOf(CuRecord& cu, int qp, bool intra_form, int threshold_qp, const uint8_t* kept_luma, uint32_t best_cost,
                 bool allow_probe16) {
  const H265E_Primitives& k = g_H265E_Primitives;
  const int size = cu.Size();
  if (size != 16 && size != 8) return false;
  const Row8& mf = ProbeQuantMf(qp);
  const Row8& bias = ProbeQuantBias(qp);
  const LcuAnalysis& lcu = *cu.lcu;
  const uint8_t* src[3] = {lcu.src[0] + ZscanToLumaOffset[cu.z], lcu.src[1] + ZscanToChromaOffset[cu.z],
                           lcu.src[2] + ZscanToChromaOffset[cu.z]};
  alignas(32) int16_t coeffs[256];
  if (size == 16) {
    const int limit_qp = intra_form ? threshold_qp : lcu.qp[0];
    const uint32_t limit = intra_form && threshold_qp < 0
                               ? static_cast<uint32_t>(kNoThreshold)
                               : static_cast<uint32_t>(SkipProbeCostThreshold(cu.depth, limit_qp));
    if (!allow_probe16 || best_cost >= limit) return false;
    k.LumaPu[kPu16x16].Copy(cu.pred[0], cu.pred_stride[0], kept_luma, kLcuSize);
    PredictChromaBi(cu, 0, cu.motion[0]);
    for (int q = 0; q < 4; ++q)
      k.SubDct8x8(coeffs + 64 * q, src[0] + (q >> 1) * 8 * 64 + (q & 1) * 8, 64,
                  cu.pred[0] + (q >> 1) * 8 * cu.pred_stride[0] + (q & 1) * 8, cu.pred_stride[0]);
    const int luma = BlockScores(coeffs, 16, mf, bias, false);
    if (luma < 0 || luma > 5) return false;
    for (int c = 1; c < 3; ++c) {
      k.SubDct8x8(coeffs, src[c], 32, cu.pred[c], cu.pred_stride[c]);
      if (k.DcZeroCheck2x2(coeffs, mf[0] >> 1, bias[0] * 2)) return false;
      const int s = BlockScores(coeffs, 4, mf, bias, true);
      if (s < 0 || s > 6) return false;
    }
    return true;
  }
  if (intra_form) {
    k.LumaPu[kPu8x8].Copy(cu.pred[0], cu.pred_stride[0], kept_luma, kLcuSize);
    PredictChromaBi(cu, 0, cu.motion[0]);
  } else {
    PredictInterCu(cu);
  }
  k.SubDct8x8(coeffs, src[0], 64, cu.pred[0], cu.pred_stride[0]);
  const int luma = BlockScores(coeffs, 4, mf, bias, false);
  if (luma < 0 || luma > 4) return false;
  for (int c = 1; c < 3; ++c) {
    k.SubDct4x4(coeffs, src[c], 32, cu.pred[c], cu.pred_stride[c]);
    k.QuantMf4x4(coeffs, mf.data(), bias.data());
    int16_t scan[16];
    k.Zigzag4x4(scan, coeffs);
    if (k.DecimateScore4x4(scan) >= 3) return false;
  }
  return true;
}

// The best merge candidate of PU `pu` in an intra picture: every candidate's vector is a block vector
// (whole samples), tried only when valid for the PU. `by_distortion`: a candidate wins on its SAD alone
// against the best cost so far (the skip deciders), else on its whole cost. `kept` receives the winner's
// luma prediction when given.
struct IntraMergeBest {
  int index = -1;
  uint32_t cost = kCostNotFound;
  uint32_t distortion = kCostNotFound;
  PuMotion motion;
};
IntraMergeBest BestIntraMerge(CuRecord& cu, int pu, bool by_distortion, uint8_t* kept) {
  const LcuAnalysis& lcu = *cu.lcu;
  const PuGeometry& g = cu.pu[static_cast<size_t>(pu)];
  PuMotion cands[kMaxMergeCandidates];
  for (auto& c : cands) c.refIdx = {-1, -1}, c.ref_pic = {-1, -1}, c.mv = {};
  int count = 0;
  BuildMergeList(cu, pu, cands, count);
  for (int i = 0; i < count; ++i) {
    PuMotion& m = cands[i];
    if (IsBlockVector(lcu, m)) {
      m.mv[0].x = static_cast<int16_t>(m.mv[0].x & ~3);
      m.mv[0].y = static_cast<int16_t>(m.mv[0].y & ~3);
    }
    // 8x4 and 4x8 PUs are never bi-predicted.
    if (cu.depth == kMaxCuDepth && cu.part_mode != PartMode::k2Nx2N && m.refIdx[0] >= 0 && m.refIdx[1] >= 0)
      m.refIdx[1] = -1, m.ref_pic[1] = -1, m.mv[1] = {};
  }
  const PixelCmpFn sad = g_H265E_Primitives.Sad[static_cast<size_t>(cu.pu_size)];
  const CopyPpFn copy = g_H265E_Primitives.LumaPu[PartitionFromSizes(cu.pu_width, cu.pu_height)].Copy;
  uint8_t* pred = cu.pred[0] + (g.pel_y - cu.pel_y) * cu.pred_stride[0] + (g.pel_x - cu.pel_x);
  IntraMergeBest best;
  for (int i = 0; i < count; ++i) {
    const PuMotion& m = cands[i];
    if (IsBlockVector(lcu, m) &&
        IsBvValid(g.pel_x, g.pel_y, cu.pu_width, cu.pu_height, cu, m.mv[0].x >> 2, m.mv[0].y >> 2) == 0)
      continue;
    if (i > 0 && SameMotion(m, cands[i - 1])) continue;
    PredictLumaBi(cu, pu, m);
    const uint32_t d = sad(g.src[0], cu.src_stride[0], pred, cu.pred_stride[0]);
    const uint32_t bits = i == 1 ? 1u : static_cast<uint32_t>(i + 1);
    const uint32_t cost = d + ((lcu.motion_lambda * bits) >> 16);
    if ((by_distortion ? d : cost) >= best.cost) continue;
    best.index = i, best.cost = cost, best.distortion = d, best.motion = m;
    if (kept != nullptr) copy(kept, kLcuSize, pred, cu.pred_stride[0]);
  }
  return best;
}

void StoreMerge(CuRecord& cu, int pu, const IntraMergeBest& best, bool list_pocs) {
  TakeMerge(cu, pu, best.index, list_pocs ? WithListPocs(*cu.lcu, best.motion) : best.motion, best.cost);
}

// The merge list of an inter PU, block vectors at whole samples.
int InterMergeCandidates(CuRecord& cu, int pu, PuMotion (&cands)[kMaxMergeCandidates]) {
  for (auto& c : cands) c.refIdx = {-1, -1}, c.ref_pic = {-1, -1}, c.mv = {};
  int count = 0;
  BuildMergeList(cu, pu, cands, count);
  for (int i = 0; i < count; ++i)
    if (IsBlockVector(*cu.lcu, cands[i])) {
      cands[i].mv[0].x = static_cast<int16_t>(cands[i].mv[0].x & ~3);
      cands[i].mv[0].y = static_cast<int16_t>(cands[i].mv[0].y & ~3);
    }
  return count;
}

// Whether the inter deciders price candidate i: a motion vector whose block starts inside the picture and
// that differs from the candidate before it (block vectors are the block-copy deciders').
bool PricedInterCandidate(const LcuAnalysis& lcu, const PuGeometry& g, const PuMotion* cands, int i) {
  const PuMotion& m = cands[i];
  if (IsBlockVector(lcu, m)) return false;
  const int x = g.pel_x + (m.mv[0].x >> 2), y = g.pel_y + (m.mv[0].y >> 2);
  if (x < 0 || x >= lcu.pic_width || y < 0 || y >= lcu.pic_height) return false;
  return i == 0 || !SameMotion(m, cands[i - 1]);
}

}  // namespace

void CheckMergePu(CuRecord& cu, int pu) {
  const IntraMergeBest best = BestIntraMerge(cu, pu, false, nullptr);
  if (best.index >= 0 && best.cost < cu.pu_cost[static_cast<size_t>(pu)]) StoreMerge(cu, pu, best, false);
}

int CheckMergeSkipQuality4(CuRecord& cu, int pu, int allow_probe16) {
  alignas(32) uint8_t kept[kLcuSize * kLcuSize];
  const IntraMergeBest best = BestIntraMerge(cu, pu, true, kept);
  const int lcu_qp = cu.lcu->qp[0];
  if (best.index < 0 || best.distortion >= static_cast<uint32_t>(MergeSadThreshold(cu.depth, lcu_qp))) return 0;
  StoreMerge(cu, pu, best, true);
  const int qp = cu.lcu->qp[cu.z];
  return SkipProbeAt(cu, qp - 4, lcu_qp - 4, kept, best.cost, allow_probe16 != 0) ? 1 : 0;
}

int CheckMergeSkipQuality3(CuRecord& cu, int pu, RdStateRecord& rd, uint32_t chroma_weight) {
  LcuAnalysis& lcu = *cu.lcu;
  const int d = cu.depth;
  const IntraMergeBest best = BestIntraMerge(cu, pu, true, nullptr);
  cu.pu_cost[static_cast<size_t>(pu)] = best.cost;
  CuRecord* taken = best.index >= 0 && best.distortion < static_cast<uint32_t>(MergeSadThreshold(d, lcu.qp[0]))
                        ? TakeCuRecord(lcu, d)
                        : nullptr;
  if (taken != nullptr) {
    CuRecord& s = *taken;
    if (InitCuRecord(s, lcu, d, cu.z, PartMode::k2Nx2N, PredMode::kInter)) {
      StoreMerge(s, 0, best, true);
      s.skip = 0;
      s.ts_flag = cu.ts_flag;
      PredictInterCu(s);
      if (best.cost != 0) {
        InterCuRdCost(s, rd, chroma_weight);
        if (!HasCodedResidual(s)) s.skip = 1, s.tu_depth = 0;  // a merged 2Nx2N CU without residual is a skip CU
        cu.rd_cost = s.rd_cost;
      } else {
        // An exact copy: a skip CU whose prediction is its reconstruction.
        TurnIntoSkip(s);
        s.distortion = s.rate_bits = 0;
      }
      CuRecord*& slot = lcu.best[d];
      if (slot == nullptr || s.rd_cost < slot->rd_cost) slot = &s;
      CopyRdCabacState(rd.slots[static_cast<size_t>(d)][1], rd.slots[static_cast<size_t>(d)][2]);
    }
  }
  const CuRecord* b = lcu.best[d];
  return b != nullptr ? b->skip : 0;
}

int CheckInterMergeQuality4(CuRecord& cu, int pu, int allow_probe16) {
  LcuAnalysis& lcu = *cu.lcu;
  const auto p = static_cast<size_t>(pu);
  const PuGeometry& g = cu.pu[p];
  cu.static_skip = 0;
  PuMotion cands[kMaxMergeCandidates];
  const int count = InterMergeCandidates(cu, pu, cands);

  const PixelCmpFn satd = g_H265E_Primitives.Satd[static_cast<size_t>(cu.pu_size)];
  const CopyPpFn copy = g_H265E_Primitives.LumaPu[PartitionFromSizes(cu.pu_width, cu.pu_height)].Copy;
  uint8_t* pred = cu.pred[0] + (g.pel_y - cu.pel_y) * cu.pred_stride[0] + (g.pel_x - cu.pel_x);
  alignas(32) uint8_t kept[kLcuSize * kLcuSize];
  const bool static_lcu = lcu.is_static && !lcu.reduced_analysis;
  uint32_t best_cost = kCostNotFound;
  int best = -1;
  for (int i = 0; i < count; ++i) {
    const PuMotion& m = cands[i];
    if (!PricedInterCandidate(lcu, g, cands, i)) continue;
    if (static_lcu && m.mv[0] == MotionVector{}) {
      best = i, best_cost = 0;
      PredictLumaBi(cu, pu, m);
      copy(kept, kLcuSize, pred, cu.pred_stride[0]);
      break;
    }
    PredictLumaBi(cu, pu, m);
    const uint32_t cost = satd(g.src[0], cu.src_stride[0], pred, cu.pred_stride[0]) +
                          ((lcu.motion_lambda * InterMergeIndexBits(i, count)) >> 16);
    if (cost < best_cost) {
      best_cost = cost, best = i;
      copy(kept, kLcuSize, pred, cu.pred_stride[0]);
    }
  }
  if (best < 0 || best_cost >= cu.pu_cost[p]) return 0;

  const PuMotion m = WithListPocs(lcu, cands[best]);
  TakeMerge(cu, pu, best, m, best_cost);
  cu.rd_cost = best_cost;

  cu.static_skip = IsStaticBlock(cu, m) ? 1 : 0;
  if (static_lcu || cu.static_skip) {
    cu.skip = 1;
    PredictInterCu(cu);
    // A skip of cost 0 already registered at this depth stays: an equal one never replaces it.
    CuRecord*& best = lcu.best[cu.depth];
    if (best == nullptr || best->rd_cost != 0 || best == &cu) best = &cu;
    return 1;
  }
  const CorePicture* pic = lcu.picture;
  const int qp = lcu.qp[cu.z];
  const int probe_qp = pic && pic->iContentClass == 1 ? qp : qp - 2;
  return SkipProbe(cu, probe_qp, kept, best_cost, allow_probe16 != 0) ? 1 : 0;
}

namespace {

// Reconstruction and prediction buffers of the record's own (w x w luma, w/2 x w/2 chroma) from the LCU
// arena; false, with the arena as it was, when it is full.
bool AllocCuBuffers(LcuAnalysis& lcu, CuRecord& cu, int w) {
  const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(w);
  const size_t mark = lcu.arena.Used();
  uint8_t* recon = lcu.arena.Take(luma * 3 / 2);
  uint8_t* pred = lcu.arena.Take(luma * 3 / 2);
  if (recon == nullptr || pred == nullptr) {
    lcu.arena.Release(mark);
    return false;
  }
  cu.recon[0] = recon, cu.recon[1] = recon + luma, cu.recon[2] = recon + luma + luma / 4;
  cu.pred[0] = pred, cu.pred[1] = pred + luma, cu.pred[2] = pred + luma + luma / 4;
  for (int c = 0; c < 3; ++c) cu.pred_stride[c] = cu.recon_stride[c] = c == 0 ? w : w / 2;
  return true;
}

}  // namespace

void AddSkipCopy(LcuAnalysis& lcu, const CuRecord& probed) {
  const int d = probed.depth;
  if (lcu.pools[d] == nullptr || lcu.taken[d] >= kCuPoolSize) return;
  CuRecord& copy = lcu.pools[d][lcu.taken[d]];
  copy = probed;
  const int w = probed.Size();
  if (!AllocCuBuffers(lcu, copy, w)) return;
  ++lcu.taken[d];
  for (int c = 0; c < 3; ++c) {
    const int n = c == 0 ? w : w / 2;
    for (int y = 0; y < n; ++y)
      std::memcpy(copy.pred[c] + y * n, probed.pred[c] + y * probed.pred_stride[c], static_cast<size_t>(n));
  }
  TurnIntoSkip(copy);
  if (copy.skip == 0) return;
  copy.rd_cost = copy.pu_cost[0];
  CuRecord*& best = lcu.best[d];
  if (best == nullptr || copy.rd_cost < best->rd_cost) best = &copy;
}

int CheckInterMergeQuality3(CuRecord& cu, int pu, CuRecord& skip_out, RdStateRecord& rd, uint32_t chroma_weight) {
  LcuAnalysis& lcu = *cu.lcu;
  const auto p = static_cast<size_t>(pu);
  const PuGeometry& g = cu.pu[p];
  cu.static_skip = 0;
  PuMotion cands[kMaxMergeCandidates];
  const int count = InterMergeCandidates(cu, pu, cands);
  const auto with_pocs = [&lcu](const PuMotion& m) { return WithListPocs(lcu, m); };

  const H265E_Primitives& k = g_H265E_Primitives;
  const PixelCmpFn satd = k.Satd[static_cast<size_t>(cu.pu_size)];
  uint8_t* pred = cu.pred[0] + (g.pel_y - cu.pel_y) * cu.pred_stride[0] + (g.pel_x - cu.pel_x);
  const bool static_lcu = lcu.is_static && !lcu.reduced_analysis;
  const auto zl = ZscanToLumaOffset[cu.z];
  const auto zc = ZscanToChromaOffset[cu.z];
  uint32_t best_cost = kCostNotFound, best_rd = kCostNotFound;
  int best = -1;
  for (int i = 0; i < count; ++i) {
    const PuMotion& m = cands[i];
    if (!PricedInterCandidate(lcu, g, cands, i)) continue;
    if (static_lcu && m.mv[0] == MotionVector{}) {
      best = i, best_cost = 0;
      break;
    }
    PredictLumaBi(cu, pu, m);
    const uint32_t cost = satd(g.src[0], cu.src_stride[0], pred, cu.pred_stride[0]) +
                          ((lcu.motion_lambda * InterMergeIndexBits(i, count)) >> 16);
    if (cost >= best_cost) continue;
    best_cost = cost, best = i;
    if (static_lcu) continue;
    // The candidate as a skip CU: its prediction is its reconstruction.
    cu.skip = 1;
    cu.mergeFlag[p] = 1;
    cu.mergeIdx[p] = static_cast<int8_t>(i);
    cu.motion[p] = with_pocs(m);
    PredictChromaBi(cu, pu, m);
    const uint64_t luma = k.Ssd[cu.depth](lcu.src[0] + zl, 64, cu.pred[0], cu.pred_stride[0]);
    uint64_t chroma = 0;
    for (int c = 1; c < 3; ++c)
      chroma +=
          (k.Ssd[cu.depth + 1](lcu.src[c] + zc, 32, cu.pred[c], cu.pred_stride[c]) * chroma_weight + 0x8000) >> 16;
    auto& slots = rd.slots[cu.depth];
    CopyRdCabacState(rd.working, slots[0]);
    const uint32_t bits = EstimateInterCuBits(rd.working, cu);
    CopyRdCabacState(slots[2], rd.working);
    const uint64_t rd_cost = luma + chroma + ((lcu.rd_lambda * bits + 0x8000) >> 16);
    if (rd_cost < best_rd) {
      best_rd = static_cast<uint32_t>(rd_cost);
      skip_out.rd_cost = best_rd;
      skip_out.distortion = static_cast<uint32_t>(std::min<uint64_t>(luma + chroma, 0xFFFFFFFFu));
      skip_out.rate_bits = bits;
      skip_out.header_bits = bits;
      skip_out.coeff_bits = 0;
      skip_out.pu_cost[0] = cost;
      skip_out.skip = 1;
      skip_out.mergeFlag[0] = 1;
      skip_out.pred_mode = PredMode::kInter;
      skip_out.part_mode = PartMode::k2Nx2N;
      skip_out.mergeIdx[0] = static_cast<int8_t>(i);
      skip_out.motion[0] = with_pocs(m);
      skip_out.mvpIdx[0] = {-1, -1};
      skip_out.mvd[0] = {};
      skip_out.tu_depth = 0;
      skip_out.cbf = {};
    }
    cu.skip = 0;
  }
  cu.mergeFlag[p] = 0;
  if (best < 0 || best_cost >= cu.pu_cost[p]) return 0;

  const PuMotion m = with_pocs(cands[best]);
  TakeMerge(cu, pu, best, m, best_cost);

  cu.static_skip = IsStaticBlock(cu, m) ? 1 : 0;
  if (!static_lcu && !cu.static_skip) return 0;
  // An unchanged block: a skip CU of the candidate, its prediction as its reconstruction.
  CuRecord* taken = TakeCuRecord(lcu, cu.depth);
  if (taken == nullptr || !InitCuRecord(*taken, lcu, cu.depth, cu.z, PartMode::k2Nx2N, PredMode::kInter)) return 0;
  CuRecord& s = *taken;
  s.static_skip = 1;
  s.skip = 1;
  s.mergeFlag[0] = 1;
  s.mergeIdx[0] = static_cast<int8_t>(best);
  s.motion[0] = m;
  s.mvpIdx[0] = {-1, -1};
  s.mvd[0] = {};
  s.pu_cost[0] = best_cost;
  PredictInterCu(s);
  InterCuRdCost(s, rd, chroma_weight);
  s.rd_cost = 0;
  s.cbf = {};
  s.tu_depth = 0;
  cu.rd_cost = s.rd_cost;
  CuRecord*& slot = lcu.best[cu.depth];
  if (slot == nullptr || s.rd_cost < slot->rd_cost) slot = &s;
  CopyRdCabacState(rd.slots[cu.depth][1], rd.slots[cu.depth][2]);
  return 1;
}

}  // namespace ovx_h265e
