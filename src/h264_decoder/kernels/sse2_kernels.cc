// The MMX, extended-MMX and SSE2 kernels of the decoder: luma and chroma motion compensation, inverse
// transforms, deblocking, 16x16 and chroma intra prediction. The MMX and extended-MMX forms work on the
// low half of an SSE2 register. Each gives exactly the samples of its C form.
// Compiled for SSSE3 too, for the 16- and 8-wide luma motion compensation (the six-tap filters become
// three byte multiply-adds) and the 16x16 and chroma intra forms (byte shuffles, the plane gradients as
// byte multiply-adds).
#include <emmintrin.h>
#if defined(OVX_SIMD_ISA_ssse3)
#include <tmmintrin.h>
#endif

#include <cstring>
#include <utility>

#include "h264_common/intra_plane.h"
#include "h264_common/inverse_transform_lanes.h"
#include "h264_decoder/kernels/simd_kernels.h"
#include "simd/deblock.h"
#include "simd/sixtap.h"
#include "simd/vec.h"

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
template <int Lanes>
inline void StoreN(uint8_t* p, __m128i v) {
  if constexpr (Lanes == 4) {
    Store4(p, v);
  } else {
    Store8(p, v);
  }
}

#if defined(OVX_SIMD_ISA_ssse3)
// The taps in pairs of neighbouring samples: (1, -5), (20, 20), (-5, 1). No pair sum leaves 16 bits.
template <int Lanes>
inline __m128i HTap(const uint8_t* p) {
  const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(1 | (-5 << 8)));
  const __m128i w1 = _mm_set1_epi16(static_cast<int16_t>(20 | (20 << 8)));
  const __m128i w2 = _mm_set1_epi16(static_cast<int16_t>(0xfb | (1 << 8)));
  const __m128i a = _mm_maddubs_epi16(_mm_unpacklo_epi8(Load8(p - 2), Load8(p - 1)), w0);
  const __m128i b = _mm_maddubs_epi16(_mm_unpacklo_epi8(Load8(p), Load8(p + 1)), w1);
  const __m128i c = _mm_maddubs_epi16(_mm_unpacklo_epi8(Load8(p + 2), Load8(p + 3)), w2);
  return _mm_add_epi16(_mm_add_epi16(a, b), c);
}
template <int Lanes>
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

// `Lanes` (4 or 8) output columns of one quarter-sample position, for `h` rows. The four-column form is
// the extended-MMX one: every value lives in the low half of a register.
template <int Frac, int Lanes>
void LumaColumns(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  constexpr int xf = Frac & 3, yf = Frac >> 2;
  auto store = [](uint8_t* d, __m128i v) { StoreN<Lanes>(d, v); };
  if constexpr (xf == 2 && yf != 0) {
    // Positions built on the centre sample: keep a window of six rows of horizontal taps.
    __m128i t[6];
    for (int k = 0; k < 5; ++k) t[k + 1] = HTap<Lanes>(src + (k - 2) * ss);
    for (int y = 0; y < h; ++y) {
      for (int k = 0; k < 5; ++k) t[k] = t[k + 1];
      t[5] = HTap<Lanes>(src + (y + 3) * ss);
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
      v = LoadN<Lanes>(p);
    } else if constexpr (yf == 0) {
      v = Half(HTap<Lanes>(p));
      if constexpr (xf == 1) v = _mm_avg_epu8(v, LoadN<Lanes>(p));
      if constexpr (xf == 3) v = _mm_avg_epu8(v, LoadN<Lanes>(p + 1));
    } else if constexpr (xf == 0) {
      v = Half(VTap<Lanes>(p, ss));
      if constexpr (yf == 1) v = _mm_avg_epu8(v, LoadN<Lanes>(p));
      if constexpr (yf == 3) v = _mm_avg_epu8(v, LoadN<Lanes>(p + ss));
    } else if constexpr (yf == 2) {  // i and k: centre with the vertical half sample
      __m128i t[6];
      for (int k = 0; k < 6; ++k) t[k] = HTap<Lanes>(p + (k - 2) * ss);
      v = _mm_avg_epu8(Centre(t), Half(VTap<Lanes>(p + (xf == 3 ? 1 : 0), ss)));
    } else {  // e, g, p, r
      v = _mm_avg_epu8(Half(HTap<Lanes>(p + (yf == 3 ? ss : 0))), Half(VTap<Lanes>(p + (xf == 3 ? 1 : 0), ss)));
    }
    store(dst + y * ds, v);
  }
}

#if !defined(OVX_SIMD_ISA_ssse3)
// The extended-MMX primitives of 4x4 blocks, each on the low half of a register, from which the 4x4 luma
// rows are composed. Blocks of four rows; `other` blocks are packed (pitch 4) unless a pitch is given.
void AvcdCopy4xN_Mmx(uint8_t* dst, int ds, const uint8_t* src, int ss, int n) {
  for (int y = 0; y < n; ++y) Store4(dst + y * ds, Load4(src + y * ss));
}
// b, and b averaged with another block.
void AvcdLumaHalfH4x4_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  for (int y = 0; y < 4; ++y) Store4(dst + y * ds, Half(HTap<4>(src + y * ss)));
}
void AvcdLumaHalfHAvg4x4_Mmx2(uint8_t* dst, int ds, const uint8_t* src, int ss, const uint8_t* other, int os) {
  for (int y = 0; y < 4; ++y) Store4(dst + y * ds, _mm_avg_epu8(Half(HTap<4>(src + y * ss)), Load4(other + y * os)));
}
// h.
void AvcdLumaHalfV4x4_Mmx2(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  for (int y = 0; y < 4; ++y) Store4(dst + y * ds, Half(VTap<4>(src + y * ss, ss)));
}
// The centre intermediates: per row, the unshifted vertical sums (bias 16 included) of the twelve columns
// from x - 2, so that the block's first column has index 2.
struct alignas(16) CentreRows4 {
  int16_t v[4][12];
};
// j in two 16-bit passes: the vertical sums, then P0 - 5 P1 + 20 P2 over each six of them as a chain of
// floor shifts. Only the third step can leave 16 bits, and it saturates just where j clips anyway.
void AvcdLumaHalfHv4x4_Mmx2(uint8_t* dst, CentreRows4& mid, const uint8_t* src, int ds, int ss) {
  const __m128i bias = _mm_set1_epi16(16);
  for (int y = 0; y < 4; ++y)
    for (int strip = 0; strip < 3; ++strip) {
      const __m128i v = _mm_add_epi16(VTap<4>(src + y * ss - 2 + 4 * strip, ss), bias);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&mid.v[y][4 * strip]), v);
    }
  for (int y = 0; y < 4; ++y) {
    auto at = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&mid.v[y][k])); };
    const __m128i p0 = _mm_add_epi16(at(0), at(5)), p1 = _mm_add_epi16(at(1), at(4)), p2 = _mm_add_epi16(at(2), at(3));
    __m128i u = _mm_srai_epi16(_mm_sub_epi16(p0, p1), 2);
    u = _mm_sub_epi16(u, p1);
    u = _mm_adds_epi16(u, p2);
    u = _mm_srai_epi16(u, 2);
    u = _mm_adds_epi16(u, p2);
    u = _mm_srai_epi16(u, 6);
    Store4(dst + y * ds, _mm_packus_epi16(u, u));
  }
}
// clip(I >> 5) from index `first` (2: h, 3: m) averaged with another block.
void AvcdLumaHvMidAvg4x4_Mmx2(uint8_t* dst, const CentreRows4& mid, int first, const uint8_t* other, int ds, int os) {
  for (int y = 0; y < 4; ++y) {
    const __m128i v = _mm_srai_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&mid.v[y][first])), 5);
    Store4(dst + y * ds, _mm_avg_epu8(_mm_packus_epi16(v, v), Load4(other + y * os)));
  }
}
void AvcdAvg4xN_Mmx2(uint8_t* dst, const uint8_t* src, const uint8_t* other, int ds, int ss, int n) {
  for (int y = 0; y < n; ++y) Store4(dst + y * ds, _mm_avg_epu8(Load4(src + y * ss), Load4(other + 4 * y)));
}

