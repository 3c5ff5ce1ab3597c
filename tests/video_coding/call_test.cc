// Real pictures through the coding module, the built-in H.264 encoder, NetATE and the built-in decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "codec_binding.h"
#include "netate/netate.h"
#include "support/simulated_clock.h"
#include "support/simulated_link.h"
#include "support/test_pictures.h"
#include "system_wrappers/recursive_mutex.h"
#include "system_wrappers/video_frame.h"
#include "video_coding/video_coding_impl.h"

namespace ovx_engine {
namespace {

using namespace ovx_v_netate;

constexpr uint8_t kPayloadType = 96;

int32_t GetSettings(void*, NetATEEncoderSettings* s) {
  *s = NetATEEncoderSettings{1500, 30, 360, 640};
  return 0;
}
int32_t SetSettings(void*, NetATEEncoderSettings, uint32_t) { return 0; }
int32_t KeyRequest(void* context);
int32_t Reserved() { return -1; }

// The packetiser side of the engine's encoder object: encoded frames go into the NetATE send object.
class Packetizer : public VCMPacketizationCallback {
 public:
  explicit Packetizer(OVXVideoSendNetATE& send) : send_(send) {}
  void TrafficShapingDrop(uint32_t* drop) override { *drop = 0; }
  int32_t DataConfDrop(uint32_t, uint32_t) override { return 0; }
  int32_t SendData(FrameType frame_type, uint8_t, uint32_t time_stamp, uint32_t extension, uint32_t, uint32_t,
                   const uint8_t* payload, uint16_t orientation, uint8_t, uint8_t, uint32_t length, uint32_t, uint32_t,
                   uint32_t* drop_request, uint32_t, uint32_t width, uint32_t height) override {
    NetATEFrameInfo info{static_cast<uint32_t>(frame_type), time_stamp, width, height, orientation, 0, 0};
    std::lock_guard<std::mutex> guard(lock_);
    ++frames_;
    cv_.notify_all();
    if (withhold_) return 0;
    const int32_t result = send_.Send_PutFrame(payload, length, info, extension, drop_request);
    bytes_ += length;
    if (frame_type == kVideoFrameKey) ++key_frames_;
    cv_.notify_all();
    return result == 0 ? 0 : -1;
  }
  bool WaitFor(uint64_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return cv_.wait_for(guard, std::chrono::seconds(120), [&] { return frames_ >= count; });
  }
  uint64_t bytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_;
  }
  uint64_t key_frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return key_frames_;
  }
  // Coded frames that never leave, as those coded while the sender pauses.
  void Withhold(bool withhold) {
    std::lock_guard<std::mutex> guard(lock_);
    withhold_ = withhold;
  }

 private:
  OVXVideoSendNetATE& send_;
  bool withhold_ = false;
  std::mutex lock_;
  std::condition_variable cv_;
  uint64_t frames_ = 0;
  uint64_t bytes_ = 0;
  uint64_t key_frames_ = 0;
};

struct Received {
  int width, height;
  uint32_t time_stamp;
  std::vector<uint8_t> data;
};

class Renderer : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(VideoFrame& frame) override {
    frames.push_back({frame.Width(), frame.Height(), frame.TimeStamp(),
                      std::vector<uint8_t>(frame.Buffer(), frame.Buffer() + frame.Length())});
    return 0;
  }
  std::vector<Received> frames;
};

class KeyRequests : public VCMFrameTypeCallback, public VCMDecoderIDRRequest {
 public:
  int32_t RequestKeyFrame(FrameType) override {
    ++count;
    return 0;
  }
  int32_t RequestIdr(std::optional<uint32_t>) override {
    ++count;
    return 0;
  }
  int count = 0;
};

