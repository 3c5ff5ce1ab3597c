// Start-up, shut-down and the engine-wide configuration.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.h"
#include "api/packet_transport.h"
#include "netate/netate.h"
#include "support/simulated_clock.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/free_memory.h"
#include "utility/device_monitor.h"
#include "utility/log_file_writer.h"
#include "video_coding/codecs/h264_decoder_entries.h"
#include "video_coding/codecs/h264_encoder_entries.h"
#include "video_coding/codecs/h265_decoder_entries.h"
#include "video_coding/codecs/h265_encoder_entries.h"

namespace ovx_test {
namespace {

TEST_F(ApiTest, InitTwiceExitTwiceLeavesNothingAndCanStartAgain) {
  // The fixture has already initialised the engine once, so this init takes the count from 1 to 2.
  OVX_V_INIT_PARAMS_MCU params = InitParams();
  ASSERT_EQ(OVX_V_Engine_Init_MCU(&params), 0);
  int32_t count = 0;
  ASSERT_EQ(OVX_V_Engine_GetInitCount_MCU(&count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(engine_.engines_created, 1);  // the second init only counts

  // Everything running: an encoder that sends, a decoder that receives, a capture feeding the encoder.
  OVX_V_HANDLE encoder = CreateEncoder(0, OVX_V_DATATYPE_ONLY_RTCP_MCU);
  OVX_V_SEND_PARAMS_MCU send{};
  send.uiLocalPort = 5000;
  send.uiRemotePort = 6000;
  send.iTos = -1;
  std::strcpy(send.szRemoteIP, "127.0.0.1");
  ASSERT_EQ(OVX_V_Encoder_SetSendParams_MCU(encoder, &send), 0);  // an RTCP-only channel starts here
  OVX_V_HANDLE decoder = CreateDecoder(1, OVX_V_DATATYPE_ONLY_RTCP_MCU);
  ASSERT_EQ(OVX_V_Decoder_Start_MCU(decoder), 0);

  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  EXPECT_EQ(OVX_V_Decoder_RequestIDR_MCU(decoder), 0);  // still running after the first exit
  // The test neither stops nor deletes its channels, so the exit that ends the engine has to stop
  // the sending one and the receiving one itself, once each.
  EXPECT_CALL(engine_.base, StopSend(testing::_)).Times(1);
  EXPECT_CALL(engine_.base, StopReceive(testing::_)).Times(1);
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  EXPECT_EQ(engine_.engines_deleted, 1);
  // The same stale handle gives two codes: not initialised while no engine runs, and a bad handle
  // once a new engine is up.
  EXPECT_EQ(OVX_V_Encoder_Start_MCU(encoder), OVX_V_ERR_NOT_INITED_MCU);
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), OVX_V_ERR_NOT_INITED_MCU);

  ASSERT_EQ(OVX_V_Engine_Init_MCU(&params), 0);
  EXPECT_EQ(engine_.engines_created, 2);
  // The old handles died with the old engine.
  EXPECT_EQ(OVX_V_Encoder_Start_MCU(encoder), OVX_V_ERR_HANDLE_MCU);
}

// What the stand-in for the allocator's trim saw: how often it ran and how many engines were deleted by then.
struct TrimRecord {
  const FakeEngine* engine = nullptr;
  int calls = 0;
  // No real count is -1, so a trim that never ran cannot be taken for one that ran before an
  // engine was deleted.
  int engines_deleted = -1;
};
TrimRecord trim_record;

TEST_F(ApiTest, OnlyTheExitThatEndsTheEngineReturnsFreeMemoryAndOnlyOnceItIsDeleted) {
  trim_record = TrimRecord{&engine_};
  const ovx_engine::FreeMemoryReturner previous = ovx_engine::SetFreeMemoryReturner([] {
    ++trim_record.calls;
    trim_record.engines_deleted = trim_record.engine->engines_deleted;
  });
  OVX_V_INIT_PARAMS_MCU params = InitParams();
  // The count goes from the fixture's 1 to 2, then back through 1 to 0. Just the step to 0 may
  // trim.
  ASSERT_EQ(OVX_V_Engine_Init_MCU(&params), 0);
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);  // the count only
  EXPECT_EQ(trim_record.calls, 0);
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  EXPECT_EQ(trim_record.calls, 1);
  // The number was recorded inside the trim, so 1 shows that the engine was already deleted when
  // the trim ran, not merely by the time the exit returned.
  EXPECT_EQ(trim_record.engines_deleted, 1);
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), OVX_V_ERR_NOT_INITED_MCU);
  EXPECT_EQ(trim_record.calls, 1);

  // The light exit ends the engine too.
  ASSERT_EQ(OVX_V_Engine_Init_MCU(&params), 0);
  EXPECT_EQ(OVX_V_Engine_Exit_Light_MCU(), 0);
  EXPECT_EQ(trim_record.calls, 2);
  EXPECT_EQ(trim_record.engines_deleted, 2);
  ovx_engine::SetFreeMemoryReturner(previous);
}

