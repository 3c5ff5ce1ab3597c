#pragma once
// Bi-prediction averages of two blocks of intermediates and horizontal chroma filters of the large block
// sizes, in the forms that no table of the encoder installs. The averages give clamp((a + b + 16448) >> 7,
// 0, 255) for every input, as the portable AddAvgC does: the 16-bit sum saturates, which changes no
// pixel. The chroma filters are the shared interpolation template at these sizes.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/primitives.h"
#include "simd/kernel_rows.h"

// H265E_AVG_ONLY(isa)(definition) keeps a row's definition in the object of the row's own instruction set
// (the sets these lists name), and drops it from the others.
#define H265E_AVG_GLUE_(a, b, c) a##b##_##c
#define H265E_AVG_GLUE(a, b, c) H265E_AVG_GLUE_(a, b, c)
#define H265E_AVG_ONLY(isa) H265E_AVG_GLUE(H265E_AVG_ONLY_, OVX_SIMD_NS, isa)
#define H265E_AVG_ONLY_sse2_sse2(...) __VA_ARGS__
#define H265E_AVG_ONLY_sse2_ssse3(...)
#define H265E_AVG_ONLY_sse2_avx2(...)
#define H265E_AVG_ONLY_ssse3_sse2(...)
#define H265E_AVG_ONLY_ssse3_ssse3(...) __VA_ARGS__
#define H265E_AVG_ONLY_ssse3_avx2(...)
#define H265E_AVG_ONLY_avx2_sse2(...)
#define H265E_AVG_ONLY_avx2_ssse3(...)
#define H265E_AVG_ONLY_avx2_avx2(...) __VA_ARGS__

// Rows: name, flags, instruction-set namespace, width, height.
// clang-format off
#define H265E_VARIANT_ADDAVG_ROWS(ROW) \
  ROW(AddAvg2x8_Sse4, kFlagSse4, sse41, 2, 8) \
  ROW(AddAvg2x16_Sse4, kFlagSse4, sse41, 2, 16) \
  ROW(AddAvg4x2_Ssse3, kFlagSsse3, ssse3, 4, 2) \
  ROW(AddAvg4x4_Ssse3, kFlagSsse3, ssse3, 4, 4) \
  ROW(AddAvg4x8_Ssse3, kFlagSsse3, ssse3, 4, 8) \
  ROW(AddAvg4x16_Ssse3, kFlagSsse3, ssse3, 4, 16) \
  ROW(AddAvg4x32_Ssse3, kFlagSsse3, ssse3, 4, 32) \
  ROW(AddAvg6x8_Sse4, kFlagSse4, sse41, 6, 8) \
  ROW(AddAvg6x16_Sse4, kFlagSse4, sse41, 6, 16) \
  ROW(AddAvg8x2_Ssse3, kFlagSsse3, ssse3, 8, 2) \
  ROW(AddAvg8x4_Ssse3, kFlagSsse3, ssse3, 8, 4) \
  ROW(AddAvg8x6_Ssse3, kFlagSsse3, ssse3, 8, 6) \
  ROW(AddAvg8x8_Ssse3, kFlagSsse3, ssse3, 8, 8) \
  ROW(AddAvg8x12_Ssse3, kFlagSsse3, ssse3, 8, 12) \
  ROW(AddAvg8x16_Ssse3, kFlagSsse3, ssse3, 8, 16) \
  ROW(AddAvg8x32_Ssse3, kFlagSsse3, ssse3, 8, 32) \
  ROW(AddAvg8x64_Ssse3, kFlagSsse3, ssse3, 8, 64) \
  ROW(AddAvg12x16_Ssse3, kFlagSsse3, ssse3, 12, 16) \
  ROW(AddAvg12x32_Ssse3, kFlagSsse3, ssse3, 12, 32) \
  ROW(AddAvg16x4_Ssse3, kFlagSsse3, ssse3, 16, 4) \
  ROW(AddAvg16x8_Ssse3, kFlagSsse3, ssse3, 16, 8) \
  ROW(AddAvg16x12_Ssse3, kFlagSsse3, ssse3, 16, 12) \
  ROW(AddAvg16x16_Ssse3, kFlagSsse3, ssse3, 16, 16) \
  ROW(AddAvg16x24_Ssse3, kFlagSsse3, ssse3, 16, 24) \
  ROW(AddAvg16x32_Ssse3, kFlagSsse3, ssse3, 16, 32) \
  ROW(AddAvg16x64_Ssse3, kFlagSsse3, ssse3, 16, 64) \
  ROW(AddAvg24x32_Ssse3, kFlagSsse3, ssse3, 24, 32) \
  ROW(AddAvg24x64_Ssse3, kFlagSsse3, ssse3, 24, 64) \
  ROW(AddAvg32x8_Ssse3, kFlagSsse3, ssse3, 32, 8) \
  ROW(AddAvg32x16_Ssse3, kFlagSsse3, ssse3, 32, 16) \
  ROW(AddAvg32x24_Ssse3, kFlagSsse3, ssse3, 32, 24) \
  ROW(AddAvg32x32_Ssse3, kFlagSsse3, ssse3, 32, 32) \
  ROW(AddAvg32x48_Ssse3, kFlagSsse3, ssse3, 32, 48) \
  ROW(AddAvg32x64_Ssse3, kFlagSsse3, ssse3, 32, 64) \
  ROW(AddAvg48x64_Ssse3, kFlagSsse3, ssse3, 48, 64) \
  ROW(AddAvg64x16_Ssse3, kFlagSsse3, ssse3, 64, 16) \
  ROW(AddAvg64x32_Ssse3, kFlagSsse3, ssse3, 64, 32) \
  ROW(AddAvg64x48_Ssse3, kFlagSsse3, ssse3, 64, 48) \
  ROW(AddAvg64x64_Ssse3, kFlagSsse3, ssse3, 64, 64) \
  ROW(AddAvg8x2_Avx2, kFlagAvx2, avx2, 8, 2) \
  ROW(AddAvg8x6_Avx2, kFlagAvx2, avx2, 8, 6) \
  ROW(AddAvg48x64_Avx2, kFlagAvx2, avx2, 48, 64)
