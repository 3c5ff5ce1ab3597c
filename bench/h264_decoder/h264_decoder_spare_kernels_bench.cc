// Every spare decoder row against its C form on one thread, with the ratio of the two times printed after the
// runs (above 1: the row is faster). Rows whose sets the processor lacks are listed as skipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "h264_decoder/kernels/dsp.h"
#include "h264_decoder/spare/spare_kernels.h"
#include "h264_decoder/spare/spare_rows.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264d {
namespace {

using Call = std::function<void()>;

// Picture memory shared through B(): 24 rows of 64 bytes each for source and destination, aligned
// to 64 bytes. The seed is fixed and src is filled before dst, so a run starts from the same bytes
// as the one before it; changing a size or the fill order changes the samples the filters see.
struct Buffers {
  static constexpr int kStride = 64;
  alignas(64) uint8_t src[24 * kStride];
  alignas(64) uint8_t dst[24 * kStride];
  Buffers() {
    std::mt19937 rng(5);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    for (auto& v : dst) v = static_cast<uint8_t>(rng());
  }
};
Buffers& B() {
  static Buffers b;
  return b;
}

// One block of 8 rows through each of the three width-8 paths: full-sample, one- and two-dimensional.
Call MakeChroma(ChromaAvgFn f) {
  // With src aligned to 64, the offset of 3 makes the source unaligned, so the cost of unaligned
  // loads is part of the time. One call does three blocks, and the printed time is for the three
  // together. The last two arguments are the fractions in eighths of a sample.
  return [f] {
    f(B().dst, B().src + 3, Buffers::kStride, 8, 0, 0);
    f(B().dst, B().src + 3, Buffers::kStride, 8, 3, 0);
    f(B().dst, B().src + 3, Buffers::kStride, 8, 3, 5);
    benchmark::DoNotOptimize(B().dst);
  };
}

// A block at row 1 of the 32-byte-stride buffer.
Call MakeDc(void (*f)(uint8_t*, int32_t)) {
  return [f] {
    f(B().dst + kDcFillStride, 1000);
    benchmark::DoNotOptimize(B().dst);
  };
}
// For kernels that take no value; the type of the function pointer picks the overload. The C side
// comes through DcC, which has a value parameter for every operation, and so uses the overload
// above.
Call MakeDc(void (*f)(uint8_t*)) {
  return [f] {
    f(B().dst + kDcFillStride);
    benchmark::DoNotOptimize(B().dst);
  };
}
// Gives the C fills one signature, so that a row can name its C form by the operation alone; the
// top form ignores arg. An operation not listed here would compile to an empty function, so a new
// one needs its own line.
template <DcFillOp kOp>
void DcC(uint8_t* dst, int32_t arg) {
  if constexpr (kOp == kDcCore) AvcDecIntraDcCore16x16_C(dst, arg);
  if constexpr (kOp == kDcTop) AvcDecIntraDcTop16x16_C(dst);
  if constexpr (kOp == kDcFill) AvcDecIntraDcFill16x16_C(dst, arg);
}

// A macroblock's residual: luma blocks alternately coded, DC-only and empty; chroma likewise.
struct Residual {
  AvcDecMbCoeffs coef = {};
  AvcDecNnzCounts nnz = {};
  AvcDecBlockOffsets offsets = {};
  Residual() {
    std::mt19937 rng(7);
    for (int b = 0; b < 36; ++b) {
      const int n = b % 16;
      // A chroma plane has four 4x4 blocks, 16 to 19 for the first and 32 to 35 for the second.
      // The indices between them keep zero offsets, coefficients and counts.
      if (b >= 20 && b < 32) continue;
      // The bits of n interleave column and row: bits 0 and 2 give x, bits 1 and 3 give y, in
      // units of 4 samples. Block 13 (binary 1101) has x = 12 and y = 8, so its offset is 8 * 64 +
      // 12 = 524. This stands before the test for empty blocks, so those have valid offsets too.
      offsets[b] = 4 * (((n >> 1) & 1) + 2 * ((n >> 3) & 1)) * Buffers::kStride + 4 * ((n & 1) + 2 * ((n >> 2) & 1));
      int16_t* c = coef + 16 * b;  // luma from 0, the chroma planes from 256 and 512
      // 0 is empty, 1 is DC-only, 2 is coded: block 0 is empty, block 1 has a DC alone, block 2
      // has DC and AC.
      const int kind = b % 3;
      if (kind == 0) continue;
      c[0] = static_cast<int16_t>(static_cast<int>(rng() % 400) - 200);
      nnz[AvcDecNnzPos[b]] = 1;
      if (kind == 2) {
        for (int k = 1; k < 16; k += 3) c[k] = static_cast<int16_t>(static_cast<int>(rng() % 200) - 100);
        // The DC and the five positions 1, 4, 7, 10 and 13 written above.
        nnz[AvcDecNnzPos[b]] = 6;
      }
    }
  }
};
Residual& R() {
  static Residual r;
  return r;
}

Call MakeIdctDc(IdctDcAddFn f) {
  return [f] {
    // Block 1, which is DC-only (1 % 3 == 1). A change to the pattern in Residual must keep it so.
    f(B().dst, R().coef + 16, Buffers::kStride);
    benchmark::DoNotOptimize(B().dst);
  };
}
Call MakeIdctMb(IdctMbFn f) {
  return [f] {
    f(B().dst, R().offsets, R().coef, Buffers::kStride, R().nnz);
    benchmark::DoNotOptimize(B().dst);
  };
}
Call MakeIdctChroma(IdctChromaFn f) {
  return [f] {
    // The two 8x8 planes lie side by side in dst. Chroma offsets reach x = 4 and y = 4, so a
    // plane's blocks stay within its 8 columns.
    AvcDecPlanePtrs planes = {B().dst, B().dst + 8};
    f(planes, R().offsets, R().coef, Buffers::kStride, R().nnz);
    benchmark::DoNotOptimize(B().dst);
  };
}

Call MakeLumaDc(LumaDcDequantFn f) {
  return [f] {
    static int16_t out[256];
    // The input is the 16 coefficients of block 1, a DC followed by zeros. The output has room for
    // 16 blocks of 16 coefficients.
    f(out, R().coef + 16, 3000);
    benchmark::DoNotOptimize(out);
  };
}

// The four 8x8 blocks: coded, DC-only, coded, empty.
struct Residual8 {
  alignas(16) int16_t coef[256] = {};
  uint8_t nnz[40] = {};
  // One entry in four is used, at the first 4x4 index of each 8x8 block: 0, 4, 8 and 12.
  int32_t offsets[16] = {0, 0, 0, 0, 8, 0, 0, 0, 8 * Buffers::kStride, 0, 0, 0, 8 * Buffers::kStride + 8};
  Residual8() {
    std::mt19937 rng(8);
    // Blocks 0 and 2 get the same values, from one draw per position.
    for (int k = 0; k < 64; k += 3) coef[k] = coef[128 + k] = static_cast<int16_t>(static_cast<int>(rng() % 400) - 200);
    coef[64] = 300;
    // Positions 12, 14 and 28 hold the counts of blocks 0, 1 and 2; the fourth block's count stays
    // 0.
    nnz[12] = 20;
    nnz[14] = 1;
    nnz[28] = 20;
  }
};
Residual8& R8() {
  static Residual8 r;
  return r;
}
Call MakeIdct8(Idct8Fn f) {
  return [f] {
    f(B().dst, R8().coef, Buffers::kStride);
    benchmark::DoNotOptimize(B().dst);
  };
}
Call MakeIdct8Mb(Idct8MbFn f) {
  return [f] {
    f(B().dst, R8().offsets, R8().coef, Buffers::kStride, R8().nnz);
    benchmark::DoNotOptimize(B().dst);
  };
}

// An edge at row 8, column 16 of the picture, in the middle of the filters' ranges.
const int8_t kTc0[4] = {2, 5, -1, 9};
// The pointer type chooses between this and the strong overload; the edge argument is not used.
// Sixteen lines down from row 8 end at row 23, the last of the buffer. The negative entry of kTc0
// marks a group of four lines to be left unfiltered, so the skip path is timed too.
Call MakeDeblock(DeblockNormalFn f, DeblockEdge) {
  return [f] {
    f(B().src + 8 * Buffers::kStride + 16, Buffers::kStride, 40, 12, kTc0);
    benchmark::DoNotOptimize(B().src);
  };
}
Call MakeDeblock(DeblockStrongFn f, DeblockEdge) {
  return [f] {
    f(B().src + 8 * Buffers::kStride + 16, Buffers::kStride, 40, 12);
    benchmark::DoNotOptimize(B().src);
  };
}
// The two filters have different signatures, so the return type depends on F. This needs `if
// constexpr`: with a plain `if` the two returns would deduce different types and not compile.
template <DeblockFilter F, DeblockEdge E, int kLanes>
auto DeblockC() {
  if constexpr (F == kDeblockStrong)
    return &AvcDecDeblockLumaBs4_C<E, kLanes>;
  else
    return &AvcDecDeblockLuma_C<E, kLanes>;
}

// isa is the row's namespace name turned into a string by the macros in main. SSE2 is required for
// any row, and 3DNow! as well for the amd3dnow ones.
bool Runs(const ovx_engine::CpuInfo& cpu, std::string_view isa) {
  return (avcd_cpu_detect(cpu) & AVCD_CPU_SSE2) != 0 && (isa != "amd3dnow" || cpu.amd3dnow);
}

// ref is both the printed name of the C form and the key by which rows share one C timing, so
// equal refs must mean the same C call.
struct Row {
  std::string name, ref;
  Call simd, c;
};

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Keyed by full benchmark name; a later run of the same name overwrites the earlier one. The
    // base class call below keeps the usual console output.
    for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

}  // namespace
}  // namespace ovx_h264d

