#pragma once
// The loads, stores and coefficient set-up that the interpolation and default-prediction kernels share,
// and the single-direction row filters that the two-dimensional one builds on. Included only by kernel
// sources, each compiled once for every instruction set in that set's namespace: everything here is
// internal to the including source, so no copy of it can be bound to by code built for another set.
#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "h265_decoder/kernels/simd_kernels.h"
#include "simd/scalar.h"
#include "simd/vec.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace v = ovx::simd::OVX_SIMD_NS;
namespace {

using v::V128;

inline __m128i Load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}
inline void Store16x8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store16x4(int16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store8x4(uint8_t* p, __m128i v) {
  const int32_t bytes = _mm_cvtsi128_si32(v);
  std::memcpy(p, &bytes, 4);
}

inline __m128i Load2(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

// The kTaps coefficients of one filter in the low bytes of a register; nothing past them is read.
template <int kTaps>
inline __m128i LoadCoeffs(const int8_t* c) {
  if constexpr (kTaps == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
  int32_t four;
  std::memcpy(&four, c, 4);
  return _mm_cvtsi32_si128(four);
}

// Tap pair k's coefficients (c[2k], c[2k + 1]) in every 32-bit lane of out[k], as 16-bit values for madd.
template <int kTaps>
inline __m128i WordCoeffs(const int8_t* c) {
  const __m128i b = LoadCoeffs<kTaps>(c);
  return _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
}
template <int kTaps>
void Pairs(const int8_t* c, V128* out) {
  const __m128i w = WordCoeffs<kTaps>(c);
  out[0] = {_mm_shuffle_epi32(w, 0x00)};
  out[1] = {_mm_shuffle_epi32(w, 0x55)};
  if constexpr (kTaps == 8) {
    out[2] = {_mm_shuffle_epi32(w, 0xaa)};
    out[3] = {_mm_shuffle_epi32(w, 0xff)};
  }
}

#if defined(__SSSE3__)
// The same pairs as bytes in every 16-bit lane, for maddubs.
template <int kTaps>
void BytePairCoeffs(const int8_t* c, __m128i* out) {
  const __m128i b = LoadCoeffs<kTaps>(c);
#pragma GCC unroll 4
  for (int k = 0; k < kTaps / 2; ++k)
    out[k] = _mm_shuffle_epi8(b, _mm_set1_epi16(static_cast<int16_t>(0x0100 + 0x0202 * k)));
}
#endif

// The filters write either the 14-bit predictions or, for default uni-prediction, the 8-bit samples
// (v + 32) >> 6 clipped, exactly what StoreUni makes of the 14-bit values. Put<n> stores the first n
// results of a vector; the stride type follows the kernel's table slot.
template <typename Out>
using DstStride = std::conditional_t<std::is_same_v<Out, int16_t>, int, ptrdiff_t>;

// (v + 32) >> 6 of every 16-bit lane, before the packing to bytes clips it. The rounding high multiply
// by 512 is (v * 1024 + 32768) >> 16, the same value for every 16-bit v, in one instruction; an input
// lane saturated at 32767 gives 512, which packs to 255 as the saturated sum would.
inline __m128i Round6(__m128i v) {
#if defined(__SSSE3__)
  return _mm_mulhrs_epi16(v, _mm_set1_epi16(512));
#else
  return _mm_srai_epi16(_mm_adds_epi16(v, _mm_set1_epi16(32)), 6);
#endif
}

inline __m128i RoundBytes(__m128i v) {
  const __m128i r = Round6(v);
  return _mm_packus_epi16(r, r);
}
inline void Put8(int16_t* p, __m128i v) { Store16x8(p, v); }
inline void Put8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), RoundBytes(v)); }
inline void Put4(int16_t* p, __m128i v) { Store16x4(p, v); }
inline void Put4(uint8_t* p, __m128i v) { Store8x4(p, RoundBytes(v)); }
inline void Put2(int16_t* p, __m128i v) {
  const int32_t two = _mm_cvtsi128_si32(v);
  std::memcpy(p, &two, 4);
}
inline void Put2(uint8_t* p, __m128i v) {
  const uint16_t two = static_cast<uint16_t>(_mm_cvtsi128_si32(RoundBytes(v)));
  std::memcpy(p, &two, 2);
}
inline void Put1(int16_t* p, int v) { *p = static_cast<int16_t>(v); }
inline void Put1(uint8_t* p, int v) { *p = static_cast<uint8_t>(v::Clamp((v + 32) >> 6, 0, 255)); }

