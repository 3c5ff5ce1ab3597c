#pragma once
// The lookahead of the screen-content encoder: the queue between the input and the per-picture driver, the
// slice-type decision with the screen-change analysis, and the lowres cost estimation on half-resolution
// pictures (an 8x8 block there stands for a 16x16 block of the picture).
//
// The lookahead runs on the caller's thread, one picture at a time: with no B pictures and no delay the next
// list holds one picture whenever a decision runs.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "h265_encoder/lookahead/screen_change.h"
#include "h265_encoder/ratecontrol/encoder_log.h"
#include "h265_encoder/ratecontrol/rate_ctrl.h"

namespace ovx_h265e {

constexpr int kLowresCostUnknown = -1;
constexpr int kLowresNoCost = 1 << 28;
constexpr int16_t kLowresMvUnsearched = 32767;
constexpr int kMaxLookaheadFrames = 250;

struct LowresMv {
  int16_t x;
  int16_t y;
};

// Lookahead data of an input frame. Arrays hold one entry per 16x16 block (row-major, iMbCols per row).
struct LowresFrameData {
  int aiLowresCost[kCostTableSize][kCostTableSize];  // [b - p0][p1 - b]; [0][0] the intra cost; -1 unknown
  int bIntraCostDone;
  int aiIntraBlocks[kCostTableSize];
  LowresMv* apLowresMv[2][kCostTableSize - 1];              // per list and distance 1..17 (index distance - 1)
  uint16_t* apusBlockCost[kCostTableSize][kCostTableSize];  // [0][0] is pusLowresIntraCost
  uint16_t* pusLowresIntraCost;
  uint16_t* pusLowresIntraSad;
  uint8_t* pucLowresIntraMode;
  uint8_t* pucIntraBlockFlags;
};

// An input frame as the lookahead sees it (part of the encoder's frame record).
struct LookaheadFrame {
  int iFrameNum = -1;  // input order
  int iFrameType = FRAME_TYPE_INVALID;
  int bKeyFrame = 0;
  int iBframes = 0;  // B pictures coded before this one
  int iGopIndex = 0;
  int64_t i64Pts = 0;
  int64_t i64ReorderedPts = 0;
  uint8_t bSceneCutMark = 0;
  uint8_t ucQp = 0;         // slice QP once coded
  int iChangedMbCount = 0;  // blocks that changed against the reference, from the last pair analysis
  // Half-resolution planes: full sample, then the half-sample shifted ones (h, v, hv), with borders.
  const uint8_t* apucLowres[4] = {};
  ptrdiff_t iLowresStride = 0;
  // Full-resolution planes (Y, Cb, Cr).
  const uint8_t* apucPlane[3] = {};
  ptrdiff_t aiPlaneStride[3] = {};
  uint16_t* pusMbFlags = nullptr;
  float* pfQpOffset = nullptr;
  float* pfQpOffsetAq = nullptr;
  uint32_t auiPixelSum[3] = {};
  uint64_t aui64PixelSsd[3] = {};
  LowresFrameData stLowres = {};
};

// Makes the per-block arrays of a frame's lookahead data (at frame creation) and resets them for a new
// picture (with the half-resolution planes, before the frame enters the lookahead).
int LowresFrameAllocate(LookaheadFrame& frame, int iMbCols, int iMbRows, int bVbv, const EncoderAlloc& alloc);
void LowresFrameReset(LookaheadFrame& frame, int iMbCount);

// Frames are reference-counted by their owner: moving a frame between lists keeps its references, and the
// last release returns it to the unused list.
struct FrameRefOps {
  void* user = nullptr;
  void (*AddRef)(void* user, LookaheadFrame* frame) = nullptr;
  void (*Release)(void* user, LookaheadFrame* frame) = nullptr;
};

// A bounded frame list with a mutex and its fill and empty conditions.
struct LookaheadFrameList {
  LookaheadFrame** ppList = nullptr;  // iMaxSize + 1 entries, null-terminated
  int iMaxSize = 0;
  int iCount = 0;
  std::mutex stMutex;
  std::condition_variable stCvFill;
  std::condition_variable stCvEmpty;
};
int LookaheadListInit(LookaheadFrameList& list, int iMaxSize, const EncoderAlloc& alloc);
int LookaheadListPush(LookaheadFrameList& list, LookaheadFrame* frame);  // at the end; -1 when full
LookaheadFrame* LookaheadListShift(LookaheadFrameList& list);            // the first entry, or null

struct LookaheadCtx {
  uint8_t b_analyse_keyframe = 0;
  int iLastKeyframe = 0;
  int iSlicetypeLength = 0;
  LookaheadFrame* pstLastNonB = nullptr;
  LookaheadFrameList stInList;
  LookaheadFrameList stNextList;
  LookaheadFrameList stOutList;
};

// Kernels the lowres estimation and the change analysis call (rows of the primitive table).
struct LowresPrimitives {
  void (*Copy8x8)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride);
  int (*Sad8x8)(const uint8_t* src, ptrdiff_t src_stride, const uint8_t* ref, ptrdiff_t ref_stride);
  // The full-sample compare of the motion search (SAD, or SATD with motion-search method 4); the block is at
  // stride 64 in the X3 and X4 forms.
  int (*Fpel8x8)(const uint8_t* src, ptrdiff_t src_stride, const uint8_t* ref, ptrdiff_t ref_stride);
  void (*Fpel8x8X3)(const uint8_t* src, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, ptrdiff_t stride,
                    int* costs);
  void (*Fpel8x8X4)(const uint8_t* src, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                    ptrdiff_t stride, int* costs);
  void (*IntraFilter8x8)(const uint8_t* ref, uint8_t* filtered);
  void (*IntraPlanar8x8)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, int mode, int filter);
  void (*IntraDc8x8)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, int mode, int filter);
  void (*IntraAngular8x8)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, int mode, int filter);
  // Quarter-sample prediction from the four half-resolution planes: returns the source itself (and sets the
  // stride to the plane's) when no interpolation is needed, else fills dst.
  const uint8_t* (*McGetRef)(uint8_t* dst, ptrdiff_t* dst_stride, const uint8_t* const planes[4],
                             ptrdiff_t plane_stride, int mvx, int mvy, int width, int height);
};

