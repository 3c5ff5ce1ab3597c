/*
 * Tests the sending path around one encoder, then the database that chooses and builds encoders
 * and decoders. In the first half a frame goes through the generic encoder to a fake codec, whose
 * output returns through the encoded-frame callback to a recording packetizer and to media
 * optimisation. Simulated time moves only when a test advances it, which makes the key-frame
 * timing exact. The second half plugs counting factories into the database to see when a codec
 * instance is kept, rebuilt or replaced by a fallback. Those counters are global, so a test sets
 * them before it relies on them.
 */
#include <gtest/gtest.h>

#include "fake_codecs.h"
#include "support/simulated_clock.h"
#include "video_coding/codec_database.h"
#include "video_coding/codecs/h264_decoder.h"
#include "video_coding/codecs/h265_decoder.h"
#include "video_coding/media_opt/media_optimization.h"
#include "video_coding/send/generic_encoder.h"

namespace ovx_engine {
namespace {

// The key-frame interval is in seconds. The rest is a valid 640x360 H.264 setup that tests change
// field by field.
VideoCodec H264Settings(uint32_t key_interval_s = 10) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.plType = 122;
  codec.width = 640;
  codec.height = 360;
  codec.startBitrate = 500;
  codec.maxBitrate = 1000;
  codec.maxFramerate = 30;
  codec.keyFrameInterval = key_interval_s;
  return codec;
}

// Member order matters: members are built in the order declared, and media_ needs clock_,
// callback_ needs media_, and encoder_ needs clock_ and fake_. Destruction runs the other way, so
// the encoder goes before what it points to.
class GenericEncoderTest : public ::testing::Test {
 protected:
  GenericEncoderTest() : media_(clock_, 0), callback_(0, &media_), encoder_(clock_, &fake_, 0) {
    callback_.SetTransport(&packetizer_);
  }
  void Init(uint32_t key_interval_s) {
    const VideoCodec codec = H264Settings(key_interval_s);
    encoder_.RegisterEncodeCallback(&callback_);
    // A failed ASSERT leaves only this helper; the calling test would carry on.
    ASSERT_EQ(encoder_.InitEncode(&codec, 1, 1440), 0);
  }
  // Encode takes the type by pointer and may change it. The value returned here is therefore the
  // type the frame was really coded as, not the one asked for.
  FrameType EncodeAs(FrameType requested) {
    RawImage frame;
    frame.buffer = pixels_;
    frame.width = 640;
    frame.height = 360;
    frame.length = sizeof(pixels_);
    FrameType type = requested;
    encoder_.Encode(frame, nullptr, &type, 0);
    return type;
  }

