// Rate control over seconds of the test scene, and the temporal layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "h264_encoder/encoder_harness.h"
#include "h264_encoder/stream_checker.h"

namespace ovx_h264e_test {
namespace {

// Every picture after an IDR picture carries the number after that of the last reference picture before
// it, reference or not: a frame never repeats it, and there are no gaps, also without the non-reference
// pictures.
void ExpectFrameNumsByTheRule(const StreamInfo& info) {
  int prev_ref = 0;
  const int wrap = 1 << info.log2_max_frame_num;
  int pictures = 0;
  for (size_t i = 0; i < info.slices.size(); ++i) {
    const SliceInfo& s = info.slices[i];
    if (s.first_mb != 0) continue;  // one check per picture
    ++pictures;
    if (s.nal_type == 5) {
      EXPECT_EQ(s.frame_num, 0);
      prev_ref = 0;
      continue;
    }
    EXPECT_EQ(s.frame_num, (prev_ref + 1) % wrap) << "slice " << i;
    if (s.nal_ref_idc) prev_ref = s.frame_num;
  }
  EXPECT_GT(pictures, 0);
}

struct RateCase {
  int rc_type;
  bool control_each_picture;
  int width, height;  // large enough that the QP stays off the mode's bounds at the rate
  int qp_floor;       // the mode's lowest QP at this size
  int threads = 1;    // slice threads, each band with its share of the picture's bits
};

class RateTest : public ::testing::TestWithParam<RateCase> {};

// After the first second (the model learns from an IDR picture capped at the peak size) the rate stays
// near the target, with and without a Control call before every picture, and no Control causes an IDR.
TEST_P(RateTest, LandsNearTheTarget) {
  const RateCase rc = GetParam();
  constexpr int kFrames = 120, kSettled = 30, kKbps = 1000;
  Harness h;
  IH264E_INIT_PARAM init = h.DefaultInit(rc.width, rc.height);
  init.iThreadNum = rc.threads;
  ASSERT_EQ(h.Create(init), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(rc.width, rc.height, kKbps);
  ctrl.eRcType = rc.rc_type;
  ASSERT_EQ(h.Control(ctrl), 0);
  ovx_test::TestScene scene(rc.width, rc.height);
  ovx_test::I420Picture pic;
  int64_t settled_bytes = 0;
  for (int i = 0; i < kFrames; ++i) {
    if (rc.control_each_picture) {
      ASSERT_EQ(h.Control(ctrl), 0);
    }
    scene.Render(i, pic);
    IH264E_OUTARGS out{};
    ASSERT_EQ(h.Encode(pic, &out), 0);
    if (i >= kSettled) settled_bytes += out.uiFrameBytes;
  }
  const double kbps = settled_bytes * 8.0 / ((kFrames - kSettled) / 30.0) / 1000.0;
  EXPECT_NEAR(kbps, kKbps, kKbps * 0.15);
  const StreamInfo info = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.sps_count, 1) << "Control calls that keep the set-up cause no IDR picture";
  // The slice QPs of the settled pictures (a band of each thread is a slice of its own).
  std::vector<int> qps;
  int picture = -1;
  for (const SliceInfo& s : info.slices) {
    if (s.first_mb == 0) ++picture;
    if (picture >= kSettled) qps.push_back(s.qp);
  }
  std::sort(qps.begin(), qps.end());
  ASSERT_FALSE(qps.empty());
  EXPECT_GT(qps[qps.size() / 2], rc.qp_floor) << "the QP must be off its bounds for the figure to mean anything";
  EXPECT_LT(qps.back(), 45);
  ExpectFrameNumsByTheRule(info);
}

INSTANTIATE_TEST_SUITE_P(Modes, RateTest,
                         ::testing::Values(RateCase{0, true, 960, 540, 13}, RateCase{1, true, 1280, 720, 26},
                                           RateCase{2, true, 960, 540, 24}, RateCase{2, false, 960, 540, 24},
                                           RateCase{0, true, 960, 540, 13, 4}, RateCase{2, true, 960, 540, 24, 4},
                                           RateCase{2, false, 1280, 720, 24, 2}, RateCase{2, true, 1280, 720, 24, 4}));

// The engine sets its control record before every picture. A record whose rates are those in force is
// no rate change: the window of recent sizes (the window mode's budget, the VBR peak window) goes on, and
// the stream is the one coded with a single Control call. Each case forces a key frame in the middle, whose
// size the window must remember, and has a peak rate at the bit rate, so that the peak window bounds.
TEST(RateControlCalls, ARecordWithTheRatesInForceKeepsTheStream) {
  constexpr int kFrames = 60, kWidth = 640, kHeight = 360;
  for (const int rc_type : {0, 1}) {
    std::vector<uint8_t> streams[2];
    for (int each = 0; each < 2; ++each) {
      Harness h;
      ASSERT_EQ(h.Create(h.DefaultInit(kWidth, kHeight)), 0);
      IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(kWidth, kHeight, 300);
      ctrl.eRcType = rc_type;
      ctrl.iMaxBitRate = ctrl.iBitRate;
      ctrl.fFrameRate = 15.0f;
      ASSERT_EQ(h.Control(ctrl), 0);
      ovx_test::TestScene scene(kWidth, kHeight);
      ovx_test::I420Picture pic;
      for (int i = 0; i < kFrames; ++i) {
        if (each == 1) {
          ASSERT_EQ(h.Control(ctrl), 0);
        }
        scene.Render(i, pic);
        IH264E_OUTARGS out{};
        ASSERT_EQ(h.Encode(pic, &out, i == 30), 0);
      }
      streams[each] = h.delivered().bytes;
    }
    EXPECT_EQ(streams[0].size(), streams[1].size()) << "eRcType " << rc_type;
    EXPECT_TRUE(streams[0] == streams[1]) << "eRcType " << rc_type;
  }
}

// A key frame asked for after loss, right after the target was cut: the clipping holds it to a few
// pictures' budget at a coarse QP, and the P pictures after it start from its quantiser. Were they to start
// from the finer one of the P pictures before it, the first of them would recode the whole picture finer,
// larger than the key frame itself.
TEST(RateControlKeyFrames, ThePicturesAfterAKeyFrameAskedForMidStreamStayNearTheirBudget) {
  constexpr int kWidth = 640, kHeight = 360, kCut = 45;
  for (const int rc_type : {1, 2}) {
    Harness h;
    ASSERT_EQ(h.Create(h.DefaultInit(kWidth, kHeight)), 0);
    IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(kWidth, kHeight, 600);
    ctrl.eRcType = rc_type;
    ctrl.fFrameRate = 15.0f;
    ASSERT_EQ(h.Control(ctrl), 0);
    ovx_test::TestScene scene(kWidth, kHeight);
    ovx_test::I420Picture pic;
    std::vector<uint32_t> bytes;
    for (int i = 0; i < kCut + 15; ++i) {
      if (i == kCut) {
        ctrl.iBitRate = 150;
        ctrl.iMaxBitRate = 300;
      }
      ASSERT_EQ(h.Control(ctrl), 0);
      scene.Render(i, pic);
      IH264E_OUTARGS out{};
      ASSERT_EQ(h.Encode(pic, &out, i == kCut + 1), 0);
      bytes.push_back(out.uiFrameBytes);
    }
    const double budget = 150 * 1000 / 8 / 15.0;
    for (int i = kCut + 2; i < kCut + 15; ++i) {
      EXPECT_LT(bytes[i], bytes[kCut + 1]) << "eRcType " << rc_type << " picture " << i;
      EXPECT_LT(bytes[i], 3 * budget) << "eRcType " << rc_type << " picture " << i;
    }
  }
}

// A key frame over its size limit (the peak ratio 1.5 times the budget): its rows climb toward QP max + 18 while
// its macroblocks are coded at QP max. Had the models learnt that row QP, the P pictures after it would be
// predicted far larger than they come out and held under their budget (the buffer mode coded 80% of its target
// over these two seconds).
TEST(RateControlKeyFrames, PicturesAfterAKeyFrameOverItsLimitComeNearTheirBudget) {
  constexpr int kWidth = 1280, kHeight = 720, kFrames = 60, kKbps = 600;
  Harness h;
  ASSERT_EQ(h.Create(h.DefaultInit(kWidth, kHeight)), 0);
  ASSERT_EQ(h.Control(Harness::DefaultControl(kWidth, kHeight, kKbps)), 0);
  ovx_test::TestScene scene(kWidth, kHeight);
  ovx_test::I420Picture pic;
  double kbit = 0, key_kbit = 0;
  for (int i = 0; i < kFrames; ++i) {
    scene.Render(i, pic);
    IH264E_OUTARGS out{};
    ASSERT_EQ(h.Encode(pic, &out), 0);
    kbit += out.uiFrameBytes * 8.0 / 1000;
    if (i == 0) key_kbit = out.uiFrameBytes * 8.0 / 1000;
  }
  const double budget_kbit = kKbps / 30.0;
  ASSERT_GT(key_kbit, 1.5 * budget_kbit) << "the key frame must pass its size limit for the case to mean anything";
  EXPECT_GT(kbit / (kFrames / 30.0), 0.85 * kKbps);
}

// A cut target takes effect at the next picture: the bits wanted so far are rescaled to the new rate, so
// that the second after the cut does not go on near the old rate while a decayed sum catches up.
TEST(RateControlCuts, TheSecondAfterACutFollowsTheNewTarget) {
  constexpr int kWidth = 1280, kHeight = 720, kCut = 45, kFps = 15;
  Harness h;
  ASSERT_EQ(h.Create(h.DefaultInit(kWidth, kHeight)), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(kWidth, kHeight, 1000);
  ctrl.eRcType = 1;
  ctrl.fFrameRate = kFps;
  ASSERT_EQ(h.Control(ctrl), 0);
  ovx_test::TestScene scene(kWidth, kHeight);
  ovx_test::I420Picture pic;
  double after = 0;
  for (int i = 0; i < kCut + kFps; ++i) {
    if (i == kCut) ctrl.iBitRate = 400;
    ASSERT_EQ(h.Control(ctrl), 0);
    scene.Render(i, pic);
    IH264E_OUTARGS out{};
    ASSERT_EQ(h.Encode(pic, &out), 0);
    if (i >= kCut) after += out.uiFrameBytes * 8.0 / 1000;
  }
  EXPECT_LT(after, 400 * 1.25) << "kbit in the second after the cut";
}

TEST(RateQuality, PsnrRisesWithTheRate) {
  double psnr[2] = {};
  const int rates[2] = {300, 1500};
  for (int k = 0; k < 2; ++k) {
    Harness h;
    ASSERT_EQ(h.Create(h.DefaultInit(352, 288)), 0);
    ASSERT_EQ(h.Control(Harness::DefaultControl(352, 288, rates[k])), 0);
    ovx_test::TestScene scene(352, 288);
    for (int i = 0; i < 30; ++i) {
      const ovx_test::I420Picture pic = scene.Picture(i);
      IH264E_OUTARGS out{};
      ASSERT_EQ(h.Encode(pic, &out), 0);
      if (i >= 15) {
        psnr[k] += ovx_test::PlanePsnr(pic.y.data(), 352, out.pucRecY, out.iRecStrideY, 352, 288) / 15;
      }
    }
  }
  EXPECT_GT(psnr[1], psnr[0] + 2.0);
}

TEST(TemporalLayers, ThreeLayersAndTheStreamWithoutTheTopOne) {
  Harness h;
  IH264E_INIT_PARAM init = h.DefaultInit(176, 144);
  init.iShortTermRefFrmCnt = 2;
  ASSERT_EQ(h.Create(init), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(176, 144, 300);
  ctrl.svc_extension_flag = 1;
  ctrl.temporallayer_num = 3;
  ctrl.iSmallPFrame_num = 1;
  ASSERT_EQ(h.Control(ctrl), 0);
  ovx_test::TestScene scene(176, 144);
  for (int i = 0; i < 13; ++i) ASSERT_EQ(h.Encode(scene.Picture(i), nullptr, i == 9), 0);
  const StreamInfo info = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
  ASSERT_EQ(info.slices.size(), 13u);
  // The pattern restarts at the forced IDR picture 9.
  const int ref_idc[13] = {2, 0, 1, 0, 2, 0, 1, 0, 2, 2, 0, 1, 0};
  const int tid[13] = {0, 2, 1, 2, 0, 2, 1, 2, 0, 0, 2, 1, 2};
  const int frame_num[13] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 0, 1, 1, 2};
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(info.slices[i].nal_ref_idc, ref_idc[i]) << i;
    EXPECT_EQ(info.slices[i].temporal_id, tid[i]) << i;
    EXPECT_EQ(info.slices[i].frame_num, frame_num[i]) << i;
  }
  ExpectFrameNumsByTheRule(info);
  // Drop every unit of temporal layer 2 (the prefix unit and its slice).
  const Delivered& d = h.delivered();
  std::vector<uint8_t> base;
  size_t offset = 0;
  bool drop = false;
  for (size_t i = 0; i < d.units.size(); ++i) {
    const IH264E_NALU& u = d.units[i];
    if (u.eNalType == 14) drop = (d.bytes[offset + (d.bytes[offset + 2] == 1 ? 3 : 4) + 3] >> 5) == 2;
    if (!drop) base.insert(base.end(), d.bytes.begin() + offset, d.bytes.begin() + offset + d.unit_sizes[i]);
    offset += d.unit_sizes[i];
  }
  const StreamInfo reduced = CheckStream(base);
  ASSERT_TRUE(reduced.ok) << reduced.error;
  EXPECT_EQ(reduced.slices.size(), 7u);
  ExpectFrameNumsByTheRule(reduced);
}

struct LayerCase {
  const char* name;
  int layers, small_p, threads, profile;
  bool cabac;
};

class LayeredFrameNums : public ::testing::TestWithParam<LayerCase> {};

// Past the wrap of frame_num (16 with one reference): two layers with one or two non-reference pictures
// in a row, three layers, in bands and with CABAC.
TEST_P(LayeredFrameNums, FollowTheRuleAcrossTheWrap) {
  const LayerCase lc = GetParam();
  Harness h;
  IH264E_INIT_PARAM init = h.DefaultInit(176, 144);
  init.iShortTermRefFrmCnt = lc.layers == 3 ? 2 : 1;
  init.iThreadNum = lc.threads;
  ASSERT_EQ(h.Create(init), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(176, 144, 300);
  ctrl.eProfile = lc.profile;
  ctrl.bCabac = lc.cabac;
  ctrl.svc_extension_flag = 1;
  ctrl.temporallayer_num = lc.layers;
  ctrl.iSmallPFrame_num = lc.small_p;
  ASSERT_EQ(h.Control(ctrl), 0);
  ovx_test::TestScene scene(176, 144);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(h.Encode(scene.Picture(i), nullptr), 0);
  const StreamInfo info = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
  ASSERT_EQ(info.log2_max_frame_num, 4);
  int non_reference = 0;
  for (const SliceInfo& s : info.slices) non_reference += s.nal_ref_idc == 0;
  EXPECT_GT(non_reference, 0);
  ExpectFrameNumsByTheRule(info);
}

INSTANTIATE_TEST_SUITE_P(Patterns, LayeredFrameNums,
                         ::testing::Values(LayerCase{"two", 2, 1, 1, 66, false},
                                           LayerCase{"two_with_two_on_top", 2, 2, 1, 66, false},
                                           LayerCase{"three", 3, 1, 1, 66, false},
                                           LayerCase{"two_cabac_threads4", 2, 1, 4, 100, true},
                                           LayerCase{"three_cabac_threads4", 3, 1, 4, 100, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovx_h264e_test
