#include "krtp/pacing/pacing_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "krtp/rtp/rtp_receiver.h"
#include "krtp/rtp/rtp_sender.h"
#include "support/simulated_clock.h"

// Allocations of the calling thread through the global operator new (global_new_count.cc).
long ThreadNewCount();

namespace krtp {
namespace {

struct Sent {
  uint32_t streamId;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t bytes;
  uint32_t retransmission;
  uint32_t direct;
  int64_t atMs;
  std::vector<uint8_t> data;
};

class RecordingOutput : public ConnectionOutputCallback {
 public:
  explicit RecordingOutput(const ovx_test::SimulatedClock& clock) : clock_(clock) {}
  int32_t SendPacket(const KrtpPacketIds& ids, const KrtpOutputPacket& packet) override {
    sent.push_back(Sent{ids.streamId, GetU16(packet.data + 2), GetU32(packet.data + 4), packet.length,
                        packet.retransmission, packet.direct, clock_.NowMs(),
                        std::vector<uint8_t>(packet.data, packet.data + packet.length)});
    return 0;
  }
  std::vector<Sent> sent;

 private:
  const ovx_test::SimulatedClock& clock_;
};

class CountingNackStore : public NackPacketEnqueueCallback {
 public:
  void EnqueueNackPacket(BufferWrapper* wrapper) override { stored.push_back(wrapper->m_buffer->sequenceNumber); }
  std::vector<uint16_t> stored;
};

class RecordingNotify : public ConnectionNotifyCallback {
 public:
  void NotifyBandwidth(uint32_t, uint32_t) override {}
  void NotifyAppData(uint32_t, const uint8_t*, uint32_t) override {}
  void NotifyPacingStatus(uint32_t, const void* status) override {
    statuses.push_back(*static_cast<const KrtpPacingStatus*>(status));
  }
  void NotifyStreamCacheCleared(uint32_t, const void* record) override {
    cleared.push_back(*static_cast<const KrtpStreamClearedInfo*>(record));
  }
  std::vector<KrtpPacingStatus> statuses;
  std::vector<KrtpStreamClearedInfo> cleared;
};

constexpr uint32_t kConnection = 7;

class PacingTest : public ::testing::Test {
 protected:
  PacingTest() : output(clock), pacer(kConnection, &nackStore, clock) {
    pacer.RegisterOutputCallback(&output);
    pacer.SetInitParam(KrtpPacingParams{1, 1000, 20});
    pacer.SetPacingPriorityParams(2, KrtpPacingPriorityParams{7, 1.0f, 1.1f, 1.2f, 1.0f});
    pacer.SetPacingPriorityParams(1, KrtpPacingPriorityParams{7, 1.0f, 1.2f, 2.0f, 5.0f});
  }

  void Enable(uint32_t slot, uint32_t streamId, uint32_t bandwidth) {
    pacer.SetStreamEnabled(slot, KrtpPacketIds{kConnection, streamId}, true);
    pacer.SetStreamBandwidth(slot, bandwidth);
  }

  PacketRef Make(uint32_t slot, uint32_t streamId, uint16_t sequence, uint32_t timestamp, uint32_t bytes,
                 bool marker = false, uint8_t layer = 0) {
    PacketRef p = pool.Acquire(slot);
    std::memset(p->data, 0, 16);
    p->data[0] = 0x80;
    PutU16(p->data + 2, sequence);
    PutU32(p->data + 4, timestamp);
    p->length = bytes;
    p->streamSlot = slot;
    p->streamId = streamId;
    p->connectionId = kConnection;
    p->sequenceNumber = sequence;
    p->timestamp = timestamp;
    p->marker = marker;
    p->layerId = layer;
    return p;
  }

  void Input(uint32_t slot, uint32_t streamId, uint16_t sequence, uint32_t timestamp, uint32_t bytes,
             bool marker = false, uint8_t layer = 0) {
    PacketRef p = Make(slot, streamId, sequence, timestamp, bytes, marker, layer);
    pacer.InputPacket(p.get());
  }

  void Run(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      clock.AdvanceMs(1);
      pacer.Process();
    }
  }

