// The set-up of a call in --mode krtp: two KRTP connections, one for each direction, relayed by the
// application.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "call_setup.h"
#include "relay.h"

namespace call {

std::atomic<uint32_t> link_estimate_kbps{0};

namespace {

// The SSRCs of the two sending ends; any non-zero values distinct from each other do.
constexpr uint32_t kMediaSsrc = 0x4F565801;
constexpr uint32_t kReportSsrc = 0x4F565802;
// The receiving connection's estimate: where it starts at the least (the connection's own start), and the
// bounds it stays within, whatever the call's rate.
constexpr uint32_t kStartEstimateKbps = 2000;
constexpr uint32_t kMinEstimateKbps = 64;
constexpr uint32_t kMaxEstimateKbps = 8000;

int32_t OVX_V_CALL OnBandwidth(uint64_t, int32_t, void* data) {
  if (data != nullptr) link_estimate_kbps.store(static_cast<const OVX_V_BWE_CHANGE_MSG*>(data)->uiBandwidth);
  return 0;
}

}  // namespace

bool SetUpKrtp(const Options& o, Endpoint& alice, Endpoint& bob, KrtpCall& call) {
  CHECK(OVX_V_Encoder_Create_MCU(&alice.encoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU));
  CHECK(OVX_V_Decoder_Create_MCU(&call.report_decoder, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU));
  CHECK(OVX_V_Decoder_Create_MCU(&bob.decoder, 1, OVX_V_DATATYPE_RTP_RTCP_MCU));
  CHECK(OVX_V_Encoder_Create_MCU(&call.report_encoder, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU));
  OVX_V_DEC_PARAMS_MCU dec = DecoderParams(o);
  CHECK(OVX_V_Decoder_SetParams_MCU(bob.decoder, &dec));
  if (!SetEncoderParams(o, alice.encoder, kKrtpMaxPacket)) return false;
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  CHECK(OVX_V_Encoder_SetRtcpParams_MCU(alice.encoder, &rtcp));
  CHECK(OVX_V_Encoder_SetRtcpParams_MCU(call.report_encoder, &rtcp));
  // Each sending end names its streams, as any application does: the sender counts a receiver report only
  // when its report block names the sender's own SSRC, and without one its protection shares run blind.
  OVX_V_SSRC_PARAMS_MCU media_ssrc{};
  media_ssrc.uiRtpLocalSSRC = kMediaSsrc;
  media_ssrc.uiRtcpLocalSSRC = kMediaSsrc;
  CHECK(OVX_V_Encoder_SetLocalSSRC_MCU(alice.encoder, &media_ssrc));
  OVX_V_SSRC_PARAMS_MCU report_ssrc{};
  report_ssrc.uiRtpLocalSSRC = kReportSsrc;
  report_ssrc.uiRtcpLocalSSRC = kReportSsrc;
  CHECK(OVX_V_Encoder_SetLocalSSRC_MCU(call.report_encoder, &report_ssrc));
  CHECK(OVX_V_Encoder_SetPktCallBack_MCU(alice.encoder, 0, OnForwardPacket));
  CHECK(OVX_V_Encoder_SetPktCallBack_MCU(call.report_encoder, 0, OnBackwardPacket));
  CHECK(OVX_V_Encoder_Connect_MCU(alice.encoder, call.report_decoder));
  CHECK(OVX_V_Encoder_Connect_MCU(call.report_encoder, bob.decoder));
  CHECK(OVX_V_Connection_Create_MCU(&call.send_connection, 0));
  CHECK(OVX_V_Connection_Create_MCU(&call.receive_connection, 1));
  CHECK(OVX_V_Connection_AddStream_MCU(call.send_connection, 0, alice.encoder, call.report_decoder));
  CHECK(OVX_V_Connection_AddStream_MCU(call.receive_connection, 1, call.report_encoder, bob.decoder));
  // The estimate is the sender's whole rate, of which resends and FEC take their shares before the encoder
  // gets the rest: it starts at the rate the call asks for (left alone it starts at 2000 kbit/s, and its first
  // report pulls a faster sender down to that), as NetATE's sender does; a start above the link costs more than
  // the room it would give the repair.
  const uint32_t media_kbps = o.start_bitrate != 0 ? std::min(o.start_bitrate, o.bitrate) : o.bitrate;
  OVX_V_BWE_PARAMS_MCU bwe{};
  bwe.uiBWEBitRate = std::max(kStartEstimateKbps, media_kbps);
  bwe.uiBWEMinBitRate = kMinEstimateKbps;
  bwe.uiBWEMaxBitRate = std::max(kMaxEstimateKbps, 2 * o.bitrate);
  bwe.uiConnectionId = call.receive_connection;
  bwe.uiConnectionType = 1;
  CHECK(OVX_V_Engine_SetBWEParam_MCU(&bwe));
  // The bandwidth event of a connection names it by its number in place of a handle.
  const auto connection = reinterpret_cast<OVX_V_HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<uintptr_t>(call.receive_connection));
  CHECK(OVX_V_Engine_SetMsgCallback_MCU(0, OVX_V_MSG_BWE_CHANGE_MCU, connection, OnBandwidth));
  CHECK(OVX_V_Capture_Create_MCU(&alice.capture, nullptr, 0));
  CHECK(OVX_V_Capture_Connect_MCU(alice.capture, alice.encoder));
  CHECK(OVX_V_Capture_Start_MCU(alice.capture));
  return true;
}

bool StartKrtp(const Endpoint& alice, const Endpoint& bob, const KrtpCall& call) {
  CHECK(OVX_V_Decoder_Start_MCU(bob.decoder));
  CHECK(OVX_V_Decoder_Start_MCU(call.report_decoder));
  CHECK(OVX_V_Encoder_Start_MCU(call.report_encoder));
  CHECK(OVX_V_Encoder_Start_MCU(alice.encoder));
  return true;
}

}  // namespace call
