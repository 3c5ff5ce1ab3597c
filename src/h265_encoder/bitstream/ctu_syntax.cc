#include "h265_encoder/bitstream/ctu_syntax.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "h265_common/scan_tables.h"

namespace ovx_h265e {
namespace {

// Symbol ids.
enum SymbolId : uint16_t {
  kSymSaoMergeLeft = 1,
  kSymSaoMergeUp = 2,
  kSymSaoTypeLuma = 3,
  kSymSaoTypeChroma = 4,
  kSymSaoBandPosition = 5,
  kSymSaoOffsetAbs = 6,
  kSymSaoOffsetSign = 7,
  kSymSaoEoClassLuma = 8,
  kSymSaoEoClassChroma = 9,
  kSymEndOfSliceSegment = 10,
  kSymSplitCu = 11,
  kSymEndOne = 12,
  kSymCuSkip = 13,
  kSymCuQpDeltaAbs = 14,
  kSymCuQpDeltaSign = 15,
  kSymPredMode = 16,
  kSymPartMode = 17,
  kSymPrevIntraLumaPred = 19,
  kSymMpmIdx = 20,
  kSymRemIntraLumaPred = 21,
  kSymIntraChromaPredMode = 22,
  kSymMergeFlag = 23,
  kSymMergeIdx = 24,
  kSymInterPredIdc = 25,
  kSymRefIdx = 26,
  kSymMvdGreater0 = 28,
  kSymMvdGreater1 = 29,
  kSymMvdMinus2 = 30,
  kSymMvdSign = 31,
  kSymMvpFlag = 32,
  kSymRqtRootCbf = 34,
  kSymSplitTransform = 35,
  kSymCbfLuma = 36,
  kSymCbfChroma = 37,
  kSymLastXPrefix = 40,
  kSymLastYPrefix = 41,
  kSymLastXSuffix = 42,
  kSymLastYSuffix = 43,
  kSymCodedSubBlock = 44,
  kSymSigCoeff = 45,
  kSymGreater1 = 46,
  kSymGreater2 = 47,
  kSymAbsLevelRemaining = 48,
  kSymCoeffSign = 49,
  kSymPaletteMode = 50,
  kSymTransformSkipLuma = 61,
  kSymTransformSkipChroma = 62,
};

constexpr uint8_t kChromaDerived = 36;
// sig_coeff_flag contexts of a 4x4 block by position (H.265 Table 9-50, ctxIdxMap).
constexpr uint8_t kCtxIdxMap[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
// Smallest last-position value of each prefix.
constexpr uint8_t kMinInGroup[10] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24};

int GroupIdx(int pos) {
  int g = 0;
  while (g < 9 && kMinInGroup[g + 1] <= pos) ++g;
  return g;
}

// Appends symbols, remembering an overflow.
class Builder {
 public:
  Builder(const H265E_CTU_SLICE_FACTS& facts, const H265E_LCU_MAP_VIEW& view, H265E_CTU_SYNTAX_STATE& state, int lcu_x,
          int lcu_y)
      : f_(facts), cu_(*view.pstCuData), st_(state), lcu_px_(lcu_x * 64), lcu_py_(lcu_y * 64) {}

  void Cu(uint16_t id, uint32_t value, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0, uint16_t coded = 1) {
    if (st_.usCuCount >= kMaxCuSymbols) {
      st_.bListFull = 1;
      return;
    }
    st_.pstCuList[st_.usCuCount++] = H265E_SYMBOL{coded,
                                                  id,
                                                  static_cast<uint16_t>(value),
                                                  static_cast<uint16_t>(p1),
                                                  static_cast<uint16_t>(p2),
                                                  static_cast<uint16_t>(p3)};
  }
  void Sao(uint16_t id, uint32_t value) {
    if (st_.ucSaoCount >= kMaxSaoSymbols) {
      st_.bListFull = 1;
      return;
    }
    st_.pstSaoList[st_.ucSaoCount++] = H265E_SYMBOL{1, id, static_cast<uint16_t>(value), 0, 0, 0};
  }

  bool failed() const { return failed_; }

