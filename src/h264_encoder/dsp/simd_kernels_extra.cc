// The variants that no table installs, compiled once per instruction set like the installed ones.
#include <cstring>

#include "h264_encoder/dsp/simd_extra_rows.h"
#include "simd/hadamard.h"
#include "simd/sad.h"
#include "simd/vec.h"

#if defined(OVX_SIMD_ISA_avx512)
#include <immintrin.h>
#endif

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

template <int W, int H>
int32_t SadBlock(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return v::Sad<W, H>(a, stride_a, b, stride_b);
}
template <int W, int H>
int32_t SatdBlock(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return v::Satd<W, H>(a, stride_a, b, stride_b);
}

// Each row against the row below it; the lower row of one step is the upper row of the next.
int32_t Vsad(const uint8_t* pix, int stride, int height) {
  __m128i sum = _mm_setzero_si128();
  __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix));
  for (int y = 1; y < height; ++y) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + y * stride));
    sum = _mm_add_epi32(sum, _mm_sad_epu8(above, row));
    above = row;
  }
  return _mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum)));
}

// 16-wide copies: unaligned loads with aligned stores, and aligned loads and stores.
void CopyAlignedStore16(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) {
  for (int y = 0; y < rows; ++y)
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * ds),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + y * ss)));
}
void CopyAligned16(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) {
  for (int y = 0; y < rows; ++y)
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * ds),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(src + y * ss)));
}

// Sum and sum of squares of a W x H block.
template <int W, int H>
uint64_t VarBlock(const uint8_t* p, int stride) {
  __m128i sum = _mm_setzero_si128(), sqr = sum;
  const __m128i zero = sum;
  for (int y = 0; y < H; ++y) {
    const __m128i row = W == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + y * stride))
                                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + y * stride));
    sum = _mm_add_epi32(sum, _mm_sad_epu8(row, zero));
    const __m128i lo = _mm_unpacklo_epi8(row, zero), hi = _mm_unpackhi_epi8(row, zero);
    sqr = _mm_add_epi32(sqr, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  sqr = _mm_add_epi32(sqr, _mm_shuffle_epi32(sqr, 0x4E));
  sqr = _mm_add_epi32(sqr, _mm_shuffle_epi32(sqr, 0xB1));
  const uint32_t s = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum))));
  return s + (static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(sqr))) << 32);
}

// AC energy: per 8x8 sub-block, the 4x4 and 8x8 transforms of the samples on the shared butterfly. Each
// gives half its absolute coefficient sum; every DC is the (non-negative) sample sum, so the sub-block's
// 64-sample sum is what both totals lose. The totals are kept exactly in 32 bits.
template <int W, int H>
uint64_t HadamardAc(const uint8_t* pix, int stride) {
  uint32_t ac4 = 0, ac8 = 0;
  for (int by = 0; by < H; by += 8)
    for (int bx = 0; bx < W; bx += 8) {
      v::V128 r[8];
      for (int y = 0; y < 8; ++y) r[y] = v::WidenLoU8(v::Load64(pix + (by + y) * stride + bx));
      v::V128 rows = r[0];
      for (int y = 1; y < 8; ++y) rows = v::Add16(rows, r[y]);
      const int sum = v::HSum16(rows);
      const int half4 = v::HSum16(
          v::Add16(v::Hadamard4x4HalfAbs(r[0], r[1], r[2], r[3]), v::Hadamard4x4HalfAbs(r[4], r[5], r[6], r[7])));
      const int half8 = v::HSum16(v::Hadamard8x8HalfAbs(r));
      ac4 += static_cast<uint32_t>(2 * half4 - sum);
      ac8 += static_cast<uint32_t>(2 * half8 - sum);
    }
  return (ac4 >> 1) + (static_cast<uint64_t>(ac8 >> 2) << 32);
}

