// Windows: resident memory from the process memory counters, and hidden top-level windows to render into.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <vector>

#include "platform.h"

uint64_t ResidentKib() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return static_cast<uint64_t>(counters.WorkingSetSize) / 1024;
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
