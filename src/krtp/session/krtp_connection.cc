/*
 * Owns a connection's streams, brings each incoming datagram to the right one and sends their
 * packets out, through the pacer when there is one and straight to the output callback otherwise.
 * Streams sit in slots; two SSRC maps and a list find them for input, and a separate table finds
 * them when a sent packet is stored for resends. slotLock_ serialises creating, deleting and SSRC
 * learning and is taken before the others. mapLock_ is shared for traffic and exclusive for
 * changes, while sentStoreLock_ guards only the resend table.
 */
#include "krtp/session/krtp_connection.h"

#include <algorithm>
#include <array>
#include <new>

#include "krtp/rtp/rtp_packet.h"
#include "system_wrappers/mutex.h"

namespace krtp {
namespace {

// The inference call takes a bare pointer, so this length is checked at the entry and is also the
// length reported when a block goes to the application.
constexpr uint32_t kRlBlockBytes = 10;
// The test against it is "at most", so 12 bytes are refused and 13 is the shortest datagram taken.
// That keeps the SSRC reads at offsets 4 and 8 inside the data.
constexpr uint32_t kMinDatagramBytes = 12;

}  // namespace

KrtpConnectionImpl::KrtpConnectionImpl(uint32_t connectionId, int32_t direction, const Clock& clock,
                                       const KrtpComponentFactory& components)
    : connectionId_(connectionId),
      direction_(direction),
      clock_(clock),
      components_(components),
      context_{connectionId, kNoId} {
  KRTP_LOG(kLogInfo, "enter connectionId %u direction %d", connectionId, direction);
  // An empty factory function leaves the pointer null, so each later use of a component has to
  // test it first.
  if (components_.pacer) pacer_ = components_.pacer(connectionId, this, clock_);
  if (direction_ == kKrtpReceive) {
    if (components_.bandwidthEstimator) estimator_ = components_.bandwidthEstimator(connectionId, this, clock_);
  } else {
    if (components_.rlInfer) rlInfer_ = components_.rlInfer();
    // Set even if no inference object was made. A prepared block is then dropped in
    // OnRlBweParamPrepared instead of going to the application.
    rlEnabled_ = true;
  }
}

KrtpConnectionImpl::~KrtpConnectionImpl() {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  // Taken out without allocating: a destructor must not fail when memory is short.
  std::array<std::unique_ptr<KrtpStreamImpl>, kMaxStreams> owned;
  {
    // Takes the three locks together without risk of deadlock, whatever order another thread uses.
    // Once they are released, no table leads to a stream any more.
    std::scoped_lock lock(slotLock_, mapLock_, sentStoreLock_);
    rtpMap_.clear();
    rtcpMap_.clear();
    streams_.clear();
    std::fill(std::begin(sentStore_), std::end(sentStore_), nullptr);
    std::move(std::begin(slots_), std::end(slots_), owned.begin());
  }
  // Streams are destroyed with no lock held and while the pacer still exists, so one that calls
  // back into the connection on its way out finds both usable. The packet pool is a member and
  // outlives this whole body, including any packet references dropped along with the pacer.
  for (auto& stream : owned) stream.reset();
  pacer_.reset();
  rlInfer_.reset();
  estimator_.reset();
}

int32_t KrtpConnectionImpl::SetBweParams(const KrtpBweParams& params) {
  KRTP_LOG_CTX(kLogInfo, context_, "curBw %u, minBw %u, maxBw %u, type %d, extId %u", params.curBw, params.minBw,
               params.maxBw, params.type, params.extId);
  if (estimator_) estimator_->SetParams(params);
  // Type 2 brings in the learned step on a receive connection too, where the constructor made
  // none. It has to come before the SetParams call below, so that a newly made object gets these
  // parameters as well.
  if (params.type == 2) {
    if (!rlInfer_ && components_.rlInfer) rlInfer_ = components_.rlInfer();
    rlEnabled_ = true;
  }
  if (rlInfer_) rlInfer_->SetParams(params);
  return 0;
}

// A return of 0 means that the block was accepted, not that a bandwidth came out of it; a failed
// inference is only logged.
int32_t KrtpConnectionImpl::InputBweRlData(const uint8_t* data, uint32_t length) {
  if (!rlInfer_ || data == nullptr || length != kRlBlockBytes) {
    KRTP_LOG_CTX(kLogError, context_, "Invalid");
    return -1;
  }
  OnRlBweParamPrepared(data);
  return 0;
}

int32_t KrtpConnectionImpl::SetRlModel(const uint8_t* model, uint32_t length) {
  if (!rlInfer_) {
    KRTP_LOG_CTX(kLogError, context_, "m_rlInfer == nullptr");
    return -1;
  }
  rlInfer_->SetModel(model, length);
  return 0;
}

int32_t KrtpConnectionImpl::SetPacingParams(const KrtpPacingParams& params) {
  // Remembered here as well because ProcessInternalEvent runs the pacer only while pacing is on.
  pacing_ = params.pacing;
  if (pacer_) pacer_->SetInitParam(params);
  return 0;
}

int32_t KrtpConnectionImpl::SetPacingPriorityParams(uint32_t priority, const KrtpPacingPriorityParams& params) {
  if (pacer_) pacer_->SetPacingPriorityParams(priority, params);
  return 0;
}

KrtpStream* KrtpConnectionImpl::CreateStream(uint32_t streamId, const KrtpStreamConfig& config) {
  return CreateStreamWith(streamId, &config);
}

KrtpStream* KrtpConnectionImpl::CreateDefaultStream(uint32_t streamId) { return CreateStreamWith(streamId, nullptr); }

// A null config marks a default stream. slotLock_ is held to the end, so a concurrent create or
// delete cannot touch the slot before the resend table and the pacer know about it. The lowest
// free slot is taken: with 0, 1 and 3 in use, the new stream gets 2.
KrtpStream* KrtpConnectionImpl::CreateStreamWith(uint32_t streamId, const KrtpStreamConfig* config) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter");
  std::lock_guard<ovx_engine::Mutex> slots(slotLock_);
  KrtpStreamImpl* created = nullptr;
  uint32_t slot = 0;
  {
    std::unique_lock<ovx_engine::SharedMutex> lock(mapLock_);
    while (slot < kMaxStreams && slots_[slot]) ++slot;
    if (slot == kMaxStreams) {
      KRTP_LOG_CTX(kLogError, context_, "no free stream slot for stream %u", streamId);
      return nullptr;
    }
    StreamSetup setup;
    setup.slotId = slot;
    setup.ids = KrtpPacketIds{connectionId_, streamId};
    setup.direction = direction_;
    setup.config = config;
    setup.pool = &pool_;
    setup.clock = &clock_;
    setup.components = &components_;
    // The constructor and SetConnection run under the exclusive mapLock_, so neither may call
    // UpdateStreamMap, which takes the same lock. If memory is short, the return leaves every
    // table as it was.
    auto stream = std::unique_ptr<KrtpStreamImpl>(new (std::nothrow) KrtpStreamImpl(setup));
    if (!stream) return nullptr;
    created = stream.get();
    created->SetConnection(this);
    slots_[slot] = std::move(stream);
    streams_.push_back(created);
    pool_.StreamLock(slot);
    // Capacity follows the number of streams, so three streams share three times kPerStreamCount
    // buffers.
    pool_.SetMaxCount(BufferPool::kPerStreamCount * static_cast<uint32_t>(streams_.size()));
  }
  {
    std::lock_guard<ovx_engine::Mutex> lock(sentStoreLock_);
    sentStore_[slot] = created;
  }
  // Comes last, so that a packet the pacer sends for this slot already finds its stream in
  // sentStore_.
  if (pacer_) pacer_->SetStreamEnabled(slot, KrtpPacketIds{connectionId_, streamId}, true);
  KRTP_LOG_CTX(kLogInfo, context_, "leave, stream %p, id %u", static_cast<void*>(created), streamId);
  return created;
}

