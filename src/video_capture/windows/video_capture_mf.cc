#include "video_capture/windows/video_capture_mf.h"

#include <mfapi.h>
#include <mferror.h>

#include <cstring>
#include <new>
#include <system_error>

#include "system_wrappers/trace.h"
#include "video_capture/windows/com_util.h"
#include "video_capture/windows/mf_loader.h"

namespace ovx_engine {
namespace {

constexpr char kReportTag[] = "MF_CAPTURE_TAG";
constexpr DWORD kFirstSampleWaitMs = 100;
constexpr DWORD kClosedWaitMs = 1000;
constexpr int kReleaseWaitMs = 2000;  // for the readers still being released when the worker goes
constexpr int64_t kSlowHookMs = 1000;
constexpr uint32_t kDecimateAboveFps = 5;  // the camera runs at least this much faster than asked
constexpr HRESULT kVideoDeviceLocked = static_cast<HRESULT>(0xC00D3704);  // MF_E_VIDEO_RECORDING_DEVICE_LOCKED
constexpr int32_t kDecimatorHistory = 4;
// MF_LOW_LATENCY, which the headers declare only for Windows 8 and later; Windows 7 ignores it.
constexpr GUID kLowLatency = {0x9c27891a, 0xed7a, 0x40e1, {0x88, 0xe8, 0xb2, 0x27, 0x27, 0xa0, 0x24, 0xee}};

unsigned Hex(HRESULT hr) { return static_cast<unsigned>(hr); }

// The media subtype the camera is asked for, by raw type; null for a type it cannot be asked for.
const GUID* SubtypeOf(RawVideoType type) {
  switch (type) {
    case RawVideoType::kI420:
      return &MFVideoFormat_I420;
    case RawVideoType::kIYUV:
      return &MFVideoFormat_IYUV;
    case RawVideoType::kYV12:
      return &MFVideoFormat_YV12;
    case RawVideoType::kYUY2:
      return &MFVideoFormat_YUY2;
    case RawVideoType::kUYVY:
      return &MFVideoFormat_UYVY;
    case RawVideoType::kARGB:
      return &MFVideoFormat_RGB32;
    case RawVideoType::kRGB24:
      return &MFVideoFormat_RGB24;
    case RawVideoType::kRGB565:
      return &MFVideoFormat_RGB565;
    case RawVideoType::kMJPEG:
      return &MFVideoFormat_MJPG;
    case RawVideoType::kNV12:
      return &MFVideoFormat_NV12;
    default:
      return nullptr;
  }
}

bool IsReadSampleValid(IMFMediaBuffer* buffer) {
  if (buffer == nullptr) return false;
  DWORD current = 0, maximum = 0;
  if (FAILED(buffer->GetCurrentLength(&current))) {
    OVX_TRACE(kModuleCapt, kLevelError | kKeyLog, kNoTraceId, "[MF]GetCurrentLength FAILED");
    return false;
  }
  if (FAILED(buffer->GetMaxLength(&maximum))) {
    OVX_TRACE(kModuleCapt, kLevelError | kKeyLog, kNoTraceId, "[MF]GetMaxLength FAILED");
    return false;
  }
  if (maximum < current) {
    OVX_TRACE(kModuleCapt, kLevelError | kKeyLog, kNoTraceId, "[MF]MaxLength %lu is less than CurBufferLen %lu",
              maximum, current);
    return false;
  }
  return true;
}

// Runs on a thread of its own. It holds a Media Foundation start-up and COM of its own for the release, so it
// may outlive the worker that started it; done refers to the thread's own copy of the shared signal.
void ReleaseSourceReader(IMFSourceReader* reader, const std::shared_ptr<VideoCaptureMF::ReleaseDone>& done) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "start release SourceReader: %p", static_cast<void*>(reader));
  reader->Release();
  OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "end release SourceReader");
  MFManagerSingleton::Instance().CallMFShutdownFunc();
  if (SUCCEEDED(com)) CoUninitialize();
  done->Signal();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// The reader's callback object.

