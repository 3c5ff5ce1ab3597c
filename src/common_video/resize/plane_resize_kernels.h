#pragma once
#include <cstdint>

#include "common_video/resize/plane_resize.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

// Row kernels of the plane resizer. Each variant is a row of its list: the list drives the choice, the
// table test against the plain form and the benchmark.

namespace ovx_engine::plane_resize {

using ovx::simd::Isa;

// One destination row of the 4:1 box reduction: dst_width means of the 4 x 4 blocks whose rows start at
// block_row, src_width apart.
using BoxRow = void (*)(const uint8_t* block_row, uint32_t src_width, uint8_t* out, uint32_t dst_width);
// One interior destination row of the 1:4 enlargement between source rows a and b with the row weights
// v0 and v1 (eighths): columns 2 to 4 src_width - 3 of out.
using EnlargeRow = void (*)(const uint8_t* a, const uint8_t* b, uint32_t src_width, uint32_t v0, uint32_t v1,
                            uint8_t* out);
// One destination row of the general kernel between source rows a and b with the row weights wy0 and wy1.
// The vector form takes groups of eight columns where the group's samples lie within 256 of its base and 16
// before the row's end, with truncated combined weights, and the rest with the rounded scalar form.
using GeneralRow = void (*)(const uint8_t* a, const uint8_t* b, const BilinearTap* columns, uint32_t src_width,
                            uint32_t dst_width, uint32_t wy0, uint32_t wy1, uint8_t* out);

#define OVX_PLANE_RESIZE_BOX_DECLS                                                                  \
  void Lower2x2Row(const uint8_t* block_row, uint32_t src_width, uint8_t* out, uint32_t dst_width); \
  void Lower4x4Row(const uint8_t* block_row, uint32_t src_width, uint8_t* out, uint32_t dst_width);
#define OVX_PLANE_RESIZE_UPPER4_DECLS \
  void Upper4x4Row(const uint8_t* a, const uint8_t* b, uint32_t src_width, uint32_t v0, uint32_t v1, uint8_t* out);
#define OVX_PLANE_RESIZE_SSE2_DECLS                                                                                 \
  void Lower8x8Row(const uint8_t* block_row, uint32_t src_width, uint8_t* out, uint32_t dst_width);                 \
  void Upper8x8Row(const uint8_t* a, const uint8_t* b, uint32_t src_width, uint32_t v0, uint32_t v1, uint8_t* out); \
  void GeneralRow(const uint8_t* a, const uint8_t* b, const BilinearTap* columns, uint32_t src_width,               \
                  uint32_t dst_width, uint32_t wy0, uint32_t wy1, uint8_t* out);
namespace c {
OVX_PLANE_RESIZE_BOX_DECLS
OVX_PLANE_RESIZE_UPPER4_DECLS
OVX_PLANE_RESIZE_SSE2_DECLS
}  // namespace c
// The vector tiers of each kernel: SSE2 for the 8:1 reduction, both enlargements and the general kernel;
// AVX2 for the 2:1 and 4:1 reductions (32 bytes of each row a step) and the 1:4 enlargement (16 source
// columns a step).
namespace sse2 {
OVX_PLANE_RESIZE_UPPER4_DECLS
OVX_PLANE_RESIZE_SSE2_DECLS
}  // namespace sse2
namespace avx2 {
OVX_PLANE_RESIZE_BOX_DECLS
OVX_PLANE_RESIZE_UPPER4_DECLS
}  // namespace avx2
#undef OVX_PLANE_RESIZE_BOX_DECLS
#undef OVX_PLANE_RESIZE_UPPER4_DECLS
#undef OVX_PLANE_RESIZE_SSE2_DECLS

template <class Fn>
struct KernelRow {
  const char* name;
  Isa isa;
  Fn fn;
};

// The exact-ratio rows give the plain bytes; the general rows differ by design (truncated against rounded
// weights), by at most two.
inline constexpr KernelRow<BoxRow> kLower2x2Rows[] = {{"ResizeBilinearLower2x2_C", Isa::kC, c::Lower2x2Row},
                                                      {"ResizeBilinearLower2x2_Avx2", Isa::kAvx2, avx2::Lower2x2Row}};
inline constexpr KernelRow<BoxRow> kLower4x4Rows[] = {{"ResizeBilinearLower4x4_C", Isa::kC, c::Lower4x4Row},
                                                      {"ResizeBilinearLower4x4_Avx2", Isa::kAvx2, avx2::Lower4x4Row}};
inline constexpr KernelRow<BoxRow> kLower8x8Rows[] = {{"ResizeBilinearLower8x8_C", Isa::kC, c::Lower8x8Row},
                                                      {"ResizeBilinearLower8x8_Sse2", Isa::kSse2, sse2::Lower8x8Row}};
inline constexpr KernelRow<EnlargeRow> kUpper4x4Rows[] = {
    {"ResizeBilinearUpper4x4_C", Isa::kC, c::Upper4x4Row},
    {"ResizeBilinearUpper4x4_Sse2", Isa::kSse2, sse2::Upper4x4Row},
    {"ResizeBilinearUpper4x4_Avx2", Isa::kAvx2, avx2::Upper4x4Row}};
inline constexpr KernelRow<EnlargeRow> kUpper8x8Rows[] = {
    {"ResizeBilinearUpper8x8_C", Isa::kC, c::Upper8x8Row},
    {"ResizeBilinearUpper8x8_Sse2", Isa::kSse2, sse2::Upper8x8Row}};
inline constexpr KernelRow<GeneralRow> kGeneralRows[] = {{"ResizeBilinearGeneral_C", Isa::kC, c::GeneralRow},
                                                         {"ResizeBilinearGeneral_Sse2", Isa::kSse2, sse2::GeneralRow}};

template <class Fn, int N>
Fn Select(const KernelRow<Fn> (&rows)[N], const CpuInfo& cpu) {
  Fn chosen = rows[0].fn;
  for (const auto& row : rows) {
    if (ovx::simd::Supports(cpu, row.isa)) chosen = row.fn;
  }
  return chosen;
}

}  // namespace ovx_engine::plane_resize
