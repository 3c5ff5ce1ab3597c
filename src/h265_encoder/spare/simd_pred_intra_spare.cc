// The intra kernels no entry holds (the kernels-only rows and the fixed above/left table's kernels): the
// installed source compiled once more, keeping those alone.
#include "h265_encoder/spare/pred_spare_rows.h"
#include "h265_encoder/spare/unstored_rows.h"

#define H265E_SPARE_KERNELS_ONLY
#define H265E_KEEP_ROW_KERNELS(array) H265E_KEEP_UNSTORED_ROW_KERNELS(array##Spare, H265E_PRED_SPARE_INTRA_ROWS)
#include "h265_encoder/primitives/simd_pred_intra.cc"
