#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "call_harness.h"

#include "netate/bandwidth_estimator.h"
#include "netate/estimate/receiver_bitrate_estimator.h"
#include "netate/objects.h"
#include "netate/rtcp/rtcp_parser.h"
#include "netate/rtcp/rtcp_sender.h"
#include "rtp_common/byte_reader.h"

namespace ovx_test {
namespace {

// The endpoints made outside a Call draw their SSRCs and first sequence numbers from a seeded source too.
const FixedRandomSource kFixedRandom;

TEST(Call, CleanLinkDeliversEveryFrameAsSent) {
  for (uint32_t codec : {1u, 2u}) {
    for (uint32_t mode : {1u, 2u}) {
      CallConfig c;
      c.codec = codec;
      c.packetization = mode;
      c.first_seq = 65000;  // the sequence numbers wrap during the call
      Call call(c);
      call.Run(10000);
      EXPECT_EQ(call.wrong_frames(), 0u);
      EXPECT_GE(call.delivered().size() + 3, call.frames_sent()) << "codec " << codec << " mode " << mode;
    }
  }
  // In stream mode 1 every H.264 frame is led by a PACSI unit, which the receive side drops.
  CallConfig c;
  c.stream_mode = 1;
  c.pacsi = 1;
  Call call(c);
  call.Run(5000);
  EXPECT_EQ(call.wrong_frames(), 0u);
  EXPECT_GE(call.delivered().size() + 3, call.frames_sent());
  EXPECT_GE(call.pacsi_packets_a(), call.frames_sent());
}

// Once the first frames have passed, frames of the sizes seen before are sent, protected, received and
// assembled in what the objects already hold: nothing more is taken from the caller's allocator.
TEST(Call, SteadyCallTakesNoMemory) {
  for (uint32_t codec : {1u, 2u}) {
    CallConfig c;
    c.codec = codec;
    c.protect = 12;  // SEC3 FEC
    c.fixed_frame_bytes = true;
    c.key_interval = 90;
    Call call(c);
    call.Run(5000);
    const int64_t blocks = AllocationCounter::blocks_taken();
    const uint64_t frames = call.delivered().size();
    call.Run(20000);
    EXPECT_GT(call.delivered().size(), frames + 500) << "codec " << codec;
    EXPECT_EQ(AllocationCounter::blocks_taken(), blocks) << "codec " << codec;
  }
}

// A data conference names the reason of its key-frame request in the application data of the same
// compound, by the SSRC that its FIR names.
TEST(Rtcp, DataConferenceFirCarriesItsReason) {
  CallConfig c;
  Call call(c);
  auto& s = call.a().s();
  OVX_V_NetATE_SEND_PARAMS_STRU p{};
  s.GetSendParams(&p);
  p.bDataChannel = 1;
  ASSERT_EQ(s.SetSendParams(&p), 0);
  static std::vector<std::pair<uint32_t, uint32_t>> calls;  // message, reason
  calls.clear();
  s.RegisterForceKeyFrameCallback(
      [](uint64_t user, uint32_t message, const uint32_t* reason) {
        EXPECT_EQ(user, 77u);
        calls.emplace_back(message, *reason);
      },
      77);
  auto fir = [&](uint8_t seq, std::vector<uint8_t> app_data) {
    std::vector<uint8_t> packet = {0x80, 201, 0,    1,    1,   2, 3, 4,              // RR
                                   0x84, 206, 0,    4,    1,   2, 3, 4, 0, 0, 0, 0,  // FIR
                                   0,    0,   0x0B, 0xB8, seq, 0, 0, 0};             // for SSRC 3000
    if (!app_data.empty()) {
      const auto words = static_cast<uint8_t>(2 + app_data.size() / 4);
      packet.insert(packet.end(), {0x81, 204, 0, words, 1, 2, 3, 4, 'K', 'V', 'G', 'G'});
      packet.insert(packet.end(), app_data.begin(), app_data.end());
    }
    call.clock().AdvanceMs(100);
    uint32_t n = static_cast<uint32_t>(packet.size());
    ASSERT_EQ(call.a().r().Recv_PutRTCP(packet.data(), &n), 0);
  };
  fir(1, {0, 0, 0x03, 0xE8, 0, 0, 0, 5, 0, 0, 0x0B, 0xB8, 0, 0, 0, 9});  // (1000, 5), (3000, 9)
  fir(2, {0, 0, 0x03, 0xE8, 0, 0, 0, 5});                                // no pair for 3000
  fir(3, {});                                                            // no application data
  EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{304, 9}, {304, 0}, {304, 0}}));
}

// The sender answers the peer's key-frame requests at most once in twice the round trip, and in no less than
// 200 ms, unless the application set an interval: the requests that crossed the key frame on its way are
// served by it, a later one means that it was lost too.
TEST(Rtcp, KeyFrameRequestsAreAnsweredOncePerRoundTrip) {
  struct Case {
    int64_t one_way_ms;
    uint32_t set_interval_ms;     // 0: none set
    int64_t second_ms, third_ms;  // after the first request
  };
  const Case cases[] = {
      {25, 0, 150, 250},   // 50 ms round trip: 200 ms
      {150, 0, 500, 650},  // 300 ms round trip: 600 ms
      {25, 1000, 650, 1050},
  };
  for (const Case& k : cases) {
    CallConfig c;
    LinkConfig link;
    link.delay_ms = k.one_way_ms;
    Call call(c, 9, link, link);
    if (k.set_interval_ms != 0) call.a().s().SetFirRespondInterval(k.set_interval_ms);
    call.Run(4000);  // the round trip is known
    uint8_t seq = 0;
    auto fir = [&]() -> int {
      std::vector<uint8_t> packet = {0x80, 201, 0,    1,    1,     2, 3, 4,              // RR
                                     0x84, 206, 0,    4,    1,     2, 3, 4, 0, 0, 0, 0,  // FIR
                                     0,    0,   0x0B, 0xB8, ++seq, 0, 0, 0};
      uint32_t n = static_cast<uint32_t>(packet.size());
      EXPECT_EQ(call.a().r().Recv_PutRTCP(packet.data(), &n), 0);
      return call.a().encoder.key_requests;
    };
    const int first = fir();
    call.Run(k.second_ms);
    EXPECT_EQ(fir(), first) << k.one_way_ms << " " << k.set_interval_ms;
    call.Run(k.third_ms - k.second_ms);
    EXPECT_EQ(fir(), first + 1) << k.one_way_ms << " " << k.set_interval_ms;
  }
}

