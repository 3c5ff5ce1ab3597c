/*
 * Implements the receiving end of a video stream. Packets enter through Recv_PutRTP, are parsed,
 * counted and shown to the rate estimator, then sorted into media and repair packets and put into
 * the jitter buffer. When a packet makes a group recoverable, FEC runs at once and its rebuilt
 * packets enter the same buffer through InsertRecovered. Frames leave through Recv_GetFrameSize
 * and Recv_GetFrame. Wishes to the peer, such as a key frame, are left as flags on the paired send
 * object. InitRecv has to succeed before packets are accepted, and recv_lock guards the state that
 * packet input and the setters share.
 */
#include <algorithm>
#include <cstring>
#include <mutex>

#include "netate/objects.h"
#include "rtp_common/rtp_header.h"
#include "rtp_common/sequence.h"
#include "system_wrappers/cpu_info.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"

namespace ovx_v_netate {

// Five members of the callback record must be set; fxnLog is copied without being required. The
// steps follow their dependencies: the blocks are given env, the pool is created on the first
// block, and the jitter buffer is given both. initialised is set last, so after an early failure
// PutRtp goes on refusing packets.
int32_t InitRecv(OVXVideoRecvNetATE::Impl& r, void* context, const _OVX_V_NetATE_RECV_CALLBACK_STRU* cb,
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
  // 500 slots for media, committed as the jitter buffer fills them; a stream of a few packets a picture
  // never needs more than the first block.
  const int slots = rtcp_only ? 100 : kRecvFirstSlots;
  if (!r.blocks.Allocate(&r.env, slots, rtcp_only ? 0 : kRecvDeclaredSlots)) return kNetATENoMemory;
  if (OVX_NetATE_PacketPool_Create(&r.pool, slots, &r.pool_control, r.blocks.first()) != 0) return -1;
  // -1 marks a payload type with no codec, since GetCodecTypeFromPT takes 0 and above as a codec.
  std::fill(std::begin(r.payload_codec), std::end(r.payload_codec), static_cast<int16_t>(-1));
  r.jitter.Init(&r.env, r.pool, &r.blocks);
  if (!r.fec.Init(&r.env, ovx_engine::DetectCpu().ssse3, true)) return kNetATENoMemory;
  r.estimator.init(&r.env);
  r.net.Init(&r.env);
  r.stats_time = r.env.NetAdaptTimeInMs();
  r.abr_rise_ms = r.stats_time;
  r.initialised = true;
  return kNetATEOk;
}

// Unlinks first, so that the sender no longer holds a pointer to this receiver. The pool goes
// while the jitter buffer's lock is held, and the blocks, on which the pool was created, are freed
// after it.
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

namespace {

// Applies a receive parameter record. With take_rates the paired sender also takes the record's rates as
// its start point; a codec switch on the wire must not throw away the rate the call has adapted to.
int32_t ApplyRecvParams(OVXVideoRecvNetATE::Impl& r, const OVX_V_NetATE_RECV_PARAMS_STRU* p, bool take_rates) {
  if (p == nullptr) return kNetATENullArgument;
  std::lock_guard lock(*r.recv_lock);
  if (p->uiPayloadType < 128) {
    r.payload_codec[p->uiPayloadType] = static_cast<int16_t>(p->eCodecType);
    r.jitter.SetPayloadCodec(static_cast<uint8_t>(p->uiPayloadType), p->eCodecType);
  }
  r.params = *p;
  r.jitter.SetParams(p->uiJbOption, p->eProtectType, p->eCodecType, p->eStreamMode, p->bDataChannel);
  // Starts from the FEC parameters in force, so fields not assigned below keep their values.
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
  // The sender's rtcp_lock is taken inside recv_lock. ConnectSendNetATE and PutRtp nest them the
  // same way; the reverse order elsewhere could deadlock.
  if (r.paired) {
    auto& s = r.paired->impl();
    std::lock_guard g(s.rtcp_lock);
    s.estimator.SetDataChannel(p->bDataChannel);
    if ((p->eStreamMode == 1 || p->eStreamMode == 2) && s.params.uiLocalRtpSSRC != 0)
      r.local_ssrc = s.params.uiLocalRtpSSRC;
    // The sender takes its rates from the peer's requests unless it runs the layered stream mode, where
    // only a data channel does. A start rate of 0 says nothing and changes nothing.
    const bool takes_rates = s.params.bEnableTMMBR == 1 && (s.params.eStreamMode <= 1 || p->bDataChannel == 1);
    if (take_rates && takes_rates && p->uiCurBitRate != 0) {
      s.estimator.bEnableTmmbr = 1;
      s.estimator.SetSendBitrate(static_cast<int32_t>(p->uiCurBitRate), static_cast<int32_t>(p->uiMinBitRate),
                                 static_cast<int32_t>(p->uiMaxBitRate));
      s.bwm.SetBitrateRange(p->uiCurBitRate, static_cast<uint16_t>(p->uiMinBitRate),
                            static_cast<uint16_t>(p->uiMaxBitRate));
      s.bwm.estimation_enabled = s.params.bEnableARS;
      s.cur_bitrate = static_cast<int32_t>(p->uiCurBitRate);
      s.recv_bitrate = static_cast<int32_t>(p->uiCurBitRate);
    }
  }
  // By now everything else has taken effect, so a failure here does not mean that the record was
  // ignored.
  return r.fec.SetParams(ec);
}

}  // namespace

int32_t OVXVideoRecvNetATE::SetRecvParams(const OVX_V_NetATE_RECV_PARAMS_STRU* p) {
  return ApplyRecvParams(*impl_, p, true);
}

int32_t OVXVideoRecvNetATE::SetRecvCodecParams(const OVX_V_NetATE_RECV_PARAMS_STRU* p) {
  return ApplyRecvParams(*impl_, p, false);
}

void OVXVideoRecvNetATE::GetRecvParams(OVX_V_NetATE_RECV_PARAMS_STRU* p) {
  if (p) *p = impl_->params;
}

void OVXVideoRecvNetATE::SetPayloadCodec(uint32_t pt, uint32_t codec_type) {
  auto& r = *impl_;
  if (pt >= 128) return;
  std::lock_guard lock(*r.recv_lock);
  r.payload_codec[pt] = static_cast<int16_t>(codec_type);
  r.jitter.SetPayloadCodec(static_cast<uint8_t>(pt), codec_type);
}

int32_t OVXVideoRecvNetATE::GetCodecTypeFromPT(uint32_t pt) {
  auto& r = *impl_;
  if (pt < 128 && r.payload_codec[pt] >= 0) return r.payload_codec[pt];
  NETATE_LOG(r.env, kLogError, kLevelError, "not find payloadType:%u", pt);
  return -1;
}

// A delay of 500 ms or more also switches on the mode; a shorter one sets only the delay and does
// not switch the mode off again. On a data channel 600 becomes 20000, elsewhere it stays 600.
void OVXVideoRecvNetATE::SetQRLParam(uint32_t delay_ms) {
  auto& r = *impl_;
  uint32_t delay = delay_ms;
  if (delay_ms >= 500) {
    if (r.params.bDataChannel == 1) delay = std::max<uint32_t>(delay, 20000);
    r.qrl_mode = 1;
    r.net.qrl_loss = 1;  // loss then counts from the map of missing numbers
    r.jitter.SetQrlMode(true);
  }
  r.jitter.SetBuildDelay(delay);
}

// Sets this side of the link only; null clears it. In stream mode 0 the local SSRC is the sender's
// RTCP one, in the other modes its RTP one. The TMMBR state of an earlier pairing is cleared.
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
    // Paired after media began: the sender's NACKs for the MCU name the stream already coming in, not none.
    if (r.have_ssrc) {
      std::lock_guard g(send->impl().rtcp_lock);
      send->impl().rtcp.SetRemoteSSRC(r.last_ssrc);
    }
  }
  return kNetATEOk;
}

