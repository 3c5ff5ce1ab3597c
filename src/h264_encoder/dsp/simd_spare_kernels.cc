// The encoder's spare kernels: big-endian 8.8 fixed point to and from single precision. The vector bodies
// take whole groups of 8 (SSSE3) or 16 (AVX2) elements, a scalar tail the rest; both saturate the same way.
#include <immintrin.h>
#include <tmmintrin.h>
#if defined(OVX_SIMD_ISA_fma4)
#include <x86intrin.h>
#endif

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "h264_encoder/dsp/spare_kernels.h"

namespace ovx_h264e::OVX_SIMD_NS {
namespace {

// One element: truncation with the conversion's own indefinite value, then the 16-bit saturation.
[[maybe_unused]] inline void PackOne(uint8_t* dst, float v) {
  // Products outside the int32 range, and NaN, come back from the conversion as INT32_MIN, so a
  // huge positive input ends at -32768 rather than 32767: 200.0 gives 51200 and clamps to 32767,
  // but 1e8 gives -32768. A plain C++ cast would be undefined there and could part from the vector
  // bodies, which convert with the same rule.
  const int32_t t = _mm_cvttss_si32(_mm_set_ss(v * 256.0f));
  // The clamp does for one element what packs_epi32 does in the vector bodies. The cast to
  // unsigned afterwards makes the shift below take plain bits: 1.5 gives 384, which is 0x0180,
  // stored as bytes 01 80.
  const auto s = static_cast<uint16_t>(static_cast<int16_t>(t < -32768 ? -32768 : t > 32767 ? 32767 : t));
  dst[0] = static_cast<uint8_t>(s >> 8);
  dst[1] = static_cast<uint8_t>(s);
}
// The inverse of PackOne: the big-endian bytes form a 16-bit word whose top bit becomes the sign.
// Bytes FF 80 make -128 and so -0.5. The result is exact, since a 16-bit integer fits a float's
// mantissa and the factor, 1/256, is a power of two.
[[maybe_unused]] inline float UnpackOne(const uint8_t* src) {
  return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(src[0] << 8 | src[1]))) * 0.00390625f;
}

// Byte swap of each 16-bit lane; the 16-bit value of element j (j = 0..3, or 4..7) into the upper half of
// 32-bit lane j, the lower half cleared.
[[maybe_unused]] inline __m128i SwapBytes() {
  // Serves both directions, as swapping twice restores the word. The pack kernels apply it after
  // the 16-bit saturation, when the lanes are final.
  return _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
}
// An index of -1 has its top bit set, which makes pshufb write a zero byte. Placing the word in
// the upper half lets the caller's arithmetic shift right by 16 sign-extend it and undo the byte
// order in one go: bytes FF 80 become 0xFF800000, then -128.
[[maybe_unused]] inline __m128i ToUpperLow() {
  return _mm_setr_epi8(-1, -1, 1, 0, -1, -1, 3, 2, -1, -1, 5, 4, -1, -1, 7, 6);
}
// Same layout as ToUpperLow for source bytes 8..15, so the two together spread one 16-byte vector
// over eight 32-bit lanes.
[[maybe_unused]] inline __m128i ToUpperHigh() {
  return _mm_setr_epi8(-1, -1, 9, 8, -1, -1, 11, 10, -1, -1, 13, 12, -1, -1, 15, 14);
}

// Touches exactly 8 bytes, at any alignment, and clears the upper half of the register.
[[maybe_unused]] inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
// Goes through memcpy so that exactly 4 bytes are read with no demand on alignment; a wider load
// could run past the end of a narrow block.
[[maybe_unused]] inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
[[maybe_unused]] inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// Writes exactly 4 bytes, so columns to the right of a narrow block stay as they were.
[[maybe_unused]] inline void Store4(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}
// Zero extension of the low 8 bytes into 16-bit lanes. After LoadN with n = 4 the upper four lanes
// are zero, and the matching StoreN drops their results.
[[maybe_unused]] inline __m128i Widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
// `n` (4 or 8) samples, or their results.
[[maybe_unused]] inline __m128i LoadN(const uint8_t* p, int n) { return n == 8 ? Load8(p) : Load4(p); }
// Must get the same n as the LoadN that fed it; any n other than 8 is taken as 4.
[[maybe_unused]] inline void StoreN(uint8_t* p, __m128i v, int n) {
  if (n == 8)
    Store8(p, v);
  else
    Store4(p, v);
}

// The weighting of widened samples as a kind reads its record.
struct MulWeights {
  // The shift is kept as a vector because _mm_sra_epi16 takes its count from the low 64 bits of a
  // register, which allows a count known only at run time.
  __m128i factor, addend, shift;
  // Both arrays are read with aligned loads, so asFactor and asAddend must lie on 16-byte
  // boundaries or the load faults. All eight lanes are used for groups of 8 and only lanes 0..3
  // for groups of 4, so the lanes should repeat the same value.
  explicit MulWeights(const AvcEncWeightRecord* w)
      : factor(_mm_load_si128(reinterpret_cast<const __m128i*>(w->asFactor))),
        addend(_mm_load_si128(reinterpret_cast<const __m128i*>(w->asAddend))),
        shift(_mm_cvtsi32_si128(w->iLog2Denom)) {}
  // The addend goes in before the shift, so what it holds is scaled down together with the
  // product: x = 100, factor 40, addend 16 and shift 5 give 4016 >> 5 = 125. The multiply keeps
  // the low 16 bits only, so x * factor must fit a signed word: 255 * 128 = 32640 does, 255 * 129
  // does not. The add saturates instead of wrapping.
  __m128i operator()(__m128i x) const {
    return _mm_sra_epi16(_mm_adds_epi16(_mm_mullo_epi16(x, factor), addend), shift);
  }
};

// Groups of 8 (kLanes8) or 4 columns of a row pair; a last group of 4 where the width leaves one.
template <int W, WeightLanes L, class F>
void RowPairs(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height, const F& weigh) {
  // Two rows are written before height is tested, so height has to be positive and even: 3 would
  // write four rows.
  do {
    for (int row = 0; row < 2; ++row) {
      const uint8_t* s = src + row * src_stride;
      uint8_t* d = dst + row * dst_stride;
      for (int c = 0; c < W;) {
        // The group size depends on constants and the column alone: width 20 goes as 8, 8, 4 with
        // kLanes8 and as five groups of 4 with kLanes4. Widths must be multiples of 4, or the last
        // group would run past the block.
        const int n = L == kLanes8 && W - c >= 8 ? 8 : 4;
        const __m128i v = weigh(Widen(LoadN(s + c, n)));
        // The weighed lanes are signed and may lie outside a byte; the pack clamps them to 0..255.
        // Only its low half is stored, so passing v twice merely fills the other half. A group is
        // loaded in full before it is stored, which lets dst and src be the same block.
        StoreN(d + c, _mm_packus_epi16(v, v), n);
        c += n;
      }
    }
    src += 2 * src_stride;
    dst += 2 * dst_stride;
    height -= 2;
  } while (height > 0);
}

// Joins the multiply rule to the row walk. The weights are read from the record once, before the
// first row is written, and the temporary lives until RowPairs returns.
template <int W, WeightLanes L>
void WeightMul(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, const AvcEncWeightRecord* weight,
               int height) {
  RowPairs<W, L>(dst, dst_stride, src, src_stride, height, MulWeights(weight));
}

