// Macroblock mode decision of P slices: P skip, inter with one 16x16 partition, or intra. Every candidate
// costs SAD plus lambda times an estimate of its bits. P skip is probed first next to skipped neighbours
// and taken at once where the neighbourhood is all skipped; intra is tried against the inter cost as its
// budget; sub-sample refinement runs only where the inter cost is high enough to matter.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "h264_encoder/residual/quant_tables.h"
#include "h264_encoder/slice/slice_coder.h"

namespace ovx_h264e {
namespace {

bool IsSkip(const RowRecord* m) { return m && m->type == kMbPSkip; }

}  // namespace

void SliceCoder::AnalyseMbIntra() {
  DecideIntraMb(0x3FFFFFFF);
  DecideChromaIntra();
  CommitIntraDecision();
}

bool SliceCoder::ProbeSkip() {
  // In skip mode every probed macroblock passes; its prediction is formed when it is coded.
  if (ctx_.rc->skip_mode == 1) return true;
  const FrameRecord& r0 = *enc_.refs[0];
  const MotionVector mv = ClampToOuter(mb_.skip_mv);
  uint8_t* rec = mb_.rec_luma();
  McLumaPartition(r0, mv, rec, kRecStride, 16, 16);

  // Luma: would any 4x4 block keep levels after the inter decimation?
  int16_t dct[16][16];
  int16_t scan[16];
  dsp_.Sub16x16Dct(dct, mb_.enc, rec);
  const uint16_t* mf = enc_.mf4[mb_.qp];
  const uint16_t* bias = enc_.bias4[mb_.qp][1];
  int score = 0;
  for (int g = 0; g < 4; ++g) {
    const int mask = dsp_.Quant4x4x4(dct + 4 * g, mf, bias);
    for (int j = 0; j < 4; ++j) {
      if (!(mask >> j & 1)) continue;
      dsp_.Zigzag4x4(scan, dct[4 * g + j]);
      score += dsp_.DecimateScore16(scan);
      if (score >= 6) return false;
    }
  }

  PredictChroma(r0, mv);
  const int qpc = mb_.qpc;
  const int32_t t = (SkipThreshold(qpc) + 32) >> 6;
  const uint16_t* cmf = enc_.mf4[qpc];
  const uint16_t* cbias = enc_.bias4[qpc][1];
  for (int c = 0; c < 2; ++c) {
    const uint8_t* src = mb_.enc + (c ? kEncV : kEncU);
    uint8_t* pred = c ? mb_.rec_v() : mb_.rec_u();
    const int32_t ssd = dsp_.Ssd.Ssd8x8(pred, kRecStride, src, kEncStride);
    if (ssd < t) continue;
    int16_t dc[4];
    dsp_.Sub8x8DctDc(dc, src, pred);
    if (dsp_.Quant2x2Dc(dc, cmf[0] >> 1, 2 * cbias[0])) return false;
    if (ssd < 4 * t) continue;
    int16_t ac[4][16];
    dsp_.Sub8x8Dct(ac, src, pred);
    for (auto& blk : ac) blk[0] = 0;
    const int mask = dsp_.Quant4x4x4(ac, cmf, cbias);
    int plane_score = 0;
    for (int j = 0; j < 4; ++j) {
      if (!(mask >> j & 1)) continue;
      dsp_.Zigzag4x4(scan, ac[j]);
      scan[0] = 0;
      plane_score += dsp_.DecimateScore15(scan);
      if (plane_score >= 7) return false;
    }
  }
  return true;
}

void SliceCoder::CodeSkip(bool predict) {
  mb_.type = kMbPSkip;
  mb_.ref = 0;
  mb_.mv = mb_.skip_mv;
  mb_.mvp = mb_.skip_mvp;
  // The decoder predicts with the unclamped vector; beyond the reach the border repeats the same samples.
  if (predict) PredictInterWith(*enc_.refs[0], ClampToOuter(mb_.skip_mv));
  mb_.cbp_luma = mb_.cbp_chroma = 0;
  mb_.nz_luma = 0;
  mb_.transform_8x8 = false;
  mb_.dc_flags = 0;
  std::memset(mb_.total_coeff, 0, sizeof mb_.total_coeff);
}

void SliceCoder::FinishInterDecision(int cost16) {
  mb_.type = kMbP16x16;
  // Sub-sample refinement only where the full-sample match costs enough for it to pay.
  if (cost16 >= (mb_.qp + 10) * enc_.ctrl.iFMEThresh) {
    rec16_.cost -= mb_.lambda * RefIdxBits(enc_.ref_count - 1, rec16_.ref);
    RefineSubPel(rec16_);
  }
  mb_.ref = rec16_.ref;
  mb_.mv = rec16_.mv;
  mb_.mvp = rec16_.ref == 0 ? mb_.skip_mvp : PredictMv(rec16_.ref);
  mb_.transform_8x8 = false;
  if (enc_.pps.transform_8x8) {
    // The 8x8 transform when its Hadamard measure of the residual is the lower one; a tie keeps 4x4.
    McMb();
    const int s4 = dsp_.Satd.Satd16x16(mb_.enc, kEncStride, mb_.rec_luma(), kRecStride);
    const int s8 = dsp_.Sa8d.Sa8d16x16(mb_.enc, kEncStride, mb_.rec_luma(), kRecStride);
    mb_.transform_8x8 = s8 < s4;
  }
}

void SliceCoder::EncodeInterMb() {
  // With the 8x8 transform on, the transform-size decision has formed the prediction already.
  if (!enc_.pps.transform_8x8) McMb();
  if (mb_.transform_8x8) {
    EncodeInterLuma8x8Decimated();
  } else {
    EncodeInterLuma4x4Decimated();
  }
  if (mb_.cbp_luma == 0) mb_.transform_8x8 = false;
  EncodeChromaResidual(false);
  // Nothing to code, reference 0 and the skip vector: that is P skip.
  if (mb_.cbp_luma == 0 && mb_.cbp_chroma == 0 && mb_.ref == 0 && mb_.mv == mb_.skip_mv) mb_.type = kMbPSkip;
}

int SliceCoder::AnalyseMbP() {
  SetMbSearchRange();
  PredictSkipMv();
  const Neighbours& nb = mb_.nb;
  const bool skip_mode = ctx_.rc->skip_mode == 1;
  const bool neighbour_skip = IsSkip(nb.left) || IsSkip(nb.top) || IsSkip(nb.top_right) || IsSkip(nb.top_left);
  const bool all_skip = IsSkip(nb.left) && IsSkip(nb.top) && IsSkip(nb.top_right);
  bool skip_ok = false;
  if (neighbour_skip || skip_mode) {
    skip_ok = ProbeSkip();
    if (skip_ok && (all_skip || skip_mode)) {
      // The probe left the prediction in place, except in skip mode.
      CodeSkip(skip_mode);
      return 1;
    }
  }

  const int cost16 = SearchInter16x16(mb_.skip_mvp);
  const int intra = DecideIntraMb(cost16);
  if (intra < cost16) {
    DecideChromaIntra();
    return 0;
  }
  if (skip_ok && std::abs(rec16_.mv.x - mb_.skip_mv.x) < 4 && std::abs(rec16_.mv.y - mb_.skip_mv.y) < 4) {
    // The search and the intra check have overwritten the probe's prediction.
    CodeSkip(true);
    return 1;
  }
  FinishInterDecision(cost16);
  return 1;
}

// P skip and inter decisions are in place already; an intra one takes its type now.
void SliceCoder::CommitMbDecision(int result) {
  if (result == 0) CommitIntraDecision();
}

void SliceCoder::EncodeMb() {
  if (IsIntra(mb_.type)) {
    EncodeIntraMb();
  } else if (mb_.type != kMbPSkip) {
    EncodeInterMb();
  }
}

}  // namespace ovx_h264e
