#include "common_video/convert/i420_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common_video/colour/colour_convert.h"
#include "common_video/colour/colour_kernels.h"
#include "common_video/video_types.h"
#include "simd/isa.h"

namespace ovx_engine {
namespace {

struct Size {
  uint32_t w, h;
};
// Ordinary, narrow and odd pictures.
constexpr Size kSizes[] = {{64, 48}, {2, 2}, {6, 4}, {18, 2}, {17, 9}, {33, 31}, {130, 6}};

struct Rgb {
  int r, g, b;
};

// A smooth picture with some noise, so that chroma averaging is exercised but not meaningless.
std::vector<Rgb> Picture(uint32_t w, uint32_t h, int seed) {
  std::mt19937 rng(seed);
  std::vector<Rgb> px(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const int n = static_cast<int>(rng() % 9) - 4;
      px[y * w + x] = {std::clamp(static_cast<int>(x * 255 / std::max(w - 1, 1u)) + n, 0, 255),
                       std::clamp(static_cast<int>(y * 255 / std::max(h - 1, 1u)) + n, 0, 255),
                       std::clamp(static_cast<int>((x + y) * 97 % 256) / 2 + 64 + n, 0, 255)};
    }
  }
  return px;
}

// Floating-point BT.601 studio range.
double RefY(const Rgb& p) { return 16 + 219.0 * (0.299 * p.r + 0.587 * p.g + 0.114 * p.b) / 255; }
double RefU(const Rgb& p) { return 128 + 224.0 * (-0.168736 * p.r - 0.331264 * p.g + 0.5 * p.b) / 255; }
double RefV(const Rgb& p) { return 128 + 224.0 * (0.5 * p.r - 0.418688 * p.g - 0.081312 * p.b) / 255; }

// Checks an I420 result of w x h against the reference; chroma columns from `point_from` on take the top-left
// pixel of their block, the others the block's mean.
void ExpectNearReference(const std::vector<uint8_t>& out, const std::vector<Rgb>& px, uint32_t src_w, uint32_t w,
                         uint32_t h, uint32_t point_from, double luma_tol, double chroma_tol) {
  ASSERT_EQ(out.size(), size_t{w} * h * 3 / 2);
  const uint32_t cw = w / 2, ch = h / 2;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      ASSERT_NEAR(out[y * w + x], RefY(px[y * src_w + x]), luma_tol) << x << "," << y;
    }
  }
  for (uint32_t y = 0; y < ch; ++y) {
    for (uint32_t x = 0; x < cw; ++x) {
      double u = 0, v = 0;
      const int n = x >= point_from ? 1 : 2;
      for (int dy = 0; dy < n; ++dy) {
        for (int dx = 0; dx < n; ++dx) {
          u += RefU(px[(2 * y + dy) * src_w + 2 * x + dx]);
          v += RefV(px[(2 * y + dy) * src_w + 2 * x + dx]);
        }
      }
      ASSERT_NEAR(out[size_t{w} * h + y * cw + x], u / (n * n), chroma_tol) << x << "," << y;
      ASSERT_NEAR(out[size_t{w} * h + cw * ch + y * cw + x], v / (n * n), chroma_tol) << x << "," << y;
    }
  }
}

std::vector<uint8_t> Pack(VideoType type, const std::vector<Rgb>& px, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  for (uint32_t row = 0; row < h; ++row) {
    const uint32_t y = type == VideoType::kRGB24 ? h - 1 - row : row;  // bottom-up
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb& p = px[y * w + x];
      switch (type) {
        case VideoType::kARGB:
          out.insert(out.end(), {uint8_t(p.b), uint8_t(p.g), uint8_t(p.r), 255});
          break;
        case VideoType::kRGBA:
          out.insert(out.end(), {uint8_t(p.r), uint8_t(p.g), uint8_t(p.b), 255});
          break;
        case VideoType::kRGB24:
          out.insert(out.end(), {uint8_t(p.b), uint8_t(p.g), uint8_t(p.r)});
          break;
        case VideoType::kRGB565: {
          const int word = ((p.r >> 3) << 11) | ((p.g >> 2) << 5) | (p.b >> 3);
          out.insert(out.end(), {uint8_t(word & 0xFF), uint8_t(word >> 8)});
          break;
        }
        default:
          break;
      }
    }
  }
  return out;
}

// The plain rows round to within a step of the reference; the vector rows' 7-bit luma weights (white is 237)
// and their truncations cost up to about two more. The 32-bit plain path samples each block's first pixel for
// chroma, as does the vector path in the last (width % 16) / 2 columns; RGB565 always does.
TEST(ConvertToI420, RgbFormatsAreNearBt601) {
  const struct {
    CpuInfo cpu;
    double luma_tol, chroma_tol;
  } tiers[] = {{CpuInfo::Baseline(), 1.0, 1.5}, {DetectCpu(), 2.2, 2.0}};
  for (const auto& tier : tiers) {
    for (const VideoType type : {VideoType::kARGB, VideoType::kRGBA, VideoType::kRGB24, VideoType::kRGB565}) {
      for (const Size s : kSizes) {
        SCOPED_TRACE(testing::Message() << "type " << int(type) << " " << s.w << "x" << s.h << " tolerance "
                                        << tier.luma_tol);
        auto px = Picture(s.w, s.h, 7);
        if (type == VideoType::kRGB565) {
          for (auto& p : px) p = {p.r & ~7, p.g & ~3, p.b & ~7};
        }
        const auto src = Pack(type, px, s.w, s.h);
        const uint32_t w = s.w & ~1u, h = s.h & ~1u;
        std::vector<uint8_t> out(size_t{w} * h * 3 / 2);
        ASSERT_EQ(ConvertToI420(type, src.data(), src.size(), s.w, s.h, out.data(), 0, 0,
                                static_cast<uint32_t>(out.size()), tier.cpu),
                  static_cast<int32_t>(out.size()));
        const bool rgb32 = type == VideoType::kARGB || type == VideoType::kRGBA;
        const bool vector = ovx::simd::Supports(tier.cpu, ovx::simd::Isa::kSsse3);
        uint32_t point_from = w;  // block chroma throughout
        if (type == VideoType::kRGB565 || (rgb32 && !vector)) point_from = 0;
        if (rgb32 && vector && w % 16 != 0) point_from = (w & ~15u) / 2;
        ExpectNearReference(out, px, s.w, w, h, point_from, tier.luma_tol, tier.chroma_tol);
      }
    }
  }
}

// A random I420 picture and its packings; the YUV formats must come back exactly.
struct Yuv {
  uint32_t w, h;
  std::vector<uint8_t> i420;
  const uint8_t* y() const { return i420.data(); }
  const uint8_t* u() const { return i420.data() + size_t{w} * h; }
  const uint8_t* v() const { return u() + size_t{w / 2} * (h / 2); }
  uint8_t Y(uint32_t x, uint32_t r) const { return y()[r * w + x]; }
  uint8_t U(uint32_t x, uint32_t r) const { return u()[r * (w / 2) + x]; }
  uint8_t V(uint32_t x, uint32_t r) const { return v()[r * (w / 2) + x]; }
};

Yuv RandomYuv(uint32_t w, uint32_t h, int seed) {
  std::mt19937 rng(seed);
  Yuv p{w, h, std::vector<uint8_t>(size_t{w} * h + 2 * size_t{w / 2} * (h / 2))};
  for (auto& b : p.i420) b = static_cast<uint8_t>(rng());
  return p;
}

