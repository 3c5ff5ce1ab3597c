// The variants that no table installs, compiled once per instruction set like the installed ones.
#include <cstring>

#include "h264_encoder/dsp/simd_extra_rows.h"
#include "h264_encoder/dsp/simd_last_coeff.h"
#include "h264_encoder/dsp/simd_transform_pieces.h"
#include "simd/average.h"
#include "simd/copy.h"
#include "simd/downscale.h"
#include "simd/hadamard.h"
#include "simd/sad.h"
#include "simd/ssd.h"
#include "simd/vec.h"

#if defined(OVX_SIMD_ISA_avx512)
#include <immintrin.h>
#endif

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

template <int W, int H>
int32_t SadBlock(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return v::Sad<W, H>(a, stride_a, b, stride_b);
}
template <int W, int H>
void AvgBlock(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight) {
  v::Average<W, H>(dst, ds, a, sa, b, sb, weight);
}
// The row-loop cores of the averages.
template <int W, int kPiece>
void AvgCore(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int, int height) {
  v::AverageCore<W, kPiece>(dst, ds, a, sa, b, sb, height);
}
template <int W, int kPiece>
void AvgWeightCoreMul(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight,
                      int height) {
  v::WeightedCoreMul<W, kPiece>(dst, ds, a, sa, b, sb, weight, height);
}
#if defined(__SSSE3__)
template <int W>
void AvgWeightCoreMadd(uint8_t* dst, int ds, const uint8_t* a, int sa, const uint8_t* b, int sb, int weight,
                       int height) {
  v::WeightedCoreMadd<W>(dst, ds, a, sa, b, sb, weight, height);
}
#endif
template <int W, int H>
int32_t SsdBlock(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return v::Ssd<W, H>(a, stride_a, b, stride_b);
}
template <int W, int H>
int32_t SatdBlock(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b) {
  return v::Satd<W, H>(a, stride_a, b, stride_b);
}

// SSIM statistics of two neighbouring 4x4 blocks: one 8-wide row a step, the two blocks in the two
// 64-bit halves of each sum (sample sums by SAD against zero, the squares and products by word
// multiply-adds), block 1 stored before block 0.
void Ssim4x4x2(const uint8_t* a, int sa, const uint8_t* b, int sb, int32_t sums[2][4]) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum_a = zero, sum_b = zero, sqr = zero, prod = zero;
  for (int y = 0; y < 4; ++y) {
    const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * sa));
    const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + y * sb));
    // Samples 0-3 in the low half, 4-7 in the high half: one SAD sums both blocks.
    sum_a = _mm_add_epi64(sum_a, _mm_sad_epu8(_mm_unpacklo_epi32(p, zero), zero));
    sum_b = _mm_add_epi64(sum_b, _mm_sad_epu8(_mm_unpacklo_epi32(q, zero), zero));
    const __m128i pw = _mm_unpacklo_epi8(p, zero), qw = _mm_unpacklo_epi8(q, zero);
    sqr = _mm_add_epi32(sqr, _mm_add_epi32(_mm_madd_epi16(pw, pw), _mm_madd_epi16(qw, qw)));
    prod = _mm_add_epi32(prod, _mm_madd_epi16(pw, qw));
  }
  // sqr and prod: lanes 0-1 block 0, lanes 2-3 block 1.
  const __m128i sq = _mm_add_epi32(sqr, _mm_srli_epi64(sqr, 32)), pr = _mm_add_epi32(prod, _mm_srli_epi64(prod, 32));
  for (int z = 1; z >= 0; --z) {
    sums[z][0] = _mm_cvtsi128_si32(z ? _mm_unpackhi_epi64(sum_a, sum_a) : sum_a);
    sums[z][1] = _mm_cvtsi128_si32(z ? _mm_unpackhi_epi64(sum_b, sum_b) : sum_b);
    sums[z][2] = _mm_cvtsi128_si32(z ? _mm_unpackhi_epi64(sq, sq) : sq);
    sums[z][3] = _mm_cvtsi128_si32(z ? _mm_unpackhi_epi64(pr, pr) : pr);
  }
}

#if defined(__SSSE3__)
// One chroma plane's differences from the (source, reconstruction) byte pairs against (+1, -1), four rows
// a pass from the last row up; the sums pair-added in 32 bits, the squares by word multiply-adds.
void ChromaDiffSums(const uint8_t* enc, const uint8_t* rec, int rows, int32_t sums[2]) {
  const __m128i pm = _mm_set1_epi16(static_cast<int16_t>(0xFF01)), ones = _mm_set1_epi16(1);
  __m128i sum = _mm_setzero_si128(), sqr = sum;
  for (int y = rows - 1; y >= 0; y -= 4)
    for (int k = 0; k < 4; ++k) {
      const __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(enc + (y - k) * 16));
      const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rec + (y - k) * 32));
      const __m128i d = _mm_maddubs_epi16(_mm_unpacklo_epi8(e, r), pm);
      sum = _mm_add_epi32(sum, _mm_madd_epi16(d, ones));
      sqr = _mm_add_epi32(sqr, _mm_madd_epi16(d, d));
    }
  sums[0] = v::HSum32({sum});
  sums[1] = v::HSum32({sqr});
}
#endif

// Pieces of the transform kernels. The 4-lane passes work in the low halves of the registers.
template <bool kInverse>
void Pass8x4(int16_t block[32]) {
  v::V128 r[8];
  OVX_SIMD_UNROLL
  for (int k = 0; k < 8; ++k) r[k] = v::Load64(block + 4 * k);
  if constexpr (kInverse)
    transform_pieces::Idct8Lanes(r);
  else
    transform_pieces::Dct8Lanes(r);
  OVX_SIMD_UNROLL
  for (int k = 0; k < 8; ++k) v::Store64(block + 4 * k, r[k]);
}
// Source and prediction bytes interleaved, less the prediction interleaved with itself: the high bytes
// cancel, and each word is the difference.
void LoadDiff4x8(int16_t out[32], const uint8_t* enc, const uint8_t* rec) {
  OVX_SIMD_UNROLL
  for (int y = 0; y < 8; ++y) {
    const v::V128 e = v::Load32(enc + y * kEncStride), p = v::Load32(rec + y * kRecStride);
    v::Store64(out + 4 * y, v::Sub16(v::UnpackLo8(e, p), v::UnpackLo8(p, p)));
  }
}
#if defined(__AVX2__)
void SubDctStrip16x4(int16_t (*left)[16], int16_t (*right)[16], const uint8_t* enc, const uint8_t* rec) {
  transform_pieces::SubDctStrip16x4(left, right, enc, rec);
}
#endif
void AddDc16x8(uint8_t* rec, const int16_t* dc) { transform_pieces::AddDc16x8(rec, dc); }

