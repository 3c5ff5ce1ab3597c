// The standalone header parsers and the reference-analysis decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "stream_util.h"
#include "tiny_stream.h"

namespace ovx_h264d_test {
namespace {

std::vector<std::vector<uint8_t>> StreamUnits(const char* name) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) return {};
  const auto path = std::filesystem::path(dir) / "h264" / name;
  if (!std::filesystem::exists(path)) return {};
  return SplitUnits(ReadFile(path.string()));
}

TEST(StandaloneParsers, ReadSizeProfileAndSlicePosition) {
  const auto units = StreamUnits("HPCANL_BRCM_C.264");
  if (units.empty()) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const auto& sps = units[0];
  const auto& pps = units[1];
  IH264D_SPS_PPS_INFO info{};
  ASSERT_EQ(IKV264D_DecodeSpsPps(sps.data(), static_cast<int32_t>(sps.size()), pps.data(),
                                 static_cast<int32_t>(pps.size()), &info, &TestLog),
            0);
  EXPECT_EQ(info.iProfile, 100);
  EXPECT_EQ(info.iWidth, 352);
  EXPECT_EQ(info.iHeight, 288);
  EXPECT_EQ(info.iMbWidth, 22);
  EXPECT_EQ(info.iMbHeight, 18);
  EXPECT_EQ(info.bCabac, 1);
  EXPECT_EQ(info.bTransform8x8, 1);
  // The caller's bytes are not changed.
  const auto sps_before = sps;
  IKV264D_DecodeSpsPps(sps.data(), static_cast<int32_t>(sps.size()), pps.data(), static_cast<int32_t>(pps.size()),
                       &info, &TestLog);
  EXPECT_EQ(sps, sps_before);

  IH264D_SLICE_INFO slice{};
  const auto& p_slice = units[3];
  ASSERT_EQ(p_slice[4] & 31, 1);
  ASSERT_EQ(IKV264D_DecodeSliceHeader(p_slice.data(), static_cast<int32_t>(p_slice.size()), info.iLog2MaxFrameNumMinus4,
                                      &slice, &TestLog),
            0);
  EXPECT_EQ(slice.iFirstMbInSlice, 0u);
  EXPECT_EQ(slice.iFrameNum, 1u);
}

TEST(StandaloneParsers, RefuseBadUnits) {
  uint8_t short_sps[] = {0, 0, 0, 1, 0x67, 0x64};
  uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};
  IH264D_SPS_PPS_INFO info{};
  EXPECT_EQ(IKV264D_DecodeSpsPps(short_sps, 6, pps, sizeof(pps), &info, &TestLog), IKV264D_ERR_SPS);
  EXPECT_EQ(IKV264D_DecodeSpsPps(nullptr, 6, pps, sizeof(pps), &info, &TestLog), IKV264D_ERR_NULL_POINTER);
  // A level outside Annex A's list, below the highest level.
  auto flat = FlatIdrStream(2, 2);
  ASSERT_EQ(flat[0][7], 51);
  EXPECT_EQ(IKV264D_DecodeSpsPps(flat[0].data(), static_cast<int32_t>(flat[0].size()), flat[1].data(),
                                 static_cast<int32_t>(flat[1].size()), &info, &TestLog),
            0);
  flat[0][7] = 14;
  EXPECT_EQ(IKV264D_DecodeSpsPps(flat[0].data(), static_cast<int32_t>(flat[0].size()), flat[1].data(),
                                 static_cast<int32_t>(flat[1].size()), &info, &TestLog),
            IKV264D_ERR_SLICE);
  uint8_t no_start[] = {0, 0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1e};
  EXPECT_EQ(IKV264D_DecodeSpsPps(no_start, sizeof(no_start), pps, sizeof(pps), &info, &TestLog), IKV264D_ERR_SLICE);
  IH264D_SLICE_INFO slice{};
  // first_mb 0, slice_type 1 (B): refused after first_mb_in_slice is written.
  uint8_t b_slice[] = {0, 0, 1, 0x01, 0b10101000, 0x00};
  slice.iFirstMbInSlice = 99;
  EXPECT_EQ(IKV264D_DecodeSliceHeader(b_slice, sizeof(b_slice), 0, &slice, &TestLog), IKV264D_ERR_SLICE);
  EXPECT_EQ(slice.iFirstMbInSlice, 0u);
  uint8_t sps_unit[] = {0, 0, 1, 0x67, 0x42, 0x00};
  EXPECT_EQ(IKV264D_DecodeSliceHeader(sps_unit, sizeof(sps_unit), 0, &slice, &TestLog), IKV264D_ERR_SLICE_INFO);
  EXPECT_EQ(IKV264D_DecodeSliceHeader(b_slice, sizeof(b_slice), 13, &slice, &TestLog), IKV264D_ERR_SLICE_INFO);
}

