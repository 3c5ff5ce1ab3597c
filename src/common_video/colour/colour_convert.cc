#include "common_video/colour/colour_convert.h"

#include <algorithm>
#include <cstring>

#include "common_video/colour/colour_kernels.h"

namespace ovx_engine {
namespace {

using colour::Select;

bool Usable(const I420Planes& p) { return p.y != nullptr && p.u != nullptr && p.v != nullptr; }
bool Usable(const ConstI420Planes& p) { return p.y != nullptr && p.u != nullptr && p.v != nullptr; }

// Walks the picture in row pairs; an odd last row is its own pair (a row distance of 0).
template <class ToY, class ToUV>
void PackedPairs(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, ToY to_y,
                 ToUV to_uv) {
  for (int row = 0; row < height; row += 2) {
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(row) * src_stride;
    const bool pair = row + 1 < height;
    uint8_t* y0 = dst.y + static_cast<ptrdiff_t>(row) * dst.y_stride;
    const int c = row / 2;
    to_uv(r0, pair ? src_stride : 0, dst.u + static_cast<ptrdiff_t>(c) * dst.u_stride,
          dst.v + static_cast<ptrdiff_t>(c) * dst.v_stride, width);
    to_y(r0, y0, width);
    if (pair) to_y(r0 + src_stride, y0 + dst.y_stride, width);
  }
}

int ToI420(colour::PackedToYRow to_y, colour::PackedToUVRow to_uv, const uint8_t* src, int src_stride,
           const I420Planes& dst, int width, int height) {
  if (src == nullptr || !Usable(dst) || width <= 0 || height <= 0) return 0;
  PackedPairs(src, src_stride, dst, width, height, to_y, to_uv);
  return 0;
}

int FromI420(colour::I420ToRgb32Row row, const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width,
             int height) {
  if (dst == nullptr || !Usable(src) || width <= 0 || height <= 0) return 0;
  for (int r = 0; r < height; ++r) {
    const int c = r / 2;
    row(src.y + static_cast<ptrdiff_t>(r) * src.y_stride, src.u + static_cast<ptrdiff_t>(c) * src.u_stride,
        src.v + static_cast<ptrdiff_t>(c) * src.v_stride, dst + static_cast<ptrdiff_t>(r) * dst_stride, width);
  }
  return 0;
}

}  // namespace

int YUY2ToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  return ToI420(Select(colour::kYuy2ToYRowRows, cpu), Select(colour::kYuy2ToUVRowRows, cpu), src, src_stride, dst,
                width, height);
}
int UYVYToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  return ToI420(Select(colour::kUyvyToYRowRows, cpu), Select(colour::kUyvyToUVRowRows, cpu), src, src_stride, dst,
                width, height);
}
int ARGBToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  return ToI420(Select(colour::kBgraToYRowRows, cpu), Select(colour::kBgraToUVRowRows, cpu), src, src_stride, dst,
                width, height);
}
int RGBAToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  return ToI420(Select(colour::kRgbaToYRowRows, cpu), Select(colour::kRgbaToUVRowRows, cpu), src, src_stride, dst,
                width, height);
}
int ABGRToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  return ToI420(Select(colour::kAbgrToYRowRows, cpu), Select(colour::kAbgrToUVRowRows, cpu), src, src_stride, dst,
                width, height);
}

int RGB24ToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  if (src == nullptr || !Usable(dst) || width <= 0 || height <= 0) return 0;
  // B, G, R pixels are the 32-bit B, G, R, A ones without their fourth byte: each row pair is widened, a
  // segment of kSegment pixels at a time, into two scratch rows on the stack and converted by the 32-bit
  // rows, whose arithmetic is the same. Segments are even, so no chroma pair straddles two of them.
  constexpr int kSegment = 512;
  const auto to_y = Select(colour::kBgraToYRowRows, cpu);
  const auto to_uv = Select(colour::kBgraToUVRowRows, cpu);
  alignas(16) uint8_t wide[2][kSegment * 4];
  std::memset(wide, 255, sizeof(wide));
  uint8_t* const wa = wide[0];
  uint8_t* const wb = wide[1];
  auto widen = [&](const uint8_t* row, int n, uint8_t* out) {
    for (int x = 0; x < n; ++x) {
      out[4 * x] = row[3 * x];
      out[4 * x + 1] = row[3 * x + 1];
      out[4 * x + 2] = row[3 * x + 2];
    }
  };
  // Image row r is memory row height - 1 - r.
  auto row_at = [&](int r) { return src + static_cast<ptrdiff_t>(height - 1 - r) * src_stride; };
  for (int r = 0; r < height; r += 2) {
    const bool pair = r + 1 < height;
    uint8_t* y0 = dst.y + static_cast<ptrdiff_t>(r) * dst.y_stride;
    uint8_t* u = dst.u + static_cast<ptrdiff_t>(r / 2) * dst.u_stride;
    uint8_t* v = dst.v + static_cast<ptrdiff_t>(r / 2) * dst.v_stride;
    for (int x = 0; x < width; x += kSegment) {
      const int n = std::min(kSegment, width - x);
      widen(row_at(r) + 3 * x, n, wa);
      if (pair) widen(row_at(r + 1) + 3 * x, n, wb);
      to_uv(wa, pair ? wb - wa : 0, u + x / 2, v + x / 2, n);
      to_y(wa, y0 + x, n);
      if (pair) to_y(wb, y0 + dst.y_stride + x, n);
    }
  }
  return 0;
}