// Groups of 8 or 16 bytes of a row pair (4 where the width leaves them), added or subtracted with saturation.
template <int W, bool kAdd, WeightLanes L>
void Offset(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, const AvcEncWeightRecord* weight,
            int height) {
  // Here the 16 bytes of asFactor act as sixteen unsigned byte offsets, not as eight 16-bit
  // factors, so a record filled for the multiplying kernels does not suit this one. The load needs
  // 16-byte alignment. Neither asAddend nor the shift is read.
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(weight->asFactor));
  // Unsigned bytes cannot carry a sign, so the direction is fixed by the template argument and m
  // holds the magnitude. Saturation replaces a clamp: 250 + 10 stays at 255 and 5 - 10 at 0.
  const auto apply = [&](__m128i x) { return kAdd ? _mm_adds_epu8(x, m) : _mm_subs_epu8(x, m); };
  // As in RowPairs, height must be positive and even, because the test comes after two rows.
  do {
    for (int row = 0; row < 2; ++row) {
      const uint8_t* s = src + row * src_stride;
      uint8_t* d = dst + row * dst_stride;
      for (int c = 0; c < W;) {
        // With kLanes8, width 20 goes as 16 and 4; with kLanes4 it goes as 8, 8, 4. Every group
        // starts again at byte 0 of m, so the sixteen offsets must repeat for the groupings to
        // give the same picture.
        if (L == kLanes8 && W - c >= 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c),
                           apply(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c))));
          c += 16;
        } else {
          // Under kLanes8 whatever is left below 16 columns goes in fours, so an 8-wide block
          // would take two steps here. Under kLanes4 the step is 8 as long as 8 columns remain.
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
// The _Mmx names run the same 128-bit code with groups of 4. They match the _Sse2 kernels of equal
// width as long as lanes 4..7 of the record repeat lanes 0..3, since only the wider groups look at
// the upper lanes.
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

#if defined(OVX_SIMD_ISA_sse2)
namespace {

// Rows in pairs; groups of 16 (kPlain16), 8 or 4 columns, the sources at their own addresses.
template <int W, PairAvgForm F>
void PairAvgPlain(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2, int height) {
  // Only src1 is stepped from row to row; the second source is reached at this constant distance,
  // which is why one src_stride has to hold for both.
  const ptrdiff_t distance = src2 - src1;
  // Rows go two at a time with the test at the end, so height must be positive and even.
  do {
    for (int row = 0; row < 2; ++row) {
      const uint8_t* a = src1 + row * src_stride;
      uint8_t* d = dst + row * dst_stride;
      for (int c = 0; c < W;) {
        // Width 20 goes as 16 and 4 under kPlain16, and as 8, 8, 4 otherwise. The loads are
        // unaligned, so neither source needs any particular address.
        if (F == kPlain16 && W - c >= 16) {
          const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + c));
          const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + distance + c));
          // The average rounds halves up, (x + y + 1) >> 1: 10 and 11 give 11. The narrower groups
          // below use the same instruction, so the grouping never shows in the result.
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), _mm_avg_epu8(x, y));
          c += 16;
        } else {
          const int n = W - c >= 8 ? 8 : 4;
          StoreN(d + c, _mm_avg_epu8(LoadN(a + c, n), LoadN(a + distance + c, n)), n);
          c += n;
        }
      }
    }
    src1 += 2 * src_stride;
    dst += 2 * dst_stride;
    height -= 2;
  } while (height > 0);
}

// One row a pass from aligned 8-byte words: each source's bytes rebuilt as (q0 >> s) | (q1 << (64 - s)), the
// shifts set by the first row (a source stride that is a multiple of 8 keeps them right).
template <int W>
void PairAvgLineSplit(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2,
                      int height) {
  const auto a1 = reinterpret_cast<uintptr_t>(src1), a2 = reinterpret_cast<uintptr_t>(src2);
  // The distance of the source from the 8-byte boundary below it, in bits. An offset of 3 bytes
  // gives a right shift of 24 and, below, a left shift of 40: bytes 3..7 of the first word become
  // bytes 0..4, and bytes 0..2 of the second fill 5..7.
  const __m128i s1 = _mm_cvtsi32_si128(static_cast<int>(8 * (a1 & 7)));
  const __m128i s2 = _mm_cvtsi32_si128(static_cast<int>(8 * (a2 & 7)));
  const __m128i bits = _mm_cvtsi32_si128(64);
  // For an aligned source this count is 64. The SSE2 shift yields zero for such a count, so the
  // second word drops out of the OR and no special case is needed; a C++ shift by 64 would be
  // undefined.
  const __m128i c1 = _mm_sub_epi64(bits, s1), c2 = _mm_sub_epi64(bits, s2);
  const uint8_t* w1 = src1 - (a1 & 7);
  // Measured between the two rounded-down addresses, so that w1 + distance is also a multiple of
  // 8. The bytes lost by rounding are made good by s1 and s2, separately for each source.
  const ptrdiff_t distance = (src2 - (a2 & 7)) - w1;
  // Both loads are at multiples of 8 and therefore cannot straddle a cache line. The word at p + 8
  // is read even when the shift makes it useless, so up to 8 bytes past the block's last word must
  // be readable.
  const auto rebuild = [](const uint8_t* p, __m128i s, __m128i c) {
    return _mm_or_si128(_mm_srl_epi64(Load8(p), s), _mm_sll_epi64(Load8(p + 8), c));
  };
  // One row a pass, so unlike PairAvgPlain an odd height is fine; it still has to be at least 1.
  do {
    for (int j = 0; 8 * j < W; ++j) {
      const __m128i v = _mm_avg_epu8(rebuild(w1 + 8 * j, s1, c1), rebuild(w1 + distance + 8 * j, s2, c2));
      // Width 20 takes words 0, 1 and 2 and stores 8, 8 and 4 bytes; the last average is computed
      // on 8 bytes and cut on storing.
      StoreN(dst + 8 * j, v, W - 8 * j >= 8 ? 8 : 4);
    }
    w1 += src_stride;
    dst += dst_stride;
  } while (--height > 0);
}

// The plain kernel unless the first source's row would cross its line and not both sources are multiples of 8.
template <int W, int kLine, PairAvgFn kPlainKernel, PairAvgFn kSplitBody>
void PairAvgLine(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2, int height) {
  // The width rounded up to whole 8-byte words: 12 counts as 16 and 20 as 24, leaving limits of 48
  // and 40 in a 64-byte line.
  constexpr int kRead = 8 * ((W + 7) / 8);
  constexpr int kLimit = kLine - kRead;
  // Only the first row's place in its line is examined. Later rows share it when src_stride is a
  // multiple of kLine; otherwise the choice may not suit them, which costs speed but does not
  // alter the averages, provided the split kernel's rule of a stride in multiples of 8 holds.
  const int o = static_cast<int>(reinterpret_cast<uintptr_t>(src1) % kLine);
  // At o == kLimit the rounded-up read ends exactly on the line's end. Widths 12 and 20 accept
  // that as plain, while widths 8 and 16 pass it on to the next test. For width 16 and a 64-byte
  // line, offset 47 is plain at once and offset 48 depends on the alignment of both sources.
  const bool plain = W % 8 == 0 ? o < kLimit : o <= kLimit;
  // An 8-byte load at a multiple of 8 stays within a line, so with both sources aligned the shifts
  // of the split kernel would gain nothing. Since kLine is a multiple of 8, the low three bits of
  // o are those of src1.
  if (plain || ((o | reinterpret_cast<uintptr_t>(src2)) & 7) == 0)
    kPlainKernel(dst, dst_stride, src1, src_stride, src2, height);
  else
    kSplitBody(dst, dst_stride, src1, src_stride, src2, height);
}

}  // namespace

// The form is a compile-time constant, so a kernel carries no test of it at run time. The
// functions have a fixed signature because the line kernels below take their addresses as template
// arguments.
#define H264E_DEFINE_PAIR_AVG(name, w, form, isa)                                                                 \
  void name(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2, int height) { \
    if constexpr (form == kLineSplit)                                                                             \
      PairAvgLineSplit<w>(dst, dst_stride, src1, src_stride, src2, height);                                       \
    else                                                                                                          \
      PairAvgPlain<w, form>(dst, dst_stride, src1, src_stride, src2, height);                                     \
  }
// There is no split kernel of width 12: the W12 line entries pair the 12-wide plain kernel with
// the 16-wide split one. On that path columns 12..15 of each output row are written too, so dst
// rows need room for 16 bytes.
H264E_DEFINE_PAIR_AVG(AvcEncPairAvgW4_Mmx2, 4, kPlain8, sse2)
H264E_DEFINE_PAIR_AVG(AvcEncPairAvgW8_Mmx2, 8, kPlain8, sse2)
H264E_DEFINE_PAIR_AVG(AvcEncPairAvgW12_Mmx2, 12, kPlain8, sse2)
H264E_DEFINE_PAIR_AVG(AvcEncPairAvgW16_Mmx2, 16, kPlain8, sse2)
H264E_DEFINE_PAIR_AVG(AvcEncPairAvgW20_Mmx2, 20, kPlain8, sse2)
H264E_DEFINE_PAIR_AVG(AvcEncPairAvgW16_Sse2, 16, kPlain16, sse2)
H264E_DEFINE_PAIR_AVG(AvcEncPairAvgW20_Sse2, 20, kPlain16, sse2)
H264E_DEFINE_PAIR_AVG(AvcEncPairAvgW8LineSplit_Mmx2, 8, kLineSplit, sse2)
H264E_DEFINE_PAIR_AVG(AvcEncPairAvgW16LineSplit_Mmx2, 16, kLineSplit, sse2)
H264E_DEFINE_PAIR_AVG(AvcEncPairAvgW20LineSplit_Mmx2, 20, kLineSplit, sse2)
#undef H264E_DEFINE_PAIR_AVG

