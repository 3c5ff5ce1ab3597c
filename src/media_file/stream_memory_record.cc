#include "media_file/stream_memory_record.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace ovx_engine {

bool StreamMemoryRecord::BeginWrite(bool key_frame) {
  std::unique_lock lock(lock_);
  if (!read_done_.wait_for(lock, write_wait_, [&] { return status_ != StreamMemoryStatus::kReading; })) {
    wait_for_key_ = true;
    return false;
  }
  if (status_ == StreamMemoryStatus::kReady) wait_for_key_ = true;  // overwritten before it was read
  if (wait_for_key_ && !key_frame) {
    status_ = StreamMemoryStatus::kFree;
    return false;
  }
  status_ = StreamMemoryStatus::kWriting;
  return true;
}

uint8_t* StreamMemoryRecord::WriteBuffer(uint64_t bytes) {
  {
    std::lock_guard lock(lock_);
    if (status_ != StreamMemoryStatus::kWriting) return nullptr;
  }
  // A frame past the limit is not cut: a part of it would not decode, nor would the frames that follow it.
  if (bytes > coded_limit_) {
    GiveBack(true);
    return nullptr;
  }
  // The record thread keeps off the buffer while it is being written, so it is grown without the lock.
  if (acStreamBuf.size() < bytes) {
    try {
      // The old frame is not kept: the buffer is given back before the larger one is taken.
      LargeBlockVector<uint8_t>().swap(acStreamBuf);
      acStreamBuf.resize(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
      GiveBack(true);
      return nullptr;
    } catch (const std::length_error&) {
      GiveBack(true);
      return nullptr;
    }
  }
  return acStreamBuf.data();
}

void StreamMemoryRecord::Commit(const RecordFrameInfo& frame) {
  std::lock_guard lock(lock_);
  if (status_ != StreamMemoryStatus::kWriting) return;
  if (frame.length > acStreamBuf.size()) {
    // More than was written: the record goes back, and the frame is lost rather than read past its buffer.
    wait_for_key_ = true;
    status_ = StreamMemoryStatus::kFree;
    return;
  }
  frame_ = frame;
  wait_for_key_ = false;
  status_ = StreamMemoryStatus::kReady;
}

void StreamMemoryRecord::GiveBack(bool lost) {
  std::lock_guard lock(lock_);
  if (status_ != StreamMemoryStatus::kWriting) return;
  if (lost) wait_for_key_ = true;
  status_ = StreamMemoryStatus::kFree;
}

bool StreamMemoryRecord::Offer(const uint8_t* data, uint32_t length, bool key_frame, const RecordVideoCodec& codec) {
  if (data == nullptr || length == 0 || !BeginWrite(key_frame)) return false;
  uint8_t* buffer = WriteBuffer(length);
  if (buffer == nullptr) return false;
  std::memcpy(buffer, data, length);
  Commit(RecordFrameInfo{length, key_frame, 0, codec});
  return true;
}

bool StreamMemoryRecord::BeginRead(std::span<const uint8_t>& data, RecordFrameInfo& frame) {
  std::lock_guard lock(lock_);
  if (status_ != StreamMemoryStatus::kReady) return false;
  status_ = StreamMemoryStatus::kReading;
  frame = frame_;
  data = std::span<const uint8_t>(acStreamBuf.data(), frame_.length);
  return true;
}

void StreamMemoryRecord::EndRead() {
  {
    std::lock_guard lock(lock_);
    if (status_ != StreamMemoryStatus::kReading) return;
    status_ = StreamMemoryStatus::kWritten;
  }
  read_done_.notify_all();
}

void StreamMemoryRecord::Clear() {
  bool was_reading = false;
  {
    std::lock_guard lock(lock_);
    // A record still marked as being read was left so by a read that ended without EndRead: it is taken back,
    // and the writers waiting for it go on.
    was_reading = status_ == StreamMemoryStatus::kReading;
    if (status_ == StreamMemoryStatus::kReady || was_reading) status_ = StreamMemoryStatus::kFree;
    wait_for_key_ = false;
  }
  if (was_reading) read_done_.notify_all();
}

StreamMemoryStatus StreamMemoryRecord::status() {
  std::lock_guard lock(lock_);
  return status_;
}

size_t StreamMemoryRecord::capacity() {
  std::lock_guard lock(lock_);
  return acStreamBuf.size();
}

}  // namespace ovx_engine
