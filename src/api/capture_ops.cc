// The capture family: cameras, external sources and the desktop, their parameters, connections to
// encoders and the per-frame input of external sources.
#include <algorithm>
#include <cstring>

#include "api/adapters.h"
#include "api/call_frame.h"
#include "api/conversions.h"
#include "api/engine_access.h"
#include "api/hooks.h"
#include "api/internal.h"
#include "system_wrappers/clock.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_file.h"

// Turns the exported capture operations into engine calls, around a record per handle that holds
// the source type, the parameters, the started flag and the connected encoders. A camera needs its
// parameters before it starts; an external source does not, and is fed picture by picture once
// started; a desktop capture is an external one converted in place. A connection is kept on both
// sides, in the capture's list and in the encoder's hCapHandle, and HandleLinks is told of each
// change. Deletion undoes these ties before the record goes.
#define OVX_INPUT_ERROR(...) ::ovx_api::Log(::ovx_api::LogKind::kError, ::ovx_api::LogLevel::kError, __VA_ARGS__)

namespace ovx_api {
namespace {

using Cap = VideoCaptureHandle;
// The same texts as in Family<VideoCaptureHandle>, for lines written outside FindHandle: kTag
// opens lines about handles and arguments, kEngineTag those about a failed engine call.
constexpr const char* kTag = "Dfx_0_Bs_Cap";
constexpr const char* kEngineTag = "Dfx_1_Bs_Cap";
constexpr uint32_t kCameraIdSize = sizeof(OVX_V_CAMERA_INFO_MCU::szCameraID);
constexpr uint32_t kCameraNameSize = sizeof(OVX_V_CAMERA_INFO_MCU::szCameraName);
// Limits on width times height, not on each side: 8100 and 36864000 pixels. They are 64-bit to
// match the widened product they are compared with.
constexpr uint64_t kMinInputArea = 90 * 90;
constexpr uint64_t kMaxInputArea = 7680ull * 4800ull;
// Return values of AllocateCaptureDevice that OVX_V_Capture_Create_MCU reports as
// OVX_V_ERR_CAMERA_REFUSED_MCU instead of the engine's last error.
constexpr int32_t kCameraRefused1 = 12306;
constexpr int32_t kCameraRefused2 = 12311;

bool IsCamera(const Cap& capture) { return capture.eCaptureType == OVX_V_CAPTURE_CAMERA; }
// A desktop capture is neither camera nor external, so a test for either kind turns it away.
bool IsExternal(const Cap& capture) { return capture.eCaptureType == OVX_V_CAPTURE_EXTERNAL; }

// Sizes that cameras deliver badly are replaced by the nearest size they deliver well.
void NormaliseCaptureSize(OVX_V_CAPTURE_PARAMS_MCU& params) {
  // Both sides are read before either is written, so the second test never sees a size the first
  // one has just replaced.
  const uint32_t w = params.uiWidth;
  const uint32_t h = params.uiHeight;
  // The first test matches three exact sizes, for example 800x600, which becomes 1280x720. The
  // second takes anything small on both sides: 320x240 becomes 640x480, and so does 0x0, while
  // 352x288 is kept because 352 is above 350.
  if ((w == 960 && h == 544) || (w == 800 && h == 600) || (w == 1184 && h == 656)) {
    params.uiWidth = 1280;
    params.uiHeight = 720;
  } else if (w <= 350 && h <= 288) {
    params.uiWidth = 640;
    params.uiHeight = 480;
  }
}

// Per-frame input counters, shared by all external handles (under the API lock).
struct InputStatus {
  // Pictures counted since the last status line, whichever external handle they came through.
  uint64_t frames = 0;
  // Negative until the first picture arrives, which then starts the interval.
  int64_t last_line_ms = -1;
};
InputStatus input_status;

// The capability a started camera runs with, for the state getters; `operation` names the getter in the
// refusal line.
int32_t RunningCapability(Cap& capture, const void* handle, const char* operation,
                          ovx_engine::CaptureCapability& chosen) {
  // The kind is tested before the started flag, so an external or desktop capture gets a handle
  // error even while it runs. Past both tests the record's stCapParams are valid, because
  // OVX_V_Capture_Start_MCU does not start a camera without them.
  if (!IsCamera(capture)) {
    OVX_API_ERROR("Capture channel(%p) not support %s with capture type(%u)!", handle, operation, capture.eCaptureType);
    return OVX_V_ERR_HANDLE_MCU;
  }
  if (!capture.bStarted) {
    OVX_API_ERROR("Capture channel(%p)  is not start!", handle);
    return OVX_V_ERR_NOT_STARTED_MCU;
  }
  return EngineResult(Capture().CurrentDeviceCfgCap(capture.iCaptureId, chosen), "CurrentDeviceCfgCap() failed!");
}

}  // namespace

// Undoes one connection, for the exported disconnect and for deletion. Until the engine has
// agreed, nothing in either record changes, so after a failure the pair is still connected and the
// call can be repeated. On success the list entry, the encoder's hCapHandle and the link all go
// together.
int32_t CaptureDisconnectInternal(Cap& capture, EncoderChannelHandle& encoder) {
  // The search covers the whole list, since disconnections leave null gaps between the entries.
  auto entry = std::find(capture.ahConnectedEnc.begin(), capture.ahConnectedEnc.end(), &encoder);
  if (entry == capture.ahConnectedEnc.end()) {
    OVX_API_ERROR("%s hEncHandle(%p) is not connect with capHandle(%p)!", kTag, static_cast<void*>(&encoder),
                  static_cast<void*>(&capture));
    return OVX_V_ERR_CAP_NOT_CONNECTED_MCU;
  }
  // The disconnection waits for a delivery in progress on the capture's thread.
  if (CallbackScope::RunsOnThreadOf(&capture)) return RefuseFromCallback(&capture);
  // The engine knows the connection by the encoder's channel alone, as an encoder has one capture
  // at most.
  if (int32_t r = EngineResult(Capture().DisconnectCaptureDevice(encoder.iChannelId),
                               "%s DisconnectCaptureDevice(CapHandle:%p, EncHandle:%p) failed!", kEngineTag,
                               static_cast<void*>(&capture), static_cast<void*>(&encoder)))
    return r;
  // Cleared only now, because the encoder's input point names its capture through this field for
  // as long as pictures can still come. CaptureChanged has to follow the assignment, as it does
  // wherever hCapHandle is set in this family.
  encoder.hCapHandle = nullptr;
  HandleLinks::Feed(&encoder, nullptr);
  CaptureChanged(encoder);
  *entry = nullptr;
  // uiConnectedNum equals the number of non-null entries; Connect relies on that to find a free
  // one. The entry is nulled in place and not erased, so the loop in VideoCapture_Delete_Internal
  // can go on over the list.
  --capture.uiConnectedNum;
  return 0;
}

// Takes a capture apart in dependency order: deliveries stop first, then callbacks, renders and
// encoders let go, then the engine device is released and the record leaves the table. Once past
// the refusals it runs to the end whatever fails, so the handle is gone afterwards even when the
// result is an error. Only the result of the engine's release is reported; earlier failures are
// just logged.
int32_t VideoCapture_Delete_Internal(Cap* capture) {
  auto& table = Context().pstCapHandle;
  const int slot = table.IndexOf(capture);
  // A pointer that is not in the table is refused before anything is read through it.
  if (slot < 0) return OVX_V_ERR_HANDLE_MCU;
  // Its renders are detached on the way, which waits for their deliveries.
  if (int32_t r = RefuseDetachFromRenderCallback(capture)) return r;
  const int32_t id = capture->iCaptureId;
  if (capture->bStarted) {
    // A failed stop does not end the deletion, since the release below still has to be tried.
    if (Capture().StopCapture(id) != 0)
      OVX_API_ERROR("Stop capture channel failed, handle=%p!", static_cast<void*>(capture));
    capture->bStarted = false;
  }
  // Hooks and dumps go after the stop and while the engine device still exists.
  RemoveAllHooks(*capture);
  RemoveDumps(*capture);
  // The engine is told to drop the callback before the object behind it is reset; the other way
  // round it could call an object that is gone.
  if (capture->pCapFirFrameCB) {
    Capture().DeregisterCapFirFrame(id);
    capture->pCapFirFrameCB.reset();
  }
  // Every render handle that shows this capture lets go of it, not only the first.
  DetachRenders(capture);
  // When the engine refuses a disconnection, the encoder's side is cleared by hand all the same.
  // Otherwise its hCapHandle would go on pointing at a record that is about to leave the table,
  // and it could never be connected to another capture.
  for (EncoderChannelHandle* encoder : capture->ahConnectedEnc) {
    if (encoder != nullptr && CaptureDisconnectInternal(*capture, *encoder) != 0) {
      encoder->hCapHandle = nullptr;
      HandleLinks::Feed(encoder, nullptr);
      CaptureChanged(*encoder);
    }
  }
  // The result is kept and not returned at once, so that the links and the table slot are given up
  // even when the release fails.
  int32_t result = EngineResult(Capture().ReleaseCaptureDevice(id), "ReleaseCaptureDevice(%d) failed!", id);
  HandleLinks::Forget(capture);
  table.Take(slot);
  return result;
}

}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

