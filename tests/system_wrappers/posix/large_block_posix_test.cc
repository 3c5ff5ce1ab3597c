#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <thread>
#include <vector>

#include "system_wrappers/large_block.h"

namespace {

using ovx_engine::LargeBlockAlloc;
using ovx_engine::LargeBlockFree;

uint64_t ResidentBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  // The kernel writes these numbers: a short read is the only failure, and the count shows it.
  const int read = std::fscanf(file, "%llu %llu", &size, &resident);  // NOLINT(cert-err34-c)
  std::fclose(file);
  return read == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

TEST(LargeBlock, SmallAndLargeBlocksHoldTheirBytes) {
  for (const size_t size : {size_t{1}, size_t{100}, ovx_engine::kLargeBlockBytes - 1, ovx_engine::kLargeBlockBytes,
                            size_t{3} * 1024 * 1024 + 5}) {
    auto* block = static_cast<uint8_t*>(LargeBlockAlloc(size));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
    std::memset(block, 0xA5, size);
    EXPECT_EQ(block[0], 0xA5);
    EXPECT_EQ(block[size - 1], 0xA5);
    LargeBlockFree(block);
  }
  EXPECT_EQ(LargeBlockAlloc(0), nullptr);
  EXPECT_EQ(LargeBlockAlloc(static_cast<size_t>(-1)), nullptr);
  LargeBlockFree(nullptr);
}

TEST(LargeBlock, ResourceServesPolymorphicContainers) {
  std::pmr::memory_resource* resource = ovx_engine::LargeBlockResource();
  EXPECT_TRUE(resource->is_equal(*ovx_engine::LargeBlockResource()));
  for (const size_t alignment : {size_t{4}, size_t{16}, size_t{64}}) {
    void* block = resource->allocate(1 << 20, alignment);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    std::memset(block, 3, 1 << 20);
    resource->deallocate(block, 1 << 20, alignment);
  }
  std::pmr::vector<int32_t> table(ovx_engine::LargeBlockResource());
  table.assign(100000, 7);
  EXPECT_EQ(table.back(), 7);
}

// Decoders made and deleted on threads that come and go, each store among the small blocks that outlive it:
// what is freed must leave the process, whichever thread freed it.
TEST(LargeBlock, FreedPictureStoresLeaveNoResidentMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer the blocks come from its allocator, which quarantines what is freed";
#endif
  constexpr int kThreads = 6;
  constexpr int kStores = 16;
  constexpr size_t kStoreBytes = 1536 * 1024;
  std::vector<void*> survivors;
  const uint64_t before = ResidentBytes();
  ASSERT_NE(before, 0u);
  for (int t = 0; t < kThreads; ++t) {
    std::thread([&] {
      std::vector<void*> stores;
      for (int i = 0; i < kStores; ++i) {
        void* store = LargeBlockAlloc(kStoreBytes);
        ASSERT_NE(store, nullptr);
        std::memset(store, 1, kStoreBytes);
        stores.push_back(store);
        survivors.push_back(std::malloc(256));
      }
      for (void* store : stores) LargeBlockFree(store);
    }).join();
  }
  const uint64_t after = ResidentBytes();
  for (void* block : survivors) std::free(block);
  // Each thread touched 24 MiB; what stays is the small blocks and the allocator's own bookkeeping.
  EXPECT_LT(after, before + 8 * 1024 * 1024) << "before " << before << " after " << after;
}

}  // namespace
