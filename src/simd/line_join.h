#pragma once
// Candidate rows rebuilt from loads aligned to their width, so that none straddles a cache line
// (line_split.h says which candidates need it). A 16-byte row k bytes into an aligned pair of vectors is
// one byte alignment with SSSE3, two byte shifts and an OR before it; the counts are constants, so a
// caller keeps one row loop per misalignment. Pieces of 8 bytes are joined by 64-bit shifts whose counts
// are computed at run time, one loop for every misalignment.
#include "simd/vec.h"

namespace ovx::simd::OVX_SIMD_NS::line_split {

// The 16 bytes at byte K (1 to 15) of the 32-byte concatenation of lo (first) and hi.
template <int K>
inline V128 Join16(V128 lo, V128 hi) {
  static_assert(K > 0 && K < 16, "a joined row starts inside the first vector");
#if defined(__SSSE3__)
  return {_mm_alignr_epi8(hi.v, lo.v, K)};
#else
  return {_mm_or_si128(_mm_srli_si128(lo.v, K), _mm_slli_si128(hi.v, 16 - K))};
#endif
}

// The bytes at byte k of each 64-bit lane pair (lo, hi): lane i of the result is lane i of lo shifted
// down by 8k bits and filled from lane i of hi, for k from 1 to 7.
struct Shift64 {
  explicit Shift64(int k) : right(_mm_cvtsi32_si128(8 * k)), left(_mm_cvtsi32_si128(64 - 8 * k)) {}
  V128 Join(V128 lo, V128 hi) const { return {_mm_or_si128(_mm_srl_epi64(lo.v, right), _mm_sll_epi64(hi.v, left))}; }
  __m128i right, left;
};

// SAD of `rows` 16-byte source rows (16-byte aligned) against candidate rows that start K bytes past
// the 16-byte-aligned `base` of each row: every candidate row from the two aligned vectors it straddles.
// The sums stay in 32-bit lanes, exact for any row count.
template <int K>
inline int32_t SadJoined16(const uint8_t* src, ptrdiff_t src_stride, const uint8_t* base, ptrdiff_t base_stride,
                           int rows) {
  V128 acc = Zero128();
  for (int r = 0; r < rows; ++r, src += src_stride, base += base_stride) {
    const V128 row = Join16<K>(Load128Aligned(base), Load128Aligned(base + 16));
    acc = AddSad(acc, row, Load128Aligned(src));
  }
  return HSumSad(acc);
}

}  // namespace ovx::simd::OVX_SIMD_NS::line_split
