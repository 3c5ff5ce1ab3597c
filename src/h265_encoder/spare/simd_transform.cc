// The 4x4 core transforms. A vector holds row i of two 4x4 blocks side by side (lanes 0-3 and 4-7 of each
// 128 bits), so the butterflies of one pass run between four vectors; a transpose of each 4x4 block in
// place turns rows into columns for the other pass. The SSE2 forms take one block, or the sixteen DC
// values of a 16x16 block; the AVX2 8x8 forms hold the four blocks of the 8x8 block in one vector per row
// (top-left, top-right in the low half, bottom-left, bottom-right in the high half).
#include <immintrin.h>

#include "h265_encoder/spare/transform_variants.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace {

namespace vs = ovx::simd::OVX_SIMD_NS;
using vs::V128;

[[maybe_unused]] inline V128 SubSat16(V128 a, V128 b) { return {_mm_subs_epi16(a.v, b.v)}; }
#if defined(__AVX2__)
using vs::V256;
[[maybe_unused]] inline V256 SubSat16(V256 a, V256 b) { return {_mm256_subs_epi16(a.v, b.v)}; }
#endif

// Each 4x4 block of the four vectors transposed in place: row i of a block becomes its column i.
template <class V>
inline void TransposeBlocks(V& r0, V& r1, V& r2, V& r3) {
  const V t0 = vs::UnpackLo16(r0, r1), t1 = vs::UnpackLo16(r2, r3);
  const V t2 = vs::UnpackHi16(r0, r1), t3 = vs::UnpackHi16(r2, r3);
  const V c0 = vs::UnpackLo32(t0, t1), c1 = vs::UnpackHi32(t0, t1);
  const V c2 = vs::UnpackLo32(t2, t3), c3 = vs::UnpackHi32(t2, t3);
  r0 = vs::UnpackLo64(c0, c2);
  r1 = vs::UnpackHi64(c0, c2);
  r2 = vs::UnpackLo64(c1, c3);
  r3 = vs::UnpackHi64(c1, c3);
}

// The inverse butterfly between four vectors, every sum saturated at 16 bits.
template <class V>
inline void InverseSat(V& a, V& b, V& c, V& d) {
  const V e0 = vs::AddSat16(a, c), e1 = SubSat16(a, c);
  const V e2 = SubSat16(vs::Sra16(b, 1), d), e3 = vs::AddSat16(b, vs::Sra16(d, 1));
  a = vs::AddSat16(e0, e3);
  b = vs::AddSat16(e1, e2);
  c = SubSat16(e1, e2);
  d = SubSat16(e0, e3);
}

// The forward butterfly; with 8-bit residuals nothing leaves 16 bits.
template <class V>
inline void Forward(V& a, V& b, V& c, V& d) {
  const V p = vs::Add16(a, d), q = vs::Add16(b, c), m = vs::Sub16(a, d), n = vs::Sub16(b, c);
  a = vs::Add16(p, q);
  b = vs::Add16(vs::Sll16(m, 1), n);
  c = vs::Sub16(p, q);
  d = vs::Sub16(m, vs::Sll16(n, 1));
}

// Coefficient rows in, residual rows out: the row pass, the column pass, then (h + 32) >> 6.
template <class V>
inline void InverseRows(V r[4]) {
  TransposeBlocks(r[0], r[1], r[2], r[3]);
  InverseSat(r[0], r[1], r[2], r[3]);
  TransposeBlocks(r[0], r[1], r[2], r[3]);
  InverseSat(r[0], r[1], r[2], r[3]);
  for (int i = 0; i < 4; ++i) r[i] = vs::Sra16(vs::AddSat16(r[i], vs::Splat16(r[i], 32)), 6);
}

// The residual rows of one block in lanes 0-3 of four vectors.
[[maybe_unused]] void AddIdct4x4Rows(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                                     const int16_t* coeffs) {
  V128 r[4];
  for (int i = 0; i < 4; ++i) r[i] = vs::Load64(coeffs + 4 * i);
  InverseRows(r);
  V128 out[4];
  for (int i = 0; i < 4; ++i) {
    const V128 p = vs::WidenLoU8(vs::Load32(pred + i * predStride));
    out[i] = vs::PackU8(vs::Add16(p, r[i]), p);
  }
  for (int i = 0; i < 4; ++i) vs::Store32(dst + i * dstStride, out[i]);
}

}  // namespace

#if defined(OVX_SIMD_ISA_sse2)

void AddIdct4x4_Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                     const int16_t* coeffs) {
  AddIdct4x4Rows(dst, dstStride, pred, predStride, coeffs);
}

void AddIdctInPlace4x4_Sse2(uint8_t* dst, ptrdiff_t stride, const int16_t* coeffs) {
  AddIdct4x4Rows(dst, stride, dst, stride, coeffs);
}

