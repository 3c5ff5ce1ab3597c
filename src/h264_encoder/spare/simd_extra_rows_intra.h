#pragma once
// Intra prediction variants that no table installs: plane cores on given parameters, the 8x16
// chroma predictors and the nine-mode 8x8 decision by SAD.
#include "h264_encoder/spare/simd_extra_rows_common.h"

namespace ovx_h264e {

// The chroma plane cores: clip((start + b x + c y) >> 5) into an 8-wide block of the reconstruction
// buffer, from the low 16 bits of start, b and c as signed values.
using ChromaPlaneCoreFn = void (*)(uint8_t* p, int start, int b, int c);

namespace extra_c {
// The chroma plane cores and the 8x16 chroma predictors in the reconstruction buffer.
template <int kRows>
void ChromaPlaneCore(uint8_t* p, int start, int b, int c) {
  const int s = static_cast<int16_t>(start), bb = static_cast<int16_t>(b), cc = static_cast<int16_t>(c);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < 8; ++x) p[y * kRecStride + x] = ClipU8((s + bb * x + cc * y) >> 5);
}
template <int kWidth>
void PlaneCore16(uint8_t* p, int start, int b, int c) {
  const int s = static_cast<int16_t>(start), bb = static_cast<int16_t>(b), cc = static_cast<int16_t>(c);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < kWidth; ++x) p[y * kRecStride + x] = ClipU8((s + bb * x + cc * y) >> 5);
}
inline void IntraChromaVer8x16(uint8_t* rec) {
  for (int y = 0; y < 16; ++y) std::memcpy(rec + y * kRecStride, rec - kRecStride, 8);
}
inline void IntraChromaHor8x16(uint8_t* rec) {
  for (int y = 0; y < 16; ++y) std::memset(rec + y * kRecStride, rec[y * kRecStride - 1], 8);
}
inline int TopSum4(const uint8_t* rec, int first) {
  int s = 0;
  for (int i = 0; i < 4; ++i) s += rec[first + i - kRecStride];
  return s;
}
inline int LeftSum4(const uint8_t* rec, int first) {
  int s = 0;
  for (int i = 0; i < 4; ++i) s += rec[(first + i) * kRecStride - 1];
  return s;
}
inline void FillHalves(uint8_t* rec, int row, int a, int b) {
  for (int y = row; y < row + 4; ++y) {
    std::memset(rec + y * kRecStride, a, 4);
    std::memset(rec + y * kRecStride + 4, b, 4);
  }
}
inline void IntraChromaDc8x16(uint8_t* rec) {
  const int s0 = TopSum4(rec, 0), s1 = TopSum4(rec, 4);
  for (int k = 0; k < 4; ++k) {
    const int l = LeftSum4(rec, 4 * k);
    if (k == 0) {
      FillHalves(rec, 0, (s0 + l + 4) >> 3, (s1 + 2) >> 2);
    } else {
      FillHalves(rec, 4 * k, (l + 2) >> 2, (s1 + l + 4) >> 3);
    }
  }
}
inline void IntraChromaDcTop8x16(uint8_t* rec) {
  const int s0 = TopSum4(rec, 0), s1 = TopSum4(rec, 4);
  for (int k = 0; k < 4; ++k) FillHalves(rec, 4 * k, (s0 + 2) >> 2, (s1 + 2) >> 2);
}
// The SATDs of two 4x4 predictions (16 bytes each, row r at 4 r) against a source block of stride 16.
using IntraSatdX9CoreFn = void (*)(const uint8_t pred_a[16], const uint8_t pred_b[16], const uint8_t* enc,
                                   int32_t satd[2]);
inline void IntraSatdX9Core4x4(const uint8_t pred_a[16], const uint8_t pred_b[16], const uint8_t* enc,
                               int32_t satd[2]) {
  satd[0] = AvcSatd4x4_C(enc, kEncStride, pred_a, 4);
  satd[1] = AvcSatd4x4_C(enc, kEncStride, pred_b, 4);
}
// The rows of the 4x4 Hadamard transform, in the order of its frequencies.
inline constexpr int kHadamard4[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
// The end of the two-mode SATD core: four rows of differences (-255..255) carrying two modes side by
// side, row r of mode a in entries 8r to 8r + 3 and of mode b in 8r + 4 to 8r + 7, transformed and
// summed into the SATD of each mode.
using IntraSatdX9FinishFn = void (*)(const int16_t diff[32], int32_t satd[2]);
inline void IntraSatdX9CoreFinish4x4(const int16_t diff[32], int32_t satd[2]) {
  for (int m = 0; m < 2; ++m) {
    int sum = 0;
    for (int u = 0; u < 4; ++u) {
      for (int v = 0; v < 4; ++v) {
        int c = 0;
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) c += kHadamard4[u][x] * kHadamard4[v][y] * diff[8 * y + 4 * m + x];
        sum += c < 0 ? -c : c;
      }
    }
    satd[m] = sum >> 1;  // the coefficients share one parity, so the sum is even
  }
}
// The 2-D 4x4 Hadamard transform of a source block (stride 16), which the three-mode SATD costs take once
// and compare with the transforms of the predictions: entry 4u + v holds horizontal frequency u and
// vertical frequency v, both in the order of the rows of kHadamard4. Every entry lies within +-4080.
using SourceHadamard4x4Fn = void (*)(const uint8_t* enc, int16_t coef[16]);
inline void IntraSatdX3Core4x4(const uint8_t* enc, int16_t coef[16]) {
  constexpr auto& kH = kHadamard4;
  for (int u = 0; u < 4; ++u) {
    for (int v = 0; v < 4; ++v) {
      int sum = 0;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) sum += kH[u][x] * kH[v][y] * enc[y * kEncStride + x];
      coef[4 * u + v] = static_cast<int16_t>(sum);
    }
  }
}
}  // namespace extra_c

