/*
 * Turns a received RTCP datagram into a sequence of typed items through a small state machine.
 * Begin() rewinds and Iterate() dispatches on state_: at top level it checks one common header and
 * yields an item for the packet, then the entry states yield that packet's blocks. When a packet
 * has no further entry, the same Iterate() call goes on to the next packet, so a caller sees one
 * unbroken stream until kRtcpNotValid. The steps share the cursor pos_, the packet end blockEnd_
 * and its padding_, and they overwrite a single item_, so a caller must use an item before asking
 * for the next.
 */
#include "krtp/rtcp/rtcp_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "krtp/base/krtp_base.h"
#include "krtp/rtp/rtp_packet.h"

namespace krtp {
namespace {

// The header check accepts the whole range from kPtFir2032 to kPtXr, so these two must stay the
// lowest and the highest value. Types inside the range without a case of their own are stepped
// over by length.
constexpr uint8_t kPtFir2032 = 192;
constexpr uint8_t kPtSr = 200;
constexpr uint8_t kPtRr = 201;
constexpr uint8_t kPtSdes = 202;
constexpr uint8_t kPtBye = 203;
constexpr uint8_t kPtApp = 204;
constexpr uint8_t kPtRtpFb = 205;
constexpr uint8_t kPtPsFb = 206;
constexpr uint8_t kPtXr = 207;
// The first byte has 0 in its top two bits, where an RTCP header carries version 2, so this block
// and a regular packet can't be mistaken for each other.
constexpr uint8_t kMcuNackSignature[4] = {0x01, 'A', 'R', 'Q'};
constexpr uint32_t kMaxTmmbrExponent = 46;  // a larger exponent overflows any rate a 32-bit kbps field holds

// The word packs a 6-bit exponent, a 17-bit mantissa and a 9-bit overhead, and the rate in bits
// per second is mantissa * 2^exponent. Exponent 3 with mantissa 125000 gives 1000000 bit/s, so
// 1000 kbps.
uint32_t TmmbrKbps(uint32_t word) {
  const uint32_t exponent = word >> 26;
  const uint64_t mantissa = (word >> 9) & 0x1FFFF;
  // Tested before the exponent: a zero mantissa means rate 0 even with exponent 63, which the next
  // test would turn into the maximum.
  if (mantissa == 0) return 0;
  // Bounds the shift: a 17-bit mantissa moved by 46 still fits in 64 bits. Past that even a
  // mantissa of 1 exceeds the 32-bit result, so the answer is the saturated one anyway.
  if (exponent > kMaxTmmbrExponent) return UINT32_MAX;
  const uint64_t kbps = (mantissa << exponent) / 1000;
  return kbps > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kbps);
}

}  // namespace

// Returns 0 on rejection. *paddingLength is written only once the version, type and length have
// passed, and the header may be partly filled on failure, so neither is to be used unless the
// result is 1.
int RTCPParseCommonHeader(const uint8_t* position, const uint8_t* end, uint16_t* paddingLength, uint32_t datagramLength,
                          RtcpCommonHeader* header) {
  if (position > end) return 0;
  const uint32_t remaining = static_cast<uint32_t>(end - position);
  if (remaining < 4 || remaining > datagramLength) return 0;
  // The field counts 32-bit words less one: 6 means (6 + 1) * 4 = 28 bytes. The mask keeps 16
  // bits, so a field of 0x3FFF gives 65536 & 0xFFFF = 0, which is turned away below.
  const uint32_t length = (static_cast<uint32_t>(GetU16(position + 2)) + 1) * 4 & 0xFFFF;
  if (length > remaining) return 0;
  header->version = position[0] >> 6;
  header->padding = (position[0] & 0x20) != 0;
  header->count = position[0] & 0x1F;
  header->packetType = position[1];
  header->lengthInOctets = length;
  if (header->version != 2 || header->packetType < kPtFir2032 || header->packetType > kPtXr) {
    KRTP_LOG(kLogInfo, "Check fail PT:%d ", header->packetType);
    return 0;
  }
  // A zero length would make the padding read below index position[-1], and would leave the packet
  // walk standing still.
  if (length == 0) {
    KRTP_LOG(kLogInfo, "Check fail len is zero");
    return 0;
  }
  *paddingLength = 0;
  // With the padding bit set, the last byte of the packet holds the number of padding bytes. It
  // has to be less than the packet length, so callers can subtract it without wrapping below zero.
  if (header->padding) {
    const uint8_t pad = position[length - 1];
    if (pad >= length) {
      KRTP_LOG(kLogInfo, "Check fail len is abnormal.");
      return 0;
    }
    *paddingLength = pad;
  }
  return 1;
}

