/*
 * Wraps C stream files behind a path check: names pass through CanonicalPath before the platform
 * layer opens them. FileWrapper owns one stream at a time and counts the bytes that Write puts
 * into it against an optional limit. Some failures close the stream, after which reads and writes
 * fail until OpenFile succeeds again. The free functions below apply the same path check but hand
 * the raw stream to the caller, who must close it.
 */
#include "system_wrappers/file_wrapper.h"

#include <algorithm>
#include <cstdarg>
#include <optional>

#include "bounds_check/bounds_check.h"
#include "system_wrappers/platform_file.h"

namespace ovx_engine {
namespace {

// Splits at the last separator into a canonical directory with its trailing separator, and the file part.
std::optional<std::string> CanonicalPath(std::string_view path, size_t limit) {
  // For "dir/sub/a.yuv" the cut is 7: "dir/sub/" is canonicalised and "a.yuv" is appended
  // unchanged. A bare "a.yuv" has no separator and is refused.
  const size_t cut = path.find_last_of("\\/");
  if (path.empty() || cut == std::string_view::npos) return std::nullopt;
  std::optional<std::string> directory = platform::CanonicalDirectory(path.substr(0, cut + 1));
  if (!directory) return std::nullopt;
  if (directory->empty() || (directory->back() != '\\' && directory->back() != '/')) {
    directory->push_back(platform::kPathSeparator);
  }
  directory->append(path.substr(cut + 1));
  // A result as long as the limit is refused too, which leaves room for a terminating zero.
  if (directory->size() >= limit) return std::nullopt;
  return directory;
}

}  // namespace

FileWrapper::~FileWrapper() { CloseFile(); }

int FileWrapper::OpenFile(const char* file_name_utf8, bool read_only, bool loop, bool text) {
  if (!file_name_utf8) return -1;
  const std::string_view name(file_name_utf8);
  if (name.size() >= kMaxFileNameBytes) return -1;
  read_only_ = read_only;
  const std::optional<std::string> path = CanonicalPath(name, kMaxFileNameBytes);
  if (!path) return -1;
  const char* mode = text ? (read_only ? "rt" : "wt") : (read_only ? "rb" : "wb");
  std::FILE* opened = platform::OpenFileUtf8(*path, mode);
  if (!opened) return -1;
  // The earlier stream is closed only once the new one is open.
  if (file_) std::fclose(file_);
  file_ = opened;
  // Keeps the name as the caller gave it, not the canonical path; GetFileName returns this one.
  name_ = name;
  looping_ = loop;
  written_ = 0;
  return 0;
}

int FileWrapper::CloseFile() {
  if (file_) std::fclose(file_);
  // Cleared so that a second call, or the destructor after it, does not close the stream twice.
  // The size limit is kept for the next file.
  file_ = nullptr;
  name_.clear();
  return 0;
}

int FileWrapper::SetMaxFileSize(uint32_t bytes) {
  max_size_ = bytes;
  return 0;
}

int FileWrapper::Flush() { return file_ ? std::fflush(file_) : -1; }

int FileWrapper::GetFileName(char* buffer, size_t size) const {
  if (name_.empty() || !buffer || size == 0) return -1;
  const size_t n = std::min(name_.size(), size - 1);
  if (ovx_bounds::memcpy_s(buffer, size, name_.data(), n) != ovx_bounds::kOk) return -1;
  buffer[n] = 0;
  return 0;
}

int FileWrapper::WriteText(const char* format, ...) {
  if (read_only_ || !file_ || !format) return -1;
  char text[kMaxFileNameBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, kMaxFileNameBytes - 1, format, args);
  va_end(args);
  // The text is already formatted, so it goes through "%s"; a percent sign in it must not be read
  // as a format again.
  if (std::fprintf(file_, "%s", text) <= 0) {
    CloseFile();
    return -1;
  }
  return 0;
}

int FileWrapper::Read(void* buffer, size_t buffer_size, int length) {
  if (!file_) return -1;
  if (length < 0 || static_cast<size_t>(length) >= buffer_size) return 0;
  const size_t n = std::fread(buffer, 1, static_cast<size_t>(length), file_);
  // A short read ends a file that does not loop, and the next Read returns -1. A looping file
  // stays open so that Rewind can start it over.
  if (n < static_cast<size_t>(length) && !looping_) CloseFile();
  return static_cast<int>(n);
}

bool FileWrapper::Write(const void* data, size_t length) {
  if (read_only_ || !file_ || !data) return false;
  // Added in 64 bits, so a count near the top of 32 bits cannot wrap past the check. With a limit
  // of 1000 and 900 written, 100 bytes pass and 101 are refused whole; the file stays open.
  if (max_size_ != kNoLimit && uint64_t{written_} + length > max_size_) {
    std::fflush(file_);
    return false;
  }
  const size_t n = std::fwrite(data, 1, length, file_);
  written_ += static_cast<uint32_t>(n);
  if (n == length) return true;
  // A short write leaves a torn record behind: the file is of no further use.
  CloseFile();
  return false;
}

int FileWrapper::Rewind() {
  // Only a read-only file that does not loop is refused here, besides a closed one.
  if ((!looping_ && read_only_) || !file_) return -1;
  written_ = 0;
  return std::fseek(file_, 0, SEEK_SET);
}

std::FILE* OpenCanonicalFile(std::string_view path, const char* mode) {
  const std::optional<std::string> canonical = CanonicalPath(path, platform::kMaxPath);
  if (!canonical) return nullptr;
  return platform::OpenFileUtf8(*canonical, mode);
}

std::FILE* CreateCanonicalPrivateFile(std::string_view path) {
  const std::optional<std::string> canonical = CanonicalPath(path, platform::kMaxPath);
  if (!canonical) return nullptr;
  return platform::CreatePrivateFileUtf8(*canonical);
}

std::FILE* OpenCanonicalPrivateFile(std::string_view path) {
  const std::optional<std::string> canonical = CanonicalPath(path, platform::kMaxPath);
  if (!canonical) return nullptr;
  // The user's own file is tried first because the fallback replaces whatever is at the path.
  if (std::FILE* own = platform::OpenOwnFileUtf8(*canonical)) return own;
  return platform::CreatePrivateFileUtf8(*canonical);
}

bool TruncateOpenFile(std::FILE* file) { return file != nullptr && platform::TruncateFile(file); }

}  // namespace ovx_engine