// A 4x4 luma position from the primitives, block by block down the partition.
template <int Frac>
void LumaMc4x4Composed(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  constexpr int xf = Frac & 3, yf = Frac >> 2;
  for (int y0 = 0; y0 < h; y0 += 4, dst += 4 * ds, src += 4 * ss) {
    alignas(16) uint8_t t[16];
    CentreRows4 mid;
    if constexpr (Frac == 0) {
      AvcdCopy4xN_Mmx(dst, ds, src, ss, 4);
    } else if constexpr (yf == 0 && xf == 2) {
      AvcdLumaHalfH4x4_Mmx2(dst, src, ds, ss);
    } else if constexpr (yf == 0) {  // a, c
      AvcdLumaHalfHAvg4x4_Mmx2(dst, ds, src, ss, src + (xf == 3 ? 1 : 0), ss);
    } else if constexpr (xf == 0 && yf == 2) {
      AvcdLumaHalfV4x4_Mmx2(dst, src, ds, ss);
    } else if constexpr (xf == 0) {  // d, n
      AvcdLumaHalfV4x4_Mmx2(t, src, 4, ss);
      AvcdAvg4xN_Mmx2(dst, src + (yf == 3 ? ss : 0), t, ds, ss, 4);
    } else if constexpr (xf == 2 && yf == 2) {
      AvcdLumaHalfHv4x4_Mmx2(dst, mid, src, ds, ss);
    } else if constexpr (yf == 2) {  // i, k
      AvcdLumaHalfHv4x4_Mmx2(t, mid, src, 4, ss);
      AvcdLumaHvMidAvg4x4_Mmx2(dst, mid, xf == 1 ? 2 : 3, t, ds, 4);
    } else if constexpr (xf == 2) {  // f, q
      AvcdLumaHalfHv4x4_Mmx2(t, mid, src, 4, ss);
      AvcdLumaHalfHAvg4x4_Mmx2(dst, ds, src + (yf == 3 ? ss : 0), ss, t, 4);
    } else {  // e, g, p, r
      AvcdLumaHalfV4x4_Mmx2(t, src + (xf == 3 ? 1 : 0), 4, ss);
      AvcdLumaHalfHAvg4x4_Mmx2(dst, ds, src + (yf == 3 ? ss : 0), ss, t, 4);
    }
  }
}
#endif  // !OVX_SIMD_ISA_ssse3

// Whole-row copies in chunks of 4, 8 or 16 bytes (the full-sample position); heights are multiples of four.
template <int W, int Chunk>
void CopyRows(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    for (int x = 0; x < W; x += Chunk) {
      if constexpr (Chunk == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
      } else {
        StoreN<Chunk>(dst + x, LoadN<Chunk>(src + x));
      }
    }
  }
}

// A W-wide block in strips of `Lanes` columns.
template <int W, int Frac, int Lanes>
void LumaMc(uint8_t* dst, int ds, const uint8_t* src, int ss, int h) {
  for (int x = 0; x < W; x += Lanes) LumaColumns<Frac, Lanes>(dst + x, ds, src + x, ss, h);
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
      if constexpr (W == 8) {
        Store8(dst + y * ds, Load8(src + y * ss));
      } else if constexpr (W == 4) {
        Store4(dst + y * ds, Load4(src + y * ss));
      } else {
        std::memcpy(dst + y * ds, src + y * ss, 2);
      }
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

// The transforms work on the vector layer, with the butterflies the encoder shares.
namespace tv = ovx::simd::OVX_SIMD_NS;
using ovx_h264::OVX_SIMD_NS::InverseTransform4Lanes;
using ovx_h264::OVX_SIMD_NS::InverseTransform8Lanes;
// Lane operations of the transforms, on 16-bit lanes (the fast path) or 32-bit lanes (blocks whose
// values would leave 16 bits, where the transforms keep 32 bits as their C forms do).
using ovx_h264::OVX_SIMD_NS::Lanes16;
using ovx_h264::OVX_SIMD_NS::Lanes32;

// 4x4 transpose of the low halves of four registers of 16-bit lanes.
inline void Transpose4(tv::V128& r0, tv::V128& r1, tv::V128& r2, tv::V128& r3) {
  const tv::V128 a = tv::UnpackLo16(r0, r1);  // 00 10 01 11 02 12 03 13
  const tv::V128 b = tv::UnpackLo16(r2, r3);  // 20 30 21 31 22 32 23 33
  const tv::V128 lo = tv::UnpackLo32(a, b);   // 00 10 20 30 01 11 21 31
  const tv::V128 hi = tv::UnpackHi32(a, b);   // 02 12 22 32 03 13 23 33
  r0 = lo;
  r1 = tv::UnpackHi64(lo, lo);
  r2 = hi;
  r3 = tv::UnpackHi64(hi, hi);
}

// 32-bit lanes cut to their low 16 bits, then packed.
inline tv::V128 Low16Pack(tv::V128 lo, tv::V128 hi) {
  return tv::PackS16(tv::Sra32(tv::Sll32(lo, 16), 16), tv::Sra32(tv::Sll32(hi, 16), 16));
}

// Whether every lane of `n` registers lies within [-limit, limit].
inline bool Within(const tv::V128* r, int n, int limit) {
  const __m128i hi = _mm_set1_epi16(static_cast<int16_t>(limit)), lo = _mm_set1_epi16(static_cast<int16_t>(-limit));
  __m128i out = _mm_setzero_si128();
  for (int i = 0; i < n; ++i)
    out = _mm_or_si128(out, _mm_or_si128(_mm_cmpgt_epi16(r[i].v, hi), _mm_cmplt_epi16(r[i].v, lo)));
  return _mm_movemask_epi8(out) == 0;
}

// Coefficient 0 plus the rounding term, as a 16-bit operation.
inline tv::V128 AddRounding(tv::V128 first_row) { return tv::Add16(first_row, {_mm_cvtsi32_si128(32)}); }

// Adds a residual of 16-bit lanes to four or eight samples.
inline void AddRow4(uint8_t* dst, tv::V128 residual) {
  const __m128i sum = _mm_add_epi16(Widen(Load4(dst)), residual.v);
  Store4(dst, _mm_packus_epi16(sum, sum));
}
inline void AddRow8(uint8_t* dst, tv::V128 residual) {
  const __m128i sum = _mm_add_epi16(Widen(Load8(dst)), residual.v);
  Store8(dst, _mm_packus_epi16(sum, sum));
}
// The residual of 32-bit lanes: after the shift by 6 it fits 16 bits.
inline tv::V128 Residual(tv::V128 lo, tv::V128 hi) { return tv::PackS16(tv::Sra32(lo, 6), tv::Sra32(hi, 6)); }

// Vertical passes in 16-bit lanes stay exact while their inputs are at most this large: the 4-point
// transform grows a value by at most 3.5, the 8-point one by at most 7.375 (plus rounding of the shifts).
constexpr int kExact4 = 9300;
constexpr int kExact8 = 4400;

void Idct4x4Add(uint8_t* dst, int stride, int16_t* c) {
  const tv::V128 lo = AddRounding(tv::Load128(c)), hi = tv::Load128(c + 8);
  tv::V128 r0 = lo, r1{_mm_srli_si128(lo.v, 8)}, r2 = hi, r3{_mm_srli_si128(hi.v, 8)};
  Transpose4(r0, r1, r2, r3);                       // r_j: column j of every row
  InverseTransform4Lanes<Lanes16>(r0, r1, r2, r3);  // horizontal pass, whose results are kept as 16 bits anyway
  Transpose4(r0, r1, r2, r3);                       // r_i: row i
  const tv::V128 rows[2] = {tv::UnpackLo64(r0, r1), tv::UnpackLo64(r2, r3)};
  if (Within(rows, 2, kExact4)) {
    InverseTransform4Lanes<Lanes16>(r0, r1, r2, r3);
    r0 = tv::Sra16(r0, 6);
    r1 = tv::Sra16(r1, 6);
    r2 = tv::Sra16(r2, 6);
    r3 = tv::Sra16(r3, 6);
  } else {
    tv::V128 w0 = tv::WidenLoS16(r0), w1 = tv::WidenLoS16(r1), w2 = tv::WidenLoS16(r2), w3 = tv::WidenLoS16(r3);
    InverseTransform4Lanes<Lanes32>(w0, w1, w2, w3);
    r0 = Residual(w0, w0);
    r1 = Residual(w1, w1);
    r2 = Residual(w2, w2);
    r3 = Residual(w3, w3);
  }
  AddRow4(dst, r0);
  AddRow4(dst + stride, r1);
  AddRow4(dst + 2 * stride, r2);
  AddRow4(dst + 3 * stride, r3);
  tv::Store128(c, tv::Zero128());
  tv::Store128(c + 8, tv::Zero128());
}

// What the full transforms give for a block whose only coefficient is the DC one.
inline __m128i DcResidual(int16_t dc) {
  return _mm_set1_epi16(static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(dc + 32)) >> 6));
}

