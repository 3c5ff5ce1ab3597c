// Inter prediction on small written streams: merge lists, vector prediction, temporal vectors,
// weighted prediction and long-term references.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "h265_decoder/inter_scene.h"

namespace ovx_h265d {
namespace {

using namespace inter_scene;  // NOLINT: the scene's types and functions

// POC 0, 8 and 4 as PCM pictures, so that a picture at POC 2 has one reference before and two after.
void References(Scene& scene) {
  scene.Intra(kIdr, 0);
  scene.Intra(kTrail, 8, {{-8, 1}});
  scene.Intra(kTrail, 4, {{-4, 1}, {4, 1}});
}

SliceSyntax InterSlice(int slice_type, std::array<int, 2> num_ref) {
  SliceSyntax s;
  s.nal_type = kTrail;
  s.slice_type = slice_type;
  s.poc_lsb = 2;
  s.short_term = {{-2, 1}, {2, 1}, {6, 1}};
  s.num_ref = num_ref;
  return s;
}

// A1, B1 and B0 carry the same motion, B2 another one: B1 is pruned against A1 and B0 against B1 even
// though B1 was not taken, so the list is A1, B2, their combination and the zero candidates.
Scene MergeWithEqualNeighbours(int merge_idx) {
  Scene scene(100 + static_cast<uint32_t>(merge_idx));
  References(scene);
  SliceSyntax s = InterSlice(0, {2, 2});  // list 0: POC 0, 4; list 1: POC 4, 8
  const Motion n = Uni(1, 1, -5, 3);      // B2: list 1, POC 8
  const Motion m = Uni(0, 0, 7, -6);      // A1 = B1 = B0 (and A0): list 0, POC 0
  const Motion expected[5] = {m, n, Bi(0, 7, -6, 1, -5, 3), Bi(0, 0, 0, 0, 0, 0), Bi(1, 0, 0, 1, 0, 0)};
  s.cus = {Amvp(0, 0, 5, n),
           Amvp(32, 0, 5, m, {1, 1}),
           Amvp(0, 32, 5, m, {1, 1}),
           Skip(32, 32, 4, merge_idx, expected[merge_idx]),
           Pcm(48, 32, 4),
           Pcm(32, 48, 4),
           Pcm(48, 48, 4)};
  scene.Add(2, s, {{{0, 4}, {4, 8}}});
  return scene;
}

TEST(InterMerge, EqualA1B1B0LeaveOneCandidateThenB2CombinedAndZero) {
  for (int merge_idx = 0; merge_idx < 5; ++merge_idx) {
    SCOPED_TRACE(testing::Message() << "merge_idx " << merge_idx);
    Check(MergeWithEqualNeighbours(merge_idx));
  }
}

// The same neighbours, but A1 and B2 now give one vector into POC 4 from either list: their
// combination would predict twice from one place, so it is left out and the zero candidates follow
// at once.
Scene MergeWithoutCombination(int merge_idx) {
  Scene scene(150 + static_cast<uint32_t>(merge_idx));
  References(scene);
  SliceSyntax s = InterSlice(0, {2, 2});
  const Motion n = Uni(1, 0, 7, -6);  // B2: list 1, POC 4
  const Motion m = Uni(0, 1, 7, -6);  // A1 = B1 = B0: list 0, POC 4
  const Motion expected[5] = {m, n, Bi(0, 0, 0, 0, 0, 0), Bi(1, 0, 0, 1, 0, 0), Bi(0, 0, 0, 0, 0, 0)};
  s.cus = {Amvp(0, 0, 5, n),
           Amvp(32, 0, 5, m, {1, 1}),
           Amvp(0, 32, 5, m, {1, 1}),
           Skip(32, 32, 4, merge_idx, expected[merge_idx]),
           Pcm(48, 32, 4),
           Pcm(32, 48, 4),
           Pcm(48, 48, 4)};
  scene.Add(2, s, {{{0, 4}, {4, 8}}});
  return scene;
}

TEST(InterMerge, NoCombinationOfOneVectorIntoOnePicture) {
  for (const int merge_idx : {2, 4}) {
    SCOPED_TRACE(testing::Message() << "merge_idx " << merge_idx);
    Check(MergeWithoutCombination(merge_idx));
  }
}

// With no neighbours the P-slice list is all zero candidates, one per reference and then reference 0.
Scene PZeroCandidates(int merge_idx) {
  Scene scene(200 + static_cast<uint32_t>(merge_idx));
  References(scene);
  SliceSyntax s = InterSlice(1, {3, 1});
  const int refs[5] = {0, 1, 2, 0, 0};
  s.cus = {Skip(0, 0, 5, merge_idx, Uni(0, refs[merge_idx], 0, 0))};
  scene.Add(2, s, {{{0, 4, 8}, {}}});
  return scene;
}

TEST(InterMerge, PSliceZeroCandidatesCycleThroughTheReferences) {
  for (int merge_idx = 0; merge_idx < 5; ++merge_idx) {
    SCOPED_TRACE(testing::Message() << "merge_idx " << merge_idx);
    Check(PZeroCandidates(merge_idx));
  }
}

// Default weighting: units from one list, from both lists, from one picture in both lists, vectors
// that reach past the picture's edges; an 8x8 coding block predicts from both lists.
Scene DefaultBiPrediction() {
  Scene scene(300);
  References(scene);
  SliceSyntax s = InterSlice(0, {3, 3});  // list 0: POC 0, 4, 8; list 1: POC 4, 8, 0
  s.cus = {Amvp(0, 0, 5, Bi(1, 13, -7, 2, -22, 9)),
           Amvp(32, 0, 4, Bi(0, 6, 2, 1, -3, -11)),
           Amvp(48, 0, 4, Bi(0, 5, 1, 2, -7, 2)),
           Amvp(32, 16, 4, Uni(1, 0, 17, 5)),
           Pcm(48, 16, 4),
           Amvp(0, 32, 5, Uni(0, 2, -1, 250)),
           Amvp(32, 32, 3, Bi(2, 1, 2, 2, -1, 3)),
           Pcm(40, 32, 3),
           Pcm(32, 40, 3),
           Amvp(40, 40, 3, Bi(1, -30, 7, 0, 4, -4)),
           Pcm(48, 32, 4),
           Amvp(32, 48, 4, Uni(0, 1, 2, 1)),
           Pcm(48, 48, 4)};
  scene.Add(2, s, {{{0, 4, 8}, {4, 8, 0}}});
  return scene;
}

TEST(InterPrediction, DefaultWeightedBiPrediction) { Check(DefaultBiPrediction()); }

// Explicit weights in a P slice of three references: luma only, chroma only, both, each with its own
// denominator.
Scene ExplicitP() {
  test::SeqSyntax seq;
  seq.weighted_pred = true;
  Scene scene(400, seq);
  References(scene);
  SliceSyntax s = InterSlice(1, {3, 1});
  s.weights.luma_log2_denom = 5;
  s.weights.delta_chroma_log2_denom = -2;
  s.weights.entries[0] = {
      {true, 7, -9, false, {}, {}}, {false, 0, 0, true, {-3, 5}, {4, -20}}, {true, -12, 20, true, {2, -8}, {-30, 11}}};
  s.cus = {Amvp(0, 0, 5, Uni(0, 0, 9, -3)), Amvp(32, 0, 5, Uni(0, 1, -14, 6)), Amvp(0, 32, 5, Uni(0, 2, 3, 21)),
           Amvp(32, 32, 5, Uni(0, 0, -2, -2))};
  scene.Add(2, s, {{{0, 4, 8}, {}}});
  return scene;
}

// Explicit weights in a B slice: both lists, a chroma weight of 0 and a negative one.
Scene ExplicitB() {
  test::SeqSyntax seq;
  seq.weighted_bipred = true;
  Scene scene(500, seq);
  References(scene);
  SliceSyntax s = InterSlice(0, {2, 2});
  s.weights.luma_log2_denom = 6;
  s.weights.delta_chroma_log2_denom = 0;
  s.weights.entries[0] = {{true, 10, 3, true, {-64, 9}, {5, -3}}, {}};
  s.weights.entries[1] = {{true, -20, -6, false, {}, {}}, {true, 30, 0, true, {-64, -70}, {0, 40}}};
  s.cus = {Amvp(0, 0, 5, Bi(0, 3, 5, 0, -9, 2)), Amvp(32, 0, 5, Uni(1, 1, 10, -4)), Amvp(0, 32, 5, Uni(0, 0, -6, 1)),
           Amvp(32, 32, 5, Bi(1, 2, 2, 1, -2, -2))};
  scene.Add(2, s, {{{0, 4}, {4, 8}}});
  return scene;
}

TEST(InterPrediction, ExplicitWeightedPrediction) {
  {
    SCOPED_TRACE("P slice");
    Check(ExplicitP());
  }
  {
    SCOPED_TRACE("B slice");
    Check(ExplicitB());
  }
}

// 0/255 patterns whose samples follow the signs of the luma half-sample filter in both directions, so
// that the sample at every multiple of 8 reaches the filter's extremes: 33150 at 14 bits, past 16 bits,
// over `high`, and -16830 over its inverse.
Planes ExtremePattern(bool high) {
  // The signs of the taps at x - 3 to x + 4 for x a multiple of 8, by x mod 8.
  constexpr int kSign[8] = {1, 1, -1, 1, -1, -1, 1, -1};
  Planes p;
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < Planes::Height(c); ++y)
      for (int x = 0; x < Planes::Width(c); ++x) p.At(c, x, y) = (kSign[x % 8] * kSign[y % 8] > 0) == high ? 255 : 0;
  return p;
}

// A picture of four PCM blocks holding `planes`.
SliceSyntax PcmPicture(int nal_type, int poc, const Planes& planes, std::vector<std::array<int, 2>> short_term) {
  SliceSyntax s;
  s.nal_type = nal_type;
  s.poc_lsb = poc;
  s.short_term = std::move(short_term);
  for (int y = 0; y < kH; y += 32)
    for (int x = 0; x < kW; x += 32) {
      CuSyntax cu = Pcm(x, y, 5);
      for (int c = 0; c < 3; ++c) {
        const int n = c ? 16 : 32;
        const int sh = c ? 1 : 0;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i)
            cu.pcm[static_cast<size_t>(c)].push_back(planes.p[static_cast<size_t>(c)][static_cast<size_t>(
                ((y >> sh) + j) * Planes::Width(c) + (x >> sh) + i)]);
      }
      s.cus.push_back(cu);
    }
  return s;
}

