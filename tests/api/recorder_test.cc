// The recorder family over the fake engine: handle limits, parameter checks, the state rules, and frames
// handed to the recorder's shared record ending up in the file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "api/api_fixture.h"
#include "api/api_log.h"
#include "media_file/media_recorder.h"
#include "video_engine/interfaces/vie_base.h"

namespace ovx_test {
namespace {

using testing::_;
using testing::Invoke;
using testing::IsNull;
using testing::NotNull;

class RecorderTest : public ApiTest {
 protected:
  OVX_V_RECORDER_PARAMS_MCU Params(OVX_V_HANDLE channel, const char* name, int32_t video_only = 1) {
    OVX_V_RECORDER_PARAMS_MCU params{};
    params.bVideoOnly = video_only;
    std::snprintf(params.cFileName, sizeof(params.cFileName), "%s/%s", dir_.c_str(), name);
    params.uiMaxFileSize = 10u * 1024 * 1024;
    params.hVideoChannel = channel;
    return params;
  }
  void SetUp() override {
    ApiTest::SetUp();
    dir_ = (std::filesystem::temp_directory_path() / "ovx_recorder_api_test").string();
    std::filesystem::create_directories(dir_);
  }
  std::string dir_;
};

TEST_F(RecorderTest, TwoRecordersAtMostEachWithItsOwnChannel) {
  OVX_V_HANDLE a = nullptr, b = nullptr, c = nullptr;
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&a), 0);
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&b), 0);
  EXPECT_EQ(OVX_V_Recorder_Create_MCU(&c), OVX_V_ERR_NO_FREE_CHANNEL_MCU);
  EXPECT_EQ(OVX_V_Recorder_Create_MCU(nullptr), OVX_V_ERR_PARAM_MCU);

  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_HANDLE rtcp_only = CreateEncoder(0, OVX_V_DATATYPE_ONLY_RTCP_MCU);
  struct Case {
    OVX_V_HANDLE channel;
    uint32_t max_size;
    int32_t result;
  } cases[] = {
      {nullptr, 10u << 20, OVX_V_ERR_PARAM_MCU},   {a, 10u << 20, OVX_V_ERR_PARAM_MCU},  // not a channel
      {rtcp_only, 10u << 20, OVX_V_ERR_PARAM_MCU}, {encoder, (10u << 20) - 1, OVX_V_ERR_PARAM_MCU},
      {encoder, 2097152001u, OVX_V_ERR_PARAM_MCU}, {encoder, 2097152000u, 0},
  };
  for (const Case& k : cases) {
    OVX_V_RECORDER_PARAMS_MCU params = Params(k.channel, "a.avi");
    params.uiMaxFileSize = k.max_size;
    EXPECT_EQ(OVX_V_Recorder_SetParams_MCU(a, &params), k.result);
  }
  // The second recorder configured while the first is: each keeps its own entry.
  OVX_V_RECORDER_PARAMS_MCU same = Params(encoder, "b.avi");
  EXPECT_EQ(OVX_V_Recorder_SetParams_MCU(b, &same), OVX_V_ERR_PARAM_MCU);
  OVX_V_HANDLE decoder = CreateDecoder();
  OVX_V_RECORDER_PARAMS_MCU other = Params(decoder, "b.avi");
  other.bVideoOnly = 7;
  ASSERT_EQ(OVX_V_Recorder_SetParams_MCU(b, &other), 0);
  EXPECT_EQ(other.bVideoOnly, 1);
  // Configuring again is allowed while stopped.
  ASSERT_EQ(OVX_V_Recorder_SetParams_MCU(b, &other), 0);
  OVX_V_RECORDER_PARAMS_MCU read{};
  ASSERT_EQ(OVX_V_Recorder_GetParams_MCU(b, &read), 0);
  EXPECT_EQ(read.hVideoChannel, decoder);

  ASSERT_EQ(OVX_V_Recorder_Delete_MCU(a), 0);
  ASSERT_EQ(OVX_V_Recorder_Delete_MCU(b), 0);
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&c), 0);
  EXPECT_EQ(OVX_V_Recorder_GetParams_MCU(c, &read), OVX_V_ERR_PARAMS_NOT_SET_MCU);
  EXPECT_EQ(OVX_V_Recorder_Start_MCU(c), OVX_V_ERR_PARAMS_NOT_SET_MCU);
}

