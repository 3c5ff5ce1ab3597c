// The encoder's residual kernels, compiled once per instruction set: transforms, quantisation and dequantisation,
// coefficient scans and the chroma DC level optimiser.
#include "h264_encoder/dsp/simd_kernels.h"

#include <array>
#include <utility>

#include "h264_common/quant_tables.h"
#include "h264_encoder/dsp/kernels_c.h"
#include "h264_encoder/dsp/simd_kernel_keep.h"
#include "h264_encoder/dsp/simd_last_coeff.h"
#include "h264_encoder/dsp/simd_scan_pieces.h"
#include "h264_encoder/dsp/simd_transform_pieces.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;
using namespace transform_pieces;

// Quantisation: level = sign(c) * (((|c| + bias) * mf) >> 16). The sum saturates at 65535, which the
// encoder's coefficients and biases never reach.
namespace {
inline v::V128 QuantVector(v::V128 c, v::V128 mf, v::V128 bias) {
  return v::Sign16(v::MulHiU16(v::AddSatU16(v::Abs16(c), bias), mf), c);
}
template <int N>
inline bool QuantBlock(int16_t* dct, const uint16_t* mf, const uint16_t* bias) {
  v::V128 any = v::Zero128();
  for (int i = 0; i < N; i += 8) {
    const v::V128 q = QuantVector(v::Load128(dct + i), v::Load128(mf + i), v::Load128(bias + i));
    v::Store128(dct + i, q);
    any = v::Or(any, q);
  }
  return !v::AllZero(any);
}
}  // namespace

int Quant4x4(int16_t* dct, const uint16_t* mf, const uint16_t* bias) { return QuantBlock<16>(dct, mf, bias); }
int Quant8x8(int16_t* dct, const uint16_t* mf, const uint16_t* bias) { return QuantBlock<64>(dct, mf, bias); }
int Quant4x4x4(int16_t dct[4][16], const uint16_t mf[16], const uint16_t bias[16]) {
  int mask = 0;
  for (int b = 0; b < 4; ++b) mask |= static_cast<int>(QuantBlock<16>(dct[b], mf, bias)) << b;
  return mask;
}
int Quant4x4Dc(int16_t* dct, int mf, int bias) {
  const v::V128 m = v::Splat16(v::V128{}, mf), o = v::Splat16(v::V128{}, bias);
  const v::V128 q0 = QuantVector(v::Load128(dct), m, o), q1 = QuantVector(v::Load128(dct + 8), m, o);
  v::Store128(dct, q0);
  v::Store128(dct + 8, q1);
  return !v::AllZero(v::Or(q0, q1));
}
int Quant2x2Dc(int16_t* dct, int mf, int bias) {
  const v::V128 q = QuantVector(v::Load64(dct), v::Splat16(v::V128{}, mf), v::Splat16(v::V128{}, bias));
  v::Store64(dct, q);
  return !v::AllZero(q);
}

