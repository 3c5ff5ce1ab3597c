#include "video_render/render_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common_video/colour/colour_convert.h"

namespace ovx_engine {
namespace {

TEST(RenderBitmapTest, RowsArePaddedToWholeWordsAndBottomUp) {
  struct Case {
    uint32_t width;
    BitmapKind kind;
    uint32_t stride;
  } const cases[] = {
      {642, BitmapKind::kBgr24BottomUp, 1928},  // 1926 bytes of pixels
      {640, BitmapKind::kBgr24BottomUp, 1920},
      {3, BitmapKind::kBgr24BottomUp, 12},
      {3, BitmapKind::kBgra32BottomUp, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    RenderBitmap bitmap;
    ASSERT_TRUE(bitmap.Prepare(c.width, 4, c.kind));
    EXPECT_EQ(bitmap.stride(), c.stride);
    EXPECT_EQ(bitmap.bytes().size(), size_t{c.stride} * 4);
  }

  // A grey I420 picture of an odd-word width: every row's pixels grey, every padding byte untouched.
  const uint32_t w = 6, h = 4;
  std::vector<uint8_t> i420(w * h * 3 / 2, 128);
  for (uint32_t i = 0; i < w * h; ++i) i420[i] = 180;
  RenderBitmap bitmap;
  ASSERT_TRUE(bitmap.Prepare(w, h, BitmapKind::kBgr24BottomUp));
  ASSERT_EQ(bitmap.stride(), 20u);
  bitmap.ConvertI420(i420.data());
  const auto bytes = bitmap.bytes();
  const double grey = (180 - 16) * 255.0 / 219;  // luma 180 taken from video range to full range
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t x = 0; x < w * 3; ++x) EXPECT_NEAR(bytes[row * 20 + x], grey, 2) << row << " " << x;
    EXPECT_EQ(bytes[row * 20 + 18], 0);
    EXPECT_EQ(bytes[row * 20 + 19], 0);
  }

  // 32-bit pictures come top row first and are kept bottom row first.
  RenderBitmap bgra;
  ASSERT_TRUE(bgra.Prepare(2, 3, BitmapKind::kBgra32BottomUp));
  std::vector<uint8_t> picture(2 * 3 * 4);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i / 8);  // row number
  bgra.CopyBgra(picture.data());
  EXPECT_EQ(bgra.bytes()[0], 2);
  EXPECT_EQ(bgra.bytes()[2 * 8], 0);
}

TEST(RenderBitmapTest, ItChangesOnlyWithSizeOrKindAndKeepsTheOldOneOnFailure) {
  RenderBitmap bitmap;
  EXPECT_TRUE(bitmap.empty());
  ASSERT_TRUE(bitmap.Prepare(16, 8, BitmapKind::kBgr24BottomUp));
  bitmap.bytes()[0] = 7;
  ASSERT_TRUE(bitmap.Prepare(16, 8, BitmapKind::kBgr24BottomUp));
  EXPECT_EQ(bitmap.bytes()[0], 7);  // same size and kind: the same bitmap

  // A same-size picture of the other kind gets a bitmap of its own layout: 4 bytes a pixel.
  ASSERT_TRUE(bitmap.Prepare(16, 8, BitmapKind::kBgra32BottomUp));
  EXPECT_EQ(bitmap.bytes().size(), 16u * 4 * 8);
  EXPECT_EQ(bitmap.bytes()[0], 0);

  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 8}, {16, 0}, {RenderBitmap::kMaxSide + 1, 8}}) {
    EXPECT_FALSE(bitmap.Prepare(w, h, BitmapKind::kBgr24BottomUp));
  }
  EXPECT_FALSE(bitmap.Prepare(16, 8, BitmapKind::kNone));
  EXPECT_EQ(bitmap.width(), 16u);
  EXPECT_EQ(bitmap.kind(), BitmapKind::kBgra32BottomUp);
  EXPECT_EQ(bitmap.bytes().size(), 16u * 4 * 8);
  // A conversion of the wrong kind leaves the bitmap alone rather than writing 3-byte rows into it.
  std::vector<uint8_t> i420(16 * 8 * 3 / 2, 200);
  bitmap.ConvertI420(i420.data());
  EXPECT_EQ(bitmap.bytes()[0], 0);
}

TEST(RenderBitmapTest, CopyRowsHonoursThePitch) {
  const std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6};
  std::vector<uint8_t> destination(2 * 5, 0xEE);
  CopyRows(source.data(), 3, 2, destination.data(), 5);
  EXPECT_EQ(destination, (std::vector<uint8_t>{1, 2, 3, 0xEE, 0xEE, 4, 5, 6, 0xEE, 0xEE}));
}

// Packed rows spread in place to a pitch lie where CopyRows puts them, with zeroed gaps, and nothing is
// written past the last row's pixels: each buffer is exactly (rows - 1) x pitch + row bytes long.
TEST(RenderBitmapTest, SpreadRowsLaysPackedRowsOutAtThePitchInPlace) {
  struct Case {
    uint32_t row_bytes, rows, pitch;
  } const cases[] = {{3, 2, 5}, {1288, 240, 1536}, {7, 5, 7}, {4, 1, 64}, {5760, 3, 5824}, {1, 9, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row_bytes << " " << c.rows << " " << c.pitch);
    std::vector<uint8_t> packed(size_t{c.row_bytes} * c.rows);
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(1 + i % 251);
    const size_t size = size_t{c.pitch} * (c.rows - 1) + c.row_bytes;
    std::vector<uint8_t> expected(size, 0);
    CopyRows(packed.data(), c.row_bytes, c.rows, expected.data(), c.pitch);
    std::vector<uint8_t> bytes(size, 0xEE);
    std::copy(packed.begin(), packed.end(), bytes.begin());
    SpreadRows(bytes.data(), c.row_bytes, c.rows, c.pitch);
    EXPECT_EQ(bytes, expected);
  }

  // A padded bitmap holds what the converter's packed rows give, row for row.
  const uint32_t w = 6, h = 4, stride = 20;
  std::vector<uint8_t> i420(w * h * 3 / 2);
  for (size_t i = 0; i < i420.size(); ++i) i420[i] = static_cast<uint8_t>(40 + 9 * i);
  std::vector<uint8_t> packed(w * 3 * h);
  ColorConvertFromI420(kColourRgb24BottomUp, i420.data(), packed.data(), w, h, w, w);
  std::vector<uint8_t> expected(stride * h, 0);
  CopyRows(packed.data(), w * 3, h, expected.data(), stride);
  RenderBitmap bitmap;
  ASSERT_TRUE(bitmap.Prepare(w, h, BitmapKind::kBgr24BottomUp));
  bitmap.ConvertI420(i420.data());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bitmap.bytes().begin(), bitmap.bytes().end()));
}

TEST(RenderBitmapTest, AReleasedBitmapIsMadeAgainForTheSameSize) {
  RenderBitmap bitmap;
  ASSERT_TRUE(bitmap.Prepare(16, 8, BitmapKind::kBgr24BottomUp));
  bitmap.Release();
  EXPECT_TRUE(bitmap.empty());
  EXPECT_TRUE(bitmap.bytes().empty());
  ASSERT_TRUE(bitmap.Prepare(16, 8, BitmapKind::kBgr24BottomUp));
  EXPECT_EQ(bitmap.bytes().size(), 48u * 8);
}

}  // namespace
}  // namespace ovx_engine
