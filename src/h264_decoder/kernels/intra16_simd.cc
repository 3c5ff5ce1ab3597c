// Vector 16x16 and chroma intra prediction of the decoder (H.264 8.3.3, 8.3.4). Sums of neighbours come
// from byte sums of absolute differences against zero; fills and the plane ramp are whole rows of vector
// stores. Compiled for SSE2 (the MMX and extended-MMX forms on the low half of a register) and SSSE3 (byte
// shuffles, the plane gradients as byte multiply-adds). Each gives exactly the samples of its C form.
#include <emmintrin.h>
#if defined(OVX_SIMD_ISA_ssse3)
#include <tmmintrin.h>
#endif

#include "h264_common/intra_plane.h"
#include "h264_decoder/kernels/simd_kernels.h"
#include "h264_decoder/kernels/simd_util.h"

namespace ovx_h264d {
namespace OVX_SIMD_NS {
namespace {

// Intra prediction. Sums of neighbours come from byte sums of absolute differences against zero; fills
// and the plane ramp are whole rows of vector stores.
inline int SumBytes16(const uint8_t* p) {
  const __m128i s = _mm_sad_epu8(Load16(p), _mm_setzero_si128());
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}
inline int SumBytes4(const uint8_t* p) { return _mm_cvtsi128_si32(_mm_sad_epu8(Load4(p), _mm_setzero_si128())); }
inline int SumLeft(const uint8_t* dst, int stride, int y0, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += dst[(y0 + i) * stride - 1];
  return s;
}
#if defined(OVX_SIMD_ISA_ssse3)
// A byte over the whole register with one shuffle.
inline __m128i Splat(int v) { return _mm_shuffle_epi8(_mm_cvtsi32_si128(v & 0xFF), _mm_setzero_si128()); }
#else
inline __m128i Splat(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
#endif

[[maybe_unused]] void Intra16Ver(uint8_t* dst, int stride) {
  const __m128i above = Load16(dst - stride);
  for (int y = 0; y < 16; ++y, dst += stride) Store16(dst, above);
}
[[maybe_unused]] void Intra16Hor(uint8_t* dst, int stride) {
  for (int y = 0; y < 16; ++y, dst += stride) Store16(dst, Splat(dst[-1]));
}
// The MMX forms: eight bytes per store, the row pointer stepped by the stride.
inline void StoreHalves(uint8_t* row, __m128i left, __m128i right) {
  Store8(row, left);
  Store8(row + 8, right);
}
[[maybe_unused]] void Intra16VerHalves(uint8_t* dst, int stride) {
  const __m128i left = Load8(dst - stride), right = Load8(dst - stride + 8);
  for (int y = 0; y < 16; ++y, dst += stride) StoreHalves(dst, left, right);
}
// A byte over the low eight bytes: the byte paired with itself, then that word four times.
inline __m128i Splat8(int v) {
  const __m128i b = _mm_cvtsi32_si128(v);
  return _mm_shufflelo_epi16(_mm_unpacklo_epi8(b, b), 0);
}
[[maybe_unused]] void Intra16HorHalves(uint8_t* dst, int stride) {
  for (int y = 0; y < 16; ++y, dst += stride) {
    const __m128i v = Splat8(dst[-1]);
    StoreHalves(dst, v, v);
  }
}
// `Lanes` 16 stores whole rows; 8 is the extended-MMX form, eight-byte sums and stores.
template <int Slot, int Lanes = 16>
void Intra16Dc(uint8_t* dst, int stride) {
  auto sum_top = [&] {
    if constexpr (Lanes == 16) {
      return SumBytes16(dst - stride);
    } else {
      const __m128i z = _mm_setzero_si128();
      return _mm_cvtsi128_si32(_mm_sad_epu8(Load8(dst - stride), z)) +
             _mm_cvtsi128_si32(_mm_sad_epu8(Load8(dst - stride + 8), z));
    }
  };
  int v = 128;
  if constexpr (Slot == kIntra16Dc) v = (sum_top() + SumLeft(dst, stride, 0, 16) + 16) >> 5;
  if constexpr (Slot == kIntra16DcLeft) v = (SumLeft(dst, stride, 0, 16) + 8) >> 4;
  if constexpr (Slot == kIntra16DcTop) v = (sum_top() + 8) >> 4;
  if constexpr (Lanes == 16) {
    const __m128i fill = Splat(v);
    for (int y = 0; y < 16; ++y, dst += stride) Store16(dst, fill);
  } else {
    const __m128i fill = Splat8(v);
    for (int y = 0; y < 16; ++y, dst += stride) StoreHalves(dst, fill, fill);
  }
}
// Plane prediction of an N x N block (16 luma, 8 chroma): the parameters (in C but for SSSE3), the ramp a + b (x - c0)
// + c (y - c0) + 16 in 16-bit lanes (it stays within 16 bits for any samples), one row per step, two for the eight
// columns of chroma, which share a pack. `Lanes` 8 carries eight columns per register; 4 is the MMX form, four
// columns in the low half.
#if defined(OVX_SIMD_ISA_ssse3)
// The ramp in 16-bit lanes: b and c over every lane, and a + 16 - (N / 2 - 1) c, to which row 0 adds
// b (x - (N / 2 - 1)). The gradient sum H along the row above comes from the byte multiply-add with the weights
// already scaled by b's factor, 5 (17 for chroma, whose (17 H + 16) >> 5 equals (34 H + 32) >> 6): no product of
// a sample and a weight leaves 16 bits, and the pair sums widen to 32-bit lanes, where the scaled sum and its
// rounding shift are formed, so b never passes through a general register. V, down the left column, is gathered
// sample by sample anyway and stays scalar, in two sums that run beside H.
struct PlaneRamp {
  __m128i b, c, start;
};
template <int N>
inline PlaneRamp PlaneRampSsse3(const uint8_t* dst, int stride) {
  constexpr int half = N / 2, kScale = N == 16 ? 5 : 17, kShift = N == 16 ? 6 : 5;
  const uint8_t* above = dst - stride;
  // The near samples unreversed: p[i - 1, -1] pairs with p[half + i, -1] and takes the weight -(half - i).
  __m128i pairs, weights;
  if constexpr (N == 16) {
    pairs = _mm_unpacklo_epi8(Load8(above + 8), Load8(above - 1));
    weights = _mm_setr_epi8(5, -40, 10, -35, 15, -30, 20, -25, 25, -20, 30, -15, 35, -10, 40, -5);
  } else {
    pairs = _mm_unpacklo_epi8(Load4(above + 4), Load4(above - 1));
    weights = _mm_setr_epi8(17, -68, 34, -51, 51, -34, 68, -17, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  // Pair sums, then 32-bit sums of four (two for chroma) and the last add: kScale H over every lane.
  __m128i t = _mm_madd_epi16(_mm_maddubs_epi16(pairs, weights), _mm_set1_epi16(1));
  if constexpr (N == 16) {
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
  } else {
    t = _mm_shuffle_epi32(_mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1))), 0);
  }
  __m128i b = _mm_srai_epi32(_mm_add_epi32(t, _mm_set1_epi32(1 << (kShift - 1))), kShift);
  b = _mm_packs_epi32(b, b);
  auto v_term = [&](int i) { return (i + 1) * (dst[(half + i) * stride - 1] - dst[(half - 2 - i) * stride - 1]); };
  int v_even = 0, v_odd = 0;
  for (int i = 0; i < half; i += 2) {
    v_even += v_term(i);
    v_odd += v_term(i + 1);
  }
  const int c = (kScale * (v_even + v_odd) + (1 << (kShift - 1))) >> kShift;
  const int a = 16 * (dst[(N - 1) * stride - 1] + above[N - 1]);
  return {b, _mm_set1_epi16(static_cast<int16_t>(c)), _mm_set1_epi16(static_cast<int16_t>(a + 16 - (half - 1) * c))};
}
#endif

template <int N, int Lanes = 8>
void IntraPlane(uint8_t* dst, int stride) {
  constexpr int half = N / 2;
#if defined(OVX_SIMD_ISA_ssse3)
  const auto [vb, step, start] = PlaneRampSsse3<N>(dst, stride);
#else
  const auto [a, b, c] = ovx_h264::PlaneParameters<N>(dst, stride);
  const __m128i vb = _mm_set1_epi16(static_cast<int16_t>(b));
  const __m128i start = _mm_set1_epi16(static_cast<int16_t>(a + 16 - (half - 1) * c));
  const __m128i step = _mm_set1_epi16(static_cast<int16_t>(c));
#endif
  if constexpr (Lanes == 4) {
    constexpr int kGroups = N / 4;
    __m128i ramp[kGroups];
    ramp[0] = _mm_add_epi16(
        start, _mm_mullo_epi16(vb, _mm_setr_epi16(-half + 1, -half + 2, -half + 3, -half + 4, 0, 0, 0, 0)));
    for (int k = 1; k < kGroups; ++k) ramp[k] = _mm_add_epi16(ramp[k - 1], _mm_slli_epi16(vb, 2));
    // Two groups' bytes joined in the low eight bytes, one eight-byte store for them.
    for (int y = 0; y < N; ++y, dst += stride) {
      for (int k = 0; k < kGroups; k += 2) {
        const __m128i v0 = _mm_srai_epi16(ramp[k], 5), v1 = _mm_srai_epi16(ramp[k + 1], 5);
        Store8(dst + 4 * k, _mm_unpacklo_epi32(_mm_packus_epi16(v0, v0), _mm_packus_epi16(v1, v1)));
        ramp[k] = _mm_add_epi16(ramp[k], step);
        ramp[k + 1] = _mm_add_epi16(ramp[k + 1], step);
      }
    }
    return;
  }
  __m128i lo = _mm_add_epi16(start, _mm_mullo_epi16(vb, _mm_setr_epi16(-half + 1, -half + 2, -half + 3, -half + 4,
                                                                       -half + 5, -half + 6, -half + 7, -half + 8)));
  if constexpr (N == 8) {
    // Eight columns: two rows to a pack, the lower one in the high half.
    __m128i next = _mm_add_epi16(lo, step);
    const __m128i step2 = _mm_add_epi16(step, step);
    for (int y = 0; y < N; y += 2) {
      const __m128i out = _mm_packus_epi16(_mm_srai_epi16(lo, 5), _mm_srai_epi16(next, 5));
      Store8(dst + y * stride, out);
      Store8High(dst + (y + 1) * stride, out);
      lo = _mm_add_epi16(lo, step2);
      next = _mm_add_epi16(next, step2);
    }
    return;
  }
  __m128i hi = _mm_add_epi16(start, _mm_mullo_epi16(vb, _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8)));
  for (int y = 0; y < N; ++y) {
    Store16(dst + y * stride, _mm_packus_epi16(_mm_srai_epi16(lo, 5), _mm_srai_epi16(hi, 5)));
    lo = _mm_add_epi16(lo, step);
    hi = _mm_add_epi16(hi, step);
  }
}
// The one-plane chroma pieces that the two-plane entries call for Cb, then Cr.
[[maybe_unused]] void AvcdIntraChroma8x8PlaneCore_Mmx2(uint8_t* dst, int stride) { IntraPlane<8, 4>(dst, stride); }
[[maybe_unused]] void AvcdIntraChroma8x8PlaneCore_Sse2(uint8_t* dst, int stride) { IntraPlane<8, 8>(dst, stride); }
[[maybe_unused]] void AvcdIntraChroma8x8PlaneCore_Ssse3(uint8_t* dst, int stride) { IntraPlane<8, 8>(dst, stride); }
[[maybe_unused]] void AvcdIntraChroma8x8VerCore_Mmx(uint8_t* dst, int stride) {
  const __m128i above = Load8(dst - stride);
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, above);
}
[[maybe_unused]] void AvcdIntraChroma8x8HorCore_Mmx(uint8_t* dst, int stride) {
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, Splat(dst[y * stride - 1]));
}
// Chroma DC by 4x4 block: the corner blocks use both sides, the upper right one prefers the samples
// above, the lower left one those to the left.
template <int Slot>
[[maybe_unused]] void ChromaDcPlane(uint8_t* dst, int stride) {
  constexpr bool top = Slot == kIntraChromaDc || Slot == kIntraChromaDcTop;
  constexpr bool left = Slot == kIntraChromaDc || Slot == kIntraChromaDcLeft;
  int t0 = 0, t1 = 0, l0 = 0, l1 = 0;
  if constexpr (top) {
    t0 = SumBytes4(dst - stride);
    t1 = SumBytes4(dst - stride + 4);
  }
  if constexpr (left) {
    l0 = SumLeft(dst, stride, 0, 4);
    l1 = SumLeft(dst, stride, 4, 4);
  }
  int d0 = 128, d1 = 128, d2 = 128, d3 = 128;
  if constexpr (top && left) {
    d0 = (t0 + l0 + 4) >> 3;
    d1 = (t1 + 2) >> 2;
    d2 = (l1 + 2) >> 2;
    d3 = (t1 + l1 + 4) >> 3;
  } else if constexpr (top) {
    d0 = d2 = (t0 + 2) >> 2;
    d1 = d3 = (t1 + 2) >> 2;
  } else if constexpr (left) {
    d0 = d1 = (l0 + 2) >> 2;
    d2 = d3 = (l1 + 2) >> 2;
  }
  const __m128i upper = _mm_unpacklo_epi32(Splat(d0), Splat(d1));
  const __m128i lower = _mm_unpacklo_epi32(Splat(d2), Splat(d3));
  for (int y = 0; y < 4; ++y) Store8(dst + y * stride, upper);
  for (int y = 4; y < 8; ++y) Store8(dst + y * stride, lower);
}
[[maybe_unused]] void AvcdIntraChroma8x8DcTopCore_Mmx2(uint8_t* dst, int stride) {
  ChromaDcPlane<kIntraChromaDcTop>(dst, stride);
}
[[maybe_unused]] void AvcdIntraChroma8x8DcCore_Mmx2(uint8_t* dst, int stride) {
  ChromaDcPlane<kIntraChromaDc>(dst, stride);
}
template <void (*Plane)(uint8_t*, int)>
void BothChroma(uint8_t* cb, uint8_t* cr, int stride) {
  Plane(cb, stride);
  Plane(cr, stride);
}

