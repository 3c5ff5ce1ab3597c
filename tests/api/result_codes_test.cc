// The results the documents give for misuse, through the public header of the shipped library, in both transport
// modes: each row is one call, the result the header and docs/integration.md name for it, and for operations that
// log to the api log a word that the last-error text must then carry (so a failure never leaves an older,
// unrelated text behind; the per-packet and per-picture operations write to the error log instead).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ovx/video_engine.h"

namespace {

// Both values serve as the test parameter that SetUp hands to OVX_V_Engine_SetNetAdaptMode_MCU.
// The zero one is also what TearDown puts back, so a KRTP run leaves no mode behind for tests
// outside the suite.
constexpr int32_t kNetAte = 0;
constexpr int32_t kKrtp = OVX_V_NET_ADAPT_KRTP_MCU;

// The rows check only the result of registering these callbacks, so the bodies do nothing but
// return 0. Passing nullptr in their place is how a row removes a registration.
int32_t OVX_V_CALL OnMessage(uint64_t, int32_t, void*) { return 0; }
int32_t OVX_V_CALL OnHook(uint64_t, int32_t, OVX_V_HOOK_DATA_MCU*) { return 0; }

std::string LastError() {
  // Zero-filled, so a call that writes nothing yields an empty string, and a row that expects a
  // word then fails instead of reading stray bytes.
  char text[OVX_V_LAST_ERROR_LEN_MCU + 1] = {};
  OVX_V_DFX_GetLastErrorMsg_MCU(text, sizeof(text));
  return text;
}

// A line that no failure writes, so that a row's failure must replace it.
void MarkLastError() {
  char version[OVX_V_VERSION_LEN_MCU];
  // The result is ignored, because only the text this failure leaves behind matters. The claimed
  // length of 1, not the array's real size, provokes it.
  OVX_V_Engine_GetVersion_MCU(version, 1);  // too short: "... is too short" and PARAM
}

// Only the size varies between callers. As 642x360 is accepted with the same remaining values, a
// refusal of 641x360 or 640x361 can be put down to the size alone.
OVX_V_ENC_PARAMS_MCU H264Params(uint32_t width, uint32_t height) {
  OVX_V_ENC_PARAMS_MCU p{};
  p.eCodecType = OVX_V_ENCODER_H264_SW_MCU;
  p.uiPayloadType = 96;
  p.uiKeyInterval = 2;
  p.uiWidth = width;
  p.uiHeight = height;
  p.fFrameRate = 15;
  p.eRCType = OVX_V_RC_VBR_MCU;
  p.uiBitRate = p.uiMaxBitRate = p.uiSendBitRate = 600;
  p.uiMaxPktLen = 1200;
  return p;
}

// Brings the engine up afresh for each test in the mode given by the parameter, with one decoder
// and one encoder already made and connected. Tests that count handles or channels must include
// these two.
class ResultCodes : public testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    // The mode is changed only while the engine is down: here before Init, and in TearDown after
    // Exit. Keep that order when adding steps.
    OVX_V_Engine_SetNetAdaptMode_MCU(GetParam());
    OVX_V_INIT_PARAMS_MCU init{};
    init.eLogLevel = 2;
    init.uiLogSize = 8 * 1024 * 1024;
    std::filesystem::path log = std::filesystem::temp_directory_path() / "ovx_result_codes_test";
    std::filesystem::create_directories(log);
    // Copying at most size - 1 bytes into the zeroed struct leaves the last byte zero, so even a
    // path that is too long ends up terminated.
    std::strncpy(init.szLogDirectory, log.string().c_str(), sizeof(init.szLogDirectory) - 1);
    // A fatal failure in SetUp skips the test body but still runs TearDown, so the tests may take
    // both handles as valid.
    ASSERT_EQ(OVX_V_Engine_Init_MCU(&init), 0);
    ASSERT_EQ(OVX_V_Decoder_Create_MCU(&external_decoder_, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
    ASSERT_EQ(OVX_V_Encoder_Create_MCU(&encoder_, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
    ASSERT_EQ(OVX_V_Encoder_Connect_MCU(encoder_, external_decoder_), 0);
  }
  void TearDown() override {
    // Tests leave most of their handles undeleted, and this is the only cleanup they get. The
    // limit tests count on starting with no handles but the fixture's.
    OVX_V_Engine_Exit_MCU();
    OVX_V_Engine_SetNetAdaptMode_MCU(kNetAte);
  }
  bool Krtp() const { return GetParam() == kKrtp; }

  OVX_V_HANDLE external_decoder_ = nullptr;
  OVX_V_HANDLE encoder_ = nullptr;
};

// The call is stored, not made, while the table is built; Check makes it later. Rows capture
// locals by reference, so whatever they use must live until Check returns.
struct Row {
  const char* what;
  std::function<int32_t()> call;
  int32_t expected;
  const char* last_error;  // a word the last-error text holds after a failure, or null
};

// Rows run in table order, which matters where one registers a callback and the next removes it.
// EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace names the
// row that failed.
void Check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MarkLastError();
    EXPECT_EQ(row.call(), row.expected);
    // A null word means the text is not looked at, which suits successes as well as failures that
    // do not write to the api log.
    if (row.last_error != nullptr) {
      EXPECT_NE(LastError().find(row.last_error), std::string::npos) << LastError();
    }
  }
}

TEST_P(ResultCodes, EventsHooksAndConnections) {
  // Receives the id when a connection is made. No row uses it afterwards, and the connection that
  // KRTP makes is left for TearDown.
  uint32_t id = 0;
  // A KRTP channel's key-frame requests come as 404, not 304; TMMBR and full jitter buffers it never reports,
  // and their registrations are taken all the same.
  const int32_t key_frame_event = Krtp() ? -1 : 0;
  // The encryption points exist on KRTP channels only.
  const int32_t krtp_hook = Krtp() ? 0 : -1;
  // Connections are KRTP's: the NetATE engine has none to make.
  const int32_t connection = Krtp() ? 0 : -1;
  // Where the modes differ, the result and the word switch together. Event 304 on an encoder gives
  // -1 with "type:304" under KRTP but 0 with no text check under NetATE, while hook point 4 is the
  // reverse: 0 under KRTP, -1 with "type:4" under NetATE.
  Check({
      {"event 408 on a decoder", [&] { return OVX_V_Engine_SetMsgCallback_MCU(0, 408, external_decoder_, OnMessage); },
       0, nullptr},
      {"event 408 removed", [&] { return OVX_V_Engine_SetMsgCallback_MCU(0, 408, external_decoder_, nullptr); }, 0,
       nullptr},
      {"event 625 on a decoder", [&] { return OVX_V_Engine_SetMsgCallback_MCU(0, 625, external_decoder_, OnMessage); },
       0, nullptr},
      {"event 625 removed", [&] { return OVX_V_Engine_SetMsgCallback_MCU(0, 625, external_decoder_, nullptr); }, 0,
       nullptr},
      {"event 304 on an encoder", [&] { return OVX_V_Engine_SetMsgCallback_MCU(0, 304, encoder_, OnMessage); },
       key_frame_event, Krtp() ? "type:304" : nullptr},
      {"event 409 on an encoder", [&] { return OVX_V_Engine_SetMsgCallback_MCU(0, 409, encoder_, OnMessage); }, 0,
       nullptr},
      {"event 400 on a decoder", [&] { return OVX_V_Engine_SetMsgCallback_MCU(0, 400, external_decoder_, OnMessage); },
       0, nullptr},
      {"event 620 of an unknown connection",
       [&] { return OVX_V_Engine_SetMsgCallback_MCU(0, 620, reinterpret_cast<OVX_V_HANDLE>(99), OnMessage); },
       Krtp() ? -1 : 0, nullptr},
      {"hook point 21", [&] { return OVX_V_DFX_SetHookCallback_MCU(encoder_, 0, 21, OnHook); }, OVX_V_ERR_PARAM_MCU,
       nullptr},
      {"decoder point on an encoder", [&] { return OVX_V_DFX_SetHookCallback_MCU(encoder_, 0, 17, OnHook); },
       OVX_V_ERR_HANDLE_MCU, nullptr},
      {"hook point 4", [&] { return OVX_V_DFX_SetHookCallback_MCU(encoder_, 0, 4, OnHook); }, krtp_hook,
       Krtp() ? nullptr : "type:4"},
      {"hook point 12", [&] { return OVX_V_DFX_SetHookCallback_MCU(external_decoder_, 0, 12, OnHook); }, krtp_hook,
       Krtp() ? nullptr : "type:12"},
      {"connection of type 0", [&] { return OVX_V_Connection_Create_MCU(&id, 0); }, connection,
       Krtp() ? nullptr : "CreateConnection"},
      {"connection of type 7", [&] { return OVX_V_Connection_Create_MCU(&id, 7); }, -1, "CreateConnection"},
      {"connection without an id", [&] { return OVX_V_Connection_Create_MCU(nullptr, 0); }, -1, "connectionId"},
      {"stream into an unknown connection",
       [&] { return OVX_V_Connection_AddStream_MCU(99, 0, encoder_, external_decoder_); }, -1, "AddConnectionStream"},
      {"stream out of an unknown connection",
       [&] { return OVX_V_Connection_RemoveStream_MCU(99, 0, encoder_, external_decoder_); }, -1,
       "RemoveConnectionStream"},
      {"unknown connection deleted", [&] { return OVX_V_Connection_Delete_MCU(99, 0); }, -1, "DeleteConnection"},
  });
}

TEST_P(ResultCodes, StartsParametersAndPictures) {
  OVX_V_HANDLE internal_decoder = nullptr;
  ASSERT_EQ(OVX_V_Decoder_Create_MCU(&internal_decoder, 0, OVX_V_DATATYPE_RTP_RTCP_MCU), 0);
  OVX_V_DEC_PARAMS_MCU dec{};
  dec.eCodecType = OVX_V_DECODER_H264_SW_MCU;
  dec.uiPayloadType = 96;
  dec.uiMaxWidth = 1920;
  dec.uiMaxHeight = 1080;
  // Parameters are accepted first, so that the later start of this decoder gets as far as the
  // missing receive address and returns 12008.
  ASSERT_EQ(OVX_V_Decoder_SetParams_MCU(internal_decoder, &dec), 0);
  OVX_V_HANDLE capture = nullptr;
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&capture, nullptr, 0), 0);
  ASSERT_EQ(OVX_V_Capture_Start_MCU(capture), 0);
  // Room for 12 bits a pixel: 640 * 360 * 3 / 2 = 345600 bytes. The format rows share this buffer
  // and size, so only the format number can change their result.
  std::vector<uint8_t> picture(640 * 360 * 3 / 2, 128);
  auto input = [&](int32_t format) {
    OVX_V_IMAGE_FRAME_MCU frame{};
    frame.eFormat = static_cast<OVX_V_RAW_FORMAT_MCU>(format);
    frame.uiWidth = 640;
    frame.uiHeight = 360;
    frame.pcData = picture.data();
    frame.uiDataLen = static_cast<uint32_t>(picture.size());
    return OVX_V_Capture_InputData_MCU(capture, &frame);
  };
  // A minimal RTP packet: version 2 with no padding, extension or CSRC, payload type 96, and the
  // rest zero. That makes a 12-byte header and 8 bytes of payload.
  const uint8_t packet[20] = {0x80, 96};
  OVX_V_ENC_PARAMS_MCU odd_width = H264Params(641, 360);
  OVX_V_ENC_PARAMS_MCU odd_height = H264Params(640, 361);
  OVX_V_ENC_PARAMS_MCU even = H264Params(642, 360);
  // Two external captures are taken, a third is not.
  OVX_V_HANDLE second = nullptr, third = nullptr;
  // With the capture above this makes two, so the row that asks for a third must be refused.
  ASSERT_EQ(OVX_V_Capture_Create_MCU(&second, nullptr, 0), 0);
  Check({
      {"packet into a decoder not started",
       [&] { return OVX_V_Decoder_InputPacket_MCU(external_decoder_, packet, sizeof(packet), 0); },
       OVX_V_ERR_NOT_STARTED_MCU, nullptr},
      {"null packet", [&] { return OVX_V_Decoder_InputPacket_MCU(external_decoder_, nullptr, 20, 0); },
       OVX_V_ERR_PARAM_MCU, nullptr},
      {"RTP into a started RTCP-only decoder",
       [&] {
         // The setup steps return -2 and -3, values no row expects, so a failed create or start
         // shows up as itself and not as a wrong packet result.
         OVX_V_HANDLE reports = nullptr;
         if (OVX_V_Decoder_Create_MCU(&reports, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU) != 0) return -2;
         if (OVX_V_Decoder_Start_MCU(reports) != 0) return -3;
         return OVX_V_Decoder_InputPacket_MCU(reports, packet, sizeof(packet), 0);
       },
       OVX_V_ERR_RECV_RTP_ON_RTCP_ONLY_MCU, nullptr},
      {"internal receive without an address", [&] { return OVX_V_Decoder_Start_MCU(internal_decoder); }, 12008,
       "StartReceive"},
      {"H.264 of an odd width", [&] { return OVX_V_Encoder_SetParams_MCU(encoder_, &odd_width); }, 12106,
       "SetSendCodec"},
      {"H.264 of an odd height", [&] { return OVX_V_Encoder_SetParams_MCU(encoder_, &odd_height); }, 12106,
       "SetSendCodec"},
      {"H.264 of an even size", [&] { return OVX_V_Encoder_SetParams_MCU(encoder_, &even); }, 0, nullptr},
      {"picture of format 150 (in range, not one the engine takes)", [&] { return input(150); }, 12313, "150"},
      {"picture of format 999", [&] { return input(999); }, OVX_V_ERR_PARAM_MCU, nullptr},
      {"third external capture", [&] { return OVX_V_Capture_Create_MCU(&third, nullptr, 0); },
       OVX_V_ERR_NO_FREE_CHANNEL_MCU, "eCaptureType(10)"},
  });
  // SetParams takes a non-const pointer and could write an adjusted size back, so the caller's
  // struct is read again after the call.
  EXPECT_EQ(odd_width.uiWidth, 641u) << "an H.264 size is not rounded";
}

