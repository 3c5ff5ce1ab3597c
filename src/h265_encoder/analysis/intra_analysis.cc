// The intra coding-tree analysis of an LCU: reference samples and most probable modes (H.265 8.4.2 and
// 8.4.4.2), the edge-steered rough mode decision, the rate-distortion fine decision with residual coding,
// the chroma of the CU, and the quadtree recursion over depths 1 to 3.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h265_encoder/analysis/coding_core.h"
#include "h265_encoder/analysis/ibc_decisions.h"
#include "h265_encoder/analysis/inter_cu.h"
#include "h265_encoder/analysis/inter_residual.h"
#include "h265_encoder/analysis/transform_skip.h"
#include "h265_encoder/bitstream/palette_syntax.h"
#include "h265_encoder/palette/palette.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/rdcost/rd_estimate.h"
#include "h265_encoder/records/lcu_class.h"
#include "h265_encoder/residual/residual_ops.h"
#include "h265_encoder/search/motion_comp.h"

namespace ovx_h265e {

namespace {

constexpr uint8_t kPlanar = 0;
constexpr uint8_t kDc = 1;
constexpr uint8_t kChromaDerivedMode = 36;

int Log2Of(int n) {
  int l = 0;
  while ((1 << l) < n) ++l;
  return l;
}
// Index of a square size in the 13-size family arrays, and in the depth-indexed ones.
int SquareSizeIndex(int n) { return 3 * (6 - Log2Of(n)); }
int DepthIndex(int n) { return 6 - Log2Of(n); }

uint32_t Satd(const uint8_t* a, ptrdiff_t as, const uint8_t* b, ptrdiff_t bs, int n) {
  return g_H265E_Primitives.Satd[SquareSizeIndex(n)](a, as, b, bs);
}
uint32_t Ssd(const uint8_t* a, ptrdiff_t as, const uint8_t* b, ptrdiff_t bs, int n) {
  return g_H265E_Primitives.Ssd[DepthIndex(n)](a, as, b, bs);
}
uint32_t Sad(const uint8_t* a, ptrdiff_t as, const uint8_t* b, ptrdiff_t bs, int n) {
  return g_H265E_Primitives.Sad[SquareSizeIndex(n)](a, as, b, bs);
}

void Predict(uint8_t* dst, ptrdiff_t stride, const uint8_t* refs, int mode, int n, bool luma) {
  const LumaCuPrimitives& p = g_H265E_Primitives.LumaCu[Log2Of(n) - 2];
  // The DC and pure horizontal and vertical boundary smoothing is for luma blocks below 32x32.
  p.IntraPred[mode](dst, stride, refs, mode, luma && n < 32 ? 1 : 0);
}

// Whether the 4x4 luma unit at picture position (x, y) is reconstructed before the block whose first unit
// in the LCU is first_z.
bool UnitAvailable(const LcuAnalysis& lcu, int x, int y, int first_z) {
  if (x < 0 || y < 0 || x >= lcu.pic_width || y >= lcu.pic_height) return false;
  if (y < lcu.pel_y) return x < lcu.pel_x + 2 * kLcuSize;  // the row above, up to the above-right LCU
  if (y >= lcu.pel_y + kLcuSize) return false;
  if (x < lcu.pel_x) return true;  // the LCU to the left
  if (x >= lcu.pel_x + kLcuSize) return false;
  const int z = RasterToZscan[static_cast<size_t>(((y - lcu.pel_y) >> 2) * 16 + ((x - lcu.pel_x) >> 2))];
  return z < first_z;
}

uint8_t SampleAt(const CodingCore& core, const CoreRowState& row, int c, int x, int y) {
  const LcuAnalysis& lcu = row.lcu;
  const int shift = c == 0 ? 0 : 1;
  const int lx = x - (lcu.pel_x >> shift), ly = y - (lcu.pel_y >> shift);
  const int size = kLcuSize >> shift;
  if (lx >= 0 && ly >= 0 && lx < size && ly < size) return lcu.recon[c][ly * size + lx];
  const PlaneView& p = core.picture.unfiltered[c];
  return p.data[y * p.stride + x];
}

// The intra CU of the record being decided, with the working data of one PU.
struct PuWork {
  int pu = 0;
  int n = 0;  // PU size
  int x = 0;  // picture position
  int y = 0;
  int z = 0;                     // first unit
  int offset = 0;                // of the PU in the CU's luma buffers
  const uint8_t* src = nullptr;  // stride 64
  alignas(16) uint8_t refs[4 * 32 + 1] = {};
  alignas(16) uint8_t filtered[4 * 32 + 1] = {};
};

void BuildIntraRefs(const CodingCore& core, const CoreRowState& row, PuWork& w) {
  RefAvailability flags{};
  const int count = MarkRefAvailability(row.lcu, 0, w.x, w.y, w.n, w.z, flags);
  BuildLumaRefSamples(core, row, w.x, w.y, w.n, flags, count, w.refs);
  FilterLumaRefs(w.refs, w.n, w.filtered);
}

const uint8_t* ModePrediction(CoreRowState& row, const PuWork& w, int mode) {
  uint8_t* block = row.mode_store[static_cast<size_t>(mode)].data();
  if (row.mode_predicted[static_cast<size_t>(mode)] == 0) {
    Predict(block, w.n, UsesFilteredRefs(mode, w.n) ? w.filtered : w.refs, mode, w.n, true);
    row.mode_predicted[static_cast<size_t>(mode)] = 1;
  }
  return block;
}

// The luma of an intra CU skips its transform where the screen-content rule allows it.
uint8_t IntraLumaTransformSkip(const CodingCore& core, const CoreRowState& row, int depth, int z) {
  const CorePicture& pic = core.picture;
  const int width = kLcuSize >> depth;
  const uint8_t veto = row.lcu.ts_veto[static_cast<size_t>(z)];
  if (!pic.i_picture) {
    return InterPictureIntraTransformSkip(pic.facts.transform_skip_enabled, pic.bScreenStatsDone, pic.eQualityLevel,
                                          row.lcu.reduced_analysis, veto, width)
               ? 1
               : 0;
  }
  int region_value = -1;
  if (pic.eQualityLevel == 4 && width == 8) region_value = row.pre.value8[static_cast<size_t>(z / 4)];
  if (pic.eQualityLevel == 4 && width == 16) region_value = row.pre.type16[static_cast<size_t>(z / 16)];
  return IntraTransformSkip(pic.facts.transform_skip_enabled, pic.eQualityLevel, veto, pic.iContentClass, width,
                            region_value)
             ? 1
             : 0;
}

bool SetUpIntraRecord(const CodingCore& core, CoreRowState& row, CuRecord& cu, int depth, PartMode part, int z) {
  if (!InitCuRecord(cu, row.lcu, depth, z, part, PredMode::kIntra)) return false;
  cu.tu_depth = static_cast<int8_t>(depth == 0 || part == PartMode::kNxN ? 1 : 0);
  cu.skip = 0;
  cu.qp = row.lcu.qp[static_cast<size_t>(z)];
  cu.cbf = {};
  cu.ts_flag = {IntraLumaTransformSkip(core, row, depth, z), 0, 0};
  cu.distortion = 0;
  cu.rate_bits = 0;
  cu.header_bits = cu.coeff_bits = cu.skip_flag_bits = 0;
  cu.chroma_mode = {kChromaDerivedMode, kChromaDerivedMode, kChromaDerivedMode, kChromaDerivedMode};
  return true;
}

PuWork PuOf(const CuRecord& cu, const CoreRowState& row, int p) {
  PuWork w;
  w.pu = p;
  w.n = cu.part_mode == PartMode::kNxN ? cu.Size() / 2 : cu.Size();
  w.z = cu.z + p * (cu.Units() / 4) * (cu.part_mode == PartMode::kNxN ? 1 : 0);
  w.x = row.lcu.pel_x + ZscanToPelX[static_cast<size_t>(w.z)];
  w.y = row.lcu.pel_y + ZscanToPelY[static_cast<size_t>(w.z)];
  const int s = cu.Size();
  w.offset = (ZscanToPelY[static_cast<size_t>(w.z)] - ZscanToPelY[cu.z]) * s +
             (ZscanToPelX[static_cast<size_t>(w.z)] - ZscanToPelX[cu.z]);
  w.src = row.lcu.src[0] + ZscanToLumaOffset[static_cast<size_t>(w.z)];
  return w;
}

// Codes the luma of PU w from `pred` into the record: levels, reconstruction and coded-block flag.
void CodeLumaTu(const CodingCore& core, CuRecord& cu, const PuWork& w, const uint8_t* pred, ptrdiff_t pred_stride) {
  const int s = cu.Size();
  alignas(32) int16_t residual[32 * 32];
  alignas(32) int16_t recon_residual[32 * 32];
  CalcResidualDispatch(residual, w.n, w.src, 64, pred, pred_stride, w.n, w.n);
  int16_t* coeff = cu.coeff[0] + w.pu * w.n * w.n;
  const int coded =
      TransformQuantRecon(residual, w.n, coeff, recon_residual, cu.qp, true, core.picture.i_picture, 0, cu);
  uint8_t* rec = cu.recon[0] + w.offset;
  auto& cbf = cu.cbf[static_cast<size_t>(cu.part_mode == PartMode::kNxN ? w.pu : 0)];
  // Intra CUs are 32x32 at most: a 2Nx2N CU has one luma TU, an NxN CU one per PU at transform depth 1.
  cbf[0] = static_cast<uint8_t>(coded << cu.tu_depth);
  if (coded) {
    AddResidualDispatch(rec, s, pred, pred_stride, recon_residual, w.n, w.n);
  } else {
    std::memset(coeff, 0, sizeof(int16_t) * static_cast<size_t>(w.n * w.n));
    CopyPredBlock(rec, s, pred, pred_stride, w.n, w.n);
  }
}

// The luma TU of PU w with its reconstruction, and the SSD of that reconstruction.
uint32_t IntraLumaTuRd(const CodingCore& core, CuRecord& cu, const PuWork& w, const uint8_t* pred,
                       ptrdiff_t pred_stride) {
  CodeLumaTu(core, cu, w, pred, pred_stride);
  return Ssd(w.src, 64, cu.recon[0] + w.offset, cu.Size(), w.n);
}

// Codes chroma component c of the CU against its prediction buffer.
void CodeChromaTu(const CodingCore& core, const CoreRowState& row, CuRecord& cu, int c) {
  const int m = cu.Size() / 2;
  alignas(32) int16_t residual[32 * 32];
  alignas(32) int16_t recon_residual[32 * 32];
  const uint8_t* src = row.lcu.src[c] + ZscanToChromaOffset[cu.z];
  CalcResidualDispatch(residual, m, src, 32, cu.pred[c], m, m, m);
  const int coded =
      TransformQuantRecon(residual, m, cu.coeff[c], recon_residual, cu.qp, true, core.picture.i_picture, c, cu);
  if (coded) {
    AddResidualDispatch(cu.recon[c], m, cu.pred[c], m, recon_residual, m, m);
  } else {
    std::memset(cu.coeff[c], 0, sizeof(int16_t) * static_cast<size_t>(m * m));
    CopyPredBlock(cu.recon[c], m, cu.pred[c], m, m, m);
  }
  // The chroma flag sits at transform depth 0; an NxN CU repeats it into every quarter's record.
  for (auto& cbf : cu.cbf) cbf[static_cast<size_t>(c)] = static_cast<uint8_t>(coded);
}

// The chroma TUs of an intra CU from its predicted Cb and Cr, with their weighted SSD.
uint32_t IntraChromaTuRd(const CodingCore& core, const CoreRowState& row, CuRecord& cu) {
  const int m = cu.Size() / 2;
  uint32_t distortion = 0;
  for (int c = 1; c < 3; ++c) {
    CodeChromaTu(core, row, cu, c);
    // Chroma counts with the picture's chroma weight, as in the inter candidates' costs.
    const uint64_t ssd = Ssd(row.lcu.src[c] + ZscanToChromaOffset[cu.z], 32, cu.recon[c], m, m);
    distortion += static_cast<uint32_t>((ssd * core.picture.chroma_weight + 0x8000) >> 16);
  }
  return distortion;
}

// Predicts Cb and Cr of the CU in its derived mode, the one candidate this encoder tries.
void PredictDerivedChroma(CuRecord& cu, const ChromaCandList& candidates, const ChromaRefs& refs) {
  const int m = cu.Size() / 2;
  const uint8_t mode = candidates[kDerivedChromaEntry];
  PredictChromaMode(cu.pred[1], m, refs.cb.data(), mode, m);
  PredictChromaMode(cu.pred[2], m, refs.cr.data(), mode, m);
}

// Completes the CU with its chroma: the chroma distortion joins the luma's, and the bits are the whole CU's.
void MergeIntraChroma(CuRecord& cu, uint32_t chroma_distortion, uint32_t bits, uint64_t lambda) {
  cu.distortion += chroma_distortion;
  cu.rate_bits = bits;
  cu.rd_cost = RdCost(cu.distortion, bits, lambda);
}

// The chroma of a level-3 intra CU: only the derived mode is evaluated. The rate is estimated for the
// whole CU from the node's start state `st`, which is left after the CU.
void IntraChromaDecision(const CodingCore& core, CoreRowState& row, CuRecord& cu, const ChromaCandList& candidates,
                         const ChromaRefs& refs, RdCabacState& st) {
  PredictDerivedChroma(cu, candidates, refs);
  const uint32_t distortion = IntraChromaTuRd(core, row, cu);
  const bool nxn = cu.part_mode == PartMode::kNxN;
  uint32_t bits = 0;
  for (int p = 0; p < (nxn ? 4 : 1); ++p) bits += IntraCuBits(cu, nxn ? p : 0, false, st);
  bits += IntraCuBits(cu, 0, true, st);
  MergeIntraChroma(cu, distortion, bits, row.lcu.rd_lambda);
}

// The final coding of a chosen intra CU, once its chroma is predicted: an NxN CU coded its luma during
// the decision.
void CodeIntraChromaFinal(const CodingCore& core, const CoreRowState& row, CuRecord& cu) {
  for (int c = 1; c < 3; ++c) CodeChromaTu(core, row, cu, c);
}

void CodeIntraCuFinal(const CodingCore& core, const CoreRowState& row, CuRecord& cu) {
  CodeLumaTu(core, cu, PuOf(cu, row, 0), cu.pred[0], cu.Size());
  CodeIntraChromaFinal(core, row, cu);
}

// The luma bits of the record's PU p (all PUs for 2Nx2N) from `st`.
uint32_t LumaBits(CuRecord& cu, int p, RdCabacState& st) { return IntraCuBits(cu, p, false, st); }

// The SATD of each mode of the CU's set against PU w, in ascending mode order: the best mode and its cost.
// A cost of 20 or below ends the search at once (`early`).
struct RoughResult {
  uint8_t mode = 0;
  uint32_t cost = 0xFFFFFFFFu;
  bool early = false;
};

RoughResult RoughModeSearch(CoreRowState& row, const CuRecord& cu, const PuWork& w) {
  row.mode_predicted.fill(0);
  std::array<int8_t, kNumLumaModes> set{};
  if (cu.depth == 1) {
    set.fill(-1);
    for (int m : {0, 1, 10, 26}) set[static_cast<size_t>(m)] = static_cast<int8_t>(m);
  } else {
    set = SelectIntraModeSet(row.lcu, cu.depth, w.z, cu.part_mode == PartMode::kNxN ? cu.Units() / 4 : cu.Units());
  }
  RoughResult r;
  for (int m = 0; m < kNumLumaModes; ++m) {
    if (set[static_cast<size_t>(m)] < 0) continue;
    const uint32_t cost = Satd(w.src, 64, ModePrediction(row, w, m), w.n, w.n);
    if (cost <= 20) {
      r = {static_cast<uint8_t>(m), cost, true};
      break;
    }
    if (cost < r.cost) r.cost = cost, r.mode = static_cast<uint8_t>(m);
  }
  return r;
}

// The rough decision of PU w: the candidates for the fine decision, the best mode first, then the most
// probable modes not yet listed. Returns how many of them go on.
int IntraRoughDecisionQ3(CoreRowState& row, const CuRecord& cu, const PuWork& w, const std::array<uint8_t, 3>& mpm,
                         int mpm_count, std::array<uint8_t, 3>& candidates, uint32_t* best_cost) {
  const RoughResult r = RoughModeSearch(row, cu, w);
  *best_cost = r.cost;
  int count = 0;
  candidates[static_cast<size_t>(count++)] = r.mode;
  if (!r.early) {
    for (int k = 0; k < mpm_count && count < 3; ++k) {
      const uint8_t m = mpm[static_cast<size_t>(k)];
      if (std::find(candidates.begin(), candidates.begin() + count, m) == candidates.begin() + count)
        candidates[static_cast<size_t>(count++)] = m;
    }
  }
  // Two candidates reach the residual coding only in 8x8 CUs; larger ones keep their rough choice.
  return cu.depth == 3 && !r.early ? std::min(count, 2) : 1;
}

// The level-4 rough decision: no fine decision follows, so the best mode becomes the PU's direction.
uint8_t IntraRoughDecisionQ4(CoreRowState& row, CuRecord& cu, const PuWork& w, uint32_t* best_cost) {
  const RoughResult r = RoughModeSearch(row, cu, w);
  *best_cost = r.cost;
  cu.luma_dir[static_cast<size_t>(w.pu)] = r.mode;
  return r.mode;
}

// The mode bits of a cost on the motion scale: a most probable mode codes in two or three bins, any other
// in six.
uint64_t ModeBitsWeight(const std::array<uint8_t, 3>& mpm, uint8_t mode) {
  return std::find(mpm.begin(), mpm.end(), mode) != mpm.end() ? 1 : 5;
}

// Gives the NxN PU's result to the LCU: the next PU predicts from this one's reconstruction and mode.
void MergeIntraPu(CoreRowState& row, const CuRecord& cu, const PuWork& w) {
  LcuAnalysis& lcu = row.lcu;
  const int s = cu.Size();
  uint8_t* dst = lcu.recon[0] + ZscanToLumaOffset[static_cast<size_t>(w.z)];
  CopyPredBlock(dst, 64, cu.recon[0] + w.offset, s, w.n, w.n);
  lcu.pred_mode[static_cast<size_t>(w.z)] = static_cast<uint8_t>(PredMode::kIntra);
  lcu.luma_dir[static_cast<size_t>(w.z)] = cu.luma_dir[static_cast<size_t>(w.pu)];
}

// The fine decision of PU w over `count` candidates: the winner's residual stays in the record.
uint32_t IntraFineDecisionQ3(const CodingCore& core, CoreRowState& row, CuRecord& cu, const PuWork& w,
                             const std::array<uint8_t, 3>& candidates, int count, RdCabacState& pu_state) {
  const uint64_t lambda = row.lcu.rd_lambda;
  uint32_t best_cost = 0xFFFFFFFFu;
  int best = -1;
  RdCabacState best_state;
  for (int k = 0; k < count; ++k) {
    cu.luma_dir[static_cast<size_t>(w.pu)] = candidates[static_cast<size_t>(k)];
    const uint32_t distortion =
        IntraLumaTuRd(core, cu, w, ModePrediction(row, w, candidates[static_cast<size_t>(k)]), w.n);
    RdCabacState st = pu_state;
    const uint32_t bits = LumaBits(cu, cu.part_mode == PartMode::kNxN ? w.pu : 0, st);
    const uint32_t cost = RdCost(distortion, bits, lambda);
    if (cost < best_cost) best_cost = cost, best = k, best_state = st;
  }
  // Re-code the winner when a later candidate overwrote its residual.
  if (best != count - 1) {
    cu.luma_dir[static_cast<size_t>(w.pu)] = candidates[static_cast<size_t>(best)];
    IntraLumaTuRd(core, cu, w, ModePrediction(row, w, candidates[static_cast<size_t>(best)]), w.n);
  }
  pu_state = best_state;
  return best_cost;
}

// An intra-only (reduced-analysis) LCU of an inter picture prices its intra 2Nx2N candidate on the
// prediction alone: it competes with merge and motion costs, and FinaliseBestCu codes the residual once the
// CU has won.
bool PricedOnPrediction(const CodingCore& core, const CoreRowState& row, const CuRecord& cu) {
  return !core.picture.i_picture && row.lcu.reduced_analysis && cu.part_mode != PartMode::kNxN;
}

// The level-3 decision of PU p: -1 when the CU gives up. The luma distortion of the PU is added to the
// record's; `pu_state` goes from the state before the PU to the state after it.
int IntraPuSearchQ3(const CodingCore& core, CoreRowState& row, CuRecord& cu, int p, bool may_give_up,
                    RdCabacState& pu_state) {
  LcuAnalysis& lcu = row.lcu;
  const bool nxn = cu.part_mode == PartMode::kNxN;
  const int depth = cu.depth;
  PuWork w = PuOf(cu, row, p);
  if (nxn && p > 0 && may_give_up) {
    // Give up when even the cheapest PU so far, repeated, cannot beat the depth's best.
    const CuRecord* best = lcu.best[depth];
    const uint64_t bound =
        (static_cast<uint64_t>(4 - p) * static_cast<uint64_t>(p + 5) * row.nxn.smallest_pu_cost) / 10 +
        row.nxn.fine_sum;
    if (best != nullptr && best->rd_cost < bound) return -1;
  }
  BuildIntraRefs(core, row, w);
  int mpm_count = 0;
  cu.mpm[static_cast<size_t>(p)] = DeriveMpm(row, w.z, &mpm_count);
  std::array<uint8_t, 3> candidates{};
  uint32_t rough = 0;
  const int count = IntraRoughDecisionQ3(row, cu, w, cu.mpm[static_cast<size_t>(p)], mpm_count, candidates, &rough);
  if (PricedOnPrediction(core, row, cu)) {
    const uint8_t mode = candidates[0];
    cu.luma_dir[0] = mode;
    CopyPredBlock(cu.pred[0], cu.Size(), ModePrediction(row, w, mode), w.n, w.n, w.n);
    const uint64_t bits_cost = (static_cast<uint64_t>(lcu.motion_lambda) * ModeBitsWeight(cu.mpm[0], mode)) >> 16;
    cu.distortion = rough;
    cu.rd_cost = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{rough} + 10 + bits_cost, 0xFFFFFFFEu));
    return 0;
  }
  if (nxn) {
    row.nxn.rough_sum += rough;
  } else if (depth == kMaxCuDepth) {
    row.nxn.rough_2nx2n = rough;
  }
  if (core.picture.i_picture && may_give_up) {
    const bool hopeless =
        (depth == 1 && rough > 20'000) || (depth == 2 && rough > 16'000) || (depth == 3 && !nxn && rough > 12'000);
    if (hopeless) return -1;
    if (nxn && CheckNxNEarlyStop(row.nxn, p) != 0) return -1;
  }
  const uint32_t pu_cost = IntraFineDecisionQ3(core, row, cu, w, candidates, count, pu_state);
  if (nxn) {
    row.nxn.fine_cost[static_cast<size_t>(p)] = pu_cost;
    row.nxn.fine_sum += pu_cost;
    row.nxn.smallest_pu_cost = std::min(row.nxn.smallest_pu_cost, pu_cost);
  }
  cu.distortion += Ssd(w.src, 64, cu.recon[0] + w.offset, cu.Size(), w.n);
  if (nxn) MergeIntraPu(row, cu, w);
  return 0;
}

// The level-4 4x4 luma TU of NxN PU w, coded at once so that the next PU predicts from its reconstruction:
// the SAD of source and prediction.
uint32_t IntraLumaTuQ4(const CodingCore& core, CoreRowState& row, CuRecord& cu, const PuWork& w, const uint8_t* pred) {
  const uint32_t sad = Sad(w.src, 64, pred, w.n, w.n);
  CodeLumaTu(core, cu, w, pred, w.n);
  MergeIntraPu(row, cu, w);
  return sad;
}

// The level-4 decision of PU p, on the SAD of its rough choice: adds the PU's cost to the record's. A
// 2Nx2N CU keeps the prediction for FinaliseBestCu, which codes the residual once the CU has won.
void IntraPuSearchQ4(const CodingCore& core, CoreRowState& row, CuRecord& cu, int p) {
  const bool nxn = cu.part_mode == PartMode::kNxN;
  PuWork w = PuOf(cu, row, p);
  BuildIntraRefs(core, row, w);
  int mpm_count = 0;
  cu.mpm[static_cast<size_t>(p)] = DeriveMpm(row, w.z, &mpm_count);
  uint32_t rough = 0;
  const uint8_t mode = IntraRoughDecisionQ4(row, cu, w, &rough);
  const uint64_t k = ModeBitsWeight(cu.mpm[static_cast<size_t>(p)], mode);
  const uint8_t* pred = ModePrediction(row, w, mode);
  uint32_t sad = 0;
  if (nxn) {
    sad = IntraLumaTuQ4(core, row, cu, w, pred);
  } else {
    CopyPredBlock(cu.pred[0] + w.offset, cu.Size(), pred, w.n, w.n, w.n);
    sad = Sad(w.src, 64, pred, w.n, w.n);
  }
  const auto d = static_cast<uint32_t>(sad * 1.4);
  const auto cost = d + static_cast<uint32_t>((row.lcu.motion_lambda * k + 0x8000) >> 16);
  cu.rd_cost = p == 0 ? cost : cu.rd_cost + cost;
  cu.distortion += d;
}

}  // namespace