// 4x4 transforms on two blocks side by side: lanes 0-3 hold the left block, lanes 4-7 the right one
// (in each 128-bit half of a 256-bit vector, which then holds the two pairs of a 16-wide row).
namespace {
// `pair` 8 (two blocks) or 4 (the left one only).
template <int kPair>
inline void SubDctPair(int16_t* left, int16_t* right, const uint8_t* enc, const uint8_t* rec) {
  v::V128 r[4];
  for (int y = 0; y < 4; ++y) {
    const uint8_t* e = enc + y * kEncStride;
    const uint8_t* p = rec + y * kRecStride;
    r[y] = kPair == 8 ? v::Sub16(v::WidenLoU8(v::Load64(e)), v::WidenLoU8(v::Load64(p)))
                      : v::Sub16(v::WidenLoU8(v::Load32(e)), v::WidenLoU8(v::Load32(p)));
  }
  ForwardCore(r[0], r[1], r[2], r[3]);  // vertical: r[v] holds frequency v at each column
  v::Transpose4x4Words(r[0], r[1], r[2], r[3]);
  ForwardCore(r[0], r[1], r[2], r[3]);  // horizontal: r[u] holds the four vertical frequencies
  v::Store128(left, v::UnpackLo64(r[0], r[1]));
  v::Store128(left + 8, v::UnpackLo64(r[2], r[3]));
  if constexpr (kPair == 8) {
    v::Store128(right, v::UnpackHi64(r[0], r[1]));
    v::Store128(right + 8, v::UnpackHi64(r[2], r[3]));
  }
}
template <int kPair>
inline void AddIdctPair(uint8_t* rec, int16_t* left, int16_t* right) {
  v::V128 r[4];
  for (int u = 0; u < 4; ++u) r[u] = kPair == 8 ? v::Load64x2(left + 4 * u, right + 4 * u) : v::Load64(left + 4 * u);
  // Horizontal: r[j] holds column j at each vertical frequency.
  InverseTransform4Lanes<Lanes16>(r[0], r[1], r[2], r[3]);
  v::Transpose4x4Words(r[0], r[1], r[2], r[3]);
  InverseTransform4Lanes<Lanes16>(r[0], r[1], r[2], r[3]);  // vertical: r[i] holds row i
  const v::V128 round = v::Splat16(v::V128{}, 32);
  for (int i = 0; i < 4; ++i) r[i] = v::Sra16(v::Add16(r[i], round), 6);
  v::Store128(left, v::UnpackLo64(r[0], r[1]));
  v::Store128(left + 8, v::UnpackLo64(r[2], r[3]));
  if constexpr (kPair == 8) {
    v::Store128(right, v::UnpackHi64(r[0], r[1]));
    v::Store128(right + 8, v::UnpackHi64(r[2], r[3]));
  }
  for (int i = 0; i < 4; ++i) {
    uint8_t* p = rec + i * kRecStride;
    if constexpr (kPair == 8) {
      v::Store64(p, v::PackU8(v::Add16(v::WidenLoU8(v::Load64(p)), r[i]), r[i]));
    } else {
      v::Store32(p, v::PackU8(v::Add16(v::WidenLoU8(v::Load32(p)), r[i]), r[i]));
    }
  }
}
#if defined(__AVX2__)
// The four 4x4 blocks of an 8x8 area at once: the top pair in the low halves, the bottom pair in the
// high ones, so that rows y and y + 4 of the reconstruction share a register.
inline void AddIdct8x8Area(uint8_t* rec, int16_t (*dct)[16]) {
  v::V256 r[4];
  OVX_SIMD_UNROLL
  for (int u = 0; u < 4; ++u) {
    r[u] = {_mm256_inserti128_si256(_mm256_castsi128_si256(v::Load64x2(dct[0] + 4 * u, dct[1] + 4 * u).v),
                                    v::Load64x2(dct[2] + 4 * u, dct[3] + 4 * u).v, 1)};
  }
  InverseTransform4Lanes<Lanes16>(r[0], r[1], r[2], r[3]);
  v::Transpose4x4Words(r[0], r[1], r[2], r[3]);
  InverseTransform4Lanes<Lanes16>(r[0], r[1], r[2], r[3]);
  const v::V256 round = v::Splat16(v::V256{}, 32);
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i) r[i] = v::Sra16(v::Add16(r[i], round), 6);
  StoreBlockPairs(r, dct, dct + 2);  // the residual stays in the coefficients, as the C form leaves it
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i) {
    uint8_t* top = rec + i * kRecStride;
    uint8_t* bottom = top + 4 * kRecStride;
    const v::V256 sum = v::Add16(RowsTopBottom8(top, kRecStride), r[i]);
    const v::V256 bytes = v::PackU8(sum, sum);
    v::Store64(top, v::Lo128(bytes));
    v::Store64(bottom, v::Hi128(bytes));
  }
}
#endif
// Macroblock order: blocks 2k and 2k + 1 are always horizontal neighbours, the pair at these offsets.
constexpr int kPairX[8] = {0, 0, 8, 8, 0, 0, 8, 8};
constexpr int kPairY[8] = {0, 4, 0, 4, 8, 12, 8, 12};
}  // namespace

