#pragma once
// A small ring of encode tasks, each carrying one picture through submission and synchronisation: its
// bitstream buffer, its per-frame control and the sync points it waits for.
#include <cstdint>
#include <mutex>
#include <vector>

#include "system_wrappers/mutex.h"
#include "video_coding/codecs/h265/msdk/msdk_runtime.h"

namespace ovx_engine {

class IntelEncTask;

// What a task reports back to the encoder that owns it.
class IntelEncTaskOwner {
 public:
  virtual ~IntelEncTaskOwner() = default;
  virtual void AfterEncodeProcess(IntelEncTask* task) = 0;
  virtual void ClearEncodeState(IntelEncTask* task) = 0;
  virtual void SetKeyFrameFlag() = 0;
};

class IntelEncTask {
 public:
  static constexpr size_t kBitstreamBytes = 1500000;

  mfxStatus Init(IntelEncTaskOwner* owner);
  void Close();
  mfxStatus Reset();
  // Grows the bitstream buffer to at least `bytes`; false without memory.
  bool GrowBuffer(size_t bytes);

  mfxBitstream bitstream{};
  mfxEncodeCtrl _mfxEncCtrl{};
  mfxSyncPoint sync_point = nullptr;
  bool free = true;
  std::vector<mfxSyncPoint> dependent_sync_points;
  IntelEncTaskOwner* owner = nullptr;

 private:
  std::vector<uint8_t> data_;
};

class IntelEncTaskPool {
 public:
  virtual ~IntelEncTaskPool() { Close(); }

  mfxStatus Init(MsdkSession* session, uint32_t pool_size, IntelEncTaskOwner* owner);
  // 0 with a claimed task; -2 no output, -8 not initialised, -9 none free.
  virtual mfxStatus GetFreeTask(IntelEncTask** task);
  virtual mfxStatus ReleaseTask(IntelEncTask** task);
  virtual mfxStatus SynchronizeTask(IntelEncTask* task);
  // Resets a task the encode thread has given up on and frees it, under the pool lock: the caller's thread
  // may be claiming tasks at the same time.
  void ResetTask(IntelEncTask* task);
  virtual void Close();
  virtual void SetGpuHangRecover() { gpu_hang_recover_ = true; }

  // How long one synchronisation waits.
  static constexpr mfxU32 kSyncWaitMs = 200;

 private:
  void ResetTasks();  // pool lock held
  uint32_t ClaimFreeTaskIndex();

  std::vector<IntelEncTask> m_pTasks;
  uint32_t nPoolSize = 0;
  uint32_t ring_start_ = 0;
  IntelEncTaskOwner* owner_ = nullptr;
  bool gpu_hang_recover_ = false;
  MsdkSession* m_pmfxSession = nullptr;
  ovx_engine::Mutex mutex_;
};

}  // namespace ovx_engine
