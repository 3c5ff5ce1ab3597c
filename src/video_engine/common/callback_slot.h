#pragma once
// A registration that other threads call through. Set and Clear wait for a call in progress, so once they
// return the old target is never called again and its owner may destroy it. A target must not change its own
// slot from inside the call.
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace ovx_engine {

template <class T>
class CallbackSlot {
 public:
  void Set(T* target) {
    std::unique_lock lock(mutex_);
    target_ = target;
  }
  void Clear() { Set(nullptr); }
  bool Empty() const {
    std::shared_lock lock(mutex_);
    return target_ == nullptr;
  }
  // Calls fn(target) when a target is set; false when none is.
  template <class Fn>
  bool Call(Fn&& fn) const {
    std::shared_lock lock(mutex_);
    if (target_ == nullptr) return false;
    std::forward<Fn>(fn)(*target_);
    return true;
  }

 private:
  mutable std::shared_mutex mutex_;
  T* target_ = nullptr;
};

}  // namespace ovx_engine
