#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "h265_decoder/params/pps.h"
#include "h265_decoder/params/scaling_factors.h"
#include "h265_decoder/picture/frame.h"
#include "h265_decoder/slice/slice_header.h"

namespace ovx_h265d {

enum class PredMode : uint8_t { kNone = 0, kIntra = 1, kInter = 2 };

enum CuCountBase : uint8_t {
  kCuCountIntraNxN = 0,
  kCuCountIntra = 1,
  kCuCountPcmNxN = 5,
  kCuCountPcm = 6,
  kCuCountInter = 10,
  kCuCountSkipOrPalette = 14,
  kCuCountKinds = 18,
};

// What later blocks, the loop filters and the next pictures need to know about each 4x4 luma block.
// Eight bytes, so that a block's records are set with whole-word stores.
struct BlockInfo {
  PredMode pred_mode = PredMode::kNone;
  // IntraPredModeY; DC for everything that is not intra, and for PCM and palette units, which are
  // intra but give DC to the mode candidates of their neighbours.
  uint8_t intra_mode = 1;
  int8_t qp_y = 0;
  // The entries of the coding tree depth and skip flag maps, by 4x4 block: cqtDepth and cu_skip_flag
  // of the coding unit, for the contexts of split_cu_flag and cu_skip_flag.
  uint8_t CtDepthMap = 0;
  uint8_t SkipFlagMap = 0;
  uint8_t no_filter = 0;   // cu_transquant_bypass, or PCM with pcm_loop_filter_disabled_flag
  uint8_t coded_luma = 0;  // the luma transform block holding it has coefficients (in a CTU's last column and row)
  uint8_t palette = 0;     // palette coded: deblocking leaves its samples alone
};
static_assert(sizeof(BlockInfo) == 8);

// Motion of one 4x4 block: a vector and a reference index per list (-1 when the list is unused). Only
// inter blocks' records are read: under intra blocks they hold whatever was there before.
struct Mv {
  int16_t x = 0;
  int16_t y = 0;
  friend bool operator==(const Mv&, const Mv&) = default;
};
struct H265D_PU_MOTION {
  std::array<Mv, 2> mv{};
  std::array<int8_t, 2> ref_idx{-1, -1};
  std::array<int8_t, 2> ref_pic{-1, -1};  // the picture each index names, for the deblocking strength
  bool Uses(int list) const { return ref_idx[list] >= 0; }
};

// Sample adaptive offset parameters of one CTB (H.265 7.4.9.3).
struct SaoParams {
  std::array<uint8_t, 3> type_idx{};  // 0 off, 1 band, 2 edge
  std::array<uint8_t, 3> band_position{};
  std::array<uint8_t, 3> eo_class{};
  std::array<std::array<int8_t, 4>, 3> offset{};  // SaoOffsetVal[1..4]
};

// The slice-level facts that the loop filters look up per CTB.
struct CtbSliceInfo {
  int32_t slice_addr_rs = -1;  // SliceAddrRs, -1 while the CTB is not decoded
  uint16_t slice_index = 0;    // which slice header of the picture
  uint8_t sao_luma = 0;
  uint8_t sao_chroma = 0;
  uint8_t deblocking_disabled = 0;
  uint8_t loop_filter_across_slices = 0;
  int8_t beta_offset = 0;
  int8_t tc_offset = 0;
  // Set when the CTB's block edges have been marked for deblocking (never where its deblocking is off):
  // then the masks say which units of its right column (by row) and of its bottom row (by column) are
  // intra, and which lie in transform blocks with luma coefficients, for the edges of the CTBs right of
  // and below it.
  uint16_t right_intra = 0;
  uint16_t right_coded = 0;
  uint16_t bottom_intra = 0;
  uint16_t bottom_coded = 0;
  uint32_t sides_marked = 0;  // 32 bits: the record has no padding, so it compares as bytes
};

// The beta and tC offsets of a slice's deblocking (slice_beta_offset_div2 and slice_tc_offset_div2, doubled).
struct DeblockOffsets {
  int8_t beta = 0;
  int8_t tc = 0;
};

// Edge marks for the deblocking filter, one per 4x4 block for its left and its top edge.
enum EdgeMark : uint8_t { kEdgeNone = 0, kEdgePu = 1, kEdgeTu = 2 };

// A reference picture as one slice's lists name it.
struct RefPicInfo {
  int32_t poc = 0;
  bool long_term = false;
  int8_t id = -1;  // decoded picture buffer slot, for telling pictures apart
};

struct SliceRefs {
  std::array<std::array<RefPicInfo, kMaxRefIdx>, 2> list{};
  std::array<int, 2> count{};
};

// The motion that later pictures read of a decoded one, for their temporal vectors: one record per
// 16x16 luma block, taken from the 4x4 block at its top-left corner (temporal prediction reads
// nothing else). The references are kept by picture order count, as the slice that coded the block
// named them.
struct ColMotion {
  std::array<Mv, 2> mv{};
  std::array<int32_t, 2> poc{};
  std::array<uint8_t, 2> pred_flag{};  // both 0 for a block that is not inter coded
  std::array<uint8_t, 2> long_term{};
};
static_assert(sizeof(ColMotion) == 20);

// The collocated motion of one picture, in raster order of its 16x16 blocks.
struct H265D_COL_MOTION {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  H265D_COL_MOTION() = default;
  explicit H265D_COL_MOTION(const allocator_type& alloc) : units(alloc) {}