// The cursor members are set before the body runs, because Validate() reads start_, end_ and
// datagramLength_. Null data gives a parser that is not valid, whatever the length.
RTCPParserV2::RTCPParserV2(const uint8_t* data, uint32_t length, int reducedSize)
    : start_(data),
      end_(data != nullptr ? data + length : nullptr),
      reducedSize_(reducedSize),
      pos_(data),
      datagramLength_(length) {
  valid_ = Validate();
}

// Looks at the first packet only. Later packets are checked one by one as the walk reaches them,
// so a valid parser can still end its walk early.
bool RTCPParserV2::Validate() {
  if (start_ == nullptr) {
    KRTP_LOG(kLogWarn, "INVALID, m_rtcpData == NULL");
    return false;
  }
  // Comes before the header check, which would refuse this block for its version bits.
  if (end_ - start_ >= 4 && std::memcmp(start_, kMcuNackSignature, 4) == 0) return true;
  RtcpCommonHeader header;
  uint16_t padding = 0;
  if (!RTCPParseCommonHeader(start_, end_, &padding, datagramLength_, &header)) {
    KRTP_LOG(kLogWarn, "INVALID, success == 0");
    return false;
  }
  // Unless reduced-size RTCP is allowed, a compound has to open with a sender or receiver report.
  if (reducedSize_ == 0 && header.packetType != kPtSr && header.packetType != kPtRr) {
    KRTP_LOG(kLogWarn, "INVALID, header.PT:%d != RTCP_PT_SR:%d && != RTCP_PT_RR:%d", header.packetType, kPtSr, kPtRr);
    return false;
  }
  return true;
}

// Can be called again to restart the walk. item_ is not cleared, so fields left by earlier items
// remain, and only those belonging to the returned type are meaningful.
RtcpItemType RTCPParserV2::Begin() {
  pos_ = start_;
  blockEnd_ = nullptr;
  state_ = State::kTopLevel;
  return Iterate();
}

// Counts to the end of the datagram, not of the current packet, less the current packet's padding.
// It can go negative: once the cursor has passed a last packet with 4 padding bytes, the result is
// -4.
int32_t RTCPParserV2::RemainingBytes() const { return static_cast<int32_t>(end_ - pos_) - padding_; }

uint32_t RTCPParserV2::PacketLeft() const {
  const uint8_t* limit = blockEnd_ - padding_;
  return pos_ < limit ? static_cast<uint32_t>(limit - pos_) : 0;
}

// Jumps over whatever is unread, padding included, so a malformed entry costs the rest of its own
// packet but not the packets behind it.
void RTCPParserV2::EndPacket() {
  pos_ = blockEnd_;
  state_ = State::kTopLevel;
}

void RTCPParserV2::EndWalk() {
  state_ = State::kEnd;
  type_ = kRtcpNotValid;
}

