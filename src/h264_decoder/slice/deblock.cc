// Deblocking of a completed picture (H.264 8.7) and border extension for motion compensation.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "h264_common/deblock_tables.h"
#include "h264_decoder/slice/slice_decoder.h"

namespace ovx_h264d {
namespace {

constexpr int kLumaBorder = 32;
constexpr int kChromaBorder = 16;

// tC0 by indexA and bS 0 to 4: -1 for bS 0 (segment not filtered), bS 4 repeats bS 3.
struct Tc0Table {
  int8_t v[52][5];
};
constexpr Tc0Table MakeTc0Table() {
  Tc0Table t{};
  for (int i = 0; i < 52; ++i) {
    t.v[i][0] = -1;
    for (int bs = 1; bs <= 4; ++bs) t.v[i][bs] = static_cast<int8_t>(ovx_h264::kDeblockTc0[i][bs < 4 ? bs - 1 : 2]);
  }
  return t;
}
constexpr Tc0Table kTc0 = MakeTc0Table();

// indexA / indexB = Clip3(0, 51, qPav + offset) for qPav + offset in -12..63, as a lookup.
struct ClipTable {
  uint8_t v[76];
};
constexpr ClipTable MakeClipTable() {
  ClipTable t{};
  for (int i = 0; i < 76; ++i) t.v[i] = static_cast<uint8_t>(i < 12 ? 0 : i - 12 > 51 ? 51 : i - 12);
  return t;
}
constexpr ClipTable kClip51 = MakeClipTable();
inline int Index(int qp_av, int offset) { return kClip51.v[qp_av + offset + 12]; }

// Edge strengths are kept as one word per edge, segment s in byte s, so that an edge with nothing to
// filter is a zero word. Block masks use bit 4y+x for the 4x4 block (x, y).
struct SpreadTable {
  uint32_t v[16];
};
constexpr SpreadTable MakeSpreadTable() {
  SpreadTable t{};
  for (uint32_t n = 0; n < 16; ++n) t.v[n] = (n & 1) | ((n & 2) << 7) | ((n & 4) << 14) | ((n & 8) << 21);
  return t;
}
constexpr SpreadTable kSpread = MakeSpreadTable();
// A nibble as four bytes of 0 or 1, bit s in byte s.
inline uint32_t Spread(uint32_t nibble) { return kSpread.v[nibble]; }
// The four blocks of column x of a block mask, top to bottom, as a nibble: the multiply moves bits 0, 4,
// 8 and 12 to 12, 13, 14 and 15 without any two partial products meeting.
constexpr uint32_t Column(uint32_t mask, int x) { return ((((mask >> x) & 0x1111u) * 0x1248u) >> 12) & 15u; }
constexpr uint32_t Row(uint32_t mask, int y) { return (mask >> (4 * y)) & 15; }
// Strength word from the blocks with coefficients (bS 2) and those whose motion differs (bS 1).
inline uint32_t EdgeWord(uint32_t coded, uint32_t moved) { return 2 * Spread(coded) + Spread(moved & ~coded); }

inline bool OneMotion(uint8_t kind) { return kind == kMbPSkip || kind == kMbP16x16; }
inline int Part8(int blk) { return ((blk >> 3) << 1) | ((blk & 3) >> 1); }

// Different reference pictures (not indices: two indices may name one picture), or a vector component
// apart by four quarter samples or more.
inline bool MotionDiffers(const mb_info& p, int pblk, const mb_info& q, int qblk) {
  if (p.ref_pic[Part8(pblk)] != q.ref_pic[Part8(qblk)]) return true;
  return static_cast<unsigned>(p.mv[pblk][0] - q.mv[qblk][0] + 3) > 6u ||
         static_cast<unsigned>(p.mv[pblk][1] - q.mv[qblk][1] + 3) > 6u;
}

// Strength words of one macroblock: [direction][edge], direction 0 for the vertical edges.
struct MbStrengths {
  uint32_t w[2][4];
};

// The four edge words of one direction (0: the vertical edges, against the block to the left; 1: the
// horizontal edges, against the block above), `p` the neighbouring macroblock across edge 0 if it exists.
template <int Dir>
void EdgeStrengths(const mb_info& q, const mb_info* p, uint32_t (&w)[4]) {
  if (IsIntra(q.kind)) {
    w[0] = p != nullptr ? 0x04040404u : 0u;
    w[1] = w[2] = w[3] = 0x03030303u;
    return;
  }
  const uint32_t nz = q.nonzero_block_mask & 0xffffu;
  const bool one_motion = OneMotion(q.kind);
  // Internal edges: a block with coefficients on either side, or differing motion inside the macroblock.
  if (one_motion && nz == 0) {
    w[1] = w[2] = w[3] = 0;
  } else {
    const uint32_t coded = Dir == 0 ? nz | (nz << 1) : nz | (nz << 4);
    uint32_t moved = 0;
    if (!one_motion) {
      for (int b = 1; b < 16; ++b) {
        if (Dir == 0 ? (b & 3) != 0 && MotionDiffers(q, b - 1, q, b) : b >= 4 && MotionDiffers(q, b - 4, q, b))
          moved |= 1u << b;
      }
    }
    for (int e = 1; e < 4; ++e)
      w[e] = Dir == 0 ? EdgeWord(Column(coded, e), Column(moved, e)) : EdgeWord(Row(coded, e), Row(moved, e));
  }
  // The macroblock edge.
  if (p == nullptr) {
    w[0] = 0;
    return;
  }
  if (IsIntra(p->kind)) {
    w[0] = 0x04040404u;
    return;
  }
  const uint32_t pnz = p->nonzero_block_mask & 0xffffu;
  const uint32_t coded = Dir == 0 ? Column(nz, 0) | Column(pnz, 3) : Row(nz, 0) | Row(pnz, 3);
  uint32_t moved = 0;
  if (coded != 15) {
    if (one_motion && OneMotion(p->kind)) {
      moved = MotionDiffers(*p, Dir == 0 ? 3 : 12, q, 0) ? 15u : 0u;
    } else {
      for (int i = 0; i < 4; ++i) {
        const int qblk = Dir == 0 ? 4 * i : i;
        if (MotionDiffers(*p, Dir == 0 ? qblk + 3 : qblk + 12, q, qblk)) moved |= 1u << i;
      }
    }
  }
  w[0] = EdgeWord(coded, moved);
}
void get_bs_ver(const mb_info& q, const mb_info* left, uint32_t (&w)[4]) { EdgeStrengths<0>(q, left, w); }
void get_bs_hor(const mb_info& q, const mb_info* top, uint32_t (&w)[4]) { EdgeStrengths<1>(q, top, w); }

void ComputeStrengths(const mb_info& q, const mb_info* left, const mb_info* top, MbStrengths& out) {
  get_bs_ver(q, left, out.w[0]);
  get_bs_hor(q, top, out.w[1]);
}

// The common case of still or uniformly moving areas: a macroblock of one motion without coefficients
// whose neighbours are the same, so every strength is 0.
bool NothingToFilter(const mb_info& q, const mb_info* left, const mb_info* top) {
  if (!OneMotion(q.kind) || (q.nonzero_block_mask & 0xffffu) != 0) return false;
  auto still = [&](const mb_info* p, int pblk, uint32_t p_edge_blocks) {
    return p == nullptr ||
           (OneMotion(p->kind) && (p->nonzero_block_mask & p_edge_blocks) == 0 && !MotionDiffers(*p, pblk, q, 0));
  };
  return still(left, 3, 0x8888u) && still(top, 12, 0xf000u);
}

// Side borders of lines [first, last) of a plane: each line's outermost samples repeated.
void PadSides(uint8_t* origin, int stride, int width, int first, int last, int border) {
  for (int y = first; y < last; ++y) {
    uint8_t* row = origin + y * stride;
    std::memset(row - border, row[0], static_cast<size_t>(border));
    std::memset(row + width, row[width - 1], static_cast<size_t>(border));
  }
}

// `rows` rows from `dst` on, one stride apart, each a copy of the `bytes` bytes at `src_row`.
void copy_border_rows(const uint8_t* src_row, uint8_t* dst, int rows, int stride, size_t bytes) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + y * stride, src_row, bytes);
}

