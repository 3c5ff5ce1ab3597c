// Intra prediction (H.264 8.3) of the macroblock being decoded, straight into the picture.
#include <algorithm>
#include <cstring>

#include "h264_common/scan_tables.h"
#include "h264_decoder/slice/slice_decoder.h"

namespace ovx_h264d {
namespace {

// Whether a 4x4 or 8x8 mode finds the neighbours it reads.
bool NxNModeAvailable(int mode, bool left, bool top, bool corner) {
  switch (mode) {
    case kNxNVertical:
    case kNxNDiagDownLeft:
    case kNxNVerticalLeft:
      return top;
    case kNxNHorizontal:
    case kNxNHorizontalUp:
      return left;
    case kNxNDc:
      return true;
    case kNxNDiagDownRight:
    case kNxNVerticalRight:
    case kNxNHorizontalDown:
      return left && top && corner;
    default:
      return false;
  }
}

}  // namespace

// Availability bits of the neighbours: A 1, B 2, C 4, D 8.
static int NeighbourAvail(const mb_info* a, const mb_info* b, const mb_info* c, const mb_info* d) {
  return (a != nullptr ? 1 : 0) | (b != nullptr ? 2 : 0) | (c != nullptr ? 4 : 0) | (d != nullptr ? 8 : 0);
}

// The availability word of a block at (bx, by) of the macroblock (1 left, 2 top, 8 top-left) from the
// macroblock's word: neighbours inside the macroblock are decoded before the block.
static int BlockEdgeAvail(int bx, int by, int avail_flags) {
  int word = (bx > 0 || (avail_flags & 1) ? 1 : 0) | (by > 0 || (avail_flags & 2) ? 2 : 0);
  bool corner;
  if (bx > 0 && by > 0) {
    corner = true;
  } else if (bx > 0) {
    corner = avail_flags & 2;
  } else if (by > 0) {
    corner = avail_flags & 1;
  } else {
    corner = avail_flags & 8;
  }
  return word | (corner ? 8 : 0);
}

// The word of 4x4 block `blk` (decoding order), with the top-right bit 4: above the macroblock's top row
// it is the neighbour's, inside it the block above right must come earlier in decoding order.
static int intra4x4_avail(int blk, int avail_flags) {
  const int bx = ovx_h264::kBlock4x4X[blk];
  const int by = ovx_h264::kBlock4x4Y[blk];
  bool top_right;
  if (by == 0) {
    top_right = bx < 3 ? (avail_flags & 2) : (avail_flags & 4);
  } else {
    top_right = bx < 3 && ovx_h264::kBlock4x4OfRaster[(by - 1) * 4 + bx + 1] < blk;
  }
  return BlockEdgeAvail(bx, by, avail_flags) | (top_right ? 4 : 0);
}

// The word of 8x8 block `blk8` (raster order): block 2 sees block 1 above right, block 3 nothing decoded.
static int intra8x8_avail(int blk8, int avail_flags) {
  const int bx = blk8 & 1;
  const int by = blk8 >> 1;
  const bool top_right = by == 0 ? (bx == 0 ? (avail_flags & 2) : (avail_flags & 4)) : bx == 0;
  return BlockEdgeAvail(bx, by, avail_flags) | (top_right ? 4 : 0);
}

int SliceDecoder::IntraAvailFlags() const {
  const int avail_flags = NeighbourAvail(nb_a_, nb_b_, nb_c_, nb_d_);
  return cur_pps->constrained_intra_pred && sh_->slice_type == SliceType::kP ? fix_intra_pred_avail(avail_flags)
                                                                             : avail_flags;
}

int SliceDecoder::fix_intra_pred_avail(int avail_flags) const {
  const mb_info* const nb[4] = {nb_a_, nb_b_, nb_c_, nb_d_};
  for (int i = 0; i < 4; ++i)
    if ((avail_flags >> i & 1) && !IsIntra(nb[i]->kind)) avail_flags &= ~(1 << i);
  return avail_flags;
}

bool SliceDecoder::Intra4x4(int blk, int mode) {
  const int bx = ovx_h264::kBlock4x4X[blk];
  const int by = ovx_h264::kBlock4x4Y[blk];
  const int word = intra4x4_avail(blk, IntraAvailFlags());
  const bool left = word & 1, top = word & 2, corner = word & 8;
  if (!NxNModeAvailable(mode, left, top, corner)) return false;
  const int stride = geo_.luma_stride;
  const int arg = mode == kNxNDc ? (left ? 1 : 0) | (top ? 2 : 0) : word & 4;
  dsp_fxns->intra4x4[mode](luma_ + by * 4 * stride + bx * 4, stride, arg);
  return true;
}

bool SliceDecoder::Intra8x8(int blk8, int mode) {
  const int bx = blk8 & 1;
  const int by = blk8 >> 1;
  const int word = intra8x8_avail(blk8, IntraAvailFlags());
  const bool left = word & 1, top = word & 2, corner = word & 8, top_right = word & 4;
  if (!NxNModeAvailable(mode, left, top, corner)) return false;
  const int slot = mode != kNxNDc ? mode
                   : left && top  ? kIntra8x8Dc
                   : left         ? kIntra8x8DcLeft
                   : top          ? kIntra8x8DcTop
                                  : kIntra8x8Dc128;
  const int stride = geo_.luma_stride;
  dsp_fxns->intra8x8[slot](luma_ + by * 8 * stride + bx * 8, corner ? 8 : 0, top_right ? 4 : 0, stride);
  return true;
}

// The kernel slot of a 16x16 or chroma mode (mode numbers of the respective syntax), or -1 when the mode
// needs samples that are not available. Both groups order their slots alike.
static int IntraSlot(int mode, bool left, bool top, bool corner, bool chroma) {
  static_assert(int{kIntra16DcTop} == kIntraChromaDcTop && int{kIntra16Dc128} == kIntraChromaDc128 &&
                int{kIntra16Plane} == kIntraChromaPlane);
  const int dc = chroma ? 0 : 2, hor = 1, ver = chroma ? 2 : 0;
  if (mode == dc) return left && top ? kIntra16Dc : left ? kIntra16DcLeft : top ? kIntra16DcTop : kIntra16Dc128;
  if (mode == hor) return left ? mode : -1;
  if (mode == ver) return top ? mode : -1;
  if (mode == 3) return left && top && corner ? kIntra16Plane : -1;
  return -1;
}

bool SliceDecoder::Intra16x16(int mode) {
  const int avail = IntraAvailFlags();
  const int slot = IntraSlot(mode, avail & 1, avail & 2, avail & 8, false);
  if (slot < 0) return false;
  dsp_fxns->intra16x16[slot](luma_, geo_.luma_stride);
  return true;
}

bool SliceDecoder::IntraChroma(int mode) {
  const int avail = IntraAvailFlags();
  const int slot = IntraSlot(mode, avail & 1, avail & 2, avail & 8, true);
  if (slot < 0) return false;
  dsp_fxns->intra_chroma[slot](chroma_[0], chroma_[1], geo_.chroma_stride);
  return true;
}

}  // namespace ovx_h264d