// Each row against the row below it; the lower row of one step is the upper row of the next.
int32_t Vsad(const uint8_t* pix, int stride, int height) {
  __m128i sum = _mm_setzero_si128();
  __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix));
  for (int y = 1; y < height; ++y) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + y * stride));
    sum = _mm_add_epi32(sum, _mm_sad_epu8(above, row));
    above = row;
  }
  return _mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum)));
}

// SAD of 16-wide rows against a reference that starts k bytes into an aligned vector, from aligned loads
// only: each reference row is rebuilt from the two aligned vectors it straddles (a byte align with
// SSSE3, two byte shifts and an OR before it). Rows go in pairs; the sum is added to `acc`.
template <int K>
int32_t SadRowPairsShift(const uint8_t* enc, int enc_stride, const uint8_t* ref, int ref_stride, int pairs,
                         int32_t acc) {
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < 2 * pairs; ++i, enc += enc_stride, ref += ref_stride) {
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(ref));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(ref + 16));
#if defined(__SSSE3__)
    const __m128i row = _mm_alignr_epi8(hi, lo, K);
#else
    const __m128i row = _mm_or_si128(_mm_slli_si128(hi, 16 - K), _mm_srli_si128(lo, K));
#endif
    sum = _mm_add_epi32(sum, _mm_sad_epu8(row, _mm_load_si128(reinterpret_cast<const __m128i*>(enc))));
  }
  return acc + v::HSumSad(v::V128{sum});
}

// Half-resolution plane, 16 outputs a step, the neighbour column moved in by byte shifts (no byte align);
// a trailing 8 outputs take one vector, the rest of a width that is not a multiple of 8 one at a time.
void DownscaleHalfShift(const uint8_t* src, uint8_t* dst, int ss, int ds, int w, int h) {
  for (int y = 0; y < h; ++y, src += 2 * ss, dst += ds) {
    int x = 0;
    for (; x + 16 <= w; x += 16) v::Store128(dst + x, v::HalfRow16<false>(src + 2 * x, ss));
    if (x + 8 <= w) {
      v::Store64(dst + x, v::HalfRow8(src + 2 * x, ss));
      x += 8;
    }
    for (; x < w; ++x) {
      const int p = (src[2 * x] + src[ss + 2 * x] + 1) >> 1, q = (src[2 * x + 1] + src[ss + 2 * x + 1] + 1) >> 1;
      dst[x] = static_cast<uint8_t>((p + q + 1) >> 1);
    }
  }
}

// 16-wide copies: unaligned loads with aligned stores, and aligned loads and stores.
void CopyAlignedStore16(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) {
  for (int y = 0; y < rows; ++y)
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * ds),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + y * ss)));
}
void CopyAligned16(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) {
  for (int y = 0; y < rows; ++y)
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * ds),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(src + y * ss)));
}

// Sum and sum of squares of a W x H block.
template <int W, int H>
uint64_t VarBlock(const uint8_t* p, int stride) {
  __m128i sum = _mm_setzero_si128(), sqr = sum;
  const __m128i zero = sum;
  for (int y = 0; y < H; ++y) {
    const __m128i row = W == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + y * stride))
                                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + y * stride));
    sum = _mm_add_epi32(sum, _mm_sad_epu8(row, zero));
    const __m128i lo = _mm_unpacklo_epi8(row, zero), hi = _mm_unpackhi_epi8(row, zero);
    sqr = _mm_add_epi32(sqr, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  sqr = _mm_add_epi32(sqr, _mm_shuffle_epi32(sqr, 0x4E));
  sqr = _mm_add_epi32(sqr, _mm_shuffle_epi32(sqr, 0xB1));
  const uint32_t s = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum))));
  return s + (static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(sqr))) << 32);
}

// AC energy: per 8x8 sub-block, the 4x4 and 8x8 transforms of the samples on the shared butterfly. Each
// gives half its absolute coefficient sum; every DC is the (non-negative) sample sum, so the sub-block's
// 64-sample sum is what both totals lose. The totals are kept exactly in 32 bits.
template <int W, int H>
uint64_t HadamardAc(const uint8_t* pix, int stride) {
  uint32_t ac4 = 0, ac8 = 0;
  for (int by = 0; by < H; by += 8)
    for (int bx = 0; bx < W; bx += 8) {
      v::V128 r[8];
      for (int y = 0; y < 8; ++y) r[y] = v::WidenLoU8(v::Load64(pix + (by + y) * stride + bx));
      v::V128 rows = r[0];
      for (int y = 1; y < 8; ++y) rows = v::Add16(rows, r[y]);
      const int sum = v::HSum16(rows);
      const int half4 = v::HSum16(
          v::Add16(v::Hadamard4x4HalfAbs(r[0], r[1], r[2], r[3]), v::Hadamard4x4HalfAbs(r[4], r[5], r[6], r[7])));
      const int half8 = v::HSum16(v::Hadamard8x8HalfAbs(r));
      ac4 += static_cast<uint32_t>(2 * half4 - sum);
      ac8 += static_cast<uint32_t>(2 * half8 - sum);
    }
  return (ac4 >> 1) + (static_cast<uint64_t>(ac8 >> 2) << 32);
}

// Interleaved-chroma SSD: |a - b| per byte, the even (U) and odd (V) bytes as 16-bit lanes, squared
// and summed by pairs into 32-bit lanes; 16 bytes (8 pairs) a step, 32 with AVX2.
void SsdNv12(const uint8_t* a, int sa, const uint8_t* b, int sb, int width, int height, uint64_t* ssd_u,
             uint64_t* ssd_v) {
  const auto step = [](auto x, auto y, auto& acc_u, auto& acc_v, auto mask) {
    const auto d = v::Or(v::SubsU8(x, y), v::SubsU8(y, x));
    const auto du = v::And(d, mask), dv = v::Srl16(d, 8);
    acc_u = v::Add32(acc_u, v::Madd16(du, du));
    acc_v = v::Add32(acc_v, v::Madd16(dv, dv));
  };
  uint32_t total_u = 0, total_v = 0;
#if defined(__AVX2__)
  v::V256 u256{_mm256_setzero_si256()}, v256 = u256;
  const v::V256 mask256{_mm256_set1_epi16(0xFF)};
#endif
  v::V128 u128{_mm_setzero_si128()}, v128 = u128;
  const v::V128 mask128{_mm_set1_epi16(0xFF)};
  for (int y = 0; y < height; ++y) {
    const uint8_t* pa = a + y * sa;
    const uint8_t* pb = b + y * sb;
    int x = 0;
#if defined(__AVX2__)
    for (; x + 32 <= 2 * width; x += 32) step(v::Load256(pa + x), v::Load256(pb + x), u256, v256, mask256);
#endif
    for (; x < 2 * width; x += 16) step(v::Load128(pa + x), v::Load128(pb + x), u128, v128, mask128);
  }
#if defined(__AVX2__)
  total_u += static_cast<uint32_t>(v::HSum32(u256));
  total_v += static_cast<uint32_t>(v::HSum32(v256));
#endif
  total_u += static_cast<uint32_t>(v::HSum32(u128));
  total_v += static_cast<uint32_t>(v::HSum32(v128));
  *ssd_u = total_u;
  *ssd_v = total_v;
}

