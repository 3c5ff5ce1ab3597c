#include "video_capture/windows/video_capture_ds.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

#include "system_wrappers/trace.h"
#include "video_capture/windows/direct_show_util.h"

namespace ovx_engine {
namespace {

using Microsoft::WRL::ComPtr;

// The sample grabber's class, which the SDK headers no longer declare.
constexpr CLSID kSampleGrabberClass = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
constexpr HRESULT kSharingViolation = static_cast<HRESULT>(0x8007001F);  // the camera is in use
constexpr HRESULT kNoSystemResources = static_cast<HRESULT>(0x800705AA);
constexpr DWORD kStateWaitMs = 1000;
constexpr int kStreamingLockWaitMs = 1000;
constexpr uint32_t kFpsCap = 30;
constexpr double kUnitsPerSecond = 10'000'000.0;  // media times are in 100 ns

// Takes over a reference the caller already holds (ComPtr::Attach of some SDKs adds one).
template <typename T>
void Adopt(ComPtr<T>& holder, T* raw) {
  holder.Reset();
  *holder.GetAddressOf() = raw;
}

unsigned Hex(HRESULT hr) { return static_cast<unsigned>(hr); }

int32_t Code(DsCaptureResult result) { return static_cast<int32_t>(result); }

std::string Masked(const std::string& id) { return MaskTextInBraces(id); }

// A camera that could run faster than 30 is set to 30 when no more is asked; the grabber thins to the request.
void CapFrameRate(const VideoCaptureCapability& requested, VideoCaptureCapability& matched) {
  if (matched.maxFps > requested.maxFps && matched.maxFps >= kFpsCap && requested.maxFps <= kFpsCap) {
    matched.maxFps = kFpsCap;
  }
}

bool Differs(const VideoCaptureCapability& a, const VideoCaptureCapability& b) {
  return a.width != b.width || a.height != b.height || a.maxFps != b.maxFps || a.rawType != b.rawType ||
         a.codecType != b.codecType || a.interlaced != b.interlaced;
}

}  // namespace

VideoCaptureDS::GraphLock::GraphLock(VideoCaptureDS& module) : lock_(module.graph_lock_, std::defer_lock) {
  if (!grabberCB::OnStreamingThread()) {
    // A stop asked for from a frame callback ends before anything else is done with the graph.
    module.JoinStopper();
    lock_.lock();
    return;
  }
  // Called from a frame callback: the thread that holds the graph may be waiting for this very sample to end.
  if (!lock_.try_lock_for(std::chrono::milliseconds(kStreamingLockWaitMs))) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module.module_id_, "graph busy, not changed from the frame callback");
  }
}

VideoCaptureDS::VideoCaptureDS(int32_t id, const Clock& clock)
    : VideoCaptureImpl(id, clock), module_id_(id), clock_(clock), _dsInfo(id) {
  requested_ = RequestedCapability();
}

VideoCaptureDS::~VideoCaptureDS() {
  JoinStopper();
  std::lock_guard lock(graph_lock_);
  DestroyCapture();
  DropCallback();
}

int32_t VideoCaptureDS::Init(int32_t /*id*/, const char* device_unique_id) {
  if (device_unique_id == nullptr || std::strlen(device_unique_id) >= kUniqueNameLength) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "nameLength >= kVideoCaptureUniqueNameLength");
    return Code(DsCaptureResult::kBadDevice);
  }
  unique_name_ = device_unique_id;
  SetDeviceUniqueName(unique_name_);
  if (_dsInfo.Init() != 0) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "_dsInfo Init failed");
    return Code(DsCaptureResult::kBadDevice);
  }
  std::lock_guard lock(graph_lock_);
  const DsCaptureResult built = BuildGraph(true);
  if (built != DsCaptureResult::kOk) return Code(built);
  if (SetCameraOutput(requested_) != 0) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "SetCameraOutput");
    return Code(DsCaptureResult::kNoOutput);
  }
  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "Capture device '%s' initialized.", Masked(unique_name_).c_str());
  return 0;
}

