#include "common_video/resize/plane_resize.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <vector>

#include "common_video/resize/plane_resize_kernels.h"

namespace ovx_engine {
namespace {

CpuInfo WithSse2(bool sse2) {
  CpuInfo cpu;
  cpu.sse2 = sse2;
  return cpu;
}

std::vector<uint8_t> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(PlaneResize, BoxReductionsTruncate) {
  struct Case {
    uint32_t factor;
    uint8_t corner;  // the block is zero but for its last sample
  };
  for (const Case c : {Case{2, 3}, Case{4, 15}, Case{8, 63}, Case{2, 4}}) {
    std::vector<uint8_t> src(c.factor * c.factor, 0);
    src.back() = c.corner;
    uint8_t out = 99;
    ASSERT_EQ(ResizeBilinear(src.data(), c.factor, c.factor, &out, 1, 1), 0);
    EXPECT_EQ(out, c.corner / (c.factor * c.factor)) << c.factor;
  }
}

TEST(PlaneResize, FlatPlanesStayFlatThroughEveryExactRatio) {
  struct Case {
    uint32_t sw, sh, dw, dh;
  };
  for (const Case c : {Case{48, 32, 24, 16}, Case{48, 32, 12, 8}, Case{48, 32, 6, 4}, Case{6, 4, 12, 8},
                       Case{6, 4, 24, 16}, Case{6, 4, 48, 32}}) {
    const std::vector<uint8_t> src(c.sw * c.sh, 77);
    std::vector<uint8_t> dst(c.dw * c.dh, 0);
    ASSERT_EQ(ResizeBilinear(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh), 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 77)) << c.sw << "->" << c.dw;
  }
}

// Noise through the 4:1 and 1:4 kernels at widths that take the whole-group steps and a remainder: every
// block mean and every interior sample equals its formula.
TEST(PlaneResize, QuarterRatiosFollowTheirFormulasOnNoise) {
  for (const uint32_t sw : {84u, 100u, 68u}) {
    SCOPED_TRACE(sw);
    const uint32_t sh = 36, dw = sw / 4, dh = sh / 4;
    const auto big = Noise(size_t{sw} * sh, sw);
    std::vector<uint8_t> small(size_t{dw} * dh);
    ASSERT_EQ(ResizeBilinear(big.data(), sw, sh, small.data(), dw, dh), 0);
    for (uint32_t y = 0; y < dh; ++y) {
      for (uint32_t x = 0; x < dw; ++x) {
        uint32_t sum = 0;
        for (uint32_t r = 0; r < 4; ++r) {
          for (uint32_t c = 0; c < 4; ++c) sum += big[(4 * y + r) * sw + 4 * x + c];
        }
        ASSERT_EQ(small[y * dw + x], sum >> 4) << x << "," << y;
      }
    }
    // Up from a plane of dw x dh noise: destination 4 s + 2 + k lies between s and s + 1 with weights
    // (7 - 2k, 1 + 2k) in eighths on each axis.
    const auto src = Noise(size_t{dw} * dh, sw + 1);
    std::vector<uint8_t> up(size_t{sw} * sh);
    ASSERT_EQ(ResizeBilinear(src.data(), dw, dh, up.data(), sw, sh), 0);
    for (uint32_t y = 2; y + 2 < sh; ++y) {
      for (uint32_t x = 2; x + 2 < sw; ++x) {
        const uint32_t sy = (y - 2) / 4, ky = (y - 2) % 4, sx = (x - 2) / 4, kx = (x - 2) % 4;
        auto at = [&](uint32_t r, uint32_t c) { return uint32_t{src[r * dw + c]}; };
        const uint32_t left = at(sy, sx) * (7 - 2 * ky) + at(sy + 1, sx) * (1 + 2 * ky);
        const uint32_t right = at(sy, sx + 1) * (7 - 2 * ky) + at(sy + 1, sx + 1) * (1 + 2 * ky);
        ASSERT_EQ(up[y * sw + x], (left * (7 - 2 * kx) + right * (1 + 2 * kx)) >> 6) << x << "," << y;
      }
    }
  }
}

TEST(PlaneResize, EnlargementsInterpolateInsideAndCopyTheEdges) {
  // 2 x 2 by 4: rows and columns 2..5 interpolated with weights (7,1) .. (1,7) in eighths.
  const uint8_t src[4] = {0, 64, 128, 192};
  uint8_t dst[64];
  ASSERT_EQ(ResizeBilinear(src, 2, 2, dst, 8, 8), 0);
  EXPECT_EQ(dst[2 * 8 + 2], (7 * 64 + 7 * 128 + 192) >> 6);
  EXPECT_EQ(dst[5 * 8 + 5], (7 * 64 + 7 * 128 + 49 * 192) >> 6);
  EXPECT_EQ(dst[3 * 8 + 4], (5 * 3 * 0 + 5 * 5 * 64 + 3 * 3 * 128 + 3 * 5 * 192) >> 6);
  for (int y = 2; y < 6; ++y) {
    EXPECT_EQ(dst[y * 8 + 0], dst[y * 8 + 2]);
    EXPECT_EQ(dst[y * 8 + 1], dst[y * 8 + 3]);
    EXPECT_EQ(dst[y * 8 + 6], dst[y * 8 + 4]);
    EXPECT_EQ(dst[y * 8 + 7], dst[y * 8 + 5]);
  }
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(dst[0 * 8 + x], dst[2 * 8 + x]);
    EXPECT_EQ(dst[1 * 8 + x], dst[3 * 8 + x]);
    EXPECT_EQ(dst[6 * 8 + x], dst[4 * 8 + x]);
    EXPECT_EQ(dst[7 * 8 + x], dst[5 * 8 + x]);
  }
  // By 2: edge columns from the nearer source row, edge rows each sample twice.
  uint8_t two[16];
  ASSERT_EQ(ResizeBilinear(src, 2, 2, two, 4, 4), 0);
  EXPECT_EQ(two[1 * 4 + 1], (9 * 0 + 3 * 64 + 3 * 128 + 192) >> 4);
  EXPECT_EQ(two[1 * 4 + 0], 0);
  EXPECT_EQ(two[2 * 4 + 3], 192);
  EXPECT_EQ((std::vector<uint8_t>(two, two + 4)), (std::vector<uint8_t>{0, 0, 64, 64}));
  EXPECT_EQ((std::vector<uint8_t>(two + 12, two + 16)), (std::vector<uint8_t>{128, 128, 192, 192}));
  const uint8_t one = 42;
  uint8_t block[4] = {};
  ASSERT_EQ(ResizeBilinear(&one, 1, 1, block, 2, 2), 0);
  EXPECT_EQ((std::vector<uint8_t>(block, block + 4)), (std::vector<uint8_t>(4, 42)));
  // By 8 from a single sample there is nothing to copy from: the general kernel takes it.
  uint8_t eight[64];
  ASSERT_EQ(ResizeBilinear(&one, 1, 1, eight, 8, 8), 0);
  EXPECT_EQ((std::vector<uint8_t>(eight, eight + 64)), (std::vector<uint8_t>(64, 42)));
}

