// The render family: application windows that show a capture preview or a decoder's video.
#include <cstring>

#include "api/adapters.h"
#include "api/call_frame.h"
#include "api/conversions.h"
#include "api/engine_access.h"
#include "api/hooks.h"
#include "api/internal.h"
#include "system_wrappers/clock.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_file.h"
#include "video_engine/interfaces/vie_render.h"

namespace ovx_api {
namespace {

using Ren = VideoRenderHandle;
using ovx_engine::RenderType;
constexpr const char* kTag = "Dfx_0_Bs_Rnd";
constexpr const char* kEngineTag = "Dfx_1_Bs_Rnd ";
// Decoding takes place in a scratch buffer of this fixed size: 1920 * 1200 * 3 / 2 = 3456000
// bytes. The limit is on the area and not on either side, so 1200x1920 fits as well as 1920x1200,
// while 2560x1440 needs 5529600 bytes and is refused by HoldImage.
constexpr uint32_t kJpegDecodeBytes = 1920 * 1200 * 3 / 2;
constexpr int32_t kDeferredRenderer = 32;  // the renderer is made when a capture stream is added
// Create makes no renderer for this mode either. AddStream makes one later only if the stream is a
// capture whose camera name is kStbCameraName; otherwise bRendererCreated stays false and the
// other calls skip the render module or go to the codec.
constexpr int32_t kWindowlessRenderer = 33;
// Compared with the camera name in AddStream. A match gives the render a renderer there even when
// its mode is not the deferred one.
constexpr const char* kStbCameraName = "STB_V4L2_YUV_MCU";

// The render module's back-end for a render mode.
RenderType EngineRenderType(int32_t mode) {
  switch (mode) {
    case 10:
      return RenderType::kD3D11;
    case 11:
      return RenderType::kD3D9;
    case 12:
      return RenderType::kGdi;
    default:
      return RenderType::kDefault;
  }
}

// iStreamId is signed in the handle, but the render module takes it unsigned. It holds the id of
// the capture or decoder that AddStream last looked up, and removing the stream does not clear it.
uint32_t StreamId(const Ren& render) { return static_cast<uint32_t>(render.iStreamId); }

// The engine's view of a held I420 image; the image keeps the pixels.
ovx_engine::ViEPicture HeldPicture(const HeldImage& image) {
  ovx_engine::ViEPicture picture;
  picture.data = image.data.get();
  picture.size = image.uiDataLen;
  picture.width = image.uiWidth;
  picture.height = image.uiHeight;
  picture.type = ovx_engine::PictureType::kI420;
  return picture;
}

// Hands the held start image to the engine for this window. AddStream is the only caller and calls
// it once the renderer has the stream; a non-zero result makes AddStream fail.
int32_t VideoRender_SetBaseStartImage(Ren& render) {
  ovx_engine::ViEPicture picture = HeldPicture(render.stFrameStartImage);
  return EngineResult(File().SetRenderStartImage(render.pWnd, picture),
                      "%s Render channel(%p) SetRenderStartImage(picture:%p) failed!", kEngineTag,
                      static_cast<void*>(&render), static_cast<void*>(&picture));
}

// Works like VideoRender_SetBaseStartImage, but passes the time stored by SetTimeOutImage along
// with the picture. Image and time are stored together there, so they belong to the same call.
int32_t VideoRender_SetBaseTimeOutImage(Ren& render) {
  ovx_engine::ViEPicture picture = HeldPicture(render.stFrameTimeOutImage);
  return EngineResult(File().SetRenderTimeoutImage(render.pWnd, picture, render.uiTimeOutTime),
                      "%s Render channel(%p) ( picture:%p) failed!", kEngineTag, static_cast<void*>(&render),
                      static_cast<void*>(&picture));
}

// Holds an I420 copy of an application image (a JPEG is decoded first).
int32_t HoldImage(const OVX_V_IMAGE_FRAME_MCU& frame, HeldImage& held, bool check_decoded_size) {
  if (frame.eFormat == OVX_V_IMAGE_JPEG_MCU) {
    // The non-throwing form turns a failed allocation of the large scratch buffer into an error
    // code.
    std::unique_ptr<uint8_t[]> decoded(new (std::nothrow) uint8_t[kJpegDecodeBytes]);
    if (!decoded) {
      OVX_API_ERROR("Could not gain decodedPicture.data malloc!");
      return OVX_V_ERR_NO_MEMORY_MCU;
    }
    ovx_engine::ViEPicture jpeg = OVX_Video_ImageFrameConversionTo(frame);
    ovx_engine::ViEPicture output;
    output.data = decoded.get();
    // On input this is the capacity of the scratch buffer. After the call the field is read again
    // as the number of bytes decoded.
    output.size = kJpegDecodeBytes;
    if (int32_t r = EngineResult(File().DecodeJpgFile(jpeg, output), "Render channel DecodeJpgFile(picture:%p) failed!",
                                 static_cast<void*>(&jpeg)))
      return r;
    // Only the start image asks for this test; the time-out image passes false.
    if (check_decoded_size && (output.width == 0 || output.height == 0)) {
      OVX_API_ERROR("Render channel DecodeJpgFile(w:%u, h:%u) <=0", output.width, output.height);
      return OVX_V_ERR_PARAM_MCU;
    }
    // I420 takes one and a half bytes a pixel: 640x480 gives 460800. The widening comes before the
    // multiplication because 65536 * 65536 would wrap to 0 in 32 bits and slip past the limit
    // below.
    const uint64_t size = static_cast<uint64_t>(output.width) * output.height * 3 / 2;
    // The first test keeps the copy inside the scratch buffer. The second refuses a decoder result
    // shorter than its own dimensions imply, since the rest of the scratch buffer was never
    // initialised and would be shown as picture.
    if (size > kJpegDecodeBytes || output.size < size) return OVX_V_ERR_PARAM_MCU;
    // A second buffer of the exact size is kept, so that the handle does not hold on to the full
    // 3456000 bytes for a small picture.
    held.data.reset(new uint8_t[size]);
    std::memcpy(held.data.get(), decoded.get(), size);
    held.uiWidth = output.width;
    held.uiHeight = output.height;
    held.uiDataLen = static_cast<uint32_t>(size);
  } else {
    // Anything but a JPEG is copied byte for byte with the caller's length and dimensions. No
    // conversion takes place, and the image is labelled I420 below.
    held.data.reset(new uint8_t[frame.uiDataLen]);
    std::memcpy(held.data.get(), frame.pcData, frame.uiDataLen);
    held.uiWidth = frame.uiWidth;
    held.uiHeight = frame.uiHeight;
    held.uiDataLen = frame.uiDataLen;
  }
  held.eFormat = OVX_V_IMAGE_I420_MCU;
  return 0;
}

// Counters behind the periodic status line of DisplayImage. A last_line_ms of -1 means that no
// call has been seen yet, and the first call then starts the interval.
struct DisplayStatus {
  uint64_t calls = 0;
  int64_t last_line_ms = -1;
};
// One instance serves the whole family, so the calls counted are those of all render handles
// together.
DisplayStatus display_status;

}  // namespace

// Stops delivery to the window but keeps the stream attached, so that Start can resume it. Also
// used by Delete and DetachRenders, which is why the caller must already have resolved the handle.
int32_t VideoRender_Stop_Internal(Ren& render) {
  // Stopping twice counts as success, so callers need not check the state first.
  if (!render.bStarted) {
    OVX_API_WARN("%s stream hHandle(%p) in Render handle(%p) is not started before!", kTag, render.hStreamHandle,
                 static_cast<void*>(&render));
    return 0;
  }
  // Stopping and removing the renderer wait for its delivery, which runs the render's hooks.
  if (CallbackScope::RunsCallbackOf(&render)) return RefuseFromCallback(&render);
  // A render without a renderer has nothing to stop in the render module; only its flag and dumps
  // change.
  if (render.bRendererCreated) {
    if (int32_t r = EngineResult(Render().StopRender(StreamId(render), render.pWnd),
                                 "Render channel(%p) stop stream channel(%p) failed!", static_cast<void*>(&render),
                                 render.hStreamHandle))
      return r;
  }
  // Reached only after the engine has stopped. If StopRender fails, the flag stays true and a
  // later Stop tries again.
  render.bStarted = false;
  ResetDumps(render);
  return 0;
}

// Takes the stream off the renderer, then clears the link on both sides. The renderer itself
// stays, so another stream can be added to the same window.
int32_t VideoRender_RemoveStream_Internal(Ren& render) {
  // Tested here as well as in Stop, because RemoveStream can be called on a render that was never
  // started or is still running.
  if (CallbackScope::RunsCallbackOf(&render)) return RefuseFromCallback(&render);
  if (render.bRendererCreated) {
    // Inside the delivery of the stream (an encoder's input hook of the capture shown), which the detaching waits
    // out.
    if (CallbackScope::RunsOnThreadOf(render.hStreamHandle)) return RefuseFromCallback(render.hStreamHandle);
    if (int32_t r = EngineResult(Render().RemoveRenderer(StreamId(render), render.pWnd),
                                 "%s Remove stream(%p) to render(%p) failed!", kEngineTag, render.hStreamHandle,
                                 static_cast<void*>(&render)))
      return r;
  }
  // hStreamHandle and the HandleLinks entry describe the same link and must change together. On an
  // engine failure above neither is touched, so the render still counts as attached and the
  // removal can be repeated.
  render.hStreamHandle = nullptr;
  HandleLinks::Show(&render, nullptr);
  return 0;
}

// Lets a caller ask, before taking a stream away, whether it is running inside a callback of a
// render that shows the stream. Stop and RemoveStream would refuse in that case; asking first
// gives the refusal before anything has changed. Returns 0 if no such render exists.
int32_t RefuseDetachFromRenderCallback(const void* stream) {
  auto& table = Context().pstRenHandle;
  for (int i = 0; i < kRenderSlots; ++i) {
    const Ren* render = table.At(i);
    if (render != nullptr && render->hStreamHandle == stream && CallbackScope::RunsCallbackOf(render))
      return RefuseFromCallback(render);
  }
  return 0;
}

// Takes a stream off every render that shows it. The whole table is walked because several windows
// may show the same stream; renders showing other streams are left alone. There is no result: the
// link is gone afterwards in either case.
void DetachRenders(const void* stream) {
  auto& table = Context().pstRenHandle;
  for (int i = 0; i < kRenderSlots; ++i) {
    Ren* render = table.At(i);
    if (render == nullptr || render->hStreamHandle != stream) continue;
    // The result is not needed: removal is tried next whether or not the stop succeeded.
    VideoRender_Stop_Internal(*render);
    // When the engine or a callback guard refuses the removal, the link is still cleared by hand,
    // so that no render keeps the handle of a stream that is being taken away.
    if (VideoRender_RemoveStream_Internal(*render) != 0) {
      render->hStreamHandle = nullptr;
      HandleLinks::Show(render, nullptr);
    }
  }
}

// Tears a render down in order: stop, notification adapters, stream, hooks and dumps, renderer,
// table slot. Each step checks its own state, so a deletion that ended early can be repeated and
// skips what is already done.
int32_t VideoRender_Delete_Internal(Ren* render) {
  auto& table = Context().pstRenHandle;
  const int slot = table.IndexOf(render);
  if (slot < 0) {
    OVX_API_ERROR("The render handle=%p not save in the videoengine!", static_cast<void*>(render));
    return OVX_V_ERR_HANDLE_MCU;
  }
  int32_t result = 0;
  if (render->bStarted) {
    result = VideoRender_Stop_Internal(*render);
    // A failed stop is logged and the deletion goes on to detach the stream.
    if (result != 0) OVX_API_ERROR("%s VideoRender_Stop_Internal failure %p!", kTag, static_cast<void*>(render));
  }
  // Both notification adapters leave the engine before they are deleted.
  if (render->pRdrInfoChangeCB) {
    Render().DeRegisterRenderRdrInfoCB(StreamId(*render), render->pWnd);
    render->pRdrInfoChangeCB.reset();
  }
  if (render->pRdrFailCB) {
    Render().DeRegisterRenderFailNotify(StreamId(*render), render->pWnd);
    render->pRdrFailCB.reset();
  }
  if (render->hStreamHandle != nullptr) {
    result = VideoRender_RemoveStream_Internal(*render);
    if (result != 0) {
      OVX_API_ERROR("%s Remove stream failed, render handle=%p,stream handle=%p!", kTag, static_cast<void*>(render),
                    render->hStreamHandle);
      // The handle stays in the table with its stream, hooks and renderer, so it remains valid and
      // the application can call Delete again.
      return result;
    }
  }
  RemoveAllHooks(*render);
  RemoveDumps(*render);
  if (render->bRendererCreated) {
    // An error here is reported to the caller, but the slot is given up all the same: after this
    // point the handle is gone whatever the result.
    result = EngineResult(Render().DeleteRenderer(render->pWnd), "DeleteRenderer(%p) failed!", render->pWnd);
  }
  // The links are keyed by the address of the render, so they are dropped while it still stands in
  // its slot. The pointer must not be used once the slot has been taken.
  HandleLinks::Forget(render);
  table.Take(slot);
  return result;
}

}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

