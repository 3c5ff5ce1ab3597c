#pragma once
// The few operating-system calls that the portable wrappers stand on; posix/ and windows/ implement them.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ovx_engine::platform {

struct NativeThread;  // defined by each platform
struct NativeThreadDeleter {
  void operator()(NativeThread* thread) const;  // releases the handle; never waits
};
using NativeThreadPtr = std::unique_ptr<NativeThread, NativeThreadDeleter>;

// Starts entry(arg) on a new thread with the given stack size; null on failure.
NativeThreadPtr StartThread(void (*entry)(void*), void* arg, size_t stack_bytes);
// The thread starts the calling thread has had refused for want of memory, counted. A start reports only
// failure to its owner, whose result is the owner's own; the interface compares the count before and after
// an operation to give the out-of-memory result for it.
inline uint32_t& ThreadStartsWithoutMemory() {
  thread_local uint32_t count = 0;
  return count;
}
// Waits for the thread to end; true when it has.
bool JoinThread(NativeThread& thread);
// Priority 1 (low) to 5 (real time); other values leave the default.
bool SetThreadPriority(NativeThread& thread, int priority);
bool SetThreadAffinity(NativeThread& thread, uint64_t mask);
bool TerminateThread(NativeThread& thread);
// Names the calling thread for debuggers and system tools.
void SetCurrentThreadName(const char* name);
uint64_t CurrentThreadId();

struct LocalTime {
  int year;  // full year
  int month, day, hour, minute, second, millisecond;
};
LocalTime Now();

// Raw millisecond reading of the system's tick source, and whether it is a 32-bit counter that wraps.
uint32_t RawTickMs();
bool RawTickWraps();
// Monotonic milliseconds and microseconds that never wrap.
int64_t MonotonicMs();
int64_t MonotonicUs();
// Sleeps ms milliseconds; short sleeps raise the timer resolution around them where the system needs it.
void SleepMs(int32_t ms);
// Raise the timer resolution to 1 ms between the two calls, for a timed wait shorter than the system's default
// period; calls pair up and may nest. Nothing where waits are that fine already.
void BeginFineTimer();
void EndFineTimer();

// Whole pages of zeroes straight from the system, given back to it at once by UnmapPages (with the same size);
// null when the system has none.
void* MapPages(size_t bytes);
void UnmapPages(void* pages, size_t bytes);

// Fills the buffer from the system's random source, the one its own keys come from; false when the system gave
// less than asked for.
bool SystemRandomBytes(uint8_t* data, size_t bytes);

// Hands the free memory the C runtime's allocator keeps back to the system, changing none of its options.
void ReturnFreeMemory();
// Called by a thread as it ends: hands back the free pages at the top of the allocator's arena that the thread
// used, which no trim reaches. Nothing where the allocator has no such arenas.
void ReturnThreadFreeMemory();

}  // namespace ovx_engine::platform
