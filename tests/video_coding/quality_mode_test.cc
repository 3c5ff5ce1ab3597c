#include <gtest/gtest.h>

#include "support/simulated_clock.h"
#include "video_coding/media_opt/qm_select.h"
#include "video_coding/media_opt/select_resolution.h"

namespace ovx_engine {
namespace {

TEST(QmResolution, ImageTypeAndBitrateRatio) {
  struct Row {
    uint32_t width, height;
    uint8_t type;
    float ratio;
  };
  const Row rows[] = {{320, 180, 1, 0.9f}, {640, 360, 2, 1.2273f}, {1920, 1080, 8, 1.0f}, {96, 96, 0, 0.576f}};
  for (const Row& row : rows) {
    VCMQmResolution qm;
    EXPECT_EQ(qm.UpdateBitrateRation(row.width, row.height), row.type) << row.width;
    EXPECT_NEAR(qm.max_bitrate_ratio(), row.ratio, 1e-3) << row.width;
  }
}

TEST(QmResolution, InitializeRefusesOutOfRangeSettings) {
  VCMQmResolution qm;
  EXPECT_EQ(qm.Initialize(640, 360, 0, 0, 500.0f, 31.0f), -4);
  EXPECT_EQ(qm.Initialize(95, 360, 0, 0, 500.0f, 30.0f), -4);
  EXPECT_FALSE(qm.initialized());
  EXPECT_EQ(qm.Initialize(640, 360, 0, 0, 500.0f, 30.0f), 0);
  EXPECT_FLOAT_EQ(qm.buffer_level(), 250.0f);
  // A frame of twice the per-frame budget drains the buffer by one budget.
  qm.UpdateEncodedSize(2 * 500 * 1000 / 8 / 30);
  EXPECT_NEAR(qm.buffer_level(), 250.0f - 500.0f / 30.0f, 0.01);
}

TEST(QmRobustness, MotionAndSpatialLevels) {
  VCMQmRobustness qm;
  VideoContentMetrics metrics;
  metrics.spatial_pred_err = metrics.spatial_pred_err_h = metrics.spatial_pred_err_v = 0.03f;
  struct Row {
    float motion;
    uint8_t level;
  };
  for (const Row row : {Row{0.039f, kQmLow}, Row{0.075f, kQmDefault}, Row{0.0751f, kQmHigh}}) {
    metrics.motion_magnitude = row.motion;
    qm.UpdateContent(&metrics);
    EXPECT_EQ(qm.AdjustFecFactor(77, 50, 10, 300.0f), 77);
    EXPECT_EQ(qm.motion().level, row.level) << row.motion;
    EXPECT_EQ(qm.spatial().level, kQmDefault);
  }
}

TEST(SelectResolution, FormulaFrameRate) {
  ovx_test::SimulatedClock clock;
  SelectResolution select(clock);
  EXPECT_EQ(select.BaseRate(640, 360), 735u);
  EXPECT_EQ(select.FormulaFrameRate(640, 360, 500), 18u);  // divisor 1.15 x 24
  EXPECT_EQ(select.FormulaFrameRate(640, 360, 700), 29u);  // above 25 x 24: divisor 24
  select.SetModeFlags(1, 0, 0);
  EXPECT_EQ(select.BaseRate(640, 360), 512u);
}

// The ladder steps down after the rate has stayed too low for it, and back up once the rate recovers.
TEST(SelectResolution, StepsDownAndUpWithTheRate) {
  ovx_test::SimulatedClock clock;
  SelectResolution select(clock);
  const ResolutionRung rungs[] = {{320, 180, 7, 30, 0, 0}, {640, 360, 10, 30, 0, 0}, {1280, 720, 12, 30, 0, 0}};
  select.SetList(rungs, 3);
  select.SetInitValues(1, 1);
  auto choose = [&](uint32_t kbps) {
    clock.AdvanceMs(1000);
    return select.SelectByBitrate(&kbps, false);
  };
  ResolutionChoice choice = choose(2000);
  EXPECT_EQ(choice.width, 1280u);
  EXPECT_EQ(choice.frameRate, 30u);

  // 1280 x 720 needs about 12 fps x 60 kbit; 350 kbit/s is not enough, 640 x 360 is.
  int steps_at_top = 0;
  for (int i = 0; i < 20 && choose(350).width == 1280u; ++i) ++steps_at_top;
  EXPECT_GE(steps_at_top, 5);  // the ladder waits before it steps down
  choice = choose(350);
  EXPECT_EQ(choice.width, 640u);
  EXPECT_GE(choice.frameRate, 10u);

  choice = choose(100);
  for (int i = 0; i < 20 && choice.width != 320u; ++i) choice = choose(100);
  EXPECT_EQ(choice.width, 320u);
  EXPECT_GE(choice.frameRate, 7u);

  for (int i = 0; i < 40 && choice.width != 1280u; ++i) choice = choose(2000);
  EXPECT_EQ(choice.width, 1280u);
  EXPECT_EQ(choice.frameRate, 30u);
}

TEST(SelectResolution, ListMethodUsesConfiguredRates) {
  ovx_test::SimulatedClock clock;
  SelectResolution select(clock);
  const ResolutionRung rungs[] = {{640, 360, 10, 30, 200, 800}};
  select.SetList(rungs, 1);
  select.SetListMethod(1);
  EXPECT_EQ(select.ListFrameRate(0, 100), 5u);   // below the range: proportional to the minimum
  EXPECT_EQ(select.ListFrameRate(0, 500), 20u);  // inside: interpolated
  EXPECT_EQ(select.ListFrameRate(0, 1600), 60u);
  uint32_t kbps = 1600;
  const ResolutionChoice choice = select.SelectByBitrate(&kbps, false);
  EXPECT_EQ(choice.frameRate, 30u);
  EXPECT_EQ(kbps, 800u);  // capped at the rung's maximum rate
}

// The ladder an encoder gets when the application names none: sizes and frame-rate bounds, no rates. The rate
// table then judges its entries: a rate the top entry carries keeps it at its highest frame rate with the rate
// uncapped, one it cannot carry steps down after seven agreeing selections, and a recovered rate climbs back.
TEST(SelectResolution, AScopeWithoutRatesFollowsTheRateByTheRateTable) {
  ovx_test::SimulatedClock clock;
  SelectResolution select(clock);
  const ResolutionRung rungs[] = {{640, 360, 15, 30, 0, 0}, {1280, 720, 15, 30, 0, 0}};
  select.SetScope(1280, 720, rungs, 2);
  EXPECT_EQ(select.ListFrameRate(1, 600), 30u);
  EXPECT_EQ(select.ListFrameRate(1, 0), 0u);
  auto choose = [&](uint32_t kbps) {
    clock.AdvanceMs(1000);
    const uint32_t asked = kbps;
    const ResolutionChoice choice = select.SelectByBitrate(&kbps, false);
    EXPECT_EQ(kbps, asked);  // no highest rate: the rate stays
    return choice;
  };
  for (int i = 0; i < 10; ++i) {
    const ResolutionChoice choice = choose(2000 + 125 * static_cast<uint32_t>(i % 3));
    ASSERT_EQ(choice.width, 1280u) << i;
    ASSERT_EQ(choice.frameRate, 30u) << i;
  }
  // 1280 x 720 at 600 kbit/s: 11 fps by the table, under its lowest 15.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(choose(600).width, 1280u) << i;
  ResolutionChoice choice = choose(600);
  EXPECT_EQ(choice.width, 640u);
  EXPECT_EQ(choice.height, 360u);
  EXPECT_EQ(choice.frameRate, 24u);  // 640 x 360's frame rate at 600 kbit/s
  int selections = 0;
  while (choice.width == 640u && selections < 30) choice = choose(2000), ++selections;
  EXPECT_EQ(choice.width, 1280u);
  EXPECT_GE(selections, 7);
}

// A rate that the top rung cannot carry steps down only after several agreeing selections; with the
// step-down switch on, at the first one.
TEST(SelectResolution, TheStepDownSwitchLeavesAnUnaffordableRungAtOnce) {
  const ResolutionRung rungs[] = {{640, 360, 15, 30, 300, 800}, {1280, 720, 15, 30, 800, 1500}};
  for (const uint32_t step_down : {0u, 1u}) {
    SCOPED_TRACE(step_down);
    ovx_test::SimulatedClock clock;
    SelectResolution select(clock);
    select.SetScope(1280, 720, rungs, 2);
    select.SetStepDown(step_down);
    int selections = 0;
    for (uint32_t width = 1280; width == 1280 && selections < 20; ++selections) {
      clock.AdvanceMs(1000);
      uint32_t kbps = 200;
      width = select.SelectByBitrate(&kbps, false).width;
    }
    EXPECT_EQ(select.current(), 0);
    EXPECT_EQ(selections, step_down != 0 ? 1 : 7);
  }
}

}  // namespace
}  // namespace ovx_engine