TEST_F(RecorderTest, FramesHandedOverAreWrittenAndTheChannelLetsGoAtStop) {
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_HANDLE recorder = nullptr;
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&recorder), 0);
  OVX_V_RECORDER_PARAMS_MCU params = Params(encoder, "frames.avi", 0);
  ASSERT_EQ(OVX_V_Recorder_SetParams_MCU(recorder, &params), 0);

  ovx_engine::StreamMemoryRecord* slot = nullptr;
  EXPECT_CALL(engine_.base, InitRecordParams(_, NotNull(), true))
      .WillOnce(Invoke([&](int32_t, ovx_engine::RecordParams* p, bool) {
        slot = p->record;
        return 0;
      }));
  EXPECT_CALL(engine_.base, StartRecord(_, true, false)).Times(2);
  ASSERT_EQ(OVX_V_Recorder_Start_MCU(recorder), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(OVX_V_Recorder_Start_MCU(recorder), 0);  // already recording

  ovx_engine::RecordVideoCodec codec;
  codec.width = 160;
  codec.height = 96;
  const std::vector<uint8_t> key(3000, 0x65);
  OVX_V_RECORDER_STATISTICS_MCU stats{};
  for (int i = 0; i < 400 && stats.uiWriteVideoLength < key.size(); ++i) {
    slot->Offer(key.data(), static_cast<uint32_t>(key.size()), true, codec);
    const uint8_t audio[320] = {};
    EXPECT_EQ(OVX_V_Recorder_InputAudioData_MCU(recorder, audio, sizeof(audio)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(OVX_V_Recorder_GetStatistics_MCU(recorder, &stats), 0);
  }
  EXPECT_EQ(stats.eRecordState, OVX_V_RECORD_RUNNING_MCU);
  EXPECT_GE(stats.uiWriteVideoLength, key.size());

  ASSERT_EQ(OVX_V_Recorder_Pause_MCU(recorder), 0);
  ASSERT_EQ(OVX_V_Recorder_GetStatistics_MCU(recorder, &stats), 0);
  EXPECT_EQ(stats.eRecordState, OVX_V_RECORD_PAUSED_MCU);
  ASSERT_EQ(OVX_V_Recorder_Start_MCU(recorder), 0);  // resumes, no new binding

  // The channel drops the hand-over before the recorder's memory may go.
  EXPECT_CALL(engine_.base, StopRecord(_, true)).Times(1);
  EXPECT_CALL(engine_.base, InitRecordParams(_, IsNull(), true)).Times(1);
  ASSERT_EQ(OVX_V_Recorder_Stop_MCU(recorder), 0);
  EXPECT_EQ(OVX_V_Recorder_Stop_MCU(recorder), 0);
  EXPECT_EQ(OVX_V_Recorder_Pause_MCU(recorder), 0);
  ASSERT_EQ(OVX_V_Recorder_GetStatistics_MCU(recorder, &stats), 0);
  EXPECT_EQ(stats.eRecordState, OVX_V_RECORD_STOPPED_MCU);
  ASSERT_EQ(OVX_V_Recorder_Delete_MCU(recorder), 0);

  std::ifstream file(params.cFileName, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 2048u + key.size());
  EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), key.begin(), key.begin() + 64), bytes.end());
}