class Call {
 public:
  // `protect`: NetATE's protection kind; the links carry media and reports forward and reports back.
  explicit Call(uint32_t link_kbps = 4000, uint32_t protect = 0, ovx_test::LinkConfig forward = {},
                ovx_test::LinkConfig back = {}, uint32_t seed = 7)
      : link_(clock_, seed, forward), back_link_(clock_, seed + 1, back) {
    ovx_test::BindH264Encoder();
    ovx_test::BindH264Decoder();
    _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, KeyRequest, &clock_, nullptr, Reserved};
    EXPECT_EQ(OVX_V_NetATE_Adapt_Create(this, &send_object_, &send_lock_, 0, &cb, 0), 0);
    EXPECT_EQ(OVX_V_NetATE_Adapt_Create(this, &recv_object_, &recv_lock_, 1, &cb, 0), 0);
    // The way back: the far side's reports leave with a send object paired with its receive object, and
    // reach a receive object paired with the sender's, which hands key-frame requests to the sender.
    EXPECT_EQ(OVX_V_NetATE_Adapt_Create(this, &back_send_object_, &back_send_lock_, 0, &cb, 0), 0);
    EXPECT_EQ(OVX_V_NetATE_Adapt_Create(this, &back_recv_object_, &back_recv_lock_, 1, &cb, 0), 0);
    OVX_V_NetATE_SEND_PARAMS_STRU p{};
    send().GetSendParams(&p);
    p.eCodecType = 1;
    p.eH264RtpType = 1;
    p.uiMaxPktLen = 1400;
    p.uiCurBandWidth = link_kbps;
    p.uiMaxBandWidth = 20000;
    p.uiMinBandWidth = 100;
    p.ucPayloadType = kPayloadType;
    p.uiARQMaxStorePktCount = 1000;
    p.eProtectType = protect;
    EXPECT_EQ(send().SetSendParams(&p), 0);
    send().SetSending(1);
    OVX_V_NetATE_RECV_PARAMS_STRU rp{};
    rp.eCodecType = 1;
    rp.uiPayloadType = kPayloadType;
    rp.uiCurBitRate = link_kbps;
    rp.uiMinBitRate = 100;
    rp.uiMaxBitRate = 20000;
    rp.eKeyFrameReqType = 1;
    rp.eProtectType = protect;
    EXPECT_EQ(recv().SetRecvParams(&rp), 0);
    EXPECT_EQ(back_recv().SetRecvParams(&rp), 0);
    EXPECT_EQ(back_send().SetSendParams(&p), 0);
    EXPECT_EQ(back_send().EnableRTCP(1), 0);
    EXPECT_EQ(send().EnableRTCP(1), 0);
    {
      std::lock_guard<RecursiveMutex> lock(recv().RecvLock());
      back_send().ConnectRecvNetATE(&recv());
    }
    {
      std::lock_guard<RecursiveMutex> lock(back_recv().RecvLock());
      send().ConnectRecvNetATE(&back_recv());
    }

