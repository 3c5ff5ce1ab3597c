/*
 * Expands codeword lists into lookup tables, so that Decode finds a symbol in one or two indexed
 * reads. BuildTables runs Build once on each table, and GetCavlcTables keeps the result for the
 * readers.
 */
#include "h264_decoder/slice/vlc.h"

#include "h264_common/cavlc_tables.h"

namespace ovx_h264d {

void VlcTable::Build(const uint8_t* lengths, const uint8_t* codes, int count) {
  for (int s = 0; s < count; ++s) {
    const int length = lengths[s];
    if (length == 0) continue;
    const uint32_t code = codes[s];
    if (length <= kPrimaryBits) {
      // A short code fills every index that begins with it: length 3, code 5 gives entries 160 to
      // 191.
      const int shift = kPrimaryBits - length;
      for (uint32_t i = 0; i < (1u << shift); ++i)
        primary_[(code << shift) | i] = Entry{static_cast<int16_t>(s), static_cast<int8_t>(length)};
      continue;
    }
    const uint32_t prefix = code >> (length - kPrimaryBits);
    Entry& first = primary_[prefix];
    // Codewords with the same first 8 bits share one second-level table, linked by length -1.
    if (first.length >= 0) {
      first = Entry{static_cast<int16_t>(secondary_count_++), -1};
    }
    const int rest = length - kPrimaryBits;
    const uint32_t low = code & ((1u << rest) - 1);
    // Length 10, code 5: prefix 1, low 1, shift 6, so entries 64 to 127, holding the full length
    // that Decode consumes.
    const int shift = 8 - rest;
    for (uint32_t i = 0; i < (1u << shift); ++i)
      secondary_[first.value][(low << shift) | i] = Entry{static_cast<int16_t>(s), static_cast<int8_t>(length)};
  }
}

namespace {

CavlcTables BuildTables() {
  using namespace ovx_h264;
  CavlcTables t;
  for (int n = 0; n < 4; ++n) {
    uint8_t lengths[17 * 4];
    uint8_t codes[17 * 4];
    for (int total = 0; total <= 16; ++total) {
      for (int ones = 0; ones < 4; ++ones) {
        // The readers split this index again with >> 2 and & 3.
        lengths[total * 4 + ones] = kCoeffTokenLength[n][total][ones];
        codes[total * 4 + ones] = kCoeffTokenCode[n][total][ones];
      }
    }
    t.coeff_token[n].Build(lengths, codes, 17 * 4);
  }
  for (int n = 0; n < 15; ++n) t.total_zeros[n].Build(kTotalZerosLength[n], kTotalZerosCode[n], 16);
  for (int n = 0; n < 3; ++n) t.total_zeros_dc[n].Build(kTotalZerosChromaDcLength[n], kTotalZerosChromaDcCode[n], 4);
  for (int n = 0; n < 7; ++n) t.run_before[n].Build(kRunBeforeLength[n], kRunBeforeCode[n], 15);
  return t;
}

}  // namespace

const CavlcTables& GetCavlcTables() {
  // Built on the first call; the language makes concurrent first calls wait.
  static const CavlcTables tables = BuildTables();
  return tables;
}

}  // namespace ovx_h264d
