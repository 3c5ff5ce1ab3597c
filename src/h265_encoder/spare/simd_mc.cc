// Weighting, offset, width-copy and prefetch leaves. The forms named after MMX keep their data in the low
// half of 128-bit registers (their four multiplier lanes or eight offset bytes repeated across the
// register, so that pixel x meets lane x modulo the MMX lane count).
#include <immintrin.h>

#include "h265_encoder/spare/mc_variants.h"
#include "simd/copy.h"
#include "simd/vec.h"

namespace ovx_h265e::OVX_SIMD_NS {

namespace vec = ovx::simd::OVX_SIMD_NS;

namespace {

// Pixels of a piece of 4 or 8 bytes, widened to 16-bit lanes.
template <int kPiece>
inline __m128i Widen(const uint8_t* p) {
  const __m128i v = kPiece == 4 ? vec::Load32(p).v : vec::Load64(p).v;
  return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
template <int kPiece>
inline void Narrow(uint8_t* p, __m128i r) {
  const __m128i b = _mm_packus_epi16(r, r);
  if constexpr (kPiece == 4)
    vec::Store32(p, {b});
  else
    vec::Store64(p, {b});
}

// A row of kW pixels in pieces of 8 and a last piece of 4.
template <int kW, class Op>
[[maybe_unused]] inline void WeightRows(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int32_t height,
                                        const Op& op) {
  for (int32_t y = 0; y < height; ++y, dst += ds, src += ss) {
    if constexpr (kW >= 8) {
      __m128i r[kW / 8];
      for (int i = 0; i < kW / 8; ++i) r[i] = op(Widen<8>(src + 8 * i));
      for (int i = 0; i < kW / 8; ++i) Narrow<8>(dst + 8 * i, r[i]);
    }
    if constexpr (kW % 8 == 4) Narrow<4>(dst + kW - 4, op(Widen<4>(src + kW - 4)));
  }
}

}  // namespace

#if defined(OVX_SIMD_ISA_sse2)

namespace {

// Multiply-and-shift weighting of eight lanes: the product and the addend are summed in 32 bits and
// narrowed with saturation, then shifted with sign by the record's count (16 or more shifts as 15).
struct ShiftWeight {
  __m128i mul, add_lo, add_hi, count;
  ShiftWeight(const McWeightRecord* rec, bool four_lanes) {
    mul = four_lanes ? _mm_unpacklo_epi64(vec::Load64(rec->mul).v, vec::Load64(rec->mul).v) : vec::Load128(rec->mul).v;
    const __m128i add =
        four_lanes ? _mm_unpacklo_epi64(vec::Load64(rec->add).v, vec::Load64(rec->add).v) : vec::Load128(rec->add).v;
    add_lo = _mm_srai_epi32(_mm_unpacklo_epi16(add, add), 16);
    add_hi = _mm_srai_epi32(_mm_unpackhi_epi16(add, add), 16);
    // The count fills the low 32 bits and the rest is zero, so a count whose top bit is set still shifts
    // as 15 or more.
    count = _mm_cvtsi32_si128(static_cast<int>(rec->shift));
  }
  __m128i operator()(__m128i p) const {
    const __m128i lo = _mm_mullo_epi16(p, mul), hi = _mm_mulhi_epi16(p, mul);
    const __m128i s0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), add_lo);
    const __m128i s1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, hi), add_hi);
    return _mm_sra_epi16(_mm_packs_epi32(s0, s1), count);
  }
};

template <int kW, bool kFourLanes>
void WeightShift(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, const McWeightRecord* rec,
                 int32_t height) {
  WeightRows<kW>(dst, ds, src, ss, height, ShiftWeight(rec, kFourLanes));
}

