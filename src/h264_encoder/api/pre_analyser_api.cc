// The standalone pre-analyser: the encoder's half-resolution analysis over captured luma planes.
#include <cstring>
#include <new>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/encoder_context.h"
#include "h264_encoder/ikv264e.h"
#include "h264_encoder/preanalysis/pre_analysis.h"

namespace ovx_h264e {
namespace {

// Lives inside a larger block from the caller's allocator, at a 64-byte boundary, with its
// distance from the block's start kept in the byte just before it. It must not be moved or copied,
// because the pool keeps a pointer to cb.
struct PreAnalyser {
  uint32_t tag = kTagCreated;
  Callbacks cb;
  int width = 0, height = 0;       // the caller's plane
  int padded_w = 0, padded_h = 0;  // whole macroblocks
  DspFunctionTable dsp{};
  BlockPool pool;  // bound to `cb` by PoolInit
  PreAnalysisState state;
  // Two picture slots, current and previous, that change roles at every call.
  uint8_t* planes[2] = {};
  // One vector per macroblock in each slot.
  MotionVector* vectors[2] = {};
  int current = 0;
  // Filled only when the caller's plane cannot be analysed in place.
  uint8_t* luma = nullptr;  // the plane extended to whole macroblocks
  // Zero means that the other slot holds no earlier picture yet.
  uint64_t pictures = 0;
};

// The order matters. The callbacks are copied out and the block's start is worked out while the
// object still exists; the pool is emptied before the destructor ends the cb it is bound to; the
// block itself goes last. Create also uses it to undo a partly built object.
void Destroy(PreAnalyser* p) {
  p->tag = kTagDeleted;
  const Callbacks cb = p->cb;
  p->pool.PoolFreeAll();
  auto* block = reinterpret_cast<uint8_t*>(p) - reinterpret_cast<uint8_t*>(p)[-1];
  p->~PreAnalyser();
  cb.free_fxn(cb.user0, cb.user1, block);
}

}  // namespace
}  // namespace ovx_h264e

using namespace ovx_h264e;

