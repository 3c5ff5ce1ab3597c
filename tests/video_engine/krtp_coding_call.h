#pragma once
// A KRTP call of real pictures through the whole engine road: the encoder object with its coding module and
// the built-in H.264 encoder, the KRTP channels and connections, lossy links both ways in simulated time, and
// the decoder channel's frame decoder with the built-in decoder. What the receiving end shows is read from its
// decoded pictures, each of which carries its own number in a row of blocks.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "support/simulated_clock.h"
#include "support/simulated_link.h"
#include "support/test_pictures.h"
#include "video_coding/codec_binding.h"
#include "video_coding/video_coding.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/common/i420_frame.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/krtp/krtp_transport_factory.h"
#include "video_engine/managers/vcm_coding.h"

namespace ovx_engine {
namespace krtp_coding_call {

// The set-up cannot go on without it: says what failed and ends the program.
inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "krtp coding call: %s failed\n", what);
  std::abort();
}

// Each picture's number, bit by bit, as dark or light 16 x 16 blocks along the top of its luma: coarse
// enough that coding leaves it readable.
inline constexpr int kNumberBits = 12;
inline constexpr int kBlock = 16;

inline void StampNumber(uint8_t* luma, int stride, uint32_t number) {
  for (int bit = 0; bit < kNumberBits; ++bit) {
    const uint8_t value = (number >> bit) & 1 ? 235 : 16;
    for (int y = 0; y < kBlock; ++y) std::memset(luma + y * stride + bit * kBlock, value, kBlock);
  }
}

inline uint32_t ReadNumber(const uint8_t* luma, int stride) {
  uint32_t number = 0;
  for (int bit = 0; bit < kNumberBits; ++bit) {
    uint32_t sum = 0;
    for (int y = 4; y < 12; ++y)
      for (int x = 4; x < 12; ++x) sum += luma[y * stride + bit * kBlock + x];
    if (sum / 64 >= 128) number |= 1u << bit;
  }
  return number;
}

// Packets a channel's sender writes, taken by the call each millisecond.
struct Wire : PacketTransport {
  int32_t SendRtp(int32_t, const uint8_t* packet, uint32_t length) override {
    std::lock_guard lock(mutex);
    packets.emplace_back(packet, packet + length);
    return static_cast<int32_t>(length);
  }
  int32_t SendRtcp(int32_t, const uint8_t* packet, uint32_t length) override {
    std::lock_guard lock(mutex);
    packets.emplace_back(packet, packet + length);
    return static_cast<int32_t>(length);
  }
  std::deque<std::vector<uint8_t>> Take() {
    std::lock_guard lock(mutex);
    std::deque<std::vector<uint8_t>> taken;
    taken.swap(packets);
    return taken;
  }
  std::mutex mutex;
  std::deque<std::vector<uint8_t>> packets;
};

// The numbers of the pictures the receiving end decoded, with the time of each.
struct Shown : DataHook {
  explicit Shown(const Clock& clock) : clock(clock) {}
  int32_t OnHookData(DataHookFrameInfo* info) override {
    if (info->width >= kNumberBits * kBlock && info->height >= kBlock) {
      pictures.emplace_back(ReadNumber(info->data, info->width), clock.NowMs());
    }
    return 0;
  }
  const Clock& clock;
  std::vector<std::pair<uint32_t, int64_t>> pictures;
};

// What the receiving end showed of the pictures sent: each picture shown once at most, the time from its
// hand-over to the encoder to its decoding, and the gaps without a picture from `from_ms` on.
struct Figures {
  size_t sent = 0, shown = 0;
  double latency_mean_ms = 0, latency_p50_ms = 0, latency_p95_ms = 0;
  int64_t longest_gap_ms = 0;
  int freezes = 0;  // gaps above the freeze limit
};

inline bool IsRtcp(std::span<const uint8_t> p) {
  return p.size() >= 2 && ((p[1] >= 192 && p[1] <= 207) || p[0] == 0x01);
}