DsCaptureResult VideoCaptureDS::BuildGraph(bool log_all) {
  Adopt(_captureFilter, _dsInfo.GetDeviceFilter(unique_name_.c_str()));
  if (!_captureFilter) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Failed to create capture filter.");
    return DsCaptureResult::kNoGraph;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "CoCreateInstance CLSID_FilterGraph");
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&_graphBuilder));
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Failed to create graph builder.error 0x%x", Hex(hr));
    return DsCaptureResult::kNoGraph;
  }
  hr = _graphBuilder.As(&media_control_);
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Failed to create media control builder.error 0x%x",
              Hex(hr));
    return DsCaptureResult::kNoGraph;
  }
  hr = _graphBuilder->AddFilter(_captureFilter.Get(), L"VideoCaptureFilter");
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Failed to add the capture device to the graph.error 0x%x",
              Hex(hr));
    return DsCaptureResult::kNoGraph;
  }
  Adopt(_outputCapturePin, GetOutputPin(_captureFilter.Get(), &PIN_CATEGORY_CAPTURE));

  // A crossbar is only looked for; a camera without one is the common case.
  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "CoCreateInstance CLSID_CaptureGraphBuilder2");
  if (SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_PPV_ARGS(&capture_graph_builder_)))) {
    if (FAILED(capture_graph_builder_->SetFiltergraph(_graphBuilder.Get())) ||
        FAILED(capture_graph_builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, _captureFilter.Get(),
                                                     IID_IAMCrossbar,
                                                     reinterpret_cast<void**>(crossbar_.GetAddressOf())))) {
      crossbar_.Reset();
      capture_graph_builder_.Reset();
    }
  }

  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "CoCreateInstance CLSID_SampleGrabber");
  hr = CoCreateInstance(kSampleGrabberClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&_grabber));
  if (FAILED(hr)) {
    if (log_all) OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "CoCreateInstance.");
    return DsCaptureResult::kNoGraph;
  }
  if (FAILED(_grabber->SetBufferSamples(FALSE))) {
    if (log_all) OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "SetBufferSamples.");
    return DsCaptureResult::kNoGraph;
  }
  if (FAILED(_grabber.As(&grabber_filter_))) {
    if (log_all) OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "QueryInterface.");
    return DsCaptureResult::kNoGraph;
  }
  if (FAILED(_graphBuilder->AddFilter(grabber_filter_.Get(), L"grabber"))) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Failed to add the grabber filter to the graph.");
    return DsCaptureResult::kNoGraph;
  }
  Adopt(_inputSendPin, FindUnconnectedInputPin(grabber_filter_.Get()));
  if (!_outputCapturePin || !_inputSendPin) {
    if (log_all) OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "!_outputCapturePin || !_inputSendPin.");
    return DsCaptureResult::kNoPin;
  }
  return DsCaptureResult::kOk;
}

void VideoCaptureDS::DestroyCapture() {
  connected_ = false;
  if (media_control_) media_control_->Stop();
  if (_graphBuilder) {
    // Connected pins hold each other; the graph does not always part them when a filter leaves it.
    if (_outputCapturePin) _graphBuilder->Disconnect(_outputCapturePin.Get());
    if (_inputSendPin) _graphBuilder->Disconnect(_inputSendPin.Get());
    if (_captureFilter) _graphBuilder->RemoveFilter(_captureFilter.Get());
  }
  capture_graph_builder_.Reset();
  crossbar_.Reset();
  _captureFilter.Reset();
  media_control_.Reset();
  _inputSendPin.Reset();
  _outputCapturePin.Reset();
  _graphBuilder.Reset();
  _grabber.Reset();
  grabber_filter_.Reset();
}

void VideoCaptureDS::DropCallback() {
  if (grabber_callback_ == nullptr) return;
  grabber_callback_->Detach();
  grabber_callback_->Release();
  grabber_callback_ = nullptr;
}

