// Sample moves on 128- and 256-bit vectors. Rows shorter than a vector are joined two or four to a
// vector; every row is read and written with pieces that end at its last element, so no form touches a
// byte outside its blocks.
#include <immintrin.h>

#include <cstring>

#include "h265_encoder/primitives/simd_copy_block.h"
#include "h265_encoder/spare/sample_copy_variants.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace vec = ovx::simd::OVX_SIMD_NS;

namespace {

// The two shifts of one call, each count moved into a register once. The rounded right shift adds bit
// s - 1 of x to x >> s, which is floor((x + 2^(s-1)) / 2^s) without the wrapping add; the rounding bit
// is masked off where s is 0 (the identity) or 16 and more (the sign alone).
struct Shift128 {
  explicit Shift128(uint32_t s)
      : count(_mm_cvtsi32_si128(static_cast<int>(s))),
        count_less_one(_mm_cvtsi32_si128(static_cast<int>(s - 1))),
        round_bit(_mm_set1_epi16(s - 1 < 15 ? 1 : 0)) {}
  __m128i Right(__m128i x) const {
    return _mm_add_epi16(_mm_sra_epi16(x, count), _mm_and_si128(_mm_sra_epi16(x, count_less_one), round_bit));
  }
  __m128i Left(__m128i x) const { return _mm_sll_epi16(x, count); }
  __m128i count, count_less_one, round_bit;
};

#if !defined(OVX_SIMD_ISA_avx2)

template <int W, ShiftCopyForm kForm>
[[maybe_unused]] void ShiftCopy(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t shift) {
  constexpr bool kToArray = kForm.to_array, kRight = kForm.right;
  const Shift128 op(static_cast<uint32_t>(shift));
  const auto apply = [&op](__m128i x) { return kRight ? op.Right(x) : op.Left(x); };
  const ptrdiff_t src_step = kToArray ? stride : W, dst_step = kToArray ? W : stride;
  for (int r = 0; r < W; ++r) {
    const int16_t* s = src + r * src_step;
    int16_t* d = dst + r * dst_step;
    if constexpr (W == 4) {
      vec::Store64(d, {apply(vec::Load64(s).v)});
    } else {
      for (int c = 0; c < W; c += 8) vec::Store128(d + c, {apply(vec::Load128(s + c).v)});
    }
  }
}

// Counting: each group of 16 values is packed with signed saturation, which keeps a non-zero value
// non-zero; the comparison with zero takes one from a lane per zero, and W x W / 16 added at the end
// turns the lanes into counts of non-zero values.
template <int W>
[[maybe_unused]] uint32_t CopyCountNonzero(int16_t* dst, const int16_t* src, ptrdiff_t stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;
  const auto group = [&](int16_t* d, __m128i a, __m128i b) {
    vec::Store128(d, {a});
    vec::Store128(d + 8, {b});
    lanes = _mm_add_epi8(lanes, _mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero));
  };
  if constexpr (W == 4) {
    group(dst, _mm_unpacklo_epi64(vec::Load64(src).v, vec::Load64(src + stride).v),
          _mm_unpacklo_epi64(vec::Load64(src + 2 * stride).v, vec::Load64(src + 3 * stride).v));
  } else if constexpr (W == 8) {
    for (int r = 0; r < 8; r += 2)
      group(dst + r * 8, vec::Load128(src + r * stride).v, vec::Load128(src + (r + 1) * stride).v);
  } else {
    for (int r = 0; r < W; ++r)
      for (int c = 0; c < W; c += 16)
        group(dst + r * W + c, vec::Load128(src + r * stride + c).v, vec::Load128(src + r * stride + c + 8).v);
  }
  lanes = _mm_add_epi8(lanes, _mm_set1_epi8(static_cast<char>(W * W / 16)));
  const __m128i sums = _mm_sad_epu8(lanes, zero);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_unpackhi_epi64(sums, sums))));
}

