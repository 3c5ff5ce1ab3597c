#include "h265_decoder/recon/inter_pred.h"

#include <algorithm>
#include <cstring>

namespace ovx_h265d {
namespace {

// Points the kernel at the reference window of the block. In a plane whose margins repeat its edges the
// window is read in place: a window that lies wholly beyond an edge reads the edge samples only, so it
// is moved to just beyond the edge, where the margins hold the same samples. Otherwise the window is
// copied with the plane's edge samples repeated where it reaches outside the plane.
// 8 spare columns: the kernels read whole vectors.
constexpr int kSpare = 8;

// The window of a block whose top-left reference sample is (x0, y0), where it can be read in place, or null.
template <int kTaps>
[[gnu::always_inline]] inline const uint8_t* WindowInPlace(const Plane& ref, int x0, int y0, int w, int h) {
  const int max_x = ref.width - 1;
  const int max_y = ref.height - 1;
  const int win_w = w + kTaps - 1;
  const int win_h = h + kTaps - 1;
  if (ref.extended && ref.margin_x >= win_w + kSpare && ref.margin_y >= win_h)
    return ref.At(std::clamp(x0, 1 - win_w, max_x), std::clamp(y0, 1 - win_h, max_y));
  if (x0 >= 0 && y0 >= 0 && x0 + win_w + kSpare <= ref.stride && x0 + win_w - 1 <= max_x && y0 + win_h - 1 <= max_y)
    return ref.At(x0, y0);
  return nullptr;
}

// A window that reaches outside a plane whose margins cannot serve it, copied with the plane's edge
// samples repeated there, and `predict` called on the copy; apart from the hot path, whose frame stays small.
template <int kTaps, typename Predict>
[[gnu::noinline]] void PredictFromCopy(const Plane& ref, int x0, int y0, int w, int h, const Predict& predict) {
  constexpr int kHalf = kTaps / 2 - 1;
  const int max_x = ref.width - 1;
  const int max_y = ref.height - 1;
  const int win_w = w + kTaps - 1;
  const int win_h = h + kTaps - 1;
  alignas(32) uint8_t window[(64 + 7) * (64 + 16)];
  const int win_stride = (win_w + 15) & ~7;
  // Columns left of the plane repeat its first sample, those right of it its last; the ones between
  // are copied.
  const int left = std::clamp(-x0, 0, win_w);
  const int inside_end = std::clamp(max_x + 1 - x0, left, win_w);
  for (int j = 0; j < win_h; ++j) {
    const uint8_t* row = ref.Row(std::clamp(y0 + j, 0, max_y));
    uint8_t* out = window + j * win_stride;
    std::memset(out, row[0], static_cast<size_t>(left));
    if (inside_end > left) std::memcpy(out + left, row + x0 + left, static_cast<size_t>(inside_end - left));
    std::memset(out + inside_end, row[max_x], static_cast<size_t>(win_w - inside_end));
    std::memset(out + win_w, 0, static_cast<size_t>(win_stride - win_w));
  }
  predict(window + kHalf * win_stride + kHalf, static_cast<ptrdiff_t>(win_stride));
}

// Calls `predict` with the block's top-left reference sample and its stride, for a block at (x, y) in
// the reference's integer sample units: in place where the window can be read there, else from a copy.
template <int kTaps, typename Predict>
void PredictFrom(const Plane& ref, int x, int y, int w, int h, const Predict& predict) {
  constexpr int kHalf = kTaps / 2 - 1;
  if (const uint8_t* window = WindowInPlace<kTaps>(ref, x - kHalf, y - kHalf, w, h)) {
    predict(window + kHalf * ref.stride + kHalf, static_cast<ptrdiff_t>(ref.stride));
  } else {
    PredictFromCopy<kTaps>(ref, x - kHalf, y - kHalf, w, h, predict);
  }
}

}  // namespace

bool PredictFirst(const H265D_KERNEL_TABLE& dsp, const Plane& ref, bool chroma, int x, int y, int w, int h, int mv_x,
                  int mv_y, int16_t* dst) {
  if (chroma) {
    const int fx = mv_x & 7;
    const int fy = mv_y & 7;
    const McChromaFirstFn kernel = dsp.pfnMcChromaFirst[McKind(fx, fy)];
    PredictFrom<4>(ref, x + (mv_x >> 3), y + (mv_y >> 3), w, h,
                   [&](const uint8_t* src, ptrdiff_t stride) { kernel(dst, kPredStride, src, stride, w, h, fx, fy); });
    return false;
  }
  const int fx = mv_x & 3;
  const int fy = mv_y & 3;
  const McLumaFirstFn kernel = dsp.pfnMcLumaFirst[LumaMcIndex(fx, fy)];
  PredictFrom<8>(ref, x + (mv_x >> 2), y + (mv_y >> 2), w, h,
                 [&](const uint8_t* src, ptrdiff_t stride) { kernel(dst, kPredStride, src, stride, w, h); });
  return InOffsetForm(true, fx != 0, fy != 0);
}

void PredictBiAvg(const H265D_KERNEL_TABLE& dsp, const Plane& ref, bool chroma, int x, int y, int w, int h, int mv_x,
                  int mv_y, const int16_t* first, bool first_offset_form, uint8_t* dst, ptrdiff_t dst_stride) {
  if (chroma) {
    const int fx = mv_x & 7;
    const int fy = mv_y & 7;
    const McChromaBiAvgFn kernel = dsp.pfnMcChromaBiAvg[McKind(fx, fy)];
    PredictFrom<4>(ref, x + (mv_x >> 3), y + (mv_y >> 3), w, h, [&](const uint8_t* src, ptrdiff_t stride) {
      kernel(dst, dst_stride, src, stride, first, w, h, fx, fy);
    });
    return;
  }
  const McLumaBiAvgFn kernel = dsp.pfnMcLumaBiAvg[LumaMcIndex(mv_x & 3, mv_y & 3)];
  PredictFrom<8>(ref, x + (mv_x >> 2), y + (mv_y >> 2), w, h, [&](const uint8_t* src, ptrdiff_t stride) {
    kernel(dst, dst_stride, src, stride, first, w, h, first_offset_form);
  });
}

void PredictUniPlane(const H265D_KERNEL_TABLE& dsp, const Plane& ref, bool chroma, int x, int y, int w, int h, int mv_x,
                     int mv_y, uint8_t* dst, ptrdiff_t dst_stride) {
  if (chroma) {
    const int fx = mv_x & 7;
    const int fy = mv_y & 7;
    const McChromaUniFn kernel = dsp.pfnMcChromaUni[McKind(fx, fy)];
    PredictFrom<4>(ref, x + (mv_x >> 3), y + (mv_y >> 3), w, h,
                   [&](const uint8_t* src, ptrdiff_t stride) { kernel(dst, dst_stride, src, stride, w, h, fx, fy); });
    return;
  }
  const McLumaUniFn kernel = dsp.pfnMcLumaUni[LumaMcIndex(mv_x & 3, mv_y & 3)];
  PredictFrom<8>(ref, x + (mv_x >> 2), y + (mv_y >> 2), w, h,
                 [&](const uint8_t* src, ptrdiff_t stride) { kernel(dst, dst_stride, src, stride, w, h); });
}

namespace {

// One plane's default uni-prediction; a whole-sample vector whose block lies inside the plane predicts
// the reference samples themselves, moved row by row since the block may meet them in the same picture.
void UniPlane(const H265D_KERNEL_TABLE& dsp, const Plane& ref, Plane& plane, bool chroma, Mv mv, int x, int y, int w,
              int h) {
  const int frac_mask = chroma ? 7 : 3;
  const int unit_shift = chroma ? 3 : 2;
  const int rx = x + (mv.x >> unit_shift);
  const int ry = y + (mv.y >> unit_shift);
  if ((mv.x & frac_mask) == 0 && (mv.y & frac_mask) == 0 && rx >= 0 && ry >= 0 && rx + w <= ref.width &&
      ry + h <= ref.height) {
    for (int j = 0; j < h; ++j) std::memmove(plane.At(x, y + j), ref.At(rx, ry + j), static_cast<size_t>(w));
    return;
  }
  PredictUniPlane(dsp, ref, chroma, x, y, w, h, mv.x, mv.y, plane.At(x, y), plane.stride);
}

}  // namespace

void McLumaUni(const H265D_KERNEL_TABLE& dsp, const Frame& ref, Frame& cur, Mv mv, int x, int y, int w, int h) {
  UniPlane(dsp, ref.planes[0], cur.planes[0], false, mv, x, y, w, h);
}

void McChromaUni(const H265D_KERNEL_TABLE& dsp, const Frame& ref, Frame& cur, Mv mv, int x, int y, int w, int h) {
  for (size_t c = 1; c < 3; ++c) UniPlane(dsp, ref.planes[c], cur.planes[c], true, mv, x >> 1, y >> 1, w >> 1, h >> 1);
}

void McLumaFirst(const H265D_KERNEL_TABLE& dsp, int16_t* pred, const Frame& ref, Mv mv, int x, int y, int w, int h,
                 bool& offset_form) {
  if (PredictFirst(dsp, ref.planes[0], false, x, y, w, h, mv.x, mv.y, pred)) offset_form = true;
}

void McChromaFirst(const H265D_KERNEL_TABLE& dsp, int16_t* pred_cb, int16_t* pred_cr, const Frame& ref, Mv mv, int x,
                   int y, int w, int h) {
  PredictFirst(dsp, ref.planes[1], true, x >> 1, y >> 1, w >> 1, h >> 1, mv.x, mv.y, pred_cb);
  PredictFirst(dsp, ref.planes[2], true, x >> 1, y >> 1, w >> 1, h >> 1, mv.x, mv.y, pred_cr);
}

void McLumaBi(const H265D_KERNEL_TABLE& dsp, const Frame& ref0, const Frame& ref1, Mv mv0, Mv mv1, int x, int y, int w,
              int h, int16_t* pred, Frame& cur) {
  bool offset_form = false;
  McLumaFirst(dsp, pred, ref0, mv0, x, y, w, h, offset_form);
  Plane& plane = cur.planes[0];
  PredictBiAvg(dsp, ref1.planes[0], false, x, y, w, h, mv1.x, mv1.y, pred, offset_form, plane.At(x, y), plane.stride);
}

void McChromaBi(const H265D_KERNEL_TABLE& dsp, const Frame& ref0, const Frame& ref1, Mv mv0, Mv mv1, int x, int y,
                int w, int h, int16_t* pred_cb, int16_t* pred_cr, Frame& cur) {
  McChromaFirst(dsp, pred_cb, pred_cr, ref0, mv0, x, y, w, h);
  const int cx = x >> 1, cy = y >> 1, cw = w >> 1, ch = h >> 1;
  for (size_t c = 1; c < 3; ++c) {
    Plane& plane = cur.planes[c];
    PredictBiAvg(dsp, ref1.planes[c], true, cx, cy, cw, ch, mv1.x, mv1.y, c == 1 ? pred_cb : pred_cr, false,
                 plane.At(cx, cy), plane.stride);
  }
}

namespace {

// The first reference sample of the window of a block whose filter starts reading at (x0, y0), in a
// plane whose margins repeat its edges and hold the window: a window wholly beyond an edge reads only the
// edge samples, so it is moved to just beyond the edge, where the margins hold the same samples.
template <int kTaps>
[[gnu::always_inline]] inline void ClampWindow(const Plane& ref, int& x0, int& y0, int w, int h) {
  x0 = std::clamp(x0, 2 - kTaps - w, ref.width - 1);
  y0 = std::clamp(y0, 2 - kTaps - h, ref.height - 1);
}

// Default uni-prediction of both chroma planes where ServesInPlace holds: one window position for both.
[[gnu::always_inline]] inline void PredictUniChromaInPlace(const H265D_KERNEL_TABLE& dsp, const Frame& ref, Frame& cur,
                                                           int x, int y, int w, int h, int mv_x, int mv_y) {
  const Plane& ref_cb = ref.planes[1];
  const Plane& ref_cr = ref.planes[2];
  Plane& cb = cur.planes[1];
  Plane& cr = cur.planes[2];
  const int fx = mv_x & 7;
  const int fy = mv_y & 7;
  int rx = x + (mv_x >> 3) - 1;
  int ry = y + (mv_y >> 3) - 1;
  ClampWindow<4>(ref_cb, rx, ry, w, h);
  const ptrdiff_t stride = ref_cb.stride;
  const McChromaUniFn kernel = dsp.pfnMcChromaUni[McKind(fx, fy)];
  kernel(cb.At(x, y), cb.stride, ref_cb.At(rx + 1, ry + 1), stride, w, h, fx, fy);
  kernel(cr.At(x, y), cr.stride, ref_cr.At(rx + 1, ry + 1), stride, w, h, fx, fy);
}

}  // namespace

bool ServesInPlace(const Frame& ref, const Frame& cur) {
  const Plane& luma = ref.planes[0];
  const Plane& cb = ref.planes[1];
  const Plane& cr = ref.planes[2];
  constexpr int kLumaWindow = 64 + 8 - 1;
  constexpr int kChromaWindow = 32 + 4 - 1;
  return luma.extended && cb.extended && cr.extended && luma.margin_x >= kLumaWindow + kSpare &&
         luma.margin_y >= kLumaWindow && cb.margin_x >= kChromaWindow + kSpare && cb.margin_y >= kChromaWindow &&
         cb.width == cr.width && cb.height == cr.height && cb.stride == cr.stride && cb.margin_x == cr.margin_x &&
         cb.margin_y == cr.margin_y && cur.planes[1].stride == cur.planes[2].stride;
}

void PredictUni(const H265D_KERNEL_TABLE& dsp, const Frame& ref, Frame& cur, bool in_place, int x, int y, int w, int h,
                int mv_x, int mv_y) {
  const int cx = x >> 1;
  const int cy = y >> 1;
  const int cw = w >> 1;
  const int ch = h >> 1;
  if (in_place && w <= 64 && h <= 64) [[likely]] {
    const Plane& ref_luma = ref.planes[0];
    Plane& luma = cur.planes[0];
    int rx = x + (mv_x >> 2) - 3;
    int ry = y + (mv_y >> 2) - 3;
    ClampWindow<8>(ref_luma, rx, ry, w, h);
    dsp.pfnMcLumaUni[LumaMcIndex(mv_x & 3, mv_y & 3)](luma.At(x, y), luma.stride, ref_luma.At(rx + 3, ry + 3),
                                                      ref_luma.stride, w, h);
    PredictUniChromaInPlace(dsp, ref, cur, cx, cy, cw, ch, mv_x, mv_y);
    return;
  }
  for (int c = 0; c < 3; ++c) {
    Plane& plane = cur.planes[static_cast<size_t>(c)];
    const bool chroma = c > 0;
    if (chroma) {
      PredictUniPlane(dsp, ref.planes[static_cast<size_t>(c)], true, cx, cy, cw, ch, mv_x, mv_y, plane.At(cx, cy),
                      plane.stride);
    } else {
      PredictUniPlane(dsp, ref.planes[0], false, x, y, w, h, mv_x, mv_y, plane.At(x, y), plane.stride);
    }
  }
}

}  // namespace ovx_h265d