// Checks the arguments, the free slot and the window before it creates anything, then builds the
// render outside the table and puts it in only when every engine call has succeeded. The caller's
// handle variable is written on success only.
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_Create_MCU(OVX_V_HANDLE* phRenHandle, void* pWnd, int32_t RenderMode) {
  ApiCall call(__func__);
  call.In("phRenHandle", phRenHandle).In("pWnd", pWnd).In("RenderMode", RenderMode);
  return call.Run([&] {
    if (phRenHandle == nullptr) {
      OVX_API_ERROR("%s phRenHandle is NULL!", kTag);
      return OVX_V_ERR_PARAM_MCU;
    }
    // The window is required in every mode, including 32 and 33, because it is the key for later
    // engine calls.
    if (pWnd == nullptr) {
      OVX_API_ERROR("%s pWnd is NULL", kTag);
      return OVX_V_ERR_PARAM_MCU;
    }
    auto& table = Context().pstRenHandle;
    const int slot = table.OVX_Video_Channel_FindFreeIndex();
    // An index equal to the table size means that all slots are taken.
    if (slot == kRenderSlots) {
      OVX_API_ERROR("%s No free render channel id to create a new render channel!", kTag);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    if (Render().IsWindowInUse(pWnd) == 1) {
      OVX_API_ERROR("%s Window: 0x%p is in use", kTag, pWnd);
      return OVX_V_ERR_HANDLE_MCU;
    }
    auto render = std::make_unique<Ren>();
    render->pWnd = pWnd;
    // Derived from the slot, so two live renders cannot share an id, and an id is used again once
    // its slot is free.
    render->iRenderChannelId = kFirstRenderChannelId + slot;
    render->eRenderType = RenderMode;
    // For these two modes the render starts without a renderer, and bRendererCreated stays false
    // until AddStream makes one.
    if (RenderMode != kDeferredRenderer && RenderMode != kWindowlessRenderer) {
      if (Render().CreateRenderer(pWnd, EngineRenderType(RenderMode)) == nullptr) {
        OVX_API_ERROR("%s create render failed!", kEngineTag);
        return EngineError();
      }
      render->bRendererCreated = true;
    }
    // Mode 13 passes this range and is sent as the default back-end. Other values, such as 0, get
    // a default renderer without this call.
    if (RenderMode >= 10 && RenderMode <= 13) {
      if (int32_t r = EngineResult(Render().SetRenderMode(pWnd, static_cast<int32_t>(EngineRenderType(RenderMode))),
                                   "SetRenderMode failed!channel handle(%p)!", pWnd)) {
        // Nothing of a handle that never existed may stay behind.
        if (render->bRendererCreated) Render().DeleteRenderer(pWnd);
        return r;
      }
    }
    // The table takes ownership. The raw pointer it returns is the handle the application passes
    // to the other calls.
    Ren* handle = table.Put(slot, std::move(render));
    *phRenHandle = handle;
    call.Out("hRenHandle", static_cast<const void*>(handle));
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Render_Delete_MCU(OVX_V_HANDLE hRenHandle) {
  if (hRenHandle == nullptr) return OVX_V_ERR_HANDLE_MCU;
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle);
  return call.With<Ren>(hRenHandle, [&](Ren& render) { return VideoRender_Delete_Internal(&render); });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetMode_MCU(OVX_V_HANDLE hRenHandle, int32_t eRenderMode) {
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle).In("eRenderMode", eRenderMode);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    // Narrower than Create, which also takes 13: the default back-end cannot be chosen here.
    if (eRenderMode < 10 || eRenderMode > 12) {
      OVX_API_ERROR("eRenderMode:%d is invalid", eRenderMode);
      return OVX_V_ERR_PARAM_MCU;
    }
    return EngineResult(Render().SetRenderMode(render.pWnd, static_cast<int32_t>(EngineRenderType(eRenderMode))),
                        "SetRenderMode failed!channel handle(%p)!", hRenHandle);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Render_AddStream_MCU(OVX_V_HANDLE hRenHandle, OVX_V_HANDLE hHandle) {
  if (hHandle == nullptr) {
    OVX_API_ERROR("%s hHandle is NULL!", kTag);
    return OVX_V_ERR_HANDLE_MCU;
  }
  // From inside the capture's delivery: its list of receivers is held until the delivery ends.
  if (CallbackScope::RunsOnThreadOf(hHandle)) return RefuseFromCallback(__func__, hHandle);
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle).In("hHandle", hHandle);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    // A render shows one stream at a time, so the old one has to be removed explicitly and is
    // never replaced silently.
    if (render.hStreamHandle != nullptr) {
      OVX_API_ERROR(
          "%s hRenHandle(%p) has stream handle(%p), remove existed stream handle or add to other renderHandle!", kTag,
          hRenHandle, render.hStreamHandle);
      return OVX_V_ERR_HANDLE_MCU;
    }
    VideoCaptureHandle* capture = Context().pstCapHandle.Find(hHandle);
    // The handle is untyped, so the capture table is searched first and the decoder table only if
    // that finds nothing. Exactly one of the two pointers is set past the check below.
    DecoderChannelHandle* decoder = capture == nullptr ? Context().pstDecHandle.Find(hHandle) : nullptr;
    if (capture == nullptr && decoder == nullptr) {
      OVX_API_ERROR("%s hHandle(%p) is not capture handle or decoder handle, hRenHandle(%p) not support!", kTag,
                    hHandle, hRenHandle);
      return OVX_V_ERR_HANDLE_MCU;
    }
    // Must come before the engine calls that follow, as StreamId reads it to tell the render
    // module which stream to attach.
    render.iStreamId = capture != nullptr ? capture->iCaptureId : decoder->iChannelId;
    // Create leaves bRendererCreated false only for modes 32 and 33. Mode 32 gets its renderer
    // here with any capture, mode 33 only with the camera named above. A decoder never triggers
    // this, so such a render stays without a renderer.
    if (capture != nullptr && !render.bRendererCreated &&
        (render.eRenderType == kDeferredRenderer ||
         FixedText(capture->stCameraInfo.szCameraName, sizeof(capture->stCameraInfo.szCameraName)) == kStbCameraName)) {
      if (Render().CreateRenderer(render.pWnd, EngineRenderType(render.eRenderType)) == nullptr) {
        OVX_API_ERROR("create render failed!");
        return EngineError();
      }
      render.bRendererCreated = true;
    }
    if (render.bRendererCreated) {
      if (int32_t r = EngineResult(Render().AddRenderer(StreamId(render), render.pWnd),
                                   "%s Add stream to render(%p) failed!", kEngineTag, hRenHandle))
        return r;
      // The engine learns of the start image only here. One set while a stream is already attached
      // waits for the next AddStream.
      if (render.stFrameStartImage.Held()) {
        if (int32_t r = VideoRender_SetBaseStartImage(render)) return r;
      }
    }
    if (render.stFrameTimeOutImage.Held()) {
      if (int32_t r = VideoRender_SetBaseTimeOutImage(render)) return r;
    }
    // Set last, so that a failure above leaves the render marked as having no stream.
    render.hStreamHandle = hHandle;
    HandleLinks::Show(&render, hHandle);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Render_RemoveStream_MCU(OVX_V_HANDLE hRenHandle) {
  if (hRenHandle == nullptr) return OVX_V_ERR_PARAM_MCU;
  // From inside the delivery of the stream it shows, which the detaching waits out.
  if (HandleLinks::SourceDeliveryRunsHere(hRenHandle)) return RefuseFromCallback(__func__, hRenHandle);
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    // With a renderer the render module detaches the stream. Without one, the codec is told to
    // drop its native window, and the link is cleared even if that call fails.
    if (render.bRendererCreated) return VideoRender_RemoveStream_Internal(render);
    int32_t result = Codec().setNativeWindow(render.iStreamId, 0, 0) != 0 ? EngineError() : 0;
    render.hStreamHandle = nullptr;
    HandleLinks::Show(&render, nullptr);
    return result;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Render_Start_MCU(OVX_V_HANDLE hRenHandle) {
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    if (render.bStarted) {
      OVX_API_WARN("<- Render handle(%p) is started already!", hRenHandle);
      return 0;
    }
    // Runs ahead of StartRender, so it is done before the engine can deliver a first picture.
    ArmDumps(render);
    if (render.bRendererCreated) {
      if (int32_t r = EngineResult(Render().StartRender(StreamId(render), render.pWnd),
                                   "%s Render channle(%p) start failed!", kEngineTag, hRenHandle))
        return r;
    }
    // Set even without a renderer. Beyond Start and Stop, the flag gates the setting of both
    // images, which need a stopped render, and the snapshot, which needs a started one.
    render.bStarted = true;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Render_Stop_MCU(OVX_V_HANDLE hRenHandle) {
  if (hRenHandle == nullptr) return -1;
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle);
  return call.With<Ren>(hRenHandle, [&](Ren& render) { return VideoRender_Stop_Internal(render); });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetFrameCallBack_MCU(OVX_V_HANDLE hRenHandle, uint64_t uiUserID,
                                                               OVX_V_FRAME_CALLBACK fxnFrameCallback) {
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle)
      .In("uiUserID", uiUserID)
      .In("fxnFrameCallback", reinterpret_cast<const void*>(fxnFrameCallback));
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    // No operation makes an external-render handle: pictures reach the application through hooks.
    OVX_API_ERROR("renderHandle(%p) is not  External Render !", static_cast<void*>(&render));
    return OVX_V_ERR_HANDLE_MCU;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetRegion_MCU(OVX_V_HANDLE hRenHandle, int32_t iTopLeftX, int32_t iTopLeftY,
                                                        uint32_t uiWidth, uint32_t uiHeight) {
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle)
      .In("iTopLeftX", iTopLeftX)
      .In("iTopLeftY", iTopLeftY)
      .In("uiWidth", uiWidth)
      .In("uiHeight", uiHeight);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    return EngineResult(Render().SetRegion(render.pWnd, iTopLeftX, iTopLeftY, static_cast<int32_t>(uiWidth),
                                           static_cast<int32_t>(uiHeight)),
                        "Render channel(%p) SetRegion(hWindow:%p) failed!", hRenHandle, render.pWnd);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Render_GetRegion_MCU(OVX_V_HANDLE hRenHandle, int32_t* piValue0, int32_t* piValue1,
                                                        int32_t* piValue2) {
  ApiCall call(__func__, Banner::kNone);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    if (piValue0 == nullptr || piValue1 == nullptr || piValue2 == nullptr) return OVX_V_ERR_PARAM_MCU;
    // The engine writes into locals, so the caller's values are untouched when the call fails.
    int32_t left = 0, top = 0, width = 0, height = 0;
    if (int32_t r = EngineResult(Render().GetRegion(render.pWnd, left, top, width, height),
                                 "Render channel(%p) GetRegion(hWindow:%p) failed!", hRenHandle, render.pWnd))
      return r;
    *piValue0 = left;
    *piValue1 = top;
    *piValue2 = width;
    return 0;
  });
}

// Applies mirroring, display mode and frame rate in that order and records each value once the
// engine has accepted it. If a later step fails, the earlier ones stay in force and GetParams
// reports exactly those.
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetParams_MCU(OVX_V_HANDLE hRenHandle, OVX_V_RENDER_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle)
      .In("eDisplayMode", pstParams->eDisplayMode)
      .In("bMirrorXAxis", pstParams->bMirrorXAxis)
      .In("bMirrorYAxis", pstParams->bMirrorYAxis)
      .In("eRotateAngle", pstParams->eRotateAngle)
      .In("uiFrameRate", pstParams->uiFrameRate);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    // Both ranges are checked before the first engine call, so a value out of range changes
    // nothing.
    if (pstParams->eDisplayMode < 0 || pstParams->eDisplayMode > 3) {
      OVX_API_ERROR("eDisplayMode:%d is not support", pstParams->eDisplayMode);
      return OVX_V_ERR_PARAM_MCU;
    }
    if (pstParams->uiFrameRate < 1 || pstParams->uiFrameRate > 30) {
      OVX_API_ERROR("uiFrameRate:%u is not in range[1, 30]", pstParams->uiFrameRate);
      return OVX_V_ERR_PARAM_MCU;
    }
    const bool mirror = pstParams->bMirrorYAxis != 0;
    if (int32_t r =
            EngineResult(Render().MirrorRenderStream(StreamId(render), render.pWnd, mirror, false, mirror),
                         "Render channel(%p) MirrorRenderStream(streamId:%d,  bMirrorXAxis:%u, bMirrorYAxis:%u) "
                         "failed!",
                         hRenHandle, render.iStreamId, pstParams->bMirrorXAxis, pstParams->bMirrorYAxis))
      return r;
    // Recorded as 0 whatever the caller passed, because only the Y flag reaches the engine call
    // above.
    render.stRenderParams.bMirrorXAxis = 0;
    render.stRenderParams.bMirrorYAxis = pstParams->bMirrorYAxis;
    int32_t mode = 0;
    if (int32_t r = OVX_Video_DisplayModeConversionTo(pstParams->eDisplayMode, &mode)) return r;
    if (int32_t r = EngineResult(Render().SetDisplayMode(StreamId(render), render.pWnd, mode),
                                 "Render channel(%p) SetDisplayMode(hWindow:%p, eDisplayMode:%d) failed!", hRenHandle,
                                 render.pWnd, pstParams->eDisplayMode))
      return r;
    render.stRenderParams.eDisplayMode = pstParams->eDisplayMode;
    if (int32_t r = EngineResult(Render().SetRenderFrameRate(render.pWnd, pstParams->uiFrameRate),
                                 "Render channel(%p) set frame rate %u failed!", hRenHandle, pstParams->uiFrameRate))
      return r;
    render.stRenderParams.uiFrameRate = pstParams->uiFrameRate;
    return 0;
  });
}

// Answers from the values recorded by SetParams and does not ask the engine.
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_GetParams_MCU(OVX_V_HANDLE hRenHandle, OVX_V_RENDER_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    *pstParams = render.stRenderParams;
    call.Out("eDisplayMode", pstParams->eDisplayMode).Out("bMirrorYAxis", pstParams->bMirrorYAxis);
    return 0;
  });
}

