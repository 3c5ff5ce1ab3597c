/*
 * Turns one block of levels into CAVLC bits, working from the highest frequency down. The block is
 * first split into nonzero levels and the zero run below each, then written in the order a decoder
 * needs: coefficient token, signs of trailing ones, other levels, total zeros, runs. Level codes
 * are computed here, while the rest come from table lookups.
 */
#include "h264_encoder/entropy/cavlc_writer.h"

#include <cstdlib>

#include "h264_encoder/entropy/cavlc_tables.h"

namespace ovx_h264e {
namespace {

void Put(BitWriter& bw, VlcCode c) { bw.BitstreamPutBits(c.length, c.bits); }

// level_prefix p: p zeros and a one.
void PutLevelPrefix(BitWriter& bw, int p) {
  // p = 16 writes one zero here, then 15 zeros and the one as a 16-bit field.
  if (p >= 16) bw.BitstreamPutBits(p - 15, 0);
  bw.BitstreamPutBits(p < 16 ? p + 1 : 16, 1);
}

void PutLevel(BitWriter& bw, int level_code, int suffix_length) {
  const int k = level_code >> suffix_length;
  if (k < 14 || (k == 14 && suffix_length > 0)) {
    PutLevelPrefix(bw, k);
    bw.BitstreamPutBits(suffix_length, static_cast<uint32_t>(level_code & ((1 << suffix_length) - 1)));
    return;
  }
  if (suffix_length == 0 && level_code < 30) {
    PutLevelPrefix(bw, 14);
    bw.BitstreamPutBits(4, static_cast<uint32_t>(level_code - 14));
    return;
  }
  // x counts from the first code the shorter forms cannot hold: level_code 30 gives 0 for suffix
  // lengths 0 and 1 alike.
  const int x = level_code - (15 << suffix_length) - (suffix_length == 0 ? 15 : 0);
  if (x < 4096) {
    PutLevelPrefix(bw, 15);
    bw.BitstreamPutBits(12, static_cast<uint32_t>(x));
    return;
  }
  // The escapes of High profile: prefix p carries p - 3 bits above an offset of 2^(p - 3) - 4096.
  int p = 16;
  while (x >= (1 << (p - 2)) - 4096) ++p;
  // For x = 5000, p is 16 and the 13 bits hold 5000 - 4096 = 904.
  PutLevelPrefix(bw, p);
  bw.BitstreamPutBits(p - 3, static_cast<uint32_t>(x - ((1 << (p - 3)) - 4096)));
}

}  // namespace

int WriteResidualCavlc(BitWriter& bw, const int16_t* levels, int max_coeff, int nc) {
  int coeffs[16];
  int runs[16];
  int total = 0;
  int last = -1;
  for (int i = max_coeff - 1; i >= 0; --i) {
    if (levels[i] != 0) {
      last = i;
      break;
    }
  }
  // Levels from the highest frequency down, each with the zeros before it.
  for (int i = last; i >= 0;) {
    coeffs[total] = levels[i];
    int run = 0;
    --i;
    while (i >= 0 && levels[i] == 0) --i, ++run;
    runs[total] = run;
    ++total;
  }
  int trailing_ones = 0;
  while (trailing_ones < total && trailing_ones < 3 && std::abs(coeffs[trailing_ones]) == 1) ++trailing_ones;
  Put(bw, CoeffToken(nc, total, trailing_ones));
  if (total == 0) return 0;
  for (int i = 0; i < trailing_ones; ++i) bw.PutBit(coeffs[i] < 0 ? 1 : 0);
  int suffix_length = (total > 10 && trailing_ones < 3) ? 1 : 0;
  for (int i = trailing_ones; i < total; ++i) {
    const int level = coeffs[i];
    int level_code = level > 0 ? 2 * level - 2 : -2 * level - 1;
    // After fewer than three trailing ones this level cannot be +-1, so the codes move down: level
    // 2 becomes 0 and level -2 becomes 1.
    if (i == trailing_ones && trailing_ones < 3) level_code -= 2;
    PutLevel(bw, level_code, suffix_length);
    // This step must precede the test below: a first level of 4 then takes the length from 0
    // straight to 2.
    if (suffix_length == 0) suffix_length = 1;
    if (std::abs(level) > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
  }
  if (total < max_coeff) {
    const int total_zeros = last + 1 - total;
    Put(bw, max_coeff == 4 ? TotalZerosChromaDc(total, total_zeros) : TotalZeros4x4(total, total_zeros));
    int zeros_left = total_zeros;
    // The lowest coefficient's run is whatever zeros remain, so it is not written.
    for (int i = 0; i < total - 1 && zeros_left > 0; ++i) {
      Put(bw, RunBefore(zeros_left, runs[i]));
      zeros_left -= runs[i];
    }
  }
  return total;
}

}  // namespace ovx_h264e
