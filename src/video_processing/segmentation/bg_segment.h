#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_processing/segmentation/ipc.h"
#include "video_processing/segmentation/seg_messages.h"
#include "video_processing/segmentation/share_memory_channel.h"

namespace ovx_engine {

// Status values reported to the application.
enum BackgroundStatus : int32_t {
  kBgErrorImagePath = 0,
  kBgErrorImageType = 1,
  kBgErrorImageSize = 2,
  kBgErrorSegmentPath = 3,
  kBgErrorLoadingSegmentProcess = 4,
  kBgErrorReloadingSegment = 5,
  kBgLoadingModelSuccess = 6,
  kBgLoadingModelOvertime = 7,
  kBgLoadingModelFailed = 8,
};

// The application's receiver of those status values.
using VIEBPAbnormalStatusCB = std::function<void(int32_t)>;

// The engine's one segmentation helper: starts the application's program, hands it its model, watches it
// and restarts it when it dies (three times per load), and turns its progress into status values. The
// rings and events live in shared state that every user holds, so unloading never frees them under a
// thread that still uses them, and unloading cancels any start that is still waiting on the helper.
class SegmentationService {
 public:
  enum Status : int32_t { kNoHelper = 0, kStarting = 1, kReady = 2 };

  struct Timing {
    int tries = 600;  // of the handshake waits
    int wait_ms = 200;
  };

  // The engine's one service; tests make their own.
  static SegmentationService& Instance();
  SegmentationService() = default;
  ~SegmentationService() { UnloadSegResources(); }

  // 0, -2 (resources or the watcher thread) or -3 (a missing path).
  int32_t LoadSegResources(const char* model_path, const char* program_path, const char* coordinate_path,
                           uint8_t inference_mode);
  int32_t UnloadSegResources();
  int32_t StopSegProcessManagerThread();
  // The one receiver of the helper's statuses and of the background processes' picture statuses.
  void RegisterBPAbnormalStatusCB(VIEBPAbnormalStatusCB callback);
  // Calls the receiver, if any, under the status lock.
  void Report(int32_t value);
  void SetTiming(Timing timing) { timing_ = timing; }

  Status status() const { return static_cast<Status>(m_segProcStatus.load()); }
  int restart_count() const { return restart_count_.load(); }

  // What the exchange of each background process needs.
  bool IsSegProcessAlive();
  bool SendToHelper(uint8_t type, std::span<const uint8_t> payload);
  bool ReadMessage(uint8_t& type, std::vector<uint8_t>& payload);
  bool WaitForPost(int timeout_ms);
  // One pass of an instance's post thread when the helper is not ready: restarts it or reports. Returns
  // true when a restart was made.
  bool RestartSegProcManager(bool& reported_reload_failure);
  bool stopped() const { return stop_.load(); }

 private:
  struct Shared {
    std::string guid;
    std::unique_ptr<ShareMemoryChannel> inbox;  // the engine's receiving ring
    std::unique_ptr<seg::NamedEvent> process_event, post_event;
    ovx_engine::Mutex read_lock;  // post threads of several instances share the inbox
  };

  std::shared_ptr<Shared> CreateOvxShareMemory();
  bool SegProcManagerThreadFunc(const std::shared_ptr<Shared>& shared);
  bool SegProcessManagerProcess(const std::shared_ptr<Shared>& shared);
  int32_t CreateSegProcess(const std::shared_ptr<Shared>& shared);
  int32_t CheckShareMemCreatedBySegment(const std::shared_ptr<Shared>& shared);
  int32_t InitSegProcess(const std::shared_ptr<Shared>& shared);
  int32_t UnintSegmentProcess(const Shared& shared);
  // Lets go of the helper (without ending it) and of the rings and events.
  void ReleaseSegStatics();
  int32_t ReadCallbacks(const std::shared_ptr<Shared>& shared);
  bool Sleep(int ms);  // false when cancelled
  std::shared_ptr<Shared> shared() const;

  mutable ovx_engine::Mutex lock_;  // guards shared_, helper_, paths
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<seg::ChildProcess> helper_;
  std::string m_protoPath, m_segProcessPath, m_coordPath;
  uint8_t inference_mode_ = 0;
  std::unique_ptr<ThreadWrapper> manager_;
  std::atomic<int32_t> m_segProcStatus{kNoHelper};
  std::atomic<bool> stop_{true};
  std::atomic<bool> initialised_once_{false};
  std::atomic<int> restart_count_{0};
  std::atomic<bool> create_failure_reported_{false};
  std::atomic<bool> load_failure_reported_{false};
  ovx_engine::Mutex status_lock_;
  VIEBPAbnormalStatusCB status_callback_;
  ovx_engine::Mutex cancel_lock_;
  ovx_engine::ConditionVariable cancel_;
  Timing timing_;
};

// One background process's exchange with the helper: sends a 320 x 180 colour copy of every frame, keeps
// the frame until its mask returns, scales the mask to the frame and hands out the oldest frame whose mask
// is ready. At most five frames wait for masks.
class BGSegment {
 public:
  static constexpr size_t kMaxWaiting = 5;

