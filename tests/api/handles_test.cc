// Every operation that takes a handle answers a missing engine, a null, stale or foreign handle and a null
// record with its code, and never touches what it was given.
#include <functional>
#include <map>

#include "api/api_fixture.h"

namespace ovx_test {
namespace {

using Call = std::function<int32_t(OVX_V_HANDLE)>;
struct Op {
  const char* name;
  Call call;
};

OVX_V_ENC_PARAMS_MCU enc_params{};
OVX_V_H264_PARAMS_MCU h264{};
OVX_V_H265_PARAMS_MCU h265{};
OVX_V_ARS_PARAMS_MCU ars{};
OVX_V_QUALITY_MODE_PARAMS_MCU quality{};
OVX_V_PREPROCESS_PARAMS_MCU preprocess{};
OVX_V_SEND_PARAMS_MCU send_params{};
OVX_V_RTCP_PARAMS_MCU rtcp{};
OVX_V_SRTP_PARAMS_MCU srtp{};
OVX_V_PRIVATE_FEC_PARAMS_MCU private_fec{};
OVX_V_FEC_PARAMS_MCU fec{};
OVX_V_SSRC_PARAMS_MCU ssrc{};
OVX_V_LINKED_PARAMS_MCU linked{};
OVX_V_ENC_STATISTICS_MCU enc_stats{};
OVX_V_ENC_CHR_STATISTICS_MCU enc_chr{};
OVX_V_ENC_CHR_PARAMS_MCU enc_chr_params{};
OVX_V_DEC_PARAMS_MCU dec_params{};
OVX_V_DEC_POSTPROCESS_PARAMS_MCU post{};
OVX_V_RECV_PARAMS_MCU recv_params{};
OVX_V_JB_PARAMS_MCU jb{};
OVX_V_QRL_PARAMS_MCU qrl{};
OVX_V_REMOTE_INFO_MCU remote{};
OVX_V_SEND_STATISTICS_MCU send_stats{};
OVX_V_RECV_STATISTICS_MCU recv_stats{};
OVX_V_DEC_CHR_STATISTICS_MCU dec_chr{};
OVX_V_DEC_CHR_PARAMS_MCU dec_chr_params{};
uint32_t profile = 0;
OVX_V_CAPTURE_PARAMS_MCU cap_params{};
OVX_V_CAPTURE_PROCESS_PARAMS_MCU cap_process{};
OVX_V_CAPTURE_STATE_MCU cap_state{};
OVX_V_CAPTURE_CHR_STATISTICS_MCU cap_chr{};
OVX_V_CAPTURE_CHR_PARAMS_MCU cap_chr_params{};
OVX_V_RENDER_PARAMS_MCU ren_params{};
OVX_V_RENDER_STATISTICS_MCU ren_stats{};
uint8_t pixels[96 * 96 * 4];
OVX_V_RECORDER_PARAMS_MCU rec_params{};
OVX_V_RECORDER_STATISTICS_MCU rec_stats{};
const uint8_t audio[160] = {};
OVX_V_IMAGE_FRAME_MCU frame{OVX_V_IMAGE_I420_MCU, 96, 96, pixels, 96 * 96 * 3 / 2, 0, nullptr, 0, 0};
int32_t value = 0;
uint32_t uvalue = 0;
uint8_t byte = 5;
const uint8_t packet[100] = {0x80};

const std::vector<Op>& EncoderOps() {
  static const std::vector<Op> ops = {
      {"Delete", [](OVX_V_HANDLE h) { return OVX_V_Encoder_Delete_MCU(h); }},
      {"Start", [](OVX_V_HANDLE h) { return OVX_V_Encoder_Start_MCU(h); }},
      {"Stop", [](OVX_V_HANDLE h) { return OVX_V_Encoder_Stop_MCU(h); }},
      {"Disconnect", [](OVX_V_HANDLE h) { return OVX_V_Encoder_Disconnect_MCU(h); }},
      {"SetConnectMode", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetConnectMode_MCU(h, 0); }},
      {"ForceKeyFrame", [](OVX_V_HANDLE h) { return OVX_V_Encoder_ForceKeyFrame_MCU(h); }},
      {"SetParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetParams_MCU(h, &enc_params); }},
      {"GetParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetParams_MCU(h, &enc_params); }},
      {"SetH264Params", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetH264Params_MCU(h, &h264); }},
      {"GetH264Params", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetH264Params_MCU(h, &h264); }},
      {"SetH265Params", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetH265Params_MCU(h, &h265); }},
      {"GetH265Params", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetH265Params_MCU(h, &h265); }},
      {"SetArsParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetArsParams_MCU(h, 0, &ars); }},
      {"GetArsParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetArsParams_MCU(h, &value, &ars); }},
      {"SetQulityModeParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetQulityModeParams_MCU(h, 0, &quality); }},
      {"SetPreProcessParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetPreProcessParams_MCU(h, &preprocess); }},
      {"GetPreProcessParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetPreProcessParams_MCU(h, &preprocess); }},
      {"SetSendParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetSendParams_MCU(h, &send_params); }},
      {"GetSendParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetSendParams_MCU(h, &send_params); }},
      {"SetRtcpParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetRtcpParams_MCU(h, &rtcp); }},
      {"GetRtcpParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetRtcpParams_MCU(h, &rtcp); }},
      {"SetSrtpParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetSrtpParams_MCU(h, 0, nullptr); }},
      {"GetSrtpParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetSrtpParams_MCU(h, &value, &srtp); }},
      {"SetSrtcpParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetSrtcpParams_MCU(h, 0, nullptr); }},
      {"GetSrtcpParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetSrtcpParams_MCU(h, &value, &srtp); }},
      {"SetArqParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetArqParams_MCU(h, 100); }},
      {"GetArqParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetArqParams_MCU(h, &uvalue); }},
      {"SetPrivateFecParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetPrivateFecParams_MCU(h, &private_fec); }},
      {"GetPrivateFecParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetPrivateFecParams_MCU(h, &private_fec); }},
      {"SetFecParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetFecParams_MCU(h, &fec); }},
      {"GetFecParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetFecParams_MCU(h, &fec); }},
      {"SetSendBitrateRange", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetSendBitrateRange_MCU(h, 800, 100); }},
      {"SetFlowCtrlBitrate", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetFlowCtrlBitrate_MCU(h, 100); }},
      {"GetAssignedTMMBR", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetAssignedTMMBR_MCU(h, &uvalue); }},
      {"SetAssignedTMMBR", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetAssignedTMMBR_MCU(h, 100); }},
      {"SetLocalSSRC", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetLocalSSRC_MCU(h, &ssrc); }},
      {"SetFirResponseInterval", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetFirResponseInterval_MCU(h, 100); }},
      {"SetLinkedParam", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetLinkedParam_MCU(h, 1, &linked); }},
      {"SetHighExtAttribute", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetHighExtAttribute_MCU(h, 100, &value); }},
      {"GetStatistics", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetStatistics_MCU(h, 0, &enc_stats); }},
      {"GetChrStatistics", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetChrStatistics_MCU(h, &enc_chr); }},
      {"SetChrParams", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetChrParams_MCU(h, &enc_chr_params); }},
      {"ComplexityControlQP", [](OVX_V_HANDLE h) { return OVX_V_Encoder_Enable_ComplexityControlQP_MCU(h, 1); }},
      {"SetUnsentPktCallBack", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetUnsentPktCallBack_MCU(h, 1, nullptr); }},
      {"UpdateRtpStreamTypePadding",
       [](OVX_V_HANDLE h) {
         return OVX_V_Encoder_UpdateRtpStreamTypePadding(h, OVX_V_RTP_STREAM_TYPE_PADDING_NONE_MCU);
       }},
  };
  return ops;
}

const std::vector<Op>& DecoderOps() {
  static const std::vector<Op> ops = {
      {"Delete", [](OVX_V_HANDLE h) { return OVX_V_Decoder_Delete_MCU(h); }},
      {"Start", [](OVX_V_HANDLE h) { return OVX_V_Decoder_Start_MCU(h); }},
      {"Stop", [](OVX_V_HANDLE h) { return OVX_V_Decoder_Stop_MCU(h); }},
      {"Pause", [](OVX_V_HANDLE h) { return OVX_V_Decoder_Pause_MCU(h); }},
      {"Resume", [](OVX_V_HANDLE h) { return OVX_V_Decoder_Resume_MCU(h); }},
      {"InputPacket", [](OVX_V_HANDLE h) { return OVX_V_Decoder_InputPacket_MCU(h, packet, 100, 0); }},
      {"RequestIDR", [](OVX_V_HANDLE h) { return OVX_V_Decoder_RequestIDR_MCU(h); }},
      {"EnablePLI", [](OVX_V_HANDLE h) { return OVX_V_Decoder_EnablePLI_MCU(h, 1); }},
      {"EnableIpPortFilter", [](OVX_V_HANDLE h) { return OVX_V_Decoder_EnableIpPortFilter_MCU(h, 1); }},
      {"SetParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetParams_MCU(h, &dec_params); }},
      {"GetParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetParams_MCU(h, &dec_params); }},
      {"SetPostProcessParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetPostProcessParams_MCU(h, &post); }},
      {"GetPostProcessParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetPostProcessParams_MCU(h, &post); }},
      {"SetRecvParam", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetRecvParam_MCU(h, &recv_params); }},
      {"GetRecvParam", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetRecvParam_MCU(h, &recv_params); }},
      {"SetFirParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetFirParams_MCU(h, 1); }},
      {"GetFirParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetFirParams_MCU(h, &value); }},
      {"SetSrtpParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetSrtpParams_MCU(h, 0, nullptr); }},
      {"GetSrtpParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetSrtpParams_MCU(h, &value, &srtp); }},
      {"SetSrtcpParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetSrtcpParams_MCU(h, 0, nullptr); }},
      {"GetSrtcpParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetSrtcpParams_MCU(h, &value, &srtp); }},
      {"SetPrivateFecParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetPrivateFecParams_MCU(h, &private_fec); }},
      {"GetPrivateFecParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetPrivateFecParams_MCU(h, &private_fec); }},
      {"SetArqParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetArqParams_MCU(h, 100); }},
      {"GetArqParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetArqParams_MCU(h, &uvalue); }},
      {"SetJBParam", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetJBParam_MCU(h, &jb); }},
      {"SetQRLParam", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetQRLParam_MCU(h, 0, &qrl); }},
      {"SetBufPtrCallback", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetBufPtrCallback_MCU(h, 1, nullptr); }},
      {"SetCVOID", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetCVOID_MCU(h, 3); }},
      {"SetHighExtAttribute", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetHighExtAttribute_MCU(h, 103, &byte, 0); }},
      {"SetAssignedTMMBR", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetAssignedTMMBR_MCU(h, 100); }},
      {"SetStreamID", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetStreamID_MCU(h, 7); }},
      {"UpdateRemoteStreamStatus", [](OVX_V_HANDLE h) { return OVX_V_Decoder_UpdateRemoteStreamStatus_MCU(h, 1); }},
      {"GetRemoteInfo", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetRemoteInfo_MCU(h, &remote); }},
      {"GetSendStatistics", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetSendStatistics_MCU(h, 0, &send_stats); }},
      {"GetRecvStatistics", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetRecvStatistics_MCU(h, 0, &recv_stats); }},
      {"GetChrStatistics", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetChrStatistics_MCU(h, &dec_chr); }},
      {"SetChrParams", [](OVX_V_HANDLE h) { return OVX_V_Decoder_SetChrParams_MCU(h, &dec_chr_params); }},
      {"GetVideoProfileInfo", [](OVX_V_HANDLE h) { return OVX_V_Decoder_GetVideoProfileInfo_MCU(h, &profile); }},
  };
  return ops;
}

const std::vector<Op>& CaptureOps() {
  static const std::vector<Op> ops = {
      {"Delete", [](OVX_V_HANDLE h) { return OVX_V_Capture_Delete_MCU(h); }},
      {"SetParams", [](OVX_V_HANDLE h) { return OVX_V_Capture_SetParams_MCU(h, &cap_params); }},
      {"GetParams", [](OVX_V_HANDLE h) { return OVX_V_Capture_GetParams_MCU(h, &cap_params); }},
      {"SetProcessParams", [](OVX_V_HANDLE h) { return OVX_V_Capture_SetProcessParams_MCU(h, &cap_process); }},
      {"Start", [](OVX_V_HANDLE h) { return OVX_V_Capture_Start_MCU(h); }},
      {"Stop", [](OVX_V_HANDLE h) { return OVX_V_Capture_Stop_MCU(h); }},
      {"GetState", [](OVX_V_HANDLE h) { return OVX_V_Capture_GetState_MCU(h, &cap_state); }},
      {"SetStartImage", [](OVX_V_HANDLE h) { return OVX_V_Capture_SetStartImage_MCU(h, &frame); }},
      {"GetSnapshot", [](OVX_V_HANDLE h) { return OVX_V_Capture_GetSnapshot_MCU(h, &frame); }},
      {"SetWindowsDesktopGdi", [](OVX_V_HANDLE h) { return OVX_V_Capture_SetWindowsDesktopGdi_MCU(h, 15); }},
      {"SetDeinterleave", [](OVX_V_HANDLE h) { return OVX_V_Capture_SetDeinterleave_MCU(h, 1); }},
      {"GetChrStatistics", [](OVX_V_HANDLE h) { return OVX_V_Capture_GetChrStatistics_MCU(h, &cap_chr); }},
      {"SetChrParams", [](OVX_V_HANDLE h) { return OVX_V_Capture_SetChrParams_MCU(h, &cap_chr_params); }},
      {"InputData", [](OVX_V_HANDLE h) { return OVX_V_Capture_InputData_MCU(h, &frame); }},
      {"ShowSettingsDialogBox", [](OVX_V_HANDLE h) { return OVX_V_Capture_ShowSettingsDialogBox_MCU(h, nullptr); }},
  };
  return ops;
}

const std::vector<Op>& RenderOps() {
  static const std::vector<Op> ops = {
      {"Delete", [](OVX_V_HANDLE h) { return OVX_V_Render_Delete_MCU(h); }},
      {"SetMode", [](OVX_V_HANDLE h) { return OVX_V_Render_SetMode_MCU(h, 10); }},
      {"RemoveStream", [](OVX_V_HANDLE h) { return OVX_V_Render_RemoveStream_MCU(h); }},
      {"Start", [](OVX_V_HANDLE h) { return OVX_V_Render_Start_MCU(h); }},
      {"Stop", [](OVX_V_HANDLE h) { return OVX_V_Render_Stop_MCU(h); }},
      {"SetFrameCallBack", [](OVX_V_HANDLE h) { return OVX_V_Render_SetFrameCallBack_MCU(h, 1, nullptr); }},
      {"SetRegion", [](OVX_V_HANDLE h) { return OVX_V_Render_SetRegion_MCU(h, 0, 0, 10, 10); }},
      {"GetRegion", [](OVX_V_HANDLE h) { return OVX_V_Render_GetRegion_MCU(h, &value, &value, &value); }},
      {"SetParams", [](OVX_V_HANDLE h) { return OVX_V_Render_SetParams_MCU(h, &ren_params); }},
      {"GetParams", [](OVX_V_HANDLE h) { return OVX_V_Render_GetParams_MCU(h, &ren_params); }},
      {"SetStartImage", [](OVX_V_HANDLE h) { return OVX_V_Render_SetStartImage_MCU(h, &frame); }},
      {"SetTimeOutImage", [](OVX_V_HANDLE h) { return OVX_V_Render_SetTimeOutImage_MCU(h, 100, &frame); }},
      {"DisplayImage", [](OVX_V_HANDLE h) { return OVX_V_Render_DisplayImage_MCU(h, &frame); }},
      {"GetSnapshot", [](OVX_V_HANDLE h) { return OVX_V_Render_GetSnapshot_MCU(h, &frame); }},
      {"SetHighExtAttribute", [](OVX_V_HANDLE h) { return OVX_V_Render_SetHighExtAttribute_MCU(h, 100, &byte); }},
      {"GetRenderStatistics", [](OVX_V_HANDLE h) { return OVX_V_Render_GetRenderStatistics_MCU(h, &ren_stats); }},
  };
  return ops;
}

const std::vector<Op>& RecorderOps() {
  static const std::vector<Op> ops = {
      {"Delete", [](OVX_V_HANDLE h) { return OVX_V_Recorder_Delete_MCU(h); }},
      {"SetParams", [](OVX_V_HANDLE h) { return OVX_V_Recorder_SetParams_MCU(h, &rec_params); }},
      {"GetParams", [](OVX_V_HANDLE h) { return OVX_V_Recorder_GetParams_MCU(h, &rec_params); }},
      {"Start", [](OVX_V_HANDLE h) { return OVX_V_Recorder_Start_MCU(h); }},
      {"Pause", [](OVX_V_HANDLE h) { return OVX_V_Recorder_Pause_MCU(h); }},
      {"Stop", [](OVX_V_HANDLE h) { return OVX_V_Recorder_Stop_MCU(h); }},
      {"InputAudioData", [](OVX_V_HANDLE h) { return OVX_V_Recorder_InputAudioData_MCU(h, audio, sizeof(audio)); }},
      {"GetStatistics", [](OVX_V_HANDLE h) { return OVX_V_Recorder_GetStatistics_MCU(h, &rec_stats); }},
  };
  return ops;
}

struct Family {
  const char* name;
  const std::vector<Op>& (*ops)();
};
const Family kFamilies[] = {{"encoder", EncoderOps},
                            {"decoder", DecoderOps},
                            {"capture", CaptureOps},
                            {"render", RenderOps},
                            {"recorder", RecorderOps}};

// A null handle: most operations answer a handle error, a few keep the answers callers know them by.
int32_t ExpectedForNullHandle(const std::string& family, const std::string& op) {
  if (family == "encoder" && (op == "SetLocalSSRC" || op == "GetChrStatistics" || op == "UpdateRtpStreamTypePadding"))
    return OVX_V_ERR_PARAM_MCU;
  if (family == "decoder" &&
      (op == "SetQRLParam" || op == "SetJBParam" || op == "GetChrStatistics" || op == "EnableIpPortFilter"))
    return OVX_V_ERR_PARAM_MCU;
  if (family == "render" && op == "RemoveStream") return OVX_V_ERR_PARAM_MCU;
  if (family == "render" && op == "Stop") return -1;
  return OVX_V_ERR_HANDLE_MCU;
}

TEST(ApiBeforeInit, EveryOperationReportsTheEngineNotStarted) {
  ovx_api::SetEngineFactory(nullptr);
  int dummy = 0;
  for (const Family& family : kFamilies) {
    for (const Op& op : family.ops()) {
      EXPECT_EQ(op.call(&dummy), OVX_V_ERR_NOT_INITED_MCU) << family.name << " " << op.name;
    }
  }
}

// The engine-wide operations that need a started engine.
TEST(ApiBeforeInit, EngineWideOperationsReportTheEngineNotStarted) {
  ovx_api::SetEngineFactory(nullptr);
  static OVX_V_CODEC_INFO_MCU codec{};
  static OVX_V_ALGO_ABILITY_MCU algo{};
  static OVX_V_BWE_PARAMS_MCU bwe{};
  static OVX_V_NET_INFO_STATISTICS_MCU net{};
  static OVX_V_SEND_NET_INFO_STATS_MCU send_net{};
  static OVX_V_RECV_NET_INFO_STATS_MCU recv_net{};
  static OVX_V_CAMERA_INFO_MCU camera{};
  static OVX_V_CAPABILITY_MCU capability{};
  std::strcpy(camera.szCameraID, "camera");
  int dummy = 0;
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"GetCodecCount", [] { return OVX_V_Engine_GetCodecCount_MCU(&uvalue); }},
      {"EnumCodec", [] { return OVX_V_Engine_EnumCodec_MCU(0, &codec); }},
      {"GetAlgoAbility", [] { return OVX_V_Engine_GetAlgoAbility_MCU(&algo); }},
      {"SetBWEParam", [] { return OVX_V_Engine_SetBWEParam_MCU(&bwe); }},
      {"GetNetInfoStatistics", [] { return OVX_V_Engine_GetNetInfoStatistics_MCU(&net); }},
      {"GetSendNetInfoStats", [] { return OVX_V_Engine_GetSendNetInfoStats_MCU(0, &send_net); }},
      {"GetRecvNetInfoStats", [] { return OVX_V_Engine_GetRecvNetInfoStats_MCU(0, &recv_net); }},
      {"GetCameraCount", [] { return OVX_V_Engine_GetCameraCount_MCU(&uvalue); }},
      {"EnumCamera", [] { return OVX_V_Engine_EnumCamera_MCU(0, &camera); }},
      {"GetCapabilityCount", [] { return OVX_V_Engine_GetCapabilityCount_MCU(&camera, &value); }},
      {"EnumCapability", [] { return OVX_V_Engine_EnumCapability_MCU(&camera, 0, &capability); }},
      {"QueryCameraCapability", [] { return OVX_V_Engine_QueryCameraCapability_MCU(&camera, 640, 480, &uvalue); }},
      {"Connection_Create", [] { return OVX_V_Connection_Create_MCU(&uvalue, 0); }},
      {"Connection_Delete", [] { return OVX_V_Connection_Delete_MCU(1, 0); }},
      {"Connection_AddStream", [&] { return OVX_V_Connection_AddStream_MCU(1, 0, &dummy, &dummy); }},
      {"Connection_RemoveStream", [&] { return OVX_V_Connection_RemoveStream_MCU(1, 0, &dummy, &dummy); }},
      {"Capture_Disconnect", [&] { return OVX_V_Capture_Disconnect_MCU(&dummy, &dummy); }},
      {"Recorder_Create",
       [] {
         OVX_V_HANDLE handle = nullptr;
         return OVX_V_Recorder_Create_MCU(&handle);
       }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), OVX_V_ERR_NOT_INITED_MCU) << name;
}

// Operations this platform does not offer, or that have no effect: each gives its one answer whatever it is
// given, before init as after, and touches nothing.
TEST(ApiStubs, AnswerTheSameWhateverTheyAreGiven) {
  static uint8_t buffer[256];
  struct Stub {
    const char* name;
    std::function<int32_t(OVX_V_HANDLE)> call;
    int32_t result;
  };
  const Stub stubs[] = {
      {"Encoder_EnableH264EncFastMode", [](OVX_V_HANDLE h) { return OVX_V_Encoder_EnableH264EncFastMode_MCU(h, 1); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Encoder_SetH264EncThreadNumber", [](OVX_V_HANDLE h) { return OVX_V_Encoder_SetH264EncThreadNumber_MCU(h, 2); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Encoder_GetH264SpsPps", [](OVX_V_HANDLE h) { return OVX_V_Encoder_GetH264SpsPps_MCU(h, buffer, &uvalue); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Capture_FixLayout", [](OVX_V_HANDLE h) { return OVX_V_Capture_FixLayout_MCU(h, 1); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Capture_SetPreviewDisplayMode", [](OVX_V_HANDLE h) { return OVX_V_Capture_SetPreviewDisplayMode_MCU(h, 1); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Capture_SetVideoPreview", [](OVX_V_HANDLE h) { return OVX_V_Capture_SetVideoPreview_MCU(h, buffer); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Capture_OpenFlashLight", [](OVX_V_HANDLE h) { return OVX_V_Capture_OpenFlashLight_MCU(h, 1); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Render_SetScaleRate", [](OVX_V_HANDLE h) { return OVX_V_Render_SetScaleRate_MCU(h, 1.5f); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Render_UseIndex", [](OVX_V_HANDLE h) { return OVX_V_Render_UseIndex_MCU(h, 1); }, OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Render_SetSurface", [](OVX_V_HANDLE h) { return OVX_V_Render_SetSurface_MCU(h, buffer); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Render_FixLayout", [](OVX_V_HANDLE h) { return OVX_V_Render_FixLayout_MCU(h, 1); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Render_GetOptimalMode",
       [](OVX_V_HANDLE) { return OVX_V_Render_GetOptimalMode_MCU(reinterpret_cast<int32_t*>(buffer)); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Render_STBSetLayer", [](OVX_V_HANDLE h) { return OVX_V_Render_STBSetLayer_MCU(h, 1); }, 0},
      {"Engine_GetOrientation", [](OVX_V_HANDLE) { return OVX_V_Engine_GetOrientation_MCU(buffer); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Engine_OpenLogcat", [](OVX_V_HANDLE) { return OVX_V_Engine_OpenLogcat_MCU(1); }, OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Engine_SetAndroidObjects", [](OVX_V_HANDLE) { return OVX_V_Engine_SetAndroidObjects_MCU(buffer, buffer); },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Engine_SetAppState", [](OVX_V_HANDLE) { return OVX_V_Engine_SetAppState_MCU(1); }, OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"Engine_SetSceneMode", [](OVX_V_HANDLE) { return OVX_V_Engine_SetSceneMode_MCU(1); }, -1},
      {"Engine_DetectPerformance", [](OVX_V_HANDLE) { return OVX_V_Engine_DetectPerformance_MCU(buffer); },
       OVX_V_ERR_PARAM_MCU},
      {"Engine_AddExtCameraDev", [](OVX_V_HANDLE) { return OVX_V_Engine_AddExtCameraDev_MCU(buffer); }, 0},
      {"Engine_SetCHRCallback", [](OVX_V_HANDLE) { return OVX_V_Engine_SetCHRCallback_MCU(1, buffer); }, 0},
      {"Engine_SetNetATEMode", [](OVX_V_HANDLE) { return OVX_V_Engine_SetNetATEMode_MCU(1); }, 0},
      {"Engine_SetNetErrCallbackSensitive", [](OVX_V_HANDLE) { return OVX_V_Engine_SetNetErrCallbackSensitive_MCU(1); },
       0},
      {"Engine_SetOptimalFlowEnable", [](OVX_V_HANDLE) { return OVX_V_Engine_SetOptimalFlowEnable_MCU(1); }, 0},
      {"Hook_Enable", [](OVX_V_HANDLE) { return OVX_V_Hook_Enable_MCU(1); }, 0},
      {"Engine_SetCameraMode", [](OVX_V_HANDLE) { return OVX_V_Engine_SetCameraMode_MCU(1); }, 0},
      {"DFX_SetChannelSnapshot", [](OVX_V_HANDLE) { return OVX_V_DFX_SetChannelSnapshot(1); }, 0},
  };
  int foreign = 0;
  for (const Stub& stub : stubs) {
    EXPECT_EQ(stub.call(nullptr), stub.result) << stub.name << " null";
    EXPECT_EQ(stub.call(&foreign), stub.result) << stub.name << " foreign";
  }
  FakeEngine engine;
  ovx_api::SetEngineFactory(&engine);
  OVX_V_INIT_PARAMS_MCU params = InitParams();
  ASSERT_EQ(OVX_V_Engine_Init_MCU(&params), 0);
  OVX_V_HANDLE handles[3] = {};
  ASSERT_EQ(OVX_V_Encoder_Create_MCU(&handles[0], 0, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&handles[1], nullptr, 0), 0);
  ASSERT_EQ(OVX_V_Render_Create_MCU(&handles[2], &foreign, 10), 0);
  for (const Stub& stub : stubs) {
    for (OVX_V_HANDLE handle : handles) EXPECT_EQ(stub.call(handle), stub.result) << stub.name << " started";
  }
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  ovx_api::SetEngineFactory(nullptr);
}

class HandleTableTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    handles_["encoder"] = CreateEncoder();
    handles_["decoder"] = CreateDecoder();
    handles_["capture"] = CreateExternalCapture();
    static int window = 0;
    ASSERT_EQ(OVX_V_Render_Create_MCU(&handles_["render"], &window, 10), 0);
    ASSERT_EQ(OVX_V_Recorder_Create_MCU(&handles_["recorder"]), 0);
  }
  std::map<std::string, OVX_V_HANDLE> handles_;
};

TEST_F(HandleTableTest, NullForeignAndStaleHandlesAreRefusedByEveryOperation) {
  for (const Family& family : kFamilies) {
    // A handle of another family: the decoder's for the encoder's operations, and so on round.
    const std::string name = family.name;
    const OVX_V_HANDLE foreign = handles_[name == "encoder"   ? "decoder"
                                          : name == "decoder" ? "capture"
                                          : name == "capture" ? "render"
                                          : name == "render"  ? "recorder"
                                                              : "encoder"];
    for (const Op& op : family.ops()) {
      EXPECT_EQ(op.call(nullptr), ExpectedForNullHandle(name, op.name)) << name << " " << op.name << " null";
      EXPECT_EQ(op.call(foreign), OVX_V_ERR_HANDLE_MCU) << name << " " << op.name << " foreign";
    }
  }
  // Deleted handles fail the same way, for every operation of their family.
  ASSERT_EQ(OVX_V_Encoder_Delete_MCU(handles_["encoder"]), 0);
  ASSERT_EQ(OVX_V_Decoder_Delete_MCU(handles_["decoder"]), 0);
  ASSERT_EQ(OVX_V_Capture_Delete_MCU(handles_["capture"]), 0);
  ASSERT_EQ(OVX_V_Render_Delete_MCU(handles_["render"]), 0);
  ASSERT_EQ(OVX_V_Recorder_Delete_MCU(handles_["recorder"]), 0);
  for (const Family& family : kFamilies) {
    for (const Op& op : family.ops()) {
      EXPECT_EQ(op.call(handles_[family.name]), OVX_V_ERR_HANDLE_MCU) << family.name << " " << op.name << " stale";
    }
  }
}

TEST_F(HandleTableTest, NullRecordsAreParameterErrors) {
  OVX_V_HANDLE enc = handles_["encoder"];
  OVX_V_HANDLE dec = handles_["decoder"];
  OVX_V_HANDLE cap = handles_["capture"];
  OVX_V_HANDLE ren = handles_["render"];
  OVX_V_HANDLE rec = handles_["recorder"];
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"Encoder_SetParams", [&] { return OVX_V_Encoder_SetParams_MCU(enc, nullptr); }},
      {"Encoder_GetParams", [&] { return OVX_V_Encoder_GetParams_MCU(enc, nullptr); }},
      {"Encoder_SetSendParams", [&] { return OVX_V_Encoder_SetSendParams_MCU(enc, nullptr); }},
      {"Encoder_SetRtcpParams", [&] { return OVX_V_Encoder_SetRtcpParams_MCU(enc, nullptr); }},
      {"Encoder_SetSrtpParams", [&] { return OVX_V_Encoder_SetSrtpParams_MCU(enc, 1, nullptr); }},
      {"Encoder_GetStatistics", [&] { return OVX_V_Encoder_GetStatistics_MCU(enc, 0, nullptr); }},
      {"Encoder_SetArsParams", [&] { return OVX_V_Encoder_SetArsParams_MCU(enc, 1, nullptr); }},
      {"Decoder_SetParams", [&] { return OVX_V_Decoder_SetParams_MCU(dec, nullptr); }},
      {"Decoder_InputPacket", [&] { return OVX_V_Decoder_InputPacket_MCU(dec, nullptr, 100, 0); }},
      {"Decoder_SetRecvParam", [&] { return OVX_V_Decoder_SetRecvParam_MCU(dec, nullptr); }},
      {"Decoder_GetRecvStatistics", [&] { return OVX_V_Decoder_GetRecvStatistics_MCU(dec, 0, nullptr); }},
      {"Capture_SetParams", [&] { return OVX_V_Capture_SetParams_MCU(cap, nullptr); }},
      {"Capture_InputData", [&] { return OVX_V_Capture_InputData_MCU(cap, nullptr); }},
      {"Render_SetParams", [&] { return OVX_V_Render_SetParams_MCU(ren, nullptr); }},
      {"Render_DisplayImage", [&] { return OVX_V_Render_DisplayImage_MCU(ren, nullptr); }},
      {"Recorder_SetParams", [&] { return OVX_V_Recorder_SetParams_MCU(rec, nullptr); }},
      {"Recorder_GetParams", [&] { return OVX_V_Recorder_GetParams_MCU(rec, nullptr); }},
      {"Recorder_GetStatistics", [&] { return OVX_V_Recorder_GetStatistics_MCU(rec, nullptr); }},
      {"Recorder_InputAudioData", [&] { return OVX_V_Recorder_InputAudioData_MCU(rec, nullptr, 160); }},
      {"Recorder_Create", [&] { return OVX_V_Recorder_Create_MCU(nullptr); }},
      {"Engine_GetInitParams", [&] { return OVX_V_Engine_GetInitParams_MCU(nullptr); }},
      {"Engine_SetParams", [&] { return OVX_V_Engine_SetParams_MCU(nullptr); }},
      {"Encoder_Create", [&] { return OVX_V_Encoder_Create_MCU(nullptr, 0, 0); }},
      {"Decoder_Create", [&] { return OVX_V_Decoder_Create_MCU(nullptr, 0, 0); }},
      {"Capture_Create", [&] { return OVX_V_Capture_Create_MCU(nullptr, nullptr, 0); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), OVX_V_ERR_PARAM_MCU) << name;
}

TEST_F(ApiTest, TablesRefuseTheOneTooManyAndReuseTheFreedSlot) {
  struct Case {
    const char* name;
    int capacity;
    std::function<int32_t(OVX_V_HANDLE*, int)> create;
    std::function<int32_t(OVX_V_HANDLE)> destroy;
  };
  static int windows[OVX_V_MAX_RENDER_HANDLES_MCU + 1];
  const Case cases[] = {
      {"media encoders", OVX_V_MAX_MEDIA_ENCODERS_MCU,
       [](OVX_V_HANDLE* h, int) { return OVX_V_Encoder_Create_MCU(h, 0, OVX_V_DATATYPE_RTP_RTCP_MCU); },
       OVX_V_Encoder_Delete_MCU},
      {"RTCP-only encoders", OVX_V_MAX_RTCP_ENCODERS_MCU,
       [](OVX_V_HANDLE* h, int) { return OVX_V_Encoder_Create_MCU(h, 0, OVX_V_DATATYPE_ONLY_RTCP_MCU); },
       OVX_V_Encoder_Delete_MCU},
      {"decoders", OVX_V_MAX_DECODER_HANDLES_MCU,
       [](OVX_V_HANDLE* h, int) { return OVX_V_Decoder_Create_MCU(h, 0, OVX_V_DATATYPE_RTP_RTCP_MCU); },
       OVX_V_Decoder_Delete_MCU},
      {"renders", OVX_V_MAX_RENDER_HANDLES_MCU,
       [](OVX_V_HANDLE* h, int i) { return OVX_V_Render_Create_MCU(h, &windows[i], 10); }, OVX_V_Render_Delete_MCU},
      {"external captures", OVX_V_MAX_CAMERA_HANDLES_MCU,
       [](OVX_V_HANDLE* h, int) { return OVX_V_Capture_Create_MCU(h, nullptr, 0); }, OVX_V_Capture_Delete_MCU},
  };
  for (const Case& c : cases) {
    std::vector<OVX_V_HANDLE> handles(c.capacity);
    for (int i = 0; i < c.capacity; ++i) ASSERT_EQ(c.create(&handles[i], i), 0) << c.name << " " << i;
    OVX_V_HANDLE extra = nullptr;
    EXPECT_EQ(c.create(&extra, c.capacity), OVX_V_ERR_NO_FREE_CHANNEL_MCU) << c.name;
    ASSERT_EQ(c.destroy(handles[0]), 0);
    EXPECT_EQ(c.create(&extra, 0), 0) << c.name;
    handles[0] = extra;
    for (OVX_V_HANDLE h : handles) EXPECT_EQ(c.destroy(h), 0) << c.name;
  }
}

}  // namespace
}  // namespace ovx_test