// The peer flag follows the CNAME: set by one that holds "ovx" or "OVX" anywhere, never cleared.
TEST(Rtcp, CnameMarksANetATEPeer) {
  CallConfig c;
  Call call(c);
  auto& r = call.a().r();
  auto sdes = [&](const std::string& cname) {
    std::vector<uint8_t> packet = {0x80, 201, 0, 1, 1, 2, 3, 4, 0x81, 202, 0, 0, 1, 2, 3, 4};
    if (!cname.empty()) {
      packet.push_back(1);
      packet.push_back(static_cast<uint8_t>(cname.size()));
      packet.insert(packet.end(), cname.begin(), cname.end());
    }
    do packet.push_back(0);
    while (packet.size() % 4 != 0);
    packet[11] = static_cast<uint8_t>((packet.size() - 8) / 4 - 1);
    uint32_t n = static_cast<uint32_t>(packet.size());
    EXPECT_EQ(r.Recv_PutRTCP(packet.data(), &n), 0);
    return r.IsNetATEPeer();
  };
  EXPECT_EQ(sdes("client@host"), 0u);
  EXPECT_EQ(sdes(""), 0u);
  EXPECT_EQ(sdes("Ovx"), 0u);
  EXPECT_EQ(sdes("user-ovx42"), 1u);
  EXPECT_EQ(sdes("client@host"), 1u);
  Call other(c);
  auto& r2 = other.a().r();
  std::vector<uint8_t> upper = {0x80, 201, 0, 1, 1, 2, 3, 4, 0x81, 202, 0, 3, 1, 2, 3, 4, 1, 3, 'O', 'V', 'X', 0, 0, 0};
  uint32_t n = static_cast<uint32_t>(upper.size());
  ASSERT_EQ(r2.Recv_PutRTCP(upper.data(), &n), 0);
  EXPECT_EQ(r2.IsNetATEPeer(), 1u);
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

struct LossCase {
  const char* name;
  uint32_t protect;
  double loss;
  int64_t seconds;
  double min_delivered;  // share of frames that must come out
};

// RTT 100 ms. NACK alone repairs everything at 20 % loss; FEC alone keeps at least 99 % of the frames
// (without retransmission a group that cannot be rebuilt costs the frames up to the next key frame);
// every other kind carries the call at 10 %.
TEST(Call, ProtectionKindsCarryACallThroughLoss) {
  const LossCase cases[] = {
      {"nack 20%", 20, 0.20, 60, 1.0},       {"sec3 20%", 12, 0.20, 30, 0.99},
      {"sec3+nack 10%", 30, 0.10, 30, 0.99}, {"sec3+nack app 10%", 31, 0.10, 30, 0.99},
      {"sec5 10%", 32, 0.10, 30, 0.99},      {"sec3+nack 33 10%", 33, 0.10, 30, 0.99},
      {"nack app 10%", 23, 0.10, 30, 0.99},
  };
  for (const auto& lc : cases) {
    // The links lose from the first packet on; three calls so that no single run of bad luck decides.
    uint64_t got = 0, sent = 0, hit = 0, rebuilt = 0;
    for (uint32_t seed : {7u, 8u, 9u}) {
      CallConfig c;
      c.protect = lc.protect;
      c.auto_fec = 1;
      c.fixed_frame_bytes = true;
      c.frame_bytes = 5000;
      LinkConfig link;
      link.loss = lc.loss;
      link.delay_ms = 50;
      Call call(c, seed, link, link);
      call.TrackFecGroups();
      call.Run(5000);  // warm-up: the redundancy follows the first reports
      const uint32_t from = call.now_ts();
      call.Run(lc.seconds * 1000);
      const auto [g, s] = call.DeliveredSince(from);
      got += g;
      sent += s;
      EXPECT_EQ(call.wrong_frames(), 0u) << lc.name;
      const auto [h, r] = call.FecGroupsRebuiltSince(from);
      hit += h;
      rebuilt += r;
    }
    EXPECT_GE(static_cast<double>(got), lc.min_delivered * static_cast<double>(sent))
        << lc.name << ": " << got << " of " << sent;
    if (lc.protect == 12) {
      // Without retransmission every group that lost packets must be rebuilt from its own FEC.
      EXPECT_GT(hit, 300u);
      EXPECT_GE(static_cast<double>(rebuilt), 0.99 * static_cast<double>(hit)) << rebuilt << " of " << hit;
    }
  }
}

// Retransmission alone carries a call from its very first packet on: the first key frame waits a round trip
// for what it lost, its parameter sets included, and frames that wait for a resend are shown late, never
// dropped. No frame is missing for long.
TEST(Call, RetransmissionCarriesACallFromItsFirstPacket) {
  struct Case {
    double loss;
    int64_t one_way_ms;
    double min_delivered;
  };
  for (const Case& k : {Case{0.20, 50, 0.97}, Case{0.10, 25, 0.99}}) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
      CallConfig c;
      c.protect = 20;
      c.fixed_frame_bytes = true;
      c.frame_bytes = 4000;
      LinkConfig link;
      link.loss = k.loss;
      link.delay_ms = k.one_way_ms;
      Call call(c, seed, link, link);
      call.Run(20000);
      auto [got, sent] = call.DeliveredSince(90000);  // the first frame on
      EXPECT_EQ(call.wrong_frames(), 0u);
      EXPECT_GE(static_cast<double>(got), k.min_delivered * static_cast<double>(sent))
          << k.loss << " seed " << seed << ": " << got << " of " << sent;
      EXPECT_LE(call.LongestGapMsAfter(1000), 500) << k.loss << " seed " << seed;
    }
  }
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

TEST(Call, ReorderingAndDuplicatesDeliverEveryFrame) {
  CallConfig c;
  c.first_seq = 65300;
  LinkConfig link;
  link.delay_ms = 30;
  link.reorder = 0.05;
  link.reorder_ms = 15;
  link.duplicate = 0.05;
  Call call(c, 3, link, link);
  call.Run(15000);
  EXPECT_EQ(call.wrong_frames(), 0u);
  EXPECT_GE(call.delivered().size() + 5, call.frames_sent());

  // Jitter reorders whole stretches; with loss, retransmissions and FEC packets arrive among them. A
  // frame is handed out good only when it is whole.
  CallConfig fec;
  fec.protect = 30;
  fec.auto_fec = 1;
  LinkConfig jittery;
  jittery.loss = 0.05;
  jittery.delay_ms = 40;
  jittery.jitter_ms = 20;
  Call shaken(fec, 31, jittery, jittery);
  shaken.Run(5000);
  const uint32_t from = shaken.now_ts();
  shaken.Run(60000);
  auto [got, sent] = shaken.DeliveredSince(from);
  EXPECT_EQ(shaken.wrong_frames(), 0u);
  EXPECT_GE(static_cast<double>(got), 0.99 * static_cast<double>(sent)) << got << " of " << sent;
}

// After an outage the receiver asks for a key frame, and the picture comes back with it. A short loss is
// resent where there is retransmission; without any protection the key frame is the only repair.
TEST(Call, KeyFrameRestoresThePictureAfterAnOutage) {
  struct Case {
    uint32_t protect;
    int64_t outage_ms;
    bool key_frame;  // the repair needs one
  };
  for (const Case& k : {Case{20, 3000, true}, Case{20, 40, false}, Case{0, 3000, true}, Case{0, 40, true}}) {
    CallConfig c;
    c.protect = k.protect;
    Call call(c, 5);
    call.Run(3000);
    LinkConfig down;
    down.down = true;
    call.forward().SetConfig(down);
    call.Run(k.outage_ms);
    const int requests = call.a().encoder.key_requests;
    call.forward().SetConfig(LinkConfig{});
    const uint32_t back = call.now_ts();
    call.Run(3000);
    EXPECT_EQ(call.a().encoder.key_requests > requests, k.key_frame) << k.protect << " " << k.outage_ms;
    auto [got, sent] = call.DeliveredSince(back + 90000);  // a second after the link came back
    EXPECT_EQ(got, sent) << k.protect << " " << k.outage_ms;
    EXPECT_EQ(call.wrong_frames(), 0u);
  }
}

// A decoder's request for a picture older than a key frame received complete is answered by that key frame:
// asking again would only bring another one (which, large, may be lost again).
TEST(Call, ARequestOlderThanACompleteKeyFrameIsNotRenewed) {
  CallConfig c;
  c.protect = 20;
  Call call(c, 4);
  call.Run(2000);
  call.a().encoder.key_requested = true;  // a key frame now
  const uint32_t key_ts = call.now_ts();
  call.Run(1000);
  const int requests = call.a().encoder.key_requests;
  call.b().r().Recv_ForceFir(key_ts - 3000);
  call.Run(1000);
  EXPECT_EQ(call.a().encoder.key_requests, requests);
  call.b().r().Recv_ForceFir(key_ts + 3000);
  call.Run(1000);
  EXPECT_EQ(call.a().encoder.key_requests, requests + 1);
  call.b().r().Recv_ForceFir();  // for no picture in particular
  call.Run(1000);
  EXPECT_EQ(call.a().encoder.key_requests, requests + 2);
}