  explicit BGSegment(SegmentationService& service = SegmentationService::Instance());
  ~BGSegment();

  // 0, or -3 when the post thread cannot start.
  int32_t LoadPrivResources();
  void StopSegPostThread();

  // 0, -4 (helper not ready), -14 (five frames already wait) or -2.
  int32_t WriteFrame(const uint8_t* i420, uint32_t width, uint32_t height);
  // The oldest frame whose mask arrived, and its mask (255 the person); 0, -8 (none yet) or -5 (the helper
  // died and what was queued is gone).
  int32_t ReadFrame(uint8_t* i420, uint8_t* mask, uint32_t width, uint32_t height);
  void ClearImgQueues();

  // The post thread's handling of one mask message (public for the tests of the matching rules).
  void OnImageOutFromSegProcess(std::span<const uint8_t> payload);
  // A log or error text of the helper's, written to the log.
  void OnCallbackFromSegProcess(std::span<const uint8_t> payload);

 private:
  struct Waiting {
    uint32_t sequence;
    uint32_t width, height;
    std::vector<uint8_t> frame;
  };
  struct Ready {
    uint32_t width, height;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> mask;
  };

  // Where each target pixel of a mask scaled from sw x sh to tw x th reads, and with what weights (x 255).
  struct MaskScaleTable {
    uint32_t sw = 0, sh = 0, tw = 0, th = 0;
    std::vector<uint32_t> index;
    std::vector<float> top_left, top_right, bottom_left, bottom_right;
  };

  void SegPostThreadFunc();
  // One turn of the post thread: restarts a dead helper, or waits for and handles one message.
  void SegPostProcess(SharedDataPacket& payload);
  // A frame whose mask arrived, with the mask scaled to it, onto the ready queue (waiting lock held).
  void GetOrigImgAndMaskQue(Waiting&& frame, const seg::Mask& mask);
  void ResizeMaskInit(uint32_t sw, uint32_t sh, uint32_t tw, uint32_t th);
  // Scales a mask to the frame's size; frames of 960 x 720 and more (multiples of 4) through a quarter-size
  // mask that is then enlarged bilinearly.
  int32_t SendFrameToSegProcess(const uint8_t* i420, uint32_t width, uint32_t height);
  void ResizeMask(const seg::Mask& mask, uint32_t width, uint32_t height, std::vector<uint8_t>& out);
  // The frame at 320 x 180 as planar blue, green and red, into `planes` (3 x 320 x 180 bytes).
  void I420ToPlanarRgb320x180(const uint8_t* i420, uint32_t width, uint32_t height, uint8_t* planes);
  // Frame and mask buffers are kept for the next frames rather than freed; a spare comes with its old size
  // and content, or empty.
  std::vector<uint8_t> TakeSpare(std::vector<std::vector<uint8_t>>& pool, size_t bytes);
  void GiveBack(std::vector<std::vector<uint8_t>>& pool, std::vector<uint8_t>&& buffer);
  void GiveBack(Waiting&& waiting);
  void GiveBack(Ready&& ready);

  SegmentationService& service_;
  std::atomic<bool> m_initialized{false};  // the resources are loaded: the post thread runs
  std::unique_ptr<ThreadWrapper> post_thread_;
  uint32_t sequence_ = 0;
  ovx_engine::Mutex waiting_lock_;  // taken before ready_lock_
  std::deque<Waiting> m_segOrigImgQue;
  ovx_engine::Mutex ready_lock_;
  std::deque<Ready> imgAndMaskCache;  // frames with their masks, oldest first
  ovx_engine::Mutex spare_lock_;      // taken last, with no other lock taken under it
  std::vector<std::vector<uint8_t>> spare_frames_, spare_masks_;
  // The caller's thread only: the scaled copy and the message, reused for every frame.
  std::vector<uint8_t> m_segInputI420, message_;
  uint16_t mask_width_ = 0, mask_height_ = 0;  // the helper's mask size, fixed by its first mask
  MaskScaleTable scale_table_;                 // post thread only
  std::vector<uint8_t> reduced_mask_;
  uint32_t read_failures_ = 0;
  bool reported_dead_ = false;
  bool reported_reload_failure_ = false;
};

}  // namespace ovx_engine
