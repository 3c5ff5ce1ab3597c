#pragma once
// What the lookahead learns about the screen from one picture to the next. Written by the change analysis
// before a picture is coded; read by rate control, the screen classification, the slice set-up and the CU
// analysis. Rectangles are inclusive coordinates in 16x16 blocks unless named as pixels.
#include <cstdint>

#include "h265_encoder/records/h265e_records.h"

namespace ovx_h265e {

using BlockRect = H265E_RECT;

constexpr int kHistoryLen = 10;

struct ScreenChangeState {
  // Window information of the current input (pixels; the player rectangle rounded down, the foreground
  // rectangle rounded up to multiples of 64 by the caller).
  int iPlayerWindowsIdx = 0;
  BlockRect stPlayerWindow{};
  BlockRect stForegroundWindow{};
  int iPlayerWindowsIdxPrev = -1;
  BlockRect stForegroundMbRect{};

  BlockRect stVideoRect{};
  BlockRect stVideoRectPrev{};  // saved by the per-picture driver after each picture
  double dChangedFraction = 0;
  double dChangedFractionPrev = 0;
  double dRegionRatio = 0;
  double dRegionRatioPrev = 0;
  int bVideoRegion = 0;
  int bVideoRegionPrev = 0;
  int bVideoContent = 0;
  int bVideoContentPrev = 0;
  int aiVideoHistory[kHistoryLen] = {};
  int aiClassHistory[kHistoryLen] = {};
  int iHistoryPos = 0;
  int bContentClass2Mode = 0;
  int bContentClass2ModePrev = 0;
  int iContentFlagD = 0;
  int iRectInterCost = 0;
  int iRectIntraCost = 0;
  uint8_t bReducedIntraPref = 0;
  int bAnalysisDone = 0;  // cleared by every call that hands in a picture
  int iUnchangedRun = 0;
  int bClassPassRun = 0;  // a classification pass ran for the current picture (set by the driver)

  // Static-block statistics (the maps are the encoder's, one entry per 16x16 block).
  uint8_t* pucStaticMbMap = nullptr;
  float* pfMbRefCost = nullptr;
  float fStaticCostAvg = 0;
  float fStaticCostRef = 0;
  uint8_t bStaticCostStable = 0;

  // Static-picture drop.
  int iStaticRun = 0;
  int iDropCount = 0;
  int bDropFrame = 0;

  // Temporal layer of the last decided picture.
  int iTemporalLayer = 1;
  int bLayerToggle = 0;
};

}  // namespace ovx_h265e
