// The whole road with the real coding module and the built-in H.264 encoder and decoder: the engine as the
// interface layer makes it, 640x480 pictures in, RGBA pictures out of the second channel over UDP.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "netate/netate.h"
#include "road_helpers.h"
#include "support/wait.h"
#include "video_coding/codec_binding.h"
#include "video_coding/send/generic_encoder.h"
#include "video_coding/video_codec.h"
#include "video_engine/interfaces/video_engine.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"

namespace ovx_engine {
namespace {

TEST(RealCodecRoad, PicturesAreEncodedSentDecodedAndHooked) {
  // The interface layer binds the codec libraries' entries once a process; here the test does.
  ovx_test::BindH264Encoder();
  ovx_test::BindH264Decoder();
  VideoEngine* engine = VideoEngine::Create();
  ASSERT_NE(engine, nullptr);
  ViEBase* base = ViEBase::GetInterface(engine);
  ViECapture* capture = ViECapture::GetInterface(engine);
  ViECodec* codec = ViECodec::GetInterface(engine);
  ViENetwork* network = ViENetwork::GetInterface(engine);
  ViERTP_RTCP* rtp_rtcp = ViERTP_RTCP::GetInterface(engine);
  ASSERT_EQ(base->Init(), 0);
  int32_t enc = -1, dec = -1, capture_id = -1;
  ASSERT_EQ(base->CreateChannel(enc, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(base->CreateDecChannel(dec, ChannelDataType::kRtpAndRtcp), 0);
  OVX_V_NetATE_SEND_PARAMS_STRU send{};
  base->GetNetATESendParam(enc, send);
  send.eCodecType = 1;
  send.eProtectType = 30;
  send.eH264RtpType = 1;
  send.uiMaxPktLen = 1200;
  send.ucPayloadType = 96;
  send.uiCurBandWidth = 1500;
  ASSERT_EQ(base->SetNetATESendParam(enc, send), 0);
  OVX_V_NetATE_RECV_PARAMS_STRU receive{};
  receive.eCodecType = 1;
  receive.uiPayloadType = 96;
  receive.eProtectType = 30;
  ASSERT_EQ(base->SetNetATERecvParam(dec, receive), 0);

  VideoCodec send_codec;
  send_codec.codecType = kVideoCodecH264;
  std::strcpy(send_codec.plName, "H264");
  send_codec.plType = 96;
  send_codec.width = 640;
  send_codec.height = 480;
  send_codec.startBitrate = 800;
  send_codec.maxBitrate = 1500;
  send_codec.minBitrate = 100;
  send_codec.maxFramerate = 30;
  send_codec.codecSpecific.H264.profile = 66;
  send_codec.codecSpecific.H264.keyInterval = kNoPeriodicKeyFrames;
  send_codec.codecSpecific.H264.refNum = 1;
  send_codec.codecSpecific.H264.peakRatio = 2.0f;
  send_codec.codecSpecific.H264.shortTermRefFrmCnt = 1;
  ASSERT_EQ(codec->SetSendCodec(enc, send_codec, false, 0), 0);
  // The statistics' thresholds reach the coding module as the record the application gave; it applies them
  // to the encoder it makes for the first picture.
  ChrEncoderParams chr_encoder;
  chr_encoder.encode_over_time_ms = 777;
  chr_encoder.encode_delay_over_time_ms = 40;
  ASSERT_EQ(codec->SetChrEncoderParams(enc, chr_encoder), 0);
  EXPECT_EQ(codec->SetChrEncoderParams(dec, chr_encoder), -1);  // no encoder there
  ChrDecoderParams chr_decoder;
  chr_decoder.decode_over_time_ms = 5000;
  EXPECT_EQ(codec->SetChrDecoderParams(dec, chr_decoder), 0);
  EXPECT_EQ(codec->SetChrDecoderParams(4000, chr_decoder), -1);
  codec->SetSessionStarting(enc, 1);
  VideoCodec receive_codec;
  receive_codec.codecType = kVideoCodecH264Dec;
  std::strcpy(receive_codec.plName, "H264");
  receive_codec.plType = 96;
  receive_codec.width = 640;
  receive_codec.height = 480;
  ASSERT_EQ(codec->SetReceiveCodec(dec, receive_codec), 0);

  Counter rgba;
  ASSERT_EQ(codec->RegisterDecodedDataRgbaHook(dec, &rgba), 0);
  SizeEvents sizes;
  EngineNotify notify;
  notify.fn = &SizeEvents::OnEvent;
  notify.handle = &sizes;
  ASSERT_EQ(base->RecvDecoderFrameChgCallback(dec, notify), 0);
  // The decoder's stall and codec events, and the sender's stream id carried in a header extension.
  DecoderEvents events;
  ASSERT_EQ(codec->RegisterDecoderFreeze(dec, &events), 0);
  ASSERT_EQ(codec->RegisterDecoderPtChg(dec, &events), 0);
  EngineNotify stream_notify;
  stream_notify.fn = &DecoderEvents::OnStreamEvent;
  stream_notify.handle = &events;
  stream_notify.user_id = 9;
  ASSERT_EQ(base->RecvStreamIdChangeCallback(dec, stream_notify), 0);
  ASSERT_EQ(base->RecvStreamChangeCallback(dec, stream_notify), 0);
  constexpr uint64_t kStreamId = 0x0102030405060708;
  ASSERT_EQ(base->SetNetATERtpExtHeader(enc, true), 0);
  ASSERT_EQ(base->SetNetATERTPExtHeadStreamID(enc, 107, 5, kStreamId, 0), 0);
  ASSERT_EQ(base->SetNETATERecvRTPExtHeadStreamID(dec, 104, 5), 0);
  std::mt19937 random(std::random_device{}());
  uint16_t port = 0;
  for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
    const uint16_t candidate = static_cast<uint16_t>(20000 + 2 * (random() % 20000));
    if (network->SetLocalReceiver(dec, candidate, candidate + 1, "127.0.0.1") == 0) port = candidate;
  }
  ASSERT_NE(port, 0);
  // From source ports of its own: without them the first packet would bind the destination port number, which
  // the receiver holds.
  bool destination_set = false;
  for (int attempt = 0; attempt < 50 && !destination_set; ++attempt) {
    const uint16_t source = static_cast<uint16_t>(20000 + 2 * (random() % 20000));
    destination_set = source != port &&
                      network->SetSendDestination(enc, "127.0.0.1", nullptr, port, port + 1, source, source + 1) == 0;
  }
  ASSERT_TRUE(destination_set);
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(capture->AllocateExternalCaptureDevice(capture_id, external), 0);
  ASSERT_EQ(capture->ConnectCaptureDevice(capture_id, enc), 0);
  ASSERT_EQ(base->StartReceive(dec), 0);
  ASSERT_EQ(base->StartSend(enc, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(capture->StartCapture(capture_id), 0);
  Counter packets;
  ASSERT_EQ(network->RegisterRecvDataHook(dec, &packets), 0);
  Counter coded;
  ASSERT_EQ(codec->RegisterDecodingDataHook(dec, &coded), 0);

  // A moving gradient, so that the encoder has something to code.
  std::vector<uint8_t> picture(640 * 480 * 3 / 2, 128);
  CaptureCapability cap;
  cap.width = 640;
  cap.height = 480;
  cap.data_length = static_cast<uint32_t>(picture.size());
  int frame = 0;
  // Until `done` holds, however slow the machine; the checks that follow say what did not happen.
  auto feed_until = [&](auto done) {
    ovx_test::WaitUntil([&] {
      if (done()) return true;
      for (uint32_t y = 0; y < 480; ++y) {
        for (uint32_t x = 0; x < 640; ++x) picture[y * 640 + x] = static_cast<uint8_t>((x + y + 4 * frame) & 0xFF);
      }
      capture->ViECaptureIncomingFrame(capture_id, picture.data(), cap);
      ++frame;
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
      return false;
    });
  };
  // Both ends report what their coding modules did; the statistics may trail the hook by a picture.
  ChrDecoderStatistics decoded;
  ChrEncoderStatistics encoded;
  feed_until([&] {
    return rgba.count() >= 5 && codec->GetChrDecoderStatistics(dec, decoded) == 0 && decoded.frames_decoded >= 5 &&
           codec->GetChrEncoderStatistics(enc, encoded) == 0 && encoded.frames_encoded >= 5 &&
           encoded.frames_delivered >= 5;
  });
  EXPECT_GE(rgba.count(), 5u);
  EXPECT_EQ(EncodeIntervalThreshold(), 777u);
  ASSERT_EQ(codec->GetChrDecoderStatistics(dec, decoded), 0);
  EXPECT_GE(decoded.frames_decoded, 5u);
  EXPECT_EQ(decoded.decode_width, 640u);
  ASSERT_EQ(codec->GetChrEncoderStatistics(enc, encoded), 0);
  EXPECT_GE(encoded.frames_encoded, 5u);
  EXPECT_EQ(encoded.encode_width, 640u);
  EXPECT_EQ(encoded.encode_height, 480u);
  EXPECT_EQ(encoded.max_bitrate_kbps, 1500u);
  EXPECT_GE(encoded.frames_delivered, 5u);
  ViECodec::CurrentEncoderInfo current;
  ASSERT_EQ(codec->GetCurEncInfo(enc, 0, current), 0);
  EXPECT_EQ(current.width, 640u);
  EXPECT_EQ(current.codec_type, 6);  // a software frame
  // A pause of the sender is a stall of the decoder, reported once pictures come again. The pause starts only
  // once the decoder has drained what was sent, so a slow machine cannot decode into it.
  {
    using Clock = std::chrono::steady_clock;
    const auto give_up = Clock::now() + ovx_test::kHangGuard;
    size_t seen = rgba.count();
    auto quiet_since = Clock::now();
    while (Clock::now() - quiet_since < std::chrono::milliseconds(300) && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (rgba.count() != seen) {
        seen = rgba.count();
        quiet_since = Clock::now();
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t before_pause = rgba.count();
  feed_until([&] { return rgba.count() >= before_pause + 3 && events.longest_freeze_ms.load() > 0; });
  EXPECT_GE(events.longest_freeze_ms.load(), 400);
  EXPECT_EQ(events.payload_type_changes.load(), 1);  // the first decoder of the run
  EXPECT_EQ(events.stream_ids.load(), 1);
  EXPECT_EQ(events.stream_changes.load(), 1);
  EXPECT_EQ(events.last_stream_id.load(), kStreamId);
  EXPECT_EQ(events.stream_width.load(), 640u);
  if (rgba.count() > 0) {
    std::lock_guard lock(rgba.mutex);
    EXPECT_EQ(rgba.lengths.front(), 1228800u);
  }
  EXPECT_EQ(sizes.count.load(), 1);
  // The encoder's statistics come from the coding module that encoded the pictures and from its own intake.
  ChrEncoderStatistics sent_stats;
  ASSERT_EQ(codec->GetChrEncoderStatistics(enc, sent_stats), 0);
  EXPECT_EQ(sent_stats.encode_width, 640u);
  EXPECT_EQ(sent_stats.encode_height, 480u);
  EXPECT_GE(sent_stats.frames_encoded, 5u);
  EXPECT_GE(sent_stats.frames_delivered, sent_stats.frames_encoded);
  EXPECT_GE(sent_stats.key_frames, 1u);
  EXPECT_EQ(sent_stats.max_bitrate_kbps, 1500u);
  EXPECT_GT(sent_stats.current_bitrate_kbps, 0u);
  EXPECT_LE(sent_stats.min_bitrate_kbps, 100u);
  network->DeregisterRecvDataHook(dec);
  codec->DeregisterDecodingDataHook(dec);
  // The decoded pictures went through the decoding-data hook as coded data first, and the decoder's counters
  // reach the statistics.
  EXPECT_GE(coded.count(), 5u);
  ChrDecoderStatistics stats;
  ASSERT_EQ(codec->GetChrDecoderStatistics(dec, stats), 0);
  EXPECT_GE(stats.frames_decoded, 5u);
  EXPECT_GE(stats.key_frames_decoded, 1u);
  // The transport's rates, measured over a second, reach the network statistics of both sides.
  NetStatus sent, received;
  feed_until([&] {
    EXPECT_EQ(rtp_rtcp->GetSendNetStatus(enc, 0, sent), 0);
    EXPECT_EQ(rtp_rtcp->GetRecvNetStatus(dec, 0, received), 0);
    return sent.bitrate_kbps > 0 && received.bitrate_kbps > 0;
  });
  EXPECT_GT(sent.bitrate_kbps, 0u);
  EXPECT_GT(received.bitrate_kbps, 0u);
  {
    // The first media packet carries the key frame's parameter sets or its IDR slice. The hook sees RTCP too:
    // its packet types 200-206 sit where RTP has the marker and payload type.
    std::lock_guard lock(packets.mutex);
    const auto media = std::find_if(packets.payloads.begin(), packets.payloads.end(),
                                    [](const auto& p) { return p.size() >= 12 && (p[1] < 200 || p[1] > 206); });
    ASSERT_NE(media, packets.payloads.end());
    const std::vector<uint8_t>& first = *media;
    size_t offset = 12 + 4 * (first[0] & 0x0F);
    if (first[0] & 0x10) offset += 4 + 4 * ((first[offset + 2] << 8) | first[offset + 3]);
    ASSERT_LT(offset + 3, first.size());
    int nal = first[offset] & 0x1F;
    if (nal == 28) nal = first[offset + 1] & 0x1F;  // a fragment
    if (nal == 24) nal = first[offset + 3] & 0x1F;  // an aggregate
    EXPECT_TRUE(nal == 5 || nal == 7 || nal == 8) << "NAL type " << nal;
  }

  codec->DeregisterDecodedDataRgbaHook(dec);
  codec->DeregisterDecoderFreeze(dec);
  codec->DeregisterDecoderPtChg(dec);
  base->StopSend(enc);
  base->StopReceive(dec);
  capture->ReleaseCaptureDevice(capture_id);
  base->Release();
  capture->Release();
  codec->Release();
  network->Release();
  rtp_rtcp->Release();
  ASSERT_TRUE(VideoEngine::Delete(engine));
}

}  // namespace
}  // namespace ovx_engine
