// The engine through its interfaces: channel ids and their limit, the delete rules, shared encoders, pairing,
// reference counts, and pictures pushed into an external capturer reaching the encoder and the hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "common_video/denoise/temporal_denoise.h"
#include "media_file/media_recorder.h"
#include "netate/netate.h"
#include "support/simulated_clock.h"
#include "support/wait.h"
#include "system_wrappers/trace.h"
#include "video_coding/video_coding_impl.h"
#include "video_engine/capture/vpm_capture_processor.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/i420_frame.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/interfaces/base_impl.h"
#include "video_engine/interfaces/engine_impl.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_file.h"
#include "video_engine/interfaces/vie_image_process.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_render.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"
#include "video_engine/managers/channel_manager.h"
#include "video_engine/managers/vcm_coding.h"

// Allocations of the calling thread through the global operator new (global_new_count.cc).
long ThreadNewCount();

namespace ovx_engine {
namespace {

// Takes every packet of a receiving channel.
struct FakeSink : ReceivePacketSink {
  bool Enabled() override { return true; }
  void PayloadTypeChanged(uint8_t) override {}
  int32_t PutRtp(const uint8_t*, uint32_t, uint32_t) override { return 0; }
  int32_t PutRtcp(const uint8_t*, uint32_t) override { return 0; }
};

struct FakeTransport : ChannelTransport {
  explicit FakeTransport(bool send) : send(send) {}
  bool HasSend() const override { return send; }
  bool HasReceive() const override { return !send; }
  ReceivePacketSink* receive_sink() override { return send ? nullptr : &sink; }
  int32_t PutFrame(const uint8_t*, uint32_t length, const EncodedFrameInfo&, bool& drop) override {
    frames.fetch_add(1);
    last_length.store(length);
    drop = drop_next.exchange(false);
    return 0;
  }
  void AddMotionValue(uint32_t grade) override {
    motions.fetch_add(1);
    last_grade.store(grade);
  }
  void SetPayloadCodec(uint8_t payload_type, uint32_t codec) override {
    payload_codecs.emplace_back(payload_type, codec);
  }
  int32_t SetSendRtpSeq(uint16_t sequence) override {
    if (!send) return -1;
    first_sequence = sequence;
    return 0;
  }
  bool send;
  int32_t first_sequence = -1;
  std::vector<std::pair<uint8_t, uint32_t>> payload_codecs;
  std::atomic<int> frames{0};
  std::atomic<uint32_t> last_length{0};
  std::atomic<int> motions{0};
  std::atomic<uint32_t> last_grade{99};
  // The next frame put asks the encoder to skip the picture after it.
  std::atomic<bool> drop_next{false};
  FakeTransport* paired = nullptr;
  FakeSink sink;
};

struct FakeFactory : ChannelTransportFactory {
  std::unique_ptr<ChannelTransport> CreateSend(ViEChannel&, ChannelDataType) override {
    return std::make_unique<FakeTransport>(true);
  }
  std::unique_ptr<ChannelTransport> CreateReceive(ViEChannel&, ChannelDataType) override {
    return std::make_unique<FakeTransport>(false);
  }
  void Pair(ChannelTransport& send, ChannelTransport& receive) override {
    static_cast<FakeTransport&>(receive).paired = &static_cast<FakeTransport&>(send);
  }
  void Unpair(ChannelTransport&, ChannelTransport& receive) override {
    static_cast<FakeTransport&>(receive).paired = nullptr;
  }
  // A decoder that never has a frame: the tests hand the channel its decoded pictures themselves.
  struct IdleDecoder : FrameDecoder {
    int32_t Decode(uint32_t max_wait_ms) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(max_wait_ms, 10)));
      return 0;
    }
    void SetStopRequest(bool) override {}
    void ResetDecoder() override {}
    int32_t RegisterReceiveCodec(const VideoCodec& codec) override {
      registered.push_back(codec.plType);
      return 0;
    }
    std::vector<uint8_t> registered;
  };
  std::unique_ptr<FrameDecoder> CreateFrameDecoder(ViEChannel&, ChannelTransport&, int32_t) override {
    return std::make_unique<IdleDecoder>();
  }
  // A mode with connections and padding, as the KRTP mode has them.
  int32_t CreateConnection(int32_t type, uint32_t& connection_id) override {
    connection_id = 70u + static_cast<uint32_t>(type);
    return 0;
  }
  void SetPaddingSwitch(int32_t channel_id, bool on) override { padding.emplace_back(channel_id, on); }
  int32_t ReceivedRTCPPacket(ViEChannel& channel, const uint8_t*, int32_t length, bool non_primary) override {
    rtcp.emplace_back(channel.channel_id(), non_primary);
    return length;
  }
  void IncomingPacket(const uint8_t*, int32_t length, int32_t skip_id, int32_t bandwidth_id, bool data) override {
    incoming.push_back({length, skip_id, bandwidth_id, data});
  }
  void SendParamsSet(ViEEncoder& encoder, const OVX_V_NetATE_SEND_PARAMS_STRU& params) override {
    scopes.emplace_back(&encoder, params.uiResolutionLevel);
  }
  std::vector<std::pair<int32_t, bool>> padding;
  std::vector<std::pair<int32_t, bool>> rtcp;
  std::vector<std::pair<ViEEncoder*, uint32_t>> scopes;
  struct Incoming {
    int32_t length, skip_id, bandwidth_id;
    bool data;
    bool operator==(const Incoming&) const = default;
  };
  std::vector<Incoming> incoming;
};

// A send codec for the stand-in coders: the processing module then passes pictures of this size on.
VideoCodec TestCodec(uint16_t width, uint16_t height) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = width;
  codec.height = height;
  codec.maxFramerate = 30;
  codec.startBitrate = codec.maxBitrate = 1000;
  return codec;
}

// Stands in for the coding module: counts pictures and hands one coded frame back per picture.
struct CountingCoder : EncoderCoding {
  explicit CountingCoder(ViEEncoder& encoder) : encoder(encoder) {}
  int32_t Encode(const VideoFrame& picture) override {
    height = PictureHeight(picture);
    first_luma = picture.Buffer()[0];
    time_stamp = picture.TimeStamp();
    {
      std::lock_guard lock(seen_lock);
      seen.push_back({picture.RenderTimeMs(), picture.TimeStamp(), picture.Buffer()[0]});
    }
    width = PictureWidth(picture);
    pictures.fetch_add(1);
    const uint8_t coded[16] = {0, 0, 0, 1, 0x65};
    EncodedFrameInfo frame;
    frame.frame_type = 3;
    frame.width = PictureWidth(picture);
    frame.height = PictureHeight(picture);
    return encoder.SendData(coded, sizeof(coded), frame);
  }
  int32_t RequestKeyFrame() override {
    key_frames.fetch_add(1);
    return 0;
  }
  int32_t RequestResyncKeyFrame() override {
    resync_key_frames.fetch_add(1);
    return 0;
  }
  int32_t StopEncoding() override { return 0; }
  int32_t RegisterSendCodec(VideoCodec&) override { return 0; }
  ViEEncoder& encoder;
  std::atomic<int> pictures{0};
  std::atomic<int> key_frames{0};
  std::atomic<int> resync_key_frames{0};
  std::atomic<uint32_t> width{0};
  std::atomic<uint32_t> height{0};
  std::atomic<uint8_t> first_luma{0};
  std::atomic<uint32_t> time_stamp{0};
  struct Seen {
    int64_t render_time_ms;
    uint32_t time_stamp;
    uint8_t first_luma;
  };
  std::mutex seen_lock;
  std::vector<Seen> seen;
};

struct CountingProcessor : CaptureProcessor {
  static inline std::atomic<int> background_runs{0};
  static inline std::atomic<int> alive{0};
  CountingProcessor() { alive.fetch_add(1); }
  ~CountingProcessor() override { alive.fetch_sub(1); }
  int32_t SetProcessParams(const CaptureProcessParams&) override { return 0; }
  int32_t BackgroundProcess(VideoFrame&) override {
    background_runs.fetch_add(1);
    return 0;
  }
  int32_t Brighten(VideoFrame&) override { return 0; }
  int32_t FaceBeauty(VideoFrame&) override { return 0; }
  int32_t Denoise(VideoFrame&) override { return 0; }
  int32_t Deflicker(VideoFrame&) override { return 0; }
  int32_t MultiFrameDenoise(VideoFrame&) override {
    multi_frame_runs.fetch_add(1);
    return 0;
  }
  static inline std::atomic<int> multi_frame_runs{0};
};

std::unique_ptr<CaptureProcessor> MakeProcessor(int32_t) { return std::make_unique<CountingProcessor>(); }

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineParts parts;
    parts.clock = &clock_;
    parts.transport = std::make_unique<FakeFactory>();
    parts.processors = &MakeProcessor;
    engine_ = CreateVideoEngine(std::move(parts));
    base_ = ViEBase::GetInterface(engine_);
    capture_ = ViECapture::GetInterface(engine_);
    image_ = ViEImageProcess::GetInterface(engine_);
    ASSERT_EQ(base_->Init(), 0);
  }
  void TearDown() override {
    base_->Release();
    capture_->Release();
    image_->Release();
    VideoEngine* engine = engine_;
    ASSERT_TRUE(VideoEngine::Delete(engine));
  }
  ViEChannelManager& manager() { return engine_->shared().channel_manager(); }
  ViEEncoder* EncoderOf(int32_t id) {
    ViEChannelManagerScoped scope(manager());
    return scope.Encoder(id);
  }
  // A new channel whose encoder codes 640x480 pictures of the codec with a CountingCoder.
  ViEEncoder* CountingEncoder(int32_t& channel, uint32_t codec_type, const char* name = "") {
    if (base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp) != 0) return nullptr;
    ViEEncoder* encoder = EncoderOf(channel);
    encoder->SetCodingModule(std::make_unique<CountingCoder>(*encoder));
    VideoCodec codec = TestCodec(640, 480);
    codec.codecType = codec_type;
    std::snprintf(codec.plName, sizeof(codec.plName), "%s", name);
    return encoder->SetEncoder(codec) == 0 ? encoder : nullptr;
  }

  // The channel's encoder over a real coding module whose encoders the factory makes, its session started;
  // null if the module refuses the start.
  template <typename Factory>
  ViEEncoder* EncoderWithRealCodingModule(int32_t channel, Factory factory) {
    ViEEncoder* encoder = EncoderOf(channel);
    encoder->SetCodingModule(std::make_unique<VcmEncoderCoding>(
        *encoder, VideoCodingModule::Create(encoder->TraceId(), kVcmSendChannel, clock_), 1, nullptr));
    const int32_t started = encoder->WithModule(
        [&](VideoCodingModule& module) {
          auto& vcm = static_cast<VideoCodingModuleImpl&>(module);
          vcm.codec_database().SetFactories(factory, nullptr);
          return vcm.SetSessionStarting(1);
        },
        -1);
    return started == 0 ? encoder : nullptr;
  }

  ovx_test::SimulatedClock clock_;
  VideoEngineImpl* engine_ = nullptr;
  ViEBase* base_ = nullptr;
  ViECapture* capture_ = nullptr;
  ViEImageProcess* image_ = nullptr;
};

TEST_F(EngineTest, FiftyEightChannelsAndTheFiftyNinthFails) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 58; ++i) {
    int32_t id = -1;
    ASSERT_EQ(i % 2 ? base_->CreateDecChannel(id, ChannelDataType::kRtpAndRtcp)
                    : base_->CreateChannel(id, ChannelDataType::kRtpAndRtcp),
              0);
    EXPECT_EQ(id, i);
    ids.push_back(id);
  }
  int32_t extra = 7;
  EXPECT_EQ(base_->CreateChannel(extra, ChannelDataType::kRtpAndRtcp), -1);
  EXPECT_EQ(base_->LastError(), kViEBaseChannelCreationFailed);
  EXPECT_EQ(extra, -1);
  int32_t encoders = 0, decoders = 0;
  base_->GetChannelNum(&encoders, &decoders);
  EXPECT_EQ(encoders, 29);
  EXPECT_EQ(decoders, 29);
  // The lowest free id is taken first.
  ASSERT_EQ(base_->DeleteDecChannel(5), 0);
  ASSERT_EQ(base_->DeleteChannel(2), 0);
  int32_t id = -1;
  ASSERT_EQ(base_->CreateChannel(id, ChannelDataType::kRtpAndRtcp), 0);
  EXPECT_EQ(id, 2);
}

// Stopping a channel that never started sending has no thread to stop, and says so.
TEST_F(EngineTest, StopSendOfAChannelThatIsNotSendingFails) {
  int32_t enc = -1;
  ASSERT_EQ(base_->CreateChannel(enc, ChannelDataType::kRtpAndRtcp), 0);
  EXPECT_EQ(base_->StopSend(enc), -1);
  EXPECT_EQ(base_->LastError(), kViEBaseUnknownError);
  EXPECT_EQ(base_->DeleteChannel(enc), 0);
}

