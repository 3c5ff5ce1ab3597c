// The encoder's spare nine-mode 8x8 intra cost. The source rows and every prediction are held in row pairs
// (0, 2), (1, 3), (4, 6), (5, 7), one 16-byte vector each, so one SAD instruction covers two rows. Each row
// pair of the seven directional modes is one byte shuffle of a vector of derived edge values.
#include <immintrin.h>

#include <cstdint>

#include "h264_encoder/spare/spare_intra_kernels.h"

namespace ovx_h264e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_avx)
namespace {

inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// (a + 2b + c + 2) >> 2 exactly, from byte averages: the average of a and c rounded down, then averaged
// with b rounded up.
inline __m128i Tap3(__m128i a, __m128i b, __m128i c) {
  const __m128i ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(b, ac);
}

inline int Sad(const __m128i src[4], const __m128i pred[4]) {
  __m128i s = _mm_sad_epu8(src[0], pred[0]);
  for (int k = 1; k < 4; ++k) s = _mm_add_epi16(s, _mm_sad_epu8(src[k], pred[k]));
  return _mm_extract_epi16(s, 0) + _mm_extract_epi16(s, 4);
}

}  // namespace

uint32_t AvcIntraSadX98x8_Avx(const uint8_t* src, uint8_t* rec, const uint8_t* edge, const uint16_t* bits,
                              uint16_t* costs) {
  constexpr int kPairRows[4][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}};
  __m128i source[4];
  for (int k = 0; k < 4; ++k)
    source[k] = _mm_unpacklo_epi64(Load64(src + 16 * kPairRows[k][0]), Load64(src + 16 * kPairRows[k][1]));

  // Derived edge vectors.
  const __m128i left = Load64(edge + 7);
  const __m128i top3 = Tap3(LoadU(edge + 15), LoadU(edge + 16), LoadU(edge + 17));
  const __m128i top2 = _mm_avg_epu8(LoadU(edge + 16), LoadU(edge + 17));
  const __m128i edge3 = Tap3(LoadU(edge + 6), LoadU(edge + 7), LoadU(edge + 8));
  const __m128i edge2 = _mm_avg_epu8(LoadU(edge + 7), LoadU(edge + 8));
  const __m128i vr_mix = _mm_blend_epi16(edge3, edge2, 0xF0);
  const __m128i hd_mix = _mm_blend_epi16(edge3, _mm_srli_si128(edge2, 4), 0x03);
  const __m128i hd_inter = _mm_unpacklo_epi8(edge3, edge2);
  const __m128i hu_inter = _mm_insert_epi8(hd_inter, edge[7], 15);
  // The vector each shuffle of the table draws from, in table order.
  const __m128i from[28] = {left,   left,   left,     left,     top3,     top3,     top3,     top3,    top2,   top3,
                            top2,   top3,   edge3,    edge3,    edge3,    edge3,    vr_mix,   edge3,   vr_mix, edge3,
                            hd_mix, hd_mix, hd_inter, hd_inter, hu_inter, hu_inter, hu_inter, hu_inter};
  constexpr int kTableMode[7] = {1, 3, 7, 4, 5, 6, 8};

  alignas(16) __m128i pred[9][4];
  const __m128i top = Load64(edge + 16);
  const __m128i sums = _mm_add_epi16(_mm_sad_epu8(left, _mm_setzero_si128()), _mm_sad_epu8(top, _mm_setzero_si128()));
  const __m128i dc = _mm_set1_epi8(static_cast<char>((_mm_cvtsi128_si32(sums) + 8) >> 4));
  for (int k = 0; k < 4; ++k) {
    pred[0][k] = _mm_unpacklo_epi64(top, top);
    pred[2][k] = dc;
  }
  for (int t = 0; t < 28; ++t)
    pred[kTableMode[t / 4]][t % 4] =
        _mm_shuffle_epi8(from[t], _mm_load_si128(reinterpret_cast<const __m128i*>(AvcIntraSadX9Shuffles[t])));

  alignas(16) uint16_t sad[8];
  for (int m = 0; m < 8; ++m) sad[m] = static_cast<uint16_t>(Sad(source, pred[m]));
  const __m128i first8 = _mm_add_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(sad)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits)));
  _mm_store_si128(reinterpret_cast<__m128i*>(costs), first8);
  const auto cost8 = static_cast<uint16_t>(Sad(source, pred[8]) + bits[8]);
  costs[8] = cost8;
  // The first minimum of modes 0 to 7; mode 8 only when strictly cheaper.
  const __m128i min_pos = _mm_minpos_epu16(first8);
  int mode = _mm_extract_epi16(min_pos, 1);
  int cost = _mm_extract_epi16(min_pos, 0);
  if (static_cast<int16_t>(cost8) < static_cast<int16_t>(cost)) mode = 8, cost = cost8;
  for (int k = 0; k < 4; ++k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rec + 32 * kPairRows[k][0]), pred[mode][k]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rec + 32 * kPairRows[k][1]),
                     _mm_unpackhi_epi64(pred[mode][k], pred[mode][k]));
  }
  return static_cast<uint32_t>(mode) << 16 | static_cast<uint32_t>(cost);
}
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS
