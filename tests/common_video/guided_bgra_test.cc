#include "common_video/colour/guided_bgra.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common_video/colour/colour_convert.h"

namespace ovx_engine {
namespace {

CpuInfo WithSse41(bool on) {
  CpuInfo cpu;
  cpu.sse2 = cpu.ssse3 = true;
  cpu.sse41 = on;
  return cpu;
}

// Plain chroma: every sample over its 2 x 2 pixels, the same formula.
std::vector<uint8_t> Plain(const std::vector<uint8_t>& i420, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  I420ToARGB({i420.data(), w, i420.data() + w * h, w / 2, i420.data() + w * h * 5 / 4, w / 2}, out.data(), w * 4, w, h,
             CpuInfo::Baseline());
  return out;
}

TEST(I420ToBGRAGuided, FlatOrSmallPicturesArePlainAndTexturedOnesFollowTheirLuma) {
  for (const bool strict : {false, true}) {
    // A gradient has no strong pairs: exactly the plain result, at an awkward size too.
    for (const auto& [w, h] : {std::pair{64, 48}, std::pair{14, 26}, std::pair{32, 16}}) {
      std::vector<uint8_t> pic(static_cast<size_t>(w * h + 2 * (w / 2) * (h / 2)));
      for (int i = 0; i < w * h; ++i) pic[static_cast<size_t>(i)] = static_cast<uint8_t>(40 + (i % w));
      for (size_t i = static_cast<size_t>(w * h); i < pic.size(); ++i) pic[i] = static_cast<uint8_t>(100 + i % 7);
      std::vector<uint8_t> out(static_cast<size_t>(w * h * 4));
      I420ToBGRAGuided(pic.data(), out.data(), h, w, WithSse41(strict));
      EXPECT_EQ(out, Plain(pic, w, h)) << w << "x" << h;
    }
    // Stripes 4 pixels wide with chroma that follows the luma: guided blocks give sharper colour edges.
    const int w = 64, h = 48;
    std::vector<uint8_t> pic(static_cast<size_t>(w * h * 3 / 2));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) pic[static_cast<size_t>(y * w + x)] = ((x + 1) / 3) % 2 ? 200 : 60;
    }
    for (int y = 0; y < h / 2; ++y) {
      for (int x = 0; x < w / 2; ++x) {
        const int luma =
            (pic[static_cast<size_t>(2 * y * w + 2 * x)] + pic[static_cast<size_t>(2 * y * w + 2 * x + 1)]) / 2;
        pic[static_cast<size_t>(w * h + y * (w / 2) + x)] = static_cast<uint8_t>(60 + luma / 2);
        pic[static_cast<size_t>(w * h * 5 / 4 + y * (w / 2) + x)] = static_cast<uint8_t>(200 - luma / 2);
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

}  // namespace
}  // namespace ovx_engine
