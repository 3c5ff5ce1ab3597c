// Scaling lists in decoded pictures: small streams of one coding unit whose transform blocks carry
// coefficient levels, with the expected samples worked out from the standard's formulas (the scaling
// factors of H.265 7.4.5, the scaling of 8.6.3 and the transforms of 8.6.4.2) over a flat prediction.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_common/cabac_contexts.h"
#include "h265_common/transform_tables.h"
#include "h265_decoder/cabac_writer.h"
#include "h265_decoder/decoder/decoder.h"
#include "h265_decoder/param_writer.h"
#include "h265_decoder/residual_writer.h"

namespace ovx_h265d {
namespace {

using ovx_bitstream::BitWriter;
using ovx_h265::ContextState;
using test::ScalingListData;
using test::ScalingListEntry;
namespace ctx = ovx_h265;
using test::ChromaQp;
using test::Contexts;
using test::DefaultLists;
using test::Lists;
using test::RandomLists;
using test::ResidualWriter;
using test::ResolveLists;
using test::Tb;

void AppendNal(std::vector<uint8_t>& stream, int type, const std::vector<uint8_t>& rbsp) {
  stream.insert(stream.end(), {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1});
  ovx_bitstream::InsertEmulationPrevention(rbsp, stream);
}

// A picture of one coding unit at (0, 0) that fills it: 2Nx2N with one transform block per component,
// or, for an 8x8 unit, NxN with four luma blocks of 4x4 and one chroma block each. An intra unit is
// predicted planar (flat 128, having no neighbours), an inter one by the zero vector into the picture
// before it.
struct Unit {
  int log2 = 3;
  bool nxn = false;
  std::vector<Tb> luma;  // one block, four for NxN
  Tb cb;
  Tb cr;
};

// Random levels: a few small ones, one larger (coded with a remainder), the DC level always set.
Tb RandomTb(std::mt19937& rng, int log2, int count, int limit) {
  Tb tb;
  tb.log2 = log2;
  const int n = 1 << log2;
  tb.levels.assign(static_cast<size_t>(n) * n, 0);
  const int span = std::min(n, 8);  // keep most energy in the low frequencies
  for (int k = 0; k < count; ++k) {
    const int x = static_cast<int>(rng() % static_cast<uint32_t>(span));
    const int y = static_cast<int>(rng() % static_cast<uint32_t>(span));
    tb.levels[y * n + x] = static_cast<int>(rng() % 7) - 3;
  }
  tb.levels[static_cast<size_t>(n * n - 1 - static_cast<int>(rng() % 3))] = 1;  // the last sub-block
  tb.levels[0] = static_cast<int>(rng() % static_cast<uint32_t>(limit)) + 4;
  return tb;
}

Unit RandomUnit(std::mt19937& rng, int log2, bool nxn) {
  Unit u;
  u.log2 = log2;
  u.nxn = nxn;
  if (nxn) {
    u.luma.push_back(RandomTb(rng, 2, 4, 12));
    for (int k = 0; k < 3; ++k) u.luma.push_back(Tb{2, std::vector<int>(16, 0)});
  } else {
    u.luma.push_back(RandomTb(rng, log2, 10, 24));
  }
  u.cb = RandomTb(rng, nxn ? 2 : log2 - 1, 5, 12);
  u.cr = RandomTb(rng, nxn ? 2 : log2 - 1, 5, 12);
  return u;
}

struct Coding {
  int qp = 30;
  bool transform_skip = false;
  int log2_max_transform_skip = 2;
};

void WriteTransformUnit(ResidualWriter& rw, const Coding& c, const Tb& tb, int c_idx) {
  if (tb.Coded()) rw.Write(tb, c_idx, c.transform_skip && tb.log2 <= c.log2_max_transform_skip);
}

// The coding quadtree of the one unit and its transform tree, then end_of_slice_segment_flag.
void WriteUnit(test::TestEncoder& enc, Contexts& cx, const Unit& u, const Coding& c, bool inter) {
  ResidualWriter rw(enc, cx);
  if (u.log2 > 3) enc.Bin(cx[ctx::kCtxSplitCuFlag], 0);
  if (inter) {
    enc.Bin(cx[ctx::kCtxCuSkipFlag], 0);
    enc.Bin(cx[ctx::kCtxPredModeFlag], 0);
    enc.Bin(cx[ctx::kCtxPartMode], 1);  // 2Nx2N
    // Merging with the one candidate, the zero vector into reference 0; a merged 2Nx2N unit that is
    // not skipped has a residual (rqt_root_cbf inferred 1).
    enc.Bin(cx[ctx::kCtxMergeFlag], 1);
  } else {
    if (u.log2 == 3) enc.Bin(cx[ctx::kCtxPartMode], u.nxn ? 0 : 1);
    const int parts = u.nxn ? 4 : 1;
    for (int k = 0; k < parts; ++k) enc.Bin(cx[ctx::kCtxPrevIntraLumaPredFlag], 1);
    for (int k = 0; k < parts; ++k) enc.Bypass(0);  // mpm_idx 0: planar
    enc.Bin(cx[ctx::kCtxIntraChromaPredMode], 0);   // as luma
  }
  // transform_tree(): no split below the unit except the one NxN implies.
  if (!u.nxn) enc.Bin(cx[ctx::kCtxSplitTransformFlag + 5 - u.log2], 0);
  enc.Bin(cx[ctx::kCtxCbfChroma], u.cb.Coded());
  enc.Bin(cx[ctx::kCtxCbfChroma], u.cr.Coded());
  if (u.nxn) {
    for (int k = 0; k < 4; ++k) {
      enc.Bin(cx[ctx::kCtxCbfLuma], u.luma[k].Coded());
      WriteTransformUnit(rw, c, u.luma[k], 0);
    }
  } else {
    // An inter unit's cbf_luma at depth 0 is inferred 1 when neither chroma block is coded.
    if (!inter || u.cb.Coded() || u.cr.Coded()) enc.Bin(cx[ctx::kCtxCbfLuma + 1], u.luma[0].Coded());
    WriteTransformUnit(rw, c, u.luma[0], 0);
  }
  WriteTransformUnit(rw, c, u.cb, 1);
  WriteTransformUnit(rw, c, u.cr, 2);
  enc.Terminate(1);
  enc.writer().ByteAlignZero();
}

std::vector<uint8_t> SliceNal(const BitWriter& header, test::TestEncoder& enc) {
  std::vector<uint8_t> rbsp(header.bytes().begin(), header.bytes().end());
  rbsp.insert(rbsp.end(), enc.writer().bytes().begin(), enc.writer().bytes().end());
  return rbsp;
}

// An IDR picture of the unit; or, with `inter`, an IDR picture of `reference` (flat 128 without one)
// and then a P picture of the unit, predicted from it, in a NAL unit of `p_type`.
struct Stream {
  std::vector<uint8_t> bytes;
};

Stream MakeStream(const Unit& u, const Coding& c, test::SpsFields sps, test::PpsFields pps, bool inter,
                  const Unit* reference = nullptr, int p_type = 1) {
  const int size = 1 << u.log2;
  const int log2_ctb = std::max(4, u.log2);
  sps.width = static_cast<uint32_t>(size);
  sps.height = static_cast<uint32_t>(size);
  sps.log2_diff_cb = static_cast<uint32_t>(log2_ctb - 3);
  sps.log2_diff_tb = static_cast<uint32_t>(std::min(log2_ctb, 5) - 2);
  sps.sao = false;
  pps.deblocking_disabled = true;
  pps.transform_skip = c.transform_skip;
  pps.log2_max_transform_skip_minus2 = static_cast<uint32_t>(c.log2_max_transform_skip - 2);
  Stream s;
  AppendNal(s.bytes, 32, test::MakeVps());
  AppendNal(s.bytes, 33, test::MakeSps(sps));
  AppendNal(s.bytes, 34, test::MakePps(pps));

  const auto intra_header = [&](int qp) {
    BitWriter h;
    h.PutBit(true);   // first_slice_segment_in_pic_flag
    h.PutBit(false);  // no_output_of_prior_pics_flag
    h.PutUe(0);
    h.PutUe(2);  // I
    h.PutSe(qp - 26);
    h.PutBit(true);
    h.ByteAlignZero();
    return h;
  };
  Contexts cx{};
  if (!inter) {
    ctx::InitContexts(0, c.qp, cx.data());
    test::TestEncoder enc;
    WriteUnit(enc, cx, u, c, false);
    AppendNal(s.bytes, 19, SliceNal(intra_header(c.qp), enc));
    return s;
  }
  Unit flat = u;
  flat.nxn = false;
  flat.luma = {Tb{u.log2, std::vector<int>(static_cast<size_t>(size * size), 0)}};
  flat.cb = Tb{u.log2 - 1, std::vector<int>(static_cast<size_t>(size * size / 4), 0)};
  flat.cr = flat.cb;
  ctx::InitContexts(0, c.qp, cx.data());
  test::TestEncoder idr;
  WriteUnit(idr, cx, reference ? *reference : flat, c, false);
  AppendNal(s.bytes, 19, SliceNal(intra_header(c.qp), idr));

  BitWriter h;
  h.PutBit(true);
  if (ovx_h265::IsIrap(static_cast<uint8_t>(p_type))) h.PutBit(false);
  h.PutUe(0);
  h.PutUe(1);       // P
  h.PutBits(1, 8);  // slice_pic_order_cnt_lsb
  h.PutBit(true);   // short_term_ref_pic_set_sps_flag
  h.PutBits(0, 1);  // set 0: the picture before
  h.PutBit(false);  // slice_temporal_mvp_enabled_flag
  h.PutBit(false);  // num_ref_idx_active_override_flag
  h.PutUe(4);       // five_minus_max_num_merge_cand: one candidate
  if (sps.scc && sps.mv_resolution_control_idc == 2) h.PutBit(false);
  h.PutSe(c.qp - 26);
  h.PutBit(true);
  h.ByteAlignZero();
  ctx::InitContexts(ctx::ContextInitType(1, false), c.qp, cx.data());
  test::TestEncoder enc;
  WriteUnit(enc, cx, u, c, true);
  AppendNal(s.bytes, p_type, SliceNal(h, enc));
  return s;
}

using Planes = std::array<std::vector<int>, 3>;

// The samples the unit gives over a flat 128 prediction, or over `prediction`; with NxN only the first
// luma block is predicted from nothing, so the other three are left out (-1).
Planes Expected(const Unit& u, const Coding& c, const Lists* lists, bool inter, const Planes* prediction = nullptr) {
  const int size = 1 << u.log2;
  Planes out;
  const int qp_c = ChromaQp(c.qp);
  for (int comp = 0; comp < 3; ++comp) {
    const int n = comp ? size / 2 : size;
    out[comp].assign(static_cast<size_t>(n) * n, -1);
    const Tb& tb = comp == 0 ? u.luma[0] : comp == 1 ? u.cb : u.cr;
    const int matrix = comp + (inter ? 3 : 0);
    const bool dst = comp == 0 && tb.log2 == 2 && !inter;
    const std::vector<int> r = test::Residual(tb, comp ? qp_c : c.qp, lists, matrix, dst);
    const int tn = 1 << tb.log2;
    for (int y = 0; y < tn; ++y) {
      for (int x = 0; x < tn; ++x) {
        const int p = prediction ? (*prediction)[comp][static_cast<size_t>(y) * n + x] : 128;
        out[comp][y * n + x] = std::clamp(p + r[y * tn + x], 0, 255);
      }
    }
  }
  return out;
}

// Decodes the stream and compares picture `pictures_wanted` (in decoding order) with `expected`.
void ExpectPicture(const Stream& s, const Planes& expected, int pictures_wanted) {
  H265D_DEC_OBJ decoder;
  int pictures = 0;
  decoder.on_decoded = [&](const DecodedPicture& p) {
    if (++pictures != pictures_wanted) return;
    EXPECT_TRUE(p.complete);
    for (int c = 0; c < 3; ++c) {
      const Plane& plane = p.frame->planes[static_cast<size_t>(c)];
      for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
          const int want = expected[c][static_cast<size_t>(y) * plane.width + x];
          if (want < 0) continue;
          ASSERT_EQ(plane.Row(y)[x], want) << "plane " << c << " at " << x << "," << y;
        }
      }
    }
  };
  ovx_bitstream::NalUnitSplitter splitter(s.bytes);
  while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNalUnit(nal->bytes), NalStatus::kOk);
  decoder.Flush();
  EXPECT_EQ(pictures, pictures_wanted);
}