  ovx_test::SimulatedClock clock_;
  ovx_test::FakeEncoder fake_;
  ovx_test::RecordingPacketizer packetizer_;
  VCMMediaOptimization media_;
  VCMEncodedFrameCallback callback_;
  VCMGenericEncoder encoder_;
  // Far too small for 640x360, but the fake encoder only checks that the pointer is not null, and
  // the frame's length states the true size.
  uint8_t pixels_[16] = {};
};

// A key frame asked for within a second of the last one waits for the first picture a second after it; it is
// never dropped.
TEST_F(GenericEncoderTest, KeyFramesAreRationedDeferredAndPeriodic) {
  Init(10);
  EXPECT_EQ(EncodeAs(kVideoFrameDelta), kVideoFrameDelta);  // the first encode keeps the request
  EXPECT_EQ(EncodeAs(kVideoFrameKey), kVideoFrameDelta);    // and starts the key-frame clock
  clock_.AdvanceMs(500);
  EXPECT_EQ(EncodeAs(kVideoFrameDelta), kVideoFrameDelta);  // held back
  clock_.AdvanceMs(600);
  EXPECT_EQ(EncodeAs(kVideoFrameDelta), kVideoFrameKey);  // the held-back request
  EXPECT_EQ(EncodeAs(kVideoFrameDelta), kVideoFrameDelta);
  clock_.AdvanceMs(1100);
  EXPECT_EQ(EncodeAs(kVideoFrameKey), kVideoFrameKey);
  // The last key frame went out at 2200 ms, so this frame at 12200 ms falls exactly on the
  // ten-second interval: reaching it is enough.
  clock_.AdvanceMs(10000);
  EXPECT_EQ(EncodeAs(kVideoFrameDelta), kVideoFrameKey);  // the key-frame interval elapsed
  // Checks the codec's side as well: the types arrive there in the encoder's own numbering, and
  // the deferred request appears as a delta frame first.
  EXPECT_EQ(fake_.requested, (std::vector<int32_t>{kEncDeltaFrame, kEncDeltaFrame, kEncDeltaFrame, kEncKeyFrame,
                                                   kEncDeltaFrame, kEncKeyFrame, kEncKeyFrame}));
}

TEST_F(GenericEncoderTest, ZeroIntervalMeansKeyFramesOnly) {
  Init(0);
  EXPECT_EQ(EncodeAs(kVideoFrameDelta), kVideoFrameKey);
  // Only 33 ms after a key frame, so the one-second spacing of the test above does not apply when
  // the interval is zero.
  clock_.AdvanceMs(33);
  EXPECT_EQ(EncodeAs(kVideoFrameDelta), kVideoFrameKey);
}

TEST_F(GenericEncoderTest, EncodedFramesReachThePacketizerWithTheirTypeAndSizeClass) {
  struct Row {
    int32_t encoder_type;
    uint32_t width, height;
    FrameType sent;
    uint32_t size_class;
  };
  // The rows pin the type mapping and the size-class borders: 360x480 is still class 1 while
  // 361x480, one column wider, is class 0. Encoder types 4 and 7 are sent as kFrameEmpty, not held
  // back.
  const Row rows[] = {{0, 640, 360, kVideoFrameKey, 0},
                      {1, 144, 176, kVideoFrameDelta, 2},
                      {3, 360, 480, kVideoFrameRefDelta, 1},
                      {4, 361, 480, kFrameEmpty, 0},
                      {7, 320, 240, kFrameEmpty, 1}};
  uint8_t data[10] = {};
  for (const Row& row : rows) {
    EncodedImage image(data, sizeof(data), sizeof(data));
    image._frameType = row.encoder_type;
    image._width = row.width;
    image._height = row.height;
    EXPECT_EQ(callback_.Encoded(image, nullptr, nullptr), 0);
  }
  // An ASSERT, because the loop below indexes both vectors up to 5.
  ASSERT_EQ(packetizer_.types.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(packetizer_.types[i], rows[i].sent) << i;
    EXPECT_EQ(packetizer_.size_classes[i], rows[i].size_class) << i;
  }
  // With the transport detached the callback reports an error instead of calling through a null
  // pointer.
  callback_.SetTransport(nullptr);
  EncodedImage image(data, sizeof(data), sizeof(data));
  EXPECT_EQ(callback_.Encoded(image, nullptr, nullptr), kVcmUninitialized);
}

TEST_F(GenericEncoderTest, PacketizerDropRequestReachesMediaOptimisation) {
  uint8_t data[10] = {};
  EncodedImage image(data, sizeof(data), sizeof(data));
  // SendData writes this into its drop_request output. The callback passes it on to media
  // optimisation, where taking the request also clears it, hence true and then false.
  packetizer_.request_drop = 1;
  callback_.Encoded(image, nullptr, nullptr);
  EXPECT_TRUE(media_.TakeDropRequest());
  EXPECT_FALSE(media_.TakeDropRequest());
  // A failing send comes back unchanged as the callback's own result.
  packetizer_.send_result = -5;
  EXPECT_EQ(callback_.Encoded(image, nullptr, nullptr), -5);
}

TEST_F(GenericEncoderTest, ResizeResolution) {
  Init(10);
  uint32_t w = 0, h = 0;
  // A level of 0 is refused, yet the outputs are still filled with the input size.
  EXPECT_EQ(encoder_.GetResizeResolution(1280, 720, 0, &w, &h), -1);
  EXPECT_EQ(w, 1280u);
  EXPECT_EQ(h, 720u);
  // Here each side becomes a third: 720 / 3 is 240, and 1280 / 3 = 426.67 is cut to 426.
  EXPECT_EQ(encoder_.GetResizeResolution(1280, 720, 3, &w, &h), 0);
  EXPECT_EQ(w, 426u);
  EXPECT_EQ(h, 240u);
}

// ---- Codec database ----

int g_encoders_created = 0;
// Globals, because the factories below are plain functions with no object to keep a count in.
int g_decoders_created = 0;
int g_decoder_init_failures = 0;

class FailingDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec* settings, int32_t) override {
    types.push_back(settings->codecType);
    // The comparison uses the value before the decrement. Set to 1, the first call sees 1 and
    // fails, the second sees 0 and succeeds; going below zero still means success.
    return g_decoder_init_failures-- > 0 ? -1 : 0;
  }
  int32_t Decode(const EncodedImage&, DecodedSizeInfo*, const FragmentationHeader*, const CodecSpecificInfo*, int64_t,
                 uint8_t) override {
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Reset() override { return 0; }
  const RawImage* GetLastDecodedImage() const override { return &image; }
  RawImage image;
  static std::vector<uint32_t> types;
};
std::vector<uint32_t> FailingDecoder::types;