std::vector<uint8_t> PackYuv(VideoType type, const Yuv& p) {
  std::vector<uint8_t> out(p.y(), p.y() + size_t{p.w} * p.h);
  const uint32_t cw = p.w / 2, ch = p.h / 2;
  switch (type) {
    case VideoType::kI420:
    case VideoType::kIYUV:
      return p.i420;
    case VideoType::kYV12:
      out.insert(out.end(), p.v(), p.v() + cw * ch);
      out.insert(out.end(), p.u(), p.u() + cw * ch);
      return out;
    case VideoType::kNV12:
    case VideoType::kNV21:
      for (uint32_t i = 0; i < cw * ch; ++i) {
        const bool nv12 = type == VideoType::kNV12;
        out.push_back(nv12 ? p.u()[i] : p.v()[i]);
        out.push_back(nv12 ? p.v()[i] : p.u()[i]);
      }
      return out;
    case VideoType::kYUY2:
    case VideoType::kUYVY: {
      out.clear();
      const bool yuy2 = type == VideoType::kYUY2;
      for (uint32_t r = 0; r < p.h; ++r) {
        for (uint32_t x = 0; x < p.w; x += 2) {
          const uint8_t u = p.U(x / 2, r / 2), v = p.V(x / 2, r / 2);
          if (yuy2) {
            out.insert(out.end(), {p.Y(x, r), u, p.Y(x + 1, r), v});
          } else {
            out.insert(out.end(), {u, p.Y(x, r), v, p.Y(x + 1, r)});
          }
        }
      }
      return out;
    }
    default:
      return {};
  }
}

// The expected picture after a rotation, built sample by sample from the rotation's definition.
Yuv Rotated(const Yuv& p, int rotation) {
  if (rotation == 0) return p;
  const bool quarter = rotation != 180;
  Yuv out{quarter ? p.h : p.w, quarter ? p.w : p.h, std::vector<uint8_t>(p.i420.size())};
  auto rotate = [&](const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h) {
    for (uint32_t r = 0; r < h; ++r) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t s = src[r * w + x];
        if (rotation == 90) dst[x * h + (h - 1 - r)] = s;  // clockwise
        if (rotation == -90) dst[(w - 1 - x) * h + r] = s;
        if (rotation == 180) dst[(h - 1 - r) * w + (w - 1 - x)] = s;
      }
    }
  };
  const size_t luma = size_t{p.w} * p.h, chroma = size_t{p.w / 2} * (p.h / 2);
  rotate(p.y(), out.i420.data(), p.w, p.h);
  rotate(p.u(), out.i420.data() + luma, p.w / 2, p.h / 2);
  rotate(p.v(), out.i420.data() + luma + chroma, p.w / 2, p.h / 2);
  return out;
}

TEST(ConvertToI420, YuvFormatsAreExactWithEveryRotationTheyAllow) {
  const Size sizes[] = {{64, 48}, {2, 2}, {6, 4}, {34, 18}, {130, 6}};
  for (const VideoType type : {VideoType::kI420, VideoType::kIYUV, VideoType::kYV12, VideoType::kNV12, VideoType::kNV21,
                               VideoType::kYUY2, VideoType::kUYVY}) {
    const bool packed = type == VideoType::kYUY2 || type == VideoType::kUYVY;
    for (const int rotation : {0, 90, -90, 180}) {
      if (packed && rotation != 0) continue;
      for (const Size s : sizes) {
        SCOPED_TRACE(testing::Message() << "type " << int(type) << " rotation " << rotation << " " << s.w << "x"
                                        << s.h);
        const Yuv p = RandomYuv(s.w, s.h, int(s.w * 31 + s.h));
        const auto src = PackYuv(type, p);
        std::vector<uint8_t> out(p.i420.size());
        ASSERT_EQ(ConvertToI420(type, src.data(), src.size(), s.w, s.h, out.data(), 0, rotation, 0),
                  static_cast<int32_t>(out.size()));
        EXPECT_EQ(out, Rotated(p, rotation).i420);
      }
    }
  }
}

TEST(ConvertToI420, OddYuvPicturesConvertTheirEvenPart) {
  const Yuv even = RandomYuv(16, 8, 3);
  // The same picture with one more column and row on every side that must be dropped.
  std::vector<uint8_t> yuy2;
  const auto inner = PackYuv(VideoType::kYUY2, even);
  for (uint32_t r = 0; r < 9; ++r) {
    for (uint32_t x = 0; x < 9; ++x) {  // 9 pairs a row: 17 pixels and a spare
      if (r < 8 && x < 8) {
        yuy2.insert(yuy2.end(), inner.begin() + (r * 8 + x) * 4, inner.begin() + (r * 8 + x) * 4 + 4);
      } else {
        yuy2.insert(yuy2.end(), {1, 2, 3, 4});
      }
    }
  }
  std::vector<uint8_t> out(16 * 8 * 3 / 2);
  ASSERT_EQ(ConvertToI420(VideoType::kYUY2, yuy2.data(), yuy2.size(), 17, 9, out.data(), 0, 0,
                          static_cast<uint32_t>(out.size())),
            static_cast<int32_t>(out.size()));
  EXPECT_EQ(out, even.i420);
}

TEST(ConvertToI420, RefusesWhatItCannotConvertSafely) {
  std::vector<uint8_t> src(64 * 64 * 4, 0x80), dst(64 * 64 * 3 / 2);
  struct Case {
    VideoType type;
    uint32_t w, h;
    size_t length;
    int32_t rotation;
    uint32_t capacity;
    int32_t expected;
  } cases[] = {
      {VideoType::kI420, 0, 16, src.size(), 0, 0, -1},         // zero size
      {VideoType::kI420, 32, 32, src.size(), 0, 1000, -1},     // does not fit
      {VideoType::kI420, 32, 32, src.size(), 45, 0, -1},       // no such rotation
      {VideoType::kI420, 32, 32, 1535, 0, 0, -1},              // one byte short
      {VideoType::kARGB, 5, 3, 5 * 3 * 4, 45, 0, 12},          // RGB ignores rotation, even part
      {VideoType::kARGB, 1, 8, src.size(), 0, 0, -1},          // no even part
      {VideoType::kNV12Second, 16, 16, src.size(), 45, 0, 0},  // passes with nothing done
      {VideoType::kPassThrough, 16, 16, src.size(), 90, 0, 0},
      {VideoType::kARGB4444, 16, 16, src.size(), 0, 0, -1},
      {VideoType::kARGB1555, 16, 16, src.size(), 0, 0, -1},
      {VideoType::kReserved14, 16, 16, src.size(), 0, 0, -1},
      {VideoType::kReserved19, 16, 16, src.size(), 0, 0, -1},
      {VideoType::kUnknown, 16, 16, src.size(), 0, 0, -1},
      {VideoType::kMJPEG, 16, 16, src.size(), 0, 0, -1},             // not a JPEG
      {VideoType::kI420, 1u << 16, 1u << 16, src.size(), 0, 0, -1},  // sizes that would wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " " << c.w << "x" << c.h);
    EXPECT_EQ(ConvertToI420(c.type, src.data(), c.length, c.w, c.h, dst.data(), 0, c.rotation, c.capacity), c.expected);
  }
}

TEST(ConvertToI420, DeinterlacingKeepsTheFirstField) {
  const uint32_t w = 4, h = 6;
  std::vector<uint8_t> src(w * 2 * h);
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t i = 0; i < w * 2; ++i) src[r * w * 2 + i] = static_cast<uint8_t>(r % 2 ? 250 : 10 * r + i);
  }
  std::vector<uint8_t> out(w * h * 3 / 2);
  ASSERT_EQ(ConvertToI420(VideoType::kYUY2, src.data(), src.size(), w, h, out.data(), 1, 0, 0), 36);
  // Row 1 is the rounded-down mean of rows 0 and 2 (YUY2 luma at even bytes); odd rows never count.
  EXPECT_EQ(out[1 * w + 0], (0 + 20) / 2);
  EXPECT_EQ(out[1 * w + 1], (2 + 22) / 2);
  EXPECT_EQ(out[5 * w + 0], 40);  // the last pair repeats its even row
  EXPECT_EQ(out[w * h], 1);       // U of row 0
  // An odd height gives the even part, its chroma right after the even luma rows and nothing past them.
  std::vector<uint8_t> odd(w * 4 * 3 / 2);
  ASSERT_EQ(
      ConvertToI420(VideoType::kUYVY, src.data(), w * 2 * 5, w, 5, odd.data(), 1, 0, static_cast<uint32_t>(odd.size())),
      static_cast<int32_t>(odd.size()));
  EXPECT_EQ(odd[w * 4 + 1], 4);      // U of the second pair of row 0: the first byte of a UYVY pair
  EXPECT_EQ(odd[w * 4 + 2 * 2], 2);  // V of the first pair of row 0
}

