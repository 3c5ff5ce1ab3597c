// What an encoder reports and how it is tuned: statistics, pre-processing, complexity control, the RTP stream
// type, and the operations this build does not offer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/adapters.h"
#include "api/call_frame.h"
#include "api/conversions.h"
#include "api/encoder_family.h"
#include "api/engine_access.h"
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

using namespace ovx_api;

extern "C" {

// Builds one report from two sources: the codec supplies picture size, frame rate and coded bit
// rate, and the RTP side supplies what was sent. The same eType, 0 to 3, goes to both. The codec
// is asked first, and if it fails the caller's struct has not been written at all.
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
    // Whole seconds, rounded down: 1500 ms is reported as 1 and 999 ms as 0.
    pstStatistics->uiStatInterval = info.interval_ms / 1000;
    const int32_t codec = encoder.stEncParams.eCodecType;
    pstStatistics->eStatCodecType = OVX_Video_CodecTypeConversionToProtocol(codec);
    // Written only when the configured codec is the automatic one, from the codec type the engine
    // reports: 7 becomes 2, 6 becomes 1, anything else 0. With other codecs the field keeps
    // whatever the caller had in it, since this function does not clear the struct.
    if (codec == OVX_V_ENCODER_H265_SCC_AUTO_MCU) {
      pstStatistics->eAutoEncoderType = info.codec_type == 7 ? 2 : info.codec_type == 6 ? 1 : 0;
    }
    ovx_engine::NetStatus status;
    RtpRtcp().GetSendNetStatus(encoder.iChannelId, static_cast<int32_t>(eType), status);
    pstStatistics->uiSendBitRate = status.bitrate_kbps;
    pstStatistics->uiPktRate = status.packet_rate;
    // One redundancy figure covers every kind of frame.
    const float redundancy = static_cast<float>(status.redundancy_pct);
    pstStatistics->fKeyRedundanceRate = redundancy;
    pstStatistics->fRefRedundanceRate = redundancy;
    pstStatistics->fNoRefRedundanceRate = redundancy;
    return 0;
  });
}