std::unique_ptr<VideoEncoder> CountingEncoderFactory(const Clock&, const VideoCodec&, int32_t) {
  ++g_encoders_created;
  return std::make_unique<ovx_test::FakeEncoder>();
}
std::unique_ptr<VideoDecoder> CountingDecoderFactory(const Clock&, const VideoCodec&, int32_t) {
  ++g_decoders_created;
  return std::make_unique<FailingDecoder>();
}

TEST(CodecDataBase, BuiltInList) {
  VideoCodec codec;
  EXPECT_EQ(VCMCodecDataBase::Codec(0, &codec), 0);
  EXPECT_STREQ(codec.plName, "H264");
  EXPECT_EQ(codec.plType, 122);
  EXPECT_EQ(codec.codecSpecific.H264.maxWidth, 1920);
  EXPECT_EQ(codec.maxBitrate, 36495u);
  EXPECT_EQ(VCMCodecDataBase::Codec(31, &codec), 0);
  EXPECT_STREQ(codec.plName, "H265_AUTO");
  // These ids fail but clear the record first, whereas 33 below fails without touching it.
  for (int id : {4, 32}) {
    EXPECT_EQ(VCMCodecDataBase::Codec(id, &codec), -4) << id;
    EXPECT_EQ(codec.codecType, 0u);
    EXPECT_EQ(codec.plName[0], 0);
  }
  codec.width = 77;
  EXPECT_EQ(VCMCodecDataBase::Codec(33, &codec), -4);
  EXPECT_EQ(codec.width, 77);  // untouched
}

TEST(CodecDataBase, SendCodecChecksAndDerivedMaximum) {
  ovx_test::SimulatedClock clock;
  VCMCodecDataBase db(clock, 1);
  VideoCodec codec = H264Settings();
  codec.width = 352;
  codec.height = 288;
  codec.startBitrate = 200;
  // Zero asks the database to derive the maximum from rate and size: 30 * 352 * 288 / 1000 = 3041.
  codec.maxBitrate = 0;
  EXPECT_EQ(db.RegisterSendCodec(nullptr, 1, 0), -7);
  VideoCodec bad = codec;
  bad.plType = 0;
  EXPECT_EQ(db.RegisterSendCodec(&bad, 1, 0), -4);
  bad = codec;
  bad.codecType = kVideoCodecUnknown;
  EXPECT_EQ(db.RegisterSendCodec(&bad, 1, 0), -4);
  EXPECT_EQ(db.RegisterSendCodec(&codec, 1, 0), 0);
  EXPECT_EQ(db.RegisteredSendCodec()->maxBitrate, 3041u);
  EXPECT_EQ(db.SendCodec(&codec), -7);  // no encoder yet
  // The largest rate and size the record can hold: the product passes 32 bits before the division.
  codec.maxFramerate = 255;
  codec.width = 65535;
  codec.height = 65535;
  EXPECT_EQ(db.RegisterSendCodec(&codec, 1, 0), 0);
  // The product is 1,095,183,237,375, and the quotient 1,095,183,237 fits in 32 bits again. The
  // ull suffix keeps the expected value from wrapping in the same place.
  EXPECT_EQ(db.RegisteredSendCodec()->maxBitrate, uint32_t{255ull * 65535 * 65535 / 1000});
}