#define H264E_DECLARE_EXTRA_INTRA_KERNELS(isa)                                                                      \
  namespace isa {                                                                                                   \
  int IntraSadX9_8x8(const uint8_t* enc, uint8_t* rec, const IntraEdge8x8* edge, const uint16_t bitcost[9],         \
                     uint16_t totals[9]);                                                                           \
  template <int kRows, int kRowsPerStep>                                                                            \
  void ChromaPlaneCore(uint8_t* p, int start, int b, int c);                                                        \
  void IntraChromaVer8x16(uint8_t* rec);                                                                            \
  void IntraChromaHor8x16(uint8_t* rec);                                                                            \
  void IntraChromaDc8x16(uint8_t* rec);                                                                             \
  void IntraChromaDcTop8x16(uint8_t* rec);                                                                          \
  template <int kForm>                                                                                              \
  void IntraPlaneCore16(uint8_t* p, int start, int b, int c);                                                       \
  void IntraSatdX9Core4x4(const uint8_t pred_a[16], const uint8_t pred_b[16], const uint8_t* enc, int32_t satd[2]); \
  void IntraSatdX3Core4x4(const uint8_t* enc, int16_t coef[16]);                                                    \
  void IntraSatdX9CoreFinish4x4(const int16_t diff[32], int32_t satd[2]);                                           \
  }

H264E_FOR_EXTRA_ISAS(H264E_DECLARE_EXTRA_INTRA_KERNELS)

}  // namespace ovx_h264e

