// Plain forms of the encoder's spare Hadamard kernels, from the transforms' definitions.
#include <cstdlib>

#include "h264_encoder/spare/spare_hadamard_kernels.h"

namespace ovx_h264e {
namespace {

// Entry (k, i) of the natural-order Hadamard matrix: +1 when k & i has an even number of one bits.
int H(int k, int i) { return __builtin_popcount(static_cast<unsigned>(k & i)) % 2 ? -1 : 1; }

// The absolute coefficients of the N x N transform of d, summed with and without the DC.
template <int N>
void AbsCoefficients(const int d[N][N], int64_t& all, int64_t& ac) {
  all = ac = 0;
  for (int u = 0; u < N; ++u) {
    for (int v = 0; v < N; ++v) {
      int64_t c = 0;
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) c += H(u, i) * H(v, j) * d[i][j];
      all += std::llabs(c);
      if (u != 0 || v != 0) ac += std::llabs(c);
    }
  }
}

// The absolute coefficient sums of the N x N sub-blocks of a W x H block of a - b (b null: of a).
template <int N, int W, int H>
void Sums(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int64_t& all, int64_t& ac) {
  all = ac = 0;
  for (int y = 0; y < H; y += N) {
    for (int x = 0; x < W; x += N) {
      int d[N][N];
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) d[i][j] = a[(y + i) * a_stride + x + j] - (b ? b[(y + i) * b_stride + x + j] : 0);
      int64_t block_all, block_ac;
      AbsCoefficients<N>(d, block_all, block_ac);
      all += block_all;
      ac += block_ac;
    }
  }
}

}  // namespace

template <int W, int H>
int AvcSatd_C(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
  int64_t all, ac;
  Sums<4, W, H>(a, a_stride, b, b_stride, all, ac);
  return static_cast<int>(all / 2);
}

template <int W, int H>
int AvcSa8d_C(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
  int64_t all, ac;
  Sums<8, W, H>(a, a_stride, b, b_stride, all, ac);
  return static_cast<int>((all + 2) >> 2);
}

template <int W, int H>
uint64_t AvcHadamardAc_C(const uint8_t* pix, int stride) {
  int64_t all, ac4, ac8;
  Sums<4, W, H>(pix, stride, nullptr, 0, all, ac4);
  Sums<8, W, H>(pix, stride, nullptr, 0, all, ac8);
  return static_cast<uint64_t>(ac4 >> 1) | static_cast<uint64_t>(ac8 >> 2) << 32;
}

#define H264E_INSTANTIATE_COST(name, w, h, isa) template int AvcSatd_C<w, h>(const uint8_t*, int, const uint8_t*, int);
H264E_SPARE_SATD_ROWS(H264E_INSTANTIATE_COST)
#undef H264E_INSTANTIATE_COST
template int AvcSa8d_C<8, 8>(const uint8_t*, int, const uint8_t*, int);
template int AvcSa8d_C<16, 16>(const uint8_t*, int, const uint8_t*, int);
template uint64_t AvcHadamardAc_C<16, 16>(const uint8_t*, int);
template uint64_t AvcHadamardAc_C<16, 8>(const uint8_t*, int);
template uint64_t AvcHadamardAc_C<8, 16>(const uint8_t*, int);
template uint64_t AvcHadamardAc_C<8, 8>(const uint8_t*, int);

}  // namespace ovx_h264e
