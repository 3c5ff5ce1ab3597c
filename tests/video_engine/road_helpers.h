#pragma once
// What the road tests watch on the receiving side: the pictures a hook sees and the size events.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "video_engine/channel/decoded_path.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/common/vie_types.h"

namespace ovx_engine {

struct Counter : DataHook {
  int32_t OnHookData(DataHookFrameInfo* info) override {
    std::lock_guard lock(mutex);
    lengths.push_back(info->length);
    if (info->length > 16) payloads.emplace_back(info->data, info->data + info->length);
    return 0;
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return lengths.size();
  }
  std::mutex mutex;
  std::vector<uint32_t> lengths;
  std::vector<std::vector<uint8_t>> payloads;
};

struct SizeEvents {
  static int32_t OnEvent(void* handle, uint64_t, int32_t message, void*) {
    if (message == 400) static_cast<SizeEvents*>(handle)->count.fetch_add(1);
    return 0;
  }
  std::atomic<int> count{0};
};

// The decoder channel's other events: stalls, codec changes, the sender's stream id and stream changes.
struct DecoderEvents : ViEDecoderFreeze, ViEDecoderPTChange {
  int32_t OnDecoderFreeze(int32_t freeze_ms) override {
    if (freeze_ms > longest_freeze_ms.load()) longest_freeze_ms.store(freeze_ms);
    return 0;
  }
  int32_t OnPayloadTypeChange(int32_t) override {
    payload_type_changes.fetch_add(1);
    return 0;
  }
  static int32_t OnStreamEvent(void* handle, uint64_t user_id, int32_t message, void* data) {
    auto* self = static_cast<DecoderEvents*>(handle);
    if (user_id != 9) return 0;
    if (message == 411) {
      self->stream_ids.fetch_add(1);
    } else if (message == kStreamChangeEvent) {
      const auto* event = static_cast<const DecodedSizeEvent*>(data);
      self->last_stream_id.store(event->stream_id);
      self->stream_width.store(event->width);
      self->stream_changes.fetch_add(1);
    }
    return 0;
  }
  std::atomic<int32_t> longest_freeze_ms{0};
  std::atomic<int> payload_type_changes{0};
  std::atomic<int> stream_ids{0};
  std::atomic<int> stream_changes{0};
  std::atomic<uint64_t> last_stream_id{0};
  std::atomic<uint32_t> stream_width{0};
};

}  // namespace ovx_engine
