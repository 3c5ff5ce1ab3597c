#include <gtest/gtest.h>

#include <vector>

#include "fake_codecs.h"
#include "support/simulated_clock.h"
#include "system_wrappers/video_frame.h"
#include "video_coding/send/generic_encoder.h"
#include "video_coding/video_coding_impl.h"

namespace ovx_engine {
namespace {

ovx_test::FakeEncoder* g_last_encoder = nullptr;
bool g_fail_hardware = false;

std::unique_ptr<VideoEncoder> FakeFactory(const Clock&, const VideoCodec& settings, int32_t) {
  if (g_fail_hardware && settings.codecType == kVideoCodecH264Intel) return nullptr;
  auto encoder = std::make_unique<ovx_test::FakeEncoder>();
  g_last_encoder = encoder.get();
  return encoder;
}

VideoCodec Codec(uint32_t type = kVideoCodecH264) {
  VideoCodec codec;
  codec.codecType = type;
  codec.plType = 122;
  codec.width = 640;
  codec.height = 360;
  codec.startBitrate = 500;
  codec.maxBitrate = 1000;
  codec.maxFramerate = 30;
  codec.keyFrameInterval = 100;
  return codec;
}

class CodingModuleSendTest : public ::testing::Test {
 protected:
  CodingModuleSendTest() : vcm_(1, kVcmSendChannel, clock_) {
    frame_.VerifyAndAllocate(640 * 360 * 3 / 2);
    frame_.SetLength(640 * 360 * 3 / 2);
    frame_.SetWidth(640);
    frame_.SetHeight(360);
    vcm_.codec_database().SetFactories(&FakeFactory, nullptr);
    vcm_.InitializeSender();
    vcm_.RegisterTransportCallback(&packetizer_);
  }
  void Start(uint32_t type = kVideoCodecH264) {
    VideoCodec codec = Codec(type);
    ASSERT_EQ(vcm_.RegisterSendCodec(&codec, 1, 1440), 0);
    ASSERT_EQ(vcm_.SetSessionStarting(1), 0);
  }
  int32_t Add() {
    clock_.AdvanceMs(33);
    frame_.SetTimeStamp(frame_.TimeStamp() + 3000);
    return vcm_.AddVideoFrame(frame_, nullptr);
  }

