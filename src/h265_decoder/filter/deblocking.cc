#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "h265_common/filter_tables.h"
#include "h265_common/qp_tables.h"
#include "h265_decoder/filter/loop_filters.h"

namespace ovx_h265d {
namespace {

static_assert(sizeof(H265D_PU_MOTION) == 12, "motion fields compare as bytes: no padding");

// beta and tC by an index the luma QPs and offsets (all int8) can form, from -256 to 256, the clipping
// into the standard's tables built in.
constexpr int kPaddedBase = 256;
template <size_t N>
constexpr std::array<uint8_t, 2 * kPaddedBase + 1> Padded(const uint8_t (&table)[N]) {
  std::array<uint8_t, 2 * kPaddedBase + 1> out{};
  for (int i = 0; i < static_cast<int>(out.size()); ++i)
    out[static_cast<size_t>(i)] = table[std::clamp(i - kPaddedBase, 0, static_cast<int>(N) - 1)];
  return out;
}
constexpr auto kBeta = Padded(ovx_h265::kDeblockBeta);
// tC by the same index for all three strengths in one entry, byte bS holding the tC of strength bS: the
// standard's rows for strengths 1 and 2 sit 2 apart, and strength 0 gives 0, so a segment's tC needs no
// test of its strength.
constexpr size_t kPaddedSize = 2 * kPaddedBase + 1;
using TcOfStrengths = std::array<uint8_t, 4>;
constexpr std::array<TcOfStrengths, kPaddedSize> TcByStrength() {
  std::array<TcOfStrengths, kPaddedSize> out{};
  const auto tc = Padded(ovx_h265::kDeblockTc);
  for (size_t i = 0; i < kPaddedSize; ++i) {
    for (size_t bs = 1; bs < 3; ++bs) {
      const size_t from = i + 2 * bs - 2;
      out[i][bs] = tc[from < kPaddedSize ? from : kPaddedSize - 1];
    }
  }
  return out;
}
constexpr auto kTcByStrength = TcByStrength();
// The chroma QP of 4:2:0 by qPi over the padded range (below 30 and above 43 the standard's formula,
// which holds for negative qPi too), and tC by Q from -512 to 512, Q clipped into the standard's table.
constexpr int kWideBase = 512;
constexpr std::array<uint8_t, 2 * kWideBase + 1> TcWide() {
  std::array<uint8_t, 2 * kWideBase + 1> out{};
  constexpr int n = static_cast<int>(std::size(ovx_h265::kDeblockTc));
  for (int i = 0; i < static_cast<int>(out.size()); ++i)
    out[static_cast<size_t>(i)] = ovx_h265::kDeblockTc[std::clamp(i - kWideBase, 0, n - 1)];
  return out;
}
constexpr auto kTcWide = TcWide();
constexpr std::array<int16_t, kPaddedSize> ChromaQpPadded() {
  std::array<int16_t, kPaddedSize> out{};
  for (int i = 0; i < static_cast<int>(kPaddedSize); ++i)
    out[static_cast<size_t>(i)] = static_cast<int16_t>(ovx_h265::ChromaQp420(i - kPaddedBase));
  return out;
}
constexpr auto kChromaQpPadded = ChromaQpPadded();

uint8_t Clip8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

[[gnu::always_inline]] inline bool SameMotion(const H265D_PU_MOTION& a, const H265D_PU_MOTION& b) {
  return std::memcmp(&a, &b, sizeof(H265D_PU_MOTION)) == 0;
}

// The same for any two records.
[[gnu::always_inline]] inline uint8_t MotionStrength(MotionDiffersFn differs, const H265D_PU_MOTION& mp,
                                                     const H265D_PU_MOTION& mq) {
  // Both sides of most edges carry the same motion: the same pictures and vectors give 0 whatever the
  // lists.
  if (SameMotion(mp, mq)) return 0;
  return differs(mp, mq);
}

// The last pair of differing records a line of edges derived a strength for. The units of an edge
// between two prediction blocks carry copies of the blocks' records, so along the line the same pair
// comes back unit after unit, and two comparisons replace the rule. It starts as one record on both
// sides, which no pair that gets past the first comparison can match.
constexpr H265D_PU_MOTION kNoPair{};
struct MotionMemo {
  MotionDiffersFn differs;
  const H265D_PU_MOTION* p = &kNoPair;
  const H265D_PU_MOTION* q = &kNoPair;
  uint8_t strength = 0;

