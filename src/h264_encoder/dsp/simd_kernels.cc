// The encoder's kernels on the shared vector families, compiled once per instruction set.
#include "h264_encoder/dsp/simd_kernels.h"

#include <array>
#include <cstring>
#include <utility>

#include "h264_common/quant_tables.h"
#include "h264_encoder/dsp/kernels_c.h"
#include "h264_encoder/dsp/simd_extra_rows.h"
#include "h264_encoder/dsp/simd_rows.h"
#include "simd/average.h"
#include "simd/copy.h"
#include "simd/deblock.h"
#include "simd/hadamard.h"
#include "simd/sad.h"
#include "simd/sixtap.h"
#include "simd/ssd.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

template <int W, int H>
int32_t Sad(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return v::Sad<W, H>(a, stride_a, b, stride_b);
}

template <int W, int H>
void SadX3(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, int32_t cost[4]) {
  const uint8_t* const refs[3] = {r0, r1, r2};
  v::SadN<W, H, 3>(enc, kEncStride, refs, stride, cost);
}

template <int W, int H>
void SadX4(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int stride,
           int32_t cost[4]) {
  const uint8_t* const refs[4] = {r0, r1, r2, r3};
  v::SadN<W, H, 4>(enc, kEncStride, refs, stride, cost);
}

template <int W, int H>
int32_t Satd(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return v::Satd<W, H>(a, stride_a, b, stride_b);
}

template <int W, int H>
void SatdX3(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, int32_t cost[4]) {
  cost[0] = v::Satd<W, H>(enc, kEncStride, r0, stride);
  cost[1] = v::Satd<W, H>(enc, kEncStride, r1, stride);
  cost[2] = v::Satd<W, H>(enc, kEncStride, r2, stride);
}

template <int W, int H>
void SatdX4(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int stride,
            int32_t cost[4]) {
  cost[0] = v::Satd<W, H>(enc, kEncStride, r0, stride);
  cost[1] = v::Satd<W, H>(enc, kEncStride, r1, stride);
  cost[2] = v::Satd<W, H>(enc, kEncStride, r2, stride);
  cost[3] = v::Satd<W, H>(enc, kEncStride, r3, stride);
}

// The full absolute sum is twice the pair-maximum sum; the cost is that sum divided by four, rounded.
template <int W, int H>
int32_t Sa8d(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return (v::Sa8dHalf<W, H>(a, stride_a, b, stride_b) + 1) >> 1;
}

template <int W, int H>
void Avg(uint8_t* dst, int dst_stride, const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, int weight) {
  v::Average<W, H>(dst, dst_stride, a, stride_a, b, stride_b, weight);
}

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
template <class V>
inline void Transpose4x4Groups(V& r0, V& r1, V& r2, V& r3) {
  const V t0 = v::UnpackLo16(r0, r1), t1 = v::UnpackLo16(r2, r3), t2 = v::UnpackHi16(r0, r1),
          t3 = v::UnpackHi16(r2, r3);
  const V a = v::UnpackLo32(t0, t1), b = v::UnpackHi32(t0, t1), c = v::UnpackLo32(t2, t3), d = v::UnpackHi32(t2, t3);
  r0 = v::UnpackLo64(a, c);
  r1 = v::UnpackHi64(a, c);
  r2 = v::UnpackLo64(b, d);
  r3 = v::UnpackHi64(b, d);
}
template <class V>
inline void ForwardCore(V& x0, V& x1, V& x2, V& x3) {
  const V s03 = v::Add16(x0, x3), d03 = v::Sub16(x0, x3), s12 = v::Add16(x1, x2), d12 = v::Sub16(x1, x2);
  x0 = v::Add16(s03, s12);
  x1 = v::Add16(v::Add16(d03, d03), d12);
  x2 = v::Sub16(s03, s12);
  x3 = v::Sub16(d03, v::Add16(d12, d12));
}
inline void InverseCore(v::V128& x0, v::V128& x1, v::V128& x2, v::V128& x3) {
  const v::V128 e = v::Add16(x0, x2), g = v::Sub16(x0, x2), h = v::Sub16(v::Sra16(x1, 1), x3),
                k = v::Add16(x1, v::Sra16(x3, 1));
  x0 = v::Add16(e, k);
  x1 = v::Add16(g, h);
  x2 = v::Sub16(g, h);
  x3 = v::Sub16(e, k);
}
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
  Transpose4x4Groups(r[0], r[1], r[2], r[3]);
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
  InverseCore(r[0], r[1], r[2], r[3]);  // horizontal: r[j] holds column j at each vertical frequency
  Transpose4x4Groups(r[0], r[1], r[2], r[3]);
  InverseCore(r[0], r[1], r[2], r[3]);  // vertical: r[i] holds row i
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
// Macroblock order: blocks 2k and 2k + 1 are always horizontal neighbours, the pair at these offsets.
constexpr int kPairX[8] = {0, 0, 8, 8, 0, 0, 8, 8};
constexpr int kPairY[8] = {0, 4, 0, 4, 8, 12, 8, 12};
}  // namespace

void Sub4x4Dct(int16_t dct[16], const uint8_t* enc, const uint8_t* rec) { SubDctPair<4>(dct, nullptr, enc, rec); }
void Sub8x8Dct(int16_t dct[4][16], const uint8_t* enc, const uint8_t* rec) {
  SubDctPair<8>(dct[0], dct[1], enc, rec);
  SubDctPair<8>(dct[2], dct[3], enc + 4 * kEncStride, rec + 4 * kRecStride);
}
void Sub16x16Dct(int16_t dct[16][16], const uint8_t* enc, const uint8_t* rec) {
#if defined(__AVX2__)
  // A 16-wide row of four blocks a step: the pair at column 0 in the low half, the one at column 8
  // (two pair indices on) in the high half.
  for (int k : {0, 1, 4, 5}) {
    const int y = kPairY[k];
    v::V256 r[4];
    for (int i = 0; i < 4; ++i) r[i] = v::LoadDiff(v::V256{}, enc + (y + i) * kEncStride, rec + (y + i) * kRecStride);
    ForwardCore(r[0], r[1], r[2], r[3]);
    Transpose4x4Groups(r[0], r[1], r[2], r[3]);
    ForwardCore(r[0], r[1], r[2], r[3]);
    const v::V256 q[4] = {v::UnpackLo64(r[0], r[1]), v::UnpackLo64(r[2], r[3]), v::UnpackHi64(r[0], r[1]),
                          v::UnpackHi64(r[2], r[3])};
    for (int b = 0; b < 2; ++b) {  // left, right block of each pair
      v::Store128(dct[2 * k + b], v::Lo128(q[2 * b]));
      v::Store128(dct[2 * k + b] + 8, v::Lo128(q[2 * b + 1]));
      v::Store128(dct[2 * k + 4 + b], v::Hi128(q[2 * b]));
      v::Store128(dct[2 * k + 4 + b] + 8, v::Hi128(q[2 * b + 1]));
    }
  }
#else
  for (int k = 0; k < 8; ++k)
    SubDctPair<8>(dct[2 * k], dct[2 * k + 1], enc + kPairY[k] * kEncStride + kPairX[k],
                  rec + kPairY[k] * kRecStride + kPairX[k]);
#endif
}
void Add4x4Idct(uint8_t* rec, int16_t dct[16]) { AddIdctPair<4>(rec, dct, nullptr); }
void Add8x8Idct(uint8_t* rec, int16_t dct[4][16]) {
  AddIdctPair<8>(rec, dct[0], dct[1]);
  AddIdctPair<8>(rec + 4 * kRecStride, dct[2], dct[3]);
}
void Add16x16Idct(uint8_t* rec, int16_t dct[16][16]) {
  for (int k = 0; k < 8; ++k) AddIdctPair<8>(rec + kPairY[k] * kRecStride + kPairX[k], dct[2 * k], dct[2 * k + 1]);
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

// The 4x4 field scan differs from a copy in positions 2 to 5 only: they take inputs 4, 2, 3, 5.
void FieldScan4x4(int16_t* out, const int16_t* in) {
#if defined(__AVX__)
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
#else
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8)));
#endif
  const __m128i mid = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2), _mm_shufflelo_epi16(mid, _MM_SHUFFLE(3, 1, 0, 2)));
}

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

// The 8x8 scans (zig-zag and field), from their order tables. Without byte shuffles every output word
// is inserted on its own; with them each output vector gathers its words from the few input vectors
// that hold them; AVX-512 takes all 64 words through two two-table word permutes.
using ScanOrder = std::array<uint8_t, 64>;
#if defined(__AVX512BW__)
namespace {
template <const ScanOrder& kOrder>
struct ScanIndex {
  alignas(64) uint16_t word[64];
};
template <const ScanOrder& kOrder>
constexpr ScanIndex<kOrder> MakeScanIndex() {
  ScanIndex<kOrder> x{};
  for (int i = 0; i < 64; ++i) x.word[i] = kOrder[i];
  return x;
}
template <const ScanOrder& kOrder>
inline constexpr ScanIndex<kOrder> kScanIndex = MakeScanIndex<kOrder>();
template <const ScanOrder& kOrder>
inline void Scan8x8(int16_t* out, const int16_t* in) {
  const __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 32);
  _mm512_storeu_si512(out, _mm512_permutex2var_epi16(a, _mm512_load_si512(kScanIndex<kOrder>.word), b));
  _mm512_storeu_si512(out + 32, _mm512_permutex2var_epi16(a, _mm512_load_si512(kScanIndex<kOrder>.word + 32), b));
}
}  // namespace
#elif defined(__SSSE3__)
namespace {
struct ScanMasks {
  int8_t select[8][8][16];  // [output vector][input vector]: byte shuffle, -1 where another input supplies
  bool used[8][8];
};
template <const ScanOrder& kOrder>
constexpr ScanMasks MakeScanMasks() {
  ScanMasks m{};
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 8; ++k) {
        const int from = kOrder[8 * j + k];
        const bool here = from / 8 == i;
        m.select[j][i][2 * k] = static_cast<int8_t>(here ? 2 * (from % 8) : -1);
        m.select[j][i][2 * k + 1] = static_cast<int8_t>(here ? 2 * (from % 8) + 1 : -1);
        m.used[j][i] = m.used[j][i] || here;
      }
  return m;
}
template <const ScanOrder& kOrder>
inline constexpr ScanMasks kScanMasks = MakeScanMasks<kOrder>();
template <const ScanOrder& kOrder, int J, int... I>
inline __m128i ScanVector(const __m128i (&in)[8], std::integer_sequence<int, I...>) {
  __m128i out = _mm_setzero_si128();
  (
      [&] {
        if constexpr (kScanMasks<kOrder>.used[J][I])
          out = _mm_or_si128(
              out, _mm_shuffle_epi8(
                       in[I], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kScanMasks<kOrder>.select[J][I]))));
      }(),
      ...);
  return out;
}
template <const ScanOrder& kOrder, int... J>
inline void ScanAll(int16_t* out, const __m128i (&in)[8], std::integer_sequence<int, J...>) {
  (_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * J),
                    ScanVector<kOrder, J>(in, std::make_integer_sequence<int, 8>())),
   ...);
}
template <const ScanOrder& kOrder>
inline void Scan8x8(int16_t* out, const int16_t* in) {
  __m128i rows[8];
  for (int i = 0; i < 8; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * i));
  ScanAll<kOrder>(out, rows, std::make_integer_sequence<int, 8>());
}
}  // namespace
#else
namespace {
template <const ScanOrder& kOrder, int J, int... K>
inline __m128i ScanVector(const int16_t* in, std::integer_sequence<int, K...>) {
  __m128i out = _mm_setzero_si128();
  ((out = _mm_insert_epi16(out, in[kOrder[8 * J + K]], K)), ...);
  return out;
}
template <const ScanOrder& kOrder, int... J>
inline void ScanAll(int16_t* out, const int16_t* in, std::integer_sequence<int, J...>) {
  (_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * J),
                    ScanVector<kOrder, J>(in, std::make_integer_sequence<int, 8>())),
   ...);
}
template <const ScanOrder& kOrder>
inline void Scan8x8(int16_t* out, const int16_t* in) {
  ScanAll<kOrder>(out, in, std::make_integer_sequence<int, 8>());
}
}  // namespace
#endif
void Zigzag8x8(int16_t* out, const int16_t* in) { Scan8x8<kZigzag8x8>(out, in); }
void FieldScan8x8(int16_t* out, const int16_t* in) { Scan8x8<kField8x8>(out, in); }

