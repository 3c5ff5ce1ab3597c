// Encoder parameters: the adaptive send rate, the quality mode and the connect mode of the network adaptation.
#include "api/call_frame.h"
#include "api/encoder_params.h"
#include "api/encoder_params_lines.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "video_engine/interfaces/vie_codec.h"

namespace ovx_api {
namespace {

// Switches the adaptive send rate of the engine's encoder, and what it may adapt, on or off.
int32_t SetArsParams_internal(Enc& encoder, int32_t bEnable, const OVX_V_ARS_PARAMS_MCU& a) {
  const int32_t channel = encoder.iChannelId;
  Codec().EnableMotionDetect(channel, static_cast<int32_t>(a.bMotiondetect));
  if (bEnable == 0) {
    if (int32_t r = EngineResult(Codec().EnableARS(channel, 0), "EnableARS(ChannelId[%d]) failed!", channel)) return r;
    encoder.bArsEnable = false;
    return 0;
  }
  if (int32_t r = EngineResult(Codec().EnableARS(channel, bEnable), "EnableARS(ChannelId[%d]) failed!", channel))
    return r;
  if (encoder.stEncParams.bDataChannel != 0) {
    if (int32_t r = EngineResult(Codec().EnableComplementVideoARS(channel, 1),
                                 "EnableComplementVideoARS(ChannelId[%d]) failed!", channel))
      return r;
  }
  if (int32_t r = EngineResult(Codec().EnableARSCtrlFec(channel, static_cast<int32_t>(a.bCtrlFec)),
                               "EnableARSCtrlFec(ChannelId[%d], bCtrlFec[%u]) failed!", channel, a.bCtrlFec))
    return r;
  if (int32_t r =
          EngineResult(Codec().EnableARSCtrlSize(channel, static_cast<int32_t>(a.bCtrlResolution)),
                       "EnableARSCtrlSize(ChannelId[%d], bCtrlResolution[%u]) failed!", channel, a.bCtrlResolution))
    return r;
  if (int32_t r = EngineResult(Codec().EnableARSCtrlFps(channel, static_cast<int32_t>(a.bCtrlFrameRate)),
                               "bArsCtrlFrameRate(ChannelId[%d], bArsCtrlFrameRate) failed!", channel))
    return r;
  if (int32_t r = EngineResult(Codec().SetARSFramerateRange(channel, a.uiMaxFrameRate, a.uiMinFrameRate),
                               "SetARSFramerateRange(ChannelId[%d], MaxFramerate[%u], uiMinFramerate[%u]) failed!",
                               channel, a.uiMaxFrameRate, a.uiMinFrameRate))
    return r;
  const OVX_V_ENC_PARAMS_MCU p = WithSentSizes(encoder, encoder.stEncParams);
  uint32_t widths[kMaxLevels], heights[kMaxLevels], max_fps[kMaxLevels], min_fps[kMaxLevels];
  const uint32_t count = p.uiResolutionLevel < kMaxLevels ? p.uiResolutionLevel : kMaxLevels;
  for (uint32_t i = 0; i < count; ++i) {
    widths[i] = p.stResolutionArch[i].uiWidth;
    heights[i] = p.stResolutionArch[i].uiHeight;
    max_fps[i] = p.stResolutionArch[i].uiMaxFramerate;
    min_fps[i] = p.stResolutionArch[i].uiMinFramerate;
  }
  if (int32_t r = EngineResult(Codec().SetARSFramesizeRange(channel, count, widths, heights, min_fps, max_fps),
                               "SetARSFramesizeRange(ChannelId[%d]]) failed!", channel))
    return r;
  encoder.stArsParams = a;
  encoder.bArsEnable = true;
  return 0;
}

}  // namespace
}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetArsParams_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable,
                                                            OVX_V_ARS_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pstParams->uiMinFrameRate > pstParams->uiMaxFrameRate) pstParams->uiMinFrameRate = pstParams->uiMaxFrameRate;
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle).In("bEnable", bEnable);
  ArsParamsLines(*pstParams, ArgumentLines{call});
  pstParams->bDateTrafficShaping = pstParams->bDateTrafficShaping != 0 ? 1 : 0;
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    const OVX_V_ARS_PARAMS_MCU& a = *pstParams;
    if (bEnable != 0) {
      if (int32_t r = CheckArsParams(encoder, a)) return r;
    }
    OVX_V_NetATE_SEND_PARAMS_STRU netate = ReadNetATE(encoder);
    if (netate.bAutoResolutionArch == 1) {
      if (a.uiMinBitRate == a.uiMaxBitRate) {
        encoder.stEncParams.uiResolutionLevel = 1;
        encoder.stEncParams.stResolutionArch[0].uiWidth = encoder.stEncParams.uiWidth;
        encoder.stEncParams.stResolutionArch[0].uiHeight = encoder.stEncParams.uiHeight;
        encoder.stSentSizes.auiLadderWidth[0] = encoder.stSentSizes.uiWidth;
        encoder.stSentSizes.auiLadderHeight[0] = encoder.stSentSizes.uiHeight;
        const OVX_V_ENC_PARAMS_MCU coded = WithSentSizes(encoder, encoder.stEncParams);
        netate.uiResolutionLevel = 1;
        netate.stResolutionArch[0].uiWidth = coded.stResolutionArch[0].uiWidth;
        netate.stResolutionArch[0].uiHeight = coded.stResolutionArch[0].uiHeight;
      }
      for (uint32_t i = 0; i < netate.uiResolutionLevel && i < kMaxLevels; ++i) {
        netate.stResolutionArch[i].uiMinFrameRate = a.uiMinFrameRate;
        netate.stResolutionArch[i].uiMaxFrameRate = a.uiMaxFrameRate;
      }
    }
    if (int32_t r = SetArsParams_internal(encoder, bEnable, a)) return r;
    if (a.bCtrlFrameRate == 0) {
      const uint32_t fps = static_cast<uint32_t>(encoder.stEncParams.fFrameRate);
      for (uint32_t i = 0; i < netate.uiResolutionLevel && i < kMaxLevels; ++i) {
        netate.stResolutionArch[i].uiMinFrameRate = fps;
        netate.stResolutionArch[i].uiMaxFrameRate = fps;
      }
    }
    netate.bEnableARS = bEnable != 0 ? 1 : 0;
    netate.uiMaxBandWidth = a.uiMaxBitRate;
    netate.uiMinBandWidth = a.uiMinBitRate;
    netate.bECAutoCtrl = a.bCtrlFec;
    netate.bDateTrafficShaping = a.bDateTrafficShaping;
    netate.bMotionDetect = a.bMotiondetect;
    netate.bBandWidthRiseCtrl = a.bBandWidthRiseCtrl;
    WriteNetATE(encoder, netate);
    if (bEnable != 0 && encoder.bParamsSet) {
      OVX_V_ENC_PARAMS_MCU params = encoder.stEncParams;
      if (int32_t r = SetVideoEncParams(encoder, params)) return r;
      if (int32_t r = ReapplyComplexity(encoder)) return r;
    }
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetArsParams_MCU(OVX_V_HANDLE hEncHandle, int32_t* pbEnable,
                                                            OVX_V_ARS_PARAMS_MCU* pstParams) {
  if (pbEnable == nullptr || pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    *pstParams = encoder.stArsParams;
    *pbEnable = encoder.bArsEnable ? 1 : 0;
    call.Out("bEnable", *pbEnable);
    ArsParamsLines(*pstParams, ResultLines{call});
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetQulityModeParams_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable,
                                                                   OVX_V_QUALITY_MODE_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle)
      .In("bEnable", bEnable)
      .In("uiResolutionLevel", static_cast<uint32_t>(pstParams->uiResolutionLevel));
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    OVX_V_NetATE_SEND_PARAMS_STRU netate = ReadNetATE(encoder);
    // Switching the quality mode off needs no table.
    if (bEnable == 0) {
      netate.bQualityMode = 0;
      WriteNetATE(encoder, netate);
      return 0;
    }
    const uint32_t levels = pstParams->uiResolutionLevel;
    if (levels == 0 || levels > kMaxLevels) {
      OVX_API_ERROR("uiResolutionLevel:%u is error!", levels);
      return OVX_V_ERR_PARAM_MCU;
    }
    for (uint32_t i = 0; i < levels; ++i) {
      const uint32_t min_rate = pstParams->qmRateArch[i].uiMinQmRate;
      const uint32_t max_rate = pstParams->qmRateArch[i].uiMaxQmRate;
      OVX_API_INFO("qmRateArch[%u]:  uiMinQmRate-%u, uiMaxQmRate-%u", i, min_rate, max_rate);
      if (max_rate < min_rate) {
        OVX_API_ERROR("uiMinQmRate:%u is greater than uiMaxQmRate:%u!", min_rate, max_rate);
        return OVX_V_ERR_PARAM_MCU;
      }
      if (min_rate < kMinKbps) {
        OVX_API_ERROR("uiMinQmRate:%u is less than MIN_ARS_BIT_RATE:%u", min_rate, kMinKbps);
        return OVX_V_ERR_PARAM_MCU;
      }
      if (max_rate > kMaxArsKbps) {
        OVX_API_ERROR("uiMinQmRate:%u is greater than MAX_ARS_BIT_RATE:%u", max_rate, kMaxArsKbps);
        return OVX_V_ERR_PARAM_MCU;
      }
    }
    netate.bQualityMode = 1;
    for (uint32_t i = 0; i < kMaxLevels; ++i) {
      netate.stResolutionArch[i].uiMinQmRate = pstParams->qmRateArch[i].uiMinQmRate;
      netate.stResolutionArch[i].uiMaxQmRate = pstParams->qmRateArch[i].uiMaxQmRate;
    }
    WriteNetATE(encoder, netate);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetConnectMode_MCU(OVX_V_HANDLE hEncHandle, uint32_t eConnectMode) {
  if (eConnectMode > 1) {
    OVX_API_ERROR("eConnectMode is invalid, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle).In("eConnectMode", eConnectMode);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    OVX_V_NetATE_SEND_PARAMS_STRU netate = ReadNetATE(encoder);
    netate.eConnectMode = eConnectMode;
    WriteNetATE(encoder, netate);
    return 0;
  });
}

}  // extern "C"