// clang-format off
#define H264E_SIMD_EXTRA_INTRA_ROWS(ROW) \
  /* The two-mode SATD core of the nine-mode 4x4 decisions. */ \
  ROW(AvcEncIntraSatdX9Core4x4_Ssse3, extra_c::IntraSatdX9Core4x4, CPU_SSSE3, ssse3, IntraSatdX9Core4x4) \
  ROW(AvcEncIntraSatdX9Core4x4_Sse4, extra_c::IntraSatdX9Core4x4, CPU_SSE41, sse41, IntraSatdX9Core4x4) \
  ROW(AvcEncIntraSatdX9Core4x4_Avx, extra_c::IntraSatdX9Core4x4, CPU_AVX, avx, IntraSatdX9Core4x4) \
  ROW(AvcEncIntraSatdX9Core4x4_Xop, extra_c::IntraSatdX9Core4x4, CPU_XOP, xop, IntraSatdX9Core4x4) \
  ROW(AvcEncIntraSatdX9CoreFinish4x4_Ssse3, extra_c::IntraSatdX9CoreFinish4x4, CPU_SSSE3, ssse3, IntraSatdX9CoreFinish4x4) \
  ROW(AvcEncIntraSatdX9CoreFinish4x4_Sse4, extra_c::IntraSatdX9CoreFinish4x4, CPU_SSE41, sse41, IntraSatdX9CoreFinish4x4) \
  ROW(AvcEncIntraSatdX9CoreFinish4x4_Avx, extra_c::IntraSatdX9CoreFinish4x4, CPU_AVX, avx, IntraSatdX9CoreFinish4x4) \
  ROW(AvcEncIntraSatdX9CoreFinish4x4_Xop, extra_c::IntraSatdX9CoreFinish4x4, CPU_XOP, xop, IntraSatdX9CoreFinish4x4) \
  /* The source transform of the three-mode SATD costs. */ \
  ROW(AvcEncIntraSatdX3Core4x4_Mmx2, extra_c::IntraSatdX3Core4x4, CPU_MMXEXT, sse2, IntraSatdX3Core4x4) \
  /* Plane cores on given parameters (chroma 8x8 and 8x16, luma 16x16), and the 8x16 chroma predictors. */ \
  ROW(AvcEncIntraChromaPlaneCore8x8_Mmx2, extra_c::ChromaPlaneCore<8>, CPU_MMXEXT, sse2, ChromaPlaneCore<8, 1>) \
  ROW(AvcEncIntraChromaPlaneCore8x8_Sse2, extra_c::ChromaPlaneCore<8>, CPU_MMXEXT | CPU_SSE2, sse2, ChromaPlaneCore<8, 2>) \
  ROW(AvcEncIntraChromaPlaneCore8x8_Avx, extra_c::ChromaPlaneCore<8>, CPU_MMXEXT | CPU_AVX, avx, ChromaPlaneCore<8, 2>) \
  ROW(AvcEncIntraChromaPlaneCore8x8_Avx2, extra_c::ChromaPlaneCore<8>, CPU_MMXEXT | CPU_AVX2, avx2, ChromaPlaneCore<8, 4>) \
  ROW(AvcEncIntraChromaPlaneCore8x16_Mmx2, extra_c::ChromaPlaneCore<16>, CPU_MMXEXT, sse2, ChromaPlaneCore<16, 1>) \
  ROW(AvcEncIntraChromaPlaneCore8x16_Sse2, extra_c::ChromaPlaneCore<16>, CPU_MMXEXT | CPU_SSE2, sse2, ChromaPlaneCore<16, 2>) \
  ROW(AvcEncIntraChromaPlaneCore8x16_Avx, extra_c::ChromaPlaneCore<16>, CPU_MMXEXT | CPU_AVX, avx, ChromaPlaneCore<16, 2>) \
  ROW(AvcEncIntraChromaPlaneCore8x16_Avx2, extra_c::ChromaPlaneCore<16>, CPU_MMXEXT | CPU_AVX2, avx2, ChromaPlaneCore<16, 4>) \
  ROW(AvcEncIntraPlaneCore16x16_Mmx2, extra_c::PlaneCore16<16>, CPU_MMXEXT, sse2, IntraPlaneCore16<1>) \
  ROW(AvcEncIntraPlaneCore16x16_Sse2, extra_c::PlaneCore16<16>, CPU_MMXEXT | CPU_SSE2, sse2, IntraPlaneCore16<2>) \
  ROW(AvcEncIntraPlaneCore16x16_Avx, extra_c::PlaneCore16<16>, CPU_MMXEXT | CPU_AVX, avx, IntraPlaneCore16<2>) \
  ROW(AvcEncIntraPlaneCore16x16_Avx2, extra_c::PlaneCore16<16>, CPU_MMXEXT | CPU_AVX2, avx2, IntraPlaneCore16<4>) \
  /* The same fills under the names of the plane predictors that call them. */ \
  ROW(AvcPlaneFill16x16_Mmx2, extra_c::PlaneCore16<16>, CPU_MMXEXT, sse2, IntraPlaneCore16<1>) \
  ROW(AvcPlaneFill8x8_Mmx2, extra_c::ChromaPlaneCore<8>, CPU_MMXEXT, sse2, ChromaPlaneCore<8, 1>) \
  ROW(AvcPlaneFill16x16_Sse2, extra_c::PlaneCore16<16>, CPU_MMXEXT | CPU_SSE2, sse2, IntraPlaneCore16<2>) \
  ROW(AvcPlaneFill8x8_Sse2, extra_c::ChromaPlaneCore<8>, CPU_MMXEXT | CPU_SSE2, sse2, ChromaPlaneCore<8, 2>) \
  ROW(AvcPlaneFill16x16_Avx, extra_c::PlaneCore16<16>, CPU_MMXEXT | CPU_AVX, avx, IntraPlaneCore16<2>) \
  ROW(AvcPlaneFill8x8_Avx, extra_c::ChromaPlaneCore<8>, CPU_MMXEXT | CPU_AVX, avx, ChromaPlaneCore<8, 2>) \
  ROW(AvcPlaneFill16x16_Avx2, extra_c::PlaneCore16<16>, CPU_MMXEXT | CPU_AVX2, avx2, IntraPlaneCore16<4>) \
  ROW(AvcPlaneFill8x8_Avx2, extra_c::ChromaPlaneCore<8>, CPU_MMXEXT | CPU_AVX2, avx2, ChromaPlaneCore<8, 4>) \
  ROW(AvcEncIntraChromaVer8x16_Mmx, extra_c::IntraChromaVer8x16, CPU_MMX, sse2, IntraChromaVer8x16) \
  ROW(AvcEncIntraChromaHor8x16_Mmx2, extra_c::IntraChromaHor8x16, CPU_MMXEXT, sse2, IntraChromaHor8x16) \
  ROW(AvcEncIntraChromaHor8x16_Ssse3, extra_c::IntraChromaHor8x16, CPU_SSSE3, ssse3, IntraChromaHor8x16) \
  ROW(AvcEncIntraChromaDc8x16_Mmx2, extra_c::IntraChromaDc8x16, CPU_MMXEXT, sse2, IntraChromaDc8x16) \
  ROW(AvcEncIntraChromaDcTop8x16_Mmx2, extra_c::IntraChromaDcTop8x16, CPU_MMXEXT, sse2, IntraChromaDcTop8x16) \
  /* Nine-mode 8x8 intra decision by SAD (the table has no entry for it). */ \
  ROW(AvcEncIntraSadX98x8_Sse4, IntraSadX9_8x8_C, CPU_SSE41, sse41, IntraSadX9_8x8) \
  ROW(AvcEncIntraSadX98x8_Avx2, IntraSadX9_8x8_C, CPU_AVX2, avx2, IntraSadX9_8x8)
// clang-format on