TEST_F(EngineTest, TheWrongDeleteIsRefusedBeforeAnythingChanges) {
  int32_t enc = -1, dec = -1;
  ASSERT_EQ(base_->CreateChannel(enc, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(base_->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp), 0);
  EXPECT_EQ(base_->DeleteChannel(dec), -1);
  EXPECT_EQ(base_->DeleteDecChannel(enc), -1);
  int32_t encoders = 0, decoders = 0;
  base_->GetChannelNum(&encoders, &decoders);
  EXPECT_EQ(encoders, 1);
  EXPECT_EQ(decoders, 1);
  EXPECT_NE(EncoderOf(enc), nullptr);
  EXPECT_EQ(base_->DeleteChannel(enc), 0);
  EXPECT_EQ(base_->DeleteDecChannel(dec), 0);
  EXPECT_EQ(base_->DeleteChannel(enc), -1);
  EXPECT_EQ(base_->LastError(), kViEBaseInvalidChannelId);
}

TEST_F(EngineTest, ASharedEncoderLetsGoOfItsDeletedOriginal) {
  int32_t original = -1, copy = -1;
  ASSERT_EQ(base_->CreateChannel(original, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(base_->CreateChannelFromOriginal(copy, original), 0);
  ViEEncoder* encoder = EncoderOf(original);
  ASSERT_EQ(EncoderOf(copy), encoder);
  ASSERT_EQ(base_->DeleteChannel(original), 0);
  ASSERT_EQ(EncoderOf(copy), encoder);
  EXPECT_EQ(encoder->channel(), nullptr);
  EXPECT_FALSE(encoder->paused());  // the copy still sends it
  const uint8_t coded[4] = {0, 0, 1, 0x65};
  EXPECT_EQ(encoder->SendData(coded, 4, EncodedFrameInfo{}), -1);  // nowhere to go, and no dangling send state
  EXPECT_EQ(base_->DeleteChannel(copy), 0);
}

TEST_F(EngineTest, DeletingACopyLeavesTheSharedEncoderRunning) {
  int32_t original = -1, copy = -1;
  ASSERT_EQ(base_->CreateChannel(original, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(base_->CreateChannelFromOriginal(copy, original), 0);
  ViEEncoder* encoder = EncoderOf(original);
  ASSERT_EQ(base_->DeleteChannel(copy), 0);
  ASSERT_EQ(EncoderOf(original), encoder);
  EXPECT_FALSE(encoder->paused());
  EXPECT_NE(encoder->channel(), nullptr);
  EXPECT_EQ(base_->DeleteChannel(original), 0);
}

TEST_F(EngineTest, PairingRules) {
  int32_t enc = -1, other = -1, dec = -1;
  base_->CreateChannel(enc, ChannelDataType::kRtpAndRtcp);
  base_->CreateChannel(other, ChannelDataType::kRtpAndRtcp);
  base_->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp);
  ASSERT_EQ(base_->ConnectEncDecChannel(enc, dec), 0);
  EXPECT_EQ(base_->ConnectEncDecChannel(other, dec), -1);
  EXPECT_EQ(base_->DisconnectEncDecChannel(other, dec), -1);
  ViEChannel* decoder;
  {
    ViEChannelManagerScoped scope(manager());
    decoder = scope.Channel(dec);
    EXPECT_EQ(decoder->send_encoder(), EncoderOf(enc));
    EXPECT_NE(static_cast<FakeTransport*>(decoder->transport())->paired, nullptr);
  }
  // Deleting the encoder side dissolves the pairing.
  ASSERT_EQ(base_->DeleteChannel(enc), 0);
  EXPECT_EQ(decoder->send_encoder(), nullptr);
  EXPECT_EQ(static_cast<FakeTransport*>(decoder->transport())->paired, nullptr);
  EXPECT_EQ(base_->ConnectEncDecChannel(other, dec), 0);
}

// A decoder channel's NACK lists and reports are built by the sending thread of its paired encoder channel,
// which sleeps through quiet spells: every packet the decoder channel takes must wake that thread, or a gap
// is asked for only after the idle wait (up to 100 ms), which a packet lost on several resends pays each time.
TEST_F(EngineTest, PacketsOfADecoderChannelWakeThePairedEncodersSendingThread) {
  int32_t enc = -1, dec = -1;
  ASSERT_EQ(base_->CreateChannel(enc, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(base_->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp), 0);
  ViEChannel* encoder;
  ViEChannel* decoder;
  {
    ViEChannelManagerScoped scope(manager());
    encoder = scope.Channel(enc);
    decoder = scope.Channel(dec);
  }
  const uint8_t rtp[20] = {0x80, 96, 0x12, 0x34, 0, 0, 0x0B, 0xB8, 1, 2, 3, 4, 0x65, 0x88};
  const uint8_t rtcp[8] = {0x80, 201, 0, 1, 1, 2, 3, 4};
  const ActivitySignal& wakes = encoder->sender().work_signal();
  const auto woken_by = [&](auto&& deliver) {
    const uint64_t before = wakes.count();
    deliver();
    return wakes.count() - before;
  };
  const auto media = [&] { EXPECT_EQ(decoder->receiver().InsertRTPPacket(rtp, sizeof(rtp)), 0); };
  const auto report = [&] { EXPECT_EQ(decoder->receiver().InsertRTCPPacket(rtcp, sizeof(rtcp)), 0); };
  EXPECT_EQ(woken_by(media), 0u);
  ASSERT_EQ(base_->ConnectEncDecChannel(enc, dec), 0);
  EXPECT_EQ(woken_by(media), 1u);
  EXPECT_EQ(woken_by(report), 1u);
  ASSERT_EQ(base_->DisconnectEncDecChannel(enc, dec), 0);
  EXPECT_EQ(woken_by(media), 0u);
  // Deleting the encoder side takes its thread out of the decoder channel's arrivals as well.
  ASSERT_EQ(base_->ConnectEncDecChannel(enc, dec), 0);
  ASSERT_EQ(base_->DeleteChannel(enc), 0);
  media();
}

// The transport's feedback reaches the paired encoder from its own threads: deleting the encoder's channel
// waits for a call in progress, so the call never runs on a freed encoder.
TEST_F(EngineTest, DeletingAPairedEncoderWaitsForFeedbackInProgress) {
  int32_t enc = -1, dec = -1;
  ASSERT_EQ(base_->CreateChannel(enc, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(base_->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(base_->ConnectEncDecChannel(enc, dec), 0);
  ViEChannel* decoder;
  {
    ViEChannelManagerScoped scope(manager());
    decoder = scope.Channel(dec);
  }
  std::atomic<bool> inside{false}, release{false}, deleted{false};
  std::atomic<int32_t> seen_during_call{-1};
  std::thread feedback([&] {
    decoder->WithSendEncoder([&](ViEEncoder& encoder) {
      inside.store(true);
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      seen_during_call.store(deleted.load() ? 1 : 0);
      return encoder.SendKeyFrame();
    });
  });
  while (!inside.load()) std::this_thread::yield();
  std::thread remover([&] {
    EXPECT_EQ(base_->DeleteChannel(enc), 0);
    deleted.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(deleted.load());
  release.store(true);
  feedback.join();
  remover.join();
  EXPECT_EQ(seen_during_call.load(), 0);
  EXPECT_TRUE(deleted.load());
  EXPECT_EQ(decoder->WithSendEncoder([](ViEEncoder&) { return 0; }), -1);
}

// Connections and padding are the transport mode's: the base interface hands them on, the padding switch as
// on or off.
TEST_F(EngineTest, ModeOperationsReachTheTransportMode) {
  auto& mode = static_cast<FakeFactory&>(manager().transport_mode());
  uint32_t connection = 0;
  EXPECT_EQ(base_->CreateConnection(1, connection), 0);
  EXPECT_EQ(connection, 71u);
  EXPECT_EQ(base_->DeleteConnection(1, connection), -1);  // not given by this mode
  EXPECT_EQ(base_->SetPaddingSwitch(3, 5), 0);
  EXPECT_EQ(base_->SetPaddingSwitch(3, 0), 0);
  EXPECT_EQ(mode.padding, (std::vector<std::pair<int32_t, bool>>{{3, true}, {3, false}}));

  // Received packets pass through the mode: RTCP with whether the channel carries more than RTP and RTCP,
  // the estimator's packets unchanged and without a channel.
  ViENetwork* network = ViENetwork::GetInterface(engine_);
  int32_t both = -1, rtp_only = -1;
  ASSERT_EQ(base_->CreateDecChannel(both, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(base_->CreateDecChannel(rtp_only, ChannelDataType::kRtpOnly), 0);
  const uint8_t packet[20] = {0x80, 200};
  EXPECT_EQ(network->ReceivedRTCPPacket(both, packet, 20), 20);  // the mode's own answer
  EXPECT_EQ(network->ReceivedRTCPPacket(rtp_only, packet, 12), 12);
  EXPECT_EQ(network->ReceivedRTCPPacket(42, packet, 12), -1);
  EXPECT_EQ(mode.rtcp, (std::vector<std::pair<int32_t, bool>>{{both, false}, {rtp_only, true}}));
  EXPECT_EQ(network->IncomingPacket(packet, 20, 3, 5, true), 0);
  EXPECT_EQ(mode.incoming, (std::vector<FakeFactory::Incoming>{{20, 3, 5, true}}));
  network->Release();
}

// The bytes-left figure of the current encoding information is the sender's byte-rate word that the statistics
// type chooses. A start rate of 1000 kbit/s with the bandwidth switch keeps the target at the floor of
// 500,000 bytes: the target and clear rates are twice that, the delta rate a tenth of the target. The detailed
// encoder statistics carry the counter of type 0.
TEST_F(EngineTest, TheStatisticsTypeChoosesTheSendersByteCounter) {
  int32_t channel = -1;
  ASSERT_NE(CountingEncoder(channel, kVideoCodecH264), nullptr);
  {
    ViEChannelManagerScoped scope(manager());
    VideoCodec codec = TestCodec(640, 480);
    codec.startBitrate = 1000;
    ASSERT_EQ(scope.Channel(channel)->SetSendCodec(codec, true), 0);
  }
  ViECodec* codec = ViECodec::GetInterface(engine_);
  const std::pair<int32_t, uint32_t> cases[] = {{0, 1000000}, {1, 1000000}, {2, 100000}, {3, 500000}, {4, 0}};
  for (const auto& [type, bytes] : cases) {
    ViECodec::CurrentEncoderInfo info;
    info.bytes_left = 7;
    EXPECT_EQ(codec->GetCurEncInfo(channel, type, info), 0) << type;
    EXPECT_EQ(info.bytes_left, bytes) << type;
  }
  ChrEncoderStatistics stats;
  EXPECT_EQ(codec->GetChrEncoderStatistics(channel, stats), 0);
  EXPECT_EQ(stats.buffer_data, 1000000u);
  codec->Release();
}

TEST_F(EngineTest, ReferenceCountsHoldTheEngine) {
  ViEBase* second = ViEBase::GetInterface(engine_);
  EXPECT_EQ(second->Release(), 1);
  VideoEngine* engine = engine_;
  EXPECT_FALSE(VideoEngine::Delete(engine));
  EXPECT_EQ(engine, engine_);
  EXPECT_EQ(image_->Release(), 0);
  EXPECT_EQ(image_->Release(), -1);
  EXPECT_EQ(base_->LastError(), kViEAPIDoesNotExist);
  image_ = ViEImageProcess::GetInterface(engine_);
  EXPECT_EQ(base_->Init(), -1);  // twice
}

struct ByteCountingHook : DataHook {
  int32_t OnHookData(DataHookFrameInfo* info) override {
    last_length.store(info->length);
    last_raw_type.store(info->raw_video_type);
    calls.fetch_add(1);
    return 0;
  }
  std::atomic<uint32_t> last_length{0};
  std::atomic<int32_t> last_raw_type{-1};
  std::atomic<int> calls{0};
};

template <class Pred>
bool WaitFor(Pred pred) {
  return ovx_test::WaitUntil(pred);
}

TEST_F(EngineTest, PushedPicturesReachTheEncoderAndTheRenderHook) {
  int32_t channel = -1, capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
  EXPECT_EQ(capture_id, 4097);
  ViEEncoder* encoder = EncoderOf(channel);
  auto coder = std::make_unique<CountingCoder>(*encoder);
  CountingCoder* counting = coder.get();
  encoder->SetCodingModule(std::move(coder));
  ASSERT_EQ(encoder->SetEncoder(TestCodec(640, 480)), 0);
  ASSERT_EQ(capture_->ConnectCaptureDevice(capture_id, channel), 0);
  EXPECT_EQ(capture_->ConnectCaptureDevice(capture_id, channel), -1);
  ByteCountingHook rgba;
  ASSERT_EQ(capture_->RegisterCapDataRenderHook(capture_id, &rgba, 15), 0);

  std::vector<uint8_t> picture(640 * 480 * 3 / 2, 128);
  CaptureCapability cap;
  cap.width = 640;
  cap.height = 480;
  cap.raw_type = 0;
  cap.data_length = static_cast<uint32_t>(picture.size());
  EXPECT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap), 0);  // before start: ignored
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);
  CaptureCapability short_cap = cap;
  short_cap.data_length -= 1;
  EXPECT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), short_cap), -1);
  CaptureCapability huge = cap;
  huge.width = 0x10000;
  huge.height = 0x10000;
  EXPECT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), huge), -1);

  ASSERT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap), 0);
  ASSERT_TRUE(WaitFor([&] { return counting->pictures.load() >= 1 && rgba.calls.load() >= 1; }));
  EXPECT_EQ(rgba.last_length.load(), 1228800u);
  EXPECT_EQ(rgba.last_raw_type.load(), 15);
  EXPECT_EQ(counting->width.load(), 640u);
  auto* send_state = static_cast<FakeTransport*>(encoder->channel()->transport());
  EXPECT_TRUE(WaitFor([&] { return send_state->frames.load() >= 1; }));

  ASSERT_EQ(capture_->DeregisterCapDataRenderHook(capture_id), 0);
  ASSERT_EQ(capture_->DisconnectCaptureDevice(channel), 0);
  ASSERT_EQ(capture_->ReleaseCaptureDevice(capture_id), 0);
}

// The first picture after each start is announced, and so is every picture of a new size.
TEST_F(EngineTest, TheFirstPictureOfEachStartAndSizeIsAnnounced) {
  struct Announcements : CapFirFrame {
    void NotifyCapFirFrame() override { count.fetch_add(1); }
    std::atomic<int> count{0};
  } announced;
  int32_t capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
  ASSERT_EQ(capture_->RegisterCapFirFrame(capture_id, &announced), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);
  std::vector<uint8_t> picture(640 * 480 * 3 / 2, 128);
  uint32_t delivered = 0;
  auto push = [&](uint32_t width, uint32_t height) {
    CaptureCapability cap;
    cap.width = width;
    cap.height = height;
    cap.data_length = width * height * 3 / 2;
    ASSERT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap), 0);
    ++delivered;
    ASSERT_TRUE(WaitFor([&] {
      ChrCaptureStatistics stats;
      capture_->GetChrCapStatistics(capture_id, stats);
      return stats.frames_delivered >= delivered;
    }));
  };
  push(640, 480);
  push(640, 480);
  EXPECT_TRUE(WaitFor([&] { return announced.count.load() == 1; }));
  push(320, 240);
  push(320, 240);
  EXPECT_TRUE(WaitFor([&] { return announced.count.load() == 2; }));
  ASSERT_EQ(capture_->StopCapture(capture_id), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);
  push(320, 240);
  EXPECT_TRUE(WaitFor([&] { return announced.count.load() == 3; }));
  ASSERT_EQ(capture_->DeregisterCapFirFrame(capture_id), 0);
  ASSERT_EQ(capture_->ReleaseCaptureDevice(capture_id), 0);
}

