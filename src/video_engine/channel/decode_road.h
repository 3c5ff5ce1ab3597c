#pragma once
// The decoding thread of a channel: "DecodingThread" asks the decoder again and again to decode the next
// complete frame. While packets come in it asks at the decoder's own pace; after a quiet spell it sleeps
// until the next packet arrives, looking in now and then for the decoder's time-outs. Stopping asks a decode
// in progress to give up, then waits for the thread; it is never killed, and a stopped road may be stopped
// again.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "system_wrappers/mutex.h"
#include "system_wrappers/thread_wrapper.h"
#include "video_coding/video_codec.h"
#include "video_engine/common/activity_signal.h"

namespace ovx_engine {

class VideoCodingModule;

// The receive side of the coding module as the decoding thread drives it.
class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  // Decodes the next complete frame, waiting at most max_wait_ms for one; negative when it cannot decode at
  // all (no receive object, one that is switched off, no memory). The coding module's reports of a long stall
  // (-13) and of a busy second (-14) are negative too, and come after a pass like any other.
  virtual int32_t Decode(uint32_t max_wait_ms) = 0;
  // Asks a decode in progress to give up (true) or clears the request.
  virtual void SetStopRequest(bool stop) = 0;
  virtual void ResetDecoder() = 0;
  virtual int32_t RegisterReceiveCodec(const VideoCodec& codec) { return -1; }
  // The coding module itself, for the settings that pass straight to it; null for a decoder without one.
  virtual VideoCodingModule* module() { return nullptr; }
};

class DecodeRoad {
 public:
  static constexpr int kThreadPriority = kHighestPriority;
  // Quiet passes (each paced by the decoder) before the thread waits for packets.
  static constexpr uint32_t kBusyPasses = 100;
  static constexpr uint32_t kQuietWaitMs = 50;

  explicit DecodeRoad(std::unique_ptr<FrameDecoder> decoder);
  ~DecodeRoad();
  DecodeRoad(const DecodeRoad&) = delete;
  DecodeRoad& operator=(const DecodeRoad&) = delete;

  // The channel's packet arrivals; set before Start, and it outlives the road. Without it the thread asks
  // the decoder without pause.
  void SetPacketSignal(ActivitySignal* packets) { packets_ = packets; }
  // The channel's trace id, for the road's log lines.
  void SetTraceId(int32_t trace_id) { trace_id_ = trace_id; }

  // Whether the thread waits before asking again after this answer of the decoder's: only when it could
  // decode nothing and would give the same answer at once.
  static bool PausesAfter(int32_t result);

  int32_t StartDecodeThread();
  // Stops the thread; the decoder keeps its state. 0, also when no thread runs.
  int32_t StopDecodeThread();
  bool Running() const { return running_.load(); }
  FrameDecoder& decoder() { return *decoder_; }

 private:
  bool DecodingThreadFunction();
  void Pause(uint32_t ms);

  std::unique_ptr<FrameDecoder> decoder_;
  ActivitySignal* packets_ = nullptr;
  int32_t trace_id_ = -1;
  ActivitySignal own_wake_;  // pauses of a road without a packet signal
  IdleBackoff backoff_{0, kQuietWaitMs, kBusyPasses};
  ovx_engine::Mutex thread_lock_;
  std::unique_ptr<ThreadWrapper> thread_;
  std::atomic<bool> running_{false};
};

}  // namespace ovx_engine
