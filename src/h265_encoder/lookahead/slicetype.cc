// Slice-type decision and the screen-change analysis: which pictures are IDR, which unchanged screens are
// dropped, the temporal layer of each picture, and what changed between a picture and its reference.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "h265_encoder/context/enc_base.h"
#include "h265_encoder/context/frame.h"
#include "h265_encoder/lookahead/lookahead.h"
#include "h265_encoder/lookahead/lowres_limits.h"
#include "h265_encoder/primitives/small_tables.h"
#include "h265_encoder/threads/thread_pool.h"
#include "system_wrappers/mutex.h"

namespace ovx_h265e {
namespace {

// In a pair pass LowresBlockChange gives a block exactly one of the first two flags and one of the
// two foreground flags. The last two are ORed on top afterwards, so they can stand beside any of
// them.
constexpr uint16_t kMbUnchanged = 0x1;
constexpr uint16_t kMbChanged = 0x2;
constexpr uint16_t kMbInForeground = 0x4;
constexpr uint16_t kMbOutForeground = 0x8;
constexpr uint16_t kMbVideo = 0x10;
constexpr uint16_t kMbOutPlayer = 0x20;

constexpr double kUnchangedPicture = 0.0001;
// Stands for no usable cost. It lies far above the 20 and 500 limits in LowresPairAnalyse, so
// after a reset one base picture has to store a real cost before the next can be judged stable.
constexpr float kNoStaticCost = 1000000.0f;

bool IsKeyType(int type) { return type == FRAME_TYPE_I || type == FRAME_TYPE_IDR; }

int RcMethod(const LookaheadContext& ctx) { return ctx.pstEnc->i_rc_method; }

// Tests in pixels whether 16x16 block (x, y) meets the player window. The comparisons are
// inclusive, so a block that merely shares an edge counts: with iLeft = 16, block column 0 still
// touches.
bool TouchesPlayer(const ScreenChangeState& s, int x, int y) {
  const BlockRect& p = s.stPlayerWindow;
  return p.iTop <= 16 * (y + 1) && p.iLeft <= 16 * (x + 1) && 16 * y <= p.iBottom && 16 * x <= p.iRight;
}

// Pictures coded at the normal position of the temporal structure carry the static-cost reference.
bool LayerCondition(const LookaheadContext& ctx) {
  // With three layers this is the same position that TemporalLayer puts in layer 1 with GOP index
  // 3. The two conditions have to stay in step.
  return ctx.pstEnc->iHierarchical_flag == 0 ||
         (ctx.pstEnc->iTemporallayer_num == 3 && ctx.pstEnc->iLayerPos == 5 && ctx.pstEnc->iLayerPosPrev == 4);
}

// Decides whether an unchanged picture is dropped. The start of a still run is coded, then drops
// begin, with one picture coded each time iDropCount reaches the frame rate. At 30 fps the first
// 14 still pictures are coded, the 15th to 43rd are dropped while iDropCount goes from 1 to 29,
// and the 44th is coded and restarts the count.
void StaticPictureDrop(LookaheadContext& ctx, const H265E_FRAME& f) {
  ScreenChangeState& s = *ctx.pstEnc;
  const int fps = ctx.pstEnc->iFrameRateArg / 1000;
  const int coded_run = std::min(fps, 15);
  s.bDropFrame = 0;
  // One failed condition ends the run, and the next still picture starts again from zero.
  // dChangedFraction and bStaticCostStable come from LowresPairAnalyse, so this has to run after
  // the costs of the picture are known.
  if (f.iFrameType == FRAME_TYPE_IDR || (s.bVideoContent == 1 && ctx.pstEnc->iMaxQP > 46) ||
      ctx.pstEnc->bSkipStaticFrameOn != 1 || s.bAnalysisDone != 1 || s.dChangedFraction >= kUnchangedPicture ||
      s.bStaticCostStable == 0) {
    s.iStaticRun = s.iDropCount = 0;
    return;
  }
  // These pictures are coded but already count as a drop, so a run that starts at layer position 1
  // reaches its first refresh one picture earlier. The second case codes the picture on which
  // video content has just been judged to have ended.
  if ((ctx.pstEnc->iLayerPos == 1 && s.iStaticRun == 0) || (s.bVideoContent == 0 && s.bVideoContentPrev == 1)) {
    ++s.iStaticRun;
    ++s.iDropCount;
    return;
  }
  ++s.iStaticRun;
  if (s.iStaticRun < coded_run) return;
  ++s.iDropCount;
  if (s.iDropCount < fps) {
    s.bDropFrame = 1;
  } else {
    s.iDropCount = 0;
  }
}

// Sets the temporal layer and GOP index from the layer position. bLayerToggle is 1 after a layer 3
// picture, and layer 3 is given out only while it is 0, so two layer 3 pictures cannot follow each
// other here.
void TemporalLayer(LookaheadContext& ctx, H265E_FRAME& f) {
  ScreenChangeState& s = *ctx.pstEnc;
  const int layers = ctx.pstEnc->iTemporallayer_num;
  const int pos = ctx.pstEnc->iLayerPos;
  if (ctx.pstEnc->iHierarchical_flag != 1 || (layers != 2 && layers != 3)) {
    s.iTemporalLayer = 1;
    f.iGopIndex = 0;
    return;
  }
  // A dropped picture leaves the toggle and layer as they are, so the next coded picture carries
  // on from the last coded one. This needs StaticPictureDrop to have run first.
  if (s.bDropFrame) return;
  auto set = [&](int toggle, int layer, int gop) {
    s.bLayerToggle = toggle;
    s.iTemporalLayer = layer;
    f.iGopIndex = gop;
  };
  if (pos == 0 || f.iFrameType == FRAME_TYPE_IDR) {
    set(0, 1, 0);
  } else if (layers == 2) {
    if (s.bLayerToggle == 0 && pos >= 1 && pos <= 3) {
      set(1, 3, 0);
    } else {
      set(0, 1, 1);
    }
  } else if (s.bLayerToggle == 0 && (pos == 1 || pos == 3)) {
    set(1, 3, 0);
  } else if (s.bLayerToggle == 0 && pos == 4) {
    set(1, 3, 2);
  } else if (pos == 5) {
    if (ctx.pstEnc->iLayerPosPrev == 4) {
      set(0, 1, 3);
    } else {
      set(0, 2, 1);
    }
  } else {
    set(0, 1, 2);
  }
}

// Rows and columns of the changed area where the changes are dense enough to belong to it.
void ShrinkToDensePart(const H265E_FRAME& f, int w, BlockRect& r) {
  // The size is taken before any side moves, so the density limits stay those of the full area.
  // With w0 = 40 a row needs 10 changed blocks to stop the trimming; below 4 columns the limit is
  // 0 and the first row tested stops it.
  const int w0 = r.iRight - r.iLeft + 1;
  const int h0 = r.iBottom - r.iTop + 1;
  auto changed = [&](int x, int y) { return (f.pusMbFlags[y * w + x] & kMbChanged) != 0; };
  auto row_count = [&](int y) {
    int n = 0;
    for (int x = r.iLeft; x <= r.iRight; ++x) n += changed(x, y);
    return n;
  };
  // Captures r by reference, so columns are counted over the rows that are left after the top and
  // bottom have been trimmed. Trimming columns first would give another result.
  auto col_count = [&](int x) {
    int n = 0;
    for (int y = r.iTop; y <= r.iBottom; ++y) n += changed(x, y);
    return n;
  };
  for (int y = r.iTop; y <= r.iBottom; ++y) {
    if (row_count(y) >= w0 / 4) {
      r.iTop = y;
      break;
    }
  }
  // If the loop above found a dense row, this one stops there at the latest, so the area cannot
  // turn inside out. If no row is dense, neither side moves.
  for (int y = r.iBottom; y >= r.iTop; --y) {
    if (row_count(y) >= w0 / 4) {
      r.iBottom = y;
      break;
    }
  }
  for (int x = r.iLeft; x <= r.iRight; ++x) {
    if (col_count(x) >= h0 / 4) {
      r.iLeft = x;
      break;
    }
  }
  for (int x = r.iRight; x >= r.iLeft; --x) {
    if (col_count(x) >= h0 / 4) {
      r.iRight = x;
      break;
    }
  }
}

// Allows each side to move by up to two blocks, so a video area whose outer blocks change unevenly
// still counts as staying in place.
bool NearlySameRect(const BlockRect& a, const BlockRect& b) {
  return std::abs(a.iLeft - b.iLeft) <= 2 && std::abs(a.iTop - b.iTop) <= 2 && std::abs(a.iRight - b.iRight) <= 2 &&
         std::abs(a.iBottom - b.iBottom) <= 2;
}

// The long-run judgement of the screen: is natural video playing, and is the screen mostly screen content.
void UpdateContentJudgement(LookaheadContext& ctx, int changed_in_rect) {
  ScreenChangeState& s = *ctx.pstEnc;
  const BlockRect& r = s.stVideoRect;
  const BlockRect& prev = s.stVideoRectPrev;
  const int p = s.iHistoryPos;
  s.bVideoContentPrev = s.bVideoContent;
  s.bVideoRegionPrev = s.bVideoRegion;
  const int w = r.iRight - r.iLeft;
  const int h = r.iBottom - r.iTop;
  // Both are differences of inclusive edges, so the area has to be at least 11 blocks each way.
  // For 11x11 that is 121 blocks, of which 73 have to be changed to reach the ratio of 0.6. An
  // area without changes has iRight below iLeft and takes the other branch.
  if (w > 9 && h > 9) {
    s.dRegionRatioPrev = s.dRegionRatio;
    s.dRegionRatio = static_cast<double>(changed_in_rect) / ((w + 1) * (h + 1));
    if (s.dRegionRatio >= 0.6 && NearlySameRect(r, prev)) {
      s.bVideoRegion = 1;
      s.aiVideoHistory[p] = 1;
    } else if (r.iRight != 0 && r.iBottom != 0 && prev.iRight != 0 && prev.iBottom != 0) {
      // An unclear picture votes for the current judgement, which keeps it steady, unless its
      // content class is 2.
      s.aiVideoHistory[p] = ctx.pstEnc->iContentClass == 2 ? 0 : s.bVideoContent;
      s.bVideoRegion = 0;
    }
  } else {
    s.aiVideoHistory[p] = 0;
    s.dRegionRatioPrev = s.dRegionRatio;
    s.dRegionRatio = 0;
  }
  s.aiClassHistory[p] = ctx.pstEnc->iContentClass;
  // With under 5% of the blocks changed, the vote written above is replaced: a nearly still
  // picture cannot start a video judgement, it can only prolong one, and two such pictures in a
  // row without a region vote against it.
  if (s.dChangedFraction < 0.05) {
    const bool no_region = s.dRegionRatio == 0 && s.dRegionRatioPrev == 0;
    s.aiVideoHistory[p] = ctx.pstEnc->iContentClass == 2 || no_region ? 0 : s.bVideoContent;
  }
  if (s.iDropCount >= 2) {
    s.bVideoRegion = 0;
    s.aiVideoHistory[p] = 0;
  }
  s.bContentClass2ModePrev = s.bContentClass2Mode;
  int votes = 0;
  int screen_votes = 0;
  for (int k = 0; k < kHistoryLen; ++k) {
    votes += s.aiVideoHistory[k];
    screen_votes += s.aiClassHistory[k] == 2;
  }
  // The gap between the limits avoids flicker: 7 votes switch the judgement on, 4 switch it off,
  // and 5 or 6 leave it alone unless the player window index is 0. The clearing test comes second,
  // so fewer than 5 votes win even with that index.
  if (votes > 6 || s.iPlayerWindowsIdx == 0) s.bVideoContent = 1;
  if (votes < 5) s.bVideoContent = 0;
  if (screen_votes > 5 && s.iPlayerWindowsIdx != 0) s.bContentClass2Mode = 1;
  // Leaving the mode takes class 1 in the last eight pictures, this one included, while entering
  // it takes six class 2 votes anywhere in the history. Adding kHistoryLen keeps the ring index
  // from going negative when p is below k.
  bool recent_natural = true;
  for (int k = 0; k < 8; ++k)
    recent_natural = recent_natural && s.aiClassHistory[(p - k + kHistoryLen) % kHistoryLen] == 1;
  if (recent_natural) s.bContentClass2Mode = 0;
  // The player window has just gone. The votes are wiped as well, or the old ones would switch the
  // judgement back on at the next picture.
  if (s.iPlayerWindowsIdx == -1 && s.iPlayerWindowsIdxPrev == 0) {
    s.bVideoContent = 0;
    std::fill(std::begin(s.aiVideoHistory), std::end(s.aiVideoHistory), 0);
  }
  s.iHistoryPos = (p + 1) % kHistoryLen;
  if (s.dRegionRatioPrev < 0.6 && s.dRegionRatio < 0.6) s.bVideoRegion = 0;
}

// Builds a view that borrows the planes, flags and offset arrays of the frame. The pixel sums come
// from the context instead, so both views in RunAdaptiveQuant start with the same sums.
AqFrame AqView(const LookaheadContext& ctx, H265E_FRAME& f) {
  AqFrame v{};
  for (int p = 0; p < 3; ++p) {
    v.pucPlane[p] = f.apucPlane[p];
    v.iStride[p] = f.aiStride[p];
    v.auiPixelSum[p] = ctx.auiPixelSum[p];
    v.aui64PixelSsd[p] = ctx.aui64PixelSsd[p];
  }
  v.pusMbFlags = f.pusMbFlags;
  v.pfQpOffset = f.pfQpOffset;
  v.pfQpOffsetAq = f.pfQpOffsetAq;
  return v;
}

void RunAdaptiveQuant(LookaheadContext& ctx, H265E_FRAME& f, H265E_FRAME& ref) {
  if (f.pfQpOffset == nullptr || ref.pfQpOffsetAq == nullptr) return;
  const RateCtrlSettings& rcs = *ctx.pstRcSettings;
  AqContext aq{};
  aq.pstPrim = ctx.pstAqPrim;
  aq.iAqMode = rcs.iAqMode;
  aq.fAqStrength = rcs.fAqStrength;
  aq.iMbCols = ctx.pstEnc->iMbCols;
  aq.iMbRows = ctx.pstEnc->iMbRows;
  aq.iWeightedPred = ctx.pstEnc->stOptions.iWeightedPred;
  aq.bNormalPosition = LayerCondition(ctx);
  aq.bVideoContent = ctx.pstEnc->bVideoContent;
  aq.dChangedFraction = ctx.pstEnc->dChangedFraction;
  AqFrame view = AqView(ctx, f);
  const AqFrame ref_view = AqView(ctx, ref);
  AdaptiveQuantFrame(aq, view, ref_view);
  // The frame record has no room for the pixel statistics: they stay with the frame analysed last.
  for (int p = 0; p < 3; ++p) {
    ctx.auiPixelSum[p] = view.auiPixelSum[p];
    ctx.aui64PixelSsd[p] = view.aui64PixelSsd[p];
  }
}

}  // namespace

int LowresLambda(int iQp) { return kSmallLambda[std::clamp(iQp, 0, 51)]; }

// Takes the QP of the last reconstructed picture, capped at 51, as the estimate for the lowres
// costs; before any picture is reconstructed it is 0. The lambda and the vector cost table have to
// come from the same QP.
void LowresAnalysisInit(LookaheadContext& ctx, LowresAnalysis& a) {
  const H265E_FRAME* recon = ctx.pstEnc->pstReconFrame;  // the most recently reconstructed picture
  const int q = std::min<int>(recon != nullptr ? recon->ucQp : 0, 51);
  a.iQp = q;
  a.iLambda = kSmallLambda[q];
  a.pusMvCost = ctx.pstEnc->apusMvCost[q];
  ctx.iLowresSubpel = ctx.pstEnc->stOptions.iSubpelRefine > 1 ? 4 : 2;
}

// Classifies one block against the block at the same place in frame p0. It writes to the block's
// own flags and map entry and to the caller's st and sums, which is what lets bands run side by
// side without a lock.
void LowresBlockChange(const LookaheadContext& ctx, LowresBlockState& st, LowresBandSums& sums, LowresAnalysis& a,
                       H265E_FRAME** frames, int p0, int p1, int b) {
  (void)a;
  ScreenChangeState& s = *ctx.pstEnc;
  H265E_FRAME& fb = *frames[b];
  const int x = st.iMbX;
  const int y = st.iMbY;
  const int w = ctx.pstEnc->iMbCols;
  const int h = ctx.pstEnc->iMbRows;
  const int i = y * w + x;
  const ptrdiff_t stride = fb.iLowresStride;
  const uint8_t* src = fb.apucLowres[0] + 8 * y * stride + 8 * x;
  ctx.pstPrim->Copy8x8(st.aucBlock, 64, src, stride);
  LowresBlockLimits(st, x, y, w, h);
  uint16_t& flags = fb.pusMbFlags[i];
  auto mark_player = [&]() {
    if (s.iPlayerWindowsIdx == 0) flags |= TouchesPlayer(s, x, y) ? kMbVideo : kMbOutPlayer;
  };
  // An intra-only pass has no reference to compare with, so it adds just the player flags and
  // counts no change. LowresPairAnalyse has cleared the flags beforehand.
  if (p0 == p1) {
    mark_player();
    return;
  }
  const H265E_FRAME& f0 = *frames[p0];
  const int d = static_cast<int>(
      ctx.pstPrim->Sad8x8(st.aucBlock, 64, f0.apucLowres[0] + 8 * y * f0.iLowresStride + 8 * x, f0.iLowresStride));
  bool unchanged = false;
  // The luma test uses the reduced picture and can miss a pure colour change, so a block that
  // passes it is also compared in plane 1, where 8x8 samples at full size cover the same 16x16
  // area.
  if (d < 4) {
    const uint8_t* cb = fb.apucPlane[1] + 8 * y * fb.aiStride[1] + 8 * x;
    const uint8_t* cb0 = f0.apucPlane[1] + 8 * y * f0.aiStride[1] + 8 * x;
    unchanged = static_cast<int>(ctx.pstPrim->Sad8x8(cb, fb.aiStride[1], cb0, f0.aiStride[1])) < 4;
  }
  const BlockRect& fg = s.stForegroundMbRect;
  const bool inside = x >= fg.iLeft && x <= fg.iRight && y >= fg.iTop && y <= fg.iBottom;
  const uint16_t window = inside ? kMbInForeground : kMbOutForeground;
  if (unchanged) {
    // Assigned, not ORed: this removes what the previous picture left in a recycled frame. For
    // that reason mark_player has to come after it.
    flags = kMbUnchanged | window;
  } else {
    flags = kMbChanged | window;
    BlockRect& r = sums.stChangedRect;
    r.iLeft = std::min(r.iLeft, x);
    r.iTop = std::min(r.iTop, y);
    r.iRight = std::max(r.iRight, x);
    r.iBottom = std::max(r.iBottom, y);
    ++sums.iChangedMbCount;
  }
  mark_player();
  // An entry stays set only while the block is unchanged in every picture analysed; once cleared,
  // nothing in this pass sets it again.
  if (s.pucStaticMbMap != nullptr) s.pucStaticMbMap[i] = s.pucStaticMbMap[i] && unchanged;
}

namespace {

// The change pass: each block against the same block of the reference, bottom row first and right to left
// within a row. Blocks do not depend on one another, so the pass runs in bands of block rows on the row
// workers, each band on its own copy of the working state.
struct ChangeBands {
  const LookaheadContext* pstCtx;
  const LowresJob* pstJob;
  int iBands;
  ovx_engine::Mutex stMutex;  // guards the merge of a band's changed blocks into the two below
  BlockRect stChangedRect;
  int iChangedMbCount = 0;
};

void ChangeBand(void* arg, int32_t iBand) {
  auto& run = *static_cast<ChangeBands*>(arg);
  const LookaheadContext& ctx = *run.pstCtx;
  const LowresJob& job = *run.pstJob;
  const int w = ctx.pstEnc->iMbCols;
  const int h = ctx.pstEnc->iMbRows;
  const int y_end = h - BandFirstRow(h, iBand, run.iBands);  // band 0 holds the bottom rows
  const int y_begin = h - BandFirstRow(h, iBand + 1, run.iBands);
  // Copies the LowresBlockState part of the context, so that the band can move positions and
  // limits without touching the shared one.
  LowresBlockState st = ctx;
  LowresBandSums sums;
  // An inside-out area: the first changed block sets all four sides through min and max. A band
  // without changes merges without effect, and if no band has any, iRight and iBottom stay 0.
  sums.stChangedRect = BlockRect{w - 1, h - 1, 0, 0};
  for (int y = y_end - 1; y >= y_begin; --y) {
    for (int x = w - 1; x >= 0; --x) {
      st.iMbX = x;
      st.iMbY = y;
      LowresBlockChange(ctx, st, sums, *job.pstAnalysis, job.ppFrames, job.p0, job.p1, job.b);
    }
  }
  std::lock_guard<ovx_engine::Mutex> lock(run.stMutex);
  BlockRect& r = run.stChangedRect;
  r.iLeft = std::min(r.iLeft, sums.stChangedRect.iLeft);
  r.iTop = std::min(r.iTop, sums.stChangedRect.iTop);
  r.iRight = std::max(r.iRight, sums.stChangedRect.iRight);
  r.iBottom = std::max(r.iBottom, sums.stChangedRect.iBottom);
  run.iChangedMbCount += sums.iChangedMbCount;
}

void ChangePass(LookaheadContext& ctx, const LowresJob& job) {
  const int w = ctx.pstEnc->iMbCols;
  const int h = ctx.pstEnc->iMbRows;
  // The bands copy the working state as they start: it stays untouched until all are done.
  ChangeBands run{&ctx, &job, std::min(h, kPictureBands)};
  run.stChangedRect = BlockRect{w - 1, h - 1, 0, 0};
  // The bands work on run, which lives on this stack, and the totals are read without the lock
  // right after. The call therefore has to return only when every band has ended.
  ThreadPoolRunBands(ctx.pstEnc->pstPool2Wpp, run.iBands, ChangeBand, &run);
  ctx.iChangedMbCount = run.iChangedMbCount;
  ctx.stChangedRect = run.stChangedRect;
  ctx.pstEnc->stVideoRect = ctx.stChangedRect;
  if (w <= 0 || h <= 0) return;
  // The working state as the last block of the pass, the top-left one, leaves it.
  LowresBlockState& st = ctx;
  // CostRow copies this state at its start, so it has to be the same however many bands ran.
  st.iMbX = 0;
  st.iMbY = 0;
  ctx.pstPrim->Copy8x8(st.aucBlock, 64, job.ppFrames[job.b]->apucLowres[0], job.ppFrames[job.b]->iLowresStride);
  LowresRowLimits(st, 0, h);  // moved there as the pass entered the top row at its right end
  LowresBlockLimits(st, 0, 0, w, h);
}

// The cost pass over the blocks of an area, rows top to bottom and each row left to right. A block's search
// starts from the vectors of its left, above-left, above and above-right neighbours, so the rows run as a
// wavefront on the row workers: a block waits until the row above has passed the block above-right of it.
// Each row works on its own copy of the working state, entered as the row before leaves it, and keeps its own
// sums; the sums are integers, so their total does not depend on the order in which rows end.
struct CostRows {
  const LookaheadContext* pstCtx;
  const LowresJob* pstJob;
  BlockRect stArea;
  bool bSearches;
  std::atomic<int> iInterCost{0};
  std::atomic<int> iIntraWins{0};
  std::atomic<int> iIntraCost{0};
  std::atomic<int> iRectInterCost{0};
  std::atomic<int> iRectIntraCost{0};
  LowresBlockState* pstLast;  // takes the working state as the last row leaves it
};

// Runs one row of the wavefront. piCostRowsDone holds the number of finished blocks of each row; a
// row writes its own entry and reads the one above.
void CostRow(void* arg, int32_t iRow) {
  auto& run = *static_cast<CostRows*>(arg);
  const LookaheadContext& ctx = *run.pstCtx;
  const LowresJob& job = *run.pstJob;
  const BlockRect& area = run.stArea;
  const int w = ctx.pstEnc->iMbCols;
  const int h = ctx.pstEnc->iMbRows;
  const int y = area.iTop + iRow;
  const int blocks = area.iRight - area.iLeft + 1;
  LowresBlockState st = ctx;
  // A searching row moves the vertical limits to its own as it passes the last two columns.
  if (run.bSearches && y > area.iTop && LowresMovesRowLimits(area.iRight, w)) LowresRowLimits(st, y - 1, h);
  LowresBandSums sums;
  int inter[4] = {};
  int intra[4] = {};
  std::atomic_ref<int> done(ctx.piCostRowsDone[iRow]);
  std::atomic_ref<int> above(ctx.piCostRowsDone[iRow > 0 ? iRow - 1 : 0]);
  // The first row has nothing above it and starts with the wait already met, so its alias to its
  // own counter is not read.
  int above_done = iRow > 0 ? 0 : blocks;
  for (int k = 0; k < blocks; ++k) {
    // The above-right neighbour of block k is block k + 1, which is done once the count reaches k
    // + 2. In a row of 10, block 0 waits for 2 and block 9 for 10, since the cap stops it waiting
    // for an eleventh.
    const int need = std::min(k + 2, blocks);
    while (above_done < need) {
      above_done = above.load(std::memory_order_acquire);
      // A waiting row keeps its worker. The rows above have to be started no later than this one,
      // or the waiting rows could take up all the workers and none would advance.
      if (above_done < need) std::this_thread::yield();
    }
    st.iMbX = area.iLeft + k;
    st.iMbY = y;
    LowresBlockCost(ctx, st, sums, *job.pstAnalysis, job.ppFrames, job.p0, job.p1, job.b, job.iDistScale,
                    job.piDoSearch, inter, intra);
    // Pairs with the acquire load of the row below, so that what this block wrote is visible there
    // before the count is. It has to follow LowresBlockCost.
    done.store(k + 1, std::memory_order_release);
  }
  run.iInterCost += inter[0];
  run.iIntraWins += inter[2];
  run.iIntraCost += intra[0];
  run.iRectInterCost += sums.iRectInterCost;
  run.iRectIntraCost += sums.iRectIntraCost;
  if (y == area.iBottom) *run.pstLast = st;
}

// Runs the cost rows over an area with inclusive edges and adds their totals to the job's outputs.
// The rectangle costs are cleared before the early return, so an empty area reports 0 and not the
// values of the last picture.
void CostPass(LookaheadContext& ctx, const LowresJob& job, const BlockRect& area) {
  ctx.iRectInterCost = ctx.iRectIntraCost = 0;
  const int rows = area.iBottom - area.iTop + 1;
  if (rows <= 0 || area.iRight < area.iLeft) return;
  LowresBlockState last = ctx;
  CostRows run{&ctx, &job, area, LowresCostSearches(ctx, job.p0, job.p1)};
  run.pstLast = &last;
  // Has to happen before any row starts: counts left from an earlier pass would let rows run ahead
  // of their neighbours. The array needs room for one entry per row.
  std::fill(ctx.piCostRowsDone, ctx.piCostRowsDone + rows, 0);
  ThreadPoolRunBands(ctx.pstEnc->pstPool2Wpp, rows, CostRow, &run);
  job.piOutputInter[0] += run.iInterCost;
  job.piOutputInter[2] += run.iIntraWins;
  job.piOutputIntra[0] += run.iIntraCost;
  ctx.iRectInterCost = run.iRectInterCost;
  ctx.iRectIntraCost = run.iRectIntraCost;
  static_cast<LowresBlockState&>(ctx) = last;
}

}  // namespace

// Analyses frame b against its reference, or by itself when p0 equals p1. The order matters: the
// change pass fills the flags and the static map, the static cost and the video area are built
// from them, then come adaptive quantisation, the block costs and the content judgement.
void LowresPairAnalyse(LowresJob& job) {
  LookaheadContext& ctx = *job.pstCtx;
  ScreenChangeState& s = *ctx.pstEnc;
  H265E_FRAME** a = job.ppFrames;
  H265E_FRAME& fb = *a[job.b];
  const int w = ctx.pstEnc->iMbCols;
  const int h = ctx.pstEnc->iMbRows;
  const bool pair = job.p0 != job.p1;
  const RateCtrlSettings& rcs = *ctx.pstRcSettings;
  // 1 makes the cost pass cover the whole picture, 0 leaves out the outer ring of blocks. A
  // picture of two blocks or fewer in a direction has no inside, so it is covered whole.
  const int e = rcs.bMbTree || ctx.pstEnc->iVbvBufSize != 0 || w <= 2 || h <= 2;

  // Turns the window from pixels into blocks, clamped to the picture first. Pixels 100 to 500
  // become columns 6 to 31, both inclusive. LowresBlockChange reads this, so it has to be set
  // before the change pass.
  s.stForegroundMbRect.iLeft = std::clamp(s.stForegroundWindow.iLeft, 0, ctx.pstEnc->iPicWidth) / 16;
  s.stForegroundMbRect.iRight = std::clamp(s.stForegroundWindow.iRight, 0, ctx.pstEnc->iPicWidth) / 16;
  s.stForegroundMbRect.iTop = std::clamp(s.stForegroundWindow.iTop, 0, ctx.pstEnc->iPicHeight) / 16;
  s.stForegroundMbRect.iBottom = std::clamp(s.stForegroundWindow.iBottom, 0, ctx.pstEnc->iPicHeight) / 16;
  // The intra-only pass only adds flags: a recycled frame must not keep the last picture's.
  if (!pair) std::fill(fb.pusMbFlags, fb.pusMbFlags + w * h, uint16_t{0});
  ChangePass(ctx, job);

  // Summed in the order of the pass, so that the float sum does not depend on the bands.
  float static_cost = 0;
  int static_blocks = 0;
  for (int i = w * h - 1; i >= 0 && pair && s.pucStaticMbMap != nullptr; --i) {
    if (s.pucStaticMbMap[i]) {
      static_cost += s.pfMbRefCost[i];
      ++static_blocks;
    }
  }

  // The cost of blocks that stayed still since the last base-layer picture tells whether the coded screen is
  // settled: only then may unchanged pictures be dropped.
  if (!pair || static_blocks == 0) {
    s.fStaticCostAvg = s.fStaticCostRef = kNoStaticCost;
    s.bStaticCostStable = 0;
  } else {
    s.fStaticCostAvg = static_cost / static_cast<float>(static_blocks);
    if (LayerCondition(ctx)) {
      if (s.fStaticCostRef < 20.0f) {
        s.bStaticCostStable = 1;
      } else {
        // Settled means that the cost did not rise and fell by less than 5%. With a reference of
        // 100, an average of 98 is stable, while 94 is still improving and 101 has got worse.
        s.bStaticCostStable = s.fStaticCostRef <= 500.0f && s.fStaticCostAvg - s.fStaticCostRef < 0.000001f &&
                              s.fStaticCostAvg / s.fStaticCostRef > 0.95f;
      }
      // Replaced after the test, so each base picture is compared with the one before it. Pictures
      // in between update the average but leave the reference and the verdict alone.
      s.fStaticCostRef = s.fStaticCostAvg;
    }
  }
  s.bAnalysisDone = 1;

  BlockRect& r = s.stVideoRect;
  if (r.iRight != 0 && r.iBottom != 0) ShrinkToDensePart(fb, w, r);

  int changed_in_rect = 0;
  // Decides whether all blocks of the area are marked as video or just the changed ones. All are
  // marked when the player window index is 0 or the area lies inside the foreground window.
  bool whole_rect = s.iPlayerWindowsIdx == 0;
  if (!whole_rect) {
    const BlockRect& fgw = s.stForegroundWindow;
    whole_rect = 16 * r.iLeft >= fgw.iLeft && 16 * r.iTop >= fgw.iTop && 16 * r.iRight <= fgw.iRight &&
                 16 * r.iBottom <= fgw.iBottom;
  }
  for (int y = r.iTop; y <= r.iBottom; ++y) {
    for (int x = r.iLeft; x <= r.iRight; ++x) {
      uint16_t& flags = fb.pusMbFlags[y * w + x];
      const bool changed = (flags & kMbChanged) != 0;
      changed_in_rect += changed;
      if (whole_rect || changed) flags |= kMbVideo;
    }
  }
  // SceneCut needs both values to tell a sudden change from a lasting one, so the old one is saved
  // before it is overwritten.
  s.dChangedFractionPrev = s.dChangedFraction;
  s.dChangedFraction = static_cast<double>(ctx.iChangedMbCount) / (w * h);
  if (rcs.iAqMode != 0 && ctx.pstAqPrim != nullptr) {
    RunAdaptiveQuant(ctx, fb, *a[job.b == job.p1 ? job.p0 : job.p1]);
  }

  // For 120x68 blocks, e = 1 gives columns 0 to 119 and rows 0 to 67, and e = 0 gives columns 1 to
  // 118 and rows 1 to 66.
  CostPass(ctx, job, BlockRect{1 - e, std::max(0, 1 - e), w - 2 + e, std::min(h - 1, h - 2 + e)});
  s.iRectInterCost = ctx.iRectInterCost;
  s.iRectIntraCost = ctx.iRectIntraCost;
  s.iContentFlagD = 0.85 * s.iRectIntraCost <= s.iRectInterCost;

  if (s.dChangedFraction < kUnchangedPicture) {
    // The first unchanged picture of a run casts no vote, so a single repeated picture does not
    // disturb the history. From the second on they vote.
    if (++s.iUnchangedRun == 1) return;
  } else {
    s.iUnchangedRun = 0;
  }
  UpdateContentJudgement(ctx, changed_in_rect);
}

// Returns 1 if predicting p1 from p0 costs nearly as much as coding it intra. The intra cost of p0
// must already be known from its own analysis; the costs of p1 and the changed fractions are read
// after SliceTypeFrameCost.
int SceneCut(LookaheadContext& ctx, LowresAnalysis& a, H265E_FRAME** frames, int p0, int p1) {
  ScreenChangeState& s = *ctx.pstEnc;
  const double icost0 = frames[p0]->aiLowresCost[0][0];
  SliceTypeFrameCost(ctx, a, frames, p0, p1, p1, 0);
  const double icost = frames[p1]->aiLowresCost[0][0];
  const double pcost = frames[p1]->aiLowresCost[p1 - p0][0];
  const double c = s.dChangedFraction;
  const double c_prev = s.dChangedFractionPrev;
  double t = 0.85;
  // A sudden change over most of the screen is a cut unless the picture's intra cost stays where it was.
  if (c_prev < 0.1 && c > 0.3) {
    // With an intra cost of 1000 before, 1050 now keeps the factor at 0.85, while 1500 lowers it
    // to 0.3, so that an inter cost of 450 is already a cut.
    t = 0.9 * icost0 <= icost && icost <= 1.1 * icost0 ? 0.85 : 0.3;
  } else if (c_prev < 0.2 && c > 0.4) {
    t = 0.8 * icost0 <= icost && icost <= 1.2 * icost0 ? 0.85 : 0.4;
  }
  const int cut = pcost >= t * icost;
  // Keeps the plain verdict. The result below is held at 0 for a player window or a lasting video
  // region, where cuts inside the video should not cause key frames.
  s.bReducedIntraPref = static_cast<uint8_t>(cut);
  const int result = s.iPlayerWindowsIdx != 0 && !(s.bVideoRegion == 1 && s.bVideoRegionPrev == 1) ? cut : 0;
  s.iPlayerWindowsIdxPrev = s.iPlayerWindowsIdx;
  return result;
}

void SliceTypeAnalyse(LookaheadContext& ctx, int bKeyframe) {
  LookaheadCtx& la = *ctx.pstLookahead;
  SynchFrameList& next = la.stNextList;
  // Bounded by the queue, by the frame array and by the configured length, with one more picture
  // when bKeyframe is 0.
  const int max_search = std::min({next.iCount, kMaxLookaheadFrames, la.iSlicetypeLength + (bKeyframe == 0 ? 1 : 0)});
  H265E_Log(ctx.pstEnc, kLogDebug,
            "[H265E_DEBUG_LOG_RC]:SliceTypeAnalyse:iKeyFrame[%d],iVbvLookahead[%d],iMaxSearch[%d],\n", bKeyframe, 0,
            max_search);
  if (la.pstLastNonB == nullptr) return;
  H265E_FRAME** a = ctx.apstFrames;
  a[0] = la.pstLastNonB;
  int n = 0;
  auto entry = [&next](int k) { return static_cast<H265E_FRAME*>(next.ppList[k]); };
  // Stops at the first gap or at a picture whose type is already set, so a type chosen earlier is
  // not overwritten.
  while (n < max_search && entry(n) != nullptr && entry(n)->iFrameType == FRAME_TYPE_INVALID) {
    a[n + 1] = entry(n);
    ++n;
  }
  if (n == 0) return;
  LowresAnalysisInit(ctx, ctx.stAnalysis);
  const int keyint = ctx.pstEnc->stOptions.iKeyintMax;
  // The number of pictures that may still come before the next key frame. With an interval of 60,
  // the last key frame at 100 and a[0] at 130 it is 29, which is pictures 131 to 159. At 0, a[1]
  // is due and becomes I, which SliceTypeDecide turns into IDR.
  const int keyint_limit = keyint + la.iLastKeyframe - a[0]->iFrameNum - 1;
  const int orig_num_frames = std::max(0, std::min(n, keyint_limit));
  const int num_frames = orig_num_frames;
  if (orig_num_frames == 0) {
    a[1]->iFrameType = FRAME_TYPE_I;
    return;
  }
  H265E_Log(ctx.pstEnc, kLogDebug,
            "[H265E_DEBUG_LOG_RC]:SliceTypeAnalyse:keyint_limit[%d],orig_num_frames[%d],iNumFrames[%d],"
            "framecnt[%d]\n",
            keyint_limit, orig_num_frames, num_frames, n);
  if (ctx.pstEnc->stOptions.iScenecutThreshold != 0 && SceneCut(ctx, ctx.stAnalysis, a, 0, 1) == 1) {
    H265E_Log(ctx.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:SliceTypeAnalyse:iScenecutThreshold[%d],Scenecut=1\n",
              ctx.pstEnc->stOptions.iScenecutThreshold);
    a[1]->iFrameType = FRAME_TYPE_KEYFRAME;
    la.iLastKeyframe = a[1]->iFrameNum;
    a[1]->bSceneCutMark = 1;
    return;
  }
  for (int j = 1; j <= num_frames; ++j) a[j]->iFrameType = FRAME_TYPE_P;
  for (int j = keyint_limit + 1; j <= num_frames; j += keyint) a[j]->iFrameType = FRAME_TYPE_I;
  // Just a[1] keeps its type, and with bKeyframe set not even that. The later ones go back to
  // undecided, so that they are judged again with newer pictures behind them.
  for (int j = bKeyframe ? 1 : 2; j <= num_frames; ++j) a[j]->iFrameType = FRAME_TYPE_INVALID;
}

// Settles the type of the first picture in the queue, which must not be empty. The scene-cut
// result comes first, then the key-frame interval, and a forced IDR overrides both. Costs,
// dropping and the temporal layer follow because they depend on the final type.
void SliceTypeDecide(LookaheadContext& ctx) {
  LookaheadCtx& la = *ctx.pstLookahead;
  ScreenChangeState& s = *ctx.pstEnc;
  std::fill(std::begin(ctx.apstFrames), std::end(ctx.apstFrames), nullptr);
  if (ctx.pstEnc->stOptions.iScenecutThreshold != 0) SliceTypeAnalyse(ctx, 0);

  H265E_FRAME& f = *static_cast<H265E_FRAME*>(la.stNextList.ppList[0]);
  if (f.iFrameType == FRAME_TYPE_KEYFRAME) f.iFrameType = FRAME_TYPE_IDR;
  if (f.iFrameNum - la.iLastKeyframe >= ctx.pstEnc->stOptions.iKeyintMax &&
      (f.iFrameType == FRAME_TYPE_INVALID || f.iFrameType == FRAME_TYPE_I)) {
    f.iFrameType = FRAME_TYPE_IDR;
  }
  if (ctx.pstEnc->bForceIdr == 1) f.iFrameType = FRAME_TYPE_IDR;
  if (f.iFrameType == FRAME_TYPE_IDR) {
    // The key-frame interval restarts at every IDR picture, forced ones included.
    la.iLastKeyframe = f.iFrameNum;
    f.bKeyFrame = 1;
  }
  if (f.iFrameType == FRAME_TYPE_INVALID || f.iFrameType == FRAME_TYPE_B) f.iFrameType = FRAME_TYPE_P;
  f.iBframes = 0;
  H265E_Log(ctx.pstEnc, kLogDebug, "[H265E_DEBUG_LOG_RC]:SliceTypeDecide:iBframes[%d],bRefs[%d]\n", 0, 0);

  if (RcMethod(ctx) != kRcCqp) {
    LowresAnalysisInit(ctx, ctx.stAnalysis);
    H265E_FRAME** a = ctx.apstFrames;
    a[0] = la.pstLastNonB;
    a[1] = &f;
    // Setting p0 to 1 compares the picture with itself, which is an intra-only analysis. It is
    // used for key pictures and when there is no earlier picture to refer to.
    const int p0 = IsKeyType(f.iFrameType) || a[0] == nullptr ? 1 : 0;
    SliceTypeFrameCost(ctx, ctx.stAnalysis, a, p0, 1, 1, 0);
    if (f.iFrameType == FRAME_TYPE_P && ctx.pstEnc->iVbvBufSize != 0)
      SliceTypeFrameCost(ctx, ctx.stAnalysis, a, 1, 1, 1, 0);
  }
  // Has to come before TemporalLayer, which reads bDropFrame.
  StaticPictureDrop(ctx, f);
  if (ctx.pstEnc->iGopListSize == 4) TemporalLayer(ctx, f);
  // No B pictures are produced, so coding order equals display order and the timestamp is passed
  // on unchanged.
  f.llReorderedPts = f.llPts;
  (void)s;
}

}  // namespace ovx_h265e
