#pragma once
// The bounded parser of received RTCP compounds. Every length is checked against the compound before
// anything inside it is read; a malformed packet ends the compound.
#include <cstdint>
#include <span>

#include "netate/rtcp/rtcp_sender.h"

namespace ovx_v_netate {

constexpr int kMaxParsedNacks = 450;

struct RtcpPacketInformation {
  uint32_t flags = 0;  // RtcpFlag bits of what the compound held
  uint32_t sender_ssrc = 0;
  uint32_t sr_ntp_seconds = 0, sr_ntp_fraction = 0;  // of a sender report
  uint32_t sr_arrival_ms = 0;
  bool has_block = false;
  ReportBlock block;         // the first report block
  uint32_t peer_rtt_ms = 0;  // the PRIV "RTT" item of the peer's SDES
  char cname[kCNameBytes];   // the peer's CNAME, NUL-terminated; empty when the compound carried none
  uint32_t cname_length = 0;
  uint16_t nack[kMaxParsedNacks];
  int nack_count = 0;
  bool nack_truncated = false;
  uint32_t tmmbr_kbps = 0;
  uint32_t tmmbn_kbps = 0;
  uint8_t fir_seq = 0;
  uint32_t fir_ssrc = 0;  // the stream a FIR item asks a key frame of
  uint8_t app_subtype = 0;
  uint32_t app_length = 0;
  uint8_t app_data[kMaxAppData];
  uint32_t mcu_first = 0, mcu_mask = 0;
  bool bye = false;
};

// False when the data is not RTCP: neither a compound led by SR or RR (any first packet when
// `accept_any_first`) nor the 84-byte NACK packet for the MCU. With `own_ssrc` not 0, TMMBR items and
// the blocks of a report about several streams count only when they name that SSRC.
bool ParseRtcpCompound(std::span<const uint8_t> data, bool accept_any_first, uint32_t own_ssrc,
                       RtcpPacketInformation* info);

}  // namespace ovx_v_netate
