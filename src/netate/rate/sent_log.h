#pragma once
// What left a send object, oldest first: (time, bytes) of each packet and the sum of their bytes, for the
// actual send rate. It is a ring that doubles when a burst outruns it and reuses its slots from then on, so
// a steady call pushes and pops without allocating.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ovx_v_netate {

class SentLog {
 public:
  struct Entry {
    uint32_t time_ms;
    uint32_t bytes;
  };

  void Push(uint32_t time_ms, uint32_t bytes) {
    if (size_ == slots_.size()) Grow();
    slots_[(head_ + size_) & (slots_.size() - 1)] = Entry{time_ms, bytes};
    ++size_;
    bytes_ += bytes;
  }
  // Precondition: not empty.
  void PopFront() {
    bytes_ -= slots_[head_].bytes;
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
  }
  // Entry i counted from the oldest; i < size().
  const Entry& operator[](size_t i) const { return slots_[(head_ + i) & (slots_.size() - 1)]; }
  const Entry& front() const { return (*this)[0]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The bytes of every entry held.
  uint64_t bytes() const { return bytes_; }
  // Slots allocated: entries it holds before it grows again.
  size_t capacity() const { return slots_.size(); }

 private:
  static constexpr size_t kInitialSlots = 256;  // a power of two, as every later size is

  void Grow() {
    std::vector<Entry> grown(slots_.empty() ? kInitialSlots : slots_.size() * 2);
    for (size_t i = 0; i < size_; ++i) grown[i] = (*this)[i];
    slots_ = std::move(grown);
    head_ = 0;
  }

  std::vector<Entry> slots_;
  size_t head_ = 0;
  size_t size_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace ovx_v_netate
