// KRTP calls of real pictures through the whole engine road over lossy links in simulated time: what the
// receiving end shows, with the encoder's own key-frame rationing and loss from the call's first packet.
#include <gtest/gtest.h>

#include "video_engine/krtp_coding_call.h"

namespace ovx_engine {
namespace {

using krtp_coding_call::Call;
using krtp_coding_call::Figures;

// Resending alone carries the call: the first key frame loses its parameter sets, and every picture that
// was decoded counts only when it is shown; no picture waits long enough to be seen as a freeze.
TEST(KrtpEngineCall, ResendingCarriesTheCallFromItsFirstPacket) {
  struct Case {
    double loss;
    int64_t one_way_ms;
    double shown;  // the least share of pictures shown
  } cases[] = {{0.2, 50, 0.97}, {0.1, 25, 0.99}};
  for (const Case& c : cases) {
    const ovx_test::LinkConfig lossy{.loss = c.loss, .delay_ms = c.one_way_ms};
    Call call(20, lossy, lossy, 3);
    call.LoseMediaPackets(1);
    call.Start(640, 360, 500);
    constexpr int kPictures = 150;
    const int64_t start = call.now_ms();
    for (int i = 0; i < kPictures; ++i) call.SendPicture(640, 360, i);
    const int64_t end = call.now_ms();
    call.Drain(1500);
    const Figures f = call.Measure(start + 1000, 500, end);
    EXPECT_EQ(f.sent, static_cast<size_t>(kPictures));
    EXPECT_GE(static_cast<double>(f.shown), c.shown * kPictures) << c.loss;
    EXPECT_EQ(f.freezes, 0) << c.loss << ", longest gap " << f.longest_gap_ms << " ms";
  }
}

// Calls of the SVC codec types in three temporal layers: every picture is shown on a clean link, and
// resending repairs a lossy one (where a layered call shows 145 to 149 of its 150 pictures).
TEST(KrtpEngineCall, SvcPicturesInTemporalLayersArriveWhole) {
  struct Case {
    double loss;
    double shown;  // the least share of pictures shown
  } cases[] = {{0.0, 1.0}, {0.1, 0.96}};
  for (const Case& c : cases) {
    const ovx_test::LinkConfig link{.loss = c.loss, .delay_ms = 25};
    Call call(20, link, link, 5);
    call.Start(352, 288, 400, 3);
    constexpr int kPictures = 150;
    const int64_t start = call.now_ms();
    for (int i = 0; i < kPictures; ++i) call.SendPicture(352, 288, i);
    const int64_t end = call.now_ms();
    call.Drain(1500);
    const Figures f = call.Measure(start + 1000, 500, end);
    EXPECT_EQ(f.sent, static_cast<size_t>(kPictures));
    EXPECT_GE(static_cast<double>(f.shown), c.shown * kPictures) << c.loss;
  }
}

}  // namespace
}  // namespace ovx_engine
