#pragma once
#include <bit>
#include <cstdint>

#include "h264_common/cavlc_tables.h"
#include "h264_decoder/common/bitstream.h"

namespace ovx_h264d {

// A decoding table for a prefix-free code of at most 16 bits: one 8-bit first level and 8-bit second
// levels for the longer codewords. Built once from the shared code tables.
class VlcTable {
 public:
  struct Entry {
    int16_t value;  // symbol, or the second-level table index when length is negative
    int8_t length;  // codeword length; 0 = no codeword; negative = go to the second level
  };
  static constexpr int kPrimaryBits = 8;

  // `lengths` and `codes` give `count` symbols (length 0 = symbol absent).
  void Build(const uint8_t* lengths, const uint8_t* codes, int count);

  // Decodes one symbol; -1 when the bits form no codeword.
  int Decode(bitstream& reader) const {
    const uint32_t peek = bs_show_bits(reader, 16);
    Entry e = primary_[peek >> 8];
    if (e.length < 0) e = secondary_[e.value][peek & 0xff];
    if (e.length <= 0) return -1;
    bs_read_bits(reader, e.length);  // the bits were peeked: no refill, no loop
    return e.value;
  }

 private:
  Entry primary_[256] = {};
  Entry secondary_[16][256] = {};
  int secondary_count_ = 0;
};

// The CAVLC tables of the decoder.
struct CavlcTables {
  VlcTable coeff_token[4];     // nC classes 0-1, 2-3, 4-7 and chroma DC; value = 4 * TotalCoeff + T1s
  VlcTable total_zeros[15];    // by TotalCoeff - 1
  VlcTable total_zeros_dc[3];  // chroma DC, by TotalCoeff - 1
  VlcTable run_before[7];      // by min(zerosLeft, 7) - 1
};
const CavlcTables& GetCavlcTables();

// The CAVLC entropy readers (H.264 9.2), each consuming exactly its codeword; false when the bits form none.
// coeff_token of the chroma DC block of 4:2:0 (nC = -1).
inline bool ce_ChromaDcCoeffToken(bitstream& r, int& trailing_ones, int& total_coeff) {
  const int sym = GetCavlcTables().coeff_token[3].Decode(r);
  if (sym < 0) return false;
  total_coeff = sym >> 2;
  trailing_ones = sym & 3;
  return true;
}
// coeff_token for nC: the variable-length tables below 8, a 6-bit fixed-length code from 8 on.
inline bool ce_CoeffToken(bitstream& r, int& trailing_ones, int& total_coeff, int nc) {
  const int table = ovx_h264::CoeffTokenTableForNc(nc);
  if (table == 3) return ce_ChromaDcCoeffToken(r, trailing_ones, total_coeff);
  if (table == 4) {
    const uint32_t v = bs_read_bits(r, 6);
    total_coeff = v == 3 ? 0 : static_cast<int>(v >> 2) + 1;
    trailing_ones = v == 3 ? 0 : static_cast<int>(v & 3);
    return trailing_ones <= total_coeff;
  }
  const int sym = GetCavlcTables().coeff_token[table].Decode(r);
  if (sym < 0) return false;
  total_coeff = sym >> 2;
  trailing_ones = sym & 3;
  return true;
}
// total_zeros of a block with total_coeff coefficients (1 to 15), and of the chroma DC block (1 to 3).
inline int ce_TotalZeros(bitstream& r, int total_coeff) {
  return GetCavlcTables().total_zeros[total_coeff - 1].Decode(r);
}
inline int ce_ChromaDcTotalZeros(bitstream& r, int total_coeff) {
  return GetCavlcTables().total_zeros_dc[total_coeff - 1].Decode(r);
}
// level_prefix: the zero bits before the next one bit of `peek` (the next 32 bits), 32 when there is
// none; the caller consumes the prefix with the suffix that may follow in the same bits.
inline int ce_LevelPrefix(uint32_t peek) { return peek == 0 ? 32 : std::countl_zero(peek); }
// run_before with zeros_left (at least 1) zeros still to place.
inline int ce_RunBefore(bitstream& r, int zeros_left) {
  return GetCavlcTables().run_before[(zeros_left < 7 ? zeros_left : 7) - 1].Decode(r);
}

}  // namespace ovx_h264d
