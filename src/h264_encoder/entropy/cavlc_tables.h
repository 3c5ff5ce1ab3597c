#pragma once
// The CAVLC codes the encoder writes, looked up in the standard's tables of h264_common.
#include <cstdint>

namespace ovx_h264e {

struct VlcCode {
  uint16_t bits;
  uint8_t length;
};

// coeff_token for a neighbour count nC (-1 for chroma DC), TotalCoeff and TrailingOnes.
VlcCode CoeffToken(int nc, int total_coeff, int trailing_ones);
// total_zeros of a 4x4 block and of chroma DC, by TotalCoeff.
VlcCode TotalZeros4x4(int total_coeff, int total_zeros);
VlcCode TotalZerosChromaDc(int total_coeff, int total_zeros);
// run_before by zerosLeft (any value above 6 shares one table).
VlcCode RunBefore(int zeros_left, int run_before);
// codeNum of coded_block_pattern, me(v), for intra 4x4/8x8 and inter macroblocks.
int CbpCodeNum(int cbp, bool intra);

}  // namespace ovx_h264e
