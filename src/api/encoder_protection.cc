// How an encoder's stream is protected and paced: retransmission, FEC, bit-rate limits, TMMBR and key-frame
// responses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/adapters.h"
#include "api/call_frame.h"
#include "api/encoder_family.h"
#include "api/engine_access.h"
#include "api/hooks.h"
#include "api/internal.h"
#include "api/packet_transport.h"
#include "netate/netate.h"
#include "system_wrappers/clock.h"
#include "video_coding/video_coding.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_encryption.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"

namespace ovx_api {
namespace {

// A longer store time is lowered to this bound, not refused.
constexpr uint32_t kMaxPktStoreTimeMs = 1000;
// Unlike the store time, a longer interval is refused and nothing is applied.
constexpr uint32_t kMaxFirIntervalMs = 5000;
// Lower bound for both ends of the send bit-rate range; the upper bound below applies to the
// maximum, and the minimum is then held under that maximum.
constexpr uint32_t kMinArsKbps = 12;
constexpr uint32_t kMaxArsKbps = 8000;

}  // namespace

// Has external linkage, unlike the helpers below, so other sources can share the same rule. An RTP
// payload type is a 7-bit field, hence the limit of 127, and 0 is refused as well. For example 96
// with 97 passes, while 0 with 97, 128 with 97 and 96 with 96 are refused.
int32_t CheckFecPayloadTypes(uint32_t fec, uint32_t red) {
  if (fec == 0 || fec > 127 || red == 0 || red > 127) {
    OVX_API_ERROR("ucFec payload type(%u) or ucRed paylaod type(%u) is invalid!Range[%d, %d]", fec, red, 1, 127);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (fec == red) {
    OVX_API_ERROR("uiFecPktPT = uiRedPktPT(%u)", fec);
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

namespace {

// Private FEC and RED payload types of an encoder: both valid, different from each other and from the media
// payload type, on a channel that carries RTP and protects with FEC.
int32_t Encoder_CheckFecOvxParams(const Enc& encoder, const OVX_V_PRIVATE_FEC_PARAMS_MCU& params) {
  const uint32_t fec = params.uiFecPktPT;
  const uint32_t red = params.uiRedPktPT;
  if (RtcpOnly(encoder)) {
    OVX_API_ERROR("eChannelType is OVX_V_DATATYPE_ONLY_RTCP_MCU!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (int32_t r = CheckFecPayloadTypes(fec, red)) return r;
  // Has to come before the checks below, which read stEncParams and mean nothing until the
  // parameters have been set.
  if (!encoder.bParamsSet) {
    OVX_API_ERROR("need OVX_V_Encoder_SetParams_MCU first");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (encoder.stEncParams.eAntiPktLoss != OVX_V_ANTI_PACKET_LOSS_FEC_MCU) {
    OVX_API_ERROR("eAntiPktLoss(%d) is not OVX_V_ANTI_PACKET_LOSS_FEC_MCU", encoder.stEncParams.eAntiPktLoss);
    return OVX_V_ERR_PARAM_MCU;
  }
  // The receiver tells media, FEC and RED packets apart by payload type alone, so neither private
  // type may match the media one. With media on 96, the pair 97 and 96 is refused although it
  // passes CheckFecPayloadTypes.
  if (fec == encoder.stEncParams.uiPayloadType || red == encoder.stEncParams.uiPayloadType) {
    OVX_API_ERROR("stEncParams.uiPayloadType(%u) is equal to uiFecPktPT(%u) or uiRedPktPT(%u)",
                  encoder.stEncParams.uiPayloadType, fec, red);
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

// Registers the payload types with the engine; a started channel is stopped around it, and stays stopped
// when the engine refuses them.
int32_t SetFecOvxParams(Enc& encoder, const OVX_V_PRIVATE_FEC_PARAMS_MCU& params) {
  const uint32_t fec = params.uiFecPktPT;
  const uint32_t red = params.uiRedPktPT;
  // The lambda's result becomes the result of the whole call. The narrowing to uint8_t loses
  // nothing, because Encoder_CheckFecOvxParams has already limited both values to 1 to 127.
  return WithEncoderStopped(encoder, [&]() -> int32_t {
    int32_t set =
        RtpRtcp().SetFECStatus(encoder.iChannelId, true, static_cast<uint8_t>(red), static_cast<uint8_t>(fec));
    if (set != 0) {
      OVX_API_ERROR("Enc channel(%p) set fec uiFecPktPT(%u) and uiRedPktPT(%u) failed!", static_cast<void*>(&encoder),
                    fec, red);
      return set;
    }
    // Recorded only after the engine has accepted the pair, so a refused call leaves the earlier
    // types in place. bPrivateFecSet keeps Encoder_SetFecParams from deriving types of its own
    // over these.
    encoder.uiFecPktPT = fec;
    encoder.uiRedPktPT = red;
    encoder.bPrivateFecSet = true;
    return 0;
  });
}

// FEC loss rate and multi-frame switch: a channel that carries RTP, with its parameters set and a mode that
// protects by FEC, and a loss rate in percent.
int32_t Encoder_CheckFecParams(Enc& encoder, const OVX_V_FEC_PARAMS_MCU& params) {
  if (int32_t r = RefuseRtcpOnly(encoder)) return r;
  if (!encoder.bParamsSet) {
    OVX_API_ERROR("need OVX_V_Encoder_SetParams_MCU first");
    return OVX_V_ERR_PARAMS_NOT_SET_MCU;
  }
  const int32_t mode = encoder.stEncParams.eAntiPktLoss;
  // Modes 30 to 34 and 40 pass this test, but Encoder_SetFecParams has no enabling call for them:
  // it hands over only their loss rate and the NetATE settings.
  const bool fec_mode = mode == 10 || mode == 11 || mode == 12 || (mode >= 30 && mode <= 34) || mode == 40;
  if (!fec_mode) {
    OVX_API_ERROR(
        "eAntiPktLoss(%d) is not OVX_V_ANTI_PACKET_LOSS_RS_MCU, or OVX_V_ANTI_PACKET_LOSS_STND_MCU, or "
        "OVX_V_ANTI_PACKET_LOSS_FEC_MCU",
        mode);
    return OVX_V_ERR_PARAM_MCU;
  }
  // Standard FEC protects one frame at a time: a multi-frame switch held from before no longer holds.
  if (mode == OVX_V_ANTI_PACKET_LOSS_STND_MCU && encoder.stFecParams.bMultiFrm != 0) {
    OVX_API_WARN("eAntiPktLoss is OVX_V_ANTI_PACKET_LOSS_STND_MCU, bMultiFrm %u will be invalid!",
                 encoder.stFecParams.bMultiFrm);
    encoder.stFecParams.bMultiFrm = 0;
  }
  // A NaN loss rate passes no comparison, so it is refused with the out-of-range ones.
  if (!(params.fLossRate >= 0.0f && params.fLossRate <= 100.0f)) {
    OVX_API_ERROR("pstParams->uiLossRate(%f) > (%d)", static_cast<double>(params.fLossRate), 100);
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

// Hands the FEC kind, its payload types and the loss rate to the engine, and the protection rate to NetATE.
int32_t Encoder_SetFecParams(Enc& encoder, OVX_V_FEC_PARAMS_MCU& params) {
  const int32_t mode = encoder.stEncParams.eAntiPktLoss;
  const int32_t channel = encoder.iChannelId;
  // The engine's number for the kind of FEC: mode 10 gives 1, mode 11 gives 2, and 12, 30 to 34
  // and 40 all give 3.
  const int32_t fec_type = mode == 10 ? 1 : mode == 11 ? 2 : 3;
  if (mode == 11) {
    if (params.bMultiFrm != 0)
      OVX_API_WARN("eAntiPktLoss is OVX_V_ANTI_PACKET_LOSS_STND_MCU,bMultiFrm will be set false!");
    // Cleared before the engine call, the NetATE update and the store below, so all three see the
    // same value.
    params.bMultiFrm = 0;
  }
  // Modes 11 and 12 are switched on through SetSECStatus, with kind 2 or 3 to match fec_type. Mode
  // 10 takes the SetFECStatus path below instead, which needs payload types.
  if (mode == 11 || mode == 12) {
    if (int32_t r = EngineResult(RtpRtcp().SetSECStatus(channel, true, mode == 11 ? 2 : 3, params.bMultiFrm != 0),
                                 "SetSECStatus true (ChannelId[%d])failed!eAntiPktLoss[%d] bMultiFrm[%u]", channel,
                                 mode, params.bMultiFrm))
      return r;
  }
  if (mode == 10) {
    // Types are derived from the media payload type only when none were set privately and none are
    // held yet. A pair derived by an earlier call is therefore used again, not computed afresh.
    if (!encoder.bPrivateFecSet && encoder.uiFecPktPT == 0) {
      DerivePayloadTypes(encoder.stEncParams.uiPayloadType, encoder.uiFecPktPT, encoder.uiRedPktPT);
    }
    if (int32_t r = EngineResult(RtpRtcp().SetFECStatus(channel, true, static_cast<uint8_t>(encoder.uiRedPktPT),
                                                        static_cast<uint8_t>(encoder.uiFecPktPT)),
                                 "Enc channel(%p) set fec uiFecPktPT(%u) and uiRedPktPT(%u) failed!",
                                 static_cast<void*>(&encoder), encoder.uiFecPktPT, encoder.uiRedPktPT))
      return r;
  }
  // A frame rate below 1, including 0, counts as 1, which keeps the division below from dividing
  // by zero or inflating the result.
  const float frame_rate = encoder.stEncParams.fFrameRate >= 1.0f ? encoder.stEncParams.fFrameRate : 1.0f;
  // The bit rate shared out over the frames of one second, with the fraction dropped: 2000 at 25
  // frames gives 80, and 1000 at 30 frames gives 33.
  const int32_t rate_per_frame = static_cast<int32_t>(encoder.stEncParams.uiBitRate / frame_rate) & 0xFFFF;
  if (int32_t r = EngineResult(RtpRtcp().SetFECLossRate(channel, fec_type, params.fLossRate, rate_per_frame),
                               "SetFECLossRate failed, (ChannelId[%d])failed!eAntiPktLoss[%d] bMultiFrm[%u]", channel,
                               mode, params.bMultiFrm))
    return r;
  // NetATE protects by rate, not by loss: five FEC packets per hundred media packets for each percent of
  // expected loss, key and delta frames alike.
  const uint8_t fec_rate = static_cast<uint8_t>(std::min(5 * static_cast<int32_t>(params.fLossRate), 100));
  UpdateNetATE(encoder, [&](auto& netate) {
    netate.bMultiFrm = params.bMultiFrm;
    netate.ucKeyFrameFecRate = fec_rate;
    netate.ucNonKeyFrameFecRate = fec_rate;
  });
  // Stored last, so OVX_V_Encoder_GetFecParams_MCU returns only settings that got past the engine
  // calls. It returns an error until bFecParamsSet is true.
  encoder.stFecParams = params;
  encoder.bFecParamsSet = true;
  return 0;
}

}  // namespace
}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

// Turns on retransmission for an encoder: the store time is bounded first, then FEC is switched
// off and NACK switched on in the engine, and at the end NetATE is given the same bound. The
// encoder must already have its RTCP parameters, since NACK requests arrive over RTCP.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetArqParams_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiPktStoreTime) {
  ApiCall call(__func__);
  call.In("uiPktStoreTime", uiPktStoreTime);
  // An oversized value does not fail the call: 3000 becomes 1000, and the value really used is
  // logged as an output. The parameter itself is overwritten, so the lambda, which captures by
  // reference, works with the lowered value.
  if (uiPktStoreTime > kMaxPktStoreTimeMs) {
    uiPktStoreTime = kMaxPktStoreTimeMs;
    call.Out("uiPktStoreTime", uiPktStoreTime);
  }
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    const int32_t channel = encoder.iChannelId;
    if (!encoder.bRtcpParamsSet) {
      OVX_API_ERROR("StartNack function (ChannelId[%d]) failed!must enable RTCP firstly.", channel);
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    if (encoder.stEncParams.eAntiPktLoss < 20) {
      OVX_API_ERROR("StartNack function (ChannelId[%d]) failed!eAntiPktLoss (%d) is not available", channel,
                    encoder.stEncParams.eAntiPktLoss);
      return OVX_V_ERR_PARAM_MCU;
    }
    // The engine takes the payload types even when FEC is being disabled, so the held ones are
    // passed along. A nonzero result stops here, before NACK is enabled.
    if (int32_t r = EngineResult(RtpRtcp().SetFECStatus(channel, false, static_cast<uint8_t>(encoder.uiRedPktPT),
                                                        static_cast<uint8_t>(encoder.uiFecPktPT)),
                                 "SetFECStatus false (ChannelId[%d], ucRedPktPT[%u], ucFecPktPT[%u]) failed!", channel,
                                 encoder.uiRedPktPT, encoder.uiFecPktPT))
      return r;
    if (int32_t r = EngineResult(RtpRtcp().SetNACKStatus(channel, true, static_cast<int32_t>(uiPktStoreTime)),
                                 "SetNACKStatus true (ChannelId[%d])failed!", channel))
      return r;
    // Kept only once both engine calls have succeeded; OVX_V_Encoder_GetArqParams_MCU reads it
    // back from here.
    encoder.uiPktStoreTime = uiPktStoreTime;
    // NetATE keeps its sent packets for resends by this bound.
    UpdateNetATE(encoder, [&](auto& netate) { netate.uiARQMaxStorePktCount = uiPktStoreTime; });
    return 0;
  });
}

// Answers from the encoder's stored value without asking the engine. The output is written only
// when the mode passes IsRetransmissionMode; on that refusal the caller's variable keeps its old
// content.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetArqParams_MCU(OVX_V_HANDLE hEncHandle, uint32_t* puiPktStoreTime) {
  if (puiPktStoreTime == nullptr) {
    OVX_API_ERROR("puiPktStoreTime is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (!IsRetransmissionMode(encoder.stEncParams.eAntiPktLoss)) {
      OVX_API_ERROR("StartNack function (ChannelId[%d]) failed!eAntiPktLoss (%d) is not available", encoder.iChannelId,
                    encoder.stEncParams.eAntiPktLoss);
      return OVX_V_ERR_PARAM_MCU;
    }
    *puiPktStoreTime = encoder.uiPktStoreTime;
    call.Out("*puiPktStoreTime", *puiPktStoreTime);
    return 0;
  });
}

// The handle is turned into an encoder by With, then the check and the registration run in that
// order. Registration does no range checks of its own, so it must not be reached without the
// check.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetPrivateFecParams_MCU(OVX_V_HANDLE hEncHandle,
                                                                   OVX_V_PRIVATE_FEC_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__);
  call.In("uiFecPktPT", pstParams->uiFecPktPT).In("uiRedPktPT", pstParams->uiRedPktPT);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = Encoder_CheckFecOvxParams(encoder, *pstParams)) return r;
    return SetFecOvxParams(encoder, *pstParams);
  });
}

// Returns the pair the encoder currently holds. That may be one derived by Encoder_SetFecParams,
// because bPrivateFecSet is not consulted.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetPrivateFecParams_MCU(OVX_V_HANDLE hEncHandle,
                                                                   OVX_V_PRIVATE_FEC_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    pstParams->uiFecPktPT = encoder.uiFecPktPT;
    pstParams->uiRedPktPT = encoder.uiRedPktPT;
    call.Out("uiFecPktPT", pstParams->uiFecPktPT).Out("uiRedPktPT", pstParams->uiRedPktPT);
    return 0;
  });
}

