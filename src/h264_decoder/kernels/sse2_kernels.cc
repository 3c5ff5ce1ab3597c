// SSE2 kernels of the decoder: luma and chroma motion compensation, inverse transforms, deblocking, 16x16
// and chroma intra prediction. Each gives exactly the samples of its C form.
// Compiled for SSSE3 too, where only the luma motion compensation is built: its six-tap filters become
// three byte multiply-adds.
#include <emmintrin.h>
#if defined(OVX_SIMD_ISA_ssse3)
#include <tmmintrin.h>
#endif

#include <cstring>
#include <utility>

#include "h264_decoder/kernels/simd_kernels.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {
namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
[[maybe_unused]] inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store4(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}
[[maybe_unused]] inline __m128i Widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }

// a + f - 5 (b + e) + 20 (c + d) on 16-bit lanes; sample inputs keep it inside 16 bits.
[[maybe_unused]] inline __m128i Tap(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  const __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(c, d), 2), _mm_add_epi16(b, e));
  return _mm_add_epi16(_mm_add_epi16(a, f), _mm_add_epi16(t, _mm_slli_epi16(t, 2)));
}
#if defined(OVX_SIMD_ISA_ssse3)
// The taps in pairs of neighbouring samples: (1, -5), (20, 20), (-5, 1). No pair sum leaves 16 bits.
inline __m128i HTap(const uint8_t* p) {
  const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(1 | (-5 << 8)));
  const __m128i w1 = _mm_set1_epi16(static_cast<int16_t>(20 | (20 << 8)));
  const __m128i w2 = _mm_set1_epi16(static_cast<int16_t>(0xfb | (1 << 8)));
  const __m128i a = _mm_maddubs_epi16(_mm_unpacklo_epi8(Load8(p - 2), Load8(p - 1)), w0);
  const __m128i b = _mm_maddubs_epi16(_mm_unpacklo_epi8(Load8(p), Load8(p + 1)), w1);
  const __m128i c = _mm_maddubs_epi16(_mm_unpacklo_epi8(Load8(p + 2), Load8(p + 3)), w2);
  return _mm_add_epi16(_mm_add_epi16(a, b), c);
}
inline __m128i VTap(const uint8_t* p, int s) {
  const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(1 | (-5 << 8)));
  const __m128i w1 = _mm_set1_epi16(static_cast<int16_t>(20 | (20 << 8)));
  const __m128i w2 = _mm_set1_epi16(static_cast<int16_t>(0xfb | (1 << 8)));
  const __m128i a = _mm_maddubs_epi16(_mm_unpacklo_epi8(Load8(p - 2 * s), Load8(p - s)), w0);
  const __m128i b = _mm_maddubs_epi16(_mm_unpacklo_epi8(Load8(p), Load8(p + s)), w1);
  const __m128i c = _mm_maddubs_epi16(_mm_unpacklo_epi8(Load8(p + 2 * s), Load8(p + 3 * s)), w2);
  return _mm_add_epi16(_mm_add_epi16(a, b), c);
}
#else
inline __m128i HTap(const uint8_t* p) {
  return Tap(Widen(Load8(p - 2)), Widen(Load8(p - 1)), Widen(Load8(p)), Widen(Load8(p + 1)), Widen(Load8(p + 2)),
             Widen(Load8(p + 3)));
}
inline __m128i VTap(const uint8_t* p, int s) {
  return Tap(Widen(Load8(p - 2 * s)), Widen(Load8(p - s)), Widen(Load8(p)), Widen(Load8(p + s)),
             Widen(Load8(p + 2 * s)), Widen(Load8(p + 3 * s)));
}
#endif

// (v + 16) >> 5, clipped, as 8 bytes in the low half.
inline __m128i Half(__m128i v) {
  const __m128i r = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5);
  return _mm_packus_epi16(r, r);
}
// The centre sample from six rows of unrounded horizontal taps.
inline __m128i Centre(const __m128i* t) {
  auto part = [&](auto unpack) {
    const __m128i af = unpack(t[0], t[5]), be = unpack(t[1], t[4]), cd = unpack(t[2], t[3]);
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(af, _mm_set1_epi16(1)), _mm_madd_epi16(be, _mm_set1_epi16(-5)));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(cd, _mm_set1_epi16(20)));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(512)), 10);
  };
  const __m128i lo = part([](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); });
  const __m128i hi = part([](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); });
  const __m128i r = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(r, r);
}

