#pragma once
// Half-resolution analysis of each picture before its QP is chosen: the luma plane is downscaled, one
// vector per 8x8 half-resolution block (one block per macroblock) is searched against the reference's
// half-resolution plane and an intra cost is measured for the same block. From them come the picture
// cost and the per-macroblock costs that drive the rate control, the intra ratio (share of inner blocks
// that intra codes more cheaply), the motion level (mean vector length scaled to 352x288), a vector per
// macroblock for the motion search and an intra flag per macroblock.
#include <cstdint>

#include "h264_encoder/dsp/dsp_table.h"

namespace ovx_h264e {

class BlockPool;
struct Encoder;
struct MotionVector;

constexpr int kHalfBorder = 32;
constexpr int kMvCostRange = kMvCostTableRange;

struct PreAnalysisState {
  int origin = 0;  // position of sample (0, 0) inside a half-resolution plane buffer
  int half_width = 0, half_height = 0, half_stride = 0;
  int steps = 16;                    // diamond steps
  uint8_t* cur_plane = nullptr;      // buffers (border included) of the current and the reference picture
  uint8_t* ref_plane = nullptr;      // null: no reference
  MotionVector* cur_mv = nullptr;    // one vector per block, quarter samples of the half-resolution plane
  const int16_t* mv_cost = nullptr;  // centre of the vector-cost table of lambda 1

  int32_t picture_cost = 0;
  double motion_level = 0;
  double intra_ratio = 0;
  double intra_history[4] = {}, intra_left = 0, intra_sum = 0;
  double motion_history[4] = {}, motion_left = 0, motion_sum = 0;
  int activity = 0;
  int32_t* mb_cost = nullptr;
  int32_t* intra_flags = nullptr;
  int all_intra = 0;
  int long_term_base = 0;
  float static_counter = 0;
};

// Bytes of one half-resolution plane buffer for pictures up to max_width x max_height.
size_t HalfPlaneBytes(int max_width, int max_height, int alignment);
// The per-macroblock arrays and the vector-cost table.
bool AllocatePreAnalysis(PreAnalysisState& pa, BlockPool& pool, int max_mb_count, const DspFunctionTable& dsp);
// Geometry for a padded picture of width x height (multiples of 16).
void SetPreAnalysisGeometry(PreAnalysisState& pa, int width, int height, int alignment, int steps);

// The half-resolution plane (hw x hh at stride hs, dst its first sample) of a luma plane, with its
// borders of copies: the table's downscale entry takes all but the last 16 columns of all but the last
// row, so that its reads stay inside the picture, and the rest is computed here.
void AvcEncBuildLowres(const DspFunctionTable& dsp, const uint8_t* luma, int stride, uint8_t* dst, int hw, int hh,
                       int hs);
// The pre-analysis plane of a picture, in the geometry SetPreAnalysisGeometry set.
void PreAnalysisDownscale(const DspFunctionTable& dsp, const uint8_t* luma, int stride, PreAnalysisState& pa);
// The block pass of the encoder, which also fills the per-macroblock arrays and applies the long-term
// rule, and that of the standalone pre-analyser.
void PreAnalysisCosts(PreAnalysisState& pa, const DspFunctionTable& dsp, bool first_picture);
void PreAnalyserCosts(PreAnalysisState& pa, const DspFunctionTable& dsp, bool first_picture);
// The encoder's pass over the current picture, before its QP is chosen.
void PreAnalyseFrame(Encoder& enc);

}  // namespace ovx_h264e
