// The interpolation rows that the tables install, for the instruction set being compiled.
#include "h265_encoder/primitives/simd_pred_interp.h"
#include "h265_encoder/primitives/simd_keep.h"

H265E_KEEP_ROW_KERNELS(kPredInterpKernels)
