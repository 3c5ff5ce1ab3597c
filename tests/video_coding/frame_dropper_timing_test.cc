#include <gtest/gtest.h>

#include "video_coding/media_opt/exp_filter.h"
#include "video_coding/media_opt/frame_dropper.h"
#include "video_coding/receive/timing.h"

namespace ovx_engine {
namespace {

TEST(ExpFilter, FirstSampleThenSmoothsAndCaps) {
  VCMExpFilter filter(0.5f, 0.99f);
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 1.0f), 0.75f);
  EXPECT_FLOAT_EQ(filter.Apply(2.0f, 1.0f), 0.9375f);  // alpha squared
  for (int i = 0; i < 20; ++i) filter.Apply(1.0f, 5.0f);
  EXPECT_FLOAT_EQ(filter.Value(), 0.99f);
}

// Feeds `frames` frames of `bytes` at `fps` into the dropper the way media optimisation does (leak, ask,
// fill what was kept) and returns how many were dropped.
int RunDropper(VCMFrameDropper& dropper, int frames, uint32_t bytes, uint32_t fps) {
  int dropped = 0;
  for (int i = 0; i < frames; ++i) {
    dropper.Leak(fps);
    if (dropper.DropFrame()) {
      ++dropped;
      continue;
    }
    dropper.Fill(bytes, true);
  }
  return dropped;
}

TEST(FrameDropper, KeepsFramesThatFitTheTarget) {
  VCMFrameDropper dropper;
  dropper.SetRates(300.0f, 30.0f);
  EXPECT_EQ(RunDropper(dropper, 300, 300 * 1000 / 8 / 30, 30), 0);
  EXPECT_LE(dropper.accumulator(), 10.01f);  // never more than the frame just filled
}

TEST(FrameDropper, SustainedOvershootDropsAboutTheExcess) {
  VCMFrameDropper dropper;
  dropper.SetRates(300.0f, 30.0f);
  // Frames three times the budget: about two of three must go.
  const int dropped = RunDropper(dropper, 600, 3 * 300 * 1000 / 8 / 30, 30);
  EXPECT_GT(dropped, 300);
  EXPECT_LT(dropped, 500);
  EXPECT_LE(dropper.drop_ratio(), 0.99f);
}

TEST(FrameDropper, DisabledOrFreshNeverDrops) {
  VCMFrameDropper fresh;
  EXPECT_EQ(fresh.DropFrame(), 0);
  VCMFrameDropper disabled;
  disabled.SetRates(100.0f, 30.0f);
  disabled.Enable(false);
  EXPECT_EQ(RunDropper(disabled, 100, 10000, 30), 0);
}

TEST(FrameDropper, LowerTargetShrinksAccumulatorInProportion) {
  VCMFrameDropper dropper;
  dropper.SetRates(300.0f, 30.0f);
  dropper.Fill(30000, true);  // 240 kbit
  dropper.SetRates(100.0f, 30.0f);
  EXPECT_FLOAT_EQ(dropper.accumulator(), 80.0f);
  EXPECT_FLOAT_EQ(dropper.accumulator_max(), 100.0f);
}

TEST(CodecTimer, FirstSampleIgnoredAndOldWindowsExpire) {
  VCMCodecTimer timer;
  EXPECT_EQ(timer.StopTimer(0, 50), 50);
  EXPECT_EQ(timer.RequiredDecodeTimeMs(), 0);
  timer.StopTimer(1000, 1020);
  EXPECT_EQ(timer.RequiredDecodeTimeMs(), 20);
  timer.StopTimer(1100, 1140);  // same one-second window
  EXPECT_EQ(timer.RequiredDecodeTimeMs(), 40);
  timer.StopTimer(30000, 30005);                // 29 s later: the old windows no longer count
  EXPECT_EQ(timer.RequiredDecodeTimeMs(), 40);  // the running maximum moves into the newest window
  timer.StopTimer(31100, 31103);
  timer.StopTimer(52000, 52002);
  EXPECT_LT(timer.RequiredDecodeTimeMs(), 40);
}

TEST(DecodeInfoRing, FindsAcrossTheTimeStampWrap) {
  DecodeInfoRing<int, 15> ring;
  int a = 1, b = 2, c = 3;
  ring.Insert(0xFFFFFF00u, &a);
  ring.Insert(0x00000100u, &b);  // after the wrap
  ring.Insert(0x00000200u, &c);
  EXPECT_EQ(ring.Pop(0x00000100u), &b);  // gives up the older entry on the way
  EXPECT_EQ(ring.Pop(0xFFFFFF00u), nullptr);
  EXPECT_EQ(ring.Pop(0x00000150u), nullptr);  // not there, and the newer entry stays
  EXPECT_EQ(ring.Pop(0x00000200u), &c);
  EXPECT_EQ(ring.size(), 0);
}

TEST(DecodeInfoRing, FullRingGivesUpTheOldest) {
  DecodeInfoRing<int, 15> ring;
  int values[16];
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(ring.Insert(1000u + i, &values[i]));
  EXPECT_FALSE(ring.Insert(2000u, &values[15]));
  EXPECT_EQ(ring.Pop(1000u), nullptr);
  EXPECT_EQ(ring.Pop(1001u), &values[1]);
}

}  // namespace
}  // namespace ovx_engine