// Saturating per-byte offsets: 8 record bytes repeated, or 16.
template <int kW, bool kEightLanes, bool kSub>
void Offset(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, const McWeightRecord* rec, int32_t height) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(rec->mul);
  const __m128i o =
      kEightLanes ? _mm_unpacklo_epi64(vec::Load64(bytes).v, vec::Load64(bytes).v) : vec::Load128(bytes).v;
  const auto apply = [o](__m128i v) { return kSub ? _mm_subs_epu8(v, o) : _mm_adds_epu8(v, o); };
  for (int32_t y = 0; y < height; ++y, dst += ds, src += ss) {
    if constexpr (kW >= 16) vec::Store128(dst, {apply(vec::Load128(src).v)});
    if constexpr (kW % 16 >= 8) vec::Store64(dst + kW / 16 * 16, {apply(vec::Load64(src + kW / 16 * 16).v)});
    if constexpr (kW % 8 == 4) vec::Store32(dst + kW - 4, {apply(vec::Load32(src + kW - 4).v)});
  }
}

}  // namespace

#define H265E_WEIGHT_SHIFT(name, w, four)                                                                              \
  void name(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, const McWeightRecord* rec, int32_t height) { \
    WeightShift<w, four>(dst, ds, src, ss, rec, height);                                                               \
  }
H265E_WEIGHT_SHIFT(McWeightW4_Mmx, 4, true)
H265E_WEIGHT_SHIFT(McWeightW8_Mmx, 8, true)
H265E_WEIGHT_SHIFT(McWeightW12_Mmx, 12, true)
H265E_WEIGHT_SHIFT(McWeightW16_Mmx, 16, true)
H265E_WEIGHT_SHIFT(McWeightW20_Mmx, 20, true)
H265E_WEIGHT_SHIFT(McWeightW8_Sse2, 8, false)
H265E_WEIGHT_SHIFT(McWeightW16_Sse2, 16, false)
H265E_WEIGHT_SHIFT(McWeightW20_Sse2, 20, false)
#undef H265E_WEIGHT_SHIFT

#define H265E_OFFSET(name, w, eight, sub)                                                                              \
  void name(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, const McWeightRecord* rec, int32_t height) { \
    Offset<w, eight, sub>(dst, ds, src, ss, rec, height);                                                              \
  }
H265E_OFFSET(McOffsetAddW4_Mmx, 4, true, false)
H265E_OFFSET(McOffsetSubW4_Mmx, 4, true, true)
H265E_OFFSET(McOffsetAddW8_Mmx, 8, true, false)
H265E_OFFSET(McOffsetSubW8_Mmx, 8, true, true)
H265E_OFFSET(McOffsetAddW12_Mmx, 12, true, false)
H265E_OFFSET(McOffsetSubW12_Mmx, 12, true, true)
H265E_OFFSET(McOffsetAddW16_Mmx, 16, true, false)
H265E_OFFSET(McOffsetSubW16_Mmx, 16, true, true)
H265E_OFFSET(McOffsetAddW20_Mmx, 20, true, false)
H265E_OFFSET(McOffsetSubW20_Mmx, 20, true, true)
H265E_OFFSET(McOffsetAddW4_Sse2, 4, false, false)
H265E_OFFSET(McOffsetSubW4_Sse2, 4, false, true)
H265E_OFFSET(McOffsetAddW16_Sse2, 16, false, false)
H265E_OFFSET(McOffsetSubW16_Sse2, 16, false, true)
H265E_OFFSET(McOffsetAddW20_Sse2, 20, false, false)
H265E_OFFSET(McOffsetSubW20_Sse2, 20, false, true)
#undef H265E_OFFSET

