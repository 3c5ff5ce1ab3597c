#pragma once
// The seams of a channel's packet road: where the sender writes packets (the socket transport or the
// application's), where it pulls them from (the transport mode's send object), and where the receiver pushes
// them (the transport mode's receive object).
#include <cstdint>
#include <optional>
#include <span>

#include "video_engine/common/vie_types.h"

namespace ovx_engine {

class PacketTransport {
 public:
  virtual ~PacketTransport() = default;
  virtual int32_t SendRtp(int32_t channel_id, const uint8_t* packet, uint32_t length) = 0;
  virtual int32_t SendRtcp(int32_t channel_id, const uint8_t* packet, uint32_t length) = 0;
  virtual int32_t UnsentPacketCount() { return 0; }
};

// The SSRCs a send object's RTP packets and RTCP reports carry.
struct LocalSsrcs {
  uint32_t rtp = 0;
  uint32_t rtcp = 0;
};

// SendPacketSource::RtcpDueInMs: nothing falls due by itself.
constexpr uint32_t kNoRtcpDueMs = UINT32_MAX;

class SendPacketSource {
 public:
  virtual ~SendPacketSource() = default;
  virtual bool Enabled() = 0;
  virtual ChannelDataType data_type() = 0;
  // Copies the next due packet into buffer (capacity bytes) and answers its length, 0 when none is due.
  virtual uint32_t NextRtcp(uint8_t* buffer, uint32_t capacity) = 0;
  virtual uint32_t NextRtp(uint8_t* buffer, uint32_t capacity) = 0;
  // Milliseconds until NextRtcp next has a packet it has not now (a report, or a repair request that becomes
  // worth sending); 0 when one is due, kNoRtcpDueMs when none will come without new packets or calls.
  virtual uint32_t RtcpDueInMs() { return kNoRtcpDueMs; }
  // A compound RTCP packet with a key-frame request, built at once; its length or 0.
  virtual uint32_t BuildFir(uint8_t* buffer, uint32_t capacity) = 0;
  // The SSRC its RTCP reports name as their sender.
  virtual uint32_t RtcpSsrc() = 0;
  virtual void SetUnsentPacketCount(int32_t count) = 0;
  // Takes the largest of the values that the divisor divides as the stream's tag; none clears the tag.
  virtual void SelectDivisibleValue(std::span<const int16_t> values, uint32_t divisor) = 0;
};

class ReceivePacketSink {
 public:
  virtual ~ReceivePacketSink() = default;
  virtual bool Enabled() = 0;
  // A packet of a new payload type arrived; the sink may switch its codec.
  virtual void PayloadTypeChanged(uint8_t payload_type) = 0;
  virtual int32_t PutRtp(const uint8_t* packet, uint32_t length, uint32_t arrival_ms) = 0;
  virtual int32_t PutRtcp(const uint8_t* packet, uint32_t length) = 0;
  // The stream whose packets the peer's repair requests to this sink are answered from: the SSRCs of the
  // sender paired with it. None when the sink cannot tell.
  virtual std::optional<LocalSsrcs> AnsweringStream() { return std::nullopt; }
};

// RTP header fields read by the sender and receiver.
inline uint16_t RtpSequence(const uint8_t* packet) { return static_cast<uint16_t>(packet[2] << 8 | packet[3]); }
inline uint32_t RtpTimestamp(const uint8_t* packet) {
  return static_cast<uint32_t>(packet[4]) << 24 | static_cast<uint32_t>(packet[5]) << 16 |
         static_cast<uint32_t>(packet[6]) << 8 | packet[7];
}
inline uint32_t RtpSsrc(const uint8_t* packet) {
  return static_cast<uint32_t>(packet[8]) << 24 | static_cast<uint32_t>(packet[9]) << 16 |
         static_cast<uint32_t>(packet[10]) << 8 | packet[11];
}
inline bool RtpMarker(const uint8_t* packet) { return (packet[1] & 0x80) != 0; }

}  // namespace ovx_engine
