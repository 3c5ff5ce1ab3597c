// The CTU syntax writer: the transform tree and the residual coding of its blocks.
#include "h265_encoder/bitstream/ctu_symbols.h"

#include <bit>
#include <cstdlib>

namespace ovx_h265e::ctu_syntax_internal {

// split_transform_flag where it is coded; otherwise the split it is inferred to be.
bool Builder::EncodeSplitTransformFlag(int z, int log2, int depth, int max_depth, bool intra_split, bool inter_split) {
  // tu_split holds how deep the tree splits at this unit: a value of 1 splits at depth 0 and stops
  // at depth 1. The conditions must match the decoder's, since it infers the flag whenever they
  // fail.
  if (log2 <= 5 && log2 > 2 && depth < max_depth && !(intra_split && depth == 0) && !inter_split) {
    const bool split = cu_.tu_split[z] > depth;
    Cu(kSymSplitTransform, split ? 1 : 0, log2);
    return split;
  }
  // A 64x64 node has to split because the largest transform is 32x32. Intra NxN and the inter
  // split force one level at depth 0; everything else left uncoded is a leaf.
  return log2 > 5 || (intra_split && depth == 0) || inter_split;
}

// transform_tree() of a CU. z is the node's first unit, base the first unit of its parent 8x8 for 4x4 leaves.
void Builder::EncodeTransformTree(int z, int z_base, int log2, int depth, int blk, int max_depth, bool intra,
                                  bool intra_split, int part, int parent_chroma, int cu_depth) {
  const bool inter_split = !intra && f_.ucMaxTrDepthInter == 0 && part != 0 && depth == 0;
  const bool split = EncodeSplitTransformFlag(z, log2, depth, max_depth, intra_split, inter_split);
  int chroma = 0;  // bit 0 cbf_cb, bit 1 cbf_cr of this node
  if (log2 > 2) {
    for (int c = 1; c <= 2; ++c) {
      // A chroma flag is sent below the root only if the parent's was set; otherwise it is
      // inferred 0. Bit depth of the cbf byte belongs to the node at that depth.
      if (depth == 0 || (parent_chroma >> (c - 1)) & 1) {
        const int bit = (cu_.cbf[c][z] >> depth) & 1;
        Cu(kSymCbfChroma, static_cast<uint32_t>(bit), depth);
        chroma |= bit << (c - 1);
      }
    }
  } else {
    // 4x4 luma nodes send no chroma flags: their four blocks share one 4x4 chroma block per
    // component and keep the parent's flags.
    chroma = parent_chroma;
  }
  if (split) {
    // Units are 4x4 blocks in z-order, so a 32x32 node has 64 of them and its children start 16
    // apart.
    const int quarter = (1 << (2 * (log2 - 2))) / 4;
    for (int k = 0; k < 4; ++k)
      EncodeTransformTree(z + k * quarter, z, log2 - 1, depth + 1, k, max_depth, intra, intra_split, part, chroma,
                          cu_depth);
    return;
  }
  bool luma = true;
  // At the root of an inter tree without chroma, cbf_luma is not sent: the CU is already known to
  // have a residual, so it is inferred 1.
  if (intra || depth != 0 || chroma != 0) {
    luma = ((cu_.cbf[0][z] >> depth) & 1) != 0;
    Cu(kSymCbfLuma, luma ? 1 : 0, depth);
  }
  // For 4x4 leaves chroma holds the parent's flags, so the delta goes out with the first leaf even
  // if the chroma levels follow only after the fourth.
  if (luma || chroma != 0) {
    if (f_.bCuQpDelta && !st_.bQpDeltaCoded) {
      EncodeCuQpDelta(cu_.dqp[static_cast<size_t>(cu_z_)]);
      st_.bQpDeltaCoded = 1;
    }
  }
  if (luma) EncodeResidualCoding(z, log2, 0, intra);
  if (log2 > 2) {
    if (chroma & 1) EncodeResidualCoding(z, log2 - 1, 1, intra);
    if (chroma & 2) EncodeResidualCoding(z, log2 - 1, 2, intra);
  } else if (blk == 3) {
    if (chroma & 1) EncodeResidualCoding(z_base, 2, 1, intra);
    if (chroma & 2) EncodeResidualCoding(z_base, 2, 2, intra);
  }
}

int Builder::ScanIdx(int z, int log2, int c, bool intra) const {
  if (!intra) return ovx_h265::kScanDiagonal;
  // log2 is the size of this block, not of the luma node: mode-dependent scans apply to 4x4 blocks
  // of any component and to 8x8 luma.
  if (!(log2 == 2 || (log2 == 3 && c == 0))) return ovx_h265::kScanDiagonal;
  int mode = cu_.luma_dir[z];
  if (c > 0) {
    const int chroma = cu_.chroma_mode[z];
    if (chroma != kChromaDerived) mode = chroma;
  }
  // Modes near horizontal (6 to 14) scan vertically and modes near vertical (22 to 30)
  // horizontally.
  if (mode >= 6 && mode <= 14) return ovx_h265::kScanVertical;
  if (mode >= 22 && mode <= 30) return ovx_h265::kScanHorizontal;
  return ovx_h265::kScanDiagonal;
}

ovx_h265::ScanPos Builder::SubBlockPos(int log2, int scan, int i) {
  switch (log2) {
    case 2:
      return {0, 0};
    case 3:
      return ovx_h265::kScan2x2[static_cast<size_t>(scan)][static_cast<size_t>(i)];
    case 4:
      return ovx_h265::kScan4x4[static_cast<size_t>(scan)][static_cast<size_t>(i)];
    default:
      return ovx_h265::kScan8x8[static_cast<size_t>(scan)][static_cast<size_t>(i)];
  }
}

// residual_coding() of one transform block (H.265 7.3.8.11).
void Builder::EncodeResidualCoding(int z, int log2, int c, bool intra) {
  const int n = 1 << log2;
  const int16_t* coeff = Coeffs(z, c);
  int nonzero = 0;
  for (int i = 0; i < n * n; ++i) nonzero += coeff[i] != 0;
  if (nonzero == 0) return;
  if (f_.bTransformSkip && log2 <= f_.ucLog2MaxTsSize)
    Cu(c == 0 ? kSymTransformSkipLuma : kSymTransformSkipChroma, cu_.ts_flag[c][z] ? 1 : 0);
  const int scan = ScanIdx(z, log2, c, intra);
  // ovx_h265 numbers the scans 0 diagonal, 1 horizontal, 2 vertical, as scanIdx does.
  const int sub_blocks = 1 << (2 * (log2 - 2));
  const auto& inner = ovx_h265::kScan4x4[static_cast<size_t>(scan)];
  // Reads scan position p of sub-block i, with the sub-block order and the order inside it both
  // taken from the same scan.
  auto at = [&](int i, int p) {
    const ovx_h265::ScanPos s = SubBlockPos(log2, scan, i);
    const int x = s.x * 4 + inner[static_cast<size_t>(p)].x;
    const int y = s.y * 4 + inner[static_cast<size_t>(p)].y;
    return coeff[y * n + x];
  };
  int last_i = 0;
  int last_p = 0;
  // Walks back from the end of the scan; the nonzero check above guarantees that a position is
  // found.
  for (int i = sub_blocks - 1; i >= 0; --i) {
    int p = 15;
    while (p >= 0 && at(i, p) == 0) --p;
    if (p >= 0) {
      last_i = i;
      last_p = p;
      break;
    }
  }
  const ovx_h265::ScanPos ls = SubBlockPos(log2, scan, last_i);
  int last_x = ls.x * 4 + inner[static_cast<size_t>(last_p)].x;
  int last_y = ls.y * 4 + inner[static_cast<size_t>(last_p)].y;
  // For the vertical scan the syntax carries the coordinates swapped, so x and y trade places
  // before they are coded.
  if (scan == ovx_h265::kScanVertical) std::swap(last_x, last_y);
  EncodeLastPosition(last_x, last_y, log2, c);

  uint8_t coded[8][8] = {};
  int c1_state = 1;  // greater1Ctx after the last sub-block that coded greater1 flags
  const int side = 1 << (log2 - 2);
  for (int i = last_i; i >= 0; --i) {
    const ovx_h265::ScanPos s = SubBlockPos(log2, scan, i);
    const int right = s.x + 1 < side ? coded[s.x + 1][s.y] : 0;
    const int below = s.y + 1 < side ? coded[s.x][s.y + 1] : 0;
    bool infer_dc = false;
    int16_t values[16];
    int sig_count = 0;
    for (int p = 0; p < 16; ++p) values[p] = at(i, p);
    for (int p = 0; p < 16; ++p) sig_count += values[p] != 0;
    // The flag is sent only for sub-blocks strictly between the last one and the first; those two
    // are taken as coded, even if the first is empty.
    if (i < last_i && i > 0) {
      const int flag = sig_count > 0 ? 1 : 0;
      Cu(kSymCodedSubBlock, static_cast<uint32_t>(flag),
         kCtxCodedSubBlock + (c > 0 ? 2 : 0) + ((right | below) ? 1 : 0));
      coded[s.x][s.y] = static_cast<uint8_t>(flag);
      // A sub-block flagged as coded must hold a level, so if positions 15 to 1 are all zero the
      // flag at position 0 can be left out.
      infer_dc = true;
    } else {
      coded[s.x][s.y] = 1;
    }
    if (!coded[s.x][s.y]) continue;
    // Bit 0 is the right neighbour and bit 1 the one below. Both were visited earlier, because the
    // scan runs backwards.
    const int prev_csbf = right | (below << 1);
    // sig_coeff_flags, from the position below the last one (or 15) down to 0.
    int sig_pos[16];
    int sig_n = 0;
    // The last position already says this coefficient is significant, so it is listed without a
    // flag.
    if (i == last_i) sig_pos[sig_n++] = last_p;
    for (int p = i == last_i ? last_p - 1 : 15; p >= 0; --p) {
      const int xc = s.x * 4 + inner[static_cast<size_t>(p)].x;
      const int yc = s.y * 4 + inner[static_cast<size_t>(p)].y;
      const bool sig = values[p] != 0;
      if (p > 0 || !infer_dc) {
        Cu(kSymSigCoeff, sig ? 1 : 0, SigCtx(xc, yc, log2, c, scan, prev_csbf, s.x | s.y));
        if (sig) infer_dc = false;
      }
      if (sig) sig_pos[sig_n++] = p;
    }
    // Greater1 and greater2 flags of the first eight.
    int ctx_set = (i == 0 || c > 0) ? 0 : 2;
    // A preceding sub-block that ended with a level above 1 among its flagged ones moves this one
    // to the next context set.
    if (c1_state == 0) ++ctx_set;
    int c1 = 1;
    int first_g1 = -1;
    const int flags = sig_n < 8 ? sig_n : 8;
    for (int k = 0; k < flags; ++k) {
      const int a = std::abs(values[sig_pos[k]]);
      Cu(kSymGreater1, a > 1 ? 1 : 0, kCtxGreater1 + (c > 0 ? 16 : 0) + 4 * ctx_set + c1);
      if (a > 1) {
        c1 = 0;
        // Only the first level above 1 gets a greater2 flag, so its index is kept for that flag
        // and for the remaining levels.
        if (first_g1 < 0) first_g1 = k;
      } else if (c1 > 0 && c1 < 3) {
        ++c1;
      }
    }
    c1_state = c1;
    if (first_g1 >= 0)
      Cu(kSymGreater2, std::abs(values[sig_pos[first_g1]]) > 2 ? 1 : 0, kCtxGreater2 + (c > 0 ? 4 : 0) + ctx_set);
    // Signs, the first one hidden where sign data hiding applies.
    const bool hidden = f_.bSignHiding && sig_pos[0] - sig_pos[sig_n - 1] > 3;
    for (int k = 0; k < sig_n; ++k)
      if (!(hidden && k == sig_n - 1)) Cu(kSymCoeffSign, values[sig_pos[k]] < 0 ? 1 : 0);
    // coeff_abs_level_remaining.
    int rice = 0;
    for (int k = 0; k < sig_n; ++k) {
      const int a = std::abs(values[sig_pos[k]]);
      // flags_said is the level the flags conveyed and threshold the most they could convey; a
      // remainder follows only when they meet. A level of 5 at first_g1 says 3 and leaves 2, while
      // at k = 8 it leaves 4.
      const int flags_said = k < 8 ? 1 + (a > 1 ? 1 : 0) + (k == first_g1 && a > 2 ? 1 : 0) : 1;
      const int threshold = k < 8 ? (k == first_g1 ? 3 : 2) : 1;
      if (flags_said == threshold) {
        Cu(kSymAbsLevelRemaining, static_cast<uint32_t>(a - threshold), static_cast<uint32_t>(rice));
        // The full level, not the remainder, drives the Rice parameter, which restarts at 0 in
        // each coded sub-block and stops at 4.
        if (a > 3 * (1 << rice)) rice = rice + 1 < 4 ? rice + 1 : 4;
      }
    }
  }
}

int Builder::SigCtx(int xc, int yc, int log2, int c, int scan, int prev_csbf, int sub_block_nonzero) {
  int sig;
  if (log2 == 2) {
    sig = kCtxIdxMap[(yc << 2) + xc];
  } else if (xc + yc == 0) {
    sig = 0;
  } else {
    const int xp = xc & 3;
    const int yp = yc & 3;
    // The pattern leans towards coded neighbours: with only the right one coded the row decides,
    // with only the one below the column, and with both every position gets 2.
    if (prev_csbf == 0) {
      sig = xp + yp == 0 ? 2 : (xp + yp < 3 ? 1 : 0);
    } else if (prev_csbf == 1) {
      sig = yp == 0 ? 2 : (yp == 1 ? 1 : 0);
    } else if (prev_csbf == 2) {
      sig = xp == 0 ? 2 : (xp == 1 ? 1 : 0);
    } else {
      sig = 2;
    }
    // Luma 16x16 at xc 5, yc 0 with no coded neighbour: 1 from the pattern, 3 for a sub-block
    // other than the first, 21 for the size, so 25. Luma ends at 26 and chroma starts at 27.
    if (c == 0) {
      if (sub_block_nonzero) sig += 3;
      sig += log2 == 3 ? (scan == 0 ? 9 : 15) : 21;
    } else {
      sig += log2 == 3 ? 9 : 12;
    }
  }
  return kCtxSigCoeff + (c == 0 ? sig : 27 + sig);
}

void Builder::EncodeLastPosition(int x, int y, int log2, int c) {
  // offset and shift select the prefix contexts: bin b uses offset + (b >> shift), so larger luma
  // blocks share a context between neighbouring bins.
  const int offset = c == 0 ? 3 * (log2 - 2) + ((log2 - 1) >> 2) : 15;
  const int shift = c == 0 ? (log2 + 1) >> 2 : log2 - 2;
  const int c_max = (log2 << 1) - 1;
  const int gx = GroupIdx(x);
  const int gy = GroupIdx(y);
  Cu(kSymLastXPrefix, static_cast<uint32_t>(gx), kCtxLastXPrefix + offset, static_cast<uint32_t>(shift),
     static_cast<uint32_t>(c_max));
  Cu(kSymLastYPrefix, static_cast<uint32_t>(gy), kCtxLastYPrefix + offset, static_cast<uint32_t>(shift),
     static_cast<uint32_t>(c_max));
  // Both prefixes come before either suffix. x = 13 falls in group 7, which starts at 12, so the
  // suffix is 1 in (7 >> 1) - 1 = 2 bits.
  if (gx > 3) Cu(kSymLastXSuffix, static_cast<uint32_t>(x - kMinInGroup[gx]), static_cast<uint32_t>((gx >> 1) - 1));
  if (gy > 3) Cu(kSymLastYSuffix, static_cast<uint32_t>(y - kMinInGroup[gy]), static_cast<uint32_t>((gy >> 1) - 1));
}

}  // namespace ovx_h265e::ctu_syntax_internal
