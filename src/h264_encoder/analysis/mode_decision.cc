// Macroblock mode decision: intra 16x16 and 4x4 with the chroma mode, inter 16x16 against the
// references, and the skip probe. Costs are Hadamard distortion plus lambda times the header bits.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "h264_encoder/bitstream/bit_writer.h"
#include "h264_encoder/slice/slice_coder.h"

namespace ovx_h264e {

int SliceCoder::Intra16Variant(int mode) const {
  if (mode != kI16Dc) return mode;
  if (mb_.nb.left && mb_.nb.top) return kI16Dc;
  if (mb_.nb.left) return kI16DcLeft;
  if (mb_.nb.top) return kI16DcTop;
  return kI16Dc128;
}

int SliceCoder::ChromaVariant(int mode) const {
  if (mode != kIcDc) return mode;
  if (mb_.nb.left && mb_.nb.top) return kIcDc;
  if (mb_.nb.left) return kIcDcLeft;
  if (mb_.nb.top) return kIcDcTop;
  return kIcDc128;
}

// Availability of the left and top neighbours of a 4x4 block inside the macroblock.
static bool LeftOf4x4(const MacroblockWork& mb, int bx) { return bx > 0 || mb.nb.left != nullptr; }
static bool TopOf4x4(const MacroblockWork& mb, int by) { return by > 0 || mb.nb.top != nullptr; }

bool SliceCoder::Intra4ModeAllowed(int mode, int bx, int by) const {
  const bool l = LeftOf4x4(mb_, bx), t = TopOf4x4(mb_, by);
  const bool tl = (bx > 0 && by > 0) || (bx == 0 && by > 0 && mb_.nb.left) || (by == 0 && bx > 0 && mb_.nb.top) ||
                  (bx == 0 && by == 0 && mb_.nb.top_left);
  switch (mode) {
    case kI4V:
    case kI4Ddl:
    case kI4Vl:
      return t;
    case kI4H:
    case kI4Hu:
      return l;
    case kI4Dc:
      return true;
    default:  // DDR, VR, HD need left, top and the corner
      return l && t && tl;
  }
}

int SliceCoder::Intra4Variant(int mode, int bx, int by) const {
  if (mode != kI4Dc) return mode;
  const bool l = LeftOf4x4(mb_, bx), t = TopOf4x4(mb_, by);
  if (l && t) return kI4Dc;
  if (l) return kI4DcLeft;
  if (t) return kI4DcTop;
  return kI4Dc128;
}

int SliceCoder::PredictedIntra4Mode(int blk) const {
  const int bx = blk & 3, by = blk >> 2;
  int a, b;
  if (bx > 0) {
    a = mb_.i4_modes[blk - 1];
  } else if (mb_.nb.left) {
    a = (mb_.nb.left->type == kMbI4x4 || mb_.nb.left->type == kMbI8x8) ? mb_.nb.left->intra4x4[blk + 3] : 2;
  } else {
    return 2;
  }
  if (by > 0) {
    b = mb_.i4_modes[blk - 4];
  } else if (mb_.nb.top) {
    b = (mb_.nb.top->type == kMbI4x4 || mb_.nb.top->type == kMbI8x8) ? mb_.nb.top->intra4x4[blk + 12] : 2;
  } else {
    return 2;
  }
  return a < b ? a : b;
}

// Writes the four samples to the right of the row above a 4x4 block where the standard substitutes them.
void SliceCoder::PrepareTopRight(int bx, int by) {
  uint8_t* blk = mb_.rec_luma() + by * 4 * kRecStride + bx * 4;
  bool available;
  if (by == 0) {
    available = bx < 3 ? mb_.nb.top != nullptr : mb_.nb.top_right != nullptr;
  } else {
    const int raster = by * 4 + bx;
    available = !(bx == 3 || raster == 5 || raster == 13 || raster == 7 || raster == 15);
  }
  if (!available && TopOf4x4(mb_, by)) std::memset(blk - kRecStride + 4, blk[-kRecStride + 3], 4);
}

int SliceCoder::AnalyseIntra16x16(int* best_mode) {
  uint8_t* rec = mb_.rec_luma();
  int best = INT_MAX;
  *best_mode = kI16Dc;
  for (int mode : {kI16V, kI16H, kI16Dc, kI16Plane}) {
    if ((mode == kI16V && !mb_.nb.top) || (mode == kI16H && !mb_.nb.left)) continue;
    if (mode == kI16Plane && !(mb_.nb.top && mb_.nb.left && mb_.nb.top_left)) continue;
    dsp_.IntraPred16x16[Intra16Variant(mode)](rec);
    const int cost = dsp_.Satd[kB16x16](mb_.enc, kEncStride, rec, kRecStride) + mb_.lambda * 4;
    if (cost < best) {
      best = cost;
      *best_mode = mode;
    }
  }
  return best;
}

// Chooses the chroma mode by the Hadamard cost of both planes; leaves the prediction of that mode in place.
int SliceCoder::AnalyseChroma() {
  int best = INT_MAX;
  int best_mode = kIcDc;
  for (int mode : {kIcDc, kIcH, kIcV, kIcPlane}) {
    if ((mode == kIcV && !mb_.nb.top) || (mode == kIcH && !mb_.nb.left)) continue;
    if (mode == kIcPlane && !(mb_.nb.top && mb_.nb.left && mb_.nb.top_left)) continue;
    const int v = ChromaVariant(mode);
    dsp_.IntraPredChroma[v](mb_.rec_u());
    dsp_.IntraPredChroma[v](mb_.rec_v());
    const int cost = dsp_.Satd[kB8x8](mb_.enc + kEncU, kEncStride, mb_.rec_u(), kRecStride) +
                     dsp_.Satd[kB8x8](mb_.enc + kEncV, kEncStride, mb_.rec_v(), kRecStride) +
                     mb_.lambda * UeBits(static_cast<uint32_t>(mode));
    if (cost < best) {
      best = cost;
      best_mode = mode;
    }
  }
  mb_.chroma_mode = best_mode;
  const int v = ChromaVariant(best_mode);
  dsp_.IntraPredChroma[v](mb_.rec_u());
  dsp_.IntraPredChroma[v](mb_.rec_v());
  return best;
}

// Intra 4x4: chooses each block's mode in coding order and, because later blocks predict from it, codes
// and reconstructs it at once. With `code` false the reconstruction is still made (it is needed for the
// decision) but the caller may discard it.
int SliceCoder::AnalyseIntra4x4(bool code) {
  (void)code;
  mb_.cbp_luma = 0;
  mb_.nz_luma = 0;
  int total = 0;
  for (int i = 0; i < 16; ++i) {
    const int blk = kBlkRaster[i];
    const int bx = blk & 3, by = blk >> 2;
    PrepareTopRight(bx, by);
    uint8_t* rec = mb_.rec_luma() + by * 4 * kRecStride + bx * 4;
    const uint8_t* src = mb_.enc + by * 4 * kEncStride + bx * 4;
    const int predicted = PredictedIntra4Mode(blk);
    int best = INT_MAX, best_mode = kI4Dc;
    for (int mode = 0; mode < 9; ++mode) {
      if (!Intra4ModeAllowed(mode, bx, by)) continue;
      dsp_.IntraPred4x4[Intra4Variant(mode, bx, by)](rec);
      const int cost = dsp_.Satd[kB4x4](src, kEncStride, rec, kRecStride) + mb_.lambda * (mode == predicted ? 1 : 4);
      if (cost < best) {
        best = cost;
        best_mode = mode;
      }
    }
    mb_.i4_modes[blk] = static_cast<int8_t>(best_mode);
    CodeIntra4x4Block(blk, best_mode);
    total += best;
  }
  return total + mb_.lambda * 24;
}

// The predicted mode of 8x8 block b: the neighbouring blocks' modes (a 4x4 neighbour contributes the
// 4x4 block at index 1 of its 8x8 on the left, 2 above, as H.264 8.3.2.1 chooses).
int SliceCoder::PredictedIntra8Mode(int b) const {
  const int bx = b & 1, by = b >> 1;
  const auto nxn = [](const MbInfo* m) { return m->type == kMbI4x4 || m->type == kMbI8x8; };
  int a, c;
  if (bx > 0) {
    a = mb_.i4_modes[kBlkRaster[4 * (b - 1) + 1]];
  } else if (mb_.nb.left) {
    a = nxn(mb_.nb.left) ? mb_.nb.left->intra4x4[kBlkRaster[4 * (b + 1) + 1]] : 2;
  } else {
    return 2;
  }
  if (by > 0) {
    c = mb_.i4_modes[kBlkRaster[4 * (b - 2) + 2]];
  } else if (mb_.nb.top) {
    c = nxn(mb_.nb.top) ? mb_.nb.top->intra4x4[kBlkRaster[4 * (b + 2) + 2]] : 2;
  } else {
    return 2;
  }
  return a < c ? a : c;
}

// Intra 8x8 (High profile): like the 4x4 analysis, block by block in coding order, each coded at once.
int SliceCoder::AnalyseIntra8x8() {
  mb_.cbp_luma = 0;
  mb_.nz_luma = 0;
  int total = 0;
  for (int b = 0; b < 4; ++b) {
    const int bx = (b & 1) * 2, by = (b >> 1) * 2;  // in 4x4 units
    const bool left = bx > 0 || mb_.nb.left, top = by > 0 || mb_.nb.top;
    const bool top_left = (bx > 0 && by > 0) || (bx == 0 && by > 0 && mb_.nb.left) ||
                          (by == 0 && bx > 0 && mb_.nb.top) || (bx == 0 && by == 0 && mb_.nb.top_left);
    const bool top_right = by == 0 ? (bx == 0 ? mb_.nb.top != nullptr : mb_.nb.top_right != nullptr) : bx == 0;
    uint8_t* rec = mb_.rec_luma() + by * 4 * kRecStride + bx * 4;
    const uint8_t* src = mb_.enc + by * 4 * kEncStride + bx * 4;
    IntraEdge8x8 edge;
    dsp_.IntraEdgeFilter8x8(rec, &edge, (top_right ? 4 : 0) | (top_left ? 8 : 0), (left ? 1 : 0) | (top ? 2 | 4 : 0));
    const int predicted = PredictedIntra8Mode(b);
    alignas(16) uint8_t pred[8 * kRecStride];
    int best = INT_MAX, best_mode = kI4Dc;
    for (int mode = 0; mode < 9; ++mode) {
      if (!Intra4ModeAllowed(mode, bx, by)) continue;
      int variant = mode;
      if (mode == kI4Dc) variant = left && top ? kI4Dc : (left ? kI4DcLeft : (top ? kI4DcTop : kI4Dc128));
      dsp_.IntraPred8x8[variant](pred, &edge);
      const int cost = dsp_.Sa8d[3](src, kEncStride, pred, kRecStride) + mb_.lambda * (mode == predicted ? 1 : 4);
      if (cost < best) {
        best = cost;
        best_mode = mode;
      }
    }
    for (int j = 0; j < 4; ++j) mb_.i4_modes[kBlkRaster[4 * b + j]] = static_cast<int8_t>(best_mode);
    int variant = best_mode;
    if (best_mode == kI4Dc) variant = left && top ? kI4Dc : (left ? kI4DcLeft : (top ? kI4DcTop : kI4Dc128));
    dsp_.IntraPred8x8[variant](rec, &edge);
    CodeIntra8x8Block(b);
    total += best;
  }
  return total + mb_.lambda * 8;
}

// Codes the cheapest intra form: 16x16 (its cost given), and 4x4 and 8x8, which code as they decide, so
// the buffer is restored for the form that is kept. `extra` is added to the cost of the NxN forms.
void SliceCoder::CodeBestIntra(int cost16, int mode16, int extra, bool try4x4, bool try8x8) {
  AnalyseChroma();
  alignas(64) uint8_t before[sizeof mb_.rec];
  std::memcpy(before, mb_.rec, sizeof before);
  int best = cost16;
  int8_t kind = kMbI16x16;
  if (try4x4) {
    const int cost4 = AnalyseIntra4x4(true) + extra;
    if (cost4 < best) {
      best = cost4;
      kind = kMbI4x4;
    }
  }
  if (try8x8) {
    MacroblockWork kept = mb_;
    std::memcpy(mb_.rec, before, sizeof before);
    const int cost8 = AnalyseIntra8x8() + extra;
    if (cost8 < best) {
      best = cost8;
      kind = kMbI8x8;
    } else if (kind == kMbI4x4) {
      mb_ = kept;
    }
  }
  mb_.type = kind;
  if (kind == kMbI16x16) {
    std::memcpy(mb_.rec, before, sizeof before);
    mb_.i16_mode = mode16;
    dsp_.IntraPred16x16[Intra16Variant(mode16)](mb_.rec_luma());
    CodeIntra16x16();
  }
  mb_.transform_8x8 = kind == kMbI8x8;
  const int v = ChromaVariant(mb_.chroma_mode);
  dsp_.IntraPredChroma[v](mb_.rec_u());
  dsp_.IntraPredChroma[v](mb_.rec_v());
  CodeChroma(true);
}

void SliceCoder::DecideIntraFrame() {
  int mode16 = kI16Dc;
  const int cost16 = AnalyseIntra16x16(&mode16);
  CodeBestIntra(cost16, mode16, 0, true, enc_.pps.transform_8x8);
}

// With the 8x8 transform allowed, the residual takes it when its 8x8 Hadamard cost is the lower one.
void SliceCoder::CodeInterResidual() {
  mb_.transform_8x8 = enc_.pps.transform_8x8 && dsp_.Sa8d[0](mb_.enc, kEncStride, mb_.rec_luma(), kRecStride) <
                                                    dsp_.Satd[kB16x16](mb_.enc, kEncStride, mb_.rec_luma(), kRecStride);
  if (mb_.transform_8x8) {
    CodeInterLuma8x8();
  } else {
    CodeInterLuma();
  }
  if (mb_.cbp_luma == 0) mb_.transform_8x8 = false;
  CodeChroma(false);
}

void SliceCoder::DecideInterFrame() {
  // Skip probe: the skip vector's prediction with no residual.
  const MotionVector skip_mv = SkipMv();
  mb_.ref = 0;
  mb_.mv = skip_mv;
  PredictInter();
  const int skip_ssd = dsp_.Ssd[kB16x16](mb_.enc, kEncStride, mb_.rec_luma(), kRecStride);
  const int skip_satd = dsp_.Satd[kB16x16](mb_.enc, kEncStride, mb_.rec_luma(), kRecStride);
  // A near-perfect prediction is coded as skip without further search; in skip mode every macroblock is.
  const int skip_limit = mb_.lambda * mb_.lambda * 16;
  const bool refresh = enc_.intra_refresh > 0 && mb_.mbx == enc_.intra_refresh_column;
  if ((enc_.ctrl.iSkipMode == 1 && !refresh) || skip_ssd < skip_limit / 4 + 16) {
    mb_.type = kMbPSkip;
    mb_.cbp_luma = mb_.cbp_chroma = 0;
    mb_.nz_luma = 0;
    std::memset(mb_.total_coeff, 0, sizeof mb_.total_coeff);
    return;
  }
  int best_cost = INT_MAX;
  MotionVector best_mv;
  int best_ref = 0;
  auto ref_bits = [&](int r) {
    return enc_.ref_count > 1 ? mb_.lambda * (enc_.ref_count == 2 ? 1 : UeBits(static_cast<uint32_t>(r))) : 0;
  };
  for (int r = 0; r < enc_.ref_count; ++r) {
    MotionVector mv;
    const int cost = SearchMotion(r, &mv) + ref_bits(r);
    if (cost < best_cost) {
      best_cost = cost;
      best_mv = mv;
      best_ref = r;
    }
  }
  // Sub-sample refinement only where the full-sample match costs enough for it to pay.
  const bool refine = best_cost >= (mb_.qp + 10) * enc_.ctrl.iFMEThresh;
  best_cost = RefineMotion(best_ref, &best_mv, refine) + ref_bits(best_ref);
  const int skip_cost = skip_satd;
  // Intra only when the inter match is poor.
  int mode16 = kI16Dc;
  int intra_cost = INT_MAX;
  if (refresh || best_cost > 256 + mb_.lambda * 64) {
    intra_cost = AnalyseIntra16x16(&mode16) + mb_.lambda * 6;
  }
  if (refresh || intra_cost < best_cost) {
    // The fastest quality level keeps P pictures to 16x16 intra prediction.
    const bool nxn = enc_.ctrl.iQualityLevel > 0;
    CodeBestIntra(intra_cost, mode16, mb_.lambda * 6, nxn, nxn && enc_.pps.transform_8x8);
    return;
  }
  if (skip_cost <= best_cost && best_ref == 0 + 0) {
    // Try skip first: code the residual of the skip prediction and keep skip when nothing survives.
    mb_.ref = 0;
    mb_.mv = skip_mv;
    PredictInter();
    CodeInterResidual();
    if (mb_.cbp_luma == 0 && mb_.cbp_chroma == 0) {
      mb_.type = kMbPSkip;
      return;
    }
  }
  mb_.type = kMbP16x16;
  mb_.ref = best_ref;
  mb_.mv = best_mv;
  mb_.mvp = PredictMv(best_ref);
  PredictInter();
  CodeInterResidual();
  if (mb_.cbp_luma == 0 && mb_.cbp_chroma == 0 && mb_.ref == 0 && mb_.mv == skip_mv) mb_.type = kMbPSkip;
}

}  // namespace ovx_h264e
