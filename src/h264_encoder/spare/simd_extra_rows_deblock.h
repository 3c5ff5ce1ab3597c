#pragma once
// Edge-filter variants that no table installs: edges of other shapes than the table's, the chroma
// cores on rows in memory and the edge strengths of a macroblock.
#include "h264_common/deblock_filters.h"
#include "h264_encoder/spare/simd_extra_rows_common.h"

namespace ovx_h264e {

// Deblocking strengths of a macroblock's edges from its 5x8 grids (row 0 the blocks above, column 3 those
// to the left): non-zero flags, references (list 1 at +40) and vectors (list 1 at +80 entries); the
// vertical edges at bs[4 e + i], the horizontal ones at bs[32 + 4 e + i].
using DeblockStrengthFn = void (*)(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, uint8_t* bs, int mvyLimit,
                                   int lastList);
// The chroma edge-filter cores on rows in memory: p1, p0, q0 and q1 in, the new p0 and q0 out (8 or 16
// positions, position i bounded by tc[i / 4]).
using ChromaCoreFn = void (*)(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta, const int8_t tc[4]);
using ChromaIntraCoreFn = void (*)(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta);

namespace extra_c {
inline void DeblockStrength(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, uint8_t* bs, int mvyLimit,
                            int lastList) {
  const auto strength = [&](int c, int n) {
    if (nnz[c] || nnz[n]) return 2;
    for (int l = 0; l <= lastList; ++l) {
      const int16_t* m = mv + 80 * l;
      if (ref[40 * l + c] != ref[40 * l + n] || std::abs(m[2 * c] - m[2 * n]) >= 4 ||
          std::abs(m[2 * c + 1] - m[2 * n + 1]) >= mvyLimit)
        return 1;
    }
    return 0;
  };
  for (int e = 0; e < 4; ++e) {
    for (int i = 0; i < 4; ++i) {
      bs[4 * e + i] = static_cast<uint8_t>(strength(8 * (i + 1) + 4 + e, 8 * (i + 1) + 3 + e));
      bs[32 + 4 * e + i] = static_cast<uint8_t>(strength(8 * (e + 1) + 4 + i, 8 * e + 4 + i));
    }
  }
}
// Edge filters on other shapes than the table's, on the shared line filters: p the q0 sample, `across`
// the step over the edge. A negative luma bound, or a chroma bound of 0, leaves the line as it is.
inline void LumaNormalLine(uint8_t* p, int across, int alpha, int beta, int tc0) {
  if (tc0 >= 0) ovx_h264::FilterLumaLine(p, across, alpha, beta, tc0);
}
inline void LumaStrongLine(uint8_t* p, int across, int alpha, int beta) {
  ovx_h264::FilterLumaLineStrong(p, across, alpha, beta);
}
inline void ChromaNormalAt(uint8_t* p, int across, int alpha, int beta, int tc) {
  if (tc > 0) ovx_h264::FilterChromaLine(p, across, alpha, beta, tc);
}
inline void ChromaIntraAt(uint8_t* p, int across, int alpha, int beta) {
  ovx_h264::FilterChromaLineStrong(p, across, alpha, beta);
}
inline void DeblockLumaHor8(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  for (int i = 0; i < 8; ++i) LumaNormalLine(pix + i, stride, alpha, beta, tc[i >> 2]);
}
inline void DeblockLumaHorIntra8(uint8_t* pix, int stride, int alpha, int beta) {
  for (int i = 0; i < 8; ++i) LumaStrongLine(pix + i, stride, alpha, beta);
}
// kRows rows of a vertical chroma edge; row r takes tc[r * 4 / kRows] (tc[r] for 4 rows, tc[r / 4] for 16).
template <int kRows>
void DeblockChromaVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]) {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 2; ++c) ChromaNormalAt(pix + r * stride + c, 2, alpha, beta, tc[r * 4 / kRows]);
}
template <int kRows>
void DeblockChromaVerIntra(uint8_t* pix, int stride, int alpha, int beta) {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 2; ++c) ChromaIntraAt(pix + r * stride + c, 2, alpha, beta);
}
// The cores, on a copy of the rows laid out across an edge.
template <int kLanes>
void ChromaCore(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta, const int8_t tc[4]) {
  for (int i = 0; i < kLanes; ++i) {
    uint8_t line[4] = {rows[0][i], rows[1][i], rows[2][i], rows[3][i]};
    ChromaNormalAt(line + 2, 1, alpha, beta, tc[i / 4]);
    out[0][i] = line[1];
    out[1][i] = line[2];
  }
}
template <int kLanes>
void ChromaIntraCore(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta) {
  for (int i = 0; i < kLanes; ++i) {
    uint8_t line[4] = {rows[0][i], rows[1][i], rows[2][i], rows[3][i]};
    ChromaIntraAt(line + 2, 1, alpha, beta);
    out[0][i] = line[1];
    out[1][i] = line[2];
  }
}
}  // namespace extra_c