int32_t OVXVideoRecvNetATE::DisconnectSendNetATE() {
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  if (r.paired) {
    auto& s = r.paired->impl();
    std::lock_guard g(s.link_lock);
    // The sender may be linked to another receiver by now; its back pointer is cleared only while
    // it names this one.
    if (s.paired == this) {
      s.paired = nullptr;
      s.pair_lock.reset();
    }
  }
  r.paired = nullptr;
  return kNetATEOk;
}

ovx_engine::RecursiveMutex& OVXVideoRecvNetATE::RecvLock() { return *impl_->recv_lock; }

// An RTCP channel counts as enabled whatever its parameters. A media channel needs both a
// protection type that passes IsNetATEProtection and codec type 1 or 2. The statistics getters
// below return without writing when this is 0.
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
  // Emptying the buffer drops pictures that later ones may refer to, so a key frame is wanted;
  // before the first accepted packet there is nothing to replace.
  if (r.paired && r.packets > 0) r.paired->impl().fir_needed = 1;
  return kNetATEOk;
}

int32_t OVXVideoRecvNetATE::Recv_ForceFir(std::optional<uint32_t> picture_ts) {
  auto& r = *impl_;
  // A request for a picture older than a key frame received complete is answered by that key frame;
  // asking again would only bring another one.
  if (picture_ts && r.jitter.CompleteKeyFrameAfter(*picture_ts)) {
    NETATE_LOG(r.env, kLogRecv, kLevelInfo, "needFir for ts %u answered by a later key frame", *picture_ts);
    return kNetATEOk;
  }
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

// Types other than 101 are ignored. The mask keeps the four bits that a one-byte RTP extension
// header has for an ID. PutRtp takes 0 to mean that the element is not used.
void OVXVideoRecvNetATE::SetRecvRTPExtHeadHARQID(uint32_t type, uint8_t id) {
  if (type == 101) impl_->harq_id = id & 0x0F;
}

void OVXVideoRecvNetATE::SetRecvRTPExtHeadStreamID(uint32_t type, uint8_t id) {
  NETATE_LOG(impl_->env, kLogRecv, kLevelInfo, "recv,rtpheadextType: %u,rtpheadextID: %u", type, id);
  if (type == 104) impl_->stream_id_element = id & 0x0F;
}

// Gives PutRtp the ID to compare with, so that the stream ID callback fires only when a packet
// carries a different one.
int32_t OVXVideoRecvNetATE::SetNetATEStreamID(uint64_t stream_id) {
  std::lock_guard lock(*impl_->recv_lock);
  impl_->stream_id = stream_id;
  NETATE_LOG(impl_->env, kLogRecv, kLevelInfo, "set _streamId:%llu", static_cast<unsigned long long>(stream_id));
  return kNetATEOk;
}

void OVXVideoRecvNetATE::SetJBParam(uint32_t first, uint32_t) { impl_->jitter.SetBuildDelay(first ? first : 500); }
void OVXVideoRecvNetATE::InitFirSeq(uint8_t sequence) {
  std::lock_guard lock(*impl_->recv_lock);
  impl_->rtcp_receiver.fir_acceptance.SetInitialSeq(sequence);
}

// Takes effect for type 102 with a paired sender, and then only in QRL mode or when either side
// runs stream mode 2. Anything else is dropped without a log entry.
void OVXVideoRecvNetATE::SetRecvTMMBR(uint32_t type, uint32_t bitrate_kbps) {
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  if (type != 102 || r.paired == nullptr) return;
  auto& s = r.paired->impl();
  if (!(r.qrl_mode || r.params.eStreamMode == 2 || s.params.eStreamMode == 2)) return;
  r.SetRecvTmmbrLocked(s, bitrate_kbps, r.env.NetAdaptTimeInMs());
}

int32_t OVXVideoRecvNetATE::RecvTmmbrCallback(void* dec, uint64_t user, NetATERecvTmmbrFxn callback) {
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  r.dec_handle = dec;
  r.user_id = user;
  r.tmmbr_callback = callback;
  return kNetATEOk;
}

// Clears dec_handle and user_id, which RecvTmmbrCallback sets. PutRtp passes user_id to this
// callback as well, so an owner that needs that value registers here first and calls
// RecvTmmbrCallback afterwards.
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
  // reinit_guard is the buffer generation that RunRecovery saw. If the buffer has been
  // reinitialised since, the rebuilt packet belongs to pictures already discarded and is refused.
  // 12 bytes is the fixed RTP header.
  if (jitter.reinit_generation() != reinit_guard || length < 12 || length > kPackDataBytes) return kNetATEBadCodec;
  auto header = ovx_rtp::ParseRtpHeader(std::span<const uint8_t>(packet, length));
  if (!header) return kNetATEBadCodec;
  FecInfo info;
  info.bIsFec = fec_flag ? 1 : 0;
  bool key = false, new_frame = false;
  // Stored without touching the receive statistics or the estimator's packet input: a rebuilt
  // packet never arrived, and counting it would hide the loss.
  return jitter.Recv_PutPacket(packet, length, env.NetAdaptTimeInMs(), &info,
                               static_cast<uint32_t>(header->header_length), 0, &key, &new_frame,
                               estimator.jitter_estimate());
}