// Eight output columns of one quarter-sample position, for `h` rows.
template <int Frac>
void LumaColumns8(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, bool four) {
  constexpr int xf = Frac & 3, yf = Frac >> 2;
  auto store = [&](uint8_t* d, __m128i v) { four ? Store4(d, v) : Store8(d, v); };
  if constexpr (xf == 2 && yf != 0) {
    // Positions built on the centre sample: keep a window of six rows of horizontal taps.
    __m128i t[6];
    for (int k = 0; k < 5; ++k) t[k + 1] = HTap(src + (k - 2) * ss);
    for (int y = 0; y < h; ++y) {
      for (int k = 0; k < 5; ++k) t[k] = t[k + 1];
      t[5] = HTap(src + (y + 3) * ss);
      __m128i v = Centre(t);
      if constexpr (yf == 1) v = _mm_avg_epu8(v, Half(t[2]));
      if constexpr (yf == 3) v = _mm_avg_epu8(v, Half(t[3]));
      store(dst + y * ds, v);
    }
    return;
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = src + y * ss;
    __m128i v;
    if constexpr (xf == 0 && yf == 0) {
      v = Load8(p);
    } else if constexpr (yf == 0) {
      v = Half(HTap(p));
      if constexpr (xf == 1) v = _mm_avg_epu8(v, Load8(p));
      if constexpr (xf == 3) v = _mm_avg_epu8(v, Load8(p + 1));
    } else if constexpr (xf == 0) {
      v = Half(VTap(p, ss));
      if constexpr (yf == 1) v = _mm_avg_epu8(v, Load8(p));
      if constexpr (yf == 3) v = _mm_avg_epu8(v, Load8(p + ss));
    } else if constexpr (yf == 2) {  // i and k: centre with the vertical half sample
      __m128i t[6];
      for (int k = 0; k < 6; ++k) t[k] = HTap(p + (k - 2) * ss);
      v = _mm_avg_epu8(Centre(t), Half(VTap(p + (xf == 3 ? 1 : 0), ss)));
    } else {  // e, g, p, r
      v = _mm_avg_epu8(Half(HTap(p + (yf == 3 ? ss : 0))), Half(VTap(p + (xf == 3 ? 1 : 0), ss)));
    }
    store(dst + y * ds, v);
  }
}

template <int W, int Frac>
void LumaMc(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  if constexpr (Frac == 0 && W == 16) {
    // Heights are multiples of four.
    auto copy = [](uint8_t* d, const uint8_t* s) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    };
    for (int y = 0; y < h; y += 4, dst += 4 * ds, src += 4 * ss) {
      copy(dst, src);
      copy(dst + ds, src + ss);
      copy(dst + 2 * ds, src + 2 * ss);
      copy(dst + 3 * ds, src + 3 * ss);
    }
  } else if constexpr (W == 4) {
    LumaColumns8<Frac>(dst, ds, src, ss, h, true);
  } else {
    for (int x = 0; x < W; x += 8) LumaColumns8<Frac>(dst + x, ds, src + x, ss, h, false);
  }
}

template <int W, int... F>
void FillLuma(LumaMcFn* row, std::integer_sequence<int, F...>) {
  ((row[F] = &LumaMc<W, F>), ...);
}

#if !defined(OVX_SIMD_ISA_ssse3)
template <int W>
void ChromaMc(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m128i c = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  const __m128i d = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  if (dx == 0 && dy == 0) {
    for (int y = 0; y < h; ++y) {
      if constexpr (W == 8)
        Store8(dst + y * ds, Load8(src + y * ss));
      else if constexpr (W == 4)
        Store4(dst + y * ds, Load4(src + y * ss));
      else
        std::memcpy(dst + y * ds, src + y * ss, 2);
    }
    return;
  }
  // Two-wide blocks read four samples: the reference border covers the two beyond.
  auto load = [](const uint8_t* p) { return Widen(W == 8 ? Load8(p) : Load4(p)); };
  auto store = [](uint8_t* p, __m128i sum) {
    sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
    const __m128i out = _mm_packus_epi16(sum, sum);
    if constexpr (W == 8) {
      Store8(p, out);
    } else if constexpr (W == 4) {
      Store4(p, out);
    } else {
      const uint16_t two = static_cast<uint16_t>(_mm_cvtsi128_si32(out));
      std::memcpy(p, &two, 2);
    }
  };
  // With one offset zero the filter is a two-tap blend: half the loads and multiplies.
  if (dy == 0) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = src + y * ss;
      store(dst + y * ds, _mm_add_epi16(_mm_mullo_epi16(a, load(row)), _mm_mullo_epi16(b, load(row + 1))));
    }
    return;
  }
  if (dx == 0) {
    __m128i top = load(src);
    for (int y = 0; y < h; ++y) {
      const __m128i bot = load(src + (y + 1) * ss);
      store(dst + y * ds, _mm_add_epi16(_mm_mullo_epi16(a, top), _mm_mullo_epi16(c, bot)));
      top = bot;
    }
    return;
  }
  __m128i top0 = load(src), top1 = load(src + 1);
  for (int y = 0; y < h; ++y) {
    const uint8_t* next = src + (y + 1) * ss;
    const __m128i bot0 = load(next), bot1 = load(next + 1);
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(a, top0), _mm_mullo_epi16(b, top1));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(c, bot0), _mm_mullo_epi16(d, bot1)));
    store(dst + y * ds, s);
    top0 = bot0;
    top1 = bot1;
  }
}

// 4x4 transpose of the low halves of four registers of 16-bit lanes.
inline void Transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i a = _mm_unpacklo_epi16(r0, r1);  // 00 10 01 11 02 12 03 13
  const __m128i b = _mm_unpacklo_epi16(r2, r3);  // 20 30 21 31 22 32 23 33
  const __m128i lo = _mm_unpacklo_epi32(a, b);   // 00 10 20 30 01 11 21 31
  const __m128i hi = _mm_unpackhi_epi32(a, b);   // 02 12 22 32 03 13 23 33
  r0 = lo;
  r1 = _mm_unpackhi_epi64(lo, lo);
  r2 = hi;
  r3 = _mm_unpackhi_epi64(hi, hi);
}

