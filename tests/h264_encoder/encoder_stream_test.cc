// Streams of many configurations must parse strictly to the last bit, and the reconstruction must
// follow the source.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "h264_encoder/encoder_harness.h"
#include "h264_encoder/stream_checker.h"

namespace ovx_h264e_test {
namespace {

struct Config {
  const char* name;
  int width, height, frames;
  int profile = 66;
  bool dct8x8 = false;
  int refs = 1;
  int threads = 1;
  int mir = 0;
  int slice_bytes = 0;
  int kbps = 800;
  bool cabac = false;
};

class StreamTest : public ::testing::TestWithParam<Config> {};

TEST_P(StreamTest, ParsesToTheTrailingBitsAndTracksTheSource) {
  const Config& c = GetParam();
  Harness h;
  IH264E_INIT_PARAM init = h.DefaultInit(c.width, c.height);
  init.iRefNum = c.refs;
  init.iShortTermRefFrmCnt = c.refs;
  init.iThreadNum = c.threads;
  ASSERT_EQ(h.Create(init), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(c.width, c.height, c.kbps);
  ctrl.eProfile = c.profile;
  ctrl.bDct8x8 = c.dct8x8;
  ctrl.iMIR = c.mir;
  ctrl.iSliceBytes = c.slice_bytes;
  ctrl.bCabac = c.cabac;
  ASSERT_EQ(h.Control(ctrl), 0);
  ovx_test::TestScene scene(c.width, c.height);
  size_t delivered_before = 0;
  for (int i = 0; i < c.frames; ++i) {
    const ovx_test::I420Picture pic = scene.Picture(i);
    IH264E_OUTARGS out{};
    const size_t units_before = h.delivered().units.size();
    ASSERT_EQ(h.Encode(pic, &out), 0) << i;
    // Of the picture's slices only the one holding its last macroblock is the last part, and only the
    // first slice of each context is a first part.
    std::vector<int> last_parts, first_parts;
    int slices = 0;
    for (size_t k = units_before; k < h.delivered().units.size(); ++k) {
      const IH264E_NALU& u = h.delivered().units[k];
      if (u.eNalType != 1 && u.eNalType != 5) continue;
      if (u.bLastPart) last_parts.push_back(slices);
      if (u.bFirstPart) first_parts.push_back(slices);
      ++slices;
    }
    EXPECT_EQ(last_parts, std::vector<int>{slices - 1}) << i;
    if (c.threads == 1) {
      EXPECT_EQ(first_parts, std::vector<int>{0}) << i;
    }
    EXPECT_EQ(out.eFrmType, i == 0 ? IKV264E_FRAME_IDR : IKV264E_FRAME_P);
    EXPECT_EQ(out.uiFrameBytes, h.delivered().bytes.size() - delivered_before);
    delivered_before = h.delivered().bytes.size();
    EXPECT_GT(ovx_test::PlanePsnr(pic.y.data(), c.width, out.pucRecY, out.iRecStrideY, c.width, c.height), 28.0) << i;
  }
  const StreamInfo info = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.sps_count, 1);
  EXPECT_EQ(info.profile_idc, c.profile);
  EXPECT_EQ(info.mb_width, (c.width + 15) / 16);
  if (!c.cabac) {
    int mbs = 0;
    for (const SliceInfo& s : info.slices) mbs += s.mbs;
    EXPECT_EQ(mbs, c.frames * info.mb_width * info.mb_height);
    EXPECT_LE(info.max_level_prefix, 15);
    EXPECT_GT(info.p16x16 + info.skip, 0);
    if (c.dct8x8) {
      EXPECT_GT(info.transform_8x8, 0);
      EXPECT_GT(info.i8x8, 0);
    }
  }
  if (c.slice_bytes) {
    for (const SliceInfo& s : info.slices) EXPECT_LE(s.bytes, static_cast<size_t>(c.slice_bytes) + 4) << s.first_mb;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, StreamTest,
    ::testing::Values(Config{"baseline_qcif", 176, 144, 12}, Config{"main_two_refs", 176, 144, 10, 77, false, 2},
                      Config{"high_8x8", 176, 144, 8, 100, true}, Config{"tiny", 64, 64, 10},
                      Config{"threads3", 320, 240, 6, 66, false, 1, 3},
                      Config{"threads4", 320, 240, 5, 77, false, 2, 4},
                      Config{"intra_refresh", 176, 144, 12, 66, false, 1, 1, 3},
                      Config{"slices1000", 352, 288, 6, 66, false, 1, 1, 0, 1000, 1500},
                      Config{"odd_size", 1366, 768, 3, 66, false, 1, 2, 0, 0, 3000},
                      Config{"cabac_main", 176, 144, 10, 77, false, 2, 1, 0, 0, 800, true},
                      Config{"cabac_slices1000", 352, 288, 6, 77, false, 1, 1, 0, 1000, 1500, true},
                      Config{"cabac_threads", 320, 240, 5, 100, false, 1, 3, 2, 0, 800, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovx_h264e_test

namespace ovx_h264e_test {
namespace {

// Noise at QP 0 is the largest output the encoder can make: it must stay inside its buffers (slices are
// cut when the buffer runs low) and every level must fit the CAVLC escape of profiles 66 and 77.
TEST(StreamLimits, NoiseAtTheLowestQp) {
  for (int cabac = 0; cabac < 2; ++cabac) {
    Harness h;
    ASSERT_EQ(h.Create(h.DefaultInit(320, 240)), 0);
    IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(320, 240, 30000);
    ctrl.eProfile = 77;
    ctrl.bCabac = cabac;
    ctrl.iMinQP = 0;
    ctrl.iMaxQP = 1;  // both 0 would mean the encoder's own bounds
    ASSERT_EQ(h.Control(ctrl), 0);
    std::mt19937 rng(5);
    ovx_test::I420Picture pic;
    pic.width = 320;
    pic.height = 240;
    for (int i = 0; i < 3; ++i) {
      pic.y.resize(320 * 240);
      pic.u.resize(160 * 120);
      pic.v.resize(160 * 120);
      for (auto& v : pic.y) v = static_cast<uint8_t>(rng());
      for (auto& v : pic.u) v = static_cast<uint8_t>(rng());
      for (auto& v : pic.v) v = static_cast<uint8_t>(rng());
      IH264E_OUTARGS out{};
      ASSERT_EQ(h.Encode(pic, &out), 0);
      EXPECT_GT(ovx_test::PlanePsnr(pic.y.data(), 320, out.pucRecY, out.iRecStrideY, 320, 240), 45.0);
    }
    const StreamInfo info = CheckStream(h.delivered().bytes);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_LE(info.max_level_prefix, 15);
    for (const SliceInfo& s : info.slices) EXPECT_LE(s.qp, 1);
  }
}

// A smooth texture, so that a search that starts near the answer can walk to it.
ovx_test::I420Picture Texture(int width, int height, int dx, int dy) {
  ovx_test::I420Picture pic;
  pic.width = width;
  pic.height = height;
  pic.y.resize(static_cast<size_t>(width) * height);
  pic.u.assign(static_cast<size_t>(width / 2) * (height / 2), 128);
  pic.v.assign(static_cast<size_t>(width / 2) * (height / 2), 128);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double sx = x - dx, sy = y - dy;
      const double v = 128 + 55 * std::sin(sx * 0.17 + sy * 0.05) + 45 * std::sin(sy * 0.21 - sx * 0.07);
      pic.y[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v);
    }
  }
  return pic;
}

// A picture moved as a whole by several samples: the motion search finds the shift, so nearly every
// macroblock is predicted and the P picture costs a small part of the I picture.
TEST(MotionSearch, FindsAWholePictureShift) {
  for (const auto& [dx, dy] : {std::pair{5, -3}, std::pair{-12, 7}}) {
    Harness h;
    ASSERT_EQ(h.Create(h.DefaultInit(320, 240)), 0);
    IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(320, 240, 2000);
    ctrl.eRcType = 0;
    ASSERT_EQ(h.Control(ctrl), 0);
    IH264E_OUTARGS out{};
    ASSERT_EQ(h.Encode(Texture(320, 240, 0, 0), &out), 0);
    const size_t intra_bytes = h.delivered().bytes.size();
    ASSERT_EQ(h.Encode(Texture(320, 240, dx, dy), &out), 0);
    const size_t inter_bytes = h.delivered().bytes.size() - intra_bytes;
    const StreamInfo info = CheckStream(h.delivered().bytes);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_GT(info.p16x16 + info.skip, 300 * 85 / 100) << dx << "," << dy;
    EXPECT_LT(inter_bytes * 4, intra_bytes) << dx << "," << dy;
  }
}

// In skip mode every P macroblock is P skip, except those the intra refresh forces.
TEST(SkipMode, EveryInterMacroblockIsSkipped) {
  Harness h;
  ASSERT_EQ(h.Create(h.DefaultInit(320, 240)), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(320, 240, 800);
  ASSERT_EQ(h.Control(ctrl), 0);
  IH264E_OUTARGS out{};
  ASSERT_EQ(h.Encode(Texture(320, 240, 0, 0), &out), 0);
  ctrl.iSkipMode = 1;
  ASSERT_EQ(h.Control(ctrl), 0);
  for (int i = 1; i < 3; ++i) ASSERT_EQ(h.Encode(Texture(320, 240, 9 * i, 4 * i), &out), 0);
  const StreamInfo info = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.skip, 2 * 300);
  EXPECT_EQ(info.p16x16, 0);
}

// Intra refresh: every tenth macroblock from the picture's phase on is coded intra, the phase moving on
// by one per picture from 0 at the IDR picture. On a still picture nothing else is intra.
TEST(IntraRefresh, ForcedMacroblocksFollowThePhase) {
  constexpr int kWidth = 176, kHeight = 144, kMbs = 99, kPeriod = 10;
  Harness h;
  ASSERT_EQ(h.Create(h.DefaultInit(kWidth, kHeight)), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(kWidth, kHeight, 800);
  ctrl.iMIR = kPeriod;
  ASSERT_EQ(h.Control(ctrl), 0);
  const ovx_test::I420Picture still = Texture(kWidth, kHeight, 0, 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(h.Encode(still, nullptr), 0);
  const StreamInfo info = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
  std::vector<std::vector<int>> intra_by_picture;
  for (const SliceInfo& slice : info.slices) {
    if (slice.first_mb == 0) intra_by_picture.emplace_back();
    intra_by_picture.back().insert(intra_by_picture.back().end(), slice.intra_mbs.begin(), slice.intra_mbs.end());
  }
  ASSERT_EQ(intra_by_picture.size(), 4u);
  for (int p = 1; p < 4; ++p) {
    std::vector<int> expected;
    for (int addr = p - 1; addr < kMbs; addr += kPeriod) expected.push_back(addr);
    EXPECT_EQ(intra_by_picture[static_cast<size_t>(p)], expected) << "P picture " << p;
  }
}

// A picture has at most 1024 slices: when a tight size limit would cut more, the last one takes the rest.
TEST(SliceLimit, APictureHasAtMost1024Slices) {
  Harness h;
  IH264E_INIT_PARAM init = h.DefaultInit(1280, 720);
  ASSERT_EQ(h.Create(init), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(1280, 720, 20000);
  ctrl.iSliceBytes = 100;
  ctrl.iMinQP = ctrl.iMaxQP = 12;
  ASSERT_EQ(h.Control(ctrl), 0);
  ovx_test::I420Picture noise = ovx_test::TestScene(1280, 720).Picture(0);
  std::mt19937 rng(3);
  for (auto& v : noise.y) v = static_cast<uint8_t>(rng());
  ASSERT_EQ(h.Encode(noise, nullptr), 0);
  const StreamInfo info = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
  ASSERT_EQ(info.slices.size(), 1024u);
  int mbs = 0;
  for (const SliceInfo& s : info.slices) mbs += s.mbs;
  EXPECT_EQ(mbs, 80 * 45);
  EXPECT_GT(info.slices.back().mbs, 1000);
}

// Screen content: a picture that comes out far above the rate (after still pictures) is coded once
// more at a coarser QP, with one prefix unit per slice; a slice size limit turns the second pass off.
TEST(ScreenShare, OversizedPictureIsCodedAgainAtACoarserQp) {
  struct Run {
    int qp = 0;
    uint32_t bytes = 0;
    StreamInfo info;
  };
  auto run = [](int slice_bytes) {
    Run r;
    Harness h;
    EXPECT_EQ(h.Create(h.DefaultInit(640, 480)), 0);
    IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(640, 480, 300);
    ctrl.eRcType = 1;
    ctrl.iDesktopShare = 1;
    ctrl.svc_extension_flag = 1;
    ctrl.temporallayer_num = 1;  // prefix units without layers
    ctrl.iSmallPFrame_num = 1;
    ctrl.iMinQP = 20;  // a given range, which the content does not move
    ctrl.iMaxQP = 45;
    ctrl.iSliceBytes = slice_bytes;
    EXPECT_EQ(h.Control(ctrl), 0);
    const ovx_test::I420Picture still = ovx_test::TestScene(640, 480).Picture(0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(h.Encode(still, nullptr), 0);
    ovx_test::I420Picture noise = still;
    std::mt19937 rng(9);
    // Noise in the chroma planes only: the luma analysis sees a still picture and keeps the QP low.
    for (auto& v : noise.u) v = static_cast<uint8_t>(rng());
    for (auto& v : noise.v) v = static_cast<uint8_t>(rng());
    IH264E_OUTARGS out{};
    EXPECT_EQ(h.Encode(noise, &out), 0);
    r.bytes = out.uiFrameBytes;
    r.info = CheckStream(h.delivered().bytes);
    if (!r.info.slices.empty()) r.qp = r.info.slices.back().qp;
    int prefixes = 0;
    for (const IH264E_NALU& u : h.delivered().units) prefixes += u.eNalType == 14;
    EXPECT_EQ(prefixes, static_cast<int>(r.info.slices.size()));
    return r;
  };
  const Run once = run(1000000), again = run(0);
  ASSERT_TRUE(once.info.ok) << once.info.error;
  ASSERT_TRUE(again.info.ok) << again.info.error;
  EXPECT_GT(once.bytes * 8, 330000u) << "the picture must exceed the limit for the case to mean anything";
  EXPECT_GT(again.qp, once.qp);
  EXPECT_LT(again.bytes, once.bytes);
}

// A band that the QP bounds keep from going coarser is kept as it was coded, and so is its share of the
// rate control's accounting: the stream is the one of an encoder that may not code again (a slice size
// limit turns that off).
TEST(ScreenShare, PictureAtTheQpMaximumKeepsItsAccounting) {
  auto run = [](int slice_bytes) {
    Harness h;
    EXPECT_EQ(h.Create(h.DefaultInit(640, 480)), 0);
    IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(640, 480, 1000);
    ctrl.eRcType = 1;
    ctrl.iDesktopShare = 1;
    ctrl.iMinQP = 10;
    ctrl.iMaxQP = 33;  // the noise comes out at the maximum, far above the rate
    ctrl.iSliceBytes = slice_bytes;
    EXPECT_EQ(h.Control(ctrl), 0);
    const ovx_test::TestScene scene(640, 480);
    ovx_test::I420Picture noise = scene.Picture(0);
    std::mt19937 rng(5);
    for (auto* plane : {&noise.y, &noise.u, &noise.v})
      for (auto& v : *plane) v = static_cast<uint8_t>(rng());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h.Encode(scene.Picture(0), nullptr), 0);
    IH264E_OUTARGS out{};
    EXPECT_EQ(h.Encode(noise, &out), 0);
    EXPECT_GT(out.uiFrameBytes * 8, 1100000u) << "the picture must exceed the limit for the case to mean anything";
    for (int i = 0; i < 25; ++i) EXPECT_EQ(h.Encode(scene.Picture(i % 2), nullptr), 0);
    return h.delivered().bytes;
  };
  EXPECT_EQ(run(0), run(1000000));
}

}  // namespace
}  // namespace ovx_h264e_test