// The recorder gets coded frames only while recording, from a key frame on, and again from a key frame after
// a frame it did not take in time.
TEST_F(EngineTest, TheRecorderGetsFramesFromAKeyFrameOn) {
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  StreamMemoryRecord slot;
  RecordParams params;
  params.record = &slot;
  ASSERT_EQ(base_->InitRecordParams(channel, &params, true), 0);
  EXPECT_EQ(base_->StartRecord(channel, true, true), -1);  // nothing can fill an external record

  bool key = false;
  RecordVideoCodec codec;
  auto offer = [&](uint32_t type, uint8_t mark) {
    const uint8_t data[4] = {mark, 1, 2, 3};
    EncodedFrameInfo frame;
    frame.frame_type = type;
    frame.width = 320;
    frame.height = 240;
    return encoder->RecordEncodedData(data, sizeof(data), frame);
  };
  auto take = [&]() -> int {
    std::span<const uint8_t> data;
    RecordFrameInfo frame;
    if (!slot.BeginRead(data, frame)) return -1;
    const int mark = data[0];
    key = frame.key_frame;
    codec = frame.codec;
    slot.EndRead();
    return mark;
  };

  EXPECT_EQ(offer(kEncodedKeyFrame, 1), 0);
  EXPECT_EQ(take(), -1);  // not recording
  ASSERT_EQ(base_->StartRecord(channel, true, false), 0);
  EXPECT_EQ(offer(kEncodedDeltaFrame, 2), 0);
  EXPECT_EQ(take(), -1);
  offer(kEncodedKeyFrame, 3);
  EXPECT_EQ(take(), 3);
  EXPECT_TRUE(key);
  EXPECT_EQ(codec.width, 320);
  offer(kEncodedDeltaFrame, 4);
  EXPECT_EQ(take(), 4);
  offer(kEncodedDeltaFrame, 5);
  offer(kEncodedDeltaFrame, 6);  // 5 was never taken: 6 cannot be decoded without it
  EXPECT_EQ(take(), -1);
  offer(kEncodedKeyFrame, 7);
  EXPECT_EQ(take(), 7);
  {
    // A frame past the recorder's 1 MiB is lost whole, and the recording waits for the next key frame.
    const std::vector<uint8_t> large(kRecordFrameBytes + 1, 10);
    EncodedFrameInfo frame;
    frame.frame_type = kEncodedKeyFrame;
    EXPECT_EQ(encoder->RecordEncodedData(large.data(), static_cast<uint32_t>(large.size()), frame), 0);
  }
  EXPECT_EQ(take(), -1);
  offer(kEncodedDeltaFrame, 11);
  EXPECT_EQ(take(), -1);
  offer(kEncodedKeyFrame, 12);
  EXPECT_EQ(take(), 12);
  ASSERT_EQ(base_->PauseRecord(channel, true), 0);
  offer(kEncodedKeyFrame, 8);
  EXPECT_EQ(take(), -1);
  ASSERT_EQ(base_->StopRecord(channel, true), 0);
  ASSERT_EQ(base_->InitRecordParams(channel, nullptr, true), 0);
  ASSERT_EQ(base_->StartRecord(channel, true, false), 0);
  EXPECT_EQ(offer(kEncodedKeyFrame, 9), 0);  // detached: goes nowhere
  EXPECT_EQ(take(), -1);
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// The record carries the send codec's name, which gives the file its video handler at the stop: an H.265
// stream is not labelled H.264.
TEST_F(EngineTest, TheRecordCarriesTheSendCodecsName) {
  for (const auto& [type, name] : {std::pair{kVideoCodecH264, "H264"}, std::pair{kVideoCodecH265Soft, "H265"}}) {
    SCOPED_TRACE(name);
    int32_t channel = -1;
    ViEEncoder* encoder = CountingEncoder(channel, type, name);
    ASSERT_NE(encoder, nullptr);
    StreamMemoryRecord slot;
    RecordParams params;
    params.record = &slot;
    ASSERT_EQ(base_->InitRecordParams(channel, &params, true), 0);
    ASSERT_EQ(base_->StartRecord(channel, true, false), 0);
    const uint8_t data[4] = {0, 0, 1, 0x26};
    EncodedFrameInfo frame;
    frame.frame_type = kEncodedKeyFrame;
    EXPECT_EQ(encoder->RecordEncodedData(data, sizeof(data), frame), 0);
    std::span<const uint8_t> taken;
    RecordFrameInfo info;
    ASSERT_TRUE(slot.BeginRead(taken, info));
    EXPECT_STREQ(info.codec.plName, name);
    slot.EndRead();
    ASSERT_EQ(base_->StopRecord(channel, true), 0);
    ASSERT_EQ(base_->InitRecordParams(channel, nullptr, true), 0);
    ASSERT_EQ(base_->DeleteChannel(channel), 0);
  }
}

// The send codec decides what the coding module gets: the picture resampled to its size, mirrored when it
// asks for it, stamped in 90 kHz from the render time.
TEST_F(EngineTest, TheEncoderHandsOnPicturesShapedByTheSendCodec) {
  struct Case {
    uint16_t width, height;
    bool mirror;
    uint8_t first_luma;
  };
  const Case cases[] = {{640, 480, false, 10}, {640, 480, true, 200}, {320, 240, false, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mirror " << c.mirror);
    int32_t channel = -1, capture_id = -1;
    ViEExternalCapture* external = nullptr;
    ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
    ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
    ViEEncoder* encoder = EncoderOf(channel);
    auto coder = std::make_unique<CountingCoder>(*encoder);
    CountingCoder* counting = coder.get();
    encoder->SetCodingModule(std::move(coder));
    VideoCodec codec = TestCodec(c.width, c.height);
    codec.bMirrorY = c.mirror ? 1 : 0;
    ASSERT_EQ(encoder->SetEncoder(codec), 0);
    ASSERT_EQ(capture_->ConnectCaptureDevice(capture_id, channel), 0);
    ASSERT_EQ(capture_->StartCapture(capture_id), 0);
    // Flat halves, dark on the left and bright on the right, so that scaling keeps the corner's value.
    std::vector<uint8_t> picture(640 * 480 * 3 / 2, 128);
    for (int y = 0; y < 480; ++y) {
      std::memset(&picture[y * 640], 10, 320);
      std::memset(&picture[y * 640 + 320], 200, 320);
    }
    CaptureCapability cap;
    cap.width = 640;
    cap.height = 480;
    cap.data_length = static_cast<uint32_t>(picture.size());
    ASSERT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap), 0);
    ASSERT_TRUE(WaitFor([&] { return counting->pictures.load() >= 1; }));
    EXPECT_EQ(counting->width.load(), c.width);
    EXPECT_EQ(counting->height.load(), c.height);
    EXPECT_NEAR(counting->first_luma.load(), c.first_luma, 2);
    EXPECT_EQ(counting->time_stamp.load(), static_cast<uint32_t>(clock_.NowMs() * 90));
    ASSERT_EQ(capture_->DisconnectCaptureDevice(channel), 0);
    ASSERT_EQ(capture_->ReleaseCaptureDevice(capture_id), 0);
    ASSERT_EQ(base_->DeleteChannel(channel), 0);
  }
}

