#pragma once
// Bounds-checked memory and string copies. Every function takes the size of its destination, never writes
// outside it, and reports misuse by a result code; on most errors the destination is left zeroed (memory
// functions) or empty (string functions), so that a failed copy cannot be mistaken for data.
//
// The names follow the familiar "_s" family, but the results are this library's own, so they live in their
// own namespace and never bind to a runtime's functions of the same name. Wide forms work on UTF-16 units.
#include <cstddef>
#include <cstdint>

namespace ovx_bounds {

enum Result : uint32_t {
  kOk = 0,
  kNullDestination = 22,  // destination untouched
  kBadSize = 34,          // destination size 0 or too large; destination untouched
  kNullSource = 150,      // also: an append target without a terminator
  kNoFit = 162,           // the data does not fit, or a count is too large
  kOverlap = 182,         // source and destination overlap
};

inline constexpr size_t kMaxBytes = 0x7FFFFFFF;
inline constexpr size_t kMaxUnits = 0x3FFFFFFF;
// A count that means "as much as the source holds" for the counted string functions.
inline constexpr size_t kTruncate = 0xFFFFFFFF;

Result memset_s(void* dest, size_t dest_size, int value, size_t count);
Result memcpy_s(void* dest, size_t dest_size, const void* src, size_t count);
Result memmove_s(void* dest, size_t dest_size, const void* src, size_t count);
Result strcpy_s(char* dest, size_t dest_size, const char* src);
Result strncpy_s(char* dest, size_t dest_size, const char* src, size_t count);
Result strcat_s(char* dest, size_t dest_size, const char* src);
Result strncat_s(char* dest, size_t dest_size, const char* src, size_t count);
Result wcsncpy_s(char16_t* dest, size_t dest_units, const char16_t* src, size_t count);
Result wcscpy_s(char16_t* dest, size_t dest_units, const char16_t* src);

// Zeroes `size` bytes with stores the compiler may not drop as dead: for keys and other secrets whose memory is
// about to be freed or reused.
void SecureZero(void* dest, size_t size);

}  // namespace ovx_bounds
