#include "video_engine/interfaces/capture_impl.h"

#include <cstring>
#include <new>
#include <string>

#include "video_engine/capture/vie_capturer.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/interfaces/channel_call.h"
#include "video_engine/managers/input_manager.h"

namespace ovx_engine {

ViECaptureImpl::ViECaptureImpl(ViESharedData& shared) : RefCountedImpl("ViECapture", shared) {
  VIE_LOG(kInfo, shared.TraceId(), "ViECaptureImpl::ViECaptureImpl() Ctor");
}

ViECaptureImpl::~ViECaptureImpl() { VIE_LOG(kInfo, shared().TraceId(), "ViECaptureImpl::~ViECaptureImpl() Dtor"); }

template <class Fn>
int32_t ViECaptureImpl::OnCapturer(int32_t capture_id, bool check_init, Fn&& fn) {
  if (check_init && !CheckInitialized()) return -1;
  ViEInputManagerScoped inputs(shared().input_manager());
  ViECapturer* capturer = inputs.Capture(capture_id);
  if (capturer == nullptr) {
    VIE_LOG(kError, TraceId(), "Capture device %d doesn't exist", capture_id);
    shared().SetLastError(kViECaptureDeviceDoesNotExist);
    return -1;
  }
  return fn(*capturer);
}

int32_t ViECaptureImpl::RefreshCaptureDevices() {
  if (!CheckInitialized()) return -1;
  return shared().input_manager().RefreshCaptureDevices();
}

int32_t ViECaptureImpl::NumberOfCaptureDevices() {
  if (!CheckInitialized()) return -1;
  return shared().input_manager().NumberOfCaptureDevices();
}

int32_t ViECaptureImpl::GetCaptureDevice(uint32_t list_number, char* name, uint32_t name_length, char* unique_id,
                                         uint32_t unique_id_length) {
  if (!CheckInitialized()) return -1;
  VIE_LOG(kDebug, TraceId(), "(listNumber: %u)", list_number);
  if (shared().input_manager().GetCaptureDevice(list_number, name, name_length, unique_id, unique_id_length) != 0) {
    shared().SetLastError(kViECaptureDeviceUnknownError);
    return -1;
  }
  return 0;
}

int32_t ViECaptureImpl::NumberOfCapabilities(const char* unique_id, uint32_t id_length) {
  if (!CheckInitialized()) return -1;
  if (unique_id == nullptr || id_length == 0) return -1;
  const std::string id(unique_id, strnlen(unique_id, id_length));
  VIE_LOG(kInfo, TraceId(), "captureDeviceName:%s", MaskTextInBraces(id).c_str());
  return shared().input_manager().NumberOfCapabilities(id.c_str());
}

int32_t ViECaptureImpl::GetCaptureCapability(const char* unique_id, uint32_t id_length, uint32_t index,
                                             CaptureCapability& capability) {
  if (!CheckInitialized()) return -1;
  if (unique_id == nullptr || id_length == 0) {
    VIE_LOG(kError, TraceId(), "err param");
    shared().SetLastError(kViECaptureDeviceInvalidParam);
    return -1;
  }
  const std::string id(unique_id, strnlen(unique_id, id_length));
  if (shared().input_manager().GetCaptureCapability(id.c_str(), index, capability) != 0) {
    shared().SetLastError(kViECaptureDeviceUnknownError);
    return -1;
  }
  return 0;
}

int32_t ViECaptureImpl::GetOrientation(const char* unique_id, int32_t& orientation) {
  if (!CheckInitialized()) return -1;
  if (shared().input_manager().GetOrientation(unique_id, orientation) != 0) {
    VIE_LOG(kError, TraceId(), "GetOrientation failed");
    shared().SetLastError(kViECaptureDeviceUnknownError);
    return -1;
  }
  return 0;
}

int32_t ViECaptureImpl::AllocateCaptureDevice(const char* unique_id, uint32_t id_length, int32_t& capture_id,
                                              int32_t camera_mode) {
  if (!CheckInitialized()) return -1;
  std::lock_guard lock(fail_lock_);
  const int32_t result =
      shared().input_manager().CreateCaptureDevice(unique_id, id_length, capture_id, camera_mode, fail_notify_);
  if (result != 0) {
    VIE_LOG(kError, TraceId(), "CreateCaptureDevice failed, result:%d", result);
    shared().SetLastError(result);
    return result == kViECaptureDeviceAlreadyAllocated ? result : -1;
  }
  // The failure notifier names the camera it was last given.
  if (fail_notify_ != nullptr) fail_notify_->capture_id = capture_id;
  return 0;
}

int32_t ViECaptureImpl::AllocateCaptureDevice(VideoCaptureModule& module, int32_t& capture_id) {
  if (!CheckInitialized()) return -1;
  const int32_t result = shared().input_manager().CreateCaptureDevice(module, capture_id);
  if (result != 0) {
    shared().SetLastError(result);
    return -1;
  }
  return 0;
}

int32_t ViECaptureImpl::AllocateExternalCaptureDevice(int32_t& capture_id, ViEExternalCapture*& external) {
  if (!CheckInitialized()) return -1;
  const int32_t result = shared().input_manager().CreateExternalCaptureDevice(capture_id, external);
  if (result != 0) {
    shared().SetLastError(result);
    return -1;
  }
  return 0;
}

int32_t ViECaptureImpl::AllocatePullCaptureDevice(int32_t& capture_id, ExternalPullSource* source) {
  if (!CheckInitialized()) return -1;
  const int32_t result = shared().input_manager().CreatePullCaptureDevice(capture_id, source);
  if (result != 0) {
    shared().SetLastError(result);
    return -1;
  }
  return 0;
}

int32_t ViECaptureImpl::AllocateScreenCaptureDevice(int32_t& capture_id) {
  if (!CheckInitialized()) return -1;
  const int32_t result = shared().input_manager().CreateScreenCaptureDevice(capture_id);
  if (result != 0) {
    shared().SetLastError(result);
    return -1;
  }
  return 0;
}

int32_t ViECaptureImpl::ReleaseCaptureDevice(int32_t capture_id) {
  if (!CheckInitialized()) return -1;
  const int32_t result = shared().input_manager().DestroyCaptureDevice(capture_id);
  if (result != 0) {
    VIE_LOG(kError, TraceId(), "Capture device %d doesn't exist", capture_id);
    shared().SetLastError(result);
    return -1;
  }
  return 0;
}

int32_t ViECaptureImpl::ConnectCaptureDevice(int32_t capture_id, int32_t channel_id) {
  if (!CheckInitialized()) return -1;
  // The channel manager's lock comes before the input manager's, as everywhere else.
  ChannelCall call(shared());
  ViEInputManagerScoped inputs(shared().input_manager());
  ViECapturer* capturer = inputs.Capture(capture_id);
  if (capturer == nullptr) {
    VIE_LOG(kError, TraceId(), "Capture device %d doesn't exist", capture_id);
    shared().SetLastError(kViECaptureDeviceDoesNotExist);
    return -1;
  }
  ViEEncoder* encoder = call.Encoder(channel_id, kViECaptureDeviceInvalidChannelId, "Channel %d doesn't exist");
  if (encoder == nullptr) return -1;
  if (inputs.FrameProvider(encoder) != nullptr) {
    VIE_LOG(kError, TraceId(channel_id), "Channel %d already connected to a capture device.", channel_id);
    shared().SetLastError(kViECaptureDeviceAlreadyConnected);
    return -1;
  }
  if (capturer->RegisterFrameCallback(channel_id, encoder) != 0) {
    shared().SetLastError(kViECaptureDeviceUnknownError);
    return -1;
  }
  // A source that codes itself is told the encoder's target size and rate.
  if (encoder->SendDataType() == kVideoCodecDataCoded)
    encoder->RegisterControlVideoSourceCB(capturer->GetCaptureModule());
  return 0;
}

int32_t ViECaptureImpl::DisconnectCaptureDevice(int32_t channel_id) {
  ChannelCall call(shared());
  ViEInputManagerScoped inputs(shared().input_manager());
  ViEEncoder* encoder = call.Encoder(channel_id, kViECaptureDeviceInvalidChannelId, "Channel %d doesn't exist");
  if (encoder == nullptr) return -1;
  ViEFrameProviderBase* provider = inputs.FrameProvider(encoder);
  if (provider == nullptr) {
    VIE_LOG(kError, TraceId(channel_id), "No capture device connected to channel %d", channel_id);
    shared().SetLastError(kViECaptureDeviceNotConnected);
    return -1;
  }
  if (provider->DeregisterFrameCallback(encoder) != 0) {
    shared().SetLastError(kViECaptureDeviceUnknownError);
    return -1;
  }
  encoder->RegisterControlVideoSourceCB(nullptr);
  return 0;
}

int32_t ViECaptureImpl::StartCapture(int32_t capture_id) {
  return OnCapturer(capture_id, true, [&](ViECapturer& capturer) {
    // A started capturer answers 0 again; a module's own answer is passed on as it is.
    const int32_t result = capturer.StartProc();
    if (result == -1) shared().SetLastError(kViECaptureDeviceStartFailed);
    if (result != 0 && result != -1) shared().SetLastError(result);
    return result;
  });
}

int32_t ViECaptureImpl::StopCapture(int32_t capture_id) {
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    if (capturer.StopProc() != 0) {
      shared().SetLastError(kViECaptureDeviceStopFailed);
      return -1;
    }
    return 0;
  });
}

