/*
 * Handles two kinds of memory, each with its own way back: blocks grown by VerifyAndAllocate go
 * through AlignedFree16, blocks from AllocateZeroedBuffer through FreeBuffer, which uses delete[].
 */
#include "common_video/buffer/image_buffer.h"

#include <cstring>
#include <new>

#include "system_wrappers/aligned_malloc.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {

constexpr uint32_t kMaxBufferBytes = 2147483631;

bool VerifyAndAllocate(uint8_t** buffer, uint32_t current_size, uint32_t required_size) {
  if (buffer == nullptr) return false;
  // A null buffer with a nonzero request no larger than current_size fails here without a log
  // line.
  if (required_size <= current_size) return *buffer != nullptr || required_size == 0;
  auto* grown = required_size <= kMaxBufferBytes ? static_cast<uint8_t*>(AlignedMalloc16(required_size)) : nullptr;
  if (grown == nullptr) {
    OVX_TRACE(kModuleError, kLevelError, 0, "[ERR] malloc failed!");
    return false;
  }
  if (*buffer != nullptr) {
    std::memcpy(grown, *buffer, current_size);
    AlignedFree16(*buffer);
  }
  *buffer = grown;
  return true;
}

// Size 0 still takes one byte, so null means only a failed allocation.
uint8_t* AllocateZeroedBuffer(uint32_t size) { return new (std::nothrow) uint8_t[size == 0 ? 1 : size](); }

void FreeBuffer(uint8_t** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return;
  delete[] * buffer;
  *buffer = nullptr;
}

}  // namespace ovx_engine
