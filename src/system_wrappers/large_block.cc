#include "system_wrappers/large_block.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "system_wrappers/platform.h"

namespace ovx_engine {
namespace {

// In front of each block: the length of the system's pages it sits in, or 0 when it came from malloc. Sixteen
// bytes keep the block aligned as malloc aligns.
constexpr size_t kHeaderBytes = 16;
constexpr size_t kPageBytes = 4096;

// Under AddressSanitizer every block comes from its allocator, whose red zones catch a picture read past its end.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif
#else
constexpr bool kMapLargeBlocks = true;
#endif

}  // namespace

void* LargeBlockAlloc(size_t size) {
  if (size == 0 || size > std::numeric_limits<size_t>::max() - kHeaderBytes - kPageBytes) return nullptr;
  size_t mapped = 0;
  unsigned char* raw = nullptr;
  if (kMapLargeBlocks && size >= kLargeBlockBytes) {
    mapped = (size + kHeaderBytes + kPageBytes - 1) / kPageBytes * kPageBytes;
    raw = static_cast<unsigned char*>(platform::MapPages(mapped));
  } else {
    raw = static_cast<unsigned char*>(std::malloc(size + kHeaderBytes));
  }
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &mapped, sizeof(mapped));
  return raw + kHeaderBytes;
}

void LargeBlockFree(void* block) {
  if (block == nullptr) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - kHeaderBytes;
  size_t mapped = 0;
  std::memcpy(&mapped, raw, sizeof(mapped));
  if (mapped != 0) {
    platform::UnmapPages(raw, mapped);
  } else {
    std::free(raw);
  }
}

}  // namespace ovx_engine