int32_t ViECaptureImpl::SetCaptureParams(int32_t capture_id, const CaptureCapability& capability) {
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    // A capability the capturer cannot take is refused, not reported as set.
    if (capturer.SetCaptureParam(capability) != 0) {
      shared().SetLastError(kViECaptureDeviceInvalidParam);
      return -1;
    }
    return 0;
  });
}

int32_t ViECaptureImpl::GetCaptureParams(int32_t capture_id, CaptureCapability& capability) {
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    const uint32_t texture_param = capability.texture_param;
    capability = capturer.capture_param();
    capability.texture_param = texture_param;
    return 0;
  });
}

int32_t ViECaptureImpl::SetCaptureProcessParams(int32_t capture_id, const CaptureProcessParams& params) {
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    if (capturer.SetProcessParams(params) != 0) {
      VIE_LOG(kError, TraceId(), "Capture %d SetProcessParams fail!", capture_id);
      shared().SetLastError(kViECaptureDeviceUnknownError);
      return -1;
    }
    return 0;
  });
}

int32_t ViECaptureImpl::SetCapturePreviewDisplayMode(int32_t capture_id, int32_t mode) {
  VIE_LOG(kInfo, TraceId(), "displayMode (%d)", mode);
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    if (capturer.SetCapturePreviewDisplayMode(mode) != 0) {
      VIE_LOG(kError, TraceId(), "Capture device %d SetCapturePreviewDisplayMode fail!", capture_id);
      shared().SetLastError(kViECaptureDeviceUnknownError);
      return -1;
    }
    return 0;
  });
}

