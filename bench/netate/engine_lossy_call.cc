// The protection kinds through the whole engine's road of a picture: real pictures coded by the built-in
// H.264 encoder (with its key-frame rationing), NetATE on both ends over lossy links in simulated time, and
// the built-in decoder; the kinds with FEC set its redundancy from the reported loss. Each row is one call
// of 20 seconds at 640x360, 30 pictures a second, 500 kbit/s; its counters are what the receiving end
// showed, as a user sees it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "video_coding/coding_call.h"

namespace {

using ovx_engine::coding_call::Call;
using ovx_engine::coding_call::Figures;

constexpr int kPictures = 600;
constexpr int64_t kFreezeMs = 500;

void BM_EngineLossyCall(benchmark::State& state, uint32_t protect, double loss, int64_t rtt_ms) {
  for ([[maybe_unused]] auto _ : state) {
    ovx_test::LinkConfig link;
    link.loss = loss;
    link.delay_ms = rtt_ms / 2;
    // The kinds that carry FEC set its redundancy from the reported loss.
    const bool fec = protect == 12 || protect == 30 || protect == 32;
    Call call(4000, protect, link, link, 7, fec);
    call.Start(640, 360, 500);
    const int64_t start = call.now_ms();
    for (int i = 0; i < kPictures; ++i) call.SendPicture(640, 360, i);
    const int64_t end = call.now_ms();
    call.Drain(2000);
    // Freezes count from the call's first second on.
    const Figures f = call.Measure(start + 1000, kFreezeMs, end);
    state.counters["shown%"] = f.sent ? 100.0 * static_cast<double>(f.shown) / static_cast<double>(f.sent) : 0;
    state.counters["shown"] = static_cast<double>(f.shown);
    state.counters["freezes"] = f.freezes;
    state.counters["longest_gap_ms"] = static_cast<double>(f.longest_gap_ms);
    state.counters["latency_ms"] = f.latency_mean_ms;
    state.counters["latency_p95_ms"] = f.latency_p95_ms;
    state.counters["key_frames"] = static_cast<double>(call.packetizer().key_frames());
  }
}

const bool kRegistered = [] {
  // No protection, SEC3 FEC alone, resending alone, SEC3 with resending, SEC5.
  for (uint32_t protect : {0u, 12u, 20u, 30u, 32u}) {
    for (double loss : {0.0, 0.1, 0.2, 0.3}) {
      for (int64_t rtt : {50, 150, 300}) {
        const std::string name = "EngineLossyCall/type" + std::to_string(protect) + "/loss" +
                                 std::to_string(static_cast<int>(loss * 100)) + "/rtt" + std::to_string(rtt);
        benchmark::RegisterBenchmark(name.c_str(), BM_EngineLossyCall, protect, loss, rtt)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
