// Vector inverse transforms of the decoder (H.264 8.5.12): the 4x4 and 8x8 transforms with add, in 16-bit
// lanes while the values allow and in 32-bit lanes otherwise, with a short path for blocks holding only a DC
// value. The MMX forms work on
// the low half of an SSE2 register. Each gives exactly the samples of its C form.
#include <emmintrin.h>

#include "h264_common/inverse_transform_lanes.h"
#include "h264_decoder/kernels/simd_kernels.h"
#include "h264_decoder/kernels/simd_util.h"
#include "simd/vec.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {
namespace {

// The transforms work on the vector layer, with the butterflies the encoder shares.
namespace tv = ovx::simd::OVX_SIMD_NS;
using ovx_h264::OVX_SIMD_NS::InverseTransform4Lanes;
using ovx_h264::OVX_SIMD_NS::InverseTransform8Lanes;
// Lane operations of the transforms, on 16-bit lanes (the fast path) or 32-bit lanes (blocks whose
// values would leave 16 bits, where the transforms keep 32 bits as their C forms do).
using ovx_h264::OVX_SIMD_NS::Lanes16;
using ovx_h264::OVX_SIMD_NS::Lanes32;

// 4x4 transpose of the low halves of four registers of 16-bit lanes.
inline void Transpose4(tv::V128& r0, tv::V128& r1, tv::V128& r2, tv::V128& r3) {
  const tv::V128 a = tv::UnpackLo16(r0, r1);  // 00 10 01 11 02 12 03 13
  const tv::V128 b = tv::UnpackLo16(r2, r3);  // 20 30 21 31 22 32 23 33
  const tv::V128 lo = tv::UnpackLo32(a, b);   // 00 10 20 30 01 11 21 31
  const tv::V128 hi = tv::UnpackHi32(a, b);   // 02 12 22 32 03 13 23 33
  r0 = lo;
  r1 = tv::UnpackHi64(lo, lo);
  r2 = hi;
  r3 = tv::UnpackHi64(hi, hi);
}

// 32-bit lanes cut to their low 16 bits, then packed.
inline tv::V128 Low16Pack(tv::V128 lo, tv::V128 hi) {
  return tv::PackS16(tv::Sra32(tv::Sll32(lo, 16), 16), tv::Sra32(tv::Sll32(hi, 16), 16));
}

// Whether every lane of `n` registers lies within [-limit, limit].
inline bool Within(const tv::V128* r, int n, int limit) {
  const __m128i hi = _mm_set1_epi16(static_cast<int16_t>(limit)), lo = _mm_set1_epi16(static_cast<int16_t>(-limit));
  __m128i out = _mm_setzero_si128();
  for (int i = 0; i < n; ++i)
    out = _mm_or_si128(out, _mm_or_si128(_mm_cmpgt_epi16(r[i].v, hi), _mm_cmplt_epi16(r[i].v, lo)));
  return _mm_movemask_epi8(out) == 0;
}

// Coefficient 0 plus the rounding term, as a 16-bit operation.
inline tv::V128 AddRounding(tv::V128 first_row) { return tv::Add16(first_row, {_mm_cvtsi32_si128(32)}); }

// Adds a residual of 16-bit lanes to four or eight samples.
inline void AddRow4(uint8_t* dst, tv::V128 residual) {
  const __m128i sum = _mm_add_epi16(Widen(Load4(dst)), residual.v);
  Store4(dst, _mm_packus_epi16(sum, sum));
}
inline void AddRow8(uint8_t* dst, tv::V128 residual) {
  const __m128i sum = _mm_add_epi16(Widen(Load8(dst)), residual.v);
  Store8(dst, _mm_packus_epi16(sum, sum));
}
// The residual of 32-bit lanes: after the shift by 6 it fits 16 bits.
inline tv::V128 Residual(tv::V128 lo, tv::V128 hi) { return tv::PackS16(tv::Sra32(lo, 6), tv::Sra32(hi, 6)); }

// A block whose only coefficient is the DC one D: both passes of either transform pass the 16-bit D + 32 on
// unchanged to every position, so each sample gets (D + 32) >> 6. Adds it to `n` rows of `n` samples and clears
// coefficient 0 (the others are zero already).
template <int N>
void AddDc(uint8_t* dst, int stride, int16_t* c) {
  const __m128i dc = _mm_set1_epi16(static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(c[0] + 32)) >> 6));
  c[0] = 0;
  for (int y = 0; y < N; ++y) {
    const __m128i row = N == 4 ? Load4(dst + y * stride) : Load8(dst + y * stride);
    const __m128i sum = _mm_add_epi16(Widen(row), dc);
    if constexpr (N == 4) {
      Store4(dst + y * stride, _mm_packus_epi16(sum, sum));
    } else {
      Store8(dst + y * stride, _mm_packus_epi16(sum, sum));
    }
  }
}
// Whether every coefficient of `n` registers but the first lane of the first is zero.
inline bool OnlyDc(const tv::V128* r, int n) {
  __m128i any = _mm_and_si128(r[0].v, _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
  for (int i = 1; i < n; ++i) any = _mm_or_si128(any, r[i].v);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}

// Vertical passes in 16-bit lanes stay exact while their inputs are at most this large: the 4-point
// transform grows a value by at most 3.5, the 8-point one by at most 7.375 (plus rounding of the shifts).
constexpr int kExact4 = 9300;
constexpr int kExact8 = 4400;

void Idct4x4Add(uint8_t* dst, int stride, int16_t* c) {
  const tv::V128 in[2] = {tv::Load128(c), tv::Load128(c + 8)};
  if (OnlyDc(in, 2)) return AddDc<4>(dst, stride, c);
  const tv::V128 lo = AddRounding(in[0]), hi = in[1];
  tv::V128 r0 = lo, r1{_mm_srli_si128(lo.v, 8)}, r2 = hi, r3{_mm_srli_si128(hi.v, 8)};
  Transpose4(r0, r1, r2, r3);                       // r_j: column j of every row
  InverseTransform4Lanes<Lanes16>(r0, r1, r2, r3);  // horizontal pass, whose results are kept as 16 bits anyway
  Transpose4(r0, r1, r2, r3);                       // r_i: row i
  const tv::V128 rows[2] = {tv::UnpackLo64(r0, r1), tv::UnpackLo64(r2, r3)};
  if (Within(rows, 2, kExact4)) {
    InverseTransform4Lanes<Lanes16>(r0, r1, r2, r3);
    r0 = tv::Sra16(r0, 6);
    r1 = tv::Sra16(r1, 6);
    r2 = tv::Sra16(r2, 6);
    r3 = tv::Sra16(r3, 6);
  } else {
    tv::V128 w0 = tv::WidenLoS16(r0), w1 = tv::WidenLoS16(r1), w2 = tv::WidenLoS16(r2), w3 = tv::WidenLoS16(r3);
    InverseTransform4Lanes<Lanes32>(w0, w1, w2, w3);
    r0 = Residual(w0, w0);
    r1 = Residual(w1, w1);
    r2 = Residual(w2, w2);
    r3 = Residual(w3, w3);
  }
  AddRow4(dst, r0);
  AddRow4(dst + stride, r1);
  AddRow4(dst + 2 * stride, r2);
  AddRow4(dst + 3 * stride, r3);
  tv::Store128(c, tv::Zero128());
  tv::Store128(c + 8, tv::Zero128());
}

// One pass of the 8-point transform in 32-bit lanes over eight registers of 16-bit lanes; the results
// are cut to 16 bits (the horizontal pass) or become the residual (the vertical pass).
template <bool kVertical>
inline void Pass8Wide(tv::V128* r) {
  tv::V128 lo[8], hi[8];
  for (int i = 0; i < 8; ++i) {
    lo[i] = tv::WidenLoS16(r[i]);
    hi[i] = tv::WidenHiS16(r[i]);
  }
  InverseTransform8Lanes<Lanes32>(lo);
  InverseTransform8Lanes<Lanes32>(hi);
  for (int i = 0; i < 8; ++i) {
    if constexpr (kVertical) {
      r[i] = Residual(lo[i], hi[i]);
    } else {
      r[i] = Low16Pack(lo[i], hi[i]);
    }
  }
}

void Idct8x8Add(uint8_t* dst, int stride, int16_t* c) {
  tv::V128 r[8];
  for (int i = 0; i < 8; ++i) r[i] = tv::Load128(c + 8 * i);
  if (OnlyDc(r, 8)) return AddDc<8>(dst, stride, c);
  r[0] = AddRounding(r[0]);
  tv::Transpose8x8Words(r);  // r[j]: column j of every row
  if (Within(r, 8, kExact8)) {
    InverseTransform8Lanes<Lanes16>(r);
  } else {
    Pass8Wide<false>(r);
  }
  tv::Transpose8x8Words(r);  // r[i]: row i
  if (Within(r, 8, kExact8)) {
    InverseTransform8Lanes<Lanes16>(r);
    for (int y = 0; y < 8; ++y) r[y] = tv::Sra16(r[y], 6);
  } else {
    Pass8Wide<true>(r);
  }
  for (int y = 0; y < 8; ++y) {
    AddRow8(dst + y * stride, r[y]);
    tv::Store128(c + 8 * y, tv::Zero128());
  }
}

constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdIdct4x4Add_Mmx, AVCD_CPU_MMX, kIdct, idct4x4_add, &Idct4x4Add),
    AVCD_ROW(AvcdIdct8x8Add_Mmx, AVCD_CPU_MMX, kIdct, idct8x8_add, &Idct8x8Add),
};

}  // namespace

const KernelRow* IdctRows(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
