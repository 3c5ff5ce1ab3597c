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

__m128i LoadRow(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
int Low(__m128i v) { return _mm_cvtsi128_si32(v); }
__m128i Mask(uint64_t bytes) {
  return _mm_set_epi32(0, 0, static_cast<int>(bytes >> 32), static_cast<int>(bytes & 0xFFFFFFFFu));
}

Sums SumsOf(const LcuAnalysis& lcu, int x, int y) {
  const IbcPicture& pic = *lcu.ibc_picture;
  const uint8_t* p = pic.src_luma + y * pic.src_stride + x;
  const __m128i zero = _mm_setzero_si128();
  const __m128i cols_left = Mask(0x00000000FFFFFF00ull);   // columns 1..3
  const __m128i cols_right = Mask(0xFFFFFFFF00000000ull);  // columns 4..7
  const __m128i cols_1_7 = Mask(0xFFFFFFFFFFFFFF00ull);
  const __m128i lanes_0_6 = Mask(0x00FFFFFFFFFFFFFFull);  // pairs (c, c - 1) for c = 1..7
  const __m128i lanes_4_6 = Mask(0x00FFFFFF00000000ull);  // pairs for c = 5..7
  int s[4] = {};
  int g = 0, gv = 0, gh = 0;
  __m128i prev = LoadRow(p);
  for (int r = 1; r < 8; ++r) {
    const __m128i row = LoadRow(p + r * pic.src_stride);
    const int bottom = r >= 4 ? 1 : 0;
    s[bottom] += Low(_mm_sad_epu8(_mm_and_si128(row, cols_left), zero));
    s[2 + bottom] += Low(_mm_sad_epu8(_mm_and_si128(row, cols_right), zero));
    const __m128i shifted = _mm_srli_epi64(row, 8);  // byte c holds column c + 1
    const int dh = Low(_mm_sad_epu8(_mm_and_si128(shifted, lanes_0_6), _mm_and_si128(row, lanes_0_6)));
    const int dv = Low(_mm_sad_epu8(_mm_and_si128(row, cols_1_7), _mm_and_si128(prev, cols_1_7)));
    g += dh + dv;
    if (bottom) gv += dv;
    gh += Low(_mm_sad_epu8(_mm_and_si128(shifted, lanes_4_6), _mm_and_si128(row, lanes_4_6)));
    prev = row;
  }
  return {(s[0] >> 9) & 7, (s[1] >> 9) & 7, (s[2] >> 9) & 7, (s[3] >> 9) & 7, g, gv, gh};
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
