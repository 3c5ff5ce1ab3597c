// The global operator new with a switch of the calling thread that makes it fail, as with the memory gone.
#include <cstdlib>
#include <new>

namespace {
thread_local bool t_refuse = false;
thread_local long t_allowed = 0;  // allocations still granted before the refusal begins

bool Refused() {
  if (!t_refuse) return false;
  if (t_allowed > 0) {
    --t_allowed;
    return false;
  }
  return true;
}
}  // namespace

void RefuseThreadNews(bool refuse) {
  t_refuse = refuse;
  t_allowed = 0;
}

void RefuseThreadNewsAfter(long allowed) {
  t_refuse = true;
  t_allowed = allowed;
}

void* operator new(std::size_t n) {
  if (Refused()) throw std::bad_alloc();
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Refused() ? nullptr : std::malloc(n != 0 ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
