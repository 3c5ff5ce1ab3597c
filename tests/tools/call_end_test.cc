// The end of ovx_call's wait for the last pictures of a call, on made-up times.
#include <gtest/gtest.h>

#include <chrono>

#include "call_end.h"

namespace ovx_test {
namespace {

using call::CallEnd;
using std::chrono::milliseconds;

// Sending ends while the encoder still codes the last picture: the pictures received equal the count coded so
// far, but the call waits for the last one, coded 30 ms and received 60 ms after the end.
TEST(CallEnd, WaitsForAPictureStillBeingCodedWhenSendingEnds) {
  const CallEnd::Clock::time_point ended{milliseconds(100000)};
  const CallEnd::Clock::time_point no_picture{};
  CallEnd end(ended, milliseconds(1000), milliseconds(300), std::chrono::seconds(10));
  EXPECT_FALSE(end.Over(ended, 149, 149, ended - milliseconds(60)));
  EXPECT_FALSE(end.Over(ended + milliseconds(20), 149, 149, ended - milliseconds(60)));
  EXPECT_FALSE(end.Over(ended + milliseconds(40), 150, 149, ended - milliseconds(60)));
  EXPECT_FALSE(end.Over(ended + milliseconds(60), 150, 150, ended + milliseconds(60)));
  EXPECT_TRUE(end.Over(ended + milliseconds(340), 150, 150, ended + milliseconds(60)));
  // A picture that never comes ends the wait after the quiet time, and nothing waits past the limit.
  CallEnd lost(ended, milliseconds(1000), milliseconds(300), std::chrono::seconds(10));
  EXPECT_FALSE(lost.Over(ended + milliseconds(999), 150, 149, no_picture));
  EXPECT_TRUE(lost.Over(ended + milliseconds(1000), 150, 149, no_picture));
  CallEnd busy(ended, milliseconds(1000), milliseconds(300), std::chrono::seconds(10));
  EXPECT_FALSE(busy.Over(ended + milliseconds(9990), 150, 149, ended + milliseconds(9900)));
  EXPECT_TRUE(busy.Over(ended + milliseconds(10000), 150, 149, ended + milliseconds(9990)));
}

}  // namespace
}  // namespace ovx_test
