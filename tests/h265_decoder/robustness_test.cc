#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_decoder/decoder/decoder.h"
#include "h265_decoder/param_writer.h"
#include "h265_decoder/params/pps.h"
#include "h265_decoder/params/sei.h"
#include "h265_decoder/slice/slice_header.h"

namespace ovx_h265d {
namespace {

using ovx_bitstream::BitReader;
using ovx_bitstream::BitWriter;

// Appends a NAL unit of `type` with `rbsp` as its payload to an Annex B stream.
void AppendNal(std::vector<uint8_t>& stream, int type, const std::vector<uint8_t>& rbsp) {
  stream.insert(stream.end(), {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1});
  ovx_bitstream::InsertEmulationPrevention(rbsp, stream);
}

// A slice segment header under the writer's SPS and the given PPS, followed by `data` as slice data.
std::vector<uint8_t> NoisySlice(bool idr, bool entry_points, uint32_t poc, const std::vector<uint8_t>& data) {
  BitWriter w;
  w.PutBit(true);  // first_slice_segment_in_pic_flag
  if (idr) w.PutBit(false);
  w.PutUe(0);
  w.PutUe(idr ? 2 : 1);
  if (!idr) {
    w.PutBits(poc, 8);
    w.PutBit(true);  // short_term_ref_pic_set_sps_flag
    w.PutBits(0, 1);
    w.PutBit(true);  // slice_temporal_mvp_enabled_flag
  }
  w.PutBit(true);
  w.PutBit(true);  // SAO luma, chroma
  if (!idr) {
    w.PutBit(false);
    w.PutUe(0);  // five_minus_max_num_merge_cand
  }
  w.PutSe(0);
  w.PutBit(true);  // slice_loop_filter_across_slices_enabled_flag
  if (entry_points) w.PutUe(0);
  w.PutBit(true);  // alignment
  w.ByteAlignZero();
  std::vector<uint8_t> bytes(w.bytes().begin(), w.bytes().end());
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// Slice data of random bytes over valid parameter sets (plain, tiles, wavefronts) reach every part of the
// coding-tree parser and reconstruction; each picture begun must finish, complete or not, and nothing
// may touch memory outside the buffers (the sanitizer builds check that).
TEST(RobustnessTest, NoisySliceDataStaysInsideThePicture) {
  std::mt19937 rng(7);
  for (int round = 0; round < 120; ++round) {
    test::PpsFields pps;
    pps.tiles = round % 3 == 1;
    pps.wpp = round % 3 == 2;
    std::vector<uint8_t> stream;
    AppendNal(stream, 32, test::MakeVps());
    AppendNal(stream, 33, test::MakeSps({}));
    AppendNal(stream, 34, test::MakePps(pps));
    const int pictures = 1 + static_cast<int>(rng() % 4);
    // User data before the first picture belong to it, and to no later one.
    AppendNal(stream, 39, {240, 5, 'h', 'e', 'l', 'l', 'o', 0x80});
    for (int i = 0; i < pictures; ++i) {
      std::vector<uint8_t> data(rng() % 3000);
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
      AppendNal(stream, i == 0 ? 19 : 1, NoisySlice(i == 0, pps.tiles || pps.wpp, static_cast<uint32_t>(i), data));
    }
    H265D_DEC_OBJ decoder;
    int decoded = 0;
    int output = 0;
    int complete = 0;
    decoder.on_decoded = [&](const DecodedPicture& p) {
      ASSERT_EQ(p.frame->width(), 416);
      EXPECT_EQ(std::string(p.user_data.begin(), p.user_data.end()), decoded == 0 ? "hello" : "");
      ++decoded;
      complete += p.complete;
    };
    decoder.on_output = [&](const DecodedPicture& p) {
      EXPECT_TRUE(p.complete);
      ++output;
    };
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto nal = splitter.Next()) decoder.DecodeNalUnit(nal->bytes);
    decoder.Flush();
    // Only the pictures that decoded completely come out; the others are dropped.
    EXPECT_EQ(decoded, pictures);
    EXPECT_EQ(output, complete);
    EXPECT_EQ(decoder.dropped_pictures(), pictures - complete);
  }
}

// An SPS sent again between pictures may keep the picture size and change the CTB size. A picture
// under the new one must not take the motion of one under the old as collocated motion: the older
// picture's CTB records are laid out for its own, larger CTBs (the sanitizer builds check the reads).
TEST(RobustnessTest, CollocatedMotionOfAnotherCtbSizeIsNotRead) {
  std::mt19937 rng(23);
  test::SpsFields large;
  large.width = 256;
  large.height = 128;  // 4x4 blocks laid out alike for CTBs of 64 and of 16
  test::SpsFields small = large;
  small.log2_diff_cb = 1;
  small.log2_diff_tb = 2;
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> stream;
    AppendNal(stream, 32, test::MakeVps());
    AppendNal(stream, 33, test::MakeSps(large));
    AppendNal(stream, 34, test::MakePps({}));
    for (uint32_t poc = 0; poc < 4; ++poc) {
      if (poc == 2) AppendNal(stream, 33, test::MakeSps(small));
      std::vector<uint8_t> data(200 + rng() % 2000);
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
      AppendNal(stream, poc == 0 ? 19 : 1, NoisySlice(poc == 0, false, poc, data));
    }
    H265D_DEC_OBJ decoder;
    int decoded = 0;
    decoder.on_decoded = [&](const DecodedPicture&) { ++decoded; };
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto nal = splitter.Next()) decoder.DecodeNalUnit(nal->bytes);
    decoder.Flush();
    EXPECT_EQ(decoded, 4);
  }
}

