// Random runs of control records and pictures: sizes, strides off the 16-byte grid, profiles, both
// entropy coders, rate modes, slice limits, intra refresh, temporal layers, QP ranges down to 0 on
// noise, forced IDR pictures and long-term requests. The system's decoder must rebuild every picture
// exactly as the encoder reports it, and the C kernels must give the same bytes as the best ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "h264_decoder/h264_decoder_api.h"
#include "h264_encoder/dsp/dsp_table.h"
#include "h264_encoder/encoder_harness.h"
#include "h264_encoder/stream_checker.h"

namespace ovx_h264e_test {
namespace {

void* DecMalloc(uint32_t, uint32_t, uint32_t n) { return std::malloc(n); }
void DecFree(uint32_t, uint32_t, void* p) { std::free(p); }
// Drops the decoder's messages; a fault is seen through the return code alone.
void DecLog(uint32_t, uint32_t, int32_t, const char*, ...) {}

// One picture packed without padding: the luma rows, then all of U, then all of V.
struct Recon {
  int w, h;
  std::vector<uint8_t> yuv;
};

// The units lie end to end in bytes, and unit_sizes tells where to cut them; recon is in encoding
// order.
struct Run {
  std::vector<uint8_t> bytes;
  std::vector<size_t> unit_sizes;
  std::vector<Recon> recon;
};

// Starts from the old record, so the picture size and stride stay unless a new size is drawn
// (always for the first record, otherwise one time in three). The remaining choices are drawn
// again on each call.
IH264E_CTRL_PARAM RandomControl(std::mt19937& rng, int threads, const IH264E_CTRL_PARAM& old, bool first, bool& noise) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  IH264E_CTRL_PARAM c = old;
  if (first || pick(0, 2) == 0) {
    // Even sizes from 64x64 to 320x240, so the chroma planes have whole dimensions and no picture
    // exceeds the size the encoder is created for.
    c = Harness::DefaultControl(2 * pick(32, 160), 2 * pick(32, 120), 500);
    if ((c.iImgWidth + 15) / 16 * ((c.iImgHeight + 15) / 16) > 300) c.iImgHeight = 64;
    // The padding is even too, because the chroma rows are half this stride apart.
    c.iImgStride = c.iImgWidth + 2 * pick(0, 8);
  }
  c.iBitRate = pick(50, 4000);
  c.iMaxBitRate = c.iBitRate * pick(1, 3);
  c.eProfile = pick(0, 2) == 0 ? 66 : (pick(0, 1) ? 77 : 100);
  // CABAC is not allowed in the Baseline profile (66), and the 8x8 transform needs High (100), so
  // each is drawn only where the profile permits it.
  c.bCabac = c.eProfile != 66 && pick(0, 1);
  c.bDct8x8 = c.eProfile == 100 && pick(0, 1);
  c.eRcType = pick(0, 2);
  c.iKeyInterval = pick(0, 3) == 0 ? pick(2, 12) : 0;
  c.iSliceBytes = threads == 1 && pick(0, 2) == 0 ? pick(100, 1500) : 0;
  c.iMIR = pick(0, 3) == 0 ? pick(1, 20) : 0;
  const bool layers = pick(0, 2) == 0;
  c.iHierarchical_flag = layers && pick(0, 1);
  // When layers are wanted and the hierarchical flag came out 0, this flag is forced to 1, so at
  // least one of the two is set.
  c.svc_extension_flag = layers && !c.iHierarchical_flag ? 1 : (layers ? pick(0, 1) : 0);
  c.temporallayer_num = layers ? pick(1, 3) : 1;
  c.iSmallPFrame_num = pick(1, 2);
  c.iDesktopShare = c.eRcType == 1 && pick(0, 2) == 0;
  // Cleared first so that a range from the old record does not carry over.
  c.iMinQP = c.iMaxQP = 0;
  if (pick(0, 3) == 0) {
    c.iMinQP = pick(0, 30);
    // Drawn from iMinQP upwards, so the range is never inverted but may be a single value.
    c.iMaxQP = pick(c.iMinQP, 51);
  }
  c.iQualityLevel = pick(0, 2);
  c.iFMEThresh = pick(0, 50);
  noise = pick(0, 3) == 0;
  // Replaces any range drawn above: noise at a QP of at most 4 leaves very large coefficients to
  // code.
  if (noise && pick(0, 1)) {
    c.iMinQP = 0;
    c.iMaxQP = pick(1, 4);
  }
  return c;
}

// Everything random comes from the one seeded generator, so two calls that differ only in
// cpu_flags encode the same input as long as the encoder answers alike. Results go out through run
// because the ASSERT macros need a void function.
void EncodeRun(unsigned seed, int threads, int long_terms, uint32_t cpu_flags, Run& run) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Harness h;
  IH264E_INIT_PARAM init = h.DefaultInit(320, 240);
  init.iThreadNum = threads;
  init.iShortTermRefFrmCnt = 4;
  init.iLongTermRefFrmCnt = long_terms;
  init.iLongTermRefFrmInterval = long_terms;
  init.bGetRecFrame = 1;
  ASSERT_EQ(h.CreateForCpu(init, cpu_flags), 0);
  // The picture order counts of the long-term pictures marked since the last IDR, from which later
  // references are chosen.
  std::vector<int> marked;
  IH264E_CTRL_PARAM c{};
  bool noise = false;
  for (int step = 0; step < 60; ++step) {
    if (step == 0 || pick(0, 5) == 0) {
      c = RandomControl(rng, threads, c, step == 0, noise);
      ASSERT_EQ(h.Control(c), 0) << "seed " << seed << " step " << step;
    }
    ovx_test::I420Picture pic = ovx_test::TestScene(c.iImgWidth, c.iImgHeight).Picture(step);
    if (noise) {
      for (auto* plane : {&pic.y, &pic.u, &pic.v})
        for (auto& b : *plane) b = static_cast<uint8_t>(rng());
    }
    // The caller's planes one byte off the 16-byte grid, rows iImgStride (and half of it) apart.
    const size_t cs = static_cast<size_t>(c.iImgStride / 2);
    std::vector<uint8_t> y(static_cast<size_t>(c.iImgStride) * c.iImgHeight + 1), u(cs * (c.iImgHeight / 2) + 1),
        v(u.size());
    for (int r = 0; r < c.iImgHeight; ++r) {
      std::memcpy(&y[1 + static_cast<size_t>(r) * c.iImgStride], &pic.y[static_cast<size_t>(r) * c.iImgWidth],
                  static_cast<size_t>(c.iImgWidth));
    }
    for (int r = 0; r < c.iImgHeight / 2; ++r) {
      const size_t from = static_cast<size_t>(r) * (c.iImgWidth / 2);
      std::memcpy(&u[1 + r * cs], &pic.u[from], static_cast<size_t>(c.iImgWidth / 2));
      std::memcpy(&v[1 + r * cs], &pic.v[from], static_cast<size_t>(c.iImgWidth / 2));
    }
    IH264E_INARGS in{};
    in.pucY = y.data() + 1;
    in.pucU = u.data() + 1;
    in.pucV = v.data() + 1;
    in.bForceIdr = pick(0, 15) == 0;
    in.bCurFrmMarkLTR = long_terms > 0 && pick(0, 4) == 0;
    // No number is drawn while nothing is marked, so the encoder's answers also steer the random
    // sequence.
    in.bRefBaseLTRF = !marked.empty() && pick(0, 4) == 0;
    in.iLTRFIdxArray[0] =
        in.bRefBaseLTRF ? marked[static_cast<size_t>(pick(0, static_cast<int>(marked.size()) - 1))] : -1;
    IH264E_OUTARGS out{};
    ASSERT_EQ(IKV264E_Encode(h.handle(), &in, &out), 0) << "seed " << seed << " step " << step;
    // An IDR picture drops all earlier references. The list is cleared before the new mark is
    // added, since the IDR picture may itself be marked.
    if (out.eFrmType == IKV264E_FRAME_IDR) marked.clear();
    if (out.bMarkedLTR) marked.push_back(out.iMarkedLtrPoc);
    Recon r{c.iImgWidth, c.iImgHeight, {}};
    for (int row = 0; row < r.h; ++row)
      r.yuv.insert(r.yuv.end(), out.pucRecY + row * out.iRecStrideY, out.pucRecY + row * out.iRecStrideY + r.w);
    // The encoder's chroma is interleaved, U in the even bytes and V in the odd ones; two passes
    // separate it into the planar order of Recon.
    for (int plane = 0; plane < 2; ++plane) {
      for (int row = 0; row < r.h / 2; ++row)
        for (int x = 0; x < r.w / 2; ++x) r.yuv.push_back(out.pucRecUV[row * out.iRecStrideUV + 2 * x + plane]);
    }
    run.recon.push_back(std::move(r));
  }
  run.bytes = h.delivered().bytes;
  run.unit_sizes = h.delivered().unit_sizes;
}

