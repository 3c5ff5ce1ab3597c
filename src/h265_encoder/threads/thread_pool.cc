/*
 * Moves a fixed stock of job records round a cycle of three lists: free, pending while queued,
 * done once run, then free again when the caller collects the result. A record is in one list at a
 * time, or held by the single thread that removed it, which is why its fields are written without
 * a lock. Every added job has to be collected by its argument, or its record never returns to the
 * free list. Band runs are built on that cycle, with an atomic counter sharing out the work, and
 * the plane copy is one such run.
 */
#include "h265_encoder/threads/thread_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "system_wrappers/mutex.h"

namespace ovx_h265e {
namespace {

// One slot more than the capacity is allocated because a null is kept behind the last entry: with
// capacity 4, a full list has jobs in slots 0 to 3 and the null in slot 4.
bool ListInit(H265E_JOB_LIST& list, int32_t capacity, const H265E_THREAD_ENV* env) {
  list.ppstEntries = EnvNewArray<H265E_POOL_JOB*>(env, static_cast<size_t>(capacity) + 1);
  if (!list.ppstEntries) return false;
  list.iCapacity = capacity;
  list.iCount = 0;
  return true;
}

// Appends, waiting while the list is full.
void ListPush(H265E_JOB_LIST& list, H265E_POOL_JOB* job) {
  std::unique_lock<ovx_engine::Mutex> lock(list.stMutex.stMutex);
  // The pool owns as many records as each list has room for, so this wait is a guard that its own
  // traffic does not trigger.
  list.stCvEmpty.stCond.wait(lock, [&] { return list.iCount < list.iCapacity; });
  list.ppstEntries[list.iCount++] = job;
  list.ppstEntries[list.iCount] = nullptr;
  list.stCvFill.stCond.notify_all();
}

// Removes entry i; the entries behind it move up.
H265E_POOL_JOB* ListRemoveAt(H265E_JOB_LIST& list, int32_t i) {
  H265E_POOL_JOB* job = list.ppstEntries[i];
  // The caller must hold the list's mutex. The loop runs up to iCount so that the closing null
  // moves too: removing entry 1 of A, B, C, null leaves A, C, null.
  for (int32_t k = i; k < list.iCount; ++k) list.ppstEntries[k] = list.ppstEntries[k + 1];
  --list.iCount;
  list.stCvEmpty.stCond.notify_all();
  return job;
}

intptr_t ThreadPoolWorker(void* arg) {
  auto* pool = static_cast<H265E_THREAD_POOL*>(arg);
  int32_t index = 0;
  {
    std::lock_guard<ovx_engine::Mutex> lock(pool->stStartMutex.stMutex);
    // The count of workers already started is this worker's index. It is unique because the next
    // thread is created only after the increment below.
    index = pool->iStarted;
  }
  // The callback runs outside the start mutex, but pool creation still waits for it to return.
  if (pool->pfnThreadInit != nullptr) pool->pfnThreadInit(pool->pInitArg, index);
  {
    std::lock_guard<ovx_engine::Mutex> lock(pool->stStartMutex.stMutex);
    ++pool->iStarted;
    pool->stStartCond.stCond.notify_all();
  }
  H265E_JOB_LIST& pending = pool->stPendingJobs;
  for (;;) {
    H265E_POOL_JOB* job = nullptr;
    {
      std::unique_lock<ovx_engine::Mutex> lock(pending.stMutex.stMutex);
      pending.stCvFill.stCond.wait(lock, [&] { return pool->bExit || pending.iCount > 0; });
      // A job still queued when the pool stops is run all the same: its waiter is owed a result.
      if (pending.iCount > 0) {
        job = ListRemoveAt(pending, 0);
      } else {
        // Reached only when the pool is stopping and the queue is empty.
        break;
      }
    }
    job->iResult = job->pfnJob(job->pArg);
    // Once pushed, the record belongs to the waiter and may be reused for another job, so the
    // worker must not touch it again.
    ListPush(pool->stDoneJobs, job);
  }
  return 0;
}

}  // namespace

int32_t H265E_ThreadPoolInit(H265E_THREAD_POOL** ppPool, int32_t iThreads, void (*pfnThreadInit)(void*, int32_t),
                             void* pOwner, int32_t iThreadPriority, const H265E_THREAD_ENV* pEnv) {
  *ppPool = nullptr;
  if (iThreads < 1 || iThreads > kMaxPoolThreads) {
    EnvLog(pEnv, kLogError, "iThreads:%d", iThreads);
    return -1;
  }
  // Ownership leaves the smart pointer here, so later failures can return at once and leave the
  // cleanup to ThreadPoolDelete.
  H265E_THREAD_POOL* pool = EnvNew<H265E_THREAD_POOL>(pEnv).release();
  if (pool == nullptr) return -1;
  *ppPool = pool;
  pool->pEnv = pEnv;
  pool->iThreads = iThreads;
  pool->pfnThreadInit = pfnThreadInit;
  pool->pInitArg = pOwner;
  pool->pstThreads = EnvNewArray<H265E_PTHREAD>(pEnv, static_cast<size_t>(iThreads));
  pool->pstJobs = EnvNewArray<H265E_POOL_JOB>(pEnv, static_cast<size_t>(iThreads));
  if (!pool->pstThreads || !pool->pstJobs) return -1;
  if (!ListInit(pool->stFreeJobs, iThreads, pEnv) || !ListInit(pool->stPendingJobs, iThreads, pEnv) ||
      !ListInit(pool->stDoneJobs, iThreads, pEnv)) {
    EnvLog(pEnv, kLogError, "SynchFrameListInit failed, iThreads:%d", iThreads);
    return -1;
  }
  for (int32_t i = 0; i < iThreads; ++i) ListPush(pool->stFreeJobs, &pool->pstJobs[i]);
  for (int32_t i = 0; i < iThreads; ++i) {
    if (H265E_PthreadCreate(&pool->pstThreads[i], ThreadPoolWorker, pool, iThreadPriority, "h265e row worker") != 0) {
      EnvLog(pEnv, kLogError, "H265E_PthreadCreate failed! i:%d", i);
      return -1;
    }
    // Workers start one after another, so that each knows its own index.
    std::unique_lock<ovx_engine::Mutex> lock(pool->stStartMutex.stMutex);
    // For i = 0 this waits until iStarted is 1. Dropping the wait would let two workers read the
    // same index.
    pool->stStartCond.stCond.wait(lock, [&] { return pool->iStarted > i; });
  }
  return 0;
}

void ThreadPoolAddJob(H265E_THREAD_POOL* pPool, int32_t (*pfnJob)(void*), void* pArg) {
  H265E_POOL_JOB* job = nullptr;
  {
    H265E_JOB_LIST& free = pPool->stFreeJobs;
    std::unique_lock<ovx_engine::Mutex> lock(free.stMutex.stMutex);
    // Records come back only through collection, so with 4 workers a fifth add blocks until one of
    // the first four jobs has been waited for or taken back.
    free.stCvFill.stCond.wait(lock, [&] { return free.iCount > 0; });
    job = ListRemoveAt(free, free.iCount - 1);
  }
  job->pfnJob = pfnJob;
  job->pArg = pArg;
  job->iResult = 0;
  ListPush(pPool->stPendingJobs, job);
}

int32_t ThreadPoolWaitJob(H265E_THREAD_POOL* pPool, void* pArg) {
  H265E_POOL_JOB* job = nullptr;
  {
    H265E_JOB_LIST& done = pPool->stDoneJobs;
    std::unique_lock<ovx_engine::Mutex> lock(done.stMutex.stMutex);
    for (;;) {
      // The search stops at the first match, because removal shifts the entries under the index.
      // If two jobs share an argument, whichever finished first is returned.
      for (int32_t i = 0; i < done.iCount && job == nullptr; ++i)
        if (done.ppstEntries[i]->pArg == pArg) job = ListRemoveAt(done, i);
      // The list is searched before the stop flag is tested, so a job that is already done still
      // yields its result while the pool stops.
      if (job != nullptr || pPool->bExit) break;
      done.stCvFill.stCond.wait(lock);
    }
  }
  if (job == nullptr) return 0;
  const int32_t result = job->iResult;
  ListPush(pPool->stFreeJobs, job);
  return result;
}

namespace {

// Lives on the stack of ThreadPoolRunBands, which therefore must not return while a helper can
// still reach it.
struct BandRun {
  void (*pfnBand)(void*, int32_t);
  void* pArg;
  int32_t iBands;
  std::atomic<int32_t> iNext{0};
};

// One helper of a band run: a job record is keyed by its argument, so each helper has its own.
struct BandHelper {
  BandRun* pstRun;
};

void TakeBands(BandRun& run) {
  // fetch_add gives each band number to one thread. Every participant overshoots once: 16 bands
  // shared by 4 threads leave the counter at 20.
  for (int32_t b = run.iNext.fetch_add(1); b < run.iBands; b = run.iNext.fetch_add(1)) run.pfnBand(run.pArg, b);
}

// Removes the job with this argument from the pending list and frees its record, when no worker has taken it.
bool TakeBackPendingJob(H265E_THREAD_POOL* pPool, void* pArg) {
  H265E_POOL_JOB* job = nullptr;
  {
    H265E_JOB_LIST& pending = pPool->stPendingJobs;
    std::lock_guard<ovx_engine::Mutex> lock(pending.stMutex.stMutex);
    for (int32_t i = 0; i < pending.iCount && job == nullptr; ++i)
      if (pending.ppstEntries[i]->pArg == pArg) job = ListRemoveAt(pending, i);
  }
  if (job == nullptr) return false;
  // Pushed after the pending mutex is released, which keeps to one list mutex at a time.
  ListPush(pPool->stFreeJobs, job);
  return true;
}

int32_t BandJob(void* arg) {
  TakeBands(*static_cast<BandHelper*>(arg)->pstRun);
  return 0;
}

}  // namespace

void ThreadPoolRunBands(H265E_THREAD_POOL* pPool, int32_t iBands, void (*pfnBand)(void*, int32_t), void* pArg) {
  BandRun run{pfnBand, pArg, iBands};
  if (pPool == nullptr || iBands < 2) {
    TakeBands(run);
    return;
  }
  BandHelper helpers[kMaxPoolThreads];
  // The caller takes bands as well, so one helper fewer than the bands is enough: 3 bands on 8
  // workers need 2 helpers, 16 bands on 4 workers use 4.
  const int32_t iHelpers = std::min(pPool->iThreads, iBands - 1);
  for (int32_t i = 0; i < iHelpers; ++i) {
    helpers[i].pstRun = &run;
    ThreadPoolAddJob(pPool, BandJob, &helpers[i]);
  }
  TakeBands(run);
  // A helper that no worker has started yet has nothing left to do: take it back rather than wait for a
  // worker to wake up for it (on a busy machine that can take longer than the pass).
  for (int32_t i = 0; i < iHelpers; ++i) {
    // Failing to take a helper back means a worker has already removed it, so its completion must
    // be awaited before run and helpers go out of scope.
    if (!TakeBackPendingJob(pPool, &helpers[i])) ThreadPoolWaitJob(pPool, &helpers[i]);
  }
}

void ThreadPoolDelete(H265E_THREAD_POOL* pPool) {
  if (pPool == nullptr) return;
  if (pPool->stPendingJobs.ppstEntries) {
    {
      std::lock_guard<ovx_engine::Mutex> lock(pPool->stPendingJobs.stMutex.stMutex);
      // Set under the mutex so that a worker between testing its condition and sleeping cannot
      // miss the wake-up.
      pPool->bExit = 1;
      pPool->stPendingJobs.stCvFill.stCond.notify_all();
    }
    {
      // Under the done list's mutex, so that a waiter between its test and its wait cannot miss it.
      std::lock_guard<ovx_engine::Mutex> lock(pPool->stDoneJobs.stMutex.stMutex);
      pPool->stDoneJobs.stCvFill.stCond.notify_all();
    }
  }
  // Joined before anything is freed, since workers use the lists until they return. After a
  // partial start, the entries without a thread make the join return at once.
  if (pPool->pstThreads)
    for (int32_t i = 0; i < pPool->iThreads; ++i) H265E_PthreadJoin(&pPool->pstThreads[i]);
  // The deleter holds its own copy of the environment pointer, which stays usable after the pool's
  // destructor has run.
  EnvDelete<H265E_THREAD_POOL>{pPool->pEnv, 1}(pPool);
}

}  // namespace ovx_h265e