TEST_F(RecorderTest, AudioThatCannotBeUsedIsDroppedWithZero) {
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_HANDLE recorder = nullptr;
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&recorder), 0);
  const uint8_t audio[160] = {};
  EXPECT_EQ(OVX_V_Recorder_InputAudioData_MCU(recorder, nullptr, 160), OVX_V_ERR_PARAM_MCU);
  EXPECT_EQ(OVX_V_Recorder_InputAudioData_MCU(nullptr, audio, 160), OVX_V_ERR_HANDLE_MCU);
  EXPECT_EQ(OVX_V_Recorder_InputAudioData_MCU(recorder, audio, 160), 0);  // not recording
  OVX_V_RECORDER_PARAMS_MCU params = Params(encoder, "video_only.avi", 1);
  ASSERT_EQ(OVX_V_Recorder_SetParams_MCU(recorder, &params), 0);
  ASSERT_EQ(OVX_V_Recorder_Start_MCU(recorder), 0);
  ovx_api::ClearLastErrorMessage();
  EXPECT_EQ(OVX_V_Recorder_InputAudioData_MCU(recorder, audio, 160), 0);
  EXPECT_NE(ovx_api::LastErrorMessage().find("Just record video data"), std::string::npos);
  // A recording whose channel went is still closed.
  ASSERT_EQ(OVX_V_Encoder_Delete_MCU(encoder), 0);
  EXPECT_EQ(OVX_V_Recorder_Stop_MCU(recorder), 0);
}

TEST_F(RecorderTest, ADeletedChannelLetsGoOfTheHandOverAndItsRecordingStillCloses) {
  OVX_V_HANDLE encoder = CreateEncoder();  // never started: nothing else stops its recording
  OVX_V_HANDLE recorder = nullptr;
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&recorder), 0);
  OVX_V_RECORDER_PARAMS_MCU params = Params(encoder, "deleted.avi", 1);
  ASSERT_EQ(OVX_V_Recorder_SetParams_MCU(recorder, &params), 0);
  ovx_engine::StreamMemoryRecord* slot = nullptr;
  ON_CALL(engine_.base, InitRecordParams(_, _, _))
      .WillByDefault(Invoke([&](int32_t, ovx_engine::RecordParams* p, bool) {
        slot = p != nullptr ? p->record : nullptr;
        return 0;
      }));
  ASSERT_EQ(OVX_V_Recorder_Start_MCU(recorder), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_CALL(engine_.base, StopRecord(_, true)).Times(1);
  ASSERT_EQ(OVX_V_Encoder_Delete_MCU(encoder), 0);
  EXPECT_EQ(slot, nullptr);
  OVX_V_RECORDER_STATISTICS_MCU stats{};
  ASSERT_EQ(OVX_V_Recorder_GetStatistics_MCU(recorder, &stats), 0);
  EXPECT_EQ(stats.eRecordState, OVX_V_RECORD_RUNNING_MCU);
  EXPECT_EQ(OVX_V_Recorder_Stop_MCU(recorder), 0);
  ASSERT_EQ(OVX_V_Recorder_GetStatistics_MCU(recorder, &stats), 0);
  EXPECT_EQ(stats.eRecordState, OVX_V_RECORD_STOPPED_MCU);
  EXPECT_EQ(OVX_V_Recorder_Delete_MCU(recorder), 0);
}

