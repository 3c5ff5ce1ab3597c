// SSE4.1 intra prediction: planar rows in 16-bit lanes, DC from byte sums, and the angular interpolation as byte-pair
// multiplies of each reference sample and its right neighbour by (32 - fact, fact), transposed in registers for
// the horizontal modes; 4x4 blocks in one shuffle and multiply from a table for each angle.
#include <smmintrin.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "h265_common/intra_tables.h"
#include "h265_decoder/kernels/simd_kernels.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace {

inline __m128i LoadLow(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v, int bytes) {
  if (bytes == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else if (bytes == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    const int32_t word = _mm_cvtsi128_si32(v);
    std::memcpy(p, &word, 4);
  }
}

[[gnu::always_inline]] inline void IntraPlanarBody(const uint8_t* left, const uint8_t* top, int log2, uint8_t* dst,
                                                   ptrdiff_t stride) {
  const int n = 1 << log2;
  const __m128i shift = _mm_cvtsi32_si128(log2 + 1);
  const __m128i top_right = _mm_set1_epi16(top[1 + n]);
  const __m128i bottom_left = _mm_set1_epi16(left[1 + n]);
  const int bytes = n < 8 ? 4 : 8;
  for (int x0 = 0; x0 < n; x0 += 8) {
    // Per column: (x + 1) * p[n][-1] + n, and p[x][-1]; rows add the rest.
    const __m128i x = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(x0)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i from_left = _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(n - 1)), x);  // n - 1 - x
    const __m128i base = _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), top_right),
                                       _mm_set1_epi16(static_cast<int16_t>(n)));
    const __m128i above = _mm_cvtepu8_epi16(LoadLow(top + 1 + x0));
    // (n - 1 - y) * p[x][-1] + (y + 1) * p[-1][n] from row to row by one addition.
    __m128i vertical = _mm_add_epi16(_mm_mullo_epi16(above, _mm_set1_epi16(static_cast<int16_t>(n - 1))), bottom_left);
    const __m128i step = _mm_sub_epi16(bottom_left, above);
    for (int y = 0; y < n; ++y) {
      __m128i v = _mm_add_epi16(base, _mm_mullo_epi16(from_left, _mm_set1_epi16(left[1 + y])));
      v = _mm_srl_epi16(_mm_add_epi16(v, vertical), shift);
      Store(dst + y * stride + x0, _mm_packus_epi16(v, v), bytes);
      vertical = _mm_add_epi16(vertical, step);
    }
  }
}
// Each size its own kernel, the size fixed when compiling.
template <int kLog2>
void IntraPlanar(const uint8_t* left, const uint8_t* top, int, uint8_t* dst, ptrdiff_t stride) {
  IntraPlanarBody(left, top, kLog2, dst, stride);
}

// The sum of the reference samples by byte sums of absolute differences against zero; the block is filled
// a row at a time and its smoothed first row made in 16-bit lanes.
[[gnu::always_inline]] inline void IntraDcBody(const uint8_t* left, const uint8_t* top, int log2, bool filter_edges,
                                               uint8_t* dst, ptrdiff_t stride) {
  const int n = 1 << log2;
  const __m128i zero = _mm_setzero_si128();
  __m128i sums;
  if (n == 4) {
    int32_t l, t;
    std::memcpy(&l, left + 1, 4);
    std::memcpy(&t, top + 1, 4);
    sums = _mm_sad_epu8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(l), _mm_cvtsi32_si128(t)), zero);
  } else if (n == 8) {
    sums = _mm_sad_epu8(_mm_unpacklo_epi64(LoadLow(left + 1), LoadLow(top + 1)), zero);
  } else {
    sums = zero;
    for (int i = 0; i < n; i += 16) {
      sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 1 + i)), zero));
      sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 1 + i)), zero));
    }
  }
  const int sum = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
  const int dc = (sum + n) >> (log2 + 1);
  const __m128i fill = _mm_set1_epi8(static_cast<char>(dc));
  for (int y = 0; y < n; ++y) {
    uint8_t* row = dst + y * stride;
    if (n == 32) {
      Store(row, fill, 16);
      Store(row + 16, fill, 16);
    } else {
      Store(row, fill, n);
    }
  }
  if (!filter_edges) return;
  // n is at most 16 here.
  const __m128i top_row = n == 16  ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 1))
                          : n == 8 ? LoadLow(top + 1)
                                   : [&] {
                                       int32_t t;
                                       std::memcpy(&t, top + 1, 4);
                                       return _mm_cvtsi32_si128(t);
                                     }();
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(3 * dc + 2));
  const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi8(top_row, zero), bias), 2);
  const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_unpackhi_epi8(top_row, zero), bias), 2);
  Store(dst, _mm_packus_epi16(lo, hi), n);
  dst[0] = static_cast<uint8_t>((left[1] + 2 * dc + top[1] + 2) >> 2);
  for (int y = 1; y < n; ++y) dst[y * stride] = static_cast<uint8_t>((left[1 + y] + 3 * dc + 2) >> 2);
}
// Each size its own kernel, the size fixed when compiling.
template <int kLog2>
void IntraDc(const uint8_t* left, const uint8_t* top, int, bool filter_edges, uint8_t* dst, ptrdiff_t stride) {
  IntraDcBody(left, top, kLog2, filter_edges, dst, stride);
}