TEST(PlaneResize, SizesThatAreNoExactRatioGoToTheGeneralKernel) {
  struct Case {
    uint32_t sw, sh, dw, dh;
  };
  for (const Case c :
       {Case{960, 540, 120, 67}, Case{120, 67, 960, 540}, Case{192, 108, 32, 18}, Case{32, 18, 32, 18}}) {
    const auto src = Noise(c.sw * c.sh, c.dw);
    std::vector<uint8_t> a(c.dw * c.dh), b(c.dw * c.dh);
    ASSERT_EQ(ResizeBilinear(src.data(), c.sw, c.sh, a.data(), c.dw, c.dh), 0);
    ASSERT_EQ(ResizeBilinearGeneral(src.data(), c.sw, c.sh, b.data(), c.dw, c.dh), 0);
    EXPECT_EQ(a, b) << c.sw << "x" << c.sh;
  }
  const auto big = Noise(1280 * 720, 1);
  std::vector<uint8_t> a(320 * 180), b(320 * 180);
  ResizeBilinear(big.data(), 1280, 720, a.data(), 320, 180);
  ResizeBilinearLower4x4(big.data(), 1280, 720, b.data(), 320, 180);
  EXPECT_EQ(a, b);
}

TEST(PlaneResize, GeneralPositionsAndWeights) {
  // Enlarging 320 -> 1920: the first and last three columns lie outside the samples and take one twice.
  const float up = 320.0f / 1920.0f;
  for (uint32_t x : {0u, 1u, 2u}) {
    const BilinearTap t = GeneralTap(x, 320, up);
    EXPECT_EQ(t.i0, 0);
    EXPECT_EQ(t.i1, 0);
  }
  EXPECT_EQ(GeneralTap(3, 320, up).i1, 1);
  for (uint32_t x : {1917u, 1918u, 1919u}) {
    const BilinearTap t = GeneralTap(x, 320, up);
    EXPECT_EQ(t.i0, 319);
    EXPECT_EQ(t.i1, 319);
  }
  // On a sample (3:1, equal sizes) the next one still gets 1/256.
  for (const float scale : {3.0f, 1.0f}) {
    const BilinearTap t = GeneralTap(5, 60, scale);
    EXPECT_EQ(t.w0, 255);
    EXPECT_EQ(t.w1, 1);
  }
}

