#include "common_video/colour/colour_convert.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common_video/colour/colour_kernels.h"

namespace ovx_engine {
namespace {

using colour::Select;

bool Usable(const I420Planes& p) { return p.y != nullptr && p.u != nullptr && p.v != nullptr; }
bool Usable(const ConstI420Planes& p) { return p.y != nullptr && p.u != nullptr && p.v != nullptr; }

// Walks the picture in row pairs; an odd last row is its own pair (a row distance of 0). The single-pixel
// 32-bit chroma rows make no chroma for an odd last pixel: `odd_uv`, one of them, gives it that pixel's own.
template <class ToY, class ToUV>
void PackedPairs(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, ToY to_y, ToUV to_uv,
                 colour::Rgb32ToUVRow odd_uv = nullptr) {
  for (int row = 0; row < height; row += 2) {
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(row) * src_stride;
    const bool pair = row + 1 < height;
    uint8_t* y0 = dst.y + static_cast<ptrdiff_t>(row) * dst.y_stride;
    const int c = row / 2;
    uint8_t* u = dst.u + static_cast<ptrdiff_t>(c) * dst.u_stride;
    uint8_t* v = dst.v + static_cast<ptrdiff_t>(c) * dst.v_stride;
    to_uv(r0, pair ? src_stride : 0, u, v, width);
    if (odd_uv != nullptr && width % 2 != 0) odd_uv(r0 + 4 * (width - 1), 0, u + width / 2, v + width / 2, 2);
    to_y(r0, y0, width);
    if (pair) to_y(r0 + src_stride, y0 + dst.y_stride, width);
  }
}

// Whole-row kernels take widths that are a multiple of their step: 16 pixels into I420, 8 out of it.
constexpr int kToI420Step = 16, kFromI420Step = 8;

// The vector path: widths that are a multiple of the step take the whole-row kernels, the chroma rows
// loading aligned when both source rows are aligned, the luma rows when the luma rows are too; other widths
// take the any-width rows. The 32-bit pixels' any-width chroma rows have lists of their own (`any_uv_rows`),
// whose plain row is the plain path's chroma row; the packed 4:2:2 lists hold theirs.
template <class YRows, class UVRows, class AnyUVRows>
int ToI420(const YRows& y_rows, const UVRows& uv_rows, const AnyUVRows& any_uv_rows, const uint8_t* src, int src_stride,
           const I420Planes& dst, int width, int height, const CpuInfo& cpu, colour::Rgb32ToUVRow odd_uv) {
  if (src == nullptr || !Usable(dst) || width <= 0 || height <= 0) return -1;
  if (width % kToI420Step != 0) {
    PackedPairs(src, src_stride, dst, width, height, colour::SelectAnyWidth(y_rows, cpu),
                colour::SelectAnyWidth(any_uv_rows, cpu), odd_uv);
    return 0;
  }
  const bool uv_aligned = colour::Aligned16(src, ptrdiff_t{src_stride});
  const bool y_aligned = uv_aligned && colour::Aligned16(dst.y, ptrdiff_t{dst.y_stride});
  PackedPairs(src, src_stride, dst, width, height, Select(y_rows, cpu, y_aligned), Select(uv_rows, cpu, uv_aligned));
  return 0;
}
template <class YRows, class UVRows>
int ToI420(const YRows& y_rows, const UVRows& uv_rows, const uint8_t* src, int src_stride, const I420Planes& dst,
           int width, int height, const CpuInfo& cpu) {
  return ToI420(y_rows, uv_rows, uv_rows, src, src_stride, dst, width, height, cpu, nullptr);
}

// The plain path: the plain rows of the lists.
template <class YRows, class UVRows>
int PlainToI420(const YRows& y_rows, const UVRows& uv_rows, const uint8_t* src, int src_stride, const I420Planes& dst,
                int width, int height, colour::Rgb32ToUVRow odd_uv = nullptr) {
  if (src == nullptr || !Usable(dst) || width <= 0 || height <= 0) return 0;
  PackedPairs(src, src_stride, dst, width, height, y_rows[0].fn, uv_rows[0].fn, odd_uv);
  return 0;
}

int RowsFromI420(colour::I420ToRgb32Row row, const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width,
                 int height) {
  if (dst == nullptr || !Usable(src) || width <= 0 || height <= 0) return 0;
  for (int r = 0; r < height; ++r) {
    const int c = r / 2;
    row(src.y + static_cast<ptrdiff_t>(r) * src.y_stride, src.u + static_cast<ptrdiff_t>(c) * src.u_stride,
        src.v + static_cast<ptrdiff_t>(c) * src.v_stride, dst + static_cast<ptrdiff_t>(r) * dst_stride, width);
  }
  return 0;
}

// The vector path: widths that are a multiple of the step take the kernel, which may store aligned when every
// destination row is aligned; other widths the any-width row.
template <class Rows>
int FromI420(const Rows& rows, const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height,
             const CpuInfo& cpu) {
  if (dst == nullptr || !Usable(src) || width <= 0 || height <= 0) return -1;
  const colour::I420ToRgb32Row row = width % kFromI420Step != 0
                                         ? colour::SelectAnyWidth(rows, cpu)
                                         : Select(rows, cpu, colour::Aligned16(dst, ptrdiff_t{dst_stride}));
  return RowsFromI420(row, src, dst, dst_stride, width, height);
}

}  // namespace

// Each entry runs its vector path, which declines (-1) when the colour word lacks the path's set, and then its
// plain path. The vector path takes the best rows of the family's list that the processor runs.
namespace colour {
namespace {
const CpuInfo& PlainCpu() {
  static const CpuInfo plain = CpuInfo::Baseline();
  return plain;
}
}  // namespace

int YUY2ToI420_Sse2(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                    const CpuInfo& cpu) {
  if (!ColorRowRuns(cpu, Isa::kSse2)) return -1;
  return ToI420(kYuy2ToYRowRows, kYuy2ToUVRowRows, src, src_stride, dst, width, height, cpu);
}
int YUY2ToI420_C(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height) {
  return PlainToI420(kYuy2ToYRowRows, kYuy2ToUVRowRows, src, src_stride, dst, width, height);
}
int UYVYToI420_Sse2(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                    const CpuInfo& cpu) {
  if (!ColorRowRuns(cpu, Isa::kSse2)) return -1;
  return ToI420(kUyvyToYRowRows, kUyvyToUVRowRows, src, src_stride, dst, width, height, cpu);
}
int UYVYToI420_C(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height) {
  return PlainToI420(kUyvyToYRowRows, kUyvyToUVRowRows, src, src_stride, dst, width, height);
}
int ARGBToI420_Ssse3(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                     const CpuInfo& cpu) {
  if (!ColorRowRuns(cpu, Isa::kSsse3)) return -1;
  return ToI420(kBgraToYRowRows, kBgraToUVRowRows, kARGBToUVRowAnyRows, src, src_stride, dst, width, height, cpu,
                kARGBToUVRowAnyRows[0].fn);
}
int ARGBToI420_C(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height) {
  return PlainToI420(kBgraToYRowRows, kARGBToUVRowAnyRows, src, src_stride, dst, width, height,
                     kARGBToUVRowAnyRows[0].fn);
}
int RGBAToI420_Ssse3(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                     const CpuInfo& cpu) {
  if (!ColorRowRuns(cpu, Isa::kSsse3)) return -1;
  return ToI420(kRgbaToYRowRows, kRgbaToUVRowRows, kRGBAToUVRowAnyRows, src, src_stride, dst, width, height, cpu,
                kRGBAToUVRowAnyRows[0].fn);
}
int RGBAToI420_C(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height) {
  return PlainToI420(kRgbaToYRowRows, kRGBAToUVRowAnyRows, src, src_stride, dst, width, height,
                     kRGBAToUVRowAnyRows[0].fn);
}
int ABGRToI420_Ssse3(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                     const CpuInfo& cpu) {
  if (!ColorRowRuns(cpu, Isa::kSsse3)) return -1;
  return ToI420(kAbgrToYRowRows, kAbgrToUVRowRows, kABGRToUVRowAnyRows, src, src_stride, dst, width, height, cpu,
                kABGRToUVRowAnyRows[0].fn);
}
int ABGRToI420_C(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height) {
  return PlainToI420(kAbgrToYRowRows, kABGRToUVRowAnyRows, src, src_stride, dst, width, height,
                     kABGRToUVRowAnyRows[0].fn);
}
int I420ToARGB_Ssse3(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height,
                     const CpuInfo& cpu) {
  if (!ColorRowRuns(cpu, Isa::kSsse3)) return -1;
  return FromI420(kI422ToBgraRowRows, src, dst, dst_stride, width, height, cpu);
}
namespace {
// The plain I420-to-ARGB path's own BT.601 formula: eight fraction bits with a rounding term, each term from a
// table of 256 entries (the rows and the vector paths weigh with six bits and truncate).
template <int kWeight, int kZero>
constexpr std::array<int32_t, 256> WeightTable() {
  std::array<int32_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = kWeight * (i - kZero);
  return table;
}
constexpr std::array<int32_t, 256> T_Y = WeightTable<298, 16>();
constexpr std::array<int32_t, 256> T_RV = WeightTable<409, 128>();
constexpr std::array<int32_t, 256> T_GU = WeightTable<-100, 128>();
constexpr std::array<int32_t, 256> T_GV = WeightTable<-208, 128>();
constexpr std::array<int32_t, 256> T_BU = WeightTable<516, 128>();

uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The chroma terms of one U, V sample with the rounding term, and the pixels of one luma row that share them.
struct ChromaTerms {
  int32_t blue, green, red;
  ChromaTerms(uint8_t u, uint8_t v) : blue(T_BU[u] + 128), green(T_GU[u] + T_GV[v] + 128), red(T_RV[v] + 128) {}
  void Pixels(const uint8_t* y, uint8_t* out, int count) const {
    for (int j = 0; j < count; ++j, out += 4) {
      const int32_t luma = T_Y[y[j]];
      out[0] = ClampByte((luma + blue) >> 8);
      out[1] = ClampByte((luma + green) >> 8);
      out[2] = ClampByte((luma + red) >> 8);
      out[3] = 255;
    }
  }
};
}  // namespace

// Each 2 x 2 block takes its chroma terms once; an odd last column or row is the block cut at the edge.
int I420ToARGB_C(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height) {
  if (dst == nullptr || !Usable(src) || width <= 0 || height <= 0) return 0;
  if (dst_stride / 4 < width) return 0;  // the rows would overlap
  const int pairs = width / 2;
  for (int r = 0; r < height; r += 2) {
    const bool lower = r + 1 < height;
    const uint8_t* y0 = src.y + static_cast<ptrdiff_t>(r) * src.y_stride;
    const uint8_t* y1 = y0 + src.y_stride;
    uint8_t* d0 = dst + static_cast<ptrdiff_t>(r) * dst_stride;
    uint8_t* d1 = d0 + dst_stride;
    const uint8_t* u = src.u + static_cast<ptrdiff_t>(r / 2) * src.u_stride;
    const uint8_t* v = src.v + static_cast<ptrdiff_t>(r / 2) * src.v_stride;
    for (int i = 0; i < pairs; ++i) {
      const ChromaTerms terms(u[i], v[i]);
      terms.Pixels(y0 + 2 * i, d0 + 8 * i, 2);
      if (lower) terms.Pixels(y1 + 2 * i, d1 + 8 * i, 2);
    }
    if (width % 2 != 0) {
      const ChromaTerms terms(u[pairs], v[pairs]);
      terms.Pixels(y0 + 2 * pairs, d0 + 8 * pairs, 1);
      if (lower) terms.Pixels(y1 + 2 * pairs, d1 + 8 * pairs, 1);
    }
  }
  return 0;
}
int I420ToRGBA_Ssse3(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height,
                     const CpuInfo& cpu) {
  if (!ColorRowRuns(cpu, Isa::kSsse3)) return -1;
  return FromI420(kI422ToRgbaRowRows, src, dst, dst_stride, width, height, cpu);
}
int I420ToRGBA_C(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height) {
  return RowsFromI420(kI422ToRgbaRowRows[0].fn, src, dst, dst_stride, width, height);
}
int I420ToABGR_Ssse3(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height,
                     const CpuInfo& cpu) {
  if (!ColorRowRuns(cpu, Isa::kSsse3)) return -1;
  return FromI420(kI422ToAbgrRowRows, src, dst, dst_stride, width, height, cpu);
}
int I420ToABGR_C(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height) {
  return RowsFromI420(kI422ToAbgrRowRows[0].fn, src, dst, dst_stride, width, height);
}
}  // namespace colour

int YUY2ToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  const int r = colour::YUY2ToI420_Sse2(src, src_stride, dst, width, height, cpu);
  return r != -1 ? r : colour::YUY2ToI420_C(src, src_stride, dst, width, height);
}
int UYVYToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  const int r = colour::UYVYToI420_Sse2(src, src_stride, dst, width, height, cpu);
  return r != -1 ? r : colour::UYVYToI420_C(src, src_stride, dst, width, height);
}
int ARGBToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  const int r = colour::ARGBToI420_Ssse3(src, src_stride, dst, width, height, cpu);
  return r != -1 ? r : colour::ARGBToI420_C(src, src_stride, dst, width, height);
}
int RGBAToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  const int r = colour::RGBAToI420_Ssse3(src, src_stride, dst, width, height, cpu);
  return r != -1 ? r : colour::RGBAToI420_C(src, src_stride, dst, width, height);
}
int ABGRToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  const int r = colour::ABGRToI420_Ssse3(src, src_stride, dst, width, height, cpu);
  return r != -1 ? r : colour::ABGRToI420_C(src, src_stride, dst, width, height);
}

