/*
 * Runs pictures from a sending coding module to a receiving one and records what the far side
 * renders, so that a test can measure latency, gaps and picture quality. A Call owns both modules,
 * a NetATE pair for media and forward reports, a second pair for the reports coming back, and a
 * simulated link each way. SendPicture hands a picture to the encoder, whose thread passes the
 * coded frame through the Packetizer into NetATE; Step then moves the simulated clock on by 1 ms,
 * carries packets over both links and decodes. A picture's time stamp ties its rendering to its
 * source and its hand-over time. Start or Begin must succeed before the first SendPicture.
 */
#pragma once
// A call of real pictures through the coding module, the built-in H.264 encoder, NetATE and the built-in
// decoder, over simulated links in simulated time: the engine's road of a picture without its threads.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "codec_binding.h"
#include "netate/netate.h"
#include "support/fixed_random_source.h"
#include "support/simulated_clock.h"
#include "support/simulated_link.h"
#include "support/test_pictures.h"
#include "support/wait.h"
#include "system_wrappers/recursive_mutex.h"
#include "system_wrappers/video_frame.h"
#include "video_coding/video_coding_impl.h"

namespace ovx_engine {
namespace coding_call {

using namespace ovx_v_netate;

// Has to be the same in NetATE's send and receive parameters and in the codecs registered on both
// modules, since the receiver picks its decoder by it. Its value also matters to IsRtcp.
inline constexpr uint8_t kPayloadType = 96;

// The set-up cannot go on without it: says what failed and ends the program.
inline void Require(bool ok, const char* what) {
  // The condition is an ordinary argument, so the call inside it runs in builds without assertions
  // too.
  if (ok) return;
  std::fprintf(stderr, "coding call: %s failed\n", what);
  std::abort();
}

// The answer is fixed and does not follow the size and rate given to Start or ChangeTo.
inline int32_t GetSettings(void*, NetATEEncoderSettings* s) {
  *s = NetATEEncoderSettings{1500, 30, 360, 640};
  return 0;
}
// Accepts the settings and drops them: nothing is passed on to the encoder from here.
inline int32_t SetSettings(void*, NetATEEncoderSettings, uint32_t) { return 0; }
// Declared ahead because Call's constructor needs its address, while its body needs the complete
// Call.
inline int32_t KeyRequest(void* context);
inline int32_t Reserved() { return -1; }

// The packetiser side of the engine's encoder object: encoded frames go into the NetATE send object.
class Packetizer : public VCMPacketizationCallback {
 public:
  explicit Packetizer(OVXVideoSendNetATE& send) : send_(send) {}
  // Asks for no drop, since SendPicture waits for one coded frame per picture and a shed one would
  // end the program.
  void TrafficShapingDrop(uint32_t* drop) override { *drop = 0; }
  int32_t DataConfDrop(uint32_t, uint32_t) override { return 0; }
  int32_t SendData(FrameType frame_type, uint8_t, uint32_t time_stamp, uint32_t extension, uint32_t, uint32_t,
                   const uint8_t* payload, uint16_t orientation, uint8_t, uint8_t, uint32_t length, uint32_t, uint32_t,
                   uint32_t* drop_request, uint32_t, uint32_t width, uint32_t height) override {
    NetATEFrameInfo info{static_cast<uint32_t>(frame_type), time_stamp, width, height, orientation, 0, 0};
    // SendData runs on the encoder's thread while the test's thread waits and reads the counters.
    // The lock is held across Send_PutFrame, so a waiter woken by the first notification cannot go
    // on until the frame is in NetATE.
    std::lock_guard<std::mutex> guard(lock_);
    // Counted before the withhold check, so that WaitFor is also satisfied by a frame that never
    // leaves. Withheld frames add nothing to bytes_ or key_frames_.
    ++frames_;
    cv_.notify_all();
    if (withhold_) return 0;
    const int32_t result = send_.Send_PutFrame(payload, length, info, extension, drop_request);
    bytes_ += length;
    if (frame_type == kVideoFrameKey) ++key_frames_;
    cv_.notify_all();
    return result == 0 ? 0 : -1;
  }
  // Waits until `count` frames in total, from the start of the call, have been coded; frames that
  // came before the wait count too. The limit is real time, not simulated time, and false means it
  // ran out.
  bool WaitFor(uint64_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return cv_.wait_for(guard, ovx_test::kHangGuard, [&] { return frames_ >= count; });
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

// One rendering. The picture is copied because the frame's buffer goes back to the decoding side
// after the callback; at_ms is simulated time.
struct Received {
  int width, height;
  uint32_t time_stamp;
  std::vector<uint8_t> data;
  int64_t at_ms;
};

class Renderer : public VCMReceiveCallback {
 public:
  explicit Renderer(const Clock& clock) : clock_(clock) {}
  int32_t FrameToRender(VideoFrame& frame) override {
    frames.push_back({frame.Width(), frame.Height(), frame.TimeStamp(),
                      std::vector<uint8_t>(frame.Buffer(), frame.Buffer() + frame.Length()), clock_.NowMs()});
    return 0;
  }
  std::vector<Received> frames;

 private:
  const Clock& clock_;
};

// What the receiving end showed of the pictures sent: pictures shown once each, the time from a picture's
// hand-over to the encoder to its rendering, and the gaps without a picture from `from_ms` on.
struct Figures {
  // These two and the latencies cover the whole call, including what was shown before `from_ms`.
  size_t sent = 0, shown = 0;
  double latency_mean_ms = 0, latency_p50_ms = 0, latency_p95_ms = 0;
  int64_t longest_gap_ms = 0;
  int freezes = 0;  // gaps above the freeze limit
};

// Counts both kinds of request in one figure and passes none on; the sender is asked through
// KeyRequest instead.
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

// What the sender codes beyond the size and rate: the SVC codec type and long-term references.
struct Coding {
  bool svc = false;
  bool ltr = false;
};

// Apart from the encoder's own thread, the call is driven by the caller: nothing crosses a link or
// is decoded between calls to Step.
class Call {
 public:
  // `protect`: NetATE's protection kind; the links carry media and reports forward and reports back. With
  // `auto_fec` the sender adapts its rate and its redundancy to what the reports give.
  explicit Call(uint32_t link_kbps = 4000, uint32_t protect = 0, ovx_test::LinkConfig forward = {},
                ovx_test::LinkConfig back = {}, uint32_t seed = 7, bool auto_fec = false)
      : random_source_(seed), link_(clock_, seed, forward), back_link_(clock_, seed + 1, back) {
    // The codec slots must be filled before a codec is registered on either module.
    ovx_test::BindH264Encoder();
    ovx_test::BindH264Decoder();
    // One callback set serves all four objects. Each is created with this Call as its first
    // argument, the context that KeyRequest casts back. The fourth argument selects the kind, 0
    // for sending and 1 for receiving, and must match the casts in the accessors and the calls
    // that delete the objects.
    _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, KeyRequest, &clock_, nullptr, Reserved};
    Require(OVX_V_NetATE_Adapt_Create(this, &send_object_, &send_lock_, 0, &cb, 0) == 0,
            "OVX_V_NetATE_Adapt_Create(this, &send_object_, &send_lock_, 0, &cb, 0)");
    Require(OVX_V_NetATE_Adapt_Create(this, &recv_object_, &recv_lock_, 1, &cb, 0) == 0,
            "OVX_V_NetATE_Adapt_Create(this, &recv_object_, &recv_lock_, 1, &cb, 0)");
    // The way back: the far side's reports leave with a send object paired with its receive object, and
    // reach a receive object paired with the sender's, which hands key-frame requests to the sender.
    Require(OVX_V_NetATE_Adapt_Create(this, &back_send_object_, &back_send_lock_, 0, &cb, 0) == 0,
            "OVX_V_NetATE_Adapt_Create(this, &back_send_object_, &back_send_lock_, 0, &cb, 0)");
    Require(OVX_V_NetATE_Adapt_Create(this, &back_recv_object_, &back_recv_lock_, 1, &cb, 0) == 0,
            "OVX_V_NetATE_Adapt_Create(this, &back_recv_object_, &back_recv_lock_, 1, &cb, 0)");
    OVX_V_NetATE_SEND_PARAMS_STRU p{};
    // Reads the object's own values first, so that the fields not set below keep them.
    send().GetSendParams(&p);
    p.eCodecType = 1;
    p.eH264RtpType = 1;
    // The same limit is given to the encoder's registration in Begin, and it fits the 1500-byte
    // buffer in Step.
    p.uiMaxPktLen = 1400;
    // Sets NetATE's idea of the bandwidth; the simulated links take their behaviour from `forward`
    // and `back` alone.
    p.uiCurBandWidth = link_kbps;
    p.uiMaxBandWidth = 20000;
    p.uiMinBandWidth = 100;
    p.ucPayloadType = kPayloadType;
    p.uiARQMaxStorePktCount = 1000;
    p.eProtectType = protect;
    p.bECAutoCtrl = auto_fec ? 1 : 0;
    p.bEnableARS = auto_fec ? 1 : 0;
    Require(send().SetSendParams(&p) == 0, "send().SetSendParams(&p)");
    send().SetSending(1);
    OVX_V_NetATE_RECV_PARAMS_STRU rp{};
    rp.eCodecType = 1;
    rp.uiPayloadType = kPayloadType;
    rp.uiCurBitRate = link_kbps;
    rp.uiMinBitRate = 100;
    rp.uiMaxBitRate = 20000;
    rp.eKeyFrameReqType = 1;
    rp.eProtectType = protect;
    Require(recv().SetRecvParams(&rp) == 0, "recv().SetRecvParams(&rp)");
    // The pair for the way back reuses both parameter sets, though Step takes nothing but reports
    // from it.
    Require(back_recv().SetRecvParams(&rp) == 0, "back_recv().SetRecvParams(&rp)");
    Require(back_send().SetSendParams(&p) == 0, "back_send().SetSendParams(&p)");
    Require(back_send().EnableRTCP(1) == 0, "back_send().EnableRTCP(1)");
    Require(send().EnableRTCP(1) == 0, "send().EnableRTCP(1)");
    {
      // The two ends are joined under the receive object's lock, and the destructor parts them
      // under the same one.
      std::lock_guard<RecursiveMutex> lock(recv().RecvLock());
      back_send().ConnectRecvNetATE(&recv());
    }
    {
      std::lock_guard<RecursiveMutex> lock(back_recv().RecvLock());
      send().ConnectRecvNetATE(&back_recv());
    }

    // Made here and not with the other members because it binds a reference to the send object,
    // which exists only once created above.
    packetizer_ = std::make_unique<Packetizer>(send());
    sender_.InitializeSender();
    sender_.RegisterTransportCallback(packetizer_.get());
    receiver_.InitializeReceiver();
    VideoCodec receive;
    receive.codecType = kVideoCodecH264Dec;
    receive.plType = kPayloadType;
    receive.width = 2560;
    receive.height = 1440;
    Require(receiver_.RegisterReceiveCodec(&receive, 1, 0) == 0, "receiver_.RegisterReceiveCodec(&receive, 1, 0)");
    receiver_.RegisterReceiveCallback(&renderer_);
    receiver_.RegisterFrameTypeCallback(&key_requests_);
    receiver_.RegisterDecoderIDRRequest(&key_requests_);
    // Without a NetATE object to take frames from, Decode answers kVcmBadArgument.
    receiver_.SetRecvNetATE(&recv(), &recv_lock_);
  }
  ~Call() {
    // Goes first, because the encoder's thread delivers through packetizer_ into the send object
    // deleted below.
    sender_.ReleaseEncoder();
    {
      // Each pair is parted at both ends before any object is deleted, so that none is left
      // pointing at a deleted partner.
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

  // `scale_p`: the temporal layering (0 none, 1 two layers, 3 three).
  void Start(uint16_t width, uint16_t height, uint32_t kbps, uint32_t scale_p = 0, Coding coding = {}) {
    Require(Begin(width, height, kbps, scale_p, coding) == 0, "the call's start");
  }
  // Start, with the coding module's answer when it cannot register the encoder.
  int32_t Begin(uint16_t width, uint16_t height, uint32_t kbps, uint32_t scale_p = 0, Coding coding = {}) {
    VideoCodec codec;
    // The codec type and the svcExtension flag below are set together from the same choice.
    codec.codecType = coding.svc ? kVideoCodecH264Svc : kVideoCodecH264;
    codec.enableLtrf = coding.ltr ? 1 : 0;
    codec.codecSpecific.H264.svcExtension = coding.svc ? 1 : 0;
    codec.plType = kPayloadType;
    codec.width = width;
    codec.height = height;
    codec.startBitrate = kbps;
    // Leaves headroom above the start: 1000 kbps may rise to 2000.
    codec.maxBitrate = kbps * 2;
    codec.maxFramerate = 30;
    codec.keyFrameInterval = 100;
    codec.codecSpecific.H264.profile = 66;
    codec.codecSpecific.H264.keyInterval = kNoPeriodicKeyFrames;
    codec.codecSpecific.H264.peakRatio = 2.0f;
    codec.codecSpecific.H264.refNum = 1;
    codec.codecSpecific.H264.maxWidth = 2560;
    codec.codecSpecific.H264.maxHeight = 1440;
    codec.codecSpecific.H264.scalePNum = scale_p;
    // A refused registration returns before the session is started, so no picture may be sent
    // after it.
    if (const int32_t registered = sender_.RegisterSendCodec(&codec, 1, 1400); registered != 0) return registered;
    Require(sender_.SetSessionStarting(1) == 0, "sender_.SetSessionStarting(1)");
    return 0;
  }
  // Changes the size, frame rate and bit rate of a running encoder. SendPicture takes a size of
  // its own, so the caller has to pass the new one there as well.
  void ChangeTo(uint16_t width, uint16_t height, uint32_t kbps) {
    VideoCodec change;
    change.width = width;
    change.height = height;
    change.maxFramerate = 30;
    change.sendBitrate = kbps;
    Require(sender_.SetSendCodec(&change) == 0, "sender_.SetSendCodec(&change)");
  }

  // One picture in; 33 ms of the call run (packets across the link, decoding on the far side).
  void SendPicture(int width, int height, int index) {
    const ovx_test::TestScene scene(width, height);
    const ovx_test::I420Picture picture = scene.Picture(index);
    // I420 size, with the three planes back to back: 640x360 gives 230400 bytes of luma and 57600
    // for each chroma plane, 345600 in all.
    const uint32_t bytes = static_cast<uint32_t>(width * height * 3 / 2);
    VideoFrame frame;
    frame.VerifyAndAllocate(bytes);
    std::memcpy(frame.Buffer(), picture.y.data(), picture.y.size());
    std::memcpy(frame.Buffer() + picture.y.size(), picture.u.data(), picture.u.size());
    std::memcpy(frame.Buffer() + picture.y.size() + picture.u.size(), picture.v.data(), picture.v.size());
    frame.SetLength(bytes);
    frame.SetWidth(width);
    frame.SetHeight(height);
    // 3000 ticks are a thirtieth of a second on video's 90 kHz clock: the first picture gets
    // 90000, the second 93000. The stamp differs for each picture because it is the key of
    // sources_ and sent_at_.
    const uint32_t ts = 90000 + 3000u * static_cast<uint32_t>(sent_);
    frame.SetTimeStamp(ts);
    sources_[ts] = picture;
    sent_at_[ts] = clock_.NowMs();
    Require(sender_.AddVideoFrame(frame, nullptr) == 0, "sender_.AddVideoFrame(frame, nullptr)");
    // Raised before the wait, which then asks for as many coded frames as pictures handed over so
    // far.
    ++sent_;
    // The simulated clock stands still during this wait, so coding time does not enter the
    // latencies and a slow machine does not change the figures.
    Require(packetizer_->WaitFor(sent_), "the encoder codes the picture");  // the encoder works on its own thread
    for (int ms = 0; ms < 33; ++ms) Step();
  }
  // Runs the call without new pictures, for instance to let packets still on the links arrive.
  void Drain(int ms) {
    for (int i = 0; i < ms; ++i) Step();
  }
  void Step() {
    // Comes first, so that all that follows in this step happens at the new time.
    clock_.AdvanceMs(1);
    uint8_t buffer[1500];
    uint32_t length = 0;
    // An empty answer, length 0, ends each of these loops early; the count bounds them if NetATE
    // keeps answering.
    for (int i = 0; i < 16; ++i) {
      send().Send_GetRTCP(buffer, &length, sizeof(buffer));
      if (length == 0) break;
      link_.Send(std::span<const uint8_t>(buffer, length));
    }
    for (int i = 0; i < 2000; ++i) {
      send().Send_GetRTP(buffer, &length);
      if (length == 0) break;
      // The packet has already been taken from NetATE, which therefore counts it as sent. Reports
      // are not touched.
      if (media_to_lose_ > 0) {
        --media_to_lose_;
        continue;
      }
      link_.Send(std::span<const uint8_t>(buffer, length));
    }
    link_.Deliver([&](std::span<const uint8_t> packet, int64_t arrival) {
      // Media and reports share the forward link and have to be told apart on arrival.
      if (IsRtcp(packet)) {
        uint32_t n = static_cast<uint32_t>(packet.size());
        recv().Recv_PutRTCP(packet.data(), &n);
      } else {
        recv().Recv_PutRTP(packet.data(), static_cast<uint32_t>(packet.size()), static_cast<uint32_t>(arrival), 0);
      }
    });
    // The answer is not checked, because a stretch without frames, reported as kVcmNoFrameTimeout,
    // is an ordinary event on a lossy link.
    receiver_.Decode(50u);
    // Taken after the media went in, so that reports can already reflect the packets of this step.
    for (int i = 0; i < 16; ++i) {
      back_send().Send_GetRTCP(buffer, &length, sizeof(buffer));
      if (length == 0) break;
      back_link_.Send(std::span<const uint8_t>(buffer, length));
    }
    // No sorting is needed here, as the back link is given reports only.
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
  // The next `n` media packets never reach the link: the call's first ones, its parameter sets among them.
  void LoseMediaPackets(int n) { media_to_lose_ = n; }
  static bool IsRtcp(std::span<const uint8_t> p) {
    // RTCP types lie in 192 to 207 in the second byte. Media of type 96 has 96 there, or 224 with
    // the marker bit, and so stays outside; types 64 to 79 with the marker would be mistaken for
    // reports. An RTP version 2 packet cannot begin with 0x01, as its top two bits are 10.
    return p.size() >= 2 && ((p[1] >= 192 && p[1] <= 207) || p[0] == 0x01);
  }
  Figures Measure(int64_t from_ms, int64_t freeze_ms, int64_t until_ms) const {
    Figures f;
    f.sent = sources_.size();
    std::set<uint32_t> shown;
    std::vector<double> latencies;
    // The first gap runs from `from_ms`. With from_ms 1000, freeze_ms 200 and pictures at 1040,
    // 1073 and 1400, the gaps are 40, 33 and 327: one freeze, longest gap 327.
    int64_t last = from_ms;
    for (const Received& r : renderer_.frames) {
      auto sent = sent_at_.find(r.time_stamp);
      // Skips stamps that were never sent and repeated renderings; a failed insert means the
      // picture was shown before.
      if (sent == sent_at_.end() || !shown.insert(r.time_stamp).second) continue;
      latencies.push_back(static_cast<double>(r.at_ms - sent->second));
      // Placed after the latency is stored, so earlier pictures count there but not in the gaps.
      if (r.at_ms < from_ms) continue;
      f.longest_gap_ms = std::max(f.longest_gap_ms, r.at_ms - last);
      if (r.at_ms - last > freeze_ms) ++f.freezes;
      last = r.at_ms;
    }
    // The stretch from the last picture to the end counts too, so a call that goes dark shows a
    // long gap.
    f.longest_gap_ms = std::max(f.longest_gap_ms, until_ms - last);
    f.shown = shown.size();
    if (!latencies.empty()) {
      double sum = 0;
      for (double l : latencies) sum += l;
      f.latency_mean_ms = sum / static_cast<double>(latencies.size());
      std::sort(latencies.begin(), latencies.end());
      // Picks by index from the sorted values: of 20 latencies, p50 is the one at index 10 and p95
      // the one at index 19, the largest. The index stays below the size for any non-empty list.
      f.latency_p50_ms = latencies[latencies.size() / 2];
      f.latency_p95_ms = latencies[latencies.size() * 95 / 100];
    }
    return f;
  }
  int64_t now_ms() const { return clock_.NowMs(); }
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
      // After ChangeTo the renderings have mixed sizes, and a source can be compared only at its
      // own.
      if (r.width != width || r.height != height) continue;
      auto it = sources_.find(r.time_stamp);
      if (it == sources_.end()) continue;
      // Luma comes first in the rendered data, with rows `width` bytes apart. A picture rendered
      // twice counts twice here, unlike in PicturesShown.
      sum += ovx_test::PlanePsnr(r.data.data(), width, it->second.y.data(), width, width, height);
      ++*count;
    }
    // With nothing to compare the mean is 0, so callers should look at `count` as well.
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
  ovx_test::FixedRandomSource random_source_;  // the senders' SSRCs and first sequence numbers follow the seed
  // Declared before the links, modules and renderer because they bind to it when constructed;
  // being destroyed in reverse order, they are gone before it.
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
  int media_to_lose_ = 0;
  // Declared before sender_, which holds a bare pointer to it, and therefore destroyed after it.
  std::unique_ptr<Packetizer> packetizer_;
  VideoCodingModuleImpl sender_{1, kVcmSendChannel, clock_};
  VideoCodingModuleImpl receiver_{2, kVcmReceiveChannel, clock_};
  Renderer renderer_{clock_};
  KeyRequests key_requests_;
  // Holds a copy of each picture sent until the Call ends, so memory grows with the length of the
  // call.
  std::map<uint32_t, ovx_test::I420Picture> sources_;
  std::map<uint32_t, int64_t> sent_at_;
  uint64_t sent_ = 0;
};

inline int32_t KeyRequest(void* context) {
  static_cast<Call*>(context)->OnKeyFrameRequest();
  return 0;
}

}  // namespace coding_call
}  // namespace ovx_engine
