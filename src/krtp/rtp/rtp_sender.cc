/*
 * Writes the RTP header, extension block and payload of outgoing media packets, and the header of
 * FEC packets whose payload is already in the record. Both builders first plan which elements a
 * packet carries, which fixes the header size, and then fill in the header. They share one
 * sequence counter, the last signalled rotation and the LTRF state of the current packet, so the
 * order of calls shapes what goes out.
 */
#include "krtp/rtp/rtp_sender.h"

#include <cstring>

namespace krtp {

RtpSender::RtpSender(LogContext context) : context_(context) { KRTP_LOG_CTX(kLogInfo, context_, "enter"); }
RtpSender::~RtpSender() { KRTP_LOG_CTX(kLogInfo, context_, "enter"); }

int32_t RtpSender::SetRtpParams(const KrtpRtpParams& params) {
  payloadType_ = params.payloadType & 0x7F;
  enableCvo_ = params.enableCvoExt != 0;
  cvoId_ = params.cvoExtId & 0x0F;
  enableRef_ = params.enableReferenceExt != 0;
  refId_ = params.referenceExtId & 0x0F;
  enableBwe_ = params.enableBweExt != 0;
  bweId_ = params.bweExtId & 0x0F;
  // FillRtpHeader counts up before it writes, so a start value of 100 gives the first packet 101.
  sequenceNumber_ = params.rtpInitSeq;
  KRTP_LOG_CTX(kLogInfo, context_,
               "pt %d, enableCvo %d, cvoId %u, enableRef %d, refId %u, enableBwe %d, bweId %u, initSeq %u",
               payloadType_, enableCvo_, cvoId_, enableRef_, refId_, enableBwe_, bweId_, sequenceNumber_);
  return 0;
}

void RtpSender::SetCodecType(int32_t codecType) {
  KRTP_LOG_CTX(kLogInfo, context_, "codecType %d", codecType);
  // Any other codec is ignored and the former one stays; the value ends up in the reference
  // element's flag byte.
  if (codecType == kKrtpCodecH264 || codecType == kKrtpCodecH265) codecType_ = static_cast<uint8_t>(codecType);
}

void RtpSender::SetLocalSsrc(uint32_t ssrc) {
  KRTP_LOG_CTX(kLogInfo, context_, "ssrc 0x%x", ssrc);
  ssrc_ = ssrc;
}

void RtpSender::EnableLtrf(int32_t enable) {
  KRTP_LOG_CTX(kLogInfo, context_, "enableLtrf %d", enable);
  enableLtrf_ = enable != 0;
}

void RtpSender::enableE2EE(int32_t enable) {
  KRTP_LOG_CTX(kLogInfo, context_, "enableE2EE %d", enable);
  enableE2EE_ = enable != 0;
}

// Reads `isLtrfStream_`, which the builders must set beforehand. Call it once per packet: it
// records the rotation it signals, so a second call for the same packet may leave the orientation
// element out.
void RtpSender::PlanExtensions(const RawPacket& raw, uint32_t* flags, uint32_t* extensionLength) {
  uint32_t f = 0;
  uint32_t length = 0;
  // Orientation goes only on a packet with the marker, when the rotation changed or the frame is a
  // key frame.
  if (enableCvo_ && raw.marker != 0 && (raw.rotation != lastRotation_ || raw.isKey == 1)) {
    lastRotation_ = raw.rotation;
    f |= kExtCvo;
    length += kCvoElementBytes;
  }
  // End-to-end encryption brings in both this element and the reference one, even when their own
  // switches are off.
  if (enableBwe_ || enableE2EE_) {
    f |= kExtBwe;
    length += kBweElementBytes;
  }
  if (enableRef_ || enableE2EE_ || enableLtrf_ || isLtrfStream_) {
    f |= kExtRef;
    length += kRefElementBytes;
  }
  // Adds the block header and rounds up to whole 32-bit words, the unit of the block's length
  // field: 21 bytes become 24, and 24 stay 24.
  if (length != 0) length = (length + kExtensionHeaderBytes + 3) / 4 * 4;
  *flags = f;
  *extensionLength = length;
}

void RtpSender::FillRtpHeader(const RawPacket& raw, uint32_t flags, uint32_t extensionLength, RtpPacket& packet) {
  uint8_t* d = packet.data;
  d[0] = 0x80;
  d[1] = static_cast<uint8_t>(payloadType_ | (raw.marker != 0 ? 0x80 : 0));
  ++sequenceNumber_;
  PutU16(d + 2, sequenceNumber_);
  PutU32(d + 4, raw.timestamp);
  PutU32(d + 8, ssrc_);
  packet.sequenceNumber = sequenceNumber_;
  packet.timestamp = raw.timestamp;
  packet.ssrc = ssrc_;
  packet.marker = raw.marker != 0;
  packet.payloadType = payloadType_;
  packet.layerId = raw.layerId;
  packet.extensionLength = extensionLength;
  packet.refTimestamp = raw.refTimestamp;
  packet.nalType = raw.nalType;
  packet.hasBwe = 0;
  if (extensionLength == 0) {
    KRTP_LOG_CTX(kLogError, context_, "extBufferLength == 0");
    return;
  }
  d[0] = 0x90;
  PutU16(d + 12, kOneByteProfile);
  // The word count leaves out the block header itself, so an extension of 24 bytes is written as
  // 5.
  PutU16(d + 14, static_cast<uint16_t>((extensionLength - kExtensionHeaderBytes) / 4));
  uint32_t pos = kRtpHeaderBytes + kExtensionHeaderBytes;
  const uint32_t end = kRtpHeaderBytes + extensionLength;
  if (flags & kExtCvo) {
    // The low four bits hold the number of data bytes less one: 2 here stands for 3 data bytes, 4
    // with this one. In the same way 10 below makes 12 bytes and 6 makes 8.
    d[pos] = static_cast<uint8_t>(cvoId_ << 4 | 2);
    // Rotation is sent in quarter turns: 270 gives 3, and 450 wraps to 1.
    d[pos + 1] = static_cast<uint8_t>(cameraBit_ << 3 | flipBit_ << 2 | ((raw.rotation % 360) / 90));
    d[pos + 2] = 0;
    d[pos + 3] = 0;
    pos += kCvoElementBytes;
  }
  if (flags & kExtBwe) {
    d[pos] = static_cast<uint8_t>(bweId_ << 4 | 10);
    d[pos + 1] = static_cast<uint8_t>((raw.layerId & 3) << 4 | 0x2 | 0x1);
    // Leaves zeros where the receiver reads sequence, send time and sent bytes; `hasBwe` records
    // that the element is there.
    std::memset(d + pos + 2, 0, 10);
    packet.hasBwe = 1;
    pos += kBweElementBytes;
  }
  if (flags & kExtRef) {
    d[pos] = static_cast<uint8_t>(refId_ << 4 | 6);
    PutU32(d + pos + 1, raw.refTimestamp);
    // Must keep the bit layout that ParseLtrfInfo reads.
    d[pos + 5] = static_cast<uint8_t>(codecType_ << 4 | ((enableLtrf_ || isLtrfStream_) ? 4 : 0) |
                                      (raw.isMarkLtrf ? 2 : 0) | (raw.isUseLtrf ? 1 : 0));
    d[pos + 6] = 0;
    d[pos + 7] = 0;
    packet.refOffset = pos + 1;
    pos += kRefElementBytes;
  }
  // Pooled records keep their old bytes between uses, so the rest of the block has to be zeroed;
  // zero bytes are padding to a one-byte-form reader.
  std::memset(d + pos, 0, end - pos);
}

int32_t RtpSender::BuildMediaPacket(const RawPacket& raw, RtpPacket& packet) {
  isLtrfStream_ = raw.isLtrfStream;
  uint32_t flags = 0;
  uint32_t extensionLength = 0;
  PlanExtensions(raw, &flags, &extensionLength);
  FillRtpHeader(raw, flags, extensionLength, packet);
  const uint32_t header = kRtpHeaderBytes + extensionLength;
  packet.payload = packet.data + header;
  uint32_t used = 0;
  for (const PayloadPiece& piece : raw.pieces) {
    // Compared with the room left, which cannot wrap as each earlier piece passed the same test.
    // After a header of 36 and 1000 bytes used, a piece may have up to 464.
    if (piece.length > kRtpPacketBytes - header - used) {
      KRTP_LOG_CTX(kLogError, context_, "payload %u does not fit after %u bytes", piece.length, header + used);
      return -1;
    }
    // An empty piece may have null data, which memcpy must not be given.
    if (piece.length != 0) std::memcpy(packet.payload + used, piece.data, piece.length);
    used += piece.length;
  }
  packet.payloadLength = used;
  packet.length = header + used;
  packet.isKey = raw.isKey;
  packet.firstPacket = raw.firstPacket;
  packet.isMarkLtrf = raw.isMarkLtrf;
  packet.isUseLtrf = raw.isUseLtrf;
  packet.isLtrfStream = raw.isLtrfStream;
  return 0;
}

// The caller provides the payload in place with its length, time stamps, marker and LTRF fields. A
// failure returns before a sequence number is taken.
int32_t RtpSender::BuildFecPacketHeader(RtpPacket& packet) {
  RawPacket raw;
  raw.marker = packet.marker;
  raw.timestamp = packet.timestamp;
  raw.layerId = packet.layerId;
  raw.refTimestamp = packet.refTimestamp;
  raw.isMarkLtrf = packet.isMarkLtrf;
  raw.isUseLtrf = packet.isUseLtrf;
  raw.isLtrfStream = packet.isLtrfStream;
  isLtrfStream_ = packet.isLtrfStream;
  uint32_t flags = 0;
  uint32_t extensionLength = 0;
  PlanExtensions(raw, &flags, &extensionLength);
  const uint32_t header = kRtpHeaderBytes + extensionLength;
  const uint32_t planned = packet.HeaderLength();
  // The payload was placed for an expected header size; if the plan differs, it moves. A null
  // payload gives a planned size of 0, so it lands here and is refused.
  if (header != planned) {
    if (header + packet.payloadLength > kRtpPacketBytes || packet.payload == nullptr) return -1;
    // Old and new place usually overlap, hence memmove. It must come before the header is written:
    // growing from 32 to 36 bytes would otherwise overwrite the first four payload bytes.
    std::memmove(packet.data + header, packet.payload, packet.payloadLength);
    packet.payload = packet.data + header;
    packet.length = header + packet.payloadLength;
  }
  const uint8_t isFec = static_cast<uint8_t>(packet.isFec);
  FillRtpHeader(raw, flags, extensionLength, packet);
  packet.isFec = isFec;
  return 0;
}

}  // namespace krtp
