// The decoder's spare kernels: chroma motion compensation averaged into the destination (the put kernels'
// body with an averaging writer), 16x16 DC fills of a 32-byte-stride block, inverse transforms with add and
// their block loops, and luma deblocking (the installed kernels under the variants' names). The MMX forms work
// on the low half of an SSE2 register; the 3DNow! forms are the same bodies whose final average runs on an MMX
// register with pavgusb.
#include <emmintrin.h>
#if defined(OVX_SIMD_ISA_amd3dnow)
#include <mm3dnow.h>
#endif

#include <cstring>

#include "h264_common/inverse_transform_lanes.h"
#include "h264_decoder/kernels/chroma_mc_simd.h"
#include "h264_decoder/kernels/deblock_luma_simd.h"
#include "h264_decoder/kernels/simd_util.h"
#include "h264_decoder/spare/spare_kernels.h"

namespace ovx_h264d::OVX_SIMD_NS {
namespace {

[[maybe_unused]] inline __m128i Set16(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }

// The writers of the averaging forms: the prediction averaged into the destination rounding up, and what a
// kernel does before it returns.
struct AvgB {
  template <int W>
  static void Write(uint8_t* p, __m128i v) {
    StoreChromaRow<W>(p, _mm_avg_epu8(LoadChromaRow<W>(p), v));
  }
  static void Done() {}
};
#if defined(OVX_SIMD_ISA_amd3dnow)
struct AvgUsb {
  template <int W>
  static void Write(uint8_t* p, __m128i v) {
    const __m64 avg = _m_pavgusb(_mm_movepi64_pi64(LoadChromaRow<W>(p)), _mm_movepi64_pi64(v));
    StoreChromaRow<W>(p, _mm_movpi64_epi64(avg));
  }
  static void Done() { _m_femms(); }
};
#endif

// The bias before the shift by 6 for a flavour and fraction pair. On the one-dimensional paths the sums carry
// weights of 8 f in place of f, and (8 S + R) >> 6 equals (S + R / 8) >> 3 for each of the biases 0, 16, 28
// and 32, so the one- and two-dimensional tables agree there.
template <ChromaRounding R>
int Bias(int x, int y) {
  // The tables' index from the raw fractions.
  const int index = (x + 4 * (y & 6)) >> 1;
  return R == kChromaRoundStd ? 32 : R == kChromaRoundLow ? 28 : AvcDecChromaRndTab2D[index][0];
}

// The decoder's put body of the width, averaging: eight columns as its two strips of four.
template <int W, ChromaRounding R, class A>
void ChromaAvg(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y) {
  if constexpr (W == 8)
    ChromaMc8Strips<A>(dst, stride, src, stride, h, x, y, Bias<R>(x, y));
  else
    ChromaMcBody<W, A>(dst, stride, src, stride, h, x, y, Bias<R>(x, y));
  A::Done();
}

}  // namespace

// The forms both sets have, on the set's final average.
#define H264D_CHROMA_AVG_FORM(name, body) \
  void name(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y) { body(dst, src, stride, h, x, y); }
#define H264D_CHROMA_AVG_FORMS(suffix, A)                                                       \
  H264D_CHROMA_AVG_FORM(AvcDecMcChromaAvgW8_##suffix, (ChromaAvg<8, kChromaRoundStd, A>))       \
  H264D_CHROMA_AVG_FORM(AvcDecMcChromaAvgLowRndW8_##suffix, (ChromaAvg<8, kChromaRoundLow, A>)) \
  H264D_CHROMA_AVG_FORM(AvcDecMcChromaAvgTabRndW8_##suffix, (ChromaAvg<8, kChromaRoundTab, A>)) \
  H264D_CHROMA_AVG_FORM(AvcDecMcChromaAvgW4_##suffix, (ChromaAvg<4, kChromaRoundStd, A>))       \
  H264D_CHROMA_AVG_FORM(AvcDecMcChromaAvgTabRndW4_##suffix, (ChromaAvg<4, kChromaRoundTab, A>))

#if defined(OVX_SIMD_ISA_sse2)
H264D_CHROMA_AVG_FORMS(Mmx2, AvgB)
H264D_CHROMA_AVG_FORM(AvcDecMcChromaAvgW2_Mmx2, (ChromaAvg<2, kChromaRoundStd, AvgB>))
#endif
#if defined(OVX_SIMD_ISA_amd3dnow)
H264D_CHROMA_AVG_FORMS(3DNow, AvgUsb)
#endif
#undef H264D_CHROMA_AVG_FORMS
#undef H264D_CHROMA_AVG_FORM

#if defined(OVX_SIMD_ISA_sse2)
namespace {

// T: the 16 samples above as two 8-byte sums added with saturation (MMX) or one 16-byte sum (SSE2).
template <bool kWide>
__m128i SumAbove(const uint8_t* dst) {
  const uint8_t* above = dst - kDcFillStride;
  if constexpr (kWide) {
    const __m128i s = _mm_sad_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(above)), _mm_setzero_si128());
    return _mm_add_epi16(s, _mm_srli_si128(s, 8));
  } else {
    const __m128i zero = _mm_setzero_si128();
    return _mm_adds_epu16(_mm_sad_epu8(Load8(above), zero), _mm_sad_epu8(Load8(above + 8), zero));
  }
}

// The low 16-bit lane of v in every byte, limited to 0..255 as a signed value, over 16 rows of 16.
template <bool kWide>
void FillWith(uint8_t* dst, __m128i v) {
  v = _mm_shufflelo_epi16(v, 0);
  v = _mm_unpacklo_epi64(v, v);
  v = _mm_packus_epi16(v, v);
  for (int r = 0; r < 16; ++r) {
    uint8_t* row = dst + r * kDcFillStride;
    if constexpr (kWide) {
      _mm_store_si128(reinterpret_cast<__m128i*>(row), v);
    } else {
      Store8(row, v);
      Store8(row + 8, v);
    }
  }
}

template <bool kWide>
void DcCore(uint8_t* dst, int32_t sum) {
  const __m128i t = _mm_adds_epu16(SumAbove<kWide>(dst), _mm_cvtsi32_si128(sum & 0xFFFF));
  FillWith<kWide>(dst, _mm_srli_epi16(t, 5));
}
template <bool kWide>
void DcTop(uint8_t* dst) {
  FillWith<kWide>(dst, _mm_srli_epi16(_mm_add_epi16(SumAbove<kWide>(dst), Set16(8)), 4));
}
template <bool kWide>
void DcFill(uint8_t* dst, int32_t value) {
  FillWith<kWide>(dst, _mm_cvtsi32_si128(value));
}

}  // namespace

void AvcDecIntraDcCore16x16_Mmx2(uint8_t* dst, int32_t sum) { DcCore<false>(dst, sum); }
void AvcDecIntraDcTop16x16_Mmx2(uint8_t* dst) { DcTop<false>(dst); }
void AvcDecIntraDcFill16x16_Mmx2(uint8_t* dst, int32_t value) { DcFill<false>(dst, value); }
void AvcDecIntraDcCore16x16_Sse2(uint8_t* dst, int32_t sum) { DcCore<true>(dst, sum); }
void AvcDecIntraDcTop16x16_Sse2(uint8_t* dst) { DcTop<true>(dst); }
void AvcDecIntraDcFill16x16_Sse2(uint8_t* dst, int32_t value) { DcFill<true>(dst, value); }
#endif

#if defined(OVX_SIMD_ISA_sse2)
namespace {

inline __m128i LoadPair(const int16_t* left, const int16_t* right) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(right)));
}

// The 4-point transform across four vectors, lane by lane, 16-bit with wrap-around.
inline void Transform4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  ovx::simd::OVX_SIMD_NS::V128 d0{r0}, d1{r1}, d2{r2}, d3{r3};
  ovx_h264::InverseTransform4Lanes<ovx_h264::Lanes16>(d0, d1, d2, d3);
  r0 = d0.v, r1 = d1.v, r2 = d2.v, r3 = d3.v;
}

// Transposes the 4x4 block in each 64-bit half of the four vectors.
inline void Transpose4x4Pairs(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i u0 = _mm_unpacklo_epi16(r0, r1), u1 = _mm_unpackhi_epi16(r0, r1);
  const __m128i v0 = _mm_unpacklo_epi16(r2, r3), v1 = _mm_unpackhi_epi16(r2, r3);
  const __m128i w0 = _mm_unpacklo_epi32(u0, v0), w1 = _mm_unpackhi_epi32(u0, v0);
  const __m128i w2 = _mm_unpacklo_epi32(u1, v1), w3 = _mm_unpackhi_epi32(u1, v1);
  r0 = _mm_unpacklo_epi64(w0, w2);
  r1 = _mm_unpackhi_epi64(w0, w2);
  r2 = _mm_unpacklo_epi64(w1, w3);
  r3 = _mm_unpackhi_epi64(w1, w3);
}

// The residual rows of the block in the low half (and of a second block in the high half): the horizontal
// pass on the frequency rows as stored, the bias on the vertical DC, the vertical pass after a transpose.
inline void Residuals(const int16_t* left, const int16_t* right, __m128i rows[4]) {
  __m128i r0 = LoadPair(left, right), r1 = LoadPair(left + 4, right + 4);
  __m128i r2 = LoadPair(left + 8, right + 8), r3 = LoadPair(left + 12, right + 12);
  Transform4(r0, r1, r2, r3);
  Transpose4x4Pairs(r0, r1, r2, r3);
  r0 = _mm_add_epi16(r0, Set16(32));
  Transform4(r0, r1, r2, r3);
  rows[0] = _mm_srai_epi16(r0, 6);
  rows[1] = _mm_srai_epi16(r1, 6);
  rows[2] = _mm_srai_epi16(r2, 6);
  rows[3] = _mm_srai_epi16(r3, 6);
}

void IdctAdd4x4(uint8_t* dst, const int16_t* coef, int stride) {
  __m128i rows[4];
  Residuals(coef, coef, rows);
  for (int y = 0; y < 4; ++y) {
    uint8_t* row = dst + y * stride;
    const __m128i sum = _mm_add_epi16(Widen(Load4(row)), rows[y]);
    Store4(row, _mm_packus_epi16(sum, sum));
  }
}

// (c0 + 32) >> 6 as a saturating add of its positive part and subtraction of its negative part.
inline int DcOf(const int16_t* coef) { return (coef[0] + 32) >> 6; }
inline __m128i Positive(int d) { return _mm_set1_epi8(static_cast<char>(d < 0 ? 0 : d > 255 ? 255 : d)); }
inline __m128i Negative(int d) { return Positive(-d); }

template <int W, int H>
void DcAdd(uint8_t* dst, __m128i add, __m128i sub, int stride) {
  for (int y = 0; y < H; ++y) {
    uint8_t* row = dst + y * stride;
    const __m128i v = _mm_subs_epu8(_mm_adds_epu8(W == 4 ? Load4(row) : Load8(row), add), sub);
    if constexpr (W == 4)
      Store4(row, v);
    else
      Store8(row, v);
  }
}

void DcAdd4x4(uint8_t* dst, const int16_t* coef, int stride) {
  const int d = DcOf(coef);
  DcAdd<4, 4>(dst, Positive(d), Negative(d), stride);
}

void AvcDecIdctAdd4x4Pair_Sse2(uint8_t* dst, const int16_t* coef, int stride) {
  __m128i rows[4];
  Residuals(coef, coef + 16, rows);
  for (int y = 0; y < 4; ++y) {
    uint8_t* row = dst + y * stride;
    const __m128i sum = _mm_add_epi16(Widen(Load8(row)), rows[y]);
    Store8(row, _mm_packus_epi16(sum, sum));
  }
}

// Blocks 2k and 2k + 1 side by side: c0 of each for its four columns.
void AvcDecIdctDcAdd4x4Pair_Mmx2(uint8_t* dst, const int16_t* coef, int stride) {
  const int dl = DcOf(coef), dr = DcOf(coef + 16);
  const __m128i add = _mm_unpacklo_epi32(Positive(dl), Positive(dr));
  const __m128i sub = _mm_unpacklo_epi32(Negative(dl), Negative(dr));
  DcAdd<8, 4>(dst, add, sub, stride);
}

// One block under a single-block rule.
template <IdctRule R>
void Block(uint8_t* dst, const int16_t* coef, int stride, int n) {
  if constexpr (R == kIdctPlain) {
    if (n != 0) IdctAdd4x4(dst, coef, stride);
  } else if constexpr (R == kIdctPlainDc) {
    if (n == 1 && coef[0] != 0)
      DcAdd4x4(dst, coef, stride);
    else if (n != 0)
      IdctAdd4x4(dst, coef, stride);
  } else if constexpr (R == kIdctIntra) {
    if (n != 0 || coef[0] != 0) IdctAdd4x4(dst, coef, stride);
  } else {
    if (n != 0)
      IdctAdd4x4(dst, coef, stride);
    else if (coef[0] != 0)
      DcAdd4x4(dst, coef, stride);
  }
}

// One pair under a pair rule; the pair's count is the 16-bit unit of its two adjacent counts.
template <IdctRule R>
void Pair(uint8_t* dst, const int16_t* coef, int stride, const uint8_t* count) {
  uint16_t both;
  std::memcpy(&both, count, 2);
  if (both != 0)
    AvcDecIdctAdd4x4Pair_Sse2(dst, coef, stride);
  else if (R == kIdctPairIntra && (coef[0] | coef[16]) != 0)
    AvcDecIdctDcAdd4x4Pair_Mmx2(dst, coef, stride);
}

template <IdctRule R>
void LumaBlocks(uint8_t* dst, const int32_t* offsets, const int16_t* coef, int stride, const uint8_t* nnz) {
  for (int b = 0; b < 16; ++b) Block<R>(dst + offsets[b], coef + 16 * b, stride, nnz[AvcDecNnzPos[b]]);
}

// The count positions of the even luma blocks, fixed in the pair loops.
constexpr uint8_t kLumaPairCounts[8] = {12, 20, 14, 22, 28, 36, 30, 38};
constexpr uint8_t kChromaPairCounts[2][2] = {{52, 60}, {92, 100}};

template <IdctRule R>
void LumaPairs(uint8_t* dst, const int32_t* offsets, const int16_t* coef, int stride, const uint8_t* nnz) {
  for (int k = 0; k < 8; ++k) Pair<R>(dst + offsets[2 * k], coef + 32 * k, stride, nnz + kLumaPairCounts[k]);
}

void AvcDecIdctAdd4x4ChromaPlane_Mmx(uint8_t* plane, const int32_t* offsets, const int16_t* coef, int stride,
                                     const uint8_t* nnz, int first) {
  for (int b = first; b < first + 4; ++b)
    Block<kIdctIntra>(plane + offsets[b], coef + 16 * (b - first), stride, nnz[AvcDecNnzPos[b]]);
}
void AvcDecIdctAdd4x4ChromaPlane_Mmx2(uint8_t* plane, const int32_t* offsets, const int16_t* coef, int stride,
                                      const uint8_t* nnz, int first) {
  for (int b = first; b < first + 4; ++b)
    Block<kIdctIntraDc>(plane + offsets[b], coef + 16 * (b - first), stride, nnz[AvcDecNnzPos[b]]);
}

// The 8-point transform across eight vectors, lane by lane, 16-bit with wrap-around.
inline void Transform8(__m128i x[8]) {
  ovx::simd::OVX_SIMD_NS::V128 d[8];
  for (int i = 0; i < 8; ++i) d[i] = {x[i]};
  ovx_h264::InverseTransform8Lanes<ovx_h264::Lanes16>(d);
  for (int i = 0; i < 8; ++i) x[i] = d[i].v;
}

inline void Transpose8x8(__m128i r[8]) {
  __m128i a[8], b[8];
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
    a[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
  }
  for (int i = 0; i < 2; ++i) {
    b[4 * i] = _mm_unpacklo_epi32(a[4 * i], a[4 * i + 2]);
    b[4 * i + 1] = _mm_unpackhi_epi32(a[4 * i], a[4 * i + 2]);
    b[4 * i + 2] = _mm_unpacklo_epi32(a[4 * i + 1], a[4 * i + 3]);
    b[4 * i + 3] = _mm_unpackhi_epi32(a[4 * i + 1], a[4 * i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[2 * i] = _mm_unpacklo_epi64(b[i], b[4 + i]);
    r[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[4 + i]);
  }
}

// The horizontal pass on the frequency rows as stored, the bias on the vertical DC of every column, the
// vertical pass after a transpose; kAligned: the block lies on a 16-byte boundary.
template <bool kAligned>
void IdctAdd8x8(uint8_t* dst, const int16_t* coef, int stride) {
  __m128i r[8];
  for (int u = 0; u < 8; ++u) {
    const auto* p = reinterpret_cast<const __m128i*>(coef + 8 * u);
    r[u] = kAligned ? _mm_load_si128(p) : _mm_loadu_si128(p);
  }
  Transform8(r);
  Transpose8x8(r);
  r[0] = _mm_add_epi16(r[0], Set16(32));
  Transform8(r);
  for (int y = 0; y < 8; ++y) {
    uint8_t* row = dst + y * stride;
    const __m128i sum = _mm_add_epi16(Widen(Load8(row)), _mm_srai_epi16(r[y], 6));
    Store8(row, _mm_packus_epi16(sum, sum));
  }
}

template <IdctRule R, bool kAligned>
void Idct8Blocks(uint8_t* dst, const int32_t* offsets, const int16_t* coef, int stride, const uint8_t* nnz) {
  for (int b = 0; b < 4; ++b) {
    const int n = nnz[AvcDecNnzPos[4 * b]];
    const int16_t* c = coef + 64 * b;
    if (n == 0) continue;
    uint8_t* block = dst + offsets[4 * b];
    if (R == kIdctPlainDc && n == 1 && c[0] != 0) {
      const int d = DcOf(c);
      DcAdd<8, 8>(block, Positive(d), Negative(d), stride);
    } else {
      IdctAdd8x8<kAligned>(block, c, stride);
    }
  }
}

// The inverse Hadamard transform of the 16 levels (four rows of four, repeated in both halves): w[y] holds
// the values of row y, lane x.
void LumaDcHadamard(const int16_t* in, __m128i w[4]) {
  const __m128i r0 = LoadPair(in, in), r1 = LoadPair(in + 4, in + 4);
  const __m128i r2 = LoadPair(in + 8, in + 8), r3 = LoadPair(in + 12, in + 12);
  const auto butterfly = [](__m128i a, __m128i b, __m128i c, __m128i d, __m128i o[4]) {
    const __m128i p = _mm_add_epi16(a, b), q = _mm_sub_epi16(a, b);
    const __m128i r = _mm_add_epi16(c, d), s = _mm_sub_epi16(c, d);
    o[0] = _mm_add_epi16(p, r);
    o[1] = _mm_sub_epi16(p, r);
    o[2] = _mm_sub_epi16(q, s);
    o[3] = _mm_add_epi16(q, s);
  };
  __m128i h[4];
  butterfly(r0, r1, r2, r3, h);
  Transpose4x4Pairs(h[0], h[1], h[2], h[3]);
  butterfly(h[0], h[1], h[2], h[3], w);
}

// (w * factor + 128) >> 8 in 32 bits for factors up to 2^22: with factor = 256 hi + lo it is
// w * hi + ((w * lo + 128) >> 8), each part one multiply-add of (w, 1) pairs; then saturated to 16 bits.
inline __m128i Dequant(__m128i values, __m128i lo_pairs, __m128i hi_pairs) {
  const __m128i with_one = _mm_unpacklo_epi16(values, Set16(1));
  const __m128i low = _mm_srai_epi32(_mm_madd_epi16(with_one, lo_pairs), 8);
  return _mm_add_epi32(_mm_madd_epi16(with_one, hi_pairs), low);
}

// kWide: two rows of four per multiply-add pair and one pack; otherwise one row of four at a time.
template <bool kWide>
void LumaDcDequant(int16_t* out, const int16_t* in, int32_t factor) {
  __m128i w[4];
  LumaDcHadamard(in, w);
  const __m128i lo_pairs = _mm_set1_epi32((128 << 16) | (factor & 255));
  const __m128i hi_pairs = _mm_set1_epi32(factor >> 8);
  alignas(16) int16_t v[16];
  if constexpr (kWide) {
    for (int y = 0; y < 4; y += 2) {
      const __m128i rows = _mm_unpacklo_epi64(w[y], w[y + 1]);
      const __m128i a = Dequant(rows, lo_pairs, hi_pairs),
                    b = Dequant(_mm_unpackhi_epi64(rows, rows), lo_pairs, hi_pairs);
      _mm_store_si128(reinterpret_cast<__m128i*>(v + 4 * y), _mm_packs_epi32(a, b));
    }
  } else {
    for (int y = 0; y < 4; ++y) {
      const __m128i a = Dequant(w[y], lo_pairs, hi_pairs);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(v + 4 * y), _mm_packs_epi32(a, a));
    }
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) out[16 * kAvcDecLumaBlockAt[y][x]] = v[4 * y + x];
}

}  // namespace

// Luma deblocking: the decoder's installed kernels under the names of the variants.
void AvcDecDeblockLumaHorEdgeW8_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  AvcdDeblockLumaHor8x8_Mmx2(pix, stride, alpha, beta, tc0);
}
void AvcDecDeblockLumaHorEdgeW16_Sse2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  AvcdDeblockLumaHor16x8_Sse2(pix, stride, alpha, beta, tc0);
}
void AvcDecDeblockLumaVerEdge_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  AvcdDeblockLumaVer8x16_Mmx2(pix, stride, alpha, beta, tc0);
}
void AvcDecDeblockLumaVerEdge_Sse2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  AvcdDeblockLumaVer8x16_Sse2(pix, stride, alpha, beta, tc0);
}
void AvcDecDeblockLumaBs4HorEdgeW8_Mmx2(uint8_t* pix, int stride, int alpha, int beta) {
  AvcdDeblockLumaHor8x8Intra_Mmx2(pix, stride, alpha, beta);
}
void AvcDecDeblockLumaBs4HorEdgeW16_Sse2(uint8_t* pix, int stride, int alpha, int beta) {
  AvcdDeblockLumaHor16x8Intra_Sse2(pix, stride, alpha, beta);
}
void AvcDecDeblockLumaBs4VerEdge_Mmx2(uint8_t* pix, int stride, int alpha, int beta) {
  AvcdDeblockLumaVer8x16Intra_Mmx2(pix, stride, alpha, beta);
}
void AvcDecDeblockLumaBs4VerEdge_Sse2(uint8_t* pix, int stride, int alpha, int beta) {
  AvcdDeblockLumaVer8x16Intra_Sse2(pix, stride, alpha, beta);
}

