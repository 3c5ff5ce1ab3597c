// The codecs this library offers, and the background-segmentation algorithm's operations.
#include <cstring>

#include "api/call_frame.h"
#include "api/codec_bindings.h"
#include "api/conversions.h"
#include "api/internal.h"
#include "video_coding/video_codec.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_processing/segmentation/bg_segment.h"

namespace ovx_api {
namespace {

// Eight is exactly the longest list BuildCodecList can produce: two H.264 encoder entries, two
// H.264 decoder entries, one each for the H.265 encoder and decoder, and two hardware entries. A
// new entry needs a larger value here, since add() silently drops whatever does not fit.
constexpr int kMaxCodecs = 8;
constexpr int32_t kHardwareH265Bit = 0x1000;
// Entries of the coding module's built-in codec list.
constexpr uint8_t kH264EncoderEntries[] = {0, 5};
constexpr uint8_t kH264DecoderEntries[] = {8, 13};
constexpr uint8_t kH265EncoderEntry = 23;
constexpr uint8_t kH265DecoderEntry = 24;
constexpr uint8_t kHardwareEntry = 19;
constexpr uint8_t kHardwareH265Entry = 31;

// Maps the caller's codec index to an entry of the coding module. Only the first uiCodecNum
// elements are meaningful; a shorter rebuild leaves old values behind them.
uint8_t codec_list[kMaxCodecs];

// Rewrites the list from the start, so repeated calls do not accumulate entries, and stores the
// count once the entries are in place. With only the H.264 encoder and H.265 decoder bound and no
// hardware bit, the list is {0, 5, 24} and the count 3. The order of the blocks fixes the indexes
// callers see.
void BuildCodecList() {
  uint32_t count = 0;
  auto add = [&](uint8_t entry) {
    if (count < kMaxCodecs) codec_list[count++] = entry;
  };
  if (BoundCodecLibraries().h264_encoder) {
    for (uint8_t entry : kH264EncoderEntries) add(entry);
  }
  if (BoundCodecLibraries().h264_decoder) {
    for (uint8_t entry : kH264DecoderEntries) add(entry);
  }
  if (BoundCodecLibraries().h265_encoder) add(kH265EncoderEntry);
  if (BoundCodecLibraries().h265_decoder) add(kH265DecoderEntry);
  // The hardware answer is a bit mask, so only this bit is tested. It adds the first hardware
  // entry by itself, but the second also needs the H.265 encoder library to be bound.
  if ((Context().vie.pViECodec->IsSupportHardCodec(1) & kHardwareH265Bit) != 0) {
    add(kHardwareEntry);
    if (BoundCodecLibraries().h265_encoder) add(kHardwareH265Entry);
  }
  Context().uiCodecNum = count;
}

}  // namespace
}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetCodecCount_MCU(uint32_t* puiCount) {
  if (!EngineInited()) return OVX_V_ERR_NOT_INITED_MCU;
  if (puiCount == nullptr) {
    OVX_API_ERROR("puiCount is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  return call.Run([&] {
    // Rebuilt on every call, so the count reflects the libraries and hardware present now; indexes
    // obtained before this call may then name other codecs.
    BuildCodecList();
    *puiCount = Context().uiCodecNum;
    call.Out("*puiCount", *puiCount);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_EnumCodec_MCU(uint32_t uiIndex, OVX_V_CODEC_INFO_MCU* pstCodec) {
  if (pstCodec == nullptr) {
    OVX_API_ERROR("pstCodec is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("uiIndex", uiIndex).In("pstCodec", pstCodec);
  return call.Run([&] {
    // Lets a caller enumerate without asking for the count first. A list that already has entries
    // is reused, which keeps indexes stable from one enumeration call to the next.
    if (Context().uiCodecNum == 0) BuildCodecList();
    const uint32_t count = Context().uiCodecNum;
    if (count == 0) {
      OVX_API_ERROR("uiCodecNum(%u)!", count);
      return OVX_V_ERR_PARAM_MCU;
    }
    if (uiIndex >= count) {
      OVX_API_ERROR("Codec index(%u) >= total codec num(%u)!", uiIndex, count);
      return OVX_V_ERR_PARAM_MCU;
    }
    ovx_engine::VideoCodec codec;
    // The index is a position in the list, not a module entry: with {0, 5, 24}, index 2 asks for
    // entry 24.
    if (Context().vie.pViECodec->GetCodec(codec_list[uiIndex], codec) != 0) {
      OVX_API_ERROR("GetCodec(uiCodecIndex[%u]) failed!", uiIndex);
      OVX_API_ERROR("GetCodecFromInnerEngine fail!");
      return EngineError();
    }
    // Cleared only after the lookup succeeds, so the earlier failures leave the caller's record
    // untouched.
    std::memset(pstCodec, 0, sizeof(*pstCodec));
    int32_t type = 0;
    if (CodecTypeConversionFrom(static_cast<int32_t>(codec.codecType), &type) != 0) {
      // The record still gets a valid type value here, so callers must go by the return code and
      // not by eCodecType.
      pstCodec->eCodecType = OVX_V_ENCODER_H264_SW_MCU;
      OVX_API_ERROR("Convert internal codec capabilty to interface failed!");
      OVX_API_ERROR("GetCodecFromInnerEngine fail!");
      return OVX_V_ERR_PARAM_MCU;
    }
    pstCodec->eCodecType = type;
    const bool h265 = type == OVX_V_ENCODER_H265_SCC_SW_MCU || type == OVX_V_ENCODER_H265_SCC_AUTO_MCU ||
                      type == OVX_V_DECODER_H265_SW_MCU || type == OVX_V_DECODER_H265_MCU ||
                      type == OVX_V_DECODER_H265_INTEL_MCU;
    // This type is not part of the h265 test, so without its own branch its limits would be read
    // from the H.264 settings instead of the general width and height.
    if (type == OVX_V_ENCODER_H265_HW_MCU) {
      pstCodec->uiMaxWidth = codec.width;
      pstCodec->uiMaxHeight = codec.height;
    } else if (h265) {
      pstCodec->uiMaxWidth = codec.codecSpecific.H265.maxWidth;
      pstCodec->uiMaxHeight = codec.codecSpecific.H265.maxHeight;
    } else {
      // Every remaining type lands here, so a new H.265 type has to be added to the h265 test
      // above.
      pstCodec->uiMaxWidth = codec.codecSpecific.H264.maxWidth;
      pstCodec->uiMaxHeight = codec.codecSpecific.H264.maxHeight;
    }
    pstCodec->uiMaxFps = codec.maxFramerate;
    call.Out("eCodecType", pstCodec->eCodecType)
        .Out("uiMaxFps", pstCodec->uiMaxFps)
        .Out("uiMaxWidth", pstCodec->uiMaxWidth)
        .Out("uiMaxHeight", pstCodec->uiMaxHeight);
    return 0;
  });
}

// The background segmentation runs in a helper program of the application's, with its model; the machine's
// inference modes are not probed here, so the ability mask stays 0 and loading trusts the caller's mode.
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetAlgoAbility_MCU(OVX_V_ALGO_ABILITY_MCU* pstAlgoAbility) {
  if (pstAlgoAbility == nullptr) {
    OVX_API_ERROR("pstAlgoAbility is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("uiAlgoMask", pstAlgoAbility->uiAlgoMask);
  return call.Run([&] {
    // Other algorithm bits are ignored and the call still succeeds; without this bit the ability
    // mask keeps the caller's value.
    if ((pstAlgoAbility->uiAlgoMask & OVX_V_ALGO_BACKGROUND_PROCESS_MCU) != 0) {
      pstAlgoAbility->uiBackgroundProcessAbilityMask = 0;
    }
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_AlgoInit_MCU(OVX_V_ALGO_INIT_PARAMS_MCU* pstAlgoInitParams) {
  if (pstAlgoInitParams == nullptr) {
    OVX_API_ERROR("pstAlgoInitParams is NULL.");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("uiAlgoMask", pstAlgoInitParams->uiAlgoMask)
      .In("uiBPAbilityMask", static_cast<uint32_t>(pstAlgoInitParams->uiBPAbilityMask));
  return call.Run([&] {
    if ((pstAlgoInitParams->uiAlgoMask & OVX_V_ALGO_BACKGROUND_PROCESS_MCU) == 0) return 0;
    // One of the two modes is enough, and the whole mask is passed on to the loader.
    if ((pstAlgoInitParams->uiBPAbilityMask & (OVX_V_BP_INFER_MODE_1_MCU | OVX_V_BP_INFER_MODE_2_MCU)) == 0) {
      OVX_API_ERROR("Unsupported BP infer mode.");
      return OVX_V_ERR_UNSUPPORTED_MODE_MCU;
    }
    // The order must match the loader's arguments: model, segmentation program, coordinate
    // directory.
    const char* directories[] = {pstAlgoInitParams->pszBPModelDirectory, pstAlgoInitParams->pszSegProcDirectory,
                                 pstAlgoInitParams->pszSegCoordDirectory};
    char canonical[3][512] = {};
    for (int i = 0; i < 3; ++i) {
      // All three paths must pass before anything is loaded, so a bad one leaves the segmentation
      // service untouched.
      if (!CheckPath(canonical[i], sizeof(canonical[i]), FixedText(directories[i], 512).c_str())) {
        OVX_API_ERROR("CheckPath(BackgroundProcess) failed.");
        return OVX_V_ERR_PARAM_MCU;
      }
    }
    const int32_t loaded = ovx_engine::SegmentationService::Instance().LoadSegResources(
        canonical[0], canonical[1], canonical[2], pstAlgoInitParams->uiBPAbilityMask);
    if (loaded != 0) OVX_API_ERROR("LoadBPResources failed");
    return loaded;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_AlgoUninit_MCU(uint32_t uiAlgoMask) {
  ApiCall call(__func__);
  call.In("uiAlgoMask", uiAlgoMask);
  return call.Run([&] {
    if ((uiAlgoMask & OVX_V_ALGO_BACKGROUND_PROCESS_MCU) == 0) return 0;
    // Any unload failure is reported as -1, whereas initialisation hands back the loader's own
    // code.
    return ovx_engine::SegmentationService::Instance().UnloadSegResources() != 0 ? -1 : 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_ShowSettingsDialogBox_MCU(OVX_V_HANDLE hCapHandle, void* pParentWnd) {
  ApiCall call(__func__);
  call.In("hCapHandle", hCapHandle).In("pParentWnd", pParentWnd);
  return call.With<VideoCaptureHandle>(hCapHandle, [&](VideoCaptureHandle& capture) {
    // Other capture types get a handle error, which lets callers tell a wrong kind of handle from
    // a camera without a dialog.
    if (capture.eCaptureType != OVX_V_CAPTURE_CAMERA) {
      OVX_API_ERROR("eCaptureType(%u) is notOVX_V_CAPTURE_CAMERA ", capture.eCaptureType);
      return OVX_V_ERR_HANDLE_MCU;
    }
    // The capture interface offers no settings dialog.
    OVX_API_ERROR("Capture Settings(%s) failed!", "dialog");
    return OVX_V_ERR_NOT_SUPPORTED_MCU;
  });
}

}  // extern "C"
