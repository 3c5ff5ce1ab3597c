#pragma once
// The pieces of the half-sample block kernels: six-tap sums of 8 (or 4) neighbouring positions, their
// rounding and stores, and the one-pass horizontal and vertical filters over pieces that cover a width.
// Only for sources compiled by ovx_simd_sources.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/sixtap.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {
namespace hpel_pieces {
namespace v = ovx::simd::OVX_SIMD_NS;

// Raw six-tap sums of 8 (or 4) neighbouring positions along `step`, in 16-bit lanes.
template <int N>
inline v::V128 Taps(const uint8_t* p, int step) {
  const auto at = [&](int k) { return v::WidenLoU8(N == 8 ? v::Load64(p + k * step) : v::Load32(p + k * step)); };
  return v::SixTap16(at(-2), at(-1), at(0), at(1), at(2), at(3));
}
inline v::V128 Round5(v::V128 s) { return v::Sra16(v::Add16(s, v::Splat16(s, 16)), 5); }
template <int N>
inline void StoreBytes(uint8_t* p, v::V128 words) {
  const v::V128 b = v::PackU8(words, words);
  if (N == 8) {
    v::Store64(p, b);
  } else {
    v::Store32(p, b);
  }
}
// Calls piece(x) for the starts of the pieces that cover columns 0 .. width - 1.
template <int N, class Piece>
inline void Pieces(int width, Piece piece) {
  int x = 0;
  for (; x + N <= width; x += N) piece(x);
  if (x < width) piece(width - N);
}
// The centre samples down one column piece of N: load(p) gives the raw horizontal sums of the source row at
// p, the first row two above the first output row, the next `step` further. The six rows around an output row
// stay in vectors, one new row is loaded per output row, and the vertical six-tap sum is formed in 32-bit
// lanes, exact for every input.
template <int N, class P, class Load>
inline void CentreColumn(P s, ptrdiff_t step, Load load, uint8_t* d, int ds, int height) {
  v::V128 t0 = load(s), t1 = load(s + step), t2 = load(s + 2 * step), t3 = load(s + 3 * step), t4 = load(s + 4 * step);
  s += 5 * step;
  for (int y = 0; y < height; ++y, s += step, d += ds) {
    const v::V128 t5 = load(s);
    StoreBytes<N>(d, v::Centre16(t0, t1, t2, t3, t4, t5));
    t0 = t1;
    t1 = t2;
    t2 = t3;
    t3 = t4;
    t4 = t5;
  }
}
template <int N>
void HpelH(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  for (int y = 0; y < height; ++y)
    Pieces<N>(width, [&](int x) { StoreBytes<N>(dst + y * ds + x, Round5(Taps<N>(src + y * ss + x, 1))); });
}
template <int N>
void HpelV(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  for (int y = 0; y < height; ++y)
    Pieces<N>(width, [&](int x) { StoreBytes<N>(dst + y * ds + x, Round5(Taps<N>(src + y * ss + x, ss))); });
}
}  // namespace hpel_pieces
}  // namespace ovx_h264e::OVX_SIMD_NS
