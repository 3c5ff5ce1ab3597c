#pragma once
// The command line of ovx_call.
#include <cstdint>
#include <string>

namespace call {

struct Options {
  std::string mode = "netate";
  uint32_t width = 640;
  uint32_t height = 360;
  uint32_t fps = 15;
  uint32_t bitrate = 600;
  uint32_t seconds = 10;
  std::string input, output, snapshot, record;
  std::string log;  // the engine's log folder; empty: ovx_call in the system's temporary folder
  int32_t protection = 0;
  double loss = 0;
  uint32_t delay_ms = 0;
  // The relay's loss draws; without --seed a new one each run, printed with the results.
  bool have_seed = false;
  uint32_t seed = 0;
  bool srtp = false;
  bool window = false;
  bool help = false;
};

// A whole number from min to max, with nothing after it.
bool ParseNumber(const char* text, long min, long max, long& out);

template <typename T>
bool ParseNumber(const char* text, long min, long max, T& out) {
  long value = 0;
  if (!ParseNumber(text, min, max, value)) return false;
  out = static_cast<T>(value);
  return true;
}

// False on an unknown option, a missing value or a value out of its range.
bool ParseOptions(int argc, char** argv, Options& o);

}  // namespace call
