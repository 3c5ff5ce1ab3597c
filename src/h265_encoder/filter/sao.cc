/*
 * Runs sample adaptive offset on one LCU of deblocked samples: it measures how the source differs
 * from them, picks offsets by rate-distortion cost and writes the corrected samples to the
 * picture. SaoLcu drives the steps in order: copy the samples, gather statistics, decide, expand
 * the tables, apply, store the parameters. The written area lies 9 samples up and to the left of
 * the LCU, so it also uses the parameters of the left, upper and upper-left LCUs. Unfiltered
 * samples survive in the row worker's copy and in the picture's saved rows, which SaoSaveRows
 * refreshes from that copy before the next LCU replaces it.
 */
#include "h265_encoder/filter/sao.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/rdcost/rd_estimate.h"

namespace ovx_h265e {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Edge index 2 + sign(c - a) + sign(c - b) to category.
constexpr int kEdgeCategory[5] = {1, 2, 0, 3, 4};

// Adds to the row's totals instead of setting them, so the caller has to start from cleared
// statistics. Flat or monotonic samples (index 2) land in entry 0, which EdgeOffsets never reads.
void AddEdge(const int (&counts)[5], const int64_t (&sums)[5], int32_t* row_sums, int32_t* row_counts) {
  for (int e = 0; e < 5; ++e) {
    row_counts[kEdgeCategory[e]] += counts[e];
    row_sums[kEdgeCategory[e]] += static_cast<int32_t>(sums[e]);
  }
}

}  // namespace

// ---- Kernels -------------------------------------------------------------------------------------------------

void SaoDiff_C(int16_t* diff, ptrdiff_t diff_stride, const uint8_t* src, const uint8_t* deblocked, int32_t size,
               ptrdiff_t deblocked_stride) {
  // The source block is packed, its row pitch being size itself, while the difference and the
  // deblocked samples have strides of their own.
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      diff[y * diff_stride + x] = static_cast<int16_t>(src[y * size + x] - deblocked[y * deblocked_stride + x]);
}

void SaoSign_C(int8_t* signs, const uint8_t* a, const uint8_t* b, int32_t count) {
  for (int i = 0; i < count; ++i) signs[i] = static_cast<int8_t>(Sign(a[i] - b[i]));
}

// Band b is counted in entry b + 1, so entries 1 to 32 are used: a sample of 200 gives 200 >> 3 =
// 25 and goes to entry 26. The difference rows are 64 apart whatever the component's size, as in
// the edge kernels below.
void SaoStatsBo_C(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t*, int8_t*, int32_t width,
                  int32_t height, int32_t* sums, int32_t* counts) {
  for (int y = 0; y < height; ++y, diff += 64, rec += stride)
    for (int x = 0; x < width; ++x) {
      const int band = (rec[x] >> 3) + 1;
      counts[band] += 1;
      sums[band] += diff[x];
    }
}

void SaoStatsE0_C(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t*, int8_t*, int32_t width,
                  int32_t height, int32_t* sums, int32_t* counts) {
  int n[5] = {};
  int64_t s[5] = {};
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    // An empty block must not read the sample to the left of it.
    if (width <= 0) break;
    int left = Sign(rec[0] - rec[-1]);
    for (int x = 0; x < width; ++x) {
      const int right = Sign(rec[x] - rec[x + 1]);
      const int e = 2 + left + right;
      ++n[e];
      s[e] += diff[x];
      // The comparison of this sample with its right neighbour, negated, is the next sample's
      // comparison with its left one. For samples 10, 8, 12 the middle one has left = -1 and right
      // = -1, hence index 0, a local minimum, category 1.
      left = -right;
    }
  }
  AddEdge(n, s, sums, counts);
}

// On entry up[x] must hold the sign of the first row's sample x against the one above it. Each row
// then leaves the signs the next row needs in the same array, so its contents are changed on
// return.
void SaoStatsE1_C(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t* up, int8_t*, int32_t width,
                  int32_t height, int32_t* sums, int32_t* counts) {
  int n[5] = {};
  int64_t s[5] = {};
  for (int y = 0; y < height; ++y, diff += 64, rec += stride)
    for (int x = 0; x < width; ++x) {
      const int down = Sign(rec[x] - rec[x + stride]);
      const int e = 2 + up[x] + down;
      up[x] = static_cast<int8_t>(-down);
      ++n[e];
      s[e] += diff[x];
    }
  AddEdge(n, s, sums, counts);
}

