#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "krtp/send/nack_response.h"
#include "krtp/session/krtp_connection.h"
#include "support/simulated_clock.h"
#include "support/simulated_link.h"

namespace krtp {
namespace {

using Bytes = std::vector<uint8_t>;

// A reference picture feedback message seen in an RTCP compound: format 3 names a picture, 6 acknowledges it.
struct PictureFeedback {
  uint8_t format = 0;
  uint32_t pictureId = 0;
  int64_t sentMs = 0;
};

// What a link end puts on the wire.
class Wire : public ConnectionOutputCallback {
 public:
  Wire(ovx_test::SimulatedLink& link, const ovx_test::SimulatedClock& clock) : link_(link), clock_(clock) {}
  int32_t SendPacket(const KrtpPacketIds&, const KrtpOutputPacket& packet) override {
    link_.Send(std::span<const uint8_t>(packet.data, packet.length));
    ++sent;
    resent += packet.retransmission;
    if (packet.length > 1 && packet.data[1] >= 192 && packet.data[1] <= 223) ReadCompound(packet);
    return 0;
  }
  int sent = 0;
  int resent = 0;
  std::vector<PictureFeedback> feedback;

 private:
  void ReadCompound(const KrtpOutputPacket& packet) {
    for (uint32_t pos = 0; pos + 4 <= packet.length;) {
      const uint8_t* p = packet.data + pos;
      const uint32_t bytes = 4u * ((p[2] << 8 | p[3]) + 1);
      if (pos + bytes > packet.length) break;
      if (p[1] == 206 && bytes >= 16) {
        feedback.push_back({static_cast<uint8_t>(p[0] & 0x1F),
                            static_cast<uint32_t>(p[12] << 24 | p[13] << 16 | p[14] << 8 | p[15]), clock_.NowMs()});
      }
      pos += bytes;
    }
  }

 private:
  ovx_test::SimulatedLink& link_;
  const ovx_test::SimulatedClock& clock_;
};

class Events : public StreamNotifyCallback {
 public:
  void NotifyIdrRequest(const KrtpPacketIds&) override { ++idrRequests; }
  void NotifyLtrEvent(const KrtpPacketIds&, const KrtpLtrEvent& event) override { ltrEvents.push_back(event); }
  void NotifyBitrate(const KrtpPacketIds&, uint32_t stream, uint32_t fec, uint32_t arq) override {
    streamBitrate = stream;
    fecBitrate = fec;
    arqBitrate = arq;
  }
  void NotifyServiceStreamIdChanged(const uint64_t*) override {}
  int idrRequests = 0;
  std::vector<KrtpLtrEvent> ltrEvents;
  uint32_t streamBitrate = 0, fecBitrate = 0, arqBitrate = 0;
};

Bytes Unit(std::initializer_list<uint8_t> header, size_t body, std::mt19937& rng) {
  Bytes unit(header);
  for (size_t i = 0; i < body; ++i) unit.push_back(static_cast<uint8_t>(1 + rng() % 255));
  return unit;
}

// An Annex-B frame with every start code made four bytes long: frames compare by their units.
Bytes Normalised(const Bytes& frame) {
  Bytes out;
  for (size_t i = 0; i < frame.size(); ++i) {
    if (i + 2 < frame.size() && frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 &&
        (i == 0 || frame[i - 1] != 0)) {
      out.insert(out.end(), {0, 0, 0, 1});
      i += 2;
      continue;
    }
    out.push_back(frame[i]);
  }
  return out;
}

// The parameter sets and the start of the IDR slice of a small H.265 stream: the receiver reads the POC of
// every H.265 key frame from them.
std::vector<Bytes> H265KeyUnits() {
  std::ifstream file(std::string(OVX_SOURCE_ROOT) + "/fuzz/corpus/krtp_h265_headers/byte_stream", std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<Bytes> units;
  for (size_t i = 0; i + 4 < stream.size();) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) {
      ++i;
      continue;
    }
    size_t end = i + 3;
    while (end + 3 <= stream.size() && !(stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] <= 1)) ++end;
    if (end + 3 > stream.size()) end = stream.size();
    const uint32_t type = (stream[i + 3] >> 1) & 0x3F;
    while (end > i + 3 && stream[end - 1] == 0) --end;  // zeros before a start code belong to it
    if (type >= 32 && type <= 34) units.emplace_back(stream.begin() + i + 3, stream.begin() + end);
    if (type == 19 || type == 20) {
      units.emplace_back(stream.begin() + i + 3, stream.begin() + std::min(end, i + 3 + 24));
      break;
    }
    i = end;
  }
  return units;
}

