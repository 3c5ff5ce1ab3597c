#pragma once
// Transform-side variants that no table installs: dequantisation forms, the 4:2:2 chroma DC
// transforms, field scans, last-level finders, subtract-and-scan and the CAVLC split.
#include "h264_common/inverse_transform.h"
#include "h264_encoder/spare/simd_extra_rows_common.h"

namespace ovx_h264e {

// Difference of a 4x4 source block (stride 16) and its prediction (stride 32) in a scan order, the
// source copied over the prediction; 1 when a level is non-zero. The Ac forms hand the first difference
// out apart, leave level 0 zero and look at levels 1 to 15 only.
using SubScanFn = int (*)(int16_t level[16], const uint8_t* enc, uint8_t* rec);
using SubScanAcFn = int (*)(int16_t level[16], const uint8_t* enc, uint8_t* rec, int16_t* dc);
// 64 scanned coefficients of an 8x8 block into the four 4x4 lists of CAVLC; a non-zero flag for each
// list at nnz[0], nnz[1], nnz[8] and nnz[9].
using CavlcSplitFn = void (*)(int16_t out[64], const int16_t in[64], uint8_t* nnz);
// Flat-matrix dequantisation from built-in tables, and the 4:2:2 chroma DC transform with its
// dequantisation (eight levels to position 0 of eight 4x4 blocks, or back over the levels).
using DequantFlatFn = void (*)(int16_t* dct, int qp);
using IdctDequant2x4DcFn = void (*)(const int16_t* levels, int16_t* out, const int32_t table[6][16], int qp);
// The 2x4 Hadamard of the DC values of a 4:2:2 chroma area: from residual sums, or from the DCs of eight
// coefficient blocks (cleared there).
using Sub8x16DctDcFn = void (*)(int16_t dc[8], const uint8_t* enc, const uint8_t* rec);
using DcHadamard2x4Fn = void (*)(int16_t out[8], int16_t* blocks);

// Pieces of the transform kernels. An 8-point pass over 8 rows of 4 lanes (entry 4 r + c), in place; the
// residual of a 4-column, 8-row block into that layout; the four 4x4 transforms of a 16x4 strip, the
// left pair of blocks to left[0..1], the right pair to right[0..1]; the DC-only addition of eight rows
// (two rows of four 4x4 blocks, dc[0..7] in raster order).
using Pass8x4Fn = void (*)(int16_t block[32]);
using LoadDiff4x8Fn = void (*)(int16_t out[32], const uint8_t* enc, const uint8_t* rec);
using SubDctStripFn = void (*)(int16_t (*left)[16], int16_t (*right)[16], const uint8_t* enc, const uint8_t* rec);

namespace extra_c {
inline int16_t DequantOne(int c, int m, int shift) {
  return static_cast<int16_t>(shift >= 0 ? (c * m) * (1 << shift) : (c * m + (1 << (-shift - 1))) >> -shift);
}
template <int N>
void Dequant(int16_t* dct, const int32_t* row, int shift) {
  for (int i = 0; i < N; ++i) dct[i] = DequantOne(dct[i], row[i], shift);
}
inline void Dequant4x4(int16_t* dct, const int32_t table[6][16], int qp) {
  Dequant<16>(dct, table[qp % 6], qp / 6 - 4);
}
inline void Dequant8x8(int16_t* dct, const int32_t table[6][64], int qp) {
  Dequant<64>(dct, table[qp % 6], qp / 6 - 6);
}
// The flat matrix: normAdjust times 16.
template <int N>
void DequantFlat(int16_t* dct, int qp) {
  int32_t row[N];
  for (int i = 0; i < N; ++i) {
    row[i] = N == 16 ? 16 * ovx_h264::kNormAdjust4x4[qp % 6][ovx_h264::NormAdjust4x4Class(i & 3, i >> 2)]
                     : 16 * ovx_h264::kNormAdjust8x8[qp % 6][ovx_h264::NormAdjust8x8Class(i & 7, i >> 3)];
  }
  Dequant<N>(dct, row, qp / 6 - (N == 16 ? 4 : 6));
}
inline void Dc2x4(const int16_t* c, const int32_t table[6][16], int qp, int32_t v[8]) {
  int s[4], t[4];
  for (int i = 0; i < 4; ++i) s[i] = c[i] + c[i + 4], t[i] = c[i] - c[i + 4];
  const int h[8] = {s[0] + s[1] + s[2] + s[3], s[0] - s[1] + s[2] - s[3], t[0] + t[1] + t[2] + t[3],
                    t[0] - t[1] + t[2] - t[3], t[0] + t[1] - t[2] - t[3], t[0] - t[1] - t[2] + t[3],
                    s[0] + s[1] - s[2] - s[3], s[0] - s[1] - s[2] + s[3]};
  const int m = table[qp % 6][0], shift = qp / 6 - 6;
  for (int k = 0; k < 8; ++k) v[k] = shift >= 0 ? h[k] * m * (1 << shift) : (h[k] * m + (1 << (-shift - 1))) >> -shift;
}
inline void IdctDequant2x4Dc(const int16_t* levels, int16_t* out, const int32_t table[6][16], int qp) {
  int32_t v[8];
  Dc2x4(levels, table, qp, v);
  for (int k = 0; k < 8; ++k) out[16 * k] = static_cast<int16_t>(v[k]);
}
inline void IdctDequant2x4DcInPlace(int16_t* levels, const int32_t table[6][16], int qp) {
  int32_t v[8];
  Dc2x4(levels, table, qp, v);
  for (int k = 0; k < 8; ++k) levels[k] = static_cast<int16_t>(std::clamp(v[k], -32768, 32767));
}
inline void Hadamard2x4(const int l[4], const int r[4], int16_t out[8]) {
  constexpr int kPattern[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  for (int k = 0; k < 4; ++k) {
    int s = 0, d = 0;
    for (int row = 0; row < 4; ++row) {
      s += kPattern[k][row] * (l[row] + r[row]);
      d += kPattern[k][row] * (l[row] - r[row]);
    }
    out[2 * k] = static_cast<int16_t>(s);
    out[2 * k + 1] = static_cast<int16_t>(d);
  }
}
inline void Sub8x16DctDc(int16_t dc[8], const uint8_t* enc, const uint8_t* rec) {
  int l[4] = {}, r[4] = {};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) (x < 4 ? l : r)[y / 4] += enc[y * 16 + x] - rec[y * 32 + x];
  Hadamard2x4(l, r, dc);
}
inline void DcHadamard2x4(int16_t out[8], int16_t* blocks) {
  int l[4], r[4];
  for (int row = 0; row < 4; ++row) {
    l[row] = blocks[32 * row];
    r[row] = blocks[32 * row + 16];
    blocks[32 * row] = blocks[32 * row + 16] = 0;
  }
  Hadamard2x4(l, r, out);
}
// The field scans: out[i] = in[P[i]].
template <int N>
void Scan(int16_t* out, const int16_t* in) {
  const uint8_t* order = N == 16 ? kField4x4.data() : kField8x8.data();
  for (int i = 0; i < N; ++i) out[i] = in[order[i]];
}
// Sample orders over the raster position 4y + x: the zig-zag and field scans of H.264 applied to samples.
inline constexpr uint8_t kZigzagSamples[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
inline constexpr uint8_t kFieldSamples[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
template <const uint8_t* kOrder>
int SubScan(int16_t level[16], const uint8_t* enc, uint8_t* rec) {
  int nz = 0;
  for (int i = 0; i < 16; ++i) {
    const int p = kOrder[i];
    level[i] = static_cast<int16_t>(enc[(p >> 2) * 16 + (p & 3)] - rec[(p >> 2) * 32 + (p & 3)]);
    nz |= level[i];
  }
  for (int y = 0; y < 4; ++y) std::memcpy(rec + 32 * y, enc + 16 * y, 4);
  return nz != 0;
}
template <const uint8_t* kOrder>
int SubScanAc(int16_t level[16], const uint8_t* enc, uint8_t* rec, int16_t* dc) {
  SubScan<kOrder>(level, enc, rec);
  *dc = level[0];
  level[0] = 0;
  int nz = 0;
  for (int i = 1; i < 16; ++i) nz |= level[i];
  return nz != 0;
}
inline void CavlcSplit(int16_t out[64], const int16_t in[64], uint8_t* nnz) {
  constexpr int kFlag[4] = {0, 1, 8, 9};
  for (int j = 0; j < 4; ++j) {
    int nz = 0;
    for (int i = 0; i < 16; ++i) nz |= out[16 * j + i] = in[4 * i + j];
    nnz[kFlag[j]] = nz != 0;
  }
}
template <int N>
int LastCoeff(const int16_t* l) {
  for (int i = N - 1; i >= 0; --i)
    if (l[i] != 0) return i;
  return -1;
}
// The 8-point transforms of one line of eight values (the inverse one shared with the decoder).
inline void Dct8(int x[8]) {
  const int p0 = x[0] + x[7], p1 = x[1] + x[6], p2 = x[2] + x[5], p3 = x[3] + x[4];
  const int q0 = x[0] - x[7], q1 = x[1] - x[6], q2 = x[2] - x[5], q3 = x[3] - x[4];
  const int a0 = p0 + p3, a1 = p1 + p2, a2 = p0 - p3, a3 = p1 - p2;
  const int a4 = q1 + q2 + (q0 + (q0 >> 1)), a5 = q0 - q3 - (q2 + (q2 >> 1));
  const int a6 = q0 + q3 - (q1 + (q1 >> 1)), a7 = q1 - q2 + (q3 + (q3 >> 1));
  x[0] = a0 + a1;
  x[4] = a0 - a1;
  x[2] = a2 + (a3 >> 1);
  x[6] = (a2 >> 1) - a3;
  x[1] = a4 + (a7 >> 2);
  x[3] = a5 + (a6 >> 2);
  x[5] = a6 - (a5 >> 2);
  x[7] = (a4 >> 2) - a7;
}
inline void Idct8(int d[8]) {
  int out[8];
  ovx_h264::InverseTransform8(d, out);
  for (int k = 0; k < 8; ++k) d[k] = out[k];
}
template <bool kInverse>
void Pass8x4(int16_t b[32]) {
  for (int c = 0; c < 4; ++c) {
    int x[8];
    for (int r = 0; r < 8; ++r) x[r] = b[4 * r + c];
    kInverse ? Idct8(x) : Dct8(x);
    for (int r = 0; r < 8; ++r) b[4 * r + c] = static_cast<int16_t>(x[r]);
  }
}
inline void LoadDiff4x8(int16_t out[32], const uint8_t* enc, const uint8_t* rec) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 4; ++x)
      out[4 * y + x] = static_cast<int16_t>(enc[y * kEncStride + x] - rec[y * kRecStride + x]);
  }
}
inline void SubDctStrip16x4(int16_t (*left)[16], int16_t (*right)[16], const uint8_t* enc, const uint8_t* rec) {
  for (int b = 0; b < 4; ++b) AvcSub4x4Dct_C((b < 2 ? left : right)[b & 1], enc + 4 * b, rec + 4 * b);
}
// The 8x8 transform from the passes: columns, then rows; coefficient (u, v) at 8 u + v.
inline void SubDct8x8(int16_t dct[64], const uint8_t* enc, const uint8_t* rec) {
  int r[8][8];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) r[y][x] = enc[y * kEncStride + x] - rec[y * kRecStride + x];
  for (int x = 0; x < 8; ++x) {
    int col[8];
    for (int y = 0; y < 8; ++y) col[y] = r[y][x];
    Dct8(col);
    for (int y = 0; y < 8; ++y) r[y][x] = col[y];
  }
  for (int v = 0; v < 8; ++v) {
    Dct8(r[v]);
    for (int u = 0; u < 8; ++u) dct[8 * u + v] = static_cast<int16_t>(r[v][u]);
  }
}
inline void AddDc16x8(uint8_t* rec, const int16_t* dc) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int d = (dc[4 * (y / 4) + x / 4] + 32) >> 6;
      rec[y * kRecStride + x] = ClipU8(rec[y * kRecStride + x] + d);
    }
  }
}
}  // namespace extra_c

