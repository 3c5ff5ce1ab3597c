/*
 * Declares the portable kernels of the encoder and maps many of them to their places in the DSP
 * table. The row macros pair a kernel name with a table entry, and an installer passes in its own
 * macro to turn each row into an assignment, so the lists hold no code of their own. The intra
 * kernels appear under two sets of names, the second being mostly references to the first. The 8x8
 * luma predictors need a filtered edge array prepared beforehand, whereas the others read their
 * neighbours straight from the reconstruction buffer. The scan tables at the top follow the
 * transposed coefficient layout used by the transforms.
 */
#pragma once
// The C kernels that other kernels compose or that tests name directly.
#include <array>
#include <cstddef>
#include <cstdint>

#include "h264_common/scan_tables.h"
#include "h264_encoder/dsp/dsp_table.h"
#include "simd/chroma_pred_c.h"

namespace ovx_h264e {

// The transforms keep their coefficients transposed, entry W * column + row, so the standard's zigzag
// scans are read with their positions transposed.
template <int W, size_t N>
constexpr std::array<uint8_t, N> TransposedScan(const uint8_t (&scan)[N]) {
  // A raster position is W * row + column; the remainder gives the column and the quotient the
  // row, and they swap roles. For W = 4, position 6 (row 1, column 2) becomes 2 * 4 + 1 = 9. W
  // isn't deduced from the array, so it has to be given to match the block width.
  std::array<uint8_t, N> out{};
  for (size_t k = 0; k < N; ++k) out[k] = static_cast<uint8_t>(scan[k] % W * W + scan[k] / W);
  return out;
}
// Shares its name with the table in ovx_h264 but not its contents: inside this namespace the plain
// name means the transposed scan, and the raster one needs the ovx_h264 qualifier.
inline constexpr std::array<uint8_t, 16> kZigzag4x4 = TransposedScan<4>(ovx_h264::kZigzag4x4);
inline constexpr std::array<uint8_t, 64> kZigzag8x8 = TransposedScan<8>(ovx_h264::kZigzag8x8);

// The field scans of H.264, already in the transposed layout (entry 4u + v, 8u + v).
inline constexpr std::array<uint8_t, 16> kField4x4 = {0, 1, 4, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Must remain a permutation of 0..63, or one coefficient would be lost and another visited twice.
// It must not be passed through TransposedScan, which would swap rows and columns a second time
// and undo the layout.
inline constexpr std::array<uint8_t, 64> kField8x8 = {0,  1,  2,  8,  9,  3,  4,  10, 16, 11, 5,  6,  7,  12, 17, 24,
                                                      18, 13, 14, 15, 19, 25, 32, 26, 20, 21, 22, 23, 27, 33, 40, 34,
                                                      28, 29, 30, 31, 35, 41, 48, 42, 36, 37, 38, 39, 43, 49, 50, 44,
                                                      45, 46, 47, 51, 56, 57, 52, 53, 54, 55, 58, 59, 60, 61, 62, 63};

// These two SATD sizes are declared by hand, which is why the macro list below has no AvcSatd4x4_C
// or AvcSatd8x4_C row. Each block comes with its own stride, so the two may lie in buffers of
// different layout.
int32_t AvcSatd4x4_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
int32_t Satd8x4_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);

// The metric kernels in C: SSD, SATD and SA8D of each table size, the candidate forms, any-size blocks
// and the three-mode intra costs.
#define H264E_DECLARE_PAIR_C(name) int32_t name(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b);
// One source block is measured against three candidates in a single call. The candidates share one
// stride, so they must come from planes of equal layout, and enc has no stride argument because
// its row step is fixed. The bound in cost[4] is not checked by the compiler, as an array
// parameter is only a pointer.
#define H264E_DECLARE_X3_C(name) \
  void name(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int stride, int32_t cost[4]);
// The four-candidate form adds r3 ahead of the stride, so the argument lists of the two forms
// can't be exchanged by mistake.
#define H264E_DECLARE_X4_C(name)                                                                            \
  void name(const uint8_t* enc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, \
            int stride, int32_t cost[4]);
// Plain SAD has no fixed-size pair declaration here; only its three- and four-candidate forms, the
// any-size block and the intra costs are listed.
H264E_DECLARE_PAIR_C(AvcSsd16x16_C)
H264E_DECLARE_PAIR_C(AvcSsd16x8_C)
H264E_DECLARE_PAIR_C(AvcSsd8x16_C)
H264E_DECLARE_PAIR_C(AvcSsd8x8_C)
H264E_DECLARE_PAIR_C(AvcSsd8x4_C)
H264E_DECLARE_PAIR_C(AvcSsd4x8_C)
H264E_DECLARE_PAIR_C(AvcSsd4x4_C)
H264E_DECLARE_PAIR_C(AvcSatd16x16_C)
H264E_DECLARE_PAIR_C(AvcSatd16x8_C)
H264E_DECLARE_PAIR_C(AvcSatd8x16_C)
H264E_DECLARE_PAIR_C(AvcSatd8x8_C)
H264E_DECLARE_PAIR_C(AvcSatd4x8_C)
H264E_DECLARE_PAIR_C(AvcSa8d16x16_C)
H264E_DECLARE_PAIR_C(AvcSa8d16x8_C)
H264E_DECLARE_PAIR_C(AvcSa8d8x16_C)
H264E_DECLARE_PAIR_C(AvcSa8d8x8_C)
H264E_DECLARE_X3_C(AvcSadX3_16x16_C)
H264E_DECLARE_X3_C(AvcSatdX3_16x16_C)
H264E_DECLARE_X4_C(AvcSadX4_16x16_C)
H264E_DECLARE_X4_C(AvcSatdX4_16x16_C)
H264E_DECLARE_X3_C(AvcSadX3_16x8_C)
H264E_DECLARE_X3_C(AvcSatdX3_16x8_C)
H264E_DECLARE_X4_C(AvcSadX4_16x8_C)
H264E_DECLARE_X4_C(AvcSatdX4_16x8_C)
H264E_DECLARE_X3_C(AvcSadX3_8x16_C)
H264E_DECLARE_X3_C(AvcSatdX3_8x16_C)
H264E_DECLARE_X4_C(AvcSadX4_8x16_C)
H264E_DECLARE_X4_C(AvcSatdX4_8x16_C)
H264E_DECLARE_X3_C(AvcSadX3_8x8_C)
H264E_DECLARE_X3_C(AvcSatdX3_8x8_C)
H264E_DECLARE_X4_C(AvcSadX4_8x8_C)
H264E_DECLARE_X4_C(AvcSatdX4_8x8_C)
H264E_DECLARE_X3_C(AvcSadX3_8x4_C)
H264E_DECLARE_X3_C(AvcSatdX3_8x4_C)
H264E_DECLARE_X4_C(AvcSadX4_8x4_C)
H264E_DECLARE_X4_C(AvcSatdX4_8x4_C)
H264E_DECLARE_X3_C(AvcSadX3_4x8_C)
H264E_DECLARE_X3_C(AvcSatdX3_4x8_C)
H264E_DECLARE_X4_C(AvcSadX4_4x8_C)
H264E_DECLARE_X4_C(AvcSatdX4_4x8_C)
H264E_DECLARE_X3_C(AvcSadX3_4x4_C)
H264E_DECLARE_X3_C(AvcSatdX3_4x4_C)
H264E_DECLARE_X4_C(AvcSadX4_4x4_C)
H264E_DECLARE_X4_C(AvcSatdX4_4x4_C)
// The older pixel-comparison list's C kernels: SATD, SA8D (one worker over any multiple of 8 wide, with
// ((height - 1) >> 3) + 1 block rows, 0 for a height below 1) and the three-mode intra SATD costs.
H264E_DECLARE_PAIR_C(AvcEncSatd16x16_C)
H264E_DECLARE_PAIR_C(AvcEncSatd16x8_C)
H264E_DECLARE_PAIR_C(AvcEncSatd8x16_C)
H264E_DECLARE_PAIR_C(AvcEncSatd8x8_C)
H264E_DECLARE_PAIR_C(AvcEncSatd4x8_C)
H264E_DECLARE_PAIR_C(AvcEncSatd4x4_C)
H264E_DECLARE_PAIR_C(AvcEncSa8d16x16_C)
H264E_DECLARE_PAIR_C(AvcEncSa8d16x8_C)
H264E_DECLARE_PAIR_C(AvcEncSa8d8x16_C)
H264E_DECLARE_PAIR_C(AvcEncSa8d8x8_C)
int32_t AvcEncSa8dWxH_C(const uint8_t* pix1, const uint8_t* pix2, int width, int height, int stride1, int stride2);
// The three-mode costs come in two shapes. Those for 16x16, chroma and 4x4 blocks take rec, where
// the unfiltered neighbours stand, and the 8x8 luma ones take the filtered edge instead.
void AvcEncIntraSatdX316x16_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);
// The edge array has to be filled by the edge filter before this call, with the left, corner and
// top sections that vertical, horizontal and DC prediction draw on.
void AvcEncIntraSa8dX38x8_C(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]);
void AvcEncIntraChromaSatdX38x8_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);
void AvcEncIntraSatdX34x4_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);
#undef H264E_DECLARE_PAIR_C
#undef H264E_DECLARE_X3_C
#undef H264E_DECLARE_X4_C
// Here width and height are arguments, for blocks whose size has no kernel of its own. They follow
// both pointer and stride pairs, unlike AvcEncSa8dWxH_C, which puts the size before the strides;
// all are int, so a mix-up would compile.
int32_t AvcSadBlock_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, int width, int height);
int32_t AvcSsdBlock_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, int width, int height);
int32_t AvcSa8dBlock_C(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, int width, int height);
// The same split as above: the 8x8 luma costs read an IntraEdge8x8, the other sizes read rec.
void AvcIntraSadX3_16x16_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);
void AvcIntraSadX3_8x8_C(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]);
void AvcIntraSadX3Chroma_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);
void AvcIntraSadX3_4x4_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);
void AvcIntraSatdX3_16x16_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);
void AvcIntraSa8dX3_8x8_C(const uint8_t* enc, const IntraEdge8x8* edge, int32_t cost[3]);
void AvcIntraSatdX3Chroma_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);
void AvcIntraSatdX3_4x4_C(const uint8_t* enc, uint8_t* rec, int32_t cost[3]);

