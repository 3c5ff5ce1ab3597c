// Every row of the PVC kernel list against its C form on one thread (the table rows against the C form of their
// entry, the other rows against the C form they name), with the ratio of the two times printed after the runs
// (above 1: the row is faster). Rows whose sets the processor lacks are listed as skipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pvc/kernels/kernel_table.h"
#include "pvc/kernels/simd_kernels.h"
#include "pvc/kernels/simd_rows.h"
#include "pvc/spare/extra_rows.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_pvc {
namespace {

using Call = std::function<void()>;

// A block at the work-block pitch, a picture for candidates, copies and the downscale, an edge buffer for the
// intra scores (the block at row 1, column 16) and a destination, all on 64-byte boundaries.
struct Buffers {
  static constexpr int kStride = 256;
  static constexpr int kRows = 64;
  alignas(64) uint8_t block[16 * 16];
  alignas(64) uint8_t picture[kRows * kStride];
  alignas(64) uint8_t edge[17 * kPvcEdgeStride + 64];
  alignas(64) uint8_t dst[kRows * kStride];
  uint8_t* IntraBlock() { return edge + kPvcEdgeStride + 16; }
  Buffers() {
    std::mt19937 rng(11);
    for (auto& v : block) v = static_cast<uint8_t>(rng());
    // Few distinct values, as on desktop content, so that the statistics kernels build their pairs.
    for (auto& v : picture) v = static_cast<uint8_t>(40 * (rng() % 6));
    for (auto& v : edge) v = static_cast<uint8_t>(rng());
  }
};
Buffers& B() {
  static Buffers b;
  return b;
}

Call Make(PvcSadFn f) {
  return [f] { benchmark::DoNotOptimize(f(B().block, kPvcBlockStride, B().picture + 3, Buffers::kStride)); };
}

// Candidates a few samples apart, the results in an aligned array.
Call Make(PvcSadX3Fn f) {
  return [f] {
    alignas(16) int32_t scores[4];
    const uint8_t* r = B().picture;
    f(B().block, r + 1, r + 2, r + 3, Buffers::kStride, scores);
    benchmark::DoNotOptimize(scores);
  };
}
Call Make(PvcSadX4Fn f) {
  return [f] {
    alignas(16) int32_t scores[4];
    const uint8_t* r = B().picture;
    f(B().block, r + 1, r + 2, r + 3, r + 4, Buffers::kStride, scores);
    benchmark::DoNotOptimize(scores);
  };
}

Call Make(PvcIntraSadFn f) {
  return [f] {
    int32_t scores[3];
    f(B().block, B().IntraBlock(), scores);
    benchmark::DoNotOptimize(scores);
  };
}

// Sixteen rows between aligned rows, as the forms with aligned stores need.
Call Make(PvcCopyFn f) {
  return [f] {
    f(B().dst, Buffers::kStride, B().picture, Buffers::kStride, 16);
    benchmark::ClobberMemory();
  };
}

// A 64x16 output from the picture.
Call Make(PvcDownscaleFn f) {
  return [f] {
    f(B().picture, Buffers::kStride, B().dst, Buffers::kStride, Buffers::kStride / 4, Buffers::kRows / 4);
    benchmark::ClobberMemory();
  };
}

// The record is cleared before each call, as the kernel demands.
Call Make(PvcBlockStatsFn f) {
  return [f] {
    PvcBlockStats stats;
    std::memset(&stats, 0, sizeof stats);
    f(B().picture + 8, Buffers::kStride, &stats);
    benchmark::DoNotOptimize(stats);
  };
}

const PvcKernelTable& CTable() {
  static const PvcKernelTable t = [] {
    PvcKernelTable c;
    PvcInitCKernels(c);
    return c;
  }();
  return t;
}

constexpr ovx::simd::Isa IsaOf(std::string_view isa) {
  return isa == "avx2" ? ovx::simd::Isa::kAvx2 : isa == "ssse3" ? ovx::simd::Isa::kSsse3 : ovx::simd::Isa::kSse2;
}

// The C forms by name, so that every row prints the form it is timed against and each form is timed once.
using AnyFn = void (*)();
template <class Fn>
std::string CFormName(Fn f, std::string_view spelled) {
#define PVC_C_FORM(f) \
  { reinterpret_cast<AnyFn>(&f), #f }
  static const std::pair<AnyFn, const char*> kForms[] = {
      PVC_C_FORM(PvcSad16x16_C),    PVC_C_FORM(PvcSad8x8_C),        PVC_C_FORM(PvcSadX3_16x16_C),
      PVC_C_FORM(PvcSadX3_8x8_C),   PVC_C_FORM(PvcSadX4_16x16_C),   PVC_C_FORM(PvcSadX4_8x8_C),
      PVC_C_FORM(PvcIntraSad8x8_C), PVC_C_FORM(PvcIntraSad16x16_C), PVC_C_FORM(PvcCopy16_C),
      PVC_C_FORM(PvcCopy8_C),       PVC_C_FORM(PvcDownscale4_C),    PVC_C_FORM(PvcBlockStats8x8_C)};
#undef PVC_C_FORM
  for (const auto& [form, name] : kForms)
    if (form == reinterpret_cast<AnyFn>(f)) return name;
  // A template instance, spelled in its row with parentheses around it.
  if (spelled.size() > 2 && spelled.front() == '(') spelled = spelled.substr(1, spelled.size() - 2);
  return std::string(spelled);
}

struct Row {
  std::string name, ref;
  Call simd, c;
};

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

}  // namespace
}  // namespace ovx_pvc

