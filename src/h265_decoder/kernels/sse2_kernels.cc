// SSE2 kernels of the decoder: luma and chroma interpolation and the default weighted prediction. Each
// gives exactly the samples of its C form; columns beyond a multiple of 8 (or 4) fall back to scalar code.
// Compiled for SSSE3 as well, where the horizontal filter multiplies byte pairs in one instruction, and for
// AVX2, where the vertical stage of two-dimensional filtering takes 16 columns at a time.
#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "h265_decoder/kernels/simd_kernels.h"
#include "simd/scalar.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace v = ovx::simd::OVX_SIMD_NS;
namespace {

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
void Pairs(const int8_t* c, __m128i* out) {
  const __m128i b = LoadCoeffs<kTaps>(c);
  const __m128i w = _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
  out[0] = _mm_shuffle_epi32(w, 0x00);
  out[1] = _mm_shuffle_epi32(w, 0x55);
  if constexpr (kTaps == 8) {
    out[2] = _mm_shuffle_epi32(w, 0xaa);
    out[3] = _mm_shuffle_epi32(w, 0xff);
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
#if defined(__AVX2__)
// And in every 16-bit lane of 256 bits.
template <int kTaps>
void WideBytePairCoeffs(const int8_t* c, __m256i* out) {
  const __m256i b = _mm256_broadcastq_epi64(LoadCoeffs<kTaps>(c));
#pragma GCC unroll 4
  for (int k = 0; k < kTaps / 2; ++k)
    out[k] = _mm256_shuffle_epi8(b, _mm256_set1_epi16(static_cast<int16_t>(0x0100 + 0x0202 * k)));
}
#endif

// The filters write either the 14-bit predictions or, for default uni-prediction, the 8-bit samples
// (v + 32) >> 6 clipped, exactly what StoreUni makes of the 14-bit values. Put<n> stores the first n
// results of a vector; the stride type follows the kernel's table slot.
template <typename Out>
using DstStride = std::conditional_t<std::is_same_v<Out, int16_t>, int, ptrdiff_t>;

inline __m128i RoundBytes(__m128i v) {
  const __m128i r = _mm_srai_epi16(_mm_adds_epi16(v, _mm_set1_epi16(32)), 6);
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
#if defined(__AVX2__)
inline void Put16(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void Put16(uint8_t* p, __m256i v) {
  const __m256i r = _mm256_srai_epi16(_mm256_adds_epi16(v, _mm256_set1_epi16(32)), 6);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0x08)));
}
#endif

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

// Sum of taps over 16-bit intermediate rows `stride` apart, in 32 bits, then >> 6 and packed.
template <int kTaps>
inline __m128i Taps16(const int16_t* p, int stride, const __m128i* pairs) {
  __m128i lo = _mm_setzero_si128();
  __m128i hi = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int k = 0; k < kTaps; k += 2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * stride));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (k + 1) * stride));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs[k / 2]));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs[k / 2]));
  }
  return _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6));
}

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
  for (int o = 0; o < 8; ++o)
    for (int i = 0; i < 8; ++i) {
      t.bytes[o][2 * i] = static_cast<int8_t>(i + o);
      t.bytes[o][2 * i + 1] = static_cast<int8_t>(i + o + 1);
    }
  return t;
}
constexpr PairOrder kPairOrder = MakePairOrder();

template <int kTaps>
struct BytePairs {
  static constexpr int kBack = 16 - (8 + kTaps - 1);
  // The byte orders of each tap pair: for a forward load, for a load that ends at the group's last sample,
  // and both in the two lanes of 256 bits (forward in both, or forward and ending).
  struct Orders {
    alignas(32) int8_t start[kTaps / 2][16];
    alignas(32) int8_t end[kTaps / 2][16];
    alignas(32) int8_t wide[kTaps / 2][32];
    alignas(32) int8_t wide_end[kTaps / 2][32];
  };
  static constexpr Orders MakeOrders() {
    Orders o{};
    for (int k = 0; k < kTaps / 2; ++k)
      for (int b = 0; b < 16; ++b) {
        o.start[k][b] = o.wide[k][b] = o.wide[k][16 + b] = o.wide_end[k][b] = kPairOrder.bytes[2 * k][b];
        o.end[k][b] = o.wide_end[k][16 + b] = kPairOrder.bytes[2 * k + kBack][b];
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
#if defined(__AVX2__)
    InitWide();
#endif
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
    for (int half = 0; half < 2; ++half)
      for (int part = 0; part < 2; ++part)
        for (int j = 0; j < 4; ++j) {
          const int k = 4 * half + 2 * part;
          q.bytes[half][8 * part + 2 * j] = QuadIndex(j + k);
          q.bytes[half][8 * part + 2 * j + 1] = QuadIndex(j + k + 1);
        }
    return q;
  }
  static constexpr QuadOrder kQuadOrder = MakeQuadOrder();
  void InitQuad() {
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
  // Four columns of two rows of the 4-tap filter: the first 8 bytes of each row in the two halves of one
  // register, and each half gathered into the byte pairs of its own row.
  struct TwoRowOrder {
    alignas(16) int8_t bytes[2][16];
  };
  static constexpr TwoRowOrder MakeTwoRowOrder() {
    TwoRowOrder t{};
    for (int pair = 0; pair < 2; ++pair)
      for (int half = 0; half < 2; ++half)
        for (int x = 0; x < 4; ++x) {
          t.bytes[pair][8 * half + 2 * x] = static_cast<int8_t>(8 * half + x + 2 * pair);
          t.bytes[pair][8 * half + 2 * x + 1] = static_cast<int8_t>(8 * half + x + 2 * pair + 1);
        }
    return t;
  }
  static constexpr TwoRowOrder kTwoRowOrder = MakeTwoRowOrder();
  __m128i FilterTwoRows4(const uint8_t* a, const uint8_t* b) const {
    static_assert(kTaps == 4);
    const __m128i s = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    const __m128i order0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kTwoRowOrder.bytes[0]));
    const __m128i order1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kTwoRowOrder.bytes[1]));
    return _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(s, order0), coeff[0]),
                         _mm_maddubs_epi16(_mm_shuffle_epi8(s, order1), coeff[1]));
  }
  __m128i FilterEnd(const uint8_t* p) const {
    return Sum(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - kBack)), End(), coeff);
  }
