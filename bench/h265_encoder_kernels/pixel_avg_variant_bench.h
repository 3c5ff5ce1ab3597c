#pragma once
// Timed calls of the two-prediction averages and of their portable forms, on buffers of their own: the
// entries at the weight 32 with the second prediction on a 16-byte boundary (their plain SSE2 path where
// they have one), the plain bodies over 32 rows, the AVX2 weighted bodies at the weight 40 over 32 rows,
// and the two-source averages over 16 rows with the sources 3 and 4 bytes past a line start.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <random>

#include "h265_encoder/spare/average_variants.h"
#include "h265_encoder/spare/pixel_avg_variants.h"

namespace ovx_h265e {

struct PixelAvgBenchBuffers {
  PixelAvgBenchBuffers() {
    std::mt19937 rng(1001);
    for (auto& x : a) x = static_cast<uint8_t>(rng());
    for (auto& x : b) x = static_cast<uint8_t>(rng());
  }
  static constexpr int kStride = 128;
  alignas(64) uint8_t a[kStride * 66];
  alignas(64) uint8_t b[kStride * 66];
  alignas(64) uint8_t dst[kStride * 64];
};
inline PixelAvgBenchBuffers& AvgBuffers() {
  static PixelAvgBenchBuffers buf;
  return buf;
}

inline std::function<void()> PixelAvgEntryCall(PixelAvgFn f) {
  return [f] {
    PixelAvgBenchBuffers& m = AvgBuffers();
    f(m.dst, PixelAvgBenchBuffers::kStride, m.a + 1, PixelAvgBenchBuffers::kStride, m.b, PixelAvgBenchBuffers::kStride,
      32);
    benchmark::ClobberMemory();
  };
}
inline std::function<void()> PixelAvgCoreCall(PixelAvgCoreFn f) {
  return [f] {
    PixelAvgBenchBuffers& m = AvgBuffers();
    f(m.dst, PixelAvgBenchBuffers::kStride, m.a + 1, PixelAvgBenchBuffers::kStride, m.b, PixelAvgBenchBuffers::kStride,
      32);
    benchmark::ClobberMemory();
  };
}
inline std::function<void()> PixelAvgWeightCall(PixelAvgWeightCoreFn f) {
  return [f] {
    PixelAvgBenchBuffers& m = AvgBuffers();
    f(m.dst, PixelAvgBenchBuffers::kStride, m.a + 1, PixelAvgBenchBuffers::kStride, m.b + 2,
      PixelAvgBenchBuffers::kStride, 40, 32);
    benchmark::ClobberMemory();
  };
}
inline std::function<void()> PixelAvg2Call(PixelAvg2Fn f) {
  return [f] {
    PixelAvgBenchBuffers& m = AvgBuffers();
    f(m.dst, PixelAvgBenchBuffers::kStride, m.a + 3, PixelAvgBenchBuffers::kStride, m.b + 4, 16);
    benchmark::ClobberMemory();
  };
}

}  // namespace ovx_h265e
