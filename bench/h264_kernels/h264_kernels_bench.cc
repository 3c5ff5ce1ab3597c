// Every SIMD row of the encoder's kernel list against the C kernel of its entry, on one thread, with the
// ratio of the two times printed after the runs (above 1: the row is faster). Each row that this machine's
// table installs is also set against the row it replaces: the one the same entry would hold without it,
// that is the previous row of the entry in storing order that this machine allows (the C kernel where
// there is none). Installed rows slower than that row or than C are marked. With
// --benchmark_repetitions the times are the medians of the repetitions. Rows whose sets the processor
// lacks are listed as skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/dsp/kernels_c.h"
#include "h264_encoder/dsp/simd_kernels.h"
#include "h264_encoder/dsp/simd_rows.h"
#include "h264_encoder/spare/simd_extra_rows.h"
#include "h264_encoder/spare/simd_older_rows.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h264e {
namespace {

// Buffers large enough for every kernel, filled with noise: an encode block, a reference plane with
// margins, coefficients in the encoder's range, and a picture-wide row set for the plane filter.
struct Buffers {
  Buffers() {
    std::mt19937 rng(7);
    for (auto& x : enc) x = static_cast<uint8_t>(rng());
    for (auto& x : plane) x = static_cast<uint8_t>(rng());
    for (auto& x : rec) x = static_cast<uint8_t>(rng());
    for (auto& x : mf) x = static_cast<uint16_t>(2000 + rng() % 8000);
    for (auto& x : bias) x = static_cast<uint16_t>(rng() % 6);
    for (auto& x : coeff) x = static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
    // Blocky, nearly flat content, where the edge filters have work on most lines.
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < kStride; ++x)
        smooth[y * kStride + x] = static_cast<uint8_t>(100 + ((x >> 3) & 1) * 6 + ((y >> 3) & 1) * 5 + rng() % 3);
    }
  }
  static constexpr int kStride = 1344;
  alignas(64) uint8_t enc[16 * 24];
  alignas(64) uint8_t rec[32 * 24];
  alignas(64) uint8_t dst[32 * 24];
  alignas(64) uint8_t plane[kStride * 40];
  alignas(64) uint8_t out[3][kStride * 40];
  alignas(64) uint8_t smooth[kStride * 40];
  alignas(64) int16_t coeff[256];
  alignas(64) int16_t work[256];
  alignas(64) int16_t row[kStride + 64];
  alignas(64) uint16_t mf[64], bias[64];
  const uint8_t* ref(int i) const { return plane + 8 * kStride + 16 + 3 * i; }
};
Buffers& B() {
  static Buffers b;
  return b;
}

using Call = std::function<void()>;

const DspFunctionTable& CTable() {
  static DspFunctionTable t = [] {
    DspFunctionTable c;
    InitDspTable(c, 0);
    return c;
  }();
  return t;
}