TEST_F(ApiTest, FailedInitDoesNotCountAndLeavesNothingHalfBuilt) {
  // Ends the fixture's engine first. With it running, the init below would raise the count and
  // never reach the failing creation.
  ASSERT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  engine_.fail_create = true;
  OVX_V_INIT_PARAMS_MCU params = InitParams();
  EXPECT_EQ(OVX_V_Engine_Init_MCU(&params), -1);
  int32_t count = -1;
  ASSERT_EQ(OVX_V_Engine_GetInitCount_MCU(&count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(OVX_V_Engine_Exit_MCU(), OVX_V_ERR_NOT_INITED_MCU);
  engine_.fail_create = false;
  // The failed attempt must leave nothing that blocks a retry: the same parameters succeed once
  // the fake can create again.
  EXPECT_EQ(OVX_V_Engine_Init_MCU(&params), 0);
  // Null parameters are refused even while an engine runs, when a valid init would just count.
  EXPECT_EQ(OVX_V_Engine_Init_MCU(nullptr), OVX_V_ERR_PARAM_MCU);
}

TEST_F(ApiTest, InitParamsAreClampedAndReportedAsApplied) {
  // The first three fields are what the caller asks for, the last three what must be read back
  // once the engine runs.
  struct Case {
    int32_t level;
    uint32_t size;
    uint32_t cpu;
    int32_t reported_level;
    uint32_t reported_size;
    uint32_t reported_cpu;
  };
  constexpr uint32_t kMiB = 1024 * 1024;
  // The divisions come first and drop their remainder. In the first row 1000 is raised to 8 MiB:
  // 8388608 / 20 = 419430, times 24 = 10066320, where multiplying first would give 10066329. In
  // the second, 16 MiB / 16 * 23 is exactly 23 MiB. In the last, 0x40000000 is cut to 0x20000000,
  // which the division by 8 leaves whole. A CPU setting of 3 reads back as 0, while 1, 2 and 16
  // are kept.
  const Case cases[] = {
      {9, 1000, 3, 3, 8 * kMiB / 20 * 24, 0},  // level 3 quotas sum to 24 twentieths of the clamped size
      {4, 16 * kMiB, 16, 4, 16 * kMiB / 16 * 23, 16},
      {0, 16 * kMiB, 2, 0, 0, 2},  // level 0 writes nothing
      {1, 0x40000000u, 1, 1, 0x20000000u / 8 * 8, 1},
  };
  for (const Case& c : cases) {
    // An init on top of a running engine would only count, so the engine from the fixture or the
    // previous row has to end before this row's parameters can apply.
    ASSERT_EQ(OVX_V_Engine_Exit_MCU(), 0);
    OVX_V_INIT_PARAMS_MCU params = InitParams(c.level);
    params.uiLogSize = c.size;
    params.uiCpuLoadOptimization = c.cpu;
    ASSERT_EQ(OVX_V_Engine_Init_MCU(&params), 0);
    OVX_V_INIT_PARAMS_MCU applied{};
    ASSERT_EQ(OVX_V_Engine_GetInitParams_MCU(&applied), 0);
    EXPECT_EQ(applied.eLogLevel, c.reported_level) << c.level;
    EXPECT_EQ(applied.uiLogSize, c.reported_size) << c.level;
    EXPECT_EQ(applied.uiCpuLoadOptimization, c.reported_cpu) << c.level;
    EXPECT_EQ(applied.bEnableOnlineDebug, 0);
  }
}

// A log folder that cannot be used does not stop the engine, but is not kept as if it were in use: the record
// reads back with no folder and the last error says why. A usable one reads back as given.
TEST_F(ApiTest, UnusableLogFolderAtInitIsReportedAndNotAnsweredAsInUse) {
  const std::string missing = "/tmp/ovx_api_test/missing_folder";
  // A folder left by an earlier run would make this case usable. The check after the loop then
  // shows that init did not create it.
  std::filesystem::remove_all(missing);
  std::vector<std::string> folders = {missing, std::string(), std::string("/tmp/ovx_api_test")};
  // A folder that is there but takes no files: one without write access where that holds (not for root),
  // else one of the system's.
  const std::string read_only = "/tmp/ovx_api_test/read_only";
  // This also creates the parent, /tmp/ovx_api_test, if it is not there yet: the one folder the
  // loop expects to be usable.
  std::filesystem::create_directories(read_only);
  std::filesystem::permissions(read_only, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  for (const std::string& candidate : {read_only, std::string("/proc/self")}) {
    // Permission bits do not bind root, so the folder is probed rather than assumed to be
    // read-only. The first candidate that exists and refuses files is enough.
    if (std::filesystem::is_directory(candidate) && !ovx_engine::LogFileWriter::DirectoryWritable(candidate)) {
      folders.push_back(candidate);
      break;
    }
  }
  // Three folders are fixed, so a size of 3 means that neither candidate qualified.
  if (folders.size() == 3) std::printf("no folder without write access here: that case is left out\n");
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(OVX_V_Engine_Exit_MCU(), 0);
    OVX_V_INIT_PARAMS_MCU params = InitParams(4);
    std::snprintf(params.szLogDirectory, sizeof(params.szLogDirectory), "%s", folder.c_str());
    ASSERT_EQ(OVX_V_Engine_Init_MCU(&params), 0);
    OVX_V_INIT_PARAMS_MCU applied{};
    ASSERT_EQ(OVX_V_Engine_GetInitParams_MCU(&applied), 0);
    char message[OVX_V_LAST_ERROR_LEN_MCU] = {};
    ASSERT_EQ(OVX_V_DFX_GetLastErrorMsg_MCU(message, sizeof(message)), 0);
    const bool usable = folder == "/tmp/ovx_api_test";
    EXPECT_STREQ(applied.szLogDirectory, usable ? folder.c_str() : "");
    // Tested in both directions: the message must be present for an unusable folder and absent for
    // the usable one. The usable one comes third, so the message of the earlier passes has to be
    // gone by then.
    EXPECT_EQ(std::strstr(message, "cannot be used: no log files are written") != nullptr, !usable) << message;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  // Write access comes back first, because remove_all cannot delete a folder's entries without it.
  std::filesystem::permissions(read_only, std::filesystem::perms::owner_all);
  std::filesystem::remove_all(read_only);
}

TEST_F(ApiTest, VersionAndLastErrorNeedTheirBufferSizes) {
  char version[OVX_V_VERSION_LEN_MCU];
  // The size is held against the fixed length and not against the text: one byte less is refused.
  EXPECT_EQ(OVX_V_Engine_GetVersion_MCU(version, OVX_V_VERSION_LEN_MCU - 1), OVX_V_ERR_PARAM_MCU);
  ASSERT_EQ(OVX_V_Engine_GetVersion_MCU(version, OVX_V_VERSION_LEN_MCU), 0);
  // 25 is the length of this prefix with its trailing space. What follows it is not compared.
  EXPECT_EQ(std::strncmp(version, "OVX Zorav WINDOWS Tarsio ", 25), 0);
  EXPECT_LT(std::strlen(version), size_t{OVX_V_VERSION_LEN_MCU});

  char message[OVX_V_LAST_ERROR_LEN_MCU];
  EXPECT_EQ(OVX_V_DFX_GetLastErrorMsg_MCU(message, OVX_V_LAST_ERROR_LEN_MCU - 1), OVX_V_ERR_PARAM_MCU);
  // A valid address that the engine never handed out. It gets the same answer as a handle that is
  // gone, and the reason is left as the last error.
  int foreign = 0;
  EXPECT_EQ(OVX_V_Encoder_Start_MCU(&foreign), OVX_V_ERR_HANDLE_MCU);
  ASSERT_EQ(OVX_V_DFX_GetLastErrorMsg_MCU(message, OVX_V_LAST_ERROR_LEN_MCU), 0);
  EXPECT_NE(std::strstr(message, "has been deleted by another thread"), nullptr) << message;
}

TEST_F(ApiTest, TransportModeIsTakenByTheNextEngine) {
  EXPECT_EQ(OVX_V_Engine_SetNetAdaptMode_MCU(OVX_V_NET_ADAPT_KRTP_MCU), 0);
  // Setting the mode succeeds while an engine runs but does not touch that engine; the value waits
  // for the next init.
  EXPECT_EQ(engine_.net_adapt_mode, 0);
  ASSERT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  OVX_V_INIT_PARAMS_MCU params = InitParams();
  ASSERT_EQ(OVX_V_Engine_Init_MCU(&params), 0);
  EXPECT_EQ(engine_.net_adapt_mode, OVX_V_NET_ADAPT_KRTP_MCU);

  // A mode the build cannot make is refused at start-up, never run over another transport.
  ASSERT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  engine_.unavailable_mode = OVX_V_NET_ADAPT_KRTP_MCU;
  // Compared after the refusal to show that the mode is turned down before an engine is made, not
  // after one was made and thrown away.
  const int created = engine_.engines_created;
  EXPECT_EQ(OVX_V_Engine_Init_MCU(&params), -1);
  EXPECT_EQ(engine_.engines_created, created);
  int32_t count = -1;
  ASSERT_EQ(OVX_V_Engine_GetInitCount_MCU(&count), 0);
  EXPECT_EQ(count, 0);
  char message[OVX_V_LAST_ERROR_LEN_MCU] = {};
  ASSERT_EQ(OVX_V_DFX_GetLastErrorMsg_MCU(message, sizeof(message)), 0);
  EXPECT_NE(std::strstr(message, "not available"), nullptr) << message;
  // The chosen mode outlives the engine, as the failed init above shows, so it has to be set back
  // before an init can succeed.
  OVX_V_Engine_SetNetAdaptMode_MCU(0);
  EXPECT_EQ(OVX_V_Engine_Init_MCU(&params), 0);
}

// The transport objects are exported for the engine's channel managers: made even when their
// initialisation fails, so that the caller releases them.
TEST(NetateAdapt, ObjectsAreHandedOutAndReleasedInBothDirections) {
  _OVX_V_NetATE_RECV_CALLBACK_STRU transport_callbacks{};
  // Points at the same struct, so the clock filled in further down reaches the later calls.
  const auto* callbacks = &transport_callbacks;
  void* object = nullptr;
  void* lock = nullptr;
  // A send object without a clock cannot start, and is still handed out.
  EXPECT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &object, &lock, 0, callbacks, 0), 1);
  // Create answers 1 and still fills both outputs. A caller that released them only after a 0
  // would leak the object and its lock.
  ASSERT_NE(object, nullptr);
  ASSERT_NE(lock, nullptr);
  // The last argument is the direction the pair was made for, 0 for send and 1 for receive, and
  // must match the one given to Create.
  EXPECT_EQ(OVX_V_NetATE_Adapt_Delete(object, lock, 0), 0);
  transport_callbacks.pClock = &ovx_engine::RealClock();
  // Cleared so that the delete below cannot be given the pair already released, should Create hand
  // nothing out.
  object = lock = nullptr;
  EXPECT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &object, &lock, 0, callbacks, 0), 0);
  EXPECT_EQ(OVX_V_NetATE_Adapt_Delete(object, lock, 0), 0);
  // A receive object needs every callback but the log.
  object = lock = nullptr;
  EXPECT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &object, &lock, 1, callbacks, 0), 1);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(OVX_V_NetATE_Adapt_Delete(object, lock, 1), 0);
  // With no object and no lock there is nothing to release, and the call says so with 1.
  EXPECT_EQ(OVX_V_NetATE_Adapt_Delete(nullptr, nullptr, 0), 1);
}

}  // namespace
}  // namespace ovx_test

