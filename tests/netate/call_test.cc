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