// The entries run their bodies; the 8x8 forms of the 4-lane width are four calls of the 4x4 body, in
// the block order top-left, top-right, bottom-left, bottom-right.
void Sub4x4DctBody(int16_t dct[16], const uint8_t* enc, const uint8_t* rec) { SubDctPair<4>(dct, nullptr, enc, rec); }
void Sub4x4Dct(int16_t dct[16], const uint8_t* enc, const uint8_t* rec) { Sub4x4DctBody(dct, enc, rec); }
void Sub8x8DctBy4x4(int16_t dct[4][16], const uint8_t* enc, const uint8_t* rec) {
  for (int b = 0; b < 4; ++b)
    Sub4x4DctBody(dct[b], enc + (b >> 1) * 4 * kEncStride + (b & 1) * 4, rec + (b >> 1) * 4 * kRecStride + (b & 1) * 4);
}
void Sub8x8DctBody(int16_t dct[4][16], const uint8_t* enc, const uint8_t* rec) {
#if defined(__AVX2__)
  SubDct8x8Area(dct, enc, rec);
#else
  SubDctPair<8>(dct[0], dct[1], enc, rec);
  SubDctPair<8>(dct[2], dct[3], enc + 4 * kEncStride, rec + 4 * kRecStride);
#endif
}
void Sub8x8Dct(int16_t dct[4][16], const uint8_t* enc, const uint8_t* rec) { Sub8x8DctBody(dct, enc, rec); }
void Sub16x16Dct(int16_t dct[16][16], const uint8_t* enc, const uint8_t* rec) {
#if defined(__AVX2__)
  // A 16-wide row of four blocks a step: the pairs of the left and the right quadrant.
  static constexpr int kLeftPairs[] = {0, 1, 4, 5};
  for (const int k : kLeftPairs) {
    const int y = kPairY[k];
    transform_pieces::SubDctStrip16x4(dct + 2 * k, dct + 2 * k + 4, enc + y * kEncStride, rec + y * kRecStride);
  }
#else
  for (int k = 0; k < 8; ++k) {
    SubDctPair<8>(dct[2 * k], dct[2 * k + 1], enc + kPairY[k] * kEncStride + kPairX[k],
                  rec + kPairY[k] * kRecStride + kPairX[k]);
  }
#endif
}
void Add4x4IdctBody(uint8_t* rec, int16_t dct[16]) { AddIdctPair<4>(rec, dct, nullptr); }
void Add4x4Idct(uint8_t* rec, int16_t dct[16]) { Add4x4IdctBody(rec, dct); }
void Add8x8IdctBy4x4(uint8_t* rec, int16_t dct[4][16]) {
  for (int b = 0; b < 4; ++b) Add4x4IdctBody(rec + (b >> 1) * 4 * kRecStride + (b & 1) * 4, dct[b]);
}
void Add8x8IdctBody(uint8_t* rec, int16_t dct[4][16]) {
#if defined(__AVX2__)
  AddIdct8x8Area(rec, dct);
#else
  AddIdctPair<8>(rec, dct[0], dct[1]);
  AddIdctPair<8>(rec + 4 * kRecStride, dct[2], dct[3]);
#endif
}
void Add8x8Idct(uint8_t* rec, int16_t dct[4][16]) { Add8x8IdctBody(rec, dct); }
void Add16x16Idct(uint8_t* rec, int16_t dct[16][16]) {
#if defined(__AVX2__)
  for (int k = 0; k < 8; k += 2) AddIdct8x8Area(rec + kPairY[k] * kRecStride + kPairX[k], dct + 2 * k);
#else
  for (int k = 0; k < 8; ++k) AddIdctPair<8>(rec + kPairY[k] * kRecStride + kPairX[k], dct[2 * k], dct[2 * k + 1]);
#endif
}

