/*
 * Builds small parameter sets bit by bit, parses them into tables indexed by id, and checks the
 * derived sizes, scaling factors and tile tables, or the refusal and its logged error. An SPS
 * needs its VPS when it is parsed, while a PPS can be parsed first and meets its SPS at
 * activation, where rules on picture size and profile apply. The built sets use id 0, so adding
 * another of the same kind replaces the one before. The last test takes the same path with real
 * streams from a directory named in the environment, and is skipped without it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bitstream/bit_writer.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_common/nal_types.h"
#include "h265_decoder/param_writer.h"
#include "h265_decoder/params/param_sets.h"
#include "h265_decoder/params/pps.h"
#include "h265_decoder/params/scaling_factors.h"

namespace ovx_h265d {
namespace {

namespace fs = std::filesystem;
using ovx_bitstream::BitReader;
using ovx_bitstream::BitWriter;

using test::MakePps;
using test::MakeSps;
using test::MakeVps;
using test::Messages;
using test::PpsFields;
using test::SpsFields;

// What the parsers keep between calls: a table per kind of set, the size limits, and the messages
// they log. The 16 entries match the ids 0 to 15 that H.265 allows for a VPS and an SPS. The log
// made for each call points back at `messages`, so errors from successive calls gather in the same
// list.
struct Slots {
  std::vector<H265D_VPS> vps = std::vector<H265D_VPS>(16);
  std::vector<H265D_SPS> sps = std::vector<H265D_SPS>(16);
  ParamLimits limits;
  Messages messages;

  // The 0 is the TemporalId of the NAL unit, which the built sets do not have since they are made
  // without a NAL header. The conformance test parses its VPS directly because it has a real one
  // to pass.
  bool AddVps(std::span<const uint8_t> rbsp) {
    BitReader r(rbsp);
    return ParseVps(r, 0, limits, vps.data(), messages.log());
  }
  // Takes the VPS table as well, since the SPS is checked against the VPS it names: call AddVps
  // first, or the parse fails.
  bool AddSps(std::span<const uint8_t> rbsp) {
    BitReader r(rbsp);
    return ParseSps(r, 0, limits, vps.data(), sps.data(), messages.log());
  }
};

TEST(SpsTest, ParsesTheSyntaxAndDerivesSizes) {
  Slots slots;
  ASSERT_TRUE(slots.AddVps(MakeVps()));
  ASSERT_TRUE(slots.AddSps(MakeSps({})));
  const H265D_SPS& s = slots.sps[0];
  EXPECT_TRUE(s.valid);
  // 416x240 with CTBs of 64 (log2 3 + 3 = 6): 416 / 64 = 6.5 rounds up to 7 columns and 240 / 64 =
  // 3.75 to 4 rows. The largest transform is log2 2 + 3 = 5, and the picture buffer is the coded 4
  // plus 1.
  EXPECT_EQ(s.pic_width_in_luma_samples, 416);
  EXPECT_EQ(s.log2_ctb_size, 6u);
  EXPECT_EQ(s.pic_width_in_ctbs, 7u);
  EXPECT_EQ(s.pic_height_in_ctbs, 4u);
  EXPECT_EQ(s.log2_max_trafo_size, 5u);
  EXPECT_EQ(s.temporal_layer[0].sps_max_dec_pic_buffering, 5u);
  EXPECT_EQ(s.scaling_list.list8x8[0][0][10], 16);  // flat
  // Set 1 is set 0 {-1} moved by -1, with the moving picture itself: {-1, -2}.
  ASSERT_EQ(s.st_rps[1].num_negative_pics, 2);
  EXPECT_EQ(s.st_rps[1].delta_poc_s0[0], -1);
  EXPECT_EQ(s.st_rps[1].delta_poc_s0[1], -2);
  EXPECT_EQ(s.st_rps[1].num_positive_pics, 0);
}

TEST(SpsTest, ReadsExplicitCopiedAndDefaultScalingLists) {
  Slots slots;
  ASSERT_TRUE(slots.AddVps(MakeVps()));
  SpsFields f;
  // With no lists of its own in `scaling_list_data`, MakeSps writes its built-in mix: 8x8 matrix 0
  // explicit, matrix 1 predicted from the one before it, and the others default.
  f.scaling_lists = true;
  ASSERT_TRUE(slots.AddSps(MakeSps(f)));
  const H265D_SCALING_LIST& l = slots.sps[0].scaling_list;
  EXPECT_EQ(l.list8x8[0][0][0], 8);
  // The explicit list starts at 8 and adds 1 for each of the 63 entries that follow, so it ends at
  // 8 + 63 = 71. The first index of `list8x8` is 0 for 8x8 and 2 for 32x32.
  EXPECT_EQ(l.list8x8[0][0][63], 71);
  EXPECT_EQ(l.list8x8[0][1][63], 71);   // copied
  EXPECT_EQ(l.list8x8[0][3][63], 91);   // default inter
  EXPECT_EQ(l.list8x8[2][0][63], 115);  // default intra, 32x32
  // A default list codes no DC value, so the DC has to be filled in as 16.
  EXPECT_EQ(l.dc[1][0], 16);
}

TEST(SpsTest, ExpandsScalingListsToFactorsInRasterOrder) {
  Slots slots;
  ASSERT_TRUE(slots.AddVps(MakeVps()));
  SpsFields f;
  f.scaling_lists = true;
  ASSERT_TRUE(slots.AddSps(MakeSps(f)));
  ScalingFactors factors;
  BuildScalingFactors(slots.sps[0].scaling_list, factors);
  // The explicit 8x8 intra luma list counts up along the diagonal scan: 8 at (0,0), 9 at (0,1), 10 at (1,0).
  EXPECT_EQ(factors.asScalingFactor8x8[0][0], 8);
  // Factors are indexed row * 8 + column, while the list is in coded order. The up-right diagonal
  // starts at its lower left end, so the second coded entry lands in row 1, column 0 and the third
  // in row 0, column 1.
  EXPECT_EQ(factors.asScalingFactor8x8[0][1 * 8 + 0], 9);
  EXPECT_EQ(factors.asScalingFactor8x8[0][0 * 8 + 1], 10);
  EXPECT_EQ(factors.asScalingFactor8x8[0][63], 71);
  // 32x32 intra default: the last coded entry (115) covers the bottom-right 4x4 square; DC is 16.
  EXPECT_EQ(factors.asScalingFactor32x32[0][0], 16);
  EXPECT_EQ(factors.asScalingFactor32x32[0][1], 16);
  // A 32x32 matrix repeats each entry of its 8x8 list over 4x4 positions: row 28 and column 28
  // both give 28 / 4 = 7, the last entry. In 16x16 the step is 2, so row and column 15 reach that
  // entry too.
  EXPECT_EQ(factors.asScalingFactor32x32[0][28 * 32 + 28], 115);
  EXPECT_EQ(factors.asScalingFactor32x32[0][31 * 32 + 31], 115);
  EXPECT_EQ(factors.asScalingFactor16x16[3][15 * 16 + 15], 91);  // inter default
  EXPECT_EQ(factors.asScalingFactor4x4[2][15], 16);
  H265D_PPS without_lists;
  // Compares addresses, not contents: a PPS without lists must lead to the list stored in the SPS
  // itself.
  EXPECT_EQ(&ActiveScalingList(without_lists, slots.sps[0]), &slots.sps[0].scaling_list);
}

// Each case changes a valid SPS in as few fields as it can, so that the refusal comes from the
// rule in its name. For example, 1984 is 31 * 64, a proper width that is merely above the limit of
// 1920 set below.
TEST(SpsTest, RefusesWhatTheDecoderCannotDecode) {
  struct Case {
    const char* name;
    std::function<void(SpsFields&)> change;
  };
  const Case cases[] = {
      {"4:2:2", [](SpsFields& f) { f.chroma_format_idc = 2; }},
      {"10-bit", [](SpsFields& f) { f.bit_depth_luma_minus8 = 2; }},
      {"wider than the limit", [](SpsFields& f) { f.width = 1984; }},
      {"width not a multiple of MinCbSizeY",
       [](SpsFields& f) {
         // 1000 is a multiple of 8 but not of 16. The smallest coding block is therefore raised to
         // 16 (log2 3 + 1), and the difference lowered to 2 to keep CTBs of 64.
         f.width = 1000;
         f.log2_min_cb_minus3 = 1;
         f.log2_diff_cb = 2;
       }},
      {"CTB of 128", [](SpsFields& f) { f.log2_diff_cb = 4; }},
      {"CTB of 8",
       [](SpsFields& f) {
         f.log2_diff_cb = 0;
         // The largest transform shrinks to 4x4 along with the CTB, so that it is not what exceeds
         // the 8x8 CTB.
         f.log2_diff_tb = 0;
       }},
      {"wrapped CTB size", [](SpsFields& f) { f.log2_diff_cb = 0xFFFFFFFEu; }},
      {"wrapped transform size", [](SpsFields& f) { f.log2_diff_tb = 0xFFFFFFFEu; }},
      {"PCM of 64x64",
       [](SpsFields& f) {
         f.pcm = true;
         // PCM sizes run from log2 3 + 1 = 4 to 4 + 2 = 6, and 64x64 is above the largest PCM
         // block of 32x32.
         f.log2_min_pcm_minus3 = 1;
         f.log2_diff_pcm = 2;
       }},
      {"DPB above the VPS", [](SpsFields& f) { f.dpb_minus1 = 5; }},
      {"short-term set larger than the DPB",
       [](SpsFields& f) {
         // One set with five pictures before the current one and none after. The SPS announces a
         // buffer of 5 that also holds the current picture, which leaves room for four references.
         f.short_term_sets = [](BitWriter& w) {
           w.PutUe(1);
           w.PutUe(5);
           w.PutUe(0);
           for (int i = 0; i < 5; ++i) {
             w.PutUe(0);
             w.PutBit(true);
           }
         };
       }},
      {"too many short-term sets", [](SpsFields& f) { f.short_term_sets = [](BitWriter& w) { w.PutUe(65); }; }},
      {"palette of 65 entries",
       [](SpsFields& f) {
         f.scc = f.palette = true;
         f.palette_max_size = 65;
         // With a delta of 0 the predictor stays at 65, well under its bound of 128, so the
         // palette size alone is at fault.
         f.delta_palette_max_predictor_size = 0;
       }},
      {"palette predictor above 128",
       [](SpsFields& f) {
         f.scc = f.palette = true;
         f.palette_max_size = 64;
         // 64 is still a valid palette size, but 64 + 65 = 129 is one above the bound for the
         // predictor.
         f.delta_palette_max_predictor_size = 65;
       }},
      {"truncated", [](SpsFields& f) { f.truncate = true; }},
      // Range extension tools that change the residual syntax or its reconstruction.
      {"transform skip rotation", [](SpsFields& f) { f.range_extension_flags = 1u << 8; }},
      {"transform skip context", [](SpsFields& f) { f.range_extension_flags = 1u << 7; }},
      {"implicit RDPCM", [](SpsFields& f) { f.range_extension_flags = 1u << 6; }},
      {"explicit RDPCM", [](SpsFields& f) { f.range_extension_flags = 1u << 5; }},
      {"extended precision", [](SpsFields& f) { f.range_extension_flags = 1u << 4; }},
      {"persistent Rice adaptation", [](SpsFields& f) { f.range_extension_flags = 1u << 1; }},
      {"CABAC bypass alignment", [](SpsFields& f) { f.range_extension_flags = 1u << 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slots slots;
    slots.limits.max_width = 1920;
    slots.limits.max_height = 1088;
    ASSERT_TRUE(slots.AddVps(MakeVps()));
    // Fills slot 0 with a valid SPS first. Without it, the check after the refusal could not tell
    // a slot that was cleared from one that was never filled.
    ASSERT_TRUE(slots.AddSps(MakeSps({})));
    SpsFields f;
    c.change(f);
    EXPECT_FALSE(slots.AddSps(MakeSps(f)));
    EXPECT_FALSE(slots.sps[0].valid);  // the old set is gone
    EXPECT_FALSE(slots.messages.errors.empty());
  }
}

// With 64x64 coding blocks only, the PCM sizes may still be 32x32 (they are bounded by 32, not by the
// smallest coding block): the set is valid, though no coding unit can use PCM.
// The range extension tools that are decoded are taken; a Main-profile SPS that carries extension
// data is read as if it had none, as decoders of that profile must.
TEST(SpsTest, TakesDecodedRangeToolsAndIgnoresExtensionsOfMainProfiles) {
  struct Case {
    const char* name;
    uint32_t profile;
    uint32_t flags;
    uint8_t smoothing_disabled;
  };
  // In the flags, bit 3 is intra smoothing disabled, bit 2 high-precision offsets and bit 6
  // implicit RDPCM. Bit 3 is set in all three cases, yet it may take effect only under profile 4;
  // profiles 1 and 2 must leave the field at 0.
  const Case cases[] = {
      {"intra smoothing disabled, high-precision offsets", 4, (1u << 3) | (1u << 2), 1},
      {"Main profile with RDPCM flags", 1, (1u << 6) | (1u << 3), 0},
      {"Main 10 profile with every flag", 2, 0x1FF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slots slots;
    ASSERT_TRUE(slots.AddVps(MakeVps()));
    SpsFields f;
    f.profile = c.profile;
    f.range_extension_flags = c.flags;
    ASSERT_TRUE(slots.AddSps(MakeSps(f)));
    EXPECT_EQ(slots.sps[0].intra_smoothing_disabled_flag, c.smoothing_disabled);
    EXPECT_EQ(slots.sps[0].implicit_rdpcm_enabled_flag, 0);
  }
}

TEST(SpsTest, AcceptsPcmSmallerThanEveryCodingBlock) {
  Slots slots;
  ASSERT_TRUE(slots.AddVps(MakeVps()));
  SpsFields f;
  // The smallest coding block below is 64x64 (log2 3 + 3), and both picture sides must be
  // multiples of it. 448 is 7 * 64 and 256 is 4 * 64, whereas the default 416x240 would be refused
  // for its size.
  f.width = 448;
  f.height = 256;
  f.log2_min_cb_minus3 = 3;
  f.log2_diff_cb = 0;
  f.pcm = true;
  f.log2_min_pcm_minus3 = 2;
  f.log2_diff_pcm = 0;
  ASSERT_TRUE(slots.AddSps(MakeSps(f)));
  // log2 3 + 2 = 5, a PCM block of 32x32 under coding blocks of 64x64.
  EXPECT_EQ(slots.sps[0].log2_min_pcm_coding_block_size, 5u);
  f.log2_min_pcm_minus3 = 1;  // 16x16 is below both bounds
  EXPECT_FALSE(slots.AddSps(MakeSps(f)));
}

// palette_max_size may reach 64 (a palette of 64 entries and the escape index); with it the predictor
// may hold the remaining 64 of 128.
TEST(SpsTest, AcceptsTheLargestPalette) {
  Slots slots;
  ASSERT_TRUE(slots.AddVps(MakeVps()));
  SpsFields f;
  f.scc = f.palette = true;
  f.palette_max_size = 64;
  f.delta_palette_max_predictor_size = 64;
  ASSERT_TRUE(slots.AddSps(MakeSps(f)));
  EXPECT_EQ(slots.sps[0].palette_max_size, 64u);
  EXPECT_EQ(slots.sps[0].PaletteMaxPredictorSize(), 128u);
}

// The SPS is the valid default one and the VPS table is still empty, so the missing VPS is the
// sole reason to refuse it, and it must be reported once.
TEST(SpsTest, NeedsItsVps) {
  Slots slots;
  EXPECT_FALSE(slots.AddSps(MakeSps({})));
  ASSERT_EQ(slots.messages.errors.size(), 1u);
  EXPECT_NE(slots.messages.errors[0].find("not exist"), std::string::npos);
}

// A 256x256 SPS with CTBs of 64: 4x4 CTBs.
SpsFields SmallPicture() {
  SpsFields f;
  f.width = 256;
  f.height = 256;
  return f;
}

// Adds the PPS table, with 64 entries for the ids 0 to 63, and the tile tables that activation
// fills. AddPps passes no SPS to the parser, so what depends on the picture size or the profile
// shows up only in Activate.
struct PpsSlots : Slots {
  std::vector<H265D_PPS> pps = std::vector<H265D_PPS>(64);
  TileTables tiles;
  bool AddPps(std::span<const uint8_t> rbsp) {
    BitReader r(rbsp);
    return ParsePps(r, limits, pps.data(), messages.log());
  }
  bool Activate() { return ActivatePps(pps[0], sps[0], tiles, messages.log()); }
};

TEST(PpsTest, BuildsTheTileScanOfUniformTiles) {
  PpsSlots slots;
  ASSERT_TRUE(slots.AddVps(MakeVps()));
  ASSERT_TRUE(slots.AddSps(MakeSps(SmallPicture())));
  PpsFields f;
  f.tiles = true;
  ASSERT_TRUE(slots.AddPps(MakePps(f)));
  ASSERT_TRUE(slots.Activate());
  // Two by two tiles of 2x2 CTBs. The first tile covers raster addresses 0, 1, 4 and 5, which
  // become 0 to 3 in tile scan, so address 2, the start of the second tile, moves to 4.
  const std::pmr::vector<int32_t> rs_to_ts = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
  EXPECT_EQ(slots.tiles.ctb_addr_rs_to_ts, rs_to_ts);
  // Indexed by tile-scan address, which is why each tile forms one unbroken run; in raster order
  // the first row would read 0, 0, 1, 1.
  const std::pmr::vector<int32_t> tile_id = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  EXPECT_EQ(slots.tiles.tile_id, tile_id);
  for (size_t rs = 0; rs < rs_to_ts.size(); ++rs)
    EXPECT_EQ(slots.tiles.ctb_addr_ts_to_rs[static_cast<size_t>(rs_to_ts[rs])], static_cast<int32_t>(rs));
}

TEST(PpsTest, UniformSpacingFollowsTheStandardsRounding) {
  PpsSlots slots;
  slots.limits.max_width = 1920;
  slots.limits.max_height = 1088;
  ASSERT_TRUE(slots.AddVps(MakeVps()));
  SpsFields s;
  s.width = 1920;
  s.height = 1080;
  ASSERT_TRUE(slots.AddSps(MakeSps(s)));
  PpsFields f;
  f.tiles = true;
  f.columns_minus1 = 3;
  f.rows_minus1 = 1;
  ASSERT_TRUE(slots.AddPps(MakePps(f)));
  ASSERT_TRUE(slots.Activate());
  // 1920x1080 is 30 by 17 CTBs. Boundary i of n lies at i * size / n rounded down: 30 / 4 = 7, 60
  // / 4 = 15 and 90 / 4 = 22, giving widths 7, 8, 7, 8. The rows split at 17 / 2 = 8.
  EXPECT_EQ(slots.tiles.col_bd, (std::pmr::vector<int32_t>{0, 7, 15, 22, 30}));
  EXPECT_EQ(slots.tiles.row_bd, (std::pmr::vector<int32_t>{0, 8, 17}));
}

TEST(PpsTest, ArrivesBeforeItsSpsAndFollowsItsReplacement) {
  PpsSlots slots;
  PpsFields f;
  f.tiles = true;
  ASSERT_TRUE(slots.AddPps(MakePps(f)));
  ASSERT_TRUE(slots.AddVps(MakeVps()));
  ASSERT_TRUE(slots.AddSps(MakeSps(SmallPicture())));
  ASSERT_TRUE(slots.Activate());
  EXPECT_EQ(slots.tiles.ctb_addr_rs_to_ts.size(), 16u);
  ASSERT_TRUE(slots.AddSps(MakeSps({})));  // 416x240: 7x4 CTBs
  ASSERT_TRUE(slots.Activate());
  EXPECT_EQ(slots.tiles.ctb_addr_rs_to_ts.size(), 28u);
  // The tables must be rebuilt from the new SPS: 7 columns of CTBs split at 7 / 2 = 3.
  EXPECT_EQ(slots.tiles.col_bd, (std::pmr::vector<int32_t>{0, 3, 7}));
}

// Whether a PPS's extensions count is the profile of the SPS it is activated with, not of whatever SPS
// sat in the slot when the PPS arrived: Main-profile pictures ignore them.
TEST(PpsTest, ItsExtensionsFollowTheProfileOfTheActivatingSps) {
  PpsSlots slots;
  PpsFields f;
  f.scc = f.curr_pic_ref = true;
  f.transform_skip = true;
  f.log2_max_transform_skip_minus2 = 2;
  ASSERT_TRUE(slots.AddPps(MakePps(f)));  // before any SPS
  ASSERT_TRUE(slots.AddVps(MakeVps()));
  ASSERT_TRUE(slots.AddSps(MakeSps(SmallPicture())));  // Main
  // Activation works on a copy because it resets extension fields that do not count for the
  // profile. The stored PPS has to keep them for the screen content SPS that takes over the id
  // below.
  H265D_PPS main = slots.pps[0];
  ASSERT_TRUE(ActivatePps(main, slots.sps[0], slots.tiles, slots.messages.log()));
  EXPECT_EQ(main.pps_curr_pic_ref_enabled_flag, 0);
  EXPECT_EQ(main.log2_max_transform_skip_block_size_minus2, 0u);
  std::optional<H265D_PPS> scratch;
  // Compared by value here, since the stored PPS still has its extensions set. Under the screen
  // content profile nothing needs changing, and the check there is by address: the stored PPS
  // itself comes back.
  EXPECT_EQ(EffectivePps(slots.pps[0], slots.sps[0], scratch), main);

  SpsFields screen = SmallPicture();
  screen.scc = true;
  ASSERT_TRUE(slots.AddSps(MakeSps(screen)));  // the same id, now of the screen content profile
  H265D_PPS scc = slots.pps[0];
  ASSERT_TRUE(ActivatePps(scc, slots.sps[0], slots.tiles, slots.messages.log()));
  EXPECT_EQ(scc.pps_curr_pic_ref_enabled_flag, 1);
  EXPECT_EQ(scc.log2_max_transform_skip_block_size_minus2, 2u);
  EXPECT_EQ(&EffectivePps(slots.pps[0], slots.sps[0], scratch), &slots.pps[0]);

  // Extensions that do not decode refuse the PPS only where they count.
  H265D_PPS broken = slots.pps[0];
  broken.extensions_valid = 0;
  EXPECT_FALSE(ActivatePps(broken, slots.sps[0], slots.tiles, slots.messages.log()));
  ASSERT_TRUE(slots.AddSps(MakeSps(SmallPicture())));
  // Set again so that this case does not depend on what the refused activation left in the copy.
  broken.extensions_valid = 0;
  EXPECT_TRUE(ActivatePps(broken, slots.sps[0], slots.tiles, slots.messages.log()));
}

// The picture is 4x4 CTBs with two tile columns and rows unless a case changes them. Faults
// visible in the PPS alone fail at parse, such as a merge level of log2 5 + 2 = 7. Those that need
// the picture size, such as five columns over four CTBs, must parse and then fail at activation.
TEST(PpsTest, RefusesBadTileGridsAndOffsets) {
  struct Case {
    const char* name;
    std::function<void(PpsFields&)> change;
    bool parses;  // refused at activation rather than at parse
  };
  const Case cases[] = {
      {"tiles with wavefronts", [](PpsFields& f) { f.wpp = true; }, false},
      {"one tile", [](PpsFields& f) { f.columns_minus1 = f.rows_minus1 = 0; }, false},
      {"explicit widths leave nothing for the last column",
       [](PpsFields& f) {
         f.uniform = false;
         // The first column takes 3 + 1 = 4 CTBs, the whole width of the picture, and nothing
         // remains for the last column, whose width is not coded.
         f.widths_minus1 = {3};
         f.heights_minus1 = {0};
       },
       true},
      {"explicit widths wrap",
       [](PpsFields& f) {
         f.uniform = false;
         // 0xFFFFFFFE is the largest value a 32-bit ue(v) code can carry. Such a width must be
         // refused without knowing the picture size.
         f.widths_minus1 = {0xFFFFFFFEu};
         f.heights_minus1 = {0};
       },
       false},
      {"more columns than CTBs", [](PpsFields& f) { f.columns_minus1 = 4; }, true},
      {"beta offset 14", [](PpsFields& f) { f.beta_div2 = 7; }, false},
      {"merge level above any CTB", [](PpsFields& f) { f.merge_level_minus2 = 5; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PpsSlots slots;
    ASSERT_TRUE(slots.AddVps(MakeVps()));
    ASSERT_TRUE(slots.AddSps(MakeSps(SmallPicture())));
    PpsFields f;
    f.tiles = true;
    c.change(f);
    const bool parsed = slots.AddPps(MakePps(f));
    EXPECT_EQ(parsed, c.parses);
    // A set that failed to parse has nothing to activate; in that case the error expected below
    // comes from the parser.
    if (parsed) {
      EXPECT_FALSE(slots.Activate());
    }
    EXPECT_FALSE(slots.messages.errors.empty());
  }
}

// Cross-component prediction and the chroma QP offset lists are not built: a PPS that enables either is
// refused when a picture of a range-extension profile activates it. A range extension without them (a
// larger transform-skip block) is taken.
TEST(PpsTest, RefusesRangeExtensionToolsItDoesNotApply) {
  struct Case {
    const char* name;
    bool cross_component;
    bool offset_lists;
  };
  const Case cases[] = {
      {"cross-component prediction", true, false}, {"chroma QP offset lists", false, true}, {"neither", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PpsSlots slots;
    ASSERT_TRUE(slots.AddVps(MakeVps()));
    SpsFields s = SmallPicture();
    s.profile = 4;  // a profile whose PPS extensions are read
    ASSERT_TRUE(slots.AddSps(MakeSps(s)));
    PpsFields f;
    // MakePps writes the block size only when transform skip is on. The size above 0 also makes it
    // write a range extension in the case with neither tool, so that case tests an extension that
    // is taken and not a missing one.
    f.transform_skip = true;
    f.log2_max_transform_skip_minus2 = 1;
    f.cross_component_prediction = c.cross_component;
    f.chroma_qp_offset_list = c.offset_lists;
    const bool accepted = !c.cross_component && !c.offset_lists;
    // Parsing succeeds in all three cases because the profile that makes the extension count is
    // known only at activation.
    ASSERT_TRUE(slots.AddPps(MakePps(f)));
    EXPECT_EQ(slots.Activate(), accepted);
    EXPECT_EQ(slots.messages.errors.empty(), accepted);
    if (accepted) {
      EXPECT_EQ(slots.pps[0].log2_max_transform_skip_block_size_minus2, 1u);
    }
  }
}

// Every parameter set of the third-party streams parses, and each PPS activates with its SPS.
TEST(ConformanceParams, EveryParameterSetParses) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const fs::path root = fs::path(dir) / "h265";
  if (!fs::exists(root)) GTEST_SKIP() << root << " is not among the conformance streams (OVX_CONFORMANCE_DIR)";
  int streams = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().extension() != ".265") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PpsSlots slots;
    int pps_count = 0;
    int vps_count = 0;
    int sps_count = 0;
    ovx_bitstream::NalUnitSplitter splitter(stream);
    std::vector<uint8_t> rbsp;
    while (auto nal = splitter.Next()) {
      // The NAL header takes two bytes, and both are read next.
      if (nal->bytes.size() < 2) continue;
      const auto header = ovx_h265::ParseNalHeader(nal->bytes[0], nal->bytes[1]);
      // Sets of other layers are left out, so the tables hold those of the base layer.
      if (header.nuh_layer_id != 0) continue;
      // The parsers read the payload after the two header bytes, without the emulation prevention
      // bytes of the byte stream.
      ovx_bitstream::RemoveEmulationPrevention(nal->bytes.subspan(2), rbsp);
      if (header.nal_unit_type == static_cast<uint8_t>(ovx_h265::NalType::kVps)) {
        BitReader r(rbsp);
        EXPECT_TRUE(ParseVps(r, header.temporal_id(), slots.limits, slots.vps.data(), slots.messages.log()));
        ++vps_count;
      } else if (header.nal_unit_type == static_cast<uint8_t>(ovx_h265::NalType::kSps)) {
        ASSERT_TRUE(slots.AddSps(rbsp)) << (slots.messages.errors.empty() ? "" : slots.messages.errors.back());
        ++sps_count;
      } else if (header.nal_unit_type == static_cast<uint8_t>(ovx_h265::NalType::kPps)) {
        ASSERT_TRUE(slots.AddPps(rbsp)) << (slots.messages.errors.empty() ? "" : slots.messages.errors.back());
        ++pps_count;
      }
    }
    EXPECT_GT(vps_count, 0);
    EXPECT_GT(sps_count, 0);
    EXPECT_GT(pps_count, 0);
    // Runs after the whole stream has been read, so it activates the sets left in the slots at the
    // end. A set that a later one of the same id replaced is parsed but not activated here.
    for (H265D_PPS& p : slots.pps) {
      if (p.valid) {
        EXPECT_TRUE(ActivatePps(p, slots.sps[p.pps_seq_parameter_set_id], slots.tiles, slots.messages.log()));
      }
    }
    for (const H265D_SPS& s : slots.sps) {
      if (!s.valid) continue;
      EXPECT_EQ(s.pic_width_in_luma_samples % (1 << s.log2_min_coding_block_size), 0);
      // The CTBs must cover the picture, and the last column may reach past its edge: 416 samples
      // take 7 CTBs of 64, or 448.
      EXPECT_GE(s.pic_width_in_ctbs << s.log2_ctb_size, static_cast<uint32_t>(s.pic_width_in_luma_samples));
      if (entry.path().filename() == "B010.265") {
        EXPECT_EQ(s.pic_width_in_luma_samples, 1280);
        // The window offset counts chroma rows, each worth two luma rows in 4:2:0, hence the
        // factor of 2. A coded height of 736 with an offset of 8, for instance, shows 720 rows.
        EXPECT_EQ(s.pic_height_in_luma_samples - 2 * static_cast<int>(s.conf_win_bottom_offset), 720);
      }
    }
    ++streams;
  }
  // A directory that exists but holds no .265 file fails the test instead of passing with nothing
  // checked.
  EXPECT_GT(streams, 0);
}

}  // namespace
}  // namespace ovx_h265d