#if defined(__AVX2__)
  // Two groups of 8 columns in the two lanes, from 16-byte loads at `lo` and `hi`. With `hi_end` the high
  // lane's load ends at its group's last sample, as in FilterEnd.
  __m256i Filter2(const uint8_t* lo, const uint8_t* hi, bool hi_end) const {
    const __m256i s =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi_end ? hi - kBack : hi)), 1);
    const __m256i* order = reinterpret_cast<const __m256i*>(hi_end ? kOrders.wide_end : kOrders.wide);
    __m256i sum = _mm256_maddubs_epi16(_mm256_shuffle_epi8(s, order[0]), wide_coeff[0]);
#pragma GCC unroll 8
    for (int k = 1; k < kTaps / 2; ++k)
      sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(_mm256_shuffle_epi8(s, order[k]), wide_coeff[k]));
    return sum;
  }
  void InitWide() {
    for (int k = 0; k < kTaps / 2; ++k) {
      wide_coeff[k] = _mm256_broadcastsi128_si256(coeff[k]);
    }
  }
  __m256i wide_coeff[kTaps / 2];
#endif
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

template <int kTaps, typename Out>
void Copy(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h, const int8_t*,
          const int8_t*) {
  constexpr int kHalf = kTaps / 2 - 1;
  for (int j = 0; j < h; ++j) {
    const uint8_t* s = src + (j + kHalf) * stride + kHalf;
    Out* d = dst + j * dst_stride;
    if constexpr (std::is_same_v<Out, uint8_t>) {
      std::memcpy(d, s, static_cast<size_t>(w));
    } else {
      int i = 0;
      for (; i + 8 <= w; i += 8) Store16x8(d + i, _mm_slli_epi16(Load8(s + i), 6));
      for (; i < w; ++i) d[i] = static_cast<int16_t>(s[i] << 6);
    }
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
#if defined(__AVX2__)
    for (; i + 16 <= w; i += 16) Put16(d + i, pairs.Filter2(s + i, s + i + 8, i + 25 - kTaps > w));
#endif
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

template <int kTaps, typename Out>
void Horizontal(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h,
                const int8_t* cx, const int8_t*) {
  constexpr int kHalf = kTaps / 2 - 1;
  const HorizontalRow<kTaps> row(cx, w);
  int j = 0;
#if defined(__SSSE3__)
  // Rows of four two at a time: the rows of the block's lower margin follow the last one, so an 8-byte
  // load of any row stays inside the source.
  if constexpr (kTaps == 4)
    if (w == 4)
      for (; j + 2 <= h; j += 2) {
        const uint8_t* s = src + (j + kHalf) * stride;
        const __m128i v = row.pairs.FilterTwoRows4(s, s + stride);
        Put4(dst + j * dst_stride, v);
        Put4(dst + (j + 1) * dst_stride, _mm_unpackhi_epi64(v, v));
      }
  // Rows of whole groups of 8 from forward 16-byte loads: every row of the block has the rows of its lower
  // margin after it, so the loads stay inside the source once the stride covers the `beyond` bytes the
  // last one reads past the row's own.
  if ((w & 7) == 0 && stride >= 9 - kTaps) {
#if defined(__AVX2__)
    if (w == 8)
      for (; j + 2 <= h; j += 2) {
        const uint8_t* s = src + (j + kHalf) * stride;
        const __m256i v = row.pairs.Filter2(s, s + stride, false);
        Put8(dst + j * dst_stride, _mm256_castsi256_si128(v));
        Put8(dst + (j + 1) * dst_stride, _mm256_extracti128_si256(v, 1));
      }
#endif
    for (; j < h; ++j) {
      const uint8_t* s = src + (j + kHalf) * stride;
      Out* d = dst + j * dst_stride;
      int i = 0;
#if defined(__AVX2__)
      for (; i + 16 <= w; i += 16) Put16(d + i, row.pairs.Filter2(s + i, s + i + 8, false));
#endif
      for (; i < w; i += 8) Put8(d + i, row.pairs.Filter(s + i));
    }
  }
#endif
  for (; j < h; ++j) row(src + (j + kHalf) * stride, dst + j * dst_stride, w);
}

#if defined(__SSSE3__)
// The vertical filter multiplies byte pairs of two rows at a time, as the horizontal one does, and walks
// down each group of columns keeping the rows it has loaded: one load a row.
template <int kTaps>
struct VerticalPairs {
  explicit VerticalPairs(const int8_t* c) { BytePairCoeffs<kTaps>(c, pair); }
  // Columns 0 to 7 of the sums over rows[0 .. kTaps - 1] (the low eight bytes of each), and with kHigh
  // columns 8 to 15 too.
  template <bool kHigh>
  void Sum(const __m128i* rows, __m128i& lo, __m128i& hi) const {
    lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(rows[0], rows[1]), pair[0]);
    if (kHigh) hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(rows[0], rows[1]), pair[0]);
#pragma GCC unroll 4
    for (int k = 2; k < kTaps; k += 2) {
      lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(rows[k], rows[k + 1]), pair[k / 2]));
      if (kHigh) hi = _mm_add_epi16(hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(rows[k], rows[k + 1]), pair[k / 2]));
    }
  }
  __m128i pair[kTaps / 2];
};