// A picture handed out while the buffer waits for a key frame asks for one, unless a key frame behind it has
// already come complete: that key frame answers the request.
TEST(Call, APictureInFrontOfACompleteKeyFrameAsksForNone) {
  CallConfig c;
  c.protect = 0;
  Call call(c, 4);
  auto& r = call.b().r();
  r.SetJBParam(50, 0);  // a frame missing a packet is given up on after 50 ms
  SimulatedClock& clock = call.clock();
  uint16_t seq = 100;
  auto put = [&](uint32_t ts, std::vector<uint8_t> payload, bool marker, bool lose = false) {
    std::vector<uint8_t> p = {0x80,
                              static_cast<uint8_t>(96 | (marker ? 0x80 : 0)),
                              static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24),
                              static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8),
                              static_cast<uint8_t>(ts),
                              0x12,
                              0x34,
                              0x56,
                              0x78};
    p.insert(p.end(), payload.begin(), payload.end());
    ++seq;
    if (!lose) r.Recv_PutRTP(p.data(), static_cast<uint32_t>(p.size()), static_cast<uint32_t>(clock.NowMs()), 0);
  };
  // 640x480 baseline, MaxFrameNum 16, as one STAP-A; slice headers of an IDR and of P pictures.
  const std::vector<uint8_t> sets = {0x78, 0,    9,    0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05,
                                     0x01, 0xEC, 0x80, 0,    4,    0x68, 0xCE, 0x3C, 0x80};
  const std::vector<uint8_t> idr = {0x65, 0x88, 0x87, 0x11, 0x22};
  auto slice = [](uint32_t frame_num) {
    const uint16_t bits = static_cast<uint16_t>(0b1'00110'1'0000'00'11'1 | (frame_num & 15) << 5);
    return std::vector<uint8_t>{0x41, static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits), 0x33};
  };
  uint8_t out[4096];
  auto size_now = [&] {
    uint32_t size = 0, second = 0;
    r.Recv_GetFrameSize(&size, 4, &second);
    return size;
  };
  auto take = [&] {
    NetATEFrameOut frame{};
    uint32_t size = sizeof(out);
    r.Recv_GetFrame(out, &size, &frame, 0);
    return frame;
  };
  put(3000, sets, false);
  put(3000, idr, true);
  ASSERT_GT(size_now(), 0u);
  EXPECT_EQ(take().uiOk, 1u);
  // Picture 2 loses its second packet; the key frame behind it comes whole, then picture 4 loses a packet
  // too and four whole pictures follow it.
  clock.AdvanceMs(33);
  put(6000, slice(1), false);
  put(6000, slice(1), true, true);
  put(9000, sets, false);
  put(9000, idr, true);
  put(12000, slice(1), false);
  put(12000, slice(1), true, true);
  for (uint32_t i = 0; i < 4; ++i) put(15000 + 3000 * i, slice(2 + i), true);
  ASSERT_GT(size_now(), 0u);  // picture 2 goes, broken, with the key frame ready behind it
  clock.AdvanceMs(60);
  ASSERT_GT(size_now(), 0u);  // picture 4 is given up on: the buffer waits for a key frame again
  auto& sender = call.b().s().impl();
  sender.fir_needed = 0;
  const NetATEFrameOut broken = take();
  EXPECT_EQ(broken.uiTimeStamp, 6000u);
  EXPECT_EQ(broken.uiFirNeeded, 1u);
  EXPECT_EQ(sender.fir_needed.load(), 0u) << "a picture older than the complete key frame asked for a key frame";
  // The key frame itself goes out while the buffer waits for the next one: picture 4 still needs it.
  clock.AdvanceMs(100);
  ASSERT_GT(size_now(), 0u);
  const NetATEFrameOut key = take();
  EXPECT_EQ(key.uiTimeStamp, 9000u);
  EXPECT_EQ(key.uiOk, 1u);
  EXPECT_EQ(sender.fir_needed.load(), 1u);
}

// The engine may give the receive side the sequence number the peer's key-frame requests start from: the
// peer's first request is answered at once even when it carries that number.
TEST(Call, TheFirstRequestIsAnsweredWhateverTheInitialSequenceNumber) {
  CallConfig c;
  c.protect = 20;
  Call call(c, 4);
  call.Run(2000);
  const uint8_t next_seq = static_cast<uint8_t>(call.b().s().impl().rtcp.fir_seq_ + 1);
  call.a().r().InitFirSeq(next_seq);
  const int requests = call.a().encoder.key_requests;
  call.b().r().Recv_ForceFir();
  call.Run(150);  // less than the sender's repeat of an unanswered request
  EXPECT_EQ(call.a().encoder.key_requests, requests + 1);
}

// The rate the peer grants the sender (its TMMBR): the encoder gets it less the base-layer FEC that long
// round trips add for paired H.264.
uint64_t GrantedKbps(Call& call) {
  NetATESendChrStatistics st{};
  call.a().s().GetChrSndRTPRTCPStatistics(&st);
  return st.ullCurBitrate;
}