Call Make(PixelCmpFn f, const void*) {
  return [f] { benchmark::DoNotOptimize(f(B().enc, kEncStride, B().ref(0), Buffers::kStride)); };
}
Call Make(CmpX3Fn f, const void*) {
  return [f] {
    int32_t cost[4];
    f(B().enc, B().ref(0), B().ref(1), B().ref(2), Buffers::kStride, cost);
    benchmark::DoNotOptimize(cost);
  };
}
Call Make(CmpX4Fn f, const void*) {
  return [f] {
    int32_t cost[4];
    f(B().enc, B().ref(0), B().ref(1), B().ref(2), B().ref(3), Buffers::kStride, cost);
    benchmark::DoNotOptimize(cost);
  };
}
Call Make(AvgFn f, const void*) {
  return [f] {
    f(B().dst, 32, B().ref(0), Buffers::kStride, B().ref(1), Buffers::kStride, 32);
    benchmark::ClobberMemory();
  };
}
// The row-loop cores of the averages share their type with the plane interleaves.
Call MakeAvgCore(AvgCoreFn f) {
  return [f] {
    f(B().dst, 32, B().ref(0), Buffers::kStride, B().ref(1), Buffers::kStride, 40, 16);
    benchmark::ClobberMemory();
  };
}
Call Make(QuantFn f, const void*) {
  return [f] {
    std::memcpy(B().work, B().coeff, 64 * sizeof(int16_t));
    benchmark::DoNotOptimize(f(B().work, B().mf, B().bias));
  };
}
Call Make(Quant4x4x4Fn f, const void*) {
  return [f] {
    std::memcpy(B().work, B().coeff, 64 * sizeof(int16_t));
    benchmark::DoNotOptimize(f(reinterpret_cast<int16_t(*)[16]>(B().work), B().mf, B().bias));
  };
}
Call Make(QuantDcFn f, const void*) {
  return [f] {
    std::memcpy(B().work, B().coeff, 16 * sizeof(int16_t));
    benchmark::DoNotOptimize(f(B().work, 3000, 4));
  };
}
Call Make(Sub4x4DctFn f, const void*) {
  return [f] {
    f(B().work, B().enc, B().rec);
    benchmark::ClobberMemory();
  };
}
Call Make(Sub8x8DctFn f, const void*) {
  return [f] {
    f(reinterpret_cast<int16_t(*)[16]>(B().work), B().enc, B().rec);
    benchmark::ClobberMemory();
  };
}
Call Make(Add4x4IdctFn f, const void*) {
  return [f] {
    std::memcpy(B().work, B().coeff, 16 * sizeof(int16_t));
    f(B().dst, B().work);
    benchmark::ClobberMemory();
  };
}
Call Make(Add8x8IdctFn f, const void* slot) {
  const int n = slot == &CTable().Add8x8Idct ? 64 : 256;
  return [f, n] {
    std::memcpy(B().work, B().coeff, static_cast<size_t>(n) * sizeof(int16_t));
    f(B().dst, reinterpret_cast<int16_t(*)[16]>(B().work));
    benchmark::ClobberMemory();
  };
}
Call Make(ScanFn f, const void*) {
  return [f] {
    f(B().work, B().coeff);
    benchmark::ClobberMemory();
  };
}
// In place on a copy of the coefficients, so every run sees the same values.
Call Make(DcTransformFn f, const void*) {
  return [f] {
    std::memcpy(B().work, B().coeff, 16 * sizeof(int16_t));
    f(B().work);
    benchmark::ClobberMemory();
  };
}
Call Make(McChromaFn f, const void*) {
  return [f] {
    f(B().dst, B().dst + 8, 32, B().ref(0), Buffers::kStride, 3, 5, 8, 8);
    benchmark::ClobberMemory();
  };
}
Call Make(HpelFilterFn f, const void*) {
  // One macroblock row of a 1280-wide picture's planes.
  return [f] {
    const int off = 4 * Buffers::kStride + 8;
    f(B().out[0] + off, B().out[1] + off, B().out[2] + off, B().plane + off, Buffers::kStride, 1280 + 48, 16, B().row);
    benchmark::ClobberMemory();
  };
}

Call Make(DeblockFn f, const void*) {
  return [f] {
    static const int8_t tc[4] = {1, 2, 3, 4};
    f(B().smooth + 8 * Buffers::kStride + 32, Buffers::kStride, 40, 10, tc);
    benchmark::ClobberMemory();
  };
}
// The chroma plane cores share the pointer type: they take (start, b, c) and write into the block buffer.
Call Make(DeblockIntraFn f, const void* slot) {
  if (slot == reinterpret_cast<const void*>(&extra_c::ChromaPlaneCore<8>) ||
      slot == reinterpret_cast<const void*>(&extra_c::ChromaPlaneCore<16>) ||
      slot == reinterpret_cast<const void*>(&extra_c::PlaneCore16<16>)) {
    return [f] {
      f(B().rec + 33, 1000, 40, -30);
      benchmark::ClobberMemory();
    };
  }
  return [f] {
    f(B().smooth + 8 * Buffers::kStride + 32, Buffers::kStride, 40, 10);
    benchmark::ClobberMemory();
  };
}
Call Make(Dequant4x4Fn f, const void*) {
  static int32_t table[6][16];
  for (auto& row : table)
    for (auto& m : row) m = 16 * 13;
  return [f] {
    std::memcpy(B().work, B().coeff, 16 * sizeof(int16_t));
    f(B().work, table, 28);
    benchmark::ClobberMemory();
  };
}
Call Make(Dequant8x8Fn f, const void*) {
  static int32_t table[6][64];
  for (auto& row : table)
    for (auto& m : row) m = 16 * 20;
  return [f] {
    std::memcpy(B().work, B().coeff, 64 * sizeof(int16_t));
    f(B().work, table, 28);
    benchmark::ClobberMemory();
  };
}
Call Make(StoreInterleaveChromaFn f, const void*) {
  return [f] {
    f(B().out[0], Buffers::kStride, B().rec, B().rec + 16, 8);
    benchmark::ClobberMemory();
  };
}
Call Make(LoadDeinterleaveChromaFn f, const void* slot) {
  // The horizontal half-sample row kernel has the same pointer type.
  if (slot == reinterpret_cast<const void*>(&extra_c::HpelRowH)) {
    return [f] {
      f(B().out[2], B().plane + 4 * Buffers::kStride + 16, 1280);
      benchmark::ClobberMemory();
    };
  }
  return [f] {
    f(B().dst, B().ref(0), Buffers::kStride);
    benchmark::ClobberMemory();
  };
}
Call Make(DownscaleFn f, const void*) {
  // One row pair of a 1280-wide picture.
  return [f] {
    f(B().plane, B().out[0], Buffers::kStride, Buffers::kStride, 640, 1);
    benchmark::ClobberMemory();
  };
}

