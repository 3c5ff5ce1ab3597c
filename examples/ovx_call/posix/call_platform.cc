// Only Windows has the window of --window.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "call_platform.h"

// The temporary folder is shared here: each user's folder is named for the user.
const char* DefaultLogFolderName() {
  static const std::string name = "ovx_call-" + std::to_string(geteuid());
  return name.c_str();
}

bool MakeOwnFolder(const std::filesystem::path& folder, std::string& reason) {
  if (mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    reason = "cannot be made";
    return false;
  }
  struct stat status;
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    reason = "is not a folder";
    return false;
  }
  if (status.st_uid != geteuid()) {
    reason = "belongs to another user";
    return false;
  }
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 && chmod(folder.c_str(), S_IRWXU) != 0) {
    reason = "cannot be made the user's alone";
    return false;
  }
  return true;
}

// clock() counts the processor time of every thread of the process here.
double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// A bind without address reuse fails while any other socket has the port, whether it asked for reuse or not.
bool LoopbackUdpPortFree(uint16_t port) {
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  if (probe < 0) return true;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(probe);
  return free;
}

bool ClaimPortBase(uint32_t base) {
  // A lock on a file per base in the temporary folder, held by the open descriptor until the process ends.
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return true;
  const std::string path = (folder / ("ovx_call.ports." + std::to_string(base))).string();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;
}

void* OpenCallWindow(uint32_t, uint32_t) { return nullptr; }
void PumpCallWindow() {}
void CloseCallWindow(void*) {}
