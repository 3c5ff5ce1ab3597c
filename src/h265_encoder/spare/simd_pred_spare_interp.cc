// The interpolation rows no table holds, for the instruction set being compiled: other sizes and sets of
// the same filters, kept in the kernels-only library.
#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_pred_interp.h"
#include "h265_encoder/spare/pred_spare_rows.h"
#include "h265_encoder/spare/unstored_rows.h"

#define H265E_KEEP_SPARE_ROW(name, need, portable, w, h, isa, ...) H265E_KEEP_##isa(__VA_ARGS__)
namespace ovx_h265e::OVX_SIMD_NS {
extern const AnyKernel kPredSpareInterpKernels[];
const AnyKernel kPredSpareInterpKernels[] = {H265E_PRED_SPARE_INTERP_ROWS(H265E_KEEP_SPARE_ROW)
                                                 H265E_UNSTORED_INTERP_ROWS(H265E_KEEP_SPARE_ROW) nullptr};
}  // namespace ovx_h265e::OVX_SIMD_NS
#undef H265E_KEEP_SPARE_ROW
