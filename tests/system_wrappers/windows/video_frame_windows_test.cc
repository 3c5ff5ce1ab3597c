#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "system_wrappers/video_frame.h"

namespace {

// Of a 32-bit process's address space, system pages are given out in granules of 64 KiB: the smallest frame
// buffer fills one, and a picture's commits only the pages it needs.
TEST(VideoFrameWindows, ASmallFrameTakesOneGranuleOfAddressSpace) {
  struct Case {
    uint32_t asked;
    size_t committed;
    size_t reserved;
  };
  constexpr size_t kGranule = 64 * 1024;
  constexpr uint32_t kPicture = 640 * 360 * 3 / 2;
  constexpr size_t kPictureCommit = (kPicture + 32 + 4095) / 4096 * 4096;
  for (const Case& c : {Case{100, kGranule, kGranule}, Case{kPicture, kPictureCommit, 6 * kGranule}}) {
    SCOPED_TRACE(c.asked);
    ovx_engine::VideoFrame frame;
    ASSERT_EQ(frame.VerifyAndAllocate(c.asked), 0);
    MEMORY_BASIC_INFORMATION block{};
    ASSERT_NE(VirtualQuery(frame.Buffer(), &block, sizeof(block)), 0u);
    auto* base = static_cast<uint8_t*>(block.AllocationBase);
    ASSERT_NE(VirtualQuery(base, &block, sizeof(block)), 0u);
    EXPECT_EQ(block.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(block.RegionSize, c.committed);
    // Everything the frame has is its own to use, up to the end of its pages, and its size stays what was asked.
    EXPECT_EQ(frame.Size(), c.asked);
    const uint32_t usable = static_cast<uint32_t>(base + c.committed - frame.Buffer());
    uint8_t* const buffer = frame.Buffer();
    ASSERT_EQ(frame.VerifyAndAllocate(usable), 0);
    EXPECT_EQ(frame.Buffer(), buffer);
    MEMORY_BASIC_INFORMATION next{};
    ASSERT_NE(VirtualQuery(base + c.reserved, &next, sizeof(next)), 0u);
    EXPECT_NE(next.AllocationBase, base) << "the buffer spills into a further granule";
  }
}

}  // namespace
