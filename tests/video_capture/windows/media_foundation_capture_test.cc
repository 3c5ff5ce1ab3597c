// The Media Foundation camera back-end and camera list against a scripted camera: the device list, a device
// source, a source reader and its native media types put behind the loader's slots. The reader answers each
// asynchronous read on a thread of the camera, advancing a simulated clock by one frame interval, so rates
// come out the same on any machine. Nothing here reaches the machine's own camera path.
#include <windows.h>

#include <gtest/gtest.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/simulated_clock.h"
#include "support/wait.h"
#include "video_capture/mjpeg_test_frames.h"
#include "video_capture/video_capture.h"
#include "video_capture/windows/device_info_mf.h"
#include "video_capture/windows/mf_loader.h"
#include "video_capture/windows/video_capture_mf.h"

namespace ovx_engine {
namespace {

// Serves both as the listed link and as the link the source accepts. It is widened by copying char
// by char, which is right only while it stays plain ASCII.
constexpr char kCameraId[] = "\\\\?\\usb#vid_0000&pid_0000#scripted#{e5323777-f976-4f5b-9b55-b94699c46e44}";

// Turned into a media type by ScriptedReader::GetNativeMediaType. The rate is a fraction, so
// 30000/1001 can be given exactly, and a denominator of 0 can be offered as a bad type.
struct NativeType {
  uint32_t width, height;
  DWORD fourcc;
  uint32_t numerator, denominator;
  UINT32 interlace = MFVideoInterlace_Progressive;
};

struct ListedDevice {
  std::wstring name;
  std::string link;
};

// What the camera does and what it saw.
struct ScriptedCamera {
  // The link that opens and the list that is enumerated are separate, so a test can have a camera
  // that would open but is not listed.
  std::string link = kCameraId;                                        // the device the source opens
  std::vector<ListedDevice> devices{{L"Scripted camera", kCameraId}};  // what enumeration lists
  HRESULT open_result = S_OK;                                          // of the device source
  HRESULT first_status = S_OK;                                         // of the first read
  bool answer_reads = true;                                            // false: reads are taken and never answered
  std::vector<NativeType> types;
  std::vector<uint8_t> jpeg;  // when set, every sample carries these bytes
  int64_t frame_interval_ms = 33;
  ovx_test::SimulatedClock* clock = nullptr;

  // Atomic because the back-end's and the camera's threads raise them while the test reads them
  // without the lock. The tests compare them in pairs: made against freed readers, start-ups
  // against shutdowns.
  std::atomic<int> sources_made{0}, sources_shut{0}, readers_made{0}, readers_freed{0}, reads{0};
  std::atomic<int> startups{0}, shutdowns{0};
  std::mutex lock;
  // While set, the release of a capture reader (one with a callback) blocks until the test clears it.
  bool hold_release = false;
  std::condition_variable released;
  // The flag changes under the lock, so a reader's destructor that is just about to wait cannot
  // miss it.
  void LetGo() {
    {
      std::lock_guard l(lock);
      hold_release = false;
    }
    released.notify_all();
  }
  // Packed as Media Foundation does it: width or numerator in the high 32 bits, height or
  // denominator in the low ones. Written by SetCurrentMediaType.
  UINT64 set_size = 0, set_rate = 0;
  GUID set_subtype{};
  bool subtype_set = false;

  // Read requests, answered in order by the camera's thread.
  std::condition_variable wake;
  std::deque<IMFSourceReaderCallback*> pending;
  bool stop = false;
  std::thread thread;
  // Taken by the first answered read with an exchange, so first_status applies to a single read. A
  // test that starts again with another status has to set it back to true.
  std::atomic<bool> first{true};

