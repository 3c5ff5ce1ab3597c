// The global operator new with a switch of the calling thread that makes it fail, as with the memory gone,
// and the largest block the thread has asked for.
#include <algorithm>
#include <cstdlib>
#include <new>

namespace {
thread_local bool t_refuse = false;
thread_local long t_allowed = 0;  // allocations still granted before the refusal begins
thread_local std::size_t t_largest = 0;

bool Refused(std::size_t n) {
  t_largest = std::max(t_largest, n);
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

std::size_t ThreadLargestNew() { return t_largest; }
void ResetThreadLargestNew() { t_largest = 0; }

void* operator new(std::size_t n) {
  if (Refused(n)) throw std::bad_alloc();
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Refused(n) ? nullptr : std::malloc(n != 0 ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