// pstParams can be changed by this call: in mode 11 its bMultiFrm comes back as 0.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetFecParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_FEC_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__);
  call.In("bMultiFrm", pstParams->bMultiFrm).In("fLossRate", pstParams->fLossRate);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = Encoder_CheckFecParams(encoder, *pstParams)) return r;
    return Encoder_SetFecParams(encoder, *pstParams);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetFecParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_FEC_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    // Without this test a caller could not tell parameters that were never set from a real loss
    // rate of 0.
    if (!encoder.bFecParamsSet) return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    *pstParams = encoder.stFecParams;
    return 0;
  });
}

// The maximum is checked first because it then serves as the upper limit for the minimum. With a
// maximum of 2000, a minimum of 12 or 2000 passes and 2001 is refused. Both checks come before the
// handle is used, so a bad range is reported whatever the handle is.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetSendBitrateRange_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiMaxBitrate,
                                                                   uint32_t uiMinBitrate) {
  if (uiMaxBitrate < kMinArsKbps || uiMaxBitrate > kMaxArsKbps) {
    OVX_API_ERROR("Enc channel(%p) ARS uiMaxBitrate(%u) is not in the Range[%u,%u]!", hEncHandle, uiMaxBitrate,
                  kMinArsKbps, kMaxArsKbps);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (uiMinBitrate < kMinArsKbps || uiMinBitrate > uiMaxBitrate) {
    OVX_API_ERROR("Enc channel(%p) ARS uiMinBitrate(%u) is not in the Range[%u,%u]!", hEncHandle, uiMinBitrate,
                  kMinArsKbps, uiMaxBitrate);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("uiMaxBitrate", uiMaxBitrate).In("uiMinBitrate", uiMinBitrate);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (!encoder.bArsEnable) {
      OVX_API_ERROR("ARS is not enable");
      return OVX_V_ERR_PARAM_MCU;
    }
    // The engine takes the minimum first, the reverse of this function's own parameter order.
    Base().SetNetATESendBitrateRange(encoder.iChannelId, uiMinBitrate, uiMaxBitrate);
    return 0;
  });
}