class Call {
 public:
  // `protect`: the protection kind of the send and receive parameters; the forward link carries media and
  // the sender's reports, the backward link the receiver's reports.
  Call(uint32_t protect, ovx_test::LinkConfig forward, ovx_test::LinkConfig back, uint32_t seed)
      : forward_(clock_, seed, forward), back_(clock_, seed + 1, back), factory_(clock_, nullptr, Options()) {
    ovx_test::BindH264Encoder();
    ovx_test::BindH264Decoder();
    alice_encoder_ = NewChannel(0, false, ChannelDataType::kRtpAndRtcp);
    alice_reports_ = NewChannel(1, true, ChannelDataType::kRtcpOnly);
    bob_reports_ = NewChannel(2, false, ChannelDataType::kRtcpOnly);
    bob_decoder_ = NewChannel(3, true, ChannelDataType::kRtpAndRtcp);
    alice_encoder_->sender().RegisterSendTransport(&alice_wire_);
    bob_reports_->sender().RegisterSendTransport(&bob_wire_);
    OVX_V_NetATE_SEND_PARAMS_STRU send{};
    send.ucPayloadType = 96;
    send.uiMaxPktLen = 1200;
    send.eProtectType = protect;
    send.eCodecType = 1;
    send.uiLocalRtpSSRC = 0x1111;
    send.uiLocalRtcpSSRC = 0x2222;
    T(*alice_encoder_).SetSendParams(send);
    OVX_V_NetATE_RECV_PARAMS_STRU recv{};
    recv.uiPayloadType = 96;
    recv.eCodecType = 1;
    recv.eProtectType = protect;
    T(*bob_decoder_).SetRecvParams(recv);
    Require(factory_.CreateConnection(0, alice_connection_) == 0, "the send connection");
    Require(factory_.CreateConnection(1, bob_connection_) == 0, "the receive connection");
    Require(factory_.AddConnectionStream(0, 1, 0, alice_connection_) == 0, "the send stream");
    Require(factory_.AddConnectionStream(2, 3, 1, bob_connection_) == 0, "the receive stream");
    T(*alice_encoder_).SetSending(true);
    bob_decoder_->decoded().decoded_hook.Set(&shown_);
  }
  ~Call() {
    bob_decoder_->decoded().decoded_hook.Clear();
    if (encoder_) {
      alice_reports_->RegisterSendEncoder(nullptr);
      encoder_->StopEncoding();
      encoder_->DetachChannel(alice_encoder_.get());
    }
  }

  // `svc_layers` 0: plain H.264; 1 to 3: the SVC codec types, whose encoder writes a prefix unit before
  // each slice, in that many temporal layers.
  void Start(uint16_t width, uint16_t height, uint32_t kbps, uint32_t svc_layers = 0) {
    encoder_ = std::make_unique<ViEEncoder>(0, 0, 1, clock_, alice_encoder_.get());
    encoder_->SetCodingModule(std::make_unique<VcmEncoderCoding>(
        *encoder_, VideoCodingModule::Create(0, kVcmSendChannel, clock_), 1, nullptr));
    encoder_->AttachChannel(alice_encoder_.get(), alice_encoder_->transport());
    VideoCodec codec;
    codec.codecType = svc_layers != 0 ? kVideoCodecH264Svc : kVideoCodecH264;
    std::strcpy(codec.plName, "H264");
    codec.plType = 96;
    codec.width = width;
    codec.height = height;
    codec.startBitrate = kbps;
    codec.maxBitrate = kbps * 2;
    codec.minBitrate = 50;
    codec.maxFramerate = 30;
    codec.keyFrameInterval = 100;  // seconds: key frames only when asked for
    codec.codecSpecific.H264.profile = 66;
    codec.codecSpecific.H264.keyInterval = kNoPeriodicKeyFrames;
    codec.codecSpecific.H264.refNum = 1;
    codec.codecSpecific.H264.peakRatio = 2.0f;
    codec.codecSpecific.H264.shortTermRefFrmCnt = 1;
    codec.codecSpecific.H264.svcExtension = svc_layers != 0 ? 1 : 0;
    codec.codecSpecific.H264.scalePNum = svc_layers == 3 ? 3 : svc_layers == 2 ? 1 : 0;
    Require(encoder_->SetEncoder(codec) == 0, "the encoder");
    Require(encoder_->WithModule([](VideoCodingModule& module) { return module.SetSessionStarting(1); }, -1) == 0,
            "the session start");
    alice_reports_->RegisterSendEncoder(encoder_.get());
    decoder_ = std::make_unique<KrtpFrameDecoder>(*bob_decoder_, T(*bob_decoder_),
                                                  VideoCodingModule::Create(3, kVcmReceiveChannel, clock_), 1, nullptr);
    VideoCodec receive;
    receive.codecType = svc_layers != 0 ? kVideoCodecH264DecAlt : kVideoCodecH264Dec;
    std::strcpy(receive.plName, "H264");
    receive.plType = 96;
    receive.width = width;
    receive.height = height;
    Require(decoder_->RegisterReceiveCodec(receive) == 0, "the receive codec");
  }

  // One picture in; 33 ms of the call run (packets across the links, decoding on the far side).
  void SendPicture(int width, int height, uint32_t number) {
    const ovx_test::I420Picture picture = ovx_test::TestScene(width, height).Picture(static_cast<int>(number));
    VideoFrame frame;
    Require(ResizeI420(frame, width, height), "the picture");
    std::memcpy(frame.Buffer(), picture.y.data(), picture.y.size());
    std::memcpy(frame.Buffer() + picture.y.size(), picture.u.data(), picture.u.size());
    std::memcpy(frame.Buffer() + picture.y.size() + picture.u.size(), picture.v.data(), picture.v.size());
    StampNumber(frame.Buffer(), width, number);
    frame.SetRenderTime(clock_.NowMs());
    sent_at_[number] = clock_.NowMs();
    int32_t motion = -1;
    const uint64_t before = encoder_->frames_sent();
    encoder_->DeliverFrame(0, frame, &motion);
    // The coding module encodes on a thread of its own: the simulated clock moves on only once the picture
    // has gone out (a picture the rate control drops counts as sent too).
    for (int wait = 0; wait < 100000 && encoder_->frames_sent() == before; ++wait) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (int ms = 0; ms < 33; ++ms) Step();
  }
  void Drain(int ms) {
    for (int i = 0; i < ms; ++i) Step();
  }

