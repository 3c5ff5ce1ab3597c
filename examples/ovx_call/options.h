#pragma once
// The command line of ovx_call.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace call {

struct Options {
  std::string mode = "netate";
  std::string codec = "h264";  // or h265: the screen-content encoder; or svc: H.264 with the SVC codec type
  uint32_t layers = 1;         // temporal layers, of either codec
  bool ltr = false;            // H.264 with long-term references (bEnableLtrf)
  uint32_t workers = 1;        // wavefront workers of H.265
  uint32_t width = 640;
  uint32_t height = 360;
  uint32_t fps = 15;
  uint32_t bitrate = 600;
  uint32_t start_bitrate = 0;  // the rate an encoder starts at, at most bitrate; 0: bitrate
  uint32_t seconds = 10;
  uint32_t switch_every = 0;  // seconds between switches to the other codec; 0: never
  uint32_t resize_every = 0;  // seconds between changes to half the size and back; 0: never
  std::string input, output, snapshot, record;
  std::string log;        // the engine's log folder; empty: ovx_call in the system's temporary folder
  int32_t log_level = 2;  // the engine's, 0 (errors only) to 4 (every picture's road)
  int32_t protection = 0;
  double loss = 0;
  uint32_t delay_ms = 0;
  // The relay's bottlenecks: the capacity of the sending direction and of the feedback direction as (second of
  // the call, kbit/s) steps, the first at second 0, empty for none; the queue of each, in milliseconds of its
  // capacity.
  std::vector<std::pair<uint32_t, uint32_t>> capacity, feedback_capacity;
  uint32_t queue_ms = 300;
  // The relay's loss draws; without --seed a new one each run, printed with the results.
  bool have_seed = false;
  uint32_t seed = 0;
  bool srtp = false;
  bool window = false;
  bool help = false;
  bool have_size = false;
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

// The picture size in a Y4M file's header; false when it is no 4:2:0 Y4M file.
bool ReadY4mSize(const std::string& path, uint32_t& width, uint32_t& height);

// What is wrong with the command line, naming the argument and what it takes: an unknown option, a missing
// value or a value out of its range. Empty when every argument is good.
std::string ParseOptions(int argc, char** argv, Options& o);

// What the chosen mode cannot do with the other options (a protection kind of the other transport mode, SRTP
// over KRTP, ...), so that the call is refused before it starts. Empty when the options go together.
std::string CheckCombination(const Options& o);

// Half a picture side, even: the size --resize-every sends in turn with the whole one.
inline uint32_t HalfSide(uint32_t side) { return side / 4 * 2; }

// What the encoders of the call cannot take of its picture sizes (the whole size, and with --resize-every the
// half size; with --switch-every the size under both codecs), naming the limit, so that the call is refused
// before it starts rather than stopped when the encoder refuses. Empty when every size fits. Needs the final
// size, which --input takes from its file.
std::string CheckSizes(const Options& o);

// The protection kinds of each transport mode, for --help.
extern const char kProtectionHelp[];

}  // namespace call
