#include "common_video/resize/roi_resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <vector>

#include "common_video/convert/rgb_planar.h"
#include "common_video/resize/plane_resize.h"
#include "common_video/resize/roi_resize_kernels.h"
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

// Each vector row from column 0, then the plain row from the column it returned, against the plain row
// alone, on noise and on all-0 and all-255 planes in buffers of the row's exact size.
TEST(RgbPlanar, EveryRowAgainstThePlainRow) {
  for (const int w : {2, 6, 8, 14, 16, 30, 32, 46, 48, 66}) {
    for (const int fill : {-1, 0, 255}) {
      SCOPED_TRACE(testing::Message() << "width " << w << " fill " << fill);
      auto planes = Noise(size_t(w) * 3, unsigned(w));
      if (fill >= 0) std::fill(planes.begin(), planes.end(), uint8_t(fill));
      const uint8_t* r = planes.data();
      const uint8_t* g = r + w;
      const uint8_t* b = g + w;
      for (size_t i = 1; i < std::size(rgb_planar::kEvenRows); ++i) {
        const auto& even = rgb_planar::kEvenRows[i];
        const auto& odd = rgb_planar::kOddRows[i];
        if (!ovx::simd::Supports(DetectCpu(), even.isa)) {
          GTEST_LOG_(INFO) << even.name << " skipped: the processor lacks its instruction set";
          continue;
        }
        SCOPED_TRACE(even.name);
        const int want = even.isa == ovx::simd::Isa::kAvx2 ? (w >= 32 ? (w - 32) / 16 * 16 + 16 : 0) : w / 8 * 8;
        std::vector<uint8_t> ya(w), ua(w / 2), va(w / 2), yb(w), ub(w / 2), vb(w / 2);
        rgb_planar::kEvenRows[0].fn(r, g, b, ya.data(), ua.data(), va.data(), w, 0);
        const int done = even.fn(r, g, b, yb.data(), ub.data(), vb.data(), w, 0);
        ASSERT_EQ(done, want);
        rgb_planar::kEvenRows[0].fn(r, g, b, yb.data(), ub.data(), vb.data(), w, done);
        EXPECT_EQ(yb, ya);
        EXPECT_EQ(ub, ua);
        EXPECT_EQ(vb, va);
        rgb_planar::kOddRows[0].fn(r, g, b, ya.data(), w, 0);
        ASSERT_EQ(odd.fn(r, g, b, yb.data(), w, 0), want);
        rgb_planar::kOddRows[0].fn(r, g, b, yb.data(), w, want);
        EXPECT_EQ(yb, ya);
      }
    }
  }
}

// The vector row kernels against the plain ones over whole rows: a vector row stops where the window rule
// says (the grey row always leaves a column), and its truncated weights put it up to four below the
// rounded plain bytes, never above. Source rows are of their exact size.
TEST(RoiResize, EveryRowAgainstThePlainRow) {
  using roi_resize::Column;
  for (const uint32_t width : {8u, 9u, 16u, 17u, 40u}) {
    for (const float inv : {0.3f, 1.0f, 2.5f}) {
      for (const int fill : {-1, 0, 255}) {
        SCOPED_TRACE(testing::Message() << "width " << width << " inv " << inv << " fill " << fill);
        const uint32_t sw = static_cast<uint32_t>(width * inv) + 2;
        auto rows = Noise(2 * size_t{sw} * 3, width);
        if (fill >= 0) std::fill(rows.begin(), rows.end(), uint8_t(fill));
        for (const int channels : {1, 3}) {
          std::vector<Column> columns(width);
          for (uint32_t x = 0; x < width; ++x) {
            const float f = (float(x) + 0.5f) * inv - 0.5f;
            const int i = std::clamp(int(std::floor(f)), 0, int(sw) - 1);
            const int w1 = std::clamp(int(std::floor((f - std::floor(f)) * 256.0f + 0.5f)), 1, 255);
            columns[x] = {uint32_t(i * channels), uint32_t(std::min(i + 1, int(sw) - 1) * channels), uint16_t(256 - w1),
                          uint16_t(w1)};
          }
          const uint8_t* a = rows.data();
          const uint8_t* b = rows.data() + size_t{sw} * channels;
          const size_t plane = width;
          std::vector<uint8_t> plain(width * channels), simd(width * channels, 7);
          uint32_t done = 0, want = 0;
          const char* name = "";
          if (channels == 1) {
            const auto& row = roi_resize::kGreyRows[1];
            if (!ovx::simd::Supports(DetectCpu(), row.isa)) continue;
            name = row.name;
            roi_resize::kGreyRows[0].fn(a, b, columns.data(), width, 0, 100, 156, plain.data());
            done = row.fn(a, b, columns.data(), width, 0, 100, 156, simd.data());
            roi_resize::kGreyRows[0].fn(a, b, columns.data(), width, done, 100, 156, simd.data());
            want = (width - 1) / 8 * 8;
          } else {
            const auto& row = roi_resize::kRgb24Rows[1];
            if (!ovx::simd::Supports(DetectCpu(), row.isa)) continue;
            name = row.name;
            roi_resize::kRgb24Rows[0].fn(a, b, columns.data(), width, 0, 100, 156, plain.data(), plane);
            done = row.fn(a, b, columns.data(), width, 0, 100, 156, simd.data(), plane);
            roi_resize::kRgb24Rows[0].fn(a, b, columns.data(), width, done, 100, 156, simd.data(), plane);
            want = width / 8 * 8;
          }
          SCOPED_TRACE(name);
          ASSERT_EQ(done, want);
          for (size_t i = 0; i < plain.size(); ++i) {
            ASSERT_LE(simd[i], plain[i]) << i;
            ASSERT_LE(plain[i] - simd[i], 4) << i;
            if (i % width >= done) {
              ASSERT_EQ(simd[i], plain[i]) << i;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ovx_engine
