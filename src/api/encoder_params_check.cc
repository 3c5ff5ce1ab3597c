// Encoder parameters: the checks of the codec settings, of the H.264 and H.265 parameters and of the adaptive
// send rate.
#include <cmath>

#include "api/call_frame.h"
#include "api/codec_bindings.h"
#include "api/encoder_params.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "netate/objects.h"
#include "video_engine/interfaces/vie_codec.h"

namespace ovx_api {
namespace {

// SetParams-time limits treat these three types alike: CheckEncParams counts the channels that use
// one of them against kMaxIntelEncoders. The automatic H.265 type belongs here because it also
// carries hardware settings, filled in by EncParamsConversion.
bool IsHardware(int32_t codec) {
  return codec == OVX_V_ENCODER_H264_HW_MCU || codec == OVX_V_ENCODER_H265_HW_MCU ||
         codec == OVX_V_ENCODER_H265_SCC_AUTO_MCU;
}

// When area_only is set the two side limits are unused and left at 0; SizeOk and CheckPictureSize
// therefore test the flag before they read a side limit.
struct SizeRule {
  uint32_t max_width;
  uint32_t max_height;
  bool area_only;
};
// Picks the limits by codec type. The last line is the fallback and serves the two H.264 types.
// The heights 1088, 2176 and 4352 are multiples of 16, so a 1080-line SVC picture still fits its
// limit once it has been raised to 1088.
SizeRule SizeRuleOf(int32_t codec) {
  if (codec == OVX_V_ENCODER_SVC_SW_MCU) return {1920, 1088, false};
  if (codec == OVX_V_ENCODER_H265_HW_MCU || codec == OVX_V_ENCODER_H265_SCC_AUTO_MCU) return {7680, 4352, false};
  if (codec == OVX_V_ENCODER_H265_SCC_SW_MCU) return {0, 0, true};
  return {3840, 2176, false};
}

// Both ends of each range are accepted. Zero sides fail under either rule, since they give an area
// of 0 or a side below 90.
bool SizeOk(int32_t codec, uint32_t width, uint32_t height) {
  const SizeRule rule = SizeRuleOf(codec);
  if (rule.area_only) {
    // The product is widened before it is taken. In 32 bits, 65536 x 65537 would wrap to 65536 and
    // pass as a small picture. With the area rule one side may be under 90: 60x200 gives 12000,
    // which is above the minimum of 8100.
    const uint64_t area = static_cast<uint64_t>(width) * height;
    return area >= kMinArea && area <= kMaxH265SoftArea;
  }
  return width >= 90 && width <= rule.max_width && height >= 90 && height <= rule.max_height;
}

constexpr uint32_t kMinSide = 90;

// The picture size of the codec, with the error line of the side that is out of range (the screen-content
// encoder only limits the area, given as the sizes that bound it).
bool CheckPictureSize(int32_t codec, uint32_t width, uint32_t height) {
  // The rule is looked up again only on failure, to name the side at fault. Width is tested first,
  // so when both sides are out of range only the width is logged, and the height branches can rely
  // on the width being good.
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
  // Passing the screen-content type selects the area rule whichever H.265 type is set. A 60x200
  // ladder entry therefore passes for the hardware type, although the same size would be refused
  // as its main picture.
  if (SizeOk(OVX_V_ENCODER_H265_SCC_SW_MCU, width, height)) return true;
  const bool hardware = codec != OVX_V_ENCODER_H265_SCC_SW_MCU;
  OVX_API_ERROR("%s Width([%u) or Height(%u) is invalid !Range[%u*%u, %u*%u]", kTag, width, height, kMinSide, kMinSide,
                hardware ? 7680u : 3840u, hardware ? 4352u : 2176u);
  return false;
}

// The SVC encoder codes whole macroblocks only: its sizes are raised to multiples of 16.
bool CodecNeedsAlign16(int32_t codec) {
  // Written as a list of exceptions: a codec type missing from it gets its sizes aligned. Among
  // the types that CheckEncParams lets through, only the SVC one is left. A type added to that
  // check without an entry here would have its sizes changed.
  return codec != OVX_V_ENCODER_H264_SW_MCU && codec != OVX_V_ENCODER_H264_HW_MCU &&
         codec != OVX_V_ENCODER_H265_SCC_SW_MCU && codec != OVX_V_ENCODER_H265_HW_MCU &&
         codec != OVX_V_ENCODER_H265_SCC_AUTO_MCU;
}

}  // namespace

// CheckEncParams uses this as part of its list of known codec types, and CheckLadderSize uses it
// to choose the size rule, so a type added here is affected in both places.
bool IsH265(int32_t codec) {
  return codec == OVX_V_ENCODER_H265_SCC_SW_MCU || codec == OVX_V_ENCODER_H265_HW_MCU ||
         codec == OVX_V_ENCODER_H265_SCC_AUTO_MCU;
}

// Rounds up and leaves multiples alone: 1080 gives 1088, 1088 stays 1088 and 0 stays 0. The checks
// align a size only after its range has been tested, so the addition of 15 cannot wrap there.
uint32_t Align16(uint32_t value) { return (value + 15) / 16 * 16; }

// Stops at the first rule that fails and returns its error code. Sizes and rate are corrected in
// the caller's record on the way, so a record refused late may already hold aligned sizes or a
// capped rate. The encoder itself is only read; storing the record is left to SetVideoEncParams.
// The order counts: sizes are checked, then aligned, and the aligned sizes feed the rate cap.
int32_t CheckEncParams(const Enc& encoder, OVX_V_ENC_PARAMS_MCU& p) {
  if (RtcpOnly(encoder)) {
    OVX_API_ERROR("%s Enc Channel(%d) is Rtcp Status Channel", kTag, encoder.iChannelId);
    return OVX_V_ERR_PARAM_MCU;
  }
  // A mode outside 0 to 3 is logged but not refused. SetVideoEncParams passes on only modes 1 and
  // 2 as stream mode and turns the others into 0, so a 7 reaches the engine as 0.
  if (p.eChannelMode < 0 || p.eChannelMode > 3) {
    OVX_API_WARN("%s Enc Channel(%d) input params is invaild:%d", kTag, encoder.iChannelId, p.eChannelMode);
  }
  const int32_t codec = p.eCodecType;
  if (codec != OVX_V_ENCODER_H264_SW_MCU && codec != OVX_V_ENCODER_H264_HW_MCU && codec != OVX_V_ENCODER_SVC_SW_MCU &&
      !IsH265(codec)) {
    OVX_API_ERROR("%s CodecType(%d) is invalid !", kTag, codec);
    return OVX_V_ERR_PARAM_MCU;
  }
  // The software H.264 and SVC types depend on the same bound encoder, so without it both are
  // refused here, before the engine is asked for anything.
  if ((codec == OVX_V_ENCODER_H264_SW_MCU || codec == OVX_V_ENCODER_SVC_SW_MCU) &&
      !BoundCodecLibraries().h264_encoder) {
    OVX_API_ERROR("OVX_V_ENCODER_H264_SW_MCU and OVX_V_ENCODER_SVC_SW_MCU is not support !");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (codec == OVX_V_ENCODER_H265_SCC_SW_MCU && !BoundCodecLibraries().h265_encoder) {
    OVX_API_ERROR("OVX_V_ENCODER_H265_SCC_SW_MCU is not support !");
    return OVX_V_ERR_PARAM_MCU;
  }
  // The two H.265 types with a hardware part need a data channel and support reported by the
  // engine. The channel kind is tested first, so the engine is queried only for a record that
  // could use the answer.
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
  // An RTP payload type has seven bits, hence the upper limit of 127. It also makes the narrowing
  // to uint8_t in EncParamsConversion lossless.
  if (p.uiPayloadType == 0 || p.uiPayloadType > 127) {
    OVX_API_ERROR("%s PayloadType(%u) is invalid !Range[%d, %d]", kTag, p.uiPayloadType, 1, 127);
    return OVX_V_ERR_PARAM_MCU;
  }
  // A receiver tells media, FEC and RED packets apart by payload type, so the three must differ.
  // The comparison is made only when the FEC and RED types were set explicitly; otherwise
  // SetVideoEncParams derives them from this payload type when FEC is chosen.
  if (encoder.bPrivateFecSet && (p.uiPayloadType == encoder.uiFecPktPT || p.uiPayloadType == encoder.uiRedPktPT)) {
    OVX_API_ERROR("stEncParams.uiPayloadType(%u) is equal to uiFecPktPT(%u) or uiRedPktPT(%u)", p.uiPayloadType,
                  encoder.uiFecPktPT, encoder.uiRedPktPT);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (IsHardware(codec)) {
    // The other handles are judged by their stored record, which SetVideoEncParams replaces only
    // after the engine has taken it. With two of them on a hardware type already, a third gets the
    // no-free-channel code instead of the parameter error.
    const int others = CountOtherHandles(Context().pstEncHandle, encoder,
                                         [](const Enc& other) { return IsHardware(other.stEncParams.eCodecType); });
    if (others >= kMaxIntelEncoders) {
      OVX_API_ERROR("%s Intel encode channel can't create more than (%d)", kTag, kMaxIntelEncoders);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    // This type counts as hardware but is refused in any case, so no later step of this check sees
    // it. Coming after the count, it yields the no-free-channel code when the limit is already
    // reached.
    if (codec == OVX_V_ENCODER_H264_HW_MCU) {
      OVX_API_ERROR("%s Windows Hardware Codec is not surpport!", kTag);
      return OVX_V_ERR_PARAM_MCU;
    }
  }
  if (p.eChannelPriority < 0 || p.eChannelPriority > 2) {
    OVX_API_ERROR("%s eChannelPriority[%d]  is invalid", kTag, p.eChannelPriority);
    return OVX_V_ERR_PARAM_MCU;
  }
  // The lower bound matters beyond this check: EncParamsConversion subtracts 156 from the packet
  // length in unsigned arithmetic, which cannot wrap from 400 upwards.
  if (p.uiMaxPktLen < kMinPacket || p.uiMaxPktLen > kMaxPacket) {
    OVX_API_ERROR("%s uiMaxPktLen[%u] size is invalid!Range[%u, %u]", kTag, p.uiMaxPktLen, kMinPacket, kMaxPacket);
    return OVX_V_ERR_PARAM_MCU;
  }
  // Written so that a NaN frame rate fails too.
  if (!(p.fFrameRate >= 1.0f && p.fFrameRate <= 30.0f)) {
    OVX_API_ERROR("%s fFrameRate(%f) is invalid !Range[%u, %u]", kTag, static_cast<double>(p.fFrameRate), 1u, 30u);
    return OVX_V_ERR_PARAM_MCU;
  }
  // Equal rates pass. Together with the range test further down this gives 12 <= uiBitRate <=
  // uiMaxBitRate <= 30000; uiSendBitRate is held to the range alone.
  if (p.uiBitRate > p.uiMaxBitRate) {
    OVX_API_ERROR("%s uiBitRate(%u) is larger than uiMaxBitRate(%u)", kTag, p.uiBitRate, p.uiMaxBitRate);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (!CheckPictureSize(codec, p.uiWidth, p.uiHeight)) return OVX_V_ERR_PARAM_MCU;
  // Runs after the size check, so the values being raised are known to be in range. The limits of
  // the SVC type are multiples of 16 themselves, so a size that passed cannot be raised past them:
  // 1910 becomes 1920.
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
  // The rates are copied here, before the compression cap below, so the range test judges what the
  // caller asked for. Any one of the three outside 12 to 30000 refuses the record.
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
  // Tested ahead of the general transport rule so that mode 40 gets its own message. Outside KRTP
  // the next check then refuses the other modes that NetATE does not carry, while under KRTP any
  // mode that ValidProtection accepts will do.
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
  // For 320x180 at 15 frames a second, 57600 pixels give 691 kbit a frame, and 691 * 15 / 5 caps
  // the rate at 2073 kbit/s; a request for 3000 is lowered, not refused. The cap cannot undercut
  // the 12 kbit/s minimum: the smallest area, 8100 at one frame a second, still allows 19.
  const uint32_t cap = static_cast<uint32_t>(std::floor(static_cast<double>(frame_bits_k) * p.fFrameRate / 5.0));
  if (p.uiBitRate > cap) {
    OVX_API_WARN("Compression ratio is smaller than 5:1, set uiBitrate (%u) to (%u)!", p.uiBitRate, cap);
    p.uiBitRate = cap;
  }
  // Has to come before the loop, which uses the level count to index stResolutionArch. A count of
  // 0 is valid and means that no entry is checked.
  if (p.uiResolutionLevel > kMaxLevels) {
    OVX_API_ERROR("%s Enc channel(%p) ARS uiResolutionLevel(%u) is not in the Range[0,4]!", kTag,
                  static_cast<const void*>(&encoder), p.uiResolutionLevel);
    return OVX_V_ERR_PARAM_MCU;
  }
  // Entries run from the smallest to the largest. Each one is checked for size, aligned, and only
  // then compared with the entry below it, which has been aligned already, so both sides of the
  // comparison are the final sizes.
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
    // Neither side may shrink from one entry to the next, though equal sizes pass. 640x360
    // followed by 1280x720 is accepted and the reverse is refused at entry 1. EncParamsConversion
    // relies on this when it takes the last entry as the largest.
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
    // The minimum is known to be 1 to 30 at this point, so comparing with it also rules out a
    // maximum of 0.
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

// Judges the parameters against the codec type stored in the encoder, so the general record has to
// be set first. The handle is used only in the log. The single change made to the caller's record
// is the short-term reference count, raised to 1 when both reference counts add up to 0.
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
  // Zero passes and values from 1 to 99 are refused. EncParamsConversion uses this size only when
  // the packetization mode is not 1; in mode 1 it derives the slice size from the packet length.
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
  // Each count is compared on its own before the sum. The short-circuit means that two large
  // positive counts are refused without being added, which could overflow a signed integer.
  if (h.iShortTermRefFrmCnt > kMaxRefFrames || h.iLongTermRefFrmCnt > kMaxRefFrames ||
      h.iShortTermRefFrmCnt + h.iLongTermRefFrmCnt > kMaxRefFrames) {
    OVX_API_ERROR("Enc channel(%p) uiLongTermRefFrmCnt plus uiShortTermRefFrmCnt is invalid !Range[1,16]", handle);
    return OVX_V_ERR_PARAM_MCU;
  }
  // Two zero counts are corrected to one short-term reference, not refused. The change stays in
  // the caller's record even if a check below fails.
  if (h.iShortTermRefFrmCnt + h.iLongTermRefFrmCnt == 0) {
    OVX_API_WARN("Enc channel(%p) uiLongTermRefFrmCnt plus uiShortTermRefFrmCnt is invalid !Range[1,16]", handle);
    h.iShortTermRefFrmCnt = 1;
  }
  // True when just one of the two is zero. A count of 2 with an interval of 0 is refused, as is a
  // count of 0 with an interval of 30; both zero or both set pass.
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

// Needs an H.265 type in the stored record, just as the H.264 check needs one of its own types.
// The limits are ranges or fixed values with no correction; only the two switches are rewritten.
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
  // One value is accepted, the same one that EncParamsConversion stores as the default for the
  // software encoder.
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
  // Comes after the switches are normalised, so a record refused for its layer count has them as 0
  // or 1 already.
  if (h.iTemporallayerNum < 1 || h.iTemporallayerNum > 3) {
    OVX_API_ERROR("H265 enc params iTemporallayerNum(%d) is invalid !", h.iTemporallayerNum);
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

// The adaptive send rate works within 12 kbit/s to 8 Mbit/s and 1 to 30 frames a second.
int32_t CheckArsParams(const Enc& encoder, const OVX_V_ARS_PARAMS_MCU& a) {
  // The encoder's address stands in for the handle in the log lines, as this check is not given
  // one.
  const void* handle = static_cast<const void*>(&encoder);
  if (RtcpOnly(encoder)) {
    OVX_API_ERROR("Enc Channel(%p) is OVX_V_DATATYPE_ONLY_RTCP_MCU", handle);
    return OVX_V_ERR_PARAM_MCU;
  }
  // The maximum is checked first because it becomes the upper limit for the minimum. With a
  // maximum of 2000, a minimum of 2500 is refused and 2000 is accepted.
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
  // Here the minimum goes first and then bounds the maximum from below, so a maximum of 0 cannot
  // pass the next test.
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

}  // namespace ovx_api
