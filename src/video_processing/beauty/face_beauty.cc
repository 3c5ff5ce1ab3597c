#include "video_processing/beauty/face_beauty.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "system_wrappers/trace.h"
#include "video_processing/background/blur_kernels.h"

namespace ovx_engine {
namespace {

struct Run {
  int last, lift;
};
template <size_t N>
std::array<uint8_t, 256> Curve(const Run (&runs)[N]) {
  std::array<uint8_t, 256> curve{};
  size_t r = 0;
  for (int i = 0; i < 256; ++i) {
    while (i > runs[r].last) ++r;
    curve[static_cast<size_t>(i)] = static_cast<uint8_t>(i + runs[r].lift);
  }
  return curve;
}

constexpr Run kLiftRuns[] = {{2, 0},    {4, 1},    {7, 2},    {9, 3},    {12, 4},   {15, 5},   {18, 6},   {20, 7},
                             {23, 8},   {26, 9},   {29, 10},  {33, 11},  {36, 12},  {39, 13},  {43, 14},  {47, 15},
                             {50, 16},  {54, 17},  {59, 18},  {63, 19},  {68, 20},  {74, 21},  {80, 22},  {87, 23},
                             {95, 24},  {107, 25}, {148, 26}, {160, 25}, {168, 24}, {175, 23}, {181, 22}, {187, 21},
                             {192, 20}, {196, 19}, {201, 18}, {205, 17}, {208, 16}, {212, 15}, {216, 14}, {219, 13},
                             {222, 12}, {226, 11}, {229, 10}, {232, 9},  {235, 8},  {237, 7},  {240, 6},  {243, 5},
                             {246, 4},  {248, 3},  {251, 2},  {253, 1},  {255, 0}};
constexpr Run kToneRuns[] = {{4, 0},    {9, 1},    {15, 2},   {20, 3},  {26, 4},  {33, 5},   {39, 6},
                             {47, 7},   {54, 8},   {63, 9},   {74, 10}, {87, 11}, {107, 12}, {148, 13},
                             {168, 12}, {181, 11}, {192, 10}, {201, 9}, {208, 8}, {216, 7},  {222, 6},
                             {229, 5},  {235, 4},  {240, 3},  {246, 2}, {251, 1}, {255, 0}};

// The skin region of the (Cr, Cb) plane: one run of Cb a Cr, from Cr 131 to 179.
constexpr int kSkinFirstCr = 131;
constexpr int kSkinRuns[][2] = {
    {97, 114}, {94, 118}, {92, 120},  {91, 122},  {90, 124},  {90, 125},  {89, 126},  {89, 127},  {89, 128}, {88, 130},
    {88, 131}, {88, 131}, {88, 132},  {88, 133},  {88, 133},  {88, 134},  {88, 134},  {88, 135},  {88, 136}, {88, 136},
    {88, 136}, {88, 137}, {88, 137},  {88, 137},  {89, 137},  {89, 138},  {89, 138},  {89, 138},  {90, 138}, {90, 138},
    {90, 138}, {91, 138}, {91, 138},  {92, 138},  {93, 138},  {93, 138},  {94, 138},  {95, 138},  {96, 138}, {96, 138},
    {97, 137}, {99, 137}, {100, 137}, {101, 136}, {102, 136}, {104, 135}, {106, 134}, {109, 132}, {112, 130}};

struct Tables {
  std::array<uint8_t, 256> lift = Curve(kLiftRuns);
  std::array<uint8_t, 256> tone = Curve(kToneRuns);
  std::array<uint8_t, 256> high_pass3{};
  std::vector<uint8_t> skin = std::vector<uint8_t>(256 * 256);  // [Cr][Cb]
  // The smoothed value of a pixel p whose difference to its blurred surroundings is d - 128 (mod 256), before
  // the skin weight: [p][d].
  std::vector<uint8_t> smooth = std::vector<uint8_t>(256 * 256);

