// The estimation loop of a call: a paced sender at the estimated rate, a simulated bottleneck, and the
// receiver's estimator whose bandwidth changes go straight back to the sender.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "krtp/bwe/bandwidth_estimator.h"
#include "krtp/pacing/pacing_sender.h"
#include "krtp/rtp/rtp_sender.h"
#include "support/simulated_clock.h"
#include "support/simulated_link.h"

namespace krtp {
namespace {

constexpr uint32_t kPayloadBytes = 1150;
constexpr int64_t kFrameMs = 33;

class EstimationLoop : public ConnectionOutputCallback, public BweChangedCallback {
 public:
  EstimationLoop(ovx_test::LinkConfig config, uint32_t startKbps, uint32_t maxKbps, uint32_t seed)
      : link_(clock_, seed, config),
        pacer_(1, nullptr, clock_),
        writer_(LogContext{}),
        estimator_(2, clock_),
        target_(startKbps) {
    pacer_.RegisterOutputCallback(this);
    pacer_.SetInitParam(KrtpPacingParams{1, startKbps, 20});
    pacer_.SetPacingPriorityParams(2, KrtpPacingPriorityParams{7, 1.0f, 1.1f, 1.2f, 1.0f});
    pacer_.SetStreamEnabled(0, KrtpPacketIds{1, 5}, true);
    pacer_.SetStreamBandwidth(0, startKbps);
    KrtpRtpParams params;
    params.payloadType = 96;
    params.enableBweExt = 1;
    params.bweExtId = 1;
    writer_.SetRtpParams(params);
    writer_.SetLocalSsrc(0xABCD);
    estimator_.RegisterCallback(this);
    estimator_.SetParams(KrtpBweParams{startKbps, 200, maxKbps, 0, 1});
  }

  int32_t SendPacket(const KrtpPacketIds&, const KrtpOutputPacket& packet) override {
    link_.Send(std::span<const uint8_t>(packet.data, packet.length));
    return 0;
  }
  void OnBweChanged(uint32_t bandwidth) override {
    target_ = bandwidth;
    pacer_.SetStreamBandwidth(0, bandwidth);
  }
  void OnRlBweParamPrepared(const uint8_t*) override {}

  void SetLinkRate(uint32_t kbps) {
    ovx_test::LinkConfig config = link_.config();
    config.rate_kbps = kbps;
    link_.SetConfig(config);
  }

  // Runs for `ms`, recording the estimate once a second.
  void Run(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      clock_.AdvanceMs(1);
      if (++sinceFrame_ >= kFrameMs) {
        sinceFrame_ = 0;
        InputFrame();
      }
      pacer_.Process();
      link_.Deliver([&](std::span<const uint8_t> bytes, int64_t arrivalMs) {
        deliveredBytes_ += bytes.size();
        estimator_.IncomingPacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                                  static_cast<uint64_t>(arrivalMs), false);
      });
      estimator_.Process(NowMs(clock_));
      if (++sinceSample_ >= 1000) {
        sinceSample_ = 0;
        trace_.push_back(target_);
        delivered_.push_back(static_cast<uint32_t>(deliveredBytes_ * 8 / 1000));
        deliveredBytes_ = 0;
      }
    }
  }

  uint32_t target() const { return target_; }
  const std::vector<uint32_t>& trace() const { return trace_; }
  // The kbit/s that arrived in each second of the trace.
  const std::vector<uint32_t>& delivered() const { return delivered_; }
  BandwidthEstimator& estimator() { return estimator_; }
  // Seconds from `from` (an index into the trace) until the estimate first meets `pass`.
  int SecondsUntil(size_t from, bool (*pass)(uint32_t)) const {
    for (size_t i = from; i < trace_.size(); ++i) {
      if (pass(trace_[i])) return static_cast<int>(i - from);
    }
    return -1;
  }
  void Print(const char* label) const {
    std::printf("%s:", label);
    for (size_t i = 0; i < trace_.size(); ++i) std::printf("%s%u", i % 20 == 0 ? "\n  " : " ", trace_[i]);
    std::printf("\n");
  }

 private:
  // One frame of the target rate's size, whole packets counted.
  void InputFrame() {
    uint32_t bytes = static_cast<uint32_t>(uint64_t{target_} * kFrameMs / 8);
    timestamp_ += 90 * kFrameMs;
    static const uint8_t kPayload[kPayloadBytes] = {};
    while (bytes > 0) {
      PacketRef p = pool_.Acquire(0);
      if (!p) return;
      const uint32_t header = kRtpHeaderBytes + 16;
      const uint32_t payload = std::min(kPayloadBytes, bytes > header ? bytes - header : 1);
      RawPacket raw;
      raw.pieces.push_back(PayloadPiece{kPayload, payload});
      raw.timestamp = timestamp_;
      bytes -= std::min(bytes, payload + header);
      raw.marker = bytes == 0;
      if (writer_.BuildMediaPacket(raw, *p) != 0) return;
      p->streamSlot = 0;
      p->streamId = 5;
      p->connectionId = 1;
      pacer_.InputPacket(p.get());
    }
  }

  ovx_test::SimulatedClock clock_;
  ovx_test::SimulatedLink link_;
  BufferPool pool_;
  PacingSender pacer_;
  RtpSender writer_;
  BandwidthEstimator estimator_;
  uint32_t target_;
  uint32_t timestamp_ = 0;
  int64_t sinceFrame_ = 0;
  int64_t sinceSample_ = 0;
  std::vector<uint32_t> trace_;
  std::vector<uint32_t> delivered_;
  uint64_t deliveredBytes_ = 0;
};