namespace ovx_test {
namespace {

TEST_F(ApiTest, ARegisteredReportReceiverHearsTheBuildAtOnceWithoutAUserId) {
  // Static because the callback captures nothing, and cleared below because statics survive a
  // repeated run in the same process.
  static std::vector<std::string> reports;
  // Starts at 1 so that the 0 expected below has to come from the callback.
  static uint64_t user = 1;
  reports.clear();
  auto receive = [](uint64_t user_id, int32_t event, void* message) -> int32_t {
    if (event != OVX_V_MSG_TRACE_REPORT_MCU) return 0;
    user = user_id;
    reports.emplace_back(static_cast<OVX_V_TRACE_REPORT_MSG*>(message)->pszTag);
    return 0;
  };
  ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(77, OVX_V_MSG_TRACE_REPORT_MCU, nullptr, receive), 0);
  // The report arrives inside the registering call, so no wait is needed. It carries user id 0 and
  // not the 77 registered here.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "BUILD_TIME_TAG");
  EXPECT_EQ(user, 0u);
  // The event number is judged before the handle: 999 is a parameter error with a decoder handle
  // or without one, whereas a known decoder event without a handle is a handle error.
  EXPECT_EQ(OVX_V_Engine_SetMsgCallback_MCU(77, 999, CreateDecoder(), receive), OVX_V_ERR_PARAM_MCU);
  EXPECT_EQ(OVX_V_Engine_SetMsgCallback_MCU(77, 999, nullptr, receive),
            OVX_V_ERR_PARAM_MCU);  // unknown, not handle-bound
  EXPECT_EQ(OVX_V_Engine_SetMsgCallback_MCU(77, OVX_V_MSG_DECODER_FREEZE_MCU, nullptr, receive), OVX_V_ERR_HANDLE_MCU);
  // A null function takes the registration back, so later reports do not reach this test's
  // statics.
  ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(77, OVX_V_MSG_TRACE_REPORT_MCU, nullptr, nullptr), 0);
}