  Tables() {
    auto high_pass = [](int i) { return i <= 128 ? i * i / 128 : 255 - (255 - i) * (255 - i) / 128; };
    for (int i = 0; i < 256; ++i)
      high_pass3[static_cast<size_t>(i)] = static_cast<uint8_t>(high_pass(high_pass(high_pass(i))));
    // An 11 x 11 box blur of the region, rounded half up.
    auto in_region = [](int cr, int cb) {
      const int k = cr - kSkinFirstCr;
      return k >= 0 && k < static_cast<int>(std::size(kSkinRuns)) && cb >= kSkinRuns[k][0] && cb <= kSkinRuns[k][1];
    };
    for (int cr = 0; cr < 256; ++cr) {
      for (int cb = 0; cb < 256; ++cb) {
        int n = 0;
        for (int a = cr - 5; a <= cr + 5; ++a) {
          for (int b = cb - 5; b <= cb + 5; ++b) n += in_region(a, b);
        }
        skin[static_cast<size_t>(cr) * 256 + cb] = static_cast<uint8_t>((255 * n * 2 + 121) / 242);
      }
    }
    // Lifted by how much darker the pixel is than its surroundings, mixed with itself, then toned.
    for (int p = 0; p < 256; ++p) {
      for (int d = 0; d < 256; ++d) {
        const int hp = high_pass3[static_cast<size_t>(d)];
        const int m1 = (lift[static_cast<size_t>(p)] * (255 - hp) + p * hp) / 256;
        const int m2 = (102 * m1 + 153 * p) / 256;
        smooth[static_cast<size_t>(p) * 256 + static_cast<size_t>(d)] =
            static_cast<uint8_t>((256 * tone[static_cast<size_t>(m2)] - m2) / 256);
      }
    }
  }
};
const Tables& TablesOnce() {
  static const Tables tables;
  return tables;
}

// Moves n running column sums down one row: the row `in` enters and the row `out` leaves.
void SlideColumns(uint32_t* cols, const uint8_t* in, const uint8_t* out, int n) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x));
    // Differences of bytes fit 16 bits; widened with their sign, they add to the sums as 32-bit values.
    const __m128i d[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                          _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero))};
    for (int half = 0; half < 2; ++half) {
      const __m128i sign = _mm_srai_epi16(d[half], 15);
      const __m128i wide[2] = {_mm_unpacklo_epi16(d[half], sign), _mm_unpackhi_epi16(d[half], sign)};
      for (int q = 0; q < 2; ++q) {
        auto* c = reinterpret_cast<__m128i*>(cols + x + 8 * half + 4 * q);
        _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), wide[q]));
      }
    }
  }
#endif
  for (; x < n; ++x) cols[x] += uint32_t{in[x]} - out[x];
}

// The means of the (2r + 1) x (2r + 1) windows of `src` whose top-left corners are (x, y), for x below out_w
// and y below out_h, written to dst at (x, y). `cols` holds out_w + 2r running column sums.
void BoxMeans(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int out_w, int out_h, int r,
              uint32_t* cols) {
  const int k = 2 * r + 1, n = out_w + 2 * r;
  const float inv = 1.0f / static_cast<float>(k * k);
  std::fill(cols, cols + n, 0u);
  for (int y = 0; y < k; ++y) {
    for (int x = 0; x < n; ++x) cols[x] += src[static_cast<size_t>(y) * src_stride + x];
  }
  for (int y = 0; y < out_h; ++y) {
    uint8_t* out = dst + static_cast<size_t>(y) * dst_stride;
    uint32_t s = 0;
    for (int x = 0; x < k; ++x) s += cols[x];
    out[0] = static_cast<uint8_t>(static_cast<float>(s) * inv);
    for (int x = 1; x < out_w; ++x) {
      s += cols[x + k - 1] - cols[x - 1];
      out[x] = static_cast<uint8_t>(static_cast<float>(s) * inv);
    }
    if (y + 1 < out_h) {
      SlideColumns(cols, src + static_cast<size_t>(y + k) * src_stride, src + static_cast<size_t>(y) * src_stride, n);
    }
  }
}

