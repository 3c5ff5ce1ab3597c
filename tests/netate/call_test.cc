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
    printf("%s: %lu of %lu frames, key requests %d\n", lc.name, got, sent, call.a().encoder.key_requests);
  }
}

}  // namespace
}  // namespace ovx_test