// The rows above and below a plane, copies of its first and last padded lines.
void PadTopBottom(uint8_t* origin, int stride, int width, int height, int border) {
  uint8_t* first = origin - border;
  uint8_t* last = origin + (height - 1) * stride - border;
  const size_t row = static_cast<size_t>(width) + 2 * static_cast<size_t>(border);
  copy_border_rows(first, first - border * stride, border, stride, row);
  copy_border_rows(last, last + stride, border, stride, row);
}

}  // namespace

void SliceDecoder::deblock_mb(int addr, int mb_x, int mb_y) {
  const mb_info& q = mbs_[addr];
  if (q.deblock_idc == 1) return;
  const int w = geo_.width_mbs;
  const mb_info* left = mb_x > 0 ? &mbs_[addr - 1] : nullptr;
  const mb_info* top = mb_y > 0 ? &mbs_[addr - w] : nullptr;
  if (q.deblock_idc == 2) {
    if (left != nullptr && left->slice_id != q.slice_id) left = nullptr;
    if (top != nullptr && top->slice_id != q.slice_id) top = nullptr;
  }
  if (NothingToFilter(q, left, top)) return;
  MbStrengths bs;
  ComputeStrengths(q, left, top, bs);
  // Edges with something to filter, bit 4 * direction + edge; the odd internal edges of an 8x8 transform
  // are no transform block edges.
  uint32_t edges = 0;
  for (int i = 0; i < 8; ++i) edges |= static_cast<uint32_t>(bs.w[i >> 2][i & 3] != 0) << i;
  if (q.transform8x8) edges &= 0x55u;
  if (edges == 0) return;
  const int ls = geo_.luma_stride, cs = geo_.chroma_stride;
  uint8_t* luma = picture_->luma + mb_y * 16 * ls + mb_x * 16;
  uint8_t* chroma[2] = {picture_->cb + mb_y * 8 * cs + mb_x * 8, picture_->cr + mb_y * 8 * cs + mb_x * 8};
  const int offset_a = q.filter_offset_a, offset_b = q.filter_offset_b;
  // Thresholds and the bS-indexed tc0 row for an average QP. Internal edges all use the macroblock's
  // own QPs, so theirs are looked up once.
  struct Thresholds {
    int alpha, beta;
    const int8_t* tc0;  // by bS
  };
  auto thresholds = [&](int qp_av) {
    const int index_a = Index(qp_av, offset_a);
    return Thresholds{ovx_h264::kDeblockAlpha[index_a], ovx_h264::kDeblockBeta[Index(qp_av, offset_b)],
                      kTc0.v[index_a]};
  };
  const Thresholds inner_luma = thresholds(q.qp);
  const Thresholds inner_chroma[2] = {thresholds(q.qpc[0]), thresholds(q.qpc[1])};
  for (int dir = 0; dir < 2; ++dir) {
    const mb_info* p = dir == 0 ? left : top;
    const DeblockFn luma_normal = dir == 0 ? dsp_fxns->deblock.luma_ver : dsp_fxns->deblock.luma_hor;
    const DeblockFn chroma_normal = dir == 0 ? dsp_fxns->deblock.chroma_ver : dsp_fxns->deblock.chroma_hor;
    for (uint32_t left_edges = (edges >> (4 * dir)) & 15u; left_edges != 0; left_edges &= left_edges - 1) {
      const int e = std::countr_zero(left_edges);
      const uint32_t word = bs.w[dir][e];
      // Internal edges take the macroblock's own QPs; the macroblock edge averages with the neighbour.
      const Thresholds luma_t = e == 0 ? thresholds((p->qp + q.qp + 1) >> 1) : inner_luma;
      const int s0 = word & 0xff, s1 = (word >> 8) & 0xff, s2 = (word >> 16) & 0xff, s3 = word >> 24;
      const bool strong = s0 == 4;
      if (luma_t.alpha != 0 && luma_t.beta != 0) {
        uint8_t* pix = dir == 0 ? luma + 4 * e : luma + 4 * e * ls;
        if (strong) {
          (dir == 0 ? dsp_fxns->deblock.luma_intra_ver : dsp_fxns->deblock.luma_intra_hor)(pix, ls, luma_t.alpha,
                                                                                           luma_t.beta);
        } else {
          const int8_t tc0[4] = {luma_t.tc0[s0], luma_t.tc0[s1], luma_t.tc0[s2], luma_t.tc0[s3]};
          luma_normal(pix, ls, luma_t.alpha, luma_t.beta, tc0);
        }
      }
      if (e & 1) continue;
      const int coffset = dir == 0 ? 2 * e : 2 * e * cs;
      for (int comp = 0; comp < 2; ++comp) {
        const Thresholds t = e == 0 ? thresholds((p->qpc[comp] + q.qpc[comp] + 1) >> 1) : inner_chroma[comp];
        if (t.alpha == 0 || t.beta == 0) continue;
        uint8_t* cpix = chroma[comp] + coffset;
        if (strong) {
          (dir == 0 ? dsp_fxns->deblock.chroma_intra_ver : dsp_fxns->deblock.chroma_intra_hor)(cpix, cs, t.alpha,
                                                                                               t.beta);
        } else {
          const int8_t ctc[4] = {t.tc0[s0], t.tc0[s1], t.tc0[s2], t.tc0[s3]};
          chroma_normal(cpix, cs, t.alpha, t.beta, ctc);
        }
      }
    }
  }
}