// Flipped bits in valid parameter sets and slice headers, and plain noise, must be parsed or refused
// without touching memory outside the buffers (the sanitizer builds check that).
TEST(RobustnessTest, DamagedHeadersAreParsedOrRefused) {
  std::mt19937 rng(12);
  test::Messages messages;
  const ParamLog log = messages.log();
  ParamLimits limits;
  limits.max_width = 1920;
  limits.max_height = 1088;
  std::vector<H265D_VPS> vps(16);
  std::vector<H265D_SPS> sps(16);
  std::vector<H265D_PPS> pps(64);
  TileTables tiles;
  tiles.Reserve(limits);
  test::PpsFields tiled;
  tiled.tiles = true;
  const std::vector<std::vector<uint8_t>> seeds = {test::MakeVps(), test::MakeSps({}), test::MakePps(tiled)};
  for (int round = 0; round < 20000; ++round) {
    const int kind = round % 5;
    std::vector<uint8_t> data;
    if (kind < 3) {
      data = seeds[static_cast<size_t>(kind)];
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < flips; ++i) data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      if (rng() % 4 == 0) data.resize(rng() % (data.size() + 1));
    } else {
      data.resize(rng() % 64);
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    }
    BitReader r(data);
    switch (kind) {
      case 0:
        ParseVps(r, 0, limits, vps.data(), log);
        break;
      case 1:
        if (ParseSps(r, 0, limits, vps.data(), sps.data(), log)) {
          // What the later stages size their stores by stays within the decoder's limits.
          const H265D_SPS& s = sps[0];
          ASSERT_GE(s.log2_ctb_size, 4u);
          ASSERT_LE(s.log2_ctb_size, 6u);
          ASSERT_LE(s.pic_width_in_luma_samples, limits.max_width);
          ASSERT_LE(s.pic_height_in_luma_samples, limits.max_height);
          ASSERT_LE(s.log2_max_trafo_size, std::min(s.log2_ctb_size, 5u));
          for (uint32_t i = 0; i < s.num_short_term_ref_pic_sets; ++i) ASSERT_LT(s.st_rps[i].num_delta_pocs(), 18);
        }
        break;
      case 2:
        if (ParsePps(r, limits, pps.data(), log) && sps[pps[0].pps_seq_parameter_set_id].valid) {
          const H265D_SPS& s = sps[pps[0].pps_seq_parameter_set_id];
          if (ActivatePps(pps[0], s, tiles, log)) {
            ASSERT_EQ(tiles.col_bd.back(), static_cast<int32_t>(s.pic_width_in_ctbs));
            ASSERT_EQ(tiles.row_bd.back(), static_cast<int32_t>(s.pic_height_in_ctbs));
          }
        }
        break;
      case 3: {
        H265D_SLICE_HEADER h;
        ovx_h265::NalHeader nal;
        nal.nal_unit_type = static_cast<uint8_t>(rng() % 22);
        nal.nuh_temporal_id_plus1 = 1;
        ParseSliceSegmentHeader(r, nal, limits, vps.data(), sps.data(), pps.data(), nullptr, h, log);
        break;
      }
      default: {
        H265D_SEI_STORE store;
        ParseSei(data, store, log);
        break;
      }
    }
    // Restore valid sets now and then so that the later parsers get past their id checks.
    if (round % 50 == 0) {
      BitReader v(seeds[0]);
      ParseVps(v, 0, limits, vps.data(), log);
      BitReader s(seeds[1]);
      ParseSps(s, 0, limits, vps.data(), sps.data(), log);
      BitReader p(seeds[2]);
      ParsePps(p, limits, pps.data(), log);
    }
  }
}