  void Start() {
    thread = std::thread([this] { Run(); });
  }
  // Stopping does not discard requests: Run leaves its loop only once pending is empty, so reads
  // already queued are still answered before the join returns.
  void Join() {
    {
      std::lock_guard l(lock);
      stop = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
  // Each request holds its own reference to the callback, because the reader may be freed while
  // the request still waits. Run gives it back after answering; whatever is left in the queue is
  // released by TearDown.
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
        // The wait ends on stop or on a request, so an empty queue here means stop was set.
        if (pending.empty()) return;
        callback = pending.front();
        pending.pop_front();
      }
      // One millisecond of real time stands for a whole frame interval of simulated time, so four
      // simulated seconds pass in a fraction of that. The clock moves before the answer, so the
      // back-end already sees the new time when the frame arrives.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      clock->AdvanceMs(frame_interval_ms);
      const bool is_first = first.exchange(false);
      if (is_first && FAILED(first_status)) {
        // A failed read carries the status and the error flag but no sample.
        callback->OnReadSample(first_status, 0, MF_SOURCE_READERF_ERROR, 0, nullptr);
      } else {
        IMFSample* sample = MakeSample();
        callback->OnReadSample(S_OK, 0, 0, 0, sample);
        // Gives back the reference from creation. By the COM rules, a callback that wants to keep
        // the sample longer takes its own.
        sample->Release();
      }
      callback->Release();
    }
  }
  // The JPEG, or one NV12 picture of the size that was set: luma 0x51, chroma 0x5A.
  IMFSample* MakeSample() {
    if (!jpeg.empty()) return SampleOf(jpeg);
    // The shift leaves the width, the cast to 32 bits the height. At 1280x720 the picture has
    // 921600 luma bytes followed by 460800 of interleaved chroma, 1382400 in all.
    const auto width = static_cast<DWORD>(set_size >> 32), height = static_cast<DWORD>(set_size);
    std::vector<uint8_t> picture(width * height * 3 / 2, 0x5A);
    memset(picture.data(), 0x51, width * height);
    return SampleOf(picture);
  }
  // Wraps a copy of the bytes in a sample with one buffer; the caller owns the returned reference.
  // Static, so the decoder test can use it without a camera.
  static IMFSample* SampleOf(const std::vector<uint8_t>& bytes) {
    IMFSample* sample = nullptr;
    IMFMediaBuffer* buffer = nullptr;
    MFCreateSample(&sample);
    MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), &buffer);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    // A new memory buffer reports a current length of 0 whatever its capacity, so without this the
    // sample would look empty.
    buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
    sample->AddBuffer(buffer);
    // AddBuffer made the sample hold its own reference, so the local one can go.
    buffer->Release();
    return sample;
  }
};

// The functions put into the loader's slots are plain function pointers without a context
// argument, so they and the scripted objects reach the running test's script through this. Set by
// SetUp before the camera's thread starts and cleared by TearDown after it has ended.
ScriptedCamera* camera = nullptr;

// Reference counting for the scripted COM objects. An object starts with one reference, which
// belongs to whoever created it, and deletes itself when the last is released.
template <typename Interface>
class Unknown : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    // Answers just for IUnknown and the one interface it was made for. Asking for a base or a
    // newer version of that interface gives null and E_NOINTERFACE.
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
    // The result of the decrement is kept in a local because the member is gone after the delete,
    // and because another thread may change the count in between.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected, so that outside code cannot delete an object or put one on the stack; its life ends
  // through Release.
  virtual ~Unknown() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// Stands for an opened device whose shutdowns are counted. The scripted reader makes its samples
// itself and does not use the source, so the other methods can refuse.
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
  // Counts calls, not sources: shutting one source down twice would show up in the tests that
  // expect an exact number.
  STDMETHODIMP Shutdown() override {
    ++camera->sources_shut;
    return S_OK;
  }
};

// Plays both kinds of reader. Without a callback it can list native types but refuses to read;
// with one, each ReadSample becomes a request for the camera's thread, which answers through
// OnReadSample.
class ScriptedReader final : public Unknown<IMFSourceReader> {
 public:
  // Takes over the reference that CreateSourceReader got from the attributes, so there is no
  // AddRef here; the destructor releases it.
  explicit ScriptedReader(IMFSourceReaderCallback* callback) : callback_(callback) {}
  STDMETHODIMP GetStreamSelection(DWORD, BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP SetStreamSelection(DWORD, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetNativeMediaType(DWORD, DWORD index, IMFMediaType** type) override {
    // This result is how a caller walking the indexes from 0 learns where the list ends.
    if (index >= camera->types.size()) return MF_E_NO_MORE_TYPES;
    const NativeType& t = camera->types[index];
    MFCreateMediaType(type);
    // Video subtypes of this family differ only in Data1, which holds the FOURCC. With 'NV12' put
    // in, the result equals MFVideoFormat_NV12, which the start test compares against.
    GUID subtype = MFVideoFormat_Base;
    subtype.Data1 = t.fourcc;
    (*type)->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    (*type)->SetGUID(MF_MT_SUBTYPE, subtype);
    (*type)->SetUINT32(MF_MT_INTERLACE_MODE, t.interlace);
    (*type)->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{t.width} << 32) | t.height);
    (*type)->SetUINT64(MF_MT_FRAME_RATE, (UINT64{t.numerator} << 32) | t.denominator);
    return S_OK;
  }
  STDMETHODIMP GetCurrentMediaType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
  // Records the choice for the tests and for MakeSample, which builds pictures of this size. The
  // type is not checked against the offered list; it is refused only when it has no subtype.
  STDMETHODIMP SetCurrentMediaType(DWORD, DWORD*, IMFMediaType* type) override {
    std::lock_guard l(camera->lock);
    type->GetUINT64(MF_MT_FRAME_SIZE, &camera->set_size);
    type->GetUINT64(MF_MT_FRAME_RATE, &camera->set_rate);
    camera->subtype_set = SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &camera->set_subtype));
    return camera->subtype_set ? S_OK : MF_E_INVALIDMEDIATYPE;
  }
  STDMETHODIMP SetCurrentPosition(REFGUID, REFPROPVARIANT) override { return E_NOTIMPL; }
  // Returns at once, as an asynchronous read does; the out parameters stay untouched and the
  // sample comes later through the callback. With answer_reads off the read is counted and
  // accepted, but no answer follows.
  STDMETHODIMP ReadSample(DWORD, DWORD, DWORD*, DWORD*, LONGLONG*, IMFSample**) override {
    if (callback_ == nullptr) return E_NOTIMPL;
    ++camera->reads;
    if (camera->answer_reads) camera->Queue(callback_);
    return S_OK;
  }
  // Leaves queued reads in place and does not call back, so answers may still arrive after a
  // flush.
  STDMETHODIMP Flush(DWORD) override { return S_OK; }
  STDMETHODIMP GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPresentationAttribute(DWORD, REFGUID, PROPVARIANT*) override { return E_NOTIMPL; }

 private:
  // With hold_release set this blocks the thread that drops the last reference, as a hanging
  // driver would. Readers without a callback skip the wait, so listing capabilities is not
  // affected.
  ~ScriptedReader() override {
    if (callback_ != nullptr) {
      std::unique_lock l(camera->lock);
      camera->released.wait(l, [] { return !camera->hold_release; });
    }
    // Done after the block above has given up the lock. The counter goes up last, so a test that
    // sees the reader as freed knows that its callback was released too.
    if (callback_ != nullptr) callback_->Release();
    ++camera->readers_freed;
  }
  IMFSourceReaderCallback* callback_;
};

