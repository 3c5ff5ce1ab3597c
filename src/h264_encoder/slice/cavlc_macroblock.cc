// CAVLC macroblock layer (H.264 7.3.5): skip runs, macroblock type, prediction modes, vectors,
// coded_block_pattern, mb_qp_delta and the residual blocks in their coding order.
#include <cstring>

#include "h264_encoder/entropy/cavlc_tables.h"
#include "h264_encoder/entropy/cavlc_writer.h"
#include "h264_encoder/slice/slice_coder.h"

namespace ovx_h264e {
namespace {

// Expected level count for choosing the coefficient table: the rounded-up mean of two neighbours
// (3 and 4 give 4), or the one that exists. The flags keep a missing neighbour apart from one with
// a count of 0: 5 beside a missing block gives 5, beside an empty one 3.
int CombineCounts(bool has_a, int na, bool has_b, int nb) {
  if (has_a && has_b) return (na + nb + 1) >> 1;
  if (has_a) return na;
  if (has_b) return nb;
  return 0;
}

}  // namespace

int SliceCoder::NeighbourCountLuma(int blk) const {
  const int bx = blk & 3, by = blk >> 2;
  bool has_a = true, has_b = true;
  int na = 0, nb = 0;
  if (bx > 0) {
    // The current macroblock's own counts are read while its blocks are being written, so they
    // must be filled in beforehand, with 0 for blocks that the pattern leaves out.
    na = mb_.total_coeff[blk - 1];
  } else if (mb_.nb.left) {
    na = mb_.nb.left->total_coeff[blk + 3];
  } else {
    has_a = false;
  }
  if (by > 0) {
    nb = mb_.total_coeff[blk - 4];
  } else if (mb_.nb.top) {
    nb = mb_.nb.top->total_coeff[blk + 12];
  } else {
    has_b = false;
  }
  return CombineCounts(has_a, na, has_b, nb);
}

int SliceCoder::NeighbourCountChroma(int plane, int blk) const {
  const int bx = blk & 1, by = blk >> 1;
  // Chroma counts follow the 16 luma ones, four per plane: Cb at 16, Cr at 20. Each plane is a 2x2
  // grid, so the left macroblock's column is at blk + 1 and the upper one's row at blk + 2.
  const int base = 16 + 4 * plane;
  bool has_a = true, has_b = true;
  int na = 0, nb = 0;
  if (bx > 0) {
    na = mb_.total_coeff[base + blk - 1];
  } else if (mb_.nb.left) {
    na = mb_.nb.left->total_coeff[base + blk + 1];
  } else {
    has_a = false;
  }
  if (by > 0) {
    nb = mb_.total_coeff[base + blk - 2];
  } else if (mb_.nb.top) {
    nb = mb_.nb.top->total_coeff[base + blk + 2];
  } else {
    has_b = false;
  }
  return CombineCounts(has_a, na, has_b, nb);
}

// A run of 0 is written too, since a P slice has a run before each coded macroblock. Skips that
// end a slice have no such macroblock after them, so their run needs a call of its own.
void SliceCoder::WriteSkipRun() {
  ctx_.bw.BitstreamPutUe(static_cast<uint32_t>(skip_run_));
  skip_run_ = 0;
}

// The prediction modes of an I_NxN macroblock: transform_size_8x8_flag, then per 4x4 (or 8x8) block
// whether it takes the predicted mode, else the remaining mode.
void SliceCoder::WriteIntraNxNMbCavlc() {
  BitWriter& bw = ctx_.bw;
  if (mb_.type == kMbI8x8) {
    bw.PutBit(1);  // transform_size_8x8_flag
    for (int b = 0; b < 4; ++b) {
      const int predicted = PredictedIntra8Mode(b);
      const int mode = mb_.i4_modes[kBlkRaster[4 * b]];
      if (mode == predicted) {
        bw.PutBit(1);
      } else {
        bw.PutBit(0);
        bw.BitstreamPutBits(3, static_cast<uint32_t>(mode < predicted ? mode : mode - 1));
      }
    }
    return;
  }
  if (enc_.pps.transform_8x8) bw.PutBit(0);
  for (int i = 0; i < 16; ++i) {
    const int blk = kBlkRaster[i];
    const int predicted = PredictIntraNxNMode(blk);
    const int mode = mb_.i4_modes[blk];
    if (mode == predicted) {
      bw.PutBit(1);
    } else {
      bw.PutBit(0);
      bw.BitstreamPutBits(3, static_cast<uint32_t>(mode < predicted ? mode : mode - 1));
    }
  }
}

void SliceCoder::WriteQpDeltaCavlc() { ctx_.bw.BitstreamPutSe(WrapQpDelta(mb_.qp - last_qp_)); }

void SliceCoder::WriteLumaResidualCavlc() {
  BitWriter& bw = ctx_.bw;
  if (mb_.type == kMbI16x16) {
    // The DC block has no position of its own and takes the neighbour count of block 0.
    WriteResidualCavlc(bw, mb_.luma_dc, 16, NeighbourCountLuma(0));
    if (mb_.cbp_luma) {
      for (int i = 0; i < 16; ++i) {
        const int blk = kBlkRaster[i];
        WriteResidualCavlc(bw, mb_.luma[blk], 15, NeighbourCountLuma(blk));
      }
    }
  } else {
    for (int i = 0; i < 16; ++i) {
      if (!(mb_.cbp_luma & (1 << (i >> 2)))) continue;
      const int blk = kBlkRaster[i];
      if (mb_.transform_8x8) {
        // An 8x8 block goes out as four 4x4 blocks of every fourth level.
        int16_t part[16];
        // Block i takes the levels at i & 3, then every fourth. For i = 5 that is levels 1, 5, 9
        // up to 61 of luma8[1]. The neighbour counts therefore refer to these interleaved parts.
        for (int k = 0; k < 16; ++k) part[k] = mb_.luma8[i >> 2][4 * k + (i & 3)];
        WriteResidualCavlc(bw, part, 16, NeighbourCountLuma(blk));
      } else {
        WriteResidualCavlc(bw, mb_.luma[blk], 16, NeighbourCountLuma(blk));
      }
    }
  }
}

void SliceCoder::WriteChromaResidualCavlc() {
  BitWriter& bw = ctx_.bw;
  if (mb_.cbp_chroma) {
    // The count -1 selects the table for 4:2:0 chroma DC, which does not depend on neighbours.
    WriteResidualCavlc(bw, mb_.chroma_dc[0], 4, -1);
    WriteResidualCavlc(bw, mb_.chroma_dc[1], 4, -1);
  }
  if (mb_.cbp_chroma == 2) {
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 4; ++i) WriteResidualCavlc(bw, mb_.chroma_ac[c][i], 15, NeighbourCountChroma(c, i));
  }
}

