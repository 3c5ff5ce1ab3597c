#include "system_wrappers/aligned_malloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "system_wrappers/large_block.h"

namespace ovx_engine {
namespace {
constexpr size_t kSlot = sizeof(void*);
}

void* AlignedMalloc8(size_t size) {
  constexpr size_t kExtra = 7 + kSlot;
  if (size > std::numeric_limits<size_t>::max() - kExtra) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::calloc(1, size + kExtra));
  if (!raw) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw + kSlot);
  auto* aligned = raw + ((start + 7) & ~uintptr_t{7}) - reinterpret_cast<uintptr_t>(raw);
  std::memcpy(aligned - kSlot, &raw, kSlot);
  return aligned;
}

void AlignedFree8(void* block) {
  if (!block) return;
  void* raw;
  std::memcpy(&raw, static_cast<unsigned char*>(block) - kSlot, kSlot);
  std::free(raw);
}

namespace {
// In front of a large block of AlignedMalloc16: its offset byte, in a slot of 16 to keep the alignment.
constexpr size_t kLargeOffsetBytes = 16;
}  // namespace

static_assert(kAligned16PageBytes + kLargeOffsetBytes + kLargeBlockHeaderBytes == kLargeBlockBytes);

size_t AlignedMalloc16UsableBytes(size_t size) {
  if (size < kAligned16PageBytes || size > kMaxAligned16Bytes) return size;
  return std::min(LargeBlockUsableBytes(size + kLargeOffsetBytes) - kLargeOffsetBytes, kMaxAligned16Bytes);
}

void* AlignedMalloc16(size_t size) {
  if (size > kMaxAligned16Bytes) return nullptr;
  if (size >= kAligned16PageBytes) {
    // A picture buffer: from the system, so that it leaves the process when freed. Offset 0 says so.
    auto* raw = static_cast<unsigned char*>(LargeBlockAlloc(size + kLargeOffsetBytes));
    if (!raw) return nullptr;
    raw[kLargeOffsetBytes - 1] = 0;
    return raw + kLargeOffsetBytes;
  }
  auto* raw = static_cast<unsigned char*>(std::malloc(size + 16));
  if (!raw) return nullptr;
  const auto offset = static_cast<unsigned char>(16 - reinterpret_cast<uintptr_t>(raw) % 16);
  raw[offset - 1] = offset;
  return raw + offset;
}

}  // namespace ovx_engine