// The capture input hook may rewrite a pushed picture, and what it writes is coded; the application's bytes,
// lent read-only, stay as they were.
TEST_F(EngineTest, TheCaptureInputHookRewritesACopyOfThePushedPicture) {
  struct Brightening : DataHook {
    int32_t OnHookData(DataHookFrameInfo* info) override {
      std::memset(info->data, 222, 640);  // the first luma row
      return 0;
    }
  } hook;
  int32_t channel = -1, capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  auto coder = std::make_unique<CountingCoder>(*encoder);
  CountingCoder* counting = coder.get();
  encoder->SetCodingModule(std::move(coder));
  ASSERT_EQ(encoder->SetEncoder(TestCodec(640, 480)), 0);
  ASSERT_EQ(capture_->ConnectCaptureDevice(capture_id, channel), 0);
  ASSERT_EQ(capture_->SetCapInputDataHook(capture_id, &hook, 1), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);
  const std::vector<uint8_t> given(640 * 480 * 3 / 2, 10);
  std::vector<uint8_t> picture = given;
  CaptureCapability cap;
  cap.width = 640;
  cap.height = 480;
  cap.data_length = static_cast<uint32_t>(picture.size());
  ASSERT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap), 0);
  ASSERT_TRUE(WaitFor([&] { return counting->pictures.load() >= 1; }));
  EXPECT_EQ(counting->first_luma.load(), 222);
  EXPECT_TRUE(picture == given);
  ASSERT_EQ(capture_->SetCapInputDataHook(capture_id, nullptr, 1), 0);
  ASSERT_EQ(capture_->DisconnectCaptureDevice(channel), 0);
  ASSERT_EQ(capture_->ReleaseCaptureDevice(capture_id), 0);
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// An encoder whose codec resamples outside the engine takes its source's picture as it is, without a copy:
// the picture is stamped for that encoder only and comes back as it was for the source's next sink.
TEST_F(EngineTest, APictureLentToAnEncoderComesBackUnchanged) {
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  auto coder = std::make_unique<CountingCoder>(*encoder);
  CountingCoder* counting = coder.get();
  encoder->SetCodingModule(std::move(coder));
  VideoCodec codec = TestCodec(640, 480);
  codec.bExternalResample = 1;
  ASSERT_EQ(encoder->SetEncoder(codec), 0);
  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 640, 480));
  picture.SetRenderTime(clock_.NowMs());
  picture.SetTimeStamp(1234);
  picture.SetCaptureTime(static_cast<uint64_t>(clock_.NowMs()));
  picture.SetRawVideoType(99);
  picture.stage_word16 = 90;
  clock_.AdvanceMs(7);
  int32_t motion = -1;
  encoder->DeliverFrame(0, picture, &motion);
  ASSERT_EQ(counting->pictures.load(), 1);
  EXPECT_EQ(counting->time_stamp.load(), static_cast<uint32_t>((clock_.NowMs() - 7) * 90));
  EXPECT_EQ(picture.TimeStamp(), 1234u);
  EXPECT_EQ(picture.CaptureTimeMs(), static_cast<uint64_t>(clock_.NowMs() - 7));
  EXPECT_EQ(picture.RawVideoType(), 99);
  EXPECT_EQ(picture.stage_word16, 90);
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// The source's picture is read-only to the encoder while it encodes, too: the coder sees the encoder's own stamps
// over the source's pixels, and the source keeps its description throughout.
TEST_F(EngineTest, AnEncoderStampsItsOwnDescriptionOfALentPicture) {
  struct Watching : CountingCoder {
    using CountingCoder::CountingCoder;
    int32_t Encode(const VideoFrame& encoded) override {
      same_pixels = encoded.Buffer() == source->Buffer();
      source_time_stamp = source->TimeStamp();
      source_raw_type = source->RawVideoType();
      return CountingCoder::Encode(encoded);
    }
    const VideoFrame* source = nullptr;
    bool same_pixels = false;
    uint32_t source_time_stamp = 0;
    int32_t source_raw_type = 0;
  };
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  auto coder = std::make_unique<Watching>(*encoder);
  Watching* watching = coder.get();
  encoder->SetCodingModule(std::move(coder));
  VideoCodec codec = TestCodec(640, 480);
  codec.bExternalResample = 1;
  ASSERT_EQ(encoder->SetEncoder(codec), 0);
  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 640, 480));
  picture.SetRenderTime(clock_.NowMs());
  picture.SetTimeStamp(1234);
  picture.SetRawVideoType(99);
  watching->source = &picture;
  encoder->DeliverFrame(0, picture, nullptr);
  ASSERT_EQ(watching->pictures.load(), 1);
  EXPECT_TRUE(watching->same_pixels);
  EXPECT_EQ(watching->time_stamp.load(), static_cast<uint32_t>(clock_.NowMs() * 90));
  EXPECT_EQ(watching->source_time_stamp, 1234u);
  EXPECT_EQ(watching->source_raw_type, 99);
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// The input hook may change the picture's size and length in place; what does not fit its buffer is not taken.
TEST_F(EngineTest, TheInputHookMayResizeThePictureWithinItsBuffer) {
  struct Resizing : DataHook {
    int32_t OnHookData(DataHookFrameInfo* info) override {
      info->width = width;
      info->height = height;
      info->length = length;
      return 0;
    }
    int32_t width, height;
    uint32_t length;
  };
  struct Case {
    int32_t width, height;
    uint32_t length;
    uint32_t want_width, want_height;
  };
  const uint32_t small = 320 * 240 * 3 / 2;
  const Case cases[] = {
      {320, 240, small, 320, 240},                // a crop that fits
      {640, 480, small, 640, 480},                // a length too short for the size
      {1280, 960, 1280 * 960 * 3 / 2, 640, 480},  // more than the buffer holds
      {-2, 240, small, 640, 480},
  };
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  auto coder = std::make_unique<CountingCoder>(*encoder);
  CountingCoder* counting = coder.get();
  encoder->SetCodingModule(std::move(coder));
  uint32_t width = 0, height = 0, frame_rate = 0;
  EXPECT_EQ(encoder->GetPreferedFrameSettings(width, height, frame_rate), -1);  // no codec yet
  ASSERT_EQ(encoder->SetEncoder(TestCodec(640, 480)), 0);
  // The source is asked for the send codec's size and rate.
  ASSERT_EQ(encoder->GetPreferedFrameSettings(width, height, frame_rate), 0);
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  EXPECT_EQ(frame_rate, 30u);
  Resizing hook;
  encoder->input_hook().Set(&hook);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " length " << c.length);
    hook.width = c.width;
    hook.height = c.height;
    hook.length = c.length;
    VideoFrame picture;
    ASSERT_TRUE(ResizeI420(picture, 640, 480));
    clock_.AdvanceMs(40);
    picture.SetRenderTime(clock_.NowMs());
    const int before = counting->pictures.load();
    int32_t motion = -1;
    encoder->DeliverFrame(0, picture, &motion);
    ASSERT_EQ(counting->pictures.load(), before + 1);
    EXPECT_EQ(counting->width.load(), c.want_width);
    EXPECT_EQ(counting->height.load(), c.want_height);
  }
  encoder->input_hook().Clear();
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// A coded frame that reaches a paused encoder is not sent, yet counts as handled for the coding module. The
// frames after it refer to it, so the next picture asks the coder for a key frame that no earlier one can
// stand for; a pause that dropped nothing asks for none.
TEST_F(EngineTest, APausedEncoderSendsNoCodedFrames) {
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  auto coder = std::make_unique<CountingCoder>(*encoder);
  CountingCoder* counting = coder.get();
  encoder->SetCodingModule(std::move(coder));
  ASSERT_EQ(encoder->SetEncoder(TestCodec(320, 240)), 0);
  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 320, 240));
  const auto deliver = [&] {
    clock_.AdvanceMs(100);
    picture.SetRenderTime(clock_.NowMs());
    encoder->DeliverFrame(0, picture, nullptr);
  };
  auto* send_state = static_cast<FakeTransport*>(encoder->channel()->transport());
  const uint8_t coded[8] = {0, 0, 0, 1, 0x41};
  EncodedFrameInfo frame;
  frame.frame_type = 4;
  encoder->Pause();
  EXPECT_EQ(encoder->SendData(coded, sizeof(coded), frame), 0);
  EXPECT_EQ(send_state->frames.load(), 0);
  encoder->Restart();
  EXPECT_EQ(encoder->SendData(coded, sizeof(coded), frame), 0);
  EXPECT_EQ(send_state->frames.load(), 1);
  const int key_frames = counting->key_frames.load();
  deliver();
  EXPECT_EQ(counting->pictures.load(), 1);
  EXPECT_EQ(counting->resync_key_frames.load(), 1);
  deliver();
  encoder->Pause();
  encoder->Restart();
  deliver();
  EXPECT_EQ(counting->pictures.load(), 3);
  EXPECT_EQ(counting->resync_key_frames.load(), 1);
  EXPECT_EQ(counting->key_frames.load(), key_frames);
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// A stopped encoder codes nothing its capturer delivers, and takes pictures again once it is started.
TEST_F(EngineTest, AStoppedEncoderCodesNoPictures) {
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  auto coder = std::make_unique<CountingCoder>(*encoder);
  CountingCoder* counting = coder.get();
  encoder->SetCodingModule(std::move(coder));
  ASSERT_EQ(encoder->SetEncoder(TestCodec(320, 240)), 0);
  ViECodec* codec = ViECodec::GetInterface(engine_);
  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 320, 240));
  const auto deliver = [&] {
    clock_.AdvanceMs(100);
    picture.SetRenderTime(clock_.NowMs());
    encoder->DeliverFrame(0, picture, nullptr);
  };
  ASSERT_EQ(codec->SetSessionStarting(channel, 1), 0);
  deliver();
  EXPECT_EQ(counting->pictures.load(), 1);
  ASSERT_EQ(codec->SetSessionStarting(channel, 0), 0);
  for (int i = 0; i < 3; ++i) deliver();
  EXPECT_EQ(counting->pictures.load(), 1);
  ASSERT_EQ(codec->SetSessionStarting(channel, 1), 0);
  deliver();
  EXPECT_EQ(counting->pictures.load(), 2);
  codec->Release();
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// A source that codes itself hears of key-frame requests too: a request, and a coded frame lost on this
// side, reach the coding module with the next coded frame.
TEST_F(EngineTest, KeyFrameRequestsReachASourceThatCodes) {
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  auto coder = std::make_unique<CountingCoder>(*encoder);
  CountingCoder* counting = coder.get();
  encoder->SetCodingModule(std::move(coder));
  VideoCodec codec = TestCodec(320, 240);
  codec.dataType = kVideoCodecDataCoded;
  ASSERT_EQ(encoder->SetEncoder(codec), 0);
  CodedFrameHolder frame;
  frame.data = {0, 0, 0, 1, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  frame.width = 320;
  frame.height = 240;
  const int key_frames = counting->key_frames.load();
  encoder->SendKeyFrame();
  encoder->DeliverCodedFrame(0, frame);
  EXPECT_EQ(counting->key_frames.load(), key_frames + 1);
  encoder->SendResyncKeyFrame();
  encoder->DeliverCodedFrame(0, frame);
  EXPECT_EQ(counting->resync_key_frames.load(), 1);
  // Asked once, sent once.
  encoder->DeliverCodedFrame(0, frame);
  EXPECT_EQ(counting->key_frames.load(), key_frames + 1);
  EXPECT_EQ(counting->resync_key_frames.load(), 1);
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// The output hook sees each coded frame with the send codec's type and may shorten it; the transport then
// gets the shorter frame. A length past the frame is not taken. The hook's copy is kept: frames after the
// first take no memory.
TEST_F(EngineTest, TheOutputHookMayShortenCodedFrames) {
  struct Shortening : DataHook {
    int32_t OnHookData(DataHookFrameInfo* info) override {
      codec_type = info->codec_type;
      info->length = length;
      return 0;
    }
    uint32_t length = 0;
    int32_t codec_type = -1;
  } hook;
  int32_t channel = -1;
  ViEEncoder* encoder = CountingEncoder(channel, kVideoCodecH265Soft);
  ASSERT_NE(encoder, nullptr);
  auto* send_state = static_cast<FakeTransport*>(encoder->channel()->transport());
  encoder->output_hook().Set(&hook);
  const uint8_t coded[32] = {0, 0, 0, 1, 0x26};
  EncodedFrameInfo frame;
  frame.frame_type = 3;
  for (auto [left, sent] : {std::pair{20u, 20u}, std::pair{33u, 32u}}) {
    hook.length = left;
    ASSERT_EQ(encoder->SendData(coded, sizeof(coded), frame), 0);
    EXPECT_EQ(send_state->last_length.load(), sent);
    EXPECT_EQ(hook.codec_type, static_cast<int32_t>(kVideoCodecH265Soft));
  }
  const long news = ThreadNewCount();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(encoder->SendData(coded, sizeof(coded), frame), 0);
  EXPECT_EQ(ThreadNewCount(), news);
  encoder->output_hook().Clear();
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

TEST(EncoderRateTest, PacketHeadersAreDeductedFromTheNetworkRate) {
  struct Case {
    uint32_t bitrate, packets;
    bool extension;
    ChannelDataType mode;
    uint32_t want;
  };
  const Case cases[] = {
      {500, 100, true, ChannelDataType::kRtpAndRtcp, 478},   // 28-byte headers: 22 kbit/s
      {500, 100, false, ChannelDataType::kRtpAndRtcp, 491},  // 12-byte headers: 9 kbit/s
      {100, 100, true, ChannelDataType::kRtpAndRtcp, 80},    // at most a fifth of the rate
      {500, 100, true, ChannelDataType::kRtcpOnly, 500},     // no RTP, nothing deducted
      {500, 0, true, ChannelDataType::kRtpAndRtcp, 500},
      {10, 0, false, ChannelDataType::kRtpAndRtcp, 16},  // never below 16
      {0, 100, true, ChannelDataType::kRtpAndRtcp, 16},
      {0xFFFFFFFFu, 0xFFFFFFFFu, true, ChannelDataType::kRtpAndRtcp, 0xFFFFFFFFu - 858993459u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitrate << " kbit/s, " << c.packets << " packets/s");
    EXPECT_EQ(EncoderRateAfterOverhead(c.bitrate, c.packets, c.extension, c.mode), c.want);
  }
}

// A ladder without rates (the one the API makes when the application names none) runs the encoder at the
// codec's frame rate: never above it, and not at the ladder's lowest either.
TEST_F(EngineTest, ALadderWithoutRatesKeepsTheCodecsFrameRate) {
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  encoder->SetCodingModule(std::make_unique<CountingCoder>(*encoder));
  OVX_V_NetATE_SEND_PARAMS_STRU params{};
  params.uiWidth = 1280;
  params.uiHeight = 720;
  params.uiResolutionLevel = 2;
  params.stResolutionArch[0] = {640, 360, 15, 30, 0, 0};
  params.stResolutionArch[1] = {1280, 720, 15, 30, 0, 0};
  for (const uint8_t fps : {uint8_t{30}, uint8_t{20}}) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(fps) << " fps");
    VideoCodec codec = TestCodec(1280, 720);
    codec.maxFramerate = fps;
    codec.maxBitrate = 3000;  // the stream's rates below reach the ladder
    ASSERT_EQ(encoder->SetEncoder(codec), 0);
    encoder->SetScope(params);
    for (int notice = 0; notice < 10; ++notice) {
      clock_.AdvanceMs(1000);
      EXPECT_EQ(encoder->SetBitrate(2000 + 125 * static_cast<uint32_t>(notice % 2), 0), 0);
      ASSERT_EQ(encoder->selected_frame_rate(), fps) << notice;
    }
  }
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// The KRTP mode's ladder: the stream's rate picks an entry with the selector's hysteresis, starting from the
// largest; a rate of 0 stops the encoding and the first rate after it asks for a key frame.
TEST_F(EngineTest, TheEncodersLadderFollowsTheStreamsRate) {
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  auto coder = std::make_unique<CountingCoder>(*encoder);
  CountingCoder* counting = coder.get();
  encoder->SetCodingModule(std::move(coder));
  // Without a send codec there is nothing to change.
  EXPECT_EQ(encoder->SetBitrate(500, 0), -1);
  ASSERT_EQ(encoder->SetEncoder(TestCodec(320, 240)), 0);

  OVX_V_NetATE_SEND_PARAMS_STRU params{};
  params.uiWidth = 320;
  params.uiHeight = 240;
  params.uiResolutionLevel = 2;
  params.stResolutionArch[0] = {160, 120, 5, 10, 50, 300};
  params.stResolutionArch[1] = {320, 240, 20, 30, 400, 1000};
  // The send parameters reach the transport mode with the channel's encoder.
  ASSERT_EQ(base_->SetNetATESendParam(channel, params), 0);
  auto& mode = static_cast<FakeFactory&>(manager().transport_mode());
  ASSERT_EQ(mode.scopes.size(), 1u);
  EXPECT_EQ(mode.scopes[0], std::make_pair(encoder, 2u));
  encoder->SetScope(params);

  EXPECT_EQ(encoder->SetBitrate(1000, 0), 0);
  EXPECT_EQ(encoder->selected_frame_rate(), 30u);
  // Too little for the large entry: it holds for six notices, then the small entry takes over.
  for (int notice = 1; notice <= 6; ++notice) {
    EXPECT_EQ(encoder->SetBitrate(100, 0), 0);
    EXPECT_EQ(encoder->selected_frame_rate(), 20u) << notice;
  }
  EXPECT_EQ(encoder->SetBitrate(100, 0), 0);
  EXPECT_EQ(encoder->selected_frame_rate(), 6u);

  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 320, 240));
  // Pictures a tenth of a second apart, which the frame-rate decimation never drops.
  const auto deliver = [&] {
    clock_.AdvanceMs(100);
    picture.SetRenderTime(clock_.NowMs());
    encoder->DeliverFrame(0, picture, nullptr);
  };
  deliver();
  ASSERT_EQ(counting->pictures.load(), 1);
  const int key_frames = counting->key_frames.load();
  encoder->SetBitrate(0, 0);
  EXPECT_FALSE(encoder->need_to_encode());
  deliver();
  EXPECT_EQ(counting->pictures.load(), 1);
  encoder->SetBitrate(200, 0);
  deliver();
  EXPECT_EQ(counting->pictures.load(), 2);
  EXPECT_EQ(counting->key_frames.load(), key_frames + 1);
  // Only the way back from 0 asks for one.
  encoder->SetBitrate(250, 0);
  deliver();
  EXPECT_EQ(counting->key_frames.load(), key_frames + 1);
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// An encoder of the real coding module that notes the size of each picture it is given.
struct SizeNotingEncoder : VideoEncoder {
  static inline std::vector<std::pair<uint32_t, uint32_t>> sizes;
  int32_t InitEncode(const VideoCodec*, int32_t, uint32_t, uint32_t) override { return 0; }
  int32_t Encode(const RawImage& frame, const CodecSpecificInfo*, int32_t*, int32_t) override {
    sizes.emplace_back(frame.width, frame.height);
    return 0;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Reset() override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }
  static std::unique_ptr<VideoEncoder> Make(const Clock&, const VideoCodec&, int32_t) {
    return std::make_unique<SizeNotingEncoder>();
  }
};

// The ladder's choice for one send codec is not carried over to the next: after a new codec, pictures keep its
// size until the ladder chooses again.
TEST_F(EngineTest, ANewSendCodecDropsTheLaddersChoiceForTheOldOne) {
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderWithRealCodingModule(channel, &SizeNotingEncoder::Make);
  ASSERT_NE(encoder, nullptr);
  SizeNotingEncoder::sizes.clear();
  VideoCodec codec = TestCodec(320, 240);
  codec.plType = 96;
  ASSERT_EQ(encoder->SetEncoder(codec), 0);
  OVX_V_NetATE_SEND_PARAMS_STRU params{};
  params.uiWidth = 320;
  params.uiHeight = 240;
  params.uiResolutionLevel = 2;
  params.stResolutionArch[0] = {160, 120, 5, 10, 50, 300};
  params.stResolutionArch[1] = {320, 240, 20, 30, 400, 1000};
  encoder->SetScope(params);
  // Too little for the large entry: after six notices the small one is chosen, to be applied with the next
  // picture.
  for (int notice = 0; notice < 7; ++notice) ASSERT_EQ(encoder->SetBitrate(100, 0), 0);
  ASSERT_EQ(encoder->selected_frame_rate(), 6u);

  codec = TestCodec(176, 144);
  codec.plType = 96;
  ASSERT_EQ(encoder->SetEncoder(codec), 0);
  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 320, 240));
  for (int i = 0; i < 3; ++i) {
    clock_.AdvanceMs(200);
    picture.SetRenderTime(clock_.NowMs());
    encoder->DeliverFrame(0, picture, nullptr);
  }
  ASSERT_EQ(SizeNotingEncoder::sizes.size(), 3u);
  for (const auto& size : SizeNotingEncoder::sizes) EXPECT_EQ(size, std::make_pair(176u, 144u));
  // Nor is an entry of the old ladder chosen before the new ladder came.
  ASSERT_EQ(encoder->SetBitrate(100, 0), 0);
  params.uiWidth = 176;
  params.uiHeight = 144;
  params.uiResolutionLevel = 1;
  params.stResolutionArch[0] = {176, 144, 5, 30, 50, 1000};
  encoder->SetScope(params);
  for (int i = 0; i < 3; ++i) {
    clock_.AdvanceMs(200);
    picture.SetRenderTime(clock_.NowMs());
    encoder->DeliverFrame(0, picture, nullptr);
  }
  ASSERT_EQ(SizeNotingEncoder::sizes.size(), 6u);
  for (const auto& size : SizeNotingEncoder::sizes) EXPECT_EQ(size, std::make_pair(176u, 144u));
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// The KRTP mode's ladder as an application leaves it when it names none: the default ladder's sizes and
// frame-rate bounds, no rates. A stream rate the full size cannot carry sends the half size once the selector's
// hysteresis has passed, and a rate that carries it again brings the full size back.
TEST_F(EngineTest, TheDefaultLadderSendsTheHalfSizeOverANarrowStream) {
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderWithRealCodingModule(channel, &SizeNotingEncoder::Make);
  ASSERT_NE(encoder, nullptr);
  VideoCodec codec = TestCodec(1280, 720);
  codec.plType = 96;
  codec.maxFramerate = 15;
  codec.startBitrate = codec.maxBitrate = 2500;
  ASSERT_EQ(encoder->SetEncoder(codec), 0);
  OVX_V_NetATE_SEND_PARAMS_STRU params{};
  params.uiWidth = 1280;
  params.uiHeight = 720;
  params.uiResolutionLevel = 2;
  params.stResolutionArch[0] = {640, 360, 15, 15, 0, 0};
  params.stResolutionArch[1] = {1280, 720, 15, 15, 0, 0};
  encoder->SetScope(params);
  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 1280, 720));
  // One notice a second, each followed by two pictures: the encoder takes a new choice up with the next
  // picture, whose processing has begun at the old size, and codes the new size from the picture after.
  const auto notice = [&](uint32_t kbps) {
    SizeNotingEncoder::sizes.clear();
    EXPECT_EQ(encoder->SetBitrate(kbps, 0), 0);
    for (int i = 0; i < 2; ++i) {
      clock_.AdvanceMs(500);
      picture.SetRenderTime(clock_.NowMs());
      encoder->DeliverFrame(0, picture, nullptr);
    }
    return SizeNotingEncoder::sizes.empty() ? std::make_pair(0u, 0u) : SizeNotingEncoder::sizes.back();
  };
  const auto full = std::make_pair(1280u, 720u), half = std::make_pair(640u, 360u);
  EXPECT_EQ(notice(2000), full);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(notice(600), full) << i;
  EXPECT_EQ(notice(600), half);
  EXPECT_EQ(encoder->selected_frame_rate(), 15u);
  std::pair<uint32_t, uint32_t> size = half;
  for (int i = 0; i < 30 && size != full; ++i) size = notice(2000);
  EXPECT_EQ(size, full);
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// The stream may offer more than the codec's maximum, which the encoder never goes above: the ladder chooses for
// the rate the encoder gets.
TEST_F(EngineTest, TheLadderChoosesForTheRateTheEncoderGets) {
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  encoder->SetCodingModule(std::make_unique<CountingCoder>(*encoder));
  VideoCodec codec = TestCodec(1280, 720);
  codec.startBitrate = codec.maxBitrate = 600;
  ASSERT_EQ(encoder->SetEncoder(codec), 0);
  OVX_V_NetATE_SEND_PARAMS_STRU params{};
  params.uiWidth = 1280;
  params.uiHeight = 720;
  params.uiResolutionLevel = 2;
  params.stResolutionArch[0] = {640, 360, 15, 30, 0, 0};
  params.stResolutionArch[1] = {1280, 720, 15, 30, 0, 0};
  encoder->SetScope(params);
  for (int notice = 0; notice < 7; ++notice) {
    clock_.AdvanceMs(1000);
    ASSERT_EQ(encoder->SetBitrate(2000, 0), 0);
  }
  // 640 x 360 at 600 kbit/s: 24 fps; 1280 x 720 at 2000 would have kept 30.
  EXPECT_EQ(encoder->selected_frame_rate(), 24u);
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// An encoder of the real coding module that notes the rates it is given.
struct RateNotingEncoder : SizeNotingEncoder {
  static inline std::vector<uint32_t> rates;
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t) override {
    rates.push_back(bitrate_kbps);
    return 0;
  }
  static std::unique_ptr<VideoEncoder> Make(const Clock&, const VideoCodec&, int32_t) {
    return std::make_unique<RateNotingEncoder>();
  }
};

