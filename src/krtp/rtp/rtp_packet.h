#pragma once
// The one packet record of the stack, the header parse result, and the sequence and NTP helpers that the RTP
// and RTCP code share, with rtp_common's byte-order helpers brought into the namespace.
#include <cstdint>

#include "krtp/base/krtp_base.h"
#include "rtp_common/byte_order.h"

namespace krtp {

constexpr uint32_t kRtpPacketBytes = 1500;
constexpr uint32_t kRtpHeaderBytes = 12;
constexpr uint16_t kOneByteProfile = 0xBEDE;
constexpr uint8_t kUnsetPayloadType = 255;

// A packet is resent again no sooner than a round trip and a tenth (of 30 ms at the least) after its last
// resend: a NACK that crossed the resend on its way asks for nothing new. The receiver reads the same
// spacing to judge when the second resend of a packet lost twice can come.
constexpr uint32_t ResendAgainAfterMs(uint32_t rttMs) { return (rttMs > 30u ? rttMs : 30u) * 11 / 10; }

// A pooled packet: the wire bytes and what the layers learnt of them. `payload` and `padding` point into
// `data`, so the record is never copied by value; CopyRtpPacket moves the pointers.
struct RtpPacket {
  uint8_t data[kRtpPacketBytes];
  uint32_t length;
  uint64_t timeMs;
  uint8_t* payload;
  uint32_t payloadLength;
  uint8_t* padding;
  uint32_t paddingLength;
  uint32_t extensionLength;
  uint32_t csrcLength;
  uint32_t hasBwe;
  uint32_t marker;
  uint8_t payloadType;
  uint8_t layerId;
  uint16_t sequenceNumber;
  uint32_t timestamp;
  uint32_t refTimestamp;
  uint32_t refOffset;
  uint32_t ssrc;
  uint32_t sendTime;
  uint32_t streamSlot;
  uint32_t nalType;
  uint32_t firstPacket;
  uint32_t firstMb;
  uint32_t isFec;
  uint32_t isKey;
  uint8_t isLtrfStream;
  uint8_t isMarkLtrf;
  uint8_t isUseLtrf;
  uint32_t ltrfTimestamp;
  uint64_t lastResendMs;
  uint32_t connectionId;
  uint32_t streamId;
  uint64_t pacingEnqueueMs;

  RtpPacket() { Construct(); }
  RtpPacket(const RtpPacket&) = delete;
  RtpPacket& operator=(const RtpPacket&) = delete;

  // Zeroes everything and sets the unset markers.
  void Construct();
  // The state before each reuse: as constructed, except that the data, `refOffset` and `firstMb` keep theirs.
  void Reset();
  // Bytes in front of the payload.
  uint32_t HeaderLength() const { return payload != nullptr ? static_cast<uint32_t>(payload - data) : 0; }
};

// What one received datagram's header says.
struct RtpHeader {
  const uint8_t* packet = nullptr;
  uint32_t length = 0;
  const uint8_t* payload = nullptr;
  uint32_t payloadLength = 0;
  const uint8_t* padding = nullptr;
  uint32_t paddingLength = 0;
  uint32_t extensionLength = 0;
  uint32_t csrcLength = 0;
  uint32_t hasBwe = 0;
  uint32_t marker = 0;
  uint8_t payloadType = kUnsetPayloadType;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t refTimestamp = 0;
  uint32_t refOffset = 0;
  uint32_t ssrc = 0;
  uint32_t csrcCount = 0;
  uint16_t netSequence = 0;
  uint8_t layerId = 0;
  uint32_t sentBytes = 0;
  uint32_t sendTime = 0;
  uint8_t isLtrfStream = 0;
  uint8_t isMarkLtrf = 0;
  uint32_t ltrfTimestamp = 0;
  uint8_t isUseLtrf = 0;
  uint64_t serviceStreamId = 0;
  uint32_t serviceStreamIdOffset = 0;
  uint32_t hasServiceStreamId = 0;
};

// Copies the wire bytes and the header fields; times, slot, reference and LTRF fields stay the destination's.
void CopyRtpPacket(const RtpPacket& source, RtpPacket& destination);

using ovx_rtp::GetLE16;
using ovx_rtp::GetLE32;
using ovx_rtp::GetU16;
using ovx_rtp::GetU32;
using ovx_rtp::PutLE16;
using ovx_rtp::PutLE32;
using ovx_rtp::PutU16;
using ovx_rtp::PutU24;
using ovx_rtp::PutU32;
using ovx_rtp::PutU64;

// The SSRC of an RTP datagram (offset 8) and of an RTCP one (offset 4); 0 when the datagram is too short.
uint32_t GetRtpSsrc(const uint8_t* datagram, uint32_t length);
uint32_t GetRtcpSsrc(const uint8_t* datagram, uint32_t length);

// a - b of sequence numbers. A distance of exactly half the space keeps its sign.
constexpr int32_t SeqDiff16(uint16_t a, uint16_t b) {
  const int32_t d = int32_t{a} - int32_t{b};
  if (d > 32768) return d - 65536;
  if (d < -32768) return d + 65536;
  return d;
}
constexpr int32_t SeqDiff32(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// Send times in milliseconds from the RTP time stamps of a stream that carries no send-time element.
// The plain quotient timestamp / 90 falls back by 2^32 / 90 ms where the time stamp wraps, and every later
// comparison with an earlier send time would then read the stream as running backwards; this one counts
// on across the wrap.
class TimestampSendTime {
 public:
  uint32_t ToMs(uint32_t timestamp) {
    if (!started_) {
      started_ = true;
      unwrapped_ = int64_t{timestamp} + (int64_t{1} << 32);  // room for reordered packets before the first
    } else {
      unwrapped_ += SeqDiff32(timestamp, last_);
    }
    last_ = timestamp;
    return static_cast<uint32_t>(unwrapped_ / 90);
  }
  void Reset() { started_ = false; }

 private:
  bool started_ = false;
  uint32_t last_ = 0;
  int64_t unwrapped_ = 0;
};

// NTP time of the stack's clock: the steady clock, not the wall clock, in NTP seconds and fraction.
void GetNtpTime(const Clock& clock, uint32_t* seconds, uint32_t* fraction);
uint32_t NtpToMs(uint32_t seconds, uint32_t fraction);

}  // namespace krtp
