/*
 * Adapts one NetATE object, either a send object or a receive object, to the engine's channel
 * transport interfaces, and supplies the manager that makes and pairs these transports and runs
 * the shared bandwidth estimator. The constructor sets just one of send_ and recv_, and methods
 * meant for the other direction return a neutral value or -1 without touching NetATE. Calls into
 * the object go through a scoped hold of the lock created with it, while pairing uses the receive
 * object's own RecvLock. In the other direction, NetATE calls back through free functions that
 * reach the paired encoder, through relay members, or through a key in the notify table.
 */
#include "video_engine/managers/netate_transport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "system_wrappers/clock.h"
#include "system_wrappers/recursive_mutex.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/encoder/vie_encoder.h"

namespace ovx_engine {
namespace {

using ovx_v_netate::NetATEEncoderSettings;

// NetATE reaches the engine through the decoder channel it was made for: the paired encoder's settings and
// key frames.
int32_t GetEncoderSettingsCb(void* context, NetATEEncoderSettings* settings) {
  // The context is the channel handed to the adapter at creation. A send object is created with a
  // null context, so this and the two callbacks below answer -1 for it.
  auto* channel = static_cast<ViEChannel*>(context);
  if (channel == nullptr || settings == nullptr) return -1;
  return channel->WithSendEncoder([&](ViEEncoder& encoder) {
    VideoCodec codec;
    // An encoder with no cached codec, or one whose width is still 0, has no usable settings. The
    // check comes before the first write, so on -1 the caller's record is untouched.
    if (!encoder.CachedCodec(codec) || codec.width == 0) return -1;
    settings->uiBitRate = codec.startBitrate;
    settings->uiFrameRate = codec.maxFramerate;
    settings->uiHeight = codec.height;
    settings->uiWidth = codec.width;
    return 0;
  });
}

// Unlike the getter, this takes the settings by value and forwards them in the order bitrate,
// frame rate, width, height. The encoder's own result becomes NetATE's answer.
int32_t SetEncoderSettingsCb(void* context, NetATEEncoderSettings settings, uint32_t packet_rate) {
  auto* channel = static_cast<ViEChannel*>(context);
  if (channel == nullptr) return -1;
  return channel->WithSendEncoder([&](ViEEncoder& encoder) {
    return encoder.SetEncoderCb(settings.uiBitRate, settings.uiFrameRate, settings.uiWidth, settings.uiHeight,
                                packet_rate);
  });
}

int32_t SendKeyFrameCb(void* context) {
  auto* channel = static_cast<ViEChannel*>(context);
  if (channel == nullptr) return -1;
  return channel->WithSendEncoder([](ViEEncoder& encoder) { return encoder.SendKeyFrame(); });
}

// Fills the callback table's reserved entry, so a call through it gets -1 instead of jumping
// through a null pointer.
int32_t Reserved() { return -1; }

// NetATE's log lines enter the engine's trace under their own log type and level.
[[gnu::format(printf, 7, 8)]] void NetateLog(const char* file, int line, const char* function, int type, int level,
                                             int id, const char* format, ...) {
  // The cast makes a negative level a huge unsigned number, so it is dropped along with levels at
  // or above the trace's limit. The test comes before formatting, which spares suppressed lines
  // that cost.
  if (format == nullptr || static_cast<uint32_t>(level) >= Trace::Level()) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text at 1023 characters and still terminates it. The finished text is then
  // passed as an argument to "%s", because a percent sign in it would otherwise be read as a new
  // format.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Trace::Add(file, line, function, type, static_cast<uint32_t>(level), id, "%s", text);
}

// Holds the NetATE lock from construction to the end of the scope, so early returns release it
// too. The mutex is recursive, so a thread that already holds it may take it again. The lock
// pointer is dereferenced at once and must not be null.
class Locked {
 public:
  explicit Locked(ovx_v_netate::NetATELock* lock) : lock_(lock->native()) {}