// One row of W samples narrowed: 16 at a time, then pieces of 8, 4 and 2.
template <int W>
[[maybe_unused]] inline void NarrowRow(uint8_t* d, const int16_t* s) {
  const __m128i zero = _mm_setzero_si128();
  int c = 0;
  for (; c + 16 <= W; c += 16)
    vec::Store128(d + c, {_mm_packus_epi16(vec::Load128(s + c).v, vec::Load128(s + c + 8).v)});
  if constexpr (W % 16 >= 8) {
    vec::Store64(d + c, {_mm_packus_epi16(vec::Load128(s + c).v, zero)});
    c += 8;
  }
  if constexpr (W % 8 >= 4) {
    vec::Store32(d + c, {_mm_packus_epi16(vec::Load64(s + c).v, zero)});
    c += 4;
  }
  if constexpr (W % 4 >= 2) vec::Store16(d + c, {_mm_packus_epi16(vec::Load32(s + c).v, zero)});
}

template <int W, int H>
[[maybe_unused]] void NarrowCopy(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride) {
  for (int r = 0; r < H; ++r) NarrowRow<W>(dst + r * dst_stride, src + r * src_stride);
}

#endif

}  // namespace

// Every entry is its family's template at its size, in the vector width of the set it is built for.
#define H265E_SHIFT_COPY_DEFINE(NAME, W, H, FORM, ...)                           \
  void NAME(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t shift) { \
    ShiftCopy<W, FORM>(dst, src, stride, shift);                                 \
  }
#define H265E_COUNT_COPY_DEFINE(NAME, W, H, ...) \
  uint32_t NAME(int16_t* dst, const int16_t* src, ptrdiff_t stride) { return CopyCountNonzero<W>(dst, src, stride); }
#define H265E_NARROW_DEFINE(NAME, W, H, ...)                                                \
  void NAME(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride) { \
    NarrowCopy<W, H>(dst, dst_stride, src, src_stride);                                     \
  }
#define H265E_WIDEN_DEFINE(NAME, W, H, ...)                                                 \
  void NAME(int16_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride) { \
    WidenCopy<W, H>(dst, dst_stride, src, src_stride);                                      \
  }
#define H265E_FILL_DEFINE(NAME, W, H, ...) \
  void NAME(int16_t* dst, ptrdiff_t stride, int32_t value) { FillSamples<W>(dst, stride, value); }

#if defined(OVX_SIMD_ISA_sse2)

namespace {
// Every store of a row written out: a row loop around a loop over its stores costs a compare and branch
// a store, which made the 32x32 form slower than the compiler's own loop. 32x32 in four passes of eight
// rows, the smaller sizes straight-line.
template <int W>
void FillSamples(int16_t* dst, ptrdiff_t stride, int32_t value) {
  const __m128i v = _mm_set1_epi16(static_cast<int16_t>(value));
  constexpr int kRowsPerPass = W == 32 ? 8 : W;
  for (int pass = 0; pass < W; pass += kRowsPerPass) {
#pragma GCC unroll 16
    for (int r = pass; r < pass + kRowsPerPass; ++r) {
      int16_t* row = dst + r * stride;
      if constexpr (W == 4) {
        vec::Store64(row, {v});
      } else {
#pragma GCC unroll 4
        for (int c = 0; c < W; c += 8) vec::Store128(row + c, {v});
      }
    }
  }
}
}  // namespace

H265E_SHIFT_COPY_SSE2(H265E_SHIFT_COPY_DEFINE)
H265E_COUNT_COPY_SSE2(H265E_COUNT_COPY_DEFINE)
H265E_NARROW_SSE2(H265E_NARROW_DEFINE)
H265E_FILL_SSE2(H265E_FILL_DEFINE)

// The sizes of the narrow 16-bit copies, which no spare kernel instantiates.
template void CopySsBlock<2, 4>(int16_t*, ptrdiff_t, const int16_t*, ptrdiff_t);
template void CopySsBlock<2, 8>(int16_t*, ptrdiff_t, const int16_t*, ptrdiff_t);
template void CopySsBlock<2, 16>(int16_t*, ptrdiff_t, const int16_t*, ptrdiff_t);
template void CopySsBlock<4, 2>(int16_t*, ptrdiff_t, const int16_t*, ptrdiff_t);

#endif

#if defined(OVX_SIMD_ISA_sse41)