// Real coded pictures with flipped bits and cut short reach the inter, merge and motion paths that noise
// rarely does; they must decode or fail inside their buffers, and the worker rows, which reconstruct
// the broken pictures while they are parsed, must end and give the samples of the one-thread decoding.
TEST(RobustnessTest, DamagedConformanceStreamsStayInsideTheirBuffers) {
  const char* dir = std::getenv("OVX_CONFORMANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "OVX_CONFORMANCE_DIR is not set";
  const auto decode = [](const std::vector<uint8_t>& stream, int workers) {
    H265D_DEC_OBJ decoder({}, {}, ovx_engine::DetectCpu(), workers);
    std::vector<uint64_t> hashes;
    decoder.on_output = [&](const DecodedPicture& p) {
      uint64_t h = 1469598103934665603ull;  // FNV-1a over every sample
      for (const Plane& plane : p.frame->planes) {
        for (int y = 0; y < plane.height; ++y)
          for (int x = 0; x < plane.width; ++x) h = (h ^ plane.Row(y)[x]) * 1099511628211ull;
      }
      hashes.push_back(h);
    };
    ovx_bitstream::NalUnitSplitter splitter(stream);
    while (auto nal = splitter.Next()) decoder.DecodeNalUnit(nal->bytes);
    decoder.Flush();
    return hashes;
  };
  std::mt19937 rng(21);
  for (const char* name : {"B007", "B010"}) {
    const std::filesystem::path path = std::filesystem::path(dir) / "h265" / (std::string(name) + ".265");
    if (!std::filesystem::exists(path)) continue;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    stream.resize(std::min<size_t>(stream.size(), 120000));
    for (int round = 0; round < 12; ++round) {
      std::vector<uint8_t> damaged = stream;
      const int flips = 1 + static_cast<int>(rng() % 20);
      for (int i = 0; i < flips; ++i)
        damaged[100 + rng() % (damaged.size() - 100)] ^= static_cast<uint8_t>(1u << (rng() % 8));
      if (round % 3 == 0) damaged.resize(rng() % damaged.size());
      const std::vector<uint64_t> one = decode(damaged, 0);
      EXPECT_LE(one.size(), 64u);  // at most 64 pictures come out of 120 kB
      EXPECT_EQ(decode(damaged, 4), one) << name << " round " << round;
    }
  }
}

}  // namespace
}  // namespace ovx_h265d
