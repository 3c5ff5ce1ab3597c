// The encoder's spare look-ahead propagation kernels: the amounts each block passes on and their split.
#include <immintrin.h>
#include <tmmintrin.h>
#if defined(OVX_SIMD_ISA_fma4)
#include <x86intrin.h>
#endif

#include <cstdint>

#include "h264_encoder/spare/spare_kernels.h"

namespace ovx_h264e::OVX_SIMD_NS {
// Propagation amounts: whole passes of n blocks, then the last len mod n blocks through one more pass over
// copies padded with zero costs, so that no element past len is read or written.
namespace {

// With N = 4 and len = 10, two passes cover blocks 0 to 7 and the padded one covers blocks 8 and
// 9. A len of zero or less touches nothing. Each pass must accept unaligned pointers, because the
// direct calls hand it the caller's arrays at any multiple of N.
template <int N, class Pass>
void PropagateRun(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                  const uint16_t* scale, float f, int len, const Pass& pass) {
  int i = 0;
  for (; i + N <= len; i += N) pass(dst + i, incoming + i, intra + i, inter + i, scale + i, f);
  const int rest = len - i;
  if (rest <= 0) return;
  // The padding lanes have intra cost 0, which the passes must turn into a plain 0 rather than a
  // failed division. The results land in a local array first because a pass stores N words at a
  // time, more than dst may have left.
  alignas(64) uint16_t in[4][N] = {};
  alignas(64) int16_t out[N];
  for (int k = 0; k < rest; ++k) {
    in[0][k] = incoming[i + k];
    in[1][k] = intra[i + k];
    in[2][k] = inter[i + k];
    in[3][k] = scale[i + k];
  }
  pass(out, in[0], in[1], in[2], in[3], f);
  for (int k = 0; k < rest; ++k) dst[i + k] = out[k];
}

}  // namespace

#if defined(OVX_SIMD_ISA_sse2) || defined(OVX_SIMD_ISA_fma4)
namespace {

// Four blocks: the reciprocal estimate with one Newton step; kFused: the amount and the step as fused
// multiply-adds. Lanes of intra cost 0 give 0.
template <bool kFused>
void Propagate4(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                const uint16_t* scale, float f) {
  // Computes (incoming + intra * scale * f) * (intra - inter) / intra per block. With intra 100,
  // inter 60, incoming 50, scale 256 and f = 1/256, that is (50 + 100) * 40 / 100 = 60.
  const __m128i zero = _mm_setzero_si128();
  const __m128i c16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(intra));
  // The top two bits of an inter cost are flags, not cost, and the split below tests the same
  // bits. 0xC03C therefore counts as a cost of 60.
  const __m128i m16 = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(inter)), _mm_set1_epi16(0x3FFF));
  // Taking the smaller of the two costs first keeps the difference from going below zero, so a
  // block whose inter cost reaches its intra cost passes on 0. The minimum compares signed words,
  // so intra costs are expected below 32768.
  const __m128i num = _mm_unpacklo_epi16(_mm_sub_epi16(c16, _mm_min_epi16(m16, c16)), zero);
  const __m128i c = _mm_unpacklo_epi16(c16, zero);
  // The high word of each 32-bit lane is zero, so the pairwise multiply-add reduces to one full
  // 32-bit product of intra and scale. It reads the words as signed, so both factors must stay
  // below 32768.
  const __m128i p =
      _mm_madd_epi16(c, _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(scale)), zero));
  const __m128 in =
      _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(incoming)), zero));
  // The estimate is good to about 12 bits, and the Newton step 2r - d * r * r roughly doubles
  // that. For d = 0 the estimate is infinite and the step becomes NaN; the mask at the end removes
  // such lanes.
  const __m128 d = _mm_cvtepi32_ps(c), r = _mm_rcp_ps(d);
  __m128 a, step;
#if defined(OVX_SIMD_ISA_fma4)
  if constexpr (kFused) {
    a = _mm_macc_ps(_mm_cvtepi32_ps(p), _mm_set1_ps(f), in);
    step = _mm_nmacc_ps(_mm_mul_ps(d, r), r, _mm_add_ps(r, r));
  }
