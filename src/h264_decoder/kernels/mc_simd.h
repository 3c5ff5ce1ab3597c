#pragma once
// The building blocks of the vector luma motion compensation (H.264 8.4.2.2.1): the six-tap filter cores,
// the row loops of the half-sample, copy and average operations, their 16-wide tilings, and the band
// recipe from which the slot kernels are composed. Included only by sources compiled once per instruction
// set, inside that set's namespace. Under SSSE3 the horizontal and vertical six-tap filters become three byte
// multiply-adds and the second centre pass reads whole vectors of intermediates; every other set, and the
// first centre pass of every set, filters on 16-bit lanes.
#include <emmintrin.h>
#if defined(OVX_SIMD_ISA_ssse3)
#include <tmmintrin.h>
#endif

#include <cstdint>

#include "h264_decoder/kernels/mc_primitives.h"
#include "h264_decoder/kernels/simd_util.h"
#include "simd/sixtap.h"
#include "simd/vec.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {
namespace mc {

// ---- Filter cores. ----

// a + f - 5 (b + e) + 20 (c + d) on 16-bit lanes: the shared six-tap core.
[[maybe_unused]] inline __m128i Tap(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  using ovx::simd::OVX_SIMD_NS::V128;
  return ovx::simd::OVX_SIMD_NS::SixTap16(V128{a}, V128{b}, V128{c}, V128{d}, V128{e}, V128{f}).v;
}
// Loads of 4 or 8 samples: the four-lane forms work on the low half of the register only.
template <int Lanes>
inline __m128i LoadN(const uint8_t* p) {
  if constexpr (Lanes == 4) {
    return Load4(p);
  } else {
    return Load8(p);
  }
}

#if defined(OVX_SIMD_ISA_ssse3)
// The taps in pairs of neighbouring samples: (1, -5), (20, 20), (-5, 1). No pair sum leaves 16 bits.
inline __m128i TapPairs(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j) {
  const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(1 | (-5 << 8)));
  const __m128i w1 = _mm_set1_epi16(static_cast<int16_t>(20 | (20 << 8)));
  const __m128i w2 = _mm_set1_epi16(static_cast<int16_t>(0xfb | (1 << 8)));
  const __m128i a = _mm_maddubs_epi16(_mm_unpacklo_epi8(e, f), w0);
  const __m128i b = _mm_maddubs_epi16(_mm_unpacklo_epi8(g, h), w1);
  const __m128i c = _mm_maddubs_epi16(_mm_unpacklo_epi8(i, j), w2);
  return _mm_add_epi16(_mm_add_epi16(a, b), c);
}
// Eight columns: the 16 bytes from x - 2 loaded once, the shifted operands by byte alignment.
template <int Lanes>
inline __m128i HTap(const uint8_t* p) {
  const __m128i v = Load16(p - 2);
  return TapPairs(v, _mm_srli_si128(v, 1), _mm_srli_si128(v, 2), _mm_srli_si128(v, 3), _mm_srli_si128(v, 4),
                  _mm_srli_si128(v, 5));
}
template <int Lanes>
inline __m128i VTap(const uint8_t* p, int s) {
  return TapPairs(Load8(p - 2 * s), Load8(p - s), Load8(p), Load8(p + s), Load8(p + 2 * s), Load8(p + 3 * s));
}
#else
template <int Lanes>
inline __m128i HTap(const uint8_t* p) {
  auto at = [&](int k) { return Widen(LoadN<Lanes>(p + k)); };
  return Tap(at(-2), at(-1), at(0), at(1), at(2), at(3));
}
template <int Lanes>
inline __m128i VTap(const uint8_t* p, int s) {
  auto at = [&](int k) { return Widen(LoadN<Lanes>(p + k * s)); };
  return Tap(at(-2), at(-1), at(0), at(1), at(2), at(3));
}
#endif

// (v + 16) >> 5, clipped, as 8 bytes in the low half: the shared first-pass rounding.
inline __m128i Half(__m128i v) {
  using ovx::simd::OVX_SIMD_NS::V128;
  return ovx::simd::OVX_SIMD_NS::RoundPass1(V128{v}, V128{v}).v;
}

