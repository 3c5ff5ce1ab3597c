#pragma once
// Bytes that start at a chosen offset within a 64-byte cache line and end their allocation, for kernels
// whose path depends on where a block sits in a line. Under the address sanitizer the bytes of the
// allocation in front of them are made unreadable too, so a read on either side of the buffer is caught
// (the sanitizer tracks 8-byte groups: a buffer that starts inside one leaves that group's first bytes
// readable).
#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define OVX_TEST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define OVX_TEST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define OVX_TEST_POISON(p, n) static_cast<void>(p), static_cast<void>(n)
#define OVX_TEST_UNPOISON(p, n) static_cast<void>(p), static_cast<void>(n)
#endif

namespace ovx_test {

class LineBytes {
 public:
  static constexpr size_t kLine = 64;

  LineBytes() = default;
  LineBytes(size_t line_offset, size_t size)
      : lead_(line_offset % kLine),
        size_(size),
        raw_(static_cast<uint8_t*>(::operator new (lead_ + size, std::align_val_t{kLine}))) {
    OVX_TEST_POISON(raw_, lead_);
  }
  ~LineBytes() { Release(); }
  LineBytes(LineBytes&& o) noexcept : lead_(o.lead_), size_(o.size_), raw_(o.raw_) { o.raw_ = nullptr; }
  LineBytes& operator=(LineBytes&& o) noexcept {
    if (this != &o) {
      Release();
      lead_ = o.lead_;
      size_ = o.size_;
      raw_ = o.raw_;
      o.raw_ = nullptr;
    }
    return *this;
  }

  uint8_t* data() { return raw_ + lead_; }
  const uint8_t* data() const { return raw_ + lead_; }
  size_t size() const { return size_; }

 private:
  void Release() {
    if (raw_ == nullptr) return;
    OVX_TEST_UNPOISON(raw_, lead_);
    ::operator delete (raw_, std::align_val_t{kLine});
    raw_ = nullptr;
  }

  size_t lead_ = 0;
  size_t size_ = 0;
  uint8_t* raw_ = nullptr;
};

}  // namespace ovx_test