TEST(CodecDataBase, EncoderKeptOrRebuiltByType) {
  ovx_test::SimulatedClock clock;
  VCMCodecDataBase db(clock, 1);
  db.SetFactories(&CountingEncoderFactory, nullptr);
  g_encoders_created = 0;
  VideoCodec codec = H264Settings();
  db.RegisterSendCodec(&codec, 1, 0);
  ASSERT_NE(db.SetEncoder(&codec, nullptr, nullptr, nullptr), nullptr);
  codec.startBitrate = 900;
  codec.width = 1280;
  db.SetEncoder(&codec, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_encoders_created, 1);  // the software encoder rebuilds its own instance
  codec.codecType = kVideoCodecH264Svc;
  db.SetEncoder(&codec, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_encoders_created, 2);
  codec.startBitrate = 300;
  db.SetEncoder(&codec, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_encoders_created, 2);  // rates alone keep it
  // The same kind of size change left the kVideoCodecH264 encoder in place above; for
  // kVideoCodecH264Svc it takes a new instance.
  codec.width = 640;
  db.SetEncoder(&codec, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_encoders_created, 3);
}

TEST(CodecDataBase, H265EncodersAreNotSupportedYet) {
  ovx_test::SimulatedClock clock;
  VCMCodecDataBase db(clock, 1);
  VideoCodec codec = H264Settings();
  // No factory is set here, so the database's built-in choice is tested, and null is its answer
  // for this type.
  codec.codecType = kVideoCodecH265Soft;
  db.RegisterSendCodec(&codec, 1, 0);
  EXPECT_EQ(db.SetEncoder(&codec, nullptr, nullptr, nullptr), nullptr);
}

TEST(CodecDataBase, DecoderSelectionAndHardwareFallback) {
  ovx_test::SimulatedClock clock;
  VCMCodecDataBase db(clock, 1);
  db.SetFactories(nullptr, &CountingDecoderFactory);
  g_decoders_created = 0;
  FailingDecoder::types.clear();
  VideoCodec codec;
  codec.codecType = kVideoCodecH264DecHard;
  codec.plType = 122;
  codec.bHardwareCodec = 1;
  ASSERT_EQ(db.RegisterReceiveCodec(&codec, 1, 0), 0);
  // Exactly one initialisation fails: the hardware attempt uses it up and the software decoder
  // starts normally.
  g_decoder_init_failures = 1;
  ASSERT_NE(db.SetDecoder(122, nullptr, nullptr), nullptr);
  EXPECT_EQ(g_decoders_created, 2);  // the hardware attempt failed, software was built
  // The stored settings follow the fallback, so they describe the decoder in use and not the one
  // requested.
  EXPECT_EQ(db.receive_codec().bHardwareCodec, 0u);
  EXPECT_EQ(db.SetDecoder(122, nullptr, nullptr), db.decoder());
  EXPECT_EQ(g_decoders_created, 2);                              // same payload type: nothing new
  EXPECT_EQ(db.SetDecoder(99, nullptr, nullptr), db.decoder());  // unregistered: the current one stays
  // Re-registering the current payload type clears it, so the next frame builds a new decoder.
  db.RegisterReceiveCodec(&codec, 1, 0);
  // The codec record still asks for hardware, but no failure is left to spend, so the first
  // attempt succeeds and the count rises by one only.
  db.SetDecoder(122, nullptr, nullptr);
  EXPECT_EQ(g_decoders_created, 3);
}

TEST(CodecDataBase, H265ReceiveTypesGetTheH265Decoder) {
  ovx_test::SimulatedClock clock;
  for (uint32_t type : {kVideoCodecH265Dec, kVideoCodecH265DecHard, kVideoCodecH265DecHard2}) {
    VideoCodec codec;
    codec.codecType = type;
    auto decoder = VCMCodecDataBase::CreateBuiltInDecoder(clock, codec, 0);
    // dynamic_cast gives null for any other class, so this checks the decoder's real type and not
    // merely that one was built.
    EXPECT_NE(dynamic_cast<H265SoftDecoder*>(decoder.get()), nullptr) << type;
  }
  VideoCodec h264;
  h264.codecType = kVideoCodecH264Dec;
  // The temporary unique_ptr lives to the end of the full expression, so the decoder still exists
  // while the cast inspects it.
  EXPECT_NE(dynamic_cast<H264Decoder*>(VCMCodecDataBase::CreateBuiltInDecoder(clock, h264, 0).get()), nullptr);
}

}  // namespace
}  // namespace ovx_engine