int32_t VideoCaptureDS::SetCameraOutput(const VideoCaptureCapability& requested) {
  // Until the output is set and connected the graph is not one to run: the next start rebuilds it.
  connected_ = false;
  requested_ = requested;
  VideoCaptureCapability matched;
  const int32_t index = _dsInfo.GetBestMatchedCapability(unique_name_.c_str(), requested, matched);
  if (index < 0) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "GetBestMatchedCapability!");
    return -1;
  }
  CapFrameRate(requested, matched);
  VideoCaptureCapabilityWindows windows;
  if (_dsInfo.GetWindowsCapability(index, windows) != 0) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "GetWindowsCapability failed!capabilityIndex:%d", index);
    return -1;
  }
  AM_MEDIA_TYPE* type = nullptr;
  if (!SetStreamFormat(windows, matched, type)) return -1;

  HRESULT hr = _graphBuilder->Connect(_outputCapturePin.Get(), _inputSendPin.Get());
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "_graphBuilder->Connect failed:hr:0x%x", Hex(hr));
    DeleteMediaType(type);
    return -1;
  }
  hr = _grabber->SetMediaType(type);
  DeleteMediaType(type);
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Failed to set capture device output format hr:0x%x",
              Hex(hr));
    return -1;
  }
  if (capture_graph_builder_ && crossbar_) RouteCrossbar(*crossbar_.Get());
  InstallCallback(matched, requested.maxFps);
  hr = _grabber->SetCallback(grabber_callback_, 1);
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "_grabber->SetCallback failed:hr:0x%x", Hex(hr));
    return -1;
  }
  SetCaptureCapabilities(requested, matched);
  connected_ = true;
  return 0;
}

// Finds the camera's stream capability of the chosen subtype and size and sets it, with the matched rate
// where the camera lets its rate be chosen. `chosen` is the media type set, which the caller frees.
bool VideoCaptureDS::SetStreamFormat(const VideoCaptureCapabilityWindows& windows, VideoCaptureCapability& matched,
                                     AM_MEDIA_TYPE*& chosen) {
  if (!_outputCapturePin) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "_outputCapturePin is null!");
    return false;
  }
  ComPtr<IAMStreamConfig> config;
  HRESULT hr = _outputCapturePin.As(&config);
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Can't get the Capture format settings.hr:0x%x", Hex(hr));
    return false;
  }
  int count = 0, size = 0;
  config->GetNumberOfCapabilities(&count, &size);
  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "GetNumberOfCapabilities count %d,size %d", count, size);
  // The caps block is at least as large as the video one, whatever size the camera claims.
  std::vector<BYTE> caps(std::max<size_t>(static_cast<size_t>(std::max(size, 0)), sizeof(VIDEO_STREAM_CONFIG_CAPS)));
  VIDEOINFOHEADER* header = nullptr;
  for (int i = 0; i < count && chosen == nullptr; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    if (FAILED(config->GetStreamCaps(i, &type, caps.data())) || type == nullptr) continue;
    if (type->formattype != FORMAT_VideoInfo) {
      DeleteMediaType(type);
      continue;
    }
    if (type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER)) {
      OVX_TRACE(kModuleAll, kLevelError, module_id_, "VIDEOINFOHEADER* h = null");
      DeleteMediaType(type);
      continue;
    }
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    if (type->subtype == windows.mediaType.subtype && info->bmiHeader.biWidth == static_cast<LONG>(windows.width) &&
        info->bmiHeader.biHeight == static_cast<LONG>(windows.height)) {
      OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "isFound,index:%d", i);
      chosen = type;
      header = info;
    } else {
      DeleteMediaType(type);
    }
  }
  if (chosen == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, module_id_, "pmt is null");
    return false;
  }
  if (matched.maxFps != 0 && windows.supportFrameRateControl != 0 && header->AvgTimePerFrame > 0) {
    const auto rate = static_cast<uint32_t>(kUnitsPerSecond / static_cast<double>(header->AvgTimePerFrame));
    if (rate != matched.maxFps) {
      header->AvgTimePerFrame = static_cast<REFERENCE_TIME>(kUnitsPerSecond / matched.maxFps);
    }
  }
  config->SetFormat(chosen);  // a camera that keeps its own rate still delivers; the grabber decimates
  if (header->bmiHeader.biWidth != static_cast<LONG>(matched.width) ||
      header->bmiHeader.biHeight != static_cast<LONG>(matched.height)) {
    OVX_TRACE(kModuleAll, kLevelWarning | kKeyLog, module_id_,
              "real capture resolution %d %d not equal setcapality %d %d", static_cast<int>(header->bmiHeader.biWidth),
              static_cast<int>(header->bmiHeader.biHeight), matched.width, matched.height);
    matched.width = static_cast<uint32_t>(header->bmiHeader.biWidth);
    matched.height = static_cast<uint32_t>(header->bmiHeader.biHeight);
  }
  return true;
}