    packetizer_ = std::make_unique<Packetizer>(send());
    sender_.InitializeSender();
    sender_.RegisterTransportCallback(packetizer_.get());
    receiver_.InitializeReceiver();
    VideoCodec receive;
    receive.codecType = kVideoCodecH264Dec;
    receive.plType = kPayloadType;
    receive.width = 2560;
    receive.height = 1440;
    EXPECT_EQ(receiver_.RegisterReceiveCodec(&receive, 1, 0), 0);
    receiver_.RegisterReceiveCallback(&renderer_);
    receiver_.RegisterFrameTypeCallback(&key_requests_);
    receiver_.RegisterDecoderIDRRequest(&key_requests_);
    receiver_.SetRecvNetATE(&recv(), &recv_lock_);
  }
  ~Call() {
    sender_.ReleaseEncoder();
    {
      std::lock_guard<RecursiveMutex> lock(recv().RecvLock());
      back_send().DisconnectRecvNetATE();
      recv().DisconnectSendNetATE();
    }
    {
      std::lock_guard<RecursiveMutex> lock(back_recv().RecvLock());
      send().DisconnectRecvNetATE();
      back_recv().DisconnectSendNetATE();
    }
    OVX_V_NetATE_Adapt_Delete(back_send_object_, back_send_lock_, 0);
    OVX_V_NetATE_Adapt_Delete(back_recv_object_, back_recv_lock_, 1);
    OVX_V_NetATE_Adapt_Delete(send_object_, send_lock_, 0);
    OVX_V_NetATE_Adapt_Delete(recv_object_, recv_lock_, 1);
  }

  void Start(uint16_t width, uint16_t height, uint32_t kbps) {
    VideoCodec codec;
    codec.codecType = kVideoCodecH264;
    codec.plType = kPayloadType;
    codec.width = width;
    codec.height = height;
    codec.startBitrate = kbps;
    codec.maxBitrate = kbps * 2;
    codec.maxFramerate = 30;
    codec.keyFrameInterval = 100;
    codec.codecSpecific.H264.profile = 66;
    codec.codecSpecific.H264.keyInterval = kNoPeriodicKeyFrames;
    codec.codecSpecific.H264.peakRatio = 2.0f;
    codec.codecSpecific.H264.refNum = 1;
    codec.codecSpecific.H264.maxWidth = 2560;
    codec.codecSpecific.H264.maxHeight = 1440;
    ASSERT_EQ(sender_.RegisterSendCodec(&codec, 1, 1400), 0);
    ASSERT_EQ(sender_.SetSessionStarting(1), 0);
  }
  void ChangeTo(uint16_t width, uint16_t height, uint32_t kbps) {
    VideoCodec change;
    change.width = width;
    change.height = height;
    change.maxFramerate = 30;
    change.sendBitrate = kbps;
    ASSERT_EQ(sender_.SetSendCodec(&change), 0);
  }

  // One picture in; 33 ms of the call run (packets across the link, decoding on the far side).
  void SendPicture(int width, int height, int index) {
    const ovx_test::TestScene scene(width, height);
    const ovx_test::I420Picture picture = scene.Picture(index);
    const uint32_t bytes = static_cast<uint32_t>(width * height * 3 / 2);
    VideoFrame frame;
    frame.VerifyAndAllocate(bytes);
    std::memcpy(frame.Buffer(), picture.y.data(), picture.y.size());
    std::memcpy(frame.Buffer() + picture.y.size(), picture.u.data(), picture.u.size());
    std::memcpy(frame.Buffer() + picture.y.size() + picture.u.size(), picture.v.data(), picture.v.size());
    frame.SetLength(bytes);
    frame.SetWidth(width);
    frame.SetHeight(height);
    const uint32_t ts = 90000 + 3000u * static_cast<uint32_t>(sent_);
    frame.SetTimeStamp(ts);
    sources_[ts] = picture;
    ASSERT_EQ(sender_.AddVideoFrame(frame, nullptr), 0);
    ++sent_;
    ASSERT_TRUE(packetizer_->WaitFor(sent_));  // the encoder works on its own thread
    for (int ms = 0; ms < 33; ++ms) Step();
  }
  void Drain(int ms) {
    for (int i = 0; i < ms; ++i) Step();
  }
  void Step() {
    clock_.AdvanceMs(1);
    uint8_t buffer[1500];
    uint32_t length = 0;
    for (int i = 0; i < 16; ++i) {
      send().Send_GetRTCP(buffer, &length, sizeof(buffer));
      if (length == 0) break;
      link_.Send(std::span<const uint8_t>(buffer, length));
    }
    for (int i = 0; i < 2000; ++i) {
      send().Send_GetRTP(buffer, &length);
      if (length == 0) break;
      link_.Send(std::span<const uint8_t>(buffer, length));
    }
    link_.Deliver([&](std::span<const uint8_t> packet, int64_t arrival) {
      if (IsRtcp(packet)) {
        uint32_t n = static_cast<uint32_t>(packet.size());
        recv().Recv_PutRTCP(packet.data(), &n);
      } else {
        recv().Recv_PutRTP(packet.data(), static_cast<uint32_t>(packet.size()), static_cast<uint32_t>(arrival), 0);
      }
    });
    receiver_.Decode(50u);
    for (int i = 0; i < 16; ++i) {
      back_send().Send_GetRTCP(buffer, &length, sizeof(buffer));
      if (length == 0) break;
      back_link_.Send(std::span<const uint8_t>(buffer, length));
    }
    back_link_.Deliver([&](std::span<const uint8_t> packet, int64_t) {
      uint32_t n = static_cast<uint32_t>(packet.size());
      back_recv().Recv_PutRTCP(packet.data(), &n);
    });
  }
  // The engine's encoder object takes a request up with its next picture.
  void OnKeyFrameRequest() {
    ++key_frame_requests_;
    sender_.FrameTypeRequest(kVideoFrameKey);
  }
  int key_frame_requests() const { return key_frame_requests_; }
  static bool IsRtcp(std::span<const uint8_t> p) {
    return p.size() >= 2 && ((p[1] >= 192 && p[1] <= 207) || p[0] == 0x01);
  }
  // Pictures sent that were rendered, each counted once.
  size_t PicturesShown() const {
    std::set<uint32_t> shown;
    for (const Received& r : renderer_.frames)
      if (sources_.count(r.time_stamp)) shown.insert(r.time_stamp);
    return shown.size();
  }

  // Mean luma PSNR of the decoded pictures of the given size against their sources.
  double MeanPsnr(int width, int height, int* count) {
    double sum = 0;
    *count = 0;
    for (const Received& r : renderer_.frames) {
      if (r.width != width || r.height != height) continue;
      auto it = sources_.find(r.time_stamp);
      if (it == sources_.end()) continue;
      sum += ovx_test::PlanePsnr(r.data.data(), width, it->second.y.data(), width, width, height);
      ++*count;
    }
    return *count == 0 ? 0.0 : sum / *count;
  }

  OVXVideoSendNetATE& send() { return *static_cast<OVXVideoSendNetATE*>(send_object_); }
  OVXVideoRecvNetATE& recv() { return *static_cast<OVXVideoRecvNetATE*>(recv_object_); }
  OVXVideoSendNetATE& back_send() { return *static_cast<OVXVideoSendNetATE*>(back_send_object_); }
  OVXVideoRecvNetATE& back_recv() { return *static_cast<OVXVideoRecvNetATE*>(back_recv_object_); }
  Packetizer& packetizer() { return *packetizer_; }
  Renderer& renderer() { return renderer_; }
  KeyRequests& key_requests() { return key_requests_; }
  VideoCodingModuleImpl& sender() { return sender_; }
  VideoCodingModuleImpl& receiver() { return receiver_; }
  ovx_test::SimulatedLink& link() { return link_; }

 private:
  ovx_test::SimulatedClock clock_;
  ovx_test::SimulatedLink link_, back_link_;
  void* send_object_ = nullptr;
  void* recv_object_ = nullptr;
  NetATELock* send_lock_ = nullptr;
  NetATELock* recv_lock_ = nullptr;
  void* back_send_object_ = nullptr;
  void* back_recv_object_ = nullptr;
  NetATELock* back_send_lock_ = nullptr;
  NetATELock* back_recv_lock_ = nullptr;
  int key_frame_requests_ = 0;
  std::unique_ptr<Packetizer> packetizer_;
  VideoCodingModuleImpl sender_{1, kVcmSendChannel, clock_};
  VideoCodingModuleImpl receiver_{2, kVcmReceiveChannel, clock_};
  Renderer renderer_;
  KeyRequests key_requests_;
  std::map<uint32_t, ovx_test::I420Picture> sources_;
  uint64_t sent_ = 0;
};

