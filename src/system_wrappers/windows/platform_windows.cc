#include <windows.h>
// after windows.h
#include <bcrypt.h>
#include <malloc.h>
#include <mmsystem.h>
#include <process.h>

#include <cwchar>
#include <new>

#include "system_wrappers/platform.h"

namespace ovx_engine::platform {

struct NativeThread {
  HANDLE handle;
};

void NativeThreadDeleter::operator()(NativeThread* thread) const {
  if (thread->handle) CloseHandle(thread->handle);
  delete thread;
}

namespace {
struct StartRecord {
  void (*entry)(void*);
  void* arg;
};
unsigned __stdcall Trampoline(void* p) {
  std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(p));
  record->entry(record->arg);
  return 0;
}
}  // namespace

NativeThreadPtr StartThread(void (*entry)(void*), void* arg, size_t stack_bytes) {
  // Everything the caller gets back is made before the thread starts: a thread running with no handle to
  // join (its record lost to a failed allocation) would outlive the object it runs for. Out of memory is a
  // thread that could not start, as the caller's false path expects, not an exception.
  std::unique_ptr<StartRecord> record(new (std::nothrow) StartRecord{entry, arg});
  NativeThreadPtr thread(new (std::nothrow) NativeThread{});
  if (!record || !thread) {
    ++ThreadStartsWithoutMemory();
    return nullptr;
  }
  unsigned id = 0;
  // The size is the stack's reservation, committed page by page as the stack grows. Passed without the flag it
  // would be committed whole as the thread starts, beside the program's default reservation: with a hundred
  // engine threads, a hundred megabytes committed and two hundred of a 32-bit process's address space.
  const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), Trampoline, record.get(),
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (handle == 0) return nullptr;
  static_cast<void>(record.release());  // the new thread's Trampoline owns it now
  // _beginthreadex hands the thread's HANDLE out as an integer.
  thread->handle = reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
  return thread;
}

bool JoinThread(NativeThread& thread) { return WaitForSingleObject(thread.handle, INFINITE) == WAIT_OBJECT_0; }

bool SetThreadPriority(NativeThread& thread, int priority) {
  static constexpr int kWindowsPriority[] = {THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                             THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                             THREAD_PRIORITY_TIME_CRITICAL};
  if (priority < 1 || priority > 5) return true;
  return ::SetThreadPriority(thread.handle, kWindowsPriority[priority - 1]) != 0;
}

bool SetThreadAffinity(NativeThread& thread, uint64_t mask) {
  return SetThreadAffinityMask(thread.handle, static_cast<DWORD_PTR>(mask)) != 0;
}

bool TerminateThread(NativeThread& thread) { return ::TerminateThread(thread.handle, 0) != 0; }

void SetCurrentThreadName(const char* name) {
  // SetThreadDescription exists from Windows 10 1607 on; older systems keep their threads unnamed.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set_description) return;
  wchar_t wide[64] = {};
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 63);
  set_description(GetCurrentThread(), wide);
}

uint64_t CurrentThreadId() { return GetCurrentThreadId(); }

LocalTime Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

uint32_t RawTickMs() { return timeGetTime(); }
bool RawTickWraps() { return true; }

int64_t MonotonicUs() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart / frequency * 1'000'000 + now.QuadPart % frequency * 1'000'000 / frequency;
}
int64_t MonotonicMs() { return MonotonicUs() / 1000; }

void SleepMs(int32_t ms) {
  // The default timer period is about 15.6 ms: shorter sleeps ask for a 1 ms period around themselves only.
  if (ms < 15) {
    timeBeginPeriod(1);
    Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms));
    timeEndPeriod(1);
  } else {
    Sleep(static_cast<DWORD>(ms));
  }
}

void BeginFineTimer() { timeBeginPeriod(1); }
void EndFineTimer() { timeEndPeriod(1); }

void* MapPages(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }

void UnmapPages(void* pages, size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

bool SystemRandomBytes(uint8_t* data, size_t bytes) {
  while (bytes > 0) {
    const ULONG chunk = static_cast<ULONG>(bytes < 0x10000 ? bytes : 0x10000);
    // The system-preferred generator needs no algorithm handle to be opened and kept.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    data += chunk;
    bytes -= chunk;
  }
  return true;
}

void ReturnFreeMemory() {
  // malloc and operator new draw from the C runtime's heap; the system's C runtime that the MinGW library links
  // to may keep that apart from the process heap, which the system's own calls use.
  const HANDLE process_heap = GetProcessHeap();
  HeapCompact(process_heap, 0);
  // The runtime hands its heap's handle out as an integer.
  const HANDLE runtime_heap = reinterpret_cast<HANDLE>(_get_heap_handle());  // NOLINT(performance-no-int-to-ptr)
  if (runtime_heap != nullptr && runtime_heap != process_heap) HeapCompact(runtime_heap, 0);
}

// The heaps belong to the process, not to threads: what a thread freed is compacted with the rest when the
// engine ends.
void ReturnThreadFreeMemory() {}

}  // namespace ovx_engine::platform