#endif
  // The products are rounded before they are added here, so the last bits can differ from the
  // fused path.
  if constexpr (!kFused) {
    a = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(p), _mm_set1_ps(f)), in);
    step = _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(_mm_mul_ps(d, r), r));
  }
  a = _mm_mul_ps(_mm_mul_ps(a, _mm_cvtepi32_ps(num)), step);
  // Conversion rounds by the current rounding mode, to nearest by default. A NaN lane converts to
  // the lowest 32-bit integer, which would pack to -32768, so lanes with intra cost 0 are cleared
  // first.
  const __m128i q = _mm_andnot_si128(_mm_cmpeq_epi32(c, zero), _mm_cvtps_epi32(a));
  // Packing saturates, so a converted amount of 40000 is stored as 32767. The store writes four
  // words, no more.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packs_epi32(q, q));
}

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_sse2)
// The factor is read through its pointer before any length test, so it must be valid even when len
// is 0.
void AvcEncPropagateAmount_Sse2(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                                const uint16_t* scale, const float* factor, int len) {
  PropagateRun<4>(dst, incoming, intra, inter, scale, *factor, len, &Propagate4<false>);
}
#endif
#if defined(OVX_SIMD_ISA_fma4)
void AvcEncPropagateAmount_Fma4(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                                const uint16_t* scale, const float* factor, int len) {
  PropagateRun<4>(dst, incoming, intra, inter, scale, *factor, len, &Propagate4<true>);
  // Clearing the upper register halves before returning avoids the cost of mixing VEX code with
  // legacy SSE code in the caller.
  _mm256_zeroupper();
}
#endif

#if defined(OVX_SIMD_ISA_avx) || defined(OVX_SIMD_ISA_avx2)
namespace {

// Eight blocks in 256-bit lanes; kFused (with FMA3): the amount and the Newton step fused.
template <bool kFused>
#if defined(OVX_SIMD_ISA_avx2)
__attribute__((target("fma")))
#endif
void Propagate8(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                const uint16_t* scale, float f) {
  // Same formula as the four-block pass, on unaligned input. The product of intra and scale is
  // formed in float here, so it needs no signed 16-bit limit on either factor.
  const __m128i zero = _mm_setzero_si128();
  const __m128i c16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(intra));
  const __m128i m16 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inter)), _mm_set1_epi16(0x3FFF));
  // The unsigned saturating subtraction stops at 0 when the inter cost is the larger, and it holds
  // for the full 16-bit range of intra.
  const __m128i num16 = _mm_subs_epu16(c16, m16);
  const __m128i s16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale));
  const __m128i i16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(incoming));
  // Zero-extends words before converting, so values from 32768 up stay positive. Blocks 0 to 3 go
  // to the low half and 4 to 7 to the high half, the order the final pack relies on.
  const auto widen = [&](__m128i v) {
    return _mm256_cvtepi32_ps(_mm256_setr_m128i(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)));
  };
  const __m256 d = widen(c16), num = widen(num16), in = widen(i16), r = _mm256_rcp_ps(d);
  const __m256 vf = _mm256_set1_ps(f);
  __m256 a, step;
#if defined(OVX_SIMD_ISA_avx2)
  if constexpr (kFused) {
    a = _mm256_fmadd_ps(_mm256_mul_ps(d, widen(s16)), vf, in);
    step = _mm256_fnmadd_ps(_mm256_mul_ps(d, r), r, _mm256_add_ps(r, r));
  }
#endif
  if constexpr (!kFused) {
    a = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(d, widen(s16)), vf), in);
    step = _mm256_sub_ps(_mm256_add_ps(r, r), _mm256_mul_ps(_mm256_mul_ps(d, r), r));
  }
  a = _mm256_mul_ps(_mm256_mul_ps(a, num), step);
  const __m256i q = _mm256_cvtps_epi32(a);
  // Packing the two halves as separate 128-bit vectors keeps the blocks in order; a 256-bit pack
  // would work within each half and leave a gap between the groups.
  __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extractf128_si256(q, 1));
  // The zero test runs on the 16-bit costs after packing, when each mask lane lines up with its
  // result. Without it a block of intra cost 0 would store -32768.
  packed = _mm_andnot_si128(_mm_cmpeq_epi16(c16, zero), packed);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), packed);
}

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_avx)
void AvcEncPropagateAmount_Avx(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                               const uint16_t* scale, const float* factor, int len) {
  PropagateRun<8>(dst, incoming, intra, inter, scale, *factor, len, &Propagate8<false>);
  _mm256_zeroupper();
}
#endif
#if defined(OVX_SIMD_ISA_avx2)
void AvcEncPropagateAmount_Avx2(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                                const uint16_t* scale, const float* factor, int len) {
  PropagateRun<8>(dst, incoming, intra, inter, scale, *factor, len, &Propagate8<true>);
  _mm256_zeroupper();
}
#endif