// Gives kRtcpNotValid at the end of the walk and on a parser that failed validation. The state
// alone decides what the bytes at pos_ are taken for.
RtcpItemType RTCPParserV2::Iterate() {
  type_ = kRtcpNotValid;
  if (!valid_) return type_;
  // Provisional: if the entry state finds nothing more and falls through to the next packet,
  // IterateTopLevel() sets it back to false.
  item_.isEntry = state_ != State::kTopLevel;
  switch (state_) {
    case State::kTopLevel:
      IterateTopLevel();
      break;
    case State::kReportBlock:
      IterateReportBlock();
      break;
    case State::kSdesChunk:
      IterateSdesChunk();
      break;
    case State::kXrItem:
      IterateXrItem();
      break;
    case State::kAppItem:
      IterateAppItem();
      break;
    case State::kNackItem:
      // NextEntry() has already moved the cursor, so the fields are read at negative offsets. When
      // it returns false, type_ and item_ already describe the next packet and must be left alone.
      if (NextEntry(4)) {
        item_.nackPid = GetU16(pos_ - 4);
        item_.nackBlp = GetU16(pos_ - 2);
        type_ = kRtcpNackItem;
        KRTP_LOG(kLogDebug, "RecRTCP_Nack_Log:PacketID[%d] BitMask[0x%x]", item_.nackPid, item_.nackBlp);
      }
      break;
    case State::kTmmbrItem:
    case State::kTmmbnItem:
      if (NextEntry(8)) {
        item_.tmmbrSsrc = GetU32(pos_ - 8);
        const uint32_t word = GetU32(pos_ - 4);
        item_.tmmbrKbps = TmmbrKbps(word);
        item_.tmmbrOverhead = word & 0x1FF;
        type_ = state_ == State::kTmmbrItem ? kRtcpTmmbrItem : kRtcpTmmbnItem;
      }
      break;
    case State::kSliItem:
      if (NextEntry(4)) {
        // Fields of 13, 13 and 6 bits: 0x00080042 gives first 1, number 1 and picture id 2.
        const uint32_t word = GetU32(pos_ - 4);
        item_.sliFirst = static_cast<uint16_t>(word >> 19);
        item_.sliNumber = static_cast<uint16_t>((word >> 6) & 0x1FFF);
        item_.sliPictureId = static_cast<uint8_t>(word & 63);
        type_ = kRtcpSliItem;
      }
      break;
    case State::kRpsiItem:
      if (NextEntry(4)) {
        item_.pictureId = GetU32(pos_ - 4);
        type_ = kRtcpRpsi;
      }
      break;
    case State::kRpsiAckItem: {
      const uint32_t left = PacketLeft();
      // Only the first word is used, but the entry area must hold 4 to 32 bytes. Outside that
      // range no entry is reported and the walk goes straight on to the next packet.
      if (left >= 4 && left <= 32) {
        item_.pictureId = GetU32(pos_);
        type_ = kRtcpRpsiAck;
      }
      // One acknowledgement a packet.
      EndPacket();
      if (type_ == kRtcpNotValid) IterateTopLevel();
      break;
    }
    case State::kFirItem:
      if (NextEntry(8)) {
        item_.firSsrc = GetU32(pos_ - 8);
        item_.firSequence = pos_[-4];
        type_ = kRtcpFirItem;
      }
      break;
    case State::kEnd:
      break;
  }
  return type_;
}

// On success the cursor stands just behind the entry. Leftover bytes too few for a whole entry are
// dropped with the packet.
bool RTCPParserV2::NextEntry(uint32_t bytes) {
  if (PacketLeft() < bytes) {
    EndPacket();
    IterateTopLevel();
    return false;
  }
  pos_ += bytes;
  return true;
}

