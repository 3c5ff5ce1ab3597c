// The spare kernels in vector form. The 4x4 forms of the H.264 kind keep a block row in the low half of a
// register, four words; the 8x8 forms hold the left and right blocks of a band in the two halves, so
// that one template serves both.
#include <immintrin.h>
#if defined(__XOP__)
#include <x86intrin.h>  // the XOP forms
#endif

#include <bit>
#include <cstring>

#include "h265_encoder/primitives/simd_block_quant.h"
#include "h265_encoder/primitives/simd_block_residual.h"
#include "h265_encoder/primitives/simd_copy_block.h"
#include "h265_encoder/primitives/simd_keep.h"
#include "h265_encoder/primitives/simd_var_core.h"
#include "h265_encoder/spare/spare_rows.h"
#include "simd/average.h"
#include "simd/copy.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

#if defined(__SSE2__)

namespace {

inline __m128i Load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
[[maybe_unused]] inline void Store64(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
[[maybe_unused]] inline __m128i Widen4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}
[[maybe_unused]] inline __m128i Widen8(const uint8_t* p) { return _mm_unpacklo_epi8(Load64(p), _mm_setzero_si128()); }

// The forward core butterfly across four vectors: rows (1, 1, 1, 1), (2, 1, -1, -2), (1, -1, -1, 1),
// (1, -2, 2, -1).
[[maybe_unused]] inline void ForwardCore(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i s03 = _mm_add_epi16(x0, x3), d03 = _mm_sub_epi16(x0, x3);
  const __m128i s12 = _mm_add_epi16(x1, x2), d12 = _mm_sub_epi16(x1, x2);
  x0 = _mm_add_epi16(s03, s12);
  x1 = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
  x2 = _mm_sub_epi16(s03, s12);
  x3 = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
}

// The inverse core butterfly: e = d0 + d2, f = d0 - d2, g = (d1 >> 1) - d3, h = d1 + (d3 >> 1).
[[maybe_unused]] inline void InverseCore(__m128i& d0, __m128i& d1, __m128i& d2, __m128i& d3) {
  const __m128i e = _mm_add_epi16(d0, d2), f = _mm_sub_epi16(d0, d2);
  const __m128i g = _mm_sub_epi16(_mm_srai_epi16(d1, 1), d3), h = _mm_add_epi16(d1, _mm_srai_epi16(d3, 1));
  d0 = _mm_add_epi16(e, h);
  d1 = _mm_add_epi16(f, g);
  d2 = _mm_sub_epi16(f, g);
  d3 = _mm_sub_epi16(e, h);
}

// The Hadamard butterfly of rows (1, 1, 1, 1), (1, 1, -1, -1), (1, -1, -1, 1), (1, -1, 1, -1).
[[maybe_unused]] inline void HadamardCore(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i s01 = _mm_add_epi16(x0, x1), d01 = _mm_sub_epi16(x0, x1);
  const __m128i s23 = _mm_add_epi16(x2, x3), d23 = _mm_sub_epi16(x2, x3);
  x0 = _mm_add_epi16(s01, s23);
  x1 = _mm_sub_epi16(s01, s23);
  x2 = _mm_sub_epi16(d01, d23);
  x3 = _mm_add_epi16(d01, d23);
}

// Levels of the multiplier-table quantiser: |c| + b saturated, the high half of the product with m, the
// sign of c restored (zero counts as positive).
inline __m128i QuantLevels(__m128i c, __m128i b, __m128i m) {
  const __m128i sign = _mm_cmpgt_epi16(_mm_setzero_si128(), c);
  const __m128i a = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
  const __m128i q = _mm_mulhi_epu16(_mm_adds_epu16(a, b), m);
  return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
}

// One bit per non-zero coefficient of a 4x4 block, coefficient p at bit p.
[[maybe_unused]] inline uint32_t NonzeroMask16(const int16_t* coeffs) {
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(coeffs));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(coeffs + 8));
  // Packing with signed saturation keeps every non-zero value non-zero.
  const __m128i zero = _mm_cmpeq_epi8(_mm_packs_epi16(lo, hi), _mm_setzero_si128());
  return ~static_cast<uint32_t>(_mm_movemask_epi8(zero)) & 0xFFFF;
}

