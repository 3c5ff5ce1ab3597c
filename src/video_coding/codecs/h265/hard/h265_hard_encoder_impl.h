/*
 * Moves pictures from the caller to a callback through two queues. `Encode` adapts the encoder to
 * the picture's size, fills a surface, by way of the VPP when scaling, and puts an
 * `EncodeQueueItem` on `input_queue_`. `BeforeEncodeProcess` submits one item per call, and
 * `AfterEncodeProcess` copies the coded bytes into an `EncodedRecord` on `dispatch_queue_`, which
 * `DispatchStream` hands to the callback. Trouble travels the other way: the output side raises
 * `key_frame_flag_` or `force_reset_`, and the next `Encode` acts on them in the caller's thread.
 */
#pragma once
// What the parts of the hardware H.265 encoder share: its limits and result codes, the queue and output
// records, the process-wide frame counters and the encoder's own state (`H265HardEncoder::Impl`). Set-up,
// picture intake, output and dispatch, and the public face each live in a source of their own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_coding/codecs/codec_time_stats.h"
#include "video_coding/codecs/h265/hard/h265_hard_encoder.h"
#include "video_coding/codecs/h265/hard/intel_enc_task_pool.h"
#include "video_coding/codecs/h265/msdk/frame_allocator.h"
#include "video_coding/codecs/h265/msdk/msdk_platform.h"

namespace ovx_engine {
namespace h265_hard {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFail = -1;
inline constexpr int32_t kNoObject = -3;
inline constexpr int32_t kBadArgument = -4;
inline constexpr int32_t kDrainTimedOut = -6;
inline constexpr int32_t kNotInitialised = -7;

inline constexpr auto kDrainWait = std::chrono::milliseconds(5000);
// Longest idle wait of either queue; running out is no error, the waiting method returns true and
// can be called again.
inline constexpr auto kQueueWait = std::chrono::milliseconds(5000);
inline constexpr uint32_t kMaxFrameRate = 60;
inline constexpr uint16_t kMaxGopPicSize = 65535;
inline constexpr uint32_t kTaskPoolExtra = 3;  // tasks beyond AsyncDepth
// Cap on `free_list_`: a record returned when twelve are already kept is freed instead.
inline constexpr size_t kKeptStreamRecords = 12;
// Busy retries and buffer growth draw on this same count in `SubmitTask`.
inline constexpr int kMaxSubmitAttempts = 5;
// Retries after the first call, so `AllocFrames` asks the encoder at most four times.
inline constexpr int kQueryIOSurfRetries = 3;
inline constexpr int64_t kFreeSurfaceWindowMs = 10000;
inline constexpr uint32_t kReportedFreeSurfaceFailures = 3;
inline constexpr uint32_t kHierarchyThreeLayers = 3;
inline constexpr uint32_t kManyProcessors = 10;
inline constexpr uint16_t kIdrControl = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;  // 0xC1
inline constexpr int32_t kKeyFrameOut = kEncKeyFrame;
inline constexpr int32_t kDeltaFrameOut = kEncRefDeltaFrame;

// Rounds up to a multiple of 16: 1080 becomes 1088, 1920 stays. A value within 15 of the 32-bit
// maximum would wrap to 0.
constexpr uint32_t Align16(uint32_t value) { return (value + 15u) & ~15u; }
constexpr uint32_t Align32(uint32_t value) { return (value + 31u) & ~31u; }

// Shared by every hardware encoder of the process: defined once, in the public face's source. (The frame
// counts are each encoder's own.)
extern std::atomic<uint32_t> g_slow_encode_ms;

// Copied by value into the queue and then into `enc_info_map_`. Both pointers are borrowed: the
// surface goes back to `enc_pool_`, the task to `task_pool_`.
struct EncodeQueueItem {
  // Also the key under which `enc_info_map_` finds the item again when its bitstream comes back.
  uint64_t time_stamp = 0;
  uint16_t frame_type = 0;
  uint64_t submitted = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t orientation = 0;
  // 1 when the VPP still holds output after this picture; `EncodeProcessing` then calls
  // `ClearLeftFrames`.
  uint32_t vpp_has_more_output = 0;
  GraphicSurface* surface = nullptr;  // none marks the quit item
  IntelEncTask* task = nullptr;
  int64_t encode_request_ms = 0;
};

// One encoded frame on its way to the callback, with the buffer it owns.
struct EncodedRecord {
  // Built over `buffer.data()`, so resizing `buffer` while the image is in use would leave it
  // pointing at freed memory.
  EncodedImage image;
  std::vector<uint8_t> buffer;
};

// Times are in milliseconds. `sum` and `count` restart with each window, the `total_` fields and
// `slow_frames` keep growing.
struct EncodeTimeStats {
  uint32_t sum = 0;
  uint32_t count = 0;
  int64_t window_start = 0;
  bool started = false;
  bool first_window_done = false;
  uint32_t current = 0;
  uint32_t maximum = 0;
  uint32_t minimum = 0;
  uint32_t overall = 0;
  uint64_t total_time = 0;
  uint64_t total_frames = 0;
  uint64_t slow_frames = 0;
};

}  // namespace h265_hard

using h265_hard::EncodedRecord;
using h265_hard::EncodeQueueItem;
using h265_hard::EncodeTimeStats;

struct H265HardEncoder::Impl final : IntelEncTaskOwner {
  // Clock and platform are kept by reference, so both must outlive the encoder.
  Impl(const Clock& clock, int32_t id, MsdkPlatform& platform)
      : clock_(clock), id_(id), platform_(platform), enc_pool_(clock), vpp_pool_(clock) {}

