#include "h265_decoder/picture/picture_state.h"

#include <algorithm>

namespace ovx_h265d {

void PictureState::Reset(const ActiveSets& a) {
  const size_t blocks4 = static_cast<size_t>(a.width4) * static_cast<size_t>(a.height4);
  const size_t ctbs = static_cast<size_t>(a.sps.pic_width_in_ctbs) * a.sps.pic_height_in_ctbs;
  blocks.assign(blocks4, BlockInfo{});
  motion.assign(blocks4, MvField{});
  edge_ver.assign(blocks4, kEdgeNone);
  edge_hor.assign(blocks4, kEdgeNone);
  sao.assign(ctbs, SaoParams{});
  ctb.assign(ctbs, CtbSliceInfo{});
  ctb_decoded.assign(ctbs, 0);
  slice_refs.clear();
  cu_count.fill(0);
}

void BuildZscanTable(ActiveSets& a) {
  const Sps& s = a.sps;
  const int log2_ctb = static_cast<int>(s.log2_ctb_size);
  a.width4 = static_cast<int>(s.pic_width_in_ctbs) << (log2_ctb - 2);
  a.height4 = static_cast<int>(s.pic_height_in_ctbs) << (log2_ctb - 2);
  a.min_tb_addr_zs.assign(static_cast<size_t>(a.width4) * static_cast<size_t>(a.height4), 0);
  const int shift = log2_ctb - 2;
  for (int y = 0; y < a.height4; ++y) {
    for (int x = 0; x < a.width4; ++x) {
      const int ctb_rs = (y >> shift) * static_cast<int>(s.pic_width_in_ctbs) + (x >> shift);
      int addr = a.tiles.ctb_addr_rs_to_ts[static_cast<size_t>(ctb_rs)] << (shift * 2);
      int m = 0;
      for (int i = 0; i < shift; ++i) {
        const int bit = 1 << i;
        m += ((bit & x) ? bit * bit : 0) + ((bit & y) ? 2 * bit * bit : 0);
      }
      a.min_tb_addr_zs[static_cast<size_t>(y) * a.width4 + x] = addr + m;
    }
  }
}

}  // namespace ovx_h265d
