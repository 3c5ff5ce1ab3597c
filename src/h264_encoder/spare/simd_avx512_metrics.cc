// The AVX-512 forms of the installed metric kernels, which no table installs: their source compiled once more,
// for that set alone, keeping the AVX-512 rows.
#include "h264_encoder/spare/simd_extra_rows.h"
#define H264E_KEEP_MORE_ROWS(ROW) H264E_SIMD_AVX512_ROWS(ROW)
#include "h264_encoder/dsp/simd_kernels_metrics.cc"
