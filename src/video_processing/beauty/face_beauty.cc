#include "video_processing/beauty/face_beauty.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "common_video/video_types.h"
#include "system_wrappers/trace.h"
#include "video_processing/background/blur_kernels.h"

namespace ovx_engine {
namespace {

// The means of the (2r + 1) x (2r + 1) windows of `src` whose top-left corners are (x, y), for x below out_w
// and y below out_h, written to dst at (x, y). `cols` holds out_w + 2r running column sums, which `slide` moves.
void BoxMeans(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int out_w, int out_h, int r,
              uint32_t* cols, beauty::BoxColumns slide) {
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
      slide(cols, src + static_cast<size_t>(y + k) * src_stride, src + static_cast<size_t>(y) * src_stride, n);
    }
  }
}

// Box means of radius r of `src` over the interior, into `dst`, whose border keeps its values. `cols` holds
// w running column sums.
void meanBlur(const uint8_t* src, uint8_t* dst, int w, int h, int r, uint32_t* cols, beauty::BoxColumns slide) {
  if (w < 2 * r + 1 || h < 2 * r + 1) return;
  BoxMeans(src, w, dst + static_cast<size_t>(r) * w + r, w, w - 2 * r, h - 2 * r, r, cols, slide);
}

// Box means of radius r for every pixel, the borders replicated. `padded` holds (w + 2r) x (h + 2r) bytes
// and `cols` w + 2r sums.
void meanBlur_extr(uint8_t* plane, int w, int h, int r, uint8_t* padded, uint32_t* cols, beauty::BoxColumns slide) {
  blur::PadBorder(plane, padded, w, h, r);
  BoxMeans(padded, w + 2 * r, plane, w, w, h, r, cols, slide);
}

}  // namespace

VPMFaceBeauty::VPMFaceBeauty(const CpuInfo& cpu)
    : _iMethod(cpu.physical_cores < 4 || cpu.logical_processors < 5 ? 1 : 0),
      // The CPU description counts AVX only where the operating system saves the wider registers.
      _bSSE2(beauty::Usable(cpu, ovx::simd::Isa::kSse2)),
      _bAVX2(beauty::Usable(cpu, ovx::simd::Isa::kAvx2)),
      blend_(beauty::Select(beauty::kSkinBlendRows, cpu)),
      lee_(beauty::Select(beauty::kLeeRows, cpu)),
      columns_(beauty::Select(beauty::kLeeColumnRows, cpu)),
      box_columns_(beauty::Select(beauty::kBoxColumnRows, cpu)) {
  OVX_TRACE(kModuleAll, kLevelInfo, 0, "face beauty, win10, update AVX2 support: %d", _bAVX2 ? 1 : 0);
  OVX_TRACE(kModuleAll, kLevelInfo, 0,
            "face beauty constructor, method: %d, cpu_core(physical:%d, logical:%d), instruction set "
            "support(SSE2:%d AVX2:%d)",
            _iMethod, cpu.physical_cores, cpu.logical_processors, _bSSE2 ? 1 : 0, _bAVX2 ? 1 : 0);
}

bool VPMFaceBeauty::Init(uint32_t width, uint32_t height) {
  if (_bInited) return true;
  // A failed size stays recorded, so its frames pass unchanged without a new attempt each, until the size
  // changes or the processor is released.
  _iWidth = width;
  _iHeight = height;
  if (const char* plane = AllocatePlanes(width, height)) {
    FreePlanes();
    OVX_TRACE(kModuleAll, kLevelError, 0, "face beauty initialize(%s malloc failed)", plane);
    return false;
  }
  _bInited = true;
  OVX_TRACE(kModuleAll, kLevelInfo, 0, "face beauty initialize, wxh:%dx%d", static_cast<int>(width),
            static_cast<int>(height));
  return true;
}

