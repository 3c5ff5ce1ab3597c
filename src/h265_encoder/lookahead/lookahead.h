#pragma once
// The lookahead of the screen-content encoder: the queue between the input and the per-picture driver, the
// slice-type decision with the screen-change analysis, and the lowres cost estimation on half-resolution
// pictures (an 8x8 block there stands for a 16x16 block of the picture).
//
// The lookahead runs on the caller's thread, one picture at a time: with no B pictures and no delay the next
// list holds one picture whenever a decision runs.
#include <cstddef>
#include <cstdint>

#include "h265_encoder/content/plane_helpers.h"
#include "h265_encoder/context/frame.h"
#include "h265_encoder/context/memory_pool.h"
#include "h265_encoder/context/screen_change.h"
#include "h265_encoder/primitives/lcu_edge_kernels.h"
#include "h265_encoder/ratecontrol/rate_ctrl.h"

namespace ovx_h265e {

constexpr int kLowresCostUnknown = -1;
constexpr int kLowresNoCost = 1 << 28;
constexpr int16_t kLowresMvUnsearched = 32767;
constexpr int kMaxLookaheadFrames = 250;

// The lookahead's lists hold frames; a frame moved between them keeps its references.
struct LookaheadCtx {
  uint8_t b_analyse_keyframe;
  int iLastKeyframe;
  int iSlicetypeLength;
  H265E_FRAME* pstLastNonB;
  SynchFrameList stInList;
  SynchFrameList stNextList;
  SynchFrameList stOutList;
};

// The first entry of a list (the oldest), or null; and an append at the end that never waits.

// Kernels the lowres estimation and the change analysis call: rows of the primitive table (the types are the
// table's) and the plane table's McGetRef.
struct LowresPrimitives {
  void (*Copy8x8)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride);
  uint32_t (*Sad8x8)(const uint8_t* src, ptrdiff_t src_stride, const uint8_t* ref, ptrdiff_t ref_stride);
  // The full-sample compare of the motion search (SAD, or SATD with motion-search method 4); the block is at
  // stride 64 in the X3 and X4 forms.
  uint32_t (*Fpel8x8)(const uint8_t* src, ptrdiff_t src_stride, const uint8_t* ref, ptrdiff_t ref_stride);
  void (*Fpel8x8X3)(const uint8_t* src, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, ptrdiff_t stride,
                    int32_t costs[3]);
  void (*Fpel8x8X4)(const uint8_t* src, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                    ptrdiff_t stride, int32_t costs[4]);
  void (*IntraFilter8x8)(const uint8_t* ref, uint8_t* filtered);
  void (*IntraPlanar8x8)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, int32_t mode, int32_t filter);
  void (*IntraDc8x8)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, int32_t mode, int32_t filter);
  void (*IntraAngular8x8)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, int32_t mode, int32_t filter);
  // Quarter-sample prediction from the four half-resolution planes: returns the source itself (and sets the
  // stride to the plane's) when no interpolation is needed, else fills dst.
  McGetRefFunc McGetRef;
};

struct LowresAnalysis {
  int iLambda = 1;
  int iQp = 0;
  const uint16_t* pusMvCost = nullptr;  // centred: valid from -16384 to 16384
};

// The working state of the lowres block passes: the block at hand, its 8x8 copy and its vector limits. Each band
// or row of a pass holds its own over the shared context, and the context keeps the one the pass leaves.
struct LowresBlockState {
  int iMbX = 0;
  int iMbY = 0;
  alignas(16) uint8_t aucBlock[8 * 64] = {};  // 8x8 working block, stride 64
  int iMvMinX = 0;
  int iMvMaxX = 0;
  int iMvMinY = 0;
  int iMvMaxY = 0;
};

// What a band or row of a block pass sums, added into the context's sums when the pass ends.
struct LowresBandSums {
  int iChangedMbCount = 0;
  BlockRect stChangedRect{};
  int iRectInterCost = 0;
  int iRectIntraCost = 0;
};

