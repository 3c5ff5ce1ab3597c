// The DirectShow camera back-end against test cameras in the real DirectShow graph: the factory's choice of
// back-end, capability choice and frame rates, start and stop, failures, and the sample callback with its
// MJPEG decoding. The camera pushes frames on its own thread; a simulated clock moves one frame interval per
// frame, so rates come out the same on any machine. Every wait is bounded.
#include <windows.h>

#include <gtest/gtest.h>

#include <dshow.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/simulated_clock.h"
#include "video_capture/mjpeg_test_frames.h"
#include "video_capture/video_capture.h"
#include "video_capture/windows/direct_show_test_camera.h"
#include "video_capture/windows/grabber_cb.h"
#include "video_capture/windows/video_capture_ds.h"

namespace ovx_engine {
namespace {

using ovx_test::CameraScript;
using ovx_test::SimulatedClock;
using ovx_test::TestCameras;
using ovx_test::WaitFor;

constexpr uint32_t Fourcc(const char (&s)[5]) {
  return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
         static_cast<uint32_t>(s[3]) << 24;
}

constexpr char kCameraId[] = "\\\\?\\usb#vid_0001&pid_0002#ds#{e5323777-f976-4f5b-9b55-b94699c46e44}";
constexpr wchar_t kCameraPath[] = L"\\\\?\\usb#vid_0001&pid_0002#ds#{e5323777-f976-4f5b-9b55-b94699c46e44}";

VideoCaptureCapability Request(uint32_t width, uint32_t height, uint32_t fps, RawVideoType type = RawVideoType::kI420) {
  VideoCaptureCapability c;
  c.width = width;
  c.height = height;
  c.maxFps = fps;
  c.rawType = type;
  return c;
}

// Counts the frames that leave the capture module and keeps the last one.
class Frames final : public VideoCaptureDataCallback {
 public:
  void OnIncomingCapturedFrame(int32_t, VideoFrame& frame, int32_t) override {
    std::lock_guard lock(lock_);
    last_.assign(frame.Buffer(), frame.Buffer() + frame.Length());
    width_ = frame.Width();
    height_ = frame.Height();
    ++count;
    if (on_frame) on_frame();
  }
  std::vector<uint8_t> Last(int32_t* width = nullptr, int32_t* height = nullptr) {
    std::lock_guard lock(lock_);
    if (width != nullptr) *width = width_;
    if (height != nullptr) *height = height_;
    return last_;
  }
  std::atomic<int> count{0};
  std::function<void()> on_frame;

 private:
  std::mutex lock_;
  std::vector<uint8_t> last_;
  int32_t width_ = 0, height_ = 0;
};

// Counts the samples a capture-input hook sees, with the type they are marked with.
class CountingHook final : public DataHook {
 public:
  int32_t OnHookData(DataHookFrameInfo* info) override {
    raw_type = info->raw_video_type;
    ++count;
    return 0;
  }
  std::atomic<int> count{0};
  std::atomic<int32_t> raw_type{-1};
};

class FailNotice final : public CaptureFailNotify {
 public:
  void OnCaptureFail(int32_t, int32_t why) override { reason = why; }
  std::atomic<int32_t> reason{-1};
};

class DirectShowCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }

  // A camera that offers 1280x720 YUY2 at 60 through its video control, and 640x480 YUY2 at 30.
  CameraScript& AddCamera(TestCameras& cameras) {
    CameraScript& camera = cameras.Add(L"cam", L"Desk camera", kCameraPath);
    camera.caps = {{Fourcc("YUY2"), 1280, 720, 333333}, {Fourcc("YUY2"), 640, 480, 333333}};
    camera.video_control = true;
    camera.max_frame_duration = {{0, 166666}};
    camera.clock = &clock_;
    return camera;
  }

  std::unique_ptr<VideoCaptureDS> Open(Frames& frames) {
    auto module = std::make_unique<VideoCaptureDS>(1, clock_);
    EXPECT_EQ(module->Init(1, kCameraId), 0);
    module->RegisterCaptureDataCallback(&frames);
    return module;
  }

  SimulatedClock clock_;
};

