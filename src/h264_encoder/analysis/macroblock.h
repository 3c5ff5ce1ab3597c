#pragma once
// The working state of one macroblock while it is analysed, coded and written.
#include <cstdint>

#include "h264_common/scan_tables.h"
#include "h264_encoder/encoder_context.h"

namespace ovx_h264e {

// Reconstruction buffer layout (stride 32): row 0 holds the top neighbours of the luma block, which
// starts at row 1, column 8 (its left neighbours in column 7 and the top-right at columns 24..27). The
// chroma top neighbours are row 17; U starts at row 18, column 8, and V 16 bytes to its right.
constexpr int kRecLuma = kRecStride * 1 + 8;
constexpr int kRecU = kRecStride * 18 + 8;
constexpr int kRecV = kRecU + 16;
constexpr int kRecRows = 26;
constexpr int kEncU = 256;
constexpr int kEncV = 256 + 8;

struct Neighbours {
  const RowRecord* left = nullptr;  // null when outside the picture or the slice
  const RowRecord* top = nullptr;
  const RowRecord* top_right = nullptr;
  const RowRecord* top_left = nullptr;
};

// Vector limits of a macroblock, quarter samples.
struct MvLimits {
  int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
};

// The search state of the 16x16 partition against one reference.
struct McPartition {
  int ref = 0;
  const uint8_t* plane[4] = {};  // the reference's full and half-sample planes at the macroblock
  MotionVector mv, mvp;
  int cost = 0;                         // SAD plus vector cost
  int mv_cost = 0;                      // the vector-cost part
  const int16_t* cost_table = nullptr;  // vector cost by component difference, of the macroblock's QP
};

struct MacroblockCache {
  int mbx = 0, mby = 0, addr = 0;
  int qp = 26, qpc = 26;
  int lambda = 1;
  Neighbours nb;
  alignas(64) uint8_t enc[16 * 16 + 8 * 16];
  alignas(64) uint8_t rec[kRecStride * kRecRows];

  // Decision.
  int8_t type = kMbPSkip;
  int i16_mode = 0;          // coded mode 0..3
  int chroma_mode = 0;       // coded mode 0..3
  int8_t i4_modes[16] = {};  // raster order
  int ref = 0;
  MotionVector mv, mvp;
  MotionVector skip_mv, skip_mvp;  // the P skip vector and the predictor of reference 0
  // Outer limits (a block reaches at most 24 samples beyond the picture), the search window inside
  // them, and the integer search's limits inside the window.
  MvLimits mv_outer, mv_window, mv_inner;
  bool transform_8x8 = false;

  // Levels in coding (scan) order.
  int16_t luma_dc[16];
  int16_t luma[16][16];  // raster order of 4x4 blocks; I16x16 AC uses entries 0..14
  int16_t luma8[4][64];  // 8x8 transform blocks, raster order of 8x8 blocks
  int16_t chroma_dc[2][4];
  int16_t chroma_ac[2][4][15];
  int cbp_luma = 0, cbp_chroma = 0;
  uint16_t nz_luma = 0;  // 4x4 blocks with coefficients, raster bit order
  uint8_t dc_flags = 0;  // coded DC blocks: bit 0 luma, 1 Cb, 2 Cr
  uint8_t total_coeff[24] = {};

  uint8_t* rec_luma() { return rec + kRecLuma; }
  uint8_t* rec_u() { return rec + kRecU; }
  uint8_t* rec_v() { return rec + kRecV; }
};

// The 4x4 blocks of a macroblock in coding order (luma4x4BlkIdx) as raster indices (4 * row + column);
// the mapping is its own inverse.
inline constexpr const auto& kBlkRaster = ovx_h264::kBlock4x4OfRaster;

class SliceCoder;

}  // namespace ovx_h264e
