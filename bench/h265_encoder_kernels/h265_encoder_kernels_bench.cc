// Every row of the screen-content encoder's kernel list against the portable kernel of its entry, on one
// thread, with the ratio of the two times (above 1: the row is faster), then the ten slowest rows and the
// ten with the lowest ratio. Rows whose sets the processor lacks are listed as skipped. Last, the whole
// encoder on 1920x1080 screen content at level 4 on one worker: the portable table against the best tier.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "desktop_pages/clip.h"
#include "desktop_pages/pages.h"
#include "h265_encoder/api/h265e.h"
#include "h265_encoder/api/instance.h"
#include "h265_encoder/content/colour_stats_simd.h"
#include "h265_encoder/content/content_class.h"
#include "h265_encoder/content/lowres_simd.h"
#include "h265_encoder/filter/filter_kernels.h"
#include "h265_encoder/lookahead/lookahead.h"
#include "h265_encoder/picture/enc_ctx.h"
#include "h265_encoder/picture/encode_stages.h"
#include "h265_encoder/primitives/intra_split_ref.h"
#include "h265_encoder/primitives/kernel_rows.h"
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/pred_c.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "h265_encoder/primitives/simd_mode_kernels.h"
#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/residual/edge_class_kernels.h"
#include "h265_encoder/search/block_hash.h"
#include "h265_encoder/spare/pred_spare_rows.h"
#include "h265_encoder/spare/spare_rows.h"
#include "h265_encoder/spare/unstored_rows.h"
#include "h265_encoder/spare/variant_rows.h"
#include "layout_variant_bench.h"
#include "mc_variant_bench.h"
#include "pixel_avg_variant_bench.h"
#include "pixel_variant_bench.h"
#include "sample_variant_bench.h"
#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

// Noise in every buffer; coefficients and residuals in the ranges the encoder gives.
struct Buffers {
  Buffers() {
    std::mt19937 rng(7);
    for (auto& x : src) x = static_cast<uint8_t>(rng());
    for (auto& x : ref) x = static_cast<uint8_t>(rng());
    for (auto& x : residual) x = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
    for (auto& x : coeff) x = static_cast<int16_t>(rng() % 4 == 0 ? static_cast<int>(rng() % 2001) - 1000 : 0);
    for (auto& x : inter) x = static_cast<int16_t>(-8192 + static_cast<int>(rng() % 16384));
  }
  static constexpr int kStride = 256;
  alignas(64) uint8_t src[64 * 64];
  alignas(64) uint8_t ref[kStride * 96];
  alignas(64) uint8_t dst[kStride * 72];
  alignas(64) int16_t residual[64 * 64];
  alignas(64) int16_t coeff[64 * 64];
  alignas(64) int16_t out[64 * 80];
  alignas(64) int16_t inter[kStride * 80];
  const uint8_t* at(int i) const { return ref + 8 * kStride + 8 + 3 * i; }
};
Buffers& B() {
  static Buffers b;
  return b;
}

using Call = std::function<void()>;
constexpr ptrdiff_t kS = Buffers::kStride;

