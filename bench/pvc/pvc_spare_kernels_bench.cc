// Every spare PVC row against its C form on one thread, with the ratio of the two times printed after the
// runs (above 1: the row is faster). Rows whose sets the processor lacks are listed as skipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pvc/kernels/kernel_table.h"
#include "pvc/spare/spare_kernels.h"
#include "pvc/spare/spare_rows.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_pvc {
namespace {

using Call = std::function<void()>;

// A block 1 at the family's 16-byte pitch and a candidate picture, both on 64-byte boundaries.
struct Buffers {
  static constexpr int kStride = 64;
  alignas(64) uint8_t src[16 * 16];
  // The furthest read is the fourth line-split candidate: it starts at 57 + 3 * 64 = 249, and a
  // 16x16 block from there ends at 249 + 15 * 64 + 16 = 1225, inside the 1536 bytes.
  alignas(64) uint8_t ref[24 * kStride];
  Buffers() {
    // The fixed seed gives each run of the program the same bytes.
    std::mt19937 rng(5);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    for (auto& v : ref) v = static_cast<uint8_t>(rng());
  }
};
Buffers& B() {
  static Buffers b;
  return b;
}

Call Make(PvcSadFn f) {
  return [f] { benchmark::DoNotOptimize(f(B().src, 16, B().ref, Buffers::kStride)); };
}

// The block's neighbours in a reconstruction at a 32-byte pitch (row 1, column 8), or the first bytes of the
// picture as the 8x8 edge array.
Call MakeIntra(PvcIntraSadFn f, bool edge_array) {
  return [f, edge_array] {
    int32_t scores[3];
    // One row down and eight columns in, the row above the block and the column to its left still
    // lie inside the buffer.
    f(B().src, edge_array ? B().ref : B().ref + kPvcEdgeStride + 8, scores);
    benchmark::DoNotOptimize(scores);
  };
}

// Four candidates a few samples apart in the picture, results in an aligned array.
template <int N>
Call MakeX(PvcSadXKernel<N>* f) {
  return [f] {
    // Four entries even for three candidates, which leaves room for a full 16-byte aligned store.
    alignas(16) int32_t scores[4];
    const uint8_t* r = B().ref;
    // The three- and four-candidate kernels take different numbers of arguments, so the branch for
    // the other N must not be compiled at all.
    if constexpr (N == 3) {
      f(B().src, r, r + 1, r + 2, Buffers::kStride, scores);
    } else {
      f(B().src, r, r + 1, r + 2, r + 3, Buffers::kStride, scores);
    }
    benchmark::DoNotOptimize(scores);
  };
}

// The C form of an N-candidate row: N single-block C SADs.
template <int W, int H, int N>
Call MakeXC() {
  return [] {
    int32_t scores[4];
    const uint8_t* r = B().ref;
    // Steps one sample per candidate, so the C form scores the same positions as the kernel it is
    // compared with.
    for (int k = 0; k < N; ++k) scores[k] = PvcSad_C<W, H>(B().src, 16, r + k, Buffers::kStride);
    benchmark::DoNotOptimize(scores);
  };
}

Call MakeCopy(PvcCopyFn f) {
  return [f] {
    // The destination is one byte off alignment. It lies in the shared picture, so block bytes
    // replace part of the random content there, and later rows must not count on particular
    // values.
    f(B().ref + 1, Buffers::kStride, B().src, 16, 8);
    benchmark::ClobberMemory();
  };
}

// The picture is aligned to 64 bytes and its pitch is 64, so each row of a candidate starts 7
// bytes before a cache line boundary. An 8-wide row covers offsets 57 to 64 and has its last byte
// in the next line.
constexpr int kSplitOffset = 57;

Call MakeSplit(PvcSadFn f, int) {
  return [f] { benchmark::DoNotOptimize(f(B().src, 16, B().ref + kSplitOffset, Buffers::kStride)); };
}

// Candidates lie whole rows apart, at 57, 121, 185 and 249, so that each keeps line offset 57;
// steps of one sample would change it.
template <int N>
Call MakeXSplit(PvcSadXKernel<N>* f) {
  return [f] {
    int32_t scores[4];
    const uint8_t* r = B().ref + kSplitOffset;
    if constexpr (N == 3) {
      f(B().src, r, r + Buffers::kStride, r + 2 * Buffers::kStride, Buffers::kStride, scores);
    } else {
      f(B().src, r, r + Buffers::kStride, r + 2 * Buffers::kStride, r + 3 * Buffers::kStride, Buffers::kStride, scores);
    }
    benchmark::DoNotOptimize(scores);
  };
}

template <int W, int H, int N>
Call MakeXSplitC() {
  return [] {
    int32_t scores[4];
    const uint8_t* r = B().ref + kSplitOffset;
    for (int k = 0; k < N; ++k) scores[k] = PvcSad_C<W, H>(B().src, 16, r + k * Buffers::kStride, Buffers::kStride);
    benchmark::DoNotOptimize(scores);
  };
}

// Takes the namespace name that the row macros turn into a string. A name not listed here counts
// as SSE2.
constexpr ovx::simd::Isa IsaOf(std::string_view isa) {
  using ovx::simd::Isa;
  return isa == "avx512"  ? Isa::kAvx512
         : isa == "avx2"  ? Isa::kAvx2
         : isa == "ssse3" ? Isa::kSsse3
         : isa == "sse3"  ? Isa::kSse3
                          : Isa::kSse2;
}

// The ref string is both the label of the C form in the table and the key by which its timing is
// shared, so rows with equal ref must have the same C work.
struct Row {
  std::string name, ref;
  Call simd, c;
};

// Keeps the time per iteration of each run by name while still printing the usual console lines.
// No benchmark here sets a unit, so the times are in the library's default, nanoseconds.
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

// The row macros first fill the list, then each row and its C form are registered, all are run
// through the collector, and the table is printed from the collected times.
int main(int argc, char** argv) {
  using namespace ovx_pvc;
  benchmark::Initialize(&argc, argv);
  const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu();
  std::vector<Row> rows;
  std::vector<std::string> skipped;
// The processor is checked before the row is added, so a kernel whose instructions it lacks is
// never called; running one would stop the program with an illegal instruction.
#define PVC_BENCH_SPARE(name, ref, isa, layout)                     \
  if (ovx::simd::SupportsBuild(cpu, IsaOf(#isa)))                   \
    rows.push_back(Row{#name, #ref, Make(&isa::name), Make(&ref)}); \
  else                                                              \
    skipped.push_back(#name);
  PVC_SPARE_SAD_ROWS(PVC_BENCH_SPARE)
#undef PVC_BENCH_SPARE
#define PVC_BENCH_SPARE_X(name, w, h, n, isa, form)                                                       \
  if (ovx::simd::SupportsBuild(cpu, IsaOf(#isa)))                                                         \
    rows.push_back(Row{#name, "PvcSad_C<" #w ", " #h "> x" #n, MakeX<n>(&isa::name), MakeXC<w, h, n>()}); \
  else                                                                                                    \
    skipped.push_back(#name);
  PVC_SPARE_SADX_ROWS(PVC_BENCH_SPARE_X)
  PVC_SPARE_SADX_AVX512_ROWS(PVC_BENCH_SPARE_X)
#undef PVC_BENCH_SPARE_X
#define PVC_BENCH_SPARE_INTRA(name, ref, n, isa, from)                                                                \
  if (ovx::simd::SupportsBuild(cpu, IsaOf(#isa)))                                                                     \
    rows.push_back(Row{#name, #ref, MakeIntra(&isa::name, from == kEdgeArray), MakeIntra(&ref, from == kEdgeArray)}); \
  else                                                                                                                \
    skipped.push_back(#name);
  PVC_SPARE_INTRA_ROWS(PVC_BENCH_SPARE_INTRA)
#undef PVC_BENCH_SPARE_INTRA
  rows.push_back(Row{"PvcCopy4xN_Mmx", "PvcCopy4_C", MakeCopy(&sse2::PvcCopy4xN_Mmx), MakeCopy(&PvcCopy4_C)});
  // The line-split rows on candidates at line offset 57 (every 16-wide and 8-wide piece crosses), the
  // picture's pitch a multiple of 16.
#define PVC_BENCH_SPARE_CACHE(name, w, h, line, isa, split, plain)                                                   \
  if (ovx::simd::SupportsBuild(cpu, IsaOf(#isa)))                                                                    \
    rows.push_back(Row{#name, "PvcSad_C<" #w ", " #h ">", MakeSplit(&isa::name, w), MakeSplit(&PvcSad_C<w, h>, w)}); \
  else                                                                                                               \
    skipped.push_back(#name);
  PVC_SPARE_SAD_CACHE_ROWS(PVC_BENCH_SPARE_CACHE)
#undef PVC_BENCH_SPARE_CACHE
#define PVC_BENCH_SPARE_X_CACHE(name, w, h, n, line, isa, split, plain)                                             \
  if (ovx::simd::SupportsBuild(cpu, IsaOf(#isa)))                                                                   \
    rows.push_back(Row{#name, "PvcSad_C<" #w ", " #h "> x" #n, MakeXSplit<n>(&isa::name), MakeXSplitC<w, h, n>()}); \
  else                                                                                                              \
    skipped.push_back(#name);
  PVC_SPARE_SADX_CACHE_ROWS(PVC_BENCH_SPARE_X_CACHE)
#undef PVC_BENCH_SPARE_X_CACHE
  std::map<std::string, bool> c_registered;
  for (const Row& r : rows) {
    // Several rows can name the same C form. Looking up a new name inserts false, so the form is
    // registered at its first row and later rows reuse its time.
    if (!c_registered[r.ref]) {
      c_registered[r.ref] = true;
      Call call = r.c;
      benchmark::RegisterBenchmark(("C/" + r.ref).c_str(), [call](benchmark::State& s) {
        for (auto _ : s) call();
      });
    }
    // The lambda holds its own copy of the callable, so it does not depend on the loop variable
    // when the runs start later.
    Call call = r.simd;
    benchmark::RegisterBenchmark(r.name.c_str(), [call](benchmark::State& s) {
      for (auto _ : s) call();
    });
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\n%-28s %-24s %10s %10s %7s\n", "row", "C form", "C ns", "row ns", "ratio");
  for (const Row& r : rows) {
    const auto s = collector.ns.find(r.name), k = collector.ns.find("C/" + r.ref);
    // A filter on the command line can leave out a row or its C form; without both times there is
    // no ratio, so the row is passed over.
    if (s == collector.ns.end() || k == collector.ns.end()) continue;
    // C time over row time: 40 ns against 10 ns prints 4.00.
    std::printf("%-28s %-24s %10.1f %10.1f %7.2f\n", r.name.c_str(), r.ref.c_str(), k->second, s->second,
                k->second / s->second);
  }
  for (const auto& name : skipped) std::printf("%-28s skipped: this processor lacks a set it needs\n", name.c_str());
  benchmark::Shutdown();
  return 0;
}