// One group of 16, 8 or 4 columns down the whole block.
template <int kTaps, int kColumns, typename Out>
inline void VerticalColumns(const uint8_t* s, ptrdiff_t stride, Out* d, DstStride<Out> dst_stride, int h,
                            const VerticalPairs<kTaps>& pairs) {
  const auto load = [&](int r) {
    const uint8_t* p = s + r * stride;
    if (kColumns == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (kColumns == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  };
  // The rows stay in registers only when every loop over them is unrolled.
  __m128i rows[kTaps];
#pragma GCC unroll 8
  for (int k = 0; k < kTaps - 1; ++k) rows[k] = load(k);
  for (int j = 0; j < h; ++j) {
    rows[kTaps - 1] = load(j + kTaps - 1);
    __m128i lo, hi;
    pairs.template Sum<kColumns == 16>(rows, lo, hi);
    Out* out = d + j * dst_stride;
    if (kColumns == 4) {
      Put4(out, lo);
    } else if (kColumns == 8 || std::is_same_v<Out, int16_t>) {
      Put8(out, lo);
      if (kColumns == 16) Put8(out + 8, hi);
    } else {
      const __m128i round = _mm_set1_epi16(32);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(lo, round), 6),
                                                                         _mm_srai_epi16(_mm_adds_epi16(hi, round), 6)));
    }
#pragma GCC unroll 8
    for (int k = 0; k < kTaps - 1; ++k) rows[k] = rows[k + 1];
  }
}

#if defined(__AVX2__)
// One group of 16 or 8 columns down the whole block, two output rows at a time: every register holds
// source rows m and m + 1 in its two lanes, so that the byte pairs of lane 0 make row j and those of
// lane 1 row j + 1. Each group reads its own columns of the source rows only.
template <int kTaps, int kColumns, typename Out>
inline void VerticalTwoRows(const uint8_t* s, ptrdiff_t stride, Out* d, DstStride<Out> dst_stride, int h,
                            const __m256i* pair) {
  const auto load = [&](int r) {
    const uint8_t* p = s + r * stride;
    return kColumns == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                          : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  };
  const auto rows = [&](int r) { return _mm256_inserti128_si256(_mm256_castsi128_si256(load(r)), load(r + 1), 1); };
  // q[k] holds rows j + k and j + k + 1; the loops over it are unrolled, so that it stays in registers.
  __m256i q[kTaps];
#pragma GCC unroll 8
  for (int k = 0; k < kTaps - 2; ++k) q[k] = rows(k);
  for (int j = 0; j < h; j += 2) {
    q[kTaps - 2] = rows(j + kTaps - 2);
    q[kTaps - 1] = rows(j + kTaps - 1);
    __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(q[0], q[1]), pair[0]);
    __m256i hi = kColumns == 16 ? _mm256_maddubs_epi16(_mm256_unpackhi_epi8(q[0], q[1]), pair[0]) : lo;
#pragma GCC unroll 4
    for (int k = 2; k < kTaps; k += 2) {
      lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(q[k], q[k + 1]), pair[k / 2]));
      if (kColumns == 16)
        hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(q[k], q[k + 1]), pair[k / 2]));
    }
    Out* row0 = d + j * dst_stride;
    Out* row1 = row0 + dst_stride;
    if constexpr (std::is_same_v<Out, uint8_t>) {
      const __m256i round = _mm256_set1_epi16(32);
      const __m256i a = _mm256_srai_epi16(_mm256_adds_epi16(lo, round), 6);
      const __m256i b = kColumns == 16 ? _mm256_srai_epi16(_mm256_adds_epi16(hi, round), 6) : a;
      const __m256i bytes = _mm256_packus_epi16(a, b);
      if (kColumns == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row1), _mm256_extracti128_si256(bytes, 1));
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm256_extracti128_si256(bytes, 1));
      }
    } else if (kColumns == 16) {
      Put16(row0, _mm256_permute2x128_si256(lo, hi, 0x20));
      Put16(row1, _mm256_permute2x128_si256(lo, hi, 0x31));
    } else {
      Put8(row0, _mm256_castsi256_si128(lo));
      Put8(row1, _mm256_extracti128_si256(lo, 1));
    }
#pragma GCC unroll 8
    for (int k = 0; k < kTaps - 2; ++k) q[k] = q[k + 2];
  }
}
#endif

template <int kTaps, typename Out>
void Vertical(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h, const int8_t*,
              const int8_t* cy) {
  constexpr int kHalf = kTaps / 2 - 1;
  const VerticalPairs<kTaps> pairs(cy);
  const uint8_t* s = src + kHalf;
  int i = 0;
#if defined(__AVX2__)
  if ((h & 1) == 0 && w >= 8) {
    __m256i wide[kTaps / 2];
    WideBytePairCoeffs<kTaps>(cy, wide);
    for (; i + 16 <= w; i += 16) VerticalTwoRows<kTaps, 16, Out>(s + i, stride, dst + i, dst_stride, h, wide);
    for (; i + 8 <= w; i += 8) VerticalTwoRows<kTaps, 8, Out>(s + i, stride, dst + i, dst_stride, h, wide);
  }
#endif
  for (; i + 16 <= w; i += 16) VerticalColumns<kTaps, 16, Out>(s + i, stride, dst + i, dst_stride, h, pairs);
  for (; i + 8 <= w; i += 8) VerticalColumns<kTaps, 8, Out>(s + i, stride, dst + i, dst_stride, h, pairs);
  for (; i + 4 <= w; i += 4) VerticalColumns<kTaps, 4, Out>(s + i, stride, dst + i, dst_stride, h, pairs);
  if (i < w) {
    __m128i c[kTaps];
    Broadcast<kTaps>(cy, c);
    for (int j = 0; j < h; ++j) FilterRow<kTaps>(s + j * stride + i, stride, dst + j * dst_stride + i, w - i, c, cy);
  }
}
#else
template <int kTaps, typename Out>
void Vertical(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h, const int8_t*,
              const int8_t* cy) {
  constexpr int kHalf = kTaps / 2 - 1;
  __m128i c[kTaps];
  Broadcast<kTaps>(cy, c);
  for (int j = 0; j < h; ++j) FilterRow<kTaps>(src + j * stride + kHalf, stride, dst + j * dst_stride, w, c, cy);
}
#endif

// The vertical filter of the intermediate rows with two output rows in one register: `p` holds rows
// r, r + 1, ... of 4 columns each, contiguous, and the result is rows r and r + 1 of the output.
template <int kTaps>
inline __m128i TwoRowsOf4(const int16_t* p, const __m128i* pairs) {
  return Taps16<kTaps>(p, 4, pairs);
}

