// Every spare encoder row against its C form on one thread, with the ratio of the two times printed after the
// runs (above 1: the row is faster). Rows whose sets the processor lacks are listed as skipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/spare/spare_coeff_kernels.h"
#include "h264_encoder/spare/spare_hadamard_kernels.h"
#include "h264_encoder/spare/spare_intra_kernels.h"
#include "h264_encoder/spare/spare_kernels.h"
#include "h264_encoder/spare/spare_metric_kernels.h"
#include "h264_encoder/spare/spare_rows.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264e {
namespace {

using Call = std::function<void()>;

// One look-ahead row of 8x8 blocks of a 1920-wide picture: 240 elements.
constexpr int kCount = 240;
// Operands of the Q8 pack and unpack kernels. Pack turns values into fixed and unpack turns fixed
// into out, so an unpack run reads either the constructor's noise or what an earlier pack left
// there. The seed is constant, which gives a row and its C form the same kind of input in every
// process.
struct Buffers {
  alignas(64) float values[kCount];
  // Two bytes an element, so 480 bytes for the 240 elements.
  alignas(64) uint8_t fixed[2 * kCount];
  alignas(64) float out[kCount];
  Buffers() {
    std::mt19937 rng(3);
    for (auto& v : values) v = std::uniform_real_distribution<float>(-128.0f, 128.0f)(rng);
    for (auto& b : fixed) b = static_cast<uint8_t>(rng());
  }
};
// A function-local static, built by the first call. For these rows that happens inside the first
// timed call, normally part of a short trial run, and later calls pay only the initialisation
// check, the same on both sides of a ratio.
Buffers& B() {
  static Buffers b;
  return b;
}

// The Make overloads are chosen by the kernel's pointer type, so a row and its C form get the same
// closure with the same operands. This needs each kernel type to be a distinct type: two aliases
// of one type would collide here. The std::function call is part of both times and pulls the ratio
// of very short kernels towards 1.
Call Make(PackQ8Fn f) {
  return [f] {
    f(B().fixed, B().values, kCount);
    // Marks the output as used, so the compiler may not treat the stores as dead.
    benchmark::DoNotOptimize(B().fixed);
  };
}
Call Make(UnpackQ8Fn f) {
  return [f] {
    f(B().out, B().fixed, kCount);
    benchmark::DoNotOptimize(B().out);
  };
}

// Whether this processor runs code built for a row's set.
bool Runs(const ovx_engine::CpuInfo& cpu, std::string_view isa) {
  using ovx::simd::Isa;
  // A name that matches none of the tests falls through to SSE2. A row built for a further set
  // needs its own case here, or it would be admitted on any SSE2 machine and could stop on an
  // illegal instruction.
  const Isa set = isa == "avx512"  ? Isa::kAvx512
                  : isa == "avx2"  ? Isa::kAvx2
                  : isa == "fma4"  ? Isa::kFma4
                  : isa == "avx"   ? Isa::kAvx
                  : isa == "ssse3" ? Isa::kSsse3
                                   : Isa::kSse2;
  return ovx::simd::SupportsBuild(cpu, set);
}
// Whether this processor has every set of a row's flag word (AVX-512 from the build check).
bool HasFlags(const ovx_engine::CpuInfo& cpu, uint32_t flags) {
  const uint32_t have =
      CpuFlagsFrom(cpu) | (ovx::simd::SupportsBuild(cpu, ovx::simd::Isa::kAvx512) ? uint32_t{CPU_AVX512} : 0u);
  // All requested bits must be present: with flags 0b110 and have 0b010 the mask gives 0b010,
  // which differs from 0b110, so the row is skipped. A flag word of 0 passes on every processor.
  return (have & flags) == flags;
}

// The look-ahead row of 240 blocks.
struct Costs {
  // One entry a block in each array. The propagate kernels write out and get the rest as inputs;
  // inter is also lent to the split kernels.
  uint16_t incoming[kCount], intra[kCount], inter[kCount], scale[kCount];
  alignas(16) int16_t out[kCount];
  float f = 0.7f;
  Costs() {
    std::mt19937 rng(6);
    for (int i = 0; i < kCount; ++i) {
      // 1 to 3000, never zero, while inter below runs from 0 to 2999 and so lies above intra in
      // some blocks and under it in others.
      intra[i] = static_cast<uint16_t>(1 + rng() % 3000);
      inter[i] = static_cast<uint16_t>(rng() % 3000);
      // At most 19999, which also fits a signed 16-bit lane.
      incoming[i] = static_cast<uint16_t>(rng() % 20000);
      scale[i] = static_cast<uint16_t>(rng() % 400);
    }
  }
};
Costs& K() {
  static Costs k;
  return k;
}
struct Vectors {
  // Two components a block, hence twice the block count.
  int16_t mvs[2 * kCount];
  int16_t amounts[kCount];
  // One group for every 8 blocks, 30 groups for the 240. kCount has to stay a multiple of 8 or the
  // division would drop the last blocks.
  alignas(32) AvcEncPropagateSplitGroup out[kCount / 8];
  Vectors() {
    std::mt19937 rng(8);
    // The remainder is made signed before 400 is taken off: a remainder of 5 gives -395 instead of
    // a wrapped unsigned value. The range is -400 to 400.
    for (auto& v : mvs) v = static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
    for (auto& v : amounts) v = static_cast<int16_t>(rng() % 20000);
  }
};
Vectors& V() {
  static Vectors v;
  return v;
}
Call MakeSplit(PropagateSplitFn f) {
  return [f] {
    // The inter costs are borrowed from the propagate operands, so changing how Costs is filled
    // also changes what the split rows are timed on.
    f(V().mvs, V().amounts, K().inter, V().out, 32, 7, kCount);
    benchmark::DoNotOptimize(V().out);
  };
}

Call MakePropagate(PropagateFn f) {
  return [f] {
    // The factor is passed by address; it lives in the static Costs, so the pointer stays valid
    // for as long as benchmarks run.
    f(K().out, K().incoming, K().intra, K().inter, K().scale, &K().f, kCount);
    benchmark::DoNotOptimize(K().out);
  };
}

// A 16-row block at 64-byte pitch, weight 45/32 with offset -7 in each kind's record, or an offset of 9.
struct Pictures {
  static constexpr int kStride = 64;
  // One row more than dst, because some sources start well into a row. The pair average at offset
  // 60 puts its second source at byte 60 + 1 + 32 = 93; its 16th row then starts at 15 * 64 + 93 =
  // 1053, past the 1024 bytes that 16 rows hold.
  alignas(64) uint8_t src[17 * kStride];
  alignas(64) uint8_t dst[16 * kStride];
  AvcEncWeightRecord mul{}, round{}, offset{};
  Pictures() {
    std::mt19937 rng(4);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    for (int i = 0; i < 8; ++i) {
      // The offset is scaled by 32 to match the factor and 16 is half of that scale, for rounding.
      // A pixel of 100 gives (4500 - 224 + 16) >> 5 = 134, against an exact 133.6.
      mul.asFactor[i] = 45, mul.asAddend[i] = -7 * 32 + 16;
      // The same weight at eight times the scale, 360/256 = 45/32, with the offset left unscaled.
      round.asFactor[i] = 45 * 8, round.asAddend[i] = -7;
    }
    mul.iLog2Denom = 5;
    // Fills bytes, not elements. The factor also has to hold 360, so an element is wider than a
    // byte, and this makes every byte of the array 9 rather than every element.
    std::memset(offset.asFactor, 9, sizeof offset.asFactor);
  }
};
Pictures& P() {
  static Pictures p;
  return p;
}
// The record is kept by pointer. Callers pass members of the static P(), which outlives the
// closure; a local record would dangle by the time the benchmarks run.
Call MakeWeight(WeightFn f, const AvcEncWeightRecord* rec) {
  return [f, rec] {
    // The source starts one byte into its 64-byte line, so its loads are unaligned while the
    // destination is aligned.
    f(P().dst, Pictures::kStride, P().src + 1, Pictures::kStride, rec, 16);
    benchmark::DoNotOptimize(P().dst);
  };
}

// 16 rows from two predictions at a 64-byte pitch: the first source 3 bytes into its line, the second 1 byte
// after it (an offset that the realign form accepts and that sends no dispatcher to a split body), or at
// offset 60 (where the 64-byte-line dispatchers of every width take the split body).
Call MakePairAvg(PairAvgFn f, int offset) {
  return [f, offset] {
    // Offset 3 puts the second source at byte 36, one byte further than the first within a 16-byte
    // unit (4 against 3). At offset 60 a 16-byte load covers bytes 60 to 75 and so crosses the
    // line boundary at 64.
    f(P().dst, Pictures::kStride, P().src + offset, Pictures::kStride, P().src + offset + 1 + Pictures::kStride / 2,
      16);
    benchmark::DoNotOptimize(P().dst);
  };
}

// An 8x8 chroma block pair at fractions (3, 5) from the 64-byte-pitch picture, at an even pair address.
Call MakeChroma(ChromaUvFn f) {
  return [f] {
    // The two 8-wide outputs lie side by side in each destination row, the second starting where
    // the first ends.
    f(P().dst, P().dst + 8, Pictures::kStride, P().src + 2, Pictures::kStride, 3, 5, 8, 8);
    benchmark::DoNotOptimize(P().dst);
  };
}

// An 8-row half-sample block two rows and eight columns into the 64-byte-pitch picture (every form's reach
// lies inside it), written to an aligned destination.
Call MakeHpel(HpelFixedFn f) {
  return [f] {
    // The six-tap half-sample filter reaches two rows above the block and three below it. Starting
    // at row 2, 8 rows need rows 0 to 12 of the 17 in src; moving the block up or making it much
    // taller would break that.
    f(P().src + 2 * Pictures::kStride + 8, Pictures::kStride, P().dst, Pictures::kStride, 8);
    benchmark::DoNotOptimize(P().dst);
  };
}
// For kernels that take their width as an argument. It also serves as the C side of the
// fixed-width rows, where the width comes from the row list.
Call MakeHpel(HpelBlockFn f, int width) {
  return [f, width] {
    f(P().src + 2 * Pictures::kStride + 8, Pictures::kStride, P().dst, Pictures::kStride, width, 8);
    benchmark::DoNotOptimize(P().dst);
  };
}

// The centre filter of a 16x8 block (17x9 for the plus-one passes) through a first and a second pass, the
// intermediate in an aligned buffer of 22 rows of 48 bytes.
struct CentreBuffer {
  // Rows of 24 values, wide enough for the 17 columns of the plus-one pass. Each timed call fills
  // the buffer in its first pass and reads it in its second, so nothing carries over from one call
  // to the next.
  alignas(64) int16_t values[22 * 24];
};
CentreBuffer& Inter() {
  static CentreBuffer b;
  return b;
}
// Both passes must agree on the 48-byte row pitch of the intermediate, and the first has to run
// before the second.
Call MakeCentre(bool plus_one) {
  return [plus_one] {
    const uint8_t* block = P().src + 2 * Pictures::kStride + 8;
    const int w = plus_one ? 17 : 16, h = plus_one ? 9 : 8;
    if (plus_one) {
      // The vertical six-tap step needs five more rows than it puts out: 14 for a height of 9, and
      // 13 for the height of 8 in the other branch.
      ssse3::AvcEncHpelCentrePass1PlusOne_Ssse3(block, Pictures::kStride, Inter().values, 48, w, h + 5);
    } else {
      // This pass makes 8 columns a call, so 16 columns take two calls, at x = 0 and x = 8. The
      // same x moves the source by bytes and the intermediate by 16-bit values.
      for (int x = 0; x < 16; x += 8)
        ssse3::AvcEncHpelCentrePass1W8_Ssse3(block + x, Pictures::kStride, Inter().values + x, 48, h + 5);
    }
    ssse3::AvcEncHpelCentrePass2_Ssse3(Inter().values, 48, P().dst, Pictures::kStride, w, h);
    benchmark::DoNotOptimize(P().dst);
  };
}
Call MakeCentreW5() {
  return [] {
    const uint8_t* block = P().src + 2 * Pictures::kStride + 8;
    // This SSE2 pass is given the address two columns left of the block, where the filter's first
    // tap lies, while the SSSE3 passes take the block's own address. The pitch of 16 bytes holds 8
    // values a row, and 14 rows serve a height of 9.
    sse2::AvcEncHpelCentrePass1W8_Sse2(block - 2, Pictures::kStride, Inter().values, 16, 14);
    sse2::AvcEncHpelCentrePass2W5_Sse2(Inter().values, 16, P().dst, Pictures::kStride, 9);
    benchmark::DoNotOptimize(P().dst);
  };
}
Call MakeCentreW4() {
  return [] {
    const uint8_t* block = P().src + 2 * Pictures::kStride + 8;
    // Neither W4 pass takes a pitch for the intermediate, so its layout is fixed between the two
    // and they can only be changed together. The first pass needs SSSE3, so the pair does too,
    // although its second pass is SSE2.
    ssse3::AvcEncHpelCentrePass1W4_Ssse3(block, Pictures::kStride, Inter().values, 13);
    sse2::AvcEncHpelCentrePass2W4_Sse2(Inter().values, P().dst, Pictures::kStride, 8);
    benchmark::DoNotOptimize(P().dst);
  };
}
// The portable filter does both passes in one call, from the same block and to the same
// destination as the pairs above. Unlike MakeHpel it takes the height, since the centre blocks are
// 8 or 9 rows tall.
Call MakeCentreC(HpelBlockFn f, int w, int h) {
  return [f, w, h] {
    f(P().src + 2 * Pictures::kStride + 8, Pictures::kStride, P().dst, Pictures::kStride, w, h);
    benchmark::DoNotOptimize(P().dst);
  };
}

// Quantised blocks as a coder meets them: mostly zero, small levels near the start.
struct Coefficients {
  alignas(64) int16_t source[64], dct[64], sparse[64], levels[16];
  alignas(64) uint32_t sum[64];
  alignas(64) uint16_t offset[64];
  alignas(16) AvcLevelRunRecord record;
  Coefficients() {
    std::mt19937 rng(9);
    for (int i = 0; i < 64; ++i) {
      source[i] = static_cast<int16_t>(static_cast<int>(rng() % 400) - 200);
      // The chance of a nonzero value falls from 1 in 4 at the start to 1 in 19 at index 63, and
      // each one is +1 or -1.
      sparse[i] = rng() % (4 + i / 4) == 0 ? static_cast<int16_t>(rng() % 2 ? 1 : -1) : 0;
      offset[i] = static_cast<uint16_t>(rng() % 40);
      sum[i] = 0;
    }
    // Nonzero draws thin out from 1 in 2 to 1 in 9. The subtraction is unsigned and the narrowing
    // brings it back into range: 1 - 4 wraps and becomes -3. A draw of 4 gives 0, so a chosen
    // position can still end up empty.
    for (int i = 0; i < 16; ++i) levels[i] = rng() % (2 + i / 2) == 0 ? static_cast<int16_t>(rng() % 9 - 4) : 0;
    // Makes the block that starts at index 0 hold at least one level, whatever was drawn.
    levels[0] = 3;
  }
};
Coefficients& Q() {
  static Coefficients k;
  return k;
}
Call Make(DenoiseDctFn f) {
  return [f] {
    // The kernel works in place on dct, so each call starts from a fresh copy; without it the
    // second call would get the output of the first. The copy is timed on both sides. The sums are
    // not reset between calls.
    std::memcpy(Q().dct, Q().source, sizeof Q().dct);
    f(Q().dct, Q().sum, Q().offset, 64);
    benchmark::DoNotOptimize(Q().dct);
  };
}
Call Make(DecimateScoreFn f) {
  return [f] { benchmark::DoNotOptimize(f(Q().sparse)); };
}
Call Make(CoeffLevelRunFn f, int n) {
  return [f, n] {
    // The 15-coefficient form starts at index 1, leaving out the first coefficient; the other
    // sizes start at index 0. The return value is kept by DoNotOptimize and the record written
    // through the pointer by the clobber after it.
    benchmark::DoNotOptimize(f(n == 15 ? Q().levels + 1 : Q().levels, &Q().record));
    benchmark::ClobberMemory();
  };
}

// Block metrics: an 8x16 pair of picture areas, two rows of SSIM records, one search row of 64 candidates.
struct Metrics {
  // Both areas are 16 rows at a pitch of 32 bytes.
  alignas(64) uint8_t a[16 * 32], b[16 * 32];
  alignas(16) SsimRecord sums[2], upper[5], lower[5];
  alignas(16) int32_t encoded[4];
  // The search reads the plane at the candidate and 72 entries on. For the last of 64 candidates
  // that is entry 63 + 72 = 135, well inside the 256.
  uint16_t plane[2 * 128], costs[128];
  alignas(16) uint16_t list[256];
  Metrics() {
    std::mt19937 rng(12);
    // Each pixel of b is that of a plus 0 to 8, modulo 256, so the two pictures are close except
    // where the sum wraps past 255.
    for (int i = 0; i < 16 * 32; ++i) a[i] = static_cast<uint8_t>(rng()), b[i] = static_cast<uint8_t>(a[i] + rng() % 9);
    for (int k = 0; k < 5; ++k)
      upper[k] = lower[k] = {.sum1 = static_cast<int32_t>(rng() % 4000),
                             .sum2 = static_cast<int32_t>(rng() % 4000),
                             .sumSq = static_cast<int32_t>(rng() % 900000),
                             .sumProd = static_cast<int32_t>(rng() % 900000)};
    for (auto& p : plane) p = static_cast<uint16_t>(rng() % 16000);
    for (auto& c : costs) c = static_cast<uint16_t>(rng() % 300);
    for (auto& e : encoded) e = static_cast<int32_t>(rng() % 16000);
  }
};
Metrics& M() {
  static Metrics m;
  return m;
}
Call Make(SsimCoreFn f) {
  return [f] {
    f(M().a, 32, M().b, 32, M().sums);
    benchmark::DoNotOptimize(M().sums);
  };
}
Call Make(SsimEndFn f) {
  return [f] { benchmark::DoNotOptimize(f(M().upper, M().lower, 4)); };
}
Call Make(AsdFn f) {
  // 16 rows at this pitch use up the whole of both buffers, so the height cannot grow without
  // enlarging them.
  return [f] { benchmark::DoNotOptimize(f(M().a, 32, M().b, 32, 16)); };
}
Call Make(AdsFn f) {
  return [f] {
    // The kernel gives back a value and also fills the candidate list, so both the result and
    // memory have to be kept alive.
    benchmark::DoNotOptimize(f(M().encoded, M().plane, 72, M().costs, M().list, 64, 20000));
    benchmark::ClobberMemory();
  };
}

// The SATD and SA8D rows share this pointer type and so this closure. Blocks of up to 16 rows fit
// the buffers.
Call Make(HadamardCostFn f) {
  return [f] { benchmark::DoNotOptimize(f(M().a, 32, M().b, 32)); };
}
Call Make(HadamardAcFn f) {
  return [f] { benchmark::DoNotOptimize(f(M().a, 32)); };
}

Call Make(IntraSadX9Fn f) {
  return [f] {
    // These statics belong to the lambda, so the row and its C form use the very same buffers and
    // alignment. The edge is refilled in each timed call from bytes of b that stay constant, at
    // equal cost to both sides.
    alignas(16) static uint8_t edge[48];
    alignas(16) static uint16_t costs[16];
    static uint8_t rec[32 * 8];
    static const uint16_t bits[9] = {3, 5, 5, 7, 7, 7, 7, 7, 7};
    for (int i = 0; i < 48; ++i) edge[i] = M().b[i];
    benchmark::DoNotOptimize(f(M().a, rec, edge, bits, costs));
    benchmark::ClobberMemory();
  };
}

// The name is the benchmark's name. The ref is the label of the C form and also the key under
// which its time is shared, so it has to spell out whatever changes the C work, as "@16x8" and
// "@17x8" do.
struct Row {
  std::string name, ref;
  Call simd, c;
};

// Prints as the console reporter does and keeps the times by name for the closing table.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Runs of the same name overwrite each other, so with repetitions the last one stays. No
    // benchmark here sets a time unit, so the figures are in the library's default, nanoseconds,
    // as the table's headings say.
    for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

}  // namespace
}  // namespace ovx_h264e

