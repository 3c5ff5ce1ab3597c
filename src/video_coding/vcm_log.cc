/*
 * Formats a line into a fixed stack buffer and passes it to the engine trace, with both public
 * functions sharing one helper.
 */
#include "video_coding/vcm_log.h"

#include <cstdarg>
#include <cstdio>

namespace ovx_engine {

namespace {

void Write(TraceModule module, VcmLogLevel level, int32_t owner_id, const char* format, va_list args) {
  const uint32_t value = static_cast<uint32_t>(level);
  // Lines below the configured level cost no formatting.
  if (value >= Trace::Level()) return;
  char text[kTraceLineBytes];
  // Longer text is cut to fit the buffer, terminator included.
  std::vsnprintf(text, sizeof(text), format, args);
  // Owner 3 gives 0x0003FFFF. The shift is done unsigned so that large ids do not overflow a
  // signed value.
  const int32_t trace_id =
      owner_id < 0 ? kNoTraceId : static_cast<int32_t>((static_cast<uint32_t>(owner_id) << 16) | 0xFFFF);
  // Passed through "%s" so that a percent sign in the finished text is not read as a format again.
  Trace::Add(nullptr, 0, nullptr, module, value | (level == VcmLogLevel::kError ? kKeyLog : 0), trace_id, "%s", text);
}

}  // namespace

void VcmLog(VcmLogLevel level, int32_t owner_id, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(kModuleAll, level, owner_id, format, args);
  va_end(args);
}

void VcmLogTo(TraceModule module, VcmLogLevel level, int32_t owner_id, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(module, level, owner_id, format, args);
  va_end(args);
}

}  // namespace ovx_engine