// The stream may offer more than the application lets the encoder have: the encoder gets the codec's maximum
// at most, and a lower rate as it comes.
TEST_F(EngineTest, TheStreamsRateIsHeldToTheCodecsMaximum) {
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderWithRealCodingModule(channel, &RateNotingEncoder::Make);
  ASSERT_NE(encoder, nullptr);
  VideoCodec codec = TestCodec(320, 240);
  codec.plType = 96;
  codec.startBitrate = codec.maxBitrate = 600;
  ASSERT_EQ(encoder->SetEncoder(codec), 0);
  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 320, 240));
  for (auto [offered, wanted] : {std::pair{2000u, 600u}, std::pair{400u, 400u}}) {
    SCOPED_TRACE(testing::Message() << offered << " kbit/s offered");
    RateNotingEncoder::rates.clear();
    ASSERT_EQ(encoder->SetBitrate(offered, 0), 0);
    clock_.AdvanceMs(200);
    picture.SetRenderTime(clock_.NowMs());
    encoder->DeliverFrame(0, picture, nullptr);
    EXPECT_EQ(RateNotingEncoder::rates, std::vector<uint32_t>{wanted});
    VideoCodec applied;
    ASSERT_EQ(encoder->WithModule([&](VideoCodingModule& module) { return module.SendCodec(&applied); }, -1), 0);
    EXPECT_EQ(applied.startBitrate, wanted);
    EXPECT_EQ(applied.maxBitrate, 600u);
  }
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// An encoder that codes every picture into a small frame and hands it back at once.
struct FrameCodingEncoder : SizeNotingEncoder {
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    done = callback;
    return 0;
  }
  int32_t Encode(const RawImage& frame, const CodecSpecificInfo* info, int32_t* type, int32_t drop) override {
    SizeNotingEncoder::Encode(frame, info, type, drop);
    uint8_t coded[16] = {0, 0, 0, 1, 0x41};
    EncodedImage image(coded, sizeof(coded), sizeof(coded));
    image._width = frame.width;
    image._height = frame.height;
    image._timeStamp = frame.time_stamp;
    image._completeFrame = 1;
    return done != nullptr ? done->Encoded(image, nullptr, nullptr) : 0;
  }
  static std::unique_ptr<VideoEncoder> Make(const Clock&, const VideoCodec&, int32_t) {
    return std::make_unique<FrameCodingEncoder>();
  }
  EncodedImageCallback* done = nullptr;
};

// A transport that finds its rate exceeded when a frame is put asks for the next picture to be skipped: the
// coding module does not code it, and codes the one after.
TEST_F(EngineTest, ATransportsAskToSkipThePictureAfterAFrameSkipsIt) {
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderWithRealCodingModule(channel, &FrameCodingEncoder::Make);
  ASSERT_NE(encoder, nullptr);
  VideoCodec codec = TestCodec(320, 240);
  codec.plType = 96;
  ASSERT_EQ(encoder->SetEncoder(codec), 0);
  auto* transport = static_cast<FakeTransport*>(encoder->channel()->transport());
  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 320, 240));
  const auto deliver = [&] {
    clock_.AdvanceMs(66);
    picture.SetRenderTime(clock_.NowMs());
    encoder->DeliverFrame(0, picture, nullptr);
  };
  SizeNotingEncoder::sizes.clear();
  deliver();
  ASSERT_EQ(SizeNotingEncoder::sizes.size(), 1u);
  ASSERT_EQ(transport->frames.load(), 1);
  transport->drop_next.store(true);
  deliver();  // its frame asks to skip the next picture
  EXPECT_EQ(transport->frames.load(), 2);
  deliver();
  EXPECT_EQ(SizeNotingEncoder::sizes.size(), 2u);
  EXPECT_EQ(transport->frames.load(), 2);
  deliver();
  EXPECT_EQ(SizeNotingEncoder::sizes.size(), 3u);
  EXPECT_EQ(transport->frames.load(), 3);
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// With motion detection on, the encoders fed by one capturer each add the picture's grade to their own
// transport's statistics; with it off nothing is added.
TEST_F(EngineTest, MotionGradesReachTheTransportsOfEncodersThatDetectMotion) {
  int32_t capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
  ViECodec* codec = ViECodec::GetInterface(engine_);
  int32_t channels[2];
  CountingCoder* coders[2];
  FakeTransport* transports[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(base_->CreateChannel(channels[i], ChannelDataType::kRtpAndRtcp), 0);
    ViEEncoder* encoder = EncoderOf(channels[i]);
    auto coder = std::make_unique<CountingCoder>(*encoder);
    coders[i] = coder.get();
    encoder->SetCodingModule(std::move(coder));
    ASSERT_EQ(encoder->SetEncoder(TestCodec(640, 480)), 0);
    transports[i] = static_cast<FakeTransport*>(encoder->channel()->transport());
    ASSERT_EQ(capture_->ConnectCaptureDevice(capture_id, channels[i]), 0);
  }
  ASSERT_EQ(codec->EnableMotionDetect(channels[0], 1), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);
  std::vector<uint8_t> picture(640 * 480 * 3 / 2, 128);
  CaptureCapability cap;
  cap.width = 640;
  cap.height = 480;
  cap.data_length = static_cast<uint32_t>(picture.size());
  ASSERT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap), 0);
  ASSERT_TRUE(WaitFor([&] { return coders[0]->pictures.load() >= 1 && coders[1]->pictures.load() >= 1; }));
  EXPECT_EQ(transports[0]->motions.load(), 1);
  EXPECT_EQ(transports[0]->last_grade.load(), 0u);  // no measures: the stillest grade
  EXPECT_EQ(transports[1]->motions.load(), 0);
  codec->Release();
  for (int32_t channel : channels) {
    ASSERT_EQ(capture_->DisconnectCaptureDevice(channel), 0);
    ASSERT_EQ(base_->DeleteChannel(channel), 0);
  }
  ASSERT_EQ(capture_->ReleaseCaptureDevice(capture_id), 0);
}

// In repeat mode the first picture after the start is encoded again and again, 1 ms of render time and 90
// ticks later each time; later pictures never reach the coding module, and StopEncoding ends it.
TEST_F(EngineTest, RepeatModeSendsTheFirstPictureAgainUntilEncodingStops) {
  int32_t channel = -1, capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  auto coder = std::make_unique<CountingCoder>(*encoder);
  CountingCoder* counting = coder.get();
  encoder->SetCodingModule(std::move(coder));
  ASSERT_EQ(encoder->SetEncoder(TestCodec(160, 120)), 0);
  ASSERT_EQ(capture_->ConnectCaptureDevice(capture_id, channel), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);
  // Only the KRTP mode has stream types: through the NetATE mode's base interface the repeat cannot start.
  EXPECT_EQ(base_->UpdateRtpStreamTypePadding(channel, 2), -1);
  ASSERT_EQ(encoder->StartDeliverLastFrame(), 0);
  ASSERT_EQ(encoder->StartDeliverLastFrame(), 0);  // one thread only

  std::vector<uint8_t> picture(160 * 120 * 3 / 2, 128);
  CaptureCapability cap;
  cap.width = 160;
  cap.height = 120;
  cap.data_length = static_cast<uint32_t>(picture.size());
  const int64_t first_render_ms = clock_.NowMs();
  uint64_t delivered = encoder->frames_delivered();
  for (uint8_t luma : {40, 80, 120}) {
    picture[0] = luma;
    ASSERT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap), 0);
    ASSERT_TRUE(WaitFor([&] { return encoder->frames_delivered() > delivered; }));
    delivered = encoder->frames_delivered();
    clock_.AdvanceMs(40);
  }
  ASSERT_TRUE(WaitFor([&] { return counting->pictures.load() >= 3; }));
  EXPECT_EQ(encoder->StopEncoding(), 0);
  const int after_stop = counting->pictures.load();
  std::vector<CountingCoder::Seen> seen;
  {
    std::lock_guard lock(counting->seen_lock);
    seen = counting->seen;
  }
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].first_luma, 40);
    EXPECT_EQ(seen[i].render_time_ms, first_render_ms + 1 + static_cast<int64_t>(i));
    EXPECT_EQ(seen[i].time_stamp, static_cast<uint32_t>((first_render_ms + 1 + static_cast<int64_t>(i)) * 90));
  }
  EXPECT_FALSE(encoder->repeat_mode());
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(counting->pictures.load(), after_stop);
  ASSERT_EQ(capture_->DisconnectCaptureDevice(channel), 0);
  ASSERT_EQ(capture_->ReleaseCaptureDevice(capture_id), 0);
}