// Interleaved-chroma SSD: |a - b| per byte, the even (U) and odd (V) bytes as 16-bit lanes, squared
// and summed by pairs into 32-bit lanes; 16 bytes (8 pairs) a step, 32 with AVX2.
void SsdNv12(const uint8_t* a, int sa, const uint8_t* b, int sb, int width, int height, uint64_t* ssd_u,
             uint64_t* ssd_v) {
  const auto step = [](auto x, auto y, auto& acc_u, auto& acc_v, auto mask) {
    const auto d = v::Or(v::SubsU8(x, y), v::SubsU8(y, x));
    const auto du = v::And(d, mask), dv = v::Srl16(d, 8);
    acc_u = v::Add32(acc_u, v::Madd16(du, du));
    acc_v = v::Add32(acc_v, v::Madd16(dv, dv));
  };
  uint32_t total_u = 0, total_v = 0;
#if defined(__AVX2__)
  v::V256 u256{_mm256_setzero_si256()}, v256 = u256;
  const v::V256 mask256{_mm256_set1_epi16(0xFF)};
#endif
  v::V128 u128{_mm_setzero_si128()}, v128 = u128;
  const v::V128 mask128{_mm_set1_epi16(0xFF)};
  for (int y = 0; y < height; ++y) {
    const uint8_t* pa = a + y * sa;
    const uint8_t* pb = b + y * sb;
    int x = 0;
#if defined(__AVX2__)
    for (; x + 32 <= 2 * width; x += 32) step(v::Load256(pa + x), v::Load256(pb + x), u256, v256, mask256);
#endif
    for (; x < 2 * width; x += 16) step(v::Load128(pa + x), v::Load128(pb + x), u128, v128, mask128);
  }
#if defined(__AVX2__)
  total_u += static_cast<uint32_t>(v::HSum32(u256));
  total_v += static_cast<uint32_t>(v::HSum32(v256));
#endif
  total_u += static_cast<uint32_t>(v::HSum32(u128));
  total_v += static_cast<uint32_t>(v::HSum32(v128));
  *ssd_u = total_u;
  *ssd_v = total_v;
}

// Last non-zero level: one bit per non-zero level (levels pack to signed bytes with saturation, so a
// non-zero level never becomes 0), then the highest set bit. The 15-level form loads levels 0..7 and
// 7..14, so it reads nothing outside the block; -1 when no level is set.
namespace last_coeff {
inline uint32_t NonZeroBits8(const int16_t* l) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l));
  const __m128i b = _mm_packs_epi16(x, x);
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128()))) & 0xFFu;
}
inline uint32_t NonZeroBits16(const int16_t* l) {
  const __m128i b = _mm_packs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 8)));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128()))) & 0xFFFFu;
}
template <int N>
inline uint64_t NonZeroBits(const int16_t* l) {
  if constexpr (N == 8) {
    return NonZeroBits8(l);
  } else if constexpr (N == 15) {
    return NonZeroBits8(l) | NonZeroBits8(l + 7) << 7;
  } else if constexpr (N == 16) {
    return NonZeroBits16(l);
  } else {
    return NonZeroBits16(l) | NonZeroBits16(l + 16) << 16 | static_cast<uint64_t>(NonZeroBits16(l + 32)) << 32 |
           static_cast<uint64_t>(NonZeroBits16(l + 48)) << 48;
  }
}
}  // namespace last_coeff

// Four levels in general registers: levels 2 and 3 as one word first, then levels 0 and 1.
inline void LevelPairs(const int16_t* l, uint32_t& low, uint32_t& high) {
  std::memcpy(&low, l, 4);
  std::memcpy(&high, l + 2, 4);
}

template <int N>
int LastCoeff(const int16_t* levels) {
  if constexpr (N == 4) {
    uint32_t low, high;
    LevelPairs(levels, low, high);
    if (high) return 2 + ((31 - __builtin_clz(high)) >> 4);
    return low ? (31 - __builtin_clz(low)) >> 4 : -1;
  }
  const uint64_t bits = last_coeff::NonZeroBits<N>(levels);
  return bits ? 63 - __builtin_clzll(bits) : -1;
}

