#include <gtest/gtest.h>

#include "video_render/display_geometry.h"

namespace ovx_engine {
namespace {

TEST(DisplayGeometryTest, BlitPlansForEachMode) {
  struct Case {
    int32_t mode, W, H, w, h;
    PixelRect source, destination, first_bar;
  } const cases[] = {
      {1, 800, 800, 1280, 720, {0, 0, 1280, 720}, {0, 175, 800, 450}, {0, 0, 800, 175}},
      {1, 640, 480, 1280, 720, {0, 0, 1280, 720}, {0, 60, 640, 360}, {0, 0, 640, 60}},
      {1, 800, 600, 480, 640, {0, 0, 480, 640}, {175, 0, 450, 600}, {0, 0, 175, 600}},
      {0, 640, 480, 1280, 720, {0, 0, 1280, 720}, {0, 0, 640, 480}, {}},
      // Fill: the centre of the picture with the window's shape.
      {2, 640, 480, 1280, 720, {160, 0, 960, 720}, {0, 0, 640, 480}, {}},
      {2, 480, 640, 1280, 720, {370, 0, 540, 720}, {0, 0, 480, 640}, {}},
      // Region: a smaller picture centred, at 79 and not 80 in 32-bit floats.
      {3, 800, 600, 640, 480, {0, 0, 640, 480}, {79, 59, 640, 480}, {0, 0, 79, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.w << "x" << c.h << " in " << c.W << "x" << c.H);
    int32_t rx = 0, ry = 0;
    BlitPlan plan;
    ASSERT_TRUE(PlanBlit(c.mode, c.W, c.H, c.w, c.h, rx, ry, plan));
    EXPECT_EQ(plan.source, c.source);
    EXPECT_EQ(plan.destination, c.destination);
    if (plan.bar_count > 0) {
      EXPECT_EQ(plan.bars[0], c.first_bar);
    }
  }
}

TEST(DisplayGeometryTest, RegionOffsetsShiftALargerPictureAndBecomePositive) {
  int32_t rx = -100, ry = 50;
  BlitPlan plan;
  ASSERT_TRUE(PlanBlit(3, 800, 600, 1920, 1080, rx, ry, plan));
  EXPECT_EQ(rx, 100);
  EXPECT_EQ(plan.source.x, 100);
  EXPECT_EQ(plan.source.y, 50);
  EXPECT_EQ(plan.destination, (PixelRect{0, 0, 800, 600}));
  const DisplayRect fill = ComputeDisplayRect(2, 640, 480, 1280, 720, rx, ry);
  EXPECT_NEAR(fill.left, -0.1667f, 1e-3f);
  EXPECT_NEAR(fill.right, 1.1667f, 1e-3f);
  BlitPlan none;
  EXPECT_FALSE(PlanBlit(7, 640, 480, 16, 16, rx, ry, none));
  EXPECT_FALSE(PlanBlit(1, 0, 480, 16, 16, rx, ry, none));
}

}  // namespace
}  // namespace ovx_engine