// Exactly `height` rows, four a pass while four remain.
void CopyW4_Mmx(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int32_t height) {
  ovx::simd::OVX_SIMD_NS::CopyRows<4>(dst, ds, src, ss, height);
}
void CopyW8_Mmx(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int32_t height) {
  ovx::simd::OVX_SIMD_NS::CopyRows<8>(dst, ds, src, ss, height);
}
// Two 8-byte halves a row, rows 0 and 1 of a pass before rows 2 and 3.
void CopyW16_Mmx(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int32_t height) {
  for (int32_t y = 0; y < height; y += 2) {
    const int rows = height - y < 2 ? 1 : 2;
    __m128i v[4];
    for (int r = 0; r < rows; ++r) {
      v[2 * r] = vec::Load64(src + (y + r) * ss).v;
      v[2 * r + 1] = vec::Load64(src + (y + r) * ss + 8).v;
    }
    for (int r = 0; r < rows; ++r) {
      vec::Store64(dst + (y + r) * ds, {v[2 * r]});
      vec::Store64(dst + (y + r) * ds + 8, {v[2 * r + 1]});
    }
  }
}
void CopyW16_Sse(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int32_t height) {
  ovx::simd::OVX_SIMD_NS::CopyRows<16>(dst, ds, src, ss, height);
}
// Every source and destination row on a 16-byte boundary.
void CopyW16Aligned_Sse(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int32_t height) {
  int32_t y = 0;
  for (; y + 4 <= height; y += 4) {
    __m128i v[4];
    for (int r = 0; r < 4; ++r) v[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(src + (y + r) * ss));
    for (int r = 0; r < 4; ++r) _mm_store_si128(reinterpret_cast<__m128i*>(dst + (y + r) * ds), v[r]);
  }
  for (; y < height; ++y)
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * ds),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(src + y * ss)));
}

namespace {
template <int kChromaRows>
inline void PrefetchFenc(const uint8_t* luma, ptrdiff_t ls, const uint8_t* chroma, ptrdiff_t cs, int32_t column) {
  const uint8_t* at[8];
  const int n = PrefetchFencAddresses<kChromaRows>(luma, ls, chroma, cs, column, at);
  for (int i = 0; i < n; ++i) _mm_prefetch(reinterpret_cast<const char*>(at[i]), _MM_HINT_T0);
}
}  // namespace

void PrefetchFenc420_Mmx2(const uint8_t* luma, ptrdiff_t ls, const uint8_t* chroma, ptrdiff_t cs, int32_t column) {
  PrefetchFenc<2>(luma, ls, chroma, cs, column);
}
void PrefetchFenc422_Mmx2(const uint8_t* luma, ptrdiff_t ls, const uint8_t* chroma, ptrdiff_t cs, int32_t column) {
  PrefetchFenc<4>(luma, ls, chroma, cs, column);
}

void PrefetchRef_Mmx2(const uint8_t* plane, ptrdiff_t stride, int32_t parity) {
  const uint8_t* at[8];
  const int n = PrefetchRefAddresses(plane, stride, parity, at);
  for (int i = 0; i < n; ++i) _mm_prefetch(reinterpret_cast<const char*>(at[i]), _MM_HINT_T0);
}

#endif  // OVX_SIMD_ISA_sse2

#if defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx2)

