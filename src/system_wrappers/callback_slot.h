#pragma once
// A slot for a callback that other threads call. Replacing or clearing it waits until every call that is
// running on the old callback has returned, so once Set(nullptr) returns the old callback may be destroyed.
// A call that clears its own slot from inside the callback does not wait for itself.
//
//   CallbackSlot<ViEDecoderObserver> observer_;
//   observer_.Invoke([&](ViEDecoderObserver& o) { o.IncomingCodecChanged(id, codec); });
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "system_wrappers/mutex.h"

namespace ovx_engine {

template <typename Callback>
class CallbackSlot {
 public:
  CallbackSlot() = default;
  explicit CallbackSlot(Callback* callback) : callback_(callback) {}
  ~CallbackSlot() { Set(nullptr); }
  CallbackSlot(const CallbackSlot&) = delete;
  CallbackSlot& operator=(const CallbackSlot&) = delete;

  // Installs `callback` (or none) and returns once no call on the previous one is running elsewhere.
  void Set(Callback* callback) {
    std::unique_lock lock(mutex_);
    callback_ = callback;
    const auto self = std::this_thread::get_id();
    idle_.wait(lock,
               [&] { return std::all_of(callers_.begin(), callers_.end(), [&](auto id) { return id == self; }); });
  }
  void Clear() { Set(nullptr); }

  bool IsSet() const {
    std::lock_guard lock(mutex_);
    return callback_ != nullptr;
  }

  // Calls f(callback) when one is installed, without holding the slot's lock; false when the slot is empty.
  template <typename F>
  bool Invoke(F&& f) {
    Callback* callback;
    {
      std::lock_guard lock(mutex_);
      callback = callback_;
      if (!callback) return false;
      callers_.push_back(std::this_thread::get_id());
    }
    struct Done {
      CallbackSlot& slot;
      ~Done() {
        std::lock_guard lock(slot.mutex_);
        slot.callers_.erase(std::find(slot.callers_.begin(), slot.callers_.end(), std::this_thread::get_id()));
        slot.idle_.notify_all();
      }
    } done{*this};
    f(*callback);
    return true;
  }

 private:
  mutable ovx_engine::Mutex mutex_;
  ovx_engine::ConditionVariable idle_;
  Callback* callback_ = nullptr;
  std::vector<std::thread::id> callers_;  // threads inside a call
};

}  // namespace ovx_engine