Call Make(PixelCmpFn f, int) {
  return [f] { benchmark::DoNotOptimize(f(B().src, 64, B().at(0), kS)); };
}
Call Make(PixelCmpX3Fn f, int) {
  return [f] {
    int32_t s[3];
    f(B().src, B().at(0), B().at(1), B().at(2), kS, s);
    benchmark::DoNotOptimize(s);
  };
}
Call Make(PixelCmpX4Fn f, int) {
  return [f] {
    int32_t s[4];
    f(B().src, B().at(0), B().at(1), B().at(2), B().at(3), kS, s);
    benchmark::DoNotOptimize(s);
  };
}
Call Make(VarFn f, int) {
  return [f] { benchmark::DoNotOptimize(f(B().at(0), kS)); };
}
Call Make(CopyPpFn f, int) {
  return [f] {
    f(B().dst, kS, B().at(0), kS);
    benchmark::ClobberMemory();
  };
}
Call Make(CopySsFn f, int) {
  return [f] {
    f(B().out, 64, B().inter, kS);
    benchmark::ClobberMemory();
  };
}
Call Make(PixelToShortFn f, int) {
  return [f] {
    f(B().at(0), kS, B().out, 64);
    benchmark::ClobberMemory();
  };
}
Call Make(PixelAvgFn f, int) {
  return [f] {
    f(B().dst, kS, B().at(0), kS, B().at(1), kS, 32);
    benchmark::ClobberMemory();
  };
}
Call Make(AddAvgFn f, int) {
  return [f] {
    f(B().inter, B().inter + 7, B().dst, kS, kS, kS);
    benchmark::ClobberMemory();
  };
}
Call Make(CountNonzeroFn f, int) {
  return [f] { benchmark::DoNotOptimize(f(B().coeff)); };
}
Call Make(SubDctFn f, int) {
  return [f] {
    f(B().out, B().src, 64, B().ref, Buffers::kStride);
    benchmark::ClobberMemory();
  };
}
Call Make(ZigzagFn f, int) {
  return [f] { benchmark::DoNotOptimize(f(B().out, B().coeff)); };
}
Call Make(ZigzagAcFn f, int) {
  return [f] { benchmark::DoNotOptimize(f(B().out, B().coeff)); };
}
// The quantisers work in place: each call first copies its coefficients in (the copy is in both times).
constexpr uint16_t kBenchMf[8] = {13107, 8066, 13107, 8066, 8066, 5243, 8066, 5243};
constexpr uint16_t kBenchBias[8] = {400, 300, 400, 300, 300, 200, 300, 200};
Call Make(QuantMfFn f, int n) {
  return [f, n] {
    std::memcpy(B().out, B().coeff, sizeof(int16_t) * static_cast<size_t>(n * n));
    benchmark::DoNotOptimize(f(B().out, kBenchMf, kBenchBias));
  };
}
Call Make(QuantMfDcFn f, int) {
  return [f] {
    std::memcpy(B().out, B().coeff, sizeof(int16_t) * 16);
    benchmark::DoNotOptimize(f(B().out, 8066, 300));
  };
}
Call Make(QuantMf4x4x4Fn f, int) {
  return [f] {
    std::memcpy(B().out, B().coeff, sizeof(int16_t) * 64);
    uint32_t maxima[4];
    benchmark::DoNotOptimize(f(reinterpret_cast<int16_t(*)[16]>(B().out), kBenchMf, kBenchBias, maxima));
  };
}
Call Make(TransformFn f, int n) {
  return [f, n] {
    f(B().residual, B().out, n);
    benchmark::ClobberMemory();
  };
}
Call Make(TransformSkipFn f, int n) {
  return [f, n] {
    f(B().coeff, n, B().out);
    benchmark::ClobberMemory();
  };
}
Call Make(QuantFn f, int n) {
  return [f, n] {
    static int32_t products[64 * 64];
    benchmark::DoNotOptimize(f(B().coeff, g_H265E_QuantScale.row[2], products, B().out, 20, 85 << 11, n * n));
  };
}
Call Make(DequantFn f, int n) {
  const int32_t scale[32] = {512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512,
                             512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512};
  return [f, n, scale] { benchmark::DoNotOptimize(f(B().coeff, scale, B().out, 4, 8, n * n)); };
}
Call Make(InterpPpFn f, int) {
  return [f] {
    f(B().at(0), kS, B().dst, kS, 2);
    benchmark::ClobberMemory();
  };
}
// The filters from intermediates read three rows above and left of the block.
const int16_t* InterAt() { return B().inter + 3 * kS + 8; }
Call Make(InterpPsExtFn f, int) {
  return [f] {
    f(B().at(0), kS, B().out, 64, 2, 1);
    benchmark::ClobberMemory();
  };
}
Call Make(InterpPsFn f, int) {
  return [f] {
    f(B().at(0), kS, B().out, 64, 2);
    benchmark::ClobberMemory();
  };
}
Call Make(InterpSpFn f, int) {
  return [f] {
    f(InterAt(), kS, B().dst, kS, 2);
    benchmark::ClobberMemory();
  };
}
Call Make(InterpSsFn f, int) {
  return [f] {
    f(InterAt(), kS, B().out, 64, 2);
    benchmark::ClobberMemory();
  };
}
Call Make(InterpHvFn f, int) {
  return [f] {
    f(B().at(0), kS, B().dst, kS, 2, 1);
    benchmark::ClobberMemory();
  };
}
// Intra rows by name: the entry's mode (planar, DC, or the number after "Mode"), as the callers pass it.
// The mode is the entry's where the text names one ("... IntraPred[m]": a kernel of two modes fills two
// entries), else the row's.
Call MakeIntra(IntraPredFn f, int n, std::string_view name) {
  const size_t slot = name.find("IntraPred[");
  const int mode = slot != std::string_view::npos    ? std::atoi(std::string(name.substr(slot + 10)).c_str())
                   : name.starts_with("IntraPlanar") ? 0
                   : name.starts_with("IntraDc")     ? 1
                                                 : std::atoi(std::string(name.substr(name.find("Mode") + 4)).c_str());
  return [f, n, mode] {
    f(B().dst, kS, B().at(0), mode, n <= 16);
    benchmark::ClobberMemory();
  };
}
// The split-reference kernels: left and above arrays of the bench's noise, the boundary filters asked for.
Call MakeSplitRef(IntraSplitRefFn f, int mode) {
  return [f, mode] {
    f(B().dst, kS, B().at(0), B().at(30), mode, 1);
    benchmark::ClobberMemory();
  };
}
// The cost rows: 64 elements (an LCU row of 8x8 blocks at 512 samples).
Call Make(PropagateCostFn f, int) {
  return [f] {
    static const double factor = 0.8;
    auto* amounts = reinterpret_cast<const uint16_t*>(B().inter);
    f(reinterpret_cast<int32_t*>(B().out), amounts, reinterpret_cast<const int32_t*>(B().residual), amounts + 64,
      reinterpret_cast<const int32_t*>(B().residual) + 64, &factor, 64);
    benchmark::ClobberMemory();
  };
}
Call Make(DoubleToFixed88Fn f, int) {
  return [f] {
    static const std::vector<double> src(64, 1.25);
    f(B().out, src.data(), 64);
    benchmark::ClobberMemory();
  };
}
Call Make(Fixed88ToDoubleFn f, int) {
  return [f] {
    static std::vector<double> dst(64);
    f(dst.data(), B().inter, 64);
    benchmark::ClobberMemory();
  };
}
Call Make(IntraFilterFn f, int) {
  return [f] {
    f(B().at(0), B().dst);
    benchmark::ClobberMemory();
  };
}
// The other jobs' rows: the luma edges, the SAO statistics of a 64x64 block, the downscale of a 64x32 area
// and the colour statistics of an 8x8 block. Rows of other kinds are not timed here.
//
// An edge call of each kind the encoder meets, in the geometry of the kernel's direction: a flat area (the
// strong filter), a ramp (the normal filter) and noise (no segment passes; nothing is written).
struct EdgeAreas {
  static constexpr ptrdiff_t kStride = 64;
  EdgeAreas() {
    std::mt19937 rng(11);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        flat[y * kStride + x] = 90;
        ramp[y * kStride + x] = static_cast<uint8_t>(40 + 3 * (x + y));
        noise[y * kStride + x] = static_cast<uint8_t>(rng());
      }
    }
  }
  alignas(16) uint8_t flat[16 * kStride], ramp[16 * kStride], noise[16 * kStride];
};
Call MakeEdge(DeblockLumaEdgeFn f, bool horizontal) {
  return [f, horizontal] {
    static EdgeAreas areas;
    const ptrdiff_t across = horizontal ? EdgeAreas::kStride : 1, along = horizontal ? 1 : EdgeAreas::kStride;
    for (uint8_t* area : {areas.flat, areas.ramp, areas.noise}) {
      uint8_t* q0 = area + 4 * EdgeAreas::kStride + 4;
      benchmark::DoNotOptimize(f(q0 - across, q0, 2, 2, 30, 30, across, along, 0, 0, 0, 0));
    }
    benchmark::ClobberMemory();
  };
}
// The SAO statistics of a block of noise and of a screen-like block (a flat page with runs of two text
// levels), each with its margin and the tail the vector kernels may read.
struct SaoArea {
  SaoArea() {
    for (int y = 0; y < 66; ++y)
      for (int x = 0; x < kS; ++x) page[y * kS + x] = (y % 12 < 7 && x % 9 < 5) ? (x % 2 ? 30 : 40) : 235;
  }
  uint8_t page[66 * kS + 16];
};
// The edge classes of the sixteen 4x4 blocks of a 16x16 area, as the LCU's edge map takes them.
Call Make(EdgeDirClassFn f, int) {
  return [f] {
    uint32_t classes = 0;
    for (int i = 0; i < 16; ++i) classes += f(B().at(0) + (i / 4) * 4 * kS + (i % 4) * 4, kS);
    benchmark::DoNotOptimize(classes);
  };
}
Call Make(SaoStatsFn f, int) {
  return [f] {
    static SaoArea area;
    alignas(16) static int8_t signs0[96], signs1[96];
    static int32_t sums[33], counts[33];
    f(B().residual, B().at(0), kS, signs0, signs1, 63, 63, sums, counts);
    f(B().residual, area.page + kS + 1, kS, signs0, signs1, 63, 63, sums, counts);
    benchmark::ClobberMemory();
  };
}
Call Make(LowresDownscaleFn f, int) {
  return [f] {
    uint8_t* d = B().dst;
    f(B().at(0), d, d + 16 * kS, d + 32 * kS, d + 48 * kS, kS, kS, 32, 16);
    benchmark::ClobberMemory();
  };
}
Call Make(LowresDownscalePlaneFn f, int) {
  return [f] {
    f(B().at(0), B().dst, kS, kS, 32, 16);
    benchmark::ClobberMemory();
  };
}
Call Make(BlockColourFn f, int) {
  return [f] {
    const H265E_BLOCK_DESC block{B().at(0), kS, 200};
    static H265E_COLOUR_STATS stats;
    f(&block, &stats);
    benchmark::ClobberMemory();
  };
}
// The residual steps: source minus prediction, and prediction plus a residual of the transforms' range.
Call Make(CalcResidualFn f, int n) {
  return [f, n] {
    f(B().src, B().at(0), B().out, 64, kS, n);
    benchmark::ClobberMemory();
  };
}
Call Make(AddResidualFn f, int n) {
  return [f, n] {
    f(B().dst, kS, B().at(0), B().residual, kS, n);
    benchmark::ClobberMemory();
  };
}
// The SAO inputs: a block's differences against its bordered copy, and a sign line of 63 entries.
Call Make(SaoDiffFn f, int n) {
  return [f, n] {
    f(B().out, 64, B().src, B().ref, n, n + 10);
    benchmark::ClobberMemory();
  };
}
Call Make(SaoSignFn f, int) {
  return [f] {
    alignas(16) static int8_t signs[96];
    f(signs, B().at(0), B().at(1), 63);
    benchmark::ClobberMemory();
  };
}
// SSIM: the sums of two 4x4 blocks, and four windows of records.
Call Make(SsimCoreFn f, int) {
  return [f] {
    ovx::simd::SsimRecord sums[2];
    f(B().src, 64, B().at(0), kS, sums);
    benchmark::DoNotOptimize(sums);
  };
}
Call Make(SsimEndFn f, int) {
  return [f] {
    alignas(16) static const ovx::simd::SsimRecord upper[5] = {{1000, 1100, 70000, 68000},
                                                               {1200, 1150, 90000, 86000},
                                                               {900, 950, 52000, 53000},
                                                               {1000, 1000, 64000, 64000},
                                                               {1500, 1400, 140000, 131000}};
    benchmark::DoNotOptimize(f(upper, upper, 4));
  };
}
// The spare kernels: the in-place ones copy their coefficients in first (the copy is in both times).
Call Make(AddIdctFn f, int) {
  return [f] {
    f(B().dst, kS, B().at(0), kS, B().coeff);
    benchmark::ClobberMemory();
  };
}
Call Make(TransposeFn f, int) {
  return [f] {
    f(B().dst, B().src, 64);
    benchmark::ClobberMemory();
  };
}
Call Make(AddIdctInPlaceFn f, int) {
  return [f] {
    f(B().dst, kS, B().coeff);
    benchmark::ClobberMemory();
  };
}
Call Make(QuantDc2x2Fn f, int) {
  return [f] {
    std::memcpy(B().out, B().coeff, sizeof(int16_t) * 64);
    int16_t o1[4], o2[4];
    benchmark::DoNotOptimize(f(B().out, 300, 8066, o1, o2));
    benchmark::ClobberMemory();
  };
}
Call Make(QuantDcCount2x2Fn f, int) {
  return [f] { benchmark::DoNotOptimize(f(B().coeff, 300, 8066)); };
}
Call Make(CoeffMulFn f, int n) {
  return [f, n] {
    std::memcpy(B().out, B().coeff, sizeof(int16_t) * static_cast<size_t>(n * n));
    f(B().out, kBenchMf);
    benchmark::ClobberMemory();
  };
}
Call Make(DcHadamardFn f, int) {
  return [f] {
    std::memcpy(B().out, B().coeff, sizeof(int16_t) * 16);
    f(B().out, 3);
    benchmark::ClobberMemory();
  };
}
Call Make(DenoiseDctFn f, int) {
  return [f] {
    static uint32_t sums[256];
    std::memcpy(B().out, B().coeff, sizeof(int16_t) * 256);
    f(B().out, sums, reinterpret_cast<const uint16_t*>(B().coeff + 256), 256);
    benchmark::ClobberMemory();
  };
}
Call Make(DequantShiftFn f, int n) {
  return [f, n] {
    f(B().coeff, B().out, n * n, 181, 6);
    benchmark::ClobberMemory();
  };
}
// Residual coding costs: a 32x32 block of a quarter non-zero levels in raster scan, one of its groups
// before the last in diagonal scan, and the magnitude lists of a busy group.
Call Make(ScanPosLastFn f, int n) {
  static uint16_t scan[64 * 64];
  for (int i = 0; i < n * n; ++i) scan[i] = static_cast<uint16_t>(i);
  const auto nonzero = static_cast<int32_t>(n * n - std::count(B().coeff, B().coeff + n * n, int16_t{0}));
  return [f, nonzero] {
    uint16_t signs[64], sig[64];
    uint8_t counts[64];
    benchmark::DoNotOptimize(f(scan, B().coeff, signs, sig, counts, nonzero));
    benchmark::DoNotOptimize(counts);
  };
}
Call Make(CostCoeffNxNFn f, int) {
  static constexpr uint16_t scan[16] = {0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15};
  uint32_t mask = 0;
  for (int j = 0; j < 16; ++j)
    mask |= static_cast<uint32_t>(B().coeff[scan[15 - j] / 4 * 32 + scan[15 - j] % 4] != 0) << j;
  return [f, mask] {
    static const uint8_t increments[16] = {2, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    static uint8_t contexts[44];
    alignas(16) uint16_t mags[16];
    benchmark::DoNotOptimize(f(scan, B().coeff, 32, mags, increments, mask, contexts, 3, 15, 16));
    benchmark::DoNotOptimize(mags);
  };
}
// A different group each call (mostly small magnitudes, now and then a large one, first index 0 to 8),
// so that the data-dependent choices of a form are not learnt from one repeated list.
Call Make(CostCoeffRemainFn f, int) {
  struct Group {
    uint16_t mags[16];
    int32_t count, first;
  };
  static const std::vector<Group> groups = [] {
    std::mt19937 rng(17);
    std::vector<Group> g(256);
    for (Group& x : g) {
      x.count = 1 + static_cast<int32_t>(rng() % 16);
      x.first = static_cast<int32_t>(rng() % static_cast<uint32_t>(std::min(x.count, 9)));
      for (auto& m : x.mags) m = static_cast<uint16_t>(rng() % 8 == 0 ? 1 + rng() % 200 : 1 + rng() % 6);
    }
    return g;
  }();
  return [f, i = size_t{0}]() mutable {
    const Group& g = groups[i++ & 255];
    benchmark::DoNotOptimize(f(g.mags, g.count, g.first));
  };
}
Call Make(CostC1C2FlagFn f, int) {
  return [f] {
    alignas(16) static const uint16_t mags[8] = {1, 1, 2, 1, 3, 1, 5, 2};
    static uint8_t contexts[28];
    benchmark::DoNotOptimize(f(mags, 8, contexts, 24));
  };
}
// Three-mode intra costs: the block's neighbours from the bordered reference (stride 32 apart).
Call Make(IntraCostX3Fn f, int) {
  return [f] {
    uint32_t res[3];
    f(B().src, B().ref + 33, res);
    benchmark::DoNotOptimize(res);
  };
}
Call Make(IntraSatdCoreFn f, int) {
  return [f] {
    alignas(16) static int16_t coeffs[16];
    f(B().src, coeffs);
    benchmark::ClobberMemory();
  };
}
// The gradient activity of the source's top-left 8x8 block into a CU record of its own.
Call Make(CuActivityFn f, int) {
  static LcuAnalysis lcu{};
  static CuRecord cu;
  cu.lcu = &lcu;
  cu.pu[0].src[0] = B().src;
  return [f] { benchmark::DoNotOptimize(f(cu)); };
}
// Fills and copies of n bytes (the row's width).
Call Make(MemSetFn f, int n) {
  return [f, n] {
    f(B().dst, sizeof(B().dst), 0x5a, static_cast<size_t>(n));
    benchmark::ClobberMemory();
  };
}
Call Make(MemCopyFn f, int n) {
  return [f, n] {
    f(B().dst, sizeof(B().dst), B().src, static_cast<size_t>(n));
    benchmark::ClobberMemory();
  };
}
template <class F>
Call Make(F, int) {
  return {};
}

// Nanoseconds per call: the best of five runs of enough calls to take about a millisecond.
double TimeNs(const Call& call) {
  using Clock = std::chrono::steady_clock;
  int n = 16;
  for (;;) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) call();
    if (Clock::now() - t0 > std::chrono::microseconds(500) || n > (1 << 24)) break;
    n *= 2;
  }
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) call();
    best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n);
  }
  return best;
}

