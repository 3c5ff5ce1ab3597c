// Windows: processor time from the process times, committed private memory from a walk of the address space
// (the process counters' own figure is not filled everywhere), threads from a snapshot. There is no fork: rows
// run in this process one after another, each with an engine of its own.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdint>
#include <vector>

#include "bench_process.h"
#include "windows/process_resources.h"

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;  // 100 ns ticks
}

double ProcessMemoryMb() { return static_cast<double>(ovx_tools::CommittedPrivateBytes()) / (1 << 20); }

const char* ProcessMemoryKind() { return "committed"; }

int ProcessThreads() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

bool RunInChild(void (*)(void*, const void*), const void*, void*, size_t) { return false; }

namespace {
std::vector<HWND> windows;
}  // namespace

void* BenchWindow(int index) {
  if (windows.empty()) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ovx_bench";
    RegisterClassW(&window_class);
  }
  while (static_cast<int>(windows.size()) <= index) {
    windows.push_back(CreateWindowW(L"ovx_bench", L"ovx_bench", WS_OVERLAPPEDWINDOW, 0, 0, 320, 180, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr));
  }
  return windows[index];
}

void CloseBenchWindows() {
  for (HWND window : windows) {
    if (window != nullptr) DestroyWindow(window);
  }
  windows.clear();
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}