// Chroma interpolation from the interleaved plane: both components in one pass, U and V alternating in
// the 16-bit lanes. The bilinear weights factor into a horizontal pass, (8 - dx) a + dx b of at most
// 2040, and a vertical one of at most 16320, so the result is the single-formula one exactly; each
// source row's horizontal pass serves two output rows.
void McChroma(uint8_t* du, uint8_t* dv, int ds, const uint8_t* src, int ss, int mvx, int mvy, int w, int h) {
  const int dx = mvx & 7, dy = mvy & 7;
  src += (mvy >> 3) * ss + 2 * (mvx >> 3);
  if (w == 8 || w == 4) {
    const v::V128 tag{};
    const v::V128 wa = v::Splat16(tag, 8 - dx), wb = v::Splat16(tag, dx);
    const v::V128 wc = v::Splat16(tag, 8 - dy), wd = v::Splat16(tag, dy);
    const v::V128 round = v::Splat16(tag, 32), low_bytes = v::Splat16(tag, 0xFF), zero = v::Zero128();
    // Samples 0..8w/4+1 of a row: 16 + 2 bytes for width 8, 8 + 2 for width 4.
    auto horizontal = [&](const uint8_t* p, v::V128* lo, v::V128* hi) {
      const v::V128 a = w == 8 ? v::Load128(p) : v::Load64(p), b = w == 8 ? v::Load128(p + 2) : v::Load64(p + 2);
      *lo = v::Add16(v::MulLo16(v::WidenLoU8(a), wa), v::MulLo16(v::WidenLoU8(b), wb));
      *hi = w == 8 ? v::Add16(v::MulLo16(v::WidenHiU8(a), wa), v::MulLo16(v::WidenHiU8(b), wb)) : zero;
    };
    v::V128 top_lo, top_hi;
    horizontal(src, &top_lo, &top_hi);
    for (int y = 0; y < h; ++y, du += ds, dv += ds) {
      src += ss;
      v::V128 bottom_lo, bottom_hi;
      horizontal(src, &bottom_lo, &bottom_hi);
      const v::V128 lo = v::Srl16(v::Add16(v::Add16(v::MulLo16(top_lo, wc), v::MulLo16(bottom_lo, wd)), round), 6);
      const v::V128 hi = v::Srl16(v::Add16(v::Add16(v::MulLo16(top_hi, wc), v::MulLo16(bottom_hi, wd)), round), 6);
      const v::V128 uv = v::PackU8(lo, hi);  // U V U V ...
      const v::V128 u = v::PackU8(v::And(uv, low_bytes), zero), vv = v::PackU8(v::Srl16(uv, 8), zero);
      if (w == 8) {
        v::Store64(du, u);
        v::Store64(dv, vv);
      } else {
        v::Store32(du, u);
        v::Store32(dv, vv);
      }
      top_lo = bottom_lo;
      top_hi = bottom_hi;
    }
    return;
  }
  const int A = (8 - dx) * (8 - dy), B = dx * (8 - dy), C = (8 - dx) * dy, D = dx * dy;
  for (int y = 0; y < h; ++y, du += ds, dv += ds, src += ss) {
    const uint8_t* s = src;
    const uint8_t* t = src + ss;
    for (int x = 0; x < w; ++x) {
      du[x] = static_cast<uint8_t>((A * s[2 * x] + B * s[2 * x + 2] + C * t[2 * x] + D * t[2 * x + 2] + 32) >> 6);
      dv[x] =
          static_cast<uint8_t>((A * s[2 * x + 1] + B * s[2 * x + 3] + C * t[2 * x + 1] + D * t[2 * x + 3] + 32) >> 6);
    }
  }
}

// Half-sample planes of a picture row by row: vertical (columns -2 .. width + 2, whose first-pass sums
// the centre filter reuses), centre and horizontal (columns 0 .. width - 1). `buf` holds width + 5 sums
// and 8 more that the last centre step may read.
namespace {
inline uint8_t ClipByte(int x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }
inline int TapC(const uint8_t* s, int t) {
  return s[-2 * t] - 5 * s[-t] + 20 * s[0] + 20 * s[t] - 5 * s[2 * t] + s[3 * t];
}
}  // namespace

void HpelFilter(uint8_t* dh, uint8_t* dv, uint8_t* dc, const uint8_t* src, int stride, int w, int h, int16_t* buf) {
  for (int y = 0; y < h; ++y, dh += stride, dv += stride, dc += stride, src += stride) {
    int x = -2;
#if defined(__AVX2__)
    for (; x + 32 <= w + 3; x += 32) {
      v::V256 lo, hi;
      v::SixTapU8(src + x, stride, lo, hi);
      // Sums in position order: each 128-bit half holds 8 low and 8 high samples of its 16.
      v::Store256(buf + x + 2, {_mm256_permute2x128_si256(lo.v, hi.v, 0x20)});
      v::Store256(buf + x + 18, {_mm256_permute2x128_si256(lo.v, hi.v, 0x31)});
      v::Store256(dv + x, v::RoundPass1(lo, hi));
    }
#endif
    for (; x + 16 <= w + 3; x += 16) {
      v::V128 lo, hi;
      v::SixTapU8(src + x, stride, lo, hi);
      v::Store128(buf + x + 2, lo);
      v::Store128(buf + x + 10, hi);
      v::Store128(dv + x, v::RoundPass1(lo, hi));
    }
    for (; x < w + 3; ++x) {
      const int t = TapC(src + x, stride);
      buf[x + 2] = static_cast<int16_t>(t);
      dv[x] = ClipByte((t + 16) >> 5);
    }
    x = 0;
#if defined(__AVX2__)
    for (; x + 32 <= w; x += 32) {
      const v::V256 c = v::PackU8(v::CentreFrom16<v::V256>(buf + x), v::CentreFrom16<v::V256>(buf + x + 16));
      v::Store256(dc + x, {_mm256_permute4x64_epi64(c.v, 0xD8)});
      v::V256 lo, hi;
      v::SixTapU8(src + x, 1, lo, hi);
      v::Store256(dh + x, v::RoundPass1(lo, hi));
    }
#endif
    for (; x + 16 <= w; x += 16) {
      v::Store128(dc + x, v::PackU8(v::CentreFrom16<v::V128>(buf + x), v::CentreFrom16<v::V128>(buf + x + 8)));
      v::V128 lo, hi;
      v::SixTapU8(src + x, 1, lo, hi);
      v::Store128(dh + x, v::RoundPass1(lo, hi));
    }
    for (; x < w; ++x) {
      const int16_t* b = buf + x;
      dc[x] = ClipByte((b[0] - 5 * b[1] + 20 * b[2] + 20 * b[3] - 5 * b[4] + b[5] + 512) >> 10);
      dh[x] = ClipByte((TapC(src + x, 1) + 16) >> 5);
    }
  }
}

// The row kernels of the half-sample planes, each over whole steps of 16 columns (32 with AVX2) from
// column 0: the vertical one also leaves its first-pass sums in a scratch row (entry x for column x),
// which the centre one filters again; the horizontal one reads its own row.
void HpelRowV(uint8_t* dv, const uint8_t* src, int16_t* scratch, int stride, int width) {
  int x = 0;
  do {
#if defined(__AVX2__)
    v::V256 lo, hi;
    v::SixTapU8(src + x, stride, lo, hi);
    v::Store256(scratch + x, {_mm256_permute2x128_si256(lo.v, hi.v, 0x20)});
    v::Store256(scratch + x + 16, {_mm256_permute2x128_si256(lo.v, hi.v, 0x31)});
    v::Store256(dv + x, v::RoundPass1(lo, hi));
    x += 32;
#else
    v::V128 lo, hi;
    v::SixTapU8(src + x, stride, lo, hi);
    v::Store128(scratch + x, lo);
    v::Store128(scratch + x + 8, hi);
    v::Store128(dv + x, v::RoundPass1(lo, hi));
    x += 16;
#endif
  } while (x < width);
}
void HpelRowC(uint8_t* dc, const int16_t* scratch, int width) {
  int x = 0;
  do {
#if defined(__AVX2__)
    const v::V256 c = v::PackU8(v::CentreFrom16<v::V256>(scratch + x - 2), v::CentreFrom16<v::V256>(scratch + x + 14));
    v::Store256(dc + x, {_mm256_permute4x64_epi64(c.v, 0xD8)});
    x += 32;
#else
    v::Store128(dc + x,
                v::PackU8(v::CentreFrom16<v::V128>(scratch + x - 2), v::CentreFrom16<v::V128>(scratch + x + 6)));
    x += 16;
#endif
  } while (x < width);
}
void HpelRowH(uint8_t* dh, const uint8_t* src, int width) {
  int x = 0;
  do {
#if defined(__AVX2__)
    v::V256 lo, hi;
    v::SixTapU8(src + x, 1, lo, hi);
    v::Store256(dh + x, v::RoundPass1(lo, hi));
    x += 32;
#else
    v::V128 lo, hi;
    v::SixTapU8(src + x, 1, lo, hi);
    v::Store128(dh + x, v::RoundPass1(lo, hi));
    x += 16;
#endif
  } while (x < width);
}

// Half-sample values around one block. Each output row is formed in pieces of 8 (or 4) samples; a width
// that is not a multiple of the piece ends in a piece that overlaps the one before, whose shared samples
// get equal values. Loads cover the taps only, and every store holds final values.
namespace {
// Raw six-tap sums of 8 (or 4) neighbouring positions along `step`, in 16-bit lanes.
template <int N>
inline v::V128 Taps(const uint8_t* p, int step) {
  const auto at = [&](int k) { return v::WidenLoU8(N == 8 ? v::Load64(p + k * step) : v::Load32(p + k * step)); };
  return v::SixTap16(at(-2), at(-1), at(0), at(1), at(2), at(3));
}
inline v::V128 Round5(v::V128 s) { return v::Sra16(v::Add16(s, v::Splat16(s, 16)), 5); }
template <int N>
inline void StoreBytes(uint8_t* p, v::V128 words) {
  const v::V128 b = v::PackU8(words, words);
  if (N == 8)
    v::Store64(p, b);
  else
    v::Store32(p, b);
}
// Calls piece(x) for the starts of the pieces that cover columns 0 .. width - 1.
template <int N, class Piece>
inline void Pieces(int width, Piece piece) {
  int x = 0;
  for (; x + N <= width; x += N) piece(x);
  if (x < width) piece(width - N);
}
template <int N>
void HpelH(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  for (int y = 0; y < height; ++y)
    Pieces<N>(width, [&](int x) { StoreBytes<N>(dst + y * ds + x, Round5(Taps<N>(src + y * ss + x, 1))); });
}
template <int N>
void HpelV(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  for (int y = 0; y < height; ++y)
    Pieces<N>(width, [&](int x) { StoreBytes<N>(dst + y * ds + x, Round5(Taps<N>(src + y * ss + x, ss))); });
}
// Centre samples of one column piece at a time: the raw horizontal sums of the six rows around an output
// row stay in vectors, one new row is summed per output row, and the pass down the columns runs in 32-bit
// lanes, exact for every input. Nothing is buffered, so any width and height fit.
template <int N>
void HpelC(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  if (height < 1) return;
  const v::V128 taps{_mm_set1_epi32(static_cast<int>((20u << 16) | 0xFFFBu))};  // (-5, 20) pairs
  const v::V128 round{_mm_set1_epi32(512)};
  Pieces<N>(width, [&](int x) {
    const uint8_t* s = src + x - 2 * ss;
    v::V128 t0 = Taps<N>(s, 1), t1 = Taps<N>(s + ss, 1), t2 = Taps<N>(s + 2 * ss, 1), t3 = Taps<N>(s + 3 * ss, 1),
            t4 = Taps<N>(s + 4 * ss, 1);
    s += 5 * ss;
    uint8_t* d = dst + x;
    for (int y = 0; y < height; ++y, s += ss, d += ds) {
      const v::V128 t5 = Taps<N>(s, 1);
      const v::V128 a = v::Add16(t0, t5), b = v::Add16(t1, t4), c = v::Add16(t2, t3);
      const v::V128 lo = v::Add32(v::Add32(v::Madd16(v::UnpackLo16(b, c), taps), v::WidenLoS16(a)), round);
      const v::V128 hi = v::Add32(v::Add32(v::Madd16(v::UnpackHi16(b, c), taps), v::WidenHiS16(a)), round);
      StoreBytes<N>(d, v::PackS16(v::Sra32(lo, 10), v::Sra32(hi, 10)));
      t0 = t1;
      t1 = t2;
      t2 = t3;
      t3 = t4;
      t4 = t5;
    }
  });
}
// Blocks narrower than the smallest piece, one sample at a time.
template <class Sample>
void Narrow(uint8_t* dst, int ds, int width, int height, Sample sample) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) dst[y * ds + x] = sample(x, y);
}
inline uint8_t CentreSample(const uint8_t* p, int ss) {
  const int a = TapC(p - 2 * ss, 1) + TapC(p + 3 * ss, 1), b = TapC(p - ss, 1) + TapC(p + 2 * ss, 1),
            c = TapC(p, 1) + TapC(p + ss, 1);
  return ClipByte((a - 5 * b + 20 * c + 512) >> 10);
}
}  // namespace

