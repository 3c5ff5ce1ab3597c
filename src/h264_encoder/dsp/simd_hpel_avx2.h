#pragma once
// The 256-bit bodies of the half-sample block kernels. One vector holds the N-sample pieces of 32 / N
// rows (2 rows of 16, 4 of 8, 8 of 4); the six taps are taken in byte pairs against signed weights by
// multiply-adds, whose partial sums never saturate. The centre runs in two passes through a buffer of
// 16-bit raw row sums, the column pass in 32-bit lanes, exact for every input.
// Loads cover the taps only, and every store holds final values. Only for sources compiled by
// ovx_simd_sources with AVX2.
#if defined(__AVX2__)
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/scalar.h"
#include "simd/sixtap.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {
namespace hpel_avx2 {
namespace v = ovx::simd::OVX_SIMD_NS;

template <int N>
constexpr int kRows = 32 / N;

// The N bytes at p of kRows<N> rows in order, rows after `last` repeating row `last`.
template <int N>
[[gnu::always_inline]] inline __m256i Gather(const uint8_t* p, int ss, int last) {
  const auto row = [&](int i) { return p + static_cast<ptrdiff_t>(i < last ? i : last) * ss; };
  if constexpr (N == 16) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row(0)))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(1))), 1);
  } else if constexpr (N == 8) {
    const auto two = [&](int i) {
      return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row(i))),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row(i + 1))));
    };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(two(0)), two(2), 1);
  } else {
    const auto word = [&](int i) {
      int32_t w;
      std::memcpy(&w, row(i), 4);
      return w;
    };
    return _mm256_setr_epi32(word(0), word(1), word(2), word(3), word(4), word(5), word(6), word(7));
  }
}

// Raw six-tap sums of the pieces at p of kRows<N> rows, taps along `step`. The byte unpacks leave row i's
// sums in lo and hi as RowSums below reads them; rounded and packed, lo and hi give the rows' bytes in
// order, row i at byte N i.
template <int N>
[[gnu::always_inline]] inline void Sums(const uint8_t* p, int step, int ss, int last, __m256i& lo, __m256i& hi) {
  const v::V256 a{Gather<N>(p - 2 * step, ss, last)}, b{Gather<N>(p - step, ss, last)}, c{Gather<N>(p, ss, last)},
      d{Gather<N>(p + step, ss, last)}, e{Gather<N>(p + 2 * step, ss, last)}, f{Gather<N>(p + 3 * step, ss, last)};
  lo = v::Add16(v::Add16(v::PairTaps(a, b, 1, -5, false), v::PairTaps(c, d, 20, 20, false)),
                v::PairTaps(e, f, -5, 1, false))
           .v;
  hi = v::Add16(v::Add16(v::PairTaps(a, b, 1, -5, true), v::PairTaps(c, d, 20, 20, true)),
                v::PairTaps(e, f, -5, 1, true))
           .v;
}

// Stores the N bytes of rows 0..last from a vector that holds row i at byte N i.
template <int N>
[[gnu::always_inline]] inline void StoreRows(uint8_t* d, int ds, __m256i bytes, int last) {
  if constexpr (N == 4) {
    alignas(32) int32_t w[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), bytes);
    for (int i = 0; i <= last; ++i, d += ds) std::memcpy(d, &w[i], 4);
  } else {
    for (int i = 0; i <= last; ++i, d += ds) {
      const __m128i h = (N == 16 ? i : i & 2) ? _mm256_extracti128_si256(bytes, 1) : _mm256_castsi256_si128(bytes);
      if (N == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), h);
      } else if (i & 1) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_unpackhi_epi64(h, h));
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), h);
      }
    }
  }
}

// Horizontal sums of 8 outputs of two rows from one 16-byte load a row starting two columns left of
// them: byte shuffles form the tap pairs (x - 2, x - 1), (x, x + 1) and (x + 2, x + 3). Each load reads
// three bytes beyond the last tap, so only rows that another row follows take this form.
[[gnu::always_inline]] inline __m256i ShuffledSums(__m256i rows) {
  const __m256i outer0 = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,  //
                                          0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
  const __m256i inner = _mm256_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10,  //
                                         2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10);
  const __m256i outer1 = _mm256_setr_epi8(4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12,  //
                                          4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12);
  const auto taps = [](int w0, int w1) { return _mm256_set1_epi16(static_cast<int16_t>((w1 << 8) | (w0 & 0xFF))); };
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(rows, outer0), taps(1, -5)),
                                           _mm256_maddubs_epi16(_mm256_shuffle_epi8(rows, inner), taps(20, 20))),
                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(rows, outer1), taps(-5, 1)));
}
[[gnu::always_inline]] inline __m256i TwoRows(const uint8_t* p, int ss) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + ss)), 1);
}

