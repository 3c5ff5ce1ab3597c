// Each SIMD row of the decoder's kernel list timed by itself: only the slots the row fills are called, many
// times per iteration, with the row's kernels, with the C forms and with the kernels the tier below puts in
// those slots (the row it replaces), on the same blocks. After the runs a table gives C/row and
// replaced/row (above 1: the row is faster) and marks every row slower than what it replaces; rows whose
// set the processor lacks are listed as skipped. With --benchmark_repetitions the medians are used.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "h265_decoder/kernels/dsp.h"

namespace ovx_h265d {
namespace {

constexpr int kStride = 256;
constexpr int kMargin = 80;
constexpr int kCallsPerIteration = 16;
constexpr int8_t kEdgeOffsets[5] = {2, 1, 0, -1, -2};
constexpr int8_t kBandOffsets[4] = {3, -2, 1, -4};

// The table as the run of kernel pointers it is.
constexpr size_t kSlots = sizeof(H265D_KERNEL_TABLE) / sizeof(void*);
static_assert(sizeof(H265D_KERNEL_TABLE) == kSlots * sizeof(void*));
const void* SlotOf(const H265D_KERNEL_TABLE& t, size_t i) {
  const void* p;
  std::memcpy(&p, reinterpret_cast<const char*>(&t) + i * sizeof(void*), sizeof(p));
  return p;
}

// Pictures and blocks, the same for every run: noisy mid-grey pictures for prediction, SAO and copies; a
// smooth picture with a small step at the edges for deblocking, so its decisions filter as in coded
// pictures; levels of full and of sparse (low-frequency) blocks.
struct Work {
  Work() : plane(static_cast<size_t>(kStride) * (kStride + 2 * kMargin)), out(plane.size()), smooth(plane.size()) {
    std::mt19937 rng(11);
    for (uint8_t& v : plane) v = static_cast<uint8_t>(96 + rng() % 64);
    for (size_t i = 0; i < smooth.size(); ++i) {
      const int x = static_cast<int>(i % kStride), y = static_cast<int>(i / kStride);
      smooth[i] = static_cast<uint8_t>(100 + x / 8 + y / 16 + rng() % 3 + ((x & 7) >= 4 ? 0 : 5) +
                                       (((y - kMargin) & 7) >= 4 ? 0 : 4));
    }
    for (int16_t& v : pred) v = static_cast<int16_t>(rng() % 16384 - 4096);
    for (int16_t& v : pred2) v = static_cast<int16_t>(rng() % 16384 - 4096);
    for (int16_t& v : levels) v = static_cast<int16_t>(rng() % 64 - 32);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) sparse[y * 32 + x] = static_cast<int16_t>(rng() % 128 - 64);
    for (uint8_t& v : refs) v = static_cast<uint8_t>(96 + rng() % 64);
  }
  uint8_t* At(std::vector<uint8_t>& p, int x, int y) { return p.data() + (kMargin + y) * kStride + x + kMargin; }
  std::vector<uint8_t> plane;
  std::vector<uint8_t> out;
  std::vector<uint8_t> smooth;
  int16_t pred[64 * 64] = {};
  int16_t pred2[64 * 64] = {};
  int16_t levels[32 * 32] = {};
  int16_t sparse[32 * 32] = {};
  int16_t coeffs[32 * 32] = {};
  uint8_t refs[256] = {};
};
Work& W() {
  static Work w;
  return w;
}

// How one slot is called: `run` calls slot `index` of a table with the bench's blocks, `arg` its position
// within its array.
using RunFn = void (*)(const H265D_KERNEL_TABLE& t, Work& w, int arg);
struct SlotCall {
  size_t index;
  int arg;
  RunFn run;
};

const uint8_t* Src(Work& w) { return w.At(w.plane, 16, 16); }
uint8_t* Dst(Work& w) { return w.At(w.out, 16, 16); }
// Copies the levels into the scratch block, then transforms them: a full block and one of low frequencies.
void Transform(InverseTransformAddFn fn, Work& w, int n) {
  for (int y = 0; y < n; ++y) std::memcpy(w.coeffs + y * n, w.levels + y * 32, sizeof(int16_t) * n);
  fn(w.coeffs, Dst(w), kStride, n - 1, n - 1);
  for (int y = 0; y < n; ++y) std::memcpy(w.coeffs + y * n, w.sparse + y * 32, sizeof(int16_t) * n);
  fn(w.coeffs, Dst(w), kStride, 3, 3);
}
// Levels spread over the block in coding order's rough shape: most near the top-left corner.
const CoeffLevel* Levels(int log2) {
  static const auto table = [] {
    std::vector<std::vector<CoeffLevel>> t(4);
    for (int s = 0; s < 4; ++s) {
      const int n = 4 << s;
      for (int i = 0; i < 16; ++i) {
        const int x = (i * 5) % (n < 8 ? n : 8), y = (i * 3) % (n < 8 ? n : 8);
        t[s].push_back({static_cast<uint16_t>(y * n + x), static_cast<int16_t>(i % 2 ? 8 - i : i - 9)});
      }
    }
    return t;
  }();
  return table[log2 - 2].data();
}

std::vector<SlotCall> AllSlotCalls() {
  const H265D_KERNEL_TABLE t{};
  const auto at = [&t](const void* slot) {
    return static_cast<size_t>(reinterpret_cast<const char*>(slot) - reinterpret_cast<const char*>(&t)) / sizeof(void*);
  };
  std::vector<SlotCall> calls;
  const auto add = [&](const void* slot, int arg, RunFn run) { calls.push_back({at(slot), arg, run}); };
  // Each luma position with 8 x 8 and 16 x 16 blocks, each chroma shape with their halves at the
  // half-sample fraction.
  for (int i = 0; i < 16; ++i) {
    add(&t.pfnMcLumaUni[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      for (int n : {8, 16}) k.pfnMcLumaUni[i](Dst(w), kStride, Src(w), kStride, n, n);
    });
    add(&t.pfnMcLumaFirst[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      for (int n : {8, 16}) k.pfnMcLumaFirst[i](w.pred, kPredStride, Src(w), kStride, n, n);
    });
    add(&t.pfnMcLumaBiAvg[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      for (int n : {8, 16}) k.pfnMcLumaBiAvg[i](Dst(w), kStride, Src(w), kStride, w.pred2, n, n, i % 2 != 0);
    });
  }
  for (int i = 0; i < 4; ++i) {
    add(&t.pfnMcChromaUni[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      for (int n : {4, 8})
        k.pfnMcChromaUni[i](Dst(w), kStride, Src(w), kStride, n, n, (i & 1) ? 4 : 0, (i & 2) ? 4 : 0);
    });
    add(&t.pfnMcChromaFirst[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      for (int n : {4, 8})
        k.pfnMcChromaFirst[i](w.pred, kPredStride, Src(w), kStride, n, n, (i & 1) ? 4 : 0, (i & 2) ? 4 : 0);
    });
    add(&t.pfnMcChromaBiAvg[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      for (int n : {4, 8})
        k.pfnMcChromaBiAvg[i](Dst(w), kStride, Src(w), kStride, w.pred2, n, n, (i & 1) ? 4 : 0, (i & 2) ? 4 : 0);
    });
  }
  add(&t.pfnWeightedPredUniLuma, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) {
    k.pfnWeightedPredUniLuma(5, 40, 3, Dst(w), kStride, w.pred, kPredStride, 16, 16, true);
  });
  add(&t.pfnWeightedPredUniChroma, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) {
    k.pfnWeightedPredUniChroma(5, 40, 3, Dst(w), kStride, w.pred, kPredStride, 8, 8, false);
  });
  add(&t.pfnWeightedPredBiLuma, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) {
    k.pfnWeightedPredBiLuma(5, 40, 20, 3, -2, Dst(w), kStride, w.pred, w.pred2, kPredStride, 16, 16, true, false);
  });
  add(&t.pfnWeightedPredBiChroma, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) {
    k.pfnWeightedPredBiChroma(5, 40, 20, 3, -2, Dst(w), kStride, w.pred, w.pred2, kPredStride, 8, 8, false, false);
  });
  add(&t.pfnSaoEdge, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) {
    k.pfnSaoEdge(Src(w), kStride, -kStride, kStride, Dst(w), kStride, 64, 16, kEdgeOffsets);
  });
  add(&t.pfnSaoBand, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) {
    k.pfnSaoBand(Src(w), kStride, Dst(w), kStride, 64, 16, 13, kBandOffsets);
  });
  add(&t.pfnInvDst4x4, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) { Transform(k.pfnInvDst4x4, w, 4); });
  for (int i = 0; i < 4; ++i)
    add(&t.pfnInvDct[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) { Transform(k.pfnInvDct[i], w, 4 << i); });
  for (int i = 0; i < 4; ++i)
    add(&t.pfnDequantFlat[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      k.pfnDequantFlat[i](Levels(i + 2), i == 0 ? 8 : 16, 30, i + 2, w.coeffs);
    });
  // Deblocking in place on the smooth picture, one piece on each of four edges.
  static constexpr int kTc[2] = {4, 6};
  add(&t.pfnDeblockLumaVer, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) {
    for (int e = 0; e < 4; ++e) k.pfnDeblockLumaVer(w.At(w.smooth, 68 + 8 * e, 64), kStride, 40, kTc, true, true);
  });
  add(&t.pfnDeblockLumaHor, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) {
    for (int e = 0; e < 4; ++e) k.pfnDeblockLumaHor(w.At(w.smooth, 64, 68 + 8 * e), kStride, 40, kTc, true, true);
  });
  add(&t.pfnDeblockChromaVer, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) {
    for (int e = 0; e < 4; ++e) k.pfnDeblockChromaVer(w.At(w.smooth, 68 + 8 * e, 96), kStride, kTc);
  });
  add(&t.pfnDeblockChromaHor, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) {
    for (int e = 0; e < 4; ++e) k.pfnDeblockChromaHor(w.At(w.smooth, 96, 68 + 8 * e), kStride, kTc);
  });
  for (int i = 0; i < 4; ++i) {
    add(&t.pfnIntraPlanar[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      k.pfnIntraPlanar[i](w.refs + 40, w.refs + 140, i + 2, Dst(w), kStride);
    });
    add(&t.pfnIntraDc[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      k.pfnIntraDc[i](w.refs + 40, w.refs + 140, i + 2, i < 3, Dst(w), kStride);
    });
    // Angles -13, 9 and 26, each in the vertical and in the horizontal orientation.
    add(&t.pfnIntraAngular[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      for (int mode : {22, 29, 33, 14, 7, 3}) k.pfnIntraAngular[i](w.refs + 100, i + 2, mode, Dst(w), kStride);
    });
    add(&t.pfnIntraVer[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      k.pfnIntraVer[i](w.refs + 40, w.refs + 140, i < 3, Dst(w), kStride);
    });
    add(&t.pfnIntraHor[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      k.pfnIntraHor[i](w.refs + 40, w.refs + 140, i < 3, Dst(w), kStride);
    });
    add(&t.pfnIntraDiagBelowLeft[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      k.pfnIntraDiagBelowLeft[i](w.refs + 40, w.refs + 140, Dst(w), kStride);
    });
    add(&t.pfnIntraDiagAboveLeft[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      k.pfnIntraDiagAboveLeft[i](w.refs + 40, w.refs + 140, Dst(w), kStride);
    });
    add(&t.pfnIntraDiagAboveRight[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      k.pfnIntraDiagAboveRight[i](w.refs + 40, w.refs + 140, Dst(w), kStride);
    });
    // On copies of the references, as the decoder filters them.
    add(&t.pfnIntraFilterRef[i], i, [](const H265D_KERNEL_TABLE& k, Work& w, int i) {
      uint8_t left[129], top[129];
      std::memcpy(left, w.refs, sizeof(left));
      std::memcpy(top, w.refs + 100, sizeof(top));
      top[0] = left[0];
      k.pfnIntraFilterRef[i](left, top, false);
      benchmark::DoNotOptimize(left);
      benchmark::DoNotOptimize(top);
    });
  }
  // The chroma margins of the decoder's pictures.
  add(&t.pfnPadPicture, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) {
    k.pfnPadPicture(w.At(w.out, 0, 0), kStride, 96, 64, 64, 40, false);
  });
  add(&t.pfnBlockCopy, 0,
      [](const H265D_KERNEL_TABLE& k, Work& w, int) { k.pfnBlockCopy(Src(w), kStride, Dst(w), kStride, 64, 64); });
  add(&t.pfnBlockCopyAny, 0, [](const H265D_KERNEL_TABLE& k, Work& w, int) {
    k.pfnBlockCopyAny(Src(w) - 1, kStride, Dst(w) - 1, kStride, 65, 64);
  });
  return calls;
}