TEST_F(EngineTest, SwitchingDenoisingOffLeavesBackgroundBlurRunning) {
  int32_t capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);
  CaptureProcessParams blur;
  blur.background_mode = 1;
  ASSERT_EQ(capture_->SetCaptureProcessParams(capture_id, blur), 0);
  ASSERT_EQ(image_->EnableDenoising(capture_id, true), 0);
  EXPECT_EQ(image_->EnableDenoising(capture_id, true), -1);
  EXPECT_EQ(base_->LastError(), kViEImageProcessAlreadyEnabled);
  ASSERT_EQ(image_->EnableDenoising(capture_id, false), 0);
  EXPECT_EQ(image_->EnableDenoising(capture_id, false), -1);
  EXPECT_EQ(base_->LastError(), kViEImageProcessAlreadyDisabled);
  EXPECT_EQ(image_->EnableDenoising(4200, true), -1);
  EXPECT_EQ(base_->LastError(), kViEImageProcessInvalidCaptureIdDenoise);

  const int before = CountingProcessor::background_runs.load();
  std::vector<uint8_t> picture(64 * 48 * 3 / 2, 16);
  CaptureCapability cap;
  cap.width = 64;
  cap.height = 48;
  cap.data_length = static_cast<uint32_t>(picture.size());
  ASSERT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap), 0);
  EXPECT_TRUE(WaitFor([&] { return CountingProcessor::background_runs.load() > before; }));
  // Multi-frame denoising alone keeps the module and runs its stage.
  CaptureProcessParams multi_frame;
  multi_frame.multi_frame_denoise = 1;
  ASSERT_EQ(capture_->SetCaptureProcessParams(capture_id, multi_frame), 0);
  ASSERT_EQ(CountingProcessor::alive.load(), 1);
  const int multi_before = CountingProcessor::multi_frame_runs.load();
  ASSERT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap), 0);
  EXPECT_TRUE(WaitFor([&] { return CountingProcessor::multi_frame_runs.load() > multi_before; }));
  // With every feature off the module goes.
  ASSERT_EQ(capture_->SetCaptureProcessParams(capture_id, CaptureProcessParams{}), 0);
  EXPECT_EQ(CountingProcessor::alive.load(), 0);
}

// The shipped engine's capture processor runs the stages on a video processing module, which has each filter
// only while its parameter asks for it.
TEST(VpmCaptureProcessorTest, StagesRunOnTheModuleOnceTheirParametersAskForThem) {
  std::unique_ptr<CaptureProcessor> processor = CreateVpmCaptureProcessor(0);
  ASSERT_NE(processor, nullptr);
  VideoFrame picture;
  ASSERT_TRUE(ResizeI420(picture, 64, 48));
  std::mt19937 random(7);
  for (uint32_t i = 0; i < picture.Length(); ++i) picture.Buffer()[i] = static_cast<uint8_t>(random());
  EXPECT_EQ(processor->Denoise(picture), -2);  // no denoising filter yet
  CaptureProcessParams params;
  params.denoise = 1;
  ASSERT_EQ(processor->SetProcessParams(params), 0);
  EXPECT_EQ(processor->Denoise(picture), 0);
  EXPECT_GE(processor->Deflicker(picture), 0);  // switched on with its first picture
  params.denoise = 0;
  ASSERT_EQ(processor->SetProcessParams(params), 0);
  EXPECT_EQ(processor->Denoise(picture), -2);
}

// Keeps a copy of the last picture a hook saw.
struct CopyingHook : DataHook {
  int32_t OnHookData(DataHookFrameInfo* info) override {
    std::lock_guard lock(mutex);
    bytes.assign(info->data, info->data + info->length);
    calls.fetch_add(1);
    return 0;
  }
  std::vector<uint8_t> Last() {
    std::lock_guard lock(mutex);
    return bytes;
  }
  std::mutex mutex;
  std::vector<uint8_t> bytes;
  std::atomic<int> calls{0};
};

// With the denoise parameter set, each pushed picture is filtered against the previous one by a temporal
// denoiser made for the size of the capture parameters, before any hook sees it. Pictures of another size,
// and odd sizes, pass unchanged.
TEST_F(EngineTest, TheDenoiseParameterRunsTheTemporalDenoiserOfTheCaptureSize) {
  int32_t capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
  CopyingHook hook;
  ASSERT_EQ(capture_->RegisterCapDataRenderHook(capture_id, &hook, 0), 0);
  CaptureProcessParams denoise;
  denoise.denoise = 1;
  ASSERT_EQ(capture_->SetCaptureProcessParams(capture_id, denoise), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);
  std::mt19937 random(7);
  struct Case {
    uint16_t param_w, param_h, w, h;
    bool denoised;
  };
  TemporalDenoiseContext reference;
  for (const Case& c : {Case{64, 48, 64, 48, true}, Case{64, 48, 32, 24, false}, Case{63, 47, 63, 47, false}}) {
    CaptureCapability cap;
    cap.width = c.param_w;
    cap.height = c.param_h;
    ASSERT_EQ(capture_->SetCaptureParams(capture_id, cap), 0);
    if (c.denoised) {
      ASSERT_EQ(reference.Init(c.w, c.h), 0);
    }
    cap.width = c.w;
    cap.height = c.h;
    for (int frame = 0; frame < 3; ++frame) {
      // Grey with a little noise, which the denoiser smooths away.
      const int luma = c.w * c.h;
      std::vector<uint8_t> picture(static_cast<size_t>(luma + 2 * (c.w / 2) * (c.h / 2)));
      for (auto& p : picture) p = static_cast<uint8_t>(100 + random() % 9);
      std::vector<uint8_t> expected = picture;
      if (c.denoised) {
        TemporalDenoisePicture in{picture.data(), picture.data() + luma, picture.data() + luma * 5 / 4, c.w, c.h};
        TemporalDenoisePicture out{expected.data(), expected.data() + luma, expected.data() + luma * 5 / 4, c.w, c.h};
        ASSERT_EQ(reference.Process(in, out), 0);
        ASSERT_NE(expected, picture);
      }
      cap.data_length = static_cast<uint32_t>(picture.size());
      const int seen = hook.calls.load();
      ASSERT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap), 0);
      ASSERT_TRUE(WaitFor([&] { return hook.calls.load() > seen; }));
      const auto shown = hook.Last();
      ASSERT_GE(shown.size(), expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), shown.begin())) << c.w << "x" << c.h << " " << frame;
    }
  }
  ASSERT_EQ(capture_->DeregisterCapDataRenderHook(capture_id), 0);
  ASSERT_EQ(capture_->ReleaseCaptureDevice(capture_id), 0);
}

}  // namespace
}  // namespace ovx_engine

namespace ovx_engine {
namespace {

// Channels made, paired and deleted and hooks swapped while pictures and packets flow.
TEST_F(EngineTest, ChurnUnderLiveTrafficIsClean) {
  int32_t channel = -1, capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  encoder->SetCodingModule(std::make_unique<CountingCoder>(*encoder));
  ASSERT_EQ(encoder->SetEncoder(TestCodec(160, 120)), 0);
  ASSERT_EQ(capture_->ConnectCaptureDevice(capture_id, channel), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);

  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    std::vector<uint8_t> picture(160 * 120 * 3 / 2, 90);
    CaptureCapability cap;
    cap.width = 160;
    cap.height = 120;
    cap.data_length = static_cast<uint32_t>(picture.size());
    while (!stop.load()) {
      capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ViENetwork* network = ViENetwork::GetInterface(engine_);
  std::thread packets([&] {
    uint8_t rtp[200] = {0x80, 96};
    uint16_t sequence = 0;
    while (!stop.load()) {
      rtp[2] = static_cast<uint8_t>(sequence >> 8);
      rtp[3] = static_cast<uint8_t>(sequence++);
      for (int32_t id = 0; id < 6; ++id) network->ReceivedRTPPacket(id, rtp, sizeof(rtp));
      std::this_thread::yield();
    }
  });

  ByteCountingHook hooks[2];
  for (int round = 0; round < 60; ++round) {
    int32_t dec = -1, enc = -1;
    ASSERT_EQ(base_->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp), 0);
    ASSERT_EQ(base_->CreateChannel(enc, ChannelDataType::kRtpAndRtcp), 0);
    ASSERT_EQ(network->SetReceiveType(dec, 1, 0), 0);
    base_->StartReceive(dec);
    ASSERT_EQ(base_->ConnectEncDecChannel(enc, dec), 0);
    network->RegisterRecvDataHook(dec, &hooks[round % 2]);
    capture_->RegisterCapDataHook(capture_id, &hooks[(round + 1) % 2]);
    capture_->RegisterCapDataRenderHook(capture_id, &hooks[round % 2], round % 2 ? 15 : 19);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    network->DeregisterRecvDataHook(dec);
    ASSERT_EQ(base_->DeleteChannel(enc), 0);
    ASSERT_EQ(base_->DeleteDecChannel(dec), 0);
  }
  capture_->DeregisterCapDataHook(capture_id);
  capture_->DeregisterCapDataRenderHook(capture_id);
  stop.store(true);
  pusher.join();
  packets.join();
  network->Release();
  EXPECT_GT(encoder->frames_delivered(), 0u);
}

}  // namespace
}  // namespace ovx_engine

namespace ovx_engine {
namespace {

struct SizeEvents {
  static int32_t OnEvent(void* handle, uint64_t user_id, int32_t message, void* data) {
    auto* self = static_cast<SizeEvents*>(handle);
    if (message == kDecodedSizeChangeEvent && user_id == 77) {
      const auto* event = static_cast<const DecodedSizeEvent*>(data);
      self->last_width = event->width;
      self->count.fetch_add(1);
    }
    return 0;
  }
  std::atomic<int> count{0};
  std::atomic<uint32_t> last_width{0};
};

struct CountingSink : ViEFrameCallback {
  void DeliverFrame(int32_t, const VideoFrame& picture, int32_t*) override {
    width.store(PictureWidth(picture));
    frames.fetch_add(1);
  }
  std::atomic<int> frames{0};
  std::atomic<uint32_t> width{0};
};

TEST_F(EngineTest, DecodedPicturesReachHooksRenderersAndTheSizeEvent) {
  ViECodec* codec = ViECodec::GetInterface(engine_);
  int32_t dec = -1;
  ASSERT_EQ(base_->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp), 0);
  SizeEvents events;
  EngineNotify notify;
  notify.fn = &SizeEvents::OnEvent;
  notify.handle = &events;
  notify.user_id = 77;
  ASSERT_EQ(base_->RecvDecoderFrameChgCallback(dec, notify), 0);
  ByteCountingHook rgba;
  ASSERT_EQ(codec->RegisterDecodedDataRgbaHook(dec, &rgba), 0);
  EXPECT_EQ(codec->RegisterDecodedDataRgbaHook(99, &rgba), -1);
  EXPECT_EQ(base_->LastError(), kViECodecInvalidChannelId);

  ViEChannel* channel;
  {
    ViEChannelManagerScoped scope(manager());
    channel = scope.Channel(dec);
  }
  CountingSink renderer;
  ASSERT_EQ(channel->decoded().RegisterFrameCallback(0, &renderer), 0);
  // As the coding module does: the decoder's size report, then the picture.
  auto decode = [&](uint32_t w, uint32_t h) {
    VideoFrame picture;
    ASSERT_TRUE(ResizeI420(picture, w, h));
    channel->DecoderFrameChange(w, h);
    channel->decoded().OnDecoded(picture);
  };
  decode(640, 480);
  decode(640, 480);
  EXPECT_EQ(rgba.last_length.load(), 1228800u);
  EXPECT_EQ(events.count.load(), 1);
  EXPECT_TRUE(WaitFor([&] { return renderer.frames.load() >= 1; }));
  // A new decoding run reports its size again; a size change is reported at once.
  ASSERT_EQ(base_->StopDecode(dec), 0);
  ASSERT_EQ(base_->StartDecode(dec), 0);
  decode(640, 480);
  EXPECT_EQ(events.count.load(), 2);
  decode(320, 240);
  EXPECT_EQ(events.count.load(), 3);
  uint32_t w = 0, h = 0;
  ASSERT_EQ(codec->GetDecodedSize(dec, DecodedSizeKind::kLargest, w, h), 0);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);