// The lookahead's own records beside the encoder context, whose options, geometry, per-picture values,
// decided-frame list, screen facts and working rate-control values it reads and writes in place.
struct LookaheadContext : LowresBlockState {
  H265E_ENC_BASE* pstEnc = nullptr;
  LookaheadCtx* pstLookahead = nullptr;
  const LowresPrimitives* pstPrim = nullptr;
  // Rate control's settings block (iAqMode, the tree and lookahead switches).
  const RateCtrlSettings* pstRcSettings = nullptr;
  const AqPrimitives* pstAqPrim = nullptr;
  int iFramesQueuedTotal = 0;  // pictures the lookahead has taken in since its set-up

  // Block-level working state of the lowres estimation.
  LowresAnalysis stAnalysis;
  int iLowresSubpel = 4;
  int* piOutputInter = nullptr;  // H + 36 ints each, inter first (lookahead scratch)
  int* piOutputIntra = nullptr;
  int* piCostRowsDone = nullptr;  // H ints: blocks of each row the cost pass has finished (lookahead scratch)
  H265E_FRAME* apstFrames[kMaxLookaheadFrames + 2] = {};
  // Of the frame analysed last: its changed blocks, and the pixel statistics of adaptive quantisation.
  int iChangedMbCount = 0;
  BlockRect stChangedRect{};  // the bounding box of the changed blocks
  // The cost pass's sums over the video rectangle, moved into the screen facts at its end.
  int iRectInterCost = 0;
  int iRectIntraCost = 0;
  uint32_t auiPixelSum[3] = {};
  uint64_t aui64PixelSsd[3] = {};
};

struct LowresJob {
  LookaheadContext* pstCtx;
  LowresAnalysis* pstAnalysis;
  H265E_FRAME** ppFrames;
  int p0;
  int p1;
  int b;
  int iDistScale;
  int* piDoSearch;
  int* piOutputInter;
  int* piOutputIntra;
};

// Queue.
int LookaheadInit(LookaheadContext& ctx, int iSlicetypeLength);
int GetFramesFromLookaheadList(LookaheadContext& ctx);
int LookaheadIsEmpty(const LookaheadContext& ctx);
void LookaheadDelete(LookaheadContext& ctx);

// Decision and analysis.
void SliceTypeDecide(LookaheadContext& ctx);
void SliceTypeAnalyse(LookaheadContext& ctx, int bKeyframe);
int SceneCut(LookaheadContext& ctx, LowresAnalysis& a, H265E_FRAME** frames, int p0, int p1);
void LowresAnalysisInit(LookaheadContext& ctx, LowresAnalysis& a);
void LowresPairAnalyse(LowresJob& job);
void LowresBlockChange(const LookaheadContext& ctx, LowresBlockState& st, LowresBandSums& sums, LowresAnalysis& a,
                       H265E_FRAME** frames, int p0, int p1, int b);
int LowresLambda(int iQp);

// Lowres cost estimation.
void SliceTypeFrameCost(LookaheadContext& ctx, LowresAnalysis& a, H265E_FRAME** frames, int p0, int p1, int b,
                        int bPenalty);
// Whether the cost pass of the pair searches motion (and so moves the working block and the vector limits).
bool LowresCostSearches(const LookaheadContext& ctx, int p0, int p1);
void LowresBlockCost(const LookaheadContext& ctx, LowresBlockState& st, LowresBandSums& sums, LowresAnalysis& a,
                     H265E_FRAME** frames, int p0, int p1, int b, int iDistScale, const int* piDoSearch,
                     int* piOutputInter, int* piOutputIntra);

struct LowresSearch {
  const uint8_t* pucBlock;  // working block, stride 64
  uint8_t* apucRef[4];      // reference planes at the block
  ptrdiff_t iStride;
  H265E_LOWRES_MV mvp;        // quarter samples
  const uint16_t* pusMvCost;  // centred
  H265E_LOWRES_MV mv;         // result
  int iCost;
  int iMvCost;
};
void LowresMotionSearch(const LookaheadContext& ctx, const LowresBlockState& st, LowresSearch& s,
                        const H265E_LOWRES_MV* candidates, int iCount);

}  // namespace ovx_h265e