// The handle limits, and the engine's channel table behind them: 58 channels in all.
TEST_P(ResultCodes, HandleAndChannelLimits) {
  std::vector<OVX_V_HANDLE> rtcp_encoders;
  // Keeps the handle of each success so that it can be deleted later, and returns the bare result,
  // so the same lambda serves the filling loops and the Check rows.
  auto create_rtcp_encoder = [&] {
    OVX_V_HANDLE handle = nullptr;
    const int32_t result = OVX_V_Encoder_Create_MCU(&handle, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU);
    if (result == 0) rtcp_encoders.push_back(handle);
    return result;
  };
  // The limit here is 26. With the fixture's two handles that is 28 of 58 channels, so the 27th is
  // refused by the handle limit while channels are still free.
  for (int i = 0; i < OVX_V_MAX_RTCP_ENCODERS_MCU; ++i) ASSERT_EQ(create_rtcp_encoder(), 0) << i;
  Check({{"27th RTCP-only encoder", create_rtcp_encoder, OVX_V_ERR_NO_FREE_CHANNEL_MCU, "RTCP(ENC)"}});
  // Needed for the second half: these encoders would otherwise keep both their handle slots and
  // their channels.
  for (OVX_V_HANDLE handle : rtcp_encoders) ASSERT_EQ(OVX_V_Encoder_Delete_MCU(handle), 0);
  rtcp_encoders.clear();

  // With every decoder (the fixture's one among them) and every media encoder made, 21 channels are left.
  for (int i = 1; i < OVX_V_MAX_DECODER_HANDLES_MCU; ++i) {
    OVX_V_HANDLE handle = nullptr;
    ASSERT_EQ(OVX_V_Decoder_Create_MCU(&handle, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0) << i;
  }
  for (int i = 1; i < OVX_V_MAX_MEDIA_ENCODERS_MCU; ++i) {
    OVX_V_HANDLE handle = nullptr;
    ASSERT_EQ(OVX_V_Encoder_Create_MCU(&handle, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0) << i;
  }
  constexpr int kChannels = 58;
  // Comes to 21, below the 26 RTCP-only handles allowed. The next create therefore passes the
  // handle limit and fails on the channel table, with 12001 instead of
  // OVX_V_ERR_NO_FREE_CHANNEL_MCU.
  const int left = kChannels - OVX_V_MAX_DECODER_HANDLES_MCU - OVX_V_MAX_MEDIA_ENCODERS_MCU;
  for (int i = 0; i < left; ++i) ASSERT_EQ(create_rtcp_encoder(), 0) << i;
  Check({{"RTCP-only encoder past the engine's channels", create_rtcp_encoder, 12001, "CreateChannel"}});
}

// Decoders meet the channel table too, once every encoder is made.
TEST_P(ResultCodes, DecoderPastTheEngineChannels) {
  for (int i = 1; i < OVX_V_MAX_MEDIA_ENCODERS_MCU; ++i) {
    OVX_V_HANDLE handle = nullptr;
    ASSERT_EQ(OVX_V_Encoder_Create_MCU(&handle, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0) << i;
  }
  for (int i = 0; i < OVX_V_MAX_RTCP_ENCODERS_MCU; ++i) {
    OVX_V_HANDLE handle = nullptr;
    ASSERT_EQ(OVX_V_Encoder_Create_MCU(&handle, 1, OVX_V_DATATYPE_ONLY_RTCP_MCU), 0) << i;
  }
  constexpr int kChannels = 58;
  // The remaining channels all go to decoders, and each create must succeed, so the one after them
  // meets a full channel table and not the decoder handle limit.
  const int left = kChannels - OVX_V_MAX_ENCODER_HANDLES_MCU - 1;  // the fixture holds one decoder
  for (int i = 0; i < left; ++i) {
    OVX_V_HANDLE handle = nullptr;
    ASSERT_EQ(OVX_V_Decoder_Create_MCU(&handle, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), 0) << i;
  }
  OVX_V_HANDLE one_more = nullptr;
  // The code is the same 12001 that an encoder gets, but the word differs: "CreateDecChannel" does
  // not contain "CreateChannel", so the text tells the two paths apart.
  Check({{"decoder past the engine's channels", [&] { return OVX_V_Decoder_Create_MCU(&one_more, 1, 0); }, 12001,
          "CreateDecChannel"}});
}

// A plain TEST without the fixture: the version is asked for with no Init in this test and in no
// particular mode.
TEST(ResultCodesVersion, NamesTheEngineBuild) {
  char version[OVX_V_VERSION_LEN_MCU] = {};
  ASSERT_EQ(OVX_V_Engine_GetVersion_MCU(version, sizeof(version)), 0);
  // The engine's own product line and version on every platform, not the package's version.
  EXPECT_EQ(std::string(version).rfind("OVX Zorav WINDOWS Tarsio LOG-Tarsio Zorav ", 0), 0u) << version;
  // The spaces on both sides make it a whole word, so a longer number such as 11.2.3.B010 would
  // not match.
  EXPECT_NE(std::string(version).find(" 1.2.3.B010 "), std::string::npos) << version;
}

// Runs each TEST_P once per mode. The lambda puts the mode's name at the end of the test name in
// place of an index, so a failure shows which mode it came from.
INSTANTIATE_TEST_SUITE_P(Modes, ResultCodes, testing::Values(kNetAte, kKrtp),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return info.param == kKrtp ? std::string("Krtp") : std::string("NetAte");
                         });

}  // namespace
