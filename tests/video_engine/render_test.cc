// Windows, their renderers and the streams that feed them: the render manager's limits and look-ups, the
// renderer's frame-rate cap and hooks, and pictures pushed into a capturer reaching a window's drawing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/simulated_clock.h"
#include "support/wait.h"
#include "video_engine/interfaces/engine_impl.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_file.h"
#include "video_engine/interfaces/vie_render.h"
#include "video_engine/managers/render_manager.h"
#include "video_engine/render/vie_renderer.h"
#include "video_render/render_fakes.h"

namespace ovx_engine {
namespace {

template <typename Pred>
bool WaitFor(Pred pred) {
  return ovx_test::WaitUntil(pred);
}

// Windows are drawn by fake layers; the test keeps a view of each layer it handed out.
struct Layers {
  std::mutex lock;
  std::map<void*, FakeLayer*> of_window;
  RenderModuleFactory Factory() {
    return [this](int32_t id, void* window, int32_t) {
      auto layer = std::make_unique<FakeLayer>();
      std::lock_guard guard(lock);
      of_window[window] = layer.get();
      return VideoRender::CreateVideoRender(id, window, std::move(layer));
    };
  }
  RecordingChannel* Channel(void* window, uint32_t stream_id) {
    std::lock_guard guard(lock);
    auto& channels = of_window.at(window)->channels;
    auto it = channels.find(stream_id);
    return it == channels.end() ? nullptr : it->second.get();
  }
  int Frames(void* window, uint32_t stream_id) {
    RecordingChannel* channel = Channel(window, stream_id);
    if (channel == nullptr) return -1;
    std::lock_guard guard(channel->mutex);
    return channel->frames;
  }
};

TEST(RenderManagerTest, OneModulePerWindowThirtyTwoInAllAndNineStreamsOnOne) {
  ovx_test::SimulatedClock clock;
  Layers layers;
  ViERenderManager manager(1, clock, layers.Factory());
  int windows[33] = {};
  for (int i = 0; i < 32; ++i) ASSERT_EQ(manager.CreateRenderer(&windows[i], 13), 0) << i;
  EXPECT_EQ(manager.CreateRenderer(&windows[0], 13), kRenderWindowInUse);
  EXPECT_EQ(manager.CreateRenderer(&windows[32], 13), kRenderTooManyModules);
  EXPECT_EQ(manager.GetChannelNum(), 32u);

  ASSERT_NE(manager.CreateRenderStream(&windows[0]), nullptr);
  for (uint32_t id = 0; id < 9; ++id) ASSERT_NE(manager.AddRenderStream(id, &windows[0]), nullptr) << id;
  EXPECT_EQ(manager.AddRenderStream(9, &windows[0]), nullptr);
  // The renderer draws the last stream it was given.
  EXPECT_EQ(manager.FindRenderer(&windows[0])->StreamId(), 8u);

  EXPECT_EQ(manager.RemoveRenderStream(42, &windows[0]), 0);  // never added: nothing to do
  EXPECT_EQ(manager.RemoveRenderStream(3, &windows[32]), -1);
  ASSERT_EQ(manager.RemoveRenderStream(3, &windows[0]), 0);
  EXPECT_EQ(manager.FindRenderModule(&windows[0])->GetNumIncomingRenderStreams(), 8u);
  EXPECT_EQ(layers.Channel(&windows[0], 3), nullptr);

  // Streams not removed go with the window.
  ASSERT_EQ(manager.DeleteRenderer(&windows[0]), 0);
  EXPECT_EQ(manager.DeleteRenderer(&windows[0]), -1);
  EXPECT_EQ(manager.GetChannelNum(), 31u);
  EXPECT_EQ(manager.CreateRenderer(&windows[0], 13), 0);
}

TEST(RenderManagerTest, ARegisteredModuleIsListedButStaysItsOwners) {
  ovx_test::SimulatedClock clock;
  Layers layers;
  ViERenderManager manager(1, clock, layers.Factory());
  int window = 0;
  auto module = VideoRender::CreateVideoRender(1, &window, std::make_unique<FakeLayer>());
  ASSERT_EQ(manager.RegisterVideoRenderModule(*module), 0);
  EXPECT_EQ(manager.RegisterVideoRenderModule(*module), -1);
  EXPECT_EQ(manager.CreateRenderer(&window, 13), kRenderWindowInUse);
  ASSERT_NE(manager.CreateRenderStream(&window), nullptr);
  ASSERT_NE(manager.AddRenderStream(7, &window), nullptr);
  EXPECT_EQ(manager.DeRegisterVideoRenderModule(*module), -1);  // it still has a stream
  ASSERT_EQ(manager.RemoveRenderStream(7, &window), 0);
  ASSERT_EQ(manager.DeRegisterVideoRenderModule(*module), 0);
  EXPECT_EQ(manager.GetChannelNum(), 0u);
  EXPECT_EQ(module->GetRenderer(), nullptr);
}

// The renderer of one window over a fake layer, fed directly.
class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(manager_.CreateRenderer(&window_, 13), 0);
    renderer_ = manager_.CreateRenderStream(&window_);
    ASSERT_NE(manager_.AddRenderStream(kStream, &window_), nullptr);
    ASSERT_EQ(renderer_->StartRender(), 0);
    FillFrame(frame_, 32, 16);
  }
  // Frames at `fps` for `seconds`; the number drawn.
  int Feed(int fps, int seconds) {
    const int before = layers_.Frames(&window_, kStream);
    for (int i = 0; i < fps * seconds; ++i) {
      clock_.AdvanceUs(1000000 / fps);
      renderer_->DeliverFrame(kStream, frame_, nullptr);
    }
    return layers_.Frames(&window_, kStream) - before;
  }

