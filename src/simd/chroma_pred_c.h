#pragma once
// The portable 8x8 predictions of a chroma-sized block that the encoders share, in place in an edge
// buffer whose rows are 32 bytes apart: the row above the block and the column to its left hold
// reconstructed samples. The H.264 encoder uses them as its chroma DC, horizontal and vertical modes; the
// three-mode 8x8 intra costs of both encoders are built on them. Compiled once, with the baseline flags.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ovx::simd {

inline constexpr ptrdiff_t kChromaPredStride = 32;

// H.264 8.3.4.1-8.3.4.3 with both neighbours available: each 4x4 quarter takes the mean of the edges
// that touch it (the top-left and bottom-right both edges, the other two their own edge only).
void PredIntra8x8Dc(uint8_t* edge);
// Each row repeats the sample to its left.
void PredIntra8x8Hor(uint8_t* edge);
// Each row repeats the 8 samples above the block.
void IntraChromaVer8x8_C(uint8_t* edge);

// The costs of the DC, horizontal and vertical predictions (in that order) against a source block. The
// predictions are made in a local copy of the neighbours, so the edge buffer is only read. `metric` takes
// (source, its stride, prediction, its stride).
template <class Cost, class Metric>
void ChromaPred8x8CostsX3(const uint8_t* src, ptrdiff_t src_stride, const uint8_t* edge, Metric metric, Cost costs[3]) {
  using PredFn = void (*)(uint8_t*);
  constexpr PredFn kPred[3] = {&PredIntra8x8Dc, &PredIntra8x8Hor, &IntraChromaVer8x8_C};
  constexpr ptrdiff_t S = kChromaPredStride;
  // The row above in row 0, the left column in column 7, the block from (8, 1).
  uint8_t local[9 * S];
  uint8_t* block = local + S + 8;
  std::memcpy(block - S, edge - S, 8);
  for (int y = 0; y < 8; ++y) block[y * S - 1] = edge[y * S - 1];
  for (int m = 0; m < 3; ++m) {
    kPred[m](block);
    costs[m] = static_cast<Cost>(metric(src, src_stride, block, S));
  }
}

}  // namespace ovx::simd
