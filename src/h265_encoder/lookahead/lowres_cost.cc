// Lowres cost estimation: the cost of coding each 16x16 block of a picture as intra and as prediction from
// the reference, measured on the half-resolution planes where the block is 8x8. The sums feed the scene-cut
// test and rate control; the vectors and intra costs stay with the frame for the later analysis.
#include <algorithm>
#include <climits>
#include <cstring>

#include "h265_encoder/context/enc_base.h"
#include "h265_encoder/lookahead/lookahead.h"
#include "h265_encoder/lookahead/lowres_limits.h"

namespace ovx_h265e {
namespace {

// The output arrays have h + 36 entries and the last 32 are not cleared before a pass. With h = 68
// that clears the first 72 of 104: four totals and one entry a row.
constexpr int kOutputTail = 32;

// Blocks on the picture's border stay out of the totals, unless the picture is under three blocks
// wide or high and so has no interior.
bool InScoreArea(int x, int y, int w, int h) { return w < 3 || h < 3 || (x > 0 && x < w - 1 && y > 0 && y < h - 1); }

bool IsZero(H265E_LOWRES_MV v) { return v.x == 0 && v.y == 0; }
bool Same(H265E_LOWRES_MV a, H265E_LOWRES_MV b) { return a.x == b.x && a.y == b.y; }

int Median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Quarter samples to full samples, rounding to nearest (sign-preserving shift).
int ToFullPel(int v) { return (v + 2) >> 2; }

struct Searcher {
  const LookaheadContext& ctx;
  const LowresBlockState& st;
  LowresSearch& s;

