/*
 * Checks small pieces of the video coding layer without a running engine: the mapping between
 * frame types and the encoder's numbers, the defaults of an encoded image, and a pair of callbacks
 * that allocate and free memory. The large-block test measures what the C allocator holds around
 * each request and skips where that cannot be told. The last test calls a function with C linkage
 * to show that the decoder's header also compiles as C.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ovx/h265_decoder.h"
#include "support/allocator_bytes.h"
#include "video_coding/codec_interface.h"
#include "video_coding/encoded_image.h"

extern "C" int ovx_h265_header_is_c(void);

namespace ovx_engine {
namespace {

TEST(FrameTypes, ConvertBothWays) {
  struct Row {
    int32_t encoder;
    FrameType frame;
  };
  const Row rows[] = {{0, kVideoFrameKey},      {1, kVideoFrameDelta}, {2, kVideoFrameGolden},
                      {3, kVideoFrameRefDelta}, {4, kFrameEmpty},      {5, kVideoFrameMarked}};
  for (const Row& row : rows) EXPECT_EQ(ToFrameType(row.encoder), row.frame) << row.encoder;
  // Numbers on either side of 0 to 5 fall back to the empty frame.
  EXPECT_EQ(ToFrameType(6), kFrameEmpty);
  EXPECT_EQ(ToFrameType(-1), kFrameEmpty);
  EXPECT_EQ(ToEncoderFrameType(kVideoFrameKey), kEncKeyFrame);
  EXPECT_EQ(ToEncoderFrameType(kVideoFrameDelta), kEncDeltaFrame);
  EXPECT_EQ(ToEncoderFrameType(kVideoFrameGolden), kEncGoldenFrame);
  EXPECT_EQ(ToEncoderFrameType(kVideoFrameRefDelta), kEncRefDeltaFrame);
  // Marked and empty frames share the skip value, so the way back cannot tell them apart.
  EXPECT_EQ(ToEncoderFrameType(kVideoFrameMarked), kEncSkipFrame);
  EXPECT_EQ(ToEncoderFrameType(kFrameEmpty), kEncSkipFrame);
}

TEST(EncodedImage, DefaultsAreDeltaAndUnknownCodec) {
  EncodedImage image;
  EXPECT_EQ(image._frameType, kEncDeltaFrame);
  EXPECT_EQ(image._codecType, kVideoCodecUnknown);
  EXPECT_EQ(image._buffer, nullptr);
  EXPECT_EQ(image._completeFrame, 0u);
}

TEST(CodecLibraryCallbacks, AllocateAndFree) {
  EXPECT_EQ(CodecAllocCallback(0, 0, 0), nullptr);
  void* block = CodecAllocCallback(0, 0, 64);
  ASSERT_NE(block, nullptr);
  CodecFreeCallback(0, 0, block);
  CodecFreeCallback(0, 0, nullptr);
}

// Instance memory must not stay with the arena of the thread that made the codec once it is freed: large
// blocks come from the system, so the C allocator never holds them.
TEST(CodecLibraryCallbacks, LargeBlocksBypassTheAllocator) {
  if (!ovx_test::AllocatorBytesInUse()) GTEST_SKIP() << "the allocator cannot tell what it holds here";
  for (const uint32_t size : {uint32_t{128 * 1024}, uint32_t{950 * 1024}, uint32_t{3 * 1024 * 1024}}) {
    const uint64_t before = *ovx_test::AllocatorBytesInUse();
    auto* block = static_cast<uint8_t*>(CodecAllocCallback(0, 0, size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    std::memset(block, 0x5A, size);
    const uint64_t held = *ovx_test::AllocatorBytesInUse();
    // The 64 KiB of slack absorbs small unrelated allocations, while even the smallest block, 128
    // KiB, would exceed it if the allocator held it.
    EXPECT_LT(held, before + 64 * 1024) << size;
    EXPECT_EQ(block[size - 1], 0x5A);
    CodecFreeCallback(0, 0, block);
  }
}

TEST(H265DecoderHeader, CompilesAsC) { EXPECT_EQ(ovx_h265_header_is_c(), IH265D_DISPLAY_ORDER); }

}  // namespace
}  // namespace ovx_engine
