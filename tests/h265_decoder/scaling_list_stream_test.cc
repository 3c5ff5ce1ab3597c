// Scaling lists in decoded pictures: small streams of one coding unit whose transform blocks carry
// coefficient levels, with the expected samples worked out from the standard's formulas (the scaling
// factors of H.265 7.4.5, the scaling of 8.6.3 and the transforms of 8.6.4.2) over a flat prediction.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_common/cabac_contexts.h"
#include "h265_common/transform_tables.h"
#include "h265_decoder/cabac_writer.h"
#include "h265_decoder/decoder/decoder.h"
#include "h265_decoder/param_writer.h"

namespace ovx_h265d {
namespace {

using ovx_bitstream::BitWriter;
using ovx_h265::ContextState;
using test::ScalingListData;
using test::ScalingListEntry;
namespace ctx = ovx_h265;
using Contexts = std::array<ContextState, ctx::kNumContexts>;

void AppendNal(std::vector<uint8_t>& stream, int type, const std::vector<uint8_t>& rbsp) {
  stream.insert(stream.end(), {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1});
  ovx_bitstream::InsertEmulationPrevention(rbsp, stream);
}

struct Pos {
  int x;
  int y;
};

// The up-right diagonal scan of a square block (H.265 6.5.3).
std::vector<Pos> DiagonalScan(int size) {
  std::vector<Pos> scan;
  int x = 0;
  int y = 0;
  while (static_cast<int>(scan.size()) < size * size) {
    while (y >= 0) {
      if (x < size && y < size) scan.push_back({x, y});
      --y;
      ++x;
    }
    y = x;
    x = 0;
  }
  return scan;
}

// Table 7-6: the default 8x8 lists in coded order, intra and inter.
constexpr uint8_t kDefaultIntra[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18,
                                       17, 18, 18, 17, 18, 21, 19, 20, 21, 20, 19, 21, 24, 22, 22, 24,
                                       24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29, 31, 35, 35, 31,
                                       29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
constexpr uint8_t kDefaultInter[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18,
                                       18, 18, 18, 18, 18, 20, 20, 20, 20, 20, 20, 20, 24, 24, 24, 24,
                                       24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28, 28, 28, 28, 28,
                                       28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};

// ScalingList and the DC values after the semantics of scaling_list_data(), [sizeId][matrixId].
struct Lists {
  std::array<std::array<std::array<int, 64>, 6>, 4> list{};
  std::array<std::array<int, 6>, 4> dc{};
};

Lists DefaultLists() {
  Lists l;
  for (int s = 0; s < 4; ++s)
    for (int m = 0; m < 6; ++m) {
      for (int i = 0; i < 64; ++i) l.list[s][m][i] = s == 0 ? 16 : (m < 3 ? kDefaultIntra[i] : kDefaultInter[i]);
      l.dc[s][m] = 16;
    }
  return l;
}

Lists ResolveLists(const ScalingListData& data) {
  Lists l = DefaultLists();
  for (int s = 0; s < 4; ++s) {
    const int step = s == 3 ? 3 : 1;
    for (int m = 0; m < 6; m += step) {
      const ScalingListEntry& e = data.lists[s][m];
      if (e.explicit_list) {
        for (size_t i = 0; i < e.coefs.size(); ++i) l.list[s][m][i] = e.coefs[i];
        l.dc[s][m] = s >= 2 ? e.dc : 16;
      } else if (e.pred_matrix_id_delta > 0) {
        const int ref = m - static_cast<int>(e.pred_matrix_id_delta) * step;
        l.list[s][m] = l.list[s][ref];
        l.dc[s][m] = l.dc[s][ref];
      }
    }
  }
  return l;
}

// m[x][y] of a block of 1 << log2 samples (7-40 to 7-44), 16 for a flat block.
int Factor(const Lists* lists, int log2, int matrix, int x, int y) {
  if (lists == nullptr) return 16;
  const int s = log2 - 2;
  if (s == 0) {
    const auto scan = DiagonalScan(4);
    for (int i = 0; i < 16; ++i)
      if (scan[i].x == x && scan[i].y == y) return lists->list[0][matrix][i];
  }
  if (s >= 2 && x == 0 && y == 0) return lists->dc[s][matrix];
  const int r = 1 << (s - 1);  // each entry of the 8x8 list covers r x r positions
  const auto scan = DiagonalScan(8);
  for (int i = 0; i < 64; ++i)
    if (scan[i].x == x / r && scan[i].y == y / r) return lists->list[s][matrix][i];
  return 0;
}

int ChromaQp(int qpi) {
  static constexpr int kFrom30[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
  if (qpi < 30) return qpi;
  return qpi > 43 ? qpi - 6 : kFrom30[qpi - 30];
}

// One transform block: levels in raster order (y * n + x).
struct Tb {
  int log2 = 2;
  std::vector<int> levels;
  bool transform_skip = false;
  bool Coded() const {
    return std::any_of(levels.begin(), levels.end(), [](int v) { return v != 0; });
  }
};

// The residual of a block by 8.6.2 to 8.6.4: scaling with m[x][y], then the two transform stages (or the
// transform-skip shift) and the final 12-bit rounding.
std::vector<int> Residual(const Tb& tb, int qp, const Lists* lists, int matrix, bool dst) {
  const int n = 1 << tb.log2;
  static constexpr int kLevelScale[6] = {40, 45, 51, 57, 64, 72};
  const int bd_shift = tb.log2 + 3;  // BitDepth + Log2(nTbS) - 5
  // Transform skip above 4x4 takes the flat factor whatever the lists say.
  const Lists* used = tb.transform_skip && tb.log2 > 2 ? nullptr : lists;
  std::vector<int64_t> d(static_cast<size_t>(n * n));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int64_t c = tb.levels[y * n + x];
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
      return dst ? ovx_h265::kDstMatrix[j][i] : ovx_h265::kTransMatrix[j * (32 / n)][i];
    };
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
  for (int i = 0; i < n * n; ++i) out[i] = static_cast<int>((r[i] + 2048) >> 12);
  return out;
}

// residual_coding() of one block with the up-right diagonal scan, no sign hiding and no extension
// tools: the binarisations of 9.3.3 and the context selection of 9.3.4.2.
class ResidualWriter {
 public:
  ResidualWriter(test::TestEncoder& enc, Contexts& cx) : enc_(enc), cx_(cx) {}

  void Write(const Tb& tb, int c_idx, bool transform_skip_coded) {
    const int log2 = tb.log2;
    const int n = 1 << log2;
    const int w = n >> 2;  // sub-blocks per row
    if (transform_skip_coded) enc_.Bin(cx_[ctx::kCtxTransformSkipFlag + (c_idx ? 1 : 0)], tb.transform_skip);
    const auto sub = DiagonalScan(w);
    const auto in4 = DiagonalScan(4);
    const auto level = [&](int i, int p) { return tb.levels[(sub[i].y * 4 + in4[p].y) * n + sub[i].x * 4 + in4[p].x]; };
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
      if (i < last_sub && i > 0) {
        const int right = xs < w - 1 ? csbf[xs + 1 + ys * w] : 0;
        const int below = ys < w - 1 ? csbf[xs + (ys + 1) * w] : 0;
        enc_.Bin(cx_[ctx::kCtxCodedSubBlockFlag + std::min(right + below, 1) + (c_idx ? 2 : 0)], any);
        infer_dc = true;
        csbf[xs + ys * w] = any;
        if (!any) continue;
      } else {
        csbf[xs + ys * w] = 1;
      }
      const int prev_csbf =
          (xs < w - 1 ? csbf[xs + 1 + ys * w] : 0) + ((ys < w - 1 ? csbf[xs + (ys + 1) * w] : 0) << 1);
      for (int p = i == last_sub ? last_pos - 1 : 15; p >= 0; --p) {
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
      if (values.empty()) continue;
      int ctx_set = (i == 0 || c_idx > 0) ? 0 : 2;
      if (previous_greater1_ctx == 0) ++ctx_set;
      int greater1_ctx = 1;
      int first_greater1 = -1;
      const int flags = std::min<int>(8, static_cast<int>(values.size()));
      for (int k = 0; k < flags; ++k) {
        const bool g1 = std::abs(values[k]) > 1;
        enc_.Bin(cx_[ctx::kCtxCoeffAbsLevelGreater1Flag + ctx_set * 4 + std::min(3, greater1_ctx) + (c_idx ? 16 : 0)],
                 g1);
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
    if (prefix < max) enc_.Bin(cx_[base + offset + (prefix >> shift)], 0);
  }
  static int SigCtx(int log2, int c_idx, int xc, int yc, int prev_csbf) {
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
      if (c_idx == 0 && (xc >> 2) + (yc >> 2) > 0) sig += 3;
      if (log2 == 3)
        sig += 9;  // diagonal scan
      else
        sig += c_idx == 0 ? 21 : 12;
    }
    return c_idx == 0 ? sig : 27 + sig;
  }
  void WriteRemaining(int value, int rice) {
    if ((value >> rice) < 4) {
      for (int i = 0; i < (value >> rice); ++i) enc_.Bypass(1);
      enc_.Bypass(0);
      Bypass(value & ((1 << rice) - 1), rice);
      return;
    }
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
    for (int i = bits - 1; i >= 0; --i) enc_.Bypass((value >> i) & 1);
  }

  test::TestEncoder& enc_;
  Contexts& cx_;
};

// A picture of one coding unit at (0, 0) that fills it: 2Nx2N with one transform block per component,
// or, for an 8x8 unit, NxN with four luma blocks of 4x4 and one chroma block each. An intra unit is
// predicted planar (flat 128, having no neighbours), an inter one by the zero vector into the picture
// before it.
struct Unit {
  int log2 = 3;
  bool nxn = false;
  std::vector<Tb> luma;  // one block, four for NxN
  Tb cb;
  Tb cr;
};

// Random levels: a few small ones, one larger (coded with a remainder), the DC level always set.
Tb RandomTb(std::mt19937& rng, int log2, int count, int limit) {
  Tb tb;
  tb.log2 = log2;
  const int n = 1 << log2;
  tb.levels.assign(static_cast<size_t>(n * n), 0);
  const int span = std::min(n, 8);  // keep most energy in the low frequencies
  for (int k = 0; k < count; ++k) {
    const int x = static_cast<int>(rng() % static_cast<uint32_t>(span));
    const int y = static_cast<int>(rng() % static_cast<uint32_t>(span));
    tb.levels[y * n + x] = static_cast<int>(rng() % 7) - 3;
  }
  tb.levels[static_cast<size_t>(n * n - 1 - static_cast<int>(rng() % 3))] = 1;  // the last sub-block
  tb.levels[0] = static_cast<int>(rng() % static_cast<uint32_t>(limit)) + 4;
  return tb;
}

Unit RandomUnit(std::mt19937& rng, int log2, bool nxn) {
  Unit u;
  u.log2 = log2;
  u.nxn = nxn;
  if (nxn) {
    u.luma.push_back(RandomTb(rng, 2, 4, 12));
    for (int k = 0; k < 3; ++k) u.luma.push_back(Tb{2, std::vector<int>(16, 0)});
  } else {
    u.luma.push_back(RandomTb(rng, log2, 10, 24));
  }
  u.cb = RandomTb(rng, nxn ? 2 : log2 - 1, 5, 12);
  u.cr = RandomTb(rng, nxn ? 2 : log2 - 1, 5, 12);
  return u;
}

struct Coding {
  int qp = 30;
  bool transform_skip = false;
  int log2_max_transform_skip = 2;
};

void WriteTransformUnit(ResidualWriter& rw, const Coding& c, const Tb& tb, int c_idx) {
  if (tb.Coded()) rw.Write(tb, c_idx, c.transform_skip && tb.log2 <= c.log2_max_transform_skip);
}

// The coding quadtree of the one unit and its transform tree, then end_of_slice_segment_flag.
void WriteUnit(test::TestEncoder& enc, Contexts& cx, const Unit& u, const Coding& c, bool inter) {
  ResidualWriter rw(enc, cx);
  if (u.log2 > 3) enc.Bin(cx[ctx::kCtxSplitCuFlag], 0);
  if (inter) {
    enc.Bin(cx[ctx::kCtxCuSkipFlag], 0);
    enc.Bin(cx[ctx::kCtxPredModeFlag], 0);
    enc.Bin(cx[ctx::kCtxPartMode], 1);  // 2Nx2N
    // Merging with the one candidate, the zero vector into reference 0; a merged 2Nx2N unit that is
    // not skipped has a residual (rqt_root_cbf inferred 1).
    enc.Bin(cx[ctx::kCtxMergeFlag], 1);
  } else {
    if (u.log2 == 3) enc.Bin(cx[ctx::kCtxPartMode], u.nxn ? 0 : 1);
    const int parts = u.nxn ? 4 : 1;
    for (int k = 0; k < parts; ++k) enc.Bin(cx[ctx::kCtxPrevIntraLumaPredFlag], 1);
    for (int k = 0; k < parts; ++k) enc.Bypass(0);  // mpm_idx 0: planar
    enc.Bin(cx[ctx::kCtxIntraChromaPredMode], 0);   // as luma
  }
  // transform_tree(): no split below the unit except the one NxN implies.
  if (!u.nxn) enc.Bin(cx[ctx::kCtxSplitTransformFlag + 5 - u.log2], 0);
  enc.Bin(cx[ctx::kCtxCbfChroma], u.cb.Coded());
  enc.Bin(cx[ctx::kCtxCbfChroma], u.cr.Coded());
  if (u.nxn) {
    for (int k = 0; k < 4; ++k) {
      enc.Bin(cx[ctx::kCtxCbfLuma], u.luma[k].Coded());
      WriteTransformUnit(rw, c, u.luma[k], 0);
    }
  } else {
    // An inter unit's cbf_luma at depth 0 is inferred 1 when neither chroma block is coded.
    if (!inter || u.cb.Coded() || u.cr.Coded()) enc.Bin(cx[ctx::kCtxCbfLuma + 1], u.luma[0].Coded());
    WriteTransformUnit(rw, c, u.luma[0], 0);
  }
  WriteTransformUnit(rw, c, u.cb, 1);
  WriteTransformUnit(rw, c, u.cr, 2);
  enc.Terminate(1);
  enc.writer().ByteAlignZero();
}

std::vector<uint8_t> SliceNal(const BitWriter& header, test::TestEncoder& enc) {
  std::vector<uint8_t> rbsp(header.bytes().begin(), header.bytes().end());
  rbsp.insert(rbsp.end(), enc.writer().bytes().begin(), enc.writer().bytes().end());
  return rbsp;
}

// An IDR picture of the unit; or, with `inter`, an IDR picture of `reference` (flat 128 without one)
// and then a P picture of the unit, predicted from it, in a NAL unit of `p_type`.
struct Stream {
  std::vector<uint8_t> bytes;
};

Stream MakeStream(const Unit& u, const Coding& c, test::SpsFields sps, test::PpsFields pps, bool inter,
                  const Unit* reference = nullptr, int p_type = 1) {
  const int size = 1 << u.log2;
  const int log2_ctb = std::max(4, u.log2);
  sps.width = static_cast<uint32_t>(size);
  sps.height = static_cast<uint32_t>(size);
  sps.log2_diff_cb = static_cast<uint32_t>(log2_ctb - 3);
  sps.log2_diff_tb = static_cast<uint32_t>(std::min(log2_ctb, 5) - 2);
  sps.sao = false;
  pps.deblocking_disabled = true;
  pps.transform_skip = c.transform_skip;
  pps.log2_max_transform_skip_minus2 = static_cast<uint32_t>(c.log2_max_transform_skip - 2);
  Stream s;
  AppendNal(s.bytes, 32, test::MakeVps());
  AppendNal(s.bytes, 33, test::MakeSps(sps));
  AppendNal(s.bytes, 34, test::MakePps(pps));

  const auto intra_header = [&](int qp) {
    BitWriter h;
    h.PutBit(true);   // first_slice_segment_in_pic_flag
    h.PutBit(false);  // no_output_of_prior_pics_flag
    h.PutUe(0);
    h.PutUe(2);  // I
    h.PutSe(qp - 26);
    h.PutBit(true);
    h.ByteAlignZero();
    return h;
  };
  Contexts cx{};
  if (!inter) {
    ctx::InitContexts(0, c.qp, cx.data());
    test::TestEncoder enc;
    WriteUnit(enc, cx, u, c, false);
    AppendNal(s.bytes, 19, SliceNal(intra_header(c.qp), enc));
    return s;
  }
  Unit flat = u;
  flat.nxn = false;
  flat.luma = {Tb{u.log2, std::vector<int>(static_cast<size_t>(size * size), 0)}};
  flat.cb = Tb{u.log2 - 1, std::vector<int>(static_cast<size_t>(size * size / 4), 0)};
  flat.cr = flat.cb;
  ctx::InitContexts(0, c.qp, cx.data());
  test::TestEncoder idr;
  WriteUnit(idr, cx, reference ? *reference : flat, c, false);
  AppendNal(s.bytes, 19, SliceNal(intra_header(c.qp), idr));

  BitWriter h;
  h.PutBit(true);
  if (ovx_h265::IsIrap(static_cast<uint8_t>(p_type))) h.PutBit(false);
  h.PutUe(0);
  h.PutUe(1);       // P
  h.PutBits(1, 8);  // slice_pic_order_cnt_lsb
  h.PutBit(true);   // short_term_ref_pic_set_sps_flag
  h.PutBits(0, 1);  // set 0: the picture before
  h.PutBit(false);  // slice_temporal_mvp_enabled_flag
  h.PutBit(false);  // num_ref_idx_active_override_flag
  h.PutUe(4);       // five_minus_max_num_merge_cand: one candidate
  if (sps.scc && sps.mv_resolution_control_idc == 2) h.PutBit(false);
  h.PutSe(c.qp - 26);
  h.PutBit(true);
  h.ByteAlignZero();
  ctx::InitContexts(ctx::ContextInitType(1, false), c.qp, cx.data());
  test::TestEncoder enc;
  WriteUnit(enc, cx, u, c, true);
  AppendNal(s.bytes, p_type, SliceNal(h, enc));
  return s;
}

using Planes = std::array<std::vector<int>, 3>;

// The samples the unit gives over a flat 128 prediction, or over `prediction`; with NxN only the first
// luma block is predicted from nothing, so the other three are left out (-1).
Planes Expected(const Unit& u, const Coding& c, const Lists* lists, bool inter, const Planes* prediction = nullptr) {
  const int size = 1 << u.log2;
  Planes out;
  const int qp_c = ChromaQp(c.qp);
  for (int comp = 0; comp < 3; ++comp) {
    const int n = comp ? size / 2 : size;
    out[comp].assign(static_cast<size_t>(n * n), -1);
    const Tb& tb = comp == 0 ? u.luma[0] : comp == 1 ? u.cb : u.cr;
    const int matrix = comp + (inter ? 3 : 0);
    const bool dst = comp == 0 && tb.log2 == 2 && !inter;
    const std::vector<int> r = Residual(tb, comp ? qp_c : c.qp, lists, matrix, dst);
    const int tn = 1 << tb.log2;
    for (int y = 0; y < tn; ++y)
      for (int x = 0; x < tn; ++x) {
        const int p = prediction ? (*prediction)[comp][static_cast<size_t>(y * n + x)] : 128;
        out[comp][y * n + x] = std::clamp(p + r[y * tn + x], 0, 255);
      }
  }
  return out;
}

// Decodes the stream and compares picture `pictures_wanted` (in decoding order) with `expected`.
void ExpectPicture(const Stream& s, const Planes& expected, int pictures_wanted) {
  Decoder decoder;
  int pictures = 0;
  decoder.on_decoded = [&](const DecodedPicture& p) {
    if (++pictures != pictures_wanted) return;
    EXPECT_TRUE(p.complete);
    for (int c = 0; c < 3; ++c) {
      const Plane& plane = p.frame->planes[static_cast<size_t>(c)];
      for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
          const int want = expected[c][static_cast<size_t>(y * plane.width + x)];
          if (want < 0) continue;
          ASSERT_EQ(plane.Row(y)[x], want) << "plane " << c << " at " << x << "," << y;
        }
    }
  };
  ovx_bitstream::NalUnitSplitter splitter(s.bytes);
  while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNal(nal->bytes), NalStatus::kOk);
  decoder.Flush();
  EXPECT_EQ(pictures, pictures_wanted);
}

// Explicit lists with random entries for every size and matrix.
ScalingListData RandomLists(std::mt19937& rng) {
  ScalingListData d;
  for (int s = 0; s < 4; ++s)
    for (int m = 0; m < 6; m += s == 3 ? 3 : 1) {
      ScalingListEntry& e = d.lists[s][m];
      e.explicit_list = true;
      e.coefs.resize(s == 0 ? 16 : 64);
      for (uint8_t& v : e.coefs) v = static_cast<uint8_t>(4 + rng() % 60);
      e.dc = static_cast<int>(1 + rng() % 80);
    }
  return d;
}

ScalingListEntry Predicted(uint32_t delta) {
  ScalingListEntry e;
  e.pred_matrix_id_delta = delta;
  return e;
}

enum class Source { kDefault, kSps, kSpsAndPps, kPredicted };

struct Case {
  const char* name;
  Source source;
  int log2;
  bool nxn;
  Coding coding;
  bool inter = false;
};

TEST(ScalingListStream, IntraAndInterBlocksScaleByTheirList) {
  // Each case sends lists (or none, for the defaults) and one unit whose blocks take every list its sizes
  // and kind use: 4x4 luma (DST) and chroma for NxN, 8x8 luma with 4x4 chroma, 16x16 luma (with its DC
  // value) and 8x8 chroma, 32x32 luma (DC) and 16x16 chroma.
  const Case cases[] = {
      {"defaults 8x8", Source::kDefault, 3, false, {22}},
      {"defaults 32x32", Source::kDefault, 5, false, {34}},
      {"SPS lists 4x4", Source::kSps, 3, true, {16}},
      {"SPS lists 4x4 at a high QP", Source::kSps, 3, true, {37}},
      {"SPS lists 8x8", Source::kSps, 3, false, {22}},
      {"SPS lists 16x16", Source::kSps, 4, false, {28}},
      {"SPS lists 32x32", Source::kSps, 5, false, {34}},
      {"PPS lists over SPS lists 16x16", Source::kSpsAndPps, 4, false, {28}},
      {"PPS lists over SPS lists 32x32", Source::kSpsAndPps, 5, false, {34}},
      {"predicted lists 16x16", Source::kPredicted, 4, false, {28}},
      {"predicted lists 32x32", Source::kPredicted, 5, false, {34}},
      {"transform skip 4x4 takes the list", Source::kSps, 3, true, {16, true}},
      {"transform skip 8x8 takes 16", Source::kSps, 3, false, {22, true, 3}},
      {"inter defaults 8x8", Source::kDefault, 3, false, {22}, true},
      {"inter SPS lists 8x8", Source::kSps, 3, false, {22}, true},
      {"inter PPS lists 16x16", Source::kSpsAndPps, 4, false, {28}, true},
      {"inter predicted lists 32x32", Source::kPredicted, 5, false, {34}, true},
  };
  std::mt19937 rng(12);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::SpsFields sps;
    sps.scaling_lists = true;
    test::PpsFields pps;
    if (k.coding.log2_max_transform_skip > 2) {
      sps.scc = true;  // a profile whose decoders read the range extension of the PPS
      pps.scc = true;
    }
    std::optional<Lists> lists;
    switch (k.source) {
      case Source::kDefault:
        sps.sps_scaling_list_data = false;
        lists = DefaultLists();
        break;
      case Source::kSps:
        sps.scaling_list_data = RandomLists(rng);
        lists = ResolveLists(*sps.scaling_list_data);
        break;
      case Source::kSpsAndPps:
        sps.scaling_list_data = RandomLists(rng);
        pps.scaling_list_data = RandomLists(rng);
        lists = ResolveLists(*pps.scaling_list_data);
        break;
      case Source::kPredicted: {
        // Copies with their DC values (16x16 chroma and inter from intra, 32x32 inter from intra) and
        // defaults by a delta of 0 (8x8 and 4x4 chroma), the lists they copy explicit.
        ScalingListData d = RandomLists(rng);
        d.lists[0][1] = Predicted(1);
        d.lists[0][2] = Predicted(0);
        d.lists[1][1] = Predicted(0);
        d.lists[1][2] = Predicted(2);
        d.lists[1][4] = Predicted(0);
        d.lists[2][1] = Predicted(1);
        d.lists[2][2] = Predicted(0);
        d.lists[2][3] = Predicted(3);
        d.lists[2][4] = Predicted(4);
        d.lists[2][5] = Predicted(3);
        d.lists[3][3] = Predicted(1);
        sps.scaling_list_data = d;
        lists = ResolveLists(d);
        break;
      }
    }
    Unit u = RandomUnit(rng, k.log2, k.nxn);
    if (k.coding.transform_skip) {
      for (Tb* tb : {&u.luma[0], &u.cb, &u.cr}) tb->transform_skip = tb->log2 <= k.coding.log2_max_transform_skip;
    }
    const Stream s = MakeStream(u, k.coding, sps, pps, k.inter);
    const Planes expected = Expected(u, k.coding, &*lists, k.inter);
    // The lists must matter to this case: a flat-list decode would differ.
    EXPECT_NE(Expected(u, k.coding, nullptr, k.inter), expected);
    ExpectPicture(s, expected, k.inter ? 2 : 1);
  }
}

// A new SPS with the id of the old one and other lists, after the PPS that refers to it: the next
// picture scales by the new lists.
TEST(ScalingListStream, ANewSpsBringsItsListsToTheNextPicture) {
  std::mt19937 rng(3);
  const Coding coding{28};
  test::SpsFields old_sps;
  old_sps.scaling_lists = true;
  old_sps.scaling_list_data = RandomLists(rng);
  test::SpsFields new_sps = old_sps;
  new_sps.scaling_list_data = RandomLists(rng);
  const Unit first = RandomUnit(rng, 4, false);
  const Unit second = RandomUnit(rng, 4, false);
  Stream s = MakeStream(first, coding, old_sps, {}, false);
  const Stream next = MakeStream(second, coding, new_sps, {}, false);
  ovx_bitstream::NalUnitSplitter splitter(next.bytes);
  while (auto nal = splitter.Next()) {
    const int type = (nal->bytes[0] >> 1) & 63;
    if (type != 33 && type != 19) continue;
    s.bytes.insert(s.bytes.end(), {0, 0, 1});
    s.bytes.insert(s.bytes.end(), nal->bytes.begin(), nal->bytes.end());
  }
  const Lists lists = ResolveLists(*new_sps.scaling_list_data);
  ExpectPicture(s, Expected(second, coding, &lists, false), 2);
}

// An SPS that allows current-picture referencing with a PPS that does not: the picture is not in its
// own reference lists, which have one entry (so no list modification is read), so a P picture predicts
// from the picture before it; and an IRAP picture may only have I slices.
TEST(CurrentPictureReferenceFlags, ThePpsFlagDecides) {
  std::mt19937 rng(5);
  test::SpsFields sps;
  sps.scc = true;
  sps.curr_pic_ref = true;
  test::PpsFields pps;
  pps.scc = true;
  pps.lists_modification = true;
  const Coding coding{24};
  const Unit reference = RandomUnit(rng, 3, false);
  const Unit u = RandomUnit(rng, 3, false);
  const Planes first = Expected(reference, coding, nullptr, false);
  ExpectPicture(MakeStream(u, coding, sps, pps, true, &reference), Expected(u, coding, nullptr, true, &first), 2);

  // The same P picture as a CRA picture.
  const Stream cra = MakeStream(u, coding, sps, pps, true, &reference, 21);
  Decoder decoder;
  std::vector<NalStatus> results;
  ovx_bitstream::NalUnitSplitter splitter(cra.bytes);
  while (auto nal = splitter.Next()) results.push_back(decoder.DecodeNal(nal->bytes));
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[3], NalStatus::kOk);
  EXPECT_EQ(results[4], NalStatus::kBadSlice);
}