  const uint16_t* C() const { return s.pusMvCost; }
  const uint8_t* At(int x, int y) const { return s.apucRef[0] + y * s.iStride + x; }
  int Sad(int x, int y) const { return static_cast<int>(ctx.pstPrim->Fpel8x8(s.pucBlock, 64, At(x, y), s.iStride)); }
  // Takes quarter samples and charges each component by its distance from the predictor. The table
  // is centred, so a negative difference is a valid index.
  int MvCost(int qx, int qy) const { return C()[qx - s.mvp.x] + C()[qy - s.mvp.y]; }
  int J(int x, int y) const { return Sad(x, y) + MvCost(4 * x, 4 * y); }
  bool Outside(int x, int y) const { return x < st.iMvMinX || x > st.iMvMaxX || y < st.iMvMinY || y > st.iMvMaxY; }
  void Costs3(int bx, int by, const int (*off)[2], int* out) const {
    ctx.pstPrim->Fpel8x8X3(s.pucBlock, At(bx + off[0][0], by + off[0][1]), At(bx + off[1][0], by + off[1][1]),
                           At(bx + off[2][0], by + off[2][1]), s.iStride, out);
    for (int k = 0; k < 3; ++k) out[k] += MvCost(4 * (bx + off[k][0]), 4 * (by + off[k][1]));
  }
  void Costs4(int bx, int by, const int (*off)[2], int* out) const {
    ctx.pstPrim->Fpel8x8X4(s.pucBlock, At(bx + off[0][0], by + off[0][1]), At(bx + off[1][0], by + off[1][1]),
                           At(bx + off[2][0], by + off[2][1]), At(bx + off[3][0], by + off[3][1]), s.iStride, out);
    for (int k = 0; k < 4; ++k) out[k] += MvCost(4 * (bx + off[k][0]), 4 * (by + off[k][1]));
  }
  // Cost of the quarter-sample vector q: the interpolated prediction against the block.
  int QpelCost(H265E_LOWRES_MV q) const {
    alignas(16) uint8_t buf[16 * 8];
    ptrdiff_t stride = 16;
    const uint8_t* pred = ctx.pstPrim->McGetRef(buf, &stride, s.apucRef, s.iStride, q.x, q.y, 8, 8);
    return static_cast<int>(ctx.pstPrim->Fpel8x8(s.pucBlock, 64, pred, stride)) + MvCost(q.x, q.y);
  }
};

// Neighbouring entries are neighbours on the hexagon. The walk steps to dir - 1 and dir + 1 modulo
// 6, so the order must not change.
constexpr int kHex[6][2] = {{-2, 0}, {-1, 2}, {1, 2}, {2, 0}, {1, -2}, {-1, -2}};
constexpr int kSquare[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

}  // namespace

// Picks a full-sample start, walks a hexagon, then tries the eight samples around the result. From
// subpel level 4 the predictor and candidates are also costed at quarter-sample precision, and the
// best of them competes with the walk's result at the end. That is the only way a fractional
// vector is returned, as no fractional refinement follows.
void LowresMotionSearch(const LookaheadContext& ctx, const LowresBlockState& st, LowresSearch& s,
                        const H265E_LOWRES_MV* candidates, int iCount) {
  Searcher m{ctx, st, s};
  const int qx_min = 4 * st.iMvMinX;
  const int qx_max = 4 * st.iMvMaxX;
  const int qy_min = 4 * st.iMvMinY;
  const int qy_max = 4 * st.iMvMaxY;
  const H265E_LOWRES_MV q{static_cast<int16_t>(std::clamp<int>(s.mvp.x, qx_min, qx_max)),
                          static_cast<int16_t>(std::clamp<int>(s.mvp.y, qy_min, qy_max))};
  int bx = ToFullPel(q.x);
  int by = ToFullPel(q.y);
  const int px = bx;
  const int py = by;
  int bcost = kLowresNoCost;
  H265E_LOWRES_MV qbest{0, 0};
  int qcost = kLowresNoCost;
  const bool level4 = ctx.iLowresSubpel >= 4;

  if (!level4) {
    // The start is costed without its vector cost, which favours the predictor. With SAD 100 and
    // vector cost 6, a candidate at 103 loses to 100; the 6 is added at the end if the start is
    // still best.
    bcost = m.Sad(bx, by);
    for (int k = 0; k < iCount; ++k) {
      const int cx = std::clamp(ToFullPel(candidates[k].x), st.iMvMinX, st.iMvMaxX);
      const int cy = std::clamp(ToFullPel(candidates[k].y), st.iMvMinY, st.iMvMaxY);
      // The zero vector is left to the separate test below, and the current best need not be
      // costed twice.
      if ((cx == 0 && cy == 0) || (cx == bx && cy == by)) continue;
      const int cost = m.J(cx, cy);
      if (cost < bcost) {
        bcost = cost;
        bx = cx;
        by = cy;
      }
    }
  } else {
    bool have_q = false;
    if (iCount > 0) {
      const int cost = m.QpelCost(q);
      if (cost < kLowresNoCost) {
        qbest = q;
        qcost = cost;
        have_q = true;
      }
      for (int k = 0; k < iCount; ++k) {
        H265E_LOWRES_MV c = candidates[k];
        // Compared before clamping, so a clamped candidate may still equal q; it then costs the
        // same and cannot win the strict comparison.
        if (IsZero(c) || Same(c, q)) continue;
        c.x = static_cast<int16_t>(std::clamp<int>(c.x, qx_min, qx_max));
        c.y = static_cast<int16_t>(std::clamp<int>(c.y, qy_min, qy_max));
        const int cc = m.QpelCost(c);
        if (cc < qcost) {
          qcost = cc;
          qbest = c;
          have_q = true;
        }
      }
    }
    // The walk works in full samples, so the best quarter-sample vector is rounded: 7 becomes 2
    // and -3 becomes -1. Without candidates it starts at zero, not at the predictor.
    bx = have_q ? ToFullPel(qbest.x) : 0;
    by = have_q ? ToFullPel(qbest.y) : 0;
    bcost = std::min(m.J(bx, by), kLowresNoCost);
  }

  // At level 4 a zero q needs no further test: it was costed first among the candidates, or,
  // without candidates, the walk already starts at zero.
  const bool start_nonzero = level4 ? !IsZero(q) : (bx != 0 || by != 0);
  if (start_nonzero) {
    const int zero = m.J(0, 0);
    if (zero < bcost) {
      bx = by = 0;
      bcost = zero;
    }
  }

  // Hexagon, then a walk along the winning direction.
  int costs[6];
  m.Costs3(bx, by, &kHex[0], costs);
  m.Costs3(bx, by, &kHex[3], costs + 3);
  int dir = -1;
  for (int k = 0; k < 6; ++k) {
    if (costs[k] < bcost) {
      bcost = costs[k];
      dir = k;
    }
  }
  if (dir >= 0) {
    bx += kHex[dir][0];
    by += kHex[dir][1];
    // After a step, only the three points ahead are new; the others were costed around the
    // previous centre. For dir 0 these are entries 5, 0 and 1.
    for (int step = 0; step < 7; ++step) {
      // Only the centre is held to the limits. From a centre inside them, a hexagon step and the
      // final square can together reach 3 samples beyond, which the reference planes' border has
      // to cover.
      if (m.Outside(bx, by)) break;
      const int idx[3] = {(dir + 5) % 6, dir, (dir + 1) % 6};
      const int off[3][2] = {
          {kHex[idx[0]][0], kHex[idx[0]][1]}, {kHex[idx[1]][0], kHex[idx[1]][1]}, {kHex[idx[2]][0], kHex[idx[2]][1]}};
      int walk[3];
      m.Costs3(bx, by, off, walk);
      int won = -1;
      for (int k = 0; k < 3; ++k) {
        if (walk[k] < bcost) {
          bcost = walk[k];
          won = k;
        }
      }
      if (won < 0) break;
      bx += off[won][0];
      by += off[won][1];
      // won counts within the three points just tried, so it is turned back into an index of kHex
      // for the next step.
      dir = idx[won];
    }
  }

  int sq[8];
  m.Costs4(bx, by, &kSquare[0], sq);
  m.Costs4(bx, by, &kSquare[4], sq + 4);
  int won = -1;
  for (int k = 0; k < 8; ++k) {
    if (sq[k] < bcost) {
      bcost = sq[k];
      won = k;
    }
  }
  if (won >= 0) {
    bx += kSquare[won][0];
    by += kSquare[won][1];
  }

  // On a tie the full-sample vector wins. Below level 4 qcost still has its starting value, so the
  // walk's result is taken.
  if (qcost < bcost) {
    s.mv = qbest;
    s.iCost = qcost;
  } else {
    s.mv = H265E_LOWRES_MV{static_cast<int16_t>(4 * bx), static_cast<int16_t>(4 * by)};
    s.iCost = bcost;
  }
  s.iMvCost = m.MvCost(s.mv.x, s.mv.y);
  // Adds the vector cost left out at the start. A walk that left the start cannot have come back,
  // since its full cost is never below the bare SAD it began with, so nothing is charged twice.
  if (!level4 && bx == px && by == py) s.iCost += s.iMvCost;
}

// Under constant rate factor the search runs only when more than a tenth has changed: a
// dChangedFraction of 0.05 skips it, 0.2 does not. Other rate-control methods search for every
// pair of different frames.
bool LowresCostSearches(const LookaheadContext& ctx, int p0, int p1) {
  return p0 != p1 && (ctx.pstEnc->i_rc_method != kRcCrf || ctx.pstEnc->dChangedFraction > 0.1);
}

// Prediction reads the vectors of the left block and of the row above up to column x + 1, so those
// blocks must be finished first. The working block, limits and rectangle sums belong to the
// caller's st and sums.
void LowresBlockCost(const LookaheadContext& ctx, LowresBlockState& st, LowresBandSums& sums, LowresAnalysis& a,
                     H265E_FRAME** frames, int p0, int p1, int b, int iDistScale, const int* piDoSearch,
                     int* piOutputInter, int* piOutputIntra) {
  (void)iDistScale;
  (void)piDoSearch;
  const LowresPrimitives& prim = *ctx.pstPrim;
  const int x = st.iMbX;
  const int y = st.iMbY;
  const int w = ctx.pstEnc->iMbCols;
  const int h = ctx.pstEnc->iMbRows;
  const int i = y * w + x;
  const int lambda = a.iLambda;
  H265E_FRAME& fb = *frames[b];
  H265E_FRAME& d = fb;
  const ptrdiff_t stride = fb.iLowresStride;
  const uint8_t* src = fb.apucLowres[0] + 8 * y * stride + 8 * x;
  const bool score = InScoreArea(x, y, w, h);
  int best = kLowresNoCost;
  int list = 0;

  // With few changes a constant-rate-factor picture reuses the last intra costs: no search is worth it.
  const bool searches = LowresCostSearches(ctx, p0, p1);
  const bool predict = p0 == p1 || searches;
  if (predict) {
    prim.Copy8x8(st.aucBlock, 64, src, stride);
    if (searches) {
      LowresBlockLimits(st, x, y, w, h);
      H265E_LOWRES_MV* mvs = d.apLowresMv[0][b - p0 - 1];
      H265E_LOWRES_MV cand[4];
      int n = 0;
      if (x > 0) cand[n++] = mvs[i - 1];
      if (y > 0) {
        cand[n++] = mvs[i - w];
        if (x < w - 1) cand[n++] = mvs[i - w + 1];
      }
      if (x > 0 && y > 0) cand[n++] = mvs[i - w - 1];
      H265E_LOWRES_MV mvp{0, 0};
      if (n == 1) {
        mvp = cand[0];
      } else if (n >= 2) {
        // The median takes the first three neighbours present, with zero for a missing third. Left
        // (4, 0) and above (8, 4) alone give (4, 0). In the last column the above-left block takes
        // the third place.
        const H265E_LOWRES_MV third = n >= 3 ? cand[2] : H265E_LOWRES_MV{0, 0};
        mvp.x = static_cast<int16_t>(Median3(cand[0].x, cand[1].x, third.x));
        mvp.y = static_cast<int16_t>(Median3(cand[0].y, cand[1].y, third.y));
      }
      const H265E_FRAME& f0 = *frames[p0];
      const uint8_t* ref = f0.apucLowres[0] + 8 * y * f0.iLowresStride + 8 * x;
      H265E_LOWRES_MV mv{0, 0};
      int cost = 0;
      bool searched = false;
      if (IsZero(mvp)) {
        const int sad = static_cast<int>(prim.Sad8x8(st.aucBlock, 64, ref, f0.iLowresStride));
        // With a zero predictor, a SAD below 64 over the 64 samples is under one per sample; the
        // zero vector is kept and the search skipped.
        if (sad < 64) {
          cost = sad;
          searched = true;
        }
      }
      if (!searched) {
        LowresSearch s{};
        s.pucBlock = st.aucBlock;
        for (int k = 0; k < 4; ++k) s.apucRef[k] = f0.apucLowres[k] + 8 * y * f0.iLowresStride + 8 * x;
        s.iStride = f0.iLowresStride;
        s.mvp = mvp;
        s.pusMvCost = a.pusMvCost;
        LowresMotionSearch(ctx, st, s, cand, n);
        mv = s.mv;
        // Takes one zero-difference table entry off the search's cost, then charges a nonzero
        // vector 5 * lambda. With lambda 2, a table entry of 1 and a search cost of 90, the result
        // is 99.
        cost = s.iCost - a.pusMvCost[0];
        if (!IsZero(mv)) cost += 5 * lambda;
      }
      mvs[i] = mv;
      if (cost < best) {
        best = cost;
        list = 1;
      }
    }
  }

  // The flag is set by SliceTypeFrameCost after the whole pass; setting it here would leave the
  // remaining blocks without an intra cost.
  if (!d.bIntraCostDone) {
    int ic = 0;
    if (predict) {
      alignas(16) uint8_t block[64];
      alignas(16) uint8_t pred[64];
      uint8_t edge[33];
      uint8_t filtered[33];
      for (int r = 0; r < 8; ++r) std::memcpy(block + 8 * r, src + r * stride, 8);
      // The edge holds the corner and 16 samples along the top, then 16 down the left. They come
      // from the source plane and reach 8 samples past the block to the right and below, so border
      // blocks read the plane's padding.
      for (int k = 0; k < 17; ++k) edge[k] = src[-stride - 1 + k];
      for (int k = 0; k < 16; ++k) edge[17 + k] = src[k * stride - 1];
      prim.IntraFilter8x8(edge, filtered);
      prim.IntraDc8x8(pred, 8, edge, 0, 1);
      const int s_dc = static_cast<int>(prim.Sad8x8(block, 8, pred, 8));
      prim.IntraPlanar8x8(pred, 8, filtered, 0, 0);
      const int s_a = std::min(s_dc, static_cast<int>(prim.Sad8x8(block, 8, pred, 8)));
      prim.IntraAngular8x8(pred, 8, edge, 10, 1);
      const int s_h = static_cast<int>(prim.Sad8x8(block, 8, pred, 8));
      prim.IntraAngular8x8(pred, 8, edge, 26, 1);
      const int s_v = static_cast<int>(prim.Sad8x8(block, 8, pred, 8));
      // Keeps the better of horizontal (10) and vertical (26), even if DC or planar has the lowest
      // SAD; a tie goes to horizontal.
      d.pucLowresIntraMode[i] = s_v < s_h ? 26 : 10;
      const int sad = std::min(s_a, std::min(s_h, s_v));
      d.pusLowresIntraSad[i] = static_cast<uint16_t>(sad);
      ic = sad + 5 * lambda + 4;
      ctx.pstEnc->piLastIntraCost[i] = ic;
      ctx.pstEnc->piLastInterCost[i] = best;
    } else {
      // Reuses the cost an earlier picture left for this block position. With best at 0 the inter
      // cost becomes 4, below any intra cost computed above with a positive lambda.
      ic = ctx.pstEnc->piLastIntraCost[i];
      best = 0;
    }
    d.pusLowresIntraCost[i] = static_cast<uint16_t>(ic);
    if (score) piOutputIntra[0] += ic;
  }

  int bcost = best + 4;
  if (b == p1) {
    const int ic = d.pusLowresIntraCost[i];
    // 0x10 marks intra as cheaper, and bit 0 as cheaper by more than 128. Against an inter cost of
    // 500, intra 300 gives 0x11 and intra 450 gives 0x10.
    d.pucIntraBlockFlags[i] = static_cast<uint8_t>((ic + 128 < bcost ? 1 : 0) + (ic < bcost ? 0x10 : 0));
    if (ic < bcost) {
      bcost = ic;
      list = 0;
      if (score) piOutputInter[2] += 1;
    }
  }
  if (p0 != p1 && score) piOutputInter[0] += bcost;
  const BlockRect& r = ctx.pstEnc->stVideoRect;
  // The rectangle's bounds are inclusive, and its sums take in border blocks that the picture
  // totals leave out.
  if (x >= r.iLeft && x <= r.iRight && y >= r.iTop && y <= r.iBottom) {
    sums.iRectInterCost += bcost;
    sums.iRectIntraCost += d.pusLowresIntraCost[i];
  }
  if (ctx.pstEnc->iVbvBufSize != 0) {
    uint16_t* costs = d.apusBlockCost[b - p0][p1 - b];
    // The low 14 bits hold the capped cost and the bits above them the list, 1 for inter and 0 for
    // intra. An inter cost of 20000 is stored as 16383 + 16384 = 32767.
    if (costs != nullptr) costs[i] = static_cast<uint16_t>(std::min(bcost, 16383) + list * 16384);
  }
}

void SliceTypeFrameCost(LookaheadContext& ctx, LowresAnalysis& a, H265E_FRAME** frames, int p0, int p1, int b,
                        int bPenalty) {
  (void)bPenalty;
  H265E_FRAME& f = *frames[b];
  H265E_FRAME& d = f;
  // Costs are kept by the distances to both references; a value of zero or more means this pair
  // was already measured.
  if (d.aiLowresCost[b - p0][p1 - b] >= 0) return;
  int do_search[2] = {0, 0};
  H265E_LOWRES_MV* mv0 = b != p0 ? d.apLowresMv[0][b - p0 - 1] : nullptr;
  H265E_LOWRES_MV* mv1 = b != p1 ? d.apLowresMv[1][p1 - b - 1] : nullptr;
  do_search[0] = mv0 != nullptr && mv0[0].x == kLowresMvUnsearched;
  do_search[1] = mv1 != nullptr && mv1[0].x == kLowresMvUnsearched;
  // Overwrites the unsearched mark, which would otherwise be taken for a real vector component.
  if (do_search[0]) mv0[0].x = 0;
  if (do_search[1]) mv1[0].x = 0;
  int dist_scale = 128;
  // The position of b between the references in 256ths, rounded: halfway gives (256 + 1) / 2 =
  // 128, and b at p1 gives 256.
  if (p1 != p0) dist_scale = ((b - p0) * 256 + (p1 - p0) / 2) / (p1 - p0);

  const int h = ctx.pstEnc->iMbRows;
  const int entries = h + 36;
  std::fill(ctx.piOutputInter, ctx.piOutputInter + entries - kOutputTail, 0);
  std::fill(ctx.piOutputIntra, ctx.piOutputIntra + entries - kOutputTail, 0);
  ctx.piOutputInter[3] = h;
  ctx.piOutputIntra[3] = h;
  LowresJob job{&ctx, &a, frames, p0, p1, b, dist_scale, do_search, ctx.piOutputInter, ctx.piOutputIntra};
  LowresPairAnalyse(job);

  if (b == p1) d.aiIntraBlocks[b - p0] = ctx.piOutputInter[2];
  int64_t cost = ctx.piOutputInter[0];
  if (!d.bIntraCostDone) {
    // The first pass over a frame also yields its intra total. For p0 == p1 the inter sum stays
    // empty, so that total becomes the result.
    d.aiLowresCost[0][0] = ctx.piOutputIntra[0];
    if (p0 == p1) cost += d.aiLowresCost[0][0];
  }
  if (b == p1) {
    d.bIntraCostDone = 1;
  } else {
    constexpr int kBBias = 0;
    // Scales the cost of a picture between two references by 100 / 120, so 1200 becomes 1000. The
    // 64-bit sum leaves room for the multiplication.
    cost = cost * 100 / (kBBias + 120);
  }
  d.aiLowresCost[b - p0][p1 - b] = static_cast<int>(cost);
}

}  // namespace ovx_h265e