#define H264E_DEFINE_PAIR_AVG_LINE(name, w, line, plain, split)                                                   \
  void name(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2, int height) { \
    PairAvgLine<w, line, &plain, &split>(dst, dst_stride, src1, src_stride, src2, height);                        \
  }
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW8Line64_Mmx2, 8, 64, AvcEncPairAvgW8_Mmx2, AvcEncPairAvgW8LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW12Line64_Mmx2, 12, 64, AvcEncPairAvgW12_Mmx2, AvcEncPairAvgW16LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW16Line64_Mmx2, 16, 64, AvcEncPairAvgW16_Mmx2, AvcEncPairAvgW16LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW20Line64_Mmx2, 20, 64, AvcEncPairAvgW20_Mmx2, AvcEncPairAvgW20LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW8Line32_Mmx2, 8, 32, AvcEncPairAvgW8_Mmx2, AvcEncPairAvgW8LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW12Line32_Mmx2, 12, 32, AvcEncPairAvgW12_Mmx2, AvcEncPairAvgW16LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW16Line32_Mmx2, 16, 32, AvcEncPairAvgW16_Mmx2, AvcEncPairAvgW16LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW20Line32_Mmx2, 20, 32, AvcEncPairAvgW20_Mmx2, AvcEncPairAvgW20LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW16Line64_Sse2, 16, 64, AvcEncPairAvgW16_Sse2, AvcEncPairAvgW16LineSplit_Mmx2)
H264E_DEFINE_PAIR_AVG_LINE(AvcEncPairAvgW20Line64_Sse2, 20, 64, AvcEncPairAvgW20_Sse2, AvcEncPairAvgW20LineSplit_Mmx2)
#undef H264E_DEFINE_PAIR_AVG_LINE
#endif

#if defined(OVX_SIMD_ISA_ssse3)
namespace {

// Loop k of the realign form: the first source's row at byte a of its aligned 32 bytes, the second's at b.
template <int A, int B>
void RealignRows(uint8_t* dst, int dst_stride, const uint8_t* block1, int src_stride, const uint8_t* block2,
                 int height) {
  // The offset arrives as a type, not a number, because palignr takes its count as an immediate
  // and so needs it at compile time.
  const auto row = [](const uint8_t* p, auto offset) {
    // An aligned load: the sources must come in rounded down to 16 bytes, and src_stride must be a
    // multiple of 16 to keep later rows there too.
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    // At offset 0 the row is exactly the 16 bytes at p, and the next 16 are not touched. At offset
    // 3 the result is bytes 3..18 of the 32 loaded.
    if constexpr (decltype(offset)::value == 0)
      return lo;
    else
      return _mm_alignr_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p + 16)), lo, decltype(offset)::value);
  };
  // Constant for the whole block, since both sources share one stride; only block1 is stepped.
  const ptrdiff_t distance = block2 - block1;
  do {
    const __m128i x = row(block1, std::integral_constant<int, A>{});
    const __m128i y = row(block1 + distance, std::integral_constant<int, B>{});
    // dst must be aligned to 16 bytes, and dst_stride a multiple of 16, or this store faults.
    _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_avg_epu8(x, y));
    block1 += src_stride;
    dst += dst_stride;
  } while (--height > 0);
}

// The 32 loops, entered with both sources rounded down to 16 bytes.
void AvcEncPairAvgW16RealignEntry0_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  // One function per index of the table below. Entry k has A = k / 2 and B = (k + 1) / 2 modulo
  // 16, so even entries serve two sources at equal offsets and odd ones a second source one byte
  // further on.
  RealignRows<0, 0>(d, ds, a, ss, b, h);
}
// The first odd entry: the first source is read straight from its aligned 16 bytes, the second is
// rebuilt from 32 bytes shifted by one.
void AvcEncPairAvgW16RealignEntry1_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<0, 1>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry2_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<1, 1>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry3_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<1, 2>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry4_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<2, 2>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry5_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<2, 3>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry6_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<3, 3>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry7_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<3, 4>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry8_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<4, 4>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry9_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<4, 5>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry10_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<5, 5>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry11_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<5, 6>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry12_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<6, 6>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry13_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<6, 7>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry14_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<7, 7>(d, ds, a, ss, b, h);
}
// The second source sits in the middle of its two vectors here while the first is one byte short
// of it; from this entry on the pattern simply continues with higher counts.
void AvcEncPairAvgW16RealignEntry15_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<7, 8>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry16_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<8, 8>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry17_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<8, 9>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry18_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<9, 9>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry19_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<9, 10>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry20_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<10, 10>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry21_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<10, 11>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry22_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<11, 11>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry23_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<11, 12>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry24_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<12, 12>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry25_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<12, 13>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry26_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<13, 13>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry27_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<13, 14>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry28_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<14, 14>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry29_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<14, 15>(d, ds, a, ss, b, h);
}
void AvcEncPairAvgW16RealignEntry30_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<15, 15>(d, ds, a, ss, b, h);
}
// The wrap-around case: a second source one byte after offset 15 is at offset 0 of the next
// 16-byte block. The caller's rounding has already moved its pointer there, so B is 0 and not 16.
void AvcEncPairAvgW16RealignEntry31_Ssse3(uint8_t* d, int ds, const uint8_t* a, int ss, const uint8_t* b, int h) {
  RealignRows<15, 0>(d, ds, a, ss, b, h);
}

// The position in this array is the index computed by the dispatcher, so the entries must stay in
// ascending order; a swap would average shifted pixels without any fault to show it.
constexpr PairAvgFn kRealignEntries[32] = {
    AvcEncPairAvgW16RealignEntry0_Ssse3,  AvcEncPairAvgW16RealignEntry1_Ssse3,  AvcEncPairAvgW16RealignEntry2_Ssse3,
    AvcEncPairAvgW16RealignEntry3_Ssse3,  AvcEncPairAvgW16RealignEntry4_Ssse3,  AvcEncPairAvgW16RealignEntry5_Ssse3,
    AvcEncPairAvgW16RealignEntry6_Ssse3,  AvcEncPairAvgW16RealignEntry7_Ssse3,  AvcEncPairAvgW16RealignEntry8_Ssse3,
    AvcEncPairAvgW16RealignEntry9_Ssse3,  AvcEncPairAvgW16RealignEntry10_Ssse3, AvcEncPairAvgW16RealignEntry11_Ssse3,
    AvcEncPairAvgW16RealignEntry12_Ssse3, AvcEncPairAvgW16RealignEntry13_Ssse3, AvcEncPairAvgW16RealignEntry14_Ssse3,
    AvcEncPairAvgW16RealignEntry15_Ssse3, AvcEncPairAvgW16RealignEntry16_Ssse3, AvcEncPairAvgW16RealignEntry17_Ssse3,
    AvcEncPairAvgW16RealignEntry18_Ssse3, AvcEncPairAvgW16RealignEntry19_Ssse3, AvcEncPairAvgW16RealignEntry20_Ssse3,
    AvcEncPairAvgW16RealignEntry21_Ssse3, AvcEncPairAvgW16RealignEntry22_Ssse3, AvcEncPairAvgW16RealignEntry23_Ssse3,
    AvcEncPairAvgW16RealignEntry24_Ssse3, AvcEncPairAvgW16RealignEntry25_Ssse3, AvcEncPairAvgW16RealignEntry26_Ssse3,
    AvcEncPairAvgW16RealignEntry27_Ssse3, AvcEncPairAvgW16RealignEntry28_Ssse3, AvcEncPairAvgW16RealignEntry29_Ssse3,
    AvcEncPairAvgW16RealignEntry30_Ssse3, AvcEncPairAvgW16RealignEntry31_Ssse3};

}  // namespace

void AvcEncPairAvgW16Realign_Ssse3(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride,
                                   const uint8_t* src2, int height) {
  const auto a1 = reinterpret_cast<uintptr_t>(src1), a2 = reinterpret_cast<uintptr_t>(src2);
  // The sum encodes both offsets only when src2 - src1 leaves 0 or 1 modulo 32, because then it
  // equals 2 * (src1 mod 16) plus that remainder. With src1 at offset 3 and src2 one byte later it
  // is 7, entry 7, offsets 3 and 4. Another distance would pick a loop with wrong offsets. Only
  // the low five bits count, so overflow of the sum does no harm.
  const unsigned k = static_cast<uint32_t>(a1 + a2) % 32;
  // Both pointers are rounded down here because the entries use aligned loads; the bytes dropped
  // are the A and B of the chosen entry.
  kRealignEntries[k](dst, dst_stride, src1 - (a1 & 15), src_stride, src2 - (a2 & 15), height);
}
#endif

