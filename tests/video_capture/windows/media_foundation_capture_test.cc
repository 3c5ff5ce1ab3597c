// The Media Foundation camera back-end against a scripted camera: a device source, a source reader and its
// native media types put behind the loader's slots. The reader answers each asynchronous read on a thread of
// the camera, advancing a simulated clock by one frame interval, so rates come out the same on any machine.
#include <windows.h>

#include <gtest/gtest.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/simulated_clock.h"
#include "video_capture/windows/mf_loader.h"
#include "video_capture/windows/video_capture_mf.h"

namespace ovx_engine {
namespace {

constexpr char kCameraId[] = "\\\\?\\usb#vid_0000&pid_0000#scripted#{e5323777-f976-4f5b-9b55-b94699c46e44}";

struct NativeType {
  uint32_t width, height;
  DWORD fourcc;
  uint32_t numerator, denominator;
};

// What the camera does and what it saw.
struct ScriptedCamera {
  std::string link = kCameraId;
  HRESULT open_result = S_OK;   // of the device source
  HRESULT first_status = S_OK;  // of the first read
  std::vector<NativeType> types;
  int64_t frame_interval_ms = 33;
  ovx_test::SimulatedClock* clock = nullptr;

  std::atomic<int> sources_made{0}, sources_shut{0}, readers_made{0}, readers_freed{0}, reads{0};
  std::mutex lock;
  UINT64 set_size = 0, set_rate = 0;
  GUID set_subtype{};
  bool subtype_set = false;

  // Read requests, answered in order by the camera's thread.
  std::condition_variable wake;
  std::deque<IMFSourceReaderCallback*> pending;
  bool stop = false;
  std::thread thread;
  std::atomic<bool> first{true};