TEST_F(ApiTest, APacketFunctionThatBlocksIsReportedEveryThirtiethTime) {
  static SimulatedClock clock;
  static int blocked_reports = 0;
  blocked_reports = 0;
  // Registering for reports delivers the build report at once, so the tag is compared to count
  // blocked sends alone.
  auto receive = [](uint64_t, int32_t event, void* message) -> int32_t {
    if (event == OVX_V_MSG_TRACE_REPORT_MCU &&
        std::string(static_cast<OVX_V_TRACE_REPORT_MSG*>(message)->pszTag) == "SEND_PROCESS_TAG")
      ++blocked_reports;
    return 0;
  };
  ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(0, OVX_V_MSG_TRACE_REPORT_MCU, nullptr, receive), 0);
  const uint8_t packet[20] = {0x80};
  ovx_api::TransportImpl idle(nullptr, 1, nullptr, clock);
  EXPECT_EQ(idle.SendRtp(0, packet, sizeof(packet)), 20);  // no function: sent as far as the engine knows
  EXPECT_EQ(idle.UnsentPacketCount(), 0);
  // Moves the simulated clock on by 5 ms per packet, which the transport takes for blocking, so
  // the test needs no real waiting. It returns 0, yet SendRtp still answers the packet's 20 bytes.
  auto slow = [](uint64_t, int32_t, const uint8_t*, uint32_t, uint32_t) -> int32_t {
    clock.AdvanceMs(5);
    return 0;
  };
  ovx_api::TransportImpl transport(nullptr, 1, slow, clock);
  // Pairs of calls made and reports expected. Reports fall on calls 1, 31 and 61, that is, where
  // (n - 1) % 30 is 0. Both sides of each step are checked: 30 calls still give one report, the
  // 31st gives the second.
  const int expected_after[][2] = {{1, 1}, {30, 1}, {31, 2}, {60, 2}, {61, 3}};
  int calls = 0;
  for (const auto& [until, reports] : expected_after) {
    // The call counter runs on from row to row, so the rows must be in ascending order and the
    // whole table makes 61 sends.
    while (calls < until) {
      EXPECT_EQ(transport.SendRtp(0, packet, sizeof(packet)), 20);
      ++calls;
    }
    EXPECT_EQ(blocked_reports, reports) << "after " << calls << " calls";
  }
  // All 61 calls count as slow, although three of them were reported.
  EXPECT_EQ(transport.slow_calls(), 61u);
  ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(0, OVX_V_MSG_TRACE_REPORT_MCU, nullptr, nullptr), 0);
}

