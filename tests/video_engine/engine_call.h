#pragma once
// A call of real pictures through the whole engine, in either transport mode: an engine made as an
// application makes it (its module thread, the channel manager's sending and decoding threads, the coding
// module and the built-in H.264 codecs; in the KRTP mode also the connections' own threads), an external
// capture device on an encoder channel and a decoder channel, joined by lossy links with delay that run in
// real time on a thread of their own. What the receiving end shows is read from the decoded pictures, each
// of which carries its own number in a row of blocks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "support/test_pictures.h"
#include "system_wrappers/clock.h"
#include "video_coding/codec_binding.h"
#include "video_engine/interfaces/video_engine.h"
#include "video_engine/interfaces/vie_base.h"
#include "video_engine/interfaces/vie_capture.h"
#include "video_engine/interfaces/vie_codec.h"
#include "video_engine/interfaces/vie_network.h"
#include "video_engine/krtp/vie_connection.h"
#include "video_engine/krtp_coding_call.h"

namespace ovx_engine {
namespace engine_call {

using krtp_coding_call::Figures;
using krtp_coding_call::IsRtcp;
using krtp_coding_call::ReadNumber;

enum class Mode { kNetate, kKrtp };

// The set-up cannot go on without it: says what failed and ends the program.
inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "engine call: %s failed\n", what);
  std::abort();
}
using krtp_coding_call::StampNumber;

inline int64_t NowMs() { return RealClock().NowMs(); }

// Both directions of the call: packets written by one channel reach the other after the link's delay,
// each lost with the link's chance. Delivery runs on the link's own thread, as a network's would: an
// application transport must not call back into the engine from the send callback.
class Links {
 public:
  // `by_content`: a packet's kind is read from its bytes, not from the callback it came by (a KRTP stack
  // writes its RTCP through either).
  Links(ViENetwork* network, int32_t to_sender, int32_t decoder, double loss, int64_t delay_ms, uint32_t seed,
        bool by_content)
      : network_(network),
        to_sender_(to_sender),
        decoder_(decoder),
        loss_(loss),
        delay_ms_(delay_ms),
        by_content_(by_content),
        rng_(seed) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Links() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // What a channel writes; `to_decoder` names the direction.
  struct End : PacketTransport {
    End(Links& links, bool to_decoder) : links(links), to_decoder(to_decoder) {}
    int32_t SendRtp(int32_t, const uint8_t* packet, uint32_t length) override {
      return links.Put(to_decoder, false, packet, length);
    }
    int32_t SendRtcp(int32_t, const uint8_t* packet, uint32_t length) override {
      return links.Put(to_decoder, true, packet, length);
    }
    Links& links;
    bool to_decoder;
  };
  End forward{*this, true}, back{*this, false};

 private:
  struct Packet {
    int64_t due_ms;
    uint64_t order;
    bool to_decoder, rtcp;
    std::vector<uint8_t> bytes;
    bool operator>(const Packet& o) const { return due_ms != o.due_ms ? due_ms > o.due_ms : order > o.order; }
  };
  int32_t Put(bool to_decoder, bool rtcp, const uint8_t* packet, uint32_t length) {
    if (by_content_) rtcp = IsRtcp(std::span<const uint8_t>(packet, length));
    {
      std::lock_guard lock(mutex_);
      if (loss_ > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < loss_) return static_cast<int32_t>(length);
      queue_.push({NowMs() + delay_ms_, order_++, to_decoder, rtcp, std::vector<uint8_t>(packet, packet + length)});
    }
    wake_.notify_one();
    return static_cast<int32_t>(length);
  }
  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const int64_t wait = queue_.top().due_ms - NowMs();
      if (wait > 0) {
        wake_.wait_for(lock, std::chrono::milliseconds(wait));
        continue;
      }
      Packet p = queue_.top();
      queue_.pop();
      lock.unlock();
      const int32_t channel = p.to_decoder ? decoder_ : to_sender_;
      const int32_t length = static_cast<int32_t>(p.bytes.size());
      if (p.rtcp) {
        network_->ReceivedRTCPPacket(channel, p.bytes.data(), length);
      } else {
        network_->ReceivedRTPPacket(channel, p.bytes.data(), length);
      }
      lock.lock();
    }
  }

  ViENetwork* network_;
  const int32_t to_sender_, decoder_;
  const double loss_;
  const int64_t delay_ms_;
  const bool by_content_;
  std::mt19937 rng_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::priority_queue<Packet, std::vector<Packet>, std::greater<Packet>> queue_;
  uint64_t order_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// The numbers of the decoded pictures, with the time of each.
