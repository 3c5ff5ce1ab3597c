// Deblocking of inter pictures on small written streams: boundary strengths from intra blocks, coded
// coefficients and motion, at coding, prediction and transform block edges, with the offsets of the
// picture parameter set and of the slice, chroma at strength 2, and the blocks that keep their samples
// (PCM with its loop filter disabled, transquant bypass). The expected pictures are the scene's
// reconstructions passed through the filter written out below.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "h265_decoder/inter_scene.h"

namespace ovx_h265d {
namespace {

using namespace inter_scene;  // NOLINT: the scene's types and functions

// beta' and tC' as functions of Q.
constexpr int kBeta[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  6,  7,
                           8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30, 32,
                           34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64};
constexpr int kTc[54] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  1,  1,  1,  1,  1,  1,  1,  1,
                         2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 22, 24};

// QpC of 4:2:0 as a function of qPi.
int ChromaQp(int qpi) {
  constexpr int kMid[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
  if (qpi < 30) return qpi;
  if (qpi > 43) return qpi - 6;
  return kMid[qpi - 30];
}

constexpr int kQp = 26;  // every block: slice QP 26, no QP deltas
constexpr int kUnits = kW / 4;

// What the filter needs to know of each 4x4 luma unit.
struct UnitInfo {
  bool intra = false;
  bool keep = false;   // pcm with the loop filter disabled, or transquant bypass
  bool coded = false;  // its luma transform block has coefficients
  int tb = 0;          // the transform block and prediction block it lies in
  int pb = 0;
  bool deblocked = true;  // its slice has deblocking on: it filters the edges on its left and top sides
  Motion m;
  std::array<int, 2> poc{};  // the pictures its vectors point at
};

// How often each filter changed samples, so that a case shows it exercises them.
struct Tally {
  int strong = 0;
  int normal = 0;
  int chroma = 0;
};
Tally g_tally;

struct Filter {
  int beta_offset = 0;  // doubled, as applied
  int tc_offset = 0;
  std::array<int, 2> chroma_qp_offset{};
};

// The strength of the edge between units p and q (q right of or below p).
int Strength(const UnitInfo& p, const UnitInfo& q) {
  if (p.intra || q.intra) return 2;
  if (p.tb != q.tb && (p.coded || q.coded)) return 1;
  const int np = p.m.Uses(0) + p.m.Uses(1);
  const int nq = q.m.Uses(0) + q.m.Uses(1);
  if (np != nq) return 1;
  const auto far = [](const std::array<int, 2>& a, const std::array<int, 2>& b) {
    return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4;
  };
  if (np == 1) {
    const int lp = p.m.Uses(0) ? 0 : 1;
    const int lq = q.m.Uses(0) ? 0 : 1;
    if (p.poc[static_cast<size_t>(lp)] != q.poc[static_cast<size_t>(lq)]) return 1;
    return far(p.m.mv[static_cast<size_t>(lp)], q.m.mv[static_cast<size_t>(lq)]) ? 1 : 0;
  }
  const bool straight = p.poc[0] == q.poc[0] && p.poc[1] == q.poc[1];
  const bool crossed = p.poc[0] == q.poc[1] && p.poc[1] == q.poc[0];
  if (!straight && !crossed) return 1;  // other pictures
  const bool straight_far = far(p.m.mv[0], q.m.mv[0]) || far(p.m.mv[1], q.m.mv[1]);
  const bool crossed_far = far(p.m.mv[0], q.m.mv[1]) || far(p.m.mv[1], q.m.mv[0]);
  if (p.poc[0] != p.poc[1]) return (straight ? straight_far : crossed_far) ? 1 : 0;
  return straight_far && crossed_far ? 1 : 0;  // one picture twice on both sides
}

// Samples across an edge: p(i) at distance i on the left or above, q(i) on the right or below.
struct Line {
  Planes* planes;
  int c;
  int x;  // q0
  int y;
  bool vertical;
  uint8_t& p(int i) const { return vertical ? planes->At(c, x - 1 - i, y) : planes->At(c, x, y - 1 - i); }
  uint8_t& q(int i) const { return vertical ? planes->At(c, x + i, y) : planes->At(c, x, y + i); }
};

int Clip3(int lo, int hi, int v) { return std::clamp(v, lo, hi); }

// Four lines of a luma edge, line k at `at(k)`.
template <typename At>
void FilterLuma(At at, int bs, int qpl, const Filter& f, bool keep_p, bool keep_q) {
  const int beta = kBeta[Clip3(0, 51, qpl + f.beta_offset)];
  const int tc = kTc[Clip3(0, 53, qpl + 2 * (bs - 1) + f.tc_offset)];
  const Line l0 = at(0);
  const Line l3 = at(3);
  const auto dp = [](const Line& l) { return std::abs(l.p(2) - 2 * l.p(1) + l.p(0)); };
  const auto dq = [](const Line& l) { return std::abs(l.q(2) - 2 * l.q(1) + l.q(0)); };
  const int dpq0 = dp(l0) + dq(l0);
  const int dpq3 = dp(l3) + dq(l3);
  if (dpq0 + dpq3 >= beta) return;
  const auto strong_line = [&](const Line& l, int dpq) {
    return 2 * dpq < (beta >> 2) && std::abs(l.p(3) - l.p(0)) + std::abs(l.q(0) - l.q(3)) < (beta >> 3) &&
           std::abs(l.p(0) - l.q(0)) < ((5 * tc + 1) >> 1);
  };
  const bool strong = strong_line(l0, dpq0) && strong_line(l3, dpq3);
  if (strong) ++g_tally.strong;
  const bool side_p = dp(l0) + dp(l3) < ((beta + (beta >> 1)) >> 3);
  const bool side_q = dq(l0) + dq(l3) < ((beta + (beta >> 1)) >> 3);
  for (int k = 0; k < 4; ++k) {
    const Line l = at(k);
    const int p0 = l.p(0), p1 = l.p(1), p2 = l.p(2), p3 = l.p(3);
    const int q0 = l.q(0), q1 = l.q(1), q2 = l.q(2), q3 = l.q(3);
    std::array<int, 3> np{p0, p1, p2};
    std::array<int, 3> nq{q0, q1, q2};
    if (strong) {
      np = {Clip3(p0 - 2 * tc, p0 + 2 * tc, (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3),
            Clip3(p1 - 2 * tc, p1 + 2 * tc, (p2 + p1 + p0 + q0 + 2) >> 2),
            Clip3(p2 - 2 * tc, p2 + 2 * tc, (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3)};
      nq = {Clip3(q0 - 2 * tc, q0 + 2 * tc, (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3),
            Clip3(q1 - 2 * tc, q1 + 2 * tc, (p0 + q0 + q1 + q2 + 2) >> 2),
            Clip3(q2 - 2 * tc, q2 + 2 * tc, (p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3)};
    } else {
      int delta = (9 * (q0 - p0) - 3 * (q1 - p1) + 8) >> 4;
      if (std::abs(delta) >= tc * 10) continue;
      delta = Clip3(-tc, tc, delta);
      g_tally.normal += delta != 0;
      np[0] = Clip3(0, 255, p0 + delta);
      nq[0] = Clip3(0, 255, q0 - delta);
      if (side_p) np[1] = Clip3(0, 255, p1 + Clip3(-(tc >> 1), tc >> 1, (((p2 + p0 + 1) >> 1) - p1 + delta) >> 1));
      if (side_q) nq[1] = Clip3(0, 255, q1 + Clip3(-(tc >> 1), tc >> 1, (((q2 + q0 + 1) >> 1) - q1 - delta) >> 1));
    }
    for (int i = 0; i < 3; ++i) {
      if (!keep_p) l.p(i) = static_cast<uint8_t>(np[static_cast<size_t>(i)]);
      if (!keep_q) l.q(i) = static_cast<uint8_t>(nq[static_cast<size_t>(i)]);
    }
  }
}

template <typename At>
void FilterChroma(At at, int c, int qpl, const Filter& f, bool keep_p, bool keep_q) {
  const int qpc = ChromaQp(qpl + f.chroma_qp_offset[static_cast<size_t>(c - 1)]);
  const int tc = kTc[Clip3(0, 53, qpc + 2 + f.tc_offset)];
  for (int k = 0; k < 4; ++k) {
    const Line l = at(k);
    const int p0 = l.p(0), p1 = l.p(1), q0 = l.q(0), q1 = l.q(1);
    const int delta = Clip3(-tc, tc, ((((q0 - p0) * 4) + p1 - q1 + 4) >> 3));
    g_tally.chroma += delta != 0;
    if (!keep_p) l.p(0) = static_cast<uint8_t>(Clip3(0, 255, p0 + delta));
    if (!keep_q) l.q(0) = static_cast<uint8_t>(Clip3(0, 255, q0 - delta));
  }
}

// The unit map of a picture from the coding blocks of its slices and the motion the scene recorded.
std::vector<UnitInfo> Units(const PicRecord& rec, const std::vector<SliceSyntax>& slices, const test::SeqSyntax& seq) {
  std::vector<UnitInfo> u(static_cast<size_t>(kUnits * kUnits));
  int next_tb = 0;
  int next_pb = 0;
  const auto fill = [&](int x, int y, int w, int h, auto&& set) {
    for (int yy = y; yy < y + h; yy += 4)
      for (int xx = x; xx < x + w; xx += 4) set(u[static_cast<size_t>(yy / 4) * kUnits + xx / 4]);
  };
  for (const SliceSyntax& s : slices) {
    for (const CuSyntax& cu : s.cus) {
      const int size = 1 << cu.log2;
      const bool pcm = cu.kind == CuSyntax::Kind::kPcm;
      const int tb = next_tb++;
      fill(cu.x, cu.y, size, size, [&](UnitInfo& e) {
        e.deblocked = s.deblocking ? !s.deblocking->disabled : seq.deblocking;
        e.intra = pcm;
        e.keep = cu.bypass || (pcm && seq.pcm_loop_filter_disabled);
        e.tb = tb;
      });
      for (size_t t = 0; t < cu.luma_dc.size(); ++t) {
        const int id = next_tb++;
        fill(cu.x + static_cast<int>(t & 1) * 8, cu.y + static_cast<int>(t >> 1) * 8, 8, 8, [&](UnitInfo& e) {
          e.tb = id;
          e.coded = cu.luma_dc[t] != 0;
        });
      }
      const size_t parts = pcm ? 1 : cu.pus.size();
      for (size_t i = 0; i < parts; ++i) {
        int ox = 0, oy = 0, w = size, h = size;
        if (!pcm) {
          test::PuOffset(cu.part_mode, size, static_cast<int>(i), ox, oy);
          test::PuSize(cu.part_mode, size, static_cast<int>(i), w, h);
        }
        const int pb = next_pb++;
        fill(cu.x + ox, cu.y + oy, w, h, [&](UnitInfo& e) { e.pb = pb; });
      }
    }
  }
  for (size_t i = 0; i < u.size(); ++i) {
    if (rec.inter[i]) {
      u[i].m = rec.motion[i];
      u[i].poc = rec.ref_poc[i];
    }
  }
  return u;
}

// The picture's deblocking: every vertical edge of the 8x8 grid, then every horizontal one, chroma
// where the strength is 2 and the edge lies on the chroma 8x8 grid. An edge is filtered when the slice
// of its right or lower side has deblocking on; the slices that have it on share one set of offsets.
void Deblock(PicRecord& rec, const std::vector<SliceSyntax>& slices, const test::SeqSyntax& seq) {
  Filter f;
  f.beta_offset = 2 * seq.beta_offset_div2;
  f.tc_offset = 2 * seq.tc_offset_div2;
  for (const SliceSyntax& s : slices) {
    if (s.deblocking && !s.deblocking->disabled) {
      f.beta_offset = 2 * s.deblocking->beta_offset_div2;
      f.tc_offset = 2 * s.deblocking->tc_offset_div2;
      break;
    }
  }
  f.chroma_qp_offset = {seq.cb_qp_offset, seq.cr_qp_offset};
  const std::vector<UnitInfo> u = Units(rec, slices, seq);
  const auto unit = [&](int x, int y) -> const UnitInfo& { return u[static_cast<size_t>(y / 4) * kUnits + x / 4]; };
  for (const bool vertical : {true, false}) {
    // Strengths first, for the pieces of 4 luma samples of this direction.
    std::vector<int> bs(u.size());
    for (int y = 0; y < kH; y += 4) {
      for (int x = 0; x < kW; x += 4) {
        if ((vertical ? x : y) % 8 != 0 || (vertical ? x : y) == 0) continue;
        const UnitInfo& q = unit(x, y);
        const UnitInfo& p = vertical ? unit(x - 1, y) : unit(x, y - 1);
        if (p.tb == q.tb && p.pb == q.pb) continue;  // no edge here
        if (!q.deblocked) continue;
        bs[static_cast<size_t>(y / 4) * kUnits + x / 4] = Strength(p, q);
      }
    }
    Planes& pl = rec.planes;
    for (int y = 0; y < kH; y += 4) {
      for (int x = 0; x < kW; x += 4) {
        const int b = bs[static_cast<size_t>(y / 4) * kUnits + x / 4];
        if (b == 0) continue;
        const UnitInfo& q = unit(x, y);
        const UnitInfo& p = vertical ? unit(x - 1, y) : unit(x, y - 1);
        FilterLuma(
            [&](int k) {
              return vertical ? Line{&pl, 0, x, y + k, true} : Line{&pl, 0, x + k, y, false};
            },
            b, kQp, f, p.keep, q.keep);
      }
    }
    // Chroma: pieces of 4 chroma samples, each taking the strength of the first luma piece of its 8.
    for (int c = 1; c < 3; ++c) {
      for (int y = 0; y < kH; y += 8) {
        for (int x = 0; x < kW; x += 8) {
          if ((vertical ? x : y) % 16 != 0) continue;
          if (bs[static_cast<size_t>(y / 4) * kUnits + x / 4] != 2) continue;
          const UnitInfo& q = unit(x, y);
          const UnitInfo& p = vertical ? unit(x - 1, y) : unit(x, y - 1);
          FilterChroma(
              [&](int k) {
                return vertical ? Line{&pl, c, x / 2, y / 2 + k, true} : Line{&pl, c, x / 2 + k, y / 2, false};
              },
              c, kQp, f, p.keep, q.keep);
        }
      }
    }
  }
}

// Smooth samples, so that edges pass the filter decisions: a slope with noise that grows from the
// top-left quadrant (none) to the bottom-right one (up to 24), offset by `level`; or, with `ramp`, a
// steep luma ramp across the block, on which vectors that differ by less than a sample give steps.
std::array<std::vector<uint8_t>, 3> SmoothBlock(std::mt19937& rng, int x0, int y0, int size, int level,
                                                bool ramp = false) {
  std::array<std::vector<uint8_t>, 3> out;
  for (int c = 0; c < 3; ++c) {
    const int sh = c ? 1 : 0;
    const int n = size >> sh;
    for (int i = 0; i < n * n; ++i) {
      const int x = (x0 >> sh) + i % n;
      const int y = (y0 >> sh) + i / n;
      const int quadrant = ((y << sh) >= kH / 2) * 2 + ((x << sh) >= kW / 2);
      const int noise = quadrant == 0 ? 0 : static_cast<int>(rng() % (quadrant * 8 - 7));
      int base = c == 0 ? 60 + level + x / 4 + y / 8 : c == 1 ? 100 + level / 2 + x / 4 : 150 - level / 2 - y / 4;
      if (ramp && c == 0) base = 20 + 4 * (x - x0);
      out[static_cast<size_t>(c)].push_back(static_cast<uint8_t>(std::clamp(base + noise, 0, 255)));
    }
  }
  return out;
}

// An intra picture of PCM blocks of 32, each its own level, so that its edges carry steps.
void SmoothIntra(Scene& scene, int nal_type, int poc, const std::vector<std::array<int, 2>>& short_term) {
  SliceSyntax s;
  s.nal_type = nal_type;
  s.poc_lsb = poc & 255;
  s.short_term = short_term;
  for (int i = 0; i < 4; ++i) {
    CuSyntax cu = Pcm(i % 2 * 32, i / 2 * 32, 5);
    cu.pcm = SmoothBlock(scene.rng, cu.x, cu.y, 32, (i * 7 + poc * 3) % 20, poc == 4 && i == 1);
    s.cus.push_back(cu);
  }
  scene.Add(poc, s, {});
}

struct Case {
  const char* name;
  int beta_offset_div2;  // of the picture parameter set
  int tc_offset_div2;
  std::optional<test::DeblockingOverride> slice;  // of the inter slice
  bool pcm_loop_filter_disabled;
  bool bypass;  // one inter block with transquant bypass
  int cb_qp_offset;
  int cr_qp_offset;
};

// POC 0, 8 and 4 as smooth PCM pictures, then a B picture at POC 2 (list 0: POC 0, 4; list 1: POC 4,
// 8) whose edges show each rule of the strength:
// - CTB 0: four 16x16 blocks with one vector each into POC 0, the vertical edge at 16 a difference of 4
//   (strength 1) at the top and of 3 (0) at the bottom; the bottom-right block, 2NxN with the same
//   vector in both units, has DC residuals in two of its four 8x8 transform blocks (1 at their edges,
//   the unit edge at row 24 among them, 0 between the others).
// - CTB 1: a 2NxnU block of 32 over the ramp of POC 4, its units reaching that picture through list 0
//   and through list 1 with vectors 3 apart: one picture, strength 0 at row 8.
// - CTB 2: a 2NxN block of 16 on list 1 alone whose units' vectors lie 8 apart (strength 1 at row
//   40), two PCM blocks of 16 (strength 2, chroma filtered) and, with `bypass`, an inter block that
//   keeps its samples.
// - CTB 3: bi- against uni-prediction (a different number of vectors), one picture reached through
//   list 0 and through list 1 with equal vectors (0), and different pictures with equal vectors (1).
// With `split`, CTB 0 is a slice of its own without deblocking, with a PCM block of 16 at its top right
// in place of an inter one: its edges stay as they are, but the second slice filters the left side of
// CTB 1 and the top side of CTB 2, at strength 2 beside the PCM block, 1 below the residual block's
// coded transform block (the block below has its motion) and by the motion elsewhere. CTB 1 is then four
// blocks of 16, the bottom-right one PCM, which gives strength 2 on the top side of CTB 3.
Scene DeblockedScene(const Case& c, bool split = false) {
  test::SeqSyntax seq;
  seq.amp = true;
  seq.deblocking = true;
  seq.deblocking_override = true;
  seq.beta_offset_div2 = c.beta_offset_div2;
  seq.tc_offset_div2 = c.tc_offset_div2;
  seq.pcm_loop_filter_disabled = c.pcm_loop_filter_disabled;
  seq.transquant_bypass = c.bypass;
  seq.cb_qp_offset = c.cb_qp_offset;
  seq.cr_qp_offset = c.cr_qp_offset;
  Scene scene(7, seq);
  scene.in_loop = [seq](PicRecord& rec, const std::vector<SliceSyntax>& slices) { Deblock(rec, slices, seq); };
  SmoothIntra(scene, kIdr, 0, {});
  SmoothIntra(scene, kTrail, 8, {{-8, 1}});
  SmoothIntra(scene, kTrail, 4, {{-4, 1}, {4, 1}});

  SliceSyntax s;
  s.nal_type = kTrail;
  s.slice_type = 0;
  s.poc_lsb = 2;
  s.short_term = {{-2, 1}, {2, 1}, {6, 1}};
  s.num_ref = {2, 2};
  s.deblocking = c.slice;
  CuSyntax residual = Parts(16, 16, 4, test::kPart2NxN, {AmvpPu(Uni(0, 0, 13, 7)), AmvpPu(Uni(0, 0, 13, 7))});
  residual.luma_dc = {2, 0, 0, -3};
  CuSyntax two = Parts(0, 32, 4, test::kPart2NxN, {AmvpPu(Uni(1, 0, 5, -2)), AmvpPu(Uni(1, 0, 5, 6))});
  CuSyntax kept = Amvp(0, 48, 4, Uni(0, 1, -6, 3));
  kept.bypass = c.bypass;
  s.cus = {Amvp(0, 0, 4, Uni(0, 0, 8, 4)),
           Amvp(16, 0, 4, Uni(0, 0, 12, 4)),
           Amvp(0, 16, 4, Uni(0, 0, 9, 5)),
           residual,
           Parts(32, 0, 5, test::kPart2NxnU, {AmvpPu(Uni(0, 1, 0, 0)), AmvpPu(Uni(1, 0, 3, 0))}),
           two,
           Pcm(16, 32, 4),
           kept,
           Pcm(16, 48, 4),
           Amvp(32, 32, 4, Bi(0, 4, 0, 0, -4, 2)),
           Amvp(48, 32, 4, Uni(0, 0, 4, 0)),
           Amvp(32, 48, 4, Uni(0, 1, 4, 4)),
           Amvp(48, 48, 4, Uni(1, 0, 4, 4))};
  const std::array<std::vector<int>, 2> lists = {{{0, 4}, {4, 8}}};
  if (!split) {
    scene.Add(2, s, lists);
    return scene;
  }
  s.cus[1] = Pcm(16, 0, 4);
  s.cus[6] = Amvp(16, 32, 4, Uni(0, 0, 13, 7));
  s.cus[4] = Amvp(32, 0, 4, Uni(0, 1, 0, 0));
  s.cus.insert(s.cus.begin() + 5, {Amvp(48, 0, 4, Uni(1, 0, 3, 0)), Amvp(32, 16, 4, Uni(0, 1, 2, 1)), Pcm(48, 16, 4)});
  SliceSyntax first = s;
  first.num_ctbs = 1;
  first.deblocking = test::DeblockingOverride{true, 0, 0};
  first.cus.clear();
  SliceSyntax rest = s;
  rest.first_ctb = 1;
  rest.cus.clear();
  for (const CuSyntax& cu : s.cus) (cu.x < 32 && cu.y < 32 ? first : rest).cus.push_back(cu);
  scene.AddSlices(2, {{first, lists, {}}, {rest, lists, {}}});
  return scene;
}

const Case kCases[] = {
    {"picture offsets 0", 0, 0, std::nullopt, false, false, 0, 0},
    {"picture offsets raise beta and tc", 3, 2, std::nullopt, false, false, 0, 0},
    {"slice offsets over the picture's", -6, -6, test::DeblockingOverride{false, -2, 6}, false, false, 0, 0},
    {"slice without deblocking", 0, 0, test::DeblockingOverride{true, 0, 0}, false, false, 0, 0},
    {"PCM kept, bypass block kept", 2, 3, std::nullopt, true, true, 0, 0},
    {"chroma QP offsets", 0, 4, std::nullopt, false, false, 10, -12},
};

TEST(InterDeblocking, StrengthsOffsetsChromaAndKeptBlocks) {
  int strong = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    g_tally = {};
    const Scene scene = DeblockedScene(c);
    EXPECT_GT(g_tally.normal, 0);
    EXPECT_GT(g_tally.chroma, 0);
    strong += g_tally.strong;
    Check(scene);
  }
  EXPECT_GT(strong, 0);
}

// A slice without deblocking before one with it: the second slice's CTBs find the strengths of their
// first edges from the blocks of a CTB whose edges were never marked.
TEST(InterDeblocking, SliceWithoutDeblockingBesideOneWithIt) {
  g_tally = {};
  const Scene scene = DeblockedScene(kCases[0], true);
  EXPECT_GT(g_tally.chroma, 0);
  Check(scene);
}

// The same pictures from four worker threads, which filter each CTB row behind the rows above.
TEST(InterDeblockingThreaded, FourWorkersFilterAlike) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Check(DeblockedScene(c), true);
  }
  SCOPED_TRACE("a slice without deblocking beside one with it");
  Check(DeblockedScene(kCases[0], true), true);
}

}  // namespace
}  // namespace ovx_h265d
