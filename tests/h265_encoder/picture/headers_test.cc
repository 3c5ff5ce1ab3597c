// The parameter sets of an IDR access unit, as our decoder reads them: level, coded size and conformance
// window, sub-layers, and the picture parameter set's switches.
#include <functional>

#include "../api/encoder_fixture.h"
#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "h265_decoder/params/param_sets.h"
#include "h265_decoder/params/pps.h"

namespace ovx_h265e::test {
namespace {

// The array sizes are the id ranges of the standard: VPS and SPS ids run from 0 to 15, PPS ids
// from 0 to 63. The parsers get whole arrays, and the checks read entry 0.
struct Parsed {
  ovx_h265d::Vps vps[16];
  ovx_h265d::Sps sps[16];
  ovx_h265d::Pps pps[64];
};

// Reads the VPS, SPS and PPS NAL units of one output record.
bool ParseParamSets(const H265E_OUTPUT& out, Parsed* p) {
  const ovx_h265d::ParamLimits limits;
  const ovx_h265d::ParamLog log;
  int found = 0;
  for (int32_t i = 0; i < out.iNalNum; ++i) {
    const H265E_NAL_RECORD& nal = out.stNal[i];
    if (nal.eNalType < 32 || nal.eNalType > 34) continue;  // the stand-in slice is not a real NAL unit
    const uint8_t* data = nal.pucNal;
    int32_t size = nal.iNalSize;
    // A start code is either 00 00 01 or 00 00 00 01, so the third byte tells them apart: 1 means
    // three bytes, anything else is taken as four.
    const int32_t start = data[2] == 1 ? 3 : 4;
    std::vector<uint8_t> rbsp;
    // The two bytes after the start code are the NAL unit header. The 03 bytes put in against
    // false start codes have to go before bit reading, or each later field would be shifted.
    ovx_bitstream::RemoveEmulationPrevention(std::span<const uint8_t>(data + start + 2, size - start - 2), rbsp);
    ovx_bitstream::BitReader reader(rbsp);
    // The type is the six bits below the top bit of the first header byte: 0x40 gives 32, 0x42
    // gives 33 and 0x44 gives 34.
    const int type = (data[start] >> 1) & 63;
    EXPECT_EQ(type, nal.eNalType);
    if (type == 32) found += ovx_h265d::ParseVps(reader, 0, limits, p->vps, log);
    // The SPS parser is handed the VPS array, so this relies on the record listing the VPS first.
    if (type == 33) found += ovx_h265d::ParseSps(reader, 0, limits, p->vps, p->sps, log);
    if (type == 34) found += ovx_h265d::ParsePps(reader, limits, p->pps, log);
  }
  // Exactly three successes are required, so a set that is absent, repeated or rejected by its
  // parser fails the case.
  return found == 3;
}

// One configuration: change edits the default parameters before the encoder is opened, and check
// looks at what the decoder read back.
struct HeaderCase {
  const char* name;
  int32_t width, height, fps1000, kbps;
  std::function<void(H265E_CREATE_PARAM&, H265E_CONTROL_PARAM&, H265E_INPUT&)> change;
  std::function<void(const Parsed&)> check;
};

TEST_F(EncoderTest, ParameterSetsReadBackThroughTheDecoder) {
  const HeaderCase cases[] = {
      {"1080p30 at 2000 kbit/s, peak ratio 1.5", 1920, 1080, 30000, 2000,
       [](auto& p, auto&, auto&) { p.RcParam.eRCMode = H265E_RC_ABR, p.RcParam.iBitRatePAR = 1.5f; },
       [](const Parsed& d) {
         // The level field is thirty times the level number, so 120 is level 4. 1080p30 needs
         // 62,208,000 luma samples a second, under that level's 66,846,720.
         EXPECT_EQ(d.sps[0].ptl.general_level_idc, 120);
         EXPECT_EQ(d.vps[0].ptl.general_level_idc, 120);
         EXPECT_EQ(d.sps[0].ptl.general_profile_idc, 9);
         EXPECT_EQ(d.sps[0].pic_width_in_luma_samples, 1920);
         EXPECT_EQ(d.sps[0].pic_height_in_luma_samples, 1080);
         // Depth 3 halves a 64-sample coding tree unit three times, so QP can change per 8x8
         // block.
         EXPECT_EQ(d.pps[0].diff_cu_qp_delta_depth, 3u);
         EXPECT_EQ(d.vps[0].vps_max_dec_pic_buffering[0], 9u);
         EXPECT_EQ(d.vps[0].vps_num_reorder_pics[0], 2u);
         EXPECT_EQ(d.sps[0].temporal_layer[0].sps_max_dec_pic_buffering, 3u);
         EXPECT_EQ(d.sps[0].temporal_layer[0].sps_max_num_reorder_pics, 0u);
       }},
      {"720p15 at 600 kbit/s", 1280, 720, 15000, 600, [](auto& p, auto&, auto&) { p.RcParam.eRCMode = H265E_RC_VBR; },
       [](const Parsed& d) { EXPECT_EQ(d.sps[0].ptl.general_level_idc, 93); }},
      {"1366 wide", 1366, 768, 30000, 1000, [](auto&, auto&, auto&) {},
       [](const Parsed& d) {
         // The coded width is rounded up to a multiple of 8. The window offset counts chroma
         // samples, two luma samples each in 4:2:0, so 1368 - 2 * 1 gives back 1366; 768 needs no
         // cropping.
         EXPECT_EQ(d.sps[0].pic_width_in_luma_samples, 1368);
         EXPECT_EQ(d.sps[0].conf_win_right_offset, 1u);
         EXPECT_EQ(d.sps[0].conf_win_bottom_offset, 0u);
         EXPECT_EQ(d.sps[0].sps_max_sub_layers_minus1, 0);
         EXPECT_EQ(d.sps[0].sps_temporal_id_nesting_flag, 1);
         EXPECT_EQ(d.pps[0].transform_skip_enabled_flag, 0);
         EXPECT_EQ(d.pps[0].entropy_coding_sync_enabled_flag, 0);
         EXPECT_EQ(d.pps[0].pps_curr_pic_ref_enabled_flag, 1);
       }},
      {"layers, wavefronts, transform skip, SAO, no deblocking", 640, 480, 30000, 800,
       [](auto& p, auto& c, auto& in) {
         // This one switch yields three sub-layers, coded as 2 in the minus1 fields, and clears
         // the nesting flag.
         p.iHierarchical = 1;
         p.stThreadProperty.uiWppThreadNum = 4;
         c.bSAOLuma = 1;
         c.bDFDisable = 1;
         in.bTransformSkipOn = 1;
       },
       [](const Parsed& d) {
         EXPECT_EQ(d.vps[0].vps_max_sub_layers_minus1, 2);
         EXPECT_EQ(d.sps[0].sps_max_sub_layers_minus1, 2);
         EXPECT_EQ(d.sps[0].sps_temporal_id_nesting_flag, 0);
         EXPECT_EQ(d.sps[0].sample_adaptive_offset_enabled_flag, 1);
         EXPECT_EQ(d.pps[0].transform_skip_enabled_flag, 1);
         EXPECT_EQ(d.pps[0].entropy_coding_sync_enabled_flag, 1);
         EXPECT_EQ(d.pps[0].pps_deblocking_filter_disabled_flag, 1);
       }},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRoad::Reset();
    H265E_CREATE_PARAM p = CreateParams(c.width, c.height);
    H265E_CONTROL_PARAM ctl = ControlParams(c.width, c.height);
    ctl.iFrameRateArg = c.fps1000;
    ctl.iBitRate = c.kbps;
    Picture pic(c.width, c.height);
    // The edits must precede Open for the first two structures. The input reaches the encoder only
    // with H265E_Process, so its transform skip switch gets into the PPS that way.
    c.change(p, ctl, pic.input);
    ASSERT_NE(Open(p, ctl), nullptr);
    H265E_OUTPUT out{};
    ASSERT_EQ(H265E_Process(ctx_, &pic.input, &out), 0);
    ASSERT_EQ(out.eFrameType, FRAME_TYPE_IDR);
    auto parsed = std::make_unique<Parsed>();
    ASSERT_TRUE(ParseParamSets(out, parsed.get()));
    c.check(*parsed);
    EXPECT_EQ(H265E_Delete(ctx_), 0);
    ctx_ = nullptr;
  }
}

}  // namespace
}  // namespace ovx_h265e::test
