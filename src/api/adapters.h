#pragma once
// Adapters between the engine's callback interfaces and the application's plain C functions. Each holds the
// application's function and 64-bit user id and is owned by one registration; it is deleted only after the
// engine has dropped it. Calls come on engine threads and never take the API lock.
#include <cstdint>
#include <mutex>

#include "api/api_log.h"
#include "api/call_frame.h"
#include "ovx/video_engine.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/trace.h"
#include "utility/device_monitor.h"
#include "video_engine/common/vie_types.h"
#include "video_engine/interfaces/vie_base.h"

namespace ovx_api {

// The decoder and capture adapters mark each call into the application on the all log, so that a callback
// that blocks shows where.
#define OVX_ADAPTER_INFO(...) ::ovx_api::Log(::ovx_api::LogKind::kAll, ::ovx_api::LogLevel::kInfo, __VA_ARGS__)

// The application's message function with its user id, under a lock of its own, so that a call never
// sees a half-changed registration.
class MessageTarget {
 public:
  MessageTarget(OVX_V_MSG_CALLBACK function, uint64_t user_id) : function_(function), user_id_(user_id) {}
  void Set(OVX_V_MSG_CALLBACK function, uint64_t user_id) {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    function_ = function;
    user_id_ = user_id;
  }
  // The application's handle the events are about (none for the engine-wide ones).
  void SetOwner(const void* handle) {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    owner_ = handle;
  }
  // Calls the function with the event and message; nothing when none is set (false). The user id is
  // replaced by 0 for the events whose receivers expect none.
  bool Notify(int32_t event, void* message, bool with_user_id = true) {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    if (function_ == nullptr) return false;
    CallbackScope scope(owner_, event);
    function_(with_user_id ? user_id_ : 0, event, message);
    return true;
  }

 private:
  ovx_engine::Mutex lock_;
  OVX_V_MSG_CALLBACK function_;
  uint64_t user_id_;
  const void* owner_ = nullptr;
};

class MessageAdapter {
 public:
  MessageAdapter(OVX_V_MSG_CALLBACK function, uint64_t user_id) : target_(function, user_id) {}
  virtual ~MessageAdapter() = default;
  MessageTarget& target() { return target_; }

 protected:
  MessageTarget target_;
};

class ViEDecoderFreezeImpl final : public MessageAdapter, public ovx_engine::ViEDecoderFreeze {
 public:
  using MessageAdapter::MessageAdapter;
  int32_t OnDecoderFreeze(int32_t value) override {
    uint32_t freeze_ms = static_cast<uint32_t>(value);
    OVX_ADAPTER_INFO("start uiFreezeTime:%d", value);
    target_.Notify(OVX_V_MSG_DECODER_FREEZE_MCU, &freeze_ms);
    OVX_ADAPTER_INFO("end");
    return 0;
  }
};

class ViEDecoderPtChangeImpl final : public MessageAdapter, public ovx_engine::ViEDecoderPTChange {
 public:
  using MessageAdapter::MessageAdapter;
  int32_t OnPayloadTypeChange(int32_t payload_type) override {
    OVX_ADAPTER_INFO("start payloadType:%u", static_cast<uint32_t>(static_cast<uint8_t>(payload_type)));
    target_.Notify(OVX_V_MSG_PAYLOAD_TYPE_CHANGE_MCU, nullptr);
    OVX_ADAPTER_INFO("end");
    return 0;
  }
};

class ViEDecoderIDRRequestImpl final : public MessageAdapter, public ovx_engine::ViEDecoderIDRRequest {
 public:
  ViEDecoderIDRRequestImpl(OVX_V_MSG_CALLBACK function, uint64_t user_id, void* decoder)
      : MessageAdapter(function, user_id), decoder_(decoder) {}
  int32_t OnIdrRequest() override {
    OVX_ADAPTER_INFO("start,_hDecoderHandle:%p", decoder_);
    target_.Notify(OVX_V_MSG_DECODER_IDR_REQUEST_MCU, decoder_);
    OVX_ADAPTER_INFO("end");
    return 0;
  }

 private:
  void* decoder_;
};

class ViEIDRRequestReceiveImpl final : public MessageAdapter, public ovx_engine::ViEIDRRequestReceive {
 public:
  using MessageAdapter::MessageAdapter;
  int32_t OnIdrRequestReceived() override {
    OVX_ADAPTER_INFO("start");
    target_.Notify(OVX_V_MSG_IDR_REQUEST_RECEIVED_MCU, nullptr);
    OVX_ADAPTER_INFO("end");
    return 0;
  }
};

class ViEJitterBufferIsFullImpl final : public MessageAdapter, public ovx_engine::ViEJitterBufferIsFull {
 public:
  using MessageAdapter::MessageAdapter;
  int32_t OnJitterBufferFull(int32_t value) override {
    uint32_t full = static_cast<uint32_t>(value);
    OVX_ADAPTER_INFO("start");
    target_.Notify(OVX_V_MSG_JITTER_BUFFER_FULL_MCU, &full);
    OVX_ADAPTER_INFO("end");
    return 0;
  }
};

class ViEUpResampleImpl final : public MessageAdapter, public ovx_engine::ViEUpResample {
 public:
  using MessageAdapter::MessageAdapter;
  int32_t OnUpResample(int32_t) override {
    target_.Notify(OVX_V_MSG_UP_RESAMPLE_MCU, nullptr);
    return 0;
  }
};

class CapFirFrameImpl final : public MessageAdapter, public ovx_engine::CapFirFrame {
 public:
  using MessageAdapter::MessageAdapter;
  void NotifyCapFirFrame() override {
    if (!target_.Notify(OVX_V_MSG_CAPTURE_FIRST_FRAME_MCU, nullptr)) {
      OVX_API_ERROR("NotifyCapFirFrame fail _pfnHook is NULL");
      return;
    }
    OVX_ADAPTER_INFO("NotifyCapFirFrame end");
  }
};

class RenderRdrInfoChangeImpl final : public MessageAdapter, public ovx_engine::RenderRdrInfoCallback {
 public:
  RenderRdrInfoChangeImpl(OVX_V_MSG_CALLBACK function, uint64_t user_id, void* render)
      : MessageAdapter(function, user_id), render_(render) {}
  void OnRenderInfo(uint32_t, int32_t width, int32_t height) override {
    OVX_V_RENDER_INFO_MSG message{};
    message.uiSize = (static_cast<uint32_t>(width) & 0xFFFFu) | (static_cast<uint32_t>(height) << 16);
    message.ullRenHandle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(render_));
    target_.Notify(OVX_V_MSG_RENDER_INFO_CHANGE_MCU, &message);
  }

