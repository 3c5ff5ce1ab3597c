/*
 * Turns the command line into an Options record and judges it, answering with a complaint to print
 * or an empty string when nothing is wrong. ParseOptions walks argv, sets the flags itself and
 * hands a name and its value to ParseValue, which checks that option alone and stores it.
 * CheckCombination and CheckSizes then weigh options against one another, so they need the record
 * as the whole command line left it. CheckSizes also needs the width and height of the pictures
 * really sent, which ReadY4mSize can take from the header of an input file. Values are stored as
 * they are read, so a record that drew a complaint may be half filled.
 */
#include "options.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace call {

// The whole text must be one decimal number within min and max, both included; out is written only
// on success. strtol reports overflow through errno alone and never clears it, hence the reset
// before the call. An empty text leaves end at text, and "30x" leaves end at the 'x', so both are
// refused.
bool ParseNumber(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

namespace {

// The loss protection kinds each transport mode carries (eAntiPktLoss of the public header).
constexpr int32_t kNetAteProtection[] = {0, 12, 20, 23, 30, 31, 32, 33, 34};
// Holds every kind of the list above as well, so ParseValue can check against this one before the
// mode is known, as --mode may come later on the command line. CheckCombination narrows the choice
// for netate.
constexpr int32_t kKrtpProtection[] = {0, 10, 11, 12, 20, 21, 22, 23, 30, 31, 32, 33, 34, 40};

template <size_t N>
bool Contains(const int32_t (&kinds)[N], int32_t value) {
  for (const int32_t kind : kinds) {
    if (kind == value) return true;
  }
  return false;
}

// Splits at the first 'x': "1280x720" gives 1280 and 720, while a second 'x' stays in the height's
// text and fails there. With the multiple of 16, the smallest width that passes is 96, not 90. The
// width may already be stored when the height is refused.
bool ParseSize(const char* text, uint32_t& width, uint32_t& height) {
  const char* x = std::strchr(text, 'x');
  if (x == nullptr) return false;
  const std::string w(text, x);
  return ParseNumber(w.c_str(), 90, INT32_MAX, width) && ParseNumber(x + 1, 90, INT32_MAX, height) && width % 16 == 0 &&
         height % 2 == 0;
}

// "1000,40:2500,60:600": the first rate from the start, each next one from its second on.
bool ParseCapacity(const char* text, std::vector<std::pair<uint32_t, uint32_t>>& steps) {
  // Clearing first lets a repeated option replace the earlier schedule, and makes an empty list
  // the mark of the first item, which has no second. The example above becomes (0, 1000), (40,
  // 2500), (60, 600). A trailing comma leaves an empty last item, which has no colon and is
  // refused.
  steps.clear();
  std::string rest = text;
  for (size_t at = 0;;) {
    const size_t comma = rest.find(',', at);
    const std::string item = rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    uint32_t second = 0, kbps = 0;
    if (steps.empty()) {
      if (!ParseNumber(item.c_str(), 1, 1000000, kbps)) return false;
    } else {
      const size_t colon = item.find(':');
      if (colon == std::string::npos) return false;
      const std::string when = item.substr(0, colon);
      // The seconds must rise strictly, so "40:2500,40:600" is refused. The comparison with the
      // previous step comes after the parse because it reads the second just stored.
      if (!ParseNumber(when.c_str(), 1, INT32_MAX, second) || second <= steps.back().first ||
          !ParseNumber(item.c_str() + colon + 1, 1, 1000000, kbps)) {
        return false;
      }
    }
    steps.emplace_back(second, kbps);
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

// "--fps 0: expected a whole number from 1 to 30"
std::string Expected(const std::string& a, const char* v, const std::string& what) {
  return a + " " + v + ": expected " + what;
}

// INT32_MAX as the upper bound stands for no limit worth telling, so --seconds is described as
// "from 1 up".
std::string Range(long min, long max) {
  return max == INT32_MAX ? "a whole number from " + std::to_string(min) + " up"
                          : "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

// One option that takes a value; the complaint about it, or empty.
std::string ParseValue(const std::string& a, const char* v, Options& o) {
  if (a == "--mode") {
    o.mode = v;
    return o.mode == "netate" || o.mode == "krtp" ? "" : Expected(a, v, "netate or krtp");
  }
  if (a == "--size") {
    o.have_size = ParseSize(v, o.width, o.height);
    return o.have_size ? ""
                       : Expected(a, v, "WIDTHxHEIGHT, at least 90x90, the width a multiple of 16, the height even");
  }
  if (a == "--codec") {
    o.codec = v;
    return o.codec == "h264" || o.codec == "h265" || o.codec == "svc" ? "" : Expected(a, v, "h264, h265 or svc");
  }
  // A row sets exactly one of unsigned_value and signed_value, and the loop below writes through
  // the one that is not null. given may be null; where set, it records that the user named the
  // option, which the value alone cannot tell.
  struct Whole {
    const char* name;
    long min, max;
    uint32_t* unsigned_value;
    int32_t* signed_value;
    bool* given;
  };
  // The rows point into the caller's o, so the table is built anew on each call and must not
  // become static.
  const Whole wholes[] = {
      {"--layers", 1, 3, &o.layers, nullptr, nullptr},
      {"--workers", 1, 4, &o.workers, nullptr, nullptr},
      {"--fps", 1, 30, &o.fps, nullptr, nullptr},
      {"--bitrate", 12, 30000, &o.bitrate, nullptr, nullptr},
      {"--seconds", 1, INT32_MAX, &o.seconds, nullptr, nullptr},
      {"--switch-every", 0, INT32_MAX, &o.switch_every, nullptr, nullptr},
      {"--resize-every", 0, INT32_MAX, &o.resize_every, nullptr, nullptr},
      {"--delay", 0, INT32_MAX, &o.delay_ms, nullptr, nullptr},
      {"--queue-ms", 1, 60000, &o.queue_ms, nullptr, nullptr},
      {"--seed", 0, INT32_MAX, &o.seed, nullptr, &o.have_seed},
      {"--protection", INT32_MIN, INT32_MAX, nullptr, &o.protection, nullptr},
      {"--log-level", 0, 4, nullptr, &o.log_level, nullptr},
  };
  for (const Whole& w : wholes) {
    if (a != w.name) continue;
    const bool ok = w.unsigned_value ? ParseNumber(v, w.min, w.max, *w.unsigned_value)
                                     : ParseNumber(v, w.min, w.max, *w.signed_value);
    if (!ok) return Expected(a, v, a == "--protection" ? "a protection kind (see --help)" : Range(w.min, w.max));
    if (w.given) *w.given = true;
    // The kinds have gaps, which a range cannot express: 13 passes the number check above and is
    // refused here.
    if (a == "--protection" && !Contains(kKrtpProtection, o.protection))
      return Expected(a, v, "a protection kind (see --help)");
    return "";
  }
  if (a == "--capacity" || a == "--feedback-capacity") {
    return ParseCapacity(v, a == "--capacity" ? o.capacity : o.feedback_capacity)
               ? ""
               : Expected(a, v,
                          "KBPS[,SECONDS:KBPS...], rates from 1 to 1000000 kbit/s, the "
                          "seconds rising from 1");
  }
  if (a == "--loss") {
    char* end = nullptr;
    // The value is stored before it is checked. Text such as "nan" parses, but fails both
    // comparisons below and is refused.
    o.loss = std::strtod(v, &end);
    const bool ok = end != v && *end == '\0' && o.loss >= 0 && o.loss <= 100;
    return ok ? "" : Expected(a, v, "a percentage from 0 to 100");
  }
  std::string* text = a == "--input"      ? &o.input
                      : a == "--output"   ? &o.output
                      : a == "--snapshot" ? &o.snapshot
                      : a == "--record"   ? &o.record
                      : a == "--log"      ? &o.log
                                          : nullptr;
  if (text == nullptr) return a + ": unknown option (--help lists them)";
  *text = v;
  return "";
}

}  // namespace

// Repeats in words the kinds of the two protection lists above; a kind added to or taken from a
// list has to be changed here too, and in the message of CheckCombination for netate.
const char kProtectionHelp[] =
    "--protection N: loss protection, 0 (none) by default; each transport mode carries its own kinds:\n"
    "  netate  0 none, 12 SEC3, 20 retransmission, 23 HARQ with FEC,\n"
    "          30 Reed-Solomon (SEC3 FEC and retransmission), 31 to 34 Reed-Solomon 1 to 4 (32 codes SEC5)\n"
    "  krtp    0 none, 10 FEC, 11 SEC type 2, 12 SEC3 (10 to 12: the connection's FEC alone),\n"
    "          20 retransmission, 21 retransmission with FEC, 22 retransmission with SEC type 2,\n"
    "          23 HARQ with FEC (20 to 23: retransmission alone), 30 Reed-Solomon, 31 to 34 Reed-Solomon\n"
    "          1 to 4 (30 to 34: FEC and retransmission), 40 RERS (sliding-window FEC and retransmission)\n"
    "  On a lossy link 0 repairs nothing and the call stalls up to the next key frame: use 20 or 30, either mode\n";

// Reads the first line only, up to 255 characters. A file that cannot be opened or lacks the
// signature leaves width and height untouched; past that point they are overwritten even when the
// answer is false.
bool ReadY4mSize(const std::string& path, uint32_t& width, uint32_t& height) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char header[256] = {};
  const bool read = std::fgets(header, sizeof(header), file) != nullptr;
  std::fclose(file);
  if (!read || std::strncmp(header, "YUV4MPEG2", 9) != 0) return false;
  // Zero marks a size not found, so a header without W or H is refused at the end.
  width = height = 0;
  bool planar420 = true;  // the format's default
  // strtok cuts header up in place and remembers its position between calls, so nothing in this
  // loop may use strtok for another text. For "W640 H480 C420jpeg" the tokens give 640, 480 and an
  // accepted chroma format; "C422" is refused.
  for (char* token = std::strtok(header, " \n"); token; token = std::strtok(nullptr, " \n")) {
    if (token[0] == 'W') ParseNumber(token + 1, 1, INT32_MAX, width);
    if (token[0] == 'H') ParseNumber(token + 1, 1, INT32_MAX, height);
    if (token[0] == 'C') planar420 = std::strncmp(token + 1, "420", 3) == 0;
  }
  return planar420 && width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0;
}

std::string ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      o.help = true;
    } else if (a == "--srtp") {
      o.srtp = true;
    } else if (a == "--window") {
      o.window = true;
    } else if (a == "--ltr") {
      o.ltr = true;
    } else if (a.rfind("--", 0) != 0) {
      return a + ": not an option (--help lists them)";
    } else if (i + 1 >= argc) {
      // This test has to come before the next branch, which steps i onto the value. The value is
      // taken whatever it looks like: "--input --srtp" names a file "--srtp" and does not turn
      // SRTP on.
      return a + ": needs a value";
    } else if (std::string complaint = ParseValue(a, argv[++i], o); !complaint.empty()) {
      return complaint;
    }
  }
  return "";
}