#if defined(OVX_SIMD_ISA_avx2)
void AvcEncPairAvgW32_Avx2(uint8_t* dst, int dst_stride, const uint8_t* src1, int src_stride, const uint8_t* src2,
                           int height) {
  // Two rows a pass, tested at the end: height must be positive and even.
  do {
    for (int row = 0; row < 2; ++row) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src1 + row * src_stride));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src2 + row * src_stride));
      // The sources may lie anywhere, but dst must be 32-byte aligned and dst_stride a multiple of
      // 32 for this store.
      _mm256_store_si256(reinterpret_cast<__m256i*>(dst + row * dst_stride), _mm256_avg_epu8(x, y));
    }
    src1 += 2 * src_stride;
    src2 += 2 * src_stride;
    dst += 2 * dst_stride;
    height -= 2;
  } while (height > 0);
  // Clears the upper register halves so that SSE code run after the return does not pay for mixing
  // with 256-bit state.
  _mm256_zeroupper();
}
#endif

#if defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx2)
namespace {

// The rounding-multiply kind: with a factor in 0..255 the factor takes the shift by 7 once, otherwise every
// sample does; either way (x * f + 128) >> 8, then the wrapping add of the offset.
struct RoundWeights {
  // The loads are unaligned, unlike those of MulWeights. The record's shift is not read: the
  // divisor is fixed at 256, so the factors must be given on that scale, and the addend is in
  // whole sample steps because it is added after the division.
  __m128i factor, addend;
  // Decided from lane 0 for the whole vector, so all lanes must fall on the same side of 255. The
  // unsigned cast sends negative factors to the other path.
  bool preshifted;
  explicit RoundWeights(const AvcEncWeightRecord* w)
      : factor(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w->asFactor))),
        addend(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w->asAddend))),
        preshifted(static_cast<uint16_t>(w->asFactor[0]) <= 255) {
    // mulhrs computes (a * b + 16384) >> 15, so one operand has to carry an extra factor of 128 to
    // make it a rounded division by 256. 255 << 7 = 32640 still fits a signed word but 256 << 7
    // does not; for larger factors the samples, at most 255, take the shift instead.
    if (preshifted) factor = _mm_slli_epi16(factor, 7);
  }
  // With x = 101 and a factor of 192 the product is 19392, and (19392 + 128) >> 8 gives 76. The
  // sum with the addend may leave the byte range; the pack in RowPairs clamps it.
  __m128i operator()(__m128i x) const {
    return _mm_add_epi16(_mm_mulhrs_epi16(preshifted ? x : _mm_slli_epi16(x, 7), factor), addend);
  }
};

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_ssse3)
// The same row walk as the SSE2 multiply kernels with the other weighing rule, so the demands on
// height and on repeated lanes carry over, but not the one on the record's alignment.
#define H264E_DEFINE_WEIGHT_ROUND(name, w, lanes)                                                               \
  void name(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, const AvcEncWeightRecord* weight, \
            int height) {                                                                                       \
    RowPairs<w, lanes>(dst, dst_stride, src, src_stride, height, RoundWeights(weight));                         \
  }
// kLanes4 keeps the 4-wide kernel to 4-byte loads and stores; a group of 8 would not be chosen for
// this width anyway.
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
  // Built by the 128-bit constructor, so the factor is already shifted when preshifted is set.
  // Only the samples are left to handle in the loop.
  const RoundWeights w(weight);
  const __m256i factor = _mm256_broadcastsi128_si256(w.factor), addend = _mm256_broadcastsi128_si256(w.addend);
  do {
    for (int c = 0; c < W;) {
      const int n = W - c >= 8 ? 8 : 4;
      // _mm256_set_m128i takes the upper half first: row r + 1 goes there and row r into the lower
      // half. The two stores below depend on this order.
      const __m256i x = _mm256_set_m128i(Widen(LoadN(src + src_stride + c, n)), Widen(LoadN(src + c, n)));
      const __m256i v =
          _mm256_add_epi16(_mm256_mulhrs_epi16(w.preshifted ? x : _mm256_slli_epi16(x, 7), factor), addend);
      // The 256-bit pack works inside each 128-bit half, so the rows stay apart and the low bytes
      // of each half are that row's result.
      const __m256i packed = _mm256_packus_epi16(v, v);
      StoreN(dst + c, _mm256_castsi256_si128(packed), n);
      StoreN(dst + dst_stride + c, _mm256_extracti128_si256(packed, 1), n);
      c += n;
    }
    // Two rows are done per pass, so height must be positive and even here as well.
    src += 2 * src_stride;
    dst += 2 * dst_stride;
    height -= 2;
  } while (height > 0);
  _mm256_zeroupper();
}

}  // namespace

// The three entries differ in width alone: 8 is one group, 16 two, and 20 two groups of 8 and one
// of 4.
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

// Propagation amounts: whole passes of n blocks, then the last len mod n blocks through one more pass over
// copies padded with zero costs, so that no element past len is read or written.
namespace {

template <int N, class Pass>
void PropagateRun(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                  const uint16_t* scale, float f, int len, const Pass& pass) {
  // With len = 10 and N = 4 the full passes start at 0 and 4, and two blocks are left. A len of
  // zero or less runs no pass and returns before anything is written.
  int i = 0;
  for (; i + N <= len; i += N) pass(dst + i, incoming + i, intra + i, inter + i, scale + i, f);
  const int rest = len - i;
  if (rest <= 0) return;
  // Zero-filled so that lanes past the end hold an intra cost of 0, for which the passes return 0.
  // rest is below N at this point, so the copies fit.
  alignas(64) uint16_t in[4][N] = {};
  alignas(64) int16_t out[N];
  for (int k = 0; k < rest; ++k) {
    in[0][k] = incoming[i + k];
    in[1][k] = intra[i + k];
    in[2][k] = inter[i + k];
    in[3][k] = scale[i + k];
  }
  // The same pass as for whole groups, which gives the tail blocks the same rounding and
  // saturation they would get elsewhere in the row.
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
  const __m128i zero = _mm_setzero_si128();
  const __m128i c16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(intra));
  // Only the low 14 bits of the inter cost are a cost here; the top two are cleared, or they would
  // swamp it.
  const __m128i m16 = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(inter)), _mm_set1_epi16(0x3FFF));
  // The saving intra - inter, held at zero when inter is the larger, by subtracting the smaller of
  // the two. SSE2 compares 16-bit words as signed only, so this relies on intra costs below
  // 0x8000.
  const __m128i num = _mm_unpacklo_epi16(_mm_sub_epi16(c16, _mm_min_epi16(m16, c16)), zero);
  const __m128i c = _mm_unpacklo_epi16(c16, zero);
  // The words interleaved with zero make the second product of each madd pair vanish, so a 32-bit
  // lane holds exactly intra * scale. madd reads its words as signed, hence both must stay below
  // 0x8000.
  const __m128i p =
      _mm_madd_epi16(c, _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(scale)), zero));
  const __m128 in =
      _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(incoming)), zero));
  // rcpps gives about 12 good bits. The Newton step 2r - d * r * r roughly doubles them and costs
  // less than a division.
  const __m128 d = _mm_cvtepi32_ps(c), r = _mm_rcp_ps(d);
  __m128 a, step;
#if defined(OVX_SIMD_ISA_fma4)
  if constexpr (kFused) {
    // With incoming 50, intra 100, scale 256 and f = 1/256 this gives 100 + 50 = 150. With an
    // inter cost of 40 the saving is 60, and 150 * 60 / 100 = 90 is the amount passed on.
    a = _mm_macc_ps(_mm_cvtepi32_ps(p), _mm_set1_ps(f), in);
    step = _mm_nmacc_ps(_mm_mul_ps(d, r), r, _mm_add_ps(r, r));
  }
#endif
  // Multiply and add round separately here, so the last bits can differ from those of the fused
  // form; an amount near a half may then round the other way.
  if constexpr (!kFused) {
    a = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(p), _mm_set1_ps(f)), in);
    step = _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(_mm_mul_ps(d, r), r));
  }
  a = _mm_mul_ps(_mm_mul_ps(a, _mm_cvtepi32_ps(num)), step);
  // An intra cost of 0 makes the reciprocal infinite and the step NaN, which converts to
  // INT32_MIN. Masking after the conversion replaces that by 0; without it such a block would end
  // up as -32768.
  const __m128i q = _mm_andnot_si128(_mm_cmpeq_epi32(c, zero), _mm_cvtps_epi32(a));
  // The signed pack caps an amount of 40000 at 32767 instead of letting it wrap negative. Only the
  // low four words are stored.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packs_epi32(q, q));
}

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_sse2)
void AvcEncPropagateAmount_Sse2(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                                const uint16_t* scale, const float* factor, int len) {
  // *factor is read before the length is looked at, so the pointer must be valid even for len 0.
  PropagateRun<4>(dst, incoming, intra, inter, scale, *factor, len, &Propagate4<false>);
}
#endif
#if defined(OVX_SIMD_ISA_fma4)
void AvcEncPropagateAmount_Fma4(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                                const uint16_t* scale, const float* factor, int len) {
  // Same run and group size as the SSE2 kernel, with the fused pass in place of the separate
  // multiply and add.
  PropagateRun<4>(dst, incoming, intra, inter, scale, *factor, len, &Propagate4<true>);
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
  const __m128i zero = _mm_setzero_si128();
  const __m128i c16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(intra));
  const __m128i m16 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inter)), _mm_set1_epi16(0x3FFF));
  // Unsigned saturating subtraction stops at 0 by itself, so this holds over the full 16-bit range
  // of intra costs, where Propagate4 needs them below 0x8000.
  const __m128i num16 = _mm_subs_epu16(c16, m16);
  const __m128i s16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale));
  const __m128i i16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(incoming));
  // Zero extension in two 128-bit halves, since AVX without AVX2 has no 256-bit integer unpack.
  // Values up to 65535 are exact in single precision.
  const auto widen = [&](__m128i v) {
    return _mm256_cvtepi32_ps(_mm256_setr_m128i(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)));
  };
  const __m256 d = widen(c16), num = widen(num16), in = widen(i16), r = _mm256_rcp_ps(d);
  const __m256 vf = _mm256_set1_ps(f);
  __m256 a, step;