STDMETHODIMP VideoCaptureMF::SourceReaderCB::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMFSourceReaderCallback) {
    *object = static_cast<IMFSourceReaderCallback*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) VideoCaptureMF::SourceReaderCB::AddRef() { return ++references_; }

STDMETHODIMP_(ULONG) VideoCaptureMF::SourceReaderCB::Release() {
  const ULONG left = --references_;
  if (left == 0) {
    OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "destructor");
    delete this;
  }
  return left;
}

STDMETHODIMP VideoCaptureMF::SourceReaderCB::OnReadSample(HRESULT status, DWORD stream_index, DWORD stream_flags,
                                                          LONGLONG time_stamp, IMFSample* sample) {
  // A stop from inside this call may drop the last other reference to this object.
  AddRef();
  HRESULT result = S_OK;
  worker_.Invoke([&](VideoCaptureMFImpl& worker) {
    result = worker.OnReadSample(status, stream_index, stream_flags, time_stamp, sample);
  });
  Release();
  return result;
}

// ---------------------------------------------------------------------------------------------------------------
// The worker.

VideoCaptureMF::VideoCaptureMFImpl::VideoCaptureMFImpl(int32_t module_id, VideoCaptureExternal& capture,
                                                       const Clock& clock)
    : module_id_(module_id),
      clock_(clock),
      capture_(capture),
      device_info_(module_id),
      decimator_(kDecimatorHistory, clock),
      closed_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      first_sample_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

VideoCaptureMF::VideoCaptureMFImpl::~VideoCaptureMFImpl() {
  SetStarted(false);
  Shutdown();
  // Readers are released before the device information shuts Media Foundation down; one that hangs in its
  // release keeps a start-up of its own.
  JoinReleaseThreads();
  CloseHandle(closed_event_);
  CloseHandle(first_sample_event_);
}

VideoCaptureCapability VideoCaptureMF::VideoCaptureMFImpl::RequestedCapability() const {
  std::lock_guard lock(capability_lock_);
  return requested_;
}

VideoCaptureCapability VideoCaptureMF::VideoCaptureMFImpl::RunningCapability() const {
  std::lock_guard lock(capability_lock_);
  return running_;
}

HRESULT VideoCaptureMF::VideoCaptureMFImpl::OpenSource(const char* device_unique_id) {
  MFManagerSingleton& mf = MFManagerSingleton::Instance();
  IMFAttributes* device_attributes = nullptr;
  IMFAttributes* reader_attributes = nullptr;
  IMFMediaSource* source = nullptr;
  IMFSourceReader* reader = nullptr;
  auto* callback = new SourceReaderCB();
  callback->AddRef();

  HRESULT hr = mf.CallMFCreateAttributesFunc(&device_attributes, 2);
  if (FAILED(hr)) OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "MFCreateAttributes failed: %ld", hr);
  if (SUCCEEDED(hr)) {
    hr = device_attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    if (FAILED(hr)) OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "SetGUID failed: %ld", hr);
  }
  if (SUCCEEDED(hr)) {
    // The whole id: symbolic links are long, and a cut one names no device.
    const int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, device_unique_id, -1, nullptr, 0);
    std::wstring link(chars > 0 ? static_cast<size_t>(chars) : 0, L'\0');
    if (chars <= 1 ||
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, device_unique_id, -1, link.data(), chars) != chars) {
      hr = E_INVALIDARG;
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "MultiByteToWideChar failed: %ld", hr);
    } else {
      hr = device_attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link.c_str());
      if (FAILED(hr)) OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "SetString failed: %ld", hr);
    }
  }
  if (SUCCEEDED(hr)) {
    hr = mf.CallMFCreateDeviceSourceFunc(device_attributes, &source);
    if (FAILED(hr)) OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "MFCreateDeviceSource failed: %ld", hr);
  }
  if (SUCCEEDED(hr)) {
    hr = mf.CallMFCreateAttributesFunc(&reader_attributes, 3);
    if (FAILED(hr)) OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "MFCreateAttributes failed: %ld", hr);
  }
  if (SUCCEEDED(hr)) {
    reader_attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback);
    hr = reader_attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, 1);
    if (FAILED(hr)) {
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId,
                "SetUnknown MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS failed: %ld", hr);
    }
  }
  if (SUCCEEDED(hr)) {
    reader_attributes->SetUINT32(kLowLatency, 1);
    callback->Attach(this);
    hr = mf.CallMFCreateSourceReaderFromMediaSourceFunc(source, reader_attributes, &reader);
    if (FAILED(hr)) {
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "MFCreateSourceReaderFromMediaSource failed: %ld", hr);
    }
  }
  Release(device_attributes);
  Release(reader_attributes);
  if (FAILED(hr)) {
    callback->Detach();
    callback->Release();
    Release(reader);
    if (source != nullptr) source->Shutdown();
    Release(source);
    return hr;
  }
  std::lock_guard lock(reader_lock_);
  source_reader_ = reader;
  media_source_ = source;
  reader_callback_ = callback;
  return S_OK;
}

