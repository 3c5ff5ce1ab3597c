// A soak of the whole engine through its exported interface.
//
//   ovx_soak [--seed N] [--seconds S] [--mode netate|krtp|both] [--round S] [--threads N] [--interval S]
//            [--without captures,renders,recorders,hooks] [--render-modes M,...] [--renders N] [--trim]
//            [--arenas N]
//
// Every round is one engine lifetime in one transport mode (both modes take turns): six encoders and as many
// decoders, renders and recorders as the limits allow, packets relayed from encoders to decoders with loss,
// corruption and truncation, and threads that create, start, stop, reconfigure, hook and delete at random from
// the seed. Resident memory, live heap, threads and handles are printed at intervals, and at the end a summary
// of every call. The exit status is 0 only when no call returned an unknown code, no live handle was refused, every
// handle deleted, the handle tables held their limits after each round, and no callback came after the engine exited.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ovx/video_engine.h"
#include "parse_number.h"
#include "platform.h"
#include "soak.h"
#include "world.h"

namespace {

using Clock = std::chrono::steady_clock;

// "captures,renders" and the like: the kinds of handle the soak leaves out.
bool ParseWithout(const std::string& list, soak::Options& o) {
  size_t begin = 0;
  while (begin <= list.size()) {
    const size_t end = std::min(list.find(',', begin), list.size());
    const std::string kind = list.substr(begin, end - begin);
    if (kind == "captures") {
      o.captures = false;
    } else if (kind == "renders") {
      o.renders = false;
    } else if (kind == "recorders") {
      o.recorders = false;
    } else if (kind == "hooks") {
      o.hooks = false;
    } else {
      return false;
    }
    begin = end + 1;
  }
  return true;
}

bool ParseOptions(int argc, char** argv, soak::Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--trim") {
      o.trim = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    // The seed is any 64-bit number; times are in seconds, up to a year.
    constexpr double kYear = 365.0 * 24 * 3600;
    if (a == "--seed") {
      if (!ovx_tools::ParseWhole<uint64_t>(v, 0, UINT64_MAX, o.seed)) return false;
    } else if (a == "--seconds") {
      if (!ovx_tools::ParseReal(v, 0, kYear, o.seconds) || o.seconds <= 0) return false;
    } else if (a == "--round") {
      if (!ovx_tools::ParseReal(v, 0, kYear, o.round_seconds) || o.round_seconds <= 0) return false;
    } else if (a == "--interval") {
      if (!ovx_tools::ParseReal(v, 0, kYear, o.interval) || o.interval <= 0) return false;
    } else if (a == "--arenas") {
      if (!ovx_tools::ParseWhole(v, 1, 1024, o.arenas)) return false;
    } else if (a == "--renders") {
      if (!ovx_tools::ParseWhole(v, 1, OVX_V_MAX_RENDER_HANDLES_MCU, o.render_slots)) return false;
    } else if (a == "--threads") {
      if (!ovx_tools::ParseWhole(v, 1, 64, o.threads)) return false;
    } else if (a == "--render-modes") {
      // A list of whole numbers with commas between them.
      const std::string list = v;
      size_t begin = 0;
      while (begin <= list.size()) {
        const size_t end = std::min(list.find(',', begin), list.size());
        int32_t mode = 0;
        if (!ovx_tools::ParseWhole(list.substr(begin, end - begin).c_str(), INT32_MIN, INT32_MAX, mode)) return false;
        o.render_modes.push_back(mode);
        begin = end + 1;
      }
      if (o.render_modes.empty()) return false;
    } else if (a == "--without") {
      if (!ParseWithout(v, o)) return false;
    } else if (a == "--mode") {
      const std::string mode = v;
      if (mode != "netate" && mode != "krtp" && mode != "both") return false;
      o.netate = mode != "krtp";
      o.krtp = mode != "netate";
    } else {
      return false;
    }
  }
  return true;
}

// The memory lines are measured against the one at two minutes, when every kind of handle has been made and
// remade a good many times.
constexpr double kSettledSeconds = 120;

// Growth of `now` over `then` in per cent.
double Growth(uint64_t then, uint64_t now) {
  return then == 0 ? 0 : 100.0 * (static_cast<double>(now) - static_cast<double>(then)) / static_cast<double>(then);
}

// The names the board shows; each operation thread writes only its own.
const char* OperationThreadName(int index) {
  static char names[64][8];
  std::snprintf(names[index], sizeof(names[index]), "op%d", index);
  return names[index];
}

