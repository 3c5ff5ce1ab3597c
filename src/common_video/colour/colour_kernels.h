#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "common_video/colour/colour_cpu_flags.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

// Row kernels of the colour conversions. Every kernel takes any width (its vector loop covers what it can
// and its own plain tail the rest) and reads and writes only the pixels of that width, so a picture can be
// converted in buffers of its exact size. Each variant is one row of its family's list below; the list
// drives the dispatch, the table test against the plain form and the benchmark.

namespace ovx_engine::colour {

using ovx::simd::Isa;
using ovx::simd::Supports;

using PackedToYRow = void (*)(const uint8_t* src, uint8_t* y, int width);
using PackedToUVRow = void (*)(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int width);
using Rgb32ToYRow = void (*)(const uint8_t* src, uint8_t* y, int width);
using Rgb32ToUVRow = void (*)(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int width);
using I420ToRgb32Row = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width);
// Two planar chroma rows of `width` samples (the second one stride below) to one I420 chroma row.
using PlanarChromaRow = void (*)(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width);
// A whole 24-bit B, G, R picture stored bottom-up (its first row in memory is the last image row) to I420.
using Rgb24ToI420Picture = void (*)(const uint8_t* src, ptrdiff_t src_stride, uint8_t* y, ptrdiff_t y_stride,
                                    uint8_t* u, ptrdiff_t u_stride, uint8_t* v, ptrdiff_t v_stride, int width,
                                    int height);

template <class Fn>
struct KernelRow {
  const char* name;
  Isa isa;
  Fn fn;
  // The variant loads and stores its whole registers aligned: the entries install it only when the
  // pointers and strides it accesses so are multiples of 16 (see each family below).
  bool aligned = false;
  const char* entry_name = nullptr;  // the kernel's name where the picture entries name it otherwise
  // The any-width row: the kernel over whole steps, the row finished as its family says. The entries install
  // it for widths that are not a multiple of the kernel's step, the kernels for the others.
  bool any_width = false;
};

#define OVX_COLOUR_PACKED_DECLS                                                                          \
  void Yuy2ToYRow(const uint8_t* src, uint8_t* y, int width);                                            \
  void UyvyToYRow(const uint8_t* src, uint8_t* y, int width);                                            \
  void Yuy2ToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);                 \
  void UyvyToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);                 \
  void I422ToI420Row(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width);                     \
  void I444ToI420Row(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width);                     \
  void Rgb24ToI420(const uint8_t* src, ptrdiff_t src_stride, uint8_t* y, ptrdiff_t y_stride, uint8_t* u, \
                   ptrdiff_t u_stride, uint8_t* v, ptrdiff_t v_stride, int width, int height);
#define OVX_COLOUR_RGB32_DECLS                                                                   \
  void BgraToYRow(const uint8_t* src, uint8_t* y, int width);                                    \
  void RgbaToYRow(const uint8_t* src, uint8_t* y, int width);                                    \
  void AbgrToYRow(const uint8_t* src, uint8_t* y, int width);                                    \
  void BgraToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void RgbaToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void AbgrToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void I422ToBgraRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w); \
  void I422ToRgbaRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w); \
  void I422ToAbgrRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w);

// The aligned forms. Packed to Y: source and luma; to U and V: both source rows; I420 to 32-bit: destination.
#define OVX_COLOUR_PACKED_ALIGNED_DECLS                                                   \
  void Yuy2ToYRowA(const uint8_t* src, uint8_t* y, int width);                            \
  void UyvyToYRowA(const uint8_t* src, uint8_t* y, int width);                            \
  void Yuy2ToUVRowA(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w); \
  void UyvyToUVRowA(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);
