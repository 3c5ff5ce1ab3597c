/*
 * Measures how costly each picture is to code by working on a half-size copy of its luma. The copy
 * is built with replicated borders, then one pass in raster order gives each 8x8 block a motion
 * vector, an inter cost and an intra cost, and sums these into picture-wide figures. All results
 * live in PreAnalysisState, which the rate control reads afterwards. Memory and geometry must be
 * set up first, and the plane must be downscaled before the costs are taken, since the intra
 * predictors and the search read its borders.
 */
#include "h264_encoder/preanalysis/pre_analysis.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "h264_encoder/analysis/integer_search.h"
#include "h264_encoder/analysis/macroblock.h"
#include "h264_encoder/encoder_context.h"

namespace ovx_h264e {
namespace {

// Eight half-resolution samples span one 16x16 macroblock, so a block's index is also its index in
// mb_cost and intra_flags.
constexpr int kBlock = 8;

int HalfStride(int half_width, int alignment) {
  return (half_width + 2 * kHalfBorder + alignment - 1) / alignment * alignment;
}

}  // namespace

// Sizes are rounded up to whole macroblocks first: 1920x1080 with alignment 64 gives 960x544, a
// stride of 1024 and 608 rows, or 622592 bytes.
size_t HalfPlaneBytes(int max_width, int max_height, int alignment) {
  const int hw = (max_width + 15) / 16 * 8, hh = (max_height + 15) / 16 * 8;
  return static_cast<size_t>(HalfStride(hw, alignment)) * static_cast<size_t>(hh + 2 * kHalfBorder);
}

bool AllocatePreAnalysis(PreAnalysisState& pa, BlockPool& pool, int max_mb_count, const DspFunctionTable& dsp) {
  pa.mb_cost = pool.TakeArray<int32_t>(static_cast<size_t>(max_mb_count));
  pa.intra_flags = pool.TakeArray<int32_t>(static_cast<size_t>(max_mb_count));
  // The vector cost of lambda 1, as the encoder's table of QP 0 to 15.
  int16_t* table = pool.TakeArray<int16_t>(2 * kMvCostRange + 1);
  if (!pa.mb_cost || !pa.intra_flags || !table) return false;
  table[kMvCostRange] = 1;
  dsp.BuildMvCostTable(table + kMvCostRange, 1, 1.0f * 1.718f + 0.5f);
  // The pointer is to the middle of the 2 * kMvCostRange + 1 entries, so negative vector
  // differences index the lower half.
  pa.mv_cost = table + kMvCostRange;
  return true;
}

void SetPreAnalysisGeometry(PreAnalysisState& pa, int width, int height, int alignment, int steps) {
  pa.half_width = width / 2;
  pa.half_height = height / 2;
  pa.half_stride = HalfStride(pa.half_width, alignment);
  // Skips 32 border rows and then 32 border columns; at a stride of 1024 the first sample lies at
  // 32800.
  pa.origin = (pa.half_stride + 1) * kHalfBorder;
  pa.steps = steps;
}

void AvcEncBuildLowres(const DspFunctionTable& dsp, const uint8_t* src, int stride, uint8_t* dst, int hw, int hh,
                       int hs) {
  // The kernel takes all but the last 16 columns of all but the last row; the rest directly.
  if (hw > 16 && hh > 1) dsp.DownscaleHalf(src, dst, stride, hs, hw - 16, hh - 1);
  // Averages each vertical pair, then the two results, rounding up both times: columns (0, 1) and
  // (0, 0) give 1 and 0, then 1, though the plain mean is 0.25.
  auto one = [&](int x, int y) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(2 * y) * stride;
    const uint8_t* q = p + stride;
    const int a = (p[2 * x] + q[2 * x] + 1) >> 1, b = (p[2 * x + 1] + q[2 * x + 1] + 1) >> 1;
    dst[y * hs + x] = static_cast<uint8_t>((a + b + 1) >> 1);
  };
  // With hw = 960 the kernel has filled columns 0 to 943 and the loop adds 944 to 959; when the
  // kernel was not called, the loop covers whole rows.
  const int from = hw > 16 && hh > 1 ? hw - 16 : 0;
  for (int y = 0; y + 1 < hh; ++y)
    for (int x = from; x < hw; ++x) one(x, y);
  for (int x = 0; x < hw; ++x) one(x, hh - 1);
  // The side borders come first, because the rows copied above and below include them and so fill
  // the corners too.
  for (int y = 0; y < hh; ++y) {
    uint8_t* row = dst + y * hs;
    std::memset(row - kHalfBorder, row[0], kHalfBorder);
    std::memset(row + hw, row[hw - 1], kHalfBorder);
  }
  const size_t span = static_cast<size_t>(hw) + 2 * kHalfBorder;
  for (int y = 1; y <= kHalfBorder; ++y) {
    std::memcpy(dst - kHalfBorder - y * hs, dst - kHalfBorder, span);
    std::memcpy(dst - kHalfBorder + (hh - 1 + y) * hs, dst - kHalfBorder + (hh - 1) * hs, span);
  }
}

