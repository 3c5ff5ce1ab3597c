// The standalone header parsers and the reference-analysis decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "h264_decoder/picture/picture_buffer.h"
#include "stream_util.h"
#include "tiny_stream.h"

namespace ovx_h264d_test {
namespace {

// Returns the units of one conformance stream, or an empty list when the folder variable is unset
// or the file is missing. Callers take an empty result as "leave this stream out", so their
// self-made cases still run on a machine without the streams.
std::vector<std::vector<uint8_t>> StreamUnits(const char* name) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) return {};
  const auto path = std::filesystem::path(dir) / "h264" / name;
  if (!std::filesystem::exists(path)) return {};
  return SplitUnits(ReadFile(path.string()));
}

// A High-profile SPS (22 x 18 macroblocks, the bottom 8 rows cropped) and a CABAC PPS with the 8x8
// transform; `vui` writes the VUI after a set vui_parameters_present_flag, or there is none.
std::vector<std::vector<uint8_t>> HighProfileHeaders(const std::function<void(ovx_bitstream::BitWriter&)>& vui = {}) {
  ovx_bitstream::BitWriter w;
  w.PutBits(100, 8);
  w.PutBits(0, 8);
  w.PutBits(30, 8);
  w.PutUe(0);       // sps id
  // This field and the next four stand in the SPS only because profile_idc is 100; a Baseline SPS
  // goes straight from its id to the frame number length.
  w.PutUe(1);       // chroma_format_idc
  w.PutUe(0);       // bit_depth_luma_minus8
  w.PutUe(0);       // bit_depth_chroma_minus8
  w.PutBit(false);  // qpprime_y_zero_transform_bypass_flag
  w.PutBit(false);  // seq_scaling_matrix_present_flag
  w.PutUe(0);       // log2_max_frame_num_minus4
  // pic_order_cnt_type 0, so the 2 that follows is log2_max_pic_order_cnt_lsb_minus4: order count
  // LSBs of 6 bits.
  w.PutUe(0);
  w.PutUe(2);
  w.PutUe(3);  // num_ref_frames
  w.PutBit(false);
  // Sizes are coded minus one: 21 and 17 give 22 x 18 macroblocks, or 352 x 288 samples before
  // cropping.
  w.PutUe(21);
  w.PutUe(17);
  w.PutBit(true);
  w.PutBit(true);
  w.PutBit(true);  // cropping: left, right, top, bottom
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(0);
  // Crop offsets count in units of two rows for 4:2:0 frames, so 4 removes 8 rows and leaves the
  // height of 280 that the tests expect.
  w.PutUe(4);
  w.PutBit(static_cast<bool>(vui));
  if (vui) vui(w);
  std::vector<std::vector<uint8_t>> units;
  units.push_back(Unit(0x67, w));
  // The PPS goes into the same writer, which relies on Unit leaving it empty after the SPS. From
  // here on the order is that of the PPS syntax, beginning with its own id and the id of the SPS
  // it refers to.
  w.PutUe(0);
  w.PutUe(0);
  w.PutBit(true);  // CABAC
  w.PutBit(false);
  w.PutUe(0);
  w.PutUe(0);
  w.PutUe(0);
  w.PutBit(false);
  w.PutBits(0, 2);
  w.PutSe(0);
  w.PutSe(0);
  w.PutSe(0);
  w.PutBit(true);
  w.PutBit(false);
  w.PutBit(false);
  w.PutBit(true);   // transform_8x8_mode_flag
  w.PutBit(false);  // pic_scaling_matrix_present_flag
  // second_chroma_qp_index_offset, present because the PPS carries the 8x8 transform extension.
  w.PutSe(0);
  units.push_back(Unit(0x68, w));
  return units;
}