// Annex-B frames of random bodies behind real unit headers. H.265 frames are all key frames: the slice
// headers of the stream above give one POC.
Bytes MakeFrame(int32_t codec, bool e2ee, bool key, size_t bytes, std::mt19937& rng) {
  std::vector<Bytes> units;
  if (e2ee) {
    units.push_back(Unit({}, bytes, rng));
  } else if (codec == kKrtpCodecH264) {
    if (key) {
      units.push_back(Unit({0x67, 0x42}, 8, rng));
      units.push_back(Unit({0x68, 0xCE}, 3, rng));
      units.push_back(Unit({0x65, 0x88}, bytes, rng));
    } else {
      units.push_back(Unit({0x41, 0x9A}, bytes, rng));
    }
  } else {
    static const std::vector<Bytes> h265 = H265KeyUnits();
    EXPECT_EQ(h265.size(), 4u);
    units = h265;
    if (!units.empty()) {
      const Bytes body = Unit({}, bytes, rng);
      units.back().insert(units.back().end(), body.begin(), body.end());
    }
  }
  Bytes out;
  for (const Bytes& u : units) {
    if (!e2ee) out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

struct CallConfig {
  int32_t codec = kKrtpCodecH264;
  bool e2ee = false;
  int32_t fecType = 0;
  uint32_t redRate = 0;
  bool arq = false;
  ovx_test::LinkConfig forward;
  ovx_test::LinkConfig backward;
  int frames = 90;
  size_t frameBytes = 5000;
  uint16_t initSeq = 1000;
  int outageStartMs = -1;  // the forward link is down for outageMs from here
  int outageMs = 0;
  bool stackComponents = false;  // the stack's pacer, network analysis and estimators, not none
  int ltrfEvery = 0;             // every n-th frame is marked a long-term reference; 0: none
  bool configurable = false;     // connections of direction 0, their streams made by configuration
  // As the engine runs a stream: the encoder sizes its frames by the media share of the bandwidth split,
  // and a frame is dropped before encoding while the pacer holds more than 100 ms of the bandwidth.
  bool engineRateControl = false;
};

// The components of a sending and of a receiving stream, chosen one by one.
KrtpStreamConfig SendingStreamConfig() {
  KrtpStreamConfig c;
  c.frameDivide = c.fecEnc = c.arqResponse = c.rtcpBuild = c.rtcpParse = c.rtpBuild = 1;
  return c;
}
KrtpStreamConfig ReceivingStreamConfig() {
  KrtpStreamConfig c;
  c.jb = c.fecDec = c.arqRequest = c.rtcpBuild = c.rtcpParse = c.rtpParse = 1;
  return c;
}

struct CallResult {
  std::map<uint32_t, Bytes> sent;
  std::map<uint32_t, int> sentAtMs;
  std::vector<uint32_t> marked;  // time stamps of the frames marked long-term references
  std::vector<int> droppedAtMs;  // frames the rate control did not encode
  std::map<uint32_t, Bytes> got;
  int resent = 0;
  int idrRequests = 0;
  uint32_t poolFree = 0;
};

// A sending and a receiving connection joined by two simulated links, run on the simulated clock.
class Call {
 public:
  explicit Call(const CallConfig& config)
      : config_(config),
        forward_(clock_, 11, config.forward),
        backward_(clock_, 12, config.backward),
        forwardWire_(forward_, clock_),
        backwardWire_(backward_, clock_),
        components_(config.stackComponents ? DefaultKrtpComponents() : KrtpComponentFactory{}),
        sender_(7, config.configurable ? kKrtpConfigurable : kKrtpSend, clock_, components_),
        receiver_(8, config.configurable ? kKrtpConfigurable : kKrtpReceive, clock_, components_) {
    sender_.RegisterOutputCallback(&forwardWire_);
    receiver_.RegisterOutputCallback(&backwardWire_);
    KrtpPacingParams pacing;
    pacing.pacing = 1;
    pacing.bw = 3000;
    sender_.SetPacingParams(pacing);
    KrtpBweParams bwe;
    bwe.curBw = bwe.maxBw = 3000;
    bwe.minBw = 100;
    receiver_.SetBweParams(bwe);
    send_ = config.configurable ? sender_.CreateStream(1, SendingStreamConfig()) : sender_.CreateDefaultStream(1);
    receive_ =
        config.configurable ? receiver_.CreateStream(2, ReceivingStreamConfig()) : receiver_.CreateDefaultStream(2);
    for (KrtpStream* s : {send_, receive_}) {
      KrtpRtpParams rtp;
      rtp.payloadType = 96;
      rtp.enableReferenceExt = 1;
      rtp.referenceExtId = 4;
      rtp.rtpInitSeq = config.initSeq;
      s->SetRtpParams(rtp);
      KrtpCodecParams codec;
      codec.codecType = config.codec;
      codec.enableE2EE = config.e2ee;
      codec.enableLtrf = config.ltrfEvery > 0;
      s->SetCodecParams(codec);
      KrtpErrorCorrectionParams fec;
      fec.fecType = config.fecType;
      fec.enableArq = config.arq;
      fec.redRate = config.redRate;
      fec.init = 1;
      s->SetErrorCorrectionParams(fec);
    }
    KrtpJitterBufferParams jb;
    jb.checkPolicy = 3;
    receive_->SetJitterBufferParams(jb);
    send_->SetSendSsrc(KrtpSsrcPair{0x1234, 0x1234});
    receive_->SetSendSsrc(KrtpSsrcPair{0x5678, 0x5678});
    KrtpStreamEventMask mask;
    mask.idrNotify = 1;
    mask.ltrNotify = 1;
    mask.bitrateNotify = 1;
    send_->RegisterEventCallback(mask, &events_);
    send_->SetSendBandwidth(1500);
  }

  CallResult Run(int tailMs = 3000) {
    CallResult result;
    std::mt19937 rng(5);
    uint32_t timestamp = 0xFFFF0000u;  // across the time stamp wrap
    uint32_t reference = timestamp;
    const int totalMs = config_.frames * 33 + tailMs;
    // The call starts clean: what is lost before the first packet that arrives cannot be asked for.
    forward_.SetConfig(ovx_test::LinkConfig{.delay_ms = config_.forward.delay_ms});
    int handledRequests = 0;
    Bytes buffer(400000);  // the decoder's frame buffer
    for (int t = 0; t < totalMs; ++t) {
      if (t == 100) forward_.SetConfig(config_.forward);
      if (t == config_.outageStartMs) {
        ovx_test::LinkConfig down = config_.forward;
        down.down = true;
        forward_.SetConfig(down);
      }
      if (config_.outageStartMs >= 0 && t == config_.outageStartMs + config_.outageMs) {
        forward_.SetConfig(config_.forward);
      }
      if (t % 33 == 0 && t / 33 < config_.frames) {
        // A key-frame request is answered by the encoder with the next frame.
        const bool key = t == 0 || events_.idrRequests > handledRequests;
        handledRequests = events_.idrRequests;
        size_t bytes = config_.frameBytes;
        if (config_.engineRateControl && events_.streamBitrate != 0) {
          bytes = std::min<size_t>(bytes, events_.streamBitrate * 1000 / 8 / 30);
        }
        if (config_.engineRateControl && !key && PacerBehind()) {
          result.droppedAtMs.push_back(t);
        } else {
          SendFrame(MakeFrame(config_.codec, config_.e2ee, key, bytes, rng), key, t, timestamp, reference, result);
          reference = timestamp;
        }
        timestamp += 3000;
      }
      clock_.AdvanceMs(1);
      forward_.Deliver([&](std::span<const uint8_t> p, int64_t) { Input(receiver_, p); });
      backward_.Deliver([&](std::span<const uint8_t> p, int64_t) { Input(sender_, p); });
      sender_.ProcessInternalEvent(nullptr, 0xFFFFFFFF);
      receiver_.ProcessInternalEvent(nullptr, 0xFFFFFFFF);
      for (;;) {
        KrtpFrameInfo out;
        out.data = buffer.data();
        out.bufSize = static_cast<uint32_t>(buffer.size());
        if (receive_->GetFrame(out) != 1) break;
        const Bytes got(out.data, out.data + out.length);
        result.got[out.timestamp] = config_.e2ee ? got : Normalised(got);
      }
    }
    result.resent = forwardWire_.resent;
    result.idrRequests = events_.idrRequests;
    KrtpRecvNetInfo info;
    receiver_.GetRecvNetInfoStatistics(info);
    result.poolFree = info.buffersFree;
    return result;
  }

  KrtpStream* send() { return send_; }
  KrtpStream* receive() { return receive_; }
  KrtpConnectionImpl& sender() { return sender_; }
  KrtpConnectionImpl& receiver() { return receiver_; }
  Events& events() { return events_; }
  Wire& forwardWire() { return forwardWire_; }
  Wire& backwardWire() { return backwardWire_; }
  ovx_test::SimulatedClock& clock() { return clock_; }

 private:
  void SendFrame(const Bytes& frame, bool key, int t, uint32_t timestamp, uint32_t reference, CallResult& result) {
    KrtpFrameInfo info;
    info.data = const_cast<uint8_t*>(frame.data());
    info.length = info.bufSize = static_cast<uint32_t>(frame.size());
    info.timestamp = timestamp;
    info.refFrameTs = key ? timestamp : reference;
    info.frameType = key ? kKrtpFrameKey : kKrtpFrameRef;
    if (config_.ltrfEvery > 0) {
      info.isLtrfStream = 1;
      info.isMarkLtrf = (t / 33) % config_.ltrfEvery == 0;
      if (info.isMarkLtrf) result.marked.push_back(timestamp);
    }
    EXPECT_EQ(send_->InputFrame(info), 0);
    result.sent[timestamp] = config_.e2ee ? frame : Normalised(frame);
    result.sentAtMs[timestamp] = t;
  }

  bool PacerBehind() {
    KrtpSendNetInfo net;
    sender_.GetSendNetInfoStatistics(net);
    return uint64_t{net.cachedBytes} * 8 > uint64_t{net.totalBandwidth} * 100;
  }

  static void Input(KrtpConnectionImpl& connection, std::span<const uint8_t> p) {
    KrtpInputPacket in;
    in.data = p.data();
    in.length = static_cast<uint32_t>(p.size());
    // RTCP packet types 192..223 sit where RTP has its marker and payload type.
    in.isRtcp = p.size() > 1 && p[1] >= 192 && p[1] <= 223;
    connection.InputRtpPacket(nullptr, in);
  }

  CallConfig config_;
  ovx_test::SimulatedClock clock_;
  ovx_test::SimulatedLink forward_;
  ovx_test::SimulatedLink backward_;
  Wire forwardWire_;
  Wire backwardWire_;
  Events events_;
  KrtpComponentFactory components_;
  KrtpConnectionImpl sender_;
  KrtpConnectionImpl receiver_;
  KrtpStream* send_ = nullptr;
  KrtpStream* receive_ = nullptr;
};

// Over a clean link with reordering and duplicates, every frame of each codec arrives holding exactly the
// bytes sent, across the sequence and time stamp wraps.
TEST(KrtpCallTest, CleanLinkDeliversEveryFrameOfEachCodec) {
  struct Case {
    const char* name;
    int32_t codec;
    bool e2ee;
    size_t bytes;
  };
  const Case cases[] = {
      {"H.264", kKrtpCodecH264, false, 6000},
      {"H.265", kKrtpCodecH265, false, 6000},
      {"encrypted", kKrtpCodecH264, true, 6000},
      {"H.264 of ten bytes", kKrtpCodecH264, false, 10},
      {"H.264 of 200 KB", kKrtpCodecH264, false, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallConfig config;
    config.codec = c.codec;
    config.e2ee = c.e2ee;
    config.frameBytes = c.bytes;
    config.frames = c.bytes > 100000 ? 10 : 60;
    config.initSeq = 65000;
    config.forward.delay_ms = 20;
    config.forward.reorder = 0.1;
    config.forward.reorder_ms = 30;
    config.forward.duplicate = 0.05;
    Call call(config);
    CallResult result = call.Run();
    EXPECT_EQ(result.got.size(), result.sent.size());
    EXPECT_TRUE(result.got == result.sent);
  }
}

// Lost packets come back by resends; with SEC3 or RERS beside them, by FEC first.
TEST(KrtpCallTest, LossIsRepairedByResendsAndFec) {
  struct Case {
    const char* name;
    int32_t codec;
    int32_t fecType;
    uint32_t redRate;
    double loss;
    int64_t delayMs;
  };
  const Case cases[] = {
      {"ARQ, 10% loss, RTT 100", kKrtpCodecH264, 0, 0, 0.10, 50},
      {"ARQ, 20% loss, RTT 100", kKrtpCodecH264, 0, 0, 0.20, 50},
      {"ARQ, 10% loss, RTT 200", kKrtpCodecH264, 0, 0, 0.10, 100},
      {"ARQ and SEC3, 10% loss, H.265", kKrtpCodecH265, kKrtpFecSec3, 50, 0.10, 50},
      {"ARQ and SEC3, 10% loss", kKrtpCodecH264, kKrtpFecSec3, 30, 0.10, 50},
      {"ARQ and RERS, 10% loss, RTT 300", kKrtpCodecH264, kKrtpFecRers, 30, 0.10, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallConfig config;
    config.codec = c.codec;
    config.fecType = c.fecType;
    config.redRate = c.redRate;
    config.arq = true;
    config.frames = 150;
    config.forward.loss = c.loss;
    config.forward.delay_ms = c.delayMs;
    config.backward.delay_ms = c.delayMs;
    Call call(config);
    CallResult result = call.Run();
    if (c.fecType == 0) {
      EXPECT_GT(result.resent, 0);
    }
    // Lost FEC packets are asked for too, and are found: no answer gives up into a key-frame request.
    EXPECT_EQ(result.idrRequests, 0);
    EXPECT_EQ(result.got.size(), result.sent.size());
    EXPECT_TRUE(result.got == result.sent);
  }
}

// The hard case of the sliding-window FEC: 20% loss on a path of 300 ms round trip, run as the engine runs
// it. After ten seconds in which the estimates and the protection shares settle, every frame handed to the
// stack arrives whole; the rate control drops a share of the frames to keep the pacer within 100 ms, since
// the FEC share and the packet headers fill the path.
TEST(KrtpCallTest, SlidingWindowFecAndResendsCarryTwentyPercentLossOnALongPath) {
  CallConfig config;
  config.stackComponents = true;
  config.engineRateControl = true;
  config.arq = true;
  config.fecType = kKrtpFecRers;
  config.redRate = 30;
  config.frames = 70 * 30;
  config.forward.loss = 0.20;
  config.forward.delay_ms = 150;
  config.backward.delay_ms = 150;
  Call call(config);
  CallResult result = call.Run();
  constexpr int kWarmUpMs = 10000;
  int given = 0;
  for (const auto& [ts, frame] : result.sent) {
    if (result.sentAtMs[ts] < kWarmUpMs) continue;
    ++given;
    const auto got = result.got.find(ts);
    EXPECT_TRUE(got != result.got.end() && got->second == frame) << "frame sent at " << result.sentAtMs[ts] << " ms";
  }
  const auto dropped =
      std::count_if(result.droppedAtMs.begin(), result.droppedAtMs.end(), [](int t) { return t >= kWarmUpMs; });
  EXPECT_EQ(given + dropped, 1796);
  EXPECT_LT(dropped, 1796 / 5);
}

// Connections of direction 0 with streams that are given the components of a sending and of a receiving
// stream carry a call as the fixed directions do, its loss repaired by resends and FEC.
TEST(KrtpCallTest, ConfigurableConnectionsCarryACall) {
  for (int32_t fecType : {0, int32_t{kKrtpFecSec3}, int32_t{kKrtpFecRers}}) {
    SCOPED_TRACE(fecType);
    CallConfig config;
    config.configurable = true;
    config.arq = true;
    config.fecType = fecType;
    config.redRate = 30;
    config.frames = 150;
    config.forward.loss = 0.10;
    config.forward.delay_ms = 50;
    config.backward.delay_ms = 50;
    Call call(config);
    CallResult result = call.Run();
    if (fecType == 0) {
      EXPECT_GT(result.resent, 0);
    }
    EXPECT_EQ(result.idrRequests, 0);
    EXPECT_EQ(result.got.size(), result.sent.size());
    EXPECT_TRUE(result.got == result.sent);
  }
}

// The same through the stack's pacer, network analysis and estimators: the NACK lists are filtered and
// the packets spaced.
TEST(KrtpCallTest, PacedCallRepairsLoss) {
  for (double loss : {0.0, 0.10}) {
    SCOPED_TRACE(loss);
    CallConfig config;
    config.stackComponents = true;
    config.arq = true;
    config.frames = 150;
    config.forward.loss = loss;
    config.forward.delay_ms = 50;
    config.backward.delay_ms = 50;
    Call call(config);
    CallResult result = call.Run();
    EXPECT_EQ(result.got.size(), result.sent.size());
    EXPECT_TRUE(result.got == result.sent);
    KrtpReceiveStatistics statistics;
    EXPECT_EQ(call.receive()->GetReceiveStatistics(statistics), 0);
    EXPECT_GT(statistics.totalPacketNum, 0u);
  }
}

// A short outage is repaired by resends; a long one ends in a key-frame request, and the call recovers.
TEST(KrtpCallTest, OutagesAreRepairedOrRecovered) {
  CallConfig config;
  config.arq = true;
  config.frames = 200;
  config.forward.delay_ms = 30;
  config.backward.delay_ms = 30;
  config.outageStartMs = 2000;
  config.outageMs = 300;
  {
    Call call(config);
    CallResult result = call.Run();
    EXPECT_GT(result.resent, 0);
    EXPECT_EQ(result.idrRequests, 0);
    EXPECT_TRUE(result.got == result.sent);
  }
  config.outageMs = 2000;
  Call call(config);
  CallResult result = call.Run();
  EXPECT_GT(result.idrRequests, 0);
  size_t after = 0;
  for (const auto& [ts, frame] : result.sent) {
    if (result.sentAtMs[ts] < config.outageStartMs + config.outageMs + 1000) continue;
    ++after;
    EXPECT_EQ(result.got.count(ts), 1u) << "frame sent at " << result.sentAtMs[ts] << " ms";
  }
  EXPECT_GT(after, 30u);
}

// The receiver names each long-term reference it took whole (RPSI) until the sender's acknowledgement
// arrives, and the sender hands each name to the engine. Bursty loss on a long path switches their use
// on, also after the RTP time stamps wrapped (the stream carries no send-time element).
TEST(KrtpCallTest, LongTermReferencesAreNamedAndAcknowledged) {
  for (bool bursty : {false, true}) {
    SCOPED_TRACE(bursty ? "bursty loss" : "clean link");
    CallConfig config;
    config.arq = true;
    config.ltrfEvery = 30;
    config.frames = 900;
    config.forward.delay_ms = 150;
    config.backward.delay_ms = 150;
    if (bursty) {
      config.forward.burst_enter = 0.005;
      config.forward.burst_stay = 0.9;
    }
    Call call(config);
    call.send()->SetLtrfLossAnalysisParam(10);
    CallResult result = call.Run();

    std::map<uint32_t, int64_t> lastNamedMs, firstAckMs;
    for (const PictureFeedback& f : call.backwardWire().feedback) {
      ASSERT_EQ(f.format, 3);
      lastNamedMs[f.pictureId] = f.sentMs;
    }
    for (const PictureFeedback& f : call.forwardWire().feedback) {
      ASSERT_EQ(f.format, 6);
      firstAckMs.emplace(f.pictureId, f.sentMs);
    }
    const std::vector<KrtpLtrEvent>& events = call.events().ltrEvents;
    size_t whole = 0;
    for (uint32_t ts : result.marked) {
      if (result.got.count(ts) == 0) continue;
      SCOPED_TRACE(ts);
      ++whole;
      ASSERT_EQ(lastNamedMs.count(ts), 1u);
      ASSERT_EQ(firstAckMs.count(ts), 1u);
      EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const KrtpLtrEvent& e) { return e.frameTs == ts; }));
      // Named again at most until the acknowledgement has crossed the link (which loses none here).
      if (!bursty) {
        EXPECT_LE(lastNamedMs[ts], firstAckMs[ts] + config.forward.delay_ms + 1);
      }
    }
    EXPECT_GT(whole, 20u);
    EXPECT_EQ(lastNamedMs.size(), whole);
    EXPECT_EQ(std::any_of(events.begin(), events.end(), [](const KrtpLtrEvent& e) { return e.useLtrf == 1; }), bursty);
    EXPECT_NEAR(events.back().rtt, 300, 5);
  }
}

// The protection shares follow the loss and the round trip.
TEST(KrtpCallTest, BandwidthIsSplitByLossAndRoundTrip) {
  CallConfig config;
  config.arq = true;
  Call call(config);
  KrtpRemoteRecvInfo info;
  info.rttDelay = 100;
  info.lostRate = 10;
  call.send()->SetSendBandwidth(1000);
  call.send()->SetRemoteRecvInfo(info);
  // The smoothed round trip stays under 140 ms: resends may take the loss rate.
  EXPECT_EQ(call.events().arqBitrate, 100u);
  EXPECT_EQ(call.events().fecBitrate, 0u);
  EXPECT_EQ(call.events().streamBitrate, 900u);
  info.rttDelay = 400;
  info.lostRate = 60;
  call.send()->SetRemoteRecvInfo(info);
  call.send()->SetRemoteRecvInfo(info);
  EXPECT_EQ(call.events().arqBitrate, 300u);  // beyond 50% loss on a long path, 30%
}

class Sink : public ConnectionOutputCallback {
 public:
  int32_t SendPacket(const KrtpPacketIds&, const KrtpOutputPacket&) override { return 0; }
};

Bytes RtpDatagram(uint32_t ssrc, uint16_t seq) {
  Bytes d = {0x80, 96, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 1};
  for (int i = 3; i >= 0; --i) d.push_back(static_cast<uint8_t>(ssrc >> (8 * i)));
  d.insert(d.end(), {0x65, 0x88, 1, 2, 3, 4});
  return d;
}

int32_t Input(KrtpConnection& connection, const Bytes& datagram) {
  KrtpInputPacket in;
  in.data = datagram.data();
  in.length = static_cast<uint32_t>(datagram.size());
  return connection.InputRtpPacket(nullptr, in);
}

// Streams take the lowest free slot; datagrams find them by SSRC, a lone stream takes any, and a stream is
// entered in the maps once however often its peer changes SSRC.
TEST(KrtpConnectionTest, SlotsAndRouting) {
  ovx_test::SimulatedClock clock;
  KrtpComponentFactory none;
  KrtpConnectionImpl connection(3, kKrtpReceive, clock, none);
  std::vector<KrtpStream*> streams;
  for (uint32_t i = 0; i < kMaxStreams; ++i) {
    streams.push_back(connection.CreateDefaultStream(i));
    ASSERT_NE(streams.back(), nullptr);
    EXPECT_EQ(static_cast<KrtpStreamImpl*>(streams.back())->slot(), i);
  }
  EXPECT_EQ(connection.CreateDefaultStream(64), nullptr);
  EXPECT_EQ(connection.DeleteStream(streams[5]), 0);
  EXPECT_EQ(connection.DeleteStream(streams[5]), -1);
  KrtpStream* again = connection.CreateDefaultStream(65);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<KrtpStreamImpl*>(again)->slot(), 5u);
  for (KrtpStream* s : streams) {
    if (s != streams[5]) connection.DeleteStream(s);
  }

  // One stream left: any SSRC reaches it, and it learns the newest.
  KrtpCodecParams codec;
  codec.codecType = kKrtpCodecH264;
  again->SetCodecParams(codec);
  for (uint32_t ssrc = 100; ssrc < 400; ++ssrc) {
    EXPECT_EQ(Input(connection, RtpDatagram(ssrc, static_cast<uint16_t>(ssrc))), 0);
  }
  EXPECT_EQ(static_cast<KrtpStreamImpl*>(again)->receiveSsrc().rtpSsrc, 399u);
  KrtpStream* second = connection.CreateDefaultStream(66);
  second->SetCodecParams(codec);
  second->SetReceiveSsrc(KrtpSsrcPair{777, 777});
  // Two streams: only the SSRCs in the maps are taken; the old ones of the first stream are gone.
  EXPECT_EQ(Input(connection, RtpDatagram(777, 1)), 0);
  EXPECT_EQ(Input(connection, RtpDatagram(399, 400)), 0);
  EXPECT_EQ(Input(connection, RtpDatagram(150, 2)), -1);
  KrtpConnectionImpl sender(4, kKrtpSend, clock, none);
  KrtpStream* sendStream = sender.CreateDefaultStream(1);
  sender.CreateDefaultStream(2);
  sendStream->SetReceiveSsrc(KrtpSsrcPair{5, 5});
  EXPECT_EQ(Input(sender, RtpDatagram(6, 2)), -1);  // a send connection has no estimator to count it
  EXPECT_EQ(sender.DeleteStream(sendStream), 0);
  EXPECT_EQ(Input(sender, RtpDatagram(5, 3)), -1);
}