struct Result {
  std::string name;
  double c_ns, row_ns;
};

// Pictures of w x h I420: the desktop document scrolled by 8 lines a picture, cut from the pages of
// OVX_CONTENT_DIR by its clip maker when that is set, else from the project's own.
std::vector<std::vector<uint8_t>> ScreenClip(int w, int h, int frames) {
  std::vector<std::vector<uint8_t>> clip;
  const size_t size = static_cast<size_t>(w * h * 3 / 2);
  if (const char* dir = std::getenv("OVX_CONTENT_DIR"); dir != nullptr && *dir != 0) {
    const std::string path = "/tmp/h265e_bench_document.y4m";
    const std::string cmd = "python3 \"" + std::string(dir) + "/make_clip.py\" document " + path + " --size " +
                            std::to_string(w) + "x" + std::to_string(h) + " --frames " + std::to_string(frames) +
                            " --motion scroll:8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char line[256];
        bool ok = std::fgets(line, sizeof line, f) != nullptr;
        for (int n = 0; ok && n < frames; ++n) {
          std::vector<uint8_t> pic(size);
          ok = std::fgets(line, sizeof line, f) != nullptr && std::fread(pic.data(), 1, size, f) == size;
          if (ok) clip.push_back(std::move(pic));
        }
        std::fclose(f);
      }
      std::remove(path.c_str());
    }
    if (static_cast<int>(clip.size()) != frames) clip.clear();
    return clip;
  }
  ovx_pages::ClipOptions options;
  options.width = w;
  options.height = h;
  options.motion = ovx_pages::Motion::kScroll;
  options.step = 8;
  ovx_pages::ClipMaker maker;
  std::string error;
  if (!maker.Open(ovx_pages::SharedPage(ovx_pages::PageKind::kDocument), options, error)) return clip;
  for (int n = 0; n < frames; ++n) {
    const ovx_pages::I420Image f = maker.Frame(n);
    std::vector<uint8_t> pic(f.y);
    pic.insert(pic.end(), f.u.begin(), f.u.end());
    pic.insert(pic.end(), f.v.begin(), f.v.end());
    clip.push_back(std::move(pic));
  }
  return clip;
}

