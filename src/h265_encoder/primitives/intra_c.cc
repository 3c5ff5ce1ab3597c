// Intra prediction of H.265 (8.4.4.2) from a block's neighbour array: corner, 2N above, 2N left.
#include <cstring>

#include "h265_common/intra_tables.h"
#include "h265_encoder/primitives/intra_weights.h"
#include "h265_encoder/primitives/kernels_c.h"

namespace ovx_h265e {

// Portable kernels that smooth a neighbour array and predict an N x N block from it by the planar,
// DC or angular rule. Smoothing writes a second array of the same layout, so a predictor can read
// either one. The predictors share no state. The two cost functions at the end hand their block
// metric to a common three-mode routine.
constexpr IntraWeightPairTable IntraWeightPairs128;

namespace {
constexpr int Log2(int n) { return n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : n == 32 ? 5 : 6; }
}  // namespace

// Weights 1, 2, 1 run along the path from the left column through the corner to the above row. out
// must not overlap in, since each step reads the unsmoothed previous sample.
template <int N>
void IntraFilterC(const uint8_t* in, uint8_t* out) {
  out[0] = static_cast<uint8_t>((in[2 * N + 1] + 2 * in[0] + in[1] + 2) >> 2);
  for (int i = 1; i < 2 * N; ++i) out[i] = static_cast<uint8_t>((in[i - 1] + 2 * in[i] + in[i + 1] + 2) >> 2);
  out[2 * N] = in[2 * N];
  // The first left sample adjoins the corner in[0], not in[2 * N], which precedes it in memory but
  // is the far end of the above row.
  out[2 * N + 1] = static_cast<uint8_t>((in[0] + 2 * in[2 * N + 1] + in[2 * N + 2] + 2) >> 2);
  for (int j = 2 * N + 2; j < 4 * N; ++j) out[j] = static_cast<uint8_t>((in[j - 1] + 2 * in[j] + in[j + 1] + 2) >> 2);
  out[4 * N] = in[4 * N];
}

template <int N>
void IntraPlanarC(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t /*dirMode*/, int32_t /*bFilter*/) {
  const uint8_t* above = nb + 1;
  const uint8_t* left = nb + 2 * N + 1;
  // The four weights sum to 2N, hence the shift: 3 for N = 4, with the added N rounding to
  // nearest.
  constexpr int kShift = Log2(N) + 1;
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      dst[y * stride + x] = static_cast<uint8_t>(
          ((N - 1 - x) * left[y] + (x + 1) * above[N] + (N - 1 - y) * above[x] + (y + 1) * left[N] + N) >> kShift);
    }
  }
}

template <int N>
void IntraDcC(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t /*dirMode*/, int32_t bFilter) {
  const uint8_t* above = nb + 1;
  const uint8_t* left = nb + 2 * N + 1;
  int sum = N;
  for (int i = 0; i < N; ++i) sum += above[i] + left[i];
  const int dc = sum >> (Log2(N) + 1);
  for (int y = 0; y < N; ++y) std::memset(dst + y * stride, dc, N);
  // The standard filters DC blocks below 32x32 only, whatever the caller asks.
  if (bFilter && N < 32) {
    dst[0] = static_cast<uint8_t>((above[0] + 2 * dc + left[0] + 2) >> 2);
    for (int x = 1; x < N; ++x) dst[x] = static_cast<uint8_t>((above[x] + 3 * dc + 2) >> 2);
    for (int y = 1; y < N; ++y) dst[y * stride] = static_cast<uint8_t>((left[y] + 3 * dc + 2) >> 2);
  }
}

