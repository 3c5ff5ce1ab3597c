#pragma once
// Memory for what lives as long as a codec instance: its picture stores and tables. A block of
// kLargeBlockBytes or more is taken from the system and given back to it when freed. From the C library's
// allocator such a block would, once the allocator has seen a large block freed, come from the arena of
// whichever thread asked, and its pages would stay with that arena after it is freed; with the engine's many
// short-lived threads every arena comes to hold the largest picture store that any of them ever had.
#include <cstddef>
#include <memory_resource>
#include <new>
#include <vector>

namespace ovx_engine {

// The C library maps blocks of its own only from 128 KiB, and only until a freed block above that raises its
// threshold; the tables and small pictures between 64 and 128 KiB that every codec instance takes would stay
// in the arenas of the threads that made them. (Under AddressSanitizer all blocks come from its allocator, so
// that its checks cover them.)
inline constexpr size_t kLargeBlockBytes = 64 * 1024;
// The bookkeeping in front of every block of LargeBlockAlloc.
inline constexpr size_t kLargeBlockHeaderBytes = 16;

// Not cleared; 16-byte aligned. Null when memory is out or size is 0. A block whose pages, with the 16 bytes
// of bookkeeping in front of it, take kLargeBlockBytes or more comes from the system.
void* LargeBlockAlloc(size_t size);
// Frees a block of LargeBlockAlloc; null does nothing.
void LargeBlockFree(void* block);
// The bytes a block of LargeBlockAlloc(size) holds: a block from the system has the rest of its last page too.
size_t LargeBlockUsableBytes(size_t size);

// For the std::vector of a picture or frame buffer.
template <typename T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) {}
  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* block = LargeBlockAlloc(count * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) { LargeBlockFree(block); }
  friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator&) { return true; }
};
template <typename T>
using LargeBlockVector = std::vector<T, LargeBlockAllocator<T>>;

// For owners that carve small blocks from a large one of their own: under AddressSanitizer, the bytes that no
// block holds are marked unreachable, so that a block read or written past its end is caught as if it stood
// alone. Nothing otherwise.
void MarkUnreachable(const void* at, size_t bytes);
void MarkReachable(const void* at, size_t bytes);
// The bytes to leave between two carved blocks: a gap under AddressSanitizer, none otherwise.
size_t CarvedGapBytes();

// The same for the containers of a polymorphic allocator; throws std::bad_alloc when memory is out. Alignments
// above 16 bytes are the default resource's.
std::pmr::memory_resource* LargeBlockResource();

}  // namespace ovx_engine