// The table of a tier: the C forms, then every row whose flag `flags` holds, in list order. `names` gets
// the name of the row that fills each slot.
H265D_KERNEL_TABLE TierTable(uint32_t flags, std::vector<std::string>* names) {
  H265D_KERNEL_TABLE table;
  names->assign(kSlots, "");
  for (const KernelRow& row : KernelRows()) {
    if ((row.flag & flags) != row.flag) continue;
    H265D_KERNEL_TABLE before = table;
    row.install(table);
    for (size_t i = 0; i < kSlots; ++i)
      if (SlotOf(table, i) != SlotOf(before, i)) (*names)[i] = row.name;
  }
  return table;
}

// The tiers the decoder's flag words form, each adding one set.
constexpr uint32_t kTiers[] = {0, kCpuSse2, kCpuSse2 | kCpuSse41, kCpuSse2 | kCpuSse41 | kCpuAvx};
const char* SetName(uint32_t flag) {
  if (flag & kCpuAvx) return "AVX";
  if (flag & kCpuSse41) return "SSE4.1";
  return "SSE2";
}

struct Case {
  std::string row;
  std::string replaced;  // the names of the rows the tier below has in the row's slots
  bool replaces_c;       // the tier below leaves those slots at their C forms
};

void RunSlots(benchmark::State& state, H265D_KERNEL_TABLE table, std::vector<SlotCall> calls) {
  Work& w = W();
  for ([[maybe_unused]] auto _ : state) {
    for (int k = 0; k < kCallsPerIteration; ++k) {
      for (const SlotCall& c : calls) c.run(table, w, c.arg);
      benchmark::ClobberMemory();
    }
  }
}

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      ns[r.run_name.function_name] = r.GetAdjustedRealTime() / kCallsPerIteration;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

}  // namespace
}  // namespace ovx_h265d

