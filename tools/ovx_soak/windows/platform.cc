// Windows: memory from the process memory counters, the address space and the heaps, threads from a snapshot, handles
// from the process's count, and hidden top-level windows to render into.
#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <malloc.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform.h"
#include "windows/process_resources.h"

namespace {

using ovx_tools::BusyBlocks;
using ovx_tools::CountHandles;
using ovx_tools::HeapBytes;
using ovx_tools::HeapUse;
using ovx_tools::ProcessHeaps;

// The address space region by region. Committed private memory: heaps with their large blocks, thread stacks
// and whatever else was reserved and committed (the process counters' own figure is not filled everywhere).
// Address space taken: every region that is not free, whatever its kind.
struct AddressWalk {
  uint64_t private_bytes = 0;
  uint64_t taken_bytes = 0;
  uint64_t largest_free_bytes = 0;
};

AddressWalk WalkAddressSpace() {
  AddressWalk walk;
  const char* address = nullptr;
  MEMORY_BASIC_INFORMATION region{};
  while (VirtualQuery(address, &region, sizeof(region)) == sizeof(region)) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) walk.private_bytes += region.RegionSize;
    if (region.State == MEM_FREE) {
      walk.largest_free_bytes = std::max<uint64_t>(walk.largest_free_bytes, region.RegionSize);
    } else {
      walk.taken_bytes += region.RegionSize;
    }
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return walk;
}

// The kind of object a handle names, from the native object query (the type-information class, 2), which
// Windows and Wine both answer; empty when it does not.
std::string HandleKind(HANDLE handle) {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr) return {};
  constexpr int kObjectTypeInformation = 2;
  alignas(8) unsigned char buffer[1024];
  ULONG length = 0;
  if (query(handle, kObjectTypeInformation, buffer, sizeof(buffer), &length) != 0) return {};
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
  std::string kind;
  for (size_t i = 0; i < name->Length / sizeof(wchar_t); ++i) kind.push_back(static_cast<char>(name->Buffer[i]));
  return kind;
}

// The allocation (base address) that the region holding `address` belongs to; null when there is none.
const void* AllocationOf(const void* address) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(address, &region, sizeof(region)) != sizeof(region)) return nullptr;
  return region.State == MEM_FREE ? nullptr : region.AllocationBase;
}

// Committed private memory by what holds it: the heaps' segments and the large blocks they map apart, the
// thread stacks (an allocation with a guard page), and the rest (the engine's large blocks and picture stores,
// which it maps from the system itself, and whatever the system and the graphics runtime commit).
struct CommittedKinds {
  uint64_t heap_bytes = 0;
  uint64_t stack_bytes = 0;
  uint32_t stacks = 0;
  uint64_t other_bytes = 0;
};

CommittedKinds ReadCommittedKinds() {
  std::vector<const void*> heap_allocations;
  for (HANDLE heap : ProcessHeaps()) {
    if (!HeapLock(heap)) continue;
    PROCESS_HEAP_ENTRY entry{};
    const void* last = nullptr;
    while (HeapWalk(heap, &entry)) {
      // Each segment and each block the heap mapped apart lies in an allocation of its own.
      const void* base = AllocationOf(entry.lpData);
      if (base != nullptr && base != last) heap_allocations.push_back(base);
      last = base;
    }
    HeapUnlock(heap);
  }
  std::sort(heap_allocations.begin(), heap_allocations.end());
  heap_allocations.erase(std::unique(heap_allocations.begin(), heap_allocations.end()), heap_allocations.end());

  struct Allocation {
    uint64_t committed = 0;
    bool guarded = false;
  };
  std::map<const void*, Allocation> allocations;
  const char* address = nullptr;
  MEMORY_BASIC_INFORMATION region{};
  while (VirtualQuery(address, &region, sizeof(region)) == sizeof(region)) {
    if (region.Type == MEM_PRIVATE && region.State != MEM_FREE) {
      Allocation& a = allocations[region.AllocationBase];
      if (region.State == MEM_COMMIT) a.committed += region.RegionSize;
      if (region.State == MEM_COMMIT && (region.Protect & PAGE_GUARD) != 0) a.guarded = true;
    }
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;
    address = next;
  }
  CommittedKinds kinds;
  for (const auto& [base, a] : allocations) {
    if (std::binary_search(heap_allocations.begin(), heap_allocations.end(), base)) {
      kinds.heap_bytes += a.committed;
    } else if (a.guarded) {
      kinds.stack_bytes += a.committed;
      ++kinds.stacks;
    } else {
      kinds.other_bytes += a.committed;
    }
  }
  return kinds;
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

ProcessFigures ReadPeakFigures() {
  ProcessFigures figures;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    figures.resident_kib = static_cast<uint64_t>(counters.WorkingSetSize) / 1024;
  }
  const AddressWalk walk = WalkAddressSpace();
  figures.private_kib = walk.private_bytes / 1024;
  figures.address_kib = walk.taken_bytes / 1024;
  figures.largest_free_kib = walk.largest_free_bytes / 1024;
  figures.threads = Threads();
  return figures;
}

ProcessFigures ReadProcessFigures() {
  ProcessFigures figures = ReadPeakFigures();
  figures.heap_kib = HeapBytes() / 1024;
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles != 0) {
    figures.handles = handles;
  } else {
    figures.handles = CountHandles();
  }
  return figures;
}

// The busy blocks by heap: the process heap, the C runtime's own heap (malloc and operator new), and the rest.
std::string MappingKinds() {
  const HANDLE process_heap = GetProcessHeap();
  // The runtime hands its heap's handle out as an integer.
  const auto runtime_heap = reinterpret_cast<HANDLE>(_get_heap_handle());  // NOLINT(performance-no-int-to-ptr)
  HeapUse process, runtime, others;
  uint64_t other_heaps = 0;
  for (HANDLE heap : ProcessHeaps()) {
    const HeapUse use = BusyBlocks(heap);
    HeapUse& sum = heap == process_heap ? process : heap == runtime_heap ? runtime : others;
    if (&sum == &others) ++other_heaps;
    sum.blocks += use.blocks;
    sum.bytes += use.bytes;
  }
  const auto kind = [](const char* name, const HeapUse& use) {
    return std::string(name) + '=' + std::to_string(use.blocks) + ':' + std::to_string(use.bytes / 1024);
  };
  const CommittedKinds committed = ReadCommittedKinds();
  return kind("process_heap", process) + ' ' + kind("runtime_heap", runtime) + ' ' + kind("other_heaps", others) +
         " other_heap_count=" + std::to_string(other_heaps) +
         " committed_kib: heaps=" + std::to_string(committed.heap_bytes / 1024) +
         " stacks=" + std::to_string(committed.stacks) + ':' + std::to_string(committed.stack_bytes / 1024) +
         " other=" + std::to_string(committed.other_bytes / 1024);
}

std::string HandleKinds() {
  std::map<std::string, uint32_t> kinds;
  ovx_tools::ForEachOpenHandle([&](HANDLE handle) {
    const std::string kind = HandleKind(handle);
    ++kinds[kind.empty() ? "?" : kind];
  });
  std::string text;
  for (const auto& [kind, count] : kinds) {
    if (!text.empty()) text += ' ';
    text += kind + ':' + std::to_string(count);
  }
  return text;
}

bool LimitAllocatorArenas(int) { return false; }

void* MapSoakPages(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }

void UnmapSoakPages(void* pages, size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

// The heaps are the process's, not a thread's.
void ReturnThreadFreeMemory() {}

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

// Wine gives no debugger to attach from inside; the watchdog's table of calls in progress is what there is.
bool DumpThreadStacks() { return false; }