void SliceDecoder::DeblockRows(int rows) {
  for (; deblocked_rows_ < rows; ++deblocked_rows_) {
    const int y = deblocked_rows_;
    for (int x = 0, addr = y * geo_.width_mbs; x < geo_.width_mbs; ++x, ++addr) deblock_mb(addr, x, y);
    // Lines that no later filtering changes: the next row's top edge still changes this row's last three
    // luma lines (and chroma's last two), so the borders trail by half a row.
    const int last = y + 1 == geo_.height_mbs ? 16 * (y + 1) : 16 * y + 8;
    PadSides(picture_->luma, geo_.luma_stride, geo_.width_mbs * 16, padded_lines_, last, kLumaBorder);
    PadSides(picture_->cb, geo_.chroma_stride, geo_.width_mbs * 8, padded_lines_ / 2, last / 2, kChromaBorder);
    PadSides(picture_->cr, geo_.chroma_stride, geo_.width_mbs * 8, padded_lines_ / 2, last / 2, kChromaBorder);
    padded_lines_ = last;
  }
}

void SliceDecoder::deblock_pictrure() {
  DeblockRows(geo_.height_mbs);
  PadTopBottom(picture_->luma, geo_.luma_stride, geo_.width_mbs * 16, geo_.height_mbs * 16, kLumaBorder);
  PadTopBottom(picture_->cb, geo_.chroma_stride, geo_.width_mbs * 8, geo_.height_mbs * 8, kChromaBorder);
  PadTopBottom(picture_->cr, geo_.chroma_stride, geo_.width_mbs * 8, geo_.height_mbs * 8, kChromaBorder);
}

}  // namespace ovx_h264d