// Loops until a packet yields an item or the walk ends. Each accepted header is at least 4 bytes
// long, so every pass moves forward. Reaching end_ is the normal finish: the header check fails
// with 0 bytes remaining.
void RTCPParserV2::IterateTopLevel() {
  item_.isEntry = false;
  for (;;) {
    type_ = kRtcpNotValid;
    state_ = State::kTopLevel;
    // The peer's NACK block has no RTCP header; it is known by its signature.
    if (end_ - pos_ >= 4 && std::memcmp(pos_, kMcuNackSignature, 4) == 0) {
      // A signature without the full 84 bytes ends the walk. A complete block is taken as the last
      // thing in the datagram, so the cursor goes to end_ and anything behind it is not parsed.
      if (end_ - pos_ < static_cast<ptrdiff_t>(kMcuNackBytes)) return EndWalk();
      item_.mcuNackFirst = GetU32(pos_ + 32);
      item_.mcuNackBitmap = GetU32(pos_ + 36);
      type_ = kRtcpMcuNack;
      state_ = State::kEnd;
      pos_ = end_;
      return;
    }
    RtcpCommonHeader header;
    uint16_t padding = 0;
    // Without an accepted header there is no length to step over, so the walk can't resume at a
    // later packet.
    if (!RTCPParseCommonHeader(pos_, end_, &padding, datagramLength_, &header)) return EndWalk();
    blockEnd_ = pos_ + header.lengthInOctets;
    padding_ = padding;
    count_ = header.count;
    // The minimum sizes below are tested against the length without padding, so padding bytes are
    // never read as fields.
    const uint32_t length = header.lengthInOctets - padding;
    const uint8_t* p = pos_;
    switch (header.packetType) {
      case kPtFir2032:
        KRTP_LOG(kLogWarn, "Incoming Rtcp FIR Packet!");
        if (length >= 8) {
          item_.firSsrc = GetU32(p + 4);
          type_ = kRtcpFir2032;
          pos_ = blockEnd_;
          return;
        }
        KRTP_LOG(kLogError, "parse FIR Packet fail!");
        pos_ = blockEnd_;
        continue;
      case kPtSr:
        // A short SR or RR ends the whole walk, whereas the other packet types are skipped when
        // too short.
        if (length < 28) {
          KRTP_LOG(kLogWarn, "INVALID, length %d < 28", length);
          KRTP_LOG(kLogError, "ParseSR Packet fail!");
          return EndWalk();
        }
        item_.senderSsrc = GetU32(p + 4);
        item_.reportCount = header.count;
        item_.ntpSeconds = GetU32(p + 8);
        item_.ntpFraction = GetU32(p + 12);
        item_.rtpTimestamp = GetU32(p + 16);
        item_.packetCount = GetU32(p + 20);
        item_.octetCount = GetU32(p + 24);
        item_.firstBlockSsrc = header.count != 0 && length >= 32 ? GetU32(p + 28) : 0;
        type_ = kRtcpSr;
        pos_ += 28;
        // The header count is shared between two kinds of block, with the odd one going to the
        // report blocks: 5 gives 5 - 2 = 3 report blocks followed by 2 extension blocks.
        reportBlocksLeft_ = header.count - (header.count >> 1);
        extensionBlocksLeft_ = header.count >> 1;
        state_ = State::kReportBlock;
        return;
      case kPtRr:
        if (length < 8) {
          KRTP_LOG(kLogWarn, "INVALID, length %d < 8", length);
          KRTP_LOG(kLogError, "ParseSR Packet fail!");
          return EndWalk();
        }
        item_.senderSsrc = GetU32(p + 4);
        item_.reportCount = header.count;
        item_.firstBlockSsrc = header.count != 0 && length >= 12 ? GetU32(p + 8) : 0;
        type_ = kRtcpRr;
        pos_ += 8;
        reportBlocksLeft_ = header.count - (header.count >> 1);
        extensionBlocksLeft_ = header.count >> 1;
        state_ = State::kReportBlock;
        return;
      case kPtSdes:
        if (length < 8) {
          KRTP_LOG(kLogError, "ParseSDES Packet fail!");
          pos_ = blockEnd_;
          continue;
        }
        type_ = kRtcpSdes;
        pos_ += 4;
        state_ = State::kSdesChunk;
        return;
      case kPtBye:
        if (length < 8) {
          KRTP_LOG(kLogError, "ParseBYE Packet fail!");
          pos_ = blockEnd_;
          continue;
        }
        item_.byeSsrc = GetU32(p + 4);
        type_ = kRtcpBye;
        pos_ = blockEnd_;
        return;
      case kPtApp:
        if (length < 12) {
          KRTP_LOG(kLogWarn, "INVALID, length %d < 12", length);
          KRTP_LOG(kLogError, "ParseAPP Packet fail!");
          pos_ = blockEnd_;
          continue;
        }
        item_.appSubType = header.count;
        item_.appName = GetU32(p + 8);
        type_ = kRtcpApp;
        pos_ += 12;
        state_ = State::kAppItem;
        return;
      case kPtRtpFb:
      case kPtPsFb: {
        if (length < 12) {
          KRTP_LOG(kLogWarn, "INVALID, length %d < 12", length);
          KRTP_LOG(kLogError, "ParseFBCommon Packet fail!");
          pos_ = blockEnd_;
          continue;
        }
        item_.senderSsrc = GetU32(p + 4);
        item_.mediaSsrc = GetU32(p + 8);
        pos_ += 12;
        struct Format {
          uint8_t packetType, format;
          RtcpItemType item;
          State entries;
        };
        // Maps packet type and format, the latter sent in the count bits, to the item to report
        // and the state that reads its entries. State::kTopLevel marks a packet without entries,
        // for which the cursor is moved to the packet end at once.
        static constexpr Format kFormats[] = {
            {kPtRtpFb, 1, kRtcpNack, State::kNackItem},      {kPtRtpFb, 3, kRtcpTmmbr, State::kTmmbrItem},
            {kPtRtpFb, 4, kRtcpTmmbn, State::kTmmbnItem},    {kPtRtpFb, 5, kRtcpFb205Fmt5, State::kTopLevel},
            {kPtPsFb, 1, kRtcpPli, State::kTopLevel},        {kPtPsFb, 2, kRtcpSli, State::kSliItem},
            {kPtPsFb, 3, kRtcpRpsi, State::kRpsiItem},       {kPtPsFb, 4, kRtcpFir, State::kFirItem},
            {kPtPsFb, 6, kRtcpRpsiAck, State::kRpsiAckItem},
        };
        const Format* found = nullptr;
        for (const Format& f : kFormats) {
          if (f.packetType == header.packetType && f.format == header.count) found = &f;
        }
        if (found == nullptr) {
          KRTP_LOG(kLogWarn, "INVALID, header.IC %d", header.count);
          pos_ = blockEnd_;
          continue;
        }
        type_ = found->item;
        state_ = found->entries;
        if (state_ == State::kTopLevel) pos_ = blockEnd_;
        return;
      }
      case kPtXr:
        if (length < 8) {
          KRTP_LOG(kLogError, "Parse XR Packet fail!");
          pos_ = blockEnd_;
          continue;
        }
        item_.senderSsrc = GetU32(p + 4);
        type_ = kRtcpXr;
        pos_ += 8;
        state_ = State::kXrItem;
        return;
      default:  // 193 to 199
        pos_ = blockEnd_;
        continue;
    }
  }
}