  void Start() {
    thread = std::thread([this] { Run(); });
  }
  void Join() {
    {
      std::lock_guard l(lock);
      stop = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
  void Queue(IMFSourceReaderCallback* callback) {
    callback->AddRef();
    {
      std::lock_guard l(lock);
      pending.push_back(callback);
    }
    wake.notify_all();
  }
  void Run() {
    for (;;) {
      IMFSourceReaderCallback* callback;
      {
        std::unique_lock l(lock);
        wake.wait(l, [&] { return stop || !pending.empty(); });
        if (pending.empty()) return;
        callback = pending.front();
        pending.pop_front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      clock->AdvanceMs(frame_interval_ms);
      const bool is_first = first.exchange(false);
      if (is_first && FAILED(first_status)) {
        callback->OnReadSample(first_status, 0, MF_SOURCE_READERF_ERROR, 0, nullptr);
      } else {
        IMFSample* sample = MakeSample();
        callback->OnReadSample(S_OK, 0, 0, 0, sample);
        sample->Release();
      }
      callback->Release();
    }
  }
  // One NV12 picture of the size that was set: luma 0x51, chroma 0x5A.
  IMFSample* MakeSample() {
    const auto width = static_cast<DWORD>(set_size >> 32), height = static_cast<DWORD>(set_size);
    const DWORD bytes = width * height * 3 / 2;
    IMFSample* sample = nullptr;
    IMFMediaBuffer* buffer = nullptr;
    MFCreateSample(&sample);
    MFCreateMemoryBuffer(bytes, &buffer);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    memset(data, 0x51, width * height);
    memset(data + width * height, 0x5A, bytes - width * height);
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    sample->AddBuffer(buffer);
    buffer->Release();
    return sample;
  }
};

ScriptedCamera* camera = nullptr;

template <typename Interface>
class Unknown : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == __uuidof(Interface)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Unknown() = default;

 private:
  std::atomic<ULONG> references_{1};
};

class ScriptedSource final : public Unknown<IMFMediaSource> {
 public:
  STDMETHODIMP GetEvent(DWORD, IMFMediaEvent**) override { return E_NOTIMPL; }
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override { return E_NOTIMPL; }
  STDMETHODIMP QueueEvent(MediaEventType, REFGUID, HRESULT, const PROPVARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetCharacteristics(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor**) override { return E_NOTIMPL; }
  STDMETHODIMP Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP Stop() override { return E_NOTIMPL; }
  STDMETHODIMP Pause() override { return E_NOTIMPL; }
  STDMETHODIMP Shutdown() override {
    ++camera->sources_shut;
    return S_OK;
  }
};

class ScriptedReader final : public Unknown<IMFSourceReader> {
 public:
  explicit ScriptedReader(IMFSourceReaderCallback* callback) : callback_(callback) {}
  STDMETHODIMP GetStreamSelection(DWORD, BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP SetStreamSelection(DWORD, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetNativeMediaType(DWORD, DWORD index, IMFMediaType** type) override {
    if (index >= camera->types.size()) return MF_E_NO_MORE_TYPES;
    const NativeType& t = camera->types[index];
    MFCreateMediaType(type);
    GUID subtype = MFVideoFormat_Base;
    subtype.Data1 = t.fourcc;
    (*type)->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    (*type)->SetGUID(MF_MT_SUBTYPE, subtype);
    (*type)->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    (*type)->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{t.width} << 32) | t.height);
    (*type)->SetUINT64(MF_MT_FRAME_RATE, (UINT64{t.numerator} << 32) | t.denominator);
    return S_OK;
  }
  STDMETHODIMP GetCurrentMediaType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
  STDMETHODIMP SetCurrentMediaType(DWORD, DWORD*, IMFMediaType* type) override {
    std::lock_guard l(camera->lock);
    type->GetUINT64(MF_MT_FRAME_SIZE, &camera->set_size);
    type->GetUINT64(MF_MT_FRAME_RATE, &camera->set_rate);
    camera->subtype_set = SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &camera->set_subtype));
    return camera->subtype_set ? S_OK : MF_E_INVALIDMEDIATYPE;
  }
  STDMETHODIMP SetCurrentPosition(REFGUID, REFPROPVARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP ReadSample(DWORD, DWORD, DWORD*, DWORD*, LONGLONG*, IMFSample**) override {
    if (callback_ == nullptr) return E_NOTIMPL;
    ++camera->reads;
    camera->Queue(callback_);
    return S_OK;
  }
  STDMETHODIMP Flush(DWORD) override { return S_OK; }
  STDMETHODIMP GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPresentationAttribute(DWORD, REFGUID, PROPVARIANT*) override { return E_NOTIMPL; }

 private:
  ~ScriptedReader() override {
    if (callback_ != nullptr) callback_->Release();
    ++camera->readers_freed;
  }
  IMFSourceReaderCallback* callback_;
};

HRESULT STDAPICALLTYPE CreateDeviceSource(IMFAttributes* attributes, IMFMediaSource** source) {
  wchar_t link[2048] = {};
  attributes->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link, 2048, nullptr);
  const std::wstring expected(camera->link.begin(), camera->link.end());
  if (expected != link) return MF_E_NOT_FOUND;
  if (FAILED(camera->open_result)) return camera->open_result;
  ++camera->sources_made;
  *source = new ScriptedSource();
  return S_OK;
}

HRESULT STDAPICALLTYPE CreateSourceReader(IMFMediaSource*, IMFAttributes* attributes, IMFSourceReader** reader) {
  IMFSourceReaderCallback* callback = nullptr;
  if (attributes != nullptr) {
    attributes->GetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, IID_IMFSourceReaderCallback,
                           reinterpret_cast<void**>(&callback));
  }
  ++camera->readers_made;
  *reader = new ScriptedReader(callback);
  return S_OK;
}

class Sink final : public VideoCaptureDataCallback, public CaptureFailNotify {
 public:
  void OnIncomingCapturedFrame(int32_t, VideoFrame& frame, int32_t) override {
    std::lock_guard l(lock);
    ++frames;
    width = frame.Width();
    height = frame.Height();
    first_luma = frame.Buffer()[0];
    if (on_frame) on_frame();
  }
  void OnCaptureFail(int32_t, int32_t reason) override { reasons.push_back(reason); }
  int Frames() {
    std::lock_guard l(lock);
    return frames;
  }
  std::mutex lock;
  int frames = 0;
  int32_t width = 0, height = 0;
  uint8_t first_luma = 0;
  std::function<void()> on_frame;
  std::vector<int32_t> reasons;
};

class CountingHook final : public DataHook {
 public:
  int32_t OnHookData(DataHookFrameInfo* info) override {
    ++calls;
    last_width = info->width;
    last_type = info->raw_video_type;
    last_length = info->length;
    return 0;
  }
  std::atomic<int> calls{0};
  std::atomic<int32_t> last_width{0}, last_type{-1};
  std::atomic<uint32_t> last_length{0};
};

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

VideoCaptureCapability Request(uint32_t width, uint32_t height, uint32_t fps) {
  VideoCaptureCapability c;
  c.width = width;
  c.height = height;
  c.maxFps = fps;
  c.rawType = RawVideoType::kI420;
  return c;
}

class MediaFoundationCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MediaFoundation::Instance().Usable());
    saved_ = MediaFoundation::Instance().Slots();
    MediaFoundationSlots slots = saved_;
    slots.create_device_source = CreateDeviceSource;
    slots.create_source_reader = CreateSourceReader;
    MediaFoundation::Instance().SetSlots(slots);
    script_.clock = &clock_;
    script_.types = {{640, 480, MAKEFOURCC('N', 'V', '1', '2'), 30, 1},
                     {1280, 720, MAKEFOURCC('N', 'V', '1', '2'), 30, 1},
                     {1920, 1080, MAKEFOURCC('M', 'J', 'P', 'G'), 30, 1},
                     {1280, 722, MAKEFOURCC('Y', 'U', 'Y', '2'), 30, 1}};
    camera = &script_;
    script_.Start();
  }
  void TearDown() override {
    script_.Join();
    for (IMFSourceReaderCallback* left : script_.pending) left->Release();
    MediaFoundation::Instance().SetSlots(saved_);
    camera = nullptr;
  }
  std::unique_ptr<VideoCaptureMF> Open() {
    auto module = std::make_unique<VideoCaptureMF>(7, clock_);
    module->RegisterCaptureDataCallback(&sink_);
    module->RegisterCaptureFailCallback(&sink_);
    return module;
  }

  MediaFoundationSlots saved_;
  ovx_test::SimulatedClock clock_;
  ScriptedCamera script_;
  Sink sink_;
};

