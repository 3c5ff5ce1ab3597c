// Plain forms of the spare PVC kernels that the installed table has no entry for.
#include <cstdlib>
#include <cstring>

#include "pvc/spare/spare_kernels.h"

namespace ovx_pvc {
namespace {

// Samples widen to int before the subtraction, so a difference such as 3 - 250 gives 247 instead
// of wrapping. pred is called with the column first, then the row.
template <int N, class Pred>
int32_t SadAgainst(const uint8_t* enc, Pred pred) {
  int32_t sad = 0;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) sad += std::abs(enc[y * kPvcBlockStride + x] - pred(x, y));
  return sad;
}

}  // namespace

void PvcIntraSadX34x4_C(const uint8_t* enc, const uint8_t* rec, int32_t scores[3]) {
  const uint8_t* top = rec - kPvcEdgeStride;
  // Eight neighbours are averaged, so starting at 4 rounds to nearest: a sum of 12 gives (12 + 4)
  // >> 3 = 2.
  int sum = 4;
  for (int i = 0; i < 4; ++i) sum += top[i] + rec[i * kPvcEdgeStride - 1];
  const int dc = sum >> 3;
  scores[0] = SadAgainst<4>(enc, [&](int x, int) { return top[x]; });
  scores[1] = SadAgainst<4>(enc, [&](int, int y) { return rec[y * kPvcEdgeStride - 1]; });
  scores[2] = SadAgainst<4>(enc, [&](int, int) { return dc; });
}

void PvcIntraSadX38x8_C(const uint8_t* enc, const uint8_t* edge, int32_t scores[3]) {
  int sum = 8;
  // Sixteen neighbours this time, hence 8 and a shift by 4; edge[15] takes no part.
  for (int i = 0; i < 8; ++i) sum += edge[7 + i] + edge[16 + i];
  const int dc = sum >> 4;
  scores[0] = SadAgainst<8>(enc, [&](int x, int) { return edge[16 + x]; });
  // The left column is stored bottom to top, so row 0 reads edge[14] and row 7 edge[7].
  scores[1] = SadAgainst<8>(enc, [&](int, int y) { return edge[14 - y]; });
  scores[2] = SadAgainst<8>(enc, [&](int, int) { return dc; });
}

void PvcCopy4_C(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int height) {
  for (int y = 0; y < height; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, 4);
}

}  // namespace ovx_pvc