// j from six sums V0 .. V5 of the centre intermediates in 16-bit lanes: floor((P0 - 5 P1 + 20 P2) / 1024) as
// a chain of floor shifts, P0 = V0 + V5, P1 = V1 + V4, P2 = V2 + V3, the bias 512 carried by the intermediates.
// Only the third step can leave 16 bits; it saturates just where j clips anyway.
inline __m128i CentreSums(__m128i p0, __m128i p1, __m128i p2) {
  __m128i u = _mm_srai_epi16(_mm_sub_epi16(p0, p1), 2);
  u = _mm_sub_epi16(u, p1);
  u = _mm_adds_epi16(u, p2);
  u = _mm_srai_epi16(u, 2);
  u = _mm_adds_epi16(u, p2);
  return _mm_srai_epi16(u, 6);
}
inline __m128i CentreChain(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i v4, __m128i v5) {
  const __m128i u = CentreSums(_mm_add_epi16(v0, v5), _mm_add_epi16(v1, v4), _mm_add_epi16(v2, v3));
  return _mm_packus_epi16(u, u);
}
#if defined(OVX_SIMD_ISA_ssse3)
// The unpacked j of eight outputs from the whole vectors a (V0 .. V7) and b (V8 .. V15) of a row.
inline __m128i CentreAligned(__m128i a, __m128i b) {
  const __m128i p0 = _mm_add_epi16(a, _mm_alignr_epi8(b, a, 10));
  const __m128i p1 = _mm_add_epi16(_mm_alignr_epi8(b, a, 2), _mm_alignr_epi8(b, a, 8));
  const __m128i p2 = _mm_add_epi16(_mm_alignr_epi8(b, a, 4), _mm_alignr_epi8(b, a, 6));
  return CentreSums(p0, p1, p2);
}
// The same for sixteen outputs from the three vectors a, b, c of a row: b serves both halves, and P2 is
// aligned from the sums of neighbouring intermediates, S = V + (V one to the right), so the shifted V1 and
// V9 serve both P1 and P2.
inline __m128i CentreAligned16(__m128i a, __m128i b, __m128i c) {
  const __m128i x1 = _mm_alignr_epi8(b, a, 2), y1 = _mm_alignr_epi8(c, b, 2);
  const __m128i sa = _mm_add_epi16(a, x1), sb = _mm_add_epi16(b, y1), sc = _mm_add_epi16(c, _mm_srli_si128(c, 2));
  const __m128i lo = CentreSums(_mm_add_epi16(a, _mm_alignr_epi8(b, a, 10)),
                                _mm_add_epi16(x1, _mm_alignr_epi8(b, a, 8)), _mm_alignr_epi8(sb, sa, 4));
  const __m128i hi = CentreSums(_mm_add_epi16(b, _mm_alignr_epi8(c, b, 10)),
                                _mm_add_epi16(y1, _mm_alignr_epi8(c, b, 8)), _mm_alignr_epi8(sc, sb, 4));
  return _mm_packus_epi16(lo, hi);
}
#endif

// ---- Copies and pixel averages. ----

// Rows of W bytes moved in chunks of 4, 8 or 16.
template <int W, int Chunk>
inline void Copy(uint8_t* dst, const uint8_t* src, int ds, int ss, int rows) {
  for (int y = 0; y < rows; ++y, dst += ds, src += ss) {
    for (int x = 0; x < W; x += Chunk) {
      if constexpr (Chunk == 16) {
        Store16(dst + x, Load16(src + x));
      } else if constexpr (Chunk == 8) {
        Store8(dst + x, Load8(src + x));
      } else {
        Store4(dst + x, Load4(src + x));
      }
    }
  }
}
inline void Avg8(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os, int rows) {
  for (int y = 0; y < rows; ++y) Store8(dst + y * ds, _mm_avg_epu8(Load8(src + y * ss), Load8(other + y * os)));
}
inline void Avg4(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os, int rows) {
  for (int y = 0; y < rows; ++y) Store4(dst + y * ds, _mm_avg_epu8(Load4(src + y * ss), Load4(other + y * os)));
}

// ---- Half-sample filters over the rows of a block. ----

