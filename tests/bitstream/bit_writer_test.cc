/*
 * Checks the bytes that BitWriter packs and the code lengths that go with its Exp-Golomb codes.
 */
#include "bitstream/bit_writer.h"

#include <gtest/gtest.h>

namespace ovx_bitstream {
namespace {

TEST(BitWriter, PacksFieldsMsbFirst) {
  BitWriter writer;
  writer.PutBits(0x5, 3);
  writer.PutBits(0x1ffff, 5);  // only the low five bits count
  writer.PutBits(0xdeadbeef, 32);
  writer.PutUe(3);  // 00100
  EXPECT_EQ(writer.BitCount(), 45u);
  writer.PutTrailingBits();  // 1 then zeros
  const auto bytes = writer.Take();
  // 101 and 11111 make bf; 00100, the stop bit and two zeros make 24. Take also empties the
  // writer.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xbf, 0xde, 0xad, 0xbe, 0xef, 0x24}));
  EXPECT_EQ(writer.BitCount(), 0u);
}

TEST(BitWriter, ExpGolombLengths) {
  EXPECT_EQ(UeBitLength(0), 1);
  EXPECT_EQ(UeBitLength(1), 3);
  // 6 + 1 has three bits, so two zeros lead it: 5 in all. 7 + 1 has four, hence 7.
  EXPECT_EQ(UeBitLength(6), 5);
  EXPECT_EQ(UeBitLength(7), 7);
  EXPECT_EQ(UeBitLength(0xfffffffeu), 63);
  EXPECT_EQ(SeBitLength(-1), 3);
  EXPECT_EQ(SeBitLength(2), 5);
}

}  // namespace
}  // namespace ovx_bitstream
