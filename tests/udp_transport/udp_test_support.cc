/*
 * Searches for a free even and odd UDP port pair by binding real loopback sockets.
 */
#include "udp_transport/udp_test_support.h"

namespace ovx_test {

uint16_t FreeUdpPortPair(bool ipv6) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint16_t port = 0;
    {
      // Closed before the pair is bound, as its port is one of the two: 50001 gives 50000 and
      // 50001.
      const LoopbackSocket probe(ipv6, 0);
      if (!probe.bound()) return 0;
      port = static_cast<uint16_t>(probe.port() & 0xFFFE);
    }
    if (port < 1024) continue;
    const LoopbackSocket even(ipv6, port);
    const LoopbackSocket odd(ipv6, static_cast<uint16_t>(port + 1));
    if (even.bound() && odd.bound()) return port;
  }
  return 0;
}

bool Ipv6LoopbackAvailable() { return LoopbackSocket(true, 0).bound(); }

}  // namespace ovx_test
