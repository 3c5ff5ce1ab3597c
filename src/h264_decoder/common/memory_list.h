#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "h264_decoder/h264_decoder_api.h"

namespace ovx_h264d {

// Every block an instance owns comes from the caller's allocation callback through this list, so that
// Delete can return each one exactly once. Blocks are zero-filled and 16-byte aligned; the byte before
// an aligned block holds its distance from the raw block. Once an allocation fails the list refuses every
// later request: the instance is then only fit to be deleted.
class mem_list {
 public:
  static constexpr int kSlots = 512;
  static constexpr size_t kAlign = 16;

  mem_list(uint32_t ctx0, uint32_t ctx1, IKV264D_MALLOC_FXN malloc_fxn, IKV264D_FREE_FXN free_fxn)
      : ctx0_(ctx0), ctx1_(ctx1), malloc_(malloc_fxn), free_(free_fxn) {}
  mem_list(const mem_list&) = delete;
  mem_list& operator=(const mem_list&) = delete;
  ~mem_list() { mem_list_release(); }

  // A zero-filled block of `size` bytes, or nullptr.
  void* mem_list_malloc(size_t size);
  // Returns one block to the caller. nullptr is ignored.
  void mem_list_free(void* block);
  void mem_list_release();
  bool ok() const { return ok_; }

  template <typename T>
  T* AllocateArray(size_t count) {
    if (count > (size_t{1} << 30) / sizeof(T)) return nullptr;
    void* block = mem_list_malloc(sizeof(T) * count);
    return block ? static_cast<T*>(block) : nullptr;
  }

  // Allocation outside the list, for the instance record itself.
  static void* AlignedAllocate(uint32_t ctx0, uint32_t ctx1, IKV264D_MALLOC_FXN malloc_fxn, size_t size);
  static void aligned_free(uint32_t ctx0, uint32_t ctx1, IKV264D_FREE_FXN free_fxn, void* block);

 private:
  uint32_t ctx0_;
  uint32_t ctx1_;
  IKV264D_MALLOC_FXN malloc_;
  IKV264D_FREE_FXN free_;
  bool ok_ = true;
  int count_ = 0;
  void* raw_[kSlots] = {};
  void* aligned_[kSlots] = {};
};

}  // namespace ovx_h264d
