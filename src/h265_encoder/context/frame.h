#pragma once
// Encoder frames: the padded planes of a picture, its half-resolution planes and lookahead data (input
// frames), and its coding state. Frames are made once from the instance's pool and recycled through the
// unused-frame lists; nothing here frees memory.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "h265_encoder/records/h265e_records.h"
#include "h265_encoder/records/lowres_mv.h"
#include "system_wrappers/mutex.h"

namespace ovx_h265e {

struct H265E_ENC_BASE;

inline constexpr int kMaxRefFrames = 8;  // references kept
inline constexpr int kRefListCapacity = 18;
inline constexpr int kUnusedReconEntries = 17;
inline constexpr int kFrameKindInput = 0;
inline constexpr int kFrameKindRecon = 1;
inline constexpr int kFramePadLuma = 80;    // border on every side of a luma plane
inline constexpr int kFramePadChroma = 40;  // and of a chroma plane
inline constexpr int kLowresPad = 80;
inline constexpr int kMaxRefListEntries = 16;
inline constexpr int kRefPicListSize = 9;
inline constexpr int kLowresCostDim = 18;  // cost cache entries (b - p0, p1 - b)
inline constexpr int kLowresMvDists = 17;
inline constexpr int kLookaheadMarkSize = 251;

// Per-LCU-row progress of a reconstructed frame, for frame threads (one frame thread in this design).
struct H265E_FRAME_ROW {
  ovx_engine::Mutex stMutex;
  ovx_engine::ConditionVariable stCv;
  int32_t bDone = 0;
};

struct H265E_FRAME {
  // Identity and coding state.
  int32_t iFrameNum;       // input order; -1 while unused
  int32_t iFrameNumCoded;  // second copy, kept for the slice and reference bookkeeping
  int32_t i_disPoc;        // frames since the last IDR picture, modulo 256; -1 while unused
  int32_t iFrameType;      // FRAME_TYPE_*; 0 while unused
  int32_t iRequestedType;  // FRAME_TYPE_* asked for the picture (1..9)
  int32_t bIsRef;          // still a reference
  int32_t bUsedByCurr;     // used by the picture being coded (set by SelectRps)
  uint8_t ucQp;            // slice QP
  float fAvgQp;            // average QP of the coded picture
  int32_t iKind;           // kFrameKindInput or kFrameKindRecon
  int32_t bKeyFrame;
  uint8_t bSceneCutMark;  // set by the lookahead on a scene cut
  int32_t iRefCount;      // holders of the frame
  int32_t bKeptAsRef;     // stays a reference after coding
  int32_t iGopIndex;      // 0..3
  int32_t iTemporalLevel;
  int32_t iTemporalId;
  int32_t iNalType;
  int32_t iBframes;  // B pictures coded before this one (0)
  int64_t llPts;
  int64_t llReorderedPts;
  int32_t iCodedOrder;  // -1: not yet set
  // Reference lists of the picture's slice.
  int32_t aiRefCount[2];
  int32_t iRefDistinct;  // distinct reference pictures of the two lists
  int32_t aiRefIdxToDistinct[2][kRefPicListSize];
  int32_t aiDistinctList[kRefPicListSize];
  int32_t aiDistinctRefIdx[kRefPicListSize];
  int32_t aiRefFrameNum[2][kMaxRefListEntries];
  int32_t aiUsedByCurr[kMaxRefListEntries];
  int32_t bLowDelay;
  int32_t bColFromL0;
  int32_t iColRefIdx;
  int32_t bMvdL1Zero;
  int32_t bTemporalMvp;
  int32_t bGpb;

  // Planes: W x H is the picture rounded up to multiples of 8.
  int32_t iPlanes;
  int32_t aiWidth[3];
  int32_t aiHeight[3];
  ptrdiff_t aiStride[3];
  uint8_t* apucAlloc[3];
  uint8_t* apucPlane[3];  // origin of each plane, kFramePad* samples inside the allocation

  // Input frames only: half-resolution planes (0 full-sample, 1 horizontal, 2 vertical, 3 diagonal
  // half-sample shifted) and the lookahead's data per 16x16 block.
  uint8_t* pucLowresAlloc;
  uint8_t* apucLowres[4];
  ptrdiff_t iLowresStride;
  int32_t iLowresWidth;
  int32_t iLowresHeight;
  int32_t iBlockCount;  // 16x16 blocks of the LCU-aligned picture
  int32_t iBlockStride;
  int32_t aiLowresCost[kLowresCostDim][kLowresCostDim];  // cost cache; -1: not computed
  int32_t bIntraCostDone;
  int32_t aiIntraBlocks[kLowresCostDim];
  H265E_LOWRES_MV* apLowresMv[2][kLowresMvDists];
  uint16_t* apusBlockCost[kLowresCostDim][kLowresCostDim];  // (0, 0) is pusLowresIntraCost
  uint16_t* pusLowresIntraCost;
  uint16_t* pusLowresIntraSad;
  uint8_t* pucLowresIntraMode;
  uint8_t* pucIntraBlockFlags;  // filled with 0xFF at creation
  uint16_t* pusActivity;        // 16x16 activity; filled with 0xFF at creation
  uint16_t* pusMbFlags;
  float* pfQpOffset;
  float* pfQpOffsetAq;
  uint8_t aucLookaheadMark[kLookaheadMarkSize];
  int32_t aiLookaheadCost[kLookaheadMarkSize];
  int32_t bLookaheadFresh;