struct LowresAnalysis {
  int iLambda = 1;
  int iQp = 0;
  const uint16_t* pusMvCost = nullptr;  // centred: valid from -16384 to 16384
};

// What the lookahead reads and writes of the encoder.
struct LookaheadContext {
  EncoderLog stLog;
  LookaheadCtx* pstLookahead = nullptr;
  FrameRefOps stRefOps;
  const LowresPrimitives* pstPrim = nullptr;
  RateCtrlContext* pstRc = nullptr;  // working method, iMaxQP, iAqMode, VBV buffer
  ScreenChangeState* pstScreen = nullptr;
  const AqPrimitives* pstAqPrim = nullptr;

  // Options.
  int iKeyintMax = 1;
  int iScenecutThreshold = 0;
  int iBframes = 0;
  int iDelayNumber = 0;
  int iSyncLookahead = 0;
  int iSubpelRefine = 7;
  int iGopListSize = 4;
  int iWeightedPred = 0;
  const uint16_t* const* ppusMvCost = nullptr;  // 52 centred tables, one per QP

  // Geometry.
  int iPicWidth = 0;
  int iPicHeight = 0;
  int iMbCols = 0;
  int iMbRows = 0;

  // Per picture.
  int iFrameRateArg = 0;
  int bForceIdr = 0;
  int bSkipStaticFrameOn = 0;
  int iHierarchical_flag = 0;
  int iTemporallayer_num = 1;
  int iLayerPos = 0;
  int iLayerPosPrev = 0;
  int iContentClass = 0;
  uint8_t ucReconQp = 0;  // QP of the most recently reconstructed picture
  LookaheadFrame* pstSavedNonB = nullptr;

  // The encoder's decided-frame list and its two queued-frame counters.
  LookaheadFrameList* pstCurrentList = nullptr;
  int iFramesQueued = 0;
  int iFramesQueuedTotal = 0;