#if defined(OVX_SIMD_ISA_avx2)
  if constexpr (kFused) {
    // intra * scale is formed in floating point here, while Propagate4 forms it in integers; a
    // product beyond 24 bits is therefore rounded before f is applied.
    a = _mm256_fmadd_ps(_mm256_mul_ps(d, widen(s16)), vf, in);
    step = _mm256_fnmadd_ps(_mm256_mul_ps(d, r), r, _mm256_add_ps(r, r));
  }
#endif
  if constexpr (!kFused) {
    a = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(d, widen(s16)), vf), in);
    step = _mm256_sub_ps(_mm256_add_ps(r, r), _mm256_mul_ps(_mm256_mul_ps(d, r), r));
  }
  // (incoming + intra * scale * f) * saving / intra, the division standing as a multiplication by
  // the refined reciprocal.
  a = _mm256_mul_ps(_mm256_mul_ps(a, num), step);
  const __m256i q = _mm256_cvtps_epi32(a);
  __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extractf128_si256(q, 1));
  // The mask is applied on the 16-bit lanes after the pack: blocks of intra cost 0 arrive as
  // -32768 from their NaN and are set to 0 here. c16 keeps the same element order as packed, so
  // the lanes match.
  packed = _mm_andnot_si128(_mm_cmpeq_epi16(c16, zero), packed);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), packed);
}

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_avx)
void AvcEncPropagateAmount_Avx(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                               const uint16_t* scale, const float* factor, int len) {
  // The tail goes through the pass too, so the clearing of the upper halves waits until the whole
  // run is over.
  PropagateRun<8>(dst, incoming, intra, inter, scale, *factor, len, &Propagate8<false>);
  _mm256_zeroupper();
}
#endif
#if defined(OVX_SIMD_ISA_avx2)
void AvcEncPropagateAmount_Avx2(int16_t* dst, const uint16_t* incoming, const uint16_t* intra, const uint16_t* inter,
                                const uint16_t* scale, const float* factor, int len) {
  // Only this pass uses FMA instructions, which Propagate8 enables for itself by its target
  // attribute.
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
  constexpr __mmask16 kAll = 0xFFFF;
  const __m256i c16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(intra));
  const __m256i m16 =
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(inter)), _mm256_set1_epi16(0x3FFF));
  // Unsigned widening, so costs of 0x8000 and above stay positive.
  const auto widen = [](__m256i v) { return _mm512_maskz_cvtepi32_ps(kAll, _mm512_maskz_cvtepu16_epi32(kAll, v)); };
  const __m512 d = widen(c16), num = widen(_mm256_subs_epu16(c16, m16));
  // Dividing by an intra cost of 0 raises no floating-point exception under this rounding
  // argument; what it yields is discarded by the live mask below.
  const __m512 q =
      _mm512_maskz_div_round_ps(kAll, widen(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(incoming))), d,
                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // scale * f + incoming / intra, then times the saving: the formula of the other passes with
  // intra divided out first. With 50, 100, an inter cost of 40, scale 256 and f = 1/256 it is (1 +
  // 0.5) * 60 = 90. As the division is not an estimate, low bits may differ from the narrower
  // kernels.
  const __m512 a = _mm512_mul_ps(
      _mm512_fmadd_ps(widen(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(scale))), _mm512_set1_ps(f), q), num);
  const __mmask16 live = _mm256_cmpneq_epi16_mask(c16, _mm256_setzero_si256());
  // Lanes of intra cost 0 are cleared in the conversion itself, so no separate mask step follows.
  const __m512i r = _mm512_maskz_cvtps_epi32(live, a);
  // Narrows with signed saturation, the same cap of 32767 as the pack in the narrower passes.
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
  // mv_lo and mv_hi keep the raw vectors of blocks 0..3 and 4..7, x in the low word of each 32-bit
  // lane and y in the high one. The other three hold one 16-bit lane per block.
  __m128i mv_lo, mv_hi, fx, fy, a;
};
inline SplitInputs LoadSplit(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs, __m128i w512) {
  SplitInputs in;
  in.mv_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mvs));
  in.mv_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mvs + 8));
  const __m128i low5 = _mm_set1_epi32(31);
  // Masking the whole 32-bit lane with 31 also removes the y word. For negative vectors the low
  // five bits are still the right fraction: x = -5 gives 27, which goes with the floor of -1 that
  // the position shift yields.
  in.fx = _mm_packs_epi32(_mm_and_si128(in.mv_lo, low5), _mm_and_si128(in.mv_hi, low5));
  in.fy = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(in.mv_lo, 16), low5),
                          _mm_and_si128(_mm_srli_epi32(in.mv_hi, 16), low5));
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(amounts));
  const __m128i flags = _mm_set1_epi16(static_cast<int16_t>(0xC000));
  // Both top bits of the cost word must be set for a block to count as bi-predicted; one alone
  // does not, which is why the masked word is compared with the flags and not with zero.
  const __m128i bi =
      _mm_cmpeq_epi16(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(costs)), flags), flags);
  // With w512 = w << 9 the rounding multiply is (a * w + 32) >> 6: an amount of 100 with w = 32
  // gives 50. SSE2-style and/andnot picks that value or the untouched amount per lane.
  in.a = _mm_or_si128(_mm_and_si128(bi, _mm_mulhrs_epi16(a, w512)), _mm_andnot_si128(bi, a));
  return in;
}

// 32 times the four bilinear weights; 32 * W00 of a whole-block vector wraps to -32768, and the share's sign
// step below turns the -a that it gives back into a.
struct SplitWeights {
  // Named by row, then column, of the 2x2 blocks that a displaced block overlaps: w01 is the right
  // neighbour in the upper row, w10 the left one in the lower row.
  __m128i w00, w01, w10, w11;
};
inline SplitWeights Weights(__m128i fx, __m128i fy) {
  // The factor of 32 is put into the y terms once, before the products. It brings the weights,
  // which add up to 1024, to the 32768 that mulhrs divides by.
  const __m128i fy32 = _mm_slli_epi16(fy, 5);
  const __m128i cx = _mm_sub_epi16(_mm_set1_epi16(32), fx), cy32 = _mm_sub_epi16(_mm_set1_epi16(1024), fy32);
  // For fx = 8 and fy = 16 the weights before scaling are 384, 128, 384 and 128. An amount of 100
  // is then split into 38, 13, 38 and 13; the shares are rounded one by one, so their sum can miss
  // the amount slightly. Apart from w00 at fx = fy = 0, no product exceeds 31744.
  return {_mm_mullo_epi16(cx, cy32), _mm_mullo_epi16(fx, cy32), _mm_mullo_epi16(cx, fy32), _mm_mullo_epi16(fx, fy32)};
}

