// The CTU syntax writer: SAO parameters and the coding tree down to its prediction units.
#include "h265_encoder/bitstream/ctu_symbols.h"

#include <cstdlib>

namespace ovx_h265e::ctu_syntax_internal {

// end_of_slice_segment_flag, and at a wavefront row's end end_of_subset_one_bit with the alignment.
void Builder::EncodeCtuEnd(int lcu_x, int lcu_y) {
  // Both counts round up so that a partial LCU at the right or bottom border is included:
  // 1920x1080 gives 30 columns and 17 rows.
  const int columns = (f_.iPicWidth + 63) / 64;
  const int rows = (f_.iPicHeight + 63) / 64;
  if (lcu_x == columns - 1 && lcu_y == rows - 1) {
    Cu(kSymEndOne, 1);
    return;
  }
  Cu(kSymEndOfSliceSegment, 0);
  // A wavefront row closes its own substream, so the terminating one follows the zero flag; the
  // picture's last LCU has already returned above.
  if (f_.bWpp && lcu_x == columns - 1) Cu(kSymEndOne, 1);
}

// coding_quadtree() from the CTU down.
void Builder::EncodeCodingQuadtree(int z, int depth) {
  // z counts 4x4 units in z-scan order inside the LCU: depth 0 covers 256 of them, depth 3 (an 8x8
  // CU) covers 4.
  const int size = 64 >> depth;
  const int x = lcu_px_ + ZscanToPelX[static_cast<size_t>(z)];
  const int y = lcu_py_ + ZscanToPelY[static_cast<size_t>(z)];
  const bool inside = x + size <= f_.iPicWidth && y + size <= f_.iPicHeight;
  const int log2 = 6 - depth;
  // A block at least as large as a quantisation group opens a new one. With ucLog2QgSize 4, blocks
  // of 64, 32 and 16 clear the mark, while the 8x8 CUs of one 16x16 block share it.
  if (f_.bCuQpDelta && log2 >= f_.ucLog2QgSize) st_.bQpDeltaCoded = 0;
  const int raster = ZscanToRaster[static_cast<size_t>(z)];
  bool split;
  if (inside) {
    split = depth < 3 && cu_.depth[z] > depth;
    // An 8x8 CU has no split flag; its record only carries its depth into the neighbour state.
    Cu(kSymSplitCu, split ? 1 : 0, raster, depth, 0, depth < 3 ? 1 : 0);
  } else {
    // The picture size is a multiple of 8, so an 8x8 block is never cut by the border and the
    // recursion ends at depth 3 at the latest.
    split = true;  // a CU crossing the picture's border is split without a flag
  }
  if (split) {
    const int quarter = 64 >> (2 * depth);
    for (int k = 0; k < 4; ++k) {
      const int zk = z + k * quarter;
      // A quarter whose top-left corner lies outside the picture has no samples and is left out
      // without any symbol.
      if (lcu_px_ + ZscanToPelX[static_cast<size_t>(zk)] < f_.iPicWidth &&
          lcu_py_ + ZscanToPelY[static_cast<size_t>(zk)] < f_.iPicHeight)
        EncodeCodingQuadtree(zk, depth + 1);
    }
    return;
  }
  EncodeCodingUnit(z, depth);
}

void Builder::EncodeCodingUnit(int z, int depth) {
  cu_z_ = z;
  const int log2 = 6 - depth;
  const int raster = ZscanToRaster[static_cast<size_t>(z)];
  const bool intra_slice = f_.ucSliceType == H265E_SLICE_I;
  const bool skip = !intra_slice && cu_.skip[z] != 0;
  if (!intra_slice) Cu(kSymCuSkip, skip ? 1 : 0, raster, depth);
  if (skip) {
    MergeIdx(z);
    return;
  }
  const bool intra = cu_.pred_mode[z] == 1;
  if (!intra_slice) Cu(kSymPredMode, intra ? 1 : 0);
  if (intra && f_.bPalette && log2 <= 5) {  // palette CUs are at most the largest transform block
    const bool palette = cu_.palette_flag != nullptr && cu_.palette_flag[z] != 0;
    Cu(kSymPaletteMode, palette ? 1 : 0);
    if (palette) {
      const H265E_PALETTE_CU* pal = view_.ppstPalette != nullptr ? view_.ppstPalette[z] : nullptr;
      // The failure is only recorded here; the CU contributes no palette symbols and the LCU is
      // reported as not writable.
      if (pal == nullptr) {
        failed_ = true;
      } else {
        EncodePaletteCoding(*pal, log2);
      }
      return;
    }
  }
  const int part = cu_.part_mode[z];
  // An intra CU has a choice of partition only at 8x8, where NxN is allowed; at larger sizes 2Nx2N
  // is inferred and nothing is coded.
  if (!intra || log2 == 3) Cu(kSymPartMode, static_cast<uint32_t>(part), intra ? 1 : 0);
  const bool merged_2nx2n = EncodePredictionUnits(z, depth, part, intra);
  // rqt_root_cbf, then the transform tree.
  const int units = 256 >> (2 * depth);
  // One set cbf of any component in any 4x4 unit of the CU is enough; the loop stops at the first.
  bool any_cbf = false;
  for (int u = z; u < z + units && !any_cbf; ++u) any_cbf = (cu_.cbf[0][u] | cu_.cbf[1][u] | cu_.cbf[2][u]) != 0;
  if (!intra && !merged_2nx2n) Cu(kSymRqtRootCbf, any_cbf ? 1 : 0);
  if (!intra && !any_cbf) {
    // A merged 2Nx2N CU that is not skipped has rqt_root_cbf 1 by inference: without a residual it
    // could only have been a skip CU.
    if (merged_2nx2n) failed_ = true;
    return;
  }
  // Partition 3 is NxN. Its first transform split is implied by the four luma modes, so it gets
  // one level more: ucMaxTrDepthIntra 0 still allows depth 1.
  const bool intra_split = intra && part == 3;
  const int max_depth = intra ? f_.ucMaxTrDepthIntra + (intra_split ? 1 : 0) : f_.ucMaxTrDepthInter;
  EncodeTransformTree(z, z, log2, 0, 0, max_depth, intra, intra_split, part, 3, depth);
}

// The intra modes or the inter PUs of a CU; true for a merged 2Nx2N inter CU.
bool Builder::EncodePredictionUnits(int z, int depth, int part, bool intra) {
  if (!intra) return EncodeInterPredictionUnits(z, depth, part);
  EncodeIntraLumaModes(z, depth, part == 3 ? 4 : 1);
  return false;
}

void Builder::MergeIdx(int z) {
  // With a single candidate the index can only be 0 and is not coded.
  if (f_.uiMaxNumMergeCand > 1) Cu(kSymMergeIdx, cu_.merge_idx[z], f_.uiMaxNumMergeCand - 1);
}

void Builder::EncodeIntraLumaModes(int z, int depth, int parts) {
  const int quarter = (256 >> (2 * depth)) / 4;
  int rem[4] = {};
  int mpm_idx[4] = {};
  // Two passes are needed because the syntax puts the prev_intra_luma_pred flags of all parts
  // before the first mpm_idx or remaining mode.
  for (int p = 0; p < parts; ++p) {
    const int zp = z + p * quarter;
    const int mode = cu_.luma_dir[zp];
    const auto& cand = cu_.mpm[zp];
    mpm_idx[p] = -1;
    for (int k = 0; k < 3; ++k)
      if (cand[static_cast<size_t>(k)] == mode) mpm_idx[p] = k;
    Cu(kSymPrevIntraLumaPred, mpm_idx[p] >= 0 ? 1 : 0);
    // A mode outside the three candidates is renumbered without them, so 35 modes fit in 0 to 31.
    // Mode 10 with candidates 0, 1 and 26 has two smaller ones and is coded as 8.
    int smaller = 0;
    for (int k = 0; k < 3; ++k) smaller += cand[static_cast<size_t>(k)] < mode ? 1 : 0;
    rem[p] = mode - smaller;
  }
  for (int p = 0; p < parts; ++p) {
    if (mpm_idx[p] >= 0) {
      Cu(kSymMpmIdx, static_cast<uint32_t>(mpm_idx[p]));
    } else {
      Cu(kSymRemIntraLumaPred, static_cast<uint32_t>(rem[p]));
    }
  }
  const int chroma = cu_.chroma_mode[z];
  const int luma = cu_.luma_dir[z];
  // Value 4 means that chroma follows luma. Otherwise it is the position in the list below, where
  // mode 34 stands in for the entry that equals the luma mode: luma 26 with chroma 34 gives 1.
  uint32_t value = 4;
  if (chroma != kChromaDerived && chroma != luma) {
    const int list[4] = {0, 26, 10, 1};
    for (int i = 0; i < 4; ++i)
      if (list[i] == chroma || (chroma == 34 && list[i] == luma)) value = static_cast<uint32_t>(i);
  }
  Cu(kSymIntraChromaPredMode, value);
}

// The PUs of an inter CU; true for a merged 2Nx2N CU (which has no rqt_root_cbf).
bool Builder::EncodeInterPredictionUnits(int z, int depth, int part) {
  const int units = 256 >> (2 * depth);
  const int log2 = 6 - depth;
  // PUs are addressed by their first unit in z-scan order. In a 16x16 CU (16 units) the lower half
  // of partition 1 starts at z + 8, the right half of partition 2 at z + 4.
  int first[4] = {z, 0, 0, 0};
  int count = 1;
  if (part == 1) {
    first[1] = z + units / 2;
    count = 2;
  } else if (part == 2) {
    first[1] = z + units / 4;
    count = 2;
  }
  const bool small = log2 == 3 && part != 0;  // 8x4 and 4x8 PUs are never bi-predicted
  bool merged0 = false;
  for (int p = 0; p < count; ++p) {
    const int zp = first[p];
    const bool merge = cu_.merge_flag[zp] != 0;
    if (p == 0) merged0 = merge;
    Cu(kSymMergeFlag, merge ? 1 : 0);
    if (merge) {
      MergeIdx(zp);
      continue;
    }
    const bool use0 = cu_.ref_idx[0][static_cast<size_t>(zp)] >= 0;
    const bool use1 = cu_.ref_idx[1][static_cast<size_t>(zp)] >= 0;
    if (f_.ucSliceType == H265E_SLICE_B) Cu(kSymInterPredIdc, use0 && use1 ? 2 : (use1 ? 1 : 0), depth, small);
    for (int list = 0; list < 2; ++list) {
      const bool used = list == 0 ? use0 : use1;
      if (!used) continue;
      if (f_.auiNumRefIdx[list] > 1)
        Cu(kSymRefIdx, static_cast<uint32_t>(cu_.ref_idx[list][static_cast<size_t>(zp)]), f_.auiNumRefIdx[list]);
      // With bMvdL1Zero the decoder takes the list 1 difference of a bi-predicted PU as zero, so
      // it is not sent; the predictor flag below still is.
      if (!(list == 1 && f_.bMvdL1Zero && use0 && use1)) {
        int32_t x = cu_.mvd[zp][static_cast<size_t>(list)].x;
        int32_t y = cu_.mvd[zp][static_cast<size_t>(list)].y;
        // A block vector into the picture itself is whole-sample valued, and so is its difference: it is
        // coded in whole samples.
        if (RefIsCurrentPicture(list, cu_.ref_idx[list][static_cast<size_t>(zp)])) {
          x >>= 2;
          y >>= 2;
        }
        Mvd(x, y);
      }
      Cu(kSymMvpFlag, static_cast<uint32_t>(cu_.mvp_idx[zp][static_cast<size_t>(list)]));
    }
  }
  return part == 0 && merged0;
}

// The range check keeps the shift inside the 16-bit mask and makes an unused list (negative index)
// answer false.
bool Builder::RefIsCurrentPicture(int list, int ref_idx) const {
  return ref_idx >= 0 && ref_idx < 16 && ((f_.ausCurrPicRefMask[list] >> ref_idx) & 1) != 0;
}

void Builder::Mvd(int32_t x, int32_t y) {
  const uint32_t ax = static_cast<uint32_t>(std::abs(x));
  const uint32_t ay = static_cast<uint32_t>(std::abs(y));
  // The flags of both components are interleaved before the remainders and signs. (-3, 0) gives
  // greater0 1 and 0, greater1 1, minus2 1, sign 1, and nothing more for y.
  Cu(kSymMvdGreater0, ax > 0);
  Cu(kSymMvdGreater0, ay > 0);
  if (ax > 0) Cu(kSymMvdGreater1, ax > 1);
  if (ay > 0) Cu(kSymMvdGreater1, ay > 1);
  const uint32_t abs_v[2] = {ax, ay};
  const int32_t v[2] = {x, y};
  for (int k = 0; k < 2; ++k) {
    if (abs_v[k] == 0) continue;
    if (abs_v[k] > 1) Cu(kSymMvdMinus2, abs_v[k] - 2);
    Cu(kSymMvdSign, v[k] < 0);
  }
}

void Builder::EncodeCuQpDelta(int d) {
  // Wraps the difference modulo 52 into -26 to 25, which reaches the same QP: 30 becomes 108 % 52
  // - 26 = -22. The sum must not be negative, so d has to be at least -78.
  const int v = ((d + 78) % 52) - 26;
  const uint32_t a = static_cast<uint32_t>(std::abs(v));
  Cu(kSymCuQpDeltaAbs, a);
  if (a > 0) Cu(kSymCuQpDeltaSign, v < 0 ? 1 : 0);
}

void EncodeSaoParams(const H265E_CTU_SLICE_FACTS& f, const SaoLcuDecision& sao, int lcu_x, int lcu_y, Builder& b) {
  // A merge flag is coded only where that neighbour exists, left before up, and a set flag ends
  // the LCU's SAO syntax since all parameters are copied.
  if (lcu_x > 0) {
    b.Sao(kSymSaoMergeLeft, sao.bMergeLeft);
    if (sao.bMergeLeft) return;
  }
  if (lcu_y > 0) {
    b.Sao(kSymSaoMergeUp, sao.bMergeUp);
    if (sao.bMergeUp) return;
  }
  for (int c = 0; c < 3; ++c) {
    if ((c == 0 && !f.bSaoLuma) || (c > 0 && !f.bSaoChroma)) continue;
    const int type = sao.param.iTypeIdx[static_cast<size_t>(c)];
    // The symbol separates off (0), the edge classes (type + 1) and band (5), so edge class 2 is
    // sent as 3.
    const uint32_t value = type == kSaoOff ? 0 : (type == kSaoBand ? 5 : static_cast<uint32_t>(type) + 1);
    // Cr has no type or edge class of its own in the stream: it inherits those of Cb, so both must
    // hold the same type. Its offsets and band position are still coded.
    if (c < 2) b.Sao(c == 0 ? kSymSaoTypeLuma : kSymSaoTypeChroma, value);
    if (type == kSaoOff) continue;
    const auto& offsets = sao.param.iOffset[static_cast<size_t>(c)];
    if (type == kSaoBand) {
      for (int k = 0; k < 4; ++k)
        b.Sao(kSymSaoOffsetAbs, static_cast<uint32_t>(std::abs(offsets[static_cast<size_t>(k)])));
      for (int k = 0; k < 4; ++k)
        if (offsets[static_cast<size_t>(k)] != 0) b.Sao(kSymSaoOffsetSign, offsets[static_cast<size_t>(k)] < 0 ? 1 : 0);
      b.Sao(kSymSaoBandPosition, static_cast<uint32_t>(sao.param.iBandPos[static_cast<size_t>(c)]));
    } else {
      for (int k = 0; k < 4; ++k) {
        const int v = offsets[static_cast<size_t>(k)];
        // Edge offsets carry no sign: the first two must be zero or positive and the last two zero
        // or negative, so -2 in slot 2 is sent as 2.
        b.Sao(kSymSaoOffsetAbs, static_cast<uint32_t>(k < 2 ? v : -v));
      }
      if (c < 2) b.Sao(c == 0 ? kSymSaoEoClassLuma : kSymSaoEoClassChroma, static_cast<uint32_t>(type));
    }
  }
}

}  // namespace ovx_h265e::ctu_syntax_internal
