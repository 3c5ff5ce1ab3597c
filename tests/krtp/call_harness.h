// A KRTP call in simulated time: a sending and a receiving connection joined by two simulated links, with
// frames of known bytes, so that what arrives can be compared with what was sent. Tests and benchmarks
// share it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "krtp/session/krtp_connection.h"
#include "support/simulated_clock.h"
#include "support/simulated_link.h"

#ifndef OVX_SOURCE_ROOT
#error "OVX_SOURCE_ROOT names the source tree: the H.265 frames are read from its fuzz corpus"
#endif

namespace krtp::harness {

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
    bytes += packet.length;
    resent += packet.retransmission;
    if (packet.retransmission != 0 && packet.length >= 4) {
      resentAtMs[static_cast<uint16_t>(packet.data[2] << 8 | packet.data[3])].push_back(clock_.NowMs());
    }
    if (packet.length > 1 && packet.data[1] >= 192 && packet.data[1] <= 223) ReadCompound(packet);
    return 0;
  }
  int sent = 0;
  uint64_t bytes = 0;
  int resent = 0;
  std::map<uint16_t, std::vector<int64_t>> resentAtMs;  // the times each sequence number was sent again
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

// How far out of order RTP packets arrive: a packet that comes after one with a higher sequence number is
// late by the time since the first such packet arrived. Only the first arrival of a number counts, not its
// copies or resends.
class ReorderMeter {
 public:
  void Arrived(std::span<const uint8_t> p, int64_t arrivalMs) {
    if (p.size() < 12 || (p[1] >= 192 && p[1] <= 223)) return;
    const auto seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
    if (highs_.empty()) {
      highs_.push_back({seq, arrivalMs});
      seen_[seq] = true;
      return;
    }
    const int64_t newest = highs_.back().seq;
    const int64_t extended = newest + static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(newest)));
    if (extended > newest) {
      // The numbers passed over are new again: their last use was 65536 numbers ago.
      for (int64_t s = newest + 1; s < extended; ++s) seen_[static_cast<uint16_t>(s)] = false;
      seen_[seq] = true;
      highs_.push_back({extended, arrivalMs});
      while (highs_.front().arrivalMs + 1000 < arrivalMs) highs_.pop_front();
      return;
    }
    if (seen_[seq]) return;
    seen_[seq] = true;
    // The arrivals that raised the highest number rise in number and in time.
    const auto first =
        std::upper_bound(highs_.begin(), highs_.end(), extended, [](int64_t s, const High& h) { return s < h.seq; });
    if (first == highs_.end()) return;
    ++late;
    maxLateMs = std::max(maxLateMs, arrivalMs - first->arrivalMs);
  }
  uint64_t late = 0;
  int64_t maxLateMs = 0;

 private:
  struct High {
    int64_t seq;
    int64_t arrivalMs;
  };
  std::deque<High> highs_;
  std::vector<bool> seen_ = std::vector<bool>(65536);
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

inline Bytes Unit(std::initializer_list<uint8_t> header, size_t body, std::mt19937& rng) {
  Bytes unit(header);
  for (size_t i = 0; i < body; ++i) unit.push_back(static_cast<uint8_t>(1 + rng() % 255));
  return unit;
}