  static constexpr uint32_t kStream = 5;
  ovx_test::SimulatedClock clock_;
  Layers layers_;
  ViERenderManager manager_{1, clock_, layers_.Factory()};
  int window_ = 0;
  ViERenderer* renderer_ = nullptr;
  VideoFrame frame_;
};

TEST_F(RendererTest, TheFrameRateCapDropsOnlyWhatExceedsIt) {
  // Warm-up: the second and third frame of a new renderer are dropped, as by every decimator.
  EXPECT_EQ(Feed(25, 1), 23);
  EXPECT_EQ(Feed(25, 4), 100);  // under the default cap of 30 nothing goes
  renderer_->SetRenderFrameRate(0);
  EXPECT_EQ(Feed(25, 2), 50);
  renderer_->SetRenderFrameRate(15);
  const int kept = Feed(30, 6);
  EXPECT_NEAR(kept, 90, 8);
  renderer_->SetRenderFrameRate(60);  // capped at 30
  EXPECT_EQ(Feed(30, 2), 60);
}

struct RewritingHook : DataHook {
  int32_t OnHookData(DataHookFrameInfo* info) override {
    ++calls;
    seen_length = info->length;
    info->data[0] = 0xEE;
    info->length = length;
    info->width = width;
    info->height = height;
    return 0;
  }
  int calls = 0;
  uint32_t seen_length = 0;
  uint32_t length = 0;
  int32_t width = 0, height = 0;
};

