#pragma once
// The plane-prediction fills: clip((start + b x + c y) >> 5) into a block of the reconstruction buffer,
// from the low 16 bits of start, b and c as signed values, in 16-bit lanes with saturating steps of c.
// The plane parameters of 8-bit neighbours keep every lane within 16 bits, so the steps never saturate.
// Only for sources compiled by ovx_simd_sources.
#include <cstdint>

#include "h264_encoder/dsp/dsp_table.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {
namespace plane_cores {
namespace v = ovx::simd::OVX_SIMD_NS;

// 8 columns and kRows rows: one row a step, two (packed into the halves of one register) or four with
// AVX2.
template <int kRows, int kRowsPerStep>
inline void Chroma(uint8_t* p, int start, int b, int c) {
  const v::V128 ramp = v::MulLo16(v::V128{_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)}, v::Splat16(v::V128{}, b));
  const v::V128 first = v::Add16(v::Splat16(v::V128{}, start), ramp);
  if constexpr (kRowsPerStep == 1) {
    const v::V128 step = v::Splat16(v::V128{}, c);
    v::V128 row = first;
    for (int y = 0; y < kRows; ++y, row = v::AddSat16(row, step)) {
      const v::V128 r = v::Sra16(row, 5);
      v::Store64(p + y * kRecStride, v::PackU8(r, r));
    }
#if defined(__AVX2__)
  } else if constexpr (kRowsPerStep == 4) {
    // Rows y, y + 1 in the halves of one register and y + 2, y + 3 in the other.
    const __m128i r0 = first.v, r1 = _mm_adds_epi16(r0, _mm_set1_epi16(static_cast<int16_t>(c)));
    v::V256 a{_mm256_inserti128_si256(_mm256_castsi128_si256(r0), r1, 1)};
    const v::V256 two_c{_mm256_set1_epi16(static_cast<int16_t>(2 * c))},
        four_c{_mm256_set1_epi16(static_cast<int16_t>(4 * c))};
    v::V256 bb = v::AddSat16(a, two_c);
    for (int y = 0; y < kRows; y += 4, a = v::AddSat16(a, four_c), bb = v::AddSat16(bb, four_c)) {
      const __m256i packed = _mm256_packus_epi16(v::Sra16(a, 5).v, v::Sra16(bb, 5).v);
      const __m128i lo = _mm256_castsi256_si128(packed), hi = _mm256_extracti128_si256(packed, 1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + y * kRecStride), lo);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + (y + 1) * kRecStride), hi);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + (y + 2) * kRecStride), _mm_unpackhi_epi64(lo, lo));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + (y + 3) * kRecStride), _mm_unpackhi_epi64(hi, hi));
    }
#endif
  } else {
    // Rows y and y + 1 packed into the halves of one register.
    v::V128 r0 = first, r1 = v::AddSat16(first, v::Splat16(v::V128{}, c));
    const v::V128 two_c = v::Splat16(v::V128{}, 2 * c);
    for (int y = 0; y < kRows; y += 2, r0 = v::AddSat16(r0, two_c), r1 = v::AddSat16(r1, two_c)) {
      const v::V128 packed = v::PackU8(v::Sra16(r0, 5), v::Sra16(r1, 5));
      v::Store64(p + y * kRecStride, packed);
      v::Store64(p + (y + 1) * kRecStride, v::V128{_mm_srli_si128(packed.v, 8)});
    }
  }
}
// The 16x16 form: 16 columns a row (x = 8..15 from the first 8 plus 8 b), one row a step with two
// 8-byte stores (kForm 1), one a step with one 16-byte store (2), or two rows in one 256-bit register
// pair with AVX2 (4).
template <int kForm>
inline void Luma16(uint8_t* p, int start, int b, int c) {
  const v::V128 ramp = v::MulLo16(v::V128{_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)}, v::Splat16(v::V128{}, b));
  const v::V128 lo = v::Add16(v::Splat16(v::V128{}, start), ramp), hi = v::Add16(lo, v::Splat16(v::V128{}, 8 * b));
#if defined(__AVX2__)
  if constexpr (kForm == 4) {
    const v::V256 c256{_mm256_set1_epi16(static_cast<int16_t>(c))},
        two_c{_mm256_set1_epi16(static_cast<int16_t>(2 * c))};
    v::V256 r0{_mm256_inserti128_si256(_mm256_castsi128_si256(lo.v), hi.v, 1)};
    v::V256 r1 = v::AddSat16(r0, c256);
    for (int y = 0; y < 16; y += 2, r0 = v::AddSat16(r0, two_c), r1 = v::AddSat16(r1, two_c)) {
      const __m256i rows = _mm256_permute4x64_epi64(_mm256_packus_epi16(v::Sra16(r0, 5).v, v::Sra16(r1, 5).v), 0xD8);
      _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + (y + 1) * kRecStride),
                           reinterpret_cast<__m128i*>(p + y * kRecStride), rows);
    }
    return;
  }
#endif
  const v::V128 step = v::Splat16(v::V128{}, c);
  v::V128 a = lo, bb = hi;
  for (int y = 0; y < 16; ++y, a = v::AddSat16(a, step), bb = v::AddSat16(bb, step)) {
    const v::V128 row = v::PackU8(v::Sra16(a, 5), v::Sra16(bb, 5));
    if constexpr (kForm == 1) {
      v::Store64(p + y * kRecStride, row);
      v::Store64(p + y * kRecStride + 8, v::V128{_mm_unpackhi_epi64(row.v, row.v)});
    } else {
      v::Store128(p + y * kRecStride, row);
    }
  }
}
}  // namespace plane_cores
}  // namespace ovx_h264e::OVX_SIMD_NS