namespace colour {
// The MMX kernel converts picture rows 2 and below, a bottom-up picture of its own that starts at the same
// memory row, and truncates, so those rows may be one lower than the plain path's; the top two rows take the
// plain row pair. The path takes widths that are a multiple of 16 and packed pictures (source rows 3 x width
// and luma rows width bytes apart, as the top row pair reads and writes them).
int RGB24ToI420_Mmx(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height,
                    const CpuInfo& cpu) {
  if (!ColorRowRuns(cpu, Isa::kMmx)) return -1;
  if (src == nullptr || !Usable(dst) || width <= 0 || height <= 0 || width % 16 != 0) return -1;
  if (src_stride != 3 * width || dst.y_stride != width) return -1;
  if (height < 2) return -1;  // the plain path converts the single row
  if (height > 2) {
    Select(kRgb24ToI420Rows, cpu)(src, src_stride, dst.y + 2 * static_cast<ptrdiff_t>(dst.y_stride), dst.y_stride,
                                  dst.u + dst.u_stride, dst.u_stride, dst.v + dst.v_stride, dst.v_stride, width,
                                  height - 2);
  }
  c::RGB24ToI420TopRows_C(width, 2, src + static_cast<ptrdiff_t>(height - 1) * src_stride, dst.y, dst.u, dst.v);
  return 0;
}
int RGB24ToI420_C(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height) {
  if (src == nullptr || !Usable(dst) || width <= 0 || height <= 0) return 0;
  kRgb24ToI420Rows[0].fn(src, src_stride, dst.y, dst.y_stride, dst.u, dst.u_stride, dst.v, dst.v_stride, width, height);
  return 0;
}
}  // namespace colour