TEST_F(DirectShowCaptureTest, FactoryChoosesTheBackEndByIdAndMode) {
  TestCameras cameras;
  CameraScript& camera = AddCamera(cameras);
  cameras.Register();
  for (int32_t mode : {0, 1, 2, 7}) {
    auto screen = VideoCaptureFactory::Create(1, "screen_capture", mode);
    ASSERT_NE(screen, nullptr) << mode;
    EXPECT_EQ(screen->GetCaptureType(), 2);
  }
  EXPECT_EQ(VideoCaptureFactory::Create(1, "Screen_capture", 1), nullptr);
  EXPECT_EQ(VideoCaptureFactory::Create(1, nullptr, 1), nullptr);
  for (int32_t mode : {VideoCaptureFactory::kDefault, VideoCaptureFactory::kDirectShow}) {
    auto module = VideoCaptureFactory::Create(1, kCameraId, mode);
    EXPECT_NE(dynamic_cast<VideoCaptureDS*>(module.get()), nullptr) << mode;
  }
  // Any other mode means Media Foundation, which does not list the DirectShow test camera.
  for (int32_t mode : {VideoCaptureFactory::kMediaFoundation, 7}) {
    EXPECT_EQ(VideoCaptureFactory::Create(1, kCameraId, mode), nullptr) << mode;
  }

  // The id's length: 1023 characters fit (there is no such camera), 1024 do not.
  struct Case {
    size_t length;
    DsCaptureResult result;
  } cases[] = {{1023, DsCaptureResult::kNoGraph}, {1024, DsCaptureResult::kBadDevice}};
  for (const Case& c : cases) {
    VideoCaptureDS module(1);
    EXPECT_EQ(static_cast<uint32_t>(module.Init(1, std::string(c.length, 'a').c_str())),
              static_cast<uint32_t>(c.result))
        << c.length;
  }
  EXPECT_EQ(camera.live_objects, 0);
}

TEST_F(DirectShowCaptureTest, SetsTheBestCapabilityAndThinsTheRateToTheRequest) {
  TestCameras cameras;
  CameraScript& camera = AddCamera(cameras);
  cameras.Register();
  struct Case {
    uint32_t width, height, requested_fps;
    int64_t camera_duration;  // what the camera is set to
    int64_t interval_us;      // how fast it then runs
    double passed;            // the share of its frames that reach the capturer
  } cases[] = {{1280, 720, 15, 333333, 33333, 0.5},
               {1280, 720, 60, 166666, 16666, 0.5},
               {1280, 720, 30, 333333, 33333, 1.0},
               // A size the camera offers at 30 only: asked for 15, it stays at 30 and half its frames pass.
               {640, 480, 15, 333333, 33333, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.requested_fps);
    Frames frames;
    auto module = Open(frames);
    camera.frame_interval_us = c.interval_us;
    camera.pushed = 0;
    ASSERT_EQ(module->StartCapture(Request(c.width, c.height, c.requested_fps)), 0);
    EXPECT_TRUE(module->CaptureStarted());
    const auto format = camera.LastFormat();
    EXPECT_TRUE(IsEqualGUID(format.subtype, MEDIASUBTYPE_YUY2));
    EXPECT_EQ(format.width, static_cast<int32_t>(c.width));
    EXPECT_EQ(format.height, static_cast<int32_t>(c.height));
    EXPECT_EQ(format.frame_duration, c.camera_duration);
    EXPECT_TRUE(WaitFor([&] { return camera.pushed >= 120; }));
    EXPECT_EQ(module->StopCapture(), 0);
    EXPECT_FALSE(module->CaptureStarted());
    const int pushed = camera.pushed;
    // The capture base drops two frames while it learns the rate.
    EXPECT_NEAR(frames.count, pushed * c.passed, 4) << pushed;
    int32_t width = 0, height = 0;
    EXPECT_EQ(frames.Last(&width, &height).size(), size_t(c.width) * c.height * 3 / 2);
    EXPECT_EQ(width, static_cast<int32_t>(c.width));
    EXPECT_EQ(height, static_cast<int32_t>(c.height));
  }
  EXPECT_FALSE(camera.stuck);
  EXPECT_EQ(camera.live_objects, 0);
}