// An enumerated device: its attributes in a store of Media Foundation's own.
class ScriptedActivate final : public Unknown<IMFActivate> {
 public:
  // The two attributes set here are the name and the symbolic link. The link is widened char by
  // char, which suits the plain ASCII links of the tests.
  explicit ScriptedActivate(const ListedDevice& device) {
    MFCreateAttributes(&store_, 2);
    store_->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, device.name.c_str());
    const std::wstring link(device.link.begin(), device.link.end());
    store_->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link.c_str());
  }
// IMFActivate inherits the whole of IMFAttributes, so each of those methods has to exist. Passing
// them on to a real store gives the true behaviour for lengths, allocated strings and missing
// keys.
#define OVX_FORWARD(name, params, args) \
  STDMETHODIMP name params override { return store_->name args; }
  OVX_FORWARD(GetItem, (REFGUID k, PROPVARIANT* v), (k, v))
  OVX_FORWARD(GetItemType, (REFGUID k, MF_ATTRIBUTE_TYPE* t), (k, t))
  OVX_FORWARD(CompareItem, (REFGUID k, REFPROPVARIANT v, WINBOOL* r), (k, v, r))
  OVX_FORWARD(Compare, (IMFAttributes * a, MF_ATTRIBUTES_MATCH_TYPE m, WINBOOL* r), (a, m, r))
  OVX_FORWARD(GetUINT32, (REFGUID k, UINT32* v), (k, v))
  OVX_FORWARD(GetUINT64, (REFGUID k, UINT64* v), (k, v))
  OVX_FORWARD(GetDouble, (REFGUID k, double* v), (k, v))
  OVX_FORWARD(GetGUID, (REFGUID k, GUID* v), (k, v))
  OVX_FORWARD(GetStringLength, (REFGUID k, UINT32* n), (k, n))
  OVX_FORWARD(GetString, (REFGUID k, LPWSTR v, UINT32 n, UINT32* l), (k, v, n, l))
  OVX_FORWARD(GetAllocatedString, (REFGUID k, LPWSTR* v, UINT32* l), (k, v, l))
  OVX_FORWARD(GetBlobSize, (REFGUID k, UINT32* n), (k, n))
  OVX_FORWARD(GetBlob, (REFGUID k, UINT8* b, UINT32 n, UINT32* l), (k, b, n, l))
  OVX_FORWARD(GetAllocatedBlob, (REFGUID k, UINT8** b, UINT32* n), (k, b, n))
  OVX_FORWARD(GetUnknown, (REFGUID k, REFIID i, LPVOID* o), (k, i, o))
  OVX_FORWARD(SetItem, (REFGUID k, REFPROPVARIANT v), (k, v))
  OVX_FORWARD(DeleteItem, (REFGUID k), (k))
  OVX_FORWARD(DeleteAllItems, (), ())
  OVX_FORWARD(SetUINT32, (REFGUID k, UINT32 v), (k, v))
  OVX_FORWARD(SetUINT64, (REFGUID k, UINT64 v), (k, v))
  OVX_FORWARD(SetDouble, (REFGUID k, double v), (k, v))
  OVX_FORWARD(SetGUID, (REFGUID k, REFGUID v), (k, v))
  OVX_FORWARD(SetString, (REFGUID k, LPCWSTR v), (k, v))
  OVX_FORWARD(SetBlob, (REFGUID k, const UINT8* b, UINT32 n), (k, b, n))
  OVX_FORWARD(SetUnknown, (REFGUID k, IUnknown* u), (k, u))
  OVX_FORWARD(LockStore, (), ())
  OVX_FORWARD(UnlockStore, (), ())
  OVX_FORWARD(GetCount, (UINT32 * n), (n))
  OVX_FORWARD(GetItemByIndex, (UINT32 i, GUID* k, PROPVARIANT* v), (i, k, v))
  OVX_FORWARD(CopyAllItems, (IMFAttributes * d), (d))