int NV12ToI420(const uint8_t* src_y, int src_y_stride, const uint8_t* src_uv, int src_uv_stride, bool swap_uv,
               const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  if (src_y == nullptr || src_uv == nullptr || !Usable(dst) || width <= 0 || height <= 0) return 0;
  for (int r = 0; r < height; ++r) {
    std::memcpy(dst.y + static_cast<ptrdiff_t>(r) * dst.y_stride, src_y + static_cast<ptrdiff_t>(r) * src_y_stride,
                static_cast<size_t>(width));
  }
  const auto split = Select(colour::kSplitUVRowRows, cpu);
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int r = 0; r < ch; ++r) {
    uint8_t* u = dst.u + static_cast<ptrdiff_t>(r) * dst.u_stride;
    uint8_t* v = dst.v + static_cast<ptrdiff_t>(r) * dst.v_stride;
    split(src_uv + static_cast<ptrdiff_t>(r) * src_uv_stride, swap_uv ? v : u, swap_uv ? u : v, cw);
  }
  return 0;
}

namespace {
// Sub-sampled chroma of one plane of `width` samples a row: rows (and, for 4:4:4, columns) paired and
// averaged with rounding up.
void HalveChroma(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height,
                 bool horizontal) {
  const int out_w = horizontal ? (width + 1) / 2 : width;
  for (int r = 0; r < height; r += 2) {
    const uint8_t* a = src + static_cast<ptrdiff_t>(r) * src_stride;
    const uint8_t* b = r + 1 < height ? a + src_stride : a;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r / 2) * dst_stride;
    if (!horizontal) {
      for (int x = 0; x < out_w; ++x) d[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
    } else {
      for (int x = 0; x < out_w; ++x) {
        const int x0 = 2 * x, x1 = 2 * x + 1 < width ? 2 * x + 1 : 2 * x;
        d[x] = static_cast<uint8_t>((a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2);
      }
    }
  }
}

int PlanarToI420(ConstI420Planes src, const I420Planes& dst, int width, int height, bool full_chroma) {
  if (!Usable(src) || !Usable(dst) || width <= 0 || height == 0 || height == INT32_MIN) return 0;
  if (height < 0) {  // a bottom-up source: every plane is read from its last row upwards
    height = -height;
    const ptrdiff_t last = height - 1;
    src.y += last * src.y_stride;
    src.u += last * src.u_stride;
    src.v += last * src.v_stride;
    src.y_stride = -src.y_stride;
    src.u_stride = -src.u_stride;
    src.v_stride = -src.v_stride;
  }
  for (int r = 0; r < height; ++r) {
    std::memcpy(dst.y + static_cast<ptrdiff_t>(r) * dst.y_stride, src.y + static_cast<ptrdiff_t>(r) * src.y_stride,
                static_cast<size_t>(width));
  }
  const int chroma_w = full_chroma ? width : (width + 1) / 2;
  HalveChroma(src.u, src.u_stride, dst.u, dst.u_stride, chroma_w, height, full_chroma);
  HalveChroma(src.v, src.v_stride, dst.v, dst.v_stride, chroma_w, height, full_chroma);
  return 0;
}
}  // namespace

int I422ToI420(const ConstI420Planes& src, const I420Planes& dst, int width, int height) {
  return PlanarToI420(src, dst, width, height, false);
}
int I444ToI420(const ConstI420Planes& src, const I420Planes& dst, int width, int height) {
  return PlanarToI420(src, dst, width, height, true);
}

int I420ToARGB(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height, const CpuInfo& cpu) {
  return FromI420(Select(colour::kI420ToBgraRowRows, cpu), src, dst, dst_stride, width, height);
}
int I420ToRGBA(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height, const CpuInfo& cpu) {
  return FromI420(Select(colour::kI420ToRgbaRowRows, cpu), src, dst, dst_stride, width, height);
}
int I420ToABGR(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height, const CpuInfo& cpu) {
  return FromI420(Select(colour::kI420ToAbgrRowRows, cpu), src, dst, dst_stride, width, height);
}

}  // namespace ovx_engine