// These rules span several options, which may come in any order, so they cannot be judged while
// parsing. The first one broken is reported.
std::string CheckCombination(const Options& o) {
  const bool krtp = o.mode == "krtp";
  if (krtp && o.srtp)
    return "--srtp: SRTP is for --mode netate only; a KRTP call carries its packets as they are (leave out --srtp)";
  if (!krtp && !Contains(kNetAteProtection, o.protection)) {
    return "--protection " + std::to_string(o.protection) +
           ": the NetATE transport does not carry it; use --mode krtp, or one of 0, 12, 20, 23, 30 to 34 (--help)";
  }
  if (o.ltr && o.codec == "h265") return "--ltr: long-term references are H.264's (--codec h264 or svc)";
  if (o.resize_every != 0 && (o.switch_every != 0 || !o.output.empty()))
    return "--resize-every: goes with neither --switch-every nor --output";
  return "";
}

namespace {

// The picture sizes each codec's encoder takes: the engine's size checks, and for H.265 also those of the
// screen-content encoder, which wants sides of 240 or more and a picture store (each side rounded up past the
// next multiple of 4) of at least 76800 pixels.
struct SizeLimit {
  // rule is the wording of what fits tests, and the two are kept in step by hand. The lambdas
  // capture nothing, so they convert to plain function pointers and the table can be constexpr.
  const char* codec;
  const char* name;
  const char* rule;
  bool (*fits)(uint32_t width, uint32_t height);
};

// A side already a multiple of 4 still grows by 4: 240 gives 244, and so does 243. Thus 240x240
// has a store of 59536 pixels and is refused, while 320x240 has 324 * 244 = 79056 and passes.
constexpr uint32_t H265Store(uint32_t side) { return side / 4 * 4 + 4; }

constexpr SizeLimit kSizeLimits[] = {
    {"h264", "H.264", "widths of 90 to 3840 and heights of 90 to 2176",
     [](uint32_t w, uint32_t h) { return w >= 90 && w <= 3840 && h >= 90 && h <= 2176; }},
    {"svc", "the SVC codec type", "widths of 90 to 1920 and heights of 90 to 1088",
     [](uint32_t w, uint32_t h) { return w >= 90 && w <= 1920 && h >= 90 && h <= 1088; }},
    {"h265", "H.265", "sides of 240 to 8188 and about 76800 pixels (320x240) to 33423360 pixels",
     [](uint32_t w, uint32_t h) {
       return w >= 240 && w <= 8188 && h >= 240 && h <= 8188 && uint64_t{w} * h <= 33423360 &&
              uint64_t{H265Store(w)} * H265Store(h) >= 76800;
     }},
};

const SizeLimit& LimitOf(const std::string& codec) {
  for (const SizeLimit& limit : kSizeLimits) {
    if (codec == limit.codec) return limit;
  }
  // A name not in the table gets the H.264 row, so that row has to stay first.
  return kSizeLimits[0];
}

std::string SizeText(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace

std::string CheckSizes(const Options& o) {
  const std::string size = SizeText(o.width, o.height);
  const std::string whole = !o.input.empty() ? "--input " + o.input + " (" + size + ")" : "--size " + size;
  // The asked codec carries no reason text; the second one names the option that brought it in.
  // The pointers stay valid because LimitOf returns rows of a constant table.
  std::vector<std::pair<std::string, const SizeLimit*>> codecs = {{"", &LimitOf(o.codec)}};
  // A switching call sends the same pictures with H.265 and H.264 in turn.
  if (o.switch_every != 0) codecs.emplace_back(" (--switch-every)", &LimitOf(o.codec == "h265" ? "h264" : "h265"));
  // Each codec has to take the full size and, with --resize-every, the half size too. At 160x96,
  // h264 alone passes, but with --switch-every the H.265 row refuses it, as both sides are under
  // 240.
  for (const auto& [why, limit] : codecs) {
    if (!limit->fits(o.width, o.height)) {
      return whole + ": " + limit->name + why + " takes " + limit->rule + "; choose another size or codec";
    }
    const uint32_t half_width = HalfSide(o.width), half_height = HalfSide(o.height);
    if (o.resize_every != 0 && !limit->fits(half_width, half_height)) {
      return "--resize-every: the half size of " + size + " is " + SizeText(half_width, half_height) + ", and " +
             limit->name + " takes " + limit->rule + "; choose a larger size or another codec";
    }
  }
  return "";
}

}  // namespace call
