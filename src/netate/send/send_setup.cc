// The send object's set-up, tear-down and parameters, and the slot blocks its pool grows from.
#include <algorithm>
#include <cstring>

#include "netate/objects.h"
#include "system_wrappers/cpu_info.h"
#include "system_wrappers/random_source.h"

namespace ovx_v_netate {

// IsNetATEEnabled needs a type from this set unless the channel is RTCP. With another type, 13 for
// example, GetSendNetStatus returns without touching its output.
bool IsNetATEProtection(uint32_t p) { return p == 0 || p == 12 || p == 20 || p == 23 || (p >= 30 && p <= 34); }

// first_slots sizes the first block and also the step blocks that GrowPool adds later;
// stepped_slots is the slot total up to which such steps are taken. env is kept as a pointer and
// must outlive this object. When the allocation fails, slots_ is 0 and the result is false.
bool SlotBlocks::Allocate(const NetATEEnv* env, int first_slots, int stepped_slots) {
  env_ = env;
  first_ = env->Alloc(kSlotBytes * static_cast<size_t>(first_slots));
  first_slots_ = first_slots;
  stepped_slots_ = stepped_slots;
  slots_ = first_ != nullptr ? first_slots : 0;
  return first_ != nullptr;
}

// Returns at once while env_ is null. The pool's packets lie in these blocks, so the pool has to
// be destroyed first, as SendDeInit does. Null pointers mark the entries as empty, which is what
// GrowPool looks for.
void SlotBlocks::Free() {
  if (env_ == nullptr) return;
  env_->Free(first_);
  first_ = nullptr;
  slots_ = 0;
  for (auto& b : steps_) {
    env_->Free(b);
    b = nullptr;
  }
  for (auto& g : growth_) {
    env_->Free(g);
    g = nullptr;
  }
}

// Adds memory in two stages: step blocks as large as the first one up to stepped_slots_, then
// blocks of kSlotsPerBlock. With a first block of 64 and a limit of 256, the total goes 64, 128,
// 192, 256 if steps_ has three entries; the next call finds 256 + 64 above the limit and takes a
// growth block.
bool SlotBlocks::GrowPool(NetATEPacketPool* pool) {
  if (slots_ + first_slots_ <= stepped_slots_) {
    for (auto& b : steps_) {
      if (b != nullptr) continue;
      b = env_->Alloc(kSlotBytes * static_cast<size_t>(first_slots_));
      // A failed allocation leaves the entry null, so a later call tries it again. If the pool
      // refuses the block, the entry keeps it for Free to release, and slots_ does not count it.
      if (b == nullptr || OVX_NetATE_PacketPool_AddPacks(pool, b, first_slots_) != 0) return false;
      slots_ += first_slots_;
      return true;
    }
  }
  for (auto& g : growth_) {
    if (g != nullptr) continue;
    g = env_->Alloc(kSlotBlockBytes);
    if (g == nullptr || OVX_NetATE_PacketPool_AddPacks(pool, g) != 0) return false;
    slots_ += kSlotsPerBlock;
    return true;
  }
  return false;
}

// Builds the sender from the bottom up: environment, slot memory, pool, random stream identity,
// then FEC, packetiser and RTCP. callbacks must not be null. A memory failure in the slot block or
// the FEC returns kNetATENoMemory and a failed pool creation returns -1; initialised is then not
// set.
int32_t SendInit(OVXVideoSendNetATE::Impl& s, const _OVX_V_NetATE_RECV_CALLBACK_STRU* callbacks,
                 uint32_t channel_type) {
  s.channel_type = static_cast<OVX_V_NETATE_CHANNEL_TYPE>(channel_type);
  s.env.clock = callbacks->pClock;
  s.env.log = callbacks->fxnLog;
  const bool rtcp_only = channel_type == OVX_V_NETATE_CHANNEL_RTCP;
  const int slots = rtcp_only ? 2 : kSlotsPerBlock;
  if (!s.blocks.Allocate(&s.env, slots)) return kNetATENoMemory;
  if (OVX_NetATE_PacketPool_Create(&s.pool, slots, &s.pool_control, s.blocks.first()) != 0) return -1;
  s.params.uiARQMaxStorePktCount = 1000;
  // From the system's source: the C library's generator starts from one seed in every process, so every
  // process's first sender would have the same SSRC and sequence numbers, and under one key the same keystream.
  const uint32_t ssrc = ovx_engine::RandomWord();
  // The mask keeps the first sequence number at or below 32767, so at least 32768 more numbers
  // follow before the 16-bit value wraps to 0. A random 0x9ABC becomes 0x1ABC.
  const uint16_t seq = static_cast<uint16_t>(ovx_engine::RandomWord() & 0x7FFF);
  s.last_sent_seq = s.first_seq = seq;
  s.params.uiLocalRtpSSRC = s.params.uiLocalRtcpSSRC = ssrc;
  NETATE_LOG(s.env, kLogTmmbr, kLevelInfo, "iEncChannel:%d, SSRC:0x%x, SN:%u", -1, ssrc, seq);
  if (!s.fec.Init(&s.env, ovx_engine::DetectCpu().ssse3, false)) return kNetATENoMemory;
  s.divide.Init(&s.env, &s.fec, &s.blocks, ssrc, seq);
  s.fec.SetPoolGrower(&s.blocks);
  s.rtcp.Init(&s.env, ssrc);
  s.last_rtcp_ms = s.last_report_ms = s.env.NetAdaptTimeInMs();
  s._dwLastShappingTime = s._dwLastTrafficTime = s.env.NetAdaptTimeInMs();
  // The last FIR and PLI are set 200 ms back, so the time elapsed since them already reads 200 ms
  // right after set-up instead of 0.
  s.last_fir_sent_ms = s.last_pli_sent_ms = s.env.NetAdaptTimeInMs() - 200;
  s.initialised = true;
  return kNetATEOk;
}

// The receive object is disconnected before anything is released. The pool goes next and its
// memory last, because the packets lie in the slot blocks.
void SendDeInit(OVXVideoSendNetATE& object) {
  auto& s = object.impl();
  NETATE_LOG(s.env, kLogGeneral, kLevelInfo, "DeInit begin");
  object.DisconnectRecvNetATE();
  OVX_NetATE_PacketPool_Destroy(s.pool);
  s.blocks.Free();
  NETATE_LOG(s.env, kLogGeneral, kLevelInfo, "DeInit end");
}

// Applies a parameter block in stages, taking the pair, queue and RTCP locks for short spans. p is
// also written to: bMultiFrm and uiMaxPktLen may come back changed. The parameters are stored
// before the codec check, so after kNetATEBadCodec GetSendParams already returns the new ones.
int32_t OVXVideoSendNetATE::SetSendParams(OVX_V_NetATE_SEND_PARAMS_STRU* p) {
  if (p == nullptr) return kNetATENullArgument;
  auto& s = *impl_;
  if (p->eProtectType == static_cast<uint32_t>(Protection::kSec5)) p->bMultiFrm = 1;
  if (p->uiMaxPktLen > kMaxRtpPacketBytes) p->uiMaxPktLen = kMaxRtpPacketBytes;
  PacsiRecord pacsi;
  uint32_t paired_stream_mode = 0;
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) { paired_stream_mode = r.params.eStreamMode; });
  if (p->eStreamMode == 1 || p->eStreamMode == 2 || paired_stream_mode == 1 || paired_stream_mode == 2) {
    if (p->bSvcPacsiNal == 1) {
      pacsi = PacsiRecord{1,          p->uiCurBandWidth, p->uiFrameRate, p->uiLocalRtpSSRC, p->ucRtpPriorityId,
                          p->uiWidth, p->uiHeight};
    }
    pacsi.ssrc = p->uiLocalRtpSSRC;
    // An SSRC of 0 keeps the present one. A different one starts a new RTP stream, and RTCP sender
    // reports count packets and octets per SSRC, so both counts go back to 0. The queue lock is
    // released before the RTCP lock is taken.
    if (p->uiLocalRtpSSRC != 0 && s.divide.ssrc() != p->uiLocalRtpSSRC) {
      {
        std::lock_guard queue(s.queue_lock);  // the packetiser writes it into every header
        s.divide.set_ssrc(p->uiLocalRtpSSRC);
      }
      std::lock_guard lock(s.rtcp_lock);
      s.rtcp.sender_packets_ = s.rtcp.sender_octets_ = 0;
    }
    {
      std::lock_guard lock(s.rtcp_lock);
      s.rtcp.SetRtcpCName(p->szCName);
    }
  }
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    if (p->uiLocalRtpSSRC != 0) r.local_ssrc = p->uiLocalRtpSSRC;
  });
  {
    std::lock_guard lock(s.rtcp_lock);
    s.rtcp.SetSSRC(p->uiLocalRtcpSSRC ? p->uiLocalRtcpSSRC : s.rtcp.ssrc());
  }
  NETATE_LOG(s.env, kLogGeneral, kLevelInfo,
             "LocalRtpSSRC:0x%x, LocalRtcpSSRC:0x%x, bDateTrafficShaping:%u, eProtectType:%u", p->uiLocalRtpSSRC,
             p->uiLocalRtcpSSRC, p->bDateTrafficShaping, p->eProtectType);
  // The paired receive object reads these under the pair lock, on the network and decoding threads.
  bool paired = false;
  s.WithPaired([&](OVXVideoRecvNetATE::Impl&) {
    s.params = *p;
    paired = true;
  });
  if (!paired) s.params = *p;
  // 1 selects H.264 and 2 selects H.265; a different value stops here, before the packet format,
  // FEC and rate control are set.
  if (p->eCodecType != 1 && p->eCodecType != 2) return kNetATEBadCodec;
  {
    std::lock_guard lock(s.queue_lock);
    const bool h265 = p->eCodecType == 2;
    const int32_t r = h265 ? s.divide.SetH265Params(pacsi, p->uiMaxPktLen, p->eH265RtpType, p->bMultiFrm,
                                                    p->eProtectType, p->eStreamMode)
                           : s.divide.SetH264Params(pacsi, p->uiMaxPktLen, p->eH264RtpType, p->bMultiFrm,
                                                    p->eProtectType, p->eStreamMode);
    if (r != 0) return r;
    s.divide.payload_type_ = p->ucPayloadType;
    s.divide.data_channel_ = p->bDataChannel;
  }
  uint32_t auto_ctrl = p->bECAutoCtrl;
  uint8_t key_rate = p->ucKeyFrameFecRate, delta_rate = p->ucNonKeyFrameFecRate;
  // Types 20 and 23 run with automatic control and both FEC rates at 0. The change is made to
  // local copies: with type 23 and a key rate of 30 the FEC gets 0, while GetSendParams still
  // reports 30.
  if (p->eProtectType == 20 || p->eProtectType == 23) auto_ctrl = key_rate = delta_rate = 0;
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
    std::lock_guard lock(s.queue_lock);
    s.ladder.SetEnv(&s.env);
    s.ladder.SetScope(scope, p->bQualityMode);
    s.ladder.Start(p->eCodecType, p->eStreamMode, p->bMotionDetect);
  }
  bool from_receive = false, bwm_done = false;
  // The paired receive object drives the bandwidth management under the pair lock.
  auto configure_bwm = [&] {
    s.bwm.SetEnv(&s.env);
    s.bwm.estimation_enabled = p->bEnableARS;
    // With TMMBR on and a stream mode other than 2, the range is not taken from p: the paired
    // receive object's rates below supply it.
    if (!(p->bEnableTMMBR == 1 && p->eStreamMode != 2)) {
      s.bwm.SetBitrateRange(p->uiCurBandWidth, static_cast<uint16_t>(p->uiMinBandWidth),
                            static_cast<uint16_t>(p->uiMaxBandWidth));
    }
    bwm_done = true;
  };
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    configure_bwm();
    r.estimator.connect_mode_ = p->eConnectMode;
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
  if (p->bEnableTMMBR == 1 && p->eStreamMode != 2) return kNetATEOk;
  if (!from_receive) {
    s.estimator.SetSendBitrate(static_cast<int32_t>(p->uiCurBandWidth), static_cast<int32_t>(p->uiMinBandWidth),
                               static_cast<int32_t>(p->uiMaxBandWidth));
    // A zero bandwidth leaves the current bitrates alone, while the estimator still receives the
    // range.
    if (p->uiCurBandWidth != 0) {
      s.cur_bitrate = static_cast<int32_t>(p->uiCurBandWidth);
      s.recv_bitrate = static_cast<int32_t>(p->uiCurBandWidth);
    }
  }
  return kNetATEOk;
}

