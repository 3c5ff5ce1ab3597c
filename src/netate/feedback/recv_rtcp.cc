// What the receive object does with the peer's RTCP: it steers the paired sender (retransmissions, key
// frames, rate, round trip) and keeps what the paired sender's reports need.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "netate/objects.h"
#include "rtp_common/byte_reader.h"
#include "rtp_common/key_frame_answer.h"

namespace ovx_v_netate {

// Works out the FEC rate for the base layer, as a percentage kept in l_red_rate, from a level that
// follows the round trip. With both bandwidth figures at zero there is nothing to work from, so
// the level and the last rate stay as they are.
void OVXVideoRecvNetATE::Impl::CalcBaseLayerRedRate(uint32_t available_kbps, uint32_t stream_max_kbps, uint32_t rtt,
                                                    uint32_t now) {
  if (available_kbps == 0 && stream_max_kbps == 0) return;
  // Long round trips leave no time for retransmission: the base layer then travels with FEC.
  const int level = rtt >= 1000 ? 2 : rtt >= 200 ? 1 : 0;
  constexpr uint32_t kLevelHoldMs = 300000;
  // The level rises at once but falls one step at a time, and only after 300000 ms without a
  // reading at or above it. A reading equal to the held level restarts the wait too. From level 2,
  // steady short round trips reach level 1 after five minutes and level 0 after ten.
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
    // The order of the tests matters: by the last branch available_kbps is larger than a nonzero
    // stream_max_kbps, so the subtraction cannot wrap and the division has a divisor. With 1500
    // available and a maximum of 1000, the spare half gives 50 + 50 = 100; from 2000 upwards the
    // result stays at 150.
    value = (available_kbps <= stream_max_kbps || stream_max_kbps == 0)
                ? 50
                : static_cast<uint32_t>(
                      std::min(1.0, static_cast<double>(available_kbps - stream_max_kbps) / stream_max_kbps) * 100) +
                      50;
  }
  if (value != l_red_rate) {
    NETATE_LOG(env, kLogTmmbr, kLevelInfo, "m_bLRedRate:%u,curRtt:%u,availBw:%u,streamMaxBr:%u", value, rtt,
               available_kbps, stream_max_kbps);
  }
  l_red_rate = value;
}

// Returns the round trip measured from this report, or 0 when there is no report block or the
// block yields none. PutRtcp relies on that 0 to decide whether to fall back on the peer's own
// figure.
uint32_t OVXVideoRecvNetATE::Impl::ProcessSRorRRData(OVXVideoSendNetATE::Impl& s, const RTCPPacketInformation& info,
                                                     uint32_t now) {
  if (!info.has_block) return 0;
  // The first report only starts the clock, so that last_report_ms holds a real time before
  // ReportStep runs.
  if (!have_report_time) {
    last_report_ms = now;
    have_report_time = true;
  }
  uint32_t rtt;
  {
    // The lock covers just the reading of the sender's RTCP state and is released before
    // ReportStep.
    std::lock_guard lock(s.rtcp_lock);
    rtt = s.rtcp.RttFromReport(info.block.lsr, info.block.dlsr, now);
  }
  if (rtt != 0) {
    rtt_ms = rtt;
    rtt_stat.Record(rtt);
    // Each new sample weighs half: after 100, a sample of 200 gives 150. An average of 0 means no
    // sample yet, so the first one is taken whole. The receive side keeps the latest value in
    // rtt_ms, while the sender gets the smoothed one.
    avg_rtt_ms = avg_rtt_ms ? (avg_rtt_ms + rtt) / 2 : rtt;
    s.rtt_ms = avg_rtt_ms;
  }
  NETATE_LOG(env, kLogRecv, kLevelDebug, "uiRTT %u, lostrate %u, rtcpPacketTypeFlags %u", rtt_ms.load(),
             info.block.fraction_lost, info.flags);
  ReportStep(s, info.block, now);
  return rtt;
}

void OVXVideoRecvNetATE::Impl::RecordNackText(const uint16_t* list, int count) {
  // Lists of one entry are not recorded, nor is a list of the full kMaxParsedNacks entries whose
  // first and last are both 0.
  if (count <= 1 || (count == kMaxParsedNacks && list[0] == 0 && list[count - 1] == 0)) return;
  for (int i = 0; i < std::min(count, 253); ++i) nack_run.Add(nack_text, list[i]);
}

