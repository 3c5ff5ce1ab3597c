// Decoder parameters: the receive codec, key-frame requests, private FEC and the channel's NetATE record.
#include <cstring>

#include "api/call_frame.h"
#include "api/codec_bindings.h"
#include "api/conversions.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "netate/netate.h"
#include "netate/objects.h"
#include "video_coding/video_codec.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_codec.h"

namespace ovx_api {
namespace {

using Dec = DecoderChannelHandle;
using ovx_v_netate::OVX_V_NetATE_RECV_PARAMS_STRU;
constexpr const char* kTag = "Dfx_0_Bs_Dec";
// The limit is compared with the number of configured Intel handles, so a count of 15 still passes
// and 16 is refused with kCheckIntelDecoders.
constexpr int kMaxIntelDecoders = 16;
// Both bounds are inclusive pixel counts, 8,100 and 33,423,360. They apply to the codecs that are
// limited by area instead of by side.
constexpr uint64_t kMinArea = 90 * 90;
constexpr uint64_t kMaxH265Area = 7680ull * 4352ull;

// Results of the decoder parameter check, kept as callers compare them.
enum DecoderCheck : int32_t {
  // Each result has its own explicit value because the sequence has gaps, for example at -65531
  // and -65528. Letting the compiler number an entry would shift the values callers test for.
  // Success is a plain 0 and is not listed.
  kCheckRtcpOnly = -65535,
  kCheckWindowsHardware = -65534,
  kCheckCodecType = -65533,
  kCheckNoH264Decoder = -65532,
  kCheckNoH265Decoder = -65530,
  kCheckPayloadType = -65529,
  kCheckPayloadTypeTaken = -65527,
  kCheckArea = -65526,
  kCheckWidth = -65525,
  kCheckHeight = -65524,
  kCheckIntelDecoders = -65523,
  kCheckProtection = -65522,
  kCheckRersOnlyKrtp = -65521,
};

// Decides which codec types count toward the Intel limit. The list is separate from the hardware
// flag in the codec table, so a new Intel type has to be added in both places.
bool IsIntel(uint32_t codec) {
  return codec == 2001 || codec == 2002 || codec == 2003 || codec == 2031 || codec == 2032;
}

// Limits and engine settings for one accepted codec type. When area_only is set, the parameter
// check reads neither max_width nor max_height, which is why those rows hold zeros.
struct DecoderCodec {
  uint32_t type;
  const char* payload_name;
  bool hardware;
  uint32_t max_width;
  uint32_t max_height;
  bool area_only;
};
// A type without a row here is refused by the parameter check. A new row also needs a place in the
// codec family ranges that OVX_V_Decoder_SetParams_MCU writes to NetATE, since those ranges are
// spelled out by number there.
constexpr DecoderCodec kDecoderCodecs[] = {
    {2000, "H264", false, 3840, 2176, false},
    {2002, "H264_INTEL", true, 1920, 1088, false},
    {2003, "H264_INTEL", true, 1920, 1088, false},
    {2020, "H264", false, 1920, 1088, false},
    {2030, "H265", false, 0, 0, true},
    {2031, "", false, 0, 0, true},
    {2032, "H265", true, 7680, 4352, false},
};
// The returned pointer refers to the static table, so it stays valid and the caller must not free
// it. An unknown type gives null.
const DecoderCodec* FindCodec(uint32_t type) {
  for (const DecoderCodec& codec : kDecoderCodecs) {
    if (codec.type == type) return &codec;
  }
  return nullptr;
}

// The first failing test decides the result, so the order is part of what callers see. It only
// reads the handle; a refusal therefore leaves the decoder and the engine as they were.
int32_t Decoder_CheckParams(const Dec& decoder, const OVX_V_DEC_PARAMS_MCU& p) {
  if (decoder.eChannelType == OVX_V_DATATYPE_ONLY_RTCP_MCU) {
    OVX_API_ERROR("%s only rtcp!", kTag);
    return kCheckRtcpOnly;
  }
  // Type 2001 has no table row, so this test must come before the lookup. After it, the caller
  // would get kCheckCodecType instead of the specific result.
  if (p.eCodecType == 2001) {
    OVX_API_ERROR("%s Windows Hardware Codec is not surpport!", kTag);
    return kCheckWindowsHardware;
  }
  // An unknown channel mode is only logged and does not fail the call. OVX_V_Decoder_SetParams_MCU
  // later gives NetATE stream mode 0 for such a value, while the handle keeps the number as
  // passed.
  if (p.eChannelMode < 0 || p.eChannelMode > 3) {
    OVX_API_WARN("%s Dec Channel(%d) input params is invaild:%d", kTag, decoder.iChannelId, p.eChannelMode);
  }
  const DecoderCodec* codec = FindCodec(p.eCodecType);
  if (codec == nullptr) {
    OVX_API_ERROR("%s CodecType(%u) is invalid!", kTag, p.eCodecType);
    return kCheckCodecType;
  }
  // The software decoders depend on which codec libraries are bound at run time, so a type that is
  // in the table can still be refused here.
  if ((p.eCodecType == 2000 || p.eCodecType == 2020) && !BoundCodecLibraries().h264_decoder) {
    OVX_API_ERROR("%s OVX_V_DECODER_H264_SW_MCU and OVX_V_DECODER_SVC_SW_MCU is not support !", kTag);
    return kCheckNoH264Decoder;
  }
  if (p.eCodecType == 2030 && !BoundCodecLibraries().h265_decoder) {
    OVX_API_ERROR("OVX_V_DECODER_H265_SW_MCU is not support !");
    return kCheckNoH265Decoder;
  }
  // RTP payload types have seven bits. The range also makes the later narrowing to uint8_t
  // lossless.
  if (p.uiPayloadType == 0 || p.uiPayloadType > 127) {
    OVX_API_ERROR("PayloadType(%u) is invalid! not in the range[%d, %d]", p.uiPayloadType, 1, 127);
    return kCheckPayloadType;
  }
  // Compares against the FEC and RED types only once a pair has been registered.
  // Decoder_CheckFecOvxParams tests the same clash from the other side, so it is caught whichever
  // of the two calls comes second.
  if (decoder.bPrivateFecSet && (p.uiPayloadType == decoder.uiFecPktPT || p.uiPayloadType == decoder.uiRedPktPT)) {
    OVX_API_ERROR("uiPayloadType(%u) equals uiFecPktPT(%u) or uiRedPktPT(%u)", p.uiPayloadType, decoder.uiFecPktPT,
                  decoder.uiRedPktPT);
    return kCheckPayloadTypeTaken;
  }
  if (codec->area_only) {
    // Widening before the multiplication keeps the product from wrapping: 65536 by 65536 would
    // become 0 in 32 bits. Only the product counts, so 4352 by 7680 passes just like 7680 by 4352.
    const uint64_t area = static_cast<uint64_t>(p.uiMaxWidth) * p.uiMaxHeight;
    if (area < kMinArea || area > kMaxH265Area) {
      OVX_API_ERROR("MaxWidth(%u) or  uiMaxHeight(%u) is invalid! ,codec width range: [%d*%d,%d*%d]", p.uiMaxWidth,
                    p.uiMaxHeight, 90, 90, 7680, 4352);
      return kCheckArea;
    }
  } else {
    // Here each side has its own limit, so orientation matters. For type 2002, 1920 by 1080
    // passes, but 1080 by 1920 passes the width test and then fails on height, because 1920
    // exceeds 1088.
    if (p.uiMaxWidth < 90 || p.uiMaxWidth > codec->max_width) {
      OVX_API_ERROR("MaxWidth=%u is invalid! ,codec width range: [%d,%u]", p.uiMaxWidth, 90, codec->max_width);
      return kCheckWidth;
    }
    if (p.uiMaxHeight < 90 || p.uiMaxHeight > codec->max_height) {
      OVX_API_ERROR("MaxHeight=%u is invalid! ,codec height range: [%d, %u]", p.uiMaxHeight, 90, codec->max_height);
      return kCheckHeight;
    }
  }
  if (IsIntel(p.eCodecType)) {
    // Handles that have never been configured are left out, as their stored codec type is not yet
    // a choice anyone made.
    const int others = CountOtherHandles(Context().pstDecHandle, decoder, [](const Dec& other) {
      return other.bParamsSet && IsIntel(other.stDecParams.eCodecType);
    });
    if (others >= kMaxIntelDecoders) {
      OVX_API_ERROR("Intel decode channel can't create more than (%d)", kMaxIntelDecoders);
      return kCheckIntelDecoders;
    }
  }
  if (!ValidProtection(p.eAntiPktLoss)) {
    OVX_API_ERROR("eAntiPktLoss=%d is invalid! ", p.eAntiPktLoss);
    return kCheckProtection;
  }
  // This test shares its result code with the next one but runs first, so that value 40 gets the
  // message naming RERS.
  if (p.eAntiPktLoss == 40 && CurrentNetAdaptMode() != kKrtpMode) {
    OVX_API_ERROR("RERS is only for KRTP");
    return kCheckRersOnlyKrtp;
  }
  // Outside KRTP mode the protection travels through NetATE, so a value can be valid in general
  // and still be refused here because that transport does not carry it.
  if (CurrentNetAdaptMode() != kKrtpMode && !ovx_v_netate::IsNetATEProtection(static_cast<uint32_t>(p.eAntiPktLoss))) {
    OVX_API_ERROR("eAntiPktLoss(%d) is not carried by the NetATE transport, it is only for KRTP", p.eAntiPktLoss);
    return kCheckRersOnlyKrtp;
  }
  return 0;
}

// The engine's receive codec for the decoder parameters: codec type, data type, payload name and type, and the
// largest picture. The parameter check has already accepted the codec type.
int32_t DecParamsConversion(const OVX_V_DEC_PARAMS_MCU& p, ovx_engine::VideoCodec& codec) {
  const DecoderCodec* known = FindCodec(p.eCodecType);
  int32_t engine_codec = 0;
  // Both early returns come before the output is reset, so a failed conversion leaves the caller's
  // codec untouched.
  if (known == nullptr) return OVX_V_ERR_PARAM_MCU;
  if (int32_t r = OVX_Video_CodecTypeConversionTo(static_cast<int32_t>(p.eCodecType), &engine_codec)) return r;
  codec = ovx_engine::VideoCodec{};
  codec.codecType = static_cast<uint32_t>(engine_codec);
  // Data types outside 1 to 3 are not an error; they become 0. A value of 4, for example, is
  // passed on as 0.
  codec.dataType = (p.eCodecDataType >= 1 && p.eCodecDataType <= 3) ? p.eCodecDataType : 0;
  // The copy stops one byte short of the field, so the terminator comes from the reset above.
  // Dropping that reset could leave a long name unterminated.
  std::strncpy(codec.plName, known->payload_name, sizeof(codec.plName) - 1);
  codec.bHardwareCodec = known->hardware ? 1 : 0;
  codec.plType = static_cast<uint8_t>(p.uiPayloadType);
  codec.width = static_cast<uint16_t>(p.uiMaxWidth);
  codec.height = static_cast<uint16_t>(p.uiMaxHeight);
  // The H264 part of the codec-specific settings is filled for every codec type, H.265 included.
  codec.codecSpecific.H264.maxWidth = static_cast<uint16_t>(p.uiMaxWidth);
  codec.codecSpecific.H264.maxHeight = static_cast<uint16_t>(p.uiMaxHeight);
  return 0;
}

// Only talks to the engine and stores nothing in the handle. The caller records the parameters
// after this has succeeded.
int32_t Decoder_SetParams_Internal(Dec& decoder, const OVX_V_DEC_PARAMS_MCU& p) {
  ovx_engine::VideoCodec codec;
  if (int32_t r = DecParamsConversion(p, codec); r != 0) {
    OVX_API_ERROR("DecParamsConversion(...) failed!");
    return r;
  }
  return EngineResult(Codec().SetReceiveCodec(decoder.iChannelId, codec),
                      "Decoder Channel SetReceiveCodec(ChannelId=%d, ...) failed!", decoder.iChannelId);
}

// Registers the RED and ULPFEC payload types as receive codecs; a started channel is stopped around it, and
// stays stopped when the engine refuses one.
int32_t Decoder_SetPrivateFecParams_Internal(Dec& decoder, uint32_t fec, uint32_t red) {
  auto stop = [&] {
    const int32_t stopped = DecoderChannel_Stop_Internal(decoder);
    if (stopped != 0) OVX_API_ERROR("DecoderChannel_Stop_Internal(...) failed!");
    return stopped;
  };
  // A failed registration is returned unchanged, so a restart cannot hide it behind a success. The
  // channel is also left stopped while the handle has no parameters.
  auto restart = [&](int32_t applied) {
    if (applied != 0 || !decoder.bParamsSet) return applied;
    const int32_t started = DecoderChannel_Start_Internal(decoder);
    if (started != 0) OVX_API_ERROR("DecoderChannel_Start_Internal(...) %d failed !", started);
    return started;
  };
  return ApplyOnStoppedChannel(
      decoder.bStarted, stop,
      [&]() -> int32_t {
        ovx_engine::VideoCodec codec;
        std::strcpy(codec.plName, "RED");
        codec.codecType = ovx_engine::kVideoCodecRed;
        codec.plType = static_cast<uint8_t>(red);
        if (int32_t r = EngineResult(Codec().SetReceiveCodec(decoder.iChannelId, codec),
                                     "SetReceiveCodec(ChannelId=%d,RedPktPT=%u) failed!", decoder.iChannelId, red))
          return r;
        // Starts again from an empty codec so that nothing set for RED carries over into the
        // ULPFEC registration.
        codec = ovx_engine::VideoCodec{};
        std::strcpy(codec.plName, "ULPFEC");
        codec.codecType = ovx_engine::kVideoCodecUlpfec;
        codec.plType = static_cast<uint8_t>(fec);
        if (int32_t r = EngineResult(Codec().SetReceiveCodec(decoder.iChannelId, codec),
                                     "SetReceiveCodec(ChannelId=%d,FecPktPT=%u) failed!", decoder.iChannelId, fec))
          return r;
        // The handle takes the new pair only after the engine has accepted both types. If either
        // is refused, the previous pair and bPrivateFecSet stay in force for later checks.
        decoder.uiFecPktPT = fec;
        decoder.uiRedPktPT = red;
        decoder.bPrivateFecSet = true;
        return 0;
      },
      restart);
}

// Private FEC and RED payload types of a decoder: both valid and different, on a configured handle that
// protects with FEC, neither taking the media payload type.
int32_t Decoder_CheckFecOvxParams(const Dec& decoder, const OVX_V_PRIVATE_FEC_PARAMS_MCU& params) {
  const uint32_t fec = params.uiFecPktPT;
  const uint32_t red = params.uiRedPktPT;
  if (int32_t r = CheckFecPayloadTypes(fec, red)) return r;
  // The tests below read the stored parameters, so they mean something only after
  // OVX_V_Decoder_SetParams_MCU has succeeded with FEC as the protection.
  if (!decoder.bParamsSet) {
    OVX_API_ERROR("need OVX_V_Decoder_SetParams_MCU first");
    return OVX_V_ERR_PARAMS_NOT_SET_MCU;
  }
  if (decoder.stDecParams.eAntiPktLoss != OVX_V_ANTI_PACKET_LOSS_FEC_MCU) {
    OVX_API_ERROR("eAntiPktLoss(%d) is not OVX_V_ANTI_PACKET_LOSS_FEC_MCU, or OVX_V_ANTI_PACKET_LOSS_HARQ_FEC",
                  decoder.stDecParams.eAntiPktLoss);
    return OVX_V_ERR_PARAM_MCU;
  }
  // With media on payload type 96, a FEC or RED type of 96 is refused, because the receiver could
  // not tell the two kinds of packet apart.
  if (fec == decoder.stDecParams.uiPayloadType) {
    OVX_API_ERROR("uiFecPktPT(%u) == codecPT", fec);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (red == decoder.stDecParams.uiPayloadType) {
    OVX_API_ERROR("uiRedPktPT(%u) == codecPT", red);
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

// The key-frame request methods the receive side knows, in the application's and in the engine's numbering.
struct KeyReqMethod {
  int32_t method;
  int32_t engine;
};
// The numberings agree only for 0; method 9, for instance, is 5 in the engine. Methods without an
// entry are refused, so 3 is invalid although it is an engine number.
constexpr KeyReqMethod kKeyReqMethods[] = {{0, 0}, {1, 3}, {2, 4}, {9, 5}};
const KeyReqMethod* FindKeyReqMethod(int32_t method) {
  for (const KeyReqMethod& entry : kKeyReqMethods) {
    if (entry.method == method) return &entry;
  }
  return nullptr;
}

// Writes the output only on success; on an unknown method the caller's variable keeps its value.
int32_t DecoderChannel_KeyReqMethodConvertTo(int32_t method, int32_t* engine_method) {
  const KeyReqMethod* known = FindKeyReqMethod(method);
  if (known == nullptr) {
    OVX_API_ERROR("KeyFrameReqMethod=%d is invalid!", method);
    return OVX_V_ERR_PARAM_MCU;
  }
  *engine_method = known->engine;
  return 0;
}

// The setters change a few fields of this record and write the whole of it back. Starting from an
// empty record instead would wipe what the other calls had stored, such as the key-frame method or
// the PLI switch. The record is zeroed first, so a read that fills nothing yields zeros.
OVX_V_NetATE_RECV_PARAMS_STRU ReadNetATE(const Dec& decoder) {
  OVX_V_NetATE_RECV_PARAMS_STRU params{};
  Base().GetNetATERecvParam(decoder.iChannelId, params);
  return params;
}

}  // namespace
}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetParams_MCU(OVX_V_HANDLE hDecHandle, OVX_V_DEC_PARAMS_MCU* pstParams) {
  // This has to come before the call is logged, because the logging below already reads the
  // structure.
  if (pstParams == nullptr) {
    OVX_API_ERROR("%s pstParams is NULL, failed!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle)
      .In("bDataChannel", pstParams->bDataChannel)
      .In("eChannelMode", pstParams->eChannelMode)
      .In("eCodecType", pstParams->eCodecType)
      .In("uiPayloadType", pstParams->uiPayloadType)
      .In("uiMaxWidth", pstParams->uiMaxWidth)
      .In("uiMaxHeight", pstParams->uiMaxHeight)
      .In("eAntiPktLoss", pstParams->eAntiPktLoss);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    const OVX_V_DEC_PARAMS_MCU& p = *pstParams;
    if (int32_t r = Decoder_CheckParams(decoder, p)) return r;
    // This is a reference into the handle, not a copy. Every comparison with the old values must
    // happen before stDecParams is overwritten, since from then on it shows the new ones.
    const OVX_V_DEC_PARAMS_MCU& held = decoder.stDecParams;
    // The first parameters always reach the engine, even when they equal the defaults of a new handle.
    const bool changed = !decoder.bParamsSet || p.eCodecType != held.eCodecType || p.uiMaxWidth != held.uiMaxWidth ||
                         p.uiMaxHeight != held.uiMaxHeight || p.uiPayloadType != held.uiPayloadType ||
                         p.bErrorConcealment != held.bErrorConcealment;
    // A call that changes only the bit rates, for example, skips the receive codec registration
    // and just updates the NetATE record.
    if (changed) {
      if (int32_t r = Decoder_SetParams_Internal(decoder, p)) return r;
    }
    // Payload types are derived only when protection switches to FEC and the handle lacks a full
    // pair. A pair that the application has already set is kept.
    if (p.eAntiPktLoss != held.eAntiPktLoss && p.eAntiPktLoss == OVX_V_ANTI_PACKET_LOSS_FEC_MCU &&
        (decoder.uiFecPktPT == 0 || decoder.uiRedPktPT == 0)) {
      uint32_t fec = 0;
      uint32_t red = 0;
      DerivePayloadTypes(p.uiPayloadType, fec, red);
      if (int32_t r = Decoder_SetPrivateFecParams_Internal(decoder, fec, red); r != 0) {
        OVX_API_ERROR("Decoder_SetPrivateFecParams_Internal(iChannelId:%d, uiFecPktPT:%u uiRedPktPT:%u)  failed!",
                      decoder.iChannelId, fec, red);
        return r;
      }
    }
    // Stored only once the engine steps have succeeded. After a failure the handle still holds the
    // old values, so a retry with the same parameters is again seen as a change and reaches the
    // engine.
    decoder.stDecParams = p;
    decoder.bParamsSet = true;
    OVX_V_NetATE_RECV_PARAMS_STRU netate = ReadNetATE(decoder);
    netate.eStreamMode = (p.eChannelMode >= 1 && p.eChannelMode <= 3) ? static_cast<uint32_t>(p.eChannelMode) : 0;
    // The SVC decoder type takes H.264 too: without the family the transport assembles none of its frames.
    if ((p.eCodecType >= 2000 && p.eCodecType <= 2003) || p.eCodecType == 2020) netate.eCodecType = 1;
    // Together with the line above, this covers every type the check accepts, so the family left
    // by an earlier codec is always replaced when the decoder switches between H.264 and H.265.
    if (p.eCodecType >= 2030 && p.eCodecType <= 2032) netate.eCodecType = 2;
    netate.bDataChannel = static_cast<uint32_t>(p.bDataChannel);
    netate.uiPayloadType = p.uiPayloadType;
    netate.uiCurBitRate = p.uiTMMBRBitRate;
    netate.uiMinBitRate = p.uiTMMBRMinBitRate;
    netate.uiMaxBitRate = p.uiTMMBRMaxBitRate;
    netate.eProtectType = static_cast<uint32_t>(p.eAntiPktLoss);
    netate.uiJbOption = static_cast<uint32_t>(p.bErrorConcealment);
    Base().SetNetATERecvParam(decoder.iChannelId, netate);
    decoder.bCurDataChannel = p.bDataChannel;
    decoder.eCurChannelMode = p.eChannelMode;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetParams_MCU(OVX_V_HANDLE hDecHandle, OVX_V_DEC_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("%s pstParams is NULL, failed!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    // Before the first successful set there is nothing to return, and the caller's structure is
    // left unwritten.
    if (!decoder.bParamsSet) {
      OVX_API_ERROR("%s Dec channel(%p) has some params not config!", kTag, hDecHandle);
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    *pstParams = decoder.stDecParams;
    const OVX_V_DEC_PARAMS_MCU& p = *pstParams;
    // The trace lists selected fields, while the caller receives the complete stored structure.
    call.Out("bDataChannel", p.bDataChannel)
        .Out("eChannelMode", p.eChannelMode)
        .Out("eCodecType", p.eCodecType)
        .Out("uiPayloadType", p.uiPayloadType)
        .Out("uiMaxWidth", p.uiMaxWidth)
        .Out("uiMaxHeight", p.uiMaxHeight)
        .Out("uiTMMBRBitRate", p.uiTMMBRBitRate)
        .Out("uiTMMBRMinBitRate", p.uiTMMBRMinBitRate)
        .Out("uiTMMBRMaxBitRate", p.uiTMMBRMaxBitRate)
        .Out("bRenderBaseTS", p.bRenderBaseTS)
        .Out("bErrorConcealment", p.bErrorConcealment)
        .Out("eAntiPktLoss", p.eAntiPktLoss);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetFirParams_MCU(OVX_V_HANDLE hDecHandle, int32_t eFirMethod) {
  // The method is tested before the handle is used, so an unknown method gives OVX_V_ERR_PARAM_MCU
  // whatever the handle is.
  if (FindKeyReqMethod(eFirMethod) == nullptr) {
    OVX_API_ERROR("%s eFirMethod=%d is invalid!", kTag, eFirMethod);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle).In("eFirMethod", eFirMethod);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    if (decoder.eChannelType == OVX_V_DATATYPE_ONLY_RTCP_MCU) {
      OVX_API_ERROR("rtcp only!");
      return OVX_V_ERR_PARAM_MCU;
    }
    // NetATE takes the application's numbering; the conversion only vouches for the method.
    int32_t engine_method = 0;
    if (int32_t r = DecoderChannel_KeyReqMethodConvertTo(eFirMethod, &engine_method)) return r;
    OVX_V_NetATE_RECV_PARAMS_STRU netate = ReadNetATE(decoder);
    // Method 9 is therefore stored as 9, not as the engine's 5. The call does not require decoder
    // parameters, and a later OVX_V_Decoder_SetParams_MCU preserves the field because it edits the
    // record it has read.
    netate.eKeyFrameReqType = static_cast<uint32_t>(eFirMethod);
    Base().SetNetATERecvParam(decoder.iChannelId, netate);
    decoder.eFirMethod = eFirMethod;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_EnablePLI_MCU(OVX_V_HANDLE hDecHandle, int32_t enable) {
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle).In("enable", enable);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    OVX_V_NetATE_RECV_PARAMS_STRU netate = ReadNetATE(decoder);
    // The value is stored as passed, without being reduced to 0 or 1.
    netate.uiReserved1 = static_cast<uint32_t>(enable);  // word 8: the PLI switch
    Base().SetNetATERecvParam(decoder.iChannelId, netate);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetPrivateFecParams_MCU(OVX_V_HANDLE hDecHandle,
                                                                   OVX_V_PRIVATE_FEC_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("uiFecPktPT", pstParams->uiFecPktPT).In("uiRedPktPT", pstParams->uiRedPktPT);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    const uint32_t fec = pstParams->uiFecPktPT;
    const uint32_t red = pstParams->uiRedPktPT;
    // Checking first matters because the next step may stop a running channel; a rejected pair
    // therefore causes no interruption in reception.
    if (int32_t r = Decoder_CheckFecOvxParams(decoder, *pstParams)) return r;
    if (int32_t r = Decoder_SetPrivateFecParams_Internal(decoder, fec, red)) return r;
    // NetATE learns the new types only after the engine has accepted them, so a refusal leaves its
    // record unchanged.
    OVX_V_NetATE_RECV_PARAMS_STRU netate = ReadNetATE(decoder);
    netate.uiReserved2 = fec;  // words 11 and 12: the private FEC and RED payload types
    netate.uiReserved3 = red;
    Base().SetNetATERecvParam(decoder.iChannelId, netate);
    return 0;
  });
}

}  // extern "C"