TEST(PlaneResize, GeneralScalarRoundsAndVectorTruncates) {
  const std::vector<uint8_t> white(32 * 4, 255);
  std::vector<uint8_t> scalar(32 * 4), vector(32 * 4);
  ASSERT_EQ(ResizeBilinearGeneral(white.data(), 32, 4, scalar.data(), 32, 4, WithSse2(false)), 0);
  ASSERT_EQ(ResizeBilinearGeneral(white.data(), 32, 4, vector.data(), 32, 4, WithSse2(true)), 0);
  EXPECT_EQ(scalar, white);
  // Groups at columns 0, 8 and 16 run vectorised (254 x 255 >> 8); the group at 24 is too near the end.
  for (uint32_t x = 0; x < 32; ++x) EXPECT_EQ(vector[x], x < 24 ? 253 : 255) << x;
  // Narrow destinations and sources are all scalar.
  std::vector<uint8_t> narrow(7 * 4);
  ASSERT_EQ(ResizeBilinearGeneral(white.data(), 32, 4, narrow.data(), 7, 4, WithSse2(true)), 0);
  EXPECT_EQ(narrow, std::vector<uint8_t>(narrow.size(), 255));
  // Beyond 36:1 a group's columns spread over more than 255 samples: the row stays scalar.
  const auto src = Noise(4000 * 2, 7);
  std::vector<uint8_t> a(100), b(100);
  ASSERT_EQ(ResizeBilinearGeneral(src.data(), 4000, 2, a.data(), 100, 1, WithSse2(true)), 0);
  ASSERT_EQ(ResizeBilinearGeneral(src.data(), 4000, 2, b.data(), 100, 1, WithSse2(false)), 0);
  EXPECT_EQ(a, b);
  // Refusals leave the destination alone.
  std::vector<uint8_t> keep(4, 9);
  EXPECT_EQ(ResizeBilinearGeneral(white.data(), 32, 4, keep.data(), 0, 4), -1);
  EXPECT_EQ(ResizeBilinear(nullptr, 32, 4, keep.data(), 2, 2), -1);
  EXPECT_EQ(keep, std::vector<uint8_t>(4, 9));
}

// Noise, or all 0 or all 255, in buffers of the rows' exact size.
std::vector<uint8_t> Content(size_t n, unsigned seed) {
  if (seed % 3 == 1) return std::vector<uint8_t>(n, 0);
  if (seed % 3 == 2) return std::vector<uint8_t>(n, 255);
  return Noise(n, seed);
}

template <class Fn, int N, class Call>
void ForEachVectorRow(const plane_resize::KernelRow<Fn> (&rows)[N], Call call) {
  for (int i = 1; i < N; ++i) {
    if (!ovx::simd::Supports(DetectCpu(), rows[i].isa)) {
      GTEST_LOG_(INFO) << rows[i].name << " skipped: the processor lacks its instruction set";
      continue;
    }
    SCOPED_TRACE(rows[i].name);
    call(rows[0].fn, rows[i].fn);
  }
}

