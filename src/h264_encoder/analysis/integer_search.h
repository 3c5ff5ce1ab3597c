#pragma once
// The whole-sample search that the macroblock motion search and the pre-analysis share: candidate
// vectors, then a diamond walk, each point costing its SAD plus the vector's cost against the predictor.
// Vectors are in quarter samples of the plane searched.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "h264_encoder/analysis/macroblock.h"
#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/encoder_context.h"

namespace ovx_h264e {

struct IntegerSearch {
  PixelCmpFn sad;
  CmpX3Fn sad_x3;
  CmpX4Fn sad_x4;
  const uint8_t* src;         // the block searched for, rows kEncStride apart
  const uint8_t* ref;         // the reference block at vector (0, 0)
  int stride;                 // of the reference plane
  const int16_t* cost_table;  // vector cost by component difference, at its centre
  MotionVector predictor;
  MvLimits limits;  // where candidates and the diamond's centre may lie
  MotionVector best_mv{};
  int best = INT_MAX;

  int VectorCost(int x, int y) const {
    const int dx = std::clamp(x - predictor.x, -kMvCostTableRange, kMvCostTableRange);
    const int dy = std::clamp(y - predictor.y, -kMvCostTableRange, kMvCostTableRange);
    return cost_table[dx] + cost_table[dy];
  }
  const uint8_t* Block(int x, int y) const { return ref + (y >> 2) * stride + (x >> 2); }
  int Sad(int x, int y) const { return sad(src, kEncStride, Block(x, y), stride); }

  // Each candidate moved down to a whole sample and into the limits, duplicates dropped; the cheapest
  // below the current best replaces it.
  void EvalMvCandidates(int count, const MotionVector* list);
  // The same with candidates rounded to the nearest whole sample; a first candidate other than (0, 0)
  // replaces the best on its SAD alone, a first (0, 0) is left out.
  void EvalMvCandidatesRounded(int count, const MotionVector* list);
  // From the best vector, steps of one whole sample to the cheapest of left, down, right and up (ties
  // keep the centre, then prefer that order), then only forwards and to the sides, at most `steps`.
  void DiamondSearch(int steps);
};

}  // namespace ovx_h264e
