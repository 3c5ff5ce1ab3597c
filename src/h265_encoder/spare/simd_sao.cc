// SAO offsets applied in place. A block's category is 2 + (sign against the first neighbour) + (sign
// against the second), its offset a byte shuffle of the table held in a register, and the clipped sum two
// saturating byte steps. Every comparison reads pixels that no earlier block of the call has written. The
// last block of a diagonal row stores only the bytes of the range, so nothing past it is ever written.
#include <immintrin.h>

#include <algorithm>

#include "h265_encoder/spare/pixel_variants.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace vec = ovx::simd::OVX_SIMD_NS;

// The smaller of two counts, in this set's own code.
[[maybe_unused]] inline int MinOf(int a, int b) { return a < b ? a : b; }

#if defined(OVX_SIMD_ISA_sse41) || defined(OVX_SIMD_ISA_avx2)

namespace {

[[maybe_unused]] inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
[[maybe_unused]] inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// The partial store and the byte sign of the vector layer, on raw registers.
[[maybe_unused]] inline void StoreFirst(void* dst, __m128i v, int n) { vec::StoreFirst(dst, {v}, n); }
[[maybe_unused]] inline __m128i Sign(__m128i p, __m128i b) { return vec::SignDiffU8({p}, {b}).v; }
[[maybe_unused]] inline __m128i Negate(__m128i s) { return _mm_sub_epi8(_mm_setzero_si128(), s); }

// p + offset clipped to 0..255: the positive part added and the negative part taken off, each saturating.
[[maybe_unused]] inline __m128i AddOffset(__m128i p, __m128i offset) {
  const __m128i up = _mm_max_epi8(offset, _mm_setzero_si128());
  return _mm_subs_epu8(_mm_adds_epu8(p, up), _mm_sub_epi8(up, offset));
}

[[maybe_unused]] inline __m128i Edge(__m128i p, __m128i sign_a, __m128i s, __m128i table) {
  const __m128i category = _mm_add_epi8(_mm_add_epi8(sign_a, s), _mm_set1_epi8(2));
  return AddOffset(p, _mm_shuffle_epi8(table, category));
}

// One row against its left and right neighbours; the left sign of lane 0 is the right sign of the
// previous block's lane 15, negated.
[[maybe_unused]] inline void EdgeRow0(uint8_t* row, __m128i table, int32_t width, int8_t left) {
  __m128i carry = _mm_slli_si128(_mm_cvtsi32_si128(static_cast<uint8_t>(left)), 15);
  for (int32_t x = 0; x < width; x += 16) {
    const __m128i p = Load(row + x), s = Sign(p, Load(row + x + 1)), ns = Negate(s);
    Store(row + x, Edge(p, _mm_alignr_epi8(ns, carry, 15), s, table));
    carry = ns;
  }
}

[[maybe_unused]] inline void EdgeRow1(uint8_t* row, int8_t* signs, __m128i table, ptrdiff_t stride, int32_t width) {
  for (int32_t x = 0; x + 16 <= width; x += 16) {
    const __m128i p = Load(row + x), s = Sign(p, Load(row + x + stride));
    Store(row + x, Edge(p, Load(signs + x), s, table));
    Store(signs + x, Negate(s));
  }
}

[[maybe_unused]] inline void EdgeRow2(uint8_t* row, int8_t* next_signs, const int8_t* cur_signs, __m128i table,
                                      int32_t width, ptrdiff_t stride) {
  for (int32_t x = 0; x < width; x += 16) {
    const int n = MinOf(16, width - x);
    const __m128i p = Load(row + x), s = Sign(p, Load(row + x + stride + 1));
    StoreFirst(row + x, Edge(p, Load(cur_signs + x), s, table), n);
    StoreFirst(next_signs + x + 1, Negate(s), n);
  }
}

[[maybe_unused]] inline void EdgeRow3(uint8_t* row, int8_t* signs, __m128i table, ptrdiff_t lower_left, int32_t first,
                                      int32_t end) {
  for (int32_t x = first + 1; x < end; x += 16) {
    const int n = MinOf(16, end - x);
    const __m128i p = Load(row + x), s = Sign(p, Load(row + x + lower_left));
    const __m128i out = Edge(p, Load(signs + x), s, table);
    StoreFirst(signs + x - 1, Negate(s), n);
    StoreFirst(row + x, out, n);
  }
}

// Offsets of bands 0-15 from the low table half and 16-31 from the high half.
[[maybe_unused]] inline __m128i BandOffsets(__m128i p, __m128i low, __m128i high) {
  const __m128i band = _mm_and_si128(_mm_srli_epi16(p, 3), _mm_set1_epi8(0x1F));
  return _mm_blendv_epi8(_mm_shuffle_epi8(low, band), _mm_shuffle_epi8(high, band),
                         _mm_cmpgt_epi8(band, _mm_set1_epi8(0x0F)));
}

[[maybe_unused]] inline void BandRow(uint8_t* row, __m128i low, __m128i high, int32_t width) {
  for (int32_t x = 0; x + 16 <= width; x += 16) {
    const __m128i p = Load(row + x);
    Store(row + x, AddOffset(p, BandOffsets(p, low, high)));
  }
}

}  // namespace

