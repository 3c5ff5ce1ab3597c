// What the receive object does with the peer's RTCP: it steers the paired sender (retransmissions, key
// frames, rate, round trip) and keeps what the paired sender's reports need.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "netate/objects.h"

namespace ovx_v_netate {

void OVXVideoRecvNetATE::Impl::CalcBaseLayerRedRate(uint32_t available_kbps, uint32_t stream_max_kbps, uint32_t rtt,
                                                    uint32_t now) {
  if (available_kbps == 0 && stream_max_kbps == 0) return;
  // Long round trips leave no time for retransmission: the base layer then travels with FEC.
  const int level = rtt >= 1000 ? 2 : rtt >= 200 ? 1 : 0;
  constexpr uint32_t kLevelHoldMs = 300000;
  if (!base_level_set || level >= base_level) {
    base_level = level;
    base_level_time = now;
    base_level_set = true;
  } else if (now - base_level_time >= kLevelHoldMs) {
    base_level = std::max(base_level - 1, 0);
    base_level_time = now;
  }
  uint32_t value = 0;
  if (base_level == 1) {
    value = 50;
  } else if (base_level == 2) {
    value = (available_kbps <= stream_max_kbps || stream_max_kbps == 0)
                ? 50
                : static_cast<uint32_t>(
                      std::min(1.0, static_cast<double>(available_kbps - stream_max_kbps) / stream_max_kbps) * 100) +
                      50;
  }
  if (value != l_red_rate)
    NETATE_LOG(env, kLogTmmbr, kLevelInfo, "m_bLRedRate:%u,curRtt:%u,availBw:%u,streamMaxBr:%u", value, rtt,
               available_kbps, stream_max_kbps);
  l_red_rate = value;
}

void OVXVideoRecvNetATE::Impl::PeriodicForSender(OVXVideoSendNetATE::Impl& s, uint32_t now) {
  const bool changed = rate.Process(now);
  if (!base_checked || now - base_check_ms >= 1000) {
    CalcBaseLayerRedRate(rate.rate_kbps(), params.uiMaxBitRate, rtt_ms, now);
    base_checked = true;
    base_check_ms = now;
  }
  if (!changed) return;
  // The peer should send what our side can take; the request travels as TMMBR.
  std::lock_guard lock(s.rtcp_lock);
  s.rtcp.tmmbr_kbps_ = rate.rate_kbps();
  s.rtcp.tmmbr_pending_ = true;
  NETATE_LOG(env, kLogTmmbr, kLevelInfo, "TMMBR %u kbit/s (received %u, queue %u ms)", rate.rate_kbps(),
             rate.recv_kbps(), rate.queue_ms());
}

int32_t OVXVideoRecvNetATE::Impl::PutRtcp(const uint8_t* packet, uint32_t length) {
  RtcpPacketInformation& info = rtcp_info;
  if (packet == nullptr || !ParseRtcpCompound(std::span<const uint8_t>(packet, length), true, &info))
    return kNetATEBadCodec;
  if (paired == nullptr) return kNetATEOk;
  auto& s = paired->impl();
  const uint32_t now = env.NowMs();
  if (info.flags & kRtcpSr) {
    last_sr_middle = (info.sr_ntp_seconds << 16) | (info.sr_ntp_fraction >> 16);
    last_sr_arrival = now;
    have_sr = true;
  }
  if (info.has_block) {
    received_report.uiWords[0] = info.block.fraction_lost;
    received_report.uiWords[1] = info.block.cumulative_lost;
    received_report.uiWords[2] = info.block.extended_highest_seq;
    received_report.uiWords[3] = info.block.jitter_ms;
    uint32_t rtt;
    {
      std::lock_guard lock(s.rtcp_lock);
      rtt = s.rtcp.RttFromReport(info.block.lsr, info.block.dlsr, now);
    }
    if (rtt != 0) {
      rtt_ms = rtt;
      s.rtt_ms = rtt;
    }
    // The loss the peer saw before any repair sets our FEC redundancy.
    std::lock_guard queue(s.queue_lock);
    s.fec.UpdateRedRate(info.block.fraction_lost * 100.0f / 256.0f, rtt_ms, false);
  }
  if (rtt_ms == 0 && info.peer_rtt_ms != 0) {
    rtt_ms = info.peer_rtt_ms;
    s.rtt_ms = info.peer_rtt_ms;
  }
  uint32_t key_instead = 0;
  if (info.flags & kRtcpNack) {
    s.AddNackList(info.nack, info.nack_count, &key_instead);
    for (int i = 0; i < info.nack_count; ++i) {
      char item[8];
      const int n = std::snprintf(item, sizeof(item), "%u;", info.nack[i]);
      const size_t used = std::strlen(nack_text);
      if (n > 0 && used + static_cast<size_t>(n) < kStatisticsTextBytes) std::memcpy(nack_text + used, item, n + 1);
    }
  }
  if (info.flags & kRtcpMcuNack) {
    uint16_t list[32];
    int count = 0;
    for (int k = 0; k < 32; ++k)
      if (info.mcu_mask & (1u << k)) list[count++] = static_cast<uint16_t>(info.mcu_first + k);
    s.AddNackList(list, count, &key_instead);
  }
  bool key_request = key_instead != 0;
  if (info.flags & kRtcpPli) key_request = true;
  if (info.flags & (kRtcpFir | kRtcpFirH261)) {
    last_fir_type = info.flags & (kRtcpFir | kRtcpFirH261);
    // A repeated FIR (same sequence number) asks for the key frame already on its way.
    if (!(info.flags & kRtcpFir) || !have_fir_seq || info.fir_seq != last_fir_seq) key_request = true;
    have_fir_seq = true;
    last_fir_seq = info.fir_seq;
  }
  if (key_request) {
    std::lock_guard lock(s.rtcp_lock);
    if (!s.fir_answered || now - s.last_fir_answer_ms >= s.fir_respond_interval_ms || key_instead) {
      s.fir_answered = true;
      s.last_fir_answer_ms = now;
      ++fir_answered;
      if (callbacks.fxnKeyFrameRequest) callbacks.fxnKeyFrameRequest(context);
      if (idr_callback) idr_callback->IDRRequestReceived();
      if (s.key_frame_callback) s.key_frame_callback(s.key_frame_user, 304);
    }
  }
  if (info.flags & kRtcpTmmbr) {
    const uint32_t kbps = info.tmmbr_kbps;
    if (kbps != 0) {
      // The requested rate arrives in kbit/s: it becomes what the paired sender may use and what its
      // encoder is told.
      s.cur_bitrate = static_cast<int32_t>(std::min<uint32_t>(kbps, INT32_MAX));
      s.last_encoder_bitrate = kbps;
      NetATEEncoderSettings settings{};
      if (callbacks.fxnGetEncoderSettings) callbacks.fxnGetEncoderSettings(context, &settings);
      settings.uiBitRate = kbps;
      if (callbacks.fxnSetEncoderSettings) callbacks.fxnSetEncoderSettings(context, settings, s.packet_rate);
      uint32_t value = kbps;
      if (tmmbr_callback) tmmbr_callback(user_id, 408, &value);
      {
        std::lock_guard lock(s.rtcp_lock);
        s.rtcp.tmmbn_kbps_ = kbps;
        s.rtcp.tmmbn_pending_ = true;
        if (s.tmmbr_callback) s.tmmbr_callback(s.tmmbr_user_low, s.tmmbr_user_high, 409, &value);
      }
      last_tmmbr_kbps = kbps;
    }
  }
  if (info.flags & kRtcpTmmbn) s.OnReceivedTMMBN(info.tmmbn_kbps);
  if ((info.flags & kRtcpApp) && info.app_subtype == 23 && info.app_length >= 12) {
    // A resent media packet inside an application block.
    uint8_t carried[kPackDataBytes];
    const uint32_t n = std::min<uint32_t>(info.app_length, kPackDataBytes);
    std::memcpy(carried, info.app_data, n);
    PutRtp(carried, n, now, 1);
  }
  return kNetATEOk;
}

int32_t OVXVideoRecvNetATE::Recv_PutRTCP(const uint8_t* packet, uint32_t* length) {
  if (length == nullptr) return kNetATENullArgument;
  std::lock_guard lock(*impl_->recv_lock);
  return impl_->PutRtcp(packet, *length);
}

}  // namespace ovx_v_netate
