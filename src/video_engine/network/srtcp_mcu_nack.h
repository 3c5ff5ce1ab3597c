#pragma once
// The engine's NACK for the MCU ("\x01ARQ", 84 bytes) under SRTCP. The packet has no RTCP header, so nothing
// in it names its sender: the SRTP library would take its length field (bytes 4-7) for the SSRC, and every
// channel's NACKs, in both directions of a call and in every process under one key, would share one SRTCP
// stream and index, hence one keystream. The SRTCP index and keystream belong to the SSRC of the first header
// of a compound (RFC 3711 3.4), so under SRTCP the NACK goes after an empty receiver report that names its
// sender (a compound begins with a report, RFC 3550 6.1); the RTCP parsers of both transports read it at that
// packet boundary. In the clear it stays alone, as the MCU reads it. Older builds sent it clear only, so the
// form under SRTCP is the engine's own.
//
// A NACK that authenticated may still not be meant for the channel it reaches: one of ours sent back to us, or
// one sent to another channel or to the other direction of a call under the same key. It names the stream it
// asks for (bytes 40-43), and is taken only for the stream the receiving side's paired sender sends, from a
// sender other than that one.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "netate/rtcp/rtcp_compound.h"
#include "rtp_common/byte_order.h"
#include "video_engine/network/packet_io.h"

namespace ovx_engine {

constexpr uint32_t kMcuNackBytes = 84;
constexpr uint32_t kMcuNackNamedSsrcOffset = 40;
constexpr uint32_t kEmptyReportBytes = 8;
constexpr uint8_t kRtcpSenderReportType = 200;
constexpr uint8_t kRtcpReceiverReportType = 201;

inline bool IsMcuNack(std::span<const uint8_t> packet) { return ovx_v_netate::StartsMcuNack(packet); }

// Puts an empty receiver report of `ssrc` in front of the packet[0, length); false, and nothing changed, when
// `capacity` bytes cannot hold both.
inline bool PutEmptyReportBefore(uint8_t* packet, uint32_t& length, uint32_t capacity, uint32_t ssrc) {
  if (length > capacity || capacity - length < kEmptyReportBytes) return false;
  std::memmove(packet + kEmptyReportBytes, packet, length);
  packet[0] = 0x80;  // version 2, no padding, no report block
  packet[1] = kRtcpReceiverReportType;
  ovx_rtp::PutU16(packet + 2, kEmptyReportBytes / 4 - 1);
  ovx_rtp::PutU32(packet + 4, ssrc);
  length += kEmptyReportBytes;
  return true;
}

enum class McuNackVerdict {
  kNone,  // the compound holds no MCU NACK
  kTaken,
  kNotAfterReport,  // alone, or after something other than a sender or receiver report
  kShort,           // shorter than the form the engine sends
  kOwn,             // the report names our own paired sender: one of ours sent back
  kOtherStream,     // it asks for a stream the paired sender does not send
};

// Judges the MCU NACK of an authenticated compound, read at the packet boundaries the parsers read it at.
// `stream` is the one the receiving side's repairs are sent from; without it only the form is judged.
inline McuNackVerdict JudgeSrtcpMcuNack(std::span<const uint8_t> compound, const std::optional<LocalSsrcs>& stream) {
  std::optional<ovx_v_netate::RtcpBlock> first, nack;
  ovx_v_netate::ForEachRtcpBlock(compound, [&](const ovx_v_netate::RtcpBlock& block) {
    if (!first) first = block;
    if (block.type == ovx_v_netate::kMcuNackBlockType) nack = block;
    return true;
  });
  if (!nack) return McuNackVerdict::kNone;
  if (nack->offset == 0 || (first->type != kRtcpSenderReportType && first->type != kRtcpReceiverReportType) ||
      first->length < kEmptyReportBytes)
    return McuNackVerdict::kNotAfterReport;
  if (nack->length < kMcuNackBytes) return McuNackVerdict::kShort;
  if (!stream) return McuNackVerdict::kTaken;
  const uint32_t sender = ovx_rtp::GetU32(compound.data() + first->offset + 4);
  if (sender == stream->rtcp || sender == stream->rtp) return McuNackVerdict::kOwn;
  const uint32_t named = ovx_rtp::GetU32(compound.data() + nack->offset + kMcuNackNamedSsrcOffset);
  return named == stream->rtp ? McuNackVerdict::kTaken : McuNackVerdict::kOtherStream;
}

}  // namespace ovx_engine
