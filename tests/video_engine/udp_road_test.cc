// Pictures pushed into a capturer come out of a second channel: the real NetATE transport over real UDP on
// loopback, and the same road with SRTP. A stand-in coder writes each picture's size into a small Annex-B
// frame and a stand-in decoder turns completed frames back into pictures of that size, so that everything
// between the two is the engine's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "road_helpers.h"
#include "support/wait.h"
#include "system_wrappers/clock.h"
#include "udp_transport/udp_transport.h"
#include "video_engine/channel/decode_road.h"
#include "video_engine/channel/vie_channel.h"
#include "video_engine/encoder/vie_encoder.h"
#include "video_engine/interfaces/engine_impl.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_encryption.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/interfaces/vie_rtp_rtcp.h"
#include "video_engine/managers/netate_transport.h"
#include "video_engine/network/udp_socket_transport.h"

namespace ovx_engine {
namespace {

constexpr uint32_t kCodedBytes = 3000;

// Writes the picture's size after an IDR or non-IDR NAL header; key frames on request and at the start.
class SizeCoder : public EncoderCoding {
 public:
  explicit SizeCoder(ViEEncoder& encoder) : encoder_(encoder) {}
  int32_t RegisterSendCodec(VideoCodec&) override { return 0; }
  int32_t Encode(const VideoFrame& picture) override {
    const bool key = key_next_.exchange(false);
    // A key frame starts at its parameter sets (640x480 baseline), as a real encoder's does.
    static constexpr uint8_t kSps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x01, 0xEC, 0x80};
    static constexpr uint8_t kPps[] = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    std::vector<uint8_t> frame;
    if (key) {
      frame.insert(frame.end(), std::begin(kSps), std::end(kSps));
      frame.insert(frame.end(), std::begin(kPps), std::end(kPps));
    }
    const uint8_t slice[] = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)};
    frame.insert(frame.end(), std::begin(slice), std::end(slice));
    frame.resize(kCodedBytes, 0x3C);
    // The picture's size rides near the frame's end, before a non-zero byte (trailing zeros are not kept).
    const uint32_t w = PictureWidth(picture), h = PictureHeight(picture);
    std::memcpy(&frame[kCodedBytes - 9], &w, 4);
    std::memcpy(&frame[kCodedBytes - 5], &h, 4);
    frame[kCodedBytes - 1] = 0x3C;
    EncodedFrameInfo info;
    info.frame_type = key ? 3 : 4;
    info.time_stamp = time_stamp_ += 3000;
    info.width = w;
    info.height = h;
    return encoder_.SendData(frame.data(), kCodedBytes, info);
  }
  int32_t RequestKeyFrame() override {
    key_next_.store(true);
    return 0;
  }
  int32_t StopEncoding() override { return 0; }

 private:
  ViEEncoder& encoder_;
  std::atomic<bool> key_next_{true};
  uint32_t time_stamp_ = 0;
};

// Takes completed frames out of the channel's NetATE receive object.
class SizeDecoder : public FrameDecoder {
 public:
  SizeDecoder(ViEChannel& channel, NetateChannelTransport& transport) : channel_(channel), transport_(transport) {}
  int32_t Decode(uint32_t) override {
    uint32_t size = 0, second = 0;
    ovx_v_netate::NetATEFrameOut out{};
    {
      std::lock_guard lock(transport_.lock()->native());
      // As a decoder that read the SPS (4-bit frame_num) would tell.
      transport_.GetRecvNetATE()->Recv_GetFrameSize(&size, 4, &second);
      if (size == 0 || size > buffer_.size()) return -1;
      uint32_t capacity = static_cast<uint32_t>(buffer_.size());
      transport_.GetRecvNetATE()->Recv_GetFrame(buffer_.data(), &capacity, &out, 0);
      size = capacity;
    }
    if (size < 16) return -1;
    if (frames_.fetch_add(1) == 0) first_type_.store(out.uiFrameType);
    uint32_t w = 0, h = 0;
    std::memcpy(&w, &buffer_[size - 9], 4);
    std::memcpy(&h, &buffer_[size - 5], 4);
    if (!ResizeI420(picture_, w, h)) return -1;
    // As the coding module does, the decoder's size report comes before the picture.
    channel_.DecoderFrameChange(w, h);
    return channel_.decoded().OnDecoded(picture_);
  }
  void SetStopRequest(bool) override {}
  void ResetDecoder() override {}
  static inline std::atomic<int> frames_{0};
  static inline std::atomic<uint32_t> first_type_{0};