void Idct4x4DcAdd(uint8_t* dst, int stride, int16_t* c) {
  const __m128i dc = DcResidual(c[0]);
  c[0] = 0;
  for (int y = 0; y < 4; ++y) {
    const __m128i sum = _mm_add_epi16(Widen(Load4(dst + y * stride)), dc);
    Store4(dst + y * stride, _mm_packus_epi16(sum, sum));
  }
}

// One pass of the 8-point transform in 32-bit lanes over eight registers of 16-bit lanes; the results
// are cut to 16 bits (the horizontal pass) or become the residual (the vertical pass).
template <bool kVertical>
inline void Pass8Wide(tv::V128* r) {
  tv::V128 lo[8], hi[8];
  for (int i = 0; i < 8; ++i) {
    lo[i] = tv::WidenLoS16(r[i]);
    hi[i] = tv::WidenHiS16(r[i]);
  }
  InverseTransform8Lanes<Lanes32>(lo);
  InverseTransform8Lanes<Lanes32>(hi);
  for (int i = 0; i < 8; ++i) {
    if constexpr (kVertical) {
      r[i] = Residual(lo[i], hi[i]);
    } else {
      r[i] = Low16Pack(lo[i], hi[i]);
    }
  }
}

void Idct8x8Add(uint8_t* dst, int stride, int16_t* c) {
  tv::V128 r[8];
  for (int i = 0; i < 8; ++i) r[i] = tv::Load128(c + 8 * i);
  r[0] = AddRounding(r[0]);
  tv::Transpose8x8Words(r);  // r[j]: column j of every row
  if (Within(r, 8, kExact8)) {
    InverseTransform8Lanes<Lanes16>(r);
  } else {
    Pass8Wide<false>(r);
  }
  tv::Transpose8x8Words(r);  // r[i]: row i
  if (Within(r, 8, kExact8)) {
    InverseTransform8Lanes<Lanes16>(r);
    for (int y = 0; y < 8; ++y) r[y] = tv::Sra16(r[y], 6);
  } else {
    Pass8Wide<true>(r);
  }
  for (int y = 0; y < 8; ++y) {
    AddRow8(dst + y * stride, r[y]);
    tv::Store128(c + 8 * y, tv::Zero128());
  }
}

void Idct8x8DcAdd(uint8_t* dst, int stride, int16_t* c) {
  const __m128i dc = DcResidual(c[0]);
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

using ovx::simd::OVX_SIMD_NS::EdgeRows;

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
// Inlined into each kernel, so that the rows stay in registers.
[[gnu::always_inline]] inline bool FilterNormal(EdgeRows& r, int alpha, int beta, __m128i tc0_bytes) {
  __m128i& p2 = r.p[2].v;
  __m128i& p1 = r.p[1].v;
  __m128i& p0 = r.p[0].v;
  __m128i& q0 = r.q[0].v;
  __m128i& q1 = r.q[1].v;
  __m128i& q2 = r.q[2].v;
  const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
  const __m128i b = _mm_set1_epi8(static_cast<char>(beta));
  const __m128i on =
      _mm_and_si128(_mm_and_si128(Less(AbsDiff(p0, q0), a), Less(AbsDiff(p1, p0), b)),
                    _mm_and_si128(Less(AbsDiff(q1, q0), b), _mm_cmpgt_epi8(tc0_bytes, _mm_set1_epi8(-1))));
  if (_mm_movemask_epi8(on) == 0) return false;
  const __m128i ap = _mm_and_si128(on, Less(AbsDiff(p2, p0), b));
  const __m128i aq = _mm_and_si128(on, Less(AbsDiff(q2, q0), b));
  const __m128i tc0 = _mm_and_si128(tc0_bytes, on);
  const __m128i tc = _mm_sub_epi8(_mm_sub_epi8(tc0, ap), aq);  // a set mask byte is -1
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i v =
      _mm_adds_epu8(_mm_avg_epu8(_mm_avg_epu8(_mm_avg_epu8(p1, _mm_xor_si128(q1, ones)), _mm_set1_epi8(3)),
                                 _mm_and_si128(_mm_xor_si128(p0, q0), _mm_set1_epi8(1))),
                    _mm_avg_epu8(q0, _mm_xor_si128(p0, ones)));
  const __m128i bias = _mm_set1_epi8(static_cast<char>(161));
  const __m128i up = _mm_min_epu8(_mm_subs_epu8(v, bias), tc);
  const __m128i down = _mm_min_epu8(_mm_subs_epu8(bias, v), tc);
  const __m128i avg = _mm_avg_epu8(p0, q0);
  auto side = [&](__m128i x1, __m128i x2) {
    const __m128i f = FloorAvg(x2, avg);
    return _mm_min_epu8(_mm_max_epu8(f, _mm_subs_epu8(x1, tc0)), _mm_adds_epu8(x1, tc0));
  };
  p1 = Blend(ap, side(p1, p2), p1);
  q1 = Blend(aq, side(q1, q2), q1);
  p0 = _mm_subs_epu8(_mm_adds_epu8(p0, up), down);
  q0 = _mm_subs_epu8(_mm_adds_epu8(q0, down), up);
  return true;
}

inline __m128i Tc0Bytes(const int8_t* tc0) {
  return _mm_setr_epi8(tc0[0], tc0[0], tc0[0], tc0[0], tc0[1], tc0[1], tc0[1], tc0[1], tc0[2], tc0[2], tc0[2], tc0[2],
                       tc0[3], tc0[3], tc0[3], tc0[3]);
}

EdgeRows LoadHor(uint8_t* pix, int s) {
  EdgeRows r;
  for (int k = 0; k < 4; ++k) {
    r.p[k].v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix - (k + 1) * s));
    r.q[k].v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + k * s));
  }
  return r;
}
void StoreHor(uint8_t* pix, int s, const EdgeRows& r) {
  for (int k = 0; k < 3; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pix - (k + 1) * s), r.p[k].v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + k * s), r.q[k].v);
  }
}

// 16 rows of 8 samples around a vertical edge as the columns p3 .. q3, through the shared transposes.
EdgeRows LoadVer(uint8_t* pix, int s) {
  namespace simd = ovx::simd::OVX_SIMD_NS;
  simd::V128 rows[16], cols[8];
  for (int i = 0; i < 16; ++i) rows[i] = simd::Load64(pix + i * s - 4);
  simd::Transpose16x8(rows, cols);
  EdgeRows r;
  for (int k = 0; k < 4; ++k) {
    r.p[k] = cols[3 - k];
    r.q[k] = cols[4 + k];
  }
  return r;
}
void StoreVer(uint8_t* pix, int s, const EdgeRows& r) {
  namespace simd = ovx::simd::OVX_SIMD_NS;
  simd::V128 cols[8], rows[16];
  for (int k = 0; k < 4; ++k) {
    cols[3 - k] = r.p[k];
    cols[4 + k] = r.q[k];
  }
  simd::Transpose8x16(cols, rows);
  for (int i = 0; i < 16; ++i) simd::Store64(pix + i * s - 4, rows[i]);
}

