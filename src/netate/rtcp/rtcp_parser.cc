#include "netate/rtcp/rtcp_parser.h"

#include <algorithm>
#include <cstring>

#include "netate/rtcp/rtcp_compound.h"
#include "rtp_common/byte_reader.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::ByteReader;

constexpr size_t kMaxRateItemsReach = 1608;

// Whose sender reports count: those of the stream we receive (or whose first block is about it), or any.
struct ExpectedSender {
  bool any = true;
  uint32_t remote_ssrc = 0;
  // A generic NACK asks for packets of the stream it names: only one naming our stream is read.
  bool check_nack_ssrc = false;
  uint32_t nack_ssrc = 0;
};

void HandleReportBlock(ByteReader& r, uint8_t count, uint32_t own_ssrc, uint32_t extension_ssrc,
                       RTCPPacketInformation* info) {
  // n announced blocks travel as n - floor(n/2) report blocks and floor(n/2) 8-byte extension items.
  const int blocks = count - count / 2;
  // A report about several streams is read for ours alone.
  const bool ours_only = own_ssrc != 0 && count > 1;
  for (int i = 0; i < blocks; ++i) {
    ReportBlock b;
    b.source_ssrc = r.U32();
    const uint32_t lost = r.U32();
    b.fraction_lost = static_cast<uint8_t>(lost >> 24);
    b.cumulative_lost = lost & 0xFFFFFF;
    b.extended_highest_seq = r.U32();
    b.jitter_ms = r.U32() / 90;
    b.lsr = r.U32();
    b.dlsr = r.U32();
    if (!r.ok()) return;
    if (!info->has_block && (!ours_only || b.source_ssrc == own_ssrc)) {
      info->has_block = true;
      info->block = b;
    }
  }
  // Each extension item is an SSRC and one word: 8, 4, 12 and 8 bits. Only one about our stream is kept.
  for (int i = 0; i < count / 2; ++i) {
    const uint32_t ssrc = r.U32();
    const uint32_t word = r.U32();
    if (!r.ok()) return;
    if (!info->has_extension && extension_ssrc != 0 && ssrc == extension_ssrc) {
      info->has_extension = true;
      info->extension = ReportExtension{static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 20 & 0xF),
                                        static_cast<uint16_t>(word >> 8 & 0xFFF), static_cast<uint8_t>(word)};
    }
  }
}

bool HandleSDESChunk(ByteReader r, uint8_t chunks, RTCPPacketInformation* info) {
  for (int c = 0; c < chunks && r.remaining() >= 4; ++c) {
    r.U32();
    bool have_cname = false;
    uint32_t rtt = 0;
    while (r.ok()) {
      const uint8_t type = r.U8();
      if (type == 0) break;
      const uint8_t len = r.U8();
      auto item = r.Bytes(len);
      if (!r.ok()) return false;
      if (type == 1) {
        for (uint8_t ch : item)
          if (ch < 32 || ch > 123 || ch == '%' || ch == '\\') return false;
        have_cname = true;
        rtt = 0;
        std::memcpy(info->cname, item.data(), item.size());
        info->cname[item.size()] = '\0';
        info->cname_length = static_cast<uint32_t>(item.size());
      } else if (type == 8 && !item.empty()) {
        const uint8_t prefix = item[0];
        if (prefix >= item.size()) return false;
        if (prefix == 3 && std::memcmp(item.data() + 1, "RTT", 3) == 0) {
          uint64_t v = 0;
          for (size_t i = 4; i < item.size(); ++i) {
            if (item[i] < '0' || item[i] > '9') return false;
            v = std::min<uint64_t>(v * 10 + (item[i] - '0'), UINT32_MAX);
          }
          rtt = static_cast<uint32_t>(v);
        }
      }
    }
    // Items end with a zero byte and padding to the next word.
    while (r.ok() && r.position() % 4 != 0) r.U8();
    if (have_cname) info->peer_rtt_ms = rtt;
  }
  return true;
}

void HandleSenderReceiverReport(ByteReader& r, const RtcpBlock& h, uint32_t own_ssrc, uint32_t extension_ssrc,
                                const ExpectedSender& expected, RTCPPacketInformation* info) {
  info->sender_ssrc = r.U32();
  bool sender_report = false;
  if (h.type == 200) {
    const uint32_t ntp_seconds = r.U32();
    const uint32_t ntp_fraction = r.U32();
    r.Skip(12);
    // The source of the first block follows the sender information, when there is a block.
    ByteReader peek = r;
    const uint32_t first_source = h.count != 0 ? peek.U32() : 0;
    sender_report = expected.any || info->sender_ssrc == expected.remote_ssrc ||
                    (h.count != 0 && peek.ok() && first_source == expected.remote_ssrc);
    if (sender_report && r.ok()) {
      info->sr_ntp_seconds = ntp_seconds;
      info->sr_ntp_fraction = ntp_fraction;
    }
  }
  // An SR of anyone else counts as a receiver report: its time is no base for our LSR and DLSR.
  if (r.ok()) info->flags |= sender_report ? kRtcpSr : kRtcpRr;
  HandleReportBlock(r, h.count, own_ssrc, extension_ssrc, info);
}