#if defined(__AVX2__)
// The vertical filter over 16-bit rows `stride` apart in 256 bits: row r and r + 1 in the two lanes
// (stride 8: one output row of 8 columns a lane; stride 4: two output rows of 4 columns a lane).
template <int kTaps>
inline __m256i WideTaps16(const int16_t* p, int stride, const __m256i* pairs) {
  __m256i lo = _mm256_setzero_si256();
  __m256i hi = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int k = 0; k < kTaps; k += 2) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k * stride));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + (k + 1) * stride));
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairs[k / 2]));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairs[k / 2]));
  }
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 6), _mm256_srai_epi32(hi, 6));
}
#endif

template <typename Out>
inline void StoreTail16(Out* d, __m128i v, int n) {
  if (n == 4) {
    Put4(d, v);
  } else if (n == 2) {
    Put2(d, v);
  } else if (n == 6) {
    Put4(d, v);
    Put2(d + 4, _mm_srli_si128(v, 8));
  } else {
    alignas(16) int16_t last[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), v);
    if constexpr (std::is_same_v<Out, int16_t>)
      std::memcpy(d, last, static_cast<size_t>(n) * sizeof(int16_t));
    else
      for (int i = 0; i < n; ++i) Put1(d + i, last[i]);
  }
}

#if defined(__AVX2__)
// The coefficients of both stages in 256 bits, made with a few shuffles of the two coefficient rows: the
// byte pairs of the horizontal stage for maddubs and the 16-bit pairs of the vertical stage for madd.
template <int kTaps>
struct WideFilters {
  WideFilters(const int8_t* cx, const int8_t* cy) {
    WideBytePairCoeffs<kTaps>(cx, h);
    const __m256i wy = _mm256_broadcastsi128_si256(_mm_cvtepi8_epi16(LoadCoeffs<kTaps>(cy)));
    v[0] = _mm256_shuffle_epi32(wy, 0x00);
    v[1] = _mm256_shuffle_epi32(wy, 0x55);
    if constexpr (kTaps == 8) {
      v[2] = _mm256_shuffle_epi32(wy, 0xaa);
      v[3] = _mm256_shuffle_epi32(wy, 0xff);
    }
  }
  __m256i Horizontal(__m256i s, const int8_t (*order)[32]) const {
    const __m256i* o = reinterpret_cast<const __m256i*>(order);
    __m256i sum = _mm256_maddubs_epi16(_mm256_shuffle_epi8(s, o[0]), h[0]);
#pragma GCC unroll 4
    for (int k = 1; k < kTaps / 2; ++k)
      sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(_mm256_shuffle_epi8(s, o[k]), h[k]));
    return sum;
  }
  // 16 columns of one row from exactly its 16 + kTaps - 1 bytes at `s`: the high 8 from the load that
  // ends at the last of them.
  __m256i Row16(const uint8_t* s) const {
    constexpr int kBack = BytePairs<kTaps>::kBack;
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 - kBack)), 1);
    return Horizontal(v, BytePairs<kTaps>::kOrders.wide_end);
  }
  // 8 columns of the rows at `a` and `b` in the two lanes, from 16-byte loads; with `b_last` the load of
  // `b` ends at the last byte its columns need, so that it reads nothing past them.
  __m256i Rows8(const uint8_t* a, const uint8_t* b, bool b_last) const {
    constexpr int kBack = BytePairs<kTaps>::kBack;
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b_last ? b - kBack : b)), 1);
    return Horizontal(v, b_last ? BytePairs<kTaps>::kOrders.wide_end : BytePairs<kTaps>::kOrders.wide);
  }
  // The same for rows of 6 columns of the 4-tap filter, which need 9 bytes: the last row's load ends 7
  // bytes further on than a forward one would, and its shuffles wrap into columns 6 and 7, which are
  // never stored.
  __m256i Rows6Last(const uint8_t* a, const uint8_t* b) const {
    static_assert(kTaps == 4);
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b - 7)), 1);
    return Horizontal(v, kSixEnd.bytes);
  }
  struct SixEnd {
    alignas(32) int8_t bytes[2][32];
  };
  static constexpr SixEnd MakeSixEnd() {
    SixEnd t{};
    for (int k = 0; k < 2; ++k)
      for (int x = 0; x < 8; ++x)
        for (int b = 0; b < 2; ++b) {
          const int sample = x + 2 * k + b;
          t.bytes[k][2 * x + b] = static_cast<int8_t>(sample);
          t.bytes[k][16 + 2 * x + b] = static_cast<int8_t>((sample + 7) & 15);
        }
    return t;
  }
  static constexpr SixEnd kSixEnd = MakeSixEnd();
  // 4 columns of the 8-tap filter for the rows at `a` and `b` in the low halves of the two lanes. A row
  // needs 11 bytes; with `b_last` the load of `b` ends at its last one.
  __m256i Rows4(const uint8_t* a, const uint8_t* b, bool b_last) const {
    static_assert(kTaps == 8);
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b_last ? b - 5 : b)), 1);
    const __m256i* order = reinterpret_cast<const __m256i*>(b_last ? kQuadOrders.end : kQuadOrders.start);
    // Tap pairs 0 and 1 in the two halves of a lane, then pairs 2 and 3; the halves are added last.
    const __m256i sum =
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[0]), _mm256_unpacklo_epi64(h[0], h[1])),
                         _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, order[1]), _mm256_unpacklo_epi64(h[2], h[3])));
    return _mm256_add_epi16(sum, _mm256_srli_si256(sum, 8));
  }
  struct QuadOrders {
    alignas(32) int8_t start[2][32];
    alignas(32) int8_t end[2][32];
  };
  static constexpr QuadOrders MakeQuadOrders() {
    QuadOrders q{};
    for (int n = 0; n < 2; ++n)
      for (int lane = 0; lane < 2; ++lane)
        for (int half = 0; half < 2; ++half)
          for (int x = 0; x < 4; ++x)
            for (int b = 0; b < 2; ++b) {
              const int i = 16 * lane + 8 * half + 2 * x + b;
              const int sample = x + 2 * (2 * n + half) + b;
              q.start[n][i] = static_cast<int8_t>(sample);
              q.end[n][i] = static_cast<int8_t>(sample + (lane == 1 ? 5 : 0));
            }
    return q;
  }
  static constexpr QuadOrders kQuadOrders = MakeQuadOrders();
  __m256i h[kTaps / 2];
  __m256i v[kTaps / 2];
};

