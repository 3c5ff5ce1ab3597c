#pragma once
// The bounded parser of received RTCP compounds. Every length is checked against the compound before
// anything inside it is read; a malformed packet ends the compound.
#include <cstdint>
#include <span>

#include "netate/rtcp/rtcp_compound.h"
#include "netate/rtcp/rtcp_sender.h"

namespace ovx_v_netate {

constexpr int kMaxParsedNacks = 450;
constexpr int kMaxParsedFirItems = 16;

struct FirItem {
  uint32_t ssrc = 0;  // the stream the item asks a key frame of
  uint8_t seq = 0;
};

// The 8-byte item that follows the report blocks of a report announcing two or more: its word's fields
// from the most significant on.
struct ReportExtension {
  uint8_t first = 0;
  uint8_t nibble = 0;
  uint16_t middle = 0;  // 12 bits
  uint8_t last = 0;
};

struct RTCPPacketInformation {
  uint32_t flags = 0;  // RtcpFlag bits of what the compound held
  uint32_t sender_ssrc = 0;
  uint32_t sr_ntp_seconds = 0, sr_ntp_fraction = 0;  // of a sender report
  uint32_t sr_arrival_ms = 0;
  bool has_block = false;
  ReportBlock block;  // the first report block
  bool has_extension = false;
  ReportExtension extension;  // the first extension item about our stream
  uint32_t peer_rtt_ms = 0;   // the PRIV "RTT" item of the peer's SDES
  char cname[kCNameBytes];    // the peer's CNAME, NUL-terminated; empty when the compound carried none
  uint32_t cname_length = 0;
  uint16_t nack[kMaxParsedNacks];
  int nack_count = 0;
  bool nack_truncated = false;
  bool nack_other_stream = false;  // a generic NACK named another stream than ours and was left unread
  uint32_t tmmbr_kbps = 0;
  uint32_t tmmbn_kbps = 0;
  FirItem fir[kMaxParsedFirItems];  // the items of the compound's FIR packets, in order
  int fir_count = 0;
  uint8_t app_subtype = 0;
  uint32_t app_length = 0;
  uint8_t app_data[kMaxAppData];
  uint32_t mcu_first = 0, mcu_mask = 0;
  bool bye = false;
};

// False when the data is not RTCP: neither a compound led by SR or RR (any first packet when
// `accept_any_first`) whose packets fill it exactly (rtcp_compound.h) nor the NACK packet for the MCU. With `own_ssrc`
// not 0, TMMBR items and the blocks of a report about several streams count only when they name that SSRC, and
// so do extension items. Every SR counts as one (kRtcpSr), whoever sent it.
bool ParseRtcpCompound(std::span<const uint8_t> data, bool accept_any_first, uint32_t own_ssrc,
                       RTCPPacketInformation* info);

// Which received key-frame requests are new. A FIR item repeats the request before it while it carries the
// same sequence number; a new number within 17 ms of the last accepted request is the same request sent
// twice. A sequence number the engine was given to start from lets the first request through whatever it
// carries.
class FirAcceptance {
 public:
  // The sequence number the peer's requests start after; the next request is accepted.
  void SetInitialSeq(uint8_t seq) {
    last_seq_ = seq;
    have_seq_ = true;
    accept_next_ = true;
  }
  // True when `info` holds a new request; `ssrc` then names the stream of the item accepted last.
  bool Accept(const RTCPPacketInformation& info, uint32_t now_ms, uint32_t* ssrc);

 private:
  static constexpr uint32_t kRepeatWindowMs = 17;
  bool have_seq_ = false, accept_next_ = false;
  uint8_t last_seq_ = 0;
  bool have_fir_time_ = false, have_h261_time_ = false;
  uint32_t last_fir_ms_ = 0, last_h261_ms_ = 0;
};

// What the receive object keeps of the peer's RTCP from one compound to the next: the last sender report, for
// the DLSR of our own reports, the kind of key-frame request the peer sent last, and which requests are new.
class RTCPReceiver {
 public:
  // Reads one compound into `info` (ParseRtcpCompound, any first packet); false when the data is not RTCP.
  // An SR counts as one (kRtcpSr, its time kept) only when it comes from the remote SSRC or its first block is
  // about that SSRC; any other SR is read as a receiver report (kRtcpRr). Before the remote SSRC is known every
  // SR counts.
  bool IncomingRTCPPacket(std::span<const uint8_t> data, uint32_t own_ssrc, uint32_t now_ms,
                          RTCPPacketInformation* info);
  // The SSRC of the stream we receive: the peer's reports come from it.
  void SetRemoteSSRC(uint32_t ssrc) {
    remote_ssrc_ = ssrc;
    have_remote_ssrc_ = true;
  }
  void AcceptAnySender(bool any) { accept_any_sender_ = any; }
  // Our own stream's SSRC as our reports give it, which the extension items of the peer's reports name.
  void SetExtensionSSRC(uint32_t ssrc) { extension_ssrc_ = ssrc; }
  // The SSRC our RTP packets carry, which the peer's generic NACKs name (it may differ from the one of our
  // reports); a NACK for any other stream is not read.
  void SetSentMediaSSRC(uint32_t ssrc) { sent_media_ssrc_ = ssrc; }
  // Why the last compound refused was refused, when a packet header was at fault.
  const RtcpFault& last_fault() const { return last_fault_; }
  // The middle 32 bits of the last SR's NTP time and its arrival (ms); false before the first SR.
  bool LastReceivedSR(uint32_t* lsr, uint32_t* arrival_ms) const {
    if (!have_sr_) return false;
    *lsr = last_sr_middle_;
    *arrival_ms = last_sr_arrival_ms_;
    return true;
  }
  // kRtcpFir, kRtcpFirH261 or both, as the peer's last compound with a key-frame request held them; 0 before.
  uint32_t last_fir_type() const { return last_fir_type_; }

  FirAcceptance fir_acceptance;

 private:
  uint32_t last_sr_middle_ = 0;
  uint32_t last_sr_arrival_ms_ = 0;
  bool have_sr_ = false;
  uint32_t last_fir_type_ = 0;
  uint32_t remote_ssrc_ = 0;
  bool have_remote_ssrc_ = false;
  bool accept_any_sender_ = false;
  uint32_t extension_ssrc_ = 0;
  uint32_t sent_media_ssrc_ = 0;
  RtcpFault last_fault_;
};

}  // namespace ovx_v_netate
