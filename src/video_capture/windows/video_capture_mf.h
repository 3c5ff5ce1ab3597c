#pragma once
// The Media Foundation camera back-end. The camera is opened as a media source and read through an
// asynchronous source reader: every reader callback hands its frame to the capture base and asks for the next
// one, so reading runs until the owner clears the started flag or the reader reports an error.
//
// Threads: the engine's API thread opens, starts, stops and destroys; a Media Foundation work-queue thread runs
// the reader callback (and through it the hooks and IncomingFrame); each stop releases the reader on a thread
// of its own, which holds its own Media Foundation start-up and which the worker joins, for a bounded time,
// before it is destroyed. The reader's callback object reaches the worker through a slot that stop clears, so
// a late callback finds nothing to call. Every wait on the reader is bounded, so one that never answers cannot
// hang a start, a stop or the teardown. Only cameras that Media Foundation lists are opened.
// Locks: the callback lock is held by a reader callback for its whole run; the reader lock only guards the
// reader pointers; the decimator lock and the hook slots stand alone.
#include <windows.h>

#include <mfidl.h>
#include <mfreadwrite.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system_wrappers/callback_slot.h"
#include "system_wrappers/mutex.h"
#include "video_capture/video_capture_impl.h"
#include "video_capture/windows/device_info_mf.h"
#include "video_capture/windows/mjpeg_decoder_mf.h"
#include "video_processing/preprocess/video_decimator.h"

namespace ovx_engine {

// Results of the worker's open and start, as the engine reports them.
enum class MfCaptureResult : uint32_t {
  kOk = 0,
  kNoReader = 0xF0000001,
  kReopenFailed = 0xF0000003,
  kDeviceBusy = 0xF0000004,
  kOpenFailed = 0xF0000005,
  kAccessDenied = 0xF0000006,
  kBadArgument = 0xFF000001,
  kInitializeFailed = 0xFF000002,
};

class VideoCaptureMF final : public VideoCaptureImpl {
 public:
  class VideoCaptureMFImpl;
  class SourceReaderCB;
  // Set by a reader's release thread when the reader is gone.
  struct ReleaseDone {
    void Signal();
    // False when the deadline passed first.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    ovx_engine::Mutex mutex;
    ovx_engine::ConditionVariable finished;
    bool done = false;
  };

  explicit VideoCaptureMF(int32_t id, const Clock& clock = RealClock());
  ~VideoCaptureMF() override;

  // Opens the camera with this unique id (its symbolic link). 0, or -1 for a name that does not fit or a
  // camera that cannot be opened.
  int32_t Init(int32_t id, const char* device_unique_id);

  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  bool CaptureStarted() override;
  int32_t DynamicSetCaptureParams(const VideoCaptureCapability& capability) override;
  void SetCapInputDataHook(DataHook* hook) override;
  void SetCapInputPreRecord(DataHook* record) override;

  // Unique ids are kept in buffers of this size, with their terminating zero.
  static constexpr size_t kUniqueNameLength = 1024;

 private:
  std::unique_ptr<VideoCaptureMFImpl> worker_;
  int32_t module_id_;
};

class VideoCaptureMF::VideoCaptureMFImpl final : public MjpegDecoderBase::MjpegDecodeOutCB {
 public:
  VideoCaptureMFImpl(int32_t module_id, VideoCaptureExternal& capture, const Clock& clock);
  ~VideoCaptureMFImpl();
  VideoCaptureMFImpl(const VideoCaptureMFImpl&) = delete;
  VideoCaptureMFImpl& operator=(const VideoCaptureMFImpl&) = delete;

  MfCaptureResult Initialize(const char* device_unique_id);
  MfCaptureResult StartWithCapability(const VideoCaptureCapability& capability);
  void DynamicSetCaptureParams(const VideoCaptureCapability& capability);
  void Shutdown();

  void SetStarted(bool started) { started_.exchange(started); }
  bool Started() const { return started_.load(); }
  void SetDataHook(DataHook* hook) { data_hook_.Set(hook); }
  void SetDumpObject(DataHook* dump) { dump_object_.Set(dump); }

  VideoCaptureCapability RequestedCapability() const;
  VideoCaptureCapability RunningCapability() const;

