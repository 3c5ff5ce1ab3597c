#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <mutex>

#include "ovx/h265_decoder.h"
#include "system_wrappers/mutex.h"

namespace ovx_h265d {

// The large blocks of one decoder handle, all from the caller's allocator: taken when the handle is
// created and given back together when it is deleted, so that decoding never asks for memory.
class H265D_MEM_POOL {
 public:
  static constexpr int kMaxBlocks = 512;
  static constexpr size_t kAlignment = 64;

  H265D_MEM_POOL(void* context, IH265D_MALLOC_FXN malloc_fn, IH265D_FREE_FXN free_fn)
      : context_(context), malloc_(malloc_fn), free_(free_fn) {}
  ~H265D_MEM_POOL() { PoolFreeAll(); }
  H265D_MEM_POOL(const H265D_MEM_POOL&) = delete;
  H265D_MEM_POOL& operator=(const H265D_MEM_POOL&) = delete;

  // A zeroed block of `size` bytes at a multiple of 64, or null: when the request does not fit the
  // allocator's 32-bit size, when the allocator refuses, when 512 blocks are out, or after any earlier
  // failure (a creation that failed once goes no further).
  uint8_t* PoolAlloc(size_t size);
  // False once any request has failed.
  bool ok() const { return bAllocOk; }
  // Gives every block back.
  void PoolFreeAll();

 private:
  void* context_;
  IH265D_MALLOC_FXN malloc_;
  IH265D_FREE_FXN free_;
  bool bAllocOk = true;
  int iBlockNum = 0;
  std::array<void*, kMaxBlocks> blocks_{};
};

// The caller's allocator as a memory resource, for what the decoder keeps besides the pool's blocks
// (parameter sets, per-picture arrays, CTU records, output copies). Blocks are given back one by one
// as the decoder resizes them. A refusal throws std::bad_alloc, which the exported calls report.
// Blocks up to kLargestCarvedBlock are carved from chunks of the caller's and, once given back, kept for the
// next request of their size: as blocks of their own, hundreds for each handle, they would be made on the
// thread that creates the handle and freed on whichever deletes it, and stay as fragments in the C library's
// arenas. The chunks go back when the resource is destroyed.
class CallerMemory final : public std::pmr::memory_resource {
 public:
  static constexpr size_t kChunkBytes = 256 * 1024;
  static constexpr size_t kLargestCarvedBlock = 64 * 1024;
  static constexpr size_t kGrain = 64;  // carved sizes are multiples of it, at addresses that are too

  CallerMemory(void* context, IH265D_MALLOC_FXN malloc_fn, IH265D_FREE_FXN free_fn)
      : context_(context), malloc_(malloc_fn), free_(free_fn) {}
  ~CallerMemory() override;
  CallerMemory(const CallerMemory&) = delete;
  CallerMemory& operator=(const CallerMemory&) = delete;

 private:
  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* block, size_t bytes, size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  // The carved block for `bytes` bytes, or null when the caller refuses a new chunk.
  void* Carve(size_t bytes);

  void* context_;
  IH265D_MALLOC_FXN malloc_;
  IH265D_FREE_FXN free_;
  // The decoder's worker threads may take and give back blocks at the same time as the handle's caller.
  ovx_engine::Mutex lock_;
  // Given-back carved blocks by size (kGrain, 2 kGrain, ...), each holding the next in its first bytes.
  std::array<void*, kLargestCarvedBlock / kGrain> spare_{};
  void* chunks_ = nullptr;   // the latest chunk of the caller's; each chunk's first bytes hold the one before
  uint8_t* next_ = nullptr;  // the unused end of the latest chunk
  size_t left_ = 0;
};

// One block of `size` bytes at a multiple of `alignment` (2 to 255) from `malloc_fn`, zeroed; null when
// the request does not fit a signed 32-bit size or the allocator refuses. The byte in front of the result
// holds its distance from the allocator's block, which FreeAligned reads.
void* AllocAligned(IH265D_MALLOC_FXN malloc_fn, void* context, size_t size, size_t alignment);
void FreeAligned(IH265D_FREE_FXN free_fn, void* context, void* block);

}  // namespace ovx_h265d
