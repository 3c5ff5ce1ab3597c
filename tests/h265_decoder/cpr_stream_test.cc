// Current picture referencing: a picture whose later blocks are predicted from its own decoded samples,
// with the expected samples worked out from the vectors and the chroma interpolation filter.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "h265_common/cabac_contexts.h"
#include "h265_decoder/cabac_writer.h"
#include "h265_decoder/decoder/decoder.h"
#include "h265_decoder/param_writer.h"

namespace ovx_h265d {
namespace {

using ovx_bitstream::BitWriter;
using ovx_h265::ContextState;
namespace ctx = ovx_h265;

constexpr int kWidth = 96;  // three CTBs of 32 in a row
constexpr int kHeight = 32;

void AppendNal(std::vector<uint8_t>& stream, int type, const std::vector<uint8_t>& rbsp) {
  stream.insert(stream.end(), {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1});
  ovx_bitstream::InsertEmulationPrevention(rbsp, stream);
}

struct Planes {
  std::array<std::vector<uint8_t>, 3> p;
  int Stride(int c) const { return c ? kWidth / 2 : kWidth; }
  uint8_t& At(int c, int x, int y) { return p[static_cast<size_t>(c)][static_cast<size_t>(y) * Stride(c) + x]; }
};

// A picture of three CTBs of 32 in a P slice whose one reference is the picture itself. CTB 0 is PCM
// with random samples; CTBs 1 and 2 are 2Nx2N units with the horizontal vectors `mv_x` (whole luma
// samples) and the zero predictor. Differences of vectors into the picture itself are in whole samples,
// whatever use_integer_mv_flag (`integer_mv`) says. `expected` receives the samples the block copies give.
std::vector<uint8_t> BlockCopyStream(std::mt19937& rng, bool integer_mv, const int (&mv_x)[3], Planes& expected) {
  for (int c = 0; c < 3; ++c) expected.p[static_cast<size_t>(c)].assign(kWidth * kHeight >> (c ? 2 : 0), 0);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < (kHeight >> (c ? 1 : 0)); ++y)
      for (int x = 0; x < (32 >> (c ? 1 : 0)); ++x) expected.At(c, x, y) = static_cast<uint8_t>(rng());
  }

  test::SpsFields sps;
  sps.width = kWidth;
  sps.height = kHeight;
  sps.log2_diff_cb = 2;  // CTB 32
  sps.pcm = true;
  sps.log2_min_pcm_minus3 = 2;
  sps.log2_diff_pcm = 0;
  sps.scc = true;
  sps.curr_pic_ref = true;
  sps.mv_resolution_control_idc = 2;
  test::PpsFields pps;
  pps.scc = true;
  pps.curr_pic_ref = true;
  pps.deblocking_disabled = true;
  std::vector<uint8_t> stream;
  AppendNal(stream, 32, test::MakeVps());
  AppendNal(stream, 33, test::MakeSps(sps));
  AppendNal(stream, 34, test::MakePps(pps));

