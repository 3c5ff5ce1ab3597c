#pragma once
// Timed calls of the byte-layout and integral-plane variants and of their portable forms, on buffers of
// their own: a 256 x 64 plane, 4 KiB buffers, an 8-row chroma block, integral planes of pitch 256 and a
// 64 x 32 four-plane downscale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/variants/integral_variants.h"
#include "h265_encoder/variants/layout_variants.h"

namespace ovx_h265e {

struct LayoutBenchRow {
  const char* name;
  uint32_t need;
  std::function<void()> c_form, row;
};

struct LayoutBenchBuffers {
  LayoutBenchBuffers() {
    std::mt19937 rng(1208);
    for (auto& x : a) x = static_cast<uint8_t>(rng());
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    for (auto& x : plane) x = static_cast<uint16_t>(rng());
  }
  static constexpr int kW = 256, kH = 64, kPitch = 256;
  alignas(64) uint8_t a[2 * kW * (kH + 1) + 64];
  alignas(64) uint8_t b[2 * kW * (kH + 1) + 64];
  alignas(64) uint8_t c[kW * kH];
  alignas(64) uint8_t d[kW * kH];
  alignas(64) uint16_t plane[kPitch * 24];
  alignas(64) uint16_t sums[kPitch];
};

inline std::vector<LayoutBenchRow> LayoutBenchRows() {
  static LayoutBenchBuffers buf;
  LayoutBenchBuffers* m = &buf;
  constexpr int W = LayoutBenchBuffers::kW, H = LayoutBenchBuffers::kH, P = LayoutBenchBuffers::kPitch;
  std::vector<LayoutBenchRow> rows;
  const auto copy = [m](PlaneCopyStreamFn f) { return [m, f] { f(m->b, W, m->a, W, W, H); }; };
  rows.push_back({"PlaneCopyStream_Mmx2", kFlagMmx2, copy(PlaneCopyC), copy(PlaneCopyStream_Mmx2)});
  const auto inter = [m](PlaneInterleaveUvFn f) {
    return [m, f] { f(m->b, 2 * W + 32, m->a, W, m->a + W * H, W, W - 8, H / 2); };
  };
  rows.push_back({"PlaneInterleaveUv_Mmx2", kFlagMmx2, inter(PlaneInterleaveUvC<8>), inter(PlaneInterleaveUv_Mmx2)});
  rows.push_back({"PlaneInterleaveUv_Sse2", kFlagSse2, inter(PlaneInterleaveUvC<16>), inter(PlaneInterleaveUv_Sse2)});
  const auto split = [m](PlaneDeinterleaveUvFn f) { return [m, f] { f(m->c, W, m->d, W, m->a, 2 * W, W, H); }; };
  rows.push_back({"PlaneDeinterleaveUv_Mmx", kFlagMmx2, split(PlaneDeinterleaveUvC), split(PlaneDeinterleaveUv_Mmx)});
  rows.push_back({"PlaneDeinterleaveUv_Sse2", kFlagSse2, split(PlaneDeinterleaveUvC), split(PlaneDeinterleaveUv_Sse2)});
  rows.push_back(
      {"PlaneDeinterleaveUv_Ssse3", kFlagSsse3, split(PlaneDeinterleaveUvC), split(PlaneDeinterleaveUv_Ssse3)});
  const auto block_in = [m](ChromaBlockInterleaveFn f) { return [m, f] { f(m->b, 16, m->a, m->a + 256, 8); }; };
  rows.push_back(
      {"ChromaBlockInterleave_Mmx", kFlagMmx2, block_in(ChromaBlockInterleaveC), block_in(ChromaBlockInterleave_Mmx)});
  rows.push_back({"ChromaBlockInterleave_Sse2", kFlagSse2, block_in(ChromaBlockInterleaveC),
                  block_in(ChromaBlockInterleave_Sse2)});
  const auto block_out = [m](ChromaBlockDeinterleaveFn f) { return [m, f] { f(m->b, m->a, 32, 8); }; };
  rows.push_back({"ChromaBlockDeinterleavePitch32_Mmx", kFlagMmx2, block_out(ChromaBlockDeinterleaveC<32, 16>),
                  block_out(ChromaBlockDeinterleavePitch32_Mmx)});
  rows.push_back({"ChromaBlockDeinterleavePitch32_Sse2", kFlagSse2, block_out(ChromaBlockDeinterleaveC<32, 16>),
                  block_out(ChromaBlockDeinterleavePitch32_Sse2)});
  rows.push_back({"ChromaBlockDeinterleavePitch32_Ssse3", kFlagSsse3, block_out(ChromaBlockDeinterleaveC<32, 16>),
                  block_out(ChromaBlockDeinterleavePitch32_Ssse3)});
  rows.push_back({"ChromaBlockDeinterleavePitch64_Mmx", kFlagMmx2, block_out(ChromaBlockDeinterleaveC<64, 32>),
                  block_out(ChromaBlockDeinterleavePitch64_Mmx)});
  rows.push_back({"ChromaBlockDeinterleaveAdjacentPitch64_Sse2", kFlagSse2, block_out(ChromaBlockDeinterleaveC<64, 8>),
                  block_out(ChromaBlockDeinterleaveAdjacentPitch64_Sse2)});
  rows.push_back({"ChromaBlockDeinterleaveAdjacentPitch64_Ssse3", kFlagSsse3,
                  block_out(ChromaBlockDeinterleaveC<64, 8>), block_out(ChromaBlockDeinterleaveAdjacentPitch64_Ssse3)});
  const auto bcopy = [m](BufferCopyFn f) { return [m, f] { f(m->b, m->a, 4096); }; };
  rows.push_back({"BufferCopyAligned_Mmx", kFlagMmx2, bcopy(BufferCopyC), bcopy(BufferCopyAligned_Mmx)});
  rows.push_back({"BufferCopyAligned_Sse", kFlagSse2, bcopy(BufferCopyC), bcopy(BufferCopyAligned_Sse)});
  const auto clear = [m](BufferClearFn f) {
    return [m, f] {
      f(m->b, 4096);
      benchmark::ClobberMemory();
    };
  };
  rows.push_back({"BufferClearAligned_Mmx", kFlagMmx2, clear(BufferClearC), clear(BufferClearAligned_Mmx)});
  rows.push_back({"BufferClearAligned_Sse", kFlagSse2, clear(BufferClearC), clear(BufferClearAligned_Sse)});
  rows.push_back({"BufferClearAligned_Avx", kFlagAvx, clear(BufferClearC), clear(BufferClearAligned_Avx)});
  const auto irow = [m](IntegralRowFn f) { return [m, f] { f(m->plane + P, m->a, P); }; };
  rows.push_back({"IntegralRow4_Sse4", kFlagSse4, irow(IntegralRowC<4>), irow(IntegralRow4_Sse4)});
  rows.push_back({"IntegralRow4_Avx2", kFlagAvx2, irow(IntegralRowC<4>), irow(IntegralRow4_Avx2)});
  rows.push_back({"IntegralRow8_Sse4", kFlagSse4, irow(IntegralRowC<8>), irow(IntegralRow8_Sse4)});
  rows.push_back({"IntegralRow8_Avx", kFlagAvx, irow(IntegralRowC<8>), irow(IntegralRow8_Avx)});
  rows.push_back({"IntegralRow8_Avx2", kFlagAvx2, irow(IntegralRowC<8>), irow(IntegralRow8_Avx2)});
  const auto b8 = [m](IntegralBlock8Fn f) { return [m, f] { f(m->plane, P); }; };
  rows.push_back({"IntegralBlock8_Mmx", kFlagMmx2, b8(IntegralBlock8C), b8(IntegralBlock8_Mmx)});
  rows.push_back({"IntegralBlock8_Sse2", kFlagSse2, b8(IntegralBlock8C), b8(IntegralBlock8_Sse2)});
  rows.push_back({"IntegralBlock8_Avx2", kFlagAvx2, b8(IntegralBlock8C), b8(IntegralBlock8_Avx2)});
  const auto b4 = [m](IntegralBlock4Fn f) { return [m, f] { f(m->plane, m->sums, P); }; };
  rows.push_back({"IntegralBlock4_Mmx", kFlagMmx2, b4(IntegralBlock4C), b4(IntegralBlock4_Mmx)});
  rows.push_back({"IntegralBlock4_Sse2", kFlagSse2, b4(IntegralBlock4C), b4(IntegralBlock4_Sse2)});
  rows.push_back({"IntegralBlock4_Ssse3", kFlagSsse3, b4(IntegralBlock4C), b4(IntegralBlock4_Ssse3)});
  rows.push_back({"IntegralBlock4_Avx2", kFlagAvx2, b4(IntegralBlock4C), b4(IntegralBlock4_Avx2)});
  const auto lowres = [m](LowresDownscaleFn f) {
    return [m, f] {
      uint8_t* d = m->c;
      f(m->a, d, d + 2048, d + 4096, d + 6144, 2 * W, 64, 64, 32);
    };
  };
  rows.push_back({"LowresDownscale_Mmx2", kFlagMmx2, lowres(LowresDownscaleExactC), lowres(LowresDownscale_Mmx2)});
  rows.push_back(
      {"LowresDownscaleShift_Mmx2", kFlagMmx2, lowres(LowresDownscaleExactC), lowres(LowresDownscaleShift_Mmx2)});
  return rows;
}

}  // namespace ovx_h265e
