/*
 * Builds the same kind of comparison rows for three more kernel groups: intra prediction of all
 * angles, pixel statistics, and moves between 8-bit and 16-bit blocks. Each family has a factory
 * that binds a kernel to the static buffers, and a short-lived macro that the family's variant
 * list expands into rows of a portable and a vector closure. Kernels that return a number have it
 * kept alive through DoNotOptimize, while those that fill a block are followed by ClobberMemory.
 * The narrowing rows write into b, which the statistics rows read, so the order of timing affects
 * their content.
 */
#pragma once
// Timed calls of the all-angle intra, pixel-statistics and 16-bit sample-move variants and of their
// portable forms, on buffers of their own: 64-sample rows of pixels and samples, 64 x 64 blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "h265_encoder/spare/intra_all_variants.h"
#include "h265_encoder/spare/sample_copy_variants.h"
#include "h265_encoder/spare/sea_variants.h"
#include "h265_encoder/spare/stats_variants.h"
#include "layout_variant_bench.h"

namespace ovx_h265e {

// Pixels in a and b, samples in s, and t as the destination of the 16-bit moves; out and list take
// the results of the intra and candidate-filter calls.
struct SampleBenchBuffers {
  SampleBenchBuffers() {
    std::mt19937 rng(4101);
    for (auto& x : a) x = static_cast<uint8_t>(rng());
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // Values run from -80 to 319, so a copy down to pixels meets samples below 0 and above 255 as
    // well as those in range.
    for (auto& x : s) x = static_cast<int16_t>(static_cast<int>(rng() % 400) - 80);
    for (auto& array : nb)
      for (auto& x : array) x = static_cast<uint8_t>(rng());
    // The arrays of a pair both begin with the corner pixel of the block, so the random fill has
    // to be made to agree at index 0. The same holds for the second pair.
    nb[1][0] = nb[0][0];
    nb[3][0] = nb[2][0];
  }
  static constexpr int kStride = 128;
  alignas(64) uint8_t a[kStride * 64];
  alignas(64) uint8_t b[kStride * 64];
  alignas(64) int16_t s[kStride * 64];
  alignas(64) int16_t t[kStride * 64];
  // Room for the 33 angular modes of HEVC, each a 32 x 32 block: 33792 bytes.
  alignas(64) uint8_t out[33 * 32 * 32];
  alignas(64) int16_t list[2 * 64 + 64];
  const int32_t block_sums[4] = {4000, 4100, 3900, 4050};
  // A 32 x 32 block needs the corner and 2 x 32 neighbours along each side, which makes 65.
  uint8_t nb[4][65];
};

inline std::vector<LayoutBenchRow> SampleBenchRows() {
  static SampleBenchBuffers buf;
  SampleBenchBuffers* m = &buf;
  // A ptrdiff_t, unlike the int stride of the pixel rows.
  constexpr ptrdiff_t S = SampleBenchBuffers::kStride;
  std::vector<LayoutBenchRow> rows;
  // The all-angle forms with and without their sixth argument.
  struct Intra {
    // A local struct cannot use the local variables of the function around it, so it carries its
    // own copy of the pointer.
    SampleBenchBuffers* m;
    // A struct with two overloads instead of a lambda: the type of the function pointer chooses
    // between six and five arguments, so one macro serves both kinds of list entry.
    std::function<void()> operator()(IntraAllAngularFn f) const {
      // Copies the pointer into the closure. Capturing this instead would leave the closure
      // pointing at the intra object, which ends with the function.
      return [m = m, f] {
        f(m->out, m->nb[0], m->nb[1], m->nb[2], m->nb[3], 0);
        benchmark::ClobberMemory();
      };
    }
    std::function<void()> operator()(IntraAllAngles32Fn f) const {
      return [m = m, f] {
        f(m->out, m->nb[0], m->nb[1], m->nb[2], m->nb[3]);
        benchmark::ClobberMemory();
      };
    }
  };
  const Intra intra{m};
// The list also supplies the portable form and the namespace, so c_form and ns::name come from the
// same entry and stay matched.
#define H265E_BENCH_INTRA_ALL_ROW(name, ns, need, c_form, n) \
  rows.push_back({#name, need, intra(c_form), intra(&ns::name)});
  H265E_VARIANT_INTRA_ALL_ROWS(H265E_BENCH_INTRA_ALL_ROW)
#undef H265E_BENCH_INTRA_ALL_ROW
  const auto psd = [m](PixelSumDiffW8Fn f) { return [m, f] { benchmark::DoNotOptimize(f(m->a, S, m->b, S, 16)); }; };
#define H265E_BENCH_PSD_ROW(name, ns, need, c_form, w, h) rows.push_back({#name, need, psd(c_form), psd(&ns::name)});
  H265E_VARIANT_PIXEL_SUM_DIFF_ROWS(H265E_BENCH_PSD_ROW)
#undef H265E_BENCH_PSD_ROW
  const auto diff_var = [m](DiffVarFn f) {
    return [m, f] {
      // Left unset on purpose of the call to fill; the second DoNotOptimize below keeps that write
      // as well as the returned value.
      uint32_t ssd;
      benchmark::DoNotOptimize(f(m->a, S, m->b, S, &ssd));
      benchmark::DoNotOptimize(ssd);
    };
  };
#define H265E_BENCH_DIFF_VAR_ROW(name, ns, need, c_form, w, h) \
  rows.push_back({#name, need, diff_var(c_form), diff_var(&ns::name)});
  H265E_VARIANT_DIFF_VAR_ROWS(H265E_BENCH_DIFF_VAR_ROW)
#undef H265E_BENCH_DIFF_VAR_ROW
  const auto var = [m](VarLoopFn f) { return [m, f] { benchmark::DoNotOptimize(f(m->a, S)); }; };
#define H265E_BENCH_VAR_LOOP_ROW(name, ns, need, c_form, w, h) \
  rows.push_back({#name, need, var(c_form), var(&ns::name)});
  H265E_VARIANT_VAR_LOOP_ROWS(H265E_BENCH_VAR_LOOP_ROW)
#undef H265E_BENCH_VAR_LOOP_ROW
  const auto ssd_uv = [m](SsdInterleavedUvFn f) {
    return [m, f] {
      uint64_t u, v;
      f(m->a, S, m->b, S, 32, 32, &u, &v);
      // The sum makes both results needed, so neither half of the work can be removed.
      benchmark::DoNotOptimize(u + v);
    };
  };
#define H265E_BENCH_SSD_UV_ROW(name, ns, need, c_form, unit, h) \
  rows.push_back({#name, need, ssd_uv(c_form), ssd_uv(&ns::name)});
  H265E_VARIANT_SSD_UV_ROWS(H265E_BENCH_SSD_UV_ROW)
#undef H265E_BENCH_SSD_UV_ROW
  const auto shift = [m](ShiftCopyFn f) {
    return [m, f] {
      // Reads s and writes t, which no timed call here takes as input, so repeated runs see the
      // same samples.
      f(m->t, m->s, S, 3);
      benchmark::ClobberMemory();
    };
  };
#define H265E_BENCH_SHIFT_ROW(name, ns, need, c_form, w, h) \
  rows.push_back({#name, need, shift(c_form), shift(&ns::name)});
  H265E_VARIANT_SHIFT_COPY_ROWS(H265E_BENCH_SHIFT_ROW)
#undef H265E_BENCH_SHIFT_ROW
  const auto count = [m](CopyCountNonzeroFn f) { return [m, f] { benchmark::DoNotOptimize(f(m->t, m->s, S)); }; };
#define H265E_BENCH_COUNT_ROW(name, ns, need, c_form, w, h) \
  rows.push_back({#name, need, count(c_form), count(&ns::name)});
  H265E_VARIANT_COUNT_COPY_ROWS(H265E_BENCH_COUNT_ROW)
#undef H265E_BENCH_COUNT_ROW
  const auto narrow = [m](NarrowCopyFn f) {
    return [m, f] {
      // Overwrites b. The statistics closures that read b are added to the list earlier.
      f(m->b, S, m->s, S);
      benchmark::ClobberMemory();
    };
  };
#define H265E_BENCH_NARROW_ROW(name, ns, need, c_form, w, h) \
  rows.push_back({#name, need, narrow(c_form), narrow(&ns::name)});
  H265E_VARIANT_NARROW_ROWS(H265E_BENCH_NARROW_ROW)
#undef H265E_BENCH_NARROW_ROW
  const auto widen = [m](WidenCopyFn f) {
    return [m, f] {
      f(m->t, S, m->a, S);
      benchmark::ClobberMemory();
    };
  };
#define H265E_BENCH_WIDEN_ROW(name, ns, need, c_form, w, h) \
  rows.push_back({#name, need, widen(c_form), widen(&ns::name)});
  H265E_VARIANT_WIDEN_ROWS(H265E_BENCH_WIDEN_ROW)
#undef H265E_BENCH_WIDEN_ROW
  const auto copy = [m](CopySsFn f) {
    return [m, f] {
      f(m->t, S, m->s, S);
      benchmark::ClobberMemory();
    };
  };
#define H265E_BENCH_COPY_SS_ROW(name, ns, need, c_form, w, h) \
  rows.push_back({#name, need, copy(c_form), copy(&ns::name)});
  H265E_VARIANT_COPY_SS_ROWS(H265E_BENCH_COPY_SS_ROW)
#undef H265E_BENCH_COPY_SS_ROW
  const auto fill = [m](FillSamplesFn f) {
    return [m, f] {
      f(m->t, S, 77);
      benchmark::ClobberMemory();
    };
  };
#define H265E_BENCH_FILL_ROW(name, ns, need, c_form, w, h) rows.push_back({#name, need, fill(c_form), fill(&ns::name)});
  H265E_VARIANT_FILL_ROWS(H265E_BENCH_FILL_ROW)
#undef H265E_BENCH_FILL_ROW
  // 64 candidates a run, sums of 0..32767 against block sums near 4000, costs of 0..1023.
  const auto sea = [m](SeaFilterFn f) {
    return [m, f] {
      // Reading int16_t storage through uint16_t is allowed by the aliasing rules, as the two are
      // the signed and unsigned forms of one type.
      const auto* sums = reinterpret_cast<const uint16_t*>(m->s);
      // One array serves twice: the sums begin at its start and the costs 1024 elements later, at
      // row 8 of the 128-sample stride.
      benchmark::DoNotOptimize(f(m->block_sums, sums, 96, sums + 1024, m->list, 64, 8000));
    };
  };
#define H265E_BENCH_SEA_ROW(name, ns, need, c_form, n, margin) \
  rows.push_back({#name, need, sea(c_form), sea(&ns::name)});
  H265E_VARIANT_SEA_ROWS(H265E_BENCH_SEA_ROW)
#undef H265E_BENCH_SEA_ROW
  return rows;
}

}  // namespace ovx_h265e