  // On the reader's callback thread.
  HRESULT OnReadSample(HRESULT status, DWORD stream_index, DWORD stream_flags, LONGLONG time_stamp, IMFSample* sample);

 private:
  HRESULT OpenSource(const char* device_unique_id);
  HRESULT SetMediaType(IMFMediaType* type, const VideoCaptureCapability& running);
  void ArmFirstSample();
  bool DecimatorDrops();
  void DeliverSample(IMFSample* sample);
  void DecodeSample(IMFSample* sample, MjpegDecoderBase& decoder);
  void CallHooks(const uint8_t* bytes, DWORD length);
  // Hands one picture to the capture base; the MJPEG decoder calls it with each picture it decodes.
  void OnDecodedFrame(const uint8_t* bytes, DWORD length, uint32_t width, uint32_t height,
                      RawVideoType raw_type) override;
  // A reference to the MJPEG decoder, or null.
  MjpegDecoderBase* DecoderReference();
  void DropDecoder();
  HRESULT RequestNextSample(IMFSourceReader* reader);
  IMFSourceReader* ReaderReference();
  void ReleaseReaderLater(IMFSourceReader* reader);
  // Joins the release threads that end by the deadline; release lock held.
  void ReapReleases(std::chrono::steady_clock::time_point deadline);
  // Waits a bounded time for every release thread, and leaves those that do not end to themselves.
  void JoinReleaseThreads();

  const int32_t module_id_;
  const Clock& clock_;
  VideoCaptureExternal& capture_;
  DeviceInfoWindowsMF device_info_;
  std::atomic<bool> started_{false};
  std::string device_id_;

  ovx_engine::Mutex reader_lock_;  // the two pointers below
  IMFSourceReader* source_reader_ = nullptr;
  IMFMediaSource* media_source_ = nullptr;
  SourceReaderCB* reader_callback_ = nullptr;  // one reference held while a reader is open

  mutable ovx_engine::Mutex capability_lock_;
  VideoCaptureCapability requested_;
  VideoCaptureCapability running_;

  CallbackSlot<DataHook> dump_object_;
  CallbackSlot<DataHook> data_hook_;

  ovx_engine::Mutex callback_lock_;  // held by a reader callback for its whole run
  // The decoder of MJPEG capabilities, one reference held. A callback holds a reference of its own while it
  // decodes, so a stop from inside the callback may drop the decoder.
  ovx_engine::Mutex decoder_lock_;
  MjpegDecoderBase* mjpeg_decoder_ = nullptr;
  ovx_engine::Mutex decimator_lock_;
  VPMVideoDecimator decimator_;

  HANDLE closed_event_;
  HANDLE first_sample_event_;
  std::atomic<bool> read_pending_{false};  // a read was asked for and its callback has not come
  std::atomic<bool> first_sample_{false};
  std::atomic<HRESULT> first_status_{S_OK};
  std::atomic<bool> first_frame_{false};
  std::atomic<int64_t> start_ms_{0};
  std::atomic<std::thread::id> callback_thread_{};

  struct ReleaseJob {
    std::thread thread;
    std::shared_ptr<ReleaseDone> done;
  };
  ovx_engine::Mutex release_lock_;
  std::vector<ReleaseJob> releases_;
};

// The reader's callback object. It holds no reference to the worker: the worker attaches itself while a reader
// is open and detaches before it shuts the reader down, and detaching waits for a callback that is running.
class VideoCaptureMF::SourceReaderCB final : public IMFSourceReaderCallback {
 public:
  SourceReaderCB() = default;
  void Attach(VideoCaptureMFImpl* worker) { worker_.Set(worker); }
  void Detach() { worker_.Clear(); }

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP OnReadSample(HRESULT status, DWORD stream_index, DWORD stream_flags, LONGLONG time_stamp,
                            IMFSample* sample) override;
  STDMETHODIMP OnFlush(DWORD) override { return S_OK; }
  STDMETHODIMP OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

 private:
  ~SourceReaderCB() = default;
  std::atomic<ULONG> references_{0};
  CallbackSlot<VideoCaptureMFImpl> worker_;
};

}  // namespace ovx_engine
