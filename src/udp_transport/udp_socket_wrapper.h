#pragma once
// The sockets under the UDP transport and the process-wide manager that runs their I/O on one worker thread.
// Internal to the transport; windows/ and posix/ implement them.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "udp_transport/socket_address.h"

namespace ovx_engine {

using IncomingSocketCallback = void (*)(void* object, const uint8_t* data, size_t length, const SocketAddress& from);

class UdpSocketWrapper;

class UdpSocketManager {
 public:
  // Takes a reference on the process-wide manager, creating and starting it on the first. `threads` asks for
  // a worker count and receives the running manager's.
  static UdpSocketManager* AddRef(int32_t trace_id, uint8_t& threads);
  // Gives a reference back; the last one stops and deletes the manager when no socket is left on it.
  static void Release(uint8_t& threads);

  virtual ~UdpSocketManager() = default;
  virtual uint8_t WorkThreads() const = 0;
};

// QoS flow parameters of SetQos.
struct QosParameters {
  int32_t service_type = 0;
  int32_t token_rate = -1;
  int32_t token_bucket = -1;
  int32_t peak_bandwidth = -1;
  int32_t min_policed_size = -1;
  int32_t max_sdu_size = -1;
};

class UdpSocketWrapper {
 public:
  // A socket registered with the manager, delivering to `callback(object, ...)` while receiving; null when it
  // cannot be opened or registered. Without a callback the socket only sends.
  static std::unique_ptr<UdpSocketWrapper> CreateSocket(int32_t trace_id, UdpSocketManager* manager, void* object,
                                                        IncomingSocketCallback callback, bool ipv6, bool disable_qos);
  virtual ~UdpSocketWrapper() = default;

  virtual bool Bind(const SocketAddress& local) = 0;
  // The second try after Bind failed: the address as the system's resolver gives it. It differs from Bind only
  // in what a failure writes.
  virtual bool BindResolved(const SocketAddress& resolved) { return Bind(resolved); }
  // Starts delivering; `receive_buffers` receives are kept posted where the system works that way.
  virtual bool StartReceiving(uint32_t receive_buffers) = 0;
  bool StartReceiving() { return StartReceiving(kDefaultReceiveBuffers); }
  // Stops delivering; datagrams that arrive meanwhile are dropped.
  virtual bool StopReceiving() = 0;
  virtual uint32_t ReceiveBuffers() const = 0;
  virtual bool ValidHandle() const = 0;

  virtual bool SetMulticastTtl(int32_t ttl) = 0;
  virtual bool JoinMulticastGroup(const SocketAddress& group) = 0;
  // Sets the ToS byte (IPv6: the traffic class) directly.
  virtual bool SetTosByte(int32_t tos) = 0;
  // DSCP marking by the system's traffic control where it has one; 0 on success.
  virtual int32_t SetTOS(int32_t dscp) = 0;
  virtual int32_t SetPCP(int32_t pcp) = 0;
  virtual bool SetQos(const QosParameters& qos, const SocketAddress& remote, int32_t override_dscp) = 0;

  // Bytes handed to the system, or -1. A datagram longer than kMaxUdpDatagramBytes is refused.
  virtual int32_t SendTo(const uint8_t* data, size_t length, const SocketAddress& to) = 0;
  // Returns once no operation of the socket is outstanding and no delivery is running; then it may be deleted.
  virtual void CloseBlocking() = 0;

  static constexpr uint32_t kDefaultReceiveBuffers = 8;
};

}  // namespace ovx_engine