#define H264E_DECLARE_EXTRA_TRANSFORM_KERNELS(isa)                                                         \
  namespace isa {                                                                                          \
  void Sub8x16DctDc(int16_t dc[8], const uint8_t* enc, const uint8_t* rec);                                \
  void DcHadamard2x4(int16_t out[8], int16_t* blocks);                                                     \
  template <bool kInverse>                                                                                 \
  void Pass8x4(int16_t block[32]);                                                                         \
  void LoadDiff4x8(int16_t out[32], const uint8_t* enc, const uint8_t* rec);                               \
  void SubDctStrip16x4(int16_t (*left)[16], int16_t (*right)[16], const uint8_t* enc, const uint8_t* rec); \
  void AddDc16x8(uint8_t* rec, const int16_t* dc);                                                         \
  template <bool kField, bool kAc>                                                                         \
  int SubScan(int16_t level[16], const uint8_t* enc, uint8_t* rec, int16_t* dc);                           \
  template <bool kField>                                                                                   \
  int SubScan4x4(int16_t level[16], const uint8_t* enc, uint8_t* rec);                                     \
  template <bool kField>                                                                                   \
  int SubScanAc4x4(int16_t level[16], const uint8_t* enc, uint8_t* rec, int16_t* dc);                      \
  void CavlcSplit8x8(int16_t out[64], const int16_t in[64], uint8_t* nnz);                                 \
  void FieldScan4x4(int16_t* out, const int16_t* in);                                                      \
  void FieldScan8x8(int16_t* out, const int16_t* in);                                                      \
  void DequantFlat4x4(int16_t* dct, int qp);                                                               \
  void DequantFlat8x8(int16_t* dct, int qp);                                                               \
  void IdctDequant2x4Dc(const int16_t* levels, int16_t* out, const int32_t table[6][16], int qp);          \
  void IdctDequant2x4DcInPlace(int16_t* levels, const int32_t table[6][16], int qp);                       \
  }

