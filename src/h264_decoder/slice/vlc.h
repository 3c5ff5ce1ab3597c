#pragma once
#include <cstdint>

#include "bitstream/bit_reader.h"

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
  int Decode(ovx_bitstream::BitReader& reader) const {
    const uint32_t peek = reader.PeekBits(16);
    Entry e = primary_[peek >> 8];
    if (e.length < 0) e = secondary_[e.value][peek & 0xff];
    if (e.length <= 0) return -1;
    reader.ReadBits(e.length);  // the bits were peeked: no refill, no loop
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

}  // namespace ovx_h264d
