/*
 * Strips the Huffman tables from an encoded JPEG, has RepairMjpegFrame put standard ones in, and
 * compares the decoded pictures, then tries frames that cannot be repaired.
 */
#include <gtest/gtest.h>

#include <vector>

#include "video_capture/mjpeg_repair.h"
#include "video_capture/mjpeg_test_frames.h"

namespace ovx_engine {
namespace {

using ovx_test::DecodedPicture;
using ovx_test::EncodedPicture;
using ovx_test::WithoutTables;

TEST(MjpegRepairTest, AFrameWithoutTablesDecodesAsWithThem) {
  const std::vector<uint8_t> jpeg = EncodedPicture();
  const std::vector<uint8_t> bare = WithoutTables(jpeg);
  ASSERT_LT(bare.size(), jpeg.size());

  std::vector<uint8_t> repaired;
  EXPECT_EQ(RepairMjpegFrame(jpeg, repaired), MjpegTables::kPresent);
  ASSERT_EQ(RepairMjpegFrame(bare, repaired), MjpegTables::kInserted);
  EXPECT_EQ(repaired.size(), bare.size() + 432);
  const std::vector<uint8_t> expected = DecodedPicture(jpeg);
  // Two failed decodes would both give an empty picture and compare equal below.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(DecodedPicture(repaired), expected);

  // Tables that come only after the scan starts are too late: the standard ones go in.
  std::vector<uint8_t> late = bare;
  // An empty table segment, whose length of 2 covers just the length field itself, goes in before
  // the last two bytes.
  late.insert(late.end() - 2, {0xFF, 0xC4, 0x00, 0x02});
  EXPECT_EQ(RepairMjpegFrame(late, repaired), MjpegTables::kInserted);

  // The limit is one byte short of the repaired size checked above.
  EXPECT_EQ(RepairMjpegFrame(bare, repaired, bare.size() + 431), MjpegTables::kTooLarge);
  EXPECT_EQ(RepairMjpegFrame(std::vector<uint8_t>{0xFF, 0xD8, 0x00, 0x11}, repaired), MjpegTables::kNoScan);
  EXPECT_EQ(RepairMjpegFrame({}, repaired), MjpegTables::kNoScan);
}

}  // namespace
}  // namespace ovx_engine
