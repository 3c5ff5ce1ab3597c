#pragma once
// The encoder's log sink as rate control and the lookahead see it: levels 1 error, 2 warning, 3 information,
// 4 debug. The instance decides what is printed; a null function silences everything.
#include <cstdarg>

namespace ovx_h265e {

constexpr int kLogError = 1;
constexpr int kLogWarning = 2;
constexpr int kLogInfo = 3;
constexpr int kLogDebug = 4;

using EncoderLogFn = void (*)(void* user, int level, const char* format, va_list args);

struct EncoderLog {
  EncoderLogFn fn = nullptr;
  void* user = nullptr;

  void Print(int level, const char* format, ...) const __attribute__((format(printf, 3, 4))) {
    if (fn == nullptr) return;
    va_list args;
    va_start(args, format);
    fn(user, level, format, args);
    va_end(args);
  }
};

// Memory for the records of rate control and the lookahead: the instance's pool hands out zeroed blocks that
// live until the instance is deleted, so nothing here is ever freed on its own.
struct EncoderAlloc {
  void* (*fn)(void* user, unsigned bytes) = nullptr;
  void* user = nullptr;

  void* Get(unsigned bytes) const { return fn != nullptr ? fn(user, bytes) : nullptr; }
};

}  // namespace ovx_h265e
