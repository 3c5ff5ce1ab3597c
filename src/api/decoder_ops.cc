// The decoder family: receive channels, their life cycle, packet input and receive parameters.
#include <cstring>

#include "api/adapters.h"
#include "api/call_frame.h"
#include "api/engine_access.h"
#include "api/hooks.h"
#include "api/internal.h"
#include "api/receive_queue.h"
#include "rtp_common/byte_order.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"

// The names are fully qualified so the macro expands alike inside ovx_api and in the extern "C"
// functions below.
#define OVX_INPUT_ERROR(...) ::ovx_api::Log(::ovx_api::LogKind::kError, ::ovx_api::LogLevel::kError, __VA_ARGS__)

namespace ovx_api {
namespace {

using ovx_engine::ChannelDataType;
using Dec = DecoderChannelHandle;

// kTag marks messages about the handle and its arguments, kEngineTag those about a failed call
// into the engine or the receive queue.
constexpr const char* kTag = "Dfx_0_Bs_Dec";
constexpr const char* kEngineTag = "Dfx_1_Bs_Dec";
// The length of the fixed RTP header. OVX_V_Decoder_InputPacket_MCU reads bytes 2 to 11 of a
// packet with no other length check, so this must not go below 12.
constexpr int32_t kMinRtpPacket = 12;
constexpr int32_t kMinRtcpPacket = 8;
constexpr int32_t kMaxPacket = OVX_V_MAX_PACKET_LEN_MCU;
constexpr uint32_t kMinPort = 1000;
// One below the 16-bit limit because RTCP uses the next port: 65534 gives 65535, while 65535 would
// wrap to 0.
constexpr uint32_t kMaxPort = 65534;
constexpr uint32_t kMaxJbDepthMs = 10000;
constexpr uint32_t kMaxFrameBuildDelayMs = 5000;
constexpr uint32_t kMaxArqLatencyMs = 2000;
constexpr uint32_t kMinDataChannelArqMs = 500;

bool RtcpOnly(const Dec& decoder) { return decoder.eChannelType == OVX_V_DATATYPE_ONLY_RTCP_MCU; }

// SetDataChannelStatus takes no channel id, so the status belongs to the engine as a whole. Start
// sets it and stop clears it, and only decoders that pass this test touch it.
bool DrivesDataChannelStatus(const Dec& decoder) {
  return (decoder.eCurChannelMode == 2 || decoder.eCurChannelMode == 3) && decoder.bCurDataChannel == 1 &&
         !RtcpOnly(decoder);
}

bool IsRetransmissionMode(int32_t mode) { return mode == 20 || mode == 21 || mode == 22; }

}  // namespace

// Brings up the engine's reception first and the receive queue's thread second, so packets the
// thread hands on meet a channel that is already receiving. bStarted is set only after both
// succeeded, which lets a failed start be tried again.
int32_t DecoderChannel_Start_Internal(Dec& decoder) {
  // An RTCP-only channel carries no pictures, so it may start without codec parameters.
  if (!decoder.bParamsSet && !RtcpOnly(decoder)) {
    OVX_API_ERROR("%s Dec channel(%p) has some params not config!", kTag, static_cast<void*>(&decoder));
    return OVX_V_ERR_PARAMS_NOT_SET_MCU;
  }
  if (decoder.bStarted) {
    OVX_API_WARN("%s pstDecChannelHandle(%p) has started already!", kTag, static_cast<void*>(&decoder));
    return 0;
  }
  ArmDumps(decoder);
  if (int32_t r = EngineResult(Base().StartReceive(decoder.iChannelId), "%s StartReceive(ChannelId[%d]) failed!",
                               kEngineTag, decoder.iChannelId))
    return r;
  // Only decoders created for external reception own a queue; for the others the engine's
  // reception is all there is to start.
  if (decoder.pNetworkInput) {
    int32_t r = kQueueThreadCreateFailed;
    try {
      r = decoder.pNetworkInput->Start();
    } catch (...) {
      // Not left receiving when the queue cannot run; the call frame turns the exception into its code.
      Base().StopReceive(decoder.iChannelId);
      throw;
    }
    // Takes back StartReceive, so the engine does not go on receiving for a decoder whose bStarted
    // is still false.
    if (r != 0) {
      OVX_API_ERROR("%s StartRecvThread failed!", kEngineTag);
      Base().StopReceive(decoder.iChannelId);
      return r;
    }
  }
  decoder.bStarted = true;
  if (DrivesDataChannelStatus(decoder)) Base().SetDataChannelStatus(1);
  return 0;
}

// Undoes the start in the same order: the engine stops receiving, then the queue's thread ends.
// Stopping a decoder that is not started returns 0, so callers need not test for it.
int32_t DecoderChannel_Stop_Internal(Dec& decoder) {
  if (!decoder.bStarted) {
    OVX_API_WARN("%s pstDecChannelHandle(%p) has not start currently!", kTag, static_cast<void*>(&decoder));
    return 0;
  }
  // Whatever operation stops the decoder (a change that restarts it, a pairing, the deletion of its encoder)
  // waits for its threads.
  if (CallbackScope::RunsCallbackOf(&decoder)) return RefuseFromCallback(&decoder);
  // A refusal by the engine returns with bStarted still set, so the stop can be repeated.
  if (int32_t r = EngineResult(Base().StopReceive(decoder.iChannelId), "%s StopReceive(ChannelId[%d]) failed!",
                               kEngineTag, decoder.iChannelId))
    return r;
  // Cleared as soon as the engine has stopped, so OVX_V_Decoder_InputPacket_MCU refuses packets
  // from here on, before the queue is shut down.
  decoder.bStarted = false;
  ResetDumps(decoder);
  if (DrivesDataChannelStatus(decoder)) Base().SetDataChannelStatus(0);
  if (decoder.pNetworkInput && decoder.pNetworkInput->running()) {
    if (int32_t r = decoder.pNetworkInput->Stop(); r != 0) {
      OVX_API_ERROR("%s StopRecvThread failed!", kEngineTag);
      return r;
    }
  }
  return 0;
}

namespace {

// The deletion unpairs the decoder, which stops its encoder, and detaches its renders, which waits for their
// deliveries: not from a callback of either.
int32_t RefuseDeleteFromCallback(const Dec& decoder) {
  // Tests both sides before anything is changed, so a refused deletion leaves the decoder, its
  // encoder and its renders as they were.
  if (CallbackScope::RunsCallbackOf(decoder.hLinkedEncHandle)) return RefuseFromCallback(decoder.hLinkedEncHandle);
  return RefuseDetachFromRenderCallback(&decoder);
}

}  // namespace

// Takes the decoder apart from its users inwards: reception, hooks and callbacks, the paired
// encoder, SRTP, renders and recorders, then the engine's channel, the queue and last the record.
// The order matters because each of the earlier parts may still use the later ones. The handle is
// looked up in the table before its fields are read, so an unknown one is answered with the handle
// error.
int32_t DecoderChannel_Delete_Internal(Dec* decoder) {
  auto& table = Context().pstDecHandle;
  const int slot = table.IndexOf(decoder);
  if (slot < 0) {
    OVX_API_ERROR("The decoder channel handle=%p not save in the videoengine!", static_cast<void*>(decoder));
    return OVX_V_ERR_HANDLE_MCU;
  }
  if (int32_t r = RefuseDeleteFromCallback(*decoder)) return r;
  const int32_t channel = decoder->iChannelId;
  // A failed stop is logged and the deletion goes on, since turning back here would leave the
  // handle in the table for good if the stop kept failing.
  if (decoder->bStarted && DecoderChannel_Stop_Internal(*decoder) != 0) {
    OVX_API_ERROR("Stop decoder channel failed, ChannelID=%d, handle=%p!", slot, static_cast<void*>(decoder));
  }
  RemoveAllHooks(*decoder);
  RemoveDumps(*decoder);
  if (decoder->pGetBufPtrCB) {
    Codec().DeRegisterGetBufPtrCallback(channel);
    decoder->pGetBufPtrCB.reset();
  }
  // Every event adapter is dropped by the engine before it is deleted.
  if (decoder->pFreezeCB) Codec().DeregisterDecoderFreeze(channel);
  if (decoder->pPtChangeCB) Codec().DeregisterDecoderPtChg(channel);
  if (decoder->pIdrRequestCB) Codec().DeregisterDecoderIdrRequest(channel);
  if (decoder->pIdrReceiveCB) RtpRtcp().DeRegisterIDRRequestRec(channel);
  if (decoder->pJBIsFullCB) RtpRtcp().DeRegisterJBIsFull(channel);
  decoder->pFreezeCB.reset();
  decoder->pPtChangeCB.reset();
  decoder->pIdrRequestCB.reset();
  decoder->pIdrReceiveCB.reset();
  decoder->pJBIsFullCB.reset();
  if (EncoderChannelHandle* encoder = decoder->hLinkedEncHandle) {
    // If the orderly unpairing fails, both pointers and the recorded link are cleared by hand.
    // Otherwise the encoder would keep a pointer to a decoder that is about to be freed.
    if (EncoderDisconnectInternal(*encoder, decoder) != 0) {
      OVX_API_ERROR("OVX_EncoderChannel_Disconnect(hEncChannelHandle=%p, hDecHandle=%p) failed!",
                    static_cast<void*>(encoder), static_cast<void*>(decoder));
      encoder->ahDecHandle = nullptr;
      decoder->hLinkedEncHandle = nullptr;
      HandleLinks::Pair(encoder, nullptr);
    }
  }
  DisableAllSrtp(*decoder);
  DetachRenders(decoder);
  DetachRecorders(decoder, channel, false);
  // The result is kept rather than returned at once. Even when the engine fails to delete its
  // channel the record is removed, so after an error from this line the handle is no longer valid
  // and the deletion cannot be repeated.
  int32_t result = EngineResult(Base().DeleteDecChannel(channel), "DeleteDecChannel(ChannelId[%d]) failed!", channel);
  // The queue's thread is joined before the channel's record goes.
  decoder->pNetworkInput.reset();
  HandleLinks::Forget(decoder);
  // Has to stay last: the record leaves the table here, and the decoder pointer must not be used
  // afterwards.
  table.Take(slot);
  return result;
}

}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

