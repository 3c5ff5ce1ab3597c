#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <thread>

#include "h264_decoder/h264_decoder_api.h"
#include "h264_encoder/encoded_clip.h"
#include "media_file/media_recorder.h"
#include "media_file/riff_reader.h"
#include "support/allocator_bytes.h"
#include "support/simulated_clock.h"
#include "support/temp_path.h"
#include "support/wait.h"

// Makes the calling thread's allocations through operator new fail while set, or after `allowed` more
// (refused_new.cc).
void RefuseThreadNews(bool refuse);
void RefuseThreadNewsAfter(long allowed);

namespace ovx_engine {
namespace {

std::string TempPath(const char* name) { return ovx_test::TempPath(std::string("ovx_rec_") + name + ".avi").string(); }

// One recording slot set up as the public interface does it.
struct RecorderFixture : ::testing::Test {
  void SetUpSlot(const std::string& path, bool video_only, uint32_t max_size = 100 << 20) {
    recorder.SetRecorderHandle(this, 0);
    ASSERT_EQ(recorder.FindSlot(this), 0);
    recorder.SetMaxFileSize(max_size, 0);
    ASSERT_EQ(recorder.SetRecordFileName(path.c_str(), 0), 0);
    ASSERT_EQ(recorder.MallocForVideoRecord(0), 0);
    recorder.SetVideoOnly(video_only, 0);
    if (!video_only) {
      ASSERT_EQ(recorder.MallocForAudioRecord(0), 0);
    }
    recorder.RegisterMsgCallback600([this](int32_t m) { messages.push_back(m); }, 0);
    recorder.RegisterMsgCallback609([this](int32_t m) { messages.push_back(m); }, 0);
    ASSERT_EQ(recorder.CreateFileImpl(0), 0);
    ASSERT_EQ(recorder.StartRecord(0), 0);
  }
  void Stop() {
    recorder.StopRecord(0);
    recorder.TerminatelRecordFileWrite(0);
  }
  // Runs the record thread's passes for `ms` simulated milliseconds.
  void RunMs(int ms) {
    for (int i = 0; i < ms; ++i) {
      clock.AdvanceMs(1);
      recorder.RecordMediaDataProcess();
    }
  }

  ovx_test::SimulatedClock clock;
  MediaRecorder recorder{clock};
  std::vector<int32_t> messages;
};

// The access units of an Annex B stream: a new one starts at a parameter set or at a slice after a slice.
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& s, std::vector<bool>& key) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i >= 1 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  starts.push_back(s.size());
  std::vector<std::vector<uint8_t>> units;
  bool previous_slice = false;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    const size_t header = starts[k] + (s[starts[k] + 2] == 1 ? 3 : 4);
    const int type = s[header] & 0x1F;
    const bool slice = type == 1 || type == 5;
    if (units.empty() || type == 7 || (slice && previous_slice)) {
      units.emplace_back();
      key.push_back(false);
    }
    if (type == 5) key.back() = true;
    units.back().insert(units.back().end(), s.begin() + long(starts[k]), s.begin() + long(starts[k + 1]));
    previous_slice = slice;
  }
  return units;
}

void* DecoderMalloc(uint32_t, uint32_t, uint32_t n) { return std::malloc(n); }
void DecoderFree(uint32_t, uint32_t, void* p) { std::free(p); }
void DecoderLog(uint32_t, uint32_t, int32_t, const char*, ...) {}