// POC 0 holds the high pattern and POC 8 the low one; the picture at POC 4 predicts at the (2, 2)
// position from both, with default or explicit weights. Where one list is at the top of its range and
// the other at the bottom, the average lands mid-range, so a prediction that lost the top shows.
Scene ExtremeHalfSamples(int slice_type, bool weighted) {
  test::SeqSyntax seq;
  seq.weighted_pred = weighted && slice_type == 1;
  seq.weighted_bipred = weighted && slice_type == 0;
  Scene scene(600 + static_cast<uint32_t>(2 * slice_type + weighted), seq);
  scene.Add(0, PcmPicture(kIdr, 0, ExtremePattern(true), {}), {});
  scene.Add(8, PcmPicture(kTrail, 8, ExtremePattern(false), {{-8, 1}}), {});
  SliceSyntax s;
  s.nal_type = kTrail;
  s.slice_type = slice_type;
  s.poc_lsb = 4;
  s.short_term = {{-4, 1}, {4, 1}};
  s.num_ref = {2, slice_type == 0 ? 2 : 1};
  s.weights.luma_log2_denom = 6;
  if (slice_type == 1) {
    // Half weight and the lowest offset put the top of the range mid-way; the low pattern's weight is
    // the largest there is.
    s.weights.entries[0] = {{true, -32, -128, false, {}, {}}, {true, 127, 127, false, {}, {}}};
    s.cus = {Amvp(0, 0, 5, Uni(0, 0, 2, 2)), Amvp(32, 0, 5, Uni(0, 1, 2, 2)), Amvp(0, 32, 5, Uni(0, 0, 2, 2))};
    scene.Add(4, s, {{{0, 8}, {}}});
  } else {
    s.weights.entries[0] = {{true, 0, 0, false, {}, {}}, {true, -20, 9, false, {}, {}}};
    s.weights.entries[1] = {{true, 10, -7, false, {}, {}}, {true, 0, 0, false, {}, {}}};
    s.cus = {Amvp(0, 0, 5, Bi(0, 2, 2, 0, 2, 2)),
             Amvp(32, 0, 5, Bi(1, 2, 2, 1, 2, 2)),
             Amvp(0, 32, 4, Bi(0, 2, 2, 0, 6, 6)),
             Amvp(16, 32, 4, Bi(0, 2, 2, 1, 0, 0)),
             Pcm(0, 48, 4),
             Pcm(16, 48, 4)};
    scene.Add(4, s, {{{0, 8}, {8, 0}}});
  }
  return scene;
}

