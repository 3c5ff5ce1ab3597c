#pragma once
// The KRTP transport mode: every channel's transport state is a KrtpChannelTransport, the engine's KRTP
// connections live in a table of this mode, and pairs of channels become streams of a connection. Decoder
// channels decode what their stream completes.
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

// The decoding thread's frame source: complete frames of the channel's stream, decrypted when a hook is set.
class KrtpFrameDecoder : public VcmFrameDecoder {
 public:
  // The most a frame may take: a raw I420 picture of the receive codec's size. Until a codec is registered,
  // one of 1080p. The buffer grows to the frames that come and only commits what they need.
  static constexpr uint32_t kFrameBufferBytes = 1920 * 1088 * 3 / 2;
  static uint32_t FrameBufferBytes(uint32_t width, uint32_t height);

  KrtpFrameDecoder(ViEChannel& channel, KrtpChannelTransport& transport, std::unique_ptr<VideoCodingModule> vcm,
                   uint32_t number_of_cores, ProcessThread* thread);
  int32_t Decode(uint32_t max_wait_ms) override;
  int32_t RegisterReceiveCodec(const VideoCodec& codec) override;

 private:
  // Gives the frame builder room for a frame of `size` bytes, within the limit: null when the frame is
  // past it or memory is out, and the frame is dropped.
  uint8_t* GrowBuffer(uint32_t size);

  KrtpChannelTransport& transport_;
  // The limit the receive codec sets, on API threads; the decoding thread grows the buffer within it.
  std::atomic<uint32_t> buffer_limit_{kFrameBufferBytes};
  LargeBlockVector<uint8_t> buffer_;  // from the system: decoders come and go with their threads
  bool freeze_calc_ = false;
};

struct KrtpModeOptions {
  KrtpConnectionMaker maker = &MakeKrtpConnection;
  // Tests drive the connections themselves.
  bool run_threads = true;
  // Without one, channels have no coding modules (tests of the transport alone).
  bool with_coding = true;
};

class KrtpTransportFactory : public ChannelTransportFactory {
 public:
  KrtpTransportFactory(const Clock& clock, ProcessThread* thread, KrtpModeOptions options = {});
  ~KrtpTransportFactory() override;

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
