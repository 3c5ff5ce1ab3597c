#pragma once
// Timed calls of the weighting, offset and width-copy variants and of their portable forms, on 64-row
// blocks of their own with a uniform H.264-style weighting record, and of the prefetches over the source
// block's rows.
#include <cstdint>
#include <random>
#include <vector>

#include "h265_encoder/spare/mc_variants.h"
#include "layout_variant_bench.h"

namespace ovx_h265e {

struct McBenchBuffers {
  McBenchBuffers() {
    std::mt19937 rng(1005);
    for (auto& x : src) x = static_cast<uint8_t>(rng());
    for (int i = 0; i < 8; ++i) {
      rec.mul[i] = 45 << 3;  // weight 45, denominator 5 on the rounding form's scale
      rec.add[i] = -7;
    }
    rec.shift = 5;
  }
  static constexpr int kPitch = 64, kH = 64;
  alignas(64) uint8_t src[kPitch * kH];
  alignas(64) uint8_t dst[kPitch * kH];
  McWeightRecord rec{};
};

inline std::vector<LayoutBenchRow> McBenchRows() {
  static McBenchBuffers buf;
  McBenchBuffers* m = &buf;
  constexpr int P = McBenchBuffers::kPitch, H = McBenchBuffers::kH;
  std::vector<LayoutBenchRow> rows;
  const auto weight = [m](McWeightFn f) { return [m, f] { f(m->dst, P, m->src, P, &m->rec, H); }; };
  const auto copy = [m](CopyWidthFn f) { return [m, f] { f(m->dst, P, m->src, P, H); }; };
  // The four column groups of one source block, and both reference parities.
  const auto fenc = [m](PrefetchFencFn f) {
    return [m, f] {
      for (int32_t col = 0; col < 4; ++col) f(m->src, P, m->dst, P / 2, col);
    };
  };
  const auto ref = [m](PrefetchRefFn f) {
    return [m, f] {
      for (int32_t parity = 0; parity < 2; ++parity) f(m->src, P, parity);
    };
  };
#define H265E_MC_BENCH_ROW(name, need, c_form, call) rows.push_back({#name, need, call(c_form), call(name)});
#define H265E_MC_BENCH_SHIFT(name, need, w, lanes) H265E_MC_BENCH_ROW(name, need, (McWeightShiftC<w, lanes>), weight)
#define H265E_MC_BENCH_ROUND(name, need, w, lanes) H265E_MC_BENCH_ROW(name, need, (McWeightRoundC<w, lanes>), weight)
#define H265E_MC_BENCH_OFFSET(name, need, w, lanes, sub) \
  H265E_MC_BENCH_ROW(name, need, (McOffsetC<w, lanes, sub>), weight)
#define H265E_MC_BENCH_COPY(name, need, w, aligned) H265E_MC_BENCH_ROW(name, need, CopyWidthC<w>, copy)
#define H265E_MC_BENCH_FENC(name, need, c_form) H265E_MC_BENCH_ROW(name, need, c_form, fenc)
#define H265E_MC_BENCH_REF(name, need, c_form) H265E_MC_BENCH_ROW(name, need, c_form, ref)
  H265E_VARIANT_MC_WEIGHT_SHIFT_ROWS(H265E_MC_BENCH_SHIFT)
  H265E_VARIANT_MC_WEIGHT_ROUND_ROWS(H265E_MC_BENCH_ROUND)
  H265E_VARIANT_MC_OFFSET_ROWS(H265E_MC_BENCH_OFFSET)
  H265E_VARIANT_COPY_WIDTH_ROWS(H265E_MC_BENCH_COPY)
  H265E_VARIANT_PREFETCH_FENC_ROWS(H265E_MC_BENCH_FENC)
  H265E_VARIANT_PREFETCH_REF_ROWS(H265E_MC_BENCH_REF)
#undef H265E_MC_BENCH_REF
#undef H265E_MC_BENCH_FENC
#undef H265E_MC_BENCH_COPY
#undef H265E_MC_BENCH_OFFSET
#undef H265E_MC_BENCH_ROUND
#undef H265E_MC_BENCH_SHIFT
#undef H265E_MC_BENCH_ROW
  return rows;
}

}  // namespace ovx_h265e
