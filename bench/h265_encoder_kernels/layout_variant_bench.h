/*
 * Builds a table of paired closures, one calling a portable kernel and one calling its variant
 * with identical arguments, so that a harness can time the two against each other. Small adapter
 * lambdas fix the arguments for each kernel signature, and row-list macros expand through them
 * into the returned vector. The closures share one static buffer set, so they stay callable after
 * the builder returns but must not run concurrently.
 */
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
#include "h265_encoder/spare/integral_variants.h"
#include "h265_encoder/spare/layout_variants.h"

namespace ovx_h265e {

// Both callables take no arguments because the buffers and sizes are already bound. The need value
// is only carried along here, not tested before a call.
struct LayoutBenchRow {
  const char* name;
  uint32_t need;
  std::function<void()> c_form, row;
};

struct LayoutBenchBuffers {
  LayoutBenchBuffers() {
    // The fixed seed gives the same input bytes on each run, which keeps timings comparable.
    std::mt19937 rng(1208);
    for (auto& x : a) x = static_cast<uint8_t>(rng());
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    for (auto& x : plane) x = static_cast<uint16_t>(rng());
  }
  static constexpr int kW = 256, kH = 64, kPitch = 256;
  // Holds 64 rows at the doubled pitch of 512 bytes, plus one spare row and 64 bytes: 512 * 65 +
  // 64 = 33344.
  alignas(64) uint8_t a[2 * kW * (kH + 1) + 64];
  alignas(64) uint8_t b[2 * kW * (kH + 1) + 64];
  alignas(64) uint8_t c[kW * kH];
  alignas(64) uint8_t d[kW * kH];
  alignas(64) uint16_t plane[kPitch * 24];
  alignas(64) uint16_t sums[kPitch];
};

inline std::vector<LayoutBenchRow> LayoutBenchRows() {
  // Static storage keeps the captured pointer valid for the closures' lifetime, and zeroes c, d
  // and sums, which the constructor does not fill.
  static LayoutBenchBuffers buf;
  LayoutBenchBuffers* m = &buf;
  constexpr int W = LayoutBenchBuffers::kW, H = LayoutBenchBuffers::kH, P = LayoutBenchBuffers::kPitch;
  std::vector<LayoutBenchRow> rows;
  const auto copy = [m](PlaneCopyStreamFn f) { return [m, f] { f(m->b, W, m->a, W, W, H); }; };
  // The second source plane starts at 256 * 64 = 16384. The destination pitch of 544 exceeds the 2
  // * 248 = 496 bytes of a row's pairs, and 32 such rows take 17408 bytes of b.
  const auto inter = [m](PlaneInterleaveUvFn f) {
    return [m, f] { f(m->b, 2 * W + 32, m->a, W, m->a + W * H, W, W - 8, H / 2); };
  };
  const auto split = [m](PlaneDeinterleaveUvFn f) { return [m, f] { f(m->c, W, m->d, W, m->a, 2 * W, W, H); }; };
  const auto block_in = [m](ChromaBlockInterleaveFn f) { return [m, f] { f(m->b, 16, m->a, m->a + 256, 8); }; };
  const auto block_out = [m](ChromaBlockDeinterleaveFn f) { return [m, f] { f(m->b, m->a, 32, 8); }; };
  const auto bcopy = [m](BufferCopyFn f) { return [m, f] { f(m->b, m->a, 4096); }; };
  const auto clear = [m](BufferClearFn f) {
    return [m, f] {
      f(m->b, 4096);
      benchmark::ClobberMemory();
    };
  };
  // Starts at the second row, so the row at plane stays available above it.
  const auto irow = [m](IntegralRowFn f) { return [m, f] { f(m->plane + P, m->a, P); }; };
  const auto b8 = [m](IntegralBlock8Fn f) { return [m, f] { f(m->plane, P); }; };
  const auto b4 = [m](IntegralBlock4Fn f) { return [m, f] { f(m->plane, m->sums, P); }; };
  const auto lowres = [m](LowresDownscaleFn f) {
    return [m, f] {
      uint8_t* d = m->c;
      // The four outputs are packed back to back in c: 64 * 32 = 2048 bytes each, 8192 of its
      // 16384 in total.
      f(m->a, d, d + 2048, d + 4096, d + 6144, 2 * W, 64, 64, 32);
    };
  };
// The trailing ellipsis absorbs extra columns, so row lists of different widths can share this
// macro.
#define H265E_LAYOUT_BENCH_ROW(call, name, need, c_form, ...) rows.push_back({#name, need, call(c_form), call(name)});
#define H265E_LAYOUT_BENCH_COPY(...) H265E_LAYOUT_BENCH_ROW(copy, __VA_ARGS__)
#define H265E_LAYOUT_BENCH_INTER(...) H265E_LAYOUT_BENCH_ROW(inter, __VA_ARGS__)
#define H265E_LAYOUT_BENCH_SPLIT(...) H265E_LAYOUT_BENCH_ROW(split, __VA_ARGS__)
#define H265E_LAYOUT_BENCH_BLOCK_IN(...) H265E_LAYOUT_BENCH_ROW(block_in, __VA_ARGS__)
#define H265E_LAYOUT_BENCH_BLOCK_OUT(...) H265E_LAYOUT_BENCH_ROW(block_out, __VA_ARGS__)
#define H265E_LAYOUT_BENCH_BCOPY(...) H265E_LAYOUT_BENCH_ROW(bcopy, __VA_ARGS__)
#define H265E_LAYOUT_BENCH_CLEAR(...) H265E_LAYOUT_BENCH_ROW(clear, __VA_ARGS__)
#define H265E_LAYOUT_BENCH_IROW(...) H265E_LAYOUT_BENCH_ROW(irow, __VA_ARGS__)
#define H265E_LAYOUT_BENCH_B8(...) H265E_LAYOUT_BENCH_ROW(b8, __VA_ARGS__)
#define H265E_LAYOUT_BENCH_B4(...) H265E_LAYOUT_BENCH_ROW(b4, __VA_ARGS__)
#define H265E_LAYOUT_BENCH_LOWRES(...) H265E_LAYOUT_BENCH_ROW(lowres, __VA_ARGS__)
  H265E_VARIANT_PLANE_COPY_ROWS(H265E_LAYOUT_BENCH_COPY)
  H265E_VARIANT_PLANE_INTERLEAVE_ROWS(H265E_LAYOUT_BENCH_INTER)
  H265E_VARIANT_PLANE_DEINTERLEAVE_ROWS(H265E_LAYOUT_BENCH_SPLIT)
  H265E_VARIANT_CHROMA_BLOCK_INTERLEAVE_ROWS(H265E_LAYOUT_BENCH_BLOCK_IN)
  H265E_VARIANT_CHROMA_BLOCK_DEINTERLEAVE_ROWS(H265E_LAYOUT_BENCH_BLOCK_OUT)
  H265E_VARIANT_BUFFER_COPY_ROWS(H265E_LAYOUT_BENCH_BCOPY)
  H265E_VARIANT_BUFFER_CLEAR_ROWS(H265E_LAYOUT_BENCH_CLEAR)
  H265E_VARIANT_INTEGRAL_ROW_ROWS(H265E_LAYOUT_BENCH_IROW)
  H265E_VARIANT_INTEGRAL_BLOCK8_ROWS(H265E_LAYOUT_BENCH_B8)
  H265E_VARIANT_INTEGRAL_BLOCK4_ROWS(H265E_LAYOUT_BENCH_B4)
  H265E_VARIANT_LOWRES_DOWNSCALE_ROWS(H265E_LAYOUT_BENCH_LOWRES)
#undef H265E_LAYOUT_BENCH_LOWRES
#undef H265E_LAYOUT_BENCH_B4
#undef H265E_LAYOUT_BENCH_B8
#undef H265E_LAYOUT_BENCH_IROW
#undef H265E_LAYOUT_BENCH_CLEAR
#undef H265E_LAYOUT_BENCH_BCOPY
#undef H265E_LAYOUT_BENCH_BLOCK_OUT
#undef H265E_LAYOUT_BENCH_BLOCK_IN
#undef H265E_LAYOUT_BENCH_SPLIT
#undef H265E_LAYOUT_BENCH_INTER
#undef H265E_LAYOUT_BENCH_COPY
#undef H265E_LAYOUT_BENCH_ROW
  return rows;
}

}  // namespace ovx_h265e
