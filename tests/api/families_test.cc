// The families' behaviour where it matters most: what reaches the engine, and the faults that are mended.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_fixture.h"
#include "api/api_log.h"
#include "api/handles.h"
#include "api/internal.h"
#include "netate/netate.h"
#include "utility/rtp_rtcp_save_to_pcap.h"
#include "video_coding/video_codec.h"
#include "video_coding/video_coding.h"
#include "video_engine/common/hook_frame.h"

namespace ovx_test {
namespace {

using testing::_;
using testing::DoAll;
using testing::Field;
using testing::InSequence;
using testing::Invoke;
using testing::Return;
using testing::SaveArg;

// Value-initialisation leaves each field not named here at zero, and callers change a field or two
// on the copy they get. The resolution level count is one of the zero fields, which asks for the
// default ladder: SetParams then writes the count it chose back, such as 1 for 640x360 and 3 for
// 1920x1080.
OVX_V_ENC_PARAMS_MCU EncParams(uint32_t width = 640, uint32_t height = 360, float fps = 15, uint32_t kbps = 600) {
  OVX_V_ENC_PARAMS_MCU p{};
  p.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  p.uiPayloadType = 96;
  p.uiKeyInterval = 2;
  p.uiWidth = width;
  p.uiHeight = height;
  p.fFrameRate = fps;
  p.eRCType = OVX_V_RC_VBR_MCU;
  // The one argument goes into the average, the maximum and the send rate, so a record built here
  // never has rates that contradict each other. A test that needs different rates must set them
  // itself.
  p.uiBitRate = p.uiMaxBitRate = p.uiSendBitRate = kbps;
  p.uiMaxPktLen = 1400;
  return p;
}

// A record that passes the suite check as it stands: AES-128 with 30 key bytes (16 of master key
// and 14 of salt), and HMAC-SHA1 with a 20-byte key and a 10-byte, that is 80-bit, tag. The window
// of 64 is below what the engine gets, since the set call raises it to 128.
OVX_V_SRTP_PARAMS_MCU SrtpKey() {
  OVX_V_SRTP_PARAMS_MCU srtp{};
  srtp.eCipherType = CIPHER_AES128;
  srtp.uiCipherKeyLen = 30;
  srtp.eAuthType = AUTH_HMACSHAL;
  srtp.uiAuthKeyLen = 20;
  srtp.uiAuthTagLen = 10;
  // The literal has ten digits and twenty letters, so 30 bytes copies the text without its
  // terminating zero. The field holds raw key bytes and not a string.
  std::memcpy(srtp.aucSrtpKey, "0123456789abcdefghijklmnopqrst", 30);
  srtp.uiWindowSize = 64;
  return srtp;
}

// Adds a ready-made started encoder to the common API fixture, for tests that are about what
// happens to a running channel. Tests about the start itself go through the set-up steps on their
// own.
class EncoderTest : public ApiTest {
 protected:
  // A started media encoder with every prerequisite.
  OVX_V_HANDLE StartedEncoder() {
    // The steps are checked with EXPECT because a gtest ASSERT returns from a void function and
    // cannot be used where a handle is returned. After a failed step the handle still comes back,
    // so the first failure printed is the one to look at.
    OVX_V_HANDLE encoder = CreateEncoder();
    OVX_V_ENC_PARAMS_MCU params = EncParams();
    EXPECT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &params), 0);
    OVX_V_RTCP_PARAMS_MCU rtcp{};
    EXPECT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), 0);
    OVX_V_SEND_PARAMS_MCU send{};
    send.uiLocalPort = 5000;
    send.uiRemotePort = 6000;
    send.iTos = -1;
    EXPECT_EQ(OVX_V_Encoder_SetSendParams_MCU(encoder, &send), 0);
    EXPECT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);
    return encoder;
  }
};

// Adds one prerequisite at a time and tries to start after each. The parameters alone are not
// enough, nor are parameters with RTCP; the start goes through once the send path is there too.
TEST_F(EncoderTest, StartNeedsParametersRtcpAndASendPath) {
  OVX_V_HANDLE encoder = CreateEncoder();
  EXPECT_EQ(OVX_V_Encoder_Start_MCU(encoder), OVX_V_ERR_PARAMS_NOT_SET_MCU);
  OVX_V_ENC_PARAMS_MCU params = EncParams();
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &params), 0);
  EXPECT_EQ(OVX_V_Encoder_Start_MCU(encoder), OVX_V_ERR_PARAMS_NOT_SET_MCU);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), 0);
  EXPECT_STREQ(rtcp.szRtcpCName, "OVX-video");  // the default is written back
  EXPECT_EQ(OVX_V_Encoder_Start_MCU(encoder), OVX_V_ERR_PARAMS_NOT_SET_MCU);
  // Set up after the three refused starts, so the count covers the two starts at the end. The
  // first of them uses up the single permitted call, and a second StartSend would fail the test.
  EXPECT_CALL(engine_.base, StartSend(_, ovx_engine::ChannelDataType::kRtpAndRtcp)).Times(1);
  OVX_V_SEND_PARAMS_MCU send{};
  send.uiLocalPort = 5000;
  send.uiRemotePort = 6000;
  send.iTos = -1;
  ASSERT_EQ(OVX_V_Encoder_SetSendParams_MCU(encoder, &send), 0);
  EXPECT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);
  EXPECT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);  // started already: nothing more reaches the engine
}

// The start gets as far as the encoder session and fails there. The engine's answer comes back as
// the API's own not-supported code, and the sending is taken back with one StopSend.
TEST_F(EncoderTest, AStartWhoseEncoderCannotBeMadeFailsAndIsUndone) {
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_ENC_PARAMS_MCU params = EncParams();
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &params), 0);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), 0);
  OVX_V_SEND_PARAMS_MCU send{};
  send.uiLocalPort = 5000;
  send.uiRemotePort = 6000;
  send.iTos = -1;
  ASSERT_EQ(OVX_V_Encoder_SetSendParams_MCU(encoder, &send), 0);
  // Once a method has an expectation, gmock reports a call that matches none as a failure. This
  // one lets the calls with 0 through in whatever number, so that the next expectation can script
  // the calls with 1 alone.
  EXPECT_CALL(engine_.codec, SetSessionStarting(_, 0)).Times(testing::AnyNumber());
  // The two answers belong to the two starts: the first makes the start fail, the second lets the
  // retry through. A start that asked for the session twice would use up both and upset the
  // sequence.
  EXPECT_CALL(engine_.codec, SetSessionStarting(_, 1))
      .WillOnce(Return(ovx_engine::kVcmEncoderNotCreated))
      .WillOnce(Return(0));
  EXPECT_CALL(engine_.base, StopSend(_)).Times(1);
  EXPECT_EQ(OVX_V_Encoder_Start_MCU(encoder), OVX_V_ERR_NOT_SUPPORTED_MCU);
  // Checks the single StopSend now and clears the mock of the base interface, so that the retry is
  // counted afresh. The expectations on the codec mock stay, and their second answer is still to
  // come.
  testing::Mock::VerifyAndClearExpectations(&engine_.base);
  // Not counted as started: the next start asks the engine again and can succeed.
  EXPECT_CALL(engine_.base, StartSend(_, _)).Times(1);
  EXPECT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);
}

// An RTCP-only channel has no encoder: neither its start nor its stop asks the engine for one (which would
// log that the channel has none).
TEST_F(EncoderTest, AnRtcpOnlyChannelStartsAndStopsWithoutAnEncoderSession) {
  // The data type makes this a channel for RTCP alone. It starts with nothing but its send
  // settings, while a media encoder is refused until it has encoder and RTCP parameters as well.
  OVX_V_HANDLE encoder = CreateEncoder(0, OVX_V_DATATYPE_ONLY_RTCP_MCU);
  OVX_V_SEND_PARAMS_MCU send{};
  send.uiLocalPort = 5000;
  send.uiRemotePort = 6000;
  send.iTos = -1;
  std::strcpy(send.szRemoteIP, "127.0.0.1");
  // Stays in force to the end of the test, so it covers the stop as well as the start. Even a call
  // with 0, which the media tests allow, would fail here.
  EXPECT_CALL(engine_.codec, SetSessionStarting(_, _)).Times(0);
  ASSERT_EQ(OVX_V_Encoder_SetSendParams_MCU(encoder, &send), 0);
  EXPECT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);
  EXPECT_CALL(engine_.base, StopSend(_)).Times(1);
  EXPECT_EQ(OVX_V_Encoder_Stop_MCU(encoder), 0);
}

TEST_F(EncoderTest, SetParamsCorrectsTheRecordAndKeepsTheEngineBitRates) {
  // What the caller's record must hold after the call: the bit rate after the cap, the number of
  // ladder levels chosen, and the width after alignment.
  struct Case {
    OVX_V_ENC_PARAMS_MCU params;
    uint32_t bit_rate;
    uint32_t levels;
    uint32_t width;
  };
  // 1000 is not a multiple of 16, so the SVC record comes back with the next one up, 63 * 16 =
  // 1008. The H.264 rows keep the width they gave.
  OVX_V_ENC_PARAMS_MCU svc = EncParams(1000, 360);
  svc.eCodecType = OVX_V_ENCODER_SVC_SW_MCU;
  // The cap figures follow from 12 bits a pixel. 640 * 360 * 12 / 1000 gives 2764, and 2764 * 15 /
  // 5 = 8292, which is above the 3000 asked for. 176 * 144 * 12 / 1000 gives 304, and 304 * 1 / 5
  // is 60 after rounding down, so the 200 asked for becomes 60.
  const Case cases[] = {
      {EncParams(640, 360, 15, 3000), 3000, 1, 640},  // cap 8292: stays
      {EncParams(1280, 720, 30, 1500), 1500, 2, 1280},
      {EncParams(176, 144, 1, 200), 60, 1, 176},  // cap floor(304 * 1 / 5) = 60
      {EncParams(1920, 1080, 30, 3000), 3000, 3, 1920},
      {svc, 600, 1, 1008},  // SVC widths align to 16
  };
  for (const Case& c : cases) {
    OVX_V_HANDLE encoder = CreateEncoder();
    // The call rewrites the record it is given, so each round works on a copy. The table row keeps
    // the input, and the failure messages print the width that was asked for and not the corrected
    // one.
    OVX_V_ENC_PARAMS_MCU params = c.params;
    ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &params), 0) << c.params.uiWidth;
    EXPECT_EQ(params.uiBitRate, c.bit_rate) << c.params.uiWidth;
    EXPECT_EQ(params.uiResolutionLevel, c.levels) << c.params.uiWidth;
    EXPECT_EQ(params.uiWidth, c.width);
    ASSERT_EQ(OVX_V_Encoder_Delete_MCU(encoder), 0);
  }
  // A NaN frame rate is refused like any other out of range.
  OVX_V_HANDLE encoder = CreateEncoder();
  // A NaN compares false with both ends of a range. A check written as "below the minimum or above
  // the maximum" would let it through, so the refusal has to come from a test that a NaN fails.
  OVX_V_ENC_PARAMS_MCU nan = EncParams();
  nan.fFrameRate = std::nanf("");
  EXPECT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &nan), OVX_V_ERR_PARAM_MCU);
}

