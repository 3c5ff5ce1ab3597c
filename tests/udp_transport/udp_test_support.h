#pragma once
// Loopback helpers for the transport tests: free ports and, where the system can tell, the ToS byte that a
// datagram arrived with.
#include <cstdint>
#include <optional>

namespace ovx_test {

// An even port whose successor is free too, on the loopback address of the family; 0 when none was found.
uint16_t FreeUdpPortPair(bool ipv6);
bool Ipv6LoopbackAvailable();

// A socket on a free loopback port that reports the ToS byte of the next datagram it receives.
class TosProbe {
 public:
  explicit TosProbe(bool ipv6);
  ~TosProbe();
  uint16_t port() const { return port_; }
  // The ToS byte (IPv6: the traffic class) of the next datagram, waiting up to timeout_ms.
  std::optional<int> NextTos(int timeout_ms);

 private:
  int fd_ = -1;
  bool ipv6_;
  uint16_t port_ = 0;
};

}  // namespace ovx_test