TEST(ScalingListStream, RefusesListsOutsideTheirRanges) {
  struct Bad {
    const char* name;
    int size_id;
    int matrix_id;
    ScalingListEntry entry;
    bool accepted;
  };
  const auto explicit_list = [](int dc, uint8_t first) {
    ScalingListEntry e;
    e.explicit_list = true;
    e.coefs.assign(64, 20);
    e.coefs[0] = first;
    e.dc = dc;
    return e;
  };
  ScalingListEntry first_zero = explicit_list(16, 0);
  first_zero.coefs.resize(16);
  const Bad cases[] = {
      {"4x4 intra luma copying a list before the first", 0, 0, Predicted(1), false},
      {"8x8 inter Cr copying six lists back", 1, 5, Predicted(6), false},
      {"32x32 inter copying two lists back", 3, 3, Predicted(2), false},
      {"32x32 inter copying intra", 3, 3, Predicted(1), true},
      {"DC 0", 2, 0, explicit_list(0, 20), false},
      {"DC 256", 3, 0, explicit_list(256, 20), false},
      {"DC 1", 2, 1, explicit_list(1, 20), true},
      {"DC 255", 3, 3, explicit_list(255, 20), true},
      {"an entry of 0", 0, 2, first_zero, false},
  };
  for (const Bad& k : cases) {
    SCOPED_TRACE(k.name);
    test::SpsFields sps;
    sps.scaling_lists = true;
    sps.scaling_list_data.emplace();
    sps.scaling_list_data->lists[k.size_id][k.matrix_id] = k.entry;
    for (const bool in_pps : {false, true}) {
      test::PpsFields pps;
      if (in_pps) {
        pps.scaling_list_data = sps.scaling_list_data;
        sps.scaling_list_data.reset();
      }
      Decoder decoder;
      std::vector<uint8_t> stream;
      AppendNal(stream, 32, test::MakeVps());
      AppendNal(stream, 33, test::MakeSps(sps));
      AppendNal(stream, 34, test::MakePps(pps));
      std::vector<NalStatus> results;
      ovx_bitstream::NalUnitSplitter splitter(stream);
      while (auto nal = splitter.Next()) results.push_back(decoder.DecodeNal(nal->bytes));
      ASSERT_EQ(results.size(), 3u);
      EXPECT_EQ(results[0], NalStatus::kOk);
      EXPECT_EQ(results[in_pps ? 2 : 1], k.accepted ? NalStatus::kOk : NalStatus::kBadParameterSet) << in_pps;
    }
  }
}

}  // namespace
}  // namespace ovx_h265d
