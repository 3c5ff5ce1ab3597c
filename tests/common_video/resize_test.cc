#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common_video/cubic_reference.h"
#include "common_video/scale/i420_scale.h"
#include "common_video/scale/resize_kernels.h"
#include "common_video/scale/resize_scaler.h"
#include "system_wrappers/aligned_malloc.h"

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
        ptrs.reserve(rows.size());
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

// Every nearest-sample variant picks the plain form's samples, over rows of every step and tail.
TEST(ResizeKernels, NearestVariantsMatchPlain) {
  std::mt19937 rng(9);
  const int src_w = 53, src_h = 7;
  std::vector<uint8_t> src(static_cast<size_t>(src_w) * src_h);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  for (const int out_w : {1, 7, 8, 9, 16, 17, 40}) {
    const int out_h = 5;
    std::vector<int32_t> pos_h(2 * static_cast<size_t>(out_w)), pos_v(2 * out_h);
    for (int x = 0; x < out_w; ++x) pos_h[2 * x] = pos_h[2 * x + 1] = x == out_w - 1 ? src_w - 1 : rng() % src_w;
    for (int y = 0; y < out_h; ++y) pos_v[2 * y] = pos_v[2 * y + 1] = rng() % src_h;
    std::vector<uint8_t> a(static_cast<size_t>(out_w) * out_h);
    resize::c::ResizeNearest(src.data(), a.data(), pos_h.data(), pos_v.data(), out_w, out_h, src_w, out_w);
    for (int y = 0; y < out_h; ++y) {
      for (int x = 0; x < out_w; ++x) ASSERT_EQ(a[y * out_w + x], src[pos_v[2 * y] * src_w + pos_h[2 * x]]);
    }
    for (const auto& row : resize::kNearestRows) {
      if (!ovx::simd::Supports(DetectCpu(), row.isa)) continue;
      std::vector<uint8_t> b(a.size());
      row.fn(src.data(), b.data(), pos_h.data(), pos_v.data(), out_w, out_h, src_w, out_w);
      ASSERT_EQ(a, b) << row.name << " width " << out_w;
    }
  }
}

// Each processor tier installs the variants its flags allow, later sets replacing earlier ones: MMX the
// nearest copy, SSE2 the vertical kernels, SSSE3 and SSE4.1 the horizontal kernel of the tap class.
TEST(ResizeKernels, SelectionFollowsTheProcessorTierAndTapClass) {
  auto name_of = [](const auto& rows, auto fn) -> std::string {
    for (const auto& row : rows) {
      if (row.fn == fn) return row.name;
    }
    return "none";
  };
  CpuInfo cpu;
  const struct {
    const char* tier;
    bool* flag;
    const char* horz_suffix;  // "" for the plain forms
    const char* vert;
    const char* nearest;
  } tiers[] = {{"c", nullptr, "", "_C", "ResizeNearest_C"},
               {"mmx", &cpu.mmx, "", "_C", "ResizeNearest_Mmx"},
               {"sse2", &cpu.sse2, "", "_Sse2", "ResizeNearest_Sse2"},
               {"ssse3", &cpu.ssse3, "_Ssse3", "_Sse2", "ResizeNearest_Sse2"},
               {"sse4.1", &cpu.sse41, "_Sse41", "_Sse2", "ResizeNearest_Sse2"},
               // The colour word has no bit for a later set, so nothing beyond SSE4.1 is installed.
               {"avx2", &cpu.avx2, "_Sse41", "_Sse2", "ResizeNearest_Sse2"}};
  const struct {
    int taps, tap_stride;
    const char* cls;
  } classes[] = {{1, 1, "Copy"}, {2, 4, "4"},    {4, 4, "4"},    {6, 8, "8"},   {8, 8, "8"},
                 {12, 16, "16"}, {20, 24, "24"}, {28, 32, "32"}, {33, 40, "N"}, {50, 56, "N"}};
  for (const auto& t : tiers) {
    if (t.flag != nullptr) *t.flag = true;
    SCOPED_TRACE(t.tier);
    EXPECT_EQ(name_of(resize::kNearestRows, resize::SelectNearest(cpu)), t.nearest);
    EXPECT_EQ(name_of(resize::kVertRows, resize::SelectVert(1, cpu)), std::string("ResizeVertCopy") + t.vert);
    EXPECT_EQ(name_of(resize::kVertRows, resize::SelectVert(5, cpu)), std::string("ResizeVertFilter") + t.vert);
    for (const auto& k : classes) {
      const std::string want = *t.horz_suffix == 0
                                   ? std::string(k.taps == 1 ? "ResizeHorzCopy_C" : "ResizeHorzFilter_C")
                                   : std::string("ResizeHorz") + k.cls + t.horz_suffix;
      EXPECT_EQ(name_of(resize::kHorzRows, resize::SelectHorz(k.taps, k.tap_stride, cpu)), want) << k.taps;
    }
  }
  // The colour word drops SSE2 on the Intel models that run it slowly: the MMX nearest copy and the plain
  // vertical kernels, while SSSE3 still takes the horizontal ones.
  CpuInfo slow;
  slow.vendor = "GenuineIntel";
  slow.family = 6;
  slow.model = 13;
  slow.mmx = slow.sse = slow.sse2 = slow.sse3 = slow.ssse3 = true;
  EXPECT_EQ(name_of(resize::kNearestRows, resize::SelectNearest(slow)), "ResizeNearest_Mmx");
  EXPECT_EQ(name_of(resize::kVertRows, resize::SelectVert(5, slow)), "ResizeVertFilter_C");
  EXPECT_EQ(name_of(resize::kHorzRows, resize::SelectHorz(6, 8, slow)), "ResizeHorz8_Ssse3");
}

