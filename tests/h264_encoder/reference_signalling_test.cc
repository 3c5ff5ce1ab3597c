// Reference signalling as a strict decoder reads it: long-term marking within MaxLongTermFrameIdx, reference
// frames within the level's picture buffer at every size, the flags of IDR pictures, and an SPS that
// changes only with a new sequence. The stream checker keeps the decoder's reference frames and refuses
// every step H.264 does not allow.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "h264_encoder/encoder_harness.h"
#include "h264_encoder/nal/parameter_sets.h"
#include "h264_encoder/stream_checker.h"

namespace ovx_h264e_test {
namespace {

// The picture starts (first slices) of a stream, one per encoded picture.
std::vector<SliceInfo> PictureStarts(const StreamInfo& info) {
  std::vector<SliceInfo> out;
  for (const SliceInfo& s : info.slices)
    if (s.first_mb == 0) out.push_back(s);
  return out;
}

bool Has(const std::vector<int>& ops, int op) {
  for (int o : ops)
    if (o == op) return true;
  return false;
}

struct LongTermCase {
  int long_term, layers, threads;
};

std::string Name(const LongTermCase& c) {
  return "lt" + std::to_string(c.long_term) + "_layers" + std::to_string(c.layers) + "_threads" +
         std::to_string(c.threads);
}

class LongTermMarking : public ::testing::TestWithParam<LongTermCase> {};

// Marks every third picture and asks for a long-term picture every fourth, across a forced IDR picture
// that starts the indices again: every index a picture is given lies within MaxLongTermFrameIdx, every
// requested reference is a long-term picture in the decoder's list, and the layers' sub-streams hold too.
TEST_P(LongTermMarking, IndicesStayWithinMaxLongTermFrameIdx) {
  const LongTermCase& c = GetParam();
  constexpr int kWidth = 128, kHeight = 96, kPictures = 40, kForcedIdr = 22;
  Harness h;
  IH264E_INIT_PARAM init = h.DefaultInit(kWidth, kHeight);
  init.iShortTermRefFrmCnt = c.layers == 3 ? 2 : 1;
  init.iLongTermRefFrmCnt = c.long_term;
  init.iLongTermRefFrmInterval = 10;
  init.iThreadNum = c.threads;
  ASSERT_EQ(h.Create(init), 0);
  IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(kWidth, kHeight, 300);
  if (c.layers > 1) {
    ctrl.svc_extension_flag = 1;
    ctrl.temporallayer_num = c.layers;
    ctrl.iSmallPFrame_num = 1;
  }
  ASSERT_EQ(h.Control(ctrl), 0);
  ovx_test::TestScene scene(kWidth, kHeight);
  std::vector<int> marked_pocs;
  std::vector<IH264E_OUTARGS> outs;
  for (int i = 0; i < kPictures; ++i) {
    const ovx_test::I420Picture pic = scene.Picture(i);
    IH264E_INARGS in{};
    in.pucY = pic.y.data();
    in.pucU = pic.u.data();
    in.pucV = pic.v.data();
    in.bForceIdr = i == kForcedIdr ? 1 : 0;
    in.bCurFrmMarkLTR = i % 3 == 1 ? 1 : 0;
    // The picture marked two marks ago, which with two or more slots is still held.
    const bool use = i % 4 == 3 && marked_pocs.size() >= 2;
    in.bRefBaseLTRF = use ? 1 : 0;
    in.iLTRFIdxArray[0] = use ? marked_pocs[marked_pocs.size() - 2] : -1;
    IH264E_OUTARGS out{};
    ASSERT_EQ(IKV264E_Encode(h.handle(), &in, &out), 0) << i;
    if (out.eFrmType == IKV264E_FRAME_IDR) marked_pocs.clear();
    if (out.bMarkedLTR) marked_pocs.push_back(out.iMarkedLtrPoc);
    outs.push_back(out);
  }
  const StreamInfo info = CheckStream(h.delivered().bytes);
  ASSERT_TRUE(info.ok) << info.error;
  // Raised to the count where more than the IDR picture's index is used.
  EXPECT_EQ(info.max_long_term_frame_idx, c.long_term - 1);
  const std::vector<SliceInfo> pictures = PictureStarts(info);
  ASSERT_EQ(pictures.size(), outs.size());
  int marked = 0, used = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const SliceInfo& p = pictures[i];
    if (p.nal_type == 5) {
      EXPECT_EQ(p.no_output_of_prior_pics, 0) << i;
      EXPECT_EQ(p.long_term_reference, 1) << i;
    } else {
      EXPECT_EQ(Has(p.mmco, 6), outs[i].bMarkedLTR != 0) << i;
    }
    marked += outs[i].bMarkedLTR;
    if (outs[i].bUsedLTR) {
      ++used;
      ASSERT_FALSE(p.ref_long_term.empty()) << i;
      EXPECT_TRUE(p.ref_long_term[0]) << i;
    }
  }
  EXPECT_GT(marked, c.long_term > 1 ? 6 : 1);
  EXPECT_GT(used, 1);
  for (int tid = 0; tid + 1 < c.layers; ++tid) {
    const StreamInfo sub = CheckStream(TemporalSubStream(h.delivered().bytes, tid));
    EXPECT_TRUE(sub.ok) << "temporal_id up to " << tid << ": " << sub.error;
  }
}

std::vector<LongTermCase> LongTermCases() {
  std::vector<LongTermCase> cases;
  for (int long_term : {1, 2, 14})
    for (int layers : {1, 2, 3})
      for (int threads : {1, 4}) cases.push_back({long_term, layers, threads});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, LongTermMarking, ::testing::ValuesIn(LongTermCases()),
                         [](const auto& info) { return Name(info.param); });

// The SPS of every picture size the engine's H.264 encoding admits, written as the encoder writes it and
// read by the checker: max_num_ref_frames and max_dec_frame_buffering within level 5.1's picture buffer,
// and no reference given up where the buffer holds them all.
TEST(SequenceParameters, ReferenceFramesFitTheLevelAtEverySize) {
  struct Refs {
    int short_term, long_term;
  };
  const Refs refs[] = {{1, 0}, {2, 0}, {13, 0}, {16, 0}, {1, 14}, {2, 14}, {8, 8}, {4, 1}, {15, 1}};
  auto enc = std::make_unique<ovx_h264e::Encoder>();
  enc->ctrl = Harness::DefaultControl(64, 64, 300);
  int checked = 0, failures = 0;
  for (const Refs& r : refs) {
    enc->init.iShortTermRefFrmCnt = r.short_term;
    enc->init.iLongTermRefFrmCnt = r.long_term;
    for (int width = 64; width <= 3840; width += 16) {
      for (int height = 64; height <= 2176; height += 16) {
        enc->ctrl.iImgWidth = width;
        enc->ctrl.iImgHeight = height;
        ovx_h264e::InitSps(*enc);
        uint8_t rbsp[64];
        ovx_h264e::BitWriter bw;
        bw.Reset(rbsp, sizeof rbsp);
        ovx_h264e::WriteSps(bw, enc->sps);
        uint8_t unit[80];
        const size_t bytes = ovx_h264e::NalEndToBuffer(unit, sizeof unit, true, 3, 7, bw.start(), bw.bytes());
        const StreamInfo info = CheckStream(std::span<const uint8_t>(unit, bytes));
        const int dpb = MaxDpbFrames(51, (width + 15) / 16, (height + 15) / 16);
        const bool ok = info.ok && info.level_idc == 51 &&
                        info.max_num_ref_frames == std::min(r.short_term + r.long_term, dpb) &&
                        info.max_dec_frame_buffering == std::min(info.max_num_ref_frames + 1, dpb);
        ++checked;
        if (!ok && ++failures <= 5) {
          ADD_FAILURE() << width << "x" << height << " short " << r.short_term << " long " << r.long_term << ": "
                        << (info.ok ? "max_num_ref_frames " + std::to_string(info.max_num_ref_frames) +
                                          " max_dec_frame_buffering " + std::to_string(info.max_dec_frame_buffering)
                                    : info.error);
        }
      }
    }
  }
  EXPECT_EQ(failures, 0) << "of " << checked;
}

// Large pictures through the encoder with every picture marked, so that every long-term slot in use is
// filled and reused: the SPS and the marking agree with the level's picture buffer (11, 8 and 12 frames).
TEST(SequenceParameters, LargePicturesMarkWithinTheLevelsBuffer) {
  struct Case {
    int width, height, short_term, long_term, threads, dpb;
  } cases[] = {
      {2560, 1440, 1, 14, 1, 12},
      {1920, 2880, 2, 7, 4, 8},
      {2560, 1440, 13, 0, 2, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Harness h;
    IH264E_INIT_PARAM init = h.DefaultInit(c.width, c.height);
    init.iShortTermRefFrmCnt = c.short_term;
    init.iLongTermRefFrmCnt = c.long_term;
    init.iLongTermRefFrmInterval = c.long_term ? 10 : 0;
    init.iThreadNum = c.threads;
    ASSERT_EQ(h.Create(init), 0);
    ASSERT_EQ(h.Control(Harness::DefaultControl(c.width, c.height, 8000)), 0);
    ovx_test::TestScene scene(c.width, c.height);
    const int pictures = c.long_term ? c.dpb + 2 : c.short_term + 2;
    for (int i = 0; i < pictures; ++i) {
      const ovx_test::I420Picture pic = scene.Picture(i);
      IH264E_INARGS in{};
      in.pucY = pic.y.data();
      in.pucU = pic.u.data();
      in.pucV = pic.v.data();
      in.bCurFrmMarkLTR = c.long_term ? 1 : 0;
      in.iLTRFIdxArray[0] = -1;
      IH264E_OUTARGS out{};
      ASSERT_EQ(IKV264E_Encode(h.handle(), &in, &out), 0) << i;
    }
    const StreamInfo info = CheckStream(h.delivered().bytes);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.max_dpb_frames, c.dpb);
    EXPECT_EQ(info.max_num_ref_frames, c.dpb);
    EXPECT_EQ(info.max_dec_frame_buffering, c.dpb);
    EXPECT_EQ(info.max_long_term_frame_idx, c.long_term ? c.dpb - c.short_term - 1 : -1);
  }
}

// Layers switched on or off by a control record alone: the SPS says whether frame_num may skip, so the
// change starts a new sequence with its SPS, and the base layer's sub-stream stays decodable.
TEST(SequenceParameters, LayerSwitchSendsItsSps) {
  for (const int layers_after : {3, 1}) {
    SCOPED_TRACE(layers_after);
    Harness h;
    IH264E_INIT_PARAM init = h.DefaultInit(176, 144);
    init.iShortTermRefFrmCnt = 2;
    ASSERT_EQ(h.Create(init), 0);
    IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(176, 144, 300);
    auto set_layers = [&](int layers) {
      ctrl.svc_extension_flag = layers > 1 ? 1 : 0;
      ctrl.temporallayer_num = layers;
      ctrl.iSmallPFrame_num = 1;
    };
    set_layers(layers_after == 3 ? 1 : 3);
    ASSERT_EQ(h.Control(ctrl), 0);
    ovx_test::TestScene scene(176, 144);
    std::vector<int> types;
    for (int i = 0; i < 20; ++i) {
      if (i == 7) {
        set_layers(layers_after);
        ASSERT_EQ(h.Control(ctrl), 0);
      }
      IH264E_OUTARGS out{};
      ASSERT_EQ(h.Encode(scene.Picture(i), &out), 0) << i;
      types.push_back(out.eFrmType);
    }
    EXPECT_EQ(types[7], IKV264E_FRAME_IDR);
    EXPECT_EQ(types[8], IKV264E_FRAME_P);
    const StreamInfo info = CheckStream(h.delivered().bytes);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.sps_count, 2);
    EXPECT_EQ(info.gaps_allowed, layers_after > 1);
    const StreamInfo base = CheckStream(TemporalSubStream(h.delivered().bytes, 0));
    EXPECT_TRUE(base.ok) << base.error;
  }
}