// Only compares addresses, so the pointer may be stale. The caller must hold mapLock_, as for the
// two helpers that follow.
bool KrtpConnectionImpl::Holds(const KrtpStreamImpl* stream) const {
  return stream != nullptr && std::find(streams_.begin(), streams_.end(), stream) != streams_.end();
}

// Live streams are cast to the handle's type, never the handle to a stream, so a stale handle is
// not followed. A null handle matches nothing.
KrtpStreamImpl* KrtpConnectionImpl::Find(const KrtpStream* handle) const {
  for (KrtpStreamImpl* s : streams_) {
    if (static_cast<const KrtpStream*>(s) == handle) return s;
  }
  return nullptr;
}

// Searches by value because the SSRC under which the stream was entered need not be known here.
// Needs mapLock_ held exclusively.
void KrtpConnectionImpl::EraseFromMaps(const KrtpStreamImpl* stream) {
  for (auto* map : {&rtpMap_, &rtcpMap_}) {
    std::erase_if(*map, [&](const auto& entry) { return entry.second == stream; });
  }
}

int32_t KrtpConnectionImpl::DeleteStream(KrtpStream* handle) {
  KRTP_LOG_CTX(kLogInfo, context_, "enter. stream %p", static_cast<void*>(handle));
  std::lock_guard<ovx_engine::Mutex> slots(slotLock_);
  // Declared outside the locked block so that the stream outlives its removal from the maps and is
  // destroyed only by the explicit reset at the end.
  std::unique_ptr<KrtpStreamImpl> owned;
  uint32_t slot = 0;
  {
    std::unique_lock<ovx_engine::SharedMutex> lock(mapLock_);
    // The handle may name a stream deleted already: it is only compared, never followed.
    auto it = std::find_if(streams_.begin(), streams_.end(),
                           [&](const KrtpStreamImpl* s) { return static_cast<const KrtpStream*>(s) == handle; });
    if (handle == nullptr || it == streams_.end()) {
      KRTP_LOG_CTX(kLogError, context_, "stream %p not exist", static_cast<void*>(handle));
      return -1;
    }
    KrtpStreamImpl* stream = *it;
    streams_.erase(it);
    EraseFromMaps(stream);
    slot = stream->slotId();
    owned = std::move(slots_[slot]);
    // Deleting the last stream keeps the capacity as it was instead of setting it to 0.
    if (!streams_.empty()) {
      pool_.SetMaxCount(BufferPool::kPerStreamCount * static_cast<uint32_t>(streams_.size()));
    }
  }
  {
    // Waits for any StoreSentPacket still running on this stream; later packets for the slot find
    // null and are refused.
    std::lock_guard<ovx_engine::Mutex> lock(sentStoreLock_);
    sentStore_[slot] = nullptr;
  }
  // Unlinked: no shared holder can reach the stream any more. Its queued packets go before the slot is
  // free for the next stream, so that one inherits neither packets nor counted bytes.
  if (pacer_) {
    pacer_->ClearStreamCache(slot, true, true);
    pacer_->SetStreamEnabled(slot, KrtpPacketIds{0, 0}, false);
  }
  owned.reset();
  KRTP_LOG_CTX(kLogInfo, context_, "leave");
  return 0;
}

