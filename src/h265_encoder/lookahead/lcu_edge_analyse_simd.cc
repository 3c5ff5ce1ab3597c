// The edge pre-analysis with packed absolute differences: two rows of a block per register give their row
// sums in one SAD against zero, and the column sums gather in 16-bit lanes. The spreads of a row of eight
// blocks are found together, one block a lane. It loads the sample left of and the row above every block
// even at the picture's edges, where they lie in the frame's border, and drops their differences there.
#include <emmintrin.h>

#include <cstring>

#include "h265_encoder/lookahead/lcu_edge_decide.h"

namespace ovx_h265e {
namespace OVX_SIMD_NS {
namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

// The row sums and the column sums of the blocks (c, r) and (c + 1, r), each block's in the 16-bit lanes of
// a register, from one 16-sample load a line. The row sums are in no particular lane order: only their
// spread is used.
void PairSums(const LcuEdgeAnalysis& a, int c, int r, __m128i rows[2], __m128i cols[2]) {
  const uint8_t* p = a.pucSrc + r * 8 * a.iStride + c * 8;
  const ptrdiff_t s = a.iStride;
  const bool has_left = !(a.bFirstLcuCol && c == 0);
  const bool has_above = !(a.bFirstLcuRow && r == 0);
  const __m128i zero = _mm_setzero_si128();
  // Without a left neighbour the first difference of every row of the left block is dropped.
  const __m128i keep_first = has_left ? _mm_set1_epi8(-1) : _mm_slli_si128(_mm_set1_epi8(-1), 1);
  // A SAD of one line leaves the left block's row sum (at most 8 * 255) in the low word of its low half and
  // the right block's in that of its high half; four lines shifted apart fill a block's eight lanes.
  __m128i left_rows = zero, right_rows = zero;
  for (int y = 0; y < 8; y += 2) {
    const __m128i s0 = _mm_sad_epu8(_mm_and_si128(AbsDiff(Load16(p + y * s), Load16(p + y * s - 1)), keep_first), zero);
    const __m128i s1 =
        _mm_sad_epu8(_mm_and_si128(AbsDiff(Load16(p + (y + 1) * s), Load16(p + (y + 1) * s - 1)), keep_first), zero);
    const int shift = 8 * y;  // 16 bits for each pair of lines
    left_rows = _mm_or_si128(left_rows, _mm_sll_epi64(_mm_unpacklo_epi64(s0, s1), _mm_cvtsi32_si128(shift)));
    right_rows = _mm_or_si128(right_rows, _mm_sll_epi64(_mm_unpackhi_epi64(s0, s1), _mm_cvtsi32_si128(shift)));
  }
  rows[0] = left_rows, rows[1] = right_rows;
  __m128i left_cols = zero, right_cols = zero;
  __m128i above = Load16(p - s);
  for (int y = 0; y < 8; ++y) {
    const __m128i cur = Load16(p + y * s);
    if (y > 0 || has_above) {
      const __m128i d = AbsDiff(cur, above);
      left_cols = _mm_add_epi16(left_cols, _mm_unpacklo_epi8(d, zero));
      right_cols = _mm_add_epi16(right_cols, _mm_unpackhi_epi8(d, zero));
    }
    above = cur;
  }
  cols[0] = left_cols, cols[1] = right_cols;
}

// Lane k of v[i] to lane i of v[k].
void Transpose8x8Words(__m128i v[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4), v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5), v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6), v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7), v[7] = _mm_unpackhi_epi64(b3, b7);
}

// The spreads of eight blocks at once: v[k] holds line sum k of block j in lane j. An optimal sorting
// network over the eight registers (19 exchanges; the sums are at most 2040, so signed words serve)
// orders every lane's sums, and the sums of the three smallest and three largest follow.
void Spreads(__m128i v[8], EdgeSpread out[8]) {
  Transpose8x8Words(v);
  __m128i sum = v[0];
  for (int k = 1; k < 8; ++k) sum = _mm_add_epi16(sum, v[k]);
  const auto exchange = [v](int i, int j) {
    const __m128i lo = _mm_min_epi16(v[i], v[j]);
    v[j] = _mm_max_epi16(v[i], v[j]);
    v[i] = lo;
  };
  exchange(0, 2), exchange(1, 3), exchange(4, 6), exchange(5, 7);
  exchange(0, 4), exchange(1, 5), exchange(2, 6), exchange(3, 7);
  exchange(0, 1), exchange(2, 3), exchange(4, 5), exchange(6, 7);
  exchange(2, 4), exchange(3, 5);
  exchange(1, 4), exchange(3, 6);
  exchange(1, 2), exchange(3, 4), exchange(5, 6);
  const __m128i top = _mm_add_epi16(_mm_add_epi16(v[5], v[6]), v[7]);
  const __m128i low = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(v[0], v[1]), v[2]), _mm_set1_epi16(1));
  alignas(16) uint16_t sums[8], tops[8], lows[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum);
  _mm_store_si128(reinterpret_cast<__m128i*>(tops), top);
  _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
  for (int j = 0; j < 8; ++j) out[j] = {sums[j], tops[j], lows[j]};
}

}  // namespace

void LcuEdgeAnalyse64x64_Sse2(LcuEdgeAnalysis& a) {
  for (int r = 0; r < 8; ++r) {
    __m128i rows[8], cols[8];
    for (int c = 0; c < 8; c += 2) PairSums(a, c, r, rows + c, cols + c);
    EdgeSpread sh[8], sv[8];
    Spreads(rows, sh);
    Spreads(cols, sv);
    for (int c = 0; c < 8; ++c) {
      const uint8_t* p = a.pucSrc + r * 8 * a.iStride + c * 8;
      const bool has_left = !(a.bFirstLcuCol && c == 0);
      const bool has_above = !(a.bFirstLcuRow && r == 0);
      EdgeDecideSpreads(a, EdgeZOrder8x8(c, r), p, has_left, has_above, sh[c], sv[c]);
    }
  }
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265e
