// The LCU-by-LCU deblocking and SAO of the encoder against the picture-level process of H.265 8.7: all
// vertical edges of the picture, then all horizontal ones, then SAO from the deblocked picture, over the
// same CU layout, QPs and motion. The luma edge filter is our decoder's plain kernel; edges, strengths,
// QPs, chroma and SAO are written here from the standard's text over a per-unit picture map.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "h265_common/filter_tables.h"
#include "h265_common/qp_tables.h"
#include "h265_decoder/kernels/dsp.h"
#include "h265_encoder/filter/deblock.h"
#include "h265_encoder/filter/filter_kernels.h"
#include "h265_encoder/filter/sao.h"

namespace ovx_h265e {
namespace {

// Builds random coding layouts and sample content, filters them with the encoder LCU by LCU, and
// compares the picture with a slow picture-level reference. Scene holds the layout per 4x4 unit;
// the reference reads it directly, while MapsOf turns it into the per-LCU maps that DeblockLcu
// takes. For SAO the reference replays the parameters the encoder chose, so the test checks how
// they are applied and not how good they are. RunWavefront repeats the encoder's path on several
// threads that share one picture. A last test compares the luma edge kernels of encoder and
// decoder directly.
constexpr int kBorder = 80;

// One sample component with a margin on all four sides, stored in one buffer. Coordinates count
// from the picture's first sample, so -border to w + border - 1 is valid across, and likewise
// down. With w = 320 and border = 80 the stride is 480 and (0, 0) lies at 80 * 480 + 80 = 38480.
struct Plane {
  int w = 0, h = 0, border = 0;
  std::vector<uint8_t> data;
  ptrdiff_t stride() const { return w + 2 * border; }
  uint8_t* at(int x, int y) { return data.data() + (y + border) * stride() + x + border; }
  uint8_t get(int x, int y) const { return data[static_cast<size_t>((y + border) * stride() + x + border)]; }
  static Plane Make(int w, int h, int border) {
    Plane p;
    p.w = w, p.h = h, p.border = border;
    p.data.assign(static_cast<size_t>((w + 2 * border) * (h + 2 * border)), 128);
    return p;
  }
};
struct Picture {
  std::array<Plane, 3> planes;
  // Chroma has half the luma size and half its border in both directions: 1368x264 with border 80
  // gives 684x132 with border 40.
  static Picture Make(int w, int h, int border) {
    return {{Plane::Make(w, h, border), Plane::Make(w / 2, h / 2, border / 2), Plane::Make(w / 2, h / 2, border / 2)}};
  }
  // The first sample inside the picture where the two differ, or an empty text.
  std::string FirstDifference(const Picture& o) const {
    // The search covers the picture area alone, so differences in the margin go unreported.
    for (size_t c = 0; c < 3; ++c)
      for (int y = 0; y < planes[c].h; ++y)
        for (int x = 0; x < planes[c].w; ++x)
          if (planes[c].get(x, y) != o.planes[c].get(x, y))
            return "component " + std::to_string(c) + " at (" + std::to_string(x) + ", " + std::to_string(y) +
                   "): " + std::to_string(planes[c].get(x, y)) + " vs " + std::to_string(o.planes[c].get(x, y));
    return {};
  }
};

// One 4x4 luma unit of the picture.
struct Unit {
  // Two units belong to the same block exactly when their ids are equal, which is how edges are
  // found later.
  int cu = -1, tu = -1, pu = -1;  // -1: outside the picture
  uint8_t depth = 3, part = 0, tu_depth = 0, intra = 0, palette = 0, cbf = 0;
  int8_t qp = 30;
  std::array<int8_t, 2> ref = {-1, -1};
  std::array<MotionVector, 2> mv = {};
};

// A picture's CU layout: random coding trees, partitions, transform splits, modes, QPs and motion, with
// one static LCU (all zero motion, no residual) right of a moving one.
struct Scene {
  int w = 0, h = 0, cols = 0, rows = 0;
  bool b_picture = false;
  std::vector<Unit> units;  // (w / 4) x (h / 4)
  int ids = 0;
  std::mt19937 rng;

