#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common_video/cubic_reference.h"
#include "common_video/scale/i420_scale.h"
#include "common_video/scale/resize_kernels.h"
#include "common_video/scale/resize_scaler.h"

namespace ovx_engine {
namespace {

// ---- kernels ----

TEST(ResizeKernels, HorizontalVariantsMatchPlain) {
  std::mt19937 rng(5);
  for (const auto& row : resize::kHorzRows) {
    if (row.isa == resize::Isa::kC) continue;
    if (!ovx::simd::Supports(DetectCpu(), row.isa)) {
      GTEST_LOG_(INFO) << row.name << " skipped: the processor lacks its instruction set";
      continue;
    }
    SCOPED_TRACE(row.name);
    for (const int stride : {1, 4, 8, 16, 24, 32, 40, 64}) {
      const bool fits = row.group == 1 ? stride == 1 : (row.group == 0 ? stride > 32 : row.group == stride);
      if (!fits) continue;
      for (const int out_w : {1, 3, 4, 5, 16, 37}) {
        const int n = out_w + stride + 7;
        std::vector<uint8_t> src(static_cast<size_t>(n));
        for (auto& b : src) b = static_cast<uint8_t>(rng() % 3 == 0 ? 255 : rng());
        std::vector<int16_t> coef(static_cast<size_t>(out_w) * stride);
        for (auto& c : coef) c = static_cast<int16_t>(static_cast<int>(rng() % 24000) - 4000);
        std::vector<int32_t> pos(2 * static_cast<size_t>(out_w));
        for (int x = 0; x < out_w; ++x) {
          // The last window ends exactly at the row's end.
          pos[2 * x] = stride == 1 ? x : (x == out_w - 1 ? n - stride : static_cast<int>(rng() % (n - stride)));
          pos[2 * x + 1] = pos[2 * x] + stride - 1;
        }
        std::vector<int16_t> a(static_cast<size_t>(out_w)), b(static_cast<size_t>(out_w));
        resize::c::ResizeHorzFilter(src.data(), a.data(), coef.data(), pos.data(), out_w, stride);
        if (stride == 1) resize::c::ResizeHorzCopy(src.data(), a.data(), coef.data(), pos.data(), out_w, stride);
        row.fn(src.data(), b.data(), coef.data(), pos.data(), out_w, stride);
        ASSERT_EQ(a, b) << "stride " << stride << " width " << out_w;
      }
    }
  }
}

TEST(ResizeKernels, VerticalVariantsMatchPlain) {
  std::mt19937 rng(6);
  for (const auto& row : resize::kVertRows) {
    if (row.isa == resize::Isa::kC || !ovx::simd::Supports(DetectCpu(), row.isa)) continue;
    SCOPED_TRACE(row.name);
    for (const int taps : {1, 2, 5, 9, 17}) {
      if ((row.group == 1) != (taps == 1)) continue;
      for (const int width : {1, 15, 16, 33, 64}) {
        // Intermediate rows span what a horizontal pass can give, the extremes included; weights add to one.
        std::vector<std::vector<int16_t>> rows(static_cast<size_t>(taps),
                                               std::vector<int16_t>(static_cast<size_t>(width)));
        for (auto& r : rows) {
          for (auto& v : r) v = static_cast<int16_t>(rng() % 4 == 0 ? (rng() % 2 ? 20000 : -4000) : rng() % 16321);
        }
        std::vector<const int16_t*> ptrs;
        for (auto& r : rows) ptrs.push_back(r.data());
        std::vector<int16_t> coef8(8 * static_cast<size_t>(taps));
        int left = 16384;
        for (int j = 0; j < taps; ++j) {
          const int c = j == taps - 1 ? left : static_cast<int>(rng() % 9000) - 2000;
          left -= c;
          for (int k = 0; k < 8; ++k) coef8[8 * j + k] = static_cast<int16_t>(std::clamp(c, -32768, 32767));
        }
        std::vector<uint8_t> a(static_cast<size_t>(width)), b(static_cast<size_t>(width));
        (taps == 1 ? resize::c::ResizeVertCopy : resize::c::ResizeVertFilter)(ptrs.data(), a.data(), coef8.data(), taps,
                                                                              width);
        row.fn(ptrs.data(), b.data(), coef8.data(), taps, width);
        ASSERT_EQ(a, b) << "taps " << taps << " width " << width;
      }
    }
  }
  // The one-tap copy clamps at both ends.
  const int16_t extremes[2] = {-40, 16400};
  const int16_t* rows[1] = {extremes};
  uint8_t out[2];
  resize::c::ResizeVertCopy(rows, out, nullptr, 1, 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 255);
}

// ---- the scaler ----

struct AlignedPicture {
  uint32_t w, h;
  std::unique_ptr<uint8_t[]> raw;
  uint8_t* data;
  AlignedPicture(uint32_t width, uint32_t height) : w(width), h(height), raw(new uint8_t[Bytes() + 64]) {
    data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw.get()) + 31) & ~uintptr_t{31});
  }
  size_t Bytes() const { return size_t{w} * h * 3 / 2; }
  ResizePicture Planes() const { return {data, data + size_t{w} * h, data + size_t{w} * h * 5 / 4}; }
};