int32_t OVXVideoSendNetATE::GetSendParams(OVX_V_NetATE_SEND_PARAMS_STRU* p) {
  if (p == nullptr) return kNetATENullArgument;
  *p = impl_->params;
  return kNetATEOk;
}

// On the paired receive side, switching off also sets reset_on_next; switching on does not clear
// it.
int32_t OVXVideoSendNetATE::EnableRTCP(uint32_t enable) {
  auto& s = *impl_;
  s.enable_rtcp = enable;
  NETATE_LOG(s.env, kLogTmmbr, kLevelWarning, "bEnableRTCP: %u", enable);
  s.WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    r.recv_tmmbr_up = enable;
    if (enable == 0) r.reset_on_next = true;
    NETATE_LOG(s.env, kLogGeneral, kLevelInfo, "[OPS]RecvTmmbrUpZero: %u", enable);
  });
  return kNetATEOk;
}

// The local value stays with the sender and the remote one goes to the paired receive object. One
// nonzero value is enough to switch the FEC mode; two zeros skip that call and do not switch it
// back.
int32_t OVXVideoSendNetATE::SetQRLConnectModeParam(uint32_t local_qrl, uint32_t remote_qrl) {
  auto& s = *impl_;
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
  // A rate of 0 or below counts as 1, while _fOvershootCoefficientDC keeps the raw value: -0.5
  // gives 1.0 and -0.5.
  impl_->over_adjust = rate > 0 ? rate : 1.0f;
  impl_->_fOvershootCoefficientDC = rate;
  return kNetATEOk;
}

