// What the send object puts into its RTCP: reports, the paired receive side's requests (NACK, FIR,
// TMMBR, TMMBN) and the packets of the protection kinds that resend inside RTCP.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "netate/nack_schedule.h"
#include "netate/objects.h"
#include "system_wrappers/recursive_mutex.h"

namespace ovx_v_netate {
namespace {

constexpr uint32_t kRtcpMinIntervalMs = 10;
constexpr uint32_t kResendIntervalMs = 2;
constexpr uint32_t kReportIntervalMs = 1000;

}  // namespace

// A retransmission carried inside RTCP (kinds 23 and 31) travels in a compound of its own, with nothing
// but a pending BYE beside it: a report, NACK list or key-frame request with it could leave no room for the
// packet, which has already left the send history. What it leaves behind stays pending for the next call.
bool OVXVideoSendNetATE::Impl::SendCarriedResend(uint8_t* buffer, uint32_t* length, uint32_t capacity, uint32_t now) {
  std::lock_guard lock(rtcp_lock);
  uint8_t packet[kPackDataBytes];
  uint32_t packet_length = 0;
  {
    std::lock_guard nack_guard(nack_lock);
    std::lock_guard queue(queue_lock);
    std::lock_guard pool_guard(pool->lock);
    NetATEPack* p = GetNackPacket();
    if (p != nullptr) {
      NETATE_LOG(env, kLogSend, kLevelDebug, "Nack_Log: send rtp sn %u,ts %u,len %u", p->seq(), p->rtpTimestamp(),
                 p->length);
      p->sendPosition = last_sent_seq;
      packet_length = std::min<uint32_t>(p->length, kPackDataBytes);
      std::memcpy(packet, p->data, packet_length);
      resent_bytes += packet_length;
      if (params.bDateTrafficShaping == 0 || params.eProtectType == 32) sent_list.Push(now, packet_length);
    }
    nack_pending = nack_read != nack_write;
  }
  if (packet_length == 0) return false;
  uint32_t flags = kRtcpApp;
  if (bye_pending) {
    flags |= kRtcpBye;
    bye_pending = false;
  }
  rtcp.PutNackdata(packet, packet_length);
  rtcp.SendRTCP(buffer, capacity, length, flags, {}, rtt_ms, nullptr);
  if (*length) {
    ++rtcp_packets;
    last_rtcp_ms = now;
  }
  return true;
}

int32_t OVXVideoSendNetATE::Send_GetRTCP(uint8_t* buffer, uint32_t* length, uint32_t capacity) {
  auto& s = *impl_;
  *length = 0;
  if (!s.initialised || buffer == nullptr || !s.enable_rtcp) return kNetATEOk;
  const uint32_t now = s.env.NetAdaptTimeInMs();
  // Resends inside RTCP (kinds 23 and 31) go out one per compound, so they may not wait the full interval.
  const uint32_t interval = s.protect_31_23 && s.nack_pending ? kResendIntervalMs : kRtcpMinIntervalMs;
  if (now - s.last_rtcp_ms < interval && s.report_sent) return kNetATEOk;
  // Everything our RTCP says is the paired receive side's: without one there is nothing to send, not even a
  // report, as no one could read the answers.
  bool paired = false;
  s.WithPaired([&](OVXVideoRecvNetATE::Impl&) { paired = true; });
  if (!paired) return kNetATEOk;
  if (s.protect_31_23 && s.SendCarriedResend(buffer, length, capacity, now)) return kNetATEOk;
  uint32_t flags = 0;
  uint16_t nack[kNackHistoryLength + 1];  // room for the end mark
  int nack_count = 0;
  ReportBlock block;
  bool have_block = false;
  uint32_t rtt = s.rtt_ms;
  int32_t result = kNetATEOk;
  const bool report_due = now - s.last_report_ms >= kReportIntervalMs || !s.report_sent;
  // The paired receive side first (its lock comes before ours), then our own RTCP state.
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    {
      std::lock_guard lock(s.rtcp_lock);
      s.BuildRateFeedback(r, now, report_due, &flags);
    }
    // The NACK list is fetched every step for the retransmitting kinds; those that also carry FEC fetch
    // less often while the lists are long.
    // A report held back once for an MCU NACK goes out with this compound: the list waits for the next step,
    // or under lasting loss every compound would carry a list and the report would never go.
    const bool report_first =
        report_due && s.report_held && (s.params.eProtectType == 33 || r.params.eProtectType == 33);
    if ((Retransmits(s.params.eProtectType) || Retransmits(r.params.eProtectType)) &&
        now - s.nack_timer_ms >= kNackFetchStepMs && !report_first) {
      bool fetch = true;
      if (FetchesLessWhenLong(s.params.eProtectType)) {
        s.nack_fetch_count += NackFetchCredit(s.rtt_ms);
        fetch = s.nack_fetch_count >= s.nack_fetch_threshold;
      }
      if (fetch) {
        nack_count = r.GetNackList(nack);
        if (nack_count < 0) {
          NETATE_LOG(s.env, kLogSend, kLevelInfo, "NeedPli, nackStatus = %d", 2);
          s.fir_needed = 1;
          nack_count = 0;
        }
        s.nack_fetch_threshold = NackFetchThreshold(nack_count);
        s.nack_fetch_count = 0;
      }
      s.nack_timer_ms = now;
    }
    if (nack_count > 0) {
      const bool arq = s.params.eProtectType == 33 || r.params.eProtectType == 33;
      flags |= arq ? kRtcpMcuNack : kRtcpNack;
      // Until the peer has shown it sends whole lists, ours end with the highest number received.
      if (!arq && !s.whole_list && r.have_highest) nack[nack_count++] = r.highest_seq;
      r.RecordNackText(nack, nack_count);
      ++r.nack_lists_sent;
    }
    // A key-frame request stays pending until a key frame arrives; it is repeated no sooner than two round
    // trips (or a second) and never within 200 ms.
    const uint32_t rtt2 = 2 * s.rtt_ms.load();
    if (s.fir_needed) {
      const uint32_t d = now - s.last_fir_sent_ms;
      if ((d > rtt2 || d > 1000) && d > 200) {
        NETATE_LOG(s.env, kLogTmmbr, kLevelInfo, "Send Fir");
        flags |= r.GetFIRType();
        s.last_fir_sent_ms = now;
      }
    }
    // The receive side keeps the PLI pending for as long as its jitter buffer waits on a picture.
    if (s.pli_needed) {
      const uint32_t d = now - s.last_pli_sent_ms;
      if (d > rtt2 && d > 200) {
        NETATE_LOG(s.env, kLogTmmbr, kLevelInfo, "Send Pli");
        flags |= kRtcpPli;
        s.last_pli_sent_ms = now;
      }
    }
    if (report_due) {
      block.source_ssrc = r.last_ssrc;
      block.fraction_lost = static_cast<uint8_t>(std::min<uint32_t>(r.report_loss_pct * 255 / 100, 255));
      block.cumulative_lost = r.report_cumulative;
      block.extended_highest_seq = r.report_ext_highest;
      block.jitter_ms = r.report_jitter_ms;
      if (uint32_t lsr = 0, arrival = 0; r.rtcp_receiver.LastReceivedSR(&lsr, &arrival)) {
        block.lsr = lsr;
        block.dlsr = static_cast<uint32_t>((uint64_t{now - arrival} << 16) / 1000);
      }
      have_block = r.have_ssrc;
      rtt = r.rtt_ms;
      NETATE_LOG(s.env, kLogSend, kLevelInfo, "SR lost %d, cvLost %d", static_cast<int>(block.fraction_lost),
                 static_cast<int>(block.cumulative_lost));
    }
  });
  std::unique_lock lock(s.rtcp_lock);
  // An MCU NACK goes out alone (without a key-frame request): the report that was due waits for the next
  // compound rather than being lost with it, as the peer's resend budget lives on our reports.
  const bool mcu_nack_alone = (flags & kRtcpMcuNack) && !(flags & (kRtcpFir | kRtcpFirH261));
  if (report_due && !mcu_nack_alone) {
    flags |= s.sending ? kRtcpSr : kRtcpRr;
    s.last_report_ms = now;
    s.report_sent = true;
  }
  s.report_held = report_due && mcu_nack_alone;
  if (s.rtcp.tmmbr_pending_) flags |= kRtcpTmmbr;
  if (s.rtcp.tmmbn_pending_) flags |= kRtcpTmmbn;
  if (s.bye_pending) {
    flags |= kRtcpBye;
    s.bye_pending = false;
  }
  if (flags == 0) return kNetATEOk;
  if ((flags & (kRtcpNack | kRtcpMcuNack)) && nack_count > 256) result = -1;
  uint32_t built = 0;
  const uint32_t requests_before = s.rtcp.fir_count_ + s.rtcp.pli_count_;
  s.rtcp.SendRTCP(buffer, capacity, &built, flags, std::span<const uint16_t>(nack, static_cast<size_t>(nack_count)),
                  rtt, have_block ? &block : nullptr);
  const uint32_t key_requests = s.rtcp.fir_count_ + s.rtcp.pli_count_ - requests_before;
  *length = built;
  if (built) {
    ++s.rtcp_packets;
    s.last_rtcp_ms = now;
  }
  lock.unlock();  // the paired receive side's lock comes first
  // The stream counts the requests that went out: the builder may hold a FIR back, and an MCU NACK goes
  // without the PLI asked beside it.
  if (key_requests != 0) s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) { r.key_requests_sent += key_requests; });
  return result;
}

