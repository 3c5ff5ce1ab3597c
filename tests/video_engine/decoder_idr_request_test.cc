#include "video_engine/channel/decoder_idr_request.h"

#include <gtest/gtest.h>

#include "support/simulated_clock.h"

namespace ovx_engine {
namespace {

struct Told : ViEDecoderIDRRequest {
  int32_t OnIdrRequest() override { return ++count, 0; }
  int count = 0;
};

// The decoder's picture reaches the application's request that follows it, once, and only while the
// request is fresh: a request the application makes much later is its own, about no picture.
TEST(DecoderIDRRequestImpl, ThePictureTravelsWithTheNextRequestWhileFresh) {
  ovx_test::SimulatedClock clock;
  DecoderIDRRequestImpl request(clock);
  Told told;
  request.SetUser(&told);
  EXPECT_EQ(request.TakePending(), std::nullopt);
  EXPECT_EQ(request.RequestIdr(3000), 0);
  EXPECT_EQ(told.count, 1);
  clock.AdvanceMs(20);
  EXPECT_EQ(request.TakePending(), 3000u);
  EXPECT_EQ(request.TakePending(), std::nullopt);  // taken

  request.RequestIdr(6000);
  request.RequestIdr(9000);  // the newest picture counts
  clock.AdvanceMs(DecoderIDRRequestImpl::kPendingMs);
  EXPECT_EQ(request.TakePending(), 9000u);

  request.RequestIdr(12000);
  clock.AdvanceMs(DecoderIDRRequestImpl::kPendingMs + 1);
  EXPECT_EQ(request.TakePending(), std::nullopt);  // stale
  request.SetUser(nullptr);
  EXPECT_EQ(request.RequestIdr(15000), -1);  // nobody to tell
}

}  // namespace
}  // namespace ovx_engine
