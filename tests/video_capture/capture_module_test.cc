#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/simulated_clock.h"
#include "video_capture/video_capture_impl.h"

namespace ovx_engine {
namespace {

class Sink final : public VideoCaptureDataCallback, public VideoCaptureFeedBack {
 public:
  void OnIncomingCapturedFrame(int32_t, VideoFrame& frame, int32_t) override {
    ++frames;
    width = frame.Width();
    widths.push_back(width);
    height = frame.Height();
    bytes.assign(frame.Buffer(), frame.Buffer() + frame.Length());
  }
  void OnCaptureFrameRate(int32_t, uint32_t rate) override { rates.push_back(rate); }
  void OnNoPictureAlarm(int32_t, int32_t alarm) override { alarms.push_back(alarm); }
  int frames = 0;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  std::vector<int32_t> widths;
  std::vector<uint32_t> rates;
  std::vector<int32_t> alarms;
};

class Restarts final : public RestartCaptureCallback, public CaptureFailNotify {
 public:
  void RestartCamera() override { ++restarts; }
  void SwitchCameraMode() override { ++switches; }
  void OnCaptureFail(int32_t, int32_t reason) override { reasons.push_back(reason); }
  int restarts = 0, switches = 0;
  std::vector<int32_t> reasons;
};

VideoCaptureCapability Info(uint32_t w, uint32_t h, RawVideoType type = RawVideoType::kI420) {
  VideoCaptureCapability c;
  c.width = w;
  c.height = h;
  c.rawType = type;
  return c;
}

struct CaptureFixture : ::testing::Test {
  CaptureFixture() {
    module.RegisterCaptureDataCallback(&sink);
    // The decimator drops the second and third frame of its life; get that behind us.
    for (int i = 0; i < 3; ++i) {
      clock.AdvanceMs(33);
      Push(16, 16);
    }
    sink = {};
  }
  ~CaptureFixture() override { module.DeRegisterCaptureDataCallback(); }

  // One I420 frame whose bytes count up from `seed`.
  int32_t Push(uint32_t w, uint32_t h, int seed = 0, int32_t deinterleave = 0) {
    std::vector<uint8_t> frame(w * h * 3 / 2);
    std::iota(frame.begin(), frame.end(), static_cast<uint8_t>(seed));
    return module.IncomingFrame(frame.data(), static_cast<int32_t>(frame.size()), Info(w, h), deinterleave, 0);
  }

