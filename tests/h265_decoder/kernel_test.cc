#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "h265_common/interp_tables.h"
#include "h265_decoder/filter/loop_filters.h"
#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/kernels/transform.h"
#include "h265_decoder/recon/inter_pred.h"

namespace ovx_h265d {
namespace {

// Each test of a row compares `simd`, the C table with the row's kernels installed over it, with `c`, the C
// table alone; on a machine without the row's instruction set the test is skipped.
class KernelRowTest : public ::testing::TestWithParam<KernelRow> {
 protected:
  void SetUp() override {
    if ((HevcdCpuDetect(ovx_engine::DetectCpu()) & row.flag) != row.flag)
      GTEST_SKIP() << "this machine lacks the instruction set of " << row.name;
    InstallCKernels(c);
    simd = c;
    row.install(simd);
  }
  const KernelRow& row = GetParam();
  H265D_KERNEL_TABLE c;
  H265D_KERNEL_TABLE simd;
};
// The rows of each family run that family's tests.
class DeblockRowTest : public KernelRowTest {};
class SaoRowTest : public KernelRowTest {};
class TransformRowTest : public KernelRowTest {};
class IntraRowTest : public KernelRowTest {};
class McRowTest : public KernelRowTest {};
class CopyRowTest : public KernelRowTest {};
class PadRowTest : public KernelRowTest {};

// The SIMD rows of a family (the C rows are what they are compared with).
std::vector<KernelRow> SimdRows(KernelFamily family) {
  std::vector<KernelRow> rows;
  for (const KernelRow& row : KernelRows())
    if (row.family == family && row.flag != 0) rows.push_back(row);
  return rows;
}

// The prediction-unit sizes of both components: luma, and chroma as their halves.
constexpr int kPuSizes[][2] = {{4, 4},   {8, 4},  {4, 8},   {8, 8},   {16, 4},  {4, 16},  {12, 16}, {16, 12},
                               {16, 16}, {8, 32}, {24, 32}, {32, 24}, {32, 32}, {48, 64}, {64, 16}, {64, 64}};

// A reference block of exactly the samples the kernels may read around a w x h block (`taps` - 1 more
// in each direction), in one of three patterns: random, all 255, or random 0 and 255.
struct Source {
  Source(int w, int h, int taps, int pattern, std::mt19937& rng)
      : stride(w + taps - 1), half(taps / 2 - 1), samples(static_cast<size_t>(stride) * (h + taps - 1)) {
    for (uint8_t& v : samples)
      v = pattern == 0 ? static_cast<uint8_t>(rng()) : (pattern == 1 ? 255 : ((rng() & 1) ? 255 : 0));
  }
  const uint8_t* Block() const { return samples.data() + half * stride + half; }
  int stride;
  int half;
  std::vector<uint8_t> samples;
};

// The fractions a chroma entry is tried with: every fraction of each direction it filters.
std::vector<std::pair<int, int>> ChromaFractions(int kind) {
  std::vector<std::pair<int, int>> out;
  for (int f = 1; f < 8; ++f) {
    if (kind == kMcCopy) return {{0, 0}};
    if (kind == kMcHorizontal) out.emplace_back(f, 0);
    if (kind == kMcVertical) out.emplace_back(0, f);
    if (kind == kMcBoth) out.emplace_back(f, 1 + (3 * f) % 7);
  }
  return out;
}

// Every motion-compensation entry a row fills against the C form of the same slot and index, for every
// position and prediction-unit size, on random and extreme samples in sources of exactly the size the
// kernels may read. 8-bit results go into a wider destination whose margins must stay untouched; the
// 14-bit ones are compared over the block. The averaging entries take a first prediction made by the C
// forms at another position, with its offset-form flag.
TEST_P(McRowTest, MotionCompensationMatchesTheCForm) {
  std::mt19937 rng(5);
  for (int pattern = 0; pattern < 3; ++pattern) {
    for (const auto& size : kPuSizes) {
      for (int chroma = 0; chroma < 2; ++chroma) {
        const int w = size[0] >> chroma;
        const int h = size[1] >> chroma;
        const Source src(w, h, chroma ? 4 : 8, pattern, rng);
        const Source other(w, h, chroma ? 4 : 8, 0, rng);
        const ptrdiff_t dst_stride = w + 5;
        std::vector<int16_t> first(static_cast<size_t>(kPredStride) * h);
        const auto compare8 = [&](const auto& call, const char* slot, int index) {
          std::vector<uint8_t> want(static_cast<size_t>(dst_stride) * h, 0xa5);
          std::vector<uint8_t> got(want);
          call(c, want.data());
          call(simd, got.data());
          ASSERT_EQ(got, want) << row.name << " " << slot << " " << index << " " << w << "x" << h << " pattern "
                               << pattern;
        };
        const auto compare16 = [&](const auto& call, const char* slot, int index) {
          std::vector<int16_t> want(static_cast<size_t>(kPredStride) * h, 0x5a5);
          std::vector<int16_t> got(want);
          call(c, want.data());
          call(simd, got.data());
          for (int j = 0; j < h; ++j) {
            ASSERT_TRUE(std::equal(want.begin() + j * kPredStride, want.begin() + j * kPredStride + w,
                                   got.begin() + j * kPredStride))
                << row.name << " " << slot << " " << index << " " << w << "x" << h << " row " << j;
          }
        };
        if (!chroma) {
          for (int i = 0; i < 16; ++i) {
            compare8([&](const H265D_KERNEL_TABLE& t,
                         uint8_t* d) { t.pfnMcLumaUni[i](d, dst_stride, src.Block(), src.stride, w, h); },
                     "pfnMcLumaUni", i);
            compare16([&](const H265D_KERNEL_TABLE& t,
                          int16_t* d) { t.pfnMcLumaFirst[i](d, kPredStride, src.Block(), src.stride, w, h); },
                      "pfnMcLumaFirst", i);
            const int j = static_cast<int>(rng() % 16);
            c.pfnMcLumaFirst[j](first.data(), kPredStride, other.Block(), other.stride, w, h);
            compare8(
                [&](const H265D_KERNEL_TABLE& t, uint8_t* d) {
                  t.pfnMcLumaBiAvg[i](d, dst_stride, src.Block(), src.stride, first.data(), w, h,
                                      InOffsetForm(true, j / 4 != 0, j % 4 != 0));
                },
                "pfnMcLumaBiAvg", i);
          }
          continue;
        }
        for (int kind = 0; kind < 4; ++kind) {
          for (const auto& fractions : ChromaFractions(kind)) {
            const int fx = fractions.first;
            const int fy = fractions.second;
            compare8([&](const H265D_KERNEL_TABLE& t,
                         uint8_t* d) { t.pfnMcChromaUni[kind](d, dst_stride, src.Block(), src.stride, w, h, fx, fy); },
                     "pfnMcChromaUni", kind);
            compare16(
                [&](const H265D_KERNEL_TABLE& t, int16_t* d) {
                  t.pfnMcChromaFirst[kind](d, kPredStride, src.Block(), src.stride, w, h, fx, fy);
                },
                "pfnMcChromaFirst", kind);
            c.pfnMcChromaFirst[kMcBoth](first.data(), kPredStride, other.Block(), other.stride, w, h, 1 + fy % 7,
                                        1 + fx % 7);
            compare8(
                [&](const H265D_KERNEL_TABLE& t, uint8_t* d) {
                  t.pfnMcChromaBiAvg[kind](d, dst_stride, src.Block(), src.stride, first.data(), w, h, fx, fy);
                },
                "pfnMcChromaBiAvg", kind);
          }
        }
      }
    }
  }
}

// The luma half-sample position in both directions on the input that drives its sum highest: 255 where
// the product of the two coefficients is positive, 0 elsewhere, repeated every 8 samples so that every
// eighth output is extreme. Its 14-bit value 33150 does not fit 16 bits, so the first-list form keeps it
// in offset form, 24958; the 8-bit prediction is 255, and the average of two such predictions too. The
// opposite pattern gives the lowest value, -16830: -25022 in offset form, and 0.
TEST_P(McRowTest, LumaHalfHalfExtremesMatchTheCForm) {
  const int8_t* half = ovx_h265::kLumaInterpFilter[2];
  constexpr int kHalfHalf = LumaMcIndex(2, 2);
  for (int w : {4, 8, 12, 16, 64}) {
    for (int h : {4, 8, 16}) {
      for (int opposite = 0; opposite < 2; ++opposite) {
        const int stride = w + 7;
        std::vector<uint8_t> src(static_cast<size_t>(stride) * (h + 7));
        for (int j = 0; j < h + 7; ++j) {
          for (int i = 0; i < stride; ++i) {
            const bool positive = (half[i % 8] > 0) == (half[j % 8] > 0);
            src[static_cast<size_t>(j * stride + i)] = positive != (opposite != 0) ? 255 : 0;
          }
        }
        const uint8_t* block = src.data() + 3 * stride + 3;
        std::vector<uint8_t> want(static_cast<size_t>(w) * h);
        std::vector<uint8_t> got(want.size());
        c.pfnMcLumaUni[kHalfHalf](want.data(), w, block, stride, w, h);
        simd.pfnMcLumaUni[kHalfHalf](got.data(), w, block, stride, w, h);
        ASSERT_EQ(want[0], opposite ? 0 : 255) << "w " << w << " h " << h;
        ASSERT_EQ(got, want) << row.name << " uni w " << w << " h " << h << " opposite " << opposite;
        std::vector<int16_t> want16(static_cast<size_t>(kPredStride) * h);
        std::vector<int16_t> got16(want16.size());
        c.pfnMcLumaFirst[kHalfHalf](want16.data(), kPredStride, block, stride, w, h);
        simd.pfnMcLumaFirst[kHalfHalf](got16.data(), kPredStride, block, stride, w, h);
        ASSERT_EQ(want16[0], opposite ? -25022 : 24958) << "w " << w << " h " << h;
        for (int j = 0; j < h; ++j)
          ASSERT_TRUE(std::equal(want16.begin() + j * kPredStride, want16.begin() + j * kPredStride + w,
                                 got16.begin() + j * kPredStride))
              << row.name << " first w " << w << " h " << h << " opposite " << opposite;
        c.pfnMcLumaBiAvg[kHalfHalf](want.data(), w, block, stride, got16.data(), w, h, true);
        simd.pfnMcLumaBiAvg[kHalfHalf](got.data(), w, block, stride, got16.data(), w, h, true);
        ASSERT_EQ(want[0], opposite ? 0 : 255) << "w " << w << " h " << h;
        ASSERT_EQ(got, want) << row.name << " bi w " << w << " h " << h << " opposite " << opposite;
      }
    }
  }
}

// The C forms against the standard's arithmetic in 32 bits, without the offset form: each luma position's
// uni-prediction, its first-list prediction (offset added back by its flag), the average of every pair of
// positions and explicit weighted prediction with unit weights, on random and extreme samples; the
// chroma forms likewise at every fraction. This is what makes the offset form exact: a first-list value
// saturated to 16 bits would be off by up to 3 after averaging.
TEST(McCForms, MatchTheStandardsArithmetic) {
  H265D_KERNEL_TABLE c;
  InstallCKernels(c);
  std::mt19937 rng(61);
  // predSampleLX of one block position (H.265 8.5.3.3.3) with 8-bit samples: shift1 = 0, shift2 = 6.
  const auto standard = [](const uint8_t* s, ptrdiff_t stride, int taps, const int8_t* cx, const int8_t* cy) {
    const int half = taps / 2 - 1;
    int sum = 0;
    for (int r = 0; r < taps; ++r) {
      int row = 0;
      for (int k = 0; k < taps; ++k) row += cx[k] * s[(r - half) * stride + k - half];
      sum += cy[r] * row;
    }
    return sum;
  };
  const auto clip = [](int v) { return std::clamp(v, 0, 255); };
  for (int pattern = 0; pattern < 3; ++pattern) {
    for (int chroma = 0; chroma < 2; ++chroma) {
      const int taps = chroma ? 4 : 8;
      const int w = chroma ? 6 : 12;
      const int h = chroma ? 4 : 8;
      const Source a(w, h, taps, pattern, rng);
      const Source b(w, h, taps, pattern == 1 ? 2 : pattern, rng);
      const int positions = chroma ? 64 : 16;
      for (int i = 0; i < positions; ++i) {
        const int ix = chroma ? i / 8 : i / 4;
        const int iy = chroma ? i % 8 : i % 4;
        const int j = static_cast<int>(rng() % static_cast<unsigned>(positions));
        const int jx = chroma ? j / 8 : j / 4;
        const int jy = chroma ? j % 8 : j % 4;
        // The standard's value, which is 64 times the sample for whole positions and unshifted for
        // one-direction ones: one filter of a whole position is the tap 64 alone.
        const auto value = [&](const Source& s, int x, int y, int fx, int fy) {
          const int8_t* cx = chroma ? ovx_h265::kChromaInterpFilter[fx] : ovx_h265::kLumaInterpFilter[fx];
          const int8_t* cy = chroma ? ovx_h265::kChromaInterpFilter[fy] : ovx_h265::kLumaInterpFilter[fy];
          const int sum = standard(s.Block() + y * s.stride + x, s.stride, taps, cx, cy);
          return fx != 0 && fy != 0 ? sum >> 6 : sum / 64;
        };
        std::vector<uint8_t> uni(static_cast<size_t>(w * h)), bi(uni.size()), weighted(uni.size());
        std::vector<int16_t> first(static_cast<size_t>(kPredStride) * h);
        bool offset_form = false;
        if (chroma) {
          c.pfnMcChromaUni[McKind(ix, iy)](uni.data(), w, a.Block(), a.stride, w, h, ix, iy);
          c.pfnMcChromaFirst[McKind(jx, jy)](first.data(), kPredStride, b.Block(), b.stride, w, h, jx, jy);
          c.pfnMcChromaBiAvg[McKind(ix, iy)](bi.data(), w, a.Block(), a.stride, first.data(), w, h, ix, iy);
        } else {
          c.pfnMcLumaUni[i](uni.data(), w, a.Block(), a.stride, w, h);
          c.pfnMcLumaFirst[j](first.data(), kPredStride, b.Block(), b.stride, w, h);
          offset_form = InOffsetForm(true, jx != 0, jy != 0);
          c.pfnMcLumaBiAvg[i](bi.data(), w, a.Block(), a.stride, first.data(), w, h, offset_form);
        }
        (chroma ? c.pfnWeightedPredUniChroma : c.pfnWeightedPredUniLuma)(3, 8, 0, weighted.data(), w, first.data(),
                                                                         kPredStride, w, h, offset_form);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const int p0 = value(b, x, y, jx, jy);
            const int p1 = value(a, x, y, ix, iy);
            const size_t at = static_cast<size_t>(y * w + x);
            ASSERT_EQ(first[static_cast<size_t>(y * kPredStride + x)] + (offset_form ? kOffsetForm : 0), p0)
                << "chroma " << chroma << " first " << j << " at " << x << "," << y;
            ASSERT_EQ(uni[at], clip((p1 + 32) >> 6)) << "chroma " << chroma << " uni " << i << " at " << x << "," << y;
            ASSERT_EQ(bi[at], clip((p0 + p1 + 64) >> 7))
                << "chroma " << chroma << " bi " << j << "+" << i << " at " << x << "," << y;
            ASSERT_EQ(weighted[at], clip((p0 + 32) >> 6)) << "chroma " << chroma << " weighted " << j;
          }
        }
      }
    }
  }
}