uint32_t OVXVideoRecvNetATE::Impl::GetFIRType() const {
  switch (params.eKeyFrameReqType) {
    case 0:  // receive parameters that name no kind still ask for key frames
    case 1:
      return kRtcpFir;
    case 2:
      return kRtcpFirH261;
    case 9:
      // Kind 9 answers in the form the peer last used itself; until a FIR has been seen from it,
      // both forms are requested.
      if (const uint32_t last = rtcp_receiver.last_fir_type(); last != 0) return last;
      return kRtcpFir | kRtcpFirH261;
    default:
      return 0;
  }
}

// A data conference says why it wants a key frame: its application data lists (SSRC, reason) pairs, and
// the pair of the stream the FIR names gives the reason.
uint32_t OVXVideoRecvNetATE::Impl::ProcessAppDataReason(const uint8_t* data, uint32_t length, uint32_t fir_ssrc) {
  if (length < 8 || length > kMaxAppData) {
    NETATE_LOG(env, kLogRecv, kLevelInfo, "length is invalid: %u", length);
    return 0;
  }
  // Pairs are 8 bytes, both values read as 32-bit words, and the first match wins. An incomplete
  // pair at the end is left unread: a length of 20 gives pairs at 0 and 8, and the last 4 bytes
  // are ignored. The result 0 stands for a bad length and for no match as well as for a pair that
  // carries 0.
  for (uint32_t at = 0; at + 8 <= length; at += 8) {
    const uint32_t ssrc = ovx_rtp::GetU32(data + at), reason = ovx_rtp::GetU32(data + at + 4);
    if (ssrc == fir_ssrc) {
      NETATE_LOG(env, kLogRecv, kLevelInfo, "ssrc: %u, reason: %u", ssrc, reason);
      return reason;
    }
    NETATE_LOG(env, kLogRecv, kLevelInfo, "ssrc is not equal, fir ssrc: %u, reason ssrc: %u", fir_ssrc, ssrc);
  }
  NETATE_LOG(env, kLogRecv, kLevelInfo, "not found reason, fir ssrc: %u", fir_ssrc);
  return 0;
}

void OVXVideoRecvNetATE::Impl::ProcessKeyFrameRtcpVideo(OVXVideoSendNetATE::Impl& s, uint32_t now) {
  NETATE_LOG(env, kLogRecv, kLevelInfo, "recv FIR Req video");
  std::lock_guard lock(s.rtcp_lock);
  const uint32_t interval = ovx_rtp::KeyFrameAnswerIntervalMs(s.fir_respond_interval_ms, s.rtt_ms.load());
  // The first request is answered at once, later ones only when the interval has passed since the
  // last answer; a request held back does not move that time. The unsigned difference stays right
  // when the millisecond clock wraps. The application callback runs with s.rtcp_lock held.
  if (!s.fir_answered || now - s.last_fir_answer_ms >= interval) {
    s.fir_answered = true;
    s.last_fir_answer_ms = now;
    s.NoteFirReceived(now);
    if (callbacks.fxnKeyFrameRequest) callbacks.fxnKeyFrameRequest(context);
  }
  // Requests that the interval held back are still counted and reported here.
  NoteIdrRequest();
}

// Unlike the video path, this one has no minimum interval: each FIR that PutRtcp accepts as fresh
// reaches the callback.
void OVXVideoRecvNetATE::Impl::ProcessKeyFrameRtcpDataConf(OVXVideoSendNetATE::Impl& s,
                                                           const RTCPPacketInformation& info, uint32_t now,
                                                           uint32_t fir_ssrc) {
  NETATE_LOG(env, kLogRecv, kLevelInfo, "application data len: %u", info.app_length);
  const uint32_t reason = ProcessAppDataReason(info.app_data, info.app_length, fir_ssrc);
  NETATE_LOG(env, kLogRecv, kLevelInfo, "recv FIR Req dataconf");
  std::lock_guard lock(s.rtcp_lock);
  s.NoteFirReceived(now);
  if (s.key_frame_callback) {
    NETATE_LOG(env, kLogRecv, kLevelInfo, "fir req request callback, reason: %u", reason);
    // The callback gets a pointer to a local variable, so the reason can be read only during the
    // call.
    s.key_frame_callback(s.key_frame_user, 304, &reason);
  } else {
    NETATE_LOG(env, kLogRecv, kLevelError, "_fxnKeyFrameCallback is null.");
  }
  NoteIdrRequest();
}

