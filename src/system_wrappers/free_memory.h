#pragma once
// Giving the allocator's free memory back to the system once an engine has ended. The C library keeps what the
// engine's threads freed, in the arenas (Linux) or heaps (Windows) they used, for reuse; between engines nothing
// reuses it, so the engine's exit hands it back. No allocator option is set or changed.
namespace ovx_engine {

// Linux: every arena trimmed (malloc_trim). Windows: the process heap compacted, and the C runtime's heap too
// when it keeps one of its own. Safe while other threads allocate; cheap next to an engine's teardown.
void ReturnFreeMemory();

// Tests put their own function in place of the system's, to see when it is called; null puts the system's back.
// Returns the one that was in place (null for the system's).
using FreeMemoryReturner = void (*)();
FreeMemoryReturner SetFreeMemoryReturner(FreeMemoryReturner returner);

}  // namespace ovx_engine