// The normal filter changes only p1 .. q1: those four columns back to sixteen rows of four samples.
void StoreVerInner(uint8_t* pix, int s, const EdgeRows& r) {
  const __m128i d0 = _mm_unpacklo_epi8(r.p[1].v, r.p[0].v), d1 = _mm_unpackhi_epi8(r.p[1].v, r.p[0].v);
  const __m128i e0 = _mm_unpacklo_epi8(r.q[0].v, r.q[1].v), e1 = _mm_unpackhi_epi8(r.q[0].v, r.q[1].v);
  const __m128i rows[4] = {_mm_unpacklo_epi16(d0, e0), _mm_unpackhi_epi16(d0, e0), _mm_unpacklo_epi16(d1, e1),
                           _mm_unpackhi_epi16(d1, e1)};
  for (int k = 0; k < 4; ++k) {
    uint8_t* row = pix + 4 * k * s - 2;
    Store4(row, rows[k]);
    Store4(row + s, _mm_srli_si128(rows[k], 4));
    Store4(row + 2 * s, _mm_srli_si128(rows[k], 8));
    Store4(row + 3 * s, _mm_srli_si128(rows[k], 12));
  }
}

void DeblockLumaHor(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  EdgeRows e = LoadHor(pix, stride);
  if (FilterNormal(e, alpha, beta, Tc0Bytes(tc0))) StoreHor(pix, stride, e);
}
void DeblockLumaVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  EdgeRows e = LoadVer(pix, stride);
  if (FilterNormal(e, alpha, beta, Tc0Bytes(tc0))) StoreVerInner(pix, stride, e);
}
// bS 4: the shared strong filter.
void DeblockLumaIntraHor(uint8_t* pix, int stride, int alpha, int beta) {
  EdgeRows e = LoadHor(pix, stride);
  if (ovx::simd::OVX_SIMD_NS::LumaStrong(e, alpha, beta)) StoreHor(pix, stride, e);
}
void DeblockLumaIntraVer(uint8_t* pix, int stride, int alpha, int beta) {
  EdgeRows e = LoadVer(pix, stride);
  if (ovx::simd::OVX_SIMD_NS::LumaStrong(e, alpha, beta)) StoreVer(pix, stride, e);
}

// The extended-MMX luma filters: eight columns of a horizontal edge in the low half of each register
// (the upper lanes hold zeros and are never stored). The bS 1..3 form reads tc0[0] and tc0[1].
inline __m128i Tc0Bytes8(const int8_t* tc0) {
  return _mm_setr_epi8(tc0[0], tc0[0], tc0[0], tc0[0], tc0[1], tc0[1], tc0[1], tc0[1], -1, -1, -1, -1, -1, -1, -1, -1);
}
EdgeRows LoadHor8(const uint8_t* pix, int s) {
  EdgeRows r;
  for (int k = 0; k < 4; ++k) {
    r.p[k].v = Load8(pix - (k + 1) * s);
    r.q[k].v = Load8(pix + k * s);
  }
  return r;
}
void StoreHor8(uint8_t* pix, int s, const EdgeRows& r) {
  for (int k = 0; k < 3; ++k) {
    Store8(pix - (k + 1) * s, r.p[k].v);
    Store8(pix + k * s, r.q[k].v);
  }
}
void AvcdDeblockLumaHor8x8_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  EdgeRows e = LoadHor8(pix, stride);
  if (FilterNormal(e, alpha, beta, Tc0Bytes8(tc0))) StoreHor8(pix, stride, e);
}
void AvcdDeblockLumaHor8x8Intra_Mmx2(uint8_t* pix, int stride, int alpha, int beta) {
  EdgeRows e = LoadHor8(pix, stride);
  // q0 at 255 over p0 at 0 fails the alpha test in the unused upper lanes, so they never call for work.
  e.q[0].v = _mm_or_si128(e.q[0].v, _mm_set_epi32(-1, -1, 0, 0));
  if (ovx::simd::OVX_SIMD_NS::LumaStrong(e, alpha, beta)) StoreHor8(pix, stride, e);
}
// Sixteen columns as two calls, the right half with tc0[2] and tc0[3].
void AvcdDeblockLumaHor16x8_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  AvcdDeblockLumaHor8x8_Mmx2(pix, stride, alpha, beta, tc0);
  AvcdDeblockLumaHor8x8_Mmx2(pix + 8, stride, alpha, beta, tc0 + 2);
}
void AvcdDeblockLumaHor16x8Intra_Mmx2(uint8_t* pix, int stride, int alpha, int beta) {
  AvcdDeblockLumaHor8x8Intra_Mmx2(pix, stride, alpha, beta);
  AvcdDeblockLumaHor8x8Intra_Mmx2(pix + 8, stride, alpha, beta);
}
// Vertical edges: the sixteen lines p3 .. q3 transposed into a scratch block of 16-byte rows, filtered there
// as a horizontal edge eight columns at a time, and transposed back.
struct alignas(16) EdgeScratch {
  uint8_t rows[8][16];
};
inline void ToScratch(const EdgeRows& r, EdgeScratch& s) {
  for (int k = 0; k < 4; ++k) {
    _mm_store_si128(reinterpret_cast<__m128i*>(s.rows[3 - k]), r.p[k].v);
    _mm_store_si128(reinterpret_cast<__m128i*>(s.rows[4 + k]), r.q[k].v);
  }
}
inline EdgeRows FromScratch(const EdgeScratch& s) {
  EdgeRows r;
  for (int k = 0; k < 4; ++k) {
    r.p[k].v = _mm_load_si128(reinterpret_cast<const __m128i*>(s.rows[3 - k]));
    r.q[k].v = _mm_load_si128(reinterpret_cast<const __m128i*>(s.rows[4 + k]));
  }
  return r;
}
void AvcdDeblockLumaVer8x16_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  EdgeScratch s;
  ToScratch(LoadVer(pix, stride), s);
  AvcdDeblockLumaHor8x8_Mmx2(s.rows[4], 16, alpha, beta, tc0);
  AvcdDeblockLumaHor8x8_Mmx2(s.rows[4] + 8, 16, alpha, beta, tc0 + 2);
  StoreVerInner(pix, stride, FromScratch(s));
}
void AvcdDeblockLumaVer8x16Intra_Mmx2(uint8_t* pix, int stride, int alpha, int beta) {
  EdgeScratch s;
  ToScratch(LoadVer(pix, stride), s);
  AvcdDeblockLumaHor8x8Intra_Mmx2(s.rows[4], 16, alpha, beta);
  AvcdDeblockLumaHor8x8Intra_Mmx2(s.rows[4] + 8, 16, alpha, beta);
  StoreVer(pix, stride, FromScratch(s));
}

// Chroma deblocking on the positions along an edge that `live` selects (bits of a byte mask: eight
// for one plane, sixteen for Cb and Cr together): p1, p0, q0, q1 on bytes as the luma filter, `tc0v`
// the tc0 of each lane (-1 where nothing is filtered). False when nothing changes.
// (2 p1 + p0 + q1 + 2) >> 2 is avg(floor average of p0 and q1, p1).
bool FilterChroma(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, int alpha, int beta, __m128i tc0v, bool intra,
                  int live) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
  const __m128i b = _mm_set1_epi8(static_cast<char>(beta));
  __m128i on =
      _mm_and_si128(_mm_and_si128(Less(AbsDiff(p0, q0), a), Less(AbsDiff(p1, p0), b)), Less(AbsDiff(q1, q0), b));
  if (intra) {
    if ((_mm_movemask_epi8(on) & live) == 0) return false;
    // bS 4: the shared strong filter, on all sixteen lanes.
    EdgeRows r{};
    r.p[0].v = p0;
    r.p[1].v = p1;
    r.q[0].v = q0;
    r.q[1].v = q1;
    ovx::simd::OVX_SIMD_NS::ChromaStrong(r, alpha, beta);
    p0 = r.p[0].v;
    q0 = r.q[0].v;
    return true;
  }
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