// rec points at the block's top-left sample inside the reconstruction buffer, with the neighbours
// at rec - 32 and rec - 1. The neighbours must be final before the call. Prediction writes only
// inside the block, so several modes can be tried in turn on the same spot, and the last one
// called is what remains.
void AvcIntraLumaVer16x16_C(uint8_t* rec);
void AvcIntraLumaHor16x16_C(uint8_t* rec);
void AvcIntraLumaDc16x16_C(uint8_t* rec);
void AvcIntraLumaVer4x4_C(uint8_t* rec);
void AvcIntraLumaHor4x4_C(uint8_t* rec);
void AvcIntraLumaDc4x4_C(uint8_t* rec);
// The chroma DC, horizontal and vertical predictions are the 8x8 forms shared with the H.265 encoder
// (the same 32-byte rows as the reconstruction buffer).
static_assert(kRecStride == ovx::simd::kChromaPredStride);
// A constant pointer rather than a function, so it can be called or listed in a row like the other
// kernels although its code lives in the shared library namespace.
inline constexpr IntraPredFn AvcIntraChromaDc8x8_C = &ovx::simd::PredIntra8x8Dc;
using ovx::simd::IntraChromaVer8x8_C;
using ovx::simd::PredIntra8x8Hor;
// The one-sided and no-edge DC forms serve blocks at picture or slice borders, where some
// neighbours are not available. DcNone reads no neighbour at all and fills with 128, the middle of
// the 8-bit range.
void AvcIntraLumaDcLeft16x16_C(uint8_t* rec);
void AvcIntraLumaDcTop16x16_C(uint8_t* rec);
void AvcIntraLumaDcNone16x16_C(uint8_t* rec);
void AvcIntraLumaPlane16x16_C(uint8_t* rec);
void AvcIntraLumaDcLeft4x4_C(uint8_t* rec);
void AvcIntraLumaDcTop4x4_C(uint8_t* rec);
void AvcIntraLumaDcNone4x4_C(uint8_t* rec);
// The six directional predictors load top, top-right, left and corner samples alike before they
// start, so all 13 positions must be readable. Only Ddl and Vl let the four top-right samples
// influence the result, so for those two the caller must have put meaningful values there.
void AvcIntraLumaDdl4x4_C(uint8_t* rec);
void AvcIntraLumaDdr4x4_C(uint8_t* rec);
void AvcIntraLumaVr4x4_C(uint8_t* rec);
void AvcIntraLumaHd4x4_C(uint8_t* rec);
void AvcIntraLumaVl4x4_C(uint8_t* rec);
void AvcIntraLumaHu4x4_C(uint8_t* rec);
// Chroma DC with one side missing still works on 4x4 quarters: DcLeft gives the upper and lower
// halves separate means, DcTop the left and right halves.
void AvcIntraChromaDcLeft8x8_C(uint8_t* rec);
void AvcIntraChromaDcTop8x8_C(uint8_t* rec);
void AvcIntraChromaPlane8x8_C(uint8_t* rec);
void AvcIntraChromaDcNone8x8_C(uint8_t* rec);
// dst needs no neighbours around it, since everything is read from edge, so a scratch block with
// 32-byte rows serves as well as the reconstruction buffer. The edge sections needed, as the parts
// argument of the edge filter, are 1 for Hor, Hu and DcLeft, 2 for Ver and DcTop, 3 for Dc, Ddr,
// Vr and Hd, and 6 for Ddl and Vl.
void AvcIntraLumaVer8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaHor8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaDc8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaDdl8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaDdr8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaVr8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaHd8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaVl8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaHu8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaDcLeft8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
void AvcIntraLumaDcTop8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
// DC-no-edge 8x8 luma: the chroma kernel, which needs no edge.
void AvcIntraChromaDcNone8x8_C(uint8_t* dst, const IntraEdge8x8* edge);
// Call this before any 8x8 luma predictor that reads the edge. parts = 7 prepares all nine modes
// at once; 4 without 2 has no effect. neighbours tells it whether the corner (8) and top-right (4)
// samples count, so 12 means both do. When they don't, the nearest available sample is repeated.
void AvcIntraEdgeFilter8x8_C(const uint8_t* rec, IntraEdge8x8* edge, int neighbours, int parts);

