#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "video_engine/krtp/krtp_transport_factory.h"

namespace ovx_engine {
namespace {

// The blocks the buffer takes and gives back; a refusal still records the size asked for.
struct Allocations {
  int taken = 0;
  int freed = 0;
  bool refuse = false;
  size_t asked = 0;
};
Allocations g_allocations;

void* Take(size_t bytes) {
  g_allocations.asked = bytes;
  if (g_allocations.refuse) return nullptr;
  ++g_allocations.taken;
  return std::malloc(bytes);
}

void Give(void* block) {
  if (block == nullptr) return;
  ++g_allocations.freed;
  std::free(block);
}

TEST(KrtpFrameBuffer, LimitFollowsTheCodecSize) {
  struct Case {
    uint32_t width, height, bytes;
  };
  for (const Case& c :
       {Case{0, 0, 256 * 1024}, Case{640, 360, 640 * 360 * 3 / 2},
        Case{1920, 1088, KrtpFrameDecoder::kFrameBufferBytes}, Case{65535, 65535, 4096 * 2304 * 3 / 2}}) {
    EXPECT_EQ(KrtpFrameDecoder::FrameBufferBytes(c.width, c.height), c.bytes) << c.width << "x" << c.height;
  }
}

// The buffer starts small, grows with the frames (some to spare), is reused by the frames that fit, refuses
// a frame past the limit alone, follows a lowered limit, and starts again after memory ran out.
TEST(KrtpFrameBuffer, GrowsWithTheFramesWithinTheLimit) {
  g_allocations = {};
  const uint32_t limit = KrtpFrameDecoder::FrameBufferBytes(640, 360);
  KrtpFrameBuffer buffer(limit, &Take, &Give);
  uint8_t* first = buffer.Prepare();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(buffer.capacity(), KrtpFrameBuffer::kFirstBytes);
  EXPECT_EQ(buffer.Prepare(), first);
  EXPECT_EQ(buffer.Room(1000), first);
  EXPECT_EQ(g_allocations.taken, 1);

  uint8_t* grown = buffer.Room(100000);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(buffer.capacity(), 150000u);
  EXPECT_EQ(g_allocations.freed, 1);  // the small buffer went first
  std::memset(grown, 0xAB, buffer.capacity());
  EXPECT_EQ(buffer.Room(140000), grown);
  EXPECT_EQ(g_allocations.taken, 2);
  ASSERT_NE(buffer.Room(300000), nullptr);
  EXPECT_EQ(buffer.capacity(), limit);  // the spare stops at the limit

  uint8_t* const full = buffer.data();
  EXPECT_EQ(buffer.Room(limit + 1), nullptr);
  EXPECT_EQ(buffer.data(), full);
  EXPECT_EQ(buffer.capacity(), limit);
  EXPECT_EQ(buffer.Room(10), full);
  EXPECT_EQ(g_allocations.taken, 3);

  // A smaller codec: no frame fills past its limit from now on, and the larger buffer goes before the next.
  const uint32_t lower = KrtpFrameDecoder::FrameBufferBytes(320, 180);
  buffer.SetLimit(lower);
  EXPECT_EQ(buffer.capacity(), lower);
  EXPECT_EQ(buffer.Room(lower + 1), nullptr);
  ASSERT_NE(buffer.Prepare(), nullptr);
  EXPECT_EQ(buffer.capacity(), KrtpFrameBuffer::kFirstBytes);
  EXPECT_EQ(g_allocations.freed, 3);

  g_allocations.refuse = true;
  EXPECT_EQ(buffer.Room(200000), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(buffer.Prepare(), nullptr);
  g_allocations.refuse = false;
  ASSERT_NE(buffer.Prepare(), nullptr);
  EXPECT_EQ(buffer.capacity(), KrtpFrameBuffer::kFirstBytes);
  EXPECT_EQ(g_allocations.taken - g_allocations.freed, 1);
}

// Near the top of 32 bits the room to spare is worked out without wrapping: what is asked for is never
// less than the frame.
TEST(KrtpFrameBuffer, SpareRoomDoesNotWrapAt32Bits) {
  g_allocations = {};
  constexpr uint32_t kLimit = std::numeric_limits<uint32_t>::max();
  KrtpFrameBuffer buffer(kLimit, &Take, &Give);
  g_allocations.refuse = true;
  EXPECT_EQ(buffer.Room(0xF0000000u), nullptr);
  EXPECT_EQ(g_allocations.asked, size_t{kLimit});
  EXPECT_EQ(buffer.Room(0x60000000u), nullptr);
  EXPECT_EQ(g_allocations.asked, size_t{0x90000000u});
}

}  // namespace
}  // namespace ovx_engine