// Changes the stored limits that GetSendParams returns; the range already given to the estimator
// and the bandwidth management is not updated here. The maximum comes first.
void OVXVideoSendNetATE::SetBitrateRange(uint32_t max_kbps, uint32_t min_kbps) {
  NETATE_LOG(impl_->env, kLogTmmbr, kLevelWarning, "uiMaxBitrate:%u,uiMinBitrate:%u", max_kbps, min_kbps);
  impl_->params.uiMaxBandWidth = max_kbps;
  impl_->params.uiMinBandWidth = min_kbps;
}

void OVXVideoSendNetATE::SetFlowCtrlBitrate(int32_t kbps) { impl_->_iFlowCtrlBitrate = kbps; }

void OVXVideoSendNetATE::SetCurBitrate(int32_t kbps) {
  auto& s = *impl_;
  s.cur_bitrate = kbps;
  if (kbps == 0) {
    // Nothing may be sent: the send statistics start again.
    s.send_kbps = 0;
    s.packet_rate = 0;
    // GetSendNetStatus reads these five rates under the same lock, so it does not see some cleared
    // and others old.
    std::lock_guard stats(s.stats_lock);
    for (RateStat* r : {&s.send_rate_kbps, &s.send_frame_rate, &s.red_rate_stat, &s.packet_rate_stat, &s.put_rate_bps})
      *r = RateStat{};
  }
}

int32_t OVXVideoSendNetATE::GetRedRate() {
  std::lock_guard lock(impl_->queue_lock);
  // With type 0 a rate left from an earlier setting would still be reported, so it is cleared
  // first.
  if (impl_->fec.params().eProtectType == 0) impl_->fec.red_rate_ = 0;
  return impl_->fec.red_rate_;
}

void OVXVideoSendNetATE::AddMotionStat(uint32_t value) {
  // The motion of what this side encodes steers the ladder of the sender paired with our receive side.
  impl_->WithPaired([&](OVXVideoRecvNetATE::Impl& r) {
    if (r.paired == nullptr) return;
    auto& s = r.paired->impl();
    std::lock_guard queue(s.queue_lock);
    s.ladder.AddMotion(value);
  });
}

uint32_t OVXVideoSendNetATE::IsNetATEEnabled() const {
  const auto& s = *impl_;
  if (s.channel_type == OVX_V_NETATE_CHANNEL_RTCP) return 1;
  return IsNetATEProtection(s.params.eProtectType) && (s.params.eCodecType == 1 || s.params.eCodecType == 2) ? 1 : 0;
}

uint32_t OVXVideoSendNetATE::ChannelType() const { return impl_->channel_type; }

}  // namespace ovx_v_netate