  // The RGB hook takes the picture in place of the renderers.
  EXPECT_TRUE(WaitFor([&] { return renderer.width.load() == 320; }));
  const int rendered = renderer.frames.load();
  ByteCountingHook rgb;
  ASSERT_EQ(codec->RegisterDecodedRGBDataHook(dec, &rgb), 0);
  struct Lender : GetBufPtrCallback {
    uint8_t* GetBuffer(uint32_t bytes) override {
      buffer.resize(bytes);
      return buffer.data();
    }
    std::vector<uint8_t> buffer;
  } lender;
  ASSERT_EQ(codec->RegisterGetBufPtrCallback(dec, &lender), 0);
  decode(320, 240);
  EXPECT_EQ(rgb.calls.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(renderer.frames.load(), rendered);
  ASSERT_EQ(codec->DeRegisterGetBufPtrCallback(dec), 0);
  channel->decoded().DeregisterFrameCallback(&renderer);
  codec->Release();
}

}  // namespace
}  // namespace ovx_engine

namespace ovx_engine {
namespace {

TEST_F(EngineTest, SnapshotsAndJpegDecoding) {
  ViEFile* file = ViEFile::GetInterface(engine_);
  ViERender* render = ViERender::GetInterface(engine_);
  int32_t capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);
  std::vector<uint8_t> picture(64 * 48 * 3 / 2);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i < 64 * 48 ? i % 200 : 128);
  CaptureCapability cap;
  cap.width = 64;
  cap.height = 48;
  cap.data_length = static_cast<uint32_t>(picture.size());
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    while (!stop.load()) {
      capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ViEPicture i420;  // a picture of no type is taken as I420
  ASSERT_EQ(file->GetCaptureDeviceSnapshot(capture_id, i420), 0);
  EXPECT_EQ(i420.type, PictureType::kI420);
  EXPECT_EQ(i420.size, picture.size());
  EXPECT_EQ(0, std::memcmp(i420.data, picture.data(), picture.size()));
  ViEPicture jpeg;
  jpeg.type = PictureType::kJpeg;
  ASSERT_EQ(file->GetCaptureDeviceSnapshot(capture_id, jpeg), 0);
  stop.store(true);
  pusher.join();
  EXPECT_EQ(jpeg.data[0], 0xFF);
  EXPECT_EQ(jpeg.data[1], 0xD8);

  // Decoding into the caller's buffer: one too small is refused, one large enough gets the picture.
  std::vector<uint8_t> small(100), large(64 * 48 * 3 / 2);
  ViEPicture out;
  out.data = small.data();
  out.size = static_cast<uint32_t>(small.size());
  EXPECT_EQ(file->DecodeJpgFile(jpeg, out), -1);
  EXPECT_EQ(base_->LastError(), kViEFileInvalidArgument);
  out.data = large.data();
  out.size = static_cast<uint32_t>(large.size());
  ASSERT_EQ(file->DecodeJpgFile(jpeg, out), 0);
  EXPECT_EQ(out.width, 64u);
  EXPECT_EQ(out.height, 48u);
  EXPECT_EQ(file->FreePicture(i420), 0);
  EXPECT_EQ(i420.data, nullptr);
  file->FreePicture(jpeg);
  i420.type = PictureType::kI420;
  EXPECT_EQ(file->GetCaptureDeviceSnapshot(4200, i420), -1);
  EXPECT_EQ(base_->LastError(), kViEFileInvalidCaptureId);

  // No window can be drawn here.
  int window = 0;
  EXPECT_EQ(render->CreateRenderer(&window, RenderType::kDefault), nullptr);
  EXPECT_EQ(base_->LastError(), kRenderModuleCreateFailed);
  file->Release();
  render->Release();
}

}  // namespace
}  // namespace ovx_engine

namespace ovx_engine {
namespace {

TEST_F(EngineTest, DecodingEventsAreRegisteredOnlyWhereSomethingCanRaiseThem) {
  int32_t enc = -1, dec = -1;
  ASSERT_EQ(base_->CreateChannel(enc, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(base_->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp), 0);
  SizeEvents events;
  EngineNotify notify;
  notify.fn = &SizeEvents::OnEvent;
  notify.handle = &events;
  using Registration = int32_t (ViEBase::*)(int32_t, const EngineNotify&);
  struct Case {
    const char* name;
    Registration registration;
    int32_t encoder_channel;  // no decoder and no receive object
    int32_t decoder_channel;
  } cases[] = {
      {"size", &ViEBase::RecvDecoderFrameChgCallback, -1, 0},
      {"stream id", &ViEBase::RecvStreamIdChangeCallback, -1, 0},
      {"stream", &ViEBase::RecvStreamChangeCallback, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((base_->*c.registration)(enc, notify), c.encoder_channel);
    EXPECT_EQ((base_->*c.registration)(dec, notify), c.decoder_channel);
    EXPECT_EQ((base_->*c.registration)(4200, notify), kViEBaseInvalidChannelId);
  }
}

// Collects the trace's lines while it lives; leaving the scope delivers what is still queued.
class TraceLines : public TraceCallback {
 public:
  TraceLines() {
    Trace::CreateTrace();
    Trace::SetLevel(4);
    Trace::SetTraceCallback(this);
  }
  ~TraceLines() override { Stop(); }
  void Print(int, int, char* text, int length, int) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text, static_cast<size_t>(length));
  }
  // Ends the trace and answers every line it passed.
  std::vector<std::string> Stop() {
    if (live_) {
      Trace::ReturnTrace();
      Trace::SetTraceCallback(nullptr);
      live_ = false;
    }
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  bool live_ = true;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Whether a line's text, after its header "<file:line::function>", is exactly `text`.
bool Logged(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    const size_t start = line.find('>') + 1;
    const size_t end = line.find_last_not_of("\r\n") + 1;
    return start > 0 && end >= start && line.compare(start, end - start, text) == 0;
  });
}

TEST_F(EngineTest, NetworkOperationsLogTheirEntryAndEachKindOfMissingChannel) {
  constexpr int32_t kMissing = 57;
  int32_t channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  TraceLines trace;
  ViENetwork* network = ViENetwork::GetInterface(engine_);
  ViECodec* codec = ViECodec::GetInterface(engine_);
  int32_t dscp = 0;
  bool sock_opt = false;
  uint16_t rtp = 0, rtcp = 0;
  char ip[16] = {};
  EXPECT_EQ(network->SetSendToS(kMissing, 46, false), -1);
  EXPECT_EQ(network->GetSendToS(kMissing, dscp, sock_opt), -1);
  EXPECT_EQ(network->SetReceiveType(kMissing, 1, 0), -1);
  EXPECT_EQ(network->CloseDestSender(kMissing), -1);
  EXPECT_EQ(network->RegisterSendDataHook(kMissing, nullptr), -1);
  EXPECT_EQ(base_->LastError(), kViENetworkInvalidChannelId);
  // A buffer too short for an address is refused before the channel writes into it.
  EXPECT_EQ(network->GetSourceInfo(channel, rtp, rtcp, ip, sizeof(ip)), -1);
  EXPECT_EQ(base_->LastError(), kViENetworkUnknownError);
  // RTCP is switched through the channel, which logs it, and the fake transport state refuses it.
  EXPECT_EQ(base_->EnableRTCP(channel, true), -1);
  EXPECT_EQ(codec->SetImageScaleType(channel, 1), 0);
  EXPECT_EQ(codec->SetImageScaleType(kMissing, 1), -1);
  EXPECT_EQ(network->Release(), 0);
  EXPECT_EQ(codec->Release(), 0);
  EXPECT_EQ(codec->Release(), -1);
  const std::vector<std::string> lines = trace.Stop();
  const char* expected[] = {
      "(channel: 57, DSCP: 46, useSetSockOpt: 0)",
      "(channel: 57, receiveType: 1)",
      "channel: 57",
      "Channel doesn't exist",
      " Channel doesn't exist",
      "Channel(57) doesn't exist",
      "GetSourceInfo failed. ipAddressLength: 16",
      "[OPS]enable rtcp:1",
      "ViENetwork::Release()",
      "ViENetwork reference count: 0",
      "ViECodecImpl::Release()",
      "ViECodec released too many times",
  };
  for (const char* text : expected) EXPECT_TRUE(Logged(lines, text)) << text;
  // The channel manager names the id itself; the operation's own line follows.
  EXPECT_TRUE(Logged(lines, "Channel doesn't exist: 57"));
}

// Each codec operation's entry line, and the line of its own for an id without a channel or encoder.
TEST_F(EngineTest, CodecOperationsLogTheirEntryAndTheirMissingChannel) {
  constexpr int32_t kMissing = 57;
  TraceLines trace;
  ViECodec* codec = ViECodec::GetInterface(engine_);
  VideoCodec record;
  EXPECT_EQ(codec->GetSendCodec(kMissing, record), -1);
  EXPECT_EQ(codec->SendKeyFrame(kMissing), -1);
  EXPECT_EQ(codec->ForceIdrRequest(kMissing), -1);
  EXPECT_EQ(codec->SetResizeMode(kMissing, 1), -1);
  EXPECT_EQ(codec->SetImageScaleType(kMissing, 1), -1);
  EXPECT_EQ(base_->LastError(), kViECodecInvalidChannelId);
  codec->Release();
  const std::vector<std::string> lines = trace.Stop();
  for (const char* text : {"(videoChannel: 57)", "videoChannel:57", "No encoder for channel 57", "No channel 57",
                           "No encoder found for channel", "videoChannel: 57, enable: 1"}) {
    EXPECT_TRUE(Logged(lines, text)) << text;
  }
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) { return line.find(">(videoChannel: 57)") != std::string::npos; }),
      2);  // GetSendCodec and SendKeyFrame
}

// Engines built for the capture and render paths alone have no transport mode: they refuse channels, and
// before Init each kind of network operation logs its own refusal.
TEST(EngineWithoutTransportTest, RefusesChannelsAndLogsItsRefusals) {
  EngineParts parts;
  parts.processors = &MakeProcessor;
  VideoEngineImpl* engine = CreateVideoEngine(std::move(parts));
  ASSERT_NE(engine, nullptr);
  const int32_t instance_id = engine->shared().instance_id();
  TraceLines trace;
  ViEBase* base = ViEBase::GetInterface(engine);
  ViENetwork* network = ViENetwork::GetInterface(engine);
  EXPECT_EQ(network->SetLocalReceiver(0, 5000, 5001, nullptr), -1);
  EXPECT_EQ(base->LastError(), 12000);
  EXPECT_EQ(network->RegisterRecvDataHook(0, nullptr), -1);
  EXPECT_EQ(network->CloseDestSender(0), -1);
  ASSERT_EQ(base->Init(), 0);
  int32_t channel = -1;
  EXPECT_EQ(base->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), -1);
  EXPECT_EQ(base->CreateDecChannel(channel, ChannelDataType::kRtpAndRtcp), -1);
  const uint8_t packet[20] = {0x80, 96};
  EXPECT_EQ(network->IncomingPacket(packet, 20, 3, 5, false), 0);
  EXPECT_EQ(network->ReceivedRTPPacket(0, packet, 20), -1);
  EXPECT_EQ(base->LastError(), kViENetworkInvalidChannelId);
  // Another channel can still be tried: the refused ones gave their ids back.
  EXPECT_EQ(base->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), -1);
  VideoEngine* held = engine;
  VideoEngine* const held_before = held;
  EXPECT_FALSE(VideoEngine::Delete(held));
  base->Release();
  network->Release();
  EXPECT_TRUE(VideoEngine::Delete(held));
  EXPECT_EQ(held, nullptr);
  const std::vector<std::string> lines = trace.Stop();
  for (const char* text :
       {" - ViE instance %d not initialized", "ViE instance %d not initialized", "- ViE instance %d not initialized"}) {
    char line[64];
    std::snprintf(line, sizeof(line), text, instance_id);
    EXPECT_TRUE(Logged(lines, line)) << line;
  }
  EXPECT_TRUE(Logged(lines, "ViEBase ref count: 1"));
  char deleted[64];
  std::snprintf(deleted, sizeof(deleted), "VideoEngine::Delete( vie = 0x%p)", static_cast<void*>(held_before));
  EXPECT_TRUE(Logged(lines, deleted)) << deleted;
}

TEST_F(EngineTest, NetATESettingsForAMissingChannel) {
  constexpr int32_t kMissing = 57;
  uint32_t kbps = 0;
  EngineNotify notify;
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t result;
  } cases[] = {
      {"stream id", [&] { return base_->SetStreamIDLastest(kMissing, 7, 0); }, kViEBaseInvalidChannelId},
      {"set TMMBR", [&] { return base_->SetAssignedTMMBR(kMissing, 500, 900); }, kViEBaseInvalidChannelId},
      {"get TMMBR", [&] { return base_->GetAssignedTMMBR(kMissing, kbps); }, kViEBaseInvalidChannelId},
      {"recv TMMBR", [&] { return base_->RecvTmmbrCallback(kMissing, notify); }, kViEBaseInvalidChannelId},
      {"sender TMMBR", [&] { return base_->SenderTmmbrCallback(kMissing, notify); }, kViEBaseInvalidChannelId},
      {"RTCP", [&] { return base_->EnableRTCP(kMissing, true); }, -1},
      {"QRL mode", [&] { return base_->SetQRLConnectModeParam(kMissing, 1, 1); }, -1},
      // Settings without an answer do nothing for a missing channel.
      {"bit-rate range", [&] { return base_->SetNetATESendBitrateRange(kMissing, 100, 900); }, 0},
      {"FIR sequence", [&] { return base_->SetInitFirSeq(kMissing, 9); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.result);
  }
}

