#include "video_engine/interfaces/ref_count.h"

#include "video_engine/common/vie_trace.h"
#include "video_engine/interfaces/shared_data.h"
#include "video_engine/interfaces/vie_base.h"

namespace ovx_engine {

void ViERefCount::AddRef() {
  std::lock_guard lock(mutex_);
  ++count_;
}

int32_t ViERefCount::Release(bool announce) {
  if (announce) {
    if (release_line_ != nullptr) {
      VIE_LOG(kInfo, shared_.TraceId(), "%s", release_line_);
    } else {
      VIE_LOG(kInfo, shared_.TraceId(), "%s::Release()", name_);
    }
  }
  int32_t count;
  {
    std::lock_guard lock(mutex_);
    if (count_ == 0) {
      count = -1;
    } else {
      count = --count_;
    }
  }
  if (count < 0) {
    if (too_many_line_ != nullptr) {
      VIE_LOG(kWarning, shared_.TraceId(), "%s", too_many_line_);
    } else {
      VIE_LOG(kWarning, shared_.TraceId(), "%s release too many times", name_);
    }
    shared_.SetLastError(kViEAPIDoesNotExist);
    return -1;
  }
  VIE_LOG(kInfo, shared_.TraceId(), "%s reference count: %d", name_, count);
  return count;
}

int32_t ViERefCount::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace ovx_engine
