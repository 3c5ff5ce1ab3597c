#pragma once
// The application's events of a decoding channel: a new decoded picture size, a change of the received
// stream, and the stream id that the sender's header extension carries. The callbacks run outside the lock.
#include <cstdint>
#include <mutex>

#include "system_wrappers/mutex.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class ChannelEvents {
 public:
  // trace_id and channel_id name the channel in the log.
  ChannelEvents(int32_t trace_id, int32_t channel_id) : trace_id_(trace_id), channel_id_(channel_id) {}

  void SetDecodedSizeNotify(const EngineNotify& notify);
  void SetStreamChangeNotify(const EngineNotify& notify);
  void SetStreamIdChangeNotify(const EngineNotify& notify);
  // The decoder reports a new picture size (or the first one of a decoding run): raises the size event, and
  // the stream event when the stream id changed since the last report.
  void FrameChange(uint32_t width, uint32_t height);
  // The transport saw a new stream id: the application learns it at once, the stream change waits for the
  // next decoded picture.
  void StreamIdChange(uint64_t user_id, uint32_t message, uint64_t stream_id);
  // A mode that tells the application itself: the stream id for the next stream change only.
  void NoteStreamId(uint64_t stream_id);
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
  EngineNotify stream_id_notify_;
  uint64_t stream_id_latest_ = 0;
  uint64_t stream_id_reported_ = 0;
  uint32_t reported_width_ = 0, reported_height_ = 0;
};

}  // namespace ovx_engine
