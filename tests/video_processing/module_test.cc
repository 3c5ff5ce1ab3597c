#include "video_processing/video_processing_module.h"

#include <gtest/gtest.h>

#include "support/simulated_clock.h"
#include "video_processing/beauty/brightening.h"

namespace ovx_engine {
namespace {

TEST(VPMBrightening, LiftsFlatAreasAlongTheCurve) {
  struct Case {
    uint8_t level, expected;
  } cases[] = {{200, 203}, {62, 66}, {100, 103}, {0, 0}, {255, 255}};
  for (const auto& c : cases) {
    std::vector<uint8_t> luma(16 * 8, c.level);
    VPMBrightening b;
    b.Process(luma.data(), 16, 8);
    EXPECT_EQ(luma[4 * 16 + 7], c.expected) << int(c.level);
    EXPECT_EQ(luma[0], kBrighteningCurve[c.level]);  // the top row takes the curve alone
  }
  // Strong edges clamp before the curve; a size change remakes the planes.
  std::vector<uint8_t> edge(8 * 3, 0);
  edge[8 + 3] = 255;
  VPMBrightening b;
  b.Process(edge.data(), 8, 3);
  EXPECT_EQ(edge[8 + 3], 255);
  std::vector<uint8_t> small(4 * 4, 100);
  b.Process(small.data(), 4, 4);
  EXPECT_EQ(small[5], 103);
  b.Process(nullptr, 4, 4);
}

TEST(VideoProcessingModule, AnswersWithoutMembersAndSwitchesFilters) {
  auto capture = VideoProcessingModule::Create(5, false);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->DecimatedFrameRate(), 30u);
  EXPECT_EQ(capture->GetTargetFrameRate(), 30);
  VideoFrame frame, *out = nullptr;
  ASSERT_EQ(frame.VerifyAndAllocate(64 * 48 * 3 / 2), 0);
  frame.SetWidth(64);
  frame.SetHeight(48);
  frame.SetLength(64 * 48 * 3 / 2);
  std::fill(frame.Buffer(), frame.Buffer() + frame.Length(), 100);
  EXPECT_EQ(capture->PreprocessFrame(&frame, &out, 1), -2);
  EXPECT_EQ(capture->Denoising(frame), -2);
  EXPECT_EQ(capture->Deflickering(frame, nullptr), -2);
  EXPECT_EQ(capture->BackgroundProcess(frame), -2);
  EXPECT_EQ(capture->SetProcessParams({}), 0);
  ProcessParams only_multi;
  only_multi.mask = ProcessParams::kMultiFrameDenoising;
  only_multi.multi_frame_denoising = 1;
  EXPECT_EQ(capture->SetProcessParams(only_multi), 0);
  EXPECT_EQ(capture->Denoising(frame), -2);

  ProcessParams on;
  on.mask = ProcessParams::kDenoising | ProcessParams::kDeflickering | ProcessParams::kBrightening;
  on.denoising = on.deflickering = on.brightening = 1;
  EXPECT_EQ(capture->SetProcessParams(on), 0);
  EXPECT_EQ(capture->SetProcessParams(on), 0);  // enabling twice restarts the denoiser
  int32_t passes = 0, reserved = -1;
  capture->GetDenoisingPasses(passes, reserved);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(capture->Denoising(frame), 0);
  FrameStats stats;
  ASSERT_EQ(VideoProcessingModule::GetFrameStats(stats, frame), 0);
  EXPECT_EQ(capture->Deflickering(frame, &stats), 0);
  capture->Brightening(frame);
  EXPECT_EQ(frame.Buffer()[64 * 10 + 10], 103);
  EXPECT_EQ(capture->ColorEnhancement(frame), 0);

  ovx_test::SimulatedClock clock;
  auto encode = VideoProcessingModule::Create(6, true, clock);
  EXPECT_EQ(encode->SetMaxFrameRate(0), -3);
  ASSERT_EQ(encode->SetTargetResolution(32, 24, 30), 0);
  clock.AdvanceMs(40);
  ASSERT_EQ(encode->PreprocessFrame(&frame, &out, 1), 0);
  EXPECT_EQ(out->Width(), 32);
  ASSERT_NE(encode->GetContentMetrics(), nullptr);
}

}  // namespace
}  // namespace ovx_engine