TEST(StandaloneParsers, ReadSizeProfileAndSlicePosition) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> units;  // SPS, PPS, then a P slice
    IH264D_SPS_PPS_INFO info;
    IH264D_SLICE_INFO slice;
  };
  std::vector<Case> cases;
  auto own = HighProfileHeaders();
  // The 5 and the 3 are the values expected back as first macroblock and frame number. The frame
  // number has to stay below 16, since the SPS above gives it 4 bits.
  own.push_back(SkipSlice(5, 1, 3));
  cases.push_back({"self-made", own, {100, 30, 352, 280, 3, 1, 1, 0, 22, 18, 0}, {5, 3}});
  const auto conformance = StreamUnits("HPCANL_BRCM_C.264");
  if (!conformance.empty()) {
    // Unit 2 is passed over because the slice parser is to be given a non-IDR slice; the NAL type
    // assertion in the loop guards that choice of unit 3.
    cases.push_back({"HPCANL_BRCM_C",
                     {conformance[0], conformance[1], conformance[3]},
                     {100, 40, 352, 288, 0, 1, 1, 0, 22, 18, 0},
                     {0, 1}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& sps = c.units[0];
    const auto& pps = c.units[1];
    IH264D_SPS_PPS_INFO info{};
    ASSERT_EQ(IKV264D_DecodeSpsPps(sps.data(), static_cast<int32_t>(sps.size()), pps.data(),
                                   static_cast<int32_t>(pps.size()), &info, &TestLog),
              0);
    EXPECT_EQ(info.iProfile, c.info.iProfile);
    EXPECT_EQ(info.iWidth, c.info.iWidth);
    EXPECT_EQ(info.iHeight, c.info.iHeight);
    EXPECT_EQ(info.iMbWidth, c.info.iMbWidth);
    EXPECT_EQ(info.iMbHeight, c.info.iMbHeight);
    EXPECT_EQ(info.bCabac, c.info.bCabac);
    EXPECT_EQ(info.bTransform8x8, c.info.bTransform8x8);
    // An expected iRefFrames of 0 marks a case that leaves the level, the reference count and the
    // frame number length unchecked.
    if (c.info.iRefFrames != 0) {
      EXPECT_EQ(info.iLevel, c.info.iLevel);
      EXPECT_EQ(info.iRefFrames, c.info.iRefFrames);
      EXPECT_EQ(info.iLog2MaxFrameNumMinus4, c.info.iLog2MaxFrameNumMinus4);
    }
    // The caller's bytes are not changed.
    const auto sps_before = sps;
    // The slice check below takes iLog2MaxFrameNumMinus4 from info as this second call leaves it.
    IKV264D_DecodeSpsPps(sps.data(), static_cast<int32_t>(sps.size()), pps.data(), static_cast<int32_t>(pps.size()),
                         &info, &TestLog);
    EXPECT_EQ(sps, sps_before);

    IH264D_SLICE_INFO slice{};
    const auto& p_slice = c.units[2];
    // Byte 4 is the NAL header behind a four-byte start code, and its low five bits are the type;
    // 1 is a slice of a non-IDR picture.
    ASSERT_EQ(p_slice[4] & 31, 1);
    ASSERT_EQ(IKV264D_DecodeSliceHeader(p_slice.data(), static_cast<int32_t>(p_slice.size()),
                                        info.iLog2MaxFrameNumMinus4, &slice, &TestLog),
              0);
    EXPECT_EQ(slice.iFirstMbInSlice, c.slice.iFirstMbInSlice);
    EXPECT_EQ(slice.iFrameNum, c.slice.iFrameNum);
  }
}

// What the decoder logs, one message a line.
std::string logged;
// Matches the decoder's log callback and drops the three leading arguments. Messages bring their
// own newline, and vsnprintf cuts any text beyond 255 characters. The text gathers in the shared
// string, so a test must clear it before the calls it wants to observe.
void CaptureLog(uint32_t, uint32_t, int32_t, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  logged += line;
}

// The restrictions sit at the very end of the VUI, so the num_reorder_frames message can only
// appear for the right reason if every earlier field, both HRDs included, was read at its exact
// length.
TEST(Decoder, ReadsTheVuiThroughItsHrdAndLogsRestrictionsOutOfRange) {
  using ovx_bitstream::BitWriter;
  auto hrd = [](BitWriter& w, uint32_t cpb_cnt_minus1) {
    w.PutUe(cpb_cnt_minus1);
    w.PutBits(4, 4);
    w.PutBits(6, 4);
    // At most three entries are written. For a cpb_cnt_minus1 of 33 that is 3 of 34, so the bits
    // behind them no longer line up with the syntax; that case expects the count message and
    // nothing else.
    for (uint32_t i = 0; i <= cpb_cnt_minus1 && i < 3; ++i) {
      w.PutUe(1999);
      w.PutUe(77777);
      w.PutBit(i == 0);
    }
    // Four 5-bit fields in one write, the delay and time offset lengths: 11, 9, 13 and 5.
    // Differing values would show a parser that slips by a few bits.
    w.PutBits(0x5a5a5, 20);
  };
  // Everything the VUI may carry, with a NAL and a VCL HRD, then the restrictions.
  auto vui = [&](uint32_t cpb_cnt_minus1, uint32_t num_reorder_frames) {
    // Captures by copy because the returned function outlives this call and its two parameters.
    return [=](BitWriter& w) {
      w.PutBit(true);
      // Only the value 255 is followed by the two explicit 16-bit aspect ratio sizes.
      w.PutBits(255, 8);  // extended SAR
      w.PutBits(4000, 16);
      w.PutBits(3000, 16);
      w.PutBit(true);
      w.PutBit(true);
      w.PutBit(true);
      w.PutBits(5, 3);
      w.PutBit(false);
      w.PutBit(true);
      w.PutBits(0x010101, 24);
      w.PutBit(true);
      w.PutUe(1);
      w.PutUe(1);
      w.PutBit(true);
      w.PutBits(1001, 32);
      w.PutBits(60000, 32);
      w.PutBit(true);
      w.PutBit(true);
      hrd(w, cpb_cnt_minus1);
      w.PutBit(true);
      hrd(w, 0);
      // low_delay_hrd_flag is in the stream only when at least one of the two HRDs is present.
      w.PutBit(false);  // low_delay_hrd_flag
      w.PutBit(false);  // pic_struct_present_flag
      w.PutBit(true);   // bitstream_restriction_flag
      w.PutBit(true);
      w.PutUe(2);
      w.PutUe(1);
      w.PutUe(16);
      w.PutUe(16);
      w.PutUe(num_reorder_frames);
      w.PutUe(4);
    };
  };
  struct Case {
    const char* what;
    std::function<void(BitWriter&)> vui;
    const char* message;  // nullptr: nothing logged
  };
  const Case cases[] = {
      {"in range", vui(2, 16), nullptr},
      {"reordering", vui(2, 20), "num_reorder_frames exceeds 16!\n"},
      {"CPB count", vui(33, 2), "cpb_cnt_minus1 exceeds 32!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IH264D_INIT_PARAM init = DefaultInit();
    init.LogFxn = &CaptureLog;
    IKV264D_HANDLE h = nullptr;
    ASSERT_EQ(IKV264D_Create(&h, &init), 0);
    // Cleared after creation, so that only messages from decoding the SPS are compared.
    logged.clear();
    auto units = HighProfileHeaders(c.vui);
    IH264D_INARGS in{units[0].data(), static_cast<int32_t>(units[0].size()), 1};
    IH264D_OUTARGS out{};
    EXPECT_EQ(IKV264D_Decode(h, &in, &out), 0);  // the SPS stands either way
    // The SPS alone already yields the cropped height, although no picture has been decoded.
    EXPECT_EQ(out.iHeight, 280);
    // The whole log is compared: one message must stand alone, and a case without a message needs
    // an empty log.
    EXPECT_EQ(logged, c.message ? c.message : "");
    IKV264D_Delete(h);
  }
}

TEST(StandaloneParsers, RefuseBadUnits) {
  // Ends right after profile_idc, before the constraint flags and the level.
  uint8_t short_sps[] = {0, 0, 0, 1, 0x67, 0x64};
  uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};
  IH264D_SPS_PPS_INFO info{};
  EXPECT_EQ(IKV264D_DecodeSpsPps(short_sps, 6, pps, sizeof(pps), &info, &TestLog), IKV264D_ERR_SPS);
  EXPECT_EQ(IKV264D_DecodeSpsPps(nullptr, 6, pps, sizeof(pps), &info, &TestLog), IKV264D_ERR_NULL_POINTER);
  // A level outside Annex A's list, below the highest level.
  auto flat = FlatIdrStream(2, 2);
  // Byte 7 is level_idc: four start code bytes, the NAL header, the profile and the constraint
  // flags come before it. The unchanged headers must parse first, so that the later refusal can
  // only come from the level.
  ASSERT_EQ(flat[0][7], 51);
  EXPECT_EQ(IKV264D_DecodeSpsPps(flat[0].data(), static_cast<int32_t>(flat[0].size()), flat[1].data(),
                                 static_cast<int32_t>(flat[1].size()), &info, &TestLog),
            0);
  flat[0][7] = 14;
  EXPECT_EQ(IKV264D_DecodeSpsPps(flat[0].data(), static_cast<int32_t>(flat[0].size()), flat[1].data(),
                                 static_cast<int32_t>(flat[1].size()), &info, &TestLog),
            IKV264D_ERR_SLICE);
  // One zero byte too many before the start code: the unit must begin with the three- or four-byte
  // form itself.
  uint8_t no_start[] = {0, 0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1e};
  EXPECT_EQ(IKV264D_DecodeSpsPps(no_start, sizeof(no_start), pps, sizeof(pps), &info, &TestLog), IKV264D_ERR_SLICE);
  IH264D_SLICE_INFO slice{};
  // first_mb 0, slice_type 1 (B): refused after first_mb_in_slice is written.
  uint8_t b_slice[] = {0, 0, 1, 0x01, 0b10101000, 0x00};
  // A marker value, so that the 0 found afterwards proves the field was written before the
  // refusal.
  slice.iFirstMbInSlice = 99;
  EXPECT_EQ(IKV264D_DecodeSliceHeader(b_slice, sizeof(b_slice), 0, &slice, &TestLog), IKV264D_ERR_SLICE);
  EXPECT_EQ(slice.iFirstMbInSlice, 0u);
  uint8_t sps_unit[] = {0, 0, 1, 0x67, 0x42, 0x00};
  // NAL type 7 is no slice, which gives a different code from a slice whose header is refused.
  EXPECT_EQ(IKV264D_DecodeSliceHeader(sps_unit, sizeof(sps_unit), 0, &slice, &TestLog), IKV264D_ERR_SLICE_INFO);
  // The same bytes as before, now refused for the argument: log2_max_frame_num_minus4 may be at
  // most 12.
  EXPECT_EQ(IKV264D_DecodeSliceHeader(b_slice, sizeof(b_slice), 13, &slice, &TestLog), IKV264D_ERR_SLICE_INFO);
}

// Runs the full decoder and the reference-analysis decoder side by side, unit by unit, and takes
// the full decoder's order counts as the truth. The tiny stream is tested on every machine, the
// named ones only where they are found.
TEST(ReferenceAnalysis, ReportsTheDecodersOrderCounts) {
  std::vector<std::pair<std::string, std::vector<std::vector<uint8_t>>>> streams = {{"tiny", TinyStream()}};
  for (const char* name : {"FRExt_MMCO4_Sony_B.264", "HPCV_BRCM_A.264", "Freh1_B.264"}) {
    auto units = StreamUnits(name);
    if (!units.empty()) streams.emplace_back(name, std::move(units));
  }
  for (const auto& [name, units] : streams) {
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
      // Both decoders take a writable buffer, so each gets a copy of its own and cannot be
      // affected by the other.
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
      // Added after the list check, so a picture that names itself as a reference fails. Entries
      // are not removed, so the check proves that a reference was decoded earlier, not that it is
      // still held.
      seen.push_back(out.iPoc);
    }
    // Without this, a stream that gave no picture would pass with nothing compared.
    EXPECT_GT(pictures, 0);
    EXPECT_EQ(IKV264DRef_Delete(ref), 0);
    EXPECT_EQ(IKV264D_Delete(decoder), 0);
  }
}