  std::pmr::vector<ColMotion> units;
  int width16 = 0;   // (pic_width_in_luma_samples + 15) >> 4
  int height16 = 0;  // likewise for the height
  int32_t poc = 0;   // of the picture the field belongs to

  // Lays the field out for a width x height picture with no inter block in it.
  void Reset(int width, int height, int32_t picture_poc);
  // Takes memory for pictures of up to `max_width` x `max_height` luma samples.
  void Reserve(int max_width, int max_height);
  const ColMotion* At(int x, int y) const {
    const int ux = x >> 4;
    const int uy = y >> 4;
    if (x < 0 || y < 0 || ux >= width16 || uy >= height16) return nullptr;
    return &units[static_cast<size_t>(uy) * static_cast<size_t>(width16) + static_cast<size_t>(ux)];
  }
};

// The geometry of one picture: its active parameter sets, copied when its first slice activates them so
// that a set received while the picture is decoded cannot change them, and the tables derived from them.
struct H265D_PIC_GEOMETRY {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  H265D_PIC_GEOMETRY() = default;
  explicit H265D_PIC_GEOMETRY(const allocator_type& alloc) : tiles(alloc), min_tb_addr_zs(alloc) {}

  H265D_SPS sps;
  H265D_PPS pps;
  TileTables tiles;
  ScalingFactors scaling;
  std::pmr::vector<int32_t> min_tb_addr_zs;  // H.265 (6-10), by 4x4 luma block in raster order
  int width4 = 0;                            // picture width in 4x4 blocks
  int height4 = 0;
};

// Everything that the decoding of one picture builds besides its samples and its collocated motion.
// One record serves every picture in turn: nothing reads it once its picture is finished.
struct PictureState {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  PictureState() = default;
  explicit PictureState(const allocator_type& alloc)
      : blocks(alloc),
        motion(alloc),
        edge_ver(alloc),
        edge_hor(alloc),
        SaoParamMap(alloc),
        ctb(alloc),
        ctb_decoded(alloc) {}

  std::pmr::vector<BlockInfo> blocks;  // width4 * height4
  std::pmr::vector<H265D_PU_MOTION> motion;
  std::pmr::vector<uint8_t> edge_ver;
  std::pmr::vector<uint8_t> edge_hor;
  std::pmr::vector<SaoParams> SaoParamMap;  // per CTB in raster order
  std::pmr::vector<CtbSliceInfo> ctb;
  std::pmr::vector<uint8_t> ctb_decoded;
  int32_t poc = 0;
  // Coding units by kind and size: intra 8x8 NxN (4 each), intra 8 to 64, PCM NxN (always 0), PCM 8 to 64,
  // inter 8 to 64, skip or palette 8 to 64.
  std::array<uint32_t, kCuCountKinds> cu_count{};
  // Width and height in 4x4 blocks and in luma samples that `blocks` and `motion` were cleared for.
  std::array<int, 4> block_layout{};
  bool clear_blocks = true;  // set by Resize when the layout changed