TEST_F(DirectShowCaptureTest, RebuildsOnlyForANewCapability) {
  TestCameras cameras;
  CameraScript& camera = AddCamera(cameras);
  cameras.Register();
  Frames frames;
  auto module = Open(frames);
  EXPECT_EQ(camera.connects, 1);  // Init connects for the default request, 640x480 at 30
  ASSERT_EQ(module->StartCapture(Request(640, 480, 30)), 0);
  EXPECT_EQ(camera.connects, 1);
  ASSERT_EQ(module->StartCapture(Request(640, 480, 15)), 0);
  EXPECT_EQ(camera.connects, 2);
  ASSERT_EQ(module->StopCapture(), 0);
  ASSERT_EQ(module->StartCapture(Request(640, 480, 15)), 0);
  EXPECT_EQ(camera.connects, 2);
  EXPECT_EQ(camera.runs, 3);
  // Only the rate changes while running; a new size is refused and changes nothing.
  EXPECT_EQ(module->DynamicSetCaptureParams(Request(1280, 720, 15)), 0);
  VideoCaptureCapability settings;
  ASSERT_EQ(module->GetCaptureSettings(settings), 0);
  EXPECT_EQ(settings.width, 640u);
  EXPECT_EQ(module->DynamicSetCaptureParams(Request(640, 480, 10)), 0);
  EXPECT_EQ(module->RestartCapture(), 0);
  EXPECT_EQ(camera.runs, 4);
  EXPECT_EQ(camera.connects, 2);
  EXPECT_TRUE(module->CaptureStarted());
  EXPECT_TRUE(WaitFor([&] { return frames.count > 0; }));
  module.reset();
  EXPECT_FALSE(camera.stuck);
  EXPECT_EQ(camera.live_objects, 0);
}

TEST_F(DirectShowCaptureTest, HooksSurviveARebuild) {
  TestCameras cameras;
  CameraScript& camera = AddCamera(cameras);
  cameras.Register();
  Frames frames;
  CountingHook hook, dump;
  auto module = Open(frames);
  module->SetCapInputDataHook(&hook);
  module->SetCapInputPreRecord(&dump);
  ASSERT_EQ(module->StartCapture(Request(1280, 720, 15)), 0);  // a new capability: a new graph and callback
  EXPECT_EQ(camera.connects, 2);
  EXPECT_TRUE(WaitFor([&] { return hook.count > 2 && dump.count > 2; }));
  EXPECT_EQ(hook.raw_type, static_cast<int32_t>(RawVideoType::kYUY2));
  module->SetCapInputDataHook(nullptr);
  module->SetCapInputPreRecord(nullptr);
  const int seen = hook.count;
  EXPECT_TRUE(WaitFor([&] { return frames.count > seen + 2; }));
  EXPECT_EQ(hook.count, seen);
  module.reset();
  EXPECT_EQ(camera.live_objects, 0);
}

TEST_F(DirectShowCaptureTest, ABusyCameraGivesItsErrorAndNotice) {
  struct Case {
    HRESULT run;
    DsCaptureResult result;
    CaptureFailReason reason;
  } cases[] = {
      {static_cast<HRESULT>(0x800705AA), DsCaptureResult::kDeviceBusy, CaptureFailReason::kDeviceBusy},
      {static_cast<HRESULT>(0x8007001F), DsCaptureResult::kDeviceBusy, CaptureFailReason::kDeviceBusy},
      {E_FAIL, DsCaptureResult::kStartFailed, CaptureFailReason::kOpenFailed},
  };
  TestCameras cameras;
  CameraScript& camera = AddCamera(cameras);
  cameras.Register();
  for (const Case& c : cases) {
    camera.run_result = c.run;
    Frames frames;
    FailNotice notice;
    auto module = Open(frames);
    module->RegisterCaptureFailCallback(&notice);
    EXPECT_EQ(static_cast<uint32_t>(module->StartCapture(Request(640, 480, 30))), static_cast<uint32_t>(c.result));
    EXPECT_EQ(notice.reason, static_cast<int32_t>(c.reason));
    EXPECT_FALSE(module->CaptureStarted());
    // Once the camera is free, the same request starts it.
    camera.run_result = S_OK;
    EXPECT_EQ(module->StartCapture(Request(640, 480, 30)), 0);
    EXPECT_TRUE(WaitFor([&] { return frames.count > 0; }));
  }
  EXPECT_EQ(camera.live_objects, 0);
}

TEST_F(DirectShowCaptureTest, WithoutAGraphStopAndRestartFail) {
  TestCameras cameras;
  CameraScript& camera = AddCamera(cameras);
  cameras.Register();
  Frames frames;
  auto module = Open(frames);
  ASSERT_EQ(module->StartCapture(Request(640, 480, 30)), 0);
  // The camera goes away: the rebuild for a new capability fails and leaves no graph behind.
  cameras.Unlist(camera);
  EXPECT_EQ(static_cast<uint32_t>(module->StartCapture(Request(1280, 720, 30))),
            static_cast<uint32_t>(DsCaptureResult::kRebuildFailed));
  EXPECT_EQ(module->StopCapture(), -1);
  EXPECT_FALSE(module->CaptureStarted());
  EXPECT_NE(module->RestartCapture(), 0);
  EXPECT_EQ(camera.live_objects, 0);
}

