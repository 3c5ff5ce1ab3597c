#pragma once
// The engine's log line: level, trace id and a printf format, with the source place. Lines go to the sink the
// interface layer installs (the trace writer); without one they are dropped. Keys and other secrets are never
// passed to it.
#include <cstdint>

namespace ovx_engine {

enum class EngineLogLevel : int32_t { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

using EngineLogSink = void (*)(EngineLogLevel level, int32_t trace_id, const char* file, int line, const char* function,
                               const char* text);
void SetEngineLogSink(EngineLogSink sink);

void EngineLog(EngineLogLevel level, int32_t trace_id, const char* file, int line, const char* function,
               const char* format, ...) __attribute__((format(printf, 6, 7)));

// The trace id of a channel or capture id, or of the engine as a whole (id -1).
constexpr int32_t ViETraceId(int32_t engine_id, int32_t id) {
  return static_cast<int32_t>((static_cast<uint32_t>(engine_id) << 16) +
                              (id == -1 ? 0xFFFFu : static_cast<uint32_t>(id) & 0xFFFFu));
}

}  // namespace ovx_engine

#define VIE_LOG(level, trace_id, ...) \
  ::ovx_engine::EngineLog(::ovx_engine::EngineLogLevel::level, (trace_id), __FILE__, __LINE__, __func__, __VA_ARGS__)