TEST(I420, ToBgraIsNearBt601AndMirrorsRoundTrip) {
  // Each 32-bit order, with the byte offsets of blue, green, red and alpha; odd sizes have a last chroma
  // column and row of their own.
  using FromI420Fn = int (*)(const ConstI420Planes&, uint8_t*, int, int, int, const CpuInfo&);
  const struct {
    FromI420Fn fn;
    int b, g, r, a;
  } orders[] = {{I420ToARGB, 0, 1, 2, 3}, {I420ToRGBA, 2, 1, 0, 3}, {I420ToABGR, 1, 2, 3, 0}};
  for (const Size s : {Size{64, 48}, Size{2, 2}, Size{18, 6}, Size{17, 9}, Size{1, 3}}) {
    const uint32_t cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
    std::mt19937 rng(11);
    std::vector<uint8_t> y(size_t{s.w} * s.h), u(size_t{cw} * ch), v(size_t{cw} * ch);
    for (auto* plane : {&y, &u, &v}) {
      for (auto& b : *plane) b = static_cast<uint8_t>(rng());
    }
    for (const CpuInfo& cpu : {CpuInfo::Baseline(), DetectCpu()}) {
      for (const auto& order : orders) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " blue at " << order.b);
        std::vector<uint8_t> pixels(size_t{s.w} * s.h * 4);
        order.fn({y.data(), int(s.w), u.data(), int(cw), v.data(), int(cw)}, pixels.data(), int(s.w * 4), int(s.w),
                 int(s.h), cpu);
        for (uint32_t r = 0; r < s.h; ++r) {
          for (uint32_t x = 0; x < s.w; ++x) {
            const size_t c = size_t{r / 2} * cw + x / 2;
            const double luma = 1.164 * (y[r * s.w + x] - 16), cu = u[c] - 128.0, cv = v[c] - 128.0;
            const uint8_t* px = &pixels[(r * s.w + x) * 4];
            // Six fraction bits without a rounding term (Y 235 gives 253) cost up to three steps near white.
            ASSERT_NEAR(px[order.r], std::clamp(luma + 1.596 * cv, 0.0, 255.0), 3.5);
            ASSERT_NEAR(px[order.g], std::clamp(luma - 0.391 * cu - 0.813 * cv, 0.0, 255.0), 3.5);
            ASSERT_NEAR(px[order.b], std::clamp(luma + 2.018 * cu, 0.0, 255.0), 5.5);  // 127/64: a byte multiply
            ASSERT_EQ(px[order.a], 255);
          }
        }
      }
    }
  }
  const Yuv p = RandomYuv(10, 6, 5);  // chroma planes 5 wide: a middle column
  std::vector<uint8_t> once(p.i420.size()), twice(p.i420.size());
  ASSERT_EQ(MirrorI420LeftRight(p.i420.data(), once.data(), 10, 6), 0);
  EXPECT_EQ(once[0], p.Y(9, 0));
  EXPECT_EQ(once[60 + 2], p.U(2, 0));
  auto in_place = once;
  ASSERT_EQ(MirrorI420LeftRight(in_place.data(), in_place.data(), 10, 6), 0);
  EXPECT_EQ(in_place, p.i420);
  ASSERT_EQ(MirrorI420UpDown(p.i420.data(), twice.data(), 10, 6), 0);
  EXPECT_EQ(twice[0], p.Y(0, 5));
  ASSERT_EQ(MirrorI420UpDown(twice.data(), twice.data(), 10, 6), 0);
  EXPECT_EQ(twice, p.i420);
}

// The vector I420-to-ARGB path against the plain one's formula of its own, vector minus plain: blue -5 to 2,
// green and red -3 to 0 (the bounds over every Y, U and V), alpha 255 in both.
void ExpectArgbDrift(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& vector) {
  ASSERT_EQ(plain.size(), vector.size());
  const int below[] = {5, 3, 3, 0}, above[] = {2, 0, 0, 0};
  for (size_t i = 0; i < plain.size(); ++i) {
    const int diff = vector[i] - plain[i];
    ASSERT_TRUE(diff >= -below[i % 4] && diff <= above[i % 4])
        << "byte " << i << ": " << int(vector[i]) << " against " << int(plain[i]);
  }
}

// The plain I420-to-ARGB path by its own formula, worked out here from its weights: 298 (Y - 16) with
// 409 (V - 128) for red, -100 (U - 128) - 208 (V - 128) for green and 516 (U - 128) for blue, each + 128 >> 8
// and clamped. Odd pictures convert whole, the last column and row taking the chroma of their cut blocks, and
// the destination rows lie the caller's stride apart.
// The vector path keeps the rows' six-bit weights without a rounding term, within the drift above.
TEST(I420, PlainArgbPathRoundsEightBitWeights) {
  const auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  for (const Size s : {Size{64, 48}, Size{17, 9}, Size{2, 3}, Size{1, 1}}) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    const int w = int(s.w), h = int(s.h), cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::mt19937 rng(uint32_t(w * 7 + h));
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(cw) * ch), v(u.size());
    for (auto* plane : {&y, &u, &v}) {
      for (auto& b : *plane) b = static_cast<uint8_t>(rng());
    }
    const ConstI420Planes planes{y.data(), w, u.data(), cw, v.data(), cw};
    std::vector<uint8_t> plain(size_t{4} * w * h, 7), vector(plain), rows(plain);
    ASSERT_EQ(colour::I420ToARGB_C(planes, plain.data(), 4 * w, w, h), 0);
    for (int r = 0; r < h; ++r) {
      for (int x = 0; x < w; ++x) {
        const size_t c = size_t(r / 2) * cw + x / 2;
        const int luma = y[size_t(r) * w + x] - 16, cu = u[c] - 128, cv = v[c] - 128;
        uint8_t* px = &plain[(size_t(r) * w + x) * 4];
        ASSERT_EQ(px[0], clamp((298 * luma + 516 * cu + 128) >> 8)) << x << "," << r;
        ASSERT_EQ(px[1], clamp((298 * luma - 100 * cu - 208 * cv + 128) >> 8)) << x << "," << r;
        ASSERT_EQ(px[2], clamp((298 * luma + 409 * cv + 128) >> 8)) << x << "," << r;
        ASSERT_EQ(px[3], 255);
        uint8_t* row = &rows[(size_t(r) * w + x) * 4];
        row[0] = uint8_t(clamp((74 * luma + 127 * cu) >> 6));
        row[1] = uint8_t(clamp((74 * luma - 25 * cu - 52 * cv) >> 6));
        row[2] = uint8_t(clamp((74 * luma + 102 * cv) >> 6));
        row[3] = 255;
      }
    }
    if (colour::I420ToARGB_Ssse3(planes, vector.data(), 4 * w, w, h) != -1) {
      EXPECT_EQ(vector, rows);
      ExpectArgbDrift(plain, vector);
    }
    // Rows a stride apart that is not a multiple of 4 land where the caller's layout puts them, as on the
    // vector path, with the two bytes between rows untouched.
    const int stride = 4 * w + 2;
    std::vector<uint8_t> strided(size_t(stride) * h, 7);
    ASSERT_EQ(colour::I420ToARGB_C(planes, strided.data(), stride, w, h), 0);
    for (int r = 0; r < h; ++r) {
      const auto row = strided.begin() + ptrdiff_t(r) * stride;
      ASSERT_TRUE(std::equal(row, row + 4 * w, plain.begin() + ptrdiff_t(4) * w * r)) << "row " << r;
      EXPECT_EQ(row[4 * w], 7);
      EXPECT_EQ(row[4 * w + 1], 7);
    }
  }
  // Y, U, V to B, G, R: white and black come back whole, where the rows give 253 for white; pure red's
  // Y 82, U 90, V 240 gives red 255 (the rows 254).
  const struct {
    uint8_t y, u, v, b, g, r;
  } colours[] = {{235, 128, 128, 255, 255, 255},
                 {16, 128, 128, 0, 0, 0},
                 {255, 255, 128, 255, 229, 255},
                 {82, 90, 240, 0, 1, 255}};
  for (const auto& c : colours) {
    const uint8_t luma[4] = {c.y, c.y, c.y, c.y};
    uint8_t out[16] = {};
    ASSERT_EQ(colour::I420ToARGB_C({luma, 2, &c.u, 1, &c.v, 1}, out, 8, 2, 2), 0);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(out[4 * p], c.b) << int(c.y) << " " << int(c.u) << " " << int(c.v);
      EXPECT_EQ(out[4 * p + 1], c.g) << int(c.y) << " " << int(c.u) << " " << int(c.v);
      EXPECT_EQ(out[4 * p + 2], c.r) << int(c.y) << " " << int(c.u) << " " << int(c.v);
      EXPECT_EQ(out[4 * p + 3], 255);
    }
  }
}