TEST(Call, RateFollowsTheBottleneckAndNotSteadyDelayOrLoss) {
  CallConfig c;
  c.protect = 20;
  c.start_kbps = 1500;
  c.max_kbps = 2000;
  LinkConfig link;
  link.rate_kbps = 2200;
  link.delay_ms = 40;
  Call call(c, 9, link, LinkConfig{});
  call.Run(30000);
  EXPECT_GE(GrantedKbps(call), 1900u) << "a clean 2.2 Mbit/s link";
  EXPECT_GE(call.a().encoder.bitrate_kbps, 1900u);
  link.rate_kbps = 1000;
  call.forward().SetConfig(link);
  call.Run(15000);
  EXPECT_LE(GrantedKbps(call), 1000u) << "15 s after the link fell to 1 Mbit/s";
  EXPECT_LE(call.a().encoder.bitrate_kbps, 1000u);
  link.rate_kbps = 2200;
  call.forward().SetConfig(link);
  // B knows the round trip only from A's SDES; the queue of the slow link raised it, and the base-layer
  // protection that follows holds a while after the link came back.
  call.Run(150000);
  EXPECT_GE(GrantedKbps(call), 1800u) << "150 s after it came back";

  // Steady delay and random loss on an unlimited link leave the rate at its maximum, whatever repairs
  // the loss (12 and 33 judge loss by rules of their own and are left out).
  LinkConfig lossy;
  lossy.delay_ms = 150;
  lossy.loss = 0.05;
  for (uint32_t protect : {20u, 23u, 30u, 31u, 32u}) {
    c.protect = protect;
    Call steady(c, 11, lossy, lossy);
    steady.Run(40000);
    EXPECT_GE(GrantedKbps(steady), 1900u) << "type " << protect;
  }
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

class Recorder final : public ovx_engine::BWEChangedCallback {
 public:
  void OnBWEChanged(uint32_t kbps, const char* text) override {
    last = kbps;
    ++calls;
    EXPECT_NE(text, nullptr);
  }
  uint32_t last = 0;
  int calls = 0;
};

// The engine's estimator over a 1 Mbit/s bottleneck whose sender follows the estimate, starting at 2.
TEST(BandwidthEstimator, SettlesAtTheBottleneck) {
  SimulatedClock clock;
  ovx_engine::OVXBandwidthEstimator bwe(clock);
  Recorder recorder;
  bwe.RegisterBWEChangedCallback(&recorder);
  bwe.SetParams({0, 2000, 100, 3000});
  LinkConfig config;
  config.rate_kbps = 1000;
  SimulatedLink link(clock, 4, config);
  uint16_t seq = 0;
  double credit_bits = 0;
  for (int ms = 0; ms < 30000; ++ms) {
    clock.AdvanceMs(1);
    // 1250-byte packets at the estimated rate, send time in the HARQ element.
    credit_bits += recorder.calls ? recorder.last : 2000;
    if (credit_bits >= 10000) {
      credit_bits -= 10000;
      uint8_t p[1250] = {0x90, 96};
      ovx_rtp::PutU16(p + 2, seq++);
      ovx_rtp::PutU32(p + 4, static_cast<uint32_t>(clock.NowMs() * 90));
      p[12] = 0xBE;
      p[13] = 0xDE;
      p[15] = 3;
      p[16] = 0x5A;  // id 5, 11 bytes
      ovx_rtp::PutU32(p + 20, static_cast<uint32_t>(clock.NowMs()));
      link.Send(p);
    }
    link.Deliver([&](std::span<const uint8_t> packet, int64_t) {
      EXPECT_EQ(bwe.IncomingPacket(packet.data(), static_cast<uint32_t>(packet.size()), 0, 5, 0), 0);
    });
    if (bwe.TimeUntilNextProcess() <= 0) bwe.Process();
  }
  EXPECT_GT(recorder.calls, 0);
  EXPECT_LE(recorder.last, 1000u);
  EXPECT_GE(recorder.last, 500u);
  const uint8_t short_packet[12] = {0x80, 96};
  EXPECT_EQ(bwe.IncomingPacket(short_packet, 12, 0, 5, 0), -1);
}

// An RTP packet of sequence number 7 and time stamp 90000 (1000 ms) with the given one-byte extension
// elements (id 0 pads to a word) and payload bytes.
std::vector<uint8_t> PacketWith(std::vector<uint8_t> elements, size_t payload) {
  std::vector<uint8_t> p = {0x80, 96, 0, 7, 0, 1, 0x5F, 0x90, 1, 2, 3, 4};
  if (!elements.empty()) {
    p[0] |= 0x10;
    elements.resize((elements.size() + 3) / 4 * 4);
    p.insert(p.end(), {0xBE, 0xDE, 0, static_cast<uint8_t>(elements.size() / 4)});
    p.insert(p.end(), elements.begin(), elements.end());
  }
  p.resize(p.size() + payload, 0x41);
  return p;
}

// The send-information element: own sequence number 300 (bit 0 of its first byte), send time 5000 ms and
// 70000 bytes sent so far; `length` is its L (10 where whole).
std::vector<uint8_t> SendInfo(uint8_t id, uint8_t length = 10) {
  std::vector<uint8_t> e = {static_cast<uint8_t>(id << 4 | length), 1, 0x01, 0x2C, 0, 0, 0x13, 0x88, 0, 1, 0x11, 0x70};
  e.resize(length + 2u);
  return e;
}

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(BandwidthEstimator, ReadsTheSendInformationOnlyWhereThePacketCarriesAWholeOne) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    uint8_t skip_id;
    int32_t header_length;
    bool harq;
    uint32_t seq, send_ms, bytes;
  };
  const Case cases[] = {
      {"no extension", PacketWith({}, 100), 0, 12, false, 7, 1000, 0},
      {"whole element", PacketWith(SendInfo(5), 100), 0, 28, true, 300, 5000, 70000},
      {"behind another element", PacketWith(Joined({0x21, 9, 9}, SendInfo(5)), 100), 0, 32, true, 300, 5000, 70000},
      {"too short for its fields", PacketWith(SendInfo(5, 3), 100), 0, 24, false, 7, 1000, 0},
      {"its id is to be passed over", PacketWith(SendInfo(5), 100), 5, 28, false, 7, 1000, 0},
      {"another id only", PacketWith(SendInfo(6), 100), 0, 28, false, 7, 1000, 0},
  };
  for (const Case& c : cases) {
    ovx_v_netate::RecvPacketInfo info;
    bool harq = true;
    EXPECT_EQ(
        ovx_engine::ParseRtpPacket(c.packet.data(), static_cast<uint32_t>(c.packet.size()), &info, c.skip_id, 5, &harq),
        c.header_length)
        << c.what;
    EXPECT_EQ(harq, c.harq) << c.what;
    EXPECT_EQ(info.uiSeqNum, c.seq) << c.what;
    EXPECT_EQ(info.usSeqNum, c.seq) << c.what;
    EXPECT_EQ(info.uiSendTime, c.send_ms) << c.what;
    EXPECT_EQ(info.uiByteTotal, c.bytes) << c.what;
    EXPECT_EQ(info.uiSSRC, 0x01020304u) << c.what;
  }
  // An extension that claims more words than the packet has is not read.
  std::vector<uint8_t> cut = PacketWith(SendInfo(5), 0);
  cut.resize(cut.size() - 4);
  ovx_v_netate::RecvPacketInfo info;
  bool harq = false;
  EXPECT_EQ(ovx_engine::ParseRtpPacket(cut.data(), static_cast<uint32_t>(cut.size()), &info, 0, 5, &harq), -1);

  // The estimator takes only packets with something after their header.
  SimulatedClock clock;
  ovx_engine::OVXBandwidthEstimator bwe(clock);
  for (size_t payload : {0u, 1u}) {
    const std::vector<uint8_t> p = PacketWith(SendInfo(5), payload);
    EXPECT_EQ(bwe.IncomingPacket(p.data(), static_cast<uint32_t>(p.size()), 0, 5, 0), payload ? 0 : -1) << payload;
  }
  EXPECT_EQ(bwe.IncomingPacket(cut.data(), static_cast<uint32_t>(cut.size()), 0, 5, 0), -1);
  // Padding alone took the link too.
  std::vector<uint8_t> padding = PacketWith(SendInfo(5), 4);
  padding[0] |= 0x20;
  padding.back() = 4;
  EXPECT_EQ(bwe.IncomingPacket(padding.data(), static_cast<uint32_t>(padding.size()), 0, 5, 0), 0);
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

// The send statistics follow the frames put: their input rate, the NRI split, and the rates' means.
TEST(Send, StatisticsFollowTheFramesPut) {
  CallConfig c;
  c.protect = 12;
  c.fixed_frame_bytes = true;
  c.frame_bytes = 4000;
  Call call(c);
  call.Run(4000);
  NetATESendChrStatistics st{};
  call.a().s().GetChrSndRTPRTCPStatistics(&st);
  EXPECT_NEAR(st.uiFrameInputRate, 30, 1);
  EXPECT_EQ(st.ullFramesLowNri, 0u);  // every frame starts with a reference NAL unit
  EXPECT_EQ(st.ullFramesHighNri, call.frames_sent());
  EXPECT_GT(st.uiRedRateMax, 0u);
  EXPECT_LE(st.uiRedRateMean, st.uiRedRateMax);
  NetATESendNetStatus status{};
  call.a().s().GetSendNetStatus(0, &status);
  EXPECT_NEAR(status.uiFrameRate, 30, 2);
  EXPECT_NEAR(status.uiPutBitRate, 4000 * 8 * 30 / 1000.0, 60);  // kbit/s of the frames put
  NetATESendNetStatus lowest{}, highest{};
  call.a().s().GetSendNetStatus(2, &lowest);
  call.a().s().GetSendNetStatus(3, &highest);
  EXPECT_GT(lowest.uiBitRate, 0u);
  EXPECT_LE(lowest.uiBitRate, status.uiBitRate);
  EXPECT_GE(highest.uiBitRate, status.uiBitRate);
  EXPECT_GE(highest.uiRedRate, lowest.uiRedRate);
  // A rate of 0 stops the sending and starts the send statistics again.
  call.a().s().SetCurBitrate(0);
  call.a().s().GetSendNetStatus(3, &highest);
  EXPECT_EQ(highest.uiBitRate, 0u);
  EXPECT_EQ(highest.uiFrameRate, 0u);
}

TEST(Receive, StatisticsCountRecoveryAndLossRuns) {
  CallConfig c;
  c.protect = 12;
  LinkConfig link;
  link.loss = 0.10;
  Call call(c, 5, link, link);
  NetATERecvChrStatistics st{};
  call.b().r().GetChrRcvRtpRtcpStatistics(&st);
  EXPECT_EQ(st.uiFecTimeMin, 100000u);  // nothing accepted yet
  call.Run(3000);
  call.b().r().GetChrRcvRtpRtcpStatistics(&st);
  EXPECT_GT(st.ullFecBytes, 0u);
  EXPECT_EQ(st.uiFecTimeMin, 0u);  // recovery takes no simulated time
  EXPECT_GE(st.uiMaxLossRun, 1u);
  call.b().r().GetChrRcvRtpRtcpStatistics(&st);
  EXPECT_EQ(st.uiMaxLossRun, 0u);  // taken by the read before
}

TEST(Receive, NetStatusKindsGiveCurrentMeanLowestAndHighest) {
  CallConfig c;
  c.fixed_frame_bytes = true;
  c.frame_bytes = 3000;
  Call call(c);
  call.Run(3000);
  LinkConfig lossy;
  lossy.loss = 0.5;
  call.forward().SetConfig(lossy);
  call.Run(3000);  // half the packets arrive: the received rates fall
  NetATERecvNetStatus st[4] = {};
  for (uint32_t kind = 0; kind < 4; ++kind) call.b().r().GetRecvNetStatus(kind, &st[kind]);
  EXPECT_LT(st[2].uiRecvBitRate, st[3].uiRecvBitRate);
  EXPECT_GT(st[1].uiRecvBitRate, 0u);
  EXPECT_LT(st[0].uiRecvBitRate, st[3].uiRecvBitRate);  // now at half the packets
  EXPECT_LE(st[2].uiPacketRate, st[0].uiPacketRate);
  EXPECT_GT(st[3].uiPacketRate, st[0].uiPacketRate);
  EXPECT_GT(st[3].uiLossRate, st[2].uiLossRate);
  // The round trip is measured where the reports about the stream arrive: at the sending end.
  for (uint32_t kind = 0; kind < 4; ++kind) call.a().r().GetRecvNetStatus(kind, &st[kind]);
  EXPECT_GT(st[2].uiRtt, 0u);
  EXPECT_LE(st[2].uiRtt, st[3].uiRtt);
}