// On entry up[x] holds the sign of sample x against its upper-left neighbour. The sign for the
// next row belongs one column further right, at x + 1, where up is still to be read, so it goes to
// the spare array and the two swap after each row. Both arrays need width + 1 entries.
void SaoStatsE2_C(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t* up, int8_t* spare, int32_t width,
                  int32_t height, int32_t* sums, int32_t* counts) {
  int n[5] = {};
  int64_t s[5] = {};
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    // No sample of this row yields the next row's first sign, whose upper-left neighbour is
    // outside the block, so it is compared directly.
    spare[0] = static_cast<int8_t>(Sign(rec[stride] - rec[-1]));
    for (int x = 0; x < width; ++x) {
      const int down = Sign(rec[x] - rec[x + stride + 1]);
      const int e = 2 + up[x] + down;
      spare[x + 1] = static_cast<int8_t>(-down);
      ++n[e];
      s[e] += diff[x];
    }
    std::swap(up, spare);
  }
  AddEdge(n, s, sums, counts);
}

// On entry up[x] holds the sign of sample x against its upper-right neighbour. The next row's sign
// belongs at x - 1, already read, so one array is enough. At x = 0 this writes up[-1], so the
// caller must pass a pointer with one entry before it.
void SaoStatsE3_C(const int16_t* diff, const uint8_t* rec, ptrdiff_t stride, int8_t* up, int8_t*, int32_t width,
                  int32_t height, int32_t* sums, int32_t* counts) {
  int n[5] = {};
  int64_t s[5] = {};
  for (int y = 0; y < height; ++y, diff += 64, rec += stride) {
    if (width <= 0) break;
    for (int x = 0; x < width; ++x) {
      const int down = Sign(rec[x] - rec[x + stride - 1]);
      const int e = 2 + up[x] + down;
      up[x - 1] = static_cast<int8_t>(-down);
      ++n[e];
      s[e] += diff[x];
    }
    // The next row's last sample has its upper-right neighbour outside the block, at rec[width],
    // so its sign is computed here.
    up[width - 1] = static_cast<int8_t>(Sign(rec[width - 1 + stride] - rec[width]));
  }
  AddEdge(n, s, sums, counts);
}

// The pointers are read from the global table at the time of the call, so the table has to be set
// up before.
SaoKernels SaoTableKernels() {
  const H265E_Primitives& p = g_H265E_Primitives;
  return {p.SaoDiffW64, p.SaoDiff, p.SaoSign, p.SaoStatsBo, p.SaoStatsE0, p.SaoStatsE1, p.SaoStatsE2, p.SaoStatsE3};
}

// rec points at the LCU's first sample inside the row worker's copy, which has 10 samples of
// margin above and to the left but ends at the LCU's own last row and column. The last row and
// column are therefore left out of the statistics, as is the first one at the picture's left or
// top edge where a class needs the neighbour there.
void SaoStatistics(SaoCompStats& stats, const uint8_t* src, const uint8_t* rec, int col, int row, int num_cols,
                   int num_rows, int width, int height, int component, const SaoKernels& k) {
  const int s = component == 0 ? 0 : 1;
  const int size = 64 >> s;
  const ptrdiff_t p = size + 10;
  const int left_edge = col == 0 ? 1 : 0;
  const int top_edge = row == 0 ? 1 : 0;
  // In the last column or row the LCU may be cut by the picture: a width of 1000 gives 1000 - 64 *
  // 15 = 40 luma columns.
  const int w = col == num_cols - 1 ? (width >> s) - size * col : size;
  const int h = row == num_rows - 1 ? (height >> s) - size * row : size;
  alignas(32) int16_t diff[64 * 64];
  (size == 64 ? k.SaoDiffW64 : k.SaoDiff)(diff, 64, src, rec, size, p);
  alignas(16) int8_t signs1[96] = {}, signs2[96] = {};

  k.SaoStatsBo(diff, rec, p, nullptr, nullptr, w - 1, h - 1, stats.iSum[4].data(), stats.iCount[4].data());
  k.SaoStatsE0(diff + left_edge, rec + left_edge, p, nullptr, nullptr, w - 1 - left_edge, h - 1, stats.iSum[0].data(),
               stats.iCount[0].data());
  const uint8_t* cur = top_edge ? rec + p : rec;
  const int16_t* dcur = top_edge ? diff + 64 : diff;
  // The kernels overwrite signs1, so it is prepared afresh for each of the three classes that look
  // at the row above.
  k.SaoSign(signs1, cur, cur - p, size);
  k.SaoStatsE1(dcur, cur, p, signs1, nullptr, w - 1, h - 1 - top_edge, stats.iSum[1].data(), stats.iCount[1].data());
  if (w - 1 - left_edge > 0) k.SaoSign(signs1, cur + left_edge, cur - p + left_edge - 1, w - 1 - left_edge);
  k.SaoStatsE2(dcur + left_edge, cur + left_edge, p, signs1, signs2, w - 1 - left_edge, h - 1 - top_edge,
               stats.iSum[2].data(), stats.iCount[2].data());
  // Starts one sample early so that signs1[1 + x] is the sign of sample x against its upper-right
  // neighbour. Entry 0 is the slot the kernel writes at index -1.
  if (w - left_edge > 0) k.SaoSign(signs1, cur + left_edge - 1, cur - p + left_edge, w - left_edge);
  k.SaoStatsE3(dcur + left_edge, cur + left_edge, p, signs1 + 1, nullptr, w - 1 - left_edge, h - 1 - top_edge,
               stats.iSum[3].data(), stats.iCount[3].data());
}

