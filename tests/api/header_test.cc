// The public header compiles as C and as C++, and both languages lay every record out the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/header_layout.h"
#include "ovx/video_engine.h"

namespace {

#define OVX_LAYOUT_ROW(type) {#type, sizeof(type)},
constexpr OvxRecordSize kCxxSizes[] = {OVX_PUBLIC_RECORDS(OVX_LAYOUT_ROW)};

TEST(PublicHeader, CAndCxxAgreeOnEveryRecordSize) {
  size_t count = 0;
  const OvxRecordSize* c_sizes = OvxCRecordSizes(&count);
  ASSERT_EQ(count, std::size(kCxxSizes));
  for (size_t i = 0; i < count; ++i) {
    EXPECT_STREQ(c_sizes[i].name, kCxxSizes[i].name);
    EXPECT_EQ(c_sizes[i].size, kCxxSizes[i].size) << kCxxSizes[i].name;
  }
}

TEST(PublicHeader, ResultCodesKeepTheirBitPatterns) {
  EXPECT_EQ(static_cast<uint32_t>(OVX_V_ERR_PARAM_MCU), 0xF0000001u);
  EXPECT_EQ(static_cast<uint32_t>(OVX_V_ERR_PATH_MCU), 0xF000000Du);
  EXPECT_EQ(static_cast<uint32_t>(OVX_V_ERR_CAMERA_REFUSED_MCU), 0xFF000002u);
  EXPECT_LT(OVX_V_ERR_PARAM_MCU, 0);  // every failure but the engine codes reads as negative
}

}  // namespace