  [[gnu::always_inline]] uint8_t Strength(const H265D_PU_MOTION& mp, const H265D_PU_MOTION& mq) {
    if (SameMotion(mp, mq)) return 0;
    if (SameMotion(*p, mp) && SameMotion(*q, mq)) return strength;
    p = &mp;
    q = &mq;
    strength = differs(mp, mq);
    return strength;
  }
};

// 8.7.2.4 for one unit of a transform block edge on the CTU's left or top side, whose Q side is neither
// intra nor coded: P at 4x4 index p, in the neighbouring CTU. An intra block gives 2, coefficients 1;
// past those the motion decides.
[[gnu::always_inline]] inline uint8_t NeighbourEdgeStrength(MotionDiffersFn differs, const BlockInfo* blocks,
                                                            const H265D_PU_MOTION* motion, size_t p, size_t q) {
  const BlockInfo& bp = blocks[p];
  if (bp.pred_mode == PredMode::kIntra) return 2;
  if (bp.coded_luma != 0) return 1;
  return MotionStrength(differs, motion[p], motion[q]);
}

// The strengths of the units of a mask along the CTU's left or top side: bit k is the unit at
// idx + k * along, its neighbour across the edge at idx + k * along - across; `intra` and `coded` hold the
// units on the CTU's side with that fact. A prediction block edge inside a transform block has both
// sides in one inter block with one coded flag: only the motion can set it.
[[gnu::always_inline]] inline void StrengthLine(MotionDiffersFn differs, const BlockInfo* blocks,
                                                const H265D_PU_MOTION* motion, uint8_t* map, size_t idx, size_t along,
                                                size_t across, uint32_t tu, uint32_t pu, uint32_t intra,
                                                uint32_t coded) {
  for (uint32_t bits = tu & intra; bits != 0; bits &= bits - 1)
    map[idx + static_cast<size_t>(std::countr_zero(bits)) * along] = 2;
  for (uint32_t bits = tu & coded & ~intra; bits != 0; bits &= bits - 1) {
    const size_t q = idx + static_cast<size_t>(std::countr_zero(bits)) * along;
    map[q] = blocks[q - across].pred_mode == PredMode::kIntra ? 2 : 1;
  }
  for (uint32_t bits = tu & ~(intra | coded); bits != 0; bits &= bits - 1) {
    const size_t q = idx + static_cast<size_t>(std::countr_zero(bits)) * along;
    map[q] = NeighbourEdgeStrength(differs, blocks, motion, q - across, q);
  }
  for (uint32_t bits = pu & ~tu; bits != 0; bits &= bits - 1) {
    const size_t q = idx + static_cast<size_t>(std::countr_zero(bits)) * along;
    map[q] = MotionStrength(differs, motion[q - across], motion[q]);
  }
}

// The same for a line of edges inside the CTU, where the CTU's masks of block sides say which units
// beside the line are intra or coded: `intra` and `coded` hold the units with that fact on either side,
// so only the units where the motion decides look at the motion records.
[[gnu::always_inline]] inline void StrengthLineInside(MotionDiffersFn differs, const H265D_PU_MOTION* motion,
                                                      uint8_t* map, size_t idx, size_t along, size_t across,
                                                      uint32_t tu, uint32_t pu, uint32_t intra, uint32_t coded) {
  for (uint32_t bits = tu & intra; bits != 0; bits &= bits - 1)
    map[idx + static_cast<size_t>(std::countr_zero(bits)) * along] = 2;
  for (uint32_t bits = tu & coded & ~intra; bits != 0; bits &= bits - 1)
    map[idx + static_cast<size_t>(std::countr_zero(bits)) * along] = 1;
  MotionMemo memo{differs};
  const H265D_PU_MOTION* const q_line = motion + idx;
  const auto p_step = -static_cast<ptrdiff_t>(across);
  uint8_t* const out = map + idx;
  for (uint32_t bits = (tu & ~(intra | coded)) | (pu & ~tu); bits != 0; bits &= bits - 1) {
    const size_t k = static_cast<size_t>(std::countr_zero(bits)) * along;
    const H265D_PU_MOTION* const mq = q_line + k;
    out[k] = memo.Strength(mq[p_step], *mq);
  }
}

void FilterChroma(uint8_t* s, ptrdiff_t step, ptrdiff_t line, int lines, int tc, bool filter_p, bool filter_q) {
  for (int k = 0; k < lines; ++k) {
    uint8_t* q = s + k * line;
    const int p0 = q[-step], p1 = q[-2 * step], q0 = q[0], q1 = q[step];
    const int delta = std::clamp((((q0 - p0) * 4) + p1 - q1 + 4) >> 3, -tc, tc);
    if (filter_p) q[-step] = Clip8(p0 + delta);
    if (filter_q) q[0] = Clip8(q0 - delta);
  }
}

// One segment of four chroma lines of an edge piece: its tC by chroma component (0 leaves it alone)
// and whether each side may change.
struct ChromaSegment {
  std::array<int, 2> tc{};
  bool filter_p = true;
  bool filter_q = true;
};

// The first n (4, 8 or 16) strengths of a CTU row from `run` on, as little-endian words: byte k of
// word j is strength 8j + k.
struct RunWords {
  uint64_t w[2] = {};
  RunWords(const uint8_t* run, int n) {
    static_assert(std::endian::native == std::endian::little);
    if (n == 4) {
      uint32_t w4;
      std::memcpy(&w4, run, 4);
      w[0] = w4;
      return;
    }
    std::memcpy(&w[0], run, 8);
    if (n == 16) std::memcpy(&w[1], run + 8, 8);
  }
};

// Whether any of the first n (4, 8 or 16) strengths of a run holds a bit of `bits`.
bool AnyOf(const uint8_t* run, int n, uint8_t bits) {
  const RunWords r(run, n);
  return ((r.w[0] | r.w[1]) & (uint64_t{0x0101010101010101} * bits)) != 0;
}

// Bit k set where strengths[2k] or strengths[2k + 1] is not 0, for the 12 pairs of 24 strengths (each
// 0 to 2): per 8-byte word the four pairs' flags land in bits 0, 16, 32 and 48, and one product gathers
// them into four neighbouring bits without carries between them.
uint32_t PiecesWithStrength(const uint8_t (&strengths)[24]) {
  static_assert(std::endian::native == std::endian::little);
  uint32_t pieces = 0;
  for (size_t i = 0; i < 3; ++i) {
    uint64_t w;
    std::memcpy(&w, strengths + 8 * i, 8);
    w = (w | (w >> 8)) & 0x0003000300030003u;
    w = (w | (w >> 1)) & 0x0001000100010001u;
    const auto four =
        static_cast<uint32_t>(
            (w * ((uint64_t{1} << 48) | (uint64_t{1} << 33) | (uint64_t{1} << 18) | (uint64_t{1} << 3))) >> 48) &
        15u;
    pieces |= four << (4 * i);
  }
  return pieces;
}

// The CTU's region of both strength maps: n rows of n strengths from `first`, `stride` apart.
template <size_t N>
void ClearRegion(uint8_t* ver, uint8_t* hor, size_t first, size_t stride) {
  for (size_t row = 0; row < N; ++row, first += stride) {
    std::memset(ver + first, 0, N);
    std::memset(hor + first, 0, N);
  }
}

// The thresholds of a luma piece of eight lines: tC by segment, beta and the side flags for both.
// The side flags share one byte (bit 0 the P side may change, bit 1 the Q side): two pieces compare
// them with one byte load, where two flags compared together become a word load over two byte stores,
// which the store buffer cannot forward.
struct LumaPiece {
  int beta = 0;
  int tc[2] = {};
  uint8_t sides = 3;
  bool FilterP() const { return (sides & 1) != 0; }
  bool FilterQ() const { return (sides & 2) != 0; }
};

// Pieces that keep a side go to the masked slots, which the vector forms never take.
void FilterLuma(const H265D_KERNEL_TABLE& dsp, uint8_t* q0, ptrdiff_t stride, bool vertical, const LumaPiece& piece) {
  const DeblockLumaFn kernel = piece.sides == 3
                                   ? (vertical ? dsp.pfnDeblockLumaVer : dsp.pfnDeblockLumaHor)
                                   : (vertical ? dsp.pfnDeblockLumaVerMasked : dsp.pfnDeblockLumaHorMasked);
  kernel(q0, stride, piece.beta, piece.tc, piece.FilterP(), piece.FilterQ());
}

// Two pieces one after the other along the edge, `b` 8 lines past `a`.
[[gnu::always_inline]] inline void FilterLumaPair(const H265D_KERNEL_TABLE& dsp, uint8_t* q0, ptrdiff_t stride,
                                                  bool vertical, const LumaPiece& a, const LumaPiece& b) {
  FilterLuma(dsp, q0, stride, vertical, a);
  FilterLuma(dsp, vertical ? q0 + 8 * stride : q0 + 8, stride, vertical, b);
}

// The luma thresholds of one slice's offsets by qPL (from -128 to 127): the tables from the offset on.
struct LumaThresholds {
  const uint8_t* beta;
  const TcOfStrengths* tc;
  explicit LumaThresholds(DeblockOffsets offsets)
      : beta(kBeta.data() + kPaddedBase + offsets.beta), tc(kTcByStrength.data() + kPaddedBase + offsets.tc) {}
};

// What the filters of one picture look up about it.
struct EdgeContext {
  const H265D_PIC_GEOMETRY& sets;
  const PictureState& pic;
  int log2_ctb;
  int w_ctb;
  // Whether the picture's parameter sets allow blocks that keep their samples (lossless, PCM with its
  // loop filter off, palette); without them every side of every edge may change.
  bool keeps;
  const BlockInfo* blocks = pic.blocks.data();
  size_t width4 = static_cast<size_t>(sets.width4);
  // The chroma QP by the luma blocks' average QP (int8) for each chroma component, from its picture
  // offset on; the offsets are held to their range so that the index stays inside the padding.
  std::array<const int16_t*, 2> chroma_qp = {
      kChromaQpPadded.data() + kPaddedBase + std::clamp(static_cast<int>(sets.pps.pps_cb_qp_offset), -12, 12),
      kChromaQpPadded.data() + kPaddedBase + std::clamp(static_cast<int>(sets.pps.pps_cr_qp_offset), -12, 12)};