#if defined(OVX_SIMD_ISA_avx512)
namespace {

// Sixteen blocks with a true division: incoming / intra, then scale * f + that quotient fused. (The masked
// forms with every lane set keep the compiler from filling unused lanes with undefined values.)
void Propagate16(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                 const uint16_t* scale, float f) {
  // Uses the formula in the form (incoming / intra + scale * f) * (intra - inter). For intra 100,
  // inter 60, incoming 50, scale 256 and f = 1/256 that is (0.5 + 1) * 40 = 60. The true division
  // can differ in the last bits from the estimate of the narrower passes.
  constexpr __mmask16 kAll = 0xFFFF;
  const __m256i c16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(intra));
  const __m256i m16 =
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(inter)), _mm256_set1_epi16(0x3FFF));
  const auto widen = [](__m256i v) { return _mm512_maskz_cvtepi32_ps(kAll, _mm512_maskz_cvtepu16_epi32(kAll, v)); };
  const __m512 d = widen(c16), num = widen(_mm256_subs_epu16(c16, m16));
  // The rounding is fixed to nearest, and exceptions are suppressed, so dividing by an intra cost
  // of 0 raises no floating-point flag.
  const __m512 q =
      _mm512_maskz_div_round_ps(kAll, widen(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(incoming))), d,
                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512 a = _mm512_mul_ps(
      _mm512_fmadd_ps(widen(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(scale))), _mm512_set1_ps(f), q), num);
  // Lanes of intra cost 0 hold infinity or NaN by now; the mask makes their conversion yield 0.
  const __mmask16 live = _mm256_cmpneq_epi16_mask(c16, _mm256_setzero_si256());
  const __m512i r = _mm512_maskz_cvtps_epi32(live, a);
  // The narrowing saturates to the signed 16-bit range and keeps the lanes in order, so no
  // permutation is needed.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm512_maskz_cvtsepi32_epi16(kAll, r));
}

}  // namespace

void AvcEncPropagateAmount_Avx512(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                                  const uint16_t* scale, const float* factor, int len) {
  PropagateRun<16>(dst, incoming, intra, inter, scale, *factor, len, &Propagate16);
  _mm256_zeroupper();
}
#endif

#if defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx) || defined(OVX_SIMD_ISA_avx2)
namespace {

// The eight blocks' fx and fy (from the interleaved vector words) and the amounts, scaled where a block is
// bi-predicted.
struct SplitInputs {
  // mv_lo holds the vectors of blocks 0 to 3 and mv_hi those of 4 to 7, as x, y word pairs; fx, fy
  // and a hold one word for each of the eight blocks.
  __m128i mv_lo, mv_hi, fx, fy, a;
};
inline SplitInputs LoadSplit(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs, __m128i w512) {
  SplitInputs in;
  in.mv_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mvs));
  in.mv_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mvs + 8));
  // Vectors are in 1/32 of a block, so the low five bits are the fraction. This also holds for
  // negative values: -3 gives fraction 29 and, by the arithmetic shift used for the positions,
  // whole part -1, since -32 + 29 = -3.
  const __m128i low5 = _mm_set1_epi32(31);
  in.fx = _mm_packs_epi32(_mm_and_si128(in.mv_lo, low5), _mm_and_si128(in.mv_hi, low5));
  in.fy = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(in.mv_lo, 16), low5),
                          _mm_and_si128(_mm_srli_epi32(in.mv_hi, 16), low5));
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(amounts));
  const __m128i flags = _mm_set1_epi16(static_cast<int16_t>(0xC000));
  // A block counts as bi-predicted when both top bits of its cost word are set; one bit alone
  // leaves the amount unscaled.
  const __m128i bi =
      _mm_cmpeq_epi16(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(costs)), flags), flags);
  // The rounding multiply by w * 512 gives (a * w + 32) >> 6, so w is a weight in 64ths. With w =
  // 32, an amount of 101 becomes 51.
  in.a = _mm_or_si128(_mm_and_si128(bi, _mm_mulhrs_epi16(a, w512)), _mm_andnot_si128(bi, a));
  return in;
}