void HpelFilterH(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  if (width < 4)
    return Narrow(dst, ds, width, height,
                  [&](int x, int y) { return ClipByte((TapC(src + y * ss + x, 1) + 16) >> 5); });
  if (width < 8) return HpelH<4>(src, ss, dst, ds, width, height);
  HpelH<8>(src, ss, dst, ds, width, height);
}
void HpelFilterV(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  if (width < 4)
    return Narrow(dst, ds, width, height,
                  [&](int x, int y) { return ClipByte((TapC(src + y * ss + x, ss) + 16) >> 5); });
  if (width < 8) return HpelV<4>(src, ss, dst, ds, width, height);
  HpelV<8>(src, ss, dst, ds, width, height);
}
void HpelFilterC(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height) {
  if (width < 4)
    return Narrow(dst, ds, width, height, [&](int x, int y) { return CentreSample(src + y * ss + x, ss); });
  if (width < 8) return HpelC<4>(src, ss, dst, ds, width, height);
  HpelC<8>(src, ss, dst, ds, width, height);
}

// Edge filters: rows across a horizontal edge are loaded as they are; a vertical edge is transposed
// first (luma: columns -4..3 of 16 rows; chroma: the U/V pairs -2..1 of 8 rows) and back afterwards.
namespace {
// One 16-bit bound per position of the 16, position i taking tc[i / 4].
inline void Bounds(const int8_t tc[4], v::V128& lo, v::V128& hi) {
  lo = {_mm_setr_epi16(tc[0], tc[0], tc[0], tc[0], tc[1], tc[1], tc[1], tc[1])};
  hi = {_mm_setr_epi16(tc[2], tc[2], tc[2], tc[2], tc[3], tc[3], tc[3], tc[3])};
}
template <int kSide, class Filter>
inline void HorEdge(uint8_t* pix, int stride, Filter filter) {
  v::EdgeRows r{};
  OVX_SIMD_UNROLL
  for (int i = 0; i < kSide; ++i) {
    r.p[i] = v::Load128(pix - (i + 1) * stride);
    r.q[i] = v::Load128(pix + i * stride);
  }
  if (!filter(r)) return;
  OVX_SIMD_UNROLL
  for (int i = 0; i < kSide; ++i) {
    v::Store128(pix - (i + 1) * stride, r.p[i]);
    v::Store128(pix + i * stride, r.q[i]);
  }
}
template <class Filter>
inline void LumaVerEdge(uint8_t* pix, int stride, Filter filter) {
  v::V128 rows[16], cols[8];
  OVX_SIMD_UNROLL
  for (int i = 0; i < 16; ++i) rows[i] = v::Load64(pix - 4 + i * stride);
  v::Transpose16x8(rows, cols);
  v::EdgeRows r;
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i) {
    r.p[i] = cols[3 - i];
    r.q[i] = cols[4 + i];
  }
  if (!filter(r)) return;
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i) {
    cols[3 - i] = r.p[i];
    cols[4 + i] = r.q[i];
  }
  v::Transpose8x16(cols, rows);
  OVX_SIMD_UNROLL
  for (int i = 0; i < 16; ++i) v::Store64(pix - 4 + i * stride, rows[i]);
}
template <class Filter>
inline void ChromaVerEdge(uint8_t* pix, int stride, Filter filter) {
  v::V128 row[8];
  OVX_SIMD_UNROLL
  for (int i = 0; i < 8; ++i) row[i] = v::Load64(pix - 4 + i * stride);
  const v::V128 t0 = v::UnpackLo16(row[0], row[1]), t1 = v::UnpackLo16(row[2], row[3]),
                t2 = v::UnpackLo16(row[4], row[5]), t3 = v::UnpackLo16(row[6], row[7]);
  const v::V128 u0 = v::UnpackLo32(t0, t1), u1 = v::UnpackHi32(t0, t1), u2 = v::UnpackLo32(t2, t3),
                u3 = v::UnpackHi32(t2, t3);
  v::EdgeRows r{};
  r.p[1] = v::UnpackLo64(u0, u2);
  r.p[0] = v::UnpackHi64(u0, u2);
  r.q[0] = v::UnpackLo64(u1, u3);
  r.q[1] = v::UnpackHi64(u1, u3);
  if (!filter(r)) return;
  const v::V128 a = v::UnpackLo16(r.p[1], r.p[0]), b = v::UnpackHi16(r.p[1], r.p[0]);
  const v::V128 c = v::UnpackLo16(r.q[0], r.q[1]), d = v::UnpackHi16(r.q[0], r.q[1]);
  const v::V128 out[4] = {v::UnpackLo32(a, c), v::UnpackHi32(a, c), v::UnpackLo32(b, d), v::UnpackHi32(b, d)};
  OVX_SIMD_UNROLL
  for (int i = 0; i < 4; ++i) {
    v::Store64(pix - 4 + (2 * i) * stride, out[i]);
    v::Store64(pix - 4 + (2 * i + 1) * stride, v::UnpackHi64(out[i], out[i]));
  }
}
}  // namespace

void DeblockLumaVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  v::V128 lo, hi;
  Bounds(tc, lo, hi);
  LumaVerEdge(pix, stride, [&](v::EdgeRows& r) { return v::LumaNormal(r, alpha, beta, lo, hi); });
}
void DeblockLumaHor(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  v::V128 lo, hi;
  Bounds(tc, lo, hi);
  HorEdge<3>(pix, stride, [&](v::EdgeRows& r) { return v::LumaNormal(r, alpha, beta, lo, hi); });
}
void DeblockLumaVerIntra(uint8_t* pix, int stride, int alpha, int beta) {
  LumaVerEdge(pix, stride, [&](v::EdgeRows& r) { return v::LumaStrong(r, alpha, beta); });
}
void DeblockLumaHorIntra(uint8_t* pix, int stride, int alpha, int beta) {
  HorEdge<4>(pix, stride, [&](v::EdgeRows& r) { return v::LumaStrong(r, alpha, beta); });
}
void DeblockChromaVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  v::V128 lo, hi;
  Bounds(tc, lo, hi);
  ChromaVerEdge(pix, stride, [&](v::EdgeRows& r) { return v::ChromaNormal(r, alpha, beta, lo, hi); });
}
void DeblockChromaHor(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  v::V128 lo, hi;
  Bounds(tc, lo, hi);
  HorEdge<2>(pix, stride, [&](v::EdgeRows& r) { return v::ChromaNormal(r, alpha, beta, lo, hi); });
}
void DeblockChromaVerIntra(uint8_t* pix, int stride, int alpha, int beta) {
  ChromaVerEdge(pix, stride, [&](v::EdgeRows& r) { return v::ChromaStrong(r, alpha, beta); });
}
void DeblockChromaHorIntra(uint8_t* pix, int stride, int alpha, int beta) {
  HorEdge<2>(pix, stride, [&](v::EdgeRows& r) { return v::ChromaStrong(r, alpha, beta); });
}

void StoreInterleaveChroma(uint8_t* duv, int ds, const uint8_t* u, const uint8_t* vv, int height) {
  for (int y = 0; y < height; ++y, duv += ds, u += kRecStride, vv += kRecStride)
    v::Store128(duv, v::Interleave8(u, vv));
}
void LoadDeinterleaveChromaRec(uint8_t* dst, const uint8_t* suv, int ss) {
  for (int r = 0; r < 8; ++r) v::Deinterleave8(suv + r * ss, dst + kRecStride * r, dst + kRecStride * r + 16);
}

// Nine-mode 4x4 intra decision. The nine predictions come from one edge vector E (the left column
// bottom-up with l3 doubled, the corner, the eight top samples with t7 doubled) and its two filtered
// forms, A[i] = (E[i] + E[i + 1] + 1) >> 1 and F[i] = (E[i] + 2 E[i + 1] + E[i + 2] + 2) >> 2, by byte
// shuffles; the doubled ends give the standard's special cases at the corners of the edge.
#if defined(__SSSE3__)
namespace x9 {
enum Source : uint8_t { kE, kA, kF };
struct Tap {
  Source src;
  uint8_t index;
};
// The sixteen samples (row-major) of each mode but DC, in terms of E, A and F.
constexpr Tap kTaps[9][16] = {
    // 0 vertical
    {{kE, 6},
     {kE, 7},
     {kE, 8},
     {kE, 9},
     {kE, 6},
     {kE, 7},
     {kE, 8},
     {kE, 9},
     {kE, 6},
     {kE, 7},
     {kE, 8},
     {kE, 9},
     {kE, 6},
     {kE, 7},
     {kE, 8},
     {kE, 9}},
    // 1 horizontal
    {{kE, 4},
     {kE, 4},
     {kE, 4},
     {kE, 4},
     {kE, 3},
     {kE, 3},
     {kE, 3},
     {kE, 3},
     {kE, 2},
     {kE, 2},
     {kE, 2},
     {kE, 2},
     {kE, 1},
     {kE, 1},
     {kE, 1},
     {kE, 1}},
    // 2 DC (formed apart)
    {},
    // 3 diagonal down-left
    {{kF, 6},
     {kF, 7},
     {kF, 8},
     {kF, 9},
     {kF, 7},
     {kF, 8},
     {kF, 9},
     {kF, 10},
     {kF, 8},
     {kF, 9},
     {kF, 10},
     {kF, 11},
     {kF, 9},
     {kF, 10},
     {kF, 11},
     {kF, 12}},
    // 4 diagonal down-right
    {{kF, 4},
     {kF, 5},
     {kF, 6},
     {kF, 7},
     {kF, 3},
     {kF, 4},
     {kF, 5},
     {kF, 6},
     {kF, 2},
     {kF, 3},
     {kF, 4},
     {kF, 5},
     {kF, 1},
     {kF, 2},
     {kF, 3},
     {kF, 4}},
    // 5 vertical-right
    {{kA, 5},
     {kA, 6},
     {kA, 7},
     {kA, 8},
     {kF, 4},
     {kF, 5},
     {kF, 6},
     {kF, 7},
     {kF, 3},
     {kA, 5},
     {kA, 6},
     {kA, 7},
     {kF, 2},
     {kF, 4},
     {kF, 5},
     {kF, 6}},
    // 6 horizontal-down
    {{kA, 4},
     {kF, 4},
     {kF, 5},
     {kF, 6},
     {kA, 3},
     {kF, 3},
     {kA, 4},
     {kF, 4},
     {kA, 2},
     {kF, 2},
     {kA, 3},
     {kF, 3},
     {kA, 1},
     {kF, 1},
     {kA, 2},
     {kF, 2}},
    // 7 vertical-left
    {{kA, 6},
     {kA, 7},
     {kA, 8},
     {kA, 9},
     {kF, 6},
     {kF, 7},
     {kF, 8},
     {kF, 9},
     {kA, 7},
     {kA, 8},
     {kA, 9},
     {kA, 10},
     {kF, 7},
     {kF, 8},
     {kF, 9},
     {kF, 10}},
    // 8 horizontal-up
    {{kA, 3},
     {kF, 2},
     {kA, 2},
     {kF, 1},
     {kA, 2},
     {kF, 1},
     {kA, 1},
     {kF, 0},
     {kA, 1},
     {kF, 0},
     {kA, 0},
     {kA, 0},
     {kA, 0},
     {kA, 0},
     {kA, 0},
     {kA, 0}},
};
// The byte shuffle of one source for one mode: its taps, zero elsewhere.
struct Shuffles {
  alignas(16) int8_t mask[9][3][16];
};
constexpr Shuffles MakeShuffles() {
  Shuffles s{};
  for (int m = 0; m < 9; ++m)
    for (int src = 0; src < 3; ++src)
      for (int k = 0; k < 16; ++k)
        s.mask[m][src][k] = m != 2 && kTaps[m][k].src == src ? static_cast<int8_t>(kTaps[m][k].index) : int8_t{-128};
  return s;
}
inline constexpr Shuffles kShuffles = MakeShuffles();

inline __m128i Shuffle(__m128i x, int mode, Source src) {
  return _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles.mask[mode][src])));
}
}  // namespace x9

