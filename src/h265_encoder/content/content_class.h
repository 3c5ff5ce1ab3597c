#pragma once
// Screen-content classification: 8x8 colour statistics, the block classifiers, the picture and region passes,
// the per-LCU summaries and the LCU content class that steers rate control and the CU analysis.
#include <cstddef>
#include <cstdint>

namespace ovx_h265e {

struct H265E_ENC_CTX;
struct H265E_FRAME;

// Block classes.
inline constexpr uint8_t kClassMixed = 0;
inline constexpr uint8_t kClassNatural = 1;
inline constexpr uint8_t kClassText = 2;
inline constexpr uint8_t kClassFlat = 3;

// LCU content classes of piLcuClassMap.
inline constexpr int32_t kLcuNaturalVideo = 1;
inline constexpr int32_t kLcuStaticClipped = 0;
inline constexpr int32_t kLcuStatic = 3;
inline constexpr int32_t kLcuScreen = 4;

struct H265E_BLOCK_DESC {
  const uint8_t* pucPixel;  // top-left sample of an 8x8 block
  ptrdiff_t iStride;
  uint16_t usActivity;  // read by the colour-count kernel
};

struct H265E_COLOUR_STATS {
  uint8_t aucHist[256];
  uint8_t aucColourByCount[256];
  uint8_t aucCount[256];
  uint8_t aucColour[256];
  int32_t iNumColours;
  int32_t iNumMajor;
  int32_t iNumFreq5;
  int32_t iMinorSum;
  int32_t iEdgeCount;
  int32_t iSameCount;
  int32_t iBrightCount;
  int32_t bFewColours;
  int32_t iMajorMax;
  int32_t iMajorMin;
  int32_t bMidGrey;
};

struct H265E_LCU_CLASS_INFO {
  uint8_t ucLcuClass;
  uint8_t aucQuadClass[4];
  uint8_t aucClass16[16];     // z-order, quality level 3
  uint8_t aucSubClass16[16];  // z-order, quality level 3
  uint8_t aucClass8[64];      // z-order, quality level 4
  uint8_t aucTopCount8[64];
  uint8_t aucEdgeCount8[64];
  uint16_t usNumColours16;
  uint16_t usNumColours8;
};

// The portable statistics kernels; the SSE3 forms are rows of the primitive table.
void BlockColourStats8x8_C(const H265E_BLOCK_DESC* pstDesc, H265E_COLOUR_STATS* pstStats);
void BlockColourCount8x8_C(const H265E_BLOCK_DESC* pstDesc, H265E_COLOUR_STATS* pstStats);

// Classify one block's statistics. piPrevClass carries the class of the previous block of the pass (the Q3
// classifier keeps it in one case); piSubClass receives the Q3 sub-class (4 unless set).
uint8_t ClassifyColourBlockQ3(const H265E_COLOUR_STATS& stStats, uint8_t ucPrevClass, uint8_t* pucSubClass);
uint8_t ClassifyColourBlockQ4(const H265E_COLOUR_STATS& stStats);

void ClassifyPictureQ3(H265E_ENC_CTX* pstCtx, H265E_FRAME* pstFrame);
void ClassifyRegionQ3(H265E_ENC_CTX* pstCtx, H265E_FRAME* pstFrame);
void ClassifyPictureQ4(H265E_ENC_CTX* pstCtx, H265E_FRAME* pstFrame);
void ClassifyRegionQ4(H265E_ENC_CTX* pstCtx, H265E_FRAME* pstFrame);
void ClassifyLcuContent(H265E_ENC_CTX* pstCtx, int32_t iLcu);

}  // namespace ovx_h265e