// A given handle decides alone: if it is unknown the result is null, with no fallback to the SSRC.
// Without a handle, an unmapped SSRC goes to the stream when there is exactly one, and to nobody
// when there are two. The caller holds mapLock_ for as long as it uses the result.
KrtpStreamImpl* KrtpConnectionImpl::FindTarget(KrtpStream* given, const std::map<uint32_t, KrtpStreamImpl*>& map,
                                               uint32_t key) const {
  if (given != nullptr) return Find(given);
  if (auto it = map.find(key); it != map.end()) return it->second;
  // A one-stream connection takes any SSRC.
  return streams_.size() == 1 ? streams_.front() : nullptr;
}

int32_t KrtpConnectionImpl::InputRtpPacket(KrtpStream* given, const KrtpInputPacket& input) {
  if (input.data == nullptr || input.length <= kMinDatagramBytes) return -1;
  if (input.isRtcp) {
    // RTCP carries its sender's SSRC at offset 4, RTP at offset 8. RTCP is neither counted in the
    // receive totals nor shown to the bandwidth estimator.
    const uint32_t key = GetU32(input.data + 4);
    std::shared_lock<ovx_engine::SharedMutex> lock(mapLock_);
    KrtpStreamImpl* target = FindTarget(given, rtcpMap_, key);
    if (target == nullptr) return -1;
    target->InputRtcp(input.data, input.length);
    return 0;
  }
  recvBytes_ += input.length;
  ++recvPackets_;
  KRTP_LOG_CTX(kLogDebug, context_, "connection recv RTP packet");
  const uint64_t arrival = NowMs(clock_);
  const uint32_t key = GetU32(input.data + 8);
  int32_t result = -1;
  // Only noted under the shared lock, since the maps cannot be changed there; LearnSsrc runs after
  // the lock is released because it needs the exclusive one.
  KrtpStreamImpl* learner = nullptr;
  {
    std::shared_lock<ovx_engine::SharedMutex> lock(mapLock_);
    KrtpStreamImpl* target = FindTarget(given, rtpMap_, key);
    uint32_t extensionId = 0;
    bool dataChannel = false;
    if (target != nullptr) {
      result = target->InputRtp(input.data, input.length, arrival);
      const KrtpSsrcPair pair = target->receiveSsrc();
      // Only a packet that the stream accepted can move it to a new SSRC. With a pair of 5 and 6,
      // an accepted packet from 7 makes both 7.
      if (result == 0 && (pair.rtpSsrc != key || pair.rtcpSsrc != key)) learner = target;
      extensionId = target->bweExtensionId();
      dataChannel = !target->isMain();
    } else {
      // A packet that belongs to no stream still feeds the estimate of the path, so it counts as
      // taken when there is an estimator. It goes there with extension id 0, the configured one.
      result = estimator_ ? 0 : -1;
    }
    if (estimator_) estimator_->IncomingPacket(input.data, input.length, extensionId, arrival, dataChannel);
  }
  if (learner != nullptr) LearnSsrc(learner, key);
  return result;
}