  // coding_quadtree() from the CTU down.
  void CodingQuadtree(int z, int depth) {
    const int size = 64 >> depth;
    const int x = lcu_px_ + ZscanToPelX[static_cast<size_t>(z)];
    const int y = lcu_py_ + ZscanToPelY[static_cast<size_t>(z)];
    const bool inside = x + size <= f_.iPicWidth && y + size <= f_.iPicHeight;
    const int log2 = 6 - depth;
    if (f_.bCuQpDelta && log2 >= f_.ucLog2QgSize) st_.bQpDeltaCoded = 0;
    const int raster = ZscanToRaster[static_cast<size_t>(z)];
    bool split;
    if (inside) {
      split = depth < 3 && cu_.depth[z] > depth;
      // An 8x8 CU has no split flag; its record only carries its depth into the neighbour state.
      Cu(kSymSplitCu, split ? 1 : 0, raster, depth, 0, depth < 3 ? 1 : 0);
    } else {
      split = true;  // a CU crossing the picture's border is split without a flag
    }
    if (split) {
      const int quarter = 64 >> (2 * depth);
      for (int k = 0; k < 4; ++k) {
        const int zk = z + k * quarter;
        if (lcu_px_ + ZscanToPelX[static_cast<size_t>(zk)] < f_.iPicWidth &&
            lcu_py_ + ZscanToPelY[static_cast<size_t>(zk)] < f_.iPicHeight)
          CodingQuadtree(zk, depth + 1);
      }
      return;
    }
    CodingUnit(z, depth);
  }

 private:
  void CodingUnit(int z, int depth) {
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
        failed_ = true;  // palette CUs are not written yet
        return;
      }
    }
    const int part = cu_.part_mode[z];
    if (!intra || log2 == 3) Cu(kSymPartMode, static_cast<uint32_t>(part), intra ? 1 : 0);
    bool merged_2nx2n = false;
    if (intra) {
      IntraModes(z, depth, part == 3 ? 4 : 1);
    } else {
      merged_2nx2n = InterUnits(z, depth, part);
    }
    // rqt_root_cbf, then the transform tree.
    const int units = 256 >> (2 * depth);
    bool any_cbf = false;
    for (int u = z; u < z + units && !any_cbf; ++u) any_cbf = (cu_.cbf[0][u] | cu_.cbf[1][u] | cu_.cbf[2][u]) != 0;
    if (!intra && !merged_2nx2n) Cu(kSymRqtRootCbf, any_cbf ? 1 : 0);
    if (!intra && !any_cbf) {
      // A merged 2Nx2N CU that is not skipped has rqt_root_cbf 1 by inference: without a residual it
      // could only have been a skip CU.
      if (merged_2nx2n) failed_ = true;
      return;
    }
    const bool intra_split = intra && part == 3;
    const int max_depth = intra ? f_.ucMaxTrDepthIntra + (intra_split ? 1 : 0) : f_.ucMaxTrDepthInter;
    TransformTree(z, z, log2, 0, 0, max_depth, intra, intra_split, part, 3, depth);
  }

  void MergeIdx(int z) {
    if (f_.uiMaxNumMergeCand > 1) Cu(kSymMergeIdx, cu_.merge_idx[z], f_.uiMaxNumMergeCand - 1);
  }