int main(int argc, char** argv) {
  using namespace ovx_h264d;
  benchmark::Initialize(&argc, argv);
  const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu();
  std::vector<Row> rows;
  std::vector<std::string> skipped;
// The row list calls this macro once per row. isa serves twice: as text for Runs and as the
// namespace that holds the kernel.
#define H264D_BENCH_CHROMA(name, ref, w, isa)                                   \
  if (Runs(cpu, #isa))                                                          \
    rows.push_back(Row{#name, #ref, MakeChroma(&isa::name), MakeChroma(&ref)}); \
  else                                                                          \
    skipped.push_back(#name);
  H264D_SPARE_CHROMA_AVG_ROWS(H264D_BENCH_CHROMA)
#undef H264D_BENCH_CHROMA
#define H264D_BENCH_DC(name, op, isa, aligned)                                        \
  if (Runs(cpu, #isa))                                                                \
    rows.push_back(Row{#name, "DcC<" #op ">", MakeDc(&isa::name), MakeDc(&DcC<op>)}); \
  else                                                                                \
    skipped.push_back(#name);
  H264D_SPARE_DC_FILL_ROWS(H264D_BENCH_DC)
#undef H264D_BENCH_DC
#define H264D_BENCH_IDCT_DC(name, ref, n, isa) \
  rows.push_back(Row{#name, #ref, MakeIdctDc(&isa::name), MakeIdctDc(&ref)});
  H264D_SPARE_IDCT_DC_ROWS(H264D_BENCH_IDCT_DC)
#undef H264D_BENCH_IDCT_DC
#define H264D_BENCH_IDCT_MB(name, rule, isa) \
  rows.push_back(                            \
      Row{#name, "AvcDecIdctAdd4x4Mb_C<" #rule ">", MakeIdctMb(&isa::name), MakeIdctMb(&AvcDecIdctAdd4x4Mb_C<rule>)});
  H264D_SPARE_IDCT_MB_ROWS(H264D_BENCH_IDCT_MB)
#undef H264D_BENCH_IDCT_MB
#define H264D_BENCH_IDCT_CHROMA(name, rule, isa)                                               \
  rows.push_back(Row{#name, "AvcDecIdctAdd4x4Chroma_C<" #rule ">", MakeIdctChroma(&isa::name), \
                     MakeIdctChroma(&AvcDecIdctAdd4x4Chroma_C<rule>)});
  H264D_SPARE_IDCT_CHROMA_ROWS(H264D_BENCH_IDCT_CHROMA)
#undef H264D_BENCH_IDCT_CHROMA
#define H264D_BENCH_LUMA_DC(name, isa) \
  rows.push_back(Row{#name, "AvcDecLumaDcDequant_C", MakeLumaDc(&isa::name), MakeLumaDc(&AvcDecLumaDcDequant_C)});
  H264D_SPARE_LUMA_DC_ROWS(H264D_BENCH_LUMA_DC)
#undef H264D_BENCH_LUMA_DC
#define H264D_BENCH_IDCT8(name, isa) \
  rows.push_back(Row{#name, "AvcDecIdctAdd8x8_C", MakeIdct8(&isa::name), MakeIdct8(&AvcDecIdctAdd8x8_C)});
  H264D_SPARE_IDCT8_ROWS(H264D_BENCH_IDCT8)
#undef H264D_BENCH_IDCT8
#define H264D_BENCH_IDCT8_MB(name, rule, isa, aligned)                                  \
  rows.push_back(Row{#name, "AvcDecIdctAdd8x8Mb_C<" #rule ">", MakeIdct8Mb(&isa::name), \
                     MakeIdct8Mb(&AvcDecIdctAdd8x8Mb_C<rule>)});
  H264D_SPARE_IDCT8_MB_ROWS(H264D_BENCH_IDCT8_MB)
#undef H264D_BENCH_IDCT8_MB
#define H264D_BENCH_DEBLOCK(name, filter, edge, lanes, isa, aligned)                                       \
  rows.push_back(Row{#name, "DeblockC<" #filter ", " #edge ", " #lanes ">", MakeDeblock(&isa::name, edge), \
                     MakeDeblock(DeblockC<filter, edge, lanes>(), edge)});
  H264D_SPARE_DEBLOCK_ROWS(H264D_BENCH_DEBLOCK)
#undef H264D_BENCH_DEBLOCK
  std::map<std::string, bool> c_registered;
  for (const Row& r : rows) {
    // Looking up a new ref inserts false, so a C form is registered once, just before the first
    // row that uses it.
    if (!c_registered[r.ref]) {
      c_registered[r.ref] = true;
      // Copied into the closure, since the benchmarks run after this loop has ended and its locals
      // are gone.
      Call call = r.c;
      benchmark::RegisterBenchmark(("C/" + r.ref).c_str(), [call](benchmark::State& s) {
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
  std::printf("\n%-34s %-40s %9s %9s %7s\n", "row", "C form", "C ns", "row ns", "ratio");
  for (const Row& r : rows) {
    const auto s = collector.ns.find(r.name), k = collector.ns.find("C/" + r.ref);
    // A row or C form left out by a benchmark filter has no time, so no ratio can be given.
    if (s == collector.ns.end() || k == collector.ns.end()) continue;
    // C time over row time: 120 ns against 40 ns prints 3.00.
    std::printf("%-34s %-40s %9.1f %9.1f %7.2f\n", r.name.c_str(), r.ref.c_str(), k->second, s->second,
                k->second / s->second);
  }
  for (const auto& name : skipped) std::printf("%-34s skipped: this processor lacks a set it needs\n", name.c_str());
  benchmark::Shutdown();
  return 0;
}
