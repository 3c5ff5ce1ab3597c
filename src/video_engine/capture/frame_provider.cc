#include "video_engine/capture/frame_provider.h"

#include <algorithm>

#include "video_engine/common/vie_trace.h"

namespace ovx_engine {

ViEFrameProviderBase::ViEFrameProviderBase(int32_t id, int32_t engine_id) : id_(id), engine_id_(engine_id) {}

ViEFrameProviderBase::~ViEFrameProviderBase() { NotifyProviderDestroyed(); }

int32_t ViEFrameProviderBase::TraceId() const { return ViETraceId(engine_id_, id_); }

void ViEFrameProviderBase::NotifyProviderDestroyed() {
  std::lock_guard lock(lock_);
  if (destroyed_notified_) return;
  destroyed_notified_ = true;
  if (!sinks_.empty())
    VIE_LOG(kWarning, TraceId(), "FrameCallbacks still exist when Provider deleted %zu", sinks_.size());
  for (auto& [sink, observer] : sinks_) sink->ProviderDestroyed(id_);
  sinks_.clear();
}

int32_t ViEFrameProviderBase::RegisterFrameCallback(int32_t observer_id, ViEFrameCallback* sink) {
  if (sink == nullptr) return -1;
  {
    std::lock_guard lock(lock_);
    if (sinks_.count(sink) != 0) {
      VIE_LOG(kWarning, TraceId(), "Callback already registered");
      return -1;
    }
    sinks_[sink] = observer_id;
  }
  sink->DelayChanged(id_, 0);
  FrameCallbackChanged();
  return 0;
}

int32_t ViEFrameProviderBase::DeregisterFrameCallback(const ViEFrameCallback* sink) {
  {
    std::lock_guard lock(lock_);
    auto it = sinks_.find(const_cast<ViEFrameCallback*>(sink));
    if (it == sinks_.end()) {
      VIE_LOG(kInfo, TraceId(), "frameObserver not found");
      return -1;
    }
    sinks_.erase(it);
  }
  FrameCallbackChanged();
  return 0;
}

bool ViEFrameProviderBase::IsFrameCallbackRegistered(const ViEFrameCallback* sink) const {
  std::lock_guard lock(lock_);
  return sinks_.count(const_cast<ViEFrameCallback*>(sink)) != 0;
}

size_t ViEFrameProviderBase::NumberOfSinks() const {
  std::lock_guard lock(lock_);
  return sinks_.size();
}

void ViEFrameProviderBase::DeliverFrame(const VideoFrame& picture) {
  std::lock_guard lock(lock_);
  int32_t motion = -1;
  for (auto& [sink, observer] : sinks_) sink->DeliverFrame(id_, picture, &motion);
}

void ViEFrameProviderBase::DeliverTextureFrame(const CaptureTextureFrame& frame) {
  std::lock_guard lock(lock_);
  int32_t motion = -1;
  for (auto& [sink, observer] : sinks_) sink->DeliverTextureFrame(id_, frame, &motion);
}

void ViEFrameProviderBase::DeliverCodedFrame(const CodedFrameHolder& frame) {
  std::lock_guard lock(lock_);
  for (auto& [sink, observer] : sinks_) sink->DeliverCodedFrame(id_, frame);
}

int32_t ViEFrameProviderBase::GetPreferedFrameSettings(uint32_t& width, uint32_t& height, uint32_t& frame_rate) const {
  width = height = frame_rate = 0;
  std::lock_guard lock(lock_);
  for (auto& [sink, observer] : sinks_) {
    uint32_t w = 0, h = 0, f = 0;
    if (sink->GetPreferedFrameSettings(w, h, f) != 0) continue;
    width = std::max(width, w);
    height = std::max(height, h);
    frame_rate = std::max(frame_rate, f);
  }
  return 0;
}

int32_t ViEFrameProviderBase::GetMaxSinkValue() const {
  int32_t value = 0;
  std::lock_guard lock(lock_);
  for (auto& [sink, observer] : sinks_) value = std::max(value, sink->GetSinkValue());
  return value;
}

}  // namespace ovx_engine
