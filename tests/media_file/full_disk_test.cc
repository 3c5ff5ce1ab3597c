// A disk that fills up while the record thread writes: the application hears 609, may stop the recording from
// that callback, and the file keeps what was written before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "media_file/media_recorder.h"
#include "media_file/riff_reader.h"
#include "support/temp_path.h"
#include "support/wait.h"

namespace ovx_engine {
namespace {

TEST(FullDiskTest, WriteFailureSends609AndLeavesAReadableFile) {
  const std::string path = ovx_test::TempPath("ovx_rec_full_disk.avi").string();
  std::filesystem::remove(path);
  // Files of this process may not grow past 20000 bytes; a write past it fails instead of raising a signal.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  limit.rlim_cur = 20000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

  MediaRecorder recorder;
  std::mutex mutex;
  std::vector<int32_t> messages;
  recorder.SetRecorderHandle(&recorder, 0);
  recorder.SetMaxFileSize(100 << 20, 0);
  ASSERT_EQ(recorder.SetRecordFileName(path.c_str(), 0), 0);
  ASSERT_EQ(recorder.MallocForVideoRecord(0), 0);
  recorder.SetVideoOnly(true, 0);
  // The application stops the recording from inside the message, on the record thread.
  recorder.RegisterMsgCallback609(
      [&](int32_t message) {
        recorder.StopRecord(0);
        recorder.TerminatelRecordFileWrite(0);
        recorder.StopRecordProcess();
        std::lock_guard lock(mutex);
        messages.push_back(message);
      },
      0);
  ASSERT_EQ(recorder.CreateFileImpl(0), 0);
  ASSERT_EQ(recorder.StartRecord(0), 0);
  ASSERT_EQ(recorder.StartRecordProcess(), 0);

  const std::vector<uint8_t> frame(1500, 0x55);
  // Frames are offered until the disk is full, however many the record thread takes in that time.
  const auto given = [&] {
    std::lock_guard lock(mutex);
    return !messages.empty();
  };
  ovx_test::WaitUntil([&] {
    if (given()) return true;
    recorder.SharedRecord(0)->Offer(frame.data(), 1500, true, RecordVideoCodec{});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
  });
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_EQ(messages, std::vector<int32_t>{MediaRecorder::kWriteFailedMessage});
  EXPECT_EQ(recorder.GetRecordState(0), RecordSlotState::kIdle);

  const auto contents = ovx_test::ReadAvi(path);
  ASSERT_TRUE(contents);
  int frames = 0;
  for (const auto& chunk : contents->chunks) {
    if (!chunk.data.empty()) {
      EXPECT_EQ(chunk.data, frame);
      ++frames;
    }
  }
  EXPECT_GE(frames, 5);
  EXPECT_LE(contents->file.size(), 20000u);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace ovx_engine