// ---- Reference samples ----------------------------------------------------------------------------------------

int MarkRefAvailability(const LcuAnalysis& lcu, int component, int x, int y, int n, int first_z,
                        RefAvailability& flags) {
  const int shift = component == 0 ? 0 : 1;
  const int unit = 4 >> shift;  // samples of the component per 4x4 luma unit
  auto available = [&](int sx, int sy) { return UnitAvailable(lcu, sx << shift, sy << shift, first_z); };
  flags[0] = available(x - 1, y - 1);
  int count = flags[0] ? 1 : 0;
  for (int i = 0; i < 2 * n; i += unit) {
    const bool a = available(x + i, y - 1);
    const bool l = available(x - 1, y + i);
    for (int k = 0; k < unit && i + k < 2 * n; ++k) {
      flags[static_cast<size_t>(1 + i + k)] = a;
      flags[static_cast<size_t>(2 * n + 1 + i + k)] = l;
    }
    count += (a ? 1 : 0) + (l ? 1 : 0);
  }
  return count;
}

namespace {

void FillRefSamples(const CodingCore& core, const CoreRowState& row, int component, int x, int y, int n,
                    const RefAvailability& avail, int count, uint8_t* refs) {
  if (count == 0) {
    std::memset(refs, 128, static_cast<size_t>(4 * n + 1));
    return;
  }
  refs[0] = avail[0] ? SampleAt(core, row, component, x - 1, y - 1) : 0;
  for (int i = 0; i < 2 * n; ++i) {
    if (avail[static_cast<size_t>(1 + i)]) refs[1 + i] = SampleAt(core, row, component, x + i, y - 1);
    if (avail[static_cast<size_t>(2 * n + 1 + i)]) refs[2 * n + 1 + i] = SampleAt(core, row, component, x - 1, y + i);
  }
  // Substitution (H.265 8.4.4.2.2): from the bottom of the left column up, then the corner, then along the
  // row above; the first missing sample takes the first available one in that order.
  auto order = [&](int k) {  // k-th position of the search order
    return static_cast<size_t>(k < 2 * n ? 4 * n - k : (k == 2 * n ? 0 : k - 2 * n));
  };
  const int total = 4 * n + 1;
  int first = 0;
  while (!avail[order(first)]) ++first;
  if (first > 0) refs[order(0)] = refs[order(first)];
  for (int k = 1; k < total; ++k)
    if (!avail[order(k)]) refs[order(k)] = refs[order(k - 1)];
}

}  // namespace

