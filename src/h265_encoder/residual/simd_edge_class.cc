// The edge direction of a 4x4 block in vector form: one pass of signed byte weights over the four rows
// gives both differences of the quadrant sums, the horizontal one (left columns against right ones) and
// the vertical one (top rows against bottom ones).
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/residual/edge_class_kernels.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__SSE4_1__)

namespace {

uint32_t ClassOf(int dh, int dv) {
  if (dh == 0 && dv == 0) return 4;
  if (dh == 0) return 1;
  if (dv == 0) return 0;
  const int ah = dh < 0 ? -dh : dh, av = dv < 0 ? -dv : dv;
  if (ah == av) return dh == dv ? 2 : 3;
  return ah > av ? 5 : 6;
}

__m128i Row4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);  // exactly the row
  return _mm_cvtsi32_si128(v);
}

}  // namespace

uint32_t EdgeDirClass4x4(const uint8_t* pixels, ptrdiff_t stride) {
  const __m128i top = _mm_unpacklo_epi32(Row4(pixels), Row4(pixels + stride));
  const __m128i bottom = _mm_unpacklo_epi32(Row4(pixels + 2 * stride), Row4(pixels + 3 * stride));
  const __m128i x = _mm_unpacklo_epi64(top, bottom);
  // Bytes of each row weighted 1, 1, -1, -1; and every byte of rows 0 and 1 weighted 1, of rows 2 and 3 -1.
  const __m128i across = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0101u));
  const __m128i down = _mm_setr_epi32(0x01010101, 0x01010101, -1, -1);
  // Eight 16-bit partial sums of each difference, side by side, then summed in 32 bits.
  const __m128i h = _mm_maddubs_epi16(x, across), v = _mm_maddubs_epi16(x, down);
  const __m128i pairs = _mm_madd_epi16(_mm_hadd_epi16(h, v), _mm_set1_epi16(1));                 // h h v v
  const __m128i sums = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));  // H H V V
  // Arithmetic shifts: the differences round toward minus infinity.
  const __m128i d = _mm_srai_epi32(sums, 3);
  return ClassOf(_mm_cvtsi128_si32(d), _mm_extract_epi32(d, 2));
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
