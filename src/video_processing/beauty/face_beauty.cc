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
    : method_(cpu.physical_cores < 4 || cpu.logical_processors < 5 ? 1 : 0),
      blend_(beauty::Select(beauty::kSkinBlendRows, cpu)),
      lee_(beauty::Select(beauty::kLeeRows, cpu)),
      columns_(beauty::Select(beauty::kLeeColumnRows, cpu)) {
  // The CPU description counts AVX only where the operating system saves the wider registers.
  const int sse2 = beauty::Usable(cpu, ovx::simd::Isa::kSse2) ? 1 : 0;
  const int avx2 = beauty::Usable(cpu, ovx::simd::Isa::kAvx2) ? 1 : 0;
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
    sums_.assign(size_t{width}, 0);
    sums2_.assign(size_t{width}, 0);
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
  sums_ = {};
  sums2_ = {};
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
  const uint8_t* table = beauty::SkinTable();
  const size_t area = size_t{width_} * height_;
  const uint8_t* cb = frame + area;
  const uint8_t* cr = frame + area + area / 4;
  const uint32_t cw = width_ / 2, ch = height_ / 2;
  for (uint32_t y = 0; y < ch; ++y) {
    for (uint32_t x = 0; x < cw; ++x) {
      const size_t at = size_t{y} * cw + x;
      const int v = (100 * table[size_t{cr[at]} * 256 + cb[at]] + 156 * history_[at]) / 256;
      skin_[at] = history_[at] = static_cast<uint8_t>(v);
    }
  }
}

void VPMFaceBeauty::SkinSmooth(uint8_t* frame) {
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
    blend_(row, blurred, skin, w);
  }
}

// Each pixel moves towards its 15 x 15 window mean by v / (v + K), v the window's variance and K a noise level.
void VPMFaceBeauty::LeeBoxFilter(uint8_t* frame) {
  const int w = static_cast<int>(width_), h = static_cast<int>(height_), pw = w + 14;
  blur::PadBorder(frame, padded_.data(), w, h, 7);
  std::fill(col_sum_.begin(), col_sum_.end(), 0);
  std::fill(col_sum2_.begin(), col_sum2_.end(), 0);
  // The first window rows enter whole; then the window slides one padded row per frame row.
  for (int y = 0; y < beauty::kLeeWindow; ++y) {
    columns_(col_sum_.data(), col_sum2_.data(), padded_.data() + static_cast<size_t>(y) * pw, nullptr, pw);
  }
  for (int y = 0; y < h; ++y) {
    if (y > 0) {
      columns_(col_sum_.data(), col_sum2_.data(), padded_.data() + static_cast<size_t>(y + 14) * pw,
               padded_.data() + static_cast<size_t>(y - 1) * pw, pw);
    }
    uint8_t* row = frame + static_cast<size_t>(y) * w;
    lee_(row, col_sum_.data(), col_sum2_.data(), sums_.data(), sums2_.data(), w);
  }
}

}  // namespace ovx_engine
