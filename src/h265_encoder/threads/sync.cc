#include "h265_encoder/threads/sync.h"

#include "system_wrappers/mutex.h"

namespace ovx_h265e {

int32_t H265E_PthreadMutexInit(H265E_PTHREAD_MUTEX*) { return 0; }

int32_t H265E_PthreadMutexLock(H265E_PTHREAD_MUTEX* pMutex) {
  pMutex->stMutex.lock();
  return 0;
}

int32_t H265E_PthreadMutexUnlock(H265E_PTHREAD_MUTEX* pMutex) {
  pMutex->stMutex.unlock();
  return 0;
}

int32_t H265E_PthreadMutexDestroy(H265E_PTHREAD_MUTEX*) { return 0; }
int32_t H265E_PthreadCondInit(H265E_PTHREAD_COND*) { return 0; }
int32_t H265E_PthreadCondDestroy(H265E_PTHREAD_COND*) { return 0; }

int32_t H265E_PthreadCondWait(H265E_PTHREAD_COND* pCond, H265E_PTHREAD_MUTEX* pMutex) {
  std::unique_lock<ovx_engine::Mutex> lock(pMutex->stMutex, std::adopt_lock);
  pCond->stCond.wait(lock);
  lock.release();
  return 0;
}

int32_t H265E_PthreadCondBroadcast(H265E_PTHREAD_COND* pCond) {
  pCond->stCond.notify_all();
  return 0;
}

namespace {

// The create record gives worker priorities on the system's relative scale (-2 lowest, 0 normal, 2 highest, 15
// time-critical); the engine's threads take five steps from below normal to time-critical, and 0 leaves a thread
// at the process's own priority.
int32_t EngineThreadPriority(int32_t iPriority) {
  if (iPriority == 0) return 0;
  if (iPriority < 0) return ovx_engine::kLowPriority;
  if (iPriority == 1) return ovx_engine::kHighPriority;
  return iPriority < 15 ? ovx_engine::kHighestPriority : ovx_engine::kRealtimePriority;
}

}  // namespace

int32_t H265E_PthreadCreate(H265E_PTHREAD* pThread, intptr_t (*pfnStart)(void*), void* pArg, int32_t iPriority,
                            const char* pszName) {
  pThread->pfnStart = pfnStart;
  pThread->pArg = pArg;
  pThread->pResult = 0;
  // The engine's thread runs its function until it returns false: once, here.
  auto once = [](void* record) {
    auto* t = static_cast<H265E_PTHREAD*>(record);
    t->pResult = t->pfnStart(t->pArg);
    return false;
  };
  pThread->hThread =
      std::make_unique<ovx_engine::ThreadWrapper>(once, pThread, EngineThreadPriority(iPriority), pszName);
  if (!pThread->hThread->Start()) {
    pThread->hThread.reset();
    return 1;
  }
  return 0;
}

int32_t H265E_PthreadJoin(H265E_PTHREAD* pThread) {
  if (!pThread->hThread) return -1;
  pThread->hThread->Stop();
  pThread->hThread.reset();
  return 0;
}

int32_t GetSystemCpuNumber(const ovx_engine::CpuInfo& cpu) {
  return cpu.logical_processors > 0 ? cpu.logical_processors : 1;
}

}  // namespace ovx_h265e
