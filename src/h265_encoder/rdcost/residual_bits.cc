// Bit estimation of residual blocks: residual_coding priced group by group with the coefficient-cost entries
// of the primitive table.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "h265_encoder/primitives/primitives.h"
#include "h265_encoder/rdcost/rd_estimate.h"
#include "h265_encoder/rdcost/residual_bits.h"
#include "h265_encoder/residual/residual_ops.h"

namespace ovx_h265e {
namespace {

// Last-position binarisation by coordinate: prefix length (the group index) in the low nibble, suffix length
// in the high nibble.
constexpr std::array<uint8_t, 32> kLastPosBins = [] {
  // Coordinates 0 to 3 have a group each; beyond that, two groups share each size and the sizes
  // double. Coordinate 20 is in group 8, so it needs 8 / 2 - 1 = 3 suffix bits and its entry is
  // 0x38.
  constexpr uint8_t group[32] = {0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7,
                                 8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9};
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 32; ++i) {
    const int prefix = group[i];
    const int suffix = prefix < 4 ? 0 : prefix / 2 - 1;
    out[i] = static_cast<uint8_t>(prefix | (suffix << 4));
  }
  return out;
}();

// The significance context by position inside a 4x4 group: rows 0..3 by the pattern of the coded right and
// lower groups, row 4 the map of 4x4 blocks.
constexpr std::array<std::array<uint8_t, 16>, 5> kSigCtxTable = [] {
  std::array<std::array<uint8_t, 16>, 5> t{};
  for (int pos = 0; pos < 16; ++pos) {
    const int row = pos >> 2, col = pos & 3;
    const auto p = static_cast<size_t>(pos);
    // Row 0 serves a group with neither neighbour coded: context 2 at the corner, 1 where row +
    // col is 1 or 2, and 0 beyond. Rows 1 and 2 fall off along one axis only, away from the coded
    // neighbour.
    t[0][p] = static_cast<uint8_t>(row + col == 0 ? 2 : (row + col < 3 ? 1 : 0));
    t[1][p] = static_cast<uint8_t>(row == 0 ? 2 : (row == 1 ? 1 : 0));
    t[2][p] = static_cast<uint8_t>(col == 0 ? 2 : (col == 1 ? 1 : 0));
    t[3][p] = 2;
  }
  constexpr uint8_t map4x4[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
  for (size_t p = 0; p < 16; ++p) t[4][p] = map4x4[p];
  return t;
}();

}  // namespace

int CountNonzeroCoeffs(const int16_t* coeff, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) n += coeff[i] != 0;
  return n;
}

// ---- residual_coding ---------------------------------------------------------------------------------------