// A 4x4 block in one pass: every sample and its right neighbour gathered from the 16 references ref[-4] on by a
// byte shuffle, then multiplied by the weights of its row, both from a table for each angle (-32 to 32). In
// the transposed form, output x, y takes row x's samples and weights.
struct Angular4 {
  alignas(16) int8_t shuffle[2][16];  // outputs 0 to 7, then 8 to 15: byte pairs (sample, right neighbour)
  alignas(16) int8_t weights[2][16];  // (32 - fact, fact) for each pair
};

constexpr std::array<Angular4, 65> MakeAngular4(bool transposed) {
  std::array<Angular4, 65> table{};
  for (int angle = -32; angle <= 32; ++angle) {
    // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): angle from -32 to 32
    Angular4& t = table[static_cast<size_t>(angle + 32)];
    for (int o = 0; o < 16; ++o) {
      const int row = transposed ? o % 4 : o / 4;  // the interpolation row j
      const int col = transposed ? o / 4 : o % 4;  // the sample i along it
      const int idx = ((row + 1) * angle) >> 5;
      const int fact = ((row + 1) * angle) & 31;
      int8_t* shuffle = t.shuffle[o / 8];
      int8_t* weights = t.weights[o / 8];
      const int k = 2 * (o % 8);
      shuffle[k] = static_cast<int8_t>(idx + 1 + col + 4);  // ref[idx + 1 + col] in the window from ref[-4]
      shuffle[k + 1] = static_cast<int8_t>(idx + 2 + col + 4);
      weights[k] = static_cast<int8_t>(32 - fact);
      weights[k + 1] = static_cast<int8_t>(fact);
    }
  }
  return table;
}

constexpr std::array<Angular4, 65> kAngular4[2] = {MakeAngular4(false), MakeAngular4(true)};

void IntraAngular4(const Angular4& t, const uint8_t* ref, uint8_t* dst, ptrdiff_t stride) {
  const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref - 4));
  const __m128i round = _mm_set1_epi16(16);
  const auto half = [&](int h) {
    const __m128i pairs = _mm_shuffle_epi8(window, _mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[h])));
    const __m128i sums = _mm_maddubs_epi16(pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(t.weights[h])));
    return _mm_srli_epi16(_mm_add_epi16(sums, round), 5);
  };
  const __m128i out = _mm_packus_epi16(half(0), half(1));
  Store(dst, out, 4);
  Store(dst + stride, _mm_srli_si128(out, 4), 4);
  Store(dst + 2 * stride, _mm_srli_si128(out, 8), 4);
  Store(dst + 3 * stride, _mm_srli_si128(out, 12), 4);
}