TEST_F(RendererTest, HooksChangeTheDrawnCopyOnlyWithinItsBuffer) {
  Feed(30, 1);  // past the warm-up
  RewritingHook crop;
  renderer_->RegisterRenderDataHook(&crop);
  const uint32_t full = 32 * 16 * 3 / 2;
  struct Case {
    uint32_t length;
    int32_t width, height;
    uint32_t drawn_length;
    int32_t drawn_width;
  } cases[] = {
      {16 * 16 * 3 / 2, 16, 16, 16 * 16 * 3 / 2, 16},  // a crop that fits is drawn
      {full * 4, 64, 64, full, 32},                    // beyond the buffer: nothing is taken back
      {16, 16, 16, full, 32},                          // a size the length cannot hold: nothing either
  };
  for (const Case& c : cases) {
    crop.length = c.length;
    crop.width = c.width;
    crop.height = c.height;
    ASSERT_EQ(Feed(30, 1), 30);
    RecordingChannel* drawn = layers_.Channel(&window_, kStream);
    std::lock_guard guard(drawn->mutex);
    EXPECT_EQ(drawn->bytes.size(), c.drawn_length);
    EXPECT_EQ(drawn->width, c.drawn_width);
    EXPECT_EQ(drawn->bytes[0], 0xEE);
  }
  // The source's frame is never touched.
  EXPECT_NE(frame_.Buffer()[0], 0xEE);

  // The render-input dump sees the hook's result and changes nothing itself.
  renderer_->DeregisterRenderDataHook();
  RewritingHook dump;
  dump.length = 1;
  renderer_->SetRenderInPreRecord(&dump);
  Feed(30, 1);
  EXPECT_EQ(dump.seen_length, full);
  RecordingChannel* drawn = layers_.Channel(&window_, kStream);
  std::lock_guard guard(drawn->mutex);
  EXPECT_EQ(drawn->bytes.size(), full);
  renderer_->SetRenderInPreRecord(nullptr);
}

TEST_F(RendererTest, ASecondAddOfTheSameStreamLeavesTheFirstDrawing) {
  EXPECT_EQ(manager_.AddRenderStream(kStream, &window_), nullptr);
  EXPECT_TRUE(renderer_->HasRenderStream());
  EXPECT_GT(Feed(30, 1), 0);
}

// Through the engine: a capturer's pictures reach the window of its stream id.
class RenderInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineParts parts;
    parts.clock = &clock_;
    parts.render_modules = layers_.Factory();
    engine_ = CreateVideoEngine(std::move(parts));
    base_ = ViEBase::GetInterface(engine_);
    capture_ = ViECapture::GetInterface(engine_);
    render_ = ViERender::GetInterface(engine_);
    ASSERT_EQ(base_->Init(), 0);
  }
  void TearDown() override {
    base_->Release();
    capture_->Release();
    render_->Release();
    VideoEngine* engine = engine_;
    ASSERT_TRUE(VideoEngine::Delete(engine));
  }
  int32_t Push(int32_t capture_id) {
    std::vector<uint8_t> picture(64 * 48 * 3 / 2, 100);
    CaptureCapability cap;
    cap.width = 64;
    cap.height = 48;
    cap.raw_type = 0;
    cap.data_length = static_cast<uint32_t>(picture.size());
    clock_.AdvanceMs(40);
    return capture_->ViECaptureIncomingFrame(capture_id, picture.data(), cap);
  }

  ovx_test::SimulatedClock clock_;
  Layers layers_;
  VideoEngineImpl* engine_ = nullptr;
  ViEBase* base_ = nullptr;
  ViECapture* capture_ = nullptr;
  ViERender* render_ = nullptr;
};

