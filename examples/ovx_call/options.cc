#include "options.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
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
  if (a == "--size") return o.have_size = ParseSize(v, o.width, o.height);
  if (a == "--codec") {
    o.codec = v;
    return o.codec == "h264" || o.codec == "h265";
  }
  if (a == "--layers") return ParseNumber(v, 1, 3, o.layers);
  if (a == "--workers") return ParseNumber(v, 1, 4, o.workers);
  if (a == "--fps") return ParseNumber(v, 1, 30, o.fps);
  if (a == "--bitrate") return ParseNumber(v, 12, 30000, o.bitrate);
  if (a == "--seconds") return ParseNumber(v, 1, INT32_MAX, o.seconds);
  if (a == "--switch-every") return ParseNumber(v, 0, INT32_MAX, o.switch_every);
  if (a == "--resize-every") return ParseNumber(v, 0, INT32_MAX, o.resize_every);
  if (a == "--protection") return ParseNumber(v, INT32_MIN, INT32_MAX, o.protection);
  if (a == "--delay") return ParseNumber(v, 0, INT32_MAX, o.delay_ms);
  if (a == "--log-level") return ParseNumber(v, 0, 4, o.log_level);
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

bool ReadY4mSize(const std::string& path, uint32_t& width, uint32_t& height) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char header[256] = {};
  const bool read = std::fgets(header, sizeof(header), file) != nullptr;
  std::fclose(file);
  if (!read || std::strncmp(header, "YUV4MPEG2", 9) != 0) return false;
  width = height = 0;
  bool planar420 = true;  // the format's default
  for (char* token = std::strtok(header, " \n"); token; token = std::strtok(nullptr, " \n")) {
    if (token[0] == 'W') ParseNumber(token + 1, 1, INT32_MAX, width);
    if (token[0] == 'H') ParseNumber(token + 1, 1, INT32_MAX, height);
    if (token[0] == 'C') planar420 = std::strncmp(token + 1, "420", 3) == 0;
  }
  return planar420 && width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0;
}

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
