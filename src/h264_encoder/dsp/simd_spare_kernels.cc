// The encoder's spare kernels: big-endian 8.8 fixed point to and from single precision. The vector bodies
// take whole groups of 8 (SSSE3) or 16 (AVX2) elements, a scalar tail the rest; both saturate the same way.
#include <immintrin.h>

#include <cstring>

#include "h264_encoder/dsp/spare_kernels.h"

namespace ovx_h264e::OVX_SIMD_NS {
namespace {

// One element: truncation with the conversion's own indefinite value, then the 16-bit saturation.
[[maybe_unused]] inline void PackOne(uint8_t* dst, float v) {
  const int32_t t = _mm_cvttss_si32(_mm_set_ss(v * 256.0f));
  const auto s = static_cast<uint16_t>(static_cast<int16_t>(t < -32768 ? -32768 : t > 32767 ? 32767 : t));
  dst[0] = static_cast<uint8_t>(s >> 8);
  dst[1] = static_cast<uint8_t>(s);
}
[[maybe_unused]] inline float UnpackOne(const uint8_t* src) {
  return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(src[0] << 8 | src[1]))) * 0.00390625f;
}

// Byte swap of each 16-bit lane; the 16-bit value of element j (j = 0..3, or 4..7) into the upper half of
// 32-bit lane j, the lower half cleared.
[[maybe_unused]] inline __m128i SwapBytes() {
  return _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
}
[[maybe_unused]] inline __m128i ToUpperLow() {
  return _mm_setr_epi8(-1, -1, 1, 0, -1, -1, 3, 2, -1, -1, 5, 4, -1, -1, 7, 6);
}
[[maybe_unused]] inline __m128i ToUpperHigh() {
  return _mm_setr_epi8(-1, -1, 9, 8, -1, -1, 11, 10, -1, -1, 13, 12, -1, -1, 15, 14);
}

[[maybe_unused]] inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
[[maybe_unused]] inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
[[maybe_unused]] inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
[[maybe_unused]] inline void Store4(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}
[[maybe_unused]] inline __m128i Widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
// `n` (4 or 8) samples, or their results.
[[maybe_unused]] inline __m128i LoadN(const uint8_t* p, int n) { return n == 8 ? Load8(p) : Load4(p); }
[[maybe_unused]] inline void StoreN(uint8_t* p, __m128i v, int n) {
  if (n == 8)
    Store8(p, v);
  else
    Store4(p, v);
}

// The weighting of widened samples as a kind reads its record.
struct MulWeights {
  __m128i factor, addend, shift;
  explicit MulWeights(const AvcEncWeightRecord* w)
      : factor(_mm_load_si128(reinterpret_cast<const __m128i*>(w->asFactor))),
        addend(_mm_load_si128(reinterpret_cast<const __m128i*>(w->asAddend))),
        shift(_mm_cvtsi32_si128(w->iLog2Denom)) {}
  __m128i operator()(__m128i x) const {
    return _mm_sra_epi16(_mm_adds_epi16(_mm_mullo_epi16(x, factor), addend), shift);
  }
};

// Groups of 8 (kLanes8) or 4 columns of a row pair; a last group of 4 where the width leaves one.
template <int W, WeightLanes L, class F>
void RowPairs(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height, const F& weigh) {
  do {
    for (int row = 0; row < 2; ++row) {
      const uint8_t* s = src + row * src_stride;
      uint8_t* d = dst + row * dst_stride;
      for (int c = 0; c < W;) {
        const int n = L == kLanes8 && W - c >= 8 ? 8 : 4;
        const __m128i v = weigh(Widen(LoadN(s + c, n)));
        StoreN(d + c, _mm_packus_epi16(v, v), n);
        c += n;
      }
    }
    src += 2 * src_stride;
    dst += 2 * dst_stride;
    height -= 2;
  } while (height > 0);
}

template <int W, WeightLanes L>
void WeightMul(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, const AvcEncWeightRecord* weight,
               int height) {
  RowPairs<W, L>(dst, dst_stride, src, src_stride, height, MulWeights(weight));
}

