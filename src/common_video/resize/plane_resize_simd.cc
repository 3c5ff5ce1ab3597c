// The vector rows of the plane resizer, compiled once for each instruction set.
#include <immintrin.h>

#include <type_traits>
#include <utility>

#include "common_video/resize/plane_resize_kernels.h"

namespace ovx_engine::plane_resize::OVX_SIMD_NS {
namespace {
#include "common_video/resize/plane_resize_rows_inl.h"
}  // namespace

#if !defined(OVX_SIMD_ISA_avx2)
namespace {
// 16 / F blocks a step: the F rows summed as 16-bit columns (at most 64 x 255), then neighbouring columns
// added in pairs until each block is one sum, shifted down without a rounding term.
template <int F, int Shift>
void BoxRowV(const uint8_t* block_row, uint32_t sw, uint8_t* out, uint32_t dw) {
  constexpr uint32_t kStep = 16 / F;
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  uint32_t x = 0;
  for (; x + kStep <= dw; x += kStep) {
    __m128i lo = zero, hi = zero;
    for (int r = 0; r < F; ++r) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block_row + size_t(r) * sw + size_t{x} * F));
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
    }
    __m128i sums = _mm_packs_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, ones));  // pairs of columns
    for (int width = 2; width < F; width *= 2) sums = _mm_packs_epi32(_mm_madd_epi16(sums, ones), zero);
    const __m128i bytes = _mm_packus_epi16(_mm_srli_epi16(sums, Shift), zero);
    alignas(16) uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), bytes);
    __builtin_memcpy(out + x, lanes, kStep);
  }
  BoxRowC<F, Shift>(block_row, sw, out, x, dw);
}
}  // namespace

void Lower8x8Row(const uint8_t* block_row, uint32_t sw, uint8_t* out, uint32_t dw) {
  BoxRowV<8, 6>(block_row, sw, out, dw);
}

namespace {
// The F results of eight source columns, k[kx] holding output kx of each column in its low eight bytes,
// stored column after column: 8 F bytes.
template <int F>
void StoreInterleaved(const __m128i (&k)[F], uint8_t* out) {
  auto* o = reinterpret_cast<__m128i*>(out);
  const __m128i k01 = _mm_unpacklo_epi8(k[0], k[1]), k23 = _mm_unpacklo_epi8(k[2], k[3]);
  const __m128i lo0 = _mm_unpacklo_epi16(k01, k23), hi0 = _mm_unpackhi_epi16(k01, k23);  // k0..k3 of 0-3, 4-7
  if constexpr (F == 4) {
    _mm_storeu_si128(o, lo0);
    _mm_storeu_si128(o + 1, hi0);
  } else {
    static_assert(F == 8);
    const __m128i k45 = _mm_unpacklo_epi8(k[4], k[5]), k67 = _mm_unpacklo_epi8(k[6], k[7]);
    const __m128i lo1 = _mm_unpacklo_epi16(k45, k67), hi1 = _mm_unpackhi_epi16(k45, k67);  // k4..k7
    _mm_storeu_si128(o, _mm_unpacklo_epi32(lo0, lo1));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(lo0, lo1));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(hi0, hi1));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(hi0, hi1));
  }
}

// Eight source columns a step: the row blend of columns sx and sx + 1 in 16 bits (the row weights add up
// to 2F: at most 255 x 2F), each of the F column weights (adding up to 2F again: at most 16320 for F = 4
// and 65280 for F = 8, so unsigned 16-bit lanes), then the F results interleaved into 8 F bytes.
template <int F, int Shift>
void EnlargeRowV(const uint8_t* a, const uint8_t* b, uint32_t sw, uint32_t v0, uint32_t v1, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(v0)), w1 = _mm_set1_epi16(static_cast<int16_t>(v1));
  auto blend = [&](uint32_t at) {
    const __m128i ra = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + at)), zero);
    const __m128i rb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + at)), zero);
    return _mm_add_epi16(_mm_mullo_epi16(ra, w0), _mm_mullo_epi16(rb, w1));
  };
  uint32_t sx = 0;
  for (; sx + 9 <= sw; sx += 8) {
    const __m128i t0 = blend(sx), t1 = blend(sx + 1);
    __m128i k[F];
    for (int kx = 0; kx < F; ++kx) {
      const __m128i r =
          _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(t0, _mm_set1_epi16(static_cast<int16_t>(2 * F - 1 - 2 * kx))),
                                       _mm_mullo_epi16(t1, _mm_set1_epi16(static_cast<int16_t>(1 + 2 * kx)))),
                         Shift);
      k[kx] = _mm_packus_epi16(r, zero);
    }
    StoreInterleaved<F>(k, out + size_t{sx} * F + F / 2);
  }
  EnlargeRowC<F, Shift>(a, b, sw, v0, v1, out, sx);
}
}  // namespace