// No range applies here: the value goes on to the engine as given, 0 included, and the encoder
// keeps no copy of it.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetFlowCtrlBitrate_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiBitrate) {
  ApiCall call(__func__);
  call.In("uiBitrate", uiBitrate);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    Base().SetNetATEFlowCtrlBitrate(encoder.iChannelId, uiBitrate);
    return 0;
  });
}

// Reads the assigned TMMBR limit for an encoder that is paired with a started decoder. The output
// is zeroed before anything else can fail, so every error reached after the null check starts from
// 0 and not from the caller's old value.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetAssignedTMMBR_MCU(OVX_V_HANDLE hEncHandle, uint32_t* puiTMMBR) {
  if (puiTMMBR == nullptr) {
    OVX_API_ERROR("%s pstParams is NULL, failed!", kEncoderLogTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  *puiTMMBR = 0;
  ApiCall call(__func__, Banner::kNone);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    // The pairing has to be checked before bStarted is read through the same pointer below.
    if (encoder.ahDecHandle == nullptr) {
      OVX_API_ERROR("pstEncChannelHandle->ahDecHandle is null");
      return OVX_V_ERR_HANDLE_MCU;
    }
    if (encoder.stRtcpParams.bEnableTmmbr == 0) {
      OVX_API_ERROR("tmmbr is not enabled value is %u ", encoder.stRtcpParams.bEnableTmmbr);
      return OVX_V_ERR_PARAM_MCU;
    }
    if (!encoder.ahDecHandle->bStarted) {
      OVX_API_ERROR("pstDecChannelHandle->bStarted ==0 ");
      return OVX_V_ERR_NOT_STARTED_MCU;
    }
    int32_t result = Base().GetAssignedTMMBR(encoder.iChannelId, *puiTMMBR);
    if (result != 0) OVX_API_ERROR("GetAssignedTMMBR get error");
    OVX_API_INFO("%-37s%u", "uiTMMBR", *puiTMMBR);
    // An engine error is logged and then returned unchanged; the output line is logged in either
    // case.
    return result;
  });
}

