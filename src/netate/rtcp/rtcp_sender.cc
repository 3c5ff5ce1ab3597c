/*
 * Builds outgoing RTCP compounds, one per SendRTCP call, into a buffer the caller supplies. The
 * Put methods and the pending flags leave work for a later SendRTCP, so they have to run before
 * it; the single application slot holds just the latest block. A sender report is also noted in a
 * history of 60 entries, which RttFromReport searches when the peer's report block echoes its
 * time. Init comes first, since the clock and the log are reached through env_.
 */
#include "netate/rtcp/rtcp_sender.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rtp_common/byte_reader.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::PutU16;
using ovx_rtp::PutU32;

// Writes do not check the capacity, so callers ask Room for a packet's bytes before putting them.
// `at` reaches back to written bytes, which lets a length be filled in afterwards.
class Writer {
 public:
  Writer(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
  bool Room(size_t n) const { return pos_ + n <= capacity_; }
  void U8(uint8_t v) { out_[pos_++] = v; }
  void U16(uint16_t v) {
    PutU16(out_ + pos_, v);
    pos_ += 2;
  }
  void U32(uint32_t v) {
    PutU32(out_ + pos_, v);
    pos_ += 4;
  }
  void Bytes(const void* p, size_t n) {
    std::memcpy(out_ + pos_, p, n);
    pos_ += n;
  }
  size_t pos() const { return pos_; }
  uint8_t* at(size_t p) { return out_ + p; }

 private:
  uint8_t* out_;
  size_t capacity_;
  size_t pos_ = 0;
};

}  // namespace

// Raises the exponent until the rate fits 17 bits; bits shifted out are lost, so the coded rate
// rounds down. 1000 kbit/s is 1000000 bit/s: 0x1FFFF << 2 is too small and << 3 is enough, giving
// e = 3 and m = 125000. The low 9 bits of `overhead` are kept, the top one in the last bit of
// out[2].
void EncodeMxTbr(uint32_t kbps, uint32_t overhead, uint8_t out[4]) {
  const uint64_t bps = uint64_t{kbps} * 1000;
  uint32_t e = 0;
  while (e < 63 && bps > (uint64_t{0x1FFFF} << e)) ++e;
  const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(bps >> e, 0x1FFFF));
  out[0] = static_cast<uint8_t>(e << 2 | m >> 15);
  out[1] = static_cast<uint8_t>(m >> 7);
  out[2] = static_cast<uint8_t>((m << 1 & 0xFE) | (overhead >> 8 & 1));
  out[3] = static_cast<uint8_t>(overhead);
}

uint32_t DecodeMxTbrKbps(const uint8_t in[4]) {
  const uint32_t e = in[0] >> 2;
  const uint64_t m = uint64_t{in[0] & 3u} << 15 | uint64_t{in[1]} << 7 | in[2] >> 1;
  // A peer may announce any exponent: saturate instead of shifting past the width.
  if (m == 0) return 0;
  // A 17-bit mantissa shifted by up to 39 stays within 56 bits, so the product below cannot
  // overflow.
  if (e >= 40) return UINT32_MAX;
  const uint64_t kbps = (m << e) / 1000;
  return kbps > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kbps);
}

// The remote SSRC, the counters and the FIR pacing keep their values, so a second call does not
// restart the FIR numbering.
void OVXVNetATERTCPSender::Init(const NetATEEnv* env, uint32_t ssrc) {
  env_ = env;
  ssrc_ = ssrc;
  std::strcpy(cname_, "ovx");
  for (auto& r : sr_history_) r = SrRecord{};
  overhead_ = 0;
  app_length_ = 0;
}

// Refuses a long name whole and keeps the old one, where SetRtcpCName cuts it. An empty name is
// accepted and makes SendRTCP leave the SDES packet out.
int32_t OVXVNetATERTCPSender::SetCNAME(const char* name) {
  if (name == nullptr) return -1;
  const size_t n = std::strlen(name);
  if (n >= kCNameBytes - 1) {
    NETATE_LOG(*env_, kLogSend, kLevelError, "invalid argument, too long cName, length:%zu > RTCP_CNAME_SIZE:%d", n,
               static_cast<int>(kCNameBytes));
    return -1;
  }
  std::memcpy(cname_, name, n + 1);
  return 0;
}

void OVXVNetATERTCPSender::SetRtcpCName(const char* name) {
  if (name == nullptr || name[0] == '\0') return;
  // The parameters' text fills the CNAME's bytes, unterminated or not.
  const size_t n = strnlen(name, kCNameBytes - 1);
  std::memcpy(cname_, name, n);
  cname_[n] = '\0';
}