int32_t KeyRequest(void* context) {
  static_cast<Call*>(context)->OnKeyFrameRequest();
  return 0;
}

TEST(CodingCall, Call640x360) {
  Call call;
  call.Start(640, 360, 1500);
  for (int i = 0; i < 60; ++i) call.SendPicture(640, 360, i);
  int count = 0;
  const double psnr = call.MeanPsnr(640, 360, &count);
  EXPECT_GE(count, 55);
  // The scene's fine-detail band keeps the encoder near 30 dB at this rate; a wrong or damaged picture
  // lies far below.
  EXPECT_GT(psnr, 27.0);
  RecordProperty("psnr_640x360_x100", static_cast<int>(psnr * 100));
}

TEST(CodingCall, Call2560x1440) {
  Call call(16000);
  call.Start(2560, 1440, 8000);
  for (int i = 0; i < 12; ++i) call.SendPicture(2560, 1440, i);
  call.Drain(500);
  int count = 0;
  const double psnr = call.MeanPsnr(2560, 1440, &count);
  EXPECT_GE(count, 10);
  EXPECT_GT(psnr, 27.0);
  RecordProperty("psnr_2560x1440_x100", static_cast<int>(psnr * 100));
}

TEST(CodingCall, SizeAndRateChangeMidStream) {
  Call call;
  call.Start(640, 360, 1500);
  for (int i = 0; i < 30; ++i) call.SendPicture(640, 360, i);
  const uint64_t bytes_high = call.packetizer().bytes();
  call.ChangeTo(640, 360, 300);
  for (int i = 30; i < 90; ++i) call.SendPicture(640, 360, i);
  const uint64_t bytes_low = call.packetizer().bytes() - bytes_high;
  EXPECT_LT(bytes_low / 60, bytes_high / 30);  // a lower rate gives smaller frames
  const uint64_t keys = call.packetizer().key_frames();
  call.ChangeTo(1280, 720, 2500);
  for (int i = 90; i < 120; ++i) call.SendPicture(1280, 720, i);
  EXPECT_EQ(call.packetizer().key_frames(), keys + 1);  // the new size starts with a key frame
  int small = 0, large = 0;
  EXPECT_GT(call.MeanPsnr(640, 360, &small), 27.0);
  EXPECT_GT(call.MeanPsnr(1280, 720, &large), 27.0);
  EXPECT_GE(small, 85);
  EXPECT_GE(large, 28);
}