  size_t Index(int x, int y) const { return static_cast<size_t>(y >> 2) * width4 + static_cast<size_t>(x >> 2); }
  // The offsets of the slice holding luma position (x, y).
  DeblockOffsets Offsets(int x, int y) const {
    // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): positions inside the picture, kept in 32-bit arithmetic
    return pic.DeblockOffsetMap(static_cast<size_t>((y >> log2_ctb) * w_ctb + (x >> log2_ctb)));
  }
  // The sides of the edge whose Q block has its first sample at (x, y): P left of it or above it.
  size_t PIndex(int x, int y, bool vertical) const { return vertical ? Index(x, y) - 1 : Index(x, y) - width4; }
  // Lossless, PCM (when the stream says so) and palette samples keep their values across an edge.
  bool Filtered(size_t unit) const { return !pic.PcmBypassMap(unit) && !pic.PaletteMap(unit); }

  // A chroma segment takes the strength, QP and side flags of its first four luma lines (8.7.2.5.5);
  // only strength 2 filters it. The QP index is not clipped like that of residuals: it reaches 63.
  ChromaSegment Chroma(int x, int y, bool vertical, int bs) const {
    ChromaSegment seg;
    if (bs != 2) return seg;
    const size_t qi = Index(x, y);
    const size_t pi = PIndex(x, y, vertical);
    const BlockInfo& q = pic.blocks[qi];
    const BlockInfo& p = pic.blocks[pi];
    // The chroma QP (from -140 to 133) + 2 + the int8 tc offset: inside the wide table.
    const uint8_t* const tc = kTcWide.data() + kWideBase + 2 + Offsets(x, y).tc;
    const int qp_l = (q.qp_y + p.qp_y + 1) >> 1;
    for (size_t c = 0; c < 2; ++c) seg.tc[c] = tc[chroma_qp[c][qp_l]];
    seg.filter_p = !keeps || Filtered(pi);
    seg.filter_q = !keeps || Filtered(qi);
    return seg;
  }

