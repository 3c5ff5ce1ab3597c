// The encoder's spare weighted prediction kernels: explicit weights of both kinds and offset-only forms.
#include <immintrin.h>
#include <tmmintrin.h>

#include <cstdint>

#include "h264_encoder/spare/simd_spare_pieces.h"
#include "h264_encoder/spare/spare_kernels.h"

namespace ovx_h264e::OVX_SIMD_NS {

// A kernel of this file: its name and the body that takes its arguments as they come.
#define H264E_DEFINE_WEIGHT_KERNEL(name, ...)                                                                   \
  void name(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, const AvcEncWeightRecord* weight, \
            int height) {                                                                                       \
    __VA_ARGS__(dst, dst_stride, src, src_stride, weight, height);                                              \
  }

namespace {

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
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW4_Mmx, WeightMul<4, kLanes4>)
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW8_Mmx, WeightMul<8, kLanes4>)
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW12_Mmx, WeightMul<12, kLanes4>)
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW16_Mmx, WeightMul<16, kLanes4>)
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW20_Mmx, WeightMul<20, kLanes4>)
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW8_Sse2, WeightMul<8, kLanes8>)
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW16_Sse2, WeightMul<16, kLanes8>)
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW20_Sse2, WeightMul<20, kLanes8>)
#define H264E_DEFINE_OFFSET(name, w, add, lanes, isa) H264E_DEFINE_WEIGHT_KERNEL(name, Offset<w, add, lanes>)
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
namespace {

template <int W, WeightLanes L>
void WeightRound(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, const AvcEncWeightRecord* weight,
                 int height) {
  RowPairs<W, L>(dst, dst_stride, src, src_stride, height, RoundWeights(weight));
}

}  // namespace

H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW4_Ssse3, WeightRound<4, kLanes4>)
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW8_Ssse3, WeightRound<8, kLanes8>)
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW16_Ssse3, WeightRound<16, kLanes8>)
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW20_Ssse3, WeightRound<20, kLanes8>)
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

H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW8_Avx2, WeightRoundPairs<8>)
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW16_Avx2, WeightRoundPairs<16>)
H264E_DEFINE_WEIGHT_KERNEL(AvcEncMcWeightW20_Avx2, WeightRoundPairs<20>)
#endif

#undef H264E_DEFINE_WEIGHT_KERNEL

}  // namespace ovx_h264e::OVX_SIMD_NS