// The first figure of one kind of line at two minutes or later, and the last one, set against each other. Lines
// of a running engine follow its heap, which swings with the pictures in flight; lines between engines show what
// the lifetimes left behind.
struct Comparison {
  ProcessFigures settled, latest;
  double settled_seconds = 0, latest_seconds = 0;
  bool has_settled = false;

  void Add(const ProcessFigures& figures, double elapsed) {
    if (!has_settled && elapsed >= kSettledSeconds) {
      settled = figures;
      settled_seconds = elapsed;
      has_settled = true;
    }
    if (has_settled) {
      latest = figures;
      latest_seconds = elapsed;
    }
  }

  void Print(const char* what) const {
    if (!has_settled) return;
    std::printf("memory %s: at %.0fs rss_kib=%" PRIu64 " heap_kib=%" PRIu64 " | at %.0fs rss_kib=%" PRIu64
                " heap_kib=%" PRIu64 " | rss_growth=%.1f%% heap_growth=%.1f%%\n",
                what, settled_seconds, settled.resident_kib, settled.heap_kib, latest_seconds, latest.resident_kib,
                latest.heap_kib, Growth(settled.resident_kib, latest.resident_kib),
                Growth(settled.heap_kib, latest.heap_kib));
    // Windows: the working set counts what the system keeps mapped for the process, committed private memory
    // what the process itself holds.
    if (settled.private_kib != 0 || latest.private_kib != 0) {
      std::printf("memory %s, committed: at %.0fs private_kib=%" PRIu64 " | at %.0fs private_kib=%" PRIu64
                  " | private_growth=%.1f%%\n",
                  what, settled_seconds, settled.private_kib, latest_seconds, latest.private_kib,
                  Growth(settled.private_kib, latest.private_kib));
    }
  }
};

// The highest figures of one engine lifetime, read every quarter second from its start to the deletion of its
// last handle (the least free range where that is the lowest): the interval lines fall anywhere in a round and
// miss its peaks.
struct RoundPeak {
  ProcessFigures peak;
  double private_seconds = 0;  // when the committed memory (or, where it cannot be told, the resident set) peaked
  bool has_free = false;

  void Add(const ProcessFigures& figures, double elapsed) {
    const bool higher =
        figures.private_kib != 0 ? figures.private_kib > peak.private_kib : figures.resident_kib > peak.resident_kib;
    if (higher) private_seconds = elapsed;
    peak.private_kib = std::max(peak.private_kib, figures.private_kib);
    peak.resident_kib = std::max(peak.resident_kib, figures.resident_kib);
    peak.threads = std::max(peak.threads, figures.threads);
    peak.address_kib = std::max(peak.address_kib, figures.address_kib);
    if (figures.largest_free_kib != 0) {
      peak.largest_free_kib =
          has_free ? std::min(peak.largest_free_kib, figures.largest_free_kib) : figures.largest_free_kib;
      has_free = true;
    }
  }

  void Print(const char* what, uint32_t round, bool krtp) const {
    std::printf("%s round=%u mode=%s: private_kib=%" PRIu64 " (at t=%.0fs) rss_kib=%" PRIu64
                " threads=%u address_kib=%" PRIu64 " least_largest_free_kib=%" PRIu64 "\n",
                what, round, krtp ? "krtp" : "netate", peak.private_kib, private_seconds, peak.resident_kib,
                peak.threads, peak.address_kib, peak.largest_free_kib);
  }
};

struct Run {
  const soak::Options& options;
  // The peaks of the round running now, and of the round whose committed memory peaked highest.
  RoundPeak round_peak, heaviest;
  uint32_t round = 0, heaviest_round = 0;
  bool heaviest_krtp = false;
  Clock::time_point next_peak;
  Clock::time_point start = Clock::now();
  Clock::time_point next_line;
  // Before any engine and the last of all (a round's end).
  ProcessFigures first, last;
  bool has_first = false;
  // Lines of a running engine, of each transport mode alone (NetATE, KRTP), and between engines: all of them,
  // and those after an engine of each mode (the heaps keep a different share of freed pages committed after
  // each mode, so lines after engines of different modes differ by that alone).
  Comparison running, by_mode[2], between, after_mode[2];
  // The line each round takes halfway through its engine's life: the interval lines fall anywhere in a round,
  // so these are the running figures that can be set against each other.
  Comparison mid_round;
  // The open handles by kind before the first engine and after the last (Windows).
  std::string first_kinds, last_kinds;

  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

  void SamplePeak() {
    if (Clock::now() < next_peak) return;
    next_peak = Clock::now() + std::chrono::milliseconds(250);
    round_peak.Add(ReadPeakFigures(), Elapsed());
  }

