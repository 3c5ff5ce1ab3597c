// The decoder's spare kernels: chroma motion compensation averaged into the destination, and 16x16 DC fills
// of a 32-byte-stride block. The MMX forms work on the low half of an SSE2 register; the 3DNow! forms are the
// same bodies whose final average runs on an MMX register with pavgusb.
#include <emmintrin.h>
#if defined(OVX_SIMD_ISA_amd3dnow)
#include <mm3dnow.h>
#endif

#include <cstring>

#include "h264_common/inverse_transform_lanes.h"
#include "h264_decoder/kernels/simd_util.h"
#include "h264_decoder/kernels/spare_kernels.h"
#include "simd/deblock.h"

namespace ovx_h264d::OVX_SIMD_NS {
namespace {

inline __m128i Set16(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }

// The rounding-up average of the low 8 bytes, and what a kernel does before it returns.
struct AvgB {
  static __m128i Avg(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
  static void Done() {}
};
#if defined(OVX_SIMD_ISA_amd3dnow)
struct AvgUsb {
  static __m128i Avg(__m128i a, __m128i b) {
    return _mm_movpi64_epi64(_m_pavgusb(_mm_movepi64_pi64(a), _mm_movepi64_pi64(b)));
  }
  static void Done() { _m_femms(); }
};
#endif

// Bias of the one- and two-dimensional sums (shifts 3 and 6) for a flavour and fraction pair.
template <ChromaRounding R>
int Bias1D(int index) {
  return R == kChromaRoundStd ? 4 : R == kChromaRoundLow ? 3 : AvcDecChromaRndTab1D[index][0];
}
template <ChromaRounding R>
__m128i Bias2D(int index) {
  if constexpr (R == kChromaRoundTab) {
    // One table entry is four lanes: the same bias in both halves.
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(AvcDecChromaRndTab2D[index]));
    return _mm_unpacklo_epi64(v, v);
  } else {
    return Set16(R == kChromaRoundStd ? 32 : 28);
  }
}
// Index of the rounding tables, from the raw fractions.
inline int TableIndex(int x, int y) { return (x + 4 * (y & 6)) >> 1; }

// Width 8: the full-sample path (four rows a pass), the one-dimensional path along the non-zero fraction, and
// the two-dimensional path that keeps each source row's widened samples for the next output row.
template <ChromaRounding R, class A>
void ChromaAvgW8(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y) {
  const int index = TableIndex(x, y);
  if (x == 0 && y == 0) {
    do {
      for (int i = 0; i < 4; ++i) {
        Store8(dst, A::Avg(Load8(dst), Load8(src)));
        dst += stride;
        src += stride;
      }
      h -= 4;
    } while (h > 0);
    A::Done();
    return;
  }
  if (x == 0 || y == 0) {
    const int f = x + y;
    const int step = y == 0 ? 1 : stride;
    const __m128i w0 = Set16(8 - f), w1 = Set16(f), bias = Set16(Bias1D<R>(index));
    do {
      const __m128i a = _mm_mullo_epi16(Widen(Load8(src)), w0);
      const __m128i b = _mm_mullo_epi16(Widen(Load8(src + step)), w1);
      __m128i p = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, bias), b), 3);
      p = _mm_packus_epi16(p, p);
      Store8(dst, A::Avg(Load8(dst), p));
      dst += stride;
      src += stride;
    } while (--h > 0);
    A::Done();
    return;
  }
  const int xy = x * y;
  const __m128i wb = Set16(8 * x - xy), wc = Set16(8 * y - xy), wd = Set16(xy);
  const __m128i wa = Set16(xy + 64 - 8 * x - 8 * y), bias = Bias2D<R>(index);
  __m128i u0 = Widen(Load8(src)), u1 = Widen(Load8(src + 1));
  do {
    src += stride;
    const __m128i l0 = Widen(Load8(src)), l1 = Widen(Load8(src + 1));
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(u0, wa), _mm_mullo_epi16(u1, wb));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(l0, wc), _mm_mullo_epi16(l1, wd)));
    s = _mm_srli_epi16(_mm_add_epi16(s, bias), 6);
    s = _mm_packus_epi16(s, s);
    Store8(dst, A::Avg(Load8(dst), s));
    dst += stride;
    u0 = l0;
    u1 = l1;
  } while (--h > 0);
  A::Done();
}