TEST(InterPrediction, HalfSamplesOfExtremeContentKeepTheirFullRange) {
  {
    SCOPED_TRACE("default bi-prediction");
    Check(ExtremeHalfSamples(0, false));
  }
  {
    SCOPED_TRACE("weighted bi-prediction");
    Check(ExtremeHalfSamples(0, true));
  }
  {
    SCOPED_TRACE("weighted uni-prediction");
    Check(ExtremeHalfSamples(1, true));
  }
}

// A P picture whose first unit codes `mv` against a zero predictor (no neighbours, no temporal
// candidate), so the difference is the vector itself.
Scene LargeDifference(std::array<int, 2> mv) {
  Scene scene(450);
  References(scene);
  SliceSyntax s = InterSlice(1, {1, 1});
  s.cus = {Amvp(0, 0, 5, Uni(0, 0, mv[0], mv[1]))};
  scene.Add(2, s, {{{0}, {}}});
  return scene;
}

// Differences are 16-bit values: both ends decode, and one past either end (or an Exp-Golomb value
// too long to be one) is a corrupt unit that leaves its picture incomplete.
TEST(InterPrediction, DifferencesOutsideSixteenBitsFailTheUnit) {
  Check(LargeDifference({32767, -32768}));
  const std::array<int, 2> corrupt[] = {{32768, 0}, {-3, -32769}, {1 << 28, 7}};
  for (const auto& mv : corrupt) {
    SCOPED_TRACE(testing::Message() << "difference " << mv[0] << "," << mv[1]);
    const Scene scene = LargeDifference(mv);
    test::Messages messages;
    H265D_DEC_OBJ decoder({}, messages.log(), ovx_engine::DetectCpu(), 0);
    std::vector<int> incomplete;
    decoder.on_decoded = [&](const DecodedPicture& p) {
      if (!p.complete) incomplete.push_back(p.poc);
    };
    ovx_bitstream::NalUnitSplitter splitter(scene.stream);
    while (auto nal = splitter.Next()) decoder.DecodeNalUnit(nal->bytes);
    decoder.Flush();
    EXPECT_EQ(incomplete, std::vector<int>{2});
    EXPECT_EQ(decoder.dropped_pictures(), 1);
  }
}

CuSyntax SkipTemporal(int x, int y, int log2) {
  CuSyntax cu = Skip(x, y, log2, 0, {});
  cu.pus[0].expect_temporal = true;
  return cu;
}

// Sixteen blocks of 16 in raster order, each with its motion or PCM where it has none.
std::vector<CuSyntax> Grid16(const std::vector<Motion>& motion) {
  std::vector<CuSyntax> cus;
  for (size_t i = 0; i < motion.size(); ++i) {
    const int x = static_cast<int>(i % 4) * 16;
    const int y = static_cast<int>(i / 4) * 16;
    cus.push_back(motion[i].Uses(0) || motion[i].Uses(1) ? Amvp(x, y, 4, motion[i]) : Pcm(x, y, 4));
  }
  return cus;
}

// Units whose merge lists hold the temporal candidate first (no neighbour predicts): the bottom-right
// block is used at (8,8); at (32,16) it lies in the next CTB row; at (0,32) the collocated picture
// has it intra (when `intra_at_16_48`); at (48,48) it is outside the picture. Elsewhere PCM.
std::vector<CuSyntax> TemporalMergeLayout() {
  std::vector<CuSyntax> cus = {Pcm(0, 0, 3), Pcm(8, 0, 3), Pcm(0, 8, 3), SkipTemporal(8, 8, 3)};
  for (int i = 1; i < 16; ++i) {
    const int x = (i % 4) * 16;
    const int y = (i / 4) * 16;
    if ((x == 32 && y == 16) || (x == 0 && y == 32) || (x == 48 && y == 48)) {
      cus.push_back(SkipTemporal(x, y, 4));
    } else {
      cus.push_back(Pcm(x, y, 4));
    }
  }
  return cus;
}

