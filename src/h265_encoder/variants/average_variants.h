#pragma once
// Bi-prediction averages of two blocks of intermediates and horizontal chroma filters of the large block
// sizes, in the forms that no table of the encoder installs. The averages give clamp((a + b + 16448) >> 7,
// 0, 255) for every input, as the portable AddAvgC does: the 16-bit sum saturates, which changes no
// pixel. The chroma filters are the shared interpolation template at these sizes.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/primitives.h"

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
  ROW(InterpChromaHorz64x64_Avx2, kFlagAvx2, avx2, 64, 64, Pp) \
  ROW(InterpChromaHorz64x32_Avx2, kFlagAvx2, avx2, 64, 32, Pp)
// clang-format on

namespace ovx_h265e {

#define H265E_DECLARE_ADDAVG(name, need, isa, w, h)                                                   \
  namespace isa {                                                                                     \
  void name(const int16_t* a, const int16_t* b, uint8_t* dst, ptrdiff_t a_stride, ptrdiff_t b_stride, \
            ptrdiff_t dst_stride);                                                                    \
  }
H265E_VARIANT_ADDAVG_ROWS(H265E_DECLARE_ADDAVG)
#undef H265E_DECLARE_ADDAVG

#define H265E_DECLARE_CHROMA_HORZ_Ps(name, isa)                                                              \
  namespace isa {                                                                                            \
  void name(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t coeff_idx, \
            int32_t row_ext);                                                                                \
  }
#define H265E_DECLARE_CHROMA_HORZ_Pp(name, isa)                                                               \
  namespace isa {                                                                                             \
  void name(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t coeff_idx); \
  }
#define H265E_DECLARE_CHROMA_HORZ(name, need, isa, w, h, form) H265E_DECLARE_CHROMA_HORZ_##form(name, isa)
H265E_VARIANT_CHROMA_HORZ_ROWS(H265E_DECLARE_CHROMA_HORZ)
#undef H265E_DECLARE_CHROMA_HORZ
#undef H265E_DECLARE_CHROMA_HORZ_Ps
#undef H265E_DECLARE_CHROMA_HORZ_Pp

}  // namespace ovx_h265e