 private:
  ViEChannel& channel_;
  NetateChannelTransport& transport_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(1 << 20);
  VideoFrame picture_;
};

class LoopFactory : public VieNetateChannelManager {
 public:
  using VieNetateChannelManager::VieNetateChannelManager;
  std::unique_ptr<EncoderCoding> CreateEncoderCoding(ViEEncoder& encoder, int32_t) override {
    return std::make_unique<SizeCoder>(encoder);
  }
  std::unique_ptr<FrameDecoder> CreateFrameDecoder(ViEChannel& channel, ChannelTransport& transport, int32_t) override {
    return std::make_unique<SizeDecoder>(channel, static_cast<NetateChannelTransport&>(transport));
  }
};

// Packets of the encoder channel, recorded and carried to the decoder channel from a thread of their own:
// an application transport must not call back into the engine from the send callback.
class Tap : public PacketTransport {
 public:
  Tap(ViENetwork* network, int32_t channel) : network_(network), channel_(channel) {
    thread_ = std::thread([this] { Carry(); });
  }
  ~Tap() override {
    {
      std::lock_guard lock(mutex);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  int32_t SendRtp(int32_t, const uint8_t* packet, uint32_t length) override { return Queue(packet, length, false); }
  int32_t SendRtcp(int32_t, const uint8_t* packet, uint32_t length) override { return Queue(packet, length, true); }

  std::mutex mutex;
  std::vector<std::vector<uint8_t>> rtp;

 private:
  int32_t Queue(const uint8_t* packet, uint32_t length, bool rtcp) {
    {
      std::lock_guard lock(mutex);
      if (!rtcp) rtp.emplace_back(packet, packet + length);
      queue_.push_back({rtcp, std::vector<uint8_t>(packet, packet + length)});
    }
    wake_.notify_one();
    return static_cast<int32_t>(length);
  }
  void Carry() {
    std::unique_lock lock(mutex);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      auto [rtcp, packet] = std::move(queue_.front());
      queue_.erase(queue_.begin());
      lock.unlock();
      const int32_t length = static_cast<int32_t>(packet.size());
      if (rtcp) {
        network_->ReceivedRTCPPacket(channel_, packet.data(), length);
      } else {
        network_->ReceivedRTPPacket(channel_, packet.data(), length);
      }
      lock.lock();
    }
  }
  ViENetwork* network_;
  const int32_t channel_;
  std::condition_variable wake_;
  std::vector<std::pair<bool, std::vector<uint8_t>>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

template <class Pred>
bool WaitFor(Pred pred) {
  return ovx_test::WaitUntil(pred);
}

class UdpRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SizeDecoder::frames_.store(0);
    EngineParts parts;
    parts.clock = &RealClock();
    parts.transport = std::make_unique<LoopFactory>(RealClock());
    parts.sockets = &UdpSocketTransport::Create;
    engine_ = CreateVideoEngine(std::move(parts));
    base_ = ViEBase::GetInterface(engine_);
    capture_ = ViECapture::GetInterface(engine_);
    codec_ = ViECodec::GetInterface(engine_);
    network_ = ViENetwork::GetInterface(engine_);
    encryption_ = ViEEncryption::GetInterface(engine_);
    ASSERT_EQ(base_->Init(), 0);
    ASSERT_EQ(base_->CreateChannel(enc_, ChannelDataType::kRtpAndRtcp), 0);
    ASSERT_EQ(base_->CreateDecChannel(dec_, ChannelDataType::kRtpAndRtcp), 0);
    OVX_V_NetATE_SEND_PARAMS_STRU send{};
    base_->GetNetATESendParam(enc_, send);
    send.eCodecType = 1;
    send.eProtectType = 30;
    send.eH264RtpType = 1;
    send.uiMaxPktLen = 1200;
    send.ucPayloadType = 96;
    send.uiCurBandWidth = 2000;
    ASSERT_EQ(base_->SetNetATESendParam(enc_, send), 0);
    OVX_V_NetATE_RECV_PARAMS_STRU receive{};
    receive.eCodecType = 1;
    receive.uiPayloadType = 96;
    receive.eProtectType = 30;
    ASSERT_EQ(base_->SetNetATERecvParam(dec_, receive), 0);
    ASSERT_EQ(capture_->AllocateExternalCaptureDevice(capture_id_, external_), 0);
    ASSERT_EQ(capture_->ConnectCaptureDevice(capture_id_, enc_), 0);
    VideoCodec codec;
    codec.codecType = kVideoCodecH264;
    std::strcpy(codec.plName, "H264");
    codec.plType = 96;
    codec.width = 640;
    codec.height = 480;
    codec.maxFramerate = 30;
    codec.startBitrate = codec.maxBitrate = 1000;
    ASSERT_EQ(codec_->SetSendCodec(enc_, codec, false, 0), 0);
    ASSERT_EQ(codec_->RegisterDecodedDataRgbaHook(dec_, &rgba_), 0);
    EngineNotify notify;
    notify.fn = &SizeEvents::OnEvent;
    notify.handle = &sizes_;
    ASSERT_EQ(base_->RecvDecoderFrameChgCallback(dec_, notify), 0);
  }
  void TearDown() override {
    codec_->DeregisterDecodedDataRgbaHook(dec_);
    base_->StopSend(enc_);
    base_->StopReceive(dec_);
    capture_->ReleaseCaptureDevice(capture_id_);
    base_->Release();
    capture_->Release();
    codec_->Release();
    network_->Release();
    encryption_->Release();
    VideoEngine* engine = engine_;
    ASSERT_TRUE(VideoEngine::Delete(engine));
  }
  // Pushes 640x480 pictures, at least `at_least` of them, until `done` holds; false if it never does (the
  // limit is only a hang guard).
  template <class Done>
  bool PushUntil(Done done, int at_least = 0) {
    std::vector<uint8_t> picture(640 * 480 * 3 / 2, 100);
    CaptureCapability cap;
    cap.width = 640;
    cap.height = 480;
    cap.data_length = static_cast<uint32_t>(picture.size());
    int pushed = 0;
    return ovx_test::WaitUntil([&] {
      if (pushed >= at_least && done()) return true;
      capture_->ViECaptureIncomingFrame(capture_id_, picture.data(), cap);
      ++pushed;
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
      return false;
    });
  }
  // Until the decoder channel's RGBA hook has seen `frames` of them.
  bool PushUntilDecoded(size_t frames) {
    return PushUntil([&] { return rgba_.count() >= frames; });
  }
  VideoEngineImpl* engine_ = nullptr;
  ViEBase* base_ = nullptr;
  ViECapture* capture_ = nullptr;
  ViECodec* codec_ = nullptr;
  ViENetwork* network_ = nullptr;
  ViEEncryption* encryption_ = nullptr;
  int32_t enc_ = -1, dec_ = -1, capture_id_ = -1;
  ViEExternalCapture* external_ = nullptr;
  Counter rgba_;
  SizeEvents sizes_;
};