#define OVX_COLOUR_RGB32_ALIGNED_DECLS                                                            \
  void BgraToYRowA(const uint8_t* src, uint8_t* y, int width);                                    \
  void RgbaToYRowA(const uint8_t* src, uint8_t* y, int width);                                    \
  void AbgrToYRowA(const uint8_t* src, uint8_t* y, int width);                                    \
  void BgraToUVRowA(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void RgbaToUVRowA(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void AbgrToUVRowA(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void I422ToBgraRowA(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w); \
  void I422ToRgbaRowA(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w); \
  void I422ToAbgrRowA(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w);

namespace c {
OVX_COLOUR_PACKED_DECLS
OVX_COLOUR_RGB32_DECLS
// Interleaved U, V pairs to two planes.
void SplitUVRow(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs);
// The single-pixel chroma rows: U and V of pixel 2i alone, ((112 B - 74 G - 38 R + 128) >> 8) + 128 and
// ((112 R - 94 G - 18 B + 128) >> 8) + 128, for i < width / 2; the stride is not read. They finish the
// any-width vector chroma rows. ARGB is B, G, R, A in memory (Bgra above), RGBA R, G, B, A, ABGR A, B, G, R.
void RGBAToUVRow_C(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int width);
void ARGBToUVRow_C(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int width);
void ABGRToUVRow_C(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int width);
// Row pairs of a bottom-up 24-bit picture from `src`, the top picture row (the next one lies 3 x width bytes
// lower in memory), to luma rows width bytes apart and chroma rows width / 2 apart. Chroma is the floored
// mean of the four pixels' own chroma. Returns (width / 2) x rows x 3, or -1 for a zero width or row count;
// an odd last row and column are not converted.
int RGB24ToI420TopRows_C(int width, int rows, const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v);
}  // namespace c
// The any-width rows: each runs its kernel over whole steps only and finishes the row as its family says.
#define OVX_COLOUR_PACKED_ANY_DECLS                                                              \
  void YUY2ToYRow_AnySse2(const uint8_t* src, uint8_t* y, int width);                            \
  void UYVYToYRow_AnySse2(const uint8_t* src, uint8_t* y, int width);                            \
  void YUY2ToUVRow_AnySse2(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w); \
  void UYVYToUVRow_AnySse2(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);
#define OVX_COLOUR_RGB32_ANY_DECLS                                                                        \
  void ARGBToYRow_AnySsse3(const uint8_t* src, uint8_t* y, int width);                                    \
  void RGBAToYRow_AnySsse3(const uint8_t* src, uint8_t* y, int width);                                    \
  void ABGRToYRow_AnySsse3(const uint8_t* src, uint8_t* y, int width);                                    \
  void ARGBToUVRow_AnySsse3(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void RGBAToUVRow_AnySsse3(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void ABGRToUVRow_AnySsse3(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void I420ToARGBRow_AnySsse3(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w); \
  void I420ToRGBARow_AnySsse3(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w); \
  void I420ToABGRRow_AnySsse3(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w);
namespace sse2 {
OVX_COLOUR_PACKED_DECLS
OVX_COLOUR_PACKED_ALIGNED_DECLS
OVX_COLOUR_PACKED_ANY_DECLS
}  // namespace sse2
// The 32-bit pixel rows weigh byte pairs (pmaddubsw) and add word pairs (phaddw).
namespace ssse3 {
OVX_COLOUR_RGB32_DECLS
OVX_COLOUR_RGB32_ALIGNED_DECLS
OVX_COLOUR_RGB32_ANY_DECLS
}  // namespace ssse3

// The rows of each family: the plain form first, then the any-width row that wraps the kernel, then the
// kernels. The second name is the one the picture entries know the kernel by (their ARGB is B, G, R, A in
// memory, as BGRA here). The plain rows convert every pixel of an odd width; the plain 32-bit chroma rows
// of these lists average each 2 x 2 block rather than take its first pixel, so they carry no second name
// (the single-pixel rows are listed with the any-width rows below). Every kernel also
// takes any width with its own tail; the entries still give widths that are not a multiple of the kernel's
// step to the any-width rows. The 32-bit pixel families weigh byte pairs, from SSSE3 on.
inline constexpr KernelRow<PackedToYRow> kYuy2ToYRowRows[] = {
    {"Yuy2ToYRow_C", Isa::kC, c::Yuy2ToYRow},
    {"YUY2ToYRow_AnySse2", Isa::kSse2, sse2::YUY2ToYRow_AnySse2, false, nullptr, true},
    {"Yuy2ToYRow_Sse2", Isa::kSse2, sse2::Yuy2ToYRow, false, "YUY2ToYRow_Sse2"},
    {"Yuy2ToYRow_Sse2A", Isa::kSse2, sse2::Yuy2ToYRowA, true, "YUY2ToYRow_Sse2Aligned"}};
inline constexpr KernelRow<PackedToYRow> kUyvyToYRowRows[] = {
    {"UyvyToYRow_C", Isa::kC, c::UyvyToYRow},
    {"UYVYToYRow_AnySse2", Isa::kSse2, sse2::UYVYToYRow_AnySse2, false, nullptr, true},
    {"UyvyToYRow_Sse2", Isa::kSse2, sse2::UyvyToYRow, false, "UYVYToYRow_Sse2"},
    {"UyvyToYRow_Sse2A", Isa::kSse2, sse2::UyvyToYRowA, true, "UYVYToYRow_Sse2Aligned"}};
inline constexpr KernelRow<PackedToUVRow> kYuy2ToUVRowRows[] = {
    {"Yuy2ToUVRow_C", Isa::kC, c::Yuy2ToUVRow, false, "YUY2ToUVRow_C"},
    {"YUY2ToUVRow_AnySse2", Isa::kSse2, sse2::YUY2ToUVRow_AnySse2, false, nullptr, true},
    {"Yuy2ToUVRow_Sse2", Isa::kSse2, sse2::Yuy2ToUVRow, false, "YUY2ToUVRow_Sse2"},
    {"Yuy2ToUVRow_Sse2A", Isa::kSse2, sse2::Yuy2ToUVRowA, true, "YUY2ToUVRow_Sse2Aligned"}};
inline constexpr KernelRow<PackedToUVRow> kUyvyToUVRowRows[] = {
    {"UyvyToUVRow_C", Isa::kC, c::UyvyToUVRow, false, "UYVYToUVRow_C"},
    {"UYVYToUVRow_AnySse2", Isa::kSse2, sse2::UYVYToUVRow_AnySse2, false, nullptr, true},
    {"UyvyToUVRow_Sse2", Isa::kSse2, sse2::UyvyToUVRow, false, "UYVYToUVRow_Sse2"},
    {"UyvyToUVRow_Sse2A", Isa::kSse2, sse2::UyvyToUVRowA, true, "UYVYToUVRow_Sse2Aligned"}};
inline constexpr KernelRow<Rgb32ToYRow> kBgraToYRowRows[] = {
    {"BgraToYRow_C", Isa::kC, c::BgraToYRow, false, "ARGBToYRow_C"},
    {"ARGBToYRow_AnySsse3", Isa::kSsse3, ssse3::ARGBToYRow_AnySsse3, false, nullptr, true},
    {"BgraToYRow_Ssse3", Isa::kSsse3, ssse3::BgraToYRow, false, "ARGBToYRow_Ssse3"},
    {"BgraToYRow_Ssse3A", Isa::kSsse3, ssse3::BgraToYRowA, true, "ARGBToYRow_Ssse3Aligned"}};
inline constexpr KernelRow<Rgb32ToYRow> kRgbaToYRowRows[] = {
    {"RgbaToYRow_C", Isa::kC, c::RgbaToYRow, false, "RGBAToYRow_C"},
    {"RGBAToYRow_AnySsse3", Isa::kSsse3, ssse3::RGBAToYRow_AnySsse3, false, nullptr, true},
    {"RgbaToYRow_Ssse3", Isa::kSsse3, ssse3::RgbaToYRow, false, "RGBAToYRow_Ssse3"},
    {"RgbaToYRow_Ssse3A", Isa::kSsse3, ssse3::RgbaToYRowA, true, "RGBAToYRow_Ssse3Aligned"}};
inline constexpr KernelRow<Rgb32ToYRow> kAbgrToYRowRows[] = {
    {"AbgrToYRow_C", Isa::kC, c::AbgrToYRow, false, "ABGRToYRow_C"},
    {"ABGRToYRow_AnySsse3", Isa::kSsse3, ssse3::ABGRToYRow_AnySsse3, false, nullptr, true},
    {"AbgrToYRow_Ssse3", Isa::kSsse3, ssse3::AbgrToYRow, false, "ABGRToYRow_Ssse3"},
    {"AbgrToYRow_Ssse3A", Isa::kSsse3, ssse3::AbgrToYRowA, true, "ABGRToYRow_Ssse3Aligned"}};
inline constexpr KernelRow<Rgb32ToUVRow> kBgraToUVRowRows[] = {
    {"BgraToUVRow_C", Isa::kC, c::BgraToUVRow},
    {"BgraToUVRow_Ssse3", Isa::kSsse3, ssse3::BgraToUVRow, false, "ARGBToUVRow_Ssse3"},
    {"BgraToUVRow_Ssse3A", Isa::kSsse3, ssse3::BgraToUVRowA, true, "ARGBToUVRow_Ssse3Aligned"}};
inline constexpr KernelRow<Rgb32ToUVRow> kRgbaToUVRowRows[] = {
    {"RgbaToUVRow_C", Isa::kC, c::RgbaToUVRow},
    {"RgbaToUVRow_Ssse3", Isa::kSsse3, ssse3::RgbaToUVRow, false, "RGBAToUVRow_Ssse3"},
    {"RgbaToUVRow_Ssse3A", Isa::kSsse3, ssse3::RgbaToUVRowA, true, "RGBAToUVRow_Ssse3Aligned"}};
inline constexpr KernelRow<Rgb32ToUVRow> kAbgrToUVRowRows[] = {
    {"AbgrToUVRow_C", Isa::kC, c::AbgrToUVRow},
    {"AbgrToUVRow_Ssse3", Isa::kSsse3, ssse3::AbgrToUVRow, false, "ABGRToUVRow_Ssse3"},
    {"AbgrToUVRow_Ssse3A", Isa::kSsse3, ssse3::AbgrToUVRowA, true, "ABGRToUVRow_Ssse3Aligned"}};
inline constexpr KernelRow<I420ToRgb32Row> kI422ToBgraRowRows[] = {
    {"I422ToBgraRow_C", Isa::kC, c::I422ToBgraRow, false, "I420ToARGBRow_C"},
    {"I420ToARGBRow_AnySsse3", Isa::kSsse3, ssse3::I420ToARGBRow_AnySsse3, false, nullptr, true},
    {"I422ToBgraRow_Ssse3", Isa::kSsse3, ssse3::I422ToBgraRow, false, "I420ToARGBRow_Ssse3"},
    {"I422ToBgraRow_Ssse3A", Isa::kSsse3, ssse3::I422ToBgraRowA, true, "I420ToARGBRow_Ssse3Aligned"}};
inline constexpr KernelRow<I420ToRgb32Row> kI422ToRgbaRowRows[] = {
    {"I422ToRgbaRow_C", Isa::kC, c::I422ToRgbaRow, false, "I420ToRGBARow_C"},
    {"I420ToRGBARow_AnySsse3", Isa::kSsse3, ssse3::I420ToRGBARow_AnySsse3, false, nullptr, true},
    {"I422ToRgbaRow_Ssse3", Isa::kSsse3, ssse3::I422ToRgbaRow, false, "I420ToRGBARow_Ssse3"},
    {"I422ToRgbaRow_Ssse3A", Isa::kSsse3, ssse3::I422ToRgbaRowA, true, "I420ToRGBARow_Ssse3Aligned"}};
inline constexpr KernelRow<I420ToRgb32Row> kI422ToAbgrRowRows[] = {
    {"I422ToAbgrRow_C", Isa::kC, c::I422ToAbgrRow, false, "I420ToABGRRow_C"},
    {"I420ToABGRRow_AnySsse3", Isa::kSsse3, ssse3::I420ToABGRRow_AnySsse3, false, nullptr, true},
    {"I422ToAbgrRow_Ssse3", Isa::kSsse3, ssse3::I422ToAbgrRow, false, "I420ToABGRRow_Ssse3"},
    {"I422ToAbgrRow_Ssse3A", Isa::kSsse3, ssse3::I422ToAbgrRowA, true, "I420ToABGRRow_Ssse3Aligned"}};
// The any-width chroma rows of the 32-bit pixels: the block-averaging kernel over whole steps of 16 pixels,
// then the single-pixel plain row over the rest, so their last columns differ from the kernel's by design.
// Listed with that plain row, which is the plain picture path's chroma row. The vector picture path takes
// these rows for widths that are not a multiple of 16, the block-averaging kernels for the others.
inline constexpr KernelRow<Rgb32ToUVRow> kARGBToUVRowAnyRows[] = {
    {"ARGBToUVRow_C", Isa::kC, c::ARGBToUVRow_C},
    {"ARGBToUVRow_AnySsse3", Isa::kSsse3, ssse3::ARGBToUVRow_AnySsse3, false, nullptr, true}};
inline constexpr KernelRow<Rgb32ToUVRow> kRGBAToUVRowAnyRows[] = {
    {"RGBAToUVRow_C", Isa::kC, c::RGBAToUVRow_C},
    {"RGBAToUVRow_AnySsse3", Isa::kSsse3, ssse3::RGBAToUVRow_AnySsse3, false, nullptr, true}};
inline constexpr KernelRow<Rgb32ToUVRow> kABGRToUVRowAnyRows[] = {
    {"ABGRToUVRow_C", Isa::kC, c::ABGRToUVRow_C},
    {"ABGRToUVRow_AnySsse3", Isa::kSsse3, ssse3::ABGRToUVRow_AnySsse3, false, nullptr, true}};
// Planar chroma to I420: 4:2:2 halves the rows, 4:4:4 the rows and the columns.
inline constexpr KernelRow<PlanarChromaRow> kI422ToI420RowRows[] = {
    {"I422ToI420Row_C", Isa::kC, c::I422ToI420Row, false, "AverageRows_C"},
    {"I422ToI420Row_Sse2", Isa::kSse2, sse2::I422ToI420Row, false, "AverageRows_Sse2"}};
// The vector 4:4:4 row rounds twice (the two rows, then the two columns of their average) at every width, its
// tail included, so a block can come out one above the plain row's single rounding.
inline constexpr KernelRow<PlanarChromaRow> kI444ToI420RowRows[] = {
    {"I444ToI420Row_C", Isa::kC, c::I444ToI420Row, false, "AverageRows2x2_C"},
    {"I444ToI420Row_Sse2", Isa::kSse2, sse2::I444ToI420Row, false, "AverageRows2x2_Sse2"}};
// The MMX form works each pixel as four 16-bit words, the width of an MMX register, in SSE2 registers.
inline constexpr KernelRow<Rgb24ToI420Picture> kRgb24ToI420Rows[] = {
    {"Rgb24BottomUpToI420_C", Isa::kC, c::Rgb24ToI420},
    {"Rgb24BottomUpToI420_Mmx", Isa::kMmx, sse2::Rgb24ToI420, false, "RGB24ToI420Rows_Mmx"}};

// The last row of a list that the processor and its colour word run, any-width rows aside; aligned rows only
// when `aligned` says the call's pointers and strides allow them.
template <class Fn>
Fn Select(std::span<const KernelRow<Fn>> rows, const CpuInfo& cpu, bool aligned = false) {
  const ColorCpuFlags flags = DetectColorCpuFlags(cpu);
  Fn chosen = rows.front().fn;
  for (const auto& row : rows) {
    if (Supports(cpu, row.isa) && ColorFlagsAllow(flags, row.isa) && (aligned || !row.aligned) && !row.any_width) {
      chosen = row.fn;
    }
  }
  return chosen;
}
template <class Fn, size_t N>
Fn Select(const KernelRow<Fn> (&rows)[N], const CpuInfo& cpu, bool aligned = false) {
  return Select(std::span<const KernelRow<Fn>>(rows, N), cpu, aligned);
}
// The last any-width row of a list that the processor and its colour word run; in a list without one, the
// unaligned kernel, which takes any width itself.
template <class Fn, size_t N>
Fn SelectAnyWidth(const KernelRow<Fn> (&rows)[N], const CpuInfo& cpu) {
  const ColorCpuFlags flags = DetectColorCpuFlags(cpu);
  Fn chosen = nullptr;
  for (const auto& row : rows) {
    if (Supports(cpu, row.isa) && ColorFlagsAllow(flags, row.isa) && row.any_width) chosen = row.fn;
  }
  return chosen != nullptr ? chosen : Select(rows, cpu);
}

// True when every address and stride is a multiple of 16 bytes.
inline bool IsAligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }
inline bool IsAligned16(ptrdiff_t n) { return n % 16 == 0; }
template <class... T>
bool Aligned16(T... values) {
  return (IsAligned16(values) && ...);
}

}  // namespace ovx_engine::colour
