// Inter prediction of CU records against a direct evaluation of the standard's interpolation formulas.
#include "h265_encoder/search/motion_comp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "search_fixture.h"

namespace ovx_h265e::test {
namespace {

// Indexed by the quarter-sample phase. Each row sums to 64, so a filter pass scales a sample by
// 64. Row 0 is never read here, because Predict14 handles a zero phase without a filter.
constexpr int kLumaTaps[4][8] = {{0, 0, 0, 64, 0, 0, 0, 0},
                                 {-1, 4, -10, 58, 17, -5, 1, 0},
                                 {-1, 4, -11, 40, 40, -11, 4, -1},
                                 {0, 1, -5, 17, 58, -10, 4, -1}};
// Indexed by eighth-sample phase; these rows sum to 64 as well.
constexpr int kChromaTaps[8][4] = {{0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4},
                                   {-4, 36, 36, -4}, {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2}};

// The 14-bit prediction of a w x h block at (x, y) of `plane` moved by the vector (quarter luma samples).
std::vector<int> Predict14(PaddedPlane& plane, bool luma, int x, int y, int w, int h, int mvx, int mvy) {
  // Chroma planes have half the resolution, so the same vector counts eighths of a chroma sample.
  // `lead` is the number of taps before the current sample: 3 for luma, 1 for chroma.
  const int frac_bits = luma ? 2 : 3, taps = luma ? 8 : 4, lead = taps / 2 - 1;
  const int fx = mvx & ((1 << frac_bits) - 1), fy = mvy & ((1 << frac_bits) - 1);
  // Mask and arithmetic shift agree for negative vectors: luma -21 gives phase 3 and whole part
  // -6, since -6 * 4 + 3 = -21.
  x += mvx >> frac_bits, y += mvy >> frac_bits;
  auto c = [&](int f, int k) { return luma ? kLumaTaps[f][k] : kChromaTaps[f][k]; };
  std::vector<int> out(static_cast<size_t>(w * h));
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      int v = 0;
      if (fx == 0 && fy == 0) {
        // A plain copy gets the filters' gain of 64, so the callers round every case alike.
        v = plane.At(x + i, y + j) << 6;
      } else if (fy == 0) {
        for (int k = 0; k < taps; ++k) v += c(fx, k) * plane.At(x + i + k - lead, y + j);
      } else if (fx == 0) {
        for (int k = 0; k < taps; ++k) v += c(fy, k) * plane.At(x + i, y + j + k - lead);
      } else {
        // Rows are filtered first and kept unrounded, starting `lead` rows above the block, since
        // the vertical filter needs them.
        for (int r = 0; r < taps; ++r) {
          int row = 0;
          for (int k = 0; k < taps; ++k) row += c(fx, k) * plane.At(x + i + k - lead, y + j + r - lead);
          v += c(fy, r) * row;
        }
        // Two passes scale by 64 * 64; this brings the gain back to 64.
        v >>= 6;
      }
      out[static_cast<size_t>(j * w + i)] = v;
    }
  return out;
}

// Negative taps can push a result outside 0..255, so it is clamped before narrowing.
uint8_t Clip8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

struct McCase {
  const char* name;
  PartMode part;
  PuMotion pu[2];
};

TEST(PredictInterCu, MatchesTheInterpolationFormulas) {
  LcuFixture f(256, 192, 1, 1);
  RefPicture ref0(256, 192, 1), ref1(256, 192, 2), current(256, 192, 3);
  f.refs.count = {1, 1};
  f.refs.list[0][0] = ref0.View(4);
  f.refs.list[1][0] = ref1.View(12);
  // This equals the POC of the block-vector cases below: a list 0 motion with ref_pic 8 must read
  // `current`, not ref0.
  f.refs.current_poc = 8;
  for (int c = 0; c < 3; ++c) {
    const int sh = c == 0 ? 0 : 1;
    // The pointer addresses the LCU's own position, not the plane's origin.
    f.lcu.ibc_rec_frame[c] = &current.plane[c].At(f.lcu.pel_x >> sh, f.lcu.pel_y >> sh);
    f.lcu.ibc_rec_stride[c] = current.plane[c].stride;
  }
  PuMotion bi = L0Motion(0, 4, 9, -3);
  bi.refIdx[1] = 0, bi.ref_pic[1] = 12, bi.mv[1] = {-22, 13};
  PuMotion l1_only;
  l1_only.refIdx = {-1, 0}, l1_only.ref_pic = {-1, 8}, l1_only.mv[1] = {5, 6};  // POC 8 on list 1 is no block vector
  // The names describe the luma phases. Chroma can differ: a vertical component of -4 is one whole
  // luma sample but phase 4 in chroma, so the copy case also filters chroma vertically.
  const McCase cases[] = {
      {"copy and horizontal", PartMode::k2NxN, {L0Motion(0, 4, 8, -4), L0Motion(0, 4, 9, -4)}},
      {"vertical and both", PartMode::kNx2N, {L0Motion(0, 4, 8, -3), L0Motion(0, 4, 9, -3)}},
      {"bi and list 1", PartMode::k2NxN, {bi, l1_only}},
      {"block vectors", PartMode::kNx2N, {L0Motion(0, 8, -16, 0), L0Motion(0, 8, -20, -36)}},
      {"negative two-dimensional", PartMode::k2Nx2N, {L0Motion(0, 4, -21, 14), {}}},
  };
  for (const McCase& mc : cases) {
    SCOPED_TRACE(mc.name);
    CuRecord& cu = f.Cu(1, 0, mc.part);
    for (int p = 0; p < 2; ++p) cu.motion[static_cast<size_t>(p)] = mc.pu[p];
    // A known fill makes samples that the prediction leaves unwritten show up as mismatches.
    for (int c = 0; c < 3; ++c) std::fill(cu.pred[c], cu.pred[c] + (c == 0 ? 32 * 32 : 16 * 16), uint8_t{0xA5});
    PredictInterCu(cu);
    const int pus = mc.part == PartMode::k2Nx2N ? 1 : 2;
    for (int p = 0; p < pus; ++p) {
      const PuMotion& m = mc.pu[p];
      const PuGeometry& g = cu.pu[static_cast<size_t>(p)];
      for (int c = 0; c < 3; ++c) {
        const int sh = c == 0 ? 0 : 1;
        const int w = cu.pu_width >> sh, h = cu.pu_height >> sh;
        const int x = g.pel_x >> sh, y = g.pel_y >> sh;
        std::vector<int> expect;
        if (m.refIdx[0] >= 0 && m.refIdx[1] >= 0) {
          const auto a = Predict14(ref0.plane[c], c == 0, x, y, w, h, m.mv[0].x, m.mv[0].y);
          const auto b = Predict14(ref1.plane[c], c == 0, x, y, w, h, m.mv[1].x, m.mv[1].y);
          // The sum of two predictions has gain 128. Samples 100 and 101 give (6400 + 6464 + 64)
          // >> 7 = 101, so halves round up.
          for (size_t i = 0; i < a.size(); ++i) expect.push_back(Clip8((a[i] + b[i] + 64) >> 7));
        } else {
          const size_t l = m.refIdx[1] >= 0 ? 1 : 0;
          PaddedPlane& plane = l == 1 ? ref1.plane[c] : (m.ref_pic[0] == 8 ? current.plane[c] : ref0.plane[c]);
          for (int v : Predict14(plane, c == 0, x, y, w, h, m.mv[l].x, m.mv[l].y))
            expect.push_back(Clip8((v + 32) >> 6));
        }
        // PU positions are picture coordinates while the prediction buffer starts at the CU, hence
        // the subtraction.
        const uint8_t* got =
            cu.pred[c] + ((g.pel_y - cu.pel_y) >> sh) * cu.pred_stride[c] + ((g.pel_x - cu.pel_x) >> sh);
        // Counting first gives one failure per plane instead of one per sample.
        int mismatches = 0;
        for (int j = 0; j < h; ++j)
          for (int i = 0; i < w; ++i)
            mismatches += got[j * cu.pred_stride[c] + i] != expect[static_cast<size_t>(j * w + i)];
        EXPECT_EQ(0, mismatches) << "PU " << p << " plane " << c;
      }
    }
  }
}

// The vector is clipped to the CU's limits before its phase is taken: (1001, 3) beyond a limit of 40
// predicts as (40, 3).
TEST(PredictInterCu, ClipsBeforeTakingThePhase) {
  LcuFixture f(256, 192, 1, 1);
  RefPicture ref0(256, 192, 5);
  f.refs.count = {1, 0};
  f.refs.list[0][0] = ref0.View(4);
  f.lcu.mv_max_x.fill(40);
  CuRecord& cu = f.Cu(2, 0, PartMode::k2Nx2N);
  cu.motion[0] = L0Motion(0, 4, 1001, 3);
  PredictInterCu(cu);
  // The clipped 40 has phase 0, so only the vertical filter applies; 1001 has phase 1 and would
  // wrongly add a horizontal one.
  const auto expect = Predict14(ref0.plane[0], true, cu.pel_x, cu.pel_y, 16, 16, 40, 3);
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i)
      ASSERT_EQ(Clip8((expect[static_cast<size_t>(j * 16 + i)] + 32) >> 6), cu.pred[0][j * cu.pred_stride[0] + i]);
}

}  // namespace
}  // namespace ovx_h265e::test