// Box means of radius r of `src` over the interior, into `dst`, whose border keeps its values. `cols` holds
// w running column sums.
void MeanBlur(const uint8_t* src, uint8_t* dst, int w, int h, int r, uint32_t* cols) {
  if (w < 2 * r + 1 || h < 2 * r + 1) return;
  BoxMeans(src, w, dst + static_cast<size_t>(r) * w + r, w, w - 2 * r, h - 2 * r, r, cols);
}

// Box means of radius r for every pixel, the borders replicated. `padded` holds (w + 2r) x (h + 2r) bytes
// and `cols` w + 2r sums.
void MeanBlurExtended(uint8_t* plane, int w, int h, int r, uint8_t* padded, uint32_t* cols) {
  blur::PadBorder(plane, padded, w, h, r);
  BoxMeans(padded, w + 2 * r, plane, w, w, h, r, cols);
}

}  // namespace

VPMFaceBeauty::VPMFaceBeauty(const CpuInfo& cpu)
    : method_(cpu.physical_cores < 4 || cpu.logical_processors < 5 ? 1 : 0) {
  // The CPU description counts AVX only where the operating system saves the wider registers.
  const int sse2 = cpu.sse && cpu.sse2 ? 1 : 0;
  const int avx2 = sse2 && cpu.avx && cpu.avx2 ? 1 : 0;
  OVX_TRACE(kModuleAll, kLevelInfo, 0, "face beauty, win10, update AVX2 support: %d", avx2);
  OVX_TRACE(kModuleAll, kLevelInfo, 0,
            "face beauty constructor, method: %d, cpu_core(physical:%d, logical:%d), instruction set "
            "support(SSE2:%d AVX2:%d)",
            method_, cpu.physical_cores, cpu.logical_processors, sse2, avx2);
}

bool VPMFaceBeauty::Init(uint32_t width, uint32_t height) {
  if (initialised_) return true;
  width_ = width;
  height_ = height;
  const size_t area = size_t{width} * height;
  try {
    AllocatePlanes(width, height, area);
  } catch (const std::bad_alloc&) {
    Release();  // the frame passes unchanged; the next one tries again
    return false;
  }
  initialised_ = true;
  return true;
}

void VPMFaceBeauty::AllocatePlanes(uint32_t width, uint32_t height, size_t area) {
  if (method_ == 1) {
    padded_.assign((size_t{width} + 14) * (size_t{height} + 14), 0);
    col_sum_.assign(size_t{width} + 14, 0);
    col_sum2_.assign(size_t{width} + 14, 0);
    mean_.assign(size_t{width}, 0);
    mean2_.assign(size_t{width}, 0);
  } else {
    history_.assign(area, 0);  // the skin history starts from nothing, not from stale memory
    skin_.assign(area, 0);
    blurred_.assign(area, 0);
    const size_t r2 = 2 * size_t{kSkinRadius};
    padded_skin_.assign((width / 2 + r2) * (height / 2 + r2), 0);
    col_sums_.assign(width + r2, 0);
  }
}

void VPMFaceBeauty::Release() {
  history_ = {};
  skin_ = {};
  blurred_ = {};
  padded_skin_ = {};
  col_sums_ = {};
  padded_ = {};
  col_sum_ = {};
  col_sum2_ = {};
  mean_ = {};
  mean2_ = {};
  width_ = height_ = 0;
  initialised_ = false;
}

int32_t VPMFaceBeauty::Process(uint8_t* frame, uint32_t width, uint32_t height) {
  if (frame == nullptr || width == 0 || height == 0) return 1;
  if (width != width_ || height != height_) {
    Release();
    Init(width, height);
  }
  if (!initialised_) return 1;
  // Frames too small for the windows pass unchanged.
  if (width < kMinSide || height < kMinSide) return 0;
  if (method_ == 0) {
    SkinSmooth(frame);
  } else {
    LeeBoxFilter(frame);
  }
  return 0;
}

