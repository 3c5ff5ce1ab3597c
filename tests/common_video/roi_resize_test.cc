#include "common_video/resize/roi_resize.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common_video/convert/rgb_planar.h"
#include "common_video/resize/plane_resize.h"
#include "simd/isa.h"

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

// Channel c of three-byte pixels as a plane.
std::vector<uint8_t> Channel(const std::vector<uint8_t>& rgb, int c) {
  std::vector<uint8_t> plane(rgb.size() / 3);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = rgb[i * 3 + static_cast<size_t>(c)];
  return plane;
}

TEST(RoiResize, FullWindowSamplesLikeTheGeneralResizer) {
  const uint32_t sw = 64, sh = 36, dw = 160, dh = 90;
  const auto src = Noise(sw * sh, 3);
  std::vector<uint8_t> roi(dw * dh), general(dw * dh);
  ASSERT_EQ(ResizeRoiRegion(src.data(), roi.data(), sw, sh, {0, 0, dw, dh}, 64.0f / 160.0f, WithSse2(false)), 0);
  ASSERT_EQ(ResizeBilinearGeneral(src.data(), sw, sh, general.data(), dw, dh, WithSse2(false)), 0);
  EXPECT_EQ(roi, general);
  // An enlarging window at the corner: the first columns and rows lie before the first sample.
  const std::vector<uint8_t> ramp = [] {
    std::vector<uint8_t> r(16 * 4);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>((i % 16) * 16);
    return r;
  }();
  std::vector<uint8_t> up(64 * 16);
  ASSERT_EQ(ResizeRoiRegion(ramp.data(), up.data(), 16, 4, {0, 0, 64, 16}, 0.25f, WithSse2(false)), 0);
  EXPECT_EQ(up[0], 0);
  EXPECT_EQ(up[1], 0);
  EXPECT_EQ(up[63], 240);
}

TEST(RoiResize, ThreeBytePlanesMatchTheGreyKernelPerChannel) {
  const uint32_t sw = 700, sh = 40;
  const auto rgb = Noise(sw * sh * 3, 5);
  for (const int32_t width : {1276, 1280}) {
    const RoiRect roi{10, 4, width, 6};
    const float inv = 0.5f;
    std::vector<uint8_t> planes(size_t(width) * 6 * 3);
    ASSERT_EQ(ResizeRGB24ToRGBPlanarRoi(rgb.data(), planes.data(), sw, sh, roi, inv, WithSse2(true)), 0);
    for (int c = 0; c < 3; ++c) {
      const auto grey = Channel(rgb, c);
      std::vector<uint8_t> vec(size_t(width) * 6), plain(size_t(width) * 6);
      ASSERT_EQ(ResizeRoiRegion(grey.data(), vec.data(), sw, sh, roi, inv, WithSse2(true)), 0);
      ASSERT_EQ(ResizeRoiRegion(grey.data(), plain.data(), sw, sh, roi, inv, WithSse2(false)), 0);
      const uint8_t* plane = planes.data() + size_t(c) * width * 6;
      for (int32_t r = 0; r < 6; ++r) {
        for (int32_t x = 0; x < width; ++x) {
          const size_t i = size_t(r) * width + x;
          // The grey kernel leaves its last group to the scalar form when the row has no spare column.
          const bool grey_scalar = width == 1280 && x >= 1272;
          EXPECT_EQ(vec[i], grey_scalar ? plain[i] : plane[i]) << width << " " << c << " " << x;
        }
      }
    }
  }
}

TEST(RoiResize, StrongReductionsStayExact) {
  // Beyond 12:1 a group of three-byte columns spreads over more than 255 bytes: the scalar form takes it.
  const uint32_t sw = 2000, sh = 40;
  const auto rgb = Noise(sw * sh * 3, 9);
  const RoiRect roi{0, 0, 96, 2};
  std::vector<uint8_t> a(96 * 2 * 3), b(96 * 2 * 3);
  ASSERT_EQ(ResizeRGB24ToRGBPlanarRoi(rgb.data(), a.data(), sw, sh, roi, 20.0f, WithSse2(true)), 0);
  ASSERT_EQ(ResizeRGB24ToRGBPlanarRoi(rgb.data(), b.data(), sw, sh, roi, 20.0f, WithSse2(false)), 0);
  EXPECT_EQ(a, b);
  std::vector<uint8_t> keep(8, 7);
  EXPECT_EQ(ResizeRoiRegion(rgb.data(), keep.data(), sw, sh, {0, 0, 8, 0}, 1.0f), 0);
  EXPECT_EQ(keep, std::vector<uint8_t>(8, 7));
}

TEST(RgbPlanar, StudioRangeColoursAndTopLeftChroma) {
  struct Case {
    uint8_t r, g, b, y, u, v;
  };
  for (const Case c : {Case{255, 0, 0, 82, 90, 240}, Case{255, 255, 255, 235, 128, 128}, Case{0, 0, 0, 16, 128, 128}}) {
    std::vector<uint8_t> planes(4 * 3);
    std::fill(planes.begin(), planes.begin() + 4, c.r);
    std::fill(planes.begin() + 4, planes.begin() + 8, c.g);
    std::fill(planes.begin() + 8, planes.end(), c.b);
    std::vector<uint8_t> out(6);
    ASSERT_EQ(ConvertRGBPlanarToI420(planes.data(), out.data(), 2, 2), 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{c.y, c.y, c.y, c.y, c.u, c.v}));
  }
  // Only the top-left pixel of a block sets its chroma.
  std::vector<uint8_t> planes(12, 0);
  planes[1] = planes[2] = planes[3] = 255;  // red in the other three pixels
  std::vector<uint8_t> out(6);
  ASSERT_EQ(ConvertRGBPlanarToI420(planes.data(), out.data(), 2, 2), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{16, 82, 82, 82, 128, 128}));
  EXPECT_EQ(ConvertRGBPlanarToI420(planes.data(), out.data(), 0, 2), -1);
}

TEST(RgbPlanar, EveryDriverGivesTheSameBytes) {
  const bool avx2 = ovx::simd::Supports(DetectCpu(), ovx::simd::Isa::kAvx2);
  for (const uint32_t w : {2u, 6u, 8u, 14u, 30u, 32u, 48u, 66u}) {
    for (const uint32_t h : {2u, 4u}) {
      const auto planes = Noise(size_t{w} * h * 3, w * 10 + h);
      const size_t bytes = size_t{w} * h * 3 / 2;
      std::vector<uint8_t> c(bytes), sse2(bytes), wide(bytes);
      rgb_planar::ConvertRGBPlanarToI420_C(planes.data(), c.data(), w, h);
      rgb_planar::ConvertRGBPlanarToI420_Sse2(planes.data(), sse2.data(), w, h);
      EXPECT_EQ(sse2, c) << w << "x" << h;
      if (avx2) {
        rgb_planar::ConvertRGBPlanarToI420_Avx2(planes.data(), wide.data(), w, h);
        EXPECT_EQ(wide, c) << w << "x" << h;
      }
    }
  }
}

}  // namespace
}  // namespace ovx_engine
