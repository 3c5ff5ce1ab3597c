#pragma once
// The engine's trace. Every line names a module (which log file it goes to) and a level word; the configured
// level and the module's filter decide whether it passes. API and error lines reach the sink at once on the
// calling thread; the others are queued and handed to the sink by the "OVXV_Trace" writer thread.
//
//   OVX_TRACE(kModuleAll, kLevelInfo, trace_id, "channel %d started", channel);
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// GCC checks against the standard printf family on every target (MinGW is built with its C99 stdio);
// clang knows it as plain printf.
#if defined(__clang__)
#define OVX_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define OVX_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#endif

namespace ovx_engine {

// Which log file a line belongs to.
enum TraceModule : int {
  kModuleNone = 0,
  kModuleApi = 1,
  kModuleError = 2,
  kModuleIo = 3,
  kModuleAll = 4,
  kModuleTrace = 5,
  kModuleRecv = 6,
  kModuleSend = 7,
  kModuleTmmbr = 8,
  kModuleCapt = 9,
  kModuleKrtp = 10,
};
inline constexpr int kTraceModuleCount = 11;

// Bits 0-3 of the level word; any of bits 4-7 asks for a copy on the key log.
enum TraceLevel : uint32_t { kLevelError = 0, kLevelWarning = 1, kLevelInfo = 2, kLevelDebug = 3 };
inline constexpr uint32_t kKeyLog = 0x10;

// Trace id of lines that belong to no engine or channel.
inline constexpr int32_t kNoTraceId = -1;

// A formatted line is at most this long, newline included.
inline constexpr size_t kTraceLineBytes = 400;
inline constexpr size_t kTraceMaxMessage = 398;

// Receives every line that passes. `text` ends in a newline; `length` counts it. The sink may write a NUL at
// text[length]. `queued` is 0 for lines delivered at once and 1 for lines from the writer thread.
class TraceCallback {
 public:
  virtual void Print(int module, int level, char* text, int length, int queued) = 0;
  virtual ~TraceCallback() = default;
};

// Copies of API lines (flag 0) and of lines with the key-log bits (flag 1).
class TraceKeyLogCB {
 public:
  virtual void Print(int flag, const char* text) = 0;
  virtual ~TraceKeyLogCB() = default;
};

// Tagged report lines for the application.
class TraceReportCallback {
 public:
  virtual void Print(const char* tag, const char* text) = 0;
  virtual ~TraceReportCallback() = default;
};

struct LocalTimeStamp {
  int year;  // years since 2000
  int month, day, hour, minute, second, millisecond;
};
LocalTimeStamp GetLocalTimeStamp();

class Trace {
 public:
  // Takes a reference on the process-wide trace, creating it (and its writer thread) on the first.
  static void CreateTrace();
  // Gives back a reference taken by CreateTrace; the last one delivers what is queued and ends the writer.
  static void ReturnTrace();

  // 0, or -1 when no trace exists.
  static int32_t SetTraceCallback(TraceCallback* sink);
  static int32_t SetTraceReportCallback(TraceReportCallback* callback);
  static int32_t SetTraceKeyLogCB(TraceKeyLogCB* callback);

  // Lines pass when their level is below this (0 lets nothing through, 4 everything). 0 until set.
  static void SetLevel(uint32_t level);
  static uint32_t Level();

  // Formats, filters and routes one line. A null file gives a line without header; a null format none at all.
  static void Add(const char* file, int line, const char* function, int module, uint32_t level_word, int32_t trace_id,
                  const char* format, ...) OVX_PRINTF_FORMAT(7, 8);

  // API argument lines: not filtered by level. `first` = 1 starts an operation's lines with its label,
  // 0 indents a continuation by 16 blanks. Api* lines go to the api log at once; Io* lines are queued.
  static void ApiIn(int first, const char* format, ...) OVX_PRINTF_FORMAT(2, 3);
  static void ApiOut(int first, const char* format, ...) OVX_PRINTF_FORMAT(2, 3);
  static void ApiConf(int first, const char* format, ...) OVX_PRINTF_FORMAT(2, 3);
  static void IoIn(int first, const char* format, ...) OVX_PRINTF_FORMAT(2, 3);
  static void IoOut(int first, const char* format, ...) OVX_PRINTF_FORMAT(2, 3);
  // The "Fxn IN" and "Fxn Out" banners around an exported operation.
  static void FxnIn(const char* function);
  static void FxnOut();
  static void IoFxnIn(const char* function);
  static void IoFxnOut();

  // A report line for the application; '\', '{' and '}' become blanks. Written to no log file.
  static void AddReport(const char* tag, const char* format, ...) OVX_PRINTF_FORMAT(2, 3);
};

// Size of the masking buffers: a longer text is cut before it is masked.
inline constexpr size_t kMaskedTextBytes = 1029;

// Hides device names and paths in log lines: the text between the first '{' and the last '}' becomes "****";
// a text without such a pair keeps its first half followed by "****". The result is cut to fit.
void MaskTextInBraces(const char* source, std::span<char> destination);
std::string MaskTextInBraces(std::string_view source);

}  // namespace ovx_engine

#define OVX_TRACE(module, level_word, trace_id, ...) \
  ::ovx_engine::Trace::Add(__FILE__, __LINE__, __func__, (module), (level_word), (trace_id), __VA_ARGS__)