// Width 4: the horizontal stage once per source row, the vertical stage over two output rows at a time (the
// upper row's four lanes beside the lower row's).
template <ChromaRounding R, class A>
void ChromaAvgW4(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y) {
  const __m128i wx0 = Set16(8 - x), wx1 = Set16(x), wy0 = Set16(8 - y), wy1 = Set16(y);
  const __m128i bias = Bias2D<R>(TableIndex(x, y));
  const auto horizontal = [&](const uint8_t* s) {
    return _mm_add_epi16(_mm_mullo_epi16(Widen(Load4(s)), wx0), _mm_mullo_epi16(Widen(Load4(s + 1)), wx1));
  };
  __m128i h0 = horizontal(src);
  do {
    const __m128i h1 = horizontal(src + stride), h2 = horizontal(src + 2 * stride);
    const __m128i upper = _mm_unpacklo_epi64(h0, h1), lower = _mm_unpacklo_epi64(h1, h2);
    __m128i p = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(upper, wy0), bias), _mm_mullo_epi16(lower, wy1));
    p = _mm_srli_epi16(p, 6);
    p = _mm_packus_epi16(p, p);
    const __m128i d = _mm_unpacklo_epi32(Load4(dst), Load4(dst + stride));
    const __m128i out = A::Avg(d, p);
    Store4(dst, out);
    Store4(dst + stride, _mm_srli_epi64(out, 32));
    h0 = h2;
    src += 2 * stride;
    dst += 2 * stride;
    h -= 2;
  } while (h > 0);
  A::Done();
}

// Width 2: four source bytes a row, of which the first three take part; four destination bytes are read for
// the average and only the first two are written.
[[maybe_unused]] void ChromaAvgW2(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y) {
  const __m128i wa = Set16((8 - x) * (8 - y)), wb = Set16(x * (8 - y)), wc = Set16((8 - x) * y);
  const __m128i wd = Set16(x * y), bias = Set16(32);
  const auto pair = [](const uint8_t* s, __m128i& left, __m128i& right) {
    left = Widen(Load4(s));
    right = _mm_srli_si128(left, 2);
  };
  __m128i u0, u1;
  pair(src, u0, u1);
  do {
    src += stride;
    __m128i l0, l1;
    pair(src, l0, l1);
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(u0, wa), _mm_mullo_epi16(u1, wb));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(l0, wc), _mm_mullo_epi16(l1, wd)));
    s = _mm_srli_epi16(_mm_add_epi16(s, bias), 6);
    s = _mm_packus_epi16(s, s);
    Store2(dst, _mm_avg_epu8(Load4(dst), s));
    dst += stride;
    u0 = l0;
    u1 = l1;
  } while (--h > 0);
}

}  // namespace

// The forms both sets have, on the set's final average.
#define H264D_CHROMA_AVG_FORM(name, body) \
  void name(uint8_t* dst, const uint8_t* src, int stride, int h, int x, int y) { body(dst, src, stride, h, x, y); }