// The intra C kernels of the older kernel lists (the 16x16, chroma, 4x4 and 8x8 installers), whose SIMD
// rows are checked against them: the kernels above under a second name, not copies of them. The
// DC-no-edge kernel serves the chroma entry and the 8x8 luma entry, whose edge array it ignores, so it
// stands for two kernels of different signatures.
inline constexpr auto& AvcEncIntraVer16x16_C = AvcIntraLumaVer16x16_C;
// A reference to a function is the function itself, so both names have the same address and a
// table filled through either one holds equal pointers.
inline constexpr auto& AvcEncIntraHor16x16_C = AvcIntraLumaHor16x16_C;
inline constexpr auto& AvcEncIntraDc16x16_C = AvcIntraLumaDc16x16_C;
inline constexpr auto& AvcEncIntraPlane16x16_C = AvcIntraLumaPlane16x16_C;
inline constexpr auto& AvcEncIntraDcLeft16x16_C = AvcIntraLumaDcLeft16x16_C;
inline constexpr auto& AvcEncIntraDcTop16x16_C = AvcIntraLumaDcTop16x16_C;
inline constexpr auto& AvcEncIntraDcNoEdge16x16_C = AvcIntraLumaDcNone16x16_C;
inline constexpr auto& AvcEncIntraVer4x4_C = AvcIntraLumaVer4x4_C;
inline constexpr auto& AvcEncIntraHor4x4_C = AvcIntraLumaHor4x4_C;
inline constexpr auto& AvcEncIntraDc4x4_C = AvcIntraLumaDc4x4_C;
inline constexpr auto& AvcEncIntraDiagDownLeft4x4_C = AvcIntraLumaDdl4x4_C;
inline constexpr auto& AvcEncIntraDiagDownRight4x4_C = AvcIntraLumaDdr4x4_C;
inline constexpr auto& AvcEncIntraVerRight4x4_C = AvcIntraLumaVr4x4_C;
inline constexpr auto& AvcEncIntraHorDown4x4_C = AvcIntraLumaHd4x4_C;
inline constexpr auto& AvcEncIntraVerLeft4x4_C = AvcIntraLumaVl4x4_C;
inline constexpr auto& AvcEncIntraHorUp4x4_C = AvcIntraLumaHu4x4_C;
inline constexpr auto& AvcEncIntraDcLeft4x4_C = AvcIntraLumaDcLeft4x4_C;
inline constexpr auto& AvcEncIntraDcTop4x4_C = AvcIntraLumaDcTop4x4_C;
inline constexpr auto& AvcEncIntraDcNoEdge4x4_C = AvcIntraLumaDcNone4x4_C;
// Bound to the shared function directly, not to the pointer constant above, so this name behaves
// like the other references in the list.
inline constexpr auto& AvcEncIntraChromaDc8x8_C = ovx::simd::PredIntra8x8Dc;
inline constexpr auto& AvcEncIntraChromaPlane8x8_C = AvcIntraChromaPlane8x8_C;
inline constexpr auto& AvcEncIntraChromaDcLeft8x8_C = AvcIntraChromaDcLeft8x8_C;
inline constexpr auto& AvcEncIntraChromaDcTop8x8_C = AvcIntraChromaDcTop8x8_C;
// The 8x8 aliases keep the two-argument signature, so the requirement for a prepared edge applies
// to them as well.
inline constexpr auto& AvcEncIntraVer8x8_C = AvcIntraLumaVer8x8_C;
inline constexpr auto& AvcEncIntraHor8x8_C = AvcIntraLumaHor8x8_C;
inline constexpr auto& AvcEncIntraDc8x8_C = AvcIntraLumaDc8x8_C;
inline constexpr auto& AvcEncIntraDiagDownLeft8x8_C = AvcIntraLumaDdl8x8_C;
inline constexpr auto& AvcEncIntraDiagDownRight8x8_C = AvcIntraLumaDdr8x8_C;
inline constexpr auto& AvcEncIntraVerRight8x8_C = AvcIntraLumaVr8x8_C;
inline constexpr auto& AvcEncIntraHorDown8x8_C = AvcIntraLumaHd8x8_C;
inline constexpr auto& AvcEncIntraVerLeft8x8_C = AvcIntraLumaVl8x8_C;
inline constexpr auto& AvcEncIntraHorUp8x8_C = AvcIntraLumaHu8x8_C;
inline constexpr auto& AvcEncIntraDcLeft8x8_C = AvcIntraLumaDcLeft8x8_C;
inline constexpr auto& AvcEncIntraDcTop8x8_C = AvcIntraLumaDcTop8x8_C;
inline constexpr auto& AvcEncIntraEdgeFilter8x8_C = AvcIntraEdgeFilter8x8_C;
// Real functions rather than references, because the kernel they stand for is overloaded and auto&
// can't be deduced from an overloaded name. Both signatures must be declared: the chroma row uses
// the first and the 8x8 luma row the second, with the installer's cast choosing between them.
void AvcEncIntraDcNoEdge8x8_C(uint8_t* rec);
void AvcEncIntraDcNoEdge8x8_C(uint8_t* dst, const IntraEdge8x8* edge);