// The key-frame request built on demand takes the kind the receive side asks for.
TEST(Send, KeyFrameRequestOnDemandHasTheReceiveSideKind) {
  CallConfig c;
  Call call(c);
  auto kinds = [&](uint32_t request_type) {
    OVX_V_NetATE_RECV_PARAMS_STRU rp{};
    call.a().r().GetRecvParams(&rp);
    rp.eKeyFrameReqType = request_type;
    call.a().r().SetRecvParams(&rp);
    uint8_t buffer[1500];
    uint32_t length = 0;
    call.clock().AdvanceMs(300);  // past the pacing of repeated requests
    EXPECT_EQ(call.a().s().GetFIR(buffer, &length, sizeof(buffer)), 0);
    std::pair<bool, bool> seen{false, false};  // video FIR, data-conference FIR
    for (uint32_t pos = 0; pos + 4 <= length; pos += (ovx_rtp::GetU16(buffer + pos + 2) + 1u) * 4) {
      if (buffer[pos + 1] == 206 && (buffer[pos] & 0x1F) == 4) seen.first = true;
      if (buffer[pos + 1] == 192) seen.second = true;
    }
    return seen;
  };
  EXPECT_EQ(kinds(1), std::make_pair(true, false));
  EXPECT_EQ(kinds(2), std::make_pair(false, true));
  EXPECT_EQ(kinds(9), std::make_pair(true, false));  // no FIR from the peer yet: either, and the video one leads
}

// B's receive road as the engine runs it: the media from A leaves with payload type 96 until `relabel` is set,
// then with 98, except for the one late packet asked for; each change of payload type on the wire applies
// the codec registered for it and that payload type, as the engine's receiver does.
struct PayloadTypeRoad final : PacketRoad {
  explicit PayloadTypeRoad(OVXVideoRecvNetATE& r) : recv(r) {}
  bool Out(bool, bool, std::vector<uint8_t>&) override { return true; }
  bool In(bool to_a, bool rtcp, std::vector<uint8_t>& packet) override {
    if (to_a || rtcp || packet.size() < 12) return true;
    uint8_t pt = relabel ? 98 : 96;
    if (late_packet) {
      pt = 96;
      late_packet = false;
    }
    packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | pt);
    if (pt != last) {
      last = pt;
      const int32_t codec = recv.GetCodecTypeFromPT(pt);
      if (codec != -1) {
        OVX_V_NetATE_RECV_PARAMS_STRU rp{};
        recv.GetRecvParams(&rp);
        rp.eCodecType = static_cast<uint32_t>(codec);
        rp.uiPayloadType = pt;
        recv.SetRecvCodecParams(&rp);
        ++changes;
      }
    }
    return true;
  }
  OVXVideoRecvNetATE& recv;
  bool relabel = false, late_packet = false;
  uint8_t last = 96;
  int changes = 0;
};

// A change of payload type on the wire, and a late packet of the old one after it, apply the new payload
// type but leave the rate the peer grants where its estimator had it, not back at the start rate.
TEST(Receive, APayloadTypeChangeKeepsTheAdaptedRate) {
  CallConfig c;
  c.protect = 20;
  c.start_kbps = 1500;
  c.max_kbps = 2000;
  LinkConfig link;
  link.rate_kbps = 1000;
  link.delay_ms = 40;
  Call call(c, 9, link, LinkConfig{});
  auto& r = call.b().r();
  OVX_V_NetATE_RECV_PARAMS_STRU rp{};
  r.GetRecvParams(&rp);
  rp.uiPayloadType = 98;  // a second H.264 payload type next to 96
  ASSERT_EQ(r.SetRecvParams(&rp), 0);
  rp.uiPayloadType = 96;
  ASSERT_EQ(r.SetRecvParams(&rp), 0);
  PayloadTypeRoad road(r);
  call.SetRoad(&road);
  call.Run(30000);
  const uint64_t adapted = GrantedKbps(call);
  ASSERT_LE(adapted, 1000u);

  uint64_t highest = 0;
  auto watch = [&](int ms) {
    for (int t = 0; t < ms; t += 100) {
      call.Run(100);
      highest = std::max(highest, GrantedKbps(call));
    }
  };
  road.relabel = true;
  watch(5000);
  road.late_packet = true;
  watch(5000);
  EXPECT_EQ(road.changes, 3) << "the change, the late packet and back";
  r.GetRecvParams(&rp);
  EXPECT_EQ(rp.uiPayloadType, 98u);
  EXPECT_EQ(rp.uiCurBitRate, 1500u) << "the record keeps the start rate for the application";
  EXPECT_LE(highest, adapted + adapted / 10) << "adapted " << adapted;
  call.Run(10000);
  EXPECT_GE(GrantedKbps(call), adapted * 8 / 10) << "adapted " << adapted;
  EXPECT_EQ(call.wrong_frames(), 0u);
}

// In the layered stream mode the sender's rate is not taken from the receive parameters.
TEST(Receive, StreamModeTwoKeepsTheSendersRate) {
  for (uint32_t mode : {0u, 2u}) {
    CallConfig c;
    c.stream_mode = mode;
    c.start_kbps = 900;
    Call call(c);
    OVX_V_NetATE_RECV_PARAMS_STRU rp{};
    call.a().r().GetRecvParams(&rp);
    rp.uiCurBitRate = 400;
    call.a().r().SetRecvParams(&rp);
    NetATESendChrStatistics st{};
    call.a().s().GetChrSndRTPRTCPStatistics(&st);
    EXPECT_EQ(st.ullCurBitrate, mode == 2 ? 900u : 400u) << mode;
  }
}

// After the sender's source changes, a packet just behind the newest one is a late packet of the old
// source and is refused; one further away starts the new source afresh.
TEST(Receive, LatePacketOfThePreviousSourceIsRefused) {
  SimulatedClock clock;
  Endpoint e;
  _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, KeyFrameRequest, &clock, nullptr, Reserved};
  ASSERT_EQ(OVX_V_NetATE_Adapt_Create(&e, &e.recv, &e.recv_lock, 1, &cb, 0), 0);
  OVX_V_NetATE_RECV_PARAMS_STRU rp{};
  rp.eCodecType = 1;
  rp.uiPayloadType = 96;
  ASSERT_EQ(e.r().SetRecvParams(&rp), 0);
  auto put = [&](uint32_t ssrc, uint16_t seq) {
    const uint8_t packet[] = {0x80,
                              96,
                              static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq),
                              0,
                              0,
                              static_cast<uint8_t>(seq >> 4),
                              static_cast<uint8_t>(seq << 4),
                              0,
                              0,
                              0,
                              static_cast<uint8_t>(ssrc),
                              0x41,
                              0x9A,
                              0x11};
    return e.r().Recv_PutRTP(packet, sizeof(packet), static_cast<uint32_t>(clock.NowMs()), 0);
  };
  for (uint16_t seq = 100; seq <= 105; ++seq) ASSERT_EQ(put(1, seq), 0);
  struct Case {
    uint16_t seq;
    int32_t result;
  };
  // 1 to 63 behind the newest: the old source's; 64 behind starts the new one, after which the numbering
  // is the new source's own.
  for (const Case& c : {Case{104, -1}, Case{42, -1}, Case{41, 0}, Case{42, 0}})
    EXPECT_EQ(put(2, c.seq), c.result) << c.seq;
  OVX_V_NetATE_Adapt_Delete(e.recv, e.recv_lock, 1);
}