// Groups of 8 or 16 bytes of a row pair (4 where the width leaves them), added or subtracted with saturation.
template <int W, bool kAdd, WeightLanes L>
void Offset(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, const AvcEncWeightRecord* weight,
            int height) {
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(weight->asFactor));
  const auto apply = [&](__m128i x) { return kAdd ? _mm_adds_epu8(x, m) : _mm_subs_epu8(x, m); };
  do {
    for (int row = 0; row < 2; ++row) {
      const uint8_t* s = src + row * src_stride;
      uint8_t* d = dst + row * dst_stride;
      for (int c = 0; c < W;) {
        if (L == kLanes8 && W - c >= 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c),
                           apply(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c))));
          c += 16;
        } else {
          const int n = W - c >= 8 && L == kLanes4 ? 8 : 4;
          StoreN(d + c, apply(LoadN(s + c, n)), n);
          c += n;
        }
      }
    }
    src += 2 * src_stride;
    dst += 2 * dst_stride;
    height -= 2;
  } while (height > 0);
}

}  // namespace

#if defined(OVX_SIMD_ISA_sse2)
#define H264E_DEFINE_WEIGHT_MUL(name, w, kind, lanes, isa)                                                      \
  void name(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, const AvcEncWeightRecord* weight, \
            int height) {                                                                                       \
    WeightMul<w, lanes>(dst, dst_stride, src, src_stride, weight, height);                                      \
  }
H264E_DEFINE_WEIGHT_MUL(AvcEncMcWeightW4_Mmx, 4, kWeightMul, kLanes4, sse2)
H264E_DEFINE_WEIGHT_MUL(AvcEncMcWeightW8_Mmx, 8, kWeightMul, kLanes4, sse2)
H264E_DEFINE_WEIGHT_MUL(AvcEncMcWeightW12_Mmx, 12, kWeightMul, kLanes4, sse2)
H264E_DEFINE_WEIGHT_MUL(AvcEncMcWeightW16_Mmx, 16, kWeightMul, kLanes4, sse2)
H264E_DEFINE_WEIGHT_MUL(AvcEncMcWeightW20_Mmx, 20, kWeightMul, kLanes4, sse2)
H264E_DEFINE_WEIGHT_MUL(AvcEncMcWeightW8_Sse2, 8, kWeightMul, kLanes8, sse2)
H264E_DEFINE_WEIGHT_MUL(AvcEncMcWeightW16_Sse2, 16, kWeightMul, kLanes8, sse2)
H264E_DEFINE_WEIGHT_MUL(AvcEncMcWeightW20_Sse2, 20, kWeightMul, kLanes8, sse2)
#undef H264E_DEFINE_WEIGHT_MUL
#define H264E_DEFINE_OFFSET(name, w, add, lanes, isa)                                                           \
  void name(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, const AvcEncWeightRecord* weight, \
            int height) {                                                                                       \
    Offset<w, add, lanes>(dst, dst_stride, src, src_stride, weight, height);                                    \
  }
H264E_SPARE_OFFSET_ROWS(H264E_DEFINE_OFFSET)
#undef H264E_DEFINE_OFFSET
#endif

#if defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx2)
namespace {

// The rounding-multiply kind: with a factor in 0..255 the factor takes the shift by 7 once, otherwise every
// sample does; either way (x * f + 128) >> 8, then the wrapping add of the offset.
struct RoundWeights {
  __m128i factor, addend;
  bool preshifted;
  explicit RoundWeights(const AvcEncWeightRecord* w)
      : factor(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w->asFactor))),
        addend(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w->asAddend))),
        preshifted(static_cast<uint16_t>(w->asFactor[0]) <= 255) {
    if (preshifted) factor = _mm_slli_epi16(factor, 7);
  }
  __m128i operator()(__m128i x) const {
    return _mm_add_epi16(_mm_mulhrs_epi16(preshifted ? x : _mm_slli_epi16(x, 7), factor), addend);
  }
};

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_ssse3)
#define H264E_DEFINE_WEIGHT_ROUND(name, w, lanes)                                                               \
  void name(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, const AvcEncWeightRecord* weight, \
            int height) {                                                                                       \
    RowPairs<w, lanes>(dst, dst_stride, src, src_stride, height, RoundWeights(weight));                         \
  }
H264E_DEFINE_WEIGHT_ROUND(AvcEncMcWeightW4_Ssse3, 4, kLanes4)
H264E_DEFINE_WEIGHT_ROUND(AvcEncMcWeightW8_Ssse3, 8, kLanes8)
H264E_DEFINE_WEIGHT_ROUND(AvcEncMcWeightW16_Ssse3, 16, kLanes8)
H264E_DEFINE_WEIGHT_ROUND(AvcEncMcWeightW20_Ssse3, 20, kLanes8)
#undef H264E_DEFINE_WEIGHT_ROUND
#endif

