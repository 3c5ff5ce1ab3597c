// The skip test's 4x4 coefficient tools (difference and 4x4 core transform, zigzag scans, decimation
// score) and the quantisers with bias and multiplier tables, in vector form.
//
// Quantisation of a coefficient c with bias b and multiplier m, all 16-bit: q = ((|c| + b) * m) >> 16 with
// an unsigned saturating addition and the high half of the unsigned product, then the sign of c (a zero
// coefficient counts as positive). The portable 4x4 forms add without saturation, so they agree while
// |c| + b stays below 65536, which the encoder's tables guarantee.
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__SSE2__)

namespace {

// Four bytes of a row, widened to words in the low half.
[[maybe_unused]] inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}
[[maybe_unused]] inline __m128i Load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// The core transform down the columns of four row vectors (one butterfly per column, every lane).
[[maybe_unused]] inline void CoreColumns(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i s03 = _mm_add_epi16(r0, r3), d03 = _mm_sub_epi16(r0, r3);
  const __m128i s12 = _mm_add_epi16(r1, r2), d12 = _mm_sub_epi16(r1, r2);
  r0 = _mm_add_epi16(s03, s12);
  r1 = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
  r2 = _mm_sub_epi16(s03, s12);
  r3 = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
}

// C * D * C^T of the blocks side by side in r0..r3; every step is exact in 16 bits for 8-bit residuals.
[[maybe_unused]] inline void Core2x4x4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  CoreColumns(r0, r1, r2, r3);
  ovx::simd::OVX_SIMD_NS::Transpose4x4Words(r0, r1, r2, r3);
  CoreColumns(r0, r1, r2, r3);
  ovx::simd::OVX_SIMD_NS::Transpose4x4Words(r0, r1, r2, r3);
}

[[maybe_unused]] inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

[[maybe_unused]] inline __m128i Zeros16(__m128i lo, __m128i hi) {
  const __m128i z = _mm_setzero_si128();
  return _mm_packs_epi16(_mm_cmpeq_epi16(lo, z), _mm_cmpeq_epi16(hi, z));
}

