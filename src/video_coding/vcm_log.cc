#include "video_coding/vcm_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace ovx_engine {
namespace {
std::atomic<VcmLogSink> g_sink{nullptr};
}  // namespace

void SetVcmLogSink(VcmLogSink sink) { g_sink.store(sink); }

void VcmLog(VcmLogLevel level, int32_t owner_id, const char* format, ...) {
  VcmLogSink sink = g_sink.load();
  if (sink == nullptr) return;
  char text[400];  // log lines are cut at the trace's line length
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  const int32_t trace_id = owner_id < 0 ? -1 : static_cast<int32_t>((static_cast<uint32_t>(owner_id) << 16) | 0xFFFF);
  sink(level, trace_id, text);
}

}  // namespace ovx_engine