// Sum of taps over 8-bit samples `step` apart, for 8, 4 or 2 columns: fits 16 bits for every filter of
// the standard.
template <int kTaps, int kColumns>
inline __m128i Taps8(const uint8_t* p, ptrdiff_t step, const __m128i* c) {
  __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int k = 0; k < kTaps; ++k) {
    const uint8_t* q = p + k * step;
    const __m128i v = kColumns == 8 ? Load8(q) : kColumns == 4 ? Load4(q) : Load2(q);
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(v, c[k]));
  }
  return sum;
}

// A vector of eight 16-bit intermediate values.
inline V128 LoadWords(V128, const int16_t* p) { return v::Load128(p); }

// Sum of taps over 16-bit intermediate rows `stride` apart, in 32 bits, then >> 6 and packed: the vertical
// stage of the two-dimensional filters. `pairs` holds tap pair k's coefficients in every 32-bit lane (Pairs).
// With kBias the results are kBias lower, exactly: the bias is taken from the sum before the shift.
template <int kTaps, int kBias = 0, class V>
inline V Taps16(const int16_t* p, int stride, const V* pairs) {
  V lo[kTaps / 2];
  V hi[kTaps / 2];
#pragma GCC unroll 4
  for (int k = 0; k < kTaps / 2; ++k) {
    const V a = LoadWords(V{}, p + 2 * k * stride);
    const V b = LoadWords(V{}, p + (2 * k + 1) * stride);
    lo[k] = v::Madd16(v::UnpackLo16(a, b), pairs[k]);
    hi[k] = v::Madd16(v::UnpackHi16(a, b), pairs[k]);
  }
  // Pairs of pairs first: the shorter chain of additions.
  V sum_lo = v::Add32(lo[0], lo[1]);
  V sum_hi = v::Add32(hi[0], hi[1]);
  if constexpr (kTaps == 8) {
    sum_lo = v::Add32(sum_lo, v::Add32(lo[2], lo[3]));
    sum_hi = v::Add32(sum_hi, v::Add32(hi[2], hi[3]));
  }
  if constexpr (kBias != 0) {
    sum_lo = v::Sub32(sum_lo, v::Splat32(V{}, kBias << 6));
    sum_hi = v::Sub32(sum_hi, v::Splat32(V{}, kBias << 6));
  }
  return v::PackS16(v::Sra32(sum_lo, 6), v::Sra32(sum_hi, 6));
}

// The bias of the two-stage filter's 14-bit results: luma ones are kept in offset form, which fits
// 16 bits; the 8-bit uni-predictions are made from the 14-bit values themselves, whose saturation at
// 32767 still rounds to 255.
template <int kTaps, typename Out>
inline constexpr int kBothBias = std::is_same_v<Out, int16_t>&& InOffsetForm(kTaps == 8, true, true) ? kOffsetForm : 0;

template <int kTaps>
void Broadcast(const int8_t* c, __m128i* out) {
  for (int k = 0; k < kTaps; ++k) out[k] = _mm_set1_epi16(c[k]);
}

#if defined(__SSSE3__)
// The horizontal filter over 8 columns from one 16-byte load: each tap pair multiplies the samples
// (x + k, x + k + 1) of every column, and the pair sums stay within 16 bits for the standard's filters.
// The last group of a row loads the 16 bytes that end at its last sample, kBack bytes earlier.
// kPairOrder[o] gathers the byte pairs (x + o, x + o + 1) of the 8 columns x of a load.
struct PairOrder {
  alignas(16) int8_t bytes[8][16];
};
constexpr PairOrder MakePairOrder() {
  PairOrder t{};
  for (int o = 0; o < 8; ++o) {
    for (int i = 0; i < 8; ++i) {
      t.bytes[o][2 * i] = static_cast<int8_t>(i + o);
      t.bytes[o][2 * i + 1] = static_cast<int8_t>(i + o + 1);
    }
  }
  return t;
}
constexpr PairOrder kPairOrder = MakePairOrder();