#undef OVX_FORWARD
  STDMETHODIMP ActivateObject(REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP ShutdownObject() override { return S_OK; }
  STDMETHODIMP DetachObject() override { return S_OK; }

 private:
  ~ScriptedActivate() override { store_->Release(); }
  IMFAttributes* store_ = nullptr;
};

// Builds a new list from camera->devices on each call, so a test can plug cameras in or out by
// changing that vector.
HRESULT STDAPICALLTYPE EnumDeviceSources(IMFAttributes*, IMFActivate*** devices, UINT32* count) {
  *count = static_cast<UINT32>(camera->devices.size());
  *devices = static_cast<IMFActivate**>(CoTaskMemAlloc(sizeof(IMFActivate*) * (camera->devices.size() + 1)));
  // As with the real function, the caller owns one reference to each entry and frees the array
  // with CoTaskMemFree. The extra slot allocated above keeps the request above zero bytes when no
  // device is listed.
  for (size_t i = 0; i < camera->devices.size(); ++i) (*devices)[i] = new ScriptedActivate(camera->devices[i]);
  return S_OK;
}

// The loader's own functions, saved by SetUp. The counted start-up and shutdown pass through to
// them, and TearDown puts them back.
MediaFoundationSlots real_slots;

HRESULT STDAPICALLTYPE CountedStartup(ULONG version, DWORD flags) {
  ++camera->startups;
  return real_slots.startup(version, flags);
}

HRESULT STDAPICALLTYPE CountedShutdown() {
  ++camera->shutdowns;
  return real_slots.shutdown();
}

// Checks the link before open_result, so an unknown camera gives MF_E_NOT_FOUND even while opening
// is set to fail. Refused opens are not counted; sources_made holds the successful ones.
HRESULT STDAPICALLTYPE CreateDeviceSource(IMFAttributes* attributes, IMFMediaSource** source) {
  // Zeroed, so a missing link attribute compares as an empty string. The room is ample for the
  // longest link used, 1023 characters.
  wchar_t link[2048] = {};
  attributes->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link, 2048, nullptr);
  const std::wstring expected(camera->link.begin(), camera->link.end());
  if (expected != link) return MF_E_NOT_FOUND;
  if (FAILED(camera->open_result)) return camera->open_result;
  ++camera->sources_made;
  *source = new ScriptedSource();
  return S_OK;
}

// An asynchronous callback among the attributes marks a capture reader. GetUnknown adds a
// reference, which passes to the reader; without the attribute the pointer stays null.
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

