/*
 * Turns a received datagram into a header description and, through InputPacket, into a pooled
 * record. The stored parameters become a small config for a static parse, which checks version,
 * CSRC list and padding itself, lets the shared parser split the datagram, and then walks the
 * extension elements. The parse works in the caller's buffer and may change its first byte, so the
 * record's bytes are copied only afterwards.
 */
#include "krtp/rtp/rtp_receiver.h"

#include "krtp/rtp/rtp_sender.h"

#include <cstring>
#include <span>

#include "rtp_common/rtp_header.h"

namespace krtp {
namespace {

constexpr uint32_t kMaxExtensionWords = 1500;
constexpr uint32_t kServiceStreamIdBytes = 8;

// Unpacks the byte that FillRtpHeader writes behind the reference time stamp: codec in the high
// four bits, then bit 2 for an LTRF stream, bit 1 for mark and bit 0 for use. A low half of 6 thus
// means an LTRF stream whose frame is marked but does not use one. With bit 2 clear, the mark and
// use fields keep what the header held before.
void ParseLtrfInfo(uint8_t flags, RtpHeader& header) {
  const uint32_t codec = flags >> 4;
  if (flags & 4) {
    header.isLtrfStream = 1;
    header.isMarkLtrf = (flags >> 1) & 1;
    header.isUseLtrf = flags & 1;
  } else {
    header.isLtrfStream = 0;
  }
  // A marked H.264 frame is known by its own time stamp, an H.265 one by the reference time stamp,
  // so both must be in the header before this runs.
  if (header.isMarkLtrf == 1) {
    if (codec == kKrtpCodecH264) header.ltrfTimestamp = header.timestamp;
    if (codec == kKrtpCodecH265) header.ltrfTimestamp = header.refTimestamp;
  }
  KRTP_LOG(kLogDebug, "ts:%u, refts:%u, isLtrfStream:%d, isMarkLtrf:%d, isUseLtrf:%d, codecType:%d", header.timestamp,
           header.refTimestamp, header.isLtrfStream, header.isMarkLtrf, header.isUseLtrf, codec);
}

// Reads the elements this stream knows from a one-byte-form element area. A known element of the wrong size
// ends the walk, as nothing after it can be trusted.
int32_t ParseElements(const uint8_t* datagram, std::span<const uint8_t> area, RtpHeader& header,
                      const RtpParseConfig& config) {
  ovx_rtp::OneByteExtensionWalker walker(area);
  while (auto element = walker.Next()) {
    // Stepping back one byte makes the offsets below count from the element's start, as the sender
    // lays them out, and makes `size` the full element length.
    const uint8_t* e = element->data.data() - 1;  // the element's id and length byte
    const uint32_t size = static_cast<uint32_t>(element->data.size()) + 1;
    const uint8_t id = element->id;
    if (id == config.bweId) {
      // The exact size is checked first because the reads below reach up to byte 11 of the
      // element.
      if (size != kBweElementBytes) return kRtpBweElementSize;
      header.hasBwe = 1;
      header.layerId = (e[1] >> 4) & 3;
      // Without bit 0 the element carries no sequence, and `netSequence` stays the RTP sequence
      // number set by ParseRtpHeader.
      if (e[1] & 1) header.netSequence = GetU16(e + 2);
      header.sendTime = GetU32(e + 4);
      header.sentBytes = GetU32(e + 8);
    } else if (id == config.refId) {
      if (size != kRefElementBytes) return kRtpRefElementSize;
      // Counted from the start of the datagram, so the offset holds unchanged in the record that
      // InputPacket copies the bytes to.
      header.refOffset = static_cast<uint32_t>(e + 1 - datagram);
      header.refTimestamp = GetU32(e + 1);
      ParseLtrfInfo(e[5], header);
    } else if (id == config.cvoId && config.enableCvo) {
      // Orientation is the renderer's business.
    } else if (id == config.serviceStreamIdId && config.enableServiceStreamId) {
      // The id is the first eight data bytes; a shorter element carries none.
      if (element->data.size() >= kServiceStreamIdBytes) {
        uint64_t value = 0;
        for (uint32_t i = 0; i < kServiceStreamIdBytes; ++i) value = value << 8 | element->data[i];
        header.hasServiceStreamId = 1;
        // Unlike `refOffset`, this counts from the start of the element area, not of the datagram.
        header.serviceStreamIdOffset = static_cast<uint32_t>(e - area.data());
        header.serviceStreamId = value;
      }
    }
  }
  return 0;
}

}  // namespace

RtpReceiver::RtpReceiver(LogContext context) : context_(context) { KRTP_LOG_CTX(kLogInfo, context_, "enter"); }
RtpReceiver::~RtpReceiver() { KRTP_LOG_CTX(kLogInfo, context_, "enter"); }

int32_t RtpReceiver::SetRtpParams(const KrtpRtpParams& params) {
  enableCvo_ = params.enableCvoExt != 0;
  // Element ids in the one-byte form have four bits; the mask keeps a larger parameter from
  // matching nothing or spilling into the length bits.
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

// Pass a fresh header: reference, layer, LTRF and service stream fields are written only when
// their element is found, and otherwise keep their old values. Parse a datagram once only, since a
// second pass with the same length would no longer see the padding bit and would count the padding
// as payload.
int32_t RtpReceiver::ParseRtpHeader(uint8_t* datagram, uint32_t length, RtpHeader& header,
                                    const RtpParseConfig& config) {
  if (datagram == nullptr || length <= kRtpHeaderBytes) return kRtpTooShort;
  // Anything but version 2 is not RTP (a STUN message, say) and must not reach a stream.
  if ((datagram[0] >> 6) != 2) return kRtpBadVersion;
  // The low four bits count CSRC entries of four bytes. With 3 entries the list ends at byte 24,
  // so a datagram of 20 bytes leaves nothing and is refused.
  const uint32_t csrcLength = 4u * (datagram[0] & 0x0F);
  // Past the CSRC list there must be at least one byte, and the padding must leave one.
  const uint32_t remaining = length > kRtpHeaderBytes + csrcLength ? length - kRtpHeaderBytes - csrcLength : 0;
  if (remaining == 0) {
    KRTP_LOG(kLogError, "invalid length %u, csrcLen %u", length - kRtpHeaderBytes, csrcLength);
    return kRtpCsrcTooLong;
  }
  if (datagram[0] & 0x20) {
    if (remaining < 2) {
      KRTP_LOG(kLogError, "invalid length %u", remaining);
      return kRtpPaddingShort;
    }
    // The last byte counts the padding including itself. With 10 bytes remaining, a count of 9
    // leaves one byte and passes, while 10 is refused.
    if (datagram[length - 1] >= remaining) {
      KRTP_LOG(kLogError, "invalid length %u, paddingLen %u", remaining, datagram[length - 1]);
      return kRtpPaddingTooLong;
    }
    // A count of 0 takes nothing off: the datagram is read as unpadded.
    if (datagram[length - 1] == 0) datagram[0] &= ~0x20;
  }
  const std::span<const uint8_t> bytes(datagram, length);
  auto parsed = ovx_rtp::ParseRtpHeader(bytes);
  // Dropping an oversized but well-formed block here sends it down the same path as a broken one.
  if (parsed && parsed->has_extension && parsed->extension.size() / 4 > kMaxExtensionWords) parsed.reset();
  int32_t extensionFault = 0;
  if (!parsed && (datagram[0] & 0x10)) {
    // A broken extension block is logged and the datagram taken without it: read it as if the bit were clear.
    const uint32_t blockBytes = remaining - ((datagram[0] & 0x20) ? datagram[length - 1] : 0u);
    const uint8_t* block = datagram + kRtpHeaderBytes + csrcLength;
    // The block opens with two bytes of profile and two of word count, so the count can be read
    // only when four bytes are there. A count within the limit means the block ran past the end of
    // the datagram.
    extensionFault = blockBytes < 4                           ? kRtpExtensionShort
                     : GetU16(block + 2) > kMaxExtensionWords ? kRtpExtensionTooManyWords
                                                              : kRtpExtensionTooLong;
    // The bit is cleared just for the second parse and then put back, so the datagram keeps its
    // extension bit while the bytes of the block fall to the payload.
    datagram[0] &= ~0x10;
    parsed = ovx_rtp::ParseRtpHeader(bytes);
    datagram[0] |= 0x10;
  }
  if (!parsed) return kRtpBadVersion;  // the checks above leave nothing for the shared parser to refuse
  header.packet = datagram;
  header.length = length;
  header.marker = parsed->marker ? 1 : 0;
  header.payloadType = parsed->payload_type;
  header.sequenceNumber = parsed->sequence_number;
  header.timestamp = parsed->timestamp;
  header.ssrc = parsed->ssrc;
  header.csrcCount = parsed->csrc_count;
  header.csrcLength = csrcLength;
  // These two are fallbacks that a bandwidth element replaces. The time stamp runs at 90 kHz, so
  // 900000 gives 10000 ms.
  header.netSequence = header.sequenceNumber;
  header.sendTime = header.timestamp / 90;
  header.hasBwe = 0;
  header.extensionLength = 0;
  header.paddingLength = static_cast<uint32_t>(parsed->padding);
  header.padding = parsed->padding != 0 ? datagram + length - parsed->padding : nullptr;
  header.payload = parsed->payload.data();
  header.payloadLength = static_cast<uint32_t>(parsed->payload.size());
  // Cleared only now, because the shared parser needs the bit to find the padding.
  datagram[0] &= ~0x20;
  if (extensionFault == 0 && parsed->has_extension) {
    // The profile and word count add four bytes to the elements: two words of elements make 12.
    header.extensionLength = static_cast<uint32_t>(4 + parsed->extension.size());
    if (parsed->extension_profile == ovx_rtp::kOneByteExtensionProfile) {
      extensionFault = ParseElements(datagram, parsed->extension, header, config);
    }
  }
  // A fault in the extension does not cost the packet: it is logged, elements read before it keep
  // their values, and the parse succeeds.
  if (extensionFault < 0) {
    KRTP_LOG(kLogError, "ParseExtHeader failed, ret %d, ts %u, sn %d", extensionFault, header.timestamp,
             header.sequenceNumber);
  }
  return 0;
}

int32_t RtpReceiver::InputPacket(uint8_t* datagram, uint32_t length, RtpPacket& packet) {
  RtpHeader header;
  if (ParseRtpHeader(datagram, length, header) != 0) {
    KRTP_LOG_CTX(kLogError, context_, "ParseRtpHeader failed.");
    return -1;
  }
  // Guards the copy into the fixed buffer; on either failure the record is left untouched.
  if (length > kRtpPacketBytes) return -1;
  std::memcpy(packet.data, datagram, length);
  // The padding is left out of the length but stays in the buffer, right behind the counted bytes.
  // The copied first byte has its padding bit cleared to match.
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
