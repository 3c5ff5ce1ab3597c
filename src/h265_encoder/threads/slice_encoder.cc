/*
 * Codes a picture as one slice and passes its header and data to the NAL writer. EncodeSlice
 * settles the SAO flags and QP delta, resets the substreams and CABAC states, then has the LCUs
 * coded either in raster order on the calling thread or as one pool job per LCU row. Row jobs form
 * a wavefront: each waits on the progress of the row above and takes over the contexts saved after
 * that row's second LCU. Afterwards the row substreams are measured for the entry points and
 * packed together. A failure anywhere sets an abort flag, yet rows still publish progress so that
 * nobody waits forever.
 */
#include "h265_encoder/threads/slice_encoder.h"

#include <bit>
#include <cstring>
#include <new>

#include "system_wrappers/mutex.h"

namespace ovx_h265e {
namespace {

// Only the first extra coder and snapshot 0 are set, both from the same fresh slice state with no
// bits counted. The other snapshots keep what they held before.
void InitRdSet(H265E_RD_CONTEXT_SET* set, int qp, int slice_type) {
  CabacInitSlice(qp, slice_type, set->astExtra[0].aucContexts, &set->astExtra[0]);
  set->astExtra[0].ullFracBits = 0;
  set->astSnapshots[0] = set->astExtra[0];
  set->astSnapshots[0].ullFracBits = 0;
}

// Codes one LCU of a row; false once the picture has failed.
bool CodeLcu(H265E_SLICE_CTX* ctx, H265E_ROW_CTX* row, int32_t addr) {
  // Relaxed order is enough because the flag carries no data with it; it only lets the other rows
  // stop coding early.
  if (ctx->bAbort.load(std::memory_order_relaxed)) return false;
  // The QP goes back to the slice QP before each LCU, so a value set for the previous LCU does not
  // carry over and the rate control hook starts from the slice's own.
  row->iLcuQp = ctx->stSliceHeader.iSliceQp;
  if (ctx->stHooks.pfnLcuRateControl != nullptr) ctx->stHooks.pfnLcuRateControl(ctx->stHooks.pRateCtrl, row, addr);
  // Without a coding hook the LCU counts as coded; with one, a nonzero return is a failure.
  const bool ok = ctx->stHooks.pfnEncodeLcu == nullptr || ctx->stHooks.pfnEncodeLcu(ctx->stHooks.pCore, row, addr) == 0;
  if (!ok || row->pstSubstream->bOverflow) {
    ctx->bAbort.store(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

// Repeats the first and last pixel of each line into the margins beside it. Both bounds are
// inclusive, and last below first does nothing.
void ReplicateSides(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t margin, int32_t first, int32_t last) {
  for (int32_t y = first; y <= last; ++y) {
    uint8_t* line = plane + y * stride;
    std::memset(line - margin, line[0], static_cast<size_t>(margin));
    std::memset(line + width, line[width - 1], static_cast<size_t>(margin));
  }
}

// Copies one line outward `margin` times, upward with step -1 and downward with step 1. The copy
// includes the side margins, so ReplicateSides must have handled that line first or the corners
// would get stale bytes.
void CopyLineOut(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t margin, int32_t from, int32_t step) {
  const uint8_t* source = plane + from * stride - margin;
  for (int32_t k = 1; k <= margin; ++k)
    std::memcpy(plane + (from + step * k) * stride - margin, source, static_cast<size_t>(width + 2 * margin));
}

void ExtendPlane(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t height, int32_t lcu, int32_t margin,
                 int32_t row, int32_t rows) {
  if (plane == nullptr) return;
  const int32_t first = row == 0 ? 0 : (row - 1) * lcu;
  const int32_t last = row == rows - 1 ? height - 1 : (row + 1) * lcu - 1;
  ReplicateSides(plane, stride, width, margin, first, last < height ? last : height - 1);
  if (row == 0) CopyLineOut(plane, stride, width, margin, 0, -1);
  if (row == rows - 1) CopyLineOut(plane, stride, width, margin, height - 1, 1);
}

// Pads the margins beside the lines of LCU row `row` alone, and above the picture for row 0 and below it for the
// last row. With row workers, a row's bottom lines are final only when the row below has finished (its
// deblocking and SAO reach up into them), so each worker pads the row above its own.
void ExtendPlaneRowOnly(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t height, int32_t lcu, int32_t margin,
                        int32_t row, int32_t rows) {
  if (plane == nullptr) return;
  const int32_t first = row * lcu;
  const int32_t last = row == rows - 1 ? height - 1 : (row + 1) * lcu - 1;
  if (first >= height) return;
  ReplicateSides(plane, stride, width, margin, first, last < height ? last : height - 1);
  if (row == 0) CopyLineOut(plane, stride, width, margin, 0, -1);
  if (row == rows - 1) CopyLineOut(plane, stride, width, margin, height - 1, 1);
}

// Chroma planes have half the size in both directions, so their LCU rows are 32 lines high and the
// row index stays the same for all three planes.
void ExtendFinishedLcuRow(H265E_SLICE_CTX* pCtx, int32_t iLcuRow) {
  const H265E_RECON_PLANES& r = pCtx->stRecon;
  const int32_t rows = pCtx->iLcuRows;
  ExtendPlaneRowOnly(r.pucY, r.iStrideY, pCtx->iWidth, pCtx->iHeight, 64, kLumaMargin, iLcuRow, rows);
  ExtendPlaneRowOnly(r.pucU, r.iStrideC, pCtx->iWidth / 2, pCtx->iHeight / 2, 32, kChromaMargin, iLcuRow, rows);
  ExtendPlaneRowOnly(r.pucV, r.iStrideC, pCtx->iWidth / 2, pCtx->iHeight / 2, 32, kChromaMargin, iLcuRow, rows);
}

// What the CTU syntax writer needs of this slice.
void SetCtuFacts(H265E_SLICE_CTX* ctx, const H265E_SPS* sps, const H265E_PPS* pps) {
  // The SAO flags are copied from the slice header, so this has to run after they are settled for
  // the slice.
  const H265E_SLICE_HEADER& h = ctx->stSliceHeader;
  H265E_CTU_SLICE_FACTS& f = ctx->stCtuFacts;
  f.iPicWidth = ctx->iWidth;
  f.iPicHeight = ctx->iHeight;
  f.ucSliceType = h.slice_type;
  f.bSaoLuma = h.slice_sao_luma_flag;
  f.bSaoChroma = h.slice_sao_chroma_flag;
  f.bWpp = pps->entropy_coding_sync_enabled_flag;
  f.bCuQpDelta = pps->cu_qp_delta_enabled_flag;
  // Each depth step halves the quantization group from 64: depth 0 gives 6 (64x64) and depth 2
  // gives 4 (16x16).
  f.ucLog2QgSize = static_cast<uint8_t>(6 - pps->diff_cu_qp_delta_depth);
  f.bTransformSkip = pps->transform_skip_enabled_flag;
  // Without the range extension, transform skip is limited to 4x4, hence the 2.
  f.ucLog2MaxTsSize =
      static_cast<uint8_t>(pps->pps_range_extension_flag ? pps->log2_max_transform_skip_block_size_minus2 + 2 : 2);
  f.bSignHiding = pps->sign_data_hiding_enabled_flag;
  f.bPalette = sps->palette_mode_enabled_flag;
  f.ucMaxTrDepthInter = static_cast<uint8_t>(sps->max_transform_hierarchy_depth_inter);
  f.ucMaxTrDepthIntra = static_cast<uint8_t>(sps->max_transform_hierarchy_depth_intra);
  f.uiMaxNumMergeCand = h.uiMaxNumMergeCand;
  f.auiNumRefIdx[0] = h.uiNumRefIdxL0Active;
  f.auiNumRefIdx[1] = h.uiNumRefIdxL1Active;
  f.bMvdL1Zero = h.mvd_l1_zero_flag;
}

}  // namespace

EnvPtr<H265E_RD_CONTEXT_SET> AllocRdContextSet(const H265E_THREAD_ENV* pEnv) {
  EnvPtr<H265E_RD_CONTEXT_SET> set = EnvNew<H265E_RD_CONTEXT_SET>(pEnv);
  if (set) {
    set->apstCurrent[0] = &set->astExtra[0];
    set->apstCurrent[1] = &set->astExtra[1];
  }
  return set;
}

void CopyRdContextSet(H265E_RD_CONTEXT_SET* pDst, const H265E_RD_CONTEXT_SET* pSrc) {
  // Copied member by member on purpose: assigning the whole struct would also copy apstCurrent,
  // and the destination would then name the source's extra pair, which another worker may be
  // using.
  for (int i = 0; i < kRdSnapshots; ++i) pDst->astSnapshots[i] = pSrc->astSnapshots[i];
  pDst->astExtra[0] = pSrc->astExtra[0];
  pDst->astExtra[1] = pSrc->astExtra[1];
}

EnvPtr<H265E_INTERNAL_LCU> CreateLcuRowThreadInControl(void* pOwner, int32_t iWidth, int32_t iHeight,
                                                       const H265E_THREAD_ENV* pEnv) {
  EnvPtr<H265E_INTERNAL_LCU> record = EnvNew<H265E_INTERNAL_LCU>(pEnv);
  if (!record) return nullptr;
  // The owner is a plain back pointer and is not owned by the record.
  record->pstRowCtx = pOwner;
  record->iWidth = iWidth;
  record->iHeight = iHeight;
  // Partial LCUs at the right and bottom count as whole ones: 1920x1080 gives 30 columns and 17
  // rows, thus 510 LCUs.
  record->iLcuColumns = (iWidth + 63) / 64;
  record->iLcuRows = (iHeight + 63) / 64;
  record->iLcuCount = record->iLcuColumns * record->iLcuRows;
  record->pucPerLcu = EnvNewArray<uint8_t>(pEnv, static_cast<size_t>(record->iLcuCount) * 8 + 32);
  record->pstRdWork = AllocRdContextSet(pEnv);
  record->pstRdSliceStart = AllocRdContextSet(pEnv);
  if (!record->pucPerLcu || !record->pstRdWork || !record->pstRdSliceStart) return nullptr;
  return record;
}

EnvPtr<H265E_SLICE_CTX> CreateSliceCtx(int32_t iWidth, int32_t iHeight, uint32_t uiWppThreadNum,
                                       const H265E_THREAD_ENV* pEnv, void (*pfnThreadInit)(void*, int32_t),
                                       void* pInitArg, int32_t iThreadPriority) {
  if (iWidth <= 0 || iHeight <= 0 || uiWppThreadNum < 1 || uiWppThreadNum > kMaxRowWorkers) return nullptr;
  EnvPtr<H265E_SLICE_CTX> ctx = EnvNew<H265E_SLICE_CTX>(pEnv);
  if (!ctx) return nullptr;
  // Sizes are rounded up to a multiple of 8: 1366 becomes 1368, while 1080 stays as it is.
  ctx->iWidth = (iWidth + 7) & ~7;
  ctx->iHeight = (iHeight + 7) & ~7;
  ctx->iLcuColumns = (ctx->iWidth + 63) / 64;
  ctx->iLcuRows = (ctx->iHeight + 63) / 64;
  ctx->iLcuCount = ctx->iLcuColumns * ctx->iLcuRows;
  if (ctx->iLcuRows > kMaxLcuRows) return nullptr;
  ctx->uiWppThreadNum = uiWppThreadNum;
  // Room for a row of LCUs at their worst, and for the bytes the row ends with.
  ctx->uiRowCapacity = static_cast<uint32_t>(ctx->iLcuColumns) * kWorstLcuBytes + 16;
  // The product is formed in 64 bits so that it cannot wrap before the limit is checked.
  // EncodeSlice relies on that limit when it multiplies the same two values in 32 bits for a
  // single substream.
  const uint64_t total = uint64_t{ctx->uiRowCapacity} * static_cast<uint64_t>(ctx->iLcuRows);
  if (total > 0x7FFFFFFF) return nullptr;
  ctx->pucSliceData = EnvNewArray<uint8_t>(pEnv, static_cast<size_t>(total));
  if (!ctx->pucSliceData) return nullptr;
  auto make_row = [&](H265E_ROW_CTX& row) {
    row.pstSlice = ctx.get();
    row.pstInternalLcu = CreateLcuRowThreadInControl(&row, ctx->iWidth, ctx->iHeight, pEnv);
    return row.pstInternalLcu != nullptr;
  };
  // The frame row is needed with row workers too: its record holds the slice's starting snapshots,
  // from which each row is loaded.
  if (!make_row(ctx->stFrameRow)) return nullptr;
  if (uiWppThreadNum > 1) {
    for (uint32_t i = 0; i < uiWppThreadNum; ++i)
      if (!make_row(ctx->astRows[i])) return nullptr;
    if (H265E_ThreadPoolInit(&ctx->pstRowPool, static_cast<int32_t>(uiWppThreadNum), pfnThreadInit, pInitArg,
                             iThreadPriority, pEnv) != 0) {
      // The pool may be partly built when its set-up fails, so it is deleted before the context
      // that its workers were started for.
      ThreadPoolDelete(ctx->pstRowPool);
      ctx->pstRowPool = nullptr;
      return nullptr;
    }
  }
  return ctx;
}

// Takes ownership of the context. The pool is deleted first, because its jobs point into the rows;
// the memory goes only when the argument is destroyed on return.
void DeleteSliceCtx(EnvPtr<H265E_SLICE_CTX> pCtx) {
  if (!pCtx) return;
  ThreadPoolDelete(pCtx->pstRowPool);
  pCtx->pstRowPool = nullptr;
}

void UpdateSliceSao(H265E_SLICE_CTX* pCtx, bool bIntraPicture) {
  H265E_SAO_CONTROL& sao = pCtx->stSao;
  // The counter returns to 0 after four calls, and the next call then clears the statistics. With
  // a count of zero the test below passes, so SAO is tried again at least once in every four
  // pictures even if it had been switched off.
  if (sao.iCounter == 0 || bIntraPicture) {
    sao.iPeriod = 4;
    sao.iThreshold = 60;
    sao.bLumaOn = pCtx->bSAOLuma;
    sao.bCbOn = sao.bCrOn = pCtx->bSAOChroma;
    for (auto& c : sao.aiOffCount) c.store(0, std::memory_order_relaxed);
    sao.iCounter = 0;
  }
  bool on = false;
  if (pCtx->bSAOLuma || pCtx->bSAOChroma) {
    sao.iCounter = (sao.iCounter + 1) % sao.iPeriod;
    // SAO stays on while the off count is at most 60 percent of the LCUs: with 510 LCUs, 306 keeps
    // it on and 307 turns it off. The counts are then cleared, so each decision rests only on what
    // was added since the last one.
    on = int64_t{sao.aiOffCount[0].load(std::memory_order_relaxed)} * 100 <= int64_t{sao.iThreshold} * pCtx->iLcuCount;
    for (auto& c : sao.aiOffCount) c.store(0, std::memory_order_relaxed);
  }
  sao.bLumaOn = sao.bCbOn = sao.bCrOn = on ? 1 : 0;
  uint8_t flag = sao.bLumaOn;
  const H265E_SLICE_CONTENT& c = pCtx->stContent;
  // The content test changes only the slice flags, not the state in stSao. A region ratio of 0.8
  // with a changed fraction of 0.5 turns SAO off for class 1 but leaves it on in the second case,
  // which also asks for a fraction above 0.6.
  if (c.iContentClass == 1) {
    if (c.dRegionRatio >= 0.75 || c.dChangedFraction < 0.1) flag = 0;
  } else if (c.bVideoRegion && !c.bVideoContent) {
    if ((c.dRegionRatio >= 0.75 && c.dChangedFraction > 0.6) || c.dChangedFraction < 0.1) flag = 0;
  }
  pCtx->stSliceHeader.slice_sao_luma_flag = flag;
  pCtx->stSliceHeader.slice_sao_chroma_flag = flag;
}

// The optional final value is stored under the same lock as the progress, so a waiter that checks
// both sees a consistent pair and cannot miss the wake-up.
void LcuRowSetProgress(H265E_INTERNAL_LCU* pRecord, int32_t iValue, int32_t* piFinal) {
  std::lock_guard<ovx_engine::Mutex> lock(pRecord->stProgressMutex.stMutex);
  pRecord->iRowProgress = iValue;
  if (piFinal != nullptr) *piFinal = iValue;
  pRecord->stProgressCond.stCond.notify_all();
}

// The second condition covers a record that has been given to a later row. Its progress is then
// back at -1, but the final value is kept per row and still shows that the row above has ended.
void LcuRowWaitProgress(H265E_INTERNAL_LCU* pRecordAbove, int32_t iTarget, const int32_t* aiFinal, int32_t iRowAbove) {
  std::unique_lock<ovx_engine::Mutex> lock(pRecordAbove->stProgressMutex.stMutex);
  pRecordAbove->stProgressCond.stCond.wait(
      lock, [&] { return pRecordAbove->iRowProgress >= iTarget || aiFinal[iRowAbove] > iTarget; });
}

void ExtendLcuRowBorders(H265E_SLICE_CTX* pCtx, int32_t iLcuRow) {
  const H265E_RECON_PLANES& r = pCtx->stRecon;
  ExtendPlane(r.pucY, r.iStrideY, pCtx->iWidth, pCtx->iHeight, 64, kLumaMargin, iLcuRow, pCtx->iLcuRows);
  ExtendPlane(r.pucU, r.iStrideC, pCtx->iWidth / 2, pCtx->iHeight / 2, 32, kChromaMargin, iLcuRow, pCtx->iLcuRows);
  ExtendPlane(r.pucV, r.iStrideC, pCtx->iWidth / 2, pCtx->iHeight / 2, 32, kChromaMargin, iLcuRow, pCtx->iLcuRows);
}

int32_t LcuRowThreadProc(void* pRowCtx) {
  auto* row = static_cast<H265E_ROW_CTX*>(pRowCtx);
  H265E_SLICE_CTX* ctx = row->pstSlice;
  H265E_INTERNAL_LCU* record = row->pstInternalLcu.get();
  const int32_t columns = ctx->iLcuColumns;
  const int32_t y = row->iFirstLcu / columns;
  const bool wpp = ctx->uiWppThreadNum >= 2;
  row->pstCoder = &ctx->astCoders[y];
  row->pstSubstream = &ctx->astSubstreams[y];
  bool ok = true;
  for (int32_t addr = row->iFirstLcu; addr < row->iEndLcu; ++addr) {
    const int32_t c = addr - row->iFirstLcu;
    {
      std::lock_guard<ovx_engine::Mutex> lock(record->stProgressMutex.stMutex);
      record->iLcuColumn = c;
      record->iLcuRow = y;
    }
    // Posted before this row's own wait, so that the row below can go on meanwhile. The value c
    // means columns 0 to c - 1 are done; smaller values are not posted because the lowest target
    // is 2.
    if (wpp && c >= 2) LcuRowSetProgress(record, c, nullptr);
    // Column c needs the LCUs above up to column c + 1, that is c + 2 of them done. Progress
    // inside the loop reaches at most columns - 1, so with 30 columns, column 28 has target 30 and
    // waits for the whole row above to finish.
    if (wpp && y > 0) LcuRowWaitProgress(record->pstRowAbove, c + 2, ctx->aiFinalProgress, y - 1);
    if (wpp && c == 0 && y > 0 && columns >= 2) {
      // The contexts after the second LCU of the row above (H.265 9.3.2.4).
      std::memcpy(record->pstRdWork->astSnapshots[0].aucContexts, ctx->aucWppRdContexts, kCabacContexts);
      std::memcpy(row->pstCoder->aucContexts, ctx->aucWppCoderContexts, kCabacContexts);
    }
    if (ok) ok = CodeLcu(ctx, row, addr);
    // One buffer serves all rows: a row overwrites it only after it has loaded the contexts from
    // the row above, and the row below reads it only once two LCUs here are reported done. With a
    // single column nothing is saved or loaded, and the row keeps its initial contexts.
    if (wpp && c == 1) {
      std::memcpy(ctx->aucWppRdContexts, record->pstRdWork->astSnapshots[0].aucContexts, kCabacContexts);
      std::memcpy(ctx->aucWppCoderContexts, row->pstCoder->aucContexts, kCabacContexts);
    }
  }
  if (ok && ctx->bPadRows) {
    if (wpp) {
      // The row above is final now; this row's own lines are still being filtered by the row below, unless it
      // is the last.
      if (y > 0) ExtendFinishedLcuRow(ctx, y - 1);
      if (y == ctx->iLcuRows - 1) ExtendFinishedLcuRow(ctx, y);
    } else {
      ExtendLcuRowBorders(ctx, y);
    }
  }
  // Published whatever happened, so that the row below never waits for a row that gave up.
  if (wpp) LcuRowSetProgress(record, kRowFinished + columns, &ctx->aiFinalProgress[y]);
  return ok ? 0 : -1;
}

// Codes all LCUs on the calling thread into substream 0, stopping at the first failure. Borders
// are padded each time the last column of a row is done.
int32_t EncodeLcuRow(H265E_SLICE_CTX* pCtx, int32_t iLcuCount) {
  H265E_ROW_CTX* row = &pCtx->stFrameRow;
  row->pstCoder = &pCtx->astCoders[0];
  row->pstSubstream = &pCtx->astSubstreams[0];
  for (int32_t addr = 0; addr < iLcuCount; ++addr) {
    if (!CodeLcu(pCtx, row, addr)) return -1;
    if ((addr + 1) % pCtx->iLcuColumns == 0 && pCtx->bPadRows) ExtendLcuRowBorders(pCtx, addr / pCtx->iLcuColumns);
  }
  return 0;
}

int32_t DispatchLcuRows(H265E_SLICE_CTX* pCtx, int32_t iLcuCount) {
  const int32_t n = static_cast<int32_t>(pCtx->uiWppThreadNum);
  const int32_t columns = pCtx->iLcuColumns;
  // The frame row's working set is put aside as the common start, because each worker's own set is
  // left altered by the row it coded before.
  CopyRdContextSet(pCtx->stFrameRow.pstInternalLcu->pstRdSliceStart.get(),
                   pCtx->stFrameRow.pstInternalLcu->pstRdWork.get());
  for (int32_t i = 0; i < n; ++i) {
    pCtx->astRows[i].bBusy = 0;
  }
  // Finish values left from the previous picture would satisfy the waits at once, before the rows
  // above had been coded.
  for (auto& f : pCtx->aiFinalProgress) f = 0;
  int32_t result = 0;
  auto collect = [&](H265E_ROW_CTX& row) {
    if (!row.bBusy) return;
    row.bBusy = 0;
    if (ThreadPoolWaitJob(pCtx->pstRowPool, &row) != 0) result = -1;
  };
  // Up to n rows in flight, whatever the content and the QP range of the rate mode: a row reads of the rows
  // above only what the wavefront waits for, so running them one at a time would only idle the workers.
  int32_t slot = 0;
  for (int32_t first = 0, y = 0; first < iLcuCount; first += columns, ++y) {
    slot = y % n;
    H265E_ROW_CTX& row = pCtx->astRows[slot];
    H265E_INTERNAL_LCU* record = row.pstInternalLcu.get();
    // The row above always sits in the previous slot, wrapping round: with three workers, row 3 is
    // in slot 0 and looks at slot 2.
    record->pstRowAbove = y > 0 ? pCtx->astRows[(slot + n - 1) % n].pstInternalLcu.get() : nullptr;
    CopyRdContextSet(record->pstRdWork.get(), pCtx->stFrameRow.pstInternalLcu->pstRdSliceStart.get());
    row.iFirstLcu = first;
    row.iEndLcu = first + columns < iLcuCount ? first + columns : iLcuCount;
    {
      std::lock_guard<ovx_engine::Mutex> lock(record->stProgressMutex.stMutex);
      record->iRowProgress = -1;
      record->iLcuRow = y;
      record->iLcuColumn = 0;
    }
    ThreadPoolAddJob(pCtx->pstRowPool, LcuRowThreadProc, &row);
    row.bBusy = 1;
    // Frees the slot that the next row will use. With three workers, adding row 2 in slot 2 waits
    // for row 0 in slot 0, which row 3 then takes. Row 1 may still be running and looking at slot
    // 0's record.
    collect(pCtx->astRows[(slot + 1) % n]);
  }
  // Collects what is left, oldest first. This is done after a failure as well, since running jobs
  // still use the slice context.
  for (int32_t k = 2; k <= n + 1; ++k) collect(pCtx->astRows[(slot + k) % n]);
  return result;
}

// Counts the emulation prevention bytes without writing them. The scan resumes at the third byte,
// because an inserted byte breaks the run of zeros: 00 00 00 00 01 needs two insertions and
// returns 7.
uint32_t EscapedSubstreamSize(const uint8_t* pucData, uint32_t uiBytes) {
  uint32_t inserted = 0;
  for (uint32_t i = 0; i + 2 < uiBytes;) {
    if (pucData[i] == 0 && pucData[i + 1] == 0 && pucData[i + 2] <= 3) {
      ++inserted;
      i += 2;
    } else {
      ++i;
    }
  }
  return uiBytes + inserted;
}

int32_t EncodeSlice(H265E_SLICE_CTX* pCtx, H265E_HEADER_RECORD* pHeaderRecord, const H265E_SPS* pSps,
                    const H265E_PPS* pPps, H265E_NAL_OUTPUT* pOutput) {
  H265E_SLICE_HEADER& h = pCtx->stSliceHeader;
  const bool wpp = pCtx->uiWppThreadNum > 1;
  UpdateSliceSao(pCtx, pCtx->bIntraFrame != 0);
  if (!pSps->sample_adaptive_offset_enabled_flag) h.slice_sao_luma_flag = h.slice_sao_chroma_flag = 0;
  h.first_slice_segment_in_pic_flag = 1;
  h.slice_segment_address = 0;
  // The QP is capped at 51 and coded relative to the PPS value: slice QP 30 with init_qp_minus26 =
  // 0 gives 4.
  h.slice_qp_delta = (h.iSliceQp < 51 ? h.iSliceQp : 51) - 26 - pPps->init_qp_minus26;
  const int32_t substreams = wpp ? pCtx->iLcuRows : 1;
  h.uiSubstreams = static_cast<uint32_t>(substreams);
  for (int32_t i = 0; i < substreams; ++i) {
    H265E_SUBSTREAM& s = pCtx->astSubstreams[i];
    // Each row writes into a fixed region of its own, so the workers need no lock for the output.
    // A single substream gets the whole buffer instead.
    s.pucData = pCtx->pucSliceData.get() + static_cast<size_t>(i) * pCtx->uiRowCapacity;
    s.uiCapacity = wpp ? pCtx->uiRowCapacity : pCtx->uiRowCapacity * static_cast<uint32_t>(pCtx->iLcuRows);
    s.uiBytes = 0;
    s.ucLastByteBits = 0;
    s.bOverflow = 0;
    CabacInitSlice(h.iSliceQp, h.slice_type, pCtx->astCoders[i].aucContexts, &pCtx->astCoders[i]);
  }
  InitRdSet(pCtx->stFrameRow.pstInternalLcu->pstRdWork.get(), h.iSliceQp, h.slice_type);
  SetCtuFacts(pCtx, pSps, pPps);
  pCtx->bAbort.store(0, std::memory_order_relaxed);

  int32_t result = 0;
  if (pCtx->uiWppThreadNum < 2) {
    result = EncodeLcuRow(pCtx, pCtx->iLcuCount);
  } else {
    result = DispatchLcuRows(pCtx, pCtx->iLcuCount);
  }
  for (int32_t i = 0; i < substreams; ++i)
    if (pCtx->astSubstreams[i].bOverflow) result = -1;
  if (result != 0) {
    pOutput->bFailed = 1;
    return -1;
  }

  uint32_t total = pCtx->astSubstreams[0].uiBytes;
  if (wpp) {
    uint32_t largest = 0;
    // The last substream has no entry point, as it runs to the end of the slice data. The sizes
    // include the emulation prevention bytes because H.265 counts them in the offsets.
    for (int32_t i = 0; i + 1 < substreams; ++i) {
      const H265E_SUBSTREAM& s = pCtx->astSubstreams[i];
      const uint32_t size = EscapedSubstreamSize(s.pucData, s.uiBytes);
      h.auiEntryPointOffsetMinus1[i] = size - 1;
      if (size > largest) largest = size;
    }
    // Gives the bits needed for the largest size, minus one: 300 yields 8, so nine bits, which
    // hold the stored 299. The special case keeps a largest size of 0 from giving -1.
    h.offset_len_minus1 = largest < 2 ? 0 : static_cast<uint32_t>(31 - std::countl_zero(largest));
    // The substreams one after another from the buffer's start.
    uint8_t* base = pCtx->pucSliceData.get();
    total = 0;
    for (int32_t i = 0; i < substreams; ++i) {
      const H265E_SUBSTREAM& s = pCtx->astSubstreams[i];
      // The regions may overlap, hence memmove. Going in ascending order is safe for the data
      // still to come: no substream exceeds its capacity, so the target never lies beyond the
      // source region.
      if (s.pucData != base + total) std::memmove(base + total, s.pucData, s.uiBytes);
      total += s.uiBytes;
    }
  }
  // The header can be built only now, because it contains the entry points found above.
  pHeaderRecord->iSliceCount = BuildSliceHeader(&h, pSps, pPps, pHeaderRecord->astSlice, kSliceElements);
  if (pHeaderRecord->iSliceCount < 0) {
    pOutput->bFailed = 1;
    return -1;
  }
  pHeaderRecord->bSlice = 1;
  pHeaderRecord->nal_unit_type = h.nal_unit_type;
  pHeaderRecord->nuh_temporal_id_plus1 = h.nuh_temporal_id_plus1;
  const H265E_SLICE_DATA data{pCtx->pucSliceData.get(), total};
  return WriteHeaderNals(pHeaderRecord, &data, pOutput);
}

}  // namespace ovx_h265e
