#pragma once
// One slice per picture: the slice's substreams and their CABAC coders, the SAO switch of the slice, the
// LCU rows coded on the caller's thread or as wavefront jobs on the row workers, the entry points, and the
// slice NAL unit.
//
// Threads: the caller's thread runs EncodeSlice and dispatches rows; row workers run LcuRowThreadProc on
// distinct rows. A row waits only on the record of the row above (its progress mutex and condition) and
// holds one mutex at a time. The wavefront context storage is handed from a row to the one below through
// that progress: a row stores it after its second LCU, before it publishes progress 2.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "h265_encoder/bitstream/cabac.h"
#include "h265_encoder/bitstream/ctu_syntax.h"
#include "h265_encoder/bitstream/nal_writer.h"
#include "h265_encoder/records/param_sets.h"
#include "h265_encoder/threads/lcu_row.h"
#include "h265_encoder/threads/thread_pool.h"

namespace ovx_h265e {

inline constexpr int32_t kMaxRowWorkers = 8;
inline constexpr int32_t kRowFinished = 10000;  // + columns: the progress of a finished row

// Switches SAO off for a slice when most LCUs of the frames before it chose "off".
struct H265E_SAO_CONTROL {
  int32_t iPeriod = 4;
  int32_t iCounter = 0;
  int32_t iThreshold = 60;  // percent of the LCUs
  uint8_t bLumaOn = 0;
  uint8_t bCbOn = 0;
  uint8_t bCrOn = 0;
  std::atomic<int32_t> aiOffCount[3] = {0, 0, 0};  // LCUs whose SAO was off: luma, chroma, spare
};

// What the picture's content analysis says, read by the SAO choice.
struct H265E_SLICE_CONTENT {
  int32_t iContentClass = 0;
  double dChangedFraction = 0;  // content ratio A
  double dRegionRatio = 0;      // content ratio B
  uint8_t bVideoRegion = 0;     // content flag A
  uint8_t bVideoContent = 0;    // content flag B
};

// The reconstructed picture, whose borders are padded row by row (80 luma samples, 40 chroma).
struct H265E_RECON_PLANES {
  uint8_t* pucY = nullptr;
  uint8_t* pucU = nullptr;
  uint8_t* pucV = nullptr;
  ptrdiff_t iStrideY = 0;
  ptrdiff_t iStrideC = 0;
};
inline constexpr int32_t kLumaMargin = 80;
inline constexpr int32_t kChromaMargin = 40;

struct H265E_SLICE_CTX;

// One LCU-row worker: its record, its row and the state the coding core keeps per row.
struct H265E_ROW_CTX {
  H265E_SLICE_CTX* pstSlice = nullptr;
  EnvPtr<H265E_INTERNAL_LCU> pstInternalLcu;
  int32_t iFirstLcu = 0;
  int32_t iEndLcu = 0;
  int32_t bBusy = 0;
  H265E_CABAC* pstCoder = nullptr;  // the coder and substream of the row being coded
  H265E_SUBSTREAM* pstSubstream = nullptr;
  void* pCoreRow = nullptr;  // the coding core's per-row state
  int32_t iLcuQp = 0;        // the QP rate control gives the LCU being coded (the slice QP without a rate hook)
};

// The coding core, as the slice encoder drives it.
struct H265E_SLICE_HOOKS {
  void* pCore = nullptr;
  // Analyses, filters and writes one LCU into pRow->pstCoder / pstSubstream. Non-zero fails the picture.
  int32_t (*pfnEncodeLcu)(void* pCore, H265E_ROW_CTX* pRow, int32_t iLcuAddr) = nullptr;
  // Sets pRow->iLcuQp for an LCU before it is coded (may be null); pRateCtrl is its first argument.
  void* pRateCtrl = nullptr;
  void (*pfnLcuRateControl)(void* pRateCtrl, H265E_ROW_CTX* pRow, int32_t iLcuAddr) = nullptr;
};

// The slice and substream state of the frame thread, shared by the row workers.
struct H265E_SLICE_CTX {
  int32_t iWidth = 0;  // rounded up to a multiple of 8
  int32_t iHeight = 0;
  int32_t iLcuColumns = 0;
  int32_t iLcuRows = 0;
  int32_t iLcuCount = 0;
  uint32_t uiWppThreadNum = 1;  // wavefronts exactly when above 1
  uint8_t bSAOLuma = 0;
  uint8_t bSAOChroma = 0;
  // The slice data: one region per row, each large enough for a row of worst-case LCUs.
  EnvArray<uint8_t> pucSliceData;
  uint32_t uiRowCapacity = 0;
  H265E_SUBSTREAM astSubstreams[kMaxLcuRows];
  H265E_CABAC astCoders[kMaxLcuRows];
  int32_t aiFinalProgress[kMaxLcuRows + 1] = {};  // under the row's own record's mutex
  uint8_t aucWppRdContexts[kCabacContexts] = {};
  uint8_t aucWppCoderContexts[kCabacContexts] = {};  // the palette predictor slots are the core's (palette_sync)
  H265E_SAO_CONTROL stSao;
  H265E_SLICE_CONTENT stContent;
  H265E_SLICE_HEADER stSliceHeader;  // the picture's values; EncodeSlice adds the slice's own
  H265E_CTU_SLICE_FACTS stCtuFacts;  // for the CTU syntax writer, set by EncodeSlice from the parameter sets
  H265E_RECON_PLANES stRecon;
  uint8_t bIntraFrame = 0;  // the picture's frame type is I or IDR (its slices may be coded I either way)
  uint8_t bPadRows = 1;     // pad the reconstruction as rows finish (not for non-reference B pictures)
  H265E_SLICE_HOOKS stHooks;
  H265E_ROW_CTX stFrameRow;  // the caller's thread, when the rows are not dispatched
  H265E_ROW_CTX astRows[kMaxRowWorkers];
  H265E_THREAD_POOL* pstRowPool = nullptr;
  std::atomic<int32_t> bAbort = 0;  // a row failed: the others skip their LCUs
};

// Makes the slice state of an instance: substream buffers sized for the worst case and one row record
// per worker (and the frame thread's). uiWppThreadNum row workers are started when it is above 1.
// Null when anything cannot be made.
// Every block comes from pEnv (which must outlive the context), or from the C heap when it is null. Each
// worker runs pfnThreadInit (pInitArg, its index) before its first job, at iThreadPriority.
EnvPtr<H265E_SLICE_CTX> CreateSliceCtx(int32_t iWidth, int32_t iHeight, uint32_t uiWppThreadNum,
                                       const H265E_THREAD_ENV* pEnv = nullptr,
                                       void (*pfnThreadInit)(void*, int32_t) = nullptr, void* pInitArg = nullptr,
                                       int32_t iThreadPriority = 0);
void DeleteSliceCtx(EnvPtr<H265E_SLICE_CTX> pCtx);

// Codes the picture's LCUs and writes the slice NAL unit. -1 (with pOutput->bFailed set) when a row fails
// or the slice does not fit its buffers.
int32_t EncodeSlice(H265E_SLICE_CTX* pCtx, H265E_HEADER_RECORD* pHeaderRecord, const H265E_SPS* pSps,
                    const H265E_PPS* pPps, H265E_NAL_OUTPUT* pOutput);
int32_t EncodeLcuRow(H265E_SLICE_CTX* pCtx, int32_t iLcuCount);
int32_t DispatchLcuRows(H265E_SLICE_CTX* pCtx, int32_t iLcuCount);
int32_t LcuRowThreadProc(void* pRowCtx);
void LcuRowSetProgress(H265E_INTERNAL_LCU* pRecord, int32_t iValue, int32_t* piFinal);
void LcuRowWaitProgress(H265E_INTERNAL_LCU* pRecordAbove, int32_t iTarget, const int32_t* aiFinal, int32_t iRowAbove);
void ExtendLcuRowBorders(H265E_SLICE_CTX* pCtx, int32_t iLcuRow);

// The SAO decision of the slice from the controller and the content facts; sets both slice SAO flags.
void UpdateSliceSao(H265E_SLICE_CTX* pCtx, bool bIntraPicture);

// Substream sizes inside the NAL unit (emulation prevention counted) and offset_len_minus1.
uint32_t EscapedSubstreamSize(const uint8_t* pucData, uint32_t uiBytes);

}  // namespace ovx_h265e
