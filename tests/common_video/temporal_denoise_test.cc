#include "common_video/denoise/temporal_denoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace ovx_engine {
namespace {

struct Frame {
  int w, h;
  std::vector<uint8_t> data;
  Frame(int width, int height, uint8_t fill) : w(width), h(height), data(static_cast<size_t>(w * h * 3 / 2), fill) {}
  TemporalDenoisePicture Picture() {
    return {data.data(), data.data() + w * h, data.data() + w * h + (w / 2) * (h / 2), w, h};
  }
};

TEST(TemporalDenoise, FlatStaysFlatEdgesStayAndNoiseFalls) {
  TemporalDenoiseContext ctx;
  ASSERT_EQ(ctx.Init(64, 48), 0);
  Frame flat(64, 48, 90), out(64, 48, 0);
  auto src = flat.Picture(), dst = out.Picture();
  ASSERT_EQ(ctx.Process(src, dst), 0);
  EXPECT_EQ(out.data, flat.data);  // also on the first call
  // Differences of more than 40 levels are never blended.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(ctx.Correction(t, 41 * 256), 0) << t;
  EXPECT_NEAR(ctx.Correction(0, 4 * 256), 256, 16);  // a quarter where the difference equals the strength

  ASSERT_EQ(ctx.Init(64, 48), 0);
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 2.0);
  double err_in = 0, err_out = 0;
  for (int n = 0; n < 10; ++n) {
    Frame f(64, 48, 128), o(64, 48, 0);
    for (int i = 0; i < 64 * 48; ++i)
      f.data[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(100 + noise(rng), 0.0, 255.0));
    auto s = f.Picture(), d = o.Picture();
    ASSERT_EQ(ctx.Process(s, d), 0);
    for (int i = 0; i < 64 * 48; ++i) {
      err_in += std::fabs(f.data[static_cast<size_t>(i)] - 100.0);
      err_out += std::fabs(o.data[static_cast<size_t>(i)] - 100.0);
    }
  }
  EXPECT_LT(err_out, err_in * 0.6);

  Frame other(32, 48, 1), keep(32, 48, 7);
  auto s = other.Picture(), d = keep.Picture();
  EXPECT_EQ(TemporalDenoiseProcess(&ctx, &s, &d), -1);
  EXPECT_EQ(TemporalDenoiseProcess(nullptr, &s, &d), -1);
  EXPECT_EQ(keep.data, std::vector<uint8_t>(keep.data.size(), 7));
  TemporalDenoiseFree(&ctx);
  TemporalDenoiseFree(&ctx);
  TemporalDenoiseFree(nullptr);
  EXPECT_EQ(TemporalDenoiseInit(&ctx, 0, 4), -1);
  EXPECT_EQ(TemporalDenoiseInit(nullptr, 64, 48), -1);
}

}  // namespace
}  // namespace ovx_engine