// The maps change only under the exclusive lock, and the stream may have gone since the shared hold; the
// slot lock keeps it until it has its new pair.
void KrtpConnectionImpl::LearnSsrc(KrtpStreamImpl* stream, uint32_t ssrc) {
  std::lock_guard<ovx_engine::Mutex> slots(slotLock_);
  {
    std::unique_lock<ovx_engine::SharedMutex> lock(mapLock_);
    if (!Holds(stream)) return;
    EraseFromMaps(stream);
    // If another stream was entered under this SSRC, its entry is overwritten and the latest
    // stream to learn the number gets the packets.
    rtpMap_[ssrc] = stream;
    rtcpMap_[ssrc] = stream;
  }
  // Called with mapLock_ free again, while slotLock_ keeps DeleteStream from destroying the stream
  // in the meantime.
  stream->ApplyReceiveSsrc(KrtpSsrcPair{ssrc, ssrc});
}

// A stream is entered once in each map, under the RTP SSRC, so a peer changing SSRC cannot grow them.
void KrtpConnectionImpl::UpdateStreamMap(KrtpStreamImpl* stream, const KrtpSsrcPair& pair) {
  std::unique_lock<ovx_engine::SharedMutex> lock(mapLock_);
  if (!Holds(stream)) return;
  EraseFromMaps(stream);
  rtpMap_[pair.rtpSsrc] = stream;
  rtcpMap_[pair.rtpSsrc] = stream;
}

int32_t KrtpConnectionImpl::RegisterOutputCallback(ConnectionOutputCallback* callback) {
  {
    // SendNow holds the same lock during the callback, so on the path without a pacer the old
    // callback is no longer running once this block is left. For the same reason a callback must
    // not register another from inside SendPacket.
    std::lock_guard<ovx_engine::Mutex> lock(outputLock_);
    output_ = callback;
  }
  return pacer_ ? pacer_->RegisterOutputCallback(callback) : 0;
}

void KrtpConnectionImpl::RegisterEventCallback(const KrtpEventMask& mask, ConnectionNotifyCallback* callback) {
  KRTP_LOG_CTX(kLogInfo, context_, "bandwidthNotify %d, appNotify %d, pacingNotify %d", mask.bandwidthNotify,
               mask.appNotify, mask.pacingNotify);
  notify_ = callback;
  eventMask_ = mask;
  // With the pacing bit off the pacer is given null, which also withdraws a callback registered
  // earlier.
  if (pacer_) pacer_->RegisterNotifyCallback(mask.pacingNotify ? callback : nullptr);
}