// Receives both frames and failure notices. Frames come on the camera's thread, so the frame
// fields are written under the lock, and the test reads them under it or through Frames().
class Sink final : public VideoCaptureDataCallback, public CaptureFailNotify {
 public:
  void OnIncomingCapturedFrame(int32_t, VideoFrame& frame, int32_t) override {
    std::lock_guard l(lock);
    ++frames;
    width = frame.Width();
    height = frame.Height();
    first_luma = frame.Buffer()[0];
    bytes.assign(frame.Buffer(), frame.Buffer() + frame.Length());
    // Runs with the lock held, so the function must read frames directly; calling Frames() from it
    // would lock the same non-recursive mutex again.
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
  std::vector<uint8_t> bytes;
  std::function<void()> on_frame;
  std::vector<int32_t> reasons;
};

// Keeps the values of the latest call in atomics, since the hook runs on another thread than the
// checks. A last_type of -1 means that no call has come yet.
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

bool WaitFor(const std::function<bool()>& done) { return ovx_test::WaitUntil(done); }

// Asks for I420, which the scripted camera does not offer, so a start has to settle for one of the
// raw types that it has.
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
  // Swaps five of the loader's functions and leaves the others real. This has to happen before a
  // test opens a module, because the modules get their devices through these slots.
  void SetUp() override {
    ASSERT_TRUE(MFManagerSingleton::Instance().Usable());
    real_slots = MFManagerSingleton::Instance().Slots();
    MediaFoundationSlots slots = real_slots;
    slots.enum_device_sources = EnumDeviceSources;
    slots.create_device_source = CreateDeviceSource;
    slots.create_source_reader = CreateSourceReader;
    slots.startup = CountedStartup;
    slots.shutdown = CountedShutdown;
    MFManagerSingleton::Instance().SetSlots(slots);
    script_.clock = &clock_;
    script_.types = {{640, 480, MAKEFOURCC('N', 'V', '1', '2'), 30, 1},
                     {1280, 720, MAKEFOURCC('N', 'V', '1', '2'), 30, 1},
                     {1920, 1080, MAKEFOURCC('M', 'J', 'P', 'G'), 30, 1},  // never listed
                     {1280, 722, MAKEFOURCC('Y', 'U', 'Y', '2'), 30, 1}};
    // Set before the thread starts, and before any slot can be called, since both the slots and
    // the scripted objects go through this pointer.
    camera = &script_;
    script_.Start();
  }
  void TearDown() override {
    // The thread ends first, so the queue can then be emptied without the lock. Modules are locals
    // of the tests and are gone by now, so an uneven count below means a start-up that was not
    // given back.
    script_.Join();
    for (IMFSourceReaderCallback* left : script_.pending) left->Release();
    // Every start-up of Media Foundation was given back.
    EXPECT_EQ(script_.startups.load(), script_.shutdowns.load());
    MFManagerSingleton::Instance().SetSlots(real_slots);
    camera = nullptr;
  }
  // Registers the sink before the caller runs Init, because a failure to open is already reported
  // from there. The module refers to sink_ and clock_, so it must not outlive the fixture.
  std::unique_ptr<VideoCaptureMF> Open() {
    auto module = std::make_unique<VideoCaptureMF>(7, clock_);
    module->RegisterCaptureDataCallback(&sink_);
    module->RegisterCaptureFailCallback(&sink_);
    return module;
  }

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
    // 1280x720 is the second entry of the default types; the first, 640x480, must not win just by
    // coming first.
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
  // The camera answers a read after about a millisecond, so 50 ms is ample for a late frame to
  // show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink_.Frames(), after_stop);
  // Each hook sees every frame once, as the camera delivered it (also those the base then decimates).
  EXPECT_GE(hook.calls.load(), after_stop);
  // One read may still be without an answer when the capture stops, so there can be more reads
  // than hook calls, but not fewer.
  EXPECT_LE(hook.calls.load(), script_.reads.load());
  EXPECT_EQ(dump.calls.load(), hook.calls.load());
  EXPECT_EQ(hook.last_width.load(), 1280);
  EXPECT_EQ(hook.last_type.load(), static_cast<int32_t>(RawVideoType::kNV12));
  // 1382400 bytes, the full NV12 picture. The hook sees the camera's format, not the one handed to
  // the sink.
  EXPECT_EQ(hook.last_length.load(), 1280u * 720 * 3 / 2);
  // The hooks were declared after the module and would be destroyed before it, so the module must
  // let go of them first.
  module->SetCapInputDataHook(nullptr);
  module->SetCapInputPreRecord(nullptr);

  // A new start opens the device again from the kept id.
  ASSERT_EQ(module->StartCapture(Request(640, 480, 30)), 0);
  // One for the capability list and one for each of the two starts; the list is not read again for
  // the second.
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
    // The script and the sink live across all cases, so each case counts from where the one before
    // it ended.
    const int reads = script_.reads.load(), frames = sink_.Frames();
    ASSERT_EQ(module->StartCapture(Request(640, 480, c.fps)), 0);
    // One more than the 120 frames wanted, since the last read may have been requested but not yet
    // answered.
    ASSERT_TRUE(WaitFor([&] { return script_.reads.load() >= reads + 121; }));
    module->StopCapture();
    // The camera runs on until StopCapture takes effect, so a few more frames than planned may
    // arrive; the tolerance of 8 covers them and the rounding of the decimation.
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
    // The case before used up the first read, so without this the second status would not be
    // delivered at all.
    script_.first = true;
    script_.first_status = c.first_status;
    sink_.reasons.clear();
    auto module = Open();
    ASSERT_EQ(module->Init(7, kCameraId), 0);
    // The start has to wait for the first answer to be able to return this. The two statuses must
    // lead to different results and to different reasons.
    EXPECT_EQ(static_cast<uint32_t>(module->StartCapture(Request(640, 480, 30))), c.result);
    EXPECT_FALSE(module->CaptureStarted());
    // Compares the whole vector, so a notice given twice fails as well.
    EXPECT_EQ(sink_.reasons, std::vector<int32_t>{c.reason});
    EXPECT_EQ(sink_.Frames(), 0);
  }
}