#if defined(__SSSE3__)
void Zigzag4x4(int16_t* out, const int16_t* in) {
  // Output positions 0-7 take inputs 0 4 1 2 5 | 8 12 9, positions 8-15 take 6 3 7 | 10 13 14 11 15.
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
  const __m128i lo =
      _mm_or_si128(_mm_shuffle_epi8(a, _mm_setr_epi8(0, 1, 8, 9, 2, 3, 4, 5, 10, 11, -1, -1, -1, -1, -1, -1)),
                   _mm_shuffle_epi8(b, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 8, 9, 2, 3)));
  const __m128i hi =
      _mm_or_si128(_mm_shuffle_epi8(a, _mm_setr_epi8(12, 13, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
                   _mm_shuffle_epi8(b, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 5, 10, 11, 12, 13, 6, 7, 14, 15)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
}
#else
void Zigzag4x4(int16_t* out, const int16_t* in) {
  // Word shuffles bring most words into place; the few that cross a half are inserted.
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
  __m128i lo = _mm_shufflelo_epi16(a, _MM_SHUFFLE(2, 1, 0, 0));  // 0 0 1 2 | 4 5 6 7
  lo = _mm_insert_epi16(lo, _mm_extract_epi16(a, 4), 1);
  lo = _mm_insert_epi16(lo, _mm_extract_epi16(a, 5), 4);
  lo = _mm_insert_epi16(lo, _mm_extract_epi16(b, 0), 5);
  lo = _mm_insert_epi16(lo, _mm_extract_epi16(b, 4), 6);
  lo = _mm_insert_epi16(lo, _mm_extract_epi16(b, 1), 7);
  __m128i hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(b, _MM_SHUFFLE(2, 0, 0, 0)), _MM_SHUFFLE(3, 0, 2, 1));
  hi = _mm_insert_epi16(hi, _mm_extract_epi16(a, 6), 0);  // 6 3 7 | 10 13 14 11 15
  hi = _mm_insert_epi16(hi, _mm_extract_epi16(a, 3), 1);
  hi = _mm_insert_epi16(hi, _mm_extract_epi16(a, 7), 2);
  hi = _mm_insert_epi16(hi, _mm_extract_epi16(b, 3), 6);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
}
#endif

// The second-stage Hadamard of the sixteen luma DC values, stored transposed like the coefficient
// blocks. The forward form halves sums of up to 17 bits, so it runs in 32-bit lanes; the inverse keeps
// its sums modulo 2^16, which 16-bit lanes give directly. Both store the low 16 bits of each result.
namespace {
// Patterns (++++), (++--), (+--+), (+-+-) of the four rows, in this order.
template <class Lanes>
inline void DcButterflies(Lanes& r0, Lanes& r1, Lanes& r2, Lanes& r3) {
  const Lanes a = Add(r0, r1), b = Add(r2, r3), c = Sub(r0, r1), e = Sub(r2, r3);
  r0 = Add(a, b);
  r1 = Sub(a, b);
  r2 = Sub(c, e);
  r3 = Add(c, e);
}
struct Words4 {
  __m128i v;  // four values in the low 16-bit lanes
};
inline Words4 Add(Words4 a, Words4 b) { return {_mm_add_epi16(a.v, b.v)}; }
inline Words4 Sub(Words4 a, Words4 b) { return {_mm_sub_epi16(a.v, b.v)}; }
struct Dwords4 {
  __m128i v;
};
inline Dwords4 Add(Dwords4 a, Dwords4 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline Dwords4 Sub(Dwords4 a, Dwords4 b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline void Transpose4x4Dwords(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}
// Low 16 bits of each 32-bit lane, packed: the same as storing the int truncated.
inline __m128i PackLow16(__m128i a, __m128i b) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}
}  // namespace

void Dct4x4Dc(int16_t* d) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8));
  Dwords4 r[4] = {{_mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 16)},
                  {_mm_srai_epi32(_mm_unpackhi_epi16(lo, lo), 16)},
                  {_mm_srai_epi32(_mm_unpacklo_epi16(hi, hi), 16)},
                  {_mm_srai_epi32(_mm_unpackhi_epi16(hi, hi), 16)}};
  DcButterflies(r[0], r[1], r[2], r[3]);  // r[p][k]: row pattern p applied down the columns
  Transpose4x4Dwords(r[0].v, r[1].v, r[2].v, r[3].v);
  DcButterflies(r[0], r[1], r[2], r[3]);  // r[q][p]: the output, already in stored order
  const __m128i one = _mm_set1_epi32(1);
  for (auto& x : r) x.v = _mm_srai_epi32(_mm_add_epi32(x.v, one), 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), PackLow16(r[0].v, r[1].v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), PackLow16(r[2].v, r[3].v));
}
void Idct4x4Dc(int16_t* d) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8));
  Words4 r[4] = {{lo}, {_mm_unpackhi_epi64(lo, lo)}, {hi}, {_mm_unpackhi_epi64(hi, hi)}};
  DcButterflies(r[0], r[1], r[2], r[3]);
  // Transpose the 4x4 words: pairs of rows interleaved, then pairs of pairs.
  const __m128i t0 = _mm_unpacklo_epi16(r[0].v, r[1].v), t1 = _mm_unpacklo_epi16(r[2].v, r[3].v);
  const __m128i c01 = _mm_unpacklo_epi32(t0, t1), c23 = _mm_unpackhi_epi32(t0, t1);
  r[0] = {c01};
  r[1] = {_mm_unpackhi_epi64(c01, c01)};
  r[2] = {c23};
  r[3] = {_mm_unpackhi_epi64(c23, c23)};
  DcButterflies(r[0], r[1], r[2], r[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi64(r[0].v, r[1].v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpacklo_epi64(r[2].v, r[3].v));
}

void Zigzag8x8(int16_t* out, const int16_t* in) { scan_pieces::Scan8x8<kZigzag8x8>(out, in); }

// Dequantisation: c * m scaled by 2^shift (rounded when shift is negative), kept to 16 bits as the C
// kernels keep it. Products are formed in 32 bits from 16-bit scales.
namespace {
inline v::V128 DequantVector(v::V128 c, v::V128 m_lo, v::V128 m_hi, int shift) {
  const v::V128 zero = v::Zero128();
  v::V128 lo = v::Madd16(v::UnpackLo16(c, zero), m_lo), hi = v::Madd16(v::UnpackHi16(c, zero), m_hi);
  if (shift >= 0) {
    lo = v::Sll32(lo, shift);
    hi = v::Sll32(hi, shift);
  } else {
    const v::V128 round = v::Splat32(zero, 1 << (-shift - 1));
    lo = v::Sra32(v::Add32(lo, round), -shift);
    hi = v::Sra32(v::Add32(hi, round), -shift);
  }
  // Keep the low 16 bits of each product, as a cast would.
  return v::PackS16(v::Sra32(v::Sll32(lo, 16), 16), v::Sra32(v::Sll32(hi, 16), 16));
}
// Scales as 16-bit pairs (scale, 0) for the multiply-add; the encoder's scales fit 15 bits.
inline void Scales(const int32_t* m, v::V128& lo, v::V128& hi) {
  lo = v::And(v::Load128(m), v::Splat32(v::V128{}, 0xFFFF));
  hi = v::And(v::Load128(m + 4), v::Splat32(v::V128{}, 0xFFFF));
}
template <int N>
inline void DequantBlock(int16_t* dct, const int32_t* m, int shift) {
  OVX_SIMD_UNROLL
  for (int i = 0; i < N; i += 8) {
    v::V128 lo, hi;
    Scales(m + i, lo, hi);
    v::Store128(dct + i, DequantVector(v::Load128(dct + i), lo, hi, shift));
  }
}
}  // namespace

void Dequant4x4(int16_t* dct, const int32_t table[6][16], int qp) { DequantBlock<16>(dct, table[qp % 6], qp / 6 - 4); }
void Dequant8x8(int16_t* dct, const int32_t table[6][64], int qp) { DequantBlock<64>(dct, table[qp % 6], qp / 6 - 6); }
void Dequant4x4Dc(int16_t* dct, const int32_t table[6][16], int qp) {
  const v::V128 m = v::Splat32(v::V128{}, table[qp % 6][0] & 0xFFFF);
  const int shift = qp / 6 - 6;
  v::Store128(dct, DequantVector(v::Load128(dct), m, m, shift));
  v::Store128(dct + 8, DequantVector(v::Load128(dct + 8), m, m, shift));
}

// DC-only transforms: 16 rows as two halves of eight; with AVX2 all sixteen offsets at once, rows y and
// y + 8 sharing a register.
void Add16x16IdctDc(uint8_t* rec, const int16_t* dc) {
#if defined(__AVX2__)
  // Low lane: the DCs of block rows 0 and 1, high lane: of rows 2 and 3; as bytes, each lane twice.
  const __m256i d =
      _mm256_mulhrs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(dc)), _mm256_set1_epi16(512));
  const __m256i nd = _mm256_sub_epi16(_mm256_setzero_si256(), d);
  const __m256i pos = _mm256_packus_epi16(d, d), neg = _mm256_packus_epi16(nd, nd);
  for (int half = 0; half < 2; ++half) {
    const int b = 4 * half;  // the first DC of the block row within its lane
    const __m256i runs = _mm256_setr_epi8(b, b, b, b, b + 1, b + 1, b + 1, b + 1, b + 2, b + 2, b + 2, b + 2, b + 3,
                                          b + 3, b + 3, b + 3, b, b, b, b, b + 1, b + 1, b + 1, b + 1, b + 2, b + 2,
                                          b + 2, b + 2, b + 3, b + 3, b + 3, b + 3);
    const __m256i p = _mm256_shuffle_epi8(pos, runs), n = _mm256_shuffle_epi8(neg, runs);
    OVX_SIMD_UNROLL
    for (int y = 0; y < 4; ++y) {
      uint8_t* upper = rec + (4 * half + y) * kRecStride;
      uint8_t* lower = upper + 8 * kRecStride;
      const __m256i r = _mm256_subs_epu8(_mm256_adds_epu8(v::Load128x2(upper, lower).v, p), n);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(upper), _mm256_castsi256_si128(r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lower), _mm256_extracti128_si256(r, 1));
    }
  }
