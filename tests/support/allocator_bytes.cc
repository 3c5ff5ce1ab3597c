/*
 * Reads the heap counters of glibc through mallinfo2, which exists from 2.33 on.
 */
#include "support/allocator_bytes.h"
#include "system_wrappers/sanitizer_allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ovx_test {

std::optional<uint64_t> AllocatorBytesInUse() {
#if defined(OVX_SANITIZER_ALLOCATOR)
  return std::nullopt;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 info = mallinfo2();
  // uordblks leaves out blocks served by mmap; hblkhd adds them.
  return static_cast<uint64_t>(info.uordblks + info.hblkhd);
#else
  return std::nullopt;
#endif
}

}  // namespace ovx_test
