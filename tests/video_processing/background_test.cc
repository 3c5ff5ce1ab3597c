#include "video_processing/background/background_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "support/wait.h"
#include "system_wrappers/file_wrapper.h"
#include "video_processing/background/blur_kernels.h"

namespace ovx_engine {
namespace {

TEST(BlurKernels, TapsAddUpToAboutOneAndVectorFormsMatch) {
  EXPECT_EQ(blur::LumaTaps(8), (std::vector<uint8_t>{0, 1, 3, 6, 12, 21, 29, 37, 39, 37, 29, 21, 12, 6, 3, 1, 0}));
  EXPECT_EQ(blur::ChromaTaps(8), (std::vector<uint8_t>{0, 6, 25, 58, 78, 58, 25, 6, 0}));
  EXPECT_EQ(blur::ChromaTaps(16), blur::LumaTaps(8));
  for (int r : {8, 12, 14, 16}) {
    int sum = 0;
    for (uint8_t t : blur::LumaTaps(r)) sum += t;
    EXPECT_TRUE(sum == 256 || sum == 257) << r;
  }
  std::mt19937 rng(2);
  for (const auto& row : blur::kGaussianRows) {
    if (!ovx::simd::Supports(DetectCpu(), row.isa)) continue;
    SCOPED_TRACE(row.name);
    for (const int r : {4, 6, 7, 8}) {
      const auto taps = blur::LumaTaps(r);
      for (const int w : {1, 7, 8, 33}) {
        const int h = 9;
        std::vector<uint8_t> plane(static_cast<size_t>(w * h));
        for (auto& p : plane) p = static_cast<uint8_t>(rng() % 4 ? rng() : 255);
        auto expected = plane;
        std::vector<uint8_t> work_a(static_cast<size_t>((w + 2 * r) * (h + 2 * r))), work_b = work_a;
        blur::PadBorder(expected.data(), work_a.data(), w, h, r);
        blur::PadBorder(plane.data(), work_b.data(), w, h, r);
        blur::kGaussianRows[0].fn(expected.data(), taps.data(), w, h, work_a.data(), r);
        row.fn(plane.data(), taps.data(), w, h, work_b.data(), r);
        ASSERT_EQ(plane, expected) << "radius " << r << " width " << w;
      }
    }
  }
  // A flat plane stays flat (257 gains a 256th, rounded down).
  std::vector<uint8_t> flat(20 * 20, 200), work((20 + 16) * (20 + 16));
  blur::PadBorder(flat.data(), work.data(), 20, 20, 8);
  blur::c::GaussianFilter(flat.data(), blur::LumaTaps(8).data(), 20, 20, work.data(), 8);
  EXPECT_EQ(flat, std::vector<uint8_t>(20 * 20, 200));
}

// The vector blends divide by 256 with half the pixels' mean as rounding term, not by 255: in their steps
// ((255 - m) bg + m fg + ((fg + bg + 1) >> 1)) >> 8 exactly, which is within one of the plain blend, and the
// plain bytes in each row's tail.
TEST(BlurKernels, VectorBlendsStayWithinOneOfThePlainBlend) {
  std::mt19937 rng(4);
  const int w = 77, h = 5;  // tails for both steps
  std::vector<uint8_t> frame(w * h), mask(w * h), back(w * h);
  for (size_t i = 0; i < frame.size(); ++i) {
    const bool extreme = i % 3 == 0;
    frame[i] = static_cast<uint8_t>(extreme ? (i % 2) * 255 : rng());
    back[i] = static_cast<uint8_t>(extreme ? 255 - frame[i] : rng());
    mask[i] = static_cast<uint8_t>(i % 7 == 0 ? 255 : (i % 5 == 0 ? 0 : rng()));
  }
  auto plain = frame;
  blur::kBlendRows[0].fn(plain.data(), mask.data(), back.data(), w, 0, 0, w, h);
  for (size_t v = 1; v < std::size(blur::kBlendRows); ++v) {
    const auto& row = blur::kBlendRows[v];
    if (!ovx::simd::Supports(DetectCpu(), row.isa)) {
      GTEST_LOG_(INFO) << row.name << " skipped: the processor lacks its instruction set";
      continue;
    }
    SCOPED_TRACE(row.name);
    const int step = blur::kBlendStep[v], body = w - w % step;
    auto got = frame;
    row.fn(got.data(), mask.data(), back.data(), w, 0, 0, w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y * w + x);
        if (x < body) {
          const int m = mask[i], fg = frame[i], bg = back[i];
          const int main_step = std::min(255, ((255 - m) * bg + m * fg + ((fg + bg + 1) >> 1)) >> 8);
          ASSERT_EQ(got[i], main_step) << x << "," << y;
          ASSERT_LE(std::abs(got[i] - plain[i]), 1) << x << "," << y;
        } else {
          ASSERT_EQ(got[i], plain[i]) << x << "," << y;
        }
      }
    }
    // White over black under a full mask: 254 in a step, 255 in the tail.
    std::vector<uint8_t> white(static_cast<size_t>(step + 1), 255), black(white.size(), 0), full(white.size(), 255);
    row.fn(white.data(), full.data(), black.data(), step + 1, 0, 0, step + 1, 1);
    EXPECT_EQ(white.front(), 254);
    EXPECT_EQ(white.back(), 255);
  }
  // The plain blend is exact at both ends of the mask.
  uint8_t fg = 255;
  const uint8_t full = 255, none = 0, bg = 0;
  blur::c::MaskBlend(&fg, &full, &bg, 1, 0, 0, 1, 1);
  EXPECT_EQ(fg, 255);
  blur::c::MaskBlend(&fg, &none, &bg, 1, 0, 0, 1, 1);
  EXPECT_EQ(fg, 0);
}