#define H264D_CHROMA_AVG_FORMS(suffix, A)                                                      \
  H264D_CHROMA_AVG_FORM(AvcDecMcChromaAvgW8_##suffix, (ChromaAvgW8<kChromaRoundStd, A>))       \
  H264D_CHROMA_AVG_FORM(AvcDecMcChromaAvgLowRndW8_##suffix, (ChromaAvgW8<kChromaRoundLow, A>)) \
  H264D_CHROMA_AVG_FORM(AvcDecMcChromaAvgTabRndW8_##suffix, (ChromaAvgW8<kChromaRoundTab, A>)) \
  H264D_CHROMA_AVG_FORM(AvcDecMcChromaAvgW4_##suffix, (ChromaAvgW4<kChromaRoundStd, A>))       \
  H264D_CHROMA_AVG_FORM(AvcDecMcChromaAvgTabRndW4_##suffix, (ChromaAvgW4<kChromaRoundTab, A>))

#if defined(OVX_SIMD_ISA_sse2)
H264D_CHROMA_AVG_FORMS(Mmx2, AvgB)
H264D_CHROMA_AVG_FORM(AvcDecMcChromaAvgW2_Mmx2, ChromaAvgW2)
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

namespace {

namespace simd = ovx::simd::OVX_SIMD_NS;

// The rows across a horizontal edge, `rows` on each side (p2 .. q2 for the normal filter, which leaves p3
// and q3 zero, p3 .. q3 for the strong one): 16 lanes (aligned rows) or 8 in the low half.
template <int kLanes>
simd::EdgeRows LoadHorEdge(const uint8_t* pix, int stride, int rows) {
  simd::EdgeRows r;
  r.p[3].v = r.q[3].v = _mm_setzero_si128();
  for (int k = 0; k < rows; ++k) {
    const uint8_t* p = pix - (k + 1) * stride;
    const uint8_t* q = pix + k * stride;
    if constexpr (kLanes == 16) {
      r.p[k].v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
      r.q[k].v = _mm_load_si128(reinterpret_cast<const __m128i*>(q));
    } else {
      r.p[k].v = Load8(p);
      r.q[k].v = Load8(q);
    }
  }
  return r;
}
// Rows 0 .. rows - 1 of each side back.
template <int kLanes>
void StoreHorEdge(uint8_t* pix, int stride, const simd::EdgeRows& r, int rows) {
  for (int k = 0; k < rows; ++k) {
    uint8_t* p = pix - (k + 1) * stride;
    uint8_t* q = pix + k * stride;
    if constexpr (kLanes == 16) {
      _mm_store_si128(reinterpret_cast<__m128i*>(p), r.p[k].v);
      _mm_store_si128(reinterpret_cast<__m128i*>(q), r.q[k].v);
    } else {
      Store8(p, r.p[k].v);
      Store8(q, r.q[k].v);
    }
  }
}

// One 16-bit bound per lane: tc0[i] for lanes 4i .. 4i + 3; lanes past `lanes` get -1, which leaves them.
inline void Tc0Lanes(const int8_t* tc0, int lanes, simd::V128& lo, simd::V128& hi) {
  const auto at = [&](int g) { return static_cast<int16_t>(g < lanes / 4 ? tc0[g] : -1); };
  lo.v = _mm_setr_epi16(at(0), at(0), at(0), at(0), at(1), at(1), at(1), at(1));
  hi.v = _mm_setr_epi16(at(2), at(2), at(2), at(2), at(3), at(3), at(3), at(3));
}

template <int kLanes>
void NormalHor(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  simd::EdgeRows r = LoadHorEdge<kLanes>(pix, stride, 3);
  simd::V128 lo, hi;
  Tc0Lanes(tc0, kLanes, lo, hi);
  if (simd::LumaNormal(r, alpha, beta, lo, hi)) StoreHorEdge<kLanes>(pix, stride, r, 2);
}
template <int kLanes>
void StrongHor(uint8_t* pix, int stride, int alpha, int beta) {
  if (alpha <= 0 || beta <= 0) return;
  simd::EdgeRows r = LoadHorEdge<kLanes>(pix, stride, 4);
  if (simd::LumaStrong(r, alpha, beta)) StoreHorEdge<kLanes>(pix, stride, r, 3);
}

// A vertical edge: the 8 samples from pix - 4 of 16 rows transposed into the rows p3 .. q3 of 16 lanes.
simd::EdgeRows LoadVerEdge(const uint8_t* pix, int stride) {
  simd::V128 rows[16], cols[8];
  for (int i = 0; i < 16; ++i) rows[i] = simd::Load64(pix + i * stride - 4);
  simd::Transpose16x8(rows, cols);
  simd::EdgeRows r;
  for (int k = 0; k < 4; ++k) {
    r.p[k] = cols[3 - k];
    r.q[k] = cols[4 + k];
  }
  return r;
}
// Back to the picture: the 4 samples p1 .. q1 (normal filter) or all 8 (strong filter) of each row.
void StoreVerEdge(uint8_t* pix, int stride, const simd::EdgeRows& r, bool inner) {
  simd::V128 cols[8], rows[16];
  for (int k = 0; k < 4; ++k) {
    cols[3 - k] = r.p[k];
    cols[4 + k] = r.q[k];
  }
  simd::Transpose8x16(cols, rows);
  for (int i = 0; i < 16; ++i) {
    uint8_t* row = pix + i * stride - 4;
    if (inner)
      Store4(row + 2, _mm_srli_si128(rows[i].v, 2));
    else
      Store8(row, rows[i].v);
  }
}

// Rows 8 .. 15 of the transposed block moved into the low lanes, as a second 8-lane pass sees them.
inline simd::EdgeRows UpperLanes(const simd::EdgeRows& r) {
  simd::EdgeRows u;
  for (int k = 0; k < 4; ++k) {
    u.p[k].v = _mm_srli_si128(r.p[k].v, 8);
    u.q[k].v = _mm_srli_si128(r.q[k].v, 8);
  }
  return u;
}
inline void JoinLanes(simd::EdgeRows& r, const simd::EdgeRows& lower, const simd::EdgeRows& upper) {
  for (int k = 0; k < 4; ++k) {
    r.p[k].v = _mm_unpacklo_epi64(lower.p[k].v, upper.p[k].v);
    r.q[k].v = _mm_unpacklo_epi64(lower.q[k].v, upper.q[k].v);
  }
}

// kHalves: the block filtered as two groups of 8 lanes (rows 0 .. 7 with tc0[0..1], rows 8 .. 15 with
// tc0[2..3]), else as 16 lanes at once.
template <bool kHalves>
void NormalVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  simd::EdgeRows r = LoadVerEdge(pix, stride);
  bool changed;
  if constexpr (kHalves) {
    simd::EdgeRows lower = r, upper = UpperLanes(r);
    simd::V128 lo, hi;
    Tc0Lanes(tc0, 8, lo, hi);
    changed = simd::LumaNormal(lower, alpha, beta, lo, hi);
    Tc0Lanes(tc0 + 2, 8, lo, hi);
    changed |= simd::LumaNormal(upper, alpha, beta, lo, hi);
    JoinLanes(r, lower, upper);
  } else {
    simd::V128 lo, hi;
    Tc0Lanes(tc0, 16, lo, hi);
    changed = simd::LumaNormal(r, alpha, beta, lo, hi);
  }
  if (changed) StoreVerEdge(pix, stride, r, true);
}
template <bool kHalves>
void StrongVer(uint8_t* pix, int stride, int alpha, int beta) {
  if (alpha <= 0 || beta <= 0) return;
  simd::EdgeRows r = LoadVerEdge(pix, stride);
  bool changed;
  if constexpr (kHalves) {
    simd::EdgeRows lower = r, upper = UpperLanes(r);
    changed = simd::LumaStrong(lower, alpha, beta);
    changed |= simd::LumaStrong(upper, alpha, beta);
    JoinLanes(r, lower, upper);
  } else {
    changed = simd::LumaStrong(r, alpha, beta);
  }
  if (changed) StoreVerEdge(pix, stride, r, false);
}

}  // namespace

void AvcDecDeblockLumaHorEdgeW8_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  NormalHor<8>(pix, stride, alpha, beta, tc0);
}
void AvcDecDeblockLumaHorEdgeW16_Sse2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  NormalHor<16>(pix, stride, alpha, beta, tc0);
}
void AvcDecDeblockLumaVerEdge_Mmx2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  NormalVer<true>(pix, stride, alpha, beta, tc0);
}
void AvcDecDeblockLumaVerEdge_Sse2(uint8_t* pix, int stride, int alpha, int beta, const int8_t* tc0) {
  NormalVer<false>(pix, stride, alpha, beta, tc0);
}
void AvcDecDeblockLumaBs4HorEdgeW8_Mmx2(uint8_t* pix, int stride, int alpha, int beta) {
  StrongHor<8>(pix, stride, alpha, beta);
}
void AvcDecDeblockLumaBs4HorEdgeW16_Sse2(uint8_t* pix, int stride, int alpha, int beta) {
  StrongHor<16>(pix, stride, alpha, beta);
}
void AvcDecDeblockLumaBs4VerEdge_Mmx2(uint8_t* pix, int stride, int alpha, int beta) {
  StrongVer<true>(pix, stride, alpha, beta);
}
void AvcDecDeblockLumaBs4VerEdge_Sse2(uint8_t* pix, int stride, int alpha, int beta) {
  StrongVer<false>(pix, stride, alpha, beta);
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