// Only stores a copy of the picture; AddStream passes it on. The render must be stopped, and a
// rejected picture leaves the earlier one in place.
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetStartImage_MCU(OVX_V_HANDLE hRenHandle, OVX_V_IMAGE_FRAME_MCU* pstFrame) {
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle).In("pstFrame", pstFrame);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    if (int32_t r = VideoCapture_CheckImageParams(pstFrame)) return r;
    if (render.bStarted) {
      OVX_API_ERROR("OVX_V_Render_Stop_MCU first!");
      return OVX_V_ERR_ALREADY_STARTED_MCU;
    }
    HeldImage image;
    if (int32_t r = HoldImage(*pstFrame, image, true)) return r;
    render.stFrameStartImage = std::move(image);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetTimeOutImage_MCU(OVX_V_HANDLE hRenHandle, uint32_t uiTime,
                                                              OVX_V_IMAGE_FRAME_MCU* pstFrame) {
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle).In("uiTime", uiTime).In("pstFrame", pstFrame);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    if (render.bStarted) {
      OVX_API_ERROR("OVX_V_Render_Stop_MCU first!");
      return OVX_V_ERR_ALREADY_STARTED_MCU;
    }
    if (int32_t r = VideoCapture_CheckImageParams(pstFrame)) return r;
    HeldImage image;
    if (int32_t r = HoldImage(*pstFrame, image, false)) return r;
    render.stFrameTimeOutImage = std::move(image);
    // Stored only after the image has been accepted, so a failed call changes neither the picture
    // nor the time.
    render.uiTimeOutTime = uiTime;
    return 0;
  });
}

