// Bi-prediction averages in 16-bit lanes: the saturating sum (which changes no pixel: any sum of 16192 or
// more gives 255 and any of -16321 or less gives 0 either way), the rounding multiply-high by 256, which is
// (s + 64) >> 7, the offset of 128 and the unsigned pack as the clip. Every row is read and written for
// exactly its width: groups of 16, 8, 4 and 2 samples.
#include <immintrin.h>

#include "h265_encoder/spare/average_variants.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace vec = ovx::simd::OVX_SIMD_NS;

#if defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_sse41) || defined(OVX_SIMD_ISA_avx2)

namespace {

// With a = 3000 and b = 1000 the sum is 4000, (4000 + 64) >> 7 is 31, and the offset makes 159.
// The shifted value lies in -256..256, so adding 128 cannot overflow a lane; results outside
// 0..255 are left for the caller's unsigned pack to clip.
[[maybe_unused]] inline __m128i Average(__m128i a, __m128i b) {
  return _mm_add_epi16(_mm_mulhrs_epi16(_mm_adds_epi16(a, b), _mm_set1_epi16(256)), _mm_set1_epi16(128));
}

// W is fixed at compile time, so only the pieces it needs are compiled in. x carries the position
// from one piece to the next: W = 14 takes 8, then 4, then 2. W must be even, since no piece
// handles a single last sample.
template <int W>
[[maybe_unused]] inline void AverageRow(const int16_t* a, const int16_t* b, uint8_t* dst) {
  int x = 0;
  for (; x + 16 <= W; x += 16)
    vec::Store128(dst + x, {_mm_packus_epi16(Average(vec::Load128(a + x).v, vec::Load128(b + x).v),
                                             Average(vec::Load128(a + x + 8).v, vec::Load128(b + x + 8).v))});
  if constexpr (W % 16 >= 8) {
    const __m128i u = Average(vec::Load128(a + x).v, vec::Load128(b + x).v);
    // Packing u with itself puts its eight pixels in the low 8 bytes, which are all that is
    // stored.
    vec::Store64(dst + x, {_mm_packus_epi16(u, u)});
    x += 8;
  }
  if constexpr (W % 8 >= 4) {
    // Four 16-bit samples fill 64 bits, so this load stops at the piece's end; the lanes above
    // them never reach the 4-byte store.
    const __m128i u = Average(vec::Load64(a + x).v, vec::Load64(b + x).v);
    vec::Store32(dst + x, {_mm_packus_epi16(u, u)});
    x += 4;
  }
  if constexpr (W % 4 >= 2) {
    const __m128i u = Average(vec::Load32(a + x).v, vec::Load32(b + x).v);
    vec::Store16(dst + x, {_mm_packus_epi16(u, u)});
  }
}

template <int W, int H>
void AverageBlock(const int16_t* a, const int16_t* b, uint8_t* dst, ptrdiff_t a_stride, ptrdiff_t b_stride,
                  ptrdiff_t dst_stride) {
  // Strides count elements: 16-bit samples for a and b, bytes for dst.
  for (int y = 0; y < H; ++y, a += a_stride, b += b_stride, dst += dst_stride) AverageRow<W>(a, b, dst);
}

}  // namespace

#endif

#if defined(OVX_SIMD_ISA_avx2)

namespace {

[[maybe_unused]] inline __m256i Average(__m256i a, __m256i b) {
  return _mm256_add_epi16(_mm256_mulhrs_epi16(_mm256_adds_epi16(a, b), _mm256_set1_epi16(256)), _mm256_set1_epi16(128));
}
// Loads sixteen samples, not 16 bits, at any alignment.
[[maybe_unused]] inline __m256i Load16(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Blocks 8 wide: two rows in the two halves of a register.
template <int H>
void AverageRowPairs8(const int16_t* a, const int16_t* b, uint8_t* dst, ptrdiff_t a_stride, ptrdiff_t b_stride,
                      ptrdiff_t dst_stride) {
  // Row y goes in the low half and row y + 1 in the high half.
  const auto rows = [](const int16_t* p, ptrdiff_t stride) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(vec::Load128(p).v), vec::Load128(p + stride).v, 1);
  };
  // H must be even, because each pass reads and writes two full rows.
  for (int y = 0; y < H; y += 2, a += 2 * a_stride, b += 2 * b_stride, dst += 2 * dst_stride) {
    const __m256i u = Average(rows(a, a_stride), rows(b, b_stride));
    // The pack stays within each 128-bit half, so each half's low 8 bytes hold its own row and no
    // reordering is needed.
    const __m256i packed = _mm256_packus_epi16(u, u);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dst_stride), _mm256_extracti128_si256(packed, 1));
  }
  // Clears the upper register halves so that later SSE code pays no transition penalty.
  _mm256_zeroupper();
}

}  // namespace