// Subtract-and-scan: the 16 source and prediction samples gathered in raster order, reordered by one
// byte shuffle, paired and turned into differences by one multiply-add with (+1, -1) byte pairs.
#if defined(__SSSE3__)
template <bool kField, bool kAc>
int SubScan(int16_t level[16], const uint8_t* enc, uint8_t* rec, int16_t* dc) {
  const __m128i order = kField ? _mm_setr_epi8(0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)
                               : _mm_setr_epi8(0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15);
  const __m128i src = _mm_shuffle_epi8(v::Load32x4(enc, kEncStride).v, order);
  const __m128i pred = _mm_shuffle_epi8(v::Load32x4(rec, kRecStride).v, order);
  for (int y = 0; y < 4; ++y) std::memcpy(rec + kRecStride * y, enc + kEncStride * y, 4);
  const __m128i plus_minus = _mm_set1_epi16(static_cast<int16_t>(0xFF01));
  __m128i lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(src, pred), plus_minus);
  const __m128i hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(src, pred), plus_minus);
  if constexpr (kAc) {
    *dc = static_cast<int16_t>(_mm_extract_epi16(lo, 0));
    lo = _mm_and_si128(lo, _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(level), lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(level + 8), hi);
  const int zero_bytes = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(lo, hi), _mm_setzero_si128()));
  return zero_bytes != 0xFFFF;
}
template <bool kField>
int SubScan4x4(int16_t level[16], const uint8_t* enc, uint8_t* rec) {
  return SubScan<kField, false>(level, enc, rec, nullptr);
}
template <bool kField>
int SubScanAc4x4(int16_t level[16], const uint8_t* enc, uint8_t* rec, int16_t* dc) {
  return SubScan<kField, true>(level, enc, rec, dc);
}
#endif

// CAVLC split: list j takes scanned positions j, j + 4, ..., j + 60. Two passes of word interleaves
// gather equal positions modulo 4; the flags come from the OR of each list's words.
void CavlcSplit8x8(int16_t out[64], const int16_t in[64], uint8_t* nnz) {
#if defined(__AVX512BW__)
  // Two two-table word permutes: output k takes input 4 (k mod 16) + k / 16.
  alignas(64) static constexpr uint16_t kIndex[32] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60,
                                                      1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45, 49, 53, 57, 61};
  const __m512i index = _mm512_load_si512(kIndex);
  const __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 32);
  const __m512i l01 = _mm512_permutex2var_epi16(a, index, b);
  const __m512i l23 = _mm512_permutex2var_epi16(a, _mm512_add_epi16(index, _mm512_set1_epi16(2)), b);
  _mm512_storeu_si512(out, l01);
  _mm512_storeu_si512(out + 32, l23);
  const uint32_t m01 = _mm512_test_epi16_mask(l01, l01), m23 = _mm512_test_epi16_mask(l23, l23);
  nnz[0] = (m01 & 0xFFFF) != 0;
  nnz[1] = (m01 >> 16) != 0;
  nnz[8] = (m23 & 0xFFFF) != 0;
  nnz[9] = (m23 >> 16) != 0;
#elif defined(__AVX2__)
  __m256i even[2], odd[2];
  for (int half = 0; half < 2; ++half) {
    const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * half));
    const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * half + 16));
    // Lane 0 takes positions 0..7 and 16..23 of this half, lane 1 the 8..15 and 24..31: each lane then
    // splits as the 128-bit form does, and the doubleword permute joins one list's two lane pieces.
    const __m256i p0 = _mm256_permute2x128_si256(r0, r1, 0x20), p1 = _mm256_permute2x128_si256(r0, r1, 0x31);
    const __m256i a = _mm256_unpacklo_epi16(p0, p1), b = _mm256_unpackhi_epi16(p0, p1);
    even[half] = _mm256_permute4x64_epi64(_mm256_unpacklo_epi16(a, b), 0xD8);  // lists 0 | 1
    odd[half] = _mm256_permute4x64_epi64(_mm256_unpackhi_epi16(a, b), 0xD8);   // lists 2 | 3
  }
  const __m256i l[4] = {
      _mm256_permute2x128_si256(even[0], even[1], 0x20), _mm256_permute2x128_si256(even[0], even[1], 0x31),
      _mm256_permute2x128_si256(odd[0], odd[1], 0x20), _mm256_permute2x128_si256(odd[0], odd[1], 0x31)};
  constexpr int kFlag[4] = {0, 1, 8, 9};
  for (int j = 0; j < 4; ++j) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * j), l[j]);
    nnz[kFlag[j]] = !_mm256_testz_si256(l[j], l[j]);
  }
#else
  __m128i any[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  for (int half = 0; half < 2; ++half) {
    const int16_t* p = in + 32 * half;
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24));
    const __m128i a = _mm_unpacklo_epi16(r0, r1), b = _mm_unpackhi_epi16(r0, r1);
    const __m128i c = _mm_unpacklo_epi16(r2, r3), d = _mm_unpackhi_epi16(r2, r3);
    // e: lists 0 and 1 at list positions 8 half + 0..3, g the same at 4..7; f and h for lists 2 and 3.
    const __m128i e = _mm_unpacklo_epi16(a, b), f = _mm_unpackhi_epi16(a, b);
    const __m128i g = _mm_unpacklo_epi16(c, d), h = _mm_unpackhi_epi16(c, d);
    const __m128i l[4] = {_mm_unpacklo_epi64(e, g), _mm_unpackhi_epi64(e, g), _mm_unpacklo_epi64(f, h),
                          _mm_unpackhi_epi64(f, h)};
    for (int j = 0; j < 4; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j + 8 * half), l[j]);
      any[j] = _mm_or_si128(any[j], l[j]);
    }
  }
  // Signed saturation keeps a non-zero word non-zero; one compare gives the zero bytes of each list.
  const __m128i packed = _mm_packs_epi16(_mm_packs_epi16(any[0], any[1]), _mm_packs_epi16(any[2], any[3]));
  const int zero = _mm_movemask_epi8(_mm_cmpeq_epi8(packed, _mm_setzero_si128()));
  nnz[0] = (zero & 0x000F) != 0x000F;
  nnz[1] = (zero & 0x00F0) != 0x00F0;
  nnz[8] = (zero & 0x0F00) != 0x0F00;
  nnz[9] = (zero & 0xF000) != 0xF000;
#endif
}

