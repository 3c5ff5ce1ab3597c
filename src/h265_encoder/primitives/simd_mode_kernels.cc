// The gradient activity of an 8x8 source block in two-row vectors, the memory fill and copy without the
// bounds checks of the library forms, and the three-phase vertical luma filters.
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_kernels.h"
#include "h265_encoder/primitives/simd_mode_kernels.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(OVX_SIMD_ISA_sse2)

namespace {

__m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

// Sum of the bytes of both halves.
uint32_t ByteSum(__m128i v) {
  const __m128i s = _mm_sad_epu8(v, _mm_setzero_si128());
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

// |p[x] - p[x + 1]| for x = 0..6 of the two rows in the halves of v (byte 7 of each half dropped).
__m128i RowSteps(__m128i v) {
  const __m128i keep = _mm_set_epi32(0x00FFFFFF, -1, 0x00FFFFFF, -1);
  return _mm_and_si128(AbsDiff(v, _mm_srli_epi64(v, 8)), keep);
}

}  // namespace

Gradient8x8 GradientSums8x8(const uint8_t* p, ptrdiff_t stride) {
  __m128i r[8];
  for (int y = 0; y < 8; ++y) r[y] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + y * stride));
  const __m128i r01 = _mm_unpacklo_epi64(r[0], r[1]), r23 = _mm_unpacklo_epi64(r[2], r[3]);
  const __m128i r45 = _mm_unpacklo_epi64(r[4], r[5]), r67 = _mm_unpacklo_epi64(r[6], r[7]);
  const __m128i r12 = _mm_unpacklo_epi64(r[1], r[2]), r34 = _mm_unpacklo_epi64(r[3], r[4]);
  const __m128i r56 = _mm_unpacklo_epi64(r[5], r[6]);
  // A byte lane holds one step: each vector of steps is summed on its own.
  const auto sum2 = [](__m128i a, __m128i b) { return ByteSum(a) + ByteSum(b); };
  Gradient8x8 g;
  g.h_top = sum2(RowSteps(r01), RowSteps(r23));
  g.h_bottom = sum2(RowSteps(r45), RowSteps(r67));
  // Vertical: rows (1, 0), (2, 1) and (3, 2) on top; (4, 3) to (7, 6) below.
  g.v_top = ByteSum(AbsDiff(r12, r01)) + ByteSum(AbsDiff(r[3], r[2]));
  g.v_bottom = sum2(AbsDiff(r45, r34), AbsDiff(r67, r56));
  return g;
}

namespace {

// Fills n bytes, n a multiple of 8: 16 at a time, then a last 8.
void Fill8(uint8_t* d, __m128i v, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
  if (i < n) _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), v);
}

void Copy8(uint8_t* d, const uint8_t* s, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
  if (i < n)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i)));
}

}  // namespace

int32_t MemSetMul8(void* dst, size_t, int32_t value, size_t count) {
  Fill8(static_cast<uint8_t*>(dst), _mm_set1_epi8(static_cast<char>(value)), count & ~size_t{7});
  return 0;
}

int32_t MemSet(void* dst, size_t, int32_t value, size_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  const size_t whole = count & ~size_t{7};
  Fill8(d, v, whole);
  size_t i = whole;
  if (count - i >= 4) {
    const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(d + i, &word, 4);
    i += 4;
  }
  for (; i < count; ++i) d[i] = static_cast<uint8_t>(value);
  return 0;
}

int32_t MemCopyMul8(void* dst, size_t, const void* src, size_t count) {
  Copy8(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), count & ~size_t{7});
  return 0;
}

int32_t MemCopy(void* dst, size_t, const void* src, size_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  const size_t whole = count & ~size_t{7};
  Copy8(d, s, whole);
  size_t i = whole;
  if (count - i >= 4) {
    uint32_t word;
    std::memcpy(&word, s + i, 4);
    std::memcpy(d + i, &word, 4);
    i += 4;
  }
  for (; i < count; ++i) d[i] = s[i];
  return 0;
}

#endif

#if defined(OVX_SIMD_ISA_sse41)

namespace {

// The taps of phases 1 to 3 as pairs for 16-bit multiply-adds: (t0, t1), (t2, t3), (t4, t5), (t6, t7).
alignas(16) constexpr int16_t kTaps[3][8] = {
    {-1, 4, -10, 58, 17, -5, 1, 0}, {-1, 4, -11, 40, 40, -11, 4, -1}, {0, 1, -5, 17, 58, -10, 4, -1}};

// The four 32-bit results of one phase, clipped to 0..255, for the columns in the interleaved row pairs.
__m128i PhaseSum(const __m128i pairs[4], int phase) {
  __m128i sum = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i taps = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(kTaps[phase][2 * k])) |
                                        (static_cast<int32_t>(kTaps[phase][2 * k + 1]) << 16));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(pairs[k], taps));
  }
  const __m128i shifted = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(2048)), 12);
  return _mm_min_epi32(_mm_max_epi32(shifted, _mm_setzero_si128()), _mm_set1_epi32(255));
}

// Rows -3..+4 of four or eight columns from src, one output row of all three phases.
template <int W>
void FilterRow(const int16_t* src, ptrdiff_t stride, uint8_t* d[3]) {
  __m128i lo[4], hi[4];
  for (int k = 0; k < 4; ++k) {
    const int16_t* a = src + (2 * k - 3) * stride;
    const int16_t* b = a + stride;
    const __m128i ra = W == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a))
                              : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
    const __m128i rb = W == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))
                              : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
    lo[k] = _mm_unpacklo_epi16(ra, rb);
    hi[k] = _mm_unpackhi_epi16(ra, rb);
  }
  for (int phase = 0; phase < 3; ++phase) {
    const __m128i words = _mm_packus_epi32(PhaseSum(lo, phase), W == 8 ? PhaseSum(hi, phase) : _mm_setzero_si128());
    const __m128i bytes = _mm_packus_epi16(words, words);
    if constexpr (W == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d[phase]), bytes);
    } else {
      const int32_t v = _mm_cvtsi128_si32(bytes);
      std::memcpy(d[phase], &v, 4);
    }
  }
}

template <int W>
void Vert3Phase(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                ptrdiff_t dst_stride, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d[3] = {dst1 + y * dst_stride, dst2 + y * dst_stride, dst3 + y * dst_stride};
    FilterRow<W>(src + y * src_stride, src_stride, d);
  }
}

}  // namespace

void InterpLumaVert3Phase8xN(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                             ptrdiff_t dst_stride, int32_t height) {
  Vert3Phase<8>(src, src_stride, dst1, dst2, dst3, dst_stride, height);
}

void InterpLumaVert3Phase4xN(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst1, uint8_t* dst2, uint8_t* dst3,
                             ptrdiff_t dst_stride, int32_t height) {
  Vert3Phase<4>(src, src_stride, dst1, dst2, dst3, dst_stride, height);
}

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

H265E_KEEP_ROW_KERNELS(kModeKernels)
