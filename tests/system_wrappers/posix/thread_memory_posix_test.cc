#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system_wrappers/joinable_thread.h"
#include "system_wrappers/platform.h"
#include "system_wrappers/sanitizer_allocator.h"
#include "system_wrappers/thread_wrapper.h"

namespace {

// Whether the C library's allocator fills the blocks it hands out and takes back (a debugging aid an
// environment may turn on): then every free writes the swept pages again.
bool AllocatorPerturbs() {
  const char* perturb = std::getenv("MALLOC_PERTURB_");
  if (perturb != nullptr && std::strtol(perturb, nullptr, 10) != 0) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables == nullptr) return false;
  const char* setting = std::strstr(tunables, "glibc.malloc.perturb=");
  return setting != nullptr && std::strtol(setting + std::strlen("glibc.malloc.perturb="), nullptr, 10) != 0;
}

// Pages of [begin, end) that are resident, by the system's own account.
size_t ResidentPages(uintptr_t begin, uintptr_t end) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  begin = (begin + page - 1) / page * page;
  end = end / page * page;
  if (end <= begin) return 0;
  std::vector<unsigned char> residency((end - begin) / page);
  // The range is rounded to whole pages as integers; mincore wants its start back as an address.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (mincore(reinterpret_cast<void*>(begin), end - begin, residency.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (const unsigned char flags : residency) resident += flags & 1;
  return resident;
}

struct Scratch {
  uintptr_t begin = 0, end = 0;
};

// A thread that writes a block of the size its arena keeps at its top, then frees it, as the engine's threads
// do with their packet copies and tables.
void WriteAndFree(void* arg) {
  auto* scratch = static_cast<Scratch*>(arg);
  constexpr size_t kBytes = 100 * 1024;
  auto* block = static_cast<volatile unsigned char*>(std::malloc(kBytes));
  if (block == nullptr) return;
  for (size_t i = 0; i < kBytes; i += 64) block[i] = 0x5A;  // volatile: not dropped as dead before the free
  scratch->begin = reinterpret_cast<uintptr_t>(block);
  scratch->end = scratch->begin + kBytes;
  std::free(const_cast<unsigned char*>(block));
}

// Freed, such a block becomes the arena's top, which the allocator keeps (and a trim leaves) with every page
// written: the thread's end must hand those pages back.
TEST(ThreadMemory, AnEndedThreadLeavesNoWrittenPagesAtItsArenasTop) {
#if !defined(__GLIBC__) || defined(OVX_SANITIZER_ALLOCATOR)
  GTEST_SKIP() << "only the C library's own allocator keeps arenas of this kind";
#endif
  if (AllocatorPerturbs()) GTEST_SKIP() << "the allocator writes every block it frees";
  for (int round = 0; round < 4; ++round) {
    Scratch scratch;
    ovx_engine::platform::NativeThreadPtr thread =
        ovx_engine::platform::StartThread(&WriteAndFree, &scratch, 256 * 1024);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(ovx_engine::platform::JoinThread(*thread));
    ASSERT_NE(scratch.begin, 0u);
    // The block's first and last pages may hold the headers the allocator writes around free memory.
    EXPECT_LE(ResidentPages(scratch.begin, scratch.end), 2u) << "round " << round;
  }
}

// The engine's threads, the wrapper's and the joinable ones alike, reserve the same stack, not the
// host program's default.
size_t CurrentStackBytes() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  size_t bytes = 0;
  pthread_attr_getstacksize(&attr, &bytes);
  pthread_attr_destroy(&attr);
  return bytes;
}

TEST(ThreadMemory, EngineThreadsReserveTheEngineStack) {
  size_t joinable = 0, wrapped = 0;
  ovx_engine::JoinableThread thread([&] { joinable = CurrentStackBytes(); });
  thread.join();
  ovx_engine::ThreadWrapper wrapper(
      [&] {
        wrapped = CurrentStackBytes();
        return false;
      },
      ovx_engine::kNormalPriority, "StackProbe");
  ASSERT_TRUE(wrapper.Start());
  wrapper.Stop();
  EXPECT_EQ(joinable, ovx_engine::JoinableThread::kStackBytes);
  EXPECT_EQ(wrapped, ovx_engine::JoinableThread::kStackBytes);
}

}  // namespace