// Integral image steps. A row step adds to the row above the sums of the kWindow samples from every
// column (the multiple-SAD instruction against zero gives eight 4-sample sums from consecutive starts;
// a second one from four bytes further on makes them 8-sample sums). A block step turns running sums
// into block sums by subtracting rows 8 (and 4) apart. Sums wrap at 16 bits, as the running sums do.
// Each step handles a fixed number of columns and reads up to one step beyond the last.
#if defined(__SSE4_1__)
template <int kWindow>
void IntegralRow(uint16_t* sum, const uint8_t* pix, int stride) {
  constexpr int kSecond = kWindow == 8 ? 0x24 : -1;  // the 4-byte-on start, in each 128-bit lane
#if defined(__AVX2__)
  const __m256i zero = _mm256_setzero_si256();
  for (int x = 0; x < stride; x += 32) {
    const __m256i at = v::Load128x2(pix + x, pix + x + 16).v, on = v::Load128x2(pix + x + 8, pix + x + 24).v;
    __m256i s0 = _mm256_mpsadbw_epu8(at, zero, 0), s1 = _mm256_mpsadbw_epu8(on, zero, 0);
    if constexpr (kSecond >= 0) {
      s0 = _mm256_add_epi16(s0, _mm256_mpsadbw_epu8(at, zero, kSecond));
      s1 = _mm256_add_epi16(s1, _mm256_mpsadbw_epu8(on, zero, kSecond));
    }
    // Lanes hold columns x, x + 16 (s0) and x + 8, x + 24 (s1), eight each.
    const __m256i first = _mm256_permute2x128_si256(s0, s1, 0x20), second = _mm256_permute2x128_si256(s0, s1, 0x31);
    auto* out = reinterpret_cast<__m256i*>(sum + x);
    _mm256_storeu_si256(
        out, _mm256_add_epi16(first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + x - stride))));
    _mm256_storeu_si256(
        out + 1, _mm256_add_epi16(second, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + x + 16 - stride))));
  }
#else
  const __m128i zero = _mm_setzero_si128();
  for (int x = 0; x < stride; x += 16) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + x));
    const __m128i on = _mm_alignr_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + x + 16)), at, 8);
    __m128i s0 = _mm_mpsadbw_epu8(at, zero, 0), s1 = _mm_mpsadbw_epu8(on, zero, 0);
    if constexpr (kSecond >= 0) {
      s0 = _mm_add_epi16(s0, _mm_mpsadbw_epu8(at, zero, 4));
      s1 = _mm_add_epi16(s1, _mm_mpsadbw_epu8(on, zero, 4));
    }
    const auto above = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + x + k - stride)); };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + x), _mm_add_epi16(s0, above(0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + x + 8), _mm_add_epi16(s1, above(8)));
  }
#endif
}
#endif

// sum8[x] = sum8[x + 8 stride] - sum8[x], kStep entries a step.
template <int kStep>
void IntegralBlocks8(uint16_t* sum8, int stride) {
  const uint16_t* below = sum8 + 8 * stride;
  for (int x = 0; x < stride; x += kStep) {
#if defined(__AVX2__)
    if constexpr (kStep % 16 == 0) {
      for (int k = 0; k < kStep; k += 16) {
        auto* p = reinterpret_cast<__m256i*>(sum8 + x + k);
        _mm256_storeu_si256(p, _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + x + k)),
                                                _mm256_loadu_si256(p)));
      }
      continue;
    }
#endif
    for (int k = 0; k < kStep; k += 8) {
      auto* p = reinterpret_cast<__m128i*>(sum8 + x + k);
      _mm_storeu_si128(
          p, _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(below + x + k)), _mm_loadu_si128(p)));
    }
  }
}

// With r0, r4, r8 the rows 0, 4 and 8 of sum8: sum8[x] = r8[x] + r8[x + 4] - r0[x] - r0[x + 4] and
// sum4[x] = r4[x] - r0[x]. Left to right: a step reads r0 up to four entries past its own columns
// before it overwrites them, and the next step's entries are not written yet. kStep entries a step;
// the +4 vectors come from the next vector by a 64-bit shuffle (SSE2) or byte align (SSSE3), or from an
// unaligned load (4-entry and AVX2 steps).
template <int kStep>
void IntegralBlocks4(uint16_t* sum8, uint16_t* sum4, int stride) {
  const uint16_t* r4 = sum8 + 4 * stride;
  const uint16_t* r8 = sum8 + 8 * stride;
  for (int x = 0; x < stride; x += kStep) {
    if constexpr (kStep == 4) {
      const __m128i a0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sum8 + x));
      const __m128i a4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sum8 + x + 4));
      const __m128i b0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r8 + x));
      const __m128i b4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r8 + x + 4));
      const __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r4 + x));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(sum4 + x), _mm_sub_epi16(m, a0));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(sum8 + x),
                       _mm_sub_epi16(_mm_add_epi16(b0, b4), _mm_add_epi16(a0, a4)));
#if defined(__AVX2__)
    } else if constexpr (kStep == 16) {
      const auto load = [](const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
      const __m256i a0 = load(sum8 + x), a4 = load(sum8 + x + 4), b0 = load(r8 + x), b4 = load(r8 + x + 4);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum4 + x), _mm256_sub_epi16(load(r4 + x), a0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum8 + x),
                          _mm256_sub_epi16(_mm256_add_epi16(b0, b4), _mm256_add_epi16(a0, a4)));
#endif
    } else {
      const auto load = [](const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
      const auto plus4 = [](__m128i at, __m128i next) {
#if defined(__SSSE3__)
        return _mm_alignr_epi8(next, at, 8);
#else
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(at), _mm_castsi128_pd(next), 1));
#endif
      };
      const __m128i a0 = load(sum8 + x), a8 = load(sum8 + x + 8), b0 = load(r8 + x), b8 = load(r8 + x + 8);
      const __m128i a4 = plus4(a0, a8), b4 = plus4(b0, b8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sum4 + x), _mm_sub_epi16(load(r4 + x), a0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sum8 + x),
                       _mm_sub_epi16(_mm_add_epi16(b0, b4), _mm_add_epi16(a0, a4)));
    }
  }
}