// Two-dimensional filtering of blocks 8 or a multiple of 16 columns wide and an even number of rows high,
// 6 wide with 4 taps, or 4 columns wide and a multiple of 4 high with 8 taps, with the set-up of both stages made once
// from the coefficients and no scalar tail.
template <int kTaps, typename Out>
void BothWide(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h, const int8_t* cx,
              const int8_t* cy) {
  const WideFilters<kTaps> f(cx, cy);
  const int rows = h + kTaps - 1;
  alignas(32) int16_t temp[(64 + 7) * 64];
  if (w == 8 || (kTaps == 4 && w == 6)) {
    // Rows of 8 columns packed one after the other, so that 16 columns of `temp` from row m are rows m and
    // m + 1: the two lanes of one vertical sum. The forward 16-byte load of a row reads into the next one;
    // the last row's load ends at its own last sample instead (it has a row before it). Blocks of 6
    // columns filter 8 and store 6.
    int r = 0;
    for (; r + 2 < rows; r += 2)
      _mm256_store_si256(reinterpret_cast<__m256i*>(temp + r * 8),
                         f.Rows8(src + r * stride, src + (r + 1) * stride, false));
    if (r + 2 > rows) --r;  // an odd count: the last pair takes its upper row again
    __m256i last;
    if constexpr (kTaps == 4)
      last = w == 6 ? f.Rows6Last(src + r * stride, src + (r + 1) * stride)
                    : f.Rows8(src + r * stride, src + (r + 1) * stride, true);
    else
      last = f.Rows8(src + r * stride, src + (r + 1) * stride, true);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(temp + r * 8), last);
    for (int j = 0; j < h; j += 2) {
      const __m256i v = WideTaps16<kTaps>(temp + j * 8, 8, f.v);
      if (w == 8) {
        Put8(dst + j * dst_stride, _mm256_castsi256_si128(v));
        Put8(dst + (j + 1) * dst_stride, _mm256_extracti128_si256(v, 1));
      } else {
        StoreTail16(dst + j * dst_stride, _mm256_castsi256_si128(v), 6);
        StoreTail16(dst + (j + 1) * dst_stride, _mm256_extracti128_si256(v, 1), 6);
      }
    }
    return;
  }
  if constexpr (kTaps == 8) {
    if (w == 4) {
      // Rows of 4 columns packed likewise: 16 columns of `temp` from row m are rows m to m + 3, and each
      // vertical sum makes four output rows.
      const auto put = [&](int r, __m256i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(temp + r * 4),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(v, 0x08)));
      };
      int r = 0;
      for (; r + 2 < rows; r += 2) put(r, f.Rows4(src + r * stride, src + (r + 1) * stride, false));
      if (r + 2 > rows) --r;
      put(r, f.Rows4(src + r * stride, src + (r + 1) * stride, true));
      for (int j = 0; j < h; j += 4) {
        const __m256i v = WideTaps16<kTaps>(temp + j * 4, 4, f.v);
        const __m128i v01 = _mm256_castsi256_si128(v);
        const __m128i v23 = _mm256_extracti128_si256(v, 1);
        Put4(dst + j * dst_stride, v01);
        Put4(dst + (j + 1) * dst_stride, _mm_unpackhi_epi64(v01, v01));
        Put4(dst + (j + 2) * dst_stride, v23);
        Put4(dst + (j + 3) * dst_stride, _mm_unpackhi_epi64(v23, v23));
      }
      return;
    }
  }
  // Wider blocks keep each intermediate row interleaved with the next, as the vertical stage multiplies
  // them: entry r of a group of 16 columns is the low and high unpacks of rows r and r + 1, so that each
  // tap pair of an output row is one madd of a stored vector, and each row is unpacked once, not once
  // for every output row it serves.
  alignas(32) int16_t pairs[(64 + 6) * 64 * 2];
  const int entry = 2 * w;  // int16 values an entry holds over all the groups
  for (int i = 0; i < w; i += 16) {
    __m256i prev = f.Row16(src + i);
    for (int r = 1; r < rows; ++r) {
      const __m256i cur = f.Row16(src + r * stride + i);
      int16_t* e = pairs + (r - 1) * entry + 2 * i;
      _mm256_store_si256(reinterpret_cast<__m256i*>(e), _mm256_unpacklo_epi16(prev, cur));
      _mm256_store_si256(reinterpret_cast<__m256i*>(e + 16), _mm256_unpackhi_epi16(prev, cur));
      prev = cur;
    }
  }
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; i += 16) {
      const int16_t* e = pairs + j * entry + 2 * i;
      __m256i lo = _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(e)), f.v[0]);
      __m256i hi = _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(e + 16)), f.v[0]);
#pragma GCC unroll 4
      for (int k = 1; k < kTaps / 2; ++k) {
        const int16_t* ek = e + 2 * k * entry;
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(ek)), f.v[k]));
        hi = _mm256_add_epi32(hi,
                              _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(ek + 16)), f.v[k]));
      }
      Put16(dst + j * dst_stride + i, _mm256_packs_epi32(_mm256_srai_epi32(lo, 6), _mm256_srai_epi32(hi, 6)));
    }
}
#endif