// An Annex-B frame with every start code made four bytes long: frames compare by their units.
inline Bytes Normalised(const Bytes& frame) {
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
inline std::vector<Bytes> H265KeyUnits() {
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

// Annex-B frames of random bodies behind real unit headers. H.265 frames are all key frames, so that the
// slice headers of the stream above give their POC, unless `h265Inter` asks for trailing pictures between
// them (the receiver then follows references by the time stamps of the reference element). An H.264 key
// frame carries its body in `keySlices` IDR slices, as an encoder with a slice size limit cuts it.
inline Bytes MakeFrame(int32_t codec, bool e2ee, bool key, size_t bytes, std::mt19937& rng, bool h265Inter = false,
                       int keySlices = 1) {
  std::vector<Bytes> units;
  if (e2ee) {
    units.push_back(Unit({}, bytes, rng));
  } else if (codec == kKrtpCodecH264) {
    if (key) {
      units.push_back(Unit({0x67, 0x42}, 8, rng));
      units.push_back(Unit({0x68, 0xCE}, 3, rng));
      for (int slice = 0; slice < keySlices; ++slice) units.push_back(Unit({0x65, 0x88}, bytes / keySlices, rng));
    } else {
      units.push_back(Unit({0x41, 0x9A}, bytes, rng));
    }
  } else if (h265Inter && !key) {
    // TRAIL_R, temporal id 0; the slice header opens with first_slice_segment_in_pic_flag set.
    units.push_back(Unit({0x02, 0x01, 0xAF}, bytes, rng));
  } else {
    static const std::vector<Bytes> h265 = H265KeyUnits();
    if (h265.size() != 4) {
      std::fprintf(stderr, "the H.265 stream under fuzz/corpus/krtp_h265_headers is missing or changed\n");
      std::abort();
    }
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
  std::function<size_t(int frame)> frameSize;  // when set, the body bytes of each frame in place of frameBytes
  bool keepFrames = true;                      // false: frames are checked as they arrive and only the tally is kept
  bool h265Inter = false;                      // H.265 trailing pictures between key frames, not key frames only
  uint16_t initSeq = 1000;
  int outageStartMs = -1;  // the forward link is down for outageMs from here
  int outageMs = 0;
  bool stackComponents = false;  // the stack's pacer, network analysis and estimators, not none
  int ltrfEvery = 0;             // every n-th frame is marked a long-term reference; 0: none
  bool configurable = false;     // connections of direction 0, their streams made by configuration
  // As the engine runs a stream: the encoder sizes its frames by the media share of the bandwidth split,
  // and a frame is dropped before encoding while the pacer holds more than 100 ms of the bandwidth.
  bool engineRateControl = false;
  int keySlices = 1;  // IDR slices of an H.264 key frame
};

// The components of a sending and of a receiving stream, chosen one by one.
inline KrtpStreamConfig SendingStreamConfig() {
  KrtpStreamConfig c;
  c.frameDivide = c.fecEnc = c.arqResponse = c.rtcpBuild = c.rtcpParse = c.rtpBuild = 1;
  return c;
}
inline KrtpStreamConfig ReceivingStreamConfig() {
  KrtpStreamConfig c;
  c.jb = c.fecDec = c.arqRequest = c.rtcpBuild = c.rtcpParse = c.rtpParse = 1;
  return c;
}

// Frames checked as they arrive.
struct FrameTally {
  uint64_t sent = 0;
  uint64_t whole = 0;               // the units sent, byte for byte
  uint64_t wrong = 0;               // other bytes under a sent time stamp
  uint64_t repeated = 0;            // a time stamp handed out again
  uint64_t unexpected = 0;          // a time stamp never sent
  uint64_t missing = 0;             // sent and never handed out
  std::vector<std::string> faults;  // the first few wrong or missing frames, described
};

struct CallResult {
  FrameTally tally;
  ReorderMeter reorder;     // of the forward link's RTP packets
  uint64_t duplicated = 0;  // packets the forward link delivered twice
  std::map<uint32_t, Bytes> sent;
  std::map<uint32_t, int> sentAtMs;
  std::vector<uint32_t> marked;  // time stamps of the frames marked long-term references
  std::vector<int> droppedAtMs;  // frames the rate control did not encode
  std::map<uint32_t, Bytes> got;
  int resent = 0;
  int idrRequests = 0;
  uint32_t poolFree = 0;
  int refused = 0;          // frames the sending stream did not take
  uint64_t mediaBytes = 0;  // bytes of the frames given to the sending stream
  uint64_t wireBytes = 0;   // bytes the sender put on the wire, resends and FEC included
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

  // `observe` is called after every simulated millisecond with its index.
  CallResult Run(int tailMs = 3000, const std::function<void(int t)>& observe = {}) {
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
        size_t bytes = config_.frameSize ? config_.frameSize(t / 33) : config_.frameBytes;
        if (config_.engineRateControl && events_.streamBitrate != 0) {
          bytes = std::min<size_t>(bytes, events_.streamBitrate * 1000 / 8 / 30);
        }
        if (config_.engineRateControl && !key && PacerBehind()) {
          result.droppedAtMs.push_back(t);
        } else {
          SendFrame(MakeFrame(config_.codec, config_.e2ee, key, bytes, rng, config_.h265Inter, config_.keySlices), key,
                    t, timestamp, reference, result);
          reference = timestamp;
        }
        timestamp += 3000;
      }
      clock_.AdvanceMs(1);
      forward_.Deliver([&](std::span<const uint8_t> p, int64_t arrivalMs) {
        result.reorder.Arrived(p, arrivalMs);
        Input(receiver_, p);
      });
      backward_.Deliver([&](std::span<const uint8_t> p, int64_t) { Input(sender_, p); });
      sender_.ProcessInternalEvent(nullptr, 0xFFFFFFFF);
      receiver_.ProcessInternalEvent(nullptr, 0xFFFFFFFF);
      for (;;) {
        KrtpFrameInfo out;
        out.data = buffer.data();
        out.bufSize = static_cast<uint32_t>(buffer.size());
        if (receive_->GetFrame(out) != 1) break;
        const Bytes got(out.data, out.data + out.length);
        Received(out.timestamp, config_.e2ee ? got : Normalised(got), result);
      }
      if (observe) observe(t);
    }
    result.tally.missing = pending_.size();
    for (const auto& [ts, frame] : pending_) Describe("missing", frame, 0, result.tally);
    result.duplicated = forward_.stats().duplicated;
    result.resent = forwardWire_.resent;
    result.wireBytes = forwardWire_.bytes;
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
    if (send_->InputFrame(info) != 0) ++result.refused;
    result.mediaBytes += frame.size();
    ++result.tally.sent;
    Bytes expected = config_.e2ee ? frame : Normalised(frame);
    if (config_.keepFrames) {
      result.sent[timestamp] = expected;
      result.sentAtMs[timestamp] = t;
    }
    pending_[timestamp] = Pending{std::move(expected), t};
  }

  void Received(uint32_t timestamp, Bytes got, CallResult& result) {
    const auto sent = pending_.find(timestamp);
    if (sent != pending_.end()) {
      if (got == sent->second.bytes) {
        ++result.tally.whole;
      } else {
        ++result.tally.wrong;
        Describe("wrong", sent->second, got.size(), result.tally);
      }
      pending_.erase(sent);
      handedOut_.insert(timestamp);
    } else {
      ++(handedOut_.count(timestamp) != 0 ? result.tally.repeated : result.tally.unexpected);
    }
    if (config_.keepFrames) result.got[timestamp] = std::move(got);
  }

  struct Pending {
    Bytes bytes;
    int sentAtMs = 0;
  };
  static void Describe(const char* what, const Pending& frame, size_t gotBytes, FrameTally& tally) {
    if (tally.faults.size() >= 10) return;
    tally.faults.push_back(std::string(what) + " frame sent at " + std::to_string(frame.sentAtMs) + " ms, " +
                           std::to_string(frame.bytes.size()) + " bytes sent, " + std::to_string(gotBytes) + " got");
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
  std::map<uint32_t, Pending> pending_;  // sent, not yet handed out
  std::set<uint32_t> handedOut_;
};

}  // namespace krtp::harness
