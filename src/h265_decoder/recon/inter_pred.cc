#include "h265_decoder/recon/inter_pred.h"

#include <algorithm>
#include <cstring>

#include "h265_common/interp_tables.h"

namespace ovx_h265d {
namespace {

constexpr const auto& kLumaFilter = ovx_h265::kLumaInterpFilter;
constexpr const auto& kChromaFilter = ovx_h265::kChromaInterpFilter;

// The kernel slot of each pair of fractions, indexed by the x fraction shifted up by kBits plus the y
// fraction: one load in place of two tests.
template <int kBits>
struct KindTable {
  uint8_t kind[1 << (2 * kBits)];
  constexpr KindTable() : kind() {
    for (int i = 0; i < (1 << (2 * kBits)); ++i) {
      kind[i] = static_cast<uint8_t>(((i >> kBits) != 0 ? kMcHorizontal : 0) |
                                     ((i & ((1 << kBits) - 1)) != 0 ? kMcVertical : 0));
    }
  }
};
constexpr KindTable<2> kLumaKind;
constexpr KindTable<3> kChromaKind;

}  // namespace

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
// samples repeated there and then filtered; apart from the hot path, whose frame stays small.
template <int kTaps, typename Fn, typename Out, typename Stride>
[[gnu::noinline]] void InterpolateCopied(const Fn& kernel, const Plane& ref, const int8_t* cx, const int8_t* cy, int x0,
                                         int y0, int w, int h, Out* dst, Stride dst_stride) {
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
  kernel(window, win_stride, dst, dst_stride, w, h, cx, cy);
}

// The kernels write 14-bit predictions (InterpolateFn) or 8-bit samples (InterpolateUniFn).
template <int kTaps, typename Fn, typename Out, typename Stride>
void Interpolate(const Fn* kernels, const Plane& ref, const int8_t* cx, const int8_t* cy, bool frac_x, bool frac_y,
                 int x0, int y0, int w, int h, Out* dst, Stride dst_stride) {
  const Fn kernel = kernels[(frac_x ? kMcHorizontal : 0) | (frac_y ? kMcVertical : 0)];
  if (const uint8_t* src = WindowInPlace<kTaps>(ref, x0, y0, w, h)) {
    kernel(src, ref.stride, dst, dst_stride, w, h, cx, cy);
  } else {
    InterpolateCopied<kTaps>(kernel, ref, cx, cy, x0, y0, w, h, dst, dst_stride);
  }
}

template <typename Fn, typename Out, typename Stride>
void InterpolateWith(const Fn* luma, const Fn* chroma_kernels, const Plane& ref, bool chroma, int x, int y, int w,
                     int h, int mv_x, int mv_y, Out* dst, Stride dst_stride) {
  if (chroma) {
    const int fx = mv_x & 7;
    const int fy = mv_y & 7;
    Interpolate<4>(chroma_kernels, ref, kChromaFilter[fx], kChromaFilter[fy], fx != 0, fy != 0, x + (mv_x >> 3) - 1,
                   y + (mv_y >> 3) - 1, w, h, dst, dst_stride);
  } else {
    const int fx = mv_x & 3;
    const int fy = mv_y & 3;
    Interpolate<8>(luma, ref, kLumaFilter[fx], kLumaFilter[fy], fx != 0, fy != 0, x + (mv_x >> 2) - 3,
                   y + (mv_y >> 2) - 3, w, h, dst, dst_stride);
  }
}

}  // namespace

bool InterpolateBlock(const H265D_KERNEL_TABLE& dsp, const Plane& ref, bool chroma, int x, int y, int w, int h,
                      int mv_x, int mv_y, int16_t* dst, int dst_stride) {
  InterpolateWith(dsp.luma, dsp.chroma, ref, chroma, x, y, w, h, mv_x, mv_y, dst, dst_stride);
  return InOffsetForm(!chroma, (mv_x & 3) != 0, (mv_y & 3) != 0);
}