// A P picture at POC 4 (list 0: POC 0, 8) is the collocated picture of B pictures at POC 2 (from list 1,
// collocated_from_l0_flag 0) and POC 6 (from list 0, with mvd_l1_zero_flag). Its vectors point at both
// references, so every temporal vector is scaled.
Scene TemporalFromUniPrediction() {
  Scene scene(600);
  scene.Intra(kIdr, 0);
  scene.Intra(kTrail, 8, {{-8, 1}});
  SliceSyntax col = InterSlice(1, {2, 1});
  col.poc_lsb = 4;
  col.short_term = {{-4, 1}, {4, 1}};
  const Motion none;
  col.cus = Grid16({Uni(0, 1, -3, 14), Uni(0, 0, 5, 5), Uni(0, 1, -8, 3), Uni(0, 0, 2, -9),   //
                    Uni(0, 0, 11, 1), Uni(0, 0, 10, -6), Uni(0, 0, -9, -5), Uni(0, 1, 6, 6),  //
                    Uni(0, 1, 7, 7), Uni(0, 0, -4, -4), none, Uni(0, 1, 20, 4),               //
                    Uni(0, 0, 1, -13), none, Uni(0, 1, -15, 2), Uni(0, 0, -12, 2)});
  scene.Add(4, col, {{{0, 8}, {}}});

  SliceSyntax b = InterSlice(0, {3, 3});
  b.tmvp = true;
  b.col_from_l0 = false;
  b.cus = TemporalMergeLayout();
  scene.Add(2, b, {{{0, 4, 8}, {4, 8, 0}}});

  // Vector predictors from the temporal candidate: alone, or after a spatial one; list 1 takes its
  // predictor as it is.
  SliceSyntax b6 = InterSlice(0, {3, 3});
  b6.poc_lsb = 6;
  b6.short_term = {{-2, 1}, {-6, 1}, {2, 1}};
  b6.tmvp = true;
  b6.col_from_l0 = true;
  b6.mvd_l1_zero = true;
  b6.cus = {Amvp(0, 0, 4, Bi(1, 9, -2, 2, 0, 0)),
            Pcm(16, 0, 4),
            Pcm(0, 16, 4),
            Pcm(16, 16, 4),
            Amvp(32, 0, 5, Uni(0, 0, -7, 3)),
            Amvp(0, 32, 4, Uni(1, 1, 4, 4), {0, 1}),
            Amvp(16, 32, 4, Bi(0, 3, 3, 0, -5, 1), {1, 0}),
            Pcm(0, 48, 4),
            Pcm(16, 48, 4)};
  scene.Add(6, b6, {{{4, 0, 8}, {8, 4, 0}}});
  return scene;
}

TEST(InterTemporal, CollocatedBlockChoiceScalingAndPredictors) { Check(TemporalFromUniPrediction()); }

// The collocated picture in coding units of 8, each with a vector of its own: a later picture reads a
// 16x16 block's motion from its top-left unit only, and none of the other three.
Scene TemporalFromSmallBlocks() {
  Scene scene(650);
  scene.Intra(kIdr, 0);
  scene.Intra(kTrail, 8, {{-8, 1}});
  SliceSyntax col = InterSlice(1, {2, 1});
  col.poc_lsb = 4;
  col.short_term = {{-4, 1}, {4, 1}};
  for (int i = 0; i < 64; ++i) {
    const int x = (i % 8) * 8;
    const int y = (i / 8) * 8;
    col.cus.push_back(i % 11 == 5 ? Pcm(x, y, 3) : Amvp(x, y, 3, Uni(0, i % 2, i * 7 % 23 - 11, i * 5 % 19 - 9)));
  }
  scene.Add(4, col, {{{0, 8}, {}}});
  SliceSyntax b = InterSlice(0, {3, 3});
  b.tmvp = true;
  b.col_from_l0 = false;
  b.cus = TemporalMergeLayout();
  scene.Add(2, b, {{{0, 4, 8}, {4, 8, 0}}});
  return scene;
}

TEST(InterTemporal, CollocatedMotionOfEachSixteenthBlockIsItsTopLeftUnit) { Check(TemporalFromSmallBlocks()); }

// A bi-predicted collocated picture: with a reference after the current picture the collocated vector
// comes from the list that collocated_from_l0_flag names (list 0 here); with every reference before
// it, from the list being predicted.
Scene TemporalFromBiPrediction() {
  Scene scene(700);
  scene.Intra(kIdr, 0);
  scene.Intra(kTrail, 8, {{-8, 1}});
  SliceSyntax col = InterSlice(0, {2, 2});
  col.poc_lsb = 4;
  col.short_term = {{-4, 1}, {4, 1}};
  std::vector<Motion> motion;
  motion.reserve(16);
  for (int i = 0; i < 16; ++i)
    motion.push_back(i % 3 ? Bi(0, i - 7, 2 * i - 11, 0, 9 - i, i % 5 - 2) : Bi(1, 3 * i - 20, 5 - i, 1, i + 1, -i));
  motion[13] = Motion{};
  col.cus = Grid16(motion);
  scene.Add(4, col, {{{0, 8}, {8, 0}}});

  SliceSyntax b = InterSlice(0, {3, 3});
  b.tmvp = true;
  b.col_from_l0 = false;
  b.cus = TemporalMergeLayout();
  scene.Add(2, b, {{{0, 4, 8}, {4, 8, 0}}});

  SliceSyntax b12 = InterSlice(0, {2, 2});
  b12.poc_lsb = 12;
  b12.short_term = {{-8, 1}, {-12, 1}};
  b12.tmvp = true;
  b12.col_from_l0 = true;
  b12.cus = TemporalMergeLayout();
  scene.Add(12, b12, {{{4, 0}, {4, 0}}});
  return scene;
}

