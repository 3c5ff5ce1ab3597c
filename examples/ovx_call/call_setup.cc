#include "call_setup.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "call_platform.h"

namespace call {

std::atomic<bool> key_frame_wanted{false};
std::atomic<bool> record_failed{false};

namespace {
// The file is made on the recorder's thread once the recording runs, so a name it cannot write is told here.
int32_t OVX_V_CALL OnRecordFailure(uint64_t, int32_t, void*) {
  record_failed = true;
  return 0;
}
}  // namespace

OVX_V_SRTP_PARAMS_MCU SrtpKey() {
  OVX_V_SRTP_PARAMS_MCU srtp{};
  srtp.eCipherType = CIPHER_AES128;
  srtp.uiCipherKeyLen = 30;
  srtp.eAuthType = AUTH_HMACSHAL;
  srtp.uiAuthKeyLen = 20;
  srtp.uiAuthTagLen = 10;
  std::memcpy(srtp.aucSrtpKey, "0123456789abcdefghijklmnopqrst", 30);
  srtp.uiWindowSize = 1024;
  return srtp;
}

OVX_V_SRTP_PARAMS_MCU SrtcpKey() {
  OVX_V_SRTP_PARAMS_MCU srtcp = SrtpKey();
  std::memcpy(srtcp.aucSrtpKey, "klmnopqrst0123456789abcdefghij", 30);
  return srtcp;
}

uint32_t FreePortBase() {
  static const uint16_t kOffsets[] = {0, 1, 10, 11, 100, 101, 110, 111};
  for (uint32_t base = 24000; base < 34000; base += 200) {
    bool free = true;
    for (uint16_t offset : kOffsets) free = free && LoopbackUdpPortFree(static_cast<uint16_t>(base + offset));
    if (free && ClaimPortBase(base)) return base;
  }
  return 24000;
}

OVX_V_DEC_PARAMS_MCU DecoderParams(const Options& o, uint32_t payload_type) {
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = o.codec == "h265"  ? OVX_V_DECODER_H265_SW_MCU
                   : o.codec == "svc" ? OVX_V_DECODER_SVC_SW_MCU
                                      : OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = payload_type;
  dec.uiMaxWidth = std::max<uint32_t>(o.width, 1920);
  dec.uiMaxHeight = std::max<uint32_t>(o.height, 1088);
  dec.eAntiPktLoss = o.protection;
  return dec;
}

OVX_V_ENC_PARAMS_MCU EncoderParams(const Options& o, uint32_t max_packet, uint32_t payload_type) {
  OVX_V_ENC_PARAMS_MCU enc{};
  enc.eCodecType = o.codec == "h265"  ? OVX_V_ENCODER_H265_SCC_SW_MCU
                   : o.codec == "svc" ? OVX_V_ENCODER_SVC_SW_MCU
                                      : OVX_V_ENCODER_H264_SW_MCU;
  enc.uiPayloadType = payload_type;
  // A shared screen (H.265) needs one key frame, and the receiver's requests answer what loss breaks: its periodic
  // refresh is once a minute. A camera refreshes every 4 s.
  enc.uiKeyInterval = o.codec == "h265" ? 60 : 4;
  // KRTP carries the send time the pacer stamps on each packet, so that the receiver's jitter estimate does not
  // take the drain of a paced picture for network jitter.
  enc.bRtpExtHeader = o.mode == "krtp" ? 1 : 0;
  enc.uiWidth = o.width;
  enc.uiHeight = o.height;
  enc.fFrameRate = static_cast<float>(o.fps);
  enc.eRCType = OVX_V_RC_VBR_MCU;
  const uint32_t start = o.start_bitrate != 0 ? std::min(o.start_bitrate, o.bitrate) : o.bitrate;
  enc.uiBitRate = start;
  enc.uiMaxBitRate = o.bitrate;
  enc.uiSendBitRate = start;
  enc.uiMaxPktLen = max_packet;
  enc.eAntiPktLoss = o.protection;
  return enc;
}

bool SetEncoderParams(const Options& o, OVX_V_HANDLE encoder, uint32_t max_packet, uint32_t payload_type) {
  OVX_V_ENC_PARAMS_MCU enc = EncoderParams(o, max_packet, payload_type);
  CHECK(OVX_V_Encoder_SetParams_MCU(encoder, &enc));
  if (o.codec == "h265" && (o.layers != 1 || o.workers != 1)) {
    // The engine's defaults for screen sharing, with the asked temporal layers and workers.
    OVX_V_H265_PARAMS_MCU h265{};
    h265.eRtpType = 1;
    h265.uiPeakRatio = 5;
    h265.uiWppThreadNum = o.workers;
    h265.eQualityLevel = 4;
    h265.iHierarchical = 1;
    h265.bTransformSkipOn = 1;
    h265.bSkipStaticFrameOn = 1;
    h265.iTemporallayerNum = static_cast<int32_t>(o.layers);
    CHECK(OVX_V_Encoder_SetH265Params_MCU(encoder, &h265));
  }
  if (o.codec != "h265" && (o.layers != 1 || o.ltr)) {
    // The engine's H.264 defaults (single NAL unit packets, baseline profile), with the asked temporal layers:
    // 2 layers with one small P picture between base pictures, or 3 layers.
    OVX_V_H264_PARAMS_MCU h264{};
    h264.eRtpType = OVX_V_H264_PACKET_SINGLE_MCU;
    h264.eProfile = OVX_V_H264_BP_MCU;
    h264.uiPeakRatio = 2;
    h264.uiScalePNum = o.layers == 3 ? 3 : o.layers == 2 ? 1 : 0;
    h264.iShortTermRefFrmCnt = 1;
    h264.bEnableLtrf = o.ltr ? 1 : 0;
    CHECK(OVX_V_Encoder_SetH264Params_MCU(encoder, &h264));
  }
  return true;
}

int32_t OVX_V_CALL OnDecoderIdrRequest(uint64_t, int32_t, void*) {
  key_frame_wanted.store(true);
  return 0;
}

bool SetUp(const Options& o, bool external, Endpoint& end, uint32_t receive_port, uint32_t send_port,
           OVX_V_PKT_CALLBACK packets, bool media) {
  CHECK(OVX_V_Decoder_Create_MCU(&end.decoder, external ? 1 : 0, OVX_V_DATATYPE_RTP_RTCP_MCU));
  CHECK(OVX_V_Encoder_Create_MCU(&end.encoder, external ? 1 : 0, OVX_V_DATATYPE_RTP_RTCP_MCU));
  OVX_V_DEC_PARAMS_MCU dec = DecoderParams(o);
  CHECK(OVX_V_Decoder_SetParams_MCU(end.decoder, &dec));
  if (!external) {
    OVX_V_RECV_PARAMS_MCU recv{};
    std::strcpy(recv.szLocalIPAddr, "127.0.0.1");
    recv.uiRtpLocalPort = receive_port;
    CHECK(OVX_V_Decoder_SetRecvParam_MCU(end.decoder, &recv));
  }
  if (!SetEncoderParams(o, end.encoder, kUdpMaxPacket)) return false;
  // A call follows its link: the rate adapts to what the receiver reports, between a fifth of the asked rate
  // and all of it, and the transport sets the encoder's rate from the receiver's net-state reports less what its
  // repair takes (bCtrlFec): with the encoder given the whole rate, repair on top of it goes over the rate and the
  // transport skips pictures. The coding module keeps the frame rate as asked; where the rate is low for the size,
  // the resolution ladder (the default one, in either mode) sends a smaller level (640x360 for 1280x720), as an
  // application that names no ladder gets, and the statistics count those pictures as smaller. Over a bottleneck
  // of the relay (--capacity) the transport also paces what it sends at that rate, so that a key frame does not
  // arrive at the queue all at once, and may go down to a tenth of the asked rate.
  OVX_V_ARS_PARAMS_MCU ars{};
  ars.uiMaxBitRate = o.bitrate;
  ars.uiMinBitRate = std::max<uint32_t>(12, o.bitrate / 5);
  ars.uiMaxFrameRate = std::min<uint32_t>(o.fps, 30);
  ars.uiMinFrameRate = ars.uiMaxFrameRate;
  ars.bCtrlFec = 1;
  if (!o.capacity.empty()) {
    ars.bDateTrafficShaping = 1;
    ars.uiMinBitRate = std::max<uint32_t>(12, o.bitrate / 10);
  }
  CHECK(OVX_V_Encoder_SetArsParams_MCU(end.encoder, 1, &ars));
  // The FEC kinds protect against the loss the application expects: here the relay's.
  const int32_t p = o.protection;
  if (p == 12 || (p >= 30 && p <= 34)) {
    OVX_V_FEC_PARAMS_MCU fec{};
    fec.fLossRate = static_cast<float>(o.loss);
    CHECK(OVX_V_Encoder_SetFecParams_MCU(end.encoder, &fec));
  }
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  // Over a bottleneck the receiver also sends its estimate as TMMBR, which sets the sender's encoder whatever the
  // transport's control of its repair, and the receiver's loss and delay rules see each rate it asked for.
  if (!o.capacity.empty() && o.mode == "netate") rtcp.bEnableTmmbr = 1;
  CHECK(OVX_V_Encoder_SetRtcpParams_MCU(end.encoder, &rtcp));
  if (external) {
    CHECK(OVX_V_Encoder_SetPktCallBack_MCU(end.encoder, 0, packets));
  } else {
    OVX_V_SEND_PARAMS_MCU send{};
    std::strcpy(send.szRemoteIP, "127.0.0.1");
    send.uiRemotePort = send_port;
    send.uiLocalPort = receive_port + 100;
    send.iTos = -1;
    CHECK(OVX_V_Encoder_SetSendParams_MCU(end.encoder, &send));
  }
  if (o.srtp) {
    OVX_V_SRTP_PARAMS_MCU key = SrtpKey();
    CHECK(OVX_V_Encoder_SetSrtpParams_MCU(end.encoder, 1, &key));
    key = SrtpKey();
    CHECK(OVX_V_Decoder_SetSrtpParams_MCU(end.decoder, 1, &key));
    // RTCP is protected too, repair requests included: a clear one is refused at the other end.
    key = SrtcpKey();
    CHECK(OVX_V_Encoder_SetSrtcpParams_MCU(end.encoder, 1, &key));
    key = SrtcpKey();
    CHECK(OVX_V_Decoder_SetSrtcpParams_MCU(end.decoder, 1, &key));
  }
  CHECK(OVX_V_Encoder_Connect_MCU(end.encoder, end.decoder));
  if (media) {
    CHECK(OVX_V_Capture_Create_MCU(&end.capture, nullptr, 0));
    CHECK(OVX_V_Capture_Connect_MCU(end.capture, end.encoder));
    CHECK(OVX_V_Capture_Start_MCU(end.capture));
  }
  return true;
}

bool Start(const Endpoint& first, const Endpoint& second) {
  // Both receivers before either sender: a sender's first reports reach the other end's decoder, which must be
  // started to take them.
  CHECK(OVX_V_Decoder_Start_MCU(first.decoder));
  CHECK(OVX_V_Decoder_Start_MCU(second.decoder));
  CHECK(OVX_V_Encoder_Start_MCU(first.encoder));
  CHECK(OVX_V_Encoder_Start_MCU(second.encoder));
  return true;
}

bool StartWindow(void* window, const Endpoint& end) {
  if (window == nullptr) return true;
  OVX_V_HANDLE render = nullptr;
  CHECK(OVX_V_Render_Create_MCU(&render, window, OVX_V_RENDER_MODE_10_MCU));
  CHECK(OVX_V_Render_AddStream_MCU(render, end.decoder));
  CHECK(OVX_V_Render_Start_MCU(render));
  return true;
}

bool StartRecording(const Options& o, const Endpoint& end, OVX_V_HANDLE& recorder) {
  if (o.record.empty()) return true;
  OVX_V_RECORDER_PARAMS_MCU params{};
  params.bVideoOnly = 1;
  if (o.record.size() >= sizeof(params.cFileName)) {
    std::fprintf(stderr, "ovx_call: the record path is longer than %zu bytes\n", sizeof(params.cFileName) - 1);
    return false;
  }
  std::memcpy(params.cFileName, o.record.c_str(), o.record.size());
  params.uiMaxFileSize = 2000u * 1024 * 1024;
  params.hVideoChannel = end.decoder;
  CHECK(OVX_V_Recorder_Create_MCU(&recorder));
  CHECK(OVX_V_Recorder_SetParams_MCU(recorder, &params));
  CHECK(OVX_V_Engine_SetMsgCallback_MCU(0, OVX_V_MSG_RECORDER_609_MCU, recorder, OnRecordFailure));
  CHECK(OVX_V_Recorder_Start_MCU(recorder));
  return true;
}

}  // namespace call
