#pragma once
// The capturer's own temporal denoiser, made for the size of the capture parameters: pictures of another
// size pass untouched. It filters in place from a copy of its input, which it keeps between pictures.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common_video/denoise/temporal_denoise.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/video_frame.h"

namespace ovx_engine {

class CaptureDenoiser {
 public:
  // Makes the filter for a new capture size and keeps the one it has for the same size; without memory
  // for it, pictures pass untouched.
  void SetSize(uint32_t width, uint32_t height);
  // Denoises a picture of the set size in place; trace_id names the capturer in the log.
  void Process(VideoFrame& picture, int32_t trace_id);

 private:
  ovx_engine::Mutex lock_;
  std::unique_ptr<TemporalDenoiseContext> filter_;
  uint32_t width_ = 0, height_ = 0;
  std::vector<uint8_t> copy_;
};

}  // namespace ovx_engine
