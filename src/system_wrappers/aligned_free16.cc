#include <cstdlib>

#include "system_wrappers/aligned_malloc.h"

namespace ovx_engine {

// In a file of its own: any 16-byte aligned block with its offset byte is freed here, whoever made it.
void AlignedFree16(void* block) {
  if (!block) return;
  auto* p = static_cast<unsigned char*>(block);
  std::free(p - p[-1]);
}

}  // namespace ovx_engine