TEST_F(RenderInterfaceTest, CapturedPicturesAreDrawnUntilTheStreamIsRemoved) {
  int window = 0;
  EXPECT_EQ(render_->StartRender(4097, &window), -1);
  EXPECT_EQ(base_->LastError(), kViERenderInvalidRenderId);
  ASSERT_NE(render_->CreateRenderer(&window, RenderType::kD3D11), nullptr);
  EXPECT_EQ(render_->CreateRenderer(&window, RenderType::kD3D11), nullptr);
  EXPECT_EQ(base_->LastError(), kRenderWindowInUse);
  EXPECT_EQ(render_->IsWindowInUse(&window), 1);

  int32_t capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
  const auto stream = static_cast<uint32_t>(capture_id);
  EXPECT_EQ(render_->AddRenderer(stream + 1, &window), -1);
  EXPECT_EQ(base_->LastError(), kViERenderInvalidRenderId);
  EXPECT_EQ(render_->AddRenderer(3, &window), -1);  // no such channel
  EXPECT_EQ(base_->LastError(), kViERenderInvalidRenderId);
  ASSERT_EQ(render_->AddRenderer(stream, &window), 0);
  EXPECT_EQ(render_->AddRenderer(stream, &window), -1);
  EXPECT_EQ(base_->LastError(), kViERenderAddCaptureStreamFailed);
  ASSERT_EQ(render_->StartRender(stream, &window), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);

  RewritingHook hook;
  hook.length = 64 * 48 * 3 / 2;
  hook.width = 64;
  hook.height = 48;
  ASSERT_EQ(render_->RegisterRenderDataHook(stream, &window, &hook), 0);
  // The capturer delivers on its own thread; each picture is waited for (its capture hook has run) so that
  // none is replaced unseen.
  struct Counting : DataHook {
    int32_t OnHookData(DataHookFrameInfo*) override { return ++calls, 0; }
    std::atomic<int> calls{0};
  } delivered;
  ASSERT_EQ(capture_->RegisterCapDataRenderHook(capture_id, &delivered, 0), 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Push(capture_id), 0);
    ASSERT_TRUE(WaitFor([&] { return delivered.calls.load() == i + 1; }));
  }
  ASSERT_TRUE(WaitFor([&] { return layers_.Frames(&window, stream) == 2; }));  // two went to the warm-up
  ASSERT_EQ(capture_->DeregisterCapDataRenderHook(capture_id), 0);
  ASSERT_EQ(render_->DeregisterRenderDataHook(stream, &window), 0);
  EXPECT_EQ(hook.calls, 2);

  // The window's last picture as a snapshot; a window nothing draws into has none.
  ViEFile* file = ViEFile::GetInterface(engine_);
  ViEPicture snapshot;
  snapshot.type = PictureType::kI420;
  ASSERT_EQ(file->GetRenderSnapshot(stream, &window, snapshot), 0);
  EXPECT_EQ(snapshot.width, 64u);
  EXPECT_EQ(snapshot.size, 64u * 48 * 3 / 2);
  file->FreePicture(snapshot);
  int other_window = 0;
  EXPECT_EQ(file->GetRenderSnapshot(stream, &other_window, snapshot), -1);
  EXPECT_EQ(base_->LastError(), kViEFileInvalidArgument);
  // Start images come in whole 8-pixel groups, and with the bytes they claim.
  std::vector<uint8_t> image(648 * 480 * 3 / 2, 60);
  ViEPicture start{image.data(), static_cast<uint32_t>(image.size()), 642, 480, PictureType::kI420, 0};
  EXPECT_EQ(file->SetRenderStartImage(&window, start), -1);
  EXPECT_EQ(base_->LastError(), kViEFileSetStartImageError);
  start.width = 648;
  start.size -= 1;
  EXPECT_EQ(file->SetRenderStartImage(&window, start), -1);
  start.size += 1;
  EXPECT_EQ(file->SetRenderStartImage(&window, start), 0);
  file->Release();

  ASSERT_EQ(render_->RemoveRenderer(stream, &window), 0);
  EXPECT_EQ(layers_.Channel(&window, stream), nullptr);
  ASSERT_EQ(Push(capture_id), 0);
  ASSERT_EQ(render_->DeleteRenderer(&window), 0);
  EXPECT_EQ(render_->IsWindowInUse(&window), 0);
  EXPECT_EQ(render_->RegisterRenderDataHook(stream, &window, &hook), -1);
  ASSERT_EQ(capture_->ReleaseCaptureDevice(capture_id), 0);
}

TEST_F(RenderInterfaceTest, AReleasedCapturerTakesItsStreamOutOfTheWindow) {
  int window = 0;
  ASSERT_NE(render_->CreateRenderer(&window, RenderType::kGdi), nullptr);
  int32_t capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id, external), 0);
  ASSERT_EQ(render_->AddRenderer(static_cast<uint32_t>(capture_id), &window), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id), 0);
  ASSERT_EQ(capture_->ReleaseCaptureDevice(capture_id), 0);
  EXPECT_EQ(layers_.Channel(&window, static_cast<uint32_t>(capture_id)), nullptr);
  // The source is gone, so its stream cannot be detached, but the window still goes.
  EXPECT_EQ(render_->RemoveRenderer(static_cast<uint32_t>(capture_id), &window), -1);
  EXPECT_EQ(render_->DeleteRenderer(&window), 0);
}

}  // namespace
}  // namespace ovx_engine