void AvcDecIdctAdd8x8_Sse2(uint8_t* dst, int16_t* coef, int stride) { IdctAdd8x8<true>(dst, coef, stride); }
void AvcDecIdctAdd8x8Mb_Mmx(uint8_t* dst, const int32_t* offsets, int16_t* coef, int stride, const uint8_t* nnz) {
  Idct8Blocks<kIdctPlain, false>(dst, offsets, coef, stride, nnz);
}
void AvcDecIdctAdd8x8Mb_Mmx2(uint8_t* dst, const int32_t* offsets, int16_t* coef, int stride, const uint8_t* nnz) {
  Idct8Blocks<kIdctPlainDc, false>(dst, offsets, coef, stride, nnz);
}
void AvcDecIdctAdd8x8Mb_Sse2(uint8_t* dst, const int32_t* offsets, int16_t* coef, int stride, const uint8_t* nnz) {
  Idct8Blocks<kIdctPlainDc, true>(dst, offsets, coef, stride, nnz);
}

void AvcDecLumaDcDequant_Mmx(int16_t* out, const int16_t* in, int32_t factor) { LumaDcDequant<false>(out, in, factor); }
void AvcDecLumaDcDequant_Sse2(int16_t* out, const int16_t* in, int32_t factor) { LumaDcDequant<true>(out, in, factor); }