// The SVC codec type reports its sizes raised to whole macroblocks, but the engine codes the sizes sent (the
// encoder crops to them), and the default ladder keeps even sides, which the encoders need.
TEST_F(EncoderTest, TheEngineCodesTheSizesSentWithALadderOfEvenSides) {
  // A resolution ladder with the lowest level first. Only the first count entries have a meaning,
  // and the last of them is the full picture.
  struct Ladder {
    uint32_t count, width[3], height[3];
  };
  // Keeps apart the size written back to the caller and the sizes the engine codes. The two differ
  // for SVC, where 640x200 is reported as 640x208 but coded as 640x200.
  struct Case {
    int32_t codec;
    uint32_t width, height;
    uint32_t reported_width, reported_height;
    Ladder coded;
  };
  const int32_t h264 = OVX_V_ENCODER_H264_SW_MCU, svc = OVX_V_ENCODER_SVC_SW_MCU;
  // Reported SVC sides go up to a multiple of 16: 200 becomes 208 and 404 becomes 416. Lower
  // levels are a half or a quarter of the picture with an odd result taken down to even: 450 / 2 =
  // 225 is coded as 224, 630 / 2 = 315 as 314, and 1920 gives 960 and 480.
  const Case cases[] = {
      {svc, 640, 200, 640, 208, {1, {640}, {200}}},
      {svc, 640, 360, 640, 368, {1, {640}, {360}}},
      {svc, 720, 404, 720, 416, {2, {360, 720}, {202, 404}}},
      {svc, 800, 450, 800, 464, {2, {400, 800}, {224, 450}}},
      {svc, 1920, 1080, 1920, 1088, {3, {480, 960, 1920}, {270, 540, 1080}}},
      {svc, 1000, 561, 1008, 576, {2, {500, 1000}, {280, 562}}},  // an odd side is coded one row larger
      {h264, 800, 450, 800, 450, {2, {400, 800}, {224, 450}}},
      {h264, 1120, 630, 1120, 630, {2, {560, 1120}, {314, 630}}},
      {h264, 1280, 720, 1280, 720, {2, {640, 1280}, {360, 720}}},
      {h264, 1920, 1080, 1920, 1080, {3, {480, 960, 1920}, {270, 540, 1080}}},
  };
  // The three records sent, ars and written hold what last reached the engine. They are declared
  // outside the loop because the mock actions refer to them for the whole test and are installed
  // once.
  ovx_engine::VideoCodec sent{};
  // ON_CALL gives the mock a behaviour without a count, which suits this test: it looks at the
  // last codec sent, however many times the API sends one.
  ON_CALL(engine_.codec, SetSendCodec(_, _, _, _)).WillByDefault(DoAll(SaveArg<1>(&sent), Return(0)));
  Ladder ars{};
  ON_CALL(engine_.codec, SetARSFramesizeRange(_, _, _, _, _, _))
      .WillByDefault(Invoke([&](int32_t, uint32_t count, const uint32_t* widths, const uint32_t* heights,
                                const uint32_t*, const uint32_t*) {
        ars = {count, {}, {}};
        // The arrays hold three entries, so the copy stops there, but the count is kept as it was
        // sent. A ladder of more than three levels would then fail the comparison of counts and
        // not overrun the arrays.
        for (uint32_t i = 0; i < count && i < 3; ++i) {
          ars.width[i] = widths[i];
          ars.height[i] = heights[i];
        }
        return 0;
      }));
  ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU written{};
  ON_CALL(engine_.base, SetNetATESendParam(_, _)).WillByDefault(DoAll(SaveArg<1>(&written), Return(0)));
  // Hands back what the last set stored, as a transport with a memory would. The API reads this
  // record before it changes parts of it, so an answer of zeros would lose the ladder written
  // earlier.
  ON_CALL(engine_.base, GetNetATESendParam(_, _))
      .WillByDefault(Invoke([&](int32_t, ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU& params) {
        params = written;
        return 0;
      }));
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.codec) + " " + std::to_string(c.width) + "x" + std::to_string(c.height);
    OVX_V_HANDLE encoder = CreateEncoder();
    OVX_V_ENC_PARAMS_MCU params = EncParams(c.width, c.height, 15, 800);
    params.eCodecType = c.codec;
    ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &params), 0) << name;
    EXPECT_EQ(params.uiWidth, c.reported_width) << name;
    EXPECT_EQ(params.uiHeight, c.reported_height) << name;
    const Ladder& l = c.coded;
    ASSERT_EQ(params.uiResolutionLevel, l.count) << name;
    // Compares the codec last sent with the top level of the ladder. The maximum sides must agree
    // with the coded ones, and they are read from the H.264 part of the codec record for the SVC
    // rows too.
    const auto expect_coded = [&](const char* when) {
      EXPECT_EQ(sent.width, l.width[l.count - 1]) << name << when;
      EXPECT_EQ(sent.height, l.height[l.count - 1]) << name << when;
      EXPECT_EQ(sent.codecSpecific.H264.maxWidth, l.width[l.count - 1]) << name << when;
      EXPECT_EQ(sent.codecSpecific.H264.maxHeight, l.height[l.count - 1]) << name << when;
    };
    expect_coded(" set");
    // The transport's record gets the size that is coded and not the reported one. For SVC 640x200
    // this is 200 while the caller's record says 208.
    EXPECT_EQ(written.uiWidth, l.width[l.count - 1]) << name;
    EXPECT_EQ(written.uiHeight, l.height[l.count - 1]) << name;
    for (uint32_t i = 0; i < l.count; ++i) {
      EXPECT_EQ(written.stResolutionArch[i].uiWidth, l.width[i]) << name << " level " << i;
      EXPECT_EQ(written.stResolutionArch[i].uiHeight, l.height[i]) << name << " level " << i;
    }
    // The operations that apply the held record again code the same sizes, and adaptive control gets the
    // ladder as it is coded.
    OVX_V_H264_PARAMS_MCU h{};
    h.eProfile = OVX_V_H264_BP_MCU;
    h.uiPeakRatio = 2;
    h.iShortTermRefFrmCnt = 1;
    // Emptied first, so that the sizes checked next can only come from a codec sent by this call
    // and not from the SetParams above. The ladder record is emptied for the same reason before
    // the ARS call.
    sent = {};
    ASSERT_EQ(OVX_V_Encoder_SetH264Params_MCU(encoder, &h), 0) << name;
    expect_coded(" again");
    OVX_V_ARS_PARAMS_MCU a{};
    a.bCtrlResolution = 1;
    // A minimum of 100 below a maximum of 2000 leaves adaptive control room to change the
    // resolution, so the full ladder is expected. The second call further down makes the two
    // equal.
    a.uiMaxBitRate = 2000;
    a.uiMinBitRate = 100;
    a.uiMaxFrameRate = 30;
    a.uiMinFrameRate = 15;
    ars = {};
    ASSERT_EQ(OVX_V_Encoder_SetArsParams_MCU(encoder, 1, &a), 0) << name;
    // Stops the test on a mismatch, since the loop after it reads as many levels as the expected
    // count says.
    ASSERT_EQ(ars.count, l.count) << name;
    for (uint32_t i = 0; i < l.count; ++i) {
      EXPECT_EQ(ars.width[i], l.width[i]) << name << " level " << i;
      EXPECT_EQ(ars.height[i], l.height[i]) << name << " level " << i;
    }
    // A fixed rate collapses the default ladder to the picture as it is coded.
    a.uiMinBitRate = a.uiMaxBitRate;
    ASSERT_EQ(OVX_V_Encoder_SetArsParams_MCU(encoder, 1, &a), 0) << name;
    EXPECT_EQ(ars.count, 1u) << name;
    EXPECT_EQ(ars.width[0], l.width[l.count - 1]) << name;
    EXPECT_EQ(ars.height[0], l.height[l.count - 1]) << name;
    // Level 0 of the transport's record now holds the full picture, where before it held the
    // lowest level. For 800x450 the height there goes from 224 to 450.
    EXPECT_EQ(written.stResolutionArch[0].uiHeight, l.height[l.count - 1]) << name;
    ASSERT_EQ(OVX_V_Encoder_Delete_MCU(encoder), 0);
  }
}

// A refused record says which field is wrong and what range it has, so that a caller can mend it from the log.
TEST_F(EncoderTest, RefusedParametersNameTheFieldAndItsRange) {
  // 2000 is within the 3840 allowed for the other codec types, but SVC stops at 1920. The record
  // shows that the range in the message depends on the codec type.
  OVX_V_ENC_PARAMS_MCU svc = EncParams(2000, 360);
  svc.eCodecType = OVX_V_ENCODER_SVC_SW_MCU;
  // The screen codec type has both sides out of range at once and a message of its own that names
  // the two together, with the range written as a pair of areas.
  OVX_V_ENC_PARAMS_MCU screen = EncParams(7000, 7000);
  screen.eCodecType = OVX_V_ENCODER_H265_SCC_SW_MCU;
  OVX_V_ENC_PARAMS_MCU ladder = EncParams(640, 360);
  ladder.uiResolutionLevel = 2;
  // The levels must rise, and here the first is the larger one. Each level is within range on its
  // own, so it is the order that gets the record refused.
  ladder.stResolutionArch[0] = {640, 360, 15, 30, 0, 0};
  ladder.stResolutionArch[1] = {320, 180, 15, 30, 0, 0};
  OVX_V_ENC_PARAMS_MCU screen_ladder = ladder;
  screen_ladder.eCodecType = OVX_V_ENCODER_H265_SCC_SW_MCU;
  // Level 0 is now both out of range and larger than level 1. The message expected is the one
  // about the range, so the sizes are checked before the order of the levels.
  screen_ladder.stResolutionArch[0] = {7000, 7000, 15, 30, 0, 0};
  // The texts are matched letter for letter, with the brackets as the log prints them. HasSubstr
  // leaves room for whatever else the log puts around them.
  const std::pair<OVX_V_ENC_PARAMS_MCU, const char*> cases[] = {
      {EncParams(4000, 360), "Dfx_0_Bs_Enc Width([4000) is invalid !Range[90, 3840]"},
      {EncParams(640, 2200), "Dfx_0_Bs_Enc Height(2200) is invalid !Range[90, 2176]"},
      {EncParams(80, 360), "Dfx_0_Bs_Enc Width([80) is invalid !Range[90, 3840]"},
      {svc, "Dfx_0_Bs_Enc Width([2000) is invalid !Range[90, 1920]"},
      {screen, "input width(7000) or height(7000) is invalid! Range[90*90, 3840*2176]"},
      {ladder, "ARS uiFrameSize[0](640*360) is bigger than uiFrameSize[1](320*180)!"},
      {screen_ladder, "Dfx_0_Bs_Enc Width([7000) or Height(7000) is invalid !Range[90*90, 3840*2176]"},
  };
  OVX_V_HANDLE encoder = CreateEncoder();
  // One handle serves the whole table, since a refused record does not stop the next one from
  // being judged. The message must be read straight after the call, because it is the text of the
  // last error.
  for (const auto& [record, text] : cases) {
    OVX_V_ENC_PARAMS_MCU params = record;
    EXPECT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &params), OVX_V_ERR_PARAM_MCU) << text;
    EXPECT_THAT(ovx_api::LastErrorMessage(), testing::HasSubstr(text));
  }

  // The handle now holds a valid H.264 record. Asking it for H.265 settings is refused because of
  // the codec type it holds, and the message says which type would be needed.
  OVX_V_ENC_PARAMS_MCU h264 = EncParams();
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &h264), 0);
  OVX_V_H265_PARAMS_MCU h265{};
  EXPECT_EQ(OVX_V_Encoder_GetH265Params_MCU(encoder, &h265), OVX_V_ERR_PARAM_MCU);
  EXPECT_THAT(ovx_api::LastErrorMessage(), testing::HasSubstr("eCodecType is not OVX_V_ENCODER_H265_SCC_SW_MCU"));

  // One pair of rates for the second quality level, with the whole text the log must then hold.
  struct Rates {
    uint16_t min_rate, max_rate;
    const char* text;
  };
  // Each row breaks one rule: 100 is above its own maximum of 50, 5 is below the lower limit of
  // 12, and 9000 is above the upper limit of 8000.
  const Rates rates[] = {
      {100, 50, "uiMinQmRate:100 is greater than uiMaxQmRate:50!"},
      {5, 50, "uiMinQmRate:5 is less than MIN_ARS_BIT_RATE:12"},
      {100, 9000, "uiMinQmRate:9000 is greater than MAX_ARS_BIT_RATE:8000"},
  };
  for (const Rates& r : rates) {
    OVX_V_QUALITY_MODE_PARAMS_MCU quality{};
    quality.uiResolutionLevel = 2;
    // Level 0 is in order, so the refusal comes from level 1, where the rates of the row go. This
    // shows that the check goes on past the first level.
    quality.qmRateArch[0] = {50, 400};
    quality.qmRateArch[1] = {r.min_rate, r.max_rate};
    EXPECT_EQ(OVX_V_Encoder_SetQulityModeParams_MCU(encoder, 1, &quality), OVX_V_ERR_PARAM_MCU) << r.text;
    EXPECT_EQ(ovx_api::LastErrorMessage(), r.text);
  }
}

TEST_F(EncoderTest, TheNetATERecordIsReadAgainAfterTheCodecStoresItsRates) {
  OVX_V_HANDLE encoder = CreateEncoder();
  ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU written{};
  // The codec registration stores its bit rates in the record; the second read must see them.
  int reads = 0;
  // The first read gives an empty record and later reads give a bandwidth of 555, as if the codec
  // registration had stored it in between. A record built from the first read would carry 0 into
  // the write.
  ON_CALL(engine_.base, GetNetATESendParam(_, _))
      .WillByDefault(Invoke([&](int32_t, ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU& params) {
        params = {};
        if (++reads > 1) params.uiCurBandWidth = 555;
        return 0;
      }));
  // WillOnce also says that there is exactly one write. SetParams has to gather its changes and
  // store them together, after the codec is registered.
  EXPECT_CALL(engine_.base, SetNetATESendParam(_, _)).WillOnce(DoAll(SaveArg<1>(&written), Return(0)));
  OVX_V_ENC_PARAMS_MCU params = EncParams();
  params.eCodecType = OVX_V_ENCODER_SVC_SW_MCU;
  params.uiMaxPktLen = 1800;  // accepted, sent at most 1500
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &params), 0);
  EXPECT_EQ(written.uiCurBandWidth, 555u);
  EXPECT_EQ(written.uiMaxPktLen, 1500u);
  EXPECT_EQ(written.eCodecType, 1u);  // SVC is H.264 to the packetiser
}

// The RTCP settings reach the transport: without its TMMBR switch a receiver's TMMBR could never steer the rate.
TEST_F(EncoderTest, RtcpParamsSetTheNetATETmmbrSwitchAndName) {
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_ENC_PARAMS_MCU params = EncParams();
  // Set here and looked for in each RTCP write below as eStreamMode 1. The RTCP call must carry
  // over the mode from the encoder parameters and not reset it.
  params.eChannelMode = 1;
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &params), 0);
  // On comes first and off second. The second round shows that the switch is cleared again and
  // that an empty name goes back to the default, with neither kept from the first round.
  for (uint32_t tmmbr : {1u, 0u}) {
    ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU written{};
    EXPECT_CALL(engine_.base, SetNetATESendParam(_, _)).WillOnce(DoAll(SaveArg<1>(&written), Return(0)));
    OVX_V_RTCP_PARAMS_MCU rtcp{};
    rtcp.bEnableTmmbr = tmmbr;
    if (tmmbr == 1) std::strcpy(rtcp.szRtcpCName, "desk-7");
    ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), 0);
    // The expectation holds the address of written, which lives for one round. Clearing it here
    // ends that link before the record goes out of scope, and also checks that one write took
    // place.
    testing::Mock::VerifyAndClearExpectations(&engine_.base);
    EXPECT_EQ(written.bEnableTMMBR, tmmbr);
    EXPECT_STREQ(written.szCName, tmmbr == 1 ? "desk-7" : "OVX-video");
    EXPECT_EQ(written.eStreamMode, 1u);
    EXPECT_EQ(written.eChannelType, 0u);
  }
}