// Each DC rounded once and spread over the four samples of its block in every row; a row of 16 samples
// is read before it is written, so the destination may be the prediction.
void AddIdctDc16x16_Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                         const int16_t* dc) {
  const V128 round = vs::Splat16(V128{}, 32);
  const V128 dc01 = vs::Sra16(vs::AddSat16(vs::Load128(dc), round), 6);
  const V128 dc23 = vs::Sra16(vs::AddSat16(vs::Load128(dc + 8), round), 6);
  const V128 zero = vs::Zero128();
  for (int by = 0; by < 4; ++by) {
    const V128 half = by & 1 ? vs::UnpackHi64(by < 2 ? dc01 : dc23, zero) : (by < 2 ? dc01 : dc23);
    const V128 pairs = vs::UnpackLo16(half, half);
    const V128 lo = vs::UnpackLo32(pairs, pairs), hi = vs::UnpackHi32(pairs, pairs);
    for (int y = 4 * by; y < 4 * by + 4; ++y) {
      const V128 p = vs::Load128(pred + y * predStride);
      const V128 sum = vs::PackU8(vs::Add16(vs::WidenLoU8(p), lo), vs::Add16(vs::WidenHiU8(p), hi));
      vs::Store128(dst + y * dstStride, sum);
    }
  }
}

#endif

#if defined(OVX_SIMD_ISA_avx2)

namespace {

// Four 64-bit pieces into one vector: a and b in the low half, c and d in the high half.
inline V256 Quads(const void* a, const void* b, const void* c, const void* d) {
  return {_mm256_inserti128_si256(_mm256_castsi128_si256(vs::Load64x2(a, b).v), vs::Load64x2(c, d).v, 1)};
}

void AddIdct8x8Rows(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                    const int16_t* coeffs) {
  V256 r[4];
  for (int i = 0; i < 4; ++i)
    r[i] = Quads(coeffs + 4 * i, coeffs + 16 + 4 * i, coeffs + 32 + 4 * i, coeffs + 48 + 4 * i);
  InverseRows(r);
  V256 out[4];
  for (int i = 0; i < 4; ++i) {
    const V256 p = vs::LoadRowPairU8x8(pred + i * predStride, pred + (i + 4) * predStride);
    out[i] = vs::PackU8(vs::Add16(p, r[i]), p);
  }
  for (int i = 0; i < 4; ++i) {
    vs::Store64(dst + i * dstStride, vs::Lo128(out[i]));
    vs::Store64(dst + (i + 4) * dstStride, vs::Hi128(out[i]));
  }
}

}  // namespace

void SubDct4x4_Avx2(int16_t* coeffs, const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  V128 r[4];
  for (int i = 0; i < 4; ++i)
    r[i] = vs::Sub16(vs::WidenLoU8(vs::Load32(pix1 + i * stride1)), vs::WidenLoU8(vs::Load32(pix2 + i * stride2)));
  Forward(r[0], r[1], r[2], r[3]);
  TransposeBlocks(r[0], r[1], r[2], r[3]);
  Forward(r[0], r[1], r[2], r[3]);
  TransposeBlocks(r[0], r[1], r[2], r[3]);
  for (int i = 0; i < 4; ++i) vs::Store64(coeffs + 4 * i, r[i]);
}

void SubDct8x8_Avx2(int16_t* coeffs, const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  V256 r[4];
  for (int i = 0; i < 4; ++i)
    r[i] = vs::Sub16(vs::LoadRowPairU8x8(pix1 + i * stride1, pix1 + (i + 4) * stride1),
                     vs::LoadRowPairU8x8(pix2 + i * stride2, pix2 + (i + 4) * stride2));
  Forward(r[0], r[1], r[2], r[3]);
  TransposeBlocks(r[0], r[1], r[2], r[3]);
  Forward(r[0], r[1], r[2], r[3]);
  TransposeBlocks(r[0], r[1], r[2], r[3]);
  for (int i = 0; i < 4; ++i) {
    const V128 top = vs::Lo128(r[i]), bottom = vs::Hi128(r[i]);
    vs::Store64(coeffs + 4 * i, top);
    vs::Store64(coeffs + 16 + 4 * i, vs::UnpackHi64(top, top));
    vs::Store64(coeffs + 32 + 4 * i, bottom);
    vs::Store64(coeffs + 48 + 4 * i, vs::UnpackHi64(bottom, bottom));
  }
}

void AddIdct4x4_Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                     const int16_t* coeffs) {
  AddIdct4x4Rows(dst, dstStride, pred, predStride, coeffs);
}

void AddIdctInPlace4x4_Avx2(uint8_t* dst, ptrdiff_t stride, const int16_t* coeffs) {
  AddIdct4x4Rows(dst, stride, dst, stride, coeffs);
}

void AddIdct8x8_Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                     const int16_t* coeffs) {
  AddIdct8x8Rows(dst, dstStride, pred, predStride, coeffs);
}

void AddIdctInPlace8x8_Avx2(uint8_t* dst, ptrdiff_t stride, const int16_t* coeffs) {
  AddIdct8x8Rows(dst, stride, dst, stride, coeffs);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