  void IntraModes(int z, int depth, int parts) {
    const int quarter = (256 >> (2 * depth)) / 4;
    int rem[4] = {};
    int mpm_idx[4] = {};
    for (int p = 0; p < parts; ++p) {
      const int zp = z + p * quarter;
      const int mode = cu_.luma_dir[zp];
      const auto& cand = cu_.mpm[zp];
      mpm_idx[p] = -1;
      for (int k = 0; k < 3; ++k)
        if (cand[static_cast<size_t>(k)] == mode) mpm_idx[p] = k;
      Cu(kSymPrevIntraLumaPred, mpm_idx[p] >= 0 ? 1 : 0);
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
    uint32_t value = 4;
    if (chroma != kChromaDerived && chroma != luma) {
      const int list[4] = {0, 26, 10, 1};
      for (int i = 0; i < 4; ++i)
        if (list[i] == chroma || (chroma == 34 && list[i] == luma)) value = static_cast<uint32_t>(i);
    }
    Cu(kSymIntraChromaPredMode, value);
  }

  // The PUs of an inter CU; true for a merged 2Nx2N CU (which has no rqt_root_cbf).
  bool InterUnits(int z, int depth, int part) {
    const int units = 256 >> (2 * depth);
    const int log2 = 6 - depth;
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
        if (!(list == 1 && f_.bMvdL1Zero && use0 && use1)) {
          const int32_t x = cu_.mvd[zp][static_cast<size_t>(list)].x;
          const int32_t y = cu_.mvd[zp][static_cast<size_t>(list)].y;
          Mvd(x, y);
        }
        Cu(kSymMvpFlag, static_cast<uint32_t>(cu_.mvp_idx[zp][static_cast<size_t>(list)]));
      }
    }
    return part == 0 && merged0;
  }

  void Mvd(int32_t x, int32_t y) {
    const uint32_t ax = static_cast<uint32_t>(std::abs(x));
    const uint32_t ay = static_cast<uint32_t>(std::abs(y));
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

  // transform_tree() of a CU. z is the node's first unit, base the first unit of its parent 8x8 for 4x4 leaves.
  void TransformTree(int z, int z_base, int log2, int depth, int blk, int max_depth, bool intra, bool intra_split,
                     int part, int parent_chroma, int cu_depth) {
    const bool inter_split = !intra && f_.ucMaxTrDepthInter == 0 && part != 0 && depth == 0;
    bool split;
    if (log2 <= 5 && log2 > 2 && depth < max_depth && !(intra_split && depth == 0) && !inter_split) {
      split = cu_.tu_split[z] > depth;
      Cu(kSymSplitTransform, split ? 1 : 0, log2);
    } else {
      split = log2 > 5 || (intra_split && depth == 0) || inter_split;
    }
    int chroma = 0;  // bit 0 cbf_cb, bit 1 cbf_cr of this node
    if (log2 > 2) {
      for (int c = 1; c <= 2; ++c) {
        if (depth == 0 || (parent_chroma >> (c - 1)) & 1) {
          const int bit = (cu_.cbf[c][z] >> depth) & 1;
          Cu(kSymCbfChroma, static_cast<uint32_t>(bit), depth);
          chroma |= bit << (c - 1);
        }
      }
    } else {
      chroma = parent_chroma;
    }
    if (split) {
      const int quarter = (1 << (2 * (log2 - 2))) / 4;
      for (int k = 0; k < 4; ++k)
        TransformTree(z + k * quarter, z, log2 - 1, depth + 1, k, max_depth, intra, intra_split, part, chroma,
                      cu_depth);
      return;
    }
    bool luma = true;
    if (intra || depth != 0 || chroma != 0) {
      luma = ((cu_.cbf[0][z] >> depth) & 1) != 0;
      Cu(kSymCbfLuma, luma ? 1 : 0, depth);
    }
    if (luma || chroma != 0) {
      if (f_.bCuQpDelta && !st_.bQpDeltaCoded) {
        CuQpDelta(cu_.dqp[static_cast<size_t>(cu_z_)]);
        st_.bQpDeltaCoded = 1;
      }
    }
    if (luma) Residual(z, log2, 0, intra);
    if (log2 > 2) {
      if (chroma & 1) Residual(z, log2 - 1, 1, intra);
      if (chroma & 2) Residual(z, log2 - 1, 2, intra);
    } else if (blk == 3) {
      if (chroma & 1) Residual(z_base, 2, 1, intra);
      if (chroma & 2) Residual(z_base, 2, 2, intra);
    }
  }

  void CuQpDelta(int d) {
    const int v = ((d + 78) % 52) - 26;
    const uint32_t a = static_cast<uint32_t>(std::abs(v));
    Cu(kSymCuQpDeltaAbs, a);
    if (a > 0) Cu(kSymCuQpDeltaSign, v < 0 ? 1 : 0);
  }

  // The coefficients of the transform block whose first unit is z: luma from z * 16, chroma from z * 4.
  const int16_t* Coeffs(int z, int c) const { return cu_.coeff[c] + (c == 0 ? z * 16 : z * 4); }

  int ScanIdx(int z, int log2, int c, bool intra) const {
    if (!intra) return ovx_h265::kScanDiagonal;
    if (!(log2 == 2 || (log2 == 3 && c == 0))) return ovx_h265::kScanDiagonal;
    int mode = cu_.luma_dir[z];
    if (c > 0) {
      const int chroma = cu_.chroma_mode[z];
      if (chroma != kChromaDerived) mode = chroma;
    }
    if (mode >= 6 && mode <= 14) return ovx_h265::kScanVertical;
    if (mode >= 22 && mode <= 30) return ovx_h265::kScanHorizontal;
    return ovx_h265::kScanDiagonal;
  }

  static ovx_h265::ScanPos SubBlockPos(int log2, int scan, int i) {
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
  void Residual(int z, int log2, int c, bool intra) {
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
    auto at = [&](int i, int p) {
      const ovx_h265::ScanPos s = SubBlockPos(log2, scan, i);
      const int x = s.x * 4 + inner[static_cast<size_t>(p)].x;
      const int y = s.y * 4 + inner[static_cast<size_t>(p)].y;
      return coeff[y * n + x];
    };
    int last_i = 0;
    int last_p = 0;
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
    if (scan == ovx_h265::kScanVertical) std::swap(last_x, last_y);
    LastPosition(last_x, last_y, log2, c);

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
      if (i < last_i && i > 0) {
        const int flag = sig_count > 0 ? 1 : 0;
        Cu(kSymCodedSubBlock, static_cast<uint32_t>(flag),
           kCtxCodedSubBlock + (c > 0 ? 2 : 0) + ((right | below) ? 1 : 0));
        coded[s.x][s.y] = static_cast<uint8_t>(flag);
        infer_dc = true;
      } else {
        coded[s.x][s.y] = 1;
      }
      if (!coded[s.x][s.y]) continue;
      const int prev_csbf = right | (below << 1);
      // sig_coeff_flags, from the position below the last one (or 15) down to 0.
      int sig_pos[16];
      int sig_n = 0;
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
      if (c1_state == 0) ++ctx_set;
      int c1 = 1;
      int first_g1 = -1;
      const int flags = sig_n < 8 ? sig_n : 8;
      for (int k = 0; k < flags; ++k) {
        const int a = std::abs(values[sig_pos[k]]);
        Cu(kSymGreater1, a > 1 ? 1 : 0, kCtxGreater1 + (c > 0 ? 16 : 0) + 4 * ctx_set + c1);
        if (a > 1) {
          c1 = 0;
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
        const int flags_said = k < 8 ? 1 + (a > 1 ? 1 : 0) + (k == first_g1 && a > 2 ? 1 : 0) : 1;
        const int threshold = k < 8 ? (k == first_g1 ? 3 : 2) : 1;
        if (flags_said == threshold) {
          Cu(kSymAbsLevelRemaining, static_cast<uint32_t>(a - threshold), static_cast<uint32_t>(rice));
          if (a > 3 * (1 << rice)) rice = rice + 1 < 4 ? rice + 1 : 4;
        }
      }
    }
  }

  static int SigCtx(int xc, int yc, int log2, int c, int scan, int prev_csbf, int sub_block_nonzero) {
    int sig;
    if (log2 == 2) {
      sig = kCtxIdxMap[(yc << 2) + xc];
    } else if (xc + yc == 0) {
      sig = 0;
    } else {
      const int xp = xc & 3;
      const int yp = yc & 3;
      if (prev_csbf == 0) {
        sig = xp + yp == 0 ? 2 : (xp + yp < 3 ? 1 : 0);
      } else if (prev_csbf == 1) {
        sig = yp == 0 ? 2 : (yp == 1 ? 1 : 0);
      } else if (prev_csbf == 2) {
        sig = xp == 0 ? 2 : (xp == 1 ? 1 : 0);
      } else {
        sig = 2;
      }
      if (c == 0) {
        if (sub_block_nonzero) sig += 3;
        sig += log2 == 3 ? (scan == 0 ? 9 : 15) : 21;
      } else {
        sig += log2 == 3 ? 9 : 12;
      }
    }
    return kCtxSigCoeff + (c == 0 ? sig : 27 + sig);
  }

  void LastPosition(int x, int y, int log2, int c) {
    const int offset = c == 0 ? 3 * (log2 - 2) + ((log2 - 1) >> 2) : 15;
    const int shift = c == 0 ? (log2 + 1) >> 2 : log2 - 2;
    const int c_max = (log2 << 1) - 1;
    const int gx = GroupIdx(x);
    const int gy = GroupIdx(y);
    Cu(kSymLastXPrefix, static_cast<uint32_t>(gx), kCtxLastXPrefix + offset, static_cast<uint32_t>(shift),
       static_cast<uint32_t>(c_max));
    Cu(kSymLastYPrefix, static_cast<uint32_t>(gy), kCtxLastYPrefix + offset, static_cast<uint32_t>(shift),
       static_cast<uint32_t>(c_max));
    if (gx > 3) Cu(kSymLastXSuffix, static_cast<uint32_t>(x - kMinInGroup[gx]), static_cast<uint32_t>((gx >> 1) - 1));
    if (gy > 3) Cu(kSymLastYSuffix, static_cast<uint32_t>(y - kMinInGroup[gy]), static_cast<uint32_t>((gy >> 1) - 1));
  }

  const H265E_CTU_SLICE_FACTS& f_;
  const CuData& cu_;
  H265E_CTU_SYNTAX_STATE& st_;
  int lcu_px_;
  int lcu_py_;
  int cu_z_ = 0;
  bool failed_ = false;
};

void SaoSyntax(const H265E_CTU_SLICE_FACTS& f, const SaoLcuDecision& sao, int lcu_x, int lcu_y, Builder& b) {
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
    const uint32_t value = type == kSaoOff ? 0 : (type == kSaoBand ? 5 : static_cast<uint32_t>(type) + 1);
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
        b.Sao(kSymSaoOffsetAbs, static_cast<uint32_t>(k < 2 ? v : -v));
      }
      if (c < 2) b.Sao(c == 0 ? kSymSaoEoClassLuma : kSymSaoEoClassChroma, static_cast<uint32_t>(type));
    }
  }
}

