/*
 * Puts channels on KRTP connections and feeds received frames to the decoder. The manager makes
 * transports and coding modules for channels, joins an encoder and a decoder channel into a stream
 * of a connection, and passes on settings and statistics by id. Channels are looked up in the
 * registry, whose lock is held for as long as the channel is used; connections come from the table
 * as shared pointers, so one deleted meanwhile lives until the call ends. For receiving,
 * KrtpFrameDecoder takes a frame from the transport into its KrtpFrameBuffer, has it decrypted
 * there and hands it to the coding module, whose wish for a key frame goes back to the peer.
 */
#include "video_engine/krtp/krtp_transport_factory.h"

#include <algorithm>
#include <new>

#include "system_wrappers/clock.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/vie_trace.h"

namespace ovx_engine {
namespace {
constexpr int32_t kTraceId = 0;
// The receive codec's 16-bit sizes bound the picture; this bounds the frame buffer.
constexpr uint64_t kMaxFrameBufferBytes = 4096 * 2304 * 3 / 2;
constexpr uint64_t kMinFrameLimitBytes = 256 * 1024;

// A value outside the three known kinds becomes a skip frame, so it is never passed on as a key
// frame.
int32_t EncoderFrameTypeOf(int32_t krtp_frame_type) {
  switch (krtp_frame_type) {
    case kKrtpFrameKey:
      return kEncKeyFrame;
    case kKrtpFrameNonRef:
      return kEncDeltaFrame;
    case kKrtpFrameRef:
      return kEncRefDeltaFrame;
    default:
      return kEncSkipFrame;
  }
}
}  // namespace

// Decode calls this before each frame. API threads only store a new limit, so an oversized buffer
// is given back here, on the thread that uses it. With a limit lowered to 262144, a buffer of
// 3000000 bytes is freed and one of 65536 takes its place.
uint8_t* KrtpFrameBuffer::Prepare() {
  if (bytes_ > limit_.load()) {
    // The codec's size went down: its frames need no more than the new limit.
    store_.reset();
    bytes_ = 0;
  }
  if (store_ == nullptr && !Replace(std::min(kFirstBytes, limit_.load()))) return nullptr;
  return store_.get();
}

// Frames are not copied when the buffer grows: Replace drops the old bytes, so room must be asked
// for before anything of the frame is written, and pointers from before the call are then invalid.
uint8_t* KrtpFrameBuffer::Room(uint32_t size) {
  const uint32_t limit = limit_.load();
  if (size > limit) {
    VIE_LOG(kError, kTraceId, "ChannelDecodeProcess frame of %u bytes past the limit %u", size, limit);
    return nullptr;
  }
  if (size <= bytes_) return store_.get();
  // Half as much again to spare (in 64 bits: the sum passes 32 bits near the top of the range), within the
  // limit, and never less than the first buffer.
  const uint64_t spare = std::min<uint64_t>(uint64_t{size} + size / 2, limit);
  // With a limit of 262144, a frame of 100000 bytes gets a buffer of 150000, and one of 200000
  // gets 262144 because 300000 is over the limit. The result never falls below `size`, which was
  // checked against the same copy of the limit.
  const auto bytes = static_cast<uint32_t>(std::max<uint64_t>(spare, std::min(kFirstBytes, limit)));
  if (!Replace(bytes)) {
    VIE_LOG(kError, kTraceId, "ChannelDecodeProcess new buffer failed");
    return nullptr;
  }
  return store_.get();
}

bool KrtpFrameBuffer::Replace(uint32_t bytes) {
  // The old buffer goes first: its bytes are of no use to the frame that is to be built.
  store_.reset();
  // Zeroed together with the pointer, so that after a failed allocation capacity() answers 0 and
  // Prepare sees that there is no buffer.
  bytes_ = 0;
  auto* block = static_cast<uint8_t*>(allocate_(bytes));
  if (block == nullptr) return false;
  store_.reset(block);
  bytes_ = bytes;
  return true;
}

// The transport is kept by reference and has to outlive the decoder.
KrtpFrameDecoder::KrtpFrameDecoder(ViEChannel& channel, ViEKrtpChannel& transport,
                                   std::unique_ptr<VideoCodingModule> vcm, uint32_t number_of_cores,
                                   ProcessThread* thread)
    : VcmFrameDecoder(channel, std::move(vcm), number_of_cores, thread), transport_(transport) {}

// The sum is done in 64 bits, since two 16-bit sizes can give 65535 * 65535 * 3 = 12884508675. A
// 1920x1080 codec gets 3110400 bytes; 480x360 would get 259200 and is raised to 262144, as is a
// codec that declares no size at all.
uint32_t KrtpFrameDecoder::FrameBufferBytes(uint32_t width, uint32_t height) {
  const uint64_t raw = uint64_t{width} * height * 3 / 2;
  // A tiny declared size still lets a key frame with its parameter sets through.
  return static_cast<uint32_t>(std::clamp<uint64_t>(raw, kMinFrameLimitBytes, kMaxFrameBufferBytes));
}

int32_t KrtpFrameDecoder::RegisterReceiveCodec(const VideoCodec& codec) {
  // Takes effect at once for Room and capacity(); the buffer itself is left for the decoding
  // thread to shrink in Prepare.
  buffer_.SetLimit(FrameBufferBytes(codec.width, codec.height));
  return VcmFrameDecoder::RegisterReceiveCodec(codec);
}

// Answers -1 only when there is no memory for a buffer. A pass that brings no frame, or a refused
// one, still answers 0 after the coding module has been called.
int32_t KrtpFrameDecoder::Decode(uint32_t) {
  // The stack would allocate a frame of its own for a null buffer.
  if (buffer_.Prepare() == nullptr) return -1;
  // The module is told only of a change; both sides start from false.
  if (transport_.freeze_calc() != freeze_calc_) {
    freeze_calc_ = transport_.freeze_calc();
    vcm().SetCaculateFreezeTimeFlag(freeze_calc_ ? 1 : 0);
  }
  KrtpFrameInfo frame;
  // The callback lets GetFrame ask for a larger buffer while it builds the frame. Room may then
  // move the buffer, so the address and capacity passed here can be out of date on return.
  const int32_t got = transport_.GetFrame(buffer_.data(), buffer_.capacity(), frame,
                                          [this](uint32_t size) { return buffer_.Room(size); });
  int32_t need_key_frame = 0;
  // Both are read again after GetFrame: the frame must lie in the current buffer, not in one that
  // Room replaced. The capacity check also turns away a frame when an API thread lowered the limit
  // in the meantime.
  if (got == 1 && frame.data == buffer_.data() && frame.length != 0 && frame.length <= buffer_.capacity()) {
    // Decryption works in the same buffer and may change the length, so the image takes the
    // returned length and not frame.length.
    const uint32_t length = transport_.DecryptFrame(buffer_.data(), buffer_.capacity(), frame.length);
    EncodedImage image(buffer_.data(), length, buffer_.capacity());
    image._timeStamp = frame.timestamp;
    image._frameType = EncoderFrameTypeOf(frame.frameType);
    image._orientation = frame.rotation;
    image._orientationAux1 = frame.engineDescriptor0;
    image._orientationAux2 = frame.engineDescriptor1;
    image._payloadType = frame.payloadType;
    image._width = frame.width;
    image._height = frame.height;
    image._completeFrame = 1;
    vcm().Decode(1, &image, &need_key_frame);
  } else {
    // A result of -1 is passed over without a log line; other negative results are logged.
    if (got < 0 && got != -1) VIE_LOG(kError, kTraceId, "GetFrame error:%d", got);
    // The module is called without a frame too, so that it can still ask for a key frame when
    // nothing arrives.
    vcm().Decode(0, nullptr, &need_key_frame);
  }
  if (need_key_frame != 0) transport_.RequestKeyFrameFromPeer(frame.timestamp);
  return 0;
}

VieKrtpChannelManager::VieKrtpChannelManager(const Clock& clock, ProcessThread* thread, KrtpModeOptions options)
    : clock_(clock), thread_(thread), options_(options), connections_(clock, options.maker, options.run_threads) {
  // The hooks for logging and memory are set once per process, however many managers are made, and
  // before this manager can create a connection.
  InitKrtpStack();
}

// Runs before the members are destroyed, so the connections leave their threads and let go of
// their channels while the registry still exists.
VieKrtpChannelManager::~VieKrtpChannelManager() { connections_.DeleteAllConnections(); }

std::unique_ptr<ChannelTransport> VieKrtpChannelManager::CreateSend(ViEChannel& channel, ChannelDataType data_type) {
  return std::make_unique<ViEKrtpChannel>(channel, false, data_type, clock_, connections_, registry_);
}

std::unique_ptr<ChannelTransport> VieKrtpChannelManager::CreateReceive(ViEChannel& channel, ChannelDataType data_type) {
  return std::make_unique<ViEKrtpChannel>(channel, true, data_type, clock_, connections_, registry_);
}

// Null means either that the mode runs without coding modules or that the module could not be
// created.
std::unique_ptr<EncoderCoding> VieKrtpChannelManager::CreateEncoderCoding(ViEEncoder& encoder,
                                                                          int32_t number_of_cores) {
  if (!options_.with_coding) return nullptr;
  std::unique_ptr<VideoCodingModule> vcm = VideoCodingModule::Create(encoder.TraceId(), kVcmSendChannel, clock_);
  if (!vcm) return nullptr;
  return std::make_unique<VcmEncoderCoding>(encoder, std::move(vcm), static_cast<uint32_t>(number_of_cores), thread_);
}

std::unique_ptr<FrameDecoder> VieKrtpChannelManager::CreateFrameDecoder(ViEChannel& channel,
                                                                        ChannelTransport& transport,
                                                                        int32_t number_of_cores) {
  if (!options_.with_coding) return nullptr;
  std::unique_ptr<VideoCodingModule> vcm = VideoCodingModule::Create(channel.TraceId(), kVcmReceiveChannel, clock_);
  if (!vcm) return nullptr;
  // The cast is unchecked: `transport` has to be a ViEKrtpChannel, as CreateSend and CreateReceive
  // make them.
  return std::make_unique<KrtpFrameDecoder>(channel, static_cast<ViEKrtpChannel&>(transport), std::move(vcm),
                                            static_cast<uint32_t>(number_of_cores), thread_);
}

// Runs `fn` with the registry lock still held, because the channel is a plain pointer that is good
// only under it. Answers what `fn` answers, or -1 for an unknown id.
template <class Fn>
int32_t VieKrtpChannelManager::WithChannel(int32_t channel_id, Fn&& fn) {
  auto lock = registry_.Lock();
  ViEKrtpChannel* channel = registry_.Find(channel_id);
  if (channel == nullptr) {
    VIE_LOG(kError, kTraceId, "Channel %d does not exist", channel_id);
    return -1;
  }
  return fn(*channel);
}

int32_t VieKrtpChannelManager::UpdateRtpStreamTypePadding(int32_t channel_id, int32_t stream_type) {
  return WithChannel(channel_id, [&](ViEKrtpChannel& channel) {
    // Type 0 means no type: length 0 empties the slot, so the element is no longer sent.
    if (stream_type == 0) {
      VIE_LOG(kInfo, kTraceId, "unset stream padding");
      return channel.padding().SetPaddingData(kPaddingStreamType, nullptr, 0);
    }
    // The element has a single data byte. Type 3 goes out as 0x21 0x03: id 2 * 16 + length 1, then
    // the value.
    const uint8_t type = static_cast<uint8_t>(stream_type);
    VIE_LOG(kInfo, kTraceId, "set stream padding:%d", stream_type);
    return channel.padding().SetPaddingData(kPaddingStreamType, &type, 1);
  });
}

int32_t VieKrtpChannelManager::UpdateRemoteStreamStatus(int32_t channel_id, int32_t status) {
  return WithChannel(channel_id, [&](ViEKrtpChannel& channel) {
    channel.SetRemoteStreamStatus(status);
    return 0;
  });
}

int32_t VieKrtpChannelManager::SetNoStreamFramesSentCB(int32_t channel_id, const EngineNotify& notify) {
  return WithChannel(channel_id, [&](ViEKrtpChannel& channel) {
    channel.SetFramesSentNotify(notify);
    return 0;
  });
}

// The result is dropped, so an unknown channel shows only in the log.
void VieKrtpChannelManager::SetPaddingSwitch(int32_t channel_id, bool on) {
  WithChannel(channel_id, [&](ViEKrtpChannel& channel) {
    channel.SetPaddingSwitch(on ? 1 : 0);
    return 0;
  });
}

int32_t VieKrtpChannelManager::CreateConnection(int32_t type, uint32_t& connection_id) {
  if (type != 0 && type != 1) return -1;
  // The id is written before the connection is made, so after a failure the log names an id that
  // is used up. Running out of memory can leave here as std::bad_alloc instead of -1.
  if (!connections_.Create(static_cast<ConnectionType>(type), connection_id)) {
    VIE_LOG(kError, kTraceId, "Create connection failed, id:%u, type:%d", connection_id, type);
    return -1;
  }
  return 0;
}

int32_t VieKrtpChannelManager::DeleteConnection(int32_t type, uint32_t connection_id) {
  if (type != 0 && type != 1) return -1;
  // Ends the table's hold on the connection; a call that still has its shared pointer delays the
  // destruction until it is done.
  return connections_.Delete(static_cast<ConnectionType>(type), connection_id);
}

// Adds or removes the stream that joins the two channels, after checking that both exist, are of
// the right side and suit the connection's type.
int32_t VieKrtpChannelManager::ConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                                                uint32_t connection_id, bool add) {
  VIE_LOG(kInfo, kTraceId, "encChannelId: %d decChannelId: %d, enConnectionType: %d connectionId:%u", encoder_channel,
          decoder_channel, type, connection_id);
  if (type != 0 && type != 1) return -1;
  // Held to the end, since both channels are plain pointers. The locks of the table and the
  // connection are taken inside this one; a path that takes them in the opposite order could
  // deadlock with it.
  auto lock = registry_.Lock();
  ViEKrtpChannel* encoder = registry_.Find(encoder_channel);
  ViEKrtpChannel* decoder = registry_.Find(decoder_channel);
  // A channel of the wrong side is refused like a missing one, which also keeps one channel from
  // being both ends of a stream.
  if (encoder == nullptr || encoder->decoder()) {
    VIE_LOG(kError, kTraceId, "encode channel(%d) is not create", encoder_channel);
    return -1;
  }
  if (decoder == nullptr || !decoder->decoder()) {
    VIE_LOG(kError, kTraceId, "decode channel(%d) is not create", decoder_channel);
    return -1;
  }
  std::shared_ptr<ViEConnection> connection =
      connections_.GetConnection(static_cast<ConnectionType>(type), connection_id);
  if (!connection) {
    VIE_LOG(kError, kTraceId, "krtp connection(id:%u,type:%d) is not found", connection_id, type);
    return -1;
  }
  const ChannelDataType e = encoder->data_type();
  const ChannelDataType d = decoder->data_type();
  VIE_LOG(kWarning, kTraceId, "encode data type: %d, decode data type :%d", static_cast<int32_t>(e),
          static_cast<int32_t>(d));
  // Exactly one side carries media: the encoder on a send connection (type 0), the decoder on a
  // receive connection (type 1), while the other handles RTCP only. Two channels that both carry
  // RTP match neither case.
  const bool upstream = e == ChannelDataType::kRtpAndRtcp && d == ChannelDataType::kRtcpOnly && type == 0;
  const bool downstream = e == ChannelDataType::kRtcpOnly && d == ChannelDataType::kRtpAndRtcp && type == 1;
  if (!add) {
    if (!upstream && !downstream) {
      VIE_LOG(kError, kTraceId, "Remove stream faild.");
      return -1;
    }
    VIE_LOG(kInfo, kTraceId, upstream ? "Remove upstream." : "Remove downstream.");
    // Fails with -1 unless the encoder's stream on this connection was made with exactly this
    // pair.
    return connection->DisconnectChannel(*encoder, *decoder);
  }
  // The decoder side answers for the encoder side's SSRCs.
  const KrtpSsrcPair ssrc = encoder->GetLocalSSRC();
  decoder->SetLocalSsrc(ssrc);
  decoder->SetRemoteSsrc(ssrc);
  if (!upstream && !downstream) {
    VIE_LOG(kError, kTraceId, "Add stream failed.");
    return -1;
  }
  // Stream id 0 stands for no stream. A channel belongs to one stream at a time, so a pair has to
  // be removed before it can be added elsewhere.
  if (encoder->GetStreamId() != 0 || decoder->GetStreamId() != 0) {
    VIE_LOG(kError, kTraceId, "encode channel(%d) or decode channel(%d) already has a stream", encoder_channel,
            decoder_channel);
    return -1;
  }
  VIE_LOG(kInfo, kTraceId, upstream ? "Add upstream." : "Add downstream.");
  // False can only mean downstream here, as other combinations were refused above. The flag
  // decides which channel configures the stream.
  return connection->ConnectChannel(*encoder, *decoder, upstream);
}

