#pragma once
// The record through which a channel hands its frames to a recording slot: one buffer, written in place by the
// channel (an encoder's coded frames, a decoder's coded frames or decoded pictures) and read in place by the
// record thread, which writes it into the file. The status word says whose the buffer is; a writer waits while
// the record thread reads. The buffer grows with the frames it holds, so a small stream commits only what its
// frames take, and never past the recorder's 1 MiB, whichever channel writes it.
#include <chrono>
#include <cstdint>
#include <span>

#include "media_file/media_file_defines.h"
#include "system_wrappers/large_block.h"
#include "system_wrappers/mutex.h"

namespace ovx_engine {

// The largest frame or picture a recording slot takes from any channel; a larger one is lost to the recording,
// which then waits for a key frame.
inline constexpr uint32_t kRecordFrameBytes = 1 << 20;

// 0, 2 and 4 let a writer in; a frame that is ready (2) and not yet read is lost to the next one.
enum class StreamMemoryStatus : int32_t { kFree = 0, kWriting = 1, kReady = 2, kReading = 3, kWritten = 4 };

// What the writer says of the frame it completes.
struct RecordFrameInfo {
  uint32_t length = 0;
  bool key_frame = false;
  uint32_t time_stamp = 0;
  RecordVideoCodec codec;
};

class StreamMemoryRecord {
 public:
  // How long a writer waits for the record thread to let go of the buffer: one file write.
  static constexpr std::chrono::milliseconds kWriteWait{1000};

  explicit StreamMemoryRecord(uint32_t coded_limit = kRecordFrameBytes,
                              std::chrono::milliseconds write_wait = kWriteWait)
      : coded_limit_(coded_limit), write_wait_(write_wait) {}
  StreamMemoryRecord(const StreamMemoryRecord&) = delete;
  StreamMemoryRecord& operator=(const StreamMemoryRecord&) = delete;

  // Writer side. Takes the buffer for a frame, waiting while the record thread reads it. False when the frame
  // is not to be written: the record thread did not let go in time (the frame is lost), or the record waits for
  // a key frame and this is none. Once a frame is lost, the frames after it cannot be decoded: the record then
  // takes nothing until the next key frame.
  bool BeginWrite(bool key_frame);
  // The buffer, grown to hold `bytes`; null when they are more than the limit or there is no memory for them,
  // which gives the record back with the frame lost. Only between BeginWrite and Commit.
  uint8_t* WriteBuffer(uint64_t bytes);
  // Marks the frame in the buffer ready for the record thread.
  void Commit(const RecordFrameInfo& frame);
  // Gives the record back without a frame; `lost` when the frame should have been recorded, so that the record
  // waits for a key frame.
  void GiveBack(bool lost);
  // BeginWrite, a copy into the buffer and Commit. False when the frame was not taken.
  bool Offer(const uint8_t* data, uint32_t length, bool key_frame, const RecordVideoCodec& codec);

  // Record thread side. The ready frame, held for reading (writers wait) until EndRead; false when none is
  // ready.
  bool BeginRead(std::span<const uint8_t>& data, RecordFrameInfo& frame);
  void EndRead();

  // Forgets a ready frame and the wait for a key frame, for a new recording. Also takes back a record left
  // marked as being read, so it is called only where no read runs (the record thread reads under the
  // recorder's lock, which every caller holds).
  void Clear();
  StreamMemoryStatus status();
  // The most bytes WriteBuffer gives, to any writer.
  uint32_t coded_limit() const { return coded_limit_; }
  // Bytes the buffer holds room for, while no frame is being written.
  size_t capacity();

 private:
  ovx_engine::Mutex lock_;
  ovx_engine::ConditionVariable read_done_;
  const uint32_t coded_limit_;
  const std::chrono::milliseconds write_wait_;
  StreamMemoryStatus status_ = StreamMemoryStatus::kFree;
  bool wait_for_key_ = false;
  RecordFrameInfo frame_;
  // From the system: recorders come and go with the application's threads, and the buffer is written on one
  // thread and freed on another.
  LargeBlockVector<uint8_t> acStreamBuf;
};

}  // namespace ovx_engine
