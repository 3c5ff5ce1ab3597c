/*
 * Prices truncated binary codes and copies estimator states between RD candidates.
 */
#include "h265_encoder/records/rd_cabac_state.h"

#include <algorithm>
#include <bit>

namespace ovx_h265e {
namespace {

int Log2(int v) { return std::bit_width(static_cast<unsigned>(v)) - 1; }

}  // namespace

void AddTruncatedBinary(int value, int n, RdCabacState& st) {
  if (n <= 1) return;
  const int k = Log2(n);
  // For n = 5, k is 2 and u is 3: values 0..2 cost 2 bits, 3 and 4 cost 3.
  const int u = (1 << (k + 1)) - n;
  AddBypassBins(st, value < u ? k : k + 1);
}

void CopyRdCabacState(RdCabacState& dst, const RdCabacState& src) {
  dst.header = src.header;
  dst.frac_bits = src.frac_bits;
  std::copy_n(src.ctx.begin(), rd_ctx::kCopied, dst.ctx.begin());
}

}  // namespace ovx_h265e
