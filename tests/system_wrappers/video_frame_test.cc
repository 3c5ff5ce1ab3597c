#include "system_wrappers/video_frame.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/allocator_bytes.h"
#include "system_wrappers/aligned_malloc.h"

namespace {

using ovx_engine::VideoFrame;

void Fill(VideoFrame& f, uint32_t n, uint8_t seed) {
  ASSERT_EQ(f.VerifyAndAllocate(n), 0);
  for (uint32_t i = 0; i < n; ++i) f.Buffer()[i] = static_cast<uint8_t>(seed + i);
  ASSERT_EQ(f.SetLength(n), 0);
}

TEST(VideoFrame, GrowsKeepingContentAndNeverShrinks) {
  VideoFrame f;
  EXPECT_EQ(f.VerifyAndAllocate(0), -1);
  EXPECT_EQ(f.RawVideoType(), ovx_engine::kRawVideoTypeUnknown);
  Fill(f, 100, 3);
  uint8_t* first = f.Buffer();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  EXPECT_EQ(f.VerifyAndAllocate(50), 0);
  EXPECT_EQ(f.Buffer(), first);
  // The size is what was asked for (callers see it); growing within the pages the buffer has keeps it.
  EXPECT_EQ(f.Size(), 100u);
  ASSERT_EQ(f.VerifyAndAllocate(4000), 0);
  EXPECT_EQ(f.Size(), 4000u);
  if (ovx_engine::AlignedMalloc16UsableBytes(ovx_engine::kAligned16PageBytes) >= 4000) {
    EXPECT_EQ(f.Buffer(), first);
  }
  EXPECT_EQ(f.SetLength(4000), 0);
  f.Buffer()[3999] = 1;
  EXPECT_EQ(f.SetLength(4001), -1);
  ASSERT_EQ(f.SetLength(100), 0);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(f.Buffer()[i], static_cast<uint8_t>(3 + i));
  // A picture's buffer takes whole pages: the frame may grow into all of the last one without moving.
  const uint32_t picture = 1280 * 720 * 3 / 2;
  ASSERT_EQ(f.VerifyAndAllocate(picture), 0);
  EXPECT_EQ(f.Size(), picture);
  uint8_t* const pages = f.Buffer();
  const uint32_t usable = static_cast<uint32_t>(ovx_engine::AlignedMalloc16UsableBytes(picture));
  ASSERT_EQ(f.VerifyAndAllocate(usable), 0);
  EXPECT_EQ(f.Buffer(), pages);
  EXPECT_EQ(f.Size(), usable);
  f.Buffer()[f.Size() - 1] = 2;
  const uint32_t grown = f.Size();
  EXPECT_EQ(f.VerifyAndAllocate(0xFFFFFFF0u), -1);
  EXPECT_EQ(f.Size(), grown);
}

// Picture buffers are made and freed on the engine's short-lived threads: the C allocator must not hold them, or
// every thread's arena comes to keep the largest picture it ever saw.
TEST(VideoFrame, PictureBuffersAreNotTheAllocators) {
  if (!ovx_test::AllocatorBytesInUse()) GTEST_SKIP() << "the allocator cannot tell what it holds here";
  const uint64_t before = *ovx_test::AllocatorBytesInUse();
  {
    VideoFrame f;
    Fill(f, 1280 * 720 * 3 / 2, 7);
    VideoFrame copy;
    ASSERT_EQ(copy.CopyFrame(f), 0);
    // A small picture too.
    VideoFrame small;
    Fill(small, 160 * 90 * 3 / 2, 3);
    void* scratch = ovx_engine::AlignedMalloc16(640 * 360 * 3 / 2);
    ASSERT_NE(scratch, nullptr);
    EXPECT_LT(*ovx_test::AllocatorBytesInUse(), before + 16 * 1024);
    ovx_engine::AlignedFree16(scratch);
    EXPECT_EQ(copy.Buffer()[1280 * 720], f.Buffer()[1280 * 720]);
  }
}

TEST(VideoFrame, CopyCarriesDataAndDescriptionButNotLocalFields) {
  VideoFrame src;
  Fill(src, 64, 9);
  src.SetTimeStamp(90000);
  src.SetWidth(8);
  src.SetHeight(4);
  src.SetRenderTime(1234);
  src.SetRawVideoType(0);
  src.SetCaptureTime(777);
  src.stage_word16 = 5;
  src.stage_byte = 6;
  src.local_byte = 7;
  src.local_word = 8;
  src.stage_words[1] = 9;

  VideoFrame dst;
  ASSERT_EQ(dst.CopyFrame(src), 0);
  EXPECT_EQ(std::memcmp(dst.Buffer(), src.Buffer(), 64), 0);
  EXPECT_EQ(dst.Length(), 64u);
  EXPECT_EQ(dst.TimeStamp(), 90000u);
  EXPECT_EQ(dst.Width(), 8);
  EXPECT_EQ(dst.RenderTimeMs(), 1234);
  EXPECT_EQ(dst.RawVideoType(), 0);
  EXPECT_EQ(dst.CaptureTimeMs(), 777u);
  EXPECT_EQ(dst.stage_word16, 5);
  EXPECT_EQ(dst.stage_byte, 6);
  EXPECT_EQ(dst.stage_words[1], 9);
  EXPECT_EQ(dst.local_byte, 0);
  EXPECT_EQ(dst.local_word, 0u);

  VideoFrame empty;
  EXPECT_EQ(dst.CopyFrame(empty), -1);
  EXPECT_EQ(dst.Length(), 64u);
}

TEST(VideoFrame, SwapTwiceRestoresAndFreeKeepsTheType) {
  VideoFrame a, b;
  Fill(a, 32, 1);
  a.SetWidth(2);
  a.SetRawVideoType(2);
  uint8_t* a_buffer = a.Buffer();
  a.SwapFrame(b);
  EXPECT_EQ(b.Buffer(), a_buffer);
  EXPECT_EQ(a.Buffer(), nullptr);
  EXPECT_EQ(b.Width(), 2);
  b.SwapFrame(a);
  EXPECT_EQ(a.Buffer(), a_buffer);
  EXPECT_EQ(a.Length(), 32u);
  EXPECT_EQ(b.Size(), 0u);
  a.Free();
  EXPECT_EQ(a.Buffer(), nullptr);
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(a.Width(), 0);
  EXPECT_EQ(a.RawVideoType(), 2);
}

// A view shows its source's pixels under its own description; nothing done to the view's frame frees, moves or
// writes the source's buffer.
TEST(PictureView, RefusesToGrowCopyOrSwapAndFreesNothing) {
  VideoFrame source;
  Fill(source, 64, 7);
  source.SetTimeStamp(1234);
  uint8_t* const pixels = source.Buffer();
  VideoFrame other;
  Fill(other, 16, 90);
  {
    ovx_engine::PictureView view(source);
    VideoFrame& frame = view.frame();
    EXPECT_EQ(frame.Buffer(), pixels);
    frame.SetTimeStamp(99);
    EXPECT_EQ(frame.VerifyAndAllocate(64), 0);  // within what it shows
    EXPECT_EQ(frame.VerifyAndAllocate(1 << 20), -1);
    EXPECT_EQ(frame.CopyFrame(other), -1);
    EXPECT_EQ(frame.SwapFrame(other), -1);
    EXPECT_EQ(other.SwapFrame(frame), -1);
    EXPECT_EQ(other.Length(), 16u);
    EXPECT_EQ(frame.Buffer(), pixels);
    frame.Free();  // lets go of the pixels; the frame may then have a buffer of its own
    EXPECT_EQ(frame.Buffer(), nullptr);
    EXPECT_EQ(frame.VerifyAndAllocate(32), 0);
    EXPECT_NE(frame.Buffer(), pixels);
  }
  ASSERT_EQ(source.Buffer(), pixels);
  EXPECT_EQ(source.TimeStamp(), 1234u);
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(source.Buffer()[i], static_cast<uint8_t>(7 + i)) << i;
}

TEST(GrowableBuffer, AssignGrowsAndIgnoresNull) {
  ovx_engine::GrowableBuffer buffer;
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  buffer.Assign(nullptr, 5);
  EXPECT_EQ(buffer.length(), 0u);
  buffer.Assign(bytes, 5);
  EXPECT_EQ(buffer.length(), 5u);
  buffer.Assign(bytes, 2);
  EXPECT_EQ(buffer.capacity(), 5u);
  EXPECT_EQ(buffer.length(), 2u);
  EXPECT_EQ(buffer.data()[1], 2);
}

TEST(SharedRecords, InitialValues) {
  const ovx_engine::DataHookFrameInfo info;
  EXPECT_EQ(info.raw_video_type, 99);
  EXPECT_EQ(info.codec_type, 23);
  const ovx_engine::FrameInfoRecord record;
  EXPECT_EQ(record.words[0], 0);
  EXPECT_EQ(record.words[1], -1);
  EXPECT_EQ(record.words[10], 0);
}

}  // namespace
