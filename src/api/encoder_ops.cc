// The encoder family: send channels, their life cycle, transport, protection and statistics.
#include <cmath>
#include <cstring>

#include "api/adapters.h"
#include "api/call_frame.h"
#include "api/hooks.h"
#include "api/internal.h"
#include "api/packet_transport.h"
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
using Enc = EncoderChannelHandle;

constexpr const char* kTag = "Dfx_0_Bs_Enc";
constexpr int kMaxMediaEncoders = OVX_V_MAX_MEDIA_ENCODERS_MCU;
constexpr int kMaxRtcpEncoders = OVX_V_MAX_RTCP_ENCODERS_MCU;
constexpr uint32_t kMinPort = 1000;
constexpr uint32_t kMaxPort = 65534;
constexpr uint32_t kMaxPktStoreTimeMs = 1000;
constexpr uint32_t kMaxFirIntervalMs = 5000;
constexpr uint32_t kMinArsKbps = 12;
constexpr uint32_t kMaxArsKbps = 8000;

ovx_engine::ViEBase& Base() { return *Context().vie.base; }
ovx_engine::ViECodec& Codec() { return *Context().vie.codec; }
ovx_engine::ViENetwork& Network() { return *Context().vie.network; }
ovx_engine::ViERTP_RTCP& RtpRtcp() { return *Context().vie.rtp_rtcp; }

bool RtcpOnly(const Enc& encoder) { return encoder.eChannelType == OVX_V_DATATYPE_ONLY_RTCP_MCU; }
bool RtpOnly(const Enc& encoder) { return encoder.eChannelType == OVX_V_DATATYPE_ONLY_RTP_MCU; }

int CountEncoders(bool rtcp_only) {
  int count = 0;
  auto& table = Context().encoders;
  for (int i = 0; i < kEncoderSlots; ++i) {
    const Enc* encoder = table.At(i);
    if (encoder != nullptr && RtcpOnly(*encoder) == rtcp_only) ++count;
  }
  return count;
}

int32_t RefuseRtcpOnly(const Enc& encoder) {
  if (!RtcpOnly(encoder)) return 0;
  OVX_API_ERROR("eChannelType is OVX_V_DATATYPE_ONLY_RTCP_MCU!");
  return OVX_V_ERR_HANDLE_MCU;
}

bool IsRetransmissionMode(int32_t mode) { return mode == 20 || mode == 21 || mode == 22; }

// Sets the destination of an internal-send channel; a started channel is stopped and started around it.
int32_t SetSendParamsInternal(Enc& encoder, const OVX_V_SEND_PARAMS_MCU& params) {
  const bool was_started = encoder.bStarted;
  if (was_started) {
    if (int32_t stopped = EncoderStopInternal(encoder); stopped != 0) {
      OVX_API_ERROR("OVX_EncoderChannel_Stop(...) failed!");
      return stopped;
    }
  }
  const int32_t channel = encoder.iChannelId;
  if (int32_t r = EngineResult(Network().CloseDestSender(channel), "CloseDestSender(ChannelId[%d]) failed!", channel))
    return r;
  const char* wildcard = "0.0.0.0";
  if (params.bEnableIPV6 == 0) {
    if (encoder.stSendParams.bEnableIPV6 != 0) {
      if (int32_t r = EngineResult(Network().DisableIPv6(channel), "DisableIPv6 iChannelId[%d]", channel)) return r;
    }
  } else {
    if (int32_t r = EngineResult(Network().EnableIPv6(channel), "EnableIPv6 iChannelId[%d]", channel)) return r;
    wildcard = "0000:0000:0000:0000:0000:0000:0000:0000";
  }
  std::string remote = FixedText(params.szRemoteIP, sizeof(params.szRemoteIP));
  std::string local = params.iTos == -1 ? std::string(wildcard) : FixedText(params.szLocalIP, sizeof(params.szLocalIP));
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
      if (Network().SetSendToS(channel, params.iTos, false) != 0)
        OVX_API_ERROR("SetSendToS error!ucServiceTos: %d!", params.iTos);
    } else {
      OVX_API_WARN("IPV6 is enabled,set ucServiceTos(%d) failed!", params.iTos);
    }
  }
  encoder.bSendParamsSet = true;
  if (was_started && encoder.bParamsSet) {
    if (int32_t started = EncoderStartInternal(encoder); started != 0) {
      OVX_API_ERROR("OVX_EncoderChannel_Start(...) failed !");
      return started;
    }
  }
  return 0;
}

int32_t SetRtcpParamsInternal(Enc& encoder, OVX_V_RTCP_PARAMS_MCU& params) {
  const bool was_started = encoder.bStarted;
  if (was_started) {
    if (RtcpOnly(encoder)) {
      Base().StopSend(encoder.iChannelId);
      encoder.bStarted = false;
    } else if (int32_t stopped = EncoderStopInternal(encoder); stopped != 0) {
      OVX_API_ERROR("OVX_EncoderChannel_Stop(...) failed!");
      return stopped;
    }
  }
  if (params.szRtcpCName[0] == '\0') std::snprintf(params.szRtcpCName, sizeof(params.szRtcpCName), "OVX-video");
  std::string cname = FixedText(params.szRtcpCName, sizeof(params.szRtcpCName));
  if (int32_t r = EngineResult(RtpRtcp().SetRTCPCName(encoder.iChannelId, cname.c_str()),
                               "SetRTCPCName ChannelId[%d], pszRtcpCName xxx failed!", encoder.iChannelId))
    return r;
  encoder.bRtcpParamsSet = true;
  encoder.stRtcpParams = params;
  if (was_started) {
    if (RtcpOnly(encoder)) {
      Base().StartSend(encoder.iChannelId, ChannelDataType::kRtcpOnly);
      encoder.bStarted = true;
    } else if (int32_t started = EncoderStartInternal(encoder); started != 0) {
      OVX_API_ERROR("OVX_EncoderChannel_Start(...) failed !");
      return started;
    }
  }
  return 0;
}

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

}  // namespace

