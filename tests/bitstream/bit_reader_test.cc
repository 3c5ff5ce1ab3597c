/*
 * Drives BitReader over hand-laid bytes and over codes that BitWriter produced, which holds the
 * two to the same bit order and Exp-Golomb mapping. A read moves the position forward, so an
 * expectation depends on the calls before it. Running out of data gives zeros and sets failed(),
 * which later reads leave set.
 */
#include "bitstream/bit_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "bitstream/bit_writer.h"

namespace ovx_bitstream {
namespace {

TEST(BitReader, ReadsFixedFieldsAcrossRefills) {
  const std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0x80, 0xff, 0x01, 0x02, 0x03, 0x04, 0x05};
  // Four bits and then twelve split the ff byte, giving f and f01. PeekBits leaves the position
  // alone, so the next 24 bits begin with the same 02 03.
  BitReader reader(data);
  EXPECT_EQ(reader.ReadBits(32), 0x12345678u);
  EXPECT_EQ(reader.ReadBits(8), 0x80u);
  EXPECT_EQ(reader.ReadBits(4), 0xfu);
  EXPECT_EQ(reader.ReadBits(12), 0xf01u);
  EXPECT_EQ(reader.PeekBits(16), 0x0203u);
  EXPECT_EQ(reader.ReadBits(24), 0x020304u);
  EXPECT_EQ(reader.BitPosition(), 80u);
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(reader.ReadBits(8), 0x05u);
  EXPECT_FALSE(reader.failed());
}

TEST(BitReader, ExhaustionReadsZerosAndFailsWithoutOverrun) {
  const std::vector<uint8_t> data = {0xab, 0xcd, 0xef};
  BitReader reader(std::span<const uint8_t>(data.data(), 3));
  EXPECT_EQ(reader.ReadBits(20), 0xabcdeu);
  EXPECT_EQ(reader.ReadBits(8), 0xf0u);  // the four bits that exist, then zeros
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.BitPosition(), 24u);
  EXPECT_EQ(reader.ReadBits(32), 0u);
  EXPECT_EQ(reader.ReadUe(), 0u);
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.BitPosition(), 24u);

  BitReader empty;
  EXPECT_EQ(empty.ReadBit(), 0u);
  EXPECT_TRUE(empty.failed());
  EXPECT_FALSE(empty.MoreRbspData());
}

TEST(BitReader, ExpGolombOverTheFullRange) {
  // The largest ue(v) is 0xfffffffe, since the value plus one must fit in 32 bits. A negative v is
  // coded as -2v, so -2147483647 lands on that top code and -2147483648 has none.
  const std::vector<uint32_t> ue = {0, 1, 2, 3, 7, 254, 65534, 65535, 65536, 0x7fffffffu, 0xfffffffeu};
  const std::vector<int32_t> se = {0, 1, -1, 2, -2, 32767, -32768, 2147483647, -2147483647};
  BitWriter writer;
  for (uint32_t v : ue) writer.PutUe(v);
  for (int32_t v : se) writer.PutSe(v);
  writer.PutTrailingBits();
  const auto bytes = writer.Take();
  BitReader reader(bytes);
  for (uint32_t v : ue) EXPECT_EQ(reader.ReadUe(), v);
  for (int32_t v : se) EXPECT_EQ(reader.ReadSe(), v);
  EXPECT_FALSE(reader.failed());
  EXPECT_FALSE(reader.MoreRbspData());
}

TEST(BitReader, ShortCodesAndNonCodewords) {
  // 1 010 011 00100 -> 0 1 2 3, then a 1 bit for te(v) with range 1.
  const std::vector<uint8_t> data = {0b10100110, 0b01001000};
  BitReader reader(data);
  EXPECT_EQ(reader.ReadUe(), 0u);
  EXPECT_EQ(reader.ReadUe(), 1u);
  EXPECT_EQ(reader.ReadUe(), 2u);
  EXPECT_EQ(reader.ReadUe(), 3u);
  // With range 1, te(v) is a single inverted bit: the 1 reads as 0.
  EXPECT_EQ(reader.ReadTe(1), 0u);
  EXPECT_FALSE(reader.failed());

  const std::vector<uint8_t> zeros(5, 0);  // 40 zero bits: no codeword
  BitReader bad(zeros);
  bad.ReadUe();
  EXPECT_TRUE(bad.failed());
}

TEST(BitReader, MoreRbspDataAndAlignment) {
  struct Case {
    std::vector<uint8_t> bytes;
    int skip;
    bool more;
  };
  // The last 1 bit of the data is the stop bit. Seven bits into 01 80, the 1 that ends the first
  // byte is still data; eight bits in, only the stop bit is left.
  const Case cases[] = {
      {{0x80}, 0, false},        // only the stop bit
      {{0x80, 0x00}, 0, false},  // stop bit then trailing zero bytes
      {{0xc0}, 0, true},         // one data bit before the stop bit
      {{0xc0}, 1, false},       {{0x01, 0x80}, 8, false}, {{0x01, 0x80}, 7, true},
  };
  for (const auto& c : cases) {
    BitReader reader(c.bytes);
    reader.SkipBits(static_cast<size_t>(c.skip));
    EXPECT_EQ(reader.MoreRbspData(), c.more) << c.skip;
  }
  const std::vector<uint8_t> data = {0xff, 0x5a};
  BitReader reader(data);
  reader.ReadBits(3);
  // Aligning moves from bit 3 to bit 8; the second call, already there, must not skip the 5a byte.
  reader.ByteAlign();
  EXPECT_EQ(reader.BitPosition(), 8u);
  reader.ByteAlign();
  EXPECT_EQ(reader.ReadBits(8), 0x5au);
}

}  // namespace
}  // namespace ovx_bitstream
