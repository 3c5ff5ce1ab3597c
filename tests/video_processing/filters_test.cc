/*
 * Feeds synthetic I420-sized frames to frame statistics, deflickering, denoising and contrast
 * enhancement, and checks return codes and pixels. The filters overwrite the buffer they are
 * given, so each test keeps a clean copy or measures the frame before the call. Deflickering also
 * takes statistics, which must be gathered from the same frame first. It and denoising work across
 * successive frames, so those tests run one filter object over a sequence. The denoising kernels
 * are also called directly and held to the plain C result byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "video_processing/filters/contrast_enhancement.h"
#include "video_processing/filters/deflickering.h"
#include "video_processing/filters/denoising.h"
#include "video_processing/filters/frame_stats.h"

namespace ovx_engine {
namespace {

constexpr uint32_t kW = 160, kH = 120;

// Luma is a left-to-right ramp with a vertical sine ripple, and chroma stays neutral at 128. At
// gain 1 the luma lies between about 40 and 180, so even a gain of 1.12 peaks near 201 and the
// clamp never flattens the picture.
std::vector<uint8_t> Scene(double gain) {
  std::vector<uint8_t> f(kW * kH * 3 / 2, 128);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const double base = 60 + 100.0 * x / kW + 20 * std::sin(y / 7.0);
      f[y * kW + x] = static_cast<uint8_t>(std::clamp(base * gain, 0.0, 255.0));
    }
  }
  return f;
}

// Averages the luma plane alone; the buffer must hold at least kW * kH bytes.
double MeanLuma(const std::vector<uint8_t>& f) {
  double s = 0;
  for (uint32_t i = 0; i < kW * kH; ++i) s += f[i];
  return s / (kW * kH);
}

// The expected counts are one pixel in 64 for 640 x 480, one in 4 for 176 x 144, and every pixel
// for 160 x 120. With a uniform luma of 7, all samples must land in one histogram bin.
TEST(FrameStats, SamplesLargeFramesSparsely) {
  struct Case {
    uint32_t w, h, pixels;
  } cases[] = {{640, 480, 4800}, {176, 144, 6336}, {160, 120, 19200}};
  for (const auto& c : cases) {
    std::vector<uint8_t> luma(size_t{c.w} * c.h, 7);
    FrameStats stats;
    ASSERT_EQ(GetFrameStats(stats, luma.data(), c.w, c.h), 0);
    EXPECT_EQ(stats.num_pixels, c.pixels);
    EXPECT_EQ(stats.mean, 7u);
    EXPECT_EQ(stats.hist[7], c.pixels);
  }
  // A refused call must leave the caller's statistics as they were, which the marker value 5
  // shows.
  FrameStats kept;
  kept.num_pixels = 5;
  std::vector<uint8_t> luma(16);
  EXPECT_EQ(GetFrameStats(kept, luma.data(), 0, 4), -3);
  EXPECT_EQ(kept.num_pixels, 5u);
}

// 100 Hz light seen at 30 frames a second aliases to a 10 Hz swing of brightness.
TEST(Deflickering, ShrinksMainsFlickerAndLeavesSteadyLightAlone) {
  VPMDeflickering filter;
  std::vector<double> means_in, means_out;
  for (int n = 0; n < 120; ++n) {
    // At 10 Hz and 30 frames a second the cycle lasts three frames, with gains of about 1, 1.104
    // and 0.896.
    auto frame = Scene(1.0 + 0.12 * std::sin(2 * std::numbers::pi * 10.0 * n / 30.0));
    // Measured before the filter runs, because ProcessFrame rewrites this buffer.
    const double before = MeanLuma(frame);
    FrameStats stats;
    ASSERT_EQ(GetFrameStats(stats, frame.data(), kW, kH), 0);
    ASSERT_EQ(filter.ProcessFrame(frame.data(), kW, kH, 3000u * (n + 1), &stats), 0);
    // Frames 60 to 119 cover twenty whole three-frame cycles, so no partial cycle skews the
    // deviation.
    if (n >= 60) {  // once the detector has a second of history
      means_in.push_back(before);
      means_out.push_back(MeanLuma(frame));
    }
  }
  // The swing of brightness from frame to frame, as a standard deviation of the frame means.
  auto swing = [](const std::vector<double>& v) {
    double mean = 0, var = 0;
    for (double x : v) mean += x / v.size();
    for (double x : v) var += (x - mean) * (x - mean) / v.size();
    return std::sqrt(var);
  };
  EXPECT_LT(swing(means_out), swing(means_in) * 0.5) << swing(means_in) << " -> " << swing(means_out);

  // A fresh filter, so that no flicker history from the first clip carries over.
  VPMDeflickering steady;
  for (int n = 0; n < 60; ++n) {
    auto frame = Scene(1.0);
    const auto original = frame;
    FrameStats stats;
    GetFrameStats(stats, frame.data(), kW, kH);
    ASSERT_EQ(steady.ProcessFrame(frame.data(), kW, kH, 3000u * (n + 1), &stats), 0);
    ASSERT_EQ(frame, original);
    EXPECT_NE(stats.num_pixels, 0u);  // not remapped: statistics kept
  }
  FrameStats empty;
  auto frame = Scene(1.0);
  EXPECT_EQ(steady.ProcessFrame(frame.data(), kW, 1, 1, &empty), -1);
  // Same size as the frames accepted in the loop, but with statistics that GetFrameStats never
  // filled.
  EXPECT_EQ(steady.ProcessFrame(frame.data(), kW, kH, 1, &empty), -1);
}

// Compares luma only. A mean squared error of 9 gives about 38.6 dB; identical planes divide by
// zero and come out as infinity.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (uint32_t i = 0; i < kW * kH; ++i) se += (double(a[i]) - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 / (se / (kW * kH)));
}

TEST(Denoising, RaisesThePsnrOfANoisyStillClip) {
  CpuInfo sse41;
  sse41.sse2 = sse41.ssse3 = sse41.sse41 = true;
  VPMDenoising filter(sse41);
  const auto clean = Scene(1.0);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 3.0);
  double psnr_in = 0, psnr_out = 0;
  for (int n = 0; n < 20; ++n) {
    auto frame = clean;
    // Fresh noise on luma alone in each frame; the scene beneath stays still, so blending over
    // time can average the noise away.
    for (uint32_t i = 0; i < kW * kH; ++i)
      frame[i] = static_cast<uint8_t>(std::clamp(frame[i] + noise(rng), 0.0, 255.0));
    const double in = Psnr(frame, clean);
    ASSERT_EQ(filter.ProcessFrame(frame.data(), kW, kH), 0);
    // The first frame has no predecessor to blend with, so the sums cover the other 19.
    if (n > 0) {
      psnr_in += in;
      psnr_out += Psnr(frame, clean);
    }
  }
  // Both sides are sums, so 19 * 1.0 asks for an average gain of more than 1 dB per frame.
  EXPECT_GT(psnr_out, psnr_in + 19 * 1.0) << psnr_in / 19 << " dB -> " << psnr_out / 19 << " dB";

  // Identical frames pass unchanged; without SSE4.1 nothing is filtered.
  VPMDenoising same(sse41);
  auto a = clean;
  same.ProcessFrame(a.data(), kW, kH);
  same.ProcessFrame(a.data(), kW, kH);
  EXPECT_EQ(a, clean);
  VPMDenoising plain(CpuInfo::Baseline());
  auto b = Scene(0.9);
  const auto b0 = b;
  plain.ProcessFrame(b.data(), kW, kH);
  plain.ProcessFrame(a.data(), kW, kH);
  EXPECT_EQ(b, b0);
}

TEST(Denoising, EveryKernelRowGivesThePlainBytes) {
  std::mt19937 rng(5);
  std::array<uint32_t, 33> reciprocals{};
  // The quotients 65536 and 32768 for these two entries would exceed the signed 16-bit maximum, so
  // both hold 32767. Later entries are truncated, for example 65536 / 17 = 3855.
  reciprocals[1] = reciprocals[2] = 32767;
  for (uint32_t k = 3; k < reciprocals.size(); ++k) reciprocals[k] = 65536 / k;
  for (const uint32_t width : {2u, 18u, 32u, 40u, 70u}) {
    const uint32_t height = 4;
    const size_t bytes = size_t{width} * height * 3 / 2;
    // A previous frame that differs from the current one by small, large and no amounts.
    std::vector<uint8_t> current(bytes), previous(bytes);
    for (size_t i = 0; i < bytes; ++i) {
      current[i] = static_cast<uint8_t>(rng());
      // About a third of the bytes move by -4 to 251 and the rest by -4 to 4, before clamping.
      const int step = static_cast<int>(rng() % 3) == 0 ? static_cast<int>(rng() % 256) : static_cast<int>(rng() % 9);
      previous[i] = static_cast<uint8_t>(std::clamp(current[i] + step - 4, 0, 255));
    }
    std::vector<uint8_t> expected(bytes, 0);
    denoise::Frame f{expected.data(),    current.data(), {previous.data(), current.data()},
                     reciprocals.data(), width,          height};
    denoise::c::FilterFrame(f);
    for (const auto& row : denoise::kFilterRows) {
      if (!ovx::simd::Supports(DetectCpu(), row.isa)) continue;
      std::vector<uint8_t> got(bytes, 0);
      // Only the output pointer changes between rows; the inputs stay those of the plain run.
      f.out = got.data();
      row.fn(f);
      EXPECT_EQ(got, expected) << row.name << " " << width;
    }
  }
  // Energies at the edge of the weight curve (a weight of 1 up to 510, none from 511), one block each: the
  // top-left luma and the chroma differ by (dy, du, dv) with dy² + du² + dv² the energy.
  const uint32_t width = 32, height = 2;
  // One row of sixteen 2 x 2 blocks: 64 luma bytes, then 16 bytes for each chroma plane. Blocks
  // beyond the energy list stay identical in both frames.
  const size_t luma = width * height, chroma = luma / 4;
  std::vector<uint8_t> current(luma * 3 / 2, 100), previous(luma * 3 / 2, 100);
  const int energies[] = {480, 509, 510, 512, 542, 544, 0, 0};  // 511 is no sum of three squares
  for (uint32_t block = 0; block < std::size(energies); ++block) {
    bool found = false;
    // Takes the largest dy that works, so 510 yields dy = 22, du = 1, dv = 5.
    for (int dy = 23; dy >= 0 && !found; --dy) {
      for (int du = 0; du < 24 && !found; ++du) {
        for (int dv = 0; dv < 24 && !found; ++dv) {
          if (dy * dy + du * du + dv * dv != energies[block]) continue;
          previous[2 * block] = static_cast<uint8_t>(100 - dy);
          previous[luma + block] = static_cast<uint8_t>(100 - du);
          previous[luma + chroma + block] = static_cast<uint8_t>(100 - dv);
          found = true;
        }
      }
    }
    ASSERT_TRUE(found) << energies[block];
  }
  std::vector<uint8_t> expected(current.size(), 0);
  denoise::Frame f{expected.data(),    current.data(), {previous.data(), current.data()},
                   reciprocals.data(), width,          height};
  denoise::c::FilterFrame(f);
  // Weights 16 and 1 total 17, hence the reciprocal 3855: 1678 * 3855 >> 16 is 98. Had the
  // previous pixel been ignored, the result would be 100, so the check tells the two cases apart.
  EXPECT_EQ(expected[2 * 2], (16 * 100 + 1 * 78) * 3855 >> 16);  // energy 510 (22² + 5² + 1²) still weighs 1
  for (const auto& row : denoise::kFilterRows) {
    if (!ovx::simd::Supports(DetectCpu(), row.isa)) continue;
    std::vector<uint8_t> got(current.size(), 0);
    f.out = got.data();
    row.fn(f);
    EXPECT_EQ(got, expected) << row.name << " at the edge of the weights";
  }
}

TEST(ContrastEnhancement, RaisesLocalContrastAndKeepsFlatAreasFlat) {
  const uint32_t w = 320, h = 240;
  std::vector<uint8_t> flat(w * h * 3 / 2, 128);
  std::fill(flat.begin(), flat.begin() + w * h, 100);
  VPMContrastEnhancement contrast;
  ASSERT_EQ(contrast.ProcessFrame(flat.data(), w, h), 0);
  // Compared with the first pixel rather than with 100, since the filter may shift the grey level
  // as long as it does so evenly.
  for (uint32_t i = 1; i < w * h; ++i) ASSERT_EQ(flat[i], flat[0]) << i;  // a function of the grey alone
  EXPECT_TRUE(std::all_of(flat.begin() + w * h, flat.end(), [](uint8_t v) { return v == 128; }));
  // A soft bar on a dark field: the bar's contrast against its surroundings grows.
  std::vector<uint8_t> bar(w * h * 3 / 2, 128);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) bar[y * w + x] = static_cast<uint8_t>(x > 140 && x < 180 ? 90 : 70);
  }
  // Column 160 lies inside the bar and column 60 on the field, so this starts at 90 - 70 = 20.
  const int before = bar[120 * w + 160] - bar[120 * w + 60];
  ASSERT_EQ(contrast.ProcessFrame(bar.data(), w, h), 0);
  EXPECT_GT(bar[120 * w + 160] - bar[120 * w + 60], before);
  // A width of 199 is refused, and the buffer must come back untouched.
  std::vector<uint8_t> small(199 * 720 * 3 / 2, 50);
  EXPECT_EQ(contrast.ProcessFrame(small.data(), 199, 720), -1);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t v) { return v == 50; }));
}

}  // namespace
}  // namespace ovx_engine