ScalingListEntry Predicted(uint32_t delta) {
  ScalingListEntry e;
  e.pred_matrix_id_delta = delta;
  return e;
}

enum class Source { kDefault, kSps, kSpsAndPps, kPredicted };

struct Case {
  const char* name;
  Source source;
  int log2;
  bool nxn;
  Coding coding;
  bool inter = false;
};

TEST(ScalingListStream, IntraAndInterBlocksScaleByTheirList) {
  // Each case sends lists (or none, for the defaults) and one unit whose blocks take every list its sizes
  // and kind use: 4x4 luma (DST) and chroma for NxN, 8x8 luma with 4x4 chroma, 16x16 luma (with its DC
  // value) and 8x8 chroma, 32x32 luma (DC) and 16x16 chroma.
  const Case cases[] = {
      {"defaults 8x8", Source::kDefault, 3, false, {22}},
      {"defaults 32x32", Source::kDefault, 5, false, {34}},
      {"SPS lists 4x4", Source::kSps, 3, true, {16}},
      {"SPS lists 4x4 at a high QP", Source::kSps, 3, true, {37}},
      {"SPS lists 8x8", Source::kSps, 3, false, {22}},
      {"SPS lists 16x16", Source::kSps, 4, false, {28}},
      {"SPS lists 32x32", Source::kSps, 5, false, {34}},
      {"PPS lists over SPS lists 16x16", Source::kSpsAndPps, 4, false, {28}},
      {"PPS lists over SPS lists 32x32", Source::kSpsAndPps, 5, false, {34}},
      {"predicted lists 16x16", Source::kPredicted, 4, false, {28}},
      {"predicted lists 32x32", Source::kPredicted, 5, false, {34}},
      {"transform skip 4x4 takes the list", Source::kSps, 3, true, {16, true}},
      {"transform skip 8x8 takes 16", Source::kSps, 3, false, {22, true, 3}},
      {"inter defaults 8x8", Source::kDefault, 3, false, {22}, true},
      {"inter SPS lists 8x8", Source::kSps, 3, false, {22}, true},
      {"inter PPS lists 16x16", Source::kSpsAndPps, 4, false, {28}, true},
      {"inter predicted lists 32x32", Source::kPredicted, 5, false, {34}, true},
  };
  std::mt19937 rng(12);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::SpsFields sps;
    sps.scaling_lists = true;
    test::PpsFields pps;
    if (k.coding.log2_max_transform_skip > 2) {
      sps.scc = true;  // a profile whose decoders read the range extension of the PPS
      pps.scc = true;
    }
    std::optional<Lists> lists;
    switch (k.source) {
      case Source::kDefault:
        sps.sps_scaling_list_data = false;
        lists = DefaultLists();
        break;
      case Source::kSps:
        sps.scaling_list_data = RandomLists(rng);
        lists = ResolveLists(*sps.scaling_list_data);
        break;
      case Source::kSpsAndPps:
        sps.scaling_list_data = RandomLists(rng);
        pps.scaling_list_data = RandomLists(rng);
        lists = ResolveLists(*pps.scaling_list_data);
        break;
      case Source::kPredicted: {
        // Copies with their DC values (16x16 chroma and inter from intra, 32x32 inter from intra) and
        // defaults by a delta of 0 (8x8 and 4x4 chroma), the lists they copy explicit.
        ScalingListData d = RandomLists(rng);
        d.lists[0][1] = Predicted(1);
        d.lists[0][2] = Predicted(0);
        d.lists[1][1] = Predicted(0);
        d.lists[1][2] = Predicted(2);
        d.lists[1][4] = Predicted(0);
        d.lists[2][1] = Predicted(1);
        d.lists[2][2] = Predicted(0);
        d.lists[2][3] = Predicted(3);
        d.lists[2][4] = Predicted(4);
        d.lists[2][5] = Predicted(3);
        d.lists[3][3] = Predicted(1);
        sps.scaling_list_data = d;
        lists = ResolveLists(d);
        break;
      }
    }
    Unit u = RandomUnit(rng, k.log2, k.nxn);
    if (k.coding.transform_skip) {
      for (Tb* tb : {&u.luma[0], &u.cb, &u.cr}) tb->transform_skip = tb->log2 <= k.coding.log2_max_transform_skip;
    }
    const Stream s = MakeStream(u, k.coding, sps, pps, k.inter);
    const Planes expected = Expected(u, k.coding, &*lists, k.inter);
    // The lists must matter to this case: a flat-list decode would differ.
    EXPECT_NE(Expected(u, k.coding, nullptr, k.inter), expected);
    ExpectPicture(s, expected, k.inter ? 2 : 1);
  }
}