// ---- State --------------------------------------------------------------------------------------------------

SaoPicture::SaoPicture(int max_width, int max_lcu_cols, const allocator_type& alloc)
    : saved_rows{std::pmr::vector<uint8_t>(static_cast<size_t>(max_width + 64), 0, alloc),
                 std::pmr::vector<uint8_t>(static_cast<size_t>((max_width + 64) / 2), 0, alloc),
                 std::pmr::vector<uint8_t>(static_cast<size_t>((max_width + 64) / 2), 0, alloc)},
      record_line(static_cast<size_t>(max_lcu_cols), SaoLcuParam{}, alloc) {}

// Each copy is the block plus its margin of 10: 64 + 10 = 74 for luma and 32 + 10 = 42 for chroma,
// followed by kCopyTail extra bytes.
SaoRowState::SaoRowState(const allocator_type& alloc)
    : copies{std::pmr::vector<uint8_t>(74 * 74 + kCopyTail, 0, alloc),
             std::pmr::vector<uint8_t>(42 * 42 + kCopyTail, 0, alloc),
             std::pmr::vector<uint8_t>(42 * 42 + kCopyTail, 0, alloc)} {}

// ---- Decision -------------------------------------------------------------------------------------------------

namespace {

// Costs are compared in float precision, and a tie keeps the earlier candidate. For example
// 100000000 and 100000001 round to the same float, so the second does not win. Comparing as double
// could change decisions.
bool Better(double best, double cost) { return static_cast<float>(best) > static_cast<float>(cost); }

// dist is the change in squared error against leaving the samples alone, so a negative value is a
// gain.
struct OffsetChoice {
  int offset = 0;
  double cost = 0;
  int64_t dist = 0;
};

// kind: 0 band (any sign), 1 categories 1 and 2 (not negative), 2 categories 3 and 4 (not positive).
OffsetChoice ChooseOffset(int32_t n, int32_t s, int kind, int rate_base, double lambda) {
  // The starting point is offset 0, priced at one bit with no change in distortion. It also
  // answers an empty category, which would otherwise divide by zero.
  OffsetChoice best{0, lambda, 0};
  if (n == 0) return best;
  const double q = static_cast<double>(s) / n;
  int v = static_cast<int>(q >= 0 ? q + 0.5 : q - 0.5);
  v = std::clamp(v, -7, 7);
  if (kind == 1 && v < 0) v = 0;
  if (kind == 2 && v > 0) v = 0;
  // Walks from the rounded mean towards zero, as a smaller offset can be cheaper overall. With n =
  // 10, s = 34, rate_base 1 and lambda 20 the mean rounds to 3, which costs -114 + 80 = -34, but
  // offset 2 costs -96 + 60 = -36 and is chosen.
  for (int o = v; o != 0; o += o > 0 ? -1 : 1) {
    const int mag = std::abs(o);
    // The largest magnitude, 7, needs no terminating bin and so saves a bit. Bands pass a base of
    // 2 instead of 1 because their offsets carry a sign.
    const int rate = mag + rate_base - (mag == 7 ? 1 : 0);
    // Adding o to n samples whose differences sum to s changes the squared error by n * o * o - 2
    // * o * s. The 64-bit products keep this from overflowing.
    const int64_t d = static_cast<int64_t>(n) * o * o - 2 * static_cast<int64_t>(o) * s;
    const double cost = static_cast<double>(d) + lambda * rate;
    if (cost < best.cost) best = {o, cost, d};
  }
  return best;
}

// Prices given offsets against these statistics with the same formula as ChooseOffset. Edge types
// start at entry 1 and bands at position + 1; ChooseBand stops at position 28, whose last entry is
// 28 + 1 + 3 = 32.
int64_t Distortion(const SaoCompStats& st, int type, int first_entry, const std::array<int32_t, 4>& offsets) {
  int64_t d = 0;
  for (int k = 0; k < 4; ++k) {
    const int e = std::min(first_entry + k, 32);
    const int64_t o = offsets[static_cast<size_t>(k)];
    d += st.iCount[static_cast<size_t>(type)][static_cast<size_t>(e)] * o * o -
         2 * o * st.iSum[static_cast<size_t>(type)][static_cast<size_t>(e)];
  }
  return d;
}

// Offset k belongs to category k + 1. Just the distortion is returned, because the callers price
// the four offsets together with SaoParamBitsFast.
std::array<int32_t, 4> EdgeOffsets(const SaoCompStats& st, int t, double lambda, int64_t* dist) {
  std::array<int32_t, 4> o{};
  int64_t d = 0;
  for (int k = 0; k < 4; ++k) {
    const OffsetChoice c =
        ChooseOffset(st.iCount[static_cast<size_t>(t)][static_cast<size_t>(k + 1)],
                     st.iSum[static_cast<size_t>(t)][static_cast<size_t>(k + 1)], k < 2 ? 1 : 2, 1, lambda);
    o[static_cast<size_t>(k)] = c.offset;
    d += c.dist;
  }
  *dist = d;
  return o;
}

struct BandChoice {
  int pos = 0;
  std::array<int32_t, 4> offsets{};
  int64_t dist = 0;
};
// Each band's offset is chosen on its own, then the run of four adjacent bands with the lowest
// summed cost wins. Position 28 is the last at which four bands fit without wrapping, and equal
// sums keep the lower position.
BandChoice ChooseBand(const SaoCompStats& st, double lambda) {
  std::array<OffsetChoice, 32> bands{};
  for (int b = 0; b < 32; ++b)
    bands[static_cast<size_t>(b)] =
        ChooseOffset(st.iCount[4][static_cast<size_t>(b + 1)], st.iSum[4][static_cast<size_t>(b + 1)], 0, 2, lambda);
  BandChoice best;
  double best_cost = 1.7e308;
  for (int p = 0; p <= 28; ++p) {
    double s = 0;
    for (int k = 0; k < 4; ++k) s += bands[static_cast<size_t>(p + k)].cost;
    if (Better(best_cost, s)) {
      best_cost = s;
      best.pos = p;
    }
  }
  for (int k = 0; k < 4; ++k) {
    best.offsets[static_cast<size_t>(k)] = bands[static_cast<size_t>(best.pos + k)].offset;
    best.dist += bands[static_cast<size_t>(best.pos + k)].dist;
  }
  return best;
}

// Leaves the lookup tables untouched, so SaoBuildTables must run on the final parameters before
// SaoApplyBlock uses them.
void SetComponent(SaoLcuParam& p, int c, int type, int band_pos, const std::array<int32_t, 4>& offsets) {
  p.iTypeIdx[static_cast<size_t>(c)] = type;
  p.iBandPos[static_cast<size_t>(c)] = band_pos;
  p.iOffset[static_cast<size_t>(c)] = offsets;
}

// Whole bits that one more type bin costs on top of the fraction already accumulated. The state is
// only read, so asking changes nothing for later estimates.
uint32_t OffBits(const RdCabacState& st) {
  const uint8_t s = st.ctx[rd_ctx::kSaoType];
  return static_cast<uint32_t>(((st.frac_bits & (kFracBitsPerBit - 1)) + kEntropyBits[s]) >> 15);
}

// Starts from the coder state in temporary and tries off, the four edge classes and then band. The
// winner is coded into working and handed back through temporary, so that chroma is priced after
// luma's bins.
void SaoDecideLuma(const SaoEstimator& est, double* dist, SaoLcuParam& cur, const SaoCompStats& st, double lambda) {
  CopyRdCabacState(*est.working, *est.temporary);
  SetComponent(cur, 0, kSaoOff, 0, {});
  double best = lambda * OffBits(*est.working);
  int64_t best_dist = 0;
  for (int t = 0; t < 4; ++t) {
    int64_t d = 0;
    const auto offsets = EdgeOffsets(st, t, lambda, &d);
    SaoLcuParam cand;
    SetComponent(cand, 0, t, 0, offsets);
    const double cost = lambda * SaoParamBitsFast(cand, 0, *est.working) + static_cast<double>(d);
    if (Better(best, cost)) {
      best = cost;
      SetComponent(cur, 0, t, cand.iBandPos[0], offsets);
      best_dist = d;
    }
  }
  const BandChoice band = ChooseBand(st, lambda);
  SaoLcuParam cand;
  SetComponent(cand, 0, kSaoBand, band.pos, band.offsets);
  const double cost = lambda * SaoParamBitsFast(cand, 0, *est.working) + static_cast<double>(band.dist);
  if (Better(best, cost)) {
    SetComponent(cur, 0, kSaoBand, band.pos, band.offsets);
    best_dist = band.dist;
  }
  // Dividing by lambda turns the distortion into bits. Luma and chroma, which have different
  // lambdas, can then be summed and added to real bit counts in SaoDecideLcu.
  dist[0] += static_cast<double>(best_dist) / lambda;
  SaoParamBits(cur, 0, *est.working);
  CopyRdCabacState(*est.temporary, *est.working);
}

// Cb and Cr share one type and edge class, so each candidate is judged on their joint bits and
// distortion, while offsets and band positions stay separate.
void SaoDecideChroma(const SaoEstimator& est, double* dist, SaoLcuParam& cur, const SaoCompStats& cb,
                     const SaoCompStats& cr, double lambda) {
  CopyRdCabacState(*est.working, *est.temporary);
  SetComponent(cur, 1, kSaoOff, 0, {});
  SetComponent(cur, 2, kSaoOff, 0, {});
  double best = lambda * OffBits(*est.working);
  int64_t best_dist = 0;
  for (int t = 0; t < 4; ++t) {
    int64_t d1 = 0, d2 = 0;
    const auto o1 = EdgeOffsets(cb, t, lambda, &d1);
    const auto o2 = EdgeOffsets(cr, t, lambda, &d2);
    SaoLcuParam cand;
    SetComponent(cand, 1, t, 0, o1);
    SetComponent(cand, 2, t, 0, o2);
    const uint32_t bits = SaoParamBitsFast(cand, 1, *est.working) + SaoParamBitsFast(cand, 2, *est.working);
    const double cost = lambda * bits + static_cast<double>(d1 + d2);
    if (Better(best, cost)) {
      best = cost;
      SetComponent(cur, 1, t, cand.iBandPos[1], o1);
      SetComponent(cur, 2, t, 0, o2);
      best_dist = d1 + d2;
    }
  }
  const BandChoice b1 = ChooseBand(cb, lambda), b2 = ChooseBand(cr, lambda);
  SaoLcuParam cand;
  SetComponent(cand, 1, kSaoBand, b1.pos, b1.offsets);
  SetComponent(cand, 2, kSaoBand, b2.pos, b2.offsets);
  const uint32_t bits = SaoParamBitsFast(cand, 1, *est.working) + SaoParamBitsFast(cand, 2, *est.working);
  const double cost = lambda * bits + static_cast<double>(b1.dist + b2.dist);
  if (Better(best, cost)) {
    SetComponent(cur, 1, kSaoBand, b1.pos, b1.offsets);
    SetComponent(cur, 2, kSaoBand, b2.pos, b2.offsets);
    best_dist = b1.dist + b2.dist;
  }
  dist[0] += static_cast<double>(best_dist) / lambda;
  SaoParamBits(cur, 1, *est.working);
  SaoParamBits(cur, 2, *est.working);
  CopyRdCabacState(*est.temporary, *est.working);
}

// Evaluates the neighbours' parameters on this LCU's own statistics. Left fills cand[0] and
// dist[1], up fills cand[1] and dist[2]; a neighbour that isn't allowed keeps its initial values,
// and SaoDecideLcu skips it by the same test.
void SaoMergeCandidates(double* dist, SaoLcuParam (&cand)[2], const SaoLcuParam& left, const SaoLcuParam& up,
                        const std::array<SaoCompStats, 3>& stats, bool allow_left, bool allow_up, double lambda_y,
                        double lambda_c) {
  for (int m = 0; m < 2; ++m) {
    const bool allowed = m == 0 ? allow_left : allow_up;
    if (!allowed) continue;
    const SaoLcuParam& src = m == 0 ? left : up;
    for (int c = 0; c < 3; ++c) {
      const auto ci = static_cast<size_t>(c);
      const int type = src.iTypeIdx[ci];
      int64_t d = 0;
      if (type != kSaoOff && type >= 0 && type <= kSaoBand) {
        const int p = type == kSaoBand ? (src.iBandPos[ci] & 31) : 0;
        d = Distortion(stats[ci], type, p + 1, src.iOffset[ci]);
      }
      SetComponent(cand[m], c, type, src.iBandPos[ci], src.iOffset[ci]);
      dist[m + 1] += static_cast<double>(d) / (c == 0 ? lambda_y : lambda_c);
    }
  }
}

}  // namespace