// The dispatcher's own packed BGRA and bottom-up RGB24: each pixel's chroma is the 9:3:3:1 blend of its
// sample and the nearest neighbours (the sample alone towards an edge), then BT.601. Random planes make a
// wrong neighbour, row order or channel order miss by far more than the fixed-point rounding.
TEST(I420, DispatcherPackedFormatsAreNearBt601) {
  for (const Size s : {Size{64, 48}, Size{2, 2}, Size{18, 6}, Size{17, 9}, Size{6, 3}}) {
    const uint32_t w = s.w, h = s.h, cw = w / 2, ch = h / 2;
    const size_t area = size_t{w} * h;
    std::mt19937 rng(w * 31 + h);
    std::vector<uint8_t> src(area * 3 / 2);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    const uint8_t* u_plane = src.data() + area;
    const uint8_t* v_plane = src.data() + area * 5 / 4;
    auto neighbour = [](uint32_t pos, uint32_t size) { return pos == 0 || pos + 1 == size ? 0 : (pos & 1) ? 1 : -1; };
    auto upsample = [&](const uint8_t* plane, uint32_t x, uint32_t y) {
      const uint32_t cx = std::min(x / 2, cw - 1), cy = std::min(y / 2, ch - 1);
      const uint32_t nx = std::clamp<int>(int(cx) + neighbour(x, w), 0, int(cw) - 1);
      const uint32_t ny = std::clamp<int>(int(cy) + neighbour(y, h), 0, int(ch) - 1);
      return (9.0 * plane[cy * cw + cx] + 3.0 * plane[cy * cw + nx] + 3.0 * plane[ny * cw + cx] + plane[ny * cw + nx]) /
                 16 -
             128;
    };
    for (const int id : {kColourBgra32Packed, kColourRgb24BottomUp}) {
      SCOPED_TRACE(testing::Message() << "id " << id << " " << w << "x" << h);
      const bool rgb24 = id == kColourRgb24BottomUp;
      const int bpp = rgb24 ? 3 : 4;
      std::vector<uint8_t> dst(area * bpp);  // exact size: an overrun is an ASan error
      ASSERT_EQ(ColorConvertFromI420(id, src.data(), dst.data(), w, h, w, w), area * bpp);
      for (uint32_t y = 0; y < h; ++y) {
        const uint32_t row = rgb24 ? h - 1 - y : y;  // RGB24 rows are stored bottom-up
        for (uint32_t x = 0; x < w; ++x) {
          const double luma = 1.164 * (src[y * w + x] - 16), cu = upsample(u_plane, x, y), cv = upsample(v_plane, x, y);
          const uint8_t* px = &dst[(size_t{row} * w + x) * bpp];
          // Six fraction bits, truncated chroma and 127/64 for blue's weight; see the 32-bit orders above.
          ASSERT_NEAR(px[2], std::clamp(luma + 1.596 * cv, 0.0, 255.0), 4.5) << x << "," << y;
          ASSERT_NEAR(px[1], std::clamp(luma - 0.391 * cu - 0.813 * cv, 0.0, 255.0), 3.5) << x << "," << y;
          ASSERT_NEAR(px[0], std::clamp(luma + 2.018 * cu, 0.0, 255.0), 6.5) << x << "," << y;
          if (!rgb24) {
            ASSERT_EQ(px[3], 255);
          }
        }
      }
    }
  }
}

// Each conversion gives the same picture whether its rows are aligned (where the aligned kernels run) or one
// byte off. The packed 4:2:2 formats give the plain bytes on every tier; the vector rows of the RGB formats
// stay within a step or two of them; from I420 every tier gives the plain bytes, but for the plain
// I420-to-ARGB path's formula of its own.
TEST(ColourConvert, EveryTierGivesItsBytesAlignedOrNot) {
  using ToI420Fn = int (*)(const uint8_t*, int, const I420Planes&, int, int, const CpuInfo&);
  using FromI420Fn = int (*)(const ConstI420Planes&, uint8_t*, int, int, int, const CpuInfo&);
  const struct {
    ToI420Fn fn;
    int bytes_per_pixel;
    bool exact;
  } to[] = {{YUY2ToI420, 2, true},  {UYVYToI420, 2, true},  {ARGBToI420, 4, false},
            {RGBAToI420, 4, false}, {ABGRToI420, 4, false}, {RGB24ToI420, 3, false}};
  const FromI420Fn from[] = {I420ToARGB, I420ToRGBA, I420ToABGR};
  const CpuInfo tiers[] = {CpuInfo::Baseline(), ovx::simd::CpuUpTo(ovx::simd::Isa::kSse2, DetectCpu()), DetectCpu()};
  auto expect_within = [](const std::vector<uint8_t>& plain, const std::vector<uint8_t>& got) {
    ASSERT_EQ(plain.size(), got.size());
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_NEAR(got[i], plain[i], 2) << "at " << i;
  };
  std::mt19937 rng(21);
  for (const Size s : {Size{64, 6}, Size{48, 5}, Size{37, 4}}) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    const int stride_y = 64;  // a multiple of 16, so that rows starting aligned stay aligned
    const int cw = (int(s.w) + 1) / 2, ch = (int(s.h) + 1) / 2;
    for (const auto& t : to) {
      SCOPED_TRACE(testing::Message() << t.bytes_per_pixel << " bytes a pixel");
      const int src_stride = 256;
      std::vector<uint8_t> src(size_t{src_stride} * s.h);
      for (auto& b : src) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> plain;
      for (const CpuInfo& cpu : tiers) {
        std::vector<uint8_t> pictures[2];
        for (const int offset : {0, 1}) {
          alignas(64) static uint8_t planes[3][64 * 16];
          std::fill(&planes[0][0], &planes[0][0] + sizeof(planes), uint8_t{0});
          const I420Planes dst{planes[0] + offset, stride_y, planes[1], cw, planes[2], cw};
          alignas(64) static uint8_t moved[256 * 6 + 64];
          std::copy(src.begin(), src.end(), moved + offset);
          t.fn(moved + offset, src_stride, dst, int(s.w), int(s.h), cpu);
          auto& picture = pictures[offset];
          for (uint32_t r = 0; r < s.h; ++r)
            picture.insert(picture.end(), dst.y + r * stride_y, dst.y + r * stride_y + s.w);
          picture.insert(picture.end(), planes[1], planes[1] + cw * ch);
          picture.insert(picture.end(), planes[2], planes[2] + cw * ch);
        }
        // The same source and destination a byte apart from their aligned places.
        ASSERT_EQ(pictures[0], pictures[1]);
        if (plain.empty()) {
          plain = pictures[0];
        } else if (t.exact) {
          EXPECT_EQ(pictures[0], plain);
        } else if (t.bytes_per_pixel == 4 && ovx::simd::Supports(cpu, ovx::simd::Isa::kSsse3)) {
          // Luma within a step or two; the block-averaged chroma has no plain counterpart, but the columns
          // past the last whole 16 pixels come from the plain path's single-pixel row.
          const size_t luma = size_t{s.w} * s.h;
          expect_within({plain.begin(), plain.begin() + luma}, {pictures[0].begin(), pictures[0].begin() + luma});
          for (size_t i = luma; i < plain.size(); ++i) {
            if (static_cast<int>((i - luma) % cw) >= (int(s.w) & ~15) / 2) {
              ASSERT_EQ(pictures[0][i], plain[i]) << "chroma byte " << i - luma;
            }
          }
        } else {
          expect_within(plain, pictures[0]);
        }
      }
    }
    const Yuv p = RandomYuv(64, 6, 9);
    for (const FromI420Fn fn : from) {
      for (const CpuInfo& cpu : tiers) {
        std::vector<uint8_t> outs[3];
        for (int run = 0; run < 3; ++run) {  // aligned, one pixel off, and the plain form
          alignas(64) static uint8_t pixels[256 * 6 + 64];
          std::fill(std::begin(pixels), std::end(pixels), uint8_t{0});
          const int offset = run == 1 ? 1 : 0;
          fn({p.y(), 64, p.u(), 32, p.v(), 32}, pixels + 4 * offset, 256, int(s.w), int(s.h),
             run == 2 ? tiers[0] : cpu);
          for (uint32_t r = 0; r < s.h; ++r) {
            outs[run].insert(outs[run].end(), pixels + 4 * offset + 256 * r, pixels + 4 * offset + 256 * r + 4 * s.w);
          }
        }
        EXPECT_EQ(outs[0], outs[1]);
        if (fn == FromI420Fn{I420ToARGB} && ovx::simd::Supports(cpu, ovx::simd::Isa::kSsse3) &&
            colour::ColorFlagsAllow(colour::DetectColorCpuFlags(cpu), ovx::simd::Isa::kSsse3)) {
          ExpectArgbDrift(outs[2], outs[0]);
        } else {
          EXPECT_EQ(outs[0], outs[2]);
        }
      }
    }
  }
}

