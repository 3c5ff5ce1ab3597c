/*
 * Builds a list of rows that set vector kernels against their portable forms; each row holds a
 * name, a requirement and two closures ready to be timed. One small lambda per kernel family takes
 * a function pointer and returns a closure with fixed arguments, and a row macro applies it twice,
 * first to the portable form and then to the variant. The variant lists expand those macros once
 * per entry, so an entry added to a list is timed without a change here. The closures share one
 * static buffer object that some of them write, so what a row reads can depend on the rows timed
 * before it.
 */
#pragma once
// Timed calls of the pixel-level variants (weighting, SSIM ends, downscales, differences, variance sums,
// SAO offsets) and of their portable forms, on buffers of their own. The SAO calls change their pixels in
// place; both forms run on the same rows, so the content stays comparable.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/spare/average_variants.h"
#include "h265_encoder/spare/intra_variants.h"
#include "h265_encoder/spare/pixel_variants.h"
#include "h265_encoder/spare/spare_kernels.h"
#include "layout_variant_bench.h"
#include "simd/block_costs_c.h"

namespace ovx_h265e {

// The constructor fills only the inputs. The outputs c and diff, and next, start as zeros because
// the one instance is static.
struct PixelBenchBuffers {
  PixelBenchBuffers() {
    // The fixed seed gives the same bytes on every run. The arrays draw from one sequence, so a
    // changed size or order of the fills changes the content of those after it.
    std::mt19937 rng(1301);
    for (auto& x : a) x = static_cast<uint8_t>(rng());
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // Gives -8192 to 8191. The remainder is made an int before the subtraction because the
    // generator's result is unsigned and 0 - 8192 would wrap.
    for (auto& x : samples) x = static_cast<int16_t>(static_cast<int>(rng() % 16384) - 8192);
    for (auto& x : signs) x = static_cast<int8_t>(static_cast<int>(rng() % 3) - 1);
    for (auto& x : table) x = static_cast<int8_t>(static_cast<int>(rng() % 15) - 7);
    for (auto& r : records)
      for (int32_t* v : {&r.sum1, &r.sum2, &r.sumSq, &r.sumProd}) *v = static_cast<int32_t>(rng() % 4000);
  }
  static constexpr int kStride = 128;
  // More than 64 rows, since the chroma call below starts one row down and its filter may also
  // produce rows beyond the block.
  alignas(64) uint8_t a[kStride * 72];
  alignas(64) uint8_t b[kStride * 66];
  alignas(64) uint8_t c[kStride * 66];
  alignas(64) int16_t samples[kStride * 64];
  alignas(64) int16_t diff[kStride * 72];
  alignas(64) int8_t signs[kStride + 64];
  alignas(64) int8_t next[kStride + 64];
  // SAO band offsets know 32 bands, hence 32 entries; the edge-offset calls are given the same
  // table.
  alignas(64) int8_t table[32];
  // Two runs of five records, for the SSIM end call that takes records and records + 5.
  alignas(16) ovx::simd::SsimRecord records[10];
};

inline std::vector<LayoutBenchRow> PixelBenchRows() {
  // Static because the closures outlive this function and keep a plain pointer to the buffers.
  static PixelBenchBuffers buf;
  PixelBenchBuffers* m = &buf;
  // A constant passed by value needs no capture, so the closures carry only the pointer, the
  // function and at times a width or a mode.
  constexpr int S = PixelBenchBuffers::kStride;
  std::vector<LayoutBenchRow> rows;
  // The outer lambda binds the buffers and the inner one is what gets timed. Both capture by
  // value, since the outer one and its argument are gone when the row runs.
  const auto wp = [m](WeightPixelFn f) {
    return [m, f] {
      f(m->a, m->c, S, 64, 64, 37, 32, 6, 3);
      // Tells the optimiser that memory may have been read, so the stores into the output count as
      // used.
      benchmark::ClobberMemory();
    };
  };
  const auto ws = [m](WeightShortFn f) {
    return [m, f] {
      // 62 is not a multiple of 4, 8 or 16 (3 x 16 + 14), so a kernel that works in whole vectors
      // also has its row end timed.
      f(m->samples, m->c, S, S, 62, 64, 37, 32, 6, 3);
      benchmark::ClobberMemory();
    };
  };
  const auto ssim_core = [m](SsimCoreFn f) {
    return [m, f] {
      ovx::simd::SsimRecord sums[2];
      f(m->a, S, m->b, S, sums);
      // The records are local and nothing else reads them; this keeps the call from being dropped.
      benchmark::DoNotOptimize(sums);
    };
  };
  const auto end = [m](SsimEndFn f) { return [m, f] { benchmark::DoNotOptimize(f(m->records, m->records + 5, 4)); }; };
  const auto row = [m](DownscaleRowFn f) {
    return [m, f] {
      f(m->c, m->a);
      benchmark::ClobberMemory();
    };
  };
  const auto block = [m](DownscaleBlockFn f) {
    return [m, f] {
      f(m->c, m->a, S);
      benchmark::ClobberMemory();
    };
  };
  const auto diff = [m](PixelDiffFn f) {
    return [m, f] {
      f(m->diff, S, m->a, m->b, S, S);
      benchmark::ClobberMemory();
    };
  };
  const auto var = [m](VarFn f) { return [m, f] { benchmark::DoNotOptimize(f(m->a, S)); }; };
  // SAO: 64-pixel rows of the block at a.
  const auto e0 = [m](SaoE0Fn f) {
    return [m, f] {
      // Set anew in each call, so both forms start from the same left signs, one for each of the
      // two rows.
      const int8_t left[2] = {1, -1};
      f(m->a, m->table, 64, left, S);
      benchmark::ClobberMemory();
    };
  };
  const auto e1 = [m](SaoE1Fn f) {
    return [m, f] {
      f(m->a, m->signs, m->table, S, 64);
      benchmark::ClobberMemory();
    };
  };
  // The width is a parameter here because it differs between entries of the list; the other SAO
  // closures have theirs fixed.
  const auto e2 = [m](SaoE2Fn f, int width) {
    return [m, f, width] {
      f(m->a, m->next, m->signs, m->table, width, S);
      benchmark::ClobberMemory();
    };
  };
  const auto e3 = [m](SaoE3Fn f) {
    return [m, f] {
      // Ends at 61, an odd count from 0, so a kernel that works in whole vectors meets a
      // remainder.
      f(m->a, m->signs, m->table, S - 1, 0, 61);
      benchmark::ClobberMemory();
    };
  };
  const auto bo = [m](SaoBoFn f) {
    return [m, f] {
      f(m->a, m->table, 64, 64, S);
      benchmark::ClobberMemory();
    };
  };
  using ovx::simd::VarC;
// The shared row shape: the name as text, the requirement, the portable closure, then the
// variant's. The order of the last two matters, as both have the same type and a swap would still
// compile.
#define H265E_PIXEL_BENCH_ROW(name, need, isa, c_form, call) \
  rows.push_back({#name, need, call(c_form), call(isa::name)});
#define H265E_PIXEL_BENCH_WP(name, need, isa) H265E_PIXEL_BENCH_ROW(name, need, isa, WeightPixelC, wp)
#define H265E_PIXEL_BENCH_WS(name, need, isa) H265E_PIXEL_BENCH_ROW(name, need, isa, WeightShortC, ws)
#define H265E_PIXEL_BENCH_SSIM_CORE(name, need, isa) H265E_PIXEL_BENCH_ROW(name, need, isa, SsimCore4x4x2_C, ssim_core)
// The trailing dots take the list's further columns, which the timing does not need.
#define H265E_PIXEL_BENCH_SSIM_END(name, need, isa, ...) H265E_PIXEL_BENCH_ROW(name, need, isa, SsimEnd4Paired_C, end)
#define H265E_PIXEL_BENCH_DOWN_ROW(name, need, isa) H265E_PIXEL_BENCH_ROW(name, need, isa, DownscaleRow256x1C, row)
#define H265E_PIXEL_BENCH_DOWN_BLOCK(name, need, isa) \
  H265E_PIXEL_BENCH_ROW(name, need, isa, DownscaleBlock64x64C, block)
// The parentheses keep the comma between w and h from splitting the template name into two macro
// arguments.
#define H265E_PIXEL_BENCH_DIFF(name, need, isa, w, h) H265E_PIXEL_BENCH_ROW(name, need, isa, (PixelDiffC<w, h>), diff)
#define H265E_PIXEL_BENCH_VAR(name, need, isa, n) H265E_PIXEL_BENCH_ROW(name, need, isa, (VarC<n, n>), var)
#define H265E_PIXEL_BENCH_E0(name, need, isa) H265E_PIXEL_BENCH_ROW(name, need, isa, SaoApplyE0TwoRowsC, e0)
#define H265E_PIXEL_BENCH_E1(name, need, isa, c_form, ...) H265E_PIXEL_BENCH_ROW(name, need, isa, c_form, e1)
// The one-block 135-degree row at a width of 12, the others at 60.
#define H265E_PIXEL_BENCH_E2(name, need, isa, step, widest) \
  rows.push_back({#name, need, e2(SaoApplyE2C, (widest) ? 12 : 60), e2(isa::name, (widest) ? 12 : 60)});
#define H265E_PIXEL_BENCH_E3(name, need, isa, ...) H265E_PIXEL_BENCH_ROW(name, need, isa, SaoApplyE3C, e3)
#define H265E_PIXEL_BENCH_BO(name, need, isa, ...) H265E_PIXEL_BENCH_ROW(name, need, isa, SaoApplyBoC, bo)
  H265E_VARIANT_WEIGHT_PIXEL_ROWS(H265E_PIXEL_BENCH_WP)
  H265E_VARIANT_WEIGHT_SHORT_ROWS(H265E_PIXEL_BENCH_WS)
  H265E_VARIANT_SSIM_CORE_ROWS(H265E_PIXEL_BENCH_SSIM_CORE)
  H265E_VARIANT_SSIM_END_ROWS(H265E_PIXEL_BENCH_SSIM_END)
  H265E_VARIANT_DOWNSCALE_ROW_ROWS(H265E_PIXEL_BENCH_DOWN_ROW)
  H265E_VARIANT_DOWNSCALE_BLOCK_ROWS(H265E_PIXEL_BENCH_DOWN_BLOCK)
  H265E_VARIANT_PIXEL_DIFF_ROWS(H265E_PIXEL_BENCH_DIFF)
  H265E_VARIANT_VAR_ROWS(H265E_PIXEL_BENCH_VAR)
  H265E_VARIANT_SAO_E0_ROWS(H265E_PIXEL_BENCH_E0)
  H265E_VARIANT_SAO_E1_ROWS(H265E_PIXEL_BENCH_E1)
  H265E_VARIANT_SAO_E2_ROWS(H265E_PIXEL_BENCH_E2)
  H265E_VARIANT_SAO_E3_ROWS(H265E_PIXEL_BENCH_E3)
  H265E_VARIANT_SAO_BO_ROWS(H265E_PIXEL_BENCH_BO)
#undef H265E_PIXEL_BENCH_BO
#undef H265E_PIXEL_BENCH_E3
#undef H265E_PIXEL_BENCH_E2
#undef H265E_PIXEL_BENCH_E1
#undef H265E_PIXEL_BENCH_E0
#undef H265E_PIXEL_BENCH_VAR
#undef H265E_PIXEL_BENCH_DIFF
#undef H265E_PIXEL_BENCH_DOWN_BLOCK
#undef H265E_PIXEL_BENCH_DOWN_ROW
#undef H265E_PIXEL_BENCH_SSIM_END
#undef H265E_PIXEL_BENCH_SSIM_CORE
#undef H265E_PIXEL_BENCH_WS
#undef H265E_PIXEL_BENCH_WP
#undef H265E_PIXEL_BENCH_ROW
  // Averages of two blocks of intermediates, and the large chroma filters at fraction 3.
  const auto avg = [m](AddAvgFn f) {
    // The two inputs lie side by side in the same rows: columns 0 to 63 and, from samples + 64,
    // columns 64 to 127 of the 128-sample stride.
    return [m, f] {
      f(m->samples, m->samples + 64, m->c, S, S, S);
      benchmark::ClobberMemory();
    };
  };
#define H265E_BENCH_ADDAVG_ROW(name, need, isa, w, h) \
  rows.push_back({#name, need, avg(&AddAvgC<w, h>), avg(&isa::name)});
  H265E_VARIANT_ADDAVG_ROWS(H265E_BENCH_ADDAVG_ROW)
#undef H265E_BENCH_ADDAVG_ROW
  const auto ps = [m](InterpPsExtFn f) {
    return [m, f] {
      // Starting one row down and one pixel in leaves pixels above and to the left inside the
      // buffer for a 4-tap filter to read.
      f(m->a + S + 1, S, m->diff, S, 3, 1);
      benchmark::ClobberMemory();
    };
  };
  const auto pp = [m](InterpPpFn f) {
    return [m, f] {
      // One pixel in, because a 4-tap filter also reads the pixel before the one it computes.
      f(m->a + 1, S, m->c, S, 3);
      benchmark::ClobberMemory();
    };
  };
#define H265E_BENCH_CHROMA_Ps(name, need, isa, w, h) \
  rows.push_back({#name, need, ps(&InterpHorzPsC<4, w, h>), ps(&isa::name)});
#define H265E_BENCH_CHROMA_Pp(name, need, isa, w, h) \
  rows.push_back({#name, need, pp(&InterpHorzPpC<4, w, h>), pp(&isa::name)});
// Pastes the list's last column onto the macro name: an entry marked Ps takes the closure with
// 16-bit output, one marked Pp the closure with pixel output.
#define H265E_BENCH_CHROMA_ROW(name, need, isa, w, h, form) H265E_BENCH_CHROMA_##form(name, need, isa, w, h)
  H265E_VARIANT_CHROMA_HORZ_ROWS(H265E_BENCH_CHROMA_ROW)
#undef H265E_BENCH_CHROMA_ROW
#undef H265E_BENCH_CHROMA_Pp
#undef H265E_BENCH_CHROMA_Ps
  const auto angular = [m](IntraPredFn f, int mode) {
    // The mode comes from the list entry and goes to both forms, so they predict the same
    // direction; the start of a serves as the neighbour pixels.
    return [m, f, mode] {
      f(m->c, S, m->a, mode, 0);
      benchmark::ClobberMemory();
    };
  };
#define H265E_BENCH_INTRA_ROW(name, need, isa, mode) \
  rows.push_back({#name, need, angular(&IntraAngularC<16>, mode), angular(&isa::name, mode)});
  H265E_VARIANT_INTRA_ANGULAR_ROWS(H265E_BENCH_INTRA_ROW)
#undef H265E_BENCH_INTRA_ROW
  const auto core = [m](PixelAvgWeightCoreFn f) {
    return [m, f] {
      f(m->c, S, m->a, S, m->b, S, 40, 32);
      benchmark::ClobberMemory();
    };
  };
// The body and step columns are accepted but unused; only the width selects the portable form.
#define H265E_BENCH_WEIGHT_CORE(name, need, isa, w, body, step) \
  rows.push_back({#name, need, core(&PixelAvgWeightCoreC<w>), core(&isa::name)});
  H265E_VARIANT_PIXEL_AVG_WEIGHT_ROWS(H265E_BENCH_WEIGHT_CORE)
#undef H265E_BENCH_WEIGHT_CORE
  return rows;
}

}  // namespace ovx_h265e