// The SSRCs go into the transport's record without encoder parameters set before. The two values
// differ, so that RTP and RTCP put in each other's place would show.
TEST_F(EncoderTest, LocalSsrcsReachTheNetATERecord) {
  OVX_V_HANDLE encoder = CreateEncoder();
  ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU written{};
  EXPECT_CALL(engine_.base, SetNetATESendParam(_, _)).WillOnce(DoAll(SaveArg<1>(&written), Return(0)));
  OVX_V_SSRC_PARAMS_MCU ssrc{};
  // 63 is the highest priority id that is accepted; 64 further down is the first one refused.
  ssrc.uiRtpPriorityId = 63;
  ssrc.uiRtpLocalSSRC = 0x1234abcd;
  ssrc.uiRtcpLocalSSRC = 0x5678ef01;
  ASSERT_EQ(OVX_V_Encoder_SetLocalSSRC_MCU(encoder, &ssrc), 0);
  testing::Mock::VerifyAndClearExpectations(&engine_.base);
  EXPECT_EQ(written.uiLocalRtpSSRC, 0x1234abcdu);
  EXPECT_EQ(written.uiLocalRtcpSSRC, 0x5678ef01u);
  EXPECT_EQ(written.ucRtpPriorityId, 63);
  // A priority id above 63 reaches nothing.
  EXPECT_CALL(engine_.base, SetNetATESendParam(_, _)).Times(0);
  ssrc.uiRtpPriorityId = 64;
  EXPECT_EQ(OVX_V_Encoder_SetLocalSSRC_MCU(encoder, &ssrc), OVX_V_ERR_PARAM_MCU);
}

// The store time depends on two earlier settings: a loss protection mode in the encoder
// parameters, and the RTCP parameters. Without the second the call is refused, as the first
// attempt shows.
TEST_F(EncoderTest, TheRetransmissionStoreTimeReachesTheNetATERecord) {
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_ENC_PARAMS_MCU params = EncParams();
  params.eAntiPktLoss = 20;
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &params), 0);
  EXPECT_EQ(OVX_V_Encoder_SetArqParams_MCU(encoder, 300), OVX_V_ERR_PARAMS_NOT_SET_MCU);
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), 0);
  // Pairs of the time asked for and the time kept: 300 goes through as it is, and 5000 is cut to
  // 1000. The call succeeds in both cases, so a caller learns of the cut from the getter.
  for (const auto& [asked, kept] : {std::pair{300u, 300u}, std::pair{5000u, 1000u}}) {
    ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU written{};
    EXPECT_CALL(engine_.base, SetNetATESendParam(_, _)).WillOnce(DoAll(SaveArg<1>(&written), Return(0)));
    ASSERT_EQ(OVX_V_Encoder_SetArqParams_MCU(encoder, asked), 0);
    testing::Mock::VerifyAndClearExpectations(&engine_.base);
    EXPECT_EQ(written.uiARQMaxStorePktCount, kept) << asked;
    uint32_t held = 0;
    // The handle must hold the same corrected value as the engine. If it kept 5000, the two would
    // disagree from then on.
    ASSERT_EQ(OVX_V_Encoder_GetArqParams_MCU(encoder, &held), 0);
    EXPECT_EQ(held, kept);
  }
}

TEST_F(EncoderTest, TheExpectedLossSetsTheNetATEFecRates) {
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_ENC_PARAMS_MCU params = EncParams();
  params.eAntiPktLoss = 12;
  ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &params), 0);
  // The rate is five times the whole percent of loss, up to 100. 7.9 is taken as 7 and gives 35,
  // where rounding after the product would give 39; 0.5 is taken as 0; 30 would give 150 and is
  // cut to 100.
  struct Case {
    float loss;
    uint8_t rate;
  } cases[] = {{7.9f, 35}, {0.5f, 0}, {30.0f, 100}};
  for (const Case& c : cases) {
    ovx_v_netate::OVX_V_NetATE_SEND_PARAMS_STRU written{};
    EXPECT_CALL(engine_.base, SetNetATESendParam(_, _)).WillOnce(DoAll(SaveArg<1>(&written), Return(0)));
    // The second value is the switch for protection across frames and comes out as bMultiFrm. The
    // one loss figure sets the rates of key frames and of other frames alike.
    OVX_V_FEC_PARAMS_MCU fec{c.loss, 1};
    ASSERT_EQ(OVX_V_Encoder_SetFecParams_MCU(encoder, &fec), 0);
    testing::Mock::VerifyAndClearExpectations(&engine_.base);
    EXPECT_EQ(written.ucKeyFrameFecRate, c.rate) << c.loss;
    EXPECT_EQ(written.ucNonKeyFrameFecRate, c.rate) << c.loss;
    EXPECT_EQ(written.bMultiFrm, 1u);
  }
}

// Two payload types are derived from the media payload type, one for FEC and one for RED. They
// must stay in the valid range and differ from the media type and from each other, also at the top
// of the range.
TEST_F(EncoderTest, DerivedFecPayloadTypesStayValid) {
  // RED FEC is carried by the KRTP transport only.
  ASSERT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  // The transport mode is picked up by the engine's start, so the running engine is ended first,
  // the mode set, and the engine started again.
  OVX_V_Engine_SetNetAdaptMode_MCU(OVX_V_NET_ADAPT_KRTP_MCU);
  OVX_V_INIT_PARAMS_MCU init = InitParams();
  ASSERT_EQ(OVX_V_Engine_Init_MCU(&init), 0);
  // Puts the mode back for the tests that come after. The engine started above goes on in the KRTP
  // mode, as the SetFECStatus calls expected below show.
  OVX_V_Engine_SetNetAdaptMode_MCU(OVX_V_NET_ADAPT_NETATE_MCU);
  struct Case {
    uint32_t payload_type;
    uint8_t fec;
    uint8_t red;
  };
  // The types count up from the media type and go on at 1 after 126. 96 gives 97 and 98; 125 gives
  // 126 and then 1, passing over 127; 126 and 127 both give 1 and 2.
  const Case cases[] = {{96, 97, 98}, {125, 126, 1}, {126, 1, 2}, {127, 1, 2}};
  for (const Case& c : cases) {
    OVX_V_HANDLE encoder = CreateEncoder();
    OVX_V_ENC_PARAMS_MCU params = EncParams();
    params.uiPayloadType = c.payload_type;
    params.eAntiPktLoss = OVX_V_ANTI_PACKET_LOSS_FEC_MCU;
    // The engine takes the RED type before the FEC type, the other way round from the table. The
    // getter at the end of the round checks the two by name.
    EXPECT_CALL(engine_.rtp_rtcp, SetFECStatus(_, true, c.red, c.fec)).Times(1);
    ASSERT_EQ(OVX_V_Encoder_SetParams_MCU(encoder, &params), 0) << c.payload_type;
    testing::Mock::VerifyAndClearExpectations(&engine_.rtp_rtcp);
    OVX_V_PRIVATE_FEC_PARAMS_MCU fec{};
    ASSERT_EQ(OVX_V_Encoder_GetPrivateFecParams_MCU(encoder, &fec), 0);
    EXPECT_EQ(fec.uiFecPktPT, c.fec);
    EXPECT_EQ(fec.uiRedPktPT, c.red);
    ASSERT_EQ(OVX_V_Encoder_Delete_MCU(encoder), 0);
  }
}

// Destination and RTCP name reach the engine only on a stopped channel: a started
// encoder is stopped for them and runs again after a change that went in; one the engine refuses leaves it
// stopped, as the caller is told.
TEST_F(EncoderTest, ChangesThatNeedAStoppedEncoderRestartItOnlyWhenTheyGoIn) {
  // One setting that needs a stopped channel. The first function decides what the engine answers
  // to it, and the second makes the API call.
  struct Case {
    const char* name;
    std::function<void(int32_t answer)> engine;
    std::function<int32_t(OVX_V_HANDLE)> set;
  };
  const Case cases[] = {
      {"send", [&](int32_t answer) { ON_CALL(engine_.network, CloseDestSender(_)).WillByDefault(Return(answer)); },
       [](OVX_V_HANDLE encoder) {
         OVX_V_SEND_PARAMS_MCU send{};
         send.uiLocalPort = 5000;
         // A different port from the 6000 of StartedEncoder, so the call brings a real change of
         // destination.
         send.uiRemotePort = 6002;
         send.iTos = -1;
         return OVX_V_Encoder_SetSendParams_MCU(encoder, &send);
       }},
      {"rtcp", [&](int32_t answer) { ON_CALL(engine_.rtp_rtcp, SetRTCPCName(_, _)).WillByDefault(Return(answer)); },
       [](OVX_V_HANDLE encoder) {
         OVX_V_RTCP_PARAMS_MCU rtcp{};
         return OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp);
       }},
  };
  for (const Case& c : cases) {
    // Each setting is tried once with an engine that takes it and once with one that refuses it,
    // on a new encoder each time.
    for (const bool refused : {false, true}) {
      OVX_V_HANDLE encoder = StartedEncoder();
      c.engine(refused ? -1 : 0);
      EXPECT_CALL(engine_.base, LastError()).WillRepeatedly(Return(12345));
      EXPECT_CALL(engine_.base, StopSend(_)).Times(1);
      // StopSend is expected in both rounds, since the stop comes before the engine is asked. The
      // restart depends on the answer, which is what the test is about.
      EXPECT_CALL(engine_.base, StartSend(_, _)).Times(refused ? 0 : 1);
      if (refused) {
        EXPECT_NE(c.set(encoder), 0) << c.name;
      } else {
        EXPECT_EQ(c.set(encoder), 0) << c.name;
      }
      testing::Mock::VerifyAndClearExpectations(&engine_.base);
      // Clearing expectations leaves ON_CALL behaviour in place. Without this line the refusal
      // would last into the next round, where StartedEncoder has to make the same settings.
      c.engine(0);
      ASSERT_EQ(OVX_V_Encoder_Delete_MCU(encoder), 0);
    }
  }
}

TEST_F(EncoderTest, SrtpIsNeverReportedOnWhenItIsNot) {
  OVX_V_HANDLE encoder = StartedEncoder();
  OVX_V_SRTP_PARAMS_MCU key = SrtpKey();
  // No encryption interface: an error, not success.
  engine_.encryption_available = false;
  EXPECT_NE(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &key), 0);
  engine_.encryption_available = true;
  // Starts as 1, so the getter has to write the 0 that is checked. A getter that left it alone
  // would fail the test.
  int32_t enabled = 1;
  OVX_V_SRTP_PARAMS_MCU held{};
  ASSERT_EQ(OVX_V_Encoder_GetSrtpParams_MCU(encoder, &enabled, &held), 0);
  EXPECT_EQ(enabled, 0);
  // A good key; the replay window is corrected in the caller's record.
  EXPECT_CALL(engine_.encryption, EnableSRTP(_, Field(&ovx_engine::SrtpParams::replay_window, 128)))
      .WillOnce(Return(0));
  EXPECT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &key), 0);
  EXPECT_EQ(key.uiWindowSize, 128u);
}

// A set that fails leaves the channel as it was: the engine's context is never taken away before the new one
// exists, the held record and switch stay, and a channel that ran runs again.
TEST_F(EncoderTest, AFailedSrtpSetKeepsThePreviousProtectionAndRestarts) {
  // The engine's answer to the new key and the result the caller must get. A key used before has a
  // code of its own, so that a caller can tell it from other failures.
  struct Case {
    const char* name;
    int32_t engine_answer;
    int32_t result;
  };
  for (const Case& c : {Case{"library failure", -1, -1},
                        Case{"key used before", ovx_engine::kViESrtpKeyUsed, OVX_V_ERR_SRTP_KEY_USED_MCU}}) {
    OVX_V_HANDLE encoder = StartedEncoder();
    OVX_V_SRTP_PARAMS_MCU key = SrtpKey();
    EXPECT_CALL(engine_.encryption, EnableSRTP(_, _)).WillOnce(Return(0));
    ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &key), 0);
    testing::Mock::VerifyAndClearExpectations(&engine_.encryption);
    // Only the key bytes differ from the first record. That is enough for the comparison at the
    // end to tell which of the two the handle holds.
    OVX_V_SRTP_PARAMS_MCU other = SrtpKey();
    std::memcpy(other.aucSrtpKey, "another-master-key-and-salt-00", 30);
    EXPECT_CALL(engine_.encryption, EnableSRTP(_, _)).WillOnce(Return(c.engine_answer));
    EXPECT_CALL(engine_.encryption, DisableSRTP(_, _, _)).Times(0);
    // The engine has no last error to offer, so a plain failure comes back as -1. The code for a
    // used key does not depend on it.
    EXPECT_CALL(engine_.base, LastError()).WillRepeatedly(Return(0));
    // The channel was stopped for the change, and this is its restart under the old key. The count
    // would also show a channel started twice.
    EXPECT_CALL(engine_.base, StartSend(_, _)).Times(1);
    EXPECT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &other), c.result) << c.name;
    testing::Mock::VerifyAndClearExpectations(&engine_.encryption);
    testing::Mock::VerifyAndClearExpectations(&engine_.base);
    int32_t enabled = 0;
    OVX_V_SRTP_PARAMS_MCU held{};
    ASSERT_EQ(OVX_V_Encoder_GetSrtpParams_MCU(encoder, &enabled, &held), 0);
    EXPECT_EQ(enabled, 1) << c.name;
    EXPECT_EQ(std::memcmp(held.aucSrtpKey, key.aucSrtpKey, sizeof(key.aucSrtpKey)), 0) << c.name;
    ASSERT_EQ(OVX_V_Encoder_Delete_MCU(encoder), 0);
  }
}

