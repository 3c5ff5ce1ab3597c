// The DST kernels in AVX2, which no table installs: the installed source compiled once more for that set,
// keeping nothing else.
#include "h265_encoder/spare/unstored_rows.h"

#define H265E_SPARE_KERNELS_ONLY
#define H265E_NO_MORE_ROWS(ROW)
#define H265E_KEEP_ROW_KERNELS(array) H265E_KEEP_UNSTORED_ROW_KERNELS(array##Spare, H265E_NO_MORE_ROWS)
#include "h265_encoder/primitives/simd_transform.cc"
