#pragma once
// Memory for what lives as long as a codec instance: its picture stores and tables. A block of
// kLargeBlockBytes or more is taken from the system and given back to it when freed. From the C library's
// allocator such a block would, once the allocator has seen a large block freed, come from the arena of
// whichever thread asked, and its pages would stay with that arena after it is freed; with the engine's many
// short-lived threads every arena comes to hold the largest picture store that any of them ever had.
#include <cstddef>

namespace ovx_engine {

inline constexpr size_t kLargeBlockBytes = 128 * 1024;

// Not cleared; aligned as malloc aligns. Null when memory is out or size is 0.
void* LargeBlockAlloc(size_t size);
// Frees a block of LargeBlockAlloc; null does nothing.
void LargeBlockFree(void* block);

}  // namespace ovx_engine
