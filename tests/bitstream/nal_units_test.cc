/*
 * Checks the two layers around a NAL unit: the 03 bytes that keep start codes out of a payload,
 * and the start codes that divide a stream into units. Removal is held to fixed cases, to a plain
 * model on pseudo-random input and to a round trip through insertion. The start code search is
 * tested alone first, then through the splitter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"

namespace ovx_bitstream {
namespace {

TEST(EmulationPrevention, RemovesInPlace) {
  struct Case {
    std::vector<uint8_t> in, out;
  };
  // In the second case the zeros on both sides of the first 03 do not add up: counting restarts
  // after it, and the next two zeros make the last 03 removable as well.
  const Case cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x00}},
      {{0x00, 0x00, 0x03, 0x03, 0x00}, {0x00, 0x00, 0x03, 0x00}},  // the byte after a removed 03 is kept
      {{0x00, 0x03, 0x00, 0x03}, {0x00, 0x03, 0x00, 0x03}},
      {{0x25, 0x00, 0x00, 0x03}, {0x25, 0x00, 0x00}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data = c.in;
    data.resize(RemoveEmulationPrevention(std::span<uint8_t>(data)));
    EXPECT_EQ(data, c.out);
  }
}

// Payloads dense in 00 and 03 bytes, some with long clean runs, against the byte-by-byte rule: a 03 that
// follows two zero bytes goes, and the byte after it stays whatever it is. Each input is its own
// exact-size allocation, so a read past the end shows under ASan.
TEST(EmulationPrevention, RemovalMatchesTheByteRule) {
  // The count stops at 2, so 00 00 00 03 still loses its 03. The byte after a removed 03 is copied
  // without a test, but if it is zero it starts the next count at 1. A 03 that ends the input is
  // just dropped.
  const auto model = [](const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      if (zeros == 2 && in[i] == 0x03) {
        if (++i == in.size()) break;
        out.push_back(in[i]);
        zeros = in[i] == 0 ? 1 : 0;
        continue;
      }
      out.push_back(in[i]);
      zeros = in[i] == 0 ? std::min(zeros + 1, 2) : 0;
    }
    return out;
  };
  // The fixed seed gives the same inputs on every run, so a reported iteration can be reproduced.
  std::mt19937 rng(7);
  const uint8_t common[] = {0x00, 0x00, 0x00, 0x03, 0x03, 0x01, 0x80};
  for (int iter = 0; iter < 3000; ++iter) {
    // The size may be 0, which covers empty input too.
    const size_t size = rng() % (iter % 10 == 0 ? 600 : 24);
    const bool sparse = iter % 3 == 0;  // mostly other bytes: long runs between the patterns
    auto data = std::make_unique<uint8_t[]>(size);
    for (size_t i = 0; i < size; ++i)
      data[i] = sparse && rng() % 16 != 0 ? static_cast<uint8_t>(0x10 + rng() % 200) : common[rng() % 7];
    // Removal overwrites its buffer, so the model needs a copy taken beforehand.
    const std::vector<uint8_t> in(data.get(), data.get() + size);
    const size_t n = RemoveEmulationPrevention(std::span<uint8_t>(data.get(), size));
    ASSERT_EQ(std::vector<uint8_t>(data.get(), data.get() + n), model(in)) << "iteration " << iter;
  }
}

TEST(EmulationPrevention, InsertionRoundTrips) {
  const std::vector<uint8_t> rbsp = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02,
                                     0x00, 0x00, 0x03, 0x00, 0x00, 0x04, 0x80, 0x00, 0x00};
  std::vector<uint8_t> escaped;
  InsertEmulationPrevention(rbsp, escaped);
  EXPECT_EQ(escaped.size(), EscapedSize(rbsp));
  // No start code prefix and no 00 00 0x (x <= 3) survives.
  for (size_t i = 0; i + 2 < escaped.size(); ++i) {
    // A 03 after two zeros is the inserted byte itself, so only 00, 01 and 02 are ruled out here.
    EXPECT_FALSE(escaped[i] == 0 && escaped[i + 1] == 0 && escaped[i + 2] <= 2) << i;
  }
  // The payload ends in two zeros, so a 03 must close it although no byte follows.
  EXPECT_EQ(escaped.back(), 0x03);
  std::vector<uint8_t> back;
  RemoveEmulationPrevention(escaped, back);
  EXPECT_EQ(back, rbsp);
}

TEST(StartCode, FindsThreeAndFourByteCodes) {
  const std::vector<uint8_t> stream = {0x11, 0x00, 0x00, 0x01, 0x67, 0x00, 0x00, 0x00, 0x01, 0x68, 0x00, 0x00, 0x01};
  auto first = FindStartCode(stream);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offset, 1u);
  EXPECT_EQ(first->length, 3u);
  auto second = FindStartCode(stream, first->payload());
  ASSERT_TRUE(second);
  // The zero at index 5 counts as part of the code, which makes it four bytes long with its
  // payload at 9. The last code ends the stream, so the search from its payload starts at the end
  // and finds nothing.
  EXPECT_EQ(second->offset, 5u);
  EXPECT_EQ(second->length, 4u);
  auto third = FindStartCode(stream, second->payload());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->offset, 10u);
  EXPECT_FALSE(FindStartCode(stream, third->payload()));
  EXPECT_FALSE(FindStartCode(std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_FALSE(FindStartCode(std::vector<uint8_t>{0x00, 0x00, 0x02, 0x01}));
}

TEST(StartCode, SplitterYieldsUnitsWithoutTrailingZeros) {
  // Four start codes give three units. Of the four zeros after 67 42, three belong to the next
  // code and the spare one is dropped. Nothing lies between the last two codes, and that empty
  // unit is not returned.
  const std::vector<uint8_t> stream = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x00, 0x00, 0x01,
                                       0x68, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x65, 0x88, 0x80};
  NalUnitSplitter splitter(stream);
  std::vector<std::vector<uint8_t>> units;
  while (auto unit = splitter.Next()) units.emplace_back(unit->bytes.begin(), unit->bytes.end());
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0], (std::vector<uint8_t>{0x67, 0x42}));
  EXPECT_EQ(units[1], (std::vector<uint8_t>{0x68}));
  EXPECT_EQ(units[2], (std::vector<uint8_t>{0x65, 0x88, 0x80}));
}

}  // namespace
}  // namespace ovx_bitstream
