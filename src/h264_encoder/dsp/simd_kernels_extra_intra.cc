// The chroma intra predictors that no table installs, compiled once per instruction set: the plane
// cores on given parameters and the 8x16 (4:2:2) predictors.
#include "h264_encoder/dsp/simd_extra_rows.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

namespace {
constexpr int kS = kRecStride;
inline v::V128 Splat8(int x) { return {_mm_set1_epi8(static_cast<char>(x))}; }
inline void FillRows8(uint8_t* rec, int rows, v::V128 value) {
  for (int y = 0; y < rows; ++y) v::Store64(rec + y * kS, value);
}
#if defined(__SSSE3__)
// The left neighbour of a row in all 8 bytes: a byte shuffle of the 4 bytes ending at it.
inline v::V128 SplatLeft(const uint8_t* row) { return {_mm_shuffle_epi8(v::Load32(row - 4).v, _mm_set1_epi8(3))}; }
#endif
// The two 4-sample halves of the top row, each summed by one SAD against zero.
inline void TopHalves(const uint8_t* rec, int& t0, int& t1) {
  const v::V128 sums = v::SadU8(v::V128{_mm_unpacklo_epi32(v::Load64(rec - kS).v, _mm_setzero_si128())}, v::Zero128());
  t0 = _mm_cvtsi128_si32(sums.v);
  t1 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums.v, sums.v));
}
inline int Left4(const uint8_t* rec) { return rec[-1] + rec[kS - 1] + rec[2 * kS - 1] + rec[3 * kS - 1]; }
inline v::V128 Halves(int a, int b) { return v::UnpackLo32(Splat8(a), Splat8(b)); }
}  // namespace

// clip((start + b x + c y) >> 5) for x = 0..7 and kRows rows, in 16-bit lanes with saturating steps of
// c: one row a step, two (packed into the halves of one register) or four with AVX2. The
// encoder's parameters keep every lane within 16 bits.
template <int kRows, int kRowsPerStep>
void ChromaPlaneCore(uint8_t* p, int start, int b, int c) {
  const v::V128 ramp = v::MulLo16(v::V128{_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)}, v::Splat16(v::V128{}, b));
  const v::V128 first = v::Add16(v::Splat16(v::V128{}, start), ramp);
  if constexpr (kRowsPerStep == 1) {
    const v::V128 step = v::Splat16(v::V128{}, c);
    v::V128 row = first;
    for (int y = 0; y < kRows; ++y, row = v::AddSat16(row, step)) {
      const v::V128 r = v::Sra16(row, 5);
      v::Store64(p + y * kS, v::PackU8(r, r));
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
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + y * kS), lo);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + (y + 1) * kS), hi);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + (y + 2) * kS), _mm_unpackhi_epi64(lo, lo));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + (y + 3) * kS), _mm_unpackhi_epi64(hi, hi));
    }
#endif
  } else {
    // Rows y and y + 1 packed into the halves of one register.
    v::V128 r0 = first, r1 = v::AddSat16(first, v::Splat16(v::V128{}, c));
    const v::V128 two_c = v::Splat16(v::V128{}, 2 * c);
    for (int y = 0; y < kRows; y += 2, r0 = v::AddSat16(r0, two_c), r1 = v::AddSat16(r1, two_c)) {
      const v::V128 packed = v::PackU8(v::Sra16(r0, 5), v::Sra16(r1, 5));
      v::Store64(p + y * kS, packed);
      v::Store64(p + (y + 1) * kS, v::V128{_mm_srli_si128(packed.v, 8)});
    }
  }
}
template void ChromaPlaneCore<8, 1>(uint8_t*, int, int, int);
template void ChromaPlaneCore<16, 1>(uint8_t*, int, int, int);
template void ChromaPlaneCore<8, 2>(uint8_t*, int, int, int);
template void ChromaPlaneCore<16, 2>(uint8_t*, int, int, int);
#if defined(__AVX2__)
template void ChromaPlaneCore<8, 4>(uint8_t*, int, int, int);
template void ChromaPlaneCore<16, 4>(uint8_t*, int, int, int);
#endif

