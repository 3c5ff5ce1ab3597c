#pragma once
// What the road tests watch on the receiving side: the pictures a hook sees and the size events.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "video_engine/common/hook_frame.h"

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

}  // namespace ovx_engine
