#pragma once
// In-loop deblocking of one LCU right after it is reconstructed, inside the wavefront: the LCU filters its
// own vertical edges and its left edge, then its horizontal edges but those of its last 8 luma columns
// (last 2 chroma columns), which the next LCU filters once it has filtered the vertical edge between them.
// Two neighbour records carry across LCUs what that needs: one line above the LCU row (shared by the row
// workers; the wavefront order makes every access safe without a lock) and one column for the LCU to the
// left (one per row worker).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "h265_encoder/records/lcu_records.h"

namespace ovx_h265e {

// The luma edge filter of 8 lines: two 4-line segments with their strengths, the two sides' luma QPs, the
// sample distances across and along the edge, the slice's offsets and the protection of each side.
using DeblockLumaEdgeKernel = int32_t (*)(uint8_t* p0, uint8_t* q0, uint8_t bs0, uint8_t bs1, int8_t qp_p, int8_t qp_q,
                                          ptrdiff_t across, ptrdiff_t along, int32_t beta_offset_div2,
                                          int32_t tc_offset_div2, int8_t p_protected, int8_t q_protected);
int32_t DeblockLumaEdge_C(uint8_t* p0, uint8_t* q0, uint8_t bs0, uint8_t bs1, int8_t qp_p, int8_t qp_q,
                          ptrdiff_t across, ptrdiff_t along, int32_t beta_offset_div2, int32_t tc_offset_div2,
                          int8_t p_protected, int8_t q_protected);

// The chroma edge filter (strength 2 only) over `lines` lines of one plane.
void DeblockChromaEdge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines, int qp_p, int qp_q,
                       int chroma_qp_offset, int tc_offset_div2, bool p_protected, bool q_protected);

// The per-unit facts of the LCU the deblocking reads (256 entries each, z-order). Palette units count as
// intra (their samples are protected).
struct DeblockUnitMaps {
  const uint8_t* depth = nullptr;
  const uint8_t* part_mode = nullptr;
  const uint8_t* tu_depth = nullptr;
  const uint8_t* pred_mode = nullptr;  // 1 intra
  const uint8_t* cbf_luma = nullptr;   // bit t = cbf at transform depth t
  const int8_t* qp = nullptr;
  const uint8_t* palette = nullptr;
  const int8_t* ref_idx[2] = {};
  const MotionVector* mv[2] = {};
};

// A line of per-unit facts beside an LCU: the above-row record (one entry per 4-sample column of the coded
// picture width, plus the entry before the first) or the left record (16 unit rows).
class DeblockNeighbourLine {
 public:
  using allocator_type = std::pmr::polymorphic_allocator<>;
  explicit DeblockNeighbourLine(size_t entries, const allocator_type& alloc = {});

  // Entry i, for i from -1 to entries - 1.
  struct Entry {
    uint8_t pred_mode = 0;
    int8_t qp = 0;
    uint8_t cbf = 0;
    int8_t tu_depth = 0;
    uint8_t palette = 0;
    std::array<int8_t, 2> ref_idx = {-1, -1};
    std::array<MotionVector, 2> mv = {};
  };
  Entry& operator[](int i) { return entries_[static_cast<size_t>(i + 1)]; }
  const Entry& operator[](int i) const { return entries_[static_cast<size_t>(i + 1)]; }
  // The left record's horizontal-edge strengths of the left LCU's unit columns 14 and 15, two per unit row.
  std::array<uint8_t, 32> saved_bs = {};

 private:
  std::pmr::vector<Entry> entries_;
};

// Picture-wide facts of the deblocking.
struct DeblockPicture {
  std::array<uint8_t*, 3> plane = {};  // first sample of each component
  std::array<ptrdiff_t, 3> stride = {};
  int width8 = 0;  // coded width and height (multiples of 8)
  int height8 = 0;
  int lcu_cols = 0;
  bool disabled = false;  // slice_deblocking_filter_disabled_flag
  int beta_offset_div2 = 0;
  int tc_offset_div2 = 0;
  int cb_qp_offset = 0;
  int cr_qp_offset = 0;
  bool b_picture = false;  // B, BREF and GPB pictures
  // The pictures the reference indices name, compared for identity (null where none stands). Intra block
  // copy's entry names the current picture.
  std::array<const void*, 9> ref_list[2] = {};
  DeblockLumaEdgeKernel ver_edge = DeblockLumaEdge_C;
  DeblockLumaEdgeKernel hor_edge = DeblockLumaEdge_C;
};

// Edge and strength maps of one LCU: [direction][z], direction 0 the left side of unit z, 1 its top side.
using DeblockEdgeMap = std::array<std::array<uint8_t, kLcuUnits>, 2>;

void DeblockMarkEdges(DeblockEdgeMap& bs, DeblockEdgeMap& edge, const DeblockUnitMaps& maps, int lcu_pel_x,
                      int lcu_pel_y, int width8, int height8);
void DeblockBoundaryStrength(DeblockEdgeMap& bs, const DeblockEdgeMap& edge, const DeblockPicture& pic,
                             const DeblockUnitMaps& maps, const DeblockNeighbourLine& above,
                             const DeblockNeighbourLine& left, int lcu_x);

// Deblocks LCU (lcu_x, lcu_y) in the picture and refreshes both neighbour records (every field, for every
// LCU: what the next LCU and the row below compare against is always the coded result). Pieces whose
// strengths are both 0 are left alone, which is all a static area needs.
void DeblockLcu(const DeblockPicture& pic, int lcu_x, int lcu_y, const DeblockUnitMaps& maps,
                DeblockNeighbourLine& above, DeblockNeighbourLine& left);

// The maps of an analysed LCU, palette units given prediction mode intra.
struct DeblockMapStore {
  std::array<uint8_t, kLcuUnits> pred_mode = {};
  DeblockUnitMaps maps;
};
void DeblockMapsOf(DeblockMapStore& store, const LcuAnalysis& lcu, const CuData& data);

}  // namespace ovx_h265e
