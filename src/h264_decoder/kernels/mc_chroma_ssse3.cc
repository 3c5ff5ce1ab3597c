// The chroma motion compensation of the SSSE3 tier (H.264 8.4.2.2.2): the two weights of a row as a byte
// pair, each output a multiply-add of interleaved sample pairs, two rows per step.
#include <emmintrin.h>
#include <tmmintrin.h>

#include "h264_decoder/kernels/simd_kernels.h"
#include "h264_decoder/kernels/simd_util.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {
namespace {

// Weights w0 for p[x] and w1 for p[x + 1] as byte pairs.
inline __m128i Weights(int w0, int w1) { return _mm_set1_epi16(static_cast<int16_t>(w0 | (w1 << 8))); }

// (p[x], p[x + 1]) byte pairs of eight columns.
inline __m128i Pairs8(const uint8_t* p) { return _mm_unpacklo_epi8(Load8(p), Load8(p + 1)); }
// (p[x], p[x + 1]) byte pairs of four columns of two rows: row p in the low half, row p + s in the high.
inline __m128i Pairs4x2(const uint8_t* p, int s) {
  const __m128i r0 = _mm_unpacklo_epi8(Load4(p), Load4(p + 1));
  const __m128i r1 = _mm_unpacklo_epi8(Load4(p + s), Load4(p + s + 1));
  return _mm_unpacklo_epi64(r0, r1);
}
// (sum + 32) >> 6 as bytes in the low half.
inline __m128i Round(__m128i sum) {
  const __m128i r = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
  return _mm_packus_epi16(r, r);
}
// Two rows of sums rounded: the first in the low half, the second in the high.
inline __m128i Round2(__m128i a, __m128i b) {
  const __m128i r = _mm_set1_epi16(32);
  return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(a, r), 6), _mm_srli_epi16(_mm_add_epi16(b, r), 6));
}
inline void Store8x2(uint8_t* p, int s, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  _mm_storeh_pd(reinterpret_cast<double*>(p + s), _mm_castsi128_pd(v));
}

// Heights are even: every path steps two rows at a time, moving its pointers rather than indexing.
void ChromaMc8(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  auto two_rows = [&](const uint8_t* p) { return _mm_unpacklo_epi64(Load8(p), Load8(p + ss)); };
  if ((dx | dy) == 0) {
    for (int y = 0; y < h; y += 2, dst += 2 * ds, src += 2 * ss) Store8x2(dst, ds, two_rows(src));
    return;
  }
  // Half-sample positions in one direction, which whole-sample luma vectors give: the two weights are
  // equal, so the result is the rounding average.
  if (dy == 0 && dx == 4) {
    for (int y = 0; y < h; y += 2, dst += 2 * ds, src += 2 * ss)
      Store8x2(dst, ds, _mm_avg_epu8(two_rows(src), two_rows(src + 1)));
    return;
  }
  if (dx == 0 && dy == 4) {
    for (int y = 0; y < h; y += 2, dst += 2 * ds, src += 2 * ss)
      Store8x2(dst, ds, _mm_avg_epu8(two_rows(src), two_rows(src + ss)));
    return;
  }
  if (dx == 0) {
    // Vertical only: (row y, row y + 1) byte pairs weighted (8 - dy, dy) * 8.
    const __m128i w = Weights((8 - dy) * 8, dy * 8);
    __m128i above = Load8(src);
    for (int y = 0; y < h; y += 2, dst += 2 * ds, src += 2 * ss) {
      const __m128i mid = Load8(src + ss), below = Load8(src + 2 * ss);
      const __m128i s0 = _mm_maddubs_epi16(_mm_unpacklo_epi8(above, mid), w);
      const __m128i s1 = _mm_maddubs_epi16(_mm_unpacklo_epi8(mid, below), w);
      Store8x2(dst, ds, Round2(s0, s1));
      above = below;
    }
    return;
  }
  // The top row of each output row is weighted (A, B), the bottom row (C, D); A + B + C + D = 64, so no
  // multiply-add saturates. Two rows are rounded and packed together.
  const __m128i top_w = Weights((8 - dx) * (8 - dy), dx * (8 - dy));
  if (dy == 0) {
    for (int y = 0; y < h; y += 2, dst += 2 * ds, src += 2 * ss)
      Store8x2(dst, ds, Round2(_mm_maddubs_epi16(Pairs8(src), top_w), _mm_maddubs_epi16(Pairs8(src + ss), top_w)));
    return;
  }
  const __m128i bot_w = Weights((8 - dx) * dy, dx * dy);
  __m128i top = Pairs8(src);
  for (int y = 0; y < h; y += 2, dst += 2 * ds, src += 2 * ss) {
    const __m128i mid = Pairs8(src + ss);
    const __m128i bot = Pairs8(src + 2 * ss);
    const __m128i s0 = _mm_add_epi16(_mm_maddubs_epi16(top, top_w), _mm_maddubs_epi16(mid, bot_w));
    const __m128i s1 = _mm_add_epi16(_mm_maddubs_epi16(mid, top_w), _mm_maddubs_epi16(bot, bot_w));
    Store8x2(dst, ds, Round2(s0, s1));
    top = bot;
  }
}

// Heights are even: two rows per step.
void ChromaMc4(uint8_t* dst, int ds, const uint8_t* src, int ss, int h, int dx, int dy) {
  if ((dx | dy) == 0) {
    for (int y = 0; y < h; ++y) Store4(dst + y * ds, Load4(src + y * ss));
    return;
  }
  const __m128i top_w = Weights((8 - dx) * (8 - dy), dx * (8 - dy));
  const __m128i bot_w = Weights((8 - dx) * dy, dx * dy);
  for (int y = 0; y < h; y += 2) {
    const uint8_t* p = src + y * ss;
    __m128i sum = _mm_maddubs_epi16(Pairs4x2(p, ss), top_w);
    if (dy != 0) sum = _mm_add_epi16(sum, _mm_maddubs_epi16(Pairs4x2(p + ss, ss), bot_w));
    const __m128i out = Round(sum);
    Store4(dst + y * ds, out);
    Store4(dst + (y + 1) * ds, _mm_srli_si128(out, 4));
  }
}

constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdChromaMc8xN_Ssse3, AVCD_CPU_SSSE3, kMc, chroma_mc[kChroma8], &ChromaMc8),
    AVCD_ROW(AvcdChromaMc4xN_Ssse3, AVCD_CPU_SSSE3, kMc, chroma_mc[kChroma4], &ChromaMc4),
};

}  // namespace

const KernelRow* ChromaMcRows(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