// The C intra predictions, one row per kernel: its name and the table entry it is installed in.
// IntraPredFuncInit installs every row; the SIMD rows then replace those the processor serves better.
// clang-format off
#define H264E_INTRA_C_ROWS(ROW, ROW8, EDGE) \
  ROW(AvcIntraLumaVer16x16_C, IntraPred16x16[Intra16x16Mode::V]) \
  ROW(AvcIntraLumaHor16x16_C, IntraPred16x16[Intra16x16Mode::H]) \
  ROW(AvcIntraLumaDc16x16_C, IntraPred16x16[Intra16x16Mode::DC]) \
  ROW(AvcIntraLumaPlane16x16_C, IntraPred16x16[Intra16x16Mode::Plane]) \
  ROW(AvcIntraLumaDcLeft16x16_C, IntraPred16x16[Intra16x16Mode::DCLeft]) \
  ROW(AvcIntraLumaDcTop16x16_C, IntraPred16x16[Intra16x16Mode::DCTop]) \
  ROW(AvcIntraLumaDcNone16x16_C, IntraPred16x16[Intra16x16Mode::DC128]) \
  ROW(AvcIntraLumaVer4x4_C, IntraPred4x4[Intra4x4Mode::V]) \
  ROW(AvcIntraLumaHor4x4_C, IntraPred4x4[Intra4x4Mode::H]) \
  ROW(AvcIntraLumaDc4x4_C, IntraPred4x4[Intra4x4Mode::DC]) \
  ROW(AvcIntraLumaDdl4x4_C, IntraPred4x4[Intra4x4Mode::DDL]) \
  ROW(AvcIntraLumaDdr4x4_C, IntraPred4x4[Intra4x4Mode::DDR]) \
  ROW(AvcIntraLumaVr4x4_C, IntraPred4x4[Intra4x4Mode::VR]) \
  ROW(AvcIntraLumaHd4x4_C, IntraPred4x4[Intra4x4Mode::HD]) \
  ROW(AvcIntraLumaVl4x4_C, IntraPred4x4[Intra4x4Mode::VL]) \
  ROW(AvcIntraLumaHu4x4_C, IntraPred4x4[Intra4x4Mode::HU]) \
  ROW(AvcIntraLumaDcLeft4x4_C, IntraPred4x4[Intra4x4Mode::DCLeft]) \
  ROW(AvcIntraLumaDcTop4x4_C, IntraPred4x4[Intra4x4Mode::DCTop]) \
  ROW(AvcIntraLumaDcNone4x4_C, IntraPred4x4[Intra4x4Mode::DC128]) \
  ROW(AvcIntraChromaDc8x8_C, IntraPredChroma[IntraChromaMode::DC]) \
  ROW(PredIntra8x8Hor, IntraPredChroma[IntraChromaMode::H]) \
  ROW(IntraChromaVer8x8_C, IntraPredChroma[IntraChromaMode::V]) \
  ROW(AvcIntraChromaPlane8x8_C, IntraPredChroma[IntraChromaMode::Plane]) \
  ROW(AvcIntraChromaDcLeft8x8_C, IntraPredChroma[IntraChromaMode::DCLeft]) \
  ROW(AvcIntraChromaDcTop8x8_C, IntraPredChroma[IntraChromaMode::DCTop]) \
  ROW(AvcIntraChromaDcNone8x8_C, IntraPredChroma[IntraChromaMode::DC128]) \
  ROW8(AvcIntraLumaVer8x8_C, IntraPred8x8[Intra4x4Mode::V]) \
  ROW8(AvcIntraLumaHor8x8_C, IntraPred8x8[Intra4x4Mode::H]) \
  ROW8(AvcIntraLumaDc8x8_C, IntraPred8x8[Intra4x4Mode::DC]) \
  ROW8(AvcIntraLumaDdl8x8_C, IntraPred8x8[Intra4x4Mode::DDL]) \
  ROW8(AvcIntraLumaDdr8x8_C, IntraPred8x8[Intra4x4Mode::DDR]) \
  ROW8(AvcIntraLumaVr8x8_C, IntraPred8x8[Intra4x4Mode::VR]) \
  ROW8(AvcIntraLumaHd8x8_C, IntraPred8x8[Intra4x4Mode::HD]) \
  ROW8(AvcIntraLumaVl8x8_C, IntraPred8x8[Intra4x4Mode::VL]) \
  ROW8(AvcIntraLumaHu8x8_C, IntraPred8x8[Intra4x4Mode::HU]) \
  ROW8(AvcIntraLumaDcLeft8x8_C, IntraPred8x8[Intra4x4Mode::DCLeft]) \
  ROW8(AvcIntraLumaDcTop8x8_C, IntraPred8x8[Intra4x4Mode::DCTop]) \
  ROW8(AvcIntraChromaDcNone8x8_C, IntraPred8x8[Intra4x4Mode::DC128]) \
  EDGE(AvcIntraEdgeFilter8x8_C, IntraEdgeFilter8x8)
