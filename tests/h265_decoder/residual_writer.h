/*
 * Gives tests both sides of a residual check from one Tb: ResidualWriter::Write turns its levels
 * into CABAC bins, and Residual computes the values a decoder should add to its prediction.
 * Scaling lists travel as ScalingListData through ResolveLists into Lists, where Residual reads
 * them one factor at a time through Factor. Levels are stored in raster order but lists in scan
 * order, and DiagonalScan converts between the two on both sides. The writer shares its encoder
 * and contexts with the caller, so blocks must be written in bitstream order with the contexts
 * already initialised for the slice.
 */
#pragma once
// Residuals of small written streams: residual_coding() with the up-right diagonal scan, and the
// samples a block of levels gives by the standard's formulas (the scaling factors of H.265 7.4.5, the
// scaling of 8.6.3 and the transforms of 8.6.4.2), with or without scaling lists.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "h265_common/cabac_contexts.h"
#include "h265_common/transform_tables.h"
#include "h265_decoder/cabac_writer.h"
#include "h265_decoder/param_writer.h"

namespace ovx_h265d::test {

using Contexts = std::array<ovx_h265::ContextState, ovx_h265::kNumContexts>;
namespace ctx = ovx_h265;

struct Pos {
  int x;
  int y;
};

// The up-right diagonal scan of a square block (H.265 6.5.3).
inline std::vector<Pos> DiagonalScan(int size) {
  // Each pass of the outer loop walks one diagonal from the left edge up to the top and skips
  // positions outside the square. Size 2 gives (0,0), (0,1), (1,0), (1,1).
  std::vector<Pos> scan;
  int x = 0;
  int y = 0;
  while (static_cast<int>(scan.size()) < size * size) {
    while (y >= 0) {
      if (x < size && y < size) scan.push_back({x, y});
      --y;
      ++x;
    }
    // The walk leaves x one past the diagonal's number, which is the row where the next diagonal
    // starts.
    y = x;
    x = 0;
  }
  return scan;
}

// Table 7-6: the default 8x8 lists in coded order, intra and inter.
inline constexpr uint8_t kDefaultIntra[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18,
                                              17, 18, 18, 17, 18, 21, 19, 20, 21, 20, 19, 21, 24, 22, 22, 24,
                                              24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29, 31, 35, 35, 31,
                                              29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
inline constexpr uint8_t kDefaultInter[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18,
                                              18, 18, 18, 18, 18, 20, 20, 20, 20, 20, 20, 20, 24, 24, 24, 24,
                                              24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28, 28, 28, 28, 28,
                                              28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};

// H265D_SCALING_LIST and the DC values after the semantics of scaling_list_data(), [sizeId][matrixId].
struct Lists {
  // Entries stay in coded (diagonal) order. Size 0 uses only the first 16.
  std::array<std::array<std::array<int, 64>, 6>, 4> list{};
  std::array<std::array<int, 6>, 4> dc{};
};

inline Lists DefaultLists() {
  Lists l;
  for (int s = 0; s < 4; ++s)
    for (int m = 0; m < 6; ++m) {
      for (int i = 0; i < 64; ++i) l.list[s][m][i] = s == 0 ? 16 : (m < 3 ? kDefaultIntra[i] : kDefaultInter[i]);
      l.dc[s][m] = 16;
    }
  return l;
}

inline Lists ResolveLists(const ScalingListData& data) {
  // Starting from the defaults covers an entry that is neither explicit nor has a positive delta:
  // it simply keeps them.
  Lists l = DefaultLists();
  for (int s = 0; s < 4; ++s) {
    // The 32x32 size has only matrices 0 (intra) and 3 (inter), so a delta of 1 there goes back
    // three indices.
    const int step = s == 3 ? 3 : 1;
    for (int m = 0; m < 6; m += step) {
      const ScalingListEntry& e = data.lists[s][m];
      if (e.explicit_list) {
        for (size_t i = 0; i < e.coefs.size(); ++i) l.list[s][m][i] = e.coefs[i];
        l.dc[s][m] = s >= 2 ? e.dc : 16;
      } else if (e.pred_matrix_id_delta > 0) {
        // Matrices are resolved in ascending order, so the one copied is already final. The delta
        // must not reach below matrix 0. For 16x16, matrix 4 with a delta of 4 copies matrix 0,
        // including its DC value.
        const int ref = m - static_cast<int>(e.pred_matrix_id_delta) * step;
        l.list[s][m] = l.list[s][ref];
        l.dc[s][m] = l.dc[s][ref];
      }
    }
  }
  return l;
}

// m[x][y] of a block of 1 << log2 samples (7-40 to 7-44), 16 for a flat block.
inline int Factor(const Lists* lists, int log2, int matrix, int x, int y) {
  if (lists == nullptr) return 16;
  const int s = log2 - 2;
  // The 4x4 list has one entry per position, so any position in the block returns from this branch
  // and the shift by s - 1 below never sees s = 0.
  if (s == 0) {
    const auto scan = DiagonalScan(4);
    for (int i = 0; i < 16; ++i)
      if (scan[i].x == x && scan[i].y == y) return lists->list[0][matrix][i];
  }
  // From 16x16 up the DC position has its own value in place of the first list entry.
  if (s >= 2 && x == 0 && y == 0) return lists->dc[s][matrix];
  // In a 16x16 block r is 2, so position (5,2) takes the 8x8 entry at (2,1), which is index 8 of
  // the scan.
  const int r = 1 << (s - 1);  // each entry of the 8x8 list covers r x r positions
  const auto scan = DiagonalScan(8);
  for (int i = 0; i < 64; ++i)
    if (scan[i].x == x / r && scan[i].y == y / r) return lists->list[s][matrix][i];
  return 0;
}

// Maps the luma-scale QP to the chroma QP: unchanged below 30, by table up to 43, then 6 less. 35
// gives 33, 43 gives 37 and 44 gives 38.
inline int ChromaQp(int qpi) {
  static constexpr int kFrom30[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
  if (qpi < 30) return qpi;
  return qpi > 43 ? qpi - 6 : kFrom30[qpi - 30];
}

// One transform block: levels in raster order (y * n + x).
struct Tb {
  // 2 to 5, for blocks of 4x4 to 32x32; levels must hold exactly n * n values.
  int log2 = 2;
  std::vector<int> levels;
  bool transform_skip = false;
  bool Coded() const {
    return std::any_of(levels.begin(), levels.end(), [](int v) { return v != 0; });
  }
};

// The residual of a block by 8.6.2 to 8.6.4: scaling with m[x][y], then the two transform stages (or the
// transform-skip shift) and the final 12-bit rounding.
inline std::vector<int> Residual(const Tb& tb, int qp, const Lists* lists, int matrix, bool dst) {
  const int n = 1 << tb.log2;
  static constexpr int kLevelScale[6] = {40, 45, 51, 57, 64, 72};
  // The bit depth is fixed at 8 here.
  const int bd_shift = tb.log2 + 3;  // BitDepth + Log2(nTbS) - 5
  // Transform skip above 4x4 takes the flat factor whatever the lists say.
  const Lists* used = tb.transform_skip && tb.log2 > 2 ? nullptr : lists;
  std::vector<int64_t> d(static_cast<size_t>(n * n));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int64_t c = tb.levels[y * n + x];
      // The product needs 64 bits before the clamp, since a 16-bit level with a large factor at a
      // high QP exceeds 32. A level of 4 in a 4x4 block with factor 16 at QP 30 gives 4 * 16 * 40
      // << 5 = 81920, then 2560 after the shift by 5.
      const int64_t v = ((c * Factor(used, tb.log2, matrix, x, y) * kLevelScale[qp % 6] << (qp / 6)) +
                         (int64_t{1} << (bd_shift - 1))) >>
                        bd_shift;
      d[y * n + x] = std::clamp<int64_t>(v, -32768, 32767);
    }
  std::vector<int64_t> r(static_cast<size_t>(n * n));
  if (tb.transform_skip) {
    for (int i = 0; i < n * n; ++i) r[i] = d[i] << (5 + tb.log2);
  } else {
    const auto coef = [&](int j, int i) -> int64_t {
      // A smaller DCT uses every (32 / n)-th row of the 32-point matrix and its first n columns.
      // The DST matrix is 4x4, so dst may be set only for a 4x4 block.
      return dst ? ovx_h265::kDstMatrix[j][i] : ovx_h265::kTransMatrix[j * (32 / n)][i];
    };
    // Columns come first, then rows. The order affects the result, because the first stage is
    // rounded and clamped to 16 bits before the second.
    std::vector<int64_t> g(static_cast<size_t>(n * n));
    for (int x = 0; x < n; ++x)
      for (int i = 0; i < n; ++i) {
        int64_t e = 0;
        for (int j = 0; j < n; ++j) e += coef(j, i) * d[j * n + x];
        g[i * n + x] = std::clamp<int64_t>((e + 64) >> 7, -32768, 32767);
      }
    for (int y = 0; y < n; ++y)
      for (int i = 0; i < n; ++i) {
        int64_t e = 0;
        for (int j = 0; j < n; ++j) e += coef(j, i) * g[y * n + j];
        r[y * n + i] = e;
      }
  }
  std::vector<int> out(static_cast<size_t>(n * n));
  // A lone DC coefficient of 2560 in a 4x4 DCT becomes 1280 after the columns and 81920 after the
  // rows, so each residual is 20. With transform skip the same coefficient gives 80 at its own
  // position only.
  for (int i = 0; i < n * n; ++i) out[i] = static_cast<int>((r[i] + 2048) >> 12);
  return out;
}

// residual_coding() of one block with the up-right diagonal scan, no sign hiding and no extension
// tools: the binarisations of 9.3.3 and the context selection of 9.3.4.2.
class ResidualWriter {
 public:
  ResidualWriter(test::TestEncoder& enc, Contexts& cx) : enc_(enc), cx_(cx) {}

  // Writes the last position first, then the sub-blocks backwards from the one holding it. Each
  // sub-block sends its significance flags, greater-than-1 flags, one greater-than-2 flag, signs
  // and remainders in that order. transform_skip_coded must match the condition under which the
  // decoder reads the flag. Both chroma components share their contexts.
  void Write(const Tb& tb, int c_idx, bool transform_skip_coded) {
    const int log2 = tb.log2;
    const int n = 1 << log2;
    const int w = n >> 2;  // sub-blocks per row
    if (transform_skip_coded) enc_.Bin(cx_[ctx::kCtxTransformSkipFlag + (c_idx ? 1 : 0)], tb.transform_skip);
    const auto sub = DiagonalScan(w);
    const auto in4 = DiagonalScan(4);
    const auto level = [&](int i, int p) { return tb.levels[(sub[i].y * 4 + in4[p].y) * n + sub[i].x * 4 + in4[p].x]; };
    // The block must have a nonzero level (see Tb::Coded): with none, these zeros would announce a
    // level at (0, 0) that does not exist.
    int last_sub = 0;
    int last_pos = 0;
    for (int i = 0; i < w * w; ++i)
      for (int p = 0; p < 16; ++p)
        if (level(i, p) != 0) {
          last_sub = i;
          last_pos = p;
        }
    const int last_x = sub[last_sub].x * 4 + in4[last_pos].x;
    const int last_y = sub[last_sub].y * 4 + in4[last_pos].y;
    const auto [x_prefix, x_suffix, x_len] = LastPrefix(last_x);
    const auto [y_prefix, y_suffix, y_len] = LastPrefix(last_y);
    WriteLastPrefix(x_prefix, log2, c_idx, ctx::kCtxLastSigCoeffXPrefix);
    WriteLastPrefix(y_prefix, log2, c_idx, ctx::kCtxLastSigCoeffYPrefix);
    // The suffixes follow both prefixes, not each its own.
    Bypass(x_suffix, x_len);
    Bypass(y_suffix, y_len);

    std::vector<int> csbf(static_cast<size_t>(w * w), 0);  // by xS + yS * w
    int previous_greater1_ctx = -1;                        // none before the first sub-block with levels
    for (int i = last_sub; i >= 0; --i) {
      const int xs = sub[i].x;
      const int ys = sub[i].y;
      bool any = false;
      for (int p = 0; p < 16; ++p) any = any || level(i, p) != 0;
      bool infer_dc = false;
      // The sub-block with the last level and the DC sub-block get no flag; theirs is taken as 1.
      if (i < last_sub && i > 0) {
        // The right and lower neighbours come later in the scan, so this backward loop has already
        // set their flags.
        const int right = xs < w - 1 ? csbf[xs + 1 + ys * w] : 0;
        const int below = ys < w - 1 ? csbf[xs + (ys + 1) * w] : 0;
        enc_.Bin(cx_[ctx::kCtxCodedSubBlockFlag + std::min(right + below, 1) + (c_idx ? 2 : 0)], any);
        infer_dc = true;
        csbf[xs + ys * w] = any;
        if (!any) continue;
      } else {
        csbf[xs + ys * w] = 1;
      }
      // Bit 0 is the right neighbour and bit 1 the lower one, as SigCtx expects.
      const int prev_csbf =
          (xs < w - 1 ? csbf[xs + 1 + ys * w] : 0) + ((ys < w - 1 ? csbf[xs + (ys + 1) * w] : 0) << 1);
      // The last level is known to be significant from its position, so its flag is not sent.
      for (int p = i == last_sub ? last_pos - 1 : 15; p >= 0; --p) {
        // A sub-block flagged as coded whose other 15 flags were all 0 must have a level at its
        // first position, so that flag is inferred.
        if (p == 0 && infer_dc) break;
        const bool sig = level(i, p) != 0;
        enc_.Bin(cx_[ctx::kCtxSigCoeffFlag + SigCtx(log2, c_idx, xs * 4 + in4[p].x, ys * 4 + in4[p].y, prev_csbf)],
                 sig);
        if (sig) infer_dc = false;
      }
      // The levels of the sub-block in reverse scan order.
      std::vector<int> values;
      for (int p = 15; p >= 0; --p)
        if (level(i, p) != 0) values.push_back(level(i, p));
      // Only the DC sub-block can get here empty, as its coded flag is assumed and not sent.
      if (values.empty()) continue;
      int ctx_set = (i == 0 || c_idx > 0) ? 0 : 2;
      // A final value of 0 means the previous sub-block with levels had one above 1 among its
      // flagged levels.
      if (previous_greater1_ctx == 0) ++ctx_set;
      int greater1_ctx = 1;
      int first_greater1 = -1;
      // At most eight levels per sub-block get a greater-than-1 flag; later ones go straight to a
      // remainder.
      const int flags = std::min<int>(8, static_cast<int>(values.size()));
      for (int k = 0; k < flags; ++k) {
        const bool g1 = std::abs(values[k]) > 1;
        enc_.Bin(cx_[ctx::kCtxCoeffAbsLevelGreater1Flag + ctx_set * 4 + std::min(3, greater1_ctx) + (c_idx ? 16 : 0)],
                 g1);
        // Once a level exceeds 1 the value stays 0 for the rest of the sub-block. Magnitudes 1, 1,
        // 3, 1 use 1, 2, 3, 0.
        if (greater1_ctx > 0) greater1_ctx = g1 ? 0 : greater1_ctx + 1;
        if (g1 && first_greater1 < 0) first_greater1 = k;
      }
      previous_greater1_ctx = greater1_ctx;
      if (first_greater1 >= 0)
        enc_.Bin(cx_[ctx::kCtxCoeffAbsLevelGreater2Flag + ctx_set + (c_idx ? 4 : 0)],
                 std::abs(values[first_greater1]) > 2);
      for (const int v : values) enc_.Bypass(v < 0);
      int rice = 0;
      for (int k = 0; k < static_cast<int>(values.size()); ++k) {
        const int abs = std::abs(values[k]);
        // base is the magnitude the flags have conveyed and threshold the most they could convey;
        // a remainder follows only when the two meet. Magnitudes 5, 3, 1 send remainders 2 and 1,
        // and nothing for the last.
        int base = 1;
        int threshold = 1;
        if (k < 8) {
          base += abs > 1;
          threshold = 2;
          if (k == first_greater1) {
            base += abs > 2;
            threshold = 3;
          }
        }
        if (base != threshold) continue;
        WriteRemaining(abs - base, rice);
        // The parameter grows only after a coded remainder, and from the full magnitude: a 5 at
        // rice 0 raises it to 1.
        if (abs > 3 * (1 << rice)) rice = std::min(rice + 1, 4);
      }
    }
  }

 private:
  struct Prefix {
    int prefix;
    int suffix;
    int suffix_len;
  };
  static Prefix LastPrefix(int pos) {
    if (pos < 4) return {pos, 0, 0};
    // Each prefix from 4 covers a range of 1 << len positions. Position 13 falls in 12 to 15,
    // giving prefix 7 and suffix 1 in 2 bits.
    for (int prefix = 4;; ++prefix) {
      const int len = (prefix >> 1) - 1;
      const int base = (2 + (prefix & 1)) << len;
      if (pos < base + (1 << len)) return {prefix, pos - base, len};
    }
  }
  void WriteLastPrefix(int prefix, int log2, int c_idx, int base) {
    const int offset = c_idx ? 15 : 3 * (log2 - 2) + ((log2 - 1) >> 2);
    const int shift = c_idx ? log2 - 2 : (log2 + 1) >> 2;
    const int max = (log2 << 1) - 1;
    for (int b = 0; b < prefix; ++b) enc_.Bin(cx_[base + offset + (b >> shift)], 1);
    // The longest prefix has no closing 0. In a 4x4 block position 2 is 1, 1, 0 and position 3 is
    // 1, 1, 1.
    if (prefix < max) enc_.Bin(cx_[base + offset + (prefix >> shift)], 0);
  }
  static int SigCtx(int log2, int c_idx, int xc, int yc, int prev_csbf) {
    // Fifteen entries suffice: (3,3) ends the scan of a 4x4 block, so it can only be the last
    // position, which has no flag.
    static constexpr int kMap4x4[15] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8};
    int sig;
    if (log2 == 2) {
      sig = kMap4x4[(yc << 2) + xc];
    } else if (xc + yc == 0) {
      sig = 0;
    } else {
      const int xp = xc & 3;
      const int yp = yc & 3;
      if (prev_csbf == 0)
        sig = xp + yp == 0 ? 2 : xp + yp < 3 ? 1 : 0;
      else if (prev_csbf == 1)
        sig = yp == 0 ? 2 : yp == 1 ? 1 : 0;
      else if (prev_csbf == 2)
        sig = xp == 0 ? 2 : xp == 1 ? 1 : 0;
      else
        sig = 2;
      // Luma sub-blocks other than the DC one use a separate group of contexts. Position (5,2) of
      // a 16x16 luma block with prev_csbf 1 gives 0 + 3 + 21 = 24.
      if (c_idx == 0 && (xc >> 2) + (yc >> 2) > 0) sig += 3;
      if (log2 == 3)
        sig += 9;  // diagonal scan
      else
        sig += c_idx == 0 ? 21 : 12;
    }
    return c_idx == 0 ? sig : 27 + sig;
  }
  void WriteRemaining(int value, int rice) {
    // Short form: a unary quotient closed by 0, then rice low bits. Value 5 at rice 1 gives 1, 1,
    // 0, then 1.
    if ((value >> rice) < 4) {
      for (int i = 0; i < (value >> rice); ++i) enc_.Bypass(1);
      enc_.Bypass(0);
      Bypass(value & ((1 << rice) - 1), rice);
      return;
    }
    // Escape form: four ones, then an Exp-Golomb code of order rice + 1 for what is left. Value 13
    // at rice 0 leaves 9 and gives 1111, 110, 011.
    for (int i = 0; i < 4; ++i) enc_.Bypass(1);
    int rest = value - (4 << rice);
    int k = rice + 1;
    while (rest >= (1 << k)) {
      enc_.Bypass(1);
      rest -= 1 << k;
      ++k;
    }
    enc_.Bypass(0);
    Bypass(rest, k);
  }
  void Bypass(int value, int bits) {
    // Most significant bit first; zero bits write nothing.
    for (int i = bits - 1; i >= 0; --i) enc_.Bypass((value >> i) & 1);
  }

  // Both references must outlive the writer, and the contexts adapt from one block to the next.
  test::TestEncoder& enc_;
  Contexts& cx_;
};

// Explicit lists with random entries for every size and matrix.
inline ScalingListData RandomLists(std::mt19937& rng) {
  ScalingListData d;
  for (int s = 0; s < 4; ++s)
    for (int m = 0; m < 6; m += s == 3 ? 3 : 1) {
      ScalingListEntry& e = d.lists[s][m];
      e.explicit_list = true;
      e.coefs.resize(s == 0 ? 16 : 64);
      // Entries run from 4 to 63 and so are never 0.
      for (uint8_t& v : e.coefs) v = static_cast<uint8_t>(4 + rng() % 60);
      // Drawn for every size, although ResolveLists reads it only from 16x16 up; skipping a draw
      // would change all later values from the same seed.
      e.dc = static_cast<int>(1 + rng() % 80);
    }
  return d;
}

}  // namespace ovx_h265d::test
