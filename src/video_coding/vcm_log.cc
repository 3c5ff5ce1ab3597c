#include "video_coding/vcm_log.h"

#include <cstdarg>
#include <cstdio>

namespace ovx_engine {

void VcmLog(VcmLogLevel level, int32_t owner_id, const char* format, ...) {
  const uint32_t value = static_cast<uint32_t>(level);
  // Lines below the configured level cost no formatting.
  if (value >= Trace::Level()) return;
  char text[kTraceLineBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  const int32_t trace_id =
      owner_id < 0 ? kNoTraceId : static_cast<int32_t>((static_cast<uint32_t>(owner_id) << 16) | 0xFFFF);
  Trace::Add(nullptr, 0, nullptr, kModuleAll, value | (level == VcmLogLevel::kError ? kKeyLog : 0), trace_id, "%s",
             text);
}

}  // namespace ovx_engine