#define H264E_DECLARE_EXTRA_DEBLOCK_KERNELS(isa)                                                                  \
  namespace isa {                                                                                                 \
  void DeblockStrength(const uint8_t* nnz, const int8_t* ref, const int16_t* mv, uint8_t* bs, int mvyLimit,       \
                       int lastList);                                                                             \
  void DeblockLumaHor8(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);                        \
  void DeblockLumaHorIntra8(uint8_t* pix, int stride, int alpha, int beta);                                       \
  void DeblockChromaVer4(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);                      \
  void DeblockChromaVerIntra4(uint8_t* pix, int stride, int alpha, int beta);                                     \
  void DeblockChromaVer16(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);                     \
  void DeblockChromaVerIntra16(uint8_t* pix, int stride, int alpha, int beta);                                    \
  template <int kLanes>                                                                                           \
  void DeblockChromaCore(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta, const int8_t tc[4]); \
  template <int kLanes>                                                                                           \
  void DeblockChromaIntraCore(uint8_t out[2][16], const uint8_t rows[4][16], int alpha, int beta);                \
  }

H264E_FOR_EXTRA_ISAS(H264E_DECLARE_EXTRA_DEBLOCK_KERNELS)

}  // namespace ovx_h264e

// clang-format off
#define H264E_SIMD_EXTRA_DEBLOCK_ROWS(ROW) \
  /* Edge-filter pieces: 8-column luma edges, 4- and 16-row chroma edges, the chroma cores. */ \
  ROW(AvcEncDeblockLumaHorEdge8_Mmx2, extra_c::DeblockLumaHor8, CPU_MMXEXT, sse2, DeblockLumaHor8) \
  ROW(AvcEncDeblockLumaIntraHorEdge8_Mmx2, extra_c::DeblockLumaHorIntra8, CPU_MMXEXT, sse2, DeblockLumaHorIntra8) \
  ROW(AvcEncDeblockChromaCore_Mmx2, extra_c::ChromaCore<8>, CPU_MMXEXT, sse2, DeblockChromaCore<8>) \
  ROW(AvcEncDeblockChromaCore_Sse2, extra_c::ChromaCore<16>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaCore<16>) \
  ROW(AvcEncDeblockChromaCore_Avx, extra_c::ChromaCore<16>, CPU_MMXEXT | CPU_AVX, avx, DeblockChromaCore<16>) \
  ROW(AvcEncDeblockChromaIntraCore_Mmx2, extra_c::ChromaIntraCore<8>, CPU_MMXEXT, sse2, DeblockChromaIntraCore<8>) \
  ROW(AvcEncDeblockChromaIntraCore_Sse2, extra_c::ChromaIntraCore<16>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaIntraCore<16>) \
  ROW(AvcEncDeblockChromaIntraCore_Avx, extra_c::ChromaIntraCore<16>, CPU_MMXEXT | CPU_AVX, avx, DeblockChromaIntraCore<16>) \
  ROW(AvcEncDeblockChromaVerEdge4_Mmx2, extra_c::DeblockChromaVer<4>, CPU_MMXEXT, sse2, DeblockChromaVer4) \
  ROW(AvcEncDeblockChromaVerEdge4_Sse2, extra_c::DeblockChromaVer<4>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaVer4) \
  ROW(AvcEncDeblockChromaVerEdge16_Mmx2, extra_c::DeblockChromaVer<16>, CPU_MMXEXT, sse2, DeblockChromaVer16) \
  ROW(AvcEncDeblockChromaVerEdge16_Sse2, extra_c::DeblockChromaVer<16>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaVer16) \
  ROW(AvcEncDeblockChromaVerEdge16_Avx, extra_c::DeblockChromaVer<16>, CPU_MMXEXT | CPU_AVX, avx, DeblockChromaVer16) \
  ROW(AvcEncDeblockChromaIntraVerEdge4_Mmx2, extra_c::DeblockChromaVerIntra<4>, CPU_MMXEXT, sse2, DeblockChromaVerIntra4) \
  ROW(AvcEncDeblockChromaIntraVerEdge16_Mmx2, extra_c::DeblockChromaVerIntra<16>, CPU_MMXEXT, sse2, DeblockChromaVerIntra16) \
  ROW(AvcEncDeblockChromaIntraVerEdge16_Sse2, extra_c::DeblockChromaVerIntra<16>, CPU_MMXEXT | CPU_SSE2, sse2, DeblockChromaVerIntra16) \
  ROW(AvcEncDeblockChromaIntraVerEdge16_Avx, extra_c::DeblockChromaVerIntra<16>, CPU_MMXEXT | CPU_AVX, avx, DeblockChromaVerIntra16) \
  /* Deblocking strengths of a macroblock's edges. */ \
  ROW(AvcEncDeblockStrength_Sse2, extra_c::DeblockStrength, CPU_SSE2, sse2, DeblockStrength) \
  ROW(AvcEncDeblockStrength_Ssse3, extra_c::DeblockStrength, CPU_SSSE3, ssse3, DeblockStrength) \
  ROW(AvcEncDeblockStrength_Avx, extra_c::DeblockStrength, CPU_AVX, avx, DeblockStrength) \
  ROW(AvcEncDeblockStrength_Avx2, extra_c::DeblockStrength, CPU_AVX2, avx2, DeblockStrength) \
  ROW(AvcEncDeblockStrength_Avx512, extra_c::DeblockStrength, CPU_AVX512, avx512, DeblockStrength)
// clang-format on
