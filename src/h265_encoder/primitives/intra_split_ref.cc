// The split-reference table: portable kernels over the neighbour-array forms, and the vector rows.
#include "h265_encoder/primitives/intra_split_ref.h"

#include <cstring>

#include "h265_encoder/primitives/kernels_c.h"
#include "h265_encoder/primitives/pred_rows.h"

namespace ovx_h265e {

namespace {

// Fills a table of predictors that take the left and above neighbours as separate arrays. The
// portable kernel joins them into one neighbour array and picks the planar, DC or angular kernel
// by mode, so one instance per size serves every mode. The second initialiser installs vector
// kernels instead.
template <int N>
void IntraSplitRefC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* left, const uint8_t* above, int32_t mode,
                    int32_t filter) {
  uint8_t nb[4 * N + 1];
  nb[0] = SplitRefCornerFromLeft(N, mode) ? left[0] : above[0];
  std::memcpy(nb + 1, above + 1, 2 * N);
  std::memcpy(nb + 2 * N + 1, left + 1, 2 * N);
  // IntraAngularC filters at any size, so the 32x32 limit is applied here.
  const int edge_filter = N < 32 && filter;
  if (mode == 0) {
    IntraPlanarC<N>(dst, dst_stride, nb, mode, 0);
  } else if (mode == 1) {
    IntraDcC<N>(dst, dst_stride, nb, mode, edge_filter);
  } else {
    IntraAngularC<N>(dst, dst_stride, nb, mode, edge_filter);
  }
}

}  // namespace

void IntraSplitRefInitC(IntraSplitRefTable& table) {
  for (int m = 0; m < kNumIntraModes; ++m) {
    // Four sizes per mode: mode 26 at 16x16 is entry 4 * 26 + 2 = 106.
    table.entry[4 * m + 0] = &IntraSplitRefC<4>;
    table.entry[4 * m + 1] = &IntraSplitRefC<8>;
    table.entry[4 * m + 2] = &IntraSplitRefC<16>;
    table.entry[4 * m + 3] = &IntraSplitRefC<32>;
  }
}

void IntraSplitRefInit(IntraSplitRefTable& table, uint32_t kernel_flags) {
  // Discards earlier entries, including any from IntraSplitRefInitC.
  table = IntraSplitRefTable{};
#define H265E_SPLIT_REF_APPLY(name, need, mode, size, n, isa, ...) \
  if ((kernel_flags & (need)) == (need)) table.entry[4 * (mode) + (size)] = isa::__VA_ARGS__;
  H265E_SPLIT_REF_ROWS(H265E_SPLIT_REF_APPLY)
#undef H265E_SPLIT_REF_APPLY
}

}  // namespace ovx_h265e