int main(int argc, char** argv) {
  using namespace ovx_pvc;
  benchmark::Initialize(&argc, argv);
  const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu();
  std::vector<Row> rows;
  std::vector<std::string> skipped;
#define PVC_BENCH_ROW(name, entry, need, isa, ...)                                                                \
  if (ovx::simd::SupportsBuild(cpu, IsaOf(#isa)))                                                                 \
    rows.push_back(Row{#name, CFormName(CTable().entry, #entry), Make(&isa::__VA_ARGS__), Make(CTable().entry)}); \
  else                                                                                                            \
    skipped.push_back(#name);
#define PVC_BENCH_EXTRA_ROW(name, ref, need, isa, ...)                                          \
  if (ovx::simd::SupportsBuild(cpu, IsaOf(#isa)))                                               \
    rows.push_back(Row{#name, CFormName(&(ref), #ref), Make(&isa::__VA_ARGS__), Make(&(ref))}); \
  else                                                                                          \
    skipped.push_back(#name);
  PVC_SIMD_ROWS(PVC_BENCH_ROW)
  PVC_EXTRA_ROWS(PVC_BENCH_EXTRA_ROW)
#undef PVC_BENCH_ROW
#undef PVC_BENCH_EXTRA_ROW
  std::map<std::string, bool> c_registered;
  for (const Row& r : rows) {
    if (!c_registered[r.ref]) {
      c_registered[r.ref] = true;
      Call call = r.c;
      benchmark::RegisterBenchmark(r.ref.c_str(), [call](benchmark::State& s) {
        for (auto _ : s) call();
      });
    }
    Call call = r.simd;
    benchmark::RegisterBenchmark(r.name.c_str(), [call](benchmark::State& s) {
      for (auto _ : s) call();
    });
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\n%-30s %-22s %10s %10s %7s\n", "row", "C form", "C ns", "row ns", "ratio");
  for (const Row& r : rows) {
    const auto s = collector.ns.find(r.name), k = collector.ns.find(r.ref);
    if (s == collector.ns.end() || k == collector.ns.end()) continue;
    std::printf("%-30s %-22s %10.1f %10.1f %7.2f\n", r.name.c_str(), r.ref.c_str(), k->second, s->second,
                k->second / s->second);
  }
  for (const auto& name : skipped) std::printf("%-30s skipped: this processor lacks a set it needs\n", name.c_str());
  benchmark::Shutdown();
  return 0;
}
