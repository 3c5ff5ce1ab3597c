// KRTP's rows of the loss table: each protection mode over the same loss and round-trip grid as NetATE's
// LossyCall rows, through a sending and a receiving KRTP connection run as the engine runs them (the stack's
// pacer and estimators, frames sized by the media share and dropped while the pacer is over 100 ms behind).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "krtp/call_harness.h"

namespace {

using namespace krtp::harness;

struct Protection {
  const char* name;
  bool arq;
  int32_t fecType;
  uint32_t redRate;
};

constexpr int kWarmUpMs = 5000;
constexpr int kMeasuredMs = 20000;

void BM_KrtpLossyCall(benchmark::State& state, Protection protection, double loss, int64_t rttMs) {
  for ([[maybe_unused]] auto _ : state) {
    CallConfig config;
    config.stackComponents = true;
    config.engineRateControl = true;
    config.arq = protection.arq;
    config.fecType = protection.fecType;
    config.redRate = protection.redRate;
    config.frames = (kWarmUpMs + kMeasuredMs) / 33;
    config.forward.loss = loss;
    config.forward.delay_ms = rttMs / 2;
    config.backward.delay_ms = rttMs / 2;
    Call call(config);
    const CallResult result = call.Run();
    // Frames given to the stack after the warm-up: whole, wrong (arrived with other bytes) or missing.
    uint64_t given = 0, whole = 0, wrong = 0;
    for (const auto& [ts, frame] : result.sent) {
      const auto got = result.got.find(ts);
      if (got != result.got.end() && got->second != frame) ++wrong;
      if (result.sentAtMs.at(ts) < kWarmUpMs) continue;
      ++given;
      if (got != result.got.end() && got->second == frame) ++whole;
    }
    uint64_t dropped = 0;
    for (int t : result.droppedAtMs) dropped += t >= kWarmUpMs;
    state.counters["delivered%"] = given ? 100.0 * static_cast<double>(whole) / static_cast<double>(given) : 0;
    // Frames the rate control did not encode, of all the frames of the measured span.
    state.counters["dropped%"] =
        100.0 * static_cast<double>(dropped) / static_cast<double>(given + dropped ? given + dropped : 1);
    state.counters["overhead%"] =
        result.mediaBytes
            ? 100.0 * (static_cast<double>(result.wireBytes) / static_cast<double>(result.mediaBytes) - 1.0)
            : 0;
    state.counters["key_requests"] = result.idrRequests;
    state.counters["wrong"] = static_cast<double>(wrong + static_cast<uint64_t>(result.refused));
  }
}

const bool kRegistered = [] {
  const Protection modes[] = {
      {"arq", true, 0, 0},
      {"sec3", false, kKrtpFecSec3, 30},
      {"rers", false, kKrtpFecRers, 30},
      {"rers_arq", true, kKrtpFecRers, 30},
  };
  for (const Protection& mode : modes) {
    for (double loss : {0.0, 0.1, 0.2, 0.3, 0.4}) {
      for (int64_t rtt : {50, 200, 500}) {
        const std::string name = std::string("LossyCall/krtp_") + mode.name + "/loss" +
                                 std::to_string(static_cast<int>(loss * 100)) + "/rtt" + std::to_string(rtt);
        benchmark::RegisterBenchmark(name.c_str(), BM_KrtpLossyCall, mode, loss, rtt)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

}  // namespace