#else
  transform_pieces::AddDc16x8(rec, dc);
  transform_pieces::AddDc16x8(rec + 8 * kRecStride, dc + 8);
#endif
}
void Add8x8IdctDc(uint8_t* rec, const int16_t* dc) {
  for (int by = 0; by < 2; ++by) {
    __m128i pos, neg;
    DcRuns<2>(dc + 2 * by, pos, neg);
    for (int y = 0; y < 4; ++y) {
      uint8_t* p = rec + (4 * by + y) * kRecStride;
      const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_subs_epu8(_mm_adds_epu8(r, pos), neg));
    }
  }
}

// The four 4x4 difference sums of an 8x8 block, then their 2x2 Hadamard. Each pair of rows is joined
// so that one SAD against zero sums the left 4x4 columns in one half and the right ones in the other.
void Sub8x8DctDc(int16_t dc[4], const uint8_t* enc, const uint8_t* rec) {
  const __m128i zero = _mm_setzero_si128();
  const auto sums = [&](const uint8_t* p, int stride) {
    const auto pair = [&](int y) {
      return _mm_sad_epu8(_mm_unpacklo_epi32(v::Load64(p + y * stride).v, v::Load64(p + (y + 1) * stride).v), zero);
    };
    return _mm_add_epi32(pair(0), pair(2));  // left 4x4 sum in the low half, right in the high half
  };
  const __m128i top = _mm_sub_epi32(sums(enc, kEncStride), sums(rec, kRecStride));
  const __m128i bottom = _mm_sub_epi32(sums(enc + 4 * kEncStride, kEncStride), sums(rec + 4 * kRecStride, kRecStride));
  const int s0 = _mm_cvtsi128_si32(top), s1 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(top, top));
  const int s2 = _mm_cvtsi128_si32(bottom), s3 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(bottom, bottom));
  dc[0] = static_cast<int16_t>(s0 + s1 + s2 + s3);
  dc[1] = static_cast<int16_t>(s0 + s1 - s2 - s3);
  dc[2] = static_cast<int16_t>(s0 - s1 + s2 - s3);
  dc[3] = static_cast<int16_t>(s0 - s1 - s2 + s3);
}