template <int kTaps, typename Out>
void Both(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h, const int8_t* cx,
          const int8_t* cy) {
#if defined(__AVX2__)
  if ((w == 8 || (w & 15) == 0 || (kTaps == 8 && w == 4 && (h & 3) == 0) || (kTaps == 4 && w == 6)) && (h & 1) == 0) {
    BothWide<kTaps, Out>(src, stride, dst, dst_stride, w, h, cx, cy);
    return;
  }
#endif
  // The intermediate rows are a multiple of 8 columns wide, so that the second stage can always load 8;
  // rows of 4 columns are packed, two to a vector. The columns beyond w are never stored: the filters
  // work column by column.
  alignas(32) int16_t temp[(64 + 7) * 72];
  const int tw = kTaps == 4 && w == 4 ? 4 : (w + 7) & ~7;
  const int rows = h + kTaps - 1;
  const HorizontalRow<kTaps> row(cx, w);
  int r = 0;
#if defined(__SSSE3__)
  if (tw >= 8) {
    // Whole intermediate rows, groups of 8 columns from forward 16-byte loads, for the rows after which
    // the source goes on far enough for the last load: `beyond` bytes past the row's own.
    const int beyond = tw + 8 - (w + kTaps - 1);
    int whole = rows;
    if (beyond > 0) whole -= stride >= beyond ? 1 : static_cast<int>((beyond + stride - 1) / stride);
#if defined(__AVX2__)
    if (tw == 8)
      for (; r + 2 <= whole; r += 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(temp + r * 8),
                            row.pairs.Filter2(src + r * stride, src + (r + 1) * stride, false));
#endif
    for (; r < whole; ++r) {
      const uint8_t* s = src + r * stride;
      int16_t* t = temp + r * tw;
      int i = 0;
#if defined(__AVX2__)
      for (; i + 16 <= tw; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i), row.pairs.Filter2(s + i, s + i + 8, false));
#endif
      for (; i < tw; i += 8) Store16x8(t + i, row.pairs.Filter(s + i));
    }
  }
#endif
#if defined(__SSSE3__)
  // Rows of four likewise, into consecutive rows of the packed intermediate.
  if constexpr (kTaps == 4)
    if (w == 4)
      for (; r + 2 < rows; r += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(temp + r * 4),
                         row.pairs.FilterTwoRows4(src + r * stride, src + (r + 1) * stride));
#endif
  for (; r < rows; ++r) {
    row(src + r * stride, temp + r * tw, w);
    // Zero the unused columns; the store may run into the next row, which is written after it.
    if (w < tw) _mm_storeu_si128(reinterpret_cast<__m128i*>(temp + r * tw + w), _mm_setzero_si128());
  }
  __m128i pairs[kTaps / 2];
  Pairs<kTaps>(cy, pairs);
#if defined(__AVX2__)
  __m256i wide_pairs[kTaps / 2];
  for (int k = 0; k < kTaps / 2; ++k) wide_pairs[k] = _mm256_broadcastsi128_si256(pairs[k]);
#endif
  int j = 0;
  if (tw == 4) {
#if defined(__AVX2__)
    for (; j + 4 <= h; j += 4) {
      const __m256i v = WideTaps16<kTaps>(temp + j * 4, 4, wide_pairs);
      const __m128i v01 = _mm256_castsi256_si128(v);
      const __m128i v23 = _mm256_extracti128_si256(v, 1);
      Put4(dst + j * dst_stride, v01);
      Put4(dst + (j + 1) * dst_stride, _mm_unpackhi_epi64(v01, v01));
      Put4(dst + (j + 2) * dst_stride, v23);
      Put4(dst + (j + 3) * dst_stride, _mm_unpackhi_epi64(v23, v23));
    }
#endif
    for (; j + 2 <= h; j += 2) {
      const __m128i v = TwoRowsOf4<kTaps>(temp + j * 4, pairs);
      Put4(dst + j * dst_stride, v);
      Put4(dst + (j + 1) * dst_stride, _mm_unpackhi_epi64(v, v));
    }
    for (; j < h; ++j)
      for (int i = 0; i < 4; ++i) {
        int sum = 0;
        for (int k = 0; k < kTaps; ++k) sum += cy[k] * temp[(j + k) * 4 + i];
        Put1(dst + j * dst_stride + i, sum >> 6);
      }
    return;
  }
#if defined(__AVX2__)
  if (tw == 8)
    for (; j + 2 <= h; j += 2) {
      const __m256i v = WideTaps16<kTaps>(temp + j * 8, 8, wide_pairs);
      if (w == 8) {
        Put8(dst + j * dst_stride, _mm256_castsi256_si128(v));
        Put8(dst + (j + 1) * dst_stride, _mm256_extracti128_si256(v, 1));
      } else {
        StoreTail16(dst + j * dst_stride, _mm256_castsi256_si128(v), w);
        StoreTail16(dst + (j + 1) * dst_stride, _mm256_extracti128_si256(v, 1), w);
      }
    }
#endif
  for (; j < h; ++j) {
    Out* d = dst + j * dst_stride;
    int i = 0;
#if defined(__AVX2__)
    // The in-lane unpacks and packs leave the 16 columns in order; a group that ends beyond w (widths 12
    // and 24) stores only its first columns.
    for (; i + 16 <= tw; i += 16) {
      const __m256i v = WideTaps16<kTaps>(temp + j * tw + i, tw, wide_pairs);
      if (i + 16 <= w) {
        Put16(d + i, v);
      } else {
        Put8(d + i, _mm256_castsi256_si128(v));
        if (i + 8 < w) StoreTail16(d + i + 8, _mm256_extracti128_si256(v, 1), w - i - 8);
        i = w;
        break;
      }
    }
#endif
    for (; i + 8 <= w; i += 8) Put8(d + i, Taps16<kTaps>(temp + j * tw + i, tw, pairs));
    if (i < w) StoreTail16(d + i, Taps16<kTaps>(temp + j * tw + i, tw, pairs), w - i);
  }
}