void OVXVideoRecvNetATE::Impl::NoteIdrRequest() {
  if (idr_callback) idr_callback->IDRRequestReceived();
  // This is the receive object's counter of requests, separate from the flag of the same name in
  // the sender, which only says that a first answer was given.
  ++fir_answered;
  NETATE_LOG(env, kLogRecv, kLevelInfo, "_IDRRequestRecevie:%d", static_cast<int>(fir_answered));
}

// Reads the fault left by the latest parse, so it must be called right after IncomingRTCPPacket
// fails and before another packet is parsed.
void OVXVideoRecvNetATE::Impl::LogRefusedRtcp() const {
  const RtcpFault& fault = rtcp_receiver.last_fault();
  switch (fault.kind) {
    case RtcpHeaderFault::kBadType:
      NETATE_LOG(env, kLogRecv, kLevelInfo, "Check fail PT:%d ", fault.type);
      break;
    case RtcpHeaderFault::kZeroLength:
      NETATE_LOG(env, kLogRecv, kLevelInfo, "Check fail len is zero");
      break;
    case RtcpHeaderFault::kBadPadding:
      NETATE_LOG(env, kLogRecv, kLevelInfo, "Check fail len is abnormal.");
      break;
    default:
      break;
  }
}

// Takes in one compound packet and acts on its parts in a fixed order: parse, loss figures, NACKs,
// reports, bandwidth messages, application data, key frame requests. Recv_PutRTCP calls it with
// recv_lock held; the sender's locks are taken inside that, briefly and one after the other. With
// no paired sender the packet is dropped as a success and not counted as refused.
int32_t OVXVideoRecvNetATE::Impl::PutRtcp(const uint8_t* packet, uint32_t length) {
  if (paired == nullptr) return kNetATEOk;
  RTCPPacketInformation& info = rtcp_info;
  // In the layered stream modes the peer's session holds several streams: only what names ours counts.
  const uint32_t own_ssrc = params.eStreamMode == 1 || params.eStreamMode == 2 ? local_ssrc : 0;
  const uint32_t now = env.NetAdaptTimeInMs();
  auto& s = paired->impl();
  uint32_t our_stream = 0;
  uint32_t our_media = 0;
  {
    // Generic NACKs and report blocks name the SSRC of our RTP packets, which the packetiser writes; the
    // application may give our reports another.
    std::lock_guard queue(s.queue_lock);
    our_media = s.divide.ssrc();
    // Both SSRCs must be handed over before the parse below, which uses them to pick out what
    // concerns our streams.
    rtcp_receiver.SetSentMediaSSRC(our_media);
  }
  {
    // The extension items of the peer's reports that count are those about the stream we send.
    std::lock_guard lock(s.rtcp_lock);
    our_stream = s.rtcp.ssrc();
    rtcp_receiver.SetExtensionSSRC(our_stream);
  }
  if (packet == nullptr ||
      !rtcp_receiver.IncomingRTCPPacket(std::span<const uint8_t>(packet, length), own_ssrc, now, &info)) {
    // A null packet is counted as refused but not logged, since nothing was parsed and the last
    // fault would belong to an earlier packet.
    if (packet != nullptr) LogRefusedRtcp();
    rtcp_refused.fetch_add(1);
    return kNetATEBadCodec;
  }
  if (info.nack_other_stream)
    NETATE_LOG(env, kLogRecv, kLevelInfo, "NACK of sender %u for another stream not taken", info.sender_ssrc);
  // A peer that names itself so in its CNAME is a NetATE endpoint.
  if (info.cname_length != 0 &&
      (std::strstr(info.cname, "OVX") != nullptr || std::strstr(info.cname, "ovx") != nullptr))
    netate_peer = 1;
  if (info.has_block && info.block.extended_highest_seq != 0 &&
      static_cast<int32_t>(info.block.extended_highest_seq - received_report.uiWords[2]) >= 50) {
    // The snapshot is renewed only when the peer's highest sequence number has moved on by at
    // least 50: with 1000 stored, 1049 changes nothing and 1050 is taken. The signed difference
    // keeps this working across a 32-bit wrap and leaves out reports that arrive late.
    received_report.uiWords[0] = info.block.fraction_lost;
    received_report.uiWords[1] = info.block.cumulative_lost;
    received_report.uiWords[2] = info.block.extended_highest_seq;
    received_report.uiWords[3] = info.block.jitter_ms;
    received_report.usHalfWords[0] = info.has_extension ? info.extension.nibble : 0;
    received_report.usHalfWords[1] = info.block.fraction_lost;
    received_report.ucBytes[0] = info.has_extension ? info.extension.first : 0;
    received_report.ucBytes[1] = info.has_extension ? info.extension.last : 0;
    if (info.block.jitter_ms > 500000)
      NETATE_LOG(env, kLogRecv, kLevelError, "[ERR] jitter(%lu)", static_cast<unsigned long>(info.block.jitter_ms));
  }
  if (info.has_block && info.block.source_ssrc == our_media) {
    // What the peer lost of our stream opens the resend budget, before the NACKs of the same compound.
    std::lock_guard queue(s.queue_lock);
    s.resend_budget.NoteReport(now, info.block.fraction_lost);
  }
  if (info.flags & (kRtcpNack | kRtcpMcuNack)) {
    // Both kinds of NACK share this flag, so one compound leads to at most one key frame request
    // from here.
    uint32_t key_instead = 0;
    if (info.flags & kRtcpNack) {
      s.AddNackList(info.nack, info.nack_count, &key_instead);
    }
    if (info.flags & kRtcpMcuNack) {
      uint16_t list[32];
      int count = 0;
      // The MCU names no packet 0: a mask bit that comes to 0 is not a request.
      for (int k = 0; k < 32; ++k) {
        // The cast wraps at 16 bits. With mcu_first at 65534, bits 0 and 1 name 65534 and 65535,
        // bit 2 comes to 0 and is skipped, and bit 3 names 1.
        const auto seq = static_cast<uint16_t>(info.mcu_first + static_cast<uint32_t>(k));
        if ((info.mcu_mask & (1u << k)) && seq != 0) list[count++] = seq;
      }
      s.AddNackList(list, count, &key_instead, ovx_rtp::ResendBudget::Asker::kMcu);
    }
    if (key_instead) {
      NETATE_LOG(env, kLogRecv, kLevelInfo, "_OnKeyFrameRequest from AddNackList");
      if (callbacks.fxnKeyFrameRequest) callbacks.fxnKeyFrameRequest(context);
    }
  }
  if (info.flags & (kRtcpSr | kRtcpRr)) {
    const uint32_t report_rtt = ProcessSRorRRData(s, info, now);
    if (info.flags & kRtcpSr) {
      // A report that tells us no round trip (our end sends no SR for it to answer) leaves the peer's own
      // measure, from its SDES, as the best there is.
      if (report_rtt == 0 && info.peer_rtt_ms != 0) {
        // Only the current values are replaced; avg_rtt_ms keeps to round trips measured here.
        rtt_ms = info.peer_rtt_ms;
        s.rtt_ms = info.peer_rtt_ms;
      }
      NETATE_LOG(env, kLogRecv, kLevelDebug, "_uiRemoteSSRC[%u]  PrivRTT[%u] avgRTT[%u] _uiRTT[%u]", last_ssrc,
                 info.peer_rtt_ms, avg_rtt_ms, rtt_ms.load());
      if (info.has_block) {
        // The first sender report with a block only sets the baseline, or everything sent before
        // it would count as one step. After 5000 expected and 10 lost, a report of 5200 and 14
        // adds 200 and 4. The signed differences let the loss sum go down when the peer's
        // cumulative count does.
        if (first_report && sums_last_ext_seq == 0 && sums_last_lost == 0) {
          first_report = false;
        } else {
          expected_sum += static_cast<int32_t>(info.block.extended_highest_seq - sums_last_ext_seq);
          lost_sum += static_cast<int32_t>(info.block.cumulative_lost - sums_last_lost);
        }
        sums_last_ext_seq = info.block.extended_highest_seq;
        sums_last_lost = info.block.cumulative_lost;
      }
    }
    if (info.has_block && s.params.bDataChannel == 0 && s.params.bEnableTMMBR == 1) AbrStep(s, now);
  }
  if (info.flags & kRtcpTmmbr) {
    // In this state a TMMBR is logged but does not change the rate.
    if (qrl_mode && tmmbr_assigned) {
      NETATE_LOG(env, kLogTmmbr, kLevelInfo, "Recv TMMBR RTCP %u", info.tmmbr_kbps);
    } else {
      TmmbrStep(s, info.tmmbr_kbps, now);
    }
  } else if (s.params.bEnableTMMBR == 1 && now - last_settings_ms >= 1000) {
    // Reached only when the compound carries no TMMBR, so a request from the peer takes precedence
    // over the periodic step.
    PeriodicTmmbrStep(s, now);
  }
  if (info.flags & kRtcpTmmbn) {
    s.OnReceivedTMMBN(info.tmmbn_kbps);
    NETATE_LOG(env, kLogTmmbr, kLevelWarning, "Recv TMMBN %u", info.tmmbn_kbps);
  }
  if (info.flags & kRtcpApp) {
    // 12 bytes is the fixed RTP header, the least a carried media packet can have. This subtype is
    // handled whatever bEnableTMMBR says, while the others below count only when it is 0.
    if (info.app_subtype == 23 && info.app_length >= 12) {
      // A resent media packet inside an application block.
      NETATE_LOG(env, kLogRecv, kLevelDebug, "Recv nack %u", info.app_length);
      uint8_t carried[kPackDataBytes];
      // A block longer than the local buffer is cut to kPackDataBytes.
      const uint32_t n = std::min<uint32_t>(info.app_length, kPackDataBytes);
      std::memcpy(carried, info.app_data, n);
      PutRtp(carried, n, now, 1);
    } else if (s.params.bEnableTMMBR == 0) {
      if (info.app_subtype == 15) {
        ProcessNetAPPData(s, info.app_data, info.app_length);
      } else if (info.app_subtype == 10 && ver < 2) {
        ProcessJitterAPPData(s, info.app_data, info.app_length);
      } else if (info.app_subtype == 20 && ver < 2) {
        ProcessExtendAPPData(s, info.app_data, info.app_length, now);
      }
    }
  }
  if (info.flags & (kRtcpFir | kRtcpFirH261)) {
    // A repeated FIR asks for the key frame already on its way.
    uint32_t fir_ssrc = 0;
    // Accept decides whether the FIR is new and fills in the SSRC it names, which the data
    // conference path needs to find its reason.
    const bool fresh = rtcp_receiver.fir_acceptance.Accept(info, now, &fir_ssrc);
    NETATE_LOG(env, kLogRecv, kLevelInfo, "recv FIR Req");
    if (fresh && s.params.bDataChannel == 0) {
      ProcessKeyFrameRtcpVideo(s, now);
    } else if (fresh) {
      ProcessKeyFrameRtcpDataConf(s, info, now, fir_ssrc);
    }
  }
  // PLIs have their own limit of 200 ms, apart from the FIR interval. Of PLIs at 0, 150 and 200
  // ms, the first and the last are answered, because the ignored one does not restart the wait.
  if ((info.flags & kRtcpPli) && (!pli_answered || now - last_pli_answer_ms >= 200)) {
    NETATE_LOG(env, kLogRecv, kLevelInfo, "recv PLI");
    pli_answered = true;
    last_pli_answer_ms = now;
    if (callbacks.fxnKeyFrameRequest) callbacks.fxnKeyFrameRequest(context);
  }
  // Comes last so that the jitter buffer sees the round trip after both the report and the peer's
  // own figure have had their say.
  jitter.SetRoundTrip(rtt_ms);
  estimator.SetVersion(ver);
  return kNetATEOk;
}

// PutRtcp sets the flag on a matching CNAME and does not clear it when a later packet has none.
uint32_t OVXVideoRecvNetATE::IsNetATEPeer() const { return impl_->netate_peer; }

int32_t OVXVideoRecvNetATE::Recv_PutRTCP(const uint8_t* packet, uint32_t* length) {
  if (length == nullptr) return kNetATENullArgument;
  // PutRtcp changes receive state throughout and may feed a carried packet into PutRtp, so the
  // lock is held for the whole call.
  std::lock_guard lock(*impl_->recv_lock);
  return impl_->PutRtcp(packet, *length);
}

// The counter is atomic, so it is read without recv_lock.
uint32_t OVXVideoRecvNetATE::RefusedRtcpCount() const { return impl_->rtcp_refused.load(); }

}  // namespace ovx_v_netate