// With the QRL build delay the loss counts from the map of missing numbers, where a reordered packet is
// no loss; otherwise the classic count takes it for one.
TEST(Receive, QrlModeCountsReorderedPacketsAsArrived) {
  for (uint32_t delay : {0u, 600u}) {
    SimulatedClock clock;
    Endpoint e;
    _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, KeyFrameRequest, &clock, nullptr, Reserved};
    ASSERT_EQ(OVX_V_NetATE_Adapt_Create(&e, &e.recv, &e.recv_lock, 1, &cb, 0), 0);
    OVX_V_NetATE_RECV_PARAMS_STRU rp{};
    rp.eCodecType = 1;
    rp.uiPayloadType = 96;
    ASSERT_EQ(e.r().SetRecvParams(&rp), 0);
    if (delay) e.r().SetQRLParam(delay);
    auto put = [&](uint16_t seq) {
      const uint8_t packet[] = {0x80,
                                96,
                                static_cast<uint8_t>(seq >> 8),
                                static_cast<uint8_t>(seq),
                                0,
                                0,
                                static_cast<uint8_t>(seq >> 4),
                                static_cast<uint8_t>(seq << 4),
                                0,
                                0,
                                0,
                                1,
                                0x41,
                                0x9A,
                                0x11};
      e.r().Recv_PutRTP(packet, sizeof(packet), static_cast<uint32_t>(clock.NowMs()), 0);
      clock.AdvanceMs(10);
    };
    uint32_t size = 0;
    e.r().Recv_GetFrameSize(&size, -1, nullptr);
    for (uint16_t seq = 0; seq < 150; ++seq) {
      if (seq % 10 == 4) continue;
      put(seq);
      if (seq % 10 == 5) put(static_cast<uint16_t>(seq - 1));  // one behind
    }
    e.r().Recv_GetFrameSize(&size, -1, nullptr);
    NetATERecvNetStatus st{};
    e.r().GetRecvNetStatus(0, &st);
    if (delay) {
      EXPECT_EQ(st.uiLossRate, 0u);
    } else {
      EXPECT_GT(st.uiLossRate, 0u);
    }
    OVX_V_NetATE_Adapt_Delete(e.recv, e.recv_lock, 1);
  }
}

// An encoder may cut a picture into as many slices as it has packets: a 2560x1440 key frame at 6 Mbit/s
// has some 130 of them, and goes out and comes in whole.
// An end that sends and receives H.264 on payload type 96, unpaired; with SEC3 protection (12) half the media
// again goes as repair packets.
void OpenH264(Endpoint& e, SimulatedClock& clock, uint32_t protect = 0) {
  _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, KeyFrameRequest, &clock, nullptr, Reserved};
  ASSERT_EQ(OVX_V_NetATE_Adapt_Create(&e, &e.send, &e.send_lock, 0, &cb, 0), 0);
  ASSERT_EQ(OVX_V_NetATE_Adapt_Create(&e, &e.recv, &e.recv_lock, 1, &cb, 0), 0);
  OVX_V_NetATE_SEND_PARAMS_STRU p{};
  e.s().GetSendParams(&p);
  p.eCodecType = 1;
  p.eProtectType = protect;
  p.eH264RtpType = 1;
  p.uiMaxPktLen = 1400;
  p.ucPayloadType = 96;
  if (protect != 0) p.ucKeyFrameFecRate = p.ucNonKeyFrameFecRate = 50;
  ASSERT_EQ(e.s().SetSendParams(&p), 0);
  OVX_V_NetATE_RECV_PARAMS_STRU rp{};
  rp.eProtectType = protect;
  rp.eCodecType = 1;
  rp.uiPayloadType = 96;
  ASSERT_EQ(e.r().SetRecvParams(&rp), 0);
}

void Close(Endpoint& e) {
  OVX_V_NetATE_Adapt_Delete(e.send, e.send_lock, 0);
  OVX_V_NetATE_Adapt_Delete(e.recv, e.recv_lock, 1);
}

TEST(Send, AKeyFrameOfManySlicesIsSentWhole) {
  SimulatedClock clock;
  Endpoint e;
  OpenH264(e, clock);

  std::vector<uint8_t> key = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 0, 1, 0x68, 0xCE};
  for (int slice = 0; slice < 300; ++slice) {
    key.insert(key.end(), {0, 0, 0, 1, 0x65, 0x88});
    key.resize(key.size() + 1100, 0x77);
  }
  uint32_t drop = 0;
  ASSERT_EQ(
      e.s().Send_PutFrame(key.data(), static_cast<uint32_t>(key.size()), {3, 9000, 2560, 1440, 0, 0, 0}, 0, &drop), 0);
  uint8_t packet[1500];
  int packets = 0;
  for (uint32_t n = 1; n != 0;) {
    e.s().Send_GetRTP(packet, &n);
    if (n == 0) break;
    ++packets;
    e.r().Recv_PutRTP(packet, n, static_cast<uint32_t>(clock.NowMs()), 0);
  }
  EXPECT_GE(packets, 300);
  uint32_t size = 0, second = 0;
  e.r().Recv_GetFrameSize(&size, -1, &second);
  EXPECT_EQ(size, key.size());
  Close(e);
}

TEST(Receive, FrameOutputReportsWhatWasCopied) {
  SimulatedClock clock;
  Endpoint e;
  OpenH264(e, clock);

  uint8_t out[64];
  uint32_t size = sizeof(out);
  NetATEFrameOut frame{};
  frame.uiOk = 1;
  e.r().Recv_GetFrame(out, &size, &frame, 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(frame.uiOk, 0u);

  std::vector<uint8_t> key = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65};
  key.resize(3000, 0x77);
  uint32_t drop = 0;
  ASSERT_EQ(e.s().Send_PutFrame(key.data(), static_cast<uint32_t>(key.size()), {3, 9000, 640, 360, 0, 0, 0}, 0, &drop),
            0);
  uint8_t packet[1500];
  for (uint32_t n = 1; n != 0;) {
    e.s().Send_GetRTP(packet, &n);
    if (n) e.r().Recv_PutRTP(packet, n, static_cast<uint32_t>(clock.NowMs()), 0);
  }
  uint32_t second = 0;
  e.r().Recv_GetFrameSize(&size, -1, &second);
  EXPECT_EQ(size, key.size());
  size = sizeof(out);
  e.r().Recv_GetFrame(out, &size, &frame, 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(frame.uiOk, 0u);
  Close(e);
}

// Across a codec switch the packets of the old codec still come, resends among them, and those come inside
// reports, without the turn of the stream's codec that a payload type's change on the wire brings. Their
// repair packets are still told from media and their groups rebuilt by the codec of their own payload type.
TEST(Receive, AGroupOfTheOldCodecIsRebuiltAfterTheStreamTurnedToTheNew) {
  SimulatedClock clock;
  Endpoint e;
  OpenH264(e, clock, 12);  // SEC3, half the media again in repair
  OVX_V_NetATE_RECV_PARAMS_STRU rp{};
  e.r().GetRecvParams(&rp);
  rp.eCodecType = 2;  // the stream has turned to H.265 on payload type 97
  rp.uiPayloadType = 97;
  ASSERT_EQ(e.r().SetRecvParams(&rp), 0);

  std::vector<uint8_t> key = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65};
  key.resize(6000, 0x77);
  uint32_t drop = 0;
  ASSERT_EQ(e.s().Send_PutFrame(key.data(), static_cast<uint32_t>(key.size()), {3, 9000, 640, 360, 0, 0, 0}, 0, &drop),
            0);
  uint8_t packet[1500];
  int media = 0, repair = 0;
  for (uint32_t n = 1; n != 0;) {
    e.s().Send_GetRTP(packet, &n);
    if (n == 0) break;
    const bool is_repair = (packet[12] & 0x1F) == 6 && packet[13] == 172;
    (is_repair ? repair : media) += 1;
    if (!is_repair && media == 3) continue;  // lost: only its group's repair can bring it back
    e.r().Recv_PutRTP(packet, n, static_cast<uint32_t>(clock.NowMs()), 1);
  }
  ASSERT_GE(media, 4);
  ASSERT_GE(repair, 1);
  uint32_t size = 0, second = 0;
  e.r().Recv_GetFrameSize(&size, -1, &second);
  EXPECT_EQ(size, key.size());
  std::vector<uint8_t> out(key.size() + 64);
  size = static_cast<uint32_t>(out.size());
  NetATEFrameOut frame{};
  e.r().Recv_GetFrame(out.data(), &size, &frame, 0);
  EXPECT_EQ(frame.uiOk, 1u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + size), key);
  Close(e);
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