  uint64_t BytesBetween(int64_t from, int64_t to) const {
    uint64_t bytes = 0;
    for (const Sent& s : output.sent) {
      if (s.atMs >= from && s.atMs < to) bytes += s.bytes;
    }
    return bytes;
  }

  ovx_test::SimulatedClock clock;
  BufferPool pool;
  RecordingOutput output;
  CountingNackStore nackStore;
  PacingSender pacer;
};

// A backlog of five seconds' worth drains at the stream's bandwidth: no second carries more than the
// 1000 ms budget allows, no 100 ms more than its ratio, and the link is kept busy.
TEST_F(PacingTest, DrainsABacklogAtTheStreamRate) {
  Enable(0, 11, 1000);
  const uint32_t kBytes = 1200;
  const int kPackets = 520;  // about 5 s at 1000 kbit/s
  for (int i = 0; i < kPackets; ++i) Input(0, 11, static_cast<uint16_t>(i), 9000 * (i / 10), kBytes, i % 10 == 9);
  const int64_t start = clock.NowMs();
  Run(8000);
  ASSERT_EQ(output.sent.size(), static_cast<size_t>(kPackets));
  for (size_t i = 1; i < output.sent.size(); ++i) ASSERT_EQ(output.sent[i].sequence, output.sent[i - 1].sequence + 1);
  const int64_t last = output.sent.back().atMs;
  for (int64_t t = start; t + 1000 <= last; t += 100) {
    const uint64_t kbits = BytesBetween(t, t + 1000) * 8 / 1000;
    EXPECT_LE(kbits, 1000u + kBytes * 8 / 1000) << "second from " << t - start;
    EXPECT_GE(kbits, 900u) << "second from " << t - start;
  }
  for (int64_t t = start + 1000; t + 100 <= last; t += 10) {
    EXPECT_LE(BytesBetween(t, t + 100) * 8, 1.1 * 1000 * 100 + 2 * kBytes * 8) << "window from " << t - start;
  }
  KrtpSendNetInfo info;
  pacer.GetSendStatistics(info);
  EXPECT_EQ(info.packetsSent, static_cast<uint32_t>(kPackets));
  EXPECT_EQ(info.totalBytesSent, uint64_t{kBytes} * kPackets);
  EXPECT_EQ(info.cachedBytes, 0u);
  EXPECT_EQ(info.totalBandwidth, 1000u);
  EXPECT_NEAR(info.sendBitrate, 1000, 100);
  PacerStreamRates counters;
  PacerStreamFrames frames;
  pacer.GetStreamStatistics(0, counters, frames);
  EXPECT_EQ(counters.inNormal, static_cast<uint32_t>(kPackets));
  EXPECT_EQ(counters.outNormal, static_cast<uint32_t>(kPackets));
  EXPECT_EQ(counters.cachedBytes, 0u);
  EXPECT_EQ(frames.totalFrames, static_cast<uint32_t>(kPackets / 10));
  EXPECT_EQ(frames.layer0Frames, frames.totalFrames);
  EXPECT_GT(frames.avgDelay, 1000u);  // the backlog waited
}

class CountingOutput : public ConnectionOutputCallback {
 public:
  int32_t SendPacket(const KrtpPacketIds&, const KrtpOutputPacket&) override {
    ++sent;
    return 0;
  }
  int sent = 0;
};

// A backlog that outlasts a fall of the bandwidth: the pacer is silent while the faster second ages out of its
// budget, and then the 100 ms windows that stayed under the rate may lend what they left unused, but no more. A
// window's rate is its own bytes over its own span; the bytes of one window over the span back from the newest
// sample made every earlier window look slow, so the queue ran at twice its rate for half of each second and was
// silent for the rest, feeding a narrow link behind it in bursts that its queue drops and gaps that leave it idle.
TEST_F(PacingTest, ABacklogAfterAFallOfTheBandwidthIsNotSentInBursts) {
  Enable(0, 11, 2000);
  const uint32_t kBytes = 1200;
  for (int i = 0; i < 1200; ++i) Input(0, 11, static_cast<uint16_t>(i), 9000 * (i / 10), kBytes, i % 10 == 9);
  const int64_t start = clock.NowMs();
  Run(2000);
  pacer.SetStreamBandwidth(0, 1000);
  Run(6000);
  for (int64_t t = start + 4000; t + 500 <= start + 8000; t += 10) {
    EXPECT_LE(BytesBetween(t, t + 500) * 8, 1.4 * 1000 * 500) << "half second from " << t - start;
  }
  EXPECT_NEAR(static_cast<double>(BytesBetween(start + 4000, start + 8000) * 8) / 4000, 1000, 60);
}

// Once the queues have held their largest backlog, a stream's packets pass through them without taking
// memory: the encoder's thread appends what the pacing thread takes, and a block made on one and freed on
// the other would spread the allocator's free memory across threads.
TEST_F(PacingTest, ASteadyStreamTakesNoAllocations) {
  CountingOutput counting;
  pacer.RegisterOutputCallback(&counting);
  Enable(0, 11, 3000);
  nackStore.stored.reserve(20000);
  constexpr int kFrames = 400;
  constexpr int kWarmUp = 100;
  constexpr int kPackets = 12;
  long news = 0;
  uint16_t sequence = 0;
  for (int f = 0; f < kFrames; ++f) {
    const long before = ThreadNewCount();
    // A key frame now and then makes a backlog three times as long.
    const int packets = f % 60 == 0 ? 3 * kPackets : kPackets;
    for (int i = 0; i < packets; ++i) Input(0, 11, sequence++, 3000u * f, 1000, i + 1 == packets);
    Run(33);
    if (f >= kWarmUp) news += ThreadNewCount() - before;
  }
  Run(2000);
  EXPECT_EQ(counting.sent, static_cast<int>(sequence));
  EXPECT_EQ(news, 0) << "allocations over " << kFrames - kWarmUp << " frames";
}

// Before the first 10 ms sample the queue keeps to rate x elapsed time, and its very first tick sends
// nothing. After that the 10 ms check allows ratio10 x rate x 10 ms per sample, twice that for a key frame.
TEST_F(PacingTest, TenMillisecondAllowanceWithItsKeyFrameAndIdrFactors) {
  pacer.SetPacingPriorityParams(2, KrtpPacingPriorityParams{4, 1.0f, 1.0f, 1.0f, 1.0f});
  Enable(0, 11, 1000);
  for (int i = 0; i < 40; ++i) Input(0, 11, static_cast<uint16_t>(i), 0, 500);
  Run(1);
  EXPECT_TRUE(output.sent.empty());
  Run(8);
  EXPECT_LE(BytesBetween(0, INT64_MAX) * 8, 1000u * 8 + 500 * 8);
  EXPECT_GE(output.sent.size(), 1u);

  // Packets of 500 bytes sent in the nine ticks after two empty samples.
  const auto sentInNineTicks = [&](uint8_t layer, bool isMain, uint32_t pacingBandwidth) {
    ovx_test::SimulatedClock localClock;
    RecordingOutput localOutput(localClock);
    PacingSender local(kConnection, &nackStore, localClock);
    local.RegisterOutputCallback(&localOutput);
    local.SetInitParam(KrtpPacingParams{1, pacingBandwidth, 20});
    local.SetPacingPriorityParams(2, KrtpPacingPriorityParams{4, 1.0f, 1.0f, 1.0f, 2.0f});
    local.SetStreamEnabled(1, KrtpPacketIds{kConnection, 12}, true);
    local.SetStreamPriority(1, 2, isMain);
    local.SetStreamBandwidth(1, 1000);
    for (int i = 0; i < 20; ++i) {
      localClock.AdvanceMs(1);
      local.Process();
    }
    for (int i = 0; i < 40; ++i) {
      PacketRef p = Make(1, 12, static_cast<uint16_t>(i), 0, 500, false, layer);
      local.InputPacket(p.get());
    }
    for (int i = 0; i < 9; ++i) {
      localClock.AdvanceMs(1);
      local.Process();
    }
    return localOutput.sent.size();
  };
  // 10 ms at 1000 kbit/s is 10000 bits: 500-byte packets go out while the sample holds no more than that.
  // The IDR ratio (2 here) applies to key frames of a queue that is not main, once the streams' total
  // bandwidth reaches the pacing bandwidth.
  struct Case {
    uint8_t layer;
    bool isMain;
    uint32_t pacingBandwidth;
    size_t expected;
  } cases[] = {
      {0, true, 1000, 3},  {2, true, 1000, 6},   {3, true, 1000, 6},
      {0, false, 1000, 3}, {2, false, 1000, 11}, {2, false, 1500, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sentInNineTicks(c.layer, c.isMain, c.pacingBandwidth), c.expected)
        << int{c.layer} << " " << c.isMain << " " << c.pacingBandwidth;
  }
}

TEST_F(PacingTest, RetransmissionsGoFirstAndOnlyFirstTransmissionsReachTheNackStore) {
  Enable(0, 11, 2000);
  Run(20);
  Input(0, 11, 1, 100, 300);
  Input(0, 11, 2, 100, 300);
  PacketRef resend = Make(0, 11, 50, 90, 300);
  pacer.EnqueuePacket(resend.get());
  Run(20);
  ASSERT_EQ(output.sent.size(), 3u);
  EXPECT_EQ(output.sent[0].sequence, 50);
  EXPECT_EQ(output.sent[0].retransmission, 1u);
  EXPECT_EQ(output.sent[1].sequence, 1);
  EXPECT_EQ(output.sent[1].retransmission, 0u);
  EXPECT_EQ(nackStore.stored, (std::vector<uint16_t>{1, 2}));
  PacerStreamRates counters;
  PacerStreamFrames frames;
  pacer.GetStreamStatistics(0, counters, frames);
  EXPECT_EQ(counters.inRetransmit, 1u);
  EXPECT_EQ(counters.outRetransmitted, 1u);
  EXPECT_EQ(counters.outNormal, 2u);
}

TEST_F(PacingTest, APriorityWithoutBandwidthHoldsItsPacketsUntilItGetsSome) {
  pacer.SetStreamEnabled(3, KrtpPacketIds{kConnection, 13}, true);
  pacer.SetStreamPriority(3, 1, false);
  Input(3, 13, 1, 0, 400);
  Input(3, 13, 2, 0, 400);
  Run(200);
  EXPECT_TRUE(output.sent.empty());
  pacer.SetStreamBandwidth(3, 500);
  Run(50);
  EXPECT_EQ(output.sent.size(), 2u);
}

TEST_F(PacingTest, WithoutAnOutputNothingIsQueued) {
  PacingSender silent(kConnection, &nackStore, clock);
  silent.SetStreamEnabled(0, KrtpPacketIds{kConnection, 11}, true);
  silent.SetStreamBandwidth(0, 1000);
  PacketRef p = Make(0, 11, 1, 0, 400);
  silent.InputPacket(p.get());
  EXPECT_EQ(p.get()->refCount, 1);  // only ours
  KrtpSendNetInfo info;
  silent.GetSendStatistics(info);
  EXPECT_EQ(info.cachedBytes, 0u);
}

// A fall of the bandwidth halves the gap at each test while within a second of the reference time.
TEST_F(PacingTest, AFallingBandwidthIsApproachedByHalves) {
  Enable(0, 11, 3000);
  Run(20);
  Input(0, 11, 1, 0, 100);
  Run(1);
  EXPECT_FLOAT_EQ(pacer.queue(2).rate(), 3000.0f);
  pacer.SetStreamBandwidth(0, 1000);
  const float expected[] = {2000.0f, 1500.0f, 1250.0f};
  for (int i = 0; i < 3; ++i) {
    Input(0, 11, static_cast<uint16_t>(2 + i), 0, 100);
    Run(1);
    EXPECT_FLOAT_EQ(pacer.queue(2).rate(), expected[i]);
  }
  Run(1000);
  Input(0, 11, 9, 0, 100);
  Run(1);
  EXPECT_FLOAT_EQ(pacer.queue(2).rate(), 1000.0f);
}

TEST_F(PacingTest, ClearingAStreamSparesTheFrameAtTheHeadAndReportsOnce) {
  RecordingNotify notify;
  pacer.RegisterNotifyCallback(&notify);
  Enable(0, 11, 100);
  Enable(1, 12, 100);
  Run(20);
  for (int i = 0; i < 4; ++i) Input(0, 11, static_cast<uint16_t>(i), 1000, 1000);  // frame at the head
  for (int i = 4; i < 10; ++i) Input(0, 11, static_cast<uint16_t>(i), 4000, 1000);
  for (int i = 0; i < 3; ++i) Input(1, 12, static_cast<uint16_t>(100 + i), 4000, 200);
  Run(1);  // the head frame starts
  pacer.ClearStreamCache(0, true, true);
  ASSERT_EQ(notify.cleared.size(), 1u);
  EXPECT_EQ(notify.cleared[0].streamId, 11u);
  EXPECT_EQ(notify.cleared[0].cleared, 1u);
  Run(3000);
  std::vector<uint16_t> stream11;
  size_t stream12 = 0;
  for (const Sent& s : output.sent) {
    if (s.streamId == 11) stream11.push_back(s.sequence);
    if (s.streamId == 12) ++stream12;
  }
  EXPECT_EQ(stream11, (std::vector<uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(stream12, 3u);
  KrtpSendNetInfo info;
  pacer.GetSendStatistics(info);
  EXPECT_EQ(info.cachedBytes, 0u);
}

// A deleted stream's queued packets neither go out nor leave their bytes to the next stream of the slot.
TEST_F(PacingTest, DisablingASlotPurgesItsQueue) {
  Enable(0, 11, 100);
  Run(20);
  for (int i = 0; i < 20; ++i) Input(0, 11, static_cast<uint16_t>(i), 0, 1000);
  Run(5);
  const size_t before = output.sent.size();
  pacer.SetStreamEnabled(0, KrtpPacketIds{0, 0}, false);
  KrtpSendNetInfo info;
  pacer.GetSendStatistics(info);
  EXPECT_EQ(info.cachedBytes, 0u);
  EXPECT_EQ(pool.freeCount(), pool.allocatedCount());
  Enable(0, 21, 1000);
  Input(0, 21, 500, 0, 300);
  Run(100);
  ASSERT_EQ(output.sent.size(), before + 1);
  EXPECT_EQ(output.sent.back().streamId, 21u);
  PacerStreamRates counters;
  PacerStreamFrames frames;
  pacer.GetStreamStatistics(0, counters, frames);
  EXPECT_EQ(counters.cachedBytes, 0u);
}

TEST_F(PacingTest, StatusGoesOutEachIntervalOnlyWithANotifyCallback) {
  Enable(0, 11, 800);
  Enable(5, 15, 200);
  Run(200);
  RecordingNotify notify;
  pacer.RegisterNotifyCallback(&notify);
  Run(100);
  ASSERT_GE(notify.statuses.size(), 4u);
  EXPECT_LE(notify.statuses.size(), 5u);
  const KrtpPacingStatus& status = notify.statuses.back();
  EXPECT_EQ(status.connectionId, kConnection);
  EXPECT_EQ(status.targetBandwidth, 1000u);
  ASSERT_EQ(status.count, 2u);
  EXPECT_EQ(status.entries[0].streamId, 11u);
  EXPECT_EQ(status.entries[1].streamId, 15u);
  EXPECT_EQ(status.entries[1].bandwidth, 200u);
}

std::vector<std::string> g_pacerLines;

// The lines operators read: a backlog of more than 100 ms of the bandwidth is an error while it lasts,
// and once a second each stream's counters and rates.
TEST_F(PacingTest, LogsBacklogsAndEachStreamsCountersOncePerSecond) {
  g_pacerLines.clear();
  SetLogLevel(kLogInfo);
  SetLogCallback([](const char* text, int32_t length) { g_pacerLines.emplace_back(text, length); });
  RecordingNotify notify;
  pacer.RegisterNotifyCallback(&notify);
  Enable(0, 11, 1000);
  Run(1500);
  for (int i = 0; i < 25; ++i) Input(0, 11, static_cast<uint16_t>(i), 3000 * (i / 5), 1000, i % 5 == 4);
  Run(2000);
  Input(0, 11, 25, 15000, 1000, true);  // the next packet out, a second later, writes the next record
  Run(10);
  SetLogCallback(nullptr);
  SetLogLevel(kLogError);
  std::vector<uint32_t> backlogs;
  std::vector<std::string> records;
  for (const std::string& line : g_pacerLines) {
    if (size_t at = line.find("ConnectionId 7 targetBandwidth 1000 cachedDataByte "); at != std::string::npos) {
      EXPECT_EQ(line.rfind("Error", 0), 0u) << line;
      backlogs.push_back(static_cast<uint32_t>(std::stoul(line.substr(at + 51))));
    }
    if (size_t at = line.find("]input: "); at != std::string::npos) records.push_back(line.substr(at + 1));
  }
  // 25 kB queued at 1000 kbit/s: only while more than 100 ms of it (12,500 bytes) wait.
  ASSERT_FALSE(backlogs.empty());
  for (uint32_t bytes : backlogs) EXPECT_GT(bytes, 12500u);
  EXPECT_LT(backlogs.back(), 12500u + 4000u);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].rfind("input: 25|0|0, output: 1|0|0, fec: 0, cached: 24000, sendBr: 0, targetBr: 1000, "
                             "stream 11, connection 7",
                             0),
            0u)
      << records[0];
  EXPECT_EQ(records[1].rfind("input: 26|0|0, output: 26|0|0, fec: 0, cached: 0, sendBr: 100, targetBr: 1000, "
                             "stream 11, connection 7",
                             0),
            0u)
      << records[1];
}

// The bandwidth element is found where the header writer put it, behind an orientation element too, and
// carries the connection's running sequence, the send time and the byte count.
TEST_F(PacingTest, StampsTheBandwidthElementBehindAnOrientationElement) {
  Enable(0, 11, 5000);
  RtpSender writer(LogContext{});
  KrtpRtpParams params;
  params.payloadType = 96;
  params.enableCvoExt = 1;
  params.cvoExtId = 3;
  params.enableBweExt = 1;
  params.bweExtId = 1;
  writer.SetRtpParams(params);
  writer.SetLocalSsrc(0x1234);
  const uint8_t payload[200] = {};
  uint32_t total = 0;
  Run(20);
  for (int i = 0; i < 3; ++i) {
    PacketRef p = pool.Acquire(0);
    RawPacket raw;
    raw.pieces.push_back(PayloadPiece{payload, sizeof(payload)});
    raw.marker = 1;
    raw.isKey = 1;
    raw.rotation = 90;
    raw.timestamp = 3000u * i;
    ASSERT_EQ(writer.BuildMediaPacket(raw, *p), 0);
    p->streamSlot = 0;
    p->streamId = 11;
    total += p->length;
    pacer.InputPacket(p.get());
  }
  Run(5);
  ASSERT_EQ(output.sent.size(), 3u);
  uint32_t expectedBytes = 0;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> bytes = output.sent[i].data;
    expectedBytes += static_cast<uint32_t>(bytes.size());
    RtpHeader header;
    RtpParseConfig config;
    config.enableCvo = 1;
    config.cvoId = 3;
    config.bweId = 1;
    ASSERT_EQ(RtpReceiver::ParseRtpHeader(bytes.data(), static_cast<uint32_t>(bytes.size()), header, config), 0);
    EXPECT_EQ(header.hasBwe, 1u);
    EXPECT_EQ(header.netSequence, i + 1);
    EXPECT_EQ(header.sendTime, static_cast<uint32_t>(output.sent[i].atMs));
    EXPECT_EQ(header.sentBytes, expectedBytes);
    EXPECT_EQ(bytes[16] >> 4, 3);  // the orientation element is untouched
    EXPECT_EQ(bytes[17] & 3, 1);
  }
  EXPECT_EQ(expectedBytes, total);
}

TEST_F(PacingTest, DirectPacketsBypassTheQueue) {
  PacketRef p = Make(0, 11, 1, 0, 60);
  pacer.SendPacketDirectly(p.get());
  ASSERT_EQ(output.sent.size(), 1u);
  EXPECT_EQ(output.sent[0].direct, 1u);
  EXPECT_TRUE(nackStore.stored.empty());
}

}  // namespace
}  // namespace krtp