struct Shown : DataHook {
  int32_t OnHookData(DataHookFrameInfo* info) override {
    if (info->data && info->width >= krtp_coding_call::kNumberBits * krtp_coding_call::kBlock &&
        info->height >= krtp_coding_call::kBlock) {
      std::lock_guard lock(mutex);
      pictures.emplace_back(ReadNumber(info->data, info->width), NowMs());
    }
    return 0;
  }
  std::mutex mutex;
  std::vector<std::pair<uint32_t, int64_t>> pictures;
};

class Call {
 public:
  // `protect`: the protection kind of both ends; `loss` and `delay_ms` hold for each direction.
  Call(Mode mode, uint32_t protect, double loss, int64_t delay_ms, uint32_t seed, int width, int height, uint32_t kbps,
       int fps)
      : mode_(mode), width_(width), height_(height), fps_(fps) {
    ovx_test::BindH264Encoder();
    ovx_test::BindH264Decoder();
    SetNetAdaptMode(mode == Mode::kKrtp ? kNetAdaptKrtp : 0);
    engine_ = VideoEngine::Create();
    Require(engine_ != nullptr, "the engine");
    base_ = ViEBase::GetInterface(engine_);
    capture_ = ViECapture::GetInterface(engine_);
    codec_ = ViECodec::GetInterface(engine_);
    network_ = ViENetwork::GetInterface(engine_);
    Require(base_->Init() == 0, "the engine's start");
    Require(base_->CreateChannel(enc_, ChannelDataType::kRtpAndRtcp) == 0, "the encoder channel");
    Require(base_->CreateDecChannel(dec_, ChannelDataType::kRtpAndRtcp) == 0, "the decoder channel");
    // The receiver's reports go back on a channel of the receiving end paired with its decoder channel, and
    // reach the sender's report channel paired with its encoder channel, as between two endpoints.
    Require(base_->CreateChannel(reports_out_, ChannelDataType::kRtcpOnly) == 0, "the receiver's report channel");
    Require(base_->CreateDecChannel(reports_in_, ChannelDataType::kRtcpOnly) == 0, "the sender's report channel");
    OVX_V_NetATE_SEND_PARAMS_STRU send{};
    base_->GetNetATESendParam(enc_, send);
    send.eCodecType = 1;
    send.eProtectType = protect;
    send.eH264RtpType = 1;
    send.uiMaxPktLen = 1200;
    send.ucPayloadType = 96;
    send.uiCurBandWidth = kbps;
    Require(base_->SetNetATESendParam(enc_, send) == 0, "the send parameters");
    OVX_V_NetATE_RECV_PARAMS_STRU receive{};
    receive.eCodecType = 1;
    receive.uiPayloadType = 96;
    receive.eProtectType = protect;
    Require(base_->SetNetATERecvParam(dec_, receive) == 0, "the receive parameters");
    if (mode == Mode::kNetate) {
      Require(base_->SetNetATERecvParam(reports_in_, receive) == 0, "the report receive parameters");
      send.uiLocalRtpSSRC = send.uiLocalRtcpSSRC = 0x2222;
      Require(base_->SetNetATESendParam(reports_out_, send) == 0, "the report send parameters");
    }
    Require(capture_->AllocateExternalCaptureDevice(capture_id_, external_) == 0, "the capture device");
    Require(capture_->ConnectCaptureDevice(capture_id_, enc_) == 0, "the capture connection");
    VideoCodec codec;
    codec.codecType = kVideoCodecH264;
    std::strcpy(codec.plName, "H264");
    codec.plType = 96;
    codec.width = static_cast<uint16_t>(width);
    codec.height = static_cast<uint16_t>(height);
    codec.maxFramerate = static_cast<uint8_t>(fps);
    codec.startBitrate = kbps;
    codec.maxBitrate = kbps * 2;
    codec.minBitrate = 50;
    codec.keyFrameInterval = 100;  // seconds: key frames only when asked for
    codec.codecSpecific.H264.profile = 66;
    codec.codecSpecific.H264.keyInterval = kNoPeriodicKeyFrames;
    codec.codecSpecific.H264.refNum = 1;
    codec.codecSpecific.H264.peakRatio = 2.0f;
    codec.codecSpecific.H264.shortTermRefFrmCnt = 1;
    Require(codec_->SetSendCodec(enc_, codec, false, 0) == 0, "the send codec");
    Require(codec_->SetSessionStarting(enc_, 1) == 0, "the session start");
    VideoCodec decode;
    decode.codecType = kVideoCodecH264Dec;
    std::strcpy(decode.plName, "H264");
    decode.plType = 96;
    decode.width = static_cast<uint16_t>(width);
    decode.height = static_cast<uint16_t>(height);
    Require(codec_->SetReceiveCodec(dec_, decode) == 0, "the receive codec");
    Require(codec_->RegisterDecodedDataI420Hook(dec_, &shown_) == 0, "the decoded hook");
    links_ = std::make_unique<Links>(network_, reports_in_, dec_, loss, delay_ms, seed, mode == Mode::kKrtp);
    Require(network_->RegisterSendTransport(enc_, links_->forward) == 0, "the encoder's transport");
    Require(network_->RegisterSendTransport(reports_out_, links_->back) == 0, "the receiver's transport");
    // The decoder channels take packets from the application too; what they write themselves goes nowhere.
    Require(network_->RegisterSendTransport(dec_, nowhere_) == 0, "the decoder's transport");
    Require(network_->RegisterSendTransport(reports_in_, nowhere_) == 0, "the sender's report transport");
    Require(base_->StartReceive(dec_) == 0, "receiving");
    Require(base_->StartReceive(reports_in_) == 0, "receiving reports");
    Require(base_->StartSend(reports_out_, ChannelDataType::kRtcpOnly) == 0, "sending reports");
    Require(base_->StartSend(enc_, ChannelDataType::kRtpAndRtcp) == 0, "sending");
    Require(base_->ConnectEncDecChannel(enc_, reports_in_) == 0, "the sender's pairing");
    Require(base_->ConnectEncDecChannel(reports_out_, dec_) == 0, "the receiver's pairing");
    if (mode == Mode::kKrtp) {
      // Each direction is a stream of a connection: the sender's on a send connection, the receiver's on a
      // receive connection, each carried by an encoder-side and a decoder-side channel.
      Require(base_->CreateConnection(0, send_connection_) == 0, "the send connection");
      Require(base_->CreateConnection(1, receive_connection_) == 0, "the receive connection");
      Require(base_->AddConnectionStream(enc_, reports_in_, 0, send_connection_) == 0, "the send stream");
      Require(base_->AddConnectionStream(reports_out_, dec_, 1, receive_connection_) == 0, "the receive stream");
      // The receiving connection estimates the link; the application hands the estimate to the sender's
      // stream, which paces by it.
      EngineNotify notify;
      notify.fn = &Call::OnBandwidth;
      notify.handle = this;
      Require(base_->RegisterConnectionBandwidthNotifyCallback(receive_connection_, notify) == 0,
              "the bandwidth callback");
    }
    Require(capture_->StartCapture(capture_id_) == 0, "capturing");
    key_frames_before_ = EncoderStats().key_frames;
    coded_before_ = EncoderStats().frames_encoded;
  }
  ~Call() {
    codec_->DeregisterDecodedDataI420Hook(dec_);
    capture_->StopCapture(capture_id_);
    base_->StopSend(enc_);
    base_->StopSend(reports_out_);
    base_->StopReceive(dec_);
    base_->StopReceive(reports_in_);
    if (mode_ == Mode::kKrtp) {
      base_->RegisterConnectionBandwidthNotifyCallback(receive_connection_, EngineNotify{});
      base_->RemoveConnectionStream(reports_out_, dec_, 1, receive_connection_);
      base_->RemoveConnectionStream(enc_, reports_in_, 0, send_connection_);
      base_->DeleteConnection(1, receive_connection_);
      base_->DeleteConnection(0, send_connection_);
    }
    network_->DeregisterSendTransport(enc_);
    network_->DeregisterSendTransport(reports_out_);
    network_->DeregisterSendTransport(dec_);
    network_->DeregisterSendTransport(reports_in_);
    links_.reset();
    capture_->ReleaseCaptureDevice(capture_id_);
    base_->DeleteChannel(reports_in_);
    base_->DeleteChannel(reports_out_);
    base_->DeleteChannel(dec_);
    base_->DeleteChannel(enc_);
    base_->Release();
    capture_->Release();
    codec_->Release();
    network_->Release();
    VideoEngine* engine = engine_;
    VideoEngine::Delete(engine);
  }

