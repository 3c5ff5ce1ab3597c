#pragma once
// The engine's log lines go to the trace writer's general log with a level and a trace id. Keys and other
// secrets are never passed to it.
#include <cstdint>

#include "system_wrappers/trace.h"

namespace ovx_engine {

// The trace id of a channel or capture id, or of the engine as a whole (id -1).
constexpr int32_t ViETraceId(int32_t engine_id, int32_t id) {
  return static_cast<int32_t>((static_cast<uint32_t>(engine_id) << 16) +
                              (id == -1 ? 0xFFFFu : static_cast<uint32_t>(id) & 0xFFFFu));
}

}  // namespace ovx_engine

// level: kError, kWarning, kInfo or kDebug.
#define VIE_LOG(level, trace_id, ...) \
  OVX_TRACE(::ovx_engine::kModuleAll, ::ovx_engine::VieLevel_##level, (trace_id), __VA_ARGS__)

namespace ovx_engine {
inline constexpr uint32_t VieLevel_kError = kLevelError;
inline constexpr uint32_t VieLevel_kWarning = kLevelWarning;
inline constexpr uint32_t VieLevel_kInfo = kLevelInfo;
inline constexpr uint32_t VieLevel_kDebug = kLevelDebug;
}  // namespace ovx_engine