int DecodedPictures(const std::vector<std::vector<uint8_t>>& frames) {
  IH264D_INIT_PARAM init{};
  init.iRsolutionInterval = 15;
  init.MallocFxn = DecoderMalloc;
  init.FreeFxn = DecoderFree;
  init.LogFxn = DecoderLog;
  IKV264D_HANDLE decoder = nullptr;
  if (IKV264D_Create(&decoder, &init) != 0) return -1;
  int pictures = 0;
  for (const auto& frame : frames) {
    // One NAL unit a call.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= frame.size(); ++i) {
      if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
        starts.push_back(i >= 1 && frame[i - 1] == 0 ? i - 1 : i);
        i += 2;
      }
    }
    starts.push_back(frame.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
      std::vector<uint8_t> unit(frame.begin() + long(starts[k]), frame.begin() + long(starts[k + 1]));
      IH264D_INARGS in{};
      in.pStream = unit.data();
      in.iStreamSize = static_cast<int32_t>(unit.size());
      in.bSingleNal = 1;
      IH264D_OUTARGS out{};
      IKV264D_Decode(decoder, &in, &out);
      pictures += out.bPicOut ? 1 : 0;
    }
  }
  IKV264D_Delete(decoder);
  return pictures;
}

TEST_F(RecorderFixture, TenSecondsOfVideoAndAudioComeBackThroughTheIndexAndDecode) {
  ovx_h264e_test::ClipConfig config{"record", 160, 96, 300};
  const auto clip = ovx_h264e_test::EncodeClip(config);
  ASSERT_TRUE(clip.ok);
  std::vector<bool> key;
  const auto frames = AccessUnits(clip.stream, key);
  ASSERT_EQ(frames.size(), 300u);

  const std::string path = TempPath("ten_seconds");
  SetUpSlot(path, false);
  StreamMemoryRecord& slot = *recorder.SharedRecord(0);
  RunMs(1);                    // the file is made; audio queued before that is dropped
  std::vector<uint8_t> audio;  // 20 ms blocks of 320 bytes, longer than one queue item
  size_t next_frame = 0;
  for (int ms = 0; ms < 10'000; ++ms) {
    if (next_frame < frames.size() && ms >= static_cast<int>(next_frame * 1000 / 30)) {
      RecordVideoCodec codec;
      codec.width = 160;
      codec.height = 96;
      ASSERT_TRUE(slot.Offer(frames[next_frame].data(), uint32_t(frames[next_frame].size()), key[next_frame], codec));
      ++next_frame;
    }
    if (ms % 20 == 0) {
      std::vector<uint8_t> block(320);
      std::iota(block.begin(), block.end(), static_cast<uint8_t>(audio.size()));
      ASSERT_EQ(recorder.InsertAudioPkt(block.data(), 320, 0), 0);
      audio.insert(audio.end(), block.begin(), block.end());
    }
    RunMs(1);
  }
  Stop();
  EXPECT_TRUE(messages.empty());

  const auto contents = ovx_test::ReadAvi(path);
  ASSERT_TRUE(contents);
  ASSERT_TRUE(contents->has_index);
  std::vector<std::vector<uint8_t>> video;
  std::vector<uint8_t> recovered_audio;
  std::vector<size_t> audio_chunks;
  int empty_chunks = 0;
  for (const auto& chunk : contents->chunks) {
    if (chunk.id == "00dc") {
      if (chunk.data.empty()) {
        ++empty_chunks;
      } else {
        video.push_back(chunk.data);
      }
    } else if (chunk.id == "01wb") {
      audio_chunks.push_back(chunk.data.size());
      recovered_audio.insert(recovered_audio.end(), chunk.data.begin(), chunk.data.end());
    }
  }
  EXPECT_EQ(video, frames);
  EXPECT_EQ(recovered_audio, audio);
  ASSERT_FALSE(audio_chunks.empty());
  audio_chunks.pop_back();  // the rest written at the stop
  for (size_t bytes : audio_chunks) EXPECT_GE(bytes, 1600u);
  EXPECT_EQ(contents->audio_length, audio.size() / 2);
  EXPECT_LE(empty_chunks, 3);
  EXPECT_EQ(contents->video_handler, "H264");
  EXPECT_EQ(contents->us_per_frame, 33333u);
  EXPECT_EQ(DecodedPictures(video), 300);
  std::filesystem::remove(path);
}

