// The send object's statistics readers.
#include <algorithm>
#include <cstring>

#include "netate/objects.h"
#include "netate/stats_text.h"

namespace ovx_v_netate {

void OVXVideoSendNetATE::GetSendNetStatus(uint32_t kind, NetATESendNetStatus* status) {
  if (status == nullptr || !IsNetATEEnabled() || kind > 3) return;
  auto& s = *impl_;
  // The loss of what we send is the peer's to tell: the loss rate of its last net-state block.
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    NetStateInfo received{};
    r.GetReceivedRtcpInfo(&received);
    status->uiLossRate = received.lostRate;
  });
  std::lock_guard stats(s.stats_lock);
  status->uiFrameRate = s.send_frame_rate.Of(kind);
  status->uiBitRate = s.send_rate_kbps.Of(kind);
  status->uiRedRate = s.red_rate_stat.Of(kind);
  status->uiPacketRate = s.packet_rate_stat.Of(kind);
  status->uiPutBitRate = s.put_rate_bps.Of(kind) / 1000;
}

void OVXVideoSendNetATE::GetChrSndRTPRTCPStatistics(NetATESendChrStatistics* st) {
  if (st == nullptr || !IsNetATEEnabled()) return;
  auto& s = *impl_;
  *st = NetATESendChrStatistics{};
  {
    // The ladder level the rate control chose last (0 before its first choice or without a ladder).
    std::lock_guard queue(s.queue_lock);
    st->uiLadderWidth = s.ladder.width();
    st->uiLadderHeight = s.ladder.height();
    st->uiLadderFrameRate = s.ladder.frame_rate();
  }
  st->uiFirstSeq = s.first_seq;
  st->ullFramesPut = s.frames_put;
  st->ullBytesPut = s.bytes_put;
  st->ullBytesSent = s.bytes_sent;
  st->uiRtcpPacketsSent = s.rtcp_packets;
  st->uiPutDurationMax = s.put_ms_max;
  st->uiPutDurationMin = s.put_ms_min;
  st->uiPutDurationLast = s.put_ms_last;
  {
    std::lock_guard stats(s.stats_lock);
    st->uiPutDurationMean = s.put_ms_mean;
    st->uiRedRateCur = s.red_rate_stat.cur;
    st->uiRedRateMean = s.red_rate_stat.mean;
    st->uiRedRateMax = s.red_rate_stat.max;
    st->ullFramesLowNri = s.frames_low_nri;
    st->ullFramesHighNri = s.frames_high_nri;
    st->uiFrameInputRate = s.frame_input_rate;
  }
  st->ullCurBitrate = static_cast<uint64_t>(std::max(0, s.cur_bitrate.load()));
  st->ullSlowPuts = s.slow_puts;
  st->ullResentBytes = s.resent_bytes;
  st->ullFecBytes = s.fec.fec_bytes_;
  st->uiRepeatCount = s.repeat_count;
  st->uiAssignedTmmbr = s.recv_assigned_tmmbr;
  st->uiEncoderBitrate = s.last_encoder_bitrate;
  std::lock_guard lock(s.rtcp_lock);
  st->uiFirSent = s.rtcp.fir_count_;
  {
    // The log lock comes last: no other lock of the object is taken while it is held.
    std::lock_guard log(s.log_lock);
    std::memcpy(st->szKeyFrameLog, s.key_frame_log, kStatisticsTextBytes);
    std::memcpy(st->szNackLog, s.nack_log, kStatisticsTextBytes);
    std::memcpy(st->szResendLog, s.resend_log, kStatisticsTextBytes);
    s.key_frame_log[0] = s.nack_log[0] = s.resend_log[0] = '\0';
    s.resend_run.Reset();
  }
  st->uiFramesWaiting = GetUnsentFrameCount();
}

}  // namespace ovx_v_netate
