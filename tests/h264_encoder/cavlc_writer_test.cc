// The CAVLC residual writer at its level escapes, bit for bit, and the QP change that both entropy
// writers code.
#include <gtest/gtest.h>

#include <string>

#include "h264_encoder/entropy/cavlc_writer.h"
#include "h264_encoder/slice/slice_coder.h"

namespace ovx_h264e {
namespace {

std::string Bits(const uint8_t* data, int64_t count) {
  std::string s;
  for (int64_t i = 0; i < count; ++i) s += ((data[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

// A 4x4 block whose only level is its last one: the level is written with suffixLength 0 and, as the
// first level after fewer than three trailing ones, with levelCode 2v - 4 (-2v - 3 when negative).
struct EscapeCase {
  int level;
  std::string level_bits;
};

TEST(CavlcWriter, LevelEscapesAtTheirBoundaries) {
  const EscapeCase cases[] = {
      // levelCode 12 and 13: prefixes 12 and 13, no suffix.
      {8, std::string(12, '0') + "1"},
      {-8, std::string(13, '0') + "1"},
      // levelCode 14 and 29: prefix 14 and four bits of levelCode - 14.
      {9, std::string(14, '0') + "1" + "0000"},
      // levelCode 30: prefix 15, X = 0.
      {17, std::string(15, '0') + "1" + std::string(12, '0')},
      // X = 4095: the last value of prefix 15.
      {-2064, std::string(15, '0') + "1" + std::string(12, '1')},
      // X = 4096: prefix 16 with a 13-bit suffix of 0.
      {2065, std::string(16, '0') + "1" + std::string(13, '0')},
      // X = 12288: prefix 17 with a 14-bit suffix of 0.
      {6161, std::string(17, '0') + "1" + std::string(14, '0')},
      // Negative levels: levelCode -2v - 3 = 4097, X = 4097 - 30 = 4067.
      {-2050, std::string(15, '0') + "1" + "111111100011"},
  };
  for (const EscapeCase& c : cases) {
    int16_t levels[16] = {};
    levels[15] = static_cast<int16_t>(c.level);
    uint8_t buffer[64] = {};
    BitWriter bw;
    bw.Reset(buffer, sizeof buffer);
    EXPECT_EQ(WriteResidualCavlc(bw, levels, 16, 0), 1);
    bw.PutTrailingBits();
    const std::string bits = Bits(buffer, bw.bits());
    // 000101 for (TotalCoeff 1, TrailingOnes 0) at nC 0; total_zeros 15 with TotalCoeff 1 is 000000001.
    const std::string expected = "000101" + c.level_bits + "000000001";
    EXPECT_EQ(bits.substr(0, expected.size()), expected) << "level " << c.level;
  }
}

// A QP change of any size is carried modulo 52, so the decoder lands on the encoder's QP.
TEST(QpDelta, WrapsIntoTheSyntaxRange) {
  const int cases[][2] = {{-51, 1}, {51, -1}, {-26, -26}, {25, 25}, {26, -26}, {-27, 25}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(WrapQpDelta(c[0]), c[1]) << c[0];
    EXPECT_EQ(((c[1] % 52) + 52) % 52, ((c[0] % 52) + 52) % 52) << c[0];
  }
}

}  // namespace
}  // namespace ovx_h264e