void BuildLumaRefSamples(const CodingCore& core, const CoreRowState& row, int x, int y, int n,
                         const RefAvailability& flags, int count, uint8_t* refs) {
  FillRefSamples(core, row, 0, x, y, n, flags, count, refs);
}

void BuildChromaRefSamples(const CodingCore& core, const CoreRowState& row, int component, int x, int y, int n,
                           const RefAvailability& flags, int count, uint8_t* refs) {
  FillRefSamples(core, row, component, x, y, n, flags, count, refs);
}

void BuildChromaRefs(const CodingCore& core, const CoreRowState& row, const CuRecord& cu, ChromaRefs& refs) {
  const int m = cu.Size() / 2;
  const int cx = cu.pel_x / 2, cy = cu.pel_y / 2;
  RefAvailability flags{};
  const int count = MarkRefAvailability(row.lcu, 1, cx, cy, m, cu.z, flags);
  BuildChromaRefSamples(core, row, 1, cx, cy, m, flags, count, refs.cb.data());
  BuildChromaRefSamples(core, row, 2, cx, cy, m, flags, count, refs.cr.data());
}

ChromaCandList BuildChromaCandList(uint8_t luma_dir) {
  ChromaCandList list = {kPlanar, 26, 10, kDc, luma_dir};
  for (int k = 0; k < kDerivedChromaEntry; ++k)
    if (list[static_cast<size_t>(k)] == luma_dir) list[static_cast<size_t>(k)] = 34;
  return list;
}