  ovx_test::SimulatedClock clock_;
  VideoCodingModuleImpl vcm_;
  ovx_test::RecordingPacketizer packetizer_;
  VideoFrame frame_;
};

TEST_F(CodingModuleSendTest, EncoderExistsOnlyOnceTheSessionStarts) {
  VideoCodec codec = Codec();
  ASSERT_EQ(vcm_.RegisterSendCodec(&codec, 1, 1440), 0);
  EXPECT_EQ(Add(), kVcmUninitialized);
  EXPECT_EQ(vcm_.SendCodec(&codec), kVcmUninitialized);
  ASSERT_EQ(vcm_.SetSessionStarting(1), 0);
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(packetizer_.count(), 1u);
  EXPECT_EQ(vcm_.SendCodec(), kVideoCodecH264);
}

TEST_F(CodingModuleSendTest, StartingWithoutASizeCreatesNothing) {
  VideoCodec codec = Codec();
  codec.width = 0;
  ASSERT_EQ(vcm_.RegisterSendCodec(&codec, 1, 1440), 0);
  EXPECT_EQ(vcm_.SetSessionStarting(1), 0);
  EXPECT_EQ(Add(), kVcmUninitialized);
}

TEST_F(CodingModuleSendTest, StartingAnUnsupportedCodecFails) {
  vcm_.codec_database().SetFactories(&VCMCodecDataBase::CreateBuiltInEncoder, nullptr);
  VideoCodec codec = Codec(kVideoCodecH265Hard);
  // Refused before the start, so that nothing is left for the start to fail on, and while started.
  EXPECT_EQ(vcm_.RegisterSendCodec(&codec, 1, 1440), kVcmEncoderNotCreated);
  EXPECT_EQ(vcm_.codec_database().RegisteredSendCodec(), nullptr);
  EXPECT_EQ(vcm_.SetSessionStarting(1), 0);
  EXPECT_EQ(vcm_.RegisterSendCodec(&codec, 1, 1440), kVcmEncoderNotCreated);
}

TEST_F(CodingModuleSendTest, HardwareEncoderFallsBackToSoftware) {
  g_fail_hardware = true;
  vcm_.SetSessionStarting(1);
  VideoCodec codec = Codec(kVideoCodecH264Intel);
  EXPECT_EQ(vcm_.RegisterSendCodec(&codec, 1, 1440), 0);
  EXPECT_EQ(codec.codecType, kVideoCodecH264);
  EXPECT_EQ(vcm_.SendCodec(), kVideoCodecH264);
  g_fail_hardware = false;
}

TEST_F(CodingModuleSendTest, EmptyFrameTypePausesEncoding) {
  Start();
  vcm_.FrameTypeRequest(kFrameEmpty);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Add(), 0);
  EXPECT_EQ(packetizer_.count(), 0u);
  vcm_.FrameTypeRequest(kVideoFrameDelta);
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(packetizer_.count(), 1u);
}

TEST_F(CodingModuleSendTest, TrafficShapingDropsOrSendsEmptyFrames) {
  Start();
  packetizer_.shaping_drop = 1;
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(g_last_encoder->requested.size(), 0u);
  EncoderStatistics stats;
  vcm_.GetChrEncoderStatistics(&stats);
  EXPECT_EQ(stats.trafficShapingDrops, 1u);
  vcm_.EnableEmptyFrame(1);
  vcm_.FrameTypeRequest(kVideoFrameKey);
  EXPECT_EQ(Add(), 0);
  ASSERT_EQ(g_last_encoder->requested.size(), 1u);
  EXPECT_EQ(g_last_encoder->requested[0], kEncDeltaFrame);  // dropping: a delta, the key request waits
  EXPECT_EQ(g_last_encoder->last_extra, 1);
  packetizer_.shaping_drop = 0;
  clock_.AdvanceMs(2000);
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(g_last_encoder->requested.back(), kEncKeyFrame);
}

TEST_F(CodingModuleSendTest, DataConferenceQuestionIntervals) {
  Start(kVideoCodecH265Hard);
  vcm_.SetDataConfFlag(1);
  packetizer_.data_conf_drop = 1;
  EXPECT_EQ(Add(), 0);  // first: 500
  clock_.AdvanceMs(267);
  EXPECT_EQ(Add(), 0);  // 300 after the drop
  clock_.AdvanceMs(4967);
  EXPECT_EQ(Add(), 0);  // cut to 1000
  EXPECT_EQ(packetizer_.intervals, (std::vector<uint32_t>{500, 300, 1000}));
}

TEST_F(CodingModuleSendTest, BitrateDropFlagAndExternalStreamControl) {
  Start();
  vcm_.media_optimization().RaiseDropRequest();
  vcm_.SetExternalStreamCtrl(1);
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(g_last_encoder->requested.size(), 1u);  // no question asked
  EXPECT_TRUE(vcm_.media_optimization().DropRequestRaised());
  vcm_.SetExternalStreamCtrl(0);
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(g_last_encoder->requested.size(), 1u);  // dropped for the bit rate
  EXPECT_FALSE(vcm_.media_optimization().DropRequestRaised());
}

TEST_F(CodingModuleSendTest, FailedKeyFrameIsRequestedAgain) {
  Start();
  clock_.AdvanceMs(2000);
  vcm_.FrameTypeRequest(kVideoFrameKey);
  g_last_encoder->encode_result = -1;
  EXPECT_EQ(Add(), -1);
  g_last_encoder->encode_result = 0;
  clock_.AdvanceMs(2000);
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(g_last_encoder->requested.back(), kEncKeyFrame);
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(g_last_encoder->requested.back(), kEncDeltaFrame);
}

// A key frame asked for while a delta frame is being coded is served by the next frame, even when that
// coding fails.
TEST_F(CodingModuleSendTest, AKeyFrameAskedForDuringAFailedEncodeIsKept) {
  Start();
  clock_.AdvanceMs(2000);
  EXPECT_EQ(Add(), 0);  // the first key frame
  g_last_encoder->encode_result = -1;
  g_last_encoder->during_encode = [&] { vcm_.FrameTypeRequest(kVideoFrameKey); };
  EXPECT_EQ(Add(), -1);
  EXPECT_EQ(g_last_encoder->requested.back(), kEncDeltaFrame);
  g_last_encoder->encode_result = 0;
  g_last_encoder->during_encode = nullptr;
  clock_.AdvanceMs(2000);
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(g_last_encoder->requested.back(), kEncKeyFrame);
}

// A key frame asked for within a second of the last one is served by it, unless the receiver lost the frames
// coded since.
TEST_F(CodingModuleSendTest, OnlyAResyncKeyFrameComesWithinASecondOfTheLast) {
  Start();
  clock_.AdvanceMs(2000);
  vcm_.FrameTypeRequest(kVideoFrameKey);
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(g_last_encoder->requested.back(), kEncKeyFrame);
  vcm_.FrameTypeRequest(kVideoFrameKey);
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(g_last_encoder->requested.back(), kEncDeltaFrame);
  EXPECT_EQ(vcm_.ResyncKeyFrameRequest(), 0);
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(g_last_encoder->requested.back(), kEncKeyFrame);
  EXPECT_EQ(Add(), 0);
  EXPECT_EQ(g_last_encoder->requested.back(), kEncDeltaFrame);
}

TEST_F(CodingModuleSendTest, ProtectionMethodsAndResize) {
  EXPECT_EQ(vcm_.SetVideoProtection(3, 1), kVcmBadArgument);
  EXPECT_EQ(vcm_.SetVideoProtection(2, 1), 0);
  EXPECT_EQ(vcm_.SetVideoProtection(0, 1), 0);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(vcm_.GetEncResizeResolution(1280, 720, 0, &w, &h), kVcmError);
  EXPECT_EQ(w, 1280u);
  EXPECT_EQ(vcm_.GetEncResizeResolution(1280, 720, 3, &w, &h), kVcmError);
  EXPECT_EQ(w, 426u);
  EXPECT_EQ(h, 240u);
}

TEST_F(CodingModuleSendTest, SendCodecChangeSetsRatesAndSize) {
  Start();
  VideoCodec change = Codec();
  change.width = 320;
  change.height = 180;
  change.maxFramerate = 15;
  change.sendBitrate = 250;
  EXPECT_EQ(vcm_.SetSendCodec(&change), 0);
  EXPECT_EQ(g_last_encoder->last_rate, 250u);
  EXPECT_EQ(g_last_encoder->last_fps, 15u);
  VideoCodec now;
  ASSERT_EQ(vcm_.SendCodec(&now), 0);
  EXPECT_EQ(now.width, 320);
  EXPECT_EQ(now.startBitrate, 250u);
}

// An encoder that cannot take SVC or 1280 x 720: a refused change of a running session must leave its
// encoder encoding, with the settings it had.
struct RefusingEncoder : ovx_test::FakeEncoder {
  int32_t InitEncode(const VideoCodec* settings, int32_t cores, uint32_t payload, uint32_t extra) override {
    ovx_test::FakeEncoder::InitEncode(settings, cores, payload, extra);
    return settings->codecType == kVideoCodecH264Svc || settings->width == 1280 ? -1 : 0;
  }
};
std::vector<RefusingEncoder*> g_refusing;

std::unique_ptr<VideoEncoder> RefusingFactory(const Clock&, const VideoCodec&, int32_t) {
  auto encoder = std::make_unique<RefusingEncoder>();
  g_refusing.push_back(encoder.get());
  return encoder;
}

TEST_F(CodingModuleSendTest, ARefusedChangeKeepsTheRunningEncoder) {
  struct Case {
    const char* what;
    uint32_t type;
    uint16_t width, height;
  };
  // A new codec type needs a new encoder; a new size is given to the one that runs.
  for (const Case& c : {Case{"svc", kVideoCodecH264Svc, 640, 360}, Case{"size", kVideoCodecH264, 1280, 720}}) {
    SCOPED_TRACE(c.what);
    g_refusing.clear();
    VideoCodingModuleImpl vcm(2, kVcmSendChannel, clock_);
    vcm.codec_database().SetFactories(&RefusingFactory, nullptr);
    vcm.InitializeSender();
    ovx_test::RecordingPacketizer packetizer;
    vcm.RegisterTransportCallback(&packetizer);
    VideoCodec codec = Codec();
    ASSERT_EQ(vcm.RegisterSendCodec(&codec, 1, 1440), 0);
    ASSERT_EQ(vcm.SetSessionStarting(1), 0);
    auto add = [&] {
      clock_.AdvanceMs(33);
      frame_.SetTimeStamp(frame_.TimeStamp() + 3000);
      return vcm.AddVideoFrame(frame_, nullptr);
    };
    ASSERT_EQ(add(), 0);
    // The last one made: the registration tried one while the session was not running yet.
    ASSERT_FALSE(g_refusing.empty());
    RefusingEncoder* running = g_refusing.back();
    ASSERT_EQ(vcm.codec_database().encoder()->encoder(), running);

    VideoCodec change = Codec(c.type);
    change.plType = 100;
    change.width = c.width;
    change.height = c.height;
    EXPECT_EQ(vcm.RegisterSendCodec(&change, 1, 1440), kVcmEncoderNotCreated);

    // Still the first encoder, initialised last with the settings it ran with, and encoding.
    ASSERT_NE(vcm.codec_database().encoder(), nullptr);
    EXPECT_EQ(vcm.codec_database().encoder()->encoder(), running);
    EXPECT_EQ(running->last_settings.width, 640);
    EXPECT_EQ(running->last_settings.codecType, kVideoCodecH264);
    const size_t encoded = running->requested.size();
    EXPECT_EQ(add(), 0);
    EXPECT_EQ(add(), 0);
    EXPECT_EQ(running->requested.size(), encoded + 2);
    EXPECT_EQ(packetizer.count(), 3u);
    EXPECT_EQ(packetizer.last_payload_type, 122);
    VideoCodec now;
    ASSERT_EQ(vcm.SendCodec(&now), 0);
    EXPECT_EQ(now.codecType, kVideoCodecH264);
    EXPECT_EQ(now.width, 640);
    EXPECT_EQ(now.plType, 122);
    EXPECT_EQ(vcm.SendCodec(), kVideoCodecH264);

    // Settings that work still replace it.
    VideoCodec smaller = Codec();
    smaller.width = 320;
    smaller.height = 180;
    EXPECT_EQ(vcm.RegisterSendCodec(&smaller, 1, 1440), 0);
    ASSERT_EQ(vcm.SendCodec(&now), 0);
    EXPECT_EQ(now.width, 320);
  }
}

// A session that is not running refuses settings it could not start with, at once: the start that follows
// must go on with the settings that were taken before, on a new module and on one stopped after a session.
TEST_F(CodingModuleSendTest, AStoppedSessionRefusesSettingsItCouldNotStartWith) {
  for (const bool ran_before : {false, true}) {
    SCOPED_TRACE(ran_before ? "stopped after a session" : "never started");
    g_refusing.clear();
    VideoCodingModuleImpl vcm(2, kVcmSendChannel, clock_);
    vcm.codec_database().SetFactories(&RefusingFactory, nullptr);
    vcm.InitializeSender();
    ovx_test::RecordingPacketizer packetizer;
    vcm.RegisterTransportCallback(&packetizer);
    auto add = [&] {
      clock_.AdvanceMs(33);
      frame_.SetTimeStamp(frame_.TimeStamp() + 3000);
      return vcm.AddVideoFrame(frame_, nullptr);
    };
    VideoCodec codec = Codec();
    ASSERT_EQ(vcm.RegisterSendCodec(&codec, 1, 1440), 0);
    if (ran_before) {
      ASSERT_EQ(vcm.SetSessionStarting(1), 0);
      ASSERT_EQ(add(), 0);
      ASSERT_EQ(vcm.SetSessionStarting(0), 0);
    }

    VideoCodec svc = Codec(kVideoCodecH264Svc);
    svc.plType = 100;
    EXPECT_EQ(vcm.RegisterSendCodec(&svc, 1, 1440), kVcmEncoderNotCreated);
    const VideoCodec* registered = vcm.codec_database().RegisteredSendCodec();
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->codecType, kVideoCodecH264);
    EXPECT_EQ(registered->plType, 122);
    // A new module still makes its encoder only at the start.
    if (!ran_before) {
      EXPECT_EQ(add(), kVcmUninitialized);
    }

    ASSERT_EQ(vcm.SetSessionStarting(1), 0);
    const size_t sent = packetizer.count();
    EXPECT_EQ(add(), 0);
    EXPECT_EQ(packetizer.count(), sent + 1);
    EXPECT_EQ(packetizer.last_payload_type, 122);
    VideoCodec now;
    ASSERT_EQ(vcm.SendCodec(&now), 0);
    EXPECT_EQ(now.codecType, kVideoCodecH264);
    ASSERT_NE(vcm.codec_database().encoder(), nullptr);
    EXPECT_EQ(static_cast<RefusingEncoder*>(vcm.codec_database().encoder()->encoder())->last_settings.codecType,
              kVideoCodecH264);

    // Settings that work are still taken while stopped, and the next start encodes with them.
    ASSERT_EQ(vcm.SetSessionStarting(0), 0);
    VideoCodec smaller = Codec();
    smaller.width = 320;
    smaller.height = 180;
    EXPECT_EQ(vcm.RegisterSendCodec(&smaller, 1, 1440), 0);
    ASSERT_EQ(vcm.SetSessionStarting(1), 0);
    ASSERT_EQ(vcm.SendCodec(&now), 0);
    EXPECT_EQ(now.width, 320);
  }
}

