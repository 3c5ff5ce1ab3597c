/*
 * Looks up the bits and length of CAVLC codes and maps a coded_block_pattern to its codeNum.
 * Arguments index the tables directly, so callers must keep them in range. The inverse map is
 * filled once at program start and only read afterwards.
 */
#include "h264_encoder/entropy/cavlc_tables.h"

#include <array>

#include "h264_common/cavlc_tables.h"

namespace ovx_h264e {
namespace {

// The tables give the coded_block_pattern of each codeNum; the writer needs the other direction.
struct CbpCodeNums {
  std::array<uint8_t, 48> intra{}, inter{};
  CbpCodeNums() {
    for (int n = 0; n < 48; ++n) {
      intra[ovx_h264::kCbpFromCodeNumIntra[n]] = static_cast<uint8_t>(n);
      inter[ovx_h264::kCbpFromCodeNumInter[n]] = static_cast<uint8_t>(n);
    }
  }
};
const CbpCodeNums kCbpCodeNums;

}  // namespace

VlcCode CoeffToken(int nc, int total_coeff, int trailing_ones) {
  const int table = ovx_h264::CoeffTokenTableForNc(nc);
  // Table 4 is not read from the arrays; its codes come from CoeffTokenFixed.
  if (table == 4) {
    const ovx_h264::VlcCode c = ovx_h264::CoeffTokenFixed(total_coeff, trailing_ones);
    return {c.code, c.length};
  }
  return {ovx_h264::kCoeffTokenCode[table][total_coeff][trailing_ones],
          ovx_h264::kCoeffTokenLength[table][total_coeff][trailing_ones]};
}

VlcCode TotalZeros4x4(int total_coeff, int total_zeros) {
  // Row 0 belongs to one coefficient, so total_coeff must be at least 1; an empty block has no
  // total_zeros.
  return {ovx_h264::kTotalZerosCode[total_coeff - 1][total_zeros],
          ovx_h264::kTotalZerosLength[total_coeff - 1][total_zeros]};
}

VlcCode TotalZerosChromaDc(int total_coeff, int total_zeros) {
  return {ovx_h264::kTotalZerosChromaDcCode[total_coeff - 1][total_zeros],
          ovx_h264::kTotalZerosChromaDcLength[total_coeff - 1][total_zeros]};
}

VlcCode RunBefore(int zeros_left, int run_before) {
  // zeros_left must be at least 1: 3 gives row 2, while 7 and 9 both give row 6.
  const int row = (zeros_left > 7 ? 7 : zeros_left) - 1;
  return {ovx_h264::kRunBeforeCode[row][run_before], ovx_h264::kRunBeforeLength[row][run_before]};
}

int CbpCodeNum(int cbp, bool intra) { return intra ? kCbpCodeNums.intra[cbp] : kCbpCodeNums.inter[cbp]; }

}  // namespace ovx_h264e
