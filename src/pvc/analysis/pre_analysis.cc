/*
 * Scores each new picture on a quarter-size copy, in 8x8 blocks that stand for 32x32 source
 * samples, and derives from the scores whether the scene changed, which rectangle is moving and
 * whether that rectangle is video. Analyse runs the stages in a fixed order: block costs give the
 * moving region, the region's statistics steer the block classes, and classes and coverage feed a
 * vote on the video flag. Two plane records alternate between current and previous picture. The
 * vote ring, region history and scene countdown carry over from call to call, so pictures must
 * arrive in sequence.
 */
#include "pvc/analysis/pre_analysis.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "pvc/rate/rate_control.h"

namespace ovx_pvc {
namespace {

// As the inter cost of a picture coded without reference, this loses to a real intra cost.
constexpr int32_t kNoCost = INT32_MAX;
constexpr int kUnchangedCost = 4;    // an inter cost at most this marks an unchanged block
constexpr int kSearchSteps = 8;      // diamond steps of the motion search
constexpr int kSkipSearchCost = 64;  // a zero-vector SAD below this needs no search
// Added to the intra SAD, so intra must win by a margin: an SAD of 96 counts as 101 and loses to
// an inter cost of 100.
constexpr int kIntraExtra = 5, kChromaIntraExtra = 2;
constexpr int kMinCoverage = 15;  // percent of the grid below which a region decides nothing
// Compared with the share of changed blocks. A 1920x1080 picture has 60 x 33 = 1980 whole blocks,
// so five must change: 5 / 1980 is just above 0.0025.
constexpr double kMinMovingShare = 0.0025;
// The gap between the two limits is hysteresis: a sum from 16 to 44 crosses neither, so a few
// stray votes do not toggle the flag.
constexpr int kVideoOn = 44, kVideoOff = 16;  // ring sums that switch the video flag

// Rounds a non-negative v up to a multiple of m: 1080 with 32 gives 1111 / 32 = 34, times 32 =
// 1088.
int RoundUp(int v, int m) { return (v + m - 1) / m * m; }

int Median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

// The grid (cols, rows) covers the size rounded up to 32, while whole_cols and whole_rows count
// complete blocks. For 1920x1080 the quarter plane is 480x272 and the grid 60x34, but there are 33
// whole rows. AnalyseBlocks visits whole blocks; the class and QP loops visit the full grid.
Geometry Geometry::For(int width, int height) {
  Geometry g;
  g.width = width;
  g.height = height;
  g.quarter_width = RoundUp(width, 32) / 4;
  g.quarter_height = RoundUp(height, 32) / 4;
  g.quarter_stride = RoundUp(g.quarter_width + 2 * kPlaneBorder, 32);
  g.chroma_stride = g.quarter_stride / 2;
  g.cols = g.quarter_width / 8;
  g.rows = g.quarter_height / 8;
  g.whole_cols = width / 32;
  g.whole_rows = height / 32;
  return g;
}

// Takes over the buffer pointers without allocating anything, so the buffers must stay valid while
// pictures are analysed. The class map is filled for the largest grid, so a smaller geometry also
// starts with kClassNone in its entries.
void PreAnalysis::Attach(const AnalysisBuffers& buffers, int max_cols, int max_rows) {
  buf_ = buffers;
  std::memset(buf_.block_class, kClassNone, static_cast<size_t>(max_cols) * max_rows);
}

// With 0.8 in the whole history, the next picture's threshold_ is 0.8 * 0.8 = 0.64.
void PreAnalysis::Reset() {
  for (double& r : intra_ratio_history_) r = 0.8;
}

// The pointers address sample (0, 0) inside the border, which makes small negative offsets valid.
// SetUpPicture and IntraCost depend on that for the row above and the column to the left.
PreAnalysis::Planes PreAnalysis::PlanesOf(int index) const {
  return {buf_.luma[index] + kPlaneBorder * geo_.quarter_stride + kPlaneBorder,
          buf_.chroma[index] + kPlaneBorder * geo_.chroma_stride + kPlaneBorder, buf_.mvs[index]};
}

// The stages must keep this order, because each reads what earlier ones left in buf_, region_ and
// the counters. A first picture is handled as intra even without a key frame, since the other
// plane record holds no picture to search.
void PreAnalysis::Analyse(const PvcKernelTable& k, const AnalysisInput& in, bool first, int scene_mode,
                          const RateControl& rc) {
  const bool intra = in.key_frame || first;
  result_ = AnalysisResult{};
  result_.intra_picture = intra;
  SetUpPicture(k, in);
  AnalyseBlocks(k, intra, scene_mode);
  ChromaCosts(k);
  if (region_.Present()) RefineRegion();
  RegionStatistics();
  ClassifyBlocks(k, in.video_area);
  DecideVideo(k, in);
  BlockMeasures(in, rc);
}

// The planes of the new picture become the current record; its first row and column are repeated into a
// one-sample top and left border.
void PreAnalysis::SetUpPicture(const PvcKernelTable& k, const AnalysisInput& in) {
  // Flips between records 0 and 1, so the picture analysed last becomes the reference without a
  // copy.
  current_ ^= 1;
  cur_ = PlanesOf(current_);
  prev_ = PlanesOf(current_ ^ 1);
  const int qs = geo_.quarter_stride, cs = geo_.chroma_stride;
  const int lw = in.width / 4, lh = in.height / 4, cw = in.width / 8, ch = in.height / 8;
  k.downscale4(in.y, in.width, cur_.luma, qs, lw, lh);
  k.downscale4(in.u, in.width / 2, cur_.chroma, cs, cw, ch);
  const auto border = [](uint8_t* p, int stride, int w, int h) {
    std::memcpy(p - stride, p, static_cast<size_t>(w));
    // Starts at row -1 to fill the corner sample too. It reads the first sample of the row above,
    // so the memcpy has to come first.
    for (int y = -1; y < h; ++y) p[y * stride - 1] = p[y * stride];
  };
  border(cur_.luma, qs, lw, lh);
  border(cur_.chroma, cs, cw, ch);
}

void PreAnalysis::AnalyseBlocks(const PvcKernelTable& k, bool intra, int scene_mode) {
  const Geometry& g = geo_;
  // Starts inside out, with left and top at their maximum and right and bottom at 0, so the first
  // changed block pulls the sides to itself.
  region_ = {g.cols - 1, g.rows - 1, 0, 0};
  double mean_ratio = 0;
  for (double r : intra_ratio_history_) mean_ratio += r;
  // The mean of the ring of earlier changed shares, times 0.8. A region must exceed it to count as
  // moving throughout.
  threshold_ = 0.8 * mean_ratio / kRingSize;

  int64_t best_sum = 0, intra_preferred = 0;
  static_blocks_ = 0;
  for (int r = 0; r < g.whole_rows; ++r) {
    buf_.row_intra[r] = 0;
    for (int c = 0; c < g.whole_cols; ++c) {
      const int i = Index(c, r);
      // The block is copied to work_ because the SAD kernels take it at the fixed kPvcBlockStride.
      k.copy8(work_[0], kPvcBlockStride, cur_.luma + 8 * r * g.quarter_stride + 8 * c, g.quarter_stride, 8);
      int32_t inter = kNoCost;
      bool changed = true;
      if (!intra) {
        // Vector limits are in quarter samples of the quarter plane. With 60 whole columns, column
        // 55 allows 1920 - 16 - 1760 = 144, which is 36 samples to the right; near the left edge a
        // width of 1920 caps it at 480, or 120 samples.
        max_mv_x_ = std::min(g.width / 4, 32 * g.whole_cols - 16 - 32 * c);
        max_mv_y_ = std::min(g.height / 4, 32 * g.whole_rows - 16 - 32 * r);
        // Uses vectors already found for the left and upper neighbours in this picture, so blocks
        // must be visited row by row from the left.
        inter = InterCost(k, c, r);
        buf_.inter_cost[i] = inter;
        if (inter <= kUnchangedCost) {
          changed = false;
          buf_.mode[i] = kModeUnchanged;
          ++static_blocks_;
        }
      } else {
        cur_.mvs[i] = {};
      }
      if (changed) {
        buf_.mode[i] = kModeChanged;
        buf_.intra_cost[i] = IntraCost(k, cur_.luma, g.quarter_stride, 8 * c, 8 * r, kIntraExtra, work_[0]);
        region_.left = std::min(region_.left, c);
        region_.right = std::max(region_.right, c);
        region_.top = std::min(region_.top, r);
        region_.bottom = std::max(region_.bottom, r);
      }
      // An unchanged block skipped the intra measurement, so this is the cost from the last time
      // it changed. It still enters the row sum, which keeps the intra total comparable from
      // picture to picture.
      const int32_t intra_cost = buf_.intra_cost[i];
      if (intra_cost < inter) ++intra_preferred;
      best_sum += std::min(inter, intra_cost);
      buf_.row_intra[r] += intra_cost;
    }
  }
  int64_t intra_sum = 0;
  for (int r = 0; r < g.whole_rows; ++r) intra_sum += buf_.row_intra[r];
  // Used as a divisor below, so the picture must be at least 32x32.
  const int64_t n = static_cast<int64_t>(g.whole_cols) * g.whole_rows;
  AnalysisResult& out = result_;
  // The lower bound of 1 keeps the ratio below from dividing by zero; the upper one fits the
  // 64-bit sum into the result field.
  out.total_intra_cost = static_cast<int32_t>(std::clamp<int64_t>(intra_sum, 1, INT32_MAX));
  out.total_cost = static_cast<int32_t>(std::clamp<int64_t>(best_sum, 1, INT32_MAX));
  out.mean_best_cost = static_cast<int32_t>(out.total_cost / n);
  out.mean_intra_cost = static_cast<int32_t>(out.total_intra_cost / n);
  out.intra_block_percent = static_cast<int32_t>(intra_preferred * 100 / n);
  out.non_static_share = static_cast<double>(n - static_blocks_) / static_cast<double>(n);
  const int64_t ratio = static_cast<int64_t>(out.total_cost) * 100 / out.total_intra_cost;

  // While the countdown runs, no new cut is looked for. It drops by one a picture, so scene_change
  // holds for just the picture that set it.
  if (countdown_ > 0) {
    countdown_ = std::max(0, countdown_ - 1);
  } else {
    // Mode 2 asks for stronger evidence. A ratio of 70 with 57 percent intra blocks is a cut in
    // the other modes but not in mode 2. In an intra picture both totals are equal, so the ratio
    // is 100 and it counts as a cut whenever the countdown is 0.
    const bool cut = scene_mode == 2 ? ratio >= 88 || (ratio >= 68 && out.intra_block_percent >= 60)
                                     : ratio >= 80 || (ratio >= 68 && out.intra_block_percent >= 55);
    if (cut) countdown_ = kSceneCountdown;
  }
  out.scene_change = countdown_ == kSceneCountdown;
}

// The motion search of one block on whole-sample vectors (multiples of 4 in quarter units of the quarter plane):
// the predictor and the neighbours' vectors, then a small diamond.
int32_t PreAnalysis::InterCost(const PvcKernelTable& k, int c, int r) {
  const Geometry& g = geo_;
  const int qs = g.quarter_stride;
  const uint8_t* origin = prev_.luma + 8 * r * qs + 8 * c;
  const auto at = [&](MotionVector v) { return origin + (v.y >> 2) * qs + (v.x >> 2); };
  const auto inside = [&](MotionVector v) { return v.x >= 0 && v.y >= 0 && v.x <= max_mv_x_ && v.y <= max_mv_y_; };

  MotionVector cand[5];
  int count = 2;  // the predictor and the zero vector, then the neighbours
  const MotionVector* mv = cur_.mvs;
  if (c > 0) cand[count++] = mv[Index(c - 1, r)];
  if (r > 0) {
    cand[count++] = mv[Index(c, r - 1)];
    // The last column has no upper right neighbour and takes the upper left one instead.
    if (c < g.cols - 1) {
      cand[count++] = mv[Index(c + 1, r - 1)];
    } else if (c > 0) {
      cand[count++] = mv[Index(c - 1, r - 1)];
    }
  }
  // Missing neighbours count as zero vectors, so the first block of a picture has a zero
  // predictor.
  const MotionVector s0 = count > 2 ? cand[2] : MotionVector{}, s1 = count > 3 ? cand[3] : MotionVector{},
                     s2 = count > 4 ? cand[4] : MotionVector{};
  cand[0] = {static_cast<int16_t>(Median3(s0.x, s1.x, s2.x)), static_cast<int16_t>(Median3(s0.y, s1.y, s2.y))};
  cand[1] = {};

  int32_t best = kNoCost;
  MotionVector best_mv{};
  const bool zero_predictor = cand[0] == MotionVector{};
  // A still block is the cheapest case: if the zero vector already scores below kSkipSearchCost,
  // the candidates and the diamond are skipped.
  if (zero_predictor) best = k.PvcSad[kPvc8x8](work_[0], kPvcBlockStride, at(cand[0]), qs);

  if (best >= kSkipSearchCost) {
    MotionVector list[5];
    int distinct = 0;
    for (int i = 0; i < count; ++i) {
      const auto adjust = [](int v, int hi) {
        // Rounds to the nearest whole sample after clamping: 5 becomes 7 & ~3 = 4, 6 becomes 8,
        // and negative components become 0 or, from -1 and -2, (v + 2) & ~3, also 0.
        return static_cast<int16_t>(std::clamp(v + 2, 0, std::max(0, hi)) & ~3);
      };
      const MotionVector a{adjust(cand[i].x, max_mv_x_), adjust(cand[i].y, max_mv_y_)};
      // A vector equal to an earlier one after rounding would only repeat its SAD. The predictor
      // is entered unconditionally, so list[0] is the predictor.
      if (i > 0 && std::find(list, list + distinct, a) != list + distinct) continue;
      list[distinct++] = a;
    }
    int first = 0;
    if (!zero_predictor) {
      best = k.PvcSad[kPvc8x8](work_[0], kPvcBlockStride, at(list[0]), qs);
      best_mv = list[0];
      first = 1;
    } else {
      first = 1;  // the predictor, (0, 0), is already measured
    }
    for (int i = first; i < distinct; ++i) {
      const int32_t cost = k.PvcSad[kPvc8x8](work_[0], kPvcBlockStride, at(list[i]), qs);
      if (cost < best) {
        best = cost;
        best_mv = list[i];
      }
    }
    // Left, down, right, up; after a move only the direction and its two neighbours.
    static constexpr int kDx[4] = {-4, 0, 4, 0}, kDy[4] = {0, 4, 0, -4};
    int last = -1;
    for (int step = 0; step < kSearchSteps; ++step) {
      int32_t scores[4];
      // The key holds the cost times 8 plus the direction number, 1 to 4, with 0 for staying. A
      // tie therefore keeps the present position, and among equal neighbours the lower direction
      // wins. At cost 100 the key is 800: a left neighbour with 100 gives 801 and loses, with 99
      // it gives 793 and wins, and 793 >> 3 is 99 again.
      int64_t best_key = static_cast<int64_t>(best) * 8;
      int move = -1;
      const auto nb = [&](int d) {
        return MotionVector{static_cast<int16_t>(best_mv.x + kDx[d]), static_cast<int16_t>(best_mv.y + kDy[d])};
      };
      if (last < 0) {
        k.PvcSadX4[kPvc8x8](work_[0], at(nb(0)), at(nb(1)), at(nb(2)), at(nb(3)), qs, scores);
        for (int d = 0; d < 4; ++d) {
          const int64_t key = static_cast<int64_t>(scores[d]) * 8 + d + 1;
          if (key < best_key) best_key = key, move = d;
        }
      } else {
        // Leaves out the way back. After a move right (2) it tries down (1), right (2) and up (3).
        const int dirs[3] = {(last + 3) % 4, last, (last + 1) % 4};
        k.PvcSadX3[kPvc8x8](work_[0], at(nb(dirs[0])), at(nb(dirs[1])), at(nb(dirs[2])), qs, scores);
        for (int j = 0; j < 3; ++j) {
          const int64_t key = static_cast<int64_t>(scores[j]) * 8 + dirs[j] + 1;
          if (key < best_key) best_key = key, move = dirs[j];
        }
      }
      if (move < 0) break;
      best_mv = nb(move);
      best = static_cast<int32_t>(best_key >> 3);
      last = move;
      // A step out of range is kept but ends the search, so the diamond reads no further than one
      // sample beyond the limits.
      if (!inside(best_mv)) break;
    }
  } else {
    best_mv = cand[0];
  }
  cur_.mvs[Index(c, r)] = best_mv;
  // Favours blocks that stayed in place. An SAD of 6 at the zero vector costs 4 and marks the
  // block unchanged; the same SAD with a motion vector costs 9. The floor is 1.
  int64_t cost = static_cast<int64_t>(best) - 2;
  if (!(best_mv == MotionVector{}) && cost + 5 <= INT32_MAX) cost += 5;
  return static_cast<int32_t>(std::max<int64_t>(1, cost));
}

// The three-mode intra cost of the 8x8 block at (x, y) of a plane whose top row and left column have their
// one-sample border, the block itself already in `work`.
int32_t PreAnalysis::IntraCost(const PvcKernelTable& k, const uint8_t* plane, int stride, int x, int y, int extra,
                               uint8_t* work) {
  alignas(16) uint8_t edge[9 * kPvcEdgeStride];
  // Leaves room for the row above and the column to the left, where the kernel finds its
  // predictors. The nine bytes copied next are the corner and the eight samples above. They come
  // from the source plane, not from coded samples.
  uint8_t* block = edge + kPvcEdgeStride + 8;
  const uint8_t* src = plane + y * stride + x;
  std::memcpy(block - kPvcEdgeStride - 1, src - stride - 1, 9);
  for (int j = 0; j < 8; ++j) block[j * kPvcEdgeStride - 1] = src[j * stride - 1];
  int32_t scores[3];
  k.PvcIntraSadX3Chroma8x8(work, block, scores);
  return std::min({scores[0], scores[1], scores[2]}) + extra;
}

void PreAnalysis::ChromaCosts(const PvcKernelTable& k) {
  const Geometry& g = geo_;
  // An 8x8 block of the chroma copy covers 64x64 source samples, which is two by two luma blocks.
  const int cw = g.width / 64, ch = g.height / 64, cs = g.chroma_stride;
  int64_t total = 0;
  for (int r = 0; r < ch; ++r) {
    for (int c = 0; c < cw; ++c) {
      int32_t& cost = buf_.chroma_intra[r * cw + c];
      k.copy8(work_[1], kPvcBlockStride, cur_.chroma + 8 * r * cs + 8 * c, cs, 8);
      int64_t inter = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) inter += buf_.inter_cost[Index(2 * c + i, 2 * r + j)];
      // When the four luma blocks barely changed, the chroma cost measured earlier is reused:
      // costs of 4, 4, 1 and 1 sum to 10 and keep it.
      if (inter > 10) cost = IntraCost(k, cur_.chroma, cs, 8 * c, 8 * r, kChromaIntraExtra, work_[1]);
      total += cost;
    }
  }
  result_.chroma_intra_total = total;
}

// Each side of the region moves in to the first row or column where a quarter of its extent changed.
void PreAnalysis::RefineRegion() {
  const BlockRegion before = region_;
  // The limits come from the region before trimming. With 20 columns, qw is 5 and an outer row
  // with three changed blocks is cut off. Below four columns qw is 0 and no row is trimmed.
  const int qw = (before.right - before.left + 1) / 4, qh = (before.bottom - before.top + 1) / 4;
  const auto changed_in_row = [&](int r) {
    int n = 0;
    for (int c = region_.left; c <= region_.right; ++c) n += buf_.mode[Index(c, r)] == kModeChanged;
    return n;
  };
  const auto changed_in_col = [&](int c) {
    int n = 0;
    for (int r = region_.top; r <= region_.bottom; ++r) n += buf_.mode[Index(c, r)] == kModeChanged;
    return n;
  };
  // The first index from `from` towards `to` (inclusive) that passes, or none.
  const auto first = [](int from, int to, auto passes) {
    const int step = from <= to ? 1 : -1;
    for (int i = from; i != to + step; i += step) {
      if (passes(i)) return i;
    }
    return -1;
  };
  // Top and bottom are settled first. The column counts then run over the trimmed rows, so
  // changing the order would change the result.
  if (const int r = first(before.top, before.bottom, [&](int i) { return changed_in_row(i) >= qw; }); r >= 0) {
    region_.top = r;
  }
  if (const int r = first(before.bottom, region_.top, [&](int i) { return changed_in_row(i) >= qw; }); r >= 0) {
    region_.bottom = r;
  }
  if (const int c = first(before.left, before.right, [&](int i) { return changed_in_col(i) >= qh; }); c >= 0) {
    region_.left = c;
  }
  if (const int c = first(before.right, region_.left, [&](int i) { return changed_in_col(i) >= qh; }); c >= 0) {
    region_.right = c;
  }
  // The region is stable if its four sides lie near those of one of the five latest entries read
  // from the history. On a 60x34 grid the tolerance is 3 columns and 2 rows.
  const int dx = std::max(2, geo_.cols / 16), dy = std::max(2, geo_.rows / 16);
  stable_ = false;
  for (int i = 0; i < 5 && !stable_; ++i) {
    const BlockRegion& h = history_[(ring_pos_ - i + kRingSize) % kRingSize];
    stable_ = std::abs(h.left - region_.left) <= dx && std::abs(h.right - region_.right) <= dx &&
              std::abs(h.top - region_.top) <= dy && std::abs(h.bottom - region_.bottom) <= dy;
  }
}

void PreAnalysis::RegionStatistics() {
  const bool valid = region_.Present() && result_.non_static_share > kMinMovingShare;
  // A coverage of 0 makes ClassifyBlocks stop early and DecideVideo vote for the flag it already
  // has.
  if (!valid) {
    ++frames_without_region_;
    hold_ = std::max(0, hold_ - 1);
    region_intra_ratio_ = 0;
    region_intra_percent_ = 0;
    coverage_ = 0;
    return;
  }
  int64_t intra_better = 0, changed = 0;
  for (int r = region_.top; r <= region_.bottom; ++r) {
    for (int c = region_.left; c <= region_.right; ++c) {
      const int i = Index(c, r);
      region_inter_total_ += static_cast<uint32_t>(buf_.inter_cost[i]);
      region_intra_total_ += static_cast<uint32_t>(buf_.intra_cost[i]);
      intra_better += buf_.inter_cost[i] > buf_.intra_cost[i];
      changed += buf_.mode[i] == kModeChanged;
    }
  }
  const int64_t area = static_cast<int64_t>(region_.right - region_.left + 1) * (region_.bottom - region_.top + 1);
  region_intra_percent_ = static_cast<int32_t>(intra_better * 100 / area);
  if (static_cast<double>(region_inter_total_) < 0.85 * static_cast<double>(region_intra_total_) ||
      region_intra_percent_ < 83) {
    hold_ = std::max(0, hold_ - 1);
  } else {
    hold_ = 5;
  }
  // Despite its name this is the share of changed blocks: 70 of 100 give 0.7.
  region_intra_ratio_ = static_cast<double>(changed) / static_cast<double>(area);
  // Percent of the full grid: a region of 30x20 blocks on 60x34 is 60000 / 2040 = 29.
  coverage_ = static_cast<int32_t>(area * 100 / (static_cast<int64_t>(geo_.rows) * geo_.cols));
  frames_without_region_ = 0;
}

// Few distinct values with sharp steps read as text and graphics (2), flat or smooth blocks as 1 or 3, and
// busy natural texture as 0.
uint8_t PreAnalysis::ClassOf(const PvcKernelTable& k, int c, int r) const {
  PvcBlockStats st;
  std::memset(&st, 0, sizeof st);
  const int qs = geo_.quarter_stride;
  const uint8_t* src = cur_.luma + 8 * r * qs + 8 * c;
  k.block_stats_8x8(src, qs, &st);
  const int n = st.distinct;
  const int d = st.values[0] - st.values[n - 1];
  const int rf = st.frequent_max - st.frequent_min + 1;
  const int f = st.frequent;
  const uint8_t edge_rule = st.edges > 5 ? 2 : st.bright > 24 ? 2 : 0;
  uint8_t cls;
  if (n >= kPvcFewColours) {
    cls = edge_rule;
  } else if (n == 1) {
    cls = 3;
  } else if (n <= 4) {
    // The spread is judged against the number of values. With two values, a difference of 5 gives
    // class 3, 8 gives 1 and 11 gives 2.
    cls = d <= n + 4 ? 3 : d > n + 8 ? 2 : 1;
  } else if (n <= 10) {
    cls = d > n + 10 ? 2 : 1;
  } else if (n <= 30) {
    if (d > 100) {
      cls = 2;
    } else if (d < 60) {
      cls = f >= 4 ? 1 : st.repeats > 15 ? 2 : 1;
    } else if (f >= 6 && f <= 10) {
      cls = rf > 100 ? 2 : edge_rule;
    } else if (f <= 5) {
      cls = rf > 5 ? 2 : edge_rule;
    } else {
      cls = rf < 20 ? 1 : rf > 90 ? 2 : edge_rule;
    }
  } else {
    cls = d < 90 ? 1 : d < 121 ? edge_rule : (f > 11 || rf > 11) ? 1 : edge_rule;
  }
  // A block that intra prediction handles almost without error is class 3 whatever its statistics
  // say.
  if (buf_.intra_cost[Index(c, r)] < 64) cls = 3;
  return cls;
}

void PreAnalysis::ClassifyBlocks(const PvcKernelTable& k, int video_area) {
  const Geometry& g = geo_;
  const bool scene = countdown_ == kSceneCountdown;
  // No classes are needed without a usable region, or when a large one changes strongly enough to
  // be voted video directly. content_class_ then keeps its earlier value.
  if (frames_without_region_ > 0 || coverage_ < kMinCoverage ||
      ((countdown_ == 0 || stable_) && coverage_ > video_area && region_intra_ratio_ > threshold_)) {
    for (int i = 0; i < g.rows * g.cols; ++i)
      if (buf_.mode[i] != kModeUnchanged) buf_.block_class[i] = kClassNone;
    return;
  }
  int64_t counted[5] = {};
  // An unchanged block keeps a class it already has, which saves the statistics kernel for changed
  // or unclassified ones.
  const auto refresh = [&](int c, int r) {
    const int i = Index(c, r);
    if (buf_.block_class[i] == kClassNone || buf_.mode[i] != kModeUnchanged) buf_.block_class[i] = ClassOf(k, c, r);
  };
  const BlockRegion& reg = region_;
  // A region above video_area is judged by its own interior, without its outermost rows and
  // columns. A smaller one is judged by what surrounds it. After a cut the large case counts the
  // whole grid.
  if (coverage_ > video_area) {
    for (int r = 0; r < g.rows; ++r) {
      for (int c = 0; c < g.cols; ++c) {
        const int i = Index(c, r);
        if (scene) {
          buf_.block_class[i] = ClassOf(k, c, r);
          ++counted[buf_.block_class[i]];
        } else if (reg.top < r && r < reg.bottom && reg.left < c && c < reg.right) {
          refresh(c, r);
          ++counted[buf_.block_class[i]];
        } else {
          buf_.block_class[i] = kClassNone;
        }
      }
    }
  } else {
    const auto outside = [&](int c, int r) {
      return r < region_.top || r > region_.bottom || c < region_.left || c > region_.right;
    };
    for (int r = 0; r < g.rows; ++r) {
      for (int c = 0; c < g.cols; ++c) {
        const int i = Index(c, r);
        if (scene) {
          buf_.block_class[i] = ClassOf(k, c, r);
        } else if (outside(c, r)) {
          refresh(c, r);
        } else {
          buf_.block_class[i] = kClassNone;
        }
      }
    }
    if (!scene) {
      const auto text_in_row = [&](int r) {
        int n = 0;
        for (int c = region_.left; c <= region_.right; ++c) n += buf_.block_class[Index(c, r)] == 2;
        return n;
      };
      const auto text_in_col = [&](int c) {
        int n = 0;
        for (int r = region_.top; r <= region_.bottom; ++r) n += buf_.block_class[Index(c, r)] == 2;
        return n;
      };
      // The region grows over the rows and columns next to it until one holds enough text.
      const auto rows_pass = [&] {
        // The region's blocks were just set to kClassNone, so its edge rows hold no text yet and
        // move out at least one row unless they lie at the grid's edge. The limit stays fixed
        // during the pass.
        const int q = (region_.right - region_.left + 1) / 4;
        while (region_.top > 0 && text_in_row(region_.top) <= q) --region_.top;
        while (region_.bottom < g.rows - 1 && text_in_row(region_.bottom) <= q) ++region_.bottom;
      };
      const auto cols_pass = [&] {
        const int q = (region_.bottom - region_.top + 1) / 4;
        while (region_.left > 0 && text_in_col(region_.left) <= q) --region_.left;
        while (region_.right < g.cols - 1 && text_in_col(region_.right) <= q) ++region_.right;
      };
      // The shorter dimension grows first, and the second pass then counts over the widened
      // extent.
      if (region_.right - region_.left < region_.bottom - region_.top) {
        cols_pass();
        rows_pass();
      } else {
        rows_pass();
        cols_pass();
      }
      coverage_ = static_cast<int32_t>(static_cast<int64_t>(region_.right - region_.left) *
                                       (region_.bottom - region_.top) * 100 / (static_cast<int64_t>(g.rows) * g.cols));
      // Grown beyond video_area, the region takes class 1 at once, which leads DecideVideo to a
      // vote for video unless its coverage or threshold tests decide earlier.
      if (coverage_ > video_area) {
        content_class_ = 1;
        return;
      }
    }
    for (int r = 0; r < g.rows; ++r) {
      for (int c = 0; c < g.cols; ++c) {
        if (outside(c, r)) ++counted[buf_.block_class[Index(c, r)]];
      }
    }
  }
  const int64_t total = counted[0] + counted[1] + counted[2] + counted[3] + counted[4];
  const int64_t k1 = counted[1], k2 = counted[2], k3 = counted[3], s = k1 + k2 + k3;
  // Class 4 means too few blocks had a class from 1 to 3, and DecideVideo then repeats the present
  // flag. As an example of the other branches, counts of 10, 30 and 60 give s = 100; class 3
  // dominates, but 30 exceeds both 20 and 80 percent of 10, so the content is 2.
  if (s < total * 10 / 100) {
    content_class_ = 4;
  } else if (k3 > s * 50 / 100) {
    content_class_ = k2 <= s * 20 / 100 || k2 <= k1 * 80 / 100 ? 1 : 2;
  } else if (k2 <= s * 10 / 100) {
    content_class_ = 1;
  } else if (k1 <= s * 20 / 100) {
    content_class_ = 2;
  } else {
    content_class_ = k2 <= k1 ? 1 : 2;
  }
}

void PreAnalysis::DecideVideo(const PvcKernelTable& k, const AnalysisInput& in) {
  int raw;
  if (coverage_ < kMinCoverage) {
    raw = video_;
  } else if ((countdown_ != 0 && !stable_) || coverage_ <= in.video_area || region_intra_ratio_ <= threshold_) {
    raw = content_class_ == 2 ? 0 : content_class_ == 1 ? 1 : video_;
  } else {
    raw = 1;
  }
  ring_[ring_pos_] = static_cast<uint8_t>(raw);
  scroll_ = 0;
  // Scrolling text also moves as a whole, so a scroll turns this picture's vote for video into 0.
  if (in.scroll_check && raw == 1 && ScrollFound(k)) ring_[ring_pos_] = 0;

  int sum = 0;
  for (uint8_t b : ring_) sum += b;
  const auto clear_ring = [&] { std::memset(ring_, 0, sizeof ring_); };
  // Filling the ring on a switch sets the sum to its extreme, so it takes many opposite votes to
  // switch back.
  if (video_ == 0 && sum > kVideoOn) {
    video_ = 1;
    std::memset(ring_, 1, sizeof ring_);
  } else if (video_ == 1 && sum < kVideoOff) {
    video_ = 0;
    clear_ring();
  } else if (video_ == 1 && countdown_ == 1) {
    bool recent = false;
    for (int i = 0; i < 5; ++i) recent |= ring_[(ring_pos_ - i + kRingSize) % kRingSize] == 1;
    if (!recent) {
      video_ = 0;
      clear_ring();
    }
  }
  if (frames_without_region_ > 5) {
    video_ = 0;
    clear_ring();
  }
  // The history learns from steady video alone. The floor of 0.4 keeps a single calm picture from
  // pulling the threshold far down.
  if (countdown_ == 0 && video_ == 1 && ring_[ring_pos_] == 1)
    intra_ratio_history_[ring_pos_] = std::max(region_intra_ratio_, 0.4);
  // The region is stored after the advance, so history_[ring_pos_] is the latest entry when
  // RefineRegion next reads it.
  ring_pos_ = (ring_pos_ + 1) % kRingSize;
  if (region_.Present()) {
    last_region_ = region_;
    history_[ring_pos_] = region_;
  }
}

// The region scrolls as a whole when most of nine cells spread over it find their strongest block again a few
// rows up or down in the previous picture, all by about the same amount.
bool PreAnalysis::ScrollFound(const PvcKernelTable& k) {
  const BlockRegion& reg = region_;
  if (reg.right - reg.left + 1 <= 4 || reg.bottom - reg.top + 1 <= 4) return false;
  // The cells take the middle three fifths in each direction. With right - left = 20, cw is 4 and
  // the cells start 4, 8 and 12 columns from the left.
  const int cw = (reg.right - reg.left) / 5, ch = (reg.bottom - reg.top) / 5;
  bool valid[9] = {};
  int shift[9] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int cell = 3 * i + j;
      int best_c = -1, best_r = -1;
      int32_t best_cost = -1;
      for (int r = reg.top + ch * (i + 1); r < reg.top + ch * (i + 2); ++r) {
        for (int c = reg.left + cw * (j + 1); c < reg.left + cw * (j + 2); ++c) {
          if (buf_.intra_cost[Index(c, r)] > best_cost) {
            best_cost = buf_.intra_cost[Index(c, r)];
            best_c = c;
            best_r = r;
          }
        }
      }
      // A block this cheap has too little detail for its match to show a shift.
      if (best_cost <= 200) continue;
      valid[cell] = VerticalSearch(k, best_c, best_r, &shift[cell]);
    }
  }
  int valid_cells = 0;
  for (bool v : valid) valid_cells += v;
  if (valid_cells < 6) return false;
  struct Spread {
    int64_t variance;
    int mean;
  };
  const auto spread = [&](int a, int b) {
    int m = 0, sum = 0;
    for (int i = a; i < b; ++i)
      if (valid[i]) ++m, sum += shift[i];
    // A group without valid cells gets a variance that fails the limits below.
    if (m == 0) return Spread{INT32_MAX, 0};
    int mean = sum / m;
    if (sum % m != 0) ++mean;
    int64_t var = 0;
    for (int i = a; i < b; ++i)
      if (valid[i]) var += static_cast<int64_t>(shift[i] - mean) * (shift[i] - mean);
    return Spread{var / m, mean};
  };
  const Spread sa = spread(0, 6), sb = spread(3, 9), sc = spread(0, 3), sd = spread(3, 6), se = spread(6, 9);
  // The average shift must exceed one row, and over 30 percent of the region must have changed.
  if (!(std::abs((sa.mean + sb.mean) / 2) > 1 && region_intra_ratio_ > 0.3)) return false;
  // A positive shift means the content lay lower in the previous picture and has moved up,
  // recorded as 1; a negative one gives 2. Either six cells agree loosely or two neighbouring rows
  // of cells agree closely.
  if ((sa.variance < 50 && sa.mean > 0) || (sc.variance < 4 && sd.variance < 4 && sc.mean > 0 && sd.mean > 0) ||
      (se.variance < 4 && sd.variance < 4 && sd.mean > 0 && se.mean > 0 && std::abs(sd.mean - se.mean) < 3)) {
    scroll_ = 1;
  } else if ((sb.variance < 50 && sb.mean < 0) || (se.variance < 4 && sd.variance < 4 && sd.mean < 0 && se.mean < 0) ||
             (sc.variance < 4 && sd.variance < 4 && sd.mean < 0 && sc.mean < 0 && std::abs(sd.mean - sc.mean) < 3)) {
    scroll_ = 2;
  }
  return scroll_ != 0;
}

