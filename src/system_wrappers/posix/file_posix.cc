#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "system_wrappers/platform_file.h"

namespace ovx_engine::platform {

const char kPathSeparator = '/';
const size_t kMaxPath = PATH_MAX;

std::optional<std::string> CanonicalDirectory(std::string_view directory) {
  // Backslashes are separators too, so that paths written for either system work.
  std::vector<std::string_view> parts;
  const bool absolute = !directory.empty() && (directory[0] == '/' || directory[0] == '\\');
  size_t start = 0;
  while (start <= directory.size()) {
    size_t end = directory.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = directory.size();
    const std::string_view part = directory.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (absolute) {
        return std::nullopt;  // above the root
      } else {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (const auto& part : parts) out.append(part).push_back('/');
  if (out.empty()) out = "./";
  return out;
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::FILE* CreatePrivateFileUtf8(const std::string& path) {
  constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
  // What is at the path goes first, a link itself and never its target: a file left by an earlier run may be
  // open in another process, which would read on through its handle, and a link planted in the folder would
  // send the dump to a file of its choosing. The new file is then made here alone, owner-only from the start;
  // one that a racer put in between fails the call.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

std::FILE* OpenOwnFileUtf8(const std::string& path) {
  constexpr mode_t kOthers = S_IRWXG | S_IRWXO;
  // Without blocking, so that a pipe planted at the path cannot hold the open.
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat status;
  const bool own =
      fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1;
  const int flags = own ? fcntl(fd, F_GETFL) : -1;
  if (!own || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      ((status.st_mode & kOthers) != 0 && fchmod(fd, status.st_mode & S_IRWXU) != 0)) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "wb");  // fdopen does not truncate
  if (file == nullptr) close(fd);
  return file;
}

bool TruncateFile(std::FILE* file) {
  return std::fflush(file) == 0 && ftruncate(fileno(file), 0) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

}  // namespace ovx_engine::platform
