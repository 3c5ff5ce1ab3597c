#pragma once
// Timed calls of the weighting, offset and width-copy variants and of their portable forms, on 64-row
// blocks of their own with a uniform H.264-style weighting record (the prefetches have no result to time).
#include <cstdint>
#include <random>
#include <vector>

#include "h265_encoder/variants/mc_variants.h"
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
  const struct {
    const char* name;
    uint32_t need;
    McWeightFn row, c_form;
  } kWeights[] = {
      {"McWeightW4_Mmx", kFlagMmx2 | kFlagSse2, McWeightW4_Mmx, McWeightShiftC<4, 4>},
      {"McWeightW8_Mmx", kFlagMmx2 | kFlagSse2, McWeightW8_Mmx, McWeightShiftC<8, 4>},
      {"McWeightW12_Mmx", kFlagMmx2 | kFlagSse2, McWeightW12_Mmx, McWeightShiftC<12, 4>},
      {"McWeightW16_Mmx", kFlagMmx2 | kFlagSse2, McWeightW16_Mmx, McWeightShiftC<16, 4>},
      {"McWeightW20_Mmx", kFlagMmx2 | kFlagSse2, McWeightW20_Mmx, McWeightShiftC<20, 4>},
      {"McWeightW8_Sse2", kFlagSse2, McWeightW8_Sse2, McWeightShiftC<8, 8>},
      {"McWeightW16_Sse2", kFlagSse2, McWeightW16_Sse2, McWeightShiftC<16, 8>},
      {"McWeightW20_Sse2", kFlagSse2, McWeightW20_Sse2, McWeightShiftC<20, 8>},
      {"McWeightW4_Ssse3", kFlagSsse3, McWeightW4_Ssse3, McWeightRoundC<4, 8>},
      {"McWeightW8_Ssse3", kFlagSsse3, McWeightW8_Ssse3, McWeightRoundC<8, 8>},
      {"McWeightW16_Ssse3", kFlagSsse3, McWeightW16_Ssse3, McWeightRoundC<16, 8>},
      {"McWeightW20_Ssse3", kFlagSsse3, McWeightW20_Ssse3, McWeightRoundC<20, 8>},
      {"McWeightW8_Avx2", kFlagAvx2, McWeightW8_Avx2, McWeightRoundC<8, 8>},
      {"McWeightW16_Avx2", kFlagAvx2, McWeightW16_Avx2, McWeightRoundC<16, 8>},
      {"McWeightW20_Avx2", kFlagAvx2, McWeightW20_Avx2, McWeightRoundC<20, 8>},
      {"McOffsetAddW4_Mmx", kFlagMmx2 | kFlagSse2, McOffsetAddW4_Mmx, McOffsetC<4, 8, false>},
      {"McOffsetSubW4_Mmx", kFlagMmx2 | kFlagSse2, McOffsetSubW4_Mmx, McOffsetC<4, 8, true>},
      {"McOffsetAddW8_Mmx", kFlagMmx2 | kFlagSse2, McOffsetAddW8_Mmx, McOffsetC<8, 8, false>},
      {"McOffsetSubW8_Mmx", kFlagMmx2 | kFlagSse2, McOffsetSubW8_Mmx, McOffsetC<8, 8, true>},
      {"McOffsetAddW12_Mmx", kFlagMmx2 | kFlagSse2, McOffsetAddW12_Mmx, McOffsetC<12, 8, false>},
      {"McOffsetSubW12_Mmx", kFlagMmx2 | kFlagSse2, McOffsetSubW12_Mmx, McOffsetC<12, 8, true>},
      {"McOffsetAddW16_Mmx", kFlagMmx2 | kFlagSse2, McOffsetAddW16_Mmx, McOffsetC<16, 8, false>},
      {"McOffsetSubW16_Mmx", kFlagMmx2 | kFlagSse2, McOffsetSubW16_Mmx, McOffsetC<16, 8, true>},
      {"McOffsetAddW20_Mmx", kFlagMmx2 | kFlagSse2, McOffsetAddW20_Mmx, McOffsetC<20, 8, false>},
      {"McOffsetSubW20_Mmx", kFlagMmx2 | kFlagSse2, McOffsetSubW20_Mmx, McOffsetC<20, 8, true>},
      {"McOffsetAddW4_Sse2", kFlagSse2, McOffsetAddW4_Sse2, McOffsetC<4, 16, false>},
      {"McOffsetSubW4_Sse2", kFlagSse2, McOffsetSubW4_Sse2, McOffsetC<4, 16, true>},
      {"McOffsetAddW16_Sse2", kFlagSse2, McOffsetAddW16_Sse2, McOffsetC<16, 16, false>},
      {"McOffsetSubW16_Sse2", kFlagSse2, McOffsetSubW16_Sse2, McOffsetC<16, 16, true>},
      {"McOffsetAddW20_Sse2", kFlagSse2, McOffsetAddW20_Sse2, McOffsetC<20, 16, false>},
      {"McOffsetSubW20_Sse2", kFlagSse2, McOffsetSubW20_Sse2, McOffsetC<20, 16, true>},
  };
  for (const auto& w : kWeights) rows.push_back({w.name, w.need, weight(w.c_form), weight(w.row)});
  rows.push_back({"CopyW4_Mmx", kFlagMmx2 | kFlagSse2, copy(CopyWidthC<4>), copy(CopyW4_Mmx)});
  rows.push_back({"CopyW8_Mmx", kFlagMmx2 | kFlagSse2, copy(CopyWidthC<8>), copy(CopyW8_Mmx)});
  rows.push_back({"CopyW16_Mmx", kFlagMmx2 | kFlagSse2, copy(CopyWidthC<16>), copy(CopyW16_Mmx)});
  rows.push_back({"CopyW16_Sse", kFlagSse2, copy(CopyWidthC<16>), copy(CopyW16_Sse)});
  rows.push_back({"CopyW16Aligned_Sse", kFlagSse2, copy(CopyWidthC<16>), copy(CopyW16Aligned_Sse)});
  return rows;
}

}  // namespace ovx_h265e