TEST_F(EngineTest, ProtectionSettingsNeedAnEncoderAndMissingChannelsAre12600) {
  ViERTP_RTCP* rtp = ViERTP_RTCP::GetInterface(engine_);
  int32_t enc = -1, dec = -1;
  ASSERT_EQ(base_->CreateChannel(enc, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(base_->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp), 0);
  EXPECT_EQ(rtp->SetNACKStatus(enc, true, 500), 0);
  EXPECT_EQ(rtp->SetNACKStatus(dec, true, 500), -1);  // applied to the channel, but there is no encoder
  EXPECT_EQ(base_->LastError(), kViERtpRtcpUnknownError);
  EXPECT_EQ(rtp->SetSECStatus(enc, true, 2, true), 0);
  EXPECT_EQ(rtp->SetFECLossRate(dec, 1, 0.1f, 3), -1);
  EXPECT_EQ(base_->LastError(), kViERtpRtcpUnknownError);
  EXPECT_EQ(rtp->SetLocalSSRC(42, 1, 2), -1);
  EXPECT_EQ(base_->LastError(), kViERtpRtcpInvalidChannelId);
  EXPECT_EQ(rtp->DeRegisterIDRRequestRec(42), 0);
  EXPECT_EQ(rtp->GetChrRcvRtpRtcpStatistics(dec, nullptr), -1);
  EXPECT_EQ(base_->LastError(), 0);  // a null record stores nothing
  rtp->Release();
}

VideoCodec NamedCodec(uint32_t type, const char* name, uint16_t width, uint16_t height, uint8_t pl_type = 96) {
  VideoCodec codec;
  codec.codecType = type;
  std::strncpy(codec.plName, name, sizeof(codec.plName) - 1);
  codec.width = width;
  codec.height = height;
  codec.plType = pl_type;
  return codec;
}

// A receive codec reaches the channel's decoder, and its transport learns the codec of its payload type, so
// that packets of a codec the stream switches to later are read by their own codec. RED and ULPFEC are taken
// without either.
// The first sequence number reaches a send object; a channel without one answers the failure.
TEST_F(EngineTest, TheFirstSequenceNumberNeedsASendObject) {
  int32_t enc = -1, dec = -1;
  ASSERT_EQ(base_->CreateChannel(enc, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(base_->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp), 0);
  EXPECT_EQ(base_->SetNetATESendRtpSeq(enc, 4321), 0);
  int32_t first_sequence = 0;
  manager().WithChannel(enc, [&](ViEChannel& channel) {
    first_sequence = static_cast<FakeTransport*>(channel.transport())->first_sequence;
    return 0;
  });
  EXPECT_EQ(first_sequence, 4321);
  EXPECT_EQ(base_->SetNetATESendRtpSeq(dec, 4321), -1);
}

TEST_F(EngineTest, AReceiveCodecIsRegisteredThroughTheChannel) {
  ViECodec* codec = ViECodec::GetInterface(engine_);
  int32_t dec = -1;
  ASSERT_EQ(base_->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp), 0);
  EXPECT_EQ(codec->SetReceiveCodec(dec, NamedCodec(kVideoCodecH265Dec, "H265", 1920, 1080, 100)), 0);
  EXPECT_EQ(codec->SetReceiveCodec(dec, NamedCodec(kVideoCodecRed, "red", 0, 0, 120)), 0);
  EXPECT_EQ(codec->SetReceiveCodec(dec, NamedCodec(kVideoCodecUlpfec, "ulpfec", 0, 0, 121)), 0);
  EXPECT_EQ(codec->SetReceiveCodec(dec, NamedCodec(kVideoCodecH264Dec, "H264", 1280, 720, 96)), 0);
  {
    ViEChannelManagerScoped scope(manager());
    ViEChannel* channel = scope.Channel(dec);
    const auto& transport = *static_cast<FakeTransport*>(channel->transport());
    EXPECT_EQ(transport.payload_codecs, (std::vector<std::pair<uint8_t, uint32_t>>{{100, 2}, {96, 1}}));
    const auto& decoder = static_cast<FakeFactory::IdleDecoder&>(channel->decode_road()->decoder());
    EXPECT_EQ(decoder.registered, (std::vector<uint8_t>{100, 96}));
  }
  codec->Release();
}

// Validation comes before the look-up: a record that passes reaches the (missing) channel and gets 12104.
TEST_F(EngineTest, CodecRecordsAreCheckedByNameTypeAndSize) {
  ViECodec* codec = ViECodec::GetInterface(engine_);
  struct Case {
    VideoCodec record;
    bool valid;
  };
  const Case cases[] = {
      {NamedCodec(kVideoCodecH264, "H265", 640, 480), false},
      {NamedCodec(kVideoCodecH264DecHard, "H264_INTEL", 640, 480), true},
      {NamedCodec(kVideoCodecH265Dec, "h265", 640, 480), false},   // case matters outside RED and ULPFEC
      {NamedCodec(20, "I420", 0, 0), true},                        // no lower bound on the size
      {NamedCodec(kVideoCodecRed, "rEd", 9000, 9000, 200), true},  // nothing else is checked for RED
      {NamedCodec(kVideoCodecRed, "re", 640, 480), false},
      {NamedCodec(kVideoCodecUlpfec, "ulpfec", 640, 480), true},
      {NamedCodec(kVideoCodecUnknown, "H264", 640, 480), false},
      {NamedCodec(4, "H264", 640, 480), false},
      {NamedCodec(kVideoCodecH264, "H264", 640, 480, 127), true},
      {NamedCodec(kVideoCodecH264, "H264", 640, 480, 128), false},
      {NamedCodec(kVideoCodecH264, "H264", 4096, 2400), true},
      {NamedCodec(kVideoCodecH264, "H264", 4097, 100), false},
      {NamedCodec(kVideoCodecH264, "H264", 2401, 2401), false},
      {NamedCodec(kVideoCodecH265Soft, "H265", 7680, 4800), true},
      {NamedCodec(kVideoCodecH265Soft, "H265", 7681, 4800), false},
      {NamedCodec(kVideoCodecH265Dec, "H265", 7680, 7680), true},
      {NamedCodec(kVideoCodecH265Dec, "H265", 7681, 7680), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.record.codecType << " " << c.record.plName << " " << c.record.width
                                    << "x" << c.record.height << " pt " << int{c.record.plType});
    const int32_t expected = c.valid ? kViECodecInvalidChannelId : kViECodecInvalidCodec;
    EXPECT_EQ(codec->SetReceiveCodec(4242, c.record), -1);
    EXPECT_EQ(base_->LastError(), expected);
    EXPECT_EQ(codec->SetSendCodec(4242, c.record, false, 0), -1);
    EXPECT_EQ(base_->LastError(), expected);
  }
  // The built-in list hands out records that pass the same checks; a number past it is a bad argument.
  VideoCodec listed;
  ASSERT_EQ(codec->GetCodec(0, listed), 0);
  EXPECT_EQ(codec->SetReceiveCodec(4242, listed), -1);
  EXPECT_EQ(base_->LastError(), kViECodecInvalidChannelId);
  EXPECT_EQ(codec->GetCodec(200, listed), -1);
  EXPECT_EQ(base_->LastError(), kViECodecInvalidArgument);
  const int32_t hardware = codec->IsSupportHardCodec(0);
  EXPECT_TRUE(hardware == 0 || hardware == 0x1000);
  EXPECT_EQ(codec->IsSupportHardCodec(0), hardware);
  codec->Release();
}

// A coder that keeps the registered send codec, so that the engine sees what it runs with.
struct KeepingCoder : EncoderCoding {
  explicit KeepingCoder(int* stops = nullptr) : stops(stops) {}
  int32_t Encode(const VideoFrame&) override { return 0; }
  int32_t RequestKeyFrame() override { return 0; }
  int32_t StopEncoding() override {
    if (stops != nullptr) ++*stops;
    return 0;
  }
  int32_t RegisterSendCodec(VideoCodec& codec) override {
    registered = codec;
    has_codec = true;
    return 0;
  }
  int32_t SendCodec(VideoCodec& codec) override {
    if (!has_codec) return -7;
    codec = registered;
    return 0;
  }
  int* stops;
  VideoCodec registered;
  bool has_codec = false;
};

TEST_F(EngineTest, SendCodecDerivesTheMaximumAndGuardsASharedEncoder) {
  ViECodec* codec = ViECodec::GetInterface(engine_);
  int32_t original = -1, copy = -1;
  ASSERT_EQ(base_->CreateChannel(original, ChannelDataType::kRtpAndRtcp), 0);
  ViEEncoder* encoder = EncoderOf(original);
  int stops = 0;
  encoder->SetCodingModule(std::make_unique<KeepingCoder>(&stops));

  VideoCodec record = NamedCodec(kVideoCodecH264, "H264", 640, 480);
  record.maxFramerate = 30;
  record.startBitrate = 500;
  record.maxBitrate = 0;
  VideoCodec sent;
  ASSERT_EQ(codec->SetSendCodec(original, record, false, 0), 0);
  ASSERT_EQ(codec->GetSendCodec(original, sent), 0);
  EXPECT_EQ(sent.maxBitrate, 9216u);  // 640 x 480 x 30 / 1000
  record.startBitrate = 10000;
  ASSERT_EQ(codec->SetSendCodec(original, record, false, 0), 0);
  ASSERT_EQ(codec->GetSendCodec(original, sent), 0);
  EXPECT_EQ(sent.maxBitrate, 10000u);  // never below the start rate
  EXPECT_FALSE(encoder->paused());

  // With a second channel on the encoder, rates may change but the size may not. The new channel starts
  // with the encoder's rates.
  ASSERT_EQ(base_->CreateChannelFromOriginal(copy, original), 0);
  {
    ViEChannelManagerScoped scope(manager());
    EXPECT_EQ(scope.Channel(copy)->sender().target_byte_rate(), 2u * 10000u * 1000u / 8u);
  }
  record.startBitrate = 800;
  EXPECT_EQ(codec->SetSendCodec(copy, record, false, 0), 0);
  VideoCodec resized = record;
  resized.width = 320;
  resized.height = 240;
  EXPECT_EQ(codec->SetSendCodec(copy, resized, false, 0), -1);
  EXPECT_EQ(base_->LastError(), kViECodecInUse);
  VideoCodec hardware = record;  // a hardware codec is another encoder, as a new size is
  hardware.bHardwareCodec = 1;
  EXPECT_EQ(codec->SetSendCodec(copy, hardware, false, 0), -1);
  EXPECT_EQ(base_->LastError(), kViECodecInUse);
  ASSERT_EQ(codec->GetSendCodec(original, sent), 0);
  EXPECT_EQ(sent.width, 640u);
  EXPECT_EQ(sent.startBitrate, 800u);
  EXPECT_FALSE(encoder->paused());
  // The resolution selector learns the codec family before anything can refuse the change, and keeps it.
  EXPECT_EQ(encoder->selector_flags(), std::make_pair(false, 0u));
  VideoCodec h265 = record;
  h265.codecType = kVideoCodecH265Soft;
  std::strncpy(h265.plName, "H265", sizeof(h265.plName) - 1);
  EXPECT_EQ(codec->SetSendCodec(copy, h265, false, 0), -1);
  EXPECT_EQ(base_->LastError(), kViECodecInUse);
  EXPECT_EQ(encoder->selector_flags(), std::make_pair(true, 0u));
  EXPECT_EQ(codec->SetSendCodec(copy, record, false, 0), 0);
  EXPECT_EQ(encoder->selector_flags(), std::make_pair(false, 0u));

  // Encoder-side operations need an encoder: a decoding channel has none.
  int32_t dec = -1;
  ASSERT_EQ(base_->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp), 0);
  EXPECT_EQ(codec->SendKeyFrame(dec), -1);
  EXPECT_EQ(base_->LastError(), kViECodecInvalidChannelId);
  EXPECT_EQ(codec->SetResizeMode(dec, 1), -1);
  EXPECT_EQ(codec->setDisplayMode(4242, 1), -1);
  EXPECT_EQ(base_->LastError(), kViECodecInvalidChannelId);
  EXPECT_EQ(codec->setNativeWindow(300, 0, 0), 0);  // above 255: no look-up at all
  EXPECT_EQ(codec->setNativeWindow(200, 0, 0), -1);

  EXPECT_EQ(base_->DeleteDecChannel(dec), 0);
  EXPECT_EQ(base_->DeleteChannel(copy), 0);
  EXPECT_EQ(stops, 0);  // still encoding for the original
  EXPECT_EQ(base_->DeleteChannel(original), 0);
  EXPECT_EQ(stops, 1);  // stopped before it went
  codec->Release();
}

TEST_F(EngineTest, AnEnlargedPictureTellsTheUpResampleCallbackOnce) {
  struct Counter : ViEUpResample {
    int32_t OnUpResample(int32_t) override {
      calls.fetch_add(1);
      return 0;
    }
    std::atomic<int> calls{0};
  } counter;
  ViECodec* codec = ViECodec::GetInterface(engine_);
  int32_t channel = -1, capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(base_->CreateChannel(channel, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
  ViEEncoder* encoder = EncoderOf(channel);
  auto coder = std::make_unique<CountingCoder>(*encoder);
  CountingCoder* counting = coder.get();
  encoder->SetCodingModule(std::move(coder));
  ASSERT_EQ(encoder->SetEncoder(TestCodec(640, 480)), 0);
  ASSERT_EQ(codec->SetUpResampleCallback(channel, &counter), 0);
  ASSERT_EQ(capture_->ConnectCaptureDevice(capture_id, channel), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);
  std::vector<uint8_t> picture(320 * 240 * 3 / 2, 100);
  CaptureCapability cap;
  cap.width = 320;
  cap.height = 240;
  cap.data_length = static_cast<uint32_t>(picture.size());
  for (int i = 0; i < 2; ++i) {
    clock_.AdvanceMs(40);
    ASSERT_EQ(capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap), 0);
    ASSERT_TRUE(WaitFor([&] { return counting->pictures.load() >= i + 1; }));
  }
  EXPECT_EQ(counter.calls.load(), 1);
  EXPECT_EQ(codec->SetUpResampleCallback(channel, nullptr), 0);
  ASSERT_EQ(capture_->DisconnectCaptureDevice(channel), 0);
  ASSERT_EQ(capture_->ReleaseCaptureDevice(capture_id), 0);
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
  codec->Release();
}

}  // namespace
}  // namespace ovx_engine
