#include <gtest/gtest.h>

#include "support/simulated_clock.h"
#include "system_wrappers/tick_time.h"
#include "video_render/incoming_video_stream.h"
#include "video_render/render_fakes.h"

namespace ovx_engine {
namespace {

class SizeListener final : public RenderRdrInfoCallback {
 public:
  void OnRenderInfo(uint32_t, int32_t width, int32_t height) override { sizes.push_back({width, height}); }
  std::vector<std::pair<int32_t, int32_t>> sizes;
};

struct StreamFixture : ::testing::Test {
  StreamFixture() { stream.SetRenderCallback(&channel); }
  int32_t Render(int32_t w, int32_t h, int16_t own_rotation = 0) {
    FillFrame(frame, w, h);
    frame.stage_word16 = static_cast<uint16_t>(own_rotation);
    return stream.RenderFrame(3, frame);
  }
  ovx_test::SimulatedClock clock;
  RecordingChannel channel;
  IncomingVideoStream stream{1, 3, clock};
  VideoFrame frame;
};

TEST_F(StreamFixture, RefusesFramesUntilStartedAndHandsOnToOneSinkOnly) {
  EXPECT_EQ(Render(16, 16), -1);
  EXPECT_EQ(channel.frames, 0);
  ASSERT_EQ(stream.Start(), 0);
  EXPECT_EQ(Render(16, 16), 0);
  EXPECT_EQ(channel.frames, 1);
  RecordingChannel external;
  stream.SetExternalCallback(&external);
  EXPECT_EQ(Render(16, 16), 0);
  EXPECT_EQ(external.frames, 1);
  EXPECT_EQ(channel.frames, 1);
  stream.SetExternalCallback(nullptr);
  EXPECT_EQ(stream.Stop(), 0);
}

TEST_F(StreamFixture, RotatesByTheSettingAndTheFramesOwnRotation) {
  ASSERT_EQ(stream.Start(), 0);
  struct Case {
    int32_t setting;
    int16_t own;
    int32_t width, height;
    uint8_t top_left;  // luma of the first output pixel for a 4x2 source valued x + 10 y
  } const cases[] = {
      {0, 0, 4, 2, 0},    {90, 0, 2, 4, 10},  // clockwise: the bottom-left corner comes first
      {270, 0, 2, 4, 3},                      // stored as -90: the top-right corner comes first
      {180, 0, 4, 2, 13}, {45, 0, 4, 2, 13},  // ignored: 180 stays
      {0, 90, 2, 4, 10},                      // the frame's own rotation
      {0, -1, 2, 4, 10},                      // 0xFFFF keeps the rotation carried last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << " " << c.own);
    stream.SetRotation(c.setting);
    ASSERT_EQ(Render(4, 2, c.own), 0);
    EXPECT_EQ(channel.width, c.width);
    EXPECT_EQ(channel.height, c.height);
    EXPECT_EQ(channel.bytes[0], c.top_left);
  }
  stream.Stop();
}

TEST_F(StreamFixture, MirrorsInSoftwareOrTellsTheRenderer) {
  ASSERT_EQ(stream.Start(), 0);
  stream.EnableMirroring(true, true, true);
  ASSERT_EQ(Render(4, 2), 0);
  EXPECT_EQ(channel.bytes[0], 13);  // upside down and left to right
  EXPECT_EQ(channel.mirrors.back(), (std::pair<uint32_t, uint32_t>{0, 0}));
  stream.EnableMirroring(false, false, true);
  ASSERT_EQ(Render(4, 2), 0);
  EXPECT_EQ(channel.bytes[0], 0);
  EXPECT_EQ(channel.mirrors.back(), (std::pair<uint32_t, uint32_t>{0, 1}));
  const size_t told = channel.mirrors.size();
  ASSERT_EQ(Render(4, 2), 0);
  EXPECT_EQ(channel.mirrors.size(), told);  // told only on a change
  stream.Stop();
}

TEST_F(StreamFixture, AutomaticDisplayModeFollowsTheShape) {
  ASSERT_EQ(stream.Start(), 0);
  stream.SetDisplayMode(IncomingVideoStream::kDisplayModeAuto);
  channel.modes.clear();
  Render(32, 18);
  Render(32, 18);
  Render(18, 32);
  EXPECT_EQ(channel.modes, (std::vector<uint32_t>{2, 1}));
  stream.Stop();
}

TEST_F(StreamFixture, SizeListenerAndStallCounters) {
  SizeListener listener;
  ASSERT_EQ(stream.Start(), 0);
  stream.RegisterRenderRdrInfo(3, &listener);
  Render(16, 16);  // first frame
  clock.AdvanceMs(200);
  Render(16, 16);  // 200 ms: no stall
  clock.AdvanceMs(201);
  Render(32, 16);  // size change; short stall
  clock.AdvanceMs(601);
  Render(32, 16);  // medium
  clock.AdvanceMs(2001);
  Render(32, 16);  // long, and a pause of more than 2 s tells the size again
  EXPECT_EQ(listener.sizes, (std::vector<std::pair<int32_t, int32_t>>{{16, 16}, {32, 16}, {32, 16}}));
  const RenderChrStatistics stalls = stream.StallStatistics();
  EXPECT_EQ(stalls.total_frames, 5u);
  EXPECT_EQ(stalls.short_stalls, 1u);
  EXPECT_EQ(stalls.short_stall_ms, 201u);
  EXPECT_EQ(stalls.medium_stalls, 1u);
  EXPECT_EQ(stalls.long_stalls, 1u);
  EXPECT_EQ(stalls.long_stall_ms, 2001u);

  // A listener for another stream id hears nothing.
  SizeListener other;
  stream.RegisterRenderRdrInfo(4, &other);
  Render(8, 8);
  EXPECT_TRUE(other.sizes.empty());
  stream.RegisterRenderRdrInfo(4, nullptr);
  stream.Stop();
}

TEST_F(StreamFixture, StartAndTimeoutImagesAreShownAndTheStartImageServesSnapshots) {
  VideoFrame start, timeout, snapshot;
  FillFrame(start, 8, 8);
  FillFrame(timeout, 4, 4);
  EXPECT_EQ(stream.GetLastRenderedFrame(snapshot), -1);
  ASSERT_EQ(stream.SetStartImage(start), 0);
  EXPECT_EQ(channel.start_images, 1);
  EXPECT_EQ(stream.GetLastRenderedFrame(snapshot), 0);
  EXPECT_EQ(snapshot.Width(), 8);
  ASSERT_EQ(stream.SetTimeoutImage(timeout, 500), 0);

  EXPECT_TRUE(stream.ImagePass());
  EXPECT_EQ(channel.frames, 1);  // the start image, before any frame
  EXPECT_EQ(channel.width, 8);

  ASSERT_EQ(stream.Start(), 0);
  FillFrame(frame, 16, 16);
  frame.SetRenderTime(clock.NowMs());
  ASSERT_EQ(stream.RenderFrame(3, frame), 0);
  stream.Stop();
  channel.frames = 0;
  EXPECT_TRUE(stream.ImagePass());
  EXPECT_EQ(channel.frames, 0);  // frames are recent
  clock.AdvanceMs(501);
  EXPECT_TRUE(stream.ImagePass());
  EXPECT_EQ(channel.frames, 1);
  EXPECT_EQ(channel.width, 4);  // the time-out image
}

TEST_F(StreamFixture, ImageThreadShowsTheStartImageOnItsOwn) {
  VideoFrame start;
  FillFrame(start, 8, 8);
  ASSERT_EQ(stream.SetStartImage(start), 0);
  ASSERT_EQ(stream.Start(), 0);
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(channel.mutex);
      if (channel.frames > 0) break;
    }
    TickTime::SleepMS(10);
  }
  stream.Stop();
  std::lock_guard lock(channel.mutex);
  EXPECT_GT(channel.frames, 0);
}