H264E_FOR_EXTRA_ISAS(H264E_DECLARE_EXTRA_TRANSFORM_KERNELS)

}  // namespace ovx_h264e

// clang-format off
#define H264E_SIMD_EXTRA_TRANSFORM_ROWS(ROW) \
  /* Dequantisation: the AVX and XOP forms of the 4x4 and 8x8 blocks, the flat-matrix forms and the 4:2:2 chroma DC \
     transform. */ \
  ROW(AvcEncDequant4x4_Avx, extra_c::Dequant4x4, CPU_AVX, avx, Dequant4x4) \
  ROW(AvcEncDequant8x8_Avx, extra_c::Dequant8x8, CPU_AVX, avx, Dequant8x8) \
  ROW(AvcEncDequant4x4_Xop, extra_c::Dequant4x4, CPU_XOP, xop, Dequant4x4) \
  ROW(AvcEncDequant8x8_Xop, extra_c::Dequant8x8, CPU_XOP, xop, Dequant8x8) \
  ROW(AvcEncDequant4x4Flat_Mmx, extra_c::DequantFlat<16>, CPU_MMX, sse2, DequantFlat4x4) \
  ROW(AvcEncDequant4x4Flat_Sse2, extra_c::DequantFlat<16>, CPU_SSE2, sse2, DequantFlat4x4) \
  ROW(AvcEncDequant4x4Flat_Avx2, extra_c::DequantFlat<16>, CPU_AVX2, avx2, DequantFlat4x4) \
  ROW(AvcEncDequant8x8Flat_Mmx, extra_c::DequantFlat<64>, CPU_MMX, sse2, DequantFlat8x8) \
  ROW(AvcEncDequant8x8Flat_Sse2, extra_c::DequantFlat<64>, CPU_SSE2, sse2, DequantFlat8x8) \
  ROW(AvcEncDequant8x8Flat_Avx2, extra_c::DequantFlat<64>, CPU_AVX2, avx2, DequantFlat8x8) \
  ROW(AvcEncDequant8x8Flat_Avx512, extra_c::DequantFlat<64>, CPU_AVX512, avx512, DequantFlat8x8) \
  ROW(AvcEncIdctDequant2x4Dc_Sse2, extra_c::IdctDequant2x4Dc, CPU_SSE2, sse2, IdctDequant2x4Dc) \
  ROW(AvcEncIdctDequant2x4Dc_Avx, extra_c::IdctDequant2x4Dc, CPU_AVX, avx, IdctDequant2x4Dc) \
  ROW(AvcEncIdctDequant2x4DcInPlace_Sse2, extra_c::IdctDequant2x4DcInPlace, CPU_SSE2, sse2, IdctDequant2x4DcInPlace) \
  ROW(AvcEncIdctDequant2x4DcInPlace_Avx, extra_c::IdctDequant2x4DcInPlace, CPU_AVX, avx, IdctDequant2x4DcInPlace) \
  /* DC transforms of 4:2:2 chroma areas (the table has no entry for them). */ \
  ROW(H264eSubDc8x16_Sse2, extra_c::Sub8x16DctDc, CPU_SSE2, sse2, Sub8x16DctDc) \
  ROW(H264eSubDc8x16_Ssse3, extra_c::Sub8x16DctDc, CPU_SSSE3, ssse3, Sub8x16DctDc) \
  ROW(H264eSubDc8x16_Avx512, extra_c::Sub8x16DctDc, CPU_AVX512, avx512, Sub8x16DctDc) \
  ROW(H264eDcHadamard2x4_Mmx2, extra_c::DcHadamard2x4, CPU_MMXEXT, sse2, DcHadamard2x4) \
  /* Field scans. */ \
  ROW(H264eFieldScan4x4_Mmx2, extra_c::Scan<16>, CPU_MMXEXT | CPU_SSE, sse2, FieldScan4x4) \
  ROW(H264eFieldScan4x4_Avx, extra_c::Scan<16>, CPU_AVX, avx, FieldScan4x4) \
  ROW(H264eFieldScan8x8_Mmx2, extra_c::Scan<64>, CPU_MMXEXT, sse2, FieldScan8x8) \
  ROW(H264eFieldScan8x8_Xop, extra_c::Scan<64>, CPU_XOP, xop, FieldScan8x8) \
  ROW(H264eFieldScan8x8_Avx512, extra_c::Scan<64>, CPU_AVX512, avx512, FieldScan8x8) \
  /* Last non-zero level finders that no table installs; the 15-level forms read only the 15 levels. */ \
  ROW(AvcEncCoeffLast8_Mmx2, extra_c::LastCoeff<8>, CPU_MMXEXT, sse2, LastCoeff<8>) \
  ROW(AvcEncCoeffLast15_Sse2, extra_c::LastCoeff<15>, CPU_SSE2, sse2, LastCoeff<15>) \
  ROW(AvcEncCoeffLast4_Mmx2Lzcnt, extra_c::LastCoeff<4>, CPU_MMXEXT | CPU_LZCNT, sse2, LastCoeffLzcnt<4>) \
  ROW(AvcEncCoeffLast8_Mmx2Lzcnt, extra_c::LastCoeff<8>, CPU_MMXEXT | CPU_LZCNT, sse2, LastCoeffLzcnt<8>) \
  ROW(AvcEncCoeffLast15_Sse2Lzcnt, extra_c::LastCoeff<15>, CPU_SSE2 | CPU_LZCNT, sse2, LastCoeffLzcnt<15>) \
  ROW(AvcEncCoeffLast16_Sse2Lzcnt, extra_c::LastCoeff<16>, CPU_SSE2 | CPU_LZCNT, sse2, LastCoeffLzcnt<16>) \
  ROW(AvcEncCoeffLast64_Sse2Lzcnt, extra_c::LastCoeff<64>, CPU_SSE2 | CPU_LZCNT, sse2, LastCoeffLzcnt<64>) \
  ROW(AvcEncCoeffLast8_Avx512, extra_c::LastCoeff<8>, CPU_AVX512 | CPU_LZCNT, avx512, LastCoeffLzcnt<8>) \
  ROW(AvcEncCoeffLast15_Avx512, extra_c::LastCoeff<15>, CPU_AVX512 | CPU_LZCNT, avx512, LastCoeffLzcnt<15>) \
  ROW(AvcEncCoeffLast16_Avx512, extra_c::LastCoeff<16>, CPU_AVX512 | CPU_LZCNT, avx512, LastCoeffLzcnt<16>) \
  ROW(AvcEncCoeffLast64_Avx512, extra_c::LastCoeff<64>, CPU_AVX512 | CPU_LZCNT, avx512, LastCoeffLzcnt<64>) \
  /* Subtract-and-scan of a 4x4 block, and the CAVLC split of an 8x8 block's levels. */ \
  ROW(H264eZigzagSub4x4_Ssse3, extra_c::SubScan<extra_c::kZigzagSamples>, CPU_SSSE3, ssse3, SubScan4x4<false>) \
  ROW(H264eZigzagSubAc4x4_Ssse3, extra_c::SubScanAc<extra_c::kZigzagSamples>, CPU_SSSE3, ssse3, SubScanAc4x4<false>) \
  ROW(H264eFieldSub4x4_Ssse3, extra_c::SubScan<extra_c::kFieldSamples>, CPU_SSSE3, ssse3, SubScan4x4<true>) \
  ROW(H264eFieldSubAc4x4_Ssse3, extra_c::SubScanAc<extra_c::kFieldSamples>, CPU_SSSE3, ssse3, SubScanAc4x4<true>) \
  ROW(H264eZigzagSub4x4_Avx, extra_c::SubScan<extra_c::kZigzagSamples>, CPU_AVX, avx, SubScan4x4<false>) \
  ROW(H264eZigzagSubAc4x4_Avx, extra_c::SubScanAc<extra_c::kZigzagSamples>, CPU_AVX, avx, SubScanAc4x4<false>) \
  ROW(H264eFieldSub4x4_Avx, extra_c::SubScan<extra_c::kFieldSamples>, CPU_AVX, avx, SubScan4x4<true>) \
  ROW(H264eFieldSubAc4x4_Avx, extra_c::SubScanAc<extra_c::kFieldSamples>, CPU_AVX, avx, SubScanAc4x4<true>) \
  ROW(H264eCavlcSplit8x8_Mmx, extra_c::CavlcSplit, CPU_MMX, sse2, CavlcSplit8x8) \
  ROW(H264eCavlcSplit8x8_Sse2, extra_c::CavlcSplit, CPU_SSE2, sse2, CavlcSplit8x8) \
  ROW(H264eCavlcSplit8x8_Avx, extra_c::CavlcSplit, CPU_AVX, avx, CavlcSplit8x8) \
  ROW(H264eCavlcSplit8x8_Avx2, extra_c::CavlcSplit, CPU_AVX2, avx2, CavlcSplit8x8) \
  ROW(H264eCavlcSplit8x8_Avx512, extra_c::CavlcSplit, CPU_AVX512, avx512, CavlcSplit8x8) \
  /* Pieces of the transform kernels: the 8-point passes on 4 lanes and the 4-column residual, the 16x4 \
     strip of four 4x4 transforms, the eight-row DC-only additions, and the 8x8 AVX transform as one function. */ \
  ROW(H264eDct8Pass_Mmx, extra_c::Pass8x4<false>, CPU_MMX, sse2, Pass8x4<false>) \
  ROW(H264eIdct8Pass_Mmx, extra_c::Pass8x4<true>, CPU_MMX, sse2, Pass8x4<true>) \
  ROW(H264eLoadDiff4x8_Mmx, extra_c::LoadDiff4x8, CPU_MMX, sse2, LoadDiff4x8) \
  ROW(H264eSubDct4t16x16_Avx2Body, extra_c::SubDctStrip16x4, CPU_AVX2, avx2, SubDctStrip16x4) \
  ROW(H264eAddDc16x16_Sse2Body, extra_c::AddDc16x8, CPU_SSE2, sse2, AddDc16x8) \
  ROW(H264eAddDc16x16_Ssse3Body, extra_c::AddDc16x8, CPU_SSSE3, ssse3, AddDc16x8) \
  ROW(H264eAddDc16x16_AvxBody, extra_c::AddDc16x8, CPU_AVX, avx, AddDc16x8) \
  ROW(H264eSubDct8t8x8_AvxStandalone, extra_c::SubDct8x8, CPU_AVX, avx, Sub8x8Dct8)
// clang-format on
