#include "video_engine/krtp/krtp_channel.h"

#include "system_wrappers/clock.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {

ViEKrtpChannel* KrtpChannelRegistry::Find(int32_t channel_id) const {
  auto it = channels_.find(channel_id);
  return it != channels_.end() ? it->second : nullptr;
}

void KrtpChannelRegistry::Add(int32_t channel_id, ViEKrtpChannel* channel) {
  std::lock_guard lock(lock_);
  channels_[channel_id] = channel;
}

void KrtpChannelRegistry::Remove(ViEKrtpChannel* channel) {
  std::lock_guard lock(lock_);
  std::erase_if(channels_, [&](const auto& entry) { return entry.second == channel; });
}

ViEKrtpChannel::ViEKrtpChannel(ViEChannel& channel, bool decoder, ChannelDataType data_type, const Clock& clock,
                               ConnectionTable& connections, KrtpChannelRegistry& registry)
    : channel_(channel),
      decoder_(decoder),
      _iDataType(data_type),
      clock_(clock),
      connections_(connections),
      registry_(registry),
      idr_receiver_(channel.TraceId()),
      padding_(channel.TraceId(), decoder ? 1 : 0) {
  registry_.Add(channel_.channel_id(), this);
  rate_window_start_ms_ = clock_.NowMs();
  last_key_frame_ms_ = clock_.NowMs();
  m_eventCallback.RegisterServiceStreamIdCallBack(this);
  // The peer's stream type arrives as padding id 2 and decides the decoder's freeze measurement.
  RegisterPaddingDataChangeNotifyCallback(kPaddingStreamType, this);
}

ViEKrtpChannel::~ViEKrtpChannel() {
  registry_.Remove(this);
  DeRegisterPaddingDataChangeNotifyCallback(kPaddingStreamType);
  // A probe in progress ends before anything it uses goes.
  detect_.store(false);
  WakeBandwidthProbe();
  StopBandwidthProbe();
  // A channel deleted with its stream still connected takes the stream with it, before its sender goes.
  if (stream_key_.load() != 0) {
    if (auto connection = Connection(static_cast<ConnectionType>(connection_type_.load()))) {
      connection->ChannelGone(*this);
    }
  }
  ClearKrtpStream();
}

std::shared_ptr<ViEConnection> ViEKrtpChannel::Connection(ConnectionType type) const {
  const uint32_t id = connection_id_.load();
  return id != 0 ? connections_.GetConnection(type, id) : nullptr;
}

KrtpStream* ViEKrtpChannel::GetKrtpStream() const {
  std::shared_lock lock(stream_lock_);
  return stream_;
}

void ViEKrtpChannel::SetConnectionId(uint32_t connection_id, ConnectionType type) {
  connection_type_.store(static_cast<int32_t>(type));
  connection_id_.store(connection_id);
}

void ViEKrtpChannel::SetKrtpStream(KrtpStream* stream) {
  {
    std::unique_lock lock(stream_lock_);
    stream_ = stream;
  }
  std::lock_guard params(params_lock_);
  // A new stream numbers its packets anew.
  ResetLatePacketRuleLocked(false);
}

void ViEKrtpChannel::RegisterKrtpStream(KrtpStream* stream) {
  SetKrtpStream(stream);
  std::lock_guard params(params_lock_);
  PushAllLocked();
}

void ViEKrtpChannel::ClearKrtpStream() {
  std::unique_lock lock(stream_lock_);
  if (stream_ != nullptr && events_registered_) stream_->RegisterEventCallback(KrtpStreamEventMask{}, nullptr);
  events_registered_ = false;
  events_stream_.store(nullptr);
  stream_ = nullptr;
  stream_key_.store(0);
  std::lock_guard key(complete_key_lock_);
  complete_key_ts_.reset();
}

void ViEKrtpChannel::RegisterrEventCallback() {
  std::unique_lock lock(stream_lock_);
  if (stream_ == nullptr) return;
  KrtpStreamEventMask mask;
  mask.idrNotify = 1;
  mask.ltrNotify = 1;
  mask.bitrateNotify = 1;
  mask.serviceStreamIdNotify = m_eventCallback.HasServiceStreamIdCallBack() ? 1 : 0;
  VIE_LOG(kWarning, channel_.TraceId(), "RegisterEventCallback");
  events_stream_.store(stream_);
  stream_->RegisterEventCallback(mask, &m_eventCallback);
  events_registered_ = true;
}

void ViEKrtpChannel::DeregisterEventCallback() {
  std::unique_lock lock(stream_lock_);
  if (stream_ == nullptr || !events_registered_) return;
  VIE_LOG(kInfo, channel_.TraceId(), "DeregisterEventCallback");
  stream_->RegisterEventCallback(KrtpStreamEventMask{}, nullptr);
  events_registered_ = false;
  events_stream_.store(nullptr);
}

}  // namespace ovx_engine
