#pragma once
#include "h264_decoder/h264_decoder_api.h"
#include "h264_decoder/kernels/dsp.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264d {

// IKV264D_Create with the processor description given instead of detected, so that the developer
// program and the tests can run every kernel tier.
int32_t CreateDecoder(IKV264D_HANDLE* handle, const IH264D_INIT_PARAM* init, const ovx_engine::CpuInfo& cpu);

// Gives an instance `kernels` in place of the table its processor chose, so that a benchmark can watch the
// kernel calls of a real stream. 0, or the handle's error.
int32_t ReplaceKernelTable(IKV264D_HANDLE handle, const DspTable& kernels);

}  // namespace ovx_h264d
