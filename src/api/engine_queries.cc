// Engine-level operations besides start-up: bandwidth estimation, network information, KRTP connections,
// the external codec engine, and the operations of other platforms.
#include "api/call_frame.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "video_engine/interfaces/vie_base.h"

using namespace ovx_api;

extern "C" {

// Hands the caller's bandwidth limits to the engine in one BweParams. The null test comes before
// ApiCall because the In lines already read through the pointer. No range or order of minimum,
// start and maximum is checked here; the values go on as given, and the result is 0 once
// SetBweParams returns.
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetBWEParam_MCU(OVX_V_BWE_PARAMS_MCU* pstBEWParams) {
  if (pstBEWParams == nullptr) return OVX_V_ERR_PARAM_MCU;
  ApiCall call(__func__);
  call.In("bQRLMode", pstBEWParams->bQRLMode)
      .In("uiBWEBitRate", pstBEWParams->uiBWEBitRate)
      .In("uiBWEMinBitRate", pstBEWParams->uiBWEMinBitRate)
      .In("uiBWEMaxBitRate", pstBEWParams->uiBWEMaxBitRate);
  return call.Run([&] {
    ovx_engine::BweParams params;
    params.qrl_mode = pstBEWParams->bQRLMode;
    params.start_kbps = pstBEWParams->uiBWEBitRate;
    params.min_kbps = pstBEWParams->uiBWEMinBitRate;
    params.max_kbps = pstBEWParams->uiBWEMaxBitRate;
    params.connection_id = pstBEWParams->uiConnectionId;
    params.connection_type = pstBEWParams->uiConnectionType;
    Base().SetBweParams(params);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetNetInfoStatistics_MCU(OVX_V_NET_INFO_STATISTICS_MCU* pstStat) {
  // A null pointer gives a plain -1 with no error line, where the other statistics calls log and
  // give OVX_V_ERR_PARAM_MCU. A caller that compares codes depends on the difference.
  if (pstStat == nullptr) return -1;
  // Polled often: the API lock, which also keeps exit from tearing the engine down under it, but no lines.
  ApiCall call(__func__, Banner::kNone);
  return call.Run([&] {
    ovx_engine::NetInfoStatistics stats;
    // The engine fills a local first, and the caller's struct is written only after that call has
    // returned.
    Base().GetNetInfoStatistics(stats);
    *pstStat = OVX_V_NET_INFO_STATISTICS_MCU{};
    // The reset just above leaves at zero whatever member is not set below, so nothing from an
    // earlier poll shows through.
    pstStat->uiNetState = stats.net_state;
    pstStat->uiLostRate = stats.loss_rate;
    pstStat->uiLongTermLostRate = stats.long_term_loss_rate;
    pstStat->uiAveDelay = stats.average_delay_ms;
    // uiValue4 carries the receive rate in kbps; the member's name does not say so.
    pstStat->uiValue4 = stats.receive_kbps;
    return 0;
  });
}

// Reports the sending side of one connection. The engine fills the same NetInfoStatistics type for
// sending, receiving and overall figures, so which getter is called decides what connection_bytes
// and the other shared members mean.
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetSendNetInfoStats_MCU(int32_t iId,
                                                                  OVX_V_SEND_NET_INFO_STATS_MCU* pstSendStat) {
  if (pstSendStat == nullptr) {
    OVX_API_ERROR("pstSendStat is NULL, %p!", static_cast<void*>(pstSendStat));
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("iId", iId);
  return call.Run([&] {
    ovx_engine::NetInfoStatistics stats;
    // The public id is signed and the engine's is unsigned, so -1 arrives as 4294967295.
    Base().GetSendNetInfoStatistics(static_cast<uint32_t>(iId), stats);
    // The 64-bit byte count is split into two 32-bit halves, and the caller rebuilds it as high *
    // 4294967296 + low. For example, 5000000000 bytes gives high 1 and low 705032704.
    pstSendStat->uiTotalBytesSentLow = static_cast<uint32_t>(stats.connection_bytes);
    pstSendStat->uiTotalBytesSentHigh = static_cast<uint32_t>(stats.connection_bytes >> 32);
    pstSendStat->uiPacketsSent = stats.connection_packets;
    pstSendStat->uiSendBitrate = stats.connection_kbps;
    pstSendStat->uiTotalBandwidth = stats.bandwidth_kbps;
    pstSendStat->uiCachedBytes = stats.cached_bytes;
    pstSendStat->uiStreamCount = stats.stream_count;
    pstSendStat->uiBufferCapacity = stats.buffer_capacity;
    pstSendStat->uiBuffersFree = stats.buffers_free;
    return 0;
  });
}

// The receiving counterpart of OVX_V_Engine_GetSendNetInfoStats_MCU. It also reports network
// state, loss and delay, which the sending call does not copy.
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetRecvNetInfoStats_MCU(int32_t iId,
                                                                  OVX_V_RECV_NET_INFO_STATS_MCU* pstRecvStat) {
  if (pstRecvStat == nullptr) {
    OVX_API_ERROR("pstRecvStat is NULL, %p!", static_cast<void*>(pstRecvStat));
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("iId", iId);
  return call.Run([&] {
    ovx_engine::NetInfoStatistics stats;
    Base().GetRecvNetInfoStatistics(static_cast<uint32_t>(iId), stats);
    // Same split as on the sending side, but connection_bytes now counts received bytes because
    // GetRecvNetInfoStatistics filled it.
    pstRecvStat->uiRecvBytesLow = static_cast<uint32_t>(stats.connection_bytes);
    pstRecvStat->uiRecvBytesHigh = static_cast<uint32_t>(stats.connection_bytes >> 32);
    pstRecvStat->uiRecvPackets = stats.connection_packets;
    pstRecvStat->uiRecvBitrate = stats.connection_kbps;
    pstRecvStat->uiCurrentBandwidth = stats.bandwidth_kbps;
    pstRecvStat->uiNetState = stats.net_state;
    pstRecvStat->uiLostRate = stats.loss_rate;
    pstRecvStat->uiLongTermLostRate = stats.long_term_loss_rate;
    pstRecvStat->uiAveDelay = stats.average_delay_ms;
    pstRecvStat->uiStreamCount = stats.stream_count;
    pstRecvStat->uiBufferCapacity = stats.buffer_capacity;
    pstRecvStat->uiBuffersFree = stats.buffers_free;
    return 0;
  });
}

// Connections exist in the KRTP mode only, of type 0 (sending) or 1 (receiving); the engine answers anything
// else, and an id it does not hold, with -1.
static void ConnectionFailed(const char* operation, uint32_t type, uint32_t id, int32_t result) {
  // The mode is part of the text because a connection call made outside KRTP mode is refused with
  // the same -1 as a bad type or id. Any mode other than kKrtpMode prints as NetATE.
  OVX_API_ERROR("%s(connectionId[%u], enConnectionType[%u]) failed! ret: %d (%s mode)", operation, id, type, result,
                CurrentNetAdaptMode() == kKrtpMode ? "KRTP" : "NetATE");
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Connection_Create_MCU(uint32_t* connectionId, uint32_t enConnectionType) {
  ApiCall call(__func__);
  call.In("enConnectionType", enConnectionType);
  return call.Run([&] {
    // This test sits inside Run, so a null pointer is refused after the call has been entered and
    // its type noted. It must stay ahead of CreateConnection, which takes *connectionId by
    // reference to return the new id.
    if (connectionId == nullptr) {
      OVX_API_ERROR("connectionId is NULL!");
      return -1;
    }
    int32_t result = Base().CreateConnection(static_cast<int32_t>(enConnectionType), *connectionId);
    call.Out("enConnectionType", enConnectionType).Out("connectionId", *connectionId);
    // The engine's -1 carries no reason; the line tells the caller's last-error text what failed.
    if (result != 0) ConnectionFailed("CreateConnection", enConnectionType, *connectionId, result);
    return result;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Connection_Delete_MCU(uint32_t connectionId, uint32_t enConnectionType) {
  ApiCall call(__func__);
  call.In("enConnectionType", enConnectionType).In("connectionId", connectionId);
  return call.Run([&] {
    // The engine's result goes back to the caller unchanged; a non-zero one is also logged.
    const int32_t result = Base().DeleteConnection(static_cast<int32_t>(enConnectionType), connectionId);
    if (result != 0) ConnectionFailed("DeleteConnection", enConnectionType, connectionId, result);
    return result;
  });
}

// Shared body of AddStream and RemoveStream, which differ only in the add flag. The name parameter
// is the public function's own __func__, so the call is recorded under the entry point the caller
// used and not under this helper.
static int32_t ConnectionStream(const char* name, uint32_t connectionId, uint32_t enConnectionType,
                                OVX_V_HANDLE hEncHandle, OVX_V_HANDLE hDecHandle, bool add) {
  ApiCall call(name);
  call.In("enConnectionType", enConnectionType)
      .In("connectionId", connectionId)
      .In("hEncHandle", hEncHandle)
      .In("hDecHandle", hDecHandle);
  return call.With<EncoderChannelHandle>(hEncHandle, [&](EncoderChannelHandle& encoder) {
    int32_t result = 0;
    // With resolves only the encoder handle, so the decoder is looked up here, within the same
    // call. On failure FindHandle leaves the error code in result, and that code is returned.
    DecoderChannelHandle* decoder = FindHandle<DecoderChannelHandle>(hDecHandle, &result);
    if (decoder == nullptr) return result;
    // A stream is added or removed only for an encoder channel that has been connected to a
    // decoder; a null ahDecHandle means it has not.
    if (encoder.ahDecHandle == nullptr) {
      OVX_API_ERROR("Enc channel(%p) is not connect!", hEncHandle);
      return OVX_V_ERR_NOT_CONNECTED_MCU;
    }
    const int32_t type = static_cast<int32_t>(enConnectionType);
    // The engine works on channel ids, not handles, and takes the type before the connection id,
    // the reverse of the public functions' order.
    result = add ? Base().AddConnectionStream(encoder.iChannelId, decoder->iChannelId, type, connectionId)
                 : Base().RemoveConnectionStream(encoder.iChannelId, decoder->iChannelId, type, connectionId);
    if (result != 0) {
      ConnectionFailed(add ? "AddConnectionStream" : "RemoveConnectionStream", enConnectionType, connectionId, result);
    }
    return result;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Connection_AddStream_MCU(uint32_t connectionId, uint32_t enConnectionType,
                                                            OVX_V_HANDLE hEncHandle, OVX_V_HANDLE hDecHandle) {
  return ConnectionStream(__func__, connectionId, enConnectionType, hEncHandle, hDecHandle, true);
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Connection_RemoveStream_MCU(uint32_t connectionId, uint32_t enConnectionType,
                                                               OVX_V_HANDLE hEncHandle, OVX_V_HANDLE hDecHandle) {
  return ConnectionStream(__func__, connectionId, enConnectionType, hEncHandle, hDecHandle, false);
}

// Accepts the external codec engine without using it: the pointer is tested for null and noted as
// an input, then the answer is 0.
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_RegisterCodecEngine_MCU(void* extCodecEngine) {
  if (extCodecEngine == nullptr) {
    OVX_API_ERROR("extCodecEngine is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("extCodecEngine", extCodecEngine);
  return call.Run([] { return 0; });
}

// There is no registration state to undo, so this succeeds even when nothing was registered.
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_UnRegisterCodecEngine_MCU(void) {
  ApiCall call(__func__);
  return call.Run([] { return 0; });
}

// Operations of other platforms: callers written for every platform call them, and get what this one has.
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_AddExtCameraDev_MCU(void*) { return 0; }
// Like its neighbours that return 0, this ignores its arguments and makes no ApiCall, so it takes
// no API lock and a portable caller simply carries on.
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetCHRCallback_MCU(uint64_t, void*) { return 0; }
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetNetATEMode_MCU(int32_t) { return 0; }
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetNetErrCallbackSensitive_MCU(int32_t) { return 0; }
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetOptimalFlowEnable_MCU(int32_t) { return 0; }
OVX_V_API int32_t OVX_V_CALL OVX_V_Hook_Enable_MCU(int32_t) { return 0; }
// Unlike the calls around it, this one reports failure, and does so without an error line.
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetSceneMode_MCU(int32_t) { return -1; }
// From here on the unsupported operations log an error before they fail, so the caller can find
// out why.
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_OpenLogcat_MCU(int32_t) {
  OVX_API_ERROR("Plaform is not surpport !");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetAndroidObjects_MCU(void*, void*) {
  OVX_API_ERROR("OVX_VideoEngine_SetAndroidObjects is only support ANDROID !");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_SetAppState_MCU(int32_t) {
  OVX_API_ERROR("current platform is not support!");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
// Answers with the parameter error, not OVX_V_ERR_NOT_SUPPORTED_MCU as its neighbours do, whatever
// pointer is passed.
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_DetectPerformance_MCU(void*) {
  OVX_API_ERROR("fuc not support");
  return OVX_V_ERR_PARAM_MCU;
}
// The pointer is never written through, so the caller must not read a result from it.
OVX_V_API int32_t OVX_V_CALL OVX_V_Engine_GetOrientation_MCU(void*) {
  OVX_API_ERROR("only support for Android and iOS\n");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
// The handle is not looked up in this or the following capture calls, so a valid and an invalid
// one get the same answer.
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_FixLayout_MCU(OVX_V_HANDLE, int32_t) {
  OVX_API_ERROR("only support for android");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetPreviewDisplayMode_MCU(OVX_V_HANDLE, int32_t) {
  OVX_API_ERROR("not support on current platform");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_SetVideoPreview_MCU(OVX_V_HANDLE, void*) {
  OVX_API_ERROR("not support on current platform");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Capture_OpenFlashLight_MCU(OVX_V_HANDLE, int32_t) {
  OVX_API_ERROR("not support on current platform");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}

}  // extern "C"

OVX_V_API int32_t OVX_V_CALL OVX_V_DFX_SetChannelSnapshot(int32_t) { return 0; }
