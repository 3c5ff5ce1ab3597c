/*
 * Checks how loss, bitrate, frame rate and round-trip time turn into FEC factors and NACK use, and
 * how the media optimizer measures rates and drops frames. The method tests hand a parameter
 * record straight to one method, the logic test adds the loss filter that sits above the methods,
 * and the optimizer tests work from outside, through its counters and the protection callback.
 * Where time matters it comes from a simulated clock that moves only by AdvanceMs, so hold times
 * and averaging windows are crossed exactly and without waiting.
 */
#include <gtest/gtest.h>

#include "support/simulated_clock.h"
#include "video_coding/media_opt/fec_tables.h"
#include "video_coding/media_opt/media_opt_util.h"
#include "video_coding/media_opt/media_optimization.h"
#include "video_coding/video_coding.h"

namespace ovx_engine {
namespace {

// The round trip is set to 50 ms here; tests of methods that use NACK overwrite it, because their
// result turns on it.
VCMProtectionParameters Params(float loss, float kbps = 500.0f, float fps = 30.0f, uint32_t fec_type = 0) {
  VCMProtectionParameters p;
  p.lossPr = loss;
  p.bitRate = kbps;
  p.frameRate = fps;
  p.fecType = fec_type;
  p.rtt = 50;
  return p;
}

TEST(FecMethod, NoLossGivesNoProtectionForEveryType) {
  for (uint32_t type : {0u, 1u, 2u}) {
    VCMFecMethod fec(0);
    fec.UpdateParameters(Params(0.0f, 500.0f, 30.0f, type));
    EXPECT_EQ(fec.factorD(), 0) << type;
    EXPECT_EQ(fec.factorKey(), 0) << type;
    EXPECT_EQ(fec.factorNRD(), 0) << type;
  }
}

// On the loss x 255 x 1.1 scale, 0.46 gives 129 and 0.95 gives 266, which no longer fits a byte.
// Equal factors and packet counts show that both are held at the last loss step.
TEST(FecMethod, LossSaturatesAtTheTableEnd) {
  VCMFecMethod high(0), higher(0);
  high.UpdateParameters(Params(0.46f));
  higher.UpdateParameters(Params(0.95f));
  EXPECT_EQ(high.factorD(), higher.factorD());
  EXPECT_EQ(high.MediaPackets(), higher.MediaPackets());
  EXPECT_GT(high.factorD(), 0);
}

TEST(FecMethod, FewPacketTypeUsesFixedStrengths) {
  struct Row {
    float loss;
    // The strength moves in steps and is not interpolated: loss bytes 5 and 7 both give 102, and
    // 14 already gives the full 255.
    uint8_t factor;
  };
  // Loss bytes (loss x 255 x 1.1): 0.005 -> 1, 0.02 -> 5, 0.028 -> 7, 0.05 -> 14.
  for (const Row row : {Row{0.005f, 0}, Row{0.02f, 102}, Row{0.028f, 102}, Row{0.05f, 255}}) {
    VCMFecMethod fec(0);
    fec.UpdateParameters(Params(row.loss, 500.0f, 30.0f, 2));
    EXPECT_EQ(fec.factorD(), row.factor) << row.loss;
  }
}

TEST(FecMethod, MultiFrameGroupsFollowTheFrameRate) {
  struct Row {
    float fps;
    uint8_t groups;
  };
  // The rates sit on both sides of each step: 5 against 6 for the second group, 9 against 10 for
  // the third.
  for (const Row row : {Row{5.0f, 1}, Row{6.0f, 2}, Row{9.0f, 2}, Row{10.0f, 3}, Row{30.0f, 3}}) {
    VCMFecMethod fec(0);
    VCMProtectionParameters p = Params(0.1f, 300.0f, row.fps, 1);
    p.enableMultiframe = 1;
    fec.UpdateParameters(p);
    EXPECT_EQ(fec.max_multiframe_num(), row.groups) << row.fps;
    EXPECT_EQ(fec.MultiFrameNum(), row.groups) << row.fps;
  }
}

TEST(FecMethod, ZeroFrameRateDoesNotDivide) {
  VCMFecMethod fec(0);
  EXPECT_EQ(fec.UpdateParameters(Params(0.1f, 500.0f, 0.0f)), 1);
  VCMNackFecMethod nack_fec(0);
  VCMProtectionParameters p = Params(0.1f, 500.0f, 0.0f);
  // Long enough that the mixed method works out FEC and does not leave repair to NACK, as it does
  // at 19 ms.
  p.rtt = 150;
  EXPECT_EQ(nack_fec.UpdateParameters(p), 1);
}

TEST(FecTables, ProtectionGrowsWithLoss) {
  for (int contilos = kMinContilos; contilos <= kMaxContilos; ++contilos) {
    for (int frame : {2, 10, 35, 69}) {
      // Starts again for each curve, since factors are only compared along rising loss; equal
      // neighbours are allowed.
      uint8_t previous = 0;
      for (int loss = 1; loss <= kFecMaxLossByte; ++loss) {
        const FecEntry e = Fec0Entry(contilos, frame, loss);
        ASSERT_GE(e.factor, previous) << contilos << " " << frame << " " << loss;
        previous = e.factor;
      }
    }
  }
  EXPECT_EQ(NackFecFactor(0, 100), 0);
  EXPECT_EQ(NackFecFactor(49, kFecMaxLossByte), 121);
}

TEST(NackMethod, RoundTripLimit) {
  VCMNackMethod nack(0);
  VCMProtectionParameters p = Params(0.1f);
  p.rtt = 200;
  EXPECT_EQ(nack.UpdateParameters(p), 1);
  EXPECT_GT(nack.EfficiencyCopy(), 0.0f);
  // The limit of 200 ms is inclusive. One millisecond more on the same object must also clear the
  // efficiency left by the accepted call.
  p.rtt = 201;
  EXPECT_EQ(nack.UpdateParameters(p), 0);
  EXPECT_EQ(nack.EfficiencyCopy(), 0.0f);
}

TEST(NackFecMethod, ShortRoundTripLeavesRepairToNack) {
  VCMNackFecMethod method(0);
  VCMProtectionParameters p = Params(0.1f);
  p.rtt = 19;
  method.UpdateParameters(p);
  EXPECT_EQ(method.factorD(), 0);
  EXPECT_EQ(method.factorKey(), 0);
  p.rtt = 150;
  method.UpdateParameters(p);
  EXPECT_GT(method.factorD(), 0);
  EXPECT_GE(method.factorKey(), method.factorD());
  p.rtt = 50;  // within the round-trip scale: less FEC than at 150 ms
  // A new object, so nothing kept from the calls at 19 and 150 ms can affect the comparison.
  VCMNackFecMethod scaled(0);
  scaled.UpdateParameters(p);
  EXPECT_LT(scaled.factorD(), method.factorD());
}

TEST(LossProtectionLogic, HeldLossRisesAtOnceAndFallsAfterTwentySeconds) {
  ovx_test::SimulatedClock clock;
  VCMLossProtectionLogic logic(clock, 0);
  ASSERT_TRUE(logic.AddMethod(std::make_unique<VCMFecMethod>(0)));
  EXPECT_FALSE(logic.AddMethod(std::make_unique<VCMFecMethod>(0)));
  logic.UpdateBitRate(500.0f);
  logic.UpdateFrameRate(30.0f);
  logic.UpdateLossPr(0.1f);
  logic.UpdateMethod();
  EXPECT_FLOAT_EQ(logic.parameters().lossPr, 0.2f);  // twice the held loss
  logic.UpdateLossPr(0.0f);
  // At exactly 20 s the old peak of 0.1 still holds although the newest loss is 0. After that it
  // fades: below 0.1 at 80 s and exactly 0 at 680 s.
  clock.AdvanceMs(20000);
  logic.UpdateMethod();
  EXPECT_FLOAT_EQ(logic.last_loss_pr(), 0.1f);
  clock.AdvanceMs(60000);
  logic.UpdateMethod();
  EXPECT_LT(logic.last_loss_pr(), 0.1f);
  clock.AdvanceMs(600000);
  logic.UpdateMethod();
  EXPECT_EQ(logic.last_loss_pr(), 0.0f);
  EXPECT_EQ(logic.SelectedMethod()->factorD(), 0);
}

class RecordingProtection : public VCMProtectionCallback {
 public:
  int32_t ProtectionRequest(uint8_t delta, uint8_t nrd, uint8_t key, uint32_t nack) override {
    ++calls;
    last_delta = delta;
    last_key = key;
    last_nack = nack;
    return 0;
  }
  int calls = 0;
  uint8_t last_delta = 0, last_key = 0;
  uint32_t last_nack = 0;
};

TEST(MediaOptimization, InitialLossRateReachesTheProtectionCallback) {
  ovx_test::SimulatedClock clock;
  VCMMediaOptimization media(clock, 0);
  // Nothing registered yet: no method, no callback, no call.
  EXPECT_EQ(media.SetInitLossRate(1, 20, 10.0f), 0);
  media.EnableProtectionMethod(true, VCMProtectionMethodEnum::kFec);
  EXPECT_EQ(media.SetInitLossRate(1, 20, 10.0f), 0);  // a method but still no callback
  RecordingProtection callback;
  media.RegisterProtectionCallback(&callback);
  media.SetInitLossRate(1, 20, 10.0f);
  EXPECT_EQ(callback.calls, 1);
  EXPECT_GT(callback.last_delta, 0);
  // Only FEC is enabled, so no NACK is requested.
  EXPECT_EQ(callback.last_nack, 0u);
  media.Reset();
  media.SetInitLossRate(1, 20, 10.0f);
  EXPECT_EQ(callback.calls, 1);  // Reset removed every method
}

TEST(MediaOptimization, IncomingFrameRate) {
  ovx_test::SimulatedClock clock;
  VCMMediaOptimization media(clock, 0);
  media.UpdateIncomingFrameRate();
  media.UpdateIncomingFrameRate();
  EXPECT_EQ(media.InputFrameRate(), 1u);  // two frames in the same millisecond
  for (int i = 0; i < 60; ++i) {
    clock.AdvanceMs(40);
    media.UpdateIncomingFrameRate();
  }
  EXPECT_EQ(media.InputFrameRate(), 25u);
  // With no frame for 2.1 s, the earlier ones no longer count and the rate falls to 0 without a
  // new update.
  clock.AdvanceMs(2100);
  EXPECT_EQ(media.InputFrameRate(), 0u);
}

TEST(MediaOptimization, EncodedBitrateAndSessionAverages) {
  ovx_test::SimulatedClock clock;
  VCMMediaOptimization media(clock, 0);
  media.SetEncodingData(kVideoCodecH264, 1000, 25, 500, 640, 360, 0, 0);
  // An empty frame is not counted, so the totals below come from the loop alone: 1 key and 49
  // delta frames.
  media.UpdateWithEncodedData(0, kVideoFrameDelta, 6);
  EXPECT_EQ(media.delta_frame_count(), 0u);
  for (int i = 0; i < 50; ++i) {
    media.UpdateIncomingFrameRate();
    media.UpdateWithEncodedData(2500, i == 0 ? kVideoFrameKey : kVideoFrameDelta, 6);
    clock.AdvanceMs(40);
  }
  EXPECT_EQ(media.key_frame_count(), 1u);
  EXPECT_EQ(media.delta_frame_count(), 49u);
  int32_t interval = 0;
  // Each frame is 2500 x 8 = 20 kbit and 25 of them fall in a second, which gives 500 kbit/s; the
  // tolerance is a little over one frame.
  EXPECT_NEAR(media.GetStatisticsInterval(&interval, 0), 25 * 2500 * 8 / 1000.0f, 25.0f);
  EXPECT_EQ(interval, 1000);
  uint8_t fps = 0;
  uint16_t rate = 0;
  EXPECT_EQ(media.GetEncodingFpsAndRate(0, &fps, &rate), -1);
  // The 50 frames span 50 x 40 = 2000 ms, so the averages are 50 / 2 = 25 fps and 1000 kbit / 2 s
  // = 500 kbit/s. A duration of 0 is refused above.
  EXPECT_EQ(media.GetEncodingFpsAndRate(2000, &fps, &rate), 0);
  EXPECT_EQ(fps, 25);
  EXPECT_EQ(rate, 500);
}

TEST(MediaOptimization, DropsWhenFramesOvershootTheTarget) {
  ovx_test::SimulatedClock clock;
  VCMMediaOptimization media(clock, 0);
  media.SetEncodingData(kVideoCodecH264, 300, 30, 100, 640, 360, 0, 0);
  int dropped = 0;
  for (int i = 0; i < 300; ++i) {
    clock.AdvanceMs(33);
    media.UpdateIncomingFrameRate();
    if (media.DropFrame()) {
      ++dropped;
      continue;
    }
    // 1250 bytes is 10 kbit, three times the 100 / 30 = 3.3 kbit a frame may use. Holding the
    // target means dropping about two of every three frames, near 200 of 300, so the bound of 120
    // leaves room for the start.
    media.UpdateWithEncodedData(3 * 100 * 1000 / 8 / 30, kVideoFrameDelta, 6);
  }
  EXPECT_GT(dropped, 120);
  // A new target alone keeps the dropper's state; a new size resets it.
  media.SetEncodingData(kVideoCodecH264, 300, 30, 100, 640, 360, 0, 0);
  // Three calls are added up because a dropper that is still active may let single frames through.
  EXPECT_EQ(media.DropFrame() + media.DropFrame() + media.DropFrame() > 0, true);
  media.SetEncodingData(kVideoCodecH264, 300, 30, 100, 320, 180, 0, 0);
  clock.AdvanceMs(33);
  EXPECT_EQ(media.DropFrame(), 0);
}

}  // namespace
}  // namespace ovx_engine
