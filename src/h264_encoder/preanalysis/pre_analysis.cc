#include "h264_encoder/preanalysis/pre_analysis.h"

#include <cmath>

#include "h264_encoder/encoder_context.h"

namespace ovx_h264e {

bool AllocatePreAnalysis(PreAnalysisState& pa, BlockPool& pool, int max_width, int max_height) {
  const size_t bytes = static_cast<size_t>((max_width / 2 + 8)) * static_cast<size_t>(max_height / 2 + 8);
  for (auto& p : pa.planes) {
    p = pool.TakeArray<uint8_t>(bytes);
    if (!p) return false;
  }
  return true;
}

void ResetPreAnalysis(PreAnalysisState& pa, int width, int height) {
  pa.width = width / 2;
  pa.height = height / 2;
  pa.stride = pa.width;
  pa.have_previous = false;
  pa.current = 0;
}

void AnalysePicture(PreAnalysisState& pa, const DspFunctionTable& dsp, const uint8_t* luma, int stride, bool idr) {
  uint8_t* cur = pa.planes[pa.current];
  const uint8_t* prev = pa.planes[pa.current ^ 1];
  dsp.DownscaleHalf(luma, cur, stride, pa.stride, pa.width, pa.height);
  int blocks = 0, intra_wins = 0;
  double motion = 0, activity = 0;
  for (int y = 0; y + 8 <= pa.height; y += 8)
    for (int x = 0; x + 8 <= pa.width; x += 8) {
      const uint8_t* b = cur + y * pa.stride + x;
      const uint64_t v = dsp.Var8x8(b, pa.stride);
      const double sum = static_cast<double>(v & 0xFFFFFFFF), sqr = static_cast<double>(v >> 32);
      const double var = sqr - sum * sum / 64.0;
      const double intra = 8.0 * std::sqrt(var > 0 ? var : 0);  // about the SAD around the block mean
      activity += intra / 64.0;
      if (pa.have_previous && !idr) {
        const int inter = dsp.Sad[kB8x8](b, pa.stride, prev + y * pa.stride + x, pa.stride);
        motion += inter / 64.0;
        intra_wins += intra < inter;
      }
      ++blocks;
    }
  if (blocks > 0) {
    pa.activity = activity / blocks;
    pa.motion_level = pa.have_previous && !idr ? motion / blocks : 0;
    pa.intra_ratio = pa.have_previous && !idr ? static_cast<double>(intra_wins) / blocks : 1.0;
  }
  pa.have_previous = true;
  pa.current ^= 1;
}

}  // namespace ovx_h264e