TEST_F(ApiTest, EveryEntryOfTheBuiltInCodecLibrariesIsBoundAtInit) {
  const auto& enc = ovx_engine::H264EncoderSlots();
  const auto& dec = ovx_engine::H264DecoderSlots();
  const auto& hevc = ovx_engine::H265DecoderSlots();
  const auto& hevc_enc = ovx_engine::H265EncoderSlots();
  // One value for each group of entry points, so a single null slot fails its group. The H.264
  // pre-analysis entries form a group beside the encoder's own.
  const bool bound[] = {
      enc.g_pfnIKV264E_Create && enc.g_pfnIKV264E_GetVersion && enc.g_pfnIKV264E_Control && enc.g_pfnIKV264E_Encode &&
          enc.g_pfnIKV264E_Delete,
      enc.g_pfnIKV264_PreAnalyse && enc.g_pfnIKV264PreA_Create && enc.g_pfnIKV264PreA_Delete,
      dec.g_pfnIKV264D_Create && dec.g_pfnIKV264D_GetVersion && dec.g_pfnIKV264D_Decode && dec.g_pfnIKV264D_Delete &&
          dec.g_pfnIKV264D_DecodeSliceHeader && dec.g_pfnIKV264D_DecodeSpsPps,
      hevc_enc.g_pfnH265E_Create && hevc_enc.g_pfnH265E_Control && hevc_enc.g_pfnH265E_Process &&
          hevc_enc.g_pfnH265E_Delete && hevc_enc.g_pfnH265E_GetVersion,
      hevc.g_pfnIKV265D_Create && hevc.g_pfnIKV265D_GetVersion && hevc.g_pfnIKV265D_DecodeAU &&
          hevc.g_pfnIKV265D_Delete,
  };
  for (bool group : bound) EXPECT_TRUE(group);
  // The flags are state apart from the slots, so filled slots alone do not prove that they were
  // set.
  EXPECT_TRUE(enc.g_bH264EncoderBound && dec.g_bH264DecoderBound && hevc_enc.g_bH265EncoderBound &&
              hevc.g_bH265DecoderBound);
}

