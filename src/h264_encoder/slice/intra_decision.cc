// Intra mode decision: the luma prediction type (16x16, 8x8 or 4x4 blocks) with each block's mode, and
// the chroma mode. Costs are SAD plus lambda times the mode bits. The 8x8 and 4x4 searches code every
// block they choose at once, since the next block predicts from it, and stop as soon as they cost more
// than the cheaper alternative already found.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "h264_encoder/bitstream/bit_writer.h"
#include "h264_encoder/preanalysis/pre_analysis.h"
#include "h264_encoder/slice/slice_coder.h"

namespace ovx_h264e {

// Only DC needs a variant: V, H and Plane enter the candidate lists only when the edges they read
// exist. The result just indexes the predictor table; the bit cost and the stored mode keep the
// plain DC number.
int SliceCoder::Intra16Variant(int mode) const {
  if (mode != Intra16x16Mode::DC) return mode;
  if (mb_.nb.left && mb_.nb.top) return Intra16x16Mode::DC;
  if (mb_.nb.left) return Intra16x16Mode::DCLeft;
  if (mb_.nb.top) return Intra16x16Mode::DCTop;
  return Intra16x16Mode::DC128;
}

int SliceCoder::ChromaVariant(int mode) const {
  if (mode != IntraChromaMode::DC) return mode;
  if (mb_.nb.left && mb_.nb.top) return IntraChromaMode::DC;
  if (mb_.nb.left) return IntraChromaMode::DCLeft;
  if (mb_.nb.top) return IntraChromaMode::DCTop;
  return IntraChromaMode::DC128;
}

// Availability of the left and top neighbours of a 4x4 block inside the macroblock.
static bool LeftOf4x4(const MacroblockCache& mb, int bx) { return bx > 0 || mb.nb.left != nullptr; }
static bool TopOf4x4(const MacroblockCache& mb, int by) { return by > 0 || mb.nb.top != nullptr; }

// Availability here is per block. A block with bx and by above 0 takes full DC even in the
// picture's first macroblock, while block 0 there gets DC128.
int SliceCoder::Intra4Variant(int mode, int bx, int by) const {
  if (mode != Intra4x4Mode::DC) return mode;
  const bool l = LeftOf4x4(mb_, bx), t = TopOf4x4(mb_, by);
  if (l && t) return Intra4x4Mode::DC;
  if (l) return Intra4x4Mode::DCLeft;
  if (t) return Intra4x4Mode::DCTop;
  return Intra4x4Mode::DC128;
}

// The smaller of the left and top modes is the prediction, and a missing neighbour on either side
// forces 2 (DC). blk is a raster index, so the left block is blk - 1 and the one above is blk - 4;
// both must already be stored in i4_modes.
int SliceCoder::PredictIntraNxNMode(int blk) const {
  const int bx = blk & 3, by = blk >> 2;
  int a, b;
  if (bx > 0) {
    a = mb_.i4_modes[blk - 1];
  } else if (mb_.nb.left) {
    // Block 4 reads entry 7 of the left macroblock, the right end of the same row. A neighbour
    // that exists but has no block modes counts as 2 and still enters the minimum: with a top mode
    // of 0 the result is 0, whereas a missing neighbour would give 2.
    a = (mb_.nb.left->type == kMbI4x4 || mb_.nb.left->type == kMbI8x8) ? mb_.nb.left->intra4x4[blk + 3] : 2;
  } else {
    return 2;
  }
  if (by > 0) {
    b = mb_.i4_modes[blk - 4];
  } else if (mb_.nb.top) {
    b = (mb_.nb.top->type == kMbI4x4 || mb_.nb.top->type == kMbI8x8) ? mb_.nb.top->intra4x4[blk + 12] : 2;
  } else {
    return 2;
  }
  return a < b ? a : b;
}

// Writes the four samples to the right of the row above a 4x4 block where the standard substitutes them.
void SliceCoder::PrepareTopRight(int bx, int by) {
  uint8_t* blk = mb_.rec_luma() + by * 4 * kRecStride + bx * 4;
  bool available;
  if (by == 0) {
    available = bx < 3 ? mb_.nb.top != nullptr : mb_.nb.top_right != nullptr;
  } else {
    const int raster = by * 4 + bx;
    // Below the first row the samples are missing when their block comes later in coding order.
    // Raster 5 is coded fourth and would need raster 2, coded fifth; column 3 would need the
    // macroblock to the right.
    available = !(bx == 3 || raster == 5 || raster == 13 || raster == 7 || raster == 15);
  }
  // Repeats the last sample above the block four times. Inside the macroblock this lands in a
  // block not yet coded, whose own prediction overwrites it later. Without a top row nothing is
  // written, as no listed mode reads it then.
  if (!available && TopOf4x4(mb_, by)) std::memset(blk - kRecStride + 4, blk[-kRecStride + 3], 4);
}

// The predicted mode of 8x8 block b: the neighbouring blocks' modes (a 4x4 neighbour contributes the
// 4x4 block at index 1 of its 8x8 on the left, 2 above, as H.264 8.3.2.1 chooses).
int SliceCoder::PredictedIntra8Mode(int b) const {
  const int bx = b & 1, by = b >> 1;
  const auto nxn = [](const RowRecord* m) { return m->type == kMbI4x4 || m->type == kMbI8x8; };
  int a, c;
  if (bx > 0) {
    a = mb_.i4_modes[kBlkRaster[4 * (b - 1) + 1]];
  } else if (mb_.nb.left) {
    // Block 0 reads coding index 4 * 1 + 1 = 5 of the left macroblock and block 2 reads 13, both
    // in its right-hand 8x8 blocks. The index within the 8x8 matters only for a 4x4 neighbour,
    // since an 8x8 one stores its mode in all four entries.
    a = nxn(mb_.nb.left) ? mb_.nb.left->intra4x4[kBlkRaster[4 * (b + 1) + 1]] : 2;
  } else {
    return 2;
  }
  if (by > 0) {
    c = mb_.i4_modes[kBlkRaster[4 * (b - 2) + 2]];
  } else if (mb_.nb.top) {
    c = nxn(mb_.nb.top) ? mb_.nb.top->intra4x4[kBlkRaster[4 * (b + 2) + 2]] : 2;
  } else {
    return 2;
  }
  return a < c ? a : c;
}

namespace {

// Availability mask bits of a macroblock or block.
constexpr int kAvLeft = 1, kAvTop = 2, kAvTopRight = 4, kAvTopLeft = 8;

// The candidate list of a mask: the top-right bit changes no list, and the top-left bit only matters
// with both left and top.
int ListKey(int mask) {
  // Left and top without the corner give 3, all three give 4, and left with the corner (1 + 8)
  // falls back to 1.
  const int m = mask & (kAvLeft | kAvTop | kAvTopLeft);
  return m == (kAvLeft | kAvTop | kAvTopLeft) ? 4 : (m & 3);
}

// The first n entries of mode are valid. Order matters: costs are compared with a strict
// less-than, so a tie keeps the mode listed earlier.
struct ModeList {
  int n;
  int8_t mode[9];
};

// Coded modes (DC stands for its edge-restricted variants): 16x16 0 V, 1 H, 2 DC, 3 Plane.
constexpr ModeList kList16[5] = {
    {1, {Intra16x16Mode::DC}},
    {2, {Intra16x16Mode::DC, Intra16x16Mode::H}},
    {2, {Intra16x16Mode::DC, Intra16x16Mode::V}},
    {3, {Intra16x16Mode::V, Intra16x16Mode::H, Intra16x16Mode::DC}},
    {4, {Intra16x16Mode::V, Intra16x16Mode::H, Intra16x16Mode::DC, Intra16x16Mode::Plane}}};
// Chroma: 0 DC, 1 H, 2 V, 3 Plane.
constexpr ModeList kListChroma[5] = {
    {1, {IntraChromaMode::DC}},
    {2, {IntraChromaMode::DC, IntraChromaMode::H}},
    {2, {IntraChromaMode::DC, IntraChromaMode::V}},
    {3, {IntraChromaMode::V, IntraChromaMode::H, IntraChromaMode::DC}},
    {4, {IntraChromaMode::V, IntraChromaMode::H, IntraChromaMode::DC, IntraChromaMode::Plane}}};
// 4x4 and 8x8 blocks.
constexpr ModeList kListNxN[5] = {
    {1, {Intra4x4Mode::DC}},
    {3, {Intra4x4Mode::DC, Intra4x4Mode::H, Intra4x4Mode::HU}},
    {4, {Intra4x4Mode::DC, Intra4x4Mode::V, Intra4x4Mode::DDL, Intra4x4Mode::VL}},
    {6, {Intra4x4Mode::DC, Intra4x4Mode::H, Intra4x4Mode::V, Intra4x4Mode::DDL, Intra4x4Mode::VL, Intra4x4Mode::HU}},
    {9,
     {Intra4x4Mode::DC, Intra4x4Mode::H, Intra4x4Mode::V, Intra4x4Mode::DDL, Intra4x4Mode::DDR, Intra4x4Mode::VR,
      Intra4x4Mode::HD, Intra4x4Mode::VL, Intra4x4Mode::HU}}};
// Directional modes tried after the three-mode measure, by list length and whether V measured below H.
constexpr ModeList kRefine6[2] = {{1, {Intra4x4Mode::HU}}, {2, {Intra4x4Mode::DDL, Intra4x4Mode::VL}}};
// Row 0 serves blocks where H measured no worse than V, row 1 those where V was lower. DDR, HD and
// VR read the corner sample, so they appear only here and not in the six-mode refinement.
constexpr ModeList kRefine9[2] = {{3, {Intra4x4Mode::DDR, Intra4x4Mode::HD, Intra4x4Mode::HU}},
                                  {4, {Intra4x4Mode::DDL, Intra4x4Mode::DDR, Intra4x4Mode::VR, Intra4x4Mode::VL}}};

// The largest int, so it loses every cost comparison and drops out of a std::min.
constexpr int kNotCompetitive = 0x7FFFFFFF;

}  // namespace

int SliceCoder::MbAvailability() const {
  return (mb_.nb.left ? kAvLeft : 0) | (mb_.nb.top ? kAvTop : 0) | (mb_.nb.top_right ? kAvTopRight : 0) |
         (mb_.nb.top_left ? kAvTopLeft : 0);
}

// The top-right rule must stay the same as in PrepareTopRight, which the 4x4 search calls on the
// strength of this mask.
int SliceCoder::Block4x4Availability(int bx, int by) const {
  const bool l = LeftOf4x4(mb_, bx), t = TopOf4x4(mb_, by);
  const bool tl = (bx > 0 && by > 0) || (bx == 0 && by > 0 && mb_.nb.left) || (by == 0 && bx > 0 && mb_.nb.top) ||
                  (bx == 0 && by == 0 && mb_.nb.top_left);
  bool tr;
  if (by == 0) {
    tr = bx < 3 ? mb_.nb.top != nullptr : mb_.nb.top_right != nullptr;
  } else {
    const int raster = by * 4 + bx;
    tr = !(bx == 3 || raster == 5 || raster == 13 || raster == 7 || raster == 15);
  }
  return (l ? kAvLeft : 0) | (t ? kAvTop : 0) | (tr ? kAvTopRight : 0) | (tl ? kAvTopLeft : 0);
}

int SliceCoder::Block8x8Availability(int b) const {
  const int bx = (b & 1) * 2, by = (b >> 1) * 2;
  const bool l = bx > 0 || mb_.nb.left, t = by > 0 || mb_.nb.top;
  const bool tl = (bx > 0 && by > 0) || (bx == 0 && by > 0 && mb_.nb.left) || (by == 0 && bx > 0 && mb_.nb.top) ||
                  (bx == 0 && by == 0 && mb_.nb.top_left);
  // Block 0 looks to the macroblock above, block 1 to the one above right, block 2 to the already
  // coded block 1, and block 3 has no top-right samples.
  const bool tr = by == 0 ? (bx == 0 ? mb_.nb.top != nullptr : mb_.nb.top_right != nullptr) : bx == 0;
  return (l ? kAvLeft : 0) | (t ? kAvTop : 0) | (tr ? kAvTopRight : 0) | (tl ? kAvTopLeft : 0);
}

// Returns the lowest cost and the coded mode number. Candidates are predicted over the
// reconstruction, which ends up holding the last one tried, so EncodeIntraMb predicts the winner
// again.
int SliceCoder::DecideIntra16x16(int* best_mode) {
  uint8_t* rec = mb_.rec_luma();
  const ModeList& list = kList16[ListKey(MbAvailability())];
  const int lambda = mb_.lambda;
  int best = INT_MAX;
  *best_mode = list.mode[0];
  auto take = [&](int mode, int cost) {
    if (cost < best) {
      best = cost;
      *best_mode = mode;
    }
  };
  // Lists shorter than three lack the left or top edge, and the combined measure below needs both.
  if (list.n < 3) {
    for (int k = 0; k < list.n; ++k) {
      const int mode = list.mode[k];
      dsp_.IntraPred16x16[Intra16Variant(mode)](rec);
      take(mode,
           dsp_.Sad.Sad16x16(mb_.enc, kEncStride, rec, kRecStride) + lambda * UeBits(static_cast<uint32_t>(mode)));
    }
    return best;
  }
  int32_t sad[3];
  dsp_.IntraCmpX3.IntraCmpX3_16x16(mb_.enc, rec, sad);
  // The factors 1, 3, 3 and 5 are the Exp-Golomb lengths of mode numbers 0 to 3, matching what
  // UeBits charges in the short-list path.
  take(Intra16x16Mode::V, sad[0] + lambda);
  take(Intra16x16Mode::H, sad[1] + 3 * lambda);
  take(Intra16x16Mode::DC, sad[2] + 3 * lambda);
  if (list.n == 4) {
    dsp_.IntraPred16x16[Intra16x16Mode::Plane](rec);
    take(Intra16x16Mode::Plane, dsp_.Sad.Sad16x16(mb_.enc, kEncStride, rec, kRecStride) + 5 * lambda);
  }
  return best;
}

// Blocks must be visited in coding order, with the earlier ones reconstructed and their modes
// stored, because both the edges and the predicted mode come from them. The winner's prediction is
// not left in place; EncodeI4x4Block forms it again.
int SliceCoder::DecideIntra4x4Block(int blk, int* best_mode) {
  const int bx = blk & 3, by = blk >> 2;
  const int mask = Block4x4Availability(bx, by);
  // Top present but top-right missing: the substitute samples must be in place before the first
  // candidate, since DDL and VL read them.
  if ((mask & (kAvTop | kAvTopRight)) == kAvTop) PrepareTopRight(bx, by);
  uint8_t* rec = mb_.rec_luma() + by * 4 * kRecStride + bx * 4;
  const uint8_t* src = mb_.enc + by * 4 * kEncStride + bx * 4;
  const int predicted = PredictIntraNxNMode(blk);
  // A mode equal to the predicted one takes one flag bit, any other takes three more. The caller
  // adds 3 * lambda per block, so the predicted mode ends up costing its SAD alone. The value here
  // can be negative: SAD 5 with lambda 4 gives 5 - 12 = -7.
  const int bonus = 3 * mb_.lambda;
  const ModeList& list = kListNxN[ListKey(mask)];
  int best = INT_MAX;
  *best_mode = list.mode[0];
  auto try_mode = [&](int mode) {
    dsp_.IntraPred4x4[Intra4Variant(mode, bx, by)](rec);
    const int cost = dsp_.Sad.Sad4x4(src, kEncStride, rec, kRecStride) - (mode == predicted ? bonus : 0);
    if (cost < best) {
      best = cost;
      *best_mode = mode;
    }
  };
  if (list.n < 6) {
    for (int k = 0; k < list.n; ++k) try_mode(list.mode[k]);
    return best;
  }
  int32_t sad[3];
  dsp_.IntraCmpX3.IntraCmpX3_4x4(src, rec, sad);
  const int v = sad[0] - (predicted == Intra4x4Mode::V ? bonus : 0);
  const int h = sad[1] - (predicted == Intra4x4Mode::H ? bonus : 0);
  const int dc = sad[2] - (predicted == Intra4x4Mode::DC ? bonus : 0);
  best = dc;
  *best_mode = Intra4x4Mode::DC;
  if (h < best) best = h, *best_mode = Intra4x4Mode::H;
  if (v < best) best = v, *best_mode = Intra4x4Mode::V;
  // The direction is picked from the raw SADs, without the predicted-mode bonus, so the bonus
  // sways the choice of mode but not which refinements are tried.
  const ModeList& refine = (list.n == 6 ? kRefine6 : kRefine9)[sad[0] < sad[1] ? 1 : 0];
  // A cost of zero or less ends the refinement early.
  for (int k = 0; k < refine.n && best > 0; ++k) try_mode(refine.mode[k]);
  return best;
}

// Filters the block's edges once into edge and predicts every candidate from there into a scratch
// buffer. The caller reuses the same edge to form the winner's prediction.
int SliceCoder::DecideIntra8x8Block(int b, IntraEdge8x8* edge, int* best_mode) {
  const int bx = (b & 1) * 2, by = (b >> 1) * 2;  // in 4x4 units
  const int mask = Block8x8Availability(b);
  uint8_t* rec = mb_.rec_luma() + by * 4 * kRecStride + bx * 4;
  const uint8_t* src = mb_.enc + by * 4 * kEncStride + bx * 4;
  // A top neighbour sets bits 2 and 4 together even when the top-right is missing; the mask
  // argument tells the filter which of the top-right and top-left samples exist. Block 3 yields 7,
  // the value EncodeIntraMb passes for it.
  const int parts = ((mask & kAvLeft) ? 1 : 0) | ((mask & kAvTop) ? 2 | 4 : 0);
  dsp_.IntraEdgeFilter8x8(rec, edge, mask & (kAvTopRight | kAvTopLeft), parts);
  const int predicted = PredictedIntra8Mode(b);
  const int bonus = 3 * mb_.lambda;
  const ModeList& list = kListNxN[ListKey(mask)];
  alignas(16) uint8_t pred[8 * kRecStride];
  int best = INT_MAX;
  *best_mode = list.mode[0];
  auto try_mode = [&](int mode) {
    dsp_.IntraPred8x8[Intra8Variant(mode, mask)](pred, edge);
    const int cost = dsp_.Sad.Sad8x8(src, kEncStride, pred, kRecStride) - (mode == predicted ? bonus : 0);
    if (cost < best) {
      best = cost;
      *best_mode = mode;
    }
  };
  if (list.n < 6) {
    for (int k = 0; k < list.n && best >= 0; ++k) try_mode(list.mode[k]);
    return best;
  }
  int32_t sad[3];
  dsp_.IntraCmpX3.IntraCmpX3_8x8(src, edge, sad);
  const int v = sad[0] - (predicted == Intra4x4Mode::V ? bonus : 0);
  const int h = sad[1] - (predicted == Intra4x4Mode::H ? bonus : 0);
  const int dc = sad[2] - (predicted == Intra4x4Mode::DC ? bonus : 0);
  best = dc;
  *best_mode = Intra4x4Mode::DC;
  if (h < best) best = h, *best_mode = Intra4x4Mode::H;
  if (v < best) best = v, *best_mode = Intra4x4Mode::V;
  const ModeList& refine = (list.n == 6 ? kRefine6 : kRefine9)[sad[0] < sad[1] ? 1 : 0];
  // Only a negative cost stops this loop, which takes a mode that earned the bonus; a cost of
  // exactly 0 goes on.
  for (int k = 0; k < refine.n && best >= 0; ++k) try_mode(refine.mode[k]);
  return best;
}

// Works from the block's mask instead of the macroblock's neighbours: block 1 of a macroblock with
// no top neighbour gets DCLeft, thanks to block 0.
int SliceCoder::Intra8Variant(int mode, int mask) {
  if (mode != Intra4x4Mode::DC) return mode;
  const bool l = (mask & kAvLeft) != 0, t = (mask & kAvTop) != 0;
  return l && t ? Intra4x4Mode::DC : (l ? Intra4x4Mode::DCLeft : (t ? Intra4x4Mode::DCTop : Intra4x4Mode::DC128));
}

// Both planes share one mode, so their SADs are summed before comparing. The planes are left
// holding the last candidate, and EncodeIntraMb predicts them again.
int SliceCoder::DecideChromaIntra() {
  const ModeList& list = kListChroma[ListKey(MbAvailability())];
  int best = INT_MAX;
  int best_mode = list.mode[0];
  for (int k = 0; k < list.n; ++k) {
    const int mode = list.mode[k];
    const int v = ChromaVariant(mode);
    dsp_.IntraPredChroma[v](mb_.rec_u());
    dsp_.IntraPredChroma[v](mb_.rec_v());
    const int cost = dsp_.Sad.Sad8x8(mb_.enc + kEncU, kEncStride, mb_.rec_u(), kRecStride) +
                     dsp_.Sad.Sad8x8(mb_.enc + kEncV, kEncStride, mb_.rec_v(), kRecStride) +
                     mb_.lambda * UeBits(static_cast<uint32_t>(mode));
    if (cost < best) {
      best = cost;
      best_mode = mode;
    }
  }
  mb_.chroma_mode = best_mode;
  return best;
}

// The budget is the inter cost in P slices and a huge constant for intra-only analysis. The result
// goes to intra_type_ and the mode fields, while mb_.type stays untouched until
// CommitIntraDecision, so the caller can still choose inter.
int SliceCoder::DecideIntraMb(int budget) {
  const int lambda = mb_.lambda;
  intra_type_ = -1;
  int mode16 = Intra16x16Mode::DC;
  const int cost16 = DecideIntra16x16(&mode16);
  mb_.i16_mode = mode16;
  // With a budget of 1000, a 16x16 cost above 2000 ends the intra search with no type chosen.
  if (static_cast<int64_t>(cost16) > 2 * static_cast<int64_t>(budget)) return kNotCompetitive;
  intra_type_ = kMbI16x16;
  int best = cost16;
  const AnalysisSettings& a = enc_.analysis;
  const bool change = enc_.pa->activity != 0, all_intra = enc_.pa->all_intra != 0;
  const bool ltr = enc_.ltr_requested;

  int cost8 = kNotCompetitive;
  const bool try8 = p_slice_ ? a.bIntra8x8InP && (!change || all_intra || ltr) : a.bIntra8x8InI;
  if (try8) {
    // Coding a block only ORs its bits into these fields, so each search has to start from zero.
    mb_.cbp_luma = 0;
    mb_.nz_luma = 0;
    const int limit = std::min(budget, cost16);
    int cost = 4 * lambda;
    int b = 0;
    for (; b < 4; ++b) {
      IntraEdge8x8 edge;
      int mode;
      cost += 3 * lambda + DecideIntra8x8Block(b, &edge, &mode);
      // One mode fills all four 4x4 entries, so later blocks and neighbouring macroblocks can look
      // it up at 4x4 positions, and EncodeIntraMb finds block 3's mode in entry 15.
      for (int j = 0; j < 4; ++j) mb_.i4_modes[kBlkRaster[4 * b + j]] = static_cast<int8_t>(mode);
      // Block 3 leaves the loop before it is coded; EncodeIntraMb codes it if this type wins.
      if (cost > limit || b == 3) break;
      uint8_t* rec = mb_.rec_luma() + (b >> 1) * 8 * kRecStride + (b & 1) * 8;
      dsp_.IntraPred8x8[Intra8Variant(mode, Block8x8Availability(b))](rec, &edge);
      EncodeI8x8Block(b);
    }
    // Only a search stopped early is out; the full four blocks compete with their cost as it stands.
    if (b == 3) cost8 = cost;
    if (cost8 < best) {
      intra_type_ = kMbI8x8;
      best = cost8;
      // The 4x4 search below overwrites the modes, levels and coded flags, so the winning 8x8
      // state is saved first.
      store8_ = mb_;
    }
  }
  // Skips the 4x4 search when the best cost is over 1.25 times the budget. The product needs 64
  // bits: 0x3FFFFFFF * 5 does not fit in an int.
  if (static_cast<int64_t>(best) > static_cast<int64_t>(budget) * 5 / 4) return best;

  const bool screen = enc_.ctrl.eRcType == 1 && enc_.ctrl.iDesktopShare == 1;
  // In P slices all_intra enables this search even without bIntra4x4InP, unlike the 8x8 search,
  // which always needs bIntra8x8InP.
  const bool try4 =
      p_slice_ ? (a.bIntra4x4InP && !change) || all_intra || (a.bIntra4x4InP && screen) || (a.bIntra4x4InP && ltr)
               : a.bIntra4x4InI;
  if (try4) {
    mb_.cbp_luma = 0;
    mb_.nz_luma = 0;
    const int limit = std::min({budget, cost16, cost8});
    int cost = 40 * lambda;
    int i = 0, mode = Intra4x4Mode::DC;
    for (; i < 16; ++i) {
      const int blk = kBlkRaster[i];
      cost += 3 * lambda + DecideIntra4x4Block(blk, &mode);
      if (cost > limit || i == 15) break;
      mb_.i4_modes[blk] = static_cast<int8_t>(mode);
      EncodeI4x4Block(blk, mode);
    }
    // The last block is chosen here and coded with the macroblock.
    if (i == 15 && (cost < best || (intra_type_ == kMbI8x8 && cost <= best))) {
      // A tie goes to 4x4 over 8x8 but not over 16x16.
      intra_type_ = kMbI4x4;
      mb_.i4_modes[15] = static_cast<int8_t>(mode);
      return cost;
    }
    // Neither kept: the 8x8 search's state comes back when it won.
    if (intra_type_ == kMbI8x8) mb_ = store8_;
  }
  return best;
}

// Needs a type set by DecideIntraMb; AnalyseMbP meets this by choosing intra only when its cost is
// below the inter cost, which kNotCompetitive cannot be.
void SliceCoder::CommitIntraDecision() {
  mb_.type = static_cast<int8_t>(intra_type_);
  mb_.transform_8x8 = intra_type_ == kMbI8x8;
}

// For 8x8 and 4x4 only the last block is still to be coded, since the search coded the others;
// 16x16 is predicted and coded here in full. Chroma follows in every case.
void SliceCoder::EncodeIntraMb() {
  if (intra_type_ == kMbI16x16) {
    dsp_.IntraPred16x16[Intra16Variant(mb_.i16_mode)](mb_.rec_luma());
    EncodeI16x16Residual();
  } else if (intra_type_ == kMbI8x8) {
    // Block 3 has left, top and top-left neighbours inside the macroblock, never the top-right.
    IntraEdge8x8 edge;
    uint8_t* rec = mb_.rec_luma() + 8 * kRecStride + 8;
    dsp_.IntraEdgeFilter8x8(rec, &edge, kAvTopLeft, 1 | 2 | 4);
    // The mode needs no variant, because with both edges present DC is the full form.
    dsp_.IntraPred8x8[mb_.i4_modes[15]](rec, &edge);
    EncodeI8x8Block(3);
  } else {
    // The samples to the right of the row above were substituted when block 15 was decided, so
    // they are not prepared again.
    EncodeI4x4Block(15, mb_.i4_modes[15]);
  }
  const int v = ChromaVariant(mb_.chroma_mode);
  dsp_.IntraPredChroma[v](mb_.rec_u());
  dsp_.IntraPredChroma[v](mb_.rec_v());
  EncodeChromaResidual(true);
}

}  // namespace ovx_h264e
