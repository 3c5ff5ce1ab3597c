#pragma once
#include <cstdint>

namespace ovx_h264 {

// Each code table is a pair of arrays: the codeword lengths in bits (0 = no such codeword) and the
// codewords, right-aligned.
// A single codeword.
struct VlcCode {
  uint8_t length;
  uint16_t code;
};

// coeff_token (H.264 Table 9-5) as [table][TotalCoeff][TrailingOnes]. Tables: 0 for 0 <= nC < 2,
// 1 for 2 <= nC < 4, 2 for 4 <= nC < 8, 3 for chroma DC of 4:2:0 (nC = -1, TotalCoeff up to 4).
// For 8 <= nC the code is a 6-bit fixed-length field: see CoeffTokenFixed.
constexpr int kCoeffTokenTableChromaDc = 3;
extern const uint8_t kCoeffTokenLength[4][17][4];
extern const uint8_t kCoeffTokenCode[4][17][4];
// The 6-bit coeff_token for 8 <= nC.
constexpr VlcCode CoeffTokenFixed(int total_coeff, int trailing_ones) {
  return total_coeff == 0 ? VlcCode{6, 3} : VlcCode{6, static_cast<uint16_t>(((total_coeff - 1) << 2) | trailing_ones)};
}
// The coeff_token table for a predicted nC (9.2.1); -1 for chroma DC. Returns 4 for the fixed-length form.
constexpr int CoeffTokenTableForNc(int nc) {
  return nc < 0 ? kCoeffTokenTableChromaDc : nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 4;
}

// total_zeros for 4x4 blocks (Tables 9-7, 9-8) as [TotalCoeff - 1][total_zeros].
extern const uint8_t kTotalZerosLength[15][16];
extern const uint8_t kTotalZerosCode[15][16];
// total_zeros for 4:2:0 chroma DC (Table 9-9 a) as [TotalCoeff - 1][total_zeros].
extern const uint8_t kTotalZerosChromaDcLength[3][4];
extern const uint8_t kTotalZerosChromaDcCode[3][4];
// run_before (Table 9-10) as [min(zerosLeft, 7) - 1][run_before].
extern const uint8_t kRunBeforeLength[7][15];
extern const uint8_t kRunBeforeCode[7][15];

// coded_block_pattern from the ue(v) codeNum for chroma_format_idc 1 and 2 (Table 9-4).
extern const uint8_t kCbpFromCodeNumIntra[48];
extern const uint8_t kCbpFromCodeNumInter[48];

}  // namespace ovx_h264
