/*
 * Checks sizes, pointers, fit and overlap around plain memory copies and reports the first rule
 * broken. The destination's size and pointer are tested before the source, so nothing is written
 * until the destination is known to be usable. The counted string copies share CopyCounted for
 * both character widths, and the two append functions share Append.
 */
#include "bounds_check/bounds_check.h"

#include <cstring>

namespace ovx_bounds {
namespace {

// Compares half-open address ranges, so blocks that only touch do not overlap: four bytes at 100
// and four at 104 give false.
template <typename T>
bool Overlap(const T* a, size_t a_units, const T* b, size_t b_units) {
  const auto a0 = reinterpret_cast<uintptr_t>(a);
  const auto b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + b_units * sizeof(T) && b0 < a0 + a_units * sizeof(T);
}

bool BadSize(size_t size, size_t max) { return size == 0 || size > max; }

template <typename Char>
size_t Length(const Char* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}
size_t Length(const char* text, size_t limit) { return strnlen(text, limit); }

// Copies at most `count` units of src and a terminator; kTruncate means no count limit.
template <typename Char>
Result CopyCounted(Char* dest, size_t dest_units, size_t max_units, const Char* src, size_t count) {
  if (BadSize(dest_units, max_units)) return kBadSize;
  if (dest == nullptr) return kNullDestination;
  if (src == nullptr) {
    dest[0] = 0;
    return kNullSource;
  }
  // kTruncate lies above max_units and is let through by name; other counts above the limit are
  // refused before the source is read.
  if (count > max_units && count != kTruncate) {
    dest[0] = 0;
    return kNoFit;
  }
  if (count == 0) {
    dest[0] = 0;
    return kOk;
  }
  // The scan stops at the smaller of count and dest_units. With dest_units 4, "abcd" and kTruncate
  // give n = 4, which leaves no room for the terminator; a count of 3 gives n = 3 and stores
  // "abc".
  const size_t n = Length(src, count < dest_units ? count : dest_units);
  if (n >= dest_units) {
    dest[0] = 0;
    return kNoFit;
  }
  // Copying a text onto itself moves nothing, but the terminator below still cuts it to count
  // units.
  if (dest != src) {
    if (Overlap(dest, n + 1, src, n + 1)) {
      dest[0] = 0;
      return kOverlap;
    }
    std::memcpy(dest, src, n * sizeof(Char));
  }
  dest[n] = 0;
  return kOk;
}

// Appends the first `take` bytes of src behind the dlen bytes of dest, when they fit with a terminator.
Result Append(char* dest, size_t dest_size, size_t dlen, const char* src, size_t limit) {
  // The caller has found a terminator within dest_size, so room is at least 1. With dest_size 8
  // and dlen 5 it is 3, and two bytes fit.
  const size_t room = dest_size - dlen;  // bytes left, terminator included
  const size_t take = strnlen(src, limit < room ? limit : room);
  if (take >= room) {
    dest[0] = 0;
    return kNoFit;
  }
  // The range starts at dest itself, not at its terminator, so appending a string to itself is
  // refused.
  if (Overlap(dest, dlen + take + 1, src, take + 1)) {
    dest[0] = 0;
    return kOverlap;
  }
  std::memcpy(dest + dlen, src, take);
  dest[dlen + take] = 0;
  return kOk;
}

}  // namespace

Result memset_s(void* dest, size_t dest_size, int value, size_t count) {
  if (count <= dest_size && dest != nullptr && dest_size <= kMaxBytes) {
    std::memset(dest, value, count);
    return kOk;
  }
  if (BadSize(dest_size, kMaxBytes)) return kBadSize;
  if (dest == nullptr) return kNullDestination;
  // Only a count above dest_size gets here; the whole destination is filled with value, not with
  // zeros.
  std::memset(dest, value, dest_size);
  return kNoFit;
}

void SecureZero(void* dest, size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(dest);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

Result memcpy_s(void* dest, size_t dest_size, const void* src, size_t count) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  // Valid copies of at least one byte finish here. What follows works out which rule failed, or
  // accepts a copy of zero bytes or onto itself.
  if (count <= dest_size && d != nullptr && s != nullptr && count > 0 && dest_size <= kMaxBytes &&
      !Overlap(d, count, s, count)) {
    std::memcpy(d, s, count);
    return kOk;
  }
  if (BadSize(dest_size, kMaxBytes)) return kBadSize;
  if (d == nullptr) return kNullDestination;
  if (s == nullptr) {
    std::memset(d, 0, dest_size);
    return kNullSource;
  }
  if (dest_size < count) {
    std::memset(d, 0, dest_size);
    return kNoFit;
  }
  if (d == s) return kOk;
  if (count > 0 && Overlap(d, count, s, count)) {
    std::memset(d, 0, dest_size);
    return kOverlap;
  }
  return kOk;
}

Result memmove_s(void* dest, size_t dest_size, const void* src, size_t count) {
  if (BadSize(dest_size, kMaxBytes)) return kBadSize;
  if (dest == nullptr) return kNullDestination;
  if (src == nullptr) {
    std::memset(dest, 0, dest_size);
    return kNullSource;
  }
  if (count > dest_size) {
    std::memset(dest, 0, dest_size);
    return kNoFit;
  }
  if (dest != src && count > 0) std::memmove(dest, src, count);
  return kOk;
}

Result strcpy_s(char* dest, size_t dest_size, const char* src) {
  if (BadSize(dest_size, kMaxBytes)) return kBadSize;
  if (dest == nullptr) return kNullDestination;
  if (src == nullptr) {
    dest[0] = 0;
    return kNullSource;
  }
  const size_t n = strnlen(src, dest_size);
  if (n >= dest_size) {
    dest[0] = 0;
    return kNoFit;
  }
  // Tested after the length, so a self-copy with no terminator within dest_size has already
  // answered kNoFit.
  if (dest == src) return kOk;
  if (Overlap(dest, n + 1, src, n + 1)) {
    dest[0] = 0;
    return kOverlap;
  }
  std::memcpy(dest, src, n + 1);
  return kOk;
}

Result strncpy_s(char* dest, size_t dest_size, const char* src, size_t count) {
  return CopyCounted(dest, dest_size, kMaxBytes, src, count);
}

Result strcat_s(char* dest, size_t dest_size, const char* src) { return strncat_s(dest, dest_size, src, kTruncate); }

Result strncat_s(char* dest, size_t dest_size, const char* src, size_t count) {
  if (BadSize(dest_size, kMaxBytes)) return kBadSize;
  if (dest == nullptr) return kNullDestination;
  if (src == nullptr) {
    dest[0] = 0;
    return kNullSource;
  }
  if (count > kMaxBytes && count != kTruncate) {
    dest[0] = 0;
    return kNoFit;
  }
  const size_t dlen = strnlen(dest, dest_size);
  if (dlen == dest_size) {
    dest[0] = 0;
    return kNullSource;
  }
  // Comes after the terminator check, so an unterminated destination is reported even when nothing
  // is to be appended.
  if (count == 0) return kOk;
  return Append(dest, dest_size, dlen, src, count);
}

Result wcsncpy_s(char16_t* dest, size_t dest_units, const char16_t* src, size_t count) {
  return CopyCounted(dest, dest_units, kMaxUnits, src, count);
}

Result wcscpy_s(char16_t* dest, size_t dest_units, const char16_t* src) {
  if (BadSize(dest_units, kMaxUnits)) return kBadSize;
  if (dest == nullptr) return kNullDestination;
  if (src == nullptr) {
    dest[0] = 0;
    return kNullSource;
  }
  if (dest == src) return kOk;
  const size_t n = Length(src, dest_units);
  if (n >= dest_units) {
    // Callers compare against this code, so a text that does not fit answers as a bad size here.
    dest[0] = 0;
    return kBadSize;
  }
  if (Overlap(dest, n + 1, src, n + 1)) {
    dest[0] = 0;
    return kOverlap;
  }
  std::memcpy(dest, src, (n + 1) * sizeof(char16_t));
  return kOk;
}

}  // namespace ovx_bounds