template <int kTaps>
struct BytePairs {
  static constexpr int kBack = 16 - (8 + kTaps - 1);
  // The byte orders of each tap pair: for a forward load, and for a load that ends at the group's last
  // sample.
  struct Orders {
    alignas(16) int8_t start[kTaps / 2][16];
    alignas(16) int8_t end[kTaps / 2][16];
  };
  static constexpr Orders MakeOrders() {
    Orders o{};
    for (int k = 0; k < kTaps / 2; ++k) {
      for (int b = 0; b < 16; ++b) {
        o.start[k][b] = kPairOrder.bytes[2 * k][b];
        o.end[k][b] = kPairOrder.bytes[2 * k + kBack][b];
      }
    }
    return o;
  }
  static constexpr Orders kOrders = MakeOrders();
  static const __m128i* Start() { return reinterpret_cast<const __m128i*>(kOrders.start); }
  static const __m128i* End() { return reinterpret_cast<const __m128i*>(kOrders.end); }
  __m128i coeff[kTaps / 2];
  explicit BytePairs(const int8_t* c) {
    BytePairCoeffs<kTaps>(c, coeff);
    InitQuad();
  }
  static __m128i Sum(__m128i s, const __m128i* order, const __m128i* c) {
    __m128i sum = _mm_maddubs_epi16(_mm_shuffle_epi8(s, order[0]), c[0]);
#pragma GCC unroll 8
    for (int k = 1; k < kTaps / 2; ++k)
      sum = _mm_add_epi16(sum, _mm_maddubs_epi16(_mm_shuffle_epi8(s, order[k]), c[k]));
    return sum;
  }
  __m128i Filter(const uint8_t* p) const {
    return Sum(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), Start(), coeff);
  }
  // Four columns from exactly the 4 + kTaps - 1 bytes they need: two loads whose overlap byte is
  // skipped by the shuffles, each of which gathers two tap pairs.
  static constexpr int kQuadSplit = kTaps == 8 ? 8 : 4;  // bytes of the first load
  static constexpr int8_t QuadIndex(int t) { return static_cast<int8_t>(t < kQuadSplit ? t : t + 1); }
  struct QuadOrder {
    alignas(16) int8_t bytes[2][16];
  };
  static constexpr QuadOrder MakeQuadOrder() {
    QuadOrder q{};
    for (int half = 0; half < 2; ++half) {
      for (int part = 0; part < 2; ++part) {
        for (int j = 0; j < 4; ++j) {
          const int k = 4 * half + 2 * part;
          q.bytes[half][8 * part + 2 * j] = QuadIndex(j + k);
          q.bytes[half][8 * part + 2 * j + 1] = QuadIndex(j + k + 1);
        }
      }
    }
    return q;
  }
  static constexpr QuadOrder kQuadOrder = MakeQuadOrder();
  void InitQuad() {
#pragma GCC unroll 2
    for (int half = 0; half < kTaps / 4; ++half) {
      quad_coeff[half] = _mm_unpacklo_epi64(coeff[2 * half], coeff[2 * half + 1]);
    }
  }
  __m128i FilterQuad(const uint8_t* p) const {
    int32_t tail;
    std::memcpy(&tail, p + kQuadSplit - 1, 4);
    const __m128i head = kTaps == 8 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)) : [&] {
      int32_t v;
      std::memcpy(&v, p, 4);
      return _mm_cvtsi32_si128(v);
    }();
    const __m128i s = kTaps == 8 ? _mm_unpacklo_epi64(head, _mm_cvtsi32_si128(tail))
                                 : _mm_unpacklo_epi32(head, _mm_cvtsi32_si128(tail));
    const __m128i* order = reinterpret_cast<const __m128i*>(kQuadOrder.bytes);
    __m128i sum = _mm_maddubs_epi16(_mm_shuffle_epi8(s, order[0]), quad_coeff[0]);
    if (kTaps == 8) sum = _mm_add_epi16(sum, _mm_maddubs_epi16(_mm_shuffle_epi8(s, order[1]), quad_coeff[1]));
    return _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
  }
  __m128i quad_coeff[2];
  // Four columns of two rows of the 4-tap filter: 8 bytes of each row, loaded kShift bytes before its first
  // sample, in the two halves of one register, and each half gathered into the byte pairs of its own row.
  struct TwoRowOrder {
    alignas(16) int8_t bytes[2][16];
  };
  template <int kShift>
  static constexpr TwoRowOrder MakeTwoRowOrder() {
    TwoRowOrder t{};
    for (int pair = 0; pair < 2; ++pair) {
      for (int half = 0; half < 2; ++half) {
        for (int x = 0; x < 4; ++x) {
          // Columns whose pairs would run past the half (kShift > 1) are never used.
          const auto at = [&](int b) { return static_cast<int8_t>(8 * half + ((x + 2 * pair + b + kShift) & 7)); };
          t.bytes[pair][8 * half + 2 * x] = at(0);
          t.bytes[pair][8 * half + 2 * x + 1] = at(1);
        }
      }
    }
    return t;
  }
  template <int kShift>
  static constexpr TwoRowOrder kTwoRowOrder = MakeTwoRowOrder<kShift>();
  template <int kShift = 0>
  __m128i FilterTwoRows4(const uint8_t* a, const uint8_t* b) const {
    static_assert(kTaps == 4);
    const __m128i s = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a - kShift)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b - kShift)));
    const __m128i order0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kTwoRowOrder<kShift>.bytes[0]));
    const __m128i order1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kTwoRowOrder<kShift>.bytes[1]));
    return _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(s, order0), coeff[0]),
                         _mm_maddubs_epi16(_mm_shuffle_epi8(s, order1), coeff[1]));
  }
  __m128i FilterEnd(const uint8_t* p) const {
    return Sum(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - kBack)), End(), coeff);
  }
};
#endif