// Deblocking strengths 0, 1 and 2 of the sixteen edge segments in each direction of a macroblock, from
// the 5x8 grids of non-zero flags, references and vectors (row 0 the blocks above, column 3 those to
// the left). Per direction, the sixteen current blocks and their neighbours are compared at once: the
// vector differences as absolute 16-bit values against (4, mvy_limit), so every difference the 16-bit
// vectors hold is judged exactly, then narrowed to one byte a block.
namespace strength {
// Four bytes from each of the grid rows 1 to 4, starting at column `col` of the row `dy` above.
inline __m128i Gather(const uint8_t* grid, int col, int dy) {
  const uint8_t* p = grid + 8 * (1 - dy) + col;
  return v::Load32x4(p, 8).v;
}
// 0xFF bytes where a vector of the sixteen blocks differs from its neighbour's by 4 or more in x, or by
// mvy_limit or more in y.
inline __m128i MotionDiffers(const int16_t* mv, int col, int dy, __m128i limit_minus_1) {
  __m128i rows[4];
  for (int r = 0; r < 4; ++r) {
    const int16_t* cur = mv + 2 * (8 * (r + 1) + 4);
    const int16_t* nb = mv + 2 * (8 * (r + 1 - dy) + col);
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nb));
    // |c - n| saturated to 32767: a plain 16-bit difference wraps for vectors far apart.
    const __m128i a = _mm_max_epi16(_mm_subs_epi16(c, n), _mm_subs_epi16(n, c));
    const __m128i big = _mm_cmpgt_epi16(a, limit_minus_1);
    rows[r] = _mm_or_si128(big, _mm_srli_epi32(big, 16));  // x or y, in the low word of each block
  }
  // Signed saturation keeps a marked (non-zero) lane non-zero at each narrowing.
  return _mm_packs_epi16(_mm_packs_epi32(rows[0], rows[1]), _mm_packs_epi32(rows[2], rows[3]));
}
inline __m128i Direction(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, int col, int dy, int last_list,
                         __m128i limit_minus_1) {
  const __m128i zero = _mm_setzero_si128();
  __m128i moved = zero;
  for (int l = 0; l <= last_list; ++l) {
    const auto* r = reinterpret_cast<const uint8_t*>(ref + 40 * l);
    const __m128i same_ref = _mm_cmpeq_epi8(Gather(r, 4, 0), Gather(r, col, dy));
    moved = _mm_or_si128(moved, _mm_andnot_si128(same_ref, _mm_set1_epi8(-1)));
    moved = _mm_or_si128(moved, MotionDiffers(mv + 80 * l, col, dy, limit_minus_1));
  }
  const __m128i coded = _mm_or_si128(Gather(nnz, 4, 0), Gather(nnz, col, dy));
  const __m128i uncoded = _mm_cmpeq_epi8(coded, zero);
  const __m128i two = _mm_andnot_si128(uncoded, _mm_set1_epi8(2));
  return _mm_max_epu8(two, _mm_min_epu8(moved, _mm_set1_epi8(1)));
}
}  // namespace strength

#if defined(__AVX2__)
// The wide forms take both directions at once: the low 128 bits hold the vertical edges' sixteen blocks
// (neighbours to the left), the high 128 bits the horizontal edges' (neighbours above); the current
// blocks are the same in both halves. Blocks come row by row in each half.
namespace strength {
// Grid rows 1-4, columns 4-7 in both halves (cur), and the neighbours of the two directions (nb): the
// dwords at 4, 12, 20 and 28 of 32 bytes loaded from row 1, from one column to its left and from row 0.
inline void GridBytes(const uint8_t* g, __m256i& cur, __m256i& nb) {
  const __m256i pick = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
  const auto at = [&](int offset) {
    return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + offset)), pick);
  };
  cur = at(8);
  nb = _mm256_blend_epi32(at(7), at(0), 0xF0);
}
// Output: the vertical half transposed into edge order, the horizontal one as it stands.
inline void Store(uint8_t* bs, __m256i s) {
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                         0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i t = _mm256_shuffle_epi8(s, order);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bs), _mm256_castsi256_si128(t));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bs + 32), _mm256_extracti128_si256(t, 1));
}
}  // namespace strength
#endif

#if defined(__AVX512BW__) && defined(__AVX512VL__)
// Per list, the reference pairs of both directions are compared by one byte multiply-add with the
// weights -52 and +52, non-zero exactly when the two differ; the sixteen vectors of a direction sit in
// one 512-bit register, their differences exact as saturated absolute 16-bit values; the strengths are
// formed under masks, one bit a block.
void DeblockStrength(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, uint8_t* bs, int mvy_limit,
                     int last_list) {
  const __m512i limit = _mm512_set1_epi32(static_cast<int>((static_cast<uint32_t>(mvy_limit - 1) << 16) | 3u));
  const __m512i weights = _mm512_set1_epi16(static_cast<int16_t>((52 << 8) | 0xCC));  // (-52, +52)
  // Columns 4-7 (bytes 16-31) of two consecutive 32-byte vector rows in each of two 64-byte loads.
  const __m512i pick = _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 14, 15);
  const auto rows4 = [&](const int16_t* m, int first) {
    return _mm512_permutex2var_epi64(_mm512_loadu_si512(m + first), pick, _mm512_loadu_si512(m + first + 32));
  };
  const auto far = [&](__m512i c, __m512i n) {
    const __m512i a = _mm512_max_epi16(_mm512_subs_epi16(c, n), _mm512_subs_epi16(n, c));
    const __m512i over = _mm512_subs_epu16(a, limit);  // non-zero where |d| reaches its limit
    return static_cast<uint32_t>(_mm512_test_epi32_mask(over, over));
  };
  uint32_t moved = 0;
  for (int l = 0; l <= last_list; ++l) {
    __m256i cur, nb;
    strength::GridBytes(reinterpret_cast<const uint8_t*>(ref + 40 * l), cur, nb);
    const __m512i pairs = _mm512_or_si512(_mm512_cvtepu8_epi16(cur), _mm512_slli_epi16(_mm512_cvtepu8_epi16(nb), 8));
    const __m512i d = _mm512_maddubs_epi16(pairs, weights);
    moved |= static_cast<uint32_t>(_mm512_test_epi16_mask(d, d));
    // Rows 1-4 from value 16 (16 values a row), their left neighbours from two values before, the blocks
    // above from a row before.
    const int16_t* m = mv + 80 * l;
    const __m512i c = rows4(m, 16);
    moved |= far(c, rows4(m, 14)) | far(c, rows4(m, 0)) << 16;
  }
  __m256i cur, nb;
  strength::GridBytes(nnz, cur, nb);
  const __m256i coded = _mm256_or_si256(cur, nb);
  const __m256i s = _mm256_mask_blend_epi8(_mm256_test_epi8_mask(coded, coded),
                                           _mm256_maskz_mov_epi8(moved, _mm256_set1_epi8(1)), _mm256_set1_epi8(2));
  strength::Store(bs, s);
}
#elif defined(__AVX2__)
void DeblockStrength(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, uint8_t* bs, int mvy_limit,
                     int last_list) {
  const __m256i limit_minus_1 = _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(mvy_limit - 1) << 16) | 3u));
  __m256i moved = _mm256_setzero_si256();
  for (int l = 0; l <= last_list; ++l) {
    __m256i cur, nb;
    strength::GridBytes(reinterpret_cast<const uint8_t*>(ref + 40 * l), cur, nb);
    moved = _mm256_or_si256(moved, _mm256_xor_si256(cur, nb));
    // Per block row r: the four current vectors in both halves, the left neighbours in the low half and
    // those above in the high one; |c - n| saturated to 32767, against (3, mvy_limit - 1).
    const int16_t* m = mv + 80 * l;
    __m256i far[4];
    for (int r = 0; r < 4; ++r) {
      const auto row = [&](int gr, int gc) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 2 * (8 * gr + gc)));
      };
      const __m256i c = _mm256_broadcastsi128_si256(row(r + 1, 4));
      const __m256i n = _mm256_inserti128_si256(_mm256_castsi128_si256(row(r + 1, 3)), row(r, 4), 1);
      const __m256i a = _mm256_max_epi16(_mm256_subs_epi16(c, n), _mm256_subs_epi16(n, c));
      const __m256i big = _mm256_cmpgt_epi16(a, limit_minus_1);
      far[r] = _mm256_or_si256(big, _mm256_srli_epi32(big, 16));  // x or y, in the low word of each block
    }
    // Signed saturation keeps a marked (non-zero) lane non-zero at each narrowing.
    moved = _mm256_or_si256(moved,
                            _mm256_packs_epi16(_mm256_packs_epi32(far[0], far[1]), _mm256_packs_epi32(far[2], far[3])));
  }
  __m256i cur, nb;
  strength::GridBytes(nnz, cur, nb);
  const __m256i uncoded = _mm256_cmpeq_epi8(_mm256_or_si256(cur, nb), _mm256_setzero_si256());
  const __m256i two = _mm256_andnot_si256(uncoded, _mm256_set1_epi8(2));
  strength::Store(bs, _mm256_max_epu8(two, _mm256_min_epu8(moved, _mm256_set1_epi8(1))));
}
#else
void DeblockStrength(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, uint8_t* bs, int mvy_limit,
                     int last_list) {
  const __m128i limit_minus_1 = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(mvy_limit - 1) << 16) | 3u));
  // Vertical edges: neighbour to the left; the blocks come row by row, the edges column by column.
  const __m128i ver = strength::Direction(nnz, ref, mv, 3, 0, last_list, limit_minus_1);