TEST_F(MediaFoundationCaptureTest, OpenFailuresAndLongIds) {
  script_.open_result = E_ACCESSDENIED;
  {
    auto module = Open();
    EXPECT_EQ(module->Init(7, kCameraId), -1);
    // The source refuses during Init, so the notice comes from there, before any start was tried.
    EXPECT_EQ(sink_.reasons, std::vector<int32_t>{0});  // no permission
  }
  script_.open_result = S_OK;
  {
    // A camera that is not listed is never asked for, also not when a start tries to open it again.
    auto module = Open();
    EXPECT_EQ(module->Init(7, "\\\\?\\no-such-camera"), -1);
    EXPECT_EQ(static_cast<uint32_t>(module->StartCapture(Request(640, 480, 30))), 0xF0000003u);
  }
  // Enumeration gives the whole link, however long.
  script_.link = std::string(1023, 'c');
  script_.devices = {{L"Long", script_.link}};
  {
    auto module = Open();
    EXPECT_EQ(module->Init(7, script_.link.c_str()), 0);
    // One character more than the listed link, with the first 1023 the same. A comparison of
    // shortened strings would take the two for one camera.
    EXPECT_EQ(module->Init(7, (script_.link + "c").c_str()), -1);
  }
  // Just the long link was opened: the denied attempt returns before it is counted, and the
  // unlisted camera was not asked for.
  EXPECT_EQ(script_.sources_made.load(), 1);
}

TEST_F(MediaFoundationCaptureTest, FactoryOpensOnlyListedCamerasThroughMediaFoundation) {
  // The source would still open for kCameraId, since the link is unchanged. With an empty list the
  // factory must refuse before trying, which the count of 0 confirms.
  script_.devices.clear();
  EXPECT_EQ(VideoCaptureFactory::Create(1, kCameraId), nullptr);
  EXPECT_EQ(VideoCaptureFactory::Create(1, "any"), nullptr);
  EXPECT_EQ(script_.sources_made.load(), 0);
  script_.devices = {{L"Scripted camera", kCameraId}};
  // The camera exists only in the Media Foundation list, so asking for the other back-end finds
  // nothing and opens nothing here.
  EXPECT_EQ(VideoCaptureFactory::Create(1, kCameraId, VideoCaptureFactory::kDirectShow), nullptr);
  EXPECT_NE(VideoCaptureFactory::Create(1, kCameraId, VideoCaptureFactory::kMediaFoundation), nullptr);
  EXPECT_EQ(script_.sources_made.load(), 1);
  // The module was a temporary and was destroyed at the end of its statement, so its readers must
  // be gone already.
  EXPECT_EQ(script_.readers_freed.load(), script_.readers_made.load());
}

TEST_F(MediaFoundationCaptureTest, AReaderThatNeverAnswersHangsNeitherStartNorStopNorTeardown) {
  // Two hangs at once: reads that get no answer, and a capture reader whose release blocks. The
  // reader that lists the capabilities has no callback and is freed as usual, so Init works
  // normally.
  script_.answer_reads = false;
  script_.hold_release = true;
  const auto begin = std::chrono::steady_clock::now();
  {
    auto module = Open();
    ASSERT_EQ(module->Init(7, kCameraId), 0);
    EXPECT_EQ(module->StartCapture(Request(640, 480, 30)), 0);  // a slow first frame is no error
    EXPECT_TRUE(module->CaptureStarted());
    EXPECT_EQ(module->StopCapture(), 0);
    EXPECT_FALSE(module->CaptureStarted());
    // The reader is still held by its release; the module goes all the same.
  }
  // The waits are 100 ms, 1 s and 2 s; only a hang takes this long.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, ovx_test::kHangGuard);
  EXPECT_EQ(sink_.Frames(), 0);
  // The missing one is the capture reader, whose destructor waits in hold_release.
  EXPECT_EQ(script_.readers_freed.load(), script_.readers_made.load() - 1);
  script_.LetGo();
  // The release finishes on its own and gives back the Media Foundation start-up it kept.
  ASSERT_TRUE(WaitFor([&] { return script_.readers_freed.load() == script_.readers_made.load(); }));
  // Both waits also keep the test from ending too early: the release runs in the background and
  // uses the camera pointer, which TearDown clears.
  ASSERT_TRUE(WaitFor([&] { return script_.startups.load() == script_.shutdowns.load(); }));
}

