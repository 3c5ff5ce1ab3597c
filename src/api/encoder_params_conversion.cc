// Encoder parameters: the default ladder, the sizes sent, and the record as the engine's encoder takes it.
#include <cstdio>

#include "api/call_frame.h"
#include "api/conversions.h"
#include "api/encoder_params.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "video_coding/video_codec.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"

namespace ovx_api {

// Fills the default ladder: 3, 2 or 1 levels by picture size, each half the next, 15 to 30 fps. The smaller
// levels keep even sides (800x450 gives 400x224): the encoders code 4:2:0 pictures of even sides only.
void DefaultLadder(OVX_V_ENC_PARAMS_MCU& p) {
  // Both sides must reach the threshold, so the shorter one decides: 1280x720 gets two levels
  // because 720 is under 768, and 1920x1080 gets three. A quarter of 768 and half of 384 are both
  // 192, so the reduced levels stay above the 90-pixel minimum side.
  uint32_t levels = (p.uiWidth >= 768 && p.uiHeight >= 768) ? 3 : (p.uiWidth >= 384 && p.uiHeight >= 384) ? 2 : 1;
  // Starts at 4, 2 or 1 and halves with each entry, so the last one has divisor 1. For 1920x1080
  // the entries are 480x270, 960x540 and 1920x1080, the ascending order that CheckEncParams
  // demands.
  uint32_t divisor = 1u << (levels - 1);
  for (uint32_t i = 0; i < levels; ++i, divisor /= 2) {
    // The full-size entry copies the picture's side untouched, so it matches the main size
    // exactly; only divided sides have their lowest bit cleared.
    const uint32_t width = divisor == 1 ? p.uiWidth : (p.uiWidth / divisor) & ~1u;
    const uint32_t height = divisor == 1 ? p.uiHeight : (p.uiHeight / divisor) & ~1u;
    p.stResolutionArch[i] = OVX_V_RESOLUTION_ARCH_MCU{width, height, 15, 30, 0, 0};
  }
  // Written last, with the number of entries just filled. Entries beyond that count keep whatever
  // they held and are outside the ladder.
  p.uiResolutionLevel = levels;
}

namespace {

// Rounds an odd side up by one. The result stays under the same multiple of 16, since those are
// even: 1079 becomes 1080, and both align to 1088. WithSentSizes depends on this to recognise a
// size after alignment.
uint32_t EvenUp(uint32_t value) { return (value + 1) & ~1u; }

}  // namespace

// The sizes of the record as the application gave them, before the alignment of the checks.
Enc::SentSizes TakeSentSizes(const OVX_V_ENC_PARAMS_MCU& p) {
  Enc::SentSizes sent;
  sent.uiWidth = EvenUp(p.uiWidth);
  sent.uiHeight = EvenUp(p.uiHeight);
  // Takes every slot, including those past uiResolutionLevel, so no level count has to be kept
  // with the sizes.
  for (uint32_t i = 0; i < std::size(sent.auiLadderWidth); ++i) {
    sent.auiLadderWidth[i] = EvenUp(p.stResolutionArch[i].uiWidth);
    sent.auiLadderHeight[i] = EvenUp(p.stResolutionArch[i].uiHeight);
  }
  return sent;
}

// The record as the engine is to code it: for the SVC codec type, the sizes sent in place of the ones raised to
// whole macroblocks.
OVX_V_ENC_PARAMS_MCU WithSentSizes(const Enc& encoder, const OVX_V_ENC_PARAMS_MCU& p) {
  // Works on a copy. The caller's record keeps the aligned sizes, and those are what
  // SetVideoEncParams stores in the encoder.
  OVX_V_ENC_PARAMS_MCU coded = p;
  if (p.eCodecType != OVX_V_ENCODER_SVC_SW_MCU) return coded;
  const Enc::SentSizes& sent = encoder.stSentSizes;
  // Only where the size is the one these were taken with; anything else is coded as it stands.
  const auto take = [](uint32_t& size, uint32_t sent_size) {
    // With 1080 taken and 1088 in the record, Align16(1080) matches and 1080 is coded. If the
    // record has since changed to 720, the match fails and 720 stays. A taken size of 0 is
    // skipped.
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

namespace {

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
  // The fraction is dropped, so 29.97 becomes 29. The checked range of 1 to 30 keeps the result
  // from being 0.
  codec.maxFramerate = static_cast<uint8_t>(p.fFrameRate);
  uint16_t max_width = static_cast<uint16_t>(p.uiWidth);
  uint16_t max_height = static_cast<uint16_t>(p.uiHeight);
  // Finds the largest size the encoder may be asked for, side by side: a 640x360 picture with a
  // 1280x720 top level gives 1280x720. The test for 0 keeps the index from going below the array.
  if (p.uiResolutionLevel != 0) {
    const OVX_V_RESOLUTION_ARCH_MCU& top = p.stResolutionArch[p.uiResolutionLevel - 1];
    if (top.uiWidth > max_width) max_width = static_cast<uint16_t>(top.uiWidth);
    if (top.uiHeight > max_height) max_height = static_cast<uint16_t>(top.uiHeight);
  }
  if (p.eCodecType == OVX_V_ENCODER_H264_SW_MCU || p.eCodecType == OVX_V_ENCODER_SVC_SW_MCU) {
    std::snprintf(codec.plName, sizeof(codec.plName), "%s", "H264");
    // Resets the encoder's record while no H.264 parameters have been set. These values do not
    // reach the codec: the assignments below test the same flag and use their own literals, so a
    // default has to be changed there to affect the engine.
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
    // In mode 1 a slice is sized from the packet length with 156 bytes held back: 1400 gives 1244,
    // and the smallest accepted length, 400, gives 244. In other modes the configured size is
    // passed on, which may be 0.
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
    // This flag is what separates the two types in this branch; their name and remaining settings
    // are produced the same way.
    c.svcExtension = p.eCodecType == OVX_V_ENCODER_SVC_SW_MCU ? 1 : 0;
    c.desktopShare = p.bDataChannel == 1 ? 1 : 0;
    c.rcType = static_cast<uint32_t>(p.eRCType);
    c.refNum = 1;
    c.reservedMode = 2;
    return 0;
  }
  // From here on the type is taken to be H.265 without another test, so a new codec type needs its
  // own branch above this line.
  if (p.eCodecType == OVX_V_ENCODER_H264_HW_MCU) return OVX_V_ERR_NOT_SUPPORTED_MCU;
  const OVX_V_H265_PARAMS_MCU& h = encoder.stH265Params;
  const bool with = encoder.bH265ParamsSet;
  int32_t mode = 3;
  if (with) {
    if (int32_t r = OVX_Video_H265ERtpTypeConvert(h.eRtpType, &mode)) return r;
  }
  codec.packetizationMode = static_cast<uint32_t>(mode);
  // The hardware type fills its own structure and returns early. Quality, peak ratio, thread count
  // and the largest size are not passed on for it.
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
  // The hardware type has already returned, so the second name can only mean the automatic type.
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
  // The automatic type also needs settings for its hardware side. They repeat the profile, level
  // and rate control mapping of the hardware branch above, so a change to one belongs in the other
  // as well.
  if (p.eCodecType == OVX_V_ENCODER_H265_SCC_AUTO_MCU) {
    c.hardProfile = 1;
    c.hardLevel = 41;
    c.hardRcMode = p.eRCType == 0 ? 1 : 2;
    c.hardInternalBitrateCtrl = p.bInternalBtrCtrl;
  }
  // Records defaults for the software encoder but does not raise bH265ParamsSet, so the next
  // conversion again uses the literals above.
  if (!with && p.eCodecType == OVX_V_ENCODER_H265_SCC_SW_MCU) {
    encoder.stH265Params = OVX_V_H265_PARAMS_MCU{};
    encoder.stH265Params.eRtpType = 1;
    encoder.stH265Params.uiPeakRatio = 5;
    encoder.stH265Params.uiWppThreadNum = 1;
  }
  return 0;
}

}  // namespace

// Applies packet loss protection first, then the codec, and stores the record last. Each engine
// failure returns at once and earlier steps are not undone, so protection may have changed
// although the codec did not. The caller's record can change too: its maximum rate is overwritten
// when NetATE's adaptive rate is on.
int32_t SetVideoEncParams(Enc& encoder, OVX_V_ENC_PARAMS_MCU& p) {
  const int32_t channel = encoder.iChannelId;
  const int32_t mode = p.eAntiPktLoss;
  if (mode == OVX_V_ANTI_PACKET_LOSS_FEC_MCU) {
    // Derived afresh on each call, so the FEC and RED types follow a changed media payload type.
    // Types that were set explicitly are left alone.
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
    // Multi-frame protection needs mode 12, stored FEC parameters and their switch together. In
    // mode 11 the switch is ignored, with the warning above.
    const bool multi = encoder.bFecParamsSet && mode == 12 && encoder.stFecParams.bMultiFrm != 0;
    if (int32_t r = EngineResult(RtpRtcp().SetSECStatus(channel, true, sec, multi),
                                 "SetSECStatus true (ChannelId[%d])failed!eAntiPktLoss[%d]", channel, mode))
      return r;
  }
  if (mode == 10 || mode == 11 || mode == 12) {
    if (int32_t r = EngineResult(Codec().EnableProtectionType(channel, 1), "EnableProtectionType(ChannelId:%d) failed!",
                                 channel))
      return r;
    // Stored as soon as the engine has taken it, ahead of the rest of the record. If the
    // conversion or SetSendCodec then fails, the encoder still shows the protection mode that is
    // in force.
    encoder.stEncParams.eAntiPktLoss = mode;
  }
  ovx_engine::VideoCodec codec;
  if (int32_t r = EncParamsConversion(encoder, WithSentSizes(encoder, p), codec); r != 0) {
    OVX_API_ERROR("EncParamsConversion(...) failed!");
    return r;
  }
  const OVX_V_NetATE_SEND_PARAMS_STRU netate = ReadNetATE(encoder);
  // Must follow the conversion, which resets the codec and puts 12 in the minimum rate. With
  // bandwidths of 100 to 4000, those replace both limits, and the record's maximum becomes 4000 so
  // that the stored value agrees with the engine. The start rate is not touched.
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
  // Reached only when the engine has accepted the codec, so a refused record does not replace the
  // previous one. Later checks and ReapplyComplexity read this copy.
  encoder.stEncParams = p;
  return 0;
}

// Decides from the stored record, so it has to run after SetVideoEncParams has succeeded. It
// applies to software H.264 on a data channel with rate control type 1 and H.264 parameters set;
// in other cases it returns 0 without calling the engine.
int32_t ReapplyComplexity(Enc& encoder) {
  const OVX_V_ENC_PARAMS_MCU& p = encoder.stEncParams;
  if (p.eCodecType != OVX_V_ENCODER_H264_SW_MCU || p.bDataChannel != 1 || p.eRCType != 1 || !encoder.bH264ParamsSet)
    return 0;
  // The switch is sent when it is off as well, so the engine ends up with the encoder's value
  // either way.
  return EngineResult(Codec().EnableH264ComplexityControlQP(encoder.iChannelId, encoder.bComplexityControlQP ? 1 : 0),
                      "EnableH264ComplexityControlQP ERR");
}

// The record starts zeroed. If the engine fills nothing in, bEnableARS reads as 0 and
// SetVideoEncParams keeps the rates of the encoder record.
OVX_V_NetATE_SEND_PARAMS_STRU ReadNetATE(const Enc& encoder) {
  OVX_V_NetATE_SEND_PARAMS_STRU params{};
  Base().GetNetATESendParam(encoder.iChannelId, params);
  return params;
}
// Hands over the whole record, so a caller that wants to change one field starts from ReadNetATE
// to keep the others.
void WriteNetATE(const Enc& encoder, const OVX_V_NetATE_SEND_PARAMS_STRU& params) {
  Base().SetNetATESendParam(encoder.iChannelId, params);
}

}  // namespace ovx_api
