// The cameras of the machine: how many there are, who they are, and the capabilities each offers.
#include <cstring>

#include "api/call_frame.h"
#include "api/conversions.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "video_engine/interfaces/vie_capture.h"

namespace ovx_api {
namespace {

// Answers an application's questions about the machine's cameras while keeping no state of its
// own. The usual path goes from the camera count to a record per index, and the szCameraID of that
// record is the key by which the three capability calls find the device again. Pointers, IDs and
// ranges are tested before the ApiCall is built, so a bad argument costs one error line and opens
// no frame. Each engine query then runs inside call.Run.
constexpr uint32_t kCameraIdSize = sizeof(OVX_V_CAMERA_INFO_MCU::szCameraID);
constexpr uint32_t kCameraNameSize = sizeof(OVX_V_CAMERA_INFO_MCU::szCameraName);

// Reads the first byte only, so an array without a terminator does no harm here.
bool EmptyId(const OVX_V_CAMERA_INFO_MCU& camera) { return camera.szCameraID[0] == '\0'; }

}  // namespace
}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetCameraCount_MCU(uint32_t* puiCount) {
  if (puiCount == nullptr) {
    OVX_API_ERROR("puiCount is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  return call.Run([&] {
    int32_t count = Capture().NumberOfCaptureDevices();
    *puiCount = static_cast<uint32_t>(count);
    // Zero cameras is a valid answer and returns 0. A negative count or one above 100 is itself
    // the result, so -1 or 101 comes back nonzero and the frame does not take it for success.
    if (count < 0 || count > 100) {
      OVX_API_ERROR("GetCameraCount failed!,*puiCount:%d", count);
      return count;
    }
    call.Out("*puiCount", *puiCount);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_EnumCamera_MCU(uint32_t uiIndex, OVX_V_CAMERA_INFO_MCU* pstCamera) {
  if (pstCamera == nullptr) {
    OVX_API_ERROR("pstCamera is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("uiIndex", uiIndex);
  return call.Run([&] {
    // Cleared before the lookup, so that nothing of the caller's earlier content is mistaken for a
    // camera when the lookup fails.
    std::memset(pstCamera, 0, sizeof(*pstCamera));
    if (int32_t r = EngineResult(Capture().GetCaptureDevice(uiIndex, pstCamera->szCameraName, kCameraNameSize,
                                                            pstCamera->szCameraID, kCameraIdSize),
                                 "Get device index(%u) failed!", uiIndex))
      return r;
    // A name or ID that fills its array would otherwise have no end, and the Out lines below print
    // both as C strings.
    pstCamera->szCameraName[kCameraNameSize - 1] = '\0';
    pstCamera->szCameraID[kCameraIdSize - 1] = '\0';
    call.Out("szCameraID", pstCamera->szCameraID).Out("szCameraName", pstCamera->szCameraName);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetCapabilityCount_MCU(OVX_V_CAMERA_INFO_MCU* pstCameraInfo,
                                                                 int32_t* piCapabilityCount) {
  if (pstCameraInfo == nullptr) {
    OVX_API_ERROR("pstCamera is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (piCapabilityCount == nullptr) {
    OVX_API_ERROR("piCapabilityCount is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (EmptyId(*pstCameraInfo)) {
    OVX_API_ERROR("input captureID is invalid!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  return call.Run([&] {
    // The record comes from the application, so the array size bounds how far the ID is read.
    std::string id = FixedText(pstCameraInfo->szCameraID, kCameraIdSize);
    int32_t count = Capture().NumberOfCapabilities(id.c_str(), static_cast<uint32_t>(id.size()));
    if (count < 0) {
      *piCapabilityCount = 0;
      OVX_API_ERROR("GetCapabilityCount() failed!");
      return count;
    }
    *piCapabilityCount = count;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_EnumCapability_MCU(OVX_V_CAMERA_INFO_MCU* pstCameraInfo, int32_t iIndex,
                                                             OVX_V_CAPABILITY_MCU* pstCaptureCapbility) {
  if (pstCameraInfo == nullptr) {
    OVX_API_ERROR("pstCamera is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pstCaptureCapbility == nullptr) {
    OVX_API_ERROR("pstCaptureCapbility is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // The index is cast to uint32_t for the engine, where -1 would turn into 4294967295; negative
  // values have to stop here.
  if (EmptyId(*pstCameraInfo) || iIndex < 0) {
    OVX_API_ERROR("input captureID is invalid!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("iIndex", iIndex);
  return call.Run([&] {
    std::string id = FixedText(pstCameraInfo->szCameraID, kCameraIdSize);
    ovx_engine::CaptureCapability capability;
    // Whatever the engine's reason, the caller gets the one code for "not supported"; the engine's
    // own error is not passed on.
    if (Capture().GetCaptureCapability(id.c_str(), static_cast<uint32_t>(id.size()), static_cast<uint32_t>(iIndex),
                                       capability) != 0) {
      OVX_API_ERROR("GetCaptureCapability() failed!");
      return OVX_V_ERR_NOT_SUPPORTED_MCU;
    }
    pstCaptureCapbility->uiWidth = capability.width;
    pstCaptureCapbility->uiHeight = capability.height;
    pstCaptureCapbility->uiCapFps = capability.max_fps;
    pstCaptureCapbility->eCapFormat = OVX_Video_RawVideoTypeConversionFrom(capability.raw_type);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_QueryCameraCapability_MCU(OVX_V_CAMERA_INFO_MCU* pstCamera, uint32_t uiWidth,
                                                                    uint32_t uiHeight, uint32_t* puiFrameRate) {
  if (pstCamera == nullptr) {
    OVX_API_ERROR("pstCamera is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (puiFrameRate == nullptr) {
    OVX_API_ERROR("puiFrameRate is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (EmptyId(*pstCamera)) {
    OVX_API_ERROR("input captureID is invalid!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // These are the limits that OVX_V_Capture_SetParams_MCU puts on a camera, but the size is looked
  // up exactly as given: 320x240 is not replaced by 640x480 here, as it would be there.
  if (uiWidth < 90 || uiWidth > 1920) {
    OVX_API_ERROR("uiWidth(%u) is not in range[%d, %d]!", uiWidth, 90, 1920);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (uiHeight < 90 || uiHeight > 1200) {
    OVX_API_ERROR("uiHeight(%u) is not in range[%d, %d]!", uiHeight, 90, 1200);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("uiWidth", uiWidth).In("uiHeight", uiHeight);
  return call.Run([&] {
    // The engine answers the best frame rate of its capabilities for the size.
    std::string id = FixedText(pstCamera->szCameraID, kCameraIdSize);
    const int32_t count = Capture().NumberOfCapabilities(id.c_str(), static_cast<uint32_t>(id.size()));
    if (count < 0) {
      OVX_API_ERROR("QueryCameraCapability failed with:(%d) !", count);
      // EngineError() is never 0, so the failed count cannot be read as success.
      return EngineError();
    }
    // Stays 0 when no capability has exactly this size, and the call still succeeds. With 1280x720
    // at 10 and 30 fps and 1920x1080 at 60, a query for 1280x720 gives 30.
    uint32_t best = 0;
    for (int32_t i = 0; i < count; ++i) {
      ovx_engine::CaptureCapability capability;
      // A capability that cannot be read is passed over, so one bad entry does not spoil the
      // answer from the others.
      if (Capture().GetCaptureCapability(id.c_str(), static_cast<uint32_t>(id.size()), static_cast<uint32_t>(i),
                                         capability) == 0 &&
          capability.width == uiWidth && capability.height == uiHeight && capability.max_fps > best) {
        best = capability.max_fps;
      }
    }
    *puiFrameRate = best;
    call.Out("uiCapFrameRate", best);
    return 0;
  });
}

}  // extern "C"