void VPMFaceBeauty::DetectSkin(const uint8_t* frame) {
  const Tables& t = TablesOnce();
  const size_t area = size_t{width_} * height_;
  const uint8_t* cb = frame + area;
  const uint8_t* cr = frame + area + area / 4;
  const uint32_t cw = width_ / 2, ch = height_ / 2;
  for (uint32_t y = 0; y < ch; ++y) {
    for (uint32_t x = 0; x < cw; ++x) {
      const size_t at = size_t{y} * cw + x;
      const int v = (100 * t.skin[size_t{cr[at]} * 256 + cb[at]] + 156 * history_[at]) / 256;
      skin_[at] = history_[at] = static_cast<uint8_t>(v);
    }
  }
}

void VPMFaceBeauty::SkinSmooth(uint8_t* frame) {
  const Tables& t = TablesOnce();
  const int w = static_cast<int>(width_), h = static_cast<int>(height_);
  std::memcpy(blurred_.data(), frame, size_t{width_} * height_);  // the border keeps the frame's values
  MeanBlur(frame, blurred_.data(), w, h, kSkinRadius, col_sums_.data());
  DetectSkin(frame);
  MeanBlurExtended(skin_.data(), w / 2, h / 2, kSkinRadius, padded_skin_.data(), col_sums_.data());
  for (int y = 0; y < h; ++y) {
    uint8_t* row = frame + static_cast<size_t>(y) * w;
    const uint8_t* blurred = blurred_.data() + static_cast<size_t>(y) * w;
    // An odd last row and column share the skin weights of the row and column before them.
    const int skin_w = w / 2, skin_row = std::min(y / 2, h / 2 - 1);
    const uint8_t* skin = skin_.data() + static_cast<size_t>(skin_row) * skin_w;
    int x = 0;
#if defined(__SSE2__)
    // The smoothed values are looked up one by one; the skin-weighted mix with the pixel runs eight pixels
    // a step as one multiply-add of the pairs (c, p) and (s, 255 - s).
    const __m128i zero = _mm_setzero_si128(), k255 = _mm_set1_epi16(255);
    for (; x + 8 <= w; x += 8) {
      alignas(16) int16_t c[8];
      for (int i = 0; i < 8; ++i) {
        const int p = row[x + i];
        c[i] = t.smooth[static_cast<size_t>(p) * 256 + static_cast<size_t>((p - blurred[x + i] + 128) & 255)];
      }
      const __m128i pw = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)), zero);
      int32_t skin4;
      std::memcpy(&skin4, skin + x / 2, 4);
      const __m128i s4 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(skin4), zero);
      const __m128i sw = _mm_unpacklo_epi16(s4, s4);  // each chroma weight serves two pixels
      const __m128i cw = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
      const __m128i rest = _mm_sub_epi16(k255, sw);
      const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(cw, pw), _mm_unpacklo_epi16(sw, rest));
      const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(cw, pw), _mm_unpackhi_epi16(sw, rest));
      const __m128i mixed = _mm_packs_epi32(_mm_srli_epi32(lo, 8), _mm_srli_epi32(hi, 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(mixed, mixed));
    }
#endif
    for (; x < w; ++x) {
      const int p = row[x];
      const int d = (p - blurred[x] + 128) & 255;
      const int c = t.smooth[static_cast<size_t>(p) * 256 + static_cast<size_t>(d)];
      const int s = skin[std::min(x / 2, skin_w - 1)];
      row[x] = static_cast<uint8_t>((c * s + (255 - s) * p) >> 8);  // both terms are not negative
    }
  }
}

