// The encoder family's life cycle: creation and deletion, start and stop, pairing with a decoder.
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
#include "system_wrappers/clock.h"
#include "video_coding/video_coding.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"

namespace ovx_api {
namespace {

using ovx_engine::ChannelDataType;

// Counts the occupied slots of one kind. With rtcp_only false, both the RTP_RTCP and the RTP-only
// channels count, since the two kinds share one limit in OVX_V_Encoder_Create_MCU.
int OVX_Video_CountEncChannels(bool rtcp_only) {
  int count = 0;
  auto& table = Context().pstEncHandle;
  for (int i = 0; i < kEncoderSlots; ++i) {
    const Enc* encoder = table.At(i);
    if (encoder != nullptr && RtcpOnly(*encoder) == rtcp_only) ++count;
  }
  return count;
}

}  // namespace

// Checks what the channel type requires, starts sending, then readies the encoder session.
// bStarted is set last, so a start that fails leaves the channel marked as stopped and can be
// tried again.
int32_t EncoderChannel_Start_Internal(Enc& encoder) {
  // An RTCP-only channel codes no video and needs no codec parameters. The test further down is
  // its counterpart: an RTP-only channel needs no RTCP parameters.
  if (!encoder.bParamsSet && !RtcpOnly(encoder)) {
    OVX_API_ERROR("Enc channel(%p) OVX_V_Encoder_SetParams_MCU first!", static_cast<void*>(&encoder));
    return OVX_V_ERR_PARAMS_NOT_SET_MCU;
  }
  // Starting twice is a warning and a success. The engine is not called a second time.
  if (encoder.bStarted) {
    OVX_API_WARN("Enc channel(%p) has started already!", static_cast<void*>(&encoder));
    return 0;
  }
  if (!encoder.bRtcpParamsSet && !RtpOnly(encoder)) {
    OVX_API_ERROR("Set rtcp first,eChannelType(%u) !", encoder.eChannelType);
    return OVX_V_ERR_PARAMS_NOT_SET_MCU;
  }
  ArmDumps(encoder);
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
    // The undo runs backwards, first the session and then the sending. kVcmEncoderNotCreated is
    // reported as an unsupported codec, other failures with the engine's error.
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

// Stops sending first and ends the encoder session afterwards. Stopping a stopped channel gives a
// warning and 0. This makes no StopRecord call, so the stop and restart within a disconnection
// does not ask the engine to end a recording.
int32_t EncoderChannel_Stop_Internal(Enc& encoder) {
  if (!encoder.bStarted) {
    OVX_API_WARN("Enc channel(%p) has not started before!", static_cast<void*>(&encoder));
    return 0;
  }
  // Whatever operation stops the encoder (a change that restarts it, the deletion of its decoder) waits for
  // its threads.
  if (CallbackScope::RunsCallbackOf(&encoder)) return RefuseFromCallback(&encoder);
  // When StopSend fails, bStarted stays true and the session and dumps are left alone, so the
  // record still says the channel is running and a later stop tries again.
  if (int32_t r =
          EngineResult(Base().StopSend(encoder.iChannelId), "StoptSend(ChannelId[%d]) failed!", encoder.iChannelId))
    return r;
  encoder.bStarted = false;
  // As at the start: an RTCP-only channel has no encoder whose session could end.
  if (!RtcpOnly(encoder)) Codec().SetSessionStarting(encoder.iChannelId, 0);
  ResetDumps(encoder);
  return 0;
}

// Dissolves the pair with both channels stopped, then starts again those that were running. An
// encoder without a partner, or a decoder that is not its partner, gives a warning and 0, so
// callers need not test for a pairing first.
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
  // Both are stopped for it: refused before either is, from a callback of either.
  if (CallbackScope::RunsCallbackOf(decoder)) return RefuseFromCallback(decoder);
  if (CallbackScope::RunsCallbackOf(&encoder)) return RefuseFromCallback(&encoder);
  // Remembered now because the stops below clear bStarted, and restart needs to know what was
  // running before.
  const bool decoder_started = decoder->bStarted;
  const bool encoder_started = encoder.bStarted;
  // What the disconnection stops is started again whatever fails on the way: a channel left stopped here
  // would be stopped behind the back of whoever started it (the decoder's deletion, say, which cannot
  // report it).
  auto restart = [&] {
    int32_t result = 0;
    // Starts a channel that was running before and is stopped now. If the encoder's stop failed
    // after the decoder's succeeded, the decoder is started again and the encoder, still marked as
    // started, is skipped.
    if (decoder_started && !decoder->bStarted) result = DecoderChannel_Start_Internal(*decoder);
    if (encoder_started && !encoder.bStarted) {
      const int32_t r = EncoderChannel_Start_Internal(encoder);
      // The encoder is started even when the decoder's start failed, and the first failure is the
      // one kept: a decoder result of 5 and an encoder result of 7 give 5.
      if (result == 0) result = r;
    }
    return result;
  };
  if (decoder_started) {
    // The caller gets the reason for the failed stop. The result of the restart is dropped here,
    // as in the two failure paths below.
    if (int32_t r = DecoderChannel_Stop_Internal(*decoder); r != 0) {
      restart();
      return r;
    }
  }
  if (encoder_started) {
    if (int32_t r = EncoderChannel_Stop_Internal(encoder); r != 0) {
      restart();
      return r;
    }
  }
  if (int32_t r = EngineResult(Base().DisconnectEncDecChannel(encoder.iChannelId, decoder->iChannelId),
                               "DisconnectEncDecChannel(Enc ChannelId[%d], Dec ChannelId[%d]) failed!",
                               encoder.iChannelId, decoder->iChannelId)) {
    restart();
    return r;
  }
  // The engine has dissolved the pair, so the records let go of each other too, whatever the restarts
  // answer: kept, they would ask the engine for a disconnection it can never give again.
  encoder.ahDecHandle = nullptr;
  decoder->hLinkedEncHandle = nullptr;
  HandleLinks::Pair(&encoder, nullptr);
  // From here on a non-zero result does not mean that the pair still exists: the links are already
  // cleared, and the result tells of a failed restart or a failed EnableARS.
  int32_t result = restart();
  // ARS is switched off in the engine after the restarts, and a failure there is reported when the
  // restarts gave 0. An RTCP-only channel just has its flag cleared. The flag is cleared even when
  // the engine refuses.
  if (encoder.bRtcpParamsSet) {
    if (!RtcpOnly(encoder)) {
      if (int32_t r = EngineResult(Codec().EnableARS(encoder.iChannelId, 0), "DisableARS(ChannelId:%d) failed!",
                                   encoder.iChannelId);
          r != 0 && result == 0)
        result = r;
    }
    encoder.bArsEnable = false;
  }
  return result;
}

namespace {

// The deletion stops the paired decoder for the disconnection: not from the decoder's callbacks.
int32_t RefuseDeleteFromCallback(const Enc& encoder) {
  if (CallbackScope::RunsCallbackOf(encoder.ahDecHandle)) return RefuseFromCallback(encoder.ahDecHandle);
  // Inside its capture's delivery (another encoder's input hook): leaving the capture waits for that delivery.
  if (encoder.hCapHandle != nullptr && CallbackScope::RunsOnThreadOf(encoder.hCapHandle)) {
    return RefuseFromCallback(encoder.hCapHandle);
  }
  return 0;
}

}  // namespace

// Takes the encoder apart from the outside in: sending, hooks and dumps, transport, the links to
// decoder and capture, SRTP and recorders, and then the engine channel. Failures on the way are
// logged and the deletion goes on. The value returned is that of DeleteChannel, unless the handle
// is unknown or the call comes from a callback.
int32_t EncoderChannel_Delete_Internal(Enc* encoder) {
  auto& table = Context().pstEncHandle;
  // The pointer is looked up in the table before it is dereferenced, so one that is not listed
  // there gets a handle error.
  const int slot = table.IndexOf(encoder);
  if (slot < 0) return OVX_V_ERR_HANDLE_MCU;
  if (int32_t r = RefuseDeleteFromCallback(*encoder)) return r;
  const int32_t channel = encoder->iChannelId;
  if (encoder->bStarted && EncoderChannel_Stop_Internal(*encoder) != 0) {
    OVX_API_ERROR("Stop encoder channel failed, ChannelID=%d", channel);
  }
  RemoveAllHooks(*encoder);
  RemoveDumps(*encoder);
  // The packet callback is cleared before the transport is deregistered. After a failed
  // deregistration, release empties the pointer, and the reset below then has nothing to free.
  if (encoder->pTransport) {
    encoder->pTransport->SetPktCallback(0, nullptr);
    if (Network().DeregisterSendTransport(channel) != 0) {
      OVX_API_ERROR("DeregisterSendTransport(ChannelId[%d]) failed!", channel);
      static_cast<void>(encoder->pTransport.release());  // the engine may still call it: never free it under the engine
    }
    encoder->pTransport.reset();
  }
  // The engine drops its pointer to the callback object before the object is freed. The other
  // order would leave the engine with a dangling pointer for a moment.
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
    HandleLinks::Pair(encoder, nullptr);
  }
  if (encoder->hCapHandle != nullptr && CaptureDisconnectInternal(*encoder->hCapHandle, *encoder) != 0) {
    OVX_API_ERROR("VideoCapture_Disconnect_Internal(hCapHandle=%p, hEncHandle=%p) failed!",
                  static_cast<void*>(encoder->hCapHandle), static_cast<void*>(encoder));
  }
  DisableAllSrtp(*encoder);
  DetachRecorders(encoder, channel, true);
  int32_t result = EngineResult(Base().DeleteChannel(channel), "DeleteChannel(ChannelId[%d]) failed!", channel);
  // The record goes whether or not the engine deleted its channel, so the handle is not found in
  // the table afterwards. The links are forgotten while the record is still in its slot, and the
  // encoder pointer must not be used once Take has run.
  HandleLinks::Forget(encoder);
  table.Take(slot);
  return result;
}

}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