// One row of a single-direction filter: 8 columns at a time, then 4, then 2, then one.
template <int kTaps, typename Out>
inline void FilterRow(const uint8_t* s, ptrdiff_t step, Out* d, int w, const __m128i* c, const int8_t* coeffs) {
  int i = 0;
  for (; i + 8 <= w; i += 8) Put8(d + i, Taps8<kTaps, 8>(s + i, step, c));
  for (; i + 4 <= w; i += 4) Put4(d + i, Taps8<kTaps, 4>(s + i, step, c));
  for (; i + 2 <= w; i += 2) Put2(d + i, Taps8<kTaps, 2>(s + i, step, c));
  for (; i < w; ++i) {
    int sum = 0;
    for (int k = 0; k < kTaps; ++k) sum += coeffs[k] * s[i + k * step];
    Put1(d + i, sum);
  }
}

// One row of the horizontal filter. The SSSE3 form reads no byte that the SSE2 form does not: a 16-byte
// load is taken where the row goes on far enough, and the last group loads backwards.
template <int kTaps>
struct HorizontalRow {
  // The SSSE3 form needs the single coefficients only for rows that end in two columns.
  HorizontalRow(const int8_t* cx, int w) : coeffs(cx) {
#if defined(__SSSE3__)
    if ((w & 3) == 0) return;
#endif
    (void)w;
    Broadcast<kTaps>(cx, c);
  }
  template <typename Out>
#if defined(__GNUC__)
  __attribute__((always_inline))
#endif
  void
  operator()(const uint8_t* s, Out* d, int w) const {
#if defined(__SSSE3__)
    int i = 0;
    for (; i + 17 - kTaps <= w; i += 8) Put8(d + i, pairs.Filter(s + i));
    for (; i + 8 <= w && i >= BytePairs<kTaps>::kBack; i += 8) Put8(d + i, pairs.FilterEnd(s + i));
    for (; i + 4 <= w; i += 4) Put4(d + i, pairs.FilterQuad(s + i));
    if (i < w) FilterRow<kTaps>(s + i, 1, d + i, w - i, c, coeffs);
#else
    FilterRow<kTaps>(s, 1, d, w, c, coeffs);
#endif
  }
  const int8_t* coeffs;
  __m128i c[kTaps];
#if defined(__SSSE3__)
  BytePairs<kTaps> pairs{coeffs};
#endif
};

// (a + b + round) >> 7 of the first list's prediction (rows of kPredStride) and a block's own (rows of
// kPredStride), clipped to 8 bits, exactly w samples of each row: the averaging of bi-prediction. The sums
// of two 14-bit predictions exceed 16 bits, so they are formed in 32.
#if defined(__SSE4_1__)
inline __m128i AverageWords(__m128i a, __m128i b, __m128i round) {
  const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_cvtepi16_epi32(a), _mm_cvtepi16_epi32(b)), round);
  const __m128i hi = _mm_add_epi32(
      _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(a, 8)), _mm_cvtepi16_epi32(_mm_srli_si128(b, 8))), round);
  const __m128i words = _mm_packus_epi32(_mm_srai_epi32(lo, 7), _mm_srai_epi32(hi, 7));
  return _mm_packus_epi16(words, words);
}

