/*
 * Gets aligned blocks from the thread environment's allocator by over-allocating and hiding the
 * raw pointer just below each block, where freeing finds it.
 */
#include "h265_encoder/analysis/core_stages.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace ovx_h265e {

void* EnvMemoryResource::do_allocate(size_t uiBytes, size_t uiAlign) {
  // Room for the alignment and, just below the aligned block, the pointer to give back.
  const size_t uiSlack = std::max(uiAlign, alignof(void*)) + sizeof(void*);
  auto* pRaw = static_cast<uint8_t*>(EnvAlloc(pEnv_, uiBytes + uiSlack));
  if (pRaw == nullptr) throw std::bad_alloc();
  const uintptr_t uiStart = reinterpret_cast<uintptr_t>(pRaw) + sizeof(void*);
  const uintptr_t uiMask = std::max(uiAlign, alignof(void*)) - 1;
  // With 8-byte pointers, alignment 32 and pRaw 0x1010: uiStart 0x1018 rounds up to 0x1020,
  // leaving 0x1018 for the pointer.
  auto* pBlock = reinterpret_cast<uint8_t*>((uiStart + uiMask) & ~uiMask);
  std::memcpy(pBlock - sizeof(void*), &pRaw, sizeof(void*));
  return pBlock;
}

void EnvMemoryResource::do_deallocate(void* pBlock, size_t, size_t) {
  if (pBlock == nullptr) return;
  void* pRaw = nullptr;
  // The aligned address may differ from what EnvAlloc returned, so EnvFree needs the stored one.
  std::memcpy(&pRaw, static_cast<uint8_t*>(pBlock) - sizeof(void*), sizeof(void*));
  EnvFree(pEnv_, pRaw);
}

}  // namespace ovx_h265e
