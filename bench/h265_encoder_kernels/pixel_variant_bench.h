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
#include "h265_encoder/primitives/spare_kernels.h"
#include "h265_encoder/variants/average_variants.h"
#include "h265_encoder/variants/intra_variants.h"
#include "h265_encoder/variants/pixel_variants.h"
#include "layout_variant_bench.h"
#include "simd/block_costs_c.h"

namespace ovx_h265e {

struct PixelBenchBuffers {
  PixelBenchBuffers() {
    std::mt19937 rng(1301);
    for (auto& x : a) x = static_cast<uint8_t>(rng());
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    for (auto& x : samples) x = static_cast<int16_t>(static_cast<int>(rng() % 16384) - 8192);
    for (auto& x : signs) x = static_cast<int8_t>(static_cast<int>(rng() % 3) - 1);
    for (auto& x : table) x = static_cast<int8_t>(static_cast<int>(rng() % 15) - 7);
    for (auto& r : records)
      for (auto& v : r) v = static_cast<int32_t>(rng() % 4000);
  }
  static constexpr int kStride = 128;
  alignas(64) uint8_t a[kStride * 72];
  alignas(64) uint8_t b[kStride * 66];
  alignas(64) uint8_t c[kStride * 66];
  alignas(64) int16_t samples[kStride * 64];
  alignas(64) int16_t diff[kStride * 72];
  alignas(64) int8_t signs[kStride + 64];
  alignas(64) int8_t next[kStride + 64];
  alignas(64) int8_t table[32];
  alignas(16) int32_t records[10][4];
};

inline std::vector<LayoutBenchRow> PixelBenchRows() {
  static PixelBenchBuffers buf;
  PixelBenchBuffers* m = &buf;
  constexpr int S = PixelBenchBuffers::kStride;
  std::vector<LayoutBenchRow> rows;
  const auto wp = [m](WeightPixelFn f) {
    return [m, f] {
      f(m->a, m->c, S, 64, 64, 37, 32, 6, 3);
      benchmark::ClobberMemory();
    };
  };
  rows.push_back({"WeightPixel_Sse4", kFlagSse4, wp(WeightPixelC), wp(sse41::WeightPixel_Sse4)});
  rows.push_back({"WeightPixel_Avx2", kFlagAvx2, wp(WeightPixelC), wp(avx2::WeightPixel_Avx2)});
  const auto ws = [m](WeightShortFn f) {
    return [m, f] {
      f(m->samples, m->c, S, S, 62, 64, 37, 32, 6, 3);
      benchmark::ClobberMemory();
    };
  };
  rows.push_back({"WeightShort_Sse4", kFlagSse4, ws(WeightShortC), ws(sse41::WeightShort_Sse4)});
  const auto ssim_core = [m](SsimCoreFn f) {
    return [m, f] {
      int32_t sums[2][4];
      f(m->a, S, m->b, S, sums);
      benchmark::DoNotOptimize(sums);
    };
  };
  rows.push_back(
      {"SsimCore4x4x2Alt_Sse2", kFlagSse2, ssim_core(SsimCore4x4x2_C), ssim_core(sse2::SsimCore4x4x2Alt_Sse2)});
  rows.push_back({"SsimCore4x4x2Alt_Avx", kFlagAvx, ssim_core(SsimCore4x4x2_C), ssim_core(avx::SsimCore4x4x2Alt_Avx)});
  const auto end = [m](SsimEndFn f) { return [m, f] { benchmark::DoNotOptimize(f(m->records, m->records + 5, 4)); }; };
  rows.push_back({"SsimEnd4Alt_Sse2", kFlagSse2, end(SsimEnd4PairedC), end(sse2::SsimEnd4Alt_Sse2)});
  rows.push_back({"SsimEnd4Alt_Avx", kFlagAvx, end(SsimEnd4PairedC), end(avx::SsimEnd4Alt_Avx)});
  const auto row = [m](DownscaleRowFn f) {
    return [m, f] {
      f(m->c, m->a);
      benchmark::ClobberMemory();
    };
  };
  rows.push_back({"DownscaleRow256x1_Ssse3", kFlagSsse3, row(DownscaleRow256x1C), row(ssse3::DownscaleRow256x1_Ssse3)});
  rows.push_back({"DownscaleRow256x1_Avx2", kFlagAvx2, row(DownscaleRow256x1C), row(avx2::DownscaleRow256x1_Avx2)});
  const auto block = [m](DownscaleBlockFn f) {
    return [m, f] {
      f(m->c, m->a, S);
      benchmark::ClobberMemory();
    };
  };
  rows.push_back(
      {"DownscaleBlock64x64_Ssse3", kFlagSsse3, block(DownscaleBlock64x64C), block(ssse3::DownscaleBlock64x64_Ssse3)});
  const auto diff = [m](PixelDiffFn f) {
    return [m, f] {
      f(m->diff, S, m->a, m->b, S, S);
      benchmark::ClobberMemory();
    };
  };
  rows.push_back({"PixelDiff4x4_Sse4", kFlagSse4, diff(PixelDiffC<4, 4>), diff(sse41::PixelDiff4x4_Sse4)});
  rows.push_back({"PixelDiff4x8_Sse4", kFlagSse4, diff(PixelDiffC<4, 8>), diff(sse41::PixelDiff4x8_Sse4)});
  rows.push_back({"PixelDiff8x8_Sse4", kFlagSse4, diff(PixelDiffC<8, 8>), diff(sse41::PixelDiff8x8_Sse4)});
  rows.push_back({"PixelDiff8x16_Sse4", kFlagSse4, diff(PixelDiffC<8, 16>), diff(sse41::PixelDiff8x16_Sse4)});
  rows.push_back({"PixelDiff16x16_Sse4", kFlagSse4, diff(PixelDiffC<16, 16>), diff(sse41::PixelDiff16x16_Sse4)});
  rows.push_back({"PixelDiff16x32_Sse4", kFlagSse4, diff(PixelDiffC<16, 32>), diff(sse41::PixelDiff16x32_Sse4)});
  rows.push_back({"PixelDiff32x32_Sse4", kFlagSse4, diff(PixelDiffC<32, 32>), diff(sse41::PixelDiff32x32_Sse4)});
  rows.push_back({"PixelDiff32x64_Sse4", kFlagSse4, diff(PixelDiffC<32, 64>), diff(sse41::PixelDiff32x64_Sse4)});
  rows.push_back({"PixelDiff16x16_Avx2", kFlagAvx2, diff(PixelDiffC<16, 16>), diff(avx2::PixelDiff16x16_Avx2)});
  rows.push_back({"PixelDiff32x32_Avx2", kFlagAvx2, diff(PixelDiffC<32, 32>), diff(avx2::PixelDiff32x32_Avx2)});
  const auto var = [m](VarFn f) { return [m, f] { benchmark::DoNotOptimize(f(m->a, S)); }; };
  using ovx::simd::VarC;
  rows.push_back({"Var32x32_Avx", kFlagAvx, var(VarC<32, 32>), var(avx::Var32x32_Avx)});
  rows.push_back({"Var64x64_Avx", kFlagAvx, var(VarC<64, 64>), var(avx::Var64x64_Avx)});
  rows.push_back({"Var4x4_Xop", kFlagAvx | kFlagXop, var(VarC<4, 4>), var(xop::Var4x4_Xop)});
  rows.push_back({"Var8x8_Xop", kFlagAvx | kFlagXop, var(VarC<8, 8>), var(xop::Var8x8_Xop)});
  rows.push_back({"Var16x16_Xop", kFlagAvx | kFlagXop, var(VarC<16, 16>), var(xop::Var16x16_Xop)});
  rows.push_back({"Var32x32_Xop", kFlagAvx | kFlagXop, var(VarC<32, 32>), var(xop::Var32x32_Xop)});
  rows.push_back({"Var64x64_Xop", kFlagAvx | kFlagXop, var(VarC<64, 64>), var(xop::Var64x64_Xop)});
  rows.push_back({"Var16x16_Avx2", kFlagAvx2, var(VarC<16, 16>), var(avx2::Var16x16_Avx2)});
  // SAO: 64-pixel rows of the block at a.
  const auto e0 = [m](SaoE0Fn f) {
    return [m, f] {
      const int8_t left[2] = {1, -1};
      f(m->a, m->table, 64, left, S);
      benchmark::ClobberMemory();
    };
  };
  rows.push_back({"SaoApplyE0TwoRows_Sse4", kFlagSse4, e0(SaoApplyE0TwoRowsC), e0(sse41::SaoApplyE0TwoRows_Sse4)});
  rows.push_back({"SaoApplyE0TwoRows_Avx2", kFlagAvx2, e0(SaoApplyE0TwoRowsC), e0(avx2::SaoApplyE0TwoRows_Avx2)});
  const auto e1 = [m](SaoE1Fn f) {
    return [m, f] {
      f(m->a, m->signs, m->table, S, 64);
      benchmark::ClobberMemory();
    };
  };
  rows.push_back({"SaoApplyE1_Sse4", kFlagSse4, e1(SaoApplyE1C), e1(sse41::SaoApplyE1_Sse4)});
  rows.push_back({"SaoApplyE1_Avx2", kFlagAvx2, e1(SaoApplyE1C), e1(avx2::SaoApplyE1_Avx2)});
  rows.push_back({"SaoApplyE1TwoRows_Sse4", kFlagSse4, e1(SaoApplyE1TwoRowsC), e1(sse41::SaoApplyE1TwoRows_Sse4)});
  rows.push_back({"SaoApplyE1TwoRows_Avx2", kFlagAvx2, e1(SaoApplyE1TwoRowsC), e1(avx2::SaoApplyE1TwoRows_Avx2)});
  const auto e2 = [m](SaoE2Fn f, int width) {
    return [m, f, width] {
      f(m->a, m->next, m->signs, m->table, width, S);
      benchmark::ClobberMemory();
    };
  };
  rows.push_back({"SaoApplyE2_Sse4", kFlagSse4, e2(SaoApplyE2C, 60), e2(sse41::SaoApplyE2_Sse4, 60)});
  rows.push_back({"SaoApplyE2W16_Avx2", kFlagAvx2, e2(SaoApplyE2C, 12), e2(avx2::SaoApplyE2W16_Avx2, 12)});
  rows.push_back({"SaoApplyE2_Avx2", kFlagAvx2, e2(SaoApplyE2C, 60), e2(avx2::SaoApplyE2_Avx2, 60)});
  const auto e3 = [m](SaoE3Fn f) {
    return [m, f] {
      f(m->a, m->signs, m->table, S - 1, 0, 61);
      benchmark::ClobberMemory();
    };
  };
  rows.push_back({"SaoApplyE3_Sse4", kFlagSse4, e3(SaoApplyE3C), e3(sse41::SaoApplyE3_Sse4)});
  rows.push_back({"SaoApplyE3Step16_Avx2", kFlagAvx2, e3(SaoApplyE3C), e3(avx2::SaoApplyE3Step16_Avx2)});
  rows.push_back({"SaoApplyE3_Avx2", kFlagAvx2, e3(SaoApplyE3C), e3(avx2::SaoApplyE3_Avx2)});
  const auto bo = [m](SaoBoFn f) {
    return [m, f] {
      f(m->a, m->table, 64, 64, S);
      benchmark::ClobberMemory();
    };
  };
  rows.push_back({"SaoApplyBo_Sse4", kFlagSse4, bo(SaoApplyBoC), bo(sse41::SaoApplyBo_Sse4)});
  rows.push_back({"SaoApplyBo_Avx2", kFlagAvx2, bo(SaoApplyBoC), bo(avx2::SaoApplyBo_Avx2)});
  // Averages of two blocks of intermediates, and the large chroma filters at fraction 3.
  const auto avg = [m](AddAvgFn f) {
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
      f(m->a + S + 1, S, m->diff, S, 3, 1);
      benchmark::ClobberMemory();
    };
  };
  const auto pp = [m](InterpPpFn f) {
    return [m, f] {
      f(m->a + 1, S, m->c, S, 3);
      benchmark::ClobberMemory();
    };
  };
#define H265E_BENCH_CHROMA_Ps(name, need, isa, w, h) \
  rows.push_back({#name, need, ps(&InterpHorzPsC<4, w, h>), ps(&isa::name)});
#define H265E_BENCH_CHROMA_Pp(name, need, isa, w, h) \
  rows.push_back({#name, need, pp(&InterpHorzPpC<4, w, h>), pp(&isa::name)});
#define H265E_BENCH_CHROMA_ROW(name, need, isa, w, h, form) H265E_BENCH_CHROMA_##form(name, need, isa, w, h)
  H265E_VARIANT_CHROMA_HORZ_ROWS(H265E_BENCH_CHROMA_ROW)
#undef H265E_BENCH_CHROMA_ROW
#undef H265E_BENCH_CHROMA_Pp
#undef H265E_BENCH_CHROMA_Ps
  const auto angular = [m](IntraPredFn f, int mode) {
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
#define H265E_BENCH_WEIGHT_CORE(name, need, isa, w, body, step) \
  rows.push_back({#name, need, core(&PixelAvgWeightCoreC<w>), core(&isa::name)});
  H265E_VARIANT_PIXEL_AVG_WEIGHT_ROWS(H265E_BENCH_WEIGHT_CORE)
#undef H265E_BENCH_WEIGHT_CORE
  return rows;
}

}  // namespace ovx_h265e
