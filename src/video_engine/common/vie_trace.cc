#include "video_engine/common/vie_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace ovx_engine {
namespace {
std::atomic<EngineLogSink> log_sink{nullptr};
// Longer messages are cut, as every log line of the library is.
constexpr int kMaxMessageChars = 398;
}  // namespace

void SetEngineLogSink(EngineLogSink sink) { log_sink.store(sink); }

void EngineLog(EngineLogLevel level, int32_t trace_id, const char* file, int line, const char* function,
               const char* format, ...) {
  EngineLogSink sink = log_sink.load();
  if (sink == nullptr) return;
  char text[kMaxMessageChars + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  sink(level, trace_id, file, line, function, text);
}

}  // namespace ovx_engine