// A layer pattern changed within the sequence (the SPS stays): the new pattern starts again at its base
// layer, whose pictures may not predict from the upper-layer picture that the old pattern coded last, so
// that every sub-stream of fewer layers keeps its references.
TEST(SequenceParameters, LayerChangeWithinTheSequenceKeepsSubStreams) {
  struct Case {
    int layers_before, small_before, layers_after, small_after, at;
  } cases[] = {
      {3, 1, 2, 2, 4},  // the old pattern's layer-1 picture is the newest reference
      {3, 1, 1, 1, 4},  // down to one layer, still with prefix units
      {3, 1, 3, 2, 5},  // the same layers, restarted where two back is the layer-1 picture
      {2, 1, 3, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.layers_before) + " to " + std::to_string(c.layers_after) + " at " +
                 std::to_string(c.at));
    Harness h;
    IH264E_INIT_PARAM init = h.DefaultInit(176, 144);
    init.iShortTermRefFrmCnt = 2;
    ASSERT_EQ(h.Create(init), 0);
    IH264E_CTRL_PARAM ctrl = Harness::DefaultControl(176, 144, 300);
    ctrl.svc_extension_flag = 1;
    ctrl.temporallayer_num = c.layers_before;
    ctrl.iSmallPFrame_num = c.small_before;
    ASSERT_EQ(h.Control(ctrl), 0);
    ovx_test::TestScene scene(176, 144);
    for (int i = 0; i < 16; ++i) {
      if (i == c.at) {
        ctrl.temporallayer_num = c.layers_after;
        ctrl.iSmallPFrame_num = c.small_after;
        ASSERT_EQ(h.Control(ctrl), 0);
      }
      IH264E_OUTARGS out{};
      ASSERT_EQ(h.Encode(scene.Picture(i), &out), 0) << i;
      EXPECT_EQ(out.eFrmType, i == 0 ? IKV264E_FRAME_IDR : IKV264E_FRAME_P) << i;
    }
    const StreamInfo info = CheckStream(h.delivered().bytes);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.sps_count, 1);
    for (int tid = 0; tid < 2; ++tid) {
      const StreamInfo sub = CheckStream(TemporalSubStream(h.delivered().bytes, tid));
      EXPECT_TRUE(sub.ok) << "temporal_id up to " << tid << ": " << sub.error;
    }
  }
}

}  // namespace
}  // namespace ovx_h264e_test