// 32 times the four bilinear weights; 32 * W00 of a whole-block vector wraps to -32768, and the share's sign
// step below turns the -a that it gives back into a.
struct SplitWeights {
  __m128i w00, w01, w10, w11;
};
// Expects both fractions in 0..31. The weights add up to 32768, the unit of the rounding multiply,
// so each share is (a * product + 512) >> 10. For fx = 8, fy = 16 and a = 100 the shares are 38,
// 13, 38 and 13; each is rounded on its own, so their sum can miss a slightly.
inline SplitWeights Weights(__m128i fx, __m128i fy) {
  // The factor 32 is put on the vertical terms beforehand, which is why the complement is taken
  // from 1024 = 32 * 32.
  const __m128i fy32 = _mm_slli_epi16(fy, 5);
  const __m128i cx = _mm_sub_epi16(_mm_set1_epi16(32), fx), cy32 = _mm_sub_epi16(_mm_set1_epi16(1024), fy32);
  return {_mm_mullo_epi16(cx, cy32), _mm_mullo_epi16(fx, cy32), _mm_mullo_epi16(cx, fy32), _mm_mullo_epi16(fx, fy32)};
}

// One group into its record, by 128-bit vectors.
[[maybe_unused]] inline void SplitGroup128(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs,
                                           AvcEncPropagateSplitGroup* out, __m128i w512, __m128i base) {
  const SplitInputs in = LoadSplit(mvs, amounts, costs, w512);
  auto* pos = reinterpret_cast<__m128i*>(out->position);
  // The position is the whole-block part of the vector plus the block's own column and row. Block
  // 5 with a horizontal vector of 37 lands in column 6 with fraction 5.
  _mm_storeu_si128(pos, _mm_add_epi16(_mm_srai_epi16(in.mv_lo, 5), base));
  // Adding 4 to each 32-bit lane moves the column word on to blocks 4 to 7 and leaves the row word
  // alone.
  _mm_storeu_si128(pos + 1, _mm_add_epi16(_mm_srai_epi16(in.mv_hi, 5), _mm_add_epi16(base, _mm_set1_epi32(4))));
  const SplitWeights w = Weights(in.fx, in.fy);
  // With both fractions 0 the weight is -32768 and the multiply gives -a; applying the weight's
  // sign restores a. The other three weights reach at most 31744, so they need no such step.
  const __m128i s00 = _mm_sign_epi16(_mm_mulhrs_epi16(in.a, w.w00), w.w00);
  const __m128i s01 = _mm_mulhrs_epi16(in.a, w.w01), s10 = _mm_mulhrs_epi16(in.a, w.w10);
  const __m128i s11 = _mm_mulhrs_epi16(in.a, w.w11);
  auto* up = reinterpret_cast<__m128i*>(out->upper);
  auto* low = reinterpret_cast<__m128i*>(out->lower);
  // Interleaving gives each block a pair of neighbouring words: S00, S01 in upper and S10, S11 in
  // lower, in the block order of the positions.
  _mm_storeu_si128(up, _mm_unpacklo_epi16(s00, s01));
  _mm_storeu_si128(up + 1, _mm_unpackhi_epi16(s00, s01));
  _mm_storeu_si128(low, _mm_unpacklo_epi16(s10, s11));
  _mm_storeu_si128(low + 1, _mm_unpackhi_epi16(s10, s11));
}

// Whole groups, then the last len mod 8 blocks through a padded copy, of which only those blocks' entries go out.
template <class Group>
void SplitRun(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs, AvcEncPropagateSplitGroup* out, int w,
              int row, int len, const Group& group) {
  // The shifted weight must fit a signed word, which holds for w from -64 to 63.
  const __m128i w512 = _mm_set1_epi16(static_cast<int16_t>(w << 9));
  int i = 0;
  // Each block has two vector words, hence 2 * i, and each record covers eight blocks. The index i
  // also goes to the group as its first column.
  for (; i + 8 <= len; i += 8) group(mvs + 2 * i, amounts + i, costs + i, out + i / 8, w512, i, row);
  const int rest = len - i;
  if (rest <= 0) return;
  // For len = 19 the last three blocks, 16 to 18, are copied here and go to record 2. The group
  // still gets i = 16 as first column, so the positions come out as they would in a whole group.
  int16_t mv[16] = {}, a[8] = {};
  uint16_t c[8] = {};
  for (int k = 0; k < rest; ++k) {
    mv[2 * k] = mvs[2 * (i + k)];
    mv[2 * k + 1] = mvs[2 * (i + k) + 1];
    a[k] = amounts[i + k];
    c[k] = costs[i + k];
  }
  alignas(32) AvcEncPropagateSplitGroup g;
  group(mv, a, c, &g, w512, i, row);
  // The group fills all eight entries of the local record; copying entry by entry leaves the
  // caller's entries past len untouched.
  AvcEncPropagateSplitGroup& o = out[i / 8];
  for (int k = 0; k < rest; ++k) {
    for (int j = 0; j < 2; ++j) {
      o.position[k][j] = g.position[k][j];
      o.upper[k][j] = g.upper[k][j];
      o.lower[k][j] = g.lower[k][j];
    }
  }
}