void PredictChromaMode(uint8_t* dst, ptrdiff_t stride, const uint8_t* refs, int mode, int size) {
  Predict(dst, stride, refs, mode, size, false);
}

void FilterLumaRefs(const uint8_t* refs, int n, uint8_t* filtered) {
  const int corner = refs[0];
  const int above_last = refs[2 * n], left_last = refs[4 * n];
  if (n == 32 && std::abs(corner + above_last - 2 * refs[n]) < 8 &&
      std::abs(corner + left_last - 2 * refs[3 * n]) < 8) {
    filtered[0] = refs[0];
    for (int i = 0; i < 63; ++i) {
      filtered[1 + i] = static_cast<uint8_t>(((63 - i) * corner + (i + 1) * above_last + 32) >> 6);
      filtered[65 + i] = static_cast<uint8_t>(((63 - i) * corner + (i + 1) * left_last + 32) >> 6);
    }
    filtered[64] = refs[64];
    filtered[128] = refs[128];
    return;
  }
  g_H265E_Primitives.LumaCu[Log2Of(n) - 2].IntraFilter(refs, filtered);
}

bool UsesFilteredRefs(int mode, int n) {
  // A 64x64 block is predicted in 32x32 transform blocks, with their rule.
  return n > 4 && (g_IntraFilterFlags.mode[mode] & std::min(n, 32)) != 0;
}

