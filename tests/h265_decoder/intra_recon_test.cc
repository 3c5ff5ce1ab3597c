// Intra reference samples of the reconstructor against a plain model of 8.4.4.2.2: each reference sample
// on its own, available when it lies in the picture, precedes the block in z-scan order and (with
// constrained intra prediction) lies in an intra block; the unavailable ones substituted along the
// scan up the left column and along the top row.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "h265_decoder/kernels/dsp.h"
#include "h265_decoder/picture/frame.h"
#include "h265_decoder/picture/picture_state.h"
#include "h265_decoder/recon/ctu_recon.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_h265d {
namespace {

constexpr int kSize = 64;  // 2x2 CTBs of 32, one tile; the slices change from trial to trial
constexpr int kLog2Ctb = 5;

// z-scan order of the 4x4 luma unit holding (x, y): CTBs in raster order, units interleaved inside.
int ZOrder(int x, int y) {
  int inner = 0;
  for (int b = 0; b < kLog2Ctb - 2; ++b)
    inner |= (((x >> (2 + b)) & 1) << (2 * b)) | (((y >> (2 + b)) & 1) << (2 * b + 1));
  return ((y >> kLog2Ctb) * (kSize >> kLog2Ctb) + (x >> kLog2Ctb)) * 64 + inner;
}

class IntraReconTest : public testing::Test {
 protected:
  IntraReconTest() {
    sets.sps.pic_width_in_luma_samples = kSize;
    sets.sps.pic_height_in_luma_samples = kSize;
    sets.sps.log2_ctb_size = kLog2Ctb;
    sets.sps.pic_width_in_ctbs = kSize >> kLog2Ctb;
    sets.sps.pic_height_in_ctbs = kSize >> kLog2Ctb;
    sets.sps.intra_smoothing_disabled_flag = 1;  // the modes below then read the references as they are
    sets.tiles.ctb_addr_rs_to_ts.assign({0, 1, 2, 3});
    sets.tiles.tile_id.assign({0, 0, 0, 0});
    BuildZscanTable(sets);
    pic.Reset(sets);
    frame.Allocate(kSize, kSize);
    KernelTableInit(dsp, ovx_engine::DetectCpu());
  }

  int32_t SliceOf(int xl, int yl) const {
    return pic.ctb[(static_cast<size_t>(yl >> kLog2Ctb) * (kSize >> kLog2Ctb)) + static_cast<size_t>(xl >> kLog2Ctb)]
        .slice_addr_rs;
  }

  bool Intra(int xl, int yl) const {
    const size_t unit = static_cast<size_t>(yl >> 2) * static_cast<size_t>(sets.width4) + static_cast<size_t>(xl >> 2);
    return pic.blocks[unit].pred_mode == PredMode::kIntra;
  }

  // The prediction the model gives for the block of plane c at (x, y), size n, modes 2, 18 or 34.
  std::vector<uint8_t> Expected(int c, int x, int y, int n, int mode, bool constrained) const {
    const int s = c ? 1 : 0;
    const Plane& plane = frame.planes[static_cast<size_t>(c)];
    // p[k] in scan order: k = 0 is p[-1][2n-1], k = 2n - 1 is p[-1][0], k = 2n the corner, then the top.
    std::vector<int> p(static_cast<size_t>(4 * n + 1), -1);
    const auto pos = [&](int k, int& px, int& py) {
      if (k <= 2 * n) {
        px = x - 1;
        py = y + 2 * n - 1 - k;
      } else {
        px = x + k - 2 * n - 1;
        py = y - 1;
      }
    };
    bool any = false;
    for (int k = 0; k <= 4 * n; ++k) {
      int px = 0;
      int py = 0;
      pos(k, px, py);
      const int xl = px << s;
      const int yl = py << s;
      if (xl < 0 || yl < 0 || xl >= kSize || yl >= kSize) continue;
      if (ZOrder(xl, yl) > ZOrder(x << s, y << s)) continue;
      if (SliceOf(xl, yl) != SliceOf(x << s, y << s)) continue;
      if (constrained && !Intra(xl, yl)) continue;
      p[static_cast<size_t>(k)] = plane.At(px, py)[0];
      any = true;
    }
    if (!any) {
      for (int& v : p) v = 128;
    } else {
      for (size_t k = 1; k < p.size() && p[0] < 0; ++k) p[0] = p[k];
      for (size_t k = 1; k < p.size(); ++k) {
        if (p[k] < 0) p[k] = p[k - 1];
      }
    }
    const auto left = [&](int i) { return p.at(static_cast<size_t>(2 * n - 1 - i)); };  // p[-1][i], i >= -1
    const auto top = [&](int i) {                                                       // p[i][-1], i >= -1
      const int k = 2 * n + 1 + i;
      return p.at(static_cast<size_t>(k));
    };
    std::vector<uint8_t> out;
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const int v = mode == 2    ? left(i + j + 1)
                      : mode == 34 ? top(i + j + 1)
                      : i >= j     ? top(i - j - 1)
                                   : left(j - i - 1);
        out.push_back(static_cast<uint8_t>(v));
      }
    }
    return out;
  }

  H265D_PIC_GEOMETRY sets;
  PictureState pic;
  Frame frame;
  H265D_KERNEL_TABLE dsp;
};