// With traffic shaping on, a sender with a long queue spends about 105 % of its rate, in bursts of
// at most 10 ms worth. A screen-sharing H.265 stream already at its highest rate is paced at 25 Mbit/s.
TEST(Send, TrafficShapingPacesTheQueue) {
  for (const bool screen : {false, true}) {
    SCOPED_TRACE(screen ? "H.265 screen sharing at its highest rate" : "H.264");
    SimulatedClock clock;
    Endpoint e;
    _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, KeyFrameRequest, &clock, nullptr, Reserved};
    ASSERT_EQ(OVX_V_NetATE_Adapt_Create(&e, &e.send, &e.send_lock, 0, &cb, 0), 0);
    OVX_V_NetATE_SEND_PARAMS_STRU p{};
    e.s().GetSendParams(&p);
    p.eCodecType = screen ? 2 : 1;
    p.eH264RtpType = p.eH265RtpType = 1;
    p.bDataChannel = screen ? 1 : 0;
    p.uiMaxPktLen = 1200;
    p.ucPayloadType = 96;
    p.bDateTrafficShaping = 1;
    p.uiCurBandWidth = 1000;
    p.uiMaxBandWidth = screen ? 1000 : 0;
    p.uiARQMaxStorePktCount = 5000;
    ASSERT_EQ(e.s().SetSendParams(&p), 0);
    std::vector<uint8_t> frame(60000, 0x41);
    frame[0] = frame[1] = frame[2] = 0;
    frame[3] = 1;
    if (screen) frame[4] = 0x02, frame[5] = 0x01;  // an H.265 trailing picture
    uint32_t drop = 0;
    for (uint32_t i = 0; i < 10; ++i) {
      e.s().Send_PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), {4, 9000 + 3000 * i, 640, 360, 0, 0, 0}, 0,
                          &drop);
    }
    uint8_t packet[1500];
    uint64_t bits = 0, first_100ms = 0, busiest_ms = 0;
    for (int ms = 0; ms < 3000; ++ms) {
      clock.AdvanceMs(1);
      uint64_t this_ms = 0;
      for (uint32_t n = 1; n != 0;) {
        e.s().Send_GetRTP(packet, &n);
        this_ms += n * 8;
      }
      if (ms < 100) first_100ms += this_ms;
      if (ms >= 1000) bits += this_ms;
      busiest_ms = std::max(busiest_ms, this_ms);
    }
    if (screen) {
      EXPECT_GE(first_100ms, 2000000u);  // 20 times the stream's rate
    } else {
      EXPECT_GE(bits, 2u * 950000);
      EXPECT_LE(bits, 2u * 1300000);
      EXPECT_LE(busiest_ms, 2u * 10000 + 1200 * 8);
    }
    OVX_V_NetATE_Adapt_Delete(e.send, e.send_lock, 0);
  }
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

// Sequence numbers of the next `n` packets the sender hands out.
std::vector<uint16_t> Pull(Call& call, int n) {
  std::vector<uint16_t> out;
  uint8_t buffer[1500];
  for (int i = 0; i < n; ++i) {
    uint32_t length = 0;
    call.a().s().Send_GetRTP(buffer, &length);
    if (length >= 12) out.push_back(ovx_rtp::GetU16(buffer + 2));
  }
  return out;
}

void Nack(Call& call, std::vector<uint16_t> list) {
  SimulatedClock clock;
  ovx_v_netate::NetATEEnv env;
  env.clock = &clock;
  ovx_v_netate::OVXVNetATERTCPSender sender;
  sender.Init(&env, 0x1234);
  sender.SetRemoteSSRC(call.a().s().impl().rtcp.ssrc());  // the NACK is about A's stream
  std::vector<uint8_t> packet(1500);
  uint32_t n = 0;
  sender.SendRTCP(packet.data(), 1500, &n, ovx_v_netate::kRtcpRr | ovx_v_netate::kRtcpNack, list, 0, nullptr);
  ASSERT_EQ(call.a().r().Recv_PutRTCP(packet.data(), &n), 0);
}

// The MCU names missing packets by a first number and a 32-bit mask; packet 0 is never one of them.
TEST(Send, McuLossMaskSkipsPacketZero) {
  CallConfig c;
  c.protect = 20;
  c.first_seq = 65500;
  c.fixed_frame_bytes = true;
  c.frame_bytes = 3000;
  Call call(c);
  call.Run(1000);
  std::vector<uint8_t> arq(84, 0);
  arq[0] = 0x01;
  arq[1] = 'A';
  arq[2] = 'R';
  arq[3] = 'Q';
  ovx_rtp::PutU32(arq.data() + 32, 65533);
  ovx_rtp::PutU32(arq.data() + 36, 0x3F);  // 65533 to 2
  uint32_t n = static_cast<uint32_t>(arq.size());
  ASSERT_EQ(call.a().r().Recv_PutRTCP(arq.data(), &n), 0);
  // As in any list of a new peer, the last number is the end mark.
  EXPECT_EQ(Pull(call, 6), (std::vector<uint16_t>{65533, 65534, 65535, 1}));
}

TEST(Send, NackListsEndMarksRepeatsAndKeyFrames) {
  CallConfig c;
  c.protect = 20;
  c.first_seq = 1000;
  c.fixed_frame_bytes = true;
  c.frame_bytes = 3000;
  Call call(c);
  call.Run(1000);
  NetATESendChrStatistics st{};
  call.a().s().GetChrSndRTPRTCPStatistics(&st);  // clears the texts
  // A new peer's list ends with a number it received: only the others are sent again.
  Nack(call, {1010, 1011, 1012});
  EXPECT_EQ(Pull(call, 3), (std::vector<uint16_t>{1010, 1011}));
  // A list that repeats the previous end mark shows the peer sends whole lists; 1010 again so soon is
  // not sent a second time.
  Nack(call, {1012, 1010, 1015});
  EXPECT_EQ(Pull(call, 3), (std::vector<uint16_t>{1012, 1015}));
  // The texts keep runs: the requests of each list, and what was sent again.
  call.a().s().GetChrSndRTPRTCPStatistics(&st);
  EXPECT_STREQ(st.szNackLog, "1010-1011;1012;1010;1015;");
  EXPECT_STREQ(st.szResendLog, "1010-1012;1015");
  // The round trip (here its floor, 15 ms, and a tenth) counts from the resend: a request that waited
  // 20 ms in the queue and comes again 10 ms after its resend left is not served again.
  call.clock().AdvanceMs(100);
  Nack(call, {1030, 1040});
  call.clock().AdvanceMs(20);
  EXPECT_EQ(Pull(call, 2), (std::vector<uint16_t>{1030, 1040}));
  call.clock().AdvanceMs(10);
  Nack(call, {1030, 1040});
  EXPECT_TRUE(Pull(call, 2).empty());
  call.clock().AdvanceMs(10);
  Nack(call, {1030, 1040});
  EXPECT_EQ(Pull(call, 2), (std::vector<uint16_t>{1030, 1040}));
  // Packets older than the limit are better replaced by a key frame.
  call.Run(3500);
  const int requests = call.a().encoder.key_requests;
  Nack(call, {1020, 1021});
  EXPECT_EQ(call.a().encoder.key_requests, requests + 1);
  EXPECT_TRUE(Pull(call, 2).empty()) << "the queue was emptied";
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

// An H.265 data channel at its maximum rate: a burst beyond the second's budget drops frames until the
// window ends.
TEST(Send, DataChannelByteBudgetDropsFramesPastTheSecond) {
  CallConfig c;
  c.codec = 2;
  c.start_kbps = c.max_kbps = 1000;
  Call call(c);
  auto& s = call.a().s();
  OVX_V_NetATE_SEND_PARAMS_STRU p{};
  s.GetSendParams(&p);
  p.bDataChannel = 1;
  ASSERT_EQ(s.SetSendParams(&p), 0);
  auto now = [&] { return static_cast<uint32_t>(call.clock().NowMs()); };
  call.clock().AdvanceMs(2000);
  EXPECT_EQ(s.DropFramebyBitRateDataConf(now(), 33), 0u);  // an idle second: a new window opens
  // 400 kB (3.2 Mbit) in one go, far beyond 1.2 Mbit and any credit.
  std::vector<uint8_t> frame = {0, 0, 0, 1, 0x02, 0x01};
  frame.resize(400000, 0x5A);
  uint32_t drop = 0;
  NetATEFrameInfo info{4, 9000, 1280, 720, 0, 0, 0};
  ASSERT_EQ(s.Send_PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), info, 0, &drop), 0);
  uint8_t buffer[1500];
  for (uint32_t length = 1; length != 0;) s.Send_GetRTP(buffer, &length);
  call.clock().AdvanceMs(100);
  EXPECT_EQ(s.DropFramebyBitRateDataConf(now(), 33), 1u);
  call.clock().AdvanceMs(400);
  EXPECT_EQ(s.DropFramebyBitRateDataConf(now(), 33), 1u);
  // Past the second the excess carries over (2 Mbit left): still dropped; once spent, frames pass.
  call.clock().AdvanceMs(600);
  EXPECT_EQ(s.DropFramebyBitRateDataConf(now(), 33), 1u);
  call.clock().AdvanceMs(3000);
  EXPECT_EQ(s.DropFramebyBitRateDataConf(now(), 33), 0u);
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