void HandleNACK(ByteReader& r, RTCPPacketInformation* info) {
  info->flags |= kRtcpNack;
  while (r.remaining() >= 4) {
    const uint16_t pid = r.U16();
    const uint16_t blp = r.U16();
    for (int k = -1; k < 16; ++k) {
      if (k >= 0 && !(blp & (1u << k))) continue;
      if (info->nack_count == kMaxParsedNacks) {
        info->nack_truncated = true;
        break;
      }
      info->nack[info->nack_count++] = static_cast<uint16_t>(pid + k + 1);
    }
  }
}

// The 84-byte NACK packet of the MCU: the first missing number and a mask of the 32 after it.
void HandleNACKMCU(std::span<const uint8_t> packet, RTCPPacketInformation* info) {
  info->flags |= kRtcpMcuNack;
  info->mcu_first = ovx_rtp::GetU32(packet.data() + 32);
  info->mcu_mask = ovx_rtp::GetU32(packet.data() + 36);
}

void HandleTMMBR(ByteReader& r, bool request, uint32_t own_ssrc, RTCPPacketInformation* info) {
  while (r.remaining() >= 8) {
    const uint32_t target = r.U32();
    auto mx = r.Bytes(4);
    const uint32_t kbps = DecodeMxTbrKbps(mx.data());
    if (request) {
      // A request for another stream of the peer's session is not ours to follow.
      if (own_ssrc != 0 && target != own_ssrc) continue;
      info->flags |= kRtcpTmmbr;
      info->tmmbr_kbps = kbps;
    } else {
      info->flags |= kRtcpTmmbn;
      info->tmmbn_kbps = kbps;
    }
  }
}

void HandleFIR(ByteReader& r, RTCPPacketInformation* info) {
  while (r.remaining() >= 8) {
    FirItem item;
    item.ssrc = r.U32();
    item.seq = r.U8();
    r.Skip(3);
    if (info->fir_count < kMaxParsedFirItems) info->fir[info->fir_count++] = item;
    info->flags |= kRtcpFir;
  }
}

// One packet of the compound; `stop` ends the reading of the compound after it.
void ReadPacket(std::span<const uint8_t> data, const RtcpBlock& block, uint32_t own_ssrc, uint32_t extension_ssrc,
                const ExpectedSender& expected, RTCPPacketInformation* info, bool* stop) {
  const RtcpBlock& h = block;
  const auto packet = data.subspan(block.offset, h.length - h.padding);
  const size_t pos = block.offset + h.length;
  ByteReader r(packet);
  r.Skip(4);
  switch (h.type) {
    case 192:
      if (packet.size() >= 8) info->flags |= kRtcpFirH261;
      break;
    case 200:
    case 201:
      HandleSenderReceiverReport(r, h, own_ssrc, extension_ssrc, expected, info);
      break;
    case 202:
      if (packet.size() >= 8) HandleSDESChunk(r, h.count, info);
      break;
    case 203:
      info->bye = true;
      info->flags |= kRtcpBye;
      break;
    case 204: {
      // The data is taken whole or not at all: a resend cut short would not be the packet that was checked.
      const auto app = KvggAppDataOf(data, block);
      if (!app || app->size() > kMaxAppData) break;
      info->flags |= kRtcpApp;
      info->app_subtype = h.count;
      info->app_length = static_cast<uint32_t>(app->size());
      std::memcpy(info->app_data, app->data(), app->size());
      break;
    }
    case 205:
    case 206: {
      if (packet.size() < 12) break;
      info->sender_ssrc = r.U32();
      const uint32_t media_ssrc = r.U32();
      const int fmt = h.count;
      if (h.type == 205 && fmt == 1) {
        if (expected.check_nack_ssrc && media_ssrc != expected.nack_ssrc) {
          info->nack_other_stream = true;
        } else {
          HandleNACK(r, info);
        }
      } else if (h.type == 205 && (fmt == 3 || fmt == 4)) {
        // Rate requests and answers are read only from a compound of ordinary size: when 1608 bytes
        // or more remain from the first item on, the items are left unread and the compound ends.
        const size_t items_at = pos - h.length + 12;
        if (data.size() - items_at - h.padding >= kMaxRateItemsReach) {
          *stop = true;
          break;
        }
        HandleTMMBR(r, fmt == 3, own_ssrc, info);
      } else if (h.type == 206 && fmt == 1) {
        info->flags |= kRtcpPli;
      } else if (h.type == 206 && fmt == 4) {
        HandleFIR(r, info);
      } else if ((h.type == 206 && (fmt == 2 || fmt == 3)) || (h.type == 205 && fmt == 5)) {
        // Slice loss, reference picture selection and SR requests are not acted on, and end the
        // reading of the compound.
        if (h.type == 206 && fmt == 2) info->flags |= kRtcpSli;
        *stop = true;
      }
      break;
    }
    case 207:
      // An extended report led by a voice metrics block ends the reading too; other reports are
      // passed over.
      r.U32();
      if (r.remaining() >= 4) {
        const auto head = r.Bytes(4);
        *stop = head[0] == 7 && head[1] == 0 && ovx_rtp::GetU16(head.data() + 2) == 8 && r.remaining() >= 32;
      }
      break;
    default:
      break;
  }
}

}  // namespace

