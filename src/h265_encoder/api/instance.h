#pragma once
// Instance set-up: the context and what creation builds, the control record applied on every configuration,
// the one-time build of the encoding machinery, and the tear-down.
#include <cstdint>

#include "h265_encoder/api/h265e.h"
#include "h265_encoder/picture/encode_stages.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {

struct H265E_ENC_CTX;
struct H265E_LINE_NEIGHBOR {
  uint8_t* apucLcuCols[7];  // LCU columns x 16 bytes each
  uint8_t* apucUnits[3];    // (W + 64) / 4 + 1 bytes each
  uint16_t* apusUnits[4];   // (W + 64) / 4 + 1 entries each
};

struct H265E_LINE_BUF_INFO {
  int32_t* piRowWords;  // LCU rows + 1
  H265E_LINE_NEIGHBOR stNeighbor;
  uint8_t* pucAboveY;  // W + 64
  uint8_t* pucAboveU;  // (W + 64) / 2
  uint8_t* pucAboveV;
  uint8_t* pucLcuData;  // LCU columns x 184
};

// The body of H265E_Create after the checks: null on any failure, with everything released.
H265E_ENC_CTX* InitEncoderInstance(const H265E_CREATE_PARAM& stParam, const ovx_engine::CpuInfo& stCpu,
                                   const H265E_STAGES& stStages);
int32_t ThreadInit(H265E_ENC_CTX* pstCtx);
int32_t CheckGopOptions(H265E_ENC_CTX* pstCtx);
int32_t CheckEncoderOptions(H265E_ENC_CTX* pstCtx);
void ApplyControlParams(H265E_ENC_CTX* pstCtx, const H265E_CONTROL_PARAM& stCtl);
// The first configuration's build; logs its own failures.
int32_t BuildEncoder(H265E_ENC_CTX* pstCtx);
int32_t SetEncoderParams(H265E_ENC_CTX* pstCtx);
int32_t InitEncoderThreadInControl(H265E_ENC_CTX* pstCtx);
int32_t CreateStreamBufferInThreads(H265E_ENC_CTX* pstCtx);
H265E_LINE_BUF_INFO* CreateLineBufInfo(H265E_ENC_CTX* pstCtx, int32_t iWidth, int32_t iHeight);
// Stops the other parts, destroys every lock, releases the pool, the table and the context.
void DestroyEncoderInstance(H265E_ENC_CTX* pstCtx);

}  // namespace ovx_h265e