TEST(InterTemporal, ListOfABiPredictedCollocatedBlock) { Check(TemporalFromBiPrediction()); }

test::LongTermEntry Lt(int poc_lsb, bool used, int msb_cycle = -1) {
  test::LongTermEntry e;
  e.poc_lsb = poc_lsb;
  e.used = used;
  e.msb_present = msb_cycle >= 0;
  e.msb_cycle = std::max(msb_cycle, 0);
  return e;
}

test::LongTermEntry LtSps(int idx, int msb_cycle = -1) {
  test::LongTermEntry e = Lt(0, true, msb_cycle);
  e.from_sps = true;
  e.lt_idx_sps = idx;
  return e;
}

SliceSyntax PSlice(int poc, std::vector<std::array<int, 2>> short_term, int num_ref) {
  SliceSyntax s = InterSlice(1, {num_ref, 1});
  s.poc_lsb = poc & 255;
  s.short_term = std::move(short_term);
  return s;
}

// Long-term references named by the SPS candidates and by the slice header. POC 0 and 256 share their
// LSBs, so the slice names POC 0 with its MSB cycle; vectors are not scaled between long-term
// references, and a short-term neighbour or collocated vector does not predict a long-term one (nor
// the other way round); an entry not used by the picture keeps its picture for a later one.
Scene LongTermReferences() {
  test::SeqSyntax seq;
  seq.long_term = true;
  seq.lt_sps = {{100, 1}, {0, 1}, {200, 0}};
  Scene scene(800, seq);
  scene.Intra(kIdr, 0);
  scene.Intra(kTrail, 100, {{-100, 1}});
  scene.Intra(kTrail, 200, {{-100, 1}, {-200, 1}});
  {
    SliceSyntax s;
    s.poc_lsb = 0;
    s.short_term = {{-56, 1}};
    s.long_term = {Lt(0, false, 1), Lt(100, false)};  // POC 0 and 100 become long-term
    scene.Add(256, s, {});
  }
  {
    SliceSyntax s = PSlice(260, {{-4, 1}, {-60, 1}}, 4);
    s.num_lt_sps = 1;
    s.long_term = {LtSps(0), Lt(0, true, 1)};
    s.cus = {Amvp(0, 0, 5, Uni(0, 3, 13, -9)), Amvp(32, 0, 5, Uni(0, 2, -6, 11)), Amvp(0, 32, 5, Uni(0, 0, 3, -1)),
             Amvp(32, 32, 5, Uni(0, 1, 2, 3))};
    scene.Add(260, s, {{{256, 200, 100, 0}, {}}}, {{{false, false, true, true}, {}}});
  }
  {
    SliceSyntax s = PSlice(264, {{-4, 1}}, 3);
    s.num_lt_sps = 2;
    s.long_term = {LtSps(0), LtSps(2), Lt(0, true, 1)};  // POC 200 long-term, not used
    s.tmvp = true;
    // At (32,0) the only candidate would be a collocated vector into a long-term picture: the list holds
    // the zero candidate instead.
    s.cus = {Amvp(0, 0, 4, Uni(0, 1, 5, 7)),
             Pcm(16, 0, 4),
             Pcm(0, 16, 4),
             Pcm(16, 16, 4),
             Skip(32, 0, 5, 0, Uni(0, 0, 0, 0)),
             Amvp(0, 32, 5, Uni(0, 0, -3, 8), {1, 0}),
             Amvp(32, 32, 5, Uni(0, 2, 9, 9))};
    scene.Add(264, s, {{{260, 100, 0}, {}}}, {{{false, true, true}, {}}});
  }
  {
    // POC 260 turns long-term; its distance differs from POC 200's, so a scaled vector would differ.
    SliceSyntax s = PSlice(268, {{-4, 1}}, 3);
    s.long_term = {Lt(200, true), Lt(4, true)};
    s.cus = {Amvp(0, 0, 5, Uni(0, 1, -2, 6)), Amvp(32, 0, 5, Uni(0, 2, 7, -5)), Amvp(32, 32, 5, Uni(0, 0, 1, 1))};
    scene.Add(268, s, {{{264, 200, 260}, {}}}, {{{false, true, true}, {}}});
  }
  return scene;
}

TEST(InterLongTerm, ReferencesAndTheirVectors) { Check(LongTermReferences()); }

// Three pictures whose POCs share their LSBs (0, 256, 512). The MSB cycles of the entries of one
// group add up, those of the SPS candidates and of the slice header each start afresh: one cycle for
// POC 256 from the SPS, then one for POC 356 and one more for POC 0 from the slice header.
Scene MsbCyclesAccumulate() {
  test::SeqSyntax seq;
  seq.long_term = true;
  seq.lt_sps = {{0, 1}};
  Scene scene(900, seq);
  scene.Intra(kIdr, 0);
  scene.Intra(kTrail, 100, {{-100, 1}});
  scene.Intra(kTrail, 200, {{-100, 1}, {-200, 1}});
  scene.Intra(kTrail, 256, {{-56, 1}, {-156, 1}, {-256, 1}});
  scene.Intra(kTrail, 356, {{-100, 1}, {-356, 1}});
  scene.Intra(kTrail, 456, {{-100, 1}, {-200, 1}, {-456, 1}});
  scene.Intra(kTrail, 512, {{-56, 1}, {-156, 1}, {-256, 1}, {-512, 1}});
  SliceSyntax s = PSlice(520, {{-8, 1}}, 4);
  s.num_lt_sps = 1;
  s.long_term = {LtSps(0, 1), Lt(100, true, 1), Lt(0, true, 1)};
  s.cus = {Amvp(0, 0, 5, Uni(0, 3, 4, -4)), Amvp(32, 0, 5, Uni(0, 1, -8, 2)), Amvp(0, 32, 5, Uni(0, 2, 6, 6)),
           Amvp(32, 32, 5, Uni(0, 0, -1, -3))};
  scene.Add(520, s, {{{512, 256, 356, 0}, {}}}, {{{false, true, true, true}, {}}});
  return scene;
}

TEST(InterLongTerm, MsbCyclesAddUpAcrossEntries) { Check(MsbCyclesAccumulate()); }

// Partitioned coding blocks in the top-left CTB of a B picture (lists 0: POC 0, 4, 8; 1: POC 4, 8, 0):
// - 8x4 units merging a bi-predicted neighbour or zero candidate predict from list 0 only;
// - the second unit of Nx2N has no A1 candidate, that of 2NxN no B1 candidate (both then take the
//   bi-predicted zero candidate);
// - the 8x8 block at (16,16) has all five neighbours, A0 among them: A1, B1, B0, A0, then their
//   combination; `merge_idx` picks A0 (3) or the combination (4).
Scene PartitionedUnits(int merge_idx) {
  Scene scene(1000 + static_cast<uint32_t>(merge_idx));
  References(scene);
  SliceSyntax s = InterSlice(0, {3, 3});
  const Motion zero_bi = Bi(0, 0, 0, 0, 0, 0);
  const Motion a1 = Uni(0, 2, -4, 6);
  const Motion b1 = Uni(1, 1, 9, 4);
  const Motion expected = merge_idx == 3 ? zero_bi : Bi(2, -4, 6, 1, 9, 4);
  s.cus = {Pcm(0, 0, 3),
           Pcm(8, 0, 3),
           Amvp(0, 8, 3, Bi(0, 5, -3, 0, -2, 7)),
           Parts(8, 8, 3, test::kPart2NxN, {MergePu(0, Uni(0, 0, 5, -3)), MergePu(1, Uni(0, 0, 0, 0))}),
           Parts(16, 0, 4, test::kPartNx2N, {AmvpPu(b1), MergePu(0, zero_bi)}),
           Parts(0, 16, 4, test::kPart2NxN, {AmvpPu(a1), MergePu(0, zero_bi)}),
           Skip(16, 16, 3, merge_idx, expected),
           Pcm(24, 16, 3),
           Pcm(16, 24, 3),
           Pcm(24, 24, 3)};
  scene.Add(2, s, {{{0, 4, 8}, {4, 8, 0}}});
  return scene;
}

TEST(InterMerge, PartitionedUnitsAndTheA0Candidate) {
  for (const int merge_idx : {3, 4}) {
    SCOPED_TRACE(testing::Message() << "merge_idx " << merge_idx);
    Check(PartitionedUnits(merge_idx));
  }
}

// Merge estimation regions of 16x16: a neighbour in the unit's own region is not a candidate, and the
// units of an 8x8 coding block share the list of the whole block (so the second 4x8 unit still has
// the A1 candidate of the block).
Scene MergeRegions() {
  test::SeqSyntax seq;
  seq.log2_parallel_merge_level = 4;
  Scene scene(1100, seq);
  References(scene);
  SliceSyntax s = InterSlice(0, {3, 3});
  const Motion x = Uni(0, 0, 6, -2);
  s.cus = {Amvp(0, 0, 4, x),
           Amvp(16, 0, 3, Uni(1, 0, -3, 5)),
           Skip(24, 0, 3, 0, Bi(0, 0, 0, 0, 0, 0)),
           Parts(16, 8, 3, test::kPartNx2N, {MergePu(1, Uni(0, 0, 0, 0)), MergePu(0, x)}),
           Pcm(24, 8, 3),
           Pcm(0, 16, 4),
           Pcm(16, 16, 4)};
  scene.Add(2, s, {{{0, 4, 8}, {4, 8, 0}}});
  return scene;
}

TEST(InterMerge, MergeEstimationRegionsAndSharedLists) { Check(MergeRegions()); }

// With coding blocks of at least 16 an inter block may be split NxN. Its second unit has A1 (the first
// unit) but not A0, which lies in the third unit, not yet decoded; the third unit has B0, the second
// unit, and takes it with merge_idx 2 after A1 and B1.
Scene NxNUnits() {
  test::SeqSyntax seq;
  seq.log2_min_cb = 4;
  Scene scene(1200, seq);
  References(scene);
  SliceSyntax s = InterSlice(0, {3, 3});
  const Motion p = Uni(0, 1, 3, 3);
  const Motion q = Uni(1, 0, -6, 2);
  const Motion zero_bi = Bi(0, 0, 0, 0, 0, 0);
  s.cus = {Pcm(0, 0, 4), Pcm(16, 0, 4), Amvp(0, 16, 4, p),
           Parts(16, 16, 4, test::kPartNxN,
                 {AmvpPu(q), MergePu(1, zero_bi), MergePu(2, zero_bi), AmvpPu(Uni(0, 2, 1, -1))})};
  scene.Add(2, s, {{{0, 4, 8}, {4, 8, 0}}});
  return scene;
}

TEST(InterMerge, NxNUnitsSeeOnlyDecodedNeighbours) { Check(NxNUnits()); }

