// SSE2 chroma deblocking: one edge piece of eight lines, each line a 16-bit lane, so that the two
// segments' thresholds are four lanes each. Across a vertical edge the four samples of each line are
// gathered by byte interleaving; along a horizontal edge they are rows already.
#include <emmintrin.h>

#include <cstring>

#include "h265_decoder/kernels/simd_kernels.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace {

// The inner routine of both directions: p0 + delta and q0 - delta, delta = Clip3(-tc, tc, ((q0 - p0) * 4 + p1 - q1 + 4)
// >> 3), as bytes: p0 of the eight lines in the low half, q0 in the high half. A threshold of 0 leaves both unchanged.
__m128i HevcdDeblockChromaCore_Sse2(__m128i p1, __m128i p0, __m128i q0, __m128i q1, const int tc[2]) {
  const __m128i t =
      _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(tc[0])), _mm_set1_epi16(static_cast<int16_t>(tc[1])));
  __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
  delta = _mm_srai_epi16(_mm_add_epi16(delta, _mm_set1_epi16(4)), 3);
  delta = _mm_min_epi16(_mm_max_epi16(delta, _mm_sub_epi16(_mm_setzero_si128(), t)), t);
  return _mm_packus_epi16(_mm_add_epi16(p0, delta), _mm_sub_epi16(q0, delta));
}

void DeblockChromaVer(uint8_t* q0, ptrdiff_t stride, const int tc[2]) {
  // p1 p0 q0 q1 of each line, lines 0 to 3 in `a`, 4 to 7 in `b`.
  uint32_t line[8];
  for (int k = 0; k < 8; ++k) std::memcpy(&line[k], q0 + k * stride - 2, 4);
  const __m128i a = _mm_setr_epi32(static_cast<int>(line[0]), static_cast<int>(line[1]), static_cast<int>(line[2]),
                                   static_cast<int>(line[3]));
  const __m128i b = _mm_setr_epi32(static_cast<int>(line[4]), static_cast<int>(line[5]), static_cast<int>(line[6]),
                                   static_cast<int>(line[7]));
  // Three rounds of byte interleaving turn the lines into columns: p1 and p0 of lines 0 to 7 in `v0`,
  // q0 and q1 in `v1`.
  const __m128i t0 = _mm_unpacklo_epi8(a, b);
  const __m128i t1 = _mm_unpackhi_epi8(a, b);
  const __m128i u0 = _mm_unpacklo_epi8(t0, t1);
  const __m128i u1 = _mm_unpackhi_epi8(t0, t1);
  const __m128i v0 = _mm_unpacklo_epi8(u0, u1);
  const __m128i v1 = _mm_unpackhi_epi8(u0, u1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i out = HevcdDeblockChromaCore_Sse2(_mm_unpacklo_epi8(v0, zero), _mm_unpackhi_epi8(v0, zero),
                                                  _mm_unpacklo_epi8(v1, zero), _mm_unpackhi_epi8(v1, zero), tc);
  // p0 and q0 side by side for each line.
  alignas(16) uint8_t pairs[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(pairs), _mm_unpacklo_epi8(out, _mm_srli_si128(out, 8)));
  for (int k = 0; k < 8; ++k) std::memcpy(q0 + k * stride - 1, pairs + 2 * k, 2);
}

void DeblockChromaHor(uint8_t* q0, ptrdiff_t stride, const int tc[2]) {
  const __m128i zero = _mm_setzero_si128();
  const auto row = [&](ptrdiff_t offset) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + offset)), zero);
  };
  const __m128i out = HevcdDeblockChromaCore_Sse2(row(-2 * stride), row(-stride), row(0), row(stride), tc);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 - stride), out);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(q0), _mm_srli_si128(out, 8));
}

}  // namespace

void InstallDeblockChromaVer(H265D_KERNEL_TABLE& table) { table.pfnDeblockChromaVer = &DeblockChromaVer; }
void InstallDeblockChromaHor(H265D_KERNEL_TABLE& table) { table.pfnDeblockChromaHor = &DeblockChromaHor; }

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