  // Block-level working state of the lowres estimation.
  LowresAnalysis stAnalysis;
  int iLowresSubpel = 4;
  int iMbX = 0;
  int iMbY = 0;
  alignas(16) uint8_t aucBlock[8 * 64] = {};  // 8x8 working block, stride 64
  int iMvMinX = 0;
  int iMvMaxX = 0;
  int iMvMinY = 0;
  int iMvMaxY = 0;
  int* piLastIntraCost = nullptr;  // per 16x16 block, kept across pictures
  int* piLastInterCost = nullptr;
  int* piOutputInter = nullptr;  // H + 36 ints each, inter first (lookahead scratch)
  int* piOutputIntra = nullptr;
  LookaheadFrame* apstFrames[kMaxLookaheadFrames + 2] = {};
};

struct LowresJob {
  LookaheadContext* pstCtx;
  LowresAnalysis* pstAnalysis;
  LookaheadFrame** ppFrames;
  int p0;
  int p1;
  int b;
  int iDistScale;
  int* piDoSearch;
  int* piOutputInter;
  int* piOutputIntra;
};

// Queue.
int LookaheadInit(LookaheadContext& ctx, int iSlicetypeLength, const EncoderAlloc& alloc);
int GetFramesFromLookaheadList(LookaheadContext& ctx);
int LookaheadIsEmpty(const LookaheadContext& ctx);
void LookaheadDelete(LookaheadContext& ctx);

// Decision and analysis.
void SliceTypeDecide(LookaheadContext& ctx);
void SliceTypeAnalyse(LookaheadContext& ctx, int bKeyframe);
int SceneCut(LookaheadContext& ctx, LowresAnalysis& a, LookaheadFrame** frames, int p0, int p1);
void LowresAnalysisInit(LookaheadContext& ctx, LowresAnalysis& a);
void LowresPairAnalyse(LowresJob& job);
void LowresBlockChange(LookaheadContext& ctx, LowresAnalysis& a, LookaheadFrame** frames, int p0, int p1, int b);
const char* FrameTypeName(int iFrameType);
int LowresLambda(int iQp);

// Lowres cost estimation.
void SliceTypeFrameCost(LookaheadContext& ctx, LowresAnalysis& a, LookaheadFrame** frames, int p0, int p1, int b,
                        int bPenalty);
void LowresBlockCost(LookaheadContext& ctx, LowresAnalysis& a, LookaheadFrame** frames, int p0, int p1, int b,
                     int iDistScale, const int* piDoSearch, int* piOutputInter, int* piOutputIntra);

struct LowresSearch {
  const uint8_t* pucBlock;    // working block, stride 64
  const uint8_t* apucRef[4];  // reference planes at the block
  ptrdiff_t iStride;
  LowresMv mvp;               // quarter samples
  const uint16_t* pusMvCost;  // centred
  LowresMv mv;                // result
  int iCost;
  int iMvCost;
};
void LowresMotionSearch(LookaheadContext& ctx, LowresSearch& s, const LowresMv* candidates, int iCount);

// Edge pre-analysis of one LCU: gradient activity and the text-or-edge flag of its 64 8x8 blocks.
struct LcuEdgeAnalysis {
  const uint8_t* pucSrc;  // luma of the picture at the LCU
  ptrdiff_t iStride;
  int bFirstLcuCol;
  int bFirstLcuRow;
  int iContentClass;
  int eQualityLevel;
  const uint8_t* pucG8;  // 8x8 flag bytes of the screen statistics, z-order
  int* piV;              // 64, z-order
  int* piF;
  uint8_t* pucEvalMap;  // 256 units; entry 4i + 3 may be cleared
};
void LcuEdgeAnalyse64x64_C(LcuEdgeAnalysis& a);
namespace sse2 {
void LcuEdgeAnalyse64x64_Sse2(LcuEdgeAnalysis& a);  // the same results, with packed sums
}  // namespace sse2

}  // namespace ovx_h265e
