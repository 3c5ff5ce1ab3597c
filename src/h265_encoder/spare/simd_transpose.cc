// Byte transposes on three levels of interleave: bytes of two rows, 16-bit pairs of two such results and
// 32-bit groups of rows 0-3 with rows 4-7, after which each 128-bit vector holds two whole columns.
#include <immintrin.h>

#include "h265_encoder/spare/transpose_variants.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace vec = ovx::simd::OVX_SIMD_NS;

#if defined(OVX_SIMD_ISA_sse2)

namespace {

// The 8x8 block at src: out[k] holds columns 2k and 2k + 1, eight pixels each.
inline void Unit8x8(const uint8_t* src, ptrdiff_t stride, __m128i out[4]) {
  __m128i t[4];
  for (int k = 0; k < 4; ++k)
    t[k] = _mm_unpacklo_epi8(vec::Load64(src + 2 * k * stride).v, vec::Load64(src + (2 * k + 1) * stride).v);
  const __m128i u0 = _mm_unpacklo_epi16(t[0], t[1]), u1 = _mm_unpackhi_epi16(t[0], t[1]);
  const __m128i u2 = _mm_unpacklo_epi16(t[2], t[3]), u3 = _mm_unpackhi_epi16(t[2], t[3]);
  out[0] = _mm_unpacklo_epi32(u0, u2);
  out[1] = _mm_unpackhi_epi32(u0, u2);
  out[2] = _mm_unpacklo_epi32(u1, u3);
  out[3] = _mm_unpackhi_epi32(u1, u3);
}

// One 8x8 unit written as eight half rows of 8 bytes at the destination stride.
inline void UnitHalfRows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride) {
  __m128i v[4];
  Unit8x8(src, src_stride, v);
  for (int k = 0; k < 4; ++k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * k * dst_stride), v[k]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * k + 1) * dst_stride), _mm_unpackhi_epi64(v[k], v[k]));
  }
}

// The 16x16 step: the tile at src, transposed to dst at the given destination stride.
void TransposeCore16x16_Sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride) {
  UnitHalfRows(dst, dst_stride, src, src_stride);
  UnitHalfRows(dst + 8, dst_stride, src + 8 * src_stride, src_stride);
  UnitHalfRows(dst + 8 * dst_stride, dst_stride, src + 8, src_stride);
  UnitHalfRows(dst + 8 * dst_stride + 8, dst_stride, src + 8 * src_stride + 8, src_stride);
}

// Source tile (r, c) to destination tile (c, r), the source's 16-column strips from left to right.
template <int N>
void TransposeTiles(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride) {
  for (int c = 0; c < N / 16; ++c)
    for (int r = 0; r < N / 16; ++r)
      TransposeCore16x16_Sse2(dst + 16 * c * N + 16 * r, N, src + 16 * r * src_stride + 16 * c, src_stride);
}

}  // namespace

void Transpose4x4_Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride) {
  const __m128i a = _mm_unpacklo_epi8(vec::Load32(src).v, vec::Load32(src + src_stride).v);
  const __m128i b = _mm_unpacklo_epi8(vec::Load32(src + 2 * src_stride).v, vec::Load32(src + 3 * src_stride).v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(a, b));
}

void Transpose8x8_Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride) {
  __m128i v[4];
  Unit8x8(src, src_stride, v);
  for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k), v[k]);
}

void Transpose16x16_Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride) {
  TransposeCore16x16_Sse2(dst, 16, src, src_stride);
}

void Transpose32x32_Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride) {
  TransposeTiles<32>(dst, src, src_stride);
}

void Transpose64x64_Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride) {
  TransposeTiles<64>(dst, src, src_stride);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