// b of 8 columns.
template <int R>
inline void HalfH8(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  for (int y = 0; y < R; ++y) Store8(dst + y * ds, Half(HTap<8>(src + y * ss)));
}
template <int R>
inline void HalfHAvg8(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  for (int y = 0; y < R; ++y) Store8(dst + y * ds, _mm_avg_epu8(Half(HTap<8>(src + y * ss)), Load8(other + y * os)));
}
// Vertical filters keep the six most recent rows in registers and read one new row per output row: as
// bytes for the pair multiply-adds, widened to 16-bit lanes otherwise.
template <int Lanes>
inline __m128i LoadRow(const uint8_t* p) {
#if defined(OVX_SIMD_ISA_ssse3)
  return Load8(p);
#else
  return Widen(LoadN<Lanes>(p));
#endif
}
inline __m128i TapRows(const __m128i* r) {
#if defined(OVX_SIMD_ISA_ssse3)
  return TapPairs(r[0], r[1], r[2], r[3], r[4], r[5]);
#else
  return Tap(r[0], r[1], r[2], r[3], r[4], r[5]);
#endif
}
// The unrounded vertical sums of `Lanes` columns for R rows, handed to `out` row by row.
template <int Lanes, int R, class Out>
inline void VerticalSums(const uint8_t* src, int ss, Out out) {
  __m128i r[6];
  for (int k = 0; k < 5; ++k) r[k + 1] = LoadRow<Lanes>(src + (k - 2) * ss);
  for (int y = 0; y < R; ++y) {
    for (int k = 0; k < 5; ++k) r[k] = r[k + 1];
    r[5] = LoadRow<Lanes>(src + (y + 3) * ss);
    out(y, TapRows(r));
  }
}
// h of 8 columns.
template <int R>
inline void HalfV8(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  VerticalSums<8, R>(src, ss, [&](int y, __m128i v) { Store8(dst + y * ds, Half(v)); });
}
// One row of a first-pass strip widened to 16-bit lanes: four samples on the low half from a four-byte load
// (the extended-MMX strips), or eight from a 16-byte load (the SSE2 strips; the upper eight are not used).
template <int Lanes>
inline __m128i Pass1Row(const uint8_t* p) {
  if constexpr (Lanes == 4) {
    return Widen(Load4(p));
  } else {
    return Widen(Load16(p));
  }
}
// The centre intermediates of R rows and Cols columns from x - 2, in strips of Lanes columns, on 16-bit lanes
// in every tier. Each strip keeps its six most recent rows in registers and reads one new row per output row.
template <int Lanes, int Cols, int R>
inline void Pass1(int16_t* mid, const uint8_t* src, int ss) {
  static_assert(Lanes == 4 || Lanes == 8);
  const __m128i bias = _mm_set1_epi16(16);
  for (int c = 0; c < Cols; c += Lanes) {
    const uint8_t* s = src - 2 + c;
    __m128i r[6];
    for (int k = 0; k < 5; ++k) r[k + 1] = Pass1Row<Lanes>(s + (k - 2) * ss);
    for (int y = 0; y < R; ++y) {
      for (int k = 0; k < 5; ++k) r[k] = r[k + 1];
      r[5] = Pass1Row<Lanes>(s + (y + 3) * ss);
      const __m128i v = _mm_add_epi16(Tap(r[0], r[1], r[2], r[3], r[4], r[5]), bias);
      if constexpr (Lanes == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(mid + y * kMidPitch + c), v);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mid + y * kMidPitch + c), v);
      }
    }
  }
}
// j of W columns from the intermediates.
template <int W, int R>
inline void Pass2(uint8_t* dst, const int16_t* mid, int ds) {
#if defined(OVX_SIMD_ISA_ssse3)
  // Whole vectors of a row, the shifted operands by byte alignment. A 16-wide row is one step; 8-wide rows
  // go in pairs, so that one pack serves two rows.
  auto at = [&](int y, int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + y * kMidPitch + k)); };
  if constexpr (W == 16) {
    for (int y = 0; y < R; ++y) Store16(dst + y * ds, CentreAligned16(at(y, 0), at(y, 8), at(y, 16)));
  } else {
    static_assert(W == 8 && R % 2 == 0);
    for (int y = 0; y < R; y += 2) {
      const __m128i out =
          _mm_packus_epi16(CentreAligned(at(y, 0), at(y, 8)), CentreAligned(at(y + 1, 0), at(y + 1, 8)));
      Store8(dst + y * ds, out);
      Store8High(dst + (y + 1) * ds, out);
    }
  }
#else
  // Eight outputs per step.
  for (int y = 0; y < R; ++y) {
    for (int c = 0; c < W; c += 8) {
      const int16_t* m = mid + y * kMidPitch + c;
      auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + k)); };
      Store8(dst + y * ds + c, CentreChain(at(0), at(1), at(2), at(3), at(4), at(5)));
    }
  }