void KrtpConnectionImpl::ProcessInternalEvent(KrtpStream* stream, uint32_t mask) {
  KRTP_LOG_CTX(kLogDebug, context_, "mask %u", mask);
  // The pacer and the estimator run before mapLock_ is taken, so sending or notifying from them
  // does not hold up stream changes. Both run even when only one stream was asked for.
  if (pacing_ && pacer_) pacer_->Process();
  if (estimator_) estimator_->Process(NowMs(clock_));
  std::shared_lock<ovx_engine::SharedMutex> lock(mapLock_);
  if (stream != nullptr) {
    if (KrtpStreamImpl* target = Find(stream)) target->Process();
    return;
  }
  for (KrtpStreamImpl* s : streams_) s->Process();
}

int32_t KrtpConnectionImpl::GetSendNetInfoStatistics(KrtpSendNetInfo& info) {
  // Cleared first because the pacer fills only its own fields; without a pacer those stay zero.
  info = KrtpSendNetInfo{};
  if (pacer_) pacer_->GetSendStatistics(info);
  std::shared_lock<ovx_engine::SharedMutex> lock(mapLock_);
  info.streamCount = static_cast<uint32_t>(streams_.size());
  info.bufferCapacity = pool_.maxCount();
  info.buffersFree = pool_.freeCount();
  return 0;
}

void KrtpConnectionImpl::GetHoldings(KrtpHoldings& holdings) {
  // The pool, the pacer and the streams all work on this one record, so it must start from zero or
  // an earlier reading would be counted again.
  holdings = KrtpHoldings{};
  pool_.GetHoldings(holdings);
  if (pacer_) pacer_->GetHoldings(holdings);
  std::shared_lock<ovx_engine::SharedMutex> lock(mapLock_);
  holdings.streams = static_cast<uint32_t>(streams_.size());
  holdings.rtpMapEntries = static_cast<uint32_t>(rtpMap_.size());
  holdings.rtcpMapEntries = static_cast<uint32_t>(rtcpMap_.size());
  for (KrtpStreamImpl* s : streams_) s->GetHoldings(holdings);
}

int32_t KrtpConnectionImpl::GetRecvNetInfoStatistics(KrtpRecvNetInfo& info) {
  info = KrtpRecvNetInfo{};
  if (estimator_) estimator_->GetStatistics(info);
  std::shared_lock<ovx_engine::SharedMutex> lock(mapLock_);
  info.streamCount = static_cast<uint32_t>(streams_.size());
  info.bufferCapacity = pool_.maxCount();
  info.buffersFree = pool_.freeCount();
  info.recvBytes = recvBytes_;
  info.recvPackets = recvPackets_;
  return 0;
}

// The way out when there is no pacer. The caller's reference keeps the packet alive throughout. A
// direct packet leaves the retransmission and key fields at their defaults.
void KrtpConnectionImpl::SendNow(BufferWrapper* wrapper, bool direct, bool retransmission) {
  const RtpPacket& packet = *wrapper->m_buffer;
  KrtpOutputPacket out;
  out.data = packet.data;
  out.size = out.length = packet.length;
  out.direct = direct ? 1 : 0;
  if (!direct) {
    out.retransmission = retransmission ? 1 : 0;
    out.info = packet.isKey;
  }
  {
    std::lock_guard<ovx_engine::Mutex> lock(outputLock_);
    if (output_ != nullptr) output_->SendPacket(KrtpPacketIds{packet.connectionId, packet.streamId}, out);
  }
  // A first transmission is kept for resends, FEC packets too: they share the media's sequence numbers,
  // so the peer's NACKs name them, and a number the store lacks ends the whole answer.
  if (!direct && !retransmission) EnqueueNackPacket(wrapper);
}