// Random intra and inter blocks around blocks of every size at random aligned places, including the
// CTB and picture edges; a chroma step predicts both Cb and Cr. Each CTB after the first starts a new
// slice now and then, so that neighbours in earlier CTBs of other slices are unavailable.
TEST_F(IntraReconTest, ReferencesFollowAvailabilityAndSubstitution) {
  std::mt19937 rng(17);
  for (const bool constrained : {false, true}) {
    sets.pps.constrained_intra_pred_flag = constrained ? 1 : 0;
    for (int trial = 0; trial < 400; ++trial) {
      // Mostly inter in some trials, so that whole sides and sometimes everything are substituted.
      const unsigned intra_share = trial % 4 == 0 ? 1 : 3;
      for (BlockInfo& b : pic.blocks) b.pred_mode = rng() % 4 < intra_share ? PredMode::kIntra : PredMode::kInter;
      int32_t slice = 0;
      for (int32_t ctb = 0; ctb < 4; ++ctb) {
        if (ctb > 0 && rng() % 3 == 0) slice = ctb;
        pic.ctb[static_cast<size_t>(ctb)].slice_addr_rs = slice;
      }
      for (int c = 0; c < 3; ++c) {
        Plane& plane = frame.planes[static_cast<size_t>(c)];
        for (int y = 0; y < plane.height; ++y)
          for (int x = 0; x < plane.width; ++x) plane.At(x, y)[0] = static_cast<uint8_t>(rng());
      }
      const int c_idx = static_cast<int>(rng() % 2);
      const int log2 = 2 + static_cast<int>(rng() % (c_idx ? 3 : 4));  // 4 to 32 luma, 4 to 16 chroma
      const int n = 1 << log2;
      const int blocks = (kSize >> (c_idx ? 1 : 0)) / n;
      const int x = static_cast<int>(rng() % static_cast<unsigned>(blocks)) * n;
      const int y = static_cast<int>(rng() % static_cast<unsigned>(blocks)) * n;
      const int mode = std::array<int, 3>{2, 18, 34}[rng() % 3];
      SCOPED_TRACE(testing::Message() << "constrained " << constrained << " trial " << trial << " c " << c_idx << " n "
                                      << n << " at " << x << "," << y << " mode " << mode);
      const int planes = c_idx ? 2 : 1;
      std::vector<uint8_t> want[2];
      for (int k = 0; k < planes; ++k) want[k] = Expected(c_idx + k, x, y, n, mode, constrained);
      H265D_CTU ops;
      ReconOp& op = ops.ops.emplace_back();
      op.kind = ReconKind::kIntra;
      op.c_idx = static_cast<uint8_t>(c_idx);
      op.log2Size = static_cast<uint8_t>(log2);
      op.mode = static_cast<uint8_t>(mode);
      op.x = x;
      op.y = y;
      CtuReconstructor recon(sets, pic, frame, dsp);
      recon.ReconstructCtu(ops);
      for (int k = 0; k < planes; ++k) {
        const Plane& plane = frame.planes.at(static_cast<size_t>(c_idx) + static_cast<size_t>(k));
        int wrong = 0;
        size_t at = 0;
        for (int j = 0; j < n; ++j) {
          for (int i = 0; i < n; ++i) wrong += plane.At(x + i, y + j)[0] != want[k][at++];
        }
        ASSERT_EQ(wrong, 0) << "plane " << c_idx + k;
      }
    }
  }
}

}  // namespace
}  // namespace ovx_h265d
