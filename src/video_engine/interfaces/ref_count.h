#pragma once
// The reference count of one engine interface. GetInterface adds a reference; Release gives one back and
// answers the remaining count, or -1 (and the "released too many times" error) when there was none.
#include <cstdint>
#include <mutex>

#include "system_wrappers/mutex.h"

namespace ovx_engine {

class ViESharedData;

class ViERefCount {
 public:
  // The lines name the interface; an interface whose lines differ from "<name>::Release()" and "<name> release
  // too many times" gives its own texts.
  ViERefCount(const char* name, ViESharedData& shared, const char* release_line = nullptr,
              const char* too_many_line = nullptr)
      : name_(name), release_line_(release_line), too_many_line_(too_many_line), shared_(shared) {}
  void AddRef();
  // announce = false leaves out the release line, for an interface that logs it before its own work.
  int32_t Release(bool announce = true);
  int32_t Count() const;

 private:
  const char* name_;
  const char* release_line_;
  const char* too_many_line_;
  ViESharedData& shared_;
  mutable ovx_engine::Mutex mutex_;
  int32_t count_ = 0;
};

}  // namespace ovx_engine