  // ---- set-up ----
  int32_t InitEncode(const VideoCodec* settings);
  void PrintCodecParams(const VideoCodec& settings, bool is_new);
  void InitMfxEncParams(const VideoCodec& settings);
  int32_t InitMfxVppParams(const VideoCodec& settings);
  int32_t InitVppFilters();
  void ReleaseVppFilters();
  void UpdateEncSupportCapability();
  int32_t ResetMFXComponents();
  void TearDownComponents();
  void ComputeThresholds();
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t frame_rate);
  int32_t RefreshRates(uint32_t bitrate_kbps, uint32_t frame_rate);
  int32_t ResetEncoderAfterParamChanged();
  int32_t Reset();
  int32_t Release(bool from_destructor);
  bool WaitForDrain(std::unique_lock<ovx_engine::Mutex>& lock, ovx_engine::ConditionVariable& drained);
  void ReturnQueuedStreams();
  static void DeviceResetListener(void* context);

  // ---- intake ----
  int32_t Encode(const RawImage& frame, int32_t* frame_type, int32_t extra);
  int32_t CheckImageIfEncNeedChangeForDefaultSurf(const RawImage& frame);
  int32_t CheckImageForDefaultSurfWithoutVpp(const RawImage& frame);
  int32_t CheckImageForDefaultSurfWithVpp(const RawImage& frame);
  int32_t MoveInputImageToSurface(GraphicSurface* surface, const RawImage& frame);
  int32_t AllocFrames();
  void DeleteFrames(bool vpp_existed);
  int32_t ClearLeftFrames();
  void ProcessFreeSurfaceFail();
  mfxStatus RunVpp(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxSyncPoint* sync_point);

  // ---- output ----
  bool BeforeEncodeProcess();
  void EncodeProcessing(EncodeQueueItem& item);
  mfxStatus SubmitTask(IntelEncTask* task, mfxFrameSurface1* surface);
  bool DispatchStream();
  void AfterEncodeProcess(IntelEncTask* task) override;
  void ClearEncodeState(IntelEncTask* task) override;
  void SetKeyFrameFlag() override { key_frame_flag_ = true; }
  int32_t AllocateSufficientBuffer(IntelEncTask* task);
  std::unique_ptr<EncodedRecord> GetFreeEncodedStreamBuffer();
  void ReturnEncodedStreamBuffer(std::unique_ptr<EncodedRecord> record);
  void ReleaseStreamBufferPool();
  void UpdateEncodeStatistics(int64_t begin_ms, int64_t end_ms);

  // Hands out the stored parameters themselves: the size checks edit them in place and then call
  // `Reset`.
  mfxVideoParam& enc() { return enc_params_.param(); }
  mfxVideoParam& vpp() { return vpp_params_.param(); }