// Horizontal modes predict as vertical ones from the transposed array, then transpose the block in place.
template <int N>
void IntraAngularC(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t dirMode, int32_t bFilter) {
  const bool horizontal = dirMode < 18;
  uint8_t transposed[4 * N + 1];
  const uint8_t* u = nb;
  if (horizontal) {
    transposed[0] = nb[0];
    std::memcpy(transposed + 1, nb + 2 * N + 1, 2 * N);
    std::memcpy(transposed + 2 * N + 1, nb + 1, 2 * N);
    u = transposed;
  }
  const int angle = ovx_h265::kIntraPredAngle[dirMode];
  if (angle == 0) {
    for (int y = 0; y < N; ++y) std::memcpy(dst + y * stride, u + 1, N);
    if (bFilter) {
      // The gradient can leave the 8-bit range: 250 + ((60 - 20) >> 1) is 270 and clips to 255.
      // Unlike in DC, bFilter acts here at every N.
      for (int y = 0; y < N; ++y) dst[y * stride] = ClipPixel(u[1] + ((u[2 * N + 1 + y] - u[0]) >> 1));
    }
  } else {
    // r[k] for k from -N to 2N - 1, at ref[N + k].
    uint8_t ref[3 * N + 1];
    uint8_t* r = ref + N;
    if (angle > 0) {
      std::memcpy(r, u + 1, 2 * N);
    } else {
      r[-1] = u[0];
      std::memcpy(r, u + 1, N);
      // Number of entries needed below r[-1]: for N = 4 and angle -26, -104 >> 5 is -4, giving 3,
      // r[-2] to r[-4].
      const int projected = -((N * angle) >> 5) - 1;
      const int inv = -ovx_h265::InvAngle(dirMode);  // the table's magnitude, 256 to 4096
      int acc = 128;
      // acc walks the left edge in 1/256 samples; with inv 256 it goes 384, 640, picking left
      // samples 1, 2 and so on.
      for (int i = 0; i < projected; ++i) {
        acc += inv;
        r[-2 - i] = u[2 * N + (acc >> 8)];
      }
    }
    for (int y = 0; y < N; ++y) {
      const int pos = (y + 1) * angle;
      // The shift rounds down, so pos -26 gives k = -1 and f = 6, keeping f in 0 to 31.
      const int k = pos >> 5;
      const int f = pos & 31;
      uint8_t* row = dst + y * stride;
      // Whole-sample rows skip r[k + x + 1], which at angle 32 would reach the unwritten r[2N] in
      // the last row.
      if (f) {
        for (int x = 0; x < N; ++x) row[x] = static_cast<uint8_t>(((32 - f) * r[k + x] + f * r[k + x + 1] + 16) >> 5);
      } else {
        for (int x = 0; x < N; ++x) row[x] = r[k + x];
      }
    }
  }
  if (horizontal) {
    for (int y = 0; y < N; ++y) {
      // Starting right of the diagonal swaps each pair once; a full scan would swap it back.
      for (int x = y + 1; x < N; ++x) {
        const uint8_t t = dst[y * stride + x];
        dst[y * stride + x] = dst[x * stride + y];
        dst[x * stride + y] = t;
      }
    }
  }
}

// The template bodies are in this source file, so a size used from another one needs its instance
// here.
template void IntraFilterC<4>(const uint8_t*, uint8_t*);
template void IntraFilterC<8>(const uint8_t*, uint8_t*);
template void IntraFilterC<16>(const uint8_t*, uint8_t*);
template void IntraFilterC<32>(const uint8_t*, uint8_t*);
#define OVX_INTRA_INSTANCES(N)                                                          \
  template void IntraPlanarC<N>(uint8_t*, ptrdiff_t, const uint8_t*, int32_t, int32_t); \
  template void IntraDcC<N>(uint8_t*, ptrdiff_t, const uint8_t*, int32_t, int32_t);     \
  template void IntraAngularC<N>(uint8_t*, ptrdiff_t, const uint8_t*, int32_t, int32_t);
OVX_INTRA_INSTANCES(4)
OVX_INTRA_INSTANCES(8)
OVX_INTRA_INSTANCES(16)
OVX_INTRA_INSTANCES(32)
#undef OVX_INTRA_INSTANCES

// ---- Three-mode 8x8 costs -------------------------------------------------------------------------------

void IntraSadX38x8_C(const uint8_t* src, uint8_t* edge, uint32_t costs[3]) {
  ovx::simd::ChromaPred8x8CostsX3(src, kSourceStride, edge, &SadC<8, 8>, costs);
}

void IntraSatdX38x8_C(const uint8_t* src, uint8_t* edge, uint32_t costs[3]) {
  ovx::simd::ChromaPred8x8CostsX3(src, kSourceStride, edge, &SatdC<8, 8>, costs);
}

}  // namespace ovx_h265e