// Replaces whatever waited in the slot. At most 750 fields fit app_data_.
void OVXVNetATERTCPSender::PutNetAppBlock(std::span<const uint16_t> fields) {
  app_subtype_ = 15;
  app_length_ = 0;
  // The net-state fields travel little-endian, as every peer sends them.
  for (uint16_t v : fields) {
    app_data_[app_length_++] = static_cast<uint8_t>(v);
    app_data_[app_length_++] = static_cast<uint8_t>(v >> 8);
  }
}

void OVXVNetATERTCPSender::PutJitterAppBlock(uint16_t jitter) {
  app_subtype_ = 10;
  std::memset(app_data_, 0, 8);
  PutU16(app_data_ + 2, jitter);
  app_length_ = 8;
}

void OVXVNetATERTCPSender::PutExtendAppBlock(uint16_t lost_num, uint16_t in_2_frames, uint16_t in_3_frames,
                                             uint32_t kbps) {
  app_subtype_ = 20;
  std::memset(app_data_, 0, 8);
  app_data_[3] = static_cast<uint8_t>(lost_num);
  app_data_[4] = static_cast<uint8_t>(in_2_frames);
  app_data_[5] = static_cast<uint8_t>(in_3_frames);
  PutU16(app_data_ + 6, static_cast<uint16_t>(std::min<uint32_t>(kbps, 0xFFFF)));
  app_length_ = 8;
}

// Copies the packet, so the caller may reuse its buffer at once; bytes past 1484 are cut off.
void OVXVNetATERTCPSender::PutNackdata(const uint8_t* packet, uint32_t length) {
  app_subtype_ = 23;
  app_length_ = std::min<uint32_t>(length, kMaxAppData - 16);
  std::memcpy(app_data_, packet, app_length_);
}

// The milliseconds become a 32-bit binary fraction of a second: 250 ms gives 0x40000000.
void OVXVNetATERTCPSender::NtpNow(uint32_t* seconds, uint32_t* fraction) const {
  const uint32_t now = env_->NetAdaptTimeInMs();
  *seconds = now / 1000 + kNtpOffsetSeconds;
  *fraction = static_cast<uint32_t>((uint64_t{now % 1000} << 32) / 1000);
}

// `dlsr` counts 1/65536 s, so 32768 is 500 ms; with sent_ms 10000 and now_ms 10540 the round trip
// is 40 ms. A result of zero or less becomes 1, because 0 tells the caller that no record matched.
uint32_t OVXVNetATERTCPSender::RttFromReport(uint32_t lsr, uint32_t dlsr, uint32_t now_ms) const {
  if (lsr == 0) return 0;
  for (const auto& r : sr_history_) {
    if (r.middle == lsr && r.sent_ms != 0) {
      const uint32_t delay_ms = static_cast<uint32_t>((uint64_t{dlsr} * 1000) >> 16);
      const int32_t rtt = static_cast<int32_t>(now_ms - r.sent_ms - delay_ms);
      return rtt > 0 ? static_cast<uint32_t>(rtt) : 1;
    }
  }
  return 0;
}