std::array<uint8_t, 3> DeriveMpm(const CoreRowState& row, int z, int* count) {
  const LcuAnalysis& lcu = row.lcu;
  const int ux = ZscanToPelX[static_cast<size_t>(z)], uy = ZscanToPelY[static_cast<size_t>(z)];
  // A: the unit left of the PU's first unit; B: the unit above it, DC when above the LCU (H.265 8.4.2).
  int a = kDc, b = kDc;
  if (ux > 0) {
    const int za = RasterToZscan[static_cast<size_t>((uy >> 2) * 16 + ((ux - 4) >> 2))];
    if (za < z && lcu.pred_mode[static_cast<size_t>(za)] == static_cast<uint8_t>(PredMode::kIntra))
      a = lcu.luma_dir[static_cast<size_t>(za)];
  } else if (lcu.pel_x > 0 && row.left_intra[static_cast<size_t>(uy >> 2)] != 0) {
    a = row.left_luma_dir[static_cast<size_t>(uy >> 2)];
  }
  if (uy > 0) {
    const int zb = RasterToZscan[static_cast<size_t>(((uy - 4) >> 2) * 16 + (ux >> 2))];
    if (zb < z && lcu.pred_mode[static_cast<size_t>(zb)] == static_cast<uint8_t>(PredMode::kIntra))
      b = lcu.luma_dir[static_cast<size_t>(zb)];
  }
  std::array<uint8_t, 3> mpm{};
  if (a == b) {
    *count = 1;
    if (a < 2) {
      mpm = {kPlanar, kDc, 26};
    } else {
      mpm = {static_cast<uint8_t>(a), static_cast<uint8_t>(2 + ((a + 29) % 32)),
             static_cast<uint8_t>(2 + ((a - 1) % 32))};
    }
  } else {
    *count = 2;
    const int c = (a != kPlanar && b != kPlanar) ? kPlanar : ((a != kDc && b != kDc) ? kDc : 26);
    mpm = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)};
  }
  return mpm;
}

