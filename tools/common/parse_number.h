#pragma once
// Checked reading of the numbers that the tools' and benchmarks' command lines and text headers give: the whole
// text must be the number, and it must lie in the caller's range. A refused text leaves `out` as it was.
#include <cerrno>
#include <cstdlib>
#include <type_traits>

namespace ovx_tools {

// A whole number from lo to hi, in decimal, with nothing before or after it (not even a space).
template <typename T>
bool ParseWhole(const char* text, T lo, T hi, T& out) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (text == nullptr || !((*text >= '0' && *text <= '9') || *text == '-' || *text == '+')) return false;
  char* end = nullptr;
  errno = 0;
  if constexpr (std::is_signed_v<T>) {
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<T>(v);
  } else {
    // strtoull takes "-1" as the largest value; a sign is no part of an unsigned number.
    if (*text == '-') return false;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<T>(v);
  }
  return true;
}

// A real number from lo to hi with nothing before or after it; not-a-number and infinities are refused.
inline bool ParseReal(const char* text, double lo, double hi, double& out) {
  if (text == nullptr || !((*text >= '0' && *text <= '9') || *text == '-' || *text == '+' || *text == '.')) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // Written so that a NaN fails the range test too.
  if (errno != 0 || end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

}  // namespace ovx_tools