TEST(CodingCall, LossIsRepairedAtTheNextKeyFrame) {
  Call call;
  call.Start(640, 360, 300);
  for (int i = 0; i < 20; ++i) call.SendPicture(640, 360, i);
  const size_t before = call.renderer().frames.size();
  call.link().SetConfig(ovx_test::LinkConfig{.loss = 0.1});
  for (int i = 20; i < 40; ++i) call.SendPicture(640, 360, i);
  call.link().SetConfig(ovx_test::LinkConfig{});
  call.sender().FrameTypeRequest(kVideoFrameKey);
  const size_t during = call.renderer().frames.size();
  for (int i = 40; i < 70; ++i) call.SendPicture(640, 360, i);
  EXPECT_GE(call.renderer().frames.size(), during + 28);  // video resumed
  EXPECT_GT(during, before);
  int count = 0;
  EXPECT_GT(call.MeanPsnr(640, 360, &count), 24.0);
}

// Pictures that never reach the receiver leave it without its reference, with no packet missing: the receiver
// asks for a key frame itself, the request reaches the sender, and the pictures decode again from it (the
// encoder sends no key frame on its own).
TEST(CodingCall, AReceiverThatLostItsReferenceGetsAKeyFrame) {
  Call call;
  call.Start(640, 360, 800);
  // Past the second in which a requested key frame would be served by the first one.
  for (int i = 0; i < 40; ++i) call.SendPicture(640, 360, i);
  const uint64_t keys = call.packetizer().key_frames();
  EXPECT_EQ(call.key_frame_requests(), 0);
  call.packetizer().Withhold(true);
  for (int i = 40; i < 44; ++i) call.SendPicture(640, 360, i);
  call.packetizer().Withhold(false);
  const size_t during = call.renderer().frames.size();
  for (int i = 44; i < 104; ++i) call.SendPicture(640, 360, i);
  EXPECT_GE(call.key_frame_requests(), 1);
  EXPECT_GT(call.packetizer().key_frames(), keys);
  EXPECT_GE(call.renderer().frames.size(), during + 50);  // decoding resumed at once
}

// Retransmission carries a call from its very first packet on, as the engine runs it: the encoder rations its
// key frames, and a picture counts only when it is rendered (one decoded and dropped is lost).
TEST(CodingCall, RetransmissionCarriesTheCallFromItsFirstPacket) {
  const ovx_test::LinkConfig lossy{.loss = 0.2, .delay_ms = 50};
  Call call(4000, 20, lossy, lossy);
  call.Start(640, 360, 500);
  constexpr int kPictures = 150;
  for (int i = 0; i < kPictures; ++i) call.SendPicture(640, 360, i);
  call.Drain(1500);
  EXPECT_GE(static_cast<double>(call.PicturesShown()), 0.97 * kPictures);
}

}  // namespace
}  // namespace ovx_engine
