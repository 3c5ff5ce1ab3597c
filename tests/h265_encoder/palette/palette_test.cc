// Palette candidates: clustering, orientation, runs, escape samples and the escape store's bound.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "h265_encoder/bitstream/palette_syntax.h"
#include "h265_encoder/palette/palette.h"
#include "h265_encoder/primitives/primitives.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265e {
namespace {

// One LCU's analysis record with its CU pools and arena, over a 64x64 source.
struct PaletteScene {
  explicit PaletteScene(int qp = 30, int quality = 4) {
    static EncoderPrimitives primitives;
    PrimitivesInit(primitives, ovx_engine::DetectCpu());
    lcu = std::make_unique<LcuAnalysis>();
    for (int d = 0; d < 4; ++d) {
      pools[d].resize(kCuPoolSize);
      lcu->pools[d] = pools[d].data();
    }
    arena.resize(2 << 20);
    lcu->pic_width = lcu->pic_height = 64;
    lcu->width_lcus = lcu->height_lcus = 1;
    ResetLcuAnalysis(*lcu, 0, 0);
    lcu->arena = LcuArena(std::span<uint8_t>(arena));
    lcu->qp.fill(static_cast<int8_t>(qp));
    lcu->lambda2 = 2 << 16;
    for (int c = 0; c < 3; ++c) lcu->src[c] = planes[c].data();
    pic.quality_level = quality;
    pic.content_class = 2;
    lcu->palette_picture = &pic;
  }
  // Colour of the 2x2 block at (x / 2, y / 2) by a function of the block.
  void Paint(const std::function<int(int bx, int by)>& colour) {
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const int i = colour(x / 2, y / 2);
        planes[0][size_t(y * 64 + x)] = static_cast<uint8_t>((i * 53) % 256);
        planes[1][size_t((y / 2) * 32 + x / 2)] = static_cast<uint8_t>((i * 97) % 256);
        planes[2][size_t((y / 2) * 32 + x / 2)] = static_cast<uint8_t>((i * 29) % 256);
      }
  }
  CuRecord& Last(int depth) { return pools[depth][size_t(lcu->taken[depth] - 1)]; }
  void ExpectReconEqualsSource(const CuRecord& cu) {
    const int s = cu.Size();
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x) {
        ASSERT_EQ(cu.recon[0][y * s + x], planes[0][size_t(y * 64 + x)]) << x << "," << y;
        if ((x | y) & 1) continue;
        ASSERT_EQ(cu.recon[1][(y / 2) * (s / 2) + x / 2], planes[1][size_t((y / 2) * 32 + x / 2)]);
      }
  }

  std::unique_ptr<LcuAnalysis> lcu;
  std::vector<CuRecord> pools[4];
  std::vector<uint8_t> arena;
  std::array<std::vector<uint8_t>, 3> planes = {std::vector<uint8_t>(64 * 64), std::vector<uint8_t>(32 * 32),
                                                std::vector<uint8_t>(32 * 32)};
  PalettePicture pic;
};

TEST(Palette, OneColourIsOneRun) {
  PaletteScene s;
  s.Paint([](int, int) { return 7; });
  CheckPaletteCuQuality4(*s.lcu, 3, 0, 0, 0);
  CuRecord& cu = s.Last(3);
  const PaletteInfo info = UnpackPaletteInfo(cu.palette_info);
  EXPECT_EQ(info.palette_size, 1);
  EXPECT_EQ(info.runs, 1);
  EXPECT_EQ(info.index_runs, 1);
  EXPECT_EQ(info.escape_count, 0);
  EXPECT_EQ(info.transpose, 0);
  EXPECT_EQ(PaletteDataOf(cu).run_value[0], 63);
  EXPECT_EQ(cu.palette_flag, 1);
  EXPECT_EQ(s.lcu->best[3], &cu);
  s.ExpectReconEqualsSource(cu);
}

