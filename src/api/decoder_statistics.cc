// What a decoder reports: the remote source, send and receive statistics, the decoded stream's figures and
// profile, and the thresholds of its quality counters.
#include <cstring>

#include "api/call_frame.h"
#include "api/conversions.h"
#include "api/engine_access.h"
#include "api/internal.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"

#define OVX_INPUT_ERROR(...) ::ovx_api::Log(::ovx_api::LogKind::kError, ::ovx_api::LogLevel::kError, __VA_ARGS__)

namespace ovx_api {
namespace {

using Dec = DecoderChannelHandle;

constexpr const char* kTag = "Dfx_0_Bs_Dec";
constexpr uint32_t kMaxStatisticsType = OVX_V_STAT_TYPE_3_MCU;

// The frame of the send and receive statistics getters: the caller's record and the statistics type are checked
// before the API lock is taken, and body fills the record from the decoder channel.
template <typename Statistics, typename Body>
int32_t StatisticsCall(const char* function, OVX_V_HANDLE hDecHandle, uint32_t eType, Statistics* record,
                       const char* record_name, Body&& body) {
  if (record == nullptr) {
    OVX_API_ERROR("%s is NULL", record_name);
    return OVX_V_ERR_PARAM_MCU;
  }
  if (eType > kMaxStatisticsType) {
    OVX_API_ERROR("eType:%u is not in range[%d, ^%d]", eType, 0, static_cast<int>(kMaxStatisticsType));
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(function, Banner::kIo);
  call.In("hDecHandle", hDecHandle).In("eType", eType);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) { return body(decoder); });
}

}  // namespace
}  // namespace ovx_api

using namespace ovx_api;

