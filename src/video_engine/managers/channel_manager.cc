/*
 * Creates, looks up, pairs and deletes the channels of one engine, together with the encoders that
 * feed them. A channel takes an id from a fixed pool; channels_ owns the channel under that id,
 * encoders_ holds its encoder, which several ids can share, and pairings_ links a decoder channel
 * to the encoder channel it works with. map_lock_ guards these tables, while manager_lock_ keeps
 * looked-up pointers alive: ViEChannelManagerScoped holds it shared and deletion takes it
 * exclusively. Where both are needed, manager_lock_ is taken first. Deletion unlinks a channel
 * under both locks and destroys it only after releasing them.
 */
#include "video_engine/managers/channel_manager.h"

#include <new>

#include "system_wrappers/clock.h"
#include "video_engine/channel/decode_road.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/encoder/vie_encoder.h"

namespace ovx_engine {

int32_t ChannelTransportFactory::ReceivedRTPPacket(ViEChannel& channel, const uint8_t* data, int32_t length) {
  return channel.ReceivedRTPPacket(data, length);
}

// The last argument is ignored here: a packet goes to the channel the same way whether or not it
// is marked non-primary.
int32_t ChannelTransportFactory::ReceivedRTCPPacket(ViEChannel& channel, const uint8_t* data, int32_t length,
                                                    bool /*non_primary*/) {
  return channel.ReceivedRTCPPacket(data, length);
}

namespace {
// The mode of an engine built for the capture and render paths alone: it gives no channel a transport
// state, so every channel creation is refused, and answers the mode-wide operations as a mode without them.
class NoTransportMode final : public ChannelTransportFactory {
 public:
  std::unique_ptr<ChannelTransport> CreateSend(ViEChannel&, ChannelDataType) override { return nullptr; }
  std::unique_ptr<ChannelTransport> CreateReceive(ViEChannel&, ChannelDataType) override { return nullptr; }
  void Pair(ChannelTransport&, ChannelTransport&) override {}
  void Unpair(ChannelTransport&, ChannelTransport&) override {}
};
}  // namespace

// A null transport is replaced by NoTransportMode, so the other methods call transport_ without a
// null check. All ids start out free.
ViEChannelManager::ViEChannelManager(int32_t engine_id, int32_t number_of_cores, Clock& clock,
                                     std::unique_ptr<ChannelTransportFactory> transport, SocketTransportFactory sockets)
    : engine_id_(engine_id),
      number_of_cores_(number_of_cores),
      clock_(clock),
      transport_(transport ? std::move(transport) : std::make_unique<NoTransportMode>()),
      sockets_(sockets) {
  id_free_.fill(true);
  VIE_LOG(kInfo, ViETraceId(engine_id, -1), "ViEChannelManager::ViEChannelManager(engineId: %d) - Constructor",
          engine_id);
}

// Deletes the channels one at a time through the ordinary delete operations, so pairings and
// shared encoders are taken apart just as in a running engine. Each pass removes the first entry
// of channels_, by force if need be, which is what ends the loop.
ViEChannelManager::~ViEChannelManager() {
  VIE_LOG(kInfo, ViETraceId(engine_id_, -1), "ViEChannelManager Destructor, engineId: %d", engine_id_);
  while (true) {
    int32_t id;
    bool has_encoder;
    {
      // Held only to read the next id. DeleteChannel and DeleteDecChannel take map_lock_
      // exclusively themselves, so it must be released before they are called.
      std::shared_lock lock(map_lock_);
      if (channels_.empty()) break;
      id = channels_.begin()->first;
      has_encoder = encoders_.count(id) != 0;
    }
    // An RTCP-only send channel has no encoder but is not a decoder either, so it goes to
    // DeleteChannel, which accepts it; only a decoder channel without an encoder goes to
    // DeleteDecChannel.
    const int32_t result = has_encoder || !channels_.at(id)->decoder() ? DeleteChannel(id) : DeleteDecChannel(id);
    if (result != 0) {
      // A channel the delete operations refuse (an encoder channel without encoder) goes anyway.
      std::unique_lock manager(manager_lock_);
      std::unique_lock lock(map_lock_);
      Removed removed = RemoveLocked(id);
      lock.unlock();
      manager.unlock();
      Destroy(std::move(removed));
    }
  }
}

void ViEChannelManager::SetModuleProcessThread(ProcessThread* thread) {
  process_thread_ = thread;
  transport_->SetModuleProcessThread(thread);
}

int32_t ViEChannelManager::TraceIdOf(int32_t channel_id) const { return ViETraceId(engine_id_, channel_id); }

// Hands out the lowest free id, from 0 to kMaxChannels - 1, so ids are reused: with 0, 1 and 2
// taken and 1 given back, the next channel is 1 again. The caller holds map_lock_ exclusively,
// because finding the id and marking it taken must be one step. When none is free, channel_id
// becomes -1.
bool ViEChannelManager::GetFreeChannelId(int32_t& channel_id) {
  for (int32_t id = 0; id < kMaxChannels; ++id) {
    if (id_free_[id]) {
      id_free_[id] = false;
      channel_id = id;
      return true;
    }
  }
  channel_id = -1;
  VIE_LOG(kError, TraceIdOf(-1), "No free channel");
  return false;
}

// Out-of-range ids are ignored, and returning an id that is already free changes nothing. Needs
// map_lock_ held exclusively, like GetFreeChannelId.
void ViEChannelManager::ReturnChannelId(int32_t channel_id) {
  if (channel_id >= 0 && channel_id < kMaxChannels) id_free_[channel_id] = true;
}

// Needs map_lock_ held, shared or exclusive. The pointer is borrowed: it stays valid after that
// lock is released only while manager_lock_ is held too, as ViEChannelManagerScoped does.
ViEChannel* ViEChannelManager::ViEChannelPtr(int32_t channel_id) const {
  auto it = channels_.find(channel_id);
  if (it == channels_.end()) {
    VIE_LOG(kError, TraceIdOf(-1), "Channel doesn't exist: %d", channel_id);
    return nullptr;
  }
  return it->second.get();
}

// Null is an ordinary answer here and is not logged, since decoder and RTCP-only channels have no
// encoder. The same locking and lifetime rules hold as for ViEChannelPtr.
ViEEncoder* ViEChannelManager::ViEEncoderPtr(int32_t channel_id) const {
  auto it = encoders_.find(channel_id);
  return it == encoders_.end() ? nullptr : it->second.get();
}

// Tells whether the channel shares its encoder with another id, not whether it has one. Channel 0
// with an encoder of its own gives false; after CreateChannelFromOriginal has made channel 1 from
// it, both 0 and 1 give true.
bool ViEChannelManager::ChannelUsingEncoder(int32_t channel_id) const {
  auto it = encoders_.find(channel_id);
  if (it == encoders_.end() || !it->second) return false;
  for (const auto& [id, encoder] : encoders_) {
    if (id != channel_id && encoder == it->second) return true;
  }
  return false;
}

std::unique_ptr<ViEChannel> ViEChannelManager::NewChannel(int32_t channel_id, bool decoder, ChannelDataType data_type) {
  ChannelConfig config;
  config.channel_id = channel_id;
  config.engine_id = engine_id_;
  config.number_of_cores = number_of_cores_;
  config.decoder = decoder;
  config.data_type = data_type;
  return std::make_unique<ViEChannel>(config, clock_, sockets_);
}

// The whole creation runs under map_lock_, so lookups wait until the channel is complete or gone.
// After a failure past the id allocation, channel_id still holds the number that was given back,
// so callers must go by the return value.
int32_t ViEChannelManager::CreateChannel(int32_t& channel_id, ChannelDataType data_type) {
  VIE_LOG(kInfo, TraceIdOf(-1), "begin, type:%d", static_cast<int>(data_type));
  std::unique_lock lock(map_lock_);
  if (!GetFreeChannelId(channel_id)) {
    VIE_LOG(kError, TraceIdOf(-1), "Max number of channels reached: %d", kMaxChannels);
    return -1;
  }
  try {
    return CreateSendChannelLocked(channel_id, data_type);
  } catch (const std::bad_alloc&) {
    // Nothing of the half-made channel stays behind, and its id is free again.
    encoders_.erase(channel_id);
    ReturnChannelId(channel_id);
    throw;
  }
}

// Expects map_lock_ held exclusively and channel_id already taken. On a refusal it returns the id
// itself; on std::bad_alloc it leaves that to CreateChannel. Neither table is touched until Init
// has succeeded, so the early returns have only the id to undo.
int32_t ViEChannelManager::CreateSendChannelLocked(int32_t channel_id, ChannelDataType data_type) {
  std::unique_ptr<ViEChannel> channel = NewChannel(channel_id, false, data_type);
  std::unique_ptr<ChannelTransport> transport = transport_->CreateSend(*channel, data_type);
  if (!transport) {
    VIE_LOG(kError, TraceIdOf(channel_id), "Could not Create NetATE %d", channel_id);
    ReturnChannelId(channel_id);
    return -1;
  }
  // Kept as a plain pointer because the channel takes ownership on the next line, while the
  // encoder still has to be attached to the same state further down.
  ChannelTransport* send_state = transport.get();
  channel->SetTransport(std::move(transport));
  if (channel->Init() != 0) {
    VIE_LOG(kError, TraceIdOf(-1), "could not init channel %d", channel_id);
    ReturnChannelId(channel_id);
    return -1;
  }
  // An RTCP-only channel carries no media, so it gets no encoder. DeleteChannel and
  // ConnectEncDecChannel make the same exception for it.
  if (data_type != ChannelDataType::kRtcpOnly) {
    auto encoder = std::make_shared<ViEEncoder>(engine_id_, channel_id, number_of_cores_, clock_, channel.get());
    encoder->AttachChannel(channel.get(), send_state);
    encoder->SetCodingModule(transport_->CreateEncoderCoding(*encoder, number_of_cores_));
    encoders_[channel_id] = std::move(encoder);
  }
  channels_[channel_id] = std::move(channel);
  VIE_LOG(kInfo, TraceIdOf(-1), "end, go out channel id:%d", channel_id);
  return 0;
}

// Makes a send channel that shares the original's encoder instead of getting its own: both ids map
// to the same shared_ptr, and RemoveLocked hands the encoder over for destruction only when the
// last of them goes. The original is looked up before an id is taken, so an unknown original costs
// no id. Unlike CreateSendChannelLocked, this asks the factory for no transport state.
int32_t ViEChannelManager::CreateChannelFromOriginal(int32_t& channel_id, int32_t original_channel_id) {
  VIE_LOG(kInfo, TraceIdOf(-1), "begin, originalChannel: %d", original_channel_id);
  std::unique_lock lock(map_lock_);
  auto original = encoders_.find(original_channel_id);
  if (original == encoders_.end() || !original->second) {
    VIE_LOG(kError, TraceIdOf(-1), "Original channel( %d ) doesn't exist", original_channel_id);
    return -1;
  }
  if (!GetFreeChannelId(channel_id)) {
    VIE_LOG(kError, TraceIdOf(-1), "Max number of channels reached: %d", kMaxChannels);
    return -1;
  }
  try {
    std::unique_ptr<ViEChannel> channel = NewChannel(channel_id, false, ChannelDataType::kRtpAndRtcp);
    if (channel->Init() != 0) {
      VIE_LOG(kError, TraceIdOf(-1), "could not init channel: %d", channel_id);
      ReturnChannelId(channel_id);
      return -1;
    }
    encoders_[channel_id] = original->second;
    // The new channel sends what the shared encoder already encodes.
    VideoCodec codec;
    // When the encoder reports no codec, the channel is still created, just without a send codec
    // set here.
    if (original->second->GetEncoder(codec) == 0) channel->SetSendCodec(codec, false);
    channels_[channel_id] = std::move(channel);
  } catch (const std::bad_alloc&) {
    encoders_.erase(channel_id);
    ReturnChannelId(channel_id);
    throw;
  }
  VIE_LOG(kInfo, TraceIdOf(-1), "end, originalChannel: %d", original_channel_id);
  return 0;
}

// Works in three steps: take the id under map_lock_, build the channel without the lock, then
// publish it in channels_ under the lock again. Until that last step lookups do not find the
// channel, so nobody sees it half made, and each failure on the way has to give the id back.
int32_t ViEChannelManager::CreateDecChannel(int32_t& channel_id, ChannelDataType data_type) {
  VIE_LOG(kInfo, TraceIdOf(-1), "begin channeId:%d", channel_id);
  std::unique_ptr<ViEChannel> channel;
  {
    std::unique_lock lock(map_lock_);
    if (!GetFreeChannelId(channel_id)) {
      VIE_LOG(kError, TraceIdOf(-1), "Max number of channels reached: %d", kMaxChannels);
      return -1;
    }
    try {
      channel = NewChannel(channel_id, true, data_type);
    } catch (const std::bad_alloc&) {
      ReturnChannelId(channel_id);
      throw;
    }
  }
  // The id is taken, so nobody else gets it; the transport state, the decoder and the channel's threads are
  // made without the map lock.
  auto give_back = [&] {
    std::unique_lock lock(map_lock_);
    ReturnChannelId(channel_id);
  };
  try {
    std::unique_ptr<ChannelTransport> transport = transport_->CreateReceive(*channel, data_type);
    if (!transport) {
      VIE_LOG(kError, TraceIdOf(channel_id), "Could not Create NetATE %d", channel_id);
      channel.reset();
      give_back();
      return -1;
    }
    // The factory may return no decoder, and the channel then goes on without a decode road. This
    // has to come before SetTransport, because the decoder is made from the transport state that
    // is moved into the channel there.
    if (std::unique_ptr<FrameDecoder> decoder =
            transport_->CreateFrameDecoder(*channel, *transport, number_of_cores_)) {
      channel->SetDecodeRoad(std::make_unique<DecodeRoad>(std::move(decoder)));
    }
    channel->SetTransport(std::move(transport));
    if (channel->Init() != 0) {
      VIE_LOG(kError, TraceIdOf(-1), "could not init channel(%d)", channel_id);
      give_back();
      channel.reset();
      return -1;
    }
    {
      std::unique_lock lock(map_lock_);
      channels_[channel_id] = std::move(channel);
    }
  } catch (const std::bad_alloc&) {
    // If storing the channel threw, unwinding has already released the lock of the inner block, so
    // give_back can take map_lock_ here without blocking on itself.
    channel.reset();
    give_back();
    throw;
  }
  VIE_LOG(kInfo, TraceIdOf(-1), "end channeId:%d", channel_id);
  return 0;
}

// Undoes what ConnectEncDecChannel set up, under map_lock_ held exclusively. Both channels must
// still be in channels_ for a full undo, since they are looked up by id; a missing one is
// tolerated, but its part is skipped.
void ViEChannelManager::UnpairLocked(int32_t encoder_channel, int32_t decoder_channel) {
  pairings_.erase(decoder_channel);
  ViEChannel* decoder = ViEChannelPtr(decoder_channel);
  ViEChannel* encoder = ViEChannelPtr(encoder_channel);
  if (decoder != nullptr) {
    decoder->RegisterSendEncoder(nullptr);
    // The signal belongs to the encoder channel's sender, so the decoder channel must drop its
    // pointer before that channel can be destroyed.
    decoder->receiver().SetFeedbackSignal(nullptr);
  }
  if (encoder != nullptr && decoder != nullptr && encoder->transport() && decoder->transport()) {
    transport_->Unpair(*encoder->transport(), *decoder->transport());
  }
}

// Takes a channel out of all tables and returns what is to be destroyed, without destroying it
// under the locks. The caller holds manager_lock_ and map_lock_ exclusively and has made sure that
// the id exists, because the lookup below is not checked. Pairings go first, while UnpairLocked
// can still find both channels; otherwise a surviving decoder channel would keep a pointer to the
// removed channel's signal.
ViEChannelManager::Removed ViEChannelManager::RemoveLocked(int32_t channel_id) {
  Removed removed;
  // Dissolve every pairing this channel takes part in, on either side.
  for (auto it = pairings_.begin(); it != pairings_.end();) {
    const int32_t decoder_channel = it->first;
    const int32_t encoder_channel = it->second.encoder_channel;
    // Step on before unpairing, since UnpairLocked erases the entry just read. The two ids were
    // copied out for the same reason.
    ++it;
    if (encoder_channel == channel_id || decoder_channel == channel_id) UnpairLocked(encoder_channel, decoder_channel);
  }
  auto channel = channels_.find(channel_id);
  removed.decoder = channel->second->decoder();
  auto encoder = encoders_.find(channel_id);
  if (encoder != encoders_.end()) {
    std::shared_ptr<ViEEncoder> shared = std::move(encoder->second);
    encoders_.erase(encoder);
    // A shared encoder stays with the other ids but lets go of this channel and its send state.
    shared->DetachChannel(channel->second.get());
    // With channels 0 and 1 on one encoder, removing 0 finds it again under 1 and leaves
    // removed.encoder empty; removing 1 later finds no other user and passes the encoder on to
    // Destroy.
    bool still_used = false;
    for (const auto& [id, other] : encoders_) still_used = still_used || other == shared;
    if (still_used) {
      VIE_LOG(kInfo, TraceIdOf(-1), "ViEEncoder removed from map for channel %d, not deleted", channel_id);
    } else {
      VIE_LOG(kInfo, TraceIdOf(-1), "ViEEncoder deleted for channel %d", channel_id);
      removed.encoder = std::move(shared);
    }
  }
  removed.channel = std::move(channel->second);
  channels_.erase(channel);
  // From here the id can be handed out again as soon as map_lock_ is released, even while Destroy
  // is still busy with the old channel. Destroy therefore works on the objects in Removed and
  // never on the id.
  ReturnChannelId(channel_id);
  return removed;
}

// Runs without the manager's locks, so stopping an encoder does not hold up lookups on other
// channels. The encoder is empty when another id still uses it; RemoveLocked has then already
// detached it from this channel.
void ViEChannelManager::Destroy(Removed removed) {
  // The encoder first, stopped: it may still hand a frame to the channel's transport state.
  if (removed.encoder) removed.encoder->StopEncoding();
  removed.encoder.reset();
  removed.channel.reset();
}

int32_t ViEChannelManager::DeleteChannel(int32_t channel_id) {
  VIE_LOG(kInfo, TraceIdOf(-1), "begin, channelId:%d", channel_id);
  // Waits until no ViEChannelManagerScoped is alive, so nobody still uses a pointer to the
  // channel. A thread that holds such an object itself must not delete a channel, as it would wait
  // for its own shared lock.
  std::unique_lock manager(manager_lock_);
  std::unique_lock lock(map_lock_);
  ViEChannel* channel = ViEChannelPtr(channel_id);
  if (channel == nullptr) {
    VIE_LOG(kError, TraceIdOf(-1), "Channel doesn't exist");
    return -1;
  }
  // A channel that carries media but has no encoder is a decoder channel: refuse before changing anything.
  if (encoders_.count(channel_id) == 0 && channel->data_type() != ChannelDataType::kRtcpOnly) {
    VIE_LOG(kInfo, TraceIdOf(-1), "ViEEncoder not found for channel %d", channel_id);
    return -1;
  }
  Removed removed = RemoveLocked(channel_id);
  // Both locks are released before Destroy; the channel is already out of the tables, so no new
  // lookup can reach it.
  lock.unlock();
  manager.unlock();
  Destroy(std::move(removed));
  VIE_LOG(kInfo, TraceIdOf(-1), "end, channelId %d", channel_id);
  return 0;
}

int32_t ViEChannelManager::DeleteDecChannel(int32_t channel_id) {
  VIE_LOG(kInfo, TraceIdOf(-1), "begin channelId %d", channel_id);
  std::unique_lock manager(manager_lock_);
  std::unique_lock lock(map_lock_);
  ViEChannel* channel = ViEChannelPtr(channel_id);
  if (channel == nullptr) return -1;
  // A channel that owns an encoder is deleted with DeleteChannel, which also takes care of the encoder.
  if (encoders_.count(channel_id) != 0 || !channel->decoder()) {
    VIE_LOG(kError, TraceIdOf(channel_id), "channel %d is not a decode channel", channel_id);
    return -1;
  }
  auto pairing = pairings_.find(channel_id);
  // A remaining pairing is logged as an error but does not stop the deletion: RemoveLocked
  // dissolves it.
  if (pairing != pairings_.end()) {
    VIE_LOG(kError, TraceIdOf(channel_id), "decode channel(%d) is still connect with encoder(%d)  before delete",
            channel_id, pairing->second.encoder_channel);
  }
  Removed removed = RemoveLocked(channel_id);
  lock.unlock();
  manager.unlock();
  Destroy(std::move(removed));
  VIE_LOG(kInfo, TraceIdOf(-1), "end channelId %d", channel_id);
  return 0;
}

// Pairings are keyed by the decoder channel, so a decoder channel has at most one encoder channel,
// while an encoder channel can serve several. With 5 paired to 0, pairing 6 to 0 works, but
// pairing 5 to 2 is refused until 5 is disconnected. All checks come before the first change, so a
// refusal leaves both channels as they were.
int32_t ViEChannelManager::ConnectEncDecChannel(int32_t encoder_channel, int32_t decoder_channel) {
  VIE_LOG(kInfo, TraceIdOf(encoder_channel), "begin, encChannelId: %d decChannelId: %d", encoder_channel,
          decoder_channel);
  std::unique_lock lock(map_lock_);
  ViEChannel* encoder = ViEChannelPtr(encoder_channel);
  if (encoder == nullptr) {
    VIE_LOG(kError, TraceIdOf(encoder_channel), "encode channel(%d) is not create", encoder_channel);
    return -1;
  }
  ViEChannel* decoder = ViEChannelPtr(decoder_channel);
  if (decoder == nullptr) {
    VIE_LOG(kError, TraceIdOf(encoder_channel), "decode channel(%d) is not create", decoder_channel);
    return -1;
  }
  ViEEncoder* send_encoder = ViEEncoderPtr(encoder_channel);
  if (send_encoder == nullptr && encoder->data_type() != ChannelDataType::kRtcpOnly) {
    VIE_LOG(kError, TraceIdOf(encoder_channel), "encode channel(%d) is not include encoder", encoder_channel);
    return -1;
  }
  auto existing = pairings_.find(decoder_channel);
  if (existing != pairings_.end()) {
    VIE_LOG(kError, TraceIdOf(encoder_channel), "decode channel(%d) is already connect with encoder(%d)",
            decoder_channel, existing->second.encoder_channel);
    return -1;
  }
  pairings_[decoder_channel] = Pairing{encoder_channel};
  // Null for an RTCP-only encoder channel, which passed the check above without an encoder.
  decoder->RegisterSendEncoder(send_encoder);
  // The pairing stands even when one side has no transport state; only the step between the two
  // states is left out, and UnpairLocked tests the same condition.
  if (encoder->transport() && decoder->transport()) transport_->Pair(*encoder->transport(), *decoder->transport());
  // The encoder channel's sending thread now answers for what the decoder channel receives.
  decoder->receiver().SetFeedbackSignal(&encoder->sender().work_signal());
  VIE_LOG(kInfo, TraceIdOf(encoder_channel), "end encChannelId: %d decChannelId: %d", encoder_channel, decoder_channel);
  return 0;
}

int32_t ViEChannelManager::DisconnectEncDecChannel(int32_t encoder_channel, int32_t decoder_channel) {
  VIE_LOG(kInfo, TraceIdOf(encoder_channel), "begin encChannelId: %d decChannelId: %d", encoder_channel,
          decoder_channel);
  std::unique_lock lock(map_lock_);
  if (ViEChannelPtr(encoder_channel) == nullptr) {
    VIE_LOG(kError, TraceIdOf(encoder_channel), "encode channel(%d) is not create", encoder_channel);
    return -1;
  }
  if (ViEChannelPtr(decoder_channel) == nullptr) {
    VIE_LOG(kError, TraceIdOf(encoder_channel), "decode channel(%d) is not create", decoder_channel);
    return -1;
  }
  auto pairing = pairings_.find(decoder_channel);
  if (pairing == pairings_.end()) {
    VIE_LOG(kError, TraceIdOf(encoder_channel), "decode channel(%d) is not connect with any encoder", decoder_channel);
    return -1;
  }
  // The caller must name the right partner: with 5 paired to 0, disconnecting 5 from 2 fails and
  // leaves the pairing with 0 in place.
  if (pairing->second.encoder_channel != encoder_channel) {
    VIE_LOG(kError, TraceIdOf(encoder_channel), "decode channel(%d) is not connect with encoder(%d)", decoder_channel,
            encoder_channel);
    return -1;
  }
  UnpairLocked(encoder_channel, decoder_channel);
  VIE_LOG(kInfo, TraceIdOf(encoder_channel), "end, encChannelId: %d decChannelId: %d", encoder_channel,
          decoder_channel);
  return 0;
}

// Counts ids, not encoder objects: two channels sharing one encoder count as two encoder channels.
// Every channel without an entry in encoders_ falls into the decoder count, so 5 channels with 3
// entries give 3 and 2. Either pointer may be null. It takes manager_lock_ exclusively, so it
// waits for living ViEChannelManagerScoped objects and must not be called by a thread that holds
// one.
void ViEChannelManager::GetChannelNum(int32_t* encoder_channels, int32_t* decoder_channels) {
  std::unique_lock manager(manager_lock_);
  std::shared_lock lock(map_lock_);
  const int32_t encoders = static_cast<int32_t>(encoders_.size());
  const int32_t decoders = static_cast<int32_t>(channels_.size()) - encoders;
  if (encoder_channels != nullptr) *encoder_channels = encoders;
  if (decoder_channels != nullptr) *decoder_channels = decoders < 0 ? 0 : decoders;
}

// Holds manager_lock_ shared for its whole life, which keeps deletion out, so pointers from
// Channel and Encoder stay valid until it is destroyed and must not be kept longer. Several of
// these can exist at once on different threads.
ViEChannelManagerScoped::ViEChannelManagerScoped(const ViEChannelManager& manager) : manager_(manager) {
  manager_.manager_lock_.lock_shared();
}

ViEChannelManagerScoped::~ViEChannelManagerScoped() { manager_.manager_lock_.unlock_shared(); }

ViEChannel* ViEChannelManagerScoped::Channel(int32_t channel_id) const {
  // Still needed besides manager_lock_: creating a channel takes map_lock_ alone, so the tables
  // can change while this object lives. It is held only for the lookup.
  std::shared_lock lock(manager_.map_lock_);
  return manager_.ViEChannelPtr(channel_id);
}

ViEEncoder* ViEChannelManagerScoped::Encoder(int32_t channel_id) const {
  std::shared_lock lock(manager_.map_lock_);
  return manager_.ViEEncoderPtr(channel_id);
}

bool ViEChannelManagerScoped::ChannelUsingViEEncoder(int32_t channel_id) const {
  std::shared_lock lock(manager_.map_lock_);
  return manager_.ChannelUsingEncoder(channel_id);
}

}  // namespace ovx_engine