#if defined(__SSSE3__)
  const __m128i transposed = _mm_shuffle_epi8(ver, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
#else
  const __m128i t = _mm_unpacklo_epi8(ver, _mm_srli_si128(ver, 8));
  const __m128i transposed = _mm_unpacklo_epi8(t, _mm_srli_si128(t, 8));
#endif
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bs), transposed);
  // Horizontal edges: neighbour above.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bs + 32),
                   strength::Direction(nnz, ref, mv, 4, 1, last_list, limit_minus_1));
}
#endif

// Nine-mode 8x8 decision on the edge array: each mode predicted by this set's 8x8 predictors into a
// local block and measured by SAD; the totals stored in 16 bits.
int IntraSadX9_8x8(const uint8_t* enc, uint8_t* rec, const IntraEdge8x8* edge, const uint16_t bitcost[9],
                   uint16_t totals[9]) {
  using Pred = void (*)(uint8_t*, const IntraEdge8x8*);
  static constexpr Pred kPred[9] = {IntraVer8x8,          IntraHor8x8,           IntraDc8x8,
                                    IntraDiagDownLeft8x8, IntraDiagDownRight8x8, IntraVerRight8x8,
                                    IntraHorDown8x8,      IntraVerLeft8x8,       IntraHorUp8x8};
  alignas(32) uint8_t pred[9][8 * kRecStride];
  int32_t total[9];
  for (int m = 0; m < 9; ++m) {
    kPred[m](pred[m], edge);
    total[m] = v::Sad<8, 8>(enc, kEncStride, pred[m], kRecStride) + bitcost[m];
    totals[m] = static_cast<uint16_t>(total[m]);
  }
  // The lowest mode wins a tie.
  int mode = 0;
  for (int m = 1; m < 9; ++m) mode = total[m] < total[mode] ? m : mode;
  for (int y = 0; y < 8; ++y) std::memcpy(rec + y * kRecStride, pred[mode] + y * kRecStride, 8);
  return (mode << 16) | total[mode];
}

// The 2x4 Hadamard of the DC sums of an 8-wide, 16-tall chroma area (4:2:2): L[r] and R[r] are the
// residual sums of the left and right 4x4 blocks of block row r; output 2k is the k-th pattern over
// L + R, output 2k + 1 over L - R (patterns ++++, ++--, +--+, +-+-).
namespace dc2x4 {
inline void Hadamard2x4(const int32_t l[4], const int32_t r[4], int16_t out[8]) {
  const __m128i lv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l));
  const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
  const __m128i s = _mm_add_epi32(lv, rv), d = _mm_sub_epi32(lv, rv);
  // Rows r and r + 2 first, then r and r + 1 (for s and d side by side after the pack).
  const __m128i s02 = _mm_unpacklo_epi64(s, d), s13 = _mm_unpackhi_epi64(s, d);  // (s0 s1 d0 d1), (s2 s3 d2 d3)
  const __m128i a = _mm_packs_epi32(_mm_add_epi32(s02, s13), _mm_sub_epi32(s02, s13));
  // a: s0+s2, s1+s3, d0+d2, d1+d3, s0-s2, s1-s3, d0-d2, d1-d3
  alignas(16) int16_t w[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(w), a);
  out[0] = static_cast<int16_t>(w[0] + w[1]);  // P0
  out[1] = static_cast<int16_t>(w[2] + w[3]);
  out[2] = static_cast<int16_t>(w[4] + w[5]);  // P1: rows 0, 1 minus rows 2, 3
  out[3] = static_cast<int16_t>(w[6] + w[7]);
  out[4] = static_cast<int16_t>(w[4] - w[5]);  // P2: rows 0, 3 minus rows 1, 2
  out[5] = static_cast<int16_t>(w[6] - w[7]);
  out[6] = static_cast<int16_t>(w[0] - w[1]);  // P3: rows 0, 2 minus rows 1, 3
  out[7] = static_cast<int16_t>(w[2] - w[3]);
}
// Sums of the left and right four samples of rows y and y + 1, as two 64-bit lanes.
inline __m128i HalfSums(const uint8_t* p, int stride) {
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride));
  return _mm_sad_epu8(_mm_unpacklo_epi32(a, b), _mm_setzero_si128());
}
}  // namespace dc2x4

void Sub8x16DctDc(int16_t dc[8], const uint8_t* enc, const uint8_t* rec) {
  alignas(16) int32_t l[4], r[4];
  for (int row = 0; row < 4; ++row) {
    const uint8_t* e = enc + 4 * row * kEncStride;
    const uint8_t* p = rec + 4 * row * kRecStride;
    const __m128i se = _mm_add_epi32(dc2x4::HalfSums(e, kEncStride), dc2x4::HalfSums(e + 2 * kEncStride, kEncStride));
    const __m128i sp = _mm_add_epi32(dc2x4::HalfSums(p, kRecStride), dc2x4::HalfSums(p + 2 * kRecStride, kRecStride));
    const __m128i diff = _mm_sub_epi32(se, sp);
    l[row] = _mm_cvtsi128_si32(diff);
    r[row] = _mm_cvtsi128_si32(_mm_unpackhi_epi64(diff, diff));
  }
  dc2x4::Hadamard2x4(l, r, dc);
}
// The DCs of eight consecutive coefficient blocks (2r and 2r + 1 the left and right blocks of row r),
// cleared in the blocks, through the same transform.
void DcHadamard2x4(int16_t out[8], int16_t* blocks) {
  alignas(16) int32_t l[4], r[4];
  for (int row = 0; row < 4; ++row) {
    l[row] = blocks[32 * row];
    r[row] = blocks[32 * row + 16];
    blocks[32 * row] = 0;
    blocks[32 * row + 16] = 0;
  }
  dc2x4::Hadamard2x4(l, r, out);
}