// The 16x16 form: 16 columns a row (x = 8..15 from the first 8 plus 8 b), one row a step with two
// 8-byte stores (kForm 1), one a step with one 16-byte store (2), or two rows in one 256-bit register
// pair with AVX2 (4).
template <int kForm>
void IntraPlaneCore16(uint8_t* p, int start, int b, int c) {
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
      _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + (y + 1) * kS), reinterpret_cast<__m128i*>(p + y * kS), rows);
    }
    return;
  }
#endif
  const v::V128 step = v::Splat16(v::V128{}, c);
  v::V128 a = lo, bb = hi;
  for (int y = 0; y < 16; ++y, a = v::AddSat16(a, step), bb = v::AddSat16(bb, step)) {
    const v::V128 row = v::PackU8(v::Sra16(a, 5), v::Sra16(bb, 5));
    if constexpr (kForm == 1) {
      v::Store64(p + y * kS, row);
      v::Store64(p + y * kS + 8, v::V128{_mm_unpackhi_epi64(row.v, row.v)});
    } else {
      v::Store128(p + y * kS, row);
    }
  }
}
template void IntraPlaneCore16<1>(uint8_t*, int, int, int);
template void IntraPlaneCore16<2>(uint8_t*, int, int, int);
#if defined(__AVX2__)
template void IntraPlaneCore16<4>(uint8_t*, int, int, int);
#endif

// 8x16 predictors: vertical, horizontal, DC on the eight 4x4 blocks and DC of the top halves.
void IntraChromaVer8x16(uint8_t* rec) { FillRows8(rec, 16, v::Load64(rec - kS)); }
void IntraChromaHor8x16(uint8_t* rec) {
#if defined(__SSSE3__)
  for (int y = 0; y < 16; ++y) v::Store64(rec + y * kS, SplatLeft(rec + y * kS));
#else
  // Without a byte shuffle: the sixteen left samples in one register, spread by three unpacks a pair of rows.
  const auto two = [&](int y) { return static_cast<int16_t>(rec[2 * y * kS - 1] | rec[(2 * y + 1) * kS - 1] << 8); };
  const __m128i left = _mm_setr_epi16(two(0), two(1), two(2), two(3), two(4), two(5), two(6), two(7));
  const __m128i pairs[2] = {_mm_unpacklo_epi8(left, left), _mm_unpackhi_epi8(left, left)};
  for (int h = 0; h < 2; ++h) {
    const __m128i quads[2] = {_mm_unpacklo_epi16(pairs[h], pairs[h]), _mm_unpackhi_epi16(pairs[h], pairs[h])};
    for (int q = 0; q < 2; ++q) {
      const __m128i rows[2] = {_mm_unpacklo_epi32(quads[q], quads[q]), _mm_unpackhi_epi32(quads[q], quads[q])};
      for (int k = 0; k < 2; ++k) {
        uint8_t* p = rec + (8 * h + 4 * q + 2 * k) * kS;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), rows[k]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + kS), _mm_unpackhi_epi64(rows[k], rows[k]));
      }
    }
  }
#endif
}
void IntraChromaDc8x16(uint8_t* rec) {
  int t0, t1;
  TopHalves(rec, t0, t1);
  const int l0 = Left4(rec);
  FillRows8(rec, 4, Halves((t0 + l0 + 4) >> 3, (t1 + 2) >> 2));
  for (int k = 1; k < 4; ++k) {
    const int l = Left4(rec + 4 * k * kS);
    FillRows8(rec + 4 * k * kS, 4, Halves((l + 2) >> 2, (t1 + l + 4) >> 3));
  }
}
void IntraChromaDcTop8x16(uint8_t* rec) {
  int t0, t1;
  TopHalves(rec, t0, t1);
  FillRows8(rec, 16, Halves((t0 + 2) >> 2, (t1 + 2) >> 2));
}

}  // namespace ovx_h264e::OVX_SIMD_NS