inline void Butterfly4(__m128i& d0, __m128i& d1, __m128i& d2, __m128i& d3) {
  const __m128i e = _mm_add_epi16(d0, d2), f = _mm_sub_epi16(d0, d2);
  const __m128i g = _mm_sub_epi16(_mm_srai_epi16(d1, 1), d3), h = _mm_add_epi16(d1, _mm_srai_epi16(d3, 1));
  d0 = _mm_add_epi16(e, h);
  d1 = _mm_add_epi16(f, g);
  d2 = _mm_sub_epi16(f, g);
  d3 = _mm_sub_epi16(e, h);
}

inline void AddRow4(uint8_t* dst, __m128i residual) {
  const __m128i r = _mm_srai_epi16(_mm_add_epi16(residual, _mm_set1_epi16(32)), 6);
  const __m128i sum = _mm_add_epi16(Widen(Load4(dst)), r);
  Store4(dst, _mm_packus_epi16(sum, sum));
}

void Idct4x4Add(uint8_t* dst, int stride, int16_t* c) {
  auto* p = reinterpret_cast<__m128i*>(c);
  __m128i r0 = _mm_loadl_epi64(p), r1 = _mm_srli_si128(_mm_loadu_si128(p), 8);
  __m128i r2 = _mm_loadl_epi64(p + 1), r3 = _mm_srli_si128(_mm_loadu_si128(p + 1), 8);
  Transpose4(r0, r1, r2, r3);  // r_j: column j of every row
  Butterfly4(r0, r1, r2, r3);  // horizontal pass: r_j now output column j
  Transpose4(r0, r1, r2, r3);  // r_i: row i
  Butterfly4(r0, r1, r2, r3);  // vertical pass
  AddRow4(dst, r0);
  AddRow4(dst + stride, r1);
  AddRow4(dst + 2 * stride, r2);
  AddRow4(dst + 3 * stride, r3);
  _mm_storeu_si128(p, _mm_setzero_si128());
  _mm_storeu_si128(p + 1, _mm_setzero_si128());
}

void Idct4x4DcAdd(uint8_t* dst, int stride, int16_t* c) {
  const __m128i dc = _mm_set1_epi16(static_cast<int16_t>((c[0] + 32) >> 6));
  c[0] = 0;
  for (int y = 0; y < 4; ++y) {
    const __m128i sum = _mm_add_epi16(Widen(Load4(dst + y * stride)), dc);
    Store4(dst + y * stride, _mm_packus_epi16(sum, sum));
  }
}

inline void Transpose8(__m128i* r) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

inline void Butterfly8(__m128i* d) {
  const __m128i a0 = _mm_add_epi16(d[0], d[4]), a4 = _mm_sub_epi16(d[0], d[4]);
  const __m128i a2 = _mm_sub_epi16(_mm_srai_epi16(d[2], 1), d[6]), a6 = _mm_add_epi16(d[2], _mm_srai_epi16(d[6], 1));
  const __m128i b0 = _mm_add_epi16(a0, a6), b2 = _mm_add_epi16(a4, a2);
  const __m128i b4 = _mm_sub_epi16(a4, a2), b6 = _mm_sub_epi16(a0, a6);
  const __m128i d1 = d[1], d3 = d[3], d5 = d[5], d7 = d[7];
  const __m128i a1 = _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(d5, d3), d7), _mm_srai_epi16(d7, 1));
  const __m128i a3 = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(d1, d7), d3), _mm_srai_epi16(d3, 1));
  const __m128i a5 = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(d7, d1), d5), _mm_srai_epi16(d5, 1));
  const __m128i a7 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(d3, d5), d1), _mm_srai_epi16(d1, 1));
  const __m128i b1 = _mm_add_epi16(a1, _mm_srai_epi16(a7, 2)), b7 = _mm_sub_epi16(a7, _mm_srai_epi16(a1, 2));
  const __m128i b3 = _mm_add_epi16(a3, _mm_srai_epi16(a5, 2)), b5 = _mm_sub_epi16(_mm_srai_epi16(a3, 2), a5);
  d[0] = _mm_add_epi16(b0, b7);
  d[1] = _mm_add_epi16(b2, b5);
  d[2] = _mm_add_epi16(b4, b3);
  d[3] = _mm_add_epi16(b6, b1);
  d[4] = _mm_sub_epi16(b6, b1);
  d[5] = _mm_sub_epi16(b4, b3);
  d[6] = _mm_sub_epi16(b2, b5);
  d[7] = _mm_sub_epi16(b0, b7);
}

void Idct8x8Add(uint8_t* dst, int stride, int16_t* c) {
  auto* p = reinterpret_cast<__m128i*>(c);
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(p + i);
  Transpose8(r);
  Butterfly8(r);
  Transpose8(r);
  Butterfly8(r);
  for (int y = 0; y < 8; ++y) {
    const __m128i res = _mm_srai_epi16(_mm_add_epi16(r[y], _mm_set1_epi16(32)), 6);
    const __m128i sum = _mm_add_epi16(Widen(Load8(dst + y * stride)), res);
    Store8(dst + y * stride, _mm_packus_epi16(sum, sum));
    _mm_storeu_si128(p + y, _mm_setzero_si128());
  }
}

void Idct8x8DcAdd(uint8_t* dst, int stride, int16_t* c) {
  const __m128i dc = _mm_set1_epi16(static_cast<int16_t>((c[0] + 32) >> 6));
  c[0] = 0;
  for (int y = 0; y < 8; ++y) {
    const __m128i sum = _mm_add_epi16(Widen(Load8(dst + y * stride)), dc);
    Store8(dst + y * stride, _mm_packus_epi16(sum, sum));
  }
}

