// Counts every allocation of the process through the global operator new, so that a test can tell that
// the library allocates nothing of its own besides what it asks of the caller.
#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_news{0};
thread_local long t_news = 0;
}  // namespace

long GlobalNewCount() { return g_news.load(std::memory_order_relaxed); }
// Those of the calling thread alone, for tests whose engine runs threads of its own.
long ThreadNewCount() { return t_news; }

void* operator new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  ++t_news;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The non-throwing form pairs with the same deletes, so it must come from the same place.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_news.fetch_add(1, std::memory_order_relaxed);
  ++t_news;
  return std::malloc(n != 0 ? n : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
