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
  __m128i shuffle[kTaps / 2];
  __m128i shuffle_end[kTaps / 2];
  __m128i coeff[kTaps / 2];
  explicit BytePairs(const int8_t* c) {
    for (int k = 0; k < kTaps; k += 2) {
      shuffle[k / 2] = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairOrder.bytes[k]));
      shuffle_end[k / 2] = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairOrder.bytes[k + kBack]));
      coeff[k / 2] = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(c[k])) |
                                                         static_cast<uint16_t>(static_cast<uint8_t>(c[k + 1]) << 8)));
    }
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
    return Sum(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), shuffle, coeff);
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
      quad_shuffle[half] = _mm_load_si128(reinterpret_cast<const __m128i*>(kQuadOrder.bytes[half]));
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
    __m128i sum = _mm_maddubs_epi16(_mm_shuffle_epi8(s, quad_shuffle[0]), quad_coeff[0]);
    if (kTaps == 8) sum = _mm_add_epi16(sum, _mm_maddubs_epi16(_mm_shuffle_epi8(s, quad_shuffle[1]), quad_coeff[1]));
    return _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
  }
  __m128i quad_shuffle[2];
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
    return Sum(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - kBack)), shuffle_end, coeff);
  }
#if defined(__AVX2__)
  // Two groups of 8 columns in the two lanes, from 16-byte loads at `lo` and `hi`. With `hi_end` the high
  // lane's load ends at its group's last sample, as in FilterEnd.
  __m256i Filter2(const uint8_t* lo, const uint8_t* hi, bool hi_end) const {
    const __m256i s =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi_end ? hi - kBack : hi)), 1);
    const __m256i* order = hi_end ? wide_shuffle_end : wide_shuffle;
    __m256i sum = _mm256_maddubs_epi16(_mm256_shuffle_epi8(s, order[0]), wide_coeff[0]);
#pragma GCC unroll 8
    for (int k = 1; k < kTaps / 2; ++k)
      sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(_mm256_shuffle_epi8(s, order[k]), wide_coeff[k]));
    return sum;
  }
  void InitWide() {
    for (int k = 0; k < kTaps / 2; ++k) {
      wide_coeff[k] = _mm256_broadcastsi128_si256(coeff[k]);
      wide_shuffle[k] = _mm256_broadcastsi128_si256(shuffle[k]);
      wide_shuffle_end[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(shuffle[k]), shuffle_end[k], 1);
    }
  }
  __m256i wide_coeff[kTaps / 2];
  __m256i wide_shuffle[kTaps / 2];
  __m256i wide_shuffle_end[kTaps / 2];
#endif
};
#endif

template <int kTaps>
void Pairs(const int8_t* c, __m128i* out) {
  for (int k = 0; k < kTaps; k += 2)
    out[k / 2] = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(c[k + 1])) << 16) |
                                                     static_cast<uint16_t>(c[k])));
}

// One row of a single-direction filter: 8 columns at a time, then 4, then 2, then one.
template <int kTaps>
inline void FilterRow(const uint8_t* s, ptrdiff_t step, int16_t* d, int w, const __m128i* c, const int8_t* coeffs) {
  int i = 0;
  for (; i + 8 <= w; i += 8) Store16x8(d + i, Taps8<kTaps, 8>(s + i, step, c));
  for (; i + 4 <= w; i += 4) Store16x4(d + i, Taps8<kTaps, 4>(s + i, step, c));
  for (; i + 2 <= w; i += 2) {
    const int32_t two = _mm_cvtsi128_si32(Taps8<kTaps, 2>(s + i, step, c));
    std::memcpy(d + i, &two, 4);
  }
  for (; i < w; ++i) {
    int sum = 0;
    for (int k = 0; k < kTaps; ++k) sum += coeffs[k] * s[i + k * step];
    d[i] = static_cast<int16_t>(sum);
  }
}