// clang-format on

// The same C kernels by the older lists' names, in the entries their installers fill.
// clang-format off
#define H264E_AVCENC_INTRA_C_ROWS(ROW, ROW8, EDGE) \
  ROW(AvcEncIntraVer16x16_C, intraPred16x16()[Intra16x16Mode::V]) \
  ROW(AvcEncIntraHor16x16_C, intraPred16x16()[Intra16x16Mode::H]) \
  ROW(AvcEncIntraDc16x16_C, intraPred16x16()[Intra16x16Mode::DC]) \
  ROW(AvcEncIntraPlane16x16_C, intraPred16x16()[Intra16x16Mode::Plane]) \
  ROW(AvcEncIntraDcLeft16x16_C, intraPred16x16()[Intra16x16Mode::DCLeft]) \
  ROW(AvcEncIntraDcTop16x16_C, intraPred16x16()[Intra16x16Mode::DCTop]) \
  ROW(AvcEncIntraDcNoEdge16x16_C, intraPred16x16()[Intra16x16Mode::DC128]) \
  ROW(AvcEncIntraVer4x4_C, intraPred4x4()[Intra4x4Mode::V]) \
  ROW(AvcEncIntraHor4x4_C, intraPred4x4()[Intra4x4Mode::H]) \
  ROW(AvcEncIntraDc4x4_C, intraPred4x4()[Intra4x4Mode::DC]) \
  ROW(AvcEncIntraDiagDownLeft4x4_C, intraPred4x4()[Intra4x4Mode::DDL]) \
  ROW(AvcEncIntraDiagDownRight4x4_C, intraPred4x4()[Intra4x4Mode::DDR]) \
  ROW(AvcEncIntraVerRight4x4_C, intraPred4x4()[Intra4x4Mode::VR]) \
  ROW(AvcEncIntraHorDown4x4_C, intraPred4x4()[Intra4x4Mode::HD]) \
  ROW(AvcEncIntraVerLeft4x4_C, intraPred4x4()[Intra4x4Mode::VL]) \
  ROW(AvcEncIntraHorUp4x4_C, intraPred4x4()[Intra4x4Mode::HU]) \
  ROW(AvcEncIntraDcLeft4x4_C, intraPred4x4()[Intra4x4Mode::DCLeft]) \
  ROW(AvcEncIntraDcTop4x4_C, intraPred4x4()[Intra4x4Mode::DCTop]) \
  ROW(AvcEncIntraDcNoEdge4x4_C, intraPred4x4()[Intra4x4Mode::DC128]) \
  ROW(AvcEncIntraChromaDc8x8_C, intraPredChroma8x8()[IntraChromaMode::DC]) \
  ROW(PredIntra8x8Hor, IntraPredChroma[IntraChromaMode::H]) \
  ROW(IntraChromaVer8x8_C, IntraPredChroma[IntraChromaMode::V]) \
  ROW(AvcEncIntraChromaPlane8x8_C, intraPredChroma8x8()[IntraChromaMode::Plane]) \
  ROW(AvcEncIntraChromaDcLeft8x8_C, intraPredChroma8x8()[IntraChromaMode::DCLeft]) \
  ROW(AvcEncIntraChromaDcTop8x8_C, intraPredChroma8x8()[IntraChromaMode::DCTop]) \
  ROW(AvcEncIntraDcNoEdge8x8_C, intraPredChroma8x8()[IntraChromaMode::DC128]) \
  ROW8(AvcEncIntraVer8x8_C, intraPred8x8()[Intra4x4Mode::V]) \
  ROW8(AvcEncIntraHor8x8_C, intraPred8x8()[Intra4x4Mode::H]) \
  ROW8(AvcEncIntraDc8x8_C, intraPred8x8()[Intra4x4Mode::DC]) \
  ROW8(AvcEncIntraDiagDownLeft8x8_C, intraPred8x8()[Intra4x4Mode::DDL]) \
  ROW8(AvcEncIntraDiagDownRight8x8_C, intraPred8x8()[Intra4x4Mode::DDR]) \
  ROW8(AvcEncIntraVerRight8x8_C, intraPred8x8()[Intra4x4Mode::VR]) \
  ROW8(AvcEncIntraHorDown8x8_C, intraPred8x8()[Intra4x4Mode::HD]) \
  ROW8(AvcEncIntraVerLeft8x8_C, intraPred8x8()[Intra4x4Mode::VL]) \
  ROW8(AvcEncIntraHorUp8x8_C, intraPred8x8()[Intra4x4Mode::HU]) \
  ROW8(AvcEncIntraDcLeft8x8_C, intraPred8x8()[Intra4x4Mode::DCLeft]) \
  ROW8(AvcEncIntraDcTop8x8_C, intraPred8x8()[Intra4x4Mode::DCTop]) \
  ROW8(AvcEncIntraDcNoEdge8x8_C, intraPred8x8()[Intra4x4Mode::DC128]) \
  EDGE(AvcEncIntraEdgeFilter8x8_C, intraEdgeFilter8x8())