int32_t EncoderStartInternal(Enc& encoder) {
  if (!encoder.bParamsSet && !RtcpOnly(encoder)) {
    OVX_API_ERROR("Enc channel(%p) OVX_V_Encoder_SetParams_MCU first!", static_cast<void*>(&encoder));
    return OVX_V_ERR_PARAMS_NOT_SET_MCU;
  }
  if (encoder.bStarted) {
    OVX_API_WARN("Enc channel(%p) has started already!", static_cast<void*>(&encoder));
    return 0;
  }
  if (!encoder.bRtcpParamsSet && !RtpOnly(encoder)) {
    OVX_API_ERROR("Set rtcp first,eChannelType(%u) !", encoder.eChannelType);
    return OVX_V_ERR_PARAMS_NOT_SET_MCU;
  }
  if (!encoder.bSendParamsSet) {
    OVX_API_ERROR("SetSendParam or SetPktCallBack first!");
    return OVX_V_ERR_PARAMS_NOT_SET_MCU;
  }
  if (int32_t r = EngineResult(Base().StartSend(encoder.iChannelId, static_cast<ChannelDataType>(encoder.eChannelType)),
                               "StartSend(ChannelId[%d]) failed!", encoder.iChannelId))
    return r;
  if (!RtcpOnly(encoder)) {
    // The encoder is made for the session here: a codec it cannot make would send nothing while the start
    // reported success, so the start is undone and fails.
    const int32_t configured = Codec().SetSessionStarting(encoder.iChannelId, 1);
    if (configured != 0) {
      OVX_API_ERROR("SetSessionStarting(ChannelId[%d]) failed: the encoder could not be configured (%d)!",
                    encoder.iChannelId, configured);
      Codec().SetSessionStarting(encoder.iChannelId, 0);
      Base().StopSend(encoder.iChannelId);
      return configured == ovx_engine::kVcmEncoderNotCreated ? OVX_V_ERR_NOT_SUPPORTED_MCU : EngineError();
    }
  }
  encoder.bStarted = true;
  return 0;
}

int32_t EncoderStopInternal(Enc& encoder) {
  if (!encoder.bStarted) {
    OVX_API_WARN("Enc channel(%p) has not started before!", static_cast<void*>(&encoder));
    return 0;
  }
  if (int32_t r =
          EngineResult(Base().StopSend(encoder.iChannelId), "StoptSend(ChannelId[%d]) failed!", encoder.iChannelId))
    return r;
  encoder.bStarted = false;
  Codec().SetSessionStarting(encoder.iChannelId, 0);
  ResetDumps(encoder.dumps);
  return 0;
}

int32_t EncoderDisconnectInternal(Enc& encoder, DecoderChannelHandle* decoder) {
  if (encoder.ahDecHandle == nullptr) {
    OVX_API_WARN("enc channel(%p) has not connect!", static_cast<void*>(&encoder));
    return 0;
  }
  if (decoder == nullptr || decoder != encoder.ahDecHandle) {
    OVX_API_WARN("Dec channel(%p) has not connect with enc channel(%p)!", static_cast<void*>(decoder),
                 static_cast<void*>(&encoder));
    return 0;
  }
  const bool decoder_started = decoder->bStarted;
  const bool encoder_started = encoder.bStarted;
  if (decoder_started) {
    if (int32_t r = DecoderStopInternal(*decoder); r != 0) return r;
  }
  if (encoder_started) {
    if (int32_t r = EncoderStopInternal(encoder); r != 0) return r;
  }
  if (int32_t r = EngineResult(Base().DisconnectEncDecChannel(encoder.iChannelId, decoder->iChannelId),
                               "DisconnectEncDecChannel(Enc ChannelId[%d], Dec ChannelId[%d]) failed!",
                               encoder.iChannelId, decoder->iChannelId))
    return r;
  if (decoder_started) {
    if (int32_t r = DecoderStartInternal(*decoder); r != 0) return r;
  }
  if (encoder_started) {
    if (int32_t r = EncoderStartInternal(encoder); r != 0) return r;
  }
  if (encoder.bRtcpParamsSet) {
    if (!RtcpOnly(encoder)) {
      if (int32_t r = EngineResult(Codec().EnableARS(encoder.iChannelId, 0), "DisableARS(ChannelId:%d) failed!",
                                   encoder.iChannelId))
        return r;
    }
    encoder.bArsEnable = false;
  }
  encoder.ahDecHandle = nullptr;
  decoder->hLinkedEncHandle = nullptr;
  return 0;
}

