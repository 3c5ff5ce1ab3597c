#pragma once
// The encoder context of an instance: the records of every job in one place, and the per-picture driver's
// own fields.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/bitstream/nal_writer.h"
#include "h265_encoder/context/enc_base.h"
#include "h265_encoder/context/memory_pool.h"
#include "h265_encoder/picture/coding_tables.h"
#include "h265_encoder/picture/encode_stages.h"
#include "h265_encoder/picture/slice_setup.h"
#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/ratecontrol/rate_ctrl.h"
#include "h265_encoder/records/param_sets.h"
#include "h265_encoder/search/hash_set.h"
#include "h265_encoder/threads/thread_env.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {

// Records of other parts, built by them.
struct LookaheadCtx;
struct H265E_THREAD_POOL;
struct H265E_INTERNAL_LCU;
struct H265E_SLICETYPE_STATE;
struct H265E_CODING_CORE;
struct H265E_SLICE_CTX;
struct H265E_LINE_BUF_INFO;

// The encoder context: one record per instance holding every setting, table, list and buffer, made of the
// records of the jobs that own them (H265E_ENC_BASE below all of them, then the content classification's and
// rate control's parts, the block-hash tables of the search) and the driver's own fields below. Records
// that other parts of the encoder own are held by pointer and built by those parts (through the stage
// table); the wavefront rows share this context and keep their own row state.
struct H265E_ENC_CTX : H265E_RATE_CTRL_CTX, H265E_HASH_STORE {
  // Threads.
  H265E_ENC_CTX* apstCtxList[1];
  H265E_INTERNAL_LCU* pstInternalLcu;
  H265E_INTERNAL_LCU** pstLcuRowThread;  // one per wavefront row worker
  uint64_t aullWorkerThreadId[128];      // recorded by EncoderThreadStart as the workers start

  // Parameter sets, GOP list and lambda tables.
  H265E_VPS stVps;
  H265E_SPS stSps;
  H265E_PPS stPps;
  H265E_PARAM_SET_STATE stParamState;
  H265E_GOP_ENTRY astGopList[kMaxGopEntries];
  H265E_LAMBDA_TABLES stLambda;
  EncoderPrimitives stPrimitives;     // this instance's kernel tables, for its processor
  const ovx_engine::CpuInfo* pstCpu;  // the processor the kernels are chosen for
  uint32_t uiCpuFlags;

  // Output and line buffers.
  H265E_NAL_OUTPUT* pstStream;           // the NAL units of the picture
  H265E_HEADER_RECORD* pstHeaderRecord;  // element lists of the parameter sets
  H265E_LINE_BUF_INFO* pstLineBufInfo;

  // Picture state of the driver.
  int32_t iSliceType;  // 0 B, 1 P, 2 I
  int32_t iSliceQp;
  int32_t iColDirHint;
  int32_t iBPyramidWord;
  uint8_t aucLcuStats[512];

  // The records of the slice-type decision, the lookahead, the coding core and the slice.
  H265E_SLICETYPE_STATE* pstSliceType;
  LookaheadCtx* pstLookahead;
  H265E_CODING_CORE* pstCore;
  H265E_SLICE_CTX* pstSlice;       // the slice and its row workers
  H265E_THREAD_ENV stThreadEnv;    // their memory (the pool) and log (this instance's)
  H265E_SLICE_SETUP stSliceSetup;  // the picture's QP, lambdas and chroma weight

  // Steps provided by other parts.
  H265E_STAGES stStages;
};

}  // namespace ovx_h265e