TEST_F(RecorderTest, ADeletedChannelIsNotTakenForTheHandleMadeAtItsAddress) {
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_HANDLE recorder = nullptr;
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&recorder), 0);
  OVX_V_RECORDER_PARAMS_MCU params = Params(encoder, "gone.avi", 1);
  ASSERT_EQ(OVX_V_Recorder_SetParams_MCU(recorder, &params), 0);
  ovx_engine::StreamMemoryRecord* slot = nullptr;
  ON_CALL(engine_.base, InitRecordParams(_, _, _))
      .WillByDefault(Invoke([&](int32_t, ovx_engine::RecordParams* p, bool) {
        slot = p != nullptr ? p->record : nullptr;
        return 0;
      }));
  ASSERT_EQ(OVX_V_Recorder_Start_MCU(recorder), 0);
  ASSERT_NE(slot, nullptr);
  // The channel goes while it is recorded: it lets go of the hand-over at once, the recording stays.
  ASSERT_EQ(OVX_V_Encoder_Delete_MCU(encoder), 0);
  EXPECT_EQ(slot, nullptr);
  OVX_V_RECORDER_STATISTICS_MCU stats{};
  ASSERT_EQ(OVX_V_Recorder_GetStatistics_MCU(recorder, &stats), 0);
  EXPECT_EQ(stats.eRecordState, OVX_V_RECORD_RUNNING_MCU);

  // A new encoder at the old address is another channel. Every free encoder slot is filled, which the
  // allocator serves from the freed record sooner or later.
  OVX_V_HANDLE again = nullptr;
  for (int made = 0; made < OVX_V_MAX_MEDIA_ENCODERS_MCU && again != encoder; ++made) again = CreateEncoder();
  if (again != encoder) GTEST_SKIP() << "the allocator did not hand the address out again";
  OVX_V_HANDLE other = nullptr;
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&other), 0);
  OVX_V_RECORDER_PARAMS_MCU other_params = Params(again, "new.avi", 1);
  EXPECT_EQ(OVX_V_Recorder_SetParams_MCU(other, &other_params), 0);
  EXPECT_EQ(OVX_V_Recorder_Start_MCU(recorder), 0);  // already recording
  // Stopping the old recording closes its file and leaves the new channel alone.
  EXPECT_CALL(engine_.base, StopRecord(_, _)).Times(0);
  EXPECT_CALL(engine_.base, InitRecordParams(_, _, _)).Times(0);
  EXPECT_EQ(OVX_V_Recorder_Stop_MCU(recorder), 0);
  ASSERT_EQ(OVX_V_Recorder_GetStatistics_MCU(recorder, &stats), 0);
  EXPECT_EQ(stats.eRecordState, OVX_V_RECORD_STOPPED_MCU);
  EXPECT_EQ(OVX_V_Recorder_Start_MCU(recorder), OVX_V_ERR_HANDLE_MCU);
  testing::Mock::VerifyAndClearExpectations(&engine_.base);
  EXPECT_EQ(OVX_V_Recorder_Delete_MCU(recorder), 0);
  EXPECT_EQ(OVX_V_Recorder_Delete_MCU(other), 0);
}

TEST_F(RecorderTest, ADeleteWhoseStopFailsReportsItAndStillFreesTheHandle) {
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_HANDLE recorder = nullptr;
  OVX_V_HANDLE other = nullptr;
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&recorder), 0);
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&other), 0);
  OVX_V_RECORDER_PARAMS_MCU params = Params(encoder, "refused_stop.avi", 0);
  ASSERT_EQ(OVX_V_Recorder_SetParams_MCU(recorder, &params), 0);
  ovx_engine::StreamMemoryRecord* slot = nullptr;
  ON_CALL(engine_.base, InitRecordParams(_, _, _))
      .WillByDefault(Invoke([&](int32_t, ovx_engine::RecordParams* p, bool) {
        slot = p != nullptr ? p->record : nullptr;
        return 0;
      }));
  ASSERT_EQ(OVX_V_Recorder_Start_MCU(recorder), 0);
  ASSERT_NE(slot, nullptr);

  // The channel refuses to stop: the failure comes back, yet the channel lets go of the hand-over (whose memory
  // goes with the entry) and the handle is gone.
  EXPECT_CALL(engine_.base, StopRecord(_, true)).WillOnce(testing::Return(-1));
  EXPECT_EQ(OVX_V_Recorder_Delete_MCU(recorder), -1);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(OVX_V_Recorder_Delete_MCU(recorder), OVX_V_ERR_HANDLE_MCU);
  OVX_V_RECORDER_STATISTICS_MCU stats{};
  EXPECT_EQ(OVX_V_Recorder_GetStatistics_MCU(recorder, &stats), OVX_V_ERR_HANDLE_MCU);
  // Its slot is free again, and the channel may be recorded by another handle.
  OVX_V_HANDLE again = nullptr;
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&again), 0);
  ASSERT_EQ(OVX_V_Recorder_SetParams_MCU(again, &params), 0);
  ASSERT_EQ(OVX_V_Recorder_Start_MCU(again), 0);
  ASSERT_EQ(OVX_V_Recorder_GetStatistics_MCU(again, &stats), 0);
  EXPECT_EQ(stats.eRecordState, OVX_V_RECORD_RUNNING_MCU);
  // A plain stop that fails keeps the recording, so that it can be tried again.
  EXPECT_CALL(engine_.base, StopRecord(_, true)).WillOnce(testing::Return(-1)).WillOnce(testing::Return(0));
  EXPECT_EQ(OVX_V_Recorder_Stop_MCU(again), -1);
  ASSERT_EQ(OVX_V_Recorder_GetStatistics_MCU(again, &stats), 0);
  EXPECT_EQ(stats.eRecordState, OVX_V_RECORD_RUNNING_MCU);
  EXPECT_EQ(OVX_V_Recorder_Delete_MCU(again), 0);
  EXPECT_EQ(OVX_V_Recorder_Delete_MCU(other), 0);
}

