#include <algorithm>

#include "common_video/colour/colour_convert.h"

namespace ovx_engine {
namespace {

namespace rows {
#include "common_video/colour/colour_rows_inl.h"
}

// The dispatcher's own I420 to 24/32-bit conversion: every pixel's chroma is interpolated from its sample
// and the three nearest neighbours with weights 9, 3, 3, 1, which keeps colour edges from stair-stepping
// when the picture is shown at its own size.
template <bool kBottomUp24>
void InterpolatedFromI420(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t dst_stride) {
  const uint32_t cw = width / 2, ch = height / 2;
  // Bottom-up rows closer together than a row's pixels would overlap and run past the picture.
  if (cw == 0 || ch == 0 || (kBottomUp24 && dst_stride < width)) return;
  const uint8_t* y_plane = src;
  const uint8_t* u_plane = src + static_cast<size_t>(width) * height;
  const uint8_t* v_plane = src + static_cast<size_t>(width) * height * 5 / 4;
  auto neighbour = [](uint32_t pos, uint32_t size) -> int {
    if (pos == 0 || pos + 1 >= size) return 0;
    return (pos & 1) ? 1 : -1;
  };
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t cy = std::min(y / 2, ch - 1);
    const uint32_t ny = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{cy} + neighbour(y, height), 0, ch - 1));
    // Bottom-up rows count back from the end of a width x height picture, dst_stride pixels apart.
    const int64_t row24 = int64_t{width} * height - int64_t{dst_stride} * (y + 1);
    if (kBottomUp24 && row24 < 0) break;
    uint8_t* out = kBottomUp24 ? dst + row24 * 3 : dst + static_cast<size_t>(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t cx = std::min(x / 2, cw - 1);
      const uint32_t nx = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{cx} + neighbour(x, width), 0, cw - 1));
      auto up = [&](const uint8_t* plane) {
        const int c = plane[cy * cw + cx], h = plane[cy * cw + nx];
        const int v = plane[ny * cw + cx], d = plane[ny * cw + nx];
        return ((32 * c + 8 * (d + 3 * v + 5 * c + 3 * h)) >> 7) - 128;
      };
      const int cu = up(u_plane), cv = up(v_plane);
      const int luma = (y_plane[static_cast<size_t>(y) * width + x] - 16) * 74;
      const uint8_t r = rows::ClampByte((luma + 102 * cv) >> 6);
      const uint8_t g = rows::ClampByte((luma - 25 * cu - 52 * cv) >> 6);
      const uint8_t b = rows::ClampByte((luma + 127 * cu) >> 6);
      if (kBottomUp24) {
        out[3 * x] = b;
        out[3 * x + 1] = g;
        out[3 * x + 2] = r;
      } else {
        out[4 * x] = b;
        out[4 * x + 1] = g;
        out[4 * x + 2] = r;
        out[4 * x + 3] = 255;
      }
    }
  }
}

}  // namespace

// The strided I420 layout of the dispatchers gives each chroma plane (height x stride) / 4 bytes at a stride
// of (stride + 1) / 2. That holds the chroma of an even picture at an even stride exactly; an odd row or
// column would need one more chroma row or column, and an odd stride leaves the planes overlapping. So odd
// pictures convert over their even part (the last row or column is left as it was) and an odd stride, or
// one below the width, converts nothing.
namespace {
bool StridedLayoutHolds(uint32_t even_width, uint32_t stride) { return stride % 2 == 0 && stride >= even_width; }
}  // namespace

uint32_t ColorConvertToI420(int id, const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                            uint32_t src_stride, uint32_t dst_stride, const CpuInfo& cpu) {
  const uint32_t result = (dst_stride / 2) * height * 3;
  const uint32_t even_w = width & ~1u, even_h = height & ~1u;
  const int w = static_cast<int>(even_w), h = static_cast<int>(even_h);
  if (w == 0 || h == 0 || src_stride < width) return result;
  const size_t luma = static_cast<size_t>(height) * dst_stride;
  const int cs = static_cast<int>((dst_stride + 1) / 2);
  const I420Planes strided{dst, static_cast<int>(dst_stride), dst + luma, cs, dst + luma + luma / 4, cs};
  const bool packed_layout = id == kColourI422 || id == kColourI444;
  if (!packed_layout && !StridedLayoutHolds(even_w, dst_stride)) return result;
  switch (id) {
    case kColourYuy2:
      YUY2ToI420(src, static_cast<int>(src_stride * 2), strided, w, h, cpu);
      break;
    case kColourUyvy:
      UYVYToI420(src, static_cast<int>(src_stride * 2), strided, w, h, cpu);
      break;
    case kColourRgb24BottomUp:
      // The even part of a bottom-up picture is its top rows: the last ones in memory.
      RGB24ToI420(src + static_cast<size_t>(height - even_h) * src_stride * 3, static_cast<int>(src_stride * 3),
                  strided, w, h, cpu);
      break;
    case kColourBgra32:
      ARGBToI420(src, static_cast<int>(src_stride * 4), strided, w, h, cpu);
      break;
    case kColourAbgr32In:
      ABGRToI420(src, static_cast<int>(src_stride * 4), strided, w, h, cpu);
      break;
    case kColourRgba32:
      RGBAToI420(src, static_cast<int>(src_stride * 4), strided, w, h, cpu);
      break;
    case kColourI422:
    case kColourI444: {
      // Every stride from the width: luma rows of width bytes, chroma rows of width / 2.
      const size_t area = static_cast<size_t>(width) * height;
      const int full = static_cast<int>(width), half = static_cast<int>(width / 2);
      const I420Planes packed{dst, full, dst + area, half, dst + area * 5 / 4, half};
      if (id == kColourI422) {
        I422ToI420({src, full, src + area, half, src + area * 3 / 2, half}, packed, w, h, cpu);
      } else {
        I444ToI420({src, full, src + area, full, src + 2 * area, full}, packed, w, h, cpu);
      }
      break;
    }
    default:
      break;
  }
  return result;
}

uint32_t ColorConvertFromI420(int id, const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                              uint32_t src_stride, uint32_t dst_stride, const CpuInfo& cpu) {
  const uint32_t even_w = width & ~1u;
  const int w = static_cast<int>(even_w), h = static_cast<int>(height & ~1u);
  const size_t luma = static_cast<size_t>(height) * src_stride;
  const int cs = static_cast<int>((src_stride + 1) / 2);
  const ConstI420Planes strided{src, static_cast<int>(src_stride), src + luma, cs, src + luma + luma / 4, cs};
  const bool strided_id = id == kColourBgra32 || id == kColourAbgr32 || id == kColourRgba32;
  if (strided_id && (w == 0 || h == 0 || !StridedLayoutHolds(even_w, src_stride) || dst_stride < even_w)) {
    return width * height * 4;
  }
  switch (id) {
    case kColourBgra32Packed:
      InterpolatedFromI420<false>(src, dst, width, height, dst_stride);
      return width * height * 4;
    case kColourRgb24BottomUp:
      InterpolatedFromI420<true>(src, dst, width, height, dst_stride);
      return width * height * 3;
    case kColourBgra32:
      I420ToARGB(strided, dst, static_cast<int>(dst_stride * 4), w, h, cpu);
      break;
    case kColourAbgr32:
      I420ToABGR(strided, dst, static_cast<int>(dst_stride * 4), w, h, cpu);
      break;
    case kColourRgba32:
      I420ToRGBA(strided, dst, static_cast<int>(dst_stride * 4), w, h, cpu);
      break;
    default:
      break;
  }
  return width * height * 4;
}

}  // namespace ovx_engine