// Checks everything before the first allocation and writes *out only on success, so a failed call
// leaves the caller's handle as it was.
extern "C" int32_t IKV264PreA_Create(IKV264PREA_HANDLE* out, const IH264PREA_INIT_PARAM* p) {
  if (!out || !p) return IKV264E_ERR_NULL_ARG;
  if (!p->LogFxn) return IKV264E_ERR_LOG_FXN;
  // Both integers are always passed on; a format that uses fewer ignores the rest, as printf-style
  // arguments allow.
  auto fail = [&](int32_t code, const char* fmt, int a = 0, int b = 0) {
    p->LogFxn(p->uiUserCtx0, p->uiUserCtx1, 0, fmt, a, b);
    return code;
  };
  if (!p->MallocFxn) return fail(IKV264E_ERR_MALLOC_FXN, "CheckPreAInitParam : MallocFxn is null!\n");
  if (!p->FreeFxn) return fail(IKV264E_ERR_FREE_FXN, "CheckPreAInitParam : FreeFxn is null!\n");
  if (p->iMaxWidth < 64 || (p->iMaxWidth & 1)) {
    return fail(IKV264E_ERR_MAX_WIDTH, "CheckPreAInitParam : Invalid iMaxWidth : %d, it must be divided by 2!\n",
                p->iMaxWidth);
  }
  if (p->iMaxHeight < 64 || (p->iMaxHeight & 1)) {
    return fail(IKV264E_ERR_MAX_HEIGHT, "CheckPreAInitParam : Invalid iMaxHeight : %d, it must be divided by 2!\n",
                p->iMaxHeight);
  }
  // In 64 bits: a size near the top of int32_t must be refused, not wrapped into a small count.
  const int64_t mb_cols = (int64_t{p->iMaxWidth} + 15) / 16, mb_rows = (int64_t{p->iMaxHeight} + 15) / 16;
  if (mb_cols * mb_rows > 22000) {
    return fail(IKV264E_ERR_MAX_HEIGHT, "CheckPreAInitParam : Invalid resolution %d x %d!\n", p->iMaxWidth,
                p->iMaxHeight);
  }
  void* raw = p->MallocFxn(p->uiUserCtx0, p->uiUserCtx1, static_cast<uint32_t>(sizeof(PreAnalyser) + 64));
  if (!raw) return fail(IKV264E_ERR_NO_MEMORY, "IKV264E_Create : KV264ENCODER handle malloc failed!\n");
  auto* base = static_cast<uint8_t*>(raw);
  // The step is 1 to 64, never 0: an address with remainder 16 moves by 48, an aligned one by 64.
  // So there is always a spare byte in front for the distance, it fits a uint8_t, and the 64 extra
  // bytes cover it.
  auto* at = base + (64 - (reinterpret_cast<uintptr_t>(base) & 63));
  at[-1] = static_cast<uint8_t>(at - base);
  auto* pa = new (at) PreAnalyser();
  pa->cb = Callbacks{p->uiUserCtx0, p->uiUserCtx1, p->MallocFxn, p->FreeFxn, p->LogFxn, nullptr};
  // Done only after cb is filled and in its final place, as the pool works through this pointer.
  pa->pool.PoolInit(&pa->cb);
  pa->width = p->iMaxWidth;
  pa->height = p->iMaxHeight;
  // At most 22000 macroblocks, each side at least 4: the padded sizes fit an int.
  pa->padded_w = static_cast<int>(mb_cols * 16);
  pa->padded_h = static_cast<int>(mb_rows * 16);
  const uint32_t flags = CpuFlagsFrom(ovx_engine::DetectCpu());
  InitDspTable(pa->dsp, flags);
  p->LogFxn(p->uiUserCtx0, p->uiUserCtx1, 2, "-------------- enable ENC X86 asm --------------\n");
  p->LogFxn(p->uiUserCtx0, p->uiUserCtx1, 2, "CPU             : 0x%x\n", flags);
  p->LogFxn(p->uiUserCtx0, p->uiUserCtx1, 2, "Alignment       : %d\n", AlignmentFor(flags));
  p->LogFxn(p->uiUserCtx0, p->uiUserCtx1, 2, "MaxWid(aligned) : %d\n", pa->padded_w);
  p->LogFxn(p->uiUserCtx0, p->uiUserCtx1, 2, "MaxHei(aligned) : %d\n", pa->padded_h);
  // The pool's results are not tested one by one; pool.failed() is asked once after the last of
  // them.
  pa->luma = pa->pool.TakeArray<uint8_t>(static_cast<size_t>(pa->padded_w) * pa->padded_h);
  const int alignment = AlignmentFor(flags);
  const int mbs = static_cast<int>(mb_cols * mb_rows);
  for (int i = 0; i < 2; ++i) {
    pa->planes[i] = pa->pool.TakeArray<uint8_t>(HalfPlaneBytes(pa->padded_w, pa->padded_h, alignment));
    pa->vectors[i] = pa->pool.TakeArray<MotionVector>(static_cast<size_t>(mbs));
  }
  // The state is allocated only if the pool has not failed so far. Either failure takes the same
  // way out, which frees everything.
  if (pa->pool.failed() || !AllocatePreAnalysis(pa->state, pa->pool, mbs, pa->dsp)) {
    p->LogFxn(p->uiUserCtx0, p->uiUserCtx1, 0, "IKV264E_Create : encoder buffers malloc failed!\n");
    Destroy(pa);
    return IKV264E_ERR_NO_MEMORY;
  }
  SetPreAnalysisGeometry(pa->state, pa->padded_w, pa->padded_h, alignment, 16);
  *out = pa;
  return 0;
}

extern "C" int32_t IKV264PreA_Delete(IKV264PREA_HANDLE h) {
  if (!h) return IKV264E_ERR_NULL_HANDLE;
  auto* pa = static_cast<PreAnalyser*>(h);
  if (pa->tag != kTagCreated && pa->tag != kTagConfigured && pa->tag != kTagEncoding) return IKV264E_ERR_HANDLE_TAG;
  Destroy(pa);
  return 0;
}