int32_t EncoderDeleteInternal(Enc* encoder) {
  auto& table = Context().encoders;
  const int slot = table.IndexOf(encoder);
  if (slot < 0) return OVX_V_ERR_HANDLE_MCU;
  const int32_t channel = encoder->iChannelId;
  if (encoder->bStarted && EncoderStopInternal(*encoder) != 0) {
    OVX_API_ERROR("Stop encoder channel failed, ChannelID=%d", channel);
  }
  RemoveAllHooks(*encoder);
  RemoveDumps(*encoder);
  if (encoder->pTransport) {
    encoder->pTransport->SetPacketCallback(0, nullptr);
    if (Network().DeregisterSendTransport(channel) != 0) {
      OVX_API_ERROR("DeregisterSendTransport(ChannelId[%d]) failed!", channel);
      encoder->pTransport.release();  // the engine may still call it: never free it under the engine
    }
    encoder->pTransport.reset();
  }
  if (encoder->pUpResampleCB) {
    Codec().SetUpResampleCallback(channel, nullptr);
    encoder->pUpResampleCB.reset();
  }
  if (encoder->ahDecHandle != nullptr && EncoderDisconnectInternal(*encoder, encoder->ahDecHandle) != 0) {
    OVX_API_ERROR("EncoderChannel_Disconnect_Internal(DecHandle=%p, hEncHandle=%p) failed!",
                  static_cast<void*>(encoder->ahDecHandle), static_cast<void*>(encoder));
    // The pairing must not outlive the record, whatever the engine said.
    encoder->ahDecHandle->hLinkedEncHandle = nullptr;
    encoder->ahDecHandle = nullptr;
  }
  if (encoder->hCapHandle != nullptr && CaptureDisconnectInternal(*encoder->hCapHandle, *encoder) != 0) {
    OVX_API_ERROR("VideoCapture_Disconnect_Internal(hCapHandle=%p, hEncHandle=%p) failed!",
                  static_cast<void*>(encoder->hCapHandle), static_cast<void*>(encoder));
  }
  if (ovx_engine::ViEEncryption* encryption = Context().vie.encryption) {
    if (encoder->bSrtpEnable) {
      if (encoder->stSrtpParams.uiMkiLength != 0) encryption->DisableSRTPMKI(channel, true, true);
      encryption->DisableSRTP(channel, true, true);
    }
    if (encoder->bSrtcpEnable) {
      if (encoder->stSrtcpParams.uiMkiLength != 0) encryption->DisableSRTPMKI(channel, false, true);
      encryption->DisableSRTP(channel, false, true);
    }
  }
  int32_t result = EngineResult(Base().DeleteChannel(channel), "DeleteChannel(ChannelId[%d]) failed!", channel);
  table.Take(slot);
  return result;
}

}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Create_MCU(OVX_V_HANDLE* phEncHandle, int32_t bExternalSend,
                                                      uint32_t enChannelDataType) {
  if (phEncHandle == nullptr) {
    OVX_API_ERROR("%s phEncHandle is NULL!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (enChannelDataType > OVX_V_DATATYPE_ONLY_RTCP_MCU) {
    OVX_API_ERROR("%s eChannelType(%u) out of range[%d, %d]", kTag, enChannelDataType, 0, 2);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("phEncHandle", phEncHandle).In("bExternalSend", bExternalSend).In("enChannelDataType", enChannelDataType);
  return call.Run([&] {
    auto& table = Context().encoders;
    const int slot = table.FindFreeIndex();
    if (slot == kEncoderSlots) {
      OVX_API_ERROR("%s No free encoder channel id to create a new encoder channel!", kTag);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    const bool rtcp_only = enChannelDataType == OVX_V_DATATYPE_ONLY_RTCP_MCU;
    if (rtcp_only && CountEncoders(true) >= kMaxRtcpEncoders) {
      OVX_API_ERROR("%s No free encoder channel id to create a new RTCP(ENC) channel!", kTag);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    if (!rtcp_only && CountEncoders(false) >= kMaxMediaEncoders) {
      OVX_API_ERROR("%s No free encoder channel id to create a new RTP_RTCP/ONLY_RTP channel!", kTag);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    auto encoder = std::make_unique<Enc>();
    encoder->eChannelType = enChannelDataType;
    encoder->bExternalSend = bExternalSend != 0;
    if (Base().CreateChannel(encoder->iChannelId, static_cast<ChannelDataType>(enChannelDataType)) != 0) {
      OVX_API_ERROR(" %s CreateChannel(ChannelId[%d]) failed!", "Dfx_1_Bs_Enc", encoder->iChannelId);
      return EngineError();
    }
    Enc* handle = table.Put(slot, std::move(encoder));
    *phEncHandle = handle;
    call.Out("hEncHandle", static_cast<const void*>(handle));
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Delete_MCU(OVX_V_HANDLE hEncHandle) {
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (encoder.bStarted) Base().StopRecord(encoder.iChannelId, true);
    return EncoderDeleteInternal(&encoder);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Start_MCU(OVX_V_HANDLE hEncHandle) {
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) { return EncoderStartInternal(encoder); });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Stop_MCU(OVX_V_HANDLE hEncHandle) {
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (encoder.bStarted) Base().StopRecord(encoder.iChannelId, true);
    return EncoderStopInternal(encoder);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Connect_MCU(OVX_V_HANDLE hEncHandle, OVX_V_HANDLE hDecHandle) {
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle).In("hDecHandle", hDecHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    int32_t result = 0;
    DecoderChannelHandle* decoder = FindHandle<DecoderChannelHandle>(hDecHandle, &result);
    if (decoder == nullptr) return result;
    if (encoder.ahDecHandle != nullptr) {
      OVX_API_ERROR("Enc channel(%p) is already connect!", hEncHandle);
      return OVX_V_ERR_ALREADY_CONNECTED_MCU;
    }
    if (decoder->hLinkedEncHandle != nullptr) {
      OVX_API_ERROR(
          "Dec channel(%p) has already connect with enc channel(%p), so can not connect with enc channel(%p)!",
          hDecHandle, static_cast<void*>(decoder->hLinkedEncHandle), hEncHandle);
      return OVX_V_ERR_ALREADY_CONNECTED_MCU;
    }
    const bool decoder_started = decoder->bStarted;
    if (decoder_started) {
      if (int32_t r = DecoderStopInternal(*decoder); r != 0) {
        OVX_API_ERROR("Connect dec channel and enc channel, Dec channle(%p) stop thread failed !", hDecHandle);
        return r;
      }
    }
    int32_t connected = Base().ConnectEncDecChannel(encoder.iChannelId, decoder->iChannelId);
    if (connected != 0) {
      OVX_API_ERROR("ConnectEncDecChannel(Enc ChannelId[%d], Dec ChannelId[%d]) failed!", encoder.iChannelId,
                    decoder->iChannelId);
      if (decoder_started) DecoderStartInternal(*decoder);
      return connected;
    }
    encoder.ahDecHandle = decoder;
    decoder->hLinkedEncHandle = &encoder;
    if (decoder_started) {
      if (int32_t r = DecoderStartInternal(*decoder); r != 0) {
        OVX_API_ERROR("Dec channle(%p) start thread failed !", hDecHandle);
        return r;
      }
    }
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Disconnect_MCU(OVX_V_HANDLE hEncHandle) {
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle,
                        [&](Enc& encoder) { return EncoderDisconnectInternal(encoder, encoder.ahDecHandle); });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_ForceKeyFrame_MCU(OVX_V_HANDLE hEncHandle) {
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (!encoder.bParamsSet) {
      OVX_API_ERROR("Enc channel(%p) has not configed some prerequisite params!", hEncHandle);
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    return EngineResult(Codec().SendKeyFrame(encoder.iChannelId), "Enc channel(%p) SendKeyFrame(channelId:%d) failed!",
                        hEncHandle, encoder.iChannelId);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetSendParams_MCU(OVX_V_HANDLE hEncHandle,
                                                             OVX_V_SEND_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle).In("bEnableIPV6", pstParams->bEnableIPV6).In("iTos", pstParams->iTos);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (encoder.bExternalSend) {
      OVX_API_ERROR("hEncHandle is not internal send channel!");
      return OVX_V_ERR_HANDLE_MCU;
    }
    if (pstParams->uiLocalPort < kMinPort || pstParams->uiLocalPort > kMaxPort || pstParams->uiRemotePort < kMinPort ||
        pstParams->uiRemotePort > kMaxPort) {
      OVX_API_ERROR("uiLocalPort xxx or uiRemotePort xxx is invalid!");
      return OVX_V_ERR_PARAM_MCU;
    }
    if (pstParams->iTos < -1 || pstParams->iTos > 63) {
      OVX_API_ERROR("ucServiceTos(%d) is invalid!", pstParams->iTos);
      return OVX_V_ERR_PARAM_MCU;
    }
    if (int32_t r = SetSendParamsInternal(encoder, *pstParams); r != 0) return r;
    encoder.stSendParams = *pstParams;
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
    if (IsRetransmissionMode(encoder.stEncParams.eAntiPktLoss)) {
      return EngineResult(RtpRtcp().SetNACKStatus(encoder.iChannelId, true, 1000),
                          "SetNACKStatus true (ChannelId[%d])failed!", encoder.iChannelId);
    }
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
    if (!encoder.bRtcpParamsSet) {
      OVX_API_ERROR("set rtcp first , hEncHandle(%p)!", hEncHandle);
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    *pstParams = encoder.stRtcpParams;
    return 0;
  });
}

static int32_t EncoderSetSrtp(const char* name, OVX_V_HANDLE hEncHandle, int32_t bEnable,
                              OVX_V_SRTP_PARAMS_MCU* pstParams, bool rtp) {
  if (bEnable != 0 && pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(name);
  call.In("hEncHandle", hEncHandle).In("bEnable", bEnable);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (rtp && RtcpOnly(encoder)) {
      OVX_API_ERROR("eChannelType is OVX_V_DATATYPE_ONLY_RTCP_MCU!");
      return OVX_V_ERR_HANDLE_MCU;
    }
    if (!rtp && RtpOnly(encoder)) {
      OVX_API_ERROR("eChannelType is OVX_V_DATATYPE_ONLY_RTP_MCU!");
      return OVX_V_ERR_HANDLE_MCU;
    }
    return SetSrtp(encoder, bEnable, rtp, pstParams);
  });
}

static int32_t EncoderGetSrtp(const char* name, OVX_V_HANDLE hEncHandle, int32_t* pbEnable,
                              OVX_V_SRTP_PARAMS_MCU* pstParams, bool rtp) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pbEnable == nullptr) {
    OVX_API_ERROR("pbEnable is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(name);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if ((rtp && RtcpOnly(encoder)) || (!rtp && RtpOnly(encoder))) return OVX_V_ERR_HANDLE_MCU;
    const bool enabled = rtp ? encoder.bSrtpEnable : encoder.bSrtcpEnable;
    *pbEnable = enabled ? 1 : 0;
    if (enabled) *pstParams = rtp ? encoder.stSrtpParams : encoder.stSrtcpParams;
    call.Out("*pbEnable", *pbEnable);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetSrtpParams_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable,
                                                             OVX_V_SRTP_PARAMS_MCU* pstParams) {
  return EncoderSetSrtp(__func__, hEncHandle, bEnable, pstParams, true);
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetSrtcpParams_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable,
                                                              OVX_V_SRTP_PARAMS_MCU* pstParams) {
  return EncoderSetSrtp(__func__, hEncHandle, bEnable, pstParams, false);
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetSrtpParams_MCU(OVX_V_HANDLE hEncHandle, int32_t* pbEnable,
                                                             OVX_V_SRTP_PARAMS_MCU* pstParams) {
  return EncoderGetSrtp(__func__, hEncHandle, pbEnable, pstParams, true);
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetSrtcpParams_MCU(OVX_V_HANDLE hEncHandle, int32_t* pbEnable,
                                                              OVX_V_SRTP_PARAMS_MCU* pstParams) {
  return EncoderGetSrtp(__func__, hEncHandle, pbEnable, pstParams, false);
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetArqParams_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiPktStoreTime) {
  ApiCall call(__func__);
  call.In("uiPktStoreTime", uiPktStoreTime);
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
    if (int32_t r = EngineResult(RtpRtcp().SetFECStatus(channel, false, static_cast<uint8_t>(encoder.uiRedPktPT),
                                                        static_cast<uint8_t>(encoder.uiFecPktPT)),
                                 "SetFECStatus false (ChannelId[%d], ucRedPktPT[%u], ucFecPktPT[%u]) failed!", channel,
                                 encoder.uiRedPktPT, encoder.uiFecPktPT))
      return r;
    if (int32_t r = EngineResult(RtpRtcp().SetNACKStatus(channel, true, static_cast<int32_t>(uiPktStoreTime)),
                                 "SetNACKStatus true (ChannelId[%d])failed!", channel))
      return r;
    encoder.uiPktStoreTime = uiPktStoreTime;
    return 0;
  });
}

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

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetPrivateFecParams_MCU(OVX_V_HANDLE hEncHandle,
                                                                   OVX_V_PRIVATE_FEC_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__);
  call.In("uiFecPktPT", pstParams->uiFecPktPT).In("uiRedPktPT", pstParams->uiRedPktPT);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    const uint32_t fec = pstParams->uiFecPktPT;
    const uint32_t red = pstParams->uiRedPktPT;
    if (RtcpOnly(encoder)) {
      OVX_API_ERROR("eChannelType is OVX_V_DATATYPE_ONLY_RTCP_MCU!");
      return OVX_V_ERR_PARAM_MCU;
    }
    if (fec == 0 || fec > 127 || red == 0 || red > 127) {
      OVX_API_ERROR("ucFec payload type(%u) or ucRed paylaod type(%u) is invalid!Range[%d, %d]", fec, red, 1, 127);
      return OVX_V_ERR_PARAM_MCU;
    }
    if (fec == red) {
      OVX_API_ERROR("uiFecPktPT = uiRedPktPT(%u)", fec);
      return OVX_V_ERR_PARAM_MCU;
    }
    if (!encoder.bParamsSet) {
      OVX_API_ERROR("need OVX_V_Encoder_SetParams_MCU first");
      return OVX_V_ERR_PARAM_MCU;
    }
    if (encoder.stEncParams.eAntiPktLoss != OVX_V_ANTI_PACKET_LOSS_FEC_MCU) {
      OVX_API_ERROR("eAntiPktLoss(%d) is not OVX_V_ANTI_PACKET_LOSS_FEC_MCU", encoder.stEncParams.eAntiPktLoss);
      return OVX_V_ERR_PARAM_MCU;
    }
    if (fec == encoder.stEncParams.uiPayloadType || red == encoder.stEncParams.uiPayloadType) {
      OVX_API_ERROR("stEncParams.uiPayloadType(%u) is equal to uiFecPktPT(%u) or uiRedPktPT(%u)",
                    encoder.stEncParams.uiPayloadType, fec, red);
      return OVX_V_ERR_PARAM_MCU;
    }
    const bool was_started = encoder.bStarted;
    if (was_started) {
      if (int32_t r = EncoderStopInternal(encoder)) return r;
    }
    int32_t set =
        RtpRtcp().SetFECStatus(encoder.iChannelId, true, static_cast<uint8_t>(red), static_cast<uint8_t>(fec));
    if (set != 0) {
      OVX_API_ERROR("Enc channel(%p) set fec uiFecPktPT(%u) and uiRedPktPT(%u) failed!", hEncHandle, fec, red);
      return set;
    }
    encoder.uiFecPktPT = fec;
    encoder.uiRedPktPT = red;
    encoder.bPrivateFecSet = true;
    if (was_started && encoder.bParamsSet) return EncoderStartInternal(encoder);
    return 0;
  });
}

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

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetFecParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_FEC_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__);
  call.In("bMultiFrm", pstParams->bMultiFrm).In("fLossRate", pstParams->fLossRate);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    if (!encoder.bParamsSet) {
      OVX_API_ERROR("need OVX_V_Encoder_SetParams_MCU first");
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    const int32_t mode = encoder.stEncParams.eAntiPktLoss;
    const bool fec_mode = mode == 10 || mode == 11 || mode == 12 || (mode >= 30 && mode <= 34) || mode == 40;
    if (!fec_mode) {
      OVX_API_ERROR(
          "eAntiPktLoss(%d) is not OVX_V_ANTI_PACKET_LOSS_RS_MCU, or OVX_V_ANTI_PACKET_LOSS_STND_MCU, or "
          "OVX_V_ANTI_PACKET_LOSS_FEC_MCU",
          mode);
      return OVX_V_ERR_PARAM_MCU;
    }
    // A NaN loss rate passes no comparison, so it is refused with the out-of-range ones.
    if (!(pstParams->fLossRate >= 0.0f && pstParams->fLossRate <= 100.0f)) {
      OVX_API_ERROR("pstParams->uiLossRate(%f) > (%d)", static_cast<double>(pstParams->fLossRate), 100);
      return OVX_V_ERR_PARAM_MCU;
    }
    const int32_t channel = encoder.iChannelId;
    const int32_t fec_type = mode == 10 ? 1 : mode == 11 ? 2 : 3;
    if (mode == 11) {
      if (pstParams->bMultiFrm != 0)
        OVX_API_WARN("eAntiPktLoss is OVX_V_ANTI_PACKET_LOSS_STND_MCU,bMultiFrm will be set false!");
      pstParams->bMultiFrm = 0;
    }
    if (mode == 11 || mode == 12) {
      if (int32_t r = EngineResult(RtpRtcp().SetSECStatus(channel, true, mode == 11 ? 2 : 3, pstParams->bMultiFrm != 0),
                                   "SetSECStatus true (ChannelId[%d])failed!eAntiPktLoss[%d] bMultiFrm[%u]", channel,
                                   mode, pstParams->bMultiFrm))
        return r;
    }
    if (mode == 10) {
      if (!encoder.bPrivateFecSet && encoder.uiFecPktPT == 0) {
        DerivePayloadTypes(encoder.stEncParams.uiPayloadType, encoder.uiFecPktPT, encoder.uiRedPktPT);
      }
      if (int32_t r = EngineResult(RtpRtcp().SetFECStatus(channel, true, static_cast<uint8_t>(encoder.uiRedPktPT),
                                                          static_cast<uint8_t>(encoder.uiFecPktPT)),
                                   "Enc channel(%p) set fec uiFecPktPT(%u) and uiRedPktPT(%u) failed!", hEncHandle,
                                   encoder.uiFecPktPT, encoder.uiRedPktPT))
        return r;
    }
    const float frame_rate = encoder.stEncParams.fFrameRate >= 1.0f ? encoder.stEncParams.fFrameRate : 1.0f;
    const int32_t rate_per_frame = static_cast<int32_t>(encoder.stEncParams.uiBitRate / frame_rate) & 0xFFFF;
    if (int32_t r = EngineResult(RtpRtcp().SetFECLossRate(channel, fec_type, pstParams->fLossRate, rate_per_frame),
                                 "SetFECLossRate(ChannelId[%d]) failed!", channel))
      return r;
    encoder.stFecParams = *pstParams;
    encoder.bFecParamsSet = true;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetFecParams_MCU(OVX_V_HANDLE hEncHandle, OVX_V_FEC_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    if (!encoder.bFecParamsSet) return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    *pstParams = encoder.stFecParams;
    return 0;
  });
}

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
    Base().SetNetATESendBitrateRange(encoder.iChannelId, uiMinBitrate, uiMaxBitrate);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetFlowCtrlBitrate_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiBitrate) {
  ApiCall call(__func__);
  call.In("uiBitrate", uiBitrate);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    Base().SetNetATEFlowCtrlBitrate(encoder.iChannelId, uiBitrate);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetAssignedTMMBR_MCU(OVX_V_HANDLE hEncHandle, uint32_t* puiTMMBR) {
  if (puiTMMBR == nullptr) {
    OVX_API_ERROR("%s pstParams is NULL, failed!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  *puiTMMBR = 0;
  ApiCall call(__func__, Banner::kNone);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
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
    return result;
  });
}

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
  call.In("uiRtpPriorityId", static_cast<uint32_t>(pstParams->uiRtpPriorityId))
      .In("uiRtpLocalSSRC", pstParams->uiRtpLocalSSRC)
      .In("uiRtcpLocalSSRC", pstParams->uiRtcpLocalSSRC);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (pstParams->uiRtpPriorityId > 63) {
      OVX_API_ERROR("pstParams uiRtpPriorityId is %u not in [0,63]!",
                    static_cast<uint32_t>(pstParams->uiRtpPriorityId));
      return OVX_V_ERR_PARAM_MCU;
    }
    RtpRtcp().SetLocalSSRC(encoder.iChannelId, pstParams->uiRtpLocalSSRC, pstParams->uiRtcpLocalSSRC);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetFirResponseInterval_MCU(OVX_V_HANDLE hEncHandle, uint32_t uiInterval) {
  ApiCall call(__func__);
  call.In("uiInterval", uiInterval);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (uiInterval > kMaxFirIntervalMs) return OVX_V_ERR_PARAM_MCU;
    Base().SetNetATEFirRespondInterval(encoder.iChannelId, static_cast<int32_t>(uiInterval));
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
    if (encoder.stRtcpParams.bEnableTmmbr == 0) {
      OVX_API_ERROR("Should Enable tmmbr first");
      return OVX_V_ERR_PARAM_MCU;
    }
    std::string bssid = FixedText(pstParams->szWIFIBSSID, sizeof(pstParams->szWIFIBSSID));
    Base().SetNetATEWIFIInfo(encoder.iChannelId, pstParams->iRSSI, static_cast<int32_t>(pstParams->uiLinkSpeed),
                             static_cast<int32_t>(pstParams->uiFrequency), bssid.c_str());
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetHighExtAttribute_MCU(OVX_V_HANDLE hEncHandle, uint32_t enType,
                                                                   void* pInParam) {
  if (enType < 100 || enType > 107) {
    OVX_API_ERROR("%s enType is invalid, failed!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pInParam == nullptr) {
    OVX_API_ERROR("%s pInParam is NULL, failed!", kTag);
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
        if (id < 1 || id > 14) {
          OVX_API_ERROR("%s pInParam is NULL, failed!", "Dfx_0_Bs_Dec");
          return OVX_V_ERR_PARAM_MCU;
        }
        base.SetNetATERTPExtHeadHARQID(channel, 101, id);
        return 0;
      }
      case OVX_V_ENC_EXT_OVER_ADJ_RATE_MCU: {
        float rate = 0;
        std::memcpy(&rate, pInParam, sizeof(rate));
        if (!(rate >= 1.0f)) {
          OVX_API_ERROR("%s fRate < 1!", kTag);
          return OVX_V_ERR_PARAM_MCU;
        }
        base.SetOverAdjRate(channel, rate);
        return 0;
      }
      case OVX_V_ENC_EXT_QRL_CONNECT_MODE_MCU: {
        int32_t modes[2];
        std::memcpy(modes, pInParam, sizeof(modes));
        int32_t result = base.SetQRLConnectModeParam(channel, modes[0], modes[1]);
        if (result != 0) OVX_API_ERROR("%s SetQRLMode(ChannelId[%d]) failed!", "Dfx_1_Bs_Dec", channel);
        return result;
      }
      case OVX_V_ENC_EXT_SEND_RTP_SEQ_MCU: {
        uint16_t sequence;
        std::memcpy(&sequence, pInParam, sizeof(sequence));
        base.SetNetATESendRtpSeq(channel, sequence);
        return 0;
      }
      case OVX_V_ENC_EXT_16BIT_CROP_MCU:
        base.SetEnable16BitCrop(channel, *static_cast<const uint8_t*>(pInParam) != 0);
        return 0;
      case OVX_V_ENC_EXT_ENABLE_RTCP_MCU: {
        uint32_t value;
        std::memcpy(&value, pInParam, sizeof(value));
        base.EnableRTCP(channel, value != 0);
        return 0;
      }
      default: {
        OVX_V_ENC_STREAM_ID_ATTR_MCU attribute;
        std::memcpy(&attribute, pInParam, sizeof(attribute));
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

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetStatistics_MCU(OVX_V_HANDLE hEncHandle, uint32_t eType,
                                                             OVX_V_ENC_STATISTICS_MCU* pstStatistics) {
  if (pstStatistics == nullptr) {
    OVX_API_ERROR("pstStatistics is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (eType > 3) {
    OVX_API_ERROR("eType(%u) is not in range [%d, %d]!", eType, 0, 3);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__, Banner::kIo);
  call.In("hEncHandle", hEncHandle).In("eType", eType);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    if (!encoder.bStarted) {
      OVX_API_ERROR("Enc channel(%p) has not started!", hEncHandle);
      return OVX_V_ERR_NOT_STARTED_MCU;
    }
    ovx_engine::ViECodec::CurrentEncoderInfo info;
    if (int32_t r = EngineResult(Codec().GetCurEncInfo(encoder.iChannelId, static_cast<int32_t>(eType), info),
                                 "ChannelId[%d], failed!", encoder.iChannelId))
      return r;
    pstStatistics->uiImageWidth = info.width;
    pstStatistics->uiImageHeight = info.height;
    pstStatistics->uiEncFrameRate = info.frame_rate;
    pstStatistics->uiEncBitRate = info.bit_rate_kbps;
    pstStatistics->uiBufferData = info.bytes_left;
    const int32_t codec = encoder.stEncParams.eCodecType;
    pstStatistics->eStatCodecType =
        (codec == 1000 || codec == 1001) ? OVX_V_STAT_CODEC_H264_MCU : OVX_V_STAT_CODEC_H265_MCU;
    if (codec == OVX_V_ENCODER_H265_SCC_AUTO_MCU) {
      pstStatistics->eAutoEncoderType = info.codec_type == 7 ? 2 : info.codec_type == 6 ? 1 : 0;
    }
    ovx_engine::NetStatus status;
    RtpRtcp().GetSendNetStatus(encoder.iChannelId, static_cast<int32_t>(eType), status);
    pstStatistics->uiSendBitRate = status.bitrate_kbps;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetChrStatistics_MCU(OVX_V_HANDLE hEncHandle,
                                                                OVX_V_ENC_CHR_STATISTICS_MCU* pstStat) {
  if (pstStat == nullptr) {
    OVX_API_ERROR("pstStat is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (hEncHandle == nullptr) {
    OVX_API_ERROR("hEncHandle is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__, Banner::kIo);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (!encoder.bStarted) {
      OVX_API_ERROR("Encode is not start");
      return OVX_V_ERR_NOT_STARTED_MCU;
    }
    if (RtcpOnly(encoder)) {
      OVX_API_ERROR("Channel type is only_rtcp");
      return OVX_V_ERR_PARAM_MCU;
    }
    std::memset(pstStat, 0, sizeof(*pstStat));
    pstStat->uiImageMaxWidth = encoder.stEncParams.uiWidth;
    pstStat->uiImageMaxHeight = encoder.stEncParams.uiHeight;
    ovx_engine::ChrEncoderStatistics encoded;
    if (int32_t r = EngineResult(Codec().GetChrEncoderStatistics(encoder.iChannelId, encoded), "ChannelId[%d], failed!",
                                 encoder.iChannelId))
      return r;
    pstStat->uiImageWidth = encoded.encode_width;
    pstStat->uiImageHeight = encoded.encode_height;
    pstStat->uiEncMaxBitRateSet = encoded.max_bitrate_kbps;
    pstStat->uiEncMinBitRateSet = encoded.min_bitrate_kbps;
    pstStat->uiEncCurrentBitRateSet = encoded.current_bitrate_kbps;
    pstStat->uiEncFrameCounts = encoded.frames_encoded;
    pstStat->uiBeforePreProcessFrmCnt = encoded.frames_delivered;
    pstStat->usEncValue264 = encoded.preprocess_avg_ms;
    pstStat->usEncValue266 = encoded.preprocess_max_ms;
    pstStat->uiPreProcessToEncDelay = encoded.capture_to_encode_ms;
    ovx_engine::ChrSendStatistics sent;
    if (int32_t r = EngineResult(RtpRtcp().GetChrSndRTPRTCPStatistics(encoder.iChannelId, sent),
                                 "ChannelId[%d], failed!", encoder.iChannelId))
      return r;
    pstStat->uiPacketsSent = sent.packets_sent;
    pstStat->uiBytesSent = sent.bytes_sent;
    pstStat->uiSendFrameCounts = sent.frames_sent;
    pstStat->uiActualImageFrameRate = sent.sent_frame_rate;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetChrParams_MCU(OVX_V_HANDLE hEncHandle,
                                                            OVX_V_ENC_CHR_PARAMS_MCU* pstEncParams) {
  if (pstEncParams == nullptr) {
    OVX_API_ERROR(" pstEncParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle)
      .In("uiEncDelayOverTimeInterval", pstEncParams->uiEncDelayOverTimeInterval)
      .In("uiEncOverTimeInterval", pstEncParams->uiEncOverTimeInterval)
      .In("uiSecPackOverTimeInterval", pstEncParams->uiSecPackOverTimeInterval);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    Base().SetSendNetChrParams(encoder.iChannelId, static_cast<int32_t>(pstEncParams->uiSecPackOverTimeInterval));
    return EngineResult(
        Codec().SetChrEncoderParams(encoder.iChannelId, static_cast<int32_t>(pstEncParams->uiEncOverTimeInterval)),
        "SetChrEncoderParams failed!");
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetPreProcessParams_MCU(OVX_V_HANDLE hEncHandle,
                                                                   OVX_V_PREPROCESS_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pstParams->eResizeMode < 0 || pstParams->eResizeMode > 5) {
    OVX_API_ERROR("eResizeMode(%d) is not in range[%d , %d]", pstParams->eResizeMode, 0, 5);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle)
      .In("bColorEnhance", pstParams->bColorEnhance)
      .In("bDenoise", pstParams->bDenoise)
      .In("eResizeMode", pstParams->eResizeMode);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    if (int32_t r = EngineResult(Codec().SetResizeMode(encoder.iChannelId, pstParams->eResizeMode), "set failed!"))
      return r;
    encoder.stPreProcessParams = *pstParams;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetPreProcessParams_MCU(OVX_V_HANDLE hEncHandle,
                                                                   OVX_V_PREPROCESS_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    *pstParams = encoder.stPreProcessParams;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Enable_ComplexityControlQP_MCU(OVX_V_HANDLE hEncHandle, int32_t bEnable) {
  if (hEncHandle == nullptr) {
    OVX_API_ERROR("hEncHandle is NULL!");
    return OVX_V_ERR_HANDLE_MCU;
  }
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle).In("bEnable", bEnable);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (!encoder.bH264ParamsSet) {
      OVX_API_ERROR("H264 Codec params has not been configured");
      return OVX_V_ERR_PARAM_MCU;
    }
    if (encoder.stEncParams.eCodecType != OVX_V_ENCODER_H264_SW_MCU) {
      OVX_API_ERROR("H264 FastMode just support codec type [%d]", OVX_V_ENCODER_H264_SW_MCU);
      return OVX_V_ERR_PARAM_MCU;
    }
    const bool enable = bEnable != 0;
    if (encoder.bComplexityControlQP == enable) return 0;
    encoder.bComplexityControlQP = enable;
    return EngineResult(Codec().EnableH264ComplexityControlQP(encoder.iChannelId, enable ? 1 : 0),
                        "EnableH264ComplexityControlQP ERR");
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetPktCallBack_MCU(OVX_V_HANDLE hEncHandle, uint64_t uiUserID,
                                                              OVX_V_PKT_CALLBACK fxnPktCallback) {
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle)
      .In("uiUserID", uiUserID)
      .In("fxnPktCallback", reinterpret_cast<const void*>(fxnPktCallback));
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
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
      encoder.pTransport->SetPacketCallback(uiUserID, nullptr);
      if (int32_t r = EngineResult(Network().DeregisterSendTransport(channel),
                                   "DeregisterSendTransport(ChannelId[%d]) failed!", channel))
        return r;
      encoder.pTransport.reset();
      return 0;
    }
    if (encoder.pTransport) {
      encoder.pTransport->SetPacketCallback(uiUserID, fxnPktCallback);
    } else {
      encoder.pTransport = std::make_unique<PacketTransport>(uiUserID, fxnPktCallback, ovx_engine::RealClock());
    }
    if (int32_t r = EngineResult(Network().RegisterSendTransport(channel, *encoder.pTransport),
                                 "RegisterSendTransport(ChannelId[%d], ...) failed!", channel))
      return r;
    if (RtcpOnly(encoder)) {
      Base().StartSend(channel, ChannelDataType::kRtcpOnly);
      encoder.bStarted = true;
    }
    encoder.bSendParamsSet = true;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetUnsentPktCallBack_MCU(
    OVX_V_HANDLE hEncHandle, uint64_t uiUserID, OVX_V_UNSENT_PKT_CALLBACK fxnSetUnsentPktCountCallback) {
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle).In("uiUserID", uiUserID);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    if (!encoder.bExternalSend || !encoder.pTransport) {
      OVX_API_ERROR("hEncHandle is not external encode handle");
      return OVX_V_ERR_HANDLE_MCU;
    }
    encoder.pTransport->SetUnsentCallback(uiUserID, fxnSetUnsentPktCountCallback);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_EnableH264EncFastMode_MCU(OVX_V_HANDLE, int32_t) {
  OVX_API_ERROR("this function is not support now!");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetH264EncThreadNumber_MCU(OVX_V_HANDLE, uint32_t) {
  OVX_API_ERROR("this function is not support now!");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetH264SpsPps_MCU(OVX_V_HANDLE, uint8_t*, uint32_t*) {
  OVX_API_ERROR("this function is not support now!");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}

}  // extern "C"

OVX_V_API int32_t OVX_V_CALL Encoder_CheckRtcpParams(_OVX_V_RTCP_PARAMS_MCU* pstParams) {
  return CheckRtcpParams(pstParams);
}

OVX_V_API int32_t OVX_V_CALL Encoder_SetRtcpParams_Internal(void* hEncHandle, _OVX_V_RTCP_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  // Exported for callers that hold the handle already; it still takes the API lock and validates.
  ApiCall call(__func__, Banner::kNone);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) { return SetRtcpParamsInternal(encoder, *pstParams); });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_UpdateRtpStreamTypePadding(void* hEncHandle,
                                                                      _OVX_V_RTP_STREAM_TYPE_PADDING_MCU padding) {
  if (hEncHandle == nullptr) {
    OVX_API_ERROR("hEncHandle is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (static_cast<uint32_t>(padding) > 2) {
    OVX_API_ERROR("padding:%d, out of range!", static_cast<int32_t>(padding));
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    return Base().UpdateRtpStreamTypePadding(encoder.iChannelId, static_cast<int32_t>(padding));
  });
}