// Pictures are matched by count alone, so the decoder has to put them out in encoding order.
void DecodeAndCompare(unsigned seed, const Run& run) {
  IH264D_INIT_PARAM ip{};
  ip.iRsolutionInterval = 15;
  ip.MallocFxn = DecMalloc;
  ip.FreeFxn = DecFree;
  ip.LogFxn = DecLog;
  IKV264D_HANDLE d = nullptr;
  ASSERT_EQ(IKV264D_Create(&d, &ip), 0);
  size_t at = 0, pictures = 0;
  for (size_t k = 0; k < run.unit_sizes.size(); ++k) {
    std::vector<uint8_t> unit(run.bytes.begin() + static_cast<ptrdiff_t>(at),
                              run.bytes.begin() + static_cast<ptrdiff_t>(at + run.unit_sizes[k]));
    at += run.unit_sizes[k];
    IH264D_INARGS in{};
    in.pStream = unit.data();
    in.iStreamSize = static_cast<int32_t>(unit.size());
    in.bSingleNal = 1;
    IH264D_OUTARGS out{};
    const int32_t rc = IKV264D_Decode(d, &in, &out);
    // Only codes whose top four bits are all set count as faults; other nonzero codes pass. The
    // cast keeps the shift from extending the sign, which would give 0xFFFFFFFF instead of 0xF.
    ASSERT_FALSE(rc != 0 && (static_cast<uint32_t>(rc) >> 28) == 0xF)
        << "seed " << seed << " unit " << k << std::hex << " 0x" << rc;
    // A unit that yields no picture has nothing to compare.
    if (!out.bPicOut) continue;
    ASSERT_LT(pictures, run.recon.size());
    const Recon& r = run.recon[pictures++];
    int differ = 0;
    // Offsets of U and V in the packed picture: for 64x64, 4096 and 5120.
    const size_t cu = static_cast<size_t>(r.w) * r.h, cv = cu + cu / 4;
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) differ += out.pY[y * out.iStride + x] != r.yuv[static_cast<size_t>(y) * r.w + x];
    for (int y = 0; y < r.h / 2; ++y) {
      for (int x = 0; x < r.w / 2; ++x) {
        const size_t i = static_cast<size_t>(y) * (r.w / 2) + x;
        differ += out.pU[y * (out.iStride / 2) + x] != r.yuv[cu + i];
        differ += out.pV[y * (out.iStride / 2) + x] != r.yuv[cv + i];
      }
    }
    EXPECT_EQ(differ, 0) << "seed " << seed << " picture " << pictures - 1;
  }
  // Catches pictures that never came out. The decoder is not flushed, so the last one must appear
  // with the last unit.
  EXPECT_EQ(pictures, run.recon.size()) << "seed " << seed;
  IKV264D_Delete(d);
}