void SliceCoder::WriteMbCavlc() {
  BitWriter& bw = ctx_.bw;
  if (mb_.type == kMbPSkip) {
    // A skipped macroblock writes nothing itself. It lengthens the run that the next coded one
    // sends, and leaves zero counts for its neighbours to read.
    ++skip_run_;
    mb_.qp = last_qp_;
    mb_.ref = 0;
    mb_.nz_luma = 0;
    std::memset(mb_.total_coeff, 0, sizeof mb_.total_coeff);
    return;
  }
  if (p_slice_) WriteSkipRun();
  const bool intra = IsIntra(mb_.type);
  const int type_offset = p_slice_ ? 5 : 0;
  if (mb_.type == kMbI16x16) {
    bw.BitstreamPutUe(
        static_cast<uint32_t>(type_offset + 1 + mb_.i16_mode + 4 * mb_.cbp_chroma + (mb_.cbp_luma ? 12 : 0)));
  } else if (mb_.type == kMbI8x8 || mb_.type == kMbI4x4) {
    bw.BitstreamPutUe(static_cast<uint32_t>(type_offset));
    WriteIntraNxNMbCavlc();
  } else {
    bw.BitstreamPutUe(0);  // P_L0_16x16
  }
  if (intra) {
    bw.BitstreamPutUe(static_cast<uint32_t>(mb_.chroma_mode));
  } else {
    if (enc_.ref_count > 1) {
      if (enc_.ref_count == 2) {
        // With two references the index takes a single inverted bit: 1 for reference 0, 0 for
        // reference 1.
        bw.PutBit(mb_.ref ? 0 : 1);
      } else {
        bw.BitstreamPutUe(static_cast<uint32_t>(mb_.ref));
      }
    }
    bw.BitstreamPutSe(mb_.mv.x - mb_.mvp.x);
    bw.BitstreamPutSe(mb_.mv.y - mb_.mvp.y);
  }
  const int cbp = mb_.cbp_luma | (mb_.cbp_chroma << 4);
  if (mb_.type != kMbI16x16) {
    bw.BitstreamPutUe(static_cast<uint32_t>(CbpCodeNum(cbp, intra)));
    // The transform flag follows the pattern here because it is sent only when luma is coded.
    // Intra macroblocks already sent theirs ahead of the modes.
    if (!intra && mb_.cbp_luma && enc_.pps.transform_8x8) bw.PutBit(mb_.transform_8x8 ? 1 : 0);
  }
  // With nothing coded, a decoder stays at the previous QP and mb_.qp has to agree. 16x16 intra
  // goes on even with cbp 0, as its QP change and DC block are mandatory.
  if (cbp == 0 && mb_.type != kMbI16x16) {
    mb_.qp = last_qp_;
    return;
  }
  WriteQpDeltaCavlc();
  WriteLumaResidualCavlc();
  WriteChromaResidualCavlc();
}

}  // namespace ovx_h264e