  void EndRoundPeak(bool krtp) {
    round_peak.Print("peak", round, krtp);
    const auto weight = [](const ProcessFigures& f) { return f.private_kib != 0 ? f.private_kib : f.resident_kib; };
    if (round == 0 || weight(round_peak.peak) > weight(heaviest.peak)) {
      heaviest = round_peak;
      heaviest_round = round;
      heaviest_krtp = krtp;
    }
    round_peak = {};
    ++round;
  }

  // A line of a running engine in the given mode, or between engines (`mode` < 0) after an engine of mode
  // `ended` (none: -1); `halfway` marks the line a round takes at its middle.
  void MemoryLine(const char* when, int mode, bool halfway = false, int ended = -1) {
    if (options.trim) ReturnFreeMemory();
    const double elapsed = Elapsed();
    last = ReadProcessFigures();
    const bool first_line = !has_first;
    if (first_line) first = last;
    has_first = true;
    if (halfway) {
      mid_round.Add(last, elapsed);
    } else if (mode >= 0) {
      running.Add(last, elapsed);
      by_mode[mode].Add(last, elapsed);
    } else if (!first_line) {
      between.Add(last, elapsed);
      if (ended >= 0) after_mode[ended].Add(last, elapsed);
    }
    // Between engines the handles are told by kind too, so that a kind that grows from round to round shows;
    // there and halfway through a round, the memory by kind.
    std::string kinds, maps;
    if (mode < 0) {
      kinds = HandleKinds();
      if (first_kinds.empty()) first_kinds = kinds;
      last_kinds = kinds;
    }
    if (mode < 0 || halfway) maps = MappingKinds();
    std::printf("t=%.0fs rss_kib=%" PRIu64 " heap_kib=%" PRIu64 " free_kib=%" PRIu64 " private_kib=%" PRIu64
                " address_kib=%" PRIu64 " largest_free_kib=%" PRIu64 " threads=%u handles=%u ops=%" PRIu64
                " encoded=%" PRIu64 " sent=%" PRIu64 " decoded=%" PRIu64 " faults=%" PRIu64 "%s%s%s%s%s%s\n",
                elapsed, last.resident_kib, last.heap_kib, last.free_kib, last.private_kib, last.address_kib,
                last.largest_free_kib, last.threads, last.handles, soak::ledger.operations(),
                soak::counters.frames_encoded.load(), soak::counters.frames_sent.load(),
                soak::counters.frames_decoded.load(), soak::ledger.faults(), *when ? " " : "", when,
                kinds.empty() ? "" : " kinds=", kinds.c_str(), maps.empty() ? "" : " maps: ", maps.c_str());
    std::fflush(stdout);
  }
};

