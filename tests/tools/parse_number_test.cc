/*
 * Runs the whole-number and real-number parsers on accepted and refused texts. Both take a text,
 * an inclusive range and an output variable, and their result tells whether the text was accepted.
 * The tables cover signs, junk and range, and single calls cover null and the limits of the
 * integer types.
 */
#include "parse_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

TEST(ParseNumber, WholeNumbersTakeOnlyTheWholeTextInRange) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  const Case cases[] = {
      {"5", true, 5},       {"-3", true, -3},  {"+7", true, 7},   {"100", true, 100},
      {"-100", true, -100}, {"5x", false, 0},  {"5 ", false, 0},  {" 5", false, 0},
      {"", false, 0},       {"-", false, 0},   {"101", false, 0}, {"-101", false, 0},
      {"0x10", false, 0},   {"1.5", false, 0}, {"x", false, 0},   {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // 42 is no row's expected value, so a parser that wrote 0 or a partial result before refusing
    // would show up.
    int out = 42;
    EXPECT_EQ(ovx_tools::ParseWhole(c.text, -100, 100, out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : 42) << c.text;  // a refused text leaves the value
  }
  int out = 0;
  EXPECT_FALSE(ovx_tools::ParseWhole(nullptr, 0, 1, out));
}

TEST(ParseNumber, UnsignedTakesTheFullRangeAndNoSign) {
  uint64_t out = 1;
  EXPECT_TRUE(ovx_tools::ParseWhole<uint64_t>("18446744073709551615", 0, UINT64_MAX, out));
  EXPECT_EQ(out, UINT64_MAX);
  out = 1;
  // One more than UINT64_MAX: arithmetic that wrapped would give 0, which lies inside the range.
  EXPECT_FALSE(ovx_tools::ParseWhole<uint64_t>("18446744073709551616", 0, UINT64_MAX, out));
  EXPECT_FALSE(ovx_tools::ParseWhole<uint64_t>("-1", 0, UINT64_MAX, out));
  EXPECT_EQ(out, 1u);
  // The bounds of a narrower type hold, though the text fits the wide one.
  int32_t narrow = 0;
  EXPECT_FALSE(ovx_tools::ParseWhole<int32_t>("2147483648", INT32_MIN, INT32_MAX, narrow));
  EXPECT_TRUE(ovx_tools::ParseWhole<int32_t>("-2147483648", INT32_MIN, INT32_MAX, narrow));
  EXPECT_EQ(narrow, INT32_MIN);
}

TEST(ParseNumber, RealNumbersRefuseJunkOverflowAndNotANumber) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // A NaN compares false with both bounds, so a plain test for too small or too large would let it
  // through. 1e999 exceeds what a double can hold.
  const Case cases[] = {
      {"2.5", true, 2.5}, {"10", true, 10},  {".5", true, 0.5},  {"-1", true, -1},     {"1e2", true, 100},
      {"2.5s", false, 0}, {"", false, 0},    {" 1", false, 0},   {"1e999", false, 0},  {"nan", false, 0},
      {"-nan", false, 0}, {"inf", false, 0}, {"-inf", false, 0}, {"1000.5", false, 0}, {"1,5", false, 0},
  };
  for (const Case& c : cases) {
    double out = 42;
    EXPECT_EQ(ovx_tools::ParseReal(c.text, -10, 1000, out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : 42) << c.text;
  }
}

}  // namespace