// clang-format on

// The nine-mode decisions in C, from the table's predictors and metrics: the references of the SIMD
// forms, which no table entry holds.
int IntraSadX9_4x4_C(const uint8_t* enc, uint8_t* rec, const uint16_t bitcost[9]);
// Both 4x4 forms leave the winning prediction in rec and return the mode in the upper 16 bits with
// its cost, bitcost included, in the lower 16. Equal costs go to the lower mode number.
int IntraSatdX9_4x4_C(const uint8_t* enc, uint8_t* rec, const uint16_t bitcost[9]);
// All nine modes are evaluated, so the edge must be filled completely, top-right section included.
// totals receives the cost of each mode besides the packed result for the best one.
int IntraSadX9_8x8_C(const uint8_t* enc, uint8_t* rec, const IntraEdge8x8* edge, const uint16_t bitcost[9],
                     uint16_t totals[9]);

// The transform, scan, quantisation and edge-filter kernels in C: the table's C kernels of those entries.
void AvcSub4x4Dct_C(int16_t dct[16], const uint8_t* enc, const uint8_t* rec);
// dct isn't const here, so the coefficients shouldn't be relied on after the call; a caller that
// still needs the levels has to keep a copy.
void AvcAdd4x4Idct_C(uint8_t* rec, int16_t dct[16]);
// Works in place on the four DC values, one from each 4x4 block of an 8x8 chroma component.
void AvcHadamard2x2Dc_C(int16_t d[4]);
// The first array dimension counts the blocks and the second the coefficients in each: four 4x4
// blocks cover the 8x8 area. Every size keeps one coefficient per sample, so the 16x16 forms hold
// 256 either as 16 blocks of 16 or as 4 blocks of 64.
void AvcSub8x8Dct_C(int16_t dct[4][16], const uint8_t* enc, const uint8_t* rec);
void AvcSub16x16Dct_C(int16_t dct[16][16], const uint8_t* enc, const uint8_t* rec);
// The Dct8 and Idct8 names use the 8x8 transform, with 64 coefficients to a block, while the plain
// names split the same area into 4x4 blocks. The two coefficient layouts are not interchangeable.
void AvcSub8x8Dct8_C(int16_t dct[64], const uint8_t* enc, const uint8_t* rec);
void AvcSub16x16Dct8_C(int16_t dct[4][64], const uint8_t* enc, const uint8_t* rec);
void AvcAdd8x8Idct_C(uint8_t* rec, int16_t dct[4][16]);
void AvcAdd16x16Idct_C(uint8_t* rec, int16_t dct[16][16]);
void AvcAdd8x8Idct8_C(uint8_t* rec, int16_t dct[64]);
void AvcAdd16x16Idct8_C(uint8_t* rec, int16_t dct[4][64]);
// The luma DC transforms work in place on 16 values, one for each 4x4 block of a 16x16 macroblock.
void AvcDct4x4Dc_C(int16_t* d);
void AvcIdct4x4Dc_C(int16_t* d);
// The DC-only forms take one value per 4x4 block, 16 for a macroblock and 4 for an 8x8 area, and
// leave that input unchanged, as const shows.
void AvcAdd16x16IdctDc_C(uint8_t* rec, const int16_t* dc);
void AvcAdd8x8IdctDc_C(uint8_t* rec, const int16_t* dc);
void AvcSub8x8DctDc_C(int16_t dc[4], const uint8_t* enc, const uint8_t* rec);

