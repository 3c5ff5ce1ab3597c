#pragma once
// Written once for the nine interfaces: each implementation is an interface with a reference count over the
// engine's shared data, handed out by GetInterface and given back by Release.
#include <cstdint>

#include "video_engine/common/vie_trace.h"
#include "video_engine/interfaces/ref_count.h"
#include "video_engine/interfaces/shared_data.h"

namespace ovx_engine {

class VideoEngine;

template <class Interface>
class RefCountedImpl : public Interface {
 public:
  int32_t Release() override { return ref_.Release(); }
  ViERefCount& ref() { return ref_; }

 protected:
  RefCountedImpl(const char* name, ViESharedData& shared, const char* release_line = nullptr,
                 const char* too_many_line = nullptr)
      : shared_(shared), ref_(name, shared, release_line, too_many_line) {}
  ViESharedData& shared() const { return shared_; }
  int32_t TraceId(int32_t channel_id = -1) const { return shared_.TraceId(channel_id); }
  // The common refusal of an engine that Init has not yet been called for; `text` takes the instance id.
  bool CheckInitialized(const char* text = "ViE instance %d not initialized") const;

 private:
  ViESharedData& shared_;
  ViERefCount ref_;
};

template <class Interface>
bool RefCountedImpl<Interface>::CheckInitialized(const char* text) const {
  if (shared_.initialized()) return true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  VIE_LOG(kError, shared_.TraceId(), text, shared_.instance_id());
#pragma GCC diagnostic pop
  shared_.SetLastError(12000);
  return false;
}

}  // namespace ovx_engine