template <int kTaps>
void Copy(const uint8_t* src, ptrdiff_t stride, int16_t* dst, int dst_stride, int w, int h, const int8_t*,
          const int8_t*) {
  constexpr int kHalf = kTaps / 2 - 1;
  for (int j = 0; j < h; ++j) {
    const uint8_t* s = src + (j + kHalf) * stride + kHalf;
    int16_t* d = dst + j * dst_stride;
    int i = 0;
    for (; i + 8 <= w; i += 8) Store16x8(d + i, _mm_slli_epi16(Load8(s + i), 6));
    for (; i < w; ++i) d[i] = static_cast<int16_t>(s[i] << 6);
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
#if defined(__GNUC__)
  __attribute__((always_inline))
#endif
  void
  operator()(const uint8_t* s, int16_t* d, int w) const {
#if defined(__SSSE3__)
    int i = 0;
#if defined(__AVX2__)
    for (; i + 16 <= w; i += 16)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), pairs.Filter2(s + i, s + i + 8, i + 25 - kTaps > w));
#endif
    for (; i + 17 - kTaps <= w; i += 8) Store16x8(d + i, pairs.Filter(s + i));
    for (; i + 8 <= w && i >= BytePairs<kTaps>::kBack; i += 8) Store16x8(d + i, pairs.FilterEnd(s + i));
    for (; i + 4 <= w; i += 4) Store16x4(d + i, pairs.FilterQuad(s + i));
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

template <int kTaps>
void Horizontal(const uint8_t* src, ptrdiff_t stride, int16_t* dst, int dst_stride, int w, int h, const int8_t* cx,
                const int8_t*) {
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
        Store16x4(dst + j * dst_stride, v);
        Store16x4(dst + (j + 1) * dst_stride, _mm_unpackhi_epi64(v, v));
      }
#endif
  for (; j < h; ++j) row(src + (j + kHalf) * stride, dst + j * dst_stride, w);
}

#if defined(__SSSE3__)
// The vertical filter multiplies byte pairs of two rows at a time, as the horizontal one does, and walks
// down each group of columns keeping the rows it has loaded: one load a row.
template <int kTaps>
struct VerticalPairs {
  explicit VerticalPairs(const int8_t* c) {
    for (int k = 0; k < kTaps; k += 2)
      pair[k / 2] = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(c[k])) |
                                                        static_cast<uint16_t>(static_cast<uint8_t>(c[k + 1]) << 8)));
  }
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
template <int kTaps, int kColumns>
inline void VerticalColumns(const uint8_t* s, ptrdiff_t stride, int16_t* d, int dst_stride, int h,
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
    int16_t* out = d + j * dst_stride;
    if (kColumns == 4) {
      Store16x4(out, lo);
    } else {
      Store16x8(out, lo);
      if (kColumns == 16) Store16x8(out + 8, hi);
    }
#pragma GCC unroll 8
    for (int k = 0; k < kTaps - 1; ++k) rows[k] = rows[k + 1];
  }
}

template <int kTaps>
void Vertical(const uint8_t* src, ptrdiff_t stride, int16_t* dst, int dst_stride, int w, int h, const int8_t*,
              const int8_t* cy) {
  constexpr int kHalf = kTaps / 2 - 1;
  const VerticalPairs<kTaps> pairs(cy);
  const uint8_t* s = src + kHalf;
  int i = 0;
  for (; i + 16 <= w; i += 16) VerticalColumns<kTaps, 16>(s + i, stride, dst + i, dst_stride, h, pairs);
  for (; i + 8 <= w; i += 8) VerticalColumns<kTaps, 8>(s + i, stride, dst + i, dst_stride, h, pairs);
  for (; i + 4 <= w; i += 4) VerticalColumns<kTaps, 4>(s + i, stride, dst + i, dst_stride, h, pairs);
  if (i < w) {
    __m128i c[kTaps];
    Broadcast<kTaps>(cy, c);
    for (int j = 0; j < h; ++j) FilterRow<kTaps>(s + j * stride + i, stride, dst + j * dst_stride + i, w - i, c, cy);
  }
}
#else
template <int kTaps>
void Vertical(const uint8_t* src, ptrdiff_t stride, int16_t* dst, int dst_stride, int w, int h, const int8_t*,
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

inline void StoreTail16(int16_t* d, __m128i v, int n) {
  if (n == 4) {
    Store16x4(d, v);
  } else if (n == 2) {
    const int32_t two = _mm_cvtsi128_si32(v);
    std::memcpy(d, &two, 4);
  } else {
    alignas(16) int16_t last[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), v);
    std::memcpy(d, last, static_cast<size_t>(n) * sizeof(int16_t));
  }
}

