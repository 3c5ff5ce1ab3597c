/*
 * Splits a NAL unit into header and payload and chooses from the header fields alone whether it is
 * decoded, skipped or refused.
 */
#include "h265_decoder/bitstream/nal_unit.h"

namespace ovx_h265d {

NalUnitInfo ClassifyNalUnit(std::span<const uint8_t> unit) {
  NalUnitInfo info;
  // info starts out as kRefuse, so both early returns refuse the unit; the second leaves header
  // and payload filled in.
  if (unit.size() < 2) return info;
  info.header = ovx_h265::ParseNalHeader(unit[0], unit[1]);
  info.payload = unit.subspan(2);
  if (info.header.forbidden_zero_bit != 0 || info.header.nuh_temporal_id_plus1 == 0) return info;
  const uint8_t type = info.header.nal_unit_type;
  using ovx_h265::NalType;
  const bool decodable = ovx_h265::IsSliceSegment(type) || type == static_cast<uint8_t>(NalType::kVps) ||
                         type == static_cast<uint8_t>(NalType::kSps) || type == static_cast<uint8_t>(NalType::kPps) ||
                         type == static_cast<uint8_t>(NalType::kPrefixSei) ||
                         type == static_cast<uint8_t>(NalType::kSuffixSei);
  // A slice segment with nuh_layer_id 1 is skipped, not refused.
  info.action = decodable && info.header.nuh_layer_id == 0 ? NalAction::kDecode : NalAction::kSkip;
  return info;
}

}  // namespace ovx_h265d
