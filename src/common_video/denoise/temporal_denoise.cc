/*
 * Smooths I420 frames plane by plane, for a context that is fed one frame after another. Init
 * builds four correction tables and a history for each plane, and Process runs FilterPlane over
 * luma with tables 0 and 1 and over chroma with 2 and 3. Each result is also stored as the history
 * that the next frame is blended with. Process refuses frames until Init has succeeded, and Free
 * or another Init drops the history.
 */
#include "common_video/denoise/temporal_denoise.h"

#include <algorithm>
#include <cmath>

namespace ovx_engine {
namespace {

constexpr double kStrengths[4] = {4.0, 6.0, 3.0, 4.5};

// The weight curve: close to the difference itself for small differences, falling to zero for large ones,
// one quarter where the difference equals the strength.
constexpr size_t kTableSize = 8192;
void BuildTable(double strength, int16_t* table) {
  // Solves (1 - strength / 255)^k = 1/4 for k; the cap keeps the logarithm's argument positive,
  // and the small constant keeps strength 0 from dividing by log(1) = 0.
  const double k = std::log(0.25) / std::log(1 - std::min(strength, 252.0) / 255 - 0.00001);
  for (int i = 0; i < 8192; ++i) {
    // Entry i serves the 16 differences from 16 (i - 4096) on, and d is their midpoint in pixel
    // levels: i = 4096 covers 0..15, giving 7.5 / 256 = 15 / 512. Keep it in step with the index
    // in Correction.
    const double d = (32.0 * i - 131057.0) / 512.0;
    // At i = 0, d is about -255.97, so without the clamp pow would get a negative base and return
    // NaN.
    const double v = 256 * d * std::pow(std::max(0.0, 1 - std::fabs(d) / 255), k);
    table[static_cast<size_t>(i)] = static_cast<int16_t>(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5));
  }
}

// The largest value, 65407, still fits the 16-bit buffers.
inline int32_t Q(uint8_t p) { return p * 256 + 127; }

}  // namespace

int32_t TemporalDenoiseContext::Init(int32_t width, int32_t height) {
  Free();
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return -1;
  const size_t luma = static_cast<size_t>(width) * height, chroma = static_cast<size_t>(width / 2) * (height / 2);
  bool ok = line_.Resize(static_cast<size_t>(width)) && history_[0].Resize(luma) && history_[1].Resize(chroma) &&
            history_[2].Resize(chroma);
  for (size_t t = 0; t < 4 && ok; ++t) {
    ok = tables_[t].Resize(kTableSize);
    if (ok) BuildTable(kStrengths[t], tables_[t].data());
  }
  if (!ok) {
    Free();
    return -1;
  }
  // Set last, because Process takes a zero width_ as a context that is not ready.
  width_ = width;
  height_ = height;
  return 0;
}

void TemporalDenoiseContext::Free() {
  for (auto& t : tables_) t.Resize(0);
  line_.Resize(0);
  for (auto& h : history_) h.Resize(0);
  primed_ = false;
  width_ = height_ = 0;
}

// Needs w and h of at least 1. Each source sample is read before its position in dst is written,
// so both may be the same plane. Row 0 refills line_, so nothing carries over from the plane
// filtered before.
void TemporalDenoiseContext::FilterPlane(const uint8_t* src, uint8_t* dst, int w, int h, int a, int b, uint16_t* hist) {
  if (!primed_) {  // the first frame is blended with itself
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) hist[i] = static_cast<uint16_t>(Q(src[i]));
  }
  // Row 0: horizontal recursion, then the temporal blend.
  int32_t hv = Q(src[0]);
  for (int x = 0; x < w; ++x) {
    const int32_t c = Q(src[x]);
    // A step of four levels (1024) reads entry 4160 and moves the sample by about a quarter of it;
    // across a step of 100 levels the correction is zero and the edge stays.
    hv = static_cast<uint16_t>(c + Correction(a, hv - c));
    line_[static_cast<size_t>(x)] = static_cast<uint16_t>(hv);
    const int32_t t = static_cast<uint16_t>(hv + Correction(b, hist[static_cast<size_t>(x)] - hv));
    hist[static_cast<size_t>(x)] = static_cast<uint16_t>(t);
    dst[x] = static_cast<uint8_t>(t >> 8);
  }
  // Later rows: the horizontal result is pulled towards the row above, the recursion along the row goes on
  // from the purely horizontal value.
  for (int y = 1; y < h; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * w;
    uint8_t* d = dst + static_cast<size_t>(y) * w;
    uint16_t* hr = hist + static_cast<size_t>(y) * w;
    int32_t hx = Q(s[0]);
    for (int x = 0; x < w; ++x) {
      const int32_t v = static_cast<uint16_t>(hx + Correction(a, line_[static_cast<size_t>(x)] - hx));
      line_[static_cast<size_t>(x)] = static_cast<uint16_t>(v);
      // Moves hx on to the next column; the last column has no sample to its right to read.
      if (x < w - 1) {
        const int32_t c = Q(s[x + 1]);
        hx = static_cast<uint16_t>(c + Correction(a, hx - c));
      }
      const int32_t t = static_cast<uint16_t>(v + Correction(b, hr[x] - v));
      hr[x] = static_cast<uint16_t>(t);
      d[x] = static_cast<uint8_t>(t >> 8);
    }
  }
}

int32_t TemporalDenoiseContext::Process(const TemporalDenoisePicture& src, TemporalDenoisePicture& dst) {
  // Checked before any plane is filtered, so a refused frame leaves the history as it was.
  if (width_ == 0 || src.width != width_ || src.height != height_ || dst.width != src.width ||
      dst.height != src.height || src.y == nullptr || src.u == nullptr || src.v == nullptr || dst.y == nullptr ||
      dst.u == nullptr || dst.v == nullptr) {
    return -1;
  }
  FilterPlane(src.y, dst.y, width_, height_, 0, 1, history_[0].data());
  // A picture one sample wide or high has empty chroma planes, and FilterPlane reads src[0]
  // unconditionally.
  if (width_ >= 2 && height_ >= 2) {
    FilterPlane(src.u, dst.u, width_ / 2, height_ / 2, 2, 3, history_[1].data());
    FilterPlane(src.v, dst.v, width_ / 2, height_ / 2, 2, 3, history_[2].data());
  }
  // Only now, since all three planes test the flag to seed their own history.
  primed_ = true;
  return 0;
}

int32_t TemporalDenoiseInit(TemporalDenoiseContext* ctx, int32_t width, int32_t height) {
  return ctx != nullptr ? ctx->Init(width, height) : -1;
}
int32_t TemporalDenoiseProcess(TemporalDenoiseContext* ctx, const TemporalDenoisePicture* src,
                               TemporalDenoisePicture* dst) {
  return ctx != nullptr && src != nullptr && dst != nullptr ? ctx->Process(*src, *dst) : -1;
}
void TemporalDenoiseFree(TemporalDenoiseContext* ctx) {
  if (ctx != nullptr) ctx->Free();
}

}  // namespace ovx_engine