int AvcQuant4x4_C(int16_t* dct, const uint16_t* mf, const uint16_t* bias);
// The last non-zero level of 4, 15, 16 or 64 levels in scan order, -1 when there is none.
int LastCoeff4(const int16_t* levels);
// The result is an index, so the number of levels up to and including the last non-zero one is the
// result plus 1, and an empty block gives 0. With 15 levels the index runs from -1 to 14. For the
// levels 5, 0, -1, 0 the four-level form gives 2.
int LastCoeff15(const int16_t* levels);
int LastCoeff16(const int16_t* levels);
int LastCoeff64(const int16_t* levels);
// Six table rows are enough because the H.264 quantiser step doubles every six qp: qp 28 belongs
// to row 28 % 6 = 4 with a scale of 2 to the power 28 / 6 = 4.
void AvcDequant4x4_C(int16_t* dct, const int32_t table[6][16], int qp);
int AvcQuant8x8_C(int16_t* dct, const uint16_t* mf, const uint16_t* bias);
// Four 4x4 blocks are quantised in one call with the same mf and bias arrays, so they must share
// one qp and one matrix.
int AvcQuant4x4x4_C(int16_t dct[4][16], const uint16_t mf[16], const uint16_t bias[16]);
// The DC forms take a single mf and bias for the whole block, since its entries are all DC values
// and have no separate frequency weights.
int AvcQuant4x4Dc_C(int16_t* dct, int mf, int bias);
int AvcQuant2x2Dc_C(int16_t* dct, int mf, int bias);
void AvcDequant8x8_C(int16_t* dct, const int32_t table[6][64], int qp);
void AvcDequant4x4Dc_C(int16_t* dct, const int32_t table[6][16], int qp);
// Uses the 4x4 table, as chroma DC values come from 4x4 blocks; there is no separate 2x2 table to
// keep in step.
void AvcDequant2x2Dc_C(int16_t* dct, const int32_t table[6][16], int qp);
int AvcOptimizeChromaDc_C(int16_t dct[4], int dmf);
// The scans write to a separate array. out and in are both int16_t pointers with the destination
// first, so exchanged arguments would still compile for a non-const source.
void AvcZigzag4x4_C(int16_t* out, const int16_t* in);
void AvcZigzag8x8_C(int16_t* out, const int16_t* in);
void AvcZigzag4x4Ac_C(int16_t* out, const int16_t* in);
void AvcScanChromaDc2x2_C(int16_t* out, const int16_t* in);

// tc carries one clipping limit for each of the four segments along the edge, so the strength can
// change within a single call. The vertical and horizontal forms have identical signatures, so
// choosing the wrong direction is not caught by the compiler.
void AvcDeblockLumaVerEdge_C(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);
void AvcDeblockLumaHorEdge_C(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);
// The intra forms have no tc: in H.264 the strongest edge filter isn't limited by a clipping
// value, so alpha and beta alone decide where it acts.
void AvcDeblockLumaVerEdgeIntra_C(uint8_t* pix, int stride, int alpha, int beta);
void AvcDeblockLumaHorEdgeIntra_C(uint8_t* pix, int stride, int alpha, int beta);
void AvcDeblockChromaVerEdge_C(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);
void AvcDeblockChromaHorEdge_C(uint8_t* pix, int stride, int alpha, int beta, const int8_t tc[4]);
void AvcDeblockChromaVerEdgeIntra_C(uint8_t* pix, int stride, int alpha, int beta);
void AvcDeblockChromaHorEdgeIntra_C(uint8_t* pix, int stride, int alpha, int beta);

// The motion-compensation and memory kernels in C, and the entries McFuncInit stores them in.
void AvcCopy16_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int rows);
// The name fixes the width and rows gives the height. The 16-wide copy fills two table entries in
// H264E_MC_C_ROWS, Copy16 and Copy16Unaligned.
void AvcCopy8_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int rows);
void AvcCopy4_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int rows);
void AvcAvgBlock_C(uint8_t* dst, int dst_stride, const uint8_t* a, int stride_a, const uint8_t* b, int stride_b,
                   int weight, int height);
// Both dimensions are part of the pasted name, so these kernels take only the weight beyond the
// three pointer and stride pairs. A new size needs a declaration here and a row in
// H264E_MC_C_ROWS.
#define H264E_DECLARE_AVG_C(w, h)                                                                          \
  void AvcAvg##w##x##h##_C(uint8_t* dst, int dst_stride, const uint8_t* a, int stride_a, const uint8_t* b, \
                           int stride_b, int weight);
