/*
 * Keeps a fixed set of encode tasks that are claimed, synchronised with the Media SDK and then
 * reused, all under one pool mutex. GetFreeTask hands out a claimed task; once its sync point is
 * set, SynchronizeTask waits for the hardware, passes the result to the owner and resets the task,
 * which frees it. ReleaseTask and ResetTask give a task back without waiting. Init must succeed
 * first, and both Init and Close invalidate task pointers handed out earlier.
 */
#include "video_coding/codecs/h265/hard/intel_enc_task_pool.h"

#include <cinttypes>
#include <cstdio>

#include "video_coding/codecs/h265/msdk/msdk_log.h"

namespace ovx_engine {

namespace {
void MissingPointer(const char* name) { std::fprintf(stderr, "%s pointer is NULL\n", name); }
}  // namespace

mfxStatus IntelEncTask::Init(IntelEncTaskOwner* encoder) {
  Close();
  const mfxStatus status = Reset();
  if (status < MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "Reset fail code[%d]", static_cast<int>(status));
    return status;
  }
  if (!GrowBuffer(kBitstreamBytes)) return MFX_ERR_MEMORY_ALLOC;
  owner = encoder;
  return MFX_ERR_NONE;
}

// The bitstream buffer is kept, so a reused task needs no new allocation. Setting free makes a
// pooled task claimable at once, so this and Reset belong under the pool lock.
void IntelEncTask::Close() {
  sync_point = nullptr;
  free = true;
  dependent_sync_points.clear();
}

mfxStatus IntelEncTask::Reset() {
  Close();
  bitstream.TimeStamp = 0;
  bitstream.DataOffset = 0;
  bitstream.DataLength = 0;
  bitstream.FrameType = 0;
  return MFX_ERR_NONE;
}

// Never shrinks: with 1500000 bytes held, a request for 1000000 changes nothing. Resizing may move
// the block, so Data has to be renewed together with MaxLength, whose 32 bits set the upper limit.
bool IntelEncTask::GrowBuffer(size_t bytes) {
  if (data_.size() >= bytes) return true;
  if (bytes > UINT32_MAX) return false;
  data_.resize(bytes);
  bitstream.Data = data_.data();
  bitstream.MaxLength = static_cast<mfxU32>(data_.size());
  return true;
}

mfxStatus IntelEncTaskPool::Init(MsdkSession* session, uint32_t pool_size, IntelEncTaskOwner* owner) {
  if (session == nullptr) {
    MissingPointer("pmfxSession");
    return MFX_ERR_NULL_PTR;
  }
  if (owner == nullptr) {
    MissingPointer("pencoder");
    return MFX_ERR_NULL_PTR;
  }
  if (pool_size == 0) {
    MissingPointer("nPoolSize");
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  }
  std::lock_guard lock(mutex_);
  m_pTasks.clear();
  m_pTasks.resize(pool_size);
  for (auto& task : m_pTasks) {
    const mfxStatus status = task.Init(owner);
    if (status != MFX_ERR_NONE) {
      // GetFreeTask and SynchronizeTask take an empty vector as "not initialised", so a half-built
      // pool is not used.
      m_pTasks.clear();
      return status;
    }
  }
  nPoolSize = pool_size;
  ring_start_ = 0;
  owner_ = owner;
  m_pmfxSession = session;
  return MFX_ERR_NONE;
}

// The pool lock must be held, because testing and claiming have to be one step. The search starts
// at ring_start_ and wraps: with 4 tasks and ring_start_ 3 it tries 3, 0, 1, 2. A result of
// nPoolSize, one past the last index, means none is free.
uint32_t IntelEncTaskPool::ClaimFreeTaskIndex() {
  for (uint32_t n = 0; n < nPoolSize; ++n) {
    const uint32_t i = (ring_start_ + n) % nPoolSize;
    if (m_pTasks[i].free) {
      m_pTasks[i].free = false;
      return i;
    }
  }
  return nPoolSize;
}

mfxStatus IntelEncTaskPool::GetFreeTask(IntelEncTask** task) {
  if (task == nullptr) {
    MissingPointer("ppTask");
    return MFX_ERR_NULL_PTR;
  }
  std::lock_guard lock(mutex_);
  if (m_pTasks.empty()) {
    MissingPointer("m_pTasks");
    return MFX_ERR_NOT_INITIALIZED;
  }
  const uint32_t index = ClaimFreeTaskIndex();
  if (index == nPoolSize) return MFX_ERR_NOT_FOUND;
  *task = &m_pTasks[index];
  return MFX_ERR_NONE;
}

// Matches by address and lowers the claim only; the sync point and bitstream fields stay as they
// were. The caller's pointer is nulled on success, and a task that is already free gives
// MFX_ERR_NOT_FOUND.
mfxStatus IntelEncTaskPool::ReleaseTask(IntelEncTask** task) {
  if (task == nullptr || *task == nullptr) return MFX_ERR_NOT_FOUND;
  std::lock_guard lock(mutex_);
  for (auto& candidate : m_pTasks) {
    if (&candidate == *task && !candidate.free) {
      candidate.free = true;
      *task = nullptr;
      return MFX_ERR_NONE;
    }
  }
  return MFX_ERR_NOT_FOUND;
}