int32_t VieKrtpChannelManager::AddConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                                                   uint32_t connection_id) {
  return ConnectionStream(encoder_channel, decoder_channel, type, connection_id, true);
}

int32_t VieKrtpChannelManager::RemoveConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                                                      uint32_t connection_id) {
  return ConnectionStream(encoder_channel, decoder_channel, type, connection_id, false);
}

int32_t VieKrtpChannelManager::RegisterConnectionBandwidthNotifyCallback(uint32_t connection_id,
                                                                         const EngineNotify& notify) {
  // Bandwidth estimates come from receive connections; a send connection of the id takes it otherwise.
  auto connection = connections_.GetConnection(ConnectionType::kReceive, connection_id);
  // Both types draw their ids from one counter, so an id names at most one connection and the
  // second lookup cannot find a different one.
  if (!connection) connection = connections_.GetConnection(ConnectionType::kSend, connection_id);
  if (!connection) {
    VIE_LOG(kError, kTraceId, "krtp connection(id:%u,type:%d) is not found", connection_id, 1);
    return -1;
  }
  return connection->RegisterBandwidthNotifyCallback(notify);
}

int32_t VieKrtpChannelManager::SetBweParams(const BweParams& params) {
  KrtpBweParams bwe;
  // This is also the pacing rate: SetConnectionParams copies curBw into the pacing parameters,
  // with pacing enabled on send connections only. The three figures replace the defaults set when
  // the connection was made.
  bwe.curBw = params.start_kbps;
  bwe.minBw = params.min_kbps;
  bwe.maxBw = params.max_kbps;
  bwe.type = 0;
  // Every value but 0 counts as a receive connection, where CreateConnection refuses values other
  // than 0 and 1.
  const int32_t type = params.connection_type == 0 ? 0 : 1;
  VIE_LOG(kInfo, kTraceId, "Set krtp connection(id:%u,type:%d) bwe params, curr : %u, max : %u, min : %u, type: %d ",
          params.connection_id, type, bwe.curBw, bwe.maxBw, bwe.minBw, bwe.type);
  auto connection = connections_.GetConnection(static_cast<ConnectionType>(type), params.connection_id);
  if (!connection) {
    VIE_LOG(kError, kTraceId, "krtp connection(id:%u,type:%d) is not found", params.connection_id, type);
    return -1;
  }
  return connection->SetConnectionParams(bwe);
}