int32_t ViECaptureImpl::SetDeinterleave(int32_t capture_id, int32_t enable) {
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    if (VideoCaptureModule* module = capturer.GetCaptureModule()) module->SetCaptureDSDeinterleave(enable);
    return 0;
  });
}

int32_t ViECaptureImpl::RotateCamera(int32_t capture_id, int32_t fixed_layout, int32_t rotate_preview) {
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    capturer.RotateCamera(fixed_layout, rotate_preview);
    return 0;
  });
}

int32_t ViECaptureImpl::CurrentDeviceCfgCap(int32_t capture_id, CaptureCapability& capability) {
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    if (capturer.CurrentDeviceCfgCap(capability) != 0) {
      shared().SetLastError(kViECaptureDeviceCfgFailed);
      return -1;
    }
    return 0;
  });
}

const char* ViECaptureImpl::CurrentDeviceName(int32_t capture_id) {
  const char* name = nullptr;
  OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    name = capturer.CurrentDeviceName();
    if (name == nullptr) VIE_LOG(kError, TraceId(), "_captureModule is NULL");
    return 0;
  });
  return name;
}

int32_t ViECaptureImpl::GetChrCapStatistics(int32_t capture_id, ChrCaptureStatistics& stats) {
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    stats = capturer.Statistics();
    VideoCaptureModule* module = capturer.GetCaptureModule();
    if (module == nullptr) return 0;
    CaptureModuleStatistics counted;
    const int32_t result = module->GetChrCapStatistics(&counted);
    if (result == 0) {
      stats.module_frames_in = counted.frames_in;
      stats.module_late_frames = counted.late_frames;
      stats.module_frame_rate = counted.measured_rate;
    }
    return result;
  });
}

int32_t ViECaptureImpl::SetChrCapStatistics(int32_t capture_id, int32_t overtime_ms) {
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    return capturer.SetChrCapStatistics(static_cast<uint32_t>(overtime_ms));
  });
}

int32_t ViECaptureImpl::SetCapDevCfgStatus(int32_t capture_id, int32_t status) {
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    capturer.SetCapDevCfgStatus(status);
    return 0;
  });
}

int32_t ViECaptureImpl::SetCapturerFlag(int32_t capture_id, int32_t) {
  return OnCapturer(capture_id, false, [](ViECapturer&) { return 0; });
}

int32_t ViECaptureImpl::ViECaptureIncomingFrame(int32_t capture_id, const uint8_t* data,
                                                const CaptureCapability& capability) {
  const int32_t result = OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    const int32_t taken = capturer.ViECaptureIncomingFrame(data, capability);
    // A picture the capturer refuses (a raw type it cannot take, for one) leaves its reason for the caller.
    if (taken != 0 && taken != ViECapturer::kNoPictureMemory) shared().SetLastError(kViECaptureDeviceUnknownError);
    return taken;
  });
  // The application's picture found no memory: its call fails with the out-of-memory code.
  if (result == ViECapturer::kNoPictureMemory) throw std::bad_alloc();
  return result;
}