// The last message of each event a test's callbacks heard, with its user id.
struct Heard {
  // 0 means that nothing was heard. WaitFor polls this member, so the callbacks write it last.
  std::atomic<int32_t> event{0};
  std::atomic<uint64_t> user{0};
  // Set for the segmentation status event alone; 0xFFFFFFFF means that no status came.
  std::atomic<uint32_t> value{0xFFFFFFFFu};
  // Not atomic: HearA stores it before the event, and a thread that has seen the new event
  // therefore sees it too. It is kept for comparing addresses and owns nothing.
  const void* message = nullptr;
  // Clears the members one after another, so it belongs where no callback can be running.
  void Reset() {
    event = 0;
    user = 0;
    value = 0xFFFFFFFFu;
    message = nullptr;
  }
};
// Two receivers, so that a test can tell which of two registrations was called.
Heard heard_a, heard_b;

int32_t HearA(uint64_t user, int32_t event, void* message) {
  heard_a.message = message;
  // What the message points to depends on the event, so it is read as a number for this one alone.
  if (event == OVX_V_MSG_BP_ABNORMAL_STATUS_MCU) heard_a.value = *static_cast<uint32_t*>(message);
  heard_a.user = user;
  heard_a.event = event;
  return 0;
}
// Stores in the same order as HearA, with the event last, but does not keep the message's address.
int32_t HearB(uint64_t user, int32_t event, void* message) {
  if (event == OVX_V_MSG_BP_ABNORMAL_STATUS_MCU) heard_b.value = *static_cast<uint32_t*>(message);
  heard_b.user = user;
  heard_b.event = event;
  return 0;
}

