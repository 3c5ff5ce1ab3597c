#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "system_wrappers/platform.h"

namespace {

// Whole pages of the bytes [begin, begin + bytes) that are resident, by the system's own account.
size_t ResidentPages(unsigned char* begin, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t lead = (page - reinterpret_cast<uintptr_t>(begin) % page) % page;
  if (lead >= bytes) return 0;
  const size_t whole = (bytes - lead) / page * page;
  if (whole == 0) return 0;
  std::vector<unsigned char> residency(whole / page);
  if (mincore(begin + lead, whole, residency.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (const unsigned char flags : residency) resident += flags & 1;
  return resident;
}

struct Scratch {
  unsigned char* begin = nullptr;  // the freed block: only its pages are asked about, never its bytes
  size_t bytes = 0;
};

// A thread that writes a block of the size its arena keeps at its top, then frees it, as the engine's threads
// do with their packet copies and tables.
void WriteAndFree(void* arg) {
  auto* scratch = static_cast<Scratch*>(arg);
  constexpr size_t kBytes = 100 * 1024;
  auto* block = static_cast<volatile unsigned char*>(std::malloc(kBytes));
  if (block == nullptr) return;
  for (size_t i = 0; i < kBytes; i += 64) block[i] = 0x5A;  // volatile: not dropped as dead before the free
  scratch->begin = const_cast<unsigned char*>(block);
  scratch->bytes = kBytes;
  std::free(const_cast<unsigned char*>(block));
}

// Freed, such a block becomes the arena's top, which the allocator keeps (and a trim leaves) with every page
// written: the thread's end must hand those pages back.
TEST(ThreadMemory, AnEndedThreadLeavesNoWrittenPagesAtItsArenasTop) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "only the C library's own allocator keeps arenas of this kind";
#endif
  for (int round = 0; round < 4; ++round) {
    Scratch scratch;
    ovx_engine::platform::NativeThreadPtr thread =
        ovx_engine::platform::StartThread(&WriteAndFree, &scratch, 256 * 1024);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(ovx_engine::platform::JoinThread(*thread));
    ASSERT_NE(scratch.begin, nullptr);
    // The block's first and last pages may hold the headers the allocator writes around free memory.
    EXPECT_LE(ResidentPages(scratch.begin, scratch.bytes), 2u) << "round " << round;
  }
}

}  // namespace