// An application may call exit() while it records: the channel's coding thread goes on handing frames over
// while the process's statics are destroyed, so the recorder it hands them to must not be one of them.
std::atomic<bool> exiting_child{false};
std::atomic<int> frames_offered{0};
// Registered before main(), before the engine made any of its statics, so it runs after exit() destroyed them
// all: a thread still handing frames over must go on doing so (on a destroyed record it hangs on its lock or
// crashes).
const int exit_check = std::atexit([] {
  if (!exiting_child) return;
  const int before = frames_offered;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (frames_offered < before + 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (frames_offered < before + 2) std::_Exit(3);
});

TEST_F(RecorderTest, ARecordingOutlivesTheChannelThreadsAtExit) {
  ASSERT_EQ(exit_check, 0);
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_HANDLE recorder = nullptr;
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&recorder), 0);
  OVX_V_RECORDER_PARAMS_MCU params = Params(encoder, "at_exit.avi", 1);
  ASSERT_EQ(OVX_V_Recorder_SetParams_MCU(recorder, &params), 0);
  ovx_engine::StreamMemoryRecord* slot = nullptr;
  ON_CALL(engine_.base, InitRecordParams(_, _, _))
      .WillByDefault(Invoke([&](int32_t, ovx_engine::RecordParams* p, bool) {
        slot = p != nullptr ? p->record : nullptr;
        return 0;
      }));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (OVX_V_Recorder_Start_MCU(recorder) != 0 || slot == nullptr) std::_Exit(2);
        // exit() leaves the fixture's fake engine undestroyed, as the application's engine would be.
        testing::Mock::AllowLeak(&engine_.base);
        testing::Mock::AllowLeak(&engine_.render);
        std::thread([record = slot] {
          ovx_engine::RecordVideoCodec codec;
          codec.width = 1280;
          codec.height = 720;
          // Large enough that its buffer is memory of its own, which goes back to the system when freed.
          const std::vector<uint8_t> frame(600u << 10, 0x65);
          for (;;) {
            record->Offer(frame.data(), static_cast<uint32_t>(frame.size()), true, codec);
            ++frames_offered;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }).detach();
        while (frames_offered < 3) std::this_thread::yield();
        exiting_child = true;
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  ASSERT_EQ(OVX_V_Recorder_Delete_MCU(recorder), 0);
}

