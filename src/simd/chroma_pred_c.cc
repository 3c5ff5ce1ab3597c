/*
 * Predicts an 8x8 block in place, writing only inside it, so the neighbours survive and
 * ChromaPred8x8CostsX3 can run all three modes over one buffer.
 */
#include "simd/chroma_pred_c.h"

#include <cstring>

namespace ovx::simd {

namespace {
constexpr ptrdiff_t S = kChromaPredStride;

void Fill4x4(uint8_t* p, int v) {
  for (int y = 0; y < 4; ++y) std::memset(p + y * S, v, 4);
}
}  // namespace

void PredIntra8x8Dc(uint8_t* edge) {
  int t0 = 0, t1 = 0, l0 = 0, l1 = 0;
  for (int i = 0; i < 4; ++i) {
    t0 += edge[i - S];
    t1 += edge[4 + i - S];
    l0 += edge[i * S - 1];
    l1 += edge[(4 + i) * S - 1];
  }
  // Eight samples, rounded to nearest: sums 40 and 43 give 87 >> 3 = 10.
  Fill4x4(edge, (t0 + l0 + 4) >> 3);
  Fill4x4(edge + 4, (t1 + 2) >> 2);
  Fill4x4(edge + 4 * S, (l1 + 2) >> 2);
  Fill4x4(edge + 4 * S + 4, (t1 + l1 + 4) >> 3);
}

void PredIntra8x8Hor(uint8_t* edge) {
  for (int y = 0; y < 8; ++y) std::memset(edge + y * S, edge[y * S - 1], 8);
}

void IntraChromaVer8x8_C(uint8_t* edge) {
  // Source and destination never overlap, as memcpy requires: rows lie 32 bytes apart.
  for (int y = 0; y < 8; ++y) std::memcpy(edge + y * S, edge - S, 8);
}

}  // namespace ovx::simd