// Columns of colour scan best down the columns: the index map is held transposed; rows keep the rows.
TEST(Palette, StripesChooseTheirScan) {
  PaletteScene s;
  s.Paint([](int bx, int) { return bx % 4; });
  CheckPaletteCuQuality4(*s.lcu, 2, 0, 0, 0);
  EXPECT_EQ(UnpackPaletteInfo(s.Last(2).palette_info).transpose, 1);
  s.ExpectReconEqualsSource(s.Last(2));

  PaletteScene r;
  r.Paint([](int, int by) { return by % 4; });
  CheckPaletteCuQuality4(*r.lcu, 2, 0, 0, 0);
  const PaletteInfo info = UnpackPaletteInfo(r.Last(2).palette_info);
  EXPECT_EQ(info.transpose, 0);
  EXPECT_EQ(info.palette_size, 4);
  r.ExpectReconEqualsSource(r.Last(2));
}

// The coded elements of a candidate, as the syntax writer lays them out: two index runs of two new colours,
// and the same colours taken from the predictor (reuse runs, nothing signalled).
TEST(Palette, SyntaxOfTwoRuns) {
  PaletteScene s;
  s.Paint([](int, int by) { return by < 2 ? 1 : 2; });  // the top four rows one colour, the rest another
  CheckPaletteCuQuality4(*s.lcu, 3, 0, 0, 0);
  PaletteSyntaxStore store;
  PaletteSyntax syn = BuildPaletteSyntax(PaletteDataOf(s.Last(3)), 8, store);
  EXPECT_TRUE(syn.predictor_runs.empty());
  EXPECT_EQ(syn.num_signalled, 2);
  EXPECT_EQ(syn.palette_size, 2);
  EXPECT_EQ(syn.max_palette_index, 1);
  EXPECT_FALSE(syn.transpose);
  ASSERT_EQ(syn.indices.size(), 2u);
  EXPECT_EQ(syn.indices[0].value, 0);
  EXPECT_EQ(syn.indices[0].range, 2);
  EXPECT_EQ(syn.indices[1].value, 0);  // index 1 after index 0 is sent one lower, from a single value
  EXPECT_EQ(syn.indices[1].range, 1);
  ASSERT_EQ(syn.runs.size(), 2u);
  EXPECT_EQ(syn.runs[0].run, 31);
  EXPECT_EQ(syn.runs[0].max_run, 62);  // one position stays for the last index run
  EXPECT_EQ(syn.runs[1].run, 31);
  EXPECT_EQ(syn.runs[1].max_run, 0);     // the last run is implied: it reaches the end
  EXPECT_EQ(syn.runs[0].type_coded, 0);  // the first row has no row above to copy
  EXPECT_EQ(syn.runs[1].type_coded, 1);
  EXPECT_FALSE(syn.final_copy);
  EXPECT_TRUE(syn.escape_values.empty());

  // A predictor holding the two colours at entries 1 and 3 of 4: reuse runs 2 and 2, no terminator.
  PaletteScene r;
  r.Paint([](int, int by) { return by < 2 ? 1 : 2; });
  const int colours[4] = {5, 1, 9, 2};
  for (int j = 0; j < 4; ++j) {
    r.lcu->palette_predictor[static_cast<size_t>(j)] = static_cast<uint8_t>((colours[j] * 53) % 256);
    r.lcu->palette_predictor[static_cast<size_t>(128 + j)] = static_cast<uint8_t>((colours[j] * 97) % 256);
    r.lcu->palette_predictor[static_cast<size_t>(256 + j)] = static_cast<uint8_t>((colours[j] * 29) % 256);
  }
  r.lcu->palette_predictor_size = 4;
  CheckPaletteCuQuality4(*r.lcu, 3, 0, 0, 0);
  syn = BuildPaletteSyntax(PaletteDataOf(r.Last(3)), 8, store);
  ASSERT_EQ(syn.predictor_runs.size(), 2u);
  EXPECT_EQ(syn.predictor_runs[0], 2);
  EXPECT_EQ(syn.predictor_runs[1], 2);
  EXPECT_EQ(syn.num_signalled, 0);
  EXPECT_EQ(syn.palette_size, 2);
}