TEST(I420, ToYuy2PacksRowPairsOnOneChromaRow) {
  const Yuv p = RandomYuv(4, 2, 9);
  std::vector<uint8_t> out(16);
  ASSERT_EQ(ConvertI420ToYUY2(p.i420.data(), out.data(), 4, 2), 16);
  EXPECT_EQ(out, PackYuv(VideoType::kYUY2, p));
  std::vector<uint8_t> none(4, 7);
  EXPECT_EQ(ConvertI420ToYUY2(p.i420.data(), none.data(), 2, 1), 4);
  EXPECT_EQ(none, std::vector<uint8_t>(4, 7));
}

TEST(PlanarToI420, AveragesChromaRowsAndTurnsBottomUpSourcesUpright) {
  // 4 x 4 planar 4:2:2 with every sample its own value: luma y*4+x, chroma rows of 2 at 100 + 10 y + x.
  std::vector<uint8_t> y(16), u(8), v(8);
  for (int i = 0; i < 16; ++i) y[i] = static_cast<uint8_t>(i);
  for (int r = 0; r < 4; ++r) {
    for (int x = 0; x < 2; ++x) u[r * 2 + x] = v[r * 2 + x] = static_cast<uint8_t>(100 + 10 * r + x);
  }
  std::vector<uint8_t> out(24, 0);
  const I420Planes planes{out.data(), 4, out.data() + 16, 2, out.data() + 20, 2};
  ASSERT_EQ(I422ToI420({y.data(), 4, u.data(), 2, v.data(), 2}, planes, 4, 4), 0);
  EXPECT_EQ(out[16], (100 + 110 + 1) / 2);
  EXPECT_EQ(out[19], (121 + 131 + 1) / 2);
  // Height -4: the same memory read as a bottom-up picture comes out upside down in all three planes.
  ASSERT_EQ(I422ToI420({y.data(), 4, u.data(), 2, v.data(), 2}, planes, 4, -4), 0);
  EXPECT_EQ(out[0], 12);
  EXPECT_EQ(out[15], 3);
  EXPECT_EQ(out[16], (130 + 120 + 1) / 2);
  EXPECT_EQ(out[20 + 3], (111 + 101 + 1) / 2);
  // Height 3: the last chroma row is the last source row alone.
  ASSERT_EQ(I422ToI420({y.data(), 4, u.data(), 2, v.data(), 2}, planes, 4, 3), 0);
  EXPECT_EQ(out[18], 120);
  // 4:4:4 averages each 2 x 2 block with rounding: 0, 0 over 0, 1 gives 0; 0, 1 over 1, 1 gives 1.
  const uint8_t full[8] = {0, 0, 0, 1, 0, 1, 1, 1};
  const uint8_t luma[8] = {};
  std::vector<uint8_t> small(12, 9);
  const I420Planes two{small.data(), 4, small.data() + 8, 2, small.data() + 10, 2};
  ASSERT_EQ(I444ToI420({luma, 4, full, 4, full, 4}, two, 4, 2), 0);
  EXPECT_EQ(small[8], 0);
  EXPECT_EQ(small[9], 1);
}

// The vector chroma rows give the plain pictures at every size, bottom-up sources included, in buffers of
// exactly the planes' size; only the 4:4:4 chroma, rounded in two stages there, may come out one higher.
TEST(PlanarToI420, VectorRowsGiveThePlainPictures) {
  const CpuInfo plain{};
  CpuInfo sse2{};
  sse2.sse = sse2.sse2 = true;
  const CpuInfo tiers[] = {sse2, DetectCpu()};
  std::mt19937 rng(21);
  for (const bool full : {false, true}) {
    for (const int w : {1, 2, 3, 31, 32, 33, 63, 64, 65, 130}) {
      for (const int h : {1, 2, 3, 5, -1, -4, -7}) {
        SCOPED_TRACE(testing::Message() << (full ? "4:4:4 " : "4:2:2 ") << w << "x" << h);
        const int rows = std::abs(h), sw = full ? w : (w + 1) / 2, cw = (w + 1) / 2, ch = (rows + 1) / 2;
        std::vector<uint8_t> y(static_cast<size_t>(w) * rows), u(static_cast<size_t>(sw) * rows), v(u.size());
        for (auto* plane : {&y, &u, &v}) {
          for (auto& b : *plane) b = static_cast<uint8_t>(rng());
        }
        const ConstI420Planes src{y.data(), w, u.data(), sw, v.data(), sw};
        auto convert = [&](const CpuInfo& cpu) {
          std::vector<uint8_t> oy(y.size()), ou(static_cast<size_t>(cw) * ch), ov(ou.size());
          const I420Planes dst{oy.data(), w, ou.data(), cw, ov.data(), cw};
          EXPECT_EQ(full ? I444ToI420(src, dst, w, h, cpu) : I422ToI420(src, dst, w, h, cpu), 0);
          return std::vector<std::vector<uint8_t>>{oy, ou, ov};
        };
        const auto expected = convert(plain);
        for (const CpuInfo& tier : tiers) {
          const auto got = convert(tier);
          ASSERT_EQ(got[0], expected[0]);
          for (int plane = 1; plane < 3; ++plane) {
            for (size_t i = 0; i < got[plane].size(); ++i) {
              const int above = got[plane][i] - expected[plane][i];
              ASSERT_TRUE(above == 0 || (full && above == 1)) << "plane " << plane << " at " << i;
            }
          }
        }
        if (h < 0) {
          // The first row in memory is the picture's last.
          ASSERT_TRUE(std::equal(y.begin(), y.begin() + w, expected[0].end() - w));
        }
      }
    }
  }
}

