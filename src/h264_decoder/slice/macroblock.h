#pragma once
#include <cstdint>

namespace ovx_h264d {

// Macroblock kinds. A kind below 4 is intra.
enum MbKind : uint8_t {
  kMbINxN = 0,
  kMbI16x16 = 1,
  kMbIPcm = 2,
  kMbP16x16 = 5,
  kMbP16x8 = 6,
  kMbP8x16 = 7,
  kMbP8x8 = 8,
  kMbP8x8Ref0 = 9,
  kMbPSkip = 10,
};
constexpr bool IsIntra(uint8_t kind) { return kind < 4; }

// The partitions of 8x8 quadrant `s` for its sub_mb_type (0 8x8, 1 8x4, 2 4x8, 3 4x4) in decoding order, as
// (bx, by, bw, bh) in 4x4 blocks; stops at the first non-zero result of `part`.
template <class Part>
int32_t ForEachSubPartition(int s, int sub_type, Part part) {
  const int bx = (s & 1) * 2, by = (s >> 1) * 2;
  const int bw = sub_type >= 2 ? 1 : 2, bh = sub_type & 1 ? 1 : 2;
  const int count = sub_type == 0 ? 1 : sub_type == 3 ? 4 : 2;
  int32_t r = 0;
  for (int k = 0; k < count && r == 0; ++k) {
    const int x = sub_type == 1 ? 0 : k & 1, y = sub_type == 1 ? k : k >> 1;
    r = part(bx + x * bw, by + y * bh, bw, bh);
  }
  return r;
}

// coded_block_flag bits of a macroblock (CABAC contexts): luma 4x4 blocks by raster index, then the DC
// blocks, then chroma AC blocks by raster index.
constexpr int kCbfLumaDc = 16;
constexpr int kCbfChromaDc = 17;  // + component
constexpr int kCbfChromaAc = 19;  // + 4 * component + block

// What later macroblocks and the deblocking filter need of a decoded macroblock. Block arrays are in
// raster order of 4x4 blocks (index 4 * y + x).
struct mb_info {
  uint32_t slice_id;  // running number of the slice that decoded it; 0 = not decoded in this picture
  uint8_t kind;
  uint8_t qp;      // QPY, 0 for I_PCM (deblocking)
  uint8_t qpc[2];  // QPc of Cb and Cr
  uint8_t transform8x8;
  uint8_t cbp_word;  // luma pattern in bits 0-3, chroma pattern in bits 4-5
  uint8_t chroma_pred_mode;
  uint8_t deblock_idc;
  int8_t filter_offset_a;
  int8_t filter_offset_b;
  uint8_t reserved[2];
  uint32_t cbf;
  uint32_t nonzero_block_mask;  // luma 4x4 blocks with coefficients (a whole 8x8 for the 8x8 transform)
  uint8_t total_coeff[24];      // luma raster, then Cb and Cr 2x2 raster
  int8_t intra_modes[16];       // 2 (DC) for anything but intra NxN
  int8_t ref_idx[4];            // by 8x8 partition; -1 for intra
  int8_t ref_pic[4];            // frame store of the reference, -1 for intra (deblocking compares pictures)
  int16_t mv[16][2];
  uint8_t mvd[16][2];  // |mvd| clipped to 127, for CABAC contexts
};

// An unavailable neighbour (outside the picture or in another slice) has no record: its pointer is null,
// and each reader of a neighbour gives it the values of an unavailable macroblock (not intra, no
// reference, no coefficients, and the coded-block flags the residual's context asks for).
inline constexpr const mb_info* mb_unavailable_intra = nullptr;

}  // namespace ovx_h264d