// Draws one application picture straight into the window. It needs neither a stream nor a started
// render, and the frame is checked in full before the handle is looked up.
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_DisplayImage_MCU(OVX_V_HANDLE hRenHandle, OVX_V_IMAGE_FRAME_MCU* pstFrame) {
  ApiCall call(__func__, Banner::kNone);
  if (!call.ok()) return call.status();
  if (pstFrame == nullptr) {
    OVX_API_ERROR("pstFrame is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pstFrame->eFormat != OVX_V_IMAGE_ARGB_MCU && pstFrame->eFormat != OVX_V_IMAGE_I420_MCU) {
    OVX_API_ERROR("just support OVX_V_IMAGE_ARGB_MCU and OVX_V_IMAGE_I420_MCU!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pstFrame->pcData == nullptr) {
    OVX_API_ERROR("pstFrame->pcData is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // The engine reads the whole picture of the size given: the caller's bytes must cover it.
  const uint64_t needed = RawFrameBytes(pstFrame->eFormat, pstFrame->uiWidth, pstFrame->uiHeight);
  // A requirement of zero is refused too, as any length would otherwise satisfy the comparison.
  if (needed == 0 || pstFrame->uiDataLen < needed) {
    OVX_API_ERROR("uiDataLen(%u) is smaller than the picture(%llu)!", pstFrame->uiDataLen,
                  static_cast<unsigned long long>(needed));
    return OVX_V_ERR_PARAM_MCU;
  }
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    ++display_status.calls;
    const int64_t now_ms = ovx_engine::RealClock().NowMs();
    if (display_status.last_line_ms < 0) display_status.last_line_ms = now_ms;
    // The line appears on the first call more than 1000 ms after the last one, and its count
    // includes that call. With a first call at 5000 ms, one at 6000 logs nothing and one at 6001
    // does.
    if (now_ms - display_status.last_line_ms > 1000) {
      Log(LogKind::kTrace, LogLevel::kInfo, "[EXTRdr_Status] id(%x) format(%d) W(%u) H(%u) Len(%u) FPS(%llu)",
          static_cast<uint32_t>(render.iStreamId), pstFrame->eFormat, pstFrame->uiWidth, pstFrame->uiHeight,
          pstFrame->uiDataLen, static_cast<unsigned long long>(display_status.calls));
      display_status.calls = 0;
      display_status.last_line_ms = now_ms;
    }
    const int32_t result =
        pstFrame->eFormat == OVX_V_IMAGE_ARGB_MCU
            ? File().DisplayImage(render.pWnd, pstFrame->pcData, pstFrame->uiWidth, pstFrame->uiHeight)
            : File().DisplayYuvImage(render.pWnd, pstFrame->pcData, pstFrame->uiWidth, pstFrame->uiHeight);
    if (result != 0) {
      OVX_API_ERROR("%s Render channel(%p) DisplayImage failed!", kEngineTag, hRenHandle);
      return EngineError();
    }
    return 0;
  });
}

// Copies the current picture into the caller's buffer. uiDataLen goes in as the capacity and comes
// back as the bytes written, so a caller that reuses the structure must restore the capacity
// before each call.
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_GetSnapshot_MCU(OVX_V_HANDLE hRenHandle, OVX_V_IMAGE_FRAME_MCU* pstFrame) {
  if (pstFrame == nullptr) {
    OVX_API_ERROR("pstFrame is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle).In("eFormat", pstFrame->eFormat).In("uiDataLen", pstFrame->uiDataLen);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    if (pstFrame->pcData == nullptr) {
      OVX_API_ERROR("pcData is NULL!");
      return OVX_V_ERR_PARAM_MCU;
    }
    if (pstFrame->uiDataLen == 0) {
      OVX_API_ERROR("uiDataLen is 0!");
      return OVX_V_ERR_PARAM_MCU;
    }
    if (pstFrame->eFormat != OVX_V_IMAGE_JPEG_MCU && pstFrame->eFormat != OVX_V_IMAGE_I420_MCU) {
      OVX_API_ERROR("eFormat is not OVX_V_IMAGE_JPEG_MCU or OVX_V_IMAGE_I420_MCU !");
      return OVX_V_ERR_PARAM_MCU;
    }
    if (!render.bStarted) {
      OVX_API_ERROR("hRenHandle(%p) is not start", hRenHandle);
      return 0;
    }
    ovx_engine::ViEPicture picture;
    picture.type =
        pstFrame->eFormat == OVX_V_IMAGE_I420_MCU ? ovx_engine::PictureType::kI420 : ovx_engine::PictureType::kJpeg;
    if (File().GetRenderSnapshot(StreamId(render), render.pWnd, picture) != 0) {
      OVX_API_ERROR("Render channel(%p)  GetRenderSnapshot(channelID:%d, picture:%p) failed!", hRenHandle,
                    render.iStreamId, static_cast<void*>(&picture));
      // The guard that frees the picture is declared further down, so this path has to free it by
      // hand.
      if (picture.data != nullptr) File().FreePicture(picture);
      return -1;
    }
    // The engine allocates the picture, and each return from here on has to give it back. The
    // destructor does so on the two error paths as well as after the copy.
    struct Release {
      ovx_engine::ViEPicture& picture;
      ~Release() {
        if (picture.data != nullptr) Context().vie.pViEFile->FreePicture(picture);
      }
    } release{picture};
    // Nothing is copied when the buffer is too small, and the caller's fields keep their values.
    if (picture.size > pstFrame->uiDataLen) {
      OVX_API_ERROR("Render channel(%p)  input bufsize(%u) < snapShort size(%u)!", hRenHandle, pstFrame->uiDataLen,
                    picture.size);
      return OVX_V_ERR_PARAM_MCU;
    }
    // A zero size passes the capacity check above and ends here. The three fields are cleared so
    // that old dimensions are not taken for a new picture.
    if (picture.size == 0 || picture.data == nullptr) {
      OVX_API_WARN("<- Render channel(%p)  has no picture currently!", hRenHandle);
      pstFrame->uiWidth = pstFrame->uiHeight = pstFrame->uiDataLen = 0;
      return -1;
    }
    std::memcpy(pstFrame->pcData, picture.data, picture.size);
    pstFrame->uiWidth = picture.width;
    pstFrame->uiHeight = picture.height;
    pstFrame->uiDataLen = picture.size;
    call.Out("pstFrame->uiWidth", pstFrame->uiWidth).Out("pstFrame->uiHeight", pstFrame->uiHeight);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetHighExtAttribute_MCU(OVX_V_HANDLE hRenHandle, int32_t enType,
                                                                  void* pInParam) {
  if (enType != OVX_V_RENDER_EXT_KEEP_LAST_FRAME_MCU && enType != OVX_V_RENDER_EXT_DEV_ORIENTATION_MCU) {
    OVX_API_ERROR("%s enType is invalid, failed!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pInParam == nullptr) {
    OVX_API_ERROR("%s pInParam is NULL, failed!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  // Only the first byte of the parameter is read, and any non-zero value becomes 1. The read needs
  // the type and null checks above it.
  const int32_t value = *static_cast<const uint8_t*>(pInParam) != 0 ? 1 : 0;
  ApiCall call(__func__);
  call.In("hRenHandle", hRenHandle).In("enType", enType).In("pInParam", value);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    if (enType == OVX_V_RENDER_EXT_KEEP_LAST_FRAME_MCU) {
      return EngineResult(Render().SetNeedRemainFrame(StreamId(render), render.pWnd, value),
                          "SetNeedRemainFrame failed!");
    }
    // Orientation belongs to whichever module draws: the render module if it has a renderer for
    // the window, otherwise the codec, addressed by the stream id alone.
    if (render.bRendererCreated) {
      return EngineResult(Render().SetDevOrientation(StreamId(render), render.pWnd, value),
                          "SetDevOrientation faied result=%d", value);
    }
    return EngineResult(Codec().SetDevOrientation(render.iStreamId, value), "Codec SetDevOrientation faied result=%d",
                        value);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Render_GetRenderStatistics_MCU(OVX_V_HANDLE hRenHandle,
                                                                  OVX_V_RENDER_STATISTICS_MCU* pstStats) {
  if (!EngineInited()) return OVX_V_ERR_NOT_INITED_MCU;
  if (pstStats == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__, Banner::kNone);
  return call.With<Ren>(hRenHandle, [&](Ren& render) {
    // Without a renderer there is nothing to ask; the call succeeds and leaves the caller's
    // structure as it was.
    if (!render.bRendererCreated) return 0;
    // The statistics calls take the window first and the stream id second, the reverse of
    // StartRender and AddRenderer.
    pstStats->uiIncomingFrameRate = static_cast<uint32_t>(Render().GetIncomingFrameRate(render.pWnd, StreamId(render)));
    pstStats->uiIncomingRenderTime =
        static_cast<uint32_t>(Render().GetIncomingRenderTime(render.pWnd, StreamId(render)));
    ovx_engine::ChrRenderStatistics stats;
    Render().GetRenderChrStatics(render.pWnd, StreamId(render), stats);
    OVX_V_RENDER_CHR_STATICS_MCU& out = pstStats->stRenderChrStatics;
    // Cleared first, so that the fields with no engine value below read as zero and not as the
    // caller's old data.
    out = OVX_V_RENDER_CHR_STATICS_MCU{};
    out.uiValue0 = stats.frame_rate;
    out.uiValue1 = stats.width;
    out.aullCounters[0] = stats.frames_rendered;
    out.uiValue2 = stats.height;
    return 0;
  });
}

// This call and the four after it answer with a fixed "not supported" code. They look at neither
// the handle nor the engine state, so the answer is the same before initialisation.
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetScaleRate_MCU(OVX_V_HANDLE, float fScaleRate) {
  OVX_API_ERROR("SetScaleRate(%f) is not support on current platform!", static_cast<double>(fScaleRate));
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_UseIndex_MCU(OVX_V_HANDLE, int32_t) {
  OVX_API_ERROR("func used for android!");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_SetSurface_MCU(OVX_V_HANDLE, void*) {
  OVX_API_ERROR("only support for Android platform\n");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_GetOptimalMode_MCU(int32_t*) {
  OVX_API_ERROR("only support for iOS and Mac\n");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_FixLayout_MCU(OVX_V_HANDLE, int32_t) {
  OVX_API_ERROR("only support for the mobile client\n");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
// Unlike the calls above it reports success, but it does nothing.
OVX_V_API int32_t OVX_V_CALL OVX_V_Render_STBSetLayer_MCU(OVX_V_HANDLE, int32_t) { return 0; }

}  // extern "C"
