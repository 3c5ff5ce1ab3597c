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

TEST(DisplayGeometryTest, ThirtyTwoBitPicturesAreStretchedByMode) {
  struct Case {
    int32_t mode, W, H, w, h, rx, ry;
    PixelEdges source, destination;
    bool fitted;
    int32_t draw_x, draw_y;
    float scale;
  } const cases[] = {
      {1, 1000, 1000, 1920, 1080, 0, 0, {0, 0, 1920, 1080}, {0, 219, 1000, 781}, true, 0, 219, 0.5208f},
      {1, 1280, 720, 640, 480, 0, 0, {0, 0, 640, 480}, {160, 0, 1120, 720}, true, 160, 0, 1.5f},
      {0, 640, 480, 1280, 720, 0, 0, {0, 0, 1280, 720}, {0, 0, 640, 480}, false, 0, 0, 1.0f},
      // Fill: the window's shape cut from the picture's centre.
      {2, 640, 480, 1280, 720, 0, 0, {160, 0, 1120, 720}, {0, 0, 640, 480}, false, 0, 0, 1.0f},
      {2, 480, 640, 640, 480, 0, 0, {140, 0, 500, 480}, {0, 0, 480, 640}, false, 0, 0, 1.0f},
      // One to one: panned across by a negative offset, a positive one keeps the whole height; centred down.
      {3, 800, 600, 1920, 500, -100, 0, {100, 0, 900, 500}, {0, 50, 800, 550}, false, 0, 0, 1.0f},
      {3, 800, 600, 1920, 1080, 30, 40, {0, 0, 1920, 1080}, {0, 0, 800, 600}, false, 0, 0, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.w << "x" << c.h << " in " << c.W << "x" << c.H);
    const SurfaceStretch s = PlanSurfaceStretch(c.mode, c.W, c.H, c.w, c.h, c.rx, c.ry);
    EXPECT_EQ(s.source, c.source);
    EXPECT_EQ(s.destination, c.destination);
    EXPECT_EQ(s.fitted, c.fitted);
    EXPECT_EQ(s.draw_x, c.draw_x);
    EXPECT_EQ(s.draw_y, c.draw_y);
    EXPECT_NEAR(s.draw_scale, c.scale, 1e-4f);
  }
}

TEST(DisplayGeometryTest, TextureAreasPlaceAndCropTheQuad) {
  const TextureArea fit = ComputeTextureArea(1, 800, 800, 1280, 720, 0, 0);
  EXPECT_FLOAT_EQ(fit.display.top, 0.21875f);
  EXPECT_FLOAT_EQ(fit.display.bottom, 0.78125f);
  EXPECT_FLOAT_EQ(fit.display.left, 0.0f);
  EXPECT_FLOAT_EQ(fit.scale, 0.625f);
  EXPECT_EQ(fit.origin_x, 0);
  EXPECT_EQ(fit.origin_y, 175);
  EXPECT_FLOAT_EQ(fit.texture.bottom, 1.0f);

  const TextureArea fill = ComputeTextureArea(2, 1280, 480, 640, 480, 0, 0);
  EXPECT_FLOAT_EQ(fill.texture.top, 0.25f);
  EXPECT_FLOAT_EQ(fill.texture.bottom, 0.75f);
  EXPECT_FLOAT_EQ(fill.display.right, 1.0f);
  EXPECT_FLOAT_EQ(fill.scale, 1.0f);

  // One to one, larger across: a window's worth of texture from the pan offset; smaller down: centred.
  const TextureArea one = ComputeTextureArea(3, 640, 480, 1280, 240, -16, 8);
  EXPECT_FLOAT_EQ(one.texture.left, 16.0f / 1280);
  EXPECT_FLOAT_EQ(one.texture.right, (16.0f + 640) / 1280);
  EXPECT_FLOAT_EQ(one.display.top, 0.25f);
  EXPECT_FLOAT_EQ(one.display.bottom, 0.75f);
  EXPECT_FLOAT_EQ(one.texture.top, 0.0f);

  const TextureArea stretch = ComputeTextureArea(0, 640, 480, 1280, 720, 0, 0);
  EXPECT_EQ(stretch.origin_y, 0);
  EXPECT_FLOAT_EQ(stretch.display.bottom, 1.0f);
}

TEST(DisplayGeometryTest, AResizeAsksForAResetOnlyBeyondTheSlackAndAfterTheSettlingTime) {
  ResizeWatch watch;
  EXPECT_FALSE(watch.Check(10'000, 640, 480));  // the first size is recorded only
  EXPECT_FALSE(watch.Check(10'400, 700, 480));  // not yet 500 ms after the record
  EXPECT_FALSE(watch.Check(10'500, 700, 480));
  EXPECT_FALSE(watch.Check(10'501, 660, 480));  // 20 pixels: within the slack
  EXPECT_TRUE(watch.Check(10'501, 661, 480));   // 21 pixels
  EXPECT_FALSE(watch.Check(10'800, 700, 480));  // measured from the new record
  EXPECT_TRUE(watch.Check(11'100, 661, 440));
}

}  // namespace
}  // namespace ovx_engine