  Figures Measure(int64_t from_ms, int64_t freeze_ms, int64_t until_ms) const {
    Figures f;
    f.sent = sent_at_.size();
    std::set<uint32_t> shown;
    std::vector<double> latencies;
    int64_t last = from_ms;
    for (const auto& [number, at_ms] : shown_.pictures) {
      const auto sent = sent_at_.find(number);
      if (sent == sent_at_.end() || !shown.insert(number).second) continue;
      latencies.push_back(static_cast<double>(at_ms - sent->second));
      if (at_ms < from_ms) continue;
      f.longest_gap_ms = std::max(f.longest_gap_ms, at_ms - last);
      if (at_ms - last > freeze_ms) ++f.freezes;
      last = at_ms;
    }
    f.longest_gap_ms = std::max(f.longest_gap_ms, until_ms - last);
    f.shown = shown.size();
    if (!latencies.empty()) {
      double sum = 0;
      for (double l : latencies) sum += l;
      f.latency_mean_ms = sum / static_cast<double>(latencies.size());
      std::sort(latencies.begin(), latencies.end());
      f.latency_p50_ms = latencies[latencies.size() / 2];
      f.latency_p95_ms = latencies[latencies.size() * 95 / 100];
    }
    return f;
  }
  int64_t now_ms() const { return clock_.NowMs(); }
  // The next `n` media packets never reach the link: the call's first ones, its parameter sets among them.
  void LoseMediaPackets(int n) { media_to_lose_ = n; }
  uint32_t key_frames() const {
    ChrEncoderStatistics stats;
    encoder_->GetChrEncoderStatistics(stats);
    return stats.key_frames;
  }

 private:
  static KrtpModeOptions Options() {
    KrtpModeOptions options;
    options.run_threads = false;  // the call drives the connections on its simulated clock
    options.with_coding = false;  // the call makes the encoder's and the decoder's coding itself
    return options;
  }
  static ViEKrtpChannel& T(ViEChannel& channel) { return static_cast<ViEKrtpChannel&>(*channel.transport()); }
  std::unique_ptr<ViEChannel> NewChannel(int32_t id, bool decoder, ChannelDataType type) {
    ChannelConfig config;
    config.channel_id = id;
    config.decoder = decoder;
    config.data_type = type;
    auto channel = std::make_unique<ViEChannel>(config, clock_, nullptr);
    channel->SetTransport(decoder ? factory_.CreateReceive(*channel, type) : factory_.CreateSend(*channel, type));
    channel->Init();
    return channel;
  }

  void Step() {
    for (const std::vector<uint8_t>& p : alice_wire_.Take()) {
      if (!IsRtcp(p) && media_to_lose_ > 0) {
        --media_to_lose_;
        continue;
      }
      forward_.Send(p);
    }
    for (const std::vector<uint8_t>& p : bob_wire_.Take()) back_.Send(p);
    clock_.AdvanceMs(1);
    forward_.Deliver([&](std::span<const uint8_t> p, int64_t) {
      if (IsRtcp(p)) {
        bob_decoder_->receiver().InsertRTCPPacket(p.data(), static_cast<uint32_t>(p.size()));
      } else {
        bob_decoder_->receiver().InsertRTPPacket(p.data(), static_cast<uint32_t>(p.size()));
      }
    });
    back_.Deliver([&](std::span<const uint8_t> p, int64_t) {
      alice_reports_->receiver().InsertRTCPPacket(p.data(), static_cast<uint32_t>(p.size()));
    });
    if (auto c = factory_.connections().GetConnection(ConnectionType::kSend, alice_connection_)) c->KrtpProcess();
    if (auto c = factory_.connections().GetConnection(ConnectionType::kReceive, bob_connection_)) c->KrtpProcess();
    if (decoder_) decoder_->Decode(0);
  }

  ovx_test::SimulatedClock clock_;
  ovx_test::SimulatedLink forward_, back_;
  VieKrtpChannelManager factory_;
  std::unique_ptr<ViEChannel> alice_encoder_, alice_reports_, bob_reports_, bob_decoder_;
  uint32_t alice_connection_ = 0, bob_connection_ = 0;
  Wire alice_wire_, bob_wire_;
  Shown shown_{clock_};
  std::unique_ptr<ViEEncoder> encoder_;
  std::unique_ptr<KrtpFrameDecoder> decoder_;
  std::map<uint32_t, int64_t> sent_at_;
  int media_to_lose_ = 0;
};

}  // namespace krtp_coding_call
}  // namespace ovx_engine