  std::array<ContextState, ctx::kNumContexts> cx{};
  ctx::InitContexts(ctx::ContextInitType(1, false), 26, cx.data());
  test::TestEncoder enc;
  const auto bypass_bits = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) enc.Bypass((v >> i) & 1);
  };
  for (int ctb = 0; ctb < 3; ++ctb) {
    enc.Bin(cx[ctx::kCtxSplitCuFlag], 0);
    enc.Bin(cx[ctx::kCtxCuSkipFlag], 0);
    if (ctb == 0) {
      enc.Bin(cx[ctx::kCtxPredModeFlag], 1);  // intra
      enc.Terminate(1);                       // pcm_flag
      enc.writer().ByteAlignZero();
      for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < (32 >> (c ? 1 : 0)); ++y)
          for (int x = 0; x < (32 >> (c ? 1 : 0)); ++x) enc.writer().PutBits(expected.At(c, x, y), 8);
      }
      enc.Restart();
    } else {
      enc.Bin(cx[ctx::kCtxPredModeFlag], 0);
      enc.Bin(cx[ctx::kCtxPartMode], 1);   // 2Nx2N
      enc.Bin(cx[ctx::kCtxMergeFlag], 0);  // one reference: no ref_idx
      // mvd_coding of (mvd, 0), mvd negative and at least 2 in magnitude.
      const int mvd = mv_x[ctb];
      const uint32_t abs = static_cast<uint32_t>(-mvd);
      enc.Bin(cx[ctx::kCtxAbsMvdGreater0Flag], 1);
      enc.Bin(cx[ctx::kCtxAbsMvdGreater0Flag], 0);
      enc.Bin(cx[ctx::kCtxAbsMvdGreater1Flag], 1);
      uint32_t v = abs - 2;
      int k = 1;
      while (v >= (1u << k)) {
        enc.Bypass(1);
        v -= 1u << k;
        ++k;
      }
      enc.Bypass(0);
      bypass_bits(v, k);
      enc.Bypass(1);                        // negative
      enc.Bin(cx[ctx::kCtxMvpFlag], 1);     // the second candidate, zero
      enc.Bin(cx[ctx::kCtxRqtRootCbf], 0);  // no residual
      // The prediction: luma and chroma samples at the vector, chroma filtered between samples.
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) expected.At(0, ctb * 32 + x, y) = expected.At(0, ctb * 32 + x + mv_x[ctb], y);
      const int mv_c = 4 * mv_x[ctb];  // eighth chroma samples
      const int whole = mv_c >> 3;
      const bool half = (mv_c & 7) != 0;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          for (int c = 1; c < 3; ++c) {
            const int xr = ctb * 16 + x + whole;
            int value = expected.At(c, xr, y);
            if (half) {
              value = std::clamp((-4 * expected.At(c, xr - 1, y) + 36 * expected.At(c, xr, y) +
                                  36 * expected.At(c, xr + 1, y) - 4 * expected.At(c, xr + 2, y) + 32) >>
                                     6,
                                 0, 255);
            }
            expected.At(c, ctb * 16 + x, y) = static_cast<uint8_t>(value);
          }
        }
      }
    }
    enc.Terminate(ctb == 2);  // end_of_slice_segment_flag
  }
  enc.writer().ByteAlignZero();

  BitWriter h;
  h.PutBit(true);  // first_slice_segment_in_pic_flag
  h.PutBit(false);
  h.PutUe(0);
  h.PutUe(1);  // a P slice in an IDR picture: its one reference is the picture itself
  h.PutBit(false);
  h.PutBit(false);  // no SAO
  h.PutBit(false);  // num_ref_idx_active_override_flag
  h.PutUe(0);       // five_minus_max_num_merge_cand
  h.PutBit(integer_mv);
  h.PutSe(0);
  h.PutBit(true);
  h.ByteAlignZero();
  std::vector<uint8_t> rbsp(h.bytes().begin(), h.bytes().end());
  rbsp.insert(rbsp.end(), enc.writer().bytes().begin(), enc.writer().bytes().end());
  AppendNal(stream, 19, rbsp);
  return stream;
}

TEST(CurrentPictureReference, BlocksCopyFromTheDecodedPartOfTheirOwnPicture) {
  std::mt19937 rng(7);
  // CTB 1 copies CTB 0 with a whole-sample vector; CTB 2 reads across CTBs 0 and 1 with an odd vector,
  // which puts chroma at a half sample.
  const int mv_x[3] = {0, -32, -45};
  for (const bool integer_mv : {false, true}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(testing::Message() << "use_integer_mv_flag " << integer_mv << ", round " << round);
      Planes expected;
      const std::vector<uint8_t> stream = BlockCopyStream(rng, integer_mv, mv_x, expected);
      // With worker threads a picture that predicts from itself is made on the calling thread as it is
      // parsed: odd rounds check that.
      H265D_DEC_OBJ decoder({}, {}, ovx_engine::DetectCpu(), round % 2 ? 4 : 0);
      int pictures = 0;
      decoder.on_decoded = [&](const DecodedPicture& p) {
        ++pictures;
        EXPECT_TRUE(p.complete);
        for (int c = 0; c < 3; ++c) {
          const Plane& plane = p.frame->planes[static_cast<size_t>(c)];
          for (int y = 0; y < plane.height; ++y) {
            for (int x = 0; x < plane.width; ++x)
              ASSERT_EQ(plane.Row(y)[x], expected.At(c, x, y)) << "plane " << c << " at " << x << "," << y;
          }
        }
      };
      ovx_bitstream::NalUnitSplitter splitter(stream);
      while (auto nal = splitter.Next()) EXPECT_EQ(decoder.DecodeNalUnit(nal->bytes), NalStatus::kOk);
      decoder.Flush();
      ASSERT_EQ(pictures, 1);
    }
  }
}

}  // namespace
}  // namespace ovx_h265d