 private:
  void* render_;
};

class RenderFailNotifyImpl final : public MessageAdapter, public ovx_engine::RenderFailNotify {
 public:
  using MessageAdapter::MessageAdapter;
  void OnRenderFail(int32_t reason) override {
    uint32_t value = static_cast<uint32_t>(reason);
    target_.Notify(OVX_V_MSG_RENDER_FAIL_MCU, &value);
  }
};

class BWEChangedCallbackImpl final : public MessageAdapter, public ovx_engine::BWEChangedCallback {
 public:
  BWEChangedCallbackImpl() : MessageAdapter(nullptr, 0) {}
  void OnBWEChanged(uint32_t bitrate_kbps, const char* /*net_states*/) override {
    OVX_V_BWE_CHANGE_MSG message{};
    message.uiBandwidth = bitrate_kbps;
    target_.Notify(OVX_V_MSG_BWE_CHANGE_MCU, &message);
  }
};

// Capture devices that came or went (100). The device monitor's record is passed on as it stands.
class VideoCaptureDeviceChangeImpl final : public MessageAdapter, public ovx_engine::VideoCaptureDeviceChange {
 public:
  using MessageAdapter::MessageAdapter;
  void OnCapDeviceChange() override {
    OVX_ADAPTER_INFO("start");
    target_.Notify(OVX_V_MSG_CAPTURE_DEVICE_CHANGE_MCU, nullptr);
    OVX_ADAPTER_INFO("end");
  }
  void OnCapDeviceChangeHandle(const ovx_engine::DeviceChangeRecord& record) override {
    OVX_ADAPTER_INFO("OnCapDeviceChangeHandle start");
    target_.Notify(OVX_V_MSG_CAPTURE_DEVICE_CHANGE_MCU, const_cast<ovx_engine::DeviceChangeRecord*>(&record));
    OVX_ADAPTER_INFO("OnCapDeviceChangeHandle end");
  }
};

// Status of the background-segmentation helper (630).
class VIEBPAbnormalStatusCBImpl final : public MessageAdapter {
 public:
  using MessageAdapter::MessageAdapter;
  void OnStatus(int32_t status) {
    uint32_t value = static_cast<uint32_t>(status);
    target_.Notify(OVX_V_MSG_BP_ABNORMAL_STATUS_MCU, &value);
  }
};

// Engine-wide reports (700) and key-log lines (701): their receivers get user id 0.
class TraceReportCallbackImpl final : public MessageAdapter, public ovx_engine::TraceReportCallback {
 public:
  TraceReportCallbackImpl() : MessageAdapter(nullptr, 0) {}
  void Print(const char* tag, const char* text) override {
    OVX_V_TRACE_REPORT_MSG message{tag, text};
    target_.Notify(OVX_V_MSG_TRACE_REPORT_MCU, &message, false);
  }
};

class TraceKeyLogCBImpl final : public MessageAdapter, public ovx_engine::TraceKeyLogCB {
 public:
  TraceKeyLogCBImpl() : MessageAdapter(nullptr, 0) {}
  void Print(int flag, const char* text) override {
    // A line written from inside the function (the refusal of an operation it made) is not shown to it again:
    // the call holds the registration.
    if (CallbackScope::RunsRegistration(nullptr, OVX_V_MSG_KEY_LOG_MCU)) return;
    OVX_V_KEY_LOG_MSG message{static_cast<uint32_t>(flag), text};
    target_.Notify(OVX_V_MSG_KEY_LOG_MCU, &message, false);
  }
};

// The decode-buffer callback of a decoder channel; `owner` is the decoder's handle, which the function may not
// stop or delete.
class GetBufPtrCallbackImpl final : public ovx_engine::GetBufPtrCallback {
 public:
  GetBufPtrCallbackImpl(const void* owner, OVX_V_GET_BUF_CALLBACK function, uint64_t user_id)
      : owner_(owner), function_(function), user_id_(user_id) {}
  ~GetBufPtrCallbackImpl() override = default;
  uint8_t* GetBuffer(uint32_t bytes) override {
    if (function_ == nullptr) {
      OVX_API_ERROR("_pfnGetBufPtrCallback is NULL");
      return nullptr;
    }
    CallbackScope scope(owner_, kDecodeBufferCallbackRegistration);
    return static_cast<uint8_t*>(function_(user_id_, bytes));
  }

 private:
  const void* const owner_;
  OVX_V_GET_BUF_CALLBACK function_;
  uint64_t user_id_;
};

}  // namespace ovx_api