MfCaptureResult VideoCaptureMF::VideoCaptureMFImpl::Initialize(const char* device_unique_id) {
  if (device_unique_id == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "deviceUniqueIdUTF8 is NULL");
    return MfCaptureResult::kBadArgument;
  }
  if (device_info_.Init() != 0) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "ds init failed!");
    return MfCaptureResult::kBadArgument;
  }
  device_id_ = device_unique_id;
  if (!device_info_.ListsDevice(device_unique_id)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "camera %s is not listed",
              MaskTextInBraces(device_unique_id).c_str());
    return MfCaptureResult::kInitializeFailed;
  }
  const HRESULT hr = OpenSource(device_unique_id);
  if (SUCCEEDED(hr)) return MfCaptureResult::kOk;
  return hr == E_ACCESSDENIED ? MfCaptureResult::kAccessDenied : MfCaptureResult::kInitializeFailed;
}

IMFSourceReader* VideoCaptureMF::VideoCaptureMFImpl::ReaderReference() {
  std::lock_guard lock(reader_lock_);
  if (source_reader_ != nullptr) source_reader_->AddRef();
  return source_reader_;
}

MfCaptureResult VideoCaptureMF::VideoCaptureMFImpl::StartWithCapability(const VideoCaptureCapability& capability) {
  IMFSourceReader* reader = ReaderReference();
  if (reader == nullptr && !device_id_.empty()) {
    const std::string id = device_id_;
    const MfCaptureResult opened = Initialize(id.c_str());
    if (opened != MfCaptureResult::kOk) {
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "Initialize FAILED");
      return opened == MfCaptureResult::kAccessDenied ? opened : MfCaptureResult::kReopenFailed;
    }
    reader = ReaderReference();
  }
  if (reader == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "_pSourceReader is NULL");
    return MfCaptureResult::kNoReader;
  }

  // The capability list holds the device's own records; an unmatched request leaves the default record.
  VideoCaptureCapability matched, running;
  const int32_t index = device_info_.GetBestMatchedCapability(device_id_.c_str(), capability, matched);
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "request caps: %d, %d, %d; target caps,index: %d: %d, %d, %d, type: %d",
            capability.width, capability.height, capability.maxFps, index, matched.width, matched.height,
            matched.maxFps, static_cast<int>(matched.rawType));
  device_info_.GetCapability(device_id_.c_str(), static_cast<uint32_t>(index), running);
  {
    std::lock_guard lock(capability_lock_);
    requested_ = capability;
    running_ = running;
  }

  {
    std::lock_guard lock(decimator_lock_);
    decimator_.Reset();
    if (running.maxFps != 0) decimator_.SetMaxFrameRate(static_cast<int32_t>(running.maxFps));
    decimator_.SetTargetFrameRate(static_cast<int32_t>(capability.maxFps));
  }

  IMFMediaType* type = nullptr;
  HRESULT hr = MFManagerSingleton::Instance().CallMFCreateMediaTypeFunc(&type);
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "Not found capture caps! %ld", hr);
  } else {
    hr = SetMediaType(type, running);
    if (FAILED(hr)) OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "SetCurrentMediaType failed: %ld", hr);
  }
  if (SUCCEEDED(hr) && running.rawType == RawVideoType::kMJPEG) {
    std::lock_guard lock(decoder_lock_);
    if (mjpeg_decoder_ == nullptr) {
      mjpeg_decoder_ = new (std::nothrow) MjpegDecoderSoft(this);
      if (mjpeg_decoder_ == nullptr) {
        hr = E_OUTOFMEMORY;
      } else {
        mjpeg_decoder_->AddRef();
      }
    }
    if (SUCCEEDED(hr) && !mjpeg_decoder_->Initialize(running.width, running.height, running.maxFps)) {
      hr = E_FAIL;
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "_pMjpegDecoder->Initialize for soft failed: %ld", hr);
    }
  }
  if (SUCCEEDED(hr)) {
    ArmFirstSample();
    SetStarted(true);
    read_pending_ = true;
    hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
    if (FAILED(hr)) {
      read_pending_ = false;
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "ReadSample failed: %ld", hr);
    } else {
      start_ms_ = clock_.NowMs();
      first_frame_ = true;
      // A camera that another program holds answers the first read at once; a slow first frame is no error.
      if (WaitForSingleObject(first_sample_event_, kFirstSampleWaitMs) == WAIT_OBJECT_0) hr = first_status_;
    }
  }
  Release(type);
  reader->Release();
  if (SUCCEEDED(hr)) return MfCaptureResult::kOk;
  // A failed start leaves no read loop running, so it does not count as started.
  SetStarted(false);
  DropDecoder();
  return hr == kVideoDeviceLocked ? MfCaptureResult::kDeviceBusy : MfCaptureResult::kOpenFailed;
}