// Encodes the same seed with the best kernels and with the C ones. Only the first stream is
// decoded, as the second must equal it byte for byte.
void CheckSeed(unsigned seed, int threads, int long_terms) {
  Run best, c_only;
  EncodeRun(seed, threads, long_terms, ovx_h264e::CpuFlagsFrom(ovx_engine::DetectCpu()), best);
  EncodeRun(seed, threads, long_terms, 0, c_only);
  EXPECT_TRUE(best.bytes == c_only.bytes) << "seed " << seed << ": the C kernels give other bytes";
  // Also by the standard's rules, which the decoder here is lenient about in places.
  const StreamInfo strict = CheckStream(best.bytes);
  EXPECT_TRUE(strict.ok) << "seed " << seed << ": " << strict.error;
  DecodeAndCompare(seed, best);
}

// The long-term count cycles through 1, 2 and 0. With a single context RandomControl may also draw
// slice byte limits.
TEST(RandomControls, OneContextDecodesExactly) {
  for (unsigned seed = 1; seed <= 12; ++seed) CheckSeed(seed, 1, static_cast<int>(seed % 3));
}

// The two remainders vary threads from 2 to 4 and long-term pictures from 0 to 3: seed 103 runs 3
// threads with 3 long-term pictures.
TEST(RandomControls, SeveralContextsDecodeExactly) {
  for (unsigned seed = 100; seed <= 105; ++seed)
    CheckSeed(seed, 2 + static_cast<int>(seed % 3), static_cast<int>(seed % 4));
}

}  // namespace
}  // namespace ovx_h264e_test