  // Takes unit coordinates, that is, sample positions divided by 4.
  Unit& U(int ux, int uy) { return units[static_cast<size_t>(uy * (w / 4) + ux)]; }
  const Unit& U(int ux, int uy) const { return units[static_cast<size_t>(uy * (w / 4) + ux)]; }
  int R(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

  // The static LCU (5, 2) and the moving LCU (4, 2) appear just where the picture is large enough.
  // 1368x264 has 22 x 5 LCUs and holds both; 320x256 has 5 x 4 and holds the moving one alone. The
  // same seed gives the same layout again.
  Scene(int width, int height, bool b, uint32_t seed) : w(width), h(height), b_picture(b), rng(seed) {
    cols = (w + 63) / 64, rows = (h + 63) / 64;
    units.resize(static_cast<size_t>((w / 4) * (h / 4)));
    for (int ly = 0; ly < rows; ++ly)
      for (int lx = 0; lx < cols; ++lx) Cu(lx * 64, ly * 64, 0, lx == 5 && ly == 2, lx == 4 && ly == 2);
  }

  // Runs f on the units of a rectangle and drops those beyond the picture, so callers may pass
  // blocks that cross its right or bottom edge.
  void Fill(int x, int y, int size_w, int size_h, const auto& f) {
    for (int uy = y / 4; uy < (y + size_h) / 4; ++uy)
      for (int ux = x / 4; ux < (x + size_w) / 4; ++ux)
        if (ux < w / 4 && uy < h / 4) f(U(ux, uy));
  }

  // Draws a coding tree recursively. A block that is not split becomes a CU and gets its transform
  // blocks, then its prediction blocks, each pass overwriting its own fields of the units.
  void Cu(int x, int y, int depth, bool still, bool moving) {
    const int s = 64 >> depth;
    if (x >= w || y >= h) return;
    const bool crosses = x + s > w || y + s > h;
    // A block that crosses the picture edge has to split, down to 8x8. Otherwise the chance falls
    // with depth: 6, 5, then 4 in 10. The static LCU is never split, so it has no inner edges.
    if (depth < 3 && !still && (crosses || R(10) < 6 - depth)) {
      for (int k = 0; k < 4; ++k) Cu(x + (k & 1) * s / 2, y + (k >> 1) * s / 2, depth + 1, still, moving);
      return;
    }
    // CUs, transform blocks and prediction blocks draw from one counter that starts at 1, so no id
    // repeats or equals the -1 of an unset unit.
    const int cu = ++ids;
    const bool intra = !still && !moving && R(10) < 2;
    const bool palette = intra && R(4) == 0;
    // Part 1 halves the height, 2 halves the width, and 3 halves both. Part 3 is kept for intra
    // CUs of 8x8 and forces the transform split as well.
    int part = 0;
    if (!still && !intra && R(3) == 0) part = 1 + R(2);
    if (intra && depth == 3 && !palette && R(2) == 0) part = 3;
    const int tu_depth = part == 3 ? 1 : (still ? 0 : R(2));
    const auto qp = static_cast<int8_t>(still || moving ? 32 : 22 + R(24));
    // Resets coefficients and motion first; an intra CU keeps these -1 references.
    Fill(x, y, s, s, [&](Unit& u) {
      u.cu = cu, u.depth = static_cast<uint8_t>(depth), u.part = static_cast<uint8_t>(part);
      u.tu_depth = static_cast<uint8_t>(tu_depth), u.intra = intra ? 1 : 0, u.palette = palette ? 1 : 0;
      u.qp = qp, u.cbf = 0, u.ref = {-1, -1}, u.mv = {};
    });
    // Transform blocks.
    const int ts = s >> tu_depth;
    for (int ty = y; ty < y + s; ty += ts)
      for (int tx = x; tx < x + s; tx += ts) {
        const int tu = ++ids;
        // The flag of a transform block sits at the bit of its depth, with bit 0 also set when the
        // CU is split: depth 0 gives 1, depth 1 gives 3. Strength() reads the bit at tu_depth.
        const uint8_t cbf =
            still || palette || R(2) == 0 ? 0 : static_cast<uint8_t>((1 << tu_depth) | (tu_depth ? 1 : 0));
        Fill(tx, ty, ts, ts, [&](Unit& u) {
          u.tu = tu;
          u.cbf = cbf;
        });
      }
    // Prediction blocks.
    const int pw = part == 2 || part == 3 ? s / 2 : s, ph = part == 1 || part == 3 ? s / 2 : s;
    for (int py = y; py < y + s; py += ph)
      for (int px = x; px < x + s; px += pw) {
        const int pu = ++ids;
        std::array<int8_t, 2> ref = {-1, -1};
        std::array<MotionVector, 2> mv = {};
        if (!intra) {
          if (still) {
            ref[0] = 0;
          } else if (moving) {
            ref[0] = 0;
            // Against the zero vector of the static LCU this differs by 12 and 8, well past the
            // limit of 4 in Far(), so their common edge gets strength 1.
            mv[0] = {12, -8};
          } else {
            const int lists = b_picture ? 1 + R(3) : 1;  // 1 list 0, 2 list 1, 3 both
            for (int l = 0; l < 2; ++l) {
              if ((lists >> l & 1) == 0) continue;
              // The ranges match RefPic(): three entries in list 0, two in list 1.
              ref[l] = static_cast<int8_t>(R(l == 0 ? 3 : 2));  // list 0 entry 2: the current picture
              // Components run from -6 to 6 with extra zeros, so the difference of two vectors
              // falls on both sides of the limit of 4. The braces fix the order of the random
              // draws, x before y.
              mv[l] = {static_cast<int16_t>(R(3) == 0 ? 0 : R(13) - 6),
                       static_cast<int16_t>(R(3) == 0 ? 0 : R(13) - 6)};
            }
          }
        }
        Fill(px, py, pw, ph, [&](Unit& u) {
          u.pu = pu;
          u.ref = ref;
          u.mv = mv;
        });
      }
  }
};

// Picture content: 8x8 blocks of random levels with noise, so that edges have steps to smooth.
Picture MakeContent(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Picture p = Picture::Make(w, h, kBorder);
  for (int c = 0; c < 3; ++c) {
    Plane& pl = p.planes[static_cast<size_t>(c)];
    std::vector<int> level(static_cast<size_t>((pl.w / 4 + 1) * (pl.h / 4 + 1)));
    // Each 4x4 block of a component gets a level from 40 to 209.
    for (auto& v : level) v = 40 + static_cast<int>(rng() % 170);
    for (int y = -pl.border; y < pl.h + pl.border; ++y)
      for (int x = -pl.border; x < pl.w + pl.border; ++x) {
        // Margin samples take the level of the nearest block inside the picture, with noise of
        // their own.
        const int bx = std::clamp(x, 0, pl.w - 1) / 4, by = std::clamp(y, 0, pl.h - 1) / 4;
        const int base = level[static_cast<size_t>(by * (pl.w / 4 + 1) + bx)];
        *pl.at(x, y) = static_cast<uint8_t>(std::clamp(base + static_cast<int>(rng() % 7) - 3, 0, 255));
      }
  }
  return p;
}

// The beta and tc offsets are in halves and are doubled when added to the QP; the chroma offsets
// are added as they are.
struct FilterSettings {
  int beta_offset = 0, tc_offset = 0, cb_offset = 0, cr_offset = 0;
};

// ---- The standard's picture-level deblocking ----------------------------------------------------------

const int kPicA = 0, kPicB = 0, kPicCur = 0;
// A picture is identified by the address of its constant. The lists hold the same pictures in a
// different order, so list 0 entry 0 equals list 1 entry 1, and code that compared indices instead
// of pictures would give wrong strengths.
const void* RefPic(int list, int idx) {
  static const void* lists[2][3] = {{&kPicA, &kPicB, &kPicCur}, {&kPicB, &kPicA, nullptr}};
  return idx < 0 ? nullptr : lists[list][idx];
}

// Vectors are in quarter samples, so the limit is one whole sample: a difference of 3 is near, 4
// is far.
bool Far(MotionVector a, MotionVector b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; }

// H.265 8.7.2.4, motion part: pictures used and the number of vectors, then the vectors.
int MotionStrength(const Unit& p, const Unit& q) {
  // Gathers the vectors in use, list 0 first. Strength() has handled intra units before, so each
  // side has one or two here.
  std::vector<std::pair<const void*, MotionVector>> mp, mq;
  for (int l = 0; l < 2; ++l) {
    if (p.ref[l] >= 0) mp.push_back({RefPic(l, p.ref[l]), p.mv[l]});
    if (q.ref[l] >= 0) mq.push_back({RefPic(l, q.ref[l]), q.mv[l]});
  }
  if (mp.size() != mq.size()) return 1;
  if (mp.size() == 1) return mp[0].first != mq[0].first || Far(mp[0].second, mq[0].second) ? 1 : 0;
  // The pair of pictures counts, not which list each came from.
  const bool same_pics = (mp[0].first == mq[0].first && mp[1].first == mq[1].first) ||
                         (mp[0].first == mq[1].first && mp[1].first == mq[0].first);
  if (!same_pics) return 1;
  if (mp[0].first != mp[1].first) {
    // With p using A then B, and q using B then A, j is 1, so each vector is compared with the one
    // pointing into the same picture.
    const int j = mp[0].first == mq[0].first ? 0 : 1;  // q's vector of p's first picture
    return Far(mp[0].second, mq[j].second) || Far(mp[1].second, mq[1 - j].second) ? 1 : 0;
  }
  // Both vectors of p use one picture here, so either pairing may match. If p has 0 and 8 and q
  // has 8 and 0, the straight pairing is far but the crossed one is not, and the strength is 0.
  const bool straight = Far(mp[0].second, mq[0].second) || Far(mp[1].second, mq[1].second);
  const bool crossed = Far(mp[0].second, mq[1].second) || Far(mp[1].second, mq[0].second);
  return straight && crossed ? 1 : 0;
}

// The order matters: an intra side wins over everything, coefficients count just on a transform
// edge, and motion decides the rest. Callers check IsEdge() first.
int Strength(const Unit& p, const Unit& q) {
  const bool tu_edge = p.tu != q.tu;
  if (p.intra || q.intra) return 2;
  if (tu_edge && (((p.cbf >> p.tu_depth) & 1) || ((q.cbf >> q.tu_depth) & 1))) return 1;
  return MotionStrength(p, q);
}

// An edge lies between two transform blocks or two prediction blocks, also inside one CU.
bool IsEdge(const Unit& p, const Unit& q) { return p.cu >= 0 && q.cu >= 0 && (p.tu != q.tu || p.pu != q.pu); }

// Negative values pass unchanged and values above 57 lose 6, so the table is read for 0 to 57 and
// never outside: 58 gives 52.
int ChromaQp(int qpi) { return qpi < 0 ? qpi : (qpi > 57 ? qpi - 6 : ovx_h265::ChromaQp420(qpi)); }

void ReferenceDeblock(const Scene& sc, Picture& pic, const FilterSettings& fs) {
  ovx_h265d::H265D_KERNEL_TABLE dsp;
  ovx_h265d::InstallCKernels(dsp);
  const int uw = sc.w / 4, uh = sc.h / 4;
  // The horizontal edges must see samples that all vertical edges of the picture have already
  // changed, so the two directions cannot share one pass.
  for (int dir = 0; dir < 2; ++dir) {
    // Luma: pieces of 8 lines on the 8x8 grid.
    for (int uy = 0; uy < uh; uy += dir == 0 ? 2 : 1)
      for (int ux = 0; ux < uw; ux += dir == 0 ? 1 : 2) {
        // Keeps edges at multiples of 8 luma samples and drops the picture's own left or top
        // border, which also keeps the P unit inside the map.
        if (dir == 0 ? (ux % 2 != 0 || ux == 0) : (uy % 2 != 0 || uy == 0)) continue;
        int bs[2] = {};
        // Each piece of 8 lines has two strengths, one for each 4 lines.
        for (int k = 0; k < 2; ++k) {
          const int qx = dir == 0 ? ux : ux + k, qy = dir == 0 ? uy + k : uy;
          if (qx >= uw || qy >= uh) continue;
          const Unit& q = sc.U(qx, qy);
          const Unit& p = dir == 0 ? sc.U(qx - 1, qy) : sc.U(qx, qy - 1);
          bs[k] = IsEdge(p, q) ? Strength(p, q) : 0;
        }
        if (bs[0] == 0 && bs[1] == 0) continue;
        // CUs are at least 8x8 and aligned to that grid, so the first unit on each side gives the
        // QP and palette flag for all 8 lines.
        const Unit& q = sc.U(ux, uy);
        const Unit& p = dir == 0 ? sc.U(ux - 1, uy) : sc.U(ux, uy - 1);
        // The average rounds up: QPs 30 and 33 give 32.
        const int qpl = (p.qp + q.qp + 1) >> 1;
        const int beta = ovx_h265::kDeblockBeta[std::clamp(qpl + 2 * fs.beta_offset, 0, 51)];
        int tc[2];
        // Strength 2 moves the table index up by 2. With qpl 32 and tc offset -1, strength 1 reads
        // entry 30 and strength 2 reads entry 32; a half without strength gets tc 0.
        for (int k = 0; k < 2; ++k)
          tc[k] = bs[k] == 0 ? 0 : ovx_h265::kDeblockTc[std::clamp(qpl + 2 * (bs[k] - 1) + 2 * fs.tc_offset, 0, 53)];
        Plane& l = pic.planes[0];
        (dir == 0 ? dsp.pfnDeblockLumaVer : dsp.pfnDeblockLumaHor)(l.at(4 * ux, 4 * uy), l.stride(), beta, tc,
                                                                   !p.palette, !q.palette);
      }
    // Chroma: edges on the 8x8 chroma grid, 4-line segments taking the strength of their first line.
    for (int uy = 0; uy < uh; uy += dir == 0 ? 2 : 1)
      for (int ux = 0; ux < uw; ux += dir == 0 ? 1 : 2) {
        // Four units are 16 luma samples, which is 8 chroma samples at half size.
        if (dir == 0 ? (ux % 4 != 0 || ux == 0) : (uy % 4 != 0 || uy == 0)) continue;
        const Unit& q = sc.U(ux, uy);
        const Unit& p = dir == 0 ? sc.U(ux - 1, uy) : sc.U(ux, uy - 1);
        // Chroma is filtered at strength 2 alone, which needs an intra side.
        if (!IsEdge(p, q) || Strength(p, q) != 2) continue;
        for (int c = 1; c < 3; ++c) {
          const int qpc = ChromaQp(((p.qp + q.qp + 1) >> 1) + (c == 1 ? fs.cb_offset : fs.cr_offset));
          // The fixed 2 is the same step that luma adds for strength 2.
          const int tc = ovx_h265::kDeblockTc[std::clamp(qpc + 2 + 2 * fs.tc_offset, 0, 53)];
          Plane& pl = pic.planes[static_cast<size_t>(c)];
          for (int k = 0; k < 4; ++k) {
            const int x = dir == 0 ? 2 * ux : 2 * ux + k, y = dir == 0 ? 2 * uy + k : 2 * uy;
            if (x >= pl.w || y >= pl.h) continue;
            uint8_t* q0 = pl.at(x, y);
            const ptrdiff_t step = dir == 0 ? 1 : pl.stride();
            const int p0 = q0[-step], p1 = q0[-2 * step], qq0 = q0[0], q1 = q0[step];
            // Reads two samples on each side and changes one. With P at 100, Q at 120 and tc 5, d
            // is (80 - 20 + 4) >> 3 = 8, clamped to 5, which gives 105 and 115.
            const int d = std::clamp((((qq0 - p0) << 2) + p1 - q1 + 4) >> 3, -tc, tc);
            // A palette side keeps its samples while the other side is still filtered.
            if (!p.palette) q0[-step] = static_cast<uint8_t>(std::clamp(p0 + d, 0, 255));
            if (!q.palette) q0[0] = static_cast<uint8_t>(std::clamp(qq0 - d, 0, 255));
          }
        }
      }
  }
}

// ---- The standard's picture-level SAO -----------------------------------------------------------------

void ReferenceSao(const std::vector<SaoLcuParam>& params, int cols, const Picture& deblocked, Picture& out) {
  for (int c = 0; c < 3; ++c) {
    const Plane& in = deblocked.planes[static_cast<size_t>(c)];
    Plane& o = out.planes[static_cast<size_t>(c)];
    const int size = c == 0 ? 64 : 32;
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) {
        // The parameters are those of the LCU that holds the sample, even when its neighbours lie
        // in another LCU.
        const SaoLcuParam& p = params[static_cast<size_t>((y / size) * cols + x / size)];
        const int type = p.iTypeIdx[static_cast<size_t>(c)];
        const int v = in.get(x, y);
        int off = 0;
        if (type == kSaoBand) {
          // Bands are 8 levels wide and the four used ones wrap past 31: with band position 30,
          // sample 10 is in band 1, and (1 - 30) & 31 = 3 selects the last offset.
          const int k = ((v >> 3) - p.iBandPos[static_cast<size_t>(c)]) & 31;
          off = k < 4 ? p.iOffset[static_cast<size_t>(c)][static_cast<size_t>(k)] : 0;
        } else if (type >= 0) {
          // The two neighbours by type: left and right, above and below, then the two diagonals.
          static constexpr int kH[4][2] = {{-1, 1}, {0, 0}, {-1, 1}, {1, -1}};
          static constexpr int kV[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
          const int ax = x + kH[type][0], ay = y + kV[type][0], bx = x + kH[type][1], by = y + kV[type][1];
          // A sample with a neighbour outside the picture is skipped, so `out` has to start as a
          // copy of the deblocked picture.
          if (ax < 0 || ay < 0 || bx < 0 || by < 0 || ax >= in.w || bx >= in.w || ay >= in.h || by >= in.h) continue;
          const auto sign = [](int d) { return (d > 0) - (d < 0); };
          // Neighbours come from the deblocked input and never from `out`, so the scan order has
          // no effect. With 50 between 60 and 50 the sum is 1, which becomes 2 and selects the
          // second offset.
          int e = 2 + sign(v - in.get(ax, ay)) + sign(v - in.get(bx, by));
          e = e <= 2 ? (e == 2 ? 0 : e + 1) : e;  // edgeIdx 0, 1, 2 -> 1, 2, 0
          off = e == 0 ? 0 : p.iOffset[static_cast<size_t>(c)][static_cast<size_t>(e - 1)];
        }
        *o.at(x, y) = static_cast<uint8_t>(std::clamp(v + off, 0, 255));
      }
  }
}

// ---- The encoder's pipeline -------------------------------------------------------------------------

struct LcuMaps {
  // One entry for each 4x4 unit of a 64x64 LCU, in z-scan order.
  std::array<uint8_t, 256> depth{}, part{}, tu{}, pred{}, cbf{}, palette{};
  std::array<int8_t, 256> qp{};
  std::array<std::array<int8_t, 256>, 2> ref{};
  std::array<std::array<MotionVector, 256>, 2> mv{};
  // The view holds pointers into this object, which must outlive its use.
  DeblockUnitMaps View() const {
    DeblockUnitMaps m;
    m.depth = depth.data(), m.part_mode = part.data(), m.tu_depth = tu.data(), m.pred_mode = pred.data();
    m.cbf_luma = cbf.data(), m.qp = qp.data(), m.palette = palette.data();
    for (int l = 0; l < 2; ++l)
      m.ref_idx[l] = ref[static_cast<size_t>(l)].data(), m.mv[l] = mv[static_cast<size_t>(l)].data();
    return m;
  }
};
LcuMaps MapsOf(const Scene& sc, int lx, int ly) {
  LcuMaps m;
  // Turns the raster layout of the scene into z-scan order. Units beyond the picture get depth 3
  // and zeros elsewhere.
  for (int z = 0; z < 256; ++z) {
    const int ux = lx * 16 + ZscanToPelX[static_cast<size_t>(z)] / 4,
              uy = ly * 16 + ZscanToPelY[static_cast<size_t>(z)] / 4;
    const auto zi = static_cast<size_t>(z);
    if (ux >= sc.w / 4 || uy >= sc.h / 4) {
      m.depth[zi] = 3;
      continue;
    }
    const Unit& u = sc.U(ux, uy);
    m.depth[zi] = u.depth, m.part[zi] = u.part, m.tu[zi] = u.tu_depth, m.pred[zi] = u.intra, m.cbf[zi] = u.cbf;
    m.palette[zi] = u.palette, m.qp[zi] = u.qp;
    for (size_t l = 0; l < 2; ++l) m.ref[l][zi] = u.ref[l], m.mv[l][zi] = u.mv[l];
  }
  return m;
}

struct PipelineResult {
  std::vector<SaoLcuParam> params;
  // Indexed by the luma type plus one, since off is -1.
  int types[6] = {};  // off, E0..E3, band (luma)
  int merges = 0;
};

// Runs the LCUs in raster order: deblocking, then (when `sao`) SAO with its delayed regions.
PipelineResult RunPipeline(const Scene& sc, Picture& pic, const Picture& source, const FilterSettings& fs, bool sao,
                           bool disabled = false, bool vector_kernels = false) {
  DeblockPicture dp;
  for (size_t c = 0; c < 3; ++c) {
    // The pointer addresses the picture's first sample, with the margin before it.
    dp.plane[c] = pic.planes[c].at(0, 0);
    dp.stride[c] = pic.planes[c].stride();
  }
  dp.width8 = sc.w, dp.height8 = sc.h, dp.lcu_cols = sc.cols, dp.disabled = disabled;
  dp.beta_offset_div2 = fs.beta_offset, dp.tc_offset_div2 = fs.tc_offset;
  dp.cb_qp_offset = fs.cb_offset, dp.cr_qp_offset = fs.cr_offset;
  dp.b_picture = sc.b_picture;
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < 3; ++i) dp.ref_list[l][static_cast<size_t>(i)] = RefPic(l, i);
  // These records carry unit data from one LCU to its right and lower neighbours, so they live
  // outside the loop and the LCUs must come in raster order.
  DeblockNeighbourLine above(static_cast<size_t>(16 * sc.cols + 16)), left(16);
  SaoKernels kernels;
  if (vector_kernels) {
    dp.ver_edge = sse41::DeblockLumaVerEdge;
    dp.hor_edge = sse41::DeblockLumaHorEdge;
    kernels.SaoStatsBo = sse41::SaoStatsBo;
    kernels.SaoStatsE0 = sse41::SaoStatsE0;
    kernels.SaoStatsE1 = sse41::SaoStatsE1;
    kernels.SaoStatsE2 = sse41::SaoStatsE2;
    kernels.SaoStatsE3 = sse41::SaoStatsE3;
  }