TEST_F(RecorderFixture, SilenceIsPaddedToThirtyChunksASecondAndSurplusFramesFillLaterGaps) {
  const std::string path = TempPath("pacing");
  SetUpSlot(path, true);
  RunMs(3000);
  EXPECT_EQ(recorder.GetWriteVideoLength(0), 90u * 8);  // 90 empty chunks of 8 bytes

  // 40 frames a second for two seconds, then silence: the surplus stands in for the first gaps.
  StreamMemoryRecord& slot = *recorder.SharedRecord(0);
  const uint8_t frame[10] = {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5};
  for (int ms = 0; ms < 2000; ++ms) {
    if (ms % 25 == 0) slot.Offer(frame, sizeof frame, true, RecordVideoCodec{});
    RunMs(1);
  }
  const uint32_t after_fast = recorder.GetWriteVideoLength(0);
  RunMs(500);  // about 12 gaps, all covered by the surplus
  EXPECT_EQ(recorder.GetWriteVideoLength(0), after_fast);
  Stop();
  const auto contents = ovx_test::ReadAvi(path);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->streams, 1u);
  std::filesystem::remove(path);
}

TEST_F(RecorderFixture, ARelativeNameIsWrittenInTheWorkingDirectoryOfWhenItWasGiven) {
  const std::filesystem::path before = std::filesystem::current_path();
  const std::filesystem::path directory = ovx_test::TempPath("ovx_rec_relative");
  std::filesystem::create_directories(directory / "sub");
  for (const char* name : {"bare.avi", "sub/nested.avi"}) {
    SCOPED_TRACE(name);
    messages.clear();
    std::filesystem::current_path(directory);
    SetUpSlot(name, true);
    // The record thread makes the file later, wherever the process is by then.
    std::filesystem::current_path(before);
    RunMs(100);
    Stop();
    EXPECT_TRUE(messages.empty());
    const auto contents = ovx_test::ReadAvi((directory / name).string());
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->streams, 1u);
  }
  std::filesystem::remove_all(directory);
}

TEST_F(RecorderFixture, SizeLimitSendsOneMessageAndRecordingGoesOn) {
  const std::string path = TempPath("limit");
  SetUpSlot(path, true, 4096);
  StreamMemoryRecord& slot = *recorder.SharedRecord(0);
  const std::vector<uint8_t> frame(1000, 7);
  for (int i = 0; i < 8; ++i) {
    slot.Offer(frame.data(), 1000, true, RecordVideoCodec{});
    RunMs(33);
  }
  EXPECT_EQ(messages, std::vector<int32_t>{MediaRecorder::kSizeLimitMessage});
  EXPECT_GT(recorder.GetWriteLength(0), 8000u);
  Stop();
  std::filesystem::remove(path);
}

// A handle being deleted clears its callbacks while the record thread may be delivering a message to one:
// the clearing returns only once that call is over, so no message reaches the application after it. A
// callback that clears itself does not wait for its own call.
TEST_F(RecorderFixture, AClearedCallbackIsNotRunningOnceTheClearingReturns) {
  const std::string path = TempPath("cleared");
  SetUpSlot(path, true, 4096);
  std::atomic<bool> entered{false}, finished{false}, cleared_itself{false};
  recorder.RegisterMsgCallback600(
      [&](int32_t) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
      },
      0);
  recorder.RegisterMsgCallback609(
      [&](int32_t) {
        recorder.RegisterMsgCallback609(nullptr, 0);
        cleared_itself = true;
      },
      0);
  const std::vector<uint8_t> frame(1000, 7);
  ovx_test::WithinHangGuard("RecorderFixture.AClearedCallbackIsNotRunningOnceTheClearingReturns", [&] {
    std::thread writer([&] {
      for (int i = 0; i < 8 && !entered; ++i) {
        recorder.SharedRecord(0)->Offer(frame.data(), 1000, true, RecordVideoCodec{});
        RunMs(33);
      }
    });
    ASSERT_TRUE(ovx_test::WaitUntil([&] { return entered.load(); }));
    recorder.RegisterMsgCallback600(nullptr, 0);
    EXPECT_TRUE(finished);
    writer.join();
    // A write that fails sends 609 on the next pass; its callback clears itself there.
    Stop();
    ASSERT_EQ(recorder.CreateFileImpl(0), 0);
    ASSERT_EQ(recorder.SetRecordFileName("/nonexistent-directory/x.avi", 0), 0);
    ASSERT_EQ(recorder.StartRecord(0), 0);
    RunMs(1);
    EXPECT_TRUE(cleared_itself);
  });
  Stop();
  std::filesystem::remove(path);
}