  // Reconstructed frames only: one progress record per LCU row.
  H265E_FRAME_ROW* pstRows;
  int32_t iRows;

  H265E_FRAME* pstAllocNext;  // every frame the instance made, for the tear-down
};

// A bounded list of frame pointers (or of other records: the worker pool keeps its jobs in these) that any
// number of threads may push to and pop from.
struct SynchFrameList {
  void** ppList;  // iMaxSize + 1 entries, null-terminated
  int32_t iMaxSize;
  int32_t iCount;
  ovx_engine::Mutex* stMutex;
  ovx_engine::ConditionVariable* stCvFill;   // broadcast after an entry is added
  ovx_engine::ConditionVariable* stCvEmpty;  // broadcast after an entry is taken
  // Storage of the three, constructed by SynchFrameListInit and destroyed by SynchFrameListDelete.
  alignas(ovx_engine::Mutex) unsigned char aucMutex[sizeof(ovx_engine::Mutex)];
  alignas(ovx_engine::ConditionVariable) unsigned char aucCvFill[sizeof(ovx_engine::ConditionVariable)];
  alignas(ovx_engine::ConditionVariable) unsigned char aucCvEmpty[sizeof(ovx_engine::ConditionVariable)];
};

// The frames of an instance: the unused frames by kind, the decided frames, the references, the pictures
// being coded, and the counters of the picture road.
struct H265E_FRAME_STATE {
  H265E_FRAME** pstUnused[2];  // null-terminated lists by kind
  int32_t aiUnusedCapacity[2];
  H265E_FRAME** pstCurrentList;  // decided frames, in coded order
  int32_t iCurrentCapacity;
  H265E_FRAME* apstRefList[kRefListCapacity + 1];
  int32_t iRefListCapacity;
  H265E_FRAME* apstRefPicList[2][kRefPicListSize];
  int32_t aiRefPicCount[2];
  int32_t iRefPicTotal;
  H265E_FRAME* pstReconFrame;
  H265E_FRAME* pstIBCRecFrame;
  H265E_FRAME* pstCurFrame;
  H265E_FRAME* pstLastFrame;
  H265E_FRAME* pstSetAside;  // kept by the three-layer structure
  H265E_FRAME* pstSavedNonB;
  H265E_FRAME* pstAllFrames;  // chain of every frame made
  int32_t bIdrPending;        // parameter sets were re-derived: the next coded picture is an IDR picture
  uint8_t* apucRecCopy[3];
  int32_t iFrameNumNext;  // next input frame number
  int32_t iFramesQueued;
  int32_t iFramesStarted;
  int32_t iFramesCoded;
  int32_t iLastKeyFrameNum;
  int32_t iLastIdrFrameNum;
  int32_t iPocIdrFrameNum;  // last IDR picture, for the POC
  int32_t bCraPending;
  int32_t iCraFrameNum;
  int32_t iLastIMarker;
  int32_t iFramesSinceKey;
  int32_t iDelayNumber;
  int32_t iSlicetypeLength;
};

H265E_FRAME* AllocFrame(H265E_ENC_BASE* pstCtx, int32_t iKind);
H265E_FRAME* GetUnusedFrame(H265E_ENC_BASE* pstCtx, int32_t iKind);
void ReleaseFrame(H265E_ENC_BASE* pstCtx, H265E_FRAME* pstFrame);
void FrameListAppend(H265E_FRAME** ppList, H265E_FRAME* pstFrame);
H265E_FRAME* FrameListShift(H265E_FRAME** ppList);
int32_t FrameListCount(H265E_FRAME* const* ppList);
void DestroyFrame(H265E_FRAME* pstFrame);
void DestroyFrameList(H265E_FRAME** ppList);

int32_t SynchFrameListInit(H265E_ENC_BASE* pstCtx, SynchFrameList* pstList, int32_t iMaxSize);
void SynchFrameListDelete(SynchFrameList* pstList);
void SynchFrameListPush(SynchFrameList* pstList, void* pEntry);
void* SynchFrameListPop(SynchFrameList* pstList);
// First in, first out, without waiting: the oldest frame or null when empty; -1 when the list is full.
H265E_FRAME* SynchFrameListShift(SynchFrameList* pstList);
int32_t SynchFrameListTryPush(SynchFrameList* pstList, H265E_FRAME* pstFrame);

void LcuRowSetDone(H265E_FRAME* pstFrame, int32_t iRow);
void LcuRowWaitDone(H265E_FRAME* pstFrame, int32_t iRow);

int32_t CopyInputPicture(H265E_ENC_BASE* pstCtx, H265E_FRAME* pstFrame, const H265E_YUV& stYuv);

// The frame type's name, for the logs.
const char* FrameTypeName(int32_t iFrameType);

}  // namespace ovx_h265e
