// The portable forms of the fixed table's kernels, which define their results.
#include <cstring>

#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/spare/intra_fixed_table.h"

namespace ovx_h265e {

namespace {
constexpr int Log2(int n) { return n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : 5; }
}  // namespace

template <int N>
void IntraPlanarAboveLeftC(const uint8_t* above, const uint8_t* left, ptrdiff_t dst_stride, uint8_t* dst) {
  constexpr int kShift = Log2(N) + 1;
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      dst[y * dst_stride + x] = static_cast<uint8_t>(
          ((N - 1 - x) * left[y] + (x + 1) * above[N] + (N - 1 - y) * above[x] + (y + 1) * left[N] + N) >> kShift);
    }
  }
}

// Builds the neighbour array of the split references and predicts from it: the angular rule is the same,
// only the edge filter differs (off at 32x32, and switched by the inverted flag).
template <int N>
void IntraAngularAboveLeftC(int32_t edge_filter_off, int32_t mode, const uint8_t* above, const uint8_t* left,
                            ptrdiff_t dst_stride, uint8_t* dst) {
  uint8_t nb[4 * N + 1];
  nb[0] = above[-1];
  std::memcpy(nb + 1, above, 2 * N);
  std::memcpy(nb + 2 * N + 1, left, 2 * N);
  IntraAngularC<N>(dst, dst_stride, nb, mode, N < 32 && edge_filter_off == 0);
}

#define OVX_ABOVE_LEFT_INSTANCES(N)                                                            \
  template void IntraPlanarAboveLeftC<N>(const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*); \
  template void IntraAngularAboveLeftC<N>(int32_t, int32_t, const uint8_t*, const uint8_t*, ptrdiff_t, uint8_t*);
OVX_ABOVE_LEFT_INSTANCES(4)
OVX_ABOVE_LEFT_INSTANCES(8)
OVX_ABOVE_LEFT_INSTANCES(16)
OVX_ABOVE_LEFT_INSTANCES(32)
#undef OVX_ABOVE_LEFT_INSTANCES

}  // namespace ovx_h265e
