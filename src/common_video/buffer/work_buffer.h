#pragma once
// Scratch memory for picture work whose size follows the picture: taken without throwing, so a picture too
// large for the heap gives the caller's error result instead of an exception crossing the C interface.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <span>

namespace ovx_engine {

template <class T>
class WorkBuffer {
 public:
  WorkBuffer() = default;
  // n elements, value-initialised (zero for numbers); ok() tells whether the memory was had.
  explicit WorkBuffer(size_t n) { Resize(n); }

  // Holds n value-initialised elements; the old content is dropped. False, holding nothing, without memory.
  bool Resize(size_t n) {
    data_.reset(n == 0 ? nullptr : new (std::nothrow) T[n]());
    size_ = data_ != nullptr ? n : 0;
    return data_ != nullptr || n == 0;
  }
  // Holds at least n elements, keeping the memory when it is already large enough (the content is then
  // left as it was). False, holding nothing, without memory.
  bool Reserve(size_t n) { return n <= size_ || Resize(n); }
  // n elements, all `value`.
  bool Assign(size_t n, const T& value) {
    if (!Reserve(n)) return false;
    std::fill(data_.get(), data_.get() + n, value);
    return true;
  }

  bool ok() const { return data_ != nullptr; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  std::span<T> span() { return {data_.get(), size_}; }

 private:
  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
};

}  // namespace ovx_engine
