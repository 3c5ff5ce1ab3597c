#pragma once
#include <cstdint>
#include <span>

#include "bitstream/bit_reader.h"

namespace ovx_h265d {

// The reader of the parameter-set, SEI and slice-header parsers over the RBSP of one NAL unit: the shared
// MSB-first reader. Its count of consumed bits (BitPosition) tells the slice data where they start.
using H265D_BITSTREAM = ovx_bitstream::BitReader;

// Points `reader` at the first bit of `rbsp` (emulation prevention already removed).
inline void BitReaderInit(H265D_BITSTREAM& reader, std::span<const uint8_t> rbsp) { reader.Reset(rbsp); }

}  // namespace ovx_h265d