// Lowers the chroma DC levels towards zero, last level first, as long as the four reconstructed DC
// values stay the same. The four sums D_k + 1024 (D_k the inverse 2x2 transform scaled by dmf) live in
// 32-bit lanes; a trial step subtracts the level's signed weights times dmf, and is kept when bits 11
// and up of every sum are unchanged.
int OptimizeChromaDc(int16_t dct[4], int dmf) {
  const int c0 = dct[0], c1 = dct[1], c2 = dct[2], c3 = dct[3];
  const int m = static_cast<int16_t>(dmf);
  const __m128i ref = _mm_add_epi32(_mm_setr_epi32((c0 + c1 + c2 + c3) * m, (c0 + c1 - c2 - c3) * m,
                                                   (c0 - c1 + c2 - c3) * m, (c0 - c1 - c2 + c3) * m),
                                    _mm_set1_epi32(1024));
  const auto same_values = [](__m128i a, __m128i b) {
    const __m128i x = _mm_xor_si128(a, b);
#if defined(__SSE4_1__)
    return _mm_testz_si128(x, _mm_set1_epi32(~0x7FF)) != 0;
#else
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srai_epi32(x, 11), _mm_setzero_si128())) == 0xFFFF;
#endif
  };
  if (same_values(_mm_and_si128(ref, _mm_set1_epi32(~0x7FF)), _mm_setzero_si128())) return 0;
  // Weights of c0..c3 in the four sums.
  const __m128i steps[4] = {_mm_set1_epi32(m), _mm_setr_epi32(m, m, -m, -m), _mm_setr_epi32(m, -m, m, -m),
                            _mm_setr_epi32(m, -m, -m, m)};
  __m128i cur = ref;
  for (int i = 3; i >= 0; --i) {
    if (dct[i] == 0) continue;
    const bool positive = dct[i] > 0;
    const __m128i step = positive ? steps[i] : _mm_sub_epi32(_mm_setzero_si128(), steps[i]);
    while (dct[i] != 0) {
      const __m128i trial = _mm_sub_epi32(cur, step);
      if (!same_values(trial, ref)) break;
      cur = trial;
      dct[i] = static_cast<int16_t>(dct[i] + (positive ? -1 : 1));
    }
  }
  return 1;
}

