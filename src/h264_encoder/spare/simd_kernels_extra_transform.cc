// The transform-side kernels that no table installs, compiled once per instruction set: pieces of the
// transform kernels, subtract-and-scan, the CAVLC split, the 4:2:2 chroma DC transforms, the field scans
// and the flat-matrix and 4:2:2 chroma DC dequantisations.
#include <cstring>

#include "h264_encoder/dsp/simd_last_coeff.h"
#include "h264_encoder/dsp/simd_scan_pieces.h"
#include "h264_encoder/dsp/simd_transform_pieces.h"
#include "h264_encoder/spare/simd_extra_keep.h"
#include "h264_encoder/spare/simd_extra_rows.h"
#include "simd/vec.h"

namespace ovx_h264e::OVX_SIMD_NS {

namespace v = ovx::simd::OVX_SIMD_NS;

// Pieces of the transform kernels. The 4-lane passes work in the low halves of the registers.
template <bool kInverse>
void Pass8x4(int16_t block[32]) {
  v::V128 r[8];
  OVX_SIMD_UNROLL
  for (int k = 0; k < 8; ++k) r[k] = v::Load64(block + 4 * k);
  if constexpr (kInverse) {
    transform_pieces::InverseTransform8Lanes<transform_pieces::Lanes16>(r);
  } else {
    transform_pieces::Dct8Lanes(r);
  }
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

void FieldScan8x8(int16_t* out, const int16_t* in) { scan_pieces::Scan8x8<kField8x8>(out, in); }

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
  for (int q = 0; q < 6; ++q) {
    for (int i = 0; i < 64; ++i) {
      if (i < 16) t.v4[q][i] = ovx_h264::kNormAdjust4x4[q][ovx_h264::NormAdjust4x4Class(i & 3, i >> 2)];
      t.v8[q][i] = ovx_h264::kNormAdjust8x8[q][ovx_h264::NormAdjust8x8Class(i & 7, i >> 3)];
      t.m8[q][i] = 16 * t.v8[q][i];
    }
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

}  // namespace ovx_h264e::OVX_SIMD_NS

H264E_KEEP_EXTRA_ROW_KERNELS(kExtraTransformRowKernels, H264E_SIMD_EXTRA_TRANSFORM_ROWS)
