// AVX2 luma deblocking: two edge pieces of eight lines side by side along the edge, one a 128-bit half
// of each register, each line a 16-bit lane, through the filter the SSE4.1 form uses; the pieces keep
// their own beta, the four segments their own tc.
#include <immintrin.h>

#include <cstdint>

#include "h265_decoder/kernels/luma_deblock_filter.h"
#include "h265_decoder/kernels/simd_kernels.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace {

// Sixteen lines a register: two pieces, one in each half.
using Lanes16 = LumaLanes<ovx::simd::OVX_SIMD_NS::V256>;
using Pieces = LumaLines<Lanes16>;

// The thresholds spread over the lanes from the table values: tc from the four segments' 32-bit
// values, each in its four lanes, beta from the two pieces', each in its eight; the rest derived in
// the lanes. Table values are small, so packing them to 16 bits keeps them.
bool Filter(Pieces& s, const int beta[2], const int tc[4], bool filter_p, bool filter_q) {
  const __m128i tc16 = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tc)), _mm_setzero_si128());
  const __m128i beta16 = _mm_packs_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(beta)), _mm_setzero_si128());
  // Words 0 and 1 to the low half's segments, 2 and 3 to the high half's; word 0 to the low half's
  // piece, 1 to the high half's.
  const __m256i by_segment =
      _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7);
  const __m256i by_piece =
      _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3);
  const __m256i t = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(tc16), by_segment);
  const __m256i b = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(beta16), by_piece);
  return FilterLuma<Lanes16>(s, MakeThresholds<Lanes16>(t, b), filter_p, filter_q);
}

// The first piece from `a`, the second from `b`, eight bytes each, in the low eight bytes of each half.
inline __m256i Halves(const uint8_t* a, const uint8_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), 1);
}

// Along a horizontal edge the two pieces are the sixteen samples of each row.
void DeblockLumaHor16(uint8_t* q0, ptrdiff_t stride, const int beta[2], const int tc[4], bool filter_p, bool filter_q) {
  const auto load = [&](ptrdiff_t offset) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + offset)));
  };
  const auto store = [&](ptrdiff_t offset, __m256i v) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + offset), _mm256_castsi256_si128(packed));
  };
  Pieces s;
  for (int i = 0; i < 4; ++i) {
    s.p[i] = load(-(i + 1) * stride);
    s.q[i] = load(i * stride);
  }
  if (!Filter(s, beta, tc, filter_p, filter_q)) return;
  for (int i = 0; i < 3; ++i) {
    if (filter_p) store(-(i + 1) * stride, s.p[i]);
    if (filter_q) store(i * stride, s.q[i]);
  }
}

// Along a vertical edge lines k and k + 8 share a register, and the SSE transposition runs in both halves.
void DeblockLumaVer16(uint8_t* q0, ptrdiff_t stride, const int beta[2], const int tc[4], bool filter_p, bool filter_q) {
  __m256i r[8];
  for (int k = 0; k < 8; ++k) r[k] = Halves(q0 + k * stride - 4, q0 + (k + 8) * stride - 4);
  Pieces s = TransposeLines<Lanes16>(r);
  if (!Filter(s, beta, tc, filter_p, filter_q)) return;
  __m256i lines[4];
  UntransposeLines<Lanes16>(s, lines);
  for (int k = 0; k < 4; ++k) {
    for (int half = 0; half < 2; ++half) {
      const __m128i l = half ? _mm256_extracti128_si256(lines[k], 1) : _mm256_castsi256_si128(lines[k]);
      uint8_t* row = q0 + (2 * k + 8 * half) * stride - 4;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row), l);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + stride), _mm_unpackhi_epi64(l, l));
    }
  }
}

}  // namespace

void InstallDeblockLumaVer(H265D_KERNEL_TABLE& table) { table.deblock_luma16[0] = &DeblockLumaVer16; }
void InstallDeblockLumaHor(H265D_KERNEL_TABLE& table) { table.deblock_luma16[1] = &DeblockLumaHor16; }

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