// A new SPS with the id of the old one and other lists, after the PPS that refers to it: the next
// picture scales by the new lists.
TEST(ScalingListStream, ANewSpsBringsItsListsToTheNextPicture) {
  std::mt19937 rng(3);
  const Coding coding{28};
  test::SpsFields old_sps;
  old_sps.scaling_lists = true;
  old_sps.scaling_list_data = RandomLists(rng);
  test::SpsFields new_sps = old_sps;
  new_sps.scaling_list_data = RandomLists(rng);
  const Unit first = RandomUnit(rng, 4, false);
  const Unit second = RandomUnit(rng, 4, false);
  Stream s = MakeStream(first, coding, old_sps, {}, false);
  const Stream next = MakeStream(second, coding, new_sps, {}, false);
  ovx_bitstream::NalUnitSplitter splitter(next.bytes);
  while (auto nal = splitter.Next()) {
    const int type = (nal->bytes[0] >> 1) & 63;
    if (type != 33 && type != 19) continue;
    s.bytes.insert(s.bytes.end(), {0, 0, 1});
    s.bytes.insert(s.bytes.end(), nal->bytes.begin(), nal->bytes.end());
  }
  const Lists lists = ResolveLists(*new_sps.scaling_list_data);
  ExpectPicture(s, Expected(second, coding, &lists, false), 2);
}

