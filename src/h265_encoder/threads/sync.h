#pragma once
// The encoder's threading layer: a mutex, one kind of condition variable for the whole process (the
// standard library's), the thread record and its join, the processor count and the instruction-set flags
// the primitive tables are chosen by. Nothing here is process-wide state, so deleting one encoder never
// changes how another one's objects work.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "system_wrappers/cpu_info.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"

namespace ovx_h265e {

struct H265E_PTHREAD_MUTEX {
  ovx_engine::Mutex stMutex;
};

struct H265E_PTHREAD_COND {
  ovx_engine::ConditionVariable stCond;
};

// A thread running start(arg) once; its result is kept for the join.
struct H265E_PTHREAD {
  std::unique_ptr<ovx_engine::ThreadWrapper> hThread;
  intptr_t (*pfnStart)(void*) = nullptr;
  void* pArg = nullptr;
  intptr_t pResult = 0;
};

int32_t H265E_PthreadMutexInit(H265E_PTHREAD_MUTEX* pMutex);
int32_t H265E_PthreadMutexLock(H265E_PTHREAD_MUTEX* pMutex);
int32_t H265E_PthreadMutexUnlock(H265E_PTHREAD_MUTEX* pMutex);
int32_t H265E_PthreadMutexDestroy(H265E_PTHREAD_MUTEX* pMutex);
int32_t H265E_PthreadCondInit(H265E_PTHREAD_COND* pCond);
int32_t H265E_PthreadCondDestroy(H265E_PTHREAD_COND* pCond);
// The caller holds the mutex; it holds it again on return. Callers test their predicate again.
int32_t H265E_PthreadCondWait(H265E_PTHREAD_COND* pCond, H265E_PTHREAD_MUTEX* pMutex);
int32_t H265E_PthreadCondBroadcast(H265E_PTHREAD_COND* pCond);
// 0, or 1 when the thread could not be started. Priority 1 (low) to 5 (time critical); others leave the
// system's default.
int32_t H265E_PthreadCreate(H265E_PTHREAD* pThread, intptr_t (*pfnStart)(void*), void* pArg, int32_t iPriority = 0,
                            const char* pszName = "h265e worker");
// Waits for the thread to end. -1 when there is no thread to wait for.
int32_t H265E_PthreadJoin(H265E_PTHREAD* pThread);

// Processors the encoder may spread its rows over (at least 1).
int32_t GetSystemCpuNumber(const ovx_engine::CpuInfo& cpu);

}  // namespace ovx_h265e