// Neighbour facts of the unit at raster position (x4, y4) of the LCU (x4 or y4 may be -1).
struct Neighbours {
  const H265E_CTU_SYNTAX_STATE& st;
  const H265E_CTU_LINE_STATE* line;
  bool Left(int x4, int y4, uint8_t& depth, uint8_t& skip) const {
    if (x4 > 0) {
      depth = st.aucDepth[y4 * 16 + x4 - 1];
      skip = st.aucSkip[y4 * 16 + x4 - 1];
      return true;
    }
    if (st.iLcuColumn == 0) return false;
    depth = st.aucLeftDepth[y4];
    skip = st.aucLeftSkip[y4];
    return true;
  }
  bool Above(int x4, int y4, uint8_t& depth, uint8_t& skip) const {
    if (y4 > 0) {
      depth = st.aucDepth[(y4 - 1) * 16 + x4];
      skip = st.aucSkip[(y4 - 1) * 16 + x4];
      return true;
    }
    if (st.iLcuRow == 0) return false;
    depth = line[st.iLcuColumn].aucDepth[x4];
    skip = line[st.iLcuColumn].aucSkip[x4];
    return true;
  }
};

void Fill(uint8_t* map, int raster, int depth, uint8_t value) {
  const int size = 16 >> depth;
  const int x4 = raster % 16;
  const int y4 = raster / 16;
  for (int y = y4; y < y4 + size && y < 16; ++y)
    for (int x = x4; x < x4 + size && x < 16; ++x) map[y * 16 + x] = value;
}

