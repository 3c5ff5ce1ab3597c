// Data hooks: the application's function at one of the points where pictures, coded frames and packets pass.
// Every point of a handle has an adapter of its own, so removing one point never leaves another registered
// with a deleted adapter.
#include <mutex>

#include "api/call_frame.h"
#include "api/conversions.h"
#include "api/engine_access.h"
#include "api/hooks.h"
#include "api/internal.h"
#include "system_wrappers/mutex.h"
#include "video_engine/common/hook_frame.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_render.h"

namespace ovx_api {

class DataHookImpl final : public ovx_engine::DataHook {
 public:
  DataHookImpl(int32_t point, OVX_V_HOOK_CALLBACK function, uint64_t user_id)
      : point_(point), function_(function), user_id_(user_id) {}
  ~DataHookImpl() override = default;

  void Set(OVX_V_HOOK_CALLBACK function, uint64_t user_id) {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    function_ = function;
    user_id_ = user_id;
  }

  int32_t OnHookData(ovx_engine::DataHookFrameInfo* info) override {
    std::lock_guard<ovx_engine::Mutex> guard(lock_);
    if (function_ == nullptr || info == nullptr) return 0;
    OVX_V_HOOK_DATA_MCU data{};
    data.eFormat = OVX_Video_RawVideoTypeConversionFrom(info->raw_video_type);
    data.uiWidth = static_cast<uint32_t>(info->width);
    data.uiHeight = static_cast<uint32_t>(info->height);
    if (data.eFormat == OVX_V_IMAGE_TEXTURE_MCU) {
      data.uiTexParam0 = static_cast<uint32_t>(info->extra[0]);
      data.uiTexParam1 = static_cast<uint32_t>(info->extra[1]);
    } else {
      data.pcData = info->data;
      data.uiDataLen = info->length;
      data.uiBufSize = info->buffer_size;
    }
    function_(user_id_, point_, &data);
    // The engine accepts a new length only when it fits the buffer it lent.
    if (data.eFormat != OVX_V_IMAGE_TEXTURE_MCU) info->length = data.uiDataLen;
    return 0;
  }