// This and the next two calls differ, without a pacer, only in the flags given to SendNow: a first
// transmission is stored for resends, while a repeated or direct packet is not.
void KrtpConnectionImpl::InputPacket(BufferWrapper* packet) {
  if (packet == nullptr || packet->m_buffer == nullptr) return;
  if (pacer_) {
    pacer_->InputPacket(packet);
  } else {
    SendNow(packet, false, false);
  }
}

void KrtpConnectionImpl::EnqueuePacket(BufferWrapper* packet) {
  if (packet == nullptr || packet->m_buffer == nullptr) return;
  if (pacer_) {
    pacer_->EnqueuePacket(packet);
  } else {
    SendNow(packet, false, true);
  }
}

void KrtpConnectionImpl::SendPacketDirectly(BufferWrapper* packet) {
  if (packet == nullptr || packet->m_buffer == nullptr) return;
  if (pacer_) {
    pacer_->SendPacketDirectly(packet);
  } else {
    SendNow(packet, true, false);
  }
}

void KrtpConnectionImpl::SetStreamBandwidth(uint32_t slot, uint32_t kbps) {
  if (pacer_) pacer_->SetStreamBandwidth(slot, kbps);
}

void KrtpConnectionImpl::ClearStreamCache(uint32_t slot, bool clearCache, bool clearStream) {
  if (pacer_) pacer_->ClearStreamCache(slot, clearCache, clearStream);
}

void KrtpConnectionImpl::SetStreamPriority(uint32_t slot, int32_t priority, bool isMain) {
  if (pacer_) pacer_->SetStreamPriority(slot, priority, isMain);
}

// Without a pacer both records are left untouched, so the caller must have initialised them.
void KrtpConnectionImpl::GetStreamStatistics(uint32_t slot, PacerStreamRates& rates, PacerStreamFrames& frames) {
  if (pacer_) pacer_->GetStreamStatistics(slot, rates, frames);
}

// Reached from SendNow, and the connection also hands itself to the pacer as the callback for
// this. The slot comes from the packet and is checked before it indexes the table.
void KrtpConnectionImpl::EnqueueNackPacket(BufferWrapper* packet) {
  if (packet == nullptr || packet->m_buffer == nullptr) return;
  const uint32_t slot = packet->m_buffer->streamSlot;
  if (slot >= kMaxStreams) {
    KRTP_LOG_CTX(kLogError, context_, "Invalid streamId");
    return;
  }
  std::lock_guard<ovx_engine::Mutex> lock(sentStoreLock_);
  // The slot's stream may have been deleted after the packet was made.
  if (sentStore_[slot] == nullptr) {
    KRTP_LOG_CTX(kLogError, context_, "Invalid streamId");
    return;
  }
  // Stays under the lock so that DeleteStream cannot free the stream during the call.
  sentStore_[slot]->StoreSentPacket(packet);
}

void KrtpConnectionImpl::OnBweChanged(uint32_t bandwidth) {
  if (notify_ != nullptr && eventMask_.bandwidthNotify) notify_->NotifyBandwidth(connectionId_, bandwidth);
}

// A block has one of three ends: with inference enabled it becomes a bandwidth notification, or is
// dropped if there is no inference object or it fails; with inference off it goes to the
// application if that event is wanted.
void KrtpConnectionImpl::OnRlBweParamPrepared(const uint8_t* block) {
  if (rlEnabled_) {
    if (!rlInfer_) return;
    uint32_t bandwidth = 0;
    if (rlInfer_->InferBandWidth(block, &bandwidth) != 0) {
      KRTP_LOG_CTX(kLogError, context_, "Infer bandwidth failed");
      return;
    }
    OnBweChanged(bandwidth);
    return;
  }
  if (notify_ != nullptr && eventMask_.appNotify) notify_->NotifyAppData(connectionId_, block, kRlBlockBytes);
}

}  // namespace krtp

KrtpConnection* CreateKrtpConnection(uint32_t connectionId, int32_t direction) {
  // Returns null when the memory for the object cannot be had, so the caller has to test the
  // result.
  return new (std::nothrow)
      krtp::KrtpConnectionImpl(connectionId, direction, ovx_engine::RealClock(), krtp::DefaultKrtpComponents());
}
