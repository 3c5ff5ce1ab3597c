#pragma once
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "video_render/video_render_defines.h"

namespace ovx_engine {

// A renderer channel that records what reaches it.
class RecordingChannel final : public VideoRenderCallback {
 public:
  int32_t RenderFrame(uint32_t, VideoFrame& frame) override {
    std::lock_guard lock(mutex);
    ++frames;
    width = frame.Width();
    height = frame.Height();
    bytes.assign(frame.Buffer(), frame.Buffer() + frame.Length());
    return 0;
  }
  int32_t RenderRGBFrame(uint32_t, const uint8_t*, uint32_t, uint32_t) override { return 0; }
  int32_t RenderStartImage(const VideoFrame&) override {
    ++start_images;
    return 0;
  }
  int32_t SetDisplayMode(uint32_t mode) override {
    modes.push_back(mode);
    return 0;
  }
  void SetMirror(uint32_t x, uint32_t y) override { mirrors.push_back({x, y}); }

  // RenderFrame holds this while it writes the count, size and bytes, so a reader that takes it
  // sees values from one frame.
  std::mutex mutex;
  int frames = 0;
  int start_images = 0;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> modes;
  std::vector<std::pair<uint32_t, uint32_t>> mirrors;
};

// A drawing layer with one channel per stream that can be told to refuse new streams.
class FakeLayer final : public IVideoRender {
 public:
  int32_t Init() override { return init_result; }
  int32_t ChangeWindow(void*) override { return -1; }
  VideoRenderCallback* AddIncomingRenderStream(uint32_t id, uint32_t, float, float, float, float) override {
    if (refuse) return nullptr;
    // Made before the map entry, so if this allocation throws, no empty entry is left under the
    // id.
    auto channel = std::make_unique<RecordingChannel>();
    auto& slot = channels[id];
    slot = std::move(channel);
    return slot.get();
  }
  int32_t DeleteIncomingRenderStream(uint32_t id) override {
    // Destroys the channel, so the pointer handed out for this id dangles from here on; an unknown
    // id also yields 0.
    channels.erase(id);
    return 0;
  }
  int32_t StartRender() override { return 0; }
  int32_t StopRender() override { return 0; }
  int32_t SetRenderMode(int32_t) override { return 0; }
  int32_t GetRenderLayerType() override { return 0; }

  int32_t init_result = 0;
  bool refuse = false;
  std::map<uint32_t, std::unique_ptr<RecordingChannel>> channels;
};

// An I420 frame of the given size whose luma holds its column index and chroma 128.
inline void FillFrame(VideoFrame& frame, int32_t width, int32_t height) {
  const uint32_t size = static_cast<uint32_t>(width * height * 3 / 2);
  frame.VerifyAndAllocate(size);
  for (int32_t y = 0; y < height; ++y) {
    // Rows differ too: column 3 of row 2 holds 23, and sums above 255 wrap.
    for (int32_t x = 0; x < width; ++x) frame.Buffer()[y * width + x] = static_cast<uint8_t>(x + 10 * y);
  }
  // For 16 x 16, this fills the 128 bytes after 256 of luma.
  std::memset(frame.Buffer() + width * height, 128, size - static_cast<uint32_t>(width * height));
  frame.SetLength(size);
  frame.SetWidth(width);
  frame.SetHeight(height);
}

}  // namespace ovx_engine
