#pragma once
// The working record of one LCU-row worker (and one of the frame thread): picture geometry, the rate-
// distortion context snapshots, and the wavefront state through which the row below waits for this one.
// Each row worker has its own record over the shared picture state; nothing of the encoder context is
// copied per row.
#include <cstdint>
#include <memory>

#include "h265_encoder/bitstream/cabac.h"
#include "h265_encoder/threads/sync.h"
#include "h265_encoder/threads/thread_env.h"

namespace ovx_h265e {

inline constexpr int kRdSnapshots = 30;  // five groups of six

// The CABAC snapshots the mode decisions price bins with.
struct H265E_RD_CONTEXT_SET {
  H265E_CABAC astSnapshots[kRdSnapshots];
  H265E_CABAC* apstCurrent[2] = {nullptr, nullptr};  // name the extra pair
  H265E_CABAC astExtra[2];
};

struct H265E_INTERNAL_LCU {
  void* pstRowCtx = nullptr;       // the row context that owns the record
  void* pstCoreBuffers = nullptr;  // the coding core's LCU working buffers, made by the core's own set-up
  int32_t iWidth = 0;              // rounded up to a multiple of 8
  int32_t iHeight = 0;
  int32_t iLcuWidth = 64;
  int32_t iLcuHeight = 64;
  int32_t iLcuColumns = 0;
  int32_t iLcuRows = 0;
  int32_t iLcuCount = 0;
  EnvArray<uint8_t> pucPerLcu;  // iLcuCount * 8 + 32 bytes, zeroed
  EnvPtr<H265E_RD_CONTEXT_SET> pstRdWork;
  EnvPtr<H265E_RD_CONTEXT_SET> pstRdSliceStart;
  // Wavefront state: iRowProgress is the number of LCUs of the row done (from 2 on), -1 before the row
  // starts and 10000 + columns once it is finished; always read and written under stProgressMutex.
  int32_t iRowProgress = -1;
  H265E_PTHREAD_MUTEX stProgressMutex;
  H265E_PTHREAD_COND stProgressCond;
  int32_t iLcuColumn = 0;
  int32_t iLcuRow = 0;
  H265E_INTERNAL_LCU* pstRowAbove = nullptr;
};

// A record for a picture of iWidth x iHeight (multiples of 8), or null when an allocation fails.
EnvPtr<H265E_INTERNAL_LCU> CreateLcuRowThreadInControl(void* pOwner, int32_t iWidth, int32_t iHeight,
                                                       const H265E_THREAD_ENV* pEnv = nullptr);
EnvPtr<H265E_RD_CONTEXT_SET> AllocRdContextSet(const H265E_THREAD_ENV* pEnv = nullptr);
// Copies every snapshot; the destination's pointers keep naming its own extra pair.
void CopyRdContextSet(H265E_RD_CONTEXT_SET* pDst, const H265E_RD_CONTEXT_SET* pSrc);

}  // namespace ovx_h265e