extern "C" {

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetRemoteInfo_MCU(OVX_V_HANDLE hDecHandle, OVX_V_REMOTE_INFO_MCU* pstInfo) {
  if (pstInfo == nullptr) {
    OVX_API_ERROR("pstInfo is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("hDecHandle", hDecHandle);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    uint16_t rtp_port = 0;
    uint16_t rtcp_port = 0;
    int32_t result = Network().GetSourceInfo(decoder.iChannelId, rtp_port, rtcp_port, pstInfo->szRemoteIP,
                                             sizeof(pstInfo->szRemoteIP));
    if (result != 0) {
      OVX_API_ERROR(
          "GetSourceInfo(ChannelId[%d], RtpPort[xxx], RtcpPort[xxx], RemoteIP[xxx], MAX_IP_LENGTH[xxx]) "
          "failed!",
          decoder.iChannelId);
      return result;
    }
    pstInfo->szRemoteIP[sizeof(pstInfo->szRemoteIP) - 1] = '\0';
    pstInfo->uiRtpPort = rtp_port;
    pstInfo->uiRtcpPort = rtcp_port;
    pstInfo->ucCSRCNum = 0;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetSendStatistics_MCU(OVX_V_HANDLE hDecHandle, uint32_t eType,
                                                                 OVX_V_SEND_STATISTICS_MCU* pstStatis) {
  return StatisticsCall(__func__, hDecHandle, eType, pstStatis, "pstStatis", [&](Dec& decoder) {
    ovx_engine::RtcpStatistics stats;
    int32_t result = RtpRtcp().GetSentRTCPStatistics(decoder.iChannelId, stats);
    if (result != 0) {
      OVX_API_ERROR("GetSentRTCPStatistics(ChannelId[%d] failed!", decoder.iChannelId);
      return result;
    }
    pstStatis->fPktLoss = static_cast<float>(stats.fraction_lost * 100.0 / 255.0);
    pstStatis->uiCumulativeLost = stats.cumulative_lost;
    pstStatis->uiExtendedMaxSeqNum = stats.extended_max_sequence;
    pstStatis->uiJitter = stats.jitter / 90;  // RTP units of the 90 kHz video clock to ms
    pstStatis->uiRTT = stats.rtt_ms;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetRecvStatistics_MCU(OVX_V_HANDLE hDecHandle, uint32_t eType,
                                                                 OVX_V_RECV_STATISTICS_MCU* pstStat) {
  return StatisticsCall(__func__, hDecHandle, eType, pstStat, "pstStat", [&](Dec& decoder) {
    const int32_t channel = decoder.iChannelId;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t result = Codec().GetDecodedSize(channel, static_cast<ovx_engine::DecodedSizeKind>(eType), width, height);
    if (result != 0) {
      pstStat->uiImageWidth = pstStat->uiImageHeight = 0;
      OVX_API_ERROR("GetDecodedSize(ChannelId:%d, ...) failed!", channel);
      return result;
    }
    pstStat->uiImageWidth = width;
    pstStat->uiImageHeight = height;
    uint32_t frame_rate = 0;
    result = Codec().GetDecFrameRate(channel, eType, frame_rate);
    if (result != 0) {
      pstStat->fDecFrameRate = 0;
      OVX_API_ERROR("(ChannelId[%d], ) failed!", channel);
      return result;
    }
    pstStat->fDecFrameRate = static_cast<float>(frame_rate);
    ovx_engine::NetStatus status;
    RtpRtcp().GetRecvNetStatus(channel, static_cast<int32_t>(eType), status);
    pstStat->uiBitRate = status.bitrate_kbps;
    pstStat->fPktLoss = static_cast<float>(status.loss_permille) / 10.0f;
    pstStat->uiRtt = status.rtt_ms;
    pstStat->uiJitter = status.jitter_ms;
    pstStat->uiPktRate = status.packet_rate;
    // The codec received where the transport knows it, else the one the decoder was set up for.
    pstStat->eStatCodecType = status.codec_type != 0
                                  ? static_cast<int32_t>(status.codec_type)
                                  : OVX_Video_CodecTypeConversionToProtocol(decoder.stDecParams.eCodecType);
    if (!decoder.bStarted) {
      pstStat->uiImageWidth = pstStat->uiImageHeight = 0;
      pstStat->fPktLoss = 0;
      pstStat->uiRtt = pstStat->uiJitter = 0;
    }
    pstStat->uiJBDepth = 0;
    pstStat->fLossFrameRate = 0;
    pstStat->fResidualPktLoss = 0;
    pstStat->uiContinuousPktLossNum = 0;
    pstStat->uiDownloadBw = 0;
    Log(LogKind::kRecv, LogLevel::kDebug,
        "RecvStatistics: width: %u, height: %u, dec_frame_rate: %f, pkt_loss_rate: %f, RTT: %u, Jitter: %u",
        pstStat->uiImageWidth, pstStat->uiImageHeight, static_cast<double>(pstStat->fDecFrameRate),
        static_cast<double>(pstStat->fPktLoss), pstStat->uiRtt, pstStat->uiJitter);
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetChrStatistics_MCU(OVX_V_HANDLE hDecHandle,
                                                                OVX_V_DEC_CHR_STATISTICS_MCU* pstStat) {
  if (pstStat == nullptr) {
    OVX_API_ERROR("pstStat is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  if (hDecHandle == nullptr) {
    OVX_API_ERROR("hDecHandle is NULL");
    return OVX_V_ERR_PARAM_MCU;
  }
  std::memset(pstStat, 0, sizeof(*pstStat));
  ApiCall call(__func__, Banner::kIo);
  call.In("hDecHandle", hDecHandle);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    if (!decoder.bStarted) {
      OVX_API_ERROR("%s pstDecChannelHandle(%p) has not start currently!", kTag, hDecHandle);
      return OVX_V_ERR_NOT_STARTED_MCU;
    }
    const int32_t channel = decoder.iChannelId;
    pstStat->uiImageMaxWidth = decoder.stDecParams.uiMaxWidth;
    pstStat->uiImageMaxHeight = decoder.stDecParams.uiMaxHeight;
    uint32_t width = 0;
    uint32_t height = 0;
    if (int32_t r = Codec().GetDecodedSize(channel, ovx_engine::DecodedSizeKind::kLast, width, height); r != 0) {
      OVX_API_ERROR("GetDecodedSize(ChannelId:%d, ...) failed!", channel);
      return r;
    }
    pstStat->uiImageWidth = width;
    pstStat->uiImageHeight = height;
    ovx_engine::ChrReceiveStatistics received;
    RtpRtcp().GetChrRcvRtpRtcpStatistics(channel, &received);
    ovx_engine::ChrDecoderStatistics decoded;
    Codec().GetChrDecoderStatistics(channel, decoded);
    pstStat->uiJitter = received.jitter;
    pstStat->uiRcvBytes = received.bytes_received;
    pstStat->uiRcvPkts = received.packets_received;
    pstStat->uiRealLostPktCounts = received.packets_lost;
    pstStat->uiAbnormalPktCount = received.packets_refused;
    pstStat->uiParseSrtpFail = received.unprotect_failures;
    pstStat->uiFirstRcvSeq = received.first_sequence;
    pstStat->uiCodecPtError = received.other_payload_packets;
    pstStat->uiJBDiscardBytes = received.jitter_buffer_dropped_bytes;
    pstStat->uiMaxContinuousLostPktCount = received.max_lost_run;
    pstStat->uiJBCurrentDepth = received.jitter_buffer_frames;
    pstStat->uiRcvFirRequestCount = received.key_requests_received;
    pstStat->nackRequestCnt = received.nack_lists_sent;
    pstStat->sendKeyRequestCnt = received.key_requests_sent;
    pstStat->uiNetLostPktCounts = received.net_lost_packets;
    pstStat->uiMaxChannelDecodeDelay = received.repair_max_ms;
    pstStat->uiMinChannelDecodeDelay = received.repair_min_ms;
    pstStat->uiMeanChannelDecodeDelay = received.repair_mean_ms;
    pstStat->uiCurrentChannelDecodeDelay = received.repair_last_ms;
    pstStat->uiChannelDecodeOverTimeCnt = received.slow_repairs;
    pstStat->uiRcvRedBytes = received.redundancy_bytes;
    pstStat->lostPktCnt = received.lost_packets;
    pstStat->redRate = received.redundancy_pct;
    pstStat->recoverRate = received.recovery_pct;
    pstStat->JBListpacketNum = received.jitter_buffer_packets;
    pstStat->notRecvPktCnt = received.not_received_packets;
    pstStat->notRecvPktTotalTime = received.not_received_ms;
    pstStat->JbJitter = received.jitter_buffer_jitter_ms;
    pstStat->recvFrameRate = received.received_frame_rate;
    pstStat->JbTotalFrameCnt = received.jitter_buffer_frames_received;
    pstStat->JbListframeNum = received.jitter_buffer_frames;
    pstStat->uiFrameFailCnt = received.frame_build_failures;
    pstStat->refFrameErrorCnt = received.reference_errors;
    pstStat->forceOut4KeyCnt = received.forced_builds;
    pstStat->forceOut4StructCnt = received.frame_time_outs;
    pstStat->outputFreezeCnt = received.output_stalls;
    pstStat->outputTotalFreezetime = received.output_stall_ms;
    pstStat->currentOutputDiftime = received.since_output_ms;
    pstStat->currentCompleteType = received.last_check_result;
    pstStat->uiDecFrameCounts = decoded.frames_decoded;
    pstStat->uiRcvFrameCounts = decoded.frames_received;
    pstStat->uiRcvFirFrameCount = decoded.key_frames_received;
    pstStat->uiDecKeyFrameCnt = decoded.key_frames_decoded;
    pstStat->uiDecErrorCnt = decoded.decode_failures;
    pstStat->uiBeforePostprocessFramesRate = decoded.frame_rate;
    pstStat->uiMaxDecodeDelay = decoded.max_decode_delay_ms;
    pstStat->uiMinDecodeDelay = decoded.min_decode_delay_ms;
    pstStat->uiMeanDecodeDelay = decoded.mean_decode_delay_ms;
    pstStat->uiCurrentDecodeDelay = decoded.current_decode_delay_ms;
    pstStat->uiNoDecDataCnt = decoded.no_data_seconds;
    pstStat->uiDecBytesOut = decoded.bytes_out;
    pstStat->uiLittleFreezeCnt = decoded.little_freezes;
    pstStat->uiMiddleFreezeCnt = decoded.middle_freezes;
    pstStat->uiLongFreezeCnt = decoded.long_freezes;
    pstStat->uiLittleFreezeTime = decoded.little_freeze_ms;
    pstStat->uiMiddleFreezeTime = decoded.middle_freeze_ms;
    pstStat->uiLongFreezeTime = decoded.long_freeze_ms;
    pstStat->uiDecDelayOverTimeCnt = decoded.decode_delay_over_time;
    pstStat->uiDecNonKeyFrameSize = decoded.non_key_frame_bytes;
    pstStat->uiDecNonKeyFrameCnt = decoded.non_key_frames;
    pstStat->uiDecKeyFrameSize = decoded.key_frame_bytes;
    // The round trip is the receive side's own measure, from the sender reports it answers.
    ovx_engine::NetStatus status;
    RtpRtcp().GetRecvNetStatus(channel, 0, status);
    pstStat->uiRTT = status.rtt_ms;
    return 0;
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_SetChrParams_MCU(OVX_V_HANDLE hDecHandle,
                                                            OVX_V_DEC_CHR_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("%s pstParams is NULL, failed!", kTag);
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  call.In("uiDecOverTimeInterval", pstParams->uiDecOverTimeInterval)
      .In("uiDecDelayOverTimeInterval", pstParams->uiDecDelayOverTimeInterval)
      .In("uiSecOverTimeInterval", pstParams->uiSecOverTimeInterval);
  return call.With<Dec>(hDecHandle, [&](Dec& decoder) {
    ovx_engine::ChrDecoderParams params;
    params.decode_over_time_ms = pstParams->uiDecOverTimeInterval;
    params.decode_delay_over_time_ms = pstParams->uiDecDelayOverTimeInterval;
    int32_t result = Codec().SetChrDecoderParams(decoder.iChannelId, params);
    if (result != 0) {
      OVX_API_ERROR(" SetChrDecoderParams failed! iRet %d", result);
      return EngineError();
    }
    Base().SetRecvNetChrParams(decoder.iChannelId, static_cast<int32_t>(pstParams->uiSecOverTimeInterval));
    return 0;
  });
}

}  // extern "C"

OVX_V_API int32_t OVX_V_CALL OVX_V_Decoder_GetVideoProfileInfo_MCU(OVX_V_HANDLE hDecHandle, uint32_t* pVideoProfile) {
  if (!EngineInited()) return OVX_V_ERR_NOT_INITED_MCU;
  ApiCall call(__func__, Banner::kNone);
  if (!call.ok()) return call.status();
  Dec* decoder = Context().pstDecHandle.Find(hDecHandle);
  if (decoder == nullptr) {
    OVX_INPUT_ERROR("hDecHandle(%p) has been deleted by another thread, or hDecHandle is not invalid decode handle.",
                    hDecHandle);
    return OVX_V_ERR_HANDLE_MCU;
  }
  if (pVideoProfile == nullptr) {
    OVX_INPUT_ERROR("pVideoProfile is NULL!");
    return -1;
  }
  if (!decoder->bStarted) {
    OVX_INPUT_ERROR("pstDecChannelHandle(%p) has not started!", hDecHandle);
    return -1;
  }
  return call.Run([&] {
    ovx_engine::VideoProfile profile;
    if (Base().GetVideoProfile(decoder->iChannelId, profile) != 0) return -1;
    // Only the H.264 profiles the engine decodes are reported: Baseline, Main and High.
    if (profile.profile == 66 || profile.profile == 77 || profile.profile == 100) *pVideoProfile = profile.profile;
    return 0;
  });
}
