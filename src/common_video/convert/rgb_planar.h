#pragma once
// Three colour planes (red, green, blue, each width x height, one after the other) to I420 with integer
// BT.601 studio-range coefficients. Chroma comes from the top-left pixel of each 2 x 2 block, without
// averaging. Every driver gives the same bytes.
#include <cstdint>

#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_engine {

// -1 when width or height is 0 (nothing written), else 0. Width and height are taken as even.
int32_t ConvertRGBPlanarToI420(const uint8_t* rgb_planes, uint8_t* dst, uint32_t width, uint32_t height,
                               const CpuInfo& cpu = DetectCpu());

namespace rgb_planar {

// A row kernel converts from column `start` and returns the first column it left to the next kernel.
// Even rows write luma and the chroma of their even columns, odd rows luma only.
using EvenRow = int (*)(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* u, uint8_t* v,
                        int width, int start);
using OddRow = int (*)(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, int width, int start);

#define OVX_RGB_PLANAR_ROW_DECLS                                                                                       \
  int RGBPlanarToI420EvenRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* u, uint8_t* v, \
                             int width, int start);                                                                    \
  int RGBPlanarToI420OddRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, int width, int start);
namespace c {
OVX_RGB_PLANAR_ROW_DECLS
}
namespace sse2 {
OVX_RGB_PLANAR_ROW_DECLS
}
namespace avx2 {
OVX_RGB_PLANAR_ROW_DECLS
}
#undef OVX_RGB_PLANAR_ROW_DECLS

template <class Fn>
struct KernelRow {
  const char* name;
  ovx::simd::Isa isa;
  Fn fn;
};
// The SSE2 rows take 8 pixels a step while 8 remain; the AVX2 rows 16 a step while 32 remain, so a row
// below 32 pixels is left to the plain row whole.
inline constexpr KernelRow<EvenRow> kEvenRows[] = {
    {"RGBPlanarToI420EvenRow_C", ovx::simd::Isa::kC, c::RGBPlanarToI420EvenRow},
    {"RGBPlanarToI420EvenRow_Sse2", ovx::simd::Isa::kSse2, sse2::RGBPlanarToI420EvenRow},
    {"RGBPlanarToI420EvenRow_Avx2", ovx::simd::Isa::kAvx2, avx2::RGBPlanarToI420EvenRow}};
inline constexpr KernelRow<OddRow> kOddRows[] = {
    {"RGBPlanarToI420OddRow_C", ovx::simd::Isa::kC, c::RGBPlanarToI420OddRow},
    {"RGBPlanarToI420OddRow_Sse2", ovx::simd::Isa::kSse2, sse2::RGBPlanarToI420OddRow},
    {"RGBPlanarToI420OddRow_Avx2", ovx::simd::Isa::kAvx2, avx2::RGBPlanarToI420OddRow}};

// The three drivers: the vector row kernels (none for the plain one), then the plain ones for the rest.
int32_t ConvertRGBPlanarToI420_C(const uint8_t* rgb_planes, uint8_t* dst, uint32_t width, uint32_t height);
int32_t ConvertRGBPlanarToI420_Sse2(const uint8_t* rgb_planes, uint8_t* dst, uint32_t width, uint32_t height);
int32_t ConvertRGBPlanarToI420_Avx2(const uint8_t* rgb_planes, uint8_t* dst, uint32_t width, uint32_t height);

}  // namespace rgb_planar
}  // namespace ovx_engine
