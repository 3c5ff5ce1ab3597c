// Inter prediction on small written streams: merge lists, vector prediction, temporal vectors,
// weighted prediction and long-term references. Reference pictures are PCM pictures of random
// samples; the expected pictures come from the interpolation filters and weighting formulas applied
// here to the motion each unit must end up with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <vector>

#include "bitstream/start_code.h"
#include "h265_decoder/decoder/decoder.h"
#include "h265_decoder/inter_writer.h"

namespace ovx_h265d {
namespace {

using test::Bi;
using test::CuSyntax;
using test::Motion;
using test::PuSyntax;
using test::SliceSyntax;
using test::Uni;

constexpr int kW = 64;
constexpr int kH = 64;
constexpr int kIdr = 19;
constexpr int kTrail = 1;

struct Planes {
  std::array<std::vector<uint8_t>, 3> p{std::vector<uint8_t>(kW * kH), std::vector<uint8_t>(kW* kH / 4),
                                        std::vector<uint8_t>(kW* kH / 4)};
  static int Width(int c) { return c ? kW / 2 : kW; }
  static int Height(int c) { return c ? kH / 2 : kH; }
  uint8_t& At(int c, int x, int y) { return p[static_cast<size_t>(c)][static_cast<size_t>(y * Width(c) + x)]; }
  // Reference samples outside the picture are those of its nearest edge.
  int Ref(int c, int x, int y) const {
    x = std::clamp(x, 0, Width(c) - 1);
    y = std::clamp(y, 0, Height(c) - 1);
    return p[static_cast<size_t>(c)][static_cast<size_t>(y * Width(c) + x)];
  }
};

constexpr int kLumaFilter[4][8] = {{0, 0, 0, 64, 0, 0, 0, 0},
                                   {-1, 4, -10, 58, 17, -5, 1, 0},
                                   {-1, 4, -11, 40, 40, -11, 4, -1},
                                   {0, 1, -5, 17, 58, -10, 4, -1}};
constexpr int kChromaFilter[8][4] = {{0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4},
                                     {-4, 36, 36, -4}, {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2}};

// One prediction sample at 14 bits: a horizontal pass kept at full precision, then a vertical pass
// shifted by 6 (8-bit samples need no shift after the first pass).
int PredSample(const Planes& ref, int c, int x, int y, int mvx, int mvy) {
  const int taps = c ? 4 : 8;
  const int frac_bits = c ? 3 : 2;
  const int fx = mvx & ((1 << frac_bits) - 1);
  const int fy = mvy & ((1 << frac_bits) - 1);
  const int xi = x + (mvx >> frac_bits);
  const int yi = y + (mvy >> frac_bits);
  const auto coef = [&](int frac, int i) { return c ? kChromaFilter[frac][i] : kLumaFilter[frac][i]; };
  int sum = 0;
  for (int j = 0; j < taps; ++j) {
    int row = 0;
    for (int i = 0; i < taps; ++i) row += coef(fx, i) * ref.Ref(c, xi + i - taps / 2 + 1, yi + j - taps / 2 + 1);
    sum += coef(fy, j) * row;
  }
  return sum >> 6;
}

// A vector scaled by the ratio of the POC distances tb and td.
std::array<int, 2> ScaleMv(std::array<int, 2> mv, int tb, int td) {
  td = std::clamp(td, -128, 127);
  tb = std::clamp(tb, -128, 127);
  const int tx = (16384 + std::abs(td) / 2) / td;
  const int f = std::clamp((tb * tx + 32) >> 6, -4096, 4095);
  for (int& v : mv) {
    const int p = f * v;
    v = std::clamp((p < 0 ? -1 : 1) * ((std::abs(p) + 127) >> 8), -32768, 32767);
  }
  return mv;
}

uint8_t Clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The residual of an 8x8 block at QP 26 whose only coefficient is a DC `level`, with flat scaling
// (m = 16): dequantised with levelScale[26 % 6] = 51 << (26 / 6) and bdShift 8 + 3 - 5, then the two
// passes of the inverse transform (DC basis 64), (x + 64) >> 7 and (x + 2048) >> 12.
int DcResidual8x8(int level) {
  const int d = std::clamp((level * 16 * (51 << 4) + 32) >> 6, -32768, 32767);
  const int e = std::clamp((64 * d + 64) >> 7, -32768, 32767);
  return (64 * e + 2048) >> 12;
}

// Explicit weights after derivation: per list and reference, luma then Cb and Cr.
struct Weight {
  int w = 1;
  int o = 0;
  int log2_denom = 0;
};
using Weights = std::array<std::vector<std::array<Weight, 3>>, 2>;

Weights DeriveWeights(const test::WeightTable& t) {
  Weights out;
  const int chroma_denom = t.luma_log2_denom + t.delta_chroma_log2_denom;
  for (int l = 0; l < 2; ++l)
    for (const test::WeightEntry& e : t.entries[static_cast<size_t>(l)]) {
      std::array<Weight, 3> w;
      w[0] = {(1 << t.luma_log2_denom) + (e.luma ? e.delta_luma_weight : 0), e.luma ? e.luma_offset : 0,
              t.luma_log2_denom};
      for (int c = 0; c < 2; ++c) {
        Weight& cw = w[static_cast<size_t>(c + 1)];
        cw.log2_denom = chroma_denom;
        cw.w = (1 << chroma_denom) + (e.chroma ? e.delta_chroma_weight[static_cast<size_t>(c)] : 0);
        cw.o = e.chroma
                   ? std::clamp((128 - ((128 * cw.w) >> chroma_denom)) + e.delta_chroma_offset[static_cast<size_t>(c)],
                                -128, 127)
                   : 0;
      }
      out[static_cast<size_t>(l)].push_back(w);
    }
  return out;
}

// What the test knows of a decoded picture: its samples and, per 4x4 block, its motion with the POCs
// of the pictures it points at.
struct PicRecord {
  Planes planes;
  std::vector<Motion> motion = std::vector<Motion>(kW * kH / 16);
  std::vector<uint8_t> inter = std::vector<uint8_t>(kW * kH / 16);
  std::vector<uint8_t> done = std::vector<uint8_t>(kW * kH / 16);
  std::array<std::vector<int>, 2> list_poc;
  std::array<std::vector<bool>, 2> list_long;
  int col_poc = -1;  // with temporal vectors, the collocated picture ..
  int col_list = 0;  // .. from this list
  // Per 4x4 block: the POCs and long-term marks of the pictures its motion points at, and its slice.
  std::vector<std::array<int, 2>> ref_poc = std::vector<std::array<int, 2>>(kW * kH / 16);
  std::vector<std::array<bool, 2>> ref_long = std::vector<std::array<bool, 2>>(kW * kH / 16);
  std::vector<int> slice_of = std::vector<int>(kW * kH / 16);
  int slice = 0;  // the slice being written; `list_poc` and `list_long` are its lists
};

// A stream under construction with the pictures it must decode to.
struct Scene {
  explicit Scene(uint32_t seed, const test::SeqSyntax& s = {}) : rng(seed), seq(s) {
    test::AppendInterNal(stream, 32, test::MakeVps());
    test::AppendInterNal(stream, 33, test::MakeInterSps(seq));
    test::AppendInterNal(stream, 34, test::MakeInterPps(seq));
  }

  // A picture of four PCM blocks of 32.
  void Intra(int nal_type, int poc, const std::vector<std::array<int, 2>>& short_term = {}) {
    SliceSyntax s;
    s.nal_type = nal_type;
    s.poc_lsb = poc & 255;
    s.short_term = short_term;
    Add(poc, s, {}, {});
  }