 private:
  const int32_t point_;
  ovx_engine::Mutex lock_;
  OVX_V_HOOK_CALLBACK function_;
  uint64_t user_id_;
};

HookSet::HookSet() = default;
HookSet::~HookSet() = default;

namespace {

enum class Owner { kCapture, kEncoder, kDecoder, kRender };

Owner OwnerOf(int32_t point) {
  switch (point) {
    case 0:
    case 1:
    case 15:
    case 16:
    case 19:
      return Owner::kCapture;
    case 2:
    case 3:
    case 4:
    case 5:
      return Owner::kEncoder;
    case 13:
    case 14:
      return Owner::kRender;
    default:
      return Owner::kDecoder;
  }
}

// The capture's render copy has one engine slot for its three formats.
int32_t CaptureRenderFormat(int32_t point) { return point == 15 ? 0 : point == 16 ? 15 : 19; }
bool IsCaptureRenderPoint(int32_t point) { return point == 15 || point == 16 || point == 19; }

int32_t Attach(VideoCaptureHandle& capture, int32_t point, DataHookImpl* hook) {
  const int32_t id = capture.iCaptureId;
  switch (point) {
    case 0:
      return Capture().SetCapInputDataHook(id, hook, capture.eCaptureType == OVX_V_CAPTURE_EXTERNAL ? 1 : 0);
    case 1:
      return Capture().RegisterCapDataHook(id, hook);
    default:
      return Capture().RegisterCapDataRenderHook(id, hook, CaptureRenderFormat(point));
  }
}
int32_t Detach(VideoCaptureHandle& capture, int32_t point) {
  const int32_t id = capture.iCaptureId;
  switch (point) {
    case 0:
      return Capture().SetCapInputDataHook(id, nullptr, capture.eCaptureType == OVX_V_CAPTURE_EXTERNAL ? 1 : 0);
    case 1:
      return Capture().DeregisterCapDataHook(id);
    default:
      return Capture().DeregisterCapDataRenderHook(id);
  }
}

int32_t Attach(EncoderChannelHandle& encoder, int32_t point, DataHookImpl* hook) {
  const int32_t channel = encoder.iChannelId;
  switch (point) {
    case 2:
      return Codec().RegisterEncInputDataHook(channel, hook);
    case 3:
      return Codec().RegisterEncOutputDataHook(channel, hook);
    case 4:
      return Codec().RegisterEncryptAfterEncoderDataHook(channel, hook);
    default:
      return Network().RegisterSendDataHook(channel, hook);
  }
}
int32_t Detach(EncoderChannelHandle& encoder, int32_t point) {
  const int32_t channel = encoder.iChannelId;
  switch (point) {
    case 2:
      return Codec().DeregisterEncInputDataHook(channel);
    case 3:
      return Codec().DeregisterEncOutputDataHook(channel);
    case 4:
      return Codec().DeregisterEncryptAfterEncoderDataHook(channel);
    default:
      return Network().DeregisterSendDataHook(channel);
  }
}

int32_t Attach(DecoderChannelHandle& decoder, int32_t point, DataHookImpl* hook) {
  const int32_t channel = decoder.iChannelId;
  switch (point) {
    case 6:
      return Network().RegisterRecvDataHook(channel, hook);
    case 7:
      return Codec().RegisterDecodingDataHook(channel, hook);
    case 8:
      return Codec().RegisterDecodedDataHook(channel, hook);
    case 9:
      return Codec().RegisterDecodedRGBDataHook(channel, hook);
    case 10:
      return Codec().RegisterDecodedYUY2DataHook(channel, hook);
    case 11:
      return Codec().RegisterDecodedGLESTextureHook(channel, hook);
    case 12:
      return Codec().RegisterDecryptBeforeDecoderDataHook(channel, hook);
    case 17:
      return Codec().RegisterDecodedDataI420Hook(channel, hook);
    case 18:
      return Codec().RegisterDecodedDataRgbaHook(channel, hook);
    default:
      return Codec().RegisterDecodedDataBgraHook(channel, hook);
  }
}
int32_t Detach(DecoderChannelHandle& decoder, int32_t point) {
  const int32_t channel = decoder.iChannelId;
  switch (point) {
    case 6:
      return Network().DeregisterRecvDataHook(channel);
    case 7:
      return Codec().DeregisterDecodingDataHook(channel);
    case 8:
      return Codec().DeregisterDecodedDataHook(channel);
    case 9:
      return Codec().DeregisterDecodedRGBDataHook(channel);
    case 10:
      return Codec().DeregisterDecodedYUY2DataHook(channel);
    case 11:
      return Codec().DeregisterDecodedGLESTextureHook(channel);
    case 12:
      return Codec().DeregisterDecryptBeforeDecoderDataHook(channel);
    case 17:
      return Codec().DeregisterDecodedDataI420Hook(channel);
    case 18:
      return Codec().DeregisterDecodedDataRgbaHook(channel);
    default:
      return Codec().DeregisterDecodedDataBgraHook(channel);
  }
}

int32_t Attach(VideoRenderHandle& render, int32_t point, DataHookImpl* hook) {
  const uint32_t stream = static_cast<uint32_t>(render.iStreamId);
  if (point == 13) return Render().RegisterRenderInputDataHook(stream, render.pWnd, hook);
  return Render().RegisterRenderHook(stream, render.pWnd, hook, 0);
}
int32_t Detach(VideoRenderHandle& render, int32_t point) {
  const uint32_t stream = static_cast<uint32_t>(render.iStreamId);
  if (point == 13) return Render().RegisterRenderInputDataHook(stream, render.pWnd, nullptr);
  return Render().DeregisterRenderHook(stream, render.pWnd);
}

// Removes the point's adapter: the engine lets go of it first, and only the point that holds an engine slot
// gives it back (the capture's render copy has one slot for three points).
template <typename Handle>
int32_t RemovePoint(Handle& handle, HookSet& hooks, int32_t point) {
  auto& adapter = hooks.adapters[point];
  if (!adapter) return 0;
  const bool attached =
      !IsCaptureRenderPoint(point) || OwnerOf(point) != Owner::kCapture || hooks.capture_render_point == point;
  if (attached) {
    if (int32_t r = Detach(handle, point); r != 0) {
      OVX_API_ERROR("Deregister data hook(ePID:%d) failed!", point);
      return EngineError();
    }
    if (IsCaptureRenderPoint(point) && OwnerOf(point) == Owner::kCapture) hooks.capture_render_point = -1;
  }
  adapter.reset();
  return 0;
}

template <typename Handle>
int32_t SetPoint(Handle& handle, HookSet& hooks, int32_t point, OVX_V_HOOK_CALLBACK function, uint64_t user_id) {
  if (function == nullptr) return RemovePoint(handle, hooks, point);
  auto& adapter = hooks.adapters[point];
  if (adapter) {
    adapter->Set(function, user_id);
    if (!IsCaptureRenderPoint(point) || OwnerOf(point) != Owner::kCapture || hooks.capture_render_point == point) {
      return 0;
    }
  } else {
    adapter = std::make_unique<DataHookImpl>(point, function, user_id);
  }
  if (OwnerOf(point) == Owner::kCapture && IsCaptureRenderPoint(point) && hooks.capture_render_point >= 0) {
    // The slot moves to the new format; the point that had it stays registered here and re-attaches on
    // its next registration.
    hooks.capture_render_point = -1;
  }
  if (Attach(handle, point, adapter.get()) != 0) {
    OVX_API_ERROR("Register data hook(ePID:%d) callback failed!", point);
    int32_t error = EngineError();
    Detach(handle, point);
    adapter.reset();
    return error;
  }
  if (OwnerOf(point) == Owner::kCapture && IsCaptureRenderPoint(point)) hooks.capture_render_point = point;
  return 0;
}

template <typename Handle>
int32_t SetOnHandle(void* handle, int32_t point, OVX_V_HOOK_CALLBACK function, uint64_t user_id) {
  int32_t result = 0;
  Handle* record = FindHandle<Handle>(handle, &result);
  if (record == nullptr) return result;
  return SetPoint(*record, record->hooks, point, function, user_id);
}

template <typename Handle>
void RemoveEvery(Handle& handle) {
  for (int32_t point = 0; point < OVX_V_HOOK_PID_COUNT_MCU; ++point) {
    if (handle.hooks.adapters[point] && RemovePoint(handle, handle.hooks, point) != 0) {
      // The engine refused to let go: keep the adapter alive rather than free what it may still call.
      static_cast<void>(handle.hooks.adapters[point].release());
    }
  }
}

}  // namespace

void RemoveAllHooks(VideoCaptureHandle& capture) { RemoveEvery(capture); }
void RemoveAllHooks(EncoderChannelHandle& encoder) { RemoveEvery(encoder); }
void RemoveAllHooks(DecoderChannelHandle& decoder) { RemoveEvery(decoder); }
void RemoveAllHooks(VideoRenderHandle& render) { RemoveEvery(render); }

}  // namespace ovx_api

