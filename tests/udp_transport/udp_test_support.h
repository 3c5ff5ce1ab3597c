#pragma once
// Loopback helpers for the transport tests: free ports and, where the system can tell, the ToS byte that a
// datagram arrived with. The port search is common; the sockets are the platform file's.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ovx_test {

// An even port whose successor is free too, on the loopback address of the family; 0 when none was found.
uint16_t FreeUdpPortPair(bool ipv6);
bool Ipv6LoopbackAvailable();
// The interface index of the loopback interface, the zone of a scoped "::1%N"; 0 when the system does not say.
uint32_t LoopbackInterfaceIndex();
// The largest receive buffer a socket may ask the system for, in bytes; 0 when the system does not say.
size_t ReceiveBufferLimit();

// Whether a socket that asks for address reuse (SO_REUSEADDR, as another program may) binds the port now: on the
// family's loopback address, or with any_address on every address. The socket is closed again at once.
bool ReusingSocketBinds(bool ipv6, uint16_t port, bool any_address);

// A UDP socket bound to a port (0: any free one) of the family's loopback address, closed with the object.
class LoopbackSocket {
 public:
  LoopbackSocket(bool ipv6, uint16_t port);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  bool bound() const { return native_ != nullptr; }
  // The port it is bound to; 0 when it is not.
  uint16_t port() const { return port_; }

  // The system's socket, of the platform's own type; null when the bind failed.
  struct Native;
  Native* native() const { return native_.get(); }

 private:
  std::unique_ptr<Native> native_;
  uint16_t port_ = 0;
};

// A socket on a free loopback port that reports the ToS byte of the next datagram it receives.
class TosProbe {
 public:
  explicit TosProbe(bool ipv6);
  uint16_t port() const { return socket_.port(); }
  // The ToS byte (IPv6: the traffic class) of the next datagram, waiting up to timeout_ms.
  std::optional<int> NextTos(int timeout_ms);

 private:
  bool ipv6_;
  LoopbackSocket socket_;
};

}  // namespace ovx_test