namespace {
// One limiter for the whole process, shared by every receive thread: the last refusal, how often it came,
// and when it was last logged.
struct RefusalLog {
  ovx_engine::Mutex lock;
  int32_t last_code = 0;
  uint32_t count = 0;
  uint32_t last_ms = 0;
} g_refusals;
}  // namespace

// Logs a new code at once and restarts the count at 1. Repeats are logged when at least 3 ms have
// passed since the last entry, with the number of refusals since the code last changed.
void OVXVideoRecvNetATE::Impl::LogRefusal(int32_t code) {
  const uint32_t now = env.NetAdaptTimeInMs();
  std::lock_guard<ovx_engine::Mutex> guard(g_refusals.lock);
  ++g_refusals.count;
  if (code != g_refusals.last_code) {
    NETATE_LOG(env, kLogRecv, kLevelWarning, "Recv_PutPacket err %d", code);
    g_refusals.count = 1;
    g_refusals.last_ms = now;
  } else if (now - g_refusals.last_ms >= 3) {
    NETATE_LOG(env, kLogRecv, kLevelWarning, "Recv_PutPacket err %d, count: %u", code, g_refusals.count);
    g_refusals.last_ms = now;
  }
  g_refusals.last_code = code;
}

int32_t OVXVideoRecvNetATE::Impl::RunRecovery(const FecInfo& group, bool h265) {
  // The jitter buffer's lock first, then the pool's: recovery changes the buffer's packet list.
  std::lock_guard jb(jitter.lock());
  std::lock_guard pool_lock(pool->lock);
  // Read under the jitter buffer's lock, just before parsing, for InsertRecovered to compare with.
  reinit_guard = jitter.reinit_generation();
  uint32_t out = 0;
  if (params.eProtectType == static_cast<uint32_t>(Protection::kSec5))
    return fec.SEC5Parse(pool->filled, group.usFirstSN, group.usLastSN, group.uiMediaNum, *this, &out, h265);
  return fec.SEC3Parse(pool->filled, group.usFirstSN, group.usLastSN, group.uiMediaNum, group.uiParityNum, *this, &out,
                       h265);
}