template <bool kSatd>
int IntraX9_4x4(const uint8_t* enc, uint8_t* rec, const uint16_t bitcost[9]) {
  const uint8_t* top = rec - kRecStride;
  const int l0 = rec[-1], l1 = rec[kRecStride - 1], l2 = rec[2 * kRecStride - 1], l3 = rec[3 * kRecStride - 1];
  // l3 l2 l1 l0 C in bytes 0-4, t0..t7 in bytes 8-15, gathered into E.
  const __m128i raw = _mm_unpacklo_epi64(_mm_setr_epi32(l3 | l2 << 8 | l1 << 16 | l0 << 24, top[-1], 0, 0),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)));
  const __m128i e = _mm_shuffle_epi8(raw, _mm_setr_epi8(0, 0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15));
  const __m128i e1 = _mm_srli_si128(e, 1), e2 = _mm_srli_si128(e, 2);
  const __m128i a = _mm_avg_epu8(e, e1);
  // (E[i] + E[i + 2]) >> 1 exactly: the rounding mean less the low bit of their XOR.
  const __m128i outer = _mm_sub_epi8(_mm_avg_epu8(e, e2), _mm_and_si128(_mm_xor_si128(e, e2), _mm_set1_epi8(1)));
  const __m128i f = _mm_avg_epu8(e1, outer);
  const int dc = (l0 + l1 + l2 + l3 + top[0] + top[1] + top[2] + top[3] + 4) >> 3;

  alignas(16) uint8_t pred[9][16];
  for (int m = 0; m < 9; ++m) {
    const __m128i p = m == 2 ? _mm_set1_epi8(static_cast<char>(dc))
                             : _mm_or_si128(_mm_or_si128(x9::Shuffle(e, m, x9::kE), x9::Shuffle(a, m, x9::kA)),
                                            x9::Shuffle(f, m, x9::kF));
    _mm_store_si128(reinterpret_cast<__m128i*>(pred[m]), p);
  }
  const __m128i src = v::Load32x4(enc, kEncStride).v;
  alignas(16) int32_t dist[12];
  if constexpr (kSatd) {
    // Two modes side by side on the shared butterfly: the source rows twice, minus rows of both modes.
    const __m128i zero = _mm_setzero_si128();
    const __m128i s01 = _mm_unpacklo_epi32(src, src), s23 = _mm_unpackhi_epi32(src, src);
    const __m128i s[4] = {_mm_unpacklo_epi8(s01, zero), _mm_unpackhi_epi8(s01, zero), _mm_unpacklo_epi8(s23, zero),
                          _mm_unpackhi_epi8(s23, zero)};
    const __m128i ones = _mm_set1_epi16(1);
    for (int m = 0; m < 9; m += 2) {
      const __m128i pa = _mm_load_si128(reinterpret_cast<const __m128i*>(pred[m]));
      const __m128i pb = m + 1 < 9 ? _mm_load_si128(reinterpret_cast<const __m128i*>(pred[m + 1])) : pa;
      const __m128i p01 = _mm_unpacklo_epi32(pa, pb), p23 = _mm_unpackhi_epi32(pa, pb);
      const v::V128 r0{_mm_sub_epi16(s[0], _mm_unpacklo_epi8(p01, zero))};
      const v::V128 r1{_mm_sub_epi16(s[1], _mm_unpackhi_epi8(p01, zero))};
      const v::V128 r2{_mm_sub_epi16(s[2], _mm_unpacklo_epi8(p23, zero))};
      const v::V128 r3{_mm_sub_epi16(s[3], _mm_unpackhi_epi8(p23, zero))};
      // Lanes 0-3 sum to mode m's SATD, lanes 4-7 to mode m + 1's.
      const __m128i sums = _mm_madd_epi16(v::Hadamard4x4HalfAbs(r0, r1, r2, r3).v, ones);
      const __m128i pair = _mm_add_epi32(sums, _mm_srli_epi64(sums, 32));  // dwords 0 and 2
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dist + m), _mm_shuffle_epi32(pair, 0x08));
    }
  } else {
    for (int m = 0; m < 9; ++m) {
      const __m128i sad = _mm_sad_epu8(src, _mm_load_si128(reinterpret_cast<const __m128i*>(pred[m])));
      dist[m] = _mm_cvtsi128_si32(_mm_add_epi32(sad, _mm_unpackhi_epi64(sad, sad)));
    }
  }
  // Modes 1 to 8 as 16-bit totals; mode 0 apart, winning every tie.
  const int total0 = dist[0] + bitcost[0];
  const __m128i d18 = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dist + 1)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(dist + 5)));
  const __m128i totals = _mm_add_epi16(d18, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bitcost + 1)));
  int mode, best;
#if defined(__SSE4_1__)
  const int pos = _mm_cvtsi128_si32(_mm_minpos_epu16(totals));
  best = pos & 0xFFFF;
  mode = (pos >> 16) + 1;
#else
  // Keys total * 8 + lane, compared as signed words after a bias, so the lowest lane wins a tie.
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  __m128i key = _mm_xor_si128(_mm_or_si128(_mm_slli_epi16(totals, 3), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)), bias);
  key = _mm_min_epi16(key, _mm_shuffle_epi32(key, 0x4E));
  key = _mm_min_epi16(key, _mm_shuffle_epi32(key, 0xB1));
  key = _mm_min_epi16(key, _mm_shufflelo_epi16(key, 0xB1));
  const int k = (_mm_cvtsi128_si32(_mm_xor_si128(key, bias)) & 0xFFFF);
  best = k >> 3;
  mode = (k & 7) + 1;
#endif
  if (best >= total0) {
    mode = 0;
    best = total0;
  }
  for (int r = 0; r < 4; ++r) std::memcpy(rec + r * kRecStride, pred[mode] + 4 * r, 4);
  return (mode << 16) | best;
}
#endif

// Aligned copies and clears of working memory, from the end towards the start in fixed steps, so sizes
// that are multiples of the step need no tail. Copies: n a multiple of 16 (of 4 with AVX-512, whose last
// block is masked); clears: n a multiple of 128.
void* MemcpyAligned(void* dst, const void* src, int n) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
#if defined(__AVX512F__)
  if (n <= 0) return dst;
  const int last = (n - 1) & ~63;
  const __mmask16 tail = static_cast<__mmask16>((1u << ((((n - 1) >> 2) & 15) + 1)) - 1);
  _mm512_mask_store_epi32(d + last, tail, _mm512_maskz_load_epi32(tail, s + last));
  for (int off = last - 64; off >= 0; off -= 64) _mm512_store_si512(d + off, _mm512_load_si512(s + off));
#else
  const auto copy16 = [&](int off) {
    _mm_store_ps(reinterpret_cast<float*>(d + off), _mm_load_ps(reinterpret_cast<const float*>(s + off)));
  };
  if (n & 16) {
    n -= 16;
    copy16(n);
  }
#if defined(__AVX__)
  if (n > 0 && (n & 32)) {
    n -= 32;
    _mm256_store_ps(reinterpret_cast<float*>(d + n), _mm256_load_ps(reinterpret_cast<const float*>(s + n)));
  }
  for (n -= 64; n >= 0; n -= 64) {
    const __m256 a = _mm256_load_ps(reinterpret_cast<const float*>(s + n));
    const __m256 b = _mm256_load_ps(reinterpret_cast<const float*>(s + n + 32));
    _mm256_store_ps(reinterpret_cast<float*>(d + n), a);
    _mm256_store_ps(reinterpret_cast<float*>(d + n + 32), b);
  }
#else
  for (n -= 32; n >= 0; n -= 32) {
    copy16(n + 16);
    copy16(n);
  }
#endif
#endif
  return dst;
}
void MemzeroAligned(void* dst, int n) {
  auto* d = static_cast<uint8_t*>(dst);
  for (n -= 128; n >= 0; n -= 128) {
#if defined(__AVX512F__)
    _mm512_store_si512(d + n, _mm512_setzero_si512());
    _mm512_store_si512(d + n + 64, _mm512_setzero_si512());
#elif defined(__AVX__)
    for (int k = 0; k < 128; k += 32) _mm256_store_ps(reinterpret_cast<float*>(d + n + k), _mm256_setzero_ps());
#else
    for (int k = 0; k < 128; k += 16) _mm_store_ps(reinterpret_cast<float*>(d + n + k), _mm_setzero_ps());
#endif
  }
}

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

// Dequantisation with the flat matrix from built-in tables (normAdjust times 16 in the 8x8 form's
// small-QP pass), with no table argument: for the 4x4 block the level times (v << QP / 6), for the 8x8
// block from QP 12 on the level times (v << (QP - 12) / 6), both kept to 16 bits as the table forms keep
// them; below QP 12 the 8x8 form rounds as the table form does and runs it.
namespace flat {
struct Tables {
  alignas(16) int16_t v4[6][16];
  alignas(16) int16_t v8[6][64];
  alignas(16) int32_t m8[6][64];
};
constexpr Tables MakeTables() {
  Tables t{};
  for (int q = 0; q < 6; ++q)
    for (int i = 0; i < 64; ++i) {
      if (i < 16) t.v4[q][i] = ovx_h264::kNormAdjust4x4[q][ovx_h264::NormAdjust4x4Class(i & 3, i >> 2)];
      t.v8[q][i] = ovx_h264::kNormAdjust8x8[q][ovx_h264::NormAdjust8x8Class(i & 7, i >> 3)];
      t.m8[q][i] = 16 * t.v8[q][i];
    }
  return t;
}
inline constexpr Tables kTables = MakeTables();
template <int N>
inline void Multiply(int16_t* dct, const int16_t* v, int shift) {
#if defined(__AVX2__)
  for (int i = 0; i < N; i += 16) {
    const __m256i m = _mm256_slli_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(v + i)), shift);
    auto* p = reinterpret_cast<__m256i*>(dct + i);
    _mm256_storeu_si256(p, _mm256_mullo_epi16(_mm256_loadu_si256(p), m));
  }
#else
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int i = 0; i < N; i += 8) {
    const __m128i m = _mm_sll_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(v + i)), count);
    auto* p = reinterpret_cast<__m128i*>(dct + i);
    _mm_storeu_si128(p, _mm_mullo_epi16(_mm_loadu_si128(p), m));
  }
