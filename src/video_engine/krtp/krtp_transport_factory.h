#pragma once
// The KRTP transport mode: every channel's transport state is a ViEKrtpChannel, the engine's KRTP
// connections live in a table of this mode, and pairs of channels become streams of a connection. Decoder
// channels decode what their stream completes.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "system_wrappers/large_block.h"
#include "utility/process_thread.h"
#include "video_engine/krtp/krtp_channel.h"
#include "video_engine/krtp/vie_connection.h"
#include "video_engine/managers/channel_manager.h"
#include "video_engine/managers/vcm_coding.h"

namespace ovx_engine {

// The buffer a decoder channel's frames are built in: it starts small and grows to the frames that come, up
// to a limit that the receive codec's size sets. A frame past the limit is refused alone, with the buffer as
// it was; growing lets the old buffer go before the new one is taken (the two are never held at once), so
// after a refusal for want of memory the next frame starts again from the first size. Grown room is kept for
// the frames after, uncleared, so that a page of it is touched only when a frame reaches it.
class KrtpFrameBuffer {
 public:
  // The first buffer: the frames of a small stream fit it.
  static constexpr uint32_t kFirstBytes = 64 * 1024;
  using Allocate = void* (*)(size_t bytes);
  using Free = void (*)(void* block);

  explicit KrtpFrameBuffer(uint32_t limit, Allocate allocate = &LargeBlockAlloc, Free free = &LargeBlockFree)
      : allocate_(allocate), store_(nullptr, Deleter{free}), limit_(limit) {}

  // Set on API threads; the decoding thread reads it.
  void SetLimit(uint32_t bytes) { limit_.store(bytes); }
  uint32_t limit() const { return limit_.load(); }

  // Before a frame: the first buffer when there is none, and a buffer larger than a lowered limit given
  // back. Null when memory is out.
  uint8_t* Prepare();
  // Room for a frame of `size` bytes, keeping some to spare for frames that creep up; null when the frame is
  // past the limit or memory is out.
  uint8_t* Room(uint32_t size);

  uint8_t* data() const { return store_.get(); }
  // What a frame may fill: the buffer, but never past the limit.
  uint32_t capacity() const { return std::min(bytes_, limit_.load()); }

 private:
  struct Deleter {
    Free free;
    void operator()(uint8_t* block) const { free(block); }
  };
  // Replaces the buffer with one of `bytes`; false, with the old one kept, when memory is out.
  bool Replace(uint32_t bytes);

  const Allocate allocate_;
  std::unique_ptr<uint8_t, Deleter> store_;
  uint32_t bytes_ = 0;
  std::atomic<uint32_t> limit_;
};

// The decoding thread's frame source: complete frames of the channel's stream, decrypted when a hook is set.
class KrtpFrameDecoder : public VcmFrameDecoder {
 public:
  // The most a frame may take: a raw I420 picture of the receive codec's size. Until a codec is registered,
  // one of 1080p.
  static constexpr uint32_t kFrameBufferBytes = 1920 * 1088 * 3 / 2;
  static uint32_t FrameBufferBytes(uint32_t width, uint32_t height);

  KrtpFrameDecoder(ViEChannel& channel, ViEKrtpChannel& transport, std::unique_ptr<VideoCodingModule> vcm,
                   uint32_t number_of_cores, ProcessThread* thread);
  int32_t Decode(uint32_t max_wait_ms) override;
  int32_t RegisterReceiveCodec(const VideoCodec& codec) override;

 private:
  ViEKrtpChannel& transport_;
  KrtpFrameBuffer buffer_{kFrameBufferBytes};
  bool freeze_calc_ = false;
};

struct KrtpModeOptions {
  KrtpConnectionMaker maker = &MakeKrtpConnection;
  // Tests drive the connections themselves.
  bool run_threads = true;
  // Without one, channels have no coding modules (tests of the transport alone).
  bool with_coding = true;
};

class VieKrtpChannelManager : public ChannelTransportFactory {
 public:
  VieKrtpChannelManager(const Clock& clock, ProcessThread* thread, KrtpModeOptions options = {});
  ~VieKrtpChannelManager() override;

  ConnectionTable& connections() { return connections_; }
  KrtpChannelRegistry& channels() { return registry_; }

  std::unique_ptr<ChannelTransport> CreateSend(ViEChannel& channel, ChannelDataType data_type) override;
  std::unique_ptr<ChannelTransport> CreateReceive(ViEChannel& channel, ChannelDataType data_type) override;
  void Pair(ChannelTransport& send, ChannelTransport& receive) override {}
  void Unpair(ChannelTransport& send, ChannelTransport& receive) override {}
  void SendParamsSet(ViEEncoder& encoder, const OVX_V_NetATE_SEND_PARAMS_STRU& params) override {
    encoder.SetScope(params);
  }
  std::unique_ptr<EncoderCoding> CreateEncoderCoding(ViEEncoder& encoder, int32_t number_of_cores) override;
  std::unique_ptr<FrameDecoder> CreateFrameDecoder(ViEChannel& channel, ChannelTransport& transport,
                                                   int32_t number_of_cores) override;

  int32_t UpdateRtpStreamTypePadding(int32_t channel_id, int32_t stream_type) override;
  int32_t CreateConnection(int32_t type, uint32_t& connection_id) override;
  int32_t DeleteConnection(int32_t type, uint32_t connection_id) override;
  int32_t AddConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                              uint32_t connection_id) override;
  int32_t RemoveConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type,
                                 uint32_t connection_id) override;
  int32_t RegisterConnectionBandwidthNotifyCallback(uint32_t connection_id, const EngineNotify& notify) override;
  int32_t UpdateRemoteStreamStatus(int32_t channel_id, int32_t status) override;
  int32_t SetNoStreamFramesSentCB(int32_t channel_id, const EngineNotify& notify) override;
  void SetPaddingSwitch(int32_t channel_id, bool on) override;
  int32_t SetBweParams(const BweParams& params) override;
  void GetSendNetInfoStatistics(uint32_t connection_id, NetInfoStatistics& stats) override;
  void GetRecvNetInfoStatistics(uint32_t connection_id, NetInfoStatistics& stats) override;

 private:
  template <class Fn>
  int32_t WithChannel(int32_t channel_id, Fn&& fn);
  int32_t ConnectionStream(int32_t encoder_channel, int32_t decoder_channel, int32_t type, uint32_t connection_id,
                           bool add);

  const Clock& clock_;
  ProcessThread* thread_;
  const KrtpModeOptions options_;
  // Channels leave the registry before the connections' table goes.
  ConnectionTable connections_;
  KrtpChannelRegistry registry_;
};

}  // namespace ovx_engine