// One engine lifetime; false when its teardown showed a fault.
bool RunRound(Run& run, bool krtp, uint64_t seed, double seconds, const std::string& directory) {
  OVX_V_Engine_SetNetAdaptMode_MCU(krtp ? OVX_V_NET_ADAPT_KRTP_MCU : OVX_V_NET_ADAPT_NETATE_MCU);
  OVX_V_INIT_PARAMS_MCU init{};
  init.eLogLevel = OVX_V_LOG_LEVEL_WARNING_MCU;
  init.uiLogSize = 8 * 1024 * 1024;
  std::snprintf(init.szLogDirectory, sizeof(init.szLogDirectory), "%s", directory.c_str());
  if (SOAK_CALL(OVX_V_Engine_Init_MCU, &init) != 0) {
    soak::ledger.Fault("the engine did not start", "OVX_V_Engine_Init_MCU", -1);
    return false;
  }
  bool ok = true;
  soak::relay.Reset();
  // The operation threads made most of the engine's objects, in their own arenas, and these are freed after
  // the threads stop calling in, when the handles are deleted and the engine exits: the threads wait for that
  // before they end, so that the tops they give back as they end hold none of it.
  std::atomic<bool> stop{false};
  std::atomic<int> parked{0};
  std::atomic<bool> released{false};
  std::vector<std::thread> threads;
  {
    soak::World world(run.options, krtp, seed, directory);
    world.Populate();
    for (int t = 0; t < run.options.threads; ++t) {
      threads.emplace_back([&world, &stop, &parked, &released, seed, t] {
        soak::board.Name(OperationThreadName(t));
        std::mt19937_64 random(seed * 1000003u + static_cast<uint64_t>(t) + 1);
        while (!stop.load()) {
          world.RandomOperation(random);
          std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 36));
        }
        soak::board.Release();
        parked.fetch_add(1);
        while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ReturnThreadFreeMemory();
      });
    }
    std::thread relay_thread([&world, &stop, seed] {
      soak::board.Name("relay");
      std::mt19937_64 random(seed ^ 0x5EEDu);
      soak::Packet packet;
      while (!stop.load()) {
        if (soak::relay.Pop(packet)) world.Deliver(packet, random);
      }
      packet = {};
      soak::board.Release();
      ReturnThreadFreeMemory();
    });
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const Clock::time_point halfway =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds / 2));
    bool halfway_done = false;
    Clock::time_point next_picture = Clock::now();
    while (Clock::now() < end) {
      world.Feed();
      PumpSoakWindows();
      run.SamplePeak();
      if (!halfway_done && Clock::now() >= halfway) {
        run.MemoryLine(krtp ? "halfway mode=krtp" : "halfway mode=netate", krtp ? 1 : 0, true);
        halfway_done = true;
      }
      if (Clock::now() >= run.next_line) {
        run.MemoryLine(krtp ? "mode=krtp" : "mode=netate", krtp ? 1 : 0);
        run.next_line +=
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(run.options.interval));
      }
      next_picture += std::chrono::milliseconds(66);
      std::this_thread::sleep_until(next_picture);
      if (Clock::now() > next_picture + std::chrono::seconds(1)) next_picture = Clock::now();
    }
    stop.store(true);
    while (parked.load() < static_cast<int>(threads.size())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    relay_thread.join();
    soak::relay.Stop();
    run.SamplePeak();
    ok &= world.Clear();
    ok &= world.ProbeLimits();
  }
  run.EndRoundPeak(krtp);
  if (SOAK_CALL(OVX_V_Engine_Exit_MCU) != 0) {
    soak::ledger.Fault("the engine did not exit cleanly", "OVX_V_Engine_Exit_MCU", -1);
    ok = false;
  }
  int32_t count = -1;
  SOAK_CALL(OVX_V_Engine_GetInitCount_MCU, &count);
  if (count != 0) {
    soak::ledger.Fault("the engine is still initialised after its exit", "OVX_V_Engine_GetInitCount_MCU", count);
    ok = false;
  }
  // Every thread that calls back is gone with the engine.
  const uint64_t callbacks = soak::counters.Callbacks();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (soak::counters.Callbacks() != callbacks) {
    soak::ledger.Fault("callbacks came after the engine exited", "OVX_V_Engine_Exit_MCU", 0);
    ok = false;
  }
  released.store(true);
  for (std::thread& thread : threads) thread.join();
  run.MemoryLine(krtp ? "round-end mode=krtp" : "round-end mode=netate", -1, false, krtp ? 1 : 0);
  return ok;
}

