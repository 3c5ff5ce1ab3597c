#include <gtest/gtest.h>

#include "ovx/h265_decoder.h"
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
  EXPECT_EQ(ToFrameType(6), kFrameEmpty);
  EXPECT_EQ(ToFrameType(-1), kFrameEmpty);
  EXPECT_EQ(ToEncoderFrameType(kVideoFrameKey), kEncKeyFrame);
  EXPECT_EQ(ToEncoderFrameType(kVideoFrameDelta), kEncDeltaFrame);
  EXPECT_EQ(ToEncoderFrameType(kVideoFrameGolden), kEncGoldenFrame);
  EXPECT_EQ(ToEncoderFrameType(kVideoFrameRefDelta), kEncRefDeltaFrame);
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

TEST(H265DecoderHeader, CompilesAsC) { EXPECT_EQ(ovx_h265_header_is_c(), IH265D_DISPLAY_ORDER); }

}  // namespace
}  // namespace ovx_engine