Call Make(IntraPredFn f, const void*) {
  return [f] {
    f(B().rec + 33);
    benchmark::ClobberMemory();
  };
}

Call Make(IntraCostX3Fn f, const void*) {
  return [f] {
    int32_t cost[3];
    f(B().enc, B().rec + 33, cost);
    benchmark::DoNotOptimize(cost);
    benchmark::ClobberMemory();
  };
}
Call Make(IntraCostX3_8x8Fn f, const void*) {
  static const IntraEdge8x8 edge = [] {
    IntraEdge8x8 e;
    std::memcpy(e.b, B().rec, sizeof e.b);
    return e;
  }();
  return [f] {
    int32_t cost[3];
    f(B().enc, &edge, cost);
    benchmark::DoNotOptimize(cost);
  };
}
Call Make(AddIdctDcFn f, const void*) {
  return [f] {
    f(B().dst, B().coeff);
    benchmark::ClobberMemory();
  };
}
Call Make(SubDctStripFn f, const void*) {
  return [f] {
    f(reinterpret_cast<int16_t(*)[16]>(B().work), reinterpret_cast<int16_t(*)[16]>(B().work + 32), B().enc, B().rec);
    benchmark::ClobberMemory();
  };
}
Call Make(Ssim4x4x2Fn f, const void*) {
  return [f] {
    ovx::simd::SsimRecord sums[2];
    f(B().ref(0), Buffers::kStride, B().ref(1), Buffers::kStride, sums);
    benchmark::DoNotOptimize(sums);
  };
}
Call Make(ChromaDiffSumsFn f, const void*) {
  return [f] {
    int32_t sums[2];
    f(B().enc, B().rec, 16, sums);
    benchmark::DoNotOptimize(sums);
  };
}
Call Make(SsdChromaVarFn f, const void*) {
  return [f] {
    int32_t ssd[2];
    benchmark::DoNotOptimize(f(B().enc, B().rec, ssd));
    benchmark::DoNotOptimize(ssd);
  };
}
Call Make(VarFn f, const void*) {
  return [f] { benchmark::DoNotOptimize(f(B().plane, Buffers::kStride)); };
}
Call Make(extra_c::IntraSatdX9CoreFn f, const void*) {
  return [f] {
    int32_t satd[2];
    f(B().ref(0), B().ref(1), B().enc, satd);
    benchmark::DoNotOptimize(satd);
  };
}
Call Make(extra_c::IntraSatdX9FinishFn f, const void*) {
  return [f] {
    alignas(16) static const auto kDiff = [] {
      std::array<int16_t, 32> d{};
      for (int i = 0; i < 32; ++i) d[static_cast<size_t>(i)] = static_cast<int16_t>((i * 37) % 511 - 255);
      return d;
    }();
    int32_t satd[2];
    f(kDiff.data(), satd);
    benchmark::DoNotOptimize(satd);
  };
}
// The four rows of one 8x8 block's combining step.
Call Make(HadamardAcCombineRowFn f, const void*) {
  return [f] {
    const auto* q = reinterpret_cast<const int16_t(*)[16]>(B().coeff);
    int32_t sum = 0;
    for (int row = 0; row < 4; ++row) sum += f(q, row);
    benchmark::DoNotOptimize(sum);
  };
}
Call Make(extra_c::SourceHadamard4x4Fn f, const void*) {
  return [f] {
    int16_t coef[16];
    f(B().enc, coef);
    benchmark::DoNotOptimize(coef);
  };
}
// The 4x4 core of the AC energies.
Call Make(int (*f)(const uint8_t*, ptrdiff_t), const void*) {
  return [f] { benchmark::DoNotOptimize(f(B().plane, Buffers::kStride)); };
}
Call Make(CopyFn f, const void*) {
  return [f] {
    f(B().dst, kRecStride, B().ref(0), Buffers::kStride, 16);
    benchmark::ClobberMemory();
  };
}
Call Make(VsadFn f, const void*) {
  return [f] { benchmark::DoNotOptimize(f(B().plane, Buffers::kStride, 16)); };
}
Call Make(SsdNv12Fn f, const void*) {
  // One 8-row strip of a 1280-wide interleaved chroma plane.
  return [f] {
    uint64_t u, v;
    f(B().plane, Buffers::kStride, B().smooth, Buffers::kStride, 640, 8, &u, &v);
    benchmark::DoNotOptimize(u);
    benchmark::DoNotOptimize(v);
  };
}
Call Make(LastCoeffFn f, const void* slot) {
  // Blocks of the entry's size whose last level lies anywhere in the block, evenly, with sparse levels
  // before it; the calls take them in turn. The size comes from the entry of the table or, for the rows
  // that no table installs, from their C form.
  const LastCoeffFn* entries = CTable().LastCoeffByCat;
  const auto* entry = static_cast<const LastCoeffFn*>(slot);
  constexpr int kLevels[6] = {16, 15, 16, 4, 15, 64};
  int n = 16;
  if (entry >= entries && entry < entries + 6) {
    n = kLevels[entry - entries];
  } else {
    const auto c = reinterpret_cast<LastCoeffFn>(const_cast<void*>(slot));
    n = c == &extra_c::LastCoeff<4>    ? 4
        : c == &extra_c::LastCoeff<8>  ? 8
        : c == &extra_c::LastCoeff<15> ? 15
        : c == &extra_c::LastCoeff<64> ? 64
                                       : 16;
  }
  std::mt19937 rng(11);
  std::vector<std::vector<int16_t>> blocks(16, std::vector<int16_t>(64));
  for (size_t k = 0; k < blocks.size(); ++k) {
    const int last = static_cast<int>(k * n / blocks.size());
    for (int i = 0; i < last; ++i) blocks[k][i] = rng() % 3 ? 0 : static_cast<int16_t>(1 + rng() % 4);
    blocks[k][last] = rng() % 2 ? 1 : -1;
  }
  return [f, blocks, i = size_t{0}]() mutable {
    benchmark::DoNotOptimize(f(blocks[i].data()));
    i = (i + 1) % blocks.size();
  };
}
Call Make(IntraEdgeFilterFn f, const void*) {
  return [f] {
    IntraEdge8x8 e;
    f(B().rec + 33, &e, 12, 7);
    benchmark::DoNotOptimize(e);
  };
}
Call Make(OptimizeChromaDcFn f, const void*) {
  return [f] {
    int16_t levels[4] = {5, -3, 2, 1};
    benchmark::DoNotOptimize(f(levels, 1024));
    benchmark::DoNotOptimize(levels);
  };
}
Call Make(HpelBlockFn f, const void*) {
  // The macroblock windows that the motion compensation asks for.
  return [f] {
    f(B().ref(0), Buffers::kStride, B().dst, 32, 17, 17);
    benchmark::ClobberMemory();
  };
}
// The two passes of a 17x17 centre window: 22 rows of sums, then the column pass over them.
alignas(16) int16_t g_centre_sums[22 * 24];
Call Make(HpelRowSumsFn f, const void*) {
  return [f] {
    f(B().ref(0), Buffers::kStride, g_centre_sums, 24, 17, 22);
    benchmark::ClobberMemory();
  };
}
Call Make(HpelCentreFn f, const void*) {
  for (size_t i = 0; i < std::size(g_centre_sums); ++i) g_centre_sums[i] = static_cast<int16_t>(i * 37 % 4000);
  return [f] {
    f(g_centre_sums, 24, B().dst, 32, 16, 17);
    benchmark::ClobberMemory();
  };
}
// The fixed-layout passes of a 9-wide, 9-tall centre window (14 buffer rows of up to 32 entries).
alignas(32) int16_t g_fixed_sums[14 * 32];
Call Make(HpelRowSumsFixedFn f, const void*) {
  return [f] {
    f(B().ref(0), Buffers::kStride, g_fixed_sums, 14);
    benchmark::ClobberMemory();
  };
}
Call Make(HpelCentreFixedFn f, const void*) {
  for (size_t i = 0; i < std::size(g_fixed_sums); ++i) g_fixed_sums[i] = static_cast<int16_t>(i * 37 % 4000);
  return [f] {
    f(g_fixed_sums, B().dst, 32, 9);
    benchmark::ClobberMemory();
  };
}
Call Make(IntraPred8x8Fn f, const void*) {
  static const IntraEdge8x8 edge = [] {
    IntraEdge8x8 e;
    std::memcpy(e.b, B().rec, sizeof e.b);
    return e;
  }();
  return [f] {
    f(B().dst, &edge);
    benchmark::ClobberMemory();
  };
}