// Analyses one picture against the one from the previous successful call, so pictures must arrive
// in order. Size and stride come from Create: the rows of pucY must follow each other with no gap.
extern "C" int32_t IKV264_PreAnalyse(IKV264PREA_HANDLE h, const IH264PREA_INARGS* in, IH264PREA_OUTARGS* out) {
  if (!h) return IKV264E_ERR_NULL_HANDLE;
  auto* pa = static_cast<PreAnalyser*>(h);
  if (!in || !out) {
    pa->cb.log_fxn(pa->cb.user0, pa->cb.user1, 0, "IKV264_PreAnalyse : input/output args is NULL!\n");
    return IKV264E_ERR_NULL_ARG;
  }
  if (pa->tag != kTagCreated) return IKV264E_ERR_HANDLE_TAG;
  if (in->isIdr != 0 && in->isIdr != 1) {
    pa->cb.log_fxn(pa->cb.user0, pa->cb.user1, 0, "IKV264_PreAnalyse : input args isIdr =%d is error!\n", in->isIdr);
    return IKV264E_ERR_NULL_ARG;
  }
  // U and V must be given, but only their addresses are looked at; no chroma sample is read.
  if (!in->pucY || !in->pucU || !in->pucV) {
    pa->cb.log_fxn(pa->cb.user0, pa->cb.user1, 0, "IKV264_PreAnalyse : input YUV Addresses is NULL!\n");
    return IKV264E_ERR_NULL_PLANE;
  }
  const uint8_t* luma = in->pucY;
  int stride = pa->width;
  const auto addr = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  if (pa->width % 16 == 0 && pa->height % 16 == 0) {
    // Whole macroblocks: analysed in place when aligned, else from an aligned copy.
    if (addr(in->pucY) % 16 != 0 || addr(in->pucU) % 8 != 0 || addr(in->pucV) % 8 != 0) {
      // One copy is enough here because the width is already whole macroblocks, so both planes
      // have the same stride.
      std::memcpy(pa->luma, in->pucY, static_cast<size_t>(pa->width) * pa->height);
      luma = pa->luma;
    }
  } else {
    pa->cb.log_fxn(pa->cb.user0, pa->cb.user1, 3, "Debug log : copy frame\n");
    // Row by row into whole macroblocks, the last column and row repeated.
    for (int y = 0; y < pa->padded_h; ++y) {
      uint8_t* row = pa->luma + static_cast<size_t>(y) * pa->padded_w;
      const int src_y = y < pa->height ? y : pa->height - 1;
      std::memcpy(row, in->pucY + static_cast<size_t>(src_y) * pa->width, static_cast<size_t>(pa->width));
      // For a 100x100 picture, padded to 112x112, each row gets 100 bytes and then 12 copies of
      // byte 99; rows 100 to 111 repeat row 99.
      std::memset(row + pa->width, row[pa->width - 1], static_cast<size_t>(pa->padded_w - pa->width));
    }
    luma = pa->luma;
    stride = pa->padded_w;
  }
  // The slots swap only after all argument checks, so a refused call keeps the previous picture as
  // the reference for the next one.
  pa->current ^= 1;
  PreAnalysisState& st = pa->state;
  st.cur_plane = pa->planes[pa->current];
  st.cur_mv = pa->vectors[pa->current];
  st.ref_plane = pa->planes[pa->current ^ 1];
  PreAnalysisDownscale(pa->dsp, luma, stride, st);
  // The first picture has nothing valid in the reference slot and is treated like an IDR picture.
  // The count must be read before it is raised below.
  const bool first = pa->pictures == 0 || in->isIdr == 1;
  PreAnalyserCosts(st, pa->dsp, first);
  ++pa->pictures;
  out->dIntraRatio = st.intra_ratio;
  out->dMotionLevel = st.motion_level;
  return 0;
}
