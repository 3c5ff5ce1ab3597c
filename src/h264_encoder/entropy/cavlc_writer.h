#pragma once
// CAVLC residual blocks (H.264 7.3.5.3.2, 9.2).
#include <cstdint>

#include "h264_encoder/bitstream/bit_writer.h"

namespace ovx_h264e {

// Writes one residual block of `max_coeff` levels in scan order with the neighbour count nC (-1 for
// chroma DC); returns TotalCoeff. Levels beyond +-kMaxCavlcLevel take the escapes that only High profile
// allows.
int WriteResidualCavlc(BitWriter& bw, const int16_t* levels, int max_coeff, int nc);

// The largest level magnitude that fits a level_prefix of at most 15, which profiles 66 and 77 require:
// quantisation clamps to it before reconstruction so that encoder and decoder agree.
constexpr int kMaxCavlcLevel = 2063;

}  // namespace ovx_h264e