// A peer's key-frame requests reach the engine at most once per 200 ms.
TEST(KrtpConnectionTest, KeyFrameRequestsAreSpaced) {
  ovx_test::SimulatedClock clock;
  KrtpComponentFactory none;
  Sink sink;
  KrtpConnectionImpl connection(1, kKrtpSend, clock, none);
  connection.RegisterOutputCallback(&sink);
  KrtpStream* stream = connection.CreateDefaultStream(1);
  Events events;
  KrtpStreamEventMask mask;
  mask.idrNotify = 1;
  stream->RegisterEventCallback(mask, &events);
  // An empty receiver report, then the picture loss indication.
  const Bytes pli = {0x80, 201, 0, 1, 0, 0, 0, 9, 0x81, 206, 0, 2, 0, 0, 0, 9, 0, 0, 0x12, 0x34};
  struct Request {
    int64_t atMs;
    int notifiedSoFar;
  };
  int64_t now = 0;
  for (const Request& r : {Request{0, 1}, Request{150, 1}, Request{250, 2}, Request{449, 2}, Request{450, 3}}) {
    clock.AdvanceMs(r.atMs - now);
    now = r.atMs;
    KrtpInputPacket in;
    in.data = pli.data();
    in.length = static_cast<uint32_t>(pli.size());
    in.isRtcp = 1;
    EXPECT_EQ(connection.InputRtpPacket(nullptr, in), 0);
    EXPECT_EQ(events.idrRequests, r.notifiedSoFar) << "at " << r.atMs << " ms";
  }
}

