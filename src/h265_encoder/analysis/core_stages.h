#pragma once
// The coding core as the encoder instance sees it: made once for the instance's picture size, then given
// the facts of each picture (frames, slice QP, lambdas, loop-filter switches) before the slice is coded.
// This header names only plain values, so that the instance's context and the core's records never meet
// in one translation unit.
#include <cstddef>
#include <cstdint>
#include <memory_resource>

#include "h265_encoder/threads/thread_env.h"

#include "h265_encoder/search/hash_table_view.h"

namespace ovx_h265e {

struct H265E_SLICE_CTX;
struct CodingCore;
struct H265E_LCU_CLASS_INFO;
struct H265E_LOWRES_MV;

// The instance's memory (its thread environment's allocator, the instance pool) as a memory resource.
// Blocks are aligned as asked; the pool releases them all when the instance is deleted.
class EnvMemoryResource final : public std::pmr::memory_resource {
 public:
  explicit EnvMemoryResource(const H265E_THREAD_ENV* pEnv) : pEnv_(pEnv) {}

 private:
  void* do_allocate(size_t uiBytes, size_t uiAlign) override;
  void do_deallocate(void* pBlock, size_t uiBytes, size_t uiAlign) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  const H265E_THREAD_ENV* pEnv_;
};

// The instance's coding core (H265E_ENC_CTX::pstCore) and the memory it is made from.
struct H265E_CODING_CORE {
  explicit H265E_CODING_CORE(const H265E_THREAD_ENV* pEnv) : stMemory(pEnv) {}
  EnvMemoryResource stMemory;
  CodingCore* pstCore = nullptr;
};

// What a picture gives the core, in the instance's terms.
struct CorePictureInput {
  const uint8_t* apucSrc[3] = {};
  ptrdiff_t aiSrcStride[3] = {};
  uint8_t* apucRecon[3] = {};  // with the frames' borders around
  ptrdiff_t aiReconStride[3] = {};
  int32_t iPicWidth = 0;  // display size
  int32_t iPicHeight = 0;
  int32_t iSliceQp = 30;
  int32_t bIntraPicture = 1;
  int32_t eQualityLevel = 3;
  int32_t iContentClass = 0;
  uint64_t ullLambda = 0;     // 16.16: the RD lambda of the picture's frame type and QP
  uint32_t uiLambdaRoot = 0;  // 16.16: its square root, the motion lambda and the fast level's lambda
  // The same two lambdas of the frame type by QP (52 entries each), for LCUs whose QP rate control sets.
  const uint64_t* pullLambdaByQp = nullptr;
  const uint32_t* puiLambdaRootByQp = nullptr;
  uint32_t uiChromaWeight = 65536;
  // The slice as its header codes it: type, active references and merge candidates.
  uint8_t ucSliceType = 2;  // 0 B, 1 P, 2 I
  uint32_t auiNumRefIdx[2] = {};
  uint32_t uiMaxNumMergeCand = 5;
  // List 0 in index order: planes at the picture origin (padded around), the picture's name (its input
  // number, unwrapped, as iCurrentPoc), and whether the entry is the picture being coded (block vectors point
  // there; motion search never does).
  int32_t iRefCount = 0;
  const uint8_t* aapucRef[16][3] = {};
  ptrdiff_t aaiRefStride[16][3] = {};
  int32_t aiRefPoc[16] = {};
  uint8_t abRefIsCurrent[16] = {};
  int32_t iCurrentPoc = 0;
  // Per-picture facts of the inter decisions.
  const int32_t* piLcuClassMap = nullptr;  // per LCU: 1 natural video, 3 static, other values none
  int32_t bConstantQp = 1;
  int32_t bContentClass2Mode = 0;
  int32_t bReducedIntraPref = 0;  // the last scene-cut test's raw result
  int32_t iMinQp = 0;
  // Static blocks, per 16x16 block of the picture (stride iMbStride): unchanged since the last base-layer
  // picture, the cost recorded then and its average over the blocks still unchanged; the picture's and
  // the previous picture's change flags (bit 0: equal to the reference).
  const uint8_t* pucStaticMbMap = nullptr;
  const float* pfMbRefCost = nullptr;
  float fStaticCostAvg = 0;
  int32_t iMbStride = 0;
  const uint16_t* pusMbFlags = nullptr;
  const uint16_t* pusPrevMbFlags = nullptr;
  // Temporal layering: hierarchical coding, the layer count and the GOP position of this and the
  // previous picture.
  int32_t bHierarchical = 0;
  int32_t iTemporalLayers = 1;
  int32_t iLayerPos = 0;
  int32_t iLayerPosPrev = 0;
  int32_t bDeblocking = 1;
  int32_t iBetaOffset = 0;
  int32_t iTcOffset = 0;
  int32_t iCbQpOffset = 0;
  int32_t iCrQpOffset = 0;
  // Parameter-set values the syntax and the estimators follow.
  uint8_t ucLog2MinTbMinus2 = 0;
  uint8_t ucLog2DiffMaxMinTb = 3;
  uint8_t ucMaxTrDepthInter = 1;
  uint8_t ucMaxTrDepthIntra = 0;
  uint8_t bTransformSkip = 0;
  uint8_t ucLog2MaxTsSize = 2;
  uint8_t bWpp = 0;
  uint8_t bCuQpDelta = 1;
  uint8_t ucDiffCuQpDeltaDepth = 0;
  uint8_t bSignHiding = 0;
  uint8_t bPalette = 1;
  // Screen-content facts: the LCU content classes (address order), the lowres intra estimate per 16x16
  // block, and whether rate control chooses the QP.
  const H265E_LCU_CLASS_INFO* pstLcuClass = nullptr;
  const uint8_t* pucLowresIntraMode = nullptr;
  const uint16_t* pusLowresIntraCost = nullptr;
  int32_t iBlockStride = 0;
  uint8_t bRateControl = 0;
  uint8_t bIbcEnabled = 0;  // pictures may copy blocks of themselves (list 0 ends with the picture)
  // The lookahead's list-0 vectors of the picture against the one before (half resolution, one per 16x16
  // block in rows of iLookaheadBlocksPerRow) and its per-block choice (0: inter was cheaper), or null;
  // the temporal layer of the picture.
  const H265E_LOWRES_MV* pstLookaheadMv = nullptr;
  const uint8_t* pucLookaheadMarker = nullptr;
  int32_t iLookaheadBlocksPerRow = 0;
  int32_t iTemporalLayer = 1;
  // The screen-change analysis of the picture.
  uint8_t bScreenStatsDone = 0;    // the block classes were computed for this picture
  double dChangedFraction = 0;     // share of changed 16x16 blocks
  uint8_t bVideoRegion = 0;        // a moving video rectangle was found
  uint8_t bContentFlagD = 0;       // the rectangle's intra cost is within 85% of its inter cost
  BlockHashTable astHash[3] = {};  // the block-hash tables (level 3; emptied for the picture), else null
  int32_t iRowWorkers = 1;
};

CodingCore* NewCodingCore(int32_t iWidth, int32_t iHeight, std::pmr::memory_resource* pMemory);
void DeleteCodingCore(CodingCore* pstCore);
// Takes the picture's facts and binds the core to the slice state; -1 when the slice cannot take it.
int32_t SetCorePicture(CodingCore* pstCore, const CorePictureInput& stIn, H265E_SLICE_CTX* pstSlice);

// Coded CUs by kind since the instance was made (the benchmark and the round trip print them).
struct CoreCuKinds {
  uint64_t uiSkip = 0;
  uint64_t uiMerge = 0;  // merged, with a residual
  uint64_t uiInter = 0;  // searched motion
  uint64_t uiIntra = 0;
  uint64_t uiPalette = 0;
  uint64_t uiBlockCopy = 0;
  uint64_t uiTransformSkip = 0;  // intra CUs whose luma skips the transform
  uint64_t uiReducedLcus = 0;    // LCUs of natural video, coded by the reduced analysis
};
CoreCuKinds CodingCoreCuKinds(const CodingCore* pstCore);

}  // namespace ovx_h265e