std::array<int8_t, kNumLumaModes> SelectIntraModeSet(const LcuAnalysis& lcu, int depth, int z, int units) {
  (void)depth;
  int groups[5] = {};
  static constexpr int kGroupOfClass[7] = {0, 1, 2, 3, 4, 0, 1};
  for (int u = z; u < z + units; ++u) {
    const uint32_t cls = lcu.edge_class[static_cast<size_t>(u)];
    if (cls < 7) ++groups[kGroupOfClass[cls]];
  }
  int dominant = 0;
  for (int g = 1; g < 5; ++g)
    if (groups[g] > groups[dominant]) dominant = g;
  static constexpr int kSets[5][9] = {{0, 1, 10, 18, 22, 26, 30, 34, -1},
                                      {0, 1, 2, 6, 10, 14, 18, 26, -1},
                                      {0, 1, 2, 6, 10, 26, 30, 34, -1},
                                      {0, 1, 10, 14, 18, 22, 26, -1, -1},
                                      {0, 1, 10, 26, -1, -1, -1, -1, -1}};
  std::array<int8_t, kNumLumaModes> set{};
  set.fill(-1);
  for (int m : kSets[dominant])
    if (m >= 0) set[static_cast<size_t>(m)] = static_cast<int8_t>(m);
  return set;
}

// ---- CU evaluation ----------------------------------------------------------------------------------------------

int CheckIntraCuQuality3(CodingCore& core, CoreRowState& row, int depth, PartMode part_mode, int z, bool may_give_up) {
  LcuAnalysis& lcu = row.lcu;
  CuRecord* cu = TakeCuRecord(row.lcu, depth);
  if (cu == nullptr || !SetUpIntraRecord(core, row, *cu, depth, part_mode, z)) return -1;
  if (!row.edge_map_built) {
    BuildEdgeDirMap(lcu);
    row.edge_map_built = true;
  }
  const bool nxn = part_mode == PartMode::kNxN;
  auto& slots = row.rd.slots[static_cast<size_t>(depth)];
  RdCabacState pu_state = slots[0];
  CuRecord*& best = lcu.best[depth];
  if (PricedOnPrediction(core, row, *cu)) {
    IntraPuSearchQ3(core, row, *cu, 0, may_give_up, pu_state);
    if (best == nullptr || cu->rd_cost < best->rd_cost) best = cu;
    return 0;
  }
  if (nxn) {
    row.nxn.rough_sum = 0;
    row.nxn.rough_prev = 0;
    row.nxn.smallest_increase = 0xFFFFFFFFu;
    row.nxn.fine_sum = 0;
    row.nxn.smallest_pu_cost = 0xFFFFFFFFu;
  }
  for (int p = 0; p < (nxn ? 4 : 1); ++p)
    if (IntraPuSearchQ3(core, row, *cu, p, may_give_up, pu_state) != 0) return -1;
  if (nxn) {
    // The luma flags of an NxN CU sit at transform depth 1 in each quarter's record.
    for (int k = 0; k < 4; ++k) cu->cbf[static_cast<size_t>(k)][0] &= 2;
  }
  ChromaRefs refs;
  BuildChromaRefs(core, row, *cu, refs);
  RdCabacState st = slots[0];
  IntraChromaDecision(core, row, *cu, BuildChromaCandList(cu->luma_dir[0]), refs, st);
  if (best == nullptr || cu->rd_cost < best->rd_cost) {
    best = cu;
    slots[1] = st;
  }
  return 0;
}

int CheckIntraCuQuality4(CodingCore& core, CoreRowState& row, int depth, PartMode part_mode, int z) {
  // Level 4 decides on SAD of the rough choice; the residual is coded once the CU has won (FinaliseBestCu).
  LcuAnalysis& lcu = row.lcu;
  CuRecord* cu = TakeCuRecord(row.lcu, depth);
  if (cu == nullptr || !SetUpIntraRecord(core, row, *cu, depth, part_mode, z)) return -1;
  if (!row.edge_map_built) {
    BuildEdgeDirMap(lcu);
    row.edge_map_built = true;
  }
  const bool nxn = part_mode == PartMode::kNxN;
  for (int p = 0; p < (nxn ? 4 : 1); ++p) IntraPuSearchQ4(core, row, *cu, p);
  if (nxn)
    for (int k = 0; k < 4; ++k) cu->cbf[static_cast<size_t>(k)][0] &= 2;
  CuRecord*& best = lcu.best[depth];
  if (best == nullptr || cu->rd_cost < best->rd_cost) best = cu;
  return 0;
}

void FinaliseBestCu(CodingCore& core, CoreRowState& row, int depth) {
  CuRecord* cu = row.lcu.best[depth];
  if (cu == nullptr) return;
  if (cu->pred_mode == PredMode::kIntra) {
    ChromaRefs refs;
    BuildChromaRefs(core, row, *cu, refs);
    PredictDerivedChroma(*cu, BuildChromaCandList(cu->luma_dir[0]), refs);
    if (cu->part_mode == PartMode::kNxN) {
      CodeIntraChromaFinal(core, row, *cu);
    } else {
      CodeIntraCuFinal(core, row, *cu);
    }
  }
  CommitBestCu(row.lcu, *cu);
}

// ---- Coding tree -------------------------------------------------------------------------------------------------

int CheckNxNEarlyStop(NxNAccumulators& acc, int pu) {
  const uint32_t increase = acc.rough_sum - acc.rough_prev;
  acc.smallest_increase = std::min(acc.smallest_increase, increase);
  acc.rough_prev = acc.rough_sum;
  const uint64_t bound =
      static_cast<uint64_t>(3 - pu) * static_cast<uint64_t>(pu + 5) * acc.smallest_increase / 10 + acc.rough_sum;
  return bound > acc.rough_2nx2n ? -1 : 0;
}

uint32_t DepthThreshold(int depth, uint64_t lambda, int level) {
  if (depth <= 0 || depth > kMaxCuDepth) return 0xFFFFFFFFu;
  static constexpr uint32_t kFloor3[4] = {0, 800, 200, 50}, kScale3[4] = {0, 150, 42, 25};
  static constexpr uint32_t kFloor4[4] = {0, 500, 200, 50}, kScale4[4] = {0, 100, 50, 25};
  const bool fast = level == 4;
  const uint64_t scaled = ((fast ? kScale4 : kScale3)[depth] * lambda) >> 16;
  return static_cast<uint32_t>(std::max<uint64_t>((fast ? kFloor4 : kFloor3)[depth], scaled));
}

uint32_t NxNGate(uint64_t lambda, int level) {
  const uint64_t scaled = level == 4 ? (60 * lambda) >> 16 : (15 * lambda) >> 13;
  return static_cast<uint32_t>(std::max<uint64_t>(56, scaled));
}

namespace {

constexpr int kScreenContent = 2;
constexpr int kNaturalContent = 1;

}  // namespace

void SavePalettePredictor(LcuAnalysis& lcu, int d) {
  const auto di = static_cast<size_t>(d);
  if (lcu.saved_palette_predictor_gen[di] != lcu.palette_predictor_gen) {
    lcu.saved_palette_predictor[di] = lcu.palette_predictor;
    lcu.saved_palette_predictor_gen[di] = lcu.palette_predictor_gen;
  }
  lcu.saved_palette_predictor_size[di] = lcu.palette_predictor_size;
  if (d == 1) lcu.palette_latest_size = {-1, -1, -1, -1};
}

