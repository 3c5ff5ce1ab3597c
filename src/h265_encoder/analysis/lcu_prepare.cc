// The level-4 pre-analysis of an LCU: the edge pre-analysis of its 8x8 blocks, then the screen or natural
// post-processing that types and gates the 16x16 and 32x32 regions.
#include "h265_encoder/analysis/lcu_prepare.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h265_encoder/analysis/coding_core.h"
#include "h265_encoder/primitives/lcu_edge_kernels.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/records/lcu_class.h"

namespace ovx_h265e {
namespace {

// Turns the classes, counts and edge facts of one LCU's 64 8x8 blocks into a type and a split flag
// for its sixteen 16x16 groups and, from those, its four 32x32 regions. LcuPrepare drives it: it
// resets the result, loads the per-block classes, leaves early for an unchanged LCU, runs the edge
// kernel on a bordered copy of the samples, then hands over to the screen or natural pass. Both
// passes finish the 16x16 loop before the 32x32 loop, which reads its output. One lowres mode is
// carried through both loops by reference.
constexpr int kActivityLimit = 134;       // V above this marks a busy block
constexpr uint16_t kLowresBusyCost = 48;  // W16 at or above this lets a group split
// Each lowres block of a natural 32x32 region must cost less than this, so at most 64, for the
// region to stay whole.
constexpr uint16_t kLowresChainCost = 65;
constexpr int kRepNear = 5;  // representative values closer than this are alike
constexpr int kRepFar = 50;  // farther than this they are apart on purpose (text on a background)

// The any flags start false and the all flags true, ready for OR and AND accumulation. all3
// implies both all23 and all13, so callers have to test it first.
struct Group16 {
  bool any_f = false;
  bool any_busy = false;
  bool any0 = false, all3 = true, all23 = true, all13 = true;
};

// Blocks are in z-scan order, so group j owns entries 4 * j to 4 * j + 3: group 5 reads 20 to 23.
// f8 and v8 must already hold the kernel's output.
Group16 GroupOf(const LcuPrepareResult& pre, int j) {
  Group16 g;
  for (int m = 0; m < 4; ++m) {
    const int i = 4 * j + m;
    const uint8_t c = pre.c8[static_cast<size_t>(i)];
    g.any_f = g.any_f || pre.f8[static_cast<size_t>(i)] != 0;
    g.any_busy = g.any_busy || pre.v8[static_cast<size_t>(i)] > kActivityLimit;
    g.any0 = g.any0 || c == 0;
    g.all3 = g.all3 && c == 3;
    g.all23 = g.all23 && (c == 2 || c == 3);
    g.all13 = g.all13 && (c == 1 || c == 3);
  }
  return g;
}

// The lowres facts of the picture's 16x16 block at (row, col), clamped into the picture.
uint8_t ModeAt(const LcuPrepareFacts& f, int row, int col) {
  // Without lowres facts mode and cost both read as 0, so the cost test in NaturalSplit16 fails
  // and the group stays whole.
  if (f.lowres_mode == nullptr || f.blocks16_w <= 0 || f.blocks16_h <= 0) return 0;
  row = std::clamp(row, 0, f.blocks16_h - 1), col = std::clamp(col, 0, f.blocks16_w - 1);
  return f.lowres_mode[row * f.blocks16_stride + col];
}
uint16_t CostAt(const LcuPrepareFacts& f, int row, int col) {
  if (f.lowres_cost == nullptr || f.blocks16_w <= 0 || f.blocks16_h <= 0) return 0;
  row = std::clamp(row, 0, f.blocks16_h - 1), col = std::clamp(col, 0, f.blocks16_w - 1);
  return f.lowres_cost[row * f.blocks16_stride + col];
}
// The table gives a raster index in a grid four wide: j = 3 maps to 5, which is row 1, column 1 of
// the LCU.
int GroupRow(const LcuPrepareFacts& f, int j) { return f.block_row + Zscan16x16ToRaster[static_cast<size_t>(j)] / 4; }
int GroupCol(const LcuPrepareFacts& f, int j) { return f.block_col + Zscan16x16ToRaster[static_cast<size_t>(j)] % 4; }

// A natural 16x16 group splits when its lowres intra estimate is expensive and it holds an edge or busy block.
uint8_t NaturalSplit16(const LcuPrepareFacts& f, const Group16& g, int j, uint8_t& m) {
  // The mode is stored even when the group stays whole, because ChainSplit32 later starts its
  // comparison from the last one written.
  m = ModeAt(f, GroupRow(f, j), GroupCol(f, j));
  return CostAt(f, GroupRow(f, j), GroupCol(f, j)) >= kLowresBusyCost && (g.any_f || g.any_busy) ? 1 : 0;
}

// A 32x32 region of natural groups stays whole only when its four lowres blocks continue one direction
// cheaply.
uint8_t ChainSplit32(const LcuPrepareFacts& f, int k, uint8_t& m) {
  // Region k covers two by two lowres blocks: k = 3 in an LCU starting at row 4, column 8 begins
  // at row 6, column 10.
  const int r = f.block_row + 2 * (k / 2), c = f.block_col + 2 * (k % 2);
  const int rows[4] = {r, r, r + 1, r + 1}, cols[4] = {c, c + 1, c, c + 1};
  int count = 0;
  uint8_t prev = m;
  for (int b = 0; b < 4; ++b) {
    const uint8_t mode = ModeAt(f, rows[b], cols[b]);
    // The first block is compared with the mode carried in m, so a count of 4 means that all four
    // modes equal it and all four costs are below the limit. The split16 flags play no part.
    if (mode == prev && CostAt(f, rows[b], cols[b]) < kLowresChainCost) ++count;
    prev = mode;
  }
  m = ModeAt(f, r + 1, c + 1);
  return count == 4 ? 0 : 1;
}

// Whether the three values after `first` each lie near it or far from it (none in between).
bool NearOrFar(const uint8_t* v) {
  int run = 0;
  for (int m = 1; m < 4; ++m) {
    const int d = std::abs(v[m] - v[0]);
    // Both bounds count as in between, and one such value leaves run below 3. Values 20, 22, 90,
    // 18 differ from the first by 2, 70 and 2 and pass; with 50 in place of 90 the difference of
    // 30 fails.
    run = (d >= kRepNear && d <= kRepFar) ? 0 : run + 1;
  }
  return run == 3;
}

struct Group32 {
  bool any0 = false, all3 = true, all23 = true, all1 = true, any23 = false, any_split = false, all_whole = true;
};
Group32 Group32Of(const LcuPrepareResult& pre, int k) {
  Group32 g;
  for (int m = 0; m < 4; ++m) {
    const uint8_t t = pre.type16[static_cast<size_t>(4 * k + m)];
    const uint8_t s = pre.split16[static_cast<size_t>(4 * k + m)];
    g.any0 = g.any0 || t == kRegionMixed;
    g.all3 = g.all3 && t == kRegionFlat;
    g.all23 = g.all23 && (t == kRegionText || t == kRegionFlat);
    g.all1 = g.all1 && t == kRegionNatural;
    g.any23 = g.any23 || t == kRegionText || t == kRegionFlat;
    g.any_split = g.any_split || s == 1;
    g.all_whole = g.all_whole && s == 0;
  }
  return g;
}

}  // namespace

// Needs c8, f8, v8 and edge_class filled in. It may change c8 itself, so the classes are final
// only after it returns.
void PreAnalyseGroupsNatural(LcuPrepareResult& pre, const LcuPrepareFacts& f) {
  uint8_t m = 0;
  for (int i = 0; i < 64; ++i) {
    const auto ii = static_cast<size_t>(i);
    uint8_t& c = pre.c8[ii];
    if (c == 3) {
      pre.value8[ii] = 0;
      continue;
    }
    pre.value8[ii] = static_cast<uint8_t>(pre.f8[ii] & 0xFF);
    if (c == 2 && pre.f8[ii] == 0) {
      // A text block without an edge whose units are all flat or smooth counts as flat.
      bool smooth = true;
      for (int u = 4 * i; u < 4 * i + 4; ++u) {
        const uint32_t e = pre.edge_class[static_cast<size_t>(u)];
        smooth = smooth && (e < 2 || e == 4);
      }
      // c is a reference into c8, so the group loop below sees the new class. value8 needs no
      // change: it was just set from an f8 of 0, the value flat blocks get.
      if (smooth) c = 3;
    }
  }
  for (int j = 0; j < 16; ++j) {
    const Group16 g = GroupOf(pre, j);
    const auto jj = static_cast<size_t>(j);
    if (g.any0) {
      pre.type16[jj] = kRegionMixed, pre.split16[jj] = NaturalSplit16(f, g, j, m);
    } else if (g.all3) {
      pre.type16[jj] = kRegionFlat, pre.split16[jj] = g.any_f ? 1 : 0;
    } else if (g.all23) {
      pre.type16[jj] = kRegionText, pre.split16[jj] = g.any_f ? 1 : 0;
    } else if (g.all13) {
      // Reached by classes 1 and 3 mixed, or 1 alone; four flat blocks were taken above.
      pre.type16[jj] = kRegionNatural, pre.split16[jj] = NaturalSplit16(f, g, j, m);
    } else {
      // Classes 1 and 2 side by side end up here and split whatever the lowres cost says.
      pre.type16[jj] = kRegionMixed, pre.split16[jj] = 1;
    }
  }
  for (int k = 0; k < 4; ++k) {
    const Group32 g = Group32Of(pre, k);
    const auto kk = static_cast<size_t>(k);
    const uint8_t any_split = g.any_split ? 1 : 0;
    if (g.any0) {
      pre.type32[kk] = kRegionMixed, pre.split32[kk] = any_split;
    } else if (g.all3) {
      pre.type32[kk] = kRegionFlat, pre.split32[kk] = any_split;
    } else if (g.all23) {
      pre.type32[kk] = kRegionText, pre.split32[kk] = any_split;
    } else if (g.all1) {
      // all1 is stricter than all13 one level down: a natural group beside a flat one falls
      // through to the mixed case and splits.
      pre.type32[kk] = kRegionNatural, pre.split32[kk] = ChainSplit32(f, k, m);
    } else {
      pre.type32[kk] = kRegionMixed, pre.split32[kk] = 1;
    }
  }
}

// Differs from the natural pass in that c8 stays as loaded, groups with a class 0 block split
// without a cost check, and text groups stay whole.
void PreAnalyseGroupsScreen(LcuPrepareResult& pre, const LcuPrepareFacts& f) {
  uint8_t m = 0;
  for (int i = 0; i < 64; ++i) {
    const auto ii = static_cast<size_t>(i);
    pre.value8[ii] = pre.c8[ii] == 3 ? 0 : static_cast<uint8_t>(pre.f8[ii] & 0xFF);
  }
  for (int j = 0; j < 16; ++j) {
    const Group16 g = GroupOf(pre, j);
    const auto jj = static_cast<size_t>(j);
    if (g.any0) {
      pre.type16[jj] = kRegionMixed, pre.split16[jj] = 1;
    } else if (g.all3) {
      pre.type16[jj] = kRegionFlat, pre.split16[jj] = g.any_f ? 1 : 0;
      // rep16 keeps its reset value when the four values fail the test, and for all groups that
      // are not flat.
      if (NearOrFar(&pre.u8[static_cast<size_t>(4 * j)])) pre.rep16[jj] = pre.u8[static_cast<size_t>(4 * j)];
    } else if (g.all23) {
      pre.type16[jj] = kRegionText, pre.split16[jj] = 0;
    } else if (g.all13) {
      pre.type16[jj] = kRegionNatural, pre.split16[jj] = NaturalSplit16(f, g, j, m);
    } else {
      pre.type16[jj] = kRegionMixed, pre.split16[jj] = 1;
    }
  }
  for (int k = 0; k < 4; ++k) {
    const Group32 g = Group32Of(pre, k);
    const auto kk = static_cast<size_t>(k);
    const uint8_t any_split = g.any_split ? 1 : 0;
    if (g.any0) {
      pre.type32[kk] = kRegionMixed, pre.split32[kk] = any_split;
      // This runs after the edge kernel has been given the map, so it cannot affect that call. For
      // k = 2 it clears entry 129.
      if (g.any23) pre.eval_map[static_cast<size_t>(64 * k + 1)] = 0;
    } else if (g.all3) {
      pre.type32[kk] = kRegionFlat, pre.split32[kk] = any_split;
    } else if (g.all23) {
      pre.type32[kk] = kRegionText;
      // At least one group here is text and has no representative of its own, so the reset value
      // of rep16 takes part in the comparison.
      pre.split32[kk] = g.all_whole && NearOrFar(&pre.rep16[static_cast<size_t>(4 * k)]) ? 0 : 1;
    } else if (g.all1) {
      pre.type32[kk] = kRegionNatural, pre.split32[kk] = ChainSplit32(f, k, m);
    } else {
      pre.type32[kk] = kRegionMixed, pre.split32[kk] = 1;
    }
  }
}

// An LCU that leaves LcuPrepare early keeps these values, so readers must expect kRegionUnset in
// the types and splits.
void ResetLcuPrepareResult(LcuPrepareResult& pre) {
  pre.split32.fill(kRegionUnset);
  pre.split16.fill(kRegionUnset);
  pre.value8.fill(kRegionUnset);
  pre.rep16.fill(kRegionUnset);
  pre.type16.fill(kRegionUnset);
  pre.type32.fill(kRegionUnset);
  pre.eval_map.fill(1);
}

void LcuPrepare(CodingCore& core, CoreRowState& row) {
  const CorePicture& pic = core.picture;
  LcuAnalysis& lcu = row.lcu;
  LcuPrepareResult& pre = row.pre;
  ResetLcuPrepareResult(pre);
  const int addr = lcu.lcu_y * pic.width_lcus + lcu.lcu_x;
  // Without class info all blocks become class 0, which makes all groups and regions mixed.
  if (pic.lcu_class_info != nullptr) {
    const H265E_LCU_CLASS_INFO& info = pic.lcu_class_info[addr];
    std::memcpy(pre.c8.data(), info.aucClass8, 64);
    std::memcpy(pre.u8.data(), info.aucTopCount8, 64);
    std::memcpy(pre.g8.data(), info.aucEdgeCount8, 64);
  } else {
    pre.c8.fill(0), pre.u8.fill(0), pre.g8.fill(0);
  }
  LcuPrepareFacts f;
  f.content_class = pic.iContentClass;
  f.lowres_mode = pic.pucLowresIntraMode;
  f.lowres_cost = pic.pusLowresIntraCost;
  // Rounds up so that a partial block counts: a width of 1000 gives 63 blocks.
  f.blocks16_w = (pic.width + 15) / 16;
  f.blocks16_h = (pic.height + 15) / 16;
  f.blocks16_stride = pic.blocks16_stride > 0 ? pic.blocks16_stride : f.blocks16_w;
  f.block_col = 4 * lcu.lcu_x;
  f.block_row = 4 * lcu.lcu_y;
  if (pic.pusMbFlags != nullptr && pic.ctx_static16 != nullptr && !pic.i_picture) {
    const int stride = pic.static16_stride > 0 ? pic.static16_stride : f.blocks16_w;
    // An LCU whose 16x16 blocks are all unchanged needs no pre-analysis.
    const int c0 = std::min(f.block_col, f.blocks16_w), r0 = std::min(f.block_row, f.blocks16_h);
    int still = 0;
    for (int r = r0; r < std::min(r0 + 4, f.blocks16_h); ++r) {
      for (int c = c0; c < std::min(c0 + 4, f.blocks16_w); ++c) {
        const int b = r * stride + c;
        // This leaves only the current row, which is enough: one missed block already keeps the
        // count below 16.
        if ((pic.pusMbFlags[b] & pic.ctx_static16[b] & 1) == 0) break;
        ++still;
      }
    }
    // An LCU that reaches past the picture cannot get to 16 and is analysed in full. With 63
    // blocks across, the last LCU has three columns and counts at most 12.
    if (still == 16) return;
  }
  // The edge pre-analysis reads one sample left of and above every block: give it the LCU with that border.
  constexpr int kStride = 80, kLead = 16;
  // 65 rows hold the LCU and the row above it. The lead of 16 leaves room for the left sample
  // while keeping column 0 of each row 16-byte aligned, as the stride is a multiple of 16 too.
  alignas(16) uint8_t block[kStride * 65];
  const int w = pic.src_width > 0 ? pic.src_width : pic.width;
  const int h = pic.src_height > 0 ? pic.src_height : pic.height;
  // Inside the picture a row is one copy; only LCUs on its edges repeat the outer samples.
  const bool inside_row = lcu.pel_x >= 1 && lcu.pel_x + 63 < w;
  for (int y = -1; y < 64; ++y) {
    // At the top of the picture row -1 repeats row 0, and below the last line that line is
    // repeated.
    const int sy = std::clamp(lcu.pel_y + y, 0, h - 1);
    const uint8_t* line = pic.src[0] + sy * pic.src_stride[0];
    uint8_t* out = block + (y + 1) * kStride + kLead;
    if (inside_row) {
      std::memcpy(out - 1, line + lcu.pel_x - 1, 65);
    } else {
      for (int x = -1; x < 64; ++x) out[x] = line[std::clamp(lcu.pel_x + x, 0, w - 1)];
    }
  }
  LcuEdgeAnalysis a{};
  a.pucSrc = block + kStride + kLead;
  a.iStride = kStride;
  a.bFirstLcuCol = lcu.lcu_x == 0;
  a.bFirstLcuRow = lcu.lcu_y == 0;
  a.iContentClass = pic.iContentClass;
  a.eQualityLevel = 4;
  a.pucG8 = pre.g8.data();
  a.piV = pre.v8.data();
  a.piF = pre.f8.data();
  a.pucEvalMap = pre.eval_map.data();
  g_H265E_Primitives.LcuEdgeAnalyse64x64(a);
  for (int i = 0; i < 64; ++i) {
    lcu.edge_activity[static_cast<size_t>(i)] = static_cast<uint32_t>(pre.v8[static_cast<size_t>(i)]);
    lcu.edge_text_flag[static_cast<size_t>(i)] = static_cast<uint32_t>(pre.f8[static_cast<size_t>(i)]);
  }
  // Has to come before the group pass, since the natural one reads pre.edge_class to turn text
  // blocks flat.
  std::copy(lcu.edge_class.begin(), lcu.edge_class.end(), pre.edge_class.begin());
  if (pic.iContentClass == 2) {
    PreAnalyseGroupsScreen(pre, f);
  } else {
    PreAnalyseGroupsNatural(pre, f);
  }
  // Copied after the group pass so that blocks the natural pass turned flat are included.
  lcu.class8 = pre.c8;
  if (pic.rate_control && pic.iContentClass == 2) {
    // Flat pairs under rate control take a finer QP: they are cheap and show every step.
    const int qp = std::clamp(lcu.lcu_qp - 5, 0, 51);
    for (int i = 0; i < 64; ++i) {
      // next follows coding order and is not always the right neighbour: block 1 looks at block 2,
      // below and to its left. In the last column a block is paired with itself, so being flat is
      // enough, and i + 1 cannot run past 63.
      const bool right_column = Zscan8x8ToRaster[static_cast<size_t>(i)] % 8 == 7 || i == 63;
      const int next = right_column ? i : i + 1;
      if (pre.c8[static_cast<size_t>(i)] != 3 || pre.c8[static_cast<size_t>(next)] != 3) continue;
      // Only the four units of block i are changed; next gets its own test in the following round.
      // An LCU QP of 30 becomes 25 here, and 3 is clamped to 0.
      for (int u = 4 * i; u < 4 * i + 4; ++u) lcu.qp[static_cast<size_t>(u)] = static_cast<int8_t>(qp);
    }
  }
}

}  // namespace ovx_h265e
