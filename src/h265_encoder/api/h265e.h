#pragma once
// The screen-content H.265 encoder's interface: create an instance, configure it, code one 8-bit 4:2:0
// picture per call into one access unit, delete it. All calls on one instance come from one thread at a time.
// Every operation returns 0 or -1 (create: the handle or null); a failing control or process call marks the
// instance failed, and afterwards only H265E_Delete is accepted.
#include <cstdint>

#include "h265_encoder/records/h265e_records.h"

namespace ovx_h265e {

using H265E_HANDLE = void*;

H265E_HANDLE H265E_Create(const H265E_CREATE_PARAM* pstCreateParam);
int32_t H265E_Control(H265E_HANDLE hEncInfo, int32_t eCmd, const H265E_CONTROL_PARAM* pstCtlParam,
                      H265E_STATUS* pstStatusParam);
int32_t H265E_Process(H265E_HANDLE hEncInfo, const H265E_INPUT* pstInput, H265E_OUTPUT* pstOutput);
int32_t H265E_Delete(H265E_HANDLE hEncInfo);
// Copies the version text with its terminator into a buffer of kH265eVersionBufferSize bytes.
int32_t H265E_GetVersion(char* pcVersion);

}  // namespace ovx_h265e