// On failure `stats` stays as the caller passed it, and the loss, delay and net state fields are
// not written even on success, so the caller has to initialise them.
void VieKrtpChannelManager::GetSendNetInfoStatistics(uint32_t connection_id, NetInfoStatistics& stats) {
  auto connection = connections_.GetConnection(ConnectionType::kSend, connection_id);
  if (!connection) {
    VIE_LOG(kError, kTraceId, " send connection(id:%u, type:%d) is null.", connection_id, 0);
    return;
  }
  KrtpSendNetInfo info;
  const int32_t result = connection->GetSendNetInfoStatistics(info);
  if (result < 0) {
    VIE_LOG(kError, kTraceId, "KRTP getSendNetInfoStatistics failed, ret: %d", result);
    return;
  }
  stats.connection_bytes = info.totalBytesSent;
  stats.connection_packets = info.packetsSent;
  stats.connection_kbps = info.sendBitrate;
  stats.bandwidth_kbps = info.totalBandwidth;
  stats.cached_bytes = info.cachedBytes;
  stats.stream_count = info.streamCount;
  stats.buffer_capacity = info.bufferCapacity;
  stats.buffers_free = info.buffersFree;
}

void VieKrtpChannelManager::GetRecvNetInfoStatistics(uint32_t connection_id, NetInfoStatistics& stats) {
  auto connection = connections_.GetConnection(ConnectionType::kReceive, connection_id);
  if (!connection) {
    VIE_LOG(kError, kTraceId, " recv connection(id:%u, type:%d) is null.", connection_id, 1);
    return;
  }
  KrtpRecvNetInfo info;
  const int32_t result = connection->GetRecvNetInfoStatistics(info);
  if (result < 0) {
    VIE_LOG(kError, kTraceId, "KRTP getRecvNetInfoStatistics failed, ret: %d", result);
    return;
  }
  // These fields are shared with the send statistics: filling one structure from both calls leaves
  // the figures of the later one.
  stats.connection_bytes = info.recvBytes;
  stats.connection_packets = info.recvPackets;
  stats.connection_kbps = info.recvBR;
  stats.bandwidth_kbps = info.currentBandwidth;
  stats.net_state = info.netState;
  stats.loss_rate = info.lostRate;
  stats.long_term_loss_rate = info.longTermLostRate;
  stats.average_delay_ms = info.aveDelay;
  stats.stream_count = info.streamCount;
  stats.buffer_capacity = info.bufferCapacity;
  stats.buffers_free = info.buffersFree;
}

}  // namespace ovx_engine
