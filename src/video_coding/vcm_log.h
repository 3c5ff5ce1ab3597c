#pragma once
// The coding module's log lines: they go to the engine trace, on the general log, with the module's id in
// the upper 16 bits of the trace id. Error lines are copied to the key log.
#include <cstdint>

#include "system_wrappers/trace.h"

namespace ovx_engine {

enum class VcmLogLevel : uint32_t {
  kError = kLevelError,
  kWarning = kLevelWarning,
  kInfo = kLevelInfo,
  kDebug = kLevelDebug
};

// `owner_id` is the module id (-1 when no owner applies).
void VcmLog(VcmLogLevel level, int32_t owner_id, const char* format, ...) OVX_PRINTF_FORMAT(3, 4);
// The same on another log, such as the send log of the pictures handed to the encoder.
void VcmLogTo(TraceModule module, VcmLogLevel level, int32_t owner_id, const char* format, ...) OVX_PRINTF_FORMAT(4, 5);

}  // namespace ovx_engine
