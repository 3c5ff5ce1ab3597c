#pragma once
#include <cstddef>
#include <cstdint>

#include "common_video/colour/colour_cpu_flags.h"
#include "simd/isa.h"

// Row kernels of the cubic scaler. Intermediate samples are 16-bit with 6 fraction bits; coefficients are
// 16-bit with 14 fraction bits, stored tap-stride per output sample (horizontal) or each repeated 8 times
// (vertical). Every variant gives the bytes of the plain form.

namespace ovx_engine::resize {

// The scaler's selection reads the colour word afresh for every scaler; its processor routines are the
// colour library's, under the scaler's names.
inline constexpr auto& CpuidSupported = colour::CpuIdTest;
inline constexpr auto& CpuidQuery = colour::CpuId;
inline constexpr auto& XgetbvQuery = colour::CpuXgetbv;
inline constexpr auto& MaskMisalignedSse = colour::CpuMaskMisalignSse;

// dst[x] = clamp16((sum over j < tap_stride of src[pos[2x] + j] * coef[x * tap_stride + j] + 128) >> 8).
using HorzFilter = void (*)(const uint8_t* src, int16_t* dst, const int16_t* coef, const int32_t* pos, int out_w,
                            int tap_stride);
// dst[x] = clamp8(((sum over j of (rows[j][x] * c_j) >> 16) + 8) >> 4), c_j = coef8[8 j].
using VertFilter = void (*)(const int16_t* const* rows, uint8_t* dst, const int16_t* coef8, int taps, int width);
// dst[y * dst_stride + x] = src[pos_v[2 y] * src_stride + pos_h[2 x]]: the whole plane by nearest samples.
using NearestCopy = void (*)(const uint8_t* src, uint8_t* dst, const int32_t* pos_h, const int32_t* pos_v, int out_w,
                             int out_h, ptrdiff_t src_stride, ptrdiff_t dst_stride);

namespace c {
void ResizeHorzFilter(const uint8_t* src, int16_t* dst, const int16_t* coef, const int32_t* pos, int out_w,
                      int tap_stride);
void ResizeHorzCopy(const uint8_t* src, int16_t* dst, const int16_t* coef, const int32_t* pos, int out_w,
                    int tap_stride);
void ResizeVertFilter(const int16_t* const* rows, uint8_t* dst, const int16_t* coef8, int taps, int width);
void ResizeVertCopy(const int16_t* const* rows, uint8_t* dst, const int16_t* coef8, int taps, int width);
void ResizeNearest(const uint8_t* src, uint8_t* dst, const int32_t* pos_h, const int32_t* pos_v, int out_w, int out_h,
                   ptrdiff_t src_stride, ptrdiff_t dst_stride);
}  // namespace c

#define OVX_RESIZE_HORZ_DECLS(ns)                                                                           \
  namespace ns {                                                                                            \
  void ResizeHorzCopy(const uint8_t* src, int16_t* dst, const int16_t* coef, const int32_t* pos, int out_w, \
                      int tap_stride);                                                                      \
  void ResizeHorz4(const uint8_t* src, int16_t* dst, const int16_t* coef, const int32_t* pos, int out_w,    \
                   int tap_stride);                                                                         \
  void ResizeHorz8(const uint8_t* src, int16_t* dst, const int16_t* coef, const int32_t* pos, int out_w,    \
                   int tap_stride);                                                                         \
  void ResizeHorz16(const uint8_t* src, int16_t* dst, const int16_t* coef, const int32_t* pos, int out_w,   \
                    int tap_stride);                                                                        \
  void ResizeHorz24(const uint8_t* src, int16_t* dst, const int16_t* coef, const int32_t* pos, int out_w,   \
                    int tap_stride);                                                                        \
  void ResizeHorz32(const uint8_t* src, int16_t* dst, const int16_t* coef, const int32_t* pos, int out_w,   \
                    int tap_stride);                                                                        \
  void ResizeHorzN(const uint8_t* src, int16_t* dst, const int16_t* coef, const int32_t* pos, int out_w,    \
                   int tap_stride);                                                                         \
  }
OVX_RESIZE_HORZ_DECLS(ssse3)
OVX_RESIZE_HORZ_DECLS(sse41)
namespace sse2 {
void ResizeVertFilter(const int16_t* const* rows, uint8_t* dst, const int16_t* coef8, int taps, int width);
void ResizeVertCopy(const int16_t* const* rows, uint8_t* dst, const int16_t* coef8, int taps, int width);
// Eight gathered samples a store, kept in the low half of a register, or sixteen in the whole register.
void ResizeNearest8(const uint8_t* src, uint8_t* dst, const int32_t* pos_h, const int32_t* pos_v, int out_w, int out_h,
                    ptrdiff_t src_stride, ptrdiff_t dst_stride);
void ResizeNearest16(const uint8_t* src, uint8_t* dst, const int32_t* pos_h, const int32_t* pos_v, int out_w, int out_h,
                     ptrdiff_t src_stride, ptrdiff_t dst_stride);
}  // namespace sse2
#undef OVX_RESIZE_HORZ_DECLS

template <class Fn>
struct KernelRow {
  const char* name;
  ovx::simd::Isa isa;
  Fn fn;
  int group;  // horizontal: the tap strides the variant takes (0: any multiple of 8); vertical: 1 one tap
  const char* table_name = nullptr;  // the variant's name in the scaler's selection tables
};

using ovx::simd::Isa;
// Horizontal variants; the plain filter takes any tap stride. A processor with SSE2 but not SSSE3 filters
// and copies horizontally with the plain forms: the filters fold their sums with the SSSE3 pair adds. The SSSE3 filters
// widen bytes by interleaving them with zero, the SSE4.1 ones with a zero-extending move.
inline constexpr KernelRow<HorzFilter> kHorzRows[] = {
    {"ResizeHorzFilter_C", Isa::kC, c::ResizeHorzFilter, -1, "ScaleHFilter_C"},
    {"ResizeHorzCopy_C", Isa::kC, c::ResizeHorzCopy, 1, "ScaleHCopy_C"},
    {"ResizeHorzCopy_Ssse3", Isa::kSsse3, ssse3::ResizeHorzCopy, 1, "ScaleHCopy_Ssse3"},
    {"ResizeHorz4_Ssse3", Isa::kSsse3, ssse3::ResizeHorz4, 4, "ScaleHFilter4_Ssse3"},
    {"ResizeHorz8_Ssse3", Isa::kSsse3, ssse3::ResizeHorz8, 8, "ScaleHFilter8_Ssse3"},
    {"ResizeHorz16_Ssse3", Isa::kSsse3, ssse3::ResizeHorz16, 16, "ScaleHFilter16_Ssse3"},
    {"ResizeHorz24_Ssse3", Isa::kSsse3, ssse3::ResizeHorz24, 24, "ScaleHFilter24_Ssse3"},
    {"ResizeHorz32_Ssse3", Isa::kSsse3, ssse3::ResizeHorz32, 32, "ScaleHFilter32_Ssse3"},
    {"ResizeHorzN_Ssse3", Isa::kSsse3, ssse3::ResizeHorzN, 0, "ScaleHFilterN_Ssse3"},
    {"ResizeHorzCopy_Sse41", Isa::kSse41, sse41::ResizeHorzCopy, 1, "ScaleHCopy_Sse4"},
    {"ResizeHorz4_Sse41", Isa::kSse41, sse41::ResizeHorz4, 4, "ScaleHFilter4_Sse4"},
    {"ResizeHorz8_Sse41", Isa::kSse41, sse41::ResizeHorz8, 8, "ScaleHFilter8_Sse4"},
    {"ResizeHorz16_Sse41", Isa::kSse41, sse41::ResizeHorz16, 16, "ScaleHFilter16_Sse4"},
    {"ResizeHorz24_Sse41", Isa::kSse41, sse41::ResizeHorz24, 24, "ScaleHFilter24_Sse4"},
    {"ResizeHorz32_Sse41", Isa::kSse41, sse41::ResizeHorz32, 32, "ScaleHFilter32_Sse4"},
    {"ResizeHorzN_Sse41", Isa::kSse41, sse41::ResizeHorzN, 0, "ScaleHFilterN_Sse4"},
};
inline constexpr KernelRow<VertFilter> kVertRows[] = {
    {"ResizeVertFilter_C", Isa::kC, c::ResizeVertFilter, 0, "ScaleVFilter_C"},
    {"ResizeVertCopy_C", Isa::kC, c::ResizeVertCopy, 1, "ScaleVCopy_C"},
    {"ResizeVertFilter_Sse2", Isa::kSse2, sse2::ResizeVertFilter, 0, "ScaleVFilter_Sse2"},
    {"ResizeVertCopy_Sse2", Isa::kSse2, sse2::ResizeVertCopy, 1, "ScaleVCopy_Sse2"},
};

// The nearest-sample copy, used when both directions have one tap.
inline constexpr KernelRow<NearestCopy> kNearestRows[] = {
    {"ResizeNearest_C", Isa::kC, c::ResizeNearest, 0, "ScalePoint_C"},
    {"ResizeNearest_Mmx", Isa::kMmx, sse2::ResizeNearest8, 0, "ScalePoint_Mmx"},
    {"ResizeNearest_Sse2", Isa::kSse2, sse2::ResizeNearest16, 0, "ScalePoint_Sse2"},
};

// The kernel for a bank of `taps` taps stored at `tap_stride`, on this processor.
HorzFilter SelectHorz(int taps, int tap_stride, const ovx_engine::CpuInfo& cpu);
VertFilter SelectVert(int taps, const ovx_engine::CpuInfo& cpu);
NearestCopy SelectNearest(const ovx_engine::CpuInfo& cpu);

}  // namespace ovx_engine::resize
