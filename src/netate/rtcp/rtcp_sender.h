#pragma once
// Builders of the RTCP packets NetATE sends (RFC 3550, RFC 4585, RFC 5104): SR and RR with one report
// block, SDES with CNAME and the round-trip time as a PRIV item, PLI, FIR, TMMBR, TMMBN, generic NACK,
// BYE, the "KVGG" application packets and the 84-byte NACK packet for the MCU.
#include <cstddef>
#include <cstdint>
#include <span>

#include "netate/common.h"

namespace ovx_v_netate {

enum RtcpFlag : uint32_t {
  kRtcpSr = 0x2,
  kRtcpRr = 0x4,
  kRtcpBye = 0x8,
  kRtcpPli = 0x10,
  kRtcpNack = 0x20,
  kRtcpFir = 0x40,
  kRtcpTmmbr = 0x80,
  kRtcpTmmbn = 0x100,
  kRtcpApp = 0x800,
  kRtcpSli = 0x4000,
  kRtcpFirH261 = 0x10000,
  kRtcpMcuNack = 0x20000,
};

struct ReportBlock {
  uint32_t source_ssrc = 0;
  uint8_t fraction_lost = 0;
  uint32_t cumulative_lost = 0;  // 24 bits
  uint32_t extended_highest_seq = 0;
  uint32_t jitter_ms = 0;
  uint32_t lsr = 0;
  uint32_t dlsr = 0;
};

constexpr uint32_t kNtpOffsetSeconds = 2208988800u;
constexpr size_t kRtcpBufferBytes = 1500;
constexpr size_t kMaxAppData = 1500;

class OVXVNetATERTCPSender {
 public:
  void Init(const NetATEEnv* env, uint32_t ssrc);
  int32_t SetCNAME(const char* name);
  // The CNAME of the send parameters, up to 255 characters (SetCNAME takes 254): an empty or null one keeps
  // the name there is.
  void SetRtcpCName(const char* name);
  void SetSSRC(uint32_t ssrc) { ssrc_ = ssrc; }
  uint32_t ssrc() const { return ssrc_; }
  void SetRemoteSSRC(uint32_t ssrc) { remote_ssrc_ = ssrc; }

  // Application data for the next compound.
  void PutNetAppBlock(std::span<const uint16_t> fields);  // 4 or 8 little-endian fields, subtype 15
  void PutJitterAppBlock(uint16_t jitter);                // subtype 10
  // Subtype 20: the receive statistics an older peer's rate control reads.
  void PutExtendAppBlock(uint16_t lost_num, uint16_t in_2_frames, uint16_t in_3_frames, uint32_t kbps);
  void PutNackdata(const uint8_t* packet, uint32_t length);  // subtype 23: one whole RTP packet

  // Builds one compound into `out` (`capacity` bytes). 0 with *length, 4 when nothing was built, -1 on
  // a failure.
  int32_t SendRTCP(uint8_t* out, uint32_t capacity, uint32_t* length, uint32_t flags, std::span<const uint16_t> nack,
                   uint32_t rtt_ms, const ReportBlock* report);

  // The round trip of a report block about our sender reports, from the SR history; 0 when unknown.
  uint32_t RttFromReport(uint32_t lsr, uint32_t dlsr, uint32_t now_ms) const;

  uint32_t sender_packets_ = 0;
  uint32_t sender_octets_ = 0;
  uint32_t tmmbr_kbps_ = 0;
  uint32_t tmmbn_kbps_ = 0;
  bool tmmbr_pending_ = false;
  bool tmmbn_pending_ = false;
  uint32_t overhead_ = 0;
  uint8_t fir_seq_ = 0;
  // The key-frame requests written into compounds: FIR packets of either kind, and PLIs.
  uint32_t fir_count_ = 0;
  uint32_t pli_count_ = 0;
  uint16_t nack_count_ = 0;

 private:
  void NtpNow(uint32_t* seconds, uint32_t* fraction) const;

  const NetATEEnv* env_ = nullptr;
  uint32_t ssrc_ = 0;
  uint32_t remote_ssrc_ = 0;
  char cname_[kCNameBytes] = "ovx";
  uint32_t last_fir_ms_ = 0;
  bool fir_sent_ = false;
  struct SrRecord {
    uint32_t middle = 0;
    uint32_t sent_ms = 0;
  };
  SrRecord sr_history_[60];
  uint8_t app_subtype_ = 0;
  uint32_t app_length_ = 0;
  uint8_t app_data_[kMaxAppData] = {};
};

// TMMBR and TMMBN bit rates: 17-bit mantissa and 6-bit exponent over bit/s (RFC 5104 4.2.1).
void EncodeMxTbr(uint32_t kbps, uint32_t overhead, uint8_t out[4]);
uint32_t DecodeMxTbrKbps(const uint8_t in[4]);

}  // namespace ovx_v_netate