// Interleaved chroma rows into the encode buffer's layout (U in bytes 0-7, V in 8-15 of each 16-byte
// row): one byte shuffle a row, two rows a step, four with AVX2 (two rows in each 256-bit register).
void LoadDeinterleaveChromaEnc(uint8_t* dst, const uint8_t* suv, int ss) {
#if defined(__SSSE3__)
  const __m128i even_odd = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
#if defined(__AVX2__)
  const __m256i even_odd2 = _mm256_broadcastsi128_si256(even_odd);
  for (int r = 0; r < 8; r += 2) {
    const __m256i rows =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(suv + r * ss))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(suv + (r + 1) * ss)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * r), _mm256_shuffle_epi8(rows, even_odd2));
  }
#else
  for (int r = 0; r < 8; ++r)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * r),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(suv + r * ss)), even_odd));
#endif
#else
  for (int r = 0; r < 8; ++r) v::Deinterleave8(suv + r * ss, dst + 16 * r, dst + 16 * r + 8);
#endif
}

// Plane copies with non-temporal stores: long steps of 64 bytes (128 with AVX), the source prefetched
// ahead, then 16-byte (32-byte) steps for the rest of the row; a store fence after the last row. With
// kSwap every byte pair is exchanged (U V order into V U) and rows shorter than a long step go straight
// to the short steps. width is in bytes (in pairs with kSwap), at least one long step without kSwap and
// a multiple of the short step; dst aligned to the store width.
template <bool kSwap>
inline void PlaneCopyRows(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height) {
  const int bytes = kSwap ? 2 * width : width;
#if defined(__AVX__)
  using Vec = __m256i;
  constexpr int kStep = 32;
  const auto load = [](const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  const auto stream = [](uint8_t* p, Vec x) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), x); };
#else
  using Vec = __m128i;
  constexpr int kStep = 16;
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const auto stream = [](uint8_t* p, Vec x) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), x); };
#endif
  const auto swap = [](Vec x) {
    if constexpr (kSwap) {
#if defined(__AVX2__)
      return _mm256_shuffle_epi8(
          x, _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14)));
#elif defined(__SSSE3__) && !defined(__AVX__)
      return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
#else
      static_assert(!kSwap, "the pair swap needs SSSE3 (or AVX2 for 32-byte steps)");
#endif
    }
    return x;
  };
  constexpr int kLong = 4 * kStep;
  for (int y = 0; y < height; ++y, dst += ds, src += ss) {
    int x = 0;
    if (!kSwap || bytes >= kLong) {
      do {
        _mm_prefetch(reinterpret_cast<const char*>(src + x + 4 * kLong), _MM_HINT_NTA);
        const Vec a = load(src + x), b = load(src + x + kStep), c = load(src + x + 2 * kStep),
                  d = load(src + x + 3 * kStep);
        stream(dst + x, swap(a));
        stream(dst + x + kStep, swap(b));
        stream(dst + x + 2 * kStep, swap(c));
        stream(dst + x + 3 * kStep, swap(d));
        x += kLong;
      } while (x + kLong <= bytes);
    }
    for (; x < bytes; x += kStep) stream(dst + x, swap(load(src + x)));
  }
  _mm_sfence();
}
void PlaneCopy(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height) {
  PlaneCopyRows<false>(dst, ds, src, ss, width, height);
}
#if defined(__SSSE3__) && (defined(__AVX2__) || !defined(__AVX__))
void PlaneCopySwap(uint8_t* dst, int ds, const uint8_t* src, int ss, int width, int height) {
  PlaneCopyRows<true>(dst, ds, src, ss, width, height);
}
#endif

// U and V planes into one interleaved plane, 16 pairs a step (width a multiple of 16), then the row's
// last pair repeated up to the destination stride, so that the row reads as extended to the right.
// kStream: 16-byte non-temporal stores (dst and ds aligned to 16), else plain 8-byte stores.
template <bool kStream>
inline void PlaneInterleaveRows(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* vv, int sv, int width,
                                int height) {
  const auto put = [](uint8_t* p, __m128i x) {
    if constexpr (kStream) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(p), x);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 8), _mm_unpackhi_epi64(x, x));
    }
  };
  for (int y = 0; y < height; ++y, duv += ds, u += su, vv += sv) {
    for (int x = 0; x < width; x += 64) _mm_prefetch(reinterpret_cast<const char*>(u + x), _MM_HINT_NTA);
    for (int x = 0; x < width; x += 64) _mm_prefetch(reinterpret_cast<const char*>(vv + x), _MM_HINT_NTA);
    for (int x = 0; x < width; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vv + x));
      put(duv + 2 * x, _mm_unpacklo_epi8(a, b));
      put(duv + 2 * x + 16, _mm_unpackhi_epi8(a, b));
    }
    uint16_t last_pair;
    std::memcpy(&last_pair, duv + 2 * width - 2, 2);
    const __m128i fill = _mm_set1_epi16(static_cast<int16_t>(last_pair));
    int x = 2 * width;
    for (; x + 16 <= ds; x += 16) put(duv + x, fill);
    for (; x < ds; ++x) duv[x] = duv[x - 2];
  }
  _mm_sfence();
}
void PlaneInterleave(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* vv, int sv, int width, int height) {
  PlaneInterleaveRows<true>(duv, ds, u, su, vv, sv, width, height);
}
void PlaneInterleave8(uint8_t* duv, int ds, const uint8_t* u, int su, const uint8_t* vv, int sv, int width,
                      int height) {
  PlaneInterleaveRows<false>(duv, ds, u, su, vv, sv, width, height);
}

// An interleaved plane into U and V planes: 16 pairs a step (32 with AVX2), unaligned; width a
// multiple of the step.
void PlaneDeinterleave(uint8_t* du, int su, uint8_t* dv, int sv, const uint8_t* suv, int ss, int width, int height) {
  for (int y = 0; y < height; ++y, du += su, dv += sv, suv += ss) {
#if defined(__AVX2__)
    const __m256i even_odd =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    for (int x = 0; x < width; x += 32) {
      // Per 128-bit lane: 8 U then 8 V; the 64-bit lane order 0, 2, 1, 3 joins the U halves and the V halves.
      const __m256i a =
          _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(suv + 2 * x)), even_odd);
      const __m256i b =
          _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(suv + 2 * x + 32)), even_odd);
      const __m256i ua = _mm256_permute4x64_epi64(a, 0xD8), ub = _mm256_permute4x64_epi64(b, 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(du + x), _mm256_permute2x128_si256(ua, ub, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dv + x), _mm256_permute2x128_si256(ua, ub, 0x31));
    }
