#pragma once
#include <cstdarg>
#include <cstdint>

namespace ovx_h265d {

// Where the header parsers report. The decoder formats its own messages to the caller's log function; the
// transport's header-only parser passes its own sink and maps a refusal to its own codes.
struct ParamLog {
  void* context = nullptr;
  void (*write)(void* context, int level, const char* format, va_list args) = nullptr;
};

constexpr int kLogError = 0;
constexpr int kLogWarning = 1;

#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void LogMessage(const ParamLog& log, int level, const char* format, ...);

// What a parse may accept, set by the creator of the parser.
struct ParamLimits {
  int max_vps = 16;
  int max_sps = 16;
  int max_pps = 64;
  int max_width = 8192;   // luma samples, already rounded up to a multiple of 64
  int max_height = 4320;  // likewise
  int max_refs = 16;      // the most pictures that a picture's slices may predict from
};

}  // namespace ovx_h265d
