#pragma once
// Writes the RTP header and the one-byte extension block of a stream's packets.
#include <cstdint>

#include "krtp/krtp_interface.h"
#include "krtp/rtp/raw_packet.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp {

enum ExtensionFlag : uint32_t { kExtBwe = 0x2, kExtCvo = 0x4, kExtRef = 0x20 };

constexpr uint32_t kCvoElementBytes = 4;
constexpr uint32_t kBweElementBytes = 12;
constexpr uint32_t kRefElementBytes = 8;
constexpr uint32_t kExtensionHeaderBytes = 4;

class RtpSender {
 public:
  explicit RtpSender(LogContext context);
  ~RtpSender();

  int32_t SetRtpParams(const KrtpRtpParams& params);
  void SetCodecType(int32_t codecType);
  // A codec switched in mid-call goes out on its own payload type; the sequence numbers run on.
  void SetPayloadType(uint8_t payloadType) { payloadType_ = payloadType & 0x7F; }
  void SetLocalSsrc(uint32_t ssrc);
  void EnableLtrf(int32_t enable);
  void enableE2EE(int32_t enable);

  void PlanExtensions(const RawPacket& raw, uint32_t* flags, uint32_t* extensionLength);
  void FillRtpHeader(const RawPacket& raw, uint32_t flags, uint32_t extensionLength, RtpPacket& packet);
  // Header, extension block and payload pieces; -1 when the pieces do not fit in the packet.
  int32_t BuildMediaPacket(const RawPacket& raw, RtpPacket& packet);
  // Header for an FEC packet whose payload is already in place. When the header this packet gets differs in
  // length from the room the FEC encoder left, the payload is moved behind the real header; -1 when it
  // would not fit.
  int32_t BuildFecPacketHeader(RtpPacket& packet);

  uint16_t sequenceNumber() const { return sequenceNumber_; }
  // Leaves the next number unused, so that the peer sees a gap where a packet could not be made.
  void SkipSequenceNumber() { ++sequenceNumber_; }
  uint32_t ssrc() const { return ssrc_; }
  uint8_t payloadType() const { return payloadType_; }

 private:
  LogContext context_;
  uint32_t enableCvo_ = 0;
  uint32_t lastRotation_ = 0;
  uint8_t cvoId_ = 0;
  uint8_t cameraBit_ = 0;
  uint8_t flipBit_ = 0;
  uint32_t enableBwe_ = 0;
  uint8_t bweId_ = 1;
  uint32_t enableRef_ = 0;
  uint8_t refId_ = 4;
  uint8_t enableE2EE_ = 0;
  uint8_t codecType_ = 0;
  uint8_t payloadType_ = 0;
  uint16_t sequenceNumber_ = 0;
  uint32_t ssrc_ = 0;
  uint8_t enableLtrf_ = 0;
  uint8_t isLtrfStream_ = 0;
};

}  // namespace krtp
