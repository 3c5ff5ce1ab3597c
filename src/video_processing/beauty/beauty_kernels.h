#pragma once
// The per-row kernels of the face beauty: the skin-weighted blend of the skin smoothing and the row output of
// the 15 x 15 local-statistics filter, each with a plain form and vector forms chosen from the CPU description.
#include <algorithm>
#include <array>
#include <cstdint>

#include "simd/isa.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_engine::beauty {

// A tone curve i + lift, the lift given by runs of input levels: run k covers the levels after run k - 1's
// `last` up to its own.
struct CurveRun {
  int last, lift;
};
template <size_t N>
constexpr std::array<uint8_t, 256> CurveFromRuns(const CurveRun (&runs)[N]) {
  std::array<uint8_t, 256> curve{};
  size_t r = 0;
  for (int i = 0; i < 256; ++i) {
    while (i > runs[r].last) ++r;
    curve[static_cast<size_t>(i)] = static_cast<uint8_t>(i + runs[r].lift);
  }
  return curve;
}

// [p * 256 + d]: the smoothed value of a pixel p whose difference to its blurred surroundings is d - 128
// (mod 256), before the skin weight.
const uint8_t* SmoothTable();
// [Cr * 256 + Cb]: the skin likelihood of a chroma pair, 0 to 255.
const uint8_t* SkinTable();

// Rewrites row[0..width): each pixel p, with b = blurred[x] and s = skin[x / 2] (the last skin sample serves an
// odd last pixel), becomes (smooth(p, b) * s + p * (255 - s)) / 256. Every form gives the same bytes.
using SkinBlendRow = void (*)(uint8_t* row, const uint8_t* blurred, const uint8_t* skin, int width);

// Filters row[0..width) in place from the 15-row column sums of values and of squares (width + 14 entries each).
// `sums` and `sums2` are width entries of scratch for the window sums. The forms differ in rounding, in how the
// means are formed and in the noise constant, so their bytes may differ by a little.
using LeeRow = void (*)(uint8_t* row, const uint32_t* col_sum, const uint32_t* col_sum2, uint32_t* sums,
                        uint32_t* sums2, int width);

// Moves the column sums of values and of squares down one row: row `in` enters and row `out` (when not null)
// leaves; n columns. Every form gives the same sums.
using LeeColumns = void (*)(uint32_t* col_sum, uint32_t* col_sum2, const uint8_t* in, const uint8_t* out, int n);

// Moves n running column sums of a box mean down one row: row `in` enters and row `out` leaves. Every form
// gives the same sums.
using BoxColumns = void (*)(uint32_t* cols, const uint8_t* in, const uint8_t* out, int n);

constexpr int kLeeWindow = 15;
constexpr uint32_t kLeeArea = kLeeWindow * kLeeWindow;

// The helpers that the plain and the vector forms share have internal linkage: each form keeps its own
// copy, built with its own flags, and the linker cannot merge the vector one into plain code.
namespace {

// The window sums of every column of a row, sliding one column a step.
inline void LeeWindowSums(const uint32_t* col_sum, const uint32_t* col_sum2, uint32_t* sums, uint32_t* sums2,
                          int width) {
  uint32_t s = 0, s2 = 0;
  for (int j = 0; j < kLeeWindow; ++j) {
    s += col_sum[j];
    s2 += col_sum2[j];
  }
  sums[0] = s;
  sums2[0] = s2;
  for (int x = 1; x < width; ++x) {
    s += col_sum[x + kLeeWindow - 1] - col_sum[x - 1];
    s2 += col_sum2[x + kLeeWindow - 1] - col_sum2[x - 1];
    sums[x] = s;
    sums2[x] = s2;
  }
}

// The pixel moved towards its window mean m by v / (v + noise), v = s2n - m * m, each step in single
// precision, truncated toward zero.
inline uint8_t LeeFloat(float m, float s2n, int p, float noise) {
  const float v = s2n - m * m;
  const float x = (static_cast<float>(p) - m) * v / (v + noise) + m;
  return static_cast<uint8_t>(x < 0.0f ? 0.0f : 255.0f < x ? 255.0f : x);
}
// The same with the window sums divided in single precision.
inline uint8_t LeeFloatSums(uint32_t s, uint32_t s2, int p, float noise) {
  return LeeFloat(static_cast<float>(s) / static_cast<float>(kLeeArea), static_cast<float>(s2) / kLeeArea, p, noise);
}

}  // namespace

