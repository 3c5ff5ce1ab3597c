#pragma once
// The two interfaces between a channel and whatever carries its packets.
#include <cstddef>
#include <cstdint>

namespace ovx_engine {

// Where a channel's sender puts RTP and RTCP packets: the UDP transport, or the application's.
class Transport {
 public:
  virtual ~Transport() = default;
  // Bytes sent, or -1. The three last words are the sender's and are not used by the UDP transport.
  virtual int32_t SendPacket(int32_t channel, const void* data, size_t length, int32_t reserved, uint32_t info,
                             int32_t flags) = 0;
  virtual int32_t GetUnsentPktCount() { return 0; }
  virtual int32_t SendRTCPPacket(int32_t channel, const void* data, size_t length) = 0;
};

// Receives every datagram the UDP transport accepts, on the transport's worker thread while it holds its
// receiver lock. `from_ip` is a text buffer of `from_ip_size` bytes; it must not call back into the
// transport's receiver registration. The result says whether the packet was taken (it passed the receiver's
// own checks, SRTP among them): only the sender of a packet taken becomes the transport's remote end.
class UdpTransportData {
 public:
  virtual ~UdpTransportData() = default;
  virtual bool IncomingRTPPacket(const uint8_t* data, size_t length, const char* from_ip, size_t from_ip_size,
                                 uint16_t from_port) = 0;
  virtual bool IncomingRTCPPacket(const uint8_t* data, size_t length, const char* from_ip, size_t from_ip_size,
                                  uint16_t from_port) = 0;
};

}  // namespace ovx_engine
