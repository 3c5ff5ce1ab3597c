/*
 * Writes slice segment headers bit by bit and checks how ParseSliceSegmentHeader reads, refuses or
 * warns about them. SliceFields holds the values a test varies, MakeSlice turns them into bytes,
 * and Decoder first parses the VPS, SPS and PPS that the header is read against. The written
 * fields must match those parameter sets, or the bits after them shift. The last test runs real
 * streams from a directory named by an environment variable and is skipped without it.
 */
#include "h265_decoder/slice/slice_header.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bitstream/bit_writer.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_decoder/param_writer.h"
#include "h265_decoder/params/pps.h"

namespace ovx_h265d {
namespace {

namespace fs = std::filesystem;
using ovx_bitstream::BitReader;
using ovx_bitstream::BitWriter;

struct SliceFields {
  // Slice types are 0 for B, 1 for P and 2 for I.
  uint32_t slice_type = 1;
  // Set 1 of the default SPS lists two earlier pictures, set 0 one.
  uint32_t rps_idx = 1;
  int rps_idx_bits = 1;  // Ceil(Log2(num_short_term_ref_pic_sets))
  bool override_refs = false;
  // Set it together with override_refs: the count goes into the header only then, while a value
  // above 0 also brings in collocated_ref_idx.
  uint32_t l0_minus1 = 0;
  uint32_t collocated_ref_idx = 0;
  int32_t qp_delta = 0;
  // Under a PPS with wavefronts: one entry point offset of offset_len_minus1 + 1 bits, all ones.
  uint32_t offset_len_minus1 = 0;
};

// A P slice of TRAIL_R (or of another non-IDR type) under the SPS and PPS of the parameter-set writer.
std::vector<uint8_t> MakeSlice(const SliceFields& f, uint8_t nal_type = 1, bool wpp = false) {
  // The header has no field markers, so order and widths must follow the syntax exactly. The extra
  // fields of a B slice are not written, so type 0 suits just tests in which the type itself is
  // refused.
  BitWriter w;
  w.PutBit(true);                                   // first_slice_segment_in_pic_flag
  if (ovx_h265::IsIrap(nal_type)) w.PutBit(false);  // no_output_of_prior_pics_flag
  w.PutUe(0);
  w.PutUe(f.slice_type);
  w.PutBits(3, 8);  // slice_pic_order_cnt_lsb
  w.PutBit(true);   // short_term_ref_pic_set_sps_flag
  w.PutBits(f.rps_idx, f.rps_idx_bits);
  w.PutBit(true);  // slice_temporal_mvp_enabled_flag
  w.PutBit(true);
  w.PutBit(false);  // SAO luma, chroma
  if (f.slice_type != 2) {
    w.PutBit(f.override_refs);
    if (f.override_refs) w.PutUe(f.l0_minus1);
    if (f.l0_minus1 > 0) w.PutUe(f.collocated_ref_idx);
    w.PutUe(0);  // five_minus_max_num_merge_cand
  }
  w.PutSe(f.qp_delta);
  w.PutBit(true);  // slice_loop_filter_across_slices_enabled_flag
  if (wpp) {
    w.PutUe(1);  // num_entry_point_offsets
    w.PutUe(f.offset_len_minus1);
    // Single bits, so that a 33-bit offset can be written the same way as a short one.
    for (uint32_t i = 0; i <= f.offset_len_minus1; ++i) w.PutBit(true);
  }
  w.PutBit(true);  // alignment
  w.ByteAlignZero();
  // A marker that Decoder::Slice reads back to find out whether the header ended at the right bit.
  w.PutBits(0xA5, 8);  // slice data
  return {w.bytes().begin(), w.bytes().end()};
}

// The tables have one slot per parameter set id, and the constructor fills the VPS before the SPS
// because ParseSps takes the VPS table. It uses EXPECT, as a constructor cannot return from an
// ASSERT; a set that fails to parse is reported and construction goes on.
struct Decoder {
  std::vector<H265D_VPS> vps = std::vector<H265D_VPS>(16);
  std::vector<H265D_SPS> sps = std::vector<H265D_SPS>(16);
  std::vector<H265D_PPS> pps = std::vector<H265D_PPS>(64);
  ParamLimits limits;
  test::Messages messages;

