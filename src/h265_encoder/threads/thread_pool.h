#pragma once
// A fixed set of workers that take jobs (a function and an argument) from a shared queue and hand each
// back with its result; the caller waits for a job by its argument. Job records are made with the pool, so
// adding and waiting never allocate: at most as many jobs as workers are in flight.
//
// Locks: each of the three job lists has its own mutex and no thread holds two of them; jobs run without
// any pool lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "h265_encoder/records/h265e_records.h"
#include "h265_encoder/threads/sync.h"
#include "h265_encoder/threads/thread_env.h"

namespace ovx_h265e {

struct H265E_POOL_JOB {
  int32_t (*pfnJob)(void*) = nullptr;
  void* pArg = nullptr;  // also the key the job is waited for by
  int32_t iResult = 0;
};

// A bounded list of job records with a mutex and the conditions broadcast when an entry is added or taken.
struct H265E_JOB_LIST {
  EnvArray<H265E_POOL_JOB*> ppstEntries;
  int32_t iCapacity = 0;
  int32_t iCount = 0;
  H265E_PTHREAD_MUTEX stMutex;
  H265E_PTHREAD_COND stCvFill;
  H265E_PTHREAD_COND stCvEmpty;
};

struct H265E_THREAD_POOL {
  std::atomic<int32_t> bExit = 0;  // set under the pending list's mutex, read by waiters under the done list's
  int32_t iThreads = 0;
  const H265E_THREAD_ENV* pEnv = nullptr;  // where the pool's blocks come from, and its log
  EnvArray<H265E_PTHREAD> pstThreads;
  void (*pfnThreadInit)(void*, int32_t) = nullptr;  // run by every worker before its first job, with its index
  void* pInitArg = nullptr;
  H265E_JOB_LIST stFreeJobs;
  H265E_JOB_LIST stPendingJobs;
  H265E_JOB_LIST stDoneJobs;
  EnvArray<H265E_POOL_JOB> pstJobs;
  // Start-up hand-shake: a worker is started only once the one before it has run its start-up callback.
  int32_t iStarted = 0;
  H265E_PTHREAD_MUTEX stStartMutex;
  H265E_PTHREAD_COND stStartCond;
};

// Creates a pool of iThreads workers (1 to 256) into *ppPool. -1 on failure; whatever was made is then
// already in *ppPool, for ThreadPoolDelete.
// Workers run at iThreadPriority (1 to 5; 0 leaves the system's default).
int32_t H265E_ThreadPoolInit(H265E_THREAD_POOL** ppPool, int32_t iThreads, void (*pfnThreadInit)(void*, int32_t),
                             void* pOwner, int32_t iThreadPriority = 0, const H265E_THREAD_ENV* pEnv = nullptr);
// Queues a job, waiting while every job record is in flight.
void ThreadPoolAddJob(H265E_THREAD_POOL* pPool, int32_t (*pfnJob)(void*), void* pArg);
// The result of the job with this argument, once it is done; 0 when the pool stops before it is found.
int32_t ThreadPoolWaitJob(H265E_THREAD_POOL* pPool, void* pArg);
// Runs pfnBand(pArg, band) for every band 0 to iBands - 1 and returns once all are done. The calling thread
// takes bands too; the workers join in while the pool is otherwise idle (never call it while rows are in
// flight). Which thread runs a band is left to timing, so bands must not depend on one another. Without a
// pool every band runs on the calling thread, in order.
void ThreadPoolRunBands(H265E_THREAD_POOL* pPool, int32_t iBands, void (*pfnBand)(void*, int32_t), void* pArg);
// Stops and joins the workers and frees the pool. Accepts null and a half-made pool.
void ThreadPoolDelete(H265E_THREAD_POOL* pPool);

inline constexpr int32_t kMaxPoolThreads = 256;
// How many bands a per-picture pass over block rows is cut into: enough for the workers to even out.
inline constexpr int32_t kPictureBands = 16;

// The first of iRows rows that band iBand of iBands holds; the band ends where band iBand + 1 begins.
inline int32_t BandFirstRow(int32_t iRows, int32_t iBand, int32_t iBands) { return iRows * iBand / iBands; }

// Copies the three planes of a 4:2:0 picture of iWidth x iHeight luma samples in bands of rows on the workers.
void ThreadPoolCopyPlanes420(H265E_THREAD_POOL* pPool, const H265E_YUV& stSrc, uint8_t* const apucDst[3],
                             const ptrdiff_t aiDstStride[3], int32_t iWidth, int32_t iHeight);

}  // namespace ovx_h265e
