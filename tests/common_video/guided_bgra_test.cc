#include "common_video/colour/guided_bgra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace ovx_engine {
namespace {

CpuInfo WithSse41(bool on) {
  CpuInfo cpu;
  cpu.sse = cpu.sse2 = cpu.sse3 = cpu.ssse3 = true;
  cpu.sse41 = on;
  return cpu;
}

// Plain chroma: every sample over its 2 x 2 pixels of an even picture, by the converter's colour formula (six
// fraction bits, no rounding term: Y 235 gives 253).
std::vector<uint8_t> Plain(const std::vector<uint8_t>& i420, int w, int h) {
  EXPECT_TRUE(w % 2 == 0 && h % 2 == 0) << w << "x" << h;
  const uint8_t* u_plane = i420.data() + static_cast<size_t>(w) * h;
  const uint8_t* v_plane = u_plane + static_cast<size_t>(w / 2) * (h / 2);
  const auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      const size_t c = static_cast<size_t>(r / 2) * (w / 2) + x / 2;
      const int luma = 74 * (i420[static_cast<size_t>(r) * w + x] - 16), u = u_plane[c] - 128, v = v_plane[c] - 128;
      uint8_t* px = &out[(static_cast<size_t>(r) * w + x) * 4];
      px[0] = clamp((luma + 127 * u) >> 6);
      px[1] = clamp((luma - 25 * u - 52 * v) >> 6);
      px[2] = clamp((luma + 102 * v) >> 6);
      px[3] = 255;
    }
  }
  return out;
}

TEST(I420ToBGRAGuided, FlatOrSmallPicturesArePlainAndTexturedOnesFollowTheirLuma) {
  for (const bool strict : {false, true}) {
    // The strict form is the vector converter's, which a processor without SSE4.1 cannot run.
    if (strict && !DetectCpu().sse41) continue;
    // A gradient has no strong pairs: exactly the plain result, at an awkward size too.
    for (const auto& [w, h] : {std::pair{64, 48}, std::pair{14, 26}, std::pair{32, 16}}) {
      std::vector<uint8_t> pic(static_cast<size_t>(w * h + 2 * (w / 2) * (h / 2)));
      for (int i = 0; i < w * h; ++i) pic[static_cast<size_t>(i)] = static_cast<uint8_t>(40 + (i % w));
      for (size_t i = static_cast<size_t>(w) * h; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>(100 + i % 7);
      std::vector<uint8_t> out(static_cast<size_t>(w * h * 4));
      I420ToBGRAGuided(pic.data(), out.data(), h, w, WithSse41(strict));
      EXPECT_EQ(out, Plain(pic, w, h)) << w << "x" << h;
    }
    // Stripes 4 pixels wide with chroma that follows the luma: guided blocks give sharper colour edges.
    const int w = 64, h = 48;
    std::vector<uint8_t> pic(static_cast<size_t>(w * h * 3 / 2));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) pic[static_cast<size_t>(y) * w + x] = ((x + 1) / 3) % 2 ? 200 : 60;
    }
    for (int y = 0; y < h / 2; ++y) {
      for (int x = 0; x < w / 2; ++x) {
        const int luma =
            (pic[static_cast<size_t>(2 * y) * w + 2 * x] + pic[static_cast<size_t>(2 * y) * w + 2 * x + 1]) / 2;
        pic[static_cast<size_t>(w) * h + static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(60 + luma / 2);
        pic[static_cast<size_t>(w) * h * 5 / 4 + static_cast<size_t>(y) * (w / 2) + x] =
            static_cast<uint8_t>(200 - luma / 2);
      }
    }
    std::vector<uint8_t> out(static_cast<size_t>(w * h * 4));
    I420ToBGRAGuided(pic.data(), out.data(), h, w, WithSse41(strict));
    const auto plain = Plain(pic, w, h);
    EXPECT_NE(out, plain);
    EXPECT_EQ(0, std::memcmp(out.data(), plain.data(), static_cast<size_t>(w) * 8 * 4));  // block row 0 stays plain
  }
  // The colour formula's extremes.
  std::vector<uint8_t> one(4 * 4 * 3 / 2, 128);
  std::fill(one.begin(), one.begin() + 16, 255);
  std::fill(one.begin() + 16, one.begin() + 20, 255);
  std::vector<uint8_t> out(4 * 4 * 4);
  I420ToBGRAGuided(one.data(), out.data(), 4, 4);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 226);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[3], 255);
}

