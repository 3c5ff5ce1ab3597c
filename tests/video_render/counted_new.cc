#include "video_render/counted_new.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in front, so that a delete without one still counts.
constexpr size_t kHeader = 16;
static_assert(kHeader >= sizeof(size_t) && kHeader % alignof(std::max_align_t) == 0);

std::atomic<int64_t> g_held{0};
thread_local int t_fail_in = -1;

void* Allocate(size_t n) noexcept {
  if (t_fail_in >= 0 && t_fail_in-- == 0) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(block) = n;
  g_held.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  return block + kHeader;
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  g_held.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(block)), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

namespace ovx_test {

void FailAllocationOfThisThread(int n) { t_fail_in = n; }
bool AllocationFailurePending() { return t_fail_in >= 0; }
int64_t HeldBytes() { return g_held.load(); }

}  // namespace ovx_test

void* operator new(size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