void VideoCaptureMF::VideoCaptureMFImpl::ArmFirstSample() {
  first_sample_ = true;
  ResetEvent(first_sample_event_);
  ResetEvent(closed_event_);
}

HRESULT VideoCaptureMF::VideoCaptureMFImpl::SetMediaType(IMFMediaType* type, const VideoCaptureCapability& running) {
  type->SetUINT64(MF_MT_FRAME_SIZE, (static_cast<UINT64>(running.width) << 32) | running.height);
  type->SetUINT64(MF_MT_FRAME_RATE, (static_cast<UINT64>(running.fps_numerator) << 32) | running.fps_denominator);
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "start caps: %ux%u@%u/%u!", running.width, running.height,
            running.fps_numerator, running.fps_denominator);
  type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (const GUID* subtype = SubtypeOf(running.rawType)) type->SetGUID(MF_MT_SUBTYPE, *subtype);
  IMFSourceReader* reader = ReaderReference();
  if (reader == nullptr) return E_POINTER;
  const HRESULT hr = reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type);
  reader->Release();
  return hr;
}

void VideoCaptureMF::VideoCaptureMFImpl::DynamicSetCaptureParams(const VideoCaptureCapability& capability) {
  std::lock_guard lock(capability_lock_);
  if (capability.width != requested_.width || capability.height != requested_.height ||
      capability.maxFps == requested_.maxFps) {
    return;
  }
  OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "reset frame rage, from %u to %u", requested_.maxFps,
            capability.maxFps);
  requested_.maxFps = capability.maxFps;
  std::lock_guard decimator_lock(decimator_lock_);
  decimator_.SetTargetFrameRate(static_cast<int32_t>(capability.maxFps));
}

