#pragma once
// Half-resolution analysis of each picture: the share of blocks that intra prediction would code more
// cheaply than the co-located block of the previous picture, the mean motion measure, and the activity
// that seeds the first picture's QP.
#include <cstdint>

#include "h264_encoder/dsp/dsp_table.h"

namespace ovx_h264e {

class BlockPool;

struct PreAnalysisState {
  int width = 0, height = 0;  // half resolution, whole 8x8 blocks
  int stride = 0;
  uint8_t* planes[2] = {};  // current and previous, alternating
  int current = 0;
  bool have_previous = false;
  double intra_ratio = 0;
  double motion_level = 0;
  double activity = 0;  // mean absolute deviation per sample of the 8x8 blocks
};

bool AllocatePreAnalysis(PreAnalysisState& pa, BlockPool& pool, int max_width, int max_height);
void ResetPreAnalysis(PreAnalysisState& pa, int width, int height);
// Analyses one luma plane of width x height (multiples of 16) with row distance `stride`.
void AnalysePicture(PreAnalysisState& pa, const DspFunctionTable& dsp, const uint8_t* luma, int stride, bool idr);

}  // namespace ovx_h264e
