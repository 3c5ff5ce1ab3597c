// The protection kinds through the engine's road of a picture: real pictures coded by the built-in H.264
// encoder (with its key-frame rationing), NetATE or KRTP on both ends over lossy links, and the built-in
// decoder; NetATE's kinds with FEC set their redundancy from the reported loss. Its counters are what the
// receiving end showed, as a user sees it.
// - "engine/netate" and "engine/krtp": the whole engine as an application makes it, in either transport
//   mode, with its threads, in real time: 10 s calls at 640x360, 15 pictures a second, 500 kbit/s.
// - "netate": the coding module and NetATE without the engine's threads, in simulated time; "krtp": the
//   engine's KRTP channels and connections driven on the simulated clock. 20 s calls at 640x360, 30 pictures
//   a second, 500 kbit/s. The rows named by a seed repeat two grid points over ten loss patterns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "video_coding/coding_call.h"
#ifdef OVX_BENCH_ENGINE
#include "video_engine/engine_call.h"
#endif
#ifdef OVX_BENCH_KRTP
#include "video_engine/krtp_coding_call.h"
#endif

namespace {

using ovx_engine::coding_call::Call;
using ovx_engine::coding_call::Figures;

constexpr int kPictures = 600;
constexpr int64_t kFreezeMs = 500;

template <class F>
void Report(benchmark::State& state, const F& f, double key_frames) {
  state.counters["shown%"] = f.sent ? 100.0 * static_cast<double>(f.shown) / static_cast<double>(f.sent) : 0;
  state.counters["shown"] = static_cast<double>(f.shown);
  state.counters["freezes"] = f.freezes;
  state.counters["longest_gap_ms"] = static_cast<double>(f.longest_gap_ms);
  state.counters["latency_p50_ms"] = f.latency_p50_ms;
  state.counters["latency_p95_ms"] = f.latency_p95_ms;
  state.counters["key_frames"] = key_frames;
}

ovx_test::LinkConfig Link(double loss, int64_t rtt_ms) {
  ovx_test::LinkConfig link;
  link.loss = loss;
  link.delay_ms = rtt_ms / 2;
  return link;
}

// One call; freezes count from the call's first second on.
template <class C>
auto RunCall(C& call) {
  call.Start(640, 360, 500);
  const int64_t start = call.now_ms();
  for (int i = 0; i < kPictures; ++i) call.SendPicture(640, 360, i);
  const int64_t end = call.now_ms();
  call.Drain(2000);
  return call.Measure(start + 1000, kFreezeMs, end);
}

void BM_EngineLossyCall(benchmark::State& state, uint32_t protect, double loss, int64_t rtt_ms, uint32_t seed) {
  for ([[maybe_unused]] auto _ : state) {
    // The kinds that carry FEC set its redundancy from the reported loss.
    const bool fec = protect == 12 || protect == 30 || protect == 32;
    Call call(4000, protect, Link(loss, rtt_ms), Link(loss, rtt_ms), seed, fec);
    const Figures f = RunCall(call);
    Report(state, f, static_cast<double>(call.packetizer().key_frames()));
  }
}

#ifdef OVX_BENCH_ENGINE
constexpr int kEnginePictures = 150;
constexpr int kEngineFps = 15;

using ovx_engine::engine_call::Mode;

template <Mode mode>
void BM_EngineCall(benchmark::State& state, uint32_t protect, double loss, int64_t rtt_ms, uint32_t seed) {
  for ([[maybe_unused]] auto _ : state) {
    ovx_engine::engine_call::Call call(mode, protect, loss, rtt_ms / 2, seed, 640, 360, 500, kEngineFps);
    const int64_t start = call.now_ms();
    call.SendPictures(kEnginePictures);
    const int64_t end = call.now_ms();
    call.Drain(1500);
    const ovx_engine::krtp_coding_call::Figures f = call.Measure(start + 1000, kFreezeMs, end);
    Report(state, f, static_cast<double>(call.key_frames()));
    state.counters["delivered"] = static_cast<double>(call.delivered());
    state.counters["coded"] = static_cast<double>(call.coded());
  }
}
#endif

#ifdef OVX_BENCH_KRTP
void BM_EngineKrtpLossyCall(benchmark::State& state, uint32_t protect, double loss, int64_t rtt_ms, uint32_t seed) {
  for ([[maybe_unused]] auto _ : state) {
    ovx_engine::krtp_coding_call::Call call(protect, Link(loss, rtt_ms), Link(loss, rtt_ms), seed);
    const ovx_engine::krtp_coding_call::Figures f = RunCall(call);
    Report(state, f, static_cast<double>(call.key_frames()));
  }
}
#endif

std::string RowName(const char* mode, uint32_t protect, double loss, int64_t rtt) {
  return std::string("EngineLossyCall/") + mode + "/type" + std::to_string(protect) + "/loss" +
         std::to_string(static_cast<int>(loss * 100)) + "/rtt" + std::to_string(rtt);
}

void Register(const std::string& name, void (*row)(benchmark::State&, uint32_t, double, int64_t, uint32_t),
              uint32_t protect, double loss, int64_t rtt, uint32_t seed) {
  benchmark::RegisterBenchmark(name.c_str(), row, protect, loss, rtt, seed)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

const bool kRegistered = [] {
  struct Road {
    const char* name;
    void (*row)(benchmark::State&, uint32_t, double, int64_t, uint32_t);
    std::vector<uint32_t> kinds;
    uint32_t resends;  // the kind that repairs by resending alone
  };
  std::vector<Road> modes = {
#ifdef OVX_BENCH_ENGINE
      // No protection, SEC3 FEC alone, resending alone, SEC3 with resending, SEC5; no seed rows (real time).
      {"engine/netate", BM_EngineCall<Mode::kNetate>, {0, 12, 20, 30, 32}, 0},
      // No protection, SEC3 FEC alone, resending alone, sliding-window FEC with resending.
      {"engine/krtp", BM_EngineCall<Mode::kKrtp>, {0, 10, 20, 40}, 0},
#endif
      // No protection, SEC3 FEC alone, resending alone, SEC3 with resending, SEC5.
      {"netate", BM_EngineLossyCall, {0, 12, 20, 30, 32}, 20},
#ifdef OVX_BENCH_KRTP
      // No protection, SEC3 FEC alone, resending alone, sliding-window FEC with resending.
      {"krtp", BM_EngineKrtpLossyCall, {0, 10, 20, 40}, 20},
#endif
  };
  for (const Road& mode : modes) {
    for (uint32_t protect : mode.kinds) {
      for (double loss : {0.0, 0.1, 0.2, 0.3}) {
        for (int64_t rtt : {50, 150, 300})
          Register(RowName(mode.name, protect, loss, rtt), mode.row, protect, loss, rtt, 7);
      }
    }
    if (mode.resends == 0) continue;
    // Resending alone at 10% loss over 50 ms and 20% over 100 ms, over ten loss patterns each.
    for (const auto& [loss, rtt] : {std::pair{0.1, int64_t{50}}, std::pair{0.2, int64_t{100}}}) {
      for (uint32_t seed = 1; seed <= 10; ++seed) {
        Register(RowName(mode.name, mode.resends, loss, rtt) + "/seed" + std::to_string(seed), mode.row, mode.resends,
                 loss, rtt, seed);
      }
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