void TruncatedUnaryBypass(uint32_t value, uint32_t c_max, H265E_CABAC* coder, H265E_SUBSTREAM* out) {
  for (uint32_t i = 0; i < value; ++i) CabacEncodeBypass(1, coder, out);
  if (value < c_max) CabacEncodeBypass(0, coder, out);
}

void ExpGolombBypass(uint32_t value, int k, H265E_CABAC* coder, H265E_SUBSTREAM* out) {
  while (value >= (1u << k)) {
    CabacEncodeBypass(1, coder, out);
    value -= 1u << k;
    ++k;
  }
  CabacEncodeBypass(0, coder, out);
  CabacEncodeBypassBins(value, k, coder, out);
}

}  // namespace

void BindLcuMapView(H265E_LCU_MAP_VIEW* pView, const CuData* pCuData, const SaoLcuDecision* pSao) {
  pView->pstCuData = pCuData;
  pView->pstSao = pSao;
}

void ResetCtuSyntaxState(H265E_CTU_SYNTAX_STATE* pState) {
  pState->ucSaoCount = 0;
  pState->usCuCount = 0;
  pState->bListFull = 0;
  std::memset(pState->aucDepth, 0, sizeof(pState->aucDepth));
  std::memset(pState->aucSkip, 0, sizeof(pState->aucSkip));
  std::memset(pState->aucLeftDepth, 0, sizeof(pState->aucLeftDepth));
  std::memset(pState->aucLeftSkip, 0, sizeof(pState->aucLeftSkip));
  pState->bQpDeltaCoded = 0;
}

