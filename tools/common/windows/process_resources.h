#pragma once
// What the process holds, counted from outside the engine: the busy blocks of its heaps and its open handles.
// The soak reports them over a run, and the leak tests compare them around a loop.
#include <windows.h>

#include <cstdint>
#include <vector>

namespace ovx_tools {

struct HeapUse {
  uint64_t blocks = 0;
  uint64_t bytes = 0;
};

// The busy blocks of one heap; nothing when the heap cannot be locked.
inline HeapUse BusyBlocks(HANDLE heap) {
  HeapUse use;
  if (!HeapLock(heap)) return use;
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
      ++use.blocks;
      use.bytes += entry.cbData;
    }
  }
  HeapUnlock(heap);
  return use;
}

inline std::vector<HANDLE> ProcessHeaps() {
  std::vector<HANDLE> heaps(64);
  DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  if (count > heaps.size()) {
    heaps.resize(count);
    count = GetProcessHeaps(count, heaps.data());
  }
  heaps.resize(count < heaps.size() ? count : heaps.size());
  return heaps;
}

// Committed private memory of the process: heaps with their large blocks, stacks, everything committed.
inline uint64_t CommittedPrivateBytes() {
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

// Bytes in the busy blocks of every heap of the process.
inline uint64_t HeapBytes() {
  uint64_t bytes = 0;
  for (HANDLE heap : ProcessHeaps()) bytes += BusyBlocks(heap).bytes;
  return bytes;
}

// Calls visit(handle) for each handle value that names something, up to a bound well above what a process of
// ours holds. The process's own count is not filled everywhere; handles are handed out lowest value first, so
// a leak shows below the bound.
template <typename Visit>
void ForEachOpenHandle(Visit visit) {
  constexpr uintptr_t kLastHandleValue = 0x40000;
  DWORD flags = 0;
  for (uintptr_t value = 4; value <= kLastHandleValue; value += 4) {
    // Handles are tried by value: the cast is the point.
    const HANDLE handle = reinterpret_cast<HANDLE>(value);  // NOLINT(performance-no-int-to-ptr)
    if (GetHandleInformation(handle, &flags)) visit(handle);
  }
}

inline uint32_t CountHandles() {
  uint32_t count = 0;
  ForEachOpenHandle([&](HANDLE) { ++count; });
  return count;
}

}  // namespace ovx_tools