struct BitCounts {
  uint8_t n[256];
};
constexpr BitCounts MakeBitCounts() {
  BitCounts t{};
  for (int b = 0; b < 256; ++b) t.n[b] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(b)));
  return t;
}
constexpr BitCounts kBitCounts = MakeBitCounts();

// The 2x2 Hadamard transform of the DCs of four blocks, quantised, in words 0 to 3.
[[maybe_unused]] inline __m128i QuantDcLevels(const int16_t* coeffs, int32_t bias, int32_t mf) {
  const __m128i x = _mm_setr_epi16(coeffs[0], coeffs[16], coeffs[0], coeffs[16], 0, 0, 0, 0);    // a b a b
  const __m128i y = _mm_setr_epi16(coeffs[32], coeffs[48], coeffs[32], coeffs[48], 0, 0, 0, 0);  // c d c d
  // (a + c, b + d, a - c, b - d), then pairs of sums and differences.
  const __m128i u = _mm_unpacklo_epi32(_mm_add_epi16(x, y), _mm_sub_epi16(x, y));
  const __m128i first = _mm_shufflelo_epi16(u, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i second = _mm_shufflelo_epi16(u, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i minus = _mm_setr_epi16(0, -1, 0, -1, 0, 0, 0, 0);
  const __m128i t = _mm_add_epi16(first, _mm_sub_epi16(_mm_xor_si128(second, minus), minus));
  return QuantLevels(t, _mm_set1_epi16(static_cast<int16_t>(bias)), _mm_set1_epi16(static_cast<int16_t>(mf)));
}
[[maybe_unused]] inline uint32_t Nonzero4(__m128i levels) {
  const uint32_t zero = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(levels, _mm_setzero_si128()))) & 0xFF;
  return 4 - kBitCounts.n[zero] / 2;
}

}  // namespace

#if defined(OVX_SIMD_ISA_sse2)
uint32_t CountNonzero4x4Table(const int16_t* coeffs) {
  const uint32_t m = NonzeroMask16(coeffs);
  return kBitCounts.n[m & 0xFF] + kBitCounts.n[m >> 8];
}

// Rows in the low halves; the coefficients go out in four 8-byte stores, at any alignment.
void SubDct4x4Half(int16_t* coeffs, const uint8_t* src, ptrdiff_t src_stride, const uint8_t* pred,
                   ptrdiff_t pred_stride) {
  __m128i r[4];
  for (int y = 0; y < 4; ++y) r[y] = _mm_sub_epi16(Widen4(src + y * src_stride), Widen4(pred + y * pred_stride));
  ForwardCore(r[0], r[1], r[2], r[3]);
  ovx::simd::OVX_SIMD_NS::Transpose4x4Words(r[0], r[1], r[2], r[3]);
  ForwardCore(r[0], r[1], r[2], r[3]);
  ovx::simd::OVX_SIMD_NS::Transpose4x4Words(r[0], r[1], r[2], r[3]);
  for (int y = 0; y < 4; ++y) Store64(coeffs + 4 * y, r[y]);
}