using namespace ovx_api;

extern "C" OVX_V_API int32_t OVX_V_CALL OVX_V_DFX_SetHookCallback_MCU(OVX_V_HANDLE hHandle, uint64_t uiUserID,
                                                                      int32_t ePID, OVX_V_HOOK_CALLBACK fxnHook) {
  if (hHandle == nullptr) {
    OVX_API_ERROR("hHandle is NULL");
    return OVX_V_ERR_HANDLE_MCU;
  }
  ApiCall call(__func__);
  call.In("hHandle", hHandle)
      .In("uiUserID", uiUserID)
      .In("ePID", ePID)
      .In("fxnHook", reinterpret_cast<const void*>(fxnHook));
  return call.Run([&] {
    if (ePID < 0 || ePID >= OVX_V_HOOK_PID_COUNT_MCU) {
      OVX_API_ERROR("Notify ePID(%d) is invalid!", ePID);
      return OVX_V_ERR_PARAM_MCU;
    }
    int32_t result = 0;
    switch (OwnerOf(ePID)) {
      case Owner::kCapture:
        result = SetOnHandle<VideoCaptureHandle>(hHandle, ePID, fxnHook, uiUserID);
        break;
      case Owner::kEncoder:
        result = SetOnHandle<EncoderChannelHandle>(hHandle, ePID, fxnHook, uiUserID);
        break;
      case Owner::kDecoder:
        result = SetOnHandle<DecoderChannelHandle>(hHandle, ePID, fxnHook, uiUserID);
        break;
      case Owner::kRender:
        result = SetOnHandle<VideoRenderHandle>(hHandle, ePID, fxnHook, uiUserID);
        break;
    }
    if (result != 0) {
      OVX_API_ERROR("Channel(%p)  register  ePID(%p, type:%d) failed!", hHandle, reinterpret_cast<const void*>(fxnHook),
                    ePID);
    }
    return result;
  });
}