// NetATE's rate and key-frame notifications carry only a user id: each transport's key finds its own
// application notification, the 64-bit key survives the sender's two-word form, and a removed key finds
// nothing.
TEST(NetateNotifyTableTest, KeysFindTheirOwnNotificationUntilRemoved) {
  struct Seen {
    static int32_t On(void* handle, uint64_t user_id, int32_t message, void* data) {
      auto* seen = static_cast<Seen*>(handle);
      seen->user_id = user_id;
      seen->message = message;
      seen->value = *static_cast<uint32_t*>(data);
      ++seen->calls;
      return 0;
    }
    uint64_t user_id = 0;
    int32_t message = 0;
    uint32_t value = 0;
    int calls = 0;
  };
  Seen first, second;
  const uint64_t a = NetateNotifyTable::Add(), b = NetateNotifyTable::Add();
  ASSERT_NE(a, b);
  NetateNotifyTable::Set(a, &NetateNotifyTable::Notifies::tmmbr, EngineNotify{&Seen::On, &first, 11});
  NetateNotifyTable::Set(b, &NetateNotifyTable::Notifies::key_frame, EngineNotify{&Seen::On, &second, 22});
  const uint32_t kbps = 640, reason = 3;
  NetateNotifyTable::OnSenderTmmbr(static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32), 409, &kbps);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.user_id, 11u);
  EXPECT_EQ(first.message, 409);
  EXPECT_EQ(first.value, 640u);
  NetateNotifyTable::OnRecvTmmbr(b, 408, &kbps);  // b has no rate notification
  NetateNotifyTable::OnForceKeyFrame(b, 304, &reason);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.message, 304);
  EXPECT_EQ(second.value, 3u);
  NetateNotifyTable::Remove(a);
  NetateNotifyTable::OnRecvTmmbr(a, 408, &kbps);
  EXPECT_EQ(first.calls, 1);
  NetateNotifyTable::Remove(b);
}

