#include "api/api_log.h"

#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace ovx_api {
namespace {

struct LogState {
  // The whole line fits from the start, so that keeping an error never allocates: the error may be that
  // memory ran out.
  LogState() { szLastErrorMsg.reserve(kMaxLogLine + 1); }
  ovx_engine::Mutex lock;  // guards the last error; never held while waiting for the API lock
  std::string szLastErrorMsg;
};

LogState& State() {
  // Never destroyed, as the log files' configuration: threads still running at exit() log into it.
  static LogState* const state = new LogState;
  return *state;
}

std::atomic<int32_t>& Threshold() {
  static std::atomic<int32_t> threshold{3};
  return threshold;
}

}  // namespace

void SetLogThreshold(int32_t applied_level) { Threshold().store(applied_level); }

void LogV(LogKind kind, LogLevel level, const char* format, va_list args) {
  char line[kMaxLogLine + 1];
  std::vsnprintf(line, sizeof(line), format, args);
  // The last error is kept whatever the level, so that the application can always ask for it.
  if (kind == LogKind::kApi && level == LogLevel::kError) {
    LogState& state = State();
    std::lock_guard<ovx_engine::Mutex> guard(state.lock);
    state.szLastErrorMsg.assign(line);
  }
  if (static_cast<int32_t>(level) >= Threshold().load()) return;
  // The engine's trace writes the line into its log file (it filters by the same level).
  ovx_engine::Trace::Add("api", 0, "", static_cast<int>(kind), static_cast<uint32_t>(level), ovx_engine::kNoTraceId,
                         "%s", line);
}

void Log(LogKind kind, LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(kind, level, format, args);
  va_end(args);
}

std::string LastErrorMessage() {
  std::lock_guard<ovx_engine::Mutex> guard(State().lock);
  return State().szLastErrorMsg;
}

void ClearLastErrorMessage() {
  std::lock_guard<ovx_engine::Mutex> guard(State().lock);
  State().szLastErrorMsg.clear();
}

}  // namespace ovx_api