// tc0 of each lane: one value per two positions along the edge, for one plane (the upper eight lanes
// unused, -1) or repeated for the second plane. Null for the strong filter, which takes none.
inline __m128i ChromaTc0(const int8_t* tc0, bool both_planes) {
  if (tc0 == nullptr) return _mm_setzero_si128();
  int32_t v;
  std::memcpy(&v, tc0, 4);
  const __m128i x = _mm_cvtsi32_si128(v);
  const __m128i pairs = _mm_unpacklo_epi8(x, x);
  return both_planes ? _mm_unpacklo_epi64(pairs, pairs) : _mm_or_si128(pairs, _mm_set_epi32(-1, -1, 0, 0));
}

// One plane: eight positions in the low half, shared by the horizontal-edge and vertical-edge kernels.
bool deblock_chroma_core_mmx2(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, int alpha, int beta,
                              const int8_t* tc0) {
  return FilterChroma(p1, p0, q0, q1, alpha, beta, ChromaTc0(tc0, false), false, 0xFF);
}
bool deblock_chroma_intra_core_mmx2(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, int alpha, int beta) {
  return FilterChroma(p1, p0, q0, q1, alpha, beta, ChromaTc0(nullptr, false), true, 0xFF);
}
template <bool Intra>
inline bool ChromaCore(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, int alpha, int beta, const int8_t* tc0) {
  if constexpr (Intra) {
    return deblock_chroma_intra_core_mmx2(p1, p0, q0, q1, alpha, beta);
  } else {
    return deblock_chroma_core_mmx2(p1, p0, q0, q1, alpha, beta, tc0);
  }
}

template <bool Intra>
void ChromaHor(uint8_t* pix, int s, int alpha, int beta, const int8_t* tc0) {
  __m128i p1 = Load8(pix - 2 * s), p0 = Load8(pix - s), q0 = Load8(pix), q1 = Load8(pix + s);
  if (!ChromaCore<Intra>(p1, p0, q0, q1, alpha, beta, tc0)) return;
  Store8(pix - s, p0);
  Store8(pix, q0);
}

// Rows p1 p0 q0 q1 of 4 samples around a vertical edge to columns and back. `a[i]` interleaves two rows;
// each result holds a column of eight rows in its low half and of the next eight in its high half.
struct ChromaColumns {
  __m128i p1, p0, q0, q1;
};
inline ChromaColumns RowsToColumns(const __m128i (&r)[16]) {
  __m128i a[8], b[4];
  for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
  for (int i = 0; i < 4; ++i) b[i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);  // [p1 | p0 | q0 | q1] x 4 rows
  const __m128i lo0 = _mm_unpacklo_epi32(b[0], b[1]), hi0 = _mm_unpackhi_epi32(b[0], b[1]);
  const __m128i lo1 = _mm_unpacklo_epi32(b[2], b[3]), hi1 = _mm_unpackhi_epi32(b[2], b[3]);
  return {_mm_unpacklo_epi64(lo0, lo1), _mm_unpackhi_epi64(lo0, lo1), _mm_unpacklo_epi64(hi0, hi1),
          _mm_unpackhi_epi64(hi0, hi1)};
}
// Rows 4k .. 4k + 3 of p1 p0 q0 q1, one row per 32-bit lane.
inline void ColumnsToRows(const ChromaColumns& c, __m128i (&rows)[4]) {
  const __m128i d0 = _mm_unpacklo_epi8(c.p1, c.p0), d1 = _mm_unpackhi_epi8(c.p1, c.p0);
  const __m128i e0 = _mm_unpacklo_epi8(c.q0, c.q1), e1 = _mm_unpackhi_epi8(c.q0, c.q1);
  rows[0] = _mm_unpacklo_epi16(d0, e0);
  rows[1] = _mm_unpackhi_epi16(d0, e0);
  rows[2] = _mm_unpacklo_epi16(d1, e1);
  rows[3] = _mm_unpackhi_epi16(d1, e1);
}
inline void Store4Rows(uint8_t* p, int s, __m128i v) {
  Store4(p, v);
  Store4(p + s, _mm_srli_si128(v, 4));
  Store4(p + 2 * s, _mm_srli_si128(v, 8));
  Store4(p + 3 * s, _mm_srli_si128(v, 12));
}

template <bool Intra>
void ChromaVer(uint8_t* pix, int s, int alpha, int beta, const int8_t* tc0) {
  // Eight rows of p1 p0 q0 q1; the upper lanes are unused.
  __m128i r[16];
  for (int i = 0; i < 8; ++i) r[i] = Load4(pix + i * s - 2);
  for (int i = 8; i < 16; ++i) r[i] = _mm_setzero_si128();
  ChromaColumns c = RowsToColumns(r);
  if (!ChromaCore<Intra>(c.p1, c.p0, c.q0, c.q1, alpha, beta, tc0)) return;
  __m128i rows[4];
  ColumnsToRows(c, rows);
  Store4Rows(pix - 2, s, rows[0]);
  Store4Rows(pix + 4 * s - 2, s, rows[1]);
}

// Both planes: Cb in the lower eight lanes, Cr in the upper.
template <bool Intra>
void ChromaPairHor(uint8_t* cb, uint8_t* cr, int s, int alpha, int beta, const int8_t* tc0) {
  auto row = [&](int k) { return _mm_unpacklo_epi64(Load8(cb + k * s), Load8(cr + k * s)); };
  __m128i p1 = row(-2), p0 = row(-1), q0 = row(0), q1 = row(1);
  if (!FilterChroma(p1, p0, q0, q1, alpha, beta, ChromaTc0(tc0, true), Intra, 0xFFFF)) return;
  Store8(cb - s, p0);
  Store8(cr - s, _mm_unpackhi_epi64(p0, p0));
  Store8(cb, q0);
  Store8(cr, _mm_unpackhi_epi64(q0, q0));
}

template <bool Intra>
void ChromaPairVer(uint8_t* cb, uint8_t* cr, int s, int alpha, int beta, const int8_t* tc0) {
  __m128i r[16];
  for (int i = 0; i < 8; ++i) {
    r[i] = Load4(cb + i * s - 2);
    r[8 + i] = Load4(cr + i * s - 2);
  }
  ChromaColumns c = RowsToColumns(r);
  if (!FilterChroma(c.p1, c.p0, c.q0, c.q1, alpha, beta, ChromaTc0(tc0, true), Intra, 0xFFFF)) return;
  __m128i rows[4];
  ColumnsToRows(c, rows);
  Store4Rows(cb - 2, s, rows[0]);
  Store4Rows(cb + 4 * s - 2, s, rows[1]);
  Store4Rows(cr - 2, s, rows[2]);
  Store4Rows(cr + 4 * s - 2, s, rows[3]);
}

void ChromaIntraHor(uint8_t* pix, int s, int alpha, int beta) { ChromaHor<true>(pix, s, alpha, beta, nullptr); }
void ChromaIntraVer(uint8_t* pix, int s, int alpha, int beta) { ChromaVer<true>(pix, s, alpha, beta, nullptr); }
void ChromaPairIntraHor(uint8_t* cb, uint8_t* cr, int s, int alpha, int beta) {
  ChromaPairHor<true>(cb, cr, s, alpha, beta, nullptr);
}
void ChromaPairIntraVer(uint8_t* cb, uint8_t* cr, int s, int alpha, int beta) {
  ChromaPairVer<true>(cb, cr, s, alpha, beta, nullptr);
}