#endif
}
}  // namespace flat

void DequantFlat4x4(int16_t* dct, int qp) { flat::Multiply<16>(dct, flat::kTables.v4[qp % 6], qp / 6); }
void DequantFlat8x8(int16_t* dct, int qp) {
  if (qp < 12) return Dequant8x8(dct, flat::kTables.m8, qp);
  flat::Multiply<64>(dct, flat::kTables.v8[qp % 6], (qp - 12) / 6);
}

// The eight chroma DC levels of a 4:2:2 macroblock: with s = c[i] + c[i + 4] and t = c[i] - c[i + 4],
// the 4-point transforms of s and t (in 32-bit lanes), scaled by the table's first scale and shifted
// by QP / 6 - 6 (rounded when it is negative); kInPlace writes them back over the levels, saturated,
// else their low 16 bits go to position 0 of eight 4x4 blocks.
namespace dc2x4 {
// Low 32 bits of a * b in each lane (SSE2 has no 32-bit low multiply).
inline __m128i MulLo32(__m128i a, __m128i b) {
#if defined(__SSE4_1__)
  return _mm_mullo_epi32(a, b);
#else
  const __m128i even = _mm_mul_epu32(a, b), odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
#endif
}
// x0 + x1 + x2 + x3, x0 - x1 + x2 - x3, x0 + x1 - x2 - x3, x0 - x1 - x2 + x3.
inline __m128i Hadamard4(__m128i x) {
  const __m128i swapped = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128i u = _mm_unpacklo_epi64(_mm_add_epi32(x, swapped), _mm_sub_epi32(x, swapped));
  const __m128i pairs = _mm_shuffle_epi32(u, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128i odd_lanes = _mm_setr_epi32(0, -1, 0, -1);
  return _mm_or_si128(_mm_andnot_si128(odd_lanes, _mm_add_epi32(u, pairs)),
                      _mm_and_si128(odd_lanes, _mm_sub_epi32(pairs, u)));
}
template <bool kInPlace>
inline void Run(const int16_t* levels, int16_t* out, const int32_t table[6][16], int qp) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels));
  const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16), hi = _mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16);
  const __m128i hs = Hadamard4(_mm_add_epi32(lo, hi)), ht = Hadamard4(_mm_sub_epi32(lo, hi));
  __m128i r[2] = {_mm_unpacklo_epi64(hs, ht), _mm_unpackhi_epi64(ht, hs)};  // in output order
  const __m128i m = _mm_set1_epi32(table[qp % 6][0]);
  const int shift = qp / 6 - 6;
  for (auto& x : r) {
    x = MulLo32(x, m);
    x = shift >= 0 ? _mm_sll_epi32(x, _mm_cvtsi32_si128(shift))
                   : _mm_sra_epi32(_mm_add_epi32(x, _mm_set1_epi32(1 << (-shift - 1))), _mm_cvtsi32_si128(-shift));
    if constexpr (!kInPlace) x = _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
  }
  const __m128i words = _mm_packs_epi32(r[0], r[1]);
  if constexpr (kInPlace) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
  } else {
    alignas(16) int16_t w[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(w), words);
    for (int k = 0; k < 8; ++k) out[16 * k] = w[k];
  }
}
}  // namespace dc2x4
void IdctDequant2x4Dc(const int16_t* levels, int16_t* out, const int32_t table[6][16], int qp) {
  dc2x4::Run<false>(levels, out, table, qp);
}
void IdctDequant2x4DcInPlace(int16_t* levels, const int32_t table[6][16], int qp) {
  dc2x4::Run<true>(levels, levels, table, qp);
}

template <int W, int H, bool kEvenOdd>
int32_t Ssd(const uint8_t* a, int sa, const uint8_t* b, int sb) {
  return v::Ssd<W, H, kEvenOdd>(a, sa, b, sb);
}

// Half-resolution plane: each output the rounded mean of the rounded vertical means of a 2x2 group.
void DownscaleHalf(const uint8_t* src, uint8_t* dst, int ss, int ds, int w, int h) {
  for (int y = 0; y < h; ++y, src += 2 * ss, dst += ds) {
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const v::V128 m = v::AvgU8(v::Load128(src + 2 * x), v::Load128(src + ss + 2 * x));
      const v::V128 even = v::And(m, v::Splat16(m, 0xFF)), odd = v::Srl16(m, 8);
      const v::V128 r = v::Srl16(v::Add16(v::Add16(even, odd), v::Splat16(m, 1)), 1);
      v::Store64(dst + x, v::PackU8(r, r));
    }
    for (; x < w; ++x) {
      const int p = (src[2 * x] + src[ss + 2 * x] + 1) >> 1, q = (src[2 * x + 1] + src[ss + 2 * x + 1] + 1) >> 1;
      dst[x] = static_cast<uint8_t>((p + q + 1) >> 1);
    }
  }
}

// Intra predictors in the reconstruction buffer, from the row above, the column to the left and the
// corner. The plane predictors keep their sums in 16 bits: they stay within -11500..19700.
namespace {
constexpr int kS = kRecStride;
template <int W>
inline void FillRows(uint8_t* rec, int rows, v::V128 value) {
  OVX_SIMD_UNROLL
  for (int y = 0; y < rows; ++y) {
    if constexpr (W == 16) {
      v::Store128(rec + y * kS, value);
    } else {
      v::Store64(rec + y * kS, value);
    }
  }
}
inline v::V128 Splat8(int x) { return {_mm_set1_epi8(static_cast<char>(x))}; }
// The left neighbour of a row in every byte: one byte shuffle of the 4 bytes ending at it with SSSE3,
// a doubled byte spread by a word shuffle and a doubleword shuffle before it.
inline v::V128 SplatLeft(const uint8_t* row) {
#if defined(__SSSE3__)
  return {_mm_shuffle_epi8(v::Load32(row - 4).v, _mm_set1_epi8(3))};
#else
  const __m128i pair = _mm_cvtsi32_si128(row[-1] * 0x0101);
  return {_mm_shuffle_epi32(_mm_shufflelo_epi16(pair, 0), 0)};
#endif
}
// Rows of (a + b (x - centre) + c (y - centre) + 16) >> 5, clipped.
template <int W>
inline void PlaneRows(uint8_t* rec, int a, int b, int c) {
  constexpr int kCentre = W / 2 - 1;
  const v::V128 ramp_lo = v::MulLo16(v::V128{_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)}, v::Splat16(v::V128{}, b));
  const v::V128 ramp_hi = v::Add16(ramp_lo, v::Splat16(v::V128{}, 8 * b));
  const v::V128 origin = v::Splat16(v::V128{}, a - kCentre * b - kCentre * c + 16), step = v::Splat16(v::V128{}, c);
  v::V128 row = origin;
  for (int y = 0; y < W; ++y, row = v::Add16(row, step)) {
    const v::V128 lo = v::Sra16(v::Add16(row, ramp_lo), 5);
    if constexpr (W == 16) {
      v::Store128(rec + y * kS, v::PackU8(lo, v::Sra16(v::Add16(row, ramp_hi), 5)));
    } else {
      v::Store64(rec + y * kS, v::PackU8(lo, lo));
    }
  }
}
}  // namespace

void IntraHor16x16(uint8_t* rec) {
  OVX_SIMD_UNROLL
  for (int y = 0; y < 16; ++y) v::Store128(rec + y * kS, SplatLeft(rec + y * kS));
}
void IntraPlane16x16(uint8_t* rec) {
  const uint8_t* top = rec - kS;
  int h = 0, vv = 0;
  for (int i = 0; i < 8; ++i) {
    h += (i + 1) * (top[8 + i] - (i == 7 ? rec[-kS - 1] : top[6 - i]));
    vv += (i + 1) * (rec[(8 + i) * kS - 1] - (i == 7 ? rec[-kS - 1] : rec[(6 - i) * kS - 1]));
  }
  PlaneRows<16>(rec, 16 * (rec[15 * kS - 1] + top[15]), (5 * h + 32) >> 6, (5 * vv + 32) >> 6);
}
void IntraVer16x16(uint8_t* rec) { FillRows<16>(rec, 16, v::Load128(rec - kS)); }
namespace {
inline int SumTop16(const uint8_t* rec) { return v::HSumSad(v::SadU8(v::Load128(rec - kS), v::Zero128())); }
// Four running sums, so the sixteen byte loads do not wait on one another.
inline int SumLeft16(const uint8_t* rec) {
  int s[4] = {0, 0, 0, 0};
  OVX_SIMD_UNROLL
  for (int y = 0; y < 16; ++y) s[y & 3] += rec[y * kS - 1];
  return (s[0] + s[1]) + (s[2] + s[3]);
}
}  // namespace
void IntraDc16x16(uint8_t* rec) { FillRows<16>(rec, 16, Splat8((SumTop16(rec) + SumLeft16(rec) + 16) >> 5)); }
void IntraDcLeft16x16(uint8_t* rec) { FillRows<16>(rec, 16, Splat8((SumLeft16(rec) + 8) >> 4)); }
void IntraDcTop16x16(uint8_t* rec) { FillRows<16>(rec, 16, Splat8((SumTop16(rec) + 8) >> 4)); }
void IntraChromaHor8x8(uint8_t* rec) {
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; ++y) v::Store64(rec + y * kS, SplatLeft(rec + y * kS));
}
void IntraChromaVer8x8(uint8_t* rec) { FillRows<8>(rec, 8, v::Load64(rec - kS)); }
void IntraChromaDcTop8x8(uint8_t* rec) {
  // The two 4-sample halves of the top row, summed in one SAD each.
  const v::V128 top{_mm_unpacklo_epi32(v::Load64(rec - kS).v, _mm_setzero_si128())};
  const v::V128 sums = v::SadU8(top, v::Zero128());
  const int t0 = _mm_cvtsi128_si32(sums.v), t1 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums.v, sums.v));
  FillRows<8>(rec, 8, v::UnpackLo32(Splat8((t0 + 2) >> 2), Splat8((t1 + 2) >> 2)));
}
namespace {
// The chroma DC prediction's upper and lower rows: its four quadrant values in 4-byte runs.
inline void ChromaDcRows(const uint8_t* rec, v::V128& upper, v::V128& lower) {
  int t0 = 0, t1 = 0, l0 = 0, l1 = 0;
  for (int i = 0; i < 4; ++i) {
    t0 += rec[i - kS];
    t1 += rec[4 + i - kS];
    l0 += rec[i * kS - 1];
    l1 += rec[(4 + i) * kS - 1];
  }
  upper = v::UnpackLo32(Splat8((t0 + l0 + 4) >> 3), Splat8((t1 + 2) >> 2));
  lower = v::UnpackLo32(Splat8((l1 + 2) >> 2), Splat8((t1 + l1 + 4) >> 3));
}
}  // namespace
void IntraChromaDc8x8(uint8_t* rec) {
  v::V128 upper, lower;
  ChromaDcRows(rec, upper, lower);
  FillRows<8>(rec, 4, upper);
  FillRows<8>(rec + 4 * kS, 4, lower);
}
void IntraChromaPlane8x8(uint8_t* rec) {
  const uint8_t* top = rec - kS;
  int h = 0, vv = 0;
  for (int i = 0; i < 4; ++i) {
    h += (i + 1) * (top[4 + i] - (i == 3 ? rec[-kS - 1] : top[2 - i]));
    vv += (i + 1) * (rec[(4 + i) * kS - 1] - (i == 3 ? rec[-kS - 1] : rec[(2 - i) * kS - 1]));
  }
  PlaneRows<8>(rec, 16 * (rec[7 * kS - 1] + top[7]), (34 * h + 32) >> 6, (34 * vv + 32) >> 6);
}