// Levels are 16-bit values: both ends decode, and beyond them (one past the top, a large negative
// sum, a remainder prefix too long for any int) the transform unit fails after its message and the
// picture is left incomplete.
TEST(ResidualLevels, LevelsOutsideSixteenBitsFailTheUnit) {
  const Coding coding{30};
  const struct {
    int level;
    const char* logged;  // nullptr: decodes
  } cases[] = {{32767, nullptr}, {-32768, nullptr}, {32768, "32768"}, {-40000, "-40000"}, {300000, "2147483647"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    Unit u;
    u.log2 = 3;
    u.luma = {Tb{3, std::vector<int>(64, 0)}};
    u.cb = Tb{2, std::vector<int>(16, 0)};
    u.cr = u.cb;
    u.luma[0].levels[0] = c.level;
    const Stream s = MakeStream(u, coding, {}, {}, false);
    if (!c.logged) {
      ExpectPicture(s, Expected(u, coding, nullptr, false), 1);
      continue;
    }
    test::Messages messages;
    H265D_DEC_OBJ decoder({}, messages.log());
    std::vector<bool> complete;
    decoder.on_decoded = [&](const DecodedPicture& p) { complete.push_back(p.complete); };
    ovx_bitstream::NalUnitSplitter splitter(s.bytes);
    while (auto nal = splitter.Next()) decoder.DecodeNalUnit(nal->bytes);
    decoder.Flush();
    EXPECT_EQ(complete, std::vector<bool>{false});
    const std::string want = std::string("IKV265D_Decode : the value of trans_coeff_level is ") + c.logged +
                             ", it should be in the range of -32768~32767!";
    EXPECT_NE(std::find(messages.errors.begin(), messages.errors.end(), want), messages.errors.end());
  }
}

// An SPS that allows current-picture referencing with a PPS that does not: the picture is not in its
// own reference lists, which have one entry (so no list modification is read), so a P picture predicts
// from the picture before it; and an IRAP picture may only have I slices.
TEST(CurrentPictureReferenceFlags, ThePpsFlagDecides) {
  std::mt19937 rng(5);
  test::SpsFields sps;
  sps.scc = true;
  sps.curr_pic_ref = true;
  test::PpsFields pps;
  pps.scc = true;
  pps.lists_modification = true;
  const Coding coding{24};
  const Unit reference = RandomUnit(rng, 3, false);
  const Unit u = RandomUnit(rng, 3, false);
  const Planes first = Expected(reference, coding, nullptr, false);
  ExpectPicture(MakeStream(u, coding, sps, pps, true, &reference), Expected(u, coding, nullptr, true, &first), 2);

  // The same P picture as a CRA picture.
  const Stream cra = MakeStream(u, coding, sps, pps, true, &reference, 21);
  H265D_DEC_OBJ decoder;
  std::vector<NalStatus> results;
  ovx_bitstream::NalUnitSplitter splitter(cra.bytes);
  while (auto nal = splitter.Next()) results.push_back(decoder.DecodeNalUnit(nal->bytes));
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[3], NalStatus::kOk);
  EXPECT_EQ(results[4], NalStatus::kBadSlice);
}