  ovx_test::SimulatedClock clock;
  VideoCaptureImpl module{5, clock};
  Sink sink;
};

TEST_F(CaptureFixture, ConvertsAndDeliversAndRefusesWrongLengthsAndSameMillisecondFrames) {
  module.CVS_SetFrameRate(1, 60);  // no decimation in this test
  std::vector<uint8_t> yuy2(8 * 4 * 2, 128);
  EXPECT_EQ(module.IncomingFrame(yuy2.data(), static_cast<int32_t>(yuy2.size()), Info(8, 4, RawVideoType::kYUY2), 0, 0),
            0);
  ASSERT_EQ(sink.frames, 1);
  EXPECT_EQ(sink.bytes.size(), 8u * 4 * 3 / 2);
  EXPECT_EQ(sink.width, 8);

  CaptureModuleStatistics before;
  module.GetChrCapStatistics(&before);
  clock.AdvanceMs(33);
  EXPECT_EQ(module.IncomingFrame(yuy2.data(), 63, Info(8, 4, RawVideoType::kYUY2), 0, 0), -1);
  EXPECT_EQ(module.IncomingFrame(nullptr, 64, Info(8, 4, RawVideoType::kYUY2), 0, 0), -1);
  clock.AdvanceMs(33);
  EXPECT_EQ(Push(8, 4), 0);
  EXPECT_EQ(sink.frames, 2);

  CaptureModuleStatistics statistics;
  EXPECT_EQ(module.GetChrCapStatistics(&statistics), 0);
  EXPECT_EQ(statistics.frames_in - before.frames_in, 2u);  // a refused frame counts, a null one does not
  EXPECT_EQ(module.GetChrCapStatistics(nullptr), -1);
}

TEST_F(CaptureFixture, DeinterleaveDoublesWholeRowPairsOnly) {
  module.CVS_SetFrameRate(1, 60);
  // 4x6: chroma planes of 2x3, so one whole pair and a last row that must stay.
  ASSERT_EQ(Push(4, 6, 0, 1), 0);
  ASSERT_EQ(sink.bytes.size(), 36u);
  const uint8_t* y = sink.bytes.data();
  const uint8_t* u = y + 24;
  const uint8_t* v = u + 6;
  for (int row = 0; row < 6; row += 2) EXPECT_EQ(y[(row + 1) * 4], y[row * 4]) << row;
  EXPECT_EQ(u[2], u[0]);
  EXPECT_EQ(u[4], 28);  // the odd last row keeps its own samples
  EXPECT_EQ(v[0], 30);  // and V is not overwritten by a third U row
  EXPECT_EQ(v[2], v[0]);
}

TEST_F(CaptureFixture, DecimatesToTheHighestRateRequested) {
  // 30 fps in; consumers ask 15 and then 25; the 25 withdrawn leaves 15.
  auto delivered_in = [&](int seconds) {
    const int before = sink.frames;
    for (int i = 0; i < seconds * 30; ++i) {
      clock.AdvanceUs(33'333);
      Push(16, 16, i);
    }
    return sink.frames - before;
  };
  module.CVS_SetFrameRate(1, 15);
  delivered_in(2);
  EXPECT_NEAR(delivered_in(4), 60, 4);
  module.CVS_SetFrameRate(2, 25);
  delivered_in(2);
  EXPECT_NEAR(delivered_in(4), 100, 6);
  module.CVS_SetFrameRate(2, 0);
  delivered_in(2);
  EXPECT_NEAR(delivered_in(4), 60, 4);
}

// The parameter: whether the system counts as Windows 7, where a camera silent after its restart keeps its
// back-end.
class SilenceFixture : public CaptureFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(SilenceFixture, AlarmRestartAndModeSwitchFollowTheArrivals) {
  const bool windows7 = GetParam();
  module.SetIsWindows7(windows7);
  Restarts restarts;
  module.RegisterCaptureCallback(&sink);
  module.RegisterRestartCaptureCallback(&restarts);
  module.EnableNoPictureAlarm(true);
  module.CVS_SetFrameRate(1, 60);
  auto run_ms = [&](int duration_ms, bool frames) {
    for (int ms = 0; ms < duration_ms; ms += 33) {
      clock.AdvanceMs(33);
      if (frames) Push(16, 16);
      if (module.TimeUntilNextProcess() <= 0) module.Process();
    }
  };
  run_ms(3000, true);
  EXPECT_EQ(sink.alarms, std::vector<int32_t>{1});
  EXPECT_EQ(restarts.restarts, 0);
  run_ms(7000, false);  // arrivals count for two seconds after the last frame
  EXPECT_EQ(sink.alarms, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(restarts.restarts, 1);                 // two silent status intervals after frames were seen
  EXPECT_EQ(restarts.switches, windows7 ? 0 : 1);  // two more on a system that is not Windows 7
  run_ms(10000, false);
  EXPECT_EQ(restarts.restarts, 1);  // each at most once
  EXPECT_EQ(restarts.switches, windows7 ? 0 : 1);
  module.DeRegisterRestartCaptureCallback();
  module.DeRegisterCaptureCallback();
}

INSTANTIATE_TEST_SUITE_P(System, SilenceFixture, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Windows7" : "Other"; });

TEST_F(CaptureFixture, DeviceImageFillsSilenceAtItsRate) {
  VideoFrame image;
  ASSERT_EQ(image.VerifyAndAllocate(24), 0);
  image.SetLength(24);
  image.SetWidth(4);
  image.SetHeight(4);
  EXPECT_EQ(module.SetDeviceImage(image, 0), -1);
  EXPECT_EQ(module.SetDeviceImage(image, 61), -1);
  ASSERT_EQ(module.SetDeviceImage(image, 10), 0);
  for (int ms = 0; ms < 1000; ++ms) {
    clock.AdvanceMs(1);
    if (module.TimeUntilNextProcess() <= 0) module.Process();
  }
  EXPECT_EQ(sink.frames, 10);
  // Camera frames within the interval hold the image back.
  module.CVS_SetFrameRate(1, 60);
  sink.widths.clear();
  for (int ms = 0; ms < 1000; ms += 50) {
    clock.AdvanceMs(50);
    Push(16, 16);
    if (module.TimeUntilNextProcess() <= 0) module.Process();
  }
  EXPECT_EQ(sink.widths, std::vector<int32_t>(20, 16));
}

TEST_F(CaptureFixture, FailuresReachTheFailCallbackWithTheirReason) {
  Restarts notify;
  module.NotifyDeviceBusy();  // none registered: nothing happens
  module.RegisterCaptureFailCallback(&notify);
  module.NotifyDeviceNoPermission();
  module.NotifyDeviceBusy();
  module.NotifyOpenCameraFailed();
  module.DeRegisterCaptureFailCallback();
  EXPECT_EQ(notify.reasons, (std::vector<int32_t>{0, 1, 3}));
}

}  // namespace
}  // namespace ovx_engine