void AddAvg8x2_Avx2(const int16_t* a, const int16_t* b, uint8_t* dst, ptrdiff_t a_stride, ptrdiff_t b_stride,
                    ptrdiff_t dst_stride) {
  AverageRowPairs8<2>(a, b, dst, a_stride, b_stride, dst_stride);
}

void AddAvg8x6_Avx2(const int16_t* a, const int16_t* b, uint8_t* dst, ptrdiff_t a_stride, ptrdiff_t b_stride,
                    ptrdiff_t dst_stride) {
  AverageRowPairs8<6>(a, b, dst, a_stride, b_stride, dst_stride);
}

// A 32-sample group put back in order after the in-lane pack, then a 16-sample group.
void AddAvg48x64_Avx2(const int16_t* a, const int16_t* b, uint8_t* dst, ptrdiff_t a_stride, ptrdiff_t b_stride,
                      ptrdiff_t dst_stride) {
  for (int y = 0; y < 64; ++y, a += a_stride, b += b_stride, dst += dst_stride) {
    const __m256i lo = Average(Load16(a), Load16(b)), hi = Average(Load16(a + 16), Load16(b + 16));
    // The pack leaves 8-pixel groups in the order lo 0-7, hi 0-7, lo 8-15, hi 8-15; swapping the
    // middle two restores row order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0)));
    const __m256i tail = Average(Load16(a + 32), Load16(b + 32));
    // Packed with itself, the tail holds each 8-pixel group twice; the same permute brings both
    // distinct groups into the low half, which supplies the last 16 pixels.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(tail, tail), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm256_castsi256_si128(packed));
  }
  _mm256_zeroupper();
}

#endif

#define H265E_DEFINE_ADDAVG_ssse3(name, w, h)                                                         \
  void name(const int16_t* a, const int16_t* b, uint8_t* dst, ptrdiff_t a_stride, ptrdiff_t b_stride, \
            ptrdiff_t dst_stride) {                                                                   \
    AverageBlock<w, h>(a, b, dst, a_stride, b_stride, dst_stride);                                    \
  }
#define H265E_DEFINE_ADDAVG_sse41 H265E_DEFINE_ADDAVG_ssse3
#define H265E_DEFINE_ADDAVG_avx2(name, w, h)
#if defined(OVX_SIMD_ISA_ssse3)
// Pasting the row's isa onto the name picks a definition for rows of the set being compiled and
// nothing for the others, so one row list serves each build without defining a kernel twice.
#define H265E_DEFINE_ADDAVG(name, need, isa, w, h) H265E_DEFINE_ADDAVG_IF_ssse3_##isa(name, w, h)
#define H265E_DEFINE_ADDAVG_IF_ssse3_ssse3 H265E_DEFINE_ADDAVG_ssse3
#define H265E_DEFINE_ADDAVG_IF_ssse3_sse41(name, w, h)
#define H265E_DEFINE_ADDAVG_IF_ssse3_avx2(name, w, h)
H265E_VARIANT_ADDAVG_ROWS(H265E_DEFINE_ADDAVG)
#elif defined(OVX_SIMD_ISA_sse41)
#define H265E_DEFINE_ADDAVG(name, need, isa, w, h) H265E_DEFINE_ADDAVG_IF_sse41_##isa(name, w, h)
#define H265E_DEFINE_ADDAVG_IF_sse41_ssse3(name, w, h)
#define H265E_DEFINE_ADDAVG_IF_sse41_sse41 H265E_DEFINE_ADDAVG_sse41
#define H265E_DEFINE_ADDAVG_IF_sse41_avx2(name, w, h)
H265E_VARIANT_ADDAVG_ROWS(H265E_DEFINE_ADDAVG)
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
