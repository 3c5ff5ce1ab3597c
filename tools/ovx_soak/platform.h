#pragma once
// What the soak needs of the platform: the memory and the resources of the process, and windows for the render
// handles.
#include <cstddef>
#include <cstdint>
#include <string>

// What the process holds now. A figure the platform cannot tell is 0.
struct ProcessFigures {
  uint64_t resident_kib = 0;  // resident set (Linux) or working set (Windows)
  // Bytes the program holds in the heap, without what the allocator keeps for reuse: when the resident memory
  // grows and this does not, the growth is the allocator's, not the program's.
  uint64_t heap_kib = 0;
  // Linux: free memory the allocator keeps in its arenas for reuse, resident or not (with heap_kib, what the
  // arenas hold of the system); the rest of the resident memory is the engine's own large blocks, stacks and code.
  uint64_t free_kib = 0;
  uint64_t private_kib = 0;  // Windows: committed private memory (heaps, large blocks, stacks)
  uint32_t threads = 0;
  uint32_t handles = 0;  // open handles (Windows) or file descriptors
  // The address space the process has taken, reserved or committed, of every kind (code, mapped files and what
  // the graphics stack maps included), and the largest range still free: a 32-bit process fails to map a
  // large block once the second is small, long before the first reaches its limit.
  uint64_t address_kib = 0;
  uint64_t largest_free_kib = 0;  // Windows only
};
ProcessFigures ReadProcessFigures();

// The figures a round keeps the peak of, cheap enough to read several times a second: resident and committed
// private memory, threads and address space, with the heap and handle figures left at 0.
ProcessFigures ReadPeakFigures();

// The open handles by kind ("Event:12 File:4 ..."), where the platform can tell; empty elsewhere. A leak of
// one kind of object shows here when the total alone cannot say whose it is.
std::string HandleKinds();

// The resident memory by kind of mapping ("arenas=12:30120 main_heap=1:2100 ..." as count:KiB), where the
// platform can tell; empty elsewhere. Between engines it says whether a growth is the allocator's arenas, thread
// stacks the C library keeps for reuse, or blocks mapped from the system.
std::string MappingKinds();

// Whole pages from the system, given back by UnmapSoakPages with the same size; null when there are none.
void* MapSoakPages(size_t bytes);
void UnmapSoakPages(void* pages, size_t bytes);

// Hands the allocator's free memory back to the system where it can (so that the resident figure after it
// shows what is held, not what is cached); false where it cannot.
bool ReturnFreeMemory();

// Called by each of the soak's own threads as it ends: gives back the written pages at the top of the
// allocator's arena it used, which stay resident through a trim, as the engine's threads do at their end, so
// that the figures between engines are not the soak's own. Nothing where the allocator has no such arenas.
void ReturnThreadFreeMemory();

// Caps the number of the allocator's arenas, as an application may choose to before it starts its threads;
// false where the platform's allocator has no such setting.
bool LimitAllocatorArenas(int count);

// A native window handle for render handle number `index` (0..count-1 of one run), made on the calling thread
// and hidden. Where there is no window system, a distinct token that the windowless render modes take.
void* SoakWindow(int index);
// Runs the pending messages of the windows; called from the thread that made them.
void PumpSoakWindows();
void CloseSoakWindows();

// Writes the stack of every thread of this process to standard error, for a hang to be read after the run;
// false where the platform has no way to (the soak's own table of calls in progress is printed anyway).
bool DumpThreadStacks();

// The render modes worth trying on this platform.
const int32_t* SoakRenderModes(int* count);