// 4x4 intra predictors. The diagonal modes filter one edge sequence at once, L3 L2 L1 L0 C T0..T7 T7,
// and take each row as a 4-byte window of the results (or of the averages and filter outputs
// interleaved). Only samples that the C predictors read are loaded.
namespace {
// (a + 2b + c + 2) >> 2 on bytes, exactly: the floor of (a + c) / 2 first, then a rounding mean with b.
inline v::V128 Filter3(v::V128 a, v::V128 b, v::V128 c) {
  const __m128i floor_ac =
      _mm_sub_epi8(_mm_avg_epu8(a.v, c.v), _mm_and_si128(_mm_xor_si128(a.v, c.v), _mm_set1_epi8(1)));
  return {_mm_avg_epu8(b.v, floor_ac)};
}
inline v::V128 Next(v::V128 a, int) { return {_mm_srli_si128(a.v, 1)}; }
inline v::V128 Next2(v::V128 a) { return {_mm_srli_si128(a.v, 2)}; }
inline uint32_t Left4(const uint8_t* rec) {
  return rec[-1] | rec[kS - 1] << 8 | rec[2 * kS - 1] << 16 | static_cast<uint32_t>(rec[3 * kS - 1]) << 24;
}
// Bytes 0..13: L3 L2 L1 L0 C T0..T7 T7.
inline v::V128 EdgeSequence(const uint8_t* rec) {
  const uint32_t left = Left4(rec);
  const uint32_t reversed = (left >> 24) | ((left >> 8) & 0xFF00u) | ((left << 8) & 0xFF0000u) | (left << 24);
  const __m128i top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rec - kS));
  const __m128i corner = _mm_slli_si128(_mm_cvtsi32_si128(rec[-kS - 1]), 4);
  const __m128i last = _mm_slli_si128(_mm_srli_epi64(top, 56), 13);
  return {_mm_or_si128(_mm_or_si128(_mm_cvtsi32_si128(static_cast<int>(reversed)), corner),
                       _mm_or_si128(_mm_slli_si128(top, 5), last))};
}
struct Bytes16 {
  explicit Bytes16(v::V128 x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(b), x.v); }
  uint32_t At(int i) const {
    uint32_t w;
    std::memcpy(&w, b + i, 4);
    return w;
  }
  uint8_t b[16];
};
inline void StoreRow(uint8_t* rec, int y, uint32_t row) { std::memcpy(rec + y * kS, &row, 4); }
// f[i] = F(e[i], e[i + 1], e[i + 2]) and a[i] = A(e[i], e[i + 1]) of the edge sequence.
struct EdgeFilters {
  explicit EdgeFilters(v::V128 e) : f(Filter3(e, Next(e, 1), Next2(e))), a(v::AvgU8(e, Next(e, 1))) {}
  Bytes16 f, a;
};
}  // namespace

void IntraDc4x4(uint8_t* rec) {
  const int top = _mm_cvtsi128_si32(_mm_sad_epu8(v::Load32(rec - kS).v, _mm_setzero_si128()));
  const int left = rec[-1] + rec[kS - 1] + rec[2 * kS - 1] + rec[3 * kS - 1];
  const uint32_t row = static_cast<uint32_t>((top + left + 4) >> 3) * 0x01010101u;
  for (int y = 0; y < 4; ++y) StoreRow(rec, y, row);
}
void IntraDiagDownLeft4x4(uint8_t* rec) {
  const EdgeFilters e(EdgeSequence(rec));
  for (int y = 0; y < 4; ++y) StoreRow(rec, y, e.f.At(5 + y));
}
void IntraDiagDownRight4x4(uint8_t* rec) {
  const EdgeFilters e(EdgeSequence(rec));
  for (int y = 0; y < 4; ++y) StoreRow(rec, y, e.f.At(3 - y));
}
void IntraVerRight4x4(uint8_t* rec) {
  const EdgeFilters e(EdgeSequence(rec));
  const uint32_t r0 = e.a.At(4), r1 = e.f.At(3);
  StoreRow(rec, 0, r0);
  StoreRow(rec, 1, r1);
  StoreRow(rec, 2, r0 << 8 | e.f.b[2]);
  StoreRow(rec, 3, r1 << 8 | e.f.b[1]);
}
void IntraHorDown4x4(uint8_t* rec) {
  const EdgeFilters e(EdgeSequence(rec));
  const Bytes16 mixed(v::V128{_mm_unpacklo_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e.a.b)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.f.b)))});
  StoreRow(rec, 0, e.f.At(3) << 8 | e.a.b[3]);
  for (int y = 1; y < 4; ++y) StoreRow(rec, y, mixed.At(6 - 2 * y));
}
void IntraVerLeft4x4(uint8_t* rec) {
  const EdgeFilters e(EdgeSequence(rec));
  StoreRow(rec, 0, e.a.At(5));
  StoreRow(rec, 1, e.f.At(5));
  StoreRow(rec, 2, e.a.At(6));
  StoreRow(rec, 3, e.f.At(6));
}
void IntraHorUp4x4(uint8_t* rec) {
  // L0 L1 L2 L3 followed by copies of L3.
  const uint32_t left = Left4(rec);
  const __m128i l3 = _mm_set1_epi8(static_cast<char>(left >> 24));
  const __m128i seq = _mm_or_si128(_mm_cvtsi32_si128(static_cast<int>(left)), _mm_slli_si128(l3, 4));
  const v::V128 h{seq};
  const v::V128 avg = v::AvgU8(h, Next(h, 1)), filt = Filter3(h, Next(h, 1), Next2(h));
  const Bytes16 mixed(v::V128{_mm_unpacklo_epi8(avg.v, filt.v)});
  for (int y = 0; y < 4; ++y) StoreRow(rec, y, mixed.At(2 * y));
}

// The smoothed neighbours of an 8x8 luma block. The left column is gathered bottom to top behind a
// copy of its last sample, so one filter pass gives e[7..14]; the top row (with its top-right part,
// or eight copies of T[7] in its place) is filtered 16 samples at once. The corner C' without the
// corner sample is (3 L[0] + T[0] + 2) >> 2, and e[6] repeats e[7]; e[33..35] are 0. With kTopRightAlways
// the top-right part is built whenever the top part is.
template <bool kTopRightAlways>
void EdgeFilter8x8(const uint8_t* rec, IntraEdge8x8* edge, int neighbours, int parts) {
  uint8_t* e = edge->b;
  const uint8_t* top = rec - kS;
  const bool have_tl = (neighbours & 8) != 0, have_tr = (neighbours & 4) != 0;
  if (parts & 1) {
    const int l0 = rec[-1];
    const int cl = have_tl ? rec[-kS - 1] : l0;
    uint8_t seq[16] = {};
    seq[0] = rec[7 * kS - 1];
    for (int k = 0; k < 8; ++k) seq[1 + k] = rec[(7 - k) * kS - 1];
    seq[9] = static_cast<uint8_t>(cl);
    const v::V128 x = v::Load128(seq);
    v::Store64(e + 7, Filter3(x, Next(x, 1), Next2(x)));
    e[6] = e[7];
    e[15] = static_cast<uint8_t>(have_tl ? (l0 + 2 * cl + top[0] + 2) >> 2 : (3 * l0 + top[0] + 2) >> 2);
  }
  if (parts & 2) {
    const int ct = have_tl ? rec[-kS - 1] : top[0];
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
    if (!have_tr) {
      // T[8..15] become copies of T[7].
      const __m128i t7 = _mm_set1_epi8(static_cast<char>(top[7]));
      const __m128i high = _mm_slli_si128(_mm_set1_epi32(-1), 8);
      t = _mm_or_si128(_mm_andnot_si128(high, t), _mm_and_si128(high, t7));
    }
    const __m128i last = _mm_srli_si128(t, 15);
    const v::V128 before{_mm_or_si128(_mm_slli_si128(t, 1), _mm_cvtsi32_si128(ct))};
    const v::V128 after{_mm_or_si128(_mm_srli_si128(t, 1), _mm_slli_si128(last, 15))};
    const v::V128 f = Filter3(before, v::V128{t}, after);
    if (kTopRightAlways || (parts & 4)) {
      v::Store128(e + 16, f);
      const uint32_t tail = static_cast<uint8_t>(_mm_extract_epi16(f.v, 7) >> 8);
      std::memcpy(e + 32, &tail, 4);
    } else {
      v::Store64(e + 16, f);
    }
  }
}

// 8x8 luma intra predictors of the plain modes, from the filtered edge array.
namespace {
inline void Fill8x8(uint8_t* dst, v::V128 row) {
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; ++y) v::Store64(dst + y * kS, row);
}
inline int EdgeSum8(const IntraEdge8x8* e, int first) {
  return _mm_cvtsi128_si32(_mm_sad_epu8(v::Load64(e->b + first).v, _mm_setzero_si128()));
}
}  // namespace

void IntraVer8x8(uint8_t* dst, const IntraEdge8x8* edge) { Fill8x8(dst, v::Load64(edge->b + 16)); }
void IntraHor8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  // e[7..14] hold the left column bottom to top: doubled twice, each sample fills a doubleword, and
  // row y takes the doubleword of e[14 - y] in both halves of its 8 bytes.
  const __m128i bytes = _mm_unpacklo_epi8(v::Load64(edge->b + 7).v, v::Load64(edge->b + 7).v);
  const __m128i lower = _mm_unpacklo_epi16(bytes, bytes), upper = _mm_unpackhi_epi16(bytes, bytes);
  v::Store64(dst + 0 * kS, v::V128{_mm_shuffle_epi32(upper, 0xFF)});
  v::Store64(dst + 1 * kS, v::V128{_mm_shuffle_epi32(upper, 0xAA)});
  v::Store64(dst + 2 * kS, v::V128{_mm_shuffle_epi32(upper, 0x55)});
  v::Store64(dst + 3 * kS, v::V128{_mm_shuffle_epi32(upper, 0x00)});
  v::Store64(dst + 4 * kS, v::V128{_mm_shuffle_epi32(lower, 0xFF)});
  v::Store64(dst + 5 * kS, v::V128{_mm_shuffle_epi32(lower, 0xAA)});
  v::Store64(dst + 6 * kS, v::V128{_mm_shuffle_epi32(lower, 0x55)});
  v::Store64(dst + 7 * kS, v::V128{_mm_shuffle_epi32(lower, 0x00)});
}
void IntraDc8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  Fill8x8(dst, Splat8((EdgeSum8(edge, 7) + EdgeSum8(edge, 16) + 8) >> 4));
}
void IntraDcLeft8x8(uint8_t* dst, const IntraEdge8x8* edge) { Fill8x8(dst, Splat8((EdgeSum8(edge, 7) + 4) >> 3)); }
void IntraDcTop8x8(uint8_t* dst, const IntraEdge8x8* edge) { Fill8x8(dst, Splat8((EdgeSum8(edge, 16) + 4) >> 3)); }

// 8x8 luma intra predictors of the diagonal modes, from the filtered edge array (b[7..14] the left
// column bottom to top, b[15] the corner, b[16..31] the top row with its right extension, b[32] a copy
// of b[31]). The averages a[i] = A(b[i], b[i + 1]) and filter outputs f[i] = F(b[i], b[i + 1], b[i + 2])
// are formed for i = 7..30 in two overlapping passes; every row is an 8-byte window of them, or the row
// one (two) above moved on by two samples (one) with the new first samples in front.
namespace {
struct EdgeFilters8 {
  explicit EdgeFilters8(const IntraEdge8x8* e) {
    const auto at = [&](int i) { return v::Load128(e->b + i); };
    Store(f + 7, Filter3(at(7), at(8), at(9)));
    Store(a + 7, v::AvgU8(at(7), at(8)));
    Store(f + 16, Filter3(at(16), at(17), at(18)));  // b[16..33]: the edge array holds 36 bytes
    Store(a + 16, v::AvgU8(at(16), at(17)));
  }
  static void Store(uint8_t* p, v::V128 x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v); }
  uint64_t F(int i) const { return Window(f, i); }
  uint64_t A(int i) const { return Window(a, i); }
  static uint64_t Window(const uint8_t* p, int i) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    return w;
  }
  uint8_t f[32], a[32];  // entries 7..31 are formed; 31 is never used
};
inline void StoreRow8(uint8_t* dst, int y, uint64_t row) { std::memcpy(dst + y * kS, &row, 8); }
}  // namespace

