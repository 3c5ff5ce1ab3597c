// The residual rows of the kernel list: their templates, instantiated for the set being compiled.
#include "h265_encoder/primitives/simd_block_residual.h"

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"

H265E_KEEP_ROW_KERNELS(kBlockResidualKernels)