TEST(ReferenceAnalysis, ReportsTheDecodersOrderCounts) {
  for (const char* name : {"FRExt_MMCO4_Sony_B.264", "HPCV_BRCM_A.264", "Freh1_B.264"}) {
    const auto units = StreamUnits(name);
    if (units.empty()) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
    SCOPED_TRACE(name);
    IH264D_INIT_PARAM init = DefaultInit();
    IKV264D_HANDLE decoder = nullptr;
    ASSERT_EQ(IKV264D_Create(&decoder, &init), 0);
    IH264DRef_INIT_PARAM ref_init{1, 2, &TestMalloc, &TestFree, &TestLog};
    IKV264DRef_HANDLE ref = nullptr;
    ASSERT_EQ(IKV264DRef_Create(&ref, &ref_init), 0);
    int pictures = 0;
    std::vector<int32_t> seen;
    for (const auto& unit : units) {
      std::vector<uint8_t> a = unit, b = unit;
      IH264D_INARGS in{a.data(), static_cast<int32_t>(a.size()), 1};
      IH264D_OUTARGS out{};
      ASSERT_EQ(IKV264D_Decode(decoder, &in, &out), 0);
      IH264D_INARGS ref_in{b.data(), static_cast<int32_t>(b.size()), 1};
      IH264DRef_OUTARGS ref_out{};
      ASSERT_EQ(IKV264DRef_Decode(ref, &ref_in, &ref_out), 0);
      EXPECT_EQ(ref_out.eNalType, unit[4] & 31);
      if (!out.bPicOut) continue;
      ++pictures;
      EXPECT_EQ(ref_out.iPoc, out.iPoc) << "picture " << pictures;
      // List 0 names pictures decoded before.
      for (int i = 0; i < ref_out.iRefNum && i < 16; ++i)
        EXPECT_TRUE(std::find(seen.begin(), seen.end(), ref_out.iRefPoc[i]) != seen.end()) << ref_out.iRefPoc[i];
      seen.push_back(out.iPoc);
    }
    EXPECT_GT(pictures, 0);
    EXPECT_EQ(IKV264DRef_Delete(ref), 0);
    EXPECT_EQ(IKV264D_Delete(decoder), 0);
  }
}

TEST(ReferenceAnalysis, RefusesFrameNumGapsAndSecondSlices) {
  const auto units = StreamUnits("HPCV_BRCM_A.264");
  if (units.empty()) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  IH264DRef_INIT_PARAM init{0, 0, &TestMalloc, &TestFree, &TestLog};
  IKV264DRef_HANDLE ref = nullptr;
  ASSERT_EQ(IKV264DRef_Create(&ref, &init), 0);
  auto feed = [&](const std::vector<uint8_t>& unit, IH264DRef_OUTARGS& out) {
    std::vector<uint8_t> work = unit;
    IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
    return IKV264DRef_Decode(ref, &in, &out);
  };
  IH264DRef_OUTARGS out{};
  for (size_t i = 0; i < 4; ++i) ASSERT_EQ(feed(units[i], out), 0);
  const int32_t poc = out.iPoc;
  // Picture 3 is skipped: picture 4 does not continue the frame numbers.
  EXPECT_EQ(feed(units[5], out), IKV264D_ERR_FRAME_NUM_GAP);
  // A slice that does not start its picture: first_mb_in_slice 5 in an otherwise copied header.
  std::vector<uint8_t> second = {0, 0, 0, 1, 0x41, 0b00110000, 0x00};
  out.iPoc = 12345;
  EXPECT_EQ(feed(second, out), IKV264D_ERR_NOT_FIRST_SLICE);
  EXPECT_NE(out.iPoc, 12345);  // the last analysed picture's values are reported
  (void)poc;
  EXPECT_EQ(IKV264DRef_Delete(ref), 0);
}

TEST(ReferenceAnalysis, FollowsEachSpsAndRefusesASwitchWithoutOne) {
  const auto a = FlatIdrStream(2, 2, 0);  // the tiny stream's size
  const auto b = FlatIdrStream(3, 3, 1);
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> units;
    std::vector<int32_t> results;
  };
  const Case cases[] = {
      // A picture of the SPS received first, although the last SPS received has another size.
      {"two sizes", {a[0], b[0], a[1], a[2]}, {0, 0, 0, 0}},
      // After a picture of SPS 0, a slice of SPS 1 needs SPS 1 sent again.
      {"switch", {a[0], b[0], a[1], b[1], a[2], b[2], b[0], b[2]}, {0, 0, 0, 0, 0, IKV264D_ERR_SLICE, 0, 0}},
      // A P picture with nothing to predict from.
      {"empty list", {a[0], a[1], SkipSlice(0, 4, 1)}, {0, 0, IKV264D_ERR_SLICE}},
  };
  for (const Case& c : cases) {
    IH264DRef_INIT_PARAM init{0, 0, &TestMalloc, &TestFree, &TestLog};
    IKV264DRef_HANDLE ref = nullptr;
    ASSERT_EQ(IKV264DRef_Create(&ref, &init), 0);
    std::vector<int32_t> results;
    for (const auto& unit : c.units) {
      std::vector<uint8_t> work = unit;
      IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
      IH264DRef_OUTARGS out{};
      results.push_back(IKV264DRef_Decode(ref, &in, &out));
    }
    EXPECT_EQ(results, c.results) << c.what;
    EXPECT_EQ(IKV264DRef_Delete(ref), 0);
  }
}

}  // namespace
}  // namespace ovx_h264d_test
