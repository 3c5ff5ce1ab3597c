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

void InterpolateBlock(const Plane& ref, bool chroma, int x, int y, int w, int h, int mv_x, int mv_y, int16_t* dst,
                      int dst_stride) {
  const int frac_bits = chroma ? 3 : 2;
  const int taps = chroma ? 4 : 8;
  const int half = taps / 2 - 1;  // taps before the sample: 3 for luma, 1 for chroma
  const int fx = mv_x & ((1 << frac_bits) - 1);
  const int fy = mv_y & ((1 << frac_bits) - 1);
  const int x0 = x + (mv_x >> frac_bits) - half;
  const int y0 = y + (mv_y >> frac_bits) - half;
  const int8_t* cx = chroma ? kChromaFilter[fx] : kLumaFilter[fx];
  const int8_t* cy = chroma ? kChromaFilter[fy] : kLumaFilter[fy];
  const int max_x = ref.width - 1;
  const int max_y = ref.height - 1;
  // Fetch the reference window with its edges repeated, then filter rows and columns.
  const int win_w = w + taps - 1;
  const int win_h = h + taps - 1;
  uint8_t window[(64 + 7) * (64 + 7)];
  int col_index[64 + 7];
  for (int i = 0; i < win_w; ++i) col_index[i] = std::clamp(x0 + i, 0, max_x);
  for (int j = 0; j < win_h; ++j) {
    const uint8_t* row = ref.Row(std::clamp(y0 + j, 0, max_y));
    uint8_t* out = window + j * win_w;
    if (x0 >= 0 && x0 + win_w - 1 <= max_x) {
      std::copy(row + x0, row + x0 + win_w, out);
    } else {
      for (int i = 0; i < win_w; ++i) out[i] = row[col_index[i]];
    }
  }
  if (fx == 0 && fy == 0) {
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        dst[j * dst_stride + i] = static_cast<int16_t>(window[(j + half) * win_w + i + half] << 6);
    return;
  }
  if (fy == 0) {
    for (int j = 0; j < h; ++j) {
      const uint8_t* s = window + (j + half) * win_w;
      for (int i = 0; i < w; ++i) {
        int sum = 0;
        for (int k = 0; k < taps; ++k) sum += cx[k] * s[i + k];
        dst[j * dst_stride + i] = static_cast<int16_t>(sum);
      }
    }
    return;
  }
  if (fx == 0) {
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        int sum = 0;
        for (int k = 0; k < taps; ++k) sum += cy[k] * window[(j + k) * win_w + i + half];
        dst[j * dst_stride + i] = static_cast<int16_t>(sum);
      }
    }
    return;
  }
  int16_t temp[(64 + 7) * 64];
  for (int j = 0; j < win_h; ++j) {
    const uint8_t* s = window + j * win_w;
    for (int i = 0; i < w; ++i) {
      int sum = 0;
      for (int k = 0; k < taps; ++k) sum += cx[k] * s[i + k];
      temp[j * w + i] = static_cast<int16_t>(sum);
    }
  }
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      int sum = 0;
      for (int k = 0; k < taps; ++k) sum += cy[k] * temp[(j + k) * w + i];
      dst[j * dst_stride + i] = static_cast<int16_t>(sum >> 6);
    }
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