TEST(ReferenceAnalysis, RefusesFrameNumGapsAndSecondSlices) {
  const auto units = TinyStream();
  IH264DRef_INIT_PARAM init{0, 0, &TestMalloc, &TestFree, &TestLog};
  IKV264DRef_HANDLE ref = nullptr;
  ASSERT_EQ(IKV264DRef_Create(&ref, &init), 0);
  auto feed = [&](const std::vector<uint8_t>& unit, IH264DRef_OUTARGS& out) {
    std::vector<uint8_t> work = unit;
    IH264D_INARGS in{work.data(), static_cast<int32_t>(work.size()), 1};
    return IKV264DRef_Decode(ref, &in, &out);
  };
  IH264DRef_OUTARGS out{};
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(feed(units[i], out), 0);
  // Picture 1 is skipped: picture 2 does not continue the frame numbers.
  EXPECT_EQ(feed(units[4], out), IKV264D_ERR_FRAME_NUM_GAP);
  // A slice that does not start its picture: first_mb_in_slice 5 in an otherwise copied header.
  std::vector<uint8_t> second = {0, 0, 0, 1, 0x41, 0b00110000, 0x00};
  // Another marker: the refused call must still fill in the order count.
  out.iPoc = 12345;
  EXPECT_EQ(feed(second, out), IKV264D_ERR_NOT_FIRST_SLICE);
  EXPECT_NE(out.iPoc, 12345);  // the last analysed picture's values are reported
  EXPECT_EQ(IKV264DRef_Delete(ref), 0);
}

