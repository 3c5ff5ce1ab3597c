/*
 * Passes the fields of the encoder's parameter structs, one at a time, to a callable named line,
 * together with the field's name as text. What happens to a pair is up to that callable, so the
 * same listing serves argument and result logging. The templates only read the records and return
 * nothing, and the order of their statements is the order of the output. LadderLines stands apart:
 * it takes no callable and writes the resolution entries straight to the info log.
 */
#pragma once
// The argument and result lines of the encoder's parameter records.
#include "api/api_log.h"
#include "api/encoder_params.h"

namespace ovx_api {

// Every named field of each record, in the record's order, on argument or result lines.
template <typename Lines>
void EncParamsLines(const OVX_V_ENC_PARAMS_MCU& p, Lines&& line) {
  line("eChannelPriority", p.eChannelPriority);
  line("eChannelMode", p.eChannelMode);
  line("bDataChannel", p.bDataChannel);
  line("eCodecType", p.eCodecType);
  line("eCodecDataType", p.eCodecDataType);
  line("uiPayloadType", p.uiPayloadType);
  line("uiEncQuality", p.uiEncQuality);
  line("eEffectPriority", p.eEffectPriority);
  // Only the number of resolution entries is passed here; the entries themselves come from
  // LadderLines, which a caller has to run separately.
  line("uiResolutionLevel", p.uiResolutionLevel);
  line("uiKeyInterval", p.uiKeyInterval);
  line("uiWidth", p.uiWidth);
  line("uiHeight", p.uiHeight);
  line("fFrameRate", p.fFrameRate);
  line("eRCType", p.eRCType);
  line("uiBitRate", p.uiBitRate);
  line("uiMaxBitRate", p.uiMaxBitRate);
  line("uiSendBitRate", p.uiSendBitRate);
  line("uiMaxPktLen", p.uiMaxPktLen);
  line("bRtpExtHeader", p.bRtpExtHeader);
  line("eAntiPktLoss", p.eAntiPktLoss);
  line("bMirrorY", p.bMirrorY);
  line("bExternalResample", p.bExternalResample);
  line("bExternalStreamCtrl", p.bExternalStreamCtrl);
  line("bInternalBtrCtrl", p.bInternalBtrCtrl);
  line("bPaddingSwitch", p.bPaddingSwitch);
}
// The loop stops at the smaller of uiResolutionLevel and kMaxLevels, so a level count that is too
// large cannot push the index past kMaxLevels - 1. A count of 0 logs nothing.
inline void LadderLines(const OVX_V_ENC_PARAMS_MCU& p) {
  for (uint32_t i = 0; i < p.uiResolutionLevel && i < kMaxLevels; ++i) {
    const OVX_V_RESOLUTION_ARCH_MCU& l = p.stResolutionArch[i];
    OVX_API_INFO("stResolutionArch[%u]:  framesize[%u*%u] framerate[%u~%u]", i, l.uiWidth, l.uiHeight, l.uiMinFramerate,
                 l.uiMaxFramerate);
  }
}
// The callable must accept the type of every member passed to it. The text is typed by hand next
// to the member, so renaming a field means changing both.
template <typename Lines>
void H264ParamsLines(const OVX_V_H264_PARAMS_MCU& h, Lines&& line) {
  line("eRtpType", h.eRtpType);
  line("bSvcPasciNal", h.bSvcPasciNal);
  line("eProfile", h.eProfile);
  line("bCabac", h.bCabac);
  line("uiSliceBytes", h.uiSliceBytes);
  line("uiPeakRatio", h.uiPeakRatio);
  line("uiScalePNum", h.uiScalePNum);
  line("bEnableEmptyFrame", h.bEnableEmptyFrame);
  line("iShortTermRefFrmCnt", h.iShortTermRefFrmCnt);
  line("iLongTermRefFrmCnt", h.iLongTermRefFrmCnt);
  line("iLongTermRefFrmInterval", h.iLongTermRefFrmInterval);
  line("bEnableLtrf", h.bEnableLtrf);
}
// eRtpType and uiPeakRatio appear under the same names in H264ParamsLines, so the output alone
// does not tell which record they came from.
template <typename Lines>
void H265ParamsLines(const OVX_V_H265_PARAMS_MCU& h, Lines&& line) {
  line("eRtpType", h.eRtpType);
  line("uiPeakRatio", h.uiPeakRatio);
  line("uiWppThreadNum", h.uiWppThreadNum);
  line("eQualityLevel", h.eQualityLevel);
  line("iHierarchical", h.iHierarchical);
  line("bTransformSkipOn", h.bTransformSkipOn);
  line("bSkipStaticFrameOn", h.bSkipStaticFrameOn);
  line("iTemporallayerNum", h.iTemporallayerNum);
}
// uiMaxBitRate is also a name in EncParamsLines; here it is the value held in the ARS record.
template <typename Lines>
void ArsParamsLines(const OVX_V_ARS_PARAMS_MCU& a, Lines&& line) {
  line("bCtrlResolution", a.bCtrlResolution);
  line("bMotiondetect", a.bMotiondetect);
  line("bCtrlFrameRate", a.bCtrlFrameRate);
  line("bCtrlFec", a.bCtrlFec);
  line("bDateTrafficShaping", a.bDateTrafficShaping);
  line("uiMaxBitRate", a.uiMaxBitRate);
  line("uiMinBitRate", a.uiMinBitRate);
  line("uiMaxFrameRate", a.uiMaxFrameRate);
  line("uiMinFrameRate", a.uiMinFrameRate);
  line("bBandWidthRiseCtrl", a.bBandWidthRiseCtrl);
}

}  // namespace ovx_api