// A peer that sends jitter blocks is an older one: our reports then carry the extended block it reads.
TEST(Rtcp, OlderPeersGetExtendedBlocks) {
  CallConfig c;
  c.tmmbr = 0;
  Call call(c);
  std::vector<uint8_t> p = {0x80, 201, 0, 1,  1, 2, 3, 4,                      // RR
                            0x8A, 204, 0, 4,  1, 2, 3, 4, 'K', 'V', 'G', 'G',  // APP 10
                            0,    0,   0, 30, 0, 0, 0, 0};
  uint32_t n = static_cast<uint32_t>(p.size());
  ASSERT_EQ(call.a().r().Recv_PutRTCP(p.data(), &n), 0);
  bool extended = false;
  uint8_t buffer[1500];
  for (int ms = 0; ms < 2000 && !extended; ms += 10) {
    call.clock().AdvanceMs(10);
    uint32_t length = 0;
    call.a().s().Send_GetRTCP(buffer, &length);
    ovx_v_netate::RTCPPacketInformation info;
    if (length && ovx_v_netate::ParseRtcpCompound(std::span<const uint8_t>(buffer, length), true, 0, &info))
      extended = (info.flags & ovx_v_netate::kRtcpApp) && info.app_subtype == 20 && info.app_length == 8;
  }
  EXPECT_TRUE(extended);
}

// The send status's loss is the loss the peer reports of our stream, not the loss of the stream we receive.
TEST(Send, NetStatusLossIsWhatThePeerReports) {
  CallConfig c;
  c.tmmbr = 0;
  c.both_ways = true;
  LinkConfig lossy;
  lossy.loss = 0.3;
  Call call(c, 1, LinkConfig{}, lossy);  // what A receives is lost; what it sends is not
  call.Run(3000);
  NetATERecvNetStatus received{};
  call.a().r().GetRecvNetStatus(0, &received);
  ASSERT_GT(received.uiLossRate, 7u);
  // A net-state block of 16 bytes, its eight fields little-endian: the peer saw 7 % of our packets lost.
  std::vector<uint8_t> p = {0x80, 201, 0, 1, 1, 2, 3, 4,                      // RR
                            0x8F, 204, 0, 6, 1, 2, 3, 4, 'K', 'V', 'G', 'G',  // APP 15
                            1,    0,   0, 0, 7, 0, 0, 2, 0,   2,   0,   0,   0, 0, 0, 0};
  uint32_t n = static_cast<uint32_t>(p.size());
  ASSERT_EQ(call.a().r().Recv_PutRTCP(p.data(), &n), 0);
  NetATESendNetStatus status{};
  call.a().s().GetSendNetStatus(0, &status);
  EXPECT_EQ(status.uiLossRate, 7u);
}

// Redundancy asked for beyond 100 % sends repair packets twice: at 200 % every repair packet of a
// reference picture goes out again right after itself; at 100 % and below none does.
TEST(Send, RedundancyBeyondAHundredPercentRepeatsRepairPackets) {
  for (uint32_t rate : {200u, 100u}) {
    SCOPED_TRACE(rate);
    SimulatedClock clock;
    Endpoint e;
    _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, KeyFrameRequest, &clock, nullptr, Reserved};
    ASSERT_EQ(OVX_V_NetATE_Adapt_Create(&e, &e.send, &e.send_lock, 0, &cb, 0), 0);
    ASSERT_EQ(OVX_V_NetATE_Adapt_Create(&e, &e.recv, &e.recv_lock, 1, &cb, 0), 0);
    e.s().ConnectRecvNetATE(&e.r());
    OVX_V_NetATE_SEND_PARAMS_STRU p{};
    e.s().GetSendParams(&p);
    p.eCodecType = 1;
    p.eH264RtpType = 1;
    p.eProtectType = 12;
    p.uiMaxPktLen = 1200;
    p.ucPayloadType = 96;
    p.uiCurBandWidth = 3000;
    p.ucKeyFrameFecRate = p.ucNonKeyFrameFecRate = 50;
    ASSERT_EQ(e.s().SetSendParams(&p), 0);
    e.r().impl().l_red_rate = rate;
    std::vector<uint8_t> frame(8000, 0x41);  // a reference P picture (NRI 2)
    frame[0] = frame[1] = frame[2] = 0;
    frame[3] = 1;
    uint32_t drop = 0;
    ASSERT_EQ(
        e.s().Send_PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), {4, 9000, 640, 360, 0, 0, 0}, 0, &drop),
        0);
    std::vector<std::pair<uint16_t, bool>> sent;  // sequence number, repair packet
    uint8_t packet[1500];
    for (uint32_t n = 1; n != 0;) {
      e.s().Send_GetRTP(packet, &n);
      if (n > 14) sent.emplace_back(static_cast<uint16_t>(packet[2] << 8 | packet[3]), (packet[12] & 0x1F) == 6);
    }
    int media = 0, repair = 0, repeats = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (i > 0 && sent[i].first == sent[i - 1].first) {
        EXPECT_TRUE(sent[i].second) << "a media packet was repeated";
        ++repeats;
        continue;
      }
      ++(sent[i].second ? repair : media);
    }
    EXPECT_GT(media, 4);
    EXPECT_GT(repair, 0);
    EXPECT_EQ(repeats, rate > 100 ? repair : 0);
    e.s().DisconnectRecvNetATE();
    OVX_V_NetATE_Adapt_Delete(e.send, e.send_lock, 0);
    OVX_V_NetATE_Adapt_Delete(e.recv, e.recv_lock, 1);
  }
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

// The sender's rate over a link narrower than it asks for. Without TMMBR the receiver's net-state reports steer it:
// with the transport in charge of the encoder's rate (bECAutoCtrl) the first report that sees the full queue halves
// the rate within seconds; without it the reports move nothing and the sender stays at twice and a half the link.
// With TMMBR the receiver's own estimate sets the encoder whether or not the transport controls its repair.
TEST(Call, NetStateReportsSetTheEncoderRateOnlyUnderTheTransportsControl) {
  struct Case {
    uint32_t tmmbr, auto_fec;
    bool lowered;
  } cases[] = {{0, 0, false}, {0, 1, true}, {1, 0, true}};
  for (const Case& k : cases) {
    CallConfig c;
    c.protect = 20;
    c.tmmbr = k.tmmbr;
    c.auto_fec = k.auto_fec;
    c.start_kbps = 2500;
    c.max_kbps = 2500;
    c.min_kbps = 250;
    LinkConfig link;
    link.delay_ms = 50;
    link.capacity.steps = {{0, 1000}};
    link.queue_bytes = 0;  // 300 ms of the capacity, as the relay of ovx_call
    Call call(c, 3, link, LinkConfig{});
    call.Run(5000);
    if (k.lowered) {
      EXPECT_LE(call.a().encoder.bitrate_kbps, 1250u) << k.tmmbr << k.auto_fec;
    } else {
      EXPECT_EQ(call.a().encoder.bitrate_kbps, 2500u);
    }
    EXPECT_GT(call.forward().stats().queue_drops, 0u) << k.tmmbr << k.auto_fec;
  }
}

}  // namespace
}  // namespace ovx_test