// Luma deblocking on sixteen positions along an edge, as eight rows of samples p3 .. q3 across it.
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
// Lanes where a < b, for unsigned bytes.
inline __m128i Less(__m128i a, __m128i b) {
  return _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(a, b), a), _mm_set1_epi8(-1));
}

struct Edge8 {
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// The normal filter (bS 1 to 3) on bytes, all sixteen lanes at once. False when no sample passes the
// edge tests: then nothing changes.
//   delta = ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3 is v - 161 with
//   v = avg(avg(avg(p1, 255 - q1), 3), (p0 ^ q0) & 1) + avg(q0, 255 - p0), avg rounding up: the first term
//   is 33 + floor((floor((p1 - q1) / 4) + ((q0 - p0) & 1) + 1) / 2), the second 128 + floor((q0 - p0) / 2).
//   v saturates only where delta exceeds 94, far beyond any tc (at most 27).
//   p1 + Clip3(-tc0, tc0, (p2 + avg(p0, q0) - 2 p1) >> 1) is the floor average of p2 and avg(p0, q0)
//   held between p1 - tc0 and p1 + tc0.
inline __m128i FloorAvg(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}
inline __m128i Blend(__m128i mask, __m128i v, __m128i old) {
  return _mm_or_si128(_mm_and_si128(mask, v), _mm_andnot_si128(mask, old));
}
bool FilterNormal(Edge8& e, int alpha, int beta, __m128i tc0_bytes) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
  const __m128i b = _mm_set1_epi8(static_cast<char>(beta));
  const __m128i on =
      _mm_and_si128(_mm_and_si128(Less(AbsDiff(e.p0, e.q0), a), Less(AbsDiff(e.p1, e.p0), b)),
                    _mm_and_si128(Less(AbsDiff(e.q1, e.q0), b), _mm_cmpgt_epi8(tc0_bytes, _mm_set1_epi8(-1))));
  if (_mm_movemask_epi8(on) == 0) return false;
  const __m128i ap = _mm_and_si128(on, Less(AbsDiff(e.p2, e.p0), b));
  const __m128i aq = _mm_and_si128(on, Less(AbsDiff(e.q2, e.q0), b));
  const __m128i tc0 = _mm_and_si128(tc0_bytes, on);
  const __m128i tc = _mm_sub_epi8(_mm_sub_epi8(tc0, ap), aq);  // a set mask byte is -1
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i v =
      _mm_adds_epu8(_mm_avg_epu8(_mm_avg_epu8(_mm_avg_epu8(e.p1, _mm_xor_si128(e.q1, ones)), _mm_set1_epi8(3)),
                                 _mm_and_si128(_mm_xor_si128(e.p0, e.q0), _mm_set1_epi8(1))),
                    _mm_avg_epu8(e.q0, _mm_xor_si128(e.p0, ones)));
  const __m128i bias = _mm_set1_epi8(static_cast<char>(161));
  const __m128i up = _mm_min_epu8(_mm_subs_epu8(v, bias), tc);
  const __m128i down = _mm_min_epu8(_mm_subs_epu8(bias, v), tc);
  const __m128i avg = _mm_avg_epu8(e.p0, e.q0);
  auto side = [&](__m128i x1, __m128i x2) {
    const __m128i f = FloorAvg(x2, avg);
    return _mm_min_epu8(_mm_max_epu8(f, _mm_subs_epu8(x1, tc0)), _mm_adds_epu8(x1, tc0));
  };
  e.p1 = Blend(ap, side(e.p1, e.p2), e.p1);
  e.q1 = Blend(aq, side(e.q1, e.q2), e.q1);
  e.p0 = _mm_subs_epu8(_mm_adds_epu8(e.p0, up), down);
  e.q0 = _mm_subs_epu8(_mm_adds_epu8(e.q0, down), up);
  return true;
}