  // `count` numbered pictures handed to the capture device at the call's frame rate, in real time.
  void SendPictures(int count) {
    CaptureCapability cap;
    cap.width = width_;
    cap.height = height_;
    ovx_test::TestScene scene(width_, height_);
    std::vector<uint8_t> frame;
    const auto period = std::chrono::microseconds(1000000 / fps_);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      const ovx_test::I420Picture picture = scene.Picture(i);
      frame.assign(picture.y.begin(), picture.y.end());
      frame.insert(frame.end(), picture.u.begin(), picture.u.end());
      frame.insert(frame.end(), picture.v.begin(), picture.v.end());
      StampNumber(frame.data(), width_, static_cast<uint32_t>(i));
      cap.data_length = static_cast<uint32_t>(frame.size());
      std::this_thread::sleep_until(next);
      next += period;
      if (const uint32_t estimate = estimate_kbps_.exchange(0); estimate != 0)
        base_->SetNETATERecvTMMBR(reports_in_, kAssignedTmmbr, estimate);
      sent_at_[static_cast<uint32_t>(i)] = NowMs();
      capture_->ViECaptureIncomingFrame(capture_id_, frame.data(), cap);
    }
  }
  void Drain(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  int64_t now_ms() const { return NowMs(); }
  // The key frames of this call: the encoder's count goes on from where earlier calls in the process left it.
  uint32_t key_frames() { return EncoderStats().key_frames - key_frames_before_; }
  // The pictures the encoder coded in this call: a picture it never coded cannot be shown.
  uint32_t coded() { return EncoderStats().frames_encoded - coded_before_; }

  // The pictures the decoder channel decoded, shown or not.
  uint64_t delivered() {
    ChrDecoderStatistics stats;
    codec_->GetChrDecoderStatistics(dec_, stats);
    return stats.frames_decoded;
  }

  // As the KRTP call measures: each picture shown once at most, its latency from the hand-over to the
  // capture device to its decoding, and the gaps without a picture from `from_ms` on.
  Figures Measure(int64_t from_ms, int64_t freeze_ms, int64_t until_ms) {
    std::vector<std::pair<uint32_t, int64_t>> pictures;
    {
      std::lock_guard lock(shown_.mutex);
      pictures = shown_.pictures;
    }
    Figures f;
    f.sent = sent_at_.size();
    std::set<uint32_t> shown;
    std::vector<double> latencies;
    int64_t last = from_ms;
    for (const auto& [number, at_ms] : pictures) {
      const auto sent = sent_at_.find(number);
      if (sent == sent_at_.end() || at_ms < sent->second || !shown.insert(number).second) continue;
      latencies.push_back(static_cast<double>(at_ms - sent->second));
      if (at_ms < from_ms) continue;
      f.longest_gap_ms = std::max(f.longest_gap_ms, at_ms - last);
      if (at_ms - last > freeze_ms) ++f.freezes;
      last = at_ms;
    }
    f.longest_gap_ms = std::max(f.longest_gap_ms, until_ms - last);
    f.shown = shown.size();
    if (!latencies.empty()) {
      std::sort(latencies.begin(), latencies.end());
      f.latency_p50_ms = latencies[latencies.size() / 2];
      f.latency_p95_ms = latencies[latencies.size() * 95 / 100];
      double sum = 0;
      for (double l : latencies) sum += l;
      f.latency_mean_ms = sum / static_cast<double>(latencies.size());
    }
    return f;
  }

 private:
  static constexpr int32_t kAssignedTmmbr = 102;  // the rate an application assigns to the sender's stream

  // Called on a connection's thread: the call's own thread passes the estimate on.
  static int32_t OnBandwidth(void* handle, uint64_t, int32_t, void* data) {
    if (handle != nullptr && data != nullptr) {
      static_cast<Call*>(handle)->estimate_kbps_.store(
          static_cast<const ConnectionBandwidthRecord*>(data)->bandwidth_kbps);
    }
    return 0;
  }
  ChrEncoderStatistics EncoderStats() {
    ChrEncoderStatistics stats;
    codec_->GetChrEncoderStatistics(enc_, stats);
    return stats;
  }

  const Mode mode_;
  const int width_, height_, fps_;
  uint32_t key_frames_before_ = 0, coded_before_ = 0;
  VideoEngine* engine_ = nullptr;
  ViEBase* base_ = nullptr;
  ViECapture* capture_ = nullptr;
  ViECodec* codec_ = nullptr;
  ViENetwork* network_ = nullptr;
  int32_t enc_ = -1, dec_ = -1, reports_out_ = -1, reports_in_ = -1, capture_id_ = -1;
  uint32_t send_connection_ = 0, receive_connection_ = 0;
  std::atomic<uint32_t> estimate_kbps_{0};
  ViEExternalCapture* external_ = nullptr;
  Shown shown_;
  struct Nowhere : PacketTransport {
    int32_t SendRtp(int32_t, const uint8_t*, uint32_t length) override { return static_cast<int32_t>(length); }
    int32_t SendRtcp(int32_t, const uint8_t*, uint32_t length) override { return static_cast<int32_t>(length); }
  } nowhere_;
  std::unique_ptr<Links> links_;
  std::map<uint32_t, int64_t> sent_at_;
};

}  // namespace engine_call
}  // namespace ovx_engine
