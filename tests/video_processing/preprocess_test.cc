#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common_video/cubic_reference.h"
#include "support/simulated_clock.h"
#include "system_wrappers/video_frame.h"
#include "video_processing/preprocess/frame_preprocessor.h"
#include "video_processing/preprocess/spatial_resampler.h"

namespace ovx_engine {
namespace {

// A smooth I420 picture in a frame holder.
void Fill(VideoFrame& frame, uint32_t w, uint32_t h, uint32_t time_stamp = 0) {
  ASSERT_EQ(frame.VerifyAndAllocate(w * h * 3 / 2), 0);
  uint8_t* p = frame.Buffer();
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      p[y * w + x] = static_cast<uint8_t>(128 + 90 * std::sin(x / 37.0) * std::cos(y / 23.0));
    }
  }
  for (uint32_t i = w * h; i < w * h * 3 / 2; ++i) p[i] = static_cast<uint8_t>(100 + (i % (w / 2)) / 8);
  frame.SetWidth(static_cast<int32_t>(w));
  frame.SetHeight(static_cast<int32_t>(h));
  frame.SetTimeStamp(time_stamp);
  ASSERT_EQ(frame.SetLength(w * h * 3 / 2), 0);
}

class CountingSource : public ControlVideoSourceCallback {
 public:
  int32_t CVS_SetResolution(uint16_t, uint32_t w, uint32_t h) override {
    width = w;
    height = h;
    return 0;
  }
  int32_t CVS_SetFrameRate(uint16_t, uint32_t rate) override {
    frame_rates.push_back(rate);
    return 0;
  }
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> frame_rates;
};

TEST(VPMFramePreprocessor, HalvesTheRateAndPadsTheStandardSize) {
  ovx_test::SimulatedClock clock;
  VPMFramePreprocessor preprocessor(7, clock);
  ASSERT_EQ(preprocessor.SetTargetResolution(640, 368, 15), 0);
  VideoFrame input;
  Fill(input, 1280, 720, 9000);
  int kept = 0;
  const VideoFrame* out = nullptr;
  for (int i = 0; i < 60; ++i) {  // two seconds at 30 frames a second
    clock.AdvanceUs(33333);
    const int32_t r = preprocessor.PreprocessFrame(&input, &out, 1);
    ASSERT_TRUE(r == 0 || r == 1) << r;
    kept += r == 0;
  }
  EXPECT_NEAR(kept, 30, 1);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->Width(), 640);
  ASSERT_EQ(out->Height(), 368);
  EXPECT_EQ(out->Length(), 640u * 368 * 3 / 2);
  EXPECT_EQ(out->TimeStamp(), 9000u);
  // Rows 0 to 359 are the picture, close to a plain cubic reference; the padding repeats the last row.
  const auto ref = test_reference::CubicPlane(input.Buffer(), 1280, 720, 640, 360);
  double worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(out->Buffer()[i] - ref[i]));
  EXPECT_LE(worst, 3.0);
  for (uint32_t y = 360; y < 368; ++y) {
    ASSERT_EQ(0, std::memcmp(out->Buffer() + y * 640, out->Buffer() + 359 * 640, 640)) << y;
  }
  const uint8_t* u = out->Buffer() + 640 * 368;
  EXPECT_EQ(0, std::memcmp(u + 183 * 320, u + 179 * 320, 320));
}

TEST(VPMFramePreprocessor, ReportsAWindowOnlyWhenItsCountsMove) {
  ovx_test::SimulatedClock clock;
  VPMFramePreprocessor preprocessor(7, clock);
  ASSERT_EQ(preprocessor.SetTargetResolution(320, 180, 15), 0);
  VideoFrame input;
  Fill(input, 320, 180);
  const VideoFrame* out = nullptr;
  auto run = [&](int frames, int64_t interval_us) {
    for (int i = 0; i < frames; ++i) {
      clock.AdvanceUs(interval_us);
      preprocessor.PreprocessFrame(&input, &out, 1);
    }
  };
  run(95, 33333);  // three windows of steady 30 in, 15 out: only the first differs from the one before
  EXPECT_EQ(preprocessor.windows_reported(), 1u);
  run(95, 33333);
  EXPECT_EQ(preprocessor.windows_reported(), 1u);
  run(30, 100000);  // down to 10 a second: the mixed window and the first slow one are reported
  const uint32_t after_change = preprocessor.windows_reported();
  EXPECT_GE(after_change, 2u);
  EXPECT_LE(after_change, 3u);
  run(30, 100000);  // steady again
  EXPECT_EQ(preprocessor.windows_reported(), after_change);
  ASSERT_EQ(preprocessor.SetTargetResolution(320, 180, 5), 0);  // a new target rate is reported as well
  run(15, 100000);
  EXPECT_GT(preprocessor.windows_reported(), after_change);
}