int RGB24ToI420(const uint8_t* src, int src_stride, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  const int r = colour::RGB24ToI420_Mmx(src, src_stride, dst, width, height, cpu);
  return r != -1 ? r : colour::RGB24ToI420_C(src, src_stride, dst, width, height);
}

int NV12ToI420(const uint8_t* src_y, int src_y_stride, const uint8_t* src_uv, int src_uv_stride, bool swap_uv,
               const I420Planes& dst, int width, int height, const CpuInfo&) {
  if (src_y == nullptr || src_uv == nullptr || !Usable(dst) || width <= 0 || height <= 0) return 0;
  for (int r = 0; r < height; ++r) {
    std::memcpy(dst.y + static_cast<ptrdiff_t>(r) * dst.y_stride, src_y + static_cast<ptrdiff_t>(r) * src_y_stride,
                static_cast<size_t>(width));
  }
  constexpr auto split = colour::c::SplitUVRow;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int r = 0; r < ch; ++r) {
    uint8_t* u = dst.u + static_cast<ptrdiff_t>(r) * dst.u_stride;
    uint8_t* v = dst.v + static_cast<ptrdiff_t>(r) * dst.v_stride;
    split(src_uv + static_cast<ptrdiff_t>(r) * src_uv_stride, swap_uv ? v : u, swap_uv ? u : v, cw);
  }
  return 0;
}