// Report blocks of 24 bytes come first, then extension blocks of 8. If the packet runs short
// before the announced report blocks are read, the extension blocks are not tried, since their
// start is unknown.
void RTCPParserV2::IterateReportBlock() {
  if (reportBlocksLeft_ > 0 && PacketLeft() >= 24) {
    const uint8_t* p = pos_;
    item_.reportBlock.ssrc = GetU32(p);
    item_.reportBlock.fractionLost = p[4];
    item_.reportBlock.cumulativeLost = uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7];
    item_.reportBlock.extendedHighestSeq = GetU32(p + 8);
    item_.reportBlock.jitter = GetU32(p + 12);
    item_.reportBlock.lastSr = GetU32(p + 16);
    item_.reportBlock.delaySinceLastSr = GetU32(p + 20);
    pos_ += 24;
    --reportBlocksLeft_;
    type_ = kRtcpReportBlock;
    return;
  }
  if (reportBlocksLeft_ == 0 && extensionBlocksLeft_ > 0 && PacketLeft() >= 8) {
    const uint8_t* p = pos_;
    item_.extensionBlock.ssrc = GetU32(p);
    // Split as 8, 4, 12 and 8 bits: 0x12345678 gives 0x12, 0x3, 0x456 and 0x78.
    const uint32_t word = GetU32(p + 4);
    item_.extensionBlock.field8a = static_cast<uint8_t>(word >> 24);
    item_.extensionBlock.field4 = static_cast<uint8_t>((word >> 20) & 0x0F);
    item_.extensionBlock.field12 = static_cast<uint16_t>((word >> 8) & 0xFFF);
    item_.extensionBlock.field8b = static_cast<uint8_t>(word);
    pos_ += 8;
    --extensionBlocksLeft_;
    type_ = kRtcpExtensionBlock;
    return;
  }
  EndPacket();
  IterateTopLevel();
}