// Both chroma planes' blocks of 4 or 8 columns side by side in one intermediate of 8 or 16 columns, so
// that each vector of the two passes serves both planes. Other widths take a call for each plane.
void BothPair(const uint8_t* src_cb, const uint8_t* src_cr, ptrdiff_t stride, uint8_t* dst_cb, uint8_t* dst_cr,
              ptrdiff_t dst_stride, int w, int h, const int8_t* cx, const int8_t* cy) {
#if defined(__SSSE3__)
  if (w == 2) {
    // Rows of Cb 0, 1 and Cr 0, 1, packed two rows to a vector as for blocks of four.
    alignas(32) int16_t temp[(32 + 3) * 4 + 8];
    const int rows = h + 3;
    const BytePairs<4> pairs(cx);
    int r = 0;
    // 8-byte loads of a row's 5 bytes stay inside the plane above its last row.
    for (; r < rows - 1; ++r)
      Store16x4(temp + r * 4, _mm_shuffle_epi32(pairs.FilterTwoRows4(src_cb + r * stride, src_cr + r * stride), 0xd8));
    // The last row from the four columns that end at its last byte.
    const __m128i cb = _mm_srli_si128(pairs.FilterQuad(src_cb + r * stride - 2), 4);
    const __m128i cr = _mm_srli_si128(pairs.FilterQuad(src_cr + r * stride - 2), 4);
    Store16x4(temp + r * 4, _mm_unpacklo_epi32(cb, cr));
    __m128i vp[2];
    Pairs<4>(cy, vp);
    const auto put = [&](int j, __m128i v) {
      Put2(dst_cb + j * dst_stride, v);
      Put2(dst_cr + j * dst_stride, _mm_srli_si128(v, 4));
    };
    int j = 0;
#if defined(__AVX2__)
    const __m256i wide[2] = {_mm256_broadcastsi128_si256(vp[0]), _mm256_broadcastsi128_si256(vp[1])};
    for (; j + 4 <= h; j += 4) {
      const __m256i v = WideTaps16<4>(temp + j * 4, 4, wide);
      const __m128i v01 = _mm256_castsi256_si128(v);
      const __m128i v23 = _mm256_extracti128_si256(v, 1);
      put(j, v01);
      put(j + 1, _mm_srli_si128(v01, 8));
      put(j + 2, v23);
      put(j + 3, _mm_srli_si128(v23, 8));
    }
#endif
    for (; j + 2 <= h; j += 2) {
      const __m128i v = TwoRowsOf4<4>(temp + j * 4, vp);
      put(j, v);
      put(j + 1, _mm_srli_si128(v, 8));
    }
    if (j < h) put(j, Taps16<4>(temp + j * 4, 4, vp));
    return;
  }
  if (w == 4 || w == 8) {
    alignas(32) int16_t temp[(32 + 3) * 16];
    const int rows = h + 3;
    const BytePairs<4> pairs(cx);
    // Every row but the last loads 8 (or 16) bytes of its w + 3: the plane's next row follows within them.
    int r = 0;
    for (; r < rows - 1; ++r) {
      const uint8_t* a = src_cb + r * stride;
      const uint8_t* b = src_cr + r * stride;
      if (w == 4) {
        Store16x8(temp + r * 8, pairs.FilterTwoRows4(a, b));
      } else {
#if defined(__AVX2__)
        _mm256_store_si256(reinterpret_cast<__m256i*>(temp + r * 16), pairs.Filter2(a, b, false));
#else
        Store16x8(temp + r * 16, pairs.Filter(a));
        Store16x8(temp + r * 16 + 8, pairs.Filter(b));
#endif
      }
    }
    // The last row reads its own bytes only; the backward load of 8 columns starts in the row above.
    const uint8_t* a = src_cb + r * stride;
    const uint8_t* b = src_cr + r * stride;
    if (w == 4) {
      Store16x8(temp + r * 8, _mm_unpacklo_epi64(pairs.FilterQuad(a), pairs.FilterQuad(b)));
    } else {
      Store16x8(temp + r * 16, pairs.FilterEnd(a));
      Store16x8(temp + r * 16 + 8, pairs.FilterEnd(b));
    }
    __m128i vp[2];
    Pairs<4>(cy, vp);
#if defined(__AVX2__)
    const __m256i wide[2] = {_mm256_broadcastsi128_si256(vp[0]), _mm256_broadcastsi128_si256(vp[1])};
#endif
    int j = 0;
    if (w == 4) {
#if defined(__AVX2__)
      // Rows j and j + 1 in the two lanes, each Cb then Cr.
      // Both rows rounded at once: each lane's bytes are its row's Cb samples, then its Cr samples.
      for (; j + 2 <= h; j += 2) {
        const __m256i r =
            _mm256_srai_epi16(_mm256_adds_epi16(WideTaps16<4>(temp + j * 8, 8, wide), _mm256_set1_epi16(32)), 6);
        const __m256i bytes = _mm256_packus_epi16(r, r);
        const __m128i lo = _mm256_castsi256_si128(bytes);
        const __m128i hi = _mm256_extracti128_si256(bytes, 1);
        Store8x4(dst_cb + j * dst_stride, lo);
        Store8x4(dst_cr + j * dst_stride, _mm_srli_si128(lo, 4));
        Store8x4(dst_cb + (j + 1) * dst_stride, hi);
        Store8x4(dst_cr + (j + 1) * dst_stride, _mm_srli_si128(hi, 4));
      }
#endif
      for (; j < h; ++j) {
        const __m128i v = Taps16<4>(temp + j * 8, 8, vp);
        Put4(dst_cb + j * dst_stride, v);
        Put4(dst_cr + j * dst_stride, _mm_srli_si128(v, 8));
      }
    } else {
      for (; j < h; ++j) {
#if defined(__AVX2__)
        // Cb's row in the low lane and Cr's in the high one, rounded at once.
        const __m256i r =
            _mm256_srai_epi16(_mm256_adds_epi16(WideTaps16<4>(temp + j * 16, 16, wide), _mm256_set1_epi16(32)), 6);
        const __m256i bytes = _mm256_packus_epi16(r, r);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_cb + j * dst_stride), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_cr + j * dst_stride), _mm256_extracti128_si256(bytes, 1));
#else
        Put8(dst_cb + j * dst_stride, Taps16<4>(temp + j * 16, 16, vp));
        Put8(dst_cr + j * dst_stride, Taps16<4>(temp + j * 16 + 8, 16, vp));
#endif
      }
    }
    return;
  }
#endif
  Both<4, uint8_t>(src_cb, stride, dst_cb, dst_stride, w, h, cx, cy);
  Both<4, uint8_t>(src_cr, stride, dst_cr, dst_stride, w, h, cx, cy);
}

// Two rows of four: the low and high halves of one register.
inline __m128i LoadTwoRows4(const int16_t* a, const int16_t* b) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}
inline void StoreTwoRows4(uint8_t* a, uint8_t* b, __m128i bytes) {
  Store8x4(a, bytes);
  Store8x4(b, _mm_srli_si128(bytes, 4));
}