// The SAO edge kernel against the C form: one row of every length up to five vectors, and blocks of the
// CTB widths and odd ones up to 64 rows, in every edge class, with flat (every edgeIdx), random and extreme
// samples and offsets of both signs. The source holds exactly the samples the class reads (the block and
// its neighbours on the class's sides) and the destination exactly the block's rows, so the address
// sanitizer sees any access beyond them; the samples between the destination's rows stay as they were.
TEST_P(SaoRowTest, SaoEdgeMatchesTheCForm) {
  std::mt19937 rng(21);
  const ptrdiff_t dx[4][2] = {{-1, 1}, {0, 0}, {-1, 1}, {1, -1}};
  const ptrdiff_t dy[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
  const int widths[] = {62, 64, 30, 32, 17, 5, 16, 48};
  for (int round = 0; round < 720; ++round) {
    const bool one_row = round < 320;
    const int n = one_row ? 1 + round % 80 : widths[round % 8];
    const int rows = one_row ? 1 : 1 + (round / 8) % 8 * 9;  // 1 to 64 rows
    const int eo = (round / 3) % 4;
    const int pattern = round % 3;
    const int ex = eo == 1 ? 0 : 1;  // columns read on either side
    const int ey = eo == 0 ? 0 : 1;  // rows read above and below
    const ptrdiff_t src_stride = n + 2 * ex + round % 5;
    const ptrdiff_t dst_stride = n + round % 4;
    std::vector<uint8_t> src(static_cast<size_t>((rows - 1 + 2 * ey) * src_stride + n + 2 * ex));
    for (uint8_t& v : src) {
      v = pattern == 0   ? static_cast<uint8_t>(127 + rng() % 3)
          : pattern == 1 ? static_cast<uint8_t>(rng())
                         : static_cast<uint8_t>((rng() & 1) ? 255 : 0);
    }
    int8_t offsets[5];
    for (int8_t& o : offsets)
      o = static_cast<int8_t>(pattern == 2 ? ((rng() & 1) ? 127 : -128) : static_cast<int>(rng() % 15) - 7);
    offsets[2] = 0;
    const uint8_t* first = src.data() + ey * src_stride + ex;
    const ptrdiff_t to_a = dy[eo][0] * src_stride + dx[eo][0];
    const ptrdiff_t to_b = dy[eo][1] * src_stride + dx[eo][1];
    std::vector<uint8_t> want(static_cast<size_t>((rows - 1) * dst_stride + n), 0xa5), got(want);
    c.pfnSaoEdge(first, src_stride, to_a, to_b, want.data(), dst_stride, n, rows, offsets);
    simd.pfnSaoEdge(first, src_stride, to_a, to_b, got.data(), dst_stride, n, rows, offsets);
    ASSERT_EQ(got, want) << row.name << " n " << n << " rows " << rows << " class " << eo << " pattern " << pattern;
  }
}

// The SAO band kernel against the C form over every row length up to five vectors, one to
// three rows apart by more than their length, every band position (the last ones wrap to band 0) and offsets
// up to the extremes, on random and extreme samples; the buffers end where the last row does.
TEST_P(SaoRowTest, SaoBandBlockMatchesTheCForm) {
  std::mt19937 rng(31);
  for (int band = 0; band < 32; ++band) {
    for (int n = 1; n <= 80; ++n) {
      const int rows = 1 + (n + band) % 3;
      const int stride = n + 16 * ((n + band) % 2);
      const size_t size = (static_cast<size_t>(rows - 1) * static_cast<size_t>(stride)) + static_cast<size_t>(n);
      std::vector<uint8_t> r(size);
      for (uint8_t& v : r) v = static_cast<uint8_t>(n % 3 == 0 ? ((rng() & 1) ? 255 : 0) : rng());
      int8_t offsets[4];
      for (int8_t& o : offsets)
        o = static_cast<int8_t>(n % 5 == 0 ? ((rng() & 1) ? 127 : -128) : static_cast<int>(rng() % 63) - 31);
      std::vector<uint8_t> want(size), got(size);
      c.pfnSaoBand(r.data(), stride, want.data(), stride, n, rows, band, offsets);
      simd.pfnSaoBand(r.data(), stride, got.data(), stride, n, rows, band, offsets);
      ASSERT_EQ(got, want) << row.name << " band " << band << " n " << n << " rows " << rows;
    }
  }
}

// Random coefficients in a random coded region of every size, from tiny levels to the 16-bit extremes
// that saturate both stages, added to random and extreme predictions held in buffers of exactly n x n.
TEST_P(TransformRowTest, InverseTransformsMatchTheCForm) {
  std::mt19937 rng(17);
  for (int round = 0; round < 3000; ++round) {
    const int log2 = 2 + round % 4;
    const int n = 1 << log2;
    const bool dst = log2 == 2 && (round / 4) % 2 == 0;
    const int mode = (round / 8) % 5;
    // DC only, a narrow column strip, a short row strip, then anywhere in the block.
    const int max_x = mode == 0 ? 0 : (mode == 1 ? static_cast<int>(rng() % 4) : static_cast<int>(rng() % n));
    const int max_y = mode == 0 ? 0 : (mode == 2 ? static_cast<int>(rng() % 2) : static_cast<int>(rng() % n));
    std::vector<int16_t> coeffs(static_cast<size_t>(n * n), 0);
    for (int y = 0; y <= max_y; ++y) {
      for (int x = 0; x <= max_x; ++x) {
        int16_t& v = coeffs[static_cast<size_t>(y) * n + x];
        if (mode == 4) {
          v = static_cast<int16_t>((rng() & 1) ? 32767 : -32768);
        } else if (round % 3 == 0) {
          v = static_cast<int16_t>(rng());
        } else {
          v = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
        }
      }
    }
    std::vector<uint8_t> pred(static_cast<size_t>(n * n));
    for (uint8_t& p : pred)
      p = round % 7 == 0 ? static_cast<uint8_t>((rng() & 1) ? 255 : 0) : static_cast<uint8_t>(rng());
    std::vector<int16_t> coeffs_simd = coeffs;
    std::vector<uint8_t> want = pred;
    std::vector<uint8_t> got = pred;
    const InverseTransformAddFn cf = dst ? c.pfnInvDst4x4 : c.pfnInvDct[log2 - 2];
    const InverseTransformAddFn sf = dst ? simd.pfnInvDst4x4 : simd.pfnInvDct[log2 - 2];
    cf(coeffs.data(), want.data(), n, max_x, max_y);
    sf(coeffs_simd.data(), got.data(), n, max_x, max_y);
    ASSERT_EQ(got, want) << row.name << " n " << n << " dst " << dst << " max " << max_x << "," << max_y;
  }
}

// Coefficient scaling worked out by hand from (level * m * levelScale[qp % 6] << (qp / 6) + round) >> bdShift:
// rounding of both signs, a list factor, and levels that leave 16 bits at either end.
TEST(LevelScaler, RoundsAndSaturatesLikeTheStandard) {
  struct Case {
    int qp, log2_size, level, factor, want;
  };
  constexpr Case kCases[] = {
      {0, 2, 1, 16, 20},            // (640 + 16) >> 5
      {4, 3, -3, 16, -48},          // (-3072 + 32) >> 6, rounded down
      {13, 4, 5, 200, 1406},        // 5 * 200 * (45 << 2) = 180000, (180000 + 64) >> 7
      {0, 2, 0, 255, 0},            // zero stays zero
      {51, 5, 32767, 16, 32767},    // saturates high
      {51, 5, -32768, 16, -32768},  // saturates low
      {30, 2, 2000, 16, 32767},     // 2000 * 16 * 2560 >> 5 is past 16 bits
      {30, 2, -2000, 16, -32768},
  };
  for (const Case& c : kCases) {
    const LevelScaler scaler(c.qp, c.log2_size);
    EXPECT_EQ(scaler.Scale(c.level, c.factor), c.want) << c.qp << " " << c.log2_size << " " << c.level;
    if (c.factor == 16) {
      EXPECT_EQ(scaler.ScaleFlat(c.level), c.want) << c.qp << " " << c.log2_size << " " << c.level;
    }
  }
}

// A sample of a deblocking test block by its kind: random (0), an extreme (1), else the smooth block's value.
template <class Smooth>
int EdgeSample(std::mt19937& rng, int kind, const Smooth& smooth) {
  if (kind == 0) return static_cast<int>(rng() % 256);
  if (kind == 1) return (rng() & 1) ? 255 : 0;
  return smooth();
}

// Luma deblocking of one eight-line piece, both edge directions, against the C form: smooth blocks with a
// step across the edge (which reach the strong and the normal filter and their side decisions), random
// blocks, and the extremes, over the whole range of beta and tc (each segment its own, 0 included) and
// every pair of side flags. The block lies in an exact-size buffer: four samples either side of the edge.
TEST_P(DeblockRowTest, DeblockLumaMatchesTheCForm) {
  std::mt19937 rng(29);
  int changed = 0;
  for (int round = 0; round < 20000; ++round) {
    const int vertical = round & 1;
    const int stride = 8;
    std::vector<uint8_t> want(64);
    for (int segment = 0; segment < 2; ++segment) {
      const int kind = static_cast<int>(rng() % 8);
      const int base = static_cast<int>(rng() % 256);
      const int step = static_cast<int>(rng() % 41) - 20;
      const int noise = 1 + static_cast<int>(rng() % 6);
      for (int across = 0; across < 8; ++across) {
        for (int k = 0; k < 4; ++k) {
          const int v = EdgeSample(rng, kind, [&] {
            return base + (across >= 4 ? step : 0) + static_cast<int>(rng() % noise) + k * (kind - 4);
          });
          // A vertical edge crosses each row; a horizontal one runs along them.
          const int along = 4 * segment + k;
          const int x = vertical ? across : along;
          const int y = vertical ? along : across;
          want[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
      }
    }
    std::vector<uint8_t> got = want;
    const std::vector<uint8_t> before = want;
    const int beta = static_cast<int>(rng() % 65);
    int tc[2];
    for (int& t : tc) t = static_cast<int>(rng() % 5 == 0 ? 0 : rng() % 25);
    const bool filter_p = (rng() % 4) != 0;
    const bool filter_q = (rng() % 4) != 0;
    uint8_t* q0_want = vertical ? want.data() + 4 : want.data() + 4 * stride;
    uint8_t* q0_got = vertical ? got.data() + 4 : got.data() + 4 * stride;
    (vertical ? c.pfnDeblockLumaVer : c.pfnDeblockLumaHor)(q0_want, stride, beta, tc, filter_p, filter_q);
    (vertical ? simd.pfnDeblockLumaVer : simd.pfnDeblockLumaHor)(q0_got, stride, beta, tc, filter_p, filter_q);
    ASSERT_EQ(got, want) << row.name << " round " << round << " beta " << beta << " tc " << tc[0] << " " << tc[1];
    changed += want != before;
  }
  EXPECT_GT(changed, 2000);  // the cases reach the filters, not only the decision to leave the edge
}

// Chroma deblocking of one eight-line piece, both edge directions, against the C form: random, extreme
// and smooth-with-a-step samples, each segment's threshold from 0 to beyond the table's largest, in an
// exact-size buffer (two samples either side of the edge).
TEST_P(DeblockRowTest, DeblockChromaMatchesTheCForm) {
  std::mt19937 rng(31);
  int changed = 0;
  for (int round = 0; round < 20000; ++round) {
    const int vertical = round & 1;
    const int stride = vertical ? 4 : 8;
    std::vector<uint8_t> want(32);
    const int kind = static_cast<int>(rng() % 4);
    const int base = static_cast<int>(rng() % 256);
    const int step = static_cast<int>(rng() % 61) - 30;
    for (int across = 0; across < 4; ++across) {
      for (int along = 0; along < 8; ++along) {
        const int v =
            EdgeSample(rng, kind, [&] { return base + (across >= 2 ? step : 0) + static_cast<int>(rng() % 4); });
        const int x = vertical ? across : along;
        const int y = vertical ? along : across;
        want[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
    std::vector<uint8_t> got = want;
    const std::vector<uint8_t> before = want;
    const int tc[2] = {static_cast<int>(rng() % 4 == 0 ? 0 : rng() % 30), static_cast<int>(rng() % 30)};
    uint8_t* q0_want = vertical ? want.data() + 2 : want.data() + 2 * stride;
    uint8_t* q0_got = vertical ? got.data() + 2 : got.data() + 2 * stride;
    (vertical ? c.pfnDeblockChromaVer : c.pfnDeblockChromaHor)(q0_want, stride, tc);
    (vertical ? simd.pfnDeblockChromaVer : simd.pfnDeblockChromaHor)(q0_got, stride, tc);
    ASSERT_EQ(got, want) << row.name << " round " << round << " tc " << tc[0] << " " << tc[1];
    changed += want != before;
  }
  EXPECT_GT(changed, 10000);
}

// The masked chroma kernels leave each side of a segment that is marked alone and filter everything else
// as the plain kernels do, for every combination of the four marks in both directions.
TEST(DeblockChromaMasked, MarkedSidesKeepTheirSamples) {
  H265D_KERNEL_TABLE t;
  InstallCKernels(t);
  std::mt19937 rng(53);
  constexpr int kStride = 8;
  for (int vertical = 0; vertical < 2; ++vertical) {
    for (int marks = 0; marks < 16; ++marks) {
      std::vector<uint8_t> before(static_cast<size_t>(kStride) * 8);
      for (uint8_t& v : before) v = static_cast<uint8_t>(100 + rng() % 40);
      std::vector<uint8_t> plain = before, masked = before;
      const int tc[2] = {9, 6};
      const int no_filter_p[2] = {marks & 1, (marks >> 1) & 1};
      const int no_filter_q[2] = {(marks >> 2) & 1, (marks >> 3) & 1};
      const ptrdiff_t q0 = vertical ? 2 : 2 * kStride;
      (vertical ? t.pfnDeblockChromaVer : t.pfnDeblockChromaHor)(plain.data() + q0, kStride, tc);
      (vertical ? t.pfnDeblockChromaVerMasked : t.pfnDeblockChromaHorMasked)(masked.data() + q0, kStride, tc,
                                                                             no_filter_p, no_filter_q);
      ASSERT_NE(plain, before);
      for (int line = 0; line < 8; ++line) {
        for (int across = 0; across < 4; ++across) {
          const size_t at =
              vertical ? static_cast<size_t>(line * kStride + across) : static_cast<size_t>(across * kStride + line);
          const bool kept = across < 2 ? no_filter_p[line / 4] != 0 : no_filter_q[line / 4] != 0;
          EXPECT_EQ(masked[at], kept ? before[at] : plain[at])
              << "vertical " << vertical << " marks " << marks << " line " << line << " sample " << across;
        }
      }
    }
  }
}

// Planar, DC and angular intra prediction against the C form for every block size and every mode of the
// standard (in both orientations) (negative ones read the projected side below index 0), on random and extreme
// references,
// into blocks inside a wider plane whose other samples must stay untouched.
TEST_P(IntraRowTest, IntraPredictionMatchesTheCForm) {
  std::mt19937 rng(31);
  constexpr int kStride = 48;
  for (int round = 0; round < 40; ++round) {
    const int pattern = round % 4;
    const auto sample = [&]() {
      if (pattern == 0) return static_cast<uint8_t>(rng());
      if (pattern == 1) return static_cast<uint8_t>((rng() & 1) ? 255 : 0);
      if (pattern == 2) return static_cast<uint8_t>(255);
      return static_cast<uint8_t>(128 + rng() % 8);
    };
    uint8_t left[129], top[129];
    for (int i = 0; i < 129; ++i) {
      left[i] = sample();
      top[i] = sample();
    }
    uint8_t buffer[3 * 64 + 1 + 16];
    for (uint8_t& v : buffer) v = sample();
    const uint8_t* ref = buffer + 64;
    for (int log2 = 2; log2 <= 5; ++log2) {
      const int n = 1 << log2;
      std::vector<uint8_t> want(static_cast<size_t>(kStride * 33), 7);
      std::vector<uint8_t> got = want;
      c.pfnIntraPlanar[log2 - 2](left, top, log2, want.data() + 1, kStride);
      simd.pfnIntraPlanar[log2 - 2](left, top, log2, got.data() + 1, kStride);
      ASSERT_EQ(got, want) << row.name << " planar n " << n;
      for (const bool filter_edges : {false, true}) {
        if (filter_edges && n == 32) continue;
        c.pfnIntraDc[log2 - 2](left, top, log2, filter_edges, want.data() + 1, kStride);
        simd.pfnIntraDc[log2 - 2](left, top, log2, filter_edges, got.data() + 1, kStride);
        ASSERT_EQ(got, want) << row.name << " dc n " << n << " filtered " << filter_edges;
      }
      for (const bool filter_edge : {false, true}) {
        if (filter_edge && n == 32) continue;
        c.pfnIntraVer[log2 - 2](left, top, filter_edge, want.data() + 1, kStride);
        simd.pfnIntraVer[log2 - 2](left, top, filter_edge, got.data() + 1, kStride);
        ASSERT_EQ(got, want) << row.name << " vertical n " << n << " filtered " << filter_edge;
        c.pfnIntraHor[log2 - 2](left, top, filter_edge, want.data() + 1, kStride);
        simd.pfnIntraHor[log2 - 2](left, top, filter_edge, got.data() + 1, kStride);
        ASSERT_EQ(got, want) << row.name << " horizontal n " << n << " filtered " << filter_edge;
      }
      for (const auto diagonal :
           {&H265D_KERNEL_TABLE::pfnIntraDiagBelowLeft, &H265D_KERNEL_TABLE::pfnIntraDiagAboveLeft,
            &H265D_KERNEL_TABLE::pfnIntraDiagAboveRight}) {
        (c.*diagonal)[log2 - 2](left, top, want.data() + 1, kStride);
        (simd.*diagonal)[log2 - 2](left, top, got.data() + 1, kStride);
        ASSERT_EQ(got, want) << row.name << " diagonal n " << n;
      }
      // Every angle in both orientations: modes 2 to 17 write their blocks transposed.
      for (int mode = 2; mode <= 34; ++mode) {
        c.pfnIntraAngular[log2 - 2](ref, log2, mode, want.data() + 1, kStride);
        simd.pfnIntraAngular[log2 - 2](ref, log2, mode, got.data() + 1, kStride);
        ASSERT_EQ(got, want) << row.name << " mode " << mode << " n " << n;
      }
    }
  }
}

// Explicit weighted prediction against the C form: every denominator, weights and offsets over their
// whole ranges, predictions over the 14-bit range and beyond it to both 16-bit ends (where the clipping
// decides), and widths from 2 to 64 with scalar tails.
// Reference filtering against the C forms: random sides, sides flat enough for strong smoothing or just
// not (second differences of 7 and 8 at either end), and extremes; both smoothing settings. The arrays are
// compared whole, so a write beyond position 2n - 1 shows too.
TEST_P(IntraRowTest, ReferenceFilteringMatchesTheCForm) {
  std::mt19937 rng(47);
  for (int round = 0; round < 200; ++round) {
    const int pattern = round % 5;
    uint8_t left[129], top[129];
    const int base = static_cast<int>(rng() % 240);
    for (int i = 0; i < 129; ++i) {
      left[i] = static_cast<uint8_t>(pattern == 0 ? rng() : (pattern == 1 ? ((rng() & 1) ? 255 : 0) : base));
      top[i] = static_cast<uint8_t>(pattern == 0 ? rng() : (pattern == 1 ? ((rng() & 1) ? 255 : 0) : base + i % 3));
    }
    top[0] = left[0];
    if (pattern >= 3) {
      // The far ends and midpoints move the second difference of a 32x32 block to 7 or 8.
      const int bump = pattern == 3 ? 7 : 8;
      uint8_t* side = (round & 1) ? left : top;
      side[32] = static_cast<uint8_t>(side[0] / 2 + side[64] / 2);
      side[64] = static_cast<uint8_t>(std::min(255, 2 * side[32] - side[0] + bump));
    }
    for (int log2 = 3; log2 <= 5; ++log2) {
      for (const bool strong : {false, true}) {
        uint8_t want_left[129], want_top[129], got_left[129], got_top[129];
        std::memcpy(want_left, left, sizeof(left));
        std::memcpy(want_top, top, sizeof(top));
        std::memcpy(got_left, left, sizeof(left));
        std::memcpy(got_top, top, sizeof(top));
        c.pfnIntraFilterRef[log2 - 2](want_left, want_top, strong);
        simd.pfnIntraFilterRef[log2 - 2](got_left, got_top, strong);
        ASSERT_EQ(0, std::memcmp(got_left, want_left, sizeof(left))) << row.name << " n " << (1 << log2);
        ASSERT_EQ(0, std::memcmp(got_top, want_top, sizeof(top))) << row.name << " n " << (1 << log2);
      }
    }
  }
}

// The C form itself on one case of each rule: [1 2 1] with the corner between both first samples, the
// last position kept, and strong smoothing on a flat 32x32 neighbourhood only.
TEST(IntraFilterRef, FollowsTheStandardsRules) {
  H265D_KERNEL_TABLE t;
  InstallCKernels(t);
  EXPECT_EQ(t.pfnIntraFilterRef[0], nullptr);
  uint8_t left[129] = {}, top[129] = {};
  left[0] = top[0] = 100;
  left[1] = 40;
  top[1] = 80;
  left[16] = 200;
  t.pfnIntraFilterRef[1](left, top, true);
  EXPECT_EQ(left[0], (40 + 200 + 80 + 2) >> 2);
  EXPECT_EQ(top[0], left[0]);
  EXPECT_EQ(left[1], (100 + 80 + 0 + 2) >> 2);
  EXPECT_EQ(left[15], (0 + 0 + 200 + 2) >> 2);
  EXPECT_EQ(left[16], 200);
  // Flat sides ramp from the corner to the far ends.
  uint8_t flat_left[129], flat_top[129];
  for (int i = 0; i < 129; ++i) flat_left[i] = flat_top[i] = static_cast<uint8_t>(60 + i / 2);
  t.pfnIntraFilterRef[3](flat_left, flat_top, true);
  EXPECT_EQ(flat_left[32], (32 * 60 + 32 * 92 + 32) >> 6);
  EXPECT_EQ(flat_top[63], (1 * 60 + 63 * 92 + 32) >> 6);
}

TEST_P(McRowTest, WeightedPredictionMatchesTheCForm) {
  std::mt19937 rng(37);
  constexpr int kStride = 64;
  for (int round = 0; round < 600; ++round) {
    const int w = 2 + static_cast<int>(rng() % 63);
    const int h = 1 + static_cast<int>(rng() % 8);
    const int denom = round % 8;
    const int w0 = static_cast<int>(rng() % 256) - 128;
    const int w1 = static_cast<int>(rng() % 256) - 128;
    const int o0 = static_cast<int>(rng() % 256) - 128;
    const int o1 = static_cast<int>(rng() % 256) - 128;
    std::vector<int16_t> a(static_cast<size_t>(kStride * h));
    std::vector<int16_t> b(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      const bool extreme = rng() % 16 == 0;
      a[i] = static_cast<int16_t>(extreme ? ((rng() & 1) ? 32767 : -32768) : static_cast<int>(rng() % 24576) - 8192);
      b[i] = static_cast<int16_t>(extreme ? ((rng() & 1) ? 32767 : -32768) : static_cast<int>(rng() % 24576) - 8192);
    }
    const bool a_form = (round & 8) != 0;
    const bool b_form = (round & 16) != 0;
    std::vector<uint8_t> want(static_cast<size_t>(kStride * h), 3);
    std::vector<uint8_t> got = want;
    c.pfnWeightedPredUniLuma(denom, w0, o0, want.data(), kStride, a.data(), kStride, w, h, a_form);
    simd.pfnWeightedPredUniLuma(denom, w0, o0, got.data(), kStride, a.data(), kStride, w, h, a_form);
    ASSERT_EQ(got, want) << row.name << " uni w " << w << " denom " << denom << " weight " << w0 << " form " << a_form;
    c.pfnWeightedPredBiLuma(denom, w0, w1, o0, o1, want.data(), kStride, a.data(), b.data(), kStride, w, h, a_form,
                            b_form);
    simd.pfnWeightedPredBiChroma(denom, w0, w1, o0, o1, got.data(), kStride, a.data(), b.data(), kStride, w, h, a_form,
                                 b_form);
    ASSERT_EQ(got, want) << row.name << " bi w " << w << " denom " << denom << " weights " << w0 << "," << w1
                         << " forms " << a_form << b_form;
  }
}

// The margins of a plane against the C form, in a buffer of exactly the plane and its margins, for the
// pad sizes of both plane kinds, ones that are no multiple of a vector and ones narrower than a vector;
// bands whose sides are filled already keep them.
TEST_P(PadRowTest, PadPlaneMatchesTheCForm) {
  std::mt19937 rng(41);
  struct Case {
    int w, h, pad_x, pad_y, extra;
  };
  for (const Case k : {Case{8, 8, 128, 80, 0}, Case{4, 4, 64, 40, 0}, Case{1280, 3, 128, 80, 64},
                       Case{37, 5, 64, 40, 3}, Case{21, 2, 20, 3, 0}, Case{13, 4, 40, 5, 0}, Case{9, 3, 7, 2, 1}}) {
    for (const bool sides_done : {false, true}) {
      const int stride = k.w + 2 * k.pad_x + k.extra;
      std::vector<uint8_t> want(static_cast<size_t>(stride) * static_cast<size_t>(k.h + 2 * k.pad_y));
      for (uint8_t& v : want) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> got = want;
      const size_t origin = static_cast<size_t>(k.pad_y) * static_cast<size_t>(stride) + static_cast<size_t>(k.pad_x);
      c.pfnPadPicture(want.data() + origin, stride, k.w, k.h, k.pad_x, k.pad_y, sides_done);
      simd.pfnPadPicture(got.data() + origin, stride, k.w, k.h, k.pad_x, k.pad_y, sides_done);
      ASSERT_EQ(got, want) << row.name << " " << k.w << "x" << k.h << " pad " << k.pad_x << " sides " << sides_done;
    }
  }
}

// Block copies between two planes of different strides against the C form, for the CTB widths, widths
// that are none of them and row counts around the four-row step; the samples around the block in the
// destination stay as they were.
TEST_P(CopyRowTest, CopyBlockMatchesTheCForm) {
  std::mt19937 rng(43);
  constexpr int kFromStride = 160;
  constexpr int kToStride = 224;
  std::vector<uint8_t> from(static_cast<size_t>(kFromStride) * 70);
  for (uint8_t& v : from) v = static_cast<uint8_t>(rng());
  for (const int w : {64, 32, 16, 8, 4, 2, 1, 3, 5, 12, 24, 33, 66, 130}) {
    for (const int h : {1, 3, 4, 7, 64}) {
      std::vector<uint8_t> want(static_cast<size_t>(kToStride) * 70);
      for (uint8_t& v : want) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> got = want;
      for (const auto slot : {&H265D_KERNEL_TABLE::pfnBlockCopy, &H265D_KERNEL_TABLE::pfnBlockCopyAny}) {
        (c.*slot)(from.data() + kFromStride + 3, kFromStride, want.data() + kToStride + 1, kToStride, w, h);
        (simd.*slot)(from.data() + kFromStride + 3, kFromStride, got.data() + kToStride + 1, kToStride, w, h);
      }
      ASSERT_EQ(got, want) << row.name << " " << w << "x" << h;
    }
  }
}

// Every width up to past four wide vectors, so that the last vector of a row overlaps the one before at
// every distance: the source rows packed end to end and the destination rows with a margin after each,
// both in buffers that end at the block's last sample, where the address sanitizer sees any access past
// a row's end; the margins stay as they were.
TEST_P(CopyRowTest, CopyBlockStaysInsideRowsOfEveryWidth) {
  std::mt19937 rng(47);
  for (int w = 1; w <= 140; ++w) {
    for (const int h : {1, 5}) {
      const int to_stride = w + 3;
      std::vector<uint8_t> from(static_cast<size_t>(w) * h);
      for (uint8_t& v : from) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> want(static_cast<size_t>(to_stride) * (h - 1) + static_cast<size_t>(w));
      for (uint8_t& v : want) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> got = want;
      for (const auto slot : {&H265D_KERNEL_TABLE::pfnBlockCopy, &H265D_KERNEL_TABLE::pfnBlockCopyAny}) {
        (c.*slot)(from.data(), w, want.data(), to_stride, w, h);
        (simd.*slot)(from.data(), w, got.data(), to_stride, w, h);
      }
      ASSERT_EQ(got, want) << row.name << " " << w << "x" << h;
    }
  }
}

// Every margin sample of a small plane repeats the nearest picture sample; the corners repeat the corner
// samples.
// The C forms of the slots without vector forms, on cases that show their rules: a transform-skipped
// 8x8 coefficient of 8 adds (8 + 8) >> 4 = 1 and residuals clip; PCM entries keep their low byte, row by
// row and inside the block.
TEST(CSlots, TransformSkipAndPcmCopy) {
  H265D_KERNEL_TABLE t;
  InstallCKernels(t);
  int16_t coeffs[64] = {};
  coeffs[0] = 8;
  coeffs[1] = 7;
  coeffs[9] = -32768;
  coeffs[63] = 32767;
  uint8_t block[8 * 10];
  for (int i = 0; i < 80; ++i) block[i] = 100;
  t.pfnTransformSkip(coeffs, block, 10, 3);
  EXPECT_EQ(block[0], 101);
  EXPECT_EQ(block[1], 100);       // (7 + 8) >> 4 = 0
  EXPECT_EQ(block[10 + 1], 0);    // clipped below
  EXPECT_EQ(block[70 + 7], 255);  // clipped above
  EXPECT_EQ(block[8], 100);       // beyond the block's row
  for (int log2 = 2; log2 <= 5; ++log2) {
    const int n = 1 << log2;
    std::vector<int16_t> samples(static_cast<size_t>(n) * n);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7 % 256);
    const int stride = n + 1;
    std::vector<uint8_t> plane(static_cast<size_t>(stride) * n, 3);
    t.pfnPcmCopy[log2 - 2](samples.data(), plane.data(), stride);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) ASSERT_EQ(plane[y * stride + x], samples[y * n + x]) << n;
      ASSERT_EQ(plane[y * stride + n], 3) << n;
    }
  }
}

TEST(PadPlane, MarginsRepeatTheNearestSample) {
  H265D_KERNEL_TABLE t;
  InstallCKernels(t);
  constexpr int kW = 8, kH = 8, kPadX = 128, kPadY = 80, kStride = kW + 2 * kPadX;
  std::vector<uint8_t> buffer(static_cast<size_t>(kStride * (kH + 2 * kPadY)), 0);
  uint8_t* origin = buffer.data() + kPadY * kStride + kPadX;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) origin[y * kStride + x] = static_cast<uint8_t>(1 + y * kW + x);
  t.pfnPadPicture(origin, kStride, kW, kH, kPadX, kPadY, false);
  for (int y = -kPadY; y < kH + kPadY; ++y) {
    for (int x = -kPadX; x < kW + kPadX; ++x) {
      ASSERT_EQ(origin[y * kStride + x], 1 + std::clamp(y, 0, kH - 1) * kW + std::clamp(x, 0, kW - 1))
          << "at " << x << "," << y;
    }
  }
}

// Motion compensation that reads an extended reference in place predicts what clipping every reference
// coordinate to the picture gives, for blocks near and far beyond each edge and corner (vectors as far
// as the syntax allows), with every fraction, for luma and chroma, with the best kernels.
TEST(PredictFirst, ExtendedReferenceMatchesClippedCoordinates) {
  H265D_KERNEL_TABLE t;
  KernelTableInit(t, ovx_engine::DetectCpu());
  std::mt19937 rng(43);
  constexpr int kW = 72, kH = 40;
  Frame extended, plain;
  extended.Allocate(kW, kH, true);
  plain.Allocate(kW, kH);
  for (size_t c = 0; c < 3; ++c) {
    for (int y = 0; y < extended.planes[c].height; ++y) {
      for (int x = 0; x < extended.planes[c].width; ++x)
        *extended.planes[c].At(x, y) = *plain.planes[c].At(x, y) = static_cast<uint8_t>(rng());
    }
  }
  ExtendPictureBorders(t, extended, false);
  ASSERT_TRUE(extended.extended());
  const int offsets[] = {-32768, -300, -75, -71, -70, -66, -9, -3, 0, 5, 30, 60, 67, 71, 72, 80, 300, 32767};
  std::vector<int16_t> want(64 * 64), got(64 * 64);
  for (const bool chroma : {false, true}) {
    const size_t c = chroma ? 1 : 0;
    for (const int size : {4, 16, 64}) {
      const int bw = chroma ? size / 2 : size;
      for (const int ox : offsets) {
        for (const int oy : offsets) {
          const int frac = static_cast<int>(rng() % (chroma ? 64 : 16));
          const int mv_x = std::clamp(ox * (chroma ? 8 : 4), -32768, 32767) + (frac & (chroma ? 7 : 3));
          const int mv_y = std::clamp(oy * (chroma ? 8 : 4), -32768, 32767) + (frac >> (chroma ? 3 : 2));
          PredictFirst(t, plain.planes[c], chroma, 8 >> c, 8 >> c, bw, bw, mv_x, mv_y, want.data());
          PredictFirst(t, extended.planes[c], chroma, 8 >> c, 8 >> c, bw, bw, mv_x, mv_y, got.data());
          for (int j = 0; j < bw; ++j) {
            ASSERT_TRUE(std::equal(want.begin() + j * kPredStride, want.begin() + j * kPredStride + bw,
                                   got.begin() + j * kPredStride))
                << "chroma " << chroma << " size " << bw << " mv " << mv_x << "," << mv_y;
          }
        }
      }
    }
  }
}

// Uni-prediction of a prediction block straight into the picture writes what the 14-bit interpolation of
// each plane from clipped coordinates, rounded, gives, and nothing else: from an extended reference read
// in place and from a plain one, for vectors near and far beyond the edges, whole and fractional, so that
// both chroma planes go through one call of the kernels where they can and each through its own where
// they cannot.
TEST(PredictUni, UniPredictionMatchesEachPlane) {
  H265D_KERNEL_TABLE t;
  KernelTableInit(t, ovx_engine::DetectCpu());
  std::mt19937 rng(44);
  constexpr int kW = 96, kH = 80;
  Frame extended, plain;
  extended.Allocate(kW, kH, true);
  plain.Allocate(kW, kH);
  for (size_t c = 0; c < 3; ++c) {
    for (int y = 0; y < extended.planes[c].height; ++y) {
      for (int x = 0; x < extended.planes[c].width; ++x)
        *extended.planes[c].At(x, y) = *plain.planes[c].At(x, y) = static_cast<uint8_t>(rng());
    }
  }
  ExtendPictureBorders(t, extended, false);
  const int offsets[] = {-300, -70, -9, -1, 0, 3, 20, 33, 36, 300};
  const int sizes[][2] = {{8, 8}, {8, 4}, {4, 8}, {16, 16}, {24, 32}, {16, 12}, {64, 64}};
  std::vector<int16_t> pred(64 * 64);
  Frame want, got;
  want.Allocate(kW, kH);
  got.Allocate(kW, kH);
  for (const Frame* ref : {&extended, &plain}) {
    for (const auto& size : sizes) {
      for (const int ox : offsets) {
        for (const int oy : offsets) {
          const int frac = static_cast<int>(rng() % 64);
          // Every other block with a whole-sample vector, or a fraction in one direction only.
          const int fx = (frac & 1) ? 0 : frac & 7;
          const int fy = (frac & 2) ? 0 : frac >> 3;
          const int mv_x = ox * 8 + fx;
          const int mv_y = oy * 8 + fy;
          const int w = size[0], h = size[1];
          for (size_t c = 0; c < 3; ++c) {
            std::fill(want.planes[c].At(0, 0), want.planes[c].At(0, want.planes[c].height), uint8_t{0x5a});
            std::fill(got.planes[c].At(0, 0), got.planes[c].At(0, got.planes[c].height), uint8_t{0x5a});
          }
          for (size_t c = 0; c < 3; ++c) {
            const int s = c > 0 ? 1 : 0;
            const int bx = 8 >> s, by = 8 >> s, bw = w >> s, bh = h >> s;
            const bool offset_form = PredictFirst(t, plain.planes[c], c > 0, bx, by, bw, bh, mv_x, mv_y, pred.data());
            const int round = 32 + (offset_form ? kOffsetForm : 0);
            for (int j = 0; j < bh; ++j) {
              for (int i = 0; i < bw; ++i)
                want.planes[c].At(bx, by + j)[i] = static_cast<uint8_t>(
                    std::clamp((pred[static_cast<size_t>(j * kPredStride + i)] + round) >> 6, 0, 255));
            }
          }
          PredictUni(t, *ref, got, ServesInPlace(*ref, got), 8, 8, w, h, mv_x, mv_y);
          for (size_t c = 0; c < 3; ++c) {
            ASSERT_TRUE(std::equal(want.planes[c].At(0, 0), want.planes[c].At(0, want.planes[c].height),
                                   got.planes[c].At(0, 0)))
                << "plane " << c << " size " << w << "x" << h << " mv " << mv_x << "," << mv_y;
          }
        }
      }
    }
  }
}

// Levels placed at distinct random positions of every block size at every QP, from one level to a full
// block (so that each count of leftover levels after whole vectors occurs), small and random levels and
// the 16-bit extremes, which saturate at high QPs. The list is held in a buffer of exactly `count`
// entries; the positions left out keep what they held.
TEST_P(TransformRowTest, PlaceLevelsMatchesTheCForm) {
  std::mt19937 rng(29);
  for (int round = 0; round < 4000; ++round) {
    const int log2 = 2 + round % 4;
    const int n = 1 << log2;
    const int qp = (round / 4) % 52;
    const int pattern = (round / 208) % 3;
    const uint32_t count = round % 3 == 0 ? 1 + static_cast<uint32_t>(rng() % static_cast<uint32_t>(n * n))
                                          : 1 + static_cast<uint32_t>(rng() % 9);
    std::vector<uint16_t> positions(static_cast<size_t>(n * n));
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<uint16_t>(i);
    std::shuffle(positions.begin(), positions.end(), rng);
    std::vector<CoeffLevel> levels(count);
    for (uint32_t i = 0; i < count; ++i) {
      int16_t level;
      if (pattern == 0) {
        level = static_cast<int16_t>(static_cast<int>(rng() % 64) - 32);
      } else if (pattern == 1) {
        level = static_cast<int16_t>(rng());
      } else {
        level = static_cast<int16_t>((rng() & 1) ? 32767 : -32768);
      }
      levels[i] = {positions[i], level};
    }
    std::vector<int16_t> want(static_cast<size_t>(n * n));
    for (int16_t& v : want) v = static_cast<int16_t>(rng());
    std::vector<int16_t> got = want;
    c.pfnDequantFlat[log2 - 2](levels.data(), count, qp, log2, want.data());
    simd.pfnDequantFlat[log2 - 2](levels.data(), count, qp, log2, got.data());
    ASSERT_EQ(got, want) << row.name << " n " << n << " qp " << qp << " count " << count << " pattern " << pattern;
  }
}

// The flag word from the CPU description: the three table bits and the processor-model rule.
TEST(HevcdCpuDetect, FollowsTheFeaturesAndTheModelRule) {
  ovx_engine::CpuInfo full;
  full.mmx = full.cmov = full.sse2 = full.ssse3 = full.sse41 = full.avx = full.avx2 = true;
  full.vendor = "GenuineIntel";
  full.family = 6;
  full.model = 0x55;
  const uint32_t all = kCpuSse2 | kCpuSse41 | kCpuAvx;
  struct Case {
    const char* what;
    void (*change)(ovx_engine::CpuInfo&);
    uint32_t want;
  };
  const Case cases[] = {
      {"everything", [](ovx_engine::CpuInfo&) {}, all},
      {"no MMX", [](ovx_engine::CpuInfo& c) { c.mmx = false; }, 0},
      {"no CMOV", [](ovx_engine::CpuInfo& c) { c.cmov = false; }, 0},
      {"no YMM state", [](ovx_engine::CpuInfo& c) { c.avx = false; }, kCpuSse2 | kCpuSse41},
      {"SSE2 only", [](ovx_engine::CpuInfo& c) { c.ssse3 = c.sse41 = c.avx = c.avx2 = false; }, kCpuSse2},
      {"Intel model 13", [](ovx_engine::CpuInfo& c) { c.model = 13; }, all & ~static_cast<uint32_t>(kCpuSse2)},
      {"Intel model 9", [](ovx_engine::CpuInfo& c) { c.model = 9; }, all & ~static_cast<uint32_t>(kCpuSse2)},
      {"Intel model 14", [](ovx_engine::CpuInfo& c) { c.model = 14; }, all & ~static_cast<uint32_t>(kCpuSse2)},
      {"Intel family 15 model 13", [](ovx_engine::CpuInfo& c) { c.family = 15, c.model = 13; }, all},
      {"AMD model 13", [](ovx_engine::CpuInfo& c) { c.vendor = "AuthenticAMD", c.model = 13; }, all},
  };
  for (const Case& k : cases) {
    ovx_engine::CpuInfo cpu = full;
    k.change(cpu);
    EXPECT_EQ(HevcdCpuDetect(cpu), k.want) << k.what;
  }
  EXPECT_EQ(HevcdCpuDetect(ovx_engine::CpuInfo::Baseline()), 0u);
}

// Without SIMD, or on a processor the word gives nothing, every slot keeps its C form; each SIMD row puts at
// least one kernel of its own in place of a C form, and a row's installer leaves other families alone.
TEST(KernelTableInit, CFormsUnlessTheWordSelectsARow) {
  H265D_KERNEL_TABLE c;
  InstallCKernels(c);
  const auto same = [](const H265D_KERNEL_TABLE& a, const H265D_KERNEL_TABLE& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
  };
  H265D_KERNEL_TABLE t;
  EXPECT_EQ(KernelTableInit(t, ovx_engine::DetectCpu(), false), 0u);
  EXPECT_TRUE(same(t, c));
  ovx_engine::CpuInfo no_cmov = ovx_engine::DetectCpu();
  no_cmov.cmov = false;
  EXPECT_EQ(KernelTableInit(t, no_cmov), 0u);
  EXPECT_TRUE(same(t, c));
  // Installers are built for their instruction sets: only the rows this machine runs are tried.
  const uint32_t flags = HevcdCpuDetect(ovx_engine::DetectCpu());
  const auto runs = [&](const KernelRow& row) { return (row.flag & flags) == row.flag; };
  for (const KernelRow& row : KernelRows()) {
    if (!runs(row)) continue;
    H265D_KERNEL_TABLE with_row = c;
    row.install(with_row);
    EXPECT_EQ(same(with_row, c), row.flag == 0) << row.name;
    // The other families' rows on top of this one change nothing this row set.
    H265D_KERNEL_TABLE others = with_row;
    H265D_KERNEL_TABLE others_only = c;
    for (const KernelRow& other : KernelRows()) {
      if (other.family == row.family || !runs(other)) continue;
      other.install(others);
      other.install(others_only);
    }
    row.install(others_only);
    EXPECT_TRUE(same(others, others_only)) << row.name;
  }
}

// The slots that no vector form replaces keep their C forms on every processor; the masked deblocking slots
// hold the same C kernels as the plain ones.
TEST(KernelTableInit, SlotsWithoutVectorFormsKeepTheirCForms) {
  H265D_KERNEL_TABLE c;
  InstallCKernels(c);
  EXPECT_EQ(c.pfnDeblockLumaVerMasked, c.pfnDeblockLumaVer);
  EXPECT_EQ(c.pfnDeblockLumaHorMasked, c.pfnDeblockLumaHor);
  H265D_KERNEL_TABLE t;
  KernelTableInit(t, ovx_engine::DetectCpu());
  EXPECT_EQ(t.pfnDeblockLumaVerMasked, c.pfnDeblockLumaVer);
  EXPECT_EQ(t.pfnDeblockLumaHorMasked, c.pfnDeblockLumaHor);
  EXPECT_EQ(t.pfnDeblockChromaVerMasked, c.pfnDeblockChromaVerMasked);
  EXPECT_EQ(t.pfnDeblockChromaHorMasked, c.pfnDeblockChromaHorMasked);
  EXPECT_EQ(t.pfnTransformSkip, c.pfnTransformSkip);
  EXPECT_EQ(t.pfnMotionDiffers, c.pfnMotionDiffers);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t.pfnDequantScaled[i], c.pfnDequantScaled[i]) << i;
    EXPECT_EQ(t.pfnPcmCopy[i], c.pfnPcmCopy[i]) << i;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.pfnPaletteRecon[i], c.pfnPaletteRecon[i]) << i;
}

