#include "h265_decoder/recon/inter_pred.h"

#include <algorithm>

namespace ovx_h265d {
namespace {

// H.265 Tables 8-11 (luma, quarter samples) and 8-12 (chroma, eighth samples).
constexpr int8_t kLumaFilter[4][8] = {{0, 0, 0, 64, 0, 0, 0, 0},
                                      {-1, 4, -10, 58, 17, -5, 1, 0},
                                      {-1, 4, -11, 40, 40, -11, 4, -1},
                                      {0, 1, -5, 17, 58, -10, 4, -1}};
constexpr int8_t kChromaFilter[8][4] = {{0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4},
                                        {-4, 36, 36, -4}, {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2}};

uint8_t Clip8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

namespace {

// The separable filter with its tap count fixed, so that the loops over a row vectorise.
template <int kTaps>
void Interpolate(const Plane& ref, const int8_t* cx, const int8_t* cy, bool frac_x, bool frac_y, int x0, int y0, int w,
                 int h, int16_t* dst, int dst_stride) {
  constexpr int kHalf = kTaps / 2 - 1;
  const int max_x = ref.width - 1;
  const int max_y = ref.height - 1;
  const int win_w = w + kTaps - 1;
  const int win_h = h + kTaps - 1;
  // The reference window with the plane's edge samples repeated where it reaches outside.
  alignas(32) uint8_t window[(64 + 7) * (64 + 8)];
  const int win_stride = (win_w + 7) & ~7;
  const bool inside = x0 >= 0 && y0 >= 0 && x0 + win_w - 1 <= max_x && y0 + win_h - 1 <= max_y;
  const uint8_t* src;
  ptrdiff_t src_stride;
  if (inside) {
    src = ref.At(x0, y0);
    src_stride = ref.stride;
  } else {
    for (int j = 0; j < win_h; ++j) {
      const uint8_t* row = ref.Row(std::clamp(y0 + j, 0, max_y));
      uint8_t* out = window + j * win_stride;
      for (int i = 0; i < win_w; ++i) out[i] = row[std::clamp(x0 + i, 0, max_x)];
    }
    src = window;
    src_stride = win_stride;
  }
  if (!frac_x && !frac_y) {
    for (int j = 0; j < h; ++j) {
      const uint8_t* s = src + (j + kHalf) * src_stride + kHalf;
      int16_t* d = dst + j * dst_stride;
      for (int i = 0; i < w; ++i) d[i] = static_cast<int16_t>(s[i] << 6);
    }
    return;
  }
  if (!frac_y) {
    for (int j = 0; j < h; ++j) {
      const uint8_t* s = src + (j + kHalf) * src_stride;
      int16_t* d = dst + j * dst_stride;
      for (int i = 0; i < w; ++i) {
        int sum = 0;
        for (int k = 0; k < kTaps; ++k) sum += cx[k] * s[i + k];
        d[i] = static_cast<int16_t>(sum);
      }
    }
    return;
  }
  if (!frac_x) {
    for (int j = 0; j < h; ++j) {
      const uint8_t* s = src + j * src_stride + kHalf;
      int16_t* d = dst + j * dst_stride;
      for (int i = 0; i < w; ++i) {
        int sum = 0;
        for (int k = 0; k < kTaps; ++k) sum += cy[k] * s[i + k * src_stride];
        d[i] = static_cast<int16_t>(sum);
      }
    }
    return;
  }
  alignas(32) int16_t temp[(64 + 7) * 64];
  for (int j = 0; j < win_h; ++j) {
    const uint8_t* s = src + j * src_stride;
    int16_t* t = temp + j * w;
    for (int i = 0; i < w; ++i) {
      int sum = 0;
      for (int k = 0; k < kTaps; ++k) sum += cx[k] * s[i + k];
      t[i] = static_cast<int16_t>(sum);
    }
  }
  for (int j = 0; j < h; ++j) {
    int16_t* d = dst + j * dst_stride;
    for (int i = 0; i < w; ++i) {
      int sum = 0;
      for (int k = 0; k < kTaps; ++k) sum += cy[k] * temp[(j + k) * w + i];
      d[i] = static_cast<int16_t>(sum >> 6);
    }
  }
}

}  // namespace

void InterpolateBlock(const Plane& ref, bool chroma, int x, int y, int w, int h, int mv_x, int mv_y, int16_t* dst,
                      int dst_stride) {
  if (chroma) {
    const int fx = mv_x & 7;
    const int fy = mv_y & 7;
    Interpolate<4>(ref, kChromaFilter[fx], kChromaFilter[fy], fx != 0, fy != 0, x + (mv_x >> 3) - 1,
                   y + (mv_y >> 3) - 1, w, h, dst, dst_stride);
  } else {
    const int fx = mv_x & 3;
    const int fy = mv_y & 3;
    Interpolate<8>(ref, kLumaFilter[fx], kLumaFilter[fy], fx != 0, fy != 0, x + (mv_x >> 2) - 3, y + (mv_y >> 2) - 3, w,
                   h, dst, dst_stride);
  }
}

void StoreUni(const int16_t* src, int src_stride, uint8_t* dst, int dst_stride, int w, int h) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) dst[j * dst_stride + i] = Clip8((src[j * src_stride + i] + 32) >> 6);
}

void StoreBi(const int16_t* a, const int16_t* b, int src_stride, uint8_t* dst, int dst_stride, int w, int h) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      dst[j * dst_stride + i] = Clip8((a[j * src_stride + i] + b[j * src_stride + i] + 64) >> 7);
}

void StoreUniWeighted(const int16_t* src, int src_stride, uint8_t* dst, int dst_stride, int w, int h, int log2_denom,
                      int weight, int offset) {
  const int log2_wd = log2_denom + 6;
  const int round = 1 << (log2_wd - 1);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      dst[j * dst_stride + i] = Clip8(((src[j * src_stride + i] * weight + round) >> log2_wd) + offset);
}

void StoreBiWeighted(const int16_t* a, const int16_t* b, int src_stride, uint8_t* dst, int dst_stride, int w, int h,
                     int log2_denom, int w0, int o0, int w1, int o1) {
  const int log2_wd = log2_denom + 6;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      dst[j * dst_stride + i] = Clip8(
          (a[j * src_stride + i] * w0 + b[j * src_stride + i] * w1 + ((o0 + o1 + 1) << log2_wd)) >> (log2_wd + 1));
}

}  // namespace ovx_h265d