// A set that goes in on a channel that then does not start again fails as well: the channel goes back to the
// key it had (and its MKI), and is started again under it.
TEST_F(EncoderTest, ASetWhoseRestartFailsIsUndone) {
  // The two ways a change can go in before the restart fails: a new key in place of the old one,
  // or protection switched off.
  struct Case {
    const char* name;
    int32_t enable;
  };
  for (const Case& c : {Case{"another key", 1}, Case{"off", 0}}) {
    OVX_V_HANDLE encoder = StartedEncoder();
    OVX_V_SRTP_PARAMS_MCU key = SrtpKey();
    // The old key gets an MKI, which reaches the engine by a call of its own. Putting the key back
    // is then two steps, and the sequence below checks both.
    key.uiMkiLength = 4;
    std::memcpy(key.aucMki, "MKI1", 4);
    ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &key), 0);
    OVX_V_SRTP_PARAMS_MCU other = SrtpKey();
    std::memcpy(other.aucSrtpKey, "another-master-key-and-salt-00", 30);
    // Makes a matcher for the engine's record that compares the key bytes. It keeps a reference to
    // the record given, so key and other must live as long as the expectations that use it.
    const auto is_key = [](const OVX_V_SRTP_PARAMS_MCU& k) {
      return testing::Truly([&k](const ovx_engine::SrtpParams& p) {
        return std::memcmp(p.key, k.aucSrtpKey, sizeof(k.aucSrtpKey)) == 0;
      });
    };
    {
      // Ties the expectations in this block to their order. The new key goes in, the start fails,
      // the old key and its MKI go back, and the second start succeeds. Without the order, a
      // channel started again before its old key was back would pass as well.
      InSequence order;
      // The round that switches protection off brings no new key. Its sequence begins at the
      // failing start, and the old key is still expected back after it.
      if (c.enable != 0) EXPECT_CALL(engine_.encryption, EnableSRTP(_, is_key(other))).WillOnce(Return(0));
      EXPECT_CALL(engine_.base, StartSend(_, _)).WillOnce(Return(-1));
      EXPECT_CALL(engine_.encryption, EnableSRTP(_, is_key(key))).WillOnce(Return(0));
      EXPECT_CALL(engine_.encryption, EnableSRTPMKI(_, true, 4, _, true)).WillOnce(Return(0));
      EXPECT_CALL(engine_.base, StartSend(_, _)).WillOnce(Return(0));
    }
    EXPECT_CALL(engine_.base, LastError()).WillRepeatedly(Return(0));
    // Switching off takes no record, so null is passed. The call reports a failure even though the
    // channel is running again at its end, because the change asked for is not in force.
    EXPECT_NE(OVX_V_Encoder_SetSrtpParams_MCU(encoder, c.enable, c.enable != 0 ? &other : nullptr), 0) << c.name;
    testing::Mock::VerifyAndClearExpectations(&engine_.encryption);
    testing::Mock::VerifyAndClearExpectations(&engine_.base);
    int32_t enabled = 0;
    OVX_V_SRTP_PARAMS_MCU held{};
    ASSERT_EQ(OVX_V_Encoder_GetSrtpParams_MCU(encoder, &enabled, &held), 0);
    EXPECT_EQ(enabled, 1) << c.name;
    EXPECT_EQ(std::memcmp(held.aucSrtpKey, key.aucSrtpKey, sizeof(key.aucSrtpKey)), 0) << c.name;
    EXPECT_EQ(held.uiMkiLength, 4u) << c.name;
    ASSERT_EQ(OVX_V_Encoder_Delete_MCU(encoder), 0);
  }
}

// An MKI the engine refuses after it took the new key: the channel goes back to what protected it before (the
// previous key and its MKI, or none), and runs under it again.
TEST_F(EncoderTest, ARefusedMkiPutsThePreviousProtectionBack) {
  // With earlier protection the way back is the old key and its MKI; without it, the way back is
  // to switch SRTP off. The value is also the message printed with a failure.
  for (const bool protected_before : {true, false}) {
    OVX_V_HANDLE encoder = StartedEncoder();
    OVX_V_SRTP_PARAMS_MCU key = SrtpKey();
    key.uiMkiLength = 4;
    std::memcpy(key.aucMki, "MKI1", 4);
    if (protected_before) {
      ASSERT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &key), 0);
    }
    // Copied from the first record, so it has an MKI of the same length. Key and MKI then get new
    // bytes, and the held MKI at the end shows which record was kept.
    OVX_V_SRTP_PARAMS_MCU other = key;
    std::memcpy(other.aucSrtpKey, "another-master-key-and-salt-00", 30);
    std::memcpy(other.aucMki, "MKI2", 4);
    const auto is_key = [](const OVX_V_SRTP_PARAMS_MCU& k) {
      return testing::Truly([&k](const ovx_engine::SrtpParams& p) {
        return std::memcmp(p.key, k.aucSrtpKey, sizeof(k.aucSrtpKey)) == 0;
      });
    };
    {
      InSequence order;
      // The engine takes the new key and then refuses its MKI, so at that moment it holds half of
      // the new setting. Both parts of the old one have to follow before the restart.
      EXPECT_CALL(engine_.encryption, EnableSRTP(_, is_key(other))).WillOnce(Return(0));
      EXPECT_CALL(engine_.encryption, EnableSRTPMKI(_, true, 4, _, true)).WillOnce(Return(-1));
      if (protected_before) {
        EXPECT_CALL(engine_.encryption, EnableSRTP(_, is_key(key))).WillOnce(Return(0));
        EXPECT_CALL(engine_.encryption, EnableSRTPMKI(_, true, 4, _, true)).WillOnce(Return(0));
      } else {
        // Nothing protected the channel before, so the new key has to be taken out again. Leaving
        // it in would protect the channel while the handle says that SRTP is off.
        EXPECT_CALL(engine_.encryption, DisableSRTP(_, true, true)).WillOnce(Return(0));
      }
      // Last in the sequence and expected once: the channel must not send until the previous state
      // is back in place.
      EXPECT_CALL(engine_.base, StartSend(_, _)).WillOnce(Return(0));
    }
    EXPECT_CALL(engine_.base, LastError()).WillRepeatedly(Return(0));
    EXPECT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &other), -1) << protected_before;
    testing::Mock::VerifyAndClearExpectations(&engine_.encryption);
    testing::Mock::VerifyAndClearExpectations(&engine_.base);
    int32_t enabled = 0;
    OVX_V_SRTP_PARAMS_MCU held{};
    ASSERT_EQ(OVX_V_Encoder_GetSrtpParams_MCU(encoder, &enabled, &held), 0);
    EXPECT_EQ(enabled, protected_before ? 1 : 0);
    if (protected_before) {
      EXPECT_EQ(std::memcmp(held.aucMki, "MKI1", 4), 0);
    }
    ASSERT_EQ(OVX_V_Encoder_Delete_MCU(encoder), 0);
  }
}

// The receiving side of the same rule. A decoder keeps its old key when a new one fails, and what
// runs again is the receiving and not the sending.
TEST_F(EncoderTest, AFailedDecoderSrtpSetKeepsThePreviousProtectionAndRestarts) {
  OVX_V_HANDLE decoder = CreateDecoder();
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1280;
  dec.uiMaxHeight = 720;
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(decoder, &dec), 0);
  OVX_V_SRTP_PARAMS_MCU key = SrtpKey();
  // Set before the start, so it goes in on a channel at rest. The second set below finds the
  // decoder running and has to stop it and start it again.
  ASSERT_EQ(OVX_V_Decoder_SetSrtpParams_MCU(decoder, 1, &key), 0);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(decoder), 0);
  OVX_V_SRTP_PARAMS_MCU other = SrtpKey();
  std::memcpy(other.aucSrtpKey, "another-master-key-and-salt-00", 30);
  // The sender flag is false for a decoder, which says that the key is for the receiving
  // direction.
  EXPECT_CALL(engine_.encryption, EnableSRTP(_, Field(&ovx_engine::SrtpParams::sender, false))).WillOnce(Return(-1));
  EXPECT_CALL(engine_.encryption, DisableSRTP(_, _, _)).Times(0);
  EXPECT_CALL(engine_.base, LastError()).WillRepeatedly(Return(0));
  EXPECT_CALL(engine_.base, StartReceive(_)).Times(1);
  EXPECT_EQ(OVX_V_Decoder_SetSrtpParams_MCU(decoder, 1, &other), -1);
  testing::Mock::VerifyAndClearExpectations(&engine_.encryption);
  testing::Mock::VerifyAndClearExpectations(&engine_.base);
  int32_t enabled = 0;
  OVX_V_SRTP_PARAMS_MCU held{};
  ASSERT_EQ(OVX_V_Decoder_GetSrtpParams_MCU(decoder, &enabled, &held), 0);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(std::memcmp(held.aucSrtpKey, key.aucSrtpKey, sizeof(key.aucSrtpKey)), 0);
}