void EncodeSymbolList(const H265E_CTU_SLICE_FACTS* pFacts, H265E_CTU_SYNTAX_STATE* pState,
                      H265E_CTU_LINE_STATE* pLineBuf, H265E_CABAC* pCoder, H265E_SUBSTREAM* pOut) {
  uint8_t* ctx = pCoder->aucContexts;
  for (int i = 0; i < pState->ucSaoCount; ++i) {
    const H265E_SYMBOL& s = pState->pstSaoList[i];
    switch (s.usId) {
      case kSymSaoMergeLeft:
      case kSymSaoMergeUp:
        CabacEncodeBin(s.usValue, ctx, kCtxSaoMerge, pCoder, pOut);
        break;
      case kSymSaoTypeLuma:
      case kSymSaoTypeChroma:
        CabacEncodeBin(s.usValue != 0, ctx, kCtxSaoType, pCoder, pOut);
        if (s.usValue != 0) CabacEncodeBypass(s.usValue != 5, pCoder, pOut);
        break;
      case kSymSaoBandPosition:
        CabacEncodeBypassBins(s.usValue, 5, pCoder, pOut);
        break;
      case kSymSaoOffsetAbs:
        TruncatedUnaryBypass(s.usValue, 7, pCoder, pOut);
        break;
      case kSymSaoOffsetSign:
        CabacEncodeBypass(s.usValue, pCoder, pOut);
        break;
      case kSymSaoEoClassLuma:
      case kSymSaoEoClassChroma:
        CabacEncodeBypassBins(s.usValue, 2, pCoder, pOut);
        break;
      default:
        break;
    }
  }
  const Neighbours nb{*pState, pLineBuf};
  for (int i = 0; i < pState->usCuCount; ++i) {
    const H265E_SYMBOL& s = pState->pstCuList[i];
    switch (s.usId) {
      case kSymSplitCu: {
        const int x4 = s.usParam1 % 16, y4 = s.usParam1 / 16, depth = s.usParam2;
        if (s.usCoded) {
          uint8_t d = 0, k = 0;
          int inc = 0;
          if (nb.Left(x4, y4, d, k) && d > depth) ++inc;
          if (nb.Above(x4, y4, d, k) && d > depth) ++inc;
          CabacEncodeBin(s.usValue, ctx, kCtxSplitCu + inc, pCoder, pOut);
        }
        if (s.usValue == 0) {
          Fill(pState->aucDepth, s.usParam1, depth, static_cast<uint8_t>(depth));
          Fill(pState->aucSkip, s.usParam1, depth, 0);
        }
        break;
      }
      case kSymCuSkip: {
        const int x4 = s.usParam1 % 16, y4 = s.usParam1 / 16;
        uint8_t d = 0, k = 0;
        int inc = 0;
        if (nb.Left(x4, y4, d, k) && k) ++inc;
        if (nb.Above(x4, y4, d, k) && k) ++inc;
        CabacEncodeBin(s.usValue, ctx, kCtxCuSkip + inc, pCoder, pOut);
        Fill(pState->aucSkip, s.usParam1, s.usParam2, static_cast<uint8_t>(s.usValue));
        break;
      }
      case kSymEndOfSliceSegment:
        CabacEncodeTerminate(0, pCoder, pOut);
        break;
      case kSymEndOne:
        CabacEncodeTerminate(1, pCoder, pOut);
        break;
      case kSymCuQpDeltaAbs: {
        const uint32_t prefix = s.usValue < 5 ? s.usValue : 5;
        for (uint32_t b = 0; b < 5; ++b) {
          if (b > prefix || (b == prefix && prefix == 5)) break;
          CabacEncodeBin(b < prefix ? 1 : 0, ctx, b == 0 ? kCtxCuQpDeltaAbs : kCtxCuQpDeltaAbs + 1, pCoder, pOut);
        }
        if (s.usValue >= 5) ExpGolombBypass(s.usValue - 5u, 0, pCoder, pOut);
        break;
      }
      case kSymCuQpDeltaSign:
      case kSymMvdSign:
      case kSymCoeffSign:
        CabacEncodeBypass(s.usValue, pCoder, pOut);
        break;
      case kSymPredMode:
        CabacEncodeBin(s.usValue, ctx, kCtxPredMode, pCoder, pOut);
        break;
      case kSymPartMode:
        if (s.usParam1) {
          CabacEncodeBin(s.usValue == 0 ? 1 : 0, ctx, kCtxPartMode, pCoder, pOut);
        } else {
          CabacEncodeBin(s.usValue == 0 ? 1 : 0, ctx, kCtxPartMode, pCoder, pOut);
          if (s.usValue != 0) CabacEncodeBin(s.usValue == 1 ? 1 : 0, ctx, kCtxPartMode + 1, pCoder, pOut);
        }
        break;
      case kSymPrevIntraLumaPred:
        CabacEncodeBin(s.usValue, ctx, kCtxPrevIntraLumaPred, pCoder, pOut);
        break;
      case kSymMpmIdx:
        TruncatedUnaryBypass(s.usValue, 2, pCoder, pOut);
        break;
      case kSymRemIntraLumaPred:
        CabacEncodeBypassBins(s.usValue, 5, pCoder, pOut);
        break;
      case kSymIntraChromaPredMode:
        if (s.usValue == 4) {
          CabacEncodeBin(0, ctx, kCtxIntraChromaPredMode, pCoder, pOut);
        } else {
          CabacEncodeBin(1, ctx, kCtxIntraChromaPredMode, pCoder, pOut);
          CabacEncodeBypassBins(s.usValue, 2, pCoder, pOut);
        }
        break;
      case kSymMergeFlag:
        CabacEncodeBin(s.usValue, ctx, kCtxMergeFlag, pCoder, pOut);
        break;
      case kSymMergeIdx: {
        const uint32_t c_max = s.usParam1;
        for (uint32_t b = 0; b < c_max; ++b) {
          const uint32_t bin = b < s.usValue ? 1 : 0;
          if (b == 0) {
            CabacEncodeBin(bin, ctx, kCtxMergeIdx, pCoder, pOut);
          } else {
            CabacEncodeBypass(bin, pCoder, pOut);
          }
          if (!bin) break;
        }
        break;
      }
      case kSymInterPredIdc:
        if (!s.usParam2) CabacEncodeBin(s.usValue == 2, ctx, kCtxInterPredIdc + s.usParam1, pCoder, pOut);
        if (s.usValue != 2) CabacEncodeBin(s.usValue, ctx, kCtxInterPredIdc + 4, pCoder, pOut);
        break;
      case kSymRefIdx: {
        const uint32_t c_max = s.usParam1 - 1u;
        for (uint32_t b = 0; b < c_max; ++b) {
          const uint32_t bin = b < s.usValue ? 1 : 0;
          if (b < 2) {
            CabacEncodeBin(bin, ctx, kCtxRefIdx + static_cast<int>(b), pCoder, pOut);
          } else {
            CabacEncodeBypass(bin, pCoder, pOut);
          }
          if (!bin) break;
        }
        break;
      }
      case kSymMvdGreater0:
        CabacEncodeBin(s.usValue, ctx, kCtxMvdGreater0, pCoder, pOut);
        break;
      case kSymMvdGreater1:
        CabacEncodeBin(s.usValue, ctx, kCtxMvdGreater1, pCoder, pOut);
        break;
      case kSymMvdMinus2:
        ExpGolombBypass(s.usValue, 1, pCoder, pOut);
        break;
      case kSymMvpFlag:
        CabacEncodeBin(s.usValue, ctx, kCtxMvpFlag, pCoder, pOut);
        break;
      case kSymRqtRootCbf:
        CabacEncodeBin(s.usValue, ctx, kCtxRqtRootCbf, pCoder, pOut);
        break;
      case kSymSplitTransform:
        CabacEncodeBin(s.usValue, ctx, kCtxSplitTransform + 5 - s.usParam1, pCoder, pOut);
        break;
      case kSymCbfLuma:
        CabacEncodeBin(s.usValue, ctx, kCtxCbfLuma + (s.usParam1 == 0 ? 1 : 0), pCoder, pOut);
        break;
      case kSymCbfChroma:
        CabacEncodeBin(s.usValue, ctx, kCtxCbfChroma + s.usParam1, pCoder, pOut);
        break;
      case kSymLastXPrefix:
      case kSymLastYPrefix:
        for (uint32_t b = 0; b < s.usParam3; ++b) {
          const uint32_t bin = b < s.usValue ? 1 : 0;
          CabacEncodeBin(bin, ctx, s.usParam1 + static_cast<int>(b >> s.usParam2), pCoder, pOut);
          if (!bin) break;
        }
        break;
      case kSymLastXSuffix:
      case kSymLastYSuffix:
        CabacEncodeBypassBins(s.usValue, s.usParam1, pCoder, pOut);
        break;
      case kSymCodedSubBlock:
      case kSymSigCoeff:
      case kSymGreater1:
      case kSymGreater2:
        CabacEncodeBin(s.usValue, ctx, s.usParam1, pCoder, pOut);
        break;
      case kSymAbsLevelRemaining: {
        const int k = s.usParam1;
        const uint32_t v = s.usValue;
        if (v < (3u << k)) {
          TruncatedUnaryBypass(v >> k, 0xFFFF, pCoder, pOut);
          CabacEncodeBypassBins(v & ((1u << k) - 1), k, pCoder, pOut);
        } else {
          uint32_t r = v - (3u << k);
          int m = k;
          while (r >= (1u << m)) {
            r -= 1u << m;
            ++m;
          }
          TruncatedUnaryBypass(static_cast<uint32_t>(3 + m - k), 0xFFFF, pCoder, pOut);
          CabacEncodeBypassBins(r, m, pCoder, pOut);
        }
        break;
      }
      case kSymPaletteMode:
        CabacEncodeBin(s.usValue, ctx, kCtxPaletteMode, pCoder, pOut);
        break;
      case kSymTransformSkipLuma:
        CabacEncodeBin(s.usValue, ctx, kCtxTransformSkip, pCoder, pOut);
        break;
      case kSymTransformSkipChroma:
        CabacEncodeBin(s.usValue, ctx, kCtxTransformSkip + 1, pCoder, pOut);
        break;
      default:
        break;
    }
  }
  // The next LCU of the row reads this one's right column; the row below reads its bottom row.
  for (int y = 0; y < 16; ++y) {
    pState->aucLeftDepth[y] = pState->aucDepth[y * 16 + 15];
    pState->aucLeftSkip[y] = pState->aucSkip[y * 16 + 15];
  }
  std::memcpy(pLineBuf[pState->iLcuColumn].aucDepth, pState->aucDepth + 15 * 16, 16);
  std::memcpy(pLineBuf[pState->iLcuColumn].aucSkip, pState->aucSkip + 15 * 16, 16);
}