// Number of non-zero words of two vectors.
[[maybe_unused]] inline int32_t NonzeroCount16(__m128i lo, __m128i hi) {
  const __m128i ones = _mm_and_si128(Zeros16(lo, hi), _mm_set1_epi8(1));
  const __m128i s = _mm_sad_epu8(ones, _mm_setzero_si128());
  return 16 - (_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

// Run scores by the number of zeros before a non-zero coefficient.
constexpr uint8_t kRunScore[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Partial scores of an 8-bit pattern: lo counts the run of the lowest set bit from bit 0, hi leaves the
// lowest set bit's term out (the caller adds it across the two bytes).
struct ScoreTables {
  uint8_t lo[256], hi[256];
};
constexpr ScoreTables MakeScoreTables() {
  ScoreTables t{};
  for (int b = 0; b < 256; ++b) {
    int sum = 0, first = -1, prev = -1;
    for (int p = 0; p < 8; ++p) {
      if (!(b >> p & 1)) continue;
      const int score = kRunScore[p - prev - 1];
      if (first < 0) first = score;
      sum += score;
      prev = p;
    }
    t.lo[b] = static_cast<uint8_t>(sum);
    t.hi[b] = static_cast<uint8_t>(first < 0 ? 0 : sum - first);
  }
  return t;
}
constexpr ScoreTables kScoreTables = MakeScoreTables();

// Eight levels of coefficients c with biases b and multipliers m.
[[maybe_unused]] inline __m128i QuantLevels(__m128i c, __m128i b, __m128i m) {
  const __m128i sign = _mm_cmpgt_epi16(_mm_setzero_si128(), c);
  const __m128i a = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
  const __m128i q = _mm_mulhi_epu16(_mm_adds_epu16(a, b), m);
  return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
}

// Largest signed word of v.
[[maybe_unused]] inline int32_t MaxWord(__m128i v) {
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  v = _mm_max_epi16(v, _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<int16_t>(_mm_cvtsi128_si32(v));
}

[[maybe_unused]] inline __m128i LoadTable(const uint16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

#if defined(__AVX2__)
[[maybe_unused]] inline __m256i QuantLevels(__m256i c, __m256i b, __m256i m) {
  const __m256i q = _mm256_mulhi_epu16(_mm256_adds_epu16(_mm256_abs_epi16(c), b), m);
  // The sign source has its low 15 bits set, so a zero coefficient keeps q positive.
  return _mm256_sign_epi16(q, _mm256_or_si256(c, _mm256_set1_epi16(0x7FFF)));
}
[[maybe_unused]] inline __m256i LoadTable2(const uint16_t* p) { return _mm256_broadcastsi128_si256(LoadTable(p)); }
// Two 16-byte loads: the coefficients usually come from 16-byte stores, which a 32-byte load could not
// take from the store buffer.
[[maybe_unused]] inline __m256i Load256(const int16_t* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
[[maybe_unused]] inline void Store256(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
[[maybe_unused]] inline bool AllZero(__m256i v) { return _mm256_testz_si256(v, v) != 0; }
// |level| of 16 levels, folded to eight words (the larger of the two 128-bit halves).
[[maybe_unused]] inline __m128i FoldLevels(__m256i levels) {
  const __m256i q = _mm256_abs_epi16(levels);
  return _mm_max_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
}
// Largest word of each 64-bit half of m, in words 0 and 4.
[[maybe_unused]] inline __m128i MaxOfHalves(__m128i m) {
  m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_max_epi16(m,
                       _mm_shufflehi_epi16(_mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
}
#endif

}  // namespace

template <int N>
void SubDct(int16_t* coeffs, const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred, ptrdiff_t pred_stride) {
  static_assert(N == 4 || N == 8);
  if constexpr (N == 4) {
    __m128i r[4];
    for (int y = 0; y < 4; ++y) r[y] = _mm_sub_epi16(Load4(src + y * src_stride), Load4(pred + y * pred_stride));
    Core2x4x4(r[0], r[1], r[2], r[3]);
    _mm_store_si128(reinterpret_cast<__m128i*>(coeffs), _mm_unpacklo_epi64(r[0], r[1]));
    _mm_store_si128(reinterpret_cast<__m128i*>(coeffs + 8), _mm_unpacklo_epi64(r[2], r[3]));
  } else {
    // Each pass takes a band of four rows: its left block in the low halves, its right one in the high.
    for (int band = 0; band < 2; ++band) {
      __m128i r[4];
      for (int y = 0; y < 4; ++y) {
        const int row = 4 * band + y;
        r[y] = _mm_sub_epi16(Load8(src + row * src_stride), Load8(pred + row * pred_stride));
      }
      Core2x4x4(r[0], r[1], r[2], r[3]);
      int16_t* out = coeffs + 32 * band;
      Store(out, _mm_unpacklo_epi64(r[0], r[1]));
      Store(out + 8, _mm_unpacklo_epi64(r[2], r[3]));
      Store(out + 16, _mm_unpackhi_epi64(r[0], r[1]));
      Store(out + 24, _mm_unpackhi_epi64(r[2], r[3]));
    }
  }
}

namespace {

// The frame zigzag of a 4x4 block, in memory order (0, 1, 4, 8, 5, 2, 3, 6 | 9, 12, 13, 10, 7, 11, 14, 15);
// with kAc the DC is left out, the others move one place down and the last output is 0.
template <bool kAc>
int32_t ZigzagScan(int16_t* out, const int16_t* in) {
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(in + 8));
  __m128i a, b;
#if defined(__SSSE3__)
  // One byte shuffle per half and source; -1 selects zero.
  if constexpr (!kAc) {
    a = _mm_or_si128(_mm_shuffle_epi8(lo, _mm_setr_epi8(0, 1, 2, 3, 8, 9, -1, -1, 10, 11, 4, 5, 6, 7, 12, 13)),
                     _mm_shuffle_epi8(hi, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 1, -1, -1, -1, -1, -1, -1, -1, -1)));
    b = _mm_or_si128(
        _mm_shuffle_epi8(hi, _mm_setr_epi8(2, 3, 8, 9, 10, 11, 4, 5, -1, -1, 6, 7, 12, 13, 14, 15)),
        _mm_shuffle_epi8(lo, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1)));
  } else {
    a = _mm_or_si128(_mm_shuffle_epi8(lo, _mm_setr_epi8(2, 3, 8, 9, -1, -1, 10, 11, 4, 5, 6, 7, 12, 13, -1, -1)),
                     _mm_shuffle_epi8(hi, _mm_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3)));
    b = _mm_or_si128(
        _mm_shuffle_epi8(hi, _mm_setr_epi8(8, 9, 10, 11, 4, 5, -1, -1, 6, 7, 12, 13, 14, 15, -1, -1)),
        _mm_shuffle_epi8(lo, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1)));
  }
#else
  // Word shuffles within each quad place what they can; the other words move by extract and insert.
  if constexpr (!kAc) {
    // 0 1 4 8 | 5 2 3 6
    a = _mm_shufflehi_epi16(lo, _MM_SHUFFLE(2, 0, 0, 1));  // 0 1 2 3 | 5 4 4 6
    a = _mm_insert_epi16(a, _mm_extract_epi16(lo, 4), 2);
    a = _mm_insert_epi16(a, _mm_extract_epi16(hi, 0), 3);
    a = _mm_insert_epi16(a, _mm_extract_epi16(lo, 2), 5);
    a = _mm_insert_epi16(a, _mm_extract_epi16(lo, 3), 6);
    // 9 12 13 10 | 7 11 14 15
    b = _mm_shufflelo_epi16(hi, _MM_SHUFFLE(2, 0, 0, 1));  // 9 8 8 10 | 12 13 14 15
    b = _mm_insert_epi16(b, _mm_extract_epi16(hi, 4), 1);
    b = _mm_insert_epi16(b, _mm_extract_epi16(hi, 5), 2);
    b = _mm_insert_epi16(b, _mm_extract_epi16(lo, 7), 4);
    b = _mm_insert_epi16(b, _mm_extract_epi16(hi, 3), 5);
  } else {
    // 1 4 8 5 | 2 3 6 9
    a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, _MM_SHUFFLE(0, 0, 0, 1)), _MM_SHUFFLE(0, 2, 0, 0));
    a = _mm_insert_epi16(a, _mm_extract_epi16(lo, 4), 1);
    a = _mm_insert_epi16(a, _mm_extract_epi16(hi, 0), 2);
    a = _mm_insert_epi16(a, _mm_extract_epi16(lo, 5), 3);
    a = _mm_insert_epi16(a, _mm_extract_epi16(lo, 2), 4);
    a = _mm_insert_epi16(a, _mm_extract_epi16(lo, 3), 5);
    a = _mm_insert_epi16(a, _mm_extract_epi16(hi, 1), 7);
    // 12 13 10 7 | 11 14 15 0
    b = _mm_srli_si128(hi, 8);  // 12 13 14 15 | 0 0 0 0
    b = _mm_insert_epi16(b, _mm_extract_epi16(hi, 2), 2);
    b = _mm_insert_epi16(b, _mm_extract_epi16(lo, 7), 3);
    b = _mm_insert_epi16(b, _mm_extract_epi16(hi, 3), 4);
    b = _mm_insert_epi16(b, _mm_extract_epi16(hi, 6), 5);
    b = _mm_insert_epi16(b, _mm_extract_epi16(hi, 7), 6);
  }
#endif
  _mm_store_si128(reinterpret_cast<__m128i*>(out), a);
  _mm_store_si128(reinterpret_cast<__m128i*>(out + 8), b);
  return NonzeroCount16(a, b);
}

}  // namespace

int32_t Zigzag4x4(int16_t* out, const int16_t* in) { return ZigzagScan<false>(out, in); }
uint32_t ZigzagAc4x4(int16_t* out, const int16_t* in) { return static_cast<uint32_t>(ZigzagScan<true>(out, in)); }

uint32_t DecimateScore4x4(const int16_t* levels) {
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(levels));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(levels + 8));
  // Packing with signed saturation keeps every non-zero level non-zero.
  const __m128i bytes = _mm_packs_epi16(lo, hi);
  const uint32_t m = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) & 0xFFFF;
  int j = 7;
  while (j > 0 && !(m >> j & 1)) --j;
  int k = 8;
  while (k < 16 && !(m >> k & 1)) ++k;
  const uint8_t score = static_cast<uint8_t>(kScoreTables.lo[m & 255] + kScoreTables.hi[m >> 8] + kRunScore[k - j - 1]);
  return score;
}

