#pragma once
// The variable-length codes of CAVLC residual and macroblock coding (H.264 Tables 9-4, 9-5, 9-7 to 9-10),
// as the encoder writes them.
#include <cstdint>

namespace ovx_h264e {

struct VlcCode {
  uint16_t bits;
  uint8_t length;
};

// coeff_token by table (0: 0 <= nC < 2, 1: 2 <= nC < 4, 2: 4 <= nC < 8, 3: nC >= 8, 4: chroma DC),
// TotalCoeff (0..16) and TrailingOnes (0..3).
const VlcCode& CoeffToken(int table, int total_coeff, int trailing_ones);
// total_zeros for 4x4 blocks by TotalCoeff (1..15) and total_zeros.
const VlcCode& TotalZeros4x4(int total_coeff, int total_zeros);
// total_zeros for chroma DC by TotalCoeff (1..3).
const VlcCode& TotalZerosChromaDc(int total_coeff, int total_zeros);
// run_before by zerosLeft (1..6, 7 for more) and run_before.
const VlcCode& RunBefore(int zeros_left, int run_before);
// codeNum of coded_block_pattern, me(v), for intra 4x4/8x8 and inter macroblocks.
int CbpCodeNum(int cbp, bool intra);

}  // namespace ovx_h264e
