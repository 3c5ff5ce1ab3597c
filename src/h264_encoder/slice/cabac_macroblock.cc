// CABAC macroblock layer (H.264 7.3.5 with the binarisations and context selection of 9.3.2 and
// 9.3.3.1): skip flags, macroblock types, prediction modes, patterns, QP changes, reference indices,
// vector differences and the residual blocks.
#include <cstdlib>

#include "h264_common/cabac_tables.h"
#include "h264_encoder/entropy/cabac_engine.h"
#include "h264_encoder/slice/slice_coder.h"

namespace ovx_h264e {
namespace {

// Context offsets by block category (frame coding).
using namespace ovx_h264::cabac_ctx;
// Levels per block category: 0 the luma DC of a 16x16 intra macroblock, 1 its AC blocks, 2 whole
// 4x4 luma blocks, 3 chroma DC, 4 chroma AC. The AC categories have 15 because their DC level
// travels in a block of its own.
constexpr int kCatCount[5] = {16, 15, 16, 4, 15};
// The level coder's state machine.
constexpr int kFirstInc[8] = {1, 2, 3, 4, 0, 0, 0, 0};
// States 0 to 3 count the levels of magnitude 1 coded so far in the block, up to three. States 4
// to 7 count the larger ones, up to four. The state gives the context of the "greater than 1" bin
// through kFirstInc and of the bins after it through this table.
constexpr int kOtherInc[8] = {5, 5, 5, 5, 6, 7, 8, 9};
// Ones move the state only below 3. From 4 on it stays put, as ones no longer matter once a larger
// level was coded.
constexpr int kAfterOne[8] = {1, 2, 3, 3, 4, 5, 6, 7};
constexpr int kAfterLarger[8] = {4, 4, 4, 4, 5, 6, 7, 7};

// Exp-Golomb code of order k for a value of 0 or more, in bypass bins. Value 9 with k = 3: 9 >= 8
// writes a 1 and leaves 1 with k = 4, then come the closing 0 and the four bits 0001.
void ExpGolombBypass(CabacEngine& e, int value, int k) {
  while (value >= (1 << k)) {
    CabacEncodeBypassKernel(e, 1);
    value -= 1 << k;
    ++k;
  }
  CabacEncodeBypassKernel(e, 0);
  while (k-- > 0) CabacEncodeBypassKernel(e, (value >> k) & 1);
}

}  // namespace

void SliceCoder::CabacWriteSkipFlag(bool skip) {
  // A missing neighbour counts like a skipped one, so the increment is the number of coded
  // neighbours, 0 to 2.
  const int inc = (mb_.nb.left && mb_.nb.left->type != kMbPSkip) + (mb_.nb.top && mb_.nb.top->type != kMbPSkip);
  CabacEncodeDecision(*cabac_, kMbSkipP + inc, skip ? 1 : 0);
}

void SliceCoder::CabacWriteMbTypeIntra(bool p_slice) {
  CabacEngine& e = *cabac_;
  // Contexts named after the bin they serve. Bin 1 has none because it goes through the terminate
  // coder.
  int b0, b2, b3, b4, b5, b6;
  if (p_slice) {
    // The intra prefix of a P type, then the I type bins in the P slice's suffix contexts.
    CabacEncodeDecision(e, kMbTypeP, 1);
    b0 = kMbTypeP + 3, b2 = kMbTypeP + 4, b3 = kMbTypeP + 5, b4 = kMbTypeP + 5, b5 = kMbTypeP + 6, b6 = kMbTypeP + 6;
  } else {
    const int inc = (mb_.nb.left && mb_.nb.left->type != kMbI4x4 && mb_.nb.left->type != kMbI8x8) +
                    (mb_.nb.top && mb_.nb.top->type != kMbI4x4 && mb_.nb.top->type != kMbI8x8);
    b0 = kMbTypeI + inc, b2 = kMbTypeI + 3, b3 = kMbTypeI + 4, b4 = kMbTypeI + 5, b5 = kMbTypeI + 6, b6 = kMbTypeI + 7;
  }
  if (mb_.type != kMbI16x16) {
    // I4x4 and I8x8 share this one-bin type. The transform size flag from CabacWriteIntraNxN tells
    // them apart.
    CabacEncodeDecision(e, b0, 0);
    return;
  }
  CabacEncodeDecision(e, b0, 1);
  // This bin separates 16x16 intra from I_PCM, so it is 0 here.
  CabacEncodeTerminate(e, 0);
  // The type itself carries the patterns of a 16x16 intra macroblock, which is why CabacWriteMb
  // sends no coded_block_pattern for it. Luma is all or nothing: one bin covers the four 8x8
  // blocks.
  CabacEncodeDecision(e, b2, mb_.cbp_luma ? 1 : 0);
  if (mb_.cbp_chroma == 0) {
    CabacEncodeDecision(e, b3, 0);
  } else {
    CabacEncodeDecision(e, b3, 1);
    CabacEncodeDecision(e, b4, mb_.cbp_chroma == 2 ? 1 : 0);
  }
  CabacEncodeDecision(e, b5, mb_.i16_mode >= 2 ? 1 : 0);
  CabacEncodeDecision(e, b6, mb_.i16_mode & 1);
}

void SliceCoder::CabacWriteChromaPredMode() {
  CabacEngine& e = *cabac_;
  const auto cond = [](const RowRecord* n) { return n && IsIntra(n->type) && n->chroma_mode != 0; };
  const int v = mb_.chroma_mode;
  // Truncated unary: mode 2 gives 1, 1, 0, while mode 3 gives 1, 1, 1 with no closing 0.
  CabacEncodeDecision(e, kIntraChromaPredMode + cond(mb_.nb.left) + cond(mb_.nb.top), v > 0);
  if (v > 0) CabacEncodeDecision(e, kIntraChromaPredMode + 3, v > 1);
  if (v > 1) CabacEncodeDecision(e, kIntraChromaPredMode + 3, v > 2);
}

void SliceCoder::CabacWriteCbpLuma() {
  CabacEngine& e = *cabac_;
  for (int b8 = 0; b8 < 4; ++b8) {
    const int bx = b8 & 1, by = b8 >> 1;
    // Each condition is 1 when the adjoining 8x8 block has no coded luma, and 0 when its
    // macroblock is missing. Across the edge, block 0 looks at bit 1 of the left pattern and bit 2
    // of the upper one. Inside the macroblock the bits were coded earlier in this loop, so a
    // decoder knows them too.
    int cond_a, cond_b;
    if (bx) {
      cond_a = ((mb_.cbp_luma >> (b8 - 1)) & 1) == 0;
    } else {
      cond_a = mb_.nb.left ? ((mb_.nb.left->cbp >> (b8 + 1)) & 1) == 0 : 0;
    }
    if (by) {
      cond_b = ((mb_.cbp_luma >> (b8 - 2)) & 1) == 0;
    } else {
      cond_b = mb_.nb.top ? ((mb_.nb.top->cbp >> (b8 + 2)) & 1) == 0 : 0;
    }
    CabacEncodeDecision(e, kCodedBlockPatternLuma + cond_a + 2 * cond_b, (mb_.cbp_luma >> b8) & 1);
  }
}

void SliceCoder::CabacWriteCbpChroma() {
  CabacEngine& e = *cabac_;
  // Bits 4 and up of a record's cbp hold the chroma pattern, 0 to 2. Unlike luma, a coded
  // neighbour raises the context here.
  const int a = mb_.nb.left ? mb_.nb.left->cbp >> 4 : 0, b = mb_.nb.top ? mb_.nb.top->cbp >> 4 : 0;
  CabacEncodeDecision(e, kCodedBlockPatternChroma + (a >= 1) + 2 * (b >= 1), mb_.cbp_chroma != 0);
  if (mb_.cbp_chroma)
    CabacEncodeDecision(e, kCodedBlockPatternChroma + 4 + (a == 2) + 2 * (b == 2), mb_.cbp_chroma == 2);
}

void SliceCoder::CabacWriteQpDelta(int delta) {
  CabacEngine& e = *cabac_;
  delta = WrapQpDelta(delta);
  // Maps the signed change to a unary count: 2 becomes 3 (bins 1, 1, 1, 0) and -2 becomes 4.
  const int v = delta <= 0 ? -2 * delta : 2 * delta - 1;
  int ctx = kMbQpDelta + (prev_dqp_nonzero_ ? 1 : 0);
  for (int i = 0; i < v; ++i) {
    CabacEncodeDecision(e, ctx, 1);
    // These are absolute context indices, not offsets: one for the second bin, the other for all
    // later ones.
    ctx = i == 0 ? 62 : 63;
  }
  CabacEncodeDecision(e, ctx, 0);
}

void SliceCoder::CabacWriteMvd(int comp, int value) {
  CabacEngine& e = *cabac_;
  const int base = comp ? kMvdY : kMvdX;
  // Reads the difference without checking the type, so records of intra and skipped macroblocks
  // must hold zero here.
  const auto abs_of = [comp](const RowRecord* n) { return n ? std::abs(comp ? n->mvd.y : n->mvd.x) : 0; };
  const int s = abs_of(mb_.nb.left) + abs_of(mb_.nb.top);
  const int inc = s < 3 ? 0 : (s <= 32 ? 1 : 2);
  const int a = std::abs(value);
  const int prefix = a < 9 ? a : 9;
  static constexpr int kLater[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
  for (int i = 0; i < prefix; ++i) CabacEncodeDecision(e, base + (i == 0 ? inc : kLater[i]), 1);
  if (a < 9) {
    CabacEncodeDecision(e, base + (prefix == 0 ? inc : kLater[prefix]), 0);
  } else {
    // A difference of -12 writes nine ones, then 3 with order 3 (0, then 011), then the sign bin
    // 1.
    ExpGolombBypass(e, a - 9, 3);
  }
  if (value != 0) CabacEncodeBypassKernel(e, value < 0 ? 1 : 0);
}

void SliceCoder::CabacWriteRefIdx() {
  CabacEngine& e = *cabac_;
  const auto cond = [](const RowRecord* n) { return n && !IsIntra(n->type) && n->type != kMbPSkip && n->ref > 0; };
  int ctx = kRefIdx + cond(mb_.nb.left) + 2 * cond(mb_.nb.top);
  for (int i = 0; i < mb_.ref; ++i) {
    CabacEncodeDecision(e, ctx, 1);
    ctx = i == 0 ? 58 : 59;
  }
  CabacEncodeDecision(e, ctx, 0);
}

// coded_block_flag context: the left and upper blocks' flags, or for a missing macroblock 1 when the
// current one is intra.
int SliceCoder::CabacCodedBlockFlagCtx(int ctxBlockCat, int blk) const {
  const bool intra = IsIntra(mb_.type);
  const auto missing = [intra]() { return intra ? 1 : 0; };
  int a, b;
  if (ctxBlockCat == 0) {
    // Bit 0 of dc_flags is the luma DC flag, and it counts only for a 16x16 intra neighbour. Bits
    // 1 and 2 belong to Cb and Cr.
    a = mb_.nb.left ? (mb_.nb.left->type == kMbI16x16 && (mb_.nb.left->dc_flags & 1)) : missing();
    b = mb_.nb.top ? (mb_.nb.top->type == kMbI16x16 && (mb_.nb.top->dc_flags & 1)) : missing();
  } else if (ctxBlockCat == 3) {
    const int bit = 2 << blk;  // blk 0 Cb, 1 Cr
    a = mb_.nb.left ? (mb_.nb.left->dc_flags & bit) != 0 : missing();
    b = mb_.nb.top ? (mb_.nb.top->dc_flags & bit) != 0 : missing();
  } else if (ctxBlockCat == 4) {
    const int plane = blk >> 2, i = blk & 3, bx = i & 1, by = i >> 1;
    const int base = 16 + 4 * plane;
    a = bx ? mb_.total_coeff[base + i - 1] > 0 : (mb_.nb.left ? mb_.nb.left->total_coeff[base + i + 1] > 0 : missing());
    b = by ? mb_.total_coeff[base + i - 2] > 0 : (mb_.nb.top ? mb_.nb.top->total_coeff[base + i + 2] > 0 : missing());
  } else {
    const int bx = blk & 3, by = blk >> 2;
    // Blocks are numbered in raster order, so the left macroblock's last column is blk + 3 and the
    // upper one's last row is blk + 12. Counts of the current macroblock must be in place before
    // its residual is written.
    a = bx ? mb_.total_coeff[blk - 1] > 0 : (mb_.nb.left ? mb_.nb.left->total_coeff[blk + 3] > 0 : missing());
    b = by ? mb_.total_coeff[blk - 4] > 0 : (mb_.nb.top ? mb_.nb.top->total_coeff[blk + 12] > 0 : missing());
  }
  return 4 * ctxBlockCat + a + 2 * b;
}

void SliceCoder::CabacWriteResidualBlock(int ctxBlockCat, int blk, const int16_t* levels) {
  CabacEngine& e = *cabac_;
  const int count = kCatCount[ctxBlockCat];
  const int last = dsp_.LastCoeffByCat[ctxBlockCat](levels);
  CabacEncodeDecision(e, kCodedBlockFlag + CabacCodedBlockFlagCtx(ctxBlockCat, blk), last >= 0);
  if (last < 0) return;
  // The final position gets no bins: if the scan arrives there without a last flag, that level
  // must be nonzero. Levels 3, 0, -1 give significant 1, last 0, significant 0, significant 1,
  // last 1.
  for (int i = 0; i < last + 1 && i < count - 1; ++i) {
    const int inc = ctxBlockCat == 3 ? (i < 2 ? i : 2) : i;
    CabacEncodeDecision(e, (kSignificantCoeffFlag + kBlockCatOffsetSig[ctxBlockCat]) + inc, levels[i] != 0);
    if (levels[i])
      CabacEncodeDecision(e, (kLastSignificantCoeffFlag + kBlockCatOffsetSig[ctxBlockCat]) + inc, i == last);
  }
  int state = 0;
  // Levels go out from the last to the first, as the contexts depend on the ones coded before.
  for (int i = last; i >= 0; --i) {
    if (!levels[i]) continue;
    const int a = std::abs(levels[i]);
    CabacEncodeDecision(e, (kCoeffAbsLevelMinus1 + kBlockCatOffsetAbs[ctxBlockCat]) + kFirstInc[state], a > 1);
    if (a > 1) {
      // The first bin already said "greater than 1", hence the 2. Magnitude 3 adds 1, 0. Magnitude
      // 15 adds thirteen ones without a closing 0, and the rest follows as a bypass suffix.
      const int ones = (a < 15 ? a : 15) - 2;
      const int ctx = (kCoeffAbsLevelMinus1 + kBlockCatOffsetAbs[ctxBlockCat]) +
                      (ctxBlockCat == 3 && kOtherInc[state] > 8 ? 8 : kOtherInc[state]);
      for (int k = 0; k < ones; ++k) CabacEncodeDecision(e, ctx, 1);
      if (a < 15) {
        CabacEncodeDecision(e, ctx, 0);
      } else {
        ExpGolombBypass(e, a - 15, 0);
      }
      state = kAfterLarger[state];
    } else {
      state = kAfterOne[state];
    }
    CabacEncodeBypassKernel(e, levels[i] < 0 ? 1 : 0);
  }
}

int SliceCoder::Transform8x8Inc() const {
  return (mb_.nb.left && mb_.nb.left->transform_8x8) + (mb_.nb.top && mb_.nb.top->transform_8x8);
}

// An 8x8 block (category 5): no coded_block_flag in 4:2:0, the frame-coded significance contexts.
void SliceCoder::CabacWriteBlock8x8(const int16_t* levels) {
  CabacEngine& e = *cabac_;
  const int last = dsp_.LastCoeffByCat[5](levels);
  // The block must have a nonzero level. With last at -1 nothing at all is written, yet a decoder
  // would read significance bins because the pattern bit announced the block.
  for (int i = 0; i < last + 1 && i < 63; ++i) {
    CabacEncodeDecision(e, kSignificantCoeffFlag8x8 + kSig8x8Frame[i], levels[i] != 0);
    if (levels[i]) CabacEncodeDecision(e, kLastSignificantCoeffFlag8x8 + kLast8x8[i], i == last);
  }
  int state = 0;
  for (int i = last; i >= 0; --i) {
    if (!levels[i]) continue;
    const int a = std::abs(levels[i]);
    CabacEncodeDecision(e, kCoeffAbsLevelMinus1_8x8 + kFirstInc[state], a > 1);
    if (a > 1) {
      const int ones = (a < 15 ? a : 15) - 2;
      const int ctx = kCoeffAbsLevelMinus1_8x8 + kOtherInc[state];
      for (int k = 0; k < ones; ++k) CabacEncodeDecision(e, ctx, 1);
      if (a < 15) {
        CabacEncodeDecision(e, ctx, 0);
      } else {
        ExpGolombBypass(e, a - 15, 0);
      }
      state = kAfterLarger[state];
    } else {
      state = kAfterOne[state];
    }
    CabacEncodeBypassKernel(e, levels[i] < 0 ? 1 : 0);
  }
}

void SliceCoder::CabacWriteResidual() {
  if (mb_.transform_8x8) {
    for (int b = 0; b < 4; ++b)
      if (mb_.cbp_luma & (1 << b)) CabacWriteBlock8x8(mb_.luma8[b]);
  } else if (mb_.type == kMbI16x16) {
    // The DC block is written whatever the pattern says. Its own coded_block_flag reports an empty
    // one.
    CabacWriteResidualBlock(0, 0, mb_.luma_dc);
    if (mb_.cbp_luma)
      for (int i = 0; i < 16; ++i) CabacWriteResidualBlock(1, kBlkRaster[i], mb_.luma[kBlkRaster[i]]);
  } else {
    for (int i = 0; i < 16; ++i)
      if (mb_.cbp_luma & (1 << (i >> 2))) CabacWriteResidualBlock(2, kBlkRaster[i], mb_.luma[kBlkRaster[i]]);
  }
  CabacWriteChromaResidual();
}

void SliceCoder::CabacWriteChromaResidual() {
  if (mb_.cbp_chroma) {
    // Both DC blocks come before any AC block, so Cb and Cr are interleaved rather than written
    // plane by plane.
    CabacWriteResidualBlock(3, 0, mb_.chroma_dc[0]);
    CabacWriteResidualBlock(3, 1, mb_.chroma_dc[1]);
  }
  if (mb_.cbp_chroma == 2) {
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 4; ++i) CabacWriteResidualBlock(4, 4 * c + i, mb_.chroma_ac[c][i]);
  }
}

void SliceCoder::CabacWriteIntraNxN() {
  CabacEngine& e = *cabac_;
  if (mb_.type == kMbI8x8) {
    // Written without looking at the PPS, so I8x8 may be chosen only when transform_8x8 is on
    // there.
    CabacEncodeDecision(e, kTransformSize8x8Flag + Transform8x8Inc(), 1);
    for (int b = 0; b < 4; ++b) {
      const int predicted = PredictedIntra8Mode(b);
      const int mode = mb_.i4_modes[kBlkRaster[4 * b]];
      if (mode == predicted) {
        CabacEncodeDecision(e, kPrevIntraPredModeFlag, 1);
      } else {
        CabacEncodeDecision(e, kPrevIntraPredModeFlag, 0);
        // The predicted mode is ruled out by now, so modes above it move down by one to fit three
        // bits. With 2 predicted, mode 5 is sent as 4, low bit first: 0, 0, 1.
        const int rem = mode < predicted ? mode : mode - 1;
        for (int k = 0; k < 3; ++k) CabacEncodeDecision(e, kRemIntraPredMode, (rem >> k) & 1);
      }
    }
  }
  if (mb_.type == kMbI4x4) {
    if (enc_.pps.transform_8x8) CabacEncodeDecision(e, kTransformSize8x8Flag + Transform8x8Inc(), 0);
    for (int i = 0; i < 16; ++i) {
      const int blk = kBlkRaster[i];
      const int predicted = PredictIntraNxNMode(blk);
      const int mode = mb_.i4_modes[blk];
      if (mode == predicted) {
        CabacEncodeDecision(e, kPrevIntraPredModeFlag, 1);
      } else {
        CabacEncodeDecision(e, kPrevIntraPredModeFlag, 0);
        const int rem = mode < predicted ? mode : mode - 1;
        for (int k = 0; k < 3; ++k) CabacEncodeDecision(e, kRemIntraPredMode, (rem >> k) & 1);
      }
    }
  }
}

void SliceCoder::CabacWriteMb() {
  CabacEngine& e = *cabac_;
  // Whether the slice goes on is known only when another macroblock arrives, so the flag is
  // written late.
  if (mbs_in_slice_ > 0) CabacEncodeTerminate(e, 0);  // end_of_slice_flag of the previous macroblock
  if (p_slice_) CabacWriteSkipFlag(mb_.type == kMbPSkip);
  if (mb_.type == kMbPSkip) {
    // A decoder keeps the previous QP when no change is sent. The other fields are cleared because
    // later macroblocks take their contexts from them.
    mb_.qp = last_qp_;
    mb_.ref = 0;
    mb_.nz_luma = 0;
    mb_.dc_flags = 0;
    for (auto& t : mb_.total_coeff) t = 0;
    prev_dqp_nonzero_ = false;
    return;
  }
  const bool intra = IsIntra(mb_.type);
  if (intra) {
    CabacWriteMbTypeIntra(p_slice_);
    if (mb_.type == kMbI8x8 || mb_.type == kMbI4x4) CabacWriteIntraNxN();
    CabacWriteChromaPredMode();
  } else {
    CabacEncodeDecision(e, kMbTypeP, 0);
    CabacEncodeDecision(e, kMbTypeP + 1, 0);  // P_L0_16x16: bins 0, 0, 0
    CabacEncodeDecision(e, kMbTypeP + 2, 0);
    if (enc_.ref_count > 1) CabacWriteRefIdx();
    CabacWriteMvd(0, mb_.mv.x - mb_.mvp.x);
    CabacWriteMvd(1, mb_.mv.y - mb_.mvp.y);
  }
  if (mb_.type != kMbI16x16) {
    CabacWriteCbpLuma();
    CabacWriteCbpChroma();
    if (!intra && mb_.cbp_luma && enc_.pps.transform_8x8)
      CabacEncodeDecision(e, kTransformSize8x8Flag + Transform8x8Inc(), mb_.transform_8x8 ? 1 : 0);
    // Without residual no QP change is sent, so the chosen QP is dropped. A 16x16 intra macroblock
    // does not come here, as it always sends one.
    if (mb_.cbp_luma == 0 && mb_.cbp_chroma == 0) {
      mb_.qp = last_qp_;
      prev_dqp_nonzero_ = false;
      return;
    }
  }
  const int delta = mb_.qp - last_qp_;
  CabacWriteQpDelta(delta);
  // Picks the first context of the next QP change, so the paths that send none have to reset it.
  prev_dqp_nonzero_ = delta != 0;
  CabacWriteResidual();
}

}  // namespace ovx_h264e