const char* VPMFaceBeauty::AllocatePlanes(uint32_t width, uint32_t height) {
  // Sizes beyond the largest picture are refused, and every size is formed in 64 bits, so that no
  // product wraps in a 32-bit build.
  const bool size_ok = PictureSizeOk(width, height);
  auto make = [size_ok](auto& plane, uint64_t n, const char* name) -> const char* {
    if (!size_ok || n > plane.max_size()) return name;
    try {
      plane.assign(static_cast<size_t>(n), 0);
    } catch (const std::exception&) {
      return name;
    }
    return nullptr;
  };
  // The scratch of the blurs and of the window sums is made with the plane it serves and named after it.
  const uint64_t w = width, h = height, area = w * h;
  if (_iMethod == 1) {
    if (const char* failed = make(col_sum_, w + 14, "_pColSum")) return failed;
    if (const char* failed = make(col_sum2_, w + 14, "_pColSum2")) return failed;
    if (const char* failed = make(padded_, (w + 14) * (h + 14), "_pDataEx")) return failed;
    if (const char* failed = make(sums_, w, "_pColSum")) return failed;
    return make(sums2_, w, "_pColSum2");
  }
  // The skin history starts from nothing, not from stale memory. The blurs' padded plane and column sums
  // live with the planes, so a frame allocates nothing.
  const uint64_t r2 = 2 * kSkinRadius;
  if (const char* failed = make(history_, area, "_pHistory")) return failed;
  if (const char* failed = make(skin_, area, "_pSkin")) return failed;
  if (const char* failed = make(blurred_, area, "_pLvbog")) return failed;
  if (const char* failed = make(padded_skin_, (w / 2 + r2) * (h / 2 + r2), "_pSkin")) return failed;
  return make(col_sums_, w + r2, "_pLvbog");
}

void VPMFaceBeauty::FreePlanes() {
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
}

void VPMFaceBeauty::Release() {
  FreePlanes();
  _iWidth = _iHeight = 0;
  _bInited = false;
}

int32_t VPMFaceBeauty::Process(uint8_t* frame, uint32_t width, uint32_t height) {
  if (frame == nullptr || width == 0 || height == 0) return 1;
  if (width != _iWidth || height != _iHeight) {
    Release();
    Init(width, height);
  }
  if (!_bInited) return 1;
  if (_iMethod == 0) {
    // Frames too small for the skin blurs' windows pass unchanged; the box filter takes any size.
    if (width >= kMinSide && height >= kMinSide) SkinSmooth(frame);
  } else {
    LeeBoxFilter(frame);
  }
  return 0;
}

void VPMFaceBeauty::DetectSkin(const uint8_t* frame) {
  const uint8_t* table = beauty::SkinTable();
  const size_t area = size_t{_iWidth} * _iHeight;
  const uint8_t* cb = frame + area;
  const uint8_t* cr = frame + area + area / 4;
  const uint32_t cw = _iWidth / 2, ch = _iHeight / 2;
  for (uint32_t y = 0; y < ch; ++y) {
    for (uint32_t x = 0; x < cw; ++x) {
      const size_t at = size_t{y} * cw + x;
      const int v = (100 * table[size_t{cr[at]} * 256 + cb[at]] + 156 * history_[at]) / 256;
      skin_[at] = history_[at] = static_cast<uint8_t>(v);
    }
  }
}

void VPMFaceBeauty::SkinSmooth(uint8_t* frame) {
  const int w = static_cast<int>(_iWidth), h = static_cast<int>(_iHeight);
  std::memcpy(blurred_.data(), frame, size_t{_iWidth} * _iHeight);  // the border keeps the frame's values
  meanBlur(frame, blurred_.data(), w, h, kSkinRadius, col_sums_.data(), box_columns_);
  DetectSkin(frame);
  meanBlur_extr(skin_.data(), w / 2, h / 2, kSkinRadius, padded_skin_.data(), col_sums_.data(), box_columns_);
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
  const int w = static_cast<int>(_iWidth), h = static_cast<int>(_iHeight), pw = w + 14;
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