namespace {

// Two-wide rows in pairs: row r in word 0 and row r + 1 in word 1 of one pack, stored by word extracts.
template <int H>
void Narrow2Pairs(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride) {
  for (int r = 0; r < H; r += 2) {
    const __m128i p = _mm_packus_epi16(
        _mm_unpacklo_epi32(vec::Load32(src + r * src_stride).v, vec::Load32(src + (r + 1) * src_stride).v),
        _mm_setzero_si128());
    const auto w0 = static_cast<uint16_t>(_mm_extract_epi16(p, 0)), w1 = static_cast<uint16_t>(_mm_extract_epi16(p, 1));
    std::memcpy(dst + r * dst_stride, &w0, 2);
    std::memcpy(dst + (r + 1) * dst_stride, &w1, 2);
  }
}

template <int W>
inline void WidenRow(int16_t* d, const uint8_t* s) {
  int c = 0;
  for (; c + 16 <= W; c += 16) {
    const __m128i v = vec::Load128(s + c).v;
    vec::Store128(d + c, {_mm_cvtepu8_epi16(v)});
    vec::Store128(d + c + 8, {_mm_cvtepu8_epi16(_mm_srli_si128(v, 8))});
  }
  if constexpr (W % 16 >= 8) {
    vec::Store128(d + c, {_mm_cvtepu8_epi16(vec::Load64(s + c).v)});
    c += 8;
  }
  if constexpr (W % 8 >= 4) {
    vec::Store64(d + c, {_mm_cvtepu8_epi16(vec::Load32(s + c).v)});
    c += 4;
  }
  if constexpr (W % 4 >= 2) {
    uint16_t pair;
    std::memcpy(&pair, s + c, 2);
    vec::Store32(d + c, {_mm_cvtepu8_epi16(_mm_cvtsi32_si128(pair))});
  }
}

template <int W, int H>
void WidenCopy(int16_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride) {
  for (int r = 0; r < H; ++r) WidenRow<W>(dst + r * dst_stride, src + r * src_stride);
}

}  // namespace

void NarrowCopy2x4_Sse4(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride) {
  Narrow2Pairs<4>(dst, dst_stride, src, src_stride);
}
void NarrowCopy2x8_Sse4(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride) {
  Narrow2Pairs<8>(dst, dst_stride, src, src_stride);
}
// Six samples a row as four and two, packed together; bytes 4-5 by a word extract.
void NarrowCopy6x8_Sse4(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride) {
  for (int r = 0; r < 8; ++r) {
    const int16_t* s = src + r * src_stride;
    const __m128i p = _mm_packus_epi16(_mm_unpacklo_epi64(vec::Load64(s).v, vec::Load32(s + 4).v), _mm_setzero_si128());
    uint8_t* d = dst + r * dst_stride;
    vec::Store32(d, {p});
    const auto tail = static_cast<uint16_t>(_mm_extract_epi16(p, 2));
    std::memcpy(d + 4, &tail, 2);
  }
}

H265E_WIDEN_SSE4(H265E_WIDEN_DEFINE)

#endif

#if defined(OVX_SIMD_ISA_avx2)