// The exact-ratio rows give the plain bytes; the general vector row truncates its weights and result, so
// it lies up to four below the rounded plain row and never above it.
TEST(PlaneResizeRows, EveryRowAgainstThePlainRow) {
  for (const uint32_t dw : {1u, 3u, 4u, 5u, 8u, 13u, 33u}) {
    for (unsigned seed = 0; seed < 6; ++seed) {
      SCOPED_TRACE(testing::Message() << "width " << dw << " seed " << seed);
      auto box = [&](const auto& list, uint32_t f) {
        const auto blocks = Content(size_t{dw} * f * f, seed);
        ForEachVectorRow(list, [&](plane_resize::BoxRow plain, plane_resize::BoxRow simd) {
          std::vector<uint8_t> a(dw), b(dw);
          plain(blocks.data(), f * dw, a.data(), dw);
          simd(blocks.data(), f * dw, b.data(), dw);
          ASSERT_EQ(a, b);
        });
      };
      box(plane_resize::kLower2x2Rows, 2);
      box(plane_resize::kLower4x4Rows, 4);
      box(plane_resize::kLower8x8Rows, 8);
      const uint32_t sw = dw + 1;
      const auto rows = Content(2 * size_t{sw}, seed + 7);
      // Row weights in eighths (1:4) or sixteenths (1:8), the largest first.
      auto enlarge = [&](const auto& list, uint32_t f, std::initializer_list<uint32_t> weights) {
        ForEachVectorRow(list, [&](plane_resize::EnlargeRow plain, plane_resize::EnlargeRow simd) {
          for (const uint32_t v0 : weights) {
            std::vector<uint8_t> a(f * size_t{sw}, 9), b(a);
            plain(rows.data(), rows.data() + sw, sw, v0, 2 * f - v0, a.data());
            simd(rows.data(), rows.data() + sw, sw, v0, 2 * f - v0, b.data());
            ASSERT_EQ(a, b) << v0;
          }
        });
      };
      enlarge(plane_resize::kUpper4x4Rows, 4, {7u, 5u, 3u, 1u});
      enlarge(plane_resize::kUpper8x8Rows, 8, {15u, 13u, 9u, 5u, 1u});
    }
  }
  for (const auto& [sw, dw] : {std::pair{40u, 16u}, {64u, 64u}, {300u, 33u}, {17u, 50u}, {1000u, 24u}, {15u, 8u}}) {
    for (unsigned seed = 0; seed < 6; ++seed) {
      SCOPED_TRACE(testing::Message() << sw << " -> " << dw << " seed " << seed);
      const auto rows = Content(2 * size_t{sw}, seed);
      std::vector<BilinearTap> columns(dw);
      for (uint32_t x = 0; x < dw; ++x) columns[x] = GeneralTap(x, sw, float(sw) / float(dw));
      ForEachVectorRow(plane_resize::kGeneralRows, [&](plane_resize::GeneralRow plain, plane_resize::GeneralRow simd) {
        for (const uint32_t wy1 : {1u, 77u, 128u, 255u}) {
          std::vector<uint8_t> a(dw), b(dw);
          plain(rows.data(), rows.data() + sw, columns.data(), sw, dw, 256 - wy1, wy1, a.data());
          simd(rows.data(), rows.data() + sw, columns.data(), sw, dw, 256 - wy1, wy1, b.data());
          // The groups of eight that the vector form takes hold the truncated form; the rest is the plain row.
          uint32_t vector_end = 0;
          while (vector_end + 8 <= dw && columns[vector_end].i0 + 15u < sw &&
                 columns[vector_end + 7].i0 - columns[vector_end].i0 <= 255) {
            vector_end += 8;
          }
          const uint8_t* ra = rows.data();
          const uint8_t* rb = rows.data() + sw;
          for (uint32_t x = 0; x < dw; ++x) {
            ASSERT_LE(b[x], a[x]) << x;
            ASSERT_LE(a[x] - b[x], 4) << x;
            const BilinearTap& t = columns[x];
            const uint32_t wy0 = 256 - wy1;
            const uint32_t truncated = (((t.w0 * wy0) >> 8) * ra[t.i0] + ((t.w1 * wy0) >> 8) * ra[t.i1] +
                                        ((t.w0 * wy1) >> 8) * rb[t.i0] + ((t.w1 * wy1) >> 8) * rb[t.i1]) >>
                                       8;
            ASSERT_EQ(b[x], x < vector_end ? truncated : a[x]) << x;
          }
        }
      });
    }
  }
}

}  // namespace
}  // namespace ovx_engine
