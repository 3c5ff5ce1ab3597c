#include <gtest/gtest.h>

#include <vector>

#include "bitstream/emulation_prevention.h"
#include "h264_common/sequence_parameter_set.h"

namespace ovx_h264 {
namespace {

std::vector<uint8_t> SpsNal(uint32_t profile, uint32_t width_mbs, uint32_t height_mbs, bool cropped = false) {
  H264Sps s;
  s.profile_idc = profile;
  s.level_idc = 40;
  s.log2_max_frame_num_minus4 = 4;
  s.poc_type = 2;
  s.max_num_ref_frames = 1;
  s.width_mbs = width_mbs;
  s.height_mbs = height_mbs;
  s.direct_8x8_inference = true;
  s.cropping = cropped;
  std::vector<uint8_t> nal{0x67};
  ovx_bitstream::InsertEmulationPrevention(WriteH264SPS(s), nal);
  return nal;
}

std::optional<H264Sps> Parse(const std::vector<uint8_t>& nal, uint32_t* error = nullptr) {
  std::vector<uint8_t> rbsp;
  ovx_bitstream::RemoveEmulationPrevention(std::span<const uint8_t>(nal).subspan(1), rbsp);
  return ParseH264Sps(rbsp, error);
}

TEST(H264Sps, PaddedSizesAreCroppedToTheirDisplaySize) {
  struct Case {
    uint32_t width_mbs, height_mbs;
    bool crops;
    uint32_t right, bottom;  // crop units of two samples
  } cases[] = {
      {120, 68, true, 0, 4},  // 1920x1088 -> 1080
      {40, 23, true, 0, 4},   // 640x368 -> 360
      {68, 120, true, 4, 0},  // portrait 1088x1920
      {30, 23, true, 0, 4},   // 480x368 -> 360
      {80, 45, false, 0, 0},  // 1280x720 needs no cropping
  };
  for (const auto& c : cases) {
    auto out = CropPaddedSps(SpsNal(100, c.width_mbs, c.height_mbs));
    ASSERT_EQ(out.has_value(), c.crops) << c.width_mbs << "x" << c.height_mbs;
    if (!out) continue;
    auto sps = Parse(*out);
    ASSERT_TRUE(sps);
    EXPECT_TRUE(sps->cropping);
    EXPECT_EQ(sps->crop_right, c.right);
    EXPECT_EQ(sps->crop_bottom, c.bottom);
    EXPECT_EQ(sps->width_mbs, c.width_mbs);
    // The rewritten unit carries no start-code emulation.
    for (size_t i = 2; i < out->size(); ++i) EXPECT_FALSE((*out)[i - 2] == 0 && (*out)[i - 1] == 0 && (*out)[i] <= 2);
  }
  EXPECT_FALSE(CropPaddedSps(SpsNal(100, 120, 68, true)));  // already cropped
}

TEST(H264Sps, RefusalsNameTheirReason) {
  std::vector<uint8_t> cut = SpsNal(66, 40, 23);
  cut.resize(4);
  struct Case {
    const char* what;
    std::vector<uint8_t> nal;
    uint32_t error;
  } cases[] = {
      {"profile", SpsNal(88, 40, 23), kH264BadProfile},
      {"one macroblock", SpsNal(66, 1, 1), kH264BadPictureSize},
      {"more than 9000 macroblocks", SpsNal(66, 200, 100), kH264BadPictureSize},
      {"cut short", cut, kH264BadBitstream},
  };
  for (const Case& c : cases) {
    uint32_t error = 0;
    EXPECT_FALSE(Parse(c.nal, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  uint32_t error = 0;
  EXPECT_TRUE(Parse(SpsNal(66, 120, 68), &error));  // 1920x1088: 8160 macroblocks
}

}  // namespace
}  // namespace ovx_h264