// Streams come and go while datagrams arrive, the process thread runs and frames are sent: nothing is
// used after it is deleted, and every packet goes back to the pool.
TEST(KrtpConnectionTest, StreamsComeAndGoUnderTraffic) {
  ovx_test::SimulatedClock clock;
  Sink sink;
  auto sender = std::make_unique<KrtpConnectionImpl>(1, kKrtpSend, clock, DefaultKrtpComponents());
  auto receiver = std::make_unique<KrtpConnectionImpl>(2, kKrtpReceive, clock, DefaultKrtpComponents());
  KrtpPacingParams pacing;
  pacing.pacing = 1;
  pacing.bw = 2000;
  sender->SetPacingParams(pacing);
  sender->RegisterOutputCallback(&sink);
  receiver->RegisterOutputCallback(&sink);
  std::atomic<bool> stop{false};
  std::thread process([&] {
    while (!stop) {
      clock.AdvanceMs(1);
      sender->ProcessInternalEvent(nullptr, 0);
      receiver->ProcessInternalEvent(nullptr, 0);
    }
  });
  std::thread network([&] {
    for (uint16_t seq = 0; !stop; ++seq) {
      Input(*receiver, RtpDatagram(9, seq));
      Bytes rtcp = {0x81, 201, 0, 7, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0,
                    0,    0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      KrtpInputPacket in;
      in.data = rtcp.data();
      in.length = static_cast<uint32_t>(rtcp.size());
      in.isRtcp = 1;
      sender->InputRtpPacket(nullptr, in);
    }
  });
  std::mt19937 rng(1);
  KrtpCodecParams codec;
  codec.codecType = kKrtpCodecH264;
  KrtpErrorCorrectionParams fec;
  fec.enableArq = 1;
  fec.fecType = kKrtpFecSec3;
  fec.redRate = 30;
  for (int round = 0; round < 60; ++round) {
    KrtpStream* send = sender->CreateDefaultStream(1);
    KrtpStream* receive = receiver->CreateDefaultStream(2);
    send->SetCodecParams(codec);
    receive->SetCodecParams(codec);
    send->SetErrorCorrectionParams(fec);
    receive->SetErrorCorrectionParams(fec);
    for (int f = 0; f < 3; ++f) {
      Bytes frame = MakeFrame(kKrtpCodecH264, false, f == 0, 3000, rng);
      KrtpFrameInfo info;
      info.data = frame.data();
      info.length = info.bufSize = static_cast<uint32_t>(frame.size());
      info.timestamp = static_cast<uint32_t>(round * 9000 + f * 3000);
      send->InputFrame(info);
    }
    EXPECT_EQ(sender->DeleteStream(send), 0);
    EXPECT_EQ(receiver->DeleteStream(receive), 0);
  }
  stop = true;
  process.join();
  network.join();
  KrtpSendNetInfo info;
  sender->GetSendNetInfoStatistics(info);
  EXPECT_EQ(info.streamCount, 0u);
  sender.reset();
  receiver.reset();
}

// A window marks what arrived, across the sequence wrap; a newer packet after a second closes it.
TEST(LtrfLossAnalysisTest, WindowsMarkArrivals) {
  LtrfLossAnalysis analysis(LogContext{});
  uint64_t now = 5000;
  analysis.Start(65533, 100, now);
  for (uint16_t seq : {65534, 0, 1, 3}) analysis.TrackPacket(seq, 200, now += 10, 0);
  analysis.TrackPacket(65535, 150, now += 10, 0);  // late, sent earlier: still counted
  analysis.TrackPacket(5, 900, now += 1000, 0);    // opens the next window
  uint16_t begin = 0, end = 0;
  LossBitmap bits;
  ASSERT_TRUE(analysis.TakeWindow(now, &begin, &end, &bits));
  EXPECT_EQ(begin, 65533);
  EXPECT_EQ(end, 3);
  std::vector<int> got;
  for (uint32_t k = 0; k <= 6; ++k) got.push_back(IsMarkedReceived(bits.data(), k));
  EXPECT_EQ(got, (std::vector<int>{1, 1, 1, 1, 1, 0, 1}));
  EXPECT_FALSE(analysis.TakeWindow(now + 100, &begin, &end, &bits));  // once per 200 ms
}

// Bursty loss on a long path switches long-term references on; the same block again is ignored, and
// they stay on for a minute at least.
TEST(LtrfLossAnalysisTest, BurstyLossSwitchesReferencesOn) {
  LtrfLossAnalysis analysis(LogContext{});
  analysis.SetGroupSize(10);
  uint64_t now = 1000;
  uint16_t begin = 0;
  auto pattern = [&](int burst) {
    LossBitmap bits{};
    for (uint32_t k = 0; k < 150; ++k) {
      if (k % 30 >= static_cast<uint32_t>(burst)) MarkReceived(bits, k);
    }
    const bool changed = analysis.OnLossPattern(begin, static_cast<uint16_t>(begin + 149), bits.data(), 2 * 150 / 15,
                                                now, 300, true, 500);
    begin = static_cast<uint16_t>(begin + 150);
    now += 1000;
    return changed;
  };
  EXPECT_FALSE(pattern(0));
  EXPECT_FALSE(pattern(14));  // one bursty window is not yet enough
  EXPECT_TRUE(pattern(14));
  EXPECT_EQ(analysis.useLtrf(), 1u);
  begin = static_cast<uint16_t>(begin - 150);
  EXPECT_FALSE(pattern(0));  // same block
  for (int i = 0; i < 40; ++i) pattern(0);
  EXPECT_EQ(analysis.useLtrf(), 1u);
}

class Requests : public PacketDeliverCallback {
 public:
  int32_t DeliverRawPacket(const RawPacket&) override { return 0; }
  int32_t DeliverMediaPacket(BufferWrapper*) override { return 0; }
  int32_t DeliverArqPacket(BufferWrapper* packet) override {
    resent.push_back(packet->m_buffer->sequenceNumber);
    return 0;
  }
  std::vector<uint16_t> resent;
};

class NackResponseTest : public ::testing::Test {
 protected:
  BufferPool pool_;
  ovx_test::SimulatedClock clock_;
  Requests requests_;
  NackResponse response_{LogContext{}, clock_, 1};

  void SetUp() override { response_.SetDeliverCallback(&requests_); }
  void Sent(uint16_t seq, bool keyStart = false, uint32_t bytes = 1000) {
    PacketRef p = pool_.Acquire(0);
    p->Reset();
    p->sequenceNumber = seq;
    p->length = bytes;
    p->firstPacket = keyStart;
    p->nalType = keyStart ? kNalSps : kNalSlice;
    response_.InputPacket(p.get());
  }
  int32_t Ask(std::initializer_list<uint16_t> list) {
    std::vector<uint16_t> v(list);
    return response_.ResendArqPacket(v.data(), static_cast<uint32_t>(v.size()), 0, false, 0);
  }
};

// A packet goes again only a round trip after its last resend, and not once it is too old to help; the
// store keeps it while it may still go.
TEST_F(NackResponseTest, ResendsAreSpacedAndTimedOut) {
  response_.UpdateRtt(50, 10000);
  Sent(1);
  EXPECT_EQ(Ask({1}), 0);
  clock_.AdvanceMs(40);
  EXPECT_EQ(Ask({1}), 0);  // 40 ms is within 1.1 round trips
  clock_.AdvanceMs(20);
  EXPECT_EQ(Ask({1}), 0);
  EXPECT_EQ(requests_.resent, (std::vector<uint16_t>{1, 1}));
  EXPECT_EQ(response_.GetStatistics().tooSoonCount, 1u);

  response_.UpdateRtt(800, 10000);  // stream type 1: the limit is 3000 ms, and the store keeps 3000
  Sent(2);
  clock_.AdvanceMs(2999);
  requests_.resent.clear();
  EXPECT_EQ(Ask({2}), 0);
  EXPECT_EQ(requests_.resent, (std::vector<uint16_t>{2}));
  clock_.AdvanceMs(2);
  EXPECT_EQ(Ask({2}), -1);  // gone from the store

  // At a round trip of 300 ms the limit is 1200 ms, and the store keeps the packet that long.
  response_.UpdateRtt(300, 10000);
  Sent(3);
  clock_.AdvanceMs(1150);
  requests_.resent.clear();
  EXPECT_EQ(Ask({3}), 0);
  EXPECT_EQ(requests_.resent, (std::vector<uint16_t>{3}));
  clock_.AdvanceMs(100);
  EXPECT_EQ(Ask({3}), -1);
}

// Packets before the newest key frame are not resent; a number no longer held stops the request.
TEST_F(NackResponseTest, StaleAndUnknownNumbers) {
  response_.UpdateRtt(20, 10000);
  Sent(10);
  Sent(11, true);
  Sent(12);
  clock_.AdvanceMs(500);
  EXPECT_EQ(Ask({10, 12, 13, 11}), -1);
  EXPECT_EQ(requests_.resent, (std::vector<uint16_t>{12}));
  const NackResponseCounters c = response_.GetStatistics();
  EXPECT_EQ(c.staleCount, 1u);
  EXPECT_EQ(c.notFoundCount, 1u);
}

// Resends within a budget window may use 70% of the bandwidth.
TEST_F(NackResponseTest, BurstBudgetStopsResends) {
  response_.UpdateRtt(20, 1000);
  for (uint16_t s = 0; s < 120; ++s) Sent(s, s == 0, 1000);
  std::vector<uint16_t> all(120);
  for (uint16_t s = 0; s < 120; ++s) all[s] = s;
  EXPECT_EQ(response_.ResendArqPacket(all.data(), 120, 0, false, 0), -1);
  // 700,000 bits are allowed at 1000 kbit/s: the 88th kilobyte goes over.
  EXPECT_EQ(requests_.resent.size(), 88u);
  EXPECT_EQ(response_.GetStatistics().tooManyCount, 1u);
}

}  // namespace
}  // namespace krtp
