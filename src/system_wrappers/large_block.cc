#include "system_wrappers/large_block.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "system_wrappers/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define OVX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(OVX_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace ovx_engine {
namespace {

// In the sixteen bytes in front of each block: the length of the system's pages it sits in (0 when it came from
// malloc) and how far the block lies from the start of what was taken, which malloc aligns to 8 bytes only on
// 32-bit Windows.
constexpr size_t kHeaderBytes = kLargeBlockHeaderBytes;
constexpr size_t kAlignBytes = 16;
constexpr size_t kPageBytes = 4096;
struct Header {
  size_t mapped;
  size_t offset;
};
static_assert(sizeof(Header) <= kHeaderBytes);

// Under AddressSanitizer every block comes from its allocator, whose red zones catch a picture read past its end.
#if defined(OVX_ADDRESS_SANITIZER)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif

bool Fits(size_t size) { return size != 0 && size <= std::numeric_limits<size_t>::max() - kHeaderBytes - kPageBytes; }
// From a block of kLargeBlockBytes less its header on, which fills one granule of Windows' address space exactly.
bool Mapped(size_t size) { return kMapLargeBlocks && size + kHeaderBytes >= kLargeBlockBytes; }
size_t MappedBytes(size_t size) { return (size + kHeaderBytes + kPageBytes - 1) / kPageBytes * kPageBytes; }

}  // namespace

void* LargeBlockAlloc(size_t size) {
  if (!Fits(size)) return nullptr;
  Header header{0, kHeaderBytes};
  unsigned char* raw = nullptr;
  if (Mapped(size)) {
    header.mapped = MappedBytes(size);
    raw = static_cast<unsigned char*>(platform::MapPages(header.mapped));
  } else {
    raw = static_cast<unsigned char*>(std::malloc(size + kHeaderBytes + kAlignBytes));
    if (raw != nullptr) header.offset += (kAlignBytes - reinterpret_cast<uintptr_t>(raw) % kAlignBytes) % kAlignBytes;
  }
  if (raw == nullptr) return nullptr;
  unsigned char* block = raw + header.offset;
  std::memcpy(block - kHeaderBytes, &header, sizeof(header));
  return block;
}

size_t LargeBlockUsableBytes(size_t size) {
  return Fits(size) && Mapped(size) ? MappedBytes(size) - kHeaderBytes : size;
}

void LargeBlockFree(void* block) {
  if (block == nullptr) return;
  Header header{};
  std::memcpy(&header, static_cast<unsigned char*>(block) - kHeaderBytes, sizeof(header));
  unsigned char* raw = static_cast<unsigned char*>(block) - header.offset;
  if (header.mapped != 0) {
    platform::UnmapPages(raw, header.mapped);
  } else {
    std::free(raw);
  }
}

#if defined(OVX_ADDRESS_SANITIZER)
void MarkUnreachable(const void* at, size_t bytes) { __asan_poison_memory_region(at, bytes); }
void MarkReachable(const void* at, size_t bytes) { __asan_unpoison_memory_region(at, bytes); }
size_t CarvedGapBytes() { return 64; }
#else
void MarkUnreachable(const void*, size_t) {}
void MarkReachable(const void*, size_t) {}
size_t CarvedGapBytes() { return 0; }
#endif

namespace {

class LargeBlocks final : public std::pmr::memory_resource {
  void* do_allocate(size_t bytes, size_t alignment) override {
    if (alignment > kAlignBytes) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    void* block = LargeBlockAlloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  void do_deallocate(void* block, size_t bytes, size_t alignment) override {
    if (alignment > kAlignBytes) {
      std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    } else {
      LargeBlockFree(block);
    }
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

std::pmr::memory_resource* LargeBlockResource() {
  // Never destroyed, so that containers that outlive static destruction can still give their blocks back.
  alignas(LargeBlocks) static unsigned char storage[sizeof(LargeBlocks)];
  static LargeBlocks* const resource = new (storage) LargeBlocks;
  return resource;
}

}  // namespace ovx_engine
