#include "video_processing/filters/sharpener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <cmath>
#include <cstring>
#include <vector>

namespace ovx_engine {
namespace {

CpuInfo FastI7() {
  CpuInfo cpu;
  cpu.sse = cpu.sse2 = true;
  cpu.brand = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
  return cpu;
}

TEST(VIESharpener, SharpensEdgesAndLeavesFlatAreas) {
  const uint32_t w = 64, h = 32;
  std::vector<uint8_t> flat(w * h * 3 / 2, 120);
  VIESharpener sharpener(FastI7());
  ASSERT_EQ(sharpener.sharpenProcess(flat.data(), static_cast<uint32_t>(flat.size()), w, h), 0);
  EXPECT_EQ(flat, std::vector<uint8_t>(w * h * 3 / 2, 120));
  // A vertical step: the dark side darkens and the bright side brightens next to the edge.
  std::vector<uint8_t> step(w * h * 3 / 2, 128);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) step[y * w + x] = x < 32 ? 80 : 140;
  }
  const auto before = step;
  ASSERT_EQ(sharpener.sharpenProcess(step.data(), static_cast<uint32_t>(step.size()), w, h), 0);
  int changed = 0;
  for (uint32_t y = 2; y < h - 5; ++y) changed += step[y * w + 33] > before[y * w + 33];
  EXPECT_GT(changed, 0);
  for (uint32_t y = 0; y < h; ++y) EXPECT_EQ(step[y * w + 10], 80);  // far from the edge: as it was
  VIESharpener refused(CpuInfo::Baseline());
  EXPECT_EQ(refused.sharpenProcess(step.data(), static_cast<uint32_t>(step.size()), w, h), -1);
}

TEST(VIESharpener, VectorPassesGiveThePlainBytes) {
  std::mt19937 rng(3);
  for (const int w : {20, 37, 64}) {
    const int h = 14;
    std::vector<uint8_t> plane(static_cast<size_t>(w) * h);
    // Noise over a ramp: clamping at both ends and negative differences occur.
    for (size_t i = 0; i < plane.size(); ++i) {
      plane[i] = static_cast<uint8_t>(
          std::clamp<int>(static_cast<int>(i % w) * 8 + static_cast<int>(rng() % 120) - 60, 0, 255));
    }
    for (const auto pass : {SharpenStrongPlane, SharpenMildPlane}) {
      std::vector<uint8_t> plain = plane, vector = plane;
      pass(plain.data(), w, h, false);
      pass(vector.data(), w, h, true);
      EXPECT_EQ(vector, plain) << w;
    }
  }
}

TEST(Dering, SmoothsFaintEdgesOnItsOwnWorkersAndSurvivesPauses) {
  EXPECT_TRUE(DeringCpuGate(FastI7()));
  CpuInfo slow = FastI7();
  slow.brand = "Intel(R) Core(TM) i7-7500U CPU @ 2.70GHz";
  EXPECT_FALSE(DeringCpuGate(slow));
  slow.brand = "AMD Ryzen 7 @ 4.00GHz";
  EXPECT_FALSE(DeringCpuGate(slow));

  const uint32_t w = 64, h = 32;
  std::vector<uint8_t> copy(w * h * 3 / 2, 128), mask(w * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) copy[y * w + x] = static_cast<uint8_t>(100 + ((x + y) % 3) * 4);  // faint ripple
  }
  // Two contexts at once, each with its own workers.
  DeringContext* a = nullptr;
  DeringContext* b = nullptr;
  ASSERT_EQ(DeringCreate(&a, FastI7()), 0);
  ASSERT_EQ(DeringCreate(&b, FastI7()), 0);
  for (DeringContext* ctx : {a, b}) {
    auto frame = copy;
    ASSERT_EQ(DeringDispatch(frame.data(), copy.data(), mask.data(), ctx, w, h), 0);
    double ripple_in = 0, ripple_out = 0;
    for (uint32_t x = 4; x < 40; ++x) {
      ripple_in += std::fabs(copy[9 * w + x] - copy[9 * w + x + 1]);
      ripple_out += std::fabs(frame[9 * w + x] - frame[9 * w + x + 1]);
    }
    EXPECT_LT(ripple_out, ripple_in);
    EXPECT_EQ(0, std::memcmp(frame.data(), copy.data(), w));  // block row 0 is not filtered
  }
  EXPECT_EQ(DeringDispatch(nullptr, copy.data(), mask.data(), a, w, h), 5);
  DeringRelease(a);
  DeringRelease(b);
  DeringContext* off = nullptr;
  ASSERT_EQ(DeringCreate(&off, CpuInfo::Baseline()), 0);
  auto frame = copy;
  EXPECT_EQ(DeringDispatch(frame.data(), copy.data(), mask.data(), off, w, h), 0);
  EXPECT_EQ(frame, copy);
  DeringRelease(off);
  EXPECT_EQ(DeringCreate(nullptr), 5);
}

}  // namespace
}  // namespace ovx_engine