inline void AverageBlock(const int16_t* first, const int16_t* own, int round, uint8_t* dst, ptrdiff_t dst_stride, int w,
                         int h) {
  const __m128i r = _mm_set1_epi32(round);
  for (int j = 0; j < h; ++j, first += kPredStride, own += kPredStride, dst += dst_stride) {
    int i = 0;
    for (; i + 8 <= w; i += 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i),
                       AverageWords(v::Load128(first + i).v, v::Load128(own + i).v, r));
    }
    if (i < w) {
      // 2, 4 or 6 samples are left: the rows of kPredStride hold the 8 values read.
      __m128i bytes = AverageWords(v::Load128(first + i).v, v::Load128(own + i).v, r);
      if (w - i >= 4) {
        Store8x4(dst + i, bytes);
        bytes = _mm_srli_si128(bytes, 4);
        i += 4;
      }
      if (i < w) {
        const uint16_t two = static_cast<uint16_t>(_mm_cvtsi128_si32(bytes));
        std::memcpy(dst + i, &two, 2);
      }
    }
  }
}
#else
// The averaging kernels are built for SSE4.1 and up only.
template <typename = void>
void AverageBlock(const int16_t* first, const int16_t* own, int round, uint8_t* dst, ptrdiff_t dst_stride, int w,
                  int h);
#endif

// The per-position kernels over the LumaAt and ChromaAt of the source that expands this, and the
// templates that install them; the source defines the installers of the positions it serves over them.
#define OVX_H265D_MC_INSTALLERS                                                                                   \
  namespace {                                                                                                     \
  template <int kIndex>                                                                                           \
  [[maybe_unused]] void LumaBiAvg(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,   \
                                  const int16_t* first, int w, int h, bool first_offset_form) {                   \
    if (w < 1 || h < 1) return;                                                                                   \
    alignas(16) int16_t own[kPredStride * 64];                                                                    \
    LumaAt<kIndex, int16_t>(own, kPredStride, src, src_stride, w, h);                                             \
    const int round = 64 + (first_offset_form ? kOffsetForm : 0) +                                                \
                      (InOffsetForm(true, kIndex / 4 != 0, kIndex % 4 != 0) ? kOffsetForm : 0);                   \
    AverageBlock(first, own, round, dst, dst_stride, w, h);                                                       \
  }                                                                                                               \
  template <int kKind>                                                                                            \
  [[maybe_unused]] void ChromaBiAvg(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, \
                                    const int16_t* first, int w, int h, int x_frac, int y_frac) {                 \
    if (w < 1 || h < 1) return;                                                                                   \
    alignas(16) int16_t own[kPredStride * 32];                                                                    \
    ChromaAt<kKind, int16_t>(own, kPredStride, src, src_stride, w, h, x_frac, y_frac);                            \
    AverageBlock(first, own, 64, dst, dst_stride, w, h);                                                          \
  }                                                                                                               \
  template <int kIndex>                                                                                           \
  void SetLumaUni(H265D_KERNEL_TABLE& t) {                                                                        \
    t.pfnMcLumaUni[kIndex] = &LumaAt<kIndex, uint8_t>;                                                            \
  }                                                                                                               \
  template <int kIndex>                                                                                           \
  void SetLumaFirst(H265D_KERNEL_TABLE& t) {                                                                      \
    t.pfnMcLumaFirst[kIndex] = &LumaAt<kIndex, int16_t>;                                                          \
    if constexpr (kIndex == 0) t.pfnMcChromaFirst[kMcCopy] = &ChromaAt<kMcCopy, int16_t>;                         \
  }                                                                                                               \
  template <int kIndex>                                                                                           \
  void SetLumaBiAvg(H265D_KERNEL_TABLE& t) {                                                                      \
    t.pfnMcLumaBiAvg[kIndex] = &LumaBiAvg<kIndex>;                                                                \
  }                                                                                                               \
  template <int kKind>                                                                                            \
  void SetChromaUni(H265D_KERNEL_TABLE& t) {                                                                      \
    t.pfnMcChromaUni[kKind] = &ChromaAt<kKind, uint8_t>;                                                          \
  }                                                                                                               \
  template <int kKind>                                                                                            \
  void SetChromaFirst(H265D_KERNEL_TABLE& t) {                                                                    \
    t.pfnMcChromaFirst[kKind] = &ChromaAt<kKind, int16_t>;                                                        \
  }                                                                                                               \
  template <int kKind>                                                                                            \
  void SetChromaBiAvg(H265D_KERNEL_TABLE& t) {                                                                    \
    t.pfnMcChromaBiAvg[kKind] = &ChromaBiAvg<kKind>;                                                              \
  }                                                                                                               \
  }

}  // namespace

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