// Polls up to 2000 times with pauses of 5 ms, so it gives up after 10 seconds or somewhat more.
// The final load still counts an event that arrived during the last pause.
bool WaitFor(const std::atomic<int32_t>& event, int32_t wanted) {
  for (int i = 0; i < 2000 && event.load() != wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return event.load() == wanted;
}

TEST_F(ApiTest, DeviceChangesReachTheLatestCallbackAndTheAdapterIsDroppedBeforeItGoes) {
  using testing::_;
  heard_a.Reset();
  std::vector<VideoCaptureDeviceChange*> registered, dropped;
  ON_CALL(engine_.capture, RegisterDeviceChangeCallback(_)).WillByDefault([&](VideoCaptureDeviceChange* c) {
    registered.push_back(c);
    return 0;
  });
  ON_CALL(engine_.capture, DeregisterDeviceChangeCallback(_)).WillByDefault([&](VideoCaptureDeviceChange* c) {
    dropped.push_back(c);
    return 0;
  });
  ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(5, OVX_V_MSG_CAPTURE_DEVICE_CHANGE_MCU, nullptr, HearB), 0);
  // The second registration replaces the first: it brings a new adapter and drops the old one, so
  // two are registered and just the first is dropped.
  ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(6, OVX_V_MSG_CAPTURE_DEVICE_CHANGE_MCU, nullptr, HearA), 0);
  ASSERT_EQ(registered.size(), 2u);
  ASSERT_EQ(dropped, std::vector<VideoCaptureDeviceChange*>{registered[0]});
  DeviceChangeRecord record{};
  // Plays the capture module's part by calling the adapter directly. The record must arrive by its
  // own address, with the user id of the later registration.
  registered[1]->OnCapDeviceChangeHandle(record);
  EXPECT_EQ(heard_a.event, OVX_V_MSG_CAPTURE_DEVICE_CHANGE_MCU);
  EXPECT_EQ(heard_a.user, 6u);
  EXPECT_EQ(heard_a.message, &record);
  ASSERT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  // Exit takes back the remaining adapter. Only the addresses are compared, as the object may be
  // gone by now.
  EXPECT_EQ(dropped.back(), registered[1]);
}

TEST_F(ApiTest, EncoderErrorAndMotionGoToTheEngineAsTheApplicationsFunction) {
  using testing::_;
  heard_a.Reset();
  OVX_V_HANDLE encoder = CreateEncoder();
  HardEncoderErrorFn error_fn = nullptr;
  EncoderMotionFn motion_fn = nullptr;
  EXPECT_CALL(engine_.codec, RegisterHardEncoderErrorCB(9, _, _)).WillOnce([&](uint64_t, int32_t, auto fn) {
    error_fn = fn;
    return 0;
  });
  // The engine's own answer, 12104, must come back unchanged from the registering call.
  EXPECT_CALL(engine_.codec, RegisterMotionCB(9, _, _)).WillOnce([&](uint64_t, int32_t, auto fn) {
    motion_fn = fn;
    return 12104;
  });
  EXPECT_EQ(OVX_V_Engine_SetMsgCallback_MCU(9, OVX_V_MSG_HARD_ENCODER_ERROR_MCU, encoder, HearA), 0);
  EXPECT_EQ(OVX_V_Engine_SetMsgCallback_MCU(9, OVX_V_MSG_MOTION_MCU, encoder, HearA), 12104);
  // Without an encoder the call must stop before the engine: WillOnce allows a single
  // registration, so a second one would fail the test.
  EXPECT_EQ(OVX_V_Engine_SetMsgCallback_MCU(9, OVX_V_MSG_MOTION_MCU, nullptr, HearA), OVX_V_ERR_HANDLE_MCU);
  ASSERT_NE(error_fn, nullptr);
  int32_t code = 7;
  error_fn(9, OVX_V_MSG_HARD_ENCODER_ERROR_MCU, &code);
  EXPECT_EQ(heard_a.event, OVX_V_MSG_HARD_ENCODER_ERROR_MCU);
  // Both events hand over the same pointer, the application's function itself, whereas device
  // changes go through an adapter.
  EXPECT_EQ(motion_fn, error_fn);
}