#else
    for (int x = 0; x < width; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(suv + 2 * x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(suv + 2 * x + 16));
#if defined(__SSSE3__)
      const __m128i even_odd = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
      const __m128i sa = _mm_shuffle_epi8(a, even_odd), sb = _mm_shuffle_epi8(b, even_odd);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(du + x), _mm_unpacklo_epi64(sa, sb));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dv + x), _mm_unpackhi_epi64(sa, sb));
#else
      const __m128i low = _mm_set1_epi16(0xFF);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(du + x),
                       _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dv + x),
                       _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
#endif
    }
#endif
  }
}

// Packed pixels of 4 bytes (bytes_per_pixel 4) or 3 bytes (any other value) into three planes, bytes
// 0, 1 and 2; a fourth byte is dropped. 8 pixels a step (16 with AVX2 for 4-byte pixels); width a
// multiple of the step. A step of 3-byte pixels reads exactly its 24 bytes.
namespace packed {
// Eight pixels gathered as 4-byte slots, pixels 0-3 in p0 and 4-7 in p1.
inline void Gather3(const uint8_t* s, __m128i& p0, __m128i& p1) {
#if defined(__SSSE3__)
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
  p0 = _mm_shuffle_epi8(x, spread);
  p1 = _mm_shuffle_epi8(_mm_alignr_epi8(y, x, 12), spread);
#else
  const __m128i slot = _mm_setr_epi32(0xFFFFFF, 0, 0, 0);
  const auto spread = [&slot](__m128i x) {
    return _mm_or_si128(
        _mm_or_si128(_mm_and_si128(x, slot), _mm_slli_si128(_mm_and_si128(_mm_srli_si128(x, 3), slot), 4)),
        _mm_or_si128(_mm_slli_si128(_mm_and_si128(_mm_srli_si128(x, 6), slot), 8),
                     _mm_slli_si128(_mm_and_si128(_mm_srli_si128(x, 9), slot), 12)));
  };
  p0 = spread(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  p1 = spread(_mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), 4));
#endif
}
// Byte planes of eight 4-byte slots: A in the low and B in the high half of ab, C in the low half of cd.
inline void Split(__m128i p0, __m128i p1, __m128i& ab, __m128i& cd) {
#if defined(__SSSE3__)
  const __m128i planes = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m128i a = _mm_shuffle_epi8(p0, planes), b = _mm_shuffle_epi8(p1, planes);
  ab = _mm_unpacklo_epi32(a, b);
  cd = _mm_unpackhi_epi32(a, b);
#else
  const __m128i t0 = _mm_unpacklo_epi8(p0, p1), t1 = _mm_unpackhi_epi8(p0, p1);
  const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
  ab = _mm_unpacklo_epi8(u0, u1);
  cd = _mm_unpackhi_epi8(u0, u1);
#endif
}
}  // namespace packed

void PlaneDeinterleavePacked(uint8_t* da, int sa, uint8_t* db, int sb, uint8_t* dc, int sc, const uint8_t* src, int ss,
                             int bytes_per_pixel, int width, int height) {
  const bool four = bytes_per_pixel == 4;
  for (int y = 0; y < height; ++y, da += sa, db += sb, dc += sc, src += ss) {
    int x = 0;
#if defined(__AVX2__)
    if (four) {
      const __m256i planes =
          _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
      const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
      for (; x < width; x += 16) {
        const uint8_t* s = src + 4 * x;
        const __m256i a = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), planes), order);
        const __m256i b = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)), planes), order);
        // a: A0-7, B0-7 | C0-7, D0-7 of pixels 0-7; b the same for 8-15.
        const __m256i lo = _mm256_unpacklo_epi64(a, b), hi = _mm256_unpackhi_epi64(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(da + x), _mm256_castsi256_si128(lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(db + x), _mm256_castsi256_si128(hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dc + x), _mm256_extracti128_si256(lo, 1));
      }
      continue;
    }
#endif
    for (; x < width; x += 8) {
      __m128i p0, p1;
      if (four) {
        p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
        p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x + 16));
      } else {
        packed::Gather3(src + 3 * x, p0, p1);
      }
      __m128i ab, cd;
      packed::Split(p0, p1, ab, cd);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(da + x), ab);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(db + x), _mm_unpackhi_epi64(ab, ab));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dc + x), cd);
    }
  }
}

}  // namespace ovx_h264e::OVX_SIMD_NS

// Every kernel that a row of this set names is instantiated here.
namespace ovx_h264e {
namespace {
using AnyKernel = void (*)();
}  // namespace
#define H264E_EXTRA_KEEP_IF(isa, ...) H264E_EXTRA_KEEP_##isa(__VA_ARGS__)
#if defined(OVX_SIMD_ISA_sse2)
#define H264E_EXTRA_KEEP_sse2(...) reinterpret_cast<AnyKernel>(&sse2::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_sse2(...)
#endif
#if defined(OVX_SIMD_ISA_ssse3)
#define H264E_EXTRA_KEEP_ssse3(...) reinterpret_cast<AnyKernel>(&ssse3::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_ssse3(...)
#endif
#if defined(OVX_SIMD_ISA_sse41)
#define H264E_EXTRA_KEEP_sse41(...) reinterpret_cast<AnyKernel>(&sse41::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_sse41(...)
#endif
#if defined(OVX_SIMD_ISA_avx)
#define H264E_EXTRA_KEEP_avx(...) reinterpret_cast<AnyKernel>(&avx::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_avx(...)
#endif
#if defined(OVX_SIMD_ISA_xop)
#define H264E_EXTRA_KEEP_xop(...) reinterpret_cast<AnyKernel>(&xop::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_xop(...)
#endif
#if defined(OVX_SIMD_ISA_avx2)
#define H264E_EXTRA_KEEP_avx2(...) reinterpret_cast<AnyKernel>(&avx2::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_avx2(...)
#endif
#if defined(OVX_SIMD_ISA_avx512)
#define H264E_EXTRA_KEEP_avx512(...) reinterpret_cast<AnyKernel>(&avx512::__VA_ARGS__),
#else
#define H264E_EXTRA_KEEP_avx512(...)
#endif
#define H264E_EXTRA_KEEP_ROW(name, ref, need, isa, ...) H264E_EXTRA_KEEP_IF(isa, __VA_ARGS__)

namespace OVX_SIMD_NS {
extern const AnyKernel kExtraRowKernels[];
const AnyKernel kExtraRowKernels[] = {H264E_SIMD_EXTRA_ROWS(H264E_EXTRA_KEEP_ROW) nullptr};
}  // namespace OVX_SIMD_NS

}  // namespace ovx_h264e
