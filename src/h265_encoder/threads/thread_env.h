#pragma once
// What the slice encoder and its workers take from the instance that owns them: its memory and its log.
// Every block of the row records, the slice data and the worker pool comes from pfnAlloc (the instance's pool,
// so that MallocFunc is the only allocator); without an environment the C heap serves, for code that runs the
// slice encoder on its own.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace ovx_h265e {

// Levels of the instance's log.
inline constexpr int32_t kLogError = 1;
inline constexpr int32_t kLogWarning = 2;
inline constexpr int32_t kLogInfo = 3;
inline constexpr int32_t kLogDebug = 4;

struct H265E_THREAD_ENV {
  void* pOwner = nullptr;
  void* (*pfnAlloc)(void* pOwner, size_t uiBytes) = nullptr;  // zero-filled, or null
  void (*pfnFree)(void* pOwner, void* pBlock) = nullptr;      // null: the owner releases its blocks itself
  void (*pfnLog)(void* pOwner, int32_t iLevel, const char* pcText) = nullptr;
};

inline void* EnvAlloc(const H265E_THREAD_ENV* pEnv, size_t uiBytes) {
  if (pEnv != nullptr && pEnv->pfnAlloc != nullptr) return pEnv->pfnAlloc(pEnv->pOwner, uiBytes);
  return std::calloc(1, uiBytes == 0 ? 1 : uiBytes);
}

inline void EnvFree(const H265E_THREAD_ENV* pEnv, void* pBlock) {
  if (pBlock == nullptr) return;
  if (pEnv != nullptr && pEnv->pfnAlloc != nullptr) {
    if (pEnv->pfnFree != nullptr) pEnv->pfnFree(pEnv->pOwner, pBlock);
    return;
  }
  std::free(pBlock);
}

inline void EnvLog(const H265E_THREAD_ENV* pEnv, int32_t iLevel, const char* pcFormat, ...)
    __attribute__((format(printf, 3, 4)));
inline void EnvLog(const H265E_THREAD_ENV* pEnv, int32_t iLevel, const char* pcFormat, ...) {
  if (pEnv == nullptr || pEnv->pfnLog == nullptr) return;
  char text[256];
  va_list args;
  va_start(args, pcFormat);
  std::vsnprintf(text, sizeof(text), pcFormat, args);
  va_end(args);
  pEnv->pfnLog(pEnv->pOwner, iLevel, text);
}

// Destroys `count` objects and gives their block back to the environment.
template <typename T>
struct EnvDelete {
  const H265E_THREAD_ENV* pEnv = nullptr;
  size_t uiCount = 1;
  void operator()(T* p) const {
    for (size_t i = 0; i < uiCount; ++i) p[i].~T();
    EnvFree(pEnv, p);
  }
};

template <typename T>
using EnvPtr = std::unique_ptr<T, EnvDelete<T>>;
template <typename T>
using EnvArray = std::unique_ptr<T[], EnvDelete<T>>;

template <typename T>
EnvPtr<T> EnvNew(const H265E_THREAD_ENV* pEnv) {
  static_assert(alignof(T) <= alignof(std::max_align_t));
  void* block = EnvAlloc(pEnv, sizeof(T));
  if (block == nullptr) return EnvPtr<T>(nullptr, EnvDelete<T>{pEnv, 1});
  return EnvPtr<T>(new (block) T(), EnvDelete<T>{pEnv, 1});
}

// n value-initialised objects.
template <typename T>
EnvArray<T> EnvNewArray(const H265E_THREAD_ENV* pEnv, size_t uiCount) {
  static_assert(alignof(T) <= alignof(std::max_align_t));
  void* block = EnvAlloc(pEnv, sizeof(T) * uiCount);
  if (block == nullptr) return EnvArray<T>(nullptr, EnvDelete<T>{pEnv, 0});
  T* items = static_cast<T*>(block);
  for (size_t i = 0; i < uiCount; ++i) new (items + i) T();
  return EnvArray<T>(items, EnvDelete<T>{pEnv, uiCount});
}

}  // namespace ovx_h265e