// The level climbs while the next set is present; the vector form needs every set up to SSE4.1.
TEST(I420ToBGRAGuided, SimdLevelStopsAtTheFirstMissingSet) {
  struct Case {
    CpuInfo cpu;
    int32_t level;
  };
  CpuInfo full = WithSse41(true);
  full.sse42 = true;
  CpuInfo gap = full;  // SSE4.1 and 4.2 without SSE3
  gap.sse3 = false;
  CpuInfo no_sse = full;
  no_sse.sse = false;
  for (const Case& c : {Case{CpuInfo::Baseline(), 0}, Case{full, 6}, Case{WithSse41(true), 5},
                        Case{WithSse41(false), 4}, Case{gap, 2}, Case{no_sse, 0}}) {
    EXPECT_EQ(ColorSimdLevel(c.cpu), c.level);
  }
  // Below level 5 the plain converter runs, without the vector form's two rules: a block whose chroma varies
  // by less than 15 is still guided there.
  const int w = 32, h = 24;
  std::vector<uint8_t> pic(static_cast<size_t>(w * h * 3 / 2));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      pic[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(60 + 8 * (x >> 1) + x % 2 * 25);
  }
  // Both chroma planes rise with the luma, by 6 across a block.
  for (int i = 0; i < w * h / 2; ++i)
    pic[static_cast<size_t>(w) * h + i] = static_cast<uint8_t>(100 + 2 * (i % (w / 2)));
  std::vector<uint8_t> gapped(static_cast<size_t>(w * h * 4)), plain_form(gapped.size()), strict_form(gapped.size());
  I420ToBGRAGuided(pic.data(), gapped.data(), h, w, gap);
  guided::c::I420ToBGRAGuided(pic.data(), plain_form.data(), h, w, false);
  guided::c::I420ToBGRAGuided(pic.data(), strict_form.data(), h, w, true);
  EXPECT_EQ(gapped, plain_form);
  EXPECT_NE(plain_form, strict_form);  // the picture tells the two forms apart
}

// The vector converter gives the strict plain form's bytes: on textured pictures whose chroma follows the
// luma (so that blocks are fitted, some with the extra rows above and below), with noise and flat patches
// (the flat-group rule), at sizes with leftover columns, plain rows below and odd widths and heights.
TEST(I420ToBGRAGuided, VectorFormGivesThePlainStrictBytes) {
  if (!DetectCpu().sse41) GTEST_SKIP() << "this processor lacks SSE4.1";
  std::mt19937 rng(17);
  bool guided_somewhere = false;
  for (const auto& [w, h] : {std::pair{64, 48}, std::pair{13, 27}, std::pair{40, 26}, std::pair{37, 35},
                             std::pair{8, 19}, std::pair{2, 2}, std::pair{120, 67}}) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      const int cw = w / 2, ch = h / 2;
      const size_t area = static_cast<size_t>(w) * h;
      std::vector<uint8_t> pic(area + area / 4 + static_cast<size_t>(cw) * ch);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // Patterns 1 and 2 also flip the stripes between rows 6 and 7, or 0 and 1, of each block row: the
          // fits then take the chroma row below or above the block.
          const int shift = pattern == 1 ? (y + 1) / 8 : pattern == 2 ? (y + 7) / 8 : 0;
          const int stripe = ((x + 1) / (3 + pattern) + shift) % 2 ? 200 : 60;
          const bool flat = (x / 4 + y / 4) % 3 == 0;  // whole 2 x 2 groups inside textured blocks
          pic[static_cast<size_t>(y) * w + x] =
              static_cast<uint8_t>(flat ? 130 : stripe + static_cast<int>(rng() % 3) * (pattern == 2 ? 1 : 0));
        }
      }
      uint8_t* u = pic.data() + area;
      uint8_t* v = pic.data() + area * 5 / 4;
      const auto at = [&pic, w = w](int x, int y) { return static_cast<int>(pic[static_cast<size_t>(y) * w + x]); };
      for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
          const int mean =
              (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 4;
          u[y * cw + x] = static_cast<uint8_t>(60 + mean / 2 + static_cast<int>(rng() % 2));
          v[y * cw + x] = static_cast<uint8_t>(200 - mean / 2 - pattern * 20);
        }
      }
      std::vector<uint8_t> expected(area * 4, 0), got(area * 4, 1);
      guided::c::I420ToBGRAGuided(pic.data(), expected.data(), h, w, true);
      guided::sse41::I420ToBGRAGuided(pic.data(), got.data(), h, w);
      ASSERT_EQ(got, expected) << w << "x" << h << " pattern " << pattern;
      if (w == 64) guided_somewhere |= expected != Plain(pic, w, h);
    }
  }
  EXPECT_TRUE(guided_somewhere);
}