uint32_t OVXVideoSendNetATE::Send_RtcpDueInMs() {
  auto& s = *impl_;
  if (!s.initialised || !s.enable_rtcp) return kNoRtcpDue;
  const uint32_t now = s.env.NetAdaptTimeInMs();
  // Times as offsets from now: later than now is positive, what is already due 0 or less.
  auto from_now = [now](uint32_t at) { return static_cast<int32_t>(at - now); };
  bool paired = false;
  int32_t due = 0;
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    paired = true;
    if (!s.report_sent) return;  // the first report goes out at once
    due = from_now(s.last_report_ms + kReportIntervalMs);
    if (!Retransmits(s.params.eProtectType) && !Retransmits(r.params.eProtectType)) return;
    const std::optional<uint32_t> loss = r.FirstNackDueMs();
    if (!loss) return;
    // The list is taken at the fetch step only.
    due = std::min(due, std::max(from_now(*loss), from_now(s.nack_timer_ms + kNackFetchStepMs)));
  });
  if (!paired) return kNoRtcpDue;
  // Nothing leaves before the least interval between two compounds has passed.
  if (s.report_sent) due = std::max(due, from_now(s.last_rtcp_ms + kRtcpMinIntervalMs));
  return due > 0 ? static_cast<uint32_t>(due) : 0;
}

