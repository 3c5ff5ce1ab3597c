// Where an encoder's packets go: destination, RTCP, SRTP, SSRCs, header extensions and the application's
// packet callbacks.
#include <array>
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

using ovx_engine::ChannelDataType;

// Lower bound that Encoder_CheckSendParam puts on the local and the remote port alike: 999 is
// refused, 1000 passes.
constexpr uint32_t kMinPort = 1000;
// One below the top of the 16-bit range, because RTCP uses port + 1: 65534 gives 65535, while
// 65535 + 1 would wrap to 0 in the uint16_t casts of EncoderChannel_SetSendParams_internal.
constexpr uint32_t kMaxPort = 65534;

// Both ports leave room for RTCP on the next one; the type of service is a DSCP value, or -1 for none.
int32_t Encoder_CheckSendParam(const OVX_V_SEND_PARAMS_MCU& params) {
  // This check has to come before EncoderChannel_SetSendParams_internal, which narrows the ports
  // to uint16_t without looking at them again.
  if (params.uiLocalPort < kMinPort || params.uiLocalPort > kMaxPort || params.uiRemotePort < kMinPort ||
      params.uiRemotePort > kMaxPort) {
    OVX_API_ERROR("uiLocalPort xxx or uiRemotePort xxx is invalid!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // -1 passes as the request to leave the type of service alone; otherwise the value has to fit
  // six bits, so 63 passes and 64 is refused.
  if (params.iTos < -1 || params.iTos > 63) {
    OVX_API_ERROR("ucServiceTos(%d) is invalid!", params.iTos);
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

// SSRCs read as in a packet dump.
std::array<char, 16> SsrcText(uint32_t ssrc) {
  // The longest text is "0x" with eight digits and the terminator, 11 bytes, so 16 never truncate;
  // 4660 reads as 0x1234. The array is returned by value, so each caller owns its text.
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "0x%x", ssrc);
  return text;
}

}  // namespace

// A guard to run before an operation that an RTCP-only channel does not take: 0 lets the caller go
// on, anything else is the error to return.
int32_t RefuseRtcpOnly(const Enc& encoder) {
  if (!RtcpOnly(encoder)) return 0;
  OVX_API_ERROR("eChannelType is OVX_V_DATATYPE_ONLY_RTCP_MCU!");
  return OVX_V_ERR_HANDLE_MCU;
}

// Hands the result on unchanged, so that a caller can give up its change on a nonzero value.
// SetRtcpParamsInternal uses it as the first part of a stop, change and start sequence;
// StartEncoderAfterChange is the last part.
int32_t StopEncoderForChange(Enc& encoder) {
  const int32_t stopped = EncoderChannel_Stop_Internal(encoder);
  if (stopped != 0) OVX_API_ERROR("OVX_EncoderChannel_Stop(...) failed!");
  return stopped;
}

// By the time this runs the new setting is in place, so a nonzero result means that the setting
// was taken but the start failed.
int32_t StartEncoderAfterChange(Enc& encoder) {
  const int32_t started = EncoderChannel_Start_Internal(encoder);
  if (started != 0) OVX_API_ERROR("OVX_EncoderChannel_Start(...) failed !");
  return started;
}

// Sets the destination of an internal-send channel; a started channel is stopped and started around it.
int32_t EncoderChannel_SetSendParams_internal(Enc& encoder, const OVX_V_SEND_PARAMS_MCU& params) {
  // The order is: close the destination, choose the IP version, set the new destination, then the
  // type of service. An engine call that fails on the way to the new destination ends the lambda
  // with its code, and bSendParamsSet stays as it was.
  return WithEncoderStopped(encoder, [&]() -> int32_t {
    const int32_t channel = encoder.iChannelId;
    if (int32_t r = EngineResult(Network().CloseDestSender(channel), "CloseDestSender(ChannelId[%d]) failed!", channel))
      return r;
    const char* wildcard = "0.0.0.0";
    if (params.bEnableIPV6 == 0) {
      // encoder.stSendParams still holds the parameters of the last successful call, because the
      // caller copies the new ones only after this function returns 0. IPv6 is therefore turned
      // off only on a change from IPv6 to IPv4.
      if (encoder.stSendParams.bEnableIPV6 != 0) {
        if (int32_t r = EngineResult(Network().DisableIPv6(channel), "DisableIPv6 iChannelId[%d]", channel)) return r;
      }
    } else {
      // Already on IPv6, it stays on: turning it on again would be refused, after the destination was closed.
      if (Network().IsIPv6Enabled(channel) != 1) {
        if (int32_t r = EngineResult(Network().EnableIPv6(channel), "EnableIPv6 iChannelId[%d]", channel)) return r;
      }
      wildcard = "0000:0000:0000:0000:0000:0000:0000:0000";
    }
    std::string remote = FixedText(params.szRemoteIP, sizeof(params.szRemoteIP));
    // Without a type of service the engine gets the wildcard as local address and szLocalIP is not
    // used; with one, the given local address is passed on.
    std::string local =
        params.iTos == -1 ? std::string(wildcard) : FixedText(params.szLocalIP, sizeof(params.szLocalIP));
    // The caller has limited both ports to 65534, so the casts lose nothing and port + 1 fits:
    // with a remote port of 5004, RTP goes to 5004 and RTCP to 5005.
    const uint16_t remote_port = static_cast<uint16_t>(params.uiRemotePort);
    const uint16_t local_port = static_cast<uint16_t>(params.uiLocalPort);
    if (int32_t r = EngineResult(Network().SetSendDestination(channel, remote.c_str(), local.c_str(), remote_port,
                                                              static_cast<uint16_t>(remote_port + 1), local_port,
                                                              static_cast<uint16_t>(local_port + 1)),
                                 "SetSendDestination(ChannelId[%d], IpAddress: xxx or port: xxx failed!", channel))
      return r;
    if (params.iTos != -1) {
      if (params.bEnableIPV6 == 0) {
        if (!local.empty() && local[0] == '0') {
          OVX_API_ERROR("IPV4 IP address xxx is invalid!");
          return OVX_V_ERR_PARAM_MCU;
        }
        // A refused type of service is logged but does not fail the call, as the destination is
        // already set.
        if (Network().SetSendToS(channel, params.iTos, false) != 0)
          OVX_API_ERROR("SetSendToS error!ucServiceTos: %d!", params.iTos);
      } else {
        OVX_API_WARN("IPV6 is enabled,set ucServiceTos(%d) failed!", params.iTos);
      }
    }
    // OVX_V_Encoder_GetSendParams_MCU refuses to answer until this is set.
    encoder.bSendParamsSet = true;
    return 0;
  });
}

// An RTCP-only channel has no encoder to stop: only its sending of reports pauses.
int32_t SetRtcpParamsInternal(Enc& encoder, OVX_V_RTCP_PARAMS_MCU& params) {
  // EncoderChannel_Stop_Internal is not involved for an RTCP-only channel, so bStarted has to be
  // cleared by hand here and set again by the restart below.
  auto stop = [&]() -> int32_t {
    if (!RtcpOnly(encoder)) return StopEncoderForChange(encoder);
    Base().StopSend(encoder.iChannelId);
    encoder.bStarted = false;
    return 0;
  };
  auto restart = [&](int32_t applied) -> int32_t {
    // applied is the result of the middle step. When it is nonzero it is handed back and this step
    // starts nothing, so the application sees why the change failed.
    if (applied != 0) return applied;
    if (!RtcpOnly(encoder)) return StartEncoderAfterChange(encoder);
    Base().StartSend(encoder.iChannelId, ChannelDataType::kRtcpOnly);
    encoder.bStarted = true;
    return 0;
  };
  return ApplyOnStoppedChannel(
      encoder.bStarted, stop,
      [&]() -> int32_t {
        // An empty name is replaced in the caller's own record, since params is a reference to it.
        // The default therefore also reaches the stored copy and, through
        // OVX_V_Encoder_SetRtcpParams_MCU, the name that NetATE is given.
        if (params.szRtcpCName[0] == '\0') std::snprintf(params.szRtcpCName, sizeof(params.szRtcpCName), "OVX-video");
        std::string cname = FixedText(params.szRtcpCName, sizeof(params.szRtcpCName));
        if (int32_t r = EngineResult(RtpRtcp().SetRTCPCName(encoder.iChannelId, cname.c_str()),
                                     "SetRTCPCName ChannelId[%d], pszRtcpCName xxx failed!", encoder.iChannelId))
          return r;
        // Stored only once the engine has taken the name, so a failed call leaves the previous
        // parameters readable. OVX_V_Encoder_SetLinkedParam_MCU reads bEnableTmmbr from this copy.
        encoder.bRtcpParamsSet = true;
        encoder.stRtcpParams = params;
        return 0;
      },
      restart);
}

// The null test has to stay first, since the type test reads through the pointer. No other field
// is looked at, so an empty name passes here and gets its default in SetRtcpParamsInternal.
int32_t CheckRtcpParams(const OVX_V_RTCP_PARAMS_MCU* params) {
  if (params == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (params->eRtcpType != OVX_V_RTCP_COMPOUND_MCU && params->eRtcpType != OVX_V_RTCP_NOCOMPOUND_MCU) {
    OVX_API_ERROR("eRtcpType(%d) is not OVX_V_RTCP_COMPOUND_MCU or OVX_V_RTCP_NOCOMPOUND_MCU, failed!",
                  params->eRtcpType);
    return OVX_V_ERR_PARAM_MCU;
  }
  return 0;
}

}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetSendParams_MCU(OVX_V_HANDLE hEncHandle,
                                                             OVX_V_SEND_PARAMS_MCU* pstParams) {
  // Tested before the call record is made, because the In() calls below already read the fields.
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle).In("bEnableIPV6", pstParams->bEnableIPV6).In("iTos", pstParams->iTos);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    // An external-send channel gets its transport from OVX_V_Encoder_SetPktCallBack_MCU and takes
    // no destination here.
    if (encoder.bExternalSend) {
      OVX_API_ERROR("hEncHandle is not internal send channel!");
      return OVX_V_ERR_HANDLE_MCU;
    }
    // The range checks come before the setter, which begins by closing the current destination: a
    // wrong port then leaves that destination in place.
    if (int32_t r = Encoder_CheckSendParam(*pstParams)) return r;
    if (int32_t r = EncoderChannel_SetSendParams_internal(encoder, *pstParams); r != 0) return r;
    encoder.stSendParams = *pstParams;
    // An RTCP-only channel has no encoder start that would set it sending, so its reports begin as
    // soon as it has a destination.
    if (RtcpOnly(encoder)) {
      Base().StartSend(encoder.iChannelId, ChannelDataType::kRtcpOnly);
      encoder.bStarted = true;  // so that a stop, and exit, stop it
    }
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetSendParams_MCU(OVX_V_HANDLE hEncHandle,
                                                             OVX_V_SEND_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    // Until a set has succeeded the caller gets OVX_V_ERR_PARAMS_NOT_SET_MCU, and *pstParams is
    // left untouched.
    if (!encoder.bSendParamsSet) {
      OVX_API_ERROR("need SetSendParam first!");
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    *pstParams = encoder.stSendParams;
    call.Out("bEnableIPV6", pstParams->bEnableIPV6).Out("iTos", pstParams->iTos);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetRtcpParams_MCU(OVX_V_HANDLE hEncHandle,
                                                             OVX_V_RTCP_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("eRtcpType", pstParams->eRtcpType).In("bEnableTmmbr", pstParams->bEnableTmmbr);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (RtpOnly(encoder)) {
      OVX_API_ERROR("Encoder Channel(%p) eChannelType is OVX_V_DATATYPE_ONLY_RTP_MCU!", hEncHandle);
      return OVX_V_ERR_HANDLE_MCU;
    }
    if (int32_t r = CheckRtcpParams(pstParams)) return r;
    if (int32_t r = SetRtcpParamsInternal(encoder, *pstParams)) return r;
    // NACK is switched on only after the RTCP setup has succeeded, and only if the packet-loss
    // mode retransmits. If the engine refuses it, the call returns the error before the NetATE
    // update, with the RTCP parameters already stored.
    if (IsRetransmissionMode(encoder.stEncParams.eAntiPktLoss)) {
      if (int32_t r = EngineResult(RtpRtcp().SetNACKStatus(encoder.iChannelId, true, 1000),
                                   "SetNACKStatus true (ChannelId[%d])failed!", encoder.iChannelId))
        return r;
    }
    // The transport learns whether the peer's TMMBR may steer the rate, and under which name it reports.
    UpdateNetATE(encoder, [&](auto& netate) {
      netate.bEnableTMMBR = pstParams->bEnableTmmbr;
      // pstParams carries the default name by now if the application left it empty. The copy takes
      // the whole fixed-size field of the target.
      std::memcpy(netate.szCName, pstParams->szRtcpCName, sizeof(netate.szCName));
      const int32_t mode = encoder.stEncParams.eChannelMode;
      // Modes 1 and 2 are passed through and any other becomes 0: 2 stays 2, 3 gives 0.
      netate.eStreamMode = mode == 1 || mode == 2 ? static_cast<uint32_t>(mode) : 0;
      // RTP-only channels were turned away at the top of this lambda, so the value is 2 for an
      // RTCP-only channel and 0 for the others that get here.
      netate.eChannelType = RtcpOnly(encoder) ? 2 : RtpOnly(encoder) ? 1 : 0;
    });
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetRtcpParams_MCU(OVX_V_HANDLE hEncHandle,
                                                             OVX_V_RTCP_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (RtpOnly(encoder)) {
      OVX_API_ERROR("Encoder Channel(%p) eChannelType is OVX_V_DATATYPE_ONLY_RTP_MCU!", hEncHandle);
      return OVX_V_ERR_HANDLE_MCU;
    }
    // Answers from the copy that SetRtcpParamsInternal stored, default name included, rather than
    // asking the engine.
    if (!encoder.bRtcpParamsSet) {
      OVX_API_ERROR("set rtcp first , hEncHandle(%p)!", hEncHandle);
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    *pstParams = encoder.stRtcpParams;
    call.Out("hEncHandle", hEncHandle)
        .Out("eRtcpType", pstParams->eRtcpType)
        .Out("bEnableTmmbr", pstParams->bEnableTmmbr);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetLocalSSRC_MCU(OVX_V_HANDLE hEncHandle, OVX_V_SSRC_PARAMS_MCU* pstParams) {
  if (hEncHandle == nullptr) {
    OVX_API_ERROR("hEncHandle is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  // The pointers from SsrcText(...).data() refer to temporaries that live until the end of this
  // whole statement, so they must not be kept in a variable for a later one.
  call.In("uiRtpPriorityId", static_cast<uint32_t>(pstParams->uiRtpPriorityId))
      .In("uiRtpLocalSSRC", SsrcText(pstParams->uiRtpLocalSSRC).data())
      .In("uiRtcpLocalSSRC", SsrcText(pstParams->uiRtcpLocalSSRC).data());
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    // 63 passes, 64 is refused. The test precedes both the engine call and the NetATE update, so a
    // refused call changes no SSRC.
    if (pstParams->uiRtpPriorityId > 63) {
      OVX_API_ERROR("pstParams uiRtpPriorityId is %u not in [0,63]!",
                    static_cast<uint32_t>(pstParams->uiRtpPriorityId));
      return OVX_V_ERR_PARAM_MCU;
    }
    const int32_t channel = encoder.iChannelId;
    RtpRtcp().SetLocalSSRC(channel, pstParams->uiRtpLocalSSRC, pstParams->uiRtcpLocalSSRC);
    // NetATE writes the SSRCs into every packet and report, and the priority id into the SVC PACSI unit.
    UpdateNetATE(encoder, [&](auto& netate) {
      netate.uiLocalRtpSSRC = pstParams->uiRtpLocalSSRC;
      netate.uiLocalRtcpSSRC = pstParams->uiRtcpLocalSSRC;
      netate.ucRtpPriorityId = pstParams->uiRtpPriorityId;
    });
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetLinkedParam_MCU(OVX_V_HANDLE hEncHandle, uint32_t eLinkType,
                                                              OVX_V_LINKED_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (eLinkType < 1 || eLinkType > 3) {
    OVX_API_ERROR("eLinkType(%u) is not in range [%d, %d]!", eLinkType, 1, 3);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__, Banner::kNone);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    // Depends on an earlier RTCP setup: the flag comes from the copy that SetRtcpParamsInternal
    // stored, so the RTCP parameters must be set with bEnableTmmbr on before link data is
    // accepted.
    if (encoder.stRtcpParams.bEnableTmmbr == 0) {
      OVX_API_ERROR("Should Enable tmmbr first");
      return OVX_V_ERR_PARAM_MCU;
    }
    // The field may fill its array with no terminator; FixedText gives a terminated copy that
    // lives until the engine call below has returned.
    std::string bssid = FixedText(pstParams->szWIFIBSSID, sizeof(pstParams->szWIFIBSSID));
    Base().SetNetATEWIFIInfo(encoder.iChannelId, pstParams->iRSSI, static_cast<int32_t>(pstParams->uiLinkSpeed),
                             static_cast<int32_t>(pstParams->uiFrequency), bssid.c_str());
    return 0;
  });
}

// enType decides how many bytes are read from pInParam and as what, so the caller must point it at
// the matching value: one byte for the HARQ id, a float for the rate, two int32_t for the connect
// mode.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetHighExtAttribute_MCU(OVX_V_HANDLE hEncHandle, uint32_t enType,
                                                                   void* pInParam) {
  if (enType < 100 || enType > 107) {
    OVX_API_ERROR("%s enType is invalid, failed!", kEncoderLogTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pInParam == nullptr) {
    OVX_API_ERROR("%s pInParam is NULL, failed!", kEncoderLogTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle).In("enType", enType);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) -> int32_t {
    const int32_t channel = encoder.iChannelId;
    ovx_engine::ViEBase& base = Base();
    switch (enType) {
      case OVX_V_ENC_EXT_NONE_MCU:
        return 0;
      case OVX_V_ENC_EXT_HARQ_ID_MCU: {
        uint8_t id = *static_cast<const uint8_t*>(pInParam);
        // 1 to 14 are the ids that a one-byte RTP header extension can use, as 0 is padding and 15
        // is reserved.
        if (id < 1 || id > 14) {
          OVX_API_ERROR("%s pInParam is NULL, failed!", "Dfx_0_Bs_Dec");
          return OVX_V_ERR_PARAM_MCU;
        }
        base.SetNetATERTPExtHeadHARQID(channel, 101, id);
        return 0;
      }
      case OVX_V_ENC_EXT_OVER_ADJ_RATE_MCU: {
        float rate = 0;
        // Copied with memcpy because a void pointer from the application need not be aligned for a
        // float; the wider values below are read the same way.
        std::memcpy(&rate, pInParam, sizeof(rate));
        // The negated comparison refuses NaN as well: 0.99 and NaN fail, 1.0 passes.
        if (!(rate >= 1.0f)) {
          OVX_API_ERROR("%s fRate < 1!", kEncoderLogTag);
          return OVX_V_ERR_PARAM_MCU;
        }
        base.SetOverAdjRate(channel, rate);
        return 0;
      }
      case OVX_V_ENC_EXT_QRL_CONNECT_MODE_MCU: {
        int32_t modes[2];
        std::memcpy(modes, pInParam, sizeof(modes));
        // The engine's own code goes back to the application here, while the other cases return 0
        // or an API error.
        int32_t result = base.SetQRLConnectModeParam(channel, modes[0], modes[1]);
        if (result != 0) OVX_API_ERROR("%s SetQRLMode(ChannelId[%d]) failed!", "Dfx_1_Bs_Dec", channel);
        return result;
      }
      case OVX_V_ENC_EXT_SEND_RTP_SEQ_MCU: {
        uint16_t sequence;
        std::memcpy(&sequence, pInParam, sizeof(sequence));
        if (base.SetNetATESendRtpSeq(channel, sequence) == ovx_engine::kViESrtpSequenceUsed) {
          OVX_API_ERROR("%s SRTP has sent under sequence number %u already!", kEncoderLogTag, sequence);
          return OVX_V_ERR_SRTP_SEQUENCE_USED_MCU;
        }
        return 0;
      }
      case OVX_V_ENC_EXT_16BIT_CROP_MCU:
        base.SetEnable16BitCrop(channel, *static_cast<const uint8_t*>(pInParam) != 0);
        return 0;
      case OVX_V_ENC_EXT_ENABLE_RTCP_MCU: {
        // Read as a 32-bit flag, while the crop switch above is a single byte.
        uint32_t value;
        std::memcpy(&value, pInParam, sizeof(value));
        base.EnableRTCP(channel, value != 0);
        return 0;
      }
      default: {
        OVX_V_ENC_STREAM_ID_ATTR_MCU attribute;
        std::memcpy(&attribute, pInParam, sizeof(attribute));
        // Only the low byte is checked as the extension id, and uiExtId goes to the engine whole:
        // 0x205 has id 5 and passes, and the engine receives 517.
        const int32_t id = static_cast<int32_t>(attribute.uiExtId & 0xFF);
        if (id < 1 || id > 14) {
          OVX_API_ERROR("%s pInParam is NULL, failed!", "Dfx_0_Bs_Dec");
          return OVX_V_ERR_PARAM_MCU;
        }
        base.SetNetATERTPExtHeadStreamID(channel, 107, static_cast<int32_t>(attribute.uiExtId), attribute.uiValue8,
                                         static_cast<int32_t>(attribute.uiValue12));
        return 0;
      }
    }
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetPktCallBack_MCU(OVX_V_HANDLE hEncHandle, uint64_t uiUserID,
                                                              OVX_V_PKT_CALLBACK fxnPktCallback) {
  // The transport holds its lock for the running packet call, and a removal would free it under that call.
  if (CallbackScope::RunsRegistration(hEncHandle, kPacketCallbackRegistration))
    return RefuseFromCallback(__func__, hEncHandle);
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle)
      .In("uiUserID", uiUserID)
      .In("fxnPktCallback", reinterpret_cast<const void*>(fxnPktCallback));
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    // An RTCP-only channel counts as started from the end of its first registration, so it has to
    // be stopped before its function can be changed or removed.
    if (encoder.bStarted) {
      OVX_API_ERROR("Enc channel(%p) has started before Encoder_SetPktCallBack!", hEncHandle);
      return OVX_V_ERR_ALREADY_STARTED_MCU;
    }
    if (!encoder.bExternalSend) {
      OVX_API_ERROR("hEncHandle is not external encode handle");
      return OVX_V_ERR_HANDLE_MCU;
    }
    const int32_t channel = encoder.iChannelId;
    if (fxnPktCallback == nullptr) {
      if (!encoder.pTransport) return 0;
      // The function is cleared first, then the engine lets go of the transport, and only then is
      // the object destroyed. If the engine refuses, pTransport keeps the object alive, since the
      // engine may still refer to it.
      encoder.pTransport->SetPktCallback(uiUserID, nullptr);
      if (int32_t r = EngineResult(Network().DeregisterSendTransport(channel),
                                   "DeregisterSendTransport(ChannelId[%d]) failed!", channel))
        return r;
      encoder.pTransport.reset();
      return 0;
    }
    if (encoder.pTransport) {
      // The channel already sends through this transport: only the application's function changes.
      encoder.pTransport->SetPktCallback(uiUserID, fxnPktCallback);
    } else {
      // The transport stays in a local until the engine has accepted it, so a refusal destroys it
      // and leaves pTransport null. The later move passes on ownership only: the object keeps its
      // address, and the reference given to the engine stays valid.
      auto transport = std::make_unique<TransportImpl>(hEncHandle, uiUserID, fxnPktCallback, ovx_engine::RealClock());
      if (int32_t r = EngineResult(Network().RegisterSendTransport(channel, *transport),
                                   "RegisterSendTransport(ChannelId[%d], ...) failed!", channel))
        return r;
      encoder.pTransport = std::move(transport);
    }
    if (RtcpOnly(encoder)) {
      Base().StartSend(channel, ChannelDataType::kRtcpOnly);
      encoder.bStarted = true;
    }
    // The transport takes the place of a destination, so the channel counts as having its send
    // parameters.
    encoder.bSendParamsSet = true;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetUnsentPktCallBack_MCU(
    OVX_V_HANDLE hEncHandle, uint64_t uiUserID, OVX_V_UNSENT_PKT_CALLBACK fxnSetUnsentPktCountCallback) {
  // The transport holds its lock for the running packet call.
  if (CallbackScope::RunsRegistration(hEncHandle, kPacketCallbackRegistration))
    return RefuseFromCallback(__func__, hEncHandle);
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle).In("uiUserID", uiUserID);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    // OVX_V_Encoder_SetPktCallBack_MCU has to come first, as it makes the transport that this
    // function is set on; removing the packet callback destroys that transport.
    if (!encoder.bExternalSend || !encoder.pTransport) {
      OVX_API_ERROR("hEncHandle is not external encode handle");
      return OVX_V_ERR_HANDLE_MCU;
    }
    encoder.pTransport->SetUnsentPktCallback(uiUserID, fxnSetUnsentPktCountCallback);
    return 0;
  });
}

}  // extern "C"

// Needs neither a handle nor the API lock, since it reads nothing but the record.
OVX_V_API int32_t OVX_V_CALL Encoder_CheckRtcpParams(_OVX_V_RTCP_PARAMS_MCU* pstParams) {
  return CheckRtcpParams(pstParams);
}

OVX_V_API int32_t OVX_V_CALL Encoder_SetRtcpParams_Internal(void* hEncHandle, _OVX_V_RTCP_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  // Exported for callers that hold the handle already; it still takes the API lock and validates.
  ApiCall call(__func__, Banner::kNone);
  // The NACK and NetATE steps of OVX_V_Encoder_SetRtcpParams_MCU do not run here: this sets the
  // name and the stored record.
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) { return SetRtcpParamsInternal(encoder, *pstParams); });
}
