// The pixel kernels' rows that no entry holds (other sizes and flags of the SAD and SATD families): the
// installed source compiled once more, keeping those rows alone.
#include "h265_encoder/spare/unstored_rows.h"

#define H265E_SPARE_KERNELS_ONLY
#define H265E_KEEP_ROW_KERNELS(array) H265E_KEEP_UNSTORED_ROW_KERNELS(array##Unstored, H265E_UNSTORED_PIXEL_ROWS)
#include "h265_encoder/primitives/simd_pixel.cc"