HRESULT VideoCaptureMF::VideoCaptureMFImpl::OnReadSample(HRESULT status, DWORD stream_index, DWORD /*stream_flags*/,
                                                         LONGLONG /*time_stamp*/, IMFSample* sample) {
  read_pending_ = false;
  if (!Started()) {
    SetEvent(closed_event_);
    OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "MF is close!");
    return S_OK;  // no further read: the loop ends here
  }
  if (first_frame_.exchange(false)) {
    const long long cost = static_cast<long long>(clock_.NowMs() - start_ms_);
    OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "MF first frame costTime: %lld", cost);
    Trace::AddReport(kReportTag, "MF first frame costTime: %lld", cost);
  }
  if (first_sample_.exchange(false)) {
    first_status_ = status;
    SetEvent(first_sample_event_);
  }

  std::lock_guard lock(callback_lock_);
  callback_thread_ = std::this_thread::get_id();
  struct Leave {
    std::atomic<std::thread::id>& thread;
    ~Leave() { thread = std::thread::id(); }
  } leave{callback_thread_};

  if (FAILED(status)) {
    OVX_TRACE(kModuleError, kLevelError | kKeyLog, kNoTraceId, "[MF-Error]: %x", Hex(status));
    Trace::AddReport(kReportTag, "ErrCode: %x", Hex(status));
    return S_OK;
  }
  if (sample != nullptr && stream_index == 0 && !DecimatorDrops()) DeliverSample(sample);

  // The owner may have stopped while this frame was delivered, even from inside the delivery.
  IMFSourceReader* reader = Started() ? ReaderReference() : nullptr;
  if (reader == nullptr) {
    SetEvent(closed_event_);
    return S_OK;
  }
  const HRESULT hr = RequestNextSample(reader);
  reader->Release();
  return hr;
}

HRESULT VideoCaptureMF::VideoCaptureMFImpl::RequestNextSample(IMFSourceReader* reader) {
  read_pending_ = true;
  const HRESULT hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
  if (FAILED(hr)) {
    read_pending_ = false;
    OVX_TRACE(kModuleError, kLevelError | kKeyLog, kNoTraceId, "[MF-Error]: %x", Hex(hr));
    Trace::AddReport(kReportTag, "ErrCode: %x", Hex(hr));
  }
  return hr;
}

bool VideoCaptureMF::VideoCaptureMFImpl::DecimatorDrops() {
  const VideoCaptureCapability requested = RequestedCapability();
  const VideoCaptureCapability running = RunningCapability();
  // Unsigned on purpose: a request above the camera's rate also decimates, with the target held at the maximum.
  if (running.maxFps - requested.maxFps < kDecimateAboveFps) return false;
  std::lock_guard lock(decimator_lock_);
  decimator_.UpdateIncomingFrameRate();
  if (!decimator_.DropFrameNew()) return false;
  OVX_TRACE(kModuleCapt, kLevelWarning, kNoTraceId, "[MF] drop frame");
  return true;
}

MjpegDecoderBase* VideoCaptureMF::VideoCaptureMFImpl::DecoderReference() {
  std::lock_guard lock(decoder_lock_);
  if (mjpeg_decoder_ != nullptr) mjpeg_decoder_->AddRef();
  return mjpeg_decoder_;
}

void VideoCaptureMF::VideoCaptureMFImpl::DropDecoder() {
  MjpegDecoderBase* decoder = nullptr;
  {
    std::lock_guard lock(decoder_lock_);
    std::swap(decoder, mjpeg_decoder_);
  }
  if (decoder == nullptr) return;
  decoder->Uninitialize();
  decoder->Release();
}

void VideoCaptureMF::VideoCaptureMFImpl::DeliverSample(IMFSample* sample) {
  if (MjpegDecoderBase* decoder = DecoderReference()) {
    DecodeSample(sample, *decoder);
    decoder->Release();
    return;
  }
  IMFMediaBuffer* buffer = nullptr;
  const HRESULT hr = sample->ConvertToContiguousBuffer(&buffer);
  if (FAILED(hr) || !IsReadSampleValid(buffer)) {
    OVX_TRACE(kModuleError, kLevelError | kKeyLog, kNoTraceId, "[Err] hr(%x) buf(%p)", Hex(hr),
              static_cast<void*>(buffer));
    Release(buffer);
    return;
  }
  BYTE* bytes = nullptr;
  DWORD maximum = 0, current = 0;
  if (SUCCEEDED(buffer->Lock(&bytes, &maximum, &current))) {
    const VideoCaptureCapability running = RunningCapability();
    CallHooks(bytes, current);
    OnDecodedFrame(bytes, current, running.width, running.height, running.rawType);
    buffer->Unlock();
  }
  Release(buffer);
}