#if defined(__AVX2__)
// (v + 32) >> 6 of 16 predictions, as the 16 bytes of one register.
inline __m128i Round16(__m256i v) {
  const __m256i r = _mm256_srai_epi16(_mm256_adds_epi16(v, _mm256_set1_epi16(32)), 6);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0x08));
}
#endif

void StoreUni(const int16_t* src, int src_stride, uint8_t* dst, ptrdiff_t dst_stride, int w, int h) {
  const __m128i round = _mm_set1_epi16(32);
  int j = 0;
#if defined(__AVX2__)
  // Sixteen columns a row, or two rows of eight.
  if (w >= 16 && (w & 15) == 0) {
    for (; j < h; ++j)
      for (int i = 0; i < w; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j * dst_stride + i),
                         Round16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j * src_stride + i))));
    return;
  }
  if (w == 8)
    for (; j + 2 <= h; j += 2) {
      const int16_t* s = src + j * src_stride;
      const __m128i v =
          Round16(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + src_stride)), 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j * dst_stride), v);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (j + 1) * dst_stride), _mm_unpackhi_epi64(v, v));
    }
#endif
  if (w == 4)
    for (; j + 2 <= h; j += 2) {
      const int16_t* s = src + j * src_stride;
      const __m128i v = _mm_srai_epi16(_mm_adds_epi16(LoadTwoRows4(s, s + src_stride), round), 6);
      StoreTwoRows4(dst + j * dst_stride, dst + (j + 1) * dst_stride, _mm_packus_epi16(v, v));
    }
  for (; j < h; ++j) {
    const int16_t* s = src + j * src_stride;
    uint8_t* d = dst + j * dst_stride;
    int i = 0;
    for (; i + 8 <= w; i += 8) {
      const __m128i v =
          _mm_srai_epi16(_mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), round), 6);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(v, v));
    }
    for (; i + 4 <= w; i += 4) {
      const __m128i v =
          _mm_srai_epi16(_mm_adds_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i)), round), 6);
      Store8x4(d + i, _mm_packus_epi16(v, v));
    }
    for (; i + 2 <= w; i += 2) {
      int32_t two;
      std::memcpy(&two, s + i, 4);
      const __m128i v = _mm_srai_epi16(_mm_adds_epi16(_mm_cvtsi32_si128(two), round), 6);
      const uint16_t bytes = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
      std::memcpy(d + i, &bytes, 2);
    }
    for (; i < w; ++i) d[i] = static_cast<uint8_t>(v::Clamp((s[i] + 32) >> 6, 0, 255));
  }
}

// (a + b + 64) >> 7 of eight predictions, in 32 bits: two 14-bit predictions can exceed 16 bits.
inline __m128i Average8(__m128i va, __m128i vb) {
  const __m128i round = _mm_set1_epi32(64);
  const __m128i sa_lo = _mm_srai_epi32(_mm_unpacklo_epi16(va, va), 16);
  const __m128i sa_hi = _mm_srai_epi32(_mm_unpackhi_epi16(va, va), 16);
  const __m128i sb_lo = _mm_srai_epi32(_mm_unpacklo_epi16(vb, vb), 16);
  const __m128i sb_hi = _mm_srai_epi32(_mm_unpackhi_epi16(vb, vb), 16);
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(sa_lo, sb_lo), round), 7);
  const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(sa_hi, sb_hi), round), 7);
  const __m128i v = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(v, v);
}

void StoreBi(const int16_t* a, const int16_t* b, int src_stride, uint8_t* dst, ptrdiff_t dst_stride, int w, int h) {
  const __m128i round = _mm_set1_epi32(64);
  int j = 0;
  if (w == 4)
    for (; j + 2 <= h; j += 2) {
      const int16_t* pa = a + j * src_stride;
      const int16_t* pb = b + j * src_stride;
      StoreTwoRows4(dst + j * dst_stride, dst + (j + 1) * dst_stride,
                    Average8(LoadTwoRows4(pa, pa + src_stride), LoadTwoRows4(pb, pb + src_stride)));
    }
  for (; j < h; ++j) {
    const int16_t* pa = a + j * src_stride;
    const int16_t* pb = b + j * src_stride;
    uint8_t* d = dst + j * dst_stride;
    int i = 0;
    for (; i + 8 <= w; i += 8)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i),
                       Average8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + i)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i))));
    for (; i + 4 <= w; i += 4) {
      const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa + i));
      const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb + i));
      const __m128i sa = _mm_srai_epi32(_mm_unpacklo_epi16(va, va), 16);
      const __m128i sb = _mm_srai_epi32(_mm_unpacklo_epi16(vb, vb), 16);
      const __m128i v = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(sa, sb), round), 7);
      const __m128i p16 = _mm_packs_epi32(v, v);
      Store8x4(d + i, _mm_packus_epi16(p16, p16));
    }
    for (; i < w; ++i) d[i] = static_cast<uint8_t>(v::Clamp((pa[i] + pb[i] + 64) >> 7, 0, 255));
  }
}

}  // namespace

template <int kTaps>
void InstallMc(InterpolateFn* to14, InterpolateUniFn* to8) {
  to14[kMcCopy] = &Copy<kTaps, int16_t>;
  to14[kMcHorizontal] = &Horizontal<kTaps, int16_t>;
  to14[kMcVertical] = &Vertical<kTaps, int16_t>;
  to14[kMcBoth] = &Both<kTaps, int16_t>;
  to8[kMcCopy] = &Copy<kTaps, uint8_t>;
  to8[kMcHorizontal] = &Horizontal<kTaps, uint8_t>;
  to8[kMcVertical] = &Vertical<kTaps, uint8_t>;
  to8[kMcBoth] = &Both<kTaps, uint8_t>;
}

void InstallLumaMc(DspTable& t) { InstallMc<8>(t.luma, t.luma_uni); }

void InstallChromaMc(DspTable& t) {
  InstallMc<4>(t.chroma, t.chroma_uni);
  t.chroma_uni_pair = &BothPair;
}

void InstallStore(DspTable& t) {
  t.store_uni = &StoreUni;
  t.store_bi = &StoreBi;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