// One group into its record, by 128-bit vectors.
[[maybe_unused]] inline void SplitGroup128(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs,
                                           AvcEncPropagateSplitGroup* out, __m128i w512, __m128i base) {
  const SplitInputs in = LoadSplit(mvs, amounts, costs, w512);
  auto* pos = reinterpret_cast<__m128i*>(out->position);
  // The arithmetic shift takes the whole-block part of the vector, rounding towards minus
  // infinity, and base adds the block's own column and row.
  _mm_storeu_si128(pos, _mm_add_epi16(_mm_srai_epi16(in.mv_lo, 5), base));
  // Adding 4 to a 32-bit lane changes only its x word, so this covers columns first + 4 to first +
  // 7 in the same row.
  _mm_storeu_si128(pos + 1, _mm_add_epi16(_mm_srai_epi16(in.mv_hi, 5), _mm_add_epi16(base, _mm_set1_epi32(4))));
  const SplitWeights w = Weights(in.fx, in.fy);
  // For a block without fraction w00 is -32768 and mulhrs returns -a; the sign step negates it
  // again. For positive weights it changes nothing, and w00 is never zero because fx and fy stop
  // at 31. The other weights cannot wrap and go without it.
  const __m128i s00 = _mm_sign_epi16(_mm_mulhrs_epi16(in.a, w.w00), w.w00);
  const __m128i s01 = _mm_mulhrs_epi16(in.a, w.w01), s10 = _mm_mulhrs_epi16(in.a, w.w10);
  const __m128i s11 = _mm_mulhrs_epi16(in.a, w.w11);
  auto* up = reinterpret_cast<__m128i*>(out->upper);
  auto* low = reinterpret_cast<__m128i*>(out->lower);
  // Interleaving puts the left and right shares of a block side by side, so entry k of upper and
  // lower lines up with entry k of position.
  _mm_storeu_si128(up, _mm_unpacklo_epi16(s00, s01));
  _mm_storeu_si128(up + 1, _mm_unpackhi_epi16(s00, s01));
  _mm_storeu_si128(low, _mm_unpacklo_epi16(s10, s11));
  _mm_storeu_si128(low + 1, _mm_unpackhi_epi16(s10, s11));
}

// Whole groups, then the last len mod 8 blocks through a padded copy, of which only those blocks' entries go out.
template <class Group>
void SplitRun(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs, AvcEncPropagateSplitGroup* out, int w,
              int row, int len, const Group& group) {
  // Holds w on the scale LoadSplit expects. w has to stay below 64: 64 << 9 is 32768 and would
  // turn negative in a signed word.
  const __m128i w512 = _mm_set1_epi16(static_cast<int16_t>(w << 9));
  int i = 0;
  // Vectors come as two words per block, results as one record per eight blocks, hence 2 * i and i
  // / 8. out needs a record for a started group as well: len = 10 uses two.
  for (; i + 8 <= len; i += 8) group(mvs + 2 * i, amounts + i, costs + i, out + i / 8, w512, i, row);
  const int rest = len - i;
  if (rest <= 0) return;
  int16_t mv[16] = {}, a[8] = {};
  uint16_t c[8] = {};
  for (int k = 0; k < rest; ++k) {
    mv[2 * k] = mvs[2 * (i + k)];
    mv[2 * k + 1] = mvs[2 * (i + k) + 1];
    a[k] = amounts[i + k];
    c[k] = costs[i + k];
  }
  alignas(32) AvcEncPropagateSplitGroup g;
  // The true column i is handed over although the inputs are a copy, so the positions of the tail
  // are those of the real blocks.
  group(mv, a, c, &g, w512, i, row);
  // Entries past the last block keep whatever the record held before; readers must go by len.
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
  // For first = 8 and row = 3 the vector is 8, 3, 9, 3, 10, 3, 11, 3, the same order as the motion
  // vectors it is added to. Columns and rows are cut to 16 bits.
  const auto x = [first](int k) { return static_cast<int16_t>(first + k); };
  const auto y = static_cast<int16_t>(row);
  return _mm_setr_epi16(x(0), y, x(1), y, x(2), y, x(3), y);
}

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx)
namespace {
void Split128(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs, AvcEncPropagateSplitGroup* out,
              __m128i w512, int first, int row) {
  // Gives the 128-bit body the signature SplitRun calls; the base vector is made afresh for each
  // group from its first column.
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
  // Only 128-bit vectors are used on this path, so the upper register halves need no clearing at
  // the end, unlike in the AVX2 entry.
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
  // The vectors are loaded again as one 32-byte unit for the positions; LoadSplit's two halves
  // serve only the fractions.
  const __m256i mv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mvs));
  const __m128i base = SplitBase(first, row);
  const __m256i base8 = _mm256_setr_m128i(base, _mm_add_epi16(base, _mm_set1_epi32(4)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->position), _mm256_add_epi16(_mm256_srai_epi16(mv, 5), base8));
  const SplitWeights w = Weights(in.fx, in.fy);
  const __m256i a = _mm256_broadcastsi128_si256(in.a);
  const __m256i diag = _mm256_setr_m128i(w.w00, w.w11), cross = _mm256_setr_m128i(w.w01, w.w10);
  // The sign step is needed for W00 in the lower half only. For W11 in the upper half it is
  // harmless: that weight is positive, or zero when the share is zero already.
  const __m256i sd = _mm256_sign_epi16(_mm256_mulhrs_epi16(a, diag), diag);
  const __m256i sc = _mm256_mulhrs_epi16(a, cross);
  // (S00, S01) pairs from the low halves, (S10, S11) from the high halves.
  const __m256i lo = _mm256_unpacklo_epi16(sd, _mm256_permute2x128_si256(sc, sc, 0x00));
  // sc holds S01 below and S10 above. Copying its low half into both halves lines S01 up with S00
  // in the low half, where the 256-bit unpack can pair them; the upper half of the result is not
  // used.
  const __m256i hi = _mm256_unpackhi_epi16(sd, _mm256_permute2x128_si256(sc, sc, 0x00));
  // The mirror step for the lower row: S10 is copied into both halves so that it meets S11, which
  // is in the upper half of sd.
  const __m256i s10 = _mm256_permute2x128_si256(sc, sc, 0x11);
  const __m256i lo2 = _mm256_unpacklo_epi16(s10, sd), hi2 = _mm256_unpackhi_epi16(s10, sd);
  auto* up = reinterpret_cast<__m128i*>(out->upper);
  auto* low = reinterpret_cast<__m128i*>(out->lower);
  _mm_storeu_si128(up, _mm256_castsi256_si128(lo));
  _mm_storeu_si128(up + 1, _mm256_castsi256_si128(hi));
  // The wanted pairs are in the upper halves this time, since S11 lies there; the low halves pair
  // S10 with S00 and are dropped.
  _mm_storeu_si128(low, _mm256_extracti128_si256(lo2, 1));
  _mm_storeu_si128(low + 1, _mm256_extracti128_si256(hi2, 1));
}

}  // namespace

void AvcEncPropagateSplit_Avx2(const int16_t* mvs, const int16_t* amounts, const uint16_t* costs,
                               AvcEncPropagateSplitGroup* out, int w, int row, int len) {
  // The padded tail copy is 32 bytes of vectors, just what the 256-bit load in Split256 reads.
  SplitRun(mvs, amounts, costs, out, w, row, len, &Split256);
  _mm256_zeroupper();
}
#endif

