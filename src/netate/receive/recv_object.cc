#include <algorithm>
#include <cstring>

#include "netate/objects.h"
#include "rtp_common/rtp_header.h"
#include "rtp_common/sequence.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_v_netate {

int32_t RecvInit(OVXVideoRecvNetATE::Impl& r, void* context, const _OVX_V_NetATE_RECV_CALLBACK_STRU* cb,
                 uint32_t channel_type) {
  if (cb == nullptr || cb->fxnGetEncoderSettings == nullptr || cb->fxnSetEncoderSettings == nullptr ||
      cb->fxnKeyFrameRequest == nullptr || cb->pClock == nullptr || cb->fxnReserved == nullptr)
    return kNetATENullArgument;
  r.callbacks = *cb;
  r.context = context;
  r.env.clock = cb->pClock;
  r.env.log = cb->fxnLog;
  r.channel_type = static_cast<OVX_V_NETATE_CHANNEL_TYPE>(channel_type);
  const bool rtcp_only = channel_type == OVX_V_NETATE_CHANNEL_RTCP;
  const int slots = rtcp_only ? 100 : 500;
  if (!r.blocks.Allocate(&r.env, kSlotBytes * slots)) return kNetATENoMemory;
  if (OVX_NetATE_PacketPool_Create(&r.pool, slots, &r.pool_control, r.blocks.first()) != 0) return -1;
  std::fill(std::begin(r.payload_codec), std::end(r.payload_codec), static_cast<int16_t>(-1));
  r.jitter.Init(&r.env, r.pool, &r.blocks);
  if (!r.fec.Init(&r.env, ovx_engine::DetectCpu().ssse3, true)) return kNetATENoMemory;
  r.estimator.init(&r.env);
  r.net.Init(&r.env);
  r.stats_time = r.env.NowMs();
  r.abr_rise_ms = r.stats_time;
  r.initialised = true;
  return kNetATEOk;
}

void RecvDeInit(OVXVideoRecvNetATE& object) {
  auto& r = object.impl();
  NETATE_LOG(r.env, kLogGeneral, kLevelInfo, "DeInit begin");
  object.DisconnectSendNetATE();
  if (r.pool) {
    std::lock_guard lock(r.jitter.lock());
    OVX_NetATE_PacketPool_Destroy(r.pool);
  }
  r.blocks.Free();
  NETATE_LOG(r.env, kLogGeneral, kLevelInfo, "DeInit end");
}

int32_t OVXVideoRecvNetATE::SetRecvParams(const OVX_V_NetATE_RECV_PARAMS_STRU* p) {
  if (p == nullptr) return kNetATENullArgument;
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  if (p->uiPayloadType < 128) r.payload_codec[p->uiPayloadType] = static_cast<int16_t>(p->eCodecType);
  r.params = *p;
  r.jitter.SetParams(p->uiJbOption, p->eProtectType, p->eCodecType, p->eStreamMode, p->bDataChannel);
  OVX_V_NetATE_EC_PARAMS_STRU ec = r.fec.params();
  ec.eProtectType = static_cast<int32_t>(p->eProtectType);
  ec.eStreamMode = static_cast<int32_t>(p->eStreamMode);
  ec.eCodecType = static_cast<int32_t>(p->eCodecType);
  ec.bECAutoCtrl = 0;
  ec.uiARQMaxStorePktCount = 1000;
  ec.ucKeyFrameFecRate = ec.ucNonKeyFrameFecRate = ec.ucPayloadType = ec.ucFecOption = 0;
  r.estimator.SetMaxBitrate(p->uiMaxBitRate);
  r.net.data_channel = p->bDataChannel;
  r.estimator.protect_type_ = p->eProtectType;
  r.estimator.data_channel_ = p->bDataChannel;
  if (r.paired) {
    auto& s = r.paired->impl();
    if (s.params.bEnableTMMBR == 1 && p->uiCurBitRate != 0) {
      std::lock_guard g(s.rtcp_lock);
      s.estimator.SetSendBitrate(static_cast<int32_t>(p->uiCurBitRate), static_cast<int32_t>(p->uiMinBitRate),
                                 static_cast<int32_t>(p->uiMaxBitRate));
      s.bwm.SetBitrateRange(p->uiCurBitRate, static_cast<uint16_t>(p->uiMinBitRate),
                            static_cast<uint16_t>(p->uiMaxBitRate));
      s.cur_bitrate = static_cast<int32_t>(p->uiCurBitRate);
      s.recv_bitrate = static_cast<int32_t>(p->uiCurBitRate);
    }
  }
  return r.fec.SetParams(ec);
}