// Each pixel moves towards its 15 x 15 window mean by v / (v + 20), v the window's variance.
void VPMFaceBeauty::LeeBoxFilter(uint8_t* frame) {
  const int w = static_cast<int>(width_), h = static_cast<int>(height_), pw = w + 14;
  constexpr float kNoise = 20.0f;
  constexpr uint32_t kArea = 225;
  blur::PadBorder(frame, padded_.data(), w, h, 7);
  std::fill(col_sum_.begin(), col_sum_.end(), 0);
  std::fill(col_sum2_.begin(), col_sum2_.end(), 0);
  for (int y = 0; y < 15; ++y) {
    for (int j = 0; j < pw; ++j) {
      const uint32_t v = padded_[static_cast<size_t>(y) * pw + j];
      col_sum_[static_cast<size_t>(j)] += v;
      col_sum2_[static_cast<size_t>(j)] += v * v;
    }
  }
  auto filter = [&](float m, float s2n, int p) {
    const float v = s2n - m * m;
    return static_cast<uint8_t>(std::clamp((static_cast<float>(p) - m) * v / (v + kNoise) + m, 0.0f, 255.0f));
  };
  for (int y = 0; y < h; ++y) {
    if (y > 0) {
      for (int j = 0; j < pw; ++j) {
        const uint32_t in = padded_[static_cast<size_t>(y + 14) * pw + j],
                       out = padded_[static_cast<size_t>(y - 1) * pw + j];
        col_sum_[static_cast<size_t>(j)] += in - out;
        col_sum2_[static_cast<size_t>(j)] += in * in - out * out;
      }
    }
    uint8_t* row = frame + static_cast<size_t>(y) * w;
    uint32_t s = 0, s2 = 0;
    for (int j = 0; j < 15; ++j) {
      s += col_sum_[static_cast<size_t>(j)];
      s2 += col_sum2_[static_cast<size_t>(j)];
    }
    row[0] = filter(static_cast<float>(s) / kArea, static_cast<float>(s2) / kArea, row[0]);
    // The window means of the other columns (whole-number divisions), then the filter four pixels a step:
    // the same single-precision operations in the same order as the plain form, so the same bytes.
    for (int x = 1; x < w; ++x) {
      s += col_sum_[static_cast<size_t>(x + 14)] - col_sum_[static_cast<size_t>(x - 1)];
      s2 += col_sum2_[static_cast<size_t>(x + 14)] - col_sum2_[static_cast<size_t>(x - 1)];
      mean_[static_cast<size_t>(x)] = static_cast<int32_t>(s / kArea);
      mean2_[static_cast<size_t>(x)] = static_cast<int32_t>(s2 / kArea);
    }
    int x = 1;
#if defined(__SSE2__)
    const __m128 noise = _mm_set1_ps(kNoise), zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
    for (; x + 4 <= w; x += 4) {
      const __m128 m =
          _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&mean_[static_cast<size_t>(x)])));
      const __m128 m2 =
          _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&mean2_[static_cast<size_t>(x)])));
      int32_t pixels;
      std::memcpy(&pixels, row + x, 4);
      const __m128i p8 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(pixels), _mm_setzero_si128());
      const __m128 p = _mm_cvtepi32_ps(_mm_unpacklo_epi16(p8, _mm_setzero_si128()));
      const __m128 v = _mm_sub_ps(m2, _mm_mul_ps(m, m));
      __m128 out = _mm_add_ps(_mm_div_ps(_mm_mul_ps(_mm_sub_ps(p, m), v), _mm_add_ps(v, noise)), m);
      out = _mm_min_ps(_mm_max_ps(out, zero), top);
      const __m128i i32 = _mm_cvttps_epi32(out);
      const __m128i i16 = _mm_packs_epi32(i32, i32);
      const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(i16, i16));
      std::memcpy(row + x, &bytes, 4);
    }
#endif
    for (; x < w; ++x) {
      row[x] = filter(static_cast<float>(mean_[static_cast<size_t>(x)]),
                      static_cast<float>(mean2_[static_cast<size_t>(x)]), row[x]);
    }
  }
}

}  // namespace ovx_engine
