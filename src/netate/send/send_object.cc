/*
 * Turns encoded frames into RTP packets and hands them to the sending thread one per call.
 * Send_PutFrame packetises a frame into the pool's filled list; Send_GetRTP serves retransmissions
 * first, then a marked repeat, then the packet after last_sent. Sent packets stay in that list as
 * the history that AddNackList searches when it fills the ring of resends. SendInit has to succeed
 * and SetSendParams has to set a codec before frames are accepted. Locks nest in the order pair,
 * nack, queue, pool, log, and the byte counters written on output feed the pacing and frame-drop
 * decisions.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "netate/objects.h"
#include "netate/send/sec5_plan.h"
#include "netate/stats_text.h"
#include "rtp_common/rtp_header.h"
#include "rtp_common/sequence.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_v_netate {
namespace {

using ovx_rtp::SeqDiff;

// The received-NACK log: the requests of one list as runs of consecutive numbers.
class NackRunLog {
 public:
  // Keeps a reference to the caller's text, so the object must not outlive it, and the caller
  // holds log_lock for as long as requests are added.
  explicit NackRunLog(char (&text)[kStatisticsTextBytes]) : text_(text) {}
  // Feeds one request into the current run. For 5, 6, 7, 9 with 9 as the final one, 5 opens a run,
  // 6 and 7 extend it, and 9 writes 5-7 and then itself as a run of its own.
  void Add(uint16_t seq, bool final) {
    if (!open_) {
      open_ = true;
      start_ = end_ = seq;
    } else if (seq == static_cast<uint16_t>(end_ + 1) && !final) {
      end_ = seq;
      return;
    } else {
      // A final number that continues the run has to extend it and write it at once; with 5 and a
      // final 6 the text gets 5-6 and the run is closed.
      const bool joins = final && seq == static_cast<uint16_t>(end_ + 1);
      if (joins) end_ = seq;
      AppendRange(text_, start_, end_);
      start_ = end_ = seq;
      if (joins) {
        open_ = false;
        return;
      }
    }
    // The last request of a list closes its run.
    if (final) {
      AppendRange(text_, start_, end_);
      open_ = false;
    }
  }

 private:
  char (&text_)[kStatisticsTextBytes];
  // False between lists, so the next list starts a run of its own even when its first number
  // follows on.
  bool open_ = false;
  uint16_t start_ = 0, end_ = 0;
};

// Types for which a redundancy rate is planned; Send_PutFrame zeroes the rate for the others.
bool FecProtection(uint32_t p) { return p == 12 || p == 30 || p == 31 || p == 32 || p == 33 || p == 34; }

}  // namespace

// Wider than FecProtection: it also accepts 0, 20 and 23, which are valid settings without a
// planned redundancy rate. IsNetATEEnabled relies on it.
bool IsNetATEProtection(uint32_t p) { return p == 0 || p == 12 || p == 20 || p == 23 || (p >= 30 && p <= 34); }

// The environment pointer is kept for the later growth and release, so it has to outlive this
// object. On failure the first block stays null and the caller gives up.
bool SlotBlocks::Allocate(const NetATEEnv* env, size_t first_bytes) {
  env_ = env;
  first_ = env->Alloc(first_bytes);
  return first_ != nullptr;
}

// Gives the blocks back through the environment that allocated them. The pool keeps its packets
// inside these blocks, so it must be destroyed first, as SendDeInit does. Without an earlier
// Allocate there is nothing to do.
void SlotBlocks::Free() {
  if (env_ == nullptr) return;
  env_->Free(first_);
  first_ = nullptr;
  for (auto& g : growth_) {
    env_->Free(g);
    g = nullptr;
  }
}

// Adds one block to the pool per call, in the first unused growth slot, and fails once the slots
// are used up. A failed allocation leaves its slot null, so a later call may try again.
bool SlotBlocks::GrowPool(NetATEPacketPool* pool) {
  for (auto& g : growth_) {
    if (g != nullptr) continue;
    g = env_->Alloc(kSlotBlockBytes);
    if (g == nullptr) return false;
    // The block is already recorded in its slot, so Free returns it even when the pool does not
    // take it.
    return OVX_NetATE_PacketPool_AddPacks(pool, g) == 0;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------
// Set-up and parameters.

int32_t SendInit(OVXVideoSendNetATE::Impl& s, const _OVX_V_NetATE_RECV_CALLBACK_STRU* callbacks,
                 uint32_t channel_type) {
  s.channel_type = static_cast<OVX_V_NETATE_CHANNEL_TYPE>(channel_type);
  // Clock and log function come first, because the allocation, the logging and the time stamps
  // below go through this environment.
  s.env.clock = callbacks->pClock;
  s.env.log = callbacks->fxnLog;
  // An RTCP-only channel gets a pool of just two packets instead of a full block.
  const bool rtcp_only = channel_type == OVX_V_NETATE_CHANNEL_RTCP;
  const int slots = rtcp_only ? 2 : kSlotsPerBlock;
  if (!s.blocks.Allocate(&s.env, kSlotBytes * slots)) return kNetATENoMemory;
  if (OVX_NetATE_PacketPool_Create(&s.pool, slots, &s.pool_control, s.blocks.first()) != 0) return -1;
  // A default history limit that holds until SetSendParams replaces the whole parameter set.
  s.params.uiARQMaxStorePktCount = 1000;
  const uint32_t r1 = static_cast<uint32_t>(std::rand()), r2 = static_cast<uint32_t>(std::rand()),
                 r3 = static_cast<uint32_t>(std::rand());
  // Two random values make one 32-bit SSRC, since rand may deliver as few as 15 bits: 0x1234 and
  // 0xABCD give 0x1234ABCD.
  const uint32_t ssrc = r1 << 16 | (r2 & 0xFFFF);
  // Masked to 15 bits, the first number lies between 0 and 32767, so at least 32768 packets go out
  // before the 16-bit counter wraps.
  const uint16_t seq = static_cast<uint16_t>(r3 & 0x7FFF);
  // Starting last_sent_seq at the first number gives the first packet a defined send position.
  s.last_sent_seq = s.first_seq = seq;
  s.params.uiLocalRtpSSRC = s.params.uiLocalRtcpSSRC = ssrc;
  NETATE_LOG(s.env, kLogTmmbr, kLevelInfo, "iEncChannel:%d, SSRC:0x%x, SN:%u", -1, ssrc, seq);
  // The packetiser below is handed the FEC object and the blocks, so both are set up before it.
  if (!s.fec.Init(&s.env, ovx_engine::DetectCpu().ssse3, false)) return kNetATENoMemory;
  s.divide.Init(&s.env, &s.fec, &s.blocks, ssrc, seq);
  s.fec.SetPoolGrower(&s.blocks);
  s.rtcp.Init(&s.env, ssrc);
  s.last_rtcp_ms = s.last_report_ms = s.env.NowMs();
  s.shaping_start = s.traffic_start = s.env.NowMs();
  // Backdated by 200 ms, so the time since the last FIR or PLI already reads 200 right after
  // set-up.
  s.last_fir_sent_ms = s.last_pli_sent_ms = s.env.NowMs() - 200;
  // Set last: after any failure above, Send_PutFrame refuses frames and Send_GetRTP reports no
  // packet.
  s.initialised = true;
  return kNetATEOk;
}

// The order matters: the receive object is disconnected before the state it uses goes away, and
// the pool is destroyed before the blocks that hold its packets are freed.
void SendDeInit(OVXVideoSendNetATE& object) {
  auto& s = object.impl();
  NETATE_LOG(s.env, kLogGeneral, kLevelInfo, "DeInit begin");
  object.DisconnectRecvNetATE();
  OVX_NetATE_PacketPool_Destroy(s.pool);
  s.blocks.Free();
  NETATE_LOG(s.env, kLogGeneral, kLevelInfo, "DeInit end");
}

// Applies a full parameter set, part by part, each under the lock that guards it. The caller's
// structure is edited on the way: the packet length is capped, bMultiFrm may be forced on and the
// CNAME may be terminated. An error return leaves the earlier parts applied.
int32_t OVXVideoSendNetATE::SetSendParams(OVX_V_NetATE_SEND_PARAMS_STRU* p) {
  if (p == nullptr) return kNetATENullArgument;
  auto& s = *impl_;
  if (p->eProtectType == static_cast<uint32_t>(Protection::kSec5)) p->bMultiFrm = 1;
  // CopyOut cuts packets at the same size, so a larger setting would lose the end of each full
  // packet.
  if (p->uiMaxPktLen > kMaxRtpPacketBytes) p->uiMaxPktLen = kMaxRtpPacketBytes;
  PacsiRecord pacsi;
  uint32_t paired_stream_mode = 0;
  // Stays 0 when nothing is paired, and then only the send side's own stream mode decides.
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) { paired_stream_mode = r.params.eStreamMode; });
  if (p->eStreamMode == 1 || p->eStreamMode == 2 || paired_stream_mode == 1 || paired_stream_mode == 2) {
    if (p->bSvcPacsiNal == 1) {
      pacsi = PacsiRecord{1,          p->uiCurBandWidth, p->uiFrameRate, p->uiLocalRtpSSRC, p->ucRtpPriorityId,
                          p->uiWidth, p->uiHeight};
    }
    pacsi.ssrc = p->uiLocalRtpSSRC;
    // Zero keeps the current SSRC. A real change restarts the packet and octet counts, because
    // RTCP sender reports count per SSRC.
    if (p->uiLocalRtpSSRC != 0 && s.divide.ssrc() != p->uiLocalRtpSSRC) {
      {
        std::lock_guard queue(s.queue_lock);  // the packetiser writes it into every header
        s.divide.set_ssrc(p->uiLocalRtpSSRC);
      }
      std::lock_guard lock(s.rtcp_lock);
      s.rtcp.sender_packets_ = s.rtcp.sender_octets_ = 0;
    }
    if (p->szCName[0] != '\0') {
      std::lock_guard lock(s.rtcp_lock);
      // The caller may have filled the field to its last byte, so the terminator is forced before
      // the text is read as a string.
      p->szCName[kCNameBytes - 1] = '\0';
      s.rtcp.SetCNAME(p->szCName);
    }
  }
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    if (p->uiLocalRtpSSRC != 0) r.local_ssrc = p->uiLocalRtpSSRC;
  });
  {
    std::lock_guard lock(s.rtcp_lock);
    // A zero RTCP SSRC keeps the one in use, such as the random one from SendInit.
    s.rtcp.SetSSRC(p->uiLocalRtcpSSRC ? p->uiLocalRtcpSSRC : s.rtcp.ssrc());
  }
  NETATE_LOG(s.env, kLogGeneral, kLevelInfo,
             "LocalRtpSSRC:0x%x, LocalRtcpSSRC:0x%x, bDateTrafficShaping:%u, eProtectType:%u", p->uiLocalRtpSSRC,
             p->uiLocalRtcpSSRC, p->bDateTrafficShaping, p->eProtectType);
  // Stored before the codec check, so after a bad codec type Send_PutFrame sees it and refuses
  // frames.
  s.params = *p;
  if (p->eCodecType != 1 && p->eCodecType != 2) return kNetATEBadCodec;
  {
    std::lock_guard lock(s.queue_lock);
    const bool h265 = p->eCodecType == 2;
    // Both codecs share this call; type 2 selects the H.265 packetisation mode, type 1 the H.264
    // one. A nonzero result leaves the FEC and bitrate settings below untouched.
    const int32_t r = s.divide.SetParams(h265, pacsi, p->uiMaxPktLen, h265 ? p->eH265RtpType : p->eH264RtpType,
                                         p->bMultiFrm, p->eProtectType, p->eStreamMode);
    if (r != 0) return r;
    s.divide.payload_type_ = p->ucPayloadType;
    s.divide.data_channel_ = p->bDataChannel;
  }
  uint32_t auto_ctrl = p->bECAutoCtrl;
  uint8_t key_rate = p->ucKeyFrameFecRate, delta_rate = p->ucNonKeyFrameFecRate;
  // For types 20 and 23 the automatic control and both FEC rates are forced to zero, whatever the
  // caller set.
  if (p->eProtectType == 20 || p->eProtectType == 23) auto_ctrl = key_rate = delta_rate = 0;
  // With this flag Send_GetRTP skips the resend ring altogether.
  s.protect_31_23 = (p->eProtectType == 31 || p->eProtectType == 23) ? 1 : 0;
  OVX_V_NetATE_EC_PARAMS_STRU ec{static_cast<int32_t>(p->eProtectType),
                                 static_cast<int32_t>(p->eStreamMode),
                                 static_cast<int32_t>(p->bDataChannel),
                                 static_cast<int32_t>(auto_ctrl),
                                 p->uiARQMaxStorePktCount,
                                 key_rate,
                                 delta_rate,
                                 p->ucPayloadType,
                                 p->ucFecOption,
                                 static_cast<int32_t>(p->eCodecType)};
  {
    // Send_PutFrame reads the FEC rates under the same lock, so it cannot meet a half-applied set.
    std::lock_guard lock(s.queue_lock);
    if (const int32_t r = s.fec.SetParams(ec); r != 0) return r;
  }
  NETATE_LOG(s.env, kLogTmmbr, kLevelInfo,
             "connectMode %u,StreamMode %u,curbw %u,minbw %u,maxbw %u,ARQMaxStorePktCount:%u,eProtectType:%u, "
             "bECAutoCtrl:%u,localRtpSSRC:0x%x,localRtcpSSRC:0x%x",
             p->eConnectMode, p->eStreamMode, p->uiCurBandWidth, p->uiMinBandWidth, p->uiMaxBandWidth,
             p->uiARQMaxStorePktCount, p->eProtectType, p->bECAutoCtrl, p->uiLocalRtpSSRC, p->uiLocalRtcpSSRC);
  {
    QmScope scope;
    // The count is capped at the size of the level arrays; the loop below would otherwise run past
    // their end.
    scope.listSize = std::min<uint32_t>(p->uiResolutionLevel, kLadderLevels);
    for (uint32_t i = 0; i < scope.listSize; ++i) {
      const auto& l = p->stResolutionArch[i];
      scope.widthList[i] = static_cast<uint16_t>(l.uiWidth);
      scope.heigthList[i] = static_cast<uint16_t>(l.uiHeight);
      scope.minFrameRate[i] = static_cast<uint16_t>(l.uiMinFrameRate);
      scope.maxFrameRate[i] = static_cast<uint16_t>(l.uiMaxFrameRate);
      scope.minQmRate[i] = static_cast<uint16_t>(l.uiMinQmRate);
      scope.maxQmRate[i] = static_cast<uint16_t>(l.uiMaxQmRate);
    }
    // The scope is built before locking, so the queue is held only while the ladder takes it over
    // and starts.
    std::lock_guard lock(s.queue_lock);
    s.ladder.SetEnv(&s.env);
    s.ladder.SetScope(scope, p->bQualityMode);
    s.ladder.Start(p->eCodecType, p->eStreamMode, p->bMotionDetect);
  }
  // configure_bwm has to run exactly once: inside the pair lock when a receive object is there,
  // otherwise afterwards. bwm_done tells the two cases apart.
  bool from_receive = false, bwm_done = false;
  // The paired receive object drives the bandwidth management under the pair lock.
  auto configure_bwm = [&] {
    s.bwm.SetEnv(&s.env);
    s.bwm.estimation_enabled = p->bEnableARS;
    // With TMMBR on and a stream mode other than 2, the range is left alone here; it comes from
    // the paired receive object's parameters instead.
    if (!(p->bEnableTMMBR == 1 && p->eStreamMode != 2))
      s.bwm.SetBitrateRange(p->uiCurBandWidth, static_cast<uint16_t>(p->uiMinBandWidth),
                            static_cast<uint16_t>(p->uiMaxBandWidth));
    bwm_done = true;
  };
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    configure_bwm();
    r.estimator.connect_mode_ = p->eConnectMode;
    // A receive side without a current bitrate has nothing to offer, so the rate in use is kept;
    // copying a zero would stop Send_GetRTP.
    if (p->bEnableTMMBR == 1 && p->eStreamMode != 2 && r.params.uiCurBitRate != 0) {
      std::lock_guard lock(s.rtcp_lock);
      s.estimator.SetSendBitrate(static_cast<int32_t>(r.params.uiCurBitRate),
                                 static_cast<uint16_t>(r.params.uiMinBitRate),
                                 static_cast<uint16_t>(r.params.uiMaxBitRate));
      s.bwm.SetBitrateRange(r.params.uiCurBitRate, static_cast<uint16_t>(r.params.uiMinBitRate),
                            static_cast<uint16_t>(r.params.uiMaxBitRate));
      s.cur_bitrate = static_cast<int32_t>(r.params.uiCurBitRate);
      s.recv_bitrate = static_cast<int32_t>(r.params.uiCurBitRate);
      from_receive = true;
    }
  });
  if (!bwm_done) configure_bwm();
  std::lock_guard lock(s.rtcp_lock);
  s.estimator.SetEnv(&s.env);
  s.estimator.bEnableTmmbr = p->bEnableTMMBR;
  s.estimator.connect_mode = p->eConnectMode;
  s.estimator.protect_type = p->eProtectType;
  s.estimator.SetDataChannel(p->bDataChannel);
  // With TMMBR in charge the bandwidth in these send parameters is not applied as the sending
  // rate.
  if (p->bEnableTMMBR == 1 && p->eStreamMode != 2) return kNetATEOk;
  if (!from_receive) {
    s.estimator.SetSendBitrate(static_cast<int32_t>(p->uiCurBandWidth), static_cast<int32_t>(p->uiMinBandWidth),
                               static_cast<int32_t>(p->uiMaxBandWidth));
    // Zero means no rate given: the estimator still gets the range, but the running rate stays.
    if (p->uiCurBandWidth != 0) {
      s.cur_bitrate = static_cast<int32_t>(p->uiCurBandWidth);
      s.recv_bitrate = static_cast<int32_t>(p->uiCurBandWidth);
    }
  }
  return kNetATEOk;
}

// Returns the set as last stored, including the packet length cap and the bMultiFrm change that
// SetSendParams made.
int32_t OVXVideoSendNetATE::GetSendParams(OVX_V_NetATE_SEND_PARAMS_STRU* p) {
  if (p == nullptr) return kNetATENullArgument;
  *p = impl_->params;
  return kNetATEOk;
}

int32_t OVXVideoSendNetATE::EnableRTCP(uint32_t enable) {
  auto& s = *impl_;
  s.enable_rtcp = enable;
  NETATE_LOG(s.env, kLogTmmbr, kLevelWarning, "bEnableRTCP: %u", enable);
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    r.recv_tmmbr_up = enable;
    // Switching RTCP off also marks the paired receive side for a reset; switching it on does not
    // clear that mark.
    if (enable == 0) r.reset_on_next = true;
    NETATE_LOG(s.env, kLogGeneral, kLevelInfo, "[OPS]RecvTmmbrUpZero: %u", enable);
  });
  return kNetATEOk;
}

int32_t OVXVideoSendNetATE::SetQRLConnectModeParam(uint32_t local_qrl, uint32_t remote_qrl) {
  auto& s = *impl_;
  // Either side being on puts the FEC into this mode, and a later call with two zeros does not
  // call it back. The local flag also enables the backlog rules in Send_GetRTP.
  if (local_qrl || remote_qrl) {
    std::lock_guard lock(s.queue_lock);
    s.fec.SetQrlConnectMode();
  }
  s.local_qrl = local_qrl;
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    r.qrl_mode = remote_qrl;
    r.net.qrl_loss = remote_qrl;
  });
  return kNetATEOk;
}

int32_t OVXVideoSendNetATE::SetOverAdjRate(float rate) {
  NETATE_LOG(impl_->env, kLogTmmbr, kLevelWarning, "fRate:%f", static_cast<double>(rate));
  // The factor multiplies the pacing budget, so zero, a negative value or NaN falls back to 1.0; a
  // zero budget would hold every packet.
  impl_->over_adjust = rate > 0 ? rate : 1.0f;
  impl_->overshoot_dc = rate;
  return kNetATEOk;
}

// Note the order, maximum first. Only the stored parameters change; the estimator and the
// bandwidth management keep the range they were given earlier.
void OVXVideoSendNetATE::SetBitrateRange(uint32_t max_kbps, uint32_t min_kbps) {
  NETATE_LOG(impl_->env, kLogTmmbr, kLevelWarning, "uiMaxBitrate:%u,uiMinBitrate:%u", max_kbps, min_kbps);
  impl_->params.uiMaxBandWidth = max_kbps;
  impl_->params.uiMinBandWidth = min_kbps;
}

// A positive value takes the place of the current bitrate in PacingHolds; zero or less returns the
// pacing to the current bitrate.
void OVXVideoSendNetATE::SetFlowCtrlBitrate(int32_t kbps) { impl_->flow_ctrl_bitrate = kbps; }

void OVXVideoSendNetATE::SetCurBitrate(int32_t kbps) {
  auto& s = *impl_;
  s.cur_bitrate = kbps;
  // At a rate of zero Send_GetRTP returns nothing, resends included, so old averages would
  // otherwise be shown for a stream that stands still.
  if (kbps == 0) {
    // Nothing may be sent: the send statistics start again.
    s.send_kbps = 0;
    s.packet_rate = 0;
    std::lock_guard stats(s.stats_lock);
    for (RateStat* r : {&s.send_rate_kbps, &s.send_frame_rate, &s.red_rate_stat, &s.packet_rate_stat, &s.put_rate_bps})
      *r = RateStat{};
  }
}

int32_t OVXVideoSendNetATE::GetRedRate() {
  std::lock_guard lock(impl_->queue_lock);
  // Same rule as in Send_PutFrame: without protection a leftover rate is cleared before anyone
  // reads it.
  if (impl_->fec.params().eProtectType == 0) impl_->fec.red_rate_ = 0;
  return impl_->fec.red_rate_;
}

void OVXVideoSendNetATE::AddMotionStat(uint32_t value) {
  // The motion of what this side encodes steers the ladder of the sender paired with our receive side.
  impl_->WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    // The receive side may have no sender of its own paired. The queue lock taken below belongs to
    // that sender, not to this object, and nests inside the pair lock.
    if (r.paired == nullptr) return;
    auto& s = r.paired->impl();
    std::lock_guard queue(s.queue_lock);
    s.ladder.AddMotion(value);
  });
}

// An RTCP channel counts as enabled without any codec; a media channel needs both a known
// protection type and codec type 1 or 2.
uint32_t OVXVideoSendNetATE::IsNetATEEnabled() const {
  const auto& s = *impl_;
  if (s.channel_type == OVX_V_NETATE_CHANNEL_RTCP) return 1;
  return IsNetATEProtection(s.params.eProtectType) && (s.params.eCodecType == 1 || s.params.eCodecType == 2) ? 1 : 0;
}

uint32_t OVXVideoSendNetATE::ChannelType() const { return impl_->channel_type; }

// ---------------------------------------------------------------------------------------------------
// Frame input and the RTP output queue.

int32_t OVXVideoSendNetATE::Send_PutFrame(const uint8_t* data, uint32_t length, const NetATEFrameInfo& frame,
                                          uint32_t flag_element, uint32_t* drop_flag) {
  auto& s = *impl_;
  // An empty frame is accepted and ignored even before set-up, and it is not counted.
  if (length == 0) return kNetATEOk;
  if (!s.initialised || s.pool == nullptr || (s.params.eCodecType != 1 && s.params.eCodecType != 2))
    return kNetATEBadCodec;
  const uint32_t now = s.env.NowMs();
  NETATE_LOG(s.env, kLogSend, kLevelDebug, "ssrc(%u) type(%u) len(%u) W(%u) H(%u) ts(%u)", s.divide.ssrc(),
             frame.uiFrameType, length, frame.uiWidth, frame.uiHeight, frame.uiTimeStamp);
  const bool key = frame.uiFrameType == 3;
  uint32_t recv_red = 0;
  // Fetched before queue_lock, to keep the pair lock outermost.
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) { recv_red = r.l_red_rate; });

  std::lock_guard lock(s.queue_lock);
  if (s.fec.params().eProtectType == 0) s.fec.red_rate_ = 0;
  // The TMMBR rate is capped at 100 before it competes with the FEC's own rate: 150 against 60
  // gives 100, 30 against 60 gives 60.
  uint32_t red = static_cast<uint32_t>(std::max(std::min(s.fec.tmmbr_red_rate_, 100), s.fec.red_rate_));
  if (!FecProtection(s.params.eProtectType)) red = 0;
  FrameProtection plan;
  plan.frame_type = frame.uiFrameType;
  plan.red_rate = red;
  // A negative loss rate is read as no loss, since the plan's field is unsigned.
  plan.loss_rate = static_cast<uint32_t>(std::max(0, s.fec.loss_rate_));
  plan.height = frame.uiHeight;
  plan.rtt_ms = s.rtt_ms;
  plan.recv_red_rate = s.params.eCodecType == 1 ? recv_red : 0;
  if (s.params.eProtectType == static_cast<uint32_t>(Protection::kSec5)) {
    // A plan made for two frames serves the next frame as well.
    if (s.sec5_reuse) {
      plan.plan_flag = 1;
      s.sec5_reuse = false;
    } else {
      // The code length is computed from the frame size, the packet size (1200 when none is set),
      // the mean loss as a fraction and the round trip: a mean of 5 goes in as 0.05.
      s.sec5_plan = CalcCodelength(length, s.params.uiMaxPktLen ? s.params.uiMaxPktLen : 1200, s.sec5_loss_mean / 100.0,
                                   s.params.eProtectType, s.rtt_ms, s.params.bMultiFrm != 0);
      // If the plan spans two frames, the next call takes the branch above and uses it once more;
      // both calls then set plan_flag.
      s.sec5_reuse = s.sec5_plan.two_frames;
      plan.plan_flag = s.sec5_plan.two_frames ? 1 : 0;
    }
    plan.source_hint = s.sec5_plan.media;
    plan.repair_hint = s.sec5_plan.repair;
  }
  uint32_t mask = kExtNone;
  // With the extension switch off the mask stays empty, whatever the single switches say.
  if (s.ext_switch) {
    mask |= kExtHarq;
    if (s.stream_tag_switch) mask |= kExtStreamTag;
    if (flag_element) mask |= kExtFlag;
    if (key && s.stream_id_switch && s.divide.stream_id_ != 0) mask |= kExtStreamId;
  }
  ++s.frames_put;
  s.bytes_put += length;
  s.RecordPut(now, length, red);
  const uint16_t first_seq = s.divide.next_seq();
  FrameDesc desc{frame.uiFrameType, frame.uiTimeStamp, frame.uiWidth, frame.uiHeight,
                 frame.usRotation,  frame.ucCamera,    frame.ucFlip};
  uint32_t nri = 0;
  // Still under queue_lock, because it appends to the list that Send_GetRTP walks and advances the
  // sequence counter.
  const int32_t result = s.divide.InputFrame(s.params.eCodecType == 2, s.pool, data, length, plan, desc, mask, &nri);
  if (result != 0) NETATE_LOG(s.env, kLogSend, kLevelError, "InputFrame err ret %d", result);
  if (key) {
    std::lock_guard log(s.log_lock);
    AppendRange(s.key_frame_log, first_seq, static_cast<uint16_t>(s.divide.next_seq() - 1));
  }
  // Unsigned subtraction gives the right duration even if the millisecond counter wrapped in
  // between.
  const uint32_t took = s.env.NowMs() - now;
  s.put_ms_last = took;
  s.put_ms_max = std::max(s.put_ms_max, took);
  s.put_ms_min = std::min(s.put_ms_min, took);
  if (s.slow_put_threshold_ms && took > s.slow_put_threshold_ms) ++s.slow_puts;
  s.RecordPutEnd(now, took, result == 0, nri);
  // The drop hint is reported only with bEnableARS set to 1; the flag itself is written by
  // Send_GetRTP and WhetherDropNextFrame.
  if (drop_flag) *drop_flag = s.params.bEnableARS == 1 ? s.need_drop.load() : 0;
  return result;
}

// Copies at most kMaxRtpPacketBytes, so the caller's buffer has to be that large. The packet
// itself stays in the list for later resends.
void OVXVideoSendNetATE::Impl::CopyOut(const NetATEPack* p, uint8_t* buffer, uint32_t* length) {
  const uint32_t n = std::min<uint32_t>(p->length, kMaxRtpPacketBytes);
  std::memcpy(buffer, p->data, n);
  *length = n;
}

// Searches from the oldest packet on; the caller holds the queue and pool locks. The number is
// compared before the stop test, so the last sent packet can be found too.
NetATEPack* OVXVideoSendNetATE::Impl::FindInHistory(uint16_t seq) {
  for (NetATEPack* p = pool->filled.head; p != nullptr; p = p->next) {
    if (p->seq() == seq) return p;
    if (p == last_sent) break;  // packets after it were never sent
  }
  return nullptr;
}

// Does the accounting for each packet that leaves, new, repeated or resent. It is called after the
// queue locks are released, and takes the RTCP and stats locks one after the other, not nested.
void OVXVideoSendNetATE::Impl::FinishPacket(uint8_t* buffer, uint32_t length, uint32_t now) {
  cumulative_bytes += length;
  {
    std::lock_guard lock(rtcp_lock);
    ++rtcp.sender_packets_;
    // Leaves out the fixed 12-byte RTP header: a 1212-byte packet adds 1200. Anything shorter adds
    // nothing instead of wrapping.
    rtcp.sender_octets_ += length > 12 ? length - 12 : 0;
  }
  bytes_sent += length;
  if (ext_switch && divide.harq_id_ != 0) {
    // Only a packet that carries the send-information element gets the values, inside the element.
    if (auto h = ovx_rtp::ParseRtpHeader(std::span<const uint8_t>(buffer, length))) {
      // Eleven bytes are needed because the two 4-byte values start at offsets 3 and 7.
      if (auto e = ovx_rtp::FindExtensionElement(*h, divide.harq_id_); e && e->data.size() >= 11) {
        // The parsed element is a read-only view into this same buffer; its offset gives the
        // writable address.
        uint8_t* d = buffer + (e->data.data() - buffer);
        ovx_rtp::PutU32(d + 3, now);
        // The total already includes this packet, since it was added at the top.
        ovx_rtp::PutU32(d + 7, cumulative_bytes);
      }
    }
  }
  std::lock_guard stats(stats_lock);
  // The first packet opens the window, so the time before anything was sent does not lower the
  // first rate.
  if (!send_window_armed) {
    send_window_armed = true;
    send_rate_window_start = now;
  }
  send_rate_window_bytes += length;
  ++send_packets_window;
  const uint32_t elapsed = now - send_rate_window_start;
  if (elapsed >= 1000) {
    // Bits per millisecond are kbit/s: 125000 bytes in 1000 ms give 1000. The window closes only
    // when a packet leaves, so after a pause it is longer and the rate lower.
    send_kbps = static_cast<uint32_t>(send_rate_window_bytes * 8 / elapsed);
    packet_rate = send_packets_window * 1000 / elapsed;
    send_rate_kbps.Record(send_kbps);
    // The 0.2 lifts values just under a whole number before the cut: 29.9 becomes 30, while 29.5
    // stays 29. The frames were counted by RecordPut.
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

// Called with queue_lock held; stats_lock nests inside it. The frame count raised here is read and
// cleared by FinishPacket.
void OVXVideoSendNetATE::Impl::RecordPut(uint32_t now, uint32_t length, uint32_t red) {
  std::lock_guard stats(stats_lock);
  red_rate_stat.Record(red);
  ++send_window_frames;
  if (!put_rate_started) {
    put_rate_started = true;
    put_rate_start = put_mean_start = now;
  }
  put_rate_bytes += length;
  if (const uint32_t elapsed = now - put_rate_start; elapsed > 1000) {
    // Gives bits per second, not kbit/s: 150000 bytes in 1200 ms are 1000000. GetSendNetStatus
    // divides by 1000.
    put_rate_bps.Record(static_cast<uint32_t>(put_rate_bytes * 8000 / elapsed));
    put_rate_bytes = 0;
    put_rate_start = now;
  }
  // Frames per second over at least a second of the engine's tick.
  const uint64_t tick = static_cast<uint64_t>(env.clock ? env.clock->NowMs() : now);
  // Zero marks a window that has not started yet.
  if (input_rate_start == 0) input_rate_start = tick;
  ++input_frames;
  if (tick - input_rate_start >= 1000) {
    frame_input_rate = static_cast<uint32_t>(input_frames * 1000 / (tick - input_rate_start));
    input_frames = 0;
    input_rate_start = tick;
  }
}

void OVXVideoSendNetATE::Impl::RecordPutEnd(uint32_t now, uint32_t took, bool accepted, uint32_t nri) {
  std::lock_guard stats(stats_lock);
  put_ms_sum += took;
  if (now - put_mean_start > 1000 && frames_put != 0) {
    // Total time over total frames, rounded to nearest: 37 ms over 10 frames gives 4.
    put_ms_mean = static_cast<uint32_t>(static_cast<double>(put_ms_sum) / static_cast<double>(frames_put) + 0.5);
    put_mean_start = now;
  }
  if (accepted) ++(nri >= 2 ? frames_high_nri : frames_low_nri);
}

int32_t OVXVideoSendNetATE::Impl::Carry() const {
  // Unused budget of the last windows may be spent later, up to a cap above the current rate.
  const double c = cur_bitrate.load() <= 768 ? 1.4 : 1.2;
  // Rate in kbit/s times 100 ms gives bits: at 768 and a factor of 1.0 the cap is 107520, at 1000
  // it is 120000.
  const int32_t cap = static_cast<int32_t>(c * over_adjust.load() * cur_bitrate.load() * 100);
  int32_t best = 0, sum = 0;
  for (int i = 0, at = spare_index; i < 4; ++i) {
    // Steps back through the ring of five, newest window first; from index 0 the order is 4, 3, 2,
    // 1.
    at = (at + 4) % 5;
    // A zero marks an overspent or unused window and ends the chain, so credit from before it is
    // lost.
    if (spare_history[at] == 0) break;
    sum += spare_history[at];
    // Entries can be negative, so the best running sum counts, not the last one: 3000, -1000, 5000
    // gives 3000, 2000, 7000 and so 7000.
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
  const int32_t rate = flow_ctrl_bitrate > 0 ? flow_ctrl_bitrate.load() : cur_bitrate.load();
  const double f = over_adjust.load();
  const int64_t spent = int64_t{pace_window_bytes} * 8;
  const uint32_t elapsed = now - pace_window_start;
  // At 1000 kbit/s and a factor of 1.0 the window allows 105000 bits, plus the carried credit.
  const double budget = rate * f * 105 / 100 * 100 + carry_bits;
  if (static_cast<double>(spent) >= budget) {
    if (elapsed < 100) return true;
    // The zero makes the Carry call below return 0, so an overspent window leaves no credit for
    // the next one.
    spare_history[spare_index] = 0;
    spare_index = (spare_index + 1) % 5;
    // What went over the budget is charged to the next window: 120000 bits spent against 105000
    // leaves 15000 bits, or 1875 bytes.
    const int64_t excess = spent - static_cast<int64_t>(rate * f * 105) - carry_bits;
    pace_window_bytes = excess > 0 ? static_cast<uint32_t>(excess / 8) : 0;
    // Moved by exactly one window rather than to now, so time already past it counts for the next
    // one.
    pace_window_start += 100;
    carry_bits = Carry();
    return true;
  }
  if (elapsed > 100) {
    // The saving is measured against 100 %, not 105 %: at 1000 kbit/s, 80000 bits spent save
    // 20000, while 104000 record -4000.
    spare_history[spare_index] = static_cast<int32_t>(rate * f * 100 - static_cast<double>(spent));
    pace_window_start = now;
    pace_window_bytes = 0;
    spare_index = (spare_index + 1) % 5;
    carry_bits = Carry();
  }
  // At 1000 kbit/s this is 10000 bits, or 1250 bytes, and twice that after a packet of importance
  // 2.
  const int64_t burst_limit = static_cast<int64_t>(burst_multiplier * rate * f * 10);
  if (int64_t{burst_bytes} * 8 >= burst_limit) {
    // A full burst still makes this pull wait after its 10 ms are over; only the next pull starts
    // on the fresh burst.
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
  // No packet is not an error: the caller sees it by a length of zero, here as in every later
  // early return.
  if (!s.initialised || buffer == nullptr) return kNetATEOk;
  const uint32_t now = s.env.NowMs();
  const int32_t actual = s.ActualSendRate(now);
  // The rate rules run at most once per 40 ms, however often the sending thread pulls.
  if (now - s.last_rate_rules_ms > 40) {
    // The socket's backlog and the Wi-Fi signal steer the rate before anything more goes out.
    s.last_rate_rules_ms = now;
    // A signal value of 0 means that none was reported, so the Wi-Fi rule is skipped.
    const bool wifi = s.wifi_rssi != 0;
    const bool backlog = s.local_qrl == 1 && s.params.bDataChannel == 0;
    if (wifi || backlog)
      s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
        if (wifi) r.SetWiFiRate(s, now);
        if (backlog) r.SetRateByUnsentPktCount(s, now);
      });
  }
  if ((s.local_qrl != 0 && s.unsent_pkt_count > 50) || s.cur_bitrate.load() == 0) {
    NETATE_LOG(s.env, kLogSend, kLevelDebug, "return packet _iUnsentPktCount= %d", s.unsent_pkt_count.load());
    return kNetATEOk;
  }
  {
    // More really leaving than the rate allows: the encoder should skip a frame.
    const int32_t cur = s.cur_bitrate.load();
    // ActualSendRate returns 0 where it does not measure, so no drop follows then. At 1000 kbit/s
    // type 32 asks for a drop from 1081, the others without shaping from 1101.
    bool drop = false;
    if (s.params.eProtectType == 32)
      drop = actual > cur * 1.08;
    else if (s.params.bDateTrafficShaping == 0)
      drop = actual > cur * 1.1;
    s.need_drop = drop ? 1 : 0;
    if (drop && (!s.drop_logged || now - s.last_drop_log_ms > 500)) {
      s.drop_logged = true;
      s.last_drop_log_ms = now;
      NETATE_LOG(s.env, kLogTmmbr, kLevelDebug,
                 "bNeedDropFrame:%d, iActualBitrate:%4d, iCurBitrate:%4d, uiMaxBandWidth:%4u", 1, actual, cur,
                 s.params.uiMaxBandWidth);
    }
  }
  // Pacing comes before the resend ring, so retransmissions spend the same budget as new packets.
  if (s.params.bDateTrafficShaping == 1 && s.PacingHolds(now)) return kNetATEOk;
  bool taken = false;
  if (!s.protect_31_23) {
    // Same lock order as in AddNackList; taking them in another order could deadlock the two
    // threads.
    std::lock_guard nack(s.nack_lock);
    std::lock_guard queue(s.queue_lock);
    std::lock_guard pool(s.pool->lock);
    if (NetATEPack* p = s.NextNackPacket()) {
      const uint16_t seq = p->seq();
      NETATE_LOG(s.env, kLogSend, kLevelDebug, "Nack_Log: resend rtp nacksn:%u, uiCurrentTS:%u", seq,
                 p->rtpTimestamp());
      s.CopyOut(p, buffer, length);
      // A resend moves the packet's send position up to now, while firstSendTime stays, so its age
      // still counts from the first sending.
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
    // The marked packet goes out one extra time before anything new; clearing the mark keeps it
    // from being sent again and again.
    if (s.repeat != nullptr) {
      s.CopyOut(s.repeat, buffer, length);
      s.repeat->sendPosition = s.last_sent_seq;
      ++s.repeat_count;
      s.repeat = nullptr;
      taken = true;
    } else {
      // Sent packets stay in the list, so the next new one is the successor of last_sent, or the
      // head before the first.
      NetATEPack* next = s.last_sent ? s.last_sent->next : s.pool->filled.head;
      if (next != nullptr) {
        s.CopyOut(next, buffer, length);
        // The subtraction is limited to what is counted, so the unsigned total cannot wrap below
        // zero.
        s.divide.queued_bytes_ -= std::min<uint32_t>(s.divide.queued_bytes_, next->length);
        next->firstSendTime = now;
        // Must come before last_sent_seq changes: it records the number sent just before this
        // packet. With 99 last sent, packet 100 gets position 99, and AddNackList compares that
        // with the key-frame mark.
        next->sendPosition = s.last_sent_seq;
        s.last_sent_seq = next->seq();
        s.last_sent = next;
        s.burst_multiplier = (next->importance == 2 && s.params.bDataChannel == 0) ? 2 : 1;
        taken = true;
      }
      // Trim the retransmission history; waiting packets count towards its size too.
      if (taken && s.pool->filled.count > static_cast<int32_t>(std::max<uint32_t>(s.params.uiARQMaxStorePktCount, 1))) {
        NetATEPack* head = s.pool->filled.head;
        PackListUnlink(s.pool->filled, head);
        // If the packet just sent is itself the head, the next pull starts at the new head, which
        // is the one that followed it.
        if (head == s.last_sent) s.last_sent = nullptr;
        if (head == s.repeat) s.repeat = nullptr;
        // The mark moves only forward, in wrapping sequence order, so dropping an old packet
        // cannot undo a newer mark.
        if (!s.have_key_frame_sn || ovx_rtp::SeqDiff(head->sendPosition, s.last_key_frame_sn) > 0) {
          s.last_key_frame_sn = head->sendPosition;
          s.have_key_frame_sn = true;
        }
        OVX_NetATE_PacketPool_ReleasePack(head);
      }
    }
  }
  if (taken) {
    // The same condition as at the start of ActualSendRate, the reader of this list; in other
    // modes the list would grow without being trimmed.
    if (s.params.bDateTrafficShaping == 0 || s.params.eProtectType == 32) {
      std::lock_guard queue(s.queue_lock);
      s.sent_list.emplace_back(now, *length);
      s.sent_list_bytes += *length;
    }
    s.pace_window_bytes += *length;
    // These totals build up only for H.265 on the data channel at the maximum rate; any other
    // packet clears them, so DropFramebyBitRateDataConf starts from zero.
    if (s.params.eCodecType == 2 && s.params.bDataChannel == 1 &&
        s.cur_bitrate.load() >= static_cast<int32_t>(s.params.uiMaxBandWidth)) {
      s.shaping_bytes += *length;
      s.traffic_bytes += *length;
    } else {
      s.shaping_bytes = 0;
      s.traffic_bytes = 0;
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
  while (sent_list.size() >= 2 && now - sent_list[1].first > 800) {
    sent_list_bytes -= sent_list.front().second;
    sent_list.pop_front();
  }
  if (sent_list.empty()) return 0;
  uint64_t bytes = sent_list_bytes;
  const bool boundary = now - sent_list.front().first > 800;
  // The front packet only dates the span; its bytes left before it. With it 900 ms back and 90000
  // bytes after it, the rate is 800 kbit/s.
  if (boundary) bytes -= sent_list.front().second;
  // A long list gives up its front packet too; the local byte sum already left it out, and the
  // span is then dated by the next one.
  if (sent_list.size() > 300 && boundary) {
    sent_list_bytes -= sent_list.front().second;
    sent_list.pop_front();
  }
  const uint32_t age = now - sent_list.front().first;
  // Zero means no verdict: the span is too short to judge, or too old to describe the present.
  if (age <= 500 || age >= 1500) return 0;
  // Bytes waiting to be resent or sent count as well, so a growing backlog raises the rate before
  // it leaves.
  return static_cast<int32_t>((bytes + arq_bytes + divide.queued_bytes_) * 8 / age);
}

// Takes requests in arrival order and skips those whose packet has left the history. The caller
// holds the nack, queue and pool locks.
NetATEPack* OVXVideoSendNetATE::Impl::NextNackPacket() {
  while (nack_read != nack_write) {
    const NackEntry e = nack_ring[nack_read];
    // The total may have been cleared meanwhile, so it is checked first; subtracting blindly could
    // wrap it.
    if (arq_bytes >= e.length)
      arq_bytes -= e.length;
    else
      NETATE_LOG(env, kLogTmmbr, kLevelInfo, "ARQByte:%u < current length:%u", arq_bytes, e.length);
    nack_read = (nack_read + 1) % kNackRingEntries;
    if (NetATEPack* p = FindInHistory(e.seq)) return p;
  }
  return nullptr;
}

void OVXVideoSendNetATE::Impl::AddNackList(const uint16_t* list, int count, uint32_t* key_frame) {
  if (list == nullptr || count <= 0) return;
  std::lock_guard nack(nack_lock);
  const uint16_t last = list[count - 1];
  // Until the peer shows it sends whole lists, a list's final entry only marks where it ends.
  if (!whole_list) {
    if (count == 1) whole_list = true;
    // A peer that asks again for the number that closed its previous list means its final entries
    // as requests. After 10, 12, 15 only 10 and 12 are served; a following 15, 20 turns the flag
    // on, and both count.
    for (int i = 0; i + 1 < count && !whole_list; ++i) whole_list = list[i] == last_nack_end;
  }
  const int n = whole_list ? count : count - 1;
  // Stored only after the loop above, which needs the end of the previous list.
  last_nack_end = last;
  const uint32_t now = env.NowMs();
  const uint32_t rtt = std::clamp<uint32_t>(rtt_ms, 15, 400);
  // Four round trips, but between one and three seconds: 100 ms gives 1000, 500 ms gives 2000.
  const uint32_t age_limit = std::clamp<uint32_t>(4 * rtt_ms, 1000, 3000);
  const int32_t cur = cur_bitrate;
  // On the data channel packets may be much older, and a slower rate allows more: 20 s from 128
  // kbit/s, 40 s from 64, else 60 s.
  const uint32_t data_limit = cur >= 128 ? 20000 : cur >= 64 ? 40000 : 60000;
  bool key = false;
  {
    std::lock_guard queue(queue_lock);
    std::lock_guard p(pool->lock);
    std::lock_guard log(log_lock);
    NackRunLog requests(nack_log);
    for (int i = 0; i < n && !key; ++i) {
      // One ring entry stays unused, because equal read and write positions mean an empty ring.
      if ((nack_write + 1) % kNackRingEntries == nack_read) break;  // full: the rest is dropped
      const uint16_t seq = list[i];
      NETATE_LOG(env, kLogRecv, kLevelDebug,
                 "Nack_Log:recv nack _nackSequenceNumbersLength %d, NackList[%d]:%u tempindex:%d,_NackWriteindex:%d", n,
                 i, seq, nack_read, nack_write);
      requests.Add(seq, i == n - 1);
      bool queued = false;
      // A number already waiting is not queued twice, so its bytes are counted once.
      for (int at = nack_read; at != nack_write && !queued; at = (at + 1) % kNackRingEntries)
        queued = nack_ring[at].seq == seq;
      if (queued) continue;
      NetATEPack* packet = FindInHistory(seq);
      if (packet == nullptr) continue;
      // Two conditions: the packet went out at or after the key-frame mark, and it was not
      // requested within the last 1.1 round trips. At 100 ms a repeated request counts only after
      // more than 110 ms.
      const bool may = (!have_key_frame_sn || ovx_rtp::SeqDiff(packet->sendPosition, last_key_frame_sn) >= 0) &&
                       (packet->lastNackTime == 0 || now - packet->lastNackTime > static_cast<uint32_t>(rtt * 1.1));
      NETATE_LOG(env, kLogRecv, kLevelDebug,
                 "Nack_Log:recv NackList[%d]:%u,uiLastNetSeq:%u,NackList[%d]:%u,_usLastKeyFrameNetSN %u,"
                 "timeNowTemp:%u,ulastResendtime:%u,curRtt:%u,ARQForTimeOut:%d",
                 i, seq, unsigned{packet->sendPosition}, count - 1, last, unsigned{last_key_frame_sn}, now,
                 packet->lastNackTime, rtt, may ? 1 : 0);
      if (!may) continue;
      // A packet this old is better replaced by a key frame than sent again.
      const uint32_t age = now - packet->firstSendTime;
      if ((params.bDataChannel == 0 && age > age_limit) || (params.bDataChannel != 0 && age > data_limit)) {
        key = true;
        NETATE_LOG(env, kLogTmmbr, kLevelInfo, "Nack_Log:Fir, timedif(%u) > %u", age,
                   params.bDataChannel ? data_limit : age_limit);
        // The remaining requests are left out, since the key frame makes resending them pointless.
        break;
      }
      arq_bytes += packet->length;
      nack_ring[nack_write] = NackEntry{seq, last, packet->length};
      NETATE_LOG(env, kLogRecv, kLevelDebug, "Nack_Log:recv , add to  _nacklist[%d].usSeq=%u, timeouttemp:%u",
                 nack_write, seq, age);
      nack_write = (nack_write + 1) % kNackRingEntries;
      // Zero means never requested, so a clock reading of 0 is stored as 1.
      packet->lastNackTime = now ? now : 1;
    }
  }
  // The limit is 600 ms of the current rate: 1000 kbit/s times 75 is 75000 bytes, or 600000 bits.
  // Beyond it a key frame is asked for.
  if (cur > 0 && params.bDataChannel == 0 && arq_bytes > static_cast<uint32_t>(cur) * 75) {
    key = true;
    NETATE_LOG(env, kLogTmmbr, kLevelInfo,
               "Nack_Log:Fir, ARQByte(%u) > maxAccumulativeByte(%d),_iRecvBitrate:%d, _iCurBitrate:%d", arq_bytes,
               cur * 75, recv_bitrate, cur);
  }
  // Ignored when the list ends at or before the mark, as an earlier key frame request covers it.
  // Otherwise the mark moves to the last number sent and the waiting resends are discarded.
  if (key && (!have_key_frame_sn || ovx_rtp::SeqDiff(last, last_key_frame_sn) > 0)) {
    if (key_frame) *key_frame = 1;
    last_key_frame_sn = last_sent_seq;
    have_key_frame_sn = true;
    nack_read = nack_write;
    arq_bytes = 0;
  }
  nack_pending = nack_read != nack_write;
}

int32_t OVXVideoSendNetATE::SelectStreamTag(const int16_t* values, uint32_t count, uint32_t divisor) {
  auto& s = *impl_;
  // Stays -1 unless some value fits; 0 is itself a multiple and a valid tag. With 5, 10 and 7 and
  // divisor 5 the result is 10.
  int32_t best = -1;
  if (values && divisor != 0) {
    for (uint32_t i = 0; i < count; ++i)
      if (values[i] >= 0 && values[i] % static_cast<int32_t>(divisor) == 0) best = std::max<int32_t>(best, values[i]);
  }
  std::lock_guard lock(s.queue_lock);
  s.divide.stream_tag_ = best >= 0 ? static_cast<uint16_t>(best) : 0xFFFF;
  s.stream_tag_switch = best >= 0 ? 1 : 0;
  return kNetATEOk;
}

// Counts timestamp changes after the last sent packet: if it has timestamp 1 and 1, 2, 2, 3 wait,
// the result is 2, so a partly sent frame is not counted. Takes the queue and pool locks, so
// callers must not hold them.
uint32_t OVXVideoSendNetATE::GetUnsentFrameCount() {
  auto& s = *impl_;
  std::lock_guard queue(s.queue_lock);
  std::lock_guard pool(s.pool->lock);
  if (s.last_sent == nullptr) return 0;
  uint32_t frames = 0;
  uint32_t ts = s.last_sent->rtpTimestamp();
  for (NetATEPack* p = s.last_sent; p != nullptr; p = p->next) {
    if (p->rtpTimestamp() != ts) {
      ++frames;
      ts = p->rtpTimestamp();
    }
  }
  return frames;
}

void OVXVideoSendNetATE::WhetherDropNextFrame() {
  auto& s = *impl_;
  const uint32_t frames = GetUnsentFrameCount();
  // On the data channel a second waiting frame is enough, or a fourth with bBandWidthRiseCtrl;
  // otherwise eight are needed.
  const bool drop = s.params.bDataChannel ? frames > (s.params.bBandWidthRiseCtrl ? 3u : 1u) : frames >= 8;
  if (drop)
    NETATE_LOG(s.env, kLogTmmbr, kLevelWarning, " traffic need drop next frame -iCurBitrate:%4d,uiFrameNum:%4u ",
               s.cur_bitrate.load(), frames);
  // Overwrites the same flag that Send_GetRTP sets from the measured rate; the latest writer
  // decides.
  s.need_drop = drop ? 1 : 0;
}

uint32_t OVXVideoSendNetATE::NeedDropNextFrame() const { return impl_->need_drop; }
uint32_t OVXVideoSendNetATE::TrafficShapingEnabled() const { return impl_->params.bEnableARS; }

void OVXVideoSendNetATE::Impl::UpdateOvershootBiteDataConf() {
  const double cur = cur_bitrate.load();
  const double f = cur <= 768 ? 1.2 : 1.0;
  const double c = overshoot_dc.load();
  int64_t sum = 0;
  uint32_t at = overshoot_index;
  for (int n = 0; n < 4; ++n) {
    // Walks back over the last four one-second windows, newest first, like Carry does for the 100
    // ms ones.
    at = (at + 4) % 5;
    const int32_t entry = overshoot_history[at];
    if (entry == 0) {
      // A zero entry wipes the whole credit, including what newer windows had added.
      overshoot_credit = 0;
      break;
    }
    sum = std::max<int64_t>(sum + entry, 0);
    // Bits of one second: 1000 kbit/s with factors of 1.0 caps at 1000000. At 384 kbit/s or less
    // the cap is not applied.
    const int64_t cap = static_cast<int64_t>(f * c * cur * 1000);
    if (cur > 384 && sum > cap) {
      NETATE_LOG(env, kLogTmmbr, kLevelDebug,
                 "There are a large numher of maintenance bandwidth. uiOvershootBiteSum = %lld",
                 static_cast<long long>(sum));
      overshoot_credit = static_cast<int32_t>(std::min<int64_t>(cap, INT32_MAX));
      break;
    }
    overshoot_credit = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
  }
  NETATE_LOG(env, kLogTmmbr, kLevelDebug,
             "CAsFrameDropper::UpdateOvershootBite, m_dwMaintenanceOvershootBite =%d , uiOvershootBiteSum =%lld ",
             overshoot_credit, static_cast<long long>(sum));
}

// Returns 1 when the next frame should be dropped. A level over about a second is checked first,
// then one over a frame interval; both use the byte totals that Send_GetRTP fills.
int32_t OVXVideoSendNetATE::DropFramebyBitRateDataConf(uint32_t now, uint32_t interval) {
  auto& s = *impl_;
  const double cur = s.cur_bitrate.load();
  const double c = s.overshoot_dc.load();
  // Second level: what a second of the rate allows, with the credit of earlier windows.
  const uint32_t d1 = now - s.shaping_start;
  const uint64_t b1 = uint64_t{s.shaping_bytes.load()} * 8;
  // Compared with the elapsed time's share, not a full second: 500 ms at 1000 kbit/s allows 500000
  // bits plus the credit.
  if (static_cast<double>(b1) >= d1 * cur * c + s.overshoot_credit) {
    s.overshoot_history[s.overshoot_index] = 0;
    s.overshoot_index = (s.overshoot_index + 1) % 5;
    if (d1 < 1000) {
      NETATE_LOG(s.env, kLogTmmbr, kLevelDebug,
                 "second level drop 1, _dwTrafficMaintenanceIndex =%u , _dwShappingSendByte =%u Bytes",
                 s.overshoot_index, s.shaping_bytes.load());
      return 1;
    }
    NETATE_LOG(s.env, kLogTmmbr, kLevelDebug,
               "second level drop 2, _dwTrafficMaintenanceIndex =%u, _dwShappingSendByte =%u Bytes", s.overshoot_index,
               s.shaping_bytes.load());
    s.shaping_start += 1000;
    // The overshoot moves into the next second: 1200000 bits against 1000000 leave 200000 bits, or
    // 25000 bytes.
    const int64_t excess = static_cast<int64_t>(b1) - static_cast<int64_t>(c * 1000 * cur) - s.overshoot_credit;
    s.shaping_bytes = static_cast<uint32_t>(std::max<int64_t>(excess, 0) / 8);
    // The newest entry is the zero written above, so the credit is cleared here.
    s.UpdateOvershootBiteDataConf();
    return 1;
  }
  const int64_t allowed = static_cast<int64_t>(cur * c * 1000);
  // Rewritten on each call while the window is open; the value becomes final when the index moves
  // on.
  s.overshoot_history[s.overshoot_index] =
      allowed >= static_cast<int64_t>(b1) ? static_cast<int32_t>(std::min<int64_t>(allowed - b1, INT32_MAX)) : 0;
  // Low rates close their window after a third of a second already.
  if (d1 > 1000 || (cur <= 384 && d1 > 333)) {
    s.overshoot_index = (s.overshoot_index + 1) % 5;
    NETATE_LOG(s.env, kLogTmmbr, kLevelDebug,
               "has sended, _dwTrafficMaintenanceIndex =%u, _dwShappingSendByte =%u Bytes", s.overshoot_index,
               s.shaping_bytes.load());
    s.shaping_bytes = 0;
    s.shaping_start = now;
    // Comes after the index step, so that the window just closed is the newest one read.
    s.UpdateOvershootBiteDataConf();
    return 0;
  }
  // Frame level: a frame interval's share, generous while the rate sits at the maximum.
  const double k = cur >= s.params.uiMaxBandWidth ? 5.0 : 1.0;
  const uint32_t d2 = now - s.traffic_start;
  // At the maximum rate of 1000 kbit/s, 40 ms allow 200000 bits; below the maximum the same 40 ms
  // allow a fifth of the rate's share at the maximum.
  const int64_t allowance = static_cast<int64_t>(cur * c * k * 1.0 * d2);
  const uint64_t b2 = uint64_t{s.traffic_bytes.load()} * 8;
  if (static_cast<int64_t>(b2) >= allowance) {
    if (d2 < interval) {
      NETATE_LOG(s.env, kLogTmmbr, kLevelDebug, "frame level drop 1, _dwTrafficSendByte =%u Bytes, diffTrafficTime =%u",
                 s.traffic_bytes.load(), d2);
      return 1;
    }
    NETATE_LOG(s.env, kLogTmmbr, kLevelDebug, "frame level drop 2, _dwTrafficSendByte =%u Bytes, diffTrafficTime =%u",
               s.traffic_bytes.load(), d2);
    // Only what goes beyond one interval at the plain rate is carried on, without the factor of 5.
    const int64_t rest = static_cast<int64_t>(b2) - static_cast<int64_t>(cur * interval);
    s.traffic_bytes = static_cast<uint32_t>(std::max<int64_t>(rest, 0) / 8);
    s.traffic_start += interval;
    return 1;
  }
  // A full interval within its allowance starts afresh; unused bytes are not carried over at this
  // level.
  if (d2 > interval) {
    s.traffic_bytes = 0;
    s.traffic_start = now;
  }
  return 0;
}

void OVXVideoSendNetATE::SetUnsentPktCount(int32_t count) {
  // Saved before the overwrite, so the previous reading survives one call.
  impl_->prev_unsent_pkt_count = impl_->unsent_pkt_count;
  impl_->unsent_pkt_count = count;
}
void OVXVideoSendNetATE::SetSocketUnsentDataLen(int32_t bytes) { impl_->socket_unsent_bytes = bytes; }

void OVXVideoSendNetATE::SetWIFIInfo(int32_t rssi, int32_t link_speed, int32_t frequency, const char* bssid) {
  auto& s = *impl_;
  char text[sizeof(s.wifi_bssid)];
  // Cut to the stored size first, so that a long name still equals its stored copy on the next
  // call.
  std::snprintf(text, sizeof(text), "%s", bssid ? bssid : "");
  bool changed;
  {
    std::lock_guard lock(s.rtcp_lock);
    s.wifi_rssi = rssi;
    s.wifi_link_speed = link_speed;
    s.wifi_frequency = frequency;
    changed = std::strcmp(text, s.wifi_bssid) != 0;
    std::memcpy(s.wifi_bssid, text, sizeof(text));
  }
  // Runs after rtcp_lock is released, so the key frame callback is not called under it.
  if (changed) {
    // A new access point: what the decoder had may be gone.
    s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
      NETATE_LOG(s.env, kLogTmmbr, kLevelWarning, "AP CHANGED!");
      s.fir_needed = 1;
      if (r.callbacks.fxnKeyFrameRequest) r.callbacks.fxnKeyFrameRequest(r.context);
    });
  }
  NETATE_LOG(s.env, kLogTmmbr, kLevelWarning, "RSSI %d, linkspeed %d, frequency %d,WIFIBSSID %s", rssi, link_speed,
             frequency, text);
}

// The first argument is ignored. The function and its two user halves are replaced under one lock,
// so they stay a matching set.
int32_t OVXVideoSendNetATE::SenderTmmbrCallback(void*, uint32_t low, uint32_t high, NetATESenderTmmbrFxn callback) {
  auto& s = *impl_;
  std::lock_guard lock(s.rtcp_lock);
  s.tmmbr_callback = callback;
  s.tmmbr_user_low = low;
  s.tmmbr_user_high = high;
  return kNetATEOk;
}

void OVXVideoSendNetATE::RegisterForceKeyFrameCallback(NetATEForceKeyFrameFxn callback, uint64_t user_id) {
  auto& s = *impl_;
  std::lock_guard lock(s.rtcp_lock);
  s.key_frame_callback = callback;
  s.key_frame_user = user_id;
}

void OVXVideoSendNetATE::SetAssignedTMMBR(uint32_t kbps) {
  std::lock_guard lock(impl_->rtcp_lock);
  // Values above INT32_MAX are capped, because the field is signed.
  impl_->assigned_tmmbr = static_cast<int32_t>(std::min<uint32_t>(kbps, INT32_MAX));
  impl_->assigned_pending = true;
}

void OVXVideoSendNetATE::SetSending(uint32_t sending) {
  auto& s = *impl_;
  std::lock_guard lock(s.rtcp_lock);
  // A BYE is due only when sending actually stops, not when zero is set again.
  if (s.sending && !sending) s.bye_pending = true;
  s.sending = sending;
}

void OVXVideoSendNetATE::SetNetATERtpExtHeader(uint32_t enable) {
  std::lock_guard lock(impl_->queue_lock);
  impl_->ext_switch = enable;
}

void OVXVideoSendNetATE::SetNetATERTPExtHeadHARQID(uint32_t type, uint8_t id) {
  if (type != 101) return;
  std::lock_guard lock(impl_->queue_lock);
  // Keeps four bits, so 0x13 is stored as 3. With a stored 0 FinishPacket stamps nothing.
  impl_->divide.harq_id_ = id & 0x0F;
}

void OVXVideoSendNetATE::SetNetATERTPExtHeadStreamID(uint32_t type, uint8_t id, uint64_t stream_id) {
  if (type != 107) return;
  std::lock_guard lock(impl_->queue_lock);
  impl_->stream_id_switch = id != 0;
  impl_->divide.stream_id_element_ = id & 0x0F;
  impl_->divide.stream_id_ = stream_id;
}

void OVXVideoSendNetATE::SetNetATESendRtpSeq(uint16_t seq) {
  std::lock_guard lock(impl_->queue_lock);
  // Numbers the next packet and the reported first number alike, between frames, because
  // Send_PutFrame holds the same lock.
  impl_->divide.set_next_seq(seq);
  impl_->first_seq = seq;
}

void OVXVideoSendNetATE::SetSlowPutThreshold(uint32_t ms) { impl_->slow_put_threshold_ms = ms; }
void OVXVideoSendNetATE::SetEnable16BitCrop(uint8_t enable) {
  std::lock_guard lock(impl_->queue_lock);
  impl_->divide.crop_ = enable;
}
void OVXVideoSendNetATE::SetFirRespondInterval(uint32_t ms) { impl_->fir_respond_interval_ms = ms; }
void OVXVideoSendNetATE::SetCNAME(const char* cname) {
  std::lock_guard lock(impl_->rtcp_lock);
  impl_->rtcp.SetCNAME(cname);
}

void OVXVideoSendNetATE::GetSendNetStatus(uint32_t kind, NetATESendNetStatus* status) {
  // With a null pointer, a disabled channel or a kind above 3 the caller's structure is left as it
  // was.
  if (status == nullptr || !IsNetATEEnabled() || kind > 3) return;
  auto& s = *impl_;
  // Without a paired receive object the loss rate is not written. The pair lock is released before
  // the stats lock is taken.
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) { status->uiLossRate = r.report_loss_pct; });
  std::lock_guard stats(s.stats_lock);
  status->uiFrameRate = s.send_frame_rate.Of(kind);
  status->uiBitRate = s.send_rate_kbps.Of(kind);
  status->uiRedRate = s.red_rate_stat.Of(kind);
  status->uiPacketRate = s.packet_rate_stat.Of(kind);
  status->uiPutBitRate = s.put_rate_bps.Of(kind) / 1000;
}

// Reading also resets: the three text logs are handed out and emptied, so each call delivers the
// entries since the one before. The counters keep running.
void OVXVideoSendNetATE::GetChrSndRTPRTCPStatistics(NetATESendChrStatistics* st) {
  if (st == nullptr || !IsNetATEEnabled()) return;
  auto& s = *impl_;
  *st = NetATESendChrStatistics{};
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
  // A negative rate is reported as 0; the unsigned cast would make it huge.
  st->ullCurBitrate = static_cast<uint64_t>(std::max(0, s.cur_bitrate.load()));
  st->ullSlowPuts = s.slow_puts;
  st->ullResentBytes = s.resent_bytes;
  st->ullFecBytes = s.fec.fec_bytes_;
  st->uiRepeatCount = s.repeat_count;
  st->uiAssignedTmmbr = s.recv_assigned_tmmbr;
  st->uiEncoderBitrate = s.last_encoder_bitrate;
  std::lock_guard lock(s.rtcp_lock);
  {
    // The log lock comes last: no other lock of the object is taken while it is held.
    std::lock_guard log(s.log_lock);
    std::memcpy(st->szKeyFrameLog, s.key_frame_log, kStatisticsTextBytes);
    std::memcpy(st->szNackLog, s.nack_log, kStatisticsTextBytes);
    std::memcpy(st->szResendLog, s.resend_log, kStatisticsTextBytes);
    s.key_frame_log[0] = s.nack_log[0] = s.resend_log[0] = '\0';
    // The run remembers its place in the text just emptied; without the reset it would go on
    // rewriting a range that is gone.
    s.resend_run.Reset();
  }
  // Takes the queue and pool locks itself, so it waits until the log lock, which nests inside
  // them, has been released.
  st->uiFramesWaiting = GetUnsentFrameCount();
}

}  // namespace ovx_v_netate