  // The thresholds and side flags of the luma piece of eight lines whose first line has q0 in the 4x4
  // block at index `first`, with the strengths of its two segments. Coding blocks are 8x8 or larger
  // and lie on the 8x8 grid, so the piece has one coding block on either side, which holds the QP and
  // whether its samples may change for both segments.
  [[gnu::always_inline]] LumaPiece Luma(size_t first, bool vertical, const int bs[2], LumaThresholds t) const {
    LumaPiece piece;
    const size_t pi = vertical ? first - 1 : first - width4;
    const BlockInfo& q = blocks[first];
    const BlockInfo& p = blocks[pi];
    const int qp_l = (q.qp_y + p.qp_y + 1) >> 1;
    // qp_l from -128 to 127, the offsets int8 too, bs 0 to 2: within the padded tables.
    piece.beta = t.beta[qp_l];
    // The strengths are 0 to 2.
    const TcOfStrengths& tc = t.tc[qp_l];
    piece.tc[0] = tc[static_cast<size_t>(bs[0])];
    piece.tc[1] = tc[static_cast<size_t>(bs[1])];
    if (keeps) piece.sides = static_cast<uint8_t>((Filtered(pi) ? 1 : 0) | (Filtered(first) ? 2 : 0));
    return piece;
  }
};

// A chroma piece of eight lines in two segments, q0 of its first line at luma (x, y) in both chroma
// planes. The kernels touch all eight lines, so they serve only pieces inside the plane: the plain one
// where every filtered segment may change on both sides, the masked one where a side keeps its samples.
[[gnu::always_inline]] inline void FilterChromaPiece(const H265D_KERNEL_TABLE& dsp, Frame& frame, int x, int y,
                                                     bool vertical, const std::array<ChromaSegment, 2>& seg) {
  // A segment without strength keeps both flags set, so with all four set every segment the piece
  // filters may change on both sides, in both components.
  const bool plain = seg[0].filter_p && seg[0].filter_q && seg[1].filter_p && seg[1].filter_q;
  // x and y are even (x is -8 at the left picture edge): halved by a shift.
  const int xc = x >> 1, yc = y >> 1;
  const auto kernel = vertical ? dsp.pfnDeblockChromaVer : dsp.pfnDeblockChromaHor;
  const auto masked = vertical ? dsp.pfnDeblockChromaVerMasked : dsp.pfnDeblockChromaHorMasked;
  for (size_t c = 0; c < 2; ++c) {
    const int tc[2] = {seg[0].tc[c], seg[1].tc[c]};
    // tC is never negative.
    if ((tc[0] | tc[1]) == 0) continue;
    Plane& plane = frame.planes[c + 1];
    const bool inside = x >= 0 && (vertical ? yc + 8 <= plane.height : xc + 8 <= plane.width);
    if (inside) {
      if (plain) {
        kernel(plane.At(xc, yc), plane.stride, tc);
      } else {
        const int no_filter_p[2] = {!seg[0].filter_p, !seg[1].filter_p};
        const int no_filter_q[2] = {!seg[0].filter_q, !seg[1].filter_q};
        masked(plane.At(xc, yc), plane.stride, tc, no_filter_p, no_filter_q);
      }
      continue;
    }
    const ptrdiff_t step = vertical ? 1 : plane.stride;
    const ptrdiff_t line = vertical ? plane.stride : 1;
    for (size_t k = 0; k < 2; ++k) {
      if (tc[k] <= 0) continue;
      uint8_t* q0 = vertical ? plane.At(xc, yc + 4 * static_cast<int>(k)) : plane.At(xc + 4 * static_cast<int>(k), yc);
      FilterChroma(q0, step, line, 4, tc[k], seg[k].filter_p, seg[k].filter_q);
    }
  }
}

}  // namespace

void DeblockBsCtu(const H265D_KERNEL_TABLE& dsp, const H265D_PIC_GEOMETRY& sets, PictureState& pic,
                  const H265D_CTU& ctu, int ctb_addr_rs) {
  const MotionDiffersFn differs = dsp.pfnMotionDiffers;
  const H265D_SPS& sps = sets.sps;
  const int log2_ctb = static_cast<int>(sps.log2_ctb_size);
  const int w_ctb = static_cast<int>(sps.pic_width_in_ctbs);
  const int width = static_cast<int>(sps.pic_width_in_luma_samples);
  const int height = static_cast<int>(sps.pic_height_in_luma_samples);
  const auto stride = static_cast<size_t>(sets.width4);
  const int x_ctb = (ctb_addr_rs % w_ctb) << log2_ctb;
  const int y_ctb = (ctb_addr_rs / w_ctb) << log2_ctb;
  const int ctb = 1 << log2_ctb;
  const int x_end = std::min(x_ctb + ctb, width);
  const int y_end = std::min(y_ctb + ctb, height);
  const size_t n4 = size_t{1} << (log2_ctb - 2);
  // The maps' own pointers, read once: the byte stores could otherwise change them.
  uint8_t* const ver = pic.edge_ver.data();
  uint8_t* const hor = pic.edge_hor.data();
  const size_t origin = static_cast<size_t>(y_ctb >> 2) * stride + static_cast<size_t>(x_ctb >> 2);
  // A size known when compiling, for stores of that size.
  if (n4 == 16) {
    ClearRegion<16>(ver, hor, origin, stride);
  } else if (n4 == 8) {
    ClearRegion<8>(ver, hor, origin, stride);
  } else {
    ClearRegion<4>(ver, hor, origin, stride);
  }
  const auto& tiles = sets.tiles;
  const bool across_tiles = sets.pps.loop_filter_across_tiles_enabled_flag != 0;
  const bool across_slices = ctu.header->slice_loop_filter_across_slices_enabled_flag != 0;
  const auto ctb_of = [&](int x, int y) {
    // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): positions inside the picture, kept in 32-bit arithmetic
    return static_cast<size_t>((y >> log2_ctb) * w_ctb + (x >> log2_ctb));
  };
  // Not at the picture edge, nor across a tile or slice edge where the stream turns filtering there off.
  const auto filter_edge = [&](int x_n, int y_n) {
    if (x_n < 0 || y_n < 0) return false;
    const size_t c = ctb_of(x_ctb, y_ctb);
    const size_t n = ctb_of(x_n, y_n);
    if (!across_tiles && tiles.tile_id[static_cast<size_t>(tiles.ctb_addr_rs_to_ts[c])] !=
                             tiles.tile_id[static_cast<size_t>(tiles.ctb_addr_rs_to_ts[n])])
      return false;
    return across_slices || pic.CtbSliceAddrMap(c) == pic.CtbSliceAddrMap(n);
  };
  // Where a prediction block edge meets a transform block edge, the transform block rule gives the
  // strength, which is never below the motion rule's. Edges inside the CTU may always be filtered; those
  // on its left and top sides as its left and upper neighbours allow, the same for the whole side. Units
  // past the picture's right and bottom ends get none.
  const EdgeMasks& m = ctu.edges;
  const auto units = static_cast<unsigned>((x_end - x_ctb) >> 2);
  const auto lines = static_cast<unsigned>((y_end - y_ctb) >> 2);
  const uint32_t row_valid = (uint32_t{1} << lines) - 1;
  const uint32_t col_valid = (uint32_t{1} << units) - 1;
  const uint32_t left = filter_edge(x_ctb - 1, y_ctb) ? row_valid : 0;
  const uint32_t top = filter_edge(x_ctb, y_ctb - 1) ? col_valid : 0;
  const BlockInfo* const blocks = pic.blocks.data();
  const H265D_PU_MOTION* const motion = pic.motion.data();
  // The CTU's first column and row of edges have their P sides in the neighbouring CTUs, whose facts
  // their marked sides hold, or else their block records.
  CtbSliceInfo& info = pic.ctb[static_cast<size_t>(ctb_addr_rs)];
  const CtbSliceInfo& left_info = pic.ctb[static_cast<size_t>(ctb_addr_rs - (x_ctb > 0 ? 1 : 0))];
  const CtbSliceInfo& top_info = pic.ctb[static_cast<size_t>(ctb_addr_rs - (y_ctb > 0 ? w_ctb : 0))];
  if (left_info.sides_marked != 0) {
    StrengthLineInside(differs, motion, ver, origin, stride, 1, m.ver[1][0] & left, m.ver[0][0] & left,
                       m.side_col[0][0] | left_info.right_intra, m.side_col[1][0] | left_info.right_coded);
  } else {
    StrengthLine(differs, blocks, motion, ver, origin, stride, 1, m.ver[1][0] & left, m.ver[0][0] & left,
                 m.side_col[0][0], m.side_col[1][0]);
  }
  if (top_info.sides_marked != 0) {
    StrengthLineInside(differs, motion, hor, origin, 1, stride, m.hor[1][0] & top, m.hor[0][0] & top,
                       m.side_row[0][0] | top_info.bottom_intra, m.side_row[1][0] | top_info.bottom_coded);
  } else {
    StrengthLine(differs, blocks, motion, hor, origin, 1, stride, m.hor[1][0] & top, m.hor[0][0] & top,
                 m.side_row[0][0], m.side_row[1][0]);
  }
  if (info.deblocking_disabled == 0) {
    const size_t last = n4 - 1;
    info.right_intra = static_cast<uint16_t>(m.side_col[0][last]);
    info.right_coded = static_cast<uint16_t>(m.side_col[1][last]);
    info.bottom_intra = static_cast<uint16_t>(m.side_row[0][last]);
    info.bottom_coded = static_cast<uint16_t>(m.side_row[1][last]);
    info.sides_marked = 1;
  }
  const auto& intra = m.side_col[0];
  const auto& coded = m.side_col[1];
  for (unsigned c = 2; c < units; c += 2) {
    StrengthLineInside(differs, motion, ver, origin + c, stride, 1, m.ver[1][c] & row_valid, m.ver[0][c] & row_valid,
                       intra[c] | intra[c - 1], coded[c] | coded[c - 1]);
  }
  const auto& intra_r = m.side_row[0];
  const auto& coded_r = m.side_row[1];
  for (unsigned r = 2; r < lines; r += 2) {
    StrengthLineInside(differs, motion, hor, origin + r * stride, 1, stride, m.hor[1][r] & col_valid,
                       m.hor[0][r] & col_valid, intra_r[r] | intra_r[r - 1], coded_r[r] | coded_r[r - 1]);
  }
}

// All vertical edges of the CTU first, then the horizontal ones from 8 luma columns left of it to 8
// short of its right end: those columns wait for the vertical edge at the next CTU's left boundary.
// This gives the standard's result, in which every vertical edge of the picture precedes every
// horizontal one, sample for sample. The strengths are those DeblockBsCtu left in the picture's maps;
// the CTU's region of the maps spans whole CTB rows and columns, beyond the picture too.
void LoopFilter::DeblockCtu(int rx, int ry) {
  const int x0 = rx << log2_ctb_;
  const int y0 = ry << log2_ctb_;
  const EdgeContext e{*sets_, *pic_, log2_ctb_, columns_, keeps_};
  const H265D_KERNEL_TABLE& dsp = *dsp_;
  Plane& luma = target_->planes[0];
  const int n4 = ctb_ >> 2;
  const auto stride = static_cast<size_t>(sets_->width4);
  const int x_end = std::min(x0 + ctb_, width_);
  const int y_end = std::min(y0 + ctb_, height_);
  const int x_stop = x_end == width_ ? x_end : x_end - 8;
  const uint8_t* const ver = pic_->edge_ver.data();
  const uint8_t* const hor = pic_->edge_hor.data();
  // The horizontal edges of the left CTU's last 8 columns take their strengths from its region of the
  // map, which stays as DeblockBsCtu left it; a left CTU that was never filtered (missing from a
  // corrupt stream) gives none.
  int& filtered_to = BsLagRow[static_cast<size_t>(ry)];
  const bool left_done = rx > 0 && filtered_to == rx - 1;
  filtered_to = rx;

  const auto rs = static_cast<size_t>(ry) * columns_ + rx;
  const LumaThresholds slice(pic_->DeblockOffsetMap(rs));
  const LumaThresholds left_slice(pic_->DeblockOffsetMap(rx > 0 ? rs - 1 : rs));

  // Vertical edges, 16 rows at a time: the strengths of rows y, y + 4, y + 8 and y + 12, of which only
  // the columns on the 8x8 grid (the even units) hold any. Pieces with strengths on both halves of 16
  // lines go to the kernel together; chroma takes the columns on the 16x16 grid with strength 2. The
  // picture's left edge holds none.
  static constexpr uint8_t kNone[16] = {};
  for (int y = y0; y < y_end; y += 16) {
    const bool has_b = y + 8 < y_end;
    const size_t base = e.Index(x0, y);
    const uint8_t* const r0 = ver + base;
    const uint8_t* const r1 = r0 + stride;
    const uint8_t* const r2 = has_b ? r1 + stride : kNone;
    const uint8_t* const r3 = has_b ? r2 + stride : kNone;
    const RunWords w0(r0, n4), w1(r1, n4), w2(r2, n4), w3(r3, n4);
    for (int half = 0; half < 2; ++half) {
      // Strengths are 0 to 2: one bit per even unit, at the bottom of its byte.
      uint64_t any = w0.w[half] | w1.w[half] | w2.w[half] | w3.w[half];
      any = (any | (any >> 1)) & 0x0001000100010001u;
      for (; any != 0; any &= any - 1) {
        const int k = std::countr_zero(any) >> 3;
        const int i = 8 * half + k;
        const int x = x0 + 4 * i;
        const int sa[2] = {r0[i], r1[i]};
        const int sb[2] = {r2[i], r3[i]};
        const bool a = (sa[0] | sa[1]) != 0, b = (sb[0] | sb[1]) != 0;
        const size_t qa = base + static_cast<size_t>(i);
        const size_t qb = qa + 2 * stride;
        if (a && b) {
          FilterLumaPair(dsp, luma.At(x, y), luma.stride, true, e.Luma(qa, true, sa, slice),
                         e.Luma(qb, true, sb, slice));
        } else if (a) {
          FilterLuma(dsp, luma.At(x, y), luma.stride, true, e.Luma(qa, true, sa, slice));
        } else {
          FilterLuma(dsp, luma.At(x, y + 8), luma.stride, true, e.Luma(qb, true, sb, slice));
        }
        if ((x & 15) == 0 && (sa[0] == 2 || sb[0] == 2)) {
          const std::array<ChromaSegment, 2> seg{e.Chroma(x, y, true, sa[0]),
                                                 has_b ? e.Chroma(x, y + 8, true, sb[0]) : ChromaSegment{}};
          FilterChromaPiece(dsp, *target_, x, y, true, seg);
        }
      }
    }
  }
  const auto hor_row = [&](int y) { return hor + e.Index(x0, y); };
  const auto hor_at = [&](const uint8_t* row, int x) -> int {
    if (x < x0 && !left_done) return 0;
    return row[(x - x0) >> 2];
  };
  const auto row_has = [&](const uint8_t* row, uint8_t bits) {
    return (left_done && ((row[-2] | row[-1]) & bits) != 0) || AnyOf(row, n4, bits);
  };
  // The strengths of a row of horizontal edges from 8 luma columns left of the CTU, the left CTU's last
  // two first, up to x_stop, and none past it. Piece k (two strengths) starts at x0 - 8 + 8k; each
  // run of pieces with strengths goes to the kernel two at a time.
  const int units = (x_stop - (x0 - 8)) >> 2;
  for (int y = std::max(y0, 8); y < y_end; y += 8) {
    const uint8_t* const row = hor_row(y);
    if (!row_has(row, 3)) continue;
    // The CTU's whole row of strengths, a copy of a size known when compiling (the region spans whole
    // CTBs); the pieces from x_stop on are dropped from the mask instead.
    uint8_t strengths[24] = {};
    if (left_done) std::memcpy(strengths, row - 2, 2);
    if (n4 == 16) {
      std::memcpy(strengths + 2, row, 16);
    } else if (n4 == 8) {
      std::memcpy(strengths + 2, row, 8);
    } else {
      std::memcpy(strengths + 2, row, 4);
    }
    uint32_t pieces = PiecesWithStrength(strengths) & ((uint32_t{1} << (units >> 1)) - 1);
    const size_t q_row = e.Index(x0 - 8, y);
    while (pieces != 0) {
      const int k = std::countr_zero(pieces);
      const int x = x0 - 8 + 8 * k;
      const int sa[2] = {strengths[2 * k], strengths[2 * k + 1]};
      const LumaThresholds slice_a = x < x0 ? left_slice : slice;
      const size_t qa = q_row + static_cast<size_t>(2 * k);
      if ((pieces >> (k + 1)) & 1) {
        const int sb[2] = {strengths[2 * k + 2], strengths[2 * k + 3]};
        const LumaThresholds slice_b = x + 8 < x0 ? left_slice : slice;
        FilterLumaPair(dsp, luma.At(x, y), luma.stride, false, e.Luma(qa, false, sa, slice_a),
                       e.Luma(qa + 2, false, sb, slice_b));
        pieces &= ~(uint32_t{3} << k);
      } else {
        FilterLuma(dsp, luma.At(x, y), luma.stride, false, e.Luma(qa, false, sa, slice_a));
        pieces &= ~(uint32_t{1} << k);
      }
    }
  }
  // Chroma pieces straddle the CTU boundaries: the first half of the one at x0 - 8 lies in the left
  // CTU, and at the left picture edge outside the picture.
  for (int y = std::max(y0, 16); y < y_end; y += 16) {
    const uint8_t* const row = hor_row(y);
    if (!row_has(row, 2)) continue;
    for (int x = x0 - 8; x < x_stop; x += 16) {
      std::array<ChromaSegment, 2> seg{};
      for (int k = 0; k < 2; ++k) {
        const int xs = x + 8 * k;
        if (xs >= 0 && xs < x_stop) seg[static_cast<size_t>(k)] = e.Chroma(xs, y, false, hor_at(row, xs));
      }
      FilterChromaPiece(dsp, *target_, x, y, false, seg);
    }
  }
}

}  // namespace ovx_h265d