#endif
}
// clip(I >> 5) of 8 columns averaged with another block.
inline void MidAvg8(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows) {
  for (int y = 0; y < rows; ++y) {
    const __m128i v = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + y * kMidPitch)), 5);
    Store8(dst + y * ds, _mm_avg_epu8(_mm_packus_epi16(v, v), Load8(other + y * os)));
  }
}

#if !defined(OVX_SIMD_ISA_ssse3)
// The 4x4 forms of the extended-MMX tier, each on the low half of a register.
inline void HalfH4(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  for (int y = 0; y < 4; ++y) Store4(dst + y * ds, Half(HTap<4>(src + y * ss)));
}
inline void HalfHAvg4(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  for (int y = 0; y < 4; ++y) Store4(dst + y * ds, _mm_avg_epu8(Half(HTap<4>(src + y * ss)), Load4(other + y * os)));
}
inline void HalfV4(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  for (int y = 0; y < 4; ++y) Store4(dst + y * ds, Half(VTap<4>(src + y * ss, ss)));
}
// The 4x4 centre intermediates: twelve columns in three strips of four, pitch kMidPitch4.
inline void Centre4x4(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  const __m128i bias = _mm_set1_epi16(16);
  for (int y = 0; y < 4; ++y) {
    for (int strip = 0; strip < 3; ++strip) {
      const __m128i v = _mm_add_epi16(VTap<4>(src + y * ss - 2 + 4 * strip, ss), bias);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(mid + y * kMidPitch4 + 4 * strip), v);
    }
  }
  for (int y = 0; y < 4; ++y) {
    auto at = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mid + y * kMidPitch4 + k)); };
    Store4(dst + y * ds, CentreChain(at(0), at(1), at(2), at(3), at(4), at(5)));
  }
}
inline void MidAvg4(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows) {
  for (int y = 0; y < rows; ++y) {
    const __m128i v = _mm_srai_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mid + y * kMidPitch4)), 5);
    Store4(dst + y * ds, _mm_avg_epu8(_mm_packus_epi16(v, v), Load4(other + y * os)));
  }
}
#endif  // !OVX_SIMD_ISA_ssse3

// ---- The 16-wide and N-row shapes that every tier builds the same way from its own 8-wide forms. ----

// The four 8x8 quarters in raster order.
template <McHalfFn H8x8>
inline void HalfQuarters(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  for (int q = 0; q < 4; ++q) {
    const int x = (q & 1) * 8, y = (q >> 1) * 8;
    H8x8(dst + y * ds + x, src + y * ss + x, ds, ss);
  }
}
template <McHalfAvgFn HAvg8x8>
inline void HalfAvgQuarters(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int os) {
  for (int q = 0; q < 4; ++q) {
    const int x = (q & 1) * 8, y = (q >> 1) * 8;
    HAvg8x8(dst + y * ds + x, src + y * ss + x, other + y * os + x, ds, ss, os);
  }
}
// 16 rows if n is 16, 8 rows for any other n.
inline void HalfV8xN(uint8_t* dst, const uint8_t* src, int ds, int ss, int n) {
  if (n == 16) {
    HalfV8<16>(dst, src, ds, ss);
  } else {
    HalfV8<8>(dst, src, ds, ss);
  }
}
// The left eight columns, then the right.
template <McHalfVNFn V8xN>
inline void HalfV16x16(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  V8xN(dst, src, ds, ss, 16);
  V8xN(dst + 8, src + 8, ds, ss, 16);
}
// Both centre passes over an n x n block, 16 or 8: (n + 8) / Lanes strips in the first.
template <int Lanes>
inline void Pass1NxN(int16_t* mid, const uint8_t* src, int ss, int n) {
  if (n == 16) {
    Pass1<Lanes, 24, 16>(mid, src, ss);
  } else {
    Pass1<Lanes, 16, 8>(mid, src, ss);
  }
}
inline void Pass2NxN(uint8_t* dst, const int16_t* mid, int ds, int n) {
  if (n == 16) {
    Pass2<16, 16>(dst, mid, ds);
  } else {
    Pass2<8, 8>(dst, mid, ds);
  }
}
template <McPass1Fn P1, McPass2Fn P2, int N>
inline void CentrePasses(uint8_t* dst, int16_t* mid, const uint8_t* src, int ds, int ss) {
  P1(mid, src, ss, N);
  P2(dst, mid, ds, N);
}
inline void MidAvg16(uint8_t* dst, const int16_t* mid, const uint8_t* other, int ds, int os, int rows) {
  MidAvg8(dst, mid, other, ds, os, rows);
  MidAvg8(dst + 8, mid + 8, other + 8, ds, os, rows);
}

