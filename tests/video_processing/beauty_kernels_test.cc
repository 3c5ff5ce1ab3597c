#include "video_processing/beauty/beauty_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "video_processing/beauty/face_beauty.h"

namespace ovx_engine::beauty {
namespace {

using ovx::simd::Isa;

bool Runs(Isa isa) {
  if (Usable(DetectCpu(), isa)) return true;
  std::printf("skipped: this machine lacks the instruction set\n");
  return false;
}

// Every blend row gives the plain bytes, across the vector step sizes, the wrap of large differences, the
// skin weight extremes and odd widths; the buffers are exactly one row long.
TEST(BeautyKernels, EveryBlendRowGivesThePlainBytes) {
  std::mt19937 rng(23);
  for (const int width : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 95, 130}) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      std::vector<uint8_t> row(static_cast<size_t>(width)), blurred(row.size());
      std::vector<uint8_t> skin(static_cast<size_t>(std::max(1, width / 2)));
      for (size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<uint8_t>(rng());
        blurred[i] = pattern == 1 ? row[i] : static_cast<uint8_t>(pattern == 2 ? 255 - row[i] : rng());
      }
      for (uint8_t& s : skin) s = pattern == 2 ? static_cast<uint8_t>((rng() & 1) * 255) : static_cast<uint8_t>(rng());
      std::vector<uint8_t> expected = row;
      c::SkinBlendRow(expected.data(), blurred.data(), skin.data(), width);
      for (const auto& k : kSkinBlendRows) {
        if (!Runs(k.isa)) continue;
        std::vector<uint8_t> got = row;
        k.fn(got.data(), blurred.data(), skin.data(), width);
        EXPECT_EQ(got, expected) << k.name << " width " << width << " pattern " << pattern;
      }
    }
  }
  // Without skin a pixel becomes 255p/256.
  std::vector<uint8_t> row = {0, 1, 128, 255}, blurred = {9, 200, 3, 255}, skin = {0, 0};
  c::SkinBlendRow(row.data(), blurred.data(), skin.data(), 4);
  EXPECT_EQ(row, (std::vector<uint8_t>{0, 0, 127, 254}));
}

// The column sums move the same on every form, when a row only enters and when one enters and one leaves.
TEST(BeautyKernels, EveryColumnRowGivesThePlainSums) {
  std::mt19937 rng(37);
  for (const int n : {1, 7, 8, 9, 16, 17, 33, 40, 63}) {
    std::vector<uint8_t> in(static_cast<size_t>(n)), out(in.size());
    std::vector<uint32_t> start(in.size()), start2(in.size());
    for (int j = 0; j < n; ++j) {
      in[static_cast<size_t>(j)] = static_cast<uint8_t>(rng());
      out[static_cast<size_t>(j)] = static_cast<uint8_t>(j % 3 == 0 ? 255 : rng());
      for (int y = 0; y < kLeeWindow; ++y) {  // sums of real rows, holding the row that leaves
        const uint32_t v = y == 0 ? out[static_cast<size_t>(j)] : rng() & 255;
        start[static_cast<size_t>(j)] += v;
        start2[static_cast<size_t>(j)] += v * v;
      }
    }
    for (const uint8_t* leaving : std::vector<const uint8_t*>{nullptr, out.data()}) {
      std::vector<uint32_t> expected = start, expected2 = start2;
      c::LeeColumns(expected.data(), expected2.data(), in.data(), leaving, n);
      for (const auto& k : kLeeColumnRows) {
        if (!Runs(k.isa)) continue;
        std::vector<uint32_t> got = start, got2 = start2;
        k.fn(got.data(), got2.data(), in.data(), leaving, n);
        EXPECT_EQ(got, expected) << k.name << " " << n;
        EXPECT_EQ(got2, expected2) << k.name << " " << n;
      }
    }
    // The box mean's slide of values alone, with a row leaving that is brighter than the one entering.
    std::vector<uint32_t> expected = start;
    c::BoxColumns(expected.data(), in.data(), out.data(), n);
    for (const auto& k : kBoxColumnRows) {
      if (!Runs(k.isa)) continue;
      std::vector<uint32_t> got = start;
      k.fn(got.data(), in.data(), out.data(), n);
      EXPECT_EQ(got, expected) << k.name << " " << n;
    }
  }
}

// What each form of the row output must give at column x (the forms differ by design, so each is checked
// against its own rules here and against the plain row within the bound those rules allow): pixel 0 in single precision
// with K = 20 and truncation; the vector blocks in single precision, rounded to nearest (K = 20, or 40 on the wide
// form); the other pixels with whole-number means (plain, K = 20), single precision (SSE2, K = 20), or whole-number
// arithmetic throughout (AVX2, K = 40).
uint8_t Model(Isa isa, int x, int width, uint32_t s, uint32_t s2, int p) {
  if (x == 0) return LeeFloatSums(s, s2, p, 20.0f);
  auto rounded = [&](float noise) {
    const float m = static_cast<float>(s) / 225.0f, v = static_cast<float>(s2) / 225.0f - m * m;
    return static_cast<uint8_t>(std::nearbyint(((static_cast<float>(p) - m) * v) / (v + noise) + m));
  };
  switch (isa) {
    case Isa::kSse2: {
      const int blocks = width - 4 > 1 ? (width - 4 - 1 + 3) / 4 : 0;  // starts 1, 5, ... below width - 4
      return x < 1 + 4 * blocks ? rounded(20.0f) : LeeFloatSums(s, s2, p, 20.0f);
    }
    case Isa::kAvx2: {
      const int blocks = width - 32 > 1 ? (width - 32 - 1 + 31) / 32 : 0;
      if (x < 1 + 32 * blocks) return rounded(40.0f);
      const int32_t m = static_cast<int32_t>(s / 225), v = static_cast<int32_t>(s2 / 225) - m * m;
      return static_cast<uint8_t>(m + ((p - m) * v) / (v + 40));
    }
    default: {
      const uint32_t m = s / 225, m2 = s2 / 225;  // whole-number means
      return LeeFloat(static_cast<float>(m), static_cast<float>(m2), p, 20.0f);
    }
  }
}

