#pragma once
// Lines of the interface layer: the api and error logs, the statistics (io) log and the queued kinds. Every
// line goes to the engine's trace, which writes it to its log file; error lines of the api log are also kept
// as the last error message.
#include <cstdarg>
#include <cstdint>
#include <string>

#if defined(__GNUC__)
#define OVX_API_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define OVX_API_PRINTF(fmt, args)
#endif

namespace ovx_api {

// The log files by kind; kind 0 has no file.
enum class LogKind : int32_t {
  kNone = 0,
  kApi = 1,
  kError = 2,
  kIo = 3,
  kAll = 4,
  kTrace = 5,
  kRecv = 6,
  kSend = 7,
  kTmmbr = 8,
  kCapt = 9,
  kKrtp = 10,
};
constexpr int kLogKindCount = 11;

enum class LogLevel : int32_t { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

// The applied log level: a line is written only when its level is below it, so level 0 writes nothing.
void SetLogThreshold(int32_t applied_level);

constexpr size_t kMaxLogLine = 398;
constexpr size_t kLastErrorSize = 400;

void Log(LogKind kind, LogLevel level, const char* format, ...) OVX_API_PRINTF(3, 4);
void LogV(LogKind kind, LogLevel level, const char* format, va_list args);

// The last error line of the api log, at most kLastErrorSize - 1 characters.
std::string LastErrorMessage();
void ClearLastErrorMessage();

}  // namespace ovx_api

#define OVX_API_ERROR(...) ::ovx_api::Log(::ovx_api::LogKind::kApi, ::ovx_api::LogLevel::kError, __VA_ARGS__)
#define OVX_API_WARN(...) ::ovx_api::Log(::ovx_api::LogKind::kApi, ::ovx_api::LogLevel::kWarning, __VA_ARGS__)
#define OVX_API_INFO(...) ::ovx_api::Log(::ovx_api::LogKind::kApi, ::ovx_api::LogLevel::kInfo, __VA_ARGS__)
