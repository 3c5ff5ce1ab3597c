#include "video_engine/krtp/vie_connection.h"

#include <algorithm>
#include <new>
#include <vector>

#include "krtp/pacing/pacing_sender.h"
#include "krtp/session/krtp_connection.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/large_block.h"
#include "system_wrappers/tick_time.h"
#include "video_engine/common/vie_trace.h"
#include "video_engine/krtp/krtp_channel.h"

namespace ovx_engine {
namespace {
constexpr int32_t kTraceId = 0;
constexpr uint32_t kPacingIntervalMs = 20;
constexpr uint32_t kDefaultBandwidthKbps = 2000;
constexpr uint32_t kDefaultMinBandwidthKbps = 64;
constexpr uint32_t kDefaultMaxBandwidthKbps = 8000;
// A stream whose send cache holds more than this many times what it sends in a report interval has frames
// dropped.
constexpr uint32_t kCacheFactor = 3;

struct PacingPriority {
  uint32_t priority;
  KrtpPacingPriorityParams params;
};
constexpr PacingPriority kPacingPriorities[] = {
    {2, {7, 1.0f, 1.1f, 1.2f, 1.0f}},
    {1, {7, 1.0f, 1.2f, 2.0f, 5.0f}},
};

void OVX_KrtpLog(const char* text, int32_t) {
  if (text != nullptr) OVX_TRACE(kModuleKrtp, kLevelInfo, kTraceId, "krtp_log:%s", text);
}
// A connection's packet pool is one block of about 830 KiB and grows by blocks of 170 KiB: from system pages
// they leave with the connection, where the C library would keep them in the arenas of whichever threads made
// them.
void* KrtpAllocate(uint32_t size) { return LargeBlockAlloc(size); }
void KrtpRelease(void* block) { LargeBlockFree(block); }
}  // namespace

// A stack that finds no memory throws, so that the caller learns why there is no connection.
std::unique_ptr<KrtpConnection> MakeKrtpConnection(uint32_t id, int32_t direction, const Clock& clock) {
  return std::make_unique<krtp::KrtpConnectionImpl>(id, direction, clock, krtp::DefaultKrtpComponents());
}

void InitKrtpStack() {
  static const bool done = [] {
    KrtpGlobalParams params;
    params.logCallback = &OVX_KrtpLog;
    params.logLevel = 3;
    params.allocate = &KrtpAllocate;
    params.release = &KrtpRelease;
    VIE_LOG(kWarning, kTraceId, "krtp loglevel:%d", params.logLevel);
    KrtpGlobalInit(params);
    return true;
  }();
  (void)done;
}

ViEConnection::ViEConnection(uint32_t id, ConnectionType type, const Clock& clock,
                             std::unique_ptr<KrtpConnection> stack)
    : id_(id), type_(type), clock_(clock), stack_(std::move(stack)) {}

std::unique_ptr<ViEConnection> ViEConnection::Create(uint32_t id, ConnectionType type, const Clock& clock,
                                                     KrtpConnectionMaker maker) {
  const int32_t direction = type == ConnectionType::kSend ? kKrtpSend : kKrtpReceive;
  std::unique_ptr<KrtpConnection> stack = maker(id, direction, clock);
  if (!stack) {
    VIE_LOG(kError, kTraceId, "Create connection failed, id:%u type:%d", id, static_cast<int32_t>(type));
    return nullptr;
  }
  std::unique_ptr<ViEConnection> connection(new ViEConnection(id, type, clock, std::move(stack)));
  connection->Initialize();
  return connection;
}

void ViEConnection::Initialize() {
  stack_->RegisterOutputCallback(&output_);
  KrtpEventMask mask;
  if (type_ == ConnectionType::kSend) {
    mask.pacingNotify = 1;
  } else {
    mask.bandwidthNotify = 1;
  }
  stack_->RegisterEventCallback(mask, &notify_);
  // A call set up with streams alone paces from the start; SetConnectionParams changes the figures.
  SetConnectionParams(KrtpBweParams{kDefaultBandwidthKbps, kDefaultMinBandwidthKbps, kDefaultMaxBandwidthKbps, 0, 0});
}

ViEConnection::~ViEConnection() {
  // The channels let go of their streams before the stack deletes them.
  std::vector<uint32_t> keys;
  {
    std::lock_guard lock(stream_lock_);
    for (const auto& [key, channels] : streams_) keys.push_back(key);
  }
  for (uint32_t key : keys) RemoveStreamChannels(key);
  stack_->RegisterEventCallback(KrtpEventMask{}, nullptr);
  stack_->RegisterOutputCallback(nullptr);
  stack_.reset();
}

void ViEConnection::KrtpProcess() { stack_->ProcessInternalEvent(nullptr, 0xFFFFFFFFu); }

ServingThreads::Member::Round ViEConnection::Serve() {
  const std::shared_ptr<ViEConnection> keep = weak_from_this().lock();
  KrtpProcess();
  return {.worked = false, .due_in_ms = kProcessIntervalMs};
}

int32_t ViEConnection::SetConnectionParams(const KrtpBweParams& params) {
  stack_->SetBweParams(params);
  const int32_t pacing = type_ == ConnectionType::kSend ? 1 : 0;
  VIE_LOG(kWarning, kTraceId, "KrtpBweParams curr : %u, max : %u, min : %u, type: %d enablepacing: %d", params.curBw,
          params.maxBw, params.minBw, params.type, pacing);
  KrtpPacingParams pacing_params;
  pacing_params.pacing = pacing;
  pacing_params.bw = params.curBw;
  pacing_params.interval = kPacingIntervalMs;
  stack_->SetPacingParams(pacing_params);
  for (const PacingPriority& row : kPacingPriorities) stack_->SetPacingPriorityParams(row.priority, row.params);
  return 0;
}

int32_t ViEConnection::ConnectChannel(ViEKrtpChannel& encoder_side, ViEKrtpChannel& decoder_side, bool upstream) {
  uint32_t key;
  {
    std::lock_guard lock(stream_lock_);
    key = next_stream_key_++;
  }
  KrtpStream* stream = stack_->CreateDefaultStream(key);
  if (stream == nullptr) {
    VIE_LOG(kError, kTraceId, "connection %u: no room for stream %u", id_, key);
    return -1;
  }
  // The stream is mapped to its channels before they set it up: the stack may send its first packets (a
  // report) at once, and they must find the channel that sends them.
  {
    std::lock_guard lock(stream_lock_);
    streams_[key] = Channels{stream, &encoder_side, &decoder_side};
    VIE_LOG(kInfo, kTraceId, "Insert stream(id:%u, enc:%p, dec:%p), current map size: %zu", key,
            static_cast<void*>(&encoder_side), static_cast<void*>(&decoder_side), streams_.size());
  }
  // The side that carries the media configures the stream; the other only keeps it.
  for (ViEKrtpChannel* side : {&encoder_side, &decoder_side}) {
    side->SetConnectionId(id_, type_);
    side->SetStreamId(key);
  }
  if (upstream) {
    encoder_side.RegisterKrtpStream(stream);
    decoder_side.SetKrtpStream(stream);
  } else {
    encoder_side.SetKrtpStream(stream);
    decoder_side.RegisterKrtpStream(stream);
  }
  decoder_side.RegisterrEventCallback();
  VIE_LOG(kWarning, kTraceId, "connectionId: %u streamId: %u stream: %p encChannel: %p decChannel: %p", id_, key,
          static_cast<void*>(stream), static_cast<void*>(&encoder_side), static_cast<void*>(&decoder_side));
  return 0;
}

int32_t ViEConnection::DisconnectChannel(ViEKrtpChannel& encoder_side, ViEKrtpChannel& decoder_side) {
  const uint32_t key = encoder_side.GetStreamId();
  {
    std::lock_guard lock(stream_lock_);
    auto it = streams_.find(key);
    if (key == 0 || it == streams_.end() || it->second.encoder_side != &encoder_side ||
        it->second.decoder_side != &decoder_side) {
      VIE_LOG(kError, kTraceId, "DisconnectChannel krtpStream is null");
      return -1;
    }
  }
  RemoveStreamChannels(key);
  VIE_LOG(kWarning, kTraceId, "DisconnectChannel streamId : %u ", key);
  return 0;
}

void ViEConnection::ChannelGone(ViEKrtpChannel& channel) {
  std::vector<uint32_t> keys;
  {
    std::lock_guard lock(stream_lock_);
    for (const auto& [key, channels] : streams_) {
      if (channels.encoder_side == &channel || channels.decoder_side == &channel) keys.push_back(key);
    }
  }
  for (uint32_t key : keys) RemoveStreamChannels(key);
}

void ViEConnection::RemoveStreamChannels(uint32_t key) {
  Channels channels;
  {
    // Unlinked first: a packet of the stream that is on its way finds no channel from now on.
    std::lock_guard lock(stream_lock_);
    auto it = streams_.find(key);
    if (it == streams_.end()) return;
    channels = it->second;
    streams_.erase(it);
    VIE_LOG(kInfo, kTraceId, "Remove stream(id:%u), current map size: %zu", key, streams_.size());
  }
  // Then no channel call reaches the stream any more, and the stack may delete it.
  channels.decoder_side->ClearKrtpStream();
  channels.encoder_side->ClearKrtpStream();
  stack_->DeleteStream(channels.stream);
}

size_t ViEConnection::stream_count() const {
  std::lock_guard lock(stream_lock_);
  return streams_.size();
}

int32_t ViEConnection::InputPacket(KrtpStream* stream, const uint8_t* data, uint32_t length, bool rtcp) {
  KrtpInputPacket packet;
  packet.data = data;
  packet.length = length;
  packet.reserved = length;
  packet.isRtcp = rtcp ? 1 : 0;
  return stack_->InputRtpPacket(stream, packet);
}

int32_t ViEConnection::ConnectionOutputImpl::SendPacket(const KrtpPacketIds& ids, const KrtpOutputPacket& packet) {
  return owner_.SendPacket(ids.streamId, packet);
}

int32_t ViEConnection::SendPacket(uint32_t stream_key, const KrtpOutputPacket& packet) {
  std::lock_guard lock(stream_lock_);
  auto it = streams_.find(stream_key);
  if (it == streams_.end() || it->second.encoder_side == nullptr) {
    VIE_LOG(kError, kTraceId, "Get stream(id:%u) channels(%p) failed. ret = %d", stream_key, nullptr, -1);
    return -1;
  }
  return it->second.encoder_side->SendPackets(packet.data, packet.length, packet.direct != 0, packet.info != 0);
}

int32_t ViEConnection::RegisterBandwidthNotifyCallback(const EngineNotify& notify) {
  VIE_LOG(kInfo, kTraceId, "registerBandwidthNotifyCallback connection id:%u userId:%llu", id_,
          static_cast<unsigned long long>(notify.user_id));
  std::lock_guard lock(notify_lock_);
  bandwidth_notify_ = notify;
  return 0;
}

void ViEConnection::ConnectionNotifyCallBackImpl::NotifyBandwidth(uint32_t connection_id, uint32_t bandwidth) {
  std::lock_guard lock(owner_.notify_lock_);
  const EngineNotify& notify = owner_.bandwidth_notify_;
  if (!notify) return;
  VIE_LOG(kDebug, kTraceId, "Notify connection(id:%u) userId:%llu tmmbr:%u", connection_id,
          static_cast<unsigned long long>(notify.user_id), bandwidth);
  ConnectionBandwidthRecord record{connection_id, bandwidth, 0};
  notify.fn(notify.handle, notify.user_id, kMsgConnectionBandwidth, &record);
}

void ViEConnection::ConnectionNotifyCallBackImpl::NotifyPacingStatus(uint32_t, const void* status) {
  owner_.PacingStatus(status);
}

void ViEConnection::PacingStatus(const void* report) {
  if (report == nullptr) return;
  const auto& status = *static_cast<const KrtpPacingStatus*>(report);
  const uint32_t count = std::min<uint32_t>({status.count, kKrtpMaxStreams, kMaxPacingEntries});
  std::array<uint64_t, kMaxPacingEntries> allowed{};
  uint64_t sum = 0;
  std::lock_guard lock(stream_lock_);
  for (uint32_t i = 0; i < count; ++i) {
    auto it = streams_.find(status.entries[i].streamId);
    if (it == streams_.end()) {
      VIE_LOG(kError, kTraceId, "Get stream channels(%p) failed. ret = %d", nullptr, -1);
      return;
    }
    // The bytes of one frame at the stream's bandwidth (of one second without a frame rate).
    uint32_t expected = status.entries[i].bandwidth * 1000u / 8u;
    ViEKrtpChannel& channel = *it->second.decoder_side;
    const uint32_t frame_rate = channel.GetEncoderRate();
    if (frame_rate != 0) expected /= frame_rate;
    // A key frame, or a delta frame as large (a new slide), is many frames' worth: while the link carries it,
    // the frames behind it wait and are no backlog, and dropping them would not bring the large frame out
    // sooner, only leave gaps behind it. A stream a little over its share in every frame builds a backlog that
    // no burst explains: that one is dropped.
    allowed[i] = kCacheFactor * uint64_t{expected} + channel.BacklogAllowance(status.entries[i].bandwidth, frame_rate);
    sum += allowed[i];
  }
  if (status.cachedDataBytes <= sum) return;
  VIE_LOG(kWarning, kTraceId, "expectMaxCachedData: %llu dataCached: %u", static_cast<unsigned long long>(sum),
          status.cachedDataBytes);
  for (uint32_t i = 0; i < count; ++i) {
    if (status.entries[i].cachedBytes <= allowed[i]) continue;
    auto it = streams_.find(status.entries[i].streamId);
    if (it == streams_.end()) return;
    // A stream that stays over its share loses one frame in every second report.
    if (++drop_counters_[i] % 2 == 0) {
      it->second.decoder_side->SetNextDropAnswer();
      VIE_LOG(kWarning, kTraceId, "stream %u DropFrame", status.entries[i].streamId);
    }
  }
}

int32_t ViEConnection::GetSendNetInfoStatistics(KrtpSendNetInfo& info) {
  info = KrtpSendNetInfo{};
  return stack_->GetSendNetInfoStatistics(info);
}

int32_t ViEConnection::GetRecvNetInfoStatistics(KrtpRecvNetInfo& info) {
  info = KrtpRecvNetInfo{};
  return stack_->GetRecvNetInfoStatistics(info);
}

std::shared_ptr<ViEConnection> ConnectionTable::Create(ConnectionType type, uint32_t& id) {
  std::lock_guard threads(thread_lock_);
  std::shared_ptr<ViEConnection> connection;
  {
    std::lock_guard lock(lock_);
    // An id is used up also when the connection cannot be made.
    id = next_id_++;
    connection = ViEConnection::Create(id, type, clock_, maker_);
  }
  if (!connection) return nullptr;
  {
    // In the table first: a connection the process threads serve is never destroyed before it leaves them.
    std::lock_guard lock(lock_);
    TableOf(type)[id] = connection;
  }
  uint32_t thread_id = 0;
  const ServingThreads::Joined joined =
      run_threads_ ? threads_.Join(*connection, thread_id) : ServingThreads::Joined::kYes;
  if (joined != ServingThreads::Joined::kYes) {
    VIE_LOG(kError, kTraceId, "KrtpProcThread start failed");
    VIE_LOG(kError, kTraceId, "Init connection failed, id:%u type:%d", id, static_cast<int32_t>(type));
    {
      std::lock_guard lock(lock_);
      TableOf(type).erase(id);
    }
    // Memory out is told as such: the caller's result is the out-of-memory code, not a plain failure.
    if (joined == ServingThreads::Joined::kNoThread) throw std::bad_alloc();
    return nullptr;
  }
  return connection;
}

int32_t ConnectionTable::Delete(ConnectionType type, uint32_t id) {
  std::lock_guard threads(thread_lock_);
  std::shared_ptr<ViEConnection> connection;
  {
    std::lock_guard lock(lock_);
    Map& map = TableOf(type);
    auto it = map.find(id);
    if (it == map.end()) {
      VIE_LOG(kError, kTraceId, "Delete connection faild, can't find connection with id:%u", id);
      return -1;
    }
    connection = std::move(it->second);
    map.erase(it);
  }
  Leave(*connection);
  // Destroyed outside the table lock (its thread may be in a lookup); a receive thread still using it keeps
  // it until it is done.
  connection.reset();
  return 0;
}

std::shared_ptr<ViEConnection> ConnectionTable::GetConnection(ConnectionType type, uint32_t id) const {
  std::shared_ptr<ViEConnection> connection;
  {
    std::lock_guard lock(lock_);
    const Map& map = type == ConnectionType::kSend ? send_ : receive_;
    auto it = map.find(id);
    if (it == map.end()) return nullptr;
    connection = it->second;
  }
  return connection;
}

void ConnectionTable::DeleteAllConnections() {
  std::lock_guard threads(thread_lock_);
  Map send, receive;
  {
    std::lock_guard lock(lock_);
    send.swap(send_);
    receive.swap(receive_);
  }
  for (const auto& [id, connection] : send) Leave(*connection);
  for (const auto& [id, connection] : receive) Leave(*connection);
  send.clear();
  receive.clear();
}

bool ConnectionTable::thread_running() const { return threads_.threads() > 0; }

void ConnectionTable::Leave(ViEConnection& connection) {
  if (!threads_.Leave(connection)) VIE_LOG(kWarning, kTraceId, "KrtpProc did not stop");
}

}  // namespace ovx_engine