void VideoCaptureMF::VideoCaptureMFImpl::DecodeSample(IMFSample* sample, MjpegDecoderBase& decoder) {
  // The hooks see the camera's own bytes, the capture base the decoded picture.
  if (dump_object_.IsSet() || data_hook_.IsSet()) {
    IMFMediaBuffer* buffer = nullptr;
    if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer)) && IsReadSampleValid(buffer)) {
      BYTE* bytes = nullptr;
      DWORD maximum = 0, current = 0;
      if (SUCCEEDED(buffer->Lock(&bytes, &maximum, &current))) {
        CallHooks(bytes, current);
        buffer->Unlock();
      }
    }
    Release(buffer);
  }
  decoder.WaitForInput(sample);
}

void VideoCaptureMF::VideoCaptureMFImpl::CallHooks(const uint8_t* bytes, DWORD length) {
  const VideoCaptureCapability running = RunningCapability();
  auto call = [&](CallbackSlot<DataHook>& slot, const char* slow_text) {
    slot.Invoke([&](DataHook& hook) {
      DataHookFrameInfo info;
      info.raw_video_type = static_cast<int32_t>(running.rawType);
      info.width = static_cast<int32_t>(running.width);
      info.height = static_cast<int32_t>(running.height);
      info.data = const_cast<uint8_t*>(bytes);
      info.buffer_size = length;
      info.length = length;
      const int64_t begin = clock_.NowMs();
      hook.OnHookData(&info);
      const long long took = static_cast<long long>(clock_.NowMs() - begin);
      if (took >= kSlowHookMs) OVX_TRACE(kModuleError, kLevelError | kKeyLog, kNoTraceId, slow_text, took);
    });
  };
  call(dump_object_, "CameraInputPreRecord costTime:%lld");
  call(data_hook_, "CameraInputDataHook costTime:%lld");
}

void VideoCaptureMF::VideoCaptureMFImpl::OnDecodedFrame(const uint8_t* bytes, DWORD length, uint32_t width,
                                                        uint32_t height, RawVideoType raw_type) {
  VideoCaptureCapability frame;
  frame.width = width;
  frame.height = height;
  frame.maxFps = RunningCapability().maxFps;
  frame.rawType = raw_type;
  frame.codecType = kCodecTypeRaw;
  capture_.IncomingFrame(bytes, static_cast<int32_t>(length), frame, 0, 0);
}

void VideoCaptureMF::VideoCaptureMFImpl::Shutdown() {
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "enter Shutdown");
  DropDecoder();
  IMFSourceReader* reader = nullptr;
  IMFMediaSource* source = nullptr;
  SourceReaderCB* callback = nullptr;
  {
    std::lock_guard lock(reader_lock_);
    reader = source_reader_;
    source = media_source_;
    callback = reader_callback_;
    source_reader_ = nullptr;
    media_source_ = nullptr;
    reader_callback_ = nullptr;
  }
  if (read_pending_ && callback_thread_.load() != std::this_thread::get_id()) {
    // Give a pending read the chance to see the cleared flag and end the loop. A loop that has ended (or never
    // ran) and a stop from inside the callback have nothing to wait for.
    OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "wait for shutdown event.");
    const DWORD waited = WaitForSingleObject(closed_event_, kClosedWaitMs);
    OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "wait shutdown event end result %lu", waited);
  }
  // After this no callback reaches the worker; one that is running (on another thread) has returned.
  if (callback != nullptr) {
    callback->Detach();
    callback->Release();
  }
  if (source != nullptr) {
    OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "shutdown media source start");
    source->Shutdown();
    OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, kNoTraceId, "shutdown media source end");
    Release(source);
  }
  if (reader != nullptr) ReleaseReaderLater(reader);
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "leave Shutdown");
}

void VideoCaptureMF::ReleaseDone::Signal() {
  std::lock_guard lock(mutex);
  done = true;
  finished.notify_all();
}

bool VideoCaptureMF::ReleaseDone::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex);
  return finished.wait_until(lock, deadline, [&] { return done; });
}

