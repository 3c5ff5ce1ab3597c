#pragma once
// The image-buffer library: growing a 16-byte aligned picture buffer in place of the caller's pointer, and
// zero-filled scratch blocks.
#include <cstdint>

namespace ovx_engine {

// Grows *buffer (a 16-byte aligned block, freed by AlignedFree16; may be null) to required_size bytes,
// keeping its first current_size bytes; a buffer never shrinks. Returns true when *buffer now holds
// required_size bytes; on a refusal (more than 2,147,483,631 bytes, or no memory) it logs and leaves the
// buffer as it was.
bool VerifyAndAllocate(uint8_t** buffer, uint32_t current_size, uint32_t required_size);

// size zero-filled bytes, or null without memory. Released by FreeBuffer.
uint8_t* AllocateZeroedBuffer(uint32_t size);
// Releases *buffer when it is not null and sets it to null.
void FreeBuffer(uint8_t** buffer);

}  // namespace ovx_engine