void VideoCaptureDS::InstallCallback(const VideoCaptureCapability& matched, uint32_t requested_fps) {
  DropCallback();
  grabber_callback_ = new grabberCB(static_cast<VideoCaptureExternal&>(*this), matched, clock_);
  grabber_callback_->SetDeinterleave(deinterleave_);
  grabber_callback_->SetDataHook(data_hook_);
  grabber_callback_->SetDumpObject(dump_object_);
  grabber_callback_->SetRequestMaxFps(static_cast<int32_t>(requested_fps));
}

int32_t VideoCaptureDS::StartCapture(const VideoCaptureCapability& capability) {
  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "StartCapture widht %d, height %d, frameRate %d", capability.width,
            capability.height, capability.maxFps);
  GraphLock lock(*this);
  if (!lock) return Code(DsCaptureResult::kStartFailed);
  if (Differs(capability, requested_) || !media_control_ || !connected_ || StopPending()) {
    if (grabberCB::OnStreamingThread()) {
      // Taking the graph down waits for this very sample to end.
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "the graph is not rebuilt from a frame callback");
      return Code(DsCaptureResult::kRebuildFailed);
    }
    DestroyCapture();
    if (BuildGraph(false) != DsCaptureResult::kOk) {
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Failed to create capture!");
      return Code(DsCaptureResult::kRebuildFailed);
    }
    if (SetCameraOutput(capability) != 0) {
      OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "set capability failed:%d*%d*%d!", capability.width,
                capability.height, capability.maxFps);
      return Code(DsCaptureResult::kRebuildFailed);
    }
  }
  const HRESULT hr = media_control_->Run();
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Failed to start the Capture device.hr:0x%x", Hex(hr));
    // Whatever the camera did half-way, the next start begins from a stopped graph.
    media_control_->Stop();
    if (hr == kSharingViolation || hr == kNoSystemResources) {
      NotifyDeviceBusy();
      return Code(DsCaptureResult::kDeviceBusy);
    }
    NotifyOpenCameraFailed();
    return Code(DsCaptureResult::kStartFailed);
  }
  if (grabber_callback_ != nullptr) grabber_callback_->Hold(false);
  return 0;
}

bool VideoCaptureDS::StopPending() {
  std::lock_guard lock(stopper_lock_);
  return stopper_.joinable() && !stopper_done_;
}

int32_t VideoCaptureDS::StopCapture() {
  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "StopCapture");
  if (grabberCB::OnStreamingThread()) return StopFromFrameCallback();
  GraphLock lock(*this);
  if (!lock) return -1;
  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "stop start");
  if (!media_control_) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "no capture graph to stop");
    return -1;
  }
  const HRESULT hr = media_control_->Stop();
  if (FAILED(hr)) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Failed to stop the capture graph. hr:0x%x", Hex(hr));
    return -1;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "StopCapture success!");
  return 0;
}

// A source filter's Stop waits for its streaming thread to leave the sample it is delivering, and that
// thread is the one asking: the graph is stopped on a thread of its own, and the callback hands on no further
// sample meanwhile.
int32_t VideoCaptureDS::StopFromFrameCallback() {
  GraphLock lock(*this);
  if (!lock) return -1;
  if (!media_control_) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "no capture graph to stop");
    return -1;
  }
  if (grabber_callback_ != nullptr) grabber_callback_->Hold(true);
  std::lock_guard stopper_lock(stopper_lock_);
  if (stopper_.joinable()) {
    if (!stopper_done_) return 0;  // one is on its way
    stopper_.join();
  }
  stopper_done_ = false;
  try {
    stopper_ = std::thread([this] {
      {
        std::lock_guard graph(graph_lock_);
        const HRESULT hr = media_control_ ? media_control_->Stop() : S_OK;
        if (FAILED(hr)) {
          OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Failed to stop the capture graph. hr:0x%x",
                    Hex(hr));
        }
      }
      stopper_done_ = true;
    });
  } catch (const std::exception&) {
    // No thread (or no memory for one): nothing may leave the frame callback, and the graph keeps running.
    if (grabber_callback_ != nullptr) grabber_callback_->Hold(false);
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "no thread to stop the capture graph");
    return -1;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "StopCapture success!");
  return 0;
}