  SaoPicture sp(sc.w, sc.cols);
  sp.plane = dp.plane, sp.stride = dp.stride;
  sp.width = sc.w, sp.height = sc.h, sp.lcu_cols = sc.cols, sp.lcu_rows = sc.rows;
  sp.luma_on = sp.chroma_on = sao;
  sp.lambda = 6.0;
  sp.chroma_weight = 1.3;
  SaoRowState rs;
  RdCabacState current, temporary, working;
  current.ctx.fill(20);
  const SaoEstimator est{&current, &temporary, &working};

  PipelineResult out;
  out.params.resize(static_cast<size_t>(sc.cols * sc.rows));
  std::array<std::vector<uint8_t>, 3> src = {std::vector<uint8_t>(64 * 64), std::vector<uint8_t>(32 * 32),
                                             std::vector<uint8_t>(32 * 32)};
  for (int ly = 0; ly < sc.rows; ++ly)
    for (int lx = 0; lx < sc.cols; ++lx) {
      const LcuMaps maps = MapsOf(sc, lx, ly);
      DeblockLcu(dp, lx, ly, maps.View(), above, left);
      if (!sao) continue;
      SaoLcuInput in;
      in.col = lx, in.row = ly;
      for (int c = 0; c < 3; ++c) {
        const int s = c == 0 ? 64 : 32;
        const Plane& sp_src = source.planes[static_cast<size_t>(c)];
        // Past the right and bottom edges the last column and row are repeated. At width 1368 the
        // last LCU starts at 1344, so its columns from 24 on repeat column 1367.
        for (int y = 0; y < s; ++y)
          for (int x = 0; x < s; ++x)
            src[static_cast<size_t>(c)][static_cast<size_t>(y * s + x)] =
                sp_src.get(std::min(lx * s + x, sp_src.w - 1), std::min(ly * s + y, sp_src.h - 1));
        in.src[static_cast<size_t>(c)] = src[static_cast<size_t>(c)].data();
      }
      // SAO follows the deblocking of the same LCU, and the parameters it leaves in rs.current are
      // read before the next LCU replaces them.
      SaoLcu(sp, rs, in, est, kernels);
      SaoSaveRows(sp, rs, lx);
      CopyRdCabacState(current, temporary);
      out.params[static_cast<size_t>(ly * sc.cols + lx)] = rs.current.param;
      out.types[rs.current.param.iTypeIdx[0] + 1] += 1;
      out.merges += rs.current.bMergeLeft + rs.current.bMergeUp;
    }
  return out;
}

// The rows of a picture on `workers` threads in wavefront order (a row starts LCU X once the row above has
// finished LCU X + 1), each worker with its own left records, SAO row state and RD states, all sharing the
// picture, the above-row record, the saved rows and the SAO record line. Every row starts its RD state
// afresh, so the result does not depend on which worker codes which row.
Picture RunWavefront(const Scene& sc, const Picture& recon, const Picture& source, int workers) {
  Picture pic = recon;
  DeblockPicture dp;
  for (size_t c = 0; c < 3; ++c) {
    dp.plane[c] = pic.planes[c].at(0, 0);
    dp.stride[c] = pic.planes[c].stride();
  }
  dp.width8 = sc.w, dp.height8 = sc.h, dp.lcu_cols = sc.cols, dp.b_picture = sc.b_picture;
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < 3; ++i) dp.ref_list[l][static_cast<size_t>(i)] = RefPic(l, i);
  // Shared by all workers, whereas the left record belongs to each of them.
  DeblockNeighbourLine above(static_cast<size_t>(16 * sc.cols + 16));
  SaoPicture sp(sc.w, sc.cols);
  sp.plane = dp.plane, sp.stride = dp.stride;
  sp.width = sc.w, sp.height = sc.h, sp.lcu_cols = sc.cols, sp.lcu_rows = sc.rows;
  sp.luma_on = sp.chroma_on = true;
  sp.lambda = 6.0;
  // The LCUs each row has finished, under a lock: the runtime's atomic wait can miss a notification on
  // some platforms, which would hang the test.
  std::vector<int> done(static_cast<size_t>(sc.rows), 0);
  std::mutex done_lock;
  std::condition_variable done_changed;

