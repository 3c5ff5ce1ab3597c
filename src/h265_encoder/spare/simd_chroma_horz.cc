// Horizontal chroma filters of the 32x64, 64x32 and 64x64 blocks on the shared interpolation template,
// which reads exactly the filter support (columns -1 to W + 1) and writes exactly the block.
#include "h265_encoder/primitives/pred_rows.h"
#include "h265_encoder/primitives/simd_pred_interp.h"
#include "h265_encoder/spare/average_variants.h"

namespace ovx_h265e::OVX_SIMD_NS {

// The 4 is the tap count: the last output column, W - 1, reads up to column W + 1. This form
// writes 16-bit results and hands row_ext on to the template.
#define H265E_DEFINE_CHROMA_HORZ_Ps(name, w, h)                                                              \
  void name(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t coeff_idx, \
            int32_t row_ext) {                                                                               \
    InterpHorzPs<4, w, h>(src, src_stride, dst, dst_stride, coeff_idx, row_ext);                             \
  }
// Same filter with 8-bit output; it takes no row_ext.
#define H265E_DEFINE_CHROMA_HORZ_Pp(name, w, h)                                                                \
  void name(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t coeff_idx) { \
    InterpHorzPp<4, w, h>(src, src_stride, dst, dst_stride, coeff_idx);                                        \
  }
// The first tag is the set being compiled, the second the row's own. Equal tags define the
// function and unequal ones expand to nothing, so an avx2 row leaves no code in the sse2 build.
// The form must be Ps or Pp, as it is pasted into a macro name.
#define H265E_DEFINE_CHROMA_HORZ_IN_sse2_sse2(name, w, h, form) H265E_DEFINE_CHROMA_HORZ_##form(name, w, h)
#define H265E_DEFINE_CHROMA_HORZ_IN_sse2_avx2(name, w, h, form)
#define H265E_DEFINE_CHROMA_HORZ_IN_avx2_sse2(name, w, h, form)
#define H265E_DEFINE_CHROMA_HORZ_IN_avx2_avx2(name, w, h, form) H265E_DEFINE_CHROMA_HORZ_##form(name, w, h)
#if defined(OVX_SIMD_ISA_sse2)
// A row tagged with a set other than sse2 or avx2 would paste a macro name not defined here. The
// need column is dropped.
#define H265E_DEFINE_CHROMA_HORZ(name, need, isa, w, h, form) H265E_DEFINE_CHROMA_HORZ_IN_sse2_##isa(name, w, h, form)
#elif defined(OVX_SIMD_ISA_avx2)
#define H265E_DEFINE_CHROMA_HORZ(name, need, isa, w, h, form) H265E_DEFINE_CHROMA_HORZ_IN_avx2_##isa(name, w, h, form)
#endif
H265E_VARIANT_CHROMA_HORZ_ROWS(H265E_DEFINE_CHROMA_HORZ)

}  // namespace ovx_h265e::OVX_SIMD_NS