// The strong filter of intra macroblock edges (bS 4). False when nothing changes.
bool FilterIntra(Edge8& e, int alpha, int beta) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
  const __m128i b = _mm_set1_epi8(static_cast<char>(beta));
  const __m128i on = _mm_and_si128(_mm_and_si128(Less(AbsDiff(e.p0, e.q0), a), Less(AbsDiff(e.p1, e.p0), b)),
                                   Less(AbsDiff(e.q1, e.q0), b));
  if (_mm_movemask_epi8(on) == 0) return false;
  const __m128i strong =
      _mm_and_si128(on, Less(AbsDiff(e.p0, e.q0), _mm_set1_epi8(static_cast<char>((alpha >> 2) + 2))));
  const __m128i sp = _mm_and_si128(strong, Less(AbsDiff(e.p2, e.p0), b));
  const __m128i sq = _mm_and_si128(strong, Less(AbsDiff(e.q2, e.q0), b));
  const __m128i zero = _mm_setzero_si128();
  __m128i np[3][2], nq[3][2];
  for (int half = 0; half < 2; ++half) {
    auto w = [&](__m128i v) { return half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero); };
    const __m128i p3 = w(e.p3), p2 = w(e.p2), p1 = w(e.p1), p0 = w(e.p0);
    const __m128i q0 = w(e.q0), q1 = w(e.q1), q2 = w(e.q2), q3 = w(e.q3);
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    const __m128i s = _mm_add_epi16(_mm_add_epi16(p1, p0), q0);  // p1 + p0 + q0
    const __m128i t = _mm_add_epi16(_mm_add_epi16(q1, q0), p0);  // q1 + q0 + p0
    // p side, strong: p0, p1, p2; weak: p0 only.
    np[0][half] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(s, 1)), _mm_add_epi16(q1, four)), 3);
    np[1][half] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p2, s), two), 2);
    np[2][half] =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(_mm_slli_epi16(p2, 1), p2)),
                                     _mm_add_epi16(s, four)),
                       3);
    nq[0][half] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(t, 1)), _mm_add_epi16(p1, four)), 3);
    nq[1][half] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2, t), two), 2);
    nq[2][half] =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(_mm_slli_epi16(q2, 1), q2)),
                                     _mm_add_epi16(t, four)),
                       3);
    // Weak forms go where the strong ones do not apply.
    const __m128i wp =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
    const __m128i wq =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
    const __m128i msp = half == 0 ? _mm_unpacklo_epi8(sp, sp) : _mm_unpackhi_epi8(sp, sp);
    const __m128i msq = half == 0 ? _mm_unpacklo_epi8(sq, sq) : _mm_unpackhi_epi8(sq, sq);
    np[0][half] = _mm_or_si128(_mm_and_si128(msp, np[0][half]), _mm_andnot_si128(msp, wp));
    nq[0][half] = _mm_or_si128(_mm_and_si128(msq, nq[0][half]), _mm_andnot_si128(msq, wq));
  }
  auto blend = [](__m128i mask, __m128i v, __m128i old) {
    return _mm_or_si128(_mm_and_si128(mask, v), _mm_andnot_si128(mask, old));
  };
  e.p0 = blend(on, _mm_packus_epi16(np[0][0], np[0][1]), e.p0);
  e.q0 = blend(on, _mm_packus_epi16(nq[0][0], nq[0][1]), e.q0);
  e.p1 = blend(sp, _mm_packus_epi16(np[1][0], np[1][1]), e.p1);
  e.q1 = blend(sq, _mm_packus_epi16(nq[1][0], nq[1][1]), e.q1);
  e.p2 = blend(sp, _mm_packus_epi16(np[2][0], np[2][1]), e.p2);
  e.q2 = blend(sq, _mm_packus_epi16(nq[2][0], nq[2][1]), e.q2);
  return true;
}

inline __m128i Tc0Bytes(const int8_t* tc0) {
  return _mm_setr_epi8(tc0[0], tc0[0], tc0[0], tc0[0], tc0[1], tc0[1], tc0[1], tc0[1], tc0[2], tc0[2], tc0[2], tc0[2],
                       tc0[3], tc0[3], tc0[3], tc0[3]);
}

Edge8 LoadHor(uint8_t* pix, int s) {
  auto ld = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + k * s)); };
  return Edge8{ld(-4), ld(-3), ld(-2), ld(-1), ld(0), ld(1), ld(2), ld(3)};
}
void StoreHor(uint8_t* pix, int s, const Edge8& e) {
  auto st = [&](int k, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + k * s), v); };
  st(-3, e.p2);
  st(-2, e.p1);
  st(-1, e.p0);
  st(0, e.q0);
  st(1, e.q1);
  st(2, e.q2);
}

// 16 rows of 8 samples around a vertical edge, transposed into eight registers of 16 lanes.
Edge8 LoadVer(uint8_t* pix, int s) {
  __m128i r[16];
  for (int i = 0; i < 16; ++i) r[i] = Load8(pix + i * s - 4);
  __m128i a[8];
  for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);  // rows 2i, 2i+1 interleaved
  __m128i b[8];
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
  }
  __m128i c[8];
  for (int i = 0; i < 2; ++i) {
    c[4 * i + 0] = _mm_unpacklo_epi32(b[4 * i], b[4 * i + 2]);
    c[4 * i + 1] = _mm_unpackhi_epi32(b[4 * i], b[4 * i + 2]);
    c[4 * i + 2] = _mm_unpacklo_epi32(b[4 * i + 1], b[4 * i + 3]);
    c[4 * i + 3] = _mm_unpackhi_epi32(b[4 * i + 1], b[4 * i + 3]);
  }
  Edge8 e;
  __m128i* out[8] = {&e.p3, &e.p2, &e.p1, &e.p0, &e.q0, &e.q1, &e.q2, &e.q3};
  for (int k = 0; k < 4; ++k) {
    *out[2 * k] = _mm_unpacklo_epi64(c[k], c[4 + k]);
    *out[2 * k + 1] = _mm_unpackhi_epi64(c[k], c[4 + k]);
  }
  return e;
}

