// The vector form of the temporal denoiser: eight chroma samples and their sixteen luma columns of two rows
// a step, in 16-bit lanes. Energies saturate at 65535, which the weights treat like any energy from 511 on,
// and (reciprocal x sum) >> 16 is the high half of a 16-bit product, so every lane equals the plain form.
#include <immintrin.h>

#include "video_processing/filters/denoise_kernels.h"

namespace ovx_engine::denoise::OVX_SIMD_NS {
namespace {

inline __m128i Widen(__m128i bytes, bool high) {
  return high ? _mm_unpackhi_epi8(bytes, _mm_setzero_si128()) : _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}
inline __m128i Square(__m128i a, __m128i b) {
  const __m128i d = _mm_sub_epi16(a, b);
  return _mm_mullo_epi16(d, d);  // up to 65025: exact as unsigned
}
inline __m128i WeightOf(__m128i energy) {
  const __m128i w = _mm_subs_epu16(_mm_set1_epi16(16), _mm_srli_epi16(energy, 5));
  // Energy 511 and above saturates to 65535 here; 510 still weighs 1.
  const __m128i beyond =
      _mm_cmpeq_epi16(_mm_adds_epu16(energy, _mm_set1_epi16(static_cast<int16_t>(65535 - 511))), _mm_set1_epi16(-1));
  return _mm_andnot_si128(beyond, w);
}
// Lanes 0, 2, 4, 6 of a and of b, as eight lanes.
inline __m128i EvenLanes(__m128i a, __m128i b) {
  const __m128i mask = _mm_set1_epi32(0xFFFF);
  return _mm_packs_epi32(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
}
// (reciprocal(sum) x weighted) >> 16 per lane, clamped to a byte.
inline __m128i Divide(__m128i sums, __m128i weighted, const uint32_t* reciprocals) {
  alignas(16) uint16_t s[8], r[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(s), sums);
  for (int k = 0; k < 8; ++k) r[k] = static_cast<uint16_t>(reciprocals[s[k]]);
  return _mm_mulhi_epu16(_mm_load_si128(reinterpret_cast<const __m128i*>(r)), weighted);
}

}  // namespace

void FilterFrame(const Frame& f) {
  const size_t luma = size_t{f.width} * f.height, chroma = size_t{f.width / 2} * (f.height / 2);
  const uint32_t cw = f.width / 2;
  for (uint32_t y = 0; y < f.height / 2; ++y) {
    const size_t row0 = size_t{2 * y} * f.width, row1 = row0 + f.width, crow = size_t{y} * cw;
    uint32_t x = 0;
    for (; x + 8 <= cw; x += 8) {
      const size_t l0 = row0 + 2 * x, l1 = row1 + 2 * x, cu = luma + crow + x, cv = luma + chroma + crow + x;
      const __m128i cur0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.current + l0));
      const __m128i cur1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.current + l1));
      const __m128i cur_u = Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f.current + cu)), false);
      const __m128i cur_v = Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f.current + cv)), false);
      __m128i wsum[4] = {}, ssum[4] = {}, su = _mm_setzero_si128(), sv = _mm_setzero_si128();
      for (int k = 0; k < kHistoryFrames; ++k) {
        const uint8_t* slot = f.slots[k];
        const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot + l0));
        const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot + l1));
        const __m128i su8 = Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(slot + cu)), false);
        const __m128i sv8 = Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(slot + cv)), false);
        const __m128i ce = _mm_adds_epu16(Square(cur_u, su8), Square(cur_v, sv8));
        // The chroma energy of each block, for both of its luma columns.
        const __m128i ce_lo = _mm_unpacklo_epi16(ce, ce), ce_hi = _mm_unpackhi_epi16(ce, ce);
        // Quarters: row 0 columns 0-7 and 8-15, row 1 likewise.
        const __m128i cur[4] = {Widen(cur0, false), Widen(cur0, true), Widen(cur1, false), Widen(cur1, true)};
        const __m128i old[4] = {Widen(s0, false), Widen(s0, true), Widen(s1, false), Widen(s1, true)};
        __m128i w[4];
        for (int q = 0; q < 4; ++q) {
          w[q] = WeightOf(_mm_adds_epu16(Square(cur[q], old[q]), (q & 1) != 0 ? ce_hi : ce_lo));
          wsum[q] = _mm_add_epi16(wsum[q], w[q]);
          ssum[q] = _mm_add_epi16(ssum[q], _mm_mullo_epi16(w[q], old[q]));
        }
        // Chroma takes the weight of each block's top-left pixel.
        const __m128i w00 = EvenLanes(w[0], w[1]);
        su = _mm_add_epi16(su, _mm_mullo_epi16(w00, su8));
        sv = _mm_add_epi16(sv, _mm_mullo_epi16(w00, sv8));
      }
      __m128i out[4];
      for (int q = 0; q < 4; ++q) out[q] = Divide(wsum[q], ssum[q], f.reciprocals);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(f.out + l0), _mm_packus_epi16(out[0], out[1]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(f.out + l1), _mm_packus_epi16(out[2], out[3]));
      const __m128i top_left = EvenLanes(wsum[0], wsum[1]);
      const __m128i u = Divide(top_left, su, f.reciprocals), v = Divide(top_left, sv, f.reciprocals);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(f.out + cu), _mm_packus_epi16(u, u));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(f.out + cv), _mm_packus_epi16(v, v));
    }
    FilterBlocks(f, y, x, cw);
  }
}

}  // namespace ovx_engine::denoise::OVX_SIMD_NS