// Looks for the block in the same column of the previous picture, in groups of four rows that
// spread out from y in both directions. Up to 32 steps reach 123 rows each way, within the
// picture. The position y itself is measured first, and later rows replace it only when strictly
// better.
VerticalMatch SearchVertically(const PvcKernelTable& k, const uint8_t* block, const uint8_t* prev, int stride, int x,
                               int y, int width, int height) {
  const int lo = 4, hi_x = width - 4, hi_y = height - 4;
  const auto inside = [&](int px, int py) { return px >= lo && px <= hi_x && py >= lo && py <= hi_y; };
  const uint8_t* column = prev + x;
  const auto row = [&](int ry) { return column + ry * stride; };
  VerticalMatch best{k.PvcSad[kPvc8x8](block, kPvcBlockStride, row(y), stride), y};
  // About 2.3 per sample over 64 samples; a match below this ends the search.
  constexpr int32_t kGoodEnough = 150;
  // The rows just above are always tried: a block that barely changed in place may still match exactly a
  // little higher up.
  for (int step = 0; step < 32; ++step) {
    int32_t scores[4];
    if (inside(x, y + 4 * step)) {
      const int base = y + 4 * step;
      k.PvcSadX4[kPvc8x8](block, row(base - 1), row(base - 2), row(base - 3), row(base - 4), stride, scores);
      for (int i = 0; i < 4; ++i)
        if (scores[i] < best.cost) best = {scores[i], base - 1 - i};
    }
    if (best.cost < kGoodEnough) break;
    if (inside(x, y - 4 * step)) {
      const int base = y - 4 * step;
      k.PvcSadX4[kPvc8x8](block, row(base + 1), row(base + 2), row(base + 3), row(base + 4), stride, scores);
      for (int i = 0; i < 4; ++i)
        if (scores[i] < best.cost) best = {scores[i], base + 1 + i};
    }
    if (best.cost < kGoodEnough) break;
  }
  return best;
}