void StoreVer(uint8_t* pix, int s, const Edge8& e) {
  // Transpose back the six changed columns p2 .. q2 and write them to each row.
  const __m128i cols[8] = {e.p3, e.p2, e.p1, e.p0, e.q0, e.q1, e.q2, e.q3};
  __m128i a[8];
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = _mm_unpacklo_epi8(cols[2 * i], cols[2 * i + 1]);
    a[2 * i + 1] = _mm_unpackhi_epi8(cols[2 * i], cols[2 * i + 1]);
  }
  __m128i b[8];
  for (int i = 0; i < 2; ++i) {
    b[4 * i + 0] = _mm_unpacklo_epi16(a[4 * i], a[4 * i + 2]);
    b[4 * i + 1] = _mm_unpackhi_epi16(a[4 * i], a[4 * i + 2]);
    b[4 * i + 2] = _mm_unpacklo_epi16(a[4 * i + 1], a[4 * i + 3]);
    b[4 * i + 3] = _mm_unpackhi_epi16(a[4 * i + 1], a[4 * i + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    const __m128i lo = _mm_unpacklo_epi32(b[k], b[4 + k]);  // rows 4k, 4k+1
    const __m128i hi = _mm_unpackhi_epi32(b[k], b[4 + k]);  // rows 4k+2, 4k+3
    Store8(pix + (4 * k) * s - 4, lo);
    Store8(pix + (4 * k + 1) * s - 4, _mm_srli_si128(lo, 8));
    Store8(pix + (4 * k + 2) * s - 4, hi);
    Store8(pix + (4 * k + 3) * s - 4, _mm_srli_si128(hi, 8));
  }
}

void DeblockLumaHor(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  Edge8 e = LoadHor(pix, stride);
  if (FilterNormal(e, alpha, beta, Tc0Bytes(tc0))) StoreHor(pix, stride, e);
}
void DeblockLumaVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  Edge8 e = LoadVer(pix, stride);
  if (FilterNormal(e, alpha, beta, Tc0Bytes(tc0))) StoreVer(pix, stride, e);
}
void DeblockLumaIntraHor(uint8_t* pix, int stride, int alpha, int beta) {
  Edge8 e = LoadHor(pix, stride);
  if (FilterIntra(e, alpha, beta)) StoreHor(pix, stride, e);
}
void DeblockLumaIntraVer(uint8_t* pix, int stride, int alpha, int beta) {
  Edge8 e = LoadVer(pix, stride);
  if (FilterIntra(e, alpha, beta)) StoreVer(pix, stride, e);
}

// Chroma deblocking on eight positions along an edge: p1, p0, q0, q1 in the low halves, on bytes as the
// luma filter. False when nothing changes. (2 p1 + p0 + q1 + 2) >> 2 is avg(floor average of p0 and q1, p1).
bool FilterChroma4(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, int alpha, int beta, const int8_t* tc0,
                   bool intra) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
  const __m128i b = _mm_set1_epi8(static_cast<char>(beta));
  __m128i on =
      _mm_and_si128(_mm_and_si128(Less(AbsDiff(p0, q0), a), Less(AbsDiff(p1, p0), b)), Less(AbsDiff(q1, q0), b));
  if (intra) {
    if ((_mm_movemask_epi8(on) & 0xFF) == 0) return false;
    const __m128i np0 = _mm_avg_epu8(FloorAvg(p0, q1), p1), nq0 = _mm_avg_epu8(FloorAvg(q0, p1), q1);
    p0 = Blend(on, np0, p0);
    q0 = Blend(on, nq0, q0);
    return true;
  }
  const __m128i tc0v =
      _mm_setr_epi8(tc0[0], tc0[0], tc0[1], tc0[1], tc0[2], tc0[2], tc0[3], tc0[3], -1, -1, -1, -1, -1, -1, -1, -1);
  on = _mm_and_si128(on, _mm_cmpgt_epi8(tc0v, _mm_set1_epi8(-1)));
  if (_mm_movemask_epi8(on) == 0) return false;
  const __m128i tc = _mm_and_si128(_mm_sub_epi8(tc0v, _mm_set1_epi8(-1)), on);
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i v =
      _mm_adds_epu8(_mm_avg_epu8(_mm_avg_epu8(_mm_avg_epu8(p1, _mm_xor_si128(q1, ones)), _mm_set1_epi8(3)),
                                 _mm_and_si128(_mm_xor_si128(p0, q0), _mm_set1_epi8(1))),
                    _mm_avg_epu8(q0, _mm_xor_si128(p0, ones)));
  const __m128i bias = _mm_set1_epi8(static_cast<char>(161));
  const __m128i up = _mm_min_epu8(_mm_subs_epu8(v, bias), tc);
  const __m128i down = _mm_min_epu8(_mm_subs_epu8(bias, v), tc);
  p0 = _mm_subs_epu8(_mm_adds_epu8(p0, up), down);
  q0 = _mm_subs_epu8(_mm_adds_epu8(q0, down), up);
  return true;
}

template <bool Intra>
void ChromaHor(uint8_t* pix, int s, int alpha, int beta, const int8_t* tc0) {
  __m128i p1 = Load8(pix - 2 * s), p0 = Load8(pix - s), q0 = Load8(pix), q1 = Load8(pix + s);
  if (!FilterChroma4(p1, p0, q0, q1, alpha, beta, tc0, Intra)) return;
  Store8(pix - s, p0);
  Store8(pix, q0);
}