template <int kTaps>
void Both(const uint8_t* src, ptrdiff_t stride, int16_t* dst, int dst_stride, int w, int h, const int8_t* cx,
          const int8_t* cy) {
  // The intermediate rows are a multiple of 8 columns wide, the unused ones zero, so that the second stage
  // can always load 8; rows of 4 columns are packed, two to a vector.
  alignas(32) int16_t temp[(64 + 7) * 72];
  const int tw = w == 4 ? 4 : (w + 7) & ~7;
  const int rows = h + kTaps - 1;
  const HorizontalRow<kTaps> row(cx, w);
  int r = 0;
#if defined(__AVX2__)
  // Rows of 8 two at a time. A forward 16-byte load of a row that is not the last stays inside the block's
  // source: the next row begins within it.
  if (w == 8)
    for (; r + 2 < rows; r += 2)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(temp + r * 8),
                          row.pairs.Filter2(src + r * stride, src + (r + 1) * stride, false));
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
  if (w == 4) {
#if defined(__AVX2__)
    for (; j + 4 <= h; j += 4) {
      const __m256i v = WideTaps16<kTaps>(temp + j * 4, 4, wide_pairs);
      const __m128i v01 = _mm256_castsi256_si128(v);
      const __m128i v23 = _mm256_extracti128_si256(v, 1);
      Store16x4(dst + j * dst_stride, v01);
      Store16x4(dst + (j + 1) * dst_stride, _mm_unpackhi_epi64(v01, v01));
      Store16x4(dst + (j + 2) * dst_stride, v23);
      Store16x4(dst + (j + 3) * dst_stride, _mm_unpackhi_epi64(v23, v23));
    }
#endif
    for (; j + 2 <= h; j += 2) {
      const __m128i v = TwoRowsOf4<kTaps>(temp + j * 4, pairs);
      Store16x4(dst + j * dst_stride, v);
      Store16x4(dst + (j + 1) * dst_stride, _mm_unpackhi_epi64(v, v));
    }
    for (; j < h; ++j)
      for (int i = 0; i < 4; ++i) {
        int sum = 0;
        for (int k = 0; k < kTaps; ++k) sum += cy[k] * temp[(j + k) * 4 + i];
        dst[j * dst_stride + i] = static_cast<int16_t>(sum >> 6);
      }
    return;
  }
#if defined(__AVX2__)
  if (w == 8)
    for (; j + 2 <= h; j += 2) {
      const __m256i v = WideTaps16<kTaps>(temp + j * 8, 8, wide_pairs);
      Store16x8(dst + j * dst_stride, _mm256_castsi256_si128(v));
      Store16x8(dst + (j + 1) * dst_stride, _mm256_extracti128_si256(v, 1));
    }
#endif
  for (; j < h; ++j) {
    int16_t* d = dst + j * dst_stride;
    int i = 0;
#if defined(__AVX2__)
    // The in-lane unpacks and packs leave the 16 columns in order.
    for (; i + 16 <= w; i += 16)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), WideTaps16<kTaps>(temp + j * tw + i, tw, wide_pairs));
#endif
    for (; i + 8 <= w; i += 8) Store16x8(d + i, Taps16<kTaps>(temp + j * tw + i, tw, pairs));
    if (i < w) StoreTail16(d + i, Taps16<kTaps>(temp + j * tw + i, tw, pairs), w - i);
  }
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

void InstallLumaMc(DspTable& t) {
  t.luma[kMcCopy] = &Copy<8>;
  t.luma[kMcHorizontal] = &Horizontal<8>;
  t.luma[kMcVertical] = &Vertical<8>;
  t.luma[kMcBoth] = &Both<8>;
}

void InstallChromaMc(DspTable& t) {
  t.chroma[kMcCopy] = &Copy<4>;
  t.chroma[kMcHorizontal] = &Horizontal<4>;
  t.chroma[kMcVertical] = &Vertical<4>;
  t.chroma[kMcBoth] = &Both<4>;
}

void InstallStore(DspTable& t) {
  t.store_uni = &StoreUni;
  t.store_bi = &StoreBi;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