#endif

#if defined(OVX_SIMD_ISA_sse41)

void SaoApplyE0TwoRows_Sse4(uint8_t* row, const int8_t* table, int32_t width, const int8_t* left_signs,
                            ptrdiff_t stride) {
  const __m128i t = Load(table);
  EdgeRow0(row, t, width, left_signs[0]);
  EdgeRow0(row + stride, t, width, left_signs[1]);
}

void SaoApplyE1_Sse4(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t stride, int32_t width) {
  EdgeRow1(row, signs, Load(table), stride, width);
}

// Rows 0 and 1 of each block of 16 columns in one step: row 1 takes the negated sign of row 0 against it.
void SaoApplyE1TwoRows_Sse4(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t stride, int32_t width) {
  const __m128i t = Load(table);
  for (int32_t x = 0; x + 16 <= width; x += 16) {
    const __m128i p0 = Load(row + x), p1 = Load(row + x + stride), p2 = Load(row + x + 2 * stride);
    const __m128i s0 = Sign(p0, p1), s1 = Sign(p1, p2);
    Store(row + x, Edge(p0, Load(signs + x), s0, t));
    Store(row + x + stride, Edge(p1, Negate(s0), s1, t));
    Store(signs + x, Negate(s1));
  }
}

void SaoApplyE2_Sse4(uint8_t* row, int8_t* next_signs, const int8_t* cur_signs, const int8_t* table, int32_t width,
                     ptrdiff_t stride) {
  EdgeRow2(row, next_signs, cur_signs, Load(table), width, stride);
}

void SaoApplyE3_Sse4(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t lower_left, int32_t first,
                     int32_t end) {
  EdgeRow3(row, signs, Load(table), lower_left, first, end);
}

void SaoApplyBo_Sse4(uint8_t* block, const int8_t* table, int32_t width, int32_t height, ptrdiff_t stride) {
  const __m128i low = Load(table), high = Load(table + 16);
  for (int32_t y = 0; y < height; ++y) BandRow(block + y * stride, low, high, width);
}

#endif

#if defined(OVX_SIMD_ISA_avx2)

namespace {

[[maybe_unused]] inline __m256i Load2(const void* lo, const void* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(lo)), Load(hi), 1);
}
[[maybe_unused]] inline void Store2(void* lo, void* hi, __m256i v) {
  Store(lo, _mm256_castsi256_si128(v));
  Store(hi, _mm256_extracti128_si256(v, 1));
}
[[maybe_unused]] inline __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
[[maybe_unused]] inline __m256i Table256(const int8_t* t) { return _mm256_broadcastsi128_si256(Load(t)); }

[[maybe_unused]] inline void StoreFirst256(void* dst, __m256i v, int n) {
  auto* p = static_cast<uint8_t*>(dst);
  if (n == 32) return _mm256_storeu_si256(static_cast<__m256i*>(dst), v);
  const __m128i lo = _mm256_castsi256_si128(v);
  if (n < 16) return StoreFirst(p, lo, n);
  Store(p, lo);
  StoreFirst(p + 16, _mm256_extracti128_si256(v, 1), n - 16);
}

[[maybe_unused]] inline __m256i Sign(__m256i p, __m256i b) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i ps = _mm256_xor_si256(p, flip), bs = _mm256_xor_si256(b, flip);
  return _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi8(ps, bs), _mm256_set1_epi8(1)), _mm256_cmpgt_epi8(bs, ps));
}
[[maybe_unused]] inline __m256i Negate(__m256i s) { return _mm256_sub_epi8(_mm256_setzero_si256(), s); }
[[maybe_unused]] inline __m256i AddOffset(__m256i p, __m256i offset) {
  const __m256i up = _mm256_max_epi8(offset, _mm256_setzero_si256());
  return _mm256_subs_epu8(_mm256_adds_epu8(p, up), _mm256_sub_epi8(up, offset));
}
[[maybe_unused]] inline __m256i Edge(__m256i p, __m256i sign_a, __m256i s, __m256i table) {
  const __m256i category = _mm256_add_epi8(_mm256_add_epi8(sign_a, s), _mm256_set1_epi8(2));
  return AddOffset(p, _mm256_shuffle_epi8(table, category));
}

}  // namespace