// The block of (c, r) found again a few rows up or down in the previous picture, better than its motion search
// found it.
bool PreAnalysis::VerticalSearch(const PvcKernelTable& k, int c, int r, int* displacement) {
  const int qs = geo_.quarter_stride;
  const int x = 8 * c, y = 8 * r;
  k.copy8(work_[0], kPvcBlockStride, cur_.luma + y * qs + x, qs, 8);
  const VerticalMatch m = SearchVertically(k, work_[0], prev_.luma, qs, x, y, geo_.width / 4, geo_.height / 4);
  // The match must also beat the ordinary motion search, otherwise the vertical shift explains
  // nothing new. The displacement is in rows of the quarter plane, so 1 stands for four source
  // rows.
  if (m.cost < 800 && m.cost < buf_.inter_cost[Index(c, r)]) {
    *displacement = m.row - y;
    return true;
  }
  return false;
}

// Activity, skin tone and block QP of every 32x32 block; the partial blocks at the right and bottom edges are
// measured over the samples they have.
void PreAnalysis::BlockMeasures(const AnalysisInput& in, const RateControl& rc) {
  // With the three measures off, the zeros set by Analyse remain in the result.
  if (!in.activity && !in.skin && !in.block_qp) return;
  const Geometry& g = geo_;
  const int w = in.width, h = in.height, cw = w / 2;
  int64_t activity_sum = 0, skin_sum = 0, qp_sum = 0;
  for (int r = 0; r < g.rows; ++r) {
    for (int c = 0; c < g.cols; ++c) {
      // At 1920x1080 the last block row starts at 1056 and ends at 1080, so it is 24 rows high.
      const int x0 = 32 * c, y0 = 32 * r, x1 = std::min(w, x0 + 32), y1 = std::min(h, y0 + 32);
      int activity = 0;
      if (in.activity) {
        int64_t sum = 0;
        const int64_t n = static_cast<int64_t>(x1 - x0) * (y1 - y0);
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) sum += in.y[static_cast<size_t>(y) * w + x];
        // Adding n / 2 rounds to nearest. A block half 100 and half 120 has a mean of 110 and an
        // activity of 10.
        const int64_t mean = (sum + n / 2) / n;
        int64_t dev = 0;
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) dev += std::abs(in.y[static_cast<size_t>(y) * w + x] - mean);
        activity = static_cast<int>((dev + n / 2) / n);
        activity_sum += activity;
      }
      bool skin = false;
      if (in.skin) {
        int hits = 0, n = 0;
        for (int y = y0 / 2; y < y1 / 2; ++y) {
          for (int x = x0 / 2; x < x1 / 2; ++x, ++n) {
            const int cb = in.u[static_cast<size_t>(y) * cw + x], cr = in.v[static_cast<size_t>(y) * cw + x];
            hits += cb >= 100 && cb <= 127 && cr >= 135 && cr <= 160;
          }
        }
        // At least half of the chroma samples must fall in the skin range.
        skin = n > 0 && 2 * hits >= n;
        skin_sum += skin;
      }
      if (in.block_qp) {
        // A measure that is switched off is passed as 0 or false, so the QP does not depend on it.
        const int8_t qp = rc.BlockQp(in.activity ? activity : 0, in.skin && skin);
        buf_.block_qp[Index(c, r)] = qp;
        qp_sum += qp;
      }
    }
  }
  const int64_t blocks = static_cast<int64_t>(g.rows) * g.cols;
  result_.avg_activity = in.activity ? static_cast<int32_t>(activity_sum / blocks) : 0;
  result_.skin_ratio = in.skin ? static_cast<int32_t>(skin_sum / blocks) : 0;
  result_.avg_block_qp = in.block_qp ? static_cast<int32_t>(qp_sum / blocks) : 0;
}

}  // namespace ovx_pvc
