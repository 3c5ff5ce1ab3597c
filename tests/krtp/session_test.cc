#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "krtp/bwe/net_statistics.h"
#include "krtp/call_harness.h"
#include "krtp/frame/frame_ref.h"
#include "krtp/jitter/jitter_buffer.h"
#include "krtp/send/nack_response.h"
#include "krtp/session/krtp_connection.h"
#include "support/simulated_clock.h"
#include "support/simulated_link.h"

// Allocations of the process through the global operator new (global_new_count.cc).
long GlobalNewCount();

namespace krtp {
namespace {

using namespace krtp::harness;

// How long the clean-link call runs, and when what the stack holds is first read: an hour in the optimised
// build; the sanitizer and emulator builds run the same call shorter.
#ifndef OVX_KRTP_CLEAN_CALL_MINUTES
#define OVX_KRTP_CLEAN_CALL_MINUTES 60
#endif
constexpr int kCleanCallMs = OVX_KRTP_CLEAN_CALL_MINUTES * 60 * 1000;
constexpr int kFirstLookMs = std::min(5 * 60 * 1000, kCleanCallMs / 2);

// Frame bodies by frame number: mostly up to 11 KB, and in every 250 frames one of 10 bytes and one of
// 200 KB, about 1.5 Mbit/s at 30 frames a second.
constexpr int kSizeCycle = 250;
constexpr size_t kLargestFrame = 200000;
constexpr size_t kUsualFrameMax = 11000;

struct CleanCallBounds {
  uint32_t sentStore;  // packets sent within the longest resend store time
  uint32_t jitter;     // packets of the frames the jitter buffer may hold
  uint32_t jitterFrames;
};

// Packets of the frames sent within `ms`: at most one of them is of the largest size. Each unit gives one
// packet more than its bytes fill, and a frame has at most four units.
uint32_t PacketsWithin(int ms) {
  const uint32_t frames = static_cast<uint32_t>(ms / 33 + 1);
  const size_t bytes = kLargestFrame + (frames - 1) * (kUsualFrameMax + 100);
  return static_cast<uint32_t>(bytes / 1350 + frames * 4);
}

CleanCallBounds BoundsOfCleanCall(int reorderMs) {
  // The store keeps a packet at most 3000 ms.
  const uint32_t store = PacketsWithin(3000);
  // Frames wait at most the largest release delay beyond the path's delay spread; the three newest frames
  // already out stay as history.
  const int waitMs = static_cast<int>(JitterBuffer::kMaxDelayMs) + reorderMs + 33;
  const uint32_t frames = 3 + static_cast<uint32_t>(waitMs / 33 + 1);
  return {store, PacketsWithin(waitMs + 3 * 33), frames};
}

void ExpectBounded(const KrtpHoldings& h, const CleanCallBounds& b, const char* side) {
  SCOPED_TRACE(side);
  EXPECT_EQ(h.streams, 1u);
  EXPECT_LE(h.rtpMapEntries, 1u);
  EXPECT_LE(h.rtcpMapEntries, 1u);
  EXPECT_EQ(h.poolCapacity, BufferPool::kPerStreamCount);
  // Every record handed out is held by a store, and the free list never keeps more than twice the
  // initial count.
  EXPECT_LE(h.poolHandedOut(), h.pacerPackets + h.sentStorePackets + h.jitterPackets);
  EXPECT_LE(h.poolFree, 2 * BufferPool::initialCount);
  EXPECT_LE(h.sentStorePackets, b.sentStore);
  // The stream's 2000 kbit/s sends the largest frame and those queued behind it within a second.
  EXPECT_LE(h.pacerPackets, PacketsWithin(1000));
  EXPECT_LE(h.jitterPackets, b.jitter);
  EXPECT_LE(h.jitterFrames, b.jitterFrames);
  EXPECT_LE(h.jitterIntervalSamples, JitterBuffer::kMaxIntervalSamples);
  EXPECT_LE(h.refHistory, FrameRefBase::kMaxHistory);
  EXPECT_LE(h.refCompleteFrames, FrameRefBase::kMaxHistory);
  EXPECT_EQ(h.refErrorEntries, 0u);
  EXPECT_LE(h.lossEntries, NetStatistics::kMaxLossEntries);
}

std::string Describe(const KrtpHoldings& h) {
  char line[400];
  std::snprintf(line, sizeof(line),
                "pool %u (free %u, out %u, cap %u), maps %u/%u, pacer %u packets %u bytes, store %u, jitter %u "
                "packets %u frames %u intervals, reference %u/%u/%u, gaps %u",
                h.poolAllocated, h.poolFree, h.poolHandedOut(), h.poolCapacity, h.rtpMapEntries, h.rtcpMapEntries,
                h.pacerPackets, h.pacerCachedBytes, h.sentStorePackets, h.jitterPackets, h.jitterFrames,
                h.jitterIntervalSamples, h.refHistory, h.refCompleteFrames, h.refErrorEntries, h.lossEntries);
  return line;
}

// A clean call of each codec through the stack's pacer, network analysis and estimators: frames from 10
// bytes to 200 KB, numbered from just before the sequence and time stamp wraps, over a link that spreads
// each packet's delay over 50 ms, so that packets arrive up to 50 ms out of order, and delivers some twice.
// Every frame arrives holding exactly the units sent, none missing and none extra; what the stack holds
// stays within what its limits allow, the same late in the call as early. Nothing is lost, so nothing is
// resent: resends drawn by reordering alone are another matter.
TEST(KrtpCallTest, CleanLinkDeliversEveryFrameOfEachCodecAndHoldsFlat) {
  struct Case {
    const char* name;
    int32_t codec;
    bool e2ee;
  };
  const Case cases[] = {
      {"H.264", kKrtpCodecH264, false},
      {"H.265", kKrtpCodecH265, false},
      {"encrypted", kKrtpCodecH264, true},
  };
  constexpr int kReorderMs = 50;
  const CleanCallBounds bounds = BoundsOfCleanCall(kReorderMs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallConfig config;
    config.codec = c.codec;
    config.e2ee = c.e2ee;
    config.stackComponents = true;
    config.h265Inter = true;
    config.keepFrames = false;
    config.frames = kCleanCallMs / 33 + 1;
    std::mt19937 sizes(17);
    config.frameSize = [&sizes](int frame) -> size_t {
      if (frame % kSizeCycle == 0) return 10;
      if (frame % kSizeCycle == kSizeCycle / 2) return kLargestFrame;
      return std::uniform_int_distribution<size_t>(10, kUsualFrameMax)(sizes);
    };
    config.initSeq = 65000;
    config.forward.delay_ms = 20;
    config.forward.jitter_ms = kReorderMs;
    config.forward.duplicate = 0.05;
    config.backward.delay_ms = 20;
    Call call(config);
    // Room above the media's 1.5 Mbit/s for the packet headers and the bursts of the largest frames.
    call.send()->SetSendBandwidth(2000);
    KrtpHoldings early[2], late[2];
    const CallResult result = call.Run(3000, [&](int t) {
      if (t + 1 != kFirstLookMs && t + 1 != kCleanCallMs) return;
      KrtpHoldings* look = t + 1 == kFirstLookMs ? early : late;
      call.sender().GetHoldings(look[0]);
      call.receiver().GetHoldings(look[1]);
    });
    for (int side = 0; side < 2; ++side) {
      const char* name = side == 0 ? "sender" : "receiver";
      std::printf("[ holdings ] %s, %s at %d min: %s\n", c.name, name, kFirstLookMs / 60000,
                  Describe(early[side]).c_str());
      std::printf("[ holdings ] %s, %s at %d min: %s\n", c.name, name, kCleanCallMs / 60000,
                  Describe(late[side]).c_str());
    }
    std::printf("[ link     ] %s: %llu packets late, by up to %lld ms; %llu duplicated\n", c.name,
                static_cast<unsigned long long>(result.reorder.late), static_cast<long long>(result.reorder.maxLateMs),
                static_cast<unsigned long long>(result.duplicated));
    const FrameTally& tally = result.tally;
    EXPECT_EQ(tally.sent, static_cast<uint64_t>(config.frames));
    EXPECT_EQ(tally.whole, tally.sent);
    EXPECT_EQ(tally.wrong + tally.missing + tally.repeated + tally.unexpected, 0u);
    for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
    EXPECT_EQ(result.refused, 0);
    EXPECT_EQ(result.idrRequests, 0);
    EXPECT_GT(result.duplicated, tally.sent / 10);
    EXPECT_GT(result.reorder.late, tally.sent);
    EXPECT_GE(result.reorder.maxLateMs, kReorderMs - 5);
    EXPECT_LE(result.reorder.maxLateMs, kReorderMs);

    for (int side = 0; side < 2; ++side) {
      const char* name = side == 0 ? "sender" : "receiver";
      ExpectBounded(early[side], bounds, name);
      ExpectBounded(late[side], bounds, name);
      // What no traffic moves once the call has settled stays the same.
      EXPECT_EQ(late[side].rtpMapEntries, early[side].rtpMapEntries) << name;
      EXPECT_EQ(late[side].rtcpMapEntries, early[side].rtcpMapEntries) << name;
      EXPECT_EQ(late[side].refHistory, early[side].refHistory) << name;
      EXPECT_EQ(late[side].refCompleteFrames, early[side].refCompleteFrames) << name;
    }
  }
}

// A sender offered more than its bandwidth, with resends drawn by reordering on top, queues packets in the
// pacer until the pool runs out, and then cuts frames short. A cut frame never arrives as whole: the number
// it would have used next is left out, so the peer sees it incomplete rather than directly followed by the
// next frame.
TEST(KrtpCallTest, FramesCutForWantOfPacketsNeverArriveWrong) {
  CallConfig config;
  config.stackComponents = true;
  config.arq = true;
  config.keepFrames = false;
  config.frames = 15000;
  std::mt19937 sizes(17);
  config.frameSize = [&sizes](int frame) -> size_t {
    if (frame % kSizeCycle == kSizeCycle / 2) return kLargestFrame;
    return std::uniform_int_distribution<size_t>(10, kUsualFrameMax)(sizes);
  };
  config.forward.delay_ms = 20;
  config.forward.jitter_ms = 50;
  config.forward.duplicate = 0.05;
  config.backward.delay_ms = 20;
  Call call(config);
  // The media and their headers are just over this.
  call.send()->SetSendBandwidth(1500);
  const CallResult result = call.Run();
  EXPECT_GT(result.refused, 0);
  EXPECT_EQ(result.tally.wrong, 0u);
  for (const std::string& fault : result.tally.faults) {
    if (fault.rfind("wrong", 0) == 0) ADD_FAILURE() << fault;
  }
  EXPECT_GT(result.tally.whole, result.tally.sent / 2);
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

// A resend that is lost too is sent again only once the first could have arrived and been missed: never
// within a round trip of the last resend, from the first report that names the round trip on.
TEST(KrtpCallTest, AResendIsNotRepeatedWithinARoundTrip) {
  CallConfig config;
  config.arq = true;
  config.frames = 300;
  config.forward.loss = 0.2;
  config.forward.delay_ms = 50;
  config.backward.delay_ms = 50;
  Call call(config);
  int64_t rtt_known_ms = -1;
  uint32_t rtt = 0;
  call.Run(3000, [&](int) {
    KrtpSendStatistics stats;
    if (rtt_known_ms < 0 && call.send()->GetSendStatistics(stats) == 0 && stats.rtt != 0) {
      rtt_known_ms = call.clock().NowMs();
      rtt = stats.rtt;
    }
  });
  ASSERT_GE(rtt_known_ms, 0);
  EXPECT_GE(rtt, 100u);
  int repeats = 0;
  for (const auto& [seq, times] : call.forwardWire().resentAtMs) {
    for (size_t i = 1; i < times.size(); ++i) {
      if (times[i - 1] < rtt_known_ms) continue;
      ++repeats;
      EXPECT_GE(times[i] - times[i - 1], int64_t{rtt}) << "sequence number " << seq;
    }
  }
  EXPECT_GT(repeats, 0);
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

// Without resending, a stream whose start was lost cannot repair it: the receiver asks for a key frame,
// whether the first key frame came broken or not at all, and the stream goes on from the new one.
TEST(KrtpCallTest, WithoutResendsALostStartIsRecoveredByAKeyFrame) {
  for (int outageMs : {4, 50}) {
    CallConfig config;
    config.stackComponents = true;  // paced: a short outage takes part of the key frame
    config.frames = 90;
    config.forward.delay_ms = 20;
    config.backward.delay_ms = 20;
    config.outageStartMs = 0;
    config.outageMs = outageMs;
    Call call(config);
    CallResult result = call.Run();
    EXPECT_GT(result.idrRequests, 0) << outageMs;
    size_t after = 0;
    for (const auto& [ts, frame] : result.sent) {
      if (result.sentAtMs[ts] < 1500) continue;
      ++after;
      EXPECT_EQ(result.got.count(ts), 1u) << outageMs << ": frame sent at " << result.sentAtMs[ts] << " ms";
    }
    EXPECT_GT(after, 30u);
  }
}

// With resending, a stream whose first packets were lost has them resent, and asks for nothing the sender
// never sent: a number in front of the stream's first packet would be answered with a key frame.
TEST(KrtpCallTest, WithResendsALostStartIsResentWithoutAKeyFrame) {
  CallConfig config;
  config.stackComponents = true;  // paced: the outage takes the first packets of the key frame only
  config.arq = true;
  config.frames = 60;
  config.forward.delay_ms = 20;
  config.backward.delay_ms = 20;
  config.outageStartMs = 0;
  config.outageMs = 4;
  Call call(config);
  CallResult result = call.Run();
  EXPECT_EQ(result.idrRequests, 0);
  for (const auto& [ts, frame] : result.sent) {
    EXPECT_EQ(result.got.count(ts), 1u) << "frame sent at " << result.sentAtMs[ts] << " ms";
  }
}

// An encoder that cuts its slices to the packet size makes a key frame of a large picture in hundreds of
// units; the stream sends it whole, with FEC planned over it too, and the receiver builds it byte for byte.
TEST(KrtpCallTest, AKeyFrameOfManySlicesIsSentWhole) {
  for (int32_t fecType : {0, static_cast<int32_t>(kKrtpFecSec3), static_cast<int32_t>(kKrtpFecRers)}) {
    CallConfig config;
    config.fecType = fecType;
    config.redRate = fecType != 0 ? 30 : 0;
    config.frames = 10;
    config.keySlices = 300;
    config.frameSize = [](int frame) -> size_t { return frame == 0 ? 300 * 400 : 3000; };
    Call call(config);
    call.send()->SetSendBandwidth(3000);
    const CallResult result = call.Run();
    EXPECT_EQ(result.refused, 0) << fecType;
    EXPECT_EQ(result.tally.whole, result.tally.sent) << fecType;
    for (const std::string& fault : result.tally.faults) ADD_FAILURE() << fecType << ": " << fault;
  }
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
    EXPECT_EQ(static_cast<KrtpStreamImpl*>(streams.back())->slotId(), i);
  }
  EXPECT_EQ(connection.CreateDefaultStream(64), nullptr);
  EXPECT_EQ(connection.DeleteStream(streams[5]), 0);
  EXPECT_EQ(connection.DeleteStream(streams[5]), -1);
  KrtpStream* again = connection.CreateDefaultStream(65);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<KrtpStreamImpl*>(again)->slotId(), 5u);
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

// An empty receiver report and one XR block of the peer's arrivals from `begin` to `end`.
Bytes XrLossPattern(uint16_t begin, uint16_t end, const Bytes& chunks) {
  Bytes d = {0x80, 201, 0, 1, 0, 0, 0, 9};
  const auto u16 = [&](uint32_t v) { d.insert(d.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); };
  d.insert(d.end(), {0x80, 207});
  u16((8 + 12 + static_cast<uint32_t>(chunks.size())) / 4 - 1);
  d.insert(d.end(), {0, 0, 0, 9, 1, 0});
  u16((16 + static_cast<uint32_t>(chunks.size())) / 4 - 1);
  d.insert(d.end(), {0, 0, 0, 5});
  u16(begin);
  u16(end);
  d.insert(d.end(), chunks.begin(), chunks.end());
  return d;
}

// The sender's peer reports which packets of each window arrived. Losses in long bursts switch long-term
// references on, once the peer's patterns are asked for; no block reads beyond the bitmap that came.
TEST(KrtpConnectionTest, PeerLossPatternsSwitchLongTermReferences) {
  auto bursty = [](uint32_t burst) {
    LossBitmap bits{};
    for (uint32_t k = 0; k < 150; ++k) {
      if (k % 30 >= burst) MarkReceived(bits, k);
    }
    return Bytes(bits.begin(), bits.begin() + 20);
  };
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    ovx_test::SimulatedClock clock;
    KrtpComponentFactory none;
    Sink sink;
    KrtpConnectionImpl connection(1, kKrtpSend, clock, none);
    connection.RegisterOutputCallback(&sink);
    KrtpStream* stream = connection.CreateDefaultStream(1);
    KrtpCodecParams codec;
    codec.codecType = kKrtpCodecH264;
    codec.enableLtrf = 1;
    stream->SetCodecParams(codec);
    stream->SetLtrfLossAnalysisParam(10);
    stream->SetSendBandwidth(500);
    Events events;
    KrtpStreamEventMask mask;
    mask.ltrNotify = asked ? 1 : 0;
    stream->RegisterEventCallback(mask, &events);
    uint16_t begin = 0;
    auto send = [&](const Bytes& chunks, uint16_t span = 149) {
      const Bytes xr = XrLossPattern(begin, static_cast<uint16_t>(begin + span), chunks);
      begin = static_cast<uint16_t>(begin + span + 16);  // each block names new numbers
      clock.AdvanceMs(1000);
      KrtpInputPacket in;
      in.data = xr.data();
      in.length = static_cast<uint32_t>(xr.size());
      in.isRtcp = 1;
      EXPECT_EQ(connection.InputRtpPacket(nullptr, in), 0);
    };
    send(bursty(0));
    send(bursty(14));
    // Neither a bitmap over 300 bytes nor a range of the whole sequence space is read: both would count as
    // all lost.
    send(Bytes(304, 0));
    send(Bytes(4, 0), 65535);
    EXPECT_TRUE(events.ltrEvents.empty()) << "one bursty window is not enough";
    // A bitmap that ends before its range: the packets it does not cover count as lost.
    send(Bytes(4, 0), 2240);
    if (!asked) {
      EXPECT_TRUE(events.ltrEvents.empty());
      continue;
    }
    ASSERT_EQ(events.ltrEvents.size(), 1u);
    EXPECT_EQ(events.ltrEvents[0].useLtrf, 1u);
  }
}

// The RTCP compounds a connection sends that carry a report block (their RR or SR has a count of one);
// the key-frame requests and NACK lists between them go out behind an empty RR.
class ReportSink : public ConnectionOutputCallback {
 public:
  int32_t SendPacket(const KrtpPacketIds&, const KrtpOutputPacket& packet) override {
    if (packet.direct && packet.length >= 32 && (packet.data[0] & 0x1F) == 1) {
      sent.emplace_back(packet.data, packet.data + packet.length);
    }
    return 0;
  }
  std::vector<Bytes> sent;
};

uint32_t U32At(const Bytes& d, size_t at) {
  return static_cast<uint32_t>(d[at]) << 24 | static_cast<uint32_t>(d[at + 1]) << 16 |
         static_cast<uint32_t>(d[at + 2]) << 8 | d[at + 3];
}

// A receive stream reports once a second from its first datagram on. Its block answers the peer's last
// sender report, and stays empty until one is kept: never from a sender of SSRC 0, which is what a sender
// whose SSRCs were never set sends with.
TEST(KrtpConnectionTest, ReceiverReportsEverySecondAndAnswersOnlyANamedSender) {
  for (const uint32_t ssrc : {0u, 0x1234u}) {
    SCOPED_TRACE(ssrc);
    ovx_test::SimulatedClock clock;
    KrtpComponentFactory none;
    ReportSink sink;
    KrtpConnectionImpl connection(2, kKrtpReceive, clock, none);
    connection.RegisterOutputCallback(&sink);
    KrtpStream* stream = connection.CreateDefaultStream(1);
    KrtpCodecParams codec;
    codec.codecType = kKrtpCodecH264;
    stream->SetCodecParams(codec);
    ASSERT_EQ(Input(connection, RtpDatagram(ssrc, 1)), 0);
    auto run = [&](int ms) {
      for (int t = 0; t < ms; ++t) {
        clock.AdvanceMs(1);
        connection.ProcessInternalEvent(nullptr, 0xFFFFFFFF);
      }
    };
    run(2500);
    // RRs with one block naming the sender, and nothing yet to answer: at the start and each second.
    ASSERT_EQ(sink.sent.size(), 3u);
    for (const Bytes& report : sink.sent) {
      EXPECT_EQ(report[1], 201);
      EXPECT_EQ(U32At(report, 8), ssrc);
      EXPECT_EQ(U32At(report, 24), 0u) << "LSR";
    }

    const Bytes sr = {0x80,
                      200,
                      0,
                      6,
                      static_cast<uint8_t>(ssrc >> 24),
                      static_cast<uint8_t>(ssrc >> 16),
                      static_cast<uint8_t>(ssrc >> 8),
                      static_cast<uint8_t>(ssrc),
                      0,
                      0,
                      0x12,
                      0x34,
                      0x56,
                      0x78,
                      0,
                      0,
                      0,
                      0,
                      0,
                      1,
                      0,
                      0,
                      0,
                      9,
                      0,
                      0,
                      0x10,
                      0};
    KrtpInputPacket in;
    in.data = sr.data();
    in.length = static_cast<uint32_t>(sr.size());
    in.isRtcp = 1;
    ASSERT_EQ(connection.InputRtpPacket(nullptr, in), 0);
    run(1000);
    ASSERT_EQ(sink.sent.size(), 4u);
    const Bytes& answer = sink.sent.back();
    EXPECT_EQ(answer[1], 201);
    EXPECT_EQ(U32At(answer, 24), ssrc == 0 ? 0u : 0x12345678u) << "LSR: the middle of the SR's NTP time";
  }
}

// The engine's stream-id element is read and cut out before the stream parses the datagram; a padded
// datagram keeps its padding through that, so the padding bytes never reach the frame.
TEST(KrtpConnectionTest, StreamIdElementComesOutOfAPaddedDatagram) {
  ovx_test::SimulatedClock clock;
  KrtpComponentFactory none;
  KrtpConnectionImpl connection(1, kKrtpReceive, clock, none);
  KrtpStream* stream = connection.CreateDefaultStream(1);
  KrtpRtpParams rtp;
  rtp.enableReferenceExt = 1;
  rtp.referenceExtId = 4;
  rtp.enableServiceStreamId = 1;
  rtp.serviceStreamId = 5;
  stream->SetRtpParams(rtp);
  KrtpCodecParams codec;
  codec.codecType = kKrtpCodecH264;
  stream->SetCodecParams(codec);
  KrtpJitterBufferParams jb;
  jb.checkPolicy = 3;
  stream->SetJitterBufferParams(jb);
  struct IdEvents : Events {
    void NotifyServiceStreamIdChanged(const uint64_t* id) override { seen = *id; }
    uint64_t seen = 0;
  } events;
  KrtpStreamEventMask mask;
  mask.serviceStreamIdNotify = 1;
  stream->RegisterEventCallback(mask, &events);
  // A key frame of time stamp 9000 in three packets, each naming itself as its reference.
  const Bytes reference = {0x46, 0, 0, 0x23, 0x28, 0x10, 0, 0};
  auto datagram = [&](uint8_t first, uint8_t second, uint8_t seq, Bytes elements, Bytes tail) {
    Bytes d = {first, second, 0, seq, 0, 0, 0x23, 0x28, 0, 0, 0, 7, 0xBE, 0xDE, 0};
    elements.insert(elements.end(), reference.begin(), reference.end());
    d.push_back(static_cast<uint8_t>(elements.size() / 4));
    d.insert(d.end(), elements.begin(), elements.end());
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
  };
  EXPECT_EQ(Input(connection, datagram(0x90, 96, 10, {}, {0x67, 0x42, 1, 2})), 0);
  EXPECT_EQ(Input(connection, datagram(0x90, 96, 11, {}, {0x68, 0xCE, 0x3C})), 0);
  // The id element declares eleven data bytes and carries the id in the first eight; the slice ends in
  // three bytes of padding.
  EXPECT_EQ(Input(connection, datagram(0xB0, 0x80 | 96, 12, {0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0},
                                       {0x65, 0x88, 5, 6, 7, 0, 0, 3})),
            0);
  EXPECT_EQ(events.seen, 0x0102030405060708ull);
  Bytes buffer(1000);
  KrtpFrameInfo out;
  int got = 0;
  for (int t = 0; t < 100 && got != 1; ++t) {
    clock.AdvanceMs(1);
    connection.ProcessInternalEvent(nullptr, 0xFFFFFFFF);
    out.data = buffer.data();
    out.bufSize = static_cast<uint32_t>(buffer.size());
    got = stream->GetFrame(out);
  }
  ASSERT_EQ(got, 1);
  const Bytes expected = {0, 0, 0, 1, 0x67, 0x42, 1, 2, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0, 0, 0, 1, 0x65, 0x88, 5, 6, 7};
  EXPECT_EQ(Normalised(Bytes(out.data, out.data + out.length)), expected);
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
  // The peer reports a quarter of the stream lost along with each request.
  int32_t Ask(std::initializer_list<uint16_t> list) {
    std::vector<uint16_t> v(list);
    response_.NoteReport(64);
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

// Packets before the newest key frame are resent too: the picture in front of a periodic key frame is still
// shown. A number no longer held is passed over: every number behind it in the list is still resent, and the
// answer says that one could not be (the stream then asks the encoder for a key frame).
TEST_F(NackResponseTest, PacketsBeforeAKeyFrameAndUnknownNumbers) {
  response_.UpdateRtt(20, 10000);
  Sent(10);
  Sent(11, true);
  Sent(12);
  clock_.AdvanceMs(500);
  EXPECT_EQ(Ask({10, 12, 13, 11}), -1);
  EXPECT_EQ(requests_.resent, (std::vector<uint16_t>{10, 12, 11}));
  NackResponseCounters c = response_.GetStatistics();
  EXPECT_EQ(c.staleCount, 0u);
  EXPECT_EQ(c.notFoundCount, 1u);

  // The list's oldest number has aged out of the store (it keeps 1000 ms); the newer losses behind it go.
  clock_.AdvanceMs(600);
  Sent(14);
  Sent(15);
  requests_.resent.clear();
  EXPECT_EQ(Ask({10, 14, 15}), -1);
  EXPECT_EQ(requests_.resent, (std::vector<uint16_t>{14, 15}));
  c = response_.GetStatistics();
  EXPECT_EQ(c.notFoundCount, 2u);
  EXPECT_EQ(Ask({14}), 0);  // within a round trip of its resend: nothing to report
}

// The store keeps what was sent for a while and serves requests from it: once it has held its longest
// history, neither sending nor requests take memory (packets go in on the pacing thread and are moved into
// the history on the request path).
TEST_F(NackResponseTest, SteadySendingAndRequestsTakeNoAllocations) {
  response_.UpdateRtt(20, 100000);
  requests_.resent.reserve(20000);
  constexpr int kRounds = 600;
  constexpr int kWarmUp = 200;
  long news = 0;
  uint16_t seq = 0;
  for (int r = 0; r < kRounds; ++r) {
    const long before = GlobalNewCount();
    for (int i = 0; i < 10; ++i) Sent(seq++, r % 60 == 0 && i == 0);
    clock_.AdvanceMs(33);
    const uint16_t asked[] = {static_cast<uint16_t>(seq - 7), static_cast<uint16_t>(seq - 3)};
    response_.NoteReport(64);
    EXPECT_EQ(response_.ResendArqPacket(asked, 2, 0, false, 0), 0);
    if (r >= kWarmUp) news += GlobalNewCount() - before;
  }
  EXPECT_EQ(requests_.resent.size(), 2u * kRounds);
  EXPECT_GT(response_.storedCount(), 100u);  // a second and more of packets is held
  EXPECT_EQ(news, 0) << "allocations over " << kRounds - kWarmUp << " rounds";
}

// Once the start is over, requests from a peer that sends no report about our stream are passed over: nothing
// is resent, and a number no longer held or too old to resend asks for no key frame. A report opens the
// budget again.
TEST_F(NackResponseTest, WithoutReportsRequestsArePassedOver) {
  ASSERT_EQ(response_.SetParams(3000, 1), 0);
  response_.UpdateRtt(20, 100000);
  uint16_t seq = 0;
  for (uint64_t ms = 0; ms <= ovx_rtp::ResendBudget::kStartMs + 500; ms += 50) {
    Sent(seq++);
    clock_.AdvanceMs(50);
  }
  // Gone from the store (it keeps 3000 ms); held but past the limit of 1000 ms; in time.
  const std::vector<uint16_t> asked{static_cast<uint16_t>(seq - 70), static_cast<uint16_t>(seq - 30),
                                    static_cast<uint16_t>(seq - 3), static_cast<uint16_t>(seq - 2)};
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(response_.ResendArqPacket(asked.data(), 4, 0, false, 0), 0);
    clock_.AdvanceMs(50);
    Sent(seq++);
  }
  EXPECT_TRUE(requests_.resent.empty());
  EXPECT_EQ(response_.GetStatistics().timeoutCount, 0u);

  response_.NoteReport(26);
  const std::vector<uint16_t> again{static_cast<uint16_t>(seq - 3)};
  EXPECT_EQ(response_.ResendArqPacket(again.data(), 1, 0, false, 0), 0);
  EXPECT_EQ(requests_.resent, again);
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