void VideoCaptureMF::VideoCaptureMFImpl::ReleaseReaderLater(IMFSourceReader* reader) {
  // A reader's release can wait on its own work queue, so it does not run on the caller's thread. The start-up
  // taken here is the release thread's, given back when the reader is gone.
  MFManagerSingleton::Instance().CallMFStartupFunc();
  auto done = std::make_shared<ReleaseDone>();
  std::lock_guard lock(release_lock_);
  ReapReleases(std::chrono::steady_clock::now());
  try {
    releases_.push_back({std::thread(ReleaseSourceReader, reader, done), done});
  } catch (const std::system_error&) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "no thread for the reader's release: released here");
    reader->Release();
    MFManagerSingleton::Instance().CallMFShutdownFunc();
  }
}

void VideoCaptureMF::VideoCaptureMFImpl::ReapReleases(std::chrono::steady_clock::time_point deadline) {
  for (auto it = releases_.begin(); it != releases_.end();) {
    if (it->done->WaitUntil(deadline)) {
      it->thread.join();
      it = releases_.erase(it);
    } else {
      ++it;
    }
  }
}

void VideoCaptureMF::VideoCaptureMFImpl::JoinReleaseThreads() {
  std::lock_guard lock(release_lock_);
  ReapReleases(std::chrono::steady_clock::now() + std::chrono::milliseconds(kReleaseWaitMs));
  for (ReleaseJob& left : releases_) {
    // A reader that does not let go is left to its thread, which keeps what the release needs alive.
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, kNoTraceId, "source reader release did not end in %d ms",
              kReleaseWaitMs);
    left.thread.detach();
  }
  releases_.clear();
}

// ---------------------------------------------------------------------------------------------------------------
// The module.

VideoCaptureMF::VideoCaptureMF(int32_t id, const Clock& clock)
    : VideoCaptureImpl(id, clock),
      worker_(std::make_unique<VideoCaptureMFImpl>(id, static_cast<VideoCaptureExternal&>(*this), clock)),
      module_id_(id) {}

VideoCaptureMF::~VideoCaptureMF() {
  worker_->SetStarted(false);
  worker_->Shutdown();
  worker_.reset();
}

int32_t VideoCaptureMF::Init(int32_t id, const char* device_unique_id) {
  OVX_TRACE(kModuleAll, kLevelInfo | kKeyLog, module_id_, "Init enter");
  if (device_unique_id == nullptr || std::strlen(device_unique_id) >= kUniqueNameLength) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "nameLength >= kVideoCaptureUniqueNameLength");
    return -1;
  }
  module_id_ = id;
  SetDeviceUniqueName(device_unique_id);
  const MfCaptureResult result = worker_->Initialize(device_unique_id);
  if (result != MfCaptureResult::kOk) {
    if (result == MfCaptureResult::kAccessDenied) NotifyDeviceNoPermission();
    return -1;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "Init success");
  return 0;
}

int32_t VideoCaptureMF::StartCapture(const VideoCaptureCapability& capability) {
  const MfCaptureResult result = worker_->StartWithCapability(capability);
  SetCaptureCapabilities(worker_->RequestedCapability(), worker_->RunningCapability());
  switch (result) {
    case MfCaptureResult::kDeviceBusy:
      NotifyDeviceBusy();
      break;
    case MfCaptureResult::kOpenFailed:
      NotifyOpenCameraFailed();
      break;
    case MfCaptureResult::kAccessDenied:
      NotifyDeviceNoPermission();
      break;
    default:
      break;
  }
  return static_cast<int32_t>(result);
}

int32_t VideoCaptureMF::StopCapture() {
  worker_->SetStarted(false);
  worker_->Shutdown();
  return 0;
}

bool VideoCaptureMF::CaptureStarted() { return worker_->Started(); }

int32_t VideoCaptureMF::DynamicSetCaptureParams(const VideoCaptureCapability& capability) {
  worker_->DynamicSetCaptureParams(capability);
  return 0;
}

// The worker calls the input hooks with the device's bytes and times them; the base's hook slots stay empty,
// so each hook sees every frame once.
void VideoCaptureMF::SetCapInputDataHook(DataHook* hook) { worker_->SetDataHook(hook); }

void VideoCaptureMF::SetCapInputPreRecord(DataHook* record) { worker_->SetDumpObject(record); }

}  // namespace ovx_engine
