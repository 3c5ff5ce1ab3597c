// Every row of the screen-content encoder's kernel list against the portable kernel of its entry, on one
// thread, with the ratio of the two times (above 1: the row is faster), then the ten slowest rows and the
// ten with the lowest ratio. Rows whose sets the processor lacks are listed as skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "h265_encoder/primitives/kernel_rows.h"
#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/simd_kernels.h"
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
    benchmark::DoNotOptimize(f(B().coeff, kQuantScaleTable.row[2], products, B().out, 20, 85 << 11, n * n));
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

}  // namespace
}  // namespace ovx_h265e

int main() {
  using namespace ovx_h265e;
  KernelTables c;
  FillKernelTables(c, 0);
  const uint32_t machine = KernelFlagsFrom(ovx_engine::DetectCpu());
  std::vector<Result> results;
  std::vector<std::string> skipped;
#define H265E_BENCH_ROW(name, need, entry, w, h, isa, ...)                                     \
  if ((machine & (need)) == (need)) {                                                          \
    using Fn = std::remove_reference_t<decltype(c.entry)>;                                     \
    const Call row = Make(static_cast<Fn>(&isa::__VA_ARGS__), w), portable = Make(c.entry, w); \
    results.push_back({#name, TimeNs(portable), TimeNs(row)});                                 \
  } else {                                                                                     \
    skipped.push_back(#name);                                                                  \
  }
  H265E_SIMD_ROWS(H265E_BENCH_ROW)
#undef H265E_BENCH_ROW
  std::printf("%-32s %10s %10s %7s\n", "row", "C ns", "row ns", "ratio");
  for (const Result& r : results)
    std::printf("%-32s %10.1f %10.1f %7.2f\n", r.name.c_str(), r.c_ns, r.row_ns, r.c_ns / r.row_ns);
  for (const auto& name : skipped) std::printf("%-32s skipped: this processor lacks a set it needs\n", name.c_str());
  std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.row_ns > b.row_ns; });
  std::printf("\nthe ten slowest rows:\n");
  for (size_t i = 0; i < results.size() && i < 10; ++i)
    std::printf("%-32s %10.1f ns, C %10.1f ns, ratio %5.2f\n", results[i].name.c_str(), results[i].row_ns,
                results[i].c_ns, results[i].c_ns / results[i].row_ns);
  std::sort(results.begin(), results.end(),
            [](const Result& a, const Result& b) { return a.c_ns / a.row_ns < b.c_ns / b.row_ns; });
  std::printf("\nthe ten rows with the lowest ratio:\n");
  for (size_t i = 0; i < results.size() && i < 10; ++i)
    std::printf("%-32s %7.2f\n", results[i].name.c_str(), results[i].c_ns / results[i].row_ns);
  return 0;
}