int RegionClassQ3(const CodingCore& core, const LcuAnalysis& lcu, int d, int z) {
  const CorePicture& pic = core.picture;
  if (pic.lcu_class_info == nullptr) return kClassMixed;
  const H265E_LCU_CLASS_INFO& info = pic.lcu_class_info[lcu.lcu_y * pic.width_lcus + lcu.lcu_x];
  if (d == 0) return info.ucLcuClass;
  if (d == 1) return info.aucQuadClass[z / 64];
  return info.aucClass16[z / 16];
}

uint32_t PaletteBitsQuality3(CuRecord& cu, void* user) {
  auto& row = *static_cast<CoreRowState*>(user);
  PaletteSyntaxStore store;
  const PaletteSyntax syntax = BuildPaletteSyntax(PaletteDataOf(cu), cu.Size(), store);
  RdCabacState& st = row.palette_state;
  st = row.rd.slots[cu.depth][0];
  return PaletteCuBits(cu, syntax, st);
}

void AnalyseIntraCuQuality3(CodingCore& core, CoreRowState& row, int d, int z, int child) {
  LcuAnalysis& lcu = row.lcu;
  const size_t mark = lcu.arena.Used();
  lcu.best[d] = nullptr;
  lcu.taken[d] = 0;
  const int n = kLcuUnits >> (2 * d);
  const bool inside = CuInPicture(lcu, d, z);
  const uint64_t lambda = lcu.rd_lambda;
  auto& slots = row.rd.slots;
  SavePalettePredictor(lcu, d);
  const int cc = core.picture.iContentClass;
  const int region = RegionClassQ3(core, lcu, d, z);
  if (d >= 1) lcu.block_class[static_cast<size_t>(z)] = static_cast<uint8_t>(region);
  // Text regions of screen pictures go to palette and block copy rather than intra prediction.
  const bool intra_leaves = !(region == kClassText && cc != kNaturalContent);
  const bool block_copy = core.picture.ibc_on && cc == kScreenContent;
  bool try_split = d < kMaxCuDepth;
  if (d >= 1 && inside) {
    row.nxn.rough_2nx2n = 0xFFFFFFFFu;  // until this node's 2Nx2N rough decision gives it
    if (intra_leaves) CheckIntraCuQuality3(core, row, d, PartMode::k2Nx2N, z, true);
    // A block copy that the merge pre-check found as a skip CU ends the node.
    uint32_t copy_cost = kCostNotEvaluated;
    if (block_copy && !BestBelow(lcu, d, DepthThreshold(d, lambda, 3)) &&
        CheckIbc2Nx2NQuality3(lcu, d, z, &copy_cost) == 1) {
      lcu.arena.Release(mark);
      if (CuRecord* best = lcu.best[d]; best != nullptr && best->depth == d) CommitBestCu(lcu, *best);
      return;
    }
    const bool palette_region = (cc == kScreenContent && (region == kClassMixed || region == kClassText)) ||
                                (cc == kNaturalContent && region == kClassText);
    if (palette_region && PaletteAllowed(core) && !BestBelow(lcu, d, DepthThreshold(d, lambda, 3))) {
      CheckPaletteCuQuality3(lcu, d, 0, z, child);
      const CuRecord* best = lcu.best[d];
      if (best != nullptr && best->pred_mode == PredMode::kPalette && best->depth == d)
        slots[static_cast<size_t>(d)][1] = row.palette_state;
    }
    if (d == kMaxCuDepth) {
      const CuRecord* best = lcu.best[d];
      if (intra_leaves && (best == nullptr || NxNGate(lambda, 3) <= best->rd_cost)) {
        slots[3][4] = slots[3][0];
        CheckIntraCuQuality3(core, row, d, PartMode::kNxN, z, true);
        slots[3][0] = slots[3][4];
      }
      if (block_copy) {
        const uint32_t gate = NxNGate(lambda, 3);
        const uint32_t b = lcu.best[d] != nullptr ? lcu.best[d]->rd_cost : 0xFFFFFFFFu;
        if (gate <= b) {
          uint32_t halves = kCostNotEvaluated;
          CheckIbcNx2NQuality3(lcu, d, z, &halves);
          if (gate <= std::min(b, halves)) CheckIbc2NxNQuality3(lcu, d, z);
        }
      }
      // An 8x8 node always keeps a CU: without one its parent would read the cost of nothing.
      if (lcu.best[d] == nullptr) CheckIntraCuQuality3(core, row, d, PartMode::k2Nx2N, z, false);
    }
    if (lcu.best[d] != nullptr) {
      RdCabacState st = slots[static_cast<size_t>(d)][1];
      AddSplitFlagCost(lcu.best[d], d, st);
      slots[static_cast<size_t>(d)][1] = st;
    }
    const CuRecord* best = lcu.best[d];
    if (d == kMaxCuDepth || (best != nullptr && best->rd_cost < DepthThreshold(d, lambda, 3))) try_split = false;
  }
  if (try_split) {
    CuRecord* split = TakeCuRecord(row.lcu, d);
    if (split != nullptr) {
      ResetCuRecord(*split, d + 1, z);
      split->z = static_cast<uint8_t>(z);
      bool stopped = false;
      for (int c = 0; c < 4 && !stopped; ++c) {
        const int zc = z + c * n / 4;
        if (lcu.in_picture[static_cast<size_t>(zc)] == 0) continue;
        slots[static_cast<size_t>(d + 1)][0] =
            c == 0 ? slots[static_cast<size_t>(d)][0] : slots[static_cast<size_t>(d + 1)][1];
        AnalyseIntraCuQuality3(core, row, d + 1, zc, c);
        const CuRecord* cb = lcu.best[d + 1];
        if (cb != nullptr) {
          split->rd_cost += cb->rd_cost;
          split->distortion += cb->distortion;
          split->rate_bits += cb->rate_bits;
        }
        const CuRecord* best = lcu.best[d];
        if (best != nullptr && best->rd_cost <= split->rd_cost) stopped = true;
      }
      if (!stopped) {
        RdCabacState st = slots[static_cast<size_t>(d + 1)][1];
        if (inside) AddSplitFlagCost(split, d, st);
        slots[static_cast<size_t>(d)][2] = st;
        if (lcu.best[d] == nullptr || split->rd_cost < lcu.best[d]->rd_cost) {
          slots[static_cast<size_t>(d)][1] = slots[static_cast<size_t>(d)][2];
          lcu.best[d] = split;
        }
      }
    }
  }
  lcu.arena.Release(mark);
  CuRecord* best = lcu.best[d];
  if (best != nullptr && best->depth == d && best->rd_cost != kCostNotEvaluated) {
    // The best leaf's buffers lie above the mark; nothing takes from the arena before the commit.
    CommitBestCu(lcu, *best);
  }
}

