#pragma once
// A scene of small written inter streams: the stream under construction together with the pictures it
// must decode to. Reference pictures are PCM pictures of random samples; the expected pictures come
// from the interpolation filters and weighting formulas applied here to the motion each unit must end
// up with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bitstream/start_code.h"
#include "h265_decoder/decoder/decoder.h"
#include "h265_decoder/inter_writer.h"

namespace ovx_h265d::inter_scene {

using test::Bi;
using test::CuSyntax;
using test::Motion;
using test::PuSyntax;
using test::SliceSyntax;
using test::Uni;

inline constexpr int kW = 64;
inline constexpr int kH = 64;
inline constexpr int kIdr = 19;
inline constexpr int kTrail = 1;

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

inline constexpr int kLumaFilter[4][8] = {{0, 0, 0, 64, 0, 0, 0, 0},
                                          {-1, 4, -10, 58, 17, -5, 1, 0},
                                          {-1, 4, -11, 40, 40, -11, 4, -1},
                                          {0, 1, -5, 17, 58, -10, 4, -1}};
inline constexpr int kChromaFilter[8][4] = {{0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4},
                                            {-4, 36, 36, -4}, {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2}};

// One prediction sample at 14 bits: a horizontal pass kept at full precision, then a vertical pass
// shifted by 6 (8-bit samples need no shift after the first pass).
inline int PredSample(const Planes& ref, int c, int x, int y, int mvx, int mvy) {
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
inline std::array<int, 2> ScaleMv(std::array<int, 2> mv, int tb, int td) {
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

inline uint8_t Clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The residual of an 8x8 block at QP 26 whose only coefficient is a DC `level`, with flat scaling
// (m = 16): dequantised with levelScale[26 % 6] = 51 << (26 / 6) and bdShift 8 + 3 - 5, then the two
// passes of the inverse transform (DC basis 64), (x + 64) >> 7 and (x + 2048) >> 12.
inline int DcResidual8x8(int level) {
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

inline Weights DeriveWeights(const test::WeightTable& t) {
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
      // The current picture, as a reference, is the picture so far; its entry in the weight table has
      // no weights, which leaves it the default ones.
      const auto ref_planes = [&](size_t l, int r) -> const Planes& {
        const int p = lists[l].at(static_cast<size_t>(r));
        return p == poc ? rec.planes : pics.at(p).planes;
      };
      const auto weight = [&](size_t l, int r, int c) {
        if (lists[l].at(static_cast<size_t>(r)) == poc) {
          const int d = s.weights.luma_log2_denom + (c ? s.weights.delta_chroma_log2_denom : 0);
          return Weight{1 << d, 0, d};
        }
        return weights[l].at(static_cast<size_t>(r))[static_cast<size_t>(c)];
      };
      for (CuSyntax& cu : s.cus) {
        const int size = 1 << cu.log2;
        if (cu.kind == CuSyntax::Kind::kPcm) {
          for (int c = 0; c < 3; ++c) {
            const int n = c ? size / 2 : size;
            auto& samples = cu.pcm[static_cast<size_t>(c)];
            const bool given = !samples.empty();  // else random samples
            samples.resize(static_cast<size_t>(n * n));
            for (int i = 0; i < n * n; ++i) {
              if (!given) samples[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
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
                  pred[ul] = PredSample(ref_planes(ul, m.ref[ul]), c, xx, yy, m.mv[ul][0], m.mv[ul][1]);
                }
                int v;
                if (!explicit_wp) {
                  v = m.Uses(0) && m.Uses(1) ? (pred[0] + pred[1] + 64) >> 7 : (pred[m.Uses(0) ? 0 : 1] + 32) >> 6;
                } else if (m.Uses(0) && m.Uses(1)) {
                  const Weight w0 = weight(0, m.ref[0], c);
                  const Weight w1 = weight(1, m.ref[1], c);
                  const int log2wd = w0.log2_denom + 6;
                  v = (pred[0] * w0.w + pred[1] * w1.w + ((w0.o + w1.o + 1) << log2wd)) >> (log2wd + 1);
                } else {
                  const int l = m.Uses(0) ? 0 : 1;
                  const Weight wt = weight(static_cast<size_t>(l), m.ref[static_cast<size_t>(l)], c);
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
    if (in_loop) {
      std::vector<SliceSyntax> written;
      for (const SliceSpec& spec : slices) written.push_back(spec.s);
      in_loop(rec, written);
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
    if (cands.size() < 2 && rec.col_poc >= 0 && DeriveTemporalMvp(rec, poc, x, y, w, h, list, ref_idx, t))
      cands.push_back(t);
    while (cands.size() < 2) cands.push_back({0, 0});
    const std::array<int, 2> pred = cands[static_cast<size_t>(mvp)];
    if (zero_l1) zero_l1->expect.mv[1] = pred;
    return pred;
  }

  // The temporal vector towards reference `ref_idx` of `list`: the collocated block at the bottom-right
  // of the unit when that lies in the same CTB row and in the picture and predicts, else the one at its
  // centre, each on the grid of 16.
  bool DeriveTemporalMvp(const PicRecord& rec, int poc, int x, int y, int w, int h, int list, int ref_idx,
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
      if (DeriveTemporalMvp(rec, poc, x, y, w, h, l, 0, m.mv[static_cast<size_t>(l)]))
        m.ref[static_cast<size_t>(l)] = 0;
    return m;
  }

  std::mt19937 rng;
  test::SeqSyntax seq;
  // Run on each reconstructed picture before it is kept: the in-loop filters of a test that has them,
  // given the slices as written (every block described, in decoding order).
  std::function<void(PicRecord&, const std::vector<SliceSyntax>&)> in_loop;
  std::vector<uint8_t> stream;
  std::map<int, PicRecord> pics;
  std::vector<int> order;  // POCs in decoding order
};

inline CuSyntax Pcm(int x, int y, int log2) {
  CuSyntax cu;
  cu.x = x;
  cu.y = y;
  cu.log2 = log2;
  return cu;
}

inline CuSyntax Skip(int x, int y, int log2, int merge_idx, const Motion& expect) {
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
inline CuSyntax Amvp(int x, int y, int log2, const Motion& m, std::array<int, 2> mvp = {0, 0}) {
  CuSyntax cu = Pcm(x, y, log2);
  cu.kind = CuSyntax::Kind::kInter;
  PuSyntax pu;
  pu.expect = m;
  pu.mvp = mvp;
  cu.pus = {pu};
  return cu;
}

inline PuSyntax MergePu(int merge_idx, const Motion& expect) {
  PuSyntax pu;
  pu.merge = true;
  pu.merge_idx = merge_idx;
  pu.expect = expect;
  return pu;
}

inline PuSyntax AmvpPu(const Motion& m) {
  PuSyntax pu;
  pu.expect = m;
  return pu;
}

// A coding block of several prediction units.
inline CuSyntax Parts(int x, int y, int log2, int part_mode, std::vector<PuSyntax> pus) {
  CuSyntax cu = Pcm(x, y, log2);
  cu.kind = CuSyntax::Kind::kInter;
  cu.part_mode = part_mode;
  cu.pus = std::move(pus);
  return cu;
}

struct Config {
  const char* name;
  ovx_engine::CpuInfo cpu;
  int threads;
};

inline std::vector<Config> Configs(bool threaded) {
  if (threaded) return {{"four workers", ovx_engine::DetectCpu(), 4}};
  return {{"C kernels", ovx_engine::CpuInfo::Baseline(), 0}, {"SIMD kernels", ovx_engine::DetectCpu(), 0}};
}

// Decodes the scene's stream and compares every picture with what the scene expects.
inline void Check(const Scene& scene, bool threaded = false) {
  for (const Config& config : Configs(threaded)) {
    SCOPED_TRACE(config.name);
    test::Messages messages;
    H265D_DEC_OBJ decoder({}, messages.log(), config.cpu, config.threads);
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
    while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNalUnit(nal->bytes), NalStatus::kOk);
    decoder.Flush();
    EXPECT_EQ(decoded, scene.order);
    for (const std::string& e : messages.errors) ADD_FAILURE() << e;
  }
}

}  // namespace ovx_h265d::inter_scene
