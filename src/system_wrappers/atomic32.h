#pragma once
#include <atomic>
#include <cstdint>

namespace ovx_engine {

// A 32-bit counter shared between threads.
class Atomic32 {
 public:
  explicit Atomic32(int32_t initial = 0) : value_(initial) {}
  int32_t operator++() { return ++value_; }
  int32_t operator--() { return --value_; }
  int32_t Value() const { return value_.load(); }

 private:
  std::atomic<int32_t> value_;
};

}  // namespace ovx_engine
