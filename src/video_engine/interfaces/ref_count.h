#pragma once
// The reference count of one engine interface. GetInterface adds a reference; Release gives one back and
// answers the remaining count, or -1 (and the "released too many times" error) when there was none.
#include <cstdint>
#include <mutex>

namespace ovx_engine {

class ViESharedData;

class ViERefCount {
 public:
  ViERefCount(const char* name, ViESharedData& shared) : name_(name), shared_(shared) {}
  void AddRef();
  int32_t Release();
  int32_t Count() const;

 private:
  const char* name_;
  ViESharedData& shared_;
  mutable std::mutex mutex_;
  int32_t count_ = 0;
};

}  // namespace ovx_engine