// Pictures per second of the whole encoder with every table of one tier; the bytes it gave in `bytes`.
double EncodeFps(const std::vector<std::vector<uint8_t>>& clip, int w, int h, const ovx_engine::CpuInfo& cpu,
                 size_t& bytes) {
  FillPrimitives(g_H265E_Primitives, CpuDetect(cpu));
  H265E_CREATE_PARAM p{};
  p.iChannelID = 1;
  p.iMaxWidth = w;
  p.iMaxHeight = h;
  p.eColorSpace = H265E_YUV_420;
  p.iIntraPeriod = 80;
  p.stThreadProperty.uiWppThreadNum = 1;
  p.RcParam = {H265E_RC_CQP, 0, 0, 1.0f, 27, 10, 51, 23, 0, 0};
  p.eQualityLevel = 4;
  p.MallocFunc = [](uint32_t n) { return std::malloc(n == 0 ? 1 : n); };
  p.FreeFunc = [](void* block) { std::free(block); };
  H265E_ENC_CTX* enc = InitEncoderInstance(p, cpu, WiredStages());
  if (enc == nullptr) return 0;
  H265E_CONTROL_PARAM c{};
  c.iPicWidth = w;
  c.iPicHeight = h;
  c.iBitRate = 2000;
  c.iFrameRateArg = 30000;
  c.eQualityLevel = 4;
  c.RcParam = p.RcParam;
  c.bLFCrossSlices = 1;
  c.bSAOLuma = 1;
  c.bSAOChroma = 1;
  H265E_Control(enc, H265E_CMD_SET_PARAMS, &c, nullptr);
  bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& frame : clip) {
    H265E_INPUT in{};
    uint8_t* base = const_cast<uint8_t*>(frame.data());
    uint8_t* planes[3] = {base, base + w * h, base + w * h * 5 / 4};
    for (int k = 0; k < 3; ++k) {
      in.stYuv.iStride[k] = k == 0 ? w : w / 2;
      in.stYuv.pucPixel[k] = planes[k];
    }
    in.iPlayerWindowsIdx = -1;
    H265E_OUTPUT out{};
    if (H265E_Process(enc, &in, &out) != 0) break;
    bytes += static_cast<size_t>(out.iStreamLen);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  H265E_Delete(enc);
  return static_cast<double>(clip.size()) / s;
}