// Fills a much wider report in two stages, encoder figures first and transport figures second. A
// null handle is answered here with the parameter error before With is reached. The started state
// is tested before the channel type, the opposite order to OVX_V_Encoder_GetStatistics_MCU.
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
    // Done after the refusals above, so a refused call leaves the caller's struct as it was. From
    // here on, fields that are not copied read as 0. If the codec query then fails, the struct
    // holds just the configured size below; if the transport query fails, it holds the encoder
    // half.
    std::memset(pstStat, 0, sizeof(*pstStat));
    // The maximum size is the configured one from stEncParams, while uiImageWidth and
    // uiImageHeight further down are the size the encoder reports it is coding.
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
    // The names of these two fields do not tell their content: they carry the average and the
    // longest pre-processing time, in milliseconds.
    pstStat->usEncValue264 = encoded.preprocess_avg_ms;
    pstStat->usEncValue266 = encoded.preprocess_max_ms;
    pstStat->uiPreProcessToEncDelay = encoded.capture_to_encode_ms;
    // Counts the key frames the encoder reports. The requests for key frames are a separate
    // figure, uiSendFirRequestCount, taken from the transport below.
    pstStat->uiSndFirFrameCount = encoded.key_frames;
    pstStat->uiBeforeEncodeFramesRate = encoded.frame_rate;  // the rate pictures reach the encoder at
    pstStat->uiMaxEncodeDelay = encoded.max_encode_delay_ms;
    pstStat->uiMinEncodeDelay = encoded.min_encode_delay_ms;
    pstStat->uiMeanEncodeDelay = encoded.mean_encode_delay_ms;
    pstStat->uiCurrentEncodeDelay = encoded.current_encode_delay_ms;
    pstStat->uiBufferData = encoded.buffer_data;
    // These two counters go with the thresholds given to OVX_V_Encoder_SetChrParams_MCU: one for
    // the encoding time, one for the encoding delay.
    pstStat->uiEncOverTimeCnt = encoded.encode_over_time;
    pstStat->uiEncDelayOverTimeCnt = encoded.encode_delay_over_time;
    pstStat->uiAfterPreProcessFrmCnt = encoded.frames_after_preprocess;
    ovx_engine::ChrSendStatistics sent;
    // Queried only after the encoder half has been copied, so the two halves are taken one after
    // the other and may differ by a frame or so.
    if (int32_t r = EngineResult(RtpRtcp().GetChrSndRTPRTCPStatistics(encoder.iChannelId, sent),
                                 "ChannelId[%d], failed!", encoder.iChannelId))
      return r;
    pstStat->uiPacketsSent = sent.packets_sent;
    pstStat->uiBytesSent = sent.bytes_sent;
    pstStat->uiSendFrameCounts = sent.frames_sent;
    pstStat->uiActualImageFrameRate = sent.sent_frame_rate;
    // The size the transport's rate control asks the encoder for, and the frames it packetised by layer.
    pstStat->uiActualImageWidth = sent.rate_control_width;
    pstStat->uiActualImageHeight = sent.rate_control_height;
    pstStat->uiAdvancedFrameCnt = sent.frames_upper_layers;
    pstStat->uiBaseFrameCnt = sent.frames_base_layer;
    // The hand-over of coded frames to the transport: its bytes, durations and slow hand-overs (the
    // threshold is SetChrParams' uiSecPackOverTimeInterval), and the rates before and after the pacer.
    pstStat->uiEncBytesOut = sent.input_bytes;
    pstStat->uiMaxChannelEncodeDelay = sent.input_max_ms;
    pstStat->uiMinChannelEncodeDelay = sent.input_min_ms;
    pstStat->uiMeanChannelEncodeDelay = sent.input_average_ms;
    pstStat->uiCurrentChannelEncodeDelay = sent.input_last_ms;
    pstStat->uiSendPktOvertimeCnt = sent.slow_inputs;
    pstStat->uiBeforeSendFramesRate = sent.input_frame_rate;
    pstStat->uiAfterSendFramesRate = sent.paced_frame_rate;
    // The encoder's own rates and acknowledged key frames.
    pstStat->uiEncValue268 = sent.encoder_frame_rate;
    pstStat->uiSendValue216 = sent.encoder_kbps;
    pstStat->usSendValue240 = static_cast<uint16_t>(sent.encoder_ack_key_frames);
    // The transport's estimate, the media share it leaves the encoder, and its pacer's counters.
    pstStat->uiEstimateBitrate = sent.estimate_kbps;
    pstStat->uiAvailableEncBitrate = sent.stream_kbps;
    pstStat->uiSendFirRequestCount = sent.key_frame_requests;
    // The repair that went out: one redundancy figure covers every kind of frame.
    pstStat->uiFirstSendSeq = sent.first_sequence;
    const float redundancy = static_cast<float>(sent.redundancy_pct);
    pstStat->fKeyRedundanceRate = redundancy;
    pstStat->fRefRedundanceRate = redundancy;
    pstStat->fNoRefRedundanceRate = redundancy;
    pstStat->uiRedBytesOut = sent.fec_bytes;
    pstStat->uiNackBytesOut = sent.resent_bytes;
    // Copies a log text into a fixed 512-byte field and always ends it with a zero byte. At most
    // 511 characters are kept: a text of 600 is cut to 511, and an empty one gives just the
    // terminator. The array reference in the parameter makes sizeof yield 512 and not the size of
    // a pointer, and stops the code from compiling if a row of szSendText gets another length.
    const auto copy_text = [](char(&to)[512], const std::string& from) {
      const size_t length = std::min(from.size(), sizeof(to) - 1);
      std::memcpy(to, from.data(), length);
      to[length] = '\0';
    };
    // The position in szSendText is the only thing that identifies a text: 0 is key frames, 1 is
    // NACK, 2 is resends.
    copy_text(pstStat->szSendText[0], sent.key_frame_log);
    copy_text(pstStat->szSendText[1], sent.nack_log);
    copy_text(pstStat->szSendText[2], sent.resend_log);
    pstStat->inputFrameCnt = sent.frames_input;
    pstStat->dataCacheBytes = sent.cached_bytes;
    // Packets entering the pacer are counted for media, FEC and resends; packets leaving it are
    // copied for FEC and resends only.
    pstStat->inputPacingPktCnt = sent.paced_in_media;
    pstStat->inputPacingFecPktCnt = sent.paced_in_fec;
    pstStat->inputPacingArqPktCnt = sent.paced_in_resent;
    pstStat->sendFecPktCnt = sent.paced_out_fec;
    pstStat->sendArqPktCnt = sent.paced_out_resent;
    return 0;
  });
}