namespace c {
void BoxColumns(uint32_t* cols, const uint8_t* in, const uint8_t* out, int n);
void LeeColumns(uint32_t* col_sum, uint32_t* col_sum2, const uint8_t* in, const uint8_t* out, int n);
void SkinBlendRow(uint8_t* row, const uint8_t* blurred, const uint8_t* skin, int width);
void LeeRow(uint8_t* row, const uint32_t* col_sum, const uint32_t* col_sum2, uint32_t* sums, uint32_t* sums2,
            int width);
}  // namespace c
namespace sse2 {
void BoxColumns(uint32_t* cols, const uint8_t* in, const uint8_t* out, int n);
void LeeColumns(uint32_t* col_sum, uint32_t* col_sum2, const uint8_t* in, const uint8_t* out, int n);
void SkinBlendRow(uint8_t* row, const uint8_t* blurred, const uint8_t* skin, int width);
void LeeRow(uint8_t* row, const uint32_t* col_sum, const uint32_t* col_sum2, uint32_t* sums, uint32_t* sums2,
            int width);
}  // namespace sse2
namespace avx2 {
void BoxColumns(uint32_t* cols, const uint8_t* in, const uint8_t* out, int n);
void LeeColumns(uint32_t* col_sum, uint32_t* col_sum2, const uint8_t* in, const uint8_t* out, int n);
void SkinBlendRow(uint8_t* row, const uint8_t* blurred, const uint8_t* skin, int width);
void LeeRow(uint8_t* row, const uint32_t* col_sum, const uint32_t* col_sum2, uint32_t* sums, uint32_t* sums2,
            int width);
}  // namespace avx2

template <typename Fn>
struct KernelRow {
  const char* name;
  ovx::simd::Isa isa;
  Fn fn;
};
inline constexpr KernelRow<SkinBlendRow> kSkinBlendRows[] = {
    {"SkinBlendRow_C", ovx::simd::Isa::kC, c::SkinBlendRow},
    {"SkinBlendRow_Sse2", ovx::simd::Isa::kSse2, sse2::SkinBlendRow},
    {"SkinBlendRow_Avx2", ovx::simd::Isa::kAvx2, avx2::SkinBlendRow},
};
inline constexpr KernelRow<BoxColumns> kBoxColumnRows[] = {
    {"BoxColumns_C", ovx::simd::Isa::kC, c::BoxColumns},
    {"BoxColumns_Sse2", ovx::simd::Isa::kSse2, sse2::BoxColumns},
    {"BoxColumns_Avx2", ovx::simd::Isa::kAvx2, avx2::BoxColumns},
};
inline constexpr KernelRow<LeeColumns> kLeeColumnRows[] = {
    {"LeeColumns_C", ovx::simd::Isa::kC, c::LeeColumns},
    {"LeeColumns_Sse2", ovx::simd::Isa::kSse2, sse2::LeeColumns},
    {"LeeColumns_Avx2", ovx::simd::Isa::kAvx2, avx2::LeeColumns},
};
inline constexpr KernelRow<LeeRow> kLeeRows[] = {
    {"LeeRow_C", ovx::simd::Isa::kC, c::LeeRow},
    {"LeeRow_Sse2", ovx::simd::Isa::kSse2, sse2::LeeRow},
    {"LeeRow_Avx2", ovx::simd::Isa::kAvx2, avx2::LeeRow},
};

// The vector forms need SSE with SSE2, and the wide ones AVX with AVX2 as well.
constexpr bool Usable(const CpuInfo& cpu, ovx::simd::Isa isa) {
  switch (isa) {
    case ovx::simd::Isa::kC:
      return true;
    case ovx::simd::Isa::kSse2:
      return cpu.sse && cpu.sse2;
    case ovx::simd::Isa::kAvx2:
      return cpu.sse && cpu.sse2 && cpu.avx && cpu.avx2;
    default:
      return false;
  }
}

// The last usable row of a list.
template <typename Fn, size_t N>
Fn Select(const KernelRow<Fn> (&rows)[N], const CpuInfo& cpu) {
  Fn chosen = rows[0].fn;
  for (const auto& row : rows) {
    if (Usable(cpu, row.isa)) chosen = row.fn;
  }
  return chosen;
}

}  // namespace ovx_engine::beauty