TEST_F(DirectShowCaptureTest, AFailedConnectionIsRebuiltOnTheNextStart) {
  TestCameras cameras;
  CameraScript& camera = AddCamera(cameras);
  cameras.Register();
  Frames frames;
  auto module = Open(frames);
  camera.refuse_connection = true;
  EXPECT_EQ(static_cast<uint32_t>(module->StartCapture(Request(1280, 720, 30))),
            static_cast<uint32_t>(DsCaptureResult::kRebuildFailed));
  camera.refuse_connection = false;
  // The same request again: the graph left unconnected is built anew, not run as it is.
  EXPECT_EQ(module->StartCapture(Request(1280, 720, 30)), 0);
  EXPECT_TRUE(WaitFor([&] { return frames.count > 0; }));
  module.reset();
  EXPECT_EQ(camera.live_objects, 0);
}

TEST_F(DirectShowCaptureTest, StoppingFromTheFrameCallbackIsSafe) {
  TestCameras cameras;
  CameraScript& camera = AddCamera(cameras);
  cameras.Register();
  Frames frames;
  auto module = Open(frames);
  std::atomic<int> stops{0};
  frames.on_frame = [&] {
    if (stops++ == 0) module->StopCapture();
  };
  ASSERT_EQ(module->StartCapture(Request(640, 480, 30)), 0);
  EXPECT_TRUE(WaitFor([&] { return stops > 0; }));
  EXPECT_TRUE(WaitFor([&] { return !module->CaptureStarted(); }));
  const int after_stop = camera.pushed;
  Sleep(20);
  EXPECT_LE(camera.pushed - after_stop, 1);
  EXPECT_EQ(frames.count, 1);  // nothing is handed on once the stop is asked for
  // The camera was not stopped from its own streaming thread, where a real one would hang.
  EXPECT_FALSE(camera.stuck);
  // And it starts again.
  ASSERT_EQ(module->StartCapture(Request(640, 480, 30)), 0);
  EXPECT_TRUE(WaitFor([&] { return frames.count > 1; }));
  module.reset();
  EXPECT_FALSE(camera.stuck);
  EXPECT_EQ(camera.live_objects, 0);
}

TEST_F(DirectShowCaptureTest, AStopFromTheCallbackWhileAnotherThreadStopsDoesNotHang) {
  TestCameras cameras;
  CameraScript& camera = AddCamera(cameras);
  cameras.Register();
  Frames frames;
  auto module = Open(frames);
  std::atomic<bool> entered{false};
  std::atomic<int> inner_result{1};
  frames.on_frame = [&] {
    if (entered.exchange(true)) return;
    // Until the other thread holds the graph and waits for this sample to end.
    EXPECT_TRUE(WaitFor([&] { return camera.stops_waiting.load() > 0; }));
    inner_result = module->StopCapture();
  };
  ASSERT_EQ(module->StartCapture(Request(640, 480, 30)), 0);
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  EXPECT_EQ(module->StopCapture(), 0);
  EXPECT_EQ(inner_result, -1);
  EXPECT_FALSE(camera.stuck);
  module.reset();
  EXPECT_EQ(camera.live_objects, 0);
}

TEST_F(DirectShowCaptureTest, MjpegWithoutTablesDecodesAsWithThem) {
  TestCameras cameras;
  CameraScript& camera = cameras.Add(L"mjpeg", L"MJPEG camera", kCameraPath);
  camera.caps = {{Fourcc("MJPG"), 96, 96, 333333}};
  camera.clock = &clock_;
  const std::vector<uint8_t> jpeg = ovx_test::EncodedPicture(96, 96);
  camera.frames = {ovx_test::WithoutTables(jpeg)};
  cameras.Register();
  Frames frames;
  auto module = Open(frames);
  ASSERT_EQ(module->StartCapture(Request(96, 96, 30, RawVideoType::kMJPEG)), 0);
  EXPECT_TRUE(WaitFor([&] { return frames.count >= 3; }));
  module->StopCapture();
  int32_t width = 0, height = 0;
  EXPECT_EQ(frames.Last(&width, &height), ovx_test::DecodedPicture(jpeg));
  EXPECT_EQ(width, 96);
  EXPECT_EQ(height, 96);
  module.reset();
  EXPECT_EQ(camera.live_objects, 0);
}

}  // namespace
}  // namespace ovx_engine