TEST_F(MediaFoundationCaptureTest, StartsOnTheBestMatchAndDeliversUntilStopped) {
  auto module = Open();
  CountingHook hook, dump;
  module->SetCapInputDataHook(&hook);
  module->SetCapInputPreRecord(&dump);
  ASSERT_EQ(module->Init(7, kCameraId), 0);
  ASSERT_EQ(module->StartCapture(Request(1280, 720, 30)), 0);
  EXPECT_TRUE(module->CaptureStarted());
  {
    std::lock_guard l(script_.lock);
    EXPECT_EQ(script_.set_size, (UINT64{1280} << 32) | 720);
    EXPECT_EQ(script_.set_rate, (UINT64{30} << 32) | 1);
    EXPECT_EQ(script_.set_subtype, MFVideoFormat_NV12);
  }
  ASSERT_TRUE(WaitFor([&] { return sink_.Frames() >= 10; }));
  {
    std::lock_guard l(sink_.lock);
    EXPECT_EQ(sink_.width, 1280);
    EXPECT_EQ(sink_.height, 720);
    EXPECT_EQ(sink_.first_luma, 0x51);
  }
  EXPECT_EQ(module->CurrentDeviceCfgCap().width, 1280u);
  EXPECT_EQ(module->StopCapture(), 0);
  EXPECT_FALSE(module->CaptureStarted());
  EXPECT_EQ(script_.sources_shut.load(), 2);  // the capability list's and the capture's
  const int after_stop = sink_.Frames();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink_.Frames(), after_stop);
  // Each hook sees every frame once, as the camera delivered it (also those the base then decimates).
  EXPECT_GE(hook.calls.load(), after_stop);
  EXPECT_LE(hook.calls.load(), script_.reads.load());
  EXPECT_EQ(dump.calls.load(), hook.calls.load());
  EXPECT_EQ(hook.last_width.load(), 1280);
  EXPECT_EQ(hook.last_type.load(), static_cast<int32_t>(RawVideoType::kNV12));
  EXPECT_EQ(hook.last_length.load(), 1280u * 720 * 3 / 2);
  module->SetCapInputDataHook(nullptr);
  module->SetCapInputPreRecord(nullptr);

  // A new start opens the device again from the kept id.
  ASSERT_EQ(module->StartCapture(Request(640, 480, 30)), 0);
  EXPECT_EQ(script_.sources_made.load(), 3);  // the capability list opens it once as well
  ASSERT_TRUE(WaitFor([&] { return sink_.Frames() >= after_stop + 5; }));
  module.reset();
  // Every reader is gone once the module is, and its callback no longer reaches it.
  EXPECT_EQ(script_.readers_freed.load(), script_.readers_made.load());
}

