#pragma once
// A double-ended queue in one block that only grows: once it has held its largest count, pushing and popping
// take no memory. A node-based deque takes and frees a block every few dozen packets, and when one thread
// pushes while another pops, the blocks made on the first are freed on the second, which spreads free
// memory across the allocator's thread arenas. The block is kept at the largest count the queue has had
// (a few bytes a packet) until the queue goes.
#include <cstddef>
#include <utility>
#include <vector>

namespace krtp {

template <typename T>
class Ring {
 public:
  Ring() = default;
  Ring(Ring&& other) noexcept { swap(other); }
  Ring& operator=(Ring&& other) noexcept {
    Ring moved(std::move(other));
    swap(moved);
    return *this;
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return slots_.size(); }

  T& front() { return slots_[head_]; }
  const T& front() const { return slots_[head_]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }
  // The i-th element from the front; i < size().
  T& operator[](size_t i) { return slots_[Wrap(head_ + i)]; }
  const T& operator[](size_t i) const { return slots_[Wrap(head_ + i)]; }

  void push_back(T value) {
    if (size_ == slots_.size()) Grow();
    slots_[Wrap(head_ + size_)] = std::move(value);
    ++size_;
  }
  void push_front(T value) {
    if (size_ == slots_.size()) Grow();
    head_ = Wrap(head_ + slots_.size() - 1);
    slots_[head_] = std::move(value);
    ++size_;
  }
  // The element leaves its slot at once (a reference it holds is dropped here, not when the slot is reused).
  void pop_front() {
    slots_[head_] = T();
    head_ = Wrap(head_ + 1);
    --size_;
  }
  void pop_back() {
    (*this)[size_ - 1] = T();
    --size_;
  }
  void clear() {
    while (size_ != 0) pop_back();
    head_ = 0;
  }
  // Removes, in order, every element for which remove(element) is true; remove may move the element away.
  template <typename Predicate>
  void EraseIf(Predicate remove) {
    size_t kept = 0;
    for (size_t i = 0; i < size_; ++i) {
      T& element = (*this)[i];
      if (remove(element)) continue;
      if (kept != i) (*this)[kept] = std::move(element);
      ++kept;
    }
    while (size_ > kept) pop_back();
  }
  void swap(Ring& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(size_, other.size_);
  }

 private:
  size_t Wrap(size_t index) const { return index & (slots_.size() - 1); }
  // Doubles the block (sizes are powers of two), the elements from the front.
  void Grow() {
    std::vector<T> grown(slots_.empty() ? 16 : slots_.size() * 2);
    for (size_t i = 0; i < size_; ++i) grown[i] = std::move((*this)[i]);
    slots_.swap(grown);
    head_ = 0;
  }

  std::vector<T> slots_;  // empty or a power of two in size
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace krtp
