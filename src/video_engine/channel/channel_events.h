#pragma once
// The application's events of a decoding channel: a new decoded picture size, a change of the received
// stream, and the stream id that the sender's header extension carries. The callbacks run outside the lock.
// Both transport modes tell the application of a new stream id here.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "system_wrappers/callback_slot.h"
#include "system_wrappers/mutex.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class ChannelEvents {
 public:
  // trace_id and channel_id name the channel in the log.
  ChannelEvents(int32_t trace_id, int32_t channel_id) : trace_id_(trace_id), channel_id_(channel_id) {}

  void SetDecodedSizeNotify(const EngineNotify& notify);
  void SetStreamChangeNotify(const EngineNotify& notify);
  // Replacing or removing the stream-id callback waits for a call of the old one running on another thread.
  void SetStreamIdChangeNotify(const EngineNotify& notify);
  // The decoder reports a new picture size (or the first one of a decoding run): raises the size event, and
  // the stream event when the stream id changed since the last report.
  void FrameChange(uint32_t width, uint32_t height);
  // The transport saw a new stream id: the application learns it at once, the stream change waits for the
  // next decoded picture.
  void StreamIdChange(uint64_t user_id, uint32_t message, uint64_t stream_id);
  // The same without the log lines, for a mode that writes its own: the user id the application's callback
  // was called with, none without a callback. Call it holding no lock.
  std::optional<uint64_t> TellStreamId(uint32_t message, uint64_t stream_id);
  // The application names the stream it now expects; that change is not reported back.
  void SetLatestStreamId(uint64_t stream_id);
  // A new decoding run reports its first size again.
  void ResetReportedSize();

 private:
  const int32_t trace_id_;
  const int32_t channel_id_;
  ovx_engine::Mutex lock_;
  EngineNotify size_notify_;
  EngineNotify stream_change_notify_;
  // The stream-id callback: its copy is replaced under the registration lock, which no call holds.
  ovx_engine::Mutex stream_id_registration_lock_;
  std::unique_ptr<const EngineNotify> stream_id_notify_;
  CallbackSlot<const EngineNotify> stream_id_slot_;  // after the copy it points to, so that it goes first
  uint64_t stream_id_latest_ = 0;
  uint64_t stream_id_reported_ = 0;
  uint32_t reported_width_ = 0, reported_height_ = 0;
};

}  // namespace ovx_engine