[[gnu::always_inline]] inline void AngularRows(const uint8_t* ref, int log2, int angle, uint8_t* dst,
                                               ptrdiff_t stride) {
  const int n = 1 << log2;
  if (n == 4) {
    // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): angle from -32 to 32
    IntraAngular4(kAngular4[0][static_cast<size_t>(angle + 32)], ref, dst, stride);
    return;
  }
  const __m128i round = _mm_set1_epi16(16);
  for (int j = 0; j < n; ++j) {
    const int idx = ((j + 1) * angle) >> 5;
    const int fact = ((j + 1) * angle) & 31;
    const uint8_t* a = ref + idx + 1;
    uint8_t* row = dst + j * stride;
    if (!fact) {
      if (n >= 16) {
        for (int i = 0; i < n; i += 16) Store(row + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)), 16);
      } else {
        Store(row, LoadLow(a), n);
      }
      continue;
    }
    const __m128i weights = _mm_set1_epi16(static_cast<int16_t>(((fact & 0xFF) << 8) | (32 - fact)));
    if (n >= 16) {
      for (int i = 0; i < n; i += 16) {
        const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 1));
        __m128i lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(s0, s1), weights);
        __m128i hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(s0, s1), weights);
        lo = _mm_srli_epi16(_mm_add_epi16(lo, round), 5);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, round), 5);
        Store(row + i, _mm_packus_epi16(lo, hi), 16);
      }
    } else {
      __m128i v = _mm_maddubs_epi16(_mm_unpacklo_epi8(LoadLow(a), LoadLow(a + 1)), weights);
      v = _mm_srli_epi16(_mm_add_epi16(v, round), 5);
      Store(row, _mm_packus_epi16(v, v), n);
    }
  }
}

// Eight rows of eight samples from `src` (rows `src_stride` apart) written as eight columns at dst: bytes,
// then pairs, then quads of the rows interleaved.
inline void HevcdTranspose8x8U8_Sse4(const uint8_t* src, int src_stride, uint8_t* dst, ptrdiff_t stride) {
  const auto row = [&](int i) { return LoadLow(src + i * src_stride); };
  const __m128i a0 = _mm_unpacklo_epi8(row(0), row(1));
  const __m128i a1 = _mm_unpacklo_epi8(row(2), row(3));
  const __m128i a2 = _mm_unpacklo_epi8(row(4), row(5));
  const __m128i a3 = _mm_unpacklo_epi8(row(6), row(7));
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1);  // columns 0 to 3 of rows 0 to 3
  const __m128i b1 = _mm_unpackhi_epi16(a0, a1);  // columns 4 to 7 of rows 0 to 3
  const __m128i b2 = _mm_unpacklo_epi16(a2, a3);  // columns 0 to 3 of rows 4 to 7
  const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
  const __m128i columns[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                              _mm_unpackhi_epi32(b1, b3)};
  for (int c = 0; c < 4; ++c) {
    Store(dst + 2 * c * stride, columns[c], 8);
    Store(dst + (2 * c + 1) * stride, _mm_unpackhi_epi64(columns[c], columns[c]), 8);
  }
}

// The vertical modes in rows; the horizontal ones made in the vertical orientation and written transposed.
[[gnu::always_inline]] inline void IntraAngularBody(const uint8_t* ref, int log2, int mode, uint8_t* dst,
                                                    ptrdiff_t stride) {
  const int angle = ovx_h265::kIntraPredAngle[mode];  // NOLINT(bugprone-signed-char-misuse): signed angles
  if (mode >= 18) return AngularRows(ref, log2, angle, dst, stride);
  const int n = 1 << log2;
  if (n == 4) {
    // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): angle from -32 to 32
    IntraAngular4(kAngular4[1][static_cast<size_t>(angle + 32)], ref, dst, stride);
    return;
  }
  alignas(16) uint8_t block[32 * 32];
  AngularRows(ref, log2, angle, block, n);
  for (int j = 0; j < n; j += 8)
    for (int i = 0; i < n; i += 8) HevcdTranspose8x8U8_Sse4(block + j * n + i, n, dst + i * stride + j, stride);
}
// Each size its own kernel, the size fixed when compiling.
template <int kLog2>
void IntraAngular(const uint8_t* ref, int, int mode, uint8_t* dst, ptrdiff_t stride) {
  IntraAngularBody(ref, kLog2, mode, dst, stride);
}

// The [1 2 1] filter of one reference array of an n x n block, positions 0 to 2n - 1, in 16-bit lanes. The
// corner (position 0) lies between the other array's first sample and this one's: that sample is shifted
// in front of the first vector, so the corner is filtered like every other position. All loads come
// before the first store, as the filter works in place.
inline __m128i Filter121(__m128i x, __m128i y, __m128i z) {
  const __m128i two = _mm_set1_epi16(2);
  const __m128i zero = _mm_setzero_si128();
  const auto half = [&](__m128i x16, __m128i y16, __m128i z16) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x16, z16), _mm_add_epi16(_mm_add_epi16(y16, y16), two)), 2);
  };
  const __m128i lo = half(_mm_cvtepu8_epi16(x), _mm_cvtepu8_epi16(y), _mm_cvtepu8_epi16(z));
  const __m128i hi = half(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero), _mm_unpackhi_epi8(z, zero));
  return _mm_packus_epi16(lo, hi);
}