TEST_F(MediaFoundationCaptureTest, ThirtyFpsCameraIsDecimatedToTheRequest) {
  // 120 frames at 30 fps are four simulated seconds. Asking 28 is too close to decimate; asking 60 decimates
  // towards the camera's own 30, so nothing is dropped either.
  struct Case {
    uint32_t fps;
    int frames;
  } const cases[] = {{15, 60}, {28, 120}, {60, 120}};
  for (const Case& c : cases) {
    auto module = Open();
    ASSERT_EQ(module->Init(7, kCameraId), 0);
    const int reads = script_.reads.load(), frames = sink_.Frames();
    ASSERT_EQ(module->StartCapture(Request(640, 480, c.fps)), 0);
    ASSERT_TRUE(WaitFor([&] { return script_.reads.load() >= reads + 121; }));
    module->StopCapture();
    EXPECT_NEAR(sink_.Frames() - frames, c.frames, 8) << c.fps;
  }
}

TEST_F(MediaFoundationCaptureTest, FailingFirstReadGivesItsErrorAndNotice) {
  struct Case {
    HRESULT first_status;
    uint32_t result;
    int32_t reason;
  } const cases[] = {{static_cast<HRESULT>(0xC00D3704), 0xF0000004, 1}, {E_FAIL, 0xF0000005, 3}};
  for (const Case& c : cases) {
    script_.first = true;
    script_.first_status = c.first_status;
    sink_.reasons.clear();
    auto module = Open();
    ASSERT_EQ(module->Init(7, kCameraId), 0);
    EXPECT_EQ(static_cast<uint32_t>(module->StartCapture(Request(640, 480, 30))), c.result);
    EXPECT_FALSE(module->CaptureStarted());
    EXPECT_EQ(sink_.reasons, std::vector<int32_t>{c.reason});
    EXPECT_EQ(sink_.Frames(), 0);
  }
}

TEST_F(MediaFoundationCaptureTest, OpenFailuresAndLongIds) {
  script_.open_result = E_ACCESSDENIED;
  {
    auto module = Open();
    EXPECT_EQ(module->Init(7, kCameraId), -1);
    EXPECT_EQ(sink_.reasons, std::vector<int32_t>{0});  // no permission
  }
  script_.open_result = S_OK;
  {
    auto module = Open();
    EXPECT_EQ(module->Init(7, "\\\\?\\no-such-camera"), -1);
    EXPECT_EQ(static_cast<uint32_t>(module->StartCapture(Request(640, 480, 30))), 0xF0000003u);
  }
  script_.link = std::string(1023, 'c');
  {
    auto module = Open();
    EXPECT_EQ(module->Init(7, script_.link.c_str()), 0);
    EXPECT_EQ(module->Init(7, (script_.link + "c").c_str()), -1);
  }
  EXPECT_EQ(script_.sources_made.load(), 1);
}

TEST_F(MediaFoundationCaptureTest, StoppingFromInsideTheFrameCallbackIsSafe) {
  auto module = Open();
  ASSERT_EQ(module->Init(7, kCameraId), 0);
  std::atomic<bool> stopped{false};
  sink_.on_frame = [&] {
    if (sink_.frames == 3) {
      module->StopCapture();
      stopped = true;
    }
  };
  ASSERT_EQ(module->StartCapture(Request(640, 480, 30)), 0);
  ASSERT_TRUE(WaitFor([&] { return stopped.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink_.Frames(), 3);
  EXPECT_FALSE(module->CaptureStarted());
  EXPECT_EQ(script_.sources_shut.load(), 2);  // the capability list's and the capture's
  sink_.on_frame = nullptr;
  module.reset();
  EXPECT_EQ(script_.readers_freed.load(), script_.readers_made.load());
}

}  // namespace
}  // namespace ovx_engine