// A camera record selects a camera; a null one selects an external source. The new record stays in
// a local owner until the engine has allocated its device, so any earlier return drops it and
// leaves both the table and *phCapHandle as they were.
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_Create_MCU(OVX_V_HANDLE* phCapHandle, OVX_V_CAMERA_INFO_MCU* pstCameraInfo,
                                                      int32_t szCameraType) {
  if (phCapHandle == nullptr) {
    OVX_API_ERROR("%s phCapHandle is NULL!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("phCapHandle", phCapHandle).In("szCameraType", szCameraType);
  if (pstCameraInfo == nullptr) call.In("pstCameraInfo", "pstCameraInfo NULL");
  // Only a warning: the value is not used further and the creation goes on.
  if (szCameraType != 0) {
    OVX_API_WARN("szCameraType param only android platform has supported, other platform change to default!");
  }
  return call.Run([&] {
    auto& table = Context().pstCapHandle;
    const int slot = table.OVX_Video_Channel_FindFreeIndex();
    // The search returns the slot count itself when no slot is free.
    if (slot == kCaptureSlots) {
      OVX_API_ERROR("%s No free capture channel id to create a new capture channel!", kTag);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    const uint32_t kind = pstCameraInfo != nullptr ? OVX_V_CAPTURE_CAMERA : OVX_V_CAPTURE_EXTERNAL;
    // The limit holds for each kind separately, on top of the number of slots. An external handle
    // that became a desktop capture counts as a desktop one, so it no longer uses up the external
    // share.
    int same_kind = 0;
    for (int i = 0; i < kCaptureSlots; ++i) {
      if (const Cap* other = table.At(i); other != nullptr && other->eCaptureType == kind) ++same_kind;
    }
    if (same_kind >= OVX_V_MAX_CAMERA_HANDLES_MCU) {
      OVX_API_ERROR("%s no free eCaptureType(%u) cature channel to create,the most can be created is:%d  ", kTag, kind,
                    OVX_V_MAX_CAMERA_HANDLES_MCU);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    auto capture = std::make_unique<Cap>();
    // The engine id follows from the slot, so two live handles cannot share one: slot 2 gives
    // kFirstCaptureId + 2.
    capture->iCaptureId = kFirstCaptureId + slot;
    capture->eCaptureType = kind;
    if (kind == OVX_V_CAPTURE_CAMERA) {
      capture->stCameraInfo = *pstCameraInfo;
      // The copy is terminated whatever the application passed, so the record's strings can be
      // used as C strings later.
      capture->stCameraInfo.szCameraID[kCameraIdSize - 1] = '\0';
      capture->stCameraInfo.szCameraName[kCameraNameSize - 1] = '\0';
      std::string id = FixedText(pstCameraInfo->szCameraID, kCameraIdSize);
      int32_t result =
          Capture().AllocateCaptureDevice(id.c_str(), static_cast<uint32_t>(id.size()), capture->iCaptureId, 0);
      if (result != 0) {
        OVX_API_ERROR("%s Allocate CaptureDevice(eCaptureType:%u) failed!", kEngineTag, kind);
        // The two codes are looked for in the call's own return value; for any other failure the
        // last error is the reason.
        return (result == kCameraRefused1 || result == kCameraRefused2) ? OVX_V_ERR_CAMERA_REFUSED_MCU : EngineError();
      }
    } else {
      // The interface the engine hands back is not kept, because OVX_V_Capture_InputData_MCU
      // delivers pictures by capture id.
      ovx_engine::ViEExternalCapture* external = nullptr;
      if (Capture().AllocateExternalCaptureDevice(capture->iCaptureId, external) != 0) {
        OVX_API_ERROR("%s Allocate CaptureDevice(eCaptureType:%u) failed!", kEngineTag, kind);
        return EngineError();
      }
    }
    // Put takes over the record; from here on the handle is the pointer it returns.
    Cap* handle = table.Put(slot, std::move(capture));
    *phCapHandle = handle;
    call.Out("hCapHandle", static_cast<const void*>(handle));
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_Delete_MCU(OVX_V_HANDLE hCapHandle) {
  ApiCall call(__func__);
  call.In("hCapHandle", hCapHandle);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) { return VideoCapture_Delete_Internal(&capture); });
}

// Stores the parameters for any capture but a desktop one, and passes them to the engine for
// cameras only. For an external source they are neither range-checked nor sent. The caller's own
// structure may be changed, in its size and its capture source.
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetParams_MCU(OVX_V_HANDLE hCapHandle,
                                                         OVX_V_CAPTURE_PARAMS_MCU* pstCapParams) {
  if (pstCapParams == nullptr) {
    OVX_API_ERROR("pstCapParams is NULL, hCapHandle(%p)", hCapHandle);
    return OVX_V_ERR_PARAM_MCU;
  }
  // Done before the frame opens, so the argument lines show the size really used, and before the
  // range test, so that 80x80 has already become 640x480 when the minimum of 90 is checked.
  NormaliseCaptureSize(*pstCapParams);
  ApiCall call(__func__);
  call.In("uiWidth", pstCapParams->uiWidth)
      .In("uiHeight", pstCapParams->uiHeight)
      .In("uiFrameRate", pstCapParams->uiFrameRate)
      .In("eRotationType", pstCapParams->eRotationType)
      .In("eCaptureSource", pstCapParams->eCaptureSource);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    if (capture.eCaptureType == OVX_V_CAPTURE_DESKTOP_GDI) {
      OVX_API_ERROR("eCaptureType (%u) is not support!, hCapHandle(%p)", capture.eCaptureType, hCapHandle);
      return OVX_V_ERR_HANDLE_MCU;
    }
    // Every value but 1 is turned into 0, in the caller's structure too, so both the engine and
    // GetParams see one of the two.
    if (pstCapParams->eCaptureSource != 1) pstCapParams->eCaptureSource = 0;
    if (IsCamera(capture)) {
      const OVX_V_CAPTURE_PARAMS_MCU& p = *pstCapParams;
      if (p.uiWidth < 90 || p.uiWidth > 1920) {
        OVX_API_ERROR("Capture channel(%p): input width(%u) is invalid!Range[%d, %d]", hCapHandle, p.uiWidth, 90, 1920);
        return OVX_V_ERR_PARAM_MCU;
      }
      if (p.uiHeight < 90 || p.uiHeight > 1200) {
        OVX_API_ERROR("Capture channel(%p): input height(%u) is invalid!Range[%d, %d]", hCapHandle, p.uiHeight, 90,
                      1200);
        return OVX_V_ERR_PARAM_MCU;
      }
      if (p.uiFrameRate < 1 || p.uiFrameRate > 30) {
        OVX_API_ERROR("Capture channel(%p): input fps(%u) is invalid!Range[%d, %d]", hCapHandle, p.uiFrameRate, 1, 30);
        return OVX_V_ERR_PARAM_MCU;
      }
      ovx_engine::CaptureCapability capability;
      capability.width = p.uiWidth;
      capability.height = p.uiHeight;
      capability.max_fps = p.uiFrameRate;
      capability.raw_type = 0;
      capability.extra1 = static_cast<uint32_t>(p.eCaptureSource);
      // The engine comes before the record: if it refuses, the parameters stored earlier stay in
      // force and bParamsSet keeps its value.
      if (int32_t r = EngineResult(Capture().SetCaptureParams(capture.iCaptureId, capability),
                                   "Capture handle(%p) SetParams failed!!", hCapHandle))
        return r;
    }
    capture.stCapParams = *pstCapParams;
    capture.bParamsSet = true;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_GetParams_MCU(OVX_V_HANDLE hCapHandle,
                                                         OVX_V_CAPTURE_PARAMS_MCU* pstCapParams) {
  if (pstCapParams == nullptr) {
    OVX_API_ERROR("pstCapParams is NULL, hCapHandle(%p)", hCapHandle);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hCapHandle", hCapHandle);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    // Before the first SetParams the record has nothing the application chose, so the call fails
    // and leaves the output untouched.
    if (!capture.bParamsSet) {
      OVX_API_ERROR("OVX_V_Capture_SetParams_MCU first");
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    *pstCapParams = capture.stCapParams;
    call.Out("pstCapParams->uiWidth", pstCapParams->uiWidth).Out("pstCapParams->uiHeight", pstCapParams->uiHeight);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetProcessParams_MCU(OVX_V_HANDLE hCapHandle,
                                                                OVX_V_CAPTURE_PROCESS_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hCapHandle", hCapHandle)
      .In("bDenoise", pstParams->bDenoise)
      .In("bBrighten", pstParams->bBrighten)
      .In("bFaceBeauty", pstParams->bFaceBeauty)
      .In("eBackgroundMode", pstParams->stBackgroundProcess.eBackgroundMode);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    ovx_engine::CaptureProcessParams params;
    params.denoise = static_cast<int32_t>(pstParams->bDenoise);
    params.multi_frame_denoise = static_cast<int32_t>(pstParams->bMultFrameDenoise);
    params.contrast_enhancement = static_cast<int32_t>(pstParams->bContrastEnhancement);
    params.brighten = static_cast<int32_t>(pstParams->bBrighten);
    params.beauty = static_cast<int32_t>(pstParams->bFaceBeauty);
    params.background_mode = pstParams->stBackgroundProcess.eBackgroundMode;
    // The image directory is read in mode 2 alone; in any other mode its content is ignored and
    // cannot make the call fail. The engine gets the form written by CheckPath, not the text as
    // given.
    if (params.background_mode == 2) {
      char canonical[472] = {};
      std::string directory = FixedText(pstParams->stBackgroundProcess.szBRImgDirectory,
                                        sizeof(pstParams->stBackgroundProcess.szBRImgDirectory));
      if (!CheckPath(canonical, sizeof(canonical), directory.c_str())) {
        OVX_API_ERROR("stBackgroundProcess.szBRImgDirectory check failed");
        return OVX_V_ERR_PATH_MCU;
      }
      params.background_image_path = canonical;
    }
    return EngineResult(Capture().SetCaptureProcessParams(capture.iCaptureId, params),
                        "Capture handle(%p) SetParams failed!!", hCapHandle);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_Start_MCU(OVX_V_HANDLE hCapHandle) {
  ApiCall call(__func__);
  call.In("hCapHandle", hCapHandle);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    // Starting twice is harmless: the second call warns and returns 0 without reaching the engine.
    if (capture.bStarted) {
      OVX_API_WARN("hCapHandle(%p) has started already!", hCapHandle);
      return 0;
    }
    // Cameras alone must have parameters first. RunningCapability and the state getters build on
    // this rule.
    if (IsCamera(capture) && !capture.bParamsSet) {
      OVX_API_ERROR("%s hCapHandle(%p) has not set params!", kTag, hCapHandle);
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    // Armed ahead of the start, because pictures may come as soon as StartCapture has run.
    ArmDumps(capture);
    if (int32_t r = EngineResult(Capture().StartCapture(capture.iCaptureId), "%s Capture handle(%p) start failed!!",
                                 kEngineTag, hCapHandle))
      return r;
    // Set as soon as the engine runs and before the query below. If that query fails the call
    // returns an error, yet the capture is started, and Stop and Delete still see that there is
    // something to stop.
    capture.bStarted = true;
    if (IsCamera(capture)) {
      ovx_engine::CaptureCapability chosen;
      if (int32_t r = EngineResult(Capture().CurrentDeviceCfgCap(capture.iCaptureId, chosen),
                                   "%s CurrentDeviceCfgCap() failed!", kEngineTag))
        return r;
      OVX_API_INFO("Conf: %-37s%u %-37s%u %-37s%d %-37s%u", "width", chosen.width, "height", chosen.height, "rawType",
                   chosen.raw_type, "maxFPS", chosen.max_fps);
    }
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_Stop_MCU(OVX_V_HANDLE hCapHandle) {
  ApiCall call(__func__);
  call.In("hCapHandle", hCapHandle);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    // Stopping a capture that does not run counts as success, so callers may stop without keeping
    // track.
    if (!capture.bStarted) {
      OVX_API_WARN("hCapHandle(%p) has not started before!", hCapHandle);
      return 0;
    }
    if (int32_t r =
            EngineResult(Capture().StopCapture(capture.iCaptureId), "Capture handle(%p) stop failed!!", hCapHandle))
      return r;
    // Cleared only after the engine has stopped; after a failure the flag stays set and Stop can
    // be tried again.
    capture.bStarted = false;
    ResetDumps(capture);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_GetState_MCU(OVX_V_HANDLE hCapHandle, OVX_V_CAPTURE_STATE_MCU* pstState) {
  if (pstState == nullptr) {
    OVX_API_ERROR("pstState is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__, Banner::kIo);
  call.In("hCapHandle", hCapHandle);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    ovx_engine::CaptureCapability chosen;
    if (int32_t r = RunningCapability(capture, hCapHandle, "GetState", chosen)) return r;
    // The uiCap fields are what the application asked for and the uiOut fields what the device was
    // configured with; the two may differ, as the engine picks the capability.
    pstState->uiCapWidth = capture.stCapParams.uiWidth;
    pstState->uiCapHeight = capture.stCapParams.uiHeight;
    pstState->uiCapFrameRate = capture.stCapParams.uiFrameRate;
    pstState->eCapFormat = OVX_Video_RawVideoTypeConversionFrom(chosen.raw_type);
    pstState->uiOutWidth = chosen.width;
    pstState->uiOutHeight = chosen.height;
    pstState->uiOutFrameRate = chosen.max_fps;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_Connect_MCU(OVX_V_HANDLE hCapHandle, OVX_V_HANDLE hEncHandle) {
  // From inside the capture's delivery: its list of receivers is held until the delivery ends.
  if (CallbackScope::RunsOnThreadOf(hCapHandle)) return RefuseFromCallback(__func__, hCapHandle);
  ApiCall call(__func__);
  call.In("hCapHandle", hCapHandle).In("hEncHandle", hEncHandle);
  // With validates the capture only, so the encoder is looked up by hand in the body. Both sides
  // are checked in full before anything is changed.
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    int32_t result = 0;
    EncoderChannelHandle* encoder = FindHandle<EncoderChannelHandle>(hEncHandle, &result);
    if (encoder == nullptr) return result;
    if (encoder->eChannelType == OVX_V_DATATYPE_ONLY_RTCP_MCU) {
      OVX_API_ERROR("pstEncChannelHandle(%p) is OVX_V_ONLY_RTCP status channel!", hEncHandle);
      return OVX_V_ERR_HANDLE_MCU;
    }
    // Leaving when the count reaches the list's size is what guarantees the search for a null
    // entry further down a hit; its result is dereferenced without a test.
    if (capture.uiConnectedNum >= capture.ahConnectedEnc.size()) {
      OVX_API_ERROR("%s pstCapHandle(%p) just support connect %d!", kTag, hCapHandle, 6);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    // An encoder takes one capture: refuse before the engine connects anything.
    if (encoder->hCapHandle != nullptr) {
      OVX_API_ERROR(
          "Enc channel(%p) has already connect with cap channel(%p), so can not connect with cap channel(%p)!",
          hEncHandle, static_cast<void*>(encoder->hCapHandle), hCapHandle);
      return OVX_V_ERR_ALREADY_CONNECTED_MCU;
    }
    // The encoder's input point names the capture before the first picture can come.
    encoder->hCapHandle = &capture;
    HandleLinks::Feed(encoder, &capture);
    CaptureChanged(*encoder);
    // The encoder's side was set in advance, so a refusal takes back all three steps. The
    // capture's list and count are touched only after success and need no undoing.
    if (int32_t r = EngineResult(Capture().ConnectCaptureDevice(capture.iCaptureId, encoder->iChannelId),
                                 "%s ConnectCaptureDevice(CapHandle:%p, EncHandle:%p) failed!", kEngineTag, hCapHandle,
                                 hEncHandle)) {
      encoder->hCapHandle = nullptr;
      HandleLinks::Feed(encoder, nullptr);
      CaptureChanged(*encoder);
      return r;
    }
    *std::find(capture.ahConnectedEnc.begin(), capture.ahConnectedEnc.end(), nullptr) = encoder;
    ++capture.uiConnectedNum;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_Disconnect_MCU(OVX_V_HANDLE hCapHandle, OVX_V_HANDLE hEncHandle) {
  // From inside the capture's delivery (an encoder's input hook), which the disconnection waits out.
  if (CallbackScope::RunsOnThreadOf(hCapHandle)) return RefuseFromCallback(__func__, hCapHandle);
  ApiCall call(__func__);
  call.In("hCapHandle", hCapHandle).In("hEncHandle", hEncHandle);
  // Finding the encoder does not mean that it belongs to this capture; CaptureDisconnectInternal
  // tests that and answers OVX_V_ERR_CAP_NOT_CONNECTED_MCU if not.
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    int32_t result = 0;
    EncoderChannelHandle* encoder = FindHandle<EncoderChannelHandle>(hEncHandle, &result);
    if (encoder == nullptr) return result;
    return CaptureDisconnectInternal(capture, *encoder);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetStartImage_MCU(OVX_V_HANDLE hCapHandle, OVX_V_IMAGE_FRAME_MCU* pstFrame) {
  ApiCall call(__func__);
  call.In("hCapHandle", hCapHandle);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    if (!IsCamera(capture)) {
      OVX_API_ERROR("Capture channel(%p) is create with capture type(%u), not support set device image param!",
                    hCapHandle, capture.eCaptureType);
      return OVX_V_ERR_HANDLE_MCU;
    }
    // The conversion dereferences pstFrame, so the check has to accept it first.
    if (int32_t r = VideoCapture_CheckImageParams(pstFrame)) return r;
    ovx_engine::ViEPicture picture = OVX_Video_ImageFrameConversionTo(*pstFrame);
    return EngineResult(File().SetCaptureDeviceImage(capture.iCaptureId, picture),
                        "Capture channel(%p) OVX_V_Capture_SetStartImage_MCU(channelID:%d) failed!", hCapHandle,
                        capture.iCaptureId);
  });
}

// Copies the camera's current picture into a buffer the application owns. uiDataLen has two roles:
// the room in pcData on entry and the bytes written on return. A caller who uses the structure
// again has to set it back to the buffer's size, or a larger picture is refused next time.
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_GetSnapshot_MCU(OVX_V_HANDLE hCapHandle, OVX_V_IMAGE_FRAME_MCU* pstFrame) {
  if (pstFrame == nullptr) {
    OVX_API_ERROR("pstParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pstFrame->eFormat != OVX_V_IMAGE_I420_MCU && pstFrame->eFormat != OVX_V_IMAGE_JPEG_MCU) {
    OVX_API_ERROR("ImageType(%d) is invalid!", pstFrame->eFormat);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pstFrame->pcData == nullptr || pstFrame->uiDataLen == 0) {
    OVX_API_ERROR("pcData is NULL or uiDataLen == 0!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hCapHandle", hCapHandle).In("eFormat", pstFrame->eFormat);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    if (!IsCamera(capture) || !capture.bStarted) {
      OVX_API_ERROR("Capture has not started or type != OVX_V_CAPTURE_CAMERA");
      return OVX_V_ERR_CAP_NO_SNAPSHOT_MCU;
    }
    ovx_engine::ViEPicture picture;
    picture.type =
        pstFrame->eFormat == OVX_V_IMAGE_I420_MCU ? ovx_engine::PictureType::kI420 : ovx_engine::PictureType::kJpeg;
    int32_t result = File().GetCaptureDeviceSnapshot(capture.iCaptureId, picture);
    // The engine's buffer is given back on every path.
    struct Release {
      ovx_engine::ViEPicture& picture;
      ~Release() {
        if (picture.data != nullptr) Context().vie.pViEFile->FreePicture(picture);
      }
    } release{picture};
    if (result != 0) {
      OVX_API_ERROR("Capture channel(%p)  GetCaptureDeviceSnapshot(channelID:%d, picture:%p) failed!", hCapHandle,
                    capture.iCaptureId, static_cast<void*>(&picture));
      return result;
    }
    // Tested before the copy, which takes the engine's size and not the caller's. A picture of
    // 1382400 bytes needs at least that much room; it is refused whole, never cut short.
    if (picture.size > pstFrame->uiDataLen) {
      OVX_API_ERROR("Capture channel(%p)  input bufsize(%u) < snapShort size(%u)!", hCapHandle, pstFrame->uiDataLen,
                    picture.size);
      return OVX_V_ERR_PARAM_MCU;
    }
    // No picture yet is not an error: the result is 0 and the caller's structure stays as it was,
    // uiDataLen included.
    if (picture.size == 0 || picture.data == nullptr) {
      OVX_API_WARN("Capture channel(%p)  has no picture currently!", hCapHandle);
      return 0;
    }
    std::memcpy(pstFrame->pcData, picture.data, picture.size);
    pstFrame->uiWidth = picture.width;
    pstFrame->uiHeight = picture.height;
    pstFrame->uiDataLen = picture.size;
    return 0;
  });
}

// Swaps the source behind an external handle for the screen while handle and engine id stay the
// same. All refusals come before the release, since after it the handle has no source until
// another is allocated.
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetWindowsDesktopGdi_MCU(OVX_V_HANDLE hCapHandle, uint32_t uiCapFps) {
  if (uiCapFps < 1 || uiCapFps > 30) {
    OVX_API_ERROR("uiCapFps(%u) is not in range [%d,%d]!", uiCapFps, 1, 30);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hCapHandle", hCapHandle).In("uiCapFps", uiCapFps);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    // This also refuses a second call on the same handle, whose type is then already the desktop
    // one.
    if (!IsExternal(capture)) {
      OVX_API_ERROR("hCapHandle is not OVX_V_CAPTURE_EXTERNAL, set failed!");
      return OVX_V_ERR_HANDLE_MCU;
    }
    auto& table = Context().pstCapHandle;
    // One desktop capture may exist at a time, so the whole table is searched.
    for (int i = 0; i < kCaptureSlots; ++i) {
      if (const Cap* other = table.At(i); other != nullptr && other->eCaptureType == OVX_V_CAPTURE_DESKTOP_GDI) {
        OVX_API_ERROR("eCaptureType(%u) is already create", other->eCaptureType);
        return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
      }
    }
    if (capture.uiConnectedNum > 0) {
      OVX_API_ERROR("OVX_V_Capture_Disconnect_MCU first");
      return OVX_V_ERR_ALREADY_CONNECTED_MCU;
    }
    // The source is released, which ends the capture's thread.
    if (CallbackScope::RunsCallbackOf(&capture)) return RefuseFromCallback(&capture);
    // A render still showing the capture would be tied to a source that is about to be released,
    // so it must let go first.
    auto& renders = Context().pstRenHandle;
    for (int i = 0; i < kRenderSlots; ++i) {
      if (const VideoRenderHandle* render = renders.At(i); render != nullptr && render->hStreamHandle == &capture) {
        OVX_API_ERROR("OVX_V_Render_Stop_MCU first");
        return OVX_V_ERR_ALREADY_CONNECTED_MCU;
      }
    }
    if (int32_t r =
            EngineResult(Capture().ReleaseCaptureDevice(capture.iCaptureId), "Release capture(%p) failed!", hCapHandle))
      return r;
    // A failure on the way gives the handle back its external source, so it stays usable and deletable.
    auto restore_external = [&](bool release_screen) {
      // The screen source is released first if it was allocated, because the external one takes
      // the same id. A failure in here is logged only; the caller gets the error that led to it.
      if (release_screen) Capture().ReleaseCaptureDevice(capture.iCaptureId);
      ovx_engine::ViEExternalCapture* external = nullptr;
      if (Capture().AllocateExternalCaptureDevice(capture.iCaptureId, external) != 0) {
        OVX_API_ERROR("Capture channel(%p) could not get its external source back!", hCapHandle);
      }
    };
    if (int32_t r =
            EngineResult(Capture().AllocateScreenCaptureDevice(capture.iCaptureId), "Allocate CaptureDevice failed!")) {
      restore_external(false);
      return r;
    }
    ovx_engine::CaptureCapability capability;
    // Only the frame rate is set; the other fields keep the defaults of CaptureCapability.
    capability.max_fps = uiCapFps;
    if (int32_t r = EngineResult(Capture().SetCaptureParams(capture.iCaptureId, capability),
                                 "SetCaptureParams(%u) failed!", uiCapFps)) {
      restore_external(true);
      return r;
    }
    // Changed last, so on every failure path the type still says external, which matches the
    // source that restore_external asks for. From here on InputData and SetParams refuse the
    // handle.
    capture.eCaptureType = OVX_V_CAPTURE_DESKTOP_GDI;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetDeinterleave_MCU(OVX_V_HANDLE hCapHandle, int32_t bSet) {
  ApiCall call(__func__);
  call.In("hCapHandle", hCapHandle).In("bSet", bSet);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    if (!IsCamera(capture)) {
      OVX_API_ERROR("hCapHandle is not OVX_V_CAPTURE_CAMERA, set failed!");
      return OVX_V_ERR_HANDLE_MCU;
    }
    return EngineResult(Capture().SetDeinterleave(capture.iCaptureId, bSet), "SetDeinterleave capture(%p) failed!",
                        hCapHandle);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_GetChrStatistics_MCU(OVX_V_HANDLE hCapHandle,
                                                                OVX_V_CAPTURE_CHR_STATISTICS_MCU* pstCapStatistics) {
  if (pstCapStatistics == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__, Banner::kIo);
  call.In("hCapHandle", hCapHandle);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    ovx_engine::CaptureCapability chosen;
    // Brings the refusals for captures that are not cameras or not started, so the statistics
    // below are read for a running camera only.
    if (int32_t r = RunningCapability(capture, hCapHandle, "GetChrStatistics", chosen)) return r;
    pstCapStatistics->eCapFormat = OVX_Video_RawVideoTypeConversionFrom(chosen.raw_type);
    pstCapStatistics->uiCapWidth = capture.stCapParams.uiWidth;
    pstCapStatistics->uiCapHeight = capture.stCapParams.uiHeight;
    pstCapStatistics->uiCapFrameRate = capture.stCapParams.uiFrameRate;
    pstCapStatistics->uiOutWidth = chosen.width;
    pstCapStatistics->uiOutHeight = chosen.height;
    ovx_engine::ChrCaptureStatistics stats;
    // The formats and sizes above are already filled in at this point; on failure the counters
    // listed here are zeroed so that old values are not read as new ones.
    if (Capture().GetChrCapStatistics(capture.iCaptureId, stats) != 0) {
      pstCapStatistics->uiOutCapFrames = 0;
      pstCapStatistics->uiCapOvertimeCnt = 0;
      pstCapStatistics->usCapStat0 = pstCapStatistics->usCapStat1 = 0;
      OVX_API_ERROR("GetChrCapStatistics() failed!");
      return EngineError();
    }
    pstCapStatistics->uiOutCapFrames = stats.frames_delivered;
    // Frames the camera delivered later than the interval set with OVX_V_Capture_SetChrParams_MCU.
    pstCapStatistics->uiCapOvertimeCnt = stats.module_late_frames;
    pstCapStatistics->usCapStat0 = stats.preprocess_avg_ms;
    pstCapStatistics->usCapStat1 = stats.preprocess_max_ms;
    pstCapStatistics->uiBeforePreprocessFPS = stats.frame_rate;
    pstCapStatistics->uiCapToPreProcessDelay = stats.intake_to_delivery_ms;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetChrParams_MCU(OVX_V_HANDLE hCapHandle,
                                                            OVX_V_CAPTURE_CHR_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstCapParams is NULL, hCapHandle(%p)", hCapHandle);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("uiCapOverTimeInterval", pstParams->uiCapOverTimeInterval);
  return call.With<Cap>(hCapHandle, [&](Cap& capture) {
    // The lateness interval is accepted for cameras only, the same kind for which GetChrStatistics
    // reports the late frames.
    if (!IsCamera(capture)) {
      OVX_API_ERROR("eCaptureType (%u) is not support!, hCapHandle(%p)", capture.eCaptureType, hCapHandle);
      return OVX_V_ERR_HANDLE_MCU;
    }
    return EngineResult(
        Capture().SetChrCapStatistics(capture.iCaptureId, static_cast<int32_t>(pstParams->uiCapOverTimeInterval)),
        "SetChrCapStatistics failed!");
  });
}

// Takes one picture for an external source. The picture is checked from the caller's structure
// alone before the frame is opened, so bad input is refused early; the handle, its kind and its
// state are then checked on the record, and the engine is called last.
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_InputData_MCU(OVX_V_HANDLE hCapHandle, OVX_V_IMAGE_FRAME_MCU* pstFrame) {
  // Per-frame and per-packet errors go to the error log only, without the api banner.
  if (!EngineInited()) {
    OVX_INPUT_ERROR("OVX Zorav Engine is not inited!");
    return OVX_V_ERR_NOT_INITED_MCU;
  }
  if (hCapHandle == nullptr) {
    OVX_INPUT_ERROR("hCapHandle is NULL!");
    return OVX_V_ERR_HANDLE_MCU;
  }
  // A texture picture needs both a pointer and a positive flag. It may then come without pcData,
  // and the byte count is not tested.
  const bool texture = pstFrame != nullptr && pstFrame->pTexture != nullptr && pstFrame->iTextureFlag > 0;
  if (pstFrame == nullptr || (!texture && (pstFrame->pcData == nullptr || pstFrame->uiDataLen == 0))) {
    OVX_INPUT_ERROR("pstFrame is NULL or pcData is NULL or uiDataLen = 0!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // Widened before multiplying: 65536x65536 would wrap to 0 in 32 bits. Since only the product is
  // tested, 60x135 (8100) passes and 89x90 (8010) does not.
  const uint64_t area = static_cast<uint64_t>(pstFrame->uiWidth) * pstFrame->uiHeight;
  if (area < kMinInputArea || area > kMaxInputArea) {
    OVX_INPUT_ERROR("Capture channel(%p): input width(%u) or height(%u) is invalid!Range[%d*%d, %d*%d]", hCapHandle,
                    pstFrame->uiWidth, pstFrame->uiHeight, 90, 90, 7680, 4800);
    return OVX_V_ERR_PARAM_MCU;
  }
  const int32_t format = pstFrame->eFormat;
  if (format < 100 || format > 401) {
    OVX_INPUT_ERROR("Capture channel(%p): input rawType(%d) is invalid!", hCapHandle, format);
    return OVX_V_ERR_PARAM_MCU;
  }
  // These three lie inside the accepted range but are refused as input all the same.
  if (format == OVX_V_IMAGE_EXT203_MCU || format == OVX_V_IMAGE_NV12_MCU || format == OVX_V_IMAGE_NV21_MCU) {
    OVX_INPUT_ERROR("Capture channel(%p): input rawType(%d) is invalid! ", hCapHandle, format);
    return OVX_V_ERR_PARAM_MCU;
  }
  // Uncompressed pictures must hold all their bytes: the engine reads as many as the size asks for.
  if (!texture && format != OVX_V_IMAGE_JPEG_MCU) {
    const uint64_t needed = RawFrameBytes(format, pstFrame->uiWidth, pstFrame->uiHeight);
    // A needed size of 0 means there is nothing to compare with, so the picture goes on without
    // this test.
    if (needed != 0 && pstFrame->uiDataLen < needed) {
      OVX_INPUT_ERROR("Capture channel(%p): input data length(%u) is smaller than the picture(%llu)!", hCapHandle,
                      pstFrame->uiDataLen, static_cast<unsigned long long>(needed));
      return OVX_V_ERR_PARAM_MCU;
    }
  }
  ApiCall call(__func__, Banner::kNone);
  // Tests the engine's state again, as it may have been shut down since the check at the top.
  if (!call.ok()) return call.status();
  int32_t result = 0;
  Cap* capture = FindHandle<Cap>(hCapHandle, &result);
  if (capture == nullptr) return result;
  if (!IsExternal(*capture)) {
    OVX_INPUT_ERROR("Current capture type(%u) is not OVX_V_CAPTURE_EXTERNAL!", capture->eCaptureType);
    return OVX_V_ERR_HANDLE_MCU;
  }
  // Pictures are not held back for a later start; the application has to send them again.
  if (!capture->bStarted) {
    OVX_INPUT_ERROR("Capture channel(%p) has not started!", hCapHandle);
    return OVX_V_ERR_NOT_STARTED_MCU;
  }
  ovx_engine::CaptureCapability capability;
  capability.width = pstFrame->uiWidth;
  capability.height = pstFrame->uiHeight;
  if (texture) {
    capability.texture_handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pstFrame->pTexture));
    capability.texture_id = pstFrame->iTextureFlag;
    capability.texture_param = pstFrame->uiTextureParam;
  } else {
    // A JPEG picture is announced with the bytes the application gave, never more.
    capability.data_length = pstFrame->uiDataLen;
  }
  RawVideoTypeConversionTo(format, &capability.raw_type);
  // Counted before the engine sees the picture, so the figure includes pictures it refuses.
  ++input_status.frames;
  const int64_t now_ms = ovx_engine::RealClock().NowMs();
  if (input_status.last_line_ms < 0) input_status.last_line_ms = now_ms;
  // The line prints the number of pictures since the last one, not a computed rate. With one every
  // 33 ms from time 0, the first line comes at 1023 ms and shows 32. After a pause the count
  // covers the whole gap, and with several external sources it is their sum, under the id of the
  // handle that happened to trigger it.
  if (now_ms - input_status.last_line_ms > 1000) {
    Log(LogKind::kTrace, LogLevel::kInfo, "[EXTCap_Status] id(%x) format(%d) W(%u) H(%u) Len(%u) FPS(%llu)",
        static_cast<uint32_t>(capture->iCaptureId), format, pstFrame->uiWidth, pstFrame->uiHeight, pstFrame->uiDataLen,
        static_cast<unsigned long long>(input_status.frames));
    input_status.frames = 0;
    input_status.last_line_ms = now_ms;
  }
  // The handle has been resolved already, so Run is used in place of With; it still turns a failed
  // allocation into a result and closes the frame.
  return call.Run([&] {
    if (Capture().ViECaptureIncomingFrame(capture->iCaptureId, pstFrame->pcData, capability) != 0) {
      OVX_INPUT_ERROR("Input data to Zorav capture(%p) failed!", hCapHandle);
      return EngineError();
    }
    return 0;
  });
}

}  // extern "C"
