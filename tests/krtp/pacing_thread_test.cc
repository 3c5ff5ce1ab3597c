// The pacer and the estimator on the threads a connection runs them on: streams input packets while the
// process thread sends and the API thread reconfigures and removes streams.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "krtp/bwe/bandwidth_estimator.h"
#include "krtp/pacing/pacing_sender.h"
#include "support/simulated_clock.h"
#include "support/wait.h"

namespace krtp {
namespace {

// Adds up the bytes the pacer hands out. SendPacket returns 0 for each packet, so the output never
// pushes back, and the counter is atomic because it is written and read on different threads.
class CountingOutput : public ConnectionOutputCallback {
 public:
  int32_t SendPacket(const KrtpPacketIds&, const KrtpOutputPacket& packet) override {
    bytes += packet.length;
    return 0;
  }
  std::atomic<uint64_t> bytes{0};
};

// Holds a PacketRef to the last 64 packets passed on, so buffers stay in use after sending; the
// 65th drops the oldest.
class KeepingNackStore : public NackPacketEnqueueCallback {
 public:
  void EnqueueNackPacket(BufferWrapper* wrapper) override {
    kept.emplace_back(wrapper);
    if (kept.size() > 64) kept.erase(kept.begin());
  }
  std::vector<PacketRef> kept;  // touched by the process thread only
};

TEST(PacingThreads, StreamsComeAndGoWhileTheProcessThreadSends) {
  ovx_test::SimulatedClock clock;
  BufferPool pool;
  CountingOutput output;
  KeepingNackStore store;
  {
    // The inner scope ends the pacer's life before the pool is counted, and as it is declared
    // after the store and the output, both outlive it.
    PacingSender pacer(1, &store, clock);
    pacer.RegisterOutputCallback(&output);
    pacer.SetInitParam(KrtpPacingParams{1, 4000, 20});
    for (uint32_t slot = 0; slot < 2; ++slot) {
      pacer.SetStreamEnabled(slot, KrtpPacketIds{1, slot + 10}, true);
      pacer.SetStreamBandwidth(slot, 2000);
    }
    std::atomic<bool> stop{false};
    std::thread process([&] {
      while (!stop.load()) {
        clock.AdvanceMs(1);
        pacer.Process();
      }
    });
    std::vector<std::thread> inputs;
    for (uint32_t slot = 0; slot < 2; ++slot) {
      inputs.emplace_back([&, slot] {
        CriticalSection* lock = pool.StreamLock(slot);
        for (int i = 0; i < 3000; ++i) {
          // The guard is declared before the PacketRef, so the reference is dropped first, with
          // the stream lock still held.
          CriticalSectionScoped guard(lock);  // as a stream does
          PacketRef p = pool.Acquire(slot);
          if (!p) continue;
          std::memset(p->data, 0, 12);
          p->length = 600;
          p->streamSlot = slot;
          p->streamId = slot + 10;
          p->sequenceNumber = static_cast<uint16_t>(i);
          // Five packets make a frame: i = 0 to 4 share time stamp 0, and i = 4 carries the
          // marker.
          p->timestamp = static_cast<uint32_t>(i / 5);
          p->marker = i % 5 == 4;
          if (i % 7 == 0) {
            pacer.EnqueuePacket(p.get());
          } else {
            pacer.InputPacket(p.get());
          }
        }
      });
    }
    std::thread api([&] {
      for (int i = 0; i < 200; ++i) {
        pacer.SetStreamBandwidth(1, 500 + 10 * i);
        pacer.ClearStreamCache(0, true, i % 3 == 0);
        // Every twentieth round takes stream 1 away and brings it back under the same ids while
        // its input thread may still be feeding it.
        if (i % 20 == 0) {
          pacer.SetStreamEnabled(1, KrtpPacketIds{0, 0}, false);
          pacer.SetStreamEnabled(1, KrtpPacketIds{1, 11}, true);
          pacer.SetStreamBandwidth(1, 2000);
        }
        PacerStreamRates counters;
        PacerStreamFrames frames;
        pacer.GetStreamStatistics(0, counters, frames);
        KrtpSendNetInfo info;
        pacer.GetSendStatistics(info);
        std::this_thread::yield();
      }
    });
    // The process thread must outlive the others, since only its Process calls empty the queues;
    // stop is set after the wait.
    for (std::thread& t : inputs) t.join();
    api.join();
    // Let the queues drain, however long the process thread takes to be scheduled.
    KrtpSendNetInfo info;
    ovx_test::WaitUntil([&] {
      pacer.GetSendStatistics(info);
      return info.cachedBytes == 0;
    });
    stop = true;
    process.join();
    EXPECT_EQ(info.cachedBytes, 0u);
    EXPECT_GT(output.bytes.load(), 0u);
    // These references would keep buffers out of the pool and fail the count below. The process
    // thread is joined, so no lock is needed.
    store.kept.clear();
  }
  EXPECT_EQ(pool.freeCount(), pool.allocatedCount());
}

TEST(PacingThreads, EstimatorTakesPacketsWhileItProcesses) {
  ovx_test::SimulatedClock clock;
  BandwidthEstimator bwe(1, clock);
  bwe.SetParams(KrtpBweParams{800, 100, 2000, 0, 1});
  std::atomic<bool> stop{false};
  std::thread process([&] {
    while (!stop.load()) {
      bwe.Process(NowMs(clock));
      KrtpRecvNetInfo info;
      bwe.GetStatistics(info);
    }
  });
  // An RTP packet with the extension bit set: three extension words from byte 16, holding one
  // element with id 1 and 11 bytes of data (length code 10), which ends at byte 27.
  std::vector<uint8_t> d(1000, 0);
  d[0] = 0x90;
  PutU16(&d[12], kOneByteProfile);
  PutU16(&d[14], 3);
  d[16] = 1 << 4 | 10;
  d[17] = 0x03;
  // 1000 bytes every 2 ms is 4000 kbit/s, kept up for 40 simulated seconds.
  for (uint32_t i = 0; i < 20000; ++i) {
    clock.AdvanceMs(2);
    PutU16(&d[2], static_cast<uint16_t>(i));
    PutU16(&d[18], static_cast<uint16_t>(i));
    PutU32(&d[20], static_cast<uint32_t>(clock.NowMs()));
    PutU32(&d[24], i * 1000);
    ASSERT_EQ(bwe.IncomingPacket(d.data(), static_cast<uint32_t>(d.size()), 0, NowMs(clock), i % 4 == 0), 0);
  }
  stop = true;
  process.join();
  EXPECT_GT(bwe.currentBandwidth(), 0u);
}

}  // namespace
}  // namespace krtp
