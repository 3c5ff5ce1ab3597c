#pragma once
#include <cstdint>

namespace ovx_h265e {

// A motion vector of the lookahead's half-resolution search.
struct H265E_LOWRES_MV {
  int16_t x;
  int16_t y;
};

}  // namespace ovx_h265e