TEST(BeautyKernels, EveryLeeRowFollowsItsRounding) {
  std::mt19937 rng(29);
  for (const int width : {1, 2, 5, 6, 9, 33, 34, 40, 65, 97, 130}) {
    for (const int spread : {1, 6, 30, 256}) {
      // Fifteen padded rows of a window band, their column sums, and the row being filtered.
      const int pw = width + 14;
      std::vector<uint32_t> cols(static_cast<size_t>(pw)), cols2(cols.size());
      for (int y = 0; y < kLeeWindow; ++y) {
        for (int j = 0; j < pw; ++j) {
          const uint32_t v = spread == 256 ? rng() & 255 : 120 + rng() % spread;
          cols[static_cast<size_t>(j)] += v;
          cols2[static_cast<size_t>(j)] += v * v;
        }
      }
      std::vector<uint8_t> row(static_cast<size_t>(width));
      for (uint8_t& p : row) p = static_cast<uint8_t>(spread == 256 ? rng() : 120 + rng() % spread);
      std::vector<uint32_t> s(row.size()), s2(row.size());
      LeeWindowSums(cols.data(), cols2.data(), s.data(), s2.data(), width);
      std::vector<uint8_t> plain = row;
      {
        std::vector<uint32_t> scratch(row.size()), scratch2(row.size());
        kLeeRows[0].fn(plain.data(), cols.data(), cols2.data(), scratch.data(), scratch2.data(), width);
      }
      for (const auto& k : kLeeRows) {
        if (!Runs(k.isa)) continue;
        std::vector<uint8_t> got = row;
        std::vector<uint32_t> scratch(row.size()), scratch2(row.size());
        k.fn(got.data(), cols.data(), cols2.data(), scratch.data(), scratch2.data(), width);
        for (int x = 0; x < width; ++x) {
          const size_t i = static_cast<size_t>(x);
          ASSERT_EQ(got[i], Model(k.isa, x, width, s[i], s2[i], row[i]))
              << k.name << " width " << width << " spread " << spread << " x " << x;
          // Against the plain row: every form moves the pixel towards its window mean and stops short of it,
          // and their means differ by less than one and their roundings by less than two.
          const double distance = std::fabs(row[i] - static_cast<double>(s[i]) / kLeeArea);
          ASSERT_LE(std::abs(got[i] - plain[i]), distance + 2.5)
              << k.name << " width " << width << " spread " << spread << " x " << x;
        }
      }
    }
  }
}

// The CPU description picks the forms: SSE with SSE2 for the narrow ones, AVX with AVX2 as well for the wide.
TEST(BeautyKernels, TheDescriptionPicksTheForm) {
  struct Case {
    bool sse, sse2, avx, avx2;
    int row;
  } cases[] = {{false, false, false, false, 0},
               {false, true, false, false, 0},
               {true, true, false, false, 1},
               {true, true, false, true, 1},
               {true, true, true, true, 2}};
  for (const Case& c : cases) {
    CpuInfo cpu;
    cpu.sse = c.sse;
    cpu.sse2 = c.sse2;
    cpu.avx = c.avx;
    cpu.avx2 = c.avx2;
    EXPECT_EQ(Select(kSkinBlendRows, cpu), kSkinBlendRows[c.row].fn) << c.row;
    EXPECT_EQ(Select(kLeeRows, cpu), kLeeRows[c.row].fn) << c.row;
    EXPECT_EQ(Select(kLeeColumnRows, cpu), kLeeColumnRows[c.row].fn) << c.row;
    EXPECT_EQ(Select(kBoxColumnRows, cpu), kBoxColumnRows[c.row].fn) << c.row;
  }
}

// The skin smoothing gives the same frame whichever blend form the description picks.
TEST(BeautyKernels, SkinSmoothingIsTheSameOnEveryForm) {
  const uint32_t w = 70, h = 40;
  std::mt19937 rng(31);
  std::vector<uint8_t> frame(w * h * 3 / 2);
  for (uint32_t i = 0; i < w * h; ++i) frame[i] = static_cast<uint8_t>(rng());
  for (uint32_t i = w * h; i < frame.size(); ++i)
    frame[i] = static_cast<uint8_t>(i < w * h * 5 / 4 ? 100 + rng() % 20 : 140 + rng() % 20);
  auto run = [&](bool sse, bool avx) {
    CpuInfo cpu;
    cpu.logical_processors = 8;
    cpu.physical_cores = 4;
    cpu.sse = cpu.sse2 = sse;
    cpu.avx = cpu.avx2 = avx;
    VPMFaceBeauty beauty(cpu);
    std::vector<uint8_t> out = frame;
    for (int n = 0; n < 3; ++n) {
      out = frame;
      EXPECT_EQ(beauty.Process(out.data(), w, h), 0);
    }
    return out;
  };
  const auto plain = run(false, false);
  EXPECT_NE(plain, frame);
  if (Runs(Isa::kSse2)) {
    EXPECT_EQ(run(true, false), plain);
  }
  if (Runs(Isa::kAvx2)) {
    EXPECT_EQ(run(true, true), plain);
  }
}

}  // namespace
}  // namespace ovx_engine::beauty
