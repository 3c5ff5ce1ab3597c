#include "krtp/rtp/rtp_receiver.h"

#include "krtp/rtp/rtp_sender.h"

#include <cstring>

namespace krtp {
namespace {

constexpr uint32_t kMaxExtensionWords = 1500;
constexpr uint32_t kServiceStreamIdBytes = 8;

void ParseLtrfInfo(uint8_t flags, RtpHeader& header) {
  const uint32_t codec = flags >> 4;
  if (flags & 4) {
    header.isLtrfStream = 1;
    header.isMarkLtrf = (flags >> 1) & 1;
    header.isUseLtrf = flags & 1;
  } else {
    header.isLtrfStream = 0;
  }
  if (header.isMarkLtrf == 1) {
    if (codec == kKrtpCodecH264) header.ltrfTimestamp = header.timestamp;
    if (codec == kKrtpCodecH265) header.ltrfTimestamp = header.refTimestamp;
  }
  KRTP_LOG(kLogDebug, "ts:%u, refts:%u, isLtrfStream:%d, isMarkLtrf:%d, isUseLtrf:%d, codecType:%d", header.timestamp,
           header.refTimestamp, header.isLtrfStream, header.isMarkLtrf, header.isUseLtrf, codec);
}

// Walks one-byte elements (RFC 8285 4.2). `base` is the offset of the element area in the datagram.
int32_t ParseOneByteHeader(const uint8_t* elements, uint32_t length, uint32_t base, RtpHeader& header,
                           const RtpParseConfig& config) {
  uint32_t pos = 0;
  while (pos < length) {
    const uint32_t left = length - pos;
    const uint8_t* e = elements + pos;
    const uint8_t id = e[0] >> 4;
    const uint32_t size = (e[0] & 0x0F) + 2u;
    if (size > left) return 0;
    if (id == config.bweId) {
      if (size != kBweElementBytes) return kRtpBweElementSize;
      header.hasBwe = 1;
      header.layerId = (e[1] >> 4) & 3;
      if (e[1] & 1) header.netSequence = GetBE16(e + 2);
      header.sendTime = GetBE32(e + 4);
      header.sentBytes = GetBE32(e + 8);
    } else if (id == config.refId) {
      if (size != kRefElementBytes) return kRtpRefElementSize;
      header.refOffset = base + pos + 1;
      header.refTimestamp = GetBE32(e + 1);
      ParseLtrfInfo(e[5], header);
    } else if (id == config.cvoId && config.enableCvo) {
      // Orientation is the renderer's business.
    } else if (id == config.serviceStreamIdId && config.enableServiceStreamId) {
      // The id is the first eight data bytes; a shorter element carries none.
      if (size - 1 > kServiceStreamIdBytes) {
        uint64_t value = 0;
        for (uint32_t i = 0; i < kServiceStreamIdBytes; ++i) value = value << 8 | e[1 + i];
        header.hasServiceStreamId = 1;
        header.serviceStreamIdOffset = pos;
        header.serviceStreamId = value;
      }
    }
    pos += size;
  }
  return 0;
}

int32_t ParseExtHeader(const uint8_t* block, uint32_t remaining, uint32_t base, RtpHeader& header,
                       const RtpParseConfig& config) {
  if (remaining < 4) return kRtpExtensionShort;
  const uint16_t profile = GetBE16(block);
  const uint32_t words = GetBE16(block + 2);
  if (words > kMaxExtensionWords) return kRtpExtensionTooManyWords;
  const uint32_t blockLength = 4 + 4 * words;
  if (blockLength > remaining) return kRtpExtensionTooLong;
  header.payload = block + blockLength;
  header.payloadLength = remaining - blockLength;
  header.extensionLength = blockLength;
  if (profile != kOneByteProfile) return 0;
  return ParseOneByteHeader(block + 4, blockLength - 4, base + 4, header, config);
}

}  // namespace

RtpReceiver::RtpReceiver(LogContext context) : context_(context) { KRTP_LOG_CTX(kLogInfo, context_, "enter"); }
RtpReceiver::~RtpReceiver() { KRTP_LOG_CTX(kLogInfo, context_, "enter"); }

int32_t RtpReceiver::SetRtpParams(const KrtpRtpParams& params) {
  enableCvo_ = params.enableCvoExt != 0;
  cvoId_ = params.cvoExtId & 0x0F;
  enableBwe_ = params.enableBweExt != 0;
  bweId_ = params.bweExtId & 0x0F;
  enableRef_ = params.enableReferenceExt != 0;
  refId_ = params.referenceExtId & 0x0F;
  enableServiceStreamId_ = params.enableServiceStreamId != 0;
  serviceStreamIdId_ = params.serviceStreamId & 0x0F;
  KRTP_LOG_CTX(kLogInfo, context_, "enableCvo %d, cvoId %u, enableRef %d, refId %u, enableBwe %d, bweId %u", enableCvo_,
               cvoId_, enableRef_, refId_, enableBwe_, bweId_);
  KRTP_LOG_CTX(kLogInfo, context_, "enableServiceStreamId:%d serviceStreamId:%u", enableServiceStreamId_,
               serviceStreamIdId_);
  return 0;
}

RtpParseConfig RtpReceiver::Config() const {
  return RtpParseConfig{cvoId_, enableCvo_, bweId_, refId_, enableServiceStreamId_, serviceStreamIdId_};
}

int32_t RtpReceiver::ParseRtpHeader(uint8_t* datagram, uint32_t length, RtpHeader& header,
                                    const RtpParseConfig& config) {
  if (datagram == nullptr || length <= kRtpHeaderBytes) return kRtpTooShort;
  header.packet = datagram;
  header.length = length;
  header.marker = datagram[1] >> 7;
  header.payloadType = datagram[1] & 0x7F;
  header.sequenceNumber = GetBE16(datagram + 2);
  header.timestamp = GetBE32(datagram + 4);
  header.ssrc = GetBE32(datagram + 8);
  header.csrcCount = datagram[0] & 0x0F;
  header.csrcLength = header.csrcCount * 4;
  header.netSequence = header.sequenceNumber;
  header.sendTime = header.timestamp / 90;
  header.padding = nullptr;
  header.paddingLength = 0;
  header.hasBwe = 0;
  uint32_t remaining = length - kRtpHeaderBytes;
  if (header.csrcLength != 0) {
    if (remaining <= header.csrcLength) {
      KRTP_LOG(kLogError, "invalid length %d, csrcLen %d", remaining, header.csrcLength);
      return kRtpCsrcTooLong;
    }
    remaining -= header.csrcLength;
  }
  const uint32_t start = kRtpHeaderBytes + header.csrcLength;
  if (datagram[0] & 0x20) {
    if (remaining < 2) {
      KRTP_LOG(kLogError, "invalid length %d", remaining);
      return kRtpPaddingShort;
    }
    const uint32_t count = datagram[length - 1];
    if (remaining <= count) {
      KRTP_LOG(kLogError, "invalid length %d, paddingLen %d", remaining, count);
      return kRtpPaddingTooLong;
    }
    remaining -= count;
    header.padding = count != 0 ? datagram + length - count : nullptr;
    header.paddingLength = count;
    datagram[0] &= ~0x20;
  }
  header.payload = datagram + start;
  header.payloadLength = remaining;
  if (datagram[0] & 0x10) {
    const int32_t result = ParseExtHeader(datagram + start, remaining, start, header, config);
    if (result < 0) {
      KRTP_LOG(kLogError, "ParseExtHeader failed, ret %d, ts %u, sn %d", result, header.timestamp,
               header.sequenceNumber);
    }
  }
  return 0;
}

int32_t RtpReceiver::InputPacket(uint8_t* datagram, uint32_t length, RtpPacket& packet) {
  RtpHeader header;
  if (ParseRtpHeader(datagram, length, header) != 0) {
    KRTP_LOG_CTX(kLogError, context_, "ParseRtpHeader failed.");
    return -1;
  }
  if (length > kRtpPacketBytes) return -1;
  std::memcpy(packet.data, datagram, length);
  packet.length = length - header.paddingLength;
  packet.payload = packet.data + (header.payload - datagram);
  packet.payloadLength = header.payloadLength;
  packet.padding = header.padding != nullptr ? packet.data + (header.padding - datagram) : nullptr;
  packet.paddingLength = header.paddingLength;
  packet.marker = header.marker;
  packet.payloadType = header.payloadType;
  packet.sequenceNumber = header.sequenceNumber;
  packet.timestamp = header.timestamp;
  packet.ssrc = header.ssrc;
  packet.extensionLength = header.extensionLength;
  packet.csrcLength = header.csrcLength;
  packet.sendTime = header.sendTime;
  packet.refTimestamp = header.refTimestamp;
  packet.refOffset = header.refOffset;
  packet.layerId = header.layerId;
  packet.isLtrfStream = header.isLtrfStream;
  packet.isMarkLtrf = header.isMarkLtrf;
  packet.ltrfTimestamp = header.ltrfTimestamp;
  packet.isUseLtrf = header.isUseLtrf;
  return 0;
}

}  // namespace krtp