TEST(VPMFramePreprocessor, PortraitTargetsPadOrStretchAndPlainSizesScale) {
  struct Case {
    uint32_t target_w, target_h, in_w, in_h;
    bool pad;
    int32_t out_w, out_h;
  } cases[] = {
      {368, 640, 720, 1280, true, 368, 640},   // portrait standard size
      {640, 368, 720, 1280, true, 368, 640},   // the target turns with a portrait input
      {640, 368, 1280, 720, false, 640, 368},  // stretched instead of padded
      {640, 360, 1280, 720, true, 640, 360},   // not a padded size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target_w << "x" << c.target_h << " from " << c.in_w << "x" << c.in_h);
    ovx_test::SimulatedClock clock;
    VPMFramePreprocessor preprocessor(1, clock);
    preprocessor.SetEnable16BitCrop(c.pad);
    ASSERT_EQ(preprocessor.SetTargetResolution(c.target_w, c.target_h, 30), 0);
    VideoFrame input;
    Fill(input, c.in_w, c.in_h);
    const VideoFrame* out = nullptr;
    int32_t r = 1;
    for (int i = 0; i < 5 && r == 1; ++i) {
      clock.AdvanceMs(34);
      r = preprocessor.PreprocessFrame(&input, &out, 1);
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(out->Width(), c.out_w);
    EXPECT_EQ(out->Height(), c.out_h);
    EXPECT_EQ(out->Length(), static_cast<uint32_t>(c.out_w * c.out_h * 3 / 2));
  }
}

TEST(VPMFramePreprocessor, MirrorsPassesThroughAndTellsTheSource) {
  ovx_test::SimulatedClock clock;
  VPMFramePreprocessor preprocessor(3, clock);
  CountingSource source;
  EXPECT_EQ(preprocessor.SetTargetResolution(320, 180, 0), -3);
  ASSERT_EQ(preprocessor.SetTargetResolution(320, 180, 20), 0);
  ASSERT_EQ(preprocessor.RegisterControlVideoSourceCB(&source), 0);
  EXPECT_EQ(source.frame_rates, std::vector<uint32_t>{20});  // the pending rate
  preprocessor.EnableMirrorLeftRight(true);
  VideoFrame input;
  Fill(input, 320, 180);
  const VideoFrame* out = nullptr;
  clock.AdvanceMs(100);
  ASSERT_EQ(preprocessor.PreprocessFrame(&input, &out, 1), 0);
  EXPECT_EQ(out->Buffer()[0], input.Buffer()[319]);
  EXPECT_EQ(out->Buffer()[320 * 180], input.Buffer()[320 * 180 + 159]);
  preprocessor.SetResampleFlag(1);
  ASSERT_EQ(preprocessor.PreprocessFrame(&input, &out, 1), 0);
  EXPECT_EQ(out, &input);
  EXPECT_EQ(preprocessor.RegisterControlVideoSourceCB(nullptr), 0);
  EXPECT_EQ(source.frame_rates, (std::vector<uint32_t>{20, 0}));
  EXPECT_EQ(preprocessor.PreprocessFrame(nullptr, &out, 1), -3);
}

// A picture that already has the target size is handed on itself, not copied; one that must change is not.
TEST(VPMFramePreprocessor, HandsOnAPictureOfTheTargetSizeWithoutCopying) {
  struct Case {
    uint32_t in_w, in_h;
    int32_t scale_mode;
    bool mirror;
    bool handed_on;
  } cases[] = {
      {640, 360, 1, false, true},  {360, 640, 1, false, true},  // the target turns with the picture
      {360, 640, 4, false, false},                              // unless the owner keeps the target's orientation
      {640, 360, 1, true, false},                               // mirrored into the preprocessor's own frame
      {320, 180, 1, false, false},                              // enlarged
  };
  for (const Case& c : cases) {
    ovx_test::SimulatedClock clock;
    VPMFramePreprocessor preprocessor(3, clock);
    ASSERT_EQ(preprocessor.SetTargetResolution(640, 360, 30), 0);
    preprocessor.EnableMirrorLeftRight(c.mirror);
    VideoFrame input;
    Fill(input, c.in_w, c.in_h, 4500);
    const std::vector<uint8_t> before(input.Buffer(), input.Buffer() + input.Length());
    const VideoFrame* out = nullptr;
    clock.AdvanceMs(100);
    ASSERT_EQ(preprocessor.PreprocessFrame(&input, &out, c.scale_mode), 0) << c.in_w << "x" << c.in_h;
    EXPECT_EQ(out == &input, c.handed_on) << c.in_w << "x" << c.in_h << " mode " << c.scale_mode;
    EXPECT_EQ(0, std::memcmp(input.Buffer(), before.data(), before.size()));
    if (c.handed_on) continue;
    if (c.mirror) {
      EXPECT_EQ(out->Buffer()[0], input.Buffer()[639]);
    }
    EXPECT_NE(out->Buffer(), input.Buffer());
  }
}

TEST(VPMSimpleSpatialResampler, ChoosesCopyEnlargementCutOrPadAndTheScaler) {
  struct Case {
    int32_t mode;
    uint32_t in_w, in_h, target_w, target_h;
    bool scaler;
  } cases[] = {
      {2, 640, 360, 640, 360, false},   // a copy
      {2, 320, 180, 640, 360, false},   // the 2x enlarger
      {2, 480, 270, 640, 360, true},    // 3/2 needs multiples of 4: the scaler, never the input's size
      {2, 320, 180, 1920, 1080, true},  // beyond the fixed factors: the scaler
      {0, 1280, 720, 320, 180, false},  // cut to 4x the target, halved twice
      {0, 320, 240, 640, 360, false},   // padded
      {2, 1280, 720, 640, 368, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_w << "x" << c.in_h << " to " << c.target_w << "x" << c.target_h);
    VPMSimpleSpatialResampler resampler;
    int fired = 0;
    resampler.SetUpResampleCallback([&] { ++fired; });
    resampler.SetResamplingMode(c.mode);
    ASSERT_EQ(resampler.SetTargetFrameSize(c.target_w, c.target_h), 0);
    VideoFrame in, out;
    Fill(in, c.in_w, c.in_h, 77);
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(resampler.ResampleFrame(in, out, 1), 0);
      EXPECT_EQ(out.Width(), static_cast<int32_t>(c.target_w));
      EXPECT_EQ(out.Height(), static_cast<int32_t>(c.target_h));
      EXPECT_EQ(out.Length(), c.target_w * c.target_h * 3 / 2);
      EXPECT_EQ(out.TimeStamp(), 77u);
    }
    EXPECT_EQ(resampler.scaler_builds(), c.scaler ? 1u : 0u);  // built once, then reused
    EXPECT_EQ(fired, c.target_w > c.in_w ? 1 : 0);
  }
  // A portrait input turns a landscape target, which stays turned.
  VPMSimpleSpatialResampler resampler;
  resampler.SetTargetFrameSize(640, 360);
  VideoFrame in, out;
  Fill(in, 720, 1280);
  ASSERT_EQ(resampler.ResampleFrame(in, out, 1), 0);
  EXPECT_EQ(out.Width(), 360);
  EXPECT_EQ(resampler.GetTargetWidth(0), 360u);
  EXPECT_EQ(resampler.SetTargetFrameSize(0, 10), -3);
}

}  // namespace
}  // namespace ovx_engine