int32_t OVXVideoSendNetATE::GetFIR(uint8_t* buffer, uint32_t* length, uint32_t capacity) {
  auto& s = *impl_;
  *length = 0;
  if (!s.initialised || buffer == nullptr) return kNetATENullArgument;
  // The kind of request the paired receive side asks for; both kinds when there is none.
  uint32_t fir = kRtcpFir | kRtcpFirH261;
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) { fir = r.GetFIRType(); });
  NETATE_LOG(s.env, kLogTmmbr, kLevelInfo, "Get Fir");
  std::unique_lock lock(s.rtcp_lock);
  const uint32_t before = s.rtcp.fir_count_;
  s.rtcp.SendRTCP(buffer, capacity, length, kRtcpRr | fir, {}, s.rtt_ms, nullptr);
  const uint32_t written = s.rtcp.fir_count_ - before;
  lock.unlock();
  if (written != 0) s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) { r.key_requests_sent += written; });
  return kNetATEOk;
}

int32_t OVXVideoSendNetATE::ConnectRecvNetATE(OVXVideoRecvNetATE* recv) {
  if (recv == nullptr) return kNetATENullArgument;
  auto& s = *impl_;
  auto& r = recv->impl();
  DisconnectRecvNetATE();
  std::lock_guard pair(*r.recv_lock);
  if (r.paired != nullptr && r.paired != this) {
    // The receive object leaves its earlier sender first, so no sender keeps a stale pairing.
    auto& old = r.paired->impl();
    std::lock_guard g(old.link_lock);
    old.paired = nullptr;
    old.pair_lock.reset();
  }
  {
    std::lock_guard g(s.link_lock);
    s.paired = recv;
    s.pair_lock = r.recv_lock;
  }
  recv->ConnectSendNetATE(this);
  return kNetATEOk;
}

int32_t OVXVideoSendNetATE::DisconnectRecvNetATE() {
  auto& s = *impl_;
  std::shared_ptr<ovx_engine::RecursiveMutex> lock;
  {
    std::lock_guard g(s.link_lock);
    lock = s.pair_lock;
  }
  if (!lock) return kNetATEOk;
  std::lock_guard pair(*lock);
  OVXVideoRecvNetATE* recv;
  {
    std::lock_guard g(s.link_lock);
    recv = s.paired;
    s.paired = nullptr;
    s.pair_lock.reset();
  }
  // Both sides forget each other under the pair lock: neither can be freed while the other reaches it.
  if (recv && recv->impl().paired == this) recv->impl().paired = nullptr;
  return kNetATEOk;
}

}  // namespace ovx_v_netate
