#pragma once
// What the process holds, counted from outside the engine: the busy blocks of its heaps and its open handles.
// The soak reports them over a run, and the leak tests compare them around a loop.
#include <windows.h>

#include <algorithm>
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

// Calls visit(handle) for each handle the process holds. The system's handle list (one query) is read first;
// where it is not answered, each handle value up to a bound well above what a process of ours holds is tried
// (handles are handed out lowest value first, so a leak shows below the bound). The process's own count is
// not filled everywhere (Wine answers 0), and trying every value costs a system call each: under Wine 65,536
// calls to its server, seconds on a quiet machine and minutes when other programs keep the server busy, in
// which the soak's feeding thread stood still.
template <typename Visit>
void ForEachOpenHandle(Visit visit) {
  // The system's extended handle list (its information class 64), in the layout Windows and Wine both give.
  struct HandleEntry {
    void* object;
    ULONG_PTR process_id;
    ULONG_PTR handle_value;
    ULONG granted_access;
    USHORT creator_back_trace_index;
    USHORT object_type_index;
    ULONG handle_attributes;
    ULONG reserved;
  };
  struct HandleList {
    ULONG_PTR count;
    ULONG_PTR reserved;
  };
  using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  constexpr ULONG kSystemExtendedHandleInformation = 64;
  constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  if (query != nullptr) {
    std::vector<ULONG_PTR> buffer(16384);  // word-aligned; grown while the list does not fit
    LONG status = 0;
    for (int tries = 0; tries < 8; ++tries) {
      ULONG length = 0;
      status = query(kSystemExtendedHandleInformation, buffer.data(),
                     static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR)), &length);
      if (status != kInfoLengthMismatch) break;
      buffer.resize(std::max<size_t>(buffer.size() * 2, length / sizeof(ULONG_PTR) + 1024));
    }
    if (status == 0) {
      const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
      const size_t room = (buffer.size() * sizeof(ULONG_PTR) - sizeof(HandleList)) / sizeof(HandleEntry);
      const auto* entries = reinterpret_cast<const HandleEntry*>(list + 1);
      const ULONG_PTR self = GetCurrentProcessId();
      for (size_t i = 0; i < list->count && i < room; ++i) {
        // The list carries handle values: the cast is the point.
        if (entries[i].process_id == self) visit(reinterpret_cast<HANDLE>(entries[i].handle_value));  // NOLINT
      }
      return;
    }
  }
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