Call Make(Sub16x16Dct8Fn f, const void*) {
  return [f] {
    f(reinterpret_cast<int16_t(*)[64]>(B().work), B().enc, B().rec);
    benchmark::ClobberMemory();
  };
}

Call Make(Add16x16Idct8Fn f, const void*) {
  return [f] {
    std::memcpy(B().work, B().coeff, 256 * sizeof(int16_t));
    f(B().dst, reinterpret_cast<int16_t(*)[64]>(B().work));
    benchmark::ClobberMemory();
  };
}

// The encoder's two sizes: the luma reconstruction save and one 8x8 coefficient block.
Call Make(MemcpyFn f, const void*) {
  return [f] {
    benchmark::DoNotOptimize(f(B().dst, B().rec, 512));
    benchmark::ClobberMemory();
  };
}
// A macroblock clears its coefficient blocks one after another: four 128-byte blocks a call, so that
// the clears and not the call of the benchmark are timed.
Call Make(MemzeroFn f, const void*) {
  return [f] {
    int16_t* work = B().work;
    for (int block = 0; block < 4; ++block) f(work + 64 * block, 128);
    benchmark::ClobberMemory();
  };
}

Call Make(SubScanFn f, const void*) {
  return [f] {
    benchmark::DoNotOptimize(f(B().work, B().enc, B().dst));
    benchmark::ClobberMemory();
  };
}
Call Make(SubScanAcFn f, const void*) {
  return [f] {
    int16_t dc;
    benchmark::DoNotOptimize(f(B().work, B().enc, B().dst, &dc));
    benchmark::DoNotOptimize(dc);
    benchmark::ClobberMemory();
  };
}
Call Make(CavlcSplitFn f, const void*) {
  return [f] {
    uint8_t nnz[16];
    f(B().work, B().coeff, nnz);
    benchmark::DoNotOptimize(nnz);
    benchmark::ClobberMemory();
  };
}
// Integral image steps over one 1280-entry row.
Call Make(IntegralRowFn f, const void*) {
  static std::vector<uint16_t> sum(2 * 1280);
  return [f] {
    f(sum.data() + 1280, B().plane, 1280);
    benchmark::ClobberMemory();
  };
}
Call Make(IntegralBlocks8Fn f, const void*) {
  static std::vector<uint16_t> sum(9 * 1280 + 16);
  return [f] {
    f(sum.data(), 1280);
    benchmark::ClobberMemory();
  };
}
Call Make(IntegralBlocks4Fn f, const void*) {
  static std::vector<uint16_t> sum(9 * 1280 + 16), sum4(1280);
  return [f] {
    f(sum.data(), sum4.data(), 1280);
    benchmark::ClobberMemory();
  };
}
Call Make(DeblockStrengthFn f, const void*) {
  return [f] {
    static const std::vector<uint8_t> nnz = [] {
      std::vector<uint8_t> n(40);
      for (size_t i = 0; i < n.size(); i += 3) n[i] = 1;
      return n;
    }();
    static const std::vector<int8_t> refs(80);
    static const std::vector<int16_t> mv = [] {
      std::vector<int16_t> m(160);
      for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<int16_t>(i % 7);
      return m;
    }();
    uint8_t bs[64];
    f(nnz.data(), refs.data(), mv.data(), bs, 4, 1);
    benchmark::DoNotOptimize(bs);
  };
}
// The nine-mode decisions have no C kernel in the table: their C forms stand in.
Call Make(IntraX9Fn f, const void* slot) {
  if (!f) f = slot == &CTable().IntraSatdX9_4x4 ? IntraSatdX9_4x4_C : IntraSadX9_4x4_C;
  return [f] {
    static const uint16_t cost[9] = {4, 8, 8, 12, 12, 12, 12, 12, 12};
    benchmark::DoNotOptimize(f(B().enc, B().rec + 33, cost));
    benchmark::ClobberMemory();
  };
}
Call Make(IntraX9_8x8Fn f, const void*) {
  static const IntraEdge8x8 edge = [] {
    IntraEdge8x8 e;
    std::memcpy(e.b, B().rec, sizeof e.b);
    e.b[6] = e.b[7];
    e.b[32] = e.b[31];
    return e;
  }();
  return [f] {
    static const uint16_t cost[9] = {4, 8, 8, 12, 12, 12, 12, 12, 12};
    uint16_t totals[9];
    benchmark::DoNotOptimize(f(B().enc, B().dst, &edge, cost, totals));
    benchmark::DoNotOptimize(totals);
  };
}
Call Make(DequantFlatFn f, const void*) {
  return [f] {
    std::memcpy(B().work, B().coeff, 64 * sizeof(int16_t));
    f(B().work, 28);
    benchmark::ClobberMemory();
  };
}
Call Make(IdctDequant2x4DcFn f, const void*) {
  static int32_t table[6][16];
  for (auto& row : table)
    for (auto& m : row) m = 16 * 13;
  return [f] {
    f(B().coeff, B().work, table, 30);
    benchmark::ClobberMemory();
  };
}
// Half-sample row kernels over one 1280-wide row.
Call Make(HpelRowVFn f, const void*) {
  return [f] {
    f(B().out[0], B().plane + 4 * Buffers::kStride + 16, B().row + 16, Buffers::kStride, 1280);
    benchmark::ClobberMemory();
  };
}
Call Make(HpelRowCFn f, const void*) {
  return [f] {
    f(B().out[1], B().row + 16, 1280);
    benchmark::ClobberMemory();
  };
}
// 16 rows of the source block against reference rows K bytes into the aligned plane.
Call Make(SadShiftFn f, const void*) {
  return [f] { benchmark::DoNotOptimize(f(B().enc, 16, B().plane + 64, Buffers::kStride, 8, 0)); };
}
// The chroma edge cores on the rows around the middle of the smooth buffer.
const uint8_t (*CoreRows())[16] {
  static uint8_t rows[4][16];
  for (int i = 0; i < 4; ++i) std::memcpy(rows[i], B().smooth + (6 + i) * Buffers::kStride + 32, 16);
  return rows;
}
Call Make(ChromaCoreFn f, const void*) {
  return [f] {
    static const int8_t tc[4] = {1, 2, 3, 4};
    uint8_t out[2][16];
    f(out, CoreRows(), 40, 10, tc);
    benchmark::DoNotOptimize(out);
  };
}
Call Make(ChromaIntraCoreFn f, const void*) {
  return [f] {
    uint8_t out[2][16];
    f(out, CoreRows(), 40, 10);
    benchmark::DoNotOptimize(out);
  };
}
Call Make(DcHadamard2x4Fn f, const void*) {
  return [f] {
    int16_t out[8];
    std::memcpy(B().work, B().coeff, 128 * sizeof(int16_t));
    f(out, B().work);
    benchmark::DoNotOptimize(out);
  };
}
// Plane-wide forms on one 1280-wide row pair (640 chroma pairs).
Call Make(PrefetchSourceFn f, const void*) {
  return [f] { f(B().plane, Buffers::kStride, B().plane, Buffers::kStride, 1); };
}
Call Make(PrefetchRefFn f, const void*) {
  return [f] { f(B().plane, Buffers::kStride, 0); };
}
Call Make(PlaneCopyFn f, const void*) {
  return [f] {
    f(B().out[0], Buffers::kStride, B().plane, Buffers::kStride, 1280, 2);
    benchmark::ClobberMemory();
  };
}
Call Make(PlaneInterleaveFn f, const void* slot) {
  for (const void* core :
       {reinterpret_cast<const void*>(&extra_c::AvgCore<4>), reinterpret_cast<const void*>(&extra_c::AvgCore<8>),
        reinterpret_cast<const void*>(&extra_c::AvgCore<16>), reinterpret_cast<const void*>(&extra_c::AvgWeightCore<4>),
        reinterpret_cast<const void*>(&extra_c::AvgWeightCore<8>),
        reinterpret_cast<const void*>(&extra_c::AvgWeightCore<16>)})
    if (slot == core) return MakeAvgCore(f);
  return [f] {
    f(B().out[0], Buffers::kStride, B().plane, Buffers::kStride, B().smooth, Buffers::kStride, 640, 2);
    benchmark::ClobberMemory();
  };
}
Call Make(PlaneDeinterleaveFn f, const void*) {
  return [f] {
    f(B().out[0], Buffers::kStride, B().out[1], Buffers::kStride, B().plane, Buffers::kStride, 640, 2);
    benchmark::ClobberMemory();
  };
}
Call Make(PlaneDeinterleavePackedFn f, const void*) {
  // 320 pixels of 4 bytes a row.
  return [f] {
    f(B().out[0], Buffers::kStride, B().out[1], Buffers::kStride, B().out[2], Buffers::kStride, B().plane,
      Buffers::kStride, 4, 320, 2);
    benchmark::ClobberMemory();
  };
}

