#include "h264_encoder/entropy/cavlc_writer.h"

#include <cstdlib>

#include "h264_encoder/entropy/cavlc_tables.h"

namespace ovx_h264e {
namespace {

void Put(BitWriter& bw, VlcCode c) { bw.PutBits(c.length, c.bits); }

void PutLevel(BitWriter& bw, int level_code, int suffix_length) {
  if (suffix_length == 0) {
    if (level_code < 14) {
      bw.PutBits(level_code + 1, 1);
    } else if (level_code < 30) {
      bw.PutBits(15, 1);  // prefix 14
      bw.PutBits(4, static_cast<uint32_t>(level_code - 14));
    } else {
      bw.PutBits(16, 1);  // prefix 15
      bw.PutBits(12, static_cast<uint32_t>(level_code - 30));
    }
    return;
  }
  if (level_code < (15 << suffix_length)) {
    bw.PutBits((level_code >> suffix_length) + 1, 1);
    bw.PutBits(suffix_length, static_cast<uint32_t>(level_code & ((1 << suffix_length) - 1)));
  } else {
    bw.PutBits(16, 1);
    bw.PutBits(12, static_cast<uint32_t>(level_code - (15 << suffix_length)));
  }
}

}  // namespace

int WriteResidualCavlc(BitWriter& bw, const int16_t* levels, int max_coeff, int nc) {
  int coeffs[16];
  int runs[16];
  int total = 0;
  int last = -1;
  for (int i = max_coeff - 1; i >= 0; --i)
    if (levels[i] != 0) {
      last = i;
      break;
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
    if (i == trailing_ones && trailing_ones < 3) level_code -= 2;
    PutLevel(bw, level_code, suffix_length);
    if (suffix_length == 0) suffix_length = 1;
    if (std::abs(level) > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
  }
  if (total < max_coeff) {
    const int total_zeros = last + 1 - total;
    Put(bw, max_coeff == 4 ? TotalZerosChromaDc(total, total_zeros) : TotalZeros4x4(total, total_zeros));
    int zeros_left = total_zeros;
    for (int i = 0; i < total - 1 && zeros_left > 0; ++i) {
      Put(bw, RunBefore(zeros_left, runs[i]));
      zeros_left -= runs[i];
    }
  }
  return total;
}

}  // namespace ovx_h264e