void PreAnalysisDownscale(const DspFunctionTable& dsp, const uint8_t* src, int stride, PreAnalysisState& pa) {
  AvcEncBuildLowres(dsp, src, stride, pa.cur_plane + pa.origin, pa.half_width, pa.half_height, pa.half_stride);
}

namespace {

// The vector of the 8x8 block at column bx, row by against the reference block `ref`, left in pa.cur_mv,
// from the median and the zero vector, then its neighbours' vectors and a diamond walk; its inter cost.
int64_t PreAnalysisBlockMotion(PreAnalysisState& pa, const DspFunctionTable& dsp, const uint8_t* block,
                               const uint8_t* ref, int bx, int by) {
  const int cols = pa.half_width / kBlock, rows = pa.half_height / kBlock;
  const int hs = pa.half_stride;
  const int b = by * cols + bx;
  // Slots 0 and 1 are held for the median and the zero vector; neighbours start at slot 2. Raster
  // order guarantees that the left and upper vectors are already final. The last column has no
  // upper right block and takes the upper left one instead.
  MotionVector list[5];
  int n = 2;
  if (bx > 0) list[n++] = pa.cur_mv[b - 1];
  if (by > 0) {
    list[n++] = pa.cur_mv[b - cols];
    if (bx < cols - 1) {
      list[n++] = pa.cur_mv[b - cols + 1];
    } else if (bx > 0) {
      list[n++] = pa.cur_mv[b - cols - 1];
    }
  }
  // Missing neighbours count as zero, so in the top row a lone left vector of (8, 0) still gives a
  // median of zero.
  const MotionVector e2 = n > 2 ? list[2] : MotionVector{}, e3 = n > 3 ? list[3] : MotionVector{},
                     e4 = n > 4 ? list[4] : MotionVector{};
  list[0] = Mv(MedianOf3(e2.x, e3.x, e4.x), MedianOf3(e2.y, e3.y, e4.y));
  list[1] = MotionVector{};
  // The limits are in quarter samples, 32 to a block, and let a block hang at most 4 samples
  // outside the picture: for bx = 0 and 120 columns, x runs from -16 to 3824, which is -4 to 956
  // samples. The replicated border covers the overhang.
  IntegerSearch s{dsp.Sad.Sad8x8,
                  dsp.SadX3.SadX3_8x8,
                  dsp.SadX4.SadX4_8x8,
                  block,
                  ref,
                  hs,
                  pa.mv_cost,
                  list[0],
                  MvLimits{-16 - 32 * bx, 32 * (cols - bx) - 16, -16 - 32 * by, 32 * (rows - by) - 16}};
  // With a zero median the unmoved block is tried first; a result under 64, less than one level
  // per sample, skips the search altogether.
  if (list[0] == MotionVector{}) s.best = s.Sad(0, 0);
  if (s.best >= 64) {
    s.EvalMvCandidatesRounded(n, list);
    s.DiamondSearch(pa.steps);
  }
  // The vector's own cost is taken off the result: a best of 200 with a non-zero vector costing 6
  // gives 200 - 2 + 5 - 6 = 197. The floor of 1 catches a perfect match, which would otherwise go
  // negative.
  const int vc = s.VectorCost(s.best_mv.x, s.best_mv.y);
  int64_t c = static_cast<int64_t>(s.best) - 2;
  if (s.best_mv != MotionVector{} && c + 5 <= 0x7FFFFFFF) c += 5;  // against moving blocks
  pa.cur_mv[b] = s.best_mv;
  return std::max<int64_t>(1, c - vc);
}

// The intra cost of the 8x8 block at `cur` (in the half-resolution plane of row distance hs): the
// chroma-style predictors from its half-resolution neighbours.
int64_t PreAnalysisBlockIntra(const DspFunctionTable& dsp, const uint8_t* block, const uint8_t* cur, int hs) {
  alignas(64) uint8_t pred[(kBlock + 1) * kRecStride];
  uint8_t* p = pred + kRecStride + 8;
  // Copies the corner, the 8 samples above and 8 more to the right. Blocks at the picture's edge
  // read them from the border. The neighbours are source samples, as nothing has been
  // reconstructed yet.
  std::memcpy(p - kRecStride - 1, cur - hs - 1, 17);
  for (int y = 0; y < kBlock; ++y) p[y * kRecStride - 1] = cur[y * hs - 1];
  int32_t c3[3];
  dsp.IntraSadX3Chroma(block, p, c3);
  return std::min(c3[0], std::min(c3[1], c3[2])) + 5;
}

// The block pass of both analysers. `encoder` also fills the per-macroblock arrays and applies the
// long-term rule.
void BlockCosts(PreAnalysisState& pa, const DspFunctionTable& dsp, bool first, bool encoder) {
  const int cols = pa.half_width / kBlock, rows = pa.half_height / kBlock;
  const int hs = pa.half_stride;
  const uint8_t* cur = pa.cur_plane + pa.origin;
  const bool search = !first && pa.ref_plane;
  const uint8_t* ref = search ? pa.ref_plane + pa.origin : nullptr;
  const bool ltr = encoder && pa.long_term_base;
  alignas(64) uint8_t block[kBlock * kEncStride];
  int64_t cost_sum = 0, intra_sum = 0, vector_sum = 0;
  int intra_better = 0;
  for (int by = 0; by < rows; ++by) {
    for (int bx = 0; bx < cols; ++bx) {
      const int offset = by * kBlock * hs + bx * kBlock;
      // The outer ring of blocks is left out of the picture sums and the intra count, but still
      // gets its per-macroblock values.
      const bool inner = bx > 0 && by > 0 && bx < cols - 1 && by < rows - 1;
      const int b = by * cols + bx;
      dsp.Copy8(block, kEncStride, cur + offset, hs, kBlock);
      // Without a search, inter stays at the largest 32-bit value, so intra wins; 64-bit
      // arithmetic keeps 3 * inter below from overflowing.
      int64_t inter = 0x7FFFFFFF;
      MotionVector& mv = pa.cur_mv[b];
      mv = MotionVector{};
      if (search) {
        inter = PreAnalysisBlockMotion(pa, dsp, block, ref + offset, bx, by);
        vector_sum += std::abs(mv.x) + std::abs(mv.y);
      }
      const int64_t intra = PreAnalysisBlockIntra(dsp, block, cur + offset, hs);
      if (inner && intra < inter) ++intra_better;
      const int64_t best = std::min(intra, inter);
      // With a long-term base, the cheaper cost counts double: intra 300 and inter 120 give 240.
      const int64_t block_cost = ltr ? 2 * best : best;
      if (inner) {
        cost_sum += block_cost;
        intra_sum += intra;
      }
      if (encoder) {
        pa.intra_flags[b] = (ltr || intra < 3 * inter) ? 1 : 0;
        pa.mb_cost[b] = static_cast<int32_t>(std::min<int64_t>(first ? intra : block_cost, 0x7FFFFFFF));
      }
    }
  }
  const int64_t picture = first ? intra_sum : cost_sum;
  // The lower bound gives even a flat picture a non-zero cost; the rate control takes a complexity
  // of zero as unusable.
  pa.picture_cost = static_cast<int32_t>(std::clamp<int64_t>(picture, 1, 0x7FFFFFFF));
  if (search) {
    // The scale is relative to 352x288, so 704x576 gives 2: vectors averaging 16 quarter samples
    // (|x| + |y|) are 4 samples, or a level of 2.
    const double scale = std::sqrt(4.0 * pa.half_width * pa.half_height / 101376.0);
    // NOLINTNEXTLINE(bugprone-integer-division): the vector sum is quartered as a whole number
    pa.motion_level = static_cast<double>(vector_sum / 4) / scale / (static_cast<double>(rows) * cols);
  }
  // The divisor is the number of inner blocks: at 704x576, 42 * 34 = 1428, so 357 blocks cheaper
  // in intra give 0.25. A picture without a search counts as fully intra.
  pa.intra_ratio = search ? static_cast<double>(intra_better) / ((rows - 2.0) * (cols - 2.0)) : 1.0;
}

}  // namespace

