#include <cstdlib>

#include "system_wrappers/aligned_malloc.h"
#include "system_wrappers/large_block.h"

namespace ovx_engine {

// In a file of its own: any 16-byte aligned block with its offset byte is freed here, whoever made it. An
// offset of 0 marks a large block of AlignedMalloc16, which sits 16 bytes into a block of LargeBlockAlloc.
void AlignedFree16(void* block) {
  if (!block) return;
  auto* p = static_cast<unsigned char*>(block);
  if (p[-1] == 0) {
    LargeBlockFree(p - 16);
  } else {
    std::free(p - p[-1]);
  }
}

}  // namespace ovx_engine