template <bool Intra>
void ChromaVer(uint8_t* pix, int s, int alpha, int beta, const int8_t* tc0) {
  // Eight rows of p1 p0 q0 q1, transposed into four registers of eight lanes.
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = Load4(pix + i * s - 2);
  const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpacklo_epi16(a2, a3);
  const __m128i lo = _mm_unpacklo_epi32(b0, b1), hi = _mm_unpackhi_epi32(b0, b1);
  // lo holds p1 then p0 of rows 0 to 7, hi holds q0 then q1.
  __m128i p1 = lo, p0 = _mm_srli_si128(lo, 8), q0 = hi, q1 = _mm_srli_si128(hi, 8);
  if (!FilterChroma4(p1, p0, q0, q1, alpha, beta, tc0, Intra)) return;
  const __m128i c0 = _mm_unpacklo_epi8(p1, p0), c1 = _mm_unpacklo_epi8(q0, q1);
  const __m128i d0 = _mm_unpacklo_epi16(c0, c1), d1 = _mm_unpackhi_epi16(c0, c1);
  Store4(pix - 2, d0);
  Store4(pix + s - 2, _mm_srli_si128(d0, 4));
  Store4(pix + 2 * s - 2, _mm_srli_si128(d0, 8));
  Store4(pix + 3 * s - 2, _mm_srli_si128(d0, 12));
  Store4(pix + 4 * s - 2, d1);
  Store4(pix + 5 * s - 2, _mm_srli_si128(d1, 4));
  Store4(pix + 6 * s - 2, _mm_srli_si128(d1, 8));
  Store4(pix + 7 * s - 2, _mm_srli_si128(d1, 12));
}

void ChromaIntraHor(uint8_t* pix, int s, int alpha, int beta) { ChromaHor<true>(pix, s, alpha, beta, nullptr); }
void ChromaIntraVer(uint8_t* pix, int s, int alpha, int beta) { ChromaVer<true>(pix, s, alpha, beta, nullptr); }

// Intra prediction. Sums of neighbours come from byte sums of absolute differences against zero; fills
// and the plane ramp are whole rows of vector stores.
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline int SumBytes16(const uint8_t* p) {
  const __m128i s = _mm_sad_epu8(Load16(p), _mm_setzero_si128());
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}
inline int SumBytes4(const uint8_t* p) { return _mm_cvtsi128_si32(_mm_sad_epu8(Load4(p), _mm_setzero_si128())); }
inline int SumLeft(const uint8_t* dst, int stride, int y0, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += dst[(y0 + i) * stride - 1];
  return s;
}
inline __m128i Splat(int v) { return _mm_set1_epi8(static_cast<char>(v)); }

void Intra16Ver(uint8_t* dst, int stride) {
  const __m128i above = Load16(dst - stride);
  for (int y = 0; y < 16; ++y) Store16(dst + y * stride, above);
}
void Intra16Hor(uint8_t* dst, int stride) {
  for (int y = 0; y < 16; ++y) Store16(dst + y * stride, Splat(dst[y * stride - 1]));
}
template <int Slot>
void Intra16Dc(uint8_t* dst, int stride) {
  int v = 128;
  if constexpr (Slot == kIntra16Dc) v = (SumBytes16(dst - stride) + SumLeft(dst, stride, 0, 16) + 16) >> 5;
  if constexpr (Slot == kIntra16DcLeft) v = (SumLeft(dst, stride, 0, 16) + 8) >> 4;
  if constexpr (Slot == kIntra16DcTop) v = (SumBytes16(dst - stride) + 8) >> 4;
  const __m128i fill = Splat(v);
  for (int y = 0; y < 16; ++y) Store16(dst + y * stride, fill);
}
// Plane prediction of an N x N block (16 luma, 8 chroma): the gradients in C, the ramp a + b (x - c0) +
// c (y - c0) + 16 in 16-bit lanes (it stays within 16 bits for any samples), one row per step.
template <int N>
void IntraPlane(uint8_t* dst, int stride) {
  constexpr int half = N / 2;
  const uint8_t* above = dst - stride;
  int h = 0, v = 0;
  for (int i = 0; i < half; ++i) {
    h += (i + 1) * (above[half + i] - above[half - 2 - i]);
    v += (i + 1) * (dst[(half + i) * stride - 1] - dst[(half - 2 - i) * stride - 1]);
  }
  const int a = 16 * (dst[(N - 1) * stride - 1] + above[N - 1]);
  const int b = N == 16 ? (5 * h + 32) >> 6 : (34 * h + 32) >> 6;
  const int c = N == 16 ? (5 * v + 32) >> 6 : (34 * v + 32) >> 6;
  const __m128i x0 = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i vb = _mm_set1_epi16(static_cast<int16_t>(b));
  const __m128i start = _mm_set1_epi16(static_cast<int16_t>(a - (half - 1) * (b + c) + 16));
  __m128i lo = _mm_add_epi16(start, _mm_mullo_epi16(vb, x0));
  __m128i hi = _mm_add_epi16(lo, _mm_slli_epi16(vb, 3));
  const __m128i step = _mm_set1_epi16(static_cast<int16_t>(c));
  for (int y = 0; y < N; ++y) {
    const __m128i out = _mm_packus_epi16(_mm_srai_epi16(lo, 5), _mm_srai_epi16(hi, 5));
    if constexpr (N == 16)
      Store16(dst + y * stride, out);
    else
      Store8(dst + y * stride, out);
    lo = _mm_add_epi16(lo, step);
    hi = _mm_add_epi16(hi, step);
  }
}
void ChromaVerPlane(uint8_t* dst, int stride) {
  const __m128i above = Load8(dst - stride);
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, above);
}
void ChromaHorPlane(uint8_t* dst, int stride) {
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, Splat(dst[y * stride - 1]));
}
// Chroma DC by 4x4 block: the corner blocks use both sides, the upper right one prefers the samples
// above, the lower left one those to the left.
template <int Slot>
void ChromaDcPlane(uint8_t* dst, int stride) {
  constexpr bool top = Slot == kIntraChromaDc || Slot == kIntraChromaDcTop;
  constexpr bool left = Slot == kIntraChromaDc || Slot == kIntraChromaDcLeft;
  int t0 = 0, t1 = 0, l0 = 0, l1 = 0;
  if constexpr (top) {
    t0 = SumBytes4(dst - stride);
    t1 = SumBytes4(dst - stride + 4);
  }
  if constexpr (left) {
    l0 = SumLeft(dst, stride, 0, 4);
    l1 = SumLeft(dst, stride, 4, 4);
  }
  int d0 = 128, d1 = 128, d2 = 128, d3 = 128;
  if constexpr (top && left) {
    d0 = (t0 + l0 + 4) >> 3;
    d1 = (t1 + 2) >> 2;
    d2 = (l1 + 2) >> 2;
    d3 = (t1 + l1 + 4) >> 3;
  } else if constexpr (top) {
    d0 = d2 = (t0 + 2) >> 2;
    d1 = d3 = (t1 + 2) >> 2;
  } else if constexpr (left) {
    d0 = d1 = (l0 + 2) >> 2;
    d2 = d3 = (l1 + 2) >> 2;
  }
  const __m128i upper = _mm_unpacklo_epi32(Splat(d0), Splat(d1));
  const __m128i lower = _mm_unpacklo_epi32(Splat(d2), Splat(d3));
  for (int y = 0; y < 4; ++y) Store8(dst + y * stride, upper);
  for (int y = 4; y < 8; ++y) Store8(dst + y * stride, lower);
}
template <void (*Plane)(uint8_t*, int)>
void BothChroma(uint8_t* cb, uint8_t* cr, int stride) {
  Plane(cb, stride);
  Plane(cr, stride);
}

