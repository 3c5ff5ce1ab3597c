// Windows: memory from the process memory counters, the address space and the heaps, threads from a snapshot, handles
// from the process's count, and hidden top-level windows to render into.
#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <tlhelp32.h>

#include <vector>

#include "platform.h"

namespace {

// The busy blocks of every heap of the process.
uint64_t HeapBytes() {
  std::vector<HANDLE> heaps(64);
  DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  if (count > heaps.size()) {
    heaps.resize(count);
    count = GetProcessHeaps(count, heaps.data());
  }
  uint64_t bytes = 0;
  for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) bytes += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return bytes;
}

// Committed private memory, region by region: heaps with their large blocks, thread stacks and whatever else
// was reserved and committed. The process counters' own figure is not filled everywhere.
uint64_t PrivateBytes() {
  uint64_t bytes = 0;
  const char* address = nullptr;
  MEMORY_BASIC_INFORMATION region{};
  while (VirtualQuery(address, &region, sizeof(region)) == sizeof(region)) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) bytes += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return bytes;
}

// Where the process cannot count its handles itself: the handle values that name something, up to a bound
// well above what a run holds. Handles are handed out lowest value first, so a leak shows below it.
uint32_t CountHandles() {
  constexpr uintptr_t kLastValue = 0x40000;
  uint32_t count = 0;
  DWORD flags = 0;
  for (uintptr_t value = 4; value <= kLastValue; value += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;  // NOLINT(performance-no-int-to-ptr)
  }
  return count;
}

uint32_t Threads() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  uint32_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace

ProcessFigures ReadProcessFigures() {
  ProcessFigures figures;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    figures.resident_kib = static_cast<uint64_t>(counters.WorkingSetSize) / 1024;
  }
  figures.private_kib = PrivateBytes() / 1024;
  figures.heap_kib = HeapBytes() / 1024;
  figures.threads = Threads();
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles != 0) {
    figures.handles = handles;
  } else {
    figures.handles = CountHandles();
  }
  return figures;
}

bool ReturnFreeMemory() {
  std::vector<HANDLE> heaps(64);
  const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  for (DWORD i = 0; i < count && i < heaps.size(); ++i) HeapCompact(heaps[i], 0);
  return true;
}

namespace {
std::vector<HWND> windows;
}  // namespace

void* SoakWindow(int index) {
  if (windows.empty()) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ovx_soak";
    RegisterClassW(&window_class);
  }
  while (static_cast<int>(windows.size()) <= index) {
    windows.push_back(CreateWindowW(L"ovx_soak", L"ovx_soak", WS_OVERLAPPEDWINDOW, 0, 0, 320, 180, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr));
  }
  return windows[index];
}

void PumpSoakWindows() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void CloseSoakWindows() {
  for (HWND window : windows) {
    if (window != nullptr) DestroyWindow(window);
  }
  windows.clear();
  PumpSoakWindows();
}

const int32_t* SoakRenderModes(int* count) {
  static const int32_t kModes[] = {10, 11, 12, 33};
  *count = 4;
  return kModes;
}