int32_t ViECaptureImpl::RegisterObserver(int32_t capture_id, CaptureObserver& observer) {
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    if (capturer.HasObserver()) {
      VIE_LOG(kError, TraceId(), "Observer already registered");
      shared().SetLastError(kViECaptureObserverAlreadyRegistered);
      return -1;
    }
    return capturer.RegisterObserver(&observer) == 0 ? 0 : -1;
  });
}

int32_t ViECaptureImpl::DeregisterObserver(int32_t capture_id) {
  return OnCapturer(capture_id, false, [&](ViECapturer& capturer) {
    if (!capturer.HasObserver()) {
      shared().SetLastError(kViECaptureDeviceObserverNotRegistered);
      return -1;
    }
    return capturer.DeRegisterObserver();
  });
}

// Device changes come from the engine's device monitor; its lock keeps a removed callback from being called.
int32_t ViECaptureImpl::RegisterDeviceChangeCallback(VideoCaptureDeviceChange* callback) {
  return shared().device_monitor().RegisterDeviceChangeCallback(callback);
}
int32_t ViECaptureImpl::DeregisterDeviceChangeCallback(VideoCaptureDeviceChange*) {
  return shared().device_monitor().DeregisterDeviceChangeCallback();
}

int32_t ViECaptureImpl::RegisterCapFail(CaptureFailNotify* notify) {
  VIE_LOG(kInfo, TraceId(), "ViECaptureImpl::RegisterCapFail");
  std::lock_guard lock(fail_lock_);
  fail_notify_ = notify;
  return 0;
}

int32_t ViECaptureImpl::DeregisterCapFail() {
  VIE_LOG(kInfo, TraceId(), "ViECaptureImpl::DeregisterCapFail()");
  std::lock_guard lock(fail_lock_);
  if (fail_notify_ != nullptr) {
    ViEInputManagerScoped scope(shared().input_manager());
    if (ViECapturer* capturer = scope.Capture(fail_notify_->capture_id)) capturer->DeregisterCapFail();
  }
  fail_notify_ = nullptr;
  return 0;
}

int32_t ViECaptureImpl::RegisterCapDataHook(int32_t capture_id, DataHook* hook) {
  return OnCapturer(capture_id, false, [&](ViECapturer& c) {
    c.RegisterCapDataHook(hook);
    return 0;
  });
}

int32_t ViECaptureImpl::DeregisterCapDataHook(int32_t capture_id) {
  return OnCapturer(capture_id, false, [&](ViECapturer& c) {
    c.DeregisterCapDataHook();
    return 0;
  });
}

int32_t ViECaptureImpl::RegisterCapDataRenderHook(int32_t capture_id, DataHook* hook, int32_t format) {
  return OnCapturer(capture_id, false, [&](ViECapturer& c) { return c.RegisterCapDataRenderHook(hook, format); });
}

int32_t ViECaptureImpl::DeregisterCapDataRenderHook(int32_t capture_id) {
  return OnCapturer(capture_id, false, [&](ViECapturer& c) {
    c.DeregisterCapDataRenderHook();
    return 0;
  });
}

int32_t ViECaptureImpl::RegisterCapFirFrame(int32_t capture_id, CapFirFrame* callback) {
  return OnCapturer(capture_id, false, [&](ViECapturer& c) {
    c.RegisterCapFirFrame(callback);
    return 0;
  });
}

int32_t ViECaptureImpl::DeregisterCapFirFrame(int32_t capture_id) {
  return OnCapturer(capture_id, false, [&](ViECapturer& c) {
    c.DeregisterCapFirFrame();
    return 0;
  });
}

int32_t ViECaptureImpl::SetCapOutPreRecord(int32_t capture_id, DataHook* record) {
  return OnCapturer(capture_id, false, [&](ViECapturer& c) {
    c.SetCapOutPreRecord(record);
    return 0;
  });
}

// Target 1 is the external source's intake; any other the capturer's capture modules.
int32_t ViECaptureImpl::SetCapInputDataHook(int32_t capture_id, DataHook* hook, int32_t target) {
  return OnCapturer(capture_id, false, [&](ViECapturer& c) {
    c.SetCapInputDataHook(hook, target == 1);
    return 0;
  });
}

int32_t ViECaptureImpl::SetCapInputPreRecord(int32_t capture_id, DataHook* record, int32_t target) {
  return OnCapturer(capture_id, false, [&](ViECapturer& c) {
    c.SetCapInputPreRecord(record, target == 1);
    return 0;
  });
}

}  // namespace ovx_engine