#endif  // !OVX_SIMD_ISA_ssse3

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
#if defined(OVX_SIMD_ISA_ssse3)
// A byte over the whole register with one shuffle.
inline __m128i Splat(int v) { return _mm_shuffle_epi8(_mm_cvtsi32_si128(v & 0xFF), _mm_setzero_si128()); }
#else
inline __m128i Splat(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
#endif

[[maybe_unused]] void Intra16Ver(uint8_t* dst, int stride) {
  const __m128i above = Load16(dst - stride);
  for (int y = 0; y < 16; ++y) Store16(dst + y * stride, above);
}
[[maybe_unused]] void Intra16Hor(uint8_t* dst, int stride) {
  for (int y = 0; y < 16; ++y) Store16(dst + y * stride, Splat(dst[y * stride - 1]));
}
// The MMX forms: eight bytes per store.
[[maybe_unused]] void Intra16VerHalves(uint8_t* dst, int stride) {
  const __m128i left = Load8(dst - stride), right = Load8(dst - stride + 8);
  for (int y = 0; y < 16; ++y) {
    Store8(dst + y * stride, left);
    Store8(dst + y * stride + 8, right);
  }
}
[[maybe_unused]] void Intra16HorHalves(uint8_t* dst, int stride) {
  for (int y = 0; y < 16; ++y) {
    const __m128i v = Splat(dst[y * stride - 1]);
    Store8(dst + y * stride, v);
    Store8(dst + y * stride + 8, v);
  }
}
// `Lanes` 16 stores whole rows; 8 is the extended-MMX form, eight-byte sums and stores.
template <int Slot, int Lanes = 16>
void Intra16Dc(uint8_t* dst, int stride) {
  auto sum_top = [&] {
    if constexpr (Lanes == 16) {
      return SumBytes16(dst - stride);
    } else {
      const __m128i z = _mm_setzero_si128();
      return _mm_cvtsi128_si32(_mm_sad_epu8(Load8(dst - stride), z)) +
             _mm_cvtsi128_si32(_mm_sad_epu8(Load8(dst - stride + 8), z));
    }
  };
  int v = 128;
  if constexpr (Slot == kIntra16Dc) v = (sum_top() + SumLeft(dst, stride, 0, 16) + 16) >> 5;
  if constexpr (Slot == kIntra16DcLeft) v = (SumLeft(dst, stride, 0, 16) + 8) >> 4;
  if constexpr (Slot == kIntra16DcTop) v = (sum_top() + 8) >> 4;
  const __m128i fill = Splat(v);
  for (int y = 0; y < 16; ++y) {
    if constexpr (Lanes == 16) {
      Store16(dst + y * stride, fill);
    } else {
      Store8(dst + y * stride, fill);
      Store8(dst + y * stride + 8, fill);
    }
  }
}
// Plane prediction of an N x N block (16 luma, 8 chroma): the gradients in C, the ramp a + b (x - c0) +
// c (y - c0) + 16 in 16-bit lanes (it stays within 16 bits for any samples), one row per step.
// `Lanes` 8 carries eight columns per register; 4 is the MMX form, four columns in the low half.
#if defined(OVX_SIMD_ISA_ssse3)
// The gradient sum H along the row above with the byte multiply-add: each sample pair
// (p[half + i, -1], p[half - 2 - i, -1]) meets the weights (i + 1, -(i + 1)); |H| fits 16 bits. V, down the
// left column, is gathered sample by sample anyway and stays scalar.
template <int N>
inline ovx_h264::PlaneParams PlaneParametersSsse3(const uint8_t* dst, int stride) {
  constexpr int half = N / 2, kScale = N == 16 ? 5 : 34;
  const uint8_t* above = dst - stride;
  __m128i far_row, near_row;
  if constexpr (N == 16) {
    far_row = Load8(above + 8);
    near_row =
        _mm_shuffle_epi8(Load8(above - 1), _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1));
  } else {
    far_row = Load4(above + 4);
    near_row =
        _mm_shuffle_epi8(Load4(above - 1), _mm_setr_epi8(3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  }
  const __m128i weights = _mm_setr_epi8(1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8, -8);
  __m128i t = _mm_maddubs_epi16(_mm_unpacklo_epi8(far_row, near_row), weights);
  t = _mm_add_epi16(t, _mm_srli_si128(t, 8));
  t = _mm_add_epi16(t, _mm_srli_si128(t, 4));
  t = _mm_add_epi16(t, _mm_srli_si128(t, 2));
  const int h = static_cast<int16_t>(_mm_cvtsi128_si32(t));
  int v = 0;
  for (int i = 0; i < half; ++i) v += (i + 1) * (dst[(half + i) * stride - 1] - dst[(half - 2 - i) * stride - 1]);
  return {16 * (dst[(N - 1) * stride - 1] + above[N - 1]), (kScale * h + 32) >> 6, (kScale * v + 32) >> 6};
}
#endif

template <int N, int Lanes = 8>
void IntraPlane(uint8_t* dst, int stride) {
  constexpr int half = N / 2;
#if defined(OVX_SIMD_ISA_ssse3)
  const auto [a, b, c] = PlaneParametersSsse3<N>(dst, stride);
#else
  const auto [a, b, c] = ovx_h264::PlaneParameters<N>(dst, stride);
#endif
  const __m128i vb = _mm_set1_epi16(static_cast<int16_t>(b));
  const __m128i start = _mm_set1_epi16(static_cast<int16_t>(a - (half - 1) * (b + c) + 16));
  const __m128i step = _mm_set1_epi16(static_cast<int16_t>(c));
  if constexpr (Lanes == 4) {
    constexpr int kGroups = N / 4;
    __m128i ramp[kGroups];
    const __m128i x0 = _mm_setr_epi16(0, 1, 2, 3, 0, 0, 0, 0);
    ramp[0] = _mm_add_epi16(start, _mm_mullo_epi16(vb, x0));
    for (int k = 1; k < kGroups; ++k) ramp[k] = _mm_add_epi16(ramp[k - 1], _mm_slli_epi16(vb, 2));
    for (int y = 0; y < N; ++y) {
      for (int k = 0; k < kGroups; ++k) {
        const __m128i v = _mm_srai_epi16(ramp[k], 5);
        Store4(dst + y * stride + 4 * k, _mm_packus_epi16(v, v));
        ramp[k] = _mm_add_epi16(ramp[k], step);
      }
    }
    return;
  }
  const __m128i x0 = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  __m128i lo = _mm_add_epi16(start, _mm_mullo_epi16(vb, x0));
  __m128i hi = _mm_add_epi16(lo, _mm_slli_epi16(vb, 3));
  for (int y = 0; y < N; ++y) {
    const __m128i out = _mm_packus_epi16(_mm_srai_epi16(lo, 5), _mm_srai_epi16(hi, 5));
    if constexpr (N == 16) {
      Store16(dst + y * stride, out);
    } else {
      Store8(dst + y * stride, out);
    }
    lo = _mm_add_epi16(lo, step);
    hi = _mm_add_epi16(hi, step);
  }
}
// The one-plane chroma pieces that the two-plane entries call for Cb, then Cr.
[[maybe_unused]] void AvcdIntraChroma8x8PlaneCore_Mmx2(uint8_t* dst, int stride) { IntraPlane<8, 4>(dst, stride); }
[[maybe_unused]] void AvcdIntraChroma8x8PlaneCore_Sse2(uint8_t* dst, int stride) { IntraPlane<8, 8>(dst, stride); }
[[maybe_unused]] void AvcdIntraChroma8x8PlaneCore_Ssse3(uint8_t* dst, int stride) { IntraPlane<8, 8>(dst, stride); }
[[maybe_unused]] void AvcdIntraChroma8x8VerCore_Mmx(uint8_t* dst, int stride) {
  const __m128i above = Load8(dst - stride);
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, above);
}
[[maybe_unused]] void AvcdIntraChroma8x8HorCore_Mmx(uint8_t* dst, int stride) {
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, Splat(dst[y * stride - 1]));
}
// Chroma DC by 4x4 block: the corner blocks use both sides, the upper right one prefers the samples
// above, the lower left one those to the left.
template <int Slot>
[[maybe_unused]] void ChromaDcPlane(uint8_t* dst, int stride) {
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
[[maybe_unused]] void AvcdIntraChroma8x8DcTopCore_Mmx2(uint8_t* dst, int stride) {
  ChromaDcPlane<kIntraChromaDcTop>(dst, stride);
}
[[maybe_unused]] void AvcdIntraChroma8x8DcCore_Mmx2(uint8_t* dst, int stride) {
  ChromaDcPlane<kIntraChromaDc>(dst, stride);
}
template <void (*Plane)(uint8_t*, int)>
void BothChroma(uint8_t* cb, uint8_t* cr, int stride) {
  Plane(cb, stride);
  Plane(cr, stride);
}

#if !defined(OVX_SIMD_ISA_ssse3)
// An 8-wide chroma block as two strips of four columns, the extended-MMX width.
void ChromaMc8Strips(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  ChromaMc<4>(dst, ds, src, ss, h, dx, dy);
  ChromaMc<4>(dst + 4, ds, src + 4, ss, h, dx, dy);
}

// The rows by family, each in rising flag order. MMX and MMX2 rows are built on the low half of an SSE2
// register; where a row shares its body with the SSE2 row of the slot, the two are the same template. The
// 16- and 8-wide extended-MMX luma rows take the eight-column body: in strips of four they lose to C.
constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdDeblockLumaVer8x16_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock_luma_ver, &AvcdDeblockLumaVer8x16_Mmx2),
    AVCD_ROW(AvcdDeblockChromaVer4x8_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock_chroma_ver, &ChromaVer<false>),
    AVCD_ROW(AvcdDeblockLumaHor16x8_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock_luma_hor, &AvcdDeblockLumaHor16x8_Mmx2),
    AVCD_ROW(AvcdDeblockChromaHor8x4_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock_chroma_hor, &ChromaHor<false>),
    AVCD_ROW(AvcdDeblockLumaHor16x8Intra_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock_luma_intra_hor,
             &AvcdDeblockLumaHor16x8Intra_Mmx2),
    AVCD_ROW(AvcdDeblockChromaHor8x4Intra_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock_chroma_intra_hor, &ChromaIntraHor),
    AVCD_ROW(AvcdDeblockLumaVer8x16Intra_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock_luma_intra_ver,
             &AvcdDeblockLumaVer8x16Intra_Mmx2),
    AVCD_ROW(AvcdDeblockChromaVer4x8Intra_Mmx2, AVCD_CPU_MMX2, kDeblock, deblock_chroma_intra_ver, &ChromaIntraVer),
    AVCD_ROW(AvcdDeblockLumaVer8x16_Sse2, AVCD_CPU_SSE2, kDeblock, deblock_luma_ver, &DeblockLumaVer),
    AVCD_ROW(AvcdDeblockLumaHor16x8_Sse2, AVCD_CPU_SSE2, kDeblock, deblock_luma_hor, &DeblockLumaHor),
    AVCD_ROW(AvcdDeblockLumaHor16x8Intra_Sse2, AVCD_CPU_SSE2, kDeblock, deblock_luma_intra_hor, &DeblockLumaIntraHor),
    AVCD_ROW(AvcdDeblockLumaVer8x16Intra_Sse2, AVCD_CPU_SSE2, kDeblock, deblock_luma_intra_ver, &DeblockLumaIntraVer),
    // Both chroma planes in one pass: sixteen lanes.
    AVCD_ROW(AvcdDeblockChromaPairVer_Sse2, AVCD_CPU_SSE2, kDeblock, deblock_chroma_pair_ver, &ChromaPairVer<false>),
    AVCD_ROW(AvcdDeblockChromaPairHor_Sse2, AVCD_CPU_SSE2, kDeblock, deblock_chroma_pair_hor, &ChromaPairHor<false>),
    AVCD_ROW(AvcdDeblockChromaPairVerIntra_Sse2, AVCD_CPU_SSE2, kDeblock, deblock_chroma_pair_intra_ver,
             &ChromaPairIntraVer),
    AVCD_ROW(AvcdDeblockChromaPairHorIntra_Sse2, AVCD_CPU_SSE2, kDeblock, deblock_chroma_pair_intra_hor,
             &ChromaPairIntraHor),
    AVCD_ROW(AvcdLumaMc16x16Pos00_Mmx, AVCD_CPU_MMX, kMc, luma_mc[kMc16][0], (&CopyRows<16, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos00_Mmx, AVCD_CPU_MMX, kMc, luma_mc[kMc8][0], (&CopyRows<8, 8>)),
    AVCD_ROW(AvcdLumaMc4x4Pos00_Mmx, AVCD_CPU_MMX, kMc, luma_mc[kMc4][0], &LumaMc4x4Composed<0>),
    AVCD_ROW(AvcdChromaMc4xN_Mmx, AVCD_CPU_MMX, kMc, chroma_mc[kChroma4], &ChromaMc<4>),
    AVCD_ROW(AvcdLumaMc16x16Pos10_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][1], (&LumaMc<16, 1, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos20_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][2], (&LumaMc<16, 2, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos30_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][3], (&LumaMc<16, 3, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos01_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][4], (&LumaMc<16, 4, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos11_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][5], (&LumaMc<16, 5, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos21_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][6], (&LumaMc<16, 6, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos31_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][7], (&LumaMc<16, 7, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos02_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][8], (&LumaMc<16, 8, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos12_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][9], (&LumaMc<16, 9, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos22_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][10], (&LumaMc<16, 10, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos32_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][11], (&LumaMc<16, 11, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos03_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][12], (&LumaMc<16, 12, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos13_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][13], (&LumaMc<16, 13, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos23_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][14], (&LumaMc<16, 14, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos33_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc16][15], (&LumaMc<16, 15, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos10_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][1], (&LumaMc<8, 1, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos20_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][2], (&LumaMc<8, 2, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos30_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][3], (&LumaMc<8, 3, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos01_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][4], (&LumaMc<8, 4, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos11_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][5], (&LumaMc<8, 5, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos21_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][6], (&LumaMc<8, 6, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos31_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][7], (&LumaMc<8, 7, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos02_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][8], (&LumaMc<8, 8, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos12_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][9], (&LumaMc<8, 9, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos22_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][10], (&LumaMc<8, 10, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos32_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][11], (&LumaMc<8, 11, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos03_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][12], (&LumaMc<8, 12, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos13_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][13], (&LumaMc<8, 13, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos23_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][14], (&LumaMc<8, 14, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos33_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc8][15], (&LumaMc<8, 15, 8>)),
    AVCD_ROW(AvcdLumaMc4x4Pos00_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][0], &LumaMc4x4Composed<0>),
    AVCD_ROW(AvcdLumaMc4x4Pos10_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][1], &LumaMc4x4Composed<1>),
    AVCD_ROW(AvcdLumaMc4x4Pos20_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][2], &LumaMc4x4Composed<2>),
    AVCD_ROW(AvcdLumaMc4x4Pos30_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][3], &LumaMc4x4Composed<3>),
    AVCD_ROW(AvcdLumaMc4x4Pos01_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][4], &LumaMc4x4Composed<4>),
    AVCD_ROW(AvcdLumaMc4x4Pos11_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][5], &LumaMc4x4Composed<5>),
    AVCD_ROW(AvcdLumaMc4x4Pos21_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][6], &LumaMc4x4Composed<6>),
    AVCD_ROW(AvcdLumaMc4x4Pos31_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][7], &LumaMc4x4Composed<7>),
    AVCD_ROW(AvcdLumaMc4x4Pos02_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][8], &LumaMc4x4Composed<8>),
    AVCD_ROW(AvcdLumaMc4x4Pos12_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][9], &LumaMc4x4Composed<9>),
    AVCD_ROW(AvcdLumaMc4x4Pos22_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][10], &LumaMc4x4Composed<10>),
    AVCD_ROW(AvcdLumaMc4x4Pos32_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][11], &LumaMc4x4Composed<11>),
    AVCD_ROW(AvcdLumaMc4x4Pos03_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][12], &LumaMc4x4Composed<12>),
    AVCD_ROW(AvcdLumaMc4x4Pos13_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][13], &LumaMc4x4Composed<13>),
    AVCD_ROW(AvcdLumaMc4x4Pos23_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][14], &LumaMc4x4Composed<14>),
    AVCD_ROW(AvcdLumaMc4x4Pos33_Mmx2, AVCD_CPU_MMX2, kMc, luma_mc[kMc4][15], &LumaMc4x4Composed<15>),
    AVCD_ROW(AvcdChromaMc8xN_Mmx2, AVCD_CPU_MMX2, kMc, chroma_mc[kChroma8], &ChromaMc8Strips),
    AVCD_ROW(AvcdChromaMc2xN_Mmx2, AVCD_CPU_MMX2, kMc, chroma_mc[kChroma2], &ChromaMc<2>),
    AVCD_ROW(AvcdLumaMc16x16Pos00_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][0], (&CopyRows<16, 16>)),
    AVCD_ROW(AvcdLumaMc16x16Pos21_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][6], (&LumaMc<16, 6, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos12_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][9], (&LumaMc<16, 9, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos22_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][10], (&LumaMc<16, 10, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos32_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][11], (&LumaMc<16, 11, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos23_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc16][14], (&LumaMc<16, 14, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos10_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][1], (&LumaMc<8, 1, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos30_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][3], (&LumaMc<8, 3, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos11_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][5], (&LumaMc<8, 5, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos21_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][6], (&LumaMc<8, 6, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos31_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][7], (&LumaMc<8, 7, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos12_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][9], (&LumaMc<8, 9, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos22_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][10], (&LumaMc<8, 10, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos32_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][11], (&LumaMc<8, 11, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos13_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][13], (&LumaMc<8, 13, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos23_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][14], (&LumaMc<8, 14, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos33_Sse2, AVCD_CPU_SSE2, kMc, luma_mc[kMc8][15], (&LumaMc<8, 15, 8>)),
    AVCD_ROW(AvcdIdct4x4Add_Mmx, AVCD_CPU_MMX, kIdct, idct4x4_add, &Idct4x4Add),
    AVCD_ROW(AvcdIdct8x8Add_Mmx, AVCD_CPU_MMX, kIdct, idct8x8_add, &Idct8x8Add),
    AVCD_ROW(AvcdIdct4x4DcAdd_Sse2, AVCD_CPU_SSE2, kIdct, idct4x4_dc_add, &Idct4x4DcAdd),
    AVCD_ROW(AvcdIdct8x8DcAdd_Sse2, AVCD_CPU_SSE2, kIdct, idct8x8_dc_add, &Idct8x8DcAdd),
    AVCD_ROW(AvcdIntra16x16Ver_Mmx, AVCD_CPU_MMX, kIntra, intra16x16[kIntra16Ver], &Intra16VerHalves),
    AVCD_ROW(AvcdIntra16x16Hor_Mmx, AVCD_CPU_MMX, kIntra, intra16x16[kIntra16Hor], &Intra16HorHalves),
    AVCD_ROW(AvcdIntra16x16Plane_Mmx, AVCD_CPU_MMX, kIntra, intra16x16[kIntra16Plane], (&IntraPlane<16, 4>)),
    AVCD_ROW(AvcdIntraChroma8x8Hor_Mmx, AVCD_CPU_MMX, kIntra, intra_chroma[kIntraChromaHor],
             &BothChroma<&AvcdIntraChroma8x8HorCore_Mmx>),
    AVCD_ROW(AvcdIntraChroma8x8Ver_Mmx, AVCD_CPU_MMX, kIntra, intra_chroma[kIntraChromaVer],
             &BothChroma<&AvcdIntraChroma8x8VerCore_Mmx>),
    AVCD_ROW2(AvcdIntra16x16Dc_Mmx2, AVCD_CPU_MMX2, kIntra, intra16x16[2], intra16x16[kIntra16Dc],
              (&Intra16Dc<kIntra16Dc, 8>)),
    AVCD_ROW(AvcdIntra16x16Plane_Mmx2, AVCD_CPU_MMX2, kIntra, intra16x16[kIntra16Plane], (&IntraPlane<16, 4>)),
    AVCD_ROW(AvcdIntraChroma8x8Plane_Mmx2, AVCD_CPU_MMX2, kIntra, intra_chroma[kIntraChromaPlane],
             &BothChroma<&AvcdIntraChroma8x8PlaneCore_Mmx2>),
    AVCD_ROW(AvcdIntraChroma8x8DcTop_Mmx2, AVCD_CPU_MMX2, kIntra, intra_chroma[kIntraChromaDcTop],
             &BothChroma<&AvcdIntraChroma8x8DcTopCore_Mmx2>),
    AVCD_ROW(AvcdIntraChroma8x8Dc_Mmx2, AVCD_CPU_MMX2, kIntra, intra_chroma[kIntraChromaDc],
             &BothChroma<&AvcdIntraChroma8x8DcCore_Mmx2>),
    AVCD_ROW(AvcdIntra16x16Ver_Sse2, AVCD_CPU_SSE2, kIntra, intra16x16[kIntra16Ver], &Intra16Ver),
    AVCD_ROW2(AvcdIntra16x16Dc_Sse2, AVCD_CPU_SSE2, kIntra, intra16x16[2], intra16x16[kIntra16Dc],
              &Intra16Dc<kIntra16Dc>),
    AVCD_ROW(AvcdIntra16x16Plane_Sse2, AVCD_CPU_SSE2, kIntra, intra16x16[kIntra16Plane], &IntraPlane<16>),
    AVCD_ROW(AvcdIntraChroma8x8Plane_Sse2, AVCD_CPU_SSE2, kIntra, intra_chroma[kIntraChromaPlane],
             &BothChroma<&AvcdIntraChroma8x8PlaneCore_Sse2>),
};
#else
constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdLumaMc16x16Pos10_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][1], (&LumaMc<16, 1, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos20_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][2], (&LumaMc<16, 2, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos30_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][3], (&LumaMc<16, 3, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos01_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][4], (&LumaMc<16, 4, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos11_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][5], (&LumaMc<16, 5, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos21_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][6], (&LumaMc<16, 6, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos31_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][7], (&LumaMc<16, 7, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos02_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][8], (&LumaMc<16, 8, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos12_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][9], (&LumaMc<16, 9, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos22_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][10], (&LumaMc<16, 10, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos32_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][11], (&LumaMc<16, 11, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos03_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][12], (&LumaMc<16, 12, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos13_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][13], (&LumaMc<16, 13, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos23_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][14], (&LumaMc<16, 14, 8>)),
    AVCD_ROW(AvcdLumaMc16x16Pos33_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc16][15], (&LumaMc<16, 15, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos10_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][1], (&LumaMc<8, 1, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos20_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][2], (&LumaMc<8, 2, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos30_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][3], (&LumaMc<8, 3, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos01_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][4], (&LumaMc<8, 4, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos11_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][5], (&LumaMc<8, 5, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos21_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][6], (&LumaMc<8, 6, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos31_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][7], (&LumaMc<8, 7, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos02_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][8], (&LumaMc<8, 8, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos12_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][9], (&LumaMc<8, 9, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos22_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][10], (&LumaMc<8, 10, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos32_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][11], (&LumaMc<8, 11, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos03_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][12], (&LumaMc<8, 12, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos13_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][13], (&LumaMc<8, 13, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos23_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][14], (&LumaMc<8, 14, 8>)),
    AVCD_ROW(AvcdLumaMc8x8Pos33_Ssse3, AVCD_CPU_SSSE3, kMc, luma_mc[kMc8][15], (&LumaMc<8, 15, 8>)),
    AVCD_ROW(AvcdIntra16x16Hor_Ssse3, AVCD_CPU_SSSE3, kIntra, intra16x16[kIntra16Hor], &Intra16Hor),
    AVCD_ROW2(AvcdIntra16x16Dc_Ssse3, AVCD_CPU_SSSE3, kIntra, intra16x16[2], intra16x16[kIntra16Dc],
              &Intra16Dc<kIntra16Dc>),
    AVCD_ROW(AvcdIntra16x16Plane_Ssse3, AVCD_CPU_SSSE3, kIntra, intra16x16[kIntra16Plane], &IntraPlane<16>),
    AVCD_ROW(AvcdIntraChroma8x8Plane_Ssse3, AVCD_CPU_SSSE3, kIntra, intra_chroma[kIntraChromaPlane],
             &BothChroma<&AvcdIntraChroma8x8PlaneCore_Ssse3>),
};
#endif  // !OVX_SIMD_ISA_ssse3

}  // namespace

const KernelRow* Rows(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
