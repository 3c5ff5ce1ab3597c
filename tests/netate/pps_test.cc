#include <gtest/gtest.h>

#include "bitstream/bit_writer.h"
#include "netate/packet/packet_info.h"

namespace ovx_v_netate {
namespace {

TEST(H264Pps, WeightedPredictionIsRefused) {
  ovx_bitstream::BitWriter w;
  for (int i = 0; i < 2; ++i) w.PutUe(0);  // pps and sps id
  w.PutBits(0, 2);
  for (int i = 0; i < 3; ++i) w.PutUe(0);  // slice groups, default reference counts
  w.PutBit(true);
  w.PutTrailingBits();
  uint32_t error = 0;
  EXPECT_FALSE(ParseH264Pps(w.bytes(), &error));
  EXPECT_EQ(error, kH264WeightedPrediction);
}

}  // namespace
}  // namespace ovx_v_netate