#if !defined(OVX_SIMD_ISA_ssse3)
constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdIntra16x16Ver_Mmx, AVCD_CPU_MMX, kIntra, intra16x16[kIntra16Ver], &Intra16VerHalves),
    AVCD_ROW(AvcdIntra16x16Hor_Mmx, AVCD_CPU_MMX, kIntra, intra16x16[kIntra16Hor], &Intra16HorHalves),
    AVCD_ROW(AvcdIntra16x16Plane_Mmx, AVCD_CPU_MMX, kIntra, intra16x16[kIntra16Plane], (&IntraPlane<16, 4>)),
    AVCD_ROW(AvcdIntraChroma8x8Hor_Mmx, AVCD_CPU_MMX, kIntra, intra_chroma[kIntraChromaHor],
             &BothChroma<&AvcdIntraChroma8x8HorCore_Mmx>),
    AVCD_ROW(AvcdIntraChroma8x8Ver_Mmx, AVCD_CPU_MMX, kIntra, intra_chroma[kIntraChromaVer],
             &BothChroma<&AvcdIntraChroma8x8VerCore_Mmx>),
    AVCD_ROW2(AvcdIntra16x16Dc_Mmx2, AVCD_CPU_MMX2, kIntra, intra16x16[2], intra16x16[kIntra16Dc],
              (&Intra16Dc<kIntra16Dc, 8>)),
    AVCD_ROW(AvcdIntra16x16Plane_Mmx2, AVCD_CPU_MMX2, kIntra, intra16x16[kIntra16Plane], (&IntraPlane<16, 4>)),
    AVCD_ROW(AvcdIntraChroma8x8Plane_Mmx2, AVCD_CPU_MMX2, kIntra, intra_chroma[kIntraChromaPlane],
             &BothChroma<&AvcdIntraChroma8x8PlaneCore_Mmx2>),
    AVCD_ROW(AvcdIntraChroma8x8DcTop_Mmx2, AVCD_CPU_MMX2, kIntra, intra_chroma[kIntraChromaDcTop],
             &BothChroma<&AvcdIntraChroma8x8DcTopCore_Mmx2>),
    AVCD_ROW(AvcdIntraChroma8x8Dc_Mmx2, AVCD_CPU_MMX2, kIntra, intra_chroma[kIntraChromaDc],
             &BothChroma<&AvcdIntraChroma8x8DcCore_Mmx2>),
    AVCD_ROW(AvcdIntra16x16Ver_Sse2, AVCD_CPU_SSE2, kIntra, intra16x16[kIntra16Ver], &Intra16Ver),
    AVCD_ROW2(AvcdIntra16x16Dc_Sse2, AVCD_CPU_SSE2, kIntra, intra16x16[2], intra16x16[kIntra16Dc],
              &Intra16Dc<kIntra16Dc>),
    AVCD_ROW(AvcdIntra16x16Plane_Sse2, AVCD_CPU_SSE2, kIntra, intra16x16[kIntra16Plane], &IntraPlane<16>),
    AVCD_ROW(AvcdIntraChroma8x8Plane_Sse2, AVCD_CPU_SSE2, kIntra, intra_chroma[kIntraChromaPlane],
             &BothChroma<&AvcdIntraChroma8x8PlaneCore_Sse2>),
};
#else
constexpr KernelRow kRows[] = {
    AVCD_ROW(AvcdIntra16x16Hor_Ssse3, AVCD_CPU_SSSE3, kIntra, intra16x16[kIntra16Hor], &Intra16Hor),
    AVCD_ROW2(AvcdIntra16x16Dc_Ssse3, AVCD_CPU_SSSE3, kIntra, intra16x16[2], intra16x16[kIntra16Dc],
              &Intra16Dc<kIntra16Dc>),
    AVCD_ROW(AvcdIntra16x16Plane_Ssse3, AVCD_CPU_SSSE3, kIntra, intra16x16[kIntra16Plane], &IntraPlane<16>),
    AVCD_ROW(AvcdIntraChroma8x8Plane_Ssse3, AVCD_CPU_SSSE3, kIntra, intra_chroma[kIntraChromaPlane],
             &BothChroma<&AvcdIntraChroma8x8PlaneCore_Ssse3>),
};
#endif

}  // namespace

const KernelRow* IntraRows(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h264d
