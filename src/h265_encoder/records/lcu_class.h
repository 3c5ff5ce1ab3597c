#pragma once
// The screen-content classes of blocks and LCUs, and the records the classification kernels and the CU
// analysis read.
#include <cstddef>
#include <cstdint>

namespace ovx_h265e {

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

}  // namespace ovx_h265e