// A hang is a fault too: when no call has finished for a minute the soak says so and shows what every
// thread is calling; after three it writes every thread's stack and aborts, so that a deadlock ends the run
// with a crash (and the sanitizers' report) and the stacks to read, instead of a timeout.
void Watchdog(const std::atomic<bool>& done, const Clock::time_point start) {
  uint64_t last = soak::ledger.operations();
  int quiet_seconds = 0;
  while (!done.load()) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t now = soak::ledger.operations();
    quiet_seconds = now == last ? quiet_seconds + 1 : 0;
    last = now;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (quiet_seconds == 60) {
      std::fprintf(stderr, "ovx_soak: STALL at t=%.0fs: no call has finished for 60 s; the calls in progress:\n",
                   elapsed);
      soak::board.Print(stderr);
    }
    if (quiet_seconds == 180) {
      std::fprintf(stderr, "ovx_soak: FAULT at t=%.0fs: no call has finished for 180 s: a deadlock\n", elapsed);
      soak::board.Print(stderr);
      std::fprintf(stderr, "ovx_soak: the stacks of every thread:\n");
      if (!DumpThreadStacks()) std::fprintf(stderr, "ovx_soak: no stacks could be had here\n");
      std::fflush(stderr);
      std::abort();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  soak::Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: ovx_soak [--seed N] [--seconds S] [--mode netate|krtp|both] [--round S] [--threads N]\n"
                 "                [--interval S] [--without captures,renders,recorders,hooks] [--render-modes M,...]\n"
                 "                [--renders N] [--trim] [--arenas N]\n");
    return 2;
  }
  if (options.arenas > 0 && !LimitAllocatorArenas(options.arenas)) {
    std::fprintf(stderr, "ovx_soak: this platform's allocator cannot limit its arenas\n");
    return 2;
  }
  std::error_code error;
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path(error) /
      ("ovx_soak_" + std::to_string(options.seed) + "_" + std::to_string(Clock::now().time_since_epoch().count()));
  if (error || !std::filesystem::create_directories(directory, error)) {
    std::fprintf(stderr, "ovx_soak: cannot make a temporary directory\n");
    return 2;
  }
  const int modes = (options.netate ? 1 : 0) + (options.krtp ? 1 : 0);
  const double round = options.round_seconds > 0 ? options.round_seconds : options.seconds / modes;
  std::printf("ovx_soak seed=%" PRIu64 " seconds=%.0f round=%.0f threads=%d mode=%s", options.seed, options.seconds,
              round, options.threads,
              modes == 2       ? "both"
              : options.netate ? "netate"
                               : "krtp");
  if (options.arenas > 0) std::printf(" arenas=%d", options.arenas);
  std::printf("\n");
  Run run{options};
  run.next_line = run.start;
  // The process before any engine, for the round-end lines to be read against.
  run.MemoryLine("before", -1);
  std::atomic<bool> done{false};
  soak::board.Name("main");
  std::thread watchdog(Watchdog, std::cref(done), run.start);
  bool ok = true;
  uint32_t rounds = 0;
  bool krtp = !options.netate;
  while (run.Elapsed() < options.seconds) {
    const double left = options.seconds - run.Elapsed();
    ok &= RunRound(run, krtp, options.seed + rounds, std::min(round, left), directory.string());
    ++rounds;
    if (modes == 2) krtp = !krtp;
  }
  done.store(true);
  watchdog.join();
  CloseSoakWindows();
  std::filesystem::remove_all(directory, error);

  std::printf(
      "summary: rounds=%u operations=%" PRIu64 " frames_encoded=%" PRIu64 " frames_sent=%" PRIu64
      " frames_decoded=%" PRIu64 " hooks=%" PRIu64 " messages=%" PRIu64 " packets=%" PRIu64 " relay_lost=%" PRIu64
      " relay_corrupted=%" PRIu64 " relay_truncated=%" PRIu64 " relay_dropped=%" PRIu64 " faults=%" PRIu64 "\n",
      rounds, soak::ledger.operations(), soak::counters.frames_encoded.load(), soak::counters.frames_sent.load(),
      soak::counters.frames_decoded.load(), soak::counters.hook_calls.load(), soak::counters.messages.load(),
      soak::counters.packets.load(), soak::counters.relay_lost.load(), soak::counters.relay_corrupted.load(),
      soak::counters.relay_truncated.load(), soak::counters.relay_dropped.load(), soak::ledger.faults());
  // Before any engine and after the last one: what a lifetime leaves behind.
  std::printf("memory: before rss_kib=%" PRIu64 " heap_kib=%" PRIu64 " private_kib=%" PRIu64 " threads=%u handles=%u",
              run.first.resident_kib, run.first.heap_kib, run.first.private_kib, run.first.threads, run.first.handles);
  std::printf(" | after rss_kib=%" PRIu64 " heap_kib=%" PRIu64 " private_kib=%" PRIu64 " threads=%u handles=%u\n",
              run.last.resident_kib, run.last.heap_kib, run.last.private_kib, run.last.threads, run.last.handles);
  if (!run.first_kinds.empty()) {
    std::printf("handles by kind: before %s | after %s\n", run.first_kinds.c_str(), run.last_kinds.c_str());
  }
  // The figures at two minutes against the last ones. With --trim every figure was read after the allocator
  // handed its free memory back, so resident memory is then what the process holds, not what the allocator
  // keeps for reuse. With both modes a running line of one mode is also set against lines of the same mode only.
  if (options.trim) std::printf("memory: every figure read after returning free memory (--trim)\n");
  run.running.Print("while running");
  if (modes == 2) {
    run.by_mode[0].Print("while running mode=netate");
    run.by_mode[1].Print("while running mode=krtp");
  }
  run.mid_round.Print("halfway through a round");
  if (run.round > 0) run.heaviest.Print("heaviest", run.heaviest_round, run.heaviest_krtp);
  run.between.Print("between engines");
  run.after_mode[0].Print("between engines after mode=netate");
  run.after_mode[1].Print("between engines after mode=krtp");
  std::printf("calls (count, longest call, then result:times of each failure):\n");
  soak::ledger.Print();
  if (!ok || soak::ledger.faults() != 0) {
    std::printf("ovx_soak: FAILED\n");
    return 1;
  }
  std::printf("ovx_soak: OK\n");
  return 0;
}
