#pragma once
// PVC_Create for a given processor description, so that tests and benchmarks can run every kernel tier.
#include "ovx/pvc.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_pvc {

int32_t CreateForCpu(PVC_HANDLE* handle, const PVC_INIT_PARAM* param, const ovx_engine::CpuInfo& cpu);

}  // namespace ovx_pvc