namespace {

// One plane's default uni-prediction: a whole-sample vector whose block lies inside the plane copies
// its rows; anything else goes through the kernels.
template <int kTaps, int kFracBits, size_t kFilters>
[[gnu::always_inline]] inline void PredictUniPlane(CopyBlockFn copy, const InterpolateUniFn* kernels,
                                                   const int8_t (&filters)[kFilters][kTaps], const Plane& ref,
                                                   Plane& cur, int x, int y, int w, int h, int mv_x, int mv_y) {
  constexpr int kFracMask = (1 << kFracBits) - 1;
  constexpr int kHalf = kTaps / 2 - 1;
  const int fx = mv_x & kFracMask;
  const int fy = mv_y & kFracMask;
  const int rx = x + (mv_x >> kFracBits);
  const int ry = y + (mv_y >> kFracBits);
  uint8_t* dst = cur.At(x, y);
  if ((fx | fy) == 0 && rx >= 0 && ry >= 0 && rx + w <= ref.width && ry + h <= ref.height) {
    copy(ref.At(rx, ry), ref.stride, dst, cur.stride, w, h);
    return;
  }
  Interpolate<kTaps>(kernels, ref, filters[fx], filters[fy], fx != 0, fy != 0, rx - kHalf, ry - kHalf, w, h, dst,
                     static_cast<ptrdiff_t>(cur.stride));
}

// The first reference sample of the window of a block whose filter starts reading at (x0, y0), in a
// plane whose margins repeat its edges and hold the window: a window wholly beyond an edge reads only the
// edge samples, so it is moved to just beyond the edge, where the margins hold the same samples.
template <int kTaps>
[[gnu::always_inline]] inline void ClampWindow(const Plane& ref, int& x0, int& y0, int w, int h) {
  x0 = std::clamp(x0, 2 - kTaps - w, ref.width - 1);
  y0 = std::clamp(y0, 2 - kTaps - h, ref.height - 1);
}

// The chroma planes that a block reads and writes, and its vector's eighth-sample fractions.
struct ChromaBlock {
  ChromaBlock(const Frame& ref, Frame& cur, int mv_x, int mv_y)
      : ref_cb(ref.planes[1]),
        ref_cr(ref.planes[2]),
        cb(cur.planes[1]),
        cr(cur.planes[2]),
        fx(mv_x & 7),
        fy(mv_y & 7) {}
  const Plane& ref_cb;
  const Plane& ref_cr;
  Plane& cb;
  Plane& cr;
  const int fx;
  const int fy;
};

// Default uni-prediction of both chroma planes where ServesInPlace holds: one window position for both.
[[gnu::always_inline]] inline void PredictUniChromaInPlace(const H265D_KERNEL_TABLE& dsp, const Frame& ref, Frame& cur,
                                                           int x, int y, int w, int h, int mv_x, int mv_y) {
  const auto [ref_cb, ref_cr, cb, cr, fx, fy] = ChromaBlock(ref, cur, mv_x, mv_y);
  int rx = x + (mv_x >> 3);
  int ry = y + (mv_y >> 3);
  uint8_t* dst_cb = cb.At(x, y);
  uint8_t* dst_cr = cr.At(x, y);
  const ptrdiff_t stride = ref_cb.stride;
  const ptrdiff_t dst_stride = cb.stride;
  if ((fx | fy) == 0 && rx >= 0 && ry >= 0 && rx + w <= ref_cb.width && ry + h <= ref_cb.height) {
    dsp.pfnBlockCopy(ref_cb.At(rx, ry), stride, dst_cb, dst_stride, w, h);
    dsp.pfnBlockCopy(ref_cr.At(rx, ry), stride, dst_cr, dst_stride, w, h);
    return;
  }
  rx -= 1;
  ry -= 1;
  ClampWindow<4>(ref_cb, rx, ry, w, h);
  const uint8_t* src_cb = ref_cb.At(rx, ry);
  const uint8_t* src_cr = ref_cr.At(rx, ry);
  dsp.chroma_uni_pair[kChromaKind.kind[(fx << 3) | fy]](src_cb, src_cr, stride, dst_cb, dst_cr, dst_stride, w, h,
                                                        kChromaFilter[fx], kChromaFilter[fy]);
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
    const int fx = mv_x & 3;
    const int fy = mv_y & 3;
    int rx = x + (mv_x >> 2);
    int ry = y + (mv_y >> 2);
    uint8_t* dst = luma.At(x, y);
    if ((fx | fy) == 0 && rx >= 0 && ry >= 0 && rx + w <= ref_luma.width && ry + h <= ref_luma.height) {
      dsp.pfnBlockCopy(ref_luma.At(rx, ry), ref_luma.stride, dst, luma.stride, w, h);
    } else {
      const InterpolateUniFn kernel = dsp.luma_uni[kLumaKind.kind[(fx << 2) | fy]];
      rx -= 3;
      ry -= 3;
      ClampWindow<8>(ref_luma, rx, ry, w, h);
      kernel(ref_luma.At(rx, ry), ref_luma.stride, dst, luma.stride, w, h, kLumaFilter[fx], kLumaFilter[fy]);
    }
    PredictUniChromaInPlace(dsp, ref, cur, cx, cy, cw, ch, mv_x, mv_y);
    return;
  }
  PredictUniPlane<8, 2>(dsp.pfnBlockCopy, dsp.luma_uni, kLumaFilter, ref.planes[0], cur.planes[0], x, y, w, h, mv_x,
                        mv_y);
  const auto [ref_cb, ref_cr, cb, cr, fx, fy] = ChromaBlock(ref, cur, mv_x, mv_y);
  // Both chroma planes' blocks in one pass of the kernels, where both windows are read in place with
  // one stride and written with another.
  if (fx != 0 && fy != 0 && ref_cb.stride == ref_cr.stride && cb.stride == cr.stride) {
    const int x0 = cx + (mv_x >> 3) - 1;
    const int y0 = cy + (mv_y >> 3) - 1;
    const uint8_t* src_cb = WindowInPlace<4>(ref_cb, x0, y0, cw, ch);
    const uint8_t* src_cr = WindowInPlace<4>(ref_cr, x0, y0, cw, ch);
    if (src_cb && src_cr) {
      dsp.chroma_uni_pair[kMcBoth](src_cb, src_cr, ref_cb.stride, cb.At(cx, cy), cr.At(cx, cy), cb.stride, cw, ch,
                                   kChromaFilter[fx], kChromaFilter[fy]);
      return;
    }
  }
  PredictUniPlane<4, 3>(dsp.pfnBlockCopy, dsp.chroma_uni, kChromaFilter, ref_cb, cb, cx, cy, cw, ch, mv_x, mv_y);
  PredictUniPlane<4, 3>(dsp.pfnBlockCopy, dsp.chroma_uni, kChromaFilter, ref_cr, cr, cx, cy, cw, ch, mv_x, mv_y);
}

}  // namespace ovx_h265d
