#pragma once
// Two paired endpoints over simulated links: A sends video to B, B answers with RTCP (and sends video
// of its own when asked). A stand-in encoder makes Annex-B frames of the size the rate control asks for,
// key frames on request; every frame that comes out of B is checked against what A put in.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "netate/netate.h"
#include "rtp_common/rtp_header.h"
#include "support/fixed_random_source.h"
#include "support/simulated_clock.h"
#include "support/simulated_link.h"
#include "video_coding/send/generic_encoder.h"

namespace ovx_test {

using namespace ovx_v_netate;

struct Endpoint;

// The stand-in encoder rations key frames as the engine's encoder does.
struct EncoderState {
  uint32_t bitrate_kbps = 1500;
  bool key_requested = true;
  int key_requests = 0;
  ovx_engine::KeyFrameRationing rationing;
};

struct Endpoint {
  void* send = nullptr;
  void* recv = nullptr;
  NetATELock* send_lock = nullptr;
  NetATELock* recv_lock = nullptr;
  EncoderState encoder;
  OVXVideoSendNetATE& s() { return *static_cast<OVXVideoSendNetATE*>(send); }
  OVXVideoRecvNetATE& r() { return *static_cast<OVXVideoRecvNetATE*>(recv); }
};

inline int32_t GetSettings(void* context, NetATEEncoderSettings* settings) {
  auto* e = static_cast<Endpoint*>(context);
  *settings = NetATEEncoderSettings{e->encoder.bitrate_kbps, 30, 720, 1280};
  return 0;
}
inline int32_t SetSettings(void* context, NetATEEncoderSettings settings, uint32_t) {
  static_cast<Endpoint*>(context)->encoder.bitrate_kbps = settings.uiBitRate;
  return 0;
}
inline int32_t KeyFrameRequest(void* context) {
  auto* e = static_cast<Endpoint*>(context);
  e->encoder.key_requested = true;
  ++e->encoder.key_requests;
  return 0;
}
inline int32_t Reserved() { return -1; }

// Counts what the NetATE objects take from the caller's allocator.
struct AllocationCounter {
  static std::atomic<int64_t>& bytes() {
    static std::atomic<int64_t> value{0};
    return value;
  }
  static std::atomic<int64_t>& blocks_taken() {
    static std::atomic<int64_t> value{0};
    return value;
  }
  static void* Alloc(void*, size_t n) {
    auto* block = static_cast<size_t*>(std::malloc(n + sizeof(std::max_align_t)));
    if (block == nullptr) return nullptr;
    *block = n;
    bytes() += static_cast<int64_t>(n);
    ++blocks_taken();
    return reinterpret_cast<uint8_t*>(block) + sizeof(std::max_align_t);
  }
  static void Free(void*, void* p) {
    if (p == nullptr) return;
    auto* block = reinterpret_cast<size_t*>(static_cast<uint8_t*>(p) - sizeof(std::max_align_t));
    bytes() -= static_cast<int64_t>(*block);
    std::free(block);
  }
};
inline void PrintLog(const char*, int, const char* function, int type, int level, int, const char* format, ...) {
  if (level > (std::getenv("NETATE_TEST_LOG_LEVEL") ? 3 : 2)) return;
  va_list args;
  va_start(args, format);
  std::fprintf(stderr, "[%d %s] ", type, function);
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  va_end(args);
}

// With NETATE_TEST_PCAP set, every call writes what crosses its links to <value>.<n>.pcap as IPv4/UDP:
// A is 10.0.0.1, B 10.0.0.2; RTP on port 5004, RTCP on 5005, so that a protocol analyser can read it.
class PcapCapture {
 public:
  PcapCapture() {
    const char* base = std::getenv("NETATE_TEST_PCAP");
    if (base == nullptr) return;
    static std::atomic<int> calls{0};
    const std::string path = std::string(base) + "." + std::to_string(calls++) + ".pcap";
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return;
    const uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 101};  // raw IPv4
    std::fwrite(header, sizeof(header), 1, file_);
  }
  ~PcapCapture() {
    if (file_) std::fclose(file_);
  }
  PcapCapture(const PcapCapture&) = delete;
  PcapCapture& operator=(const PcapCapture&) = delete;