namespace {
// One chroma plane of `width` samples a row, its rows paired (an odd last row pairs with itself) and halved
// by `row` into I420 chroma rows.
void HalveChroma(colour::PlanarChromaRow row, const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                 int width, int height) {
  for (int r = 0; r < height; r += 2) {
    const bool pair = r + 1 < height;
    row(src + static_cast<ptrdiff_t>(r) * src_stride, pair ? ptrdiff_t{src_stride} : 0,
        dst + static_cast<ptrdiff_t>(r / 2) * dst_stride, width);
  }
}

// The vector path (`vector`) declines (-1) unless the chroma rows are a multiple of 16 bytes and the chroma
// planes, as read after a bottom-up flip, start and step on 16-byte boundaries.
int PlanarToI420(ConstI420Planes src, const I420Planes& dst, int width, int height, bool full_chroma,
                 const CpuInfo& cpu, bool vector) {
  if (!Usable(src) || !Usable(dst) || width <= 0 || height == 0 || height == INT32_MIN) return vector ? -1 : 0;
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
  if (vector && (((width + 1) >> 1) % 16 != 0 ||
                 !colour::Aligned16(src.u, src.v, dst.u, dst.v, ptrdiff_t{src.u_stride}, ptrdiff_t{src.v_stride},
                                    ptrdiff_t{dst.u_stride}, ptrdiff_t{dst.v_stride}))) {
    return -1;
  }
  for (int r = 0; r < height; ++r) {
    std::memcpy(dst.y + static_cast<ptrdiff_t>(r) * dst.y_stride, src.y + static_cast<ptrdiff_t>(r) * src.y_stride,
                static_cast<size_t>(width));
  }
  const int chroma_w = full_chroma ? width : (width + 1) / 2;
  const colour::PlanarChromaRow row =
      full_chroma ? Select(colour::kI444ToI420RowRows, cpu) : Select(colour::kI422ToI420RowRows, cpu);
  HalveChroma(row, src.u, src.u_stride, dst.u, dst.u_stride, chroma_w, height);
  HalveChroma(row, src.v, src.v_stride, dst.v, dst.v_stride, chroma_w, height);
  return 0;
}
}  // namespace