// Lists the rows this processor can run, registers them with their C forms, runs them and prints
// the ratios from the collected times.
int main(int argc, char** argv) {
  using namespace ovx_h264e;
  // Comes first so that the library takes its own flags before anything is registered or run.
  benchmark::Initialize(&argc, argv);
  const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu();
  std::vector<Row> rows;
  std::vector<std::string> skipped;
// The row list expands this once for each row. The set's token is used twice: as a string for the
// processor check and as the namespace that holds the kernel. Taking the address of an unsupported
// kernel is harmless, since only rows pushed here are ever called.
#define H264E_BENCH_Q8(name, ref, group, isa, pack)                 \
  if (Runs(cpu, #isa))                                              \
    rows.push_back(Row{#name, #ref, Make(&isa::name), Make(&ref)}); \
  else                                                              \
    skipped.push_back(#name);
  H264E_SPARE_Q8_ROWS(H264E_BENCH_Q8)
#undef H264E_BENCH_Q8
#define H264E_BENCH_WEIGHT(name, w, kind, lanes, isa)                                                        \
  if (Runs(cpu, #isa))                                                                                       \
    rows.push_back(Row{#name, "AvcEncMcWeight_C<" #w ", " #kind ">",                                         \
                       MakeWeight(&isa::name, kind == kWeightMul ? &P().mul : &P().round),                   \
                       MakeWeight(&AvcEncMcWeight_C<w, kind>, kind == kWeightMul ? &P().mul : &P().round)}); \
  else                                                                                                       \
    skipped.push_back(#name);
  H264E_SPARE_WEIGHT_ROWS(H264E_BENCH_WEIGHT)
#undef H264E_BENCH_WEIGHT
#define H264E_BENCH_OFFSET(name, w, add, lanes, isa)                                                   \
  rows.push_back(Row{#name, "AvcEncMcOffset_C<" #w ", " #add ">", MakeWeight(&isa::name, &P().offset), \
                     MakeWeight(&AvcEncMcOffset_C<w, add>, &P().offset)});
  H264E_SPARE_OFFSET_ROWS(H264E_BENCH_OFFSET)
#undef H264E_BENCH_OFFSET
#define H264E_BENCH_PAIR_AVG(name, w, form, isa)                                                                 \
  if (Runs(cpu, #isa))                                                                                           \
    rows.push_back(                                                                                              \
        Row{#name, "AvcEncPairAvg_C<" #w ">", MakePairAvg(&isa::name, 3), MakePairAvg(&AvcEncPairAvg_C<w>, 3)}); \
  else                                                                                                           \
    skipped.push_back(#name);
  H264E_SPARE_PAIR_AVG_ROWS(H264E_BENCH_PAIR_AVG)
#undef H264E_BENCH_PAIR_AVG
#define H264E_BENCH_PAIR_AVG_LINE(name, w, line, split, isa)                                             \
  rows.push_back(Row{std::string(#name) + "@60", "AvcEncPairAvg_C<" #w ">", MakePairAvg(&isa::name, 60), \
                     MakePairAvg(&AvcEncPairAvg_C<w>, 60)});
  H264E_SPARE_PAIR_AVG_LINE_ROWS(H264E_BENCH_PAIR_AVG_LINE)
#undef H264E_BENCH_PAIR_AVG_LINE
#define H264E_BENCH_PROPAGATE(name, n, isa, flags)                                                                  \
  if (Runs(cpu, #isa) && HasFlags(cpu, flags))                                                                      \
    rows.push_back(                                                                                                 \
        Row{#name, "AvcEncPropagateAmount_C", MakePropagate(&isa::name), MakePropagate(&AvcEncPropagateAmount_C)}); \
  else                                                                                                              \
    skipped.push_back(#name);
  H264E_SPARE_PROPAGATE_ROWS(H264E_BENCH_PROPAGATE)
#undef H264E_BENCH_PROPAGATE
#define H264E_BENCH_SPLIT(name, isa)                                                                                 \
  if (Runs(cpu, #isa))                                                                                               \
    rows.push_back(Row{#name, "AvcEncPropagateSplit_C", MakeSplit(&isa::name), MakeSplit(&AvcEncPropagateSplit_C)}); \
  else                                                                                                               \
    skipped.push_back(#name);
  H264E_SPARE_SPLIT_ROWS(H264E_BENCH_SPLIT)
#undef H264E_BENCH_SPLIT
  DspFunctionTable portable{};
  // Must run before the chroma and half-sample rows are listed: they copy pointers out of the
  // table, and after the empty initialisation those would still be null.
  McFuncInit(portable);
#define H264E_BENCH_CHROMA(name, form, isa)                                                        \
  if (Runs(cpu, #isa))                                                                             \
    rows.push_back(Row{#name, "McChroma", MakeChroma(&isa::name), MakeChroma(portable.McChroma)}); \
  else                                                                                             \
    skipped.push_back(#name);
  H264E_SPARE_CHROMA_ROWS(H264E_BENCH_CHROMA)
#undef H264E_BENCH_CHROMA
#define H264E_BENCH_HPEL_FIXED(name, vertical, w, isa)                                              \
  rows.push_back(Row{#name "@" #w "x8", vertical ? "HpelFilterV@" #w "x8" : "HpelFilterH@" #w "x8", \
                     MakeHpel(&isa::name), MakeHpel(vertical ? portable.HpelFilterV : portable.HpelFilterH, w)});
  H264E_SPARE_HPEL_FIXED_ROWS(H264E_BENCH_HPEL_FIXED)
#undef H264E_BENCH_HPEL_FIXED
#define H264E_BENCH_HPEL(name, form, isa)                                                                           \
  if (Runs(cpu, #isa)) {                                                                                            \
    const int w = form == kHpelHorzPlusOne ? 17 : 16;                                                               \
    const HpelBlockFn c = form == kHpelVert ? portable.HpelFilterV : portable.HpelFilterH;                          \
    rows.push_back(Row{std::string(#name) + "@" + std::to_string(w) + "x8",                                         \
                       std::string(form == kHpelVert ? "HpelFilterV@" : "HpelFilterH@") + std::to_string(w) + "x8", \
                       MakeHpel(&isa::name, w), MakeHpel(c, w)});                                                   \
  } else {                                                                                                          \
    skipped.push_back(#name);                                                                                       \
  }
  H264E_SPARE_HPEL_ROWS(H264E_BENCH_HPEL)
#undef H264E_BENCH_HPEL
  // The centre passes run in pairs; each pair is timed against the portable centre filter of its block.
  rows.push_back(Row{"AvcEncHpelCentrePass1W8_Sse2+Pass2W5_Sse2@5x9", "HpelFilterC@5x9", MakeCentreW5(),
                     MakeCentreC(portable.HpelFilterC, 5, 9)});
  // Checks the whole group at once, as the first pass of all three pairs is SSSE3.
  if (Runs(cpu, "ssse3")) {
    rows.push_back(Row{"AvcEncHpelCentrePass1W8_Ssse3+Pass2_Ssse3@16x8", "HpelFilterC@16x8", MakeCentre(false),
                       MakeCentreC(portable.HpelFilterC, 16, 8)});
    rows.push_back(Row{"AvcEncHpelCentrePass1PlusOne_Ssse3+Pass2_Ssse3@17x9", "HpelFilterC@17x9", MakeCentre(true),
                       MakeCentreC(portable.HpelFilterC, 17, 9)});
    rows.push_back(Row{"AvcEncHpelCentrePass1W4_Ssse3+Pass2W4_Sse2@4x8", "HpelFilterC@4x8", MakeCentreW4(),
                       MakeCentreC(portable.HpelFilterC, 4, 8)});
  } else {
    // Kernels are listed here, not pairs, so the second pass shared by two of the pairs appears
    // once.
    skipped.push_back("AvcEncHpelCentrePass1W8_Ssse3");
    skipped.push_back("AvcEncHpelCentrePass1PlusOne_Ssse3");
    skipped.push_back("AvcEncHpelCentrePass1W4_Ssse3");
    skipped.push_back("AvcEncHpelCentrePass2_Ssse3");
  }
#define H264E_BENCH_DENOISE(name, step, isa)                                                 \
  if (Runs(cpu, #isa))                                                                       \
    rows.push_back(Row{#name, "AvcDenoiseDct_C", Make(&isa::name), Make(&AvcDenoiseDct_C)}); \
  else                                                                                       \
    skipped.push_back(#name);
  H264E_SPARE_DENOISE_ROWS(H264E_BENCH_DENOISE)
#undef H264E_BENCH_DENOISE
#define H264E_BENCH_DECIMATE(name, ref, align, isa)                 \
  if (Runs(cpu, #isa) && cpu.bmi1 && cpu.bmi2)                      \
    rows.push_back(Row{#name, #ref, Make(&isa::name), Make(&ref)}); \
  else                                                              \
    skipped.push_back(#name);
  H264E_SPARE_DECIMATE_ROWS(H264E_BENCH_DECIMATE)
#undef H264E_BENCH_DECIMATE
#define H264E_BENCH_LEVEL_RUN(name, n, form, uses_lzcnt, isa)                                                       \
  if (Runs(cpu, #isa) && (!uses_lzcnt || cpu.lzcnt))                                                                \
    rows.push_back(Row{#name, "AvcCoeffLevelRun_C<" #n ">", Make(&isa::name, n), Make(&AvcCoeffLevelRun_C<n>, n)}); \
  else                                                                                                              \
    skipped.push_back(#name);
  H264E_SPARE_LEVEL_RUN_ROWS(H264E_BENCH_LEVEL_RUN)
#undef H264E_BENCH_LEVEL_RUN
#define H264E_BENCH_METRIC(name, ref, isa)                          \
  if (Runs(cpu, #isa))                                              \
    rows.push_back(Row{#name, #ref, Make(&isa::name), Make(&ref)}); \
  else                                                              \
    skipped.push_back(#name);
#define H264E_BENCH_SSIM_CORE(name, isa) H264E_BENCH_METRIC(name, AvcSsimCore4x4x2_C, isa)
#define H264E_BENCH_SSIM_END(name, aligned_lower, isa) H264E_BENCH_METRIC(name, AvcSsimEnd4_C, isa)
#define H264E_BENCH_ASD(name, isa) H264E_BENCH_METRIC(name, AvcAsd8_C, isa)
#define H264E_BENCH_ADS(name, n_sums, group, align, builder, isa) H264E_BENCH_METRIC(name, AvcAds_C<n_sums>, isa)
  H264E_SPARE_SSIM_CORE_ROWS(H264E_BENCH_SSIM_CORE)
  H264E_SPARE_SSIM_END_ROWS(H264E_BENCH_SSIM_END)
  H264E_SPARE_ASD_ROWS(H264E_BENCH_ASD)
  H264E_SPARE_ADS_ROWS(H264E_BENCH_ADS)
#undef H264E_BENCH_ADS
#undef H264E_BENCH_ASD
#undef H264E_BENCH_SSIM_END
#undef H264E_BENCH_SSIM_CORE
#undef H264E_BENCH_METRIC
#define H264E_BENCH_HADAMARD(name, ref, isa)                        \
  if (Runs(cpu, #isa))                                              \
    rows.push_back(Row{#name, #ref, Make(&isa::name), Make(&ref)}); \
  else                                                              \
    skipped.push_back(#name);
#define H264E_BENCH_SATD(name, w, h, isa) H264E_BENCH_HADAMARD(name, (AvcSatd_C<w, h>), isa)
#define H264E_BENCH_SA8D(name, w, h, isa) H264E_BENCH_HADAMARD(name, (AvcSa8d_C<w, h>), isa)
#define H264E_BENCH_AC(name, w, h, isa) H264E_BENCH_HADAMARD(name, (AvcHadamardAc_C<w, h>), isa)
  H264E_SPARE_SATD_ROWS(H264E_BENCH_SATD)
  H264E_SPARE_SA8D_ROWS(H264E_BENCH_SA8D)
  H264E_SPARE_HADAMARD_AC_ROWS(H264E_BENCH_AC)
#undef H264E_BENCH_AC
#undef H264E_BENCH_SA8D
#undef H264E_BENCH_SATD
#undef H264E_BENCH_HADAMARD
#define H264E_BENCH_INTRA_X9(name, isa)                                                            \
  if (Runs(cpu, #isa))                                                                             \
    rows.push_back(Row{#name, "AvcIntraSadX98x8_C", Make(&isa::name), Make(&AvcIntraSadX98x8_C)}); \
  else                                                                                             \
    skipped.push_back(#name);
  H264E_SPARE_INTRA_X9_ROWS(H264E_BENCH_INTRA_X9)
#undef H264E_BENCH_INTRA_X9
  std::map<std::string, bool> c_registered;
  for (const Row& r : rows) {
    // A missing key is inserted as false, so the first row with a given ref registers the C form
    // just ahead of itself. Later rows with that ref reuse its time and their own C call is never
    // run.
    if (!c_registered[r.ref]) {
      c_registered[r.ref] = true;
      Call call = r.c;
      benchmark::RegisterBenchmark(("C/" + r.ref).c_str(), [call](benchmark::State& s) {
        for (auto _ : s) call();
      });
    }
    Call call = r.simd;
    // The name has to be the exact string looked up for the table below, and unique among the
    // rows, or one row's time would replace another's.
    benchmark::RegisterBenchmark(r.name.c_str(), [call](benchmark::State& s) {
      for (auto _ : s) call();
    });
  }
  Collector collector;
  // Passing the collector as the display reporter is what fills its map; without it the table
  // below would stay empty.
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\n%-30s %-24s %9s %9s %7s\n", "row", "C form", "C ns", "row ns", "ratio");
  for (const Row& r : rows) {
    const auto s = collector.ns.find(r.name), k = collector.ns.find("C/" + r.ref);
    // A benchmark filter may leave out a row or its C form. A ratio needs both, so such a row gets
    // no line.
    if (s == collector.ns.end() || k == collector.ns.end()) continue;
    // The C time is divided by the row's: 120 ns against 30 ns prints 4.00.
    std::printf("%-30s %-24s %9.1f %9.1f %7.2f\n", r.name.c_str(), r.ref.c_str(), k->second, s->second,
                k->second / s->second);
  }
  for (const auto& name : skipped) std::printf("%-30s skipped: this processor lacks a set it needs\n", name.c_str());
  benchmark::Shutdown();
  return 0;
}