template <int N>
int32_t QuantMf(int16_t* coeffs, const uint16_t* mf, const uint16_t* bias) {
  static_assert(N == 4 || N == 8);
  constexpr int kCount = N * N;
#if defined(__AVX2__)
  const __m256i b = LoadTable2(bias), m = LoadTable2(mf);
  __m256i any = _mm256_setzero_si256();
  for (int i = 0; i < kCount; i += 16) {
    const __m256i l = QuantLevels(Load256(coeffs + i), b, m);
    Store256(coeffs + i, l);
    any = _mm256_or_si256(any, l);
  }
  return AllZero(any) ? 0 : 1;
#else
  const __m128i b = LoadTable(bias), m = LoadTable(mf);
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < kCount; i += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(coeffs + i);
    const __m128i l = QuantLevels(_mm_load_si128(p), b, m);
    _mm_store_si128(p, l);
    any = _mm_or_si128(any, l);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF ? 0 : 1;
#endif
}

int32_t QuantMfDc4x4(int16_t* coeffs, int32_t mf, int32_t bias) {
#if defined(__AVX2__)
  const __m256i b = _mm256_set1_epi16(static_cast<int16_t>(bias)), m = _mm256_set1_epi16(static_cast<int16_t>(mf));
  const __m256i l = QuantLevels(Load256(coeffs), b, m);
  Store256(coeffs, l);
  return AllZero(l) ? 0 : 1;
#else
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(bias)), m = _mm_set1_epi16(static_cast<int16_t>(mf));
  __m128i* p = reinterpret_cast<__m128i*>(coeffs);
  const __m128i l0 = QuantLevels(_mm_load_si128(p), b, m), l1 = QuantLevels(_mm_load_si128(p + 1), b, m);
  _mm_store_si128(p, l0);
  _mm_store_si128(p + 1, l1);
  return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(l0, l1), _mm_setzero_si128())) == 0xFFFF ? 0 : 1;