// Chroma horizontal filters: name, flags, namespace, width, height, form (Ps intermediates with the
// three-row extension, Pp pixels).
#define H265E_VARIANT_CHROMA_HORZ_ROWS(ROW) \
  ROW(InterpChromaHorzPs32x64_Sse3, kFlagSse3, sse2, 32, 64, Ps) \
  ROW(InterpChromaHorzPs64x32_Sse3, kFlagSse3, sse2, 64, 32, Ps) \
  ROW(InterpChromaHorzPs64x64_Sse3, kFlagSse3, sse2, 64, 64, Ps) \
  ROW(InterpChromaHorz32x64_Sse3, kFlagSse3, sse2, 32, 64, Pp) \
  ROW(InterpChromaHorz64x32_Sse3, kFlagSse3, sse2, 64, 32, Pp) \
  ROW(InterpChromaHorz64x64_Sse3, kFlagSse3, sse2, 64, 64, Pp) \
  ROW(InterpChromaHorz64x64_Avx2, kFlagAvx2, avx2, 64, 64, Pp) \
  ROW(InterpChromaHorz64x32_Avx2, kFlagAvx2, avx2, 64, 32, Pp)
// Weighted pixel-average cores: name, flags, namespace, width, body (Words: 16-bit products, the shared
// multiply core; Pairs: byte pairs of both sources against the weight pair, the shared multiply-add core),
// pixels a step.
#define H265E_VARIANT_PIXEL_AVG_WEIGHT_ROWS(ROW) \
  ROW(PixelAvgWeightCoreW4_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 4, Words, 4) \
  ROW(PixelAvgWeightCoreW8_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 8, Words, 8) \
  ROW(PixelAvgWeightCoreW12_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 12, Words, 8) \
  ROW(PixelAvgWeightCoreW16_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 16, Words, 8) \
  ROW(PixelAvgWeightCoreW24_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 24, Words, 8) \
  ROW(PixelAvgWeightCoreW32_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 32, Words, 8) \
  ROW(PixelAvgWeightCoreW48_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 48, Words, 8) \
  ROW(PixelAvgWeightCoreW64_Mmx2, kFlagMmx2 | kFlagSse2, sse2, 64, Words, 8) \
  ROW(PixelAvgWeightCoreW8_Sse2, kFlagSse2, sse2, 8, Words, 16) \
  ROW(PixelAvgWeightCoreW12_Sse2, kFlagSse2, sse2, 12, Words, 16) \
  ROW(PixelAvgWeightCoreW16_Sse2, kFlagSse2, sse2, 16, Words, 16) \
  ROW(PixelAvgWeightCoreW24_Sse2, kFlagSse2, sse2, 24, Words, 16) \
  ROW(PixelAvgWeightCoreW32_Sse2, kFlagSse2, sse2, 32, Words, 16) \
  ROW(PixelAvgWeightCoreW48_Sse2, kFlagSse2, sse2, 48, Words, 16) \
  ROW(PixelAvgWeightCoreW64_Sse2, kFlagSse2, sse2, 64, Words, 16) \
  ROW(PixelAvgWeightCoreW4_Ssse3, kFlagSsse3, ssse3, 4, Pairs, 4) \
  ROW(PixelAvgWeightCoreW8_Ssse3, kFlagSsse3, ssse3, 8, Pairs, 8) \
  ROW(PixelAvgWeightCoreW12_Ssse3, kFlagSsse3, ssse3, 12, Pairs, 16) \
  ROW(PixelAvgWeightCoreW16_Ssse3, kFlagSsse3, ssse3, 16, Pairs, 16) \
  ROW(PixelAvgWeightCoreW24_Ssse3, kFlagSsse3, ssse3, 24, Pairs, 16) \
  ROW(PixelAvgWeightCoreW32_Ssse3, kFlagSsse3, ssse3, 32, Pairs, 16) \
  ROW(PixelAvgWeightCoreW48_Ssse3, kFlagSsse3, ssse3, 48, Pairs, 16) \
  ROW(PixelAvgWeightCoreW64_Ssse3, kFlagSsse3, ssse3, 64, Pairs, 16)
