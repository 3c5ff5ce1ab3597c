#pragma once
// Block operations of the residual coding shared by the intra and inter decisions: the residual of a
// prediction, its addition back with clipping, prediction copies, the transform-quantise-reconstruct chain
// of one transform unit, and the edge-direction class of 4x4 blocks that steers the intra mode sets.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/records/lcu_records.h"
#include "h265_encoder/residual/edge_class_kernels.h"

namespace ovx_h265e {

// residual = source - prediction over width x height: the square kernel of widths 4 to 32, a plain loop for
// any other width (64 included).
void CalcResidualDispatch(int16_t* residual, ptrdiff_t residual_stride, const uint8_t* source, ptrdiff_t source_stride,
                          const uint8_t* prediction, ptrdiff_t prediction_stride, int width, int height);
// destination = clip(prediction + residual) over width x width (4 to 64).
void AddResidualDispatch(uint8_t* destination, ptrdiff_t destination_stride, const uint8_t* prediction,
                         ptrdiff_t prediction_stride, const int16_t* residual, ptrdiff_t residual_stride, int width);
void CopyPredBlock(uint8_t* destination, ptrdiff_t destination_stride, const uint8_t* source, ptrdiff_t source_stride,
                   int width, int height);

// One transform unit of one component (0 Y, 1 Cb, 2 Cr): transform (skipped when the CU's flag of the
// component is set), quantise into `coeff`, and, when any level is nonzero, dequantise and inverse
// transform into `recon_residual`. 1 when a level is nonzero; 0 leaves `recon_residual` untouched.
int TransformQuantRecon(const int16_t* residual, int size, int16_t* coeff, int16_t* recon_residual, int qp, bool intra,
                        bool i_picture, int component, const CuRecord& cu);

// The scan of a transform unit as the residual coding and its bit estimation read it: horizontal for intra
// modes 22..30 and vertical for 6..14 in intra luma units of 4x4 and 8x8 and intra chroma units of 4x4
// (chroma mode 36 takes PU 0's luma mode), up-right diagonal otherwise.
struct ScanOrder {
  const uint16_t* scan = nullptr;        // raster positions y * n + x in coding order, group by group
  const uint16_t* group_scan = nullptr;  // group indices (raster order of the groups) in coding order
  int scan_idx = 0;                      // 0 up-right diagonal, 1 horizontal, 2 vertical
  int first_sig_ctx = 0;
};
void SelectScanOrder(const CuRecord& cu, ScanOrder& order, int pu, int log2_size, bool luma);
// The position scan of an n x n block (log2 size 2 to 5) and its group scan, by scan index.
const uint16_t* BlockScan(int log2_size, int scan_idx);
const uint16_t* GroupScan(int log2_size, int scan_idx);
// The scan inside one 4x4 group, positions 4 * row + column.
const uint16_t* GroupInnerScan(int scan_idx);

// Edge direction of a 4x4 block: 0 horizontal gradient only, 1 vertical only, 2 and 3 the two diagonals,
// 4 flat, 5 mostly horizontal, 6 mostly vertical.
uint32_t EdgeDirClass4x4_C(const uint8_t* pixels, ptrdiff_t stride);
// The same through the primitive table (its vector form where the processor has one).
uint32_t EdgeDirClass4x4(const uint8_t* pixels, ptrdiff_t stride);
// The class of every 4x4 unit of the LCU's source block, at the unit's z-order index.
void BuildEdgeDirMap(LcuAnalysis& lcu);

}  // namespace ovx_h265e