// The dispatchers write only inside the size their layout gives (the size ColorConvertToI420 returns for
// the strided ids): odd pictures convert over their even part, odd strides convert nothing. A guard zone
// after each exact-size buffer catches a write past it.
TEST(ColourDispatch, WritesStayInsideTheLayoutAtAnySize) {
  constexpr uint8_t kUntouched = 0xA5;
  constexpr size_t kGuard = 256;
  struct Case {
    uint32_t w, h, stride;
    bool converts;
  };
  const Case cases[] = {{64, 48, 64, true}, {17, 9, 18, true},      {5, 5, 6, true},
                        {5, 5, 5, false},   {641, 480, 641, false}, {16, 8, 14, false}};
  const int to_ids[] = {kColourYuy2, kColourUyvy, kColourRgb24BottomUp, kColourBgra32,
                        kColourI422, kColourI444, kColourAbgr32In,      kColourRgba32};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    for (const int id : to_ids) {
      SCOPED_TRACE(testing::Message() << "id " << id << " " << c.w << "x" << c.h << " stride " << c.stride);
      const bool packed = id == kColourI422 || id == kColourI444;
      std::vector<uint8_t> src(size_t{c.w} * c.h * 4 + size_t{c.stride} * c.h * 4);
      for (auto& b : src) b = static_cast<uint8_t>(rng());
      const size_t area = size_t{c.w} * c.h;
      const size_t layout = packed ? area * 5 / 4 + size_t{c.w / 2} * (c.h / 2) : size_t{c.stride / 2} * c.h * 3;
      std::vector<uint8_t> dst(layout + kGuard, kUntouched);
      const uint32_t result = ColorConvertToI420(id, src.data(), dst.data(), c.w, c.h, c.w, c.stride);
      EXPECT_EQ(result, (c.stride / 2) * c.h * 3);
      EXPECT_EQ(std::count(dst.begin() + static_cast<ptrdiff_t>(layout), dst.end(), kUntouched), ptrdiff_t{kGuard});
      const bool converts = c.converts || packed;
      // The even part is written, an odd last luma column and row are not.
      const size_t y_stride = packed ? c.w : c.stride;
      if (converts && (c.w & 1)) {
        EXPECT_EQ(dst[c.w - 1], kUntouched);
      }
      if (converts && (c.h & 1)) {
        EXPECT_EQ(dst[(c.h - 1) * y_stride], kUntouched);
      }
      if (!converts) {
        EXPECT_EQ(std::count(dst.begin(), dst.end(), kUntouched), static_cast<ptrdiff_t>(dst.size()));
      }
    }
  }
  // From I420: the strided ids read planes of (h x stride) / 4 and write w x h pixels, the same rules.
  for (const Case& c : cases) {
    for (const int id : {kColourBgra32, kColourAbgr32, kColourRgba32, kColourBgra32Packed, kColourRgb24BottomUp}) {
      SCOPED_TRACE(testing::Message() << "from id " << id << " " << c.w << "x" << c.h << " stride " << c.stride);
      const bool packed_src = id == kColourBgra32Packed || id == kColourRgb24BottomUp;
      const uint32_t stride = packed_src ? c.w : c.stride;
      std::vector<uint8_t> src(size_t{stride} * c.h * 3 / 2);
      for (auto& b : src) b = static_cast<uint8_t>(rng());
      const size_t bytes = size_t{c.w} * c.h * (id == kColourRgb24BottomUp ? 3 : 4);
      std::vector<uint8_t> dst(bytes + kGuard, kUntouched);
      ColorConvertFromI420(id, src.data(), dst.data(), c.w, c.h, stride, c.w);
      EXPECT_EQ(std::count(dst.begin() + static_cast<ptrdiff_t>(bytes), dst.end(), kUntouched), ptrdiff_t{kGuard});
    }
  }
  // A rising stride keeps the picture: 64 x 48 YUY2 at a Y stride of 80 equals the packed conversion.
  std::vector<uint8_t> yuy2(64 * 48 * 2);
  for (auto& b : yuy2) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> packed(64 * 48 * 3 / 2), wide(40 * 48 * 3);
  ASSERT_EQ(ConvertToI420(VideoType::kYUY2, yuy2.data(), yuy2.size(), 64, 48, packed.data(), 0, 0, 0), 4608);
  ASSERT_EQ(ColorConvertToI420(kColourYuy2, yuy2.data(), wide.data(), 64, 48, 64, 80), 40u * 48 * 3);
  for (int r = 0; r < 48; ++r) {
    ASSERT_TRUE(std::equal(packed.begin() + r * 64, packed.begin() + r * 64 + 64, wide.begin() + r * 80));
  }
  for (int r = 0; r < 24; ++r) {
    const size_t u = 64 * 48 + r * 32, wu = 80 * 48 + r * 40, wv = wu + 80 * 48 / 4;
    ASSERT_TRUE(std::equal(packed.begin() + u, packed.begin() + u + 32, wide.begin() + wu));
    ASSERT_TRUE(std::equal(packed.begin() + u + 768, packed.begin() + u + 768 + 32, wide.begin() + wv));
  }
}