void VideoCaptureDS::JoinStopper() {
  std::thread stopper;
  {
    std::lock_guard lock(stopper_lock_);
    stopper = std::move(stopper_);
  }
  if (stopper.joinable()) stopper.join();
}

int32_t VideoCaptureDS::RestartCapture() {
  OVX_TRACE(kModuleAll, kLevelWarning, module_id_, "RestartCapture start");
  StopCapture();  // a graph that is gone needs no stop; the start rebuilds it
  OVX_TRACE(kModuleAll, kLevelWarning, module_id_, "stop over");
  VideoCaptureCapability requested;
  {
    GraphLock lock(*this);
    if (!lock) return Code(DsCaptureResult::kStartFailed);
    requested = requested_;
  }
  const int32_t result = StartCapture(requested);
  OVX_TRACE(kModuleAll, kLevelWarning, module_id_, "start over");
  return result;
}

bool VideoCaptureDS::CaptureStarted() {
  GraphLock lock(*this);
  if (!lock || !media_control_) return false;
  OAFilterState state = State_Stopped;
  const HRESULT hr = media_control_->GetState(kStateWaitMs, &state);
  if (hr != S_OK && hr != VFW_S_CANT_CUE) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Failed to get the CaptureStarted status hr:0x%x",
              Hex(hr));
  }
  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "CaptureStarted %d", static_cast<int>(state));
  return state == State_Running;
}

int32_t VideoCaptureDS::DynamicSetCaptureParams(const VideoCaptureCapability& capability) {
  GraphLock lock(*this);
  if (!lock) return -1;
  if (capability.width != requested_.width || capability.height != requested_.height) {
    OVX_TRACE(kModuleAll, kLevelError | kKeyLog, module_id_, "Changing resolution is not supportted!");
    return 0;
  }
  if (grabber_callback_ != nullptr) grabber_callback_->SetRequestMaxFps(static_cast<int32_t>(capability.maxFps));
  return 0;
}

int32_t VideoCaptureDS::SetCaptureDSDeinterleave(int32_t enable) {
  OVX_TRACE(kModuleAll, kLevelInfo, module_id_, "SetCaptureDSDeinterleave %d", enable);
  GraphLock lock(*this);
  if (!lock) return -1;
  deinterleave_ = enable;
  if (grabber_callback_ != nullptr) grabber_callback_->SetDeinterleave(enable);
  return 0;
}

void VideoCaptureDS::SetCapInputDataHook(DataHook* hook) {
  GraphLock lock(*this);
  if (!lock) return;
  data_hook_ = hook;
  if (grabber_callback_ != nullptr) grabber_callback_->SetDataHook(hook);
}

void VideoCaptureDS::SetCapInputPreRecord(DataHook* record) {
  GraphLock lock(*this);
  if (!lock) return;
  dump_object_ = record;
  if (grabber_callback_ != nullptr) grabber_callback_->SetDumpObject(record);
}

int32_t VideoCaptureDS::SetCapturePreview(int32_t /*enable*/) {
  OVX_TRACE(kModuleAll, kLevelWarning, module_id_, "SetCapturePreview is not support on windows!");
  return -1;
}

int32_t VideoCaptureDS::OpenFlashLight(int32_t /*on*/) {
  OVX_TRACE(kModuleAll, kLevelWarning, module_id_, "OpenFlashLight is not support on windows!");
  return -1;
}

int32_t VideoCaptureDS::GetCaptureSettings(VideoCaptureCapability& settings) {
  GraphLock lock(*this);
  if (!lock) return -1;
  settings = requested_;
  return 0;
}

}  // namespace ovx_engine