// Statistics and the estimator see the packet before FEC and the jitter buffer do, so repair
// packets and refused ones still count as received from the network. packets and bytes count only
// what the jitter buffer accepted. Runs under recv_lock, which Recv_PutRTP takes.
int32_t OVXVideoRecvNetATE::Impl::PutRtp(const uint8_t* in, uint32_t length, uint32_t arrival, uint32_t from_app) {
  if (!initialised || in == nullptr || length < 12 || length > kPackDataBytes) return kNetATENoPayload;
  // The length check above keeps the copy in bounds. Everything from here on works on this copy,
  // so the caller's buffer is not changed.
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
  // Video RTP time stamps run at 90 kHz, so this gives milliseconds; the value in the HARQ element
  // replaces it when there is one.
  packet_info.uiSendTime = header->timestamp / 90;
  bool harq = false;
  if (harq_id != 0) {
    // Bytes 3 to 6 hold the send time and 7 to 10 the byte total, so 11 bytes are the least that
    // will do.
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
      // An ID of 0 is ignored. A new one is stored only when a callback is registered, which then
      // runs under recv_lock, once per change.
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
  // The first packet, a new SSRC or a requested reset starts the stream over: reports, numbering
  // and estimator begin again from this packet, so that the jump in numbers is not taken for loss.
  if (!have_ssrc || header->ssrc != last_ssrc || reset_on_next) {
    // The pool's lock is released again before jitter.ReInit below; RunRecovery takes the jitter
    // buffer's lock first and the pool's second.
    int32_t buffered;
    {
      std::lock_guard g(pool->lock);
      buffered = pool->filled.count;
    }
    if (buffered > 0 && have_highest && !reset_on_next) {
      // Numbering goes on across a change of source: just behind the newest, it is the old stream's.
      const int32_t d = ovx_rtp::SeqDiff(header->sequence_number, highest_seq);
      // With 1000 as the highest number, 937 to 999 under another SSRC are dropped as late packets
      // of the old stream, while 900, 1000 or 1001 starts the new one.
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
    // Otherwise a new stream that starts at a lower number would not replace highest_seq below.
    have_highest = false;
    estimator.ResetWithLostMap();
    rtcp_stats_reset = true;
    have_ssrc = true;
    reset_on_next = false;
    last_ssrc = header->ssrc;
    // The peer's sender reports are those of the stream we receive.
    rtcp_receiver.SetRemoteSSRC(header->ssrc);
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
  if (harq) {
    net.UpdateHarqStatistics(arrival, packet_info);
  } else if (qrl_mode) {
    net.NetAnalyzeRcvLostStatistics(packet, length, paired ? paired->impl().params.eProtectType : 0);
  }
  estimator.incomingPacket(arrival, payload_end, packet_info, from_app != 0, harq);
  FecInfo info;
  bool sec2 = false;
  // Passed by pointer, so IsFecPacket can change it; the FEC byte count and the jitter buffer use
  // the value it leaves.
  uint32_t body_length = payload_end;
  // The packet, and the group it completes, are read by the codec of its own payload type.
  const bool h265 = H265Payload(packet);
  const int32_t fec_kind =
      fec.IsFecPacket(packet, &body_length, static_cast<uint32_t>(header->header_length), &info, &sec2, h265);
  if (sec2) {
    NETATE_LOG(env, kLogRecv, kLevelWarning, "Recv_Err FEC Packet");
    return kNetATEOk;
  }
  if (fec_kind < 0) return kNetATEOk;  // a repair packet that describes no valid group
  if (info.bIsFec) fec_bytes += body_length;
  bool key = false, new_frame = false;
  const int32_t result =
      jitter.Recv_PutPacket(packet, body_length, arrival, &info, static_cast<uint32_t>(header->header_length), 0, &key,
                            &new_frame, estimator.jitter_estimate());
  if (result != 0) {
    LogRefusal(result);
    return result;
  }
  // A key frame is coming in, so a pending request for one is withdrawn.
  if (key && paired) paired->impl().fir_needed = 0;
  if (first_seq < 0) first_seq = header->sequence_number;
  ++packets;
  bytes += length;
  ++packets_window;
  int32_t recovered = kNetATEOk;
  uint32_t took = 0;
  if (info.bCanRecover) {
    const uint32_t start = env.NetAdaptTimeInMs();
    recovered = RunRecovery(info, h265);
    ++fec_decodes;
    took = env.NetAdaptTimeInMs() - start;
  }
  RecordFecTime(took, env.NetAdaptTimeInMs());
  // A failed recovery does not fail the call, since the packet itself is stored; just the value 2
  // is passed on.
  return recovered == 2 ? 2 : kNetATEOk;
}

// Called for each accepted packet, with 0 when no recovery ran, so the last and the least time are
// often 0. The average divides by decodes alone and is refreshed once more than a second has
// passed, from totals since the start: 30 ms over 12 decodes gives 2.
void OVXVideoRecvNetATE::Impl::RecordFecTime(uint32_t took_ms, uint32_t now) {
  if (!fec_avg_started) {
    fec_avg_started = true;
    fec_avg_start = now;
  }
  if (took_ms > 0) ++fec_slow;
  fec_time_last = took_ms;
  fec_time_max = std::max(fec_time_max, took_ms);
  fec_time_min = std::min(fec_time_min, took_ms);
  fec_time_total += took_ms;
  if (now - fec_avg_start > 1000) {
    fec_time_avg = fec_decodes != 0 ? static_cast<uint32_t>(fec_time_total / fec_decodes) : 0;
    fec_avg_start = now;
  }
}

int32_t OVXVideoRecvNetATE::Recv_PutRTP(const uint8_t* packet, uint32_t length, uint32_t arrival_ms,
                                        uint32_t from_app) {
  std::lock_guard lock(*impl_->recv_lock);
  return impl_->PutRtp(packet, length, arrival_ms, from_app);
}

// Polling for frames also drives the receive statistics, which are refreshed here once more than a
// second has passed. recv_lock is taken only when a key frame is wanted or a refresh is due.
int32_t OVXVideoRecvNetATE::Recv_GetFrameSize(uint32_t* size, int32_t log2_max_frame_num, uint32_t* second) {
  auto& r = *impl_;
  if (second) *second = 0;
  if (size == nullptr || !r.initialised) return kNetATENullArgument;
  bool fir = false;
  // No frame is handed out to be dropped after decoding: a buffer that runs behind spaces its frames closer.
  *size = r.jitter.GetFrameSize(log2_max_frame_num, &fir);
  const uint32_t now = r.env.NetAdaptTimeInMs();
  if (fir || now - r.stats_time > 1000) {
    std::lock_guard lock(*r.recv_lock);
    if (fir && r.paired) r.paired->impl().fir_needed = 1;
    const uint32_t elapsed = now - r.stats_time;
    if (elapsed > 1000) {
      // Dividing by the time really elapsed keeps a late poll from inflating the rates: 250
      // packets and 2500000 bits in 1250 ms give 200 packets a second and 2000 kbps.
      r.packet_rate = r.packets_window * 1000 / elapsed;
      r.recv_kbps = r.bits_window / elapsed;
      r.packets_window = r.bits_window = 0;
      r.stats_time = now;
      NetReport report;
      r.net.GetRtcpStatistics(&report, r.paired ? r.paired->impl().params.eProtectType : 0);
      r.report_cumulative = report.cumulative_lost;
      r.report_ext_highest = report.extended_highest;
      // Rounds up, so that a small loss does not show as none: a fraction of 1 gives 1%, 128 gives
      // 51% and 255 gives 100%.
      r.report_loss_pct = (report.fraction_a * 100u + 254) / 255;
      r.render_loss_pct = r.recv_tmmbr_up ? (report.fraction_b * 100u + 254) / 255 : 0;
      r.report_jitter_ms = report.jitter_rtp / 90;
      r.packet_rate_stat.Record(r.packet_rate);
      r.recv_rate_stat.Record(r.recv_kbps);
      r.loss_stat.Record(r.report_loss_pct);
      r.jitter_stat.Record(r.report_jitter_ms);
      NETATE_LOG(r.env, kLogRecv, kLevelInfo, "[OPS]renderLostRate: %u RecvTmmbrUp: %u Zerolostrate: %u,jitter:%u",
                 r.render_loss_pct, r.recv_tmmbr_up, r.report_loss_pct, r.report_jitter_ms);
    }
  }
  return kNetATEOk;
}

int32_t OVXVideoRecvNetATE::Recv_GetFrame(uint8_t* buffer, uint32_t* size, NetATEFrameOut* frame, uint32_t channel_id) {
  auto& r = *impl_;
  NetATEFrameOut out{};
  uint32_t length = size ? *size : 0;
  r.jitter.GetFrame(buffer, &length, &out, channel_id);
  if (size) *size = length;
  if (length > 0) {
    ++r.frames_out;
    if (out.uiFrameType == 3) ++r.key_frames_out;
  }
  if (frame) *frame = out;
  {
    // The decoder side asks the peer for a key frame, or for a picture after a lost buffer.
    std::lock_guard lock(*r.recv_lock);
    if (r.paired) {
      auto& s = r.paired->impl();
      // A key frame request is only raised here; PutRtp withdraws it. pli_needed instead follows
      // each call, so a call without the need clears it.
      if (out.uiFirNeeded && !r.jitter.CompleteKeyFrameAfter(out.uiTimeStamp)) s.fir_needed = 1;
      s.pli_needed = out.uiPliNeeded ? 1 : 0;
    }
  }
  return kNetATEOk;
}

void OVXVideoRecvNetATE::GetSentRTCPStatistics(NetATESentRtcpStatistics* st) {
  if (st == nullptr || !IsNetATEEnabled()) return;
  std::lock_guard lock(*impl_->recv_lock);
  *st = impl_->received_report;
}

// Not a plain read: nack_text is emptied once copied, so two readers would each get only part of
// the text. The caller's two words are carried across the reset of the record.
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
  st->ullJbFrames = r.jitter.frames_complete();
  {
    const auto jb = r.jitter.statistics();
    st->ullJbCounters[0] = jb.dropped_bytes;
    st->ullJbCounters[1] = jb.forced_reinits;
    st->uiJbValues[0] = jb.frames;
    st->uiJbValues[1] = jb.recv_frame_rate;
    st->uiJbValues[2] = jb.announced;
    r.jitter.TakeTexts(st->szJbText, &st->uiJbCounter);
  }
  st->uiFirAnswered = r.fir_answered;
  st->ullFecBytes = r.fec_bytes;
  st->uiFecTimeMax = r.fec_time_max;
  st->uiFecTimeMin = r.fec_time_min;
  st->uiFecTimeAvg = r.fec_time_avg;
  st->uiFecTimeLast = r.fec_time_last;
  st->ullSlowFec = r.fec_slow;
  st->uiMaxLossRun = r.net.TakeMaxLostRun();
  st->ullFramesOut = r.frames_out;
  st->ullKeyFramesOut = r.key_frames_out;
  st->uiNackListsSent = r.nack_lists_sent;
  st->uiKeyRequestsSent = r.key_requests_sent;
  std::memcpy(st->szNackText, r.nack_text, kStatisticsTextBytes);
  r.nack_text[0] = '\0';
}

// For loss and round trip, kind 0 gives the current value and kinds 1 to 3 come from the recorded
// statistics; the other figures ask their statistics for kind 0 too. The current loss is
// render_loss_pct, which Recv_GetFrameSize sets to 0 unless recv_tmmbr_up is set.
void OVXVideoRecvNetATE::GetRecvNetStatus(uint32_t kind, NetATERecvNetStatus* st) {
  if (st == nullptr || kind > 3 || !IsNetATEEnabled()) return;
  auto& r = *impl_;
  std::lock_guard lock(*r.recv_lock);
  st->uiLossRate = kind == 0 ? r.render_loss_pct : r.loss_stat.Of(kind);
  st->uiRtt = kind == 0 ? r.rtt_ms.load() : r.rtt_stat.Of(kind);
  st->uiJitter = r.jitter_stat.Of(kind);
  st->uiRecvBitRate = r.recv_rate_stat.Of(kind);
  st->uiPacketRate = r.packet_rate_stat.Of(kind);
  st->uiPacketsThisSecond = r.packets_window;
  st->ucCodecType = static_cast<uint8_t>(r.params.eCodecType);
}

}  // namespace ovx_v_netate