#if defined(OVX_SIMD_ISA_sse2)
namespace {

// U (even bytes) and V (odd bytes) of 8 pairs as 16-bit lanes.
inline void SplitPairs(__m128i bytes, __m128i& u, __m128i& v) {
  // Clearing or shifting out the other byte leaves zero-extended samples, ready for 16-bit
  // products without an unpack.
  u = _mm_and_si128(bytes, _mm_set1_epi16(0x00FF));
  v = _mm_srli_epi16(bytes, 8);
}

// One source row's horizontal sums (8 - dx) p_k + dx p_(k+1) for U and V, 8 columns (4 or 2 used); the row's
// pairs 0..8 come from 16 bytes at the row and, for 8 columns, 8 more at byte 16.
template <int kCols>
void ChromaRowSums(const uint8_t* row, __m128i wx0, __m128i wx1, __m128i& hu, __m128i& hv) {
  // Sixteen bytes are read even for 4 columns, which use only pairs 0..4, so the rest must be
  // readable.
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  __m128i next = _mm_srli_si128(lo, 2);
  // Shifting by one pair leaves the last lane empty. Bytes 16 and 17, pair 8, are moved up to
  // bytes 14 and 15 to fill it; without them column 7 would have no right neighbour.
  if constexpr (kCols == 8) next = _mm_or_si128(next, _mm_slli_si128(Load8(row + 16), 14));
  __m128i u0, v0, u1, v1;
  SplitPairs(lo, u0, v0);
  SplitPairs(next, u1, v1);
  // The two weights add up to 8, so a sum is at most 2040.
  hu = _mm_add_epi16(_mm_mullo_epi16(u0, wx0), _mm_mullo_epi16(u1, wx1));
  hv = _mm_add_epi16(_mm_mullo_epi16(v0, wx0), _mm_mullo_epi16(v1, wx1));
}

template <int kCols>
void ChromaSse2(uint8_t* du, uint8_t* dv, int ds, const uint8_t* s, int ss, int dx, int dy, int h) {
  const __m128i wx0 = _mm_set1_epi16(static_cast<int16_t>(8 - dx)), wx1 = _mm_set1_epi16(static_cast<int16_t>(dx));
  const __m128i wy0 = _mm_set1_epi16(static_cast<int16_t>(8 - dy)), wy1 = _mm_set1_epi16(static_cast<int16_t>(dy));
  // Half of 64, the product of both directions' weight totals, so the shift by 6 rounds to
  // nearest.
  const __m128i bias = _mm_set1_epi16(32);
  // The 2-wide path reads 8 bytes a row: widen them alone, so that nothing past them is loaded.
  const auto sums = [&](const uint8_t* row, __m128i& hu, __m128i& hv) {
    if constexpr (kCols == 2) {
      const __m128i lo = Load8(row);
      __m128i u0, v0, u1, v1;
      SplitPairs(lo, u0, v0);
      // After the shift only pairs 1..3 remain, enough for the two columns used.
      SplitPairs(_mm_srli_si128(lo, 2), u1, v1);
      hu = _mm_add_epi16(_mm_mullo_epi16(u0, wx0), _mm_mullo_epi16(u1, wx1));
      hv = _mm_add_epi16(_mm_mullo_epi16(v0, wx0), _mm_mullo_epi16(v1, wx1));
    } else {
      ChromaRowSums<kCols>(row, wx0, wx1, hu, hv);
    }
  };
  __m128i uu, uv;
  // The first row is filtered before the loop because an output row needs the row below it as
  // well: h output rows read h + 1 source rows.
  sums(s, uu, uv);
  do {
    s += ss;
    __m128i lu, lv;
    sums(s, lu, lv);
    const auto out = [&](__m128i up, __m128i low) {
      // Samples 10, 20 over 30, 40 at dx = dy = 4 have row sums 120 and 280; 480 + 1120 + 32 =
      // 1632, and 1632 >> 6 = 25. The largest total, 255 * 64 + 32 = 16352, fits 16 bits.
      const __m128i v =
          _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(up, wy0), _mm_mullo_epi16(low, wy1)), bias), 6);
      return _mm_packus_epi16(v, v);
    };
    const __m128i ru = out(uu, lu), rv = out(uv, lv);
    if constexpr (kCols == 8) {
      Store8(du, ru);
      Store8(dv, rv);
    } else if constexpr (kCols == 4) {
      Store4(du, ru);
      Store4(dv, rv);
    } else {
      // Two columns are taken as the low 16 bits of the vector and copied by memcpy, so that
      // exactly 2 bytes of each plane are written.
      const auto u2 = static_cast<uint16_t>(_mm_cvtsi128_si32(ru)), v2 = static_cast<uint16_t>(_mm_cvtsi128_si32(rv));
      std::memcpy(du, &u2, 2);
      std::memcpy(dv, &v2, 2);
    }
    // The lower row's sums become the next pass's upper ones, so a source row is filtered
    // horizontally once. One row a pass allows odd heights, but h must be at least 1.
    uu = lu;
    uv = lv;
    du += ds;
    dv += ds;
  } while (--h > 0);
}

}  // namespace

void AvcEncMcChromaUv_Sse2(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src, int src_stride, int mvx,
                           int mvy, int width, int height) {
  // The vector is in eighths of a sample. The shift floors it, and the fraction mvx & 7 is counted
  // from there: -3 becomes column -1 plus 5/8. The column is doubled because U and V alternate in
  // src.
  const uint8_t* s = src + (mvy >> 3) * src_stride + 2 * (mvx >> 3);
  // Widths below 4 are filtered as 2 columns, and widths other than 4 above that as 8.
  if (width < 4)
    ChromaSse2<2>(dst_u, dst_v, dst_stride, s, src_stride, mvx & 7, mvy & 7, height);
  else if (width == 4)
    ChromaSse2<4>(dst_u, dst_v, dst_stride, s, src_stride, mvx & 7, mvy & 7, height);
  else
    ChromaSse2<8>(dst_u, dst_v, dst_stride, s, src_stride, mvx & 7, mvy & 7, height);
}
#endif

#if defined(OVX_SIMD_ISA_ssse3) || defined(OVX_SIMD_ISA_avx) || defined(OVX_SIMD_ISA_avx2)
namespace {

// Puts each sample next to its right neighbour, four U pairs below and four V pairs above, as
// maddubs wants them. Bytes 0..9 are used, so the indices can be raised by up to 6 and still stay
// inside 16 loaded bytes.
inline __m128i PairShuffle() { return _mm_setr_epi8(0, 2, 2, 4, 4, 6, 6, 8, 1, 3, 3, 5, 5, 7, 7, 9); }

// The byte weights (A, B) of the upper row and (C, D) of the lower row in every 16-bit lane.
inline void ChromaWeights(int dx, int dy, __m128i& top, __m128i& bottom) {
  // As a little-endian word this is the byte 8 - dx followed by the byte dx, because 255 * dx + 8
  // = 256 * dx + (8 - dx). Multiplying by the row weight scales both bytes without a carry: dx =
  // 3, dy = 2 gives 773 * 6 = 4638 = 0x121E, that is 30 and 18. No byte exceeds 64, so maddubs can
  // read them as signed.
  const int k = 255 * dx + 8;
  top = _mm_set1_epi16(static_cast<int16_t>((8 - dy) * k));
  bottom = _mm_set1_epi16(static_cast<int16_t>(dy * k));
}

// Four columns of U and V of one output row from the shuffled pairs of its upper and lower source rows.
[[maybe_unused]] inline __m128i ChromaCols4(__m128i up, __m128i low, __m128i top, __m128i bottom) {
  // The samples must be the first operand, which maddubs reads as unsigned; the second is signed.
  // The total is at most 255 * 64 = 16320, so neither saturation nor wrap occurs.
  const __m128i v = _mm_add_epi16(_mm_maddubs_epi16(up, top), _mm_maddubs_epi16(low, bottom));
  // Multiplying by 512 with rounding is (v + 32) >> 6, the same rounding as in ChromaSse2, done in
  // one instruction.
  return _mm_mulhrs_epi16(v, _mm_set1_epi16(512));
}

// kAligned: every load from the address rounded down to 8 bytes, the shuffle raised by the offset.
template <bool kAligned>
void ChromaShuffle(uint8_t* du, uint8_t* dv, int ds, const uint8_t* s, int ss, int dx, int dy, int width, int h) {
  __m128i top, bottom;
  ChromaWeights(dx, dy, top, bottom);
  __m128i shuffle = PairShuffle();
  const uint8_t* base = s;
  if constexpr (kAligned) {
    // U starts at an even address in this form, so the offset is 0, 2, 4 or 6 and half of it picks
    // the table row.
    const int offset = static_cast<int>(reinterpret_cast<uintptr_t>(s) & 7);
    const __m128i adjust = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(AvcEncMcChromaUvAdjTab[offset / 2]));
    // The eight adjustments are doubled, since the V half of the shuffle needs the same ones as
    // the U half.
    shuffle = _mm_add_epi8(shuffle, _mm_unpacklo_epi64(adjust, adjust));
    // Later rows are reached by adding the stride to this base. A stride that is not a multiple of
    // 8 still gives the right samples, as the shuffle restores the offset, but loses the aligned
    // addresses.
    base = s - offset;
  }
  const auto load = [&](const uint8_t* p) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), shuffle);
  };
  // Four columns are stored on this path even for width 2, so the output rows need room for 4
  // bytes, unlike with the SSE2 kernel.
  if (width <= 4) {
    __m128i r0 = load(base);
    do {
      // Two output rows need three source rows, of which the last is kept for the next pass.
      // height must therefore be even.
      const __m128i r1 = load(base + ss), r2 = load(base + 2 * ss);
      const __m128i a = ChromaCols4(r0, r1, top, bottom), b = ChromaCols4(r1, r2, top, bottom);
      const __m128i packed = _mm_packus_epi16(a, b);  // row r U, row r V, row r + 1 U, row r + 1 V
      Store4(du, packed);
      Store4(dv, _mm_srli_si128(packed, 4));
      Store4(du + ds, _mm_srli_si128(packed, 8));
      Store4(dv + ds, _mm_srli_si128(packed, 12));
      r0 = r2;
      base += 2 * ss;
      du += 2 * ds;
      dv += 2 * ds;
      h -= 2;
    } while (h > 0);
    return;
  }
  // The eight columns are made of two overlapping halves: pairs 0..4 at base and pairs 4..8 at
  // base + 8, pair 4 being the right neighbour of column 3 and also column 4 itself.
  __m128i u0 = load(base), u1 = load(base + 8);
  do {
    for (int row = 0; row < 2; ++row) {
      // Stepped before the load, so that l0 and l1 are the row below u0 and u1.
      base += ss;
      const __m128i l0 = load(base), l1 = load(base + 8);
      // The pack leaves U0-3, V0-3, U4-7, V4-7; swapping the two middle quarters collects each
      // plane for one 8-byte store.
      const __m128i packed = _mm_packus_epi16(ChromaCols4(u0, l0, top, bottom), ChromaCols4(u1, l1, top, bottom));
      const __m128i ordered = _mm_shuffle_epi32(packed, 0xD8);  // U0..U7, V0..V7
      Store8(du, ordered);
      Store8(dv, _mm_srli_si128(ordered, 8));
      u0 = l0;
      u1 = l1;
      du += ds;
      dv += ds;
    }
    h -= 2;
  } while (h > 0);
}

}  // namespace
#endif