// ---- the scaler ----

struct AlignedPicture {
  uint32_t w, h;
  std::unique_ptr<uint8_t[]> raw;
  uint8_t* data;
  AlignedPicture(uint32_t width, uint32_t height) : w(width), h(height), raw(new uint8_t[Bytes() + 64]) {
    void* at = raw.get();
    size_t space = Bytes() + 64;
    data = static_cast<uint8_t*>(std::align(32, Bytes(), at, space));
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

// Each instruction-set tier installs its own horizontal and vertical rows (SSE2: vertical only; SSSE3 and
// SSE4.1: their horizontal classes), and every one scales to the plain form's bytes.
TEST(Resize, EveryTierGivesTheSameBytes) {
  AlignedPicture in(1280, 720), b(640, 368);
  Fill(in);
  Scaler plain;
  ASSERT_EQ(plain.Create(1280, 720, 640, 368, kResizeStretch, CpuInfo::Baseline()), kResizeOk);
  const ResizePicture ip = in.Planes(), bp = b.Planes();
  ASSERT_EQ(RESIZE_Zoom(plain.handle, &ip, &bp, kResizeStretch), kResizeOk);
  using ovx::simd::Isa;
  for (const Isa top : {Isa::kSse2, Isa::kSsse3, Isa::kSse41, Isa::kAvx2}) {
    SCOPED_TRACE(static_cast<int>(top));
    AlignedPicture a(640, 368);
    Scaler tier;
    ASSERT_EQ(tier.Create(1280, 720, 640, 368, kResizeStretch, ovx::simd::CpuUpTo(top, DetectCpu())), kResizeOk);
    const ResizePicture ap = a.Planes();
    ASSERT_EQ(RESIZE_Zoom(tier.handle, &ip, &ap, kResizeStretch), kResizeOk);
    EXPECT_EQ(0, std::memcmp(a.data, b.data, a.Bytes()));
  }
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
  // The bars of the fit mode fill the requested width and the cut of the crop mode reads the full one: a
  // stride that covers only the fitted or cut width would run past every row.
  EXPECT_EQ(RESIZE_QuerryMem(640, 480, 640, 640, 360, 480, &bytes, kResizeFit), kResizeBadSize);
  EXPECT_EQ(RESIZE_QuerryMem(640, 480, 640, 640, 360, 640, &bytes, kResizeFit), kResizeOk);
  EXPECT_EQ(RESIZE_QuerryMem(640, 360, 480, 640, 480, 640, &bytes, kResizeCrop), kResizeBadSize);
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

// A 16-byte aligned block of the kind the enlargers grow.
struct AlignedBlock {
  explicit AlignedBlock(size_t n) : size(static_cast<uint32_t>(n)), data(static_cast<uint8_t*>(AlignedMalloc16(n))) {}
  ~AlignedBlock() { AlignedFree16(data); }
  uint32_t size;
  uint8_t* data;
};

// The rule of either enlargement applied out of place, plane by plane, V after U after Y as in memory.
using PlaneRule = void (*)(const uint8_t* in, uint32_t w, uint32_t h, std::vector<uint8_t>& out);
std::vector<uint8_t> Enlarged(const std::vector<uint8_t>& picture, uint32_t w, uint32_t h, PlaneRule rule) {
  std::vector<uint8_t> out;
  rule(picture.data(), w, h, out);
  rule(picture.data() + w * h, w / 2, h / 2, out);
  rule(picture.data() + w * h * 5 / 4, w / 2, h / 2, out);
  return out;
}
void DoubledPlane(const uint8_t* p, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
  auto in = [&](int64_t y, int64_t x) { return int{p[std::max<int64_t>(y, 0) * w + std::max<int64_t>(x, 0)]}; };
  for (int64_t oy = 0; oy < 2 * h; ++oy) {
    for (int64_t ox = 0; ox < 2 * w; ++ox) {
      const int64_t y = oy / 2, x = ox / 2;
      const int sx = (ox & 1) ? in(y, x) : (in(y, x - 1) + in(y, x)) >> 1;
      const int s = (oy & 1) ? sx
                             : ((ox & 1) ? (in(y - 1, x) + in(y, x)) >> 1
                                         : (in(y - 1, x - 1) + in(y, x - 1) + in(y - 1, x) + in(y, x)) >> 2);
      out.push_back(static_cast<uint8_t>(s));
    }
  }
}
void ThreeHalvedPlane(const uint8_t* p, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
  // Output sample k of a pair (a, b): a, (a + b) >> 1, b; the centre of four is their sum >> 2.
  auto pick = [](int a, int b, int k) { return k == 0 ? a : (k == 2 ? b : (a + b) >> 1); };
  for (uint32_t oy = 0; oy < h / 2 * 3; ++oy) {
    for (uint32_t ox = 0; ox < w / 2 * 3; ++ox) {
      const uint32_t y = oy / 3 * 2, x = ox / 3 * 2, ky = oy % 3, kx = ox % 3;
      const uint8_t* r0 = p + size_t{y} * w + x;
      const uint8_t* r1 = r0 + w;
      const int s = ky == 1 && kx == 1 ? (r0[0] + r0[1] + r1[0] + r1[1]) >> 2
                                       : pick(pick(r0[0], r0[1], int(kx)), pick(r1[0], r1[1], int(kx)), int(ky));
      out.push_back(static_cast<uint8_t>(s));
    }
  }
}

TEST(I420Scale, CropPadHalveAndEnlarge) {
  // Doubling 2 x 2 luma 0, 100 / 100, 200.
  AlignedBlock buf(4 * 4 * 3 / 2);
  std::memset(buf.data, 0, buf.size);
  const uint8_t luma[4] = {0, 100, 100, 200};
  std::memcpy(buf.data, luma, 4);
  buf.data[4] = 10;
  buf.data[5] = 20;
  uint32_t w = 0, h = 0;
  ASSERT_EQ(DoubleI420InPlace(2, 2, &buf.data, buf.size, &w, &h), 24);
  EXPECT_EQ(w, 4u);
  const uint8_t doubled[16] = {0, 0, 50, 100, 0, 0, 50, 100, 50, 50, 100, 150, 100, 100, 150, 200};
  EXPECT_EQ(0, std::memcmp(buf.data, doubled, 16));
  EXPECT_EQ(buf.data[16], 10);  // a 1 x 1 chroma plane doubles to its own value
  EXPECT_EQ(buf.data[20], 20);
  EXPECT_EQ(DoubleI420InPlace(3, 2, &buf.data, buf.size, &w, &h), -1);
  EXPECT_EQ(DoubleI420InPlace(4, 4, &buf.data, 23, &w, &h), -1);  // the buffer holds less than the input

  // In place on pictures of several rows and columns, from a buffer that holds only the input (so it must
  // grow): every plane equals the rule applied out of place.
  std::mt19937 rng(7);
  struct Case {
    uint32_t w, h;
    bool three_halves;
  };
  for (const Case c : {Case{16, 12, false}, Case{6, 2, false}, Case{16, 12, true}, Case{4, 4, true}, Case{40, 8, true},
                       Case{8, 40, true}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.three_halves ? " 3/2" : " 2"));
    std::vector<uint8_t> picture(c.w * c.h * 3 / 2);
    for (auto& b : picture) b = static_cast<uint8_t>(rng());
    AlignedBlock grown(picture.size());
    std::copy(picture.begin(), picture.end(), grown.data);
    const int32_t r = c.three_halves ? ScaleI420ThreeHalvesInPlace(c.w, c.h, &grown.data, grown.size, &w, &h)
                                     : DoubleI420InPlace(c.w, c.h, &grown.data, grown.size, &w, &h);
    const auto expected = Enlarged(picture, c.w, c.h, c.three_halves ? ThreeHalvedPlane : DoubledPlane);
    ASSERT_EQ(r, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown.data) % 16, 0u);
    EXPECT_EQ(0, std::memcmp(grown.data, expected.data(), expected.size()));
  }

  std::vector<uint8_t> halve(4 * 4 * 3 / 2);
  for (int i = 0; i < 16; ++i) halve[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  ASSERT_EQ(HalveI420InPlace(4, 4, halve.data()), 24);
  EXPECT_EQ(halve[0], 2);
  EXPECT_EQ(halve[1], 4);
  EXPECT_EQ(halve[2], 10);
  EXPECT_EQ(halve[3], 12);

  AlignedBlock big(12 * 12 * 3 / 2);
  EXPECT_EQ(ScaleI420ThreeHalvesInPlace(6, 6, &big.data, big.size, &w, &h), -1);
  ASSERT_EQ(ScaleI420ThreeHalvesInPlace(8, 8, &big.data, big.size, &w, &h), 216);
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