#if defined(OVX_SIMD_ISA_avx2)
namespace {

// A row in each 128-bit half: groups of 8 columns (4 where the width leaves them) of rows r and r + 1 at once.
template <int W>
void WeightRoundPairs(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                      const AvcEncWeightRecord* weight, int height) {
  const RoundWeights w(weight);
  const __m256i factor = _mm256_broadcastsi128_si256(w.factor), addend = _mm256_broadcastsi128_si256(w.addend);
  do {
    for (int c = 0; c < W;) {
      const int n = W - c >= 8 ? 8 : 4;
      const __m256i x = _mm256_set_m128i(Widen(LoadN(src + src_stride + c, n)), Widen(LoadN(src + c, n)));
      const __m256i v =
          _mm256_add_epi16(_mm256_mulhrs_epi16(w.preshifted ? x : _mm256_slli_epi16(x, 7), factor), addend);
      const __m256i packed = _mm256_packus_epi16(v, v);
      StoreN(dst + c, _mm256_castsi256_si128(packed), n);
      StoreN(dst + dst_stride + c, _mm256_extracti128_si256(packed, 1), n);
      c += n;
    }
    src += 2 * src_stride;
    dst += 2 * dst_stride;
    height -= 2;
  } while (height > 0);
  _mm256_zeroupper();
}

}  // namespace

void AvcEncMcWeightW8_Avx2(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                           const AvcEncWeightRecord* weight, int height) {
  WeightRoundPairs<8>(dst, dst_stride, src, src_stride, weight, height);
}
void AvcEncMcWeightW16_Avx2(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                            const AvcEncWeightRecord* weight, int height) {
  WeightRoundPairs<16>(dst, dst_stride, src, src_stride, weight, height);
}
void AvcEncMcWeightW20_Avx2(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                            const AvcEncWeightRecord* weight, int height) {
  WeightRoundPairs<20>(dst, dst_stride, src, src_stride, weight, height);
}
#endif

#if defined(OVX_SIMD_ISA_ssse3)
void AvcEncPackQ8Be_Ssse3(uint8_t* dst, const float* src, int count) {
  const __m128 scale = _mm_set1_ps(256.0f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_cvttps_epi32(_mm_mul_ps(_mm_load_ps(src + i), scale));
    const __m128i b = _mm_cvttps_epi32(_mm_mul_ps(_mm_load_ps(src + i + 4), scale));
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_shuffle_epi8(_mm_packs_epi32(a, b), SwapBytes()));
  }
  for (; i < count; ++i) PackOne(dst + 2 * i, src[i]);
}

void AvcEncUnpackQ8Be_Ssse3(float* dst, const uint8_t* src, int count) {
  const __m128 scale = _mm_set1_ps(0.00390625f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
    const __m128i lo = _mm_srai_epi32(_mm_shuffle_epi8(v, ToUpperLow()), 16);
    const __m128i hi = _mm_srai_epi32(_mm_shuffle_epi8(v, ToUpperHigh()), 16);
    _mm_store_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
    _mm_store_ps(dst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
  }
  for (; i < count; ++i) dst[i] = UnpackOne(src + 2 * i);
}
#endif

#if defined(OVX_SIMD_ISA_avx2)
void AvcEncPackQ8Be_Avx2(uint8_t* dst, const float* src, int count) {
  const __m256 scale = _mm256_set1_ps(256.0f);
  const __m256i swap = _mm256_broadcastsi128_si256(SwapBytes());
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i a = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_loadu_ps(src + i), scale));
    const __m256i b = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_loadu_ps(src + i + 8), scale));
    // The pack interleaves the 128-bit halves: quarters 0, 2, 1, 3 restore element order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(_mm256_packs_epi32(a, b), swap), 0xD8);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + 2 * i), packed);
  }
  for (; i < count; ++i) PackOne(dst + 2 * i, src[i]);
  _mm256_zeroupper();
}

void AvcEncUnpackQ8Be_Avx2(float* dst, const uint8_t* src, int count) {
  const __m256 scale = _mm256_set1_ps(0.00390625f);
  const __m256i spread = _mm256_setr_m128i(ToUpperLow(), ToUpperHigh());
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    for (int h = 0; h < 2; ++h) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * (i + 8 * h)));
      const __m256i q = _mm256_srai_epi32(_mm256_shuffle_epi8(_mm256_broadcastsi128_si256(v), spread), 16);
      _mm256_store_ps(dst + i + 8 * h, _mm256_mul_ps(_mm256_cvtepi32_ps(q), scale));
    }
  }
  for (; i < count; ++i) dst[i] = UnpackOne(src + 2 * i);
  _mm256_zeroupper();
}
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS
