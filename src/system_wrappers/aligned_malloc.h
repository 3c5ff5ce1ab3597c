#pragma once
#include <cstddef>
#include <cstdint>

#include "system_wrappers/large_block.h"

namespace ovx_engine {

// 8-byte aligned, zero-filled blocks. Null when the size plus the bookkeeping does not fit or memory is out.
void* AlignedMalloc8(size_t size);
void AlignedFree8(void* block);

// 16-byte aligned blocks, not cleared. The byte before the block holds its offset (1 to 16) from the start of
// the allocation, so any block made this way, here or by VideoFrame, is freed by AlignedFree16. Blocks of
// kAligned16PageBytes or more come from LargeBlockAlloc (offset byte 0), so that freed pictures leave the process.
void* AlignedMalloc16(size_t size);
void AlignedFree16(void* block);
// The bytes a block of AlignedMalloc16(size) holds, at least size; asking for that many gives the same pages.
size_t AlignedMalloc16UsableBytes(size_t size);

inline constexpr size_t kMaxAligned16Bytes = 0x7FFFFFEF;
// The smallest block of AlignedMalloc16 from the system's pages: with the 32 bytes of bookkeeping in front of
// it, it fills one 64 KiB granule of address space (kLargeBlockBytes) and no more.
inline constexpr size_t kAligned16PageBytes = kLargeBlockBytes - 32;

}  // namespace ovx_engine
