#include "utility/log_file_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "bounds_check/bounds_check.h"
#include "system_wrappers/file_wrapper.h"

namespace ovx_engine {
namespace {

constexpr const char* kFileNames[kTraceModuleCount] = {
    nullptr,
    "ovx_v_log_api.txt",
    "ovx_v_log_error.txt",
    "ovx_v_log_io.txt",
    "ovx_v_log_all.txt",
    "ovx_v_log_trace.txt",
    "ovx_v_log_recv.txt",
    "ovx_v_log_send.txt",
    "ovx_v_log_tmmbr.txt",
    "ovx_v_log_capt.txt",
    "ovx_v_log_krtp.txt",
};

constexpr size_t kStreamBufferBytes = 128;

}  // namespace

std::array<uint32_t, kTraceModuleCount> LogFileWriter::Quotas(uint32_t level, uint32_t log_size) {
  const uint32_t l = std::clamp(log_size, kMinLogSize, kMaxLogSize);
  if (level > 4) level = 3;
  const uint32_t e = l / 8, u = l / 20, v = l / 16;
  // Shares of the files api, error, io, all, trace, recv, send, tmmbr, capt, krtp. Levels 3 and 4 hand out
  // more than the log size (24u and 23v); the application is told the sum.
  switch (level) {
    case 0:
      return {};
    case 1:
      return {0, e, e, 0, 3 * e, 3 * e, 0, 0, 0, 0, 0};
    case 2:
      return {0, l / 2, l / 2, 0, 0, 0, 0, 0, 0, 0, 0};
    case 3:
      return {0, 2 * u, 2 * u, u, 4 * u, 2 * u, 3 * u, 3 * u, 2 * u, u, 4 * u};
    default:
      return {0, v, v, v, 3 * v, 2 * v, 3 * v, 3 * v, v, v, 7 * v};
  }
}

const char* LogFileWriter::FileName(int module) { return kFileNames[Index(module)]; }

bool LogFileWriter::DirectoryWritable(std::string_view directory) {
  std::string path(directory);
  if (path.empty()) return false;
  if (path.back() != '/' && path.back() != '\\') path.push_back('/');
  std::FILE* f = OpenCanonicalPrivateFile(path + kFileNames[kModuleApi]);
  if (!f) return false;
  std::fclose(f);
  return true;
}

uint64_t LogFileWriter::Configure(std::string_view directory, uint32_t level, uint32_t log_size) {
  const auto quotas = Quotas(level, log_size);
  std::string dir(directory);
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir.push_back('/');
  uint64_t sum = 0;
  std::lock_guard lock(lock_);
  for (int k = 1; k < kTraceModuleCount; ++k) {
    File& f = files_[k];
    std::string path = dir.empty() ? std::string() : dir + kFileNames[k];  // no folder: no files
    if (path != f.path && f.stream) {
      // A new folder takes the lines from now on: the file in the old one is let go.
      std::fclose(f.stream);
      f.stream = nullptr;
    }
    f.path = std::move(path);
    f.quota = quotas[k];
    // A directory that failed before may be good now.
    f.failed_opens = 0;
    sum += quotas[k];
  }
  std::lock_guard error_lock(last_error_lock_);
  last_error_.fill(0);
  return sum;
}

void LogFileWriter::SetEncryptCallback(LogEncryptFn fn, void* context1, void* context2) {
  std::lock_guard lock(lock_);
  encrypt_ = fn;
  encrypt_context1_ = context1;
  encrypt_context2_ = context2;
}

void LogFileWriter::Print(int module, int level, char* text, int length, int queued) {
  if (!text || length < 0) return;
  if (level == kLevelError && module == kModuleApi) {
    std::lock_guard lock(last_error_lock_);
    const size_t n = std::min(strnlen(text, kLastErrorBytes - 1), kLastErrorBytes - 1);
    last_error_.fill(0);
    ovx_bounds::memcpy_s(last_error_.data(), last_error_.size(), text, n);
  }
  const size_t n = strnlen(text, static_cast<size_t>(length));
  if (Index(module) == 0) return;
  LogEncryptFn encrypt;
  void* context1;
  void* context2;
  {
    std::lock_guard lock(lock_);
    encrypt = encrypt_;
    context1 = encrypt_context1_;
    context2 = encrypt_context2_;
  }
  if (encrypt) {
    // The application's callback runs outside the log lock: it may log itself.
    char out[kLogEncryptBufferBytes] = {};
    uint32_t out_length = 0;
    if (encrypt(context1, context2, text, static_cast<uint32_t>(n), out, &out_length) != 0 || out_length == 0 ||
        out_length > kLogEncryptBufferBytes - 1) {
      return;  // a rejected transformation drops the line
    }
    std::lock_guard lock(lock_);
    OVX_Video_WriteLogFile(files_[Index(module)], out, out_length, queued == 0);
    return;
  }
  std::lock_guard lock(lock_);
  OVX_Video_WriteLogFile(files_[Index(module)], text, n, queued == 0);
}

bool LogFileWriter::OVX_Video_OpenLogFile(File& file) {
  if (file.failed_opens >= kMaxFailedOpens || file.path.empty()) return false;
  // The lines may name peers and their ports: the file is its owner's alone. A file of this user is written on;
  // a link or another user's file in its place is replaced, never written through or into.
  file.stream = OpenCanonicalPrivateFile(file.path);
  if (!file.stream) {
    ++file.failed_opens;
    return false;
  }
  // The buffer is given before anything else is done with the stream, as the C library asks.
  std::setvbuf(file.stream, nullptr, _IOFBF, kStreamBufferBytes);
  file.size = 0;
  if (std::fseek(file.stream, 0, SEEK_END) == 0) {
    const long end = std::ftell(file.stream);
    file.size = end > 0 ? static_cast<uint32_t>(std::min<long>(end, 0x7FFFFFFF)) : 0;
  }
  // Too large a leftover of an earlier run: start it afresh.
  if (uint64_t{file.size} > 2 * uint64_t{file.quota} && !Empty(file)) {
    ++file.failed_opens;
    return false;
  }
  file.failed_opens = 0;
  return true;
}

bool LogFileWriter::Empty(File& file) {
  // Through the open handle: the name may point elsewhere by now.
  if (TruncateOpenFile(file.stream)) {
    file.size = 0;
    return true;
  }
  std::fclose(file.stream);
  file.stream = nullptr;
  return false;
}

void LogFileWriter::OVX_Video_WriteLogFile(File& file, const char* data, size_t n, bool flush) {
  if (!file.stream && !OVX_Video_OpenLogFile(file)) return;
  if (file.quota == 0) {
    // A file without a share keeps the newest line alone. Written over in place, a line shorter than the one
    // before would leave that line's tail behind it, so the file is emptied first.
    if (!Empty(file)) return;
  } else if (uint64_t{file.size} + n >= file.quota) {
    // Full: write again from the start, over the old content.
    if (std::fseek(file.stream, 0, SEEK_SET) == 0) file.size = 0;
  }
  if (std::fwrite(data, 1, n, file.stream) != n) return;
  if (flush) std::fflush(file.stream);
  file.size += static_cast<uint32_t>(n);
}

void LogFileWriter::OVX_Video_CloseLogFiles() {
  {
    std::lock_guard lock(lock_);
    for (File& f : files_) {
      if (f.stream) std::fclose(f.stream);
      f.stream = nullptr;
    }
  }
  std::lock_guard error_lock(last_error_lock_);
  last_error_.fill(0);
}

std::string LogFileWriter::LastErrorLine() const {
  std::lock_guard lock(last_error_lock_);
  return std::string(last_error_.data(), strnlen(last_error_.data(), last_error_.size()));
}

}  // namespace ovx_engine