 private:
  std::lock_guard<RecursiveMutex> lock_;
};

}  // namespace

// Builds the object in two stages: the adapter makes the raw object and its lock, then the
// transport takes ownership of both. Until the constructor has finished, nothing but this function
// can release them, hence the catch block. Null means NetATE refused; running out of memory is
// thrown as std::bad_alloc instead.
std::unique_ptr<NetateChannelTransport> NetateChannelTransport::Create(ViEChannel& channel, bool receive,
                                                                       ChannelDataType data_type, const Clock& clock) {
  ovx_v_netate::_OVX_V_NetATE_RECV_CALLBACK_STRU callbacks{};
  callbacks.fxnGetEncoderSettings = &GetEncoderSettingsCb;
  callbacks.fxnSetEncoderSettings = &SetEncoderSettingsCb;
  callbacks.fxnKeyFrameRequest = &SendKeyFrameCb;
  callbacks.pClock = &clock;
  callbacks.fxnLog = &NetateLog;
  callbacks.fxnReserved = &Reserved;
  void* object = nullptr;
  ovx_v_netate::NetATELock* lock = nullptr;
  // The direction decides both the first argument and the 1 or 0 flag. The same flag must go to
  // the delete call later, because the object travels as a void pointer and carries no type of its
  // own.
  const int32_t result = ovx_v_netate::OVX_V_NetATE_Adapt_Create(
      receive ? &channel : nullptr, &object, &lock, receive ? 1 : 0, &callbacks, static_cast<uint32_t>(data_type));
  // Success needs all three: a zero result, an object and a lock. An object that came without the
  // rest is deleted here, since no transport will ever own it.
  if (result != 0 || object == nullptr || lock == nullptr) {
    if (object != nullptr) ovx_v_netate::OVX_V_NetATE_Adapt_Delete(object, lock, receive ? 1 : 0);
    VIE_LOG(kError, channel.TraceId(), "Could not Create NetATE %d", channel.channel_id());
    // Memory that ran out is the caller's out-of-memory failure, not a refused channel.
    if (result == ovx_v_netate::kNetATENoMemory) throw std::bad_alloc();
    return nullptr;
  }
  try {
    if (receive) {
      // The sender's stream id reaches the channel from the receive object's packet intake.
      auto* recv = static_cast<ovx_v_netate::OVXVideoRecvNetATE*>(object);
      std::lock_guard<RecursiveMutex> locked(lock->native());
      // A failed registration is logged but does not stop creation; the channel then works without
      // stream id changes from this object. The guard ends with this block, before the constructor
      // takes the lock itself.
      if (recv->RecvStreamIdChangeCallback(&channel, &ViEChannel::StreamIdChangeCallback) != 0) {
        VIE_LOG(kError, channel.TraceId(), "Call OVX_V_NetATE_RecvStreamIdChangeCallback failed");
      }
    }
    // Both the allocation and the constructor, which adds a key to the notify table, can run out
    // of memory. In either case no destructor of the transport runs, so the object and lock are
    // deleted in the catch block and the exception goes on to the caller.
    return std::unique_ptr<NetateChannelTransport>(new NetateChannelTransport(object, lock, receive, data_type));
  } catch (const std::bad_alloc&) {
    ovx_v_netate::OVX_V_NetATE_Adapt_Delete(object, lock, receive ? 1 : 0);
    throw;
  }
}

NetateChannelTransport::NetateChannelTransport(void* object, ovx_v_netate::NetATELock* lock, bool receive,
                                               ChannelDataType data_type)
    : lock_(lock), data_type_(data_type) {
  if (receive) {
    // The static_cast must match the type the adapter made for this direction, as nothing checks
    // it at run time.
    recv_ = static_cast<ovx_v_netate::OVXVideoRecvNetATE*>(object);
    Locked locked(lock_);
    // The receive object keeps the addresses of these members, which are already constructed when
    // the body runs. The transport must therefore stay at one address, which holding it by
    // unique_ptr ensures.
    recv_->RegisterIDRRequestRec(&idr_relay_);
    recv_->RegisterJBIsFull(&jitter_relay_);
  } else {
    send_ = static_cast<ovx_v_netate::OVXVideoSendNetATE*>(object);
  }
}

NetateChannelTransport::~NetateChannelTransport() {
  // The object goes first, while the relays and the notify key still exist, because members are
  // destroyed only after this body. No guard is taken: the lock is given up together with the
  // object, and a guard would unlock it afterwards.
  ovx_v_netate::OVX_V_NetATE_Adapt_Delete(recv_ ? static_cast<void*>(recv_) : static_cast<void*>(send_), lock_,
                                          recv_ ? 1 : 0);
  // Once the key is removed, a notification that still carries it finds no entry and is dropped.
  NetateNotifyTable::Remove(notify_key_);
}

bool NetateChannelTransport::Enabled() {
  Locked lock(lock_);
  if (send_) return send_->IsNetATEEnabled() != 0;
  return recv_ && recv_->IsNetATEEnabled() != 0;
}

uint32_t NetateChannelTransport::NextRtcp(uint8_t* buffer, uint32_t capacity) {
  if (!send_) return 0;
  Locked lock(lock_);
  uint32_t length = 0;
  send_->Send_GetRTCP(buffer, &length, capacity);
  // A reported length beyond the buffer counts as no packet. With a capacity of 1200, a length of
  // 1300 gives 0, so the caller never sends bytes past the end.
  return length <= capacity ? length : 0;
}

uint32_t NetateChannelTransport::RtcpDueInMs() {
  if (!send_) return kNoRtcpDueMs;
  Locked lock(lock_);
  const uint32_t due = send_->Send_RtcpDueInMs();
  // Translates NetATE's "nothing due" marker into the engine's own, so callers need to know just
  // one. A transport without a send object gives the same answer.
  return due == ovx_v_netate::kNoRtcpDue ? kNoRtcpDueMs : due;
}

uint32_t NetateChannelTransport::NextRtp(uint8_t* buffer, uint32_t capacity) {
  // Send_GetRTP is not told the buffer's size, unlike Send_GetRTCP, so the room for the largest
  // packet has to be checked before the call. A smaller buffer gets 0 and no packet is taken from
  // the object.
  if (!send_ || capacity < ovx_v_netate::kMaxRtpPacketBytes) return 0;
  Locked lock(lock_);
  uint32_t length = 0;
  send_->Send_GetRTP(buffer, &length);
  return length <= capacity ? length : 0;
}

uint32_t NetateChannelTransport::BuildFir(uint8_t* buffer, uint32_t capacity) {
  if (!send_) return 0;
  Locked lock(lock_);
  uint32_t length = 0;
  send_->GetFIR(buffer, &length, capacity);
  return length <= capacity ? length : 0;
}

uint32_t NetateChannelTransport::RtcpSsrc() {
  if (!send_) return 0;
  Locked lock(lock_);
  return send_->GetLocalSSRC().rtcp;
}

void NetateChannelTransport::SetUnsentPacketCount(int32_t count) {
  if (!send_) return;
  Locked lock(lock_);
  send_->SetUnsentPktCount(count);
}

void NetateChannelTransport::SelectDivisibleValue(std::span<const int16_t> values, uint32_t divisor) {
  if (!send_) return;
  Locked lock(lock_);
  send_->SelectStreamTag(values.data(), static_cast<uint32_t>(values.size()), divisor);
}

void NetateChannelTransport::PayloadTypeChanged(uint8_t payload_type) {
  if (!recv_) return;
  Locked lock(lock_);
  // The type is remembered before the codec lookup, so even a type the object does not know counts
  // as the one on the wire. SetRecvParams relies on this value.
  wire_payload_type_ = payload_type;
  const int32_t codec = recv_->GetCodecTypeFromPT(payload_type);
  VIE_LOG(kWarning, -1, "retCodec:%d", codec);
  // An unknown payload type leaves the receive parameters as they are.
  if (codec == -1) return;
  OVX_V_NetATE_RECV_PARAMS_STRU params{};
  // The current record is read first so that just the codec and payload type change. Reading and
  // writing back under one hold of the lock keeps another thread's update from being lost in
  // between.
  recv_->GetRecvParams(&params);
  params.eCodecType = static_cast<uint32_t>(codec);
  params.uiPayloadType = payload_type;
  recv_->SetRecvCodecParams(&params);
}

int32_t NetateChannelTransport::PutRtp(const uint8_t* packet, uint32_t length, uint32_t arrival_ms) {
  // A transport without a receive object reports 0 here, not -1, so a packet that has nowhere to
  // go is not an error to the caller. PutRtcp does the same.
  if (!recv_) return 0;
  Locked lock(lock_);
  return recv_->Recv_PutRTP(packet, length, arrival_ms, 0);
}

int32_t NetateChannelTransport::PutRtcp(const uint8_t* packet, uint32_t length) {
  if (recv_) {
    Locked lock(lock_);
    // The length is passed by address, but it is this method's own copy, so a change made by the
    // object does not reach the caller.
    return recv_->Recv_PutRTCP(packet, &length);
  }
  return 0;
}

std::optional<LocalSsrcs> NetateChannelTransport::AnsweringStream() {
  if (!recv_) return std::nullopt;
  Locked lock(lock_);
  ovx_v_netate::NetATELocalSSRC ssrc;
  // Empty when this is a send transport or when the receive object reports no paired local stream.
  if (!recv_->GetPairedLocalSSRC(&ssrc)) return std::nullopt;
  return LocalSsrcs{ssrc.rtp, ssrc.rtcp};
}

void NetateChannelTransport::SetSending(bool sending) {
  if (!send_) return;
  Locked lock(lock_);
  send_->SetSending(sending ? 1 : 0);
}

void NetateChannelTransport::ApplySendBitrates(uint32_t start_kbps, uint32_t max_kbps, uint32_t min_kbps) {
  if (!send_) return;
  Locked lock(lock_);
  OVX_V_NetATE_SEND_PARAMS_STRU params{};
  // Like PayloadTypeChanged, this reads the whole record, changes three fields and writes it back
  // under one lock. Mind the argument order of start, maximum, minimum, which differs from
  // SetBitrateRange.
  send_->GetSendParams(&params);
  params.uiCurBandWidth = start_kbps;
  params.uiMaxBandWidth = max_kbps;
  params.uiMinBandWidth = min_kbps;
  send_->SetSendParams(&params);
}

void NetateChannelTransport::SetCName(const char* cname) {
  if (!send_) return;
  Locked lock(lock_);
  send_->SetCNAME(cname);
}

int32_t NetateChannelTransport::PutFrame(const uint8_t* data, uint32_t length, const EncodedFrameInfo& frame,
                                         bool& drop) {
  // On this early return drop is not written, so the caller must initialise it.
  if (!send_) return -1;
  Locked lock(lock_);
  ovx_v_netate::NetATEFrameInfo info{};
  info.uiFrameType = frame.frame_type;
  info.uiTimeStamp = frame.time_stamp;
  info.uiWidth = frame.width;
  info.uiHeight = frame.height;
  info.usRotation = frame.rotation;
  info.ucCamera = frame.camera;
  info.ucFlip = frame.flip;
  uint32_t drop_flag = 0;
  // The unsent socket length is set to 0 under the same lock just before the frame goes in, so
  // Send_PutFrame runs with that value and not an earlier one.
  send_->SetSocketUnsentDataLen(0);
  const int32_t result = send_->Send_PutFrame(data, length, info, 0, &drop_flag);
  drop = drop_flag != 0;
  return result;
}

bool NetateChannelTransport::DropNextFrame() {
  if (!send_) return false;
  Locked lock(lock_);
  // Without traffic shaping no frame is dropped on this path. The two calls below belong together:
  // the first one's result is not used, and the answer is read from the second under the same
  // lock.
  if (send_->TrafficShapingEnabled() != 1) return false;
  send_->WhetherDropNextFrame();
  return send_->NeedDropNextFrame() != 0;
}

bool NetateChannelTransport::DropFrameByBitrate(uint32_t now_ms, uint32_t frame_interval_ms) {
  if (!send_) return false;
  Locked lock(lock_);
  return send_->DropFramebyBitRateDataConf(now_ms, frame_interval_ms) == 1;
}

void NetateChannelTransport::AddMotionValue(uint32_t grade) {
  if (!send_) return;
  Locked lock(lock_);
  send_->AddMotionStat(grade);
}

int32_t NetateChannelTransport::RequestKeyFrameFromPeer(std::optional<uint32_t> picture_ts) {
  if (!recv_) return -1;
  Locked lock(lock_);
  return recv_->Recv_ForceFir(picture_ts);
}

void NetateChannelTransport::SetPayloadCodec(uint8_t payload_type, uint32_t codec) {
  if (!recv_) return;
  Locked lock(lock_);
  recv_->SetPayloadCodec(payload_type, codec);
}

void NetateChannelTransport::ReInitJitterBuffer() {
  if (!recv_) return;
  Locked lock(lock_);
  recv_->ReInitJitterBuffer();
}

// Expands to the whole body of a method: direction check, lock, call, return. The call's own
// result is discarded, so 0 means only that the object exists. Methods whose callers need NetATE's
// result are written out instead. Because it is several statements, it cannot stand under an if
// without braces.
#define NETATE_SEND(call) \
  if (!send_) return -1;  \
  Locked locked(lock_);   \
  call;                   \
  return 0
#define NETATE_RECV(call) \
  if (!recv_) return -1;  \
  Locked locked(lock_);   \
  call;                   \
  return 0

int32_t NetateChannelTransport::SetSendParams(const OVX_V_NetATE_SEND_PARAMS_STRU& params) {
  if (!send_) return -1;
  Locked locked(lock_);
  // NetATE is given a private copy, so the caller's const record cannot change through the
  // pointer.
  OVX_V_NetATE_SEND_PARAMS_STRU copy = params;
  return send_->SetSendParams(&copy);
}
int32_t NetateChannelTransport::GetSendParams(OVX_V_NetATE_SEND_PARAMS_STRU& params) {
  if (!send_) return -1;
  Locked locked(lock_);
  return send_->GetSendParams(&params);
}
int32_t NetateChannelTransport::SetRecvParams(const OVX_V_NetATE_RECV_PARAMS_STRU& params) {
  if (!recv_) return -1;
  Locked locked(lock_);
  // The new parameters go in first and in full; a failure there ends the method with that result.
  // The second write below is needed only when packets have already arrived with a different
  // payload type.
  const int32_t result = recv_->SetRecvParams(&params);
  // A receiver told of the next codec before the sender switches keeps taking the packets that still come
  // with the old payload type apart by their own codec; the new one takes over with the first packet of its type.
  if (result != 0 || wire_payload_type_ < 0 || static_cast<uint32_t>(wire_payload_type_) == params.uiPayloadType) {
    return result;
  }
  // For example, with packets arriving as type 100 and new parameters for type 101, the record for
  // 101 is set first, then the codec of 100 is looked up and the same record is set again with
  // type 100 and that codec. When 101 arrives, PayloadTypeChanged switches over. If 100 has no
  // known codec, the new parameters stay in force.
  const int32_t codec = recv_->GetCodecTypeFromPT(static_cast<uint32_t>(wire_payload_type_));
  if (codec == -1) return result;
  OVX_V_NetATE_RECV_PARAMS_STRU on_wire = params;
  on_wire.eCodecType = static_cast<uint32_t>(codec);
  on_wire.uiPayloadType = static_cast<uint32_t>(wire_payload_type_);
  return recv_->SetRecvParams(&on_wire);
}
int32_t NetateChannelTransport::GetRecvParams(OVX_V_NetATE_RECV_PARAMS_STRU& params) {
  NETATE_RECV(recv_->GetRecvParams(&params));
}
int32_t NetateChannelTransport::SetQRLConnectModeParam(int32_t local, int32_t remote) {
  if (!send_) return -1;
  Locked locked(lock_);
  return send_->SetQRLConnectModeParam(static_cast<uint32_t>(local), static_cast<uint32_t>(remote));
}
int32_t NetateChannelTransport::SetQRLParam(int32_t delay_ms) {
  NETATE_RECV(recv_->SetQRLParam(static_cast<uint32_t>(delay_ms)));
}
int32_t NetateChannelTransport::SetJBParam(int32_t first, int32_t second) {
  NETATE_RECV(recv_->SetJBParam(static_cast<uint32_t>(first), static_cast<uint32_t>(second)));
}
int32_t NetateChannelTransport::EnableRTCP(bool enable) {
  if (!send_) return -1;
  Locked locked(lock_);
  return send_->EnableRTCP(enable ? 1 : 0);
}
int32_t NetateChannelTransport::SetBitrateRange(uint32_t min_kbps, uint32_t max_kbps) {
  // The object takes the maximum first, the reverse of this method's own order. Both are plain
  // integers, so the compiler would not notice a swap.
  NETATE_SEND(send_->SetBitrateRange(max_kbps, min_kbps));
}
int32_t NetateChannelTransport::SetFlowCtrlBitrate(uint32_t kbps) {
  NETATE_SEND(send_->SetFlowCtrlBitrate(static_cast<int32_t>(kbps)));
}
int32_t NetateChannelTransport::SetOverAdjRate(float rate) {
  if (!send_) return -1;
  Locked locked(lock_);
  return send_->SetOverAdjRate(rate);
}
int32_t NetateChannelTransport::SetWIFIInfo(int32_t rssi, int32_t link_speed, int32_t frequency, const char* bssid) {
  NETATE_SEND(send_->SetWIFIInfo(rssi, link_speed, frequency, bssid));
}
int32_t NetateChannelTransport::SetAssignedTMMBR(uint32_t kbps) { NETATE_SEND(send_->SetAssignedTMMBR(kbps)); }
int32_t NetateChannelTransport::SetStreamIDLastest(uint64_t stream_id) {
  if (!recv_) return -1;
  Locked locked(lock_);
  return recv_->SetNetATEStreamID(stream_id);
}
int32_t NetateChannelTransport::SetRTPExtHeadHARQID(int32_t type, int32_t id) {
  // Extension ids are cut to 8 bits here and in the similar setters, so 257 would arrive as 1.
  // Callers should pass 0 to 255.
  NETATE_SEND(send_->SetNetATERTPExtHeadHARQID(static_cast<uint32_t>(type), static_cast<uint8_t>(id)));
}
int32_t NetateChannelTransport::SetRTPExtHeadStreamID(int32_t type, int32_t id, uint64_t stream_id) {
  NETATE_SEND(send_->SetNetATERTPExtHeadStreamID(static_cast<uint32_t>(type), static_cast<uint8_t>(id), stream_id));
}
int32_t NetateChannelTransport::SetSendRtpSeq(uint16_t sequence) { NETATE_SEND(send_->SetNetATESendRtpSeq(sequence)); }
int32_t NetateChannelTransport::SetRecvCVOID(int32_t id) {
  if (!recv_) return -1;
  Locked locked(lock_);
  return recv_->SetCVOID(static_cast<uint8_t>(id));
}
int32_t NetateChannelTransport::SetRtpExtHeader(bool enable) { NETATE_SEND(send_->SetNetATERtpExtHeader(enable)); }
int32_t NetateChannelTransport::SetFirRespondInterval(int32_t interval_ms) {
  NETATE_SEND(send_->SetFirRespondInterval(static_cast<uint32_t>(interval_ms)));
}
int32_t NetateChannelTransport::SetRecvRTPExtHeadHARQID(int32_t type, int32_t id) {
  NETATE_RECV(recv_->SetRecvRTPExtHeadHARQID(static_cast<uint32_t>(type), static_cast<uint8_t>(id)));
}
int32_t NetateChannelTransport::SetRecvRTPExtHeadStreamID(int32_t type, int32_t id) {
  NETATE_RECV(recv_->SetRecvRTPExtHeadStreamID(static_cast<uint32_t>(type), static_cast<uint8_t>(id)));
}
int32_t NetateChannelTransport::SetRecvTMMBR(int32_t message, uint32_t kbps) {
  NETATE_RECV(recv_->SetRecvTMMBR(static_cast<uint32_t>(message), kbps));
}
int32_t NetateChannelTransport::InitFirSeq(int32_t sequence) {
  // Only the low 8 bits are kept: a sequence of 300 starts at 44.
  NETATE_RECV(recv_->InitFirSeq(static_cast<uint8_t>(sequence)));
}
int32_t NetateChannelTransport::Set16BitCrop(bool enable) {
  if (!send_) return -1;
  Locked locked(lock_);
  // When the object is switched off the setting is not stored, yet the method still returns 0. It
  // has to be set again after NetATE is enabled.
  if (send_->IsNetATEEnabled() == 1) send_->SetEnable16BitCrop(enable ? 1 : 0);
  return 0;
}

int32_t NetateChannelTransport::RecvTmmbrCallback(const EngineNotify& notify) {
  if (!recv_) return -1;
  // The table entry is written before the function is registered, so a callback that fires at once
  // already finds the notification. When clearing, the entry is replaced first, so a late callback
  // no longer reaches the old one.
  NetateNotifyTable::Set(notify_key_, &NetateNotifyTable::Notifies::tmmbr, notify);
  Locked locked(lock_);
  // An empty notification registers a null function, which switches the callback off at the source
  // as well as in the table.
  return recv_->RecvTmmbrCallback(nullptr, notify_key_, notify ? &NetateNotifyTable::OnRecvTmmbr : nullptr);
}

int32_t NetateChannelTransport::SenderTmmbrCallback(const EngineNotify& notify) {
  if (!send_) return -1;
  NetateNotifyTable::Set(notify_key_, &NetateNotifyTable::Notifies::tmmbr, notify);
  Locked locked(lock_);
  // This callback carries the 64-bit key as two 32-bit halves. A key of 0x100000002 goes out as
  // low 2 and high 1, and OnSenderTmmbr receives them in that same order.
  return send_->SenderTmmbrCallback(nullptr, static_cast<uint32_t>(notify_key_),
                                    static_cast<uint32_t>(notify_key_ >> 32),
                                    notify ? &NetateNotifyTable::OnSenderTmmbr : nullptr);
}

int32_t NetateChannelTransport::RegisterForceKeyFrameCallback(const EngineNotify& notify) {
  if (!send_) return -1;
  NetateNotifyTable::Set(notify_key_, &NetateNotifyTable::Notifies::key_frame, notify);
  Locked locked(lock_);
  send_->RegisterForceKeyFrameCallback(notify ? &NetateNotifyTable::OnForceKeyFrame : nullptr, notify_key_);
  return 0;
}

// Passes the count on to whatever callback is in the slot at that moment; the receive object
// itself knows only this relay.
void NetateChannelTransport::JitterFullRelay::JBIsFull(uint32_t count) {
  user.Invoke([&](ViEJitterBufferIsFull& callback) { callback.OnJitterBufferFull(static_cast<int32_t>(count)); });
}

// Changes only the relay's target, so neither NetATE nor its lock is involved. On a send transport
// it also returns 0, but the relay was never registered there and nothing will arrive.
int32_t NetateChannelTransport::RegisterIDRRequestRec(ViEIDRRequestReceive* receiver) {
  idr_relay_.user.SetIDRRequestRec(receiver);
  return 0;
}

int32_t NetateChannelTransport::RegisterJBIsFull(ViEJitterBufferIsFull* callback) {
  jitter_relay_.user.Set(callback);
  return 0;
}

int32_t NetateChannelTransport::GetSentRTCPStatistics(RtcpStatistics& stats) {
  // The results differ on purpose for callers: -1 means there is no receive object, while 0 can
  // also mean that the object is off and the record was not filled.
  if (!recv_) return -1;
  Locked locked(lock_);
  // A receive object that is switched off has no figures; the record stays as it was.
  if (recv_->IsNetATEEnabled() == 0) return 0;
  ovx_v_netate::NetATESentRtcpStatistics report{};
  recv_->GetSentRTCPStatistics(&report);
  ovx_v_netate::NetATERecvNetStatus now{};
  // The round-trip time comes from the current network status, not from the report, so two queries
  // are made under one hold of the lock.
  recv_->GetRecvNetStatus(0, &now);
  stats.fraction_lost = static_cast<uint8_t>(report.uiWords[0]);
  stats.cumulative_lost = report.uiWords[1];
  stats.extended_max_sequence = report.uiWords[2];
  // The report's jitter is kept in ms; the record carries it in units of the 90 kHz video clock.
  stats.jitter = report.uiWords[3] * 90;
  stats.rtt_ms = now.uiRtt;
  return 0;
}

void NetateChannelTransport::AddChrSendStatistics(ChrSendStatistics& stats, ViEEncoder*) {
  if (!send_) return;
  Locked locked(lock_);
  // A send object that is switched off has no figures; the sender's stay as they are.
  if (send_->IsNetATEEnabled() == 0) return;
  ovx_v_netate::NetATESendChrStatistics figures{};
  // Works on a zeroed local record and copies field by field, so fields of the caller's statistics
  // that are not named below keep their values.
  send_->GetChrSndRTPRTCPStatistics(&figures);
  stats.first_sequence = figures.uiFirstSeq;
  stats.rate_control_width = figures.uiLadderWidth;
  stats.rate_control_height = figures.uiLadderHeight;
  // The frames whose first unit has an NRI of 0 or 1 (every H.265 frame), and the others.
  stats.frames_upper_layers = figures.ullFramesLowNri;
  stats.frames_base_layer = figures.ullFramesHighNri;
  // The rate the receive side's rate control lets the sender use.
  stats.estimate_kbps = static_cast<uint32_t>(std::min<uint64_t>(figures.ullCurBitrate, UINT32_MAX));
  stats.redundancy_pct = figures.uiRedRateCur;
  stats.fec_bytes = figures.ullFecBytes;
  stats.resent_bytes = figures.ullResentBytes;
  stats.key_frame_requests = figures.uiFirSent;
  // The hand-over of coded frames to the send object; the shortest is unknown before the first.
  stats.input_bytes = figures.ullBytesPut;
  stats.input_max_ms = figures.uiPutDurationMax;
  stats.input_min_ms = figures.ullFramesPut != 0 ? figures.uiPutDurationMin : 0;
  stats.input_average_ms = figures.uiPutDurationMean;
  stats.input_last_ms = figures.uiPutDurationLast;
  stats.slow_inputs = figures.ullSlowPuts;
  stats.input_frame_rate = figures.uiFrameInputRate;
  // Taking the array by reference keeps its full size for sizeof. strnlen stops at that size, so a
  // log that fills its buffer without a terminator is not read past the end.
  const auto text = [](const char(&log)[ovx_v_netate::kStatisticsTextBytes]) {
    return std::string(log, strnlen(log, sizeof(log)));
  };
  stats.key_frame_log = text(figures.szKeyFrameLog);
  stats.nack_log = text(figures.szNackLog);
  stats.resend_log = text(figures.szResendLog);
}

void NetateChannelTransport::AddChrReceiveStatistics(ChrReceiveStatistics& stats) {
  if (!recv_) return;
  Locked locked(lock_);
  // A receive object that is switched off has no figures; the receiver's stay as they are.
  if (recv_->IsNetATEEnabled() == 0) return;
  ovx_v_netate::NetATERecvChrStatistics figures{};
  recv_->GetChrRcvRtpRtcpStatistics(&figures);
  stats.jitter = figures.uiJitter;  // ms, from the receiver reports the object makes
  stats.first_sequence = figures.uiFirstSeq;
  stats.other_payload_packets = figures.uiOtherPayloadPackets;
  stats.jitter_buffer_dropped_bytes = figures.ullJbCounters[0];
  stats.max_lost_run = figures.uiMaxLossRun;
  stats.jitter_buffer_frames = figures.uiJbValues[0];
  stats.key_requests_received = figures.uiFirAnswered;
  stats.nack_lists_sent = figures.uiNackListsSent;
  stats.key_requests_sent = figures.uiKeyRequestsSent;
  // The lowest repair time starts above any real one; before the first packet there is none.
  const bool repaired = figures.uiFecTimeMin <= figures.uiFecTimeMax;
  // A lowest time of 4 and a highest of 9 pass through unchanged. When the lowest is still above
  // the highest, nothing has been repaired, and 0 is reported instead of the start value.
  stats.repair_max_ms = figures.uiFecTimeMax;
  stats.repair_min_ms = repaired ? figures.uiFecTimeMin : 0;
  stats.repair_mean_ms = figures.uiFecTimeAvg;
  stats.repair_last_ms = figures.uiFecTimeLast;
  stats.slow_repairs = figures.ullSlowFec;
  stats.redundancy_bytes = figures.ullFecBytes;
}

int32_t NetateChannelTransport::GetSendStatus(int32_t kind, NetStatus& status) {
  if (!send_) return -1;
  Locked locked(lock_);
  // As with the other figures, a switched-off object gives 0 and leaves the status unchanged, so
  // callers should initialise it first.
  if (send_->IsNetATEEnabled() == 0) return 0;
  ovx_v_netate::NetATESendNetStatus now{};
  send_->GetSendNetStatus(static_cast<uint32_t>(kind), &now);
  status.bitrate_kbps = now.uiBitRate;
  // Scales the rate by ten to reach permille: a loss rate of 3 becomes 30.
  status.loss_permille = now.uiLossRate * 10;
  status.packet_rate = now.uiPacketRate;
  status.redundancy_pct = now.uiRedRate;
  return 0;
}

int32_t NetateChannelTransport::GetRecvNetStatus(int32_t kind, NetStatus& status) {
  if (!recv_) return -1;
  Locked locked(lock_);
  if (recv_->IsNetATEEnabled() == 0) return 0;
  ovx_v_netate::NetATERecvNetStatus now{};
  recv_->GetRecvNetStatus(static_cast<uint32_t>(kind), &now);
  status.bitrate_kbps = now.uiRecvBitRate;
  status.loss_permille = now.uiLossRate * 10;
  status.rtt_ms = now.uiRtt;
  status.jitter_ms = now.uiJitter;
  status.packet_rate = now.uiPacketRate;
  return 0;
}

#undef NETATE_SEND
#undef NETATE_RECV

void NetateChannelTransport::Pair(NetateChannelTransport& send, NetateChannelTransport& receive) {
  // Both directions must be right; a mismatch is ignored silently, since there is no result to
  // return.
  if (!send.send_ || !receive.recv_) return;
  // NetATE's order: the receive object's lock before anything of the send object.
  std::lock_guard lock(receive.recv_->RecvLock());
  send.send_->ConnectRecvNetATE(receive.recv_);
}

void NetateChannelTransport::Unpair(NetateChannelTransport& send, NetateChannelTransport& receive) {
  if (!send.send_ || !receive.recv_) return;
  std::lock_guard lock(receive.recv_->RecvLock());
  // Both ends are detached under one hold of the receive lock, so no other holder of that lock
  // sees a half-open pair.
  send.send_->DisconnectRecvNetATE();
  receive.recv_->DisconnectSendNetATE();
}

// Members are built in the order they are declared: the relay exists before the estimator that
// gets its address, and is destroyed after it. The clock is kept by reference and must outlive the
// manager.
VieNetateChannelManager::VieNetateChannelManager(const Clock& clock) : clock_(clock), estimator_(clock, &NetateLog) {
  estimator_.RegisterBWEChangedCallback(&relay_);
}

VieNetateChannelManager::~VieNetateChannelManager() {
  if (module_thread_ != nullptr) {
    VIE_LOG(kInfo, -1, "DeRegisterModule _bwe : 0x%p", static_cast<void*>(&module_));
    // The module must leave the thread before the members are destroyed, since the thread would
    // otherwise go on calling a module whose estimator is gone.
    module_thread_->DeRegisterModule(&module_);
  }
}

int32_t VieNetateChannelManager::EstimatorModule::TimeUntilNextProcess() {
  const int64_t wait = estimator_.TimeUntilNextProcess();
  // Clamping happens in 64 bits, before the narrowing. An overdue wait of -20 becomes 0, and one
  // of 2000 becomes 500, so the thread looks again at least twice a second.
  return static_cast<int32_t>(std::clamp<int64_t>(wait, 0, 500));
}

void VieNetateChannelManager::ChangeRelay::OnBWEChanged(uint32_t tmmbr_kbps, const char* net_states) {
  user.Invoke([&](BWEChangedCallback& callback) { callback.OnBWEChanged(tmmbr_kbps, net_states); });
}

void VieNetateChannelManager::SetModuleProcessThread(ProcessThread* thread) {
  // The first thread registered stays for the manager's life. Null and later threads are ignored,
  // so passing null does not deregister the module.
  if (thread == nullptr || module_thread_ != nullptr) return;
  module_thread_ = thread;
  VIE_LOG(kInfo, -1, "RegisterModule _bwe : 0x%p", static_cast<void*>(&module_));
  if (module_thread_->RegisterModule(&module_) != 0) {
    VIE_LOG(kError, -1, "Register _bwe Module failed!");
    // Forgetting the thread lets a later call try again and keeps the destructor from
    // deregistering a module that was never registered.
    module_thread_ = nullptr;
  }
}

int32_t VieNetateChannelManager::SetBweParams(const BweParams& params) {
  NetATEBweParams record{};
  record.bQRLMode = params.qrl_mode;
  record.uiBWEBitRate = params.start_kbps;
  record.uiBWEMinBitRate = params.min_kbps;
  record.uiBWEMaxBitRate = params.max_kbps;
  return estimator_.SetParams(record);
}

int32_t VieNetateChannelManager::SetDataChannelStatus(int32_t status) {
  return estimator_.SetDataChannelStatus(static_cast<uint32_t>(status));
}

int32_t VieNetateChannelManager::RegisterBWEChangedCallback(BWEChangedCallback* callback) {
  relay_.user.Set(callback);
  return 0;
}

void VieNetateChannelManager::IncomingPacket(const uint8_t* packet, int32_t length, int32_t skip_extension_id,
                                             int32_t bandwidth_extension_id, bool data_channel) {
  // The length has to be positive before the cast, as a negative value would turn into a huge
  // unsigned one.
  if (packet == nullptr || length <= 0) return;
  estimator_.IncomingPacket(packet, static_cast<uint32_t>(length), static_cast<uint8_t>(skip_extension_id),
                            static_cast<uint8_t>(bandwidth_extension_id), data_channel ? 1 : 0);
}

void VieNetateChannelManager::GetNetInfoStatistics(NetInfoStatistics& stats) {
  NetATEBweStatistics record{};
  estimator_.GetStatistics(&record);
  stats.net_state = record.uiNetState;
  stats.loss_rate = record.uiLossRate;
  stats.long_term_loss_rate = record.uiLongTermLossRate;
  stats.average_delay_ms = record.uiAverageDelay;
  stats.receive_kbps = record.uiRecvRate;
}

void VieNetateChannelManager::SetConnectMode(uint32_t mode) { estimator_.SetConnectMode(mode); }

void VieNetateChannelManager::SetDataChannelTMMBRandmaxBR(uint32_t tmmbr_kbps, uint32_t max_kbps) {
  estimator_.SetDataChannelTMMBRandmaxBR(tmmbr_kbps, max_kbps);
}

std::unique_ptr<ChannelTransport> VieNetateChannelManager::CreateSend(ViEChannel& channel, ChannelDataType data_type) {
  return NetateChannelTransport::Create(channel, false, data_type, clock_);
}

std::unique_ptr<ChannelTransport> VieNetateChannelManager::CreateReceive(ViEChannel& channel,
                                                                         ChannelDataType data_type) {
  return NetateChannelTransport::Create(channel, true, data_type, clock_);
}

void VieNetateChannelManager::Pair(ChannelTransport& send, ChannelTransport& receive) {
  // The casts are unchecked. They hold as long as both transports come from CreateSend and
  // CreateReceive of this kind of manager, which return nothing but NetateChannelTransport; the
  // same goes for Unpair.
  NetateChannelTransport::Pair(static_cast<NetateChannelTransport&>(send),
                               static_cast<NetateChannelTransport&>(receive));
}

void VieNetateChannelManager::Unpair(ChannelTransport& send, ChannelTransport& receive) {
  NetateChannelTransport::Unpair(static_cast<NetateChannelTransport&>(send),
                                 static_cast<NetateChannelTransport&>(receive));
}

}  // namespace ovx_engine
