#include <gtest/gtest.h>

#include <vector>

#include "common_video/jpeg/jpeg.h"
#include "video_capture/mjpeg_repair.h"

namespace ovx_engine {
namespace {

// A JPEG of a 64x48 gradient from the engine's own encoder, which writes the standard tables.
std::vector<uint8_t> EncodedPicture() {
  const uint32_t w = 64, h = 48, size = w * h * 3 / 2;
  std::vector<uint8_t> picture(size * 2);
  for (uint32_t i = 0; i < w * h; ++i) picture[i] = static_cast<uint8_t>((i % w) * 4 + (i / w));
  for (uint32_t i = w * h; i < size; ++i) picture[i] = static_cast<uint8_t>(100 + i % 50);
  RawImage image;
  image.width = w;
  image.height = h;
  image.buffer = picture.data();
  image.length = size;
  image.size = static_cast<uint32_t>(picture.size());
  EXPECT_EQ(JpegEncoder().Encode(image), 0);
  picture.resize(image.size);
  return picture;
}

// The frame with every DHT segment taken out, as such cameras send it.
std::vector<uint8_t> WithoutTables(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (jpeg[at + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
    at += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
  return out;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& jpeg) {
  RawImage out;
  if (JpegDecoder().Decode(jpeg, 0, out) != 0) return {};
  std::vector<uint8_t> pixels(out.buffer, out.buffer + out.length);
  AlignedFree16(out.buffer);
  return pixels;
}

TEST(MjpegRepairTest, AFrameWithoutTablesDecodesAsWithThem) {
  const std::vector<uint8_t> jpeg = EncodedPicture();
  const std::vector<uint8_t> bare = WithoutTables(jpeg);
  ASSERT_LT(bare.size(), jpeg.size());

  std::vector<uint8_t> repaired;
  EXPECT_EQ(RepairMjpegFrame(jpeg, repaired), MjpegTables::kPresent);
  ASSERT_EQ(RepairMjpegFrame(bare, repaired), MjpegTables::kInserted);
  EXPECT_EQ(repaired.size(), bare.size() + 432);
  const std::vector<uint8_t> expected = Decode(jpeg);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Decode(repaired), expected);

  EXPECT_EQ(RepairMjpegFrame(bare, repaired, bare.size() + 431), MjpegTables::kTooLarge);
  EXPECT_EQ(RepairMjpegFrame(std::vector<uint8_t>{0xFF, 0xD8, 0x00, 0x11}, repaired), MjpegTables::kNoScan);
  EXPECT_EQ(RepairMjpegFrame({}, repaired), MjpegTables::kNoScan);
}

}  // namespace
}  // namespace ovx_engine
