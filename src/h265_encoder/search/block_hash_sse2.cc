// SSE2 forms of the block-hash keys: each row of the 8x8 block is one 64-bit lane, and every sum is a
// psadbw of masked bytes (against zero for the brightness sums, against the shifted or previous row for
// the gradients).
#include <emmintrin.h>

#include <cstring>

#include "h265_encoder/search/block_hash.h"

namespace ovx_h265e {
namespace {

struct Sums {
  int q_tl, q_bl, q_tr, q_br, g, gv, gh;
};

int Low(__m128i v) { return _mm_cvtsi128_si32(v); }
int High(__m128i v) { return _mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v)); }
int Both(__m128i v) { return Low(v) + High(v); }
// The same byte mask in both 64-bit lanes.
__m128i Mask(uint64_t bytes) { return _mm_set1_epi64x(static_cast<long long>(bytes)); }

// Rows are taken two to a register (rows 1 and 2, 3 and 4, 5 and 6, 7 and a zero row), each beside the pair
// of rows above them; a psadbw gives each lane's sum on its own, so the quadrant split at row 4 falls
// between the lanes of the second pair.
Sums SumsOf(const LcuAnalysis& lcu, int x, int y) {
  const IbcPicture& pic = *lcu.ibc_picture;
  const uint8_t* p = pic.src_luma + y * pic.src_stride + x;
  const ptrdiff_t st = pic.src_stride;
  const __m128i zero = _mm_setzero_si128();
  const __m128i cols_left = Mask(0x00000000FFFFFF00ull);   // columns 1..3
  const __m128i cols_right = Mask(0xFFFFFFFF00000000ull);  // columns 4..7
  const __m128i cols_1_7 = Mask(0xFFFFFFFFFFFFFF00ull);
  const __m128i lanes_0_6 = Mask(0x00FFFFFFFFFFFFFFull);  // pairs (c, c - 1) for c = 1..7
  const __m128i lanes_4_6 = Mask(0x00FFFFFF00000000ull);  // pairs for c = 5..7
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i * st));
  const __m128i rows[4] = {_mm_unpacklo_epi64(r[1], r[2]), _mm_unpacklo_epi64(r[3], r[4]),
                           _mm_unpacklo_epi64(r[5], r[6]), r[7]};
  const __m128i above[4] = {_mm_unpacklo_epi64(r[0], r[1]), _mm_unpacklo_epi64(r[2], r[3]),
                            _mm_unpacklo_epi64(r[4], r[5]), r[6]};
  __m128i left[4], right[4], dv[4];
  __m128i grad = zero, horizontal_right = zero;
  for (int i = 0; i < 4; ++i) {
    const __m128i row = rows[i];
    left[i] = _mm_sad_epu8(_mm_and_si128(row, cols_left), zero);
    right[i] = _mm_sad_epu8(_mm_and_si128(row, cols_right), zero);
    const __m128i shifted = _mm_srli_epi64(row, 8);  // byte c holds column c + 1
    const __m128i dh = _mm_sad_epu8(_mm_and_si128(shifted, lanes_0_6), _mm_and_si128(row, lanes_0_6));
    dv[i] = _mm_sad_epu8(_mm_and_si128(row, cols_1_7), _mm_and_si128(above[i], cols_1_7));
    grad = _mm_add_epi32(grad, _mm_add_epi32(dh, dv[i]));
    horizontal_right =
        _mm_add_epi32(horizontal_right, _mm_sad_epu8(_mm_and_si128(shifted, lanes_4_6), _mm_and_si128(row, lanes_4_6)));
  }
  // Rows 1..3 are the first pair and the low lane of the second; rows 4..7 the rest.
  const auto top = [](const __m128i* v) { return Both(v[0]) + Low(v[1]); };
  const auto bottom = [](const __m128i* v) { return High(v[1]) + Both(v[2]) + Low(v[3]); };
  return {(top(left) >> 9) & 7, (bottom(left) >> 9) & 7, (top(right) >> 9) & 7, (bottom(right) >> 9) & 7, Both(grad),
          bottom(dv),           Both(horizontal_right)};
}

int Key8x8(const Sums& k) {
  if (k.g < 640) return kHashNone;
  return k.q_tl << 13 | k.q_bl << 10 | k.q_tr << 7 | k.q_br << 4 | ((k.g >> 11) & 15);
}
int KeyBottom(const Sums& k) { return k.gv < 96 ? kHashNone : (k.q_bl << 7 | k.q_br << 4 | ((k.gv >> 8) & 15)); }
int KeyRight(const Sums& k) { return k.gh < 96 ? kHashNone : (k.q_tr << 7 | k.q_br << 4 | ((k.gh >> 8) & 15)); }

}  // namespace

int BlockHashKeyEx8x8_Sse2(const LcuAnalysis& lcu, int x, int y, int, int, int* key8x4, int* key4x8) {
  const Sums k = SumsOf(lcu, x, y);
  *key8x4 = KeyBottom(k);
  *key4x8 = KeyRight(k);
  return Key8x8(k);
}
int BlockHashKey8x8_Sse2(const LcuAnalysis& lcu, int x, int y, int, int) { return Key8x8(SumsOf(lcu, x, y)); }
void BlockHashKey4x8_Sse2(const LcuAnalysis& lcu, int x, int y, int, int, int* key) {
  *key = KeyRight(SumsOf(lcu, x, y));
}
void BlockHashKey8x4_Sse2(const LcuAnalysis& lcu, int x, int y, int, int, int* key) {
  *key = KeyBottom(SumsOf(lcu, x, y));
}

}  // namespace ovx_h265e