#if defined(OVX_SIMD_ISA_avx512)
// AVX-512: a word test straight into a mask register, and the leading-zero count.
template <int N>
int LastCoeffLzcnt(const int16_t* levels) {
  if constexpr (N == 64) {
    const __m512i hi = _mm512_loadu_si512(levels + 32);
    const uint32_t upper = _mm512_test_epi16_mask(hi, hi);
    if (upper) return 63 - static_cast<int>(_lzcnt_u32(upper));
    const __m512i lo = _mm512_loadu_si512(levels);
    return 31 - static_cast<int>(_lzcnt_u32(_mm512_test_epi16_mask(lo, lo)));
  } else {
    // N levels under a load mask, so nothing past the block is read.
    const __mmask32 load = static_cast<__mmask32>((1ull << N) - 1);
    const __m512i x = _mm512_maskz_loadu_epi16(load, levels);
    return 31 - static_cast<int>(_lzcnt_u32(_mm512_test_epi16_mask(x, x)));
  }
}
#else
// The leading-zero count in place of the bit scan (lzcnt of 0 is 32, so -1 comes out for an empty block).
template <int N>
__attribute__((target("lzcnt"))) int LastCoeffLzcnt(const int16_t* levels) {
  if constexpr (N == 4) {
    uint32_t low, high;
    LevelPairs(levels, low, high);
    if (high) return 2 + ((31 - static_cast<int>(_lzcnt_u32(high))) >> 4);
    return (31 - static_cast<int>(_lzcnt_u32(low))) >> 4;  // -1 >> 4 is -1 for an empty block
  }
  const uint64_t bits = last_coeff::NonZeroBits<N>(levels);
  if constexpr (N == 64) {
    const uint32_t upper = static_cast<uint32_t>(bits >> 32);
    if (upper) return 63 - static_cast<int>(_lzcnt_u32(upper));
  }
  return 31 - static_cast<int>(_lzcnt_u32(static_cast<uint32_t>(bits)));
}
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS

// Every kernel that a row of this set names is instantiated here.
namespace ovx_h264e {
namespace {
using AnyKernel = void (*)();
}  // namespace
#define H264E_EXTRA_KEEP_IF(isa, ...) H264E_EXTRA_KEEP_##isa(__VA_ARGS__)
#if defined(OVX_SIMD_ISA_sse2)
#define H264E_EXTRA_KEEP_sse2(...) reinterpret_cast<AnyKernel>(&sse2::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_sse2(...)
#endif
#if defined(OVX_SIMD_ISA_ssse3)
#define H264E_EXTRA_KEEP_ssse3(...) reinterpret_cast<AnyKernel>(&ssse3::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_ssse3(...)
#endif
#if defined(OVX_SIMD_ISA_sse41)
#define H264E_EXTRA_KEEP_sse41(...) reinterpret_cast<AnyKernel>(&sse41::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_sse41(...)
#endif
#if defined(OVX_SIMD_ISA_avx)
#define H264E_EXTRA_KEEP_avx(...) reinterpret_cast<AnyKernel>(&avx::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_avx(...)
#endif
#if defined(OVX_SIMD_ISA_xop)
#define H264E_EXTRA_KEEP_xop(...) reinterpret_cast<AnyKernel>(&xop::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_xop(...)
#endif
#if defined(OVX_SIMD_ISA_avx2)
#define H264E_EXTRA_KEEP_avx2(...) reinterpret_cast<AnyKernel>(&avx2::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_avx2(...)
#endif
#if defined(OVX_SIMD_ISA_avx512)
#define H264E_EXTRA_KEEP_avx512(...) reinterpret_cast<AnyKernel>(&avx512::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_avx512(...)
#endif
#define H264E_EXTRA_KEEP_ROW(name, ref, need, isa, ...) H264E_EXTRA_KEEP_IF(isa, __VA_ARGS__)

namespace OVX_SIMD_NS {
extern const AnyKernel kExtraRowKernels[];
const AnyKernel kExtraRowKernels[] = {H264E_SIMD_EXTRA_ROWS(H264E_EXTRA_KEEP_ROW) nullptr};
}  // namespace OVX_SIMD_NS

}  // namespace ovx_h264e
