/*
 * Gets memory from the caller's callbacks, asking for `kAlign` extra bytes so that the start can
 * move up to an aligned address. The static pair finds the raw block again through the distance
 * byte in front of it. The member functions keep raw and aligned pointers in parallel slots, so
 * whatever is still held can be returned at release.
 */
#include "h264_decoder/common/memory_list.h"

#include <cstring>

namespace ovx_h264d {
namespace {

// A raw address ending in 8 moves up by 8; one already aligned moves by the full 16, which leaves
// room for the distance byte.
uint8_t* AlignUp(void* raw) {
  auto* bytes = static_cast<uint8_t*>(raw);
  const size_t misalign = reinterpret_cast<uintptr_t>(bytes) % mem_list::kAlign;
  const size_t distance = mem_list::kAlign - misalign;  // 1 to 16: at least one byte precedes the block
  uint8_t* aligned = bytes + distance;
  aligned[-1] = static_cast<uint8_t>(distance);
  return aligned;
}

}  // namespace

void* mem_list::AlignedAllocate(uint32_t ctx0, uint32_t ctx1, IKV264D_MALLOC_FXN malloc_fxn, size_t size) {
  // Keeps the padded size within 31 bits, so the cast to `uint32_t` loses nothing.
  if (size > 0x7fffffff - kAlign) return nullptr;
  void* raw = malloc_fxn(ctx0, ctx1, static_cast<uint32_t>(size + kAlign));
  if (raw == nullptr) return nullptr;
  std::memset(raw, 0, size + kAlign);
  return AlignUp(raw);
}

void mem_list::aligned_free(uint32_t ctx0, uint32_t ctx1, IKV264D_FREE_FXN free_fxn, void* block) {
  if (block == nullptr) return;
  auto* aligned = static_cast<uint8_t*>(block);
  free_fxn(ctx0, ctx1, aligned - aligned[-1]);
}

void* mem_list::mem_list_malloc(size_t size) {
  if (!ok_) return nullptr;
  int slot = 0;
  while (slot < kSlots && raw_[slot] != nullptr) ++slot;
  if (slot == kSlots || size > 0x7fffffff - kAlign) {
    ok_ = false;
    return nullptr;
  }
  void* raw = malloc_(ctx0_, ctx1_, static_cast<uint32_t>(size + kAlign));
  if (raw == nullptr) {
    ok_ = false;
    return nullptr;
  }
  std::memset(raw, 0, size + kAlign);
  raw_[slot] = raw;
  aligned_[slot] = AlignUp(raw);
  ++count_;
  return aligned_[slot];
}

// A pointer that is not in the list is ignored, so nothing foreign reaches the callback.
void mem_list::mem_list_free(void* block) {
  if (block == nullptr) return;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (aligned_[slot] == block) {
      free_(ctx0_, ctx1_, raw_[slot]);
      raw_[slot] = nullptr;
      aligned_[slot] = nullptr;
      --count_;
      return;
    }
  }
}

void mem_list::mem_list_release() {
  for (int slot = 0; slot < kSlots; ++slot) {
    // Slots are cleared as they are freed, so releasing again, as the destructor does, returns
    // nothing twice.
    if (raw_[slot] != nullptr) free_(ctx0_, ctx1_, raw_[slot]);
    raw_[slot] = nullptr;
    aligned_[slot] = nullptr;
  }
  count_ = 0;
}

}  // namespace ovx_h264d