// The raw sums of one piece of N columns in the rows `last` + 1 from p. Rows of 16 or 8 horizontal sums that
// another row follows (`shuffled`) take one load a row and shuffles; for N = 8 rows 0 and 2 land in lo, 1 and 3
// in hi, as the gathered form has them.
template <int N>
[[gnu::always_inline]] inline void PieceSums(const uint8_t* p, int ss, int step, bool shuffled, int last, __m256i& lo,
                                             __m256i& hi) {
  if (N == 16 && shuffled) {
    lo = ShuffledSums(TwoRows(p - 2, ss));
    hi = ShuffledSums(TwoRows(p + 6, ss));
  } else if (N == 8 && shuffled) {
    lo = ShuffledSums(TwoRows(p - 2, 2 * ss));
    hi = ShuffledSums(TwoRows(p - 2 + ss, 2 * ss));
  } else {
    Sums<N>(p, step, ss, last, lo, hi);
  }
}

// One-pass filter (horizontal with step 1, vertical with step ss) in pieces of N columns over width.
template <int N>
void OnePass(const uint8_t* src, int ss, int step, uint8_t* dst, int ds, int width, int height) {
  const __m256i round = _mm256_set1_epi16(16);
  for (int y = 0; y < height; y += kRows<N>) {
    const int last = v::Min(kRows<N>, height - y) - 1;
    const bool shuffled = N >= 8 && step == 1 && y + kRows<N> < height;
    for (int x = 0;; x = v::Min(x + N, width - N)) {
      __m256i lo, hi;
      const uint8_t* p = src + static_cast<ptrdiff_t>(y) * ss + x;
      PieceSums<N>(p, ss, step, shuffled, last, lo, hi);
      const __m256i bytes = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(lo, round), 5),
                                                _mm256_srai_epi16(_mm256_add_epi16(hi, round), 5));
      StoreRows<N>(dst + static_cast<ptrdiff_t>(y) * ds + x, ds, bytes, last);
      if (x + N >= width) break;
    }
  }
}

// Centre pass 1: the raw horizontal sums of `rows` source rows from src, in pieces of N columns over
// `columns`, into buf (bs entries a row).
template <int N>
void RowSums(const uint8_t* src, int ss, int16_t* buf, int bs, int columns, int rows) {
  for (int r = 0; r < rows; r += kRows<N>) {
    const int last = v::Min(kRows<N>, rows - r) - 1;
    const bool shuffled = N >= 8 && r + kRows<N> < rows;
    for (int x = 0;; x = v::Min(x + N, columns - N)) {
      __m256i lo, hi;
      const uint8_t* p = src + static_cast<ptrdiff_t>(r) * ss + x;
      PieceSums<N>(p, ss, 1, shuffled, last, lo, hi);
      int16_t* b = buf + r * bs + x;
      for (int i = 0; i <= last; ++i, b += bs) {
        if constexpr (N == 16) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(b),
                              i ? _mm256_permute2x128_si256(lo, hi, 0x31) : _mm256_permute2x128_si256(lo, hi, 0x20));
        } else if constexpr (N == 8) {
          // Rows 0 and 2 in lo, 1 and 3 in hi.
          const __m256i s = i & 1 ? hi : lo;
          _mm_storeu_si128(reinterpret_cast<__m128i*>(b),
                           i & 2 ? _mm256_extracti128_si256(s, 1) : _mm256_castsi256_si128(s));
        } else {
          // Rows 0, 1, 4, 5 in lo, 2, 3, 6, 7 in hi, two a 128-bit half.
          const __m256i s = i & 2 ? hi : lo;
          const __m128i h = i & 4 ? _mm256_extracti128_si256(s, 1) : _mm256_castsi256_si128(s);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(b), i & 1 ? _mm_unpackhi_epi64(h, h) : h);
        }
      }
      if (x + N >= columns) break;
    }
  }
}

// Centre values of the 16-bit lanes of six row vectors: ((a - 5 b + 20 c) + 512) >> 10 in 32-bit
// lanes, packed back to 16 bits in lane order (the shared centre combination).
[[gnu::always_inline]] inline __m256i CentreOf(__m256i t0, __m256i t1, __m256i t2, __m256i t3, __m256i t4, __m256i t5) {
  return v::Centre16(v::V256{t0}, v::V256{t1}, v::V256{t2}, v::V256{t3}, v::V256{t4}, v::V256{t5}).v;
}

