#pragma once
// The one reading of the packet boundaries of a received RTCP compound. Everything that looks inside a
// compound reads it through this: the receive road, which takes SRTP off the resends carried in it, and the
// parser, which hands its contents on. A packet one of them reads, the other reads with the same bounds, so
// nothing can be handed on that the receive road did not see as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace ovx_v_netate {

constexpr uint8_t kRtcpAppType = 204;
// The application block "KVGG" of this subtype carries one whole RTP packet sent again.
constexpr uint8_t kCarriedRtpSubtype = 23;
constexpr size_t kRtcpAppHeaderBytes = 12;  // header, SSRC, name
// The engine's NACK packet for the MCU is no RTCP packet: it starts 0x01 'A' 'R' 'Q', is read up to its
// mask (40 bytes) and closes the compound it stands in.
constexpr size_t kMcuNackReadBytes = 40;
constexpr uint8_t kMcuNackBlockType = 0;

struct RtcpBlock {
  size_t offset = 0;   // of its header within the compound
  size_t length = 0;   // the whole packet: header, body and padding
  size_t padding = 0;  // bytes of padding at its end
  uint8_t count = 0;   // the header's 5-bit field: report count, subtype or format
  uint8_t type = 0;    // kMcuNackBlockType for the MCU's NACK packet, which runs to the compound's end
};

inline bool StartsMcuNack(std::span<const uint8_t> data) {
  return data.size() >= kMcuNackReadBytes && data[0] == 0x01 && data[1] == 'A' && data[2] == 'R' && data[3] == 'Q';
}

// Why a packet header was refused.
enum class RtcpHeaderFault : uint8_t { kNone, kTooShort, kBadType, kZeroLength, kPastEnd, kBadPadding };

struct RtcpFault {
  RtcpHeaderFault kind = RtcpHeaderFault::kNone;
  uint8_t type = 0;  // the refused packet's type byte
};

// The header of the packet at the start of `data`: version 2, a type from 192 to 207, a length of
// (field + 1) words (RFC 3550 6.4.1) that `data` holds, and, when the padding bit is set, a padding count
// no larger than the body. `offset` is left to the caller.
inline RtcpHeaderFault CheckRtcpHeader(std::span<const uint8_t> data, RtcpBlock* block) {
  if (data.size() < 4) return RtcpHeaderFault::kTooShort;
  const uint8_t first = data[0];
  block->count = first & 0x1F;
  block->type = data[1];
  block->length = (size_t{data[2]} << 8 | data[3]) * 4 + 4;
  block->padding = 0;
  if ((first >> 6) != 2 || block->type < 192 || block->type > 207) return RtcpHeaderFault::kBadType;
  // A length field whose byte count does not fit 16 bits is read by peers as a packet of no bytes.
  if ((block->length & 0xFFFF) == 0) return RtcpHeaderFault::kZeroLength;
  if (block->length > data.size()) return RtcpHeaderFault::kPastEnd;
  if (first & 0x20) {
    block->padding = data[block->length - 1];
    if (block->padding > block->length - 4) return RtcpHeaderFault::kBadPadding;
  }
  return RtcpHeaderFault::kNone;
}

inline bool ReadRtcpHeader(std::span<const uint8_t> data, RtcpBlock* block) {
  return CheckRtcpHeader(data, block) == RtcpHeaderFault::kNone;
}

// Calls visit(block) for each packet of the compound in order. True when the packets follow each other to
// the compound's exact end (an MCU NACK packet at a packet boundary ends it); false, and the compound is to
// be dropped whole, when a header is malformed or a packet would run past the end. A compound of no packet
// is malformed. visit may return false to stop early; the compound is still read to its end. `fault`, when
// given, tells why a malformed header was refused.
template <class Visit>
bool ForEachRtcpBlock(std::span<const uint8_t> compound, Visit&& visit, RtcpFault* fault = nullptr) {
  bool visiting = true;
  size_t at = 0;
  while (at < compound.size()) {
    RtcpBlock block;
    block.offset = at;
    const std::span<const uint8_t> rest = compound.subspan(at);
    if (StartsMcuNack(rest)) {
      block.type = kMcuNackBlockType;
      block.length = rest.size();
      if (visiting) visit(block);
      return true;
    }
    if (const RtcpHeaderFault kind = CheckRtcpHeader(rest, &block); kind != RtcpHeaderFault::kNone) {
      if (fault != nullptr) *fault = RtcpFault{kind, block.type};
      return false;
    }
    if (visiting) visiting = visit(block);
    at += block.length;
  }
  return !compound.empty();
}

inline bool IsWellFormedRtcpCompound(std::span<const uint8_t> compound, RtcpFault* fault = nullptr) {
  return ForEachRtcpBlock(
      compound, [](const RtcpBlock&) { return true; }, fault);
}

// The data of an application block named "KVGG", padding excluded. Nothing for any other block.
inline std::optional<std::span<const uint8_t>> KvggAppDataOf(std::span<const uint8_t> compound,
                                                             const RtcpBlock& block) {
  if (block.type != kRtcpAppType || block.length - block.padding < kRtcpAppHeaderBytes) return std::nullopt;
  if (std::memcmp(compound.data() + block.offset + 8, "KVGG", 4) != 0) return std::nullopt;
  return compound.subspan(block.offset + kRtcpAppHeaderBytes, block.length - block.padding - kRtcpAppHeaderBytes);
}

// The RTP packet an application block "KVGG" of subtype 23 carries. Nothing for any other block.
inline std::optional<std::span<const uint8_t>> CarriedRtpOf(std::span<const uint8_t> compound, const RtcpBlock& block) {
  if (block.count != kCarriedRtpSubtype) return std::nullopt;
  return KvggAppDataOf(compound, block);
}

}  // namespace ovx_v_netate
