#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "h265_decoder/inter_writer.h"
#include "krtp/frame/frame_divide.h"
#include "krtp/frame/frame_ref.h"
#include "krtp/jitter/jitter_buffer.h"
#include "krtp/jitter_source.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/rtp_receiver.h"
#include "krtp/rtp/rtp_sender.h"
#include "support/simulated_clock.h"
#include "support/wait.h"
#include "video_engine/krtp_frames.h"

long GlobalNewCount();

namespace krtp {
namespace {

using test::AnnexB;
using test::Bytes;
using test::Source;

class KeyRequests : public JbEventProcessCallback {
 public:
  void OnJbEvent() override { ++count; }
  int count = 0;
};

std::vector<uint32_t> Keys(const std::map<uint32_t, Bytes>& frames) {
  std::vector<uint32_t> keys;
  for (const auto& [timestamp, bytes] : frames) keys.push_back(timestamp);
  return keys;
}

class JitterBufferTest : public ::testing::Test {
 protected:
  BufferPool pool_;  // outlives every packet below
  ovx_test::SimulatedClock clock_;
  KeyRequests keyRequests_;
  JitterBuffer jb_{LogContext{1, 2}, clock_};

  void SetUp() override { Configure(jb_); }

  void Configure(JitterBuffer& jb) {
    KrtpCodecParams codec;
    codec.codecType = kKrtpCodecH264;
    jb.SetCodecParams(codec);
    jb.EnableReferenceExt(true);
    KrtpJitterBufferParams params;
    params.checkPolicy = 3;
    jb.SetParams(params);
    jb.RegisterJbEventCallback(&keyRequests_);
  }

  void Insert(const PacketRef& p) {
    p->timeMs = static_cast<uint64_t>(clock_.NowMs());
    p->sendTime = static_cast<uint32_t>(clock_.NowMs());
    EXPECT_EQ(jb_.InputPacket(p), 0);
  }

  // Runs the buffer for `ms` and collects what the decoder would get.
  void Run(int ms, std::map<uint32_t, Bytes>& got, int* failures = nullptr) { Run(jb_, ms, got, failures); }
  void Run(JitterBuffer& jb, int ms, std::map<uint32_t, Bytes>& got, int* failures = nullptr) {
    for (int t = 0; t < ms; t += 2) {
      clock_.AdvanceMs(2);
      jb.ProcessEvent();
      for (;;) {
        KrtpFrameInfo frame;
        std::vector<uint8_t> buffer(300000);
        frame.data = buffer.data();
        frame.bufSize = static_cast<uint32_t>(buffer.size());
        const int32_t r = jb.GetFrame(frame);
        if (r == -2 && failures != nullptr) ++*failures;
        if (r != 1) break;
        got[frame.timestamp] = Bytes(frame.data, frame.data + frame.length);
      }
    }
  }
};

// Across the sequence wrap, with 50 ms of reordering and every packet sent twice, every frame arrives whole.
TEST_F(JitterBufferTest, ReorderedDuplicatedFramesAcrossWrapArriveWhole) {
  Source source(pool_, 65400);
  std::mt19937 rng(3);
  std::map<uint32_t, Bytes> sent;
  std::map<uint32_t, Bytes> got;
  std::vector<PacketRef> window;
  for (int f = 0; f < 60; ++f) {
    Bytes bytes;
    std::vector<PacketRef> packets = source.Frame(f % 30 == 0, 200 + (f * 397) % 3000, &bytes);
    sent[packets.front()->timestamp] = bytes;
    for (PacketRef& p : packets) {
      window.emplace_back(p.get());
      window.push_back(std::move(p));
    }
    // A frame's packets are held back up to 50 ms (one and a half frames) and shuffled.
    if (f % 2 == 1) {
      std::shuffle(window.begin(), window.end(), rng);
      for (const PacketRef& p : window) Insert(p);
      window.clear();
    }
    Run(33, got);
  }
  Run(1000, got);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(keyRequests_.count, 0);
  EXPECT_EQ(jb_.numberingRestarts(), 0u);
}

// A frame larger than the decoder's buffer asks it for room; a refusal drops that frame alone.
TEST_F(JitterBufferTest, FramesPastTheBufferAskForRoom) {
  Source source(pool_, 500);
  std::vector<uint8_t> buffer(1000);
  std::vector<uint32_t> asked;
  bool refuse = false;
  const auto take = [&]() {
    KrtpFrameInfo frame;
    frame.data = buffer.data();
    frame.bufSize = static_cast<uint32_t>(buffer.size());
    frame.grow = [&](uint32_t size) -> uint8_t* {
      asked.push_back(size);
      if (refuse) return nullptr;
      buffer.resize(size);
      return buffer.data();
    };
    int32_t r = 0;
    for (int t = 0; t < 200 && r == 0; t += 2) {
      clock_.AdvanceMs(2);
      jb_.ProcessEvent();
      r = jb_.GetFrame(frame);
    }
    return std::make_pair(r, Bytes(frame.data, frame.data + (r == 1 ? frame.length : 0)));
  };
  // Sizes below, past and again below the buffer, then one refused and a key frame after it.
  struct Case {
    uint32_t bytes;
    bool key;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{
           {300, true, false}, {9000, false, false}, {4000, false, false}, {30000, false, true}, {500, true, false}}) {
    refuse = c.refused;
    Bytes bytes;
    for (const PacketRef& p : source.Frame(c.key, c.bytes, &bytes)) Insert(p);
    const size_t asks = asked.size();
    const size_t room = buffer.size();
    const auto [r, got] = take();
    if (c.refused) {
      EXPECT_EQ(r, -2);
      EXPECT_EQ(asked.size(), asks + 1);
    } else {
      EXPECT_EQ(r, 1) << c.bytes;
      EXPECT_EQ(got, bytes) << c.bytes;
      EXPECT_EQ(asked.size(), asks + (bytes.size() > room ? 1 : 0)) << c.bytes;
    }
  }
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_GE(asked.front(), 9000u);
}

// A lost packet is listed for repair; once resent the frame and those after it arrive.
TEST_F(JitterBufferTest, LostThenResentPacketCompletesTheFrame) {
  Source source(pool_, 100);
  std::map<uint32_t, Bytes> sent;
  std::map<uint32_t, Bytes> got;
  PacketRef held;
  for (int f = 0; f < 6; ++f) {
    Bytes bytes;
    std::vector<PacketRef> packets = source.Frame(f == 0, 900, &bytes);
    sent[packets.front()->timestamp] = bytes;
    for (size_t i = 0; i < packets.size(); ++i) {
      if (f == 2 && i == 1) {
        held = std::move(packets[i]);
        continue;
      }
      Insert(packets[i]);
    }
    Run(33, got);
  }
  std::vector<uint16_t> lost;
  ASSERT_EQ(jb_.GetLostPacketSn(lost), 0);
  EXPECT_EQ(lost, std::vector<uint16_t>{held->sequenceNumber});
  EXPECT_EQ(got.size(), 2u);  // the frames behind the gap wait
  Insert(held);
  Run(1000, got);
  EXPECT_EQ(got, sent);
  ASSERT_EQ(jb_.GetLostPacketSn(lost), 0);
  EXPECT_TRUE(lost.empty());
}

// The stream's first key frame without its first two packets: nothing in front shows that they are missing,
// so the packet right in front of the first one held is asked for, then the one in front of that, and never a
// number in front of the stream's first packet, which the sender never had (it would answer with a key frame).
TEST_F(JitterBufferTest, AFirstKeyFrameWithoutItsStartAsksForThePacketsInFrontOneByOne) {
  Source source(pool_, 500);
  Bytes bytes;
  std::vector<PacketRef> packets = source.Frame(true, 3000, &bytes);
  ASSERT_GT(packets.size(), 3u);
  for (size_t i = 2; i < packets.size(); ++i) Insert(packets[i]);
  std::map<uint32_t, Bytes> got;
  Run(100, got);
  EXPECT_TRUE(got.empty());
  std::vector<uint16_t> lost;
  const uint16_t start = packets[0]->sequenceNumber;
  ASSERT_EQ(jb_.GetLostPacketSn(lost), 0);
  EXPECT_EQ(lost, (std::vector<uint16_t>{static_cast<uint16_t>(start + 1)}));
  Insert(packets[1]);
  Run(100, got);
  EXPECT_TRUE(got.empty());
  ASSERT_EQ(jb_.GetLostPacketSn(lost), 0);
  EXPECT_EQ(lost, (std::vector<uint16_t>{start}));
  Insert(packets[0]);
  Run(1000, got);
  EXPECT_EQ(got, (std::map<uint32_t, Bytes>{{packets[0]->timestamp, bytes}}));
  ASSERT_EQ(jb_.GetLostPacketSn(lost), 0);
  EXPECT_TRUE(lost.empty());
  EXPECT_EQ(keyRequests_.count, 0);
}

// A broken frame that no later frame refers to: with resending on it waits a round trip and a NACK list for
// its repair before the frames behind it are taken instead; without resending it is skipped.
TEST_F(JitterBufferTest, WithResendingABrokenFrameWaitsForItsRepair) {
  struct Case {
    bool arq;
    uint32_t rttMs;  // 0: none measured yet
    int brokenFrame;
    int resendAfterMs;
    bool repaired;
    bool keyBehind = false;  // the frame after the broken one is a key frame, complete long before the repair
  } cases[] = {
      {true, 150, 2, 200, true},  // waits 236 ms
      {true, 0, 2, 280, true},    // an unmeasured round trip counts as 200 ms
      {true, 40, 2, 200, false},  // waits 71 ms
      {false, 150, 2, 200, false},
      // A key frame behind is jumped to only once the broken frame's repair can no longer be in time.
      {true, 150, 2, 300, true, true},  // waits the repair and a second resend: 401 ms
      {true, 40, 2, 250, false, true},  // 115 ms
      {false, 150, 2, 100, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.arq << " " << c.rttMs << " " << c.brokenFrame << " " << c.keyBehind);
    JitterBuffer jb(LogContext{1, 2}, clock_);
    Configure(jb);
    KrtpErrorCorrectionParams fec;
    fec.enableArq = c.arq ? 1 : 0;
    jb.SetErrorCorrectionParams(fec);
    jb.SetRtt(c.rttMs);
    Source source(pool_, 300);
    std::map<uint32_t, Bytes> sent;
    std::map<uint32_t, Bytes> got;
    PacketRef held;
    int64_t lostAtMs = 0;
    uint32_t brokenTs = 0, beforeBrokenTs = 0;
    auto insert = [&](const PacketRef& p) {
      p->timeMs = static_cast<uint64_t>(clock_.NowMs());
      p->sendTime = static_cast<uint32_t>(clock_.NowMs());
      EXPECT_EQ(jb.InputPacket(p), 0);
    };
    for (int f = 0; f < 20; ++f) {
      Bytes bytes;
      std::vector<PacketRef> packets = source.Frame(f == 0 || (c.keyBehind && f == c.brokenFrame + 1), 900, &bytes);
      sent[packets.front()->timestamp] = bytes;
      if (f == c.brokenFrame + 1 && !c.keyBehind) {
        for (PacketRef& p : packets) p->refTimestamp = beforeBrokenTs;
      }
      if (f == c.brokenFrame - 1) beforeBrokenTs = packets.front()->timestamp;
      for (size_t i = 0; i < packets.size(); ++i) {
        if (f == c.brokenFrame && i == 1) {
          brokenTs = packets[i]->timestamp;
          held = std::move(packets[i]);
          lostAtMs = clock_.NowMs();
          continue;
        }
        insert(packets[i]);
      }
      for (int t = 0; t < 33; t += 3) {
        if (held && clock_.NowMs() - lostAtMs >= c.resendAfterMs) insert(std::exchange(held, PacketRef{}));
        Run(jb, 3, got);
      }
    }
    Run(jb, 1000, got);
    for (const auto& [ts, bytes] : got) EXPECT_EQ(bytes, sent[ts]);
    EXPECT_EQ(got.count(brokenTs), c.repaired ? 1u : 0u);
    if (c.repaired) {
      EXPECT_EQ(got.size(), sent.size());
    } else if (c.keyBehind) {
      EXPECT_EQ(got.size(), sent.size() - 1);  // all but the broken frame: the stream goes on at the key frame
    }
  }
}

// Frames held behind a resend leave together once it came. That many frames are no backlog while they
// fit in the jitter and a repair's time: they leave at their spacing, not in a burst.
TEST_F(JitterBufferTest, FramesHeldForARepairKeepTheirSpacing) {
  KrtpErrorCorrectionParams fec;
  fec.enableArq = 1;
  jb_.SetErrorCorrectionParams(fec);
  jb_.SetRtt(150);  // a repair takes about 245 ms
  Source source(pool_, 300);
  PacketRef held;
  std::vector<int64_t> outs;  // times of the frames handed out after the repair
  bool repaired = false;
  for (int f = 0; f < 90; ++f) {
    Bytes bytes;
    std::vector<PacketRef> packets = source.Frame(f == 0, 900, &bytes);
    for (size_t i = 0; i < packets.size(); ++i) {
      if (f == 60 && i == 1) {
        held = std::move(packets[i]);
        continue;
      }
      Insert(packets[i]);
    }
    if (f == 66) {  // six frames later the resend arrives
      Insert(held);
      repaired = true;
    }
    for (int t = 0; t < 33; ++t) {
      clock_.AdvanceMs(1);
      jb_.ProcessEvent();
      KrtpFrameInfo frame;
      std::vector<uint8_t> buffer(300000);
      frame.data = buffer.data();
      frame.bufSize = static_cast<uint32_t>(buffer.size());
      if (jb_.GetFrame(frame) == 1 && repaired) outs.push_back(clock_.NowMs());
    }
  }
  ASSERT_GE(outs.size(), 8u);
  int64_t shortest = 1000;
  for (size_t i = 1; i < 8; ++i) shortest = std::min(shortest, outs[i] - outs[i - 1]);
  EXPECT_GE(shortest, 20) << "held frames were caught up on";
}

// Send times that jump by nearly 2^31 (a damaged or hostile sender) feed the delay sums far beyond 32 bits
// and make delay peaks of nearly 2^31 ms, the jitter the release pace is worked out from; the frames still
// arrive whole.
TEST_F(JitterBufferTest, SendTimesJumpingBy2To31KeepFramesFlowing) {
  struct Case {
    const char* what;
    bool andForth;  // each frame's send time jumps back, or back and then forth again
  } cases[] = {{"always back", false}, {"back and forth", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JitterBuffer jb(LogContext{1, 2}, clock_);
    Configure(jb);
    Source source(pool_, 100);
    std::map<uint32_t, Bytes> sent;
    std::map<uint32_t, Bytes> got;
    for (uint32_t f = 0; f < 12; ++f) {
      Bytes bytes;
      std::vector<PacketRef> packets = source.Frame(f == 0, 900, &bytes);
      sent[packets.front()->timestamp] = bytes;
      for (const PacketRef& p : packets) {
        p->timeMs = static_cast<uint64_t>(clock_.NowMs());
        p->sendTime = static_cast<uint32_t>(clock_.NowMs()) - (c.andForth ? f % 2 : f) * 0x7FFFFFFFu;
        EXPECT_EQ(jb.InputPacket(p), 0);
      }
      Run(jb, 33, got);
    }
    Run(jb, 1000, got);
    EXPECT_EQ(got, sent);
  }
}

// A packet that never comes: the frames that depend on it are skipped, and the next key frame plays.
TEST_F(JitterBufferTest, LossNeverRepairedJumpsToTheNextKeyFrame) {
  Source source(pool_, 7);
  std::map<uint32_t, Bytes> sent;
  std::map<uint32_t, Bytes> got;
  for (int f = 0; f < 12; ++f) {
    Bytes bytes;
    std::vector<PacketRef> packets = source.Frame(f == 0 || f == 8, 900, &bytes);
    sent[packets.front()->timestamp] = bytes;
    for (size_t i = 0; i < packets.size(); ++i) {
      if (f == 3 && i == 0) continue;
      Insert(packets[i]);
    }
    Run(33, got);
  }
  Run(1000, got);
  for (const auto& [ts, bytes] : got) EXPECT_EQ(bytes, sent[ts]);  // no frame is passed on broken
  std::vector<uint32_t> order;
  order.reserve(sent.size());
  for (const auto& entry : sent) order.push_back(entry.first);
  std::sort(order.begin(), order.end(), [](uint32_t a, uint32_t b) { return SeqDiff32(a, b) < 0; });
  for (int f = 0; f < 12; ++f) EXPECT_EQ(got.count(order[f]), f < 3 || f >= 8 ? 1u : 0u) << f;
}

// A P frame loses a packet that nothing rebuilds; the whole frames behind it refer to it, so nothing can be
// built until a key frame comes. Once the broken frame's repair wait is over a key frame is asked for, with
// resending on or off, and again at most every 500 ms while none comes. A repair within the wait, up to a third
// resend, asks for none.
TEST_F(JitterBufferTest, ALossNeverRepairedAsksForAKeyFrameOnceItsRepairWaitIsOver) {
  struct Case {
    bool arq;
    uint32_t rttMs;
    int resendAfterMs;         // -1: never
    int64_t firstRequestByMs;  // after the loss; 0: no request
    bool wholeFrame = false;   // every packet of the frame is lost, not one
  } cases[] = {
      {false, 0, -1, 250},         // no resending: the frame's own wait
      {true, 100, -1, 400},        // a repair takes 161 ms, each further resend 110 ms: 381 ms
      {true, 0, -1, 800},          // an unmeasured round trip counts as 200 ms: 751 ms
      {true, 100, 150, 0},         // the first resend
      {true, 100, 350, 0},         // the third resend
      {false, 0, -1, 250, true},   // nothing of the frame is held: the next one's own wait
      {true, 100, -1, 500, true},  // 381 ms from the next frame's packets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.arq << " " << c.rttMs << " " << c.resendAfterMs << " " << c.wholeFrame);
    KeyRequests requests;
    JitterBuffer jb(LogContext{1, 2}, clock_);
    Configure(jb);
    jb.RegisterJbEventCallback(&requests);
    KrtpErrorCorrectionParams fec;
    fec.enableArq = c.arq ? 1 : 0;
    jb.SetErrorCorrectionParams(fec);
    jb.SetRtt(c.rttMs);
    Source source(pool_, 1000);
    std::map<uint32_t, Bytes> sent;
    std::map<uint32_t, Bytes> got;
    std::vector<int64_t> requestTimes;
    PacketRef held;
    int64_t lostAtMs = 0;
    uint32_t lostTs = 0;
    for (int f = 0; f < 60; ++f) {  // 15 frames a second, about 8 packets each
      Bytes bytes;
      std::vector<PacketRef> packets = source.Frame(f == 0, 3000, &bytes);
      source.SetTimestamp(source.timestamp() + 3000);
      sent[packets.front()->timestamp] = bytes;
      for (size_t i = 0; i < packets.size(); ++i) {
        packets[i]->timeMs = static_cast<uint64_t>(clock_.NowMs());
        packets[i]->sendTime = static_cast<uint32_t>(clock_.NowMs());
        if (f == 10 && c.wholeFrame) {
          lostTs = packets[i]->timestamp;
          lostAtMs = clock_.NowMs();
          continue;
        }
        if (f == 10 && i == 3) {
          held = std::move(packets[i]);
          lostAtMs = clock_.NowMs();
          continue;
        }
        EXPECT_EQ(jb.InputPacket(packets[i]), 0);
      }
      for (int t = 0; t < 66; t += 2) {
        if (held && c.resendAfterMs >= 0 && clock_.NowMs() - lostAtMs >= c.resendAfterMs) {
          held->timeMs = static_cast<uint64_t>(clock_.NowMs());
          EXPECT_EQ(jb.InputPacket(std::exchange(held, PacketRef{})), 0);
        }
        const int before = requests.count;
        Run(jb, 2, got);
        if (requests.count != before) requestTimes.push_back(clock_.NowMs());
      }
    }
    for (const auto& [ts, bytes] : got) EXPECT_EQ(bytes, sent[ts]);  // no frame is passed on broken
    if (c.wholeFrame) sent.erase(lostTs);
    if (c.firstRequestByMs == 0) {
      EXPECT_TRUE(requestTimes.empty());
      EXPECT_EQ(got.size(), sent.size());
      continue;
    }
    EXPECT_EQ(got.size(), 10u);
    if (requestTimes.empty()) {
      ADD_FAILURE() << "no key frame asked for";
      continue;
    }
    EXPECT_LE(requestTimes.front() - lostAtMs, c.firstRequestByMs);
    for (size_t i = 1; i < requestTimes.size(); ++i) EXPECT_GE(requestTimes[i] - requestTimes[i - 1], 500);
    EXPECT_GE(requestTimes.size(), 4u);  // the loss is 3.3 s before the end
  }
}
// A key frame of 120 KB that the sender's pacer lets out over most of a second, with the frames coded meanwhile
// queued behind it, is waited for on a link without resends: at the start of the stream and again after the
// output paused while the sender coded it. No key frame is asked for, and every frame plays.
TEST_F(JitterBufferTest, AKeyFrameStillArrivingIsWaitedFor) {
  Source source(pool_, 100);
  std::map<uint32_t, Bytes> sent;
  std::map<uint32_t, Bytes> got;
  const auto paced = [&](std::vector<PacketRef>& queue) {
    for (const PacketRef& p : queue) {
      Insert(p);
      Run(3, got);
    }
    queue.clear();
  };
  const auto frame = [&](bool key, uint32_t bytes, std::vector<PacketRef>& queue) {
    Bytes annexB;
    std::vector<PacketRef> packets = source.Frame(key, bytes, &annexB);
    sent[packets.front()->timestamp] = annexB;
    for (PacketRef& p : packets) queue.push_back(std::move(p));
  };
  for (int round = 0; round < 2; ++round) {
    std::vector<PacketRef> queue;
    frame(true, 120000, queue);
    for (int f = 0; f < 14; ++f) frame(false, 900, queue);
    paced(queue);
    for (int f = 0; f < 30; ++f) {
      frame(false, 900, queue);
      paced(queue);
      Run(30, got);
    }
    Run(150, got);  // the sender codes the next key frame
  }
  Run(1000, got);
  EXPECT_EQ(keyRequests_.count, 0);
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

// A peer that keeps sending frames that never complete cannot grow the buffer: it is reset and a key frame is
// asked for, and the pool's use stays flat.
TEST_F(JitterBufferTest, FramesThatNeverCompleteKeepMemoryBounded) {
  Source source(pool_, 60000);
  std::map<uint32_t, Bytes> got;
  size_t maxPackets = 0;
  uint32_t allocated = 0;
  for (int f = 0; f < 1000; ++f) {
    Bytes bytes;
    std::vector<PacketRef> packets = source.Frame(false, 900, &bytes);
    for (size_t i = 1; i < packets.size(); ++i) Insert(packets[i]);  // never the first slice
    packets.clear();
    jb_.ProcessEvent();
    clock_.AdvanceMs(5);
    maxPackets = std::max(maxPackets, jb_.packetCount());
    if (f == 300) allocated = pool_.allocatedCount();
  }
  EXPECT_GT(keyRequests_.count, 0);
  EXPECT_LE(jb_.frameCount(), JitterBuffer::kMaxFrames);
  EXPECT_LE(maxPackets, 3 * JitterBuffer::kMaxFrames);
  EXPECT_EQ(pool_.allocatedCount(), allocated);
  EXPECT_TRUE(got.empty());
}

// Small frames given as their payloads, one packet each, as a peer may send them: a key frame in one
// aggregation packet or in single unit packets, then P frames that reference the frame before. Each frame
// arrives as the units sent.
TEST_F(JitterBufferTest, SmallKeyFramesInAnyPacketFormArrive) {
  using Payloads = std::vector<Bytes>;
  // Parameter sets and slices of either codec; H.265 slices start with first_slice_segment_in_pic_flag,
  // H.264 ones with first_mb_in_slice 0.
  const Bytes vps = {0x40, 0x01, 0x0C, 0x01}, sps265 = {0x42, 0x01, 0x01, 0x60}, pps265 = {0x44, 0x01, 0xC1, 0x72};
  const Bytes idr265 = {0x26, 0x01, 0xAF, 0x5C}, p265 = {0x02, 0x01, 0xD0, 0x31};
  const Bytes sps264 = {0x67, 0x42, 0xC0, 0x1E}, pps264 = {0x68, 0xCE, 0x38}, idr264 = {0x65, 0x88, 0x84};
  const Bytes p264 = {0x41, 0x9A, 0x02};
  auto aggregate = [](Bytes header, const std::vector<Bytes>& units) {
    for (const Bytes& u : units) {
      header.push_back(static_cast<uint8_t>(u.size() >> 8));
      header.push_back(static_cast<uint8_t>(u.size()));
      header.insert(header.end(), u.begin(), u.end());
    }
    return header;
  };
  struct Case {
    const char* name;
    int32_t codec;
    Payloads key;
    Bytes delta;
    std::vector<Bytes> keyUnits;
  };
  const Case cases[] = {
      {"H.265 aggregation packet",
       kKrtpCodecH265,
       {aggregate({0x60, 0x01}, {vps, sps265, pps265, idr265})},
       p265,
       {vps, sps265, pps265, idr265}},
      {"H.265 single units", kKrtpCodecH265, {vps, sps265, pps265, idr265}, p265, {vps, sps265, pps265, idr265}},
      {"H.264 STAP-A", kKrtpCodecH264, {aggregate({0x78}, {sps264, pps264, idr264})}, p264, {sps264, pps264, idr264}},
      {"H.264 single units", kKrtpCodecH264, {sps264, pps264, idr264}, p264, {sps264, pps264, idr264}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KrtpCodecParams codec;
    codec.codecType = c.codec;
    jb_.SetCodecParams(codec);
    jb_.Reset();
    RtpSender sender{LogContext{}};
    RtpReceiver receiver{LogContext{}};
    KrtpRtpParams params;
    params.rtpInitSeq = 500;
    sender.SetRtpParams(params);
    sender.SetCodecType(c.codec);
    receiver.SetRtpParams(params);
    std::map<uint32_t, Bytes> sent;
    std::map<uint32_t, Bytes> got;
    uint32_t timestamp = 90000;
    for (int f = 0; f < 5; ++f) {
      const bool key = f == 0;
      const Payloads payloads = key ? c.key : Payloads{c.delta};
      for (size_t i = 0; i < payloads.size(); ++i) {
        RawPacket raw;
        raw.pieces.push_back({payloads[i].data(), static_cast<uint32_t>(payloads[i].size())});
        raw.timestamp = timestamp;
        raw.refTimestamp = key ? timestamp : timestamp - 3000;
        raw.marker = i + 1 == payloads.size();
        raw.isKey = key;
        raw.layerId = key ? 3 : 2;
        raw.firstPacket = i == 0;
        PacketRef packet = pool_.Acquire(0);
        ASSERT_EQ(sender.BuildMediaPacket(raw, *packet), 0);
        PacketRef parsed = pool_.Acquire(0);
        ASSERT_EQ(receiver.InputPacket(packet->data, packet->length, *parsed), 0);
        parsed->refTimestamp = raw.refTimestamp;
        Insert(parsed);
      }
      sent[timestamp] = AnnexB(key ? c.keyUnits : std::vector<Bytes>{c.delta});
      timestamp += 3000;
      Run(33, got);
    }
    Run(500, got);
    EXPECT_EQ(got, sent);
  }
}
// A codec switch while frames of the old codec still wait: they are built as the codec they came in, and
// the new codec's frames follow them.
TEST_F(JitterBufferTest, FramesListedAtACodecSwitchKeepTheirCodec) {
  const Bytes sps264 = {0x67, 0x42, 0xC0, 0x1E}, pps264 = {0x68, 0xCE, 0x38}, idr264 = {0x65, 0x88, 0x84};
  const Bytes p264 = {0x41, 0x9A, 0x02};
  const Bytes vps = {0x40, 0x01, 0x0C, 0x01}, sps265 = {0x42, 0x01, 0x01, 0x60}, pps265 = {0x44, 0x01, 0xC1, 0x72};
  const Bytes idr265 = {0x26, 0x01, 0xAF, 0x5C}, p265 = {0x02, 0x01, 0xD0, 0x31};
  RtpReceiver receiver{LogContext{}};
  KrtpRtpParams params;
  params.rtpInitSeq = 700;
  receiver.SetRtpParams(params);
  RtpSender sender{LogContext{}};
  sender.SetRtpParams(params);
  std::map<uint32_t, Bytes> sent;
  uint32_t timestamp = 90000;
  // One picture per call: a key picture of parameter sets and slice, or one delta slice.
  auto send = [&](int32_t codec, uint8_t payloadType, const std::vector<Bytes>& units, bool key) {
    sender.SetCodecType(codec);
    for (size_t i = 0; i < units.size(); ++i) {
      RawPacket raw;
      raw.pieces.push_back({units[i].data(), static_cast<uint32_t>(units[i].size())});
      raw.timestamp = timestamp;
      raw.refTimestamp = key ? timestamp : timestamp - 3000;
      raw.marker = i + 1 == units.size();
      raw.isKey = key;
      raw.layerId = key ? 3 : 2;
      raw.firstPacket = i == 0;
      PacketRef packet = pool_.Acquire(0);
      ASSERT_EQ(sender.BuildMediaPacket(raw, *packet), 0);
      packet->data[1] = static_cast<uint8_t>((packet->data[1] & 0x80) | payloadType);
      PacketRef parsed = pool_.Acquire(0);
      ASSERT_EQ(receiver.InputPacket(packet->data, packet->length, *parsed), 0);
      parsed->refTimestamp = raw.refTimestamp;
      Insert(parsed);
    }
    sent[timestamp] = AnnexB(units);
    timestamp += 3000;
  };
  std::map<uint32_t, Bytes> got;
  send(kKrtpCodecH264, 97, {sps264, pps264, idr264}, true);
  Run(100, got);
  ASSERT_EQ(got.size(), 1u);
  // Four H.264 pictures arrive at once and are still held when the first H.265 packet turns the codec.
  for (int f = 0; f < 4; ++f) send(kKrtpCodecH264, 97, {p264}, false);
  KrtpCodecParams codec;
  codec.codecType = kKrtpCodecH265;
  jb_.SetCodecParams(codec);
  send(kKrtpCodecH265, 96, {vps, sps265, pps265, idr265}, true);
  for (int f = 0; f < 3; ++f) {
    send(kKrtpCodecH265, 96, {p265}, false);
    Run(66, got);
  }
  Run(1000, got);
  EXPECT_EQ(got, sent);
}

// The units of an Annex-B stream written in hex, without their start codes.
std::vector<Bytes> HexUnits(const char* hex) {
  Bytes bytes;
  for (const char* c = hex; c[0] != 0 && c[1] != 0; c += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(c, 2), nullptr, 16)));
  }
  std::vector<Bytes> units;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i + 3 <= bytes.size() && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      if (!units.empty() && !units.back().empty() && units.back().back() == 0) units.back().pop_back();
      units.emplace_back();
      i += 2;
    } else if (!units.empty()) {
      units.back().push_back(bytes[i]);
    }
  }
  return units;
}

// A one-packet delta frame that is lost and resent while the key frame behind it already arrives: the key
// frame, not yet whole, is no reason to refuse the delta frame, whose reference came and was built.
TEST_F(JitterBufferTest, ADeltaFrameResentWhileTheNextKeyFrameArrivesIsBuilt) {
  // The screen encoder's own pictures (320x240): a key frame, four one-slice delta frames that each refer to the
  // one before and to themselves, a second key frame and a delta frame after it. A receiver without the
  // reference extension checks them by their parameter sets and slice headers.
  const char* const kKey =
      "0000000140010c01ffff09004000000300000300000300005a89703000003e800003a98500000142010109004000000300000300000"
      "300005aa00a080f1fe5be49140ab954fa1e7300800001f400001d4c0886040021040000014401c02524c08a21200000012601abbcf8"
      "c42537beef8c877ff919fad0b3fcfb03a881e49a47bf52d69a50ffeac571d68022d025f8ec18d5c4dff773309059673709c8e2de72"
      "ff17c8843042fffed2599a6bf24d9c947d9f82a99aee184ac368a672c23f19d387f99de4d215a0";
  const char* const kDeltas[] = {
      "000000010201d00c4660f76276d319c0000166aac1d015e4003e147c480d022ada1c0aa378",
      "000000010201d0144560f7728ad589c0000003000003000898",
      "000000010201d01c4460fab274000003000003000073c0",
      "000000010201d0244d80fa26b300000300000300001cf0",
  };
  const char* const kSecondKey =
      "0000000140010c01ffff09004000000300000300000300005a89703000003e800003a98500000142010109004000000300000300000"
      "300005aa00a080f1fe5be49140ab954fa1e7300800001f400001d4c0886040021040000014401c02524c08a21200000012601ab88c0"
      "fa701c3ffd73af18ce453745a5e9b9c031af7f9ccb075ffdbc9295e03e2791775f473a09db19d7fa6b88d94985a2f0dffcb46cf41f"
      "7a20a205b587c67e54984df9f0235ad426b567971e8e78080000522000003961141820a4e4337f9efa5c";
  const char* const kDeltaAfterKey = "000000010201d00c4d80fa26b300000300000300001cf0";

  KrtpCodecParams codec;
  codec.codecType = kKrtpCodecH265;
  jb_.SetCodecParams(codec);
  jb_.EnableReferenceExt(false);
  KrtpErrorCorrectionParams fec;
  fec.enableArq = 1;
  jb_.SetErrorCorrectionParams(fec);
  RtpSender sender{LogContext{}};
  RtpReceiver receiver{LogContext{}};
  KrtpRtpParams params;
  params.rtpInitSeq = 900;
  sender.SetRtpParams(params);
  sender.SetCodecType(kKrtpCodecH265);
  receiver.SetRtpParams(params);
  std::map<uint32_t, Bytes> sent;
  uint32_t timestamp = 90000;
  // One packet for each parameter set and delta slice; a key frame's slice in two fragments, as the sender
  // cuts a large one.
  auto packets = [&](const std::vector<Bytes>& units, bool key) {
    std::vector<Bytes> payloads;
    Bytes built;
    for (const Bytes& u : units) {
      const uint8_t type = static_cast<uint8_t>((u[0] >> 1) & 0x3F);
      if (type != 19) {
        payloads.push_back(u);
        built.insert(built.end(), {0, 0, 0, 1});
        built.insert(built.end(), u.begin(), u.end());
        continue;
      }
      const size_t half = u.size() / 2;
      const uint8_t fuHeader[2] = {static_cast<uint8_t>((u[0] & 0x81) | (49 << 1)), u[1]};
      Bytes first(fuHeader, fuHeader + 2), second(fuHeader, fuHeader + 2);
      first.push_back(0x80 | type);
      first.insert(first.end(), u.begin() + 2, u.begin() + half);
      second.push_back(0x40 | type);
      second.insert(second.end(), u.begin() + half, u.end());
      payloads.push_back(first);
      payloads.push_back(second);
      built.insert(built.end(), {0, 0, 1});  // an IDR slice's fragments are joined behind a short start code
      built.insert(built.end(), u.begin(), u.end());
    }
    std::vector<PacketRef> out;
    for (size_t i = 0; i < payloads.size(); ++i) {
      RawPacket raw;
      raw.pieces.push_back({payloads[i].data(), static_cast<uint32_t>(payloads[i].size())});
      raw.timestamp = timestamp;
      raw.marker = i + 1 == payloads.size();
      raw.isKey = key;
      raw.layerId = key ? 3 : 2;
      raw.firstPacket = i == 0;
      PacketRef packet = pool_.Acquire(0);
      EXPECT_EQ(sender.BuildMediaPacket(raw, *packet), 0);
      PacketRef parsed = pool_.Acquire(0);
      EXPECT_EQ(receiver.InputPacket(packet->data, packet->length, *parsed), 0);
      out.push_back(std::move(parsed));
    }
    sent[timestamp] = built;
    timestamp += 6000;
    return out;
  };
  std::map<uint32_t, Bytes> got;
  const std::vector<Bytes> key = HexUnits(kKey);
  ASSERT_EQ(key.size(), 4u);  // VPS, SPS, PPS, IDR slice
  for (PacketRef& p : packets(key, true)) Insert(p);
  Run(66, got);
  for (int f = 0; f < 3; ++f) {
    for (PacketRef& p : packets(HexUnits(kDeltas[f]), false)) Insert(p);
    Run(66, got);
  }
  ASSERT_EQ(got.size(), 4u);
  std::vector<PacketRef> lost = packets(HexUnits(kDeltas[3]), false);
  ASSERT_EQ(lost.size(), 1u);
  // The next key frame comes up to its slice's first fragment; the rest is still on its way when the resend
  // arrives.
  std::vector<PacketRef> second = packets(HexUnits(kSecondKey), true);
  ASSERT_EQ(second.size(), 5u);
  for (size_t i = 0; i < 4; ++i) Insert(second[i]);
  Run(20, got);
  Insert(lost[0]);
  Run(20, got);
  Insert(second[4]);
  for (PacketRef& p : packets(HexUnits(kDeltaAfterKey), false)) Insert(p);
  Run(1000, got);
  EXPECT_EQ(Keys(got), Keys(sent));
  EXPECT_EQ(got, sent);
  EXPECT_EQ(keyRequests_.count, 0);
}

// H.265 pictures of four PCM blocks, read by their headers alone: an IDR picture with its parameter sets, or a P
// picture with POC `poc` and the short-term reference set `refs` ({delta, used}, nearest first).
Bytes HevcPicture(int poc, const std::vector<std::array<int, 2>>& refs) {
  namespace t = ovx_h265d::test;
  const t::SeqSyntax seq;
  t::SliceSyntax slice;
  for (int i = 0; i < 4; ++i) {
    t::CuSyntax cu;
    cu.x = i % 2 * 32;
    cu.y = i / 2 * 32;
    cu.pcm = {std::vector<uint8_t>(32 * 32, static_cast<uint8_t>(40 + poc)), std::vector<uint8_t>(16 * 16, 128),
              std::vector<uint8_t>(16 * 16, 128)};
    slice.cus.push_back(cu);
  }
  Bytes au;
  if (poc == 0) {
    t::AppendInterNal(au, 32, t::MakeVps());
    t::AppendInterNal(au, 33, t::MakeInterSps(seq));
    t::AppendInterNal(au, 34, t::MakeInterPps(seq));
    slice.nal_type = 19;
  } else {
    slice.slice_type = 1;
    slice.poc_lsb = poc;
    slice.short_term = refs;
  }
  t::AppendInterNal(au, slice.nal_type, t::WriteInterSlice(seq, slice));
  return au;
}

// Picture 2 of an H.265 stream is lost and comes again only after picture 3, which refers to it and to picture
// 1. Picture 2 refers to picture 0, which picture 3 keeps no longer: read in the order they came, picture 3 would
// have taken picture 0 out of the parser's picture buffer and picture 2, then 3 and all behind them, would be
// refused. Read as the stream has them, 2 and the pictures behind it are delivered as soon as 2 comes. When 2
// never comes, 3 and 4 stay out and a key frame is asked for.
TEST_F(JitterBufferTest, APictureResentAfterTheOneBehindItIsDeliveredWithIt) {
  const std::vector<std::vector<std::array<int, 2>>> refs = {
      {}, {{-1, 1}}, {{-1, 0}, {-2, 1}}, {{-1, 1}, {-2, 1}}, {{-1, 1}}};
  for (const bool resent : {true, false}) {
    SCOPED_TRACE(resent);
    KeyRequests requests;
    JitterBuffer jb(LogContext{1, 2}, clock_);
    Configure(jb);
    jb.RegisterJbEventCallback(&requests);
    KrtpCodecParams codec;
    codec.codecType = kKrtpCodecH265;
    jb.SetCodecParams(codec);
    jb.EnableReferenceExt(false);
    KrtpErrorCorrectionParams fec;
    fec.enableArq = 1;
    jb.SetErrorCorrectionParams(fec);
    jb.SetRtt(40);
    Source source(pool_, 500, 0, kKrtpFecSec3, kKrtpCodecH265);
    std::map<uint32_t, Bytes> sent;
    std::map<uint32_t, Bytes> got;
    std::vector<uint32_t> order;
    std::vector<PacketRef> late;
    auto insert = [&](std::vector<PacketRef>& packets) {
      for (PacketRef& p : packets) {
        p->timeMs = static_cast<uint64_t>(clock_.NowMs());
        p->sendTime = static_cast<uint32_t>(clock_.NowMs());
        EXPECT_EQ(jb.InputPacket(p), 0);
      }
    };
    for (int poc = 0; poc < 5; ++poc) {
      Bytes bytes = HevcPicture(poc, refs[static_cast<size_t>(poc)]);
      std::vector<PacketRef> packets = source.Packets(bytes, poc == 0);
      ASSERT_GT(packets.size(), 1u);
      sent[packets.front()->timestamp] = bytes;
      order.push_back(packets.front()->timestamp);
      if (poc == 2) {
        late = std::move(packets);
      } else {
        insert(packets);
      }
      Run(jb, 66, got);
      if (poc == 3 && resent) insert(late);
    }
    Run(jb, 2000, got);
    // The IDR slice's fragments are joined behind a short start code; the P pictures come as they were sent.
    for (const auto& [ts, bytes] : got) {
      if (ts != order[0]) {
        EXPECT_EQ(bytes, sent[ts]);
      }
    }
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(got.count(order[i]), resent || i < 2 ? 1u : 0u) << i;
    if (resent) {
      EXPECT_EQ(requests.count, 0);
    } else {
      EXPECT_GT(requests.count, 0);
    }
  }
}

// Picture 2 of a stream whose every picture refers to the one before it comes after the pictures behind it: lost
// with all its packets and resent, or with one packet only, which comes with a second resend. Either way picture 2
// and every picture behind it reach the decoder as sent, and no key frame is asked for. H.264, whose header parser
// follows frame numbers from picture to picture, and H.265, whose parser models the picture buffer.
TEST_F(JitterBufferTest, APictureResentAfterThoseBehindItIsDeliveredWithThemInBothCodecs) {
  struct Case {
    const char* name;
    int32_t codec;
    bool whole;         // the whole picture is held back, else its second packet only
    int intervalMs;     // between pictures
    int resendAfterMs;  // after picture 2 was sent
  };
  // Held back whole at 15 pictures a second, picture 3 is read, again and again, while picture 2 is still missing:
  // refused, it must leave the parser as it found it. With one packet held back picture 3 waits behind picture 2.
  // The H.265 picture 2 refers to picture 0, which picture 3 no longer keeps.
  const std::vector<std::vector<std::array<int, 2>>> hevcRefs = {
      {}, {{-1, 1}}, {{-1, 0}, {-2, 1}}, {{-1, 1}, {-2, 1}}, {{-1, 1}}};
  for (const Case& c :
       {Case{"H.264, whole", kKrtpCodecH264, true, 66, 132}, Case{"H.264, one packet", kKrtpCodecH264, false, 33, 147},
        Case{"H.265, whole", kKrtpCodecH265, true, 66, 132},
        Case{"H.265, one packet", kKrtpCodecH265, false, 33, 147}}) {
    SCOPED_TRACE(c.name);
    KeyRequests requests;
    JitterBuffer jb(LogContext{1, 2}, clock_);
    Configure(jb);
    jb.RegisterJbEventCallback(&requests);
    KrtpCodecParams codec;
    codec.codecType = c.codec;
    jb.SetCodecParams(codec);
    jb.EnableReferenceExt(false);
    KrtpErrorCorrectionParams fec;
    fec.enableArq = 1;
    jb.SetErrorCorrectionParams(fec);
    jb.SetRtt(40);
    Source source(pool_, 500, 0, kKrtpFecSec3, c.codec);
    std::map<uint32_t, Bytes> sent;
    std::map<uint32_t, Bytes> got;
    std::vector<uint32_t> order;
    std::vector<PacketRef> late;
    auto insert = [&](std::vector<PacketRef>& packets) {
      for (PacketRef& p : packets) {
        p->timeMs = static_cast<uint64_t>(clock_.NowMs());
        p->sendTime = static_cast<uint32_t>(clock_.NowMs());
        EXPECT_EQ(jb.InputPacket(p), 0);
      }
    };
    constexpr int kPictures = 9;
    for (int t = 0; t < kPictures * c.intervalMs; t += 1) {
      if (t == 2 * c.intervalMs + c.resendAfterMs) insert(late);
      if (t % c.intervalMs == 0) {
        const int n = t / c.intervalMs;
        const bool key = n == 0;
        Bytes bytes = c.codec == kKrtpCodecH264
                          ? ovx_engine::Frame(static_cast<uint32_t>(n), 3000, key, static_cast<uint32_t>(n))
                          : HevcPicture(n, n < 5 ? hevcRefs[static_cast<size_t>(n)] : hevcRefs.back());
        std::vector<PacketRef> packets = source.Packets(bytes, key);
        ASSERT_GT(packets.size(), 2u);
        sent[packets.front()->timestamp] = bytes;
        order.push_back(packets.front()->timestamp);
        if (n == 2 && c.whole) {
          late = std::move(packets);
        } else if (n == 2) {
          late.push_back(std::move(packets[1]));
          packets.erase(packets.begin() + 1);
          insert(packets);
        } else {
          insert(packets);
        }
      }
      if (t % 2 == 1) Run(jb, 2, got);
    }
    Run(jb, 2000, got);
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(got.count(order[i]), 1u) << i;
      if (i > 0 && got.count(order[i]) != 0) {
        EXPECT_EQ(got[order[i]], sent[order[i]]) << i;
      }
    }
    EXPECT_EQ(requests.count, 0);
  }
}

// Picture 10 of an H.265 stream at 30 pictures a second, which nothing refers to, is lost with all its packets;
// picture 11 refers to picture 9 and comes whole. Picture 11 waits while the lost one may be resent, the lost
// packets are asked for, and the resend, coming after picture 11, is delivered in front of it. A picture that
// never comes holds picture 11 back no longer than its repair may take.
TEST_F(JitterBufferTest, AWholeFrameLostInFrontOfOneThatDoesNotNeedItIsAskedForAndDelivered) {
  constexpr int kLost = 10;
  for (const bool resent : {true, false}) {
    SCOPED_TRACE(resent);
    KeyRequests requests;
    JitterBuffer jb(LogContext{1, 2}, clock_);
    Configure(jb);
    jb.RegisterJbEventCallback(&requests);
    KrtpCodecParams codec;
    codec.codecType = kKrtpCodecH265;
    jb.SetCodecParams(codec);
    jb.EnableReferenceExt(false);
    KrtpErrorCorrectionParams fec;
    fec.enableArq = 1;
    jb.SetErrorCorrectionParams(fec);
    jb.SetRtt(10);  // a repair within 26 ms, a second resend 33 ms later
    Source source(pool_, 65500, 0, kKrtpFecSec3, kKrtpCodecH265);
    std::map<uint32_t, Bytes> sent;
    std::map<uint32_t, Bytes> got;
    std::vector<uint32_t> order;
    std::vector<PacketRef> lost;
    std::vector<uint16_t> lostNumbers;
    auto insert = [&](std::vector<PacketRef>& packets) {
      for (PacketRef& p : packets) {
        p->timeMs = static_cast<uint64_t>(clock_.NowMs());
        p->sendTime = static_cast<uint32_t>(clock_.NowMs());
        EXPECT_EQ(jb.InputPacket(p), 0);
      }
    };
    for (int poc = 0; poc < 14; ++poc) {
      Bytes bytes = HevcPicture(
          poc, poc == kLost + 1 ? std::vector<std::array<int, 2>>{{-2, 1}} : std::vector<std::array<int, 2>>{{-1, 1}});
      std::vector<PacketRef> packets = source.Packets(bytes, poc == 0);
      sent[packets.front()->timestamp] = bytes;
      order.push_back(packets.front()->timestamp);
      if (poc == kLost) {
        for (const PacketRef& p : packets) lostNumbers.push_back(p->sequenceNumber);
        lost = std::move(packets);
      } else {
        insert(packets);
      }
      if (poc != kLost + 1) {
        Run(jb, 34, got);
        continue;
      }
      Run(jb, 12, got);
      std::vector<uint16_t> asked;
      EXPECT_EQ(jb.GetLostPacketSn(asked), 0);
      EXPECT_EQ(asked, lostNumbers);
      EXPECT_EQ(got.count(order[kLost + 1]), 0u);
      if (resent) insert(lost);
      Run(jb, 60, got);
      EXPECT_EQ(got.count(order[kLost + 1]), 1u);
    }
    Run(jb, 1000, got);
    for (const auto& [ts, bytes] : got) {
      if (ts != order[0]) {
        EXPECT_EQ(bytes, sent[ts]);
      }
    }
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(got.count(order[i]), resent || i != kLost ? 1u : 0u) << i;
    EXPECT_EQ(requests.count, 0);
  }
}

// A sender that stops, changes its codec and starts again numbers its packets from its initial sequence number
// again, on the same SSRC, while its time stamps go on. Every frame of the new numbering arrives, the old
// numbering's resends and its last frame, heard only after the new numbering's first, are left out.
TEST_F(JitterBufferTest, ANumberingStartedAgainDeliversEveryNewFrame) {
  struct Case {
    const char* name;
    uint16_t oldInitSeq;
    uint16_t newInitSeq;
  };
  for (const Case& c :
       {Case{"far behind", 500, 0}, Case{"just behind", 20, 0}, Case{"behind across the wrap", 10, 65000}}) {
    SCOPED_TRACE(c.name);
    jb_.Reset();
    const uint32_t restarts = jb_.numberingRestarts();
    Source before(pool_, c.oldInitSeq);
    std::map<uint32_t, Bytes> sent;
    std::map<uint32_t, Bytes> got;
    std::vector<PacketRef> resend;
    for (int f = 0; f < 6; ++f) {
      Bytes bytes;
      std::vector<PacketRef> packets = before.Frame(f == 0, 900, &bytes);
      sent[packets.front()->timestamp] = bytes;
      resend.emplace_back(packets.back().get());
      for (const PacketRef& p : packets) Insert(p);
      Run(33, got);
    }
    // What the buffer still holds when the new numbering comes goes, as for a new stream.
    Run(300, got);
    ASSERT_EQ(got.size(), sent.size());
    // The old numbering's last frame is still on its way when the new numbering's first comes.
    Bytes tailBytes;
    std::vector<PacketRef> tail = before.Frame(false, 900, &tailBytes);
    Source after(pool_, c.newInitSeq);
    after.SetTimestamp(before.timestamp());
    for (int f = 0; f < 30; ++f) {
      Bytes bytes;
      std::vector<PacketRef> packets = after.Frame(f == 0, f == 0 ? 4000 : 900, &bytes);
      sent[packets.front()->timestamp] = bytes;
      // The new key frame's packets come in reverse: the numbering is found started again by its last.
      if (f == 0) std::reverse(packets.begin(), packets.end());
      for (const PacketRef& p : packets) Insert(p);
      if (f == 0) {
        for (const PacketRef& p : tail) Insert(p);
      }
      if (f % 5 == 1) Insert(resend[static_cast<size_t>(f / 5)]);
      Run(33, got);
    }
    Run(1000, got);
    EXPECT_EQ(Keys(got), Keys(sent));
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(jb_.numberingRestarts(), restarts + 1);
  }
  EXPECT_EQ(keyRequests_.count, 0);
}

// Only a numbering started again resets the buffer: reordered, repeated and resent packets, a numbering that
// jumps ahead, time stamps that step back (the frames of a bandwidth probe run ahead of the camera's) and a
// packet the depacketiser refuses do not.
TEST_F(JitterBufferTest, OnlyANumberingStartedAgainResetsTheBuffer) {
  Source source(pool_, 0);
  Bytes bytes;
  const std::vector<PacketRef> packets = source.Frame(false, 100, &bytes);
  ASSERT_EQ(packets.size(), 1u);
  struct Heard {
    uint16_t seq;
    uint32_t ts;
    bool unreadable = false;
  };
  struct Case {
    const char* name;
    std::vector<Heard> heard;
    uint32_t restarts;
  };
  const Case cases[] = {
      {"reordered", {{100, 3000}, {102, 6000}, {101, 3000}, {104, 9000}, {103, 6000}}, 0},
      {"repeated", {{100, 3000}, {101, 6000}, {101, 6000}, {100, 3000}}, 0},
      {"resent far behind", {{100, 3000}, {2100, 600000}, {101, 3000}, {2101, 603000}}, 0},
      {"time stamps step back", {{100, 3000}, {101, 90000}, {102, 93000}, {103, 6000}, {105, 9000}, {104, 9000}}, 0},
      {"numbering jumps ahead", {{100, 3000}, {101, 6000}, {30000, 9000}, {30001, 12000}}, 0},
      {"unreadable far ahead", {{100, 3000}, {20000, 3000, true}, {101, 6000}}, 0},
      {"numbering started again", {{100, 3000}, {101, 6000}, {1, 9000}, {2, 9000}, {3, 12000}}, 1},
      {"started again across the wrap", {{10, 3000}, {11, 6000}, {65000, 9000}, {65001, 12000}}, 1},
      {"started again twice", {{100, 3000}, {101, 6000}, {1, 9000}, {2, 12000}, {0, 15000}, {1, 18000}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jb_.Reset();
    const uint32_t restarts = jb_.numberingRestarts();
    for (const Heard& h : c.heard) {
      PacketRef p = pool_.Acquire(0);
      CopyRtpPacket(*packets[0], *p);
      p->sequenceNumber = h.seq;
      p->timestamp = h.ts;
      if (h.unreadable) {
        p->payload[0] = 0;  // NAL unit type 0
        EXPECT_NE(jb_.InputPacket(p), 0);
      } else {
        Insert(p);
      }
    }
    EXPECT_EQ(jb_.numberingRestarts() - restarts, c.restarts);
  }
}

// The NACK list: gaps between held packets, across the wrap, and a span too long to repair.
TEST_F(JitterBufferTest, NackListsGapsBetweenHeldPackets) {
  Source source(pool_, 0);
  Bytes bytes;
  const std::vector<PacketRef> packets = source.Frame(false, 100, &bytes);
  ASSERT_EQ(packets.size(), 1u);
  struct Case {
    std::vector<uint16_t> held;
    int32_t result;
    std::vector<uint16_t> lost;
  };
  const Case cases[] = {
      {{10, 11, 14, 15}, 0, {12, 13}},
      {{65534, 1}, 0, {65535, 0}},
      {{1000, 1450}, -1, {}},
      {{1000, 1449}, 0, {}},  // 448 numbers: only the count is checked below
  };
  for (const Case& c : cases) {
    jb_.Reset();
    uint32_t ts = 90000;
    for (uint16_t seq : c.held) {
      PacketRef p = pool_.Acquire(0);
      CopyRtpPacket(*packets[0], *p);
      p->sequenceNumber = seq;
      p->timestamp = ts += 3000;
      Insert(p);
    }
    std::vector<uint16_t> lost;
    EXPECT_EQ(jb_.GetLostPacketSn(lost), c.result);
    if (c.held.back() == 1449) {
      EXPECT_EQ(lost.size(), 448u);
    } else {
      EXPECT_EQ(lost, c.lost);
    }
  }
}

// SEC3 alone: with two media packets of every frame lost and nothing resent, every frame arrives whole.
TEST_F(JitterBufferTest, Sec3RebuildsLostPacketsIntoFrames) {
  Source source(pool_, 65500, 30);
  std::unique_ptr<FecDecBase> decoder = FecDecBase::Create(kKrtpFecSec3, 0);
  decoder->SetBufferPool(&pool_);
  decoder->SetCodecType(kKrtpCodecH264);
  jb_.RegisterFec(decoder.get());
  jb_.RegisterRtpReceiver(&source.receiver());
  KrtpErrorCorrectionParams fec;
  fec.fecType = kKrtpFecSec3;
  jb_.SetErrorCorrectionParams(fec);
  std::map<uint32_t, Bytes> sent;
  std::map<uint32_t, Bytes> got;
  int fecSeen = 0;
  for (int f = 0; f < 20; ++f) {
    Bytes bytes;
    const std::vector<PacketRef> packets = source.Frame(f == 0, 3000, &bytes);
    sent[packets.front()->timestamp] = bytes;
    int dropped = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      const bool fecPacket = packets[i]->payloadLength > 0 && (packets[i]->payload[0] & 0x1F) == 6;
      fecSeen += fecPacket;
      if (!fecPacket && (i == 1 || i == 4) && dropped < 2) {
        ++dropped;
        continue;
      }
      Insert(packets[i]);
    }
    Run(33, got);
  }
  Run(1000, got);
  EXPECT_GT(fecSeen, 0);
  EXPECT_EQ(got, sent);
  jb_.RegisterFec(nullptr);
}

// The sliding-window code decodes its groups in order from the first key frame: media lost in one group,
// or a group whose FEC all went, come back from the parity that follows.
TEST_F(JitterBufferTest, RersRebuildsLossesInGroupOrder) {
  struct Case {
    const char* name;
    bool (*drop)(int frame, size_t index, bool fec);
  };
  const Case cases[] = {
      {"one media packet of each frame", [](int f, size_t i, bool fec) { return f > 0 && !fec && i == 1; }},
      {"every FEC packet of a frame, then media",
       [](int f, size_t i, bool fec) { return (f == 5 && fec) || (f == 6 && !fec && i == 1); }},
      {"FEC before media, and media of two frames running",
       [](int f, size_t i, bool fec) { return (f == 9 || f == 10) && !fec && i == 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jb_.Reset();
    Source source(pool_, 65520, 50, kKrtpFecRers);
    std::unique_ptr<FecDecBase> decoder = FecDecBase::Create(kKrtpFecRers, 0);
    decoder->SetBufferPool(&pool_);
    decoder->SetCodecType(kKrtpCodecH264);
    jb_.RegisterFec(decoder.get());
    jb_.RegisterRtpReceiver(&source.receiver());
    KrtpErrorCorrectionParams fec;
    fec.fecType = kKrtpFecRers;
    jb_.SetErrorCorrectionParams(fec);
    std::map<uint32_t, Bytes> sent;
    std::map<uint32_t, Bytes> got;
    int lost = 0;
    for (int f = 0; f < 16; ++f) {
      Bytes bytes;
      const std::vector<PacketRef> packets = source.Frame(f == 0, 2000, &bytes);
      sent[packets.front()->timestamp] = bytes;
      for (size_t i = 0; i < packets.size(); ++i) {
        const bool fecPacket = packets[i]->payloadLength > 0 && (packets[i]->payload[0] & 0x1F) == 6;
        if (c.drop(f, i, fecPacket)) {
          lost += !fecPacket;
          continue;
        }
        Insert(packets[i]);
      }
      Run(33, got);
    }
    Run(1000, got);
    EXPECT_GT(lost, 0);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(keyRequests_.count, 0);
    jb_.RegisterFec(nullptr);
  }
}

// The sender restarts its sliding-window code at every key frame: a key frame after frames or groups that
// cannot be rebuilt is decoded on its own, at once, without waiting for anything older.
TEST_F(JitterBufferTest, RersKeyFrameAfterAHoleWaitsForNothingOlder) {
  struct Case {
    const char* name;
    int keyFrame;
    bool (*drop)(int frame, size_t index, bool fec);
    bool acrossWrap = false;  // the key frame's first packet numbered 65535, the rest after the wrap
  };
  const auto firstLost = [](int f, size_t i, bool fec) { return (f >= 6 && f < 10) || (f == 10 && !fec && i == 0); };
  // The key frame loses one media packet, which only its own group can give back.
  const Case cases[] = {
      {"four frames lost, then the key frame without its first packet", 10, firstLost},
      {"the same across the sequence wrap", 10, firstLost, true},
      {"four frames lost, then the key frame", 10,
       [](int f, size_t i, bool fec) { return (f >= 6 && f < 10) || (f == 10 && !fec && i == 1); }},
      {"four frames lost and three complete, then the key frame", 13,
       [](int f, size_t i, bool fec) { return (f >= 6 && f < 10) || (f == 13 && !fec && i == 1); }},
      {"a group that cannot be rebuilt, then the key frame", 8,
       [](int f, size_t i, bool fec) { return (f == 6 && i > 0) || (f == 8 && !fec && i == 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jb_.Reset();
    uint16_t initSeq = 100;
    if (c.acrossWrap) {
      Source probe(pool_, 0, 50, kKrtpFecRers);
      Bytes bytes;
      for (int f = 0; f < c.keyFrame; ++f) probe.Frame(f == 0, f == 0 ? 6000 : 1500, &bytes);
      initSeq = static_cast<uint16_t>(65535 - probe.Frame(true, 6000, &bytes).front()->sequenceNumber);
    }
    Source source(pool_, initSeq, 50, kKrtpFecRers);
    std::unique_ptr<FecDecBase> decoder = FecDecBase::Create(kKrtpFecRers, 0);
    decoder->SetBufferPool(&pool_);
    decoder->SetCodecType(kKrtpCodecH264);
    jb_.RegisterFec(decoder.get());
    jb_.RegisterRtpReceiver(&source.receiver());
    KrtpErrorCorrectionParams fec;
    fec.fecType = kKrtpFecRers;
    jb_.SetErrorCorrectionParams(fec);
    std::map<uint32_t, Bytes> sent;
    std::map<uint32_t, Bytes> got;
    for (int f = 0; f < c.keyFrame + 6; ++f) {
      Bytes bytes;
      const bool key = f == 0 || f == c.keyFrame;
      const std::vector<PacketRef> packets = source.Frame(key, key ? 6000 : 1500, &bytes);
      const uint32_t timestamp = packets.front()->timestamp;
      if (c.acrossWrap && f == c.keyFrame) {
        ASSERT_EQ(packets.front()->sequenceNumber, 65535);
      }
      if (f == c.keyFrame || f > c.keyFrame) sent[timestamp] = bytes;
      for (size_t i = 0; i < packets.size(); ++i) {
        const bool fecPacket = packets[i]->payloadLength > 0 && (packets[i]->payload[0] & 0x1F) == 6;
        if (!c.drop(f, i, fecPacket)) Insert(packets[i]);
      }
      Run(33, got);
      // Out before the next frame is due.
      if (f == c.keyFrame) {
        EXPECT_EQ(got.count(timestamp), 1u);
      }
    }
    Run(1000, got);
    for (const auto& [timestamp, bytes] : sent) {
      EXPECT_TRUE(got.count(timestamp) == 1 && got[timestamp] == bytes) << timestamp;
    }
    jb_.RegisterFec(nullptr);
  }
}

// The sliding-window decoder, with a log of the groups it is given; the groups of one frame tell nothing of
// the group before them, as a peer's may not.
class LoggedRersDecoder : public FecDecBase {
 public:
  explicit LoggedRersDecoder(BufferPool& pool) : FecDecBase(0), inner_(FecDecBase::Create(kKrtpFecRers, 0)) {
    inner_->SetBufferPool(&pool);
    inner_->SetCodecType(kKrtpCodecH264);
  }
  int32_t Process(PacketList& received, PacketList& recovered, FecGroupInfo& info) override {
    groups.push_back(info.groupSeq);
    return inner_->Process(received, recovered, info);
  }
  int32_t UpdateFecInfo(uint8_t* bytes, uint32_t* length, RtpPacket& packet, FecGroupInfo& info) override {
    const int32_t r = inner_->UpdateFecInfo(bytes, length, packet, info);
    if (r == 0 && info.isFec && packet.timestamp == silentTimestamp) info.prevK = info.prevM = 0;
    return r;
  }
  uint8_t CanRecover(int32_t present, int32_t parity) override { return inner_->CanRecover(present, parity); }

  std::vector<uint32_t> groups;
  uint32_t silentTimestamp = 0;

 private:
  std::unique_ptr<FecDecBase> inner_;
};

// A group lost whole, behind which the next group does not tell where the code went, makes the gate start
// again at a key frame: a newer one, never one whose groups the decoder was given already.
TEST_F(JitterBufferTest, RersStartsAgainOnlyAtAKeyFrameNotYetDecodedPast) {
  Source source(pool_, 100, 50, kKrtpFecRers);
  LoggedRersDecoder decoder(pool_);
  jb_.RegisterFec(&decoder);
  jb_.RegisterRtpReceiver(&source.receiver());
  KrtpErrorCorrectionParams fec;
  fec.fecType = kKrtpFecRers;
  jb_.SetErrorCorrectionParams(fec);
  constexpr int kHole = 6;     // loses every FEC packet and one media packet
  constexpr int kNewKey = 16;  // loses one media packet
  std::map<uint32_t, Bytes> sent;
  std::map<uint32_t, Bytes> got;
  for (int f = 0; f < kNewKey + 4; ++f) {
    Bytes bytes;
    const bool key = f == 0 || f == 4 || f == kNewKey;
    const std::vector<PacketRef> packets = source.Frame(key, key ? 6000 : 1500, &bytes);
    if (f == kHole + 1) decoder.silentTimestamp = packets.front()->timestamp;
    if (f >= kNewKey) sent[packets.front()->timestamp] = bytes;
    for (size_t i = 0; i < packets.size(); ++i) {
      const bool fecPacket = packets[i]->payloadLength > 0 && (packets[i]->payload[0] & 0x1F) == 6;
      if (f == kHole && (fecPacket || i == 1)) continue;
      if (f == kNewKey && !fecPacket && i == 1) continue;
      Insert(packets[i]);
    }
    // The frames behind the hole arrive at once, before the buffer gives up on it.
    if (f < kHole || f >= kNewKey) Run(33, got);
  }
  Run(1000, got);
  for (size_t i = 1; i < decoder.groups.size(); ++i) {
    EXPECT_GT(decoder.groups[i], decoder.groups[i - 1]) << "decode " << i;
  }
  for (const auto& [timestamp, bytes] : sent) {
    EXPECT_TRUE(got.count(timestamp) == 1 && got[timestamp] == bytes) << timestamp;
  }
  jb_.RegisterFec(nullptr);
}

class PacketSink : public KrtpDataOutputCallback {
 public:
  void OnFrame(const KrtpPacketIds&, const KrtpFrameInfo&) override {}
  void OnPacket(const KrtpPacketIds&, const KrtpOutputPacket& packet) override {
    const RtpPacket* copy = reinterpret_cast<const RtpPacket*>(packet.data);
    sequence.push_back(copy->sequenceNumber);
    EXPECT_EQ(GetU16(packet.data + 2), copy->sequenceNumber);
    timestamps.push_back(copy->timestamp);
    ExtFree(const_cast<uint8_t*>(packet.data));
  }
  std::vector<uint16_t> sequence;
  std::vector<uint32_t> timestamps;
};

// Packet output: complete frames go out renumbered without gaps; in sequence order, a gap before a complete
// key frame is jumped over.
TEST_F(JitterBufferTest, PacketPoliciesRenumberAndJumpToKeyFrames) {
  // The copies handed out come from the external allocator, which the engine always sets.
  SetMemoryFunctions([](uint32_t size) { return std::malloc(size); }, [](void* block) { std::free(block); });
  for (int32_t policy : {1, 2}) {
    SCOPED_TRACE(policy);
    jb_.Reset();
    PacketSink sink;
    jb_.RegisterDataOutputCallback(&sink);
    KrtpJitterBufferParams params;
    params.checkPolicy = policy;
    jb_.SetParams(params);
    Source source(pool_, 500);
    std::vector<uint32_t> expected;
    for (int f = 0; f < 6; ++f) {
      Bytes bytes;
      const std::vector<PacketRef> packets = source.Frame(f == 0 || f == 4, 900, &bytes);
      for (size_t i = 0; i < packets.size(); ++i) {
        if (f == 2 && i == 0) continue;  // frames 2 and 3 can never be played
        Insert(packets[i]);
        if (f != 2 && f != 3) expected.push_back(packets[i]->timestamp);
      }
      for (int t = 0; t < 40; t += 2) {
        clock_.AdvanceMs(2);
        jb_.ProcessEvent();
      }
    }
    std::vector<uint16_t> numbers(sink.sequence.size());
    for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<uint16_t>(i + 1);
    // In sequence order the packets before the gap leave as they come; the rest resumes at the key frame.
    EXPECT_EQ(sink.sequence, numbers);
    EXPECT_EQ(sink.timestamps, expected);
    jb_.RegisterDataOutputCallback(nullptr);
  }
  SetMemoryFunctions(nullptr, nullptr);
}

// Frame output: built frames go to the frame callback whole, with their facts, one paced frame per run.
TEST_F(JitterBufferTest, BuiltFramesGoToTheFrameCallbackOnePerRun) {
  class FrameSink : public KrtpDataOutputCallback {
   public:
    void OnFrame(const KrtpPacketIds&, const KrtpFrameInfo& frame) override {
      ++inRun;
      got[frame.timestamp] = Bytes(frame.data, frame.data + frame.length);
      types.push_back(frame.frameType);
      EXPECT_EQ(frame.rotation, 0u);
    }
    void OnPacket(const KrtpPacketIds&, const KrtpOutputPacket&) override { ADD_FAILURE() << "a packet in policy 0"; }
    std::map<uint32_t, Bytes> got;
    std::vector<int32_t> types;
    int inRun = 0;
  } sink;
  jb_.RegisterDataOutputCallback(&sink);
  KrtpJitterBufferParams params;
  params.checkPolicy = 0;
  jb_.SetParams(params);
  Source source(pool_, 700);
  std::map<uint32_t, Bytes> sent;
  auto run = [&](int ms) {
    for (int t = 0; t < ms; t += 2) {
      clock_.AdvanceMs(2);
      sink.inRun = 0;
      jb_.ProcessEvent();
      EXPECT_LE(sink.inRun, 1);
    }
  };
  for (int f = 0; f < 40; ++f) {
    Bytes bytes;
    const std::vector<PacketRef> packets = source.Frame(f == 0, 300 + (f * 211) % 2500, &bytes);
    sent[packets.front()->timestamp] = bytes;
    for (const PacketRef& p : packets) Insert(p);
    run(66);
  }
  run(2000);
  EXPECT_EQ(Keys(sink.got), Keys(sent));
  EXPECT_EQ(sink.got, sent);
  ASSERT_FALSE(sink.types.empty());
  EXPECT_EQ(sink.types.front(), kKrtpFrameKey);
  KrtpFrameInfo frame;
  EXPECT_EQ(jb_.GetFrame(frame), -1);  // frames leave by the callback alone
  jb_.RegisterDataOutputCallback(nullptr);
}

// The receive, process and decoding threads at once, as a call runs them.
TEST_F(JitterBufferTest, ThreadsOfACallShareTheBuffer) {
  Source source(pool_, 65000);
  std::vector<std::vector<PacketRef>> frames;
  for (int f = 0; f < 120; ++f) {
    Bytes bytes;
    frames.push_back(source.Frame(f % 40 == 0, 1500, &bytes));
  }
  std::atomic<bool> done{false};
  std::atomic<int> delivered{0};
  std::thread process([&] {
    std::vector<uint16_t> lost;
    while (!done) {
      clock_.AdvanceMs(1);
      jb_.ProcessEvent();
      jb_.GetLostPacketSn(lost);
      KrtpJbStatistics statistics;
      jb_.GetStatistics(statistics);
    }
  });
  std::thread decode([&] {
    std::vector<uint8_t> buffer(100000);
    while (!done) {
      KrtpFrameInfo frame;
      frame.data = buffer.data();
      frame.bufSize = static_cast<uint32_t>(buffer.size());
      if (jb_.GetFrame(frame) == 1) ++delivered;
    }
  });
  for (size_t f = 0; f < frames.size(); ++f) {
    for (size_t i = 0; i < frames[f].size(); ++i) {
      if (f % 7 == 3 && i == 0) continue;
      frames[f][i]->timeMs = static_cast<uint64_t>(clock_.NowMs());
      jb_.InputPacket(frames[f][i]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The threads go on until a frame has come out, however slow the machine.
  EXPECT_TRUE(ovx_test::WaitUntil([&] { return delivered.load() > 0; }));
  done = true;
  process.join();
  decode.join();
}

// A scripted parser: a frame's own and its reference's POC are its first two 16-bit words.
class ScriptedRef final : public FrameRefBase {
 public:
  uint8_t AnalysisLayerId(const uint8_t*, uint32_t) override { return 0; }
  uint32_t AnalysisPoc(FrameRefInfo& info, int32_t& selfPoc, int32_t& refPoc) override {
    selfPoc = info.data[0] << 8 | info.data[1];
    refPoc = info.data[2] << 8 | info.data[3];
    return 0;
  }
};

struct Pocs {
  uint8_t bytes[4];
  Pocs(int self, int ref)
      : bytes{static_cast<uint8_t>(self >> 8), static_cast<uint8_t>(self), static_cast<uint8_t>(ref >> 8),
              static_cast<uint8_t>(ref)} {}
};

FrameRefInfo Ask(Pocs& pocs, uint32_t ts, bool complete, bool key, uint32_t nri = 1) {
  FrameRefInfo info;
  info.data = pocs.bytes;
  info.length = 4;
  info.timestamp = ts;
  info.complete = complete;
  info.key = key;
  info.nri = nri;
  return info;
}

// A steady stream of real H.264 and H.265 frames, their references read from the slice headers as a
// receiver without the reference element does: once the first frames have sized the buffer's stores, taking
// packets in and frames out allocates nothing, key frames and their cleared histories included. So too for
// an RERS-protected stream that loses a packet of every frame: the rebuilt packets, the code's work space and
// the frames' FEC group lists are kept between groups.
TEST(JitterBufferMemoryTest, SteadyFramesTakeNoAllocations) {
  struct Case {
    const char* name;
    int32_t codec;
    int32_t fecType;  // with RERS: protected at 50%, the second media packet of every frame lost
  };
  for (const Case& c : {Case{"H.264", kKrtpCodecH264, 0}, Case{"H.265", kKrtpCodecH265, 0},
                        Case{"H.264, RERS, a loss in every frame", kKrtpCodecH264, kKrtpFecRers}}) {
    SCOPED_TRACE(c.name);
    BufferPool pool;
    ovx_test::SimulatedClock clock;
    JitterBuffer jb(LogContext{1, 2}, clock);
    KrtpCodecParams codec;
    codec.codecType = c.codec;
    jb.SetCodecParams(codec);
    KrtpJitterBufferParams params;
    params.checkPolicy = 3;
    jb.SetParams(params);
    const bool rers = c.fecType == kKrtpFecRers;
    Source source(pool, 100, rers ? 50 : 0, rers ? kKrtpFecRers : kKrtpFecSec3, c.codec);
    std::unique_ptr<FecDecBase> decoder;
    if (rers) {
      decoder = FecDecBase::Create(kKrtpFecRers, 0);
      decoder->SetBufferPool(&pool);
      decoder->SetCodecType(c.codec);
      jb.RegisterFec(decoder.get());
      jb.RegisterRtpReceiver(&source.receiver());
      KrtpErrorCorrectionParams fec;
      fec.fecType = kKrtpFecRers;
      jb.SetErrorCorrectionParams(fec);
    }
    std::vector<uint8_t> buffer(300000);
    constexpr int kFrames = 400;
    constexpr int kWarmUp = 100;
    constexpr int kKeyEvery = 60;
    long news = 0;
    int whole = 0;
    int lost = 0;
    for (int f = 0; f < kFrames; ++f) {
      const bool key = f % kKeyEvery == 0;
      const uint32_t n = static_cast<uint32_t>(f % kKeyEvery);
      const uint32_t bytes = 800 + static_cast<uint32_t>(f * 611) % 3000;
      Bytes frame =
          c.codec == kKrtpCodecH264 ? ovx_engine::Frame(f, bytes, key, n) : ovx_engine::H265Frame(f, bytes, key, n);
      const std::vector<PacketRef> packets = source.Packets(frame, key);
      const long before = GlobalNewCount();
      for (size_t i = 0; i < packets.size(); ++i) {
        const PacketRef& p = packets[i];
        const bool fecPacket = p->payloadLength > 0 && (p->payload[0] & 0x1F) == 6;
        if (rers && f > 0 && i == 1 && !fecPacket) {
          ++lost;
          continue;
        }
        p->timeMs = static_cast<uint64_t>(clock.NowMs());
        p->sendTime = static_cast<uint32_t>(clock.NowMs());
        ASSERT_EQ(jb.InputPacket(p), 0);
      }
      for (int t = 0; t < 33; t += 3) {
        clock.AdvanceMs(3);
        jb.ProcessEvent();
        for (;;) {
          KrtpFrameInfo out;
          out.data = buffer.data();
          out.bufSize = static_cast<uint32_t>(buffer.size());
          if (jb.GetFrame(out) != 1) break;
          ++whole;
        }
      }
      if (f >= kWarmUp) news += GlobalNewCount() - before;
    }
    if (rers) {
      EXPECT_GT(lost, kFrames / 2);
    }
    EXPECT_GT(whole, kFrames - 10);
    EXPECT_EQ(news, 0) << "allocations over " << kFrames - kWarmUp << " frames";
    jb.RegisterFec(nullptr);
  }
}

TEST(FrameRefTest, ReferencesFromParsedPocs) {
  ScriptedRef ref;
  Pocs idr(0, 0), p1(2, 0), p2(4, 2), lostRef(8, 6), far(14, 4), near(10, 4);
  FrameRefInfo info = Ask(idr, 100, true, true);
  EXPECT_TRUE(ref.RefedFrameExist(info));
  info = Ask(p1, 200, false, false);
  EXPECT_FALSE(ref.RefedFrameExist(info));  // incomplete itself
  info = Ask(p2, 300, true, false);
  EXPECT_FALSE(ref.RefedFrameExist(info));  // its reference is not complete
  info = Ask(p1, 200, true, false);
  EXPECT_TRUE(ref.RefedFrameExist(info));  // asked again once complete
  info = Ask(p2, 300, true, false);
  EXPECT_TRUE(ref.RefedFrameExist(info));  // judged again from its now complete reference
  EXPECT_EQ(ref.pocStep(), 2u);
  // A reference never seen, asked twice, counts once; a distance over four steps is too large at any layer,
  // three steps only on layer 0.
  for (int i = 0; i < 2; ++i) {
    info = Ask(lostRef, 500, true, false);
    EXPECT_FALSE(ref.RefedFrameExist(info));
    info = Ask(far, 800, true, false);
    EXPECT_FALSE(ref.RefedFrameExist(info));
  }
  info = Ask(near, 900, true, false, 0);
  EXPECT_FALSE(ref.RefedFrameExist(info));
  FrameRefStatistics stats;
  ref.GetStatistics(stats);
  EXPECT_EQ(stats.refErrorTotal, 3u);
  EXPECT_EQ(stats.refNotExistCount, 1u);
  EXPECT_EQ(stats.largeDiffCount, 2u);
}

// Until a new key frame is whole, a frame behind it (a long-term reference to POC 0) must not resolve against the
// previous group's key, while a frame in front of it, resent, still resolves against the history.
TEST(FrameRefTest, FramesBehindAnIncompleteKeyWaitForIt) {
  ScriptedRef ref;
  Pocs idr(0, 0), p2(2, 0), p4(4, 2), ltr(8, 0);
  FrameRefInfo info = Ask(idr, 100, true, true);
  ASSERT_TRUE(ref.RefedFrameExist(info));
  info = Ask(p2, 200, true, false);
  ASSERT_TRUE(ref.RefedFrameExist(info));
  info = Ask(idr, 400, false, true);
  EXPECT_FALSE(ref.RefedFrameExist(info));
  info = Ask(ltr, 500, true, false);
  EXPECT_FALSE(ref.RefedFrameExist(info));
  info = Ask(p4, 300, true, false);  // in front of the key, resent
  EXPECT_TRUE(ref.RefedFrameExist(info));
  info = Ask(idr, 400, true, true);
  EXPECT_TRUE(ref.RefedFrameExist(info));
  info = Ask(ltr, 500, true, false);
  EXPECT_TRUE(ref.RefedFrameExist(info));
}

TEST(FrameRefTest, TimestampReferencesAndBoundedHistory) {
  ScriptedRef ref;
  Pocs unused(0, 0);
  EXPECT_TRUE(ref.RefedFrameComplete(Ask(unused, 100, true, true)));
  FrameRefInfo p = Ask(unused, 200, true, false);
  p.refFrameTs = 100;
  EXPECT_TRUE(ref.RefedFrameComplete(p));
  p = Ask(unused, 300, true, false);
  p.refFrameTs = 250;  // never seen complete
  EXPECT_FALSE(ref.RefedFrameComplete(p));
  p = Ask(unused, 400, false, false);
  p.refFrameTs = 200;
  EXPECT_FALSE(ref.RefedFrameComplete(p));
  // A stream with no second key frame: the history stays bounded and the recent chain still resolves.
  Pocs idr(0, 0);
  FrameRefInfo info = Ask(idr, 0, true, true);
  EXPECT_TRUE(ref.RefedFrameExist(info));
  for (int n = 1; n < 3000; ++n) {
    Pocs frame(n, n - 1);
    info = Ask(frame, static_cast<uint32_t>(n) * 3000, true, false);
    ASSERT_TRUE(ref.RefedFrameExist(info)) << n;
  }
  EXPECT_LE(ref.historySize(), FrameRefBase::kMaxHistory);
}

}  // namespace
}  // namespace krtp