// The link falls from 2000 to 1000 kbit/s for a minute and comes back. Within 5 s the estimate is under
// the new capacity, and within 90 s of the return it is back near the old one. The allowed maximum is
// above the link, so the estimate also has to find the first capacity by itself.
TEST(BandwidthEstimationCall, FollowsTheLinkDownAndBackUp) {
  ovx_test::LinkConfig config;
  config.delay_ms = 25;
  config.rate_kbps = 2000;
  config.queue_bytes = 100 * 1024;
  EstimationLoop call(config, 1500, 2500, 11);
  call.Run(60000);
  const size_t fall = call.trace().size();
  EXPECT_GE(call.trace().back(), 1500u);
  call.SetLinkRate(1000);
  call.Run(60000);
  const size_t back = call.trace().size();
  call.SetLinkRate(2000);
  call.Run(100000);

  const int down = call.SecondsUntil(fall, [](uint32_t kbps) { return kbps < 1000; });
  EXPECT_GE(down, 0);
  EXPECT_LE(down, 5);
  // While the link is low the estimate stays under it most of the time.
  const auto within = std::count_if(call.trace().begin() + fall + 10, call.trace().begin() + back,
                                    [](uint32_t kbps) { return kbps <= 1050; });
  EXPECT_GE(within, static_cast<long>((back - fall - 10) * 8 / 10));
  const int up = call.SecondsUntil(back, [](uint32_t kbps) { return kbps >= 1800; });
  EXPECT_GE(up, 0);
  EXPECT_LE(up, 90);
  if (HasFailure()) call.Print("estimate, one value a second");
}

// A call that starts far above a narrow link: the first cut may halve the rate only, and the full queue's loss
// then stands still at its new level. What arrives stays the same whatever is sent, so the estimate has to keep
// coming down to it rather than wait out the loss.
TEST(BandwidthEstimationCall, AStartFarAboveANarrowLinkComesDownToIt) {
  ovx_test::LinkConfig config;
  config.delay_ms = 50;
  config.rate_kbps = 500;
  config.queue_bytes = 0;
  config.queue_ms = 300;
  EstimationLoop call(config, 2000, 2500, 5);
  call.Run(30000);
  const int down = call.SecondsUntil(0, [](uint32_t kbps) { return kbps <= 550; });
  EXPECT_GE(down, 0);
  EXPECT_LE(down, 12);
  // From then on it stays near the link.
  const auto near =
      std::count_if(call.trace().begin() + 15, call.trace().end(), [](uint32_t kbps) { return kbps <= 650; });
  EXPECT_GE(near, static_cast<long>((call.trace().size() - 15) * 8 / 10));
  if (HasFailure()) call.Print("estimate, one value a second");
}

// While the estimate comes down from far above a narrow link, the pacer sends above the link, so the link never
// waits: what arrives in each second between two cuts is the link's rate (in the second of a cut the pacer is
// silent while the faster second ages out of its budget). A pacer that let its backlog out in bursts and gaps
// within each second left the link idle a tenth of the time and the receiver measured less than it carries.
TEST(BandwidthEstimationCall, ALinkNarrowerThanTheRateIsKeptBusy) {
  ovx_test::LinkConfig config;
  config.delay_ms = 50;
  config.rate_kbps = 500;
  config.queue_bytes = 0;
  config.queue_ms = 300;
  EstimationLoop call(config, 2500, 8000, 5);
  call.Run(12000);
  for (size_t second = 3; second < call.trace().size(); ++second) {
    if (call.trace()[second - 1] <= 550) break;
    if (call.trace()[second] != call.trace()[second - 1]) continue;
    EXPECT_GE(call.delivered()[second], 485u) << "second " << second << ", estimate " << call.trace()[second];
  }
  if (HasFailure()) call.Print("estimate, one value a second");
}

// Random loss without congestion is no reason to send less, nor to stop rising toward the maximum.
TEST(BandwidthEstimationCall, SteadyRandomLossDoesNotCutTheEstimate) {
  struct Case {
    double loss;
    uint32_t start;
  } cases[] = {{0.05, 2000}, {0.10, 2000}, {0.10, 1200}};
  for (const Case& c : cases) {
    ovx_test::LinkConfig config;
    config.delay_ms = 40;
    config.jitter_ms = 5;
    config.loss = c.loss;
    EstimationLoop call(config, c.start, 2000, 23);
    call.Run(120000);
    const uint32_t lowest = *std::min_element(call.trace().begin(), call.trace().end());
    EXPECT_GE(lowest, c.start * 9 / 10) << "loss " << c.loss << " from " << c.start;
    EXPECT_EQ(call.trace().back(), 2000u) << "loss " << c.loss << " from " << c.start;
    if (HasFailure()) call.Print("estimate");
  }
}

// On a link with room to spare the estimate climbs toward the maximum at the normal pace whatever the random loss
// rate: a loss rate steady at its long-term level is no sign of a queue.
TEST(BandwidthEstimationCall, SteadyRandomLossOnAnOpenLinkStillRisesAtTheNormalPace) {
  for (const double loss : {0.10, 0.20}) {
    ovx_test::LinkConfig config;
    config.delay_ms = 50;
    config.loss = loss;
    EstimationLoop call(config, 2500, 8000, 5);
    call.Run(30000);
    EXPECT_GE(call.trace().back(), 3500u) << "loss " << loss;
    if (HasFailure()) call.Print("estimate");
  }
}

}  // namespace
}  // namespace krtp
