/*
 * Checks the bounded memory and string functions by their result code and by what they leave in
 * the destination. A copy or append that does not fit or overlaps must clear its target: the
 * memory copy zeroes the buffer, the string functions leave an empty string. The tests therefore
 * put known content in place before a call, to tell cleared from untouched.
 */
#include "bounds_check/bounds_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

// Inside the namespace, so that the unqualified names never reach a runtime's functions of the same name.
namespace ovx_bounds {
namespace {

bool AllBytes(const void* p, size_t n, unsigned char value) {
  // An empty range passes, so n must be above zero for the check to mean anything.
  const auto* b = static_cast<const unsigned char*>(p);
  return std::all_of(b, b + n, [&](unsigned char c) { return c == value; });
}

TEST(BoundsCheck, MemoryFunctions) {
  std::array<unsigned char, 4> small;
  const std::array<unsigned char, 10> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

  small.fill(0xAA);
  EXPECT_EQ(ovx_bounds::memcpy_s(small.data(), small.size(), ten.data(), 10), kNoFit);
  EXPECT_TRUE(AllBytes(small.data(), 4, 0));

  // The refill matters: the call before left zeros, which would hide whether a copy of no bytes
  // writes anything.
  small.fill(0xAA);
  EXPECT_EQ(ovx_bounds::memcpy_s(small.data(), small.size(), ten.data(), 0), kOk);
  EXPECT_TRUE(AllBytes(small.data(), 4, 0xAA));
  EXPECT_EQ(ovx_bounds::memcpy_s(small.data(), 0, ten.data(), 0), kBadSize);
  EXPECT_EQ(ovx_bounds::memcpy_s(nullptr, 4, ten.data(), 1), kNullDestination);
  EXPECT_EQ(ovx_bounds::memcpy_s(small.data(), 4, nullptr, 1), kNullSource);
  // The stated size is refused by itself, although the one byte asked for would fit.
  EXPECT_EQ(ovx_bounds::memcpy_s(small.data(), size_t{0x80000000}, ten.data(), 1), kBadSize);

  std::array<unsigned char, 8> buf{1, 2, 3, 4, 5, 6, 7, 8};
  // Source bytes 0 to 3 and target bytes 2 to 5 share two bytes. All six bytes of the stated size
  // are cleared, not just the four to be copied. Copying a buffer onto itself is accepted, though.
  EXPECT_EQ(ovx_bounds::memcpy_s(buf.data() + 2, 6, buf.data(), 4), kOverlap);
  EXPECT_TRUE(AllBytes(buf.data() + 2, 6, 0));
  EXPECT_EQ(ovx_bounds::memcpy_s(buf.data(), 8, buf.data(), 8), kOk);

  buf = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(ovx_bounds::memmove_s(buf.data() + 2, 6, buf.data(), 4), kOk);
  EXPECT_EQ(buf, (std::array<unsigned char, 8>{1, 2, 1, 2, 3, 4, 7, 8}));

  // Unlike memcpy_s, memset_s accepts a size of 0 with a count of 0. When the count is too large
  // it still fills the whole destination with the value instead of zeroing it.
  EXPECT_EQ(ovx_bounds::memset_s(small.data(), 0, 7, 0), kOk);
  EXPECT_EQ(ovx_bounds::memset_s(small.data(), 4, 7, 9), kNoFit);
  EXPECT_TRUE(AllBytes(small.data(), 4, 7));
  EXPECT_EQ(ovx_bounds::memset_s(nullptr, 4, 7, 1), kNullDestination);
}

struct StringCase {
  const char* name;
  // The size the function is told, terminator included; the real array has 16 characters.
  size_t size;
  const char* before;  // destination content before the call
  const char* src;
  size_t count;  // kTruncate for the uncounted forms
  bool append;
  Result result;
  const char* after;
};

TEST(BoundsCheck, StringFunctions) {
  // Room is needed for the terminator: "abc" fits in 4 and not in 3, and "ab" with "cde" needs 6,
  // so 5 is refused. The count 0x80000000 is refused although the three characters of "abc" would
  // fit in 10.
  const StringCase cases[] = {
      {"copy fits", 4, "", "abc", kTruncate, false, kOk, "abc"},
      {"copy one short", 3, "xy", "abc", kTruncate, false, kNoFit, ""},
      {"counted copy", 10, "", "abc", 2, false, kOk, "ab"},
      {"counted copy count 0", 10, "xy", "abc", 0, false, kOk, ""},
      {"counted copy no room", 3, "xy", "abcdef", 5, false, kNoFit, ""},
      {"counted copy count too big", 10, "xy", "abc", 0x80000000u, false, kNoFit, ""},
      {"append fits", 8, "ab", "cde", kTruncate, true, kOk, "abcde"},
      {"append too long", 5, "ab", "cde", kTruncate, true, kNoFit, ""},
      {"counted append", 8, "ab", "cdef", 2, true, kOk, "abcd"},
      {"counted append count 0", 8, "ab", "cdef", 0, true, kOk, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The zero fill also ends the copied text, which comes without its terminator.
    std::array<char, 16> dest{};
    std::copy_n(c.before, std::strlen(c.before), dest.begin());
    Result r;
    if (c.append) {
      r = c.count == kTruncate ? ovx_bounds::strcat_s(dest.data(), c.size, c.src)
                               : ovx_bounds::strncat_s(dest.data(), c.size, c.src, c.count);
    } else {
      r = c.count == kTruncate ? ovx_bounds::strcpy_s(dest.data(), c.size, c.src)
                               : ovx_bounds::strncpy_s(dest.data(), c.size, c.src, c.count);
    }
    EXPECT_EQ(r, c.result);
    EXPECT_STREQ(dest.data(), c.after);
    // Nothing is written past the given size.
    EXPECT_TRUE(AllBytes(dest.data() + c.size + 1, dest.size() - c.size - 1, 0));
  }
}

TEST(BoundsCheck, AppendNeedsATerminatorAndRejectsOverlap) {
  char full[4] = {'a', 'b', 'c', 'd'};
  // No zero lies within the four bytes, so there is no end to append at; this gives the same code
  // as a null source.
  EXPECT_EQ(ovx_bounds::strcat_s(full, sizeof full, "x"), kNullSource);
  EXPECT_EQ(full[0], 0);

  char text[16] = "abcdef";
  // The source is the tail of the destination, so appending would overwrite the terminator that
  // ends the source.
  EXPECT_EQ(ovx_bounds::strcat_s(text, sizeof text, text + 2), kOverlap);
  EXPECT_EQ(text[0], 0);

  char copy[16] = "abcdef";
  EXPECT_EQ(ovx_bounds::strcpy_s(copy + 1, 15, copy), kOverlap);
  EXPECT_EQ(copy[1], 0);
}

TEST(BoundsCheck, WideFunctions) {
  char16_t dest[8] = u"zz";
  // A string too long gives kBadSize here, where strcpy_s and the counted wide copy below give
  // kNoFit.
  EXPECT_EQ(ovx_bounds::wcscpy_s(dest, 3, u"abcde"), kBadSize);
  EXPECT_EQ(dest[0], 0);
  EXPECT_EQ(ovx_bounds::wcscpy_s(dest, 8, u"abcde"), kOk);
  EXPECT_EQ(std::u16string(dest), u"abcde");

  EXPECT_EQ(ovx_bounds::wcsncpy_s(dest, 3, u"abcde", kTruncate), kNoFit);
  EXPECT_EQ(dest[0], 0);
  EXPECT_EQ(ovx_bounds::wcsncpy_s(dest, 8, u"abcde", 3), kOk);
  EXPECT_EQ(std::u16string(dest), u"abc");
  // At two bytes a character this is 0x80000000 bytes, the size memcpy_s refuses above.
  EXPECT_EQ(ovx_bounds::wcsncpy_s(dest, size_t{0x40000000}, u"a", 1), kBadSize);
  EXPECT_EQ(ovx_bounds::wcsncpy_s(dest, 8, nullptr, 1), kNullSource);
  EXPECT_EQ(ovx_bounds::wcsncpy_s(nullptr, 8, u"a", 1), kNullDestination);
}

}  // namespace
}  // namespace ovx_bounds