TEST(ReferenceAnalysis, FollowsEachSpsAndRefusesASwitchWithoutOne) {
  const auto a = FlatIdrStream(2, 2, 0);  // the tiny stream's size
  const auto b = FlatIdrStream(3, 3, 1);
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> units;
    // One expected result per unit, in the order of the units.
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
  // A new decoder per case, so parameter sets from one case cannot help the next. In "switch", the
  // same slice b[2] is refused at first and accepted once b[0] has been sent again.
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

TEST(OrderCount, CycleCountsStayExactOnLongStreamsAndSaturateBeyond) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t offsets[2];
    // 64 bits wide because the saturating cases start from 2^40.
    int64_t prev_frame_num_offset;
    int32_t poc;
  };
  // frame_num 2 after frame_num 15 with 4-bit frame numbers: FrameNumOffset is the previous one plus 16.
  const Case cases[] = {
      // 2.6 million pictures: 1300008 cycles of 800, then the first offset of the next.
      {{300, 500}, 16 * 162500, 1300008 * 800 + 300 + 500},
      {{300, -500}, 16 * 162500, 1300008 * -200 + 300 - 500},
      // Order counts past 32 bits saturate rather than wrap.
      {{kMax, kMax}, int64_t{1} << 40, kMax},
      {{-kMax, -kMax}, int64_t{1} << 40, -kMax - 1},
  };
  // Traced for the first case: the offset becomes 2600000 + 16, and adding frame_num 2 gives
  // 2600018. Less one, divided by the cycle length of 2, that is 1300008 cycles with remainder 1,
  // so both offsets are added on top: 1040006400 + 800. In the saturating cases about 2^39 cycles
  // of nearly 2^32 come to about 2^71, so even a 64-bit product would overflow before a final
  // clamp.
  for (const Case& c : cases) {
    ovx_h264d::Sps sps;
    sps.poc_type = 1;
    sps.log2_max_frame_num = 4;
    sps.num_ref_frames_in_poc_cycle = 2;
    sps.offset_for_ref_frame[0] = c.offsets[0];
    sps.offset_for_ref_frame[1] = c.offsets[1];
    ovx_h264d::SliceHeader sh;
    sh.nal_unit_type = 1;
    // A reference picture; for a non-reference one the frame count would be reduced by one before
    // the division into cycles.
    sh.nal_ref_idc = 1;
    sh.frame_num = 2;
    ovx_h264d::PocState state;
    // Higher than the current frame_num of 2, which is what signals the wrap and adds 16 to the
    // offset.
    state.prev_frame_num = 15;
    state.prev_frame_num_offset = c.prev_frame_num_offset;
    EXPECT_EQ(ovx_h264d::decode_poc(sps, sh, state).poc, c.poc) << c.offsets[0] << " " << c.prev_frame_num_offset;
  }
}

}  // namespace
}  // namespace ovx_h264d_test