// The image thread runs only while there is an image for it to show.
TEST_F(StreamFixture, ImageThreadRunsOnlyWhileAnImageIsDue) {
  ASSERT_EQ(stream.Start(), 0);
  EXPECT_FALSE(stream.ImageThreadRunning());
  EXPECT_EQ(Render(16, 16), 0);
  ASSERT_EQ(stream.Stop(), 0);
  VideoFrame start, timeout;
  FillFrame(start, 8, 8);
  FillFrame(timeout, 4, 4);
  ASSERT_EQ(stream.SetStartImage(start), 0);
  ASSERT_EQ(stream.Start(), 0);
  EXPECT_FALSE(stream.ImageThreadRunning());  // a frame has been shown: the start image is no longer due
  ASSERT_EQ(stream.Stop(), 0);

  IncomingVideoStream fresh{1, 4, clock};
  fresh.SetRenderCallback(&channel);
  ASSERT_EQ(fresh.Start(), 0);
  EXPECT_FALSE(fresh.ImageThreadRunning());
  ASSERT_EQ(fresh.SetStartImage(start), 0);
  EXPECT_TRUE(fresh.ImageThreadRunning());
  FillFrame(frame, 16, 16);
  ASSERT_EQ(fresh.RenderFrame(4, frame), 0);
  for (int i = 0; i < 500 && fresh.ImageThreadRunning(); ++i) TickTime::SleepMS(10);
  EXPECT_FALSE(fresh.ImageThreadRunning());
  // A time-out image is watched for as long as the stream runs.
  ASSERT_EQ(fresh.SetTimeoutImage(timeout, 500), 0);
  EXPECT_TRUE(fresh.ImageThreadRunning());
  TickTime::SleepMS(450);
  EXPECT_TRUE(fresh.ImageThreadRunning());
  ASSERT_EQ(fresh.Stop(), 0);
  EXPECT_FALSE(fresh.ImageThreadRunning());
}

}  // namespace
}  // namespace ovx_engine