// Only what the SRTP library runs and the suites define passes the check, on both families; nothing refused
// reaches the engine or stops the channel.
TEST_F(EncoderTest, SrtpRecordsAreCheckedAgainstTheSuites) {
  // A change to make to the good record of SrtpKey, whether it goes through the SRTP or the SRTCP
  // call, and the result expected. The change is a plain function pointer, which a lambda without
  // captures converts to.
  struct Case {
    const char* name;
    bool rtp;
    void (*change)(OVX_V_SRTP_PARAMS_MCU&);
    int32_t result;
  };
  // A 4-byte tag passes for SRTP and is refused for SRTCP, where the good record's 10 bytes pass.
  // HMAC needs its full 20-byte key, so 0 and 16 are refused. A null cipher is answered as not
  // supported, whatever the authentication, while the other refusals are parameter errors.
  const Case cases[] = {
      {"80-bit tag", true, [](OVX_V_SRTP_PARAMS_MCU&) {}, 0},
      {"32-bit tag", true, [](OVX_V_SRTP_PARAMS_MCU& k) { k.uiAuthTagLen = 4; }, 0},
      {"SRTCP 80-bit tag", false, [](OVX_V_SRTP_PARAMS_MCU&) {}, 0},
      {"no authentication", true,
       [](OVX_V_SRTP_PARAMS_MCU& k) { k.eAuthType = AUTH_NULL, k.uiAuthKeyLen = 0, k.uiAuthTagLen = 0; }, 0},
      {"1-byte tag", true, [](OVX_V_SRTP_PARAMS_MCU& k) { k.uiAuthTagLen = 1; }, OVX_V_ERR_PARAM_MCU},
      {"3-byte tag", true, [](OVX_V_SRTP_PARAMS_MCU& k) { k.uiAuthTagLen = 3; }, OVX_V_ERR_PARAM_MCU},
      {"8-byte tag", true, [](OVX_V_SRTP_PARAMS_MCU& k) { k.uiAuthTagLen = 8; }, OVX_V_ERR_PARAM_MCU},
      {"12-byte tag", true, [](OVX_V_SRTP_PARAMS_MCU& k) { k.uiAuthTagLen = 12; }, OVX_V_ERR_PARAM_MCU},
      {"SRTCP 32-bit tag", false, [](OVX_V_SRTP_PARAMS_MCU& k) { k.uiAuthTagLen = 4; }, OVX_V_ERR_PARAM_MCU},
      {"empty HMAC key", true, [](OVX_V_SRTP_PARAMS_MCU& k) { k.uiAuthKeyLen = 0; }, OVX_V_ERR_PARAM_MCU},
      {"16-byte HMAC key", true, [](OVX_V_SRTP_PARAMS_MCU& k) { k.uiAuthKeyLen = 16; }, OVX_V_ERR_PARAM_MCU},
      {"null cipher with HMAC", true,
       [](OVX_V_SRTP_PARAMS_MCU& k) { k.eCipherType = CIPHER_NULL, k.uiCipherKeyLen = 0; },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"null cipher, no authentication", true,
       [](OVX_V_SRTP_PARAMS_MCU& k) {
         k.eCipherType = CIPHER_NULL, k.uiCipherKeyLen = 0, k.eAuthType = AUTH_NULL, k.uiAuthKeyLen = 0,
         k.uiAuthTagLen = 0;
       },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
      {"SRTCP null cipher", false, [](OVX_V_SRTP_PARAMS_MCU& k) { k.eCipherType = CIPHER_NULL, k.uiCipherKeyLen = 0; },
       OVX_V_ERR_NOT_SUPPORTED_MCU},
  };
  // The encoder is running and the decoder was never started. One pair serves the whole table, as
  // an accepted record leaves the handle ready for the next.
  OVX_V_HANDLE encoder = StartedEncoder();
  OVX_V_HANDLE decoder = CreateDecoder();
  for (const Case& c : cases) {
    for (OVX_V_HANDLE handle : {encoder, decoder}) {
      const bool is_encoder = handle == encoder;
      OVX_V_SRTP_PARAMS_MCU key = SrtpKey();
      c.change(key);
      // A refused record must be turned away before the engine is asked, and an accepted one
      // reaches it once. SRTP and SRTCP records use the same engine call.
      EXPECT_CALL(engine_.encryption, EnableSRTP(_, _)).Times(c.result == 0 ? 1 : 0);
      // An accepted record stops the running encoder for the change. A refused one must leave it
      // running, and for the decoder, which was not started, there is no sending to stop.
      EXPECT_CALL(engine_.base, StopSend(_)).Times(c.result == 0 && is_encoder ? 1 : 0);
      // The four calls have the same signature, so one pointer can stand for whichever the row and
      // the handle ask for.
      const auto set = is_encoder ? (c.rtp ? OVX_V_Encoder_SetSrtpParams_MCU : OVX_V_Encoder_SetSrtcpParams_MCU)
                                  : (c.rtp ? OVX_V_Decoder_SetSrtpParams_MCU : OVX_V_Decoder_SetSrtcpParams_MCU);
      EXPECT_EQ(set(handle, 1, &key), c.result) << c.name << (is_encoder ? " (encoder)" : " (decoder)");
      testing::Mock::VerifyAndClearExpectations(&engine_.encryption);
      testing::Mock::VerifyAndClearExpectations(&engine_.base);
    }
  }
}

// A handle's copies of its keys are wiped when it lets go of them.
TEST_F(EncoderTest, KeysAreWipedWhenTheHandleLetsGoOfThem) {
  // The two handle types are built directly, without the engine or the create calls. This gives
  // the test access to the key fields, which a caller of the API has no pointer to.
  ovx_api::DecoderChannelHandle decoder;
  ovx_api::EncoderChannelHandle encoder;
  // The casts give both handles the one type that a braced list needs. The protection fields sit
  // in this shared base.
  for (ovx_api::ChannelProtection* handle :
       {static_cast<ovx_api::ChannelProtection*>(&decoder), static_cast<ovx_api::ChannelProtection*>(&encoder)}) {
    handle->bSrtpEnable = handle->bSrtcpEnable = true;
    handle->stSrtpParams = handle->stSrtcpParams = SrtpKey();
  }
  ovx_api::DisableAllSrtp(decoder);
  ovx_api::DisableAllSrtp(encoder);
  // A record of zeros to compare with as a whole. The memcmp covers the key, the MKI, the lengths
  // and the types, so a part that was left behind would show.
  const OVX_V_SRTP_PARAMS_MCU zero{};
  for (const ovx_api::ChannelProtection* handle : {static_cast<const ovx_api::ChannelProtection*>(&decoder),
                                                   static_cast<const ovx_api::ChannelProtection*>(&encoder)}) {
    EXPECT_EQ(std::memcmp(&handle->stSrtpParams, &zero, sizeof(zero)), 0);
    EXPECT_EQ(std::memcmp(&handle->stSrtcpParams, &zero, sizeof(zero)), 0);
  }
}

TEST_F(EncoderTest, SrtpIsRefusedInTheKrtpMode) {
  ASSERT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  OVX_V_Engine_SetNetAdaptMode_MCU(OVX_V_NET_ADAPT_KRTP_MCU);
  OVX_V_INIT_PARAMS_MCU params = InitParams();
  ASSERT_EQ(OVX_V_Engine_Init_MCU(&params), 0);
  // Puts the mode back for later tests at once. The refusal below still happens, since the engine
  // was started with KRTP.
  OVX_V_Engine_SetNetAdaptMode_MCU(OVX_V_NET_ADAPT_NETATE_MCU);
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_SRTP_PARAMS_MCU key = SrtpKey();
  EXPECT_EQ(OVX_V_Encoder_SetSrtpParams_MCU(encoder, 1, &key), OVX_V_ERR_NOT_SUPPORTED_MCU);
}

int32_t OVX_V_CALL IgnorePacket(uint64_t, int32_t, const uint8_t*, uint32_t, uint32_t) { return 0; }
// The same as the function above but with another address, so that the test can replace one
// callback by a different one.
int32_t OVX_V_CALL IgnorePacketToo(uint64_t, int32_t, const uint8_t*, uint32_t, uint32_t) { return 0; }
uint32_t OVX_V_CALL NoUnsentPackets(uint64_t) { return 0; }

// Follows one encoder through a refused registration, an accepted one, a change of the function
// and the removal. The engine sees one transport object, and a change of function happens behind
// it.
TEST_F(EncoderTest, ThePacketTransportIsRegisteredOnceAndOnlyWhenTheEngineTakesIt) {
  OVX_V_HANDLE encoder = CreateEncoder(1);
  // A transport the engine refuses is not kept.
  EXPECT_CALL(engine_.network, RegisterSendTransport(_, _)).WillOnce(Return(-1)).WillOnce(Return(0));
  EXPECT_NE(OVX_V_Encoder_SetPktCallBack_MCU(encoder, 1, IgnorePacket), 0);
  // The callback for unsent packets belongs to the registered transport. The engine refused that
  // transport just before, so there is nothing to attach it to and the handle is the error.
  EXPECT_EQ(OVX_V_Encoder_SetUnsentPktCallBack_MCU(encoder, 1, NoUnsentPackets), OVX_V_ERR_HANDLE_MCU);
  ASSERT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(encoder, 1, IgnorePacket), 0);
  // Replacing the function keeps the registered transport.
  EXPECT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(encoder, 2, IgnorePacketToo), 0);
  EXPECT_EQ(OVX_V_Encoder_SetUnsentPktCallBack_MCU(encoder, 2, NoUnsentPackets), 0);
  // A null function takes the transport out of the engine, and this must happen once.
  EXPECT_CALL(engine_.network, DeregisterSendTransport(_)).WillOnce(Return(0));
  EXPECT_EQ(OVX_V_Encoder_SetPktCallBack_MCU(encoder, 0, nullptr), 0);
}

// An assigned rate needs an encoder with the TMMBR switch on, connected to a decoder that is
// started and has limits, here 100 to 900. The test goes through these in turn and then tries
// rates above, inside and below the limits.
TEST_F(EncoderTest, AssignedTmmbrAboveTheMaximumSetsTheMaximumAndFails) {
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_HANDLE decoder = CreateDecoder();
  OVX_V_RTCP_PARAMS_MCU rtcp{};
  rtcp.bEnableTmmbr = 1;
  ASSERT_EQ(OVX_V_Encoder_SetRtcpParams_MCU(encoder, &rtcp), 0);
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1280;
  dec.uiMaxHeight = 720;
  dec.uiTMMBRMinBitRate = 100;
  dec.uiTMMBRMaxBitRate = 900;
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(decoder, &dec), 0);
  ASSERT_EQ(OVX_V_Encoder_Connect_MCU(encoder, decoder), 0);
  // The pair is connected, but the decoder is not running yet. The same 500 is accepted further
  // down, once it is.
  EXPECT_EQ(OVX_V_Encoder_SetAssignedTMMBR_MCU(encoder, 500), OVX_V_ERR_NOT_STARTED_MCU);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(decoder), 0);
  // 5000 is above 900, so the engine gets 900 as the rate and 900 as the limit, and the caller
  // still gets a parameter error. A caller must not take that error to mean that nothing changed.
  EXPECT_CALL(engine_.base, SetAssignedTMMBR(_, 900u, 900u)).Times(1);
  EXPECT_EQ(OVX_V_Encoder_SetAssignedTMMBR_MCU(encoder, 5000), OVX_V_ERR_PARAM_MCU);
  EXPECT_CALL(engine_.base, SetAssignedTMMBR(_, 500u, 900u)).Times(1);
  EXPECT_EQ(OVX_V_Encoder_SetAssignedTMMBR_MCU(encoder, 500), 0);
  // 50 is below the minimum of 100 and is refused without reaching the engine: neither expectation
  // above matches such a call, so one would fail the test.
  EXPECT_EQ(OVX_V_Encoder_SetAssignedTMMBR_MCU(encoder, 50), OVX_V_ERR_PARAM_MCU);
  // Connected pairs are refused a second pairing, on either side.
  OVX_V_HANDLE other = CreateEncoder();
  EXPECT_EQ(OVX_V_Encoder_Connect_MCU(other, decoder), OVX_V_ERR_ALREADY_CONNECTED_MCU);
  EXPECT_EQ(OVX_V_Encoder_Connect_MCU(encoder, CreateDecoder()), OVX_V_ERR_ALREADY_CONNECTED_MCU);
}

TEST_F(EncoderTest, AFailedDisconnectionStopsNothingAndKeepsTheRecordsWithTheEngine) {
  OVX_V_HANDLE encoder = StartedEncoder();
  // Makes another running decoder each time it is called, since the test needs a second one to try
  // a forbidden pairing. It returns a handle, so its checks are EXPECT and not ASSERT.
  auto started_decoder = [&] {
    OVX_V_HANDLE decoder = CreateDecoder();
    OVX_V_DEC_PARAMS_MCU dec{};
    dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
    dec.uiPayloadType = 96;
    dec.uiMaxWidth = 1280;
    dec.uiMaxHeight = 720;
    EXPECT_EQ(OVX_V_Decoder_SetParams_MCU(decoder, &dec), 0);
    EXPECT_EQ(OVX_V_Decoder_Start_MCU(decoder), 0);
    return decoder;
  };
  // Reads the state from outside through a call that answers differently for a channel that is not
  // started. Another answer, even an error, counts as running.
  auto encoder_started = [&] {
    OVX_V_ENC_STATISTICS_MCU stats{};
    return OVX_V_Encoder_GetStatistics_MCU(encoder, 0, &stats) != OVX_V_ERR_NOT_STARTED_MCU;
  };
  auto decoder_started = [](OVX_V_HANDLE decoder) {
    OVX_V_DEC_CHR_STATISTICS_MCU chr{};
    return OVX_V_Decoder_GetChrStatistics_MCU(decoder, &chr) != OVX_V_ERR_NOT_STARTED_MCU;
  };
  OVX_V_HANDLE decoder = started_decoder();
  ASSERT_EQ(OVX_V_Encoder_Connect_MCU(encoder, decoder), 0);

  // The engine refuses to part them: both run on, and still belong together.
  EXPECT_CALL(engine_.base, DisconnectEncDecChannel(_, _)).WillOnce(Return(-1));
  EXPECT_NE(OVX_V_Encoder_Disconnect_MCU(encoder), 0);
  EXPECT_TRUE(encoder_started());
  EXPECT_TRUE(decoder_started(decoder));
  // A new decoder is refused because the encoder still belongs to the first one. This shows that
  // the records were not parted when the engine said no.
  EXPECT_EQ(OVX_V_Encoder_Connect_MCU(encoder, started_decoder()), OVX_V_ERR_ALREADY_CONNECTED_MCU);
  testing::Mock::VerifyAndClearExpectations(&engine_.base);

  // The engine parts them, but the encoder cannot be made again: the failure is told, and the records are
  // parted as the engine is, so that they can be paired again.
  EXPECT_CALL(engine_.codec, SetSessionStarting(_, 0)).Times(testing::AnyNumber());
  // The first request for the session fails, which is the one made by the disconnection, and later
  // ones succeed. The start further down can then bring the encoder back.
  EXPECT_CALL(engine_.codec, SetSessionStarting(_, 1))
      .WillOnce(Return(ovx_engine::kVcmEncoderNotCreated))
      .WillRepeatedly(Return(0));
  EXPECT_EQ(OVX_V_Encoder_Disconnect_MCU(encoder), OVX_V_ERR_NOT_SUPPORTED_MCU);
  // The encoder was stopped for the disconnection and could not be started again, so the handle
  // must say so. A handle that still counted as started would make the next start do nothing.
  EXPECT_FALSE(encoder_started());
  ASSERT_EQ(OVX_V_Encoder_Start_MCU(encoder), 0);
  EXPECT_CALL(engine_.base, ConnectEncDecChannel(_, _)).WillOnce(Return(0));
  // The pair can be connected again, which would be refused if the records still held each other
  // from before.
  ASSERT_EQ(OVX_V_Encoder_Connect_MCU(encoder, decoder), 0);
  testing::Mock::VerifyAndClearExpectations(&engine_.base);

  // Deleting the decoder while the engine refuses to part them leaves the encoder running.
  EXPECT_CALL(engine_.base, DisconnectEncDecChannel(_, _)).WillOnce(Return(-1));
  // The delete succeeds although the engine refuses to part the two. A caller can get rid of a
  // decoder whatever the engine answers.
  ASSERT_EQ(OVX_V_Decoder_Delete_MCU(decoder), 0);
  EXPECT_TRUE(encoder_started());
}