TEST_F(MediaFoundationCaptureTest, StoppingFromInsideTheFrameCallbackIsSafe) {
  auto module = Open();
  ASSERT_EQ(module->Init(7, kCameraId), 0);
  std::atomic<bool> stopped{false};
  sink_.on_frame = [&] {
    // Runs inside OnIncomingCapturedFrame, on the camera's thread and with the sink's lock held,
    // hence the direct read of frames. A StopCapture that waited here for the running callback
    // would wait for itself.
    if (sink_.frames == 3) {
      module->StopCapture();
      // Set after StopCapture has returned, so the wait below proves that the stop came back and
      // not just that it was called.
      stopped = true;
    }
  };
  ASSERT_EQ(module->StartCapture(Request(640, 480, 30)), 0);
  ASSERT_TRUE(WaitFor([&] { return stopped.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink_.Frames(), 3);
  EXPECT_FALSE(module->CaptureStarted());
  EXPECT_EQ(script_.sources_shut.load(), 2);  // the capability list's and the capture's
  // The function holds a reference to the local module, so it is removed before the module goes.
  sink_.on_frame = nullptr;
  module.reset();
  EXPECT_EQ(script_.readers_freed.load(), script_.readers_made.load());
}

// MJPEG: the decoder on its own, then a camera that offers nothing else.

class Pictures final : public MjpegDecoderBase::MjpegDecodeOutCB {
 public:
  // Copies the picture, so the check does not depend on how long the decoder keeps its buffer. The
  // test resets count before each case; the other fields keep the values of the last decoded
  // picture.
  void OnDecodedFrame(const uint8_t* bytes, DWORD length, uint32_t w, uint32_t h, RawVideoType type) override {
    last.assign(bytes, bytes + length);
    width = w;
    height = h;
    raw_type = type;
    ++count;
  }
  std::vector<uint8_t> last;
  uint32_t width = 0, height = 0;
  RawVideoType raw_type = RawVideoType::kUnknown;
  int count = 0;
};

TEST(MjpegDecoderSoftTest, DecodesWithAndWithoutTablesAndRefusesWhatIsNotItsPicture) {
  // This test does not use the fixture, so it starts Media Foundation itself. The matching
  // shutdown comes after the decoder has been released.
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  const std::vector<uint8_t> jpeg = ovx_test::EncodedPicture(64, 48);
  const std::vector<uint8_t> expected = ovx_test::DecodedPicture(jpeg);
  ASSERT_FALSE(expected.empty());
  Pictures out;
  auto* decoder = new MjpegDecoderSoft(&out);
  // The decoder's count starts without a reference for its creator: this takes the first one, and
  // the Release at the end is expected to return 0.
  decoder->AddRef();
  ASSERT_TRUE(decoder->Initialize(64, 48, 30));

  struct Case {
    const char* name;
    std::vector<uint8_t> sample;
    bool decoded;
  } const cases[] = {
      {"with tables", jpeg, true},
      {"without tables", ovx_test::WithoutTables(jpeg), true},
      {"another size", ovx_test::EncodedPicture(128, 96), false},
      {"no scan", {0xFF, 0xD8}, false},
      {"a broken scan", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x11, 0x22}, false},
  };
  // The decoder is set to 64x48 and refuses 128x96, unlike the DirectShow callback, which takes a
  // picture at its own size. The broken scan has a marker and a header length of 2 but no usable
  // data. The good cases come first, so the failures hit a decoder that has already worked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.count = 0;
    IMFSample* sample = ScriptedCamera::SampleOf(c.sample);
    // The result and the number of pictures are both checked right after the call, so the picture
    // has to be delivered before WaitForInput returns.
    EXPECT_EQ(decoder->WaitForInput(sample), c.decoded);
    sample->Release();
    ASSERT_EQ(out.count, c.decoded ? 1 : 0);
    if (c.decoded) {
      EXPECT_EQ(out.last, expected);
      EXPECT_EQ(out.width, 64u);
      EXPECT_EQ(out.height, 48u);
      EXPECT_EQ(out.raw_type, RawVideoType::kI420);
    }
  }
  EXPECT_FALSE(decoder->WaitForInput(nullptr));
  EXPECT_EQ(decoder->Release(), 0u);
  MFShutdown();
}

TEST_F(MediaFoundationCaptureTest, AnMjpegOnlyCameraListsNothingAndDoesNotStart) {
  script_.types = {{128, 96, MAKEFOURCC('M', 'J', 'P', 'G'), 30, 1}};
  auto module = Open();
  ASSERT_EQ(module->Init(7, kCameraId), 0);
  DeviceInfoWindowsMF info(3);
  // The camera is listed and opens, so the answer is an empty list, 0, and not the -1 given for an
  // unknown camera.
  EXPECT_EQ(info.NumberOfCapabilities(kCameraId), 0);
  EXPECT_NE(module->StartCapture(Request(128, 96, 30)), 0);
  EXPECT_EQ(sink_.Frames(), 0);
}

// The camera list.

