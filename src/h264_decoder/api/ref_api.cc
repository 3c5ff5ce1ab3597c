// The exported operations of the header-only reference-analysis library.
#include <new>

#include "h264_decoder/decoder.h"
#include "h264_decoder/ref_analysis/ref_decoder.h"

using namespace ovx_h264d;

namespace {

// Casts the opaque handle back to the instance. `error` is written only on refusal, so callers
// test the returned pointer first and pass `error` on when it is null.
ref_dec_obj* FromHandle(IKV264DRef_HANDLE handle, int32_t& error) {
  if (handle == nullptr) {
    error = result::kNullHandle;
    return nullptr;
  }
  auto* decoder = static_cast<ref_dec_obj*>(handle);
  // The tag check reads through the pointer, so the handle must at least point to readable memory.
  if (decoder->tag != kInstanceTag) {
    error = result::kBadHandle;
    return nullptr;
  }
  return decoder;
}

}  // namespace

extern "C" int32_t IKV264DRef_Create(IKV264DRef_HANDLE* phDecoder, const IH264DRef_INIT_PARAM* pstInitParam) {
  if (phDecoder == nullptr || pstInitParam == nullptr) return result::kNullPointer;
  // The log callback is checked before the other two because their refusals are reported through
  // it. A missing one shows in the return code alone.
  if (pstInitParam->LogFxn == nullptr) return IKV264D_ERR_NULL_LOG;
  const Logger log{pstInitParam->uiUserCtx0, pstInitParam->uiUserCtx1, pstInitParam->LogFxn};
  if (pstInitParam->MallocFxn == nullptr) {
    log.Error("IKV264DRef_Create : pstInitParam->MallocFxn is NULL !\n");
    return IKV264D_ERR_NULL_MALLOC;
  }
  if (pstInitParam->FreeFxn == nullptr) {
    log.Error("IKV264DRef_Create : pstInitParam->FreeFxn is NULL !\n");
    return IKV264D_ERR_NULL_FREE;
  }
  // The record comes from the caller's allocator, hence the placement new below and the explicit
  // destructor call with `aligned_free` in Delete, where a plain delete would go to the wrong
  // heap.
  void* block = mem_list::AlignedAllocate(pstInitParam->uiUserCtx0, pstInitParam->uiUserCtx1, pstInitParam->MallocFxn,
                                          sizeof(ref_dec_obj));
  if (block == nullptr) {
    log.Error("IKV264DRef_Create : p_dec_obj malloc failed!\n");
    return result::kNoMemory;
  }
  auto* decoder = new (block) ref_dec_obj(*pstInitParam);
  // The tag is set once construction is over, and the handle is stored last: a refused call leaves
  // `*phDecoder` as it was.
  decoder->tag = kInstanceTag;
  *phDecoder = decoder;
  return result::kOk;
}

extern "C" int32_t IKV264DRef_Decode(IKV264DRef_HANDLE hDecoder, const IH264D_INARGS* pstInArgs,
                                     IH264DRef_OUTARGS* pstOutArgs) {
  int32_t error = 0;
  ref_dec_obj* decoder = FromHandle(hDecoder, error);
  if (decoder == nullptr) return error;
  const Logger& log = decoder->logger();
  if (pstInArgs == nullptr) {
    log.Error("IKV264DRef_Decode : pstInArgs is NULL !\n");
    return result::kNullPointer;
  }
  if (pstOutArgs == nullptr) {
    log.Error("IKV264DRef_Decode : pstOutArgs is NULL !\n");
    return result::kNullPointer;
  }
  if (pstInArgs->pStream == nullptr) {
    log.Error("IKV264DRef_Decode : pstInArgs->pStream is NULL !\n");
    return IKV264D_ERR_NULL_STREAM;
  }
  // The size is signed, so negative values are refused here too.
  if (pstInArgs->iStreamSize < 4) {
    log.Error("IKV264DRef_Decode : pstInArgs->iStreamSize is too small !\n");
    return result::kStreamTooShort;
  }
  return decoder->Decode(*pstInArgs, *pstOutArgs);
}

extern "C" int32_t IKV264DRef_Delete(IKV264DRef_HANDLE hDecoder) {
  int32_t error = 0;
  ref_dec_obj* decoder = FromHandle(hDecoder, error);
  if (decoder == nullptr) return error;
  // Taken by value, like the free callback: both are still needed after the destructor has ended
  // the record that holds them.
  const Logger log = decoder->logger();
  const IKV264D_FREE_FXN free_fxn = decoder->free_fxn();
  decoder->tag = 0;
  decoder->~ref_dec_obj();
  mem_list::aligned_free(log.ctx0, log.ctx1, free_fxn, decoder);
  return result::kOk;
}