// The permitted range belongs to the paired decoder, not to the encoder, so a decoder must be
// attached and started. Here the started state is tested before the TMMBR switch, while the getter
// tests them the other way round, so the two can return different codes when both conditions fail.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetAssignedTMMBR_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiSetTMMBR) {
  ApiCall call(__func__, Banner::kNone);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    DecoderChannelHandle* decoder = encoder.ahDecHandle;
    if (decoder == nullptr) {
      OVX_API_ERROR("pstEncChannelHandle->ahDecHandle is NULL");
      return OVX_V_ERR_HANDLE_MCU;
    }
    if (!decoder->bStarted) {
      OVX_API_ERROR("pstDecChannelHandle->bStarted is NULL");
      return OVX_V_ERR_NOT_STARTED_MCU;
    }
    if (encoder.stRtcpParams.bEnableTmmbr == 0) {
      OVX_API_ERROR("tmmbr is not enabled value is %u ", encoder.stRtcpParams.bEnableTmmbr);
      return OVX_V_ERR_PARAM_MCU;
    }
    const uint32_t minimum = decoder->stDecParams.uiTMMBRMinBitRate;
    const uint32_t maximum = decoder->stDecParams.uiTMMBRMaxBitRate;
    // Zero skips the range test and is passed on even when the minimum is above 0. Otherwise both
    // bounds are included: with a range of 100 to 1000, the values 0, 100 and 1000 go through.
    if (uiSetTMMBR == 0 || (uiSetTMMBR >= minimum && uiSetTMMBR <= maximum)) {
      int32_t result = Base().SetAssignedTMMBR(encoder.iChannelId, uiSetTMMBR, maximum);
      if (result != 0) OVX_API_INFO("SetAssignedTMMBR set error");
      return result;
    }
    // Above the range the maximum is still applied; the caller learns its value was refused.
    if (uiSetTMMBR > maximum && maximum != 0 && Base().SetAssignedTMMBR(encoder.iChannelId, maximum, maximum) != 0) {
      OVX_API_ERROR("SetAssignedTMMBR MAX VALUE set error");
    }
    OVX_API_ERROR("uiSetTMMBR illegal curr max is %u , min is %u, and set is %u", maximum, minimum, uiSetTMMBR);
    return OVX_V_ERR_PARAM_MCU;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetFirResponseInterval_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiInterval) {
  ApiCall call(__func__);
  call.In("uiInterval", uiInterval);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    // Zero and 5000 are accepted and 5001 is refused. The limit also means the cast to int32_t
    // below cannot overflow.
    if (uiInterval > kMaxFirIntervalMs) return OVX_V_ERR_PARAM_MCU;
    Base().SetNetATEFirRespondInterval(encoder.iChannelId, static_cast<int32_t>(uiInterval));
    return 0;
  });
}

}  // extern "C"