void IntraDiagDownLeft8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  const EdgeFilters8 e(edge);
  for (int y = 0; y < 8; ++y) StoreRow8(dst, y, e.F(16 + y));
}
void IntraDiagDownRight8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  const EdgeFilters8 e(edge);
  for (int y = 0; y < 8; ++y) StoreRow8(dst, y, e.F(14 - y));
}
void IntraVerLeft8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  const EdgeFilters8 e(edge);
  for (int y = 0; y < 8; ++y) StoreRow8(dst, y, (y & 1) ? e.F(16 + (y >> 1)) : e.A(16 + (y >> 1)));
}
void IntraVerRight8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  // Row y (y >= 2) is row y - 2 moved right by one sample, with f[15 - y] in front.
  const EdgeFilters8 e(edge);
  uint64_t even = e.A(15), odd = e.F(14);
  for (int y = 0; y < 8; y += 2) {
    if (y > 0) {
      even = even << 8 | e.f[15 - y];
      odd = odd << 8 | e.f[14 - y];
    }
    StoreRow8(dst, y, even);
    StoreRow8(dst, y + 1, odd);
  }
}
void IntraHorDown8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  // Row 0 is a[14], f[14..20]; row y (y >= 1) is row y - 1 moved right by two samples, with a[14 - y]
  // and f[14 - y] in front.
  const EdgeFilters8 e(edge);
  uint64_t row = e.F(14) << 8 | e.a[14];
  StoreRow8(dst, 0, row);
  for (int y = 1; y < 8; ++y) {
    row = row << 16 | static_cast<uint64_t>(e.f[14 - y]) << 8 | e.a[14 - y];
    StoreRow8(dst, y, row);
  }
}
void IntraHorUp8x8(uint8_t* dst, const IntraEdge8x8* edge) {
  // L0..L7, then copies of L7; the averages and filter outputs interleaved, row y their window at 2y.
  uint8_t seq[16];
  for (int i = 0; i < 8; ++i) seq[i] = edge->b[14 - i];
  std::memset(seq + 8, edge->b[7], 8);
  const v::V128 h = v::Load128(seq), h1 = Next(h, 1), h2 = Next2(h);
  uint8_t mixed[24];
  EdgeFilters8::Store(mixed, v::V128{_mm_unpacklo_epi8(v::AvgU8(h, h1).v, Filter3(h, h1, h2).v)});
  std::memset(mixed + 16, edge->b[7], 8);  // past the first 16 every sample is L7
  for (int y = 0; y < 8; ++y) StoreRow8(dst, y, EdgeFilters8::Window(mixed, 2 * y));
}

// Three-mode intra SADs: the vertical, horizontal and DC predictions are formed in registers and each
// source row is measured against all three, so no prediction is written. The 16x16 form takes one row
// a step; the smaller blocks put two (8 wide) or four (4 wide) rows in one register.
namespace {
inline v::V128 AddSad(v::V128 acc, v::V128 a, v::V128 b) { return {_mm_add_epi32(acc.v, _mm_sad_epu8(a.v, b.v))}; }
// Four 4-byte runs of the bytes a, b, c and d.
inline v::V128 Runs4(int a, int b, int c, int d) {
  const auto run = [](int x) { return static_cast<int>(static_cast<uint32_t>(x) * 0x01010101u); };
  return {_mm_setr_epi32(run(a), run(b), run(c), run(d))};
}
}  // namespace

void IntraSadX3_16x16(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  const v::V128 zero{_mm_setzero_si128()};
  const v::V128 top = v::Load128(rec - kS);
  int sum = v::HSumSad(v::SadU8(top, zero)) + 16;
  for (int y = 0; y < 16; ++y) sum += rec[y * kS - 1];
  const v::V128 dc = Splat8(sum >> 5);
  v::V128 sv = zero, sh = zero, sd = zero;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 16; ++y) {
    const v::V128 row = v::Load128(enc + y * kEncStride);
    sv = AddSad(sv, row, top);
    sh = AddSad(sh, row, Splat8(rec[y * kS - 1]));
    sd = AddSad(sd, row, dc);
  }
  cost[0] = v::HSumSad(sv);
  cost[1] = v::HSumSad(sh);
  cost[2] = v::HSumSad(sd);
}

void IntraSadX3_4x4(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  const v::V128 row = v::Load32x4(enc, kEncStride);
  uint32_t top;
  std::memcpy(&top, rec - kS, 4);
  const int l0 = rec[-1], l1 = rec[kS - 1], l2 = rec[2 * kS - 1], l3 = rec[3 * kS - 1];
  const int sum = v::HSumSad(v::SadU8(v::Load32(rec - kS), v::V128{_mm_setzero_si128()})) + l0 + l1 + l2 + l3;
  const v::V128 vert{_mm_set1_epi32(static_cast<int>(top))};
  cost[0] = v::HSumSad(v::SadU8(row, vert));
  cost[1] = v::HSumSad(v::SadU8(row, Runs4(l0, l1, l2, l3)));
  cost[2] = v::HSumSad(v::SadU8(row, Splat8((sum + 4) >> 3)));
}

void IntraSadX3_8x8(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]) {
  const v::V128 zero{_mm_setzero_si128()};
  const v::V128 top = v::Load64(edge->b + 16);
  const int sum = v::HSumSad(v::SadU8(v::Load64(edge->b + 7), zero)) + v::HSumSad(v::SadU8(top, zero));
  const v::V128 vert{_mm_unpacklo_epi64(top.v, top.v)}, dc = Splat8((sum + 8) >> 4);
  v::V128 sv = zero, sh = zero, sd = zero;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; y += 2) {
    const v::V128 row = v::Load64x2(enc + y * kEncStride, enc + (y + 1) * kEncStride);
    const int a = edge->b[14 - y], b = edge->b[13 - y];
    sv = AddSad(sv, row, vert);
    sh = AddSad(sh, row, Runs4(a, a, b, b));
    sd = AddSad(sd, row, dc);
  }
  cost[0] = v::HSumSad(sv);
  cost[1] = v::HSumSad(sh);
  cost[2] = v::HSumSad(sd);
}

void IntraSadX3Chroma(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  const v::V128 zero{_mm_setzero_si128()};
  const v::V128 top = v::Load64(rec - kS);
  const v::V128 tsum = v::SadU8(v::V128{_mm_unpacklo_epi32(top.v, zero.v)}, zero);  // T0 low, T1 high
  const int t0 = _mm_cvtsi128_si32(tsum.v), t1 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(tsum.v, tsum.v));
  int left[8], l0 = 0, l1 = 0;
  for (int y = 0; y < 8; ++y) left[y] = rec[y * kS - 1];
  for (int y = 0; y < 4; ++y) l0 += left[y], l1 += left[y + 4];
  const int d0 = (t0 + l0 + 4) >> 3, d1 = (t1 + 2) >> 2, d2 = (l1 + 2) >> 2, d3 = (t1 + l1 + 4) >> 3;
  const v::V128 vert{_mm_unpacklo_epi64(top.v, top.v)}, dc_top = Runs4(d0, d1, d0, d1),
                                                        dc_bottom = Runs4(d2, d3, d2, d3);
  v::V128 sv = zero, sh = zero, sd = zero;
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; y += 2) {
    const v::V128 row = v::Load64x2(enc + y * kEncStride, enc + (y + 1) * kEncStride);
    sv = AddSad(sv, row, vert);
    sh = AddSad(sh, row, Runs4(left[y], left[y], left[y + 1], left[y + 1]));
    sd = AddSad(sd, row, y < 4 ? dc_top : dc_bottom);
  }
  cost[0] = v::HSumSad(sd);
  cost[1] = v::HSumSad(sh);
  cost[2] = v::HSumSad(sv);
}

// Three-mode intra SATD and SA8D costs: the three predictions are formed in a local buffer with vector
// stores (the reconstruction is only read) and measured on the shared butterfly.
namespace {
template <int N>
void StorePredictions(uint8_t pred[3][16 * 16], v::V128 top, const int* left, int dc) {
  for (int y = 0; y < N; ++y) {
    uint8_t* rows[3] = {pred[0] + y * N, pred[1] + y * N, pred[2] + y * N};
    const v::V128 fill[3] = {top, Splat8(left[y]), Splat8(dc)};
    for (int m = 0; m < 3; ++m) {
      if (N == 16)
        v::Store128(rows[m], fill[m]);
      else if (N == 8)
        v::Store64(rows[m], fill[m]);
      else
        v::Store32(rows[m], fill[m]);
    }
  }
}
}  // namespace

void IntraSatdX3_16x16(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  alignas(16) uint8_t pred[3][16 * 16];
  int left[16], sum = 16;
  for (int y = 0; y < 16; ++y) sum += left[y] = rec[y * kS - 1];
  const v::V128 top = v::Load128(rec - kS);
  sum += v::HSumSad(v::SadU8(top, v::Zero128()));
  StorePredictions<16>(pred, top, left, sum >> 5);
  for (int m = 0; m < 3; ++m) cost[m] = v::Satd<16, 16>(enc, kEncStride, pred[m], 16);
}
void IntraSatdX3_4x4(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  alignas(16) uint8_t pred[3][16 * 16];
  int left[4], sum = 4;
  for (int y = 0; y < 4; ++y) sum += left[y] = rec[y * kS - 1];
  const v::V128 top = v::Load32(rec - kS);
  sum += v::HSumSad(v::SadU8(top, v::Zero128()));
  StorePredictions<4>(pred, top, left, sum >> 3);
  for (int m = 0; m < 3; ++m) cost[m] = v::Satd<4, 4>(enc, kEncStride, pred[m], 4);
}
void IntraSatdX3Chroma(const uint8_t* enc, uint8_t* rec, int32_t cost[3]) {
  // Order DC, horizontal, vertical; the DC prediction takes its four quadrant values.
  alignas(16) uint8_t pred[3][16 * 16];
  v::V128 upper, lower;
  ChromaDcRows(rec, upper, lower);
  const v::V128 top = v::Load64(rec - kS);
  for (int y = 0; y < 8; ++y) {
    v::Store64(pred[0] + y * 8, y < 4 ? upper : lower);
    v::Store64(pred[1] + y * 8, Splat8(rec[y * kS - 1]));
    v::Store64(pred[2] + y * 8, top);
  }
  for (int m = 0; m < 3; ++m) cost[m] = v::Satd<8, 8>(enc, kEncStride, pred[m], 8);
}
void IntraSa8dX3_8x8(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]) {
  alignas(16) uint8_t pred[3][16 * 16];
  int left[8];
  for (int y = 0; y < 8; ++y) left[y] = edge->b[14 - y];
  const v::V128 top = v::Load64(edge->b + 16);
  const int sum = v::HSumSad(v::SadU8(v::Load64(edge->b + 7), v::Zero128())) + v::HSumSad(v::SadU8(top, v::Zero128()));
  StorePredictions<8>(pred, top, left, (sum + 8) >> 4);
  for (int m = 0; m < 3; ++m) cost[m] = Sa8d<8, 8>(enc, kEncStride, pred[m], 8);
}

// DC-only transforms. A 4x4 block's offset (dc + 32) >> 6 is applied as a saturating add of its
// positive part and a saturating subtract of its negative part, which clips exactly as the C form
// does for every 16-bit DC; the offsets of one row of blocks are spread to 4-byte runs.
namespace {
// Offsets of the n (2 or 4) DCs at dc, as bytes in 4-byte runs: the positive and the negative parts.
template <int n>
inline void DcRuns(const int16_t* dc, __m128i& pos, __m128i& neg) {
  __m128i d = n == 4 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dc))
                     : _mm_cvtsi32_si128(static_cast<int>(static_cast<uint16_t>(dc[0]) |
                                                          static_cast<uint32_t>(static_cast<uint16_t>(dc[1])) << 16));
  // (d + 32) >> 6 without the sum: d >> 6, plus one where bit 5 (the rounding half) is set.
  d = _mm_add_epi16(_mm_srai_epi16(d, 6), _mm_and_si128(_mm_srli_epi16(d, 5), _mm_set1_epi16(1)));
  const auto runs = [](__m128i w) {
    const __m128i b = _mm_packus_epi16(w, w);
    const __m128i b2 = _mm_unpacklo_epi8(b, b);
    return _mm_unpacklo_epi16(b2, b2);
  };
  pos = runs(d);
  neg = runs(_mm_sub_epi16(_mm_setzero_si128(), d));
}
}  // namespace

