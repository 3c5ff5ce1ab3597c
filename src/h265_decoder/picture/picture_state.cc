#include "h265_decoder/picture/picture_state.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace ovx_h265d {
namespace {

// Fills [first, first + count) with `value`: one element is written, then copied in growing pieces of at
// most a few kilobytes, so that the copies read from the cache. Several times faster than filling element
// by element for the odd-sized records here.
template <typename T>
void FillRecords(T* first, size_t count, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (count == 0) return;
  first[0] = value;
  constexpr size_t kPiece = std::max<size_t>(1, 4096 / sizeof(T));
  size_t done = 1;
  while (done < count) {
    const size_t n = std::min({done, count - done, kPiece});
    std::memcpy(first + done, first, n * sizeof(T));
    done += n;
  }
}

}  // namespace

void PictureState::Reset(const H265D_PIC_GEOMETRY& a) {
  Resize(a);
  ClearPart(0, 1);
}

void PictureState::Resize(const H265D_PIC_GEOMETRY& a) {
  const size_t blocks4 = static_cast<size_t>(a.width4) * static_cast<size_t>(a.height4);
  const size_t ctbs = static_cast<size_t>(a.sps.pic_width_in_ctbs) * a.sps.pic_height_in_ctbs;
  blocks.resize(blocks4);
  motion.resize(blocks4);
  // Each CTU replaces its own edge marks where it is filtered.
  edge_ver.resize(blocks4);
  edge_hor.resize(blocks4);
  SaoParamMap.resize(ctbs);
  ctb.resize(ctbs);
  ctb_decoded.resize(ctbs);
  cu_count.fill(0);
  const std::array<int, 4> layout = {a.width4, a.height4, static_cast<int>(a.sps.pic_width_in_luma_samples),
                                     static_cast<int>(a.sps.pic_height_in_luma_samples)};
  clear_blocks = layout != block_layout;
  block_layout = layout;
}

void PictureState::ClearPart(size_t part, size_t parts) {
  const auto clear = [&](auto& v, const auto& value) {
    const size_t begin = v.size() * part / parts;
    const size_t end = v.size() * (part + 1) / parts;
    FillRecords(v.data() + begin, end - begin, value);
  };
  if (clear_blocks) {
    clear(blocks, BlockInfo{});
    clear(motion, H265D_PU_MOTION{});
  }
  clear(SaoParamMap, SaoParams{});
  clear(ctb, CtbSliceInfo{});
  clear(ctb_decoded, uint8_t{0});
}

void PictureState::ClearUndecoded(const H265D_PIC_GEOMETRY& a) {
  const size_t w_ctb = a.sps.pic_width_in_ctbs;
  const int ctb4 = 1 << (a.sps.log2_ctb_size - 2);
  const size_t width4 = static_cast<size_t>(a.width4);
  for (size_t rs = 0; rs < ctb_decoded.size(); ++rs) {
    if (ctb_decoded[rs]) continue;
    const size_t x4 = rs % w_ctb * static_cast<size_t>(ctb4);
    const size_t y4 = rs / w_ctb * static_cast<size_t>(ctb4);
    for (size_t y = y4; y < y4 + static_cast<size_t>(ctb4); ++y) {
      FillRecords(blocks.data() + y * width4 + x4, static_cast<size_t>(ctb4), BlockInfo{});
      FillRecords(motion.data() + y * width4 + x4, static_cast<size_t>(ctb4), H265D_PU_MOTION{});
    }
  }
}

void PictureState::Reserve(int max_width, int max_height) {
  // 4x4 blocks of the largest picture, and its CTBs at the smallest CTB size.
  const size_t blocks4 = static_cast<size_t>((max_width + 3) / 4) * static_cast<size_t>((max_height + 3) / 4);
  const size_t ctbs = static_cast<size_t>((max_width + 15) / 16) * static_cast<size_t>((max_height + 15) / 16);
  blocks.reserve(blocks4);
  motion.reserve(blocks4);
  edge_ver.reserve(blocks4);
  edge_hor.reserve(blocks4);
  SaoParamMap.reserve(ctbs);
  ctb.reserve(ctbs);
  ctb_decoded.reserve(ctbs);
}

void H265D_COL_MOTION::Reset(int width, int height, int32_t picture_poc) {
  width16 = (width + 15) >> 4;
  height16 = (height + 15) >> 4;
  poc = picture_poc;
  units.assign(static_cast<size_t>(width16) * static_cast<size_t>(height16), ColMotion{});
}

void H265D_COL_MOTION::Reserve(int max_width, int max_height) {
  units.reserve(static_cast<size_t>((max_width + 15) >> 4) * static_cast<size_t>((max_height + 15) >> 4));
}

void BuildZscanTable(H265D_PIC_GEOMETRY& a) {
  const H265D_SPS& s = a.sps;
  const int log2_ctb = static_cast<int>(s.log2_ctb_size);
  a.width4 = static_cast<int>(s.pic_width_in_ctbs) << (log2_ctb - 2);
  a.height4 = static_cast<int>(s.pic_height_in_ctbs) << (log2_ctb - 2);
  a.min_tb_addr_zs.assign(static_cast<size_t>(a.width4) * static_cast<size_t>(a.height4), 0);
  const int shift = log2_ctb - 2;
  // The z-order of a 4x4 block inside its CTB interleaves the bits of its column (even bits) and row (odd
  // bits): `spread` holds a position's bits moved to the even places.
  const int per_ctb = 1 << shift;
  std::array<int, 16> spread{};
  for (int v = 0; v < per_ctb; ++v)
    for (int i = 0; i < shift; ++i) spread[static_cast<size_t>(v)] |= ((v >> i) & 1) << (2 * i);
  for (int y = 0; y < a.height4; ++y) {
    const int row_part = 2 * spread[static_cast<size_t>(y & (per_ctb - 1))];
    const int ctb_row = (y >> shift) * static_cast<int>(s.pic_width_in_ctbs);
    int32_t* out = a.min_tb_addr_zs.data() + static_cast<size_t>(y) * a.width4;
    for (int x = 0; x < a.width4; ++x) {
      const int addr = a.tiles.ctb_addr_rs_to_ts[static_cast<size_t>(ctb_row) + static_cast<size_t>(x >> shift)]
                       << (shift * 2);
      out[x] = addr + row_part + spread[static_cast<size_t>(x & (per_ctb - 1))];
    }
  }
}

}  // namespace ovx_h265d