void OVXVideoRecvNetATE::GetRecvParams(OVX_V_NetATE_RECV_PARAMS_STRU* p) {
  if (p) *p = impl_->params;
}

int32_t OVXVideoRecvNetATE::GetCodecTypeFromPT(uint32_t pt) {
  auto& r = *impl_;
  if (pt < 128 && r.payload_codec[pt] >= 0) return r.payload_codec[pt];
  NETATE_LOG(r.env, kLogError, kLevelError, "not find payloadType:%u", pt);
  return -1;
}

void OVXVideoRecvNetATE::SetQRLParam(uint32_t delay_ms) {
  auto& r = *impl_;
  uint32_t delay = delay_ms;
  if (delay_ms >= 500) {
    if (r.params.bDataChannel == 1) delay = std::max<uint32_t>(delay, 20000);
    r.qrl_mode = 1;
  }
  r.jitter.SetBuildDelay(delay);
}

int32_t OVXVideoRecvNetATE::ConnectSendNetATE(OVXVideoSendNetATE* send) {
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  r.paired = send;
  if (send) {
    const auto& sp = send->impl().params;
    r.local_ssrc = sp.eStreamMode == 0 ? sp.uiLocalRtcpSSRC : sp.uiLocalRtpSSRC;
    r.last_recv_tmmbr = 0;
    r.tmmbr_seen = false;
    r.estimator.connect_mode_ = sp.eConnectMode;
  }
  return kNetATEOk;
}

int32_t OVXVideoRecvNetATE::DisconnectSendNetATE() {
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  if (r.paired) {
    auto& s = r.paired->impl();
    std::lock_guard g(s.link_lock);
    if (s.paired == this) {
      s.paired = nullptr;
      s.pair_lock.reset();
    }
  }
  r.paired = nullptr;
  return kNetATEOk;
}

std::recursive_mutex& OVXVideoRecvNetATE::RecvLock() { return *impl_->recv_lock; }

uint32_t OVXVideoRecvNetATE::IsNetATEEnabled() const {
  const auto& r = *impl_;
  if (r.channel_type == OVX_V_NETATE_CHANNEL_RTCP) return 1;
  return IsNetATEProtection(r.params.eProtectType) && (r.params.eCodecType == 1 || r.params.eCodecType == 2) ? 1 : 0;
}

int32_t OVXVideoRecvNetATE::ReInitJitterBuffer() {
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  r.jitter.ReInit();
  r.estimator.ClearReductionCounters();
  if (r.paired && r.packets > 0) r.paired->impl().fir_needed = 1;
  return kNetATEOk;
}

int32_t OVXVideoRecvNetATE::Recv_ForceFir() {
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  if (r.paired) {
    r.paired->impl().fir_needed = 1;
    NETATE_LOG(r.env, kLogRecv, kLevelInfo, "Recv_GetFrame needFir %d", 1);
  }
  return kNetATEOk;
}

int32_t OVXVideoRecvNetATE::SetCVOID(uint8_t id) {
  auto& r = *impl_;
  r.cvo_id = id;
  r.jitter.SetCVOID(id);
  NETATE_LOG(r.env, kLogRecv, kLevelInfo, "Set CVOID %u", id);
  return kNetATEOk;
}

void OVXVideoRecvNetATE::SetRecvRTPExtHeadHARQID(uint32_t type, uint8_t id) {
  if (type == 101) impl_->harq_id = id & 0x0F;
}

void OVXVideoRecvNetATE::SetRecvRTPExtHeadStreamID(uint32_t type, uint8_t id) {
  NETATE_LOG(impl_->env, kLogRecv, kLevelInfo, "recv,rtpheadextType: %u,rtpheadextID: %u", type, id);
  if (type == 104) impl_->stream_id_element = id & 0x0F;
}

int32_t OVXVideoRecvNetATE::SetNetATEStreamID(uint64_t stream_id) {
  std::lock_guard lock(*impl_->recv_lock);
  impl_->stream_id = stream_id;
  NETATE_LOG(impl_->env, kLogRecv, kLevelInfo, "set _streamId:%llu", static_cast<unsigned long long>(stream_id));
  return kNetATEOk;
}

void OVXVideoRecvNetATE::SetJBParam(uint32_t first, uint32_t) { impl_->jitter.SetBuildDelay(first ? first : 500); }
void OVXVideoRecvNetATE::InitFirSeq(uint8_t sequence) {
  std::lock_guard lock(*impl_->recv_lock);
  impl_->last_fir_seq = sequence;
  impl_->have_fir_seq = true;
}