void IntelEncTaskPool::ResetTask(IntelEncTask* task) {
  std::lock_guard lock(mutex_);
  task->Reset();
}

void IntelEncTaskPool::ResetTasks() {
  for (auto& task : m_pTasks) task.Reset();
  ring_start_ = 0;
}

mfxStatus IntelEncTaskPool::SynchronizeTask(IntelEncTask* task) {
  std::unique_lock lock(mutex_);
  if (m_pTasks.empty()) {
    MissingPointer("m_pTasks");
    return MFX_ERR_NOT_INITIALIZED;
  }
  if (m_pmfxSession == nullptr) {
    MissingPointer("m_pmfxSession");
    return MFX_ERR_NOT_INITIALIZED;
  }
  uint32_t index = nPoolSize;
  for (uint32_t n = 0; n < nPoolSize; ++n) {
    const uint32_t i = (ring_start_ + n) % nPoolSize;
    if (!m_pTasks[i].free && &m_pTasks[i] == task) {
      index = i;
      break;
    }
  }
  if (index == nPoolSize) {
    OVX_MSDK_LOG(kLevelError, "Cant find task");
    return MFX_ERR_NOT_FOUND;
  }
  if (task->sync_point == nullptr) return MFX_ERR_NOT_FOUND;
  // The wait can last kSyncWaitMs, so it runs unlocked on a copy of the sync point, letting other
  // threads claim and release tasks meanwhile.
  const mfxSyncPoint sync_point = task->sync_point;
  lock.unlock();
  mfxStatus status = m_pmfxSession->SyncOperation(sync_point, kSyncWaitMs);
  lock.lock();
  if (status == MFX_ERR_GPU_HANG && gpu_hang_recover_) {
    for (auto& other : m_pTasks) {
      if (other.sync_point != nullptr) m_pmfxSession->SyncOperation(other.sync_point, 0);
    }
    ResetTasks();
    status = MFX_ERR_NONE;
    OVX_MSDK_LOG(kLevelError, "GPU hang happened");
  } else if (status != MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "syncOperation: %d", static_cast<int>(status));
    if (status < MFX_ERR_NONE || status == MFX_WRN_IN_EXECUTION) {
      OVX_MSDK_LOG(kLevelError, "SyncOperation frame[%" PRIu64 "] fail code[%d]",
                   static_cast<uint64_t>(task->bitstream.TimeStamp), static_cast<int>(status));
      Trace::AddReport("CAPTURE_TAG", "h265hw enc syncOperation err[%d]", static_cast<int>(status));
    }
    // Whatever the status, the frame is not delivered: its surface and its entry go back now, or the
    // encoder runs out of surfaces after a few such warnings.
    owner_->ClearEncodeState(task);
  }
  OVX_MSDK_LOG(kLevelDebug, "datalength[%d]", static_cast<int>(task->bitstream.DataLength));
  if (status != MFX_ERR_NONE) {
    // A lost frame leaves the receiver without a reference: the next picture must be an IDR.
    owner_->SetKeyFrameFlag();
    if (status == MFX_ERR_ABORTED) {
      // Each pass removes the front entry, so the loop is bounded. ResetTasks empties this task's
      // list as well, which also ends it.
      while (!task->dependent_sync_points.empty()) {
        const mfxStatus dependent = m_pmfxSession->SyncOperation(task->dependent_sync_points.front(), 0);
        task->dependent_sync_points.erase(task->dependent_sync_points.begin());
        if (dependent == MFX_ERR_GPU_HANG && gpu_hang_recover_) {
          ResetTasks();
          OVX_MSDK_LOG(kLevelError, "GPU hang happened");
        } else if (dependent != MFX_ERR_NONE) {
          break;
        }
      }
    }
    task->Reset();
    return status;
  }
  // The owner is called without the pool lock here, and before Reset, which zeroes the data length
  // and makes the task claimable.
  lock.unlock();
  owner_->AfterEncodeProcess(task);
  lock.lock();
  task->Reset();
  // The next search begins after the task just finished: in a pool of 4, index 3 wraps to 0.
  ring_start_ = (index + 1) % nPoolSize;
  return MFX_ERR_NONE;
}

// gpu_hang_recover_ is left as set, so it carries over to a later Init.
void IntelEncTaskPool::Close() {
  std::lock_guard lock(mutex_);
  for (auto& task : m_pTasks) task.Close();
  m_pTasks.clear();
  m_pmfxSession = nullptr;
  owner_ = nullptr;
  nPoolSize = 0;
  ring_start_ = 0;
}

}  // namespace ovx_engine