// Sets the limits above which the counters of OVX_V_Encoder_GetChrStatistics_MCU record something
// as slow. They are handed to the engine and not stored in the encoder, and the encoder need not
// be started.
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
    // The packet hand-over limit goes to the transport, the other two to the codec. The returned
    // code is that of the codec call, which comes second, so the transport limit is already in
    // place if that one fails.
    Base().SetSendNetChrParams(encoder.iChannelId, static_cast<int32_t>(pstEncParams->uiSecPackOverTimeInterval));
    ovx_engine::ChrEncoderParams params;
    params.encode_over_time_ms = pstEncParams->uiEncOverTimeInterval;
    params.encode_delay_over_time_ms = pstEncParams->uiEncDelayOverTimeInterval;
    return EngineResult(Codec().SetChrEncoderParams(encoder.iChannelId, params), "SetChrEncoderParams failed!");
  });
}

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetPreProcessParams_MCU(OVX_V_HANDLE hEncHandle,
                                                                   OVX_V_PREPROCESS_PARAMS_MCU* pstParams) {
  if (pstParams == nullptr) {
    OVX_API_ERROR("pstParams is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // eResizeMode is signed, so negative values need their own test; 0 and 5 are both accepted.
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
    // Of the three settings only eResizeMode is passed to the engine here. bColorEnhance and
    // bDenoise are kept in the encoder's copy.
    if (int32_t r = EngineResult(Codec().SetResizeMode(encoder.iChannelId, pstParams->eResizeMode), "set failed!"))
      return r;
    // Stored after the engine has accepted the resize mode, so the getter never returns a refused
    // one from this call.
    encoder.stPreProcessParams = *pstParams;
    return 0;
  });
}

// Returns the encoder's stored copy without asking the engine. There is no test for an earlier set
// call, so before one the caller gets the values the encoder started with.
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
    call.Out("bDenoise", pstParams->bDenoise)
        .Out("bColorEnhance", pstParams->bColorEnhance)
        .Out("eResizeMode", pstParams->eResizeMode);
    return 0;
  });
}

// Works only for the software H.264 encoder, and only after its H.264 parameters have been set.
// Both conditions are checked before the switch is looked at, so even a call that would change
// nothing is refused when they do not hold.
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
    // Reduced to a bool before it is compared, so any nonzero value means on. After a call with 1,
    // a call with 5 counts as no change and returns 0 without reaching the engine.
    const bool enable = bEnable != 0;
    if (encoder.bComplexityControlQP == enable) return 0;
    encoder.bComplexityControlQP = enable;
    return EngineResult(Codec().EnableH264ComplexityControlQP(encoder.iChannelId, enable ? 1 : 0),
                        "EnableH264ComplexityControlQP ERR");
  });
}

// This function and the two after it ignore their arguments: the handle is not looked at, and the
// answer is the same for any input.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_EnableH264EncFastMode_MCU(OVX_V_HANDLE, int32_t) {
  OVX_API_ERROR("this function is not support now!");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_SetH264EncThreadNumber_MCU(OVX_V_HANDLE, uint32_t) {
  OVX_API_ERROR("this function is not support now!");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}
// Neither the buffer nor the length behind the two pointers is written, so a caller must not read
// them after this call.
OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_GetH264SpsPps_MCU(OVX_V_HANDLE, uint8_t*, uint32_t*) {
  OVX_API_ERROR("this function is not support now!");
  return OVX_V_ERR_NOT_SUPPORTED_MCU;
}

}  // extern "C"

OVX_V_API int32_t OVX_V_CALL OVX_V_Encoder_UpdateRtpStreamTypePadding(void* hEncHandle,
                                                                      _OVX_V_RTP_STREAM_TYPE_PADDING_MCU padding) {
  if (hEncHandle == nullptr) {
    OVX_API_ERROR("hEncHandle is NULL!");
    return OVX_V_ERR_PARAM_MCU;
  }
  // The cast to unsigned lets one comparison cover both ends: -1 turns into 4294967295 and is
  // refused like 3, leaving 0, 1 and 2.
  if (static_cast<uint32_t>(padding) > 2) {
    OVX_API_ERROR("padding:%d, out of range!", static_cast<int32_t>(padding));
    return OVX_V_ERR_PARAM_MCU;
  }
  ApiCall call(__func__);
  return call.With<Enc>(hEncHandle, [&](Enc& encoder) {
    // The engine's result is returned as it is, and the encoder keeps no record of the chosen
    // padding.
    return Base().UpdateRtpStreamTypePadding(encoder.iChannelId, static_cast<int32_t>(padding));
  });
}