constexpr uint32_t kW = 1280, kH = 720;

// A textured background with a bright green "person" rectangle at a place that moves with n.
std::vector<uint8_t> Scene(uint32_t n) {
  std::vector<uint8_t> f(kW * kH * 3 / 2, 128);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) f[y * kW + x] = ((x / 4 + y / 4) % 2) ? 60 : 120;  // a fine checkerboard
  }
  for (uint32_t y = 200; y < 520; ++y) {
    for (uint32_t x = 300 + 20 * n; x < 700 + 20 * n; ++x) {
      f[y * kW + x] = 150;
      f[kW * kH + (y / 2) * (kW / 2) + x / 2] = 44;
      f[kW * kH * 5 / 4 + (y / 2) * (kW / 2) + x / 2] = 21;
    }
  }
  return f;
}

std::string WriteJpeg(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, const std::string& name = "") {
  std::string path = testing::TempDir() + "/background_" + (name.empty() ? std::to_string(w) : name) + ".jpg";
  FILE* file = OpenCanonicalFile(path, "wb");
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = w;
  info.image_height = h;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t{w} * 3);
  for (uint32_t x = 0; x < w; ++x) {
    row[3 * x] = r;
    row[3 * x + 1] = g;
    row[3 * x + 2] = b;
  }
  while (info.next_scanline < h) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
  return path;
}

class Background : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(service_.LoadSegResources("model", OVX_SEG_TEST_HELPER, "coords", 1), 0);
    ovx_test::WaitUntil([&] { return service_.status() == SegmentationService::kReady; });
    ASSERT_EQ(service_.status(), SegmentationService::kReady);
  }
  // Offers frame n, again while its mask is on the way (-8), until the process answers otherwise; `frame` is
  // the one offered last. Returns the answer.
  static int32_t Offer(BackgroundProcess& process, uint32_t n, int32_t mode, const std::string& path,
                       std::vector<uint8_t>& frame) {
    int32_t r = -8;
    ovx_test::WaitUntil([&] {
      frame = Scene(n);
      r = process.ProcessFrame(frame.data(), kW, kH, mode, path);
      if (r == -8) seg::SleepMs(2);
      return r != -8;
    });
    return r;
  }
  // Feeds frame n until a processed frame comes back; returns it.
  static std::vector<uint8_t> Run(BackgroundProcess& process, uint32_t n, int32_t mode, const std::string& path) {
    std::vector<uint8_t> frame;
    EXPECT_EQ(Offer(process, n, mode, path, frame), 0) << "no mask came back";
    return frame;
  }
  SegmentationService service_;
};