int main(int argc, char** argv) {
  using namespace ovx_h265d;
  benchmark::Initialize(&argc, argv);
  const uint32_t flags = HevcdCpuDetect(ovx_engine::DetectCpu());
  const std::vector<SlotCall> all = AllSlotCalls();
  std::vector<std::string> c_names;
  const H265D_KERNEL_TABLE c_table = TierTable(0, &c_names);
  std::vector<Case> cases;
  std::vector<std::string> skipped;
  for (const KernelRow& row : KernelRows()) {
    if (row.flag == 0) continue;
    if ((row.flag & flags) != row.flag) {
      skipped.push_back(std::string(row.name) + ": skipped, the processor lacks " + SetName(row.flag));
      continue;
    }
    size_t tier = 0;
    while ((row.flag & kTiers[tier]) != row.flag) ++tier;
    std::vector<std::string> below_names;
    const H265D_KERNEL_TABLE below = TierTable(kTiers[tier - 1], &below_names);
    H265D_KERNEL_TABLE with_row = c_table;
    row.install(with_row);
    std::vector<SlotCall> calls;
    std::string replaced;
    bool replaces_c = true;
    for (const SlotCall& call : all) {
      if (SlotOf(with_row, call.index) == SlotOf(c_table, call.index)) continue;
      calls.push_back(call);
      const std::string& name = below_names[call.index];
      if (replaced.find(name) == std::string::npos) replaced += (replaced.empty() ? "" : "+") + name;
      if (SlotOf(below, call.index) != SlotOf(c_table, call.index)) replaces_c = false;
    }
    if (calls.empty()) {
      skipped.push_back(std::string(row.name) + ": no slot of the bench");
      continue;
    }
    const std::string name = row.name;
    benchmark::RegisterBenchmark((name + "/c").c_str(), RunSlots, c_table, calls);
    if (!replaces_c) benchmark::RegisterBenchmark((name + "/replaced").c_str(), RunSlots, below, calls);
    benchmark::RegisterBenchmark((name + "/row").c_str(), RunSlots, with_row, calls);
    cases.push_back({name, replaced, replaces_c});
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::printf("\n%-36s %9s %9s %9s %7s %8s  %s\n", "row (ns a call of its slots)", "C", "replaced", "row", "C/row",
              "repl/row", "replaced row");
  int slower = 0;
  for (const Case& c : cases) {
    const auto find = [&](const char* what) {
      const auto it = collector.ns.find(c.row + "/" + what);
      return it == collector.ns.end() ? 0.0 : it->second;
    };
    const double c_ns = find("c"), row_ns = find("row");
    const double replaced_ns = c.replaces_c ? c_ns : find("replaced");
    if (c_ns <= 0 || row_ns <= 0 || replaced_ns <= 0) continue;  // filtered out
    const bool is_slower = replaced_ns < row_ns;
    slower += is_slower;
    std::printf("%-36s %9.1f %9.1f %9.1f %7.2f %8.2f  %s%s\n", c.row.c_str(), c_ns, replaced_ns, row_ns, c_ns / row_ns,
                replaced_ns / row_ns, c.replaced.c_str(), is_slower ? "  SLOWER" : "");
  }
  std::printf("%d rows slower than the row they replace\n", slower);
  for (const std::string& s : skipped) std::printf("%s\n", s.c_str());
  return 0;
}