  explicit Decoder(const test::SpsFields& sps_fields = {}, const test::PpsFields& pps_fields = {}) {
    const auto vps_bytes = test::MakeVps();
    BitReader v(vps_bytes);
    EXPECT_TRUE(ParseVps(v, 0, limits, vps.data(), messages.log()));
    const auto sps_bytes = test::MakeSps(sps_fields);
    BitReader s(sps_bytes);
    EXPECT_TRUE(ParseSps(s, 0, limits, vps.data(), sps.data(), messages.log()));
    const auto pps_bytes = test::MakePps(pps_fields);
    BitReader p(pps_bytes);
    EXPECT_TRUE(ParsePps(p, limits, pps.data(), messages.log()));
  }
  // The type must be the one given to MakeSlice, as IRAP types carry one more bit in the header.
  // The null pointer takes the place of the previous independent header, which a picture's first
  // segment does not need.
  bool Slice(std::span<const uint8_t> rbsp, H265D_SLICE_HEADER& h, uint8_t type = 1) {
    BitReader r(rbsp);
    ovx_h265::NalHeader nal;
    nal.nal_unit_type = type;
    nal.nuh_temporal_id_plus1 = 1;
    const bool ok =
        ParseSliceSegmentHeader(r, nal, limits, vps.data(), sps.data(), pps.data(), nullptr, h, messages.log());
    if (ok) {
      EXPECT_EQ(r.ReadBits(8), 0xA5u);  // the reader stands at the slice data
    }
    return ok;
  }
};

// Entry point offsets of 1 to 32 bits are read (32 as a whole word); a length of 33 is refused with its
// value in the message.
TEST(SliceHeaderTest, EntryPointOffsetLengths) {
  test::PpsFields wpp;
  wpp.wpp = true;
  // Lengths 1, 16, 32 and 33: both ends of the range, a middle value and the first one past it.
  for (const uint32_t minus1 : {0u, 15u, 31u, 32u}) {
    Decoder d({}, wpp);
    H265D_SLICE_HEADER h;
    SliceFields f;
    f.offset_len_minus1 = minus1;
    const bool ok = d.Slice(MakeSlice(f, 1, true), h);
    ASSERT_EQ(ok, minus1 < 32) << minus1;
    if (ok) {
      EXPECT_EQ(h.offset_len, minus1 + 1);
      // All ones in n bits is (1 << n) - 1, for example 0xFFFF for 16 bits. At 32 bits that shift
      // would be undefined, hence the separate constant.
      EXPECT_EQ(h.entry_point_offset_minus1[0], minus1 == 31 ? 0xffffffffu : (1u << (minus1 + 1)) - 1);
    } else {
      ASSERT_FALSE(d.messages.errors.empty());
      EXPECT_EQ(d.messages.errors.back(),
                "IKV265D_Decode : the value of offset_len is 33, it should be in the range of 1~32!");
    }
  }
}

TEST(SliceHeaderTest, ReadsAPSliceAndTakesItsSetFromTheSps) {
  Decoder d;
  H265D_SLICE_HEADER h;
  SliceFields f;
  f.override_refs = true;
  f.l0_minus1 = 1;
  f.collocated_ref_idx = 1;
  f.qp_delta = -3;
  ASSERT_TRUE(d.Slice(MakeSlice(f), h));
  EXPECT_EQ(h.slice_pic_order_cnt_lsb, 3u);
  EXPECT_EQ(h.st_rps.num_negative_pics, 2);
  EXPECT_EQ(h.num_pic_total_curr, 2u);
  EXPECT_EQ(h.num_ref_idx_l0_active, 2u);
  EXPECT_EQ(h.collocated_ref_idx, 1u);
  // A base of 26 plus the delta of -3.
  EXPECT_EQ(h.slice_qp, 23);
  EXPECT_EQ(h.max_num_merge_cand, 5u);
}

TEST(SliceHeaderTest, RefusesOutOfRangeFields) {
  struct Case {
    const char* name;
    std::function<void(SliceFields&)> change;
    uint8_t nal_type;
  };
  // Each case changes one aspect of a slice that otherwise parses. With a base QP of 26, a delta
  // of -27 gives -1 and a delta of 26 gives 52, one step past either end of 0 to 51.
  const Case cases[] = {
      {"slice QP below 0", [](SliceFields& f) { f.qp_delta = -27; }, 1},
      {"slice QP above 51", [](SliceFields& f) { f.qp_delta = 26; }, 1},
      {"slice type 3", [](SliceFields& f) { f.slice_type = 3; }, 1},
      {"P slice in an IRAP picture", [](SliceFields&) {}, 21},
      {"collocated_ref_idx past list 0",
       [](SliceFields& f) {
         f.override_refs = true;
         f.l0_minus1 = 1;
         // Two entries allow indices 0 and 1, so 2 is the first one outside.
         f.collocated_ref_idx = 2;
       },
       1},
      {"15 references and more",
       [](SliceFields& f) {
         f.override_refs = true;
         f.l0_minus1 = 15;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d;
    SliceFields f;
    c.change(f);
    H265D_SLICE_HEADER h;
    EXPECT_FALSE(d.Slice(MakeSlice(f, c.nal_type), h, c.nal_type));
    EXPECT_FALSE(d.messages.errors.empty());
  }
}

// With three sets of the SPS the index takes two bits, and the fourth value names no set (an I slice,
// which would read an empty set there).
TEST(SliceHeaderTest, RefusesAShortTermSetIndexPastTheSetsOfTheSps) {
  test::SpsFields three_sets;
  three_sets.short_term_sets = [](BitWriter& w) {
    w.PutUe(3);
    for (int i = 0; i < 3; ++i) {
      // Set 0 has no earlier set to be predicted from, so the flag starts with set 1.
      if (i > 0) w.PutBit(false);  // inter_ref_pic_set_prediction_flag
      w.PutUe(1);                  // one picture before, i + 1 away
      w.PutUe(0);
      // The distance is coded minus one: set 2 writes 2 and yields the delta of -3 checked below.
      w.PutUe(static_cast<uint32_t>(i));
      w.PutBit(true);
    }
  };
  for (const uint32_t idx : {2u, 3u}) {
    SCOPED_TRACE(idx);
    Decoder d(three_sets);
    SliceFields f;
    f.slice_type = 2;
    f.rps_idx = idx;
    f.rps_idx_bits = 2;
    H265D_SLICE_HEADER h;
    EXPECT_EQ(d.Slice(MakeSlice(f), h), idx == 2);
    if (idx == 2) {
      EXPECT_EQ(h.st_rps.num_negative_pics, 1);
      EXPECT_EQ(h.st_rps.delta_poc_s0[0], -3);
    } else {
      EXPECT_FALSE(d.messages.errors.empty());
    }
  }
}

TEST(SliceHeaderTest, APictureWithNoRoomForReferencesIsIntra) {
  test::SpsFields one_picture;
  one_picture.dpb_minus1 = 0;
  one_picture.short_term_sets = [](BitWriter& w) {
    // Two sets, so that the default rps_idx of 1 in one bit still names a set.
    w.PutUe(2);
    w.PutUe(0);
    w.PutUe(0);  // set 0: empty
    w.PutBit(false);
    w.PutUe(0);
    w.PutUe(0);  // set 1: empty
  };
  for (const uint32_t slice_type : {0u, 1u, 2u}) {
    SCOPED_TRACE(slice_type);
    Decoder d(one_picture);
    ASSERT_TRUE(d.messages.errors.empty()) << d.messages.errors[0];
    SliceFields f;
    f.slice_type = slice_type;
    H265D_SLICE_HEADER h;
    EXPECT_EQ(d.Slice(MakeSlice(f), h), slice_type == 2);
    if (slice_type != 2) {
      ASSERT_EQ(d.messages.errors.size(), 1u);
      EXPECT_NE(d.messages.errors[0].find("it should be equal to 2"), std::string::npos) << d.messages.errors[0];
    }
  }
  // With room for one reference the same P slice parses.
  Decoder d;
  H265D_SLICE_HEADER h;
  EXPECT_TRUE(d.Slice(MakeSlice({}), h));
}

// A P slice of an IRAP picture (possible when it copies from itself) that lists other pictures is
// warned about and still parsed.
TEST(SliceHeaderTest, WarnsOfAnIrapPictureThatListsOtherPictures) {
  test::SpsFields sps;
  // Both parameter sets switch on current picture referencing; without it a P slice in an IRAP
  // picture is refused, as RefusesOutOfRangeFields shows.
  sps.scc = true;
  sps.curr_pic_ref = true;
  test::PpsFields pps;
  pps.scc = true;
  pps.curr_pic_ref = true;
  struct Case {
    uint8_t nal_type;
    uint32_t rps_idx;  // set 0 lists one picture, set 1 two
    bool warned;
  };
  // Types 21 and 16 are IRAP types and are warned about. Type 1 is an ordinary picture, and type
  // 22, though in the standard's IRAP range, gets no warning.
  const Case cases[] = {{21, 0, true}, {16, 1, true}, {1, 0, false}, {22, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.nal_type} << " set " << c.rps_idx);
    Decoder d(sps, pps);
    ASSERT_TRUE(d.messages.errors.empty());
    SliceFields f;
    f.rps_idx = c.rps_idx;
    H265D_SLICE_HEADER h;
    EXPECT_TRUE(d.Slice(MakeSlice(f, c.nal_type), h, c.nal_type));
    EXPECT_TRUE(d.messages.errors.empty()) << d.messages.errors[0];
    ASSERT_EQ(d.messages.warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(d.messages.warnings[0], "IKV265D_Decode : The NALU Type is " + std::to_string(c.nal_type) +
                                            ", the variable NumPocTotalCurr should be equal to 0!");
    }
  }
}

TEST(SliceHeaderTest, RefusesASliceWhoseSequenceLostItsVps) {
  Decoder d;
  // The SPS and PPS are still in their tables, so the refusal has to come from the slice parser's
  // own look at the VPS entry.
  d.vps[0].valid = false;
  H265D_SLICE_HEADER h;
  EXPECT_FALSE(d.Slice(MakeSlice({}), h));
  ASSERT_EQ(d.messages.errors.size(), 1u);
  EXPECT_NE(d.messages.errors[0].find("The ID of VPS that current Slice refered is 0"), std::string::npos);
}

TEST(SliceHeaderTest, FindsTheCurrentPictureInItsLists) {
  H265D_PPS pps;
  pps.pps_curr_pic_ref_enabled_flag = 1;
  H265D_SLICE_HEADER h;
  h.num_pic_total_curr = 2;  // one reference and the current picture
  h.num_ref_idx_l0_active = 4;
  // Temporary list: ref, cur, ref, cur.
  EXPECT_FALSE(RefersToCurrentPicture(h, pps, 0, 0));
  EXPECT_TRUE(RefersToCurrentPicture(h, pps, 0, 1));
  // The list repeats its two pictures: index 3 modulo 2 is 1, the current picture's place.
  EXPECT_TRUE(RefersToCurrentPicture(h, pps, 0, 3));
  h.num_pic_total_curr = 3;
  h.num_ref_idx_l0_active = 2;  // ref, ref, then the last entry is forced to the current picture
  EXPECT_FALSE(RefersToCurrentPicture(h, pps, 0, 0));
  EXPECT_TRUE(RefersToCurrentPicture(h, pps, 0, 1));
  pps.pps_curr_pic_ref_enabled_flag = 0;
  EXPECT_FALSE(RefersToCurrentPicture(h, pps, 0, 1));
}

// Every slice segment header of the third-party streams parses, and each picture starts once for each
// picture hash the stream carries.
TEST(ConformanceSliceHeaders, EveryHeaderParses) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const fs::path root = fs::path(dir) / "h265";
  if (!fs::exists(root)) GTEST_SKIP() << root << " is not among the conformance streams (OVX_CONFORMANCE_DIR)";
  // Counted so that a directory without matching files fails instead of passing with nothing
  // tested.
  int streams = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().extension() != ".265") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<H265D_VPS> vps(16);
    std::vector<H265D_SPS> sps(16);
    std::vector<H265D_PPS> pps(64);
    ParamLimits limits;
    test::Messages messages;
    // Header of the latest independent segment, from which a dependent segment takes the fields it
    // does not carry.
    H265D_SLICE_HEADER independent;
    H265D_SLICE_HEADER h;
    int pictures = 0;
    int hashes = 0;
    ovx_bitstream::NalUnitSplitter splitter(stream);
    std::vector<uint8_t> rbsp;
    while (auto nal = splitter.Next()) {
      if (nal->bytes.size() < 2) continue;
      const auto header = ovx_h265::ParseNalHeader(nal->bytes[0], nal->bytes[1]);
      if (header.nuh_layer_id != 0) continue;
      // Drops the two header bytes, then the emulation prevention bytes, which would otherwise be
      // read as syntax bits.
      ovx_bitstream::RemoveEmulationPrevention(nal->bytes.subspan(2), rbsp);
      BitReader r(rbsp);
      const auto type = static_cast<ovx_h265::NalType>(header.nal_unit_type);
      if (type == ovx_h265::NalType::kVps) {
        ASSERT_TRUE(ParseVps(r, header.temporal_id(), limits, vps.data(), messages.log()));
      } else if (type == ovx_h265::NalType::kSps) {
        ASSERT_TRUE(ParseSps(r, 0, limits, vps.data(), sps.data(), messages.log()));
      } else if (type == ovx_h265::NalType::kPps) {
        ASSERT_TRUE(ParsePps(r, limits, pps.data(), messages.log()));
      } else if (type == ovx_h265::NalType::kSuffixSei || type == ovx_h265::NalType::kPrefixSei) {
        // Adds 0 or 1 by the type of the first message in the unit; later messages are not looked
        // at.
        hashes += rbsp.size() > 0 && rbsp[0] == 132;  // decoded picture hash
      } else if (ovx_h265::IsSliceSegment(header.nal_unit_type)) {
        ASSERT_TRUE(ParseSliceSegmentHeader(r, header, limits, vps.data(), sps.data(), pps.data(), &independent, h,
                                            messages.log()))
            << (messages.errors.empty() ? "" : messages.errors.back());
        // Copied after a successful parse and left alone by dependent segments, so several in a
        // row share one source.
        if (!h.dependent_slice_segment_flag) independent = h;
        pictures += h.first_slice_segment_in_pic_flag;
        EXPECT_LE(h.header_bits, rbsp.size() * 8);
      }
    }
    EXPECT_GT(pictures, 0);
    EXPECT_EQ(pictures, hashes);
    ++streams;
  }
  EXPECT_GT(streams, 0);
}

}  // namespace
}  // namespace ovx_h265d