int32_t OVXVNetATERTCPSender::SendRTCP(uint8_t* out, uint32_t capacity, uint32_t* length, uint32_t flags,
                                       std::span<const uint16_t> nack, uint32_t rtt_ms, const ReportBlock* report) {
  *length = 0;
  Writer w(out, std::min<size_t>(capacity, kRtcpBufferBytes));
  const uint32_t now = env_->NetAdaptTimeInMs();
  // The MCU's NACK packet does not share a compound with what the caller asked for: a key-frame
  // request displaces it, otherwise it displaces all the other flags.
  if (flags & kRtcpMcuNack) {
    if (flags & (kRtcpFir | kRtcpFirH261)) {
      flags &= ~kRtcpMcuNack;
    } else {
      flags = kRtcpMcuNack;
    }
  }
  // A compound without a report gets an RR to lead it. A lone TMMBR request with nothing pending
  // is exempt, so that it can end with nothing built.
  if (!(flags & (kRtcpSr | kRtcpRr)) && !(flags == kRtcpTmmbr && !tmmbr_pending_) && !(flags & kRtcpMcuNack))
    flags |= kRtcpRr;
  if (tmmbn_pending_) {
    flags |= kRtcpTmmbn;
    tmmbn_pending_ = false;
  }
  uint32_t ntp_s, ntp_f;
  NtpNow(&ntp_s, &ntp_f);
  auto begin = [&](uint8_t first, uint8_t type) {
    const size_t start = w.pos();
    w.U8(first);
    w.U8(type);
    w.U16(0);
    return start;
  };
  // The length field counts 32-bit words less one, so an RR without a block, 8 bytes long, gets 1.
  auto finish = [&](size_t start) { PutU16(w.at(start + 2), static_cast<uint16_t>((w.pos() - start) / 4 - 1)); };
  auto report_block = [&](const ReportBlock& b) {
    w.U32(b.source_ssrc ? b.source_ssrc : remote_ssrc_);
    w.U32(uint32_t{b.fraction_lost} << 24 | (b.cumulative_lost & 0xFFFFFF));
    w.U32(b.extended_highest_seq);
    // Milliseconds to ticks of a 90 kHz clock: 20 ms is 1800.
    w.U32(b.jitter_ms * 90);
    w.U32(b.lsr);
    w.U32(b.dlsr);
    sr_history_[0].sent_ms = now;
  };
  if (flags & kRtcpSr) {
    if (!w.Room(60)) return -1;
    const size_t s = begin(static_cast<uint8_t>(0x80 | (report ? 1 : 0)), 200);
    w.U32(ssrc_);
    w.U32(ntp_s);
    w.U32(ntp_f);
    // The RTP timestamp of the same instant at 90 kHz: the fraction is cut to 1/10000 s and
    // multiplied by 9, so half a second adds 45000.
    w.U32(static_cast<uint32_t>((uint64_t{ntp_s} * 10000 + ntp_f / 429496) * 9));
    w.U32(sender_packets_);
    w.U32(sender_octets_);
    for (int i = 59; i > 0; --i) sr_history_[i] = sr_history_[i - 1];
    // The key is the middle 32 bits of the NTP time, the form in which a peer returns it as LSR.
    sr_history_[0] = SrRecord{(ntp_s << 16) | (ntp_f >> 16), now};
    if (report) report_block(*report);
    finish(s);
  } else if (flags & kRtcpRr) {
    if (!w.Room(40)) return -1;
    // An RR sent along with application data goes out without its block, 8 bytes instead of 32.
    const bool with_block = report != nullptr && !(flags & kRtcpApp);
    const size_t s = begin(static_cast<uint8_t>(0x80 | (with_block ? 1 : 0)), 201);
    w.U32(ssrc_);
    if (with_block) report_block(*report);
    finish(s);
  }
  // The packets after the report: one that finds no room ends the compound, which goes out as built so far.
  const int32_t rest = [&]() -> int32_t {
    if ((flags & (kRtcpSr | kRtcpRr)) && cname_[0] != '\0') {
      char digits[16];
      const int nd = std::snprintf(digits, sizeof(digits), "%u", rtt_ms);
      const size_t cname_len = std::strlen(cname_);
      // Covers the fixed fields, both texts and the longest padding of 4 bytes.
      if (!w.Room(12 + cname_len + 8 + nd)) return -2;
      const size_t s = begin(0x81, 202);
      w.U32(ssrc_);
      w.U8(1);
      w.U8(static_cast<uint8_t>(cname_len));
      w.Bytes(cname_, cname_len);
      w.U8(8);
      w.U8(static_cast<uint8_t>(4 + nd));
      w.U8(3);
      w.Bytes("RTT", 3);
      w.Bytes(digits, static_cast<size_t>(nd));
      // Between 1 and 4 bytes, never 0, as a zero byte must end the item list. With "ovx" and an
      // RTT of 120 the packet has 22 bytes and gets 2 more.
      const size_t pad = 4 - (w.pos() - s) % 4;
      for (size_t i = 0; i < pad; ++i) w.U8(0);
      finish(s);
    }
    if (flags & kRtcpPli) {
      if (!w.Room(12)) return -2;
      const size_t s = begin(0x81, 206);
      w.U32(ssrc_);
      w.U32(remote_ssrc_);
      finish(s);
      ++pli_count_;
    }
    if (flags & kRtcpFir) {
      // Counted from the last new request, not from a repeat. After a FIR at 0 ms, one asked for
      // at 50 ms is skipped, one at 150 ms repeats the sequence number, and one at 230 ms takes
      // the next number.
      const uint32_t since = now - last_fir_ms_;
      if (!fir_sent_ || since >= 103) {
        if (!w.Room(20)) return -2;
        if (!fir_sent_ || since >= 217) {
          ++fir_seq_;
          last_fir_ms_ = now;
          fir_sent_ = true;
        }
        const size_t s = begin(0x84, 206);
        w.U32(ssrc_);
        w.U32(0);
        w.U32(remote_ssrc_);
        w.U8(fir_seq_);
        w.U8(0);
        w.U16(0);
        finish(s);
        ++fir_count_;
      }
    } else if (flags & kRtcpFirH261) {
      if (!w.Room(8)) return -2;
      const size_t s = begin(0x81, 192);
      w.U32(ssrc_);
      finish(s);
      // Both kinds of request share one pace: a video FIR right after this one repeats it.
      last_fir_ms_ = now;
      fir_sent_ = true;
      ++fir_count_;
    } else if (flags & kRtcpTmmbr) {
      // Cleared only once written, so a TMMBR that gave way to a FIR or found no room stays
      // pending for a later compound.
      if (tmmbr_pending_) {
        if (!w.Room(20)) return -2;
        const size_t s = begin(0x83, 205);
        w.U32(ssrc_);
        w.U32(0);
        w.U32(remote_ssrc_);
        uint8_t mx[4];
        EncodeMxTbr(tmmbr_kbps_, overhead_, mx);
        w.Bytes(mx, 4);
        finish(s);
        tmmbr_pending_ = false;
      }
    }
    if (flags & kRtcpTmmbn) {
      if (!w.Room(20)) return -2;
      const size_t s = begin(0x84, 205);
      w.U32(ssrc_);
      w.U32(0);
      w.U32(ssrc_);
      uint8_t mx[4];
      EncodeMxTbr(tmmbn_kbps_, 0, mx);
      w.Bytes(mx, 4);
      finish(s);
      NETATE_LOG(*env_, kLogTmmbr, kLevelInfo, "Send TMMBN %d", static_cast<int>(tmmbn_kbps_));
    }
    if (flags & kRtcpBye) {
      if (!w.Room(12)) return -2;
      const size_t s = begin(0x82, 203);
      w.U32(ssrc_);
      w.U32(0x00010001);
      finish(s);
    }
    if ((flags & kRtcpApp) && app_length_ > 0) {
      // Data that does not end on a word boundary is padded (RFC 3550 6.4.1 padding bit), so no byte of a
      // carried packet is cut off.
      const uint32_t pad = (4 - app_length_ % 4) % 4;
      if (!w.Room(12 + app_length_ + pad)) return -2;
      const size_t s = begin(static_cast<uint8_t>(0x80 | (pad ? 0x20 : 0) | app_subtype_), 204);
      w.U32(ssrc_);
      w.Bytes("KVGG", 4);
      w.Bytes(app_data_, app_length_);
      // The last padding byte holds the padding's length: 10 bytes of data are followed by a 0 and
      // a 2.
      for (uint32_t i = 1; i < pad; ++i) w.U8(0);
      if (pad) w.U8(static_cast<uint8_t>(pad));
      finish(s);
      // Sent once; data that found no room stays in the slot.
      app_length_ = 0;
    }
    if ((flags & kRtcpNack) && !nack.empty()) {
      if (!w.Room(16)) return -2;
      const size_t s = begin(0x81, 205);
      w.U32(ssrc_);
      w.U32(remote_ssrc_);
      size_t i = 0;
      int items = 0;
      // Numbers beyond these limits are left out of this packet.
      while (i < nack.size() && items < 253 && w.pos() + 4 <= 1495 && w.Room(4)) {
        const uint16_t pid = nack[i++];
        uint16_t blp = 0;
        while (i < nack.size()) {
          // Expects ascending numbers; the 16-bit difference also carries across the wrap from
          // 65535 to 0. For 100, 101, 103, 120 the first item is pid 100 with blp 0b101, and 120,
          // too far away, starts the next item.
          const uint16_t d = static_cast<uint16_t>(nack[i] - pid);
          if (d < 1 || d > 15) break;
          blp |= static_cast<uint16_t>(1u << (d - 1));
          ++i;
        }
        w.U16(pid);
        w.U16(blp);
        ++items;
      }
      finish(s);
      ++nack_count_;
    }
    if (flags & kRtcpMcuNack) {
      if (nack.empty()) return -1;
      if (!w.Room(84)) return -2;
      const size_t s = w.pos();
      uint8_t zero[84] = {};
      w.Bytes(zero, 84);
      uint8_t* p = w.at(s);
      p[0] = 0x01;
      p[1] = 'A';
      p[2] = 'R';
      p[3] = 'Q';
      PutU16(p + 4, 84);
      const uint32_t first = nack[0];
      uint32_t mask = 0;
      // Bit 0 is the first number itself: 500, 502 and 531 give 0x80000005. Numbers 32 or more
      // past it are left out.
      for (uint16_t n : nack)
        if (n >= first && n - first < 32) mask |= 1u << (n - first);
      PutU32(p + 32, first);
      PutU32(p + 36, mask);
      PutU32(p + 40, remote_ssrc_);
    }
    return 0;
  }();
  // Only an empty MCU NACK list fails the call here; running out of room (-2) still delivers the
  // packets already finished.
  if (rest == -1) return -1;
  *length = static_cast<uint32_t>(w.pos());
  return *length == 0 ? 4 : 0;
}

}  // namespace ovx_v_netate