// Pictures still reach a session that was stopped (its capture stays connected), sized for the settings
// registered last: the encoder kept from the session must code them with those settings, not with the size
// it was made for, which it would refuse.
TEST_F(CodingModuleSendTest, AStoppedSessionCodesWithTheSettingsRegisteredLast) {
  Start();
  ASSERT_EQ(Add(), 0);
  ASSERT_EQ(vcm_.SetSessionStarting(0), 0);
  VideoCodec larger = Codec();
  larger.width = 704;
  larger.height = 576;
  ASSERT_EQ(vcm_.RegisterSendCodec(&larger, 1, 1440), 0);
  VideoFrame picture;
  picture.VerifyAndAllocate(704 * 576 * 3 / 2);
  picture.SetLength(704 * 576 * 3 / 2);
  picture.SetWidth(704);
  picture.SetHeight(576);
  clock_.AdvanceMs(33);
  picture.SetTimeStamp(frame_.TimeStamp() + 3000);
  ASSERT_EQ(vcm_.AddVideoFrame(picture, nullptr), 0);
  ASSERT_NE(g_last_encoder, nullptr);
  EXPECT_EQ(g_last_encoder->last_frame.width, 704u);
  EXPECT_EQ(g_last_encoder->last_settings.width, 704);
  EXPECT_EQ(g_last_encoder->last_settings.height, 576);
}

TEST_F(CodingModuleSendTest, StatusAndStatisticsTimers) {
  Start();
  EXPECT_EQ(vcm_.TimeUntilNextProcess(), 1000 - 0);
  for (int i = 0; i < 30; ++i) Add();
  clock_.AdvanceMs(10);
  EXPECT_EQ(vcm_.TimeUntilNextProcess(), 0);
  EXPECT_EQ(vcm_.Process(), 0);
  int32_t fps = 0, kbps = 0, interval = 0;
  vcm_.GetCurrentSendRates(0, &fps, &kbps, &interval);
  EXPECT_EQ(interval, 1000);
  EXPECT_GT(fps, 25);
  EXPECT_GT(kbps, 0);
}

}  // namespace
}  // namespace ovx_engine
