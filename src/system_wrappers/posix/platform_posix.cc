#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "system_wrappers/platform.h"
#include "system_wrappers/sanitizer_allocator.h"

namespace ovx_engine::platform {

struct NativeThread {
  pthread_t thread;
  bool joined = false;
};

void NativeThreadDeleter::operator()(NativeThread* thread) const {
  if (!thread->joined) pthread_detach(thread->thread);
  delete thread;
}

namespace {
struct StartRecord {
  void (*entry)(void*);
  void* arg;
};
void* Trampoline(void* p) {
  std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(p));
  record->entry(record->arg);
  record.reset();
  ReturnThreadFreeMemory();
  return nullptr;
}
}  // namespace

NativeThreadPtr StartThread(void (*entry)(void*), void* arg, size_t stack_bytes) {
  // Out of memory is a thread that could not start, as the caller's false path expects, not an exception.
  std::unique_ptr<StartRecord> record(new (std::nothrow) StartRecord{entry, arg});
  // Marked joined until a thread exists: there is nothing to detach before.
  NativeThreadPtr thread(new (std::nothrow) NativeThread{{}, true});
  if (!record || !thread) {
    ++ThreadStartsWithoutMemory();
    return nullptr;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return nullptr;
  pthread_attr_setstacksize(&attr, stack_bytes);
  const int rc = pthread_create(&thread->thread, &attr, Trampoline, record.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return nullptr;
  thread->joined = false;
  static_cast<void>(record.release());  // the new thread's Trampoline owns it now
  return thread;
}

bool JoinThread(NativeThread& thread) {
  if (thread.joined) return true;
  thread.joined = pthread_join(thread.thread, nullptr) == 0;
  return thread.joined;
}

// Linux lets unprivileged threads only lower their share; the engine's priorities are hints here.
bool SetThreadPriority(NativeThread&, int) { return true; }

bool SetThreadAffinity(NativeThread& thread, uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (mask & (uint64_t{1} << cpu)) CPU_SET(cpu, &set);
  }
  return pthread_setaffinity_np(thread.thread, sizeof set, &set) == 0;
}

// Killing a thread from outside is not offered on this system: it would leave its locks held.
bool TerminateThread(NativeThread&) { return false; }

void SetCurrentThreadName(const char* name) {
  char shortened[16] = {};
  std::strncpy(shortened, name, sizeof shortened - 1);  // the kernel keeps 15 characters
  pthread_setname_np(pthread_self(), shortened);
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

LocalTime Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  return LocalTime{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1'000'000)};
}

int64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}
int64_t MonotonicMs() { return MonotonicUs() / 1000; }
uint32_t RawTickMs() { return static_cast<uint32_t>(MonotonicMs()); }
bool RawTickWraps() { return false; }

void SleepMs(int32_t ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, (ms % 1000) * 1'000'000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void BeginFineTimer() {}
void EndFineTimer() {}

void* MapPages(size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void UnmapPages(void* pages, size_t bytes) { munmap(pages, bytes); }

bool SystemRandomBytes(uint8_t* data, size_t bytes) {
  while (bytes > 0) {
    // The kernel's pool; a signal may cut a read short, and the rest is read again.
    const ssize_t got = getrandom(data, bytes, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += got;
    bytes -= static_cast<size_t>(got);
  }
  return true;
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  // Every arena, not only the main one: the free pages in the middle of each heap go back as well as its top.
  malloc_trim(0);
#endif
}

#if defined(__GLIBC__) && !defined(OVX_SANITIZER_ALLOCATOR)
namespace {
// Below the smallest size from which the allocator maps a block itself (128 KiB), so that these come from the
// arena and never raise that size; a few of them cover the top the arena keeps and what lies just above it.
constexpr size_t kTopSweepBytes = 124 * 1024;
constexpr int kTopSweepBlocks = 3;
}  // namespace

// A thread arena keeps 128 KiB of its free top whatever is freed or trimmed (the allocator's top padding), and
// the pages in it that were ever written stay resident: with eighty-odd arenas, each at the top its busiest
// moment left, that is megabytes. Blocks taken from the arena as the thread ends cover its top; their pages are
// discarded before they are freed, so that the top goes back as untouched pages. A block that the arena found
// lower down, in free memory, has its pages discarded just the same, as a trim would.
void ReturnThreadFreeMemory() {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* blocks[kTopSweepBlocks] = {};
  for (void*& block : blocks) {
    block = std::malloc(kTopSweepBytes);
    if (block == nullptr) break;
    // The whole pages inside the block, found by offsets from the block itself.
    char* const bytes = static_cast<char*>(block);
    const size_t lead = (page - reinterpret_cast<uintptr_t>(bytes) % page) % page;
    if (lead < kTopSweepBytes) {
      const size_t whole = (kTopSweepBytes - lead) / page * page;
      if (whole > 0) madvise(bytes + lead, whole, MADV_DONTNEED);
    }
  }
  for (int i = kTopSweepBlocks - 1; i >= 0; --i) std::free(blocks[i]);
}
#else
// The sanitizers' allocators keep no arenas of this kind.
void ReturnThreadFreeMemory() {}
#endif

}  // namespace ovx_engine::platform
