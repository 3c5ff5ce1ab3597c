/*
 * Turns reports of picture sizes and stream ids into calls to the application. TellStreamId()
 * stores a new id as the latest and calls the stream-id callback at once; FrameChange() later
 * compares the latest id with the last one reported and raises the stream event together with the
 * picture's size. lock_ guards the ids, the sizes and two of the callbacks, which FrameChange()
 * copies under it and calls after releasing it. The stream-id callback goes through a slot
 * instead, so that replacing it can wait for a running call.
 */
#include "video_engine/channel/channel_events.h"

#include "video_engine/channel/decoded_path.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {

void ChannelEvents::SetDecodedSizeNotify(const EngineNotify& notify) {
  std::lock_guard lock(lock_);
  size_notify_ = notify;
}

void ChannelEvents::SetStreamChangeNotify(const EngineNotify& notify) {
  std::lock_guard lock(lock_);
  stream_change_notify_ = notify;
}

void ChannelEvents::SetStreamIdChangeNotify(const EngineNotify& notify) {
  std::unique_ptr<const EngineNotify> fresh = notify ? std::make_unique<const EngineNotify>(notify) : nullptr;
  std::lock_guard registration(stream_id_registration_lock_);
  // The slot must let go of the old copy before the swap below hands that copy to `fresh` for
  // deletion. An empty notify puts null in the slot, which removes the callback.
  stream_id_slot_.Set(fresh.get());
  // No call runs on the old copy any more: it goes with `fresh`.
  stream_id_notify_.swap(fresh);
}

void ChannelEvents::FrameChange(uint32_t width, uint32_t height) {
  EngineNotify size, stream;
  DecodedSizeEvent size_event, stream_event;
  uint64_t previous_stream = 0;
  uint32_t previous_width = 0, previous_height = 0;
  {
    std::lock_guard lock(lock_);
    previous_width = reported_width_;
    previous_height = reported_height_;
    if (size_notify_ && (width != reported_width_ || height != reported_height_)) {
      size = size_notify_;
      size_event = {stream_id_latest_, width, height};
    }
    // Stored even without a size callback, so one registered later hears only of the next
    // different size.
    reported_width_ = width;
    reported_height_ = height;
    // The reported id moves only when a callback takes the event. With latest 7 and reported 5,
    // the event carries 7 and the log names 5 as the previous stream; without a callback the
    // change stays pending.
    if (stream_id_latest_ != stream_id_reported_ && stream_change_notify_) {
      stream = stream_change_notify_;
      stream_event = {stream_id_latest_, width, height};
      previous_stream = stream_id_reported_;
      stream_id_reported_ = stream_id_latest_;
    }
  }
  if (size) {
    size.fn(size.handle, size.user_id, kDecodedSizeChangeEvent, &size_event);
    VIE_LOG(kInfo, trace_id_, "[NETATE]CallbackDecodeSizeChange, channel(%d) before (%u*%u) now (%u*%u) streamId: %llu",
            channel_id_, previous_width, previous_height, width, height,
            static_cast<unsigned long long>(size_event.stream_id));
  }
  if (stream) {
    stream.fn(stream.handle, stream.user_id, kStreamChangeEvent, &stream_event);
    VIE_LOG(kInfo, trace_id_,
            "[NETATE]CallbackStreamChange, channel(%d) streamId1 :%llu streamId2 :%llu resolution (%u*%u)", channel_id_,
            static_cast<unsigned long long>(stream_event.stream_id), static_cast<unsigned long long>(previous_stream),
            width, height);
  }
}

void ChannelEvents::StreamIdChange(uint64_t user_id, uint32_t message, uint64_t stream_id) {
  VIE_LOG(kInfo, trace_id_, "[NETATE]RecvStreamIdChange uiUserID(%llu) eMsg %u streamId:%llu",
          static_cast<unsigned long long>(user_id), message, static_cast<unsigned long long>(stream_id));
  const std::optional<uint64_t> told = TellStreamId(message, stream_id);
  if (!told) return;
  VIE_LOG(kInfo, trace_id_, "[NETATE]CallBackStreamIdChange,uiUserID(%llu) eMsg %u streamId:%llu",
          static_cast<unsigned long long>(*told), message, static_cast<unsigned long long>(stream_id));
}

std::optional<uint64_t> ChannelEvents::TellStreamId(uint32_t message, uint64_t stream_id) {
  {
    std::lock_guard lock(lock_);
    stream_id_latest_ = stream_id;
  }
  std::optional<uint64_t> told;
  uint64_t id = stream_id;
  stream_id_slot_.Invoke([&](const EngineNotify& notify) {
    // Read before the call: a callback that replaces itself frees what `notify` refers to.
    told = notify.user_id;
    notify.fn(notify.handle, notify.user_id, static_cast<int32_t>(message), &id);
  });
  return told;
}

void ChannelEvents::SetLatestStreamId(uint64_t stream_id) {
  std::lock_guard lock(lock_);
  // Setting both ids cancels a pending change, but naming the id that is already the latest leaves
  // it pending.
  if (stream_id != stream_id_latest_) stream_id_latest_ = stream_id_reported_ = stream_id;
}

void ChannelEvents::ResetReportedSize() {
  std::lock_guard lock(lock_);
  reported_width_ = reported_height_ = 0;
}

}  // namespace ovx_engine
