#pragma once
#include <cstddef>
#include <cstdint>

namespace ovx_engine {

// 8-byte aligned, zero-filled blocks. Null when the size plus the bookkeeping does not fit or memory is out.
void* AlignedMalloc8(size_t size);
void AlignedFree8(void* block);

// 16-byte aligned blocks, not cleared. The byte before the block holds its offset (1 to 16) from the start of
// the allocation, so any block made this way, here or by VideoFrame, is freed by AlignedFree16. Blocks of
// kLargeBlockBytes or more come from LargeBlockAlloc (offset byte 0), so that freed pictures leave the process.
void* AlignedMalloc16(size_t size);
void AlignedFree16(void* block);

inline constexpr size_t kMaxAligned16Bytes = 0x7FFFFFEF;

}  // namespace ovx_engine
