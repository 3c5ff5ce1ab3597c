#include <gtest/gtest.h>

#include "call_harness.h"

namespace ovx_test {
namespace {

TEST(Call, CleanLinkDeliversEveryFrameAsSent) {
  for (uint32_t codec : {1u, 2u}) {
    for (uint32_t mode : {1u, 2u}) {
      CallConfig c;
      c.codec = codec;
      c.packetization = mode;
      c.first_seq = 65000;  // the sequence numbers wrap during the call
      Call call(c);
      call.Run(10000);
      EXPECT_EQ(call.wrong_frames(), 0u);
      EXPECT_GE(call.delivered().size() + 3, call.frames_sent()) << "codec " << codec << " mode " << mode;
    }
  }
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

struct LossCase {
  const char* name;
  uint32_t protect;
  double loss;
  int64_t delay_ms;
};

TEST(Call, ProtectionKindsCarryACallThroughLoss) {
  const LossCase cases[] = {
      {"nack 20%", 20, 0.20, 50},          {"sec3 20%", 12, 0.20, 50}, {"sec3+nack 10%", 30, 0.10, 50},
      {"sec3+nack app 10%", 31, 0.10, 50}, {"sec5 10%", 32, 0.10, 50}, {"sec3+nack 33 10%", 33, 0.10, 50},
      {"nack app 10%", 23, 0.10, 50},
  };
  for (const auto& lc : cases) {
    CallConfig c;
    c.protect = lc.protect;
    c.auto_fec = 1;
    c.fixed_frame_bytes = true;
    c.frame_bytes = 5000;
    LinkConfig link;
    link.loss = lc.loss;
    link.delay_ms = lc.delay_ms;
    Call call(c, 7, link, link);
    call.Run(5000);
    const uint32_t from = call.now_ts();
    call.Run(30000);
    auto [got, sent] = call.DeliveredSince(from);
    EXPECT_EQ(call.wrong_frames(), 0u) << lc.name;
    printf("%s: %llu of %llu frames, key requests %d\n", lc.name, static_cast<unsigned long long>(got),
           static_cast<unsigned long long>(sent), call.a().encoder.key_requests);
  }
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

TEST(Call, ReorderingAndDuplicatesDeliverEveryFrame) {
  CallConfig c;
  c.first_seq = 65300;
  LinkConfig link;
  link.delay_ms = 30;
  link.reorder = 0.05;
  link.reorder_ms = 15;
  link.duplicate = 0.05;
  Call call(c, 3, link, link);
  call.Run(15000);
  EXPECT_EQ(call.wrong_frames(), 0u);
  EXPECT_GE(call.delivered().size() + 5, call.frames_sent());
}

TEST(Call, KeyFrameRestoresThePictureAfterAnOutage) {
  CallConfig c;
  c.protect = 20;
  Call call(c, 5);
  call.Run(3000);
  LinkConfig down;
  down.down = true;
  call.forward().SetConfig(down);
  call.Run(3000);
  const int requests = call.a().encoder.key_requests;
  call.forward().SetConfig(LinkConfig{});
  const uint32_t back = call.now_ts();
  call.Run(3000);
  EXPECT_GT(call.a().encoder.key_requests, requests);
  auto [got, sent] = call.DeliveredSince(back + 90000);  // a second after the link came back
  EXPECT_EQ(got, sent);
  EXPECT_EQ(call.wrong_frames(), 0u);
}

TEST(Call, RateFollowsTheBottleneckAndNotSteadyDelayOrLoss) {
  CallConfig c;
  c.protect = 20;
  c.start_kbps = 1500;
  c.max_kbps = 2000;
  LinkConfig link;
  link.rate_kbps = 2200;
  link.delay_ms = 40;
  Call call(c, 9, link, LinkConfig{});
  call.Run(30000);
  EXPECT_GE(call.a().encoder.bitrate_kbps, 1700u) << "a clean 2.2 Mbit/s link";
  link.rate_kbps = 1000;
  call.forward().SetConfig(link);
  call.Run(15000);
  EXPECT_LE(call.a().encoder.bitrate_kbps, 1000u) << "15 s after the link fell to 1 Mbit/s";
  link.rate_kbps = 2200;
  call.forward().SetConfig(link);
  call.Run(90000);
  EXPECT_GE(call.a().encoder.bitrate_kbps, 1800u) << "90 s after it came back";

  // Steady delay and random loss on an unlimited link leave the rate at its maximum.
  LinkConfig lossy;
  lossy.delay_ms = 150;
  lossy.loss = 0.05;
  Call steady(c, 11, lossy, lossy);
  steady.Run(40000);
  EXPECT_GE(steady.a().encoder.bitrate_kbps, 1900u);
}

}  // namespace
}  // namespace ovx_test
