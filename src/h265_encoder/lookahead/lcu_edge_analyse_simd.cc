// The edge pre-analysis with packed absolute differences: two rows of a block per register give their row
// sums in one SAD against zero, and the column sums gather in 16-bit lanes. It loads the sample left of and
// the row above every block even at the picture's edges, where they lie in the frame's border, and drops
// their differences there.
#include <emmintrin.h>

#include <cstring>

#include "h265_encoder/lookahead/lcu_edge_decide.h"

namespace ovx_h265e {
namespace OVX_SIMD_NS {
namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

void Block(LcuEdgeAnalysis& a, int c, int r) {
  const uint8_t* p = a.pucSrc + r * 8 * a.iStride + c * 8;
  const ptrdiff_t s = a.iStride;
  const bool has_left = !(a.bFirstLcuCol && c == 0);
  const bool has_above = !(a.bFirstLcuRow && r == 0);
  const __m128i zero = _mm_setzero_si128();
  // Without a left neighbour the first difference of every row is dropped.
  const __m128i keep_first =
      has_left ? _mm_set1_epi8(-1) : _mm_set_epi8(-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, 0);
  uint16_t rows[8];
  for (int y = 0; y < 8; y += 2) {
    const __m128i cur = _mm_unpacklo_epi64(Load8(p + y * s), Load8(p + (y + 1) * s));
    const __m128i left = _mm_unpacklo_epi64(Load8(p + y * s - 1), Load8(p + (y + 1) * s - 1));
    const __m128i sad = _mm_sad_epu8(_mm_and_si128(AbsDiff(cur, left), keep_first), zero);
    rows[y] = static_cast<uint16_t>(_mm_cvtsi128_si32(sad));
    rows[y + 1] = static_cast<uint16_t>(_mm_extract_epi16(sad, 4));
  }
  __m128i col_sums = zero;
  __m128i above = Load8(p - s);
  for (int y = 0; y < 8; ++y) {
    const __m128i cur = Load8(p + y * s);
    if (y > 0 || has_above) col_sums = _mm_add_epi16(col_sums, _mm_unpacklo_epi8(AbsDiff(cur, above), zero));
    above = cur;
  }
  uint16_t cols[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cols), col_sums);
  EdgeDecide(a, EdgeZOrder8x8(c, r), p, has_left, has_above, rows, cols);
}

}  // namespace

void LcuEdgeAnalyse64x64_Sse2(LcuEdgeAnalysis& a) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) Block(a, c, r);
  }
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265e