void SaoDecideLcu(const SaoPicture& pic, SaoRowState& rs, const SaoLcuInput& in, const SaoEstimator& est) {
  // Missing weights fall back to 1, which also keeps the later divisions by lambda valid.
  const double lambda_y = pic.lambda > 0 ? pic.lambda : 1.0;
  const double lambda_c = lambda_y / (pic.chroma_weight > 0 ? pic.chroma_weight : 1.0);
  // This entry still describes the LCU above, because SaoStoreParams replaces it no earlier than
  // after this LCU's application.
  const SaoLcuParam up = pic.record_line[static_cast<size_t>(in.col)];
  double dist[3] = {};
  const bool allow_left = in.col != 0, allow_up = in.row != 0;
  SaoLcuDecision& cur = rs.current;

  CopyRdCabacState(*est.working, *est.current);
  if (allow_left) SaoMergeBits(0, *est.working);
  if (allow_up) SaoMergeBits(0, *est.working);
  CopyRdCabacState(*est.temporary, *est.working);

  SaoDecideLuma(est, dist, cur.param, rs.stats[0], lambda_y);
  SaoDecideChroma(est, dist, cur.param, rs.stats[1], rs.stats[2], lambda_c);
  SaoLcuParam cand[2];
  SaoMergeCandidates(dist, cand, rs.left, up, rs.stats, allow_left, allow_up, lambda_y, lambda_c);

  // The new parameters stand as chosen, merging is not tried, and est.current does not advance.
  if ((!pic.luma_on && !pic.chroma_on) || !in.not_all_skip) return;

  // The chosen parameters are now priced as a whole from the LCU's starting state, with a cleared
  // counter, so that the sum compares fairly with a merge.
  CopyRdCabacState(*est.working, *est.current);
  ResetRdCounter(*est.working);
  if (allow_left) SaoMergeBits(0, *est.working);
  if (allow_up) SaoMergeBits(0, *est.working);
  if (pic.luma_on) SaoParamBits(cur.param, 0, *est.working);
  if (pic.chroma_on) {
    SaoParamBits(cur.param, 1, *est.working);
    SaoParamBits(cur.param, 2, *est.working);
  }
  double best = RdStateBits(*est.working) + dist[0];
  CopyRdCabacState(*est.temporary, *est.working);

  for (int m = 0; m < 2; ++m) {
    if (m == 0 ? !allow_left : !allow_up) continue;
    CopyRdCabacState(*est.working, *est.current);
    ResetRdCounter(*est.working);
    // The left flag is coded before the up flag, so merging up costs a 0 for left, where left
    // exists, and then a 1.
    if (allow_left) SaoMergeBits(m == 0 ? 1 : 0, *est.working);
    if (m == 1) SaoMergeBits(1, *est.working);
    const double cost = RdStateBits(*est.working) + dist[m + 1];
    if (Better(best, cost)) {
      best = cost;
      CopyRdCabacState(*est.temporary, *est.working);
      cur.bMergeLeft = m == 0 ? 1 : 0;
      cur.bMergeUp = m == 1 ? 1 : 0;
      // A merge replaces the parameters of the enabled components and leaves the others as they
      // were.
      for (int c = 0; c < 3; ++c) {
        if (c == 0 ? !pic.luma_on : !pic.chroma_on) continue;
        const auto ci = static_cast<size_t>(c);
        SetComponent(cur.param, c, cand[m].iTypeIdx[ci], cand[m].iBandPos[ci], cand[m].iOffset[ci]);
      }
    }
  }
  // The winner's coder state becomes the starting state for what is estimated next.
  CopyRdCabacState(*est.current, *est.temporary);
}