void AvcDecIdctDcAdd4x4_Mmx2(uint8_t* dst, const int16_t* coef, int stride) { DcAdd4x4(dst, coef, stride); }
void AvcDecIdctDcAdd8x8_Mmx2(uint8_t* dst, const int16_t* coef, int stride) {
  const int d = DcOf(coef);
  DcAdd<8, 8>(dst, Positive(d), Negative(d), stride);
}

void AvcDecIdctAdd4x4Mb_Mmx(uint8_t* dst, const int32_t* offsets, const int16_t* coef, int stride, const uint8_t* nnz) {
  LumaBlocks<kIdctPlain>(dst, offsets, coef, stride, nnz);
}
void AvcDecIdctAdd4x4Mb_Mmx2(uint8_t* dst, const int32_t* offsets, const int16_t* coef, int stride,
                             const uint8_t* nnz) {
  LumaBlocks<kIdctPlainDc>(dst, offsets, coef, stride, nnz);
}
void AvcDecIdctAdd4x4MbIntra_Mmx(uint8_t* dst, const int32_t* offsets, const int16_t* coef, int stride,
                                 const uint8_t* nnz) {
  LumaBlocks<kIdctIntra>(dst, offsets, coef, stride, nnz);
}
void AvcDecIdctAdd4x4MbIntra_Mmx2(uint8_t* dst, const int32_t* offsets, const int16_t* coef, int stride,
                                  const uint8_t* nnz) {
  LumaBlocks<kIdctIntraDc>(dst, offsets, coef, stride, nnz);
}
void AvcDecIdctAdd4x4Mb_Sse2(uint8_t* dst, const int32_t* offsets, const int16_t* coef, int stride,
                             const uint8_t* nnz) {
  LumaPairs<kIdctPairPlain>(dst, offsets, coef, stride, nnz);
}
void AvcDecIdctAdd4x4MbIntra_Sse2(uint8_t* dst, const int32_t* offsets, const int16_t* coef, int stride,
                                  const uint8_t* nnz) {
  LumaPairs<kIdctPairIntra>(dst, offsets, coef, stride, nnz);
}