// The channel's last frame before a stop, not yet written when the recording stops, stays with that
// recording: the next file starts with the next recording's own frames.
TEST_F(RecorderFixture, AFrameLeftAtTheStopDoesNotOpenTheNextFile) {
  const std::string path = TempPath("restart");
  SetUpSlot(path, true);
  RunMs(1);
  StreamMemoryRecord& record = *recorder.SharedRecord(0);
  const std::vector<uint8_t> frame(100, 9);
  ASSERT_TRUE(record.Offer(frame.data(), 100, false, RecordVideoCodec{}));
  Stop();
  ASSERT_EQ(recorder.CreateFileImpl(0), 0);
  ASSERT_EQ(recorder.StartRecord(0), 0);
  RunMs(1);
  EXPECT_EQ(recorder.GetWriteVideoLength(0), 0u);
  EXPECT_EQ(record.status(), StreamMemoryStatus::kFree);
  Stop();
  std::filesystem::remove(path);
}

TEST_F(RecorderFixture, AFullAudioQueueDropsOnlyTheNewestBlock) {
  const std::string path = TempPath("queue");
  SetUpSlot(path, false);
  RunMs(1);  // the file is made and the audio taken up
  std::vector<uint8_t> block(300);
  int accepted = 0;
  for (int i = 0; i < 120; ++i) {
    block.assign(300, static_cast<uint8_t>(i));
    accepted += recorder.InsertAudioPkt(block.data(), 300, 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(accepted, MediaRecorder::kAudioItems - 1);
  EXPECT_EQ(recorder.InsertAudioPkt(block.data(), 301, 0), -1);
  // Near 4 GB the item count must not wrap to nothing: the block is refused without a byte read.
  EXPECT_EQ(recorder.InsertAudioPkt(block.data(), 0xFFFFFF00u, 0), -1);
  Stop();
  const auto contents = ovx_test::ReadAvi(path);
  ASSERT_TRUE(contents);
  std::vector<uint8_t> recovered;
  for (const auto& chunk : contents->chunks) {
    if (chunk.id == "01wb") recovered.insert(recovered.end(), chunk.data.begin(), chunk.data.end());
  }
  ASSERT_EQ(recovered.size(), 99u * 300);
  EXPECT_EQ(recovered.front(), 0);
  EXPECT_EQ(recovered.back(), 98);
  std::filesystem::remove(path);
}

// A pass that finds no memory for the index entry loses that frame only: the chunk is not written, the record
// goes back to the channel, and the next frame is taken at once and written.
TEST_F(RecorderFixture, AFrameWithNoRoomInTheIndexIsLostAndTheNextOneIsRecorded) {
  const std::string path = TempPath("index_room");
  SetUpSlot(path, true);
  RunMs(1);  // the file is made
  StreamMemoryRecord& record = *recorder.SharedRecord(0);
  const std::vector<uint8_t> first(100, 1);
  const std::vector<uint8_t> second(200, 2);
  ASSERT_TRUE(record.Offer(first.data(), 100, true, RecordVideoCodec{}));
  const uint32_t length_before = recorder.GetWriteLength(0);
  RefuseThreadNews(true);
  try {
    RunMs(1);
  } catch (const std::bad_alloc&) {
    // as the record thread's loop does: the pass is dropped
  }
  RefuseThreadNews(false);
  EXPECT_EQ(record.status(), StreamMemoryStatus::kWritten);
  EXPECT_EQ(recorder.GetWriteLength(0), length_before);
  const auto offered = std::chrono::steady_clock::now();
  ASSERT_TRUE(record.Offer(second.data(), 200, true, RecordVideoCodec{}));
  EXPECT_LT(std::chrono::steady_clock::now() - offered, std::chrono::milliseconds(500));
  RunMs(1);
  Stop();
  const auto contents = ovx_test::ReadAvi(path);
  ASSERT_TRUE(contents);
  std::vector<size_t> frames;
  for (const auto& chunk : contents->chunks) {
    if (!chunk.data.empty()) frames.push_back(chunk.data.size());
  }
  EXPECT_EQ(frames, std::vector<size_t>{200});
  std::filesystem::remove(path);
}

// A record left marked as being read is taken back by the stop, so the next recording is not held up by it.
TEST(StreamMemoryRecordTest, ClearTakesBackARecordLeftBeingRead) {
  StreamMemoryRecord record;
  const uint8_t a[4] = {1, 2, 3, 4};
  ASSERT_TRUE(record.Offer(a, 4, true, RecordVideoCodec{}));
  std::span<const uint8_t> data;
  RecordFrameInfo frame;
  ASSERT_TRUE(record.BeginRead(data, frame));
  record.Clear();
  EXPECT_EQ(record.status(), StreamMemoryStatus::kFree);
  const auto offered = std::chrono::steady_clock::now();
  EXPECT_TRUE(record.Offer(a, 4, true, RecordVideoCodec{}));
  EXPECT_LT(std::chrono::steady_clock::now() - offered, std::chrono::milliseconds(500));
}

// Out of memory while the audio queue is made leaves none half made: once memory is back, the call works.
TEST(RecorderMemoryTest, AnAudioQueueThatFoundNoMemoryCanBeMadeLater) {
  for (long allowed = 0; allowed < 4; ++allowed) {
    SCOPED_TRACE(allowed);
    MediaRecorder recorder;
    int32_t result = 0;
    bool threw = false;
    RefuseThreadNewsAfter(allowed);
    try {
      result = recorder.MallocForAudioRecord(0);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    RefuseThreadNews(false);
    EXPECT_FALSE(threw);
    if (result != 0) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(recorder.MallocForAudioRecord(0), 0);
    }
  }
}

// A record thread that could not be started for want of memory leaves the recorder without one, so that the
// next start makes it and the recording is written.
TEST(RecorderMemoryTest, ARecordThreadStartWithoutMemoryCanBeRetried) {
  for (long allowed = 0; allowed < 8; ++allowed) {
    SCOPED_TRACE(allowed);
    const std::string path = TempPath(("thread_start" + std::to_string(allowed)).c_str());
    MediaRecorder recorder;
    recorder.SetRecorderHandle(&recorder, 0);
    ASSERT_EQ(recorder.SetRecordFileName(path.c_str(), 0), 0);
    recorder.SetMaxFileSize(1 << 20, 0);
    ASSERT_EQ(recorder.MallocForVideoRecord(0), 0);
    recorder.SetVideoOnly(true, 0);
    ASSERT_EQ(recorder.CreateFileImpl(0), 0);
    ASSERT_EQ(recorder.StartRecord(0), 0);
    int32_t result = 0;
    RefuseThreadNewsAfter(allowed);
    try {
      result = recorder.StartRecordProcess();
    } catch (const std::bad_alloc&) {
      result = -2;
    }
    RefuseThreadNews(false);
    if (result != 0) {
      ASSERT_EQ(recorder.StartRecordProcess(), 0);
    }
    // The thread makes the file on its first pass.
    EXPECT_TRUE(ovx_test::WaitUntil([&] { return recorder.GetWriteLength(0) > 0; }, std::chrono::seconds(5)));
    recorder.StopRecord(0);
    recorder.TerminatelRecordFileWrite(0);
    EXPECT_EQ(recorder.StopRecordProcess(), 0);
    std::filesystem::remove(path);
  }
}

// Reads the ready frame as the record thread does; -1 when none is ready.
int TakeMark(StreamMemoryRecord& record, bool* key = nullptr, size_t* length = nullptr) {
  std::span<const uint8_t> data;
  RecordFrameInfo frame;
  if (!record.BeginRead(data, frame)) return -1;
  const int mark = data[0];
  if (key != nullptr) *key = frame.key_frame;
  if (length != nullptr) *length = data.size();
  record.EndRead();
  return mark;
}

TEST(StreamMemoryRecordTest, ALostFrameWaitsForTheNextKeyFrameAndTheBufferHoldsTheLargestFrameUpToTheLimit) {
  const std::optional<uint64_t> before = ovx_test::AllocatorBytesInUse();
  StreamMemoryRecord record;
  const uint8_t a[1] = {1}, b[1] = {2}, c[1] = {3};
  const RecordVideoCodec codec;
  EXPECT_TRUE(record.Offer(a, 1, true, codec));
  EXPECT_FALSE(record.Offer(b, 1, false, codec));  // a was overwritten before it was read: b depends on it
  EXPECT_EQ(TakeMark(record), -1);
  EXPECT_FALSE(record.Offer(b, 1, false, codec));
  EXPECT_TRUE(record.Offer(c, 1, true, codec));
  bool key = false;
  EXPECT_EQ(TakeMark(record, &key), 3);
  EXPECT_TRUE(key);
  EXPECT_EQ(record.status(), StreamMemoryStatus::kWritten);
  EXPECT_TRUE(record.Offer(b, 1, false, codec));  // read in time: the next frame goes on

  // The buffer follows the frames: a small stream does not hold the largest frame's room.
  EXPECT_EQ(TakeMark(record), 2);
  EXPECT_LT(record.capacity(), size_t{64});
  // It takes a frame of the limit whole; one byte more and the frame is lost, not cut, and so are the frames
  // after it until a key frame. The buffer stays at the limit.
  size_t length = 0;
  {
    const std::vector<uint8_t> large(kRecordFrameBytes + 1, 5);
    EXPECT_TRUE(record.Offer(large.data(), kRecordFrameBytes, false, codec));
    EXPECT_EQ(TakeMark(record, nullptr, &length), 5);
    EXPECT_EQ(length, size_t{kRecordFrameBytes});
    EXPECT_FALSE(record.Offer(large.data(), kRecordFrameBytes + 1, true, codec));
  }
  EXPECT_EQ(TakeMark(record), -1);
  EXPECT_FALSE(record.Offer(b, 1, false, codec));
  EXPECT_TRUE(record.Offer(c, 1, true, codec));
  EXPECT_EQ(TakeMark(record, nullptr, &length), 3);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(record.capacity(), size_t{kRecordFrameBytes});
  // From the system, not from the allocator's arenas: it is made on one thread and freed on another.
  if (before) {
    EXPECT_LT(*ovx_test::AllocatorBytesInUse(), *before + 64 * 1024);
  }
}

// The record thread writes the frame from the buffer itself: a writer waits until it is done, and gives its
// frame up when the reading lasts longer than its wait.
TEST(StreamMemoryRecordTest, AWriterWaitsWhileTheFrameIsRead) {
  const uint8_t a[4] = {1, 1, 1, 1}, b[4] = {2, 2, 2, 2};
  const RecordVideoCodec codec;
  for (const bool give_up : {true, false}) {
    SCOPED_TRACE(give_up);
    StreamMemoryRecord record(kRecordFrameBytes, give_up ? std::chrono::milliseconds(0) : std::chrono::hours(1));
    ASSERT_TRUE(record.Offer(a, 4, true, codec));
    std::span<const uint8_t> data;
    RecordFrameInfo frame;
    ASSERT_TRUE(record.BeginRead(data, frame));
    std::atomic<bool> offered{false};
    std::thread writer([&] { offered = record.Offer(b, 4, true, codec); });
    if (give_up) writer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), std::vector<uint8_t>(4, 1));
    record.EndRead();
    if (!give_up) writer.join();
    EXPECT_EQ(offered.load(), !give_up);
    EXPECT_EQ(TakeMark(record), give_up ? -1 : 2);
  }
}