// Follows the engine's counters to the fields of the API's records, where their names differ:
// key_frames arrives as uiSndFirFrameCount, for example. The values are all different, so two
// fields put in each other's place would show.
TEST_F(EncoderTest, DetailedStatisticsCarryWhatTheEngineCounts) {
  OVX_V_HANDLE encoder = StartedEncoder();
  ovx_engine::ChrEncoderStatistics encoded;
  encoded.key_frames = 3;
  encoded.frame_rate = 24;
  encoded.frames_encoded = 90;
  EXPECT_CALL(engine_.codec, GetChrEncoderStatistics(_, _))
      .WillOnce(DoAll(testing::SetArgReferee<1>(encoded), Return(0)));
  OVX_V_ENC_CHR_STATISTICS_MCU enc{};
  ASSERT_EQ(OVX_V_Encoder_GetChrStatistics_MCU(encoder, &enc), 0);
  EXPECT_EQ(enc.uiSndFirFrameCount, 3u);
  EXPECT_EQ(enc.uiBeforeEncodeFramesRate, 24u);
  EXPECT_EQ(enc.uiEncFrameCounts, 90u);

  OVX_V_HANDLE decoder = CreateDecoder();
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1280;
  dec.uiMaxHeight = 720;
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(decoder, &dec), 0);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(decoder), 0);
  ovx_engine::ChrDecoderStatistics decoded;
  decoded.frame_rate = 15;
  // The round trip time comes from the transport and the frame rate from the codec, so the
  // decoder's record is put together from two engine calls.
  ovx_engine::NetStatus status;
  status.rtt_ms = 48;
  EXPECT_CALL(engine_.codec, GetChrDecoderStatistics(_, _))
      .WillOnce(DoAll(testing::SetArgReferee<1>(decoded), Return(0)));
  EXPECT_CALL(engine_.rtp_rtcp, GetRecvNetStatus(_, 0, _))
      .WillOnce(DoAll(testing::SetArgReferee<2>(status), Return(0)));
  OVX_V_DEC_CHR_STATISTICS_MCU chr{};
  ASSERT_EQ(OVX_V_Decoder_GetChrStatistics_MCU(decoder, &chr), 0);
  EXPECT_EQ(chr.uiRTT, 48u);
  EXPECT_EQ(chr.uiBeforePostprocessFramesRate, 15u);
  // No engine record in this test holds 1280. It is the maximum width from the decoder parameters
  // set above.
  EXPECT_EQ(chr.uiImageMaxWidth, 1280u);
}

// The receive statistics name the codec that arrives where the transport knows it (a KRTP stream follows the
// sender's switches), else the one the decoder was set up for.
TEST_F(ApiTest, ReceiveStatisticsNameTheCodecThatArrives) {
  OVX_V_HANDLE decoder = CreateDecoder();
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1280;
  dec.uiMaxHeight = 720;
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(decoder, &dec), 0);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(decoder), 0);
  // 2 is a type the transport knows and is reported as it is. 0 means that it knows none, and the
  // result is then 1, the type for the H.264 decoder set up here.
  for (uint32_t received : {2u, 0u}) {
    ovx_engine::NetStatus status;
    status.codec_type = received;
    EXPECT_CALL(engine_.codec, GetDecodedSize(_, _, _, _)).WillOnce(Return(0));
    EXPECT_CALL(engine_.codec, GetDecFrameRate(_, _, _)).WillOnce(Return(0));
    EXPECT_CALL(engine_.rtp_rtcp, GetRecvNetStatus(_, 0, _))
        .WillOnce(DoAll(testing::SetArgReferee<2>(status), Return(0)));
    OVX_V_RECV_STATISTICS_MCU stats{};
    ASSERT_EQ(OVX_V_Decoder_GetRecvStatistics_MCU(decoder, 0, &stats), 0);
    EXPECT_EQ(stats.eStatCodecType, received != 0 ? 2 : 1) << received;
  }
}

TEST_F(ApiTest, OnlyTheDecodedH264ProfilesAreReported) {
  OVX_V_HANDLE decoder = CreateDecoder();
  // 7 is a marker that no engine answer in this test contains. Where it is still there after a
  // call, the call has left the caller's value alone.
  uint32_t profile = 7;
  EXPECT_EQ(OVX_V_Decoder_GetVideoProfileInfo_MCU(decoder, nullptr), -1);
  EXPECT_EQ(OVX_V_Decoder_GetVideoProfileInfo_MCU(decoder, &profile), -1);  // not started
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1200;
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(decoder, &dec), 0);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(decoder), 0);
  struct Case {
    uint16_t engine_profile;
    int32_t engine_result;
    int32_t result;
    uint32_t reported;
  };
  // 100 and 66 are passed on. 88 is not among the reported profiles: the call succeeds and leaves
  // the 7 in place, so success alone does not mean that a profile was written. With the engine's
  // failure the 77 is dropped and the failure returned.
  const Case cases[] = {{100, 0, 0, 100}, {66, 0, 0, 66}, {88, 0, 0, 7}, {77, -1, -1, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine_profile);
    EXPECT_CALL(engine_.base, GetVideoProfile(_, _)).WillOnce(Invoke([&](int32_t, ovx_engine::VideoProfile& p) {
      p.profile = c.engine_profile;
      return c.engine_result;
    }));
    // Set again for each row. Otherwise the 66 of an earlier row would hide whether the next call
    // wrote something.
    profile = 7;
    EXPECT_EQ(OVX_V_Decoder_GetVideoProfileInfo_MCU(decoder, &profile), c.result);
    EXPECT_EQ(profile, c.reported);
  }
}

TEST_F(ApiTest, ExternalPacketsAreCheckedQueuedAndDeliveredRtcpFirst) {
  // This decoder gets its packets from the caller. The one made after it has a transport of its
  // own, and is there to show that packets given to such a decoder are refused.
  OVX_V_HANDLE decoder = CreateDecoder(1);
  OVX_V_HANDLE internal = CreateDecoder(0);
  // One byte longer than the longest packet accepted, so the row with 2001 still points at memory
  // that exists. The first bytes are those of an RTP header: version 2 and payload type 96.
  uint8_t packet[2001] = {0x80, 96};
  struct Case {
    int32_t length;
    int32_t rtcp;
    int32_t result;
  };
  EXPECT_EQ(OVX_V_Decoder_InputPacket_MCU(decoder, packet, 100, 0), OVX_V_ERR_NOT_STARTED_MCU);
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1200;
  // The first parameters reach the engine even when they equal the defaults of a new handle.
  EXPECT_CALL(engine_.codec, SetReceiveCodec(_, _)).Times(2);
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(decoder, &dec), 0);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(decoder), 0);
  // Delivery is held until the test has queued everything.
  std::atomic<bool> release{false};
  // What the engine got, in order: whether it was RTCP, and the length. Delivery happens on
  // another thread than the test, so the list is read and written under the lock.
  std::vector<std::pair<bool, int32_t>> delivered;
  std::mutex lock;
  // The first RTP packet waits here until the test lets go, which holds up the delivery while the
  // rest is queued. The RTCP action has no such wait.
  ON_CALL(engine_.network, ReceivedRTPPacket(_, _, _)).WillByDefault(Invoke([&](int32_t, const uint8_t*, int32_t n) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> guard(lock);
    delivered.emplace_back(false, n);
    return 0;
  }));
  ON_CALL(engine_.network, ReceivedRTCPPacket(_, _, _)).WillByDefault(Invoke([&](int32_t, const uint8_t*, int32_t n) {
    std::lock_guard<std::mutex> guard(lock);
    delivered.emplace_back(true, n);
    return 0;
  }));
  // An RTP packet needs 12 bytes and an RTCP packet 8, and 2000 is the most that is taken. The
  // rows sit on both sides of each limit. Three are accepted, and they count towards the total
  // below.
  const Case cases[] = {{11, 0, OVX_V_ERR_PARAM_MCU},
                        {7, 1, OVX_V_ERR_PARAM_MCU},
                        {2001, 0, OVX_V_ERR_PARAM_MCU},
                        {2000, 0, 0},
                        {12, 0, 0},
                        {8, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(OVX_V_Decoder_InputPacket_MCU(decoder, packet, c.length, c.rtcp), c.result) << c.length;
  }
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(internal, &dec), 0);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(internal), 0);
  EXPECT_EQ(OVX_V_Decoder_InputPacket_MCU(internal, packet, 100, 0), OVX_V_ERR_HANDLE_MCU);
  // 300 more RTP packets than the ring holds at first: it grows instead of dropping.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(OVX_V_Decoder_InputPacket_MCU(decoder, packet, 100, 0), 0);
  // Must come after the last packet is queued. Let go earlier, the RTP packets could be delivered
  // before the RTCP packet arrives, and the order would prove nothing.
  release.store(true);
  // Waits up to 5000 rounds of a millisecond for the other thread and leaves as soon as everything
  // has arrived. The lock is given up before each sleep, so that the deliveries can go on.
  for (int i = 0; i < 5000; ++i) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (delivered.size() == 303) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard<std::mutex> guard(lock);
  // 300 packets from the loop and the three accepted rows. A packet dropped or delivered twice
  // changes the number.
  ASSERT_EQ(delivered.size(), 303u);
  // RTCP overtakes every queued RTP packet: at most one RTP packet, already in the engine, goes before it.
  size_t rtcp_at = 0;
  while (rtcp_at < delivered.size() && !delivered[rtcp_at].first) ++rtcp_at;
  EXPECT_LE(rtcp_at, 1u);
}

TEST_F(ApiTest, CaptureInputReadsNoMoreThanItIsGiven) {
  OVX_V_HANDLE capture = CreateExternalCapture();
  ASSERT_EQ(OVX_V_Capture_Start_MCU(capture), 0);
  // Larger than each length given below, so the length in a frame decides what may be read and the
  // memory behind it exists.
  std::vector<uint8_t> bytes(640 * 480 * 4);
  ovx_engine::CaptureCapability seen;
  ON_CALL(engine_.capture, ViECaptureIncomingFrame(_, _, _)).WillByDefault(DoAll(SaveArg<2>(&seen), Return(0)));
  struct Case {
    int32_t format;
    uint32_t width, height, length;
    int32_t result;
  };
  // 90 is the smallest side. I420 takes one and a half bytes a pixel and YUY2 two, and a shorter
  // block is refused. NV12 is refused although its length is right. A JPEG has no such length, so
  // 5000 bytes pass. 0x10000 * 0x10000 is 2 to the power 32, which is 0 in 32 bits, and 1000 bytes
  // would then look like enough.
  const Case cases[] = {
      {OVX_V_IMAGE_I420_MCU, 90, 90, 90 * 90 * 3 / 2, 0},
      {OVX_V_IMAGE_I420_MCU, 89, 90, 89 * 90 * 3 / 2, OVX_V_ERR_PARAM_MCU},
      {OVX_V_IMAGE_I420_MCU, 640, 480, 640 * 480, OVX_V_ERR_PARAM_MCU},  // shorter than the picture
      {OVX_V_IMAGE_NV12_MCU, 640, 480, 640 * 480 * 3 / 2, OVX_V_ERR_PARAM_MCU},
      {OVX_V_IMAGE_YUY2_MCU, 640, 480, 640 * 480 * 2, 0},
      {OVX_V_IMAGE_JPEG_MCU, 640, 480, 5000, 0},
      {OVX_V_IMAGE_I420_MCU, 0x10000, 0x10000, 1000, OVX_V_ERR_PARAM_MCU},  // the area overflows 32 bits
  };
  for (const Case& c : cases) {
    OVX_V_IMAGE_FRAME_MCU frame{c.format, c.width, c.height, bytes.data(), c.length, 0, nullptr, 0, 0};
    EXPECT_EQ(OVX_V_Capture_InputData_MCU(capture, &frame), c.result) << c.format << " " << c.width;
  }
  // A JPEG is announced with the bytes the caller gave, not the size of the decoded picture.
  OVX_V_IMAGE_FRAME_MCU jpeg{OVX_V_IMAGE_JPEG_MCU, 640, 480, bytes.data(), 5000, 0, nullptr, 0, 0};
  ASSERT_EQ(OVX_V_Capture_InputData_MCU(capture, &jpeg), 0);
  // The engine is told 5000, the size of the compressed data. The size of a 640x480 picture in
  // I420 would be 460800, far more than the caller gave.
  EXPECT_EQ(seen.data_length, 5000u);
  // A texture needs no bytes.
  int texture = 0;
  OVX_V_IMAGE_FRAME_MCU textured{OVX_V_IMAGE_TEXTURE_MCU, 640, 480, nullptr, 0, 0, &texture, 1, 7};
  EXPECT_EQ(OVX_V_Capture_InputData_MCU(capture, &textured), 0);
}

// The sizes asked for are moved to ones the capture works with, and the caller's record shows the
// result. A caller has to read the record back and not rely on what it asked for.
TEST_F(ApiTest, CaptureParamsAreNormalisedInTheCallersRecord) {
  OVX_V_HANDLE capture = CreateExternalCapture();
  struct Case {
    uint32_t width, height, out_width, out_height;
  };
  // 960x544 goes up to 1280x720, and so does 800x600, although its sides have another ratio.
  // 320x240 goes up to 640x480, and 1280x720 stays.
  const Case cases[] = {{960, 544, 1280, 720}, {800, 600, 1280, 720}, {320, 240, 640, 480}, {1280, 720, 1280, 720}};
  for (const Case& c : cases) {
    OVX_V_CAPTURE_PARAMS_MCU params{c.width, c.height, 15, 0, 5};
    ASSERT_EQ(OVX_V_Capture_SetParams_MCU(capture, &params), 0);
    EXPECT_EQ(params.uiWidth, c.out_width);
    EXPECT_EQ(params.uiHeight, c.out_height);
    EXPECT_EQ(params.eCaptureSource, 0);
  }
}