struct Row {
  std::string name;
  std::string entry;
  Call simd, c;
  bool installed = false;  // the machine's table holds this row in its entry
  // For an installed row: the row of the list that the entry would hold without it, or none for the C kernel.
  std::optional<std::string> replaces;
  bool replaced = false;       // an installed row replaces this one
  const void* code = nullptr;  // the kernel a table row stores
  bool same_code = false;      // an installed row that stores the kernel of the row it replaces
};

// The median time of each benchmark over its repetitions (one time without repetitions).
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times[r.run_name.str()].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  std::optional<double> Median(const std::string& name) const {
    const auto it = times.find(name);
    if (it == times.end() || it->second.empty()) return std::nullopt;
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    const size_t n = t.size();
    return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> times;
};

// What the listing of a row reads and where it writes. Every row is a function of its own: the lists hold
// many hundreds of rows, and one function holding them all takes the compiler minutes.
struct RowContext {
  uint32_t machine, extra_machine;
  DspFunctionTable& c;
  std::map<const void*, std::vector<size_t>>& applicable_rows;
  std::vector<Row>& rows;
  std::vector<std::string>& skipped;
};
using RowBench = void (*)(RowContext&);

}  // namespace
}  // namespace ovx_h264e

int main(int argc, char** argv) {
  using namespace ovx_h264e;
  benchmark::Initialize(&argc, argv);
  // --installed: only the rows that this machine's table holds, each beside the C form of its entry and
  // the row it replaces.
  bool installed_only = false;
  for (int i = 1; i < argc; ++i) installed_only |= std::strcmp(argv[i], "--installed") == 0;
  const uint32_t machine = CpuFlagsFrom(ovx_engine::DetectCpu());
  DspFunctionTable& c = const_cast<DspFunctionTable&>(CTable());
  // The table is filled in list order and the last row that applies to an entry stays there; the one
  // before it is the row it replaces. Keyed by the field, which rows of the different lists spell by
  // different names.
  std::map<const void*, std::vector<size_t>> applicable_rows;
  std::vector<Row> rows;
  std::vector<std::string> skipped;
  // The variants that no table installs, against their C forms (the AVX-512 ones where the processor has it).
  const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu();
  const uint32_t extra_machine =
      machine | (cpu.avx512f && cpu.avx512bw && cpu.avx512dq && cpu.avx512vl ? CPU_AVX512 : 0u);
  RowContext context{machine, extra_machine, c, applicable_rows, rows, skipped};
  // Each listed row becomes a function of its own, taking what it needs from the context.
#define H264E_ROW_FN(ROW, ...)                                                                \
  +[](RowContext& ctx) {                                                                      \
    [[maybe_unused]] auto& [machine, extra_machine, c, applicable_rows, rows, skipped] = ctx; \
    ROW(__VA_ARGS__)                                                                          \
  },
#define H264E_BENCH_ROW(name, entry, need, avoid, isa, ...)                                                            \
  if ((machine & (need) & ~kCpuTuningBits) == ((need) & ~kCpuTuningBits)) {                                            \
    if ((machine & (need)) == (need) && (machine & (avoid)) == 0) applicable_rows[&c.entry].push_back(rows.size());    \
    rows.push_back(                                                                                                    \
        Row{#name, #entry, Make(static_cast<std::remove_reference_t<decltype(c.entry)>>(&isa::__VA_ARGS__), &c.entry), \
            Make(c.entry, &c.entry), false, std::nullopt, false, reinterpret_cast<const void*>(&isa::__VA_ARGS__)});   \
  } else {                                                                                                             \
    skipped.push_back(#name);                                                                                          \
  }
#define H264E_BENCH_EXTRA(name, ref, need, isa, ...)                                                              \
  if ((extra_machine & (need)) == (need)) {                                                                       \
    rows.push_back(Row{#name, #ref,                                                                               \
                       Make(static_cast<decltype(&ref)>(&isa::__VA_ARGS__), reinterpret_cast<const void*>(&ref)), \
                       Make(&ref, reinterpret_cast<const void*>(&ref))});                                         \
  } else {                                                                                                        \
    skipped.push_back(#name);                                                                                     \
  }
#define H264E_BENCH_AVX512(name, entry, need, avoid, isa, ...)                                                     \
  if (extra_machine & CPU_AVX512) {                                                                                \
    rows.push_back(Row{#name, #entry,                                                                              \
                       Make(static_cast<std::remove_reference_t<decltype(c.entry)>>(&isa::__VA_ARGS__), &c.entry), \
                       Make(c.entry, &c.entry)});                                                                  \
  } else {                                                                                                         \
    skipped.push_back(#name);                                                                                      \
  }
// The older lists' rows share table rows' code; the table never holds them.
#define H264E_BENCH_SHARED(name, entry, need, avoid, isa, ...)                                                     \
  if ((machine & (need) & ~kCpuTuningBits) == ((need) & ~kCpuTuningBits)) {                                        \
    rows.push_back(Row{#name, #entry,                                                                              \
                       Make(static_cast<std::remove_reference_t<decltype(c.entry)>>(&isa::__VA_ARGS__), &c.entry), \
                       Make(c.entry, &c.entry)});                                                                  \
  } else {                                                                                                         \
    skipped.push_back(#name);                                                                                      \
  }
#define H264E_BENCH_ROW_FN(...) H264E_ROW_FN(H264E_BENCH_ROW, __VA_ARGS__)
#define H264E_BENCH_SHARED_FN(...) H264E_ROW_FN(H264E_BENCH_SHARED, __VA_ARGS__)
#define H264E_BENCH_EXTRA_FN(...) H264E_ROW_FN(H264E_BENCH_EXTRA, __VA_ARGS__)
#define H264E_BENCH_AVX512_FN(...) H264E_ROW_FN(H264E_BENCH_AVX512, __VA_ARGS__)
  // The table's rows first: which of them the table installs is known once they are all listed.
  // clang-format off
  static constexpr RowBench kTableRows[] = {
      H264E_SIMD_ROWS(H264E_BENCH_ROW_FN)
  };
  static constexpr RowBench kOtherRows[] = {
      H264E_SIMD_SHARED_ROWS(H264E_BENCH_SHARED_FN)
      H264E_SIMD_EXTRA_ROWS(H264E_BENCH_EXTRA_FN)
      H264E_SIMD_AVX512_ROWS(H264E_BENCH_AVX512_FN)
  };
  // clang-format on
#undef H264E_BENCH_ROW_FN
#undef H264E_BENCH_SHARED_FN
#undef H264E_BENCH_SHARED
#undef H264E_BENCH_EXTRA_FN
#undef H264E_BENCH_AVX512_FN
#undef H264E_BENCH_ROW
#undef H264E_BENCH_EXTRA
#undef H264E_BENCH_AVX512
#undef H264E_ROW_FN
  for (RowBench row : kTableRows) row(context);
  for (const auto& [entry, order] : applicable_rows) {
    Row& installed = rows[order.back()];
    installed.installed = true;
    if (order.size() > 1) {
      Row& replaced = rows[order[order.size() - 2]];
      installed.replaces = replaced.name;
      installed.same_code = installed.code == replaced.code;
      replaced.replaced = true;
    }
  }
  for (RowBench row : kOtherRows) row(context);
  if (installed_only) std::erase_if(rows, [](const Row& r) { return !r.installed && !r.replaced; });
  std::map<std::string, bool> c_registered;
  for (const Row& r : rows) {
    if (!c_registered[r.entry]) {
      c_registered[r.entry] = true;
      Call call = r.c;
      benchmark::RegisterBenchmark(("C/" + r.entry).c_str(), [call](benchmark::State& s) {
        for (auto _ : s) call();
      });
    }
    Call call = r.simd;
    benchmark::RegisterBenchmark((r.name + "/" + r.entry).c_str(), [call](benchmark::State& s) {
      for (auto _ : s) call();
    });
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  // "slower" marks an installed row below 1.0 against C or against the row it replaces.
  std::printf("\n%-32s %-20s %10s %10s %7s %-9s %-32s %10s %7s %s\n", "row", "entry", "C ns", "row ns", "vs C",
              "installed", "replaces", "that ns", "vs that", "");
  int slower = 0;
  for (const Row& r : rows) {
    const auto s = collector.Median(r.name + "/" + r.entry), k = collector.Median("C/" + r.entry);
    if (!s || !k) continue;
    if (!r.installed) {
      std::printf("%-32s %-20s %10.1f %10.1f %7.2f\n", r.name.c_str(), r.entry.c_str(), *k, *s, *k / *s);
      continue;
    }
    const std::string replaced = r.replaces.value_or("C");
    const auto t = r.replaces ? collector.Median(*r.replaces + "/" + r.entry) : k;
    if (!t) continue;
    // A row that stores the very kernel of the row it replaces cannot differ from it: only against C.
    const bool slow = *k / *s < 1.0 || (!r.same_code && *t / *s < 1.0);
    slower += slow;
    std::printf("%-32s %-20s %10.1f %10.1f %7.2f %-9s %-32s %10.1f %7.2f %s\n", r.name.c_str(), r.entry.c_str(), *k, *s,
                *k / *s, "yes", replaced.c_str(), *t, *t / *s,
                slow          ? "slower"
                : r.same_code ? "same code"
                              : "");
  }
  std::printf("installed rows slower than C or than the row they replace: %d\n", slower);
  for (const auto& name : skipped) std::printf("%-32s skipped: this processor lacks a set it needs\n", name.c_str());
  benchmark::Shutdown();
  return 0;
}