TEST(RecorderNamesTest, ALongFileNameIsRefused) {
  MediaRecorder recorder;
  EXPECT_EQ(recorder.SetRecordFileName(std::string(256, 'a').c_str(), 0), -1);
  EXPECT_EQ(recorder.SetRecordFileName(std::string(255, 'a').c_str(), 0), 0);
  EXPECT_EQ(recorder.FindSlot(&recorder), MediaRecorder::kNoSlot);
}

// An application that rolls over to a new file when the size limit is passed stops the recording and starts it
// again from the message callback, on the record thread: that thread cannot wait for itself, so it is joined
// later, and the next file is written by a new thread.
TEST(RecorderThreadTest, AMessageCallbackThatStopsAndStartsAgainRollsOverToANewFile) {
  constexpr int kFiles = 3;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(TempPath(("rollover" + std::to_string(i)).c_str()));
  ovx_test::WithinHangGuard("RecorderThreadTest.AMessageCallbackThatStopsAndStartsAgainRollsOverToANewFile", [&] {
    MediaRecorder recorder;
    std::mutex mutex;
    int file = 0;
    bool rolled_over = false;
    recorder.SetRecorderHandle(&recorder, 0);
    recorder.SetMaxFileSize(8192, 0);
    ASSERT_EQ(recorder.SetRecordFileName(paths[0].c_str(), 0), 0);
    ASSERT_EQ(recorder.MallocForVideoRecord(0), 0);
    recorder.SetVideoOnly(true, 0);
    recorder.RegisterMsgCallback600(
        [&](int32_t) {
          std::lock_guard lock(mutex);
          recorder.StopRecord(0);
          recorder.TerminatelRecordFileWrite(0);
          EXPECT_EQ(recorder.StopRecordProcess(), 0);
          if (file + 1 == kFiles) {
            rolled_over = true;
            return;
          }
          ++file;
          ASSERT_EQ(recorder.SetRecordFileName(paths[file].c_str(), 0), 0);
          ASSERT_EQ(recorder.CreateFileImpl(0), 0);
          ASSERT_EQ(recorder.StartRecord(0), 0);
          EXPECT_EQ(recorder.StartRecordProcess(), 0);
        },
        0);
    ASSERT_EQ(recorder.CreateFileImpl(0), 0);
    ASSERT_EQ(recorder.StartRecord(0), 0);
    ASSERT_EQ(recorder.StartRecordProcess(), 0);
    const std::vector<uint8_t> frame(1000, 0x33);
    ASSERT_TRUE(ovx_test::WaitUntil([&] {
      {
        std::lock_guard lock(mutex);
        if (rolled_over) return true;
      }
      recorder.SharedRecord(0)->Offer(frame.data(), 1000, true, RecordVideoCodec{});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return false;
    }));
    EXPECT_EQ(recorder.GetRecordState(0), RecordSlotState::kIdle);
  });
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const auto contents = ovx_test::ReadAvi(path);
    ASSERT_TRUE(contents);
    int frames = 0;
    for (const auto& chunk : contents->chunks) frames += chunk.data.empty() ? 0 : 1;
    EXPECT_GE(frames, 4);
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace ovx_engine