// The block flags of every row against the plain row, on blocks whose steps lie around the strong limit of 20
// in a picture of exactly eight rows; then the counting rules themselves.
TEST(I420ToBGRAGuided, LumaBlockFlagsRowsAgreeAndCountTheirPairs) {
  std::mt19937 rng(5);
  const int levels[] = {0, 19, 20, 39, 40, 255};
  for (const int width : {8, 13, 24}) {
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<uint8_t> luma(static_cast<size_t>(8 * width));
      for (auto& l : luma) l = static_cast<uint8_t>(levels[rng() % (trial % 4 == 0 ? 6 : 2)]);
      const int plain = guided::kLumaBlockFlagsRows[0].fn(luma.data(), width);
      for (const auto& row : guided::kLumaBlockFlagsRows) {
        if (!ovx::simd::Supports(DetectCpu(), row.isa)) {
          GTEST_LOG_(INFO) << row.name << " skipped: the processor lacks its instruction set";
          continue;
        }
        ASSERT_EQ(row.fn(luma.data(), width), plain) << row.name << " width " << width << " trial " << trial;
      }
    }
  }
  struct Case {
    const char* what;
    bool (*raised)(int r, int c);  // the samples set to 20 in a block of 0
    int flags;
  } cases[] = {
      // A raised sample makes one counted vertical and one counted horizontal pair strong.
      {"two strong pairs", [](int r, int c) { return r == 3 && c == 0; }, 0},
      {"four strong pairs", [](int r, int c) { return c == 0 && (r == 3 || r == 5); }, 0x01},
      {"a step between rows 0 and 1", [](int r, int c) { return r == 1 && c % 2 == 0 && c < 6; }, 0x01 | 0x10},
      {"a step between rows 6 and 7", [](int r, int c) { return r == 7 && c % 2 == 0 && c < 6; }, 0x01 | 0x08},
      {"steps between rows 1 and 2 do not count", [](int r, int) { return r >= 2; }, 0},
      {"steps between columns 1 and 2 do not count", [](int, int c) { return c >= 2; }, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> luma(64, 0);
    for (int i = 0; i < 64; ++i) luma[static_cast<size_t>(i)] = c.raised(i / 8, i % 8) ? 20 : 0;
    for (const auto& row : guided::kLumaBlockFlagsRows) {
      if (!ovx::simd::Supports(DetectCpu(), row.isa)) continue;
      EXPECT_EQ(row.fn(luma.data(), 8), c.flags) << row.name << ": " << c.what;
    }
  }
}

// The chroma fits on blocks whose chroma follows their luma with some noise, with and without the rows above
// and below: the SSE4.1 row gives the plain verdict, slope and offset, except that it refuses blocks whose
// chroma spans less than 15. The buffers hold exactly the rows a fit may read (luma -2 .. 9, chroma -1 .. 4).
TEST(I420ToBGRAGuided, FitChromaToLumaRowsAgreeWhereTheChromaSpansEnough) {
  const auto& sse4 = guided::kFitChromaToLumaRows[1];
  if (!ovx::simd::Supports(DetectCpu(), sse4.isa)) GTEST_SKIP() << sse4.name << ": this processor lacks SSE4.1";
  std::mt19937 rng(9);
  const int width = 16, cw = width / 2;
  int fitted = 0, narrow = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<uint8_t> luma(12 * width), chroma(6 * cw);
    const int spread = trial % 3 == 0 ? 10 : 200;
    for (int r = 0; r < 12; r += 2) {  // luma in flat 2 x 2 groups, so its means are its samples
      for (int x = 0; x < width; x += 2) {
        const auto l = static_cast<uint8_t>(100 + rng() % spread);
        for (const int at : {r * width + x, r * width + x + 1, (r + 1) * width + x, (r + 1) * width + x + 1}) {
          luma[static_cast<size_t>(at)] = l;
        }
      }
    }
    const int slope = static_cast<int>(rng() % 5) - 2, noise = trial % 4 == 0 ? 40 : 3;
    for (int k = 0; k < 6; ++k) {
      for (int j = 0; j < cw; ++j) {
        const int l = luma[static_cast<size_t>(2 * k * width + 2 * j)];
        chroma[static_cast<size_t>(k * cw + j)] =
            static_cast<uint8_t>(std::clamp(128 + slope * (l - 150) / 2 + static_cast<int>(rng() % noise), 0, 255));
      }
    }
    const int flags = 0x01 | (trial % 2 ? 0x08 : 0) | (trial % 5 < 2 ? 0x10 : 0);
    const uint8_t* lb = luma.data() + 2 * width;
    const uint8_t* cb = chroma.data() + cw;
    int lo = 255, hi = 0;
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 4; ++j) {
        lo = std::min<int>(lo, cb[k * cw + j]);
        hi = std::max<int>(hi, cb[k * cw + j]);
      }
    }
    int32_t po = 0, ps = 0, so = 0, ss = 0;
    const bool plain = guided::kFitChromaToLumaRows[0].fn(cb, lb, width, &po, &ps, flags);
    const bool simd = sse4.fn(cb, lb, width, &so, &ss, flags);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " flags " << flags);
    if (hi - lo < 15) {
      ASSERT_FALSE(simd);
      narrow += plain;
      continue;
    }
    ASSERT_EQ(simd, plain);
    if (plain) {
      ASSERT_EQ(so, po);
      ASSERT_EQ(ss, ps);
      ++fitted;
    }
  }
  EXPECT_GT(fitted, 20);
  EXPECT_GT(narrow, 0);  // some blocks only the plain fit takes
}

}  // namespace
}  // namespace ovx_engine
