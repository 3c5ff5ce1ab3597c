#include "common_video/buffer/image_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "system_wrappers/aligned_malloc.h"

namespace ovx_engine {
namespace {

TEST(ImageBuffer, GrowsAlignedAndKeepsTheContent) {
  uint8_t* buffer = nullptr;
  ASSERT_TRUE(VerifyAndAllocate(&buffer, 0, 100));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 16, 0u);
  EXPECT_GE(buffer[-1], 1);
  EXPECT_LE(buffer[-1], 16);
  for (int i = 0; i < 100; ++i) buffer[i] = static_cast<uint8_t>(i);
  uint8_t* const first = buffer;
  EXPECT_TRUE(VerifyAndAllocate(&buffer, 100, 100));  // never shrinks, never moves for the same size
  EXPECT_EQ(buffer, first);
  ASSERT_TRUE(VerifyAndAllocate(&buffer, 100, 5000));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(buffer[i], i);
  buffer[4999] = 1;  // the grown size is usable (checked by the sanitizers)
  uint8_t* const grown = buffer;
  EXPECT_FALSE(VerifyAndAllocate(&buffer, 5000, 2147483632u));
  EXPECT_EQ(buffer, grown);
  AlignedFree16(buffer);
}

TEST(ImageBuffer, ScratchBlocksAreZeroAndFreedOnce) {
  uint8_t* block = AllocateZeroedBuffer(64);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0);
  FreeBuffer(&block);
  EXPECT_EQ(block, nullptr);
  FreeBuffer(&block);  // a second release does nothing
  EXPECT_EQ(block, nullptr);
}

}  // namespace
}  // namespace ovx_engine