// The decoder receives on loopback and the encoder sends to it from source ports of its own (without them the
// first packet would bind the destination port number, which the receiver holds); false when no ports were
// free.
bool ConnectOverUdp(ViENetwork& network, int32_t enc, int32_t dec, uint16_t& port, uint16_t& source) {
  std::mt19937 random(std::random_device{}());
  port = 0;
  for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
    const uint16_t candidate = static_cast<uint16_t>(20000 + 2 * (random() % 20000));
    if (network.SetLocalReceiver(dec, candidate, candidate + 1, "127.0.0.1") == 0) port = candidate;
  }
  if (port == 0) return false;
  for (int attempt = 0; attempt < 50; ++attempt) {
    source = static_cast<uint16_t>(20000 + 2 * (random() % 20000));
    if (source != port &&
        network.SetSendDestination(enc, "127.0.0.1", nullptr, port, port + 1, source, source + 1) == 0)
      return true;
  }
  return false;
}

TEST_F(UdpRoadTest, PicturesCrossRealUdpThroughNetate) {
  uint16_t port = 0, source = 0;
  ASSERT_TRUE(ConnectOverUdp(*network_, enc_, dec_, port, source));
  ASSERT_EQ(base_->StartReceive(dec_), 0);
  ASSERT_EQ(base_->StartSend(enc_, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id_), 0);

  ASSERT_TRUE(PushUntilDecoded(5));
  EXPECT_EQ(SizeDecoder::first_type_.load(), 3u);  // the first frame is a key frame
  EXPECT_EQ(sizes_.count.load(), 1);               // one size event for one run of decoding
  {
    std::lock_guard lock(rgba_.mutex);
    EXPECT_EQ(rgba_.lengths.front(), 1228800u);
  }
}

SrtpParams Policy(const std::vector<uint8_t>& key, bool rtp, bool sender) {
  SrtpParams p;
  p.cipher_type = 1;
  p.cipher_key_len = 30;
  p.auth_type = 3;
  p.auth_key_len = 20;
  p.auth_tag_len = 10;
  p.key = key.data();
  p.rtp = rtp;
  p.sender = sender;
  p.replay_window = 128;
  return p;
}

// A context the SRTP library does not make (the null cipher takes no master key) fails the set with its own
// code, not one left over from an earlier call.
TEST_F(UdpRoadTest, AContextTheLibraryDoesNotMakeStoresItsOwnCode) {
  ASSERT_EQ(ViEEncryption::InitSrtp(), 0);
  std::vector<uint8_t> key(30, 7);
  SrtpParams policy = Policy(key, true, true);
  policy.cipher_type = 0;
  policy.cipher_key_len = 0;
  base_->LastError();
  EXPECT_EQ(encryption_->EnableSRTP(enc_, policy), -1);
  EXPECT_EQ(base_->LastError(), kViEEncryptionSrtpCreateFailed);
}

// The source a decoder names is the sender of what it took: a packet from another port that fails SRTP leaves
// it as it was.
TEST_F(UdpRoadTest, APacketThatFailsSrtpLeavesTheSourceAsItWas) {
  ASSERT_EQ(ViEEncryption::InitSrtp(), 0);
  std::vector<uint8_t> key(30);
  for (int i = 0; i < 30; ++i) key[i] = static_cast<uint8_t>(i * 5 + 1);
  for (bool rtp : {true, false}) {
    ASSERT_EQ(encryption_->EnableSRTP(enc_, Policy(key, rtp, true)), 0);
    ASSERT_EQ(encryption_->EnableSRTP(dec_, Policy(key, rtp, false)), 0);
  }
  uint16_t port = 0, source = 0;
  ASSERT_TRUE(ConnectOverUdp(*network_, enc_, dec_, port, source));
  ASSERT_EQ(base_->StartReceive(dec_), 0);
  ASSERT_EQ(base_->StartSend(enc_, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id_), 0);
  ASSERT_TRUE(PushUntilDecoded(3));
  ASSERT_EQ(base_->StopSend(enc_), 0);
  char ip[64] = {};
  uint16_t rtp = 0, rtcp = 0;
  ASSERT_EQ(network_->GetSourceInfo(dec_, rtp, rtcp, ip, sizeof ip), 0);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_EQ(rtp, source);

  ViERTP_RTCP* rtp_rtcp = ViERTP_RTCP::GetInterface(engine_);
  const auto failures = [&] {
    ChrReceiveStatistics stats;
    rtp_rtcp->GetChrRcvRtpRtcpStatistics(dec_, &stats);
    return stats.unprotect_failures;
  };
  const uint32_t before = failures();
  uint8_t threads = 1;
  auto forger = UdpTransport::Create(0x10009, threads);
  bool bound = false;
  for (uint16_t p = static_cast<uint16_t>(source + 10); p < source + 200 && !bound; p += 2)
    bound = forger->InitializeSourcePorts("127.0.0.1", p) == 0;
  ASSERT_TRUE(bound);
  ASSERT_EQ(forger->InitializeSendSockets("127.0.0.1", port), 0);
  std::vector<uint8_t> forged(80, 0x5A);
  forged[0] = 0x80;
  forged[1] = 96;
  ASSERT_EQ(forger->SendPacket(0, forged.data(), forged.size(), 0, 0, 0), 80);
  EXPECT_TRUE(WaitFor([&] { return failures() > before; }));
  rtp_rtcp->Release();
  ASSERT_EQ(network_->GetSourceInfo(dec_, rtp, rtcp, ip, sizeof ip), 0);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_EQ(rtp, source) << "the forger's packet failed SRTP";
}

