#pragma once
// The instance's memory pool and log. Every block of an instance is taken through H265E_MemAlloc, which records
// it, so that deletion releases everything in one sweep; nothing is freed before that.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/records/h265e_records.h"
#include "h265_encoder/threads/thread_env.h"

namespace ovx_h265e {

struct H265E_ENC_BASE;

inline constexpr int32_t kPoolMaxBlocks = 409600;

struct H265E_MEM_ENTRY {
  int32_t iIndex;
  int32_t bInUse;
  void* pBlock;
};

struct H265E_MEM_POOL {
  int32_t iMaxCount;
  int32_t iUsedCount;
  int32_t iFreedCount;
  H265E_MEM_ENTRY astEntry[1];  // iMaxCount entries follow
};

size_t MemPoolBytes();
void MemPoolReset(H265E_MEM_POOL* pstPool);
// A block of at least uiSize bytes (32-byte aligned, from the caller's allocator or the fallback), or null.
// Zero-filled.
void* H265E_MemAlloc(H265E_ENC_BASE* pstCtx, size_t uiSize);
// Releases every recorded block: 0 when all were released, -1 otherwise.
int32_t H265E_FreeMemory(H265E_ENC_BASE* pstCtx);

// A 32-byte aligned block of the caller's allocator (the caller's pointer in the word below it), or null;
// released with the caller's free function through H265E_CallerAlignedFree. Not zero-filled.
void* H265E_CallerAlignedMalloc(H265E_MALLOC_FUNC MallocFunc, size_t uiSize);
void H265E_CallerAlignedFree(H265E_FREE_FUNC FreeFunc, void* pBlock);

void* H265E_AlignedMalloc(size_t uiSize);
void H265E_AlignedFree(void* pBlock);

void H265E_Log(const H265E_ENC_BASE* pstCtx, int32_t iLevel, const char* pcFormat, ...)
    __attribute__((format(printf, 3, 4)));
void H265E_LogCreate(const H265E_CREATE_PARAM* pstParam, int32_t iLevel, const char* pcFormat, ...)
    __attribute__((format(printf, 3, 4)));

// Typed helper: an array of n zero-filled T from the pool.
template <typename T>
T* PoolAlloc(H265E_ENC_BASE* pstCtx, size_t uiCount) {
  return static_cast<T*>(H265E_MemAlloc(pstCtx, uiCount * sizeof(T)));  // NOLINT(bugprone-sizeof-expression)
}

}  // namespace ovx_h265e
