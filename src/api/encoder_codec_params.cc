// Encoder parameters: the H.264 and H.265 settings.
#include "api/call_frame.h"
#include "api/codec_bindings.h"
#include "api/encoder_params.h"
#include "api/encoder_params_lines.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "video_engine/interfaces/vie_codec.h"

using namespace ovx_api;

extern "C" {

// Stores the H.264 settings in the encoder, and once codec parameters exist, registers those again
// with the new settings before copying the packetising fields to NetATE. The first non-zero result
// ends the call, so a later step can count on the earlier ones.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetH264Params_MCU(OVX_V_HANDLE hEncHandle,
                                                             OVX_V_H264_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // Reference structure is the engine's own choice.
  pstParams->iShortTermRefFrmCnt = 1;
  // These writes go to the caller's own structure and come before the handle is looked up, so the
  // caller sees 1, 0 and 0 in the three fields even when the handle turns out to be bad. The
  // argument lines below also show the forced values.
  pstParams->iLongTermRefFrmCnt = 0;
  pstParams->iLongTermRefFrmInterval = 0;
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  H264ParamsLines(*pstParams, ArgumentLines{call});
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    OVX_V_H264_PARAMS_MCU& h = *pstParams;
    h.bEnableEmptyFrame = h.bEnableEmptyFrame != 0 ? 1 : 0;
    // The flag has just been reduced to 0 or 1, so a caller's 5 counts as 1 here. Empty frames and
    // a non-zero uiScalePNum exclude each other: flag 5 with uiScalePNum 2 is refused, flag 0 with
    // uiScalePNum 2 passes.
    if (h.bEnableEmptyFrame == 1 && h.uiScalePNum != 0) {
      OVX_API_ERROR("pstParams->bEnableEmptyFrame %u pstParams->uiScalePNum %u", h.bEnableEmptyFrame, h.uiScalePNum);
      return OVX_V_ERR_PARAM_MCU;
    }
    if (int32_t r = EncoderChannel_CheckH264Params(hEncHandle, encoder, h)) return r;
    encoder.bH264ParamsSet = true;
    encoder.stH264Params = h;
    if (h.bEnableEmptyFrame) {
      if (int32_t r = EngineResult(Codec().EnableEmptyFrame(encoder.iChannelId, 1),
                                   "EnableEmptyFrame(ChannelId[%d], failed!", encoder.iChannelId))
        return r;
    }
    // Before OVX_V_Encoder_SetParams_MCU has succeeded there are no codec parameters to register
    // again, and the settings just wait in stH264Params. The complexity is applied after the
    // registration, in the same order as in OVX_V_Encoder_SetParams_MCU.
    if (encoder.bParamsSet) {
      OVX_V_ENC_PARAMS_MCU params = encoder.stEncParams;
      if (int32_t r = SetVideoEncParams(encoder, params)) return r;
      if (int32_t r = ReapplyComplexity(encoder)) return r;
    }
    // Read after SetVideoEncParams, because the codec registration stores its bit rates in this
    // record. A copy taken earlier would write the old rates back.
    OVX_V_NetATE_SEND_PARAMS_STRU netate = ReadNetATE(encoder);
    netate.eH264RtpType = static_cast<uint32_t>(h.eRtpType);
    netate.uiScalePNum = h.uiScalePNum;
    netate.bSvcPacsiNal = h.bSvcPasciNal;
    netate.bEnableLtrf = h.bEnableLtrf;
    WriteNetATE(encoder, netate);
    return 0;
  });
}

// Answers from the stored record without asking the engine, so the reference counts come back as
// the setter forced them. The channel type, the bound library and the codec are tested first, and
// a refusal leaves *pstParams untouched.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetH264Params_MCU(OVX_V_HANDLE hEncHandle,
                                                             OVX_V_H264_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    if (!BoundCodecLibraries().h264_encoder) {
      OVX_API_ERROR("OVX_V_ENCODER_H264_SW_MCU and OVX_V_ENCODER_SVC_SW_MCU is not support !");
      return OVX_V_ERR_PARAM_MCU;
    }
    // The codec is the one in the stored encoder parameters. SVC passes too, since it shares the
    // H.264 settings.
    const int32_t codec = encoder.stEncParams.eCodecType;
    if (codec != OVX_V_ENCODER_H264_SW_MCU && codec != OVX_V_ENCODER_H264_HW_MCU && codec != OVX_V_ENCODER_SVC_SW_MCU) {
      OVX_API_ERROR(
          "eCodecType is not OVX_V_ENCODER_H264_SW_MCU or OVX_V_ENCODER_H264_HW_MCU or OVX_V_ENCODER_SVC_SW_MCU!");
      return OVX_V_ERR_PARAM_MCU;
    }
    *pstParams = encoder.stH264Params;
    H264ParamsLines(*pstParams, ResultLines{call});
    return 0;
  });
}

// Follows the H.264 setter with fewer steps: check, store, register the codec again, then hand the
// RTP type to NetATE.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetH265Params_MCU(OVX_V_HANDLE hEncHandle,
                                                             OVX_V_H265_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  H265ParamsLines(*pstParams, ArgumentLines{call});
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    OVX_V_H265_PARAMS_MCU& h = *pstParams;
    if (int32_t r = EncoderChannel_CheckH265Params(hEncHandle, encoder, h)) return r;
    encoder.bH265ParamsSet = true;
    encoder.stH265Params = h;
    // The registration gets a copy, not the encoder's own record.
    OVX_V_ENC_PARAMS_MCU params = encoder.stEncParams;
    if (int32_t r = SetVideoEncParams(encoder, params)) return r;
    // As in the H.264 setter, the record is read after the registration so that the bit rates
    // stored there survive the write.
    OVX_V_NetATE_SEND_PARAMS_STRU netate = ReadNetATE(encoder);
    netate.eH265RtpType = static_cast<uint32_t>(h.eRtpType);
    WriteNetATE(encoder, netate);
    return 0;
  });
}

// Mirrors the H.264 getter: the stored settings are copied out once the channel type, the library
// and the codec have passed.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetH265Params_MCU(OVX_V_HANDLE hEncHandle,
                                                             OVX_V_H265_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    if (!BoundCodecLibraries().h265_encoder) {
      OVX_API_ERROR("OVX_V_ENCODER_H265_SCC_SW_MCU is not support !");
      return OVX_V_ERR_PARAM_MCU;
    }
    if (!IsH265(encoder.stEncParams.eCodecType)) {
      OVX_API_ERROR(
          "eCodecType is not OVX_V_ENCODER_H265_SCC_SW_MCU or OVX_V_ENCODER_H265_HW_MCU or "
          "OVX_V_ENCODER_H265_SCC_AUTO_MCU");
      return OVX_V_ERR_PARAM_MCU;
    }
    *pstParams = encoder.stH265Params;
    H265ParamsLines(*pstParams, ResultLines{call});
    return 0;
  });
}

}  // extern "C"