class SrtpRoadTest : public UdpRoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SrtpRoadTest, ProtectedPacketsGrowByTagAndMkiAndAWrongKeyGivesNoPicture) {
  const bool right_key = GetParam();
  ASSERT_EQ(ViEEncryption::InitSrtp(), 0);
  std::vector<uint8_t> key(30), other(30);
  for (int i = 0; i < 30; ++i) key[i] = static_cast<uint8_t>(i * 5 + 1), other[i] = static_cast<uint8_t>(i * 3);
  const uint8_t mki[4] = {9, 8, 7, 6};
  uint8_t long_mki[17] = {};
  EXPECT_EQ(encryption_->EnableSRTPMKI(enc_, true, 17, long_mki, true), -1);  // refused, and left off
  for (bool rtp : {true, false}) {
    ASSERT_EQ(encryption_->EnableSRTP(enc_, Policy(key, rtp, true)), 0);
    ASSERT_EQ(encryption_->EnableSRTP(dec_, Policy(right_key ? key : other, rtp, false)), 0);
    ASSERT_EQ(encryption_->EnableSRTPMKI(enc_, rtp, 4, mki, true), 0);
    ASSERT_EQ(encryption_->EnableSRTPMKI(dec_, rtp, 4, mki, false), 0);
  }
  Tap tap(network_, dec_);
  Counter plain;
  ASSERT_EQ(network_->SetSendPreRecord(enc_, &plain), 0);
  ASSERT_EQ(network_->RegisterSendTransport(enc_, tap), 0);
  ASSERT_EQ(network_->SetReceiveType(dec_, 1, 0), 0);
  ASSERT_EQ(base_->StartReceive(dec_), 0);
  ASSERT_EQ(base_->StartSend(enc_, ChannelDataType::kRtpAndRtcp), 0);
  ASSERT_EQ(capture_->StartCapture(capture_id_), 0);

  if (right_key) {
    ASSERT_TRUE(PushUntilDecoded(3));
  } else {
    // However long the packets take to cross, none of them is decoded.
    ASSERT_TRUE(PushUntil(
        [&] {
          std::lock_guard lock(tap.mutex);
          return tap.rtp.size() >= 6;
        },
        60));
    EXPECT_EQ(rgba_.count(), 0u);
  }
  EXPECT_EQ(base_->StopSend(enc_), 0);
  network_->SetSendPreRecord(enc_, nullptr);
  network_->DeregisterSendTransport(enc_);
  std::lock_guard a(tap.mutex), b(plain.mutex);
  ASSERT_GE(tap.rtp.size(), 6u);
  // Each protected packet is 14 bytes longer than the packet with its sequence number and SSRC was before
  // protection, and none of that packet's payload is on the wire.
  size_t compared = 0;
  for (const auto& wire : tap.rtp) {
    for (const auto& clear : plain.payloads) {
      if (clear.size() < 28 || !std::equal(clear.begin() + 2, clear.begin() + 4, wire.begin() + 2) ||
          !std::equal(clear.begin() + 8, clear.begin() + 12, wire.begin() + 8)) {
        continue;
      }
      EXPECT_EQ(wire.size(), clear.size() + 14);
      EXPECT_EQ(std::search(wire.begin(), wire.end(), clear.end() - 16, clear.end()), wire.end());
      ++compared;
      break;
    }
  }
  EXPECT_GE(compared, 6u);
  if (!right_key) {
    EXPECT_EQ(rgba_.count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, SrtpRoadTest, ::testing::Values(true, false));

}  // namespace
}  // namespace ovx_engine