void AnalyseIntraCuQuality4(CodingCore& core, CoreRowState& row, int d, int z, int child) {
  LcuAnalysis& lcu = row.lcu;
  const LcuPrepareResult& pre = row.pre;
  const size_t mark = lcu.arena.Used();
  lcu.best[d] = nullptr;
  lcu.taken[d] = 0;
  SavePalettePredictor(lcu, d);
  const int n = kLcuUnits >> (2 * d);
  const bool inside = CuInPicture(lcu, d, z);
  const uint64_t lambda2 = lcu.lambda2;
  const int cc = core.picture.iContentClass;
  const uint32_t t_d = DepthThreshold(d, lambda2, 4);
  const bool palette_on = PaletteAllowed(core) && cc == kScreenContent;
  // The region's kind (t) and split advice (s) from the pre-analysis decide which leaves are tried (L)
  // and whether the split is (X).
  bool leaves = inside && d >= 1;
  bool split = d == 0;
  int t = kRegionUnset;
  int value8 = kRegionUnset;
  if (d == 1 || d == 2) {
    t = d == 1 ? pre.type32[static_cast<size_t>(z / 64)] : pre.type16[static_cast<size_t>(z / 16)];
    const int s = d == 1 ? pre.split32[static_cast<size_t>(z / 64)] : pre.split16[static_cast<size_t>(z / 16)];
    if (cc == kScreenContent) {
      if (s == 1) {
        if (t != kRegionText) leaves = false;
        split = true;
      } else if (s == 0) {
        split = !inside || t == kRegionText;
      } else {
        split = true;
      }
    } else {
      if (s == 1 && t != kRegionText) leaves = false;
      split = !(s == 0 && leaves);
      if (t == kRegionText) split = true, leaves = false;
    }
  } else if (d == kMaxCuDepth) {
    t = pre.c8[static_cast<size_t>(z / 4)];
    value8 = pre.value8[static_cast<size_t>(z / 4)];
  }
  if (d >= 1) lcu.block_class[static_cast<size_t>(z)] = static_cast<uint8_t>(t);
  const bool intra_kind = t != kRegionText || cc == kNaturalContent;
  const bool block_copy = core.picture.ibc_on && cc == kScreenContent;
  bool node_done = false;
  if (leaves && d < kMaxCuDepth) {
    const bool screen_unit = pre.eval_map[static_cast<size_t>(z + d)] == 0;
    if (intra_kind && pre.eval_map[static_cast<size_t>(z + d)] == 1)
      CheckIntraCuQuality4(core, row, d, PartMode::k2Nx2N, z);
    if (palette_on && t == kRegionText && !BestBelow(lcu, d, t_d)) {
      CheckPaletteCuQuality4(lcu, d, 0, z, child);
      const CuRecord* best = lcu.best[d];
      if (best != nullptr && best->pred_mode == PredMode::kPalette) {
        const PaletteInfo info = UnpackPaletteInfo(best->palette_info);
        node_done = info.measure < kPaletteMeasureLimit[d] && best->distortion < kPaletteDistortionLimit[d];
      }
    }
    // Block copy is tried on 16x16 CUs only; a static block that copies badly asks for the split.
    if (!node_done && block_copy && d == 2 && (t == kRegionText || screen_unit) && !BestBelow(lcu, d, t_d)) {
      const int r = CheckIbc2Nx2NQuality4(lcu, d, z);
      if (r == 1) node_done = true;
      if (r == 2) split = true;
    }
  } else if (leaves) {
    const bool screen_unit = pre.eval_map[static_cast<size_t>(z + 3)] == 0;
    if (intra_kind && value8 == 0 && !screen_unit) CheckIntraCuQuality4(core, row, d, PartMode::k2Nx2N, z);
    const bool copy_unit = t == kRegionMixed || t == kRegionText || screen_unit;
    if (block_copy && copy_unit && !BestBelow(lcu, d, t_d) && CheckIbc8x8Quality4(lcu, d, z) == 1) node_done = true;
    if (!node_done && palette_on && (t == kRegionText || screen_unit) && !BestBelow(lcu, d, t_d))
      CheckPaletteCuQuality4(lcu, d, 0, z, child);
    const uint32_t gate = NxNGate(lambda2, 4);
    const bool skip_nxn =
        node_done || !intra_kind || (value8 == 0 && lcu.best[d] != nullptr) || BestBelow(lcu, d, gate);
    if (!skip_nxn) {
      CheckIntraCuQuality4(core, row, d, PartMode::kNxN, z);
      if (BestBelow(lcu, d, kCostNotEvaluated) && lcu.best[d]->rd_cost > kLevel4SplitCost)
        CheckIntraCuQuality4(core, row, d, PartMode::k2Nx2N, z);
    }
    // An 8x8 node always keeps a CU: without one its parent would read the cost of nothing.
    if (lcu.best[d] == nullptr) CheckIntraCuQuality4(core, row, d, PartMode::k2Nx2N, z);
  }
  if (!node_done && d < kMaxCuDepth) {
    const CuRecord* best = lcu.best[d];
    if (best == nullptr || best->rd_cost > kLevel4SplitCost) split = true;
    if (best != nullptr && d >= 1 && best->rd_cost < t_d && best->rd_cost <= kLevel4SplitCost) split = false;
    if (split) {
      CuRecord* record = TakeCuRecord(row.lcu, d);
      if (record != nullptr) {
        ResetCuRecord(*record, d + 1, z);
        record->z = static_cast<uint8_t>(z);
        for (int c = 0; c < 4; ++c) {
          const int zc = z + c * n / 4;
          if (lcu.in_picture[static_cast<size_t>(zc)] == 0) continue;
          AnalyseIntraCuQuality4(core, row, d + 1, zc, c);
          if (const CuRecord* cb = lcu.best[d + 1]) record->rd_cost += cb->rd_cost;
          const CuRecord* leaf = lcu.best[d];
          if (c < 3 && leaf != nullptr && leaf->rd_cost <= record->rd_cost) break;
        }
        if (lcu.best[d] == nullptr || record->rd_cost < lcu.best[d]->rd_cost) lcu.best[d] = record;
      }
    }
  }
  lcu.arena.Release(mark);
  CuRecord* best = lcu.best[d];
  if (best == nullptr || best->depth != d) return;
  if (best->pred_mode == PredMode::kInter && !best->skip) FinishInterCu(*best);
  FinaliseBestCu(core, row, d);
}

}  // namespace ovx_h265e