template <class Fn>
Call MakeRow(Fn f, int w, std::string_view) {
  return Make(f, w);
}
Call MakeRow(IntraPredFn f, int w, std::string_view name) { return MakeIntra(f, w, name); }
Call MakeRow(DeblockLumaEdgeFn f, int, std::string_view name) {
  return MakeEdge(f, name.find("Hor") != std::string_view::npos);
}

// What the timing of a listed row reads and where it writes. Every row is a function of its own: the lists
// hold thousands of rows, and one function holding them all takes the compiler minutes.
struct RowContext {
  std::string_view only;
  KernelTables& c;
  uint32_t machine, spare_machine;
  IntraSplitRefTable& split_c;
  std::vector<Result>& results;
  std::vector<std::string>& skipped;
  bool Wanted(std::string_view name) const { return name.find(only) != std::string_view::npos; }
};
using RowBench = void (*)(RowContext&);

}  // namespace
}  // namespace ovx_h265e

int main(int argc, char** argv) {
  using namespace ovx_h265e;
  // An argument times only the rows whose names hold it, and not the encoder.
  const std::string_view only = argc > 1 ? argv[1] : "";
  const auto wanted = [only](std::string_view name) { return name.find(only) != std::string_view::npos; };
  KernelTables c;
  FillKernelTables(c, 0);
  AddReferenceForms(c);
  const uint32_t machine = CpuDetect(ovx_engine::DetectCpu());
  const uint32_t spare_machine = SpareKernelFlags(ovx_engine::DetectCpu());
  IntraSplitRefTable split_c;
  IntraSplitRefInitC(split_c);
  std::vector<Result> results;
  std::vector<std::string> skipped;
  RowContext context{only, c, machine, spare_machine, split_c, results, skipped};
  // Each listed row becomes a function of its own, taking what it needs from the context.
#define H265E_ROW_FN(ROW, ...)                                                                       \
  +[](RowContext& ctx) {                                                                             \
    [[maybe_unused]] auto& [only, c, machine, spare_machine, split_c, results, skipped] = ctx;       \
    [[maybe_unused]] const auto wanted = [&ctx](std::string_view name) { return ctx.Wanted(name); }; \
    ROW(__VA_ARGS__)                                                                                 \
  },
#define H265E_BENCH_ROW(name, need, entry, w, h, isa, ...)                             \
  if (!wanted(#name)) {                                                                \
  } else if ((machine & (need)) == (need)) {                                           \
    using Fn = std::remove_reference_t<decltype(c.entry)>;                             \
    const Call row = MakeRow(static_cast<Fn>(&isa::__VA_ARGS__), w, #name " " #entry); \
    const Call portable = MakeRow(c.entry, w, #name " " #entry);                       \
    results.push_back({#name, TimeNs(portable), TimeNs(row)});                         \
  } else {                                                                             \
    skipped.push_back(#name);                                                          \
  }
#define H265E_BENCH_JOB_ROW(name, need, entry, isa, ...)                \
  if (!wanted(#name)) {                                                 \
  } else if ((machine & (need)) == (need)) {                            \
    using Fn = std::remove_reference_t<decltype(c.entry)>;              \
    const Call row = MakeRow(static_cast<Fn>(&__VA_ARGS__), 0, #name);  \
    const Call portable = MakeRow(c.entry, 0, #name);                   \
    if (row) results.push_back({#name, TimeNs(portable), TimeNs(row)}); \
  } else {                                                              \
    skipped.push_back(#name);                                           \
  }
  // The variants of the table's sources that no entry holds, against their portable forms.
#define H265E_BENCH_UNSTORED_ROW(name, need, portable, w, h, isa, ...)                             \
  if (!wanted(#name)) {                                                                            \
  } else if ((machine & (need)) == (need)) {                                                       \
    using Fn = decltype(&isa::__VA_ARGS__);                                                        \
    const Call row = MakeRow(static_cast<Fn>(&isa::__VA_ARGS__), w, #name);                        \
    results.push_back({#name, TimeNs(MakeRow(static_cast<Fn>(portable), w, #name)), TimeNs(row)}); \
  } else {                                                                                         \
    skipped.push_back(#name);                                                                      \
  }
  // The spare rows against their own portable forms, at the weight 32 for the averages.
#define H265E_BENCH_SPARE_ROW(name, need, c_form, w, h, isa, ...) \
  if (!wanted(#name)) {                                           \
  } else if ((spare_machine & (need)) == (need)) {                \
    using Fn = decltype(&isa::__VA_ARGS__);                       \
    const Call row = Make(static_cast<Fn>(&isa::__VA_ARGS__), w); \
    const Call portable = Make(static_cast<Fn>(c_form), w);       \
    results.push_back({#name, TimeNs(portable), TimeNs(row)});    \
  } else {                                                        \
    skipped.push_back(#name);                                     \
  }
  // The prediction kernels no table installs, against their portable forms.
#define H265E_BENCH_PRED_SPARE_ROW(name, need, c_form, w, h, isa, ...)      \
  if (!wanted(#name)) {                                                     \
  } else if ((spare_machine & (need)) == (need)) {                          \
    using Fn = decltype(&isa::__VA_ARGS__);                                 \
    const Call row = MakeRow(static_cast<Fn>(&isa::__VA_ARGS__), w, #name); \
    const Call portable = MakeRow(static_cast<Fn>(c_form), w, #name);       \
    results.push_back({#name, TimeNs(portable), TimeNs(row)});              \
  } else {                                                                  \
    skipped.push_back(#name);                                               \
  }
  // The split-reference table's rows against its portable entries; a kernel of two modes once for each.
#define H265E_BENCH_SPLIT_REF_ROW(name, need, mode, size, n, isa, ...)                                \
  if (!wanted(#name)) {                                                                               \
  } else if ((machine & (need)) == (need)) {                                                          \
    const Call row = MakeSplitRef(&isa::__VA_ARGS__, mode);                                           \
    results.push_back({std::string(#name " mode ") + std::to_string(mode),                            \
                       TimeNs(MakeSplitRef(split_c.entry[4 * (mode) + (size)], mode)), TimeNs(row)}); \
  } else {                                                                                            \
    skipped.push_back(#name);                                                                         \
  }
  // The kernel variants no table installs, against their portable forms.
#define H265E_BENCH_VARIANT_SAD_ROW(name, need, c_form, w, h)                    \
  if (!wanted(#name)) {                                                          \
  } else if ((machine & (need)) == (need)) {                                     \
    results.push_back({#name, TimeNs(Make(c_form, w)), TimeNs(Make(&name, w))}); \
  } else {                                                                       \
    skipped.push_back(#name);                                                    \
  }
#define H265E_BENCH_VARIANT_SADX_ROW(name, need, c_form, w, h, n)                                 \
  if (!wanted(#name)) {                                                                           \
  } else if ((machine & (need)) == (need)) {                                                      \
    using Fn = PixelCmpX##n##Fn;                                                                  \
    results.push_back({#name, TimeNs(Make(static_cast<Fn>(c_form), w)), TimeNs(Make(&name, w))}); \
  } else {                                                                                        \
    skipped.push_back(#name);                                                                     \
  }
  // The Hadamard costs and 4x4 transforms among the variants; the XOP rows need the XOP bit.
#define H265E_BENCH_VARIANT_FN_ROW(name, need, c_form, w, ...)                                    \
  if (!wanted(#name)) {                                                                           \
  } else if ((spare_machine & (need)) == (need)) {                                                \
    using Fn = decltype(&name);                                                                   \
    results.push_back({#name, TimeNs(Make(static_cast<Fn>(c_form), w)), TimeNs(Make(&name, w))}); \
  } else {                                                                                        \
    skipped.push_back(#name);                                                                     \
  }
  // The two-prediction averages: entries, plain and AVX2 weighted bodies, two-source averages.
#define H265E_BENCH_PIXEL_AVG_TIMED(name, need, call, c_form, row)       \
  if (!wanted(#name)) {                                                  \
  } else if ((spare_machine & (need)) == (need)) {                       \
    results.push_back({#name, TimeNs(call(c_form)), TimeNs(call(row))}); \
  } else {                                                               \
    skipped.push_back(#name);                                            \
  }
#define H265E_BENCH_PIXEL_AVG_ROW(name, need, isa, w, h, ...) \
  H265E_BENCH_PIXEL_AVG_TIMED(name, need, PixelAvgEntryCall, (&PixelAvgVariantC<w, h>), &isa::name)
#define H265E_BENCH_PIXEL_AVG_CORE_ROW(name, need, isa, w, ...) \
  H265E_BENCH_PIXEL_AVG_TIMED(name, need, PixelAvgCoreCall, &PixelAvgCoreVariantC<w>, &isa::name)
#define H265E_BENCH_PIXEL_AVG_WEIGHT_ROW(name, need, isa, w) \
  H265E_BENCH_PIXEL_AVG_TIMED(name, need, PixelAvgWeightCall, &PixelAvgWeightCoreC<w>, &isa::name)
#define H265E_BENCH_PIXEL_AVG2_ROW(name, need, isa, w, ...) \
  H265E_BENCH_PIXEL_AVG_TIMED(name, need, PixelAvg2Call, &PixelAvg2C<w>, &isa::name)
#define H265E_BENCH_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_ROW, __VA_ARGS__)
#define H265E_BENCH_JOB_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_JOB_ROW, __VA_ARGS__)
#define H265E_BENCH_UNSTORED_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_UNSTORED_ROW, __VA_ARGS__)
#define H265E_BENCH_SPARE_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_SPARE_ROW, __VA_ARGS__)
#define H265E_BENCH_PRED_SPARE_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_PRED_SPARE_ROW, __VA_ARGS__)
#define H265E_BENCH_SPLIT_REF_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_SPLIT_REF_ROW, __VA_ARGS__)
#define H265E_BENCH_VARIANT_SAD_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_VARIANT_SAD_ROW, __VA_ARGS__)
#define H265E_BENCH_VARIANT_SADX_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_VARIANT_SADX_ROW, __VA_ARGS__)
#define H265E_BENCH_VARIANT_FN_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_VARIANT_FN_ROW, __VA_ARGS__)
#define H265E_BENCH_PIXEL_AVG_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_PIXEL_AVG_ROW, __VA_ARGS__)
#define H265E_BENCH_PIXEL_AVG_CORE_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_PIXEL_AVG_CORE_ROW, __VA_ARGS__)
#define H265E_BENCH_PIXEL_AVG_WEIGHT_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_PIXEL_AVG_WEIGHT_ROW, __VA_ARGS__)
#define H265E_BENCH_PIXEL_AVG2_ROW_FN(...) H265E_ROW_FN(H265E_BENCH_PIXEL_AVG2_ROW, __VA_ARGS__)
  // clang-format off
  static constexpr RowBench kRows[] = {
      H265E_SIMD_ROWS(H265E_BENCH_ROW_FN)
      H265E_JOB_ROWS(H265E_BENCH_JOB_ROW_FN)
      H265E_UNSTORED_ROWS(H265E_BENCH_UNSTORED_ROW_FN)
      H265E_SPARE_ROWS(H265E_BENCH_SPARE_ROW_FN)
      H265E_PRED_SPARE_ROWS(H265E_BENCH_PRED_SPARE_ROW_FN)
      H265E_SPLIT_REF_ROWS(H265E_BENCH_SPLIT_REF_ROW_FN)
      H265E_VARIANT_SAD_ROWS(H265E_BENCH_VARIANT_SAD_ROW_FN)
      H265E_VARIANT_SADX_ROWS(H265E_BENCH_VARIANT_SADX_ROW_FN)
      H265E_VARIANT_HADAMARD_ROWS(H265E_BENCH_VARIANT_FN_ROW_FN)
      H265E_VARIANT_ADDIDCT_ROWS(H265E_BENCH_VARIANT_FN_ROW_FN)
      H265E_VARIANT_ADDIDCT_INPLACE_ROWS(H265E_BENCH_VARIANT_FN_ROW_FN)
      H265E_VARIANT_SUBDCT_ROWS(H265E_BENCH_VARIANT_FN_ROW_FN)
      H265E_VARIANT_TRANSPOSE_ROWS(H265E_BENCH_VARIANT_FN_ROW_FN)
      H265E_VARIANT_PIXEL_AVG_ROWS(H265E_BENCH_PIXEL_AVG_ROW_FN)
      H265E_VARIANT_PIXEL_AVG_AVX2_ROWS(H265E_BENCH_PIXEL_AVG_ROW_FN)
      H265E_VARIANT_PIXEL_AVG_CORE_ROWS(H265E_BENCH_PIXEL_AVG_CORE_ROW_FN)
      H265E_VARIANT_PIXEL_AVG_WEIGHT_AVX2_ROWS(H265E_BENCH_PIXEL_AVG_WEIGHT_ROW_FN)
      H265E_VARIANT_PIXEL_AVG2_ROWS(H265E_BENCH_PIXEL_AVG2_ROW_FN)
  };
  // clang-format on
#undef H265E_BENCH_ROW_FN
#undef H265E_BENCH_ROW
#undef H265E_BENCH_JOB_ROW_FN
#undef H265E_BENCH_JOB_ROW
#undef H265E_BENCH_UNSTORED_ROW_FN
#undef H265E_BENCH_UNSTORED_ROW
#undef H265E_BENCH_SPARE_ROW_FN
#undef H265E_BENCH_SPARE_ROW
#undef H265E_BENCH_PRED_SPARE_ROW_FN
#undef H265E_BENCH_PRED_SPARE_ROW
#undef H265E_BENCH_SPLIT_REF_ROW_FN
#undef H265E_BENCH_SPLIT_REF_ROW
#undef H265E_BENCH_VARIANT_SAD_ROW_FN
#undef H265E_BENCH_VARIANT_SAD_ROW
#undef H265E_BENCH_VARIANT_SADX_ROW_FN
#undef H265E_BENCH_VARIANT_SADX_ROW
#undef H265E_BENCH_VARIANT_FN_ROW_FN
#undef H265E_BENCH_VARIANT_FN_ROW
#undef H265E_BENCH_PIXEL_AVG_ROW_FN
#undef H265E_BENCH_PIXEL_AVG_ROW
#undef H265E_BENCH_PIXEL_AVG_CORE_ROW_FN
#undef H265E_BENCH_PIXEL_AVG_CORE_ROW
#undef H265E_BENCH_PIXEL_AVG_WEIGHT_ROW_FN
#undef H265E_BENCH_PIXEL_AVG_WEIGHT_ROW
#undef H265E_BENCH_PIXEL_AVG2_ROW_FN
#undef H265E_BENCH_PIXEL_AVG2_ROW
#undef H265E_BENCH_PIXEL_AVG_TIMED
#undef H265E_ROW_FN
  for (RowBench row : kRows) row(context);
  // The three-phase vertical luma filters no table installs, against the filter sums in plain loops, on
  // 16 rows of the bench's intermediates.
  {
    const auto plain = [](int w) -> Call {
      return [w] {
        static constexpr int kTaps[3][8] = {
            {-1, 4, -10, 58, 17, -5, 1, 0}, {-1, 4, -11, 40, 40, -11, 4, -1}, {0, 1, -5, 17, 58, -10, 4, -1}};
        const int16_t* src = B().inter + 3 * kS;
        for (int p = 0; p < 3; ++p)
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < w; ++x) {
              int32_t sum = 0;
              for (int t = 0; t < 8; ++t) sum += kTaps[p][t] * src[(y + t - 3) * kS + x];
              B().dst[p * 16 * 8 + y * 8 + x] = static_cast<uint8_t>(std::clamp((sum + 2048) >> 12, 0, 255));
            }
        benchmark::ClobberMemory();
      };
    };
    const auto simd = [](InterpVert3PhaseFn f) -> Call {
      return [f] {
        uint8_t* d = B().dst;
        f(B().inter + 3 * kS, kS, d, d + 16 * 8, d + 32 * 8, 8, 16);
        benchmark::ClobberMemory();
      };
    };
    const struct {
      const char* name;
      int w;
      InterpVert3PhaseFn f;
    } rows[] = {{"InterpLumaVert3Phase8xN", 8, &sse41::InterpLumaVert3Phase8xN},
                {"InterpLumaVert3Phase4xN", 4, &sse41::InterpLumaVert3Phase4xN}};
    for (const auto& r : rows) {
      if (!wanted(r.name)) continue;
      if (!ovx_engine::DetectCpu().sse41) {
        skipped.push_back(r.name);
        continue;
      }
      results.push_back({r.name, TimeNs(plain(r.w)), TimeNs(simd(r.f))});
    }
  }
  // The byte-layout and integral-plane variants.
  std::vector<LayoutBenchRow> layout_rows = LayoutBenchRows();
  for (LayoutBenchRow& r : McBenchRows()) layout_rows.push_back(std::move(r));
  for (const LayoutBenchRow& r : layout_rows) {
    if (!wanted(r.name)) continue;
    if ((machine & r.need) != r.need) {
      skipped.push_back(r.name);
      continue;
    }
    results.push_back({r.name, TimeNs(r.c_form), TimeNs(r.row)});
  }
  // The pixel-level, all-angle intra, pixel-statistics and sample-move variants; the XOP rows need the XOP bit.
  for (const auto& list : {PixelBenchRows(), SampleBenchRows()}) {
    for (const LayoutBenchRow& r : list) {
      if (!wanted(r.name)) continue;
      if ((spare_machine & r.need) != r.need) {
        skipped.push_back(r.name);
        continue;
      }
      results.push_back({r.name, TimeNs(r.c_form), TimeNs(r.row)});
    }
  }
  std::printf("%-32s %10s %10s %7s\n", "row", "C ns", "row ns", "ratio");
  for (const Result& r : results)
    std::printf("%-32s %10.1f %10.1f %7.2f\n", r.name.c_str(), r.c_ns, r.row_ns, r.c_ns / r.row_ns);
  for (const auto& name : skipped) std::printf("%-32s skipped: this processor lacks a set it needs\n", name.c_str());
  std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.row_ns > b.row_ns; });
  std::printf("\nthe ten slowest rows:\n");
  for (size_t i = 0; i < results.size() && i < 10; ++i) {
    std::printf("%-32s %10.1f ns, C %10.1f ns, ratio %5.2f\n", results[i].name.c_str(), results[i].row_ns,
                results[i].c_ns, results[i].c_ns / results[i].row_ns);
  }
  std::sort(results.begin(), results.end(),
            [](const Result& a, const Result& b) { return a.c_ns / a.row_ns < b.c_ns / b.row_ns; });
  std::printf("\nthe ten rows with the lowest ratio:\n");
  for (size_t i = 0; i < results.size() && i < 10; ++i)
    std::printf("%-32s %7.2f\n", results[i].name.c_str(), results[i].c_ns / results[i].row_ns);

  if (!only.empty()) return 0;
  constexpr int kW = 1920, kH = 1080, kFrames = 10;
  const auto clip = ScreenClip(kW, kH, kFrames);
  if (clip.empty()) {
    std::fprintf(stderr, "no clip: the clip maker of OVX_CONTENT_DIR failed\n");
    return 1;
  }
  const ovx_engine::CpuInfo& cpu = ovx_engine::DetectCpu();
  size_t c_bytes = 0, best_bytes = 0;
  const double c_fps = EncodeFps(clip, kW, kH, ovx::simd::CpuUpTo(ovx::simd::Isa::kC, cpu), c_bytes);
  const double best_fps = EncodeFps(clip, kW, kH, cpu, best_bytes);
  std::printf("\n1920x1080 screen content, level 4, QP 27, one worker, %d pictures:\n", kFrames);
  std::printf("%-32s %8.2f fps %10zu bytes\n", "encoder, portable table", c_fps, c_bytes);
  std::printf("%-32s %8.2f fps %10zu bytes\n", "encoder, best tier", best_fps, best_bytes);
  std::printf("%-32s %8.2f%s\n", "ratio", best_fps / c_fps, c_bytes == best_bytes ? "" : "  (streams differ!)");
  return 0;
}