  // The picture-wide maps that constrained intra prediction and the loop filters read, as views of the
  // records that keep them together: by 4x4 luma unit (raster index) or by CTB (raster address).
  // IntraPredModeY of the unit (DC for PCM and palette units), 255 where it is not intra coded.
  uint8_t IntraModeMap(size_t unit) const {
    return blocks[unit].pred_mode == PredMode::kIntra ? blocks[unit].intra_mode : uint8_t{255};
  }
  // Whether the loop filters keep the unit's samples as reconstructed: it lies in a lossless coding unit
  // (cu_transquant_bypass_flag), or in a PCM one with pcm_loop_filter_disabled_flag.
  bool PcmBypassMap(size_t unit) const { return blocks[unit].no_filter != 0; }
  // Whether the unit lies in a palette-coded unit, whose samples deblocking keeps too.
  bool PaletteMap(size_t unit) const { return blocks[unit].palette != 0; }
  // SliceAddrRs of the slice holding the CTB, -1 while it is not decoded.
  int32_t CtbSliceAddrMap(size_t rs) const { return ctb[rs].slice_addr_rs; }
  // slice_loop_filter_across_slices_enabled_flag of that slice.
  bool CtbFilterAcrossSlicesMap(size_t rs) const { return ctb[rs].loop_filter_across_slices != 0; }
  DeblockOffsets DeblockOffsetMap(size_t rs) const { return {ctb[rs].beta_offset, ctb[rs].tc_offset}; }

  // Sizes the arrays for the picture of `a` and clears them: Resize, then every part of ClearPart.
  void Reset(const H265D_PIC_GEOMETRY& a);
  void Resize(const H265D_PIC_GEOMETRY& a);
  // Clears part `part` of `parts` of every array; the parts may be cleared on different threads.
  // The coding units of a picture rewrite `blocks` and `motion` inside it, and nothing writes them
  // outside it, so those two are cleared only when the layout differs from the last picture's; the CTBs
  // that a picture leaves undecoded are cleared when it ends (ClearUndecoded).
  void ClearPart(size_t part, size_t parts);
  // Clears `blocks` and `motion` of every CTB that is not marked decoded, for an abandoned picture.
  void ClearUndecoded(const H265D_PIC_GEOMETRY& a);
  // Sizes every array for pictures of up to `max_width` x `max_height` luma samples, so that Reset
  // does not allocate for them.
  void Reserve(int max_width, int max_height);
};

// MinTbAddrZs (6-10) of the 4x4 luma block holding luma position (x, y) inside the picture.
inline int32_t GetMinTbAddrZs(const H265D_PIC_GEOMETRY& a, int x, int y) {
  return a.min_tb_addr_zs[static_cast<size_t>(y >> 2) * a.width4 + static_cast<size_t>(x >> 2)];
}

// 6.4.1: whether the block at (x_n, y_n) is available to the one at (x_cur, y_cur): inside the picture,
// before it in z-scan order, and in the same slice and tile. Luma sample positions.
inline bool NeighbourAvailable(const H265D_PIC_GEOMETRY& a, const PictureState& pic, int x_cur, int y_cur, int x_n,
                               int y_n) {
  if (x_n < 0 || y_n < 0 || x_n >= static_cast<int>(a.sps.pic_width_in_luma_samples) ||
      y_n >= static_cast<int>(a.sps.pic_height_in_luma_samples))
    return false;
  if (GetMinTbAddrZs(a, x_n, y_n) > GetMinTbAddrZs(a, x_cur, y_cur)) return false;
  const int log2_ctb = static_cast<int>(a.sps.log2_ctb_size);
  const int w_ctb = static_cast<int>(a.sps.pic_width_in_ctbs);
  const int ctb_n = (y_n >> log2_ctb) * w_ctb + (x_n >> log2_ctb);
  const int ctb_c = (y_cur >> log2_ctb) * w_ctb + (x_cur >> log2_ctb);
  if (ctb_n == ctb_c) return true;
  if (pic.ctb[static_cast<size_t>(ctb_n)].slice_addr_rs != pic.ctb[static_cast<size_t>(ctb_c)].slice_addr_rs)
    return false;
  const auto& t = a.tiles;
  return t.tile_id[static_cast<size_t>(t.ctb_addr_rs_to_ts[static_cast<size_t>(ctb_n)])] ==
         t.tile_id[static_cast<size_t>(t.ctb_addr_rs_to_ts[static_cast<size_t>(ctb_c)])];
}

// Builds the z-scan order table of the active sets (6.5.2) for 4x4 blocks.
void BuildZscanTable(H265D_PIC_GEOMETRY& a);

}  // namespace ovx_h265d