void OVXVideoRecvNetATE::SetRecvTMMBR(uint32_t type, uint32_t bitrate_kbps) {
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  if (type != 102 || r.paired == nullptr) return;
  auto& s = r.paired->impl();
  if (!(r.qrl_mode || r.params.eStreamMode == 2 || s.params.eStreamMode == 2)) return;
  r.SetRecvTmmbrLocked(s, bitrate_kbps, r.env.NowMs());
}

int32_t OVXVideoRecvNetATE::RecvTmmbrCallback(void* dec, uint64_t user, NetATERecvTmmbrFxn callback) {
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  r.dec_handle = dec;
  r.user_id = user;
  r.tmmbr_callback = callback;
  return kNetATEOk;
}

int32_t OVXVideoRecvNetATE::RecvStreamIdChangeCallback(void* context, NetATEStreamIdChangeFxn callback) {
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  r.stream_id_context = context;
  r.stream_id_callback = callback;
  r.dec_handle = nullptr;
  r.user_id = 0;
  return kNetATEOk;
}

int32_t OVXVideoRecvNetATE::RegisterIDRRequestRec(NetATEIDRReqReceive* callback) {
  std::lock_guard lock(*impl_->recv_lock);
  impl_->idr_callback = callback;
  return kNetATEOk;
}

int32_t OVXVideoRecvNetATE::RegisterJBIsFull(NetATEJBIsFull* callback) {
  impl_->jitter.RegisterJBIsFull(callback);
  return kNetATEOk;
}

// ---------------------------------------------------------------------------------------------------
// RTP input and frame output.

int32_t OVXVideoRecvNetATE::Impl::InsertRecovered(const uint8_t* packet, uint32_t length, bool fec_flag) {
  if (jitter.reinit_count_ != reinit_guard || length < 12 || length > kPackDataBytes) return kNetATEBadCodec;
  auto header = ovx_rtp::ParseRtpHeader(std::span<const uint8_t>(packet, length));
  if (!header) return kNetATEBadCodec;
  FecInfo info;
  info.bIsFec = fec_flag ? 1 : 0;
  bool key = false;
  return jitter.PutPacket(packet, length, static_cast<uint32_t>(header->header_length), env.NowMs(), info, &key);
}

void OVXVideoRecvNetATE::Impl::RunRecovery() {
  // The jitter buffer's lock first, then the pool's: recovery changes the buffer's packet list.
  std::lock_guard jb(jitter.lock());
  FecGroupRecord g;
  int rounds = 0;
  while (rounds++ < 8 && jitter.TakeRecoverableGroup(&g)) {
    std::lock_guard pool_lock(pool->lock);
    reinit_guard = static_cast<uint32_t>(jitter.reinit_count_);
    const uint16_t first = static_cast<uint16_t>(g.first), last = static_cast<uint16_t>(g.last);
    uint32_t out = 0;
    if (params.eProtectType == static_cast<uint32_t>(Protection::kSec5))
      fec.SEC5Parse(pool->filled, first, last, g.media, *this, &out);
    else
      fec.SEC3Parse(pool->filled, first, last, g.media, g.parity, *this, &out);
  }
}