// The helper program is missing, so its watcher reports the bad path (status 3) on its own thread.
OVX_V_ALGO_INIT_PARAMS_MCU MissingHelper() {
  OVX_V_ALGO_INIT_PARAMS_MCU params{};
  params.uiAlgoMask = OVX_V_ALGO_BACKGROUND_PROCESS_MCU;
  params.uiBPAbilityMask = OVX_V_BP_INFER_MODE_1_MCU;
  std::strcpy(params.pszBPModelDirectory, "/tmp/ovx_api_test");
  // The folder does not exist, so the helper cannot be started from it. The other two paths name
  // the tests' own folder.
  std::strcpy(params.pszSegProcDirectory, "/tmp/ovx_api_test/no such folder/helper");
  std::strcpy(params.pszSegCoordDirectory, "/tmp/ovx_api_test");
  return params;
}

TEST_F(ApiTest, SegmentationStatusOutlivesALightExitAndNotAFullOne) {
  heard_a.Reset();
  heard_b.Reset();
  OVX_V_ALGO_INIT_PARAMS_MCU params = MissingHelper();
  // An unsupported ability mask is refused by the return code. A missing helper is different: init
  // accepts it with 0 and the failure follows through the callback.
  params.uiBPAbilityMask = 4;
  EXPECT_EQ(OVX_V_Engine_AlgoInit_MCU(&params), OVX_V_ERR_UNSUPPORTED_MODE_MCU);

  ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(3, OVX_V_MSG_BP_ABNORMAL_STATUS_MCU, nullptr, HearA), 0);
  // The callback is registered before this exit and not again before the wait below, so the status
  // can arrive only if function and user id 3 outlive the light exit.
  ASSERT_EQ(OVX_V_Engine_Exit_Light_MCU(), 0);
  OVX_V_INIT_PARAMS_MCU init = InitParams();
  ASSERT_EQ(OVX_V_Engine_Init_MCU(&init), 0);
  params = MissingHelper();
  ASSERT_EQ(OVX_V_Engine_AlgoInit_MCU(&params), 0);
  ASSERT_TRUE(WaitFor(heard_a.event, OVX_V_MSG_BP_ABNORMAL_STATUS_MCU));
  EXPECT_EQ(heard_a.value, 3u);
  EXPECT_EQ(heard_a.user, 3u);

  // A full exit drops the registration, so the same missing helper must go unheard in the next
  // engine.
  ASSERT_EQ(OVX_V_Engine_Exit_MCU(), 0);
  ASSERT_EQ(OVX_V_Engine_Init_MCU(&init), 0);
  heard_a.Reset();
  ASSERT_EQ(OVX_V_Engine_AlgoInit_MCU(&params), 0);
  // Joining is what makes the next check sound: once the watcher has ended no report can still be
  // on its way, so an event of 0 means not delivered rather than late.
  OVX_V_Engine_AlgoUninit_MCU(OVX_V_ALGO_BACKGROUND_PROCESS_MCU);  // joins the watcher
  EXPECT_EQ(heard_a.event, 0);
  // A new registration after the full exit works again, with its own function and user id.
  ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(4, OVX_V_MSG_BP_ABNORMAL_STATUS_MCU, nullptr, HearB), 0);
  ASSERT_EQ(OVX_V_Engine_AlgoInit_MCU(&params), 0);
  ASSERT_TRUE(WaitFor(heard_b.event, OVX_V_MSG_BP_ABNORMAL_STATUS_MCU));
  EXPECT_EQ(heard_b.user, 4u);
  ASSERT_EQ(OVX_V_Engine_SetMsgCallback_MCU(4, OVX_V_MSG_BP_ABNORMAL_STATUS_MCU, nullptr, nullptr), 0);
  OVX_V_Engine_AlgoUninit_MCU(OVX_V_ALGO_BACKGROUND_PROCESS_MCU);
}

}  // namespace
}  // namespace ovx_test