// 8x8 forward transform: columns first, then rows, as the C form rounds its half and quarter terms.

void Sub8x8Dct8Body(int16_t dct[64], const uint8_t* enc, const uint8_t* rec) {
  v::V128 r[8];
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; ++y)
    r[y] = v::Sub16(v::WidenLoU8(v::Load64(enc + y * kEncStride)), v::WidenLoU8(v::Load64(rec + y * kRecStride)));
  Dct8Lanes(r);  // r[k]: vertical frequency k at each column
  v::Transpose8x8Words(r);
  Dct8Lanes(r);  // r[u]: horizontal frequency u, lanes the vertical frequencies
  OVX_SIMD_UNROLL
  for (int u = 0; u < 8; ++u) v::Store128(dct + 8 * u, r[u]);
}
void Sub8x8Dct8(int16_t dct[64], const uint8_t* enc, const uint8_t* rec) { Sub8x8Dct8Body(dct, enc, rec); }
void Sub16x16Dct8(int16_t dct[4][64], const uint8_t* enc, const uint8_t* rec) {
  for (int i = 0; i < 4; ++i)
    Sub8x8Dct8(dct[i], enc + (i >> 1) * 8 * kEncStride + (i & 1) * 8, rec + (i >> 1) * 8 * kRecStride + (i & 1) * 8);
}

// 8x8 inverse transform added to the prediction: the horizontal pass first, whose results stay in the
// coefficient array as the C form leaves them, then the vertical pass.

void Add8x8Idct8Body(uint8_t* rec, int16_t dct[64]) {
  dct[0] = static_cast<int16_t>(dct[0] + 32);
  v::V128 d[8];
  OVX_SIMD_UNROLL
  for (int j = 0; j < 8; ++j) d[j] = v::Load128(dct + 8 * j);  // lanes: vertical frequency
  InverseTransform8Lanes<Lanes16>(d);
  OVX_SIMD_UNROLL
  for (int j = 0; j < 8; ++j) v::Store128(dct + 8 * j, d[j]);
  v::Transpose8x8Words(d);  // d[i]: vertical frequency i, lanes the columns
  InverseTransform8Lanes<Lanes16>(d);
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; ++y) {
    uint8_t* p = rec + y * kRecStride;
    const v::V128 r = v::Add16(v::WidenLoU8(v::Load64(p)), v::Sra16(d[y], 6));
    v::Store64(p, v::PackU8(r, r));
  }
}
void Add8x8Idct8(uint8_t* rec, int16_t dct[64]) { Add8x8Idct8Body(rec, dct); }
void Add16x16Idct8(uint8_t* rec, int16_t dct[4][64]) {
  for (int i = 0; i < 4; ++i) Add8x8Idct8(rec + (i >> 1) * 8 * kRecStride + (i & 1) * 8, dct[i]);
}

}  // namespace ovx_h264e::OVX_SIMD_NS

H264E_KEEP_ROW_KERNELS(kTransformRowKernels)