template <int N>
void Smooth121(uint8_t* a, uint8_t other_first) {
  constexpr int kVectors = 2 * N / 16;
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  __m128i x[kVectors], y[kVectors], z[kVectors];
  for (int k = 0; k < kVectors; ++k) {
    y[k] = load(a + 16 * k);
    z[k] = load(a + 16 * k + 1);
    x[k] = k == 0 ? _mm_or_si128(_mm_slli_si128(y[0], 1), _mm_cvtsi32_si128(other_first)) : load(a + 16 * k - 1);
  }
  for (int k = 0; k < kVectors; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 16 * k), Filter121(x[k], y[k], z[k]));
}

// The bilinear run of strong smoothing, positions 0 to 63: ((64 - i) corner + i end + 32) >> 6, as
// 64 corner + 32 + i (end - corner) in 16-bit lanes (every value lies in 0 to 16352).
void SmoothBilinear(uint8_t* a, int corner, int end) {
  const __m128i base = _mm_set1_epi16(static_cast<int16_t>(64 * corner + 32));
  const __m128i slope = _mm_set1_epi16(static_cast<int16_t>(end - corner));
  __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i eight = _mm_set1_epi16(8);
  for (int j = 0; j < 64; j += 16) {
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(base, _mm_mullo_epi16(index, slope)), 6);
    index = _mm_add_epi16(index, eight);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(base, _mm_mullo_epi16(index, slope)), 6);
    index = _mm_add_epi16(index, eight);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + j), _mm_packus_epi16(lo, hi));
  }
}

template <int N>
void IntraFilterRef(uint8_t* left, uint8_t* top, bool strong_smoothing) {
  constexpr int kLast = 2 * N;
  const int corner = left[0];
  if constexpr (N == 32) {
    if (strong_smoothing && std::abs(corner + top[kLast] - 2 * top[N]) < 8 &&
        std::abs(corner + left[kLast] - 2 * left[N]) < 8) {
      SmoothBilinear(top, corner, top[kLast]);
      SmoothBilinear(left, corner, left[kLast]);
      return;
    }
  }
  const uint8_t left_first = left[1];
  Smooth121<N>(left, top[1]);
  Smooth121<N>(top, left_first);
}

// The modes whose angle is 0 or 32 are copies of the references: rows of the row above, or of one
// sample of the column to the left, or of the diagonal runs.
template <int kN>
inline void StoreRow(uint8_t* p, __m128i v) {
  Store(p, v, kN < 16 ? kN : 16);
}
template <int kN>
inline __m128i LoadRow(const uint8_t* p) {
  if constexpr (kN == 4) {
    int32_t word;
    std::memcpy(&word, p, 4);
    return _mm_cvtsi32_si128(word);
  } else if constexpr (kN == 8) {
    return LoadLow(p);
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}
// Row `src` (kN samples) into every row of the block.
template <int kN>
inline void RepeatRow(const uint8_t* src, uint8_t* dst, ptrdiff_t stride) {
  // Row by row, each row whole: both halves of a 32-sample row go to one cache line.
  const __m128i lo = LoadRow<kN>(src);
  const __m128i hi = kN == 32 ? LoadRow<kN>(src + 16) : lo;
  for (int y = 0; y < kN; ++y) {
    StoreRow<kN>(dst + y * stride, lo);
    if constexpr (kN == 32) StoreRow<kN>(dst + y * stride + 16, hi);
  }
}
// Clip(base + ((side[x] - corner) >> 1)) of the kN < 32 samples of `side`, in 16-bit lanes.
template <int kN>
inline __m128i EdgeGradient(const uint8_t* side, int corner, int base) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = LoadRow<kN>(side);
  const __m128i c = _mm_set1_epi16(static_cast<int16_t>(corner));
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(base));
  const __m128i lo = _mm_add_epi16(b, _mm_srai_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(v, zero), c), 1));
  const __m128i hi = _mm_add_epi16(b, _mm_srai_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(v, zero), c), 1));
  return _mm_packus_epi16(lo, hi);
}