// A smooth test picture: gradients and a soft ring, so a good scaler stays close to an ideal one.
void Fill(AlignedPicture& p) {
  for (uint32_t y = 0; y < p.h; ++y) {
    for (uint32_t x = 0; x < p.w; ++x) {
      const double r = std::hypot(x - p.w / 2.0, y - p.h / 2.0);
      p.data[y * p.w + x] = static_cast<uint8_t>(128 + 100 * std::sin(r / 23.0) * std::cos(x / 41.0));
    }
  }
  for (size_t i = size_t{p.w} * p.h; i < p.Bytes(); ++i) p.data[i] = static_cast<uint8_t>(i * 7 / p.w);
}

struct Scaler {
  std::vector<uint8_t> memory;
  ResizeHandle* handle = nullptr;
  int32_t Create(uint32_t iw, uint32_t ih, uint32_t ow, uint32_t oh, int32_t mode, const CpuInfo& cpu = DetectCpu()) {
    size_t bytes = 0;
    const int32_t q = RESIZE_QuerryMem(iw, ih, iw, ow, oh, ow, &bytes, mode);
    if (q != kResizeOk) return q;
    memory.assign(bytes, 0);
    return RESIZE_Create(&handle, iw, ih, iw, ow, oh, ow, memory.data(), bytes, mode, cpu);
  }
};

TEST(Resize, DownAndUpScalingIsCloseToAPlainCubicReference) {
  const struct {
    uint32_t iw, ih, ow, oh;
  } cases[] = {{1280, 720, 640, 360}, {640, 360, 1280, 720}, {320, 240, 240, 136}, {176, 144, 352, 288}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.iw << "x" << c.ih << " to " << c.ow << "x" << c.oh);
    AlignedPicture in(c.iw, c.ih), out(c.ow, c.oh);
    Fill(in);
    for (const CpuInfo& cpu : {DetectCpu(), CpuInfo::Baseline()}) {
      Scaler s;
      ASSERT_EQ(s.Create(c.iw, c.ih, c.ow, c.oh, kResizeStretch, cpu), kResizeOk);
      const ResizePicture ip = in.Planes(), op = out.Planes();
      ASSERT_EQ(RESIZE_Zoom(s.handle, &ip, &op, kResizeStretch), kResizeOk);
      const auto ref = test_reference::CubicPlane(in.data, c.iw, c.ih, c.ow, c.oh);
      double worst = 0, sum = 0;
      for (size_t i = 0; i < ref.size(); ++i) {
        const double d = std::fabs(out.data[i] - ref[i]);
        worst = std::max(worst, d);
        sum += d;
      }
      EXPECT_LE(worst, 3.0);
      EXPECT_LE(sum / ref.size(), 0.75);
    }
  }
}

TEST(Resize, EveryTierGivesTheSameBytes) {
  AlignedPicture in(1280, 720), a(640, 368), b(640, 368);
  Fill(in);
  Scaler fast, plain;
  ASSERT_EQ(fast.Create(1280, 720, 640, 368, kResizeStretch), kResizeOk);
  ASSERT_EQ(plain.Create(1280, 720, 640, 368, kResizeStretch, CpuInfo::Baseline()), kResizeOk);
  const ResizePicture ip = in.Planes(), ap = a.Planes(), bp = b.Planes();
  ASSERT_EQ(RESIZE_Zoom(fast.handle, &ip, &ap, kResizeStretch), kResizeOk);
  ASSERT_EQ(RESIZE_Zoom(plain.handle, &ip, &bp, kResizeStretch), kResizeOk);
  EXPECT_EQ(0, std::memcmp(a.data, b.data, a.Bytes()));
}