#endif  // !OVX_SIMD_ISA_ssse3

}  // namespace

void InstallLumaMc16(DspTable& t) { FillLuma<16>(t.luma_mc[kMc16], std::make_integer_sequence<int, 16>{}); }
void InstallLumaMc8(DspTable& t) { FillLuma<8>(t.luma_mc[kMc8], std::make_integer_sequence<int, 16>{}); }
void InstallLumaMc4(DspTable& t) { FillLuma<4>(t.luma_mc[kMc4], std::make_integer_sequence<int, 16>{}); }
#if !defined(OVX_SIMD_ISA_ssse3)
void InstallChromaMc(DspTable& t) {
  t.chroma_mc[kChroma8] = &ChromaMc<8>;
  t.chroma_mc[kChroma4] = &ChromaMc<4>;
  t.chroma_mc[kChroma2] = &ChromaMc<2>;
}
void InstallIdct(DspTable& t) {
  t.idct4x4_add = &Idct4x4Add;
  t.idct4x4_dc_add = &Idct4x4DcAdd;
  t.idct8x8_add = &Idct8x8Add;
  t.idct8x8_dc_add = &Idct8x8DcAdd;
}
void InstallIntra(DspTable& t) {
  t.intra16x16[kIntra16Ver] = &Intra16Ver;
  t.intra16x16[kIntra16Hor] = &Intra16Hor;
  t.intra16x16[kIntra16Plane] = &IntraPlane<16>;
  t.intra16x16[kIntra16Dc] = &Intra16Dc<kIntra16Dc>;
  t.intra16x16[kIntra16DcLeft] = &Intra16Dc<kIntra16DcLeft>;
  t.intra16x16[kIntra16DcTop] = &Intra16Dc<kIntra16DcTop>;
  t.intra16x16[kIntra16Dc128] = &Intra16Dc<kIntra16Dc128>;
  t.intra_chroma[kIntraChromaVer] = &BothChroma<&ChromaVerPlane>;
  t.intra_chroma[kIntraChromaHor] = &BothChroma<&ChromaHorPlane>;
  t.intra_chroma[kIntraChromaPlane] = &BothChroma<&IntraPlane<8>>;
  t.intra_chroma[kIntraChromaDc] = &BothChroma<&ChromaDcPlane<kIntraChromaDc>>;
  t.intra_chroma[kIntraChromaDcLeft] = &BothChroma<&ChromaDcPlane<kIntraChromaDcLeft>>;
  t.intra_chroma[kIntraChromaDcTop] = &BothChroma<&ChromaDcPlane<kIntraChromaDcTop>>;
  t.intra_chroma[kIntraChromaDc128] = &BothChroma<&ChromaDcPlane<kIntraChromaDc128>>;
}
void InstallDeblockLuma(DspTable& t) {
  t.deblock_luma_hor = &DeblockLumaHor;
  t.deblock_luma_ver = &DeblockLumaVer;
  t.deblock_luma_intra_hor = &DeblockLumaIntraHor;
  t.deblock_luma_intra_ver = &DeblockLumaIntraVer;
}
void InstallDeblockChroma(DspTable& t) {
  t.deblock_chroma_hor = &ChromaHor<false>;
  t.deblock_chroma_ver = &ChromaVer<false>;
  t.deblock_chroma_intra_hor = &ChromaIntraHor;
  t.deblock_chroma_intra_ver = &ChromaIntraVer;
}
#endif  // !OVX_SIMD_ISA_ssse3

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