int32_t OVXVideoRecvNetATE::Impl::PutRtp(const uint8_t* in, uint32_t length, uint32_t arrival, uint32_t from_app) {
  if (!initialised || in == nullptr || length < 12 || length > kPackDataBytes) return kNetATENoPayload;
  uint8_t packet[kPackDataBytes];
  std::memcpy(packet, in, length);
  auto header = ovx_rtp::ParseRtpHeader(std::span<const uint8_t>(packet, length));
  if (!header || header->payload.empty()) {
    NETATE_LOG(env, kLogRecv, kLevelWarning, "Recv_Err NULL Packet");
    return kNetATENoPayload;
  }
  RecvPacketInfo packet_info;
  packet_info.usSeqNum = header->sequence_number;
  packet_info.uiTimeStamp = header->timestamp;
  packet_info.uiSSRC = header->ssrc;
  packet_info.uiSeqNum = header->sequence_number;
  packet_info.uiSendTime = header->timestamp / 90;
  bool harq = false;
  if (harq_id != 0) {
    if (auto e = ovx_rtp::FindExtensionElement(*header, harq_id); e && e->data.size() >= 11) {
      packet_info.uiSendTime = ovx_rtp::GetU32(e->data.data() + 3);
      packet_info.uiByteTotal = ovx_rtp::GetU32(e->data.data() + 7);
      harq = true;
    }
  }
  if (stream_id_element != 0) {
    if (auto e = ovx_rtp::FindExtensionElement(*header, stream_id_element); e && e->data.size() >= 9) {
      uint64_t id = 0;
      for (int i = 0; i < 8; ++i) id = id << 8 | e->data[i];
      if (id != 0 && id != stream_id && stream_id_callback) {
        stream_id = id;
        stream_id_callback(stream_id_context, user_id, 411, &stream_id);
      }
    }
  }
  // RTP padding is no part of the payload.
  const uint32_t payload_end = static_cast<uint32_t>(header->header_length + header->payload.size());
  bits_window += 8 * length;
  if (header->payload_type != params.uiPayloadType) ++other_pt;
  if (!have_ssrc || header->ssrc != last_ssrc || reset_on_next) {
    int32_t buffered;
    {
      std::lock_guard g(pool->lock);
      buffered = pool->filled.count;
    }
    if (buffered > 0 && have_highest && !reset_on_next) {
      // Numbering goes on across a change of source: just behind the newest, it is the old stream's.
      const int32_t d = ovx_rtp::SeqDiff(header->sequence_number, highest_seq);
      if (d >= -63 && d <= -1) {
        NETATE_LOG(env, kLogRecv, kLevelInfo,
                   "SSRC CHANGED, old packet should be drop curNetsn:%u, firstNetSN:%u, cur ssrc %u last ssrc %u",
                   header->sequence_number, highest_seq, header->ssrc, last_ssrc);
        return -1;
      }
    }
    if (have_ssrc && !reset_on_next)
      NETATE_LOG(env, kLogRecv, kLevelInfo, "SSRC CHANGED,cur ssrc 0x%x last ssrc 0x%x", header->ssrc, last_ssrc);
    if (have_ssrc && buffered > 0) jitter.ReInit();
    net.ResetRtcpStatistics(header->sequence_number);
    report_loss_pct = report_cumulative = report_ext_highest = report_jitter_ms = 0;
    have_highest = false;
    estimator.ResetWithLostMap();
    rtcp_stats_reset = true;
    have_ssrc = true;
    reset_on_next = false;
    last_ssrc = header->ssrc;
    if (paired) {
      std::lock_guard g(paired->impl().rtcp_lock);
      paired->impl().rtcp.SetRemoteSSRC(header->ssrc);
    }
  }
  if (!have_highest || ovx_rtp::SeqDiff(header->sequence_number, highest_seq) > 0) {
    highest_seq = header->sequence_number;
    have_highest = true;
  }
  net.UpdateRecvStatistics(header->sequence_number, header->timestamp, arrival);
  if (harq)
    net.UpdateHarqStatistics(arrival, packet_info);
  else if (qrl_mode)
    net.NetAnalyzeRcvLostStatistics(packet, length, paired ? paired->impl().params.eProtectType : 0);
  estimator.incomingPacket(arrival, payload_end, packet_info, from_app != 0, harq);
  jitter.jitter_ms_ = estimator.jitter_estimate();
  FecInfo info;
  bool sec2 = false;
  uint32_t body_length = payload_end;
  const int32_t fec_kind =
      fec.IsFecPacket(packet, &body_length, static_cast<uint32_t>(header->header_length), &info, &sec2);
  if (sec2) {
    NETATE_LOG(env, kLogRecv, kLevelWarning, "Recv_Err FEC Packet");
    return kNetATEOk;
  }
  if (fec_kind < 0) return kNetATEOk;  // a repair packet that describes no valid group
  if (info.bIsFec) fec_bytes += body_length;
  bool key = false;
  const int32_t result =
      jitter.PutPacket(packet, body_length, static_cast<uint32_t>(header->header_length), arrival, info, &key);
  if (result != 0) return result;
  if (key && paired) paired->impl().fir_needed = 0;
  if (first_seq < 0) first_seq = header->sequence_number;
  ++packets;
  bytes += length;
  ++packets_window;
  RunRecovery();
  return kNetATEOk;
}

int32_t OVXVideoRecvNetATE::Recv_PutRTP(const uint8_t* packet, uint32_t length, uint32_t arrival_ms,
                                        uint32_t from_app) {
  std::lock_guard lock(*impl_->recv_lock);
  return impl_->PutRtp(packet, length, arrival_ms, from_app);
}

