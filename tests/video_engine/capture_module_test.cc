// Capturers over capture modules: the module's callbacks and observer follow each start and stop, a failed
// start leaves nothing registered, and pictures from the module reach the capturer's hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/simulated_clock.h"
#include "video_capture/video_capture_impl.h"
#include "video_engine/capture/vie_capturer.h"

namespace ovx_engine {
namespace {

// A camera below the capture module base: starts fail while `failing_starts` lasts, with `fail_code`.
class ScriptedCamera final : public VideoCaptureImpl {
 public:
  ScriptedCamera(int32_t id, const Clock& clock) : VideoCaptureImpl(id, clock) { CVS_SetFrameRate(1, 60); }
  int32_t StartCapture(const VideoCaptureCapability& capability) override {
    starts.fetch_add(1);
    last_start = capability;
    if (failing_starts > 0) {
      --failing_starts;
      return fail_code;
    }
    VideoCaptureImpl::StartCapture(capability);
    started = true;
    return 0;
  }
  int32_t StopCapture() override {
    started = false;
    return 0;
  }
  bool CaptureStarted() override { return started; }
  int32_t Push(uint32_t width, uint32_t height) {
    std::vector<uint8_t> picture(width * height * 3 / 2, 77);
    VideoCaptureCapability info;
    info.width = width;
    info.height = height;
    info.rawType = RawVideoType::kI420;
    return IncomingFrame(picture.data(), static_cast<int32_t>(picture.size()), info, 0, 0);
  }

  std::atomic<int> starts{0};
  VideoCaptureCapability last_start;
  int failing_starts = 0;
  int32_t fail_code = -1;
  std::atomic<bool> started{false};
};

struct Hook : DataHook {
  int32_t OnHookData(DataHookFrameInfo* info) override {
    width.store(info->width);
    calls.fetch_add(1);
    return 0;
  }
  std::atomic<int> calls{0};
  std::atomic<uint32_t> width{0};
};

struct Observer : CaptureObserver {
  void CapturedFrameRate(int32_t id, uint8_t) override {
    capture_id.store(id);
    rates.fetch_add(1);
  }
  void NoPictureAlarm(int32_t, int32_t) override {}
  std::atomic<int> rates{0};
  std::atomic<int32_t> capture_id{0};
};

template <class Pred>
bool WaitFor(Pred pred) {
  for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pred();
}

CaptureCapability Vga() {
  CaptureCapability capability;
  capability.width = 640;
  capability.height = 480;
  capability.max_fps = 30;
  return capability;
}

TEST(CaptureModuleTest, AnAttachedModuleRegistersAtEachStartAndAFailedStartLeavesItClean) {
  ovx_test::SimulatedClock clock;
  ScriptedCamera camera(7, clock);
  ViECapturer capturer(4097, 1, ViECapturer::Kind::kAttachedModule, clock, nullptr);
  capturer.SetModuleSource(
      std::make_unique<CaptureModuleSource>(4097, nullptr, &camera, nullptr, capturer.ModuleFrameSink()));
  ASSERT_EQ(capturer.Init(), 0);
  Hook hook;
  capturer.RegisterCapDataHook(&hook);
  Observer observer;
  ASSERT_EQ(capturer.RegisterObserver(&observer), 0);  // before any start: applied when capture starts
  ASSERT_EQ(capturer.SetCaptureParam(Vga()), 0);

  camera.failing_starts = 1;
  EXPECT_NE(capturer.StartProc(), 0);
  EXPECT_FALSE(capturer.Started());
  camera.Push(64, 48);  // nobody listens after the failed start
  clock.AdvanceMs(1500);
  camera.Process();
  EXPECT_EQ(observer.rates.load(), 0);

  // A screen or attached module takes no back-end choice: the next start simply runs.
  ASSERT_EQ(capturer.StartProc(), 0);
  EXPECT_EQ(camera.last_start.width, 640u);
  EXPECT_EQ(camera.starts.load(), 2);
  // The module's decimator drops the second and third picture of its life.
  for (int i = 0; i < 3; ++i) {
    clock.AdvanceMs(33);
    ASSERT_EQ(camera.Push(64, 48), 0);
  }
  ASSERT_TRUE(WaitFor([&] { return hook.calls.load() >= 1; }));
  EXPECT_EQ(hook.width.load(), 64u);
  const int delivered = hook.calls.load();
  clock.AdvanceMs(1500);
  camera.Process();
  EXPECT_EQ(observer.rates.load(), 1);
  EXPECT_EQ(observer.capture_id.load(), 4097);

  ASSERT_EQ(capturer.StopProc(), 0);
  clock.AdvanceMs(33);
  camera.Push(64, 48);
  clock.AdvanceMs(1500);
  camera.Process();
  EXPECT_EQ(observer.rates.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(hook.calls.load(), delivered);
  capturer.DeregisterCapDataHook();
}

}  // namespace
}  // namespace ovx_engine
