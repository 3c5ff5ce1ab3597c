// The global operator new with a switch of the calling thread that makes it fail, as with the memory gone.
#include <cstdlib>
#include <new>

namespace {
thread_local bool t_refuse = false;
}  // namespace

void RefuseThreadNews(bool refuse) { t_refuse = refuse; }

void* operator new(std::size_t n) {
  if (t_refuse) throw std::bad_alloc();
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return t_refuse ? nullptr : std::malloc(n != 0 ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