// ---- Application ------------------------------------------------------------------------------------------

void SaoBuildTables(SaoLcuParam& p, int c) {
  // The band table is indexed by sample >> 3: position 10 with offsets 1, 2, 0, -1 fills entries
  // 10 to 13, so a sample of 88 (band 11) becomes 90. The edge table is indexed by 2 plus the two
  // signs, which is why its middle entry is 0.
  const auto ci = static_cast<size_t>(c);
  const int type = p.iTypeIdx[ci];
  if (type == kSaoBand) {
    p.cBandTable[ci] = {};
    for (int k = 0; k < 4; ++k)
      p.cBandTable[ci][static_cast<size_t>((p.iBandPos[ci] + k) & 31)] =
          static_cast<int8_t>(p.iOffset[ci][static_cast<size_t>(k)]);
  } else if (type >= 0 && type < kSaoBand) {
    const auto& o = p.iOffset[ci];
    p.cEdgeTable[ci] = {static_cast<int8_t>(o[0]), static_cast<int8_t>(o[1]), 0, static_cast<int8_t>(o[2]),
                        static_cast<int8_t>(o[3])};
  }
}

// Classification reads src, never dst, so samples already corrected do not influence their
// neighbours. The start and end limits keep out samples at the picture border that lack a
// neighbour.
void SaoApplyBlock(uint8_t* dst, const uint8_t* src, const SaoLcuParam& param, int start_x, int start_y, int end_x,
                   int end_y, int width, int height, ptrdiff_t src_stride, ptrdiff_t dst_stride, int component) {
  const auto ci = static_cast<size_t>(component);
  const int type = param.iTypeIdx[ci];
  if (type == kSaoBand) {
    // Every sample value's result, once for the block.
    uint8_t result[256];
    for (int v = 0; v < 256; ++v)
      result[v] = static_cast<uint8_t>(std::clamp(v + param.cBandTable[ci][static_cast<size_t>(v >> 3)], 0, 255));
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = src + y * src_stride;
      uint8_t* out = dst + y * dst_stride;
      for (int x = 0; x < width; ++x) out[x] = result[in[x]];
    }
    return;
  }
  if (type < 0 || type > 3) return;
  // The two neighbours of each class, as (dx, dy).
  constexpr int kA[4][2] = {{-1, 0}, {0, -1}, {-1, -1}, {1, -1}};
  const int ax = kA[type][0], ay = kA[type][1];
  // A horizontal class needs no row above or below, and a vertical class no column beside, so the
  // limits of that direction are dropped and those border samples are corrected too.
  const int x_begin = type == 1 ? 0 : start_x, x_end = type == 1 ? width : end_x;
  const int y_begin = type == 0 ? 0 : start_y, y_end = type == 0 ? height : end_y;
  int offset[5];
  for (int e = 0; e < 5; ++e) offset[e] = param.cEdgeTable[ci][static_cast<size_t>(e)];
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* row = src + y * src_stride;
    const uint8_t* a_row = row + ay * src_stride + ax;
    const uint8_t* b_row = row - ay * src_stride - ax;
    uint8_t* out = dst + y * dst_stride;
    for (int x = x_begin; x < x_end; ++x) {
      const int c = row[x];
      const int v = c + offset[2 + Sign(c - a_row[x]) + Sign(c - b_row[x])];
      out[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

void SaoApplyComponent(SaoPicture& pic, SaoRowState& rs, int col, int row, int c) {
  const int s = c == 0 ? 0 : 1;
  const int size = 64 >> s;
  const int wc = pic.width >> s, hc = pic.height >> s;
  const int x0 = size * col, y0 = size * row;
  const bool last_col = col == pic.lcu_cols - 1, last_row = row == pic.lcu_rows - 1;
  // The last 9 columns and rows are left to later LCUs: the final 8 luma columns can still be
  // changed by deblocking, and the sample before them needs one of those as its neighbour. In the
  // picture's last column or row nothing follows, so the area runs to the end.
  const int rw = last_col ? wc - x0 : size - 9;
  const int rh = last_row ? hc - y0 : size - 9;
  const ptrdiff_t ps = pic.stride[static_cast<size_t>(c)];
  const ptrdiff_t cs = SaoRowState::CopyStride(c);
  uint8_t* const plane = pic.plane[static_cast<size_t>(c)];
  const uint8_t* const copy = rs.Copy(c);
  // Picture position (x, y) in the copy: column x - (x0 - 10), row y - (y0 - 10).
  const auto apply = [&](int x, int y, int w, int h, const SaoLcuParam& param, int sx, int ex, int sy, int ey) {
    SaoApplyBlock(plane + y * ps + x, copy + (y - y0 + 10) * cs + (x - x0 + 10), param, sx, sy, ex, ey, w, h, cs, ps,
                  c);
  };
  const int lc = last_col ? 1 : 0, lr = last_row ? 1 : 0;
  // Each of the four pieces takes the parameters of the LCU its samples belong to: upper-left,
  // above, left and this one. The record line must still hold the row above at col - 1 and col.
  if (col > 0 && row > 0) apply(x0 - 9, y0 - 9, 9, 9, pic.record_line[static_cast<size_t>(col - 1)], 0, 9, 0, 9);
  if (row > 0) apply(x0, y0 - 9, rw, 9, pic.record_line[static_cast<size_t>(col)], col == 0 ? 1 : 0, rw - lc, 0, 9);
  if (col > 0) apply(x0 - 9, y0, 9, rh, rs.left, 0, 9, row == 0 ? 1 : 0, rh - lr);
  apply(x0, y0, rw, rh, rs.current.param, col == 0 ? 1 : 0, rw - lc, row == 0 ? 1 : 0, rh - lr);
}

// Must run after the application, which still reads the old entries. A column's parameters wait in
// rs.left and reach the record line one LCU later, since the next LCU needs the upper-left entry
// first. The row below can thus rely on an entry only after the following column is stored, or the
// last column itself.
void SaoStoreParams(SaoPicture& pic, SaoRowState& rs, int col) {
  const SaoLcuParam& cur = rs.current.param;
  if (col == 0) {
    rs.left = cur;
  } else if (col < pic.lcu_cols - 1) {
    pic.record_line[static_cast<size_t>(col - 1)] = rs.left;
    rs.left = cur;
  } else {
    pic.record_line[static_cast<size_t>(col - 1)] = rs.left;
    pic.record_line[static_cast<size_t>(col)] = cur;
  }
}

namespace {

// The sizes are constants of each component, so that every line's copy is a few vector moves.
template <int kSize>
void FillCopyOf(SaoPicture& pic, SaoRowState& rs, int col, int row, int c) {
  const int x0 = kSize * col, y0 = kSize * row;
  const ptrdiff_t cs = SaoRowState::CopyStride(c);
  const ptrdiff_t ps = pic.stride[static_cast<size_t>(c)];
  uint8_t* const copy = rs.Copy(c);
  const uint8_t* const saved = pic.saved_rows[static_cast<size_t>(c)].data();
  // The picture row 10 above the LCU has already been corrected by the LCUs above, so its
  // unfiltered samples come from the saved rows.
  if (row > 0) {
    if (col == 0) {
      std::memcpy(copy + 10, saved, static_cast<size_t>(kSize));
    } else {
      std::memcpy(copy, saved + x0 - 10, static_cast<size_t>(kSize + 10));
    }
  }
  const uint8_t* const plane = pic.plane[static_cast<size_t>(c)];
  for (int j = 1; j < kSize + 10; ++j) {
    uint8_t* line = copy + j * cs;
    // Picture column x0 - 10 was already corrected by the left LCU, but that LCU's copy still
    // holds it unfiltered at column kSize. It has to be moved before the memcpy below overwrites
    // it, and the row's LCUs must run left to right on the same SaoRowState.
    line[0] = line[kSize];
    // In the first column and row this reads up to 9 samples left of and above the picture, so the
    // plane needs a readable border there.
    std::memcpy(line + 1, plane + (y0 - 10 + j) * ps + x0 - 9, static_cast<size_t>(kSize + 9));
  }
}

void FillCopy(SaoPicture& pic, SaoRowState& rs, int col, int row, int c) {
  if (c == 0) {
    FillCopyOf<64>(pic, rs, col, row, c);
  } else {
    FillCopyOf<32>(pic, rs, col, row, c);
  }
}

}  // namespace

// Row size of the copy is the row 10 above the next LCU row. Call it after SaoLcu for the same
// column and before the next one refills the copy. Luma column 1 reads saved samples 54 to 127 but
// overwrites 54 to 117, which leaves column 2 the old values from 118 on.
void SaoSaveRows(SaoPicture& pic, SaoRowState& rs, int col) {
  for (int c = 0; c < 3; ++c) {
    const int size = c == 0 ? 64 : 32;
    const int x0 = size * col;
    const uint8_t* line = rs.Copy(c) + size * SaoRowState::CopyStride(c);
    uint8_t* saved = pic.saved_rows[static_cast<size_t>(c)].data();
    if (col == 0) {
      std::memcpy(saved, line + 10, static_cast<size_t>(size - 10));
    } else if (col == pic.lcu_cols - 1) {
      std::memcpy(saved + x0 - 10, line, static_cast<size_t>(size + 10));
    } else {
      std::memcpy(saved + x0 - 10, line, static_cast<size_t>(size));
    }
  }
}

void SaoLcu(SaoPicture& pic, SaoRowState& rs, const SaoLcuInput& in, const SaoEstimator& est,
            const SaoKernels& kernels) {
  rs.current = SaoLcuDecision{};
  const bool flagged = in.analysis_flag[0] || in.analysis_flag[1];
  for (int c = 0; c < 3; ++c) {
    rs.stats[static_cast<size_t>(c)] = SaoCompStats{};
    if (c == 0 ? !pic.luma_on : !pic.chroma_on) continue;
    // The copy is made even when no statistics follow, because the application reads it and the
    // next LCU takes its left margin from it.
    FillCopy(pic, rs, in.col, in.row, c);
    if ((c == 0 || in.not_all_skip) && !pic.intra_class1 && !flagged) {
      const ptrdiff_t cs = SaoRowState::CopyStride(c);
      SaoStatistics(rs.stats[static_cast<size_t>(c)], in.src[static_cast<size_t>(c)], rs.Copy(c) + 10 * cs + 10, in.col,
                    in.row, pic.lcu_cols, pic.lcu_rows, pic.width, pic.height, c, kernels);
    }
  }
  if (!pic.intra_class1 && (pic.luma_on || pic.chroma_on) && !flagged) SaoDecideLcu(pic, rs, in, est);
  // Chroma is switched off where no chroma statistics were gathered, before the tables are built
  // and the parameters stored for later LCUs.
  if (pic.intra_class1 || !in.not_all_skip || flagged) {
    rs.current.param.iTypeIdx[1] = kSaoOff;
    rs.current.param.iTypeIdx[2] = kSaoOff;
  }
  if (pic.luma_on) {
    SaoBuildTables(rs.current.param, 0);
    SaoApplyComponent(pic, rs, in.col, in.row, 0);
  }
  if (pic.chroma_on) {
    SaoBuildTables(rs.current.param, 1);
    SaoBuildTables(rs.current.param, 2);
    SaoApplyComponent(pic, rs, in.col, in.row, 1);
    SaoApplyComponent(pic, rs, in.col, in.row, 2);
  }
  // Stored last and with the tables filled, because later LCUs apply these parameters to the
  // strips left over here.
  SaoStoreParams(pic, rs, in.col);
}

}  // namespace ovx_h265e