// N = 4: one block in the low halves. N = 8: a band of four rows at a time, its left block in the low
// halves and its right one in the high halves.
template <int N>
void AddIdct(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, ptrdiff_t pred_stride, const int16_t* coeffs) {
  static_assert(N == 4 || N == 8);
  for (int band = 0; band < N / 4; ++band) {
    const int16_t* left = coeffs + 32 * band;
    __m128i r[4];
    for (int y = 0; y < 4; ++y) {
      r[y] = N == 4 ? Load64(left + 4 * y) : _mm_unpacklo_epi64(Load64(left + 4 * y), Load64(left + 16 + 4 * y));
    }
    // Rows first: transposed, each vector holds one position of every row.
    ovx::simd::OVX_SIMD_NS::Transpose4x4Words(r[0], r[1], r[2], r[3]);
    InverseCore(r[0], r[1], r[2], r[3]);
    ovx::simd::OVX_SIMD_NS::Transpose4x4Words(r[0], r[1], r[2], r[3]);
    InverseCore(r[0], r[1], r[2], r[3]);
    const __m128i round = _mm_set1_epi16(32);
    for (int y = 0; y < 4; ++y) {
      const __m128i residual = _mm_srai_epi16(_mm_add_epi16(r[y], round), 6);
      const ptrdiff_t row = 4 * band + y;
      if constexpr (N == 4) {
        const __m128i sum = _mm_adds_epi16(Widen4(pred + row * pred_stride), residual);
        const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
        std::memcpy(dst + row * dst_stride, &out, 4);
      } else {
        const __m128i sum = _mm_adds_epi16(Widen8(pred + row * pred_stride), residual);
        Store64(dst + row * dst_stride, _mm_packus_epi16(sum, sum));
      }
    }
  }
}

void AddIdct4x4InPlace(uint8_t* dst, ptrdiff_t dst_stride, const int16_t* coeffs) {
  AddIdct<4>(dst, dst_stride, dst, dst_stride, coeffs);
}

uint32_t QuantDc2x2(int16_t* coeffs, int32_t bias, int32_t mf, int16_t* out1, int16_t* out2) {
  const __m128i levels = QuantDcLevels(coeffs, bias, mf);
  Store64(out1, levels);
  Store64(out2, levels);
  coeffs[0] = coeffs[16] = coeffs[32] = coeffs[48] = 0;
  return Nonzero4(levels);
}

uint32_t QuantDcCount2x2(const int16_t* coeffs, int32_t bias, int32_t mf) {
  return Nonzero4(QuantDcLevels(coeffs, bias, mf));
}

template <int N>
void CoeffMul(int16_t* coeffs, const uint16_t* table) {
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
  for (int i = 0; i < N * N; i += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(coeffs + i);
    _mm_store_si128(p, _mm_mullo_epi16(_mm_load_si128(p), t));
  }
}

// H * X * H^T: the butterfly down the columns, then, transposed, down the rows.
void DcHadamard4x4(int16_t* coeffs, int32_t m) {
  const __m128i scale = _mm_set1_epi16(static_cast<int16_t>(m));
  const __m128i* p = reinterpret_cast<const __m128i*>(coeffs);
  const __m128i lo = _mm_mullo_epi16(_mm_load_si128(p), scale), hi = _mm_mullo_epi16(_mm_load_si128(p + 1), scale);
  __m128i r0 = lo, r1 = _mm_srli_si128(lo, 8), r2 = hi, r3 = _mm_srli_si128(hi, 8);
  HadamardCore(r0, r1, r2, r3);
  ovx::simd::OVX_SIMD_NS::Transpose4x4Words(r0, r1, r2, r3);
  HadamardCore(r0, r1, r2, r3);
  ovx::simd::OVX_SIMD_NS::Transpose4x4Words(r0, r1, r2, r3);
  _mm_store_si128(reinterpret_cast<__m128i*>(coeffs), _mm_unpacklo_epi64(r0, r1));
  _mm_store_si128(reinterpret_cast<__m128i*>(coeffs + 8), _mm_unpacklo_epi64(r2, r3));
}

// Eight-byte pieces widened in the low half of a register: the unpacking form of the variance body.
template <int N>
uint64_t VarHalves(const uint8_t* pixels, ptrdiff_t stride) {
  return VarBlock<N, N, VarWiden::kUnpack>(pixels, stride);
}
#endif  // OVX_SIMD_ISA_sse2