  void Packet(int64_t ms, bool from_a, bool rtcp, std::span<const uint8_t> payload) {
    if (file_ == nullptr) return;
    const uint32_t udp_length = static_cast<uint32_t>(8 + payload.size()), ip_length = 20 + udp_length;
    const uint32_t record[4] = {static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000 * 1000), ip_length,
                                ip_length};
    std::fwrite(record, sizeof(record), 1, file_);
    const uint16_t port = rtcp ? 5005 : 5004;
    uint8_t h[28] = {0x45,
                     0,
                     static_cast<uint8_t>(ip_length >> 8),
                     static_cast<uint8_t>(ip_length),
                     0,
                     0,
                     0x40,
                     0,
                     64,
                     17,
                     0,
                     0,
                     10,
                     0,
                     0,
                     static_cast<uint8_t>(from_a ? 1 : 2),
                     10,
                     0,
                     0,
                     static_cast<uint8_t>(from_a ? 2 : 1),
                     static_cast<uint8_t>(port >> 8),
                     static_cast<uint8_t>(port),
                     static_cast<uint8_t>(port >> 8),
                     static_cast<uint8_t>(port),
                     static_cast<uint8_t>(udp_length >> 8),
                     static_cast<uint8_t>(udp_length),
                     0,
                     0};
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += uint32_t{h[i]} << 8 | h[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    h[10] = static_cast<uint8_t>(~sum >> 8);
    h[11] = static_cast<uint8_t>(~sum);
    std::fwrite(h, sizeof(h), 1, file_);
    std::fwrite(payload.data(), payload.size(), 1, file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

struct CallConfig {
  uint32_t codec = 1;    // 1 H.264, 2 H.265
  uint32_t protect = 0;  // eProtectType
  uint32_t packetization = 1;
  uint32_t start_kbps = 1500;
  uint32_t max_kbps = 3000;
  uint32_t min_kbps = 100;
  uint8_t key_fec_rate = 30;
  uint8_t fec_rate = 30;
  uint32_t auto_fec = 0;
  uint32_t ext_header = 1;
  uint32_t tmmbr = 1;
  uint32_t stream_mode = 0;
  uint32_t pacsi = 0;
  uint16_t first_seq = 0;  // 0: random
  bool fixed_frame_bytes = false;
  uint32_t frame_bytes = 6000;
  int key_interval = 0;        // frames; 0: only on request
  bool both_ways = false;      // B sends video of its own to A, checked as A's is
  bool own_rtcp_ssrc = false;  // each sender's reports carry an SSRC other than that of its RTP packets
  // B's RTCP is fetched every step when 0. Otherwise B stands for a receive-only end whose sending thread
  // sleeps: it fetches in a step where B took a packet, 5 ms after each of its looks for 40 looks after one
  // that sent something, then once this long has passed since its last look, and with `b_rtcp_when_due`
  // also when the send object said its next packet would be due.
  int64_t b_rtcp_quiet_ms = 0;
  bool b_rtcp_when_due = true;
};

// What stands between the endpoints and their links, when not nothing: it may change a packet on its way
// out (false: the packet does not leave) and on its way in (false: it is not handed to NetATE).
struct PacketRoad {
  virtual ~PacketRoad() = default;
  virtual bool Out(bool from_a, bool rtcp, std::vector<uint8_t>& packet) = 0;
  virtual bool In(bool to_a, bool rtcp, std::vector<uint8_t>& packet) = 0;
};

struct DeliveredFrame {
  uint32_t timestamp;
  uint32_t type;
};

class Call {
 public:
  explicit Call(const CallConfig& config, uint32_t seed = 1, LinkConfig forward = {}, LinkConfig back = {})
      : random_source_(seed),
        config_(config),
        forward_(clock_, seed, forward),
        back_(clock_, seed + 1, back),
        rng_(seed) {
    Create(a_);
    Create(b_);
    Configure(a_, config);
    Configure(b_, config);
  }
  ~Call() {
    for (Endpoint* e : {&a_, &b_}) {
      OVX_V_NetATE_Adapt_Delete(e->send, e->send_lock, 0);
      OVX_V_NetATE_Adapt_Delete(e->recv, e->recv_lock, 1);
    }
  }

  SimulatedClock& clock() { return clock_; }
  SimulatedLink& forward() { return forward_; }
  Endpoint& a() { return a_; }
  Endpoint& b() { return b_; }
  const std::vector<DeliveredFrame>& delivered() const { return delivered_; }
  uint64_t frames_sent() const { return frames_sent_; }
  uint64_t wrong_frames() const { return wrong_; }
  uint64_t frames_lost_since(uint32_t ts) const {
    uint64_t lost = 0;
    for (const auto& [t, f] : sent_)
      if (static_cast<int32_t>(t - ts) >= 0 && !f.delivered) ++lost;
    return lost;
  }
  // Frames delivered with a time stamp from `ts` on, and frames sent from then: A's at B, or with
  // `both_ways` B's at A.
  std::pair<uint64_t, uint64_t> DeliveredSince(uint32_t ts, bool from_b = false) const {
    uint64_t sent = 0, got = 0;
    for (const auto& [t, f] : from_b ? sent_back_ : sent_) {
      // Frames put in the last second may still be on their way.
      if (static_cast<int32_t>(t - ts) < 0 || clock_.NowMs() - f.put_ms < 1000) continue;
      ++sent;
      if (f.delivered) ++got;
    }
    return {got, sent};
  }
  // The longest time without a frame handed out, from the first frame handed out after `from_ms` on.
  int64_t LongestGapMsAfter(int64_t from_ms) const {
    std::vector<int64_t> times;
    for (const auto& [t, f] : sent_)
      if (f.delivered && f.delivered_ms >= from_ms) times.push_back(f.delivered_ms);
    std::sort(times.begin(), times.end());
    int64_t gap = 0;
    for (size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
  }
  uint32_t now_ts() const { return ts_; }
  uint64_t media_bytes() const { return media_bytes_; }
  // Mean time from putting a frame in to its hand-out, over the delivered frames.
  double MeanDelayMs() const {
    double sum = 0;
    uint64_t n = 0;
    for (const auto& [t, f] : sent_) {
      if (!f.delivered) continue;
      sum += static_cast<double>(f.delivered_ms - f.put_ms);
      ++n;
    }
    return n ? sum / static_cast<double>(n) : 0;
  }
  // FEC groups of A's stream from time stamp `ts` on that lost media packets on the link, and of those
  // the groups whose frames all came out (so every lost packet was rebuilt). A group is the media run
  // in front of a burst of FEC packets.
  void TrackFecGroups() { track_groups_ = true; }
  std::pair<uint64_t, uint64_t> FecGroupsRebuiltSince(uint32_t ts) const {
    uint64_t hit = 0, rebuilt = 0;
    for (const auto& g : groups_) {
      bool lost = false, whole = true;
      for (const auto& [seq, t] : g) {
        if (static_cast<int32_t>(t - ts) < 0 || arrived_.count(seq)) continue;
        auto it = sent_.find(t);
        // Frames put in the last second may still be on their way.
        if (it != sent_.end() && clock_.NowMs() - it->second.put_ms < 1000) continue;
        lost = true;
        if (it == sent_.end() || !it->second.delivered) whole = false;
      }
      if (!lost) continue;
      ++hit;
      if (whole) ++rebuilt;
    }
    return {hit, rebuilt};
  }
  uint64_t bytes_sent_a() const { return bytes_a_; }
  void SetRoad(PacketRoad* road) { road_ = road; }
  uint64_t pacsi_packets_a() const { return pacsi_a_; }
  // How often B's sleeping sending thread looked for RTCP (see b_rtcp_quiet_ms).
  uint64_t b_rtcp_looks() const { return b_looks_; }

  // Runs `ms` of simulated time in 1 ms steps. The links lose packets from the first one on.
  void Run(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) Step();
  }

 private:
  struct SentFrame {
    std::vector<uint8_t> expected;  // what B must hand out
    bool delivered = false;
    int64_t put_ms = 0;
    int64_t delivered_ms = 0;
  };

  void Create(Endpoint& e) {
    _OVX_V_NetATE_RECV_CALLBACK_STRU cb{
        GetSettings, SetSettings, KeyFrameRequest, &clock_, std::getenv("NETATE_TEST_LOG") ? PrintLog : nullptr,
        Reserved};
    const OVX_V_NetATE_ALLOC_STRU alloc{AllocationCounter::Alloc, AllocationCounter::Free, nullptr};
    ASSERT_OK(OVX_V_NetATE_Adapt_Create(&e, &e.send, &e.send_lock, 0, &cb, 0, &alloc));
    ASSERT_OK(OVX_V_NetATE_Adapt_Create(&e, &e.recv, &e.recv_lock, 1, &cb, 0, &alloc));
    e.s().ConnectRecvNetATE(&e.r());
  }
  static void ASSERT_OK(int32_t r) {
    if (r != 0) std::abort();
  }
  void Configure(Endpoint& e, const CallConfig& c) {
    OVX_V_NetATE_SEND_PARAMS_STRU p{};
    e.s().GetSendParams(&p);
    p.eCodecType = c.codec;
    p.eProtectType = c.protect;
    p.eH264RtpType = p.eH265RtpType = c.packetization;
    p.uiMaxPktLen = 1400;
    p.uiCurBandWidth = c.start_kbps;
    p.uiMaxBandWidth = c.max_kbps;
    p.uiMinBandWidth = c.min_kbps;
    p.ucKeyFrameFecRate = c.key_fec_rate;
    p.ucNonKeyFrameFecRate = c.fec_rate;
    p.bECAutoCtrl = c.auto_fec;
    p.ucPayloadType = 96;
    p.bEnableTMMBR = c.tmmbr;
    p.eStreamMode = c.stream_mode;
    p.bSvcPacsiNal = c.pacsi;
    p.uiWidth = 1280;
    p.uiHeight = 720;
    p.uiFrameRate = 30;
    p.bEnableARS = 1;
    p.uiARQMaxStorePktCount = 1000;
    if (c.own_rtcp_ssrc) p.uiLocalRtcpSSRC = p.uiLocalRtpSSRC ^ 0x10000;
    ASSERT_OK(e.s().SetSendParams(&p));
    e.s().SetNetATERtpExtHeader(c.ext_header);
    e.s().SetNetATERTPExtHeadHARQID(101, 5);
    e.s().SetSending(1);
    if (c.first_seq) e.s().SetNetATESendRtpSeq(c.first_seq);
    OVX_V_NetATE_RECV_PARAMS_STRU rp{};
    rp.eCodecType = c.codec;
    rp.uiPayloadType = 96;
    rp.eProtectType = c.protect;
    rp.uiCurBitRate = c.start_kbps;
    rp.uiMinBitRate = c.min_kbps;
    rp.uiMaxBitRate = c.max_kbps;
    rp.eKeyFrameReqType = 1;
    rp.eStreamMode = c.stream_mode;
    ASSERT_OK(e.r().SetRecvParams(&rp));
    e.r().SetRecvRTPExtHeadHARQID(101, 5);
    e.encoder.bitrate_kbps = c.start_kbps;
  }

  std::vector<uint8_t> MakeFrame(bool key, uint32_t bytes, uint32_t& frame_num, std::vector<uint8_t>* expected) {
    std::vector<uint8_t> frame;
    auto unit = [&](std::initializer_list<uint8_t> header, size_t size) {
      const uint8_t sc[4] = {0, 0, 0, 1};
      frame.insert(frame.end(), sc, sc + 4);
      expected->insert(expected->end(), sc, sc + 4);
      std::vector<uint8_t> u(header);
      // Payload bytes are never zero, so no emulation prevention is involved.
      while (u.size() < size) u.push_back(static_cast<uint8_t>(1 + rng_() % 255));
      frame.insert(frame.end(), u.begin(), u.end());
      expected->insert(expected->end(), u.begin(), u.end());
    };
    if (config_.codec == 1) {
      // Real parameter sets (640x480 baseline, 4-bit frame_num, no picture order count) and slice headers
      // that count frame_num, so that the receiver can follow the frame numbers; the rest is noise.
      const auto fixed = [&](std::initializer_list<uint8_t> bytes) {
        const uint8_t sc[4] = {0, 0, 0, 1};
        for (auto* v : {&frame, expected}) {
          v->insert(v->end(), sc, sc + 4);
          v->insert(v->end(), bytes);
        }
      };
      if (key) frame_num = 0;
      // first_mb 0, slice type (I 7, P 5), pps 0, frame_num, then idr_pic_id 0 or two clear flags.
      const uint32_t fn = frame_num & 15;
      const uint16_t bits = key ? static_cast<uint16_t>(0b1'0001000'1'0000'1'11)
                                : static_cast<uint16_t>(0b1'00110'1'0000'00'11'0 | fn << 5);
      frame_num = (frame_num + 1) & 15;
      const uint8_t h0 = static_cast<uint8_t>(bits >> 8), h1 = static_cast<uint8_t>(bits | 1);
      if (key) {
        fixed({0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x01, 0xEC, 0x80});
        fixed({0x68, 0xCE, 0x3C, 0x80});
        unit({0x65, h0, h1}, bytes);
      } else {
        unit({0x41, h0, h1}, bytes);
      }
    } else {
      if (key) {
        unit({0x40, 0x01}, 20);
        unit({0x42, 0x01}, 30);
        unit({0x44, 0x01}, 8);
        unit({0x26, 0x01}, bytes);
      } else {
        unit({0x02, 0x01}, bytes);
      }
    }
    return frame;
  }

  void PutFrame(Endpoint& e) {
    EncoderState& enc = e.encoder;
    ovx_engine::FrameType type = enc.key_requested ? ovx_engine::kVideoFrameKey : ovx_engine::kVideoFrameDelta;
    enc.key_requested = false;
    enc.rationing.Ration(&type, clock_.NowMs());
    const bool key =
        type == ovx_engine::kVideoFrameKey || (config_.key_interval && frame_index_ % config_.key_interval == 0);
    if (key) enc.rationing.KeyFrameEncoded(clock_.NowMs());
    const uint32_t bytes =
        config_.fixed_frame_bytes ? config_.frame_bytes : std::max<uint32_t>(200, enc.bitrate_kbps * 1000 / 8 / 30);
    std::vector<uint8_t> expected;
    const bool from_a = &e == &a_;
    std::vector<uint8_t> frame =
        MakeFrame(key, key ? bytes * 3 : bytes, from_a ? frame_num_ : frame_num_back_, &expected);
    NetATEFrameInfo info{key ? 3u : 4u, ts_, 1280, 720, 0, 0, 0};
    uint32_t drop = 0;
    if (e.s().Send_PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), info, 0, &drop) != 0) return;
    SentFrame& sent = (from_a ? sent_ : sent_back_)[ts_];
    sent.expected = std::move(expected);
    sent.put_ms = clock_.NowMs();
    if (from_a) {
      media_bytes_ += frame.size();
      last_sent_ts_ = ts_;
      ++frames_sent_;
    }
  }

  void Pump(Endpoint& from, SimulatedLink& link, Endpoint& to) {
    uint8_t buffer[1500];
    uint32_t length = 0;
    const bool from_a = &from == &a_;
    // Sends what NetATE made, or what the road made of it; true when something left.
    const auto leave = [&](bool rtcp) {
      std::span<const uint8_t> out(buffer, length);
      if (road_ != nullptr) {
        road_packet_.assign(buffer, buffer + length);
        if (!road_->Out(from_a, rtcp, road_packet_)) return false;
        out = road_packet_;
      }
      pcap_.Packet(clock_.NowMs(), from_a, rtcp, out);
      link.Send(out);
      return true;
    };
    if (from_a || BLooksForRtcp()) {
      int sent = 0;
      for (; sent < 8; ++sent) {
        from.s().Send_GetRTCP(buffer, &length);
        if (length == 0) break;
        leave(true);
      }
      if (!from_a) BAfterLook(sent > 0);
    }
    for (int i = 0; i < 400; ++i) {
      from.s().Send_GetRTP(buffer, &length);
      if (length == 0) break;
      if (&from == &a_) {
        auto header = ovx_rtp::ParseRtpHeader(std::span<const uint8_t>(buffer, length));
        if (header && !header->payload.empty() && config_.codec == 1 && (header->payload[0] & 0x1F) == 30) ++pacsi_a_;
        if (track_groups_ && header && header->payload.size() >= 2) NoteGroups(*header);
      }
      if (leave(false) && &from == &a_) bytes_a_ += road_ != nullptr ? road_packet_.size() : length;
    }
    link.Deliver([&](std::span<const uint8_t> wire, int64_t arrival) {
      const bool rtcp = wire.size() >= 2 && ((wire[1] >= 192 && wire[1] <= 207) || wire[0] == 0x01);
      std::span<const uint8_t> packet = wire;
      if (road_ != nullptr) {
        road_packet_.assign(wire.begin(), wire.end());
        if (!road_->In(&to == &a_, rtcp, road_packet_)) return;
        packet = road_packet_;
      }
      if (rtcp) {
        uint32_t n = static_cast<uint32_t>(packet.size());
        to.r().Recv_PutRTCP(packet.data(), &n);
      } else {
        if (track_groups_ && &to == &b_ && packet.size() >= 4)
          arrived_.insert(static_cast<uint16_t>(packet[2] << 8 | packet[3]));
        to.r().Recv_PutRTP(packet.data(), static_cast<uint32_t>(packet.size()), static_cast<uint32_t>(arrival), 0);
      }
      if (&to == &b_) b_took_packet_ = true;
    });
  }

  // Whether B's sleeping sending thread looks for RTCP in this step (see b_rtcp_quiet_ms): packets B took
  // in the step before wake it, as the receiver announces them.
  bool BLooksForRtcp() {
    if (config_.b_rtcp_quiet_ms == 0) return true;
    const int64_t now = clock_.NowMs();
    const bool look = b_took_packet_ || now >= b_next_look_ms_;
    b_took_packet_ = false;
    if (!look) return false;
    ++b_looks_;
    b_next_look_ms_ = now + (b_empty_looks_ < 40 ? 5 : config_.b_rtcp_quiet_ms);
    return true;
  }
  // After B's look; `sent`: it sent RTCP. With b_rtcp_when_due its thread wakes when the send object says.
  void BAfterLook(bool sent) {
    if (config_.b_rtcp_quiet_ms == 0) return;
    b_empty_looks_ = sent ? 0 : b_empty_looks_ + 1;
    if (sent) b_next_look_ms_ = clock_.NowMs() + 5;
    if (!config_.b_rtcp_when_due) return;
    const uint32_t due = b_.s().Send_RtcpDueInMs();
    if (due != kNoRtcpDue)
      b_next_look_ms_ = std::min<int64_t>(b_next_look_ms_, clock_.NowMs() + std::max<uint32_t>(due, 1));
  }

  // FEC packets are SEI units (H.264 type 6, H.265 type 39) of payload type 172 or 173.
  void NoteGroups(const ovx_rtp::RtpHeader& h) {
    const auto& p = h.payload;
    const bool fec = config_.codec == 1 ? (p[0] & 0x1F) == 6 && p[1] == 172
                                        : p.size() >= 3 && ((p[0] >> 1) & 0x3F) == 39 && p[2] == 173;
    if (fec) {
      if (!open_group_.empty()) groups_.push_back(std::move(open_group_));
      open_group_.clear();
    } else {
      open_group_.emplace_back(h.sequence_number, h.timestamp);
    }
  }

  // The NAL units of an Annex-B frame, whichever start code leads each (payload bytes are never zero).
  static std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& frame) {
    std::vector<std::vector<uint8_t>> units;
    size_t i = 0;
    while (i + 3 <= frame.size()) {
      const size_t code =
          frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1                                                 ? 3
          : i + 4 <= frame.size() && frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 0 && frame[i + 3] == 1 ? 4
                                                                                                                  : 0;
      if (code == 0) {
        if (units.empty()) units.emplace_back();
        units.back().push_back(frame[i++]);
        continue;
      }
      i += code;
      units.emplace_back();
    }
    for (; i < frame.size(); ++i) {
      if (units.empty()) units.emplace_back();
      units.back().push_back(frame[i]);
    }
    return units;
  }

  void Drain(Endpoint& e, bool check) {
    for (int i = 0; i < 4; ++i) {
      uint32_t size = 0, second = 0;
      // The decoder tells the frame-number width it read from the SPS (log2 MaxFrameNum).
      e.r().Recv_GetFrameSize(&size, config_.codec == 1 ? 4 : -1, &second);
      if (size == 0) return;
      std::vector<uint8_t> frame(size);
      NetATEFrameOut out{};
      e.r().Recv_GetFrame(frame.data(), &size, &out, 0);
      // A frame handed out not OK never reaches a decoder, and one handed out to catch up (the second
      // answer of the size query) is decoded and dropped: neither is ever shown.
      if (!check || size == 0 || out.uiOk == 0 || second != 0) continue;
      frame.resize(size);
      auto& sent = &e == &b_ ? sent_ : sent_back_;
      auto it = sent.find(out.uiTimeStamp);
      if (it == sent.end() || NalUnits(it->second.expected) != NalUnits(frame)) {
        if (std::getenv("NETATE_TEST_LOG"))
          std::fprintf(stderr, "wrong frame ts %u size %u expected %zu type %u\n", out.uiTimeStamp, size,
                       it == sent.end() ? 0 : it->second.expected.size(), out.uiFrameType);
        ++wrong_;
      } else {
        it->second.delivered = true;
        std::vector<uint8_t>().swap(it->second.expected);  // the harness keeps only what it still checks
        it->second.delivered_ms = clock_.NowMs();
        if (&e == &b_) delivered_.push_back({out.uiTimeStamp, out.uiFrameType});
      }
    }
  }

  void Step() {
    clock_.AdvanceMs(1);
    ++ms_;
    if (ms_ * 30 / 1000 != (ms_ - 1) * 30 / 1000) {  // 30 frames a second
      PutFrame(a_);
      if (config_.both_ways) PutFrame(b_);
      ts_ += 3000;
      ++frame_index_;
    }
    Pump(a_, forward_, b_);
    Pump(b_, back_, a_);
    Drain(b_, true);
    Drain(a_, config_.both_ways);
  }

  FixedRandomSource random_source_;  // the endpoints' SSRCs and first sequence numbers follow the seed
  CallConfig config_;
  SimulatedClock clock_;
  SimulatedLink forward_, back_;
  std::mt19937 rng_;
  Endpoint a_, b_;
  int64_t ms_ = 0;
  uint32_t ts_ = 90000;
  uint32_t last_sent_ts_ = 0;
  uint64_t frame_index_ = 0;
  uint32_t frame_num_ = 0;
  uint32_t frame_num_back_ = 0;
  uint64_t frames_sent_ = 0;
  uint64_t wrong_ = 0;
  uint64_t bytes_a_ = 0;
  uint64_t pacsi_a_ = 0;
  uint64_t media_bytes_ = 0;
  std::map<uint32_t, SentFrame> sent_;
  std::map<uint32_t, SentFrame> sent_back_;  // B's frames, with both_ways
  std::vector<DeliveredFrame> delivered_;
  PcapCapture pcap_;
  std::vector<std::vector<std::pair<uint16_t, uint32_t>>> groups_;  // (sequence number, time stamp)
  std::vector<std::pair<uint16_t, uint32_t>> open_group_;
  std::set<uint16_t> arrived_;  // sequence numbers of A's packets that reached B
  bool track_groups_ = false;
  PacketRoad* road_ = nullptr;
  std::vector<uint8_t> road_packet_;
  bool b_took_packet_ = false;
  int64_t b_next_look_ms_ = 0;
  int b_empty_looks_ = 0;
  uint64_t b_looks_ = 0;
};

}  // namespace ovx_test