void Add16x16IdctDc(uint8_t* rec, const int16_t* dc) {
  for (int by = 0; by < 4; ++by) {
    __m128i pos, neg;
    DcRuns<4>(dc + 4 * by, pos, neg);
    for (int y = 0; y < 4; ++y) {
      uint8_t* p = rec + (4 * by + y) * kRecStride;
      const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_subs_epu8(_mm_adds_epu8(r, pos), neg));
    }
  }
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

// Both chroma planes of a macroblock: the SSD of each plane's difference, and their sum less the
// part that each difference's mean explains.
template <int kRows>
int32_t SsdChromaVar(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]) {
  constexpr int kShift = kRows == 8 ? 6 : 7;  // the plane's sample count
  v::V128 su{_mm_setzero_si128()}, sv = su, qu = su, qv = su;
  OVX_SIMD_UNROLL
  for (int y = 0; y < kRows; ++y) {
    const uint8_t* e = enc + y * kEncStride;
    const uint8_t* r = rec + y * kRecStride;
    const v::V128 du = v::Sub16(v::WidenLoU8(v::Load64(e)), v::WidenLoU8(v::Load64(r)));
    const v::V128 dv = v::Sub16(v::WidenLoU8(v::Load64(e + 8)), v::WidenLoU8(v::Load64(r + 16)));
    su = v::Add16(su, du);
    sv = v::Add16(sv, dv);
    qu = v::Add32(qu, v::Madd16(du, du));
    qv = v::Add32(qv, v::Madd16(dv, dv));
  }
  const int32_t sum_u = v::HSum16(su), sum_v = v::HSum16(sv);
  ssd[0] = v::HSum32(qu);
  ssd[1] = v::HSum32(qv);
  return ssd[0] + ssd[1] - ((sum_u * sum_u) >> kShift) - ((sum_v * sum_v) >> kShift);
}
int32_t SsdChromaVar8x8(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]) {
  return SsdChromaVar<8>(enc, rec, ssd);
}
int32_t SsdChromaVar8x16(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]) {
  return SsdChromaVar<16>(enc, rec, ssd);
}

// Sum and sum of squares of a block, the squares in 32-bit lanes.
template <int N>
uint64_t Var(const uint8_t* p, int stride) {
  v::V128 sum{_mm_setzero_si128()}, sqr = sum;
  const v::V128 zero = sum;
  OVX_SIMD_UNROLL
  for (int y = 0; y < N; ++y) {
    const v::V128 row = N == 16 ? v::Load128(p + y * stride) : v::Load64(p + y * stride);
    sum = {_mm_add_epi32(sum.v, _mm_sad_epu8(row.v, zero.v))};
    const v::V128 lo = v::WidenLoU8(row);
    sqr = v::Add32(sqr, v::Madd16(lo, lo));
    if (N == 16) {
      const v::V128 hi = v::WidenHiU8(row);
      sqr = v::Add32(sqr, v::Madd16(hi, hi));
    }
  }
  return static_cast<uint32_t>(v::HSumSad(sum)) + (static_cast<uint64_t>(static_cast<uint32_t>(v::HSum32(sqr))) << 32);
}

// Block copies of W samples a row, four rows a step (the heights are multiples of four; any rest is
// copied one row at a time).
template <int W>
void Copy(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int rows) {
  const auto row = [&](int y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    if constexpr (W == 16)
      v::Store128(d, v::Load128(s));
    else if constexpr (W == 8)
      v::Store64(d, v::Load64(s));
    else
      std::memcpy(d, s, 4);
  };
  int y = 0;
  for (; y + 4 <= rows; y += 4) {
    row(y);
    row(y + 1);
    row(y + 2);
    row(y + 3);
  }
  for (; y < rows; ++y) row(y);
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
namespace {
template <class V>
inline void Dct8Lanes(V x[8]) {
  const V s07 = v::Add16(x[0], x[7]), s16 = v::Add16(x[1], x[6]), s25 = v::Add16(x[2], x[5]),
          s34 = v::Add16(x[3], x[4]);
  const V d07 = v::Sub16(x[0], x[7]), d16 = v::Sub16(x[1], x[6]), d25 = v::Sub16(x[2], x[5]),
          d34 = v::Sub16(x[3], x[4]);
  const V a0 = v::Add16(s07, s34), a1 = v::Add16(s16, s25), a2 = v::Sub16(s07, s34), a3 = v::Sub16(s16, s25);
  const V a4 = v::Add16(v::Add16(d16, d25), v::Add16(d07, v::Sra16(d07, 1)));
  const V a5 = v::Sub16(v::Sub16(d07, d34), v::Add16(d25, v::Sra16(d25, 1)));
  const V a6 = v::Sub16(v::Add16(d07, d34), v::Add16(d16, v::Sra16(d16, 1)));
  const V a7 = v::Add16(v::Sub16(d16, d25), v::Add16(d34, v::Sra16(d34, 1)));
  x[0] = v::Add16(a0, a1);
  x[1] = v::Add16(a4, v::Sra16(a7, 2));
  x[2] = v::Add16(a2, v::Sra16(a3, 1));
  x[3] = v::Add16(a5, v::Sra16(a6, 2));
  x[4] = v::Sub16(a0, a1);
  x[5] = v::Sub16(a6, v::Sra16(a5, 2));
  x[6] = v::Sub16(v::Sra16(a2, 1), a3);
  x[7] = v::Sub16(v::Sra16(a4, 2), a7);
}
}  // namespace

void Sub8x8Dct8(int16_t dct[64], const uint8_t* enc, const uint8_t* rec) {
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
void Sub16x16Dct8(int16_t dct[4][64], const uint8_t* enc, const uint8_t* rec) {
  for (int i = 0; i < 4; ++i)
    Sub8x8Dct8(dct[i], enc + (i >> 1) * 8 * kEncStride + (i & 1) * 8, rec + (i >> 1) * 8 * kRecStride + (i & 1) * 8);
}

// 8x8 inverse transform added to the prediction: the horizontal pass first, whose results stay in the
// coefficient array as the C form leaves them, then the vertical pass.
namespace {
inline void Idct8Lanes(v::V128 d[8]) {
  const v::V128 a0 = v::Add16(d[0], d[4]), a4 = v::Sub16(d[0], d[4]);
  const v::V128 a2 = v::Sub16(v::Sra16(d[2], 1), d[6]), a6 = v::Add16(d[2], v::Sra16(d[6], 1));
  const v::V128 b0 = v::Add16(a0, a6), b2 = v::Add16(a4, a2), b4 = v::Sub16(a4, a2), b6 = v::Sub16(a0, a6);
  const v::V128 a1 = v::Sub16(v::Sub16(v::Sub16(d[5], d[3]), d[7]), v::Sra16(d[7], 1));
  const v::V128 a3 = v::Sub16(v::Sub16(v::Add16(d[1], d[7]), d[3]), v::Sra16(d[3], 1));
  const v::V128 a5 = v::Add16(v::Add16(v::Sub16(d[7], d[1]), d[5]), v::Sra16(d[5], 1));
  const v::V128 a7 = v::Add16(v::Add16(v::Add16(d[3], d[5]), d[1]), v::Sra16(d[1], 1));
  const v::V128 b1 = v::Add16(a1, v::Sra16(a7, 2)), b7 = v::Sub16(a7, v::Sra16(a1, 2));
  const v::V128 b3 = v::Add16(a3, v::Sra16(a5, 2)), b5 = v::Sub16(v::Sra16(a3, 2), a5);
  d[0] = v::Add16(b0, b7);
  d[1] = v::Add16(b2, b5);
  d[2] = v::Add16(b4, b3);
  d[3] = v::Add16(b6, b1);
  d[4] = v::Sub16(b6, b1);
  d[5] = v::Sub16(b4, b3);
  d[6] = v::Sub16(b2, b5);
  d[7] = v::Sub16(b0, b7);
}
}  // namespace

void Add8x8Idct8(uint8_t* rec, int16_t dct[64]) {
  dct[0] = static_cast<int16_t>(dct[0] + 32);
  v::V128 d[8];
  OVX_SIMD_UNROLL
  for (int j = 0; j < 8; ++j) d[j] = v::Load128(dct + 8 * j);  // lanes: vertical frequency
  Idct8Lanes(d);
  OVX_SIMD_UNROLL
  for (int j = 0; j < 8; ++j) v::Store128(dct + 8 * j, d[j]);
  v::Transpose8x8Words(d);  // d[i]: vertical frequency i, lanes the columns
  Idct8Lanes(d);
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; ++y) {
    uint8_t* p = rec + y * kRecStride;
    const v::V128 r = v::Add16(v::WidenLoU8(v::Load64(p)), v::Sra16(d[y], 6));
    v::Store64(p, v::PackU8(r, r));
  }
}
void Add16x16Idct8(uint8_t* rec, int16_t dct[4][64]) {
  for (int i = 0; i < 4; ++i) Add8x8Idct8(rec + (i >> 1) * 8 * kRecStride + (i & 1) * 8, dct[i]);
}

}  // namespace ovx_h264e::OVX_SIMD_NS

// Every kernel that a row of this set names is instantiated here.
namespace ovx_h264e {
namespace {
using AnyKernel = void (*)();
}  // namespace

#if defined(OVX_SIMD_ISA_sse2)
#define H264E_KEEP_sse2(...) reinterpret_cast<AnyKernel>(&sse2::__VA_ARGS__),
#else
#define H264E_KEEP_sse2(...)
#endif
#if defined(OVX_SIMD_ISA_ssse3)
#define H264E_KEEP_ssse3(...) reinterpret_cast<AnyKernel>(&ssse3::__VA_ARGS__),
#else
#define H264E_KEEP_ssse3(...)
#endif
#if defined(OVX_SIMD_ISA_sse41)
#define H264E_KEEP_sse41(...) reinterpret_cast<AnyKernel>(&sse41::__VA_ARGS__),
#else
#define H264E_KEEP_sse41(...)
#endif
#if defined(OVX_SIMD_ISA_avx)
#define H264E_KEEP_avx(...) reinterpret_cast<AnyKernel>(&avx::__VA_ARGS__),
#else
#define H264E_KEEP_avx(...)
#endif
#if defined(OVX_SIMD_ISA_xop)
#define H264E_KEEP_xop(...) reinterpret_cast<AnyKernel>(&xop::__VA_ARGS__),
#else
#define H264E_KEEP_xop(...)
#endif
#if defined(OVX_SIMD_ISA_avx2)
#define H264E_KEEP_avx2(...) reinterpret_cast<AnyKernel>(&avx2::__VA_ARGS__),
#else
#define H264E_KEEP_avx2(...)
#endif

#if defined(OVX_SIMD_ISA_avx512)
#define H264E_KEEP_avx512(...) reinterpret_cast<AnyKernel>(&avx512::__VA_ARGS__),
#else
#define H264E_KEEP_avx512(...)
#endif

// The guards only call kernels that other rows keep.
#define H264E_KEEP_line_guard(...)
#define H264E_KEEP_ROW(name, entry, need, avoid, isa, ...) H264E_KEEP_##isa(__VA_ARGS__)

namespace OVX_SIMD_NS {
extern const AnyKernel kRowKernels[];
const AnyKernel kRowKernels[] = {H264E_SIMD_ROWS(H264E_KEEP_ROW) H264E_SIMD_AVX512_ROWS(H264E_KEEP_ROW) nullptr};
}  // namespace OVX_SIMD_NS

}  // namespace ovx_h264e
