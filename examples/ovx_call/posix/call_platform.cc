// Only Windows has the window of --window.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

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

void* OpenCallWindow(uint32_t, uint32_t) { return nullptr; }
void PumpCallWindow() {}
void CloseCallWindow(void*) {}