// Finds a slot, applies the limit for the kind of channel, creates the engine channel and then
// publishes the record. The handle given to the caller is the address of the record itself, which
// the table owns.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Create_MCU(OVX_V_HANDLE* phEncHandle, int32_t bExternalSend,
                                                      uint32_t enChannelDataType) {
  if (phEncHandle == nullptr) {
    OVX_API_ERROR("%s phEncHandle is NULL!", kEncoderLogTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  // The type is unsigned, so one upper bound covers the range: 0 to 2 pass, 3 fails, and a
  // caller's -1 arrives as a huge number and fails as well.
  if (enChannelDataType > OVX_V_DATATYPE_ONLY_RTCP_MCU) {
    OVX_API_ERROR("%s eChannelType(%u) out of range[%d, %d]", kEncoderLogTag, enChannelDataType, 0, 2);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("phEncHandle", phEncHandle).In("bExternalSend", bExternalSend).In("enChannelDataType", enChannelDataType);
  return call.Run([&] {
    auto& table = Context().pstEncHandle;
    const int slot = table.OVX_Video_Channel_FindFreeIndex();
    // FindFreeIndex answers with the table size, kEncoderSlots, when no slot is free.
    if (slot == kEncoderSlots) {
      OVX_API_ERROR("%s No free encoder channel id to create a new encoder channel!", kEncoderLogTag);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    const bool rtcp_only = enChannelDataType == OVX_V_DATATYPE_ONLY_RTCP_MCU;
    // RTCP-only and media channels share the table but have limits of their own, so a creation can
    // be refused while slots are still free.
    if (rtcp_only && OVX_Video_CountEncChannels(true) >= kMaxRtcpEncoders) {
      OVX_API_ERROR("%s No free encoder channel id to create a new RTCP(ENC) channel!", kEncoderLogTag);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    if (!rtcp_only && OVX_Video_CountEncChannels(false) >= kMaxMediaEncoders) {
      OVX_API_ERROR("%s No free encoder channel id to create a new RTP_RTCP/ONLY_RTP channel!", kEncoderLogTag);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    auto encoder = std::make_unique<Enc>();
    encoder->eChannelType = enChannelDataType;
    encoder->bExternalSend = bExternalSend != 0;
    // Fills in iChannelId, which later engine calls use to name the channel. On failure the
    // unique_ptr frees the record on return, with the table and *phEncHandle unchanged.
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
    // Tested here as well as in EncoderChannel_Delete_Internal, because StopRecord comes in
    // between: a refused deletion must not have ended the recording.
    if (int32_t r = RefuseDeleteFromCallback(encoder)) return r;
    if (encoder.bStarted) Base().StopRecord(encoder.iChannelId, true);
    return EncoderChannel_Delete_Internal(&encoder);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Start_MCU(OVX_V_HANDLE hEncHandle) {
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) { return EncoderChannel_Start_Internal(encoder); });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Stop_MCU(OVX_V_HANDLE hEncHandle) {
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    // The recording is ended while the channel is still sending. EncoderChannel_Stop_Internal does
    // not do it.
    if (encoder.bStarted) Base().StopRecord(encoder.iChannelId, true);
    return EncoderChannel_Stop_Internal(encoder);
  });
}

// Pairs one encoder with one decoder. A running decoder is stopped for the pairing and started
// again afterwards. The encoder is not stopped, unlike in the disconnection.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_Connect_MCU(OVX_V_HANDLE hEncHandle, OVX_V_HANDLE hDecHandle) {
  // A started decoder is stopped around the pairing: not from its own callbacks.
  if (CallbackScope::RunsCallbackOf(hDecHandle)) return RefuseFromCallback(__func__, hDecHandle);
  ApiCall call(__func__);
  call.In("hEncHandle", hEncHandle).In("hDecHandle", hDecHandle);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    int32_t result = 0;
    // When the decoder handle is not found, FindHandle leaves the error code in result.
    DecoderChannelHandle* decoder = FindHandle<DecoderChannelHandle>(hDecHandle, &result);
    if (decoder == nullptr) return result;
    // The pairing is one to one, so both ends must be free. Both tests come before the decoder is
    // stopped, and a refusal therefore does not interrupt it.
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
      if (int32_t r = DecoderChannel_Stop_Internal(*decoder); r != 0) {
        OVX_API_ERROR("Connect dec channel and enc channel, Dec channle(%p) stop thread failed !", hDecHandle);
        return r;
      }
    }
    // On failure the decoder is started again if it was running, and the caller gets the engine's
    // own return value. No link has been set by then.
    int32_t connected = Base().ConnectEncDecChannel(encoder.iChannelId, decoder->iChannelId);
    if (connected != 0) {
      OVX_API_ERROR("ConnectEncDecChannel(Enc ChannelId[%d], Dec ChannelId[%d]) failed!", encoder.iChannelId,
                    decoder->iChannelId);
      if (decoder_started) DecoderChannel_Start_Internal(*decoder);
      return connected;
    }
    // The two pointers and the HandleLinks entry describe the same pair and change together.
    // EncoderDisconnectInternal clears the same three.
    encoder.ahDecHandle = decoder;
    decoder->hLinkedEncHandle = &encoder;
    HandleLinks::Pair(&encoder, decoder);
    if (decoder_started) {
      // A failed restart is reported, but the pair stays connected: another connect would answer
      // OVX_V_ERR_ALREADY_CONNECTED_MCU.
      if (int32_t r = DecoderChannel_Start_Internal(*decoder); r != 0) {
        OVX_API_ERROR("Dec channle(%p) start thread failed !", hDecHandle);
        return r;
      }
    }
    return 0;
  });
}

// Passes the encoder's own partner, so the mismatch case cannot arise. An encoder without a
// partner gets a warning and 0.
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
    // This test comes first, so an RTCP-only channel without codec parameters is told that they
    // are missing, not that its type is refused. bStarted is not tested here.
    if (!encoder.bParamsSet) {
      OVX_API_ERROR("Enc channel(%p) has not configed some prerequisite params!", hEncHandle);
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    if (int32_t r = RefuseRtcpOnly(encoder)) return r;
    return EngineResult(Codec().SendKeyFrame(encoder.iChannelId), "Enc channel(%p) SendKeyFrame(channelId:%d) failed!",
                        hEncHandle, encoder.iChannelId);
  });
}

}  // extern "C"