namespace {

inline __m256i L32B(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void S32B(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline __m256i Join(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

struct Shift256 {
  explicit Shift256(uint32_t s)
      : count(_mm_cvtsi32_si128(static_cast<int>(s))),
        count_less_one(_mm_cvtsi32_si128(static_cast<int>(s - 1))),
        round_bit(_mm256_set1_epi16(s - 1 < 15 ? 1 : 0)) {}
  __m256i Right(__m256i x) const {
    return _mm256_add_epi16(_mm256_sra_epi16(x, count),
                            _mm256_and_si256(_mm256_sra_epi16(x, count_less_one), round_bit));
  }
  __m256i Left(__m256i x) const { return _mm256_sll_epi16(x, count); }
  __m128i count, count_less_one;
  __m256i round_bit;
};

// 16 samples a vector: a row piece from 16 up, two 8-sample rows at 8, the whole array at 4 (whose block
// rows are written 8 bytes each).
template <int W, ShiftCopyForm kForm>
void ShiftCopy(int16_t* dst, const int16_t* src, ptrdiff_t stride, int32_t shift) {
  constexpr bool kToArray = kForm.to_array, kRight = kForm.right;
  const Shift256 op(static_cast<uint32_t>(shift));
  const auto apply = [&op](__m256i x) { return kRight ? op.Right(x) : op.Left(x); };
  if constexpr (W == 4) {
    static_assert(!kToArray, "the 4x4 forms read the array");
    const __m256i v = apply(L32B(src));
    const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    vec::Store64(dst, {lo});
    vec::Store64(dst + stride, {_mm_unpackhi_epi64(lo, lo)});
    vec::Store64(dst + 2 * stride, {hi});
    vec::Store64(dst + 3 * stride, {_mm_unpackhi_epi64(hi, hi)});
  } else if constexpr (W == 8) {
    for (int r = 0; r < 8; r += 2) {
      if constexpr (kToArray) {
        S32B(dst + r * 8, apply(Join(vec::Load128(src + r * stride).v, vec::Load128(src + (r + 1) * stride).v)));
      } else {
        const __m256i v = apply(L32B(src + r * 8));
        vec::Store128(dst + r * stride, {_mm256_castsi256_si128(v)});
        vec::Store128(dst + (r + 1) * stride, {_mm256_extracti128_si256(v, 1)});
      }
    }
  } else {
    const ptrdiff_t src_step = kToArray ? stride : W, dst_step = kToArray ? W : stride;
    for (int r = 0; r < W; ++r)
      for (int c = 0; c < W; c += 16) S32B(dst + r * dst_step + c, apply(L32B(src + r * src_step + c)));
  }
}

// Counting: a pack of 32 values, the unsigned minimum with 1 per lane, the halves folded at the end.
template <int W>
uint32_t CopyCountNonzero(int16_t* dst, const int16_t* src, ptrdiff_t stride) {
  const __m256i one = _mm256_set1_epi8(1);
  __m256i lanes = _mm256_setzero_si256();
  const auto group = [&](int16_t* d, __m256i a, __m256i b) {
    S32B(d, a);
    S32B(d + 16, b);
    lanes = _mm256_add_epi8(lanes, _mm256_min_epu8(_mm256_packs_epi16(a, b), one));
  };
  if constexpr (W == 8) {
    for (int r = 0; r < 8; r += 4)
      group(dst + r * 8, Join(vec::Load128(src + r * stride).v, vec::Load128(src + (r + 1) * stride).v),
            Join(vec::Load128(src + (r + 2) * stride).v, vec::Load128(src + (r + 3) * stride).v));
  } else if constexpr (W == 16) {
    for (int r = 0; r < 16; r += 2) group(dst + r * 16, L32B(src + r * stride), L32B(src + (r + 1) * stride));
  } else {
    for (int r = 0; r < W; ++r) group(dst + r * W, L32B(src + r * stride), L32B(src + r * stride + 16));
  }
  const __m128i folded = _mm_add_epi8(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  const __m128i sums = _mm_sad_epu8(folded, _mm_setzero_si128());
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_unpackhi_epi64(sums, sums))));
}

// 32 samples packed within the halves, then the quarters put back in order (0, 2, 1, 3).
inline __m256i Pack32(const int16_t* a, const int16_t* b) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(L32B(a), L32B(b)), 0xD8);
}

template <int W, int H>
void NarrowCopy(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride) {
  if constexpr (W == 16) {
    for (int r = 0; r < H; r += 2) {
      const __m256i v = Pack32(src + r * src_stride, src + (r + 1) * src_stride);
      vec::Store128(dst + r * dst_stride, {_mm256_castsi256_si128(v)});
      vec::Store128(dst + (r + 1) * dst_stride, {_mm256_extracti128_si256(v, 1)});
    }
  } else {
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; c += 32) {
        const int16_t* s = src + r * src_stride + c;
        S32B(dst + r * dst_stride + c, Pack32(s, s + 16));
      }
  }
}

template <int W, int H>
void WidenCopy(int16_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride) {
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; c += 16)
      S32B(dst + r * dst_stride + c, _mm256_cvtepu8_epi16(vec::Load128(src + r * src_stride + c).v));
}

// Straight-line, every store written out.
template <int W>
void FillSamples(int16_t* dst, ptrdiff_t stride, int32_t value) {
  const __m256i v = _mm256_set1_epi16(static_cast<int16_t>(value));
#pragma GCC unroll 32
  for (int r = 0; r < W; ++r) {
#pragma GCC unroll 2
    for (int c = 0; c < W; c += 16) S32B(dst + r * stride + c, v);
  }
}

}  // namespace

H265E_SHIFT_COPY_AVX2(H265E_SHIFT_COPY_DEFINE)
H265E_COUNT_COPY_AVX2(H265E_COUNT_COPY_DEFINE)
H265E_NARROW_AVX2(H265E_NARROW_DEFINE)
H265E_WIDEN_AVX2(H265E_WIDEN_DEFINE)
H265E_FILL_AVX2(H265E_FILL_DEFINE)

#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
