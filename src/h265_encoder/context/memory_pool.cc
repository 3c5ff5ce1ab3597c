/*
 * Takes an instance's memory from the caller's allocator or from malloc, records each block,
 * releases the recorded blocks in one sweep, and hands log messages to the caller's log function.
 * H265E_MemAlloc works on the owner's pool when a context has an owner, so blocks taken through
 * either context end up in the same record. MemPoolReset has to run before the first allocation,
 * because the counters decide which entry is written next. After H265E_FreeMemory no pointer
 * handed out by the pool may be used.
 */
#include "h265_encoder/context/memory_pool.h"

#include <cstdlib>
#include <cstring>

#include "h265_encoder/context/enc_base.h"

namespace ovx_h265e {

// The struct declares a single entry, so the size is the offset of the array plus room for
// kPoolMaxBlocks entries.
size_t MemPoolBytes() { return offsetof(H265E_MEM_POOL, astEntry) + sizeof(H265E_MEM_ENTRY) * kPoolMaxBlocks; }

// The entries are left as they are: only those below iUsedCount are read, and H265E_MemAlloc fills
// an entry before it counts it.
void MemPoolReset(H265E_MEM_POOL* pstPool) {
  pstPool->iMaxCount = kPoolMaxBlocks;
  pstPool->iUsedCount = 0;
  pstPool->iFreedCount = 0;
}

namespace {

// Every block of the pool starts on this boundary, whatever the allocator returns: the kernels may load
// whole 32-byte vectors from it.
constexpr uintptr_t kBlockAlign = 32;

// The first boundary above `pucRaw` that leaves `uiLead` bytes below it.
uint8_t* AlignAbove(uint8_t* pucRaw, size_t uiLead) {
  // A raw address of 0x1008 with a lead of 16 gives 0x1020, 24 bytes higher. The shift is at most
  // uiLead + 31 bytes, which is the padding both allocators add to the request.
  const uintptr_t uiRaw = reinterpret_cast<uintptr_t>(pucRaw);
  return pucRaw + (((uiRaw + uiLead + kBlockAlign - 1) & ~(kBlockAlign - 1)) - uiRaw);
}

}  // namespace

// The fallback allocator keeps the requested size and the raw pointer in the two words below the block.
void* H265E_AlignedMalloc(size_t uiSize) {
  constexpr size_t kLead = 2 * sizeof(void*);
  auto* pucRaw = static_cast<uint8_t*>(std::malloc(uiSize + kLead + kBlockAlign - 1));
  if (pucRaw == nullptr) return nullptr;
  uint8_t* pucBlock = AlignAbove(pucRaw, kLead);
  void** ppWords = reinterpret_cast<void**>(pucBlock);
  ppWords[-1] = pucRaw;
  std::memcpy(ppWords - 2, &uiSize, sizeof(uiSize));
  return pucBlock;
}

void H265E_AlignedFree(void* pBlock) {
  if (pBlock == nullptr) return;
  // The raw pointer lies inside the allocation: clear it before the allocation goes.
  auto** ppWords = static_cast<void**>(pBlock);
  void* pRaw = ppWords[-1];
  ppWords[-1] = nullptr;
  std::free(pRaw);
}

// A block of the caller's allocator keeps the caller's pointer in the word below it.
constexpr size_t kCallerLead = sizeof(void*);

void* H265E_CallerAlignedMalloc(H265E_MALLOC_FUNC MallocFunc, size_t uiSize) {
  // The caller's allocator takes a 32-bit size, so the padded size has to fit before the cast.
  // With 8-byte pointers the largest request accepted is 4294967295 - 8 - 31 = 4294967256 bytes.
  if (uiSize > UINT32_MAX - kCallerLead - (kBlockAlign - 1)) return nullptr;
  auto* pucRaw = static_cast<uint8_t*>(MallocFunc(static_cast<uint32_t>(uiSize + kCallerLead + kBlockAlign - 1)));
  if (pucRaw == nullptr) return nullptr;
  uint8_t* pucBlock = AlignAbove(pucRaw, kCallerLead);
  std::memcpy(pucBlock - kCallerLead, &pucRaw, sizeof pucRaw);
  return pucBlock;
}

void H265E_CallerAlignedFree(H265E_FREE_FUNC FreeFunc, void* pBlock) {
  if (pBlock == nullptr) return;
  void* pRaw = nullptr;
  std::memcpy(&pRaw, static_cast<uint8_t*>(pBlock) - kCallerLead, sizeof pRaw);
  FreeFunc(pRaw);
}

namespace {

H265E_ENC_BASE* PoolOwner(H265E_ENC_BASE* pstCtx) { return pstCtx->pstOwner != nullptr ? pstCtx->pstOwner : pstCtx; }

void* CallerBlock(const H265E_ENC_BASE* pstOwner, size_t uiSize) {
  return H265E_CallerAlignedMalloc(pstOwner->MallocFunc, uiSize);
}

void ReleaseBlock(const H265E_ENC_BASE* pstCtx, void* pBlock) {
  if (pstCtx->FreeFunc != nullptr && pstCtx->MallocFunc != nullptr) {
    H265E_CallerAlignedFree(pstCtx->FreeFunc, pBlock);
  } else {
    H265E_AlignedFree(pBlock);
  }
}

}  // namespace

void* H265E_MemAlloc(H265E_ENC_BASE* pstCtx, size_t uiSize) {
  if (pstCtx == nullptr) return nullptr;
  H265E_ENC_BASE* pstOwner = PoolOwner(pstCtx);
  H265E_MEM_POOL* pstPool = pstOwner->pstPool;
  if (pstPool == nullptr || uiSize > UINT32_MAX) return nullptr;
  void* pBlock = nullptr;
  if (pstOwner->MallocFunc != nullptr) {
    pBlock = CallerBlock(pstOwner, uiSize);
  } else {
    pBlock = H265E_AlignedMalloc(uiSize);
    if (pBlock == nullptr) H265E_Log(pstOwner, kLogError, "malloc of size %zu failed.\n", uiSize);
  }
  if (pBlock == nullptr) return nullptr;
  // One slot stays unused: with 409600 entries at most 409599 blocks are recorded. The sweep could
  // not find an unrecorded block, so it is released here.
  if (pstPool->iUsedCount >= pstPool->iMaxCount - 1) {
    H265E_Log(pstOwner, kLogError, "H265E_MemAlloc: Don't enough memory[max:%d, used:%d]!\n", pstPool->iMaxCount,
              pstPool->iUsedCount + 1);
    ReleaseBlock(pstOwner, pBlock);
    return nullptr;
  }
  H265E_MEM_ENTRY& stEntry = pstPool->astEntry[pstPool->iUsedCount];
  stEntry.iIndex = pstPool->iUsedCount;
  stEntry.bInUse = 1;
  stEntry.pBlock = pBlock;
  ++pstPool->iUsedCount;
  std::memset(pBlock, 0, uiSize);
  return pBlock;
}

// Works on the context's own pool and does not look for an owner. A pool without blocks gives 0,
// and so does a repeated call after success, because released entries have bInUse cleared and the
// counters already agree. The pool record itself is not released.
int32_t H265E_FreeMemory(H265E_ENC_BASE* pstCtx) {
  if (pstCtx == nullptr || pstCtx->pstPool == nullptr) return -1;
  H265E_MEM_POOL* pstPool = pstCtx->pstPool;
  for (int32_t i = 0; i < pstPool->iUsedCount; ++i) {
    H265E_MEM_ENTRY& stEntry = pstPool->astEntry[i];
    if (stEntry.bInUse != 1) continue;
    ReleaseBlock(pstCtx, stEntry.pBlock);
    stEntry.pBlock = nullptr;
    stEntry.bInUse = 0;
    ++pstPool->iFreedCount;
  }
  if (pstPool->iFreedCount == pstPool->iUsedCount) {
    H265E_Log(pstCtx, kLogInfo, "H265E_FreeMemory: Success free all memory block[block_num:%d]!\n",
              pstPool->iFreedCount);
    return 0;
  }
  H265E_Log(pstCtx, kLogError, "H265E_FreeMemory: Memory leak[free:%d, used:%d]!\n", pstPool->iFreedCount,
            pstPool->iUsedCount);
  return -1;
}

namespace {

// A level with bit 0x80 set is dropped whatever the threshold; any other level passes when it is
// not above eDbgInfo, so a larger eDbgInfo lets more through.
void LogTo(H265E_LOG_FUNC LogFunc, int32_t iChannel, int32_t eDbgInfo, int32_t iLevel, const char* pcFormat,
           va_list args) {
  if ((iLevel & 0x80) != 0 || iLevel > eDbgInfo || LogFunc == nullptr) return;
  LogFunc(iChannel, iLevel, pcFormat, args);
}

}  // namespace

void H265E_Log(const H265E_ENC_BASE* pstCtx, int32_t iLevel, const char* pcFormat, ...) {
  if (pstCtx == nullptr) return;
  const H265E_ENC_BASE* pstOwner = pstCtx->pstOwner != nullptr ? pstCtx->pstOwner : pstCtx;
  va_list args;
  va_start(args, pcFormat);
  LogTo(pstOwner->LogFunc, pstOwner->iChannelID, pstOwner->eDbgInfo, iLevel, pcFormat, args);
  va_end(args);
}

// Takes the log function, channel and threshold from the creation parameters, so it needs no
// context.
void H265E_LogCreate(const H265E_CREATE_PARAM* pstParam, int32_t iLevel, const char* pcFormat, ...) {
  if (pstParam == nullptr) return;
  va_list args;
  va_start(args, pcFormat);
  LogTo(pstParam->LogFunc, pstParam->iChannelID, pstParam->eDbgInfo, iLevel, pcFormat, args);
  va_end(args);
}

}  // namespace ovx_h265e
