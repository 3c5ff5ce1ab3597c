// Only Windows has the window of --window.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "call_platform.h"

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
