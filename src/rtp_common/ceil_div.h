#pragma once
#include <cstdint>

namespace ovx_rtp {

// a / b rounded up, for packet and FEC counts; 0 when there is nothing to divide by.
constexpr uint32_t CeilDiv(uint32_t a, uint32_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

}  // namespace ovx_rtp
