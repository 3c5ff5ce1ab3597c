// The rows of the installed kernel source that no table installs (extra_rows.h): that source compiled once
// more, keeping those rows alone.
#define PVC_SPARE_KERNELS_ONLY
#include "pvc/kernels/simd_kernels.cc"

#include "pvc/spare/extra_rows.h"

namespace ovx_pvc::OVX_SIMD_NS {
extern const AnyKernel kPvcExtraRowKernels[];
const AnyKernel kPvcExtraRowKernels[] = {PVC_EXTRA_ROWS(PVC_KEEP_ROW) nullptr};
}  // namespace ovx_pvc::OVX_SIMD_NS
