#include "h265_decoder/bitstream/nal_unit.h"

#include <gtest/gtest.h>

#include <vector>

namespace ovx_h265d {
namespace {

TEST(NalUnitTest, DecodesBaseLayerUnitsAndSkipsTheRest) {
  struct Case {
    std::vector<uint8_t> unit;
    NalAction action;
  };
  const Case cases[] = {
      {{0x40, 0x01, 0x0C}, NalAction::kDecode},      // VPS
      {{0x26, 0x01, 0xAF}, NalAction::kDecode},      // IDR_W_RADL
      {{0x4E, 0x01, 0x05}, NalAction::kDecode},      // prefix SEI
      {{0x46, 0x01, 0x50}, NalAction::kSkip},        // AUD
      {{0x48, 0x01}, NalAction::kSkip},              // end of sequence: header only
      {{0x4A, 0x01}, NalAction::kSkip},              // end of bitstream
      {{0x4C, 0x01, 0xFF, 0x80}, NalAction::kSkip},  // filler
      {{0x14, 0x01, 0x00}, NalAction::kSkip},        // reserved VCL type 10
      {{0x40, 0x09, 0x0C}, NalAction::kSkip},        // VPS of layer 1
      {{0x26, 0x09, 0xAF}, NalAction::kSkip},        // slice of layer 1
      {{0xC0, 0x01, 0x0C}, NalAction::kRefuse},      // forbidden_zero_bit
      {{0x40, 0x00, 0x0C}, NalAction::kRefuse},      // nuh_temporal_id_plus1 0
      {{0x40}, NalAction::kRefuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.unit[0]});
    const NalUnitInfo info = ClassifyNalUnit(c.unit);
    EXPECT_EQ(info.action, c.action);
    if (c.unit.size() >= 2) {
      EXPECT_EQ(info.payload.size(), c.unit.size() - 2);
    }
  }
}

}  // namespace
}  // namespace ovx_h265d
