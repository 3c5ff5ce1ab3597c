#pragma once
// Stream files for the recorders and dump writers. Names are UTF-8; '/' and '\' both separate directories.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "system_wrappers/trace.h"

namespace ovx_engine {

class InStream {
 public:
  virtual ~InStream() = default;
  // Reads `length` bytes into a buffer of `buffer_size`; the count read, 0 for a length that does not fit,
  // -1 without a file.
  virtual int Read(void* buffer, size_t buffer_size, int length) = 0;
  virtual int Rewind() { return -1; }
};

class OutStream {
 public:
  virtual ~OutStream() = default;
  // True only when every byte was written.
  virtual bool Write(const void* data, size_t length) = 0;
  virtual int Rewind() { return -1; }
};

class FileWrapper : public InStream, public OutStream {
 public:
  static constexpr size_t kMaxFileNameBytes = 1024;
  static constexpr uint32_t kNoLimit = 0xFFFFFFFF;

  FileWrapper() = default;
  ~FileWrapper() override;
  FileWrapper(const FileWrapper&) = delete;
  FileWrapper& operator=(const FileWrapper&) = delete;

  // 0, or -1 when the name is too long, has no directory, cannot be canonicalised or opened. A writable file
  // is created anew.
  int OpenFile(const char* file_name_utf8, bool read_only, bool loop = false, bool text = false);
  int CloseFile();
  bool IsOpen() const { return file_ != nullptr; }
  // Writes that would take the file past `bytes` are refused.
  int SetMaxFileSize(uint32_t bytes);
  int Flush();
  // 0, or -1 when no name is held or it does not fit.
  int GetFileName(char* buffer, size_t size) const;
  int WriteText(const char* format, ...) OVX_PRINTF_FORMAT(2, 3);

  int Read(void* buffer, size_t buffer_size, int length) override;
  bool Write(const void* data, size_t length) override;
  // Allowed for looping files and writable ones; the written count starts again.
  int Rewind() override;

 private:
  std::FILE* file_ = nullptr;
  bool looping_ = false;
  bool read_only_ = false;
  uint32_t max_size_ = kNoLimit;
  uint32_t written_ = 0;
  std::string name_;
};

// Opens `path` after canonicalising its directory; null when the path has no directory part, the result is
// longer than the system's path limit, or the file cannot be opened.
std::FILE* OpenCanonicalFile(std::string_view path, const char* mode);
// The same for a new file that only its owner may read or write, open for binary writing; what was at the path
// before (a file, a link) is replaced, never followed.
std::FILE* CreateCanonicalPrivateFile(std::string_view path);
// Opens `path` for binary writing and keeps its content when it is the user's own plain file (narrowed to its
// owner); anything else there (a link, a file of another user, one with a second name) is replaced as by
// CreateCanonicalPrivateFile, and a missing file is made so.
std::FILE* OpenCanonicalPrivateFile(std::string_view path);
// Cuts an open file to nothing through its handle, never through its name; writing goes on from the start.
bool TruncateOpenFile(std::FILE* file);

}  // namespace ovx_engine