#if defined(OVX_SIMD_ISA_ssse3)
void AvcEncMcChromaUv_Ssse3(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src, int src_stride, int mvx,
                            int mvy, int width, int height) {
  // The split into whole and eighth parts is the one of the SSE2 entry, and the arithmetic gives
  // the same samples for widths 4 and 8.
  ChromaShuffle<false>(dst_u, dst_v, dst_stride, src + (mvy >> 3) * src_stride + 2 * (mvx >> 3), src_stride, mvx & 7,
                       mvy & 7, width, height);
}
void AvcEncMcChromaUvAlign8_Ssse3(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src, int src_stride,
                                  int mvx, int mvy, int width, int height) {
  // Differs from the unaligned form in how bytes are fetched, not in the result; up to 6 bytes
  // before the block are read.
  ChromaShuffle<true>(dst_u, dst_v, dst_stride, src + (mvy >> 3) * src_stride + 2 * (mvx >> 3), src_stride, mvx & 7,
                      mvy & 7, width, height);
}
#endif
#if defined(OVX_SIMD_ISA_avx)
void AvcEncMcChromaUv_Avx(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src, int src_stride, int mvx,
                          int mvy, int width, int height) {
  // The shared body has no 256-bit vectors, so nothing has to be cleared on return.
  ChromaShuffle<false>(dst_u, dst_v, dst_stride, src + (mvy >> 3) * src_stride + 2 * (mvx >> 3), src_stride, mvx & 7,
                       mvy & 7, width, height);
}
#endif

#if defined(OVX_SIMD_ISA_avx2)
void AvcEncMcChromaUv_Avx2(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src, int src_stride, int mvx,
                           int mvy, int width, int height) {
  const uint8_t* s = src + (mvy >> 3) * src_stride + 2 * (mvx >> 3);
  __m128i top128, bottom128;
  ChromaWeights(mvx & 7, mvy & 7, top128, bottom128);
  // The weights are repeated in both halves because the halves hold either two rows or two groups
  // of columns, which share the same fractions.
  const __m256i top = _mm256_broadcastsi128_si256(top128), bottom = _mm256_broadcastsi128_si256(bottom128);
  const __m256i shuffle = _mm256_broadcastsi128_si256(PairShuffle()), round = _mm256_set1_epi16(512);
  // Loads a into the low half and b into the high one and orders the pairs of each; the shuffle
  // cannot reach across the halves, so both need 16 bytes of their own.
  const auto rows = [&](const uint8_t* a, const uint8_t* b) {
    return _mm256_shuffle_epi8(_mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))),
                               shuffle);
  };
  const auto filter = [&](__m256i up, __m256i low) {
    return _mm256_mulhrs_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(up, top), _mm256_maddubs_epi16(low, bottom)),
                               round);
  };
  if (width <= 4) {
    do {
      // The low half filters rows r and r + 1, the high half rows r + 1 and r + 2, giving two
      // output rows at once. The middle row is loaded twice, and height must be even.
      const __m256i v = filter(rows(s, s + src_stride), rows(s + src_stride, s + 2 * src_stride));
      const __m256i packed = _mm256_packus_epi16(v, v);
      const __m128i r0 = _mm256_castsi256_si128(packed), r1 = _mm256_extracti128_si256(packed, 1);
      // In each half of packed, bytes 0..3 are U and 4..7 V of that row. Four columns are written
      // even when width is 2.
      Store4(dst_u, r0);
      Store4(dst_v, _mm_srli_si128(r0, 4));
      Store4(dst_u + dst_stride, r1);
      Store4(dst_v + dst_stride, _mm_srli_si128(r1, 4));
      s += 2 * src_stride;
      dst_u += 2 * dst_stride;
      dst_v += 2 * dst_stride;
      height -= 2;
    } while (height > 0);
  } else {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Here the halves are columns 0..3 and 4..7 of a single row. The first row is prepared before
    // the loop and later rows are handed on through up.
    __m256i up = rows(s, s + 8);
    do {
      for (int row = 0; row < 2; ++row) {
        s += src_stride;
        const __m256i low = rows(s, s + 8);
        const __m256i v = filter(up, low);
        // Low half U0-3 V0-3, high half U4-7 V4-7: the lane order puts U0..U7 before V0..V7.
        const __m256i ordered = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(v, v), order);
        const __m128i lo = _mm256_castsi256_si128(ordered);
        Store8(dst_u, lo);
        Store8(dst_v, _mm_srli_si128(lo, 8));
        up = low;
        dst_u += dst_stride;
        dst_v += dst_stride;
      }
      height -= 2;
    } while (height > 0);
  }
  _mm256_zeroupper();
}
#endif

#if defined(OVX_SIMD_ISA_ssse3)
void AvcEncPackQ8Be_Ssse3(uint8_t* dst, const float* src, int count) {
  const __m128 scale = _mm_set1_ps(256.0f);
  int i = 0;
  // Fewer than 8 elements skip the vector body, and the aligned accesses with it. Otherwise src
  // and dst must both be on 16-byte boundaries.
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_cvttps_epi32(_mm_mul_ps(_mm_load_ps(src + i), scale));
    const __m128i b = _mm_cvttps_epi32(_mm_mul_ps(_mm_load_ps(src + i + 4), scale));
    // The saturation must come before the byte swap, while the lanes still hold native numbers. a
    // supplies elements 0..3 and b 4..7, so the order is kept.
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_shuffle_epi8(_mm_packs_epi32(a, b), SwapBytes()));
  }
  for (; i < count; ++i) PackOne(dst + 2 * i, src[i]);
}

void AvcEncUnpackQ8Be_Ssse3(float* dst, const uint8_t* src, int count) {
  const __m128 scale = _mm_set1_ps(0.00390625f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
    // The shuffle leaves each value times 65536, and the arithmetic shift brings it back down with
    // its sign.
    const __m128i lo = _mm_srai_epi32(_mm_shuffle_epi8(v, ToUpperLow()), 16);
    const __m128i hi = _mm_srai_epi32(_mm_shuffle_epi8(v, ToUpperHigh()), 16);
    _mm_store_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
    _mm_store_ps(dst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
  }
  // Picks up at the first element the groups of 8 did not reach; a count of zero or less writes
  // nothing.
  for (; i < count; ++i) dst[i] = UnpackOne(src + 2 * i);
}
#endif

#if defined(OVX_SIMD_ISA_avx2)
void AvcEncPackQ8Be_Avx2(uint8_t* dst, const float* src, int count) {
  const __m256 scale = _mm256_set1_ps(256.0f);
  const __m256i swap = _mm256_broadcastsi128_si256(SwapBytes());
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    // src may have any alignment here, unlike in the SSSE3 kernel, while the store below needs dst
    // on a 32-byte boundary.
    const __m256i a = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_loadu_ps(src + i), scale));
    const __m256i b = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_loadu_ps(src + i + 8), scale));
    // The pack interleaves the 128-bit halves: quarters 0, 2, 1, 3 restore element order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(_mm256_packs_epi32(a, b), swap), 0xD8);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + 2 * i), packed);
  }
  // Up to 15 elements can be left for the scalar loop, as there is no step of 8 in between.
  for (; i < count; ++i) PackOne(dst + 2 * i, src[i]);
  _mm256_zeroupper();
}

void AvcEncUnpackQ8Be_Avx2(float* dst, const uint8_t* src, int count) {
  const __m256 scale = _mm256_set1_ps(0.00390625f);
  // The lower half picks elements 0..3 and the upper half 4..7. Both choose from the same 16
  // bytes, which is why the source is repeated in the two halves before the shuffle.
  const __m256i spread = _mm256_setr_m128i(ToUpperLow(), ToUpperHigh());
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    // Sixteen elements are handled as two runs of 8, because 16 source bytes widen to a full
    // 256-bit vector of floats.
    for (int h = 0; h < 2; ++h) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * (i + 8 * h)));
      const __m256i q = _mm256_srai_epi32(_mm256_shuffle_epi8(_mm256_broadcastsi128_si256(v), spread), 16);
      // dst must be 32-byte aligned once count reaches 16; src is read unaligned.
      _mm256_store_ps(dst + i + 8 * h, _mm256_mul_ps(_mm256_cvtepi32_ps(q), scale));
    }
  }
  for (; i < count; ++i) dst[i] = UnpackOne(src + 2 * i);
  _mm256_zeroupper();
}
#endif

}  // namespace ovx_h264e::OVX_SIMD_NS
