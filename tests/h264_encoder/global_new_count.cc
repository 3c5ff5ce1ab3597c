// Counts every allocation of the process through the global operator new, so that a test can tell that
// the library allocates nothing of its own besides what it asks of the caller; a switch of the calling thread
// makes its allocations fail, as with the memory gone.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {
std::atomic<long> g_news{0};
thread_local long t_news = 0;
thread_local std::size_t t_largest = 0;
thread_local bool t_refuse = false;

// False when the allocation is refused.
bool Count(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  ++t_news;
  t_largest = std::max(t_largest, n);
  return !t_refuse;
}

// Over malloc on every platform: the block from malloc sits in front of the aligned one.
void* AlignedBlock(std::size_t n, std::align_val_t alignment) {
  const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  auto* raw = static_cast<unsigned char*>(std::malloc(n + align + sizeof(void*)));
  if (raw == nullptr) return nullptr;
  void* at = raw + sizeof(void*);
  std::size_t space = n + align;
  auto* block = static_cast<unsigned char*>(std::align(align, n, at, space));
  std::memcpy(block - sizeof(void*), &raw, sizeof(void*));
  return block;
}
void FreeAligned(void* block) {
  if (block == nullptr) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof(void*), sizeof(void*));
  std::free(raw);
}
}  // namespace

long GlobalNewCount() { return g_news.load(std::memory_order_relaxed); }
// Those of the calling thread alone, for tests whose engine runs threads of its own.
long ThreadNewCount() { return t_news; }
// The largest block the calling thread has asked for since the last reset.
std::size_t ThreadLargestNew() { return t_largest; }
void ResetThreadLargestNew() { t_largest = 0; }
void RefuseThreadNews(bool refuse) { t_refuse = refuse; }

void* operator new(std::size_t n) {
  if (!Count(n)) throw std::bad_alloc();
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The non-throwing form pairs with the same deletes, so it must come from the same place.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (!Count(n)) return nullptr;
  return std::malloc(n != 0 ? n : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
// The aligned forms (polymorphic pools ask their upstream for aligned chunks), with their deletes.
void* operator new(std::size_t n, std::align_val_t alignment) {
  if (!Count(n)) throw std::bad_alloc();
  if (void* p = AlignedBlock(n, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  if (!Count(n)) return nullptr;
  return AlignedBlock(n, alignment);
}
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }
