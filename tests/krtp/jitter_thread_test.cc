// The jitter buffer's receive road against its decoding thread, as a call runs them: the receive thread
// inserts packets, classifies FEC and rebuilds lost packets while the decoding thread builds frames out of
// the same packet list.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "krtp/fec/fec_base.h"
#include "krtp/jitter/jitter_buffer.h"
#include "krtp/jitter_source.h"
#include "krtp/rtp/buffer_pool.h"
#include "support/simulated_clock.h"

namespace krtp {
namespace {

using test::Bytes;
using test::Source;

class KeyRequests : public JbEventProcessCallback {
 public:
  void OnJbEvent() override { ++count; }
  std::atomic<int> count{0};
};

TEST(JitterThreadTest, FecRepairRacesTheDecodingThreadSafely) {
  struct Case {
    const char* name;
    int32_t fecType;
    uint32_t rate;
    uint32_t bytes;
  };
  const Case cases[] = {{"SEC3", kKrtpFecSec3, 30, 3000}, {"RERS", kKrtpFecRers, 50, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BufferPool pool;
    ovx_test::SimulatedClock clock;
    KeyRequests keyRequests;
    JitterBuffer jb(LogContext{1, 2}, clock);
    KrtpCodecParams codec;
    codec.codecType = kKrtpCodecH264;
    jb.SetCodecParams(codec);
    jb.EnableReferenceExt(true);
    KrtpJitterBufferParams params;
    params.checkPolicy = 3;
    jb.SetParams(params);
    jb.RegisterJbEventCallback(&keyRequests);
    Source source(pool, 65300, c.rate, c.fecType);
    std::unique_ptr<FecDecBase> decoder = FecDecBase::Create(c.fecType, 0);
    decoder->SetBufferPool(&pool);
    decoder->SetCodecType(kKrtpCodecH264);
    jb.RegisterFec(decoder.get());
    jb.RegisterRtpReceiver(&source.receiver());
    KrtpErrorCorrectionParams fec;
    fec.fecType = c.fecType;
    jb.SetErrorCorrectionParams(fec);

    std::map<uint32_t, Bytes> sent;
    std::vector<std::vector<PacketRef>> frames;
    for (int f = 0; f < 120; ++f) {
      Bytes bytes;
      frames.push_back(source.Frame(f == 0, c.bytes, &bytes));
      sent[frames.back().front()->timestamp] = bytes;
    }

    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    std::map<uint32_t, Bytes> got;
    int failed = 0;
    std::thread decode([&] {
      std::vector<uint8_t> buffer(100000);
      for (;;) {
        const bool last = done.load();
        for (;;) {
          KrtpFrameInfo frame;
          frame.data = buffer.data();
          frame.bufSize = static_cast<uint32_t>(buffer.size());
          const int32_t r = jb.GetFrame(frame);
          if (r == -2) ++failed;
          if (r != 1) break;
          got[frame.timestamp] = Bytes(frame.data, frame.data + frame.length);
        }
        if (last) return;
        ++passes;
      }
    });
    // Time moves on only once the decoding thread has looked at the buffer since the last step.
    auto step = [&] {
      clock.AdvanceMs(3);
      jb.ProcessEvent();
      const int seen = passes.load();
      while (passes.load() < seen + 2) std::this_thread::yield();
    };
    // The stream lock keeps receipt and the periodic work on one thread at a time: here, the same one.
    std::vector<uint16_t> lost;
    int dropped = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      for (size_t i = 0; i < frames[f].size(); ++i) {
        const RtpPacket& p = *frames[f][i];
        const bool fecPacket = p.payloadLength > 0 && (p.payload[0] & 0x1F) == 6;
        if (f > 0 && !fecPacket && i == 1) {
          ++dropped;  // one media packet of each frame comes back only from FEC
          continue;
        }
        frames[f][i]->timeMs = static_cast<uint64_t>(clock.NowMs());
        frames[f][i]->sendTime = static_cast<uint32_t>(clock.NowMs());
        EXPECT_EQ(jb.InputPacket(frames[f][i]), 0);
      }
      for (int t = 0; t < 33; t += 3) {
        step();
        jb.GetLostPacketSn(lost);
      }
    }
    for (int t = 0; t < 1000; t += 3) step();
    done = true;
    decode.join();
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(got.size(), sent.size());
    for (const auto& [timestamp, bytes] : got) EXPECT_TRUE(sent[timestamp] == bytes) << timestamp;
    EXPECT_EQ(keyRequests.count.load(), 0);
    jb.RegisterFec(nullptr);
  }
}

}  // namespace
}  // namespace krtp