int32_t EncodeLcuSyntax(const H265E_CTU_SLICE_FACTS* pFacts, const H265E_LCU_MAP_VIEW* pView, int32_t iLcuColumn,
                        int32_t iLcuRow, H265E_CTU_SYNTAX_STATE* pState, H265E_CTU_LINE_STATE* pLineBuf,
                        H265E_CABAC* pCoder, H265E_SUBSTREAM* pOut) {
  pState->ucSaoCount = 0;
  pState->usCuCount = 0;
  pState->bListFull = 0;
  pState->iLcuColumn = iLcuColumn;
  pState->iLcuRow = iLcuRow;
  if (iLcuColumn == 0) {
    std::memset(pState->aucLeftDepth, 0, sizeof(pState->aucLeftDepth));
    std::memset(pState->aucLeftSkip, 0, sizeof(pState->aucLeftSkip));
  }
  Builder b(*pFacts, *pView, *pState, iLcuColumn, iLcuRow);
  if (pFacts->bSaoLuma || pFacts->bSaoChroma) {
    // Every CTU of a slice with SAO carries sao(): an LCU without parameters has SAO off.
    static const SaoLcuDecision kOff{};
    SaoSyntax(*pFacts, pView->pstSao != nullptr ? *pView->pstSao : kOff, iLcuColumn, iLcuRow, b);
  }
  if (pFacts->bCuQpDelta) pState->bQpDeltaCoded = 0;
  b.CodingQuadtree(0, 0);
  if (b.failed() || pState->bListFull) return -1;
  // end_of_slice_segment_flag, and at a wavefront row's end end_of_subset_one_bit.
  const int columns = (pFacts->iPicWidth + 63) / 64;
  const int rows = (pFacts->iPicHeight + 63) / 64;
  const bool last = iLcuColumn == columns - 1 && iLcuRow == rows - 1;
  if (last) {
    b.Cu(kSymEndOne, 1);
  } else {
    b.Cu(kSymEndOfSliceSegment, 0);
    if (pFacts->bWpp && iLcuColumn == columns - 1) b.Cu(kSymEndOne, 1);
  }
  if (pState->bListFull) return -1;
  EncodeSymbolList(pFacts, pState, pLineBuf, pCoder, pOut);
  return pOut->bOverflow ? -1 : 0;
}

}  // namespace ovx_h265e