namespace ovx_h265e {

void ThreadPoolCopyPlanes420(H265E_THREAD_POOL* pPool, const H265E_YUV& stSrc, uint8_t* const apucDst[3],
                             const ptrdiff_t aiDstStride[3], int32_t iWidth, int32_t iHeight) {
  // The band function captures nothing, as a plain function pointer requires, so its inputs travel
  // in this record.
  struct Bands {
    const H265E_YUV* src;
    uint8_t* const* dst;
    const ptrdiff_t* dst_stride;
    int32_t iWidth;
    int32_t iHeight;
    int32_t iBands;
  } run{&stSrc, apucDst, aiDstStride, iWidth, iHeight, std::min(iHeight / 2, kPictureBands)};
  ThreadPoolRunBands(
      pPool, run.iBands,
      [](void* arg, int32_t iBand) {
        const auto& r = *static_cast<const Bands*>(arg);
        for (int32_t p = 0; p < 3; ++p) {
          const int32_t iW = r.iWidth >> (p > 0 ? 1 : 0);
          const int32_t iH = r.iHeight >> (p > 0 ? 1 : 0);
          // Each plane is divided by its own row count. With 1080 luma rows and 16 bands, band 0
          // copies luma rows 0 to 66 and chroma rows 0 to 32; band 1 starts at 67 and 33, so no
          // row is shared.
          const int32_t y_end = BandFirstRow(iH, iBand + 1, r.iBands);
          for (int32_t y = BandFirstRow(iH, iBand, r.iBands); y < y_end; ++y) {
            // Row by row because the two strides may differ; bytes beyond the picture width in the
            // destination are left alone.
            std::memcpy(r.dst[p] + y * r.dst_stride[p], r.src->pucPixel[p] + y * r.src->iStride[p],
                        static_cast<size_t>(iW));
          }
        }
      },
      &run);
}

}  // namespace ovx_h265e