#if !defined(_WIN32)
// The address space of this process now, from the kernel's own count.
uint64_t AddressSpaceBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(RecorderTest, AStartWhoseWritingThreadCannotStartIsUndone) {
  // Sanitizers reserve terabytes of shadow and map more at will; a tight limit would only break them.
  if (AddressSpaceBytes() > (uint64_t{64} << 30)) GTEST_SKIP() << "address space reserved by a sanitizer";
  {
    // An emulator may accept the cap without applying it; a generous one shows that harmlessly.
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    rlimit probe = old;
    probe.rlim_cur = static_cast<rlim_t>(
        std::min<uint64_t>(AddressSpaceBytes() + (uint64_t{1} << 30), std::numeric_limits<rlim_t>::max() - 1));
    setrlimit(RLIMIT_AS, &probe);
    rlimit read{};
    getrlimit(RLIMIT_AS, &read);
    setrlimit(RLIMIT_AS, &old);
    if (read.rlim_cur != probe.rlim_cur) GTEST_SKIP() << "the address-space cap is not applied here";
  }
  OVX_V_HANDLE encoder = CreateEncoder();
  OVX_V_HANDLE recorder = nullptr;
  ASSERT_EQ(OVX_V_Recorder_Create_MCU(&recorder), 0);
  OVX_V_RECORDER_PARAMS_MCU params = Params(encoder, "no_thread.avi", 1);
  ASSERT_EQ(OVX_V_Recorder_SetParams_MCU(recorder, &params), 0);
  ovx_engine::StreamMemoryRecord* slot = nullptr;
  ON_CALL(engine_.base, InitRecordParams(_, _, _))
      .WillByDefault(Invoke([&](int32_t, ovx_engine::RecordParams* p, bool) {
        slot = p != nullptr ? p->record : nullptr;
        return 0;
      }));
  // In a new child process: the address space is capped below what a thread's stack needs, so the writing
  // thread cannot start; once the cap is lifted the next start must really record. The C library keeps the
  // stacks of ended threads for reuse, which would pass under any cap: the child keeps none.
  setenv("GLIBC_TUNABLES", "glibc.pthread.stack_cache_size=0", 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit old{};
        getrlimit(RLIMIT_AS, &old);
        rlimit tight = old;
        // Another thread of the process may end between the measure and the start, and its freed stack
        // would then hold the writing thread: such a start is stopped and the cap taken again.
        int32_t failed = 0;
        for (int attempt = 0; attempt < 20 && failed == 0; ++attempt) {
          tight.rlim_cur = AddressSpaceBytes() + (256u << 10);
          setrlimit(RLIMIT_AS, &tight);
          failed = OVX_V_Recorder_Start_MCU(recorder);
          setrlimit(RLIMIT_AS, &old);
          if (failed == 0 && OVX_V_Recorder_Stop_MCU(recorder) != 0) std::_Exit(4);
        }
        OVX_V_RECORDER_STATISTICS_MCU stats{};
        OVX_V_Recorder_GetStatistics_MCU(recorder, &stats);
        if (failed == 0 || stats.eRecordState != OVX_V_RECORD_STOPPED_MCU || slot != nullptr) {
          std::fprintf(stderr, "failed start: %d, state %d, hand-over %p\n", failed,
                       static_cast<int>(stats.eRecordState), static_cast<void*>(slot));
          std::_Exit(1);
        }
        if (OVX_V_Recorder_Start_MCU(recorder) != 0 || slot == nullptr) std::_Exit(2);
        ovx_engine::RecordVideoCodec codec;
        codec.width = 160;
        codec.height = 96;
        const std::vector<uint8_t> key(3000, 0x65);
        for (int i = 0; i < 400 && stats.uiWriteVideoLength < key.size(); ++i) {
          slot->Offer(key.data(), static_cast<uint32_t>(key.size()), true, codec);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          OVX_V_Recorder_GetStatistics_MCU(recorder, &stats);
        }
        std::_Exit(stats.uiWriteVideoLength >= key.size() && OVX_V_Recorder_Stop_MCU(recorder) == 0 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
  unsetenv("GLIBC_TUNABLES");
  ASSERT_EQ(OVX_V_Recorder_Delete_MCU(recorder), 0);
}
#endif

}  // namespace
}  // namespace ovx_test
