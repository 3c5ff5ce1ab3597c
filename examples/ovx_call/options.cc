#include "options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace call {

bool ParseNumber(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

namespace {

bool ParseSize(const char* text, uint32_t& width, uint32_t& height) {
  const char* x = std::strchr(text, 'x');
  if (x == nullptr) return false;
  const std::string w(text, x);
  return ParseNumber(w.c_str(), 90, INT32_MAX, width) && ParseNumber(x + 1, 90, INT32_MAX, height) && width % 16 == 0 &&
         height % 2 == 0;
}

// One option that takes a value.
bool ParseValue(const std::string& a, const char* v, Options& o) {
  if (a == "--mode") {
    o.mode = v;
    return o.mode == "netate" || o.mode == "krtp";
  }
  if (a == "--size") return ParseSize(v, o.width, o.height);
  if (a == "--fps") return ParseNumber(v, 1, 30, o.fps);
  if (a == "--bitrate") return ParseNumber(v, 12, 30000, o.bitrate);
  if (a == "--seconds") return ParseNumber(v, 1, INT32_MAX, o.seconds);
  if (a == "--protection") return ParseNumber(v, INT32_MIN, INT32_MAX, o.protection);
  if (a == "--delay") return ParseNumber(v, 0, INT32_MAX, o.delay_ms);
  if (a == "--seed") return o.have_seed = ParseNumber(v, 0, INT32_MAX, o.seed);
  if (a == "--loss") {
    char* end = nullptr;
    o.loss = std::strtod(v, &end);
    return end != v && *end == '\0' && o.loss >= 0 && o.loss <= 100;
  }
  std::string* text = a == "--input"      ? &o.input
                      : a == "--output"   ? &o.output
                      : a == "--snapshot" ? &o.snapshot
                      : a == "--record"   ? &o.record
                      : a == "--log"      ? &o.log
                                          : nullptr;
  if (text == nullptr) return false;
  *text = v;
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      o.help = true;
    } else if (a == "--srtp") {
      o.srtp = true;
    } else if (a == "--window") {
      o.window = true;
    } else if (i + 1 >= argc || !ParseValue(a, argv[++i], o)) {
      return false;
    }
  }
  return true;
}

}  // namespace call