// ---- Slot kernels. ----

// A tier's choices: the strip width of the first centre pass and the chunk of the 16-wide copy. The SSSE3
// slot kernels take the SSE2 tier's.
template <int Pass1Lanes, int CopyChunk>
struct Tier {
  static constexpr int kPass1Lanes = Pass1Lanes;
  static constexpr int kCopyChunk = CopyChunk;
};
using Mmx2Tier = Tier<4, 8>;
using Sse2Tier = Tier<8, 16>;

// One band of W x R samples (R = W, or the partition's height when it is smaller) at a quarter-sample
// position, composed of the operations above with temporaries on the stack. 16-wide operations run the
// 8-wide ones on the left half, then the right; the horizontal filters in 8x8 quarters in raster order.
template <int W, int R, int Frac, class T>
inline void Band(uint8_t* dst, int ds, const uint8_t* src, int ss) {
  constexpr int xf = Frac & 3, yf = Frac >> 2;
  static_assert(R == 4 || R == 8 || R == 16);
  constexpr int kTile = R == 4 ? 4 : 8;  // rows of the horizontal filters' tiles
  alignas(16) uint8_t t[W * R];
  alignas(16) int16_t mid[R * kMidPitch];
  const auto h = [](uint8_t* d, const uint8_t* s, int dd, int sd) {
    for (int y = 0; y < R; y += kTile)
      for (int x = 0; x < W; x += 8) HalfH8<kTile>(d + y * dd + x, s + y * sd + x, dd, sd);
  };
  const auto h_avg = [&](const uint8_t* s, const uint8_t* other, int os) {
    for (int y = 0; y < R; y += kTile)
      for (int x = 0; x < W; x += 8) HalfHAvg8<kTile>(dst + y * ds + x, s + y * ss + x, other + y * os + x, ds, ss, os);
  };
  const auto v = [](uint8_t* d, const uint8_t* s, int dd, int sd) {
    for (int x = 0; x < W; x += 8) HalfV8<R>(d + x, s + x, dd, sd);
  };
  const auto centre = [&](uint8_t* d, int dd) {
    Pass1<T::kPass1Lanes, W + 8, R>(mid, src, ss);
    Pass2<W, R>(d, mid, dd);
  };
  const uint8_t* below = src + ss;
  if constexpr (Frac == 0) {
    Copy<W, (W == 16 ? T::kCopyChunk : 8)>(dst, src, ds, ss, R);
  } else if constexpr (yf == 0 && xf == 2) {
    h(dst, src, ds, ss);
  } else if constexpr (yf == 0) {  // a, c
    h_avg(src, src + (xf == 3 ? 1 : 0), ss);
  } else if constexpr (xf == 0 && yf == 2) {
    v(dst, src, ds, ss);
  } else if constexpr (xf == 0) {  // d, n
    v(t, src, W, ss);
    for (int x = 0; x < W; x += 8) Avg8(dst + x, (yf == 3 ? below : src) + x, t + x, ds, ss, W, R);
  } else if constexpr (xf == 2 && yf == 2) {
    centre(dst, ds);
  } else if constexpr (yf == 2) {  // i, k: j with h or m from the same intermediates
    centre(t, W);
    for (int x = 0; x < W; x += 8) MidAvg8(dst + x, mid + (xf == 1 ? 2 : 3) + x, t + x, ds, W, R);
  } else if constexpr (xf == 2) {  // f, q
    centre(t, W);
    h_avg(yf == 3 ? below : src, t, W);
  } else {  // e, g, p, r
    v(t, src + (xf == 3 ? 1 : 0), W, ss);
    h_avg(yf == 3 ? below : src, t, W);
  }
}

// A W-wide partition of h rows in bands: square ones, or one band of the partition's height.
template <int W, int Frac, class T>
void LumaMc(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  if (h >= W) {
    for (int y = 0; y < h; y += W) Band<W, W, Frac, T>(dst + y * ds, ds, src + y * ss, ss);
  } else if (W > 8 && h == 8) {
    Band<W, 8, Frac, T>(dst, ds, src, ss);
  } else {
    for (int y = 0; y < h; y += 4) Band<W, 4, Frac, T>(dst + y * ds, ds, src + y * ss, ss);
  }
}

}  // namespace mc
}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
