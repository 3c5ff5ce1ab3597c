/*
 * Readies a packet record for use and reuse, copies one record into another, reads the SSRC
 * straight from raw datagrams and converts between the stack's clock and NTP time. Construct ends
 * in Reset, so a field given its start value there is covered at construction too. A record's
 * pointers refer to its own bytes, which is why copying has to move them.
 */
#include "krtp/rtp/rtp_packet.h"

#include <cstring>

namespace krtp {

void RtpPacket::Construct() {
  std::memset(data, 0, sizeof data);
  refOffset = 0;
  firstMb = 0;
  Reset();
}

void RtpPacket::Reset() {
  length = 0;
  timeMs = 0;
  payload = nullptr;
  payloadLength = 0;
  padding = nullptr;
  paddingLength = 0;
  extensionLength = 0;
  csrcLength = 0;
  hasBwe = 0;
  marker = 0;
  // Payload types on the wire have seven bits, so 255 cannot be mistaken for a received one.
  payloadType = kUnsetPayloadType;
  layerId = 0;
  sequenceNumber = 0;
  timestamp = 0;
  refTimestamp = 0;
  ssrc = 0;
  sendTime = 0;
  streamSlot = kNoId;
  nalType = 0;
  firstPacket = 0;
  isFec = 0;
  isKey = 0;
  isLtrfStream = 0;
  isMarkLtrf = 0;
  isUseLtrf = 0;
  ltrfTimestamp = 0;
  lastResendMs = 0;
  connectionId = kNoId;
  streamId = kNoId;
  pacingEnqueueMs = 0;
}

void CopyRtpPacket(const RtpPacket& source, RtpPacket& destination) {
  // The whole buffer is copied, not just `length` bytes: InputPacket leaves the padding out of
  // `length`, yet `padding` still points at it.
  std::memcpy(destination.data, source.data, kRtpPacketBytes);
  destination.length = source.length;
  // The offset is kept, not the address: a payload 32 bytes into the source lands 32 bytes into
  // the destination. Null stays null.
  destination.payload = source.payload != nullptr ? destination.data + (source.payload - source.data) : nullptr;
  destination.padding = source.padding != nullptr ? destination.data + (source.padding - source.data) : nullptr;
  destination.payloadLength = source.payloadLength;
  destination.paddingLength = source.paddingLength;
  destination.extensionLength = source.extensionLength;
  destination.csrcLength = source.csrcLength;
  destination.hasBwe = source.hasBwe;
  destination.marker = source.marker;
  destination.payloadType = source.payloadType;
  destination.layerId = source.layerId;
  destination.sequenceNumber = source.sequenceNumber;
  destination.timestamp = source.timestamp;
  destination.ssrc = source.ssrc;
  destination.isFec = source.isFec;
  destination.sendTime = source.sendTime;
  destination.nalType = source.nalType;
  destination.firstPacket = source.firstPacket;
  destination.connectionId = source.connectionId;
  destination.streamId = source.streamId;
}

uint32_t GetRtpSsrc(const uint8_t* datagram, uint32_t length) { return length >= 12 ? GetU32(datagram + 8) : 0; }
uint32_t GetRtcpSsrc(const uint8_t* datagram, uint32_t length) { return length >= 8 ? GetU32(datagram + 4) : 0; }

namespace {
constexpr uint32_t kNtpEpochOffsetSeconds = 2'208'988'800u;  // 1900 to 1970
}

void GetNtpTime(const Clock& clock, uint32_t* seconds, uint32_t* fraction) {
  const uint64_t ms = NowMs(clock);
  *seconds = static_cast<uint32_t>(ms / 1000 + kNtpEpochOffsetSeconds);
  *fraction = static_cast<uint32_t>(static_cast<float>(ms % 1000) * 4294967296.0f / 1000.0f);
}

uint32_t NtpToMs(uint32_t seconds, uint32_t fraction) {
  const float part = static_cast<float>(fraction) * (1.0f / 4294967296.0f) * 1000.0f;
  // The product wraps modulo 2^32, so results suit differences, not absolute times. A fraction of
  // 0x80000000 adds 500 ms.
  return seconds * 1000u + static_cast<uint32_t>(part);
}

}  // namespace krtp
