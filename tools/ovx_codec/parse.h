#pragma once
#include <cstdlib>

namespace ovx_codec {

// A whole number from lo to hi with nothing after it, as the subcommands' options and file headers give them.
inline bool ParseInt(const char* s, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || *end != 0 || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace ovx_codec