// Row 0 in the low half of each vector and row 1 in the high half, each half carrying its own left sign.
void SaoApplyE0TwoRows_Avx2(uint8_t* row, const int8_t* table, int32_t width, const int8_t* left_signs,
                            ptrdiff_t stride) {
  const __m256i t = Table256(table);
  uint8_t* row1 = row + stride;
  __m256i carry = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, left_signs[0], 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, left_signs[1]);
  for (int32_t x = 0; x < width; x += 16) {
    const __m256i p = Load2(row + x, row1 + x), s = Sign(p, Load2(row + x + 1, row1 + x + 1)), ns = Negate(s);
    Store2(row + x, row1 + x, Edge(p, _mm256_alignr_epi8(ns, carry, 15), s, t));
    carry = ns;
  }
  _mm256_zeroupper();
}

void SaoApplyE1_Avx2(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t stride, int32_t width) {
  EdgeRow1(row, signs, Load(table), stride, width);
}

// Rows 0 and 1 of a block in the two halves; the sign inputs are the sign row and row 0's negated signs.
void SaoApplyE1TwoRows_Avx2(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t stride, int32_t width) {
  const __m256i t = Table256(table);
  uint8_t* row1 = row + stride;
  for (int32_t x = 0; x + 16 <= width; x += 16) {
    const __m256i p = Load2(row + x, row1 + x), s = Sign(p, Load2(row1 + x, row1 + stride + x));
    const __m128i ns0 = Negate(_mm256_castsi256_si128(s));
    const __m256i sign_a = _mm256_inserti128_si256(_mm256_castsi128_si256(Load(signs + x)), ns0, 1);
    Store2(row + x, row1 + x, Edge(p, sign_a, s, t));
    Store(signs + x, _mm256_extracti128_si256(Negate(s), 1));
  }
  _mm256_zeroupper();
}

void SaoApplyE2W16_Avx2(uint8_t* row, int8_t* next_signs, const int8_t* cur_signs, const int8_t* table, int32_t width,
                        ptrdiff_t stride) {
  EdgeRow2(row, next_signs, cur_signs, Load(table), MinOf(width, 16), stride);
}

void SaoApplyE2_Avx2(uint8_t* row, int8_t* next_signs, const int8_t* cur_signs, const int8_t* table, int32_t width,
                     ptrdiff_t stride) {
  const __m256i t = Table256(table);
  for (int32_t x = 0; x < width; x += 32) {
    const int n = MinOf(32, width - x);
    const __m256i p = Load256(row + x), s = Sign(p, Load256(row + x + stride + 1));
    StoreFirst256(row + x, Edge(p, Load256(cur_signs + x), s, t), n);
    StoreFirst256(next_signs + x + 1, Negate(s), n);
  }
  _mm256_zeroupper();
}

void SaoApplyE3Step16_Avx2(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t lower_left, int32_t first,
                           int32_t end) {
  EdgeRow3(row, signs, Load(table), lower_left, first, end);
}

void SaoApplyE3_Avx2(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t lower_left, int32_t first,
                     int32_t end) {
  const __m256i t = Table256(table);
  for (int32_t x = first + 1; x < end; x += 32) {
    const int n = MinOf(32, end - x);
    const __m256i p = Load256(row + x), s = Sign(p, Load256(row + x + lower_left));
    const __m256i out = Edge(p, Load256(signs + x), s, t);
    StoreFirst256(signs + x - 1, Negate(s), n);
    StoreFirst256(row + x, out, n);
  }
  _mm256_zeroupper();
}

// Pairs of rows in the two halves; an odd last row alone.
void SaoApplyBo_Avx2(uint8_t* block, const int8_t* table, int32_t width, int32_t height, ptrdiff_t stride) {
  const __m256i low = Table256(table), high = Table256(table + 16);
  const __m256i mask = _mm256_set1_epi8(0x1F), last_low = _mm256_set1_epi8(0x0F);
  int32_t y = 0;
  for (; y + 2 <= height; y += 2) {
    uint8_t* r0 = block + y * stride;
    uint8_t* r1 = r0 + stride;
    for (int32_t x = 0; x + 16 <= width; x += 16) {
      const __m256i p = Load2(r0 + x, r1 + x);
      const __m256i band = _mm256_and_si256(_mm256_srli_epi16(p, 3), mask);
      const __m256i offset = _mm256_blendv_epi8(_mm256_shuffle_epi8(low, band), _mm256_shuffle_epi8(high, band),
                                                _mm256_cmpgt_epi8(band, last_low));
      Store2(r0 + x, r1 + x, AddOffset(p, offset));
    }
  }
  if (y < height) BandRow(block + y * stride, Load(table), Load(table + 16), width);
  _mm256_zeroupper();
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