#endif
}

uint32_t QuantMf4x4x4(int16_t coeffs[4][16], const uint16_t* mf, const uint16_t* bias, uint32_t* maxima) {
  uint32_t largest = 0;
#if defined(__AVX2__)
  const __m256i b = LoadTable2(bias), m = LoadTable2(mf);
  __m128i folded[4];
  for (int k = 0; k < 4; ++k) {
    const __m256i l = QuantLevels(Load256(coeffs[k]), b, m);
    Store256(coeffs[k], l);
    folded[k] = FoldLevels(l);
  }
  // The four blocks' maxima side by side: blocks 0 and 1 in x, 2 and 3 in y, a block per 64-bit half;
  // signed word maxima, as the 128-bit form takes them, starting from 0.
  const __m128i x =
      MaxOfHalves(_mm_max_epi16(_mm_unpacklo_epi64(folded[0], folded[1]), _mm_unpackhi_epi64(folded[0], folded[1])));
  const __m128i y =
      MaxOfHalves(_mm_max_epi16(_mm_unpacklo_epi64(folded[2], folded[3]), _mm_unpackhi_epi64(folded[2], folded[3])));
  const __m128i z = _mm_setzero_si128();
  const __m128i xs = _mm_max_epi16(x, z), ys = _mm_max_epi16(y, z);
  const uint32_t found[4] = {
      static_cast<uint32_t>(_mm_extract_epi16(xs, 0)), static_cast<uint32_t>(_mm_extract_epi16(xs, 4)),
      static_cast<uint32_t>(_mm_extract_epi16(ys, 0)), static_cast<uint32_t>(_mm_extract_epi16(ys, 4))};
#else
  const __m128i b = LoadTable(bias), m = LoadTable(mf);
  uint32_t found[4];
  for (int k = 0; k < 4; ++k) {
    __m128i* p = reinterpret_cast<__m128i*>(coeffs[k]);
    const __m128i c0 = _mm_load_si128(p), c1 = _mm_load_si128(p + 1);
    const __m128i l0 = QuantLevels(c0, b, m), l1 = QuantLevels(c1, b, m);
    _mm_store_si128(p, l0);
    _mm_store_si128(p + 1, l1);
    // |level| is q while q stays below 32768; the maxima start from 0.
    const __m128i z = _mm_setzero_si128();
    const __m128i q0 = _mm_max_epi16(l0, _mm_sub_epi16(z, l0)), q1 = _mm_max_epi16(l1, _mm_sub_epi16(z, l1));
    found[k] = static_cast<uint32_t>(MaxWord(_mm_max_epi16(_mm_max_epi16(q0, q1), z)));
  }
#endif
  // The maxima are written after all the levels.
  for (int k = 0; k < 4; ++k) {
    maxima[k] = found[k];
    largest = found[k] > largest ? found[k] : largest;
  }
  return largest;
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kCoeffKernels)