namespace {

// True when every multiplier lane survives a left shift by 7 (-256..255): the multipliers can then carry
// the shift once per call in place of every pixel.
[[maybe_unused]] inline bool MulShiftFits(__m128i mul) {
  const __m128i back = _mm_srai_epi16(_mm_slli_epi16(mul, 7), 7);
  return _mm_movemask_epi8(_mm_cmpeq_epi16(back, mul)) == 0xFFFF;
}

// Rounding-multiply weighting of eight lanes: t = (p * mul + 128) >> 8 through the rounding multiply-high,
// then the addend with 16-bit saturation.
template <bool kMulShifted>
struct RoundWeight {
  __m128i mul, add;
  RoundWeight(__m128i m, __m128i a) : mul(kMulShifted ? _mm_slli_epi16(m, 7) : m), add(a) {}
  __m128i operator()(__m128i p) const {
    const __m128i t = _mm_mulhrs_epi16(kMulShifted ? p : _mm_slli_epi16(p, 7), mul);
    return _mm_adds_epi16(t, add);
  }
};

#if defined(OVX_SIMD_ISA_avx2)
// The same eight lanes in both 128-bit halves, so that a 256-bit register carries 16 pixels of one row
// (pixel x in lane x modulo 8) or 8 pixels of each of two rows.
template <bool kMulShifted>
struct RoundWeight256 {
  __m256i mul, add;
  RoundWeight256(__m128i m, __m128i a)
      : mul(_mm256_broadcastsi128_si256(kMulShifted ? _mm_slli_epi16(m, 7) : m)), add(_mm256_broadcastsi128_si256(a)) {}
  __m256i operator()(__m256i p) const {
    const __m256i t = _mm256_mulhrs_epi16(kMulShifted ? p : _mm256_slli_epi16(p, 7), mul);
    return _mm256_adds_epi16(t, add);
  }
};

template <int kW, bool kMulShifted>
void WeightRoundRows(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, __m128i mul, __m128i add,
                     int32_t height) {
  const RoundWeight256<kMulShifted> op(mul, add);
  const RoundWeight<kMulShifted> op128(mul, add);
  if constexpr (kW == 8) {
    int32_t y = 0;
    for (; y + 2 <= height; y += 2, dst += 2 * ds, src += 2 * ss) {
      const __m128i two = _mm_unpacklo_epi64(vec::Load64(src).v, vec::Load64(src + ss).v);
      const __m256i r = op(_mm256_cvtepu8_epi16(two));
      const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
      vec::Store64(dst, {b});
      vec::Store64(dst + ds, {_mm_unpackhi_epi64(b, b)});
    }
    if (y < height) Narrow<8>(dst, op128(Widen<8>(src)));
  } else {
    for (int32_t y = 0; y < height; ++y, dst += ds, src += ss) {
      const __m256i r = op(_mm256_cvtepu8_epi16(vec::Load128(src).v));
      vec::Store128(dst, {_mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1))});
      if constexpr (kW == 20) Narrow<4>(dst + 16, op128(Widen<4>(src + 16)));
    }
  }
}

#else
template <int kW, bool kMulShifted>
void WeightRoundRows(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, __m128i mul, __m128i add,
                     int32_t height) {
  WeightRows<kW>(dst, ds, src, ss, height, RoundWeight<kMulShifted>(mul, add));
}

#endif

// The record's lanes, and the rows of the set's width with the multiplier shifted ahead when every lane
// allows it. The 4-wide form reads lanes 0-3 only.
template <int kW>
void WeightRound(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, const McWeightRecord* rec,
                 int32_t height) {
  const __m128i mul = kW == 4 ? vec::Load64(rec->mul).v : vec::Load128(rec->mul).v;
  const __m128i add = kW == 4 ? vec::Load64(rec->add).v : vec::Load128(rec->add).v;
  if (MulShiftFits(mul))
    WeightRoundRows<kW, true>(dst, ds, src, ss, mul, add, height);
  else
    WeightRoundRows<kW, false>(dst, ds, src, ss, mul, add, height);
}

}  // namespace

#define H265E_MC_WEIGHT_DEFINE(NAME, W)                                                                                \
  void NAME(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, const McWeightRecord* rec, int32_t height) { \
    WeightRound<W>(dst, ds, src, ss, rec, height);                                                                     \
  }

#endif

#if defined(OVX_SIMD_ISA_ssse3)
H265E_MC_WEIGHT_DEFINE(McWeightW4_Ssse3, 4)
H265E_MC_WEIGHT_DEFINE(McWeightW8_Ssse3, 8)
H265E_MC_WEIGHT_DEFINE(McWeightW16_Ssse3, 16)
H265E_MC_WEIGHT_DEFINE(McWeightW20_Ssse3, 20)
#endif

#if defined(OVX_SIMD_ISA_avx2)
H265E_MC_WEIGHT_DEFINE(McWeightW8_Avx2, 8)
H265E_MC_WEIGHT_DEFINE(McWeightW16_Avx2, 16)
H265E_MC_WEIGHT_DEFINE(McWeightW20_Avx2, 20)
#endif

}  // namespace ovx_h265e::OVX_SIMD_NS
