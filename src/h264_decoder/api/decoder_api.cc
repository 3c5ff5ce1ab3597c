// The exported operations of the decoder library.
#include <cstring>
#include <new>

#include "h264_decoder/create_options.h"
#include "h264_decoder/decoder.h"

namespace ovx_h264d {
namespace {

// Turns the opaque handle back into the instance by comparing the tag stored in the object.
// `error` is written only on failure, so callers test the returned pointer first. A non-null
// handle must point at readable memory, since the tag is read through it.
dec_obj* FromHandle(IKV264D_HANDLE handle, int32_t& error) {
  if (handle == nullptr) {
    error = result::kNullHandle;
    return nullptr;
  }
  auto* decoder = static_cast<dec_obj*>(handle);
  if (decoder->tag != kInstanceTag) {
    error = result::kBadHandle;
    return nullptr;
  }
  return decoder;
}

}  // namespace

// The log callback is checked before the other parameters because their refusals are reported
// through it. `*handle` is written only on success; after a refusal it keeps its old value.
int32_t CreateDecoder(IKV264D_HANDLE* handle, const IH264D_INIT_PARAM* init, const ovx_engine::CpuInfo& cpu) {
  if (handle == nullptr || init == nullptr) return result::kNullPointer;
  if (init->LogFxn == nullptr) return IKV264D_ERR_NULL_LOG;
  const Logger log{init->uiUserCtx0, init->uiUserCtx1, init->LogFxn};
  if (init->MallocFxn == nullptr) {
    log.Error("IKV264D_Create : pstInitParam->MallocFxn is NULL !\n");
    return IKV264D_ERR_NULL_MALLOC;
  }
  if (init->FreeFxn == nullptr) {
    log.Error("IKV264D_Create : pstInitParam->FreeFxn is NULL !\n");
    return IKV264D_ERR_NULL_FREE;
  }
  if (init->iRsolutionInterval < 15) {
    log.Error("IKV264D_Create : pstInitParam->iRsolutionInterval is less than 15 !\n");
    return IKV264D_ERR_BAD_INTERVAL;
  }
  // The memory comes from the application's allocator and the object is constructed in place, so
  // it has to be released as IKV264D_Delete does it, not with delete.
  void* block = mem_list::AlignedAllocate(init->uiUserCtx0, init->uiUserCtx1, init->MallocFxn, sizeof(dec_obj));
  if (block == nullptr) {
    log.Error("IKV264D_Create : p_dec_obj malloc failed!\n");
    return result::kNoMemory;
  }
  // Everything else an instance needs is allocated with its first picture size.
  auto* decoder = new (block) dec_obj(*init, cpu);
  // From here on FromHandle accepts the instance.
  decoder->tag = kInstanceTag;
  *handle = decoder;
  return result::kOk;
}

int32_t ReplaceKernelTable(IKV264D_HANDLE handle, const DspTable& kernels) {
  int32_t error = 0;
  dec_obj* decoder = FromHandle(handle, error);
  if (decoder == nullptr) return error;
  decoder->ReplaceKernels(kernels);
  return result::kOk;
}

}  // namespace ovx_h264d

using namespace ovx_h264d;

extern "C" int32_t IKV264D_Create(IKV264D_HANDLE* phDecoder, const IH264D_INIT_PARAM* pstInitParam) {
  return CreateDecoder(phDecoder, pstInitParam, ovx_engine::DetectCpu());
}

// The handle is resolved first because the logger for the remaining checks belongs to the
// instance; a bad handle is therefore reported by return code alone.
extern "C" int32_t IKV264D_Decode(IKV264D_HANDLE hDecoder, const IH264D_INARGS* pstInArgs, IH264D_OUTARGS* pstOutArgs) {
  int32_t error = 0;
  dec_obj* decoder = FromHandle(hDecoder, error);
  if (decoder == nullptr) return error;
  const Logger& log = decoder->logger();
  if (pstInArgs == nullptr) {
    log.Error("IKV264D_Decode : pstInArgs is NULL !\n");
    return result::kNullPointer;
  }
  if (pstOutArgs == nullptr) {
    log.Error("IKV264D_Decode : pstOutArgs is NULL !\n");
    return result::kNullPointer;
  }
  if (pstInArgs->pStream == nullptr) {
    log.Error("IKV264D_Decode : pstInArgs->pStream is NULL !\n");
    return IKV264D_ERR_NULL_STREAM;
  }
  return decoder->Decode(*pstInArgs, *pstOutArgs);
}

extern "C" int32_t IKV264D_Delete(IKV264D_HANDLE hDecoder) {
  int32_t error = 0;
  dec_obj* decoder = FromHandle(hDecoder, error);
  if (decoder == nullptr) return error;
  // Copied, not referenced as in IKV264D_Decode: the contexts and the free function are still
  // needed after the destructor has ended the object that holds them.
  const Logger log = decoder->logger();
  const IKV264D_FREE_FXN free_fxn = decoder->free_fxn();
  // Cleared before the teardown, so the block does not go back to the application still marked as
  // a live instance.
  decoder->tag = 0;
  decoder->~dec_obj();  // returns every block of the memory list
  mem_list::aligned_free(log.ctx0, log.ctx1, free_fxn, decoder);
  return result::kOk;
}

extern "C" int32_t IKV264D_GetVersion(CODEC_VERSION_INFO* pstVersion) {
  if (pstVersion == nullptr) return result::kNullPointer;
  // The strings below are copied without their terminating zero, so the bytes behind them in the
  // structure come from this fill.
  std::memset(pstVersion, 0, sizeof(*pstVersion));
  static constexpr char kVersion[] = "[OVX] OVX Video Engine Standard V2.2.1 H264Dec";
  // Pins the string to 46 characters, so that an edit which changes its length stops the build.
  static_assert(sizeof(kVersion) - 1 == 46);
  std::memcpy(pstVersion->CodecVersion, kVersion, sizeof(kVersion) - 1);
  std::memcpy(pstVersion->ReleaseTime, "2019.11.05", 10);
  pstVersion->uiCompileVersion = 1916;
  return result::kOk;
}

extern "C" int32_t IKV264D_GetLongIndex(IKV264D_HANDLE hDecoder, int32_t* piLongIndex, int32_t* piStatus) {
  int32_t error = 0;
  dec_obj* decoder = FromHandle(hDecoder, error);
  if (decoder == nullptr) return error;
  if (piLongIndex == nullptr) {
    decoder->logger().Error("IKV264D_Decode : pstInArgs is NULL !\n");
    return result::kNullPointer;
  }
  // Unlike a null piLongIndex, this is refused without a log message. Both outputs are checked
  // before GetLongIndex is called.
  if (piStatus == nullptr) return result::kNullPointer;
  decoder->GetLongIndex(piLongIndex, piStatus);
  return result::kOk;
}