TEST(VideoTypes, BufferSizesAndAlignedBlocks) {
  EXPECT_EQ(CalcBufferSize(VideoType::kI420, 5, 5), 37u);
  EXPECT_EQ(CalcBufferSize(VideoType::kUnknown, 640, 480), 1228800u);
  EXPECT_EQ(CalcBufferSize(static_cast<VideoType>(99), 640, 480), 1228800u);
  EXPECT_EQ(CalcBufferSize(VideoType::kNV12Second, 640, 480), 460800u);
  EXPECT_EQ(CalcBufferSize(VideoType::kMJPEG, 640, 480), 460800u);
  EXPECT_EQ(JpegAlignedMalloc(0x7FFFFFF0), nullptr);
  for (size_t n : {0, 1, 15, 16, 1000}) {
    uint8_t* p = JpegAlignedMalloc(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_GE(p[-1], 1);
    EXPECT_LE(p[-1], 16);
    AlignedFree16(p);
  }
}

// Each entry is its vector path where the colour word has the path's set and its plain path elsewhere; a
// vector path that may not run declines without writing.
TEST(ColourConvert, EntriesTakeTheirVectorPathOrTheirPlainOne) {
  const int w = 37, h = 6, cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::mt19937 rng(3);
  std::vector<uint8_t> packed(size_t{4} * w * h);
  for (auto& b : packed) b = static_cast<uint8_t>(rng());
  using ToI420 = int (*)(const uint8_t*, int, const I420Planes&, int, int, const CpuInfo&);
  using ToPath = int (*)(const uint8_t*, int, const I420Planes&, int, int, const CpuInfo&);
  using ToPlain = int (*)(const uint8_t*, int, const I420Planes&, int, int);
  struct To {
    const char* name;
    ToI420 entry;
    ToPath vector;
    ToPlain plain;
    int bytes_per_pixel;
  } to[] = {{"YUY2ToI420", YUY2ToI420, colour::YUY2ToI420_Sse2, colour::YUY2ToI420_C, 2},
            {"UYVYToI420", UYVYToI420, colour::UYVYToI420_Sse2, colour::UYVYToI420_C, 2},
            {"ARGBToI420", ARGBToI420, colour::ARGBToI420_Ssse3, colour::ARGBToI420_C, 4},
            {"RGBAToI420", RGBAToI420, colour::RGBAToI420_Ssse3, colour::RGBAToI420_C, 4},
            {"ABGRToI420", ABGRToI420, colour::ABGRToI420_Ssse3, colour::ABGRToI420_C, 4},
            {"RGB24ToI420", RGB24ToI420, colour::RGB24ToI420_Mmx, colour::RGB24ToI420_C, 3}};
  auto planes = [&](std::vector<uint8_t>& b) {
    b.assign(size_t{w} * h + 2 * size_t{cw} * ch, 7);
    return I420Planes{b.data(), w, b.data() + w * h, cw, b.data() + w * h + cw * ch, cw};
  };
  const CpuInfo plain_cpu = CpuInfo::Baseline();
  for (const auto& t : to) {
    SCOPED_TRACE(t.name);
    std::vector<uint8_t> a, b, c, untouched;
    const int stride = t.bytes_per_pixel * w;
    ASSERT_EQ(t.vector(packed.data(), stride, planes(untouched), w, h, plain_cpu), -1);
    EXPECT_EQ(untouched, std::vector<uint8_t>(untouched.size(), 7));
    ASSERT_EQ(t.entry(packed.data(), stride, planes(a), w, h, plain_cpu), 0);
    ASSERT_EQ(t.plain(packed.data(), stride, planes(b), w, h), 0);
    EXPECT_EQ(a, b);
    ASSERT_EQ(t.entry(packed.data(), stride, planes(a), w, h, DetectCpu()), 0);
    const int r = t.vector(packed.data(), stride, planes(c), w, h, DetectCpu());
    if (r == -1) {
      EXPECT_EQ(a, b);  // the machine takes the plain path
    } else {
      EXPECT_EQ(a, c);
    }
  }
  using PlanarEntry = int (*)(const ConstI420Planes&, const I420Planes&, int, int, const CpuInfo&);
  using PlanarPlain = int (*)(const ConstI420Planes&, const I420Planes&, int, int);
  struct Planar {
    const char* name;
    PlanarEntry entry, vector;
    PlanarPlain plain;
    int chroma_w;
  } planar[] = {{"I422ToI420", I422ToI420, colour::I422ToI420_Sse2, colour::I422ToI420_C, cw},
                {"I444ToI420", I444ToI420, colour::I444ToI420_Sse2, colour::I444ToI420_C, w}};
  for (const auto& p : planar) {
    SCOPED_TRACE(p.name);
    const ConstI420Planes in{
        packed.data(), w, packed.data() + w * h, p.chroma_w, packed.data() + w * h + p.chroma_w * h, p.chroma_w};
    std::vector<uint8_t> a, b, c, untouched;
    ASSERT_EQ(p.vector(in, planes(untouched), w, h, plain_cpu), -1);
    EXPECT_EQ(untouched, std::vector<uint8_t>(untouched.size(), 7));
    ASSERT_EQ(p.entry(in, planes(a), w, h, plain_cpu), 0);
    ASSERT_EQ(p.plain(in, planes(b), w, h), 0);
    EXPECT_EQ(a, b);
    ASSERT_EQ(p.entry(in, planes(a), w, h, DetectCpu()), 0);
    if (p.vector(in, planes(c), w, h, DetectCpu()) == -1) {
      EXPECT_EQ(a, b);  // a chroma width off 16 takes the plain path
    } else {
      EXPECT_EQ(a, c);
    }
  }
  using FromEntry = int (*)(const ConstI420Planes&, uint8_t*, int, int, int, const CpuInfo&);
  using FromPlain = int (*)(const ConstI420Planes&, uint8_t*, int, int, int);
  struct From {
    const char* name;
    FromEntry entry, vector;
    FromPlain plain;
  } from[] = {{"I420ToARGB", I420ToARGB, colour::I420ToARGB_Ssse3, colour::I420ToARGB_C},
              {"I420ToRGBA", I420ToRGBA, colour::I420ToRGBA_Ssse3, colour::I420ToRGBA_C},
              {"I420ToABGR", I420ToABGR, colour::I420ToABGR_Ssse3, colour::I420ToABGR_C}};
  const ConstI420Planes src{packed.data(), w, packed.data() + w * h, cw, packed.data() + w * h + cw * ch, cw};
  for (const auto& f : from) {
    SCOPED_TRACE(f.name);
    std::vector<uint8_t> a(size_t{4} * w * h, 7), b(a), c(a);
    ASSERT_EQ(f.vector(src, c.data(), 4 * w, w, h, plain_cpu), -1);
    EXPECT_EQ(c, std::vector<uint8_t>(c.size(), 7));
    ASSERT_EQ(f.entry(src, a.data(), 4 * w, w, h, plain_cpu), 0);
    ASSERT_EQ(f.plain(src, b.data(), 4 * w, w, h), 0);
    EXPECT_EQ(a, b);
    ASSERT_EQ(f.entry(src, a.data(), 4 * w, w, h, DetectCpu()), 0);
    if (f.vector(src, c.data(), 4 * w, w, h, DetectCpu()) != -1) {
      EXPECT_EQ(a, c);
    }
  }
}

// The 32-bit pixel paths by width on a processor held to SSSE3: whole steps of 16 take the block-averaging
// kernels, other widths the any-width rows, whose last (width % 16) / 2 chroma columns are the single-pixel
// row's; the plain path is the single-pixel row throughout. An odd last pixel gives its own chroma.
TEST(ColourConvert, RgbPathsTakeTheRowsOfTheirWidth) {
  const CpuInfo ssse3 = ovx::simd::CpuUpTo(ovx::simd::Isa::kSsse3, DetectCpu());
  if (!ovx::simd::Supports(ssse3, ovx::simd::Isa::kSsse3)) GTEST_SKIP() << "this processor lacks SSSE3";
  using Path = int (*)(const uint8_t*, int, const I420Planes&, int, int, const CpuInfo&);
  using Plain = int (*)(const uint8_t*, int, const I420Planes&, int, int);
  const struct {
    const char* name;
    Path vector;
    Plain plain;
    colour::Rgb32ToUVRow kernel, any, single;
    colour::Rgb32ToYRow y_kernel, y_any, y_plain;
  } families[] = {{"ARGB", colour::ARGBToI420_Ssse3, colour::ARGBToI420_C, colour::ssse3::BgraToUVRow,
                   colour::ssse3::ARGBToUVRow_AnySsse3, colour::c::ARGBToUVRow_C, colour::ssse3::BgraToYRow,
                   colour::ssse3::ARGBToYRow_AnySsse3, colour::c::BgraToYRow},
                  {"RGBA", colour::RGBAToI420_Ssse3, colour::RGBAToI420_C, colour::ssse3::RgbaToUVRow,
                   colour::ssse3::RGBAToUVRow_AnySsse3, colour::c::RGBAToUVRow_C, colour::ssse3::RgbaToYRow,
                   colour::ssse3::RGBAToYRow_AnySsse3, colour::c::RgbaToYRow},
                  {"ABGR", colour::ABGRToI420_Ssse3, colour::ABGRToI420_C, colour::ssse3::AbgrToUVRow,
                   colour::ssse3::ABGRToUVRow_AnySsse3, colour::c::ABGRToUVRow_C, colour::ssse3::AbgrToYRow,
                   colour::ssse3::ABGRToYRow_AnySsse3, colour::c::AbgrToYRow}};
  std::mt19937 rng(42);
  for (const auto& f : families) {
    for (const int w : {64, 50, 37, 15, 1}) {
      for (const int h : {4, 5}) {
        SCOPED_TRACE(testing::Message() << f.name << " " << w << "x" << h);
        const int stride = 4 * w, cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::vector<uint8_t> src(size_t{4} * w * h);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        const bool whole = w % 16 == 0;
        for (const bool vector : {true, false}) {
          std::vector<uint8_t> got(size_t(w) * h + 2 * size_t(cw) * ch, 7), want(got);
          const I420Planes g{got.data(), w, got.data() + w * h, cw, got.data() + w * h + cw * ch, cw};
          const I420Planes e{want.data(), w, want.data() + w * h, cw, want.data() + w * h + cw * ch, cw};
          ASSERT_EQ(vector ? f.vector(src.data(), stride, g, w, h, ssse3) : f.plain(src.data(), stride, g, w, h), 0);
          const auto uv = !vector ? f.single : whole ? f.kernel : f.any;
          const auto to_y = !vector ? f.y_plain : whole ? f.y_kernel : f.y_any;
          for (int r = 0; r < h; r += 2) {
            const uint8_t* row = src.data() + size_t{4} * w * r;
            const int below = r + 1 < h ? stride : 0;
            uv(row, below, e.u + r / 2 * cw, e.v + r / 2 * cw, w);
            if (w % 2 != 0) f.single(row + 4 * (w - 1), 0, e.u + r / 2 * cw + w / 2, e.v + r / 2 * cw + w / 2, 2);
            to_y(row, e.y + r * w, w);
            if (below != 0) to_y(row + stride, e.y + (r + 1) * w, w);
          }
          ASSERT_EQ(got, want) << (vector ? "vector path" : "plain path");
        }
      }
    }
  }
}

// The RGB24 vector path takes packed pictures of whole steps of 16 pixels and at least two rows, the others
// go to the plain path; its top two rows are the plain row pair's, the rows below the kernel's on the picture
// that starts two rows down.
TEST(ColourConvert, Rgb24VectorPathTakesPackedPicturesOfWholeSteps) {
  const CpuInfo cpu = DetectCpu();
  if (!ovx::simd::Supports(cpu, ovx::simd::Isa::kMmx) ||
      !colour::ColorFlagsAllow(colour::DetectColorCpuFlags(cpu), ovx::simd::Isa::kMmx)) {
    GTEST_SKIP() << "this processor lacks MMX";
  }
  std::mt19937 rng(24);
  auto run = [&](int w, int h, int src_stride, int y_stride, std::vector<uint8_t>& vec, std::vector<uint8_t>& plain,
                 const std::vector<uint8_t>& src) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t luma = size_t(y_stride) * h;
    vec.assign(luma + 2 * size_t(cw) * ch, 7);
    plain = vec;
    const I420Planes a{vec.data(), y_stride, vec.data() + luma, cw, vec.data() + luma + cw * ch, cw};
    const I420Planes b{plain.data(), y_stride, plain.data() + luma, cw, plain.data() + luma + cw * ch, cw};
    EXPECT_EQ(colour::RGB24ToI420_C(src.data(), src_stride, b, w, h), 0);
    return colour::RGB24ToI420_Mmx(src.data(), src_stride, a, w, h, cpu);
  };
  for (const int h : {2, 3, 4, 7}) {
    SCOPED_TRACE(testing::Message() << "32x" << h);
    constexpr int w = 32;
    std::vector<uint8_t> src(size_t{3} * w * h), vec, plain;
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(run(w, h, 3 * w, w, vec, plain, src), 0);
    // Rows 0 and 1 and chroma row 0 as the plain path gives them.
    EXPECT_TRUE(std::equal(vec.begin(), vec.begin() + 2 * w, plain.begin()));
    const size_t luma = size_t{w} * h, cw = w / 2, ch = (h + 1) / 2;
    for (const size_t plane : {luma, luma + cw * ch}) {
      EXPECT_TRUE(std::equal(vec.begin() + plane, vec.begin() + plane + cw, plain.begin() + plane));
    }
    // Below them the kernel's own picture of h - 2 rows.
    std::vector<uint8_t> rest(luma + 2 * cw * ch, 7);
    if (h > 2) {
      colour::kRgb24ToI420Rows[1].fn(src.data(), 3 * w, rest.data(), w, rest.data() + luma, cw,
                                     rest.data() + luma + cw * ch, cw, w, h - 2);
      EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + (h - 2) * w, vec.begin() + 2 * w));
      for (const size_t plane : {luma, luma + cw * ch}) {
        EXPECT_TRUE(std::equal(rest.begin() + plane, rest.begin() + plane + cw * (ch - 1), vec.begin() + plane + cw));
      }
    }
  }
  // Declined: a width off 16, rows wider than the pixels, luma rows wider than the width, one row, no source.
  const struct {
    int w, h, src_extra, y_extra;
  } declined[] = {{20, 4, 0, 0}, {32, 4, 6, 0}, {32, 4, 0, 16}, {32, 1, 0, 0}};
  for (const auto& d : declined) {
    SCOPED_TRACE(testing::Message() << d.w << "x" << d.h << " +" << d.src_extra << " +" << d.y_extra);
    std::vector<uint8_t> src(size_t(3 * d.w + d.src_extra) * d.h), vec, plain;
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(run(d.w, d.h, 3 * d.w + d.src_extra, d.w + d.y_extra, vec, plain, src), -1);
    EXPECT_EQ(vec, std::vector<uint8_t>(vec.size(), 7));
    const int cw = (d.w + 1) / 2;
    const I420Planes a{vec.data(),
                       d.w + d.y_extra,
                       vec.data() + (d.w + d.y_extra) * d.h,
                       cw,
                       vec.data() + (d.w + d.y_extra) * d.h + cw * ((d.h + 1) / 2),
                       cw};
    ASSERT_EQ(RGB24ToI420(src.data(), 3 * d.w + d.src_extra, a, d.w, d.h, cpu), 0);
    EXPECT_EQ(vec, plain);  // the entry took the plain path
  }
  const I420Planes none{nullptr, 32, nullptr, 16, nullptr, 16};
  EXPECT_EQ(colour::RGB24ToI420_Mmx(nullptr, 96, none, 32, 4, cpu), -1);
}