template <int kLog2>
void IntraVer(const uint8_t* left, const uint8_t* top, bool filter_edge, uint8_t* dst, ptrdiff_t stride) {
  constexpr int kN = 1 << kLog2;
  RepeatRow<kN>(top + 1, dst, stride);
  if constexpr (kN < 32) {
    if (!filter_edge) return;
    alignas(16) uint8_t column[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(column), EdgeGradient<kN>(left + 1, left[0], top[1]));
    for (int y = 0; y < kN; ++y) dst[y * stride] = column[y];
  }
}
template <int kLog2>
void IntraHor(const uint8_t* left, const uint8_t* top, bool filter_edge, uint8_t* dst, ptrdiff_t stride) {
  constexpr int kN = 1 << kLog2;
  for (int y = 0; y < kN; ++y) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(left[1 + y]));
    for (int i = 0; i < kN; i += 16) StoreRow<kN>(dst + y * stride + i, v);
  }
  if constexpr (kN < 32) {
    if (filter_edge) StoreRow<kN>(dst, EdgeGradient<kN>(top + 1, top[0], left[1]));
  }
}
// Row y of the diagonals starts y samples further along the side.
template <int kN>
inline void DiagonalRows(const uint8_t* run, uint8_t* dst, ptrdiff_t stride) {
  for (int y = 0; y < kN; ++y)
    for (int i = 0; i < kN; i += 16) StoreRow<kN>(dst + y * stride + i, LoadRow<kN>(run + y + i));
}
template <int kLog2>
void IntraDiagBelowLeft(const uint8_t* left, const uint8_t*, uint8_t* dst, ptrdiff_t stride) {
  DiagonalRows<1 << kLog2>(left + 2, dst, stride);
}
template <int kLog2>
void IntraDiagAboveRight(const uint8_t*, const uint8_t* top, uint8_t* dst, ptrdiff_t stride) {
  DiagonalRows<1 << kLog2>(top + 2, dst, stride);
}
// Mode 18: one run of the left column reversed, the corner and the row above, row y starting y samples
// before the corner.
template <int kLog2>
void IntraDiagAboveLeft(const uint8_t* left, const uint8_t* top, uint8_t* dst, ptrdiff_t stride) {
  constexpr int kN = 1 << kLog2;
  alignas(16) uint8_t run[2 * kN];
  // run[kN - 1 - k] = left[k] for k from 1 to kN - 1, then the corner and the row above from run[kN - 1].
  if constexpr (kN >= 16) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    for (int k = 0; k < kN; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(run + kN - 16 - k), _mm_shuffle_epi8(v, reverse));
    }
  } else {
    for (int k = 1; k < kN; ++k) run[kN - 1 - k] = left[k];
  }
  std::memcpy(run + kN - 1, top, kN);
  for (int y = 0; y < kN; ++y)
    for (int i = 0; i < kN; i += 16) StoreRow<kN>(dst + y * stride + i, LoadRow<kN>(run + kN - 1 - y + i));
}

}  // namespace

OVX_H265D_INTRA_MODE_INSTALLERS

void InstallIntraFilterRef8x8(H265D_KERNEL_TABLE& table) { table.pfnIntraFilterRef[1] = &IntraFilterRef<8>; }
void InstallIntraFilterRef16x16(H265D_KERNEL_TABLE& table) { table.pfnIntraFilterRef[2] = &IntraFilterRef<16>; }
void InstallIntraFilterRef32x32(H265D_KERNEL_TABLE& table) { table.pfnIntraFilterRef[3] = &IntraFilterRef<32>; }

void InstallIntraPlanar4x4(H265D_KERNEL_TABLE& table) { table.pfnIntraPlanar[0] = &IntraPlanar<2>; }
void InstallIntraPlanar8x8(H265D_KERNEL_TABLE& table) { table.pfnIntraPlanar[1] = &IntraPlanar<3>; }
void InstallIntraPlanar16x16(H265D_KERNEL_TABLE& table) { table.pfnIntraPlanar[2] = &IntraPlanar<4>; }
void InstallIntraPlanar32x32(H265D_KERNEL_TABLE& table) { table.pfnIntraPlanar[3] = &IntraPlanar<5>; }
void InstallIntraDc32x32(H265D_KERNEL_TABLE& table) { table.pfnIntraDc[3] = &IntraDc<5>; }
OVX_H265D_ANGULAR_INSTALLERS(IntraAngular)

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