void PreAnalysisCosts(PreAnalysisState& pa, const DspFunctionTable& dsp, bool first) {
  BlockCosts(pa, dsp, first, true);
}

void PreAnalyserCosts(PreAnalysisState& pa, const DspFunctionTable& dsp, bool first) {
  BlockCosts(pa, dsp, first, false);
}

namespace {

// Keeps the sum of the last four values, newest first, without adding them up again: pushing 5
// onto {1, 2, 3, 4} leaves {5, 1, 2, 3}, left = 4 and sum = 11.
void Push(double (&history)[4], double& left, double& sum, double value) {
  left = history[3];
  sum -= left;
  for (int i = 3; i > 0; --i) history[i] = history[i - 1];
  history[0] = value;
  sum += value;
}

}  // namespace

void PreAnalyseFrame(Encoder& enc) {
  PreAnalysisState& pa = *enc.pa;
  // The plane and vectors belong to the frame, not to this state, so a frame later used as refs[0]
  // brings its half-resolution plane with it.
  pa.cur_plane = enc.current->half_plane;
  pa.cur_mv = enc.current->half_mv;
  pa.ref_plane = enc.frame_type != IKV264E_FRAME_IDR && enc.ref_count > 0 ? enc.refs[0]->half_plane : nullptr;
  pa.long_term_base = enc.ltr_requested ? 1 : 0;
  PreAnalysisDownscale(enc.dsp, enc.src_y, enc.src_stride, pa);
  PreAnalysisCosts(pa, enc.dsp, enc.since_idr == 0);
  Push(pa.intra_history, pa.intra_left, pa.intra_sum, pa.intra_ratio);
  Push(pa.motion_history, pa.motion_left, pa.motion_sum, pa.motion_level);
  // An intra ratio is at most 1, so a sum above 3.0 takes four high pictures in a row, averaging
  // over 0.75; the motion limit is an average over 7.5. all_intra looks at the current picture
  // alone.
  pa.activity = (pa.intra_sum > 3.0 || pa.motion_sum > 30.0) ? 1 : 0;
  pa.all_intra = pa.intra_ratio > 0.85 ? 1 : 0;
}

}  // namespace ovx_h264e