void Upper4x4Row(const uint8_t* a, const uint8_t* b, uint32_t sw, uint32_t v0, uint32_t v1, uint8_t* out) {
  EnlargeRowV<4, 6>(a, b, sw, v0, v1, out);
}
void Upper8x8Row(const uint8_t* a, const uint8_t* b, uint32_t sw, uint32_t v0, uint32_t v1, uint8_t* out) {
  EnlargeRowV<8, 8>(a, b, sw, v0, v1, out);
}

// Groups of eight columns: the eight weight pairs and the four samples of each column gathered into words,
// the combined weights (w x wy) >> 8 and the result >> 8 truncated, 16-bit saturating sums (never reached:
// the truncated weights add up to at most 256).
void GeneralRow(const uint8_t* a, const uint8_t* b, const BilinearTap* columns, uint32_t sw, uint32_t dw, uint32_t wy0,
                uint32_t wy1, uint8_t* out) {
  const __m128i y0 = _mm_set1_epi16(static_cast<int16_t>(wy0)), y1 = _mm_set1_epi16(static_cast<int16_t>(wy1));
  uint32_t x = 0;
  for (; x + 8 <= dw && columns[x].i0 + 15u < sw && static_cast<uint32_t>(columns[x + 7].i0 - columns[x].i0) <= 255u;
       x += 8) {
    const BilinearTap* taps = columns + x;
    // The weights straight from the table: each column's (i0, i1) and (w0, w1) halves parted, the (w0, w1)
    // pairs of four columns in a register, then the pairs split into eight w0 and eight w1.
    auto pairs = [&](int k) {
      const __m128i lo = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + k)), 0xD8);
      const __m128i hi = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + k + 2)), 0xD8);
      return _mm_unpackhi_epi64(lo, hi);
    };
    const __m128i p = pairs(0), q = pairs(4);
    const __m128i vw0 =
        _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(p, 16), 16), _mm_srai_epi32(_mm_slli_epi32(q, 16), 16));
    const __m128i vw1 = _mm_packs_epi32(_mm_srai_epi32(p, 16), _mm_srai_epi32(q, 16));
    // The two samples of a column in one word of each row: x0's in the low byte, x1's in the high one.
    __m128i va = _mm_setzero_si128(), vb = _mm_setzero_si128();
    auto gather = [&](auto k) {
      constexpr int kLane = decltype(k)::value;
      va = _mm_insert_epi16(va, a[taps[kLane].i0] | (a[taps[kLane].i1] << 8), kLane);
      vb = _mm_insert_epi16(vb, b[taps[kLane].i0] | (b[taps[kLane].i1] << 8), kLane);
    };
    [&]<int... kLanes>(std::integer_sequence<int, kLanes...>) { (gather(std::integral_constant<int, kLanes>{}), ...); }
    (std::make_integer_sequence<int, 8>{});
    const __m128i low = _mm_set1_epi16(0xFF);
    const __m128i a0 = _mm_and_si128(va, low), a1 = _mm_srli_epi16(va, 8);
    const __m128i b0 = _mm_and_si128(vb, low), b1 = _mm_srli_epi16(vb, 8);
    const __m128i qa0 = _mm_srli_epi16(_mm_mullo_epi16(vw0, y0), 8);
    const __m128i qa1 = _mm_srli_epi16(_mm_mullo_epi16(vw1, y0), 8);
    const __m128i qb0 = _mm_srli_epi16(_mm_mullo_epi16(vw0, y1), 8);
    const __m128i qb1 = _mm_srli_epi16(_mm_mullo_epi16(vw1, y1), 8);
    __m128i sum = _mm_mullo_epi16(qa0, a0);
    sum = _mm_adds_epu16(sum, _mm_mullo_epi16(qa1, a1));
    sum = _mm_adds_epu16(sum, _mm_mullo_epi16(qb0, b0));
    sum = _mm_adds_epu16(sum, _mm_mullo_epi16(qb1, b1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x),
                     _mm_packus_epi16(_mm_srli_epi16(sum, 8), _mm_setzero_si128()));
  }
  GeneralRowC(a, b, columns, x, dw, wy0, wy1, out);
}
#else
namespace {
// 32 / F blocks a step from 32 bytes of each of the F rows: neighbouring bytes added in pairs (pmaddubsw by
// ones, at most 510), the rows summed (at most 2040), and for F = 4 the pairs of pairs added into 32-bit
// block sums; each sum shifted down without a rounding term and packed back into memory order.
template <int F, int Shift>
void BoxRow256(const uint8_t* block_row, uint32_t sw, uint8_t* out, uint32_t dw) {
  static_assert(F == 2 || F == 4);
  constexpr uint32_t kStep = 32 / F;
  const __m256i ones8 = _mm256_set1_epi8(1), ones16 = _mm256_set1_epi16(1);
  uint32_t x = 0;
  for (; x + kStep <= dw; x += kStep) {
    __m256i pairs = _mm256_setzero_si256();
    for (int r = 0; r < F; ++r) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block_row + size_t(r) * sw + size_t{x} * F));
      pairs = _mm256_add_epi16(pairs, _mm256_maddubs_epi16(v, ones8));
    }
    if constexpr (F == 2) {
      // 16 words, 8 in each 128-bit lane: pack each lane, then gather the two lanes' low halves.
      const __m256i bytes = _mm256_packus_epi16(_mm256_srli_epi16(pairs, Shift), _mm256_setzero_si256());
      const __m256i ordered = _mm256_permute4x64_epi64(bytes, 0xD8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(ordered));
    } else {
      const __m256i sums = _mm256_srli_epi32(_mm256_madd_epi16(pairs, ones16), Shift);  // 4 blocks a lane
      const __m256i words = _mm256_packus_epi32(sums, sums);
      const __m256i bytes = _mm256_packus_epi16(words, words);
      const __m128i eight = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), eight);
    }
  }
  BoxRowC<F, Shift>(block_row, sw, out, x, dw);
}
}  // namespace