bool FirAcceptance::Accept(const RTCPPacketInformation& info, uint32_t now_ms, uint32_t* ssrc) {
  bool accepted = false;
  for (int i = 0; i < info.fir_count; ++i) {
    const FirItem& item = info.fir[i];
    if (!accept_next_ && have_seq_ && item.seq == last_seq_) continue;
    if (!accept_next_ && have_fir_time_ && now_ms - last_fir_ms_ <= kRepeatWindowMs) continue;
    accept_next_ = false;
    have_seq_ = have_fir_time_ = true;
    last_seq_ = item.seq;
    last_fir_ms_ = now_ms;
    *ssrc = item.ssrc;
    accepted = true;
  }
  // The older request without a sequence number.
  if ((info.flags & kRtcpFirH261) && (!have_h261_time_ || now_ms - last_h261_ms_ > kRepeatWindowMs)) {
    have_h261_time_ = true;
    last_h261_ms_ = now_ms;
    accepted = true;
  }
  return accepted;
}

namespace {

bool ReadCompound(std::span<const uint8_t> data, bool accept_any_first, uint32_t own_ssrc, uint32_t extension_ssrc,
                  const ExpectedSender& expected, RTCPPacketInformation* info, RtcpFault* fault = nullptr) {
  info->flags = 0;
  info->has_block = false;
  info->has_extension = false;
  info->nack_count = 0;
  info->nack_truncated = false;
  info->app_length = 0;
  info->bye = false;
  info->cname[0] = '\0';
  info->cname_length = 0;
  info->peer_rtt_ms = 0;
  info->fir_count = 0;
  info->nack_other_stream = false;
  // The packets must fill the compound exactly: one that does not add up is dropped whole, so that no
  // packet is read here with bounds other than those the receive road checked it with.
  if (!IsWellFormedRtcpCompound(data, fault)) return false;
  if (StartsMcuNack(data)) {
    HandleNACKMCU(data, info);
    return true;
  }
  RtcpBlock first_block;
  ReadRtcpHeader(data, &first_block);
  if (!accept_any_first && first_block.type != 200 && first_block.type != 201) return false;
  bool stop = false;
  ForEachRtcpBlock(data, [&](const RtcpBlock& block) {
    if (block.type == kMcuNackBlockType) {
      HandleNACKMCU(data.subspan(block.offset), info);
      return false;
    }
    ReadPacket(data, block, own_ssrc, extension_ssrc, expected, info, &stop);
    return !stop;
  });
  return true;
}

}  // namespace

bool ParseRtcpCompound(std::span<const uint8_t> data, bool accept_any_first, uint32_t own_ssrc,
                       RTCPPacketInformation* info) {
  return ReadCompound(data, accept_any_first, own_ssrc, own_ssrc, ExpectedSender{}, info);
}

bool RTCPReceiver::IncomingRTCPPacket(std::span<const uint8_t> data, uint32_t own_ssrc, uint32_t now_ms,
                                      RTCPPacketInformation* info) {
  // Until a media packet has named the peer's stream, its reports cannot be told from anyone else's.
  const ExpectedSender expected{accept_any_sender_ || !have_remote_ssrc_, remote_ssrc_, true, sent_media_ssrc_};
  last_fault_ = RtcpFault{};
  if (!ReadCompound(data, true, own_ssrc, extension_ssrc_, expected, info, &last_fault_)) return false;
  if (info->flags & kRtcpSr) {
    last_sr_middle_ = (info->sr_ntp_seconds << 16) | (info->sr_ntp_fraction >> 16);
    last_sr_arrival_ms_ = now_ms;
    have_sr_ = true;
  }
  if (info->flags & (kRtcpFir | kRtcpFirH261)) last_fir_type_ = info->flags & (kRtcpFir | kRtcpFirH261);
  return true;
}

}  // namespace ovx_v_netate
