#pragma once
#include <cstdint>
#include <span>

#include "h265_common/nal_types.h"

namespace ovx_h265d {

// The two-byte NAL unit header (H.265 7.3.1.2), as the standard's tables read it.
using H265D_NAL_HEADER = ovx_h265::NalHeader;

// What the decoder does with one NAL unit.
enum class NalAction {
  kDecode,  // a slice segment, parameter set or SEI of the base layer: hand to its parser
  kSkip,    // AUD, end of sequence or bitstream, filler, reserved and unspecified types, other layers
  kRefuse,  // not a NAL unit: shorter than its header, forbidden_zero_bit set or TemporalId missing
};

struct NalUnitInfo {
  NalAction action = NalAction::kRefuse;
  H265D_NAL_HEADER header;
  std::span<const uint8_t> payload;  // the bytes after the two-byte header, emulation prevention still in
};

// Reads the NAL unit header of `unit` (start code removed) and decides. A unit of just its header (EOS,
// EOB) is a whole unit. Units of layers above 0 belong to scalable or multiview streams, which this
// decoder does not decode: they are skipped, never decoded as the base layer.
NalUnitInfo ClassifyNalUnit(std::span<const uint8_t> unit);

}  // namespace ovx_h265d
