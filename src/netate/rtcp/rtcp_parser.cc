#include "netate/rtcp/rtcp_parser.h"

#include <algorithm>
#include <cstring>

#include "rtp_common/byte_reader.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::ByteReader;

constexpr size_t kMaxRateItemsReach = 1608;

struct CommonHeader {
  uint8_t count = 0;
  uint8_t type = 0;
  size_t length = 0;  // whole packet, header included
  size_t padding = 0;
};

bool ParseCommonHeader(std::span<const uint8_t> data, CommonHeader* h) {
  if (data.size() < 4) return false;
  const uint8_t b0 = data[0];
  h->count = b0 & 0x1F;
  h->type = data[1];
  h->length = ((size_t{ovx_rtp::GetU16(data.data() + 2)} + 1) * 4) & 0xFFFF;
  if ((b0 >> 6) != 2 || h->type < 192 || h->type > 207) return false;
  if (h->length == 0 || h->length > data.size()) return false;
  h->padding = 0;
  if (b0 & 0x20) {
    h->padding = data[h->length - 1];
    if (h->padding == 0 || h->padding > h->length - 4) return false;
  }
  return true;
}

bool IsMcuNack(std::span<const uint8_t> data) {
  return data.size() >= 40 && data[0] == 0x01 && data[1] == 'A' && data[2] == 'R' && data[3] == 'Q';
}

void HandleReportBlock(ByteReader& r, uint8_t count, uint32_t own_ssrc, RTCPPacketInformation* info) {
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
  r.Skip(8u * (count / 2));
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

void HandleSenderReceiverReport(ByteReader& r, const CommonHeader& h, uint32_t own_ssrc, RTCPPacketInformation* info) {
  info->sender_ssrc = r.U32();
  if (h.type == 200) {
    info->sr_ntp_seconds = r.U32();
    info->sr_ntp_fraction = r.U32();
    r.Skip(12);
  }
  if (r.ok()) info->flags |= h.type == 200 ? kRtcpSr : kRtcpRr;
  HandleReportBlock(r, h.count, own_ssrc, info);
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

bool ParseRtcpCompound(std::span<const uint8_t> data, bool accept_any_first, uint32_t own_ssrc,
                       RTCPPacketInformation* info) {
  info->flags = 0;
  info->has_block = false;
  info->nack_count = 0;
  info->nack_truncated = false;
  info->app_length = 0;
  info->bye = false;
  info->cname[0] = '\0';
  info->cname_length = 0;
  info->fir_count = 0;
  if (IsMcuNack(data)) {
    HandleNACKMCU(data, info);
    return true;
  }
  CommonHeader first;
  if (!ParseCommonHeader(data, &first)) return false;
  if (!accept_any_first && first.type != 200 && first.type != 201) return false;
  size_t pos = 0;
  bool stop = false;
  while (!stop && pos < data.size()) {
    if (IsMcuNack(data.subspan(pos))) {
      HandleNACKMCU(data.subspan(pos), info);
      break;
    }
    CommonHeader h;
    if (!ParseCommonHeader(data.subspan(pos), &h)) break;
    const auto packet = data.subspan(pos, h.length - h.padding);
    pos += h.length;
    ByteReader r(packet);
    r.Skip(4);
    switch (h.type) {
      case 192:
        if (packet.size() >= 8) info->flags |= kRtcpFirH261;
        break;
      case 200:
      case 201:
        HandleSenderReceiverReport(r, h, own_ssrc, info);
        break;
      case 202:
        if (packet.size() >= 8) HandleSDESChunk(r, h.count, info);
        break;
      case 203:
        info->bye = true;
        info->flags |= kRtcpBye;
        break;
      case 204: {
        if (packet.size() < 12) break;
        r.Skip(4);
        auto name = r.Bytes(4);
        if (!r.ok() || std::memcmp(name.data(), "KVGG", 4) != 0) break;
        info->flags |= kRtcpApp;
        info->app_subtype = h.count;
        info->app_length = static_cast<uint32_t>(std::min(r.remaining(), kMaxAppData));
        std::memcpy(info->app_data, r.rest().data(), info->app_length);
        break;
      }
      case 205:
      case 206: {
        if (packet.size() < 12) break;
        info->sender_ssrc = r.U32();
        r.U32();
        const int fmt = h.count;
        if (h.type == 205 && fmt == 1) {
          HandleNACK(r, info);
        } else if (h.type == 205 && (fmt == 3 || fmt == 4)) {
          // Rate requests and answers are read only from a compound of ordinary size: when 1608 bytes
          // or more remain from the first item on, the items are left unread and the compound ends.
          const size_t items_at = pos - h.length + 12;
          if (data.size() - items_at - h.padding >= kMaxRateItemsReach) {
            stop = true;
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
          stop = true;
        }
        break;
      }
      case 207:
        // An extended report led by a voice metrics block ends the reading too; other reports are
        // passed over.
        r.U32();
        if (r.remaining() >= 4) {
          const auto block = r.Bytes(4);
          stop = block[0] == 7 && block[1] == 0 && ovx_rtp::GetU16(block.data() + 2) == 8 && r.remaining() >= 32;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace ovx_v_netate