  // A picture of the slice's coding blocks; any 32x32 block it leaves out is PCM. `lists` are the POCs
  // of the reference lists as the slice header must make them, `long_term` marks long-term entries.
  void Add(int poc, SliceSyntax s, const std::array<std::vector<int>, 2>& lists,
           const std::array<std::vector<bool>, 2>& long_term = {}) {
    AddSlices(poc, {{s, lists, long_term}});
  }

  struct SliceSpec {
    SliceSyntax s;
    std::array<std::vector<int>, 2> lists;
    std::array<std::vector<bool>, 2> long_term;
  };

  // A picture of several slices, each of `s.num_ctbs` CTBs from `s.first_ctb`.
  void AddSlices(int poc, std::vector<SliceSpec> slices) {
    PicRecord rec;
    for (size_t k = 0; k < slices.size(); ++k) {
      SliceSyntax& s = slices[k].s;
      const auto& lists = slices[k].lists;
      const auto& long_term = slices[k].long_term;
      rec.slice = static_cast<int>(k);
      for (int y = 0; y < kH; y += 32)
        for (int x = 0; x < kW; x += 32) {
          const int ctb = (y / 32) * (kW / 32) + x / 32;
          if (ctb < s.first_ctb || (s.num_ctbs != 0 && ctb >= s.first_ctb + s.num_ctbs)) continue;
          bool covered = false;
          for (const CuSyntax& cu : s.cus) covered |= cu.x >= x && cu.x < x + 32 && cu.y >= y && cu.y < y + 32;
          if (!covered) {
            CuSyntax cu;
            cu.x = x;
            cu.y = y;
            s.cus.push_back(cu);
          }
        }
      // Decoding order: by CTB, then by z-order inside it.
      const auto z = [](const CuSyntax& c) {
        int key = ((c.y >> 5) * 2 + (c.x >> 5)) << 10;
        for (int b = 4; b >= 0; --b) key |= (((c.y >> b) & 1) << (2 * b + 1)) | (((c.x >> b) & 1) << (2 * b));
        return key;
      };
      std::stable_sort(s.cus.begin(), s.cus.end(), [&](const CuSyntax& a, const CuSyntax& b) { return z(a) < z(b); });

      rec.list_poc = lists;
      rec.list_long = long_term;
      for (int l = 0; l < 2; ++l) rec.list_long[static_cast<size_t>(l)].resize(lists[static_cast<size_t>(l)].size());
      if (s.tmvp) {
        rec.col_list = s.slice_type == 0 && !s.col_from_l0 ? 1 : 0;
        rec.col_poc = lists[static_cast<size_t>(rec.col_list)].at(static_cast<size_t>(s.col_ref_idx));
      }
      const bool explicit_wp = (seq.weighted_pred && s.slice_type == 1) || (seq.weighted_bipred && s.slice_type == 0);
      const Weights weights = DeriveWeights(s.weights);
      for (CuSyntax& cu : s.cus) {
        const int size = 1 << cu.log2;
        if (cu.kind == CuSyntax::Kind::kPcm) {
          for (int c = 0; c < 3; ++c) {
            const int n = c ? size / 2 : size;
            auto& samples = cu.pcm[static_cast<size_t>(c)];
            samples.resize(static_cast<size_t>(n * n));
            for (int i = 0; i < n * n; ++i) {
              samples[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
              rec.planes.At(c, (c ? cu.x / 2 : cu.x) + i % n, (c ? cu.y / 2 : cu.y) + i / n) =
                  samples[static_cast<size_t>(i)];
            }
          }
          Mark(rec, cu.x, cu.y, size, size, nullptr);
          continue;
        }
        for (size_t i = 0; i < cu.pus.size(); ++i) {
          PuSyntax& pu = cu.pus[i];
          int ox = 0;
          int oy = 0;
          int w = 0;
          int h = 0;
          test::PuOffset(cu.part_mode, size, static_cast<int>(i), ox, oy);
          test::PuSize(cu.part_mode, size, static_cast<int>(i), w, h);
          const int x = cu.x + ox;
          const int y = cu.y + oy;
          if (!pu.merge && cu.kind != CuSyntax::Kind::kSkip)
            for (int l = 0; l < 2; ++l)
              if (pu.expect.Uses(l))
                pu.pred[static_cast<size_t>(l)] = Predictor(
                    rec, poc, x, y, w, h, l, pu.expect.ref[static_cast<size_t>(l)], pu.mvp[static_cast<size_t>(l)],
                    s.mvd_l1_zero && l == 1 && pu.expect.Uses(0) ? &pu : nullptr);
          if (pu.expect_temporal) pu.expect = TemporalMerge(rec, poc, x, y, w, h, s.slice_type == 0);
          if (pu.drops_l1) {
            pu.coded = pu.expect;
            pu.expect.ref[1] = -1;
          }
          const Motion& m = pu.expect;
          for (int c = 0; c < 3; ++c) {
            const int sh = c ? 1 : 0;
            for (int yy = y >> sh; yy < (y + h) >> sh; ++yy)
              for (int xx = x >> sh; xx < (x + w) >> sh; ++xx) {
                std::array<int, 2> pred{};
                for (int l = 0; l < 2; ++l) {
                  if (!m.Uses(l)) continue;
                  const size_t ul = static_cast<size_t>(l);
                  const PicRecord& ref = pics.at(lists[ul].at(static_cast<size_t>(m.ref[ul])));
                  pred[ul] = PredSample(ref.planes, c, xx, yy, m.mv[ul][0], m.mv[ul][1]);
                }
                int v;
                if (!explicit_wp) {
                  v = m.Uses(0) && m.Uses(1) ? (pred[0] + pred[1] + 64) >> 7 : (pred[m.Uses(0) ? 0 : 1] + 32) >> 6;
                } else if (m.Uses(0) && m.Uses(1)) {
                  const Weight& w0 = weights[0].at(static_cast<size_t>(m.ref[0]))[static_cast<size_t>(c)];
                  const Weight& w1 = weights[1].at(static_cast<size_t>(m.ref[1]))[static_cast<size_t>(c)];
                  const int log2wd = w0.log2_denom + 6;
                  v = (pred[0] * w0.w + pred[1] * w1.w + ((w0.o + w1.o + 1) << log2wd)) >> (log2wd + 1);
                } else {
                  const int l = m.Uses(0) ? 0 : 1;
                  const Weight& wt = weights[static_cast<size_t>(l)].at(
                      static_cast<size_t>(m.ref[static_cast<size_t>(l)]))[static_cast<size_t>(c)];
                  const int log2wd = wt.log2_denom + 6;
                  v = ((pred[static_cast<size_t>(l)] * wt.w + (1 << (log2wd - 1))) >> log2wd) + wt.o;
                }
                rec.planes.At(c, xx, yy) = Clip(v);
              }
          }
          Mark(rec, x, y, w, h, &m);
        }
        for (size_t t = 0; t < cu.luma_dc.size(); ++t) {
          const int r = DcResidual8x8(cu.luma_dc[t]);
          const int tx = cu.x + static_cast<int>(t & 1) * 8;
          const int ty = cu.y + static_cast<int>(t >> 1) * 8;
          for (int yy = ty; yy < ty + 8; ++yy)
            for (int xx = tx; xx < tx + 8; ++xx) rec.planes.At(0, xx, yy) = Clip(rec.planes.At(0, xx, yy) + r);
        }
      }
      test::AppendInterNal(stream, s.nal_type, test::WriteInterSlice(seq, s));
    }
    pics[poc] = rec;
    order.push_back(poc);
  }

  static void Mark(PicRecord& rec, int x, int y, int w, int h, const Motion* m) {
    for (int yy = y; yy < y + h; yy += 4)
      for (int xx = x; xx < x + w; xx += 4) {
        const size_t i = static_cast<size_t>((yy >> 2) * (kW / 4) + (xx >> 2));
        rec.done[i] = 1;
        rec.inter[i] = m != nullptr;
        rec.slice_of[i] = rec.slice;
        if (!m) continue;
        rec.motion[i] = *m;
        for (size_t l = 0; l < 2; ++l) {
          if (!m->Uses(static_cast<int>(l))) continue;
          rec.ref_poc[i][l] = rec.list_poc[l].at(static_cast<size_t>(m->ref[l]));
          rec.ref_long[i][l] = rec.list_long[l].at(static_cast<size_t>(m->ref[l]));
        }
      }
  }

  // The vector predictor of a unit: A from A0, A1, B from B0, B1, B2, first a neighbour that points at
  // the target picture, then one scaled by the POC distances; then the temporal candidate.
  // With `zero_l1` the list-1 difference is not coded, so the test's motion is taken as predictor.
  std::array<int, 2> Predictor(const PicRecord& rec, int poc, int x, int y, int w, int h, int list, int ref_idx,
                               int mvp, PuSyntax* zero_l1) const {
    const auto ref_poc = [&](int l, int r) { return rec.list_poc[static_cast<size_t>(l)].at(static_cast<size_t>(r)); };
    const auto is_long = [&](int l, int r) {
      return static_cast<bool>(rec.list_long[static_cast<size_t>(l)].at(static_cast<size_t>(r)));
    };
    const int target = ref_poc(list, ref_idx);
    const bool target_long = is_long(list, ref_idx);
    const auto at = [&](int xn, int yn, Motion& out) {
      if (xn < 0 || yn < 0 || xn >= kW || yn >= kH) return false;
      const size_t i = static_cast<size_t>((yn >> 2) * (kW / 4) + (xn >> 2));
      if (!rec.done[i] || !rec.inter[i] || rec.slice_of[i] != rec.slice) return false;
      out = rec.motion[i];
      return true;
    };
    const auto direct = [&](const Motion& n, std::array<int, 2>& mv) {
      for (const int l : {list, 1 - list})
        if (n.Uses(l) && ref_poc(l, n.ref[static_cast<size_t>(l)]) == target &&
            is_long(l, n.ref[static_cast<size_t>(l)]) == target_long) {
          mv = n.mv[static_cast<size_t>(l)];
          return true;
        }
      return false;
    };
    const auto scaled = [&](const Motion& n, std::array<int, 2>& mv) {
      for (const int l : {list, 1 - list}) {
        if (!n.Uses(l) || is_long(l, n.ref[static_cast<size_t>(l)]) != target_long) continue;
        mv = n.mv[static_cast<size_t>(l)];
        if (!target_long) mv = ScaleMv(mv, poc - target, poc - ref_poc(l, n.ref[static_cast<size_t>(l)]));
        return true;
      }
      return false;
    };
    Motion a[2], b[3];
    const bool avail_a[2] = {at(x - 1, y + h, a[0]), at(x - 1, y + h - 1, a[1])};
    const bool avail_b[3] = {at(x + w, y - 1, b[0]), at(x + w - 1, y - 1, b[1]), at(x - 1, y - 1, b[2])};
    const bool is_scaled = avail_a[0] || avail_a[1];
    std::array<int, 2> mv_a{}, mv_b{};
    bool found_a = false;
    bool found_b = false;
    for (int k = 0; k < 2 && !found_a; ++k) found_a = avail_a[k] && direct(a[k], mv_a);
    for (int k = 0; k < 2 && !found_a; ++k) found_a = avail_a[k] && scaled(a[k], mv_a);
    for (int k = 0; k < 3 && !found_b; ++k) found_b = avail_b[k] && direct(b[k], mv_b);
    if (!is_scaled && found_b) {
      found_a = true;
      mv_a = mv_b;
    }
    if (!is_scaled) {
      found_b = false;
      for (int k = 0; k < 3 && !found_b; ++k) found_b = avail_b[k] && scaled(b[k], mv_b);
    }
    std::vector<std::array<int, 2>> cands;
    if (found_a) cands.push_back(mv_a);
    if (found_b && !(found_a && mv_a == mv_b)) cands.push_back(mv_b);
    std::array<int, 2> t;
    if (cands.size() < 2 && rec.col_poc >= 0 && TemporalMv(rec, poc, x, y, w, h, list, ref_idx, t)) cands.push_back(t);
    while (cands.size() < 2) cands.push_back({0, 0});
    const std::array<int, 2> pred = cands[static_cast<size_t>(mvp)];
    if (zero_l1) zero_l1->expect.mv[1] = pred;
    return pred;
  }

  // The temporal vector towards reference `ref_idx` of `list`: the collocated block at the bottom-right
  // of the unit when that lies in the same CTB row and in the picture and predicts, else the one at its
  // centre, each on the grid of 16.
  bool TemporalMv(const PicRecord& rec, int poc, int x, int y, int w, int h, int list, int ref_idx,
                  std::array<int, 2>& mv) const {
    const PicRecord& col = pics.at(rec.col_poc);
    const auto from = [&](int xc, int yc) {
      const size_t i = static_cast<size_t>((((yc >> 4) << 4) >> 2) * (kW / 4) + ((((xc >> 4) << 4)) >> 2));
      if (!col.inter[i]) return false;
      const Motion& m = col.motion[i];
      int col_list;
      if (!m.Uses(0)) {
        col_list = 1;
      } else if (!m.Uses(1)) {
        col_list = 0;
      } else {
        bool no_backward = true;
        for (const auto& l : rec.list_poc)
          for (const int p : l) no_backward &= p <= poc;
        col_list = no_backward ? list : rec.col_list == 0 ? 1 : 0;  // N = collocated_from_l0_flag
      }
      const size_t cl = static_cast<size_t>(col_list);
      const bool target_long = rec.list_long[static_cast<size_t>(list)].at(static_cast<size_t>(ref_idx));
      if (col.ref_long[i][cl] != target_long) return false;
      mv = m.mv[cl];
      const int col_diff = rec.col_poc - col.ref_poc[i][cl];
      const int cur_diff = poc - rec.list_poc[static_cast<size_t>(list)].at(static_cast<size_t>(ref_idx));
      if (!target_long && col_diff != cur_diff) mv = ScaleMv(mv, cur_diff, col_diff);
      return true;
    };
    const int xb = x + w;
    const int yb = y + h;
    if ((y >> 5) == (yb >> 5) && yb < kH && xb < kW && from(xb, yb)) return true;
    return from(x + w / 2, y + h / 2);
  }

  // The temporal merge candidate: reference 0 of each list.
  Motion TemporalMerge(const PicRecord& rec, int poc, int x, int y, int w, int h, bool b_slice) const {
    Motion m;
    for (int l = 0; l < (b_slice ? 2 : 1); ++l)
      if (TemporalMv(rec, poc, x, y, w, h, l, 0, m.mv[static_cast<size_t>(l)])) m.ref[static_cast<size_t>(l)] = 0;
    return m;
  }

  std::mt19937 rng;
  test::SeqSyntax seq;
  std::vector<uint8_t> stream;
  std::map<int, PicRecord> pics;
  std::vector<int> order;  // POCs in decoding order
};

CuSyntax Pcm(int x, int y, int log2) {
  CuSyntax cu;
  cu.x = x;
  cu.y = y;
  cu.log2 = log2;
  return cu;
}

CuSyntax Skip(int x, int y, int log2, int merge_idx, const Motion& expect) {
  CuSyntax cu = Pcm(x, y, log2);
  cu.kind = CuSyntax::Kind::kSkip;
  PuSyntax pu;
  pu.merge = true;
  pu.merge_idx = merge_idx;
  pu.expect = expect;
  cu.pus = {pu};
  return cu;
}

// Coded vectors; the predictor is worked out from the neighbours.
CuSyntax Amvp(int x, int y, int log2, const Motion& m, std::array<int, 2> mvp = {0, 0}) {
  CuSyntax cu = Pcm(x, y, log2);
  cu.kind = CuSyntax::Kind::kInter;
  PuSyntax pu;
  pu.expect = m;
  pu.mvp = mvp;
  cu.pus = {pu};
  return cu;
}

PuSyntax MergePu(int merge_idx, const Motion& expect) {
  PuSyntax pu;
  pu.merge = true;
  pu.merge_idx = merge_idx;
  pu.expect = expect;
  return pu;
}

PuSyntax AmvpPu(const Motion& m) {
  PuSyntax pu;
  pu.expect = m;
  return pu;
}

struct Config {
  const char* name;
  ovx_engine::CpuInfo cpu;
  int threads;
};

std::vector<Config> Configs(bool threaded) {
  if (threaded) return {{"four workers", ovx_engine::DetectCpu(), 4}};
  return {{"C kernels", ovx_engine::CpuInfo::Baseline(), 0}, {"SIMD kernels", ovx_engine::DetectCpu(), 0}};
}

// Decodes the scene's stream and compares every picture with what the scene expects.
void Check(const Scene& scene, bool threaded = false) {
  for (const Config& config : Configs(threaded)) {
    SCOPED_TRACE(config.name);
    test::Messages messages;
    Decoder decoder({}, messages.log(), config.cpu, config.threads);
    std::vector<int> decoded;
    decoder.on_decoded = [&](const DecodedPicture& p) {
      decoded.push_back(p.poc);
      EXPECT_TRUE(p.complete) << "POC " << p.poc;
      const auto it = scene.pics.find(p.poc);
      ASSERT_NE(it, scene.pics.end()) << "POC " << p.poc;
      for (int c = 0; c < 3; ++c) {
        const Plane& plane = p.frame->planes[static_cast<size_t>(c)];
        ASSERT_EQ(plane.width, Planes::Width(c));
        for (int y = 0; y < plane.height; ++y)
          for (int x = 0; x < plane.width; ++x)
            ASSERT_EQ(plane.Row(y)[x], it->second.planes.Ref(c, x, y))
                << "POC " << p.poc << " plane " << c << " at " << x << "," << y;
      }
    };
    ovx_bitstream::NalUnitSplitter splitter(scene.stream);
    while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNal(nal->bytes), NalStatus::kOk);
    decoder.Flush();
    EXPECT_EQ(decoded, scene.order);
    for (const std::string& e : messages.errors) ADD_FAILURE() << e;
  }
}

// POC 0, 8 and 4 as PCM pictures, so that a picture at POC 2 has one reference before and two after.
void References(Scene& scene) {
  scene.Intra(kIdr, 0);
  scene.Intra(kTrail, 8, {{-8, 1}});
  scene.Intra(kTrail, 4, {{-4, 1}, {4, 1}});
}

SliceSyntax InterSlice(int slice_type, std::array<int, 2> num_ref) {
  SliceSyntax s;
  s.nal_type = kTrail;
  s.slice_type = slice_type;
  s.poc_lsb = 2;
  s.short_term = {{-2, 1}, {2, 1}, {6, 1}};
  s.num_ref = num_ref;
  return s;
}

// A1, B1 and B0 carry the same motion, B2 another one: B1 is pruned against A1 and B0 against B1 even
// though B1 was not taken, so the list is A1, B2, their combination and the zero candidates.
Scene MergeWithEqualNeighbours(int merge_idx) {
  Scene scene(100 + static_cast<uint32_t>(merge_idx));
  References(scene);
  SliceSyntax s = InterSlice(0, {2, 2});  // list 0: POC 0, 4; list 1: POC 4, 8
  const Motion n = Uni(1, 1, -5, 3);      // B2: list 1, POC 8
  const Motion m = Uni(0, 0, 7, -6);      // A1 = B1 = B0 (and A0): list 0, POC 0
  const Motion expected[5] = {m, n, Bi(0, 7, -6, 1, -5, 3), Bi(0, 0, 0, 0, 0, 0), Bi(1, 0, 0, 1, 0, 0)};
  s.cus = {Amvp(0, 0, 5, n),
           Amvp(32, 0, 5, m, {1, 1}),
           Amvp(0, 32, 5, m, {1, 1}),
           Skip(32, 32, 4, merge_idx, expected[merge_idx]),
           Pcm(48, 32, 4),
           Pcm(32, 48, 4),
           Pcm(48, 48, 4)};
  scene.Add(2, s, {{{0, 4}, {4, 8}}});
  return scene;
}

TEST(InterMerge, EqualA1B1B0LeaveOneCandidateThenB2CombinedAndZero) {
  for (int merge_idx = 0; merge_idx < 5; ++merge_idx) {
    SCOPED_TRACE(testing::Message() << "merge_idx " << merge_idx);
    Check(MergeWithEqualNeighbours(merge_idx));
  }
}

// The same neighbours, but A1 and B2 now give one vector into POC 4 from either list: their
// combination would predict twice from one place, so it is left out and the zero candidates follow
// at once.
Scene MergeWithoutCombination(int merge_idx) {
  Scene scene(150 + static_cast<uint32_t>(merge_idx));
  References(scene);
  SliceSyntax s = InterSlice(0, {2, 2});
  const Motion n = Uni(1, 0, 7, -6);  // B2: list 1, POC 4
  const Motion m = Uni(0, 1, 7, -6);  // A1 = B1 = B0: list 0, POC 4
  const Motion expected[5] = {m, n, Bi(0, 0, 0, 0, 0, 0), Bi(1, 0, 0, 1, 0, 0), Bi(0, 0, 0, 0, 0, 0)};
  s.cus = {Amvp(0, 0, 5, n),
           Amvp(32, 0, 5, m, {1, 1}),
           Amvp(0, 32, 5, m, {1, 1}),
           Skip(32, 32, 4, merge_idx, expected[merge_idx]),
           Pcm(48, 32, 4),
           Pcm(32, 48, 4),
           Pcm(48, 48, 4)};
  scene.Add(2, s, {{{0, 4}, {4, 8}}});
  return scene;
}

TEST(InterMerge, NoCombinationOfOneVectorIntoOnePicture) {
  for (const int merge_idx : {2, 4}) {
    SCOPED_TRACE(testing::Message() << "merge_idx " << merge_idx);
    Check(MergeWithoutCombination(merge_idx));
  }
}

// With no neighbours the P-slice list is all zero candidates, one per reference and then reference 0.
Scene PZeroCandidates(int merge_idx) {
  Scene scene(200 + static_cast<uint32_t>(merge_idx));
  References(scene);
  SliceSyntax s = InterSlice(1, {3, 1});
  const int refs[5] = {0, 1, 2, 0, 0};
  s.cus = {Skip(0, 0, 5, merge_idx, Uni(0, refs[merge_idx], 0, 0))};
  scene.Add(2, s, {{{0, 4, 8}, {}}});
  return scene;
}

TEST(InterMerge, PSliceZeroCandidatesCycleThroughTheReferences) {
  for (int merge_idx = 0; merge_idx < 5; ++merge_idx) {
    SCOPED_TRACE(testing::Message() << "merge_idx " << merge_idx);
    Check(PZeroCandidates(merge_idx));
  }
}

// Default weighting: units from one list, from both lists, from one picture in both lists, vectors
// that reach past the picture's edges; an 8x8 coding block predicts from both lists.
Scene DefaultBiPrediction() {
  Scene scene(300);
  References(scene);
  SliceSyntax s = InterSlice(0, {3, 3});  // list 0: POC 0, 4, 8; list 1: POC 4, 8, 0
  s.cus = {Amvp(0, 0, 5, Bi(1, 13, -7, 2, -22, 9)),
           Amvp(32, 0, 4, Bi(0, 6, 2, 1, -3, -11)),
           Amvp(48, 0, 4, Bi(0, 5, 1, 2, -7, 2)),
           Amvp(32, 16, 4, Uni(1, 0, 17, 5)),
           Pcm(48, 16, 4),
           Amvp(0, 32, 5, Uni(0, 2, -1, 250)),
           Amvp(32, 32, 3, Bi(2, 1, 2, 2, -1, 3)),
           Pcm(40, 32, 3),
           Pcm(32, 40, 3),
           Amvp(40, 40, 3, Bi(1, -30, 7, 0, 4, -4)),
           Pcm(48, 32, 4),
           Amvp(32, 48, 4, Uni(0, 1, 2, 1)),
           Pcm(48, 48, 4)};
  scene.Add(2, s, {{{0, 4, 8}, {4, 8, 0}}});
  return scene;
}

TEST(InterPrediction, DefaultWeightedBiPrediction) { Check(DefaultBiPrediction()); }

// Explicit weights in a P slice of three references: luma only, chroma only, both, each with its own
// denominator.
Scene ExplicitP() {
  test::SeqSyntax seq;
  seq.weighted_pred = true;
  Scene scene(400, seq);
  References(scene);
  SliceSyntax s = InterSlice(1, {3, 1});
  s.weights.luma_log2_denom = 5;
  s.weights.delta_chroma_log2_denom = -2;
  s.weights.entries[0] = {
      {true, 7, -9, false, {}, {}}, {false, 0, 0, true, {-3, 5}, {4, -20}}, {true, -12, 20, true, {2, -8}, {-30, 11}}};
  s.cus = {Amvp(0, 0, 5, Uni(0, 0, 9, -3)), Amvp(32, 0, 5, Uni(0, 1, -14, 6)), Amvp(0, 32, 5, Uni(0, 2, 3, 21)),
           Amvp(32, 32, 5, Uni(0, 0, -2, -2))};
  scene.Add(2, s, {{{0, 4, 8}, {}}});
  return scene;
}

// Explicit weights in a B slice: both lists, a chroma weight of 0 and a negative one.
Scene ExplicitB() {
  test::SeqSyntax seq;
  seq.weighted_bipred = true;
  Scene scene(500, seq);
  References(scene);
  SliceSyntax s = InterSlice(0, {2, 2});
  s.weights.luma_log2_denom = 6;
  s.weights.delta_chroma_log2_denom = 0;
  s.weights.entries[0] = {{true, 10, 3, true, {-64, 9}, {5, -3}}, {}};
  s.weights.entries[1] = {{true, -20, -6, false, {}, {}}, {true, 30, 0, true, {-64, -70}, {0, 40}}};
  s.cus = {Amvp(0, 0, 5, Bi(0, 3, 5, 0, -9, 2)), Amvp(32, 0, 5, Uni(1, 1, 10, -4)), Amvp(0, 32, 5, Uni(0, 0, -6, 1)),
           Amvp(32, 32, 5, Bi(1, 2, 2, 1, -2, -2))};
  scene.Add(2, s, {{{0, 4}, {4, 8}}});
  return scene;
}

TEST(InterPrediction, ExplicitWeightedPrediction) {
  {
    SCOPED_TRACE("P slice");
    Check(ExplicitP());
  }
  {
    SCOPED_TRACE("B slice");
    Check(ExplicitB());
  }
}

CuSyntax SkipTemporal(int x, int y, int log2) {
  CuSyntax cu = Skip(x, y, log2, 0, {});
  cu.pus[0].expect_temporal = true;
  return cu;
}

// Sixteen blocks of 16 in raster order, each with its motion or PCM where it has none.
std::vector<CuSyntax> Grid16(const std::vector<Motion>& motion) {
  std::vector<CuSyntax> cus;
  for (size_t i = 0; i < motion.size(); ++i) {
    const int x = static_cast<int>(i % 4) * 16;
    const int y = static_cast<int>(i / 4) * 16;
    cus.push_back(motion[i].Uses(0) || motion[i].Uses(1) ? Amvp(x, y, 4, motion[i]) : Pcm(x, y, 4));
  }
  return cus;
}

// Units whose merge lists hold the temporal candidate first (no neighbour predicts): the bottom-right
// block is used at (8,8); at (32,16) it lies in the next CTB row; at (0,32) the collocated picture
// has it intra (when `intra_at_16_48`); at (48,48) it is outside the picture. Elsewhere PCM.
std::vector<CuSyntax> TemporalMergeLayout() {
  std::vector<CuSyntax> cus = {Pcm(0, 0, 3), Pcm(8, 0, 3), Pcm(0, 8, 3), SkipTemporal(8, 8, 3)};
  for (int i = 1; i < 16; ++i) {
    const int x = (i % 4) * 16;
    const int y = (i / 4) * 16;
    if ((x == 32 && y == 16) || (x == 0 && y == 32) || (x == 48 && y == 48))
      cus.push_back(SkipTemporal(x, y, 4));
    else
      cus.push_back(Pcm(x, y, 4));
  }
  return cus;
}

// A P picture at POC 4 (list 0: POC 0, 8) is the collocated picture of B pictures at POC 2 (from list 1,
// collocated_from_l0_flag 0) and POC 6 (from list 0, with mvd_l1_zero_flag). Its vectors point at both
// references, so every temporal vector is scaled.
Scene TemporalFromUniPrediction() {
  Scene scene(600);
  scene.Intra(kIdr, 0);
  scene.Intra(kTrail, 8, {{-8, 1}});
  SliceSyntax col = InterSlice(1, {2, 1});
  col.poc_lsb = 4;
  col.short_term = {{-4, 1}, {4, 1}};
  const Motion none;
  col.cus = Grid16({Uni(0, 1, -3, 14), Uni(0, 0, 5, 5), Uni(0, 1, -8, 3), Uni(0, 0, 2, -9),   //
                    Uni(0, 0, 11, 1), Uni(0, 0, 10, -6), Uni(0, 0, -9, -5), Uni(0, 1, 6, 6),  //
                    Uni(0, 1, 7, 7), Uni(0, 0, -4, -4), none, Uni(0, 1, 20, 4),               //
                    Uni(0, 0, 1, -13), none, Uni(0, 1, -15, 2), Uni(0, 0, -12, 2)});
  scene.Add(4, col, {{{0, 8}, {}}});

  SliceSyntax b = InterSlice(0, {3, 3});
  b.tmvp = true;
  b.col_from_l0 = false;
  b.cus = TemporalMergeLayout();
  scene.Add(2, b, {{{0, 4, 8}, {4, 8, 0}}});

  // Vector predictors from the temporal candidate: alone, or after a spatial one; list 1 takes its
  // predictor as it is.
  SliceSyntax b6 = InterSlice(0, {3, 3});
  b6.poc_lsb = 6;
  b6.short_term = {{-2, 1}, {-6, 1}, {2, 1}};
  b6.tmvp = true;
  b6.col_from_l0 = true;
  b6.mvd_l1_zero = true;
  b6.cus = {Amvp(0, 0, 4, Bi(1, 9, -2, 2, 0, 0)),
            Pcm(16, 0, 4),
            Pcm(0, 16, 4),
            Pcm(16, 16, 4),
            Amvp(32, 0, 5, Uni(0, 0, -7, 3)),
            Amvp(0, 32, 4, Uni(1, 1, 4, 4), {0, 1}),
            Amvp(16, 32, 4, Bi(0, 3, 3, 0, -5, 1), {1, 0}),
            Pcm(0, 48, 4),
            Pcm(16, 48, 4)};
  scene.Add(6, b6, {{{4, 0, 8}, {8, 4, 0}}});
  return scene;
}

TEST(InterTemporal, CollocatedBlockChoiceScalingAndPredictors) { Check(TemporalFromUniPrediction()); }

// A bi-predicted collocated picture: with a reference after the current picture the collocated vector
// comes from the list that collocated_from_l0_flag names (list 0 here); with every reference before
// it, from the list being predicted.
Scene TemporalFromBiPrediction() {
  Scene scene(700);
  scene.Intra(kIdr, 0);
  scene.Intra(kTrail, 8, {{-8, 1}});
  SliceSyntax col = InterSlice(0, {2, 2});
  col.poc_lsb = 4;
  col.short_term = {{-4, 1}, {4, 1}};
  std::vector<Motion> motion;
  for (int i = 0; i < 16; ++i)
    motion.push_back(i % 3 ? Bi(0, i - 7, 2 * i - 11, 0, 9 - i, i % 5 - 2) : Bi(1, 3 * i - 20, 5 - i, 1, i + 1, -i));
  motion[13] = Motion{};
  col.cus = Grid16(motion);
  scene.Add(4, col, {{{0, 8}, {8, 0}}});

  SliceSyntax b = InterSlice(0, {3, 3});
  b.tmvp = true;
  b.col_from_l0 = false;
  b.cus = TemporalMergeLayout();
  scene.Add(2, b, {{{0, 4, 8}, {4, 8, 0}}});

  SliceSyntax b12 = InterSlice(0, {2, 2});
  b12.poc_lsb = 12;
  b12.short_term = {{-8, 1}, {-12, 1}};
  b12.tmvp = true;
  b12.col_from_l0 = true;
  b12.cus = TemporalMergeLayout();
  scene.Add(12, b12, {{{4, 0}, {4, 0}}});
  return scene;
}

TEST(InterTemporal, ListOfABiPredictedCollocatedBlock) { Check(TemporalFromBiPrediction()); }

test::LongTermEntry Lt(int poc_lsb, bool used, int msb_cycle = -1) {
  test::LongTermEntry e;
  e.poc_lsb = poc_lsb;
  e.used = used;
  e.msb_present = msb_cycle >= 0;
  e.msb_cycle = std::max(msb_cycle, 0);
  return e;
}

test::LongTermEntry LtSps(int idx, int msb_cycle = -1) {
  test::LongTermEntry e = Lt(0, true, msb_cycle);
  e.from_sps = true;
  e.lt_idx_sps = idx;
  return e;
}

SliceSyntax PSlice(int poc, std::vector<std::array<int, 2>> short_term, int num_ref) {
  SliceSyntax s = InterSlice(1, {num_ref, 1});
  s.poc_lsb = poc & 255;
  s.short_term = std::move(short_term);
  return s;
}

// Long-term references named by the SPS candidates and by the slice header. POC 0 and 256 share their
// LSBs, so the slice names POC 0 with its MSB cycle; vectors are not scaled between long-term
// references, and a short-term neighbour or collocated vector does not predict a long-term one (nor
// the other way round); an entry not used by the picture keeps its picture for a later one.
Scene LongTermReferences() {
  test::SeqSyntax seq;
  seq.long_term = true;
  seq.lt_sps = {{100, 1}, {0, 1}, {200, 0}};
  Scene scene(800, seq);
  scene.Intra(kIdr, 0);
  scene.Intra(kTrail, 100, {{-100, 1}});
  scene.Intra(kTrail, 200, {{-100, 1}, {-200, 1}});
  {
    SliceSyntax s;
    s.poc_lsb = 0;
    s.short_term = {{-56, 1}};
    s.long_term = {Lt(0, false, 1), Lt(100, false)};  // POC 0 and 100 become long-term
    scene.Add(256, s, {});
  }
  {
    SliceSyntax s = PSlice(260, {{-4, 1}, {-60, 1}}, 4);
    s.num_lt_sps = 1;
    s.long_term = {LtSps(0), Lt(0, true, 1)};
    s.cus = {Amvp(0, 0, 5, Uni(0, 3, 13, -9)), Amvp(32, 0, 5, Uni(0, 2, -6, 11)), Amvp(0, 32, 5, Uni(0, 0, 3, -1)),
             Amvp(32, 32, 5, Uni(0, 1, 2, 3))};
    scene.Add(260, s, {{{256, 200, 100, 0}, {}}}, {{{false, false, true, true}, {}}});
  }
  {
    SliceSyntax s = PSlice(264, {{-4, 1}}, 3);
    s.num_lt_sps = 2;
    s.long_term = {LtSps(0), LtSps(2), Lt(0, true, 1)};  // POC 200 long-term, not used
    s.tmvp = true;
    // At (32,0) the only candidate would be a collocated vector into a long-term picture: the list holds
    // the zero candidate instead.
    s.cus = {Amvp(0, 0, 4, Uni(0, 1, 5, 7)),
             Pcm(16, 0, 4),
             Pcm(0, 16, 4),
             Pcm(16, 16, 4),
             Skip(32, 0, 5, 0, Uni(0, 0, 0, 0)),
             Amvp(0, 32, 5, Uni(0, 0, -3, 8), {1, 0}),
             Amvp(32, 32, 5, Uni(0, 2, 9, 9))};
    scene.Add(264, s, {{{260, 100, 0}, {}}}, {{{false, true, true}, {}}});
  }
  {
    // POC 260 turns long-term; its distance differs from POC 200's, so a scaled vector would differ.
    SliceSyntax s = PSlice(268, {{-4, 1}}, 3);
    s.long_term = {Lt(200, true), Lt(4, true)};
    s.cus = {Amvp(0, 0, 5, Uni(0, 1, -2, 6)), Amvp(32, 0, 5, Uni(0, 2, 7, -5)), Amvp(32, 32, 5, Uni(0, 0, 1, 1))};
    scene.Add(268, s, {{{264, 200, 260}, {}}}, {{{false, true, true}, {}}});
  }
  return scene;
}

TEST(InterLongTerm, ReferencesAndTheirVectors) { Check(LongTermReferences()); }

// Three pictures whose POCs share their LSBs (0, 256, 512). The MSB cycles of the entries of one
// group add up, those of the SPS candidates and of the slice header each start afresh: one cycle for
// POC 256 from the SPS, then one for POC 356 and one more for POC 0 from the slice header.
Scene MsbCyclesAccumulate() {
  test::SeqSyntax seq;
  seq.long_term = true;
  seq.lt_sps = {{0, 1}};
  Scene scene(900, seq);
  scene.Intra(kIdr, 0);
  scene.Intra(kTrail, 100, {{-100, 1}});
  scene.Intra(kTrail, 200, {{-100, 1}, {-200, 1}});
  scene.Intra(kTrail, 256, {{-56, 1}, {-156, 1}, {-256, 1}});
  scene.Intra(kTrail, 356, {{-100, 1}, {-356, 1}});
  scene.Intra(kTrail, 456, {{-100, 1}, {-200, 1}, {-456, 1}});
  scene.Intra(kTrail, 512, {{-56, 1}, {-156, 1}, {-256, 1}, {-512, 1}});
  SliceSyntax s = PSlice(520, {{-8, 1}}, 4);
  s.num_lt_sps = 1;
  s.long_term = {LtSps(0, 1), Lt(100, true, 1), Lt(0, true, 1)};
  s.cus = {Amvp(0, 0, 5, Uni(0, 3, 4, -4)), Amvp(32, 0, 5, Uni(0, 1, -8, 2)), Amvp(0, 32, 5, Uni(0, 2, 6, 6)),
           Amvp(32, 32, 5, Uni(0, 0, -1, -3))};
  scene.Add(520, s, {{{512, 256, 356, 0}, {}}}, {{{false, true, true, true}, {}}});
  return scene;
}

TEST(InterLongTerm, MsbCyclesAddUpAcrossEntries) { Check(MsbCyclesAccumulate()); }

CuSyntax Parts(int x, int y, int log2, int part_mode, std::vector<PuSyntax> pus) {
  CuSyntax cu = Pcm(x, y, log2);
  cu.kind = CuSyntax::Kind::kInter;
  cu.part_mode = part_mode;
  cu.pus = std::move(pus);
  return cu;
}

// Partitioned coding blocks in the top-left CTB of a B picture (lists 0: POC 0, 4, 8; 1: POC 4, 8, 0):
// - 8x4 units merging a bi-predicted neighbour or zero candidate predict from list 0 only;
// - the second unit of Nx2N has no A1 candidate, that of 2NxN no B1 candidate (both then take the
//   bi-predicted zero candidate);
// - the 8x8 block at (16,16) has all five neighbours, A0 among them: A1, B1, B0, A0, then their
//   combination; `merge_idx` picks A0 (3) or the combination (4).
Scene PartitionedUnits(int merge_idx) {
  Scene scene(1000 + static_cast<uint32_t>(merge_idx));
  References(scene);
  SliceSyntax s = InterSlice(0, {3, 3});
  const Motion zero_bi = Bi(0, 0, 0, 0, 0, 0);
  const Motion a1 = Uni(0, 2, -4, 6);
  const Motion b1 = Uni(1, 1, 9, 4);
  const Motion expected = merge_idx == 3 ? zero_bi : Bi(2, -4, 6, 1, 9, 4);
  s.cus = {Pcm(0, 0, 3),
           Pcm(8, 0, 3),
           Amvp(0, 8, 3, Bi(0, 5, -3, 0, -2, 7)),
           Parts(8, 8, 3, test::kPart2NxN, {MergePu(0, Uni(0, 0, 5, -3)), MergePu(1, Uni(0, 0, 0, 0))}),
           Parts(16, 0, 4, test::kPartNx2N, {AmvpPu(b1), MergePu(0, zero_bi)}),
           Parts(0, 16, 4, test::kPart2NxN, {AmvpPu(a1), MergePu(0, zero_bi)}),
           Skip(16, 16, 3, merge_idx, expected),
           Pcm(24, 16, 3),
           Pcm(16, 24, 3),
           Pcm(24, 24, 3)};
  scene.Add(2, s, {{{0, 4, 8}, {4, 8, 0}}});
  return scene;
}

TEST(InterMerge, PartitionedUnitsAndTheA0Candidate) {
  for (const int merge_idx : {3, 4}) {
    SCOPED_TRACE(testing::Message() << "merge_idx " << merge_idx);
    Check(PartitionedUnits(merge_idx));
  }
}

// Merge estimation regions of 16x16: a neighbour in the unit's own region is not a candidate, and the
// units of an 8x8 coding block share the list of the whole block (so the second 4x8 unit still has
// the A1 candidate of the block).
Scene MergeRegions() {
  test::SeqSyntax seq;
  seq.log2_parallel_merge_level = 4;
  Scene scene(1100, seq);
  References(scene);
  SliceSyntax s = InterSlice(0, {3, 3});
  const Motion x = Uni(0, 0, 6, -2);
  s.cus = {Amvp(0, 0, 4, x),
           Amvp(16, 0, 3, Uni(1, 0, -3, 5)),
           Skip(24, 0, 3, 0, Bi(0, 0, 0, 0, 0, 0)),
           Parts(16, 8, 3, test::kPartNx2N, {MergePu(1, Uni(0, 0, 0, 0)), MergePu(0, x)}),
           Pcm(24, 8, 3),
           Pcm(0, 16, 4),
           Pcm(16, 16, 4)};
  scene.Add(2, s, {{{0, 4, 8}, {4, 8, 0}}});
  return scene;
}

TEST(InterMerge, MergeEstimationRegionsAndSharedLists) { Check(MergeRegions()); }

// With coding blocks of at least 16 an inter block may be split NxN. Its second unit has A1 (the first
// unit) but not A0, which lies in the third unit, not yet decoded; the third unit has B0, the second
// unit, and takes it with merge_idx 2 after A1 and B1.
Scene NxNUnits() {
  test::SeqSyntax seq;
  seq.log2_min_cb = 4;
  Scene scene(1200, seq);
  References(scene);
  SliceSyntax s = InterSlice(0, {3, 3});
  const Motion p = Uni(0, 1, 3, 3);
  const Motion q = Uni(1, 0, -6, 2);
  const Motion zero_bi = Bi(0, 0, 0, 0, 0, 0);
  s.cus = {Pcm(0, 0, 4), Pcm(16, 0, 4), Amvp(0, 16, 4, p),
           Parts(16, 16, 4, test::kPartNxN,
                 {AmvpPu(q), MergePu(1, zero_bi), MergePu(2, zero_bi), AmvpPu(Uni(0, 2, 1, -1))})};
  scene.Add(2, s, {{{0, 4, 8}, {4, 8, 0}}});
  return scene;
}

TEST(InterMerge, NxNUnitsSeeOnlyDecodedNeighbours) { Check(NxNUnits()); }

// Inter blocks of 16 with a residual in four 8x8 transform blocks (DC levels up to 3, some blocks
// without one) added to their prediction: coded motion, a merged 2Nx2N block (whose rqt_root_cbf is
// not coded) taking A1, and a 2NxN block of two units.
Scene InterResidual() {
  Scene scene(1500);
  References(scene);
  SliceSyntax s = InterSlice(0, {2, 2});  // list 0: POC 0, 4; list 1: POC 4, 8
  const Motion a = Uni(0, 1, 5, -3);
  CuSyntax coded = Amvp(0, 0, 4, a);
  coded.luma_dc = {3, 0, -3, 1};
  CuSyntax merged = Parts(16, 0, 4, test::kPart2Nx2N, {MergePu(0, a)});
  merged.luma_dc = {-2, 2, 0, -1};
  CuSyntax halves = Parts(0, 16, 4, test::kPart2NxN, {AmvpPu(Bi(0, 2, 2, 1, -1, 3)), AmvpPu(Uni(1, 0, -6, 1))});
  halves.luma_dc = {1, -3, 2, 3};
  s.cus = {coded, merged, halves, Pcm(16, 16, 4)};
  scene.Add(2, s, {{{0, 4}, {4, 8}}});
  return scene;
}

TEST(InterPrediction, ResidualOnInterBlocks) { Check(InterResidual()); }

// Modified lists of a B picture at POC 2 (candidates: 0, 4, 8 for list 0; 4, 8, 0 for list 1): list 0
// becomes POC 8, 0 and list 1 POC 0, 0, 8. The skipped block sees B1 (bi, into POC 8 twice) and B0
// (list 1 index 1, POC 0): then their combination and the zero candidates over the new lists.
Scene ModifiedLists(int merge_idx) {
  test::SeqSyntax seq;
  seq.lists_modification = true;
  Scene scene(1400 + static_cast<uint32_t>(merge_idx), seq);
  References(scene);
  SliceSyntax s = InterSlice(0, {2, 3});
  s.list_entry = {{{2, 0}, {2, 2, 1}}};
  const Motion b1 = Bi(0, 3, 1, 2, -2, 5);
  const Motion b0 = Uni(1, 1, 4, -4);
  const Motion expected[5] = {b1, b0, Bi(0, 3, 1, 1, 4, -4), Bi(0, 0, 0, 0, 0, 0), Bi(1, 0, 0, 1, 0, 0)};
  s.cus = {Amvp(0, 0, 5, b1), Amvp(32, 0, 5, b0), Skip(0, 32, 5, merge_idx, expected[merge_idx])};
  scene.Add(2, s, {{{8, 0}, {0, 0, 8}}});
  return scene;
}

TEST(InterLists, ModifiedListsPredictFromTheirEntries) {
  for (const int merge_idx : {2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "merge_idx " << merge_idx);
    Check(ModifiedLists(merge_idx));
  }
}

// Pictures of two slices. POC 6 has a slice per CTB row, with list 0 POC 4, 0 in the first and
// POC 0, 4 (modified) in the second: the skipped block at (0,32) sees no neighbour in the first slice
// and takes the zero candidate of its own lists. POC 7 takes its temporal vectors from blocks of the
// second slice of POC 6, whose reference indices name that slice's pictures.
Scene TwoSlices() {
  test::SeqSyntax seq;
  seq.lists_modification = true;
  Scene scene(1600, seq);
  References(scene);
  SliceSyntax top = InterSlice(0, {2, 2});
  top.poc_lsb = 6;
  top.short_term = {{-2, 1}, {-6, 1}, {2, 1}};
  top.num_ctbs = 2;
  SliceSyntax bottom = top;
  bottom.first_ctb = 2;
  bottom.num_ctbs = 0;
  bottom.list_entry = {{{1, 0}, {}}};
  top.cus = {Amvp(0, 0, 5, Uni(0, 1, 3, -2)), Amvp(32, 0, 5, Bi(0, 1, 1, 0, -2, 3))};
  bottom.cus = {Skip(0, 32, 4, 0, Bi(0, 0, 0, 0, 0, 0)), Amvp(16, 32, 4, Uni(1, 1, 2, 2)),
                Amvp(0, 48, 4, Uni(0, 1, -3, 2)), Amvp(16, 48, 4, Uni(0, 0, 5, 7)), Amvp(32, 32, 5, Uni(0, 0, -4, -1))};
  scene.AddSlices(6, {{top, {{{4, 0}, {8, 4}}}, {}}, {bottom, {{{0, 4}, {8, 4}}}, {}}});

  SliceSyntax s = InterSlice(0, {2, 2});
  s.poc_lsb = 7;
  s.short_term = {{-1, 1}, {-3, 1}, {1, 1}};
  s.tmvp = true;
  CuSyntax temporal = Skip(0, 32, 4, 0, {});
  temporal.pus[0].expect_temporal = true;
  s.cus = {temporal, Pcm(16, 32, 4), Pcm(0, 48, 4), Pcm(16, 48, 4), Amvp(32, 32, 5, Uni(1, 0, 3, 3))};
  scene.Add(7, s, {{{6, 4}, {8, 6}}});
  return scene;
}

TEST(InterSlices, TwoSlicesAPicture) { Check(TwoSlices()); }

// Asymmetric partitions of 16x16 coding blocks (lists 0: POC 0, 4, 8; 1: POC 4, 8, 0):
// - the second unit of 2NxnD (16x4) has no B1, so after A1 comes the zero candidate;
// - the second unit of nRx2N (4x16) has no A1: B1, B0, then their combination;
// - the second unit of nLx2N predicts its vector from the first one, its A1 (no exclusion in AMVP);
// - 2NxnU in the next CTB merges with its left neighbour and the unit on its left.
Scene AsymmetricPartitions() {
  test::SeqSyntax seq;
  seq.amp = true;
  Scene scene(1250, seq);
  References(scene);
  SliceSyntax s = InterSlice(0, {3, 3});
  const Motion x = Uni(0, 0, 6, -2);
  const Motion y = Uni(1, 0, -3, 5);
  const Motion w = Uni(0, 1, 2, 3);
  const Motion zero_bi = Bi(0, 0, 0, 0, 0, 0);
  s.cus = {Amvp(0, 0, 4, x), Parts(16, 0, 4, test::kPart2NxnD, {AmvpPu(y), MergePu(1, zero_bi)}),
           Parts(0, 16, 4, test::kPartnRx2N, {AmvpPu(Uni(0, 2, 1, 7)), MergePu(2, Bi(0, 6, -2, 0, 0, 0))}),
           Parts(16, 16, 4, test::kPartnLx2N, {AmvpPu(Uni(1, 2, -7, -1)), AmvpPu(w)}),
           Parts(32, 0, 5, test::kPart2NxnU, {MergePu(0, y), MergePu(0, w)})};
  scene.Add(2, s, {{{0, 4, 8}, {4, 8, 0}}});
  return scene;
}

TEST(InterMerge, AsymmetricPartitions) { Check(AsymmetricPartitions()); }

// With current picture referencing and two versions of the picture, an 8x8 unit does not predict from
// two fractional positions: a bi-predictive merge candidate or coded motion keeps list 0 only. Whole
// vectors and larger units stay bi-predictive. (One picture at one position twice gives the same
// samples either way. The lists end in the current picture, which nothing here predicts from.)
Scene EightByEightBi() {
  test::SeqSyntax seq;
  seq.curr_pic_ref = true;
  Scene scene(1300, seq);
  References(scene);
  SliceSyntax s = InterSlice(0, {4, 4});
  const auto dropping = [](int x, int y, const Motion& coded) {
    PuSyntax pu = AmvpPu(coded);
    pu.drops_l1 = true;
    return Parts(x, y, 3, test::kPart2Nx2N, {pu});
  };
  s.cus = {dropping(0, 0, Bi(0, 5, -3, 0, -2, 7)),
           Amvp(8, 0, 3, Bi(1, 3, 3, 0, 3, 3)),
           Amvp(0, 8, 3, Bi(1, 4, -8, 2, 1, 3)),
           dropping(8, 8, Bi(1, 3, 1, 2, -5, 2)),
           Amvp(16, 0, 4, Bi(2, 1, 1, 1, 1, 1)),
           Amvp(0, 16, 4, Bi(1, 6, 2, 2, -3, 1)),
           Skip(16, 16, 3, 0, Uni(0, 1, 6, 2)),  // A1 is the bi-predicted unit at (0,16)
           Pcm(24, 16, 3),
           Pcm(16, 24, 3),
           Pcm(24, 24, 3)};
  scene.Add(2, s, {{{0, 4, 8, 2}, {4, 8, 0, 2}}});
  return scene;
}

TEST(InterMerge, EightByEightUnitsOfTwoVersionsPredictOnce) { Check(EightByEightBi()); }

// Every stream above, decoded by four worker threads: rows wait for the rows of the reference
// pictures that their vectors reach.
TEST(InterStreamThreaded, FourWorkersGiveTheSamePictures) {
  std::vector<std::pair<const char*, Scene>> scenes;
  for (int merge_idx = 0; merge_idx < 5; ++merge_idx) {
    scenes.emplace_back("equal neighbours", MergeWithEqualNeighbours(merge_idx));
    scenes.emplace_back("P zero candidates", PZeroCandidates(merge_idx));
    scenes.emplace_back("no combination", MergeWithoutCombination(merge_idx));
  }
  scenes.emplace_back("default weighting", DefaultBiPrediction());
  scenes.emplace_back("explicit P", ExplicitP());
  scenes.emplace_back("explicit B", ExplicitB());
  scenes.emplace_back("temporal from uni", TemporalFromUniPrediction());
  scenes.emplace_back("temporal from bi", TemporalFromBiPrediction());
  scenes.emplace_back("long-term", LongTermReferences());
  scenes.emplace_back("MSB cycles", MsbCyclesAccumulate());
  scenes.emplace_back("partitions A0", PartitionedUnits(3));
  scenes.emplace_back("partitions combined", PartitionedUnits(4));
  scenes.emplace_back("merge regions", MergeRegions());
  scenes.emplace_back("NxN", NxNUnits());
  scenes.emplace_back("asymmetric partitions", AsymmetricPartitions());
  scenes.emplace_back("modified lists", ModifiedLists(2));
  scenes.emplace_back("inter residual", InterResidual());
  scenes.emplace_back("two slices", TwoSlices());
  scenes.emplace_back("8x8 bi-prediction", EightByEightBi());
  for (const auto& [name, scene] : scenes) {
    SCOPED_TRACE(name);
    Check(scene, true);
  }
}

}  // namespace
}  // namespace ovx_h265d