// clang-format on

namespace ovx_h265e {

#define H265E_DECLARE_ADDAVG(name, need, isa, w, h) OVX_DECLARE_ISA_KERNEL(isa, name, AddAvgFn)
H265E_VARIANT_ADDAVG_ROWS(H265E_DECLARE_ADDAVG)
#undef H265E_DECLARE_ADDAVG

#define H265E_DECLARE_CHROMA_HORZ_Ps(name, isa) OVX_DECLARE_ISA_KERNEL(isa, name, InterpPsExtFn)
#define H265E_DECLARE_CHROMA_HORZ_Pp(name, isa) OVX_DECLARE_ISA_KERNEL(isa, name, InterpPpFn)
#define H265E_DECLARE_CHROMA_HORZ(name, need, isa, w, h, form) H265E_DECLARE_CHROMA_HORZ_##form(name, isa)
H265E_VARIANT_CHROMA_HORZ_ROWS(H265E_DECLARE_CHROMA_HORZ)
#undef H265E_DECLARE_CHROMA_HORZ
#undef H265E_DECLARE_CHROMA_HORZ_Ps
#undef H265E_DECLARE_CHROMA_HORZ_Pp

// The weighted blend of two pixel blocks of `height` rows (even, at least 2): clamp((a * weight + b *
// (64 - weight) + 32) >> 6, 0, 255). The 16-bit forms agree with it for weights -64..128, the byte-pair
// forms for -63..127; 0..64 is the weights' domain. Exactly W bytes of each row are read and written, and
// the destination may be one of the sources at its own stride.
using PixelAvgWeightCoreFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src0, ptrdiff_t src0_stride,
                                      const uint8_t* src1, ptrdiff_t src1_stride, int32_t weight, int32_t height);
template <int W>
void PixelAvgWeightCoreC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src0, ptrdiff_t src0_stride,
                         const uint8_t* src1, ptrdiff_t src1_stride, int32_t weight, int32_t height) {
  for (int32_t y = 0; y < height; ++y)
    for (int x = 0; x < W; ++x) {
      const int64_t v = (int64_t{src0[y * src0_stride + x]} * weight +
                         int64_t{src1[y * src1_stride + x]} * (64 - int64_t{weight}) + 32) >>
                        6;
      dst[y * dst_stride + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

#define H265E_DECLARE_PIXEL_AVG_WEIGHT(name, need, isa, w, body, step) \
  OVX_DECLARE_ISA_KERNEL(isa, name, PixelAvgWeightCoreFn)
H265E_VARIANT_PIXEL_AVG_WEIGHT_ROWS(H265E_DECLARE_PIXEL_AVG_WEIGHT)
#undef H265E_DECLARE_PIXEL_AVG_WEIGHT

}  // namespace ovx_h265e
