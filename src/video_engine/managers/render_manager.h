#pragma once
// Owns the render modules (one per window) and their renderers.
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>

#include "video_engine/interfaces/vie_types.h"

namespace ovx_engine {

class Clock;
class ViERenderer;
class VideoRender;

class ViERenderManager {
 public:
  ViERenderManager(int32_t engine_id, Clock& clock);
  ~ViERenderManager();
  ViERenderManager(const ViERenderManager&) = delete;
  ViERenderManager& operator=(const ViERenderManager&) = delete;

  int32_t engine_id() const { return engine_id_; }
  std::shared_mutex& lock() const { return lock_; }

 private:
  const int32_t engine_id_;
  mutable std::shared_mutex lock_;
};

}  // namespace ovx_engine
