/*
 * Builds SEI units byte by byte, runs them through ParseSei and looks at what lands in the store.
 * The two tests cover which messages are kept, how the others are stepped over by their size, and
 * what happens when a size is too large or runs past the data.
 */
#include "h265_decoder/params/sei.h"

#include <gtest/gtest.h>

#include <vector>

#include "h265_decoder/param_writer.h"

namespace ovx_h265d {
namespace {

// Type and size are each coded as a run of 0xFF bytes worth 255 apiece plus a closing byte below
// 255: type 256 becomes FF 01, and an exact 255 becomes FF 00.
void AddMessage(std::vector<uint8_t>& rbsp, uint32_t type, const std::vector<uint8_t>& payload) {
  for (; type >= 255; type -= 255) rbsp.push_back(0xFF);
  rbsp.push_back(static_cast<uint8_t>(type));
  uint32_t size = static_cast<uint32_t>(payload.size());
  for (; size >= 255; size -= 255) rbsp.push_back(0xFF);
  rbsp.push_back(static_cast<uint8_t>(size));
  rbsp.insert(rbsp.end(), payload.begin(), payload.end());
}

TEST(SeiTest, KeepsUserDataAndLightLevelsAndSkipsTheRestBySize) {
  std::vector<uint8_t> rbsp;
  AddMessage(rbsp, 5, std::vector<uint8_t>(20, 0x11));   // unregistered user data: skipped
  AddMessage(rbsp, 256, std::vector<uint8_t>(3, 0x22));  // a two-byte type
  AddMessage(rbsp, 240, std::vector<uint8_t>(100, 0x33));
  AddMessage(rbsp, 144, {0x03, 0xE8, 0x01, 0x90, 0xAA, 0xBB});  // longer than its syntax: skipped by size
  // Equal bytes make the fields predictable at their own width: 0x0101 for 16 bits, 0x01010101 for
  // 32.
  AddMessage(rbsp, 137, std::vector<uint8_t>(24, 0x01));
  rbsp.push_back(0x80);
  H265D_SEI_STORE store;
  test::Messages messages;
  ASSERT_TRUE(ParseSei(rbsp, store, messages.log()));
  EXPECT_EQ(store.user_data_length, 100u);
  EXPECT_EQ(store.user_data[99], 0x33);
  EXPECT_EQ(store.max_content_light_level, 1000u);
  EXPECT_EQ(store.max_pic_average_light_level, 400u);
  EXPECT_EQ(store.display_primaries_x[0], 0x0101u);
  EXPECT_EQ(store.min_display_mastering_luminance, 0x01010101u);
}

TEST(SeiTest, RefusesOnlyOversizedUserData) {
  H265D_SEI_STORE store;
  test::Messages messages;
  std::vector<uint8_t> large;
  AddMessage(large, 4, std::vector<uint8_t>(5000, 0x44));  // any other type may be large
  large.push_back(0x80);
  EXPECT_TRUE(ParseSei(large, store, messages.log()));
  std::vector<uint8_t> user;
  AddMessage(user, 240, std::vector<uint8_t>(2049, 0x55));
  user.push_back(0x80);
  EXPECT_FALSE(ParseSei(user, store, messages.log()));
  // The store is shared by the parses of this test; the refused message must leave the length at
  // 0.
  EXPECT_EQ(store.user_data_length, 0u);
  // A size past the end of the unit reads what is there and stops.
  std::vector<uint8_t> cut = {240, 50, 1, 2, 3};
  EXPECT_TRUE(ParseSei(cut, store, messages.log()));
  EXPECT_EQ(store.user_data_length, 3u);
}

}  // namespace
}  // namespace ovx_h265d