// Yields one item for each chunk that carries a CNAME and silently passes over chunks without one.
// Any malformed item abandons the rest of the SDES packet.
void RTCPParserV2::IterateSdesChunk() {
  const uint8_t* limit = blockEnd_ - padding_;
  while (limit - pos_ >= 4) {
    const uint8_t* chunk = pos_;
    const uint32_t ssrc = GetU32(chunk);
    const uint8_t* p = chunk + 4;
    bool haveCname = false;
    uint32_t rtt = 0;
    for (;;) {
      if (p >= limit) {
        // The chunk runs to the end without its closing zero item.
        EndPacket();
        return IterateTopLevel();
      }
      const uint8_t itemType = *p;
      if (itemType == 0) {
        ++p;
        break;
      }
      if (limit - p < 2) {
        EndPacket();
        return IterateTopLevel();
      }
      const uint32_t itemLength = p[1];
      const uint8_t* data = p + 2;
      // An item that ends exactly at the limit is refused too, because the zero that closes the
      // chunk must still follow it.
      if (data + itemLength >= limit) {
        EndPacket();
        return IterateTopLevel();
      }
      if (itemType == 1) {
        for (uint32_t i = 0; i < itemLength; ++i) {
          const uint8_t c = data[i];
          // Restricts the name to characters 32 to 123 without percent sign and backslash. One
          // other character drops the chunk and the rest of the packet.
          if (c < 32 || c > 123 || c == '%' || c == '\\') {
            EndPacket();
            return IterateTopLevel();
          }
        }
        // The length comes from one byte, so it is at most 255 and the name with its terminator
        // fits the 257-byte buffer.
        const uint32_t kept = std::min(itemLength, kRtcpMaxCname);
        std::memcpy(item_.cname, data, kept);
        item_.cname[kept] = '\0';
        item_.cnameLength = kept;
        haveCname = true;
      } else if (itemType == 8 && itemLength >= 4 && data[0] == 3 && std::memcmp(data + 1, "RTT", 3) == 0) {
        // Up to 251 digits: a number past 32 bits saturates rather than wrapping to a small time.
        uint64_t value = 0;
        for (uint32_t i = 4; i < itemLength; ++i) {
          if (data[i] < '0' || data[i] > '9') {
            EndPacket();
            return IterateTopLevel();
          }
          value = std::min<uint64_t>(value * 10 + (data[i] - '0'), UINT32_MAX);
        }
        rtt = static_cast<uint32_t>(value);
      }
      p = data + itemLength;
    }
    // Chunks are padded to a 32-bit boundary from their start.
    const uint32_t used = static_cast<uint32_t>(p - chunk);
    // A 6-byte CNAME uses 4 + 2 + 6 + 1 = 13 bytes, so the next chunk starts at offset 16. If the
    // rounding would pass the limit, the cursor stops there and the loop ends.
    const uint32_t aligned = (used + 3) & ~3u;
    pos_ = static_cast<uint32_t>(limit - chunk) >= aligned ? chunk + aligned : limit;
    if (haveCname) {
      item_.cnameSsrc = ssrc;
      item_.rtt = rtt;
      type_ = kRtcpSdesChunk;
      return;
    }
  }
  EndPacket();
  IterateTopLevel();
}

// Handles Loss RLE blocks, type 1 with a zero second byte. Any other block ends the packet,
// including blocks behind it.
void RTCPParserV2::IterateXrItem() {
  const uint8_t* limit = blockEnd_ - padding_;
  const uint32_t left = pos_ < limit ? static_cast<uint32_t>(limit - pos_) : 0;
  if (left < 4) {
    if (left != 0) KRTP_LOG(kLogWarn, "INVALID, length %d < 4", left);
    EndPacket();
    return IterateTopLevel();
  }
  const uint8_t blockType = pos_[0];
  const uint8_t specific = pos_[1];
  const uint32_t blockLength = (static_cast<uint32_t>(GetU16(pos_ + 2)) * 4 + 4) & 0xFFFF;
  if (blockLength == 0) {
    KRTP_LOG(kLogWarn, "INVALID, blockLength %d ", blockLength);
    EndPacket();
    return IterateTopLevel();
  }
  if (blockType != 1 || specific != 0) {
    KRTP_LOG(kLogWarn, "INVALID, blockType %d", blockType);
    EndPacket();
    return IterateTopLevel();
  }
  // A Loss RLE block holds at least its SSRC and range, whatever its length field says.
  const uint32_t block = std::min(blockLength, left);
  if (block < 12) {
    KRTP_LOG(kLogWarn, "INVALID, length %d < 8", block - 4);
    EndPacket();
    return IterateTopLevel();
  }
  item_.xrSsrc = GetU32(pos_ + 4);
  item_.xrBeginSeq = GetU16(pos_ + 8);
  item_.xrEndSeq = GetU16(pos_ + 10);
  // 12 bytes of header, SSRC and range precede the chunks. The copy is capped to the buffer, but
  // the cursor moves by the whole block.
  const uint32_t chunks = std::min(block - 12, kRtcpMaxXrChunk);
  std::memcpy(item_.xrChunks, pos_ + 12, chunks);
  item_.xrChunkLength = static_cast<uint16_t>(chunks);
  pos_ += block;
  type_ = kRtcpXr;
}

void RTCPParserV2::IterateAppItem() {
  if (pos_ >= blockEnd_ - padding_) {
    EndPacket();
    return IterateTopLevel();
  }
  // The application data runs to the end of the APP packet.
  const uint32_t left = static_cast<uint32_t>(blockEnd_ - padding_ - pos_);
  const uint32_t copy = std::min(left, kRtcpMaxAppData);
  std::memcpy(item_.appData, pos_, copy);
  item_.appLength = static_cast<uint16_t>(copy);
  // The state stays at kAppItem. The next call finds the cursor at the packet end and moves on to
  // the following packet.
  pos_ = blockEnd_;
  type_ = kRtcpAppData;
}

}  // namespace krtp
