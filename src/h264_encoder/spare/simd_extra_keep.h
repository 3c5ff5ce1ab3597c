#pragma once
// The sources of the variants that no table installs end with H264E_KEEP_EXTRA_ROW_KERNELS(name, ROWS): an
// array of every kernel that a row of their own family names for the set being compiled, as the installed
// sources keep theirs (simd_kernel_keep.h).
#include "h264_encoder/dsp/simd_kernel_keep.h"
#include "h264_encoder/spare/simd_extra_rows.h"

#define H264E_KEEP_EXTRA_ROW(name, ref, need, isa, ...) H264E_KEEP_##isa(__VA_ARGS__)
#define H264E_KEEP_EXTRA_ROW_KERNELS(array, ROWS)                 \
  namespace ovx_h264e::OVX_SIMD_NS {                              \
  extern const AnyKernel array[];                                 \
  const AnyKernel array[] = {ROWS(H264E_KEEP_EXTRA_ROW) nullptr}; \
  }