// (first + k, row) for k = 0..3 as interleaved 16-bit pairs.
inline __m128i SplitBase(int first, int row) {
  // Columns and rows are narrowed to 16 bits, the width of the stored positions.
  const auto x = [first](int k) { return static_cast<int16_t>(first + k); };
  const auto y = static_cast<int16_t>(row);
  return _mm_setr_epi16(x(0), y, x(1), y, x(2), y, x(3), y);
}

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx)
namespace {
// Gives the 128-bit group the argument list that SplitRun calls, turning the first column and row
// into the base vector.
void Split128(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs, AvcEncPropagateSplitGroup* out,
              __m128i w512, int first, int row) {
  SplitGroup128(mvs, amounts, costs, out, w512, SplitBase(first, row));
}
}  // namespace
#endif
#if defined(OVX_SIMD_ISA_ssse3)
void AvcEncPropagateSplit_Ssse3(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs,
                                AvcEncPropagateSplitGroup* out, int w, int row, int len) {
  SplitRun(mvs, amounts, costs, out, w, row, len, &Split128);
}
#endif
#if defined(OVX_SIMD_ISA_avx)
void AvcEncPropagateSplit_Avx(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs,
                              AvcEncPropagateSplitGroup* out, int w, int row, int len) {
  SplitRun(mvs, amounts, costs, out, w, row, len, &Split128);
}
#endif

#if defined(OVX_SIMD_ISA_avx2)
namespace {

// One group by 256-bit vectors: all eight positions in one store, the four weights in two vectors (W00 beside
// W11, W01 beside W10) against the amounts repeated in both halves.
void Split256(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs, AvcEncPropagateSplitGroup* out,
              __m128i w512, int first, int row) {
  const SplitInputs in = LoadSplit(mvs, amounts, costs, w512);
  const __m256i mv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mvs));
  const __m128i base = SplitBase(first, row);
  // The low half serves blocks 0 to 3 and the high half blocks 4 to 7, matching the order in which
  // the vectors are loaded.
  const __m256i base8 = _mm256_setr_m128i(base, _mm_add_epi16(base, _mm_set1_epi32(4)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->position), _mm256_add_epi16(_mm256_srai_epi16(mv, 5), base8));
  const SplitWeights w = Weights(in.fx, in.fy);
  const __m256i a = _mm256_broadcastsi128_si256(in.a);
  const __m256i diag = _mm256_setr_m128i(w.w00, w.w11), cross = _mm256_setr_m128i(w.w01, w.w10);
  // Restoring the sign is needed for W00 in the low half. It does no harm to W11 in the high half:
  // that weight is never negative, and where it is 0 the share is 0 already.
  const __m256i sd = _mm256_sign_epi16(_mm256_mulhrs_epi16(a, diag), diag);
  const __m256i sc = _mm256_mulhrs_epi16(a, cross);
  // (S00, S01) pairs from the low halves, (S10, S11) from the high halves.
  const __m256i lo = _mm256_unpacklo_epi16(sd, _mm256_permute2x128_si256(sc, sc, 0x00));
  // sc holds S01 in its low half and S10 in its high half. Repeating S01 in both halves puts it
  // beside S00; the high halves of lo and hi are not used.
  const __m256i hi = _mm256_unpackhi_epi16(sd, _mm256_permute2x128_si256(sc, sc, 0x00));
  const __m256i s10 = _mm256_permute2x128_si256(sc, sc, 0x11);
  // S11 sits in the high half of sd, so the wanted pairs form in the high halves, with S10 first;
  // the stores below take those halves.
  const __m256i lo2 = _mm256_unpacklo_epi16(s10, sd), hi2 = _mm256_unpackhi_epi16(s10, sd);
  auto* up = reinterpret_cast<__m128i*>(out->upper);
  auto* low = reinterpret_cast<__m128i*>(out->lower);
  _mm_storeu_si128(up, _mm256_castsi256_si128(lo));
  _mm_storeu_si128(up + 1, _mm256_castsi256_si128(hi));
  _mm_storeu_si128(low, _mm256_extracti128_si256(lo2, 1));
  _mm_storeu_si128(low + 1, _mm256_extracti128_si256(hi2, 1));
}

}  // namespace

void AvcEncPropagateSplit_Avx2(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs,
                               AvcEncPropagateSplitGroup* out, int w, int row, int len) {
  SplitRun(mvs, amounts, costs, out, w, row, len, &Split256);
  _mm256_zeroupper();
}
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS
