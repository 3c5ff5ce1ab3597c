// The AVX-512 three- and four-candidate SAD. Opmask registers steer masked broadcasts of single candidate
// rows into wide vectors, so that one SAD instruction covers two rows of two candidates (4- and 8-wide
// blocks) or four candidate rows (16-wide), against a source vector that holds the matching source rows in
// the same places. Rows go in groups of four; the sums stay in 32-bit lanes and leave in one aligned
// 16-byte store.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "pvc/kernels/spare_kernels.h"

namespace ovx_pvc::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_avx512)
namespace {

inline __m128i Row4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline __m128i Row8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Row16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// The first 8 samples of source rows r and r + 1 (16 bytes apart), each in both 64-bit elements of its half.
inline __m256i DupRows(const uint8_t* enc) {
  return _mm256_castpd_si256(_mm256_movedup_pd(_mm256_loadu_pd(reinterpret_cast<const double*>(enc))));
}

// 4-wide blocks: 32-bit elements (a0, a2, b1, b3) and (a1, a3, b0, b2) of a pair of candidates against source
// vectors (s0, s2, s1, s3) and (s1, s3, s0, s2); 64-bit lane 0 gathers a's sum, lane 1 b's. A lone candidate
// takes only its own rows: lane 1 then holds a by-product.
template <int H, int N>
void SadX4Wide(const uint8_t* enc, const uint8_t* const* cands, int stride, int32_t* results) {
  __m128i acc[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
  for (int g = 0; g < H / 4; ++g) {
    const uint8_t* s = enc + 64 * g;
    const __m256i rows01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i merged = _mm256_mask_mov_epi64(rows01, 0x0A, DupRows(s + 32));
    const __m128i src1 = _mm256_mask_cvtepi64_epi32(_mm_setzero_si128(), 0xF, merged);
    const __m128i src2 = _mm_shuffle_epi32(src1, _MM_SHUFFLE(1, 0, 3, 2));
    for (int pair = 0; 2 * pair < N; ++pair) {
      const uint8_t* a = cands[2 * pair] + 4 * g * stride;
      __m128i v1 = _mm_mask_broadcastd_epi32(Row4(a), 0x0A, Row4(a + 2 * stride));
      __m128i v2 = _mm_mask_broadcastd_epi32(Row4(a + stride), 0x0A, Row4(a + 3 * stride));
      if (2 * pair + 1 < N) {
        const uint8_t* b = cands[2 * pair + 1] + 4 * g * stride;
        v1 = _mm_mask_broadcastd_epi32(v1, 0x14, Row4(b + stride));
        v1 = _mm_mask_broadcastd_epi32(v1, 0x28, Row4(b + 3 * stride));
        v2 = _mm_mask_broadcastd_epi32(v2, 0x14, Row4(b));
        v2 = _mm_mask_broadcastd_epi32(v2, 0x28, Row4(b + 2 * stride));
      }
      acc[pair] = _mm_add_epi32(acc[pair], _mm_add_epi32(_mm_sad_epu8(v1, src1), _mm_sad_epu8(v2, src2)));
    }
  }
  // (SAD 0, 0, SAD 1, 0) and (SAD 2, 0, SAD 3, 0) as words: four 32-bit results (at most 8160 each).
  _mm_store_si128(reinterpret_cast<__m128i*>(results), _mm_packus_epi32(acc[0], acc[1]));
  _mm256_zeroupper();
}

// 8-wide blocks: 64-bit elements (a0, b0, a1, b1) and (a2, b2, a3, b3) against (s0, s0, s1, s1) and
// (s2, s2, s3, s3); the low half gathers rows 0 and 2, the high half rows 1 and 3. A lone candidate has
// (c0, 0, c1, c1) and (c2, 0, c3, c3).
template <int H, int N>
void SadX8Wide(const uint8_t* enc, const uint8_t* const* cands, int stride, int32_t* results) {
  __m256i acc[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  for (int g = 0; g < H / 4; ++g) {
    const __m256i src1 = DupRows(enc + 64 * g), src2 = DupRows(enc + 64 * g + 32);
    for (int pair = 0; 2 * pair < N; ++pair) {
      const uint8_t* a = cands[2 * pair] + 4 * g * stride;
      const bool with_b = 2 * pair + 1 < N;
      const uint8_t* b = with_b ? cands[2 * pair + 1] + 4 * g * stride : nullptr;
      __m256i v[2];
      for (int half = 0; half < 2; ++half) {
        const uint8_t* ra = a + 2 * half * stride;
        __m128i low = Row8(ra);
        if (with_b) low = _mm_mask_broadcastq_epi64(low, 0xFE, Row8(b + 2 * half * stride));
        __m256i x = _mm256_zextsi128_si256(low);
        x = _mm256_mask_broadcastq_epi64(x, 0xFC, Row8(ra + stride));
        if (with_b) x = _mm256_mask_broadcastq_epi64(x, 0xF8, Row8(b + (2 * half + 1) * stride));
        v[half] = x;
      }
      acc[pair] =
          _mm256_add_epi32(acc[pair], _mm256_add_epi32(_mm256_sad_epu8(v[0], src1), _mm256_sad_epu8(v[1], src2)));
    }
  }
  // Per half the words (a, 0, b, 0, c, 0, d, 0): four 32-bit sums of the even rows, then of the odd ones.
  const __m256i packed = _mm256_packus_epi32(acc[0], acc[1]);
  const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
  _mm_store_si128(reinterpret_cast<__m128i*>(results), sums);
  _mm256_zeroupper();
}

// 16-wide blocks: quarters (c2 r0, c3 r1, c0 r2, c1 r3), (c2 r1, c3 r0, c0 r3, c1 r2) into one accumulator
// and (c0 r0, c1 r1, c2 r2, c3 r3), (c0 r1, c1 r0, c2 r3, c3 r2) into the other, against the source's four
// rows and the same with the quarters of each half exchanged. A missing fourth candidate leaves zero
// quarters, whose sums are a by-product.
template <int H, int N>
void SadX16Wide(const uint8_t* enc, const uint8_t* const* cands, int stride, int32_t* results) {
  __m512i acc_a = _mm512_setzero_si512(), acc_b = acc_a;
  const auto quarters = [](__m128i q0, __m128i q1, __m128i q2, __m128i q3) {
    __m512i x = _mm512_zextsi128_si512(q0);
    x = _mm512_inserti32x4(x, q1, 1);
    x = _mm512_inserti32x4(x, q2, 2);
    return _mm512_inserti32x4(x, q3, 3);
  };
  for (int g = 0; g < H / 4; ++g) {
    const __m512i src1 = _mm512_load_si512(enc + 64 * g);
    const __m512i src2 = _mm512_mask_shuffle_i64x2(src1, 0xFF, src1, src1, _MM_SHUFFLE(2, 3, 0, 1));
    __m128i r[4][4];
    for (int k = 0; k < 4; ++k)
      for (int y = 0; y < 4; ++y) r[k][y] = k < N ? Row16(cands[k] + (4 * g + y) * stride) : _mm_setzero_si128();
    const __m512i first = quarters(r[2][0], r[3][1], r[0][2], r[1][3]);
    const __m512i second = quarters(r[2][1], r[3][0], r[0][3], r[1][2]);
    const __m512i third = quarters(r[0][0], r[1][1], r[2][2], r[3][3]);
    const __m512i fourth = quarters(r[0][1], r[1][0], r[2][3], r[3][2]);
    acc_a = _mm512_add_epi32(acc_a, _mm512_add_epi32(_mm512_sad_epu8(first, src1), _mm512_sad_epu8(second, src2)));
    acc_b = _mm512_add_epi32(acc_b, _mm512_add_epi32(_mm512_sad_epu8(third, src1), _mm512_sad_epu8(fourth, src2)));
  }
  // Quarter k of the sum holds candidate k's two column sums; fold them and compress elements 0, 4, 8, 12.
  __m512i total =
      _mm512_add_epi32(_mm512_mask_shuffle_i64x2(acc_a, 0xFF, acc_a, acc_a, _MM_SHUFFLE(1, 0, 3, 2)), acc_b);
  total = _mm512_add_epi32(total, _mm512_bsrli_epi128(total, 8));
  const __m512i packed = _mm512_maskz_compress_epi32(0x1111, total);
  _mm_store_si128(reinterpret_cast<__m128i*>(results),
                  _mm512_mask_extracti32x4_epi32(_mm_setzero_si128(), 0xF, packed, 0));
  _mm256_zeroupper();
}

template <int W, int H, int N>
void SadXWide(const uint8_t* enc, const uint8_t* const* cands, int stride, int32_t* results) {
  if constexpr (W == 4)
    SadX4Wide<H, N>(enc, cands, stride, results);
  else if constexpr (W == 8)
    SadX8Wide<H, N>(enc, cands, stride, results);
  else
    SadX16Wide<H, N>(enc, cands, stride, results);
}

}  // namespace

#define PVC_DEFINE_SADX_AVX512(name, w, h, n, isa, form)                                 \
  void name(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, \
            PVC_SADX_FOURTH_##n int stride, int32_t* results) {                          \
    const uint8_t* const cands[4] = {r0, r1, r2, PVC_SADX_FOURTH_PTR_##n};               \
    SadXWide<w, h, n>(enc, cands, stride, results);                                      \
  }
#define PVC_SADX_FOURTH_3
#define PVC_SADX_FOURTH_4 const uint8_t *r3,
#define PVC_SADX_FOURTH_PTR_3 nullptr
#define PVC_SADX_FOURTH_PTR_4 r3
PVC_SPARE_SADX_AVX512_ROWS(PVC_DEFINE_SADX_AVX512)
#undef PVC_SADX_FOURTH_PTR_4
#undef PVC_SADX_FOURTH_PTR_3
#undef PVC_SADX_FOURTH_4
#undef PVC_SADX_FOURTH_3
#undef PVC_DEFINE_SADX_AVX512
#endif

}  // namespace ovx_pvc::OVX_SIMD_NS