// Inter blocks of 16 with a residual in four 8x8 transform blocks (DC levels up to 3, some blocks
// without one) added to their prediction: coded motion, a merged 2Nx2N block (whose rqt_root_cbf is
// not coded) taking A1, and a 2NxN block of two units.
Scene InterResidual() {
  Scene scene(1500);
  References(scene);
  SliceSyntax s = InterSlice(0, {2, 2});  // list 0: POC 0, 4; list 1: POC 4, 8
  const Motion a = Uni(0, 1, 5, -3);
  CuSyntax coded = Amvp(0, 0, 4, a);
  coded.luma_dc = {3, 0, -3, 1};
  CuSyntax merged = Parts(16, 0, 4, test::kPart2Nx2N, {MergePu(0, a)});
  merged.luma_dc = {-2, 2, 0, -1};
  CuSyntax halves = Parts(0, 16, 4, test::kPart2NxN, {AmvpPu(Bi(0, 2, 2, 1, -1, 3)), AmvpPu(Uni(1, 0, -6, 1))});
  halves.luma_dc = {1, -3, 2, 3};
  s.cus = {coded, merged, halves, Pcm(16, 16, 4)};
  scene.Add(2, s, {{{0, 4}, {4, 8}}});
  return scene;
}

TEST(InterPrediction, ResidualOnInterBlocks) { Check(InterResidual()); }

// Modified lists of a B picture at POC 2 (candidates: 0, 4, 8 for list 0; 4, 8, 0 for list 1): list 0
// becomes POC 8, 0 and list 1 POC 0, 0, 8. The skipped block sees B1 (bi, into POC 8 twice) and B0
// (list 1 index 1, POC 0): then their combination and the zero candidates over the new lists.
Scene ModifiedLists(int merge_idx) {
  test::SeqSyntax seq;
  seq.lists_modification = true;
  Scene scene(1400 + static_cast<uint32_t>(merge_idx), seq);
  References(scene);
  SliceSyntax s = InterSlice(0, {2, 3});
  s.list_entry = {{{2, 0}, {2, 2, 1}}};
  const Motion b1 = Bi(0, 3, 1, 2, -2, 5);
  const Motion b0 = Uni(1, 1, 4, -4);
  const Motion expected[5] = {b1, b0, Bi(0, 3, 1, 1, 4, -4), Bi(0, 0, 0, 0, 0, 0), Bi(1, 0, 0, 1, 0, 0)};
  s.cus = {Amvp(0, 0, 5, b1), Amvp(32, 0, 5, b0), Skip(0, 32, 5, merge_idx, expected[merge_idx])};
  scene.Add(2, s, {{{8, 0}, {0, 0, 8}}});
  return scene;
}

TEST(InterLists, ModifiedListsPredictFromTheirEntries) {
  for (const int merge_idx : {2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "merge_idx " << merge_idx);
    Check(ModifiedLists(merge_idx));
  }
}

// Pictures of two slices. POC 6 has a slice per CTB row, with list 0 POC 4, 0 in the first and
// POC 0, 4 (modified) in the second: the skipped block at (0,32) sees no neighbour in the first slice
// and takes the zero candidate of its own lists. POC 7 takes its temporal vectors from blocks of the
// second slice of POC 6, whose reference indices name that slice's pictures.
Scene TwoSlices() {
  test::SeqSyntax seq;
  seq.lists_modification = true;
  Scene scene(1600, seq);
  References(scene);
  SliceSyntax top = InterSlice(0, {2, 2});
  top.poc_lsb = 6;
  top.short_term = {{-2, 1}, {-6, 1}, {2, 1}};
  top.num_ctbs = 2;
  SliceSyntax bottom = top;
  bottom.first_ctb = 2;
  bottom.num_ctbs = 0;
  bottom.list_entry = {{{1, 0}, {}}};
  top.cus = {Amvp(0, 0, 5, Uni(0, 1, 3, -2)), Amvp(32, 0, 5, Bi(0, 1, 1, 0, -2, 3))};
  bottom.cus = {Skip(0, 32, 4, 0, Bi(0, 0, 0, 0, 0, 0)), Amvp(16, 32, 4, Uni(1, 1, 2, 2)),
                Amvp(0, 48, 4, Uni(0, 1, -3, 2)), Amvp(16, 48, 4, Uni(0, 0, 5, 7)), Amvp(32, 32, 5, Uni(0, 0, -4, -1))};
  scene.AddSlices(6, {{top, {{{4, 0}, {8, 4}}}, {}}, {bottom, {{{0, 4}, {8, 4}}}, {}}});

  SliceSyntax s = InterSlice(0, {2, 2});
  s.poc_lsb = 7;
  s.short_term = {{-1, 1}, {-3, 1}, {1, 1}};
  s.tmvp = true;
  CuSyntax temporal = Skip(0, 32, 4, 0, {});
  temporal.pus[0].expect_temporal = true;
  s.cus = {temporal, Pcm(16, 32, 4), Pcm(0, 48, 4), Pcm(16, 48, 4), Amvp(32, 32, 5, Uni(1, 0, 3, 3))};
  scene.Add(7, s, {{{6, 4}, {8, 6}}});
  return scene;
}

TEST(InterSlices, TwoSlicesAPicture) { Check(TwoSlices()); }

// A second slice that starts at the second CTB of the first row: for the skipped block at the start of
// the second row the CTB above lies in the first slice, but the one above and to the right lies in its
// own, so B0 is its first merge candidate (A1, B1, A0 and B2 are all out of reach).
Scene AboveRightInTheSameSlice() {
  Scene scene(1650);
  References(scene);
  SliceSyntax first = InterSlice(0, {2, 2});  // list 0: POC 0, 4; list 1: POC 4, 8
  first.num_ctbs = 1;
  SliceSyntax second = first;
  second.first_ctb = 1;
  second.num_ctbs = 0;
  const Motion b0 = Uni(1, 0, -5, 4);
  first.cus = {Amvp(0, 0, 5, Uni(0, 1, 3, -2))};
  second.cus = {Amvp(32, 0, 5, b0), Skip(0, 32, 5, 0, b0), Amvp(32, 32, 5, Uni(0, 0, 1, 1))};
  scene.AddSlices(2, {{first, {{{0, 4}, {4, 8}}}, {}}, {second, {{{0, 4}, {4, 8}}}, {}}});
  return scene;
}