  const Clock& clock_;
  const int32_t id_;
  MsdkPlatform& platform_;

  // The caller's entries run one at a time; a stopping encoder first wakes any surface wait of Encode.
  ovx_engine::RecursiveMutex api_lock_;
  // Polled by `RunVpp` between tries without a lock, hence atomic.
  std::atomic<bool> stopping_{false};

  VideoCodec settings_{};
  std::atomic<uint32_t> codec_type_{0};  // of settings_, for the encode thread
  IntelMsdkSession* msdk_session_ = nullptr;
  FrameAllocator* allocator_ = nullptr;
  std::unique_ptr<MsdkEncode> encoder_;
  std::unique_ptr<MsdkVpp> vpp_;
  MfxVideoParamsWrapper enc_params_;
  MfxVideoParamsWrapper vpp_params_;
  std::vector<mfxU32> vpp_do_not_use_;
  int32_t mem_type_ = SYSTEM_MEMORY;
  bool use_picture_surfaces_ = false;
  // A surface taken with `Dequeue` must come back through `Queue`, either on a failure path of
  // `Encode` or in `ClearEncodeState`; otherwise the pool runs dry.
  SurfaceHandle enc_pool_;
  SurfaceHandle vpp_pool_;
  bool vpp_pool_allocated_ = false;
  std::map<uint64_t, EncodeQueueItem> enc_info_map_;  // encode thread only
  IntelEncTaskPool task_pool_;
  uint64_t frame_order_ = 0;
  // Counts submissions, failed ones included.
  std::atomic<uint64_t> submitted_{0};
  // A request that stays up until `Encode` has a picture ready to queue, so a dropped picture does
  // not lose it.
  std::atomic<bool> key_frame_flag_{false};
  std::atomic<uint32_t> ctrl_width_{0}, ctrl_height_{0};  // also read by the adapter without the API lock
  // Already aligned to 16, unlike `vpp_in_width_` and `vpp_in_height_`, which hold the source's
  // real size.
  uint32_t alloc_width_ = 0, alloc_height_ = 0;
  uint32_t vpp_in_width_ = 0, vpp_in_height_ = 0;
  uint32_t last_orientation_ = 0;
  uint16_t picture_orientation_ = 0;

  ovx_engine::Mutex free_list_lock_;
  std::vector<std::unique_ptr<EncodedRecord>> free_list_;
  ovx_engine::Mutex dispatch_lock_;
  ovx_engine::ConditionVariable dispatch_changed_;
  std::deque<std::unique_ptr<EncodedRecord>> dispatch_queue_;  // null is the quit marker

  ovx_engine::Mutex input_lock_;
  ovx_engine::ConditionVariable new_item_;
  ovx_engine::ConditionVariable drained_;
  ovx_engine::ConditionVariable release_drained_;
  // The item being encoded stays at the front until it is finished, so an empty queue also means
  // that no item is in work.
  std::deque<EncodeQueueItem> input_queue_;
  bool initialised_ = false;  // input lock
  bool waiting_ = false;      // input lock
  bool need_vpp_ = false;
  // Only a request: the reset itself runs at the start of the next `Encode`, before that call
  // holds a task or a surface.
  std::atomic<bool> force_reset_{false};

  std::unique_ptr<ThreadWrapper> encode_thread_;
  std::unique_ptr<ThreadWrapper> dispatch_thread_;
  std::atomic<EncodedImageCallback*> callback_{nullptr};
  std::atomic<EncodeChrCallback*> chr_callback_{nullptr};
  std::atomic<uint32_t> enc_inner_and_snd_max_us_{10};
  std::atomic<uint32_t> snd_max_us_{10};
  bool support_skip_frame_ = false;
  int32_t pvc_key_frame_request_ = 0;
  int32_t pvc_qp_ = 0;
  uint64_t log_throttle_ = 0;
  // 0 means that no window has begun yet.
  int64_t free_surface_window_start_ = 0;
  uint32_t free_surface_fail_count_ = 0;
  uint32_t free_surface_fail_max_ = 0;
  ovx_engine::Mutex stats_lock_;
  EncodeTimeStats stats_;
  EncodedFrameCounts counts_;  // frames coded, bytes handed on
};

}  // namespace ovx_engine