void EstimateResidualCoding(const CuRecord& cu, const int16_t* coeff, int unit, int n, int component,
                            RdCabacState& st) {
  const int log2n = std::countr_zero(static_cast<unsigned>(n));
  const H265E_Primitives& prim = g_H265E_Primitives;
  // The count comes first because the steps below need a last nonzero coefficient. An all-zero
  // block returns with the state untouched.
  const int num_sig = static_cast<int>(prim.LumaCu[log2n - 2].CountNonzero(coeff));
  if (num_sig == 0) return;
  const bool luma = component == 0;
  const SliceCodingFacts* facts = cu.lcu != nullptr ? cu.lcu->facts : nullptr;
  if (facts != nullptr && facts->transform_skip_enabled) {
    const int log2_max_ts = facts->ts_large_enabled ? facts->log2_max_ts_size : 2;
    if (log2n <= log2_max_ts)
      AddContextBin(st, luma ? rd_ctx::kTransformSkipLuma : rd_ctx::kTransformSkipChroma,
                    cu.ts_flag[luma ? 0 : 1] != 0 ? 1 : 0);
  }
  ScanOrder scan;
  SelectScanOrder(cu, scan, unit, log2n, luma);

  uint16_t sign_masks[64], sig_masks[64];
  uint8_t counts[64];
  const int last = prim.ScanPosLast(scan.scan, coeff, sign_masks, sig_masks, counts, num_sig);
  const int pos_last = scan.scan[last];
  const int last_set = last >> 4;

  // Bits are indexed by the group's raster position, not its scan position, so the loop below can
  // test the right and lower neighbours directly.
  uint64_t group_mask = 0;
  for (int g = 0; g < last_set; ++g)
    if (counts[g] != 0) group_mask |= uint64_t{1} << scan.group_scan[g];

  // Last position.
  int x = pos_last & (n - 1), y = pos_last >> log2n;
  if (scan.scan_idx == 2) std::swap(x, y);
  const int offset = luma ? 3 * (log2n - 2) + (log2n == 5 ? 1 : 0) : 15;
  const int shift = luma ? (log2n > 2 ? 1 : 0) : log2n - 2;
  int suffix_bits = 0;
  for (int axis = 0; axis < 2; ++axis) {
    const int v = axis == 0 ? x : y;
    const int base = axis == 0 ? rd_ctx::kLastX : rd_ctx::kLastY;
    const int prefix = kLastPosBins[static_cast<size_t>(v)] & 15;
    for (int i = 0; i < prefix; ++i) AddContextBin(st, base + offset + (i >> shift), 1);
    // The longest prefix has no closing zero. For n = 8 that is 5 ones, reached by coordinates 6
    // and 7, each followed by one suffix bit.
    if (prefix < 2 * log2n - 1) AddContextBin(st, base + offset + (prefix >> shift), 0);
    suffix_bits += kLastPosBins[static_cast<size_t>(v)] >> 4;
  }
  AddBypassBins(st, suffix_bits);

  alignas(32) uint16_t magnitude[32] = {};
  int c1 = 1;
  int pending = 1;
  int sig_off = last - 16 * last_set - 1;
  // The last coefficient's significance is implied by its position, so its magnitude is stored by
  // hand and the kernel appends from slot 1 on. With last = 37 the group is 2 and sig_off is 4,
  // the highest position whose flag is still coded.
  magnitude[0] = static_cast<uint16_t>(std::abs(coeff[pos_last]));
  const int w = n / 4;
  uint8_t* const sig_ctx = st.ctx.data() + (luma ? rd_ctx::kSigLuma : rd_ctx::kSigChroma);
  for (int g = last_set; g >= 0; --g) {
    const int cg = scan.group_scan[g];
    const int cg_x = cg & (w - 1), cg_y = cg >> (log2n - 2);
    uint32_t mask = sig_masks[g];
    if (g == last_set) mask >>= 1;
    const auto bit = [&](int i) { return i < 64 ? static_cast<int>((group_mask >> i) & 1) : 0; };
    const int right = cg_x < w - 1 ? bit(cg + 1) : 0;
    const int lower = cg_y < w - 1 ? bit(cg + w) : 0;
    // The last group and group 0 are inferred as coded and cost no flag. Their bits are still set,
    // because the neighbour tests and the significance step read them.
    if (g == last_set || g == 0) {
      group_mask |= uint64_t{1} << cg;
    } else {
      AddContextBin(st, (luma ? rd_ctx::kCsbfLuma : rd_ctx::kCsbfChroma) + (right | lower), bit(cg));
    }
    // sig_off is -1 when the last coefficient is the first of its group, which leaves no flags to
    // price. Group 0 is priced even without nonzero coefficients.
    if (sig_off >= 0 && bit(cg) != 0) {
      const int row = n == 4 ? 4 : right + 2 * lower;
      const int ctx_offset = scan.first_sig_ctx + (luma && g > 0 ? 3 : 0);
      const int first_pos = scan.scan[16 * g];
      st.frac_bits += prim.CostCoeffNxN(GroupInnerScan(scan.scan_idx), coeff + first_pos, n, magnitude + pending,
                                        kSigCtxTable[static_cast<size_t>(row)].data(), mask, sig_ctx,
                                        static_cast<uint32_t>(ctx_offset), static_cast<uint32_t>(sig_off),
                                        16u * static_cast<uint32_t>(g));
    }
    const int count = counts[g];
    if (count > 0) {
      // The set moves up by one if the previous group with coefficients ended with c1 at 0. Groups
      // without coefficients leave c1 alone.
      const int set = (luma && g > 0 ? 2 : 0) + ((c1 & 3) == 0 ? 1 : 0);
      uint8_t* const g1 = st.ctx.data() + (luma ? rd_ctx::kGreater1Luma : rd_ctx::kGreater1Chroma) + 4 * set;
      // At most 8 greater-than-1 flags are priced per group. The result packs first_c2 in the top
      // 4 bits, the new c1 in the next 2 and the cost in the low 24.
      const uint32_t r = prim.CostC1C2Flag(magnitude, std::min(count, 8), g1, (luma ? 24 : 12) - 3 * set);
      const int first_c2 = static_cast<int>(r >> 28);
      c1 = static_cast<int>((r >> 26) & 3);
      // Each nonzero coefficient also pays one whole bit for its sign.
      st.frac_bits += (r & 0xFFFFFF) + static_cast<uint64_t>(count) * kFracBitsPerBit;
      if (count > first_c2)
        st.frac_bits += static_cast<uint64_t>(prim.CostCoeffRemain(magnitude, count, first_c2)) * kFracBitsPerBit;
    }
    pending = 0;
    sig_off = 15;
  }
}

}  // namespace ovx_h265e