int32_t OVXVideoRecvNetATE::Recv_GetFrameSize(uint32_t* size, int32_t, uint32_t* second) {
  auto& r = *impl_;
  if (second) *second = 0;
  if (size == nullptr || !r.initialised) return kNetATENullArgument;
  r.jitter.SetRtt(r.rtt_ms);
  bool fir = false;
  *size = r.jitter.GetFrameSize(&fir);
  const uint32_t now = r.env.NowMs();
  // While a key frame is awaited, ask again every few hundred milliseconds, not at every call.
  constexpr uint32_t kFirRepeatMs = 300;
  const bool ask = fir && (!r.fir_requested || now - r.last_fir_request_ms >= kFirRepeatMs);
  if (ask || now - r.stats_time > 1000) {
    std::lock_guard lock(*r.recv_lock);
    if (ask && r.paired) {
      r.paired->impl().fir_needed = 1;
      r.fir_requested = true;
      r.last_fir_request_ms = now;
    }
    const uint32_t elapsed = now - r.stats_time;
    if (elapsed > 1000) {
      r.packet_rate = r.packets_window * 1000 / elapsed;
      r.recv_kbps = r.bits_window / elapsed;
      r.packets_window = r.bits_window = 0;
      r.stats_time = now;
      NetReport report;
      r.net.GetRtcpStatistics(&report, r.paired ? r.paired->impl().params.eProtectType : 0);
      r.report_cumulative = report.cumulative_lost;
      r.report_ext_highest = report.extended_highest;
      r.report_loss_pct = (report.fraction_a * 100u + 254) / 255;
      r.render_loss_pct = r.recv_tmmbr_up ? (report.fraction_b * 100u + 254) / 255 : 0;
      r.report_jitter_ms = report.jitter_rtp / 90;
      NETATE_LOG(r.env, kLogRecv, kLevelInfo, "[OPS]renderLostRate: %u RecvTmmbrUp: %u Zerolostrate: %u,jitter:%u",
                 r.render_loss_pct, r.recv_tmmbr_up, r.report_loss_pct, r.report_jitter_ms);
    }
  }
  return kNetATEOk;
}

int32_t OVXVideoRecvNetATE::Recv_GetFrame(uint8_t* buffer, uint32_t* size, NetATEFrameOut* frame, uint32_t) {
  auto& r = *impl_;
  NetATEFrameOut out{};
  const uint32_t capacity = size ? *size : 0;
  const uint32_t n = r.jitter.GetFrame(buffer, capacity, &out);
  if (size) *size = n;
  if (n > 0) {
    ++r.frames_out;
    if (out.uiFrameType == 3) ++r.key_frames_out;
  }
  if (frame) *frame = out;
  return kNetATEOk;
}

void OVXVideoRecvNetATE::GetSentRTCPStatistics(NetATESentRtcpStatistics* st) {
  if (st == nullptr || !IsNetATEEnabled()) return;
  std::lock_guard lock(*impl_->recv_lock);
  *st = impl_->received_report;
}

void OVXVideoRecvNetATE::GetChrRcvRtpRtcpStatistics(NetATERecvChrStatistics* st) {
  if (st == nullptr || !IsNetATEEnabled()) return;
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  const uint32_t w0 = st->uiCallerWord0, w1 = st->uiCallerWord1;
  *st = NetATERecvChrStatistics{};
  st->uiCallerWord0 = w0;
  st->uiCallerWord1 = w1;
  st->uiJitter = r.report_jitter_ms;
  st->uiRtt = r.rtt_ms;
  st->uiFirstSeq = r.first_seq < 0 ? 0 : static_cast<uint32_t>(r.first_seq);
  st->uiOtherPayloadPackets = static_cast<uint32_t>(r.other_pt);
  st->ullBytes = r.bytes;
  st->ullPackets = r.packets;
  st->ullJbFrames = r.jitter.frames_complete_;
  st->uiFirAnswered = r.fir_answered;
  st->ullFecBytes = r.fec_bytes;
  st->ullFramesOut = r.frames_out;
  st->ullKeyFramesOut = r.key_frames_out;
  std::memcpy(st->szNackText, r.nack_text, kStatisticsTextBytes);
  r.nack_text[0] = '\0';
}

void OVXVideoRecvNetATE::GetRecvNetStatus(uint32_t kind, NetATERecvNetStatus* st) {
  if (st == nullptr || kind > 3 || !IsNetATEEnabled()) return;
  auto& r = *impl_;
  st->uiLossRate = r.render_loss_pct;
  st->uiRtt = r.rtt_ms;
  st->uiJitter = r.report_jitter_ms;
  st->uiRecvBitRate = r.recv_kbps;
  st->uiPacketRate = r.packet_rate;
  st->uiPacketsThisSecond = r.packets_window;
  st->ucCodecType = static_cast<uint8_t>(r.params.eCodecType);
}

}  // namespace ovx_v_netate
