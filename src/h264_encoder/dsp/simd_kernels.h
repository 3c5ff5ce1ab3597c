/*
 * Expands one list of kernel prototypes into seven sibling namespaces, so that the same kernel
 * name and signature exist in each set and a caller picks the implementation by qualifying the
 * name. Control reaches a kernel through its address: a source compiled for one set defines the
 * functions in its own namespace, and tables built elsewhere refer to them through these
 * declarations. The templates have no bodies here, so the source that defines one must also
 * instantiate each size that is named, or the link fails. No state is shared; the kernels work on
 * the buffers, strides and tables passed to them.
 */
#pragma once
// The encoder's SIMD kernels, declared once for every instruction set they are compiled for. Each set's
// definitions live in the simd_kernels_<job>.cc sources (metrics, transform, mc, deblock, intra), each
// compiled once per set in that set's namespace; the selection rows (simd_rows.h) name them as
// <set>::<kernel>.
#include <cstdint>

#include "h264_encoder/dsp/dsp_table.h"

// A kernel added here is declared in all sets at once, and its definition must repeat the
// parameter types exactly: a differing one becomes a separate overload and leaves this one
// undefined at link time. The default for kEvenOdd belongs to this declaration, so a definition
// that sees it must not repeat it. The first bound of an array parameter is only a hint to the
// reader, since int32_t cost[4] is a plain int32_t*, but later bounds count: dct[4][16] is a
// pointer to rows of 16. Keep line comments out of the body, because the trailing backslash would
// pull the next line into them.
#define H264E_DECLARE_SIMD_KERNELS(isa)                                                                               \
  namespace isa {                                                                                                     \
  template <int W, int H>                                                                                             \
  int32_t Sad(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);                                        \
  template <int W, int H>                                                                                             \
  void SadX3(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride,                 \
             int32_t cost[4]);                                                                                        \
  template <int W, int H>                                                                                             \
  void SadX4(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,          \
             int stride, int32_t cost[4]);                                                                            \
  template <int W, int H>                                                                                             \
  int32_t Satd(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);                                       \
  template <int W, int H>                                                                                             \
  void SatdX3(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride,                \
              int32_t cost[4]);                                                                                       \
  template <int W, int H>                                                                                             \
  void SatdX4(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,         \
              int stride, int32_t cost[4]);                                                                           \
  template <int W, int H>                                                                                             \
  int32_t Sa8d(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);                                       \
  template <int W, int H>                                                                                             \
  void Avg(uint8_t* dst, int dst_stride, const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, int weight); \
  int Quant4x4(int16_t* dct, const uint16_t* mf, const uint16_t* bias);                                               \
  int Quant8x8(int16_t* dct, const uint16_t* mf, const uint16_t* bias);                                               \
  int Quant4x4x4(int16_t dct[4][16], const uint16_t mf[16], const uint16_t bias[16]);                                 \
  int Quant4x4Dc(int16_t* dct, int mf, int bias);                                                                     \
  int Quant2x2Dc(int16_t* dct, int mf, int bias);                                                                     \
  void Sub4x4Dct(int16_t dct[16], const uint8_t* enc, const uint8_t* rec);                                            \
  void Sub4x4DctBody(int16_t dct[16], const uint8_t* enc, const uint8_t* rec);                                        \
  void Sub8x8DctBy4x4(int16_t dct[4][16], const uint8_t* enc, const uint8_t* rec);                                    \
  void Sub8x8DctBody(int16_t dct[4][16], const uint8_t* enc, const uint8_t* rec);                                     \
  void Sub8x8Dct8Body(int16_t dct[64], const uint8_t* enc, const uint8_t* rec);                                       \
  void Add4x4IdctBody(uint8_t* rec, int16_t dct[16]);                                                                 \
  void Add8x8IdctBy4x4(uint8_t* rec, int16_t dct[4][16]);                                                             \
  void Add8x8IdctBody(uint8_t* rec, int16_t dct[4][16]);                                                              \
  void Add8x8Idct8Body(uint8_t* rec, int16_t dct[64]);                                                                \
  void Sub8x8Dct(int16_t dct[4][16], const uint8_t* enc, const uint8_t* rec);                                         \
  void Sub16x16Dct(int16_t dct[16][16], const uint8_t* enc, const uint8_t* rec);                                      \
  void Add4x4Idct(uint8_t* rec, int16_t dct[16]);                                                                     \
  void Add8x8Idct(uint8_t* rec, int16_t dct[4][16]);                                                                  \
  void Add16x16Idct(uint8_t* rec, int16_t dct[16][16]);                                                               \
  void Zigzag4x4(int16_t* out, const int16_t* in);                                                                    \
  void Zigzag8x8(int16_t* out, const int16_t* in);                                                                    \
  void Dct4x4Dc(int16_t* d);                                                                                          \
  void Idct4x4Dc(int16_t* d);                                                                                         \
  void McChroma(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src_uv, int src_stride, int mvx,       \
                int mvy, int width, int height);                                                                      \
  void HpelFilter(uint8_t* dst_h, uint8_t* dst_v, uint8_t* dst_c, const uint8_t* src, int stride, int width,          \
                  int height, int16_t* buf);                                                                          \
  void DeblockLumaVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);                             \
  void DeblockLumaHor(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);                             \
  void DeblockLumaVerIntra(uint8_t* pix, int stride, int alpha, int beta);                                            \
  void DeblockLumaHorIntra(uint8_t* pix, int stride, int alpha, int beta);                                            \
  void DeblockChromaVer(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);                           \
  void DeblockChromaHor(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);                           \
  void DeblockChromaVerIntra(uint8_t* pix, int stride, int alpha, int beta);                                          \
  void DeblockChromaHorIntra(uint8_t* pix, int stride, int alpha, int beta);                                          \
  void StoreInterleaveChroma(uint8_t* dst_uv, int dst_stride, const uint8_t* u, const uint8_t* v, int height);        \
  void LoadDeinterleaveChromaRec(uint8_t* dst, const uint8_t* src_uv, int src_stride);                                \
  void* MemcpyAligned(void* dst, const void* src, int n);                                                             \
  template <bool kSatd>                                                                                               \
  int IntraX9_4x4(const uint8_t* enc, uint8_t* rec, const uint16_t bitcost[9]);                                       \
  void MemzeroAligned(void* dst, int n);                                                                              \
  void Dequant4x4(int16_t* dct, const int32_t table[6][16], int qp);                                                  \
  void Dequant8x8(int16_t* dct, const int32_t table[6][64], int qp);                                                  \
  void Dequant4x4Dc(int16_t* dct, const int32_t table[6][16], int qp);                                                \
  template <int W, int H, bool kEvenOdd = false>                                                                      \
  int32_t Ssd(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);                                        \
  void DownscaleHalf(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride, int width, int height);        \
  void IntraHor16x16(uint8_t* rec);                                                                                   \
  void IntraVer16x16(uint8_t* rec);                                                                                   \
  void IntraDc16x16(uint8_t* rec);                                                                                    \
  void IntraDcLeft16x16(uint8_t* rec);                                                                                \
  void IntraDcTop16x16(uint8_t* rec);                                                                                 \
  void IntraChromaHor8x8(uint8_t* rec);                                                                               \
  void IntraChromaVer8x8(uint8_t* rec);                                                                               \
  void IntraChromaDcTop8x8(uint8_t* rec);                                                                             \
  void IntraPlane16x16(uint8_t* rec);                                                                                 \
  void IntraChromaDc8x8(uint8_t* rec);                                                                                \
  void IntraChromaPlane8x8(uint8_t* rec);                                                                             \
  void IntraDc4x4(uint8_t* rec);                                                                                      \
  void IntraDiagDownLeft4x4(uint8_t* rec);                                                                            \
  void IntraDiagDownRight4x4(uint8_t* rec);                                                                           \
  void IntraVerRight4x4(uint8_t* rec);                                                                                \
  void IntraHorDown4x4(uint8_t* rec);                                                                                 \
  void IntraVerLeft4x4(uint8_t* rec);                                                                                 \
  void IntraHorUp4x4(uint8_t* rec);                                                                                   \
  void IntraVer8x8(uint8_t* dst, const IntraEdge8x8* edge);                                                           \
  void IntraHor8x8(uint8_t* dst, const IntraEdge8x8* edge);                                                           \
  void IntraDc8x8(uint8_t* dst, const IntraEdge8x8* edge);                                                            \
  void IntraDcLeft8x8(uint8_t* dst, const IntraEdge8x8* edge);                                                        \
  void IntraDcTop8x8(uint8_t* dst, const IntraEdge8x8* edge);                                                         \
  void IntraDiagDownLeft8x8(uint8_t* dst, const IntraEdge8x8* edge);                                                  \
  void IntraDiagDownRight8x8(uint8_t* dst, const IntraEdge8x8* edge);                                                 \
  void IntraVerRight8x8(uint8_t* dst, const IntraEdge8x8* edge);                                                      \
  void IntraHorDown8x8(uint8_t* dst, const IntraEdge8x8* edge);                                                       \
  void IntraVerLeft8x8(uint8_t* dst, const IntraEdge8x8* edge);                                                       \
  void IntraHorUp8x8(uint8_t* dst, const IntraEdge8x8* edge);                                                         \
  void IntraSatdX3_16x16(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);                                          \
  void IntraSatdX3_4x4(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);                                            \
  void IntraSatdX3Chroma(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);                                          \
  void IntraSa8dX3_8x8(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]);                                \
  void HpelFilterH(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height);                          \
  void HpelFilterV(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height);                          \
  void HpelFilterC(const uint8_t* src, int ss, uint8_t* dst, int ds, int width, int height);                          \
  void HpelFilter8(uint8_t* dst_h, uint8_t* dst_v, uint8_t* dst_c, const uint8_t* src, int stride, int width,         \
                   int height, int16_t* buf);                                                                         \
  int OptimizeChromaDc(int16_t dct[4], int dmf);                                                                      \
  template <int N>                                                                                                    \
  int LastCoeff(const int16_t* levels);                                                                               \
  template <int N>                                                                                                    \
  int LastCoeffLzcnt(const int16_t* levels);                                                                          \
  template <bool kTopRightAlways>                                                                                     \
  void EdgeFilter8x8(const uint8_t* rec, IntraEdge8x8* edge, int neighbours, int parts);                              \
  void IntraSadX3_16x16(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);                                           \
  void IntraSadX3_4x4(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);                                             \
  void IntraSadX3_8x8(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]);                                 \
  void IntraSadX3Chroma(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);                                           \
  void Add16x16IdctDc(uint8_t* rec, const int16_t* dc);                                                               \
  void Add8x8IdctDc(uint8_t* rec, const int16_t* dc);                                                                 \
  void Sub8x8DctDc(int16_t dc[4], const uint8_t* enc, const uint8_t* rec);                                            \
  int32_t SsdChromaVar8x8(const uint8_t* enc, const uint8_t* rec, int32_t ssd[2]);                                    \
  template <int N>                                                                                                    \
  uint64_t Var(const uint8_t* p, ptrdiff_t stride);                                                                   \
  template <int W>                                                                                                    \
  void Copy(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int rows);                              \
  void Sub8x8Dct8(int16_t dct[64], const uint8_t* enc, const uint8_t* rec);                                           \
  void Sub16x16Dct8(int16_t dct[4][64], const uint8_t* enc, const uint8_t* rec);                                      \
  void Add8x8Idct8(uint8_t* rec, int16_t dct[64]);                                                                    \
  void Add16x16Idct8(uint8_t* rec, int16_t dct[4][64]);                                                               \
  }

namespace ovx_h264e {
// Expanding inside ovx_h264e yields names such as ovx_h264e::avx2::Sad<16, 16>, the same namespace
// that a source opens as ovx_h264e::OVX_SIMD_NS when that macro is avx2. The argument is therefore
// an identifier that has to agree with the build's namespace name and with the set names used in
// the selection rows. All seven expansions are seen whatever instruction set the including source
// is compiled for; that is harmless, as a declaration emits no code and needs a definition only
// once something refers to it. IntraEdge8x8 must already be visible at this point, which is why
// the include comes first.
H264E_DECLARE_SIMD_KERNELS(sse2)
H264E_DECLARE_SIMD_KERNELS(ssse3)
H264E_DECLARE_SIMD_KERNELS(sse41)
H264E_DECLARE_SIMD_KERNELS(avx)
H264E_DECLARE_SIMD_KERNELS(xop)
H264E_DECLARE_SIMD_KERNELS(avx2)
H264E_DECLARE_SIMD_KERNELS(avx512)
}  // namespace ovx_h264e
