#pragma once
// The coding module's log lines. They go to the sink installed with SetVcmLogSink (the engine installs its
// trace); without one they are dropped.
#include <cstdint>

namespace ovx_engine {

enum class VcmLogLevel : int { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

using VcmLogSink = void (*)(VcmLogLevel level, int32_t trace_id, const char* text);
void SetVcmLogSink(VcmLogSink sink);

// `owner_id` is the module id; the trace id carries it in its upper 16 bits (-1 when no owner applies).
void VcmLog(VcmLogLevel level, int32_t owner_id, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace ovx_engine