TEST_F(Background, BlursAndReplacesOnlyWhereMasked) {
  BackgroundProcess process(service_);
  ASSERT_EQ(process.InitFixedPara(), 0);
  const auto blurred = Run(process, 0, BackgroundProcess::kBlur, "");
  EXPECT_EQ(process.scale(), 8);
  EXPECT_EQ(process.radius(), 8);
  const auto original = Scene(0);
  // Inside the person: the frame itself. Outside: the checkerboard is smoothed towards its mean of 90.
  for (uint32_t y = 230; y < 490; y += 7) {
    for (uint32_t x = 330; x < 670; x += 7) ASSERT_NEAR(blurred[y * kW + x], original[y * kW + x], 1);
  }
  double swing = 0;
  for (uint32_t x = 20; x < 200; ++x) swing += std::fabs(blurred[50 * kW + x] - 90.0);
  EXPECT_LT(swing / 180, 6.0);

  // The person moves by 20 pixels a frame; whichever frame comes back, it comes with its own mask: its
  // person is kept whole and everything else is the picture.
  const std::string picture = WriteJpeg(800, 600, 200, 30, 30);
  const double picture_luma = 16 + 219.0 * (0.299 * 200 + 0.587 * 30 + 0.114 * 30) / 255;
  for (uint32_t n = 1; n <= 3; ++n) {
    const auto replaced = Run(process, n, BackgroundProcess::kReplace, picture);
    const uint8_t* row = &replaced[360 * kW];
    uint32_t left = 0;
    while (left < kW && std::abs(row[left] - 150) > 1) ++left;
    ASSERT_LT(left, 380u);
    left = 300 + (left - 300 + 10) / 20 * 20;  // the frame's own place, from its softened edge
    for (uint32_t x = 0; x < kW; ++x) {
      if (x + 12 >= left && x < left + 12) continue;  // the mask's edge, scaled up from 160 wide in two steps
      if (x + 12 >= left + 400 && x < left + 412) continue;
      if (x >= left && x < left + 400) {
        ASSERT_NEAR(row[x], 150, 1) << x;
      } else {
        ASSERT_NEAR(row[x], picture_luma, 4) << x;
      }
    }
  }
}

TEST_F(Background, APictureWhosePathIsNotAsciiLoads) {
  BackgroundProcess process(service_);
  ASSERT_EQ(process.InitFixedPara(), 0);
  const std::string path = WriteJpeg(640, 360, 200, 30, 30, "gr\xC3\xBCn \xE6\x99\xAF");
  std::vector<uint8_t> frame;
  EXPECT_EQ(Offer(process, 0, BackgroundProcess::kReplace, path, frame), 0);
}

TEST_F(Background, BadPicturesAreReportedAndTheFrameIsSentAsCaptured) {
  // The picture statuses reach the application through the receiver registered with the service, beside
  // the helper's own.
  std::mutex lock;
  std::vector<int32_t> statuses;
  service_.RegisterBPAbnormalStatusCB([&](int32_t v) {
    std::lock_guard<std::mutex> hold(lock);
    if (v <= kBgErrorImageSize) statuses.push_back(v);
  });
  BackgroundProcess process(service_);
  ASSERT_EQ(process.InitFixedPara(), 0);
  const std::string png = testing::TempDir() + "/background.png";
  FILE* f = std::fopen(png.c_str(), "wb");
  static const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\0";
  std::fwrite(kPng, 1, sizeof(kPng) - 1, f);
  std::fclose(f);
  const std::string corrupt = testing::TempDir() + "/background_corrupt.jpg";
  f = std::fopen(corrupt.c_str(), "wb");
  static const char kCorrupt[] = "\xFF\xD8\xFF\xE0garbage that is not a picture";
  std::fwrite(kCorrupt, 1, sizeof(kCorrupt) - 1, f);
  std::fclose(f);
  const std::pair<std::string, int32_t> cases[] = {
      {"/no/such/picture.jpg", -10}, {png, -11}, {WriteJpeg(2, 2, 0, 0, 0), -12}, {corrupt, -10}};
  for (const auto& [path, loaded] : cases) {
    std::vector<uint8_t> frame;
    EXPECT_EQ(Offer(process, 0, BackgroundProcess::kReplace, path, frame), loaded) << path;
    EXPECT_EQ(frame, Scene(0));  // passed on as captured
    // The picture is not tried again until the path changes.
    EXPECT_EQ(Offer(process, 0, BackgroundProcess::kReplace, path, frame), -10) << path;
    EXPECT_EQ(frame, Scene(0));
  }
  service_.RegisterBPAbnormalStatusCB(nullptr);
  EXPECT_EQ(statuses,
            (std::vector<int32_t>{kBgErrorImagePath, kBgErrorImageType, kBgErrorImageSize, kBgErrorImagePath}));
}

TEST_F(Background, ASizeChangeRebuildsEveryBuffer) {
  BackgroundProcess process(service_);
  ASSERT_EQ(process.InitFixedPara(), 0);
  // Same byte count, other sides: nothing from the first size may be reused.
  std::vector<uint8_t> square(480 * 480 * 3 / 2, 100), wide(640 * 360 * 3 / 2, 100);
  for (int i = 0; i < 50; ++i) {
    process.ProcessFrame(square.data(), 480, 480, BackgroundProcess::kBlur, "");
    process.ProcessFrame(wide.data(), 640, 360, BackgroundProcess::kBlur, "");
    seg::SleepMs(2);
  }
  EXPECT_EQ(process.scale(), 4);
  EXPECT_EQ(process.radius(), 12);
}

}  // namespace
}  // namespace ovx_engine
