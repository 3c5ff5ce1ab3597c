// Encoder parameters: the codec settings, and the channel's network-adaptation record they fill.
#include "api/encoder_params.h"
#include "api/call_frame.h"
#include "api/encoder_params_lines.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "video_engine/interfaces/vie_base.h"

using namespace ovx_api;

extern "C" {

// Checks and registers the codec settings, then derives the channel's NetATE record from them.
// pstParams is used by reference, so a default ladder is filled into the caller's structure.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_ENC_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("%s pstParams is NULL, failed!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  EncParamsLines(*pstParams, ArgumentLines{call});
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    OVX_V_ENC_PARAMS_MCU& p = *pstParams;
    // Remembered before DefaultLadder works on p, because bAutoResolutionArch must tell further
    // down whether the caller left the ladder open.
    const bool default_ladder = p.uiResolutionLevel == 0;
    if (default_ladder) DefaultLadder(p);
    const Enc::SentSizes sent = TakeSentSizes(p);
    if (int32_t r = CheckEncParams(encoder, p)) return r;
    LadderLines(p);
    // The new sizes are in place while the codec is registered. If that fails, the old ones
    // return, so the encoder does not keep sizes from settings that were refused.
    const Enc::SentSizes previous = encoder.stSentSizes;
    encoder.stSentSizes = sent;
    if (int32_t r = SetVideoEncParams(encoder, p)) {
      encoder.stSentSizes = previous;
      return r;
    }
    if (int32_t r = ReapplyComplexity(encoder)) return r;
    // The transport's ladder and size are the ones coded.
    const OVX_V_ENC_PARAMS_MCU coded = WithSentSizes(encoder, p);
    // Read again: the codec registration has stored its bit rates in the record meanwhile.
    OVX_V_NetATE_SEND_PARAMS_STRU netate = ReadNetATE(encoder);
    netate.bAutoResolutionArch = default_ladder ? 1 : 0;
    netate.uiResolutionLevel = p.uiResolutionLevel;
    // Bounded by the ladder's level count and by the array size. Sizes come from the coded set,
    // frame rates from the caller's.
    for (uint32_t i = 0; i < p.uiResolutionLevel && i < kMaxLevels; ++i) {
      netate.stResolutionArch[i].uiWidth = coded.stResolutionArch[i].uiWidth;
      netate.stResolutionArch[i].uiHeight = coded.stResolutionArch[i].uiHeight;
      netate.stResolutionArch[i].uiMinFrameRate = p.stResolutionArch[i].uiMinFramerate;
      netate.stResolutionArch[i].uiMaxFrameRate = p.stResolutionArch[i].uiMaxFramerate;
    }
    netate.uiMaxPktLen = p.uiMaxPktLen > kMaxNetATEPacket ? kMaxNetATEPacket : p.uiMaxPktLen;
    netate.eProtectType = static_cast<uint32_t>(p.eAntiPktLoss);
    netate.ucPayloadType = static_cast<uint8_t>(p.uiPayloadType);
    netate.hEncHandle = &encoder;
    // The cast drops the fraction: 29.97 becomes 29.
    netate.uiFrameRate = static_cast<uint32_t>(p.fFrameRate);
    netate.uiWidth = coded.uiWidth;
    netate.uiHeight = coded.uiHeight;
    // The codec family of the packetiser: SVC is H.264 too.
    if (p.eCodecType == OVX_V_ENCODER_H264_SW_MCU || p.eCodecType == OVX_V_ENCODER_H264_HW_MCU ||
        p.eCodecType == OVX_V_ENCODER_SVC_SW_MCU) {
      netate.eCodecType = 1;
    } else {
      netate.eCodecType = 2;
      // The RTP type comes from the stored H.265 settings, so one set earlier through
      // OVX_V_Encoder_SetH265Params_MCU is carried along. For H.264 the field keeps the value that
      // was read.
      netate.eH265RtpType = static_cast<uint32_t>(encoder.stH265Params.eRtpType);
    }
    netate.eChannelType = encoder.eChannelType == OVX_V_DATATYPE_ONLY_RTP_MCU ? 1 : 0;
    // Modes 1 and 2 are passed on and other values become 0, so a 3 ends up as 0.
    netate.eStreamMode = (p.eChannelMode == 1 || p.eChannelMode == 2) ? static_cast<uint32_t>(p.eChannelMode) : 0;
    netate.bDataChannel = p.bDataChannel;
    WriteNetATE(encoder, netate);
    Base().SetNetATERtpExtHeader(encoder.iChannelId, p.bRtpExtHeader != 0);
    Base().SetPaddingSwitch(encoder.iChannelId, static_cast<int32_t>(p.bPaddingSwitch));
    // Set at the end, so a first call that fails on the way leaves it false. Starting a media
    // channel, reading the parameters and forcing a key frame depend on it.
    encoder.bParamsSet = true;
    return 0;
  });
}

// Copies out the stored parameters. An RTCP-only channel is refused, and so is an encoder whose
// parameters have not been set yet.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_ENC_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    if (!encoder.bParamsSet) {
      OVX_API_ERROR("OVX_V_Encoder_SetParams_MCU first!");
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    *pstParams = encoder.stEncParams;
    EncParamsLines(*pstParams, ResultLines{call});
    LadderLines(*pstParams);
    return 0;
  });
}

}  // extern "C"
