#pragma once
// The decoding thread of a channel: "DecodingThread" asks the decoder again and again to decode the next
// complete frame. Stopping asks a decode in progress to give up, then waits for the thread; it is never
// killed.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "video_coding/video_codec.h"

namespace ovx_engine {

class VideoCodingModule;

// The receive side of the coding module as the decoding thread drives it.
class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  // Decodes the next complete frame, waiting at most max_wait_ms for one; negative when it cannot decode at
  // all (no receive object, or one that is switched off).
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
  explicit DecodeRoad(std::unique_ptr<FrameDecoder> decoder);
  ~DecodeRoad();
  DecodeRoad(const DecodeRoad&) = delete;
  DecodeRoad& operator=(const DecodeRoad&) = delete;

  int32_t Start();
  // Stops the thread and resets the decoder.
  void Stop();
  bool Running() const { return running_.load(); }
  FrameDecoder& decoder() { return *decoder_; }

 private:
  void Loop();

  std::unique_ptr<FrameDecoder> decoder_;
  std::mutex thread_lock_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace ovx_engine