// The planar vector paths take chroma rows of whole steps of 16 bytes on 16-byte aligned planes and strides
// (as read after a bottom-up flip), and decline anything else; the I420 and 32-bit vector paths decline null
// planes and zero sizes; the plain I420-to-ARGB path converts nothing into overlapping rows.
TEST(ColourConvert, VectorPathsDeclineWhatTheyDoNotTake) {
  const CpuInfo cpu = DetectCpu();
  if (!ovx::simd::Supports(cpu, ovx::simd::Isa::kSsse3)) GTEST_SKIP() << "this processor lacks SSSE3";
  alignas(64) static uint8_t in[3][64 * 8], out[3][64 * 8], ref[3][64 * 8];
  std::mt19937 rng(5);
  for (auto& plane : in) {
    for (auto& b : plane) b = static_cast<uint8_t>(rng());
  }
  using Vector = int (*)(const ConstI420Planes&, const I420Planes&, int, int, const CpuInfo&);
  using Plain = int (*)(const ConstI420Planes&, const I420Planes&, int, int);
  const struct {
    const char* name;
    Vector vector;
    Plain plain;
    bool full;
  } planar[] = {{"I422", colour::I422ToI420_Sse2, colour::I422ToI420_C, false},
                {"I444", colour::I444ToI420_Sse2, colour::I444ToI420_C, true}};
  const struct {
    int w, h, u_offset, dst_v_offset, stride;
    bool taken;
  } cases[] = {{32, 4, 0, 0, 64, true},  {31, 3, 0, 0, 64, true},  {32, -4, 0, 0, 64, true},
               {30, 4, 0, 0, 64, false}, {64, 4, 0, 0, 64, true},  {32, 4, 1, 0, 64, false},
               {32, 4, 0, 1, 64, false}, {32, 4, 0, 0, 72, false}, {32, 0, 0, 0, 64, false}};
  for (const auto& p : planar) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << p.name << " " << c.w << "x" << c.h << " stride " << c.stride);
      const ConstI420Planes src{in[0], 64, in[1] + c.u_offset, c.stride, in[2], c.stride};
      std::fill(&out[0][0], &out[0][0] + sizeof(out), uint8_t{7});
      std::fill(&ref[0][0], &ref[0][0] + sizeof(ref), uint8_t{7});
      const I420Planes dst{out[0], 64, out[1], c.stride, out[2] + c.dst_v_offset, c.stride};
      const I420Planes plain{ref[0], 64, ref[1], c.stride, ref[2] + c.dst_v_offset, c.stride};
      const int r = p.vector(src, dst, c.w, c.h, cpu);
      ASSERT_EQ(r, c.taken ? 0 : -1);
      ASSERT_EQ(p.plain(src, plain, c.w, c.h), 0);
      if (!c.taken) {
        EXPECT_TRUE(std::all_of(&out[0][0], &out[0][0] + sizeof(out), [](uint8_t b) { return b == 7; }));
        continue;
      }
      EXPECT_TRUE(std::equal(&out[0][0], &out[0][0] + sizeof(out[0]), &ref[0][0]));
      for (int k = 1; k < 3; ++k) {
        for (size_t i = 0; i < sizeof(out[k]); ++i) {
          const int diff = out[k][i] - ref[k][i];  // the vector 4:4:4 row rounds twice
          ASSERT_TRUE(diff == 0 || (p.full && diff == 1)) << "plane " << k << " byte " << i;
        }
      }
    }
  }
  // The whole-picture vector paths decline a null plane and a zero size; the plain I420-to-ARGB path
  // converts nothing when the destination rows (stride / 4 pixels) are narrower than the picture.
  const I420Planes no_u{out[0], 64, nullptr, 32, out[2], 32};
  EXPECT_EQ(colour::ARGBToI420_Ssse3(in[0], 64, no_u, 16, 4, cpu), -1);
  EXPECT_EQ(colour::YUY2ToI420_Sse2(in[0], 64, no_u, 16, 4, cpu), -1);
  const ConstI420Planes yuv{in[0], 64, in[1], 32, in[2], 32};
  EXPECT_EQ(colour::I420ToRGBA_Ssse3(yuv, nullptr, 64, 16, 4, cpu), -1);
  EXPECT_EQ(colour::I420ToABGR_Ssse3(yuv, out[0], 64, 0, 4, cpu), -1);
  std::fill(&out[0][0], &out[0][0] + sizeof(out[0]), uint8_t{7});
  ASSERT_EQ(colour::I420ToARGB_C(yuv, out[0], 4 * 16 - 4, 16, 4), 0);
  EXPECT_TRUE(std::all_of(&out[0][0], &out[0][0] + sizeof(out[0]), [](uint8_t b) { return b == 7; }));
  ASSERT_EQ(colour::I420ToARGB_C(yuv, out[0], 4 * 16, 16, 4), 0);
  EXPECT_FALSE(std::all_of(&out[0][0], &out[0][0] + sizeof(out[0]), [](uint8_t b) { return b == 7; }));
}

}  // namespace
}  // namespace ovx_engine