void AvcDecIdctAdd4x4Chroma_Mmx(uint8_t* const planes[2], const int32_t* offsets, const int16_t* coef, int stride,
                                const uint8_t* nnz) {
  for (int p = 0; p < 2; ++p)
    AvcDecIdctAdd4x4ChromaPlane_Mmx(planes[p], offsets, coef + kAvcDecFirstChromaCoeff[p], stride, nnz,
                                    kAvcDecFirstChromaBlock[p]);
}
void AvcDecIdctAdd4x4Chroma_Mmx2(uint8_t* const planes[2], const int32_t* offsets, const int16_t* coef, int stride,
                                 const uint8_t* nnz) {
  for (int p = 0; p < 2; ++p)
    AvcDecIdctAdd4x4ChromaPlane_Mmx2(planes[p], offsets, coef + kAvcDecFirstChromaCoeff[p], stride, nnz,
                                     kAvcDecFirstChromaBlock[p]);
}
void AvcDecIdctAdd4x4Chroma_Sse2(uint8_t* const planes[2], const int32_t* offsets, const int16_t* coef, int stride,
                                 const uint8_t* nnz) {
  for (int p = 0; p < 2; ++p) {
    const int16_t* c = coef + kAvcDecFirstChromaCoeff[p];
    const int first = kAvcDecFirstChromaBlock[p];
    for (int k = 0; k < 2; ++k)
      Pair<kIdctPairIntra>(planes[p] + offsets[first + 2 * k], c + 32 * k, stride, nnz + kChromaPairCounts[p][k]);
  }
}
#endif

}  // namespace ovx_h264d::OVX_SIMD_NS