TEST_F(ApiTest, ACameraReportsItsLateFrames) {
  OVX_V_CAMERA_INFO_MCU camera{};
  std::strcpy(camera.szCameraID, "camera-0");
  OVX_V_HANDLE capture = nullptr;
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&capture, &camera, 0), 0);
  OVX_V_CAPTURE_PARAMS_MCU params{640, 480, 15, 0, 0};
  ASSERT_EQ(OVX_V_Capture_SetParams_MCU(capture, &params), 0);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(capture), 0);
  // The two counters have different values, so the late frames cannot be taken for the delivered
  // ones in the caller's record.
  ovx_engine::ChrCaptureStatistics counted;
  counted.frames_delivered = 40;
  counted.module_late_frames = 3;
  EXPECT_CALL(engine_.capture, GetChrCapStatistics(_, _))
      .WillOnce(DoAll(testing::SetArgReferee<1>(counted), Return(0)));
  OVX_V_CAPTURE_CHR_STATISTICS_MCU stats{};
  ASSERT_EQ(OVX_V_Capture_GetChrStatistics_MCU(capture, &stats), 0);
  EXPECT_EQ(stats.uiOutCapFrames, 40u);
  EXPECT_EQ(stats.uiCapOvertimeCnt, 3u);
}

TEST_F(ApiTest, AFailedSwitchToDesktopCaptureKeepsTheExternalSource) {
  OVX_V_HANDLE capture = CreateExternalCapture();
  // The first switch fails at making the screen source. The second gets it, and then fails when
  // the capture parameters are set.
  EXPECT_CALL(engine_.capture, AllocateScreenCaptureDevice(_)).WillOnce(Return(-1)).WillOnce(Return(0));
  EXPECT_CALL(engine_.capture, SetCaptureParams(_, _)).WillOnce(Return(-1));
  // Each failure gives the handle its external source back (the screen source is let go first when it exists).
  EXPECT_CALL(engine_.capture, AllocateExternalCaptureDevice(_, _)).Times(2);
  // The first switch releases the external source, which makes one. The second releases it again
  // and then the screen source it had made, which makes three. The external source is made again
  // after each failure, hence two allocations.
  EXPECT_CALL(engine_.capture, ReleaseCaptureDevice(_)).Times(3);
  EXPECT_NE(OVX_V_Capture_SetWindowsDesktopGdi_MCU(capture, 15), 0);
  EXPECT_NE(OVX_V_Capture_SetWindowsDesktopGdi_MCU(capture, 15), 0);
  // Started and fed after both failures to show that the handle works as an external capture
  // again, and not only that the engine calls were made.
  ASSERT_EQ(OVX_V_Capture_Start_MCU(capture), 0);
  std::vector<uint8_t> bytes(90 * 90 * 3 / 2);
  OVX_V_IMAGE_FRAME_MCU frame{
      OVX_V_IMAGE_I420_MCU, 90, 90, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr, 0, 0};
  EXPECT_EQ(OVX_V_Capture_InputData_MCU(capture, &frame), 0);
  // Checked here, so that the release made when the handle goes away is not added to the three
  // above.
  testing::Mock::VerifyAndClearExpectations(&engine_.capture);
}

TEST_F(ApiTest, DeletingACaptureDetachesEveryRenderShowingIt) {
  OVX_V_HANDLE capture = CreateExternalCapture();
  // The addresses of these two stand for window handles. They are different, so the renders are
  // separate for the engine.
  int windows[2];
  OVX_V_HANDLE renders[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(OVX_V_Render_Create_MCU(&renders[i], &windows[i], 10), 0);
    ASSERT_EQ(OVX_V_Render_AddStream_MCU(renders[i], capture), 0);
  }
  // One removal for each render. A delete that knew only of the last render added would leave the
  // other one with a source that is gone.
  EXPECT_CALL(engine_.render, RemoveRenderer(_, _)).Times(2);
  ASSERT_EQ(OVX_V_Capture_Delete_MCU(capture), 0);
  testing::Mock::VerifyAndClearExpectations(&engine_.render);
  // Both can take a new stream.
  OVX_V_HANDLE decoder = CreateDecoder();
  for (OVX_V_HANDLE render : renders) EXPECT_EQ(OVX_V_Render_AddStream_MCU(render, decoder), 0);
}

TEST_F(ApiTest, DisplayImageReadsNoMoreThanItIsGivenAndReportsFailures) {
  int window = 0;
  OVX_V_HANDLE render = nullptr;
  ASSERT_EQ(OVX_V_Render_Create_MCU(&render, &window, 10), 0);
  std::vector<uint8_t> bytes(64 * 64 * 4);
  // One byte short of the 16384 that 64x64 in ARGB takes, and refused. The same frame with the
  // full length is shown.
  OVX_V_IMAGE_FRAME_MCU argb{OVX_V_IMAGE_ARGB_MCU, 64, 64, bytes.data(), 64 * 64 * 4 - 1, 0, nullptr, 0, 0};
  EXPECT_EQ(OVX_V_Render_DisplayImage_MCU(render, &argb), OVX_V_ERR_PARAM_MCU);
  argb.uiDataLen = 64 * 64 * 4;
  EXPECT_EQ(OVX_V_Render_DisplayImage_MCU(render, &argb), 0);
  // The length is right for I420, so the record passes the check, and it is the engine that fails.
  // The caller must hear of it.
  EXPECT_CALL(engine_.file, DisplayYuvImage(_, _, 64u, 64u)).WillOnce(Return(-1));
  OVX_V_IMAGE_FRAME_MCU i420{OVX_V_IMAGE_I420_MCU, 64, 64, bytes.data(), 64 * 64 * 3 / 2, 0, nullptr, 0, 0};
  EXPECT_NE(OVX_V_Render_DisplayImage_MCU(render, &i420), 0);
  EXPECT_EQ(OVX_V_Render_SetFrameCallBack_MCU(render, 1, nullptr), OVX_V_ERR_HANDLE_MCU);
}

TEST_F(ApiTest, EveryHookPointHasItsOwnAdapter) {
  OVX_V_HANDLE capture = CreateExternalCapture();
  // The adapters the API gives to the engine, caught on the way in. The test calls them directly,
  // as the engine would for a frame.
  ovx_engine::DataHook* input = nullptr;
  ovx_engine::DataHook* output = nullptr;
  EXPECT_CALL(engine_.capture, SetCapInputDataHook(_, testing::NotNull(), 1))
      .WillOnce(DoAll(SaveArg<1>(&input), Return(0)));
  EXPECT_CALL(engine_.capture, RegisterCapDataHook(_, _)).WillOnce(DoAll(SaveArg<1>(&output), Return(0)));
  // Static, because the hook is passed as a plain function pointer and its lambda may not capture.
  // Atomic, so that the counts would hold also when a hook runs on another thread.
  static std::atomic<int> calls{0};
  static std::atomic<int32_t> last_point{-1};
  auto hook = [](uint64_t, int32_t point, OVX_V_HOOK_DATA_MCU* data) -> int32_t {
    ++calls;
    last_point = point;
    data->uiDataLen = 10;  // a hook may shorten the block
    return 0;
  };
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture, 1, OVX_V_HOOK_CAPTURE_INPUT_MCU, hook), 0);
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture, 1, OVX_V_HOOK_CAPTURE_OUTPUT_MCU, hook), 0);
  ASSERT_NE(input, output);
  // Removing the input point leaves the output point's adapter working.
  EXPECT_CALL(engine_.capture, SetCapInputDataHook(_, nullptr, 1)).WillOnce(Return(0));
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture, 1, OVX_V_HOOK_CAPTURE_INPUT_MCU, nullptr), 0);
  uint8_t block[64] = {};
  // A 4x4 picture in I420 has 16 + 4 + 4 = 24 bytes, in a block of 64. The hook cuts the length to
  // 10, and that has to come back in this record, where the engine reads it.
  ovx_engine::DataHookFrameInfo info;
  info.raw_video_type = 0;
  info.width = 4;
  info.height = 4;
  info.data = block;
  info.buffer_size = sizeof(block);
  info.length = 24;
  output->OnHookData(&info);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(last_point.load(), OVX_V_HOOK_CAPTURE_OUTPUT_MCU);
  EXPECT_EQ(info.length, 10u);
  // The count is one past the last point and is a parameter error. A decoder's point on a capture
  // is a valid number on the wrong kind of handle, so there the handle is the error.
  EXPECT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture, 1, OVX_V_HOOK_PID_COUNT_MCU, hook), OVX_V_ERR_PARAM_MCU);
  EXPECT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture, 1, OVX_V_HOOK_DECODER_OUTPUT_I420_MCU, hook), OVX_V_ERR_HANDLE_MCU);
  // Delete takes the remaining point out of the engine before its adapter goes.
  EXPECT_CALL(engine_.capture, DeregisterCapDataHook(_)).WillOnce(Return(0));
  ASSERT_EQ(OVX_V_Capture_Delete_MCU(capture), 0);
}

// Each point of an encoder, decoder and render handle reaches its own engine operation with an adapter of its
// own that reports the point, and delete takes each out through its own removal.
TEST_F(ApiTest, EveryHookPointReachesItsOwnEngineOperation) {
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_HANDLE decoder = CreateDecoder();
  int window = 0;
  OVX_V_HANDLE render = nullptr;
  ASSERT_EQ(OVX_V_Render_Create_MCU(&render, &window, 10), 0);
  // Indexed by the number of the hook point, so the adapter caught by each expectation below lands
  // under its own point. Entries for the capture's points stay null and are not looked at.
  ovx_engine::DataHook* seen[OVX_V_HOOK_PID_COUNT_MCU] = {};
  auto& codec = engine_.codec;
  auto& network = engine_.network;
  auto& renders = engine_.render;
  EXPECT_CALL(codec, RegisterEncInputDataHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[2]), Return(0)));
  EXPECT_CALL(codec, RegisterEncOutputDataHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[3]), Return(0)));
  EXPECT_CALL(codec, RegisterEncryptAfterEncoderDataHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[4]), Return(0)));
  EXPECT_CALL(network, RegisterSendDataHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[5]), Return(0)));
  EXPECT_CALL(network, RegisterRecvDataHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[6]), Return(0)));
  EXPECT_CALL(codec, RegisterDecodingDataHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[7]), Return(0)));
  EXPECT_CALL(codec, RegisterDecodedDataHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[8]), Return(0)));
  EXPECT_CALL(codec, RegisterDecodedRGBDataHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[9]), Return(0)));
  EXPECT_CALL(codec, RegisterDecodedYUY2DataHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[10]), Return(0)));
  EXPECT_CALL(codec, RegisterDecodedGLESTextureHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[11]), Return(0)));
  EXPECT_CALL(codec, RegisterDecryptBeforeDecoderDataHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[12]), Return(0)));
  // The render calls also name the window, which is matched by its address. This shows that the
  // hook goes to the render it was set on.
  EXPECT_CALL(renders, RegisterRenderInputDataHook(_, &window, testing::NotNull()))
      .WillOnce(DoAll(SaveArg<2>(&seen[13]), Return(0)));
  EXPECT_CALL(renders, RegisterRenderHook(_, &window, _, _)).WillOnce(DoAll(SaveArg<2>(&seen[14]), Return(0)));
  EXPECT_CALL(codec, RegisterDecodedDataI420Hook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[17]), Return(0)));
  EXPECT_CALL(codec, RegisterDecodedDataRgbaHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[18]), Return(0)));
  EXPECT_CALL(codec, RegisterDecodedDataBgraHook(_, _)).WillOnce(DoAll(SaveArg<1>(&seen[20]), Return(0)));
  static std::atomic<int32_t> last_point{-1};
  auto hook = [](uint64_t, int32_t point, OVX_V_HOOK_DATA_MCU*) -> int32_t {
    last_point = point;
    return 0;
  };
  std::vector<int32_t> points;
  for (int32_t point = 0; point < OVX_V_HOOK_PID_COUNT_MCU; ++point) {
    // Points 0, 1, 15, 16 and 19 belong to a capture and are left out here. The two tests about
    // capture hooks deal with them.
    const bool on_capture = point <= 1 || point == 15 || point == 16 || point == 19;
    if (on_capture) continue;
    // Up to 5 the points are the encoder's, 13 and 14 the render's, and the rest the decoder's. A
    // point set on another kind of handle would be refused.
    OVX_V_HANDLE owner = point <= 5 ? encoder : point == 13 || point == 14 ? render : decoder;
    ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(owner, 7, point, hook), 0) << point;
    points.push_back(point);
  }
  uint8_t block[64] = {};
  for (int32_t point : points) {
    ASSERT_NE(seen[point], nullptr) << point;
    // Compares each adapter with the others. Two points that shared one could report only one of
    // the two numbers.
    for (int32_t other : points) {
      if (other != point) {
        EXPECT_NE(seen[point], seen[other]) << point << " " << other;
      }
    }
    ovx_engine::DataHookFrameInfo info;
    info.raw_video_type = 0;
    info.data = block;
    info.buffer_size = sizeof(block);
    info.length = sizeof(block);
    // Calls the adapter as the engine would. The point it reports must be the one it was
    // registered for, which shows that no two registrations were crossed.
    seen[point]->OnHookData(&info);
    EXPECT_EQ(last_point.load(), point);
  }
  EXPECT_CALL(codec, DeregisterEncInputDataHook(_)).Times(1);
  EXPECT_CALL(codec, DeregisterEncOutputDataHook(_)).Times(1);
  EXPECT_CALL(codec, DeregisterEncryptAfterEncoderDataHook(_)).Times(1);
  EXPECT_CALL(network, DeregisterSendDataHook(_)).Times(1);
  EXPECT_CALL(network, DeregisterRecvDataHook(_)).Times(1);
  EXPECT_CALL(codec, DeregisterDecodingDataHook(_)).Times(1);
  EXPECT_CALL(codec, DeregisterDecodedDataHook(_)).Times(1);
  EXPECT_CALL(codec, DeregisterDecodedRGBDataHook(_)).Times(1);
  EXPECT_CALL(codec, DeregisterDecodedYUY2DataHook(_)).Times(1);
  EXPECT_CALL(codec, DeregisterDecodedGLESTextureHook(_)).Times(1);
  EXPECT_CALL(codec, DeregisterDecryptBeforeDecoderDataHook(_)).Times(1);
  // The render input has no removal call of its own: it is taken out by registering null. The
  // other points here each have a matching call.
  EXPECT_CALL(renders, RegisterRenderInputDataHook(_, &window, nullptr)).Times(1);
  EXPECT_CALL(renders, DeregisterRenderHook(_, &window)).Times(1);
  EXPECT_CALL(codec, DeregisterDecodedDataI420Hook(_)).Times(1);
  EXPECT_CALL(codec, DeregisterDecodedDataRgbaHook(_)).Times(1);
  EXPECT_CALL(codec, DeregisterDecodedDataBgraHook(_)).Times(1);
  // The hooks are left in place until now, so the removals expected above come from the three
  // deletes and not from the test.
  ASSERT_EQ(OVX_V_Render_Delete_MCU(render), 0);
  ASSERT_EQ(OVX_V_Encoder_Delete_MCU(encoder), 0);
  ASSERT_EQ(OVX_V_Decoder_Delete_MCU(decoder), 0);
}