// Centre pass 2 on rows of 16 entries (bs apart): columns x0 .. x0 + 15 of every output row, or only
// the first kStore of them, two output rows a step packed into one vector.
template <int kStore>
void CentreWide(const int16_t* buf, int bs, uint8_t* dst, int ds, int height) {
  const auto row = [&](int r) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + r * bs)); };
  __m256i t0 = row(0), t1 = row(1), t2 = row(2), t3 = row(3), t4 = row(4);
  for (int y = 0; y < height; y += 2) {
    const __m256i t5 = row(y + 5);
    const __m256i c0 = CentreOf(t0, t1, t2, t3, t4, t5);
    const bool pair = y + 1 < height;
    const __m256i t6 = pair ? row(y + 6) : t5;
    const __m256i c1 = pair ? CentreOf(t1, t2, t3, t4, t5, t6) : c0;
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(c0, c1), 0xD8);
    for (int k = 0; k < (pair ? 2 : 1); ++k) {
      const __m128i r = k ? _mm256_extracti128_si256(bytes, 1) : _mm256_castsi256_si128(bytes);
      uint8_t* d = dst + static_cast<ptrdiff_t>(y + k) * ds;
      if constexpr (kStore == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), r);
      } else {
        static_assert(kStore == 9);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), r);
        d[8] = static_cast<uint8_t>(_mm_extract_epi8(r, 8));
      }
    }
    t0 = t2;
    t1 = t3;
    t2 = t4;
    t3 = t5;
    t4 = t6;
  }
}

// Centre pass 2 on rows of 8 entries stored back to back: a vector holds two consecutive rows, so one
// computation gives two output rows, of which the first 5 samples are stored.
inline void Centre5(const int16_t* buf, uint8_t* dst, int ds, int height) {
  const auto pair = [&](int r) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + 8 * r)); };
  for (int y = 0; y < height; y += 2) {
    const __m256i c = CentreOf(pair(y), pair(y + 1), pair(y + 2), pair(y + 3), pair(y + 4), pair(y + 5));
    const __m256i bytes = _mm256_packus_epi16(c, c);
    for (int k = 0; k < 2 && y + k < height; ++k) {
      const __m128i r = k ? _mm256_extracti128_si256(bytes, 1) : _mm256_castsi256_si128(bytes);
      uint8_t* d = dst + static_cast<ptrdiff_t>(y + k) * ds;
      const int32_t first = _mm_cvtsi128_si32(r);
      std::memcpy(d, &first, 4);
      d[4] = static_cast<uint8_t>(_mm_extract_epi8(r, 4));
    }
  }
}

// The centre block of 17, 9 or 5 columns, in steps of at most 17 output rows through a buffer on the
// stack: rows of 32 entries for 17 columns, 16 for 9 and 8 for
// 5. The buffers of 9 and 5 columns are cleared first, so the entries past the row sums that the
// column pass reads with the others hold zeros; they reach no output sample.
template <int kColumns>
void Centre(const uint8_t* src, int ss, uint8_t* dst, int ds, int height) {
  constexpr int kMaxRows = 17, kStride = kColumns == 17 ? 32 : kColumns == 9 ? 16 : 8;
  // One row more than a step needs: the 5-column pass reads rows in pairs.
  alignas(32) int16_t buf[(kMaxRows + 6) * kStride];
  if constexpr (kColumns != 17) std::memset(buf, 0, sizeof(buf));
  for (int y = 0; y < height; y += kMaxRows) {
    const int rows = v::Min(kMaxRows, height - y);
    const uint8_t* s = src + static_cast<ptrdiff_t>(y - 2) * ss;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * ds;
    if constexpr (kColumns == 17) {
      // Columns 0-15 by vectors, the odd column 16 on its own (sums and column pass in 32 bits).
      RowSums<16>(s, ss, buf, kStride, 16, rows + 5);
      for (int r = 0; r < rows + 5; ++r) {
        const uint8_t* p = s + static_cast<ptrdiff_t>(r) * ss + 16;
        buf[r * kStride + 16] = static_cast<int16_t>(p[-2] + p[3] - 5 * (p[-1] + p[2]) + 20 * (p[0] + p[1]));
      }
      CentreWide<16>(buf, kStride, d, ds, rows);
      for (int r = 0; r < rows; ++r) {
        const int16_t* t = buf + r * kStride + 16;
        const int j = (t[0] + t[5 * kStride] - 5 * (t[kStride] + t[4 * kStride]) +
                       20 * (t[2 * kStride] + t[3 * kStride]) + 512) >>
                      10;
        d[static_cast<ptrdiff_t>(r) * ds + 16] = static_cast<uint8_t>(j < 0 ? 0 : j > 255 ? 255 : j);
      }
    } else if constexpr (kColumns == 9) {
      RowSums<8>(s, ss, buf, kStride, 9, rows + 5);
      CentreWide<9>(buf, kStride, d, ds, rows);
    } else {
      RowSums<4>(s, ss, buf, kStride, 5, rows + 5);
      Centre5(buf, d, ds, rows);
    }
  }
}

}  // namespace hpel_avx2
}  // namespace ovx_h264e::OVX_SIMD_NS
#endif
