#pragma once
// The sink behind the trace: every delivered line goes into one of ten files in the application's log
// directory, chosen by the line's module. Each file has a byte quota from the configured level and log size;
// a file that reaches its quota is written again from its start (no backups are made), and a file with no
// quota holds only its newest line. An application
// callback may transform (for instance encrypt) every line before it is written.
#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {

// (context 1, context 2, text, text bytes, output buffer, out: output bytes) -> 0 on success. The output
// buffer holds kLogEncryptBufferBytes and arrives zero-filled; a usable output has 1 to 1072 bytes.
using LogEncryptFn = int32_t (*)(void* context1, void* context2, const char* text, uint32_t length, char* output,
                                 uint32_t* output_length);
inline constexpr uint32_t kLogEncryptBufferBytes = 1073;

class LogFileWriter final : public TraceCallback {
 public:
  static constexpr uint32_t kMinLogSize = 8u * 1024 * 1024;
  static constexpr uint32_t kMaxLogSize = 512u * 1024 * 1024;
  static constexpr int kMaxFailedOpens = 10;
  static constexpr size_t kLastErrorBytes = kTraceLineBytes;

  LogFileWriter() = default;
  ~LogFileWriter() override { OVX_Video_CloseLogFiles(); }
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // The ten quotas (index = module, 0 unused) for a level (0 to 4, others taken as 3) and a log size, which
  // is clamped to 8 MiB .. 512 MiB first.
  static std::array<uint32_t, kTraceModuleCount> Quotas(uint32_t level, uint32_t log_size);
  static const char* FileName(int module);

  // Whether log files can be made in `directory` (opens the api file there as the writer does).
  static bool DirectoryWritable(std::string_view directory);

  // Names the files in `directory` and sets their quotas; files open with their first line (a file open in
  // another folder is closed). Gives every file its ten attempts to open again. Returns the sum of the quotas,
  // which the application is told.
  uint64_t Configure(std::string_view directory, uint32_t level, uint32_t log_size);
  void SetEncryptCallback(LogEncryptFn fn, void* context1, void* context2);

  // One delivered line (the trace has put a NUL at text[length]).
  void Print(int module, int level, char* text, int length, int queued) override;
  void OVX_Video_CloseLogFiles();

  // The last api line of level E, for the application to read.
  std::string LastErrorLine() const;
  uint32_t Quota(int module) const { return files_[Index(module)].quota; }
  int FailedOpens(int module) const { return files_[Index(module)].failed_opens; }
  const std::string& Path(int module) const { return files_[Index(module)].path; }

 private:
  struct File {
    std::string path;
    std::FILE* stream = nullptr;
    uint32_t size = 0;  // bytes since the write position was last at the start, or the length when opened
    uint32_t quota = 0;
    int failed_opens = 0;
  };
  static size_t Index(int module) { return module > 0 && module < kTraceModuleCount ? module : 0; }
  bool OVX_Video_OpenLogFile(File& file);
  // Empties the open file; false (and no stream) when it cannot be emptied.
  bool Empty(File& file);
  void OVX_Video_WriteLogFile(File& file, const char* data, size_t n, bool flush);

  mutable ovx_engine::Mutex lock_;  // the log lock: every file write
  std::array<File, kTraceModuleCount> files_;
  LogEncryptFn encrypt_ = nullptr;
  void* encrypt_context1_ = nullptr;
  void* encrypt_context2_ = nullptr;
  mutable ovx_engine::Mutex last_error_lock_;
  std::array<char, kLastErrorBytes> last_error_{};
};

}  // namespace ovx_engine