// The capture's copy for local display has one engine slot for its three formats: the format registered last
// holds it, and only removing that one empties the slot.
TEST_F(ApiTest, CaptureRenderCopyPointsShareOneEngineSlot) {
  OVX_V_HANDLE capture = CreateExternalCapture();
  static std::atomic<int32_t> last_point{-1};
  auto hook = [](uint64_t, int32_t point, OVX_V_HOOK_DATA_MCU*) -> int32_t {
    last_point = point;
    return 0;
  };
  ovx_engine::DataHook* i420 = nullptr;
  ovx_engine::DataHook* rgba = nullptr;
  // The last argument tells the engine the format: 0 for I420, 15 for RGBA and 19 for BGRA, as the
  // registrations in this test show.
  EXPECT_CALL(engine_.capture, RegisterCapDataRenderHook(_, testing::NotNull(), 0))
      .WillOnce(DoAll(SaveArg<1>(&i420), Return(0)));
  EXPECT_CALL(engine_.capture, RegisterCapDataRenderHook(_, testing::NotNull(), 15))
      .WillOnce(DoAll(SaveArg<1>(&rgba), Return(0)));
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture, 1, OVX_V_HOOK_CAPTURE_RENDER_I420_MCU, hook), 0);
  // Takes the slot from the I420 point without removing it first. Both points have an adapter now,
  // but only this one is in the engine.
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture, 1, OVX_V_HOOK_CAPTURE_RENDER_RGBA_MCU, hook), 0);
  ASSERT_NE(i420, rgba);
  // The I420 point no longer holds the slot: removing it leaves the RGBA registration alone.
  EXPECT_CALL(engine_.capture, DeregisterCapDataRenderHook(_)).Times(0);
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture, 1, OVX_V_HOOK_CAPTURE_RENDER_I420_MCU, nullptr), 0);
  // Ends the ban on the removal call, which would otherwise make the delete at the end fail the
  // test.
  testing::Mock::VerifyAndClearExpectations(&engine_.capture);
  uint8_t block[16 * 16 * 4] = {};
  ovx_engine::DataHookFrameInfo info;
  info.raw_video_type = 15;
  info.width = 16;
  info.height = 16;
  info.data = block;
  info.buffer_size = sizeof(block);
  info.length = sizeof(block);
  rgba->OnHookData(&info);
  EXPECT_EQ(last_point.load(), OVX_V_HOOK_CAPTURE_RENDER_RGBA_MCU);
  // A point registered again takes the slot back; the one that had it keeps its adapter, unregistered, and
  // delete empties the slot once.
  EXPECT_CALL(engine_.capture, RegisterCapDataRenderHook(_, testing::NotNull(), 19)).WillOnce(Return(0));
  // Expects the very adapter that was caught before, so registering a point again keeps its object
  // even though the user value changes from 1 to 2.
  EXPECT_CALL(engine_.capture, RegisterCapDataRenderHook(_, rgba, 15)).WillOnce(Return(0));
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture, 1, OVX_V_HOOK_CAPTURE_RENDER_BGRA_MCU, hook), 0);
  ASSERT_EQ(OVX_V_DFX_SetHookCallback_MCU(capture, 2, OVX_V_HOOK_CAPTURE_RENDER_RGBA_MCU, hook), 0);
  // Two points still have adapters at the delete, and the engine has one slot. One removal is
  // right, and a removal for each point would be one too many.
  EXPECT_CALL(engine_.capture, DeregisterCapDataRenderHook(_)).WillOnce(Return(0));
  ASSERT_EQ(OVX_V_Capture_Delete_MCU(capture), 0);
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

// Goes through the life of a picture dump: set up, written once, refused while the capture runs,
// closed by a stop and written again after the next start. The engine side is played by calling
// the hook it was given.
TEST_F(ApiTest, DumpsWriteOnePictureAStartAndRefuseAStartedHandle) {
  OVX_V_HANDLE capture = CreateExternalCapture();
  ovx_engine::DataHook* output = nullptr;
  EXPECT_CALL(engine_.capture, SetCapOutPreRecord(_, testing::NotNull()))
      .WillOnce(DoAll(SaveArg<1>(&output), Return(0)));
  ASSERT_EQ(OVX_V_DFX_SetPreRecorde_MCU(capture, 42), 0);
  ASSERT_NE(output, nullptr);
  // 96 * 96 * 3 / 2 = 13824 bytes, one I420 picture. Its sides and the number 42 from the set-up
  // make up the file name below.
  uint8_t picture[96 * 96 * 3 / 2] = {1, 2, 3};
  ovx_engine::DataHookFrameInfo info;
  info.raw_video_type = 0;
  info.width = 96;
  info.height = 96;
  info.data = picture;
  info.buffer_size = sizeof(picture);
  info.length = sizeof(picture);
  const std::string path = "/tmp/ovx_api_test/CapOut96x96_42.I420";
  // A dump may hold what the wire carries encrypted: its file is its owner's alone, also when one of an
  // earlier run that others could read is in the way.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // Leaves an empty file under the dump's name, which the next lines open to group and others. The
  // dump must not take over those rights.
  ASSERT_NE(file, nullptr) << path;
  std::fclose(file);
  namespace fs = std::filesystem;
  fs::permissions(path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const auto owner_only = [&] {
#ifndef _WIN32
    return (fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none;
#else
    return true;  // an access list of the user alone, which the permission bits do not show
#endif
  };
  output->OnHookData(&info);
  output->OnHookData(&info);  // one picture a start
  EXPECT_TRUE(owner_only());
  file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr) << path;
  std::fseek(file, 0, SEEK_END);
  // The size of one picture after two calls. Appending the second would make it 27648, so the size
  // shows that it was dropped.
  EXPECT_EQ(std::ftell(file), static_cast<long>(sizeof(picture)));
  std::fclose(file);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(capture), 0);
  EXPECT_EQ(OVX_V_DFX_SetPreRecorde_MCU(capture, 42), OVX_V_ERR_ALREADY_STARTED_MCU);
  // A stop closes the dump, and a picture still in flight after it writes nothing; the next start writes the
  // picture again.
  ASSERT_EQ(OVX_V_Capture_Stop_MCU(capture), 0);
  // Removed so that the file's being there can be used as the test: absent after the late picture,
  // present after the next start.
  std::remove(path.c_str());
  output->OnHookData(&info);
  file = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(file, nullptr);
  if (file) std::fclose(file);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(capture), 0);
  output->OnHookData(&info);
  file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr);
  if (file) std::fclose(file);
  EXPECT_TRUE(owner_only());
  ASSERT_EQ(OVX_V_Capture_Stop_MCU(capture), 0);
  // Delete takes the dump's hook out of the engine by setting null, as the capture's input hook is
  // removed.
  EXPECT_CALL(engine_.capture, SetCapOutPreRecord(_, nullptr)).WillOnce(Return(0));
  ASSERT_EQ(OVX_V_Capture_Delete_MCU(capture), 0);
}

// A link planted where a dump goes is not followed: the file it points to keeps its bytes, and the dump takes
// the link's place.
TEST_F(ApiTest, DumpsDoNotFollowALinkInTheirPlace) {
  OVX_V_HANDLE capture = CreateExternalCapture();
  ovx_engine::DataHook* output = nullptr;
  EXPECT_CALL(engine_.capture, SetCapOutPreRecord(_, testing::NotNull()))
      .WillOnce(DoAll(SaveArg<1>(&output), Return(0)));
  ASSERT_EQ(OVX_V_DFX_SetPreRecorde_MCU(capture, 43), 0);
  ASSERT_NE(output, nullptr);
  namespace fs = std::filesystem;
  const fs::path victim = "/tmp/ovx_api_test/dump_link_target";
  const fs::path path = "/tmp/ovx_api_test/CapOut16x16_43.I420";
  // Removes what an earlier run left. If that is a link, the link itself goes and not the file it
  // points to. Creating the new link would fail while the name is taken.
  fs::remove(path);
  {
    std::FILE* file = std::fopen(victim.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("keep", file);
    std::fclose(file);
  }
  std::error_code error;
  // The form with an error code does not throw, since some systems or users may not make links.
  // The test is then skipped and not failed.
  fs::create_symlink(victim, path, error);
  if (error) {
    // The skip leaves the test at once, so the capture is deleted first, with the same expectation
    // as at the normal end.
    EXPECT_CALL(engine_.capture, SetCapOutPreRecord(_, nullptr)).WillOnce(Return(0));
    ASSERT_EQ(OVX_V_Capture_Delete_MCU(capture), 0);
    GTEST_SKIP() << "no symbolic link here: " << error.message();
  }
  uint8_t picture[16 * 16 * 3 / 2] = {};
  ovx_engine::DataHookFrameInfo info;
  info.raw_video_type = 0;
  info.width = 16;
  info.height = 16;
  info.data = picture;
  info.buffer_size = sizeof(picture);
  info.length = sizeof(picture);
  output->OnHookData(&info);
  EXPECT_FALSE(fs::is_symlink(path));
  // The dump is a file of its own with the 384 bytes of a 16x16 picture. Had the link been
  // followed, those bytes would be in the target, which must still have the four letters written
  // above.
  EXPECT_EQ(fs::file_size(path), sizeof(picture));
  EXPECT_EQ(fs::file_size(victim), 4u);
  fs::remove(path);
  fs::remove(victim);
  EXPECT_CALL(engine_.capture, SetCapOutPreRecord(_, nullptr)).WillOnce(Return(0));
  ASSERT_EQ(OVX_V_Capture_Delete_MCU(capture), 0);
}

// The send dump of a started encoder takes every packet for 30 s after its first one: the packet that finds
// more than 30 s passed is the last written.
TEST_F(ApiTest, TheSendDumpStopsThirtySecondsAfterItsFirstPacket) {
  OVX_V_HANDLE encoder = CreateEncoder();
  ovx_engine::DataHook* send = nullptr;
  EXPECT_CALL(engine_.network, SetSendPreRecord(_, testing::NotNull())).WillOnce(DoAll(SaveArg<1>(&send), Return(0)));
  ASSERT_EQ(OVX_V_DFX_SetPreRecorde_MCU(encoder, 44), 0);
  ASSERT_NE(send, nullptr);
  const std::string path = "/tmp/ovx_api_test/EncSend_44.pcap";
  // A file from an earlier run would upset the size that is checked at the end.
  std::filesystem::remove(path);
  uint8_t packet[40] = {0x80, 96};
  ovx_engine::DataHookFrameInfo info;
  info.data = packet;
  info.buffer_size = sizeof(packet);
  info.length = sizeof(packet);
  // The steps put the packets at 0, 30000, 30001, 30002 and 35002 ms. At 30000 no more than 30 s
  // have passed, so that packet is written. The one at 30001 is the first past the limit and the
  // last written, and the other two are dropped.
  for (const int64_t step_ms : {0, 30000, 1, 1, 5000}) {
    // The engine's clock in this test is moved by hand, so the 30 seconds take no real time and
    // the limit can be hit to the millisecond.
    engine_.clock.AdvanceMs(step_ms);
    send->OnHookData(&info);
  }
  // The packets are the same size, so the file's length gives the number written: one file header
  // and three records, each with its own header and 40 bytes of packet.
  constexpr size_t kRecord = ovx_engine::RtpRtcpSaveToPcap::kRecordHeaderBytes + sizeof(packet);
  EXPECT_EQ(std::filesystem::file_size(path), ovx_engine::RtpRtcpSaveToPcap::kGlobalHeaderBytes + 3 * kRecord);
  std::filesystem::remove(path);
  EXPECT_CALL(engine_.network, SetSendPreRecord(_, nullptr)).WillOnce(Return(0));
  ASSERT_EQ(OVX_V_Encoder_Delete_MCU(encoder), 0);
}

}  // namespace
}  // namespace ovx_test