#if defined(OVX_SIMD_ISA_sse2)
namespace {
inline uint32_t Sum4(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(v, _mm_srli_si128(v, 4))));
}
}  // namespace

// |a - b| from the two saturating subtractions, widened against zero, two rows a step.
uint32_t Ssd16x16Alt(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int y = 0; y < 16; ++y) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + y * a_stride));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + y * b_stride));
    const __m128i d = _mm_or_si128(_mm_subs_epu8(p, q), _mm_subs_epu8(q, p));
    const __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
    acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  return Sum4(acc);
}

// Both rows widened with the second row's bytes as the high bytes, which cancel in the subtraction.
uint32_t Ssd8x8Alt(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    const __m128i p = Load64(a + y * a_stride), q = Load64(b + y * b_stride);
    const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(p, q), _mm_unpacklo_epi8(q, q));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(d, d));
  }
  return Sum4(acc);
}
#endif

#if defined(__XOP__)
// The signed multiply-add differences of the AVX forms, summed by the horizontal add of neighbouring
// lanes into two 64-bit sums.
template <int N>
uint32_t SsdHaddq(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride) {
  const __m128i signs = _mm_set1_epi16(static_cast<int16_t>(0xFF01));  // bytes +1, -1
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < N; ++y) {
    const __m128i p = N == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + y * a_stride))
                              : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * a_stride));
    const __m128i q = N == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + y * b_stride))
                              : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + y * b_stride));
    const __m128i lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(p, q), signs);
    acc = _mm_add_epi32(acc, _mm_madd_epi16(lo, lo));
    if constexpr (N == 16) {
      const __m128i hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(p, q), signs);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(hi, hi));
    }
  }
  const __m128i sums = _mm_haddq_epi32(acc);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 8))));
}
#endif

#if defined(OVX_SIMD_ISA_sse42)
uint32_t CountNonzero4x4Popcnt(const int16_t* coeffs) {
  return static_cast<uint32_t>(_mm_popcnt_u32(NonzeroMask16(coeffs)));
}
#endif

#endif  // __SSE2__

#if defined(__SSE4_1__)
namespace {
// Denoising of eight coefficients: |c| into the sums, then |c| - offset (saturating) where it is positive
// as a signed word, with the sign of c.
[[maybe_unused]] inline __m128i Denoise8(__m128i c, uint32_t* sums, __m128i offset) {
  const __m128i a = _mm_abs_epi16(c);
  __m128i* s = reinterpret_cast<__m128i*>(sums);
  _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), _mm_cvtepu16_epi32(a)));
  _mm_storeu_si128(s + 1, _mm_add_epi32(_mm_loadu_si128(s + 1), _mm_cvtepu16_epi32(_mm_srli_si128(a, 8))));
  const __m128i d = _mm_subs_epu16(a, offset);
  return _mm_sign_epi16(_mm_and_si128(d, _mm_cmpgt_epi16(d, _mm_setzero_si128())), c);
}
}  // namespace
#endif

#if defined(__AVX2__)
// Sixteen coefficients a step, at any alignment.
void DenoiseDct(int16_t* coeffs, uint32_t* sums, const uint16_t* offsets, int32_t count) {
  const int32_t n = count & ~15;
  for (int32_t i = 0; i < n; i += 16) {
    __m256i* p = reinterpret_cast<__m256i*>(coeffs + i);
    const __m256i c = _mm256_loadu_si256(p);
    const __m256i a = _mm256_abs_epi16(c);
    __m256i* s = reinterpret_cast<__m256i*>(sums + i);
    _mm256_storeu_si256(s, _mm256_add_epi32(_mm256_loadu_si256(s), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(a))));
    _mm256_storeu_si256(
        s + 1, _mm256_add_epi32(_mm256_loadu_si256(s + 1), _mm256_cvtepu16_epi32(_mm256_extracti128_si256(a, 1))));
    const __m256i d = _mm256_subs_epu16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + i)));
    _mm256_storeu_si256(p, _mm256_sign_epi16(_mm256_and_si256(d, _mm256_cmpgt_epi16(d, _mm256_setzero_si256())), c));
  }
}

#elif defined(__SSE4_1__)
// Eight coefficients a step; the coefficients are 16-byte aligned.
void DenoiseDct(int16_t* coeffs, uint32_t* sums, const uint16_t* offsets, int32_t count) {
  const int32_t n = count & ~7;
  for (int32_t i = 0; i < n; i += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(coeffs + i);
    const __m128i offset = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + i));
    _mm_store_si128(p, Denoise8(_mm_load_si128(p), sums + i, offset));
  }
}
#endif

#if defined(OVX_SIMD_ISA_sse41)
uint32_t QuantSigned(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,
                     int32_t add, int32_t count) {
  return QuantCore<QuantOut::kSigned>(coeffs, scale, products, levels, qbits, add, count);
}
#endif
#if defined(__AVX2__)
uint32_t QuantSigned(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,
                     int32_t add, int32_t count) {
  return QuantCore<QuantOut::kSigned>(coeffs, scale, products, levels, qbits, add, count);
}
// The SSE4.1 form of the magnitudes with products is installed, and lives with the table's rows.
uint32_t QuantAbs(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,
                  int32_t add, int32_t count) {
  return QuantCore<QuantOut::kAbs>(coeffs, scale, products, levels, qbits, add, count);
}
#endif

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_avx2)
// (q * scale + 2^(shift - 1)) >> shift, saturated: each level paired with 1 and multiplied-and-added with
// (scale, 2^(shift - 1)). The output lies on a 16-byte boundary.
void DequantShift(const int16_t* levels, int16_t* coeffs, int32_t count, int32_t scale, int32_t shift) {
  const int32_t pair = (scale & 0xFFFF) | (1 << (shift - 1)) << 16;
  const __m128i n = _mm_cvtsi32_si128(shift);
#if defined(__AVX2__)
  const __m256i p = _mm256_set1_epi32(pair), one = _mm256_set1_epi16(1);
  for (int32_t i = 0; i < count; i += 16) {
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels + i));
    // Unpacking and packing both work within 128-bit halves, so the order comes back.
    const __m256i lo = _mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(l, one), p), n);
    const __m256i hi = _mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(l, one), p), n);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coeffs + i), _mm256_packs_epi32(lo, hi));
  }
#else
  const __m128i p = _mm_set1_epi32(pair), one = _mm_set1_epi16(1);
  for (int32_t i = 0; i < count; i += 8) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i));
    const __m128i lo = _mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(l, one), p), n);
    const __m128i hi = _mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(l, one), p), n);
    _mm_store_si128(reinterpret_cast<__m128i*>(coeffs + i), _mm_packs_epi32(lo, hi));
  }
#endif
}
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS

// Every kernel a spare row of this set names, so that the templates are instantiated here.
#if defined(OVX_SIMD_ISA_xop)
#define H265E_KEEP_xop(...) reinterpret_cast<AnyKernel>(&xop::__VA_ARGS__),
#else
#define H265E_KEEP_xop(...)
#endif
#if defined(OVX_SIMD_ISA_sse42)
#define H265E_KEEP_sse42(...) reinterpret_cast<AnyKernel>(&sse42::__VA_ARGS__),
#else
#define H265E_KEEP_sse42(...)
#endif
#define H265E_KEEP_SPARE_ROW(name, need, c_form, w, h, isa, ...) H265E_KEEP_##isa(__VA_ARGS__)
namespace ovx_h265e::OVX_SIMD_NS {
extern const AnyKernel kSpareKernels[];
const AnyKernel kSpareKernels[] = {H265E_SPARE_ROWS(H265E_KEEP_SPARE_ROW) nullptr};
}  // namespace ovx_h265e::OVX_SIMD_NS