TEST_F(MediaFoundationCaptureTest, CapabilityListTakesTheProgressiveSizesItCanUse) {
  constexpr DWORD kNV12 = MAKEFOURCC('N', 'V', '1', '2'), kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
  // Of the eleven types four are taken. The others fail on one point each: the codec, a height of
  // 722, which is no multiple of 8, a height beyond 1200, a size as small as 88x72, a rate with
  // denominator 0, or interlacing.
  script_.types = {{640, 480, kNV12, 30, 1},
                   {1920, 1080, kYUY2, 30, 1},
                   {1920, 1080, MAKEFOURCC('M', 'J', 'P', 'G'), 30, 1},  // never listed
                   {1280, 722, kYUY2, 30, 1},                            // not whole blocks
                   {1920, 1200, kYUY2, 30, 1},                           // the largest taken
                   {1920, 1208, kYUY2, 30, 1},
                   {88, 72, kNV12, 30, 1},
                   {640, 480, kNV12, 30, 0},
                   {640, 480, kNV12, 30000, 1001},
                   {640, 480, kNV12, 30, 1, MFVideoInterlace_FieldInterleavedUpperFirst},
                   {640, 480, MAKEFOURCC('H', '2', '6', '4'), 30, 1}};
  struct Listed {
    // fps is the fraction cut to a whole number: 30000 / 1001 = 29.97 gives 29. The fraction is
    // listed beside it, so the exact rate is not lost.
    uint32_t width, height, fps, numerator, denominator;
    RawVideoType type;
  } const expected[] = {{640, 480, 30, 30, 1, RawVideoType::kNV12},
                        {1920, 1080, 30, 30, 1, RawVideoType::kYUY2},
                        {1920, 1200, 30, 30, 1, RawVideoType::kYUY2},
                        {640, 480, 29, 30000, 1001, RawVideoType::kNV12}};
  DeviceInfoWindowsMF info(3);
  ASSERT_EQ(info.NumberOfCapabilities(kCameraId), 4);
  // Indexes count the types that were taken, in the camera's order: index 2 is the fifth native
  // type and index 3 the ninth.
  for (uint32_t i = 0; i < 4; ++i) {
    VideoCaptureCapability c;
    ASSERT_EQ(info.GetCapability(kCameraId, i, c), 0);
    EXPECT_EQ(c.width, expected[i].width) << i;
    EXPECT_EQ(c.height, expected[i].height) << i;
    EXPECT_EQ(c.maxFps, expected[i].fps) << i;
    EXPECT_EQ(c.fps_numerator, expected[i].numerator) << i;
    EXPECT_EQ(c.fps_denominator, expected[i].denominator) << i;
    EXPECT_EQ(c.rawType, expected[i].type) << i;
  }
  // The source opened for the list is shut down again, and a camera that is not listed is not opened.
  EXPECT_EQ(script_.sources_shut.load(), 1);
  // An unknown camera gives -1, which sets it apart from a known one without usable types.
  EXPECT_EQ(info.NumberOfCapabilities("\\\\?\\usb#other"), -1);
  EXPECT_EQ(script_.sources_made.load(), 1);
}

TEST_F(MediaFoundationCaptureTest, DeviceListFollowsEnumerationInOrder) {
  const std::string a = "\\\\?\\usb#a", b = "\\\\?\\usb#b";
  script_.devices = {{L"Camera A", a}, {L"Cam\u00e9ra B", b}};
  DeviceInfoWindowsMF info(3);
  VideoCaptureModule::DeviceInfo& list = info;
  EXPECT_EQ(list.NumberOfDevices(), 2u);
  char name[64] = {}, id[64] = {};
  ASSERT_EQ(list.GetDeviceName(1, name, sizeof name, id, sizeof id), 0);
  EXPECT_STREQ(name, "Cam\xc3\xa9ra B");  // UTF-8
  EXPECT_EQ(id, b);
  char untouched[8] = "keep";
  // Index 2 is one past the end of the two devices; the call must fail without writing to the name
  // buffer.
  EXPECT_EQ(list.GetDeviceName(2, untouched, sizeof untouched, id, sizeof id), -1);
  EXPECT_STREQ(untouched, "keep");
  EXPECT_EQ(list.GetDeviceName(0, untouched, sizeof untouched, id, sizeof id), -1);  // "Camera A" does not fit

  // Compares a fresh enumeration with the list remembered from before. A change is reported once,
  // because the new order then becomes the remembered one.
  EXPECT_FALSE(info.checkVideoDevices());
  script_.devices = {{L"Cam\u00e9ra B", b}, {L"Camera A", a}};
  EXPECT_TRUE(info.checkVideoDevices());  // the same cameras in another order
  EXPECT_FALSE(info.checkVideoDevices());
  std::string media_foundation_id, direct_show_id;
  EXPECT_EQ(info.GetWinDeviceName(a.c_str(), media_foundation_id, direct_show_id), 0);
  EXPECT_EQ(media_foundation_id, a);
  EXPECT_TRUE(direct_show_id.empty());
  EXPECT_EQ(info.GetWinDeviceName("\\\\?\\usb#c", media_foundation_id, direct_show_id), -1);
  // Listing devices, looking up ids and checking for changes must all work without opening a
  // camera.
  EXPECT_EQ(script_.sources_made.load(), 0);
}

}  // namespace
}  // namespace ovx_engine