// The installed table follows the tier-to-slot table on a processor with every feature: each slot takes the
// form the table gives it.
TEST(KernelTableInit, InstallsTheFormsTheTierTableGives) {
  ovx_engine::CpuInfo full;
  full.mmx = full.cmov = full.sse2 = full.ssse3 = full.sse41 = full.avx = full.avx2 = true;
  full.vendor = "AuthenticAMD";
  H265D_KERNEL_TABLE c;
  InstallCKernels(c);
  H265D_KERNEL_TABLE t;
  ASSERT_NE(KernelTableInit(t, full), 0u);
  // The table with one named row over the C forms.
  const auto with = [&](std::string_view name) {
    H265D_KERNEL_TABLE one = c;
    for (const KernelRow& row : KernelRows())
      if (name == row.name) row.install(one);
    return one;
  };
  const H265D_KERNEL_TABLE sao = with("HevcdSaoEdge_Sse4");
  EXPECT_EQ(t.pfnSaoEdge, sao.pfnSaoEdge);
  EXPECT_EQ(t.pfnInvDct[3], with("HevcdInvDct32x32_Sse4").pfnInvDct[3]);
  EXPECT_EQ(t.pfnInvDst4x4, with("HevcdInvDst4x4_Sse4").pfnInvDst4x4);
  EXPECT_EQ(t.pfnDequantFlat[0], with("HevcdDequantFlat4x4_Sse4").pfnDequantFlat[0]);
  EXPECT_EQ(t.pfnDeblockLumaVer, with("HevcdDeblockLumaVer_Sse4").pfnDeblockLumaVer);
  EXPECT_EQ(t.pfnDeblockChromaHor, with("HevcdDeblockChromaHor_Sse2").pfnDeblockChromaHor);
  EXPECT_EQ(t.pfnIntraDc[3], with("HevcdIntraDc32x32_Sse4").pfnIntraDc[3]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.pfnIntraDc[i], c.pfnIntraDc[i]) << i;
  EXPECT_EQ(t.pfnMcLumaUni[5], with("HevcdLumaUni11_Ssse3").pfnMcLumaUni[5]);
  EXPECT_EQ(t.pfnBlockCopy, with("HevcdBlockCopy_Avx").pfnBlockCopy);
  EXPECT_EQ(t.pfnPadPicture, with("HevcdPadPicture_Avx").pfnPadPicture);
  EXPECT_EQ(t.pfnCopyCtuLuma, c.pfnCopyCtuLuma);
  EXPECT_EQ(t.pfnCopyCtuChroma, c.pfnCopyCtuChroma);
  // Every row is installed under one of its three bits.
  for (const KernelRow& row : KernelRows()) {
    const bool one_bit = row.flag == kCpuSse2 || row.flag == kCpuSse41 || row.flag == kCpuAvx;
    EXPECT_TRUE(row.flag == 0 || one_bit) << row.name;
  }
}

std::string RowName(const ::testing::TestParamInfo<KernelRow>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Rows, DeblockRowTest, ::testing::ValuesIn(SimdRows(KernelFamily::kDeblock)), RowName);
INSTANTIATE_TEST_SUITE_P(Rows, SaoRowTest, ::testing::ValuesIn(SimdRows(KernelFamily::kSao)), RowName);
INSTANTIATE_TEST_SUITE_P(Rows, TransformRowTest, ::testing::ValuesIn(SimdRows(KernelFamily::kTransform)), RowName);
INSTANTIATE_TEST_SUITE_P(Rows, IntraRowTest, ::testing::ValuesIn(SimdRows(KernelFamily::kIntra)), RowName);
INSTANTIATE_TEST_SUITE_P(Rows, McRowTest, ::testing::ValuesIn(SimdRows(KernelFamily::kMc)), RowName);
INSTANTIATE_TEST_SUITE_P(Rows, CopyRowTest, ::testing::ValuesIn(SimdRows(KernelFamily::kCopy)), RowName);
INSTANTIATE_TEST_SUITE_P(Rows, PadRowTest, ::testing::ValuesIn(SimdRows(KernelFamily::kPad)), RowName);

}  // namespace
}  // namespace ovx_h265d