  const auto worker = [&](int first_row) {
    DeblockNeighbourLine left(16);
    SaoRowState rs;
    std::array<std::vector<uint8_t>, 3> src = {std::vector<uint8_t>(64 * 64), std::vector<uint8_t>(32 * 32),
                                               std::vector<uint8_t>(32 * 32)};
    // Rows are dealt out in turn: with 3 workers and 5 rows, worker 0 takes rows 0 and 3, worker 1
    // takes 1 and 4, worker 2 takes 2.
    for (int ly = first_row; ly < sc.rows; ly += workers) {
      RdCabacState current, temporary, working;
      current.ctx.fill(20);
      const SaoEstimator est{&current, &temporary, &working};
      for (int lx = 0; lx < sc.cols; ++lx) {
        if (ly > 0) {
          // LCU 0 waits for two finished LCUs above. The minimum matters in the last column: with
          // 22 columns, LCU 21 would otherwise wait for a 23rd and never go on.
          const int need = std::min(lx + 2, sc.cols);
          std::unique_lock<std::mutex> lock(done_lock);
          // The condition is tested under the lock before sleeping and after each wake-up, so an
          // earlier notification is not lost.
          done_changed.wait(lock, [&] { return done[static_cast<size_t>(ly - 1)] >= need; });
        }
        const LcuMaps maps = MapsOf(sc, lx, ly);
        DeblockLcu(dp, lx, ly, maps.View(), above, left);
        SaoLcuInput in;
        in.col = lx, in.row = ly;
        for (int c = 0; c < 3; ++c) {
          const int s = c == 0 ? 64 : 32;
          const Plane& from = source.planes[static_cast<size_t>(c)];
          for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x)
              src[static_cast<size_t>(c)][static_cast<size_t>(y * s + x)] =
                  from.get(std::min(lx * s + x, from.w - 1), std::min(ly * s + y, from.h - 1));
          in.src[static_cast<size_t>(c)] = src[static_cast<size_t>(c)].data();
        }
        SaoLcu(sp, rs, in, est);
        SaoSaveRows(sp, rs, lx);
        CopyRdCabacState(current, temporary);
        {
          std::lock_guard<std::mutex> lock(done_lock);
          // Published after filtering and saving the rows, because the row below starts on the
          // strength of this count. The lock also makes the samples written before it visible to
          // that worker.
          done[static_cast<size_t>(ly)] = lx + 1;
        }
        // Workers of different rows wait on this one condition, so waking a single thread could
        // pick one that still cannot go on.
        done_changed.notify_all();
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) threads.emplace_back(worker, w);
  // The workers hold references to the locals above, so all of them must end before the function
  // returns.
  for (auto& t : threads) t.join();
  return pic;
}

TEST(LoopFilterThreaded, RowWorkersGiveTheSinglePicture) {
  const Scene scene(1368, 264, true, 13);
  const Picture recon = MakeContent(1368, 264, 14);
  const Picture source = MakeContent(1368, 264, 15);
  const Picture one = RunWavefront(scene, recon, source, 1);
  // The picture has 5 LCU rows, so even 4 workers each get one.
  for (const int workers : {2, 3, 4}) EXPECT_EQ(RunWavefront(scene, recon, source, workers).FirstDifference(one), "");
  // Guards against a run that passes because nothing was filtered.
  EXPECT_NE(one.FirstDifference(recon), "");
}

struct Case {
  const char* name;
  int width, height;  // coded size
  bool b_picture;
  FilterSettings fs;
};
// Sizes are multiples of 8, the smallest CU. The first and third end in partial LCUs, the second
// in whole ones. The four settings are beta, tc, Cb and Cr offsets.
constexpr Case kCases[] = {
    {"P 1366 wide, coded 1368", 1368, 264, false, {}},
    {"B picture with offsets", 320, 256, true, {2, -1, 3, -4}},
    {"P picture, strong offsets", 264, 248, false, {-3, 6, -12, 12}},
};

class LoopFilterTest : public ::testing::TestWithParam<Case> {};

// SAO is off here, so the source argument has no influence.
TEST_P(LoopFilterTest, DeblockingEqualsThePictureLevelProcess) {
  const Case& cs = GetParam();
  const Scene scene(cs.width, cs.height, cs.b_picture, 7);
  const Picture recon = MakeContent(cs.width, cs.height, 11);
  Picture mine = recon, ref = recon;
  RunPipeline(scene, mine, recon, cs.fs, false);
  ReferenceDeblock(scene, ref, cs.fs);
  EXPECT_EQ(mine.FirstDifference(ref), "");
  EXPECT_NE(mine.FirstDifference(recon), "") << "nothing was filtered";
}

TEST_P(LoopFilterTest, SaoEqualsThePictureLevelProcessOnTheDeblockedPicture) {
  const Case& cs = GetParam();
  const Scene scene(cs.width, cs.height, cs.b_picture, 3);
  const Picture recon = MakeContent(cs.width, cs.height, 5);
  const Picture source = MakeContent(cs.width, cs.height, 6);
  Picture mine = recon, deblocked = recon;
  const PipelineResult r = RunPipeline(scene, mine, source, cs.fs, true);
  ReferenceDeblock(scene, deblocked, cs.fs);
  Picture ref = deblocked;
  // `ref` starts as a copy of the deblocked picture, as ReferenceSao() requires, and the input
  // stays separate.
  ReferenceSao(r.params, scene.cols, deblocked, ref);
  EXPECT_EQ(mine.FirstDifference(ref), "");
  // The decisions must have used offsets of several kinds for the comparison to mean something.
  int kinds = 0;
  // Starts at 1 to leave out the LCUs whose luma SAO is off.
  for (int t = 1; t < 6; ++t) kinds += r.types[t] > 0;
  EXPECT_GE(kinds, 3);
  // The vector kernels give the same picture.
  if (__builtin_cpu_supports("sse4.1") != 0) {
    Picture vec = recon;
    RunPipeline(scene, vec, source, cs.fs, true, false, true);
    EXPECT_EQ(vec.FirstDifference(mine), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, LoopFilterTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string("case") + std::to_string(info.index); });

TEST(LoopFilter, StaticLcuBesideAMovingOneIsFiltered) {
  // LCU (5, 2) is one 64x64 CU with zero motion and no residual; LCU (4, 2) moves. The edge between them
  // has strength 1 and is filtered; inside the static LCU nothing is.
  const Scene scene(1368, 264, false, 7);
  const Picture recon = MakeContent(1368, 264, 11);
  Picture mine = recon;
  RunPipeline(scene, mine, recon, {}, false);
  int changed_edge = 0, changed_inside = 0;
  // The static LCU covers x 320 to 383 and y 128 to 191. Luma filtering changes at most three
  // samples on each side of an edge, so 317 to 322 surrounds the common edge, and the inner window
  // stays 4 samples away from all four borders.
  for (int y = 132; y < 188; ++y) {
    for (int x = 317; x < 323; ++x) changed_edge += mine.planes[0].get(x, y) != recon.planes[0].get(x, y);
    for (int x = 324; x < 380; ++x) changed_inside += mine.planes[0].get(x, y) != recon.planes[0].get(x, y);
  }
  EXPECT_GT(changed_edge, 0);
  EXPECT_EQ(changed_inside, 0);
}

TEST(LoopFilter, DisabledDeblockingLeavesThePicture) {
  const Scene scene(320, 256, false, 1);
  const Picture recon = MakeContent(320, 256, 2);
  Picture mine = recon;
  RunPipeline(scene, mine, recon, {}, false, true);
  EXPECT_EQ(mine.FirstDifference(recon), "");
}

// The encoder's luma edge filter against the decoder's on random pieces, strengths, QPs, offsets and
// protected sides.
TEST(LoopFilter, LumaEdgeFilterEqualsTheDecodersKernel) {
  ovx_h265d::H265D_KERNEL_TABLE dsp;
  ovx_h265d::InstallCKernels(dsp);
  std::mt19937 rng(9);
  for (int trial = 0; trial < 20000; ++trial) {
    const bool vertical = trial & 1;
    std::array<uint8_t, 16 * 16> a{};
    const int base = static_cast<int>(rng() % 200), spread = 1 + static_cast<int>(rng() % (trial % 3 == 0 ? 60 : 6));
    for (auto& v : a) v = static_cast<uint8_t>(std::clamp(base + static_cast<int>(rng() % spread), 0, 255));
    auto b = a;
    const ptrdiff_t stride = 16;
    // The first Q sample: column 8 for a vertical edge, row 8 for a horizontal one, with 8 lines
    // starting at 4.
    uint8_t* q0a = vertical ? &a[4 * 16 + 8] : &a[8 * 16 + 4];
    uint8_t* q0b = vertical ? &b[4 * 16 + 8] : &b[8 * 16 + 4];
    int bs[2] = {static_cast<int>(rng() % 3), static_cast<int>(rng() % 3)};
    if (bs[0] == 0 && bs[1] == 0) bs[0] = 2;
    const auto qp_p = static_cast<int8_t>(rng() % 52), qp_q = static_cast<int8_t>(rng() % 52);
    const int beta_off = static_cast<int>(rng() % 13) - 6, tc_off = static_cast<int>(rng() % 13) - 6;
    const int prot = static_cast<int>(rng() % 3);  // 0 none, 1 P, 2 Q
    const ptrdiff_t across = vertical ? 1 : stride, along = vertical ? stride : 1;
    DeblockLumaEdge_C(q0a - across, q0a, static_cast<uint8_t>(bs[0]), static_cast<uint8_t>(bs[1]), qp_p, qp_q, across,
                      along, beta_off, tc_off, prot == 1, prot == 2);
    // The encoder's kernel takes QPs and offsets and derives its thresholds itself; the decoder's
    // takes beta and tc ready made, so they are worked out here.
    const int qpl = (qp_p + qp_q + 1) >> 1;
    const int beta = ovx_h265::kDeblockBeta[std::clamp(qpl + 2 * beta_off, 0, 51)];
    int tc[2];
    for (int k = 0; k < 2; ++k)
      tc[k] = bs[k] == 0 ? 0 : ovx_h265::kDeblockTc[std::clamp(qpl + 2 * (bs[k] - 1) + 2 * tc_off, 0, 53)];
    (vertical ? dsp.pfnDeblockLumaVer : dsp.pfnDeblockLumaHor)(q0b, stride, beta, tc, prot != 1, prot != 2);
    ASSERT_EQ(a, b) << "trial " << trial;
  }
}

}  // namespace
}  // namespace ovx_h265e
