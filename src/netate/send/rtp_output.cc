// The RTP output: paces the send queue out to the sending thread, retransmissions first.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "netate/objects.h"
#include "rtp_common/rtp_header.h"
#include "rtp_common/sequence.h"

namespace ovx_v_netate {
namespace {

constexpr int32_t kUnboundedPacingKbps = 25000;

}  // namespace

void OVXVideoSendNetATE::Impl::CopyOut(const NetATEPack* p, uint8_t* buffer, uint32_t* length) {
  const uint32_t n = std::min<uint32_t>(p->length, kMaxRtpPacketBytes);
  std::memcpy(buffer, p->data, n);
  *length = n;
}

// The send-list packet after the last one sent (the list's head before the first), copied out and no longer
// counted as queued; null when nothing new waits.
NetATEPack* OVXVideoSendNetATE::Impl::GetRtpToSend(uint8_t* buffer, uint32_t* length) {
  NetATEPack* next = last_sent ? last_sent->next : pool->filled.head;
  if (next == nullptr) return nullptr;
  CopyOut(next, buffer, length);
  divide.queued_bytes_ -= std::min<uint32_t>(divide.queued_bytes_, next->length);
  return next;
}

void OVXVideoSendNetATE::Impl::FinishPacket(uint8_t* buffer, uint32_t length, uint32_t now) {
  cumulative_bytes += length;
  {
    std::lock_guard lock(rtcp_lock);
    ++rtcp.sender_packets_;
    rtcp.sender_octets_ += length > 12 ? length - 12 : 0;
  }
  bytes_sent += length;
  if (ext_switch && divide.harq_id_ != 0) {
    // Only a packet that carries the send-information element gets the values, inside the element.
    if (auto h = ovx_rtp::ParseRtpHeader(std::span<const uint8_t>(buffer, length))) {
      if (auto e = ovx_rtp::FindExtensionElement(*h, divide.harq_id_); e && e->data.size() >= 11) {
        uint8_t* d = buffer + (e->data.data() - buffer);
        ovx_rtp::PutU32(d + 3, now);
        ovx_rtp::PutU32(d + 7, cumulative_bytes);
      }
    }
  }
  std::lock_guard stats(stats_lock);
  if (!send_window_armed) {
    send_window_armed = true;
    send_rate_window_start = now;
  }
  send_rate_window_bytes += length;
  ++send_packets_window;
  const uint32_t elapsed = now - send_rate_window_start;
  if (elapsed >= 1000) {
    send_kbps = static_cast<uint32_t>(send_rate_window_bytes * 8 / elapsed);
    packet_rate = send_packets_window * 1000 / elapsed;
    send_rate_kbps.Record(send_kbps);
    send_frame_rate.Record(static_cast<uint32_t>(send_window_frames * 1000.0 / elapsed + 0.2));
    packet_rate_stat.Record(packet_rate);
    NETATE_LOG(env, kLogSend, kLevelInfo, "SendBitRate %u, SendFrameRate %u", send_rate_kbps.cur, send_frame_rate.cur);
    send_rate_window_bytes = 0;
    send_packets_window = 0;
    send_window_frames = 0;
    send_rate_window_start = now;
  }
}

// The resent log: "a;b-c;d" with runs of consecutive numbers rewritten in place as they grow.
void OVXVideoSendNetATE::Impl::LogResent(uint16_t seq) {
  std::lock_guard log(log_lock);
  resend_run.Add(resend_log, seq);
}

// Redundancy asked for beyond 100 % is spent on sending repair packets twice: a share of (rate - 100) %
// of them goes out once more, right after.
void OVXVideoSendNetATE::Impl::ChooseRepeat(NetATEPack* fec_packet, bool paired, uint32_t base_red_rate) {
  uint32_t beyond = 0;
  if (paired && params.bDataChannel == 0 && base_red_rate > 100 &&
      (fec_packet->importance == 2 || fec_packet->importance == 3)) {
    beyond = base_red_rate - 100;
  } else if (params.bDataChannel == 1 && params.eCodecType == 2 && params.bBandWidthRiseCtrl == 1 &&
             fec.tmmbr_red_rate_ > 100) {
    beyond = static_cast<uint32_t>(fec.tmmbr_red_rate_ - 100);
  }
  if (beyond != 0 && static_cast<uint32_t>(std::rand() % 100) <= beyond) repeat = fec_packet;
}

int32_t OVXVideoSendNetATE::Impl::Carry() const {
  // Unused budget of the last windows may be spent later, up to a cap above the current rate.
  const double c = cur_bitrate.load() <= 768 ? 1.4 : 1.2;
  const int32_t cap = static_cast<int32_t>(c * over_adjust.load() * cur_bitrate.load() * 100);
  int32_t best = 0, sum = 0;
  for (int i = 0, at = spare_index; i < 4; ++i) {
    at = (at + 4) % 5;
    if (spare_history[at] == 0) break;
    sum += spare_history[at];
    if (sum > best) {
      best = sum;
      if (best > cap) return cap;
    }
  }
  return best;
}

// Traffic shaping: a budget of 105 % of the rate per 100 ms window (plus carried credit), and bursts of at
// most 10 ms worth of the rate. True when the pull must wait.
bool OVXVideoSendNetATE::Impl::PacingHolds(uint32_t now) {
  if (!pace_started) {
    pace_started = true;
    pace_window_start = burst_start = now;
  }
  // A screen-sharing H.265 stream already at its highest rate is paced far above it, so that a page change
  // leaves at once.
  const bool unbounded = params.eCodecType == 2 && params.bDataChannel == 1 &&
                         cur_bitrate.load() >= static_cast<int32_t>(params.uiMaxBandWidth);
  const int32_t rate = unbounded               ? kUnboundedPacingKbps
                       : _iFlowCtrlBitrate > 0 ? _iFlowCtrlBitrate.load()
                                               : cur_bitrate.load();
  const double f = over_adjust.load();
  const int64_t spent = int64_t{pace_window_bytes} * 8;
  const uint32_t elapsed = now - pace_window_start;
  const double budget = rate * f * 105 / 100 * 100 + carry_bits;
  if (static_cast<double>(spent) >= budget) {
    if (elapsed < 100) return true;
    spare_history[spare_index] = 0;
    spare_index = (spare_index + 1) % 5;
    const int64_t excess = spent - static_cast<int64_t>(rate * f * 105) - carry_bits;
    pace_window_bytes = excess > 0 ? static_cast<uint32_t>(excess / 8) : 0;
    pace_window_start += 100;
    carry_bits = Carry();
    return true;
  }
  if (elapsed > 100) {
    spare_history[spare_index] = static_cast<int32_t>(static_cast<int64_t>(rate * f * 100) - spent);
    pace_window_start = now;
    pace_window_bytes = 0;
    spare_index = (spare_index + 1) % 5;
    carry_bits = Carry();
  }
  const int64_t burst_limit = static_cast<int64_t>(burst_multiplier * rate * f * 10);
  if (int64_t{burst_bytes} * 8 >= burst_limit) {
    if (now - burst_start >= 10) {
      burst_start = now;
      burst_bytes = 0;
    }
    return true;
  }
  if (now - burst_start > 10) {
    burst_start = now;
    burst_bytes = 0;
  }
  return false;
}

int32_t OVXVideoSendNetATE::Send_GetRTP(uint8_t* buffer, uint32_t* length) {
  auto& s = *impl_;
  *length = 0;
  if (!s.initialised || buffer == nullptr) return kNetATEOk;
  const uint32_t now = s.env.NetAdaptTimeInMs();
  const int32_t actual = s.ActualSendRate(now);
  if (now - s.last_rate_rules_ms > 40) {
    // The socket's backlog and the Wi-Fi signal steer the rate before anything more goes out.
    s.last_rate_rules_ms = now;
    const bool wifi = s.wifi_rssi != 0;
    const bool backlog = s.local_qrl == 1 && s.params.bDataChannel == 0;
    if (wifi || backlog) {
      s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
        if (wifi) r.SetWiFiRate(s, now);
        if (backlog) r.SetRateByUnsentPktCount(s, now);
      });
    }
  }
  if ((s.local_qrl != 0 && s.unsent_pkt_count > 50) || s.cur_bitrate.load() == 0) {
    NETATE_LOG(s.env, kLogSend, kLevelDebug, "return packet _iUnsentPktCount= %d", s.unsent_pkt_count.load());
    return kNetATEOk;
  }
  {
    // More really leaving than the rate allows: the encoder should skip a frame.
    const int32_t cur = s.cur_bitrate.load();
    bool drop = false;
    if (s.params.eProtectType == 32) {
      drop = actual > cur * 1.08;
    } else if (s.params.bDateTrafficShaping == 0) {
      drop = actual > cur * 1.1;
    }
    s.need_drop = drop ? 1 : 0;
    if (drop && (!s.drop_logged || now - s.last_drop_log_ms > 500)) {
      s.drop_logged = true;
      s.last_drop_log_ms = now;
      NETATE_LOG(s.env, kLogTmmbr, kLevelDebug,
                 "bNeedDropFrame:%d, iActualBitrate:%4d, iCurBitrate:%4d, uiMaxBandWidth:%4u", 1, actual, cur,
                 s.params.uiMaxBandWidth);
    }
  }
  if (s.params.bDateTrafficShaping == 1 && s.PacingHolds(now)) return kNetATEOk;
  bool paired = false;
  uint32_t base_red_rate = 0;
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    paired = true;
    base_red_rate = r.l_red_rate;
  });
  bool taken = false;
  if (!s.protect_31_23) {
    std::lock_guard nack(s.nack_lock);
    std::lock_guard queue(s.queue_lock);
    std::lock_guard pool(s.pool->lock);
    if (NetATEPack* p = s.GetNackPacket()) {
      const uint16_t seq = p->seq();
      NETATE_LOG(s.env, kLogSend, kLevelDebug, "Nack_Log: resend rtp nacksn:%u, uiCurrentTS:%u", seq,
                 p->rtpTimestamp());
      s.CopyOut(p, buffer, length);
      p->sendPosition = s.last_sent_seq;
      p->time = now;
      s.resent_bytes += p->length;
      s.LogResent(seq);
      taken = true;
    }
    s.nack_pending = s.nack_read != s.nack_write;
  }
  if (!taken) {
    std::lock_guard queue(s.queue_lock);
    std::lock_guard pool(s.pool->lock);
    if (s.repeat != nullptr) {
      s.CopyOut(s.repeat, buffer, length);
      s.repeat->sendPosition = s.last_sent_seq;
      ++s.repeat_count;
      s.repeat = nullptr;
      taken = true;
    } else {
      if (NetATEPack* next = s.GetRtpToSend(buffer, length)) {
        next->firstSendTime = now;
        s.resend_budget.NoteSent(now, next->length);
        next->sendPosition = s.last_sent_seq;
        s.last_sent_seq = next->seq();
        s.last_sent = next;
        ++s.history_count;
        s.burst_multiplier = (next->importance == 2 && s.params.bDataChannel == 0) ? 2 : 1;
        taken = true;
        if (next->isFec) s.ChooseRepeat(next, paired, base_red_rate);
      }
      // Trim the retransmission history to its limit. Only sent packets count: a backlog waiting to be sent
      // must not push out what the peer may still ask for. The backlog itself is bounded by the pool.
      if (taken && s.history_count > static_cast<int32_t>(std::max<uint32_t>(s.params.uiARQMaxStorePktCount, 1))) {
        NetATEPack* head = s.pool->filled.head;
        PackListUnlink(s.pool->filled, head);
        --s.history_count;  // at least one sent packet stays, so the head is never the last-sent one
        if (head == s.repeat) s.repeat = nullptr;
        if (!s.have_key_frame_sn || ovx_rtp::SeqDiff(head->sendPosition, s.last_key_frame_sn) > 0) {
          s.last_key_frame_sn = head->sendPosition;
          s.have_key_frame_sn = true;
        }
        OVX_NetATE_PacketPool_ReleasePack(head);
      }
    }
  }
  if (taken) {
    if (s.params.bDateTrafficShaping == 0 || s.params.eProtectType == 32) {
      std::lock_guard queue(s.queue_lock);
      s.sent_list.Push(now, *length);
    }
    s.pace_window_bytes += *length;
    if (s.params.eCodecType == 2 && s.params.bDataChannel == 1 &&
        s.cur_bitrate.load() >= static_cast<int32_t>(s.params.uiMaxBandWidth)) {
      s._dwShappingSendByte += *length;
      s._dwTrafficSendByte += *length;
    } else {
      s._dwShappingSendByte = 0;
      s._dwTrafficSendByte = 0;
    }
    s.burst_bytes += *length;
    s.FinishPacket(buffer, *length, now);
  }
  return kNetATEOk;
}

int32_t OVXVideoSendNetATE::Impl::ActualSendRate(uint32_t now) {
  if (!(params.bDateTrafficShaping == 0 || params.eProtectType == 32)) return 0;
  std::lock_guard queue(queue_lock);
  // Keep what left in the last 800 ms and the one packet just before, which dates the span.
  while (sent_list.size() >= 2 && now - sent_list[1].time_ms > 800) sent_list.PopFront();
  if (sent_list.empty()) return 0;
  uint64_t bytes = sent_list.bytes();
  const bool boundary = now - sent_list.front().time_ms > 800;
  if (boundary) bytes -= sent_list.front().bytes;
  if (sent_list.size() > 300 && boundary) sent_list.PopFront();
  const uint32_t age = now - sent_list.front().time_ms;
  if (age <= 500 || age >= 1500) return 0;
  return static_cast<int32_t>((bytes + arq_bytes + divide.queued_bytes_) * 8 / age);
}

}  // namespace ovx_v_netate