// Builds the record outside the table and puts it in only when each engine step has succeeded, so
// no other call can find a half-made decoder. On failure the application's handle variable is not
// written.
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_Create_MCU(OVX_V_HANDLE* phDecHandle, int32_t bExternalRecv,
                                                      uint32_t eChannelType) {
  if (phDecHandle == nullptr) {
    OVX_API_ERROR("%s phDecHandle is NULL!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  // The type is unsigned, so one comparison covers the whole range of 0 to 2.
  if (eChannelType > OVX_V_DATATYPE_ONLY_RTCP_MCU) {
    OVX_API_ERROR("%s eChannelType(%u) out of range[%d, %d]", kTag, eChannelType, 0, 2);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("phDecHandle", phDecHandle).In("bExternalRecv", bExternalRecv).In("channelType", eChannelType);
  return call.Run([&] {
    auto& table = Context().pstDecHandle;
    const int slot = table.OVX_Video_Channel_FindFreeIndex();
    // The table answers with its own size when no slot is free, one past the last valid index.
    if (slot == kDecoderSlots) {
      OVX_API_ERROR("%s No free decoder channel id to create a new decoder channel!", kTag);
      return OVX_V_ERR_NO_FREE_CHANNEL_MCU;
    }
    auto decoder = std::make_unique<Dec>();
    decoder->eChannelType = eChannelType;
    decoder->bExternalRecv = bExternalRecv != 0;
    // The engine fills in iChannelId. If it fails there is no channel to delete yet, and the
    // record is freed on return.
    if (Base().CreateDecChannel(decoder->iChannelId, static_cast<ChannelDataType>(eChannelType)) != 0) {
      OVX_API_ERROR("%s  CreateDecChannel(ChannelId[%d]) failed!", kEngineTag, decoder->iChannelId);
      return EngineError();
    }
    // From here every way out but success deletes the engine's channel, exceptions included.
    struct ChannelGuard {
      int32_t channel;
      bool kept = false;
      // The guard is declared after the decoder and so is destroyed before it: the engine's
      // channel goes while the queue made for it still exists. Exceptions are caught here because
      // one that left a destructor would end the process.
      ~ChannelGuard() {
        if (kept) return;
        try {
          Base().DeleteDecChannel(channel);
        } catch (...) {
          OVX_API_ERROR("%s DeleteDecChannel(ChannelId[%d]) failed!", kEngineTag, channel);
        }
      }
    } channel{decoder->iChannelId};
    if (decoder->bExternalRecv) {
      // The queue keeps working with this decoder after the record moves into the table. Moving
      // the unique_ptr does not move the object, so the pointer given here stays valid. Its thread
      // does not run until the decoder is started.
      decoder->pNetworkInput = std::make_unique<ViENetworkInputImpl>(
          decoder.get(), decoder->iChannelId, eChannelType == OVX_V_DATATYPE_ONLY_RTCP_MCU, Context().vie.pViENetwork);
      if (Network().SetReceiveType(decoder->iChannelId, 1, 0) != 0) {
        OVX_API_ERROR("%s SetReceiveType(ChannelId[%d], ...) failed!", kEngineTag, decoder->iChannelId);
        return EngineError();
      }
    }
    // Starting values only. bParamsSet is not touched here, so they do not count as the
    // application's parameters when the decoder is started.
    OVX_V_DEC_PARAMS_MCU& params = decoder->stDecParams;
    params.eCodecType = OVX_V_DECODER_H264_SW_MCU;
    params.uiPayloadType = 1;
    params.uiMaxWidth = 1920;
    params.uiMaxHeight = 1200;
    // The local decoder pointer is empty after this line. The address of the record itself is the
    // handle the application receives.
    Dec* handle = table.Put(slot, std::move(decoder));
    // Set after the record is in the table, so an exception thrown while storing it still deletes
    // the engine's channel.
    channel.kept = true;
    *phDecHandle = handle;
    call.Out("hDecHandle", static_cast<const void*>(handle));
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_Delete_MCU(OVX_V_HANDLE hDecHandle) {
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    // Tested here as well as in DecoderChannel_Delete_Internal, because StopRecord below would
    // otherwise already have ended a recording for a deletion that is then refused.
    if (int32_t r = RefuseDeleteFromCallback(decoder)) return r;
    if (decoder.bStarted) Base().StopRecord(decoder.iChannelId, false);
    return DecoderChannel_Delete_Internal(&decoder);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_Start_MCU(OVX_V_HANDLE hDecHandle) {
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) { return DecoderChannel_Start_Internal(decoder); });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_Stop_MCU(OVX_V_HANDLE hDecHandle) {
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) { return DecoderChannel_Stop_Internal(decoder); });
}

// Pausing stops the decode thread alone: reception goes on and bStarted stays set. The pause is
// not recorded in the handle; the engine is asked each time whether the thread is alive, and a
// call that would change nothing returns 0 with a warning. The caller's name is passed in because
// __func__ here would log this helper instead.
static int32_t PauseOrResume(const char* name, OVX_V_HANDLE hDecHandle, bool pause) {
  ApiCall call(name);
  call.In("hDecHandle", hDecHandle);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    const bool alive = Base().IsDecodeThreadAlive(decoder.iChannelId) == 1;
    if (!decoder.bStarted) {
      OVX_API_ERROR("%s pstDecChannelHandle(%p) has not started!", kTag, hDecHandle);
      return -1;
    }
    if (pause) {
      if (!alive) {
        OVX_API_WARN("Decode Thread is not Alive!");
        return 0;
      }
      int32_t result = Base().StopDecode(decoder.iChannelId);
      if (result != 0) OVX_API_ERROR("StopDecode(ChannelId[%d]) failed!", decoder.iChannelId);
      return result;
    }
    if (alive) {
      OVX_API_WARN("Decode Thread is Alive!");
      return 0;
    }
    int32_t result = Base().StartDecode(decoder.iChannelId);
    if (result != 0) OVX_API_ERROR("StartDecode(ChannelId[%d]) failed!", decoder.iChannelId);
    return result;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_Pause_MCU(OVX_V_HANDLE hDecHandle) {
  return PauseOrResume(__func__, hDecHandle, true);
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_Resume_MCU(OVX_V_HANDLE hDecHandle) {
  return PauseOrResume(__func__, hDecHandle, false);
}

// Called once per packet, so the argument checks that need no handle come before the call frame is
// entered, and the frame writes no banner. An accepted packet goes into the decoder's queue; RTP
// packets may then also go to the engine's network part and leave a log line.
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_InputPacket_MCU(OVX_V_HANDLE hDecHandle, const uint8_t* pcPacket,
                                                           int32_t iPktLen, int32_t bRtcpPacket) {
  // Per-frame and per-packet errors go to the error log only, without the api banner.
  if (pcPacket == nullptr) {
    OVX_INPUT_ERROR("input params: pcPacket is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // The limit depends on the kind of packet: 10 bytes pass as RTCP (at least 8) but are refused as
  // RTP (at least 12).
  if (iPktLen < (bRtcpPacket != 0 ? kMinRtcpPacket : kMinRtpPacket)) {
    OVX_INPUT_ERROR("params: iPktLen=%d is invalid!", iPktLen);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (iPktLen > kMaxPacket) {
    OVX_INPUT_ERROR("params: iPktLen=%d > MAX_PKT_LEN(%d)!", iPktLen, kMaxPacket);
    return OVX_V_ERR_PARAM_MCU;
  }
  // Comes before the handle test, so a call made without an initialised engine gets the not-inited
  // code even with a null handle.
  if (!EngineInited()) return OVX_V_ERR_NOT_INITED_MCU;
  if (hDecHandle == nullptr) {
    OVX_INPUT_ERROR("hDecHandle is NULL!");
    return OVX_V_ERR_HANDLE_MCU;
  }
  ApiCall call(__func__, Banner::kNone);
  if (!call.ok()) return call.status();
  // The handle is searched for in the table and its fields are read only when it is found, so a
  // handle deleted meanwhile gives an error code.
  Dec* decoder = Context().pstDecHandle.Find(hDecHandle);
  if (decoder == nullptr) {
    OVX_INPUT_ERROR("hDecHandle(%p) has been deleted by another thread, or hDecHandle is not invalid decode handle.",
                    hDecHandle);
    return OVX_V_ERR_HANDLE_MCU;
  }
  if (!decoder->bStarted) {
    OVX_INPUT_ERROR("Dec channel(%p) has not startedd!", hDecHandle);
    return OVX_V_ERR_NOT_STARTED_MCU;
  }
  if (!decoder->bExternalRecv || !decoder->pNetworkInput) {
    OVX_INPUT_ERROR("Dec channel(%p) receive type is not EXTERNAL decoder!", hDecHandle);
    return OVX_V_ERR_HANDLE_MCU;
  }
  return call.Run([&] {
    // The length is between 8 and kMaxPacket at this point, so the cast to unsigned cannot turn a
    // negative length into a huge one.
    if (int32_t r = decoder->pNetworkInput->InputPkt(pcPacket, static_cast<uint32_t>(iPktLen), bRtcpPacket != 0);
        r != 0) {
      OVX_INPUT_ERROR("Dec channel(%p) Receive packet Failed, bRtcpPacket=%d!", hDecHandle, bRtcpPacket);
      return r;
    }
    if (bRtcpPacket == 0) {
      // In modes 2 and 3 the engine sees the RTP packet a second time, with the header-extension
      // ids stored by OVX_V_Decoder_SetCVOID_MCU and by type 101 of
      // OVX_V_Decoder_SetHighExtAttribute_MCU. RTCP packets do not come this way.
      if (decoder->eCurChannelMode == 2 || decoder->eCurChannelMode == 3) {
        Network().IncomingPacket(pcPacket, iPktLen, decoder->ucCVOID, decoder->ucHarqIdExtId,
                                 decoder->bCurDataChannel != 0);
      }
      // One line a received frame: the time stamp changes with each frame, not each packet.
      const uint32_t timestamp = ovx_rtp::GetU32(pcPacket + 4);
      // Compares with the last logged time stamp only. After a frame stamped 1000, packets stamped
      // 3000, 3000 and 6000 give two lines. A packet of exactly kMaxPacket bytes is queued but
      // neither logged nor remembered.
      if (iPktLen < kMaxPacket && timestamp != decoder->uiLastRecvTimestamp) {
        // RTP fields are big-endian: bytes 0x12 0x34 make sequence number 4660.
        const uint32_t sequence = (static_cast<uint32_t>(pcPacket[2]) << 8) | pcPacket[3];
        Log(LogKind::kRecv, LogLevel::kInfo, "R# id(%d) ssrc(%u) sn(%u) len(%d) ts(%u)", decoder->iChannelId,
            ovx_rtp::GetU32(pcPacket + 8), sequence, iPktLen, timestamp);
        decoder->uiLastRecvTimestamp = timestamp;
      }
    }
    return 0;
  });
}

// Whether the decoder is started is not tested here; the engine decides, and its result is
// returned unchanged.
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_RequestIDR_MCU(OVX_V_HANDLE hDecHandle) {
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    int32_t result = Codec().ForceIdrRequest(decoder.iChannelId);
    if (result != 0) OVX_API_ERROR("%s DecChannel:%p ForceIDRRequest failed!", kEngineTag, hDecHandle);
    return result;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetPostProcessParams_MCU(OVX_V_HANDLE hDecHandle,
                                                                    OVX_V_DEC_POSTPROCESS_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("bSuperResolution", pstParams->bSuperResolution)
      .In("bSharpness", pstParams->bSharpness)
      .In("bDeblocking", pstParams->bDeblocking)
      .In("bColorEnhance", pstParams->bColorEnhance)
      .In("bDering", pstParams->bDering);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    // An RTCP-only channel decodes nothing, so there are no pictures to process.
    if (RtcpOnly(decoder)) {
      OVX_API_ERROR("pstParams is ERR,only rtcp!");
      return OVX_V_ERR_PARAM_MCU;
    }
    // Each setting is stored once the engine has taken it. If dering fails after sharpness
    // succeeded, the new sharpness stays in force and the getter reports it, so an error does not
    // mean that nothing changed.
    if (int32_t r = EngineResult(Codec().SetEnableSharpness(decoder.iChannelId, pstParams->bSharpness),
                                 "Decoder Channel(%d) SetEnableSharpness failed!", decoder.iChannelId))
      return r;
    decoder.stPostProcessParams.bSharpness = pstParams->bSharpness;
    if (int32_t r = EngineResult(Codec().SetEnableDering(decoder.iChannelId, pstParams->bDering),
                                 "Decoder Channel(%d) SetEnableDering failed!", decoder.iChannelId))
      return r;
    decoder.stPostProcessParams.bDering = pstParams->bDering;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetPostProcessParams_MCU(OVX_V_HANDLE hDecHandle,
                                                                    OVX_V_DEC_POSTPROCESS_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle);
  // The structure is cleared first, so fields that are not copied from the handle read as zero
  // instead of keeping the caller's old contents.
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    *pstParams = OVX_V_DEC_POSTPROCESS_PARAMS_MCU{};
    pstParams->bSuperResolution = decoder.stPostProcessParams.bSuperResolution;
    pstParams->bSharpness = decoder.stPostProcessParams.bSharpness;
    pstParams->bDering = decoder.stPostProcessParams.bDering;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetRecvParam_MCU(OVX_V_HANDLE hDecHandle, OVX_V_RECV_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle).In("bEnableIPV6", pstParams->bEnableIPV6);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    // An externally fed decoder gets its packets through OVX_V_Decoder_InputPacket_MCU, so a local
    // address has no use for it.
    if (decoder.bExternalRecv) {
      OVX_API_ERROR("bExternDecoder is not support");
      return OVX_V_ERR_HANDLE_MCU;
    }
    // The mask changes nothing for a port that passes the range test below, and the value is not
    // used before that test.
    const uint32_t port = pstParams->uiRtpLocalPort & 0xFFFF;
    if (pstParams->uiRtpLocalPort < kMinPort || pstParams->uiRtpLocalPort > kMaxPort) {
      OVX_API_ERROR("Rtp port xxx is invalid");
      return OVX_V_ERR_PARAM_MCU;
    }
    auto& table = Context().pstDecHandle;
    // The decoder itself is skipped, so it may set its own port again, for example to change the
    // address. Others count only once their parameters have been accepted.
    for (int i = 0; i < kDecoderSlots; ++i) {
      const Dec* other = table.At(i);
      if (other != nullptr && other != &decoder && other->bRecvParamsSet &&
          other->stRecvParams.uiRtpLocalPort == port) {
        OVX_API_ERROR("Rtp port xxx can not be used more than once!");
        return OVX_V_ERR_PARAM_MCU;
      }
    }
    const int32_t channel = decoder.iChannelId;
    // A channel already on IPv6 (set before, or by a set that failed later) stays on it: turning it on again
    // would be refused, and an endpoint could never be set again.
    if (pstParams->bEnableIPV6 != 0) {
      if (Network().IsIPv6Enabled(channel) != 1) {
        if (int32_t r = EngineResult(Network().EnableIPv6(channel), "EnableIPv6 iChannelId[%d] failed", channel))
          return r;
      }
    } else if (decoder.stRecvParams.bEnableIPV6 != 0) {
      if (int32_t r = EngineResult(Network().DisableIPv6(channel), "DisableIPv6 iChannelId[%d] falied", channel))
        return r;
    }
    // Kept in a local string so that c_str() stays valid throughout the engine call.
    std::string address = FixedText(pstParams->szLocalIPAddr, sizeof(pstParams->szLocalIPAddr));
    // RTCP takes the port after RTP: 5004 for RTP means 5005 for RTCP. The message prints xxx in
    // place of the address and ports, which keeps them out of the log.
    if (int32_t r = EngineResult(Network().SetLocalReceiver(channel, static_cast<uint16_t>(port),
                                                            static_cast<uint16_t>(port + 1), address.c_str()),
                                 "SetLocalReceiver(ChannelId=%d, IPAddress =xxx RtpLocalPort=xxx, RtcpLocalPort=xxx) "
                                 "failed!",
                                 channel))
      return r;
    // Stored only after the engine has accepted everything. From here on the scan above refuses
    // this port to other decoders.
    decoder.stRecvParams = *pstParams;
    decoder.bRecvParamsSet = true;
    // Encoders that send from this port are not set again here: the receive socket holds the port alone, so
    // an encoder naming it as its local port is refused at its own SetSendParams (or this bind fails while
    // the encoder holds it), and no such encoder can exist.
    return 0;
  });
}

// Answers from the handle without asking the engine: the last parameters that were accepted, or
// the record's initial values if there were none. Only the IPv6 flag is logged, not the address or
// port.
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetRecvParam_MCU(OVX_V_HANDLE hDecHandle, OVX_V_RECV_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    *pstParams = decoder.stRecvParams;
    call.Out("pstParams->bEnableIPV6", pstParams->bEnableIPV6);
    return 0;
  });
}

// Sets the filter from the paired encoder's remote address, so the decoder takes packets from the
// peer its encoder sends to. The pairing and the encoder's send parameters are required for
// switching the filter off as well.
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_EnableIpPortFilter_MCU(OVX_V_HANDLE hDecHandle, int32_t enable) {
  if (hDecHandle == nullptr) {
    OVX_API_ERROR("hDecHandle is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle).In("enable", enable);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    if (decoder.bExternalRecv) {
      OVX_API_ERROR("bExternDecoder is not support");
      return OVX_V_ERR_HANDLE_MCU;
    }
    const EncoderChannelHandle* encoder = decoder.hLinkedEncHandle;
    if (encoder == nullptr) {
      OVX_API_ERROR("Dec channel has not connected with enc channel!");
      return OVX_V_ERR_HANDLE_MCU;
    }
    // A port outside the valid range is taken as a sign that the encoder's send parameters have
    // not been set.
    const uint32_t port = encoder->stSendParams.uiRemotePort;
    if (port < kMinPort || port > kMaxPort) {
      OVX_API_ERROR("Enc channel has not set send params!");
      return OVX_V_ERR_HANDLE_MCU;
    }
    std::string address = FixedText(encoder->stSendParams.szRemoteIP, sizeof(encoder->stSendParams.szRemoteIP));
    return Network().SetSourceFilter(decoder.iChannelId, static_cast<uint16_t>(port), static_cast<uint16_t>(port + 1),
                                     address.c_str(), enable != 0);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetFirParams_MCU(OVX_V_HANDLE hDecHandle, int32_t* peFirMethod) {
  if (peFirMethod == nullptr) {
    OVX_API_ERROR("NULL == peFirMethod!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    *peFirMethod = decoder.eFirMethod;
    call.Out("*peFirMethod", *peFirMethod);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetPrivateFecParams_MCU(OVX_V_HANDLE hDecHandle,
                                                                   OVX_V_PRIVATE_FEC_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    // The two payload types mean something only after the decoder's parameters have supplied them,
    // hence the refusal before that.
    if (!decoder.bPrivateFecSet) {
      OVX_API_ERROR("OVX_V_Decoder_SetParams_MCU first");
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    pstParams->uiFecPktPT = decoder.uiFecPktPT;
    pstParams->uiRedPktPT = decoder.uiRedPktPT;
    return 0;
  });
}

// Brings a latency outside the limits into range with a warning instead of refusing it. 3000
// becomes 2000 on any channel; 100 becomes 500 on a data channel and stays 100 on others.
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetArqParams_MCU(OVX_V_HANDLE hDecHandle, uint32_t uiArqLatency) {
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle).In("uiArqLatency", uiArqLatency);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    const bool data_channel = decoder.stDecParams.bDataChannel != 0;
    // Read as signed so that a negative number passed by the application is recognised: 4294967295
    // becomes -1 and ends up at the maximum of 2000.
    const int32_t requested = static_cast<int32_t>(uiArqLatency);
    uint32_t latency = uiArqLatency;
    if (requested < 0 || requested > static_cast<int32_t>(kMaxArqLatencyMs)) {
      latency = kMaxArqLatencyMs;
      if (data_channel) {
        OVX_API_WARN("uiArqLatency is %d > COMPLEMENT_VIDEO_ARQ_MAX_WAIT_RESEND_PKT_TIME(%u),set uiArqLatency = %u!",
                     requested, kMaxArqLatencyMs, latency);
      } else {
        OVX_API_WARN("uiArqLatency is %d >ARQ_MAX_WAIT_RESEND_PKT_TIME(%u), set uiArqLatency = %u!", requested,
                     kMaxArqLatencyMs, latency);
      }
    } else if (data_channel && latency < kMinDataChannelArqMs) {
      latency = kMinDataChannelArqMs;
      OVX_API_WARN("uiArqLatency is %d < COMPLEMENT_VIDEO_ARQ_MIN_WAIT_RESEND_PKT_TIME(%u),set uiArqLatency = %u!",
                   requested, kMinDataChannelArqMs, latency);
    }
    OVX_API_INFO("Conf: %-37s%u", "uiArqLatency", latency);
    // The state is tested after the adjustment, so the log shows the latency that was worked out
    // even when the call is then refused.
    if (!decoder.bParamsSet) {
      OVX_API_ERROR("StartNack function (ChannelId[%d]) failed!OVX_V_Decoder_SetParams_MCU first.", decoder.iChannelId);
      return OVX_V_ERR_PARAMS_NOT_SET_MCU;
    }
    if (decoder.stDecParams.eAntiPktLoss < 20) {
      OVX_API_ERROR("StartNack function (ChannelId[%d]) failed!eAntiPktLoss (%d) is not available", decoder.iChannelId,
                    decoder.stDecParams.eAntiPktLoss);
      return OVX_V_ERR_PARAM_MCU;
    }
    // This call only stores the value; it makes no engine call of its own.
    decoder.uiArqLatency = latency;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetArqParams_MCU(OVX_V_HANDLE hDecHandle, uint32_t* puiArqLatency) {
  if (puiArqLatency == nullptr) {
    OVX_API_ERROR("puiArqLatency is NULL, failed!");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    // The latency is reported only while one of the three retransmission modes, 20, 21 or 22, is
    // set; otherwise the output is left unwritten.
    if (!IsRetransmissionMode(decoder.stDecParams.eAntiPktLoss)) {
      OVX_API_ERROR("failed!eAntiPktLoss (%d) is not available", decoder.stDecParams.eAntiPktLoss);
      return OVX_V_ERR_PARAM_MCU;
    }
    *puiArqLatency = decoder.uiArqLatency;
    call.Out("*puiArqLatency", *puiArqLatency);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetJBParam_MCU(OVX_V_HANDLE hDecHandle, OVX_V_JB_PARAMS_MCU* pstJbParam) {
  // A null handle gives the parameter error here, whereas OVX_V_Decoder_InputPacket_MCU answers it
  // with the handle error.
  if (hDecHandle == nullptr) {
    OVX_API_ERROR("phDecHandle is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pstJbParam == nullptr) {
    OVX_API_ERROR("jbParam is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("phDecHandle", hDecHandle)
      .In("uiMinJbDepth", pstJbParam->uiMinJbDepth)
      .In("uiMaxJbDepth", pstJbParam->uiMaxJbDepth);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    // 10000 passes and 10001 is refused. The cap also keeps the maximum well within int32_t for
    // the cast below.
    if (pstJbParam->uiMaxJbDepth > kMaxJbDepthMs) return OVX_V_ERR_PARAM_MCU;
    return EngineResult(Base().SetJBParam(decoder.iChannelId, static_cast<int32_t>(pstJbParam->uiMinJbDepth),
                                          static_cast<int32_t>(pstJbParam->uiMaxJbDepth)),
                        "%s SetJBParam(ChannelId[%d]) failed!", kEngineTag, decoder.iChannelId);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetQRLParam_MCU(OVX_V_HANDLE hDecHandle, int32_t enable,
                                                           OVX_V_QRL_PARAMS_MCU* pstParam) {
  if (hDecHandle == nullptr) {
    OVX_API_ERROR("phDecHandle is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pstParam == nullptr) {
    OVX_API_ERROR("qrlParam is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("enable", enable).In("uiFrameBuildDelay", pstParam->uiFrameBuildDelay);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    // The delay is checked before the switch is looked at, so a value above 5000 is refused even
    // with enable at 0.
    if (pstParam->uiFrameBuildDelay > kMaxFrameBuildDelayMs) return OVX_V_ERR_PARAM_MCU;
    if (enable == 0) return 0;
    ovx_engine::QrlParams params;
    params.frame_build_delay_ms = static_cast<int32_t>(pstParam->uiFrameBuildDelay);
    return EngineResult(Base().SetQRLParam(decoder.iChannelId, params), "SetQRLParam(ChannelId[%d]) failed!",
                        decoder.iChannelId);
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetBufPtrCallback_MCU(OVX_V_HANDLE hDecHandle, uint64_t uiUserID,
                                                                 OVX_V_GET_BUF_CALLBACK fxnCallback) {
  // Replacing or removing the function would free its adapter under the running call.
  if (CallbackScope::RunsRegistration(hDecHandle, kDecodeBufferCallbackRegistration))
    return RefuseFromCallback(__func__, hDecHandle);
  ApiCall call(__func__);
  call.In("uiUserID", uiUserID).In("fxnCallback", reinterpret_cast<const void*>(fxnCallback));
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    const int32_t channel = decoder.iChannelId;
    // The engine lets go of the adapter it holds before that adapter is deleted.
    if (decoder.pGetBufPtrCB) {
      // If the engine will not let go of the old adapter, the adapter is kept and the call ends,
      // because the engine could still call into it.
      int32_t removed = Codec().DeRegisterGetBufPtrCallback(channel);
      if (removed != 0) {
        OVX_API_ERROR("DeRegisterGetBufPtrCallback(ChannelId[%d]) failed!", channel);
        return removed;
      }
      decoder.pGetBufPtrCB.reset();
    }
    // A null function is the way to remove the callback; by now the old one is gone, so nothing is
    // left to do.
    if (fxnCallback == nullptr) return 0;
    decoder.pGetBufPtrCB = std::make_unique<GetBufPtrCallbackImpl>(hDecHandle, fxnCallback, uiUserID);
    // After a failure the engine is told to drop the adapter before it is freed, so no pointer to
    // it remains. The previous callback was already removed and is not restored, which leaves the
    // decoder without one.
    int32_t registered = Codec().RegisterGetBufPtrCallback(channel, decoder.pGetBufPtrCB.get());
    if (registered != 0) {
      OVX_API_ERROR("RegisterGetBufPtrCallback(ChannelId[%d]) failed!", channel);
      Codec().DeRegisterGetBufPtrCallback(channel);
      decoder.pGetBufPtrCB.reset();
    }
    return registered;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetCVOID_MCU(OVX_V_HANDLE hDecHandle, uint8_t ucCVOID) {
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle).In("CVOID", static_cast<uint32_t>(ucCVOID));
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    // One-byte header-extension ids are 1..14 (RFC 8285).
    if (ucCVOID < 1 || ucCVOID > 14) {
      OVX_API_ERROR("CVOID(%u) is invalid!", static_cast<uint32_t>(ucCVOID));
      return -1;
    }
    Base().SetNetATERecvCVOID(decoder.iChannelId, ucCVOID);
    // Kept in the handle too, because OVX_V_Decoder_InputPacket_MCU passes the id along with each
    // RTP packet in modes 2 and 3.
    decoder.ucCVOID = ucCVOID;
    return 0;
  });
}

// enType selects what pInParam points to. The length argument is not looked at, so the caller must
// supply four readable bytes for type 102 and one byte for the others.
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetHighExtAttribute_MCU(OVX_V_HANDLE hDecHandle, int32_t enType,
                                                                   void* pInParam, uint32_t) {
  if (enType < 101 || enType > 104) {
    OVX_API_ERROR("%s enType is invalid, failed!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (pInParam == nullptr) {
    OVX_API_ERROR("%s pInParam is NULL, failed!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("enType", enType);
  // 102 carries a 32-bit rate, the others one byte.
  const uint8_t byte = *static_cast<const uint8_t*>(pInParam);
  uint32_t value = byte;
  // Copied with memcpy because the application's pointer need not be aligned for a 32-bit read.
  // The bytes are taken in the machine's own order.
  if (enType == 102) std::memcpy(&value, pInParam, sizeof(value));
  call.In("pInParam", value);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    const int32_t channel = decoder.iChannelId;
    switch (enType) {
      case 101:
        if (byte < 1 || byte > 14) {
          OVX_API_ERROR("%s pInParam(%u) is invalid, failed!", kTag, static_cast<uint32_t>(byte));
          return OVX_V_ERR_PARAM_MCU;
        }
        Base().SetNETATERecvRTPExtHeadHARQID(channel, 101, byte);
        // Remembered for OVX_V_Decoder_InputPacket_MCU, which hands it to the engine with each RTP
        // packet in modes 2 and 3.
        decoder.ucHarqIdExtId = byte;
        return 0;
      case 102:
        Base().SetNETATERecvTMMBR(channel, 102, value);
        return 0;
      case 103:
        // A zero byte is accepted but makes no engine call, so whatever the engine holds stays as
        // it is.
        if (byte != 0) Base().SetInitFirSeq(channel, byte);
        return 0;
      // This can only be 104, since the range test at the top lets through 101 to 104 and the
      // other three have their own cases.
      default:
        if (byte < 1 || byte > 14) {
          OVX_API_ERROR("%s pInParam(%u) is invalid, failed!", kTag, static_cast<uint32_t>(byte));
          return OVX_V_ERR_PARAM_MCU;
        }
        Base().SetNETATERecvRTPExtHeadStreamID(channel, 104, byte);
        return 0;
    }
  });
}

// Makes the same engine call as type 102 of OVX_V_Decoder_SetHighExtAttribute_MCU, but takes the
// rate by value. The frame writes no banner, so the warning line is the record of the change.
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetAssignedTMMBR_MCU(OVX_V_HANDLE hDecHandle, uint32_t uiTMMBR) {
  ApiCall call(__func__, Banner::kNone);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    Base().SetNETATERecvTMMBR(decoder.iChannelId, 102, uiTMMBR);
    OVX_API_WARN("SetAssignedTMMBR,hHandle:%p, %u", hDecHandle, uiTMMBR);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetStreamID_MCU(OVX_V_HANDLE hDecHandle, uint64_t ullStreamId) {
  ApiCall call(__func__, Banner::kNone);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    Base().SetStreamIDLastest(decoder.iChannelId, ullStreamId, 0);
    // Cast for the %llu format, because uint64_t is a different type on some platforms.
    OVX_API_WARN("SetStreamID,hHandle:%p, %llu", hDecHandle, static_cast<unsigned long long>(ullStreamId));
    return 0;
  });
}

// The status is neither checked nor stored here; it goes to the engine as given, and the engine's
// result is returned unchanged.
OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_UpdateRemoteStreamStatus_MCU(OVX_V_HANDLE hDecHandle, int32_t iStatus) {
  ApiCall call(__func__);
  call.In("remote stream status", iStatus);
  return call.With<Dec>(hDecHandle,
                        [&](Dec& decoder) { return Base().UpdateRemoteStreamStatus(decoder.iChannelId, iStatus); });
}

}  // extern "C"
