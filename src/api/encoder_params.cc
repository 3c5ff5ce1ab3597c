// Encoder parameters: the codec settings and the channel's network-adaptation record.
#include <cmath>
#include <cstdio>

#include "api/call_frame.h"
#include "api/codec_bindings.h"
#include "api/conversions.h"
#include "api/encoder_family.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "netate/netate.h"
#include "netate/objects.h"
#include "video_coding/video_codec.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"

namespace ovx_api {
namespace {

using ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU;
constexpr const char* kTag = "Dfx_0_Bs_Enc";
constexpr uint32_t kMinKbps = 12;
constexpr uint32_t kMaxKbps = 30000;
constexpr uint32_t kMaxArsKbps = 8000;
constexpr uint32_t kMaxArsFps = 30;
constexpr uint32_t kMinPacket = 400;
constexpr uint32_t kMaxPacket = 2000;
constexpr uint32_t kMaxNetATEPacket = ovx_v_netate::kMaxRtpPacketBytes;
constexpr uint32_t kMaxLevels = ovx_v_netate::kMaxResolutionLevels;
constexpr uint64_t kMinArea = 90 * 90;
constexpr uint64_t kMaxH265SoftArea = 33423360;
constexpr int kMaxIntelEncoders = 2;
constexpr uint32_t kMaxScalePNum = 3;
constexpr uint32_t kMinSliceBytes = 100;

bool IsH265(int32_t codec) {
  return codec == OVX_V_ENCODER_H265_SCC_SW_MCU || codec == OVX_V_ENCODER_H265_HW_MCU ||
         codec == OVX_V_ENCODER_H265_SCC_AUTO_MCU;
}
bool IsHardware(int32_t codec) {
  return codec == OVX_V_ENCODER_H264_HW_MCU || codec == OVX_V_ENCODER_H265_HW_MCU ||
         codec == OVX_V_ENCODER_H265_SCC_AUTO_MCU;
}

struct SizeRule {
  uint32_t max_width;
  uint32_t max_height;
  bool area_only;
};
SizeRule SizeRuleOf(int32_t codec) {
  if (codec == OVX_V_ENCODER_SVC_SW_MCU) return {1920, 1088, false};
  if (codec == OVX_V_ENCODER_H265_HW_MCU || codec == OVX_V_ENCODER_H265_SCC_AUTO_MCU) return {7680, 4352, false};
  if (codec == OVX_V_ENCODER_H265_SCC_SW_MCU) return {0, 0, true};
  return {3840, 2176, false};
}

bool SizeOk(int32_t codec, uint32_t width, uint32_t height) {
  const SizeRule rule = SizeRuleOf(codec);
  if (rule.area_only) {
    const uint64_t area = static_cast<uint64_t>(width) * height;
    return area >= kMinArea && area <= kMaxH265SoftArea;
  }
  return width >= 90 && width <= rule.max_width && height >= 90 && height <= rule.max_height;
}

constexpr uint32_t kMinSide = 90;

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
void LadderLines(const OVX_V_ENC_PARAMS_MCU& p) {
  for (uint32_t i = 0; i < p.uiResolutionLevel && i < kMaxLevels; ++i) {
    const OVX_V_RESOLUTION_ARCH_MCU& l = p.stResolutionArch[i];
    OVX_API_INFO("stResolutionArch[%u]:  framesize[%u*%u] framerate[%u~%u]", i, l.uiWidth, l.uiHeight, l.uiMinFramerate,
                 l.uiMaxFramerate);
  }
}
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

// The picture size of the codec, with the error line of the side that is out of range (the screen-content
// encoder only limits the area, given as the sizes that bound it).
bool CheckPictureSize(int32_t codec, uint32_t width, uint32_t height) {
  if (SizeOk(codec, width, height)) return true;
  const SizeRule rule = SizeRuleOf(codec);
  if (rule.area_only) {
    OVX_API_ERROR("input width(%u) or height(%u) is invalid! Range[%u*%u, %u*%u]", width, height, kMinSide, kMinSide,
                  3840u, 2176u);
  } else if (width < kMinSide || width > rule.max_width) {
    OVX_API_ERROR("%s Width([%u) is invalid !Range[%u, %u]", kTag, width, kMinSide, rule.max_width);
  } else if (codec == OVX_V_ENCODER_H265_HW_MCU || codec == OVX_V_ENCODER_H265_SCC_AUTO_MCU) {
    OVX_API_WARN("check ecodecType H265 width height");
    OVX_API_ERROR("%s Height(%u) is invalid !Range[%u, %u] 4", kTag, height, kMinSide, rule.max_height);
  } else {
    OVX_API_ERROR("%s Height(%u) is invalid !Range[%u, %u]", kTag, height, kMinSide, rule.max_height);
  }
  return false;
}

// A ladder entry: the H.265 encoders limit only its area, the H.264 ones each side as for the picture.
bool CheckLadderSize(int32_t codec, uint32_t width, uint32_t height) {
  if (!IsH265(codec)) return CheckPictureSize(codec, width, height);
  if (SizeOk(OVX_V_ENCODER_H265_SCC_SW_MCU, width, height)) return true;
  const bool hardware = codec != OVX_V_ENCODER_H265_SCC_SW_MCU;
  OVX_API_ERROR("%s Width([%u) or Height(%u) is invalid !Range[%u*%u, %u*%u]", kTag, width, height, kMinSide, kMinSide,
                hardware ? 7680u : 3840u, hardware ? 4352u : 2176u);
  return false;
}

uint32_t Align16(uint32_t value) { return (value + 15) / 16 * 16; }

// The SVC encoder codes whole macroblocks only: its sizes are raised to multiples of 16.
bool CodecNeedsAlign16(int32_t codec) {
  return codec != OVX_V_ENCODER_H264_SW_MCU && codec != OVX_V_ENCODER_H264_HW_MCU &&
         codec != OVX_V_ENCODER_H265_SCC_SW_MCU && codec != OVX_V_ENCODER_H265_HW_MCU &&
         codec != OVX_V_ENCODER_H265_SCC_AUTO_MCU;
}

int32_t CheckEncParams(const Enc& encoder, OVX_V_ENC_PARAMS_MCU& p) {
  if (RtcpOnly(encoder)) {
    OVX_API_ERROR("%s Enc Channel(%d) is Rtcp Status Channel", kTag, encoder.iChannelId);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (p.eChannelMode < 0 || p.eChannelMode > 3) {
    OVX_API_WARN("%s Enc Channel(%d) input params is invaild:%d", kTag, encoder.iChannelId, p.eChannelMode);
  }
  const int32_t codec = p.eCodecType;
  if (codec != OVX_V_ENCODER_H264_SW_MCU && codec != OVX_V_ENCODER_H264_HW_MCU && codec != OVX_V_ENCODER_SVC_SW_MCU &&
      !IsH265(codec)) {
    OVX_API_ERROR("%s CodecType(%d) is invalid !", kTag, codec);
    return OVX_V_ERR_PARAM_MCU;
  }
  if ((codec == OVX_V_ENCODER_H264_SW_MCU || codec == OVX_V_ENCODER_SVC_SW_MCU) &&
      !BoundCodecLibraries().h264_encoder) {
    OVX_API_ERROR("OVX_V_ENCODER_H264_SW_MCU and OVX_V_ENCODER_SVC_SW_MCU is not support !");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (codec == OVX_V_ENCODER_H265_SCC_SW_MCU && !BoundCodecLibraries().h265_encoder) {
    OVX_API_ERROR("OVX_V_ENCODER_H265_SCC_SW_MCU is not support !");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (codec == OVX_V_ENCODER_H265_HW_MCU || codec == OVX_V_ENCODER_H265_SCC_AUTO_MCU) {
    if (p.bDataChannel == 0) {
      OVX_API_ERROR("only data channel supports codecType[%d]", codec);
      return OVX_V_ERR_PARAM_MCU;
    }
    if (Codec().IsSupportHardCodec(1) == 0) {
      OVX_API_ERROR("OVX_V_ENCODER_H265_SCC_AUTO_MCU or OVX_V_ENCODER_H265_HW_MCU is not supported!");
      return OVX_V_ERR_PARAM_MCU;
    }
  }
  if (p.uiPayloadType == 0 || p.uiPayloadType > 127) {
    OVX_API_ERROR("%s PayloadType(%u) is invalid !Range[%d, %d]", kTag, p.uiPayloadType, 1, 127);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (encoder.bPrivateFecSet && (p.uiPayloadType == encoder.uiFecPktPT || p.uiPayloadType == encoder.uiRedPktPT)) {
    OVX_API_ERROR("stEncParams.uiPayloadType(%u) is equal to uiFecPktPT(%u) or uiRedPktPT(%u)", p.uiPayloadType,
                  encoder.uiFecPktPT, encoder.uiRedPktPT);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (IsHardware(codec)) {
    const int others = CountOtherHandles(Context().pstEncHandle, encoder,
                                         [](const Enc& other) { return IsHardware(other.stEncParams.eCodecType); });
    if (others >= kMaxIntelEncoders) {
      OVX_API_ERROR("%s Intel encode channel can't create more than (%d)", kTag, kMaxIntelEncoders);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    if (codec == OVX_V_ENCODER_H264_HW_MCU) {
      OVX_API_ERROR("%s Windows Hardware Codec is not surpport!", kTag);
      return OVX_V_ERR_PARAM_MCU;
    }
  }
  if (p.eChannelPriority < 0 || p.eChannelPriority > 2) {
    OVX_API_ERROR("%s eChannelPriority[%d]  is invalid", kTag, p.eChannelPriority);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (p.uiMaxPktLen < kMinPacket || p.uiMaxPktLen > kMaxPacket) {
    OVX_API_ERROR("%s uiMaxPktLen[%u] size is invalid!Range[%u, %u]", kTag, p.uiMaxPktLen, kMinPacket, kMaxPacket);
    return OVX_V_ERR_PARAM_MCU;
  }
  // Written so that a NaN frame rate fails too.
  if (!(p.fFrameRate >= 1.0f && p.fFrameRate <= 30.0f)) {
    OVX_API_ERROR("%s fFrameRate(%f) is invalid !Range[%u, %u]", kTag, static_cast<double>(p.fFrameRate), 1u, 30u);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (p.uiBitRate > p.uiMaxBitRate) {
    OVX_API_ERROR("%s uiBitRate(%u) is larger than uiMaxBitRate(%u)", kTag, p.uiBitRate, p.uiMaxBitRate);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (!CheckPictureSize(codec, p.uiWidth, p.uiHeight)) return OVX_V_ERR_PARAM_MCU;
  if (CodecNeedsAlign16(codec)) {
    if (p.uiWidth % 16 != 0) {
      OVX_API_WARN("Input width(%u) is not align(%d), change it to align (%u)!", p.uiWidth, 16, Align16(p.uiWidth));
      p.uiWidth = Align16(p.uiWidth);
      OVX_API_WARN("Input width change to (%u)!", p.uiWidth);
    }
    if (p.uiHeight % 16 != 0) {
      OVX_API_WARN("Input height(%u) is not align(%d), change it to align (%u)!", p.uiHeight, 16, Align16(p.uiHeight));
      p.uiHeight = Align16(p.uiHeight);
      OVX_API_WARN("Input height change to (%u)!", p.uiHeight);
    }
  }
  const uint32_t rates[3] = {p.uiSendBitRate, p.uiBitRate, p.uiMaxBitRate};
  const char* names[3] = {"uiSendBitRate", "uiBitRate", "uiMaxBitRate"};
  for (int i = 0; i < 3; ++i) {
    if (rates[i] < kMinKbps || rates[i] > kMaxKbps) {
      OVX_API_ERROR("%s %s(%u) is invalid !Range[%u, %u]", kTag, names[i], rates[i], kMinKbps, kMaxKbps);
      return OVX_V_ERR_PARAM_MCU;
    }
  }
  if (p.uiEncQuality > 2) {
    OVX_API_ERROR("%s H264 enc params uiEncQuality(%u) is invalid !Range[%d, %d]", kTag, p.uiEncQuality, 0, 2);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (p.eRCType < 0 || p.eRCType > 2) {
    OVX_API_ERROR("%s eRCType(%d) is invalid !Range[%u, %u]", kTag, p.eRCType, 0u, 1u);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (codec != OVX_V_ENCODER_H264_HW_MCU && p.bDataChannel != 0 && p.eRCType != OVX_V_RC_VBR_MCU) {
    OVX_API_ERROR("%s DataChannel is only support VBR,current eRCType is [%d]", kTag, p.eRCType);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (!ValidProtection(p.eAntiPktLoss)) {
    OVX_API_ERROR("%s eAntiPktLossn[%d]  is invalid", kTag, p.eAntiPktLoss);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (p.eAntiPktLoss == 40 && CurrentNetAdaptMode() != kKrtpMode) {
    OVX_API_ERROR("RERS is only for KRTP");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (CurrentNetAdaptMode() != kKrtpMode && !ovx_v_netate::IsNetATEProtection(static_cast<uint32_t>(p.eAntiPktLoss))) {
    OVX_API_ERROR("eAntiPktLoss(%d) is not carried by the NetATE transport, it is only for KRTP", p.eAntiPktLoss);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (p.eEffectPriority < 0 || p.eEffectPriority > 2) {
    OVX_API_ERROR("%s Enc channle(%p) eEffectPriority(%d)  is not in the Range[%d,%d]!", kTag,
                  static_cast<const void*>(&encoder), p.eEffectPriority, 0, 2);
    return OVX_V_ERR_PARAM_MCU;
  }
  // At most five bits of input for one bit of output: 12 bits a pixel of I420, over the frame rate.
  const uint64_t frame_bits_k = static_cast<uint64_t>(p.uiWidth) * p.uiHeight * 12 / 1000;
  const uint32_t cap = static_cast<uint32_t>(std::floor(static_cast<double>(frame_bits_k) * p.fFrameRate / 5.0));
  if (p.uiBitRate > cap) {
    OVX_API_WARN("Compression ratio is smaller than 5:1, set uiBitrate (%u) to (%u)!", p.uiBitRate, cap);
    p.uiBitRate = cap;
  }
  if (p.uiResolutionLevel > kMaxLevels) {
    OVX_API_ERROR("%s Enc channel(%p) ARS uiResolutionLevel(%u) is not in the Range[0,4]!", kTag,
                  static_cast<const void*>(&encoder), p.uiResolutionLevel);
    return OVX_V_ERR_PARAM_MCU;
  }
  for (uint32_t i = 0; i < p.uiResolutionLevel; ++i) {
    OVX_V_RESOLUTION_ARCH_MCU& level = p.stResolutionArch[i];
    if (!CheckLadderSize(codec, level.uiWidth, level.uiHeight)) return OVX_V_ERR_PARAM_MCU;
    if (CodecNeedsAlign16(codec)) {
      if (level.uiWidth % 16 != 0) {
        OVX_API_WARN("stResolutionArch[%u].uiWidth(%u) is not align(%d), change it to align (%u)!", i, level.uiWidth,
                     16, Align16(level.uiWidth));
        level.uiWidth = Align16(level.uiWidth);
        OVX_API_WARN("stResolutionArch[%u].uiWidth change to (%u)!", i, level.uiWidth);
      }
      if (level.uiHeight % 16 != 0) {
        OVX_API_WARN("stResolutionArch[%u].uiHeight(%u) is not align(%u), change it to align (%u)!", i, level.uiHeight,
                     16u, Align16(level.uiHeight));
        level.uiHeight = Align16(level.uiHeight);
        OVX_API_WARN("stResolutionArch[%u].uiHeight change to (%u)!", i, level.uiHeight);
      }
    }
    if (i > 0 &&
        (level.uiWidth < p.stResolutionArch[i - 1].uiWidth || level.uiHeight < p.stResolutionArch[i - 1].uiHeight)) {
      const OVX_V_RESOLUTION_ARCH_MCU& below = p.stResolutionArch[i - 1];
      OVX_API_ERROR("%s Enc channel(%p) ARS uiFrameSize[%u](%u*%u) is bigger than uiFrameSize[%u](%u*%u)!", kTag,
                    static_cast<const void*>(&encoder), i - 1, below.uiWidth, below.uiHeight, i, level.uiWidth,
                    level.uiHeight);
      return OVX_V_ERR_PARAM_MCU;
    }
    if (level.uiMinFramerate == 0 || level.uiMinFramerate > 30) {
      OVX_API_ERROR("%s Enc channel(%p) ARS FrameSizeMinFramerate(%u)  is not in the Range[%d,%d]!", kTag,
                    static_cast<const void*>(&encoder), level.uiMinFramerate, 1, 30);
      return OVX_V_ERR_PARAM_MCU;
    }
    if (level.uiMaxFramerate > 30 || level.uiMaxFramerate < level.uiMinFramerate) {
      OVX_API_ERROR("%s Enc channel(%p) ARS FrameSizeMaxFramerate(%u)  is not in the Range[%u,%d]!", kTag,
                    static_cast<const void*>(&encoder), level.uiMaxFramerate, level.uiMinFramerate, 30);
      return OVX_V_ERR_PARAM_MCU;
    }
  }
  // Accepted, but NetATE sends at most its own packet size: say so where it will be looked for.
  if (CurrentNetAdaptMode() != kKrtpMode) {
    if (p.uiMaxPktLen > kMaxNetATEPacket) {
      OVX_API_WARN("uiMaxPktLen(%u) is above what NetATE sends, %u is used", p.uiMaxPktLen, kMaxNetATEPacket);
    }
  }
  return 0;
}

// Fills the default ladder: 3, 2 or 1 levels by picture size, each half the next, 15 to 30 fps. The smaller
// levels keep even sides (800x450 gives 400x224): the encoders code 4:2:0 pictures of even sides only.
void DefaultLadder(OVX_V_ENC_PARAMS_MCU& p) {
  uint32_t levels = (p.uiWidth >= 768 && p.uiHeight >= 768) ? 3 : (p.uiWidth >= 384 && p.uiHeight >= 384) ? 2 : 1;
  uint32_t divisor = 1u << (levels - 1);
  for (uint32_t i = 0; i < levels; ++i, divisor /= 2) {
    const uint32_t width = divisor == 1 ? p.uiWidth : (p.uiWidth / divisor) & ~1u;
    const uint32_t height = divisor == 1 ? p.uiHeight : (p.uiHeight / divisor) & ~1u;
    p.stResolutionArch[i] = OVX_V_RESOLUTION_ARCH_MCU{width, height, 15, 30, 0, 0};
  }
  p.uiResolutionLevel = levels;
}

uint32_t EvenUp(uint32_t value) { return (value + 1) & ~1u; }

// The sizes of the record as the application gave them, before the alignment of the checks.
Enc::SentSizes TakeSentSizes(const OVX_V_ENC_PARAMS_MCU& p) {
  Enc::SentSizes sent;
  sent.uiWidth = EvenUp(p.uiWidth);
  sent.uiHeight = EvenUp(p.uiHeight);
  for (uint32_t i = 0; i < std::size(sent.auiLadderWidth); ++i) {
    sent.auiLadderWidth[i] = EvenUp(p.stResolutionArch[i].uiWidth);
    sent.auiLadderHeight[i] = EvenUp(p.stResolutionArch[i].uiHeight);
  }
  return sent;
}

// The record as the engine is to code it: for the SVC codec type, the sizes sent in place of the ones raised to
// whole macroblocks.
OVX_V_ENC_PARAMS_MCU WithSentSizes(const Enc& encoder, const OVX_V_ENC_PARAMS_MCU& p) {
  OVX_V_ENC_PARAMS_MCU coded = p;
  if (p.eCodecType != OVX_V_ENCODER_SVC_SW_MCU) return coded;
  const Enc::SentSizes& sent = encoder.stSentSizes;
  // Only where the size is the one these were taken with; anything else is coded as it stands.
  const auto take = [](uint32_t& size, uint32_t sent_size) {
    if (sent_size != 0 && Align16(sent_size) == size) size = sent_size;
  };
  take(coded.uiWidth, sent.uiWidth);
  take(coded.uiHeight, sent.uiHeight);
  for (uint32_t i = 0; i < std::size(sent.auiLadderWidth); ++i) {
    take(coded.stResolutionArch[i].uiWidth, sent.auiLadderWidth[i]);
    take(coded.stResolutionArch[i].uiHeight, sent.auiLadderHeight[i]);
  }
  return coded;
}

int32_t EncParamsConversion(Enc& encoder, const OVX_V_ENC_PARAMS_MCU& p, ovx_engine::VideoCodec& codec) {
  codec = ovx_engine::VideoCodec{};
  int32_t engine_codec = 0;
  if (int32_t r = OVX_Video_CodecTypeConversionTo(p.eCodecType, &engine_codec)) return r;
  codec.codecType = static_cast<uint32_t>(engine_codec);
  codec.plType = static_cast<uint8_t>(p.uiPayloadType);
  codec.width = static_cast<uint16_t>(p.uiWidth);
  codec.height = static_cast<uint16_t>(p.uiHeight);
  codec.startBitrate = p.uiBitRate;
  codec.maxBitrate = p.uiMaxBitRate;
  codec.minBitrate = kMinKbps;
  codec.sendBitrate = p.uiSendBitRate;
  codec.keyFrameInterval = p.uiKeyInterval;
  codec.effectPriority = static_cast<uint32_t>(p.eEffectPriority);
  codec.bMirrorY = p.bMirrorY;
  codec.bExternalResample = p.bExternalResample;
  codec.bExternalStreamCtrl = p.bExternalStreamCtrl;
  codec.targetFramerate = p.stResolutionArch[0].uiMaxFramerate;
  codec.maxFramerate = static_cast<uint8_t>(p.fFrameRate);
  uint16_t max_width = static_cast<uint16_t>(p.uiWidth);
  uint16_t max_height = static_cast<uint16_t>(p.uiHeight);
  if (p.uiResolutionLevel != 0) {
    const OVX_V_RESOLUTION_ARCH_MCU& top = p.stResolutionArch[p.uiResolutionLevel - 1];
    if (top.uiWidth > max_width) max_width = static_cast<uint16_t>(top.uiWidth);
    if (top.uiHeight > max_height) max_height = static_cast<uint16_t>(top.uiHeight);
  }
  if (p.eCodecType == OVX_V_ENCODER_H264_SW_MCU || p.eCodecType == OVX_V_ENCODER_SVC_SW_MCU) {
    std::snprintf(codec.plName, sizeof(codec.plName), "%s", "H264");
    if (!encoder.bH264ParamsSet) {
      OVX_V_H264_PARAMS_MCU& h = encoder.stH264Params;
      h = OVX_V_H264_PARAMS_MCU{};
      h.eProfile = OVX_V_H264_BP_MCU;
      h.uiPeakRatio = 5;
      h.iShortTermRefFrmCnt = 1;
    }
    const OVX_V_H264_PARAMS_MCU& h = encoder.stH264Params;
    int32_t mode = 1;
    if (encoder.bH264ParamsSet) {
      if (int32_t r = OVX_Video_ERtpTypeConvert(h.eRtpType, &mode)) return r;
    }
    codec.packetizationMode = static_cast<uint32_t>(mode);
    ovx_engine::VideoCodecH264& c = codec.codecSpecific.H264;
    c.keyInterval = ovx_engine::kNoPeriodicKeyFrames;
    c.profile = encoder.bH264ParamsSet ? h.eProfile : 66;
    c.cabac = c.dct8x8 = c.profile == 100 ? 1 : 0;
    c.sliceBytes = mode == 1 ? p.uiMaxPktLen - 156 : h.uiSliceBytes;
    c.encQuality = static_cast<uint8_t>(p.uiEncQuality);
    c.peakRatio = encoder.bH264ParamsSet ? static_cast<float>(h.uiPeakRatio) : 2.0f;
    c.maxWidth = max_width;
    c.maxHeight = max_height;
    c.scalePNum = encoder.bH264ParamsSet ? h.uiScalePNum : 0;
    codec.enableLtrf = encoder.bH264ParamsSet ? h.bEnableLtrf : 0;
    c.shortTermRefFrmCnt = static_cast<uint32_t>(encoder.bH264ParamsSet ? h.iShortTermRefFrmCnt : 1);
    c.longTermRefFrmCnt = static_cast<uint32_t>(encoder.bH264ParamsSet ? h.iLongTermRefFrmCnt : 0);
    c.longTermRefFrmInterval = static_cast<uint32_t>(encoder.bH264ParamsSet ? h.iLongTermRefFrmInterval : 0);
    c.svcExtension = p.eCodecType == OVX_V_ENCODER_SVC_SW_MCU ? 1 : 0;
    c.desktopShare = p.bDataChannel == 1 ? 1 : 0;
    c.rcType = static_cast<uint32_t>(p.eRCType);
    c.refNum = 1;
    c.reservedMode = 2;
    return 0;
  }
  if (p.eCodecType == OVX_V_ENCODER_H264_HW_MCU) return OVX_V_ERR_NOT_SUPPORTED_MCU;
  const OVX_V_H265_PARAMS_MCU& h = encoder.stH265Params;
  const bool with = encoder.bH265ParamsSet;
  int32_t mode = 3;
  if (with) {
    if (int32_t r = OVX_Video_H265ERtpTypeConvert(h.eRtpType, &mode)) return r;
  }
  codec.packetizationMode = static_cast<uint32_t>(mode);
  if (p.eCodecType == OVX_V_ENCODER_H265_HW_MCU) {
    std::snprintf(codec.plName, sizeof(codec.plName), "%s", "H265_INTEL");
    ovx_engine::VideoCodecH265Hard& c = codec.codecSpecific.H265Hard;
    c.keyInterval = ovx_engine::kNoPeriodicKeyFrames;
    c.profile = 1;
    c.level = 41;
    c.rcMode = p.eRCType == 0 ? 1 : 2;
    c.internalBitrateCtrl = p.bInternalBtrCtrl;
    c.temporalLayerNum = static_cast<uint32_t>(with ? h.iTemporallayerNum : 1);
    return 0;
  }
  std::snprintf(codec.plName, sizeof(codec.plName), "%s",
                p.eCodecType == OVX_V_ENCODER_H265_SCC_SW_MCU ? "H265" : "H265_AUTO");
  ovx_engine::VideoCodecH265& c = codec.codecSpecific.H265;
  c.keyInterval = ovx_engine::kNoPeriodicKeyFrames;
  c.encQuality = static_cast<uint8_t>(p.uiEncQuality);
  c.peakRatio = with ? static_cast<float>(h.uiPeakRatio) : 5.0f;
  c.maxWidth = max_width;
  c.maxHeight = max_height;
  c.wppThreadNum = with ? h.uiWppThreadNum : 1;
  c.qualityLevel = static_cast<uint32_t>(with ? h.eQualityLevel : 4);
  c.hierarchical = static_cast<uint32_t>(with ? h.iHierarchical : 1);
  c.transformSkipOn = with ? h.bTransformSkipOn : 1;
  c.skipStaticFrameOn = with ? h.bSkipStaticFrameOn : 1;
  c.temporalLayerNum = static_cast<uint32_t>(with ? h.iTemporallayerNum : 1);
  if (p.eCodecType == OVX_V_ENCODER_H265_SCC_AUTO_MCU) {
    c.hardProfile = 1;
    c.hardLevel = 41;
    c.hardRcMode = p.eRCType == 0 ? 1 : 2;
    c.hardInternalBitrateCtrl = p.bInternalBtrCtrl;
  }
  if (!with && p.eCodecType == OVX_V_ENCODER_H265_SCC_SW_MCU) {
    encoder.stH265Params = OVX_V_H265_PARAMS_MCU{};
    encoder.stH265Params.eRtpType = 1;
    encoder.stH265Params.uiPeakRatio = 5;
    encoder.stH265Params.uiWppThreadNum = 1;
  }
  return 0;
}

int32_t SetVideoEncParams(Enc& encoder, OVX_V_ENC_PARAMS_MCU& p) {
  const int32_t channel = encoder.iChannelId;
  const int32_t mode = p.eAntiPktLoss;
  if (mode == OVX_V_ANTI_PACKET_LOSS_FEC_MCU) {
    if (!encoder.bPrivateFecSet) DerivePayloadTypes(p.uiPayloadType, encoder.uiFecPktPT, encoder.uiRedPktPT);
    if (int32_t r = EngineResult(RtpRtcp().SetFECStatus(channel, true, static_cast<uint8_t>(encoder.uiRedPktPT),
                                                        static_cast<uint8_t>(encoder.uiFecPktPT)),
                                 "SetFECStatus (ChannelId[%d],) failed!", channel))
      return r;
  }
  if (mode == 11 || mode == 12) {
    const int32_t sec = mode == 11 ? 2 : 3;
    // SEC type 2 protects one frame at a time.
    if (encoder.bFecParamsSet && mode == 11 && encoder.stFecParams.bMultiFrm != 0)
      OVX_API_WARN("eAntiPktLoss is OVX_V_ANTI_PACKET_LOSS_STND_MCU, bMultiFrm will be invalid!");
    const bool multi = encoder.bFecParamsSet && mode == 12 && encoder.stFecParams.bMultiFrm != 0;
    if (int32_t r = EngineResult(RtpRtcp().SetSECStatus(channel, true, sec, multi),
                                 "SetSECStatus true (ChannelId[%d])failed!eAntiPktLoss[%d]", channel, mode))
      return r;
  }
  if (mode == 10 || mode == 11 || mode == 12) {
    if (int32_t r = EngineResult(Codec().EnableProtectionType(channel, 1), "EnableProtectionType(ChannelId:%d) failed!",
                                 channel))
      return r;
    encoder.stEncParams.eAntiPktLoss = mode;
  }
  ovx_engine::VideoCodec codec;
  if (int32_t r = EncParamsConversion(encoder, WithSentSizes(encoder, p), codec); r != 0) {
    OVX_API_ERROR("EncParamsConversion(...) failed!");
    return r;
  }
  const OVX_V_NetATE_SEND_PARAMS_STRU netate = ReadNetATE(encoder);
  if (netate.bEnableARS != 0) {
    codec.maxBitrate = netate.uiMaxBandWidth;
    codec.minBitrate = netate.uiMinBandWidth;
    p.uiMaxBitRate = netate.uiMaxBandWidth;
  }
  codec.streamMode = (p.eChannelMode == 1 || p.eChannelMode == 2) ? static_cast<uint32_t>(p.eChannelMode) : 0;
  codec.dataType = static_cast<uint32_t>(p.eCodecDataType);
  if (int32_t r = EngineResult(Codec().SetSendCodec(channel, codec, p.bDataChannel != 0, 0),
                               "SetSendCodec(iChannelId[%d], ...) failed!", channel))
    return r;
  encoder.stEncParams = p;
  return 0;
}

int32_t ReapplyComplexity(Enc& encoder) {
  const OVX_V_ENC_PARAMS_MCU& p = encoder.stEncParams;
  if (p.eCodecType != OVX_V_ENCODER_H264_SW_MCU || p.bDataChannel != 1 || p.eRCType != 1 || !encoder.bH264ParamsSet)
    return 0;
  return EngineResult(Codec().EnableH264ComplexityControlQP(encoder.iChannelId, encoder.bComplexityControlQP ? 1 : 0),
                      "EnableH264ComplexityControlQP ERR");
}

int32_t EncoderChannel_CheckH264Params(OVX_V_HANDLE handle, const Enc& encoder, OVX_V_H264_PARAMS_MCU& h) {
  if (RtcpOnly(encoder)) {
    OVX_API_ERROR("Enc Channel(%p) is OVX_V_DATATYPE_ONLY_RTCP_MCU", handle);
    return OVX_V_ERR_PARAM_MCU;
  }
  // The H.264 parameters refine the codec that SetParams chose.
  const int32_t codec = encoder.stEncParams.eCodecType;
  if (codec != OVX_V_ENCODER_H264_SW_MCU && codec != OVX_V_ENCODER_SVC_SW_MCU && codec != OVX_V_ENCODER_H264_HW_MCU) {
    OVX_API_ERROR(
        "eCodecType is not OVX_V_ENCODER_H264_SW_MCU or OVX_V_ENCODER_SVC_SW_MCU or OVX_V_ENCODER_H264_HW_MCU");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (h.uiScalePNum > kMaxScalePNum) {
    OVX_API_ERROR("Enc channel(%p) ARS uiScalePNum(%u) is not in the Range[0,%d]!", handle, h.uiScalePNum,
                  static_cast<int>(kMaxScalePNum));
    return OVX_V_ERR_PARAM_MCU;
  }
  if (h.uiPeakRatio == 0) {
    OVX_API_ERROR("H264 enc params uiPeakRatio(%u) is invalid !Min value(%d)", h.uiPeakRatio, 1);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (h.uiSliceBytes > 0 && h.uiSliceBytes < kMinSliceBytes) {
    OVX_API_ERROR("SliceBytes[%u] is invalid !Range{0,>=%u}", h.uiSliceBytes, kMinSliceBytes);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (h.eProfile != OVX_V_H264_BP_MCU && h.eProfile != OVX_V_H264_MP_MCU && h.eProfile != OVX_V_H264_HP_MCU) {
    OVX_API_ERROR(
        "Enc channel(%p) ARS eProfile(%u) is not OVX_V_H264_BP_MCU or OVX_V_H264_MP_MCU or OVX_V_H264_HP_MCU!", handle,
        h.eProfile);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (h.uiScalePNum != 0 && h.bEnableEmptyFrame == 1) {
    OVX_API_ERROR("Enc channel(%p) uiScalePNum and bEnableEmptyFrame can not be used together!!", handle);
    return OVX_V_ERR_PARAM_MCU;
  }
  constexpr int32_t kMaxRefFrames = 16;
  if (h.iShortTermRefFrmCnt > kMaxRefFrames || h.iLongTermRefFrmCnt > kMaxRefFrames ||
      h.iShortTermRefFrmCnt + h.iLongTermRefFrmCnt > kMaxRefFrames) {
    OVX_API_ERROR("Enc channel(%p) uiLongTermRefFrmCnt plus uiShortTermRefFrmCnt is invalid !Range[1,16]", handle);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (h.iShortTermRefFrmCnt + h.iLongTermRefFrmCnt == 0) {
    OVX_API_WARN("Enc channel(%p) uiLongTermRefFrmCnt plus uiShortTermRefFrmCnt is invalid !Range[1,16]", handle);
    h.iShortTermRefFrmCnt = 1;
  }
  if ((h.iLongTermRefFrmCnt == 0) != (h.iLongTermRefFrmInterval == 0)) {
    OVX_API_ERROR(
        "Enc channel(%p) uiLongTermRefFrmCnt and uiLongTermRefFrmInterval should enable or disable at the same time",
        handle);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (h.eRtpType < 0 || h.eRtpType > 2) {
    OVX_API_ERROR("H264 enc params eRtpType(%d) is invalid !range[%d, %d]", h.eRtpType, 0, 2);
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

int32_t EncoderChannel_CheckH265Params(OVX_V_HANDLE handle, const Enc& encoder, OVX_V_H265_PARAMS_MCU& h) {
  if (RtcpOnly(encoder)) {
    OVX_API_ERROR("Enc Channel(%p) is OVX_V_DATATYPE_ONLY_RTCP_MCU", handle);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (!IsH265(encoder.stEncParams.eCodecType)) {
    OVX_API_ERROR("eCodecType is not OVX_V_ENCODER_H265");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (h.uiPeakRatio < 2 || h.uiPeakRatio > 10) {
    OVX_API_ERROR("H265 enc params uiPeakRatio(%u) is invalid !range[%d, %d]", h.uiPeakRatio, 2, 10);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (h.eRtpType != 1) {
    OVX_API_ERROR("H265 enc params eRtpType(%d) is invalid !", h.eRtpType);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (h.uiWppThreadNum < 1 || h.uiWppThreadNum > 4) {
    OVX_API_ERROR("H265 enc params uiWppThreadNum(%u) is invalid !", h.uiWppThreadNum);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (h.eQualityLevel != 3 && h.eQualityLevel != 4) {
    OVX_API_ERROR("H265 enc params eQualityLevel(%d) is invalid !", h.eQualityLevel);
    return OVX_V_ERR_PARAM_MCU;
  }
  // The switches are normalised in the caller's record even when a later check refuses it.
  h.bTransformSkipOn = h.bTransformSkipOn != 0 ? 1 : 0;
  h.bSkipStaticFrameOn = h.bSkipStaticFrameOn != 0 ? 1 : 0;
  if (h.iTemporallayerNum < 1 || h.iTemporallayerNum > 3) {
    OVX_API_ERROR("H265 enc params iTemporallayerNum(%d) is invalid !", h.iTemporallayerNum);
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

// The adaptive send rate works within 12 kbit/s to 8 Mbit/s and 1 to 30 frames a second.
int32_t CheckArsParams(const Enc& encoder, const OVX_V_ARS_PARAMS_MCU& a) {
  const void* handle = static_cast<const void*>(&encoder);
  if (RtcpOnly(encoder)) {
    OVX_API_ERROR("Enc Channel(%p) is OVX_V_DATATYPE_ONLY_RTCP_MCU", handle);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (a.uiMaxBitRate < kMinKbps || a.uiMaxBitRate > kMaxArsKbps) {
    OVX_API_ERROR("Enc channel(%p) ARS uiMaxBitRate(%u) is not in the Range[%u,%u]!", handle, a.uiMaxBitRate, kMinKbps,
                  kMaxArsKbps);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (a.uiMinBitRate < kMinKbps || a.uiMinBitRate > a.uiMaxBitRate) {
    OVX_API_ERROR("Enc channel(%p) ARS uiMinBitRate(%u) is not in the Range[%u,%u]!", handle, a.uiMinBitRate, kMinKbps,
                  a.uiMaxBitRate);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (a.uiMinFrameRate == 0 || a.uiMinFrameRate > kMaxArsFps) {
    OVX_API_ERROR("Enc channel(%p) ARS uiMinFrameRate(%u)  is not in the Range[%d,%u]!", handle, a.uiMinFrameRate, 1,
                  kMaxArsFps);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (a.uiMaxFrameRate > kMaxArsFps || a.uiMaxFrameRate < a.uiMinFrameRate) {
    OVX_API_ERROR("Enc channel(%p) ARS uiMaxFrameRate(%u)  is not in the Range[%u,%u]!", handle, a.uiMaxFrameRate,
                  a.uiMinFrameRate, kMaxArsFps);
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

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

OVX_V_NetATE_SEND_PARAMS_STRU ReadNetATE(const Enc& encoder) {
  OVX_V_NetATE_SEND_PARAMS_STRU params{};
  Base().GetNetATESendParam(encoder.iChannelId, params);
  return params;
}
void WriteNetATE(const Enc& encoder, const OVX_V_NetATE_SEND_PARAMS_STRU& params) {
  Base().SetNetATESendParam(encoder.iChannelId, params);
}

}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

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
    const bool default_ladder = p.uiResolutionLevel == 0;
    if (default_ladder) DefaultLadder(p);
    const Enc::SentSizes sent = TakeSentSizes(p);
    if (int32_t r = CheckEncParams(encoder, p)) return r;
    LadderLines(p);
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
    netate.uiFrameRate = static_cast<uint32_t>(p.fFrameRate);
    netate.uiWidth = coded.uiWidth;
    netate.uiHeight = coded.uiHeight;
    // The codec family of the packetiser: SVC is H.264 too.
    if (p.eCodecType == OVX_V_ENCODER_H264_SW_MCU || p.eCodecType == OVX_V_ENCODER_H264_HW_MCU ||
        p.eCodecType == OVX_V_ENCODER_SVC_SW_MCU) {
      netate.eCodecType = 1;
    } else {
      netate.eCodecType = 2;
      netate.eH265RtpType = static_cast<uint32_t>(encoder.stH265Params.eRtpType);
    }
    netate.eChannelType = encoder.eChannelType == OVX_V_DATATYPE_ONLY_RTP_MCU ? 1 : 0;
    netate.eStreamMode = (p.eChannelMode == 1 || p.eChannelMode == 2) ? static_cast<uint32_t>(p.eChannelMode) : 0;
    netate.bDataChannel = p.bDataChannel;
    WriteNetATE(encoder, netate);
    Base().SetNetATERtpExtHeader(encoder.iChannelId, p.bRtpExtHeader != 0);
    Base().SetPaddingSwitch(encoder.iChannelId, static_cast<int32_t>(p.bPaddingSwitch));
    encoder.bParamsSet = true;
    return 0;
  });
}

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

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetH264Params_MCU(OVX_V_HANDLE hEncHandle,
                                                             OVX_V_H264_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // Reference structure is the engine's own choice.
  pstParams->iShortTermRefFrmCnt = 1;
  pstParams->iLongTermRefFrmCnt = 0;
  pstParams->iLongTermRefFrmInterval = 0;
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  H264ParamsLines(*pstParams, ArgumentLines{call});
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    OVX_V_H264_PARAMS_MCU& h = *pstParams;
    h.bEnableEmptyFrame = h.bEnableEmptyFrame != 0 ? 1 : 0;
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
    if (encoder.bParamsSet) {
      OVX_V_ENC_PARAMS_MCU params = encoder.stEncParams;
      if (int32_t r = SetVideoEncParams(encoder, params)) return r;
      if (int32_t r = ReapplyComplexity(encoder)) return r;
    }
    OVX_V_NetATE_SEND_PARAMS_STRU netate = ReadNetATE(encoder);
    netate.eH264RtpType = static_cast<uint32_t>(h.eRtpType);
    netate.uiScalePNum = h.uiScalePNum;
    netate.bSvcPacsiNal = h.bSvcPasciNal;
    netate.bEnableLtrf = h.bEnableLtrf;
    WriteNetATE(encoder, netate);
    return 0;
  });
}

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
    OVX_V_ENC_PARAMS_MCU params = encoder.stEncParams;
    if (int32_t r = SetVideoEncParams(encoder, params)) return r;
    OVX_V_NetATE_SEND_PARAMS_STRU netate = ReadNetATE(encoder);
    netate.eH265RtpType = static_cast<uint32_t>(h.eRtpType);
    WriteNetATE(encoder, netate);
    return 0;
  });
}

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