TEST(ScalingListStream, RefusesListsOutsideTheirRanges) {
  struct Bad {
    const char* name;
    int size_id;
    int matrix_id;
    ScalingListEntry entry;
    bool accepted;
  };
  const auto explicit_list = [](int dc, uint8_t first) {
    ScalingListEntry e;
    e.explicit_list = true;
    e.coefs.assign(64, 20);
    e.coefs[0] = first;
    e.dc = dc;
    return e;
  };
  ScalingListEntry first_zero = explicit_list(16, 0);
  first_zero.coefs.resize(16);
  const Bad cases[] = {
      {"4x4 intra luma copying a list before the first", 0, 0, Predicted(1), false},
      {"8x8 inter Cr copying six lists back", 1, 5, Predicted(6), false},
      {"32x32 inter copying two lists back", 3, 3, Predicted(2), false},
      {"32x32 inter copying intra", 3, 3, Predicted(1), true},
      {"DC 0", 2, 0, explicit_list(0, 20), false},
      {"DC 256", 3, 0, explicit_list(256, 20), false},
      {"DC 1", 2, 1, explicit_list(1, 20), true},
      {"DC 255", 3, 3, explicit_list(255, 20), true},
      {"an entry of 0", 0, 2, first_zero, false},
  };
  for (const Bad& k : cases) {
    SCOPED_TRACE(k.name);
    test::SpsFields sps;
    sps.scaling_lists = true;
    sps.scaling_list_data.emplace();
    sps.scaling_list_data->lists[k.size_id][k.matrix_id] = k.entry;
    for (const bool in_pps : {false, true}) {
      test::PpsFields pps;
      if (in_pps) {
        pps.scaling_list_data = sps.scaling_list_data;
        sps.scaling_list_data.reset();
      }
      H265D_DEC_OBJ decoder;
      std::vector<uint8_t> stream;
      AppendNal(stream, 32, test::MakeVps());
      AppendNal(stream, 33, test::MakeSps(sps));
      AppendNal(stream, 34, test::MakePps(pps));
      std::vector<NalStatus> results;
      ovx_bitstream::NalUnitSplitter splitter(stream);
      while (auto nal = splitter.Next()) results.push_back(decoder.DecodeNalUnit(nal->bytes));
      ASSERT_EQ(results.size(), 3u);
      EXPECT_EQ(results[0], NalStatus::kOk);
      EXPECT_EQ(results[in_pps ? 2 : 1], k.accepted ? NalStatus::kOk : NalStatus::kBadParameterSet) << in_pps;
    }
  }
}

}  // namespace
}  // namespace ovx_h265d