TEST(Resize, EqualSizesCopyAndModesKeepTheShape) {
  AlignedPicture in(640, 480), same(640, 480), fit(640, 360), crop(640, 360);
  Fill(in);
  Scaler copy;
  ASSERT_EQ(copy.Create(640, 480, 640, 480, kResizeStretch), kResizeOk);
  const ResizePicture ip = in.Planes(), sp = same.Planes(), fp = fit.Planes(), cp = crop.Planes();
  ASSERT_EQ(RESIZE_Zoom(copy.handle, &ip, &sp, kResizeStretch), kResizeOk);
  EXPECT_EQ(0, std::memcmp(in.data, same.data, in.Bytes()));

  // Fit: a 4:3 picture in 16:9 gets black bars left and right, each a whole number of chroma samples.
  Scaler fitter;
  ASSERT_EQ(fitter.Create(640, 480, 640, 360, kResizeFit), kResizeOk);
  ASSERT_EQ(RESIZE_Zoom(fitter.handle, &ip, &fp, kResizeFit), kResizeOk);
  EXPECT_EQ(fit.data[0], 16);
  EXPECT_EQ(fit.data[639], 16);
  EXPECT_NE(fit.data[180 * 640 + 320], 16);
  EXPECT_EQ(fit.data[640 * 360], 128);

  // Crop: the centre rows of the 4:3 picture fill the 16:9 output.
  Scaler cropper;
  ASSERT_EQ(cropper.Create(640, 480, 640, 360, kResizeCrop), kResizeOk);
  ASSERT_EQ(RESIZE_Zoom(cropper.handle, &ip, &cp, kResizeCrop), kResizeOk);
  EXPECT_NEAR(crop.data[180 * 640 + 320], in.data[240 * 640 + 320], 3);
}

TEST(Resize, RefusesBadSizesMemoryAndPointers) {
  size_t bytes = 0;
  EXPECT_EQ(RESIZE_QuerryMem(7696, 720, 7696, 640, 360, 640, &bytes, 0), kResizeBadSize);
  EXPECT_EQ(RESIZE_QuerryMem(1280, 720, 1280, 640, 2178, 640, &bytes, 0), kResizeBadSize);
  EXPECT_EQ(RESIZE_QuerryMem(1280, 720, 1280, 640, 360, 640, nullptr, 0), kResizeNoPointer);
  ASSERT_EQ(RESIZE_QuerryMem(1280, 720, 1280, 640, 360, 640, &bytes, 0), kResizeOk);
  std::vector<uint8_t> memory(bytes);
  ResizeHandle* handle = nullptr;
  EXPECT_EQ(RESIZE_Create(&handle, 1280, 720, 1280, 640, 360, 640, memory.data(), bytes - 64, 0),
            kResizeMemoryTooSmall);
  EXPECT_EQ(RESIZE_Create(nullptr, 1280, 720, 1280, 640, 360, 640, memory.data(), bytes, 0), kResizeNoHandle);
  ASSERT_EQ(RESIZE_Create(&handle, 1280, 720, 1280, 640, 360, 640, memory.data(), bytes, 0), kResizeOk);
  // 9 taps before trimming (cubic base 4 doubled, plus one); trimming keeps the kernels' group.
  const ResizeTaps taps = ResizeBankTaps(handle);
  EXPECT_LE(taps.taps[0], 9);
  EXPECT_GE(taps.taps[0], 7);
  AlignedPicture in(1280, 720), out(640, 360);
  ResizePicture ip = in.Planes(), op = out.Planes();
  EXPECT_EQ(RESIZE_Zoom(handle, nullptr, &op, 0), kResizeNoPicture);
  ip.y += 1;
  EXPECT_EQ(RESIZE_Zoom(handle, &ip, &op, 0), kResizeUnaligned);
  EXPECT_EQ(RESIZE_Zoom(nullptr, &ip, &op, 0), kResizeNoHandle);
}

// ---- crop, pad and fixed ratios ----

