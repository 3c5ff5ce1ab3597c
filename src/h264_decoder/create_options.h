#pragma once
#include "h264_decoder/h264_decoder_api.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264d {

// IKV264D_Create with the processor description given instead of detected, so that the developer
// program and the tests can run every kernel tier.
int32_t CreateDecoder(IKV264D_HANDLE* handle, const IH264D_INIT_PARAM* init, const ovx_engine::CpuInfo& cpu);

}  // namespace ovx_h264d