namespace colour {
int I422ToI420_Sse2(const ConstI420Planes& src, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  if (!ColorRowRuns(cpu, Isa::kSse2)) return -1;
  return PlanarToI420(src, dst, width, height, false, cpu, true);
}
int I422ToI420_C(const ConstI420Planes& src, const I420Planes& dst, int width, int height) {
  return PlanarToI420(src, dst, width, height, false, PlainCpu(), false);
}
int I444ToI420_Sse2(const ConstI420Planes& src, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  if (!ColorRowRuns(cpu, Isa::kSse2)) return -1;
  return PlanarToI420(src, dst, width, height, true, cpu, true);
}
int I444ToI420_C(const ConstI420Planes& src, const I420Planes& dst, int width, int height) {
  return PlanarToI420(src, dst, width, height, true, PlainCpu(), false);
}
}  // namespace colour

int I422ToI420(const ConstI420Planes& src, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  const int r = colour::I422ToI420_Sse2(src, dst, width, height, cpu);
  return r != -1 ? r : colour::I422ToI420_C(src, dst, width, height);
}
int I444ToI420(const ConstI420Planes& src, const I420Planes& dst, int width, int height, const CpuInfo& cpu) {
  const int r = colour::I444ToI420_Sse2(src, dst, width, height, cpu);
  return r != -1 ? r : colour::I444ToI420_C(src, dst, width, height);
}

int I420ToARGB(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height, const CpuInfo& cpu) {
  const int r = colour::I420ToARGB_Ssse3(src, dst, dst_stride, width, height, cpu);
  return r != -1 ? r : colour::I420ToARGB_C(src, dst, dst_stride, width, height);
}
int I420ToRGBA(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height, const CpuInfo& cpu) {
  const int r = colour::I420ToRGBA_Ssse3(src, dst, dst_stride, width, height, cpu);
  return r != -1 ? r : colour::I420ToRGBA_C(src, dst, dst_stride, width, height);
}
int I420ToABGR(const ConstI420Planes& src, uint8_t* dst, int dst_stride, int width, int height, const CpuInfo& cpu) {
  const int r = colour::I420ToABGR_Ssse3(src, dst, dst_stride, width, height, cpu);
  return r != -1 ? r : colour::I420ToABGR_C(src, dst, dst_stride, width, height);
}

}  // namespace ovx_engine