TEST(InterSlices, AboveRightCtbOfTheSameSlice) { Check(AboveRightInTheSameSlice()); }

// Asymmetric partitions of 16x16 coding blocks (lists 0: POC 0, 4, 8; 1: POC 4, 8, 0):
// - the second unit of 2NxnD (16x4) has no B1, so after A1 comes the zero candidate;
// - the second unit of nRx2N (4x16) has no A1: B1, B0, then their combination;
// - the second unit of nLx2N predicts its vector from the first one, its A1 (no exclusion in AMVP);
// - 2NxnU in the next CTB merges with its left neighbour and the unit on its left.
Scene AsymmetricPartitions() {
  test::SeqSyntax seq;
  seq.amp = true;
  Scene scene(1250, seq);
  References(scene);
  SliceSyntax s = InterSlice(0, {3, 3});
  const Motion x = Uni(0, 0, 6, -2);
  const Motion y = Uni(1, 0, -3, 5);
  const Motion w = Uni(0, 1, 2, 3);
  const Motion zero_bi = Bi(0, 0, 0, 0, 0, 0);
  s.cus = {Amvp(0, 0, 4, x), Parts(16, 0, 4, test::kPart2NxnD, {AmvpPu(y), MergePu(1, zero_bi)}),
           Parts(0, 16, 4, test::kPartnRx2N, {AmvpPu(Uni(0, 2, 1, 7)), MergePu(2, Bi(0, 6, -2, 0, 0, 0))}),
           Parts(16, 16, 4, test::kPartnLx2N, {AmvpPu(Uni(1, 2, -7, -1)), AmvpPu(w)}),
           Parts(32, 0, 5, test::kPart2NxnU, {MergePu(0, y), MergePu(0, w)})};
  scene.Add(2, s, {{{0, 4, 8}, {4, 8, 0}}});
  return scene;
}

TEST(InterMerge, AsymmetricPartitions) { Check(AsymmetricPartitions()); }

// With current picture referencing and two versions of the picture, an 8x8 unit does not predict from
// two fractional positions: a bi-predictive merge candidate or coded motion keeps list 0 only. Whole
// vectors and larger units stay bi-predictive. (One picture at one position twice gives the same
// samples either way. The lists end in the current picture, which nothing here predicts from.)
Scene EightByEightBi() {
  test::SeqSyntax seq;
  seq.curr_pic_ref = true;
  Scene scene(1300, seq);
  References(scene);
  SliceSyntax s = InterSlice(0, {4, 4});
  const auto dropping = [](int x, int y, const Motion& coded) {
    PuSyntax pu = AmvpPu(coded);
    pu.drops_l1 = true;
    return Parts(x, y, 3, test::kPart2Nx2N, {pu});
  };
  s.cus = {dropping(0, 0, Bi(0, 5, -3, 0, -2, 7)),
           Amvp(8, 0, 3, Bi(1, 3, 3, 0, 3, 3)),
           Amvp(0, 8, 3, Bi(1, 4, -8, 2, 1, 3)),
           dropping(8, 8, Bi(1, 3, 1, 2, -5, 2)),
           Amvp(16, 0, 4, Bi(2, 1, 1, 1, 1, 1)),
           Amvp(0, 16, 4, Bi(1, 6, 2, 2, -3, 1)),
           Skip(16, 16, 3, 0, Uni(0, 1, 6, 2)),  // A1 is the bi-predicted unit at (0,16)
           Pcm(24, 16, 3),
           Pcm(16, 24, 3),
           Pcm(24, 24, 3)};
  scene.Add(2, s, {{{0, 4, 8, 2}, {4, 8, 0, 2}}});
  return scene;
}

TEST(InterMerge, EightByEightUnitsOfTwoVersionsPredictOnce) { Check(EightByEightBi()); }

// Every stream above, decoded by four worker threads: rows wait for the rows of the reference
// pictures that their vectors reach.
TEST(InterStreamThreaded, FourWorkersGiveTheSamePictures) {
  std::vector<std::pair<const char*, Scene>> scenes;
  for (int merge_idx = 0; merge_idx < 5; ++merge_idx) {
    scenes.emplace_back("equal neighbours", MergeWithEqualNeighbours(merge_idx));
    scenes.emplace_back("P zero candidates", PZeroCandidates(merge_idx));
    scenes.emplace_back("no combination", MergeWithoutCombination(merge_idx));
  }
  scenes.emplace_back("default weighting", DefaultBiPrediction());
  scenes.emplace_back("explicit P", ExplicitP());
  scenes.emplace_back("explicit B", ExplicitB());
  scenes.emplace_back("temporal from uni", TemporalFromUniPrediction());
  scenes.emplace_back("temporal from bi", TemporalFromBiPrediction());
  scenes.emplace_back("long-term", LongTermReferences());
  scenes.emplace_back("MSB cycles", MsbCyclesAccumulate());
  scenes.emplace_back("partitions A0", PartitionedUnits(3));
  scenes.emplace_back("partitions combined", PartitionedUnits(4));
  scenes.emplace_back("merge regions", MergeRegions());
  scenes.emplace_back("NxN", NxNUnits());
  scenes.emplace_back("asymmetric partitions", AsymmetricPartitions());
  scenes.emplace_back("modified lists", ModifiedLists(2));
  scenes.emplace_back("inter residual", InterResidual());
  scenes.emplace_back("two slices", TwoSlices());
  scenes.emplace_back("8x8 bi-prediction", EightByEightBi());
  for (const auto& [name, scene] : scenes) {
    SCOPED_TRACE(name);
    Check(scene, true);
  }
}

}  // namespace
}  // namespace ovx_h265d
