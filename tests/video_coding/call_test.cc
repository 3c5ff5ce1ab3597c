// Real pictures through the coding module, the built-in H.264 encoder, NetATE and the built-in decoder.
#include <gtest/gtest.h>

#include "coding_call.h"

namespace ovx_engine {
namespace {

using coding_call::Call;

TEST(CodingCall, Call640x360) {
  Call call;
  call.Start(640, 360, 1500);
  for (int i = 0; i < 60; ++i) call.SendPicture(640, 360, i);
  int count = 0;
  const double psnr = call.MeanPsnr(640, 360, &count);
  EXPECT_GE(count, 55);
  // The scene's fine-detail band keeps the encoder near 30 dB at this rate; a wrong or damaged picture
  // lies far below.
  EXPECT_GT(psnr, 27.0);
  RecordProperty("psnr_640x360_x100", static_cast<int>(psnr * 100));
}

// With temporal layers the pictures that nothing predicts from are shown too, not only the reference ones.
TEST(CodingCall, LayeredCallsShowEveryPicture) {
  for (uint32_t scale_p : {1u, 3u}) {
    Call call;
    call.Start(640, 360, 1500, scale_p);
    for (int i = 0; i < 60; ++i) call.SendPicture(640, 360, i);
    int count = 0;
    EXPECT_GT(call.MeanPsnr(640, 360, &count), 27.0) << scale_p;
    EXPECT_GE(count, 55) << scale_p;
  }
}

// The SVC codec type (its slices behind prefix NAL units) and long-term references on a clean link: every
// picture is shown, and the receiver never asks for a key frame. The SVC type codes without a layer pattern
// too, as one layer.
TEST(CodingCall, SvcAndLongTermReferenceCallsShowEveryPicture) {
  struct Case {
    const char* name;
    uint32_t scale_p;
    coding_call::Coding coding;
  };
  const Case cases[] = {
      {"svc, 3 layers", 3, {.svc = true}},
      {"svc, no layer pattern", 0, {.svc = true}},
      {"long-term references", 0, {.ltr = true}},
      {"long-term references, 3 layers", 3, {.ltr = true}},
      {"svc with long-term references", 0, {.svc = true, .ltr = true}},
  };
  constexpr size_t kPictures = 60;
  for (const Case& c : cases) {
    Call call;
    const int32_t started = call.Begin(352, 288, 600, c.scale_p, c.coding);
    EXPECT_EQ(started, 0) << c.name;
    if (started != 0) continue;
    for (size_t i = 0; i < kPictures; ++i) call.SendPicture(352, 288, static_cast<int>(i));
    call.Drain(300);
    EXPECT_EQ(call.PicturesShown(), kPictures) << c.name;
    EXPECT_EQ(call.key_frame_requests(), 0) << c.name;
  }
}

TEST(CodingCall, Call2560x1440) {
  Call call(16000);
  call.Start(2560, 1440, 8000);
  for (int i = 0; i < 12; ++i) call.SendPicture(2560, 1440, i);
  call.Drain(500);
  int count = 0;
  const double psnr = call.MeanPsnr(2560, 1440, &count);
  EXPECT_GE(count, 10);
  EXPECT_GT(psnr, 27.0);
  RecordProperty("psnr_2560x1440_x100", static_cast<int>(psnr * 100));
}

TEST(CodingCall, SizeAndRateChangeMidStream) {
  Call call;
  call.Start(640, 360, 1500);
  for (int i = 0; i < 30; ++i) call.SendPicture(640, 360, i);
  const uint64_t bytes_high = call.packetizer().bytes();
  call.ChangeTo(640, 360, 300);
  for (int i = 30; i < 90; ++i) call.SendPicture(640, 360, i);
  const uint64_t bytes_low = call.packetizer().bytes() - bytes_high;
  EXPECT_LT(bytes_low / 60, bytes_high / 30);  // a lower rate gives smaller frames
  const uint64_t keys = call.packetizer().key_frames();
  call.ChangeTo(1280, 720, 2500);
  for (int i = 90; i < 120; ++i) call.SendPicture(1280, 720, i);
  EXPECT_EQ(call.packetizer().key_frames(), keys + 1);  // the new size starts with a key frame
  int small = 0, large = 0;
  EXPECT_GT(call.MeanPsnr(640, 360, &small), 27.0);
  EXPECT_GT(call.MeanPsnr(1280, 720, &large), 27.0);
  EXPECT_GE(small, 85);
  EXPECT_GE(large, 28);
}

TEST(CodingCall, LossIsRepairedAtTheNextKeyFrame) {
  Call call;
  call.Start(640, 360, 300);
  for (int i = 0; i < 20; ++i) call.SendPicture(640, 360, i);
  const size_t before = call.renderer().frames.size();
  call.link().SetConfig(ovx_test::LinkConfig{.loss = 0.1});
  for (int i = 20; i < 40; ++i) call.SendPicture(640, 360, i);
  call.link().SetConfig(ovx_test::LinkConfig{});
  call.sender().FrameTypeRequest(kVideoFrameKey);
  const size_t during = call.renderer().frames.size();
  for (int i = 40; i < 70; ++i) call.SendPicture(640, 360, i);
  EXPECT_GE(call.renderer().frames.size(), during + 28);  // video resumed
  EXPECT_GT(during, before);
  int count = 0;
  EXPECT_GT(call.MeanPsnr(640, 360, &count), 24.0);
}

// A two-layer call over a lossy link without repair: the complete pictures in front of each loss are
// shown, the pictures that nothing predicts from among them, until the chain breaks.
TEST(CodingCall, ALayeredCallShowsThePicturesInFrontOfALoss) {
  for (uint32_t seed : {7u, 11u}) {
    Call call(4000, 0, {}, {}, seed);
    call.Start(640, 360, 800, 1);
    for (int i = 0; i < 20; ++i) call.SendPicture(640, 360, i);
    const size_t before = call.PicturesShown();
    call.link().SetConfig(ovx_test::LinkConfig{.loss = 0.05});
    for (int i = 20; i < 80; ++i) call.SendPicture(640, 360, i);
    call.link().SetConfig(ovx_test::LinkConfig{});
    call.Drain(500);
    EXPECT_GE(before, 19u) << seed;
    EXPECT_GE(call.PicturesShown() - before, 50u) << seed;  // of 60
  }
}

// A three-layer call over the same link: where a broken non-reference picture sits in front of a broken
// reference one, the receiver gives up on them after the build delay and asks for a key frame; the call
// does not stop there.
TEST(CodingCall, AThreeLayerCallAsksForAKeyFrameBehindTwoBrokenPictures) {
  Call call(4000, 0, {}, {}, 42);
  call.Start(640, 360, 800, 3);
  for (int i = 0; i < 20; ++i) call.SendPicture(640, 360, i);
  const size_t before = call.PicturesShown();
  const int64_t from = call.now_ms();
  call.link().SetConfig(ovx_test::LinkConfig{.loss = 0.05});
  for (int i = 20; i < 80; ++i) call.SendPicture(640, 360, i);
  call.link().SetConfig(ovx_test::LinkConfig{});
  call.Drain(500);
  const coding_call::Figures f = call.Measure(from, 600, call.now_ms());
  EXPECT_GE(before, 19u);
  EXPECT_GE(call.key_frame_requests(), 1);
  EXPECT_GE(call.PicturesShown() - before, 8u);
  EXPECT_LT(f.longest_gap_ms, 1500);
}

// Pictures that never reach the receiver leave it without its reference, with no packet missing: the receiver
// asks for a key frame itself, the request reaches the sender, and the pictures decode again from it (the
// encoder sends no key frame on its own).
TEST(CodingCall, AReceiverThatLostItsReferenceGetsAKeyFrame) {
  Call call;
  call.Start(640, 360, 800);
  // Past the second in which a requested key frame would be served by the first one.
  for (int i = 0; i < 40; ++i) call.SendPicture(640, 360, i);
  const uint64_t keys = call.packetizer().key_frames();
  EXPECT_EQ(call.key_frame_requests(), 0);
  call.packetizer().Withhold(true);
  for (int i = 40; i < 44; ++i) call.SendPicture(640, 360, i);
  call.packetizer().Withhold(false);
  const size_t during = call.renderer().frames.size();
  for (int i = 44; i < 104; ++i) call.SendPicture(640, 360, i);
  EXPECT_GE(call.key_frame_requests(), 1);
  EXPECT_GT(call.packetizer().key_frames(), keys);
  EXPECT_GE(call.renderer().frames.size(), during + 50);  // decoding resumed at once
}

// Retransmission carries a call from its very first packet on, as the engine runs it: the encoder rations its
// key frames, and a picture counts only when it is rendered (one decoded and dropped is lost).
TEST(CodingCall, RetransmissionCarriesTheCallFromItsFirstPacket) {
  const ovx_test::LinkConfig lossy{.loss = 0.2, .delay_ms = 50};
  Call call(4000, 20, lossy, lossy);
  call.LoseMediaPackets(1);  // the first key frame's SPS
  call.Start(640, 360, 500);
  constexpr int kPictures = 150;
  for (int i = 0; i < kPictures; ++i) call.SendPicture(640, 360, i);
  call.Drain(1500);
  EXPECT_GE(static_cast<double>(call.PicturesShown()), 0.97 * kPictures);
}

// SVC and long-term-reference calls at 10% loss with retransmission: the resends and the long-term bridge carry
// nearly every picture to the screen.
TEST(CodingCall, SvcAndLongTermReferenceCallsShowNearlyEveryPictureAtTenPercentLoss) {
  struct Case {
    const char* name;
    uint32_t scale_p;
    coding_call::Coding coding;
  };
  const Case cases[] = {
      {"svc, no layer pattern", 0, {.svc = true}},
      {"svc, 3 layers", 3, {.svc = true}},
      {"long-term references", 0, {.ltr = true}},
  };
  constexpr int kPictures = 150;
  for (const Case& c : cases) {
    const ovx_test::LinkConfig lossy{.loss = 0.1, .delay_ms = 50};
    Call call(4000, 20, lossy, lossy);
    call.Start(352, 288, 600, c.scale_p, c.coding);
    for (int i = 0; i < kPictures; ++i) call.SendPicture(352, 288, i);
    call.Drain(1500);
    EXPECT_GE(static_cast<double>(call.PicturesShown()), 0.98 * kPictures) << c.name;
  }
}

}  // namespace
}  // namespace ovx_engine