H264E_DECLARE_AVG_C(16, 16)
H264E_DECLARE_AVG_C(16, 8)
H264E_DECLARE_AVG_C(8, 16)
H264E_DECLARE_AVG_C(8, 8)
H264E_DECLARE_AVG_C(8, 4)
H264E_DECLARE_AVG_C(4, 8)
H264E_DECLARE_AVG_C(4, 4)
H264E_DECLARE_AVG_C(4, 2)
H264E_DECLARE_AVG_C(2, 4)
H264E_DECLARE_AVG_C(2, 2)
#undef H264E_DECLARE_AVG_C
void AvcMcChroma_C(uint8_t* dst_u, uint8_t* dst_v, int dst_stride, const uint8_t* src_uv, int src_stride, int mvx,
                   int mvy, int width, int height);
// The whole-plane filter under the older list's name, the reference of that list's rows.
void AvcEncHpelFilter_C(uint8_t* dst_h, uint8_t* dst_v, uint8_t* dst_c, const uint8_t* src, int stride, int width,
                        int height, int16_t* buf);
// Produces the three half-sample planes in one call, all with the stride of src. For 8-bit input
// an unrounded sum of the H.264 six-tap filter runs from -2550 to 10710, too wide for a byte but
// within the int16_t elements of buf, which the caller provides.
void AvcHpelFilter_C(uint8_t* dst_h, uint8_t* dst_v, uint8_t* dst_c, const uint8_t* src, int stride, int width,
                     int height, int16_t* buf);
// The single-plane forms put the source first and give each side its own stride, the reverse of
// the whole-plane filter's order, so calls can't be converted by changing the name alone.
void AvcHpelFilterH_C(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height);
void AvcHpelFilterV_C(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height);
void AvcHpelFilterC_C(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height);
// Another argument order: both pointers come first, then both strides, source before destination
// each time.
void LowresDownscalePlane_C(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride, int width, int height);
// Only the interleaved side has a stride argument; u and v come without one, so their row step is
// fixed. The width is fixed as well, and height is the only variable dimension.
void AvcStoreInterleaveChroma_C(uint8_t* dst_uv, int dst_stride, const uint8_t* u, const uint8_t* v, int height);
// The Enc and Rec forms differ in the destination they are meant for, not in their signature.
// Neither takes a destination stride, so each must be used with its own buffer.
void AvcLoadDeinterleaveChromaEnc_C(uint8_t* dst, const uint8_t* src_uv, int src_stride);
void AvcLoadDeinterleaveChromaRec_C(uint8_t* dst, const uint8_t* src_uv, int src_stride);
// Has the shape of memcpy, returned pointer included, but the size is a signed int.
void* AvcMemcpyAligned_C(void* dst, const void* src, int n);
void AvcMemzeroAligned_C(void* dst, int n);
// The plane copies take a stride for every plane and both dimensions, so they suit whole pictures,
// unlike the fixed-width chroma load and store above.
void AvcPlaneCopyInterleave_C(uint8_t* dst_uv, int dst_stride, const uint8_t* u, int stride_u, const uint8_t* v,
                              int stride_v, int width, int height);
// The reverse operation, with the two separate planes now the destinations. They come first here
// too, each followed by its own stride.
void AvcPlaneCopyDeinterleave_C(uint8_t* dst_u, int stride_u, uint8_t* dst_v, int stride_v, const uint8_t* src_uv,
                                int src_stride, int width, int height);

// clang-format off
#define H264E_MC_C_ROWS(ROW) \
  ROW(AvcCopy16_C, Copy16) \
  ROW(AvcCopy8_C, Copy8) \
  ROW(AvcCopy4_C, Copy4) \
  ROW(AvcCopy16_C, Copy16Unaligned) \
  ROW(AvcAvg16x16_C, Avg[Avg16x16]) \
  ROW(AvcAvg16x8_C, Avg[Avg16x8]) \
  ROW(AvcAvg8x16_C, Avg[Avg8x16]) \
  ROW(AvcAvg8x8_C, Avg[Avg8x8]) \
  ROW(AvcAvg8x4_C, Avg[Avg8x4]) \
  ROW(AvcAvg4x8_C, Avg[Avg4x8]) \
  ROW(AvcAvg4x4_C, Avg[Avg4x4]) \
  ROW(AvcAvg4x2_C, Avg[Avg4x2]) \
  ROW(AvcAvg2x4_C, Avg[Avg2x4]) \
  ROW(AvcAvg2x2_C, Avg[Avg2x2]) \
  ROW(AvcMcChroma_C, McChroma) \
  ROW(AvcHpelFilter_C, HpelFilter) \
  ROW(AvcHpelFilterH_C, HpelFilterH) \
  ROW(AvcHpelFilterV_C, HpelFilterV) \
  ROW(AvcHpelFilterC_C, HpelFilterC) \
  ROW(LowresDownscalePlane_C, DownscaleHalf) \
  ROW(AvcStoreInterleaveChroma_C, StoreInterleaveChroma) \
  ROW(AvcLoadDeinterleaveChromaEnc_C, LoadDeinterleaveChromaEnc) \
  ROW(AvcLoadDeinterleaveChromaRec_C, LoadDeinterleaveChromaRec) \
  ROW(AvcMemcpyAligned_C, MemcpyAligned) \
  ROW(AvcMemzeroAligned_C, MemzeroAligned) \
  ROW(AvcPlaneCopyInterleave_C, PlaneCopyInterleave) \
  ROW(AvcPlaneCopyDeinterleave_C, PlaneCopyDeinterleave)
// clang-format on

}  // namespace ovx_h264e
