#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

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
using SplitUVRow = void (*)(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs);

template <class Fn>
struct KernelRow {
  const char* name;
  Isa isa;
  Fn fn;
};

#define OVX_COLOUR_KERNEL_DECLS                                                                  \
  void Yuy2ToYRow(const uint8_t* src, uint8_t* y, int width);                                    \
  void UyvyToYRow(const uint8_t* src, uint8_t* y, int width);                                    \
  void Yuy2ToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void UyvyToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void BgraToYRow(const uint8_t* src, uint8_t* y, int width);                                    \
  void RgbaToYRow(const uint8_t* src, uint8_t* y, int width);                                    \
  void AbgrToYRow(const uint8_t* src, uint8_t* y, int width);                                    \
  void BgraToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void RgbaToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void AbgrToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);         \
  void I420ToBgraRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w); \
  void I420ToRgbaRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w); \
  void I420ToAbgrRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w); \
  void SplitUVRow(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs);

namespace c {
OVX_COLOUR_KERNEL_DECLS
}
namespace sse2 {
OVX_COLOUR_KERNEL_DECLS
}
namespace avx2 {
void Yuy2ToYRow(const uint8_t* src, uint8_t* y, int width);
void UyvyToYRow(const uint8_t* src, uint8_t* y, int width);
void Yuy2ToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);
void UyvyToUVRow(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w);
void SplitUVRow(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs);
}  // namespace avx2

// Packed and planar moves have a 256-bit form; the 32-bit pixel families multiply in 128-bit lanes.
#define OVX_COLOUR_ROWS3(Type, Name)                                                           \
  inline constexpr KernelRow<Type> k##Name##Rows[] = {{#Name "_C", Isa::kC, c::Name},          \
                                                      {#Name "_Sse2", Isa::kSse2, sse2::Name}, \
                                                      {#Name "_Avx2", Isa::kAvx2, avx2::Name}};
#define OVX_COLOUR_ROWS2(Type, Name)                                                  \
  inline constexpr KernelRow<Type> k##Name##Rows[] = {{#Name "_C", Isa::kC, c::Name}, \
                                                      {#Name "_Sse2", Isa::kSse2, sse2::Name}};
OVX_COLOUR_ROWS3(PackedToYRow, Yuy2ToYRow)
OVX_COLOUR_ROWS3(PackedToYRow, UyvyToYRow)
OVX_COLOUR_ROWS3(PackedToUVRow, Yuy2ToUVRow)
OVX_COLOUR_ROWS3(PackedToUVRow, UyvyToUVRow)
OVX_COLOUR_ROWS2(Rgb32ToYRow, BgraToYRow)
OVX_COLOUR_ROWS2(Rgb32ToYRow, RgbaToYRow)
OVX_COLOUR_ROWS2(Rgb32ToYRow, AbgrToYRow)
OVX_COLOUR_ROWS2(Rgb32ToUVRow, BgraToUVRow)
OVX_COLOUR_ROWS2(Rgb32ToUVRow, RgbaToUVRow)
OVX_COLOUR_ROWS2(Rgb32ToUVRow, AbgrToUVRow)
OVX_COLOUR_ROWS2(I420ToRgb32Row, I420ToBgraRow)
OVX_COLOUR_ROWS2(I420ToRgb32Row, I420ToRgbaRow)
OVX_COLOUR_ROWS2(I420ToRgb32Row, I420ToAbgrRow)
OVX_COLOUR_ROWS3(SplitUVRow, SplitUVRow)
#undef OVX_COLOUR_ROWS3
#undef OVX_COLOUR_ROWS2

// The last row of a list that the processor runs.
template <class Fn>
Fn Select(std::span<const KernelRow<Fn>> rows, const CpuInfo& cpu) {
  Fn chosen = rows.front().fn;
  for (const auto& row : rows) {
    if (Supports(cpu, row.isa)) chosen = row.fn;
  }
  return chosen;
}
template <class Fn, size_t N>
Fn Select(const KernelRow<Fn> (&rows)[N], const CpuInfo& cpu) {
  return Select(std::span<const KernelRow<Fn>>(rows, N), cpu);
}

}  // namespace ovx_engine::colour