TEST(I420Scale, CropPadHalveAndEnlarge) {
  // Doubling 2 x 2 luma 0, 100 / 100, 200.
  std::vector<uint8_t> buf(4 * 4 * 3 / 2, 0);
  const uint8_t luma[4] = {0, 100, 100, 200};
  std::memcpy(buf.data(), luma, 4);
  buf[4] = 10;
  buf[5] = 20;
  uint32_t w = 0, h = 0;
  ASSERT_EQ(DoubleI420InPlace(2, 2, buf.data(), buf.size(), &w, &h), 24);
  EXPECT_EQ(w, 4u);
  const uint8_t doubled[16] = {0, 0, 50, 100, 0, 0, 50, 100, 50, 50, 100, 150, 100, 100, 150, 200};
  EXPECT_EQ(0, std::memcmp(buf.data(), doubled, 16));
  EXPECT_EQ(buf[16], 10);  // a 1 x 1 chroma plane doubles to its own value
  EXPECT_EQ(buf[20], 20);
  EXPECT_EQ(DoubleI420InPlace(2, 2, buf.data(), 23, &w, &h), -1);  // no room: nothing written

  // In place on a picture of several rows and columns: every plane equals the rule applied out of place.
  std::mt19937 rng(7);
  const uint32_t pw = 16, ph = 12;
  std::vector<uint8_t> picture(pw * ph * 3 / 2);
  for (auto& b : picture) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> grown(4 * picture.size());
  std::copy(picture.begin(), picture.end(), grown.begin());
  ASSERT_EQ(DoubleI420InPlace(pw, ph, grown.data(), grown.size(), &w, &h), static_cast<int32_t>(pw * ph * 6));
  auto check_plane = [&](size_t in_offset, uint32_t cw, uint32_t ch, size_t out_offset) {
    auto in = [&](int64_t y, int64_t x) { return int{picture[in_offset + static_cast<size_t>(y * cw + x)]}; };
    for (int64_t y = 0; y < ch; ++y) {
      for (int64_t x = 0; x < cw; ++x) {
        const int c = in(y, x), l = in(y, x > 0 ? x - 1 : x), u = in(y > 0 ? y - 1 : y, x);
        const int ul = in(y > 0 ? y - 1 : y, x > 0 ? x - 1 : x);
        const uint8_t* o = grown.data() + out_offset + static_cast<size_t>(2 * y * 2 * cw + 2 * x);
        ASSERT_EQ(o[2 * cw + 1], c) << y << "," << x;
        ASSERT_EQ(o[2 * cw], (l + c) >> 1) << y << "," << x;
        ASSERT_EQ(o[1], (u + c) >> 1) << y << "," << x;
        ASSERT_EQ(o[0], (ul + l + u + c) >> 2) << y << "," << x;
      }
    }
  };
  check_plane(0, pw, ph, 0);
  check_plane(pw * ph, pw / 2, ph / 2, 4 * pw * ph);
  check_plane(pw * ph * 5 / 4, pw / 2, ph / 2, 5 * pw * ph);

  std::vector<uint8_t> halve(4 * 4 * 3 / 2);
  for (int i = 0; i < 16; ++i) halve[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  ASSERT_EQ(HalveI420InPlace(4, 4, halve.data()), 24);
  EXPECT_EQ(halve[0], 2);
  EXPECT_EQ(halve[1], 4);
  EXPECT_EQ(halve[2], 10);
  EXPECT_EQ(halve[3], 12);

  std::vector<uint8_t> big(12 * 12 * 3 / 2, 0);
  EXPECT_EQ(ScaleI420ThreeHalvesInPlace(6, 6, big.data(), big.size(), &w, &h), -1);
  ASSERT_EQ(ScaleI420ThreeHalvesInPlace(8, 8, big.data(), big.size(), &w, &h), 216);
  EXPECT_EQ(w, 12u);

  // Fitting 320 x 240 into 320 x 250 pads 6 rows above and 4 below.
  std::vector<uint8_t> src(320 * 240 * 3 / 2, 200), dst(320 * 250 * 3 / 2);
  ASSERT_EQ(FitI420Frame(src.data(), 320, 240, dst.data(), 320, 250), 320 * 250 * 3 / 2);
  EXPECT_EQ(dst[5 * 320], 0);
  EXPECT_EQ(dst[6 * 320], 200);
  EXPECT_EQ(dst[245 * 320], 200);
  EXPECT_EQ(dst[246 * 320], 0);
  EXPECT_EQ(dst[320 * 250], 127);

  // A margin of two luma rows pads two above; the chroma planes pad their one row above too.
  std::fill(src.begin() + 320 * 240, src.end(), uint8_t{60});
  std::vector<uint8_t> two(320 * 242 * 3 / 2);
  ASSERT_EQ(FitI420Frame(src.data(), 320, 240, two.data(), 320, 242), 320 * 242 * 3 / 2);
  EXPECT_EQ(two[1 * 320], 0);
  EXPECT_EQ(two[2 * 320], 200);
  EXPECT_EQ(two[241 * 320], 200);
  for (size_t plane = 0; plane < 2; ++plane) {
    const size_t base = 320 * 242 + plane * 160 * 121;
    EXPECT_EQ(two[base], 127);
    EXPECT_EQ(two[base + 160], 60);
    EXPECT_EQ(two[base + 120 * 160], 60);
  }

  // Cropping 640 x 480 to 630 x 470 starts at column and row 6.
  std::vector<uint8_t> frame(640 * 480 * 3 / 2);
  for (size_t i = 0; i < 640 * 480; ++i) frame[i] = static_cast<uint8_t>((i % 640) + (i / 640));
  ASSERT_EQ(CropI420InPlace(frame.data(), 640, 480, 630, 470), 315 * 470 * 3);
  EXPECT_EQ(frame[0], static_cast<uint8_t>(12));
  EXPECT_EQ(CropI420InPlace(frame.data(), 640, 480, 641, 470), -1);
}

}  // namespace
}  // namespace ovx_engine