TEST(Palette, FortyColoursAt32x32AreExact) {
  PaletteScene s;
  s.Paint([](int bx, int by) { return (by * 16 + bx) % 40; });
  CheckPaletteCuQuality4(*s.lcu, 1, 0, 0, 0);
  CuRecord& cu = s.Last(1);
  const PaletteInfo info = UnpackPaletteInfo(cu.palette_info);
  EXPECT_EQ(info.palette_size, 40);
  EXPECT_EQ(info.escape_count, 0);
  EXPECT_EQ(info.updated_predictor_size, 40);
  s.ExpectReconEqualsSource(cu);

  // A child inherits the enclosing palette: its entries are among the parent's and it is exact too.
  CheckPaletteCuQuality4(*s.lcu, 2, 0, 0, 0);
  CuRecord& child = s.Last(2);
  EXPECT_GT(UnpackPaletteInfo(child.palette_info).palette_size, 0);
  EXPECT_LE(UnpackPaletteInfo(child.palette_info).palette_size, 40);
  s.ExpectReconEqualsSource(child);
}

// 120 colours in a 32x32 unit at QP 22: 63 get entries and the rest would need far more than the 128
// escape slots, so the candidate is dropped without writing past the store. 130 colours exceed the
// cluster limit.
TEST(Palette, ManyColoursAt32x32AreDropped) {
  for (int colours : {120, 130}) {
    PaletteScene s(22);
    s.Paint([&](int bx, int by) { return (by * 16 + bx) % colours; });
    CheckPaletteCuQuality4(*s.lcu, 1, 0, 0, 0);
    EXPECT_EQ(s.Last(1).palette_flag, 0) << colours;
    EXPECT_EQ(s.lcu->best[1], nullptr) << colours;
  }
}

static int Dequantise(int level, int qp) {
  static constexpr int kLevelScale[6] = {40, 45, 51, 57, 64, 72};
  return std::min(255, (((level * kLevelScale[qp % 6]) << (qp / 6)) + 32) >> 6);
}

// Every stored escape level reconstructs, by the dequantisation a decoder applies, to the encoder's
// reconstruction; below QP 4 a bright sample saturates instead of wrapping to a dark one.
TEST(Palette, EscapeLevelsOverTheQpRange) {
  for (int qp = 0; qp < 52; ++qp) {
    for (int v = 0; v < 256; ++v) {
      const EscapeLevel l = QuantiseEscape(v, qp);
      ASSERT_EQ(l.recon, Dequantise(l.level, qp)) << qp << " " << v;
      if (qp >= 4) {
        ASSERT_LE(std::abs(l.recon - v), 1 << (qp / 6 + 2)) << qp << " " << v;  // no saturation from QP 4 on
      }
    }
  }
  EXPECT_EQ(QuantiseEscape(255, 30).recon, 255);
  EXPECT_EQ(QuantiseEscape(255, 1).level, 255);
  EXPECT_EQ(QuantiseEscape(255, 1).recon, Dequantise(255, 1));
}

// An 8x8 unit at QP 1 of 63 dark colours and one white sample: the white one is an escape sample whose
// level saturates. At QP 51 (level 4, another content class: the next QP's threshold is past the table)
// the unit still builds a palette.
TEST(Palette, EscapeSamplesAtQp1And51) {
  PaletteScene s(1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) s.planes[0][size_t(y * 64 + x)] = static_cast<uint8_t>(y * 8 + x);
  s.planes[0][7 * 64 + 7] = 255;
  CheckPaletteCuQuality4(*s.lcu, 3, 0, 0, 0);
  CuRecord& cu = s.Last(3);
  const PaletteCuData& d = PaletteDataOf(cu);
  ASSERT_EQ(d.info.escape_count, 1);
  EXPECT_EQ(d.escape_val[0][0], 255);
  EXPECT_EQ(cu.recon[0][7 * 8 + 7], Dequantise(255, 1));
  EXPECT_EQ(d.info.palette_size, 63);

  PaletteScene h(51);
  h.pic.content_class = 0;
  h.Paint([](int bx, int by) { return (bx + by) % 3; });
  CheckPaletteCuQuality4(*h.lcu, 1, 0, 0, 0);
  EXPECT_EQ(h.Last(1).palette_flag, 1);
}

}  // namespace
}  // namespace ovx_h265e