void Lower2x2Row(const uint8_t* block_row, uint32_t sw, uint8_t* out, uint32_t dw) {
  BoxRow256<2, 2>(block_row, sw, out, dw);
}
void Lower4x4Row(const uint8_t* block_row, uint32_t sw, uint8_t* out, uint32_t dw) {
  BoxRow256<4, 4>(block_row, sw, out, dw);
}

namespace {
// Sixteen source columns a step, as the 128-bit row: the row blend (at most 2040) and the four column
// weights in 16-bit lanes, the four results of each column paired into words (each at most 255) and the
// pairs interleaved, so that each 128-bit lane holds the 4 x 4 outputs of its four columns.
void EnlargeRow256x4(const uint8_t* a, const uint8_t* b, uint32_t sw, uint32_t v0, uint32_t v1, uint8_t* out) {
  const __m256i w0 = _mm256_set1_epi16(static_cast<int16_t>(v0)), w1 = _mm256_set1_epi16(static_cast<int16_t>(v1));
  auto blend = [&](uint32_t at) {
    const __m256i ra = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)));
    const __m256i rb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
    return _mm256_add_epi16(_mm256_mullo_epi16(ra, w0), _mm256_mullo_epi16(rb, w1));
  };
  uint32_t sx = 0;
  for (; sx + 17 <= sw; sx += 16) {
    const __m256i t0 = blend(sx), t1 = blend(sx + 1);
    __m256i k[4];
    for (int kx = 0; kx < 4; ++kx) {
      k[kx] = _mm256_srli_epi16(
          _mm256_add_epi16(_mm256_mullo_epi16(t0, _mm256_set1_epi16(static_cast<int16_t>(7 - 2 * kx))),
                           _mm256_mullo_epi16(t1, _mm256_set1_epi16(static_cast<int16_t>(1 + 2 * kx)))),
          6);
    }
    const __m256i k01 = _mm256_or_si256(k[0], _mm256_slli_epi16(k[1], 8));
    const __m256i k23 = _mm256_or_si256(k[2], _mm256_slli_epi16(k[3], 8));
    const __m256i lo = _mm256_unpacklo_epi16(k01, k23);  // columns 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(k01, k23);  // columns 4-7 | 12-15
    auto* o = reinterpret_cast<__m256i*>(out + size_t{sx} * 4 + 2);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  EnlargeRowC<4, 6>(a, b, sw, v0, v1, out, sx);
}
}  // namespace

void Upper4x4Row(const uint8_t* a, const uint8_t* b, uint32_t sw, uint32_t v0, uint32_t v1, uint8_t* out) {
  EnlargeRow256x4(a, b, sw, v0, v1, out);
}
#endif

}  // namespace ovx_engine::plane_resize::OVX_SIMD_NS
