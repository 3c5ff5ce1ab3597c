// The hardware encoder's output: the encode thread's submission and results, and the dispatch thread.
#include "video_coding/codecs/h265/hard/h265_hard_encoder_impl.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <thread>

#include "video_coding/codecs/h265/msdk/msdk_log.h"
#include "video_coding/codecs/h265/param_set_rewriter.h"

namespace ovx_engine {

using namespace h265_hard;

// One turn of the encode thread. False means stop, for a quit item or an encoder that is not
// initialised; true means call again, also when nothing arrived within the wait.
bool H265HardEncoder::Impl::BeforeEncodeProcess() {
  std::unique_lock lock(input_lock_);
  if (!initialised_) {
    OVX_MSDK_LOG(kLevelError, "Not init");
    return false;
  }
  if (input_queue_.empty() && !new_item_.wait_for(lock, kQueueWait, [&] { return !input_queue_.empty(); })) {
    return true;
  }
  // Copied and left in the queue until the work is done: popping it now would make the queue look
  // drained while a frame is still being coded.
  EncodeQueueItem item = input_queue_.front();
  if (item.surface == nullptr) {
    OVX_MSDK_LOG(kLevelWarning, "Quit encode processing thread");
    input_queue_.pop_front();
    return false;
  }
  if (item.task == nullptr) {
    OVX_MSDK_LOG(kLevelError, "currentTask is null");
    input_queue_.pop_front();
    return true;
  }
  // Coding takes milliseconds; without the unlock `Encode` would block for that time just to queue
  // its next picture.
  lock.unlock();
  EncodeProcessing(item);
  lock.lock();
  input_queue_.pop_front();
  // Signalled after the pop and under the lock, so a waiter that wakes finds the queue really
  // empty.
  if (waiting_ && input_queue_.empty()) {
    drained_.notify_all();
    release_drained_.notify_all();
  }
  return true;
}

// Submits until the encoder takes the frame, fails for good or the attempts run out. A warning
// that comes with a sync point counts as success. `encoder_` must exist.
mfxStatus H265HardEncoder::Impl::SubmitTask(IntelEncTask* task, mfxFrameSurface1* surface) {
  mfxStatus status = MFX_ERR_NONE;
  int attempts = 0;
  while (attempts < kMaxSubmitAttempts) {
    status = encoder_->EncodeFrameAsync(&task->_mfxEncCtrl, surface, &task->bitstream, &task->sync_point);
    if (status > MFX_ERR_NONE && task->sync_point != nullptr) return MFX_ERR_NONE;
    if (status > MFX_ERR_NONE) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (status == MFX_ERR_NOT_ENOUGH_BUFFER) {
      // The coded frame may not fit the task's buffer, so the buffer is enlarged and the same
      // frame submitted again.
      const int32_t grown = AllocateSufficientBuffer(task);
      if (grown < 0) {
        OVX_MSDK_LOG(kLevelError, "AllocateSufficientBuffer fail code[%d]", grown);
        return static_cast<mfxStatus>(grown);
      }
      status = MFX_ERR_NONE;
    } else if (status == MFX_ERR_MORE_BITSTREAM) {
      return MFX_ERR_NONE;
    } else {
      return status;
    }
    ++attempts;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  OVX_MSDK_LOG(kLevelError, "EncodeFrameAsync retry for max times");
  // Here the status can still be a warning such as device busy. It is not `MFX_ERR_NONE`, so
  // `EncodeProcessing` treats the frame as failed.
  return status;
}

void H265HardEncoder::Impl::EncodeProcessing(EncodeQueueItem& item) {
  IntelEncTask* task = item.task;
  mfxFrameSurface1& surface = item.surface->surface();
  surface.Data.FrameOrder = static_cast<mfxU32>(frame_order_++);
  surface.Data.TimeStamp = item.time_stamp;
  // Must be stored before the submission: the output side finds surface, size and orientation only
  // through this entry, by the time stamp that the bitstream carries.
  enc_info_map_[item.time_stamp] = item;
  task->bitstream.TimeStamp = item.time_stamp;
  if (task->_mfxEncCtrl.FrameType & (MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR)) {
    OVX_MSDK_LOG(kLevelWarning, "_mfxEncCtrl.FrameType %d, keyFrame!", task->_mfxEncCtrl.FrameType);
  }
  // Taken before the pause, so the reported time includes that millisecond.
  const int64_t begin = clock_.NowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const mfxStatus status = SubmitTask(task, &surface);
  ++submitted_;
  if (status == MFX_ERR_NONE) {
    const mfxStatus synced = task_pool_.SynchronizeTask(task);
    if (synced < MFX_ERR_NONE) {
      OVX_MSDK_LOG(kLevelError, "SynchronizeTask frame[%lld] fail code[%d]!", static_cast<long long>(item.time_stamp),
                   static_cast<int>(synced));
      // These codes point to the device itself, so a reset is asked for. Other failures of the
      // wait cost one frame and a new key frame.
      if (synced == MFX_ERR_DEVICE_FAILED || synced == MFX_ERR_DEVICE_LOST || synced == MFX_ERR_UNDEFINED_BEHAVIOR) {
        force_reset_ = true;
      }
      // Also a submission that never produced a sync point: the frame is lost, the receiver needs an IDR.
      key_frame_flag_ = true;
      ClearEncodeState(task);
      task_pool_.ResetTask(task);
    }
  } else {
    OVX_MSDK_LOG(kLevelError, "EncodeFrameAsync frame[%lld] fail code[%d]", static_cast<long long>(item.time_stamp),
                 static_cast<int>(status));
    // Unlike a failed wait, a refused submission asks for a reset whatever the code was.
    force_reset_ = true;
    key_frame_flag_ = true;
    ClearEncodeState(task);
    task_pool_.ResetTask(task);
  }
  if (item.vpp_has_more_output != 0) ClearLeftFrames();
  const int64_t end = clock_.NowMs();
  // A registered callback replaces the built-in statistics; they are not both fed.
  if (EncodeChrCallback* chr = chr_callback_.load()) {
    chr->ChrCallback(1, begin, end);
  } else {
    UpdateEncodeStatistics(begin, end);
  }
  // The limit is in microseconds and the division drops the remainder: 33000 becomes 33 ms, while
  // the initial 10 becomes 0, so that a frame of 1 ms is already logged.
  if (end - begin > static_cast<int64_t>(enc_inner_and_snd_max_us_ / 1000)) {
    OVX_MSDK_LOG(kLevelWarning, "Attention[%llu]! Encode one frame and send it cost too many time, [%lld]",
                 static_cast<unsigned long long>(item.time_stamp), static_cast<long long>(end - begin));
  }
  if (end < begin) {
    OVX_MSDK_LOG(kLevelError, "endTime[%lld] is smaller than beginTime[%lld], timestamp[%llu]",
                 static_cast<long long>(end), static_cast<long long>(begin),
                 static_cast<unsigned long long>(item.time_stamp));
  }
}

// Undoes the bookkeeping of one submission: removes the map entry and gives the surface back. A
// second call for the same task finds no entry and changes nothing, so a surface is not queued
// twice.
void H265HardEncoder::Impl::ClearEncodeState(IntelEncTask* task) {
  if (task == nullptr) {
    OVX_MSDK_LOG(kLevelError, "pMfxBitstream is null.");
    return;
  }
  const auto it = enc_info_map_.find(task->bitstream.TimeStamp);
  if (it == enc_info_map_.end()) {
    OVX_MSDK_LOG(kLevelError, "_encInfoMap does not contain %lld.", static_cast<long long>(task->bitstream.TimeStamp));
    return;
  }
  // A copy, because erasing the entry destroys the original.
  const EncodeQueueItem item = it->second;
  enc_info_map_.erase(it);
  if (item.surface != nullptr) enc_pool_.Queue(item.surface);
}

void H265HardEncoder::Impl::AfterEncodeProcess(IntelEncTask* task) {
  if (task == nullptr) {
    OVX_MSDK_LOG(kLevelError, "pMfxBitstream is null.");
    return;
  }
  const auto it = enc_info_map_.find(task->bitstream.TimeStamp);
  if (it == enc_info_map_.end()) {
    OVX_MSDK_LOG(kLevelError, "_encInfoMap does not contain %llu.",
                 static_cast<unsigned long long>(task->bitstream.TimeStamp));
    return;
  }
  const EncodeQueueItem item = it->second;
  // Done first, so each early return below has already given the surface back. The coded bytes
  // belong to the task, not to the surface, and stay readable.
  ClearEncodeState(task);
  const mfxBitstream& bs = task->bitstream;
  uint32_t length = bs.DataLength;
  if (length == 0) return;
  // Offset and length come from the runtime: a unit that would reach past our buffer is not read.
  if (size_t{bs.DataOffset} + length > bs.MaxLength) {
    key_frame_flag_ = true;
    OVX_MSDK_LOG(kLevelError, "Bitstream reaches past its buffer, discard it, offset[%u] length[%u] max[%u]",
                 static_cast<unsigned>(bs.DataOffset), static_cast<unsigned>(length),
                 static_cast<unsigned>(bs.MaxLength));
    return;
  }
  const uint8_t* data = bs.Data + bs.DataOffset;
  // Taken from what the encoder produced, not from what was requested, since it can choose a key
  // frame by itself.
  const bool key = (bs.FrameType & (MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR)) != 0;
  if (key) OVX_MSDK_LOG(kLevelWarning, "pMfxBitstream->FrameType %d, keyFrame!", bs.FrameType);
  while (length > 1 && data[length - 1] == 0) --length;
  // Checked after trailing zero bytes were cut, so padding does not count towards the limit. At
  // least one byte remains.
  if (length > kMaxEncodedBytes) {
    // The encoder may use this frame as a reference for later ones, which the receiver could not
    // decode without it; only a new key frame repairs that.
    key_frame_flag_ = true;
    OVX_MSDK_LOG(kLevelError, "This bitstream is too large, discard it, length[%ld]", static_cast<long>(length));
    return;
  }
  std::unique_ptr<EncodedRecord> record = GetFreeEncodedStreamBuffer();
  if (record == nullptr) {
    OVX_MSDK_LOG(kLevelError, "GetFreeEncodedStreamBuffer fails.");
    key_frame_flag_ = true;
    return;
  }
  // Counts the frame with 0 bytes: `DispatchStream` adds them once the callback has accepted the
  // image.
  counts_.Add(key, 0);
  EncodedImage& image = record->image;
  image = EncodedImage(record->buffer.data(), length, static_cast<uint32_t>(record->buffer.size()));
  image._width = item.width;
  image._height = item.height;
  // Keeps the low 32 bits, so the stamp wraps: 4294967301 becomes 5.
  image._timeStamp = static_cast<uint32_t>(item.time_stamp);
  image._frameType = key ? kKeyFrameOut : kDeltaFrameOut;
  image._completeFrame = 1;
  image._orientation = item.orientation;
  image._codecType = codec_type_;
  image._codecVariant = 1;
  image._statTime = static_cast<uint64_t>(item.encode_request_ms);
  std::memcpy(record->buffer.data(), data, length);
  // Works on the record's own copy, so it must follow the `memcpy`. The span covers the whole
  // buffer, not just the coded bytes.
  if (key) RewriteHevcParamSets(std::span<uint8_t>(record->buffer), image._length);
  std::lock_guard lock(dispatch_lock_);
  dispatch_queue_.push_back(std::move(record));
  dispatch_changed_.notify_one();
}

// One turn of the dispatch thread, with the same meaning of true and false as
// `BeforeEncodeProcess`. Records queued ahead of the null marker are still delivered, since the
// queue is served in order.
bool H265HardEncoder::Impl::DispatchStream() {
  std::unique_ptr<EncodedRecord> record;
  {
    std::unique_lock lock(dispatch_lock_);
    if (dispatch_queue_.empty() &&
        !dispatch_changed_.wait_for(lock, kQueueWait, [&] { return !dispatch_queue_.empty(); })) {
      return true;
    }
    record = std::move(dispatch_queue_.front());
    dispatch_queue_.pop_front();
    if (record == nullptr) {
      OVX_MSDK_LOG(kLevelWarning, "Quit Dispatch Stream thread");
      return false;
    }
  }
  // The lock is already released, so a slow callback does not hold up `AfterEncodeProcess` when it
  // queues the next record.
  const int64_t t0 = clock_.NowUs();
  EncodedImageCallback* callback = callback_.load();
  // A missing callback counts as a failed delivery, so the stream restarts with a key frame once
  // there is one.
  const int32_t result = callback != nullptr ? callback->Encoded(record->image, nullptr, nullptr) : -1;
  if (result < 0) {
    OVX_MSDK_LOG(kLevelError, "_encodedCompleteCallback Encoded failed.");
    key_frame_flag_ = true;
  } else {
    counts_.AddBytes(record->image._length);
  }
  const int64_t spent = clock_.NowUs() - t0;
  if (spent > static_cast<int64_t>(snd_max_us_)) {
    OVX_MSDK_LOG(kLevelWarning, "Attention! Send one frame stream cost too many time, [%lld]",
                 static_cast<long long>(spent));
  }
  ReturnEncodedStreamBuffer(std::move(record));
  return true;
}

// Reuses the record that has waited longest, otherwise makes a new one outside the lock. Its
// contents are old bytes, which the caller overwrites.
std::unique_ptr<EncodedRecord> H265HardEncoder::Impl::GetFreeEncodedStreamBuffer() {
  {
    std::lock_guard lock(free_list_lock_);
    if (!free_list_.empty()) {
      std::unique_ptr<EncodedRecord> record = std::move(free_list_.front());
      free_list_.erase(free_list_.begin());
      return record;
    }
  }
  auto record = std::make_unique<EncodedRecord>();
  record->buffer.resize(IntelEncTask::kBitstreamBytes);
  return record;
}

void H265HardEncoder::Impl::ReturnEncodedStreamBuffer(std::unique_ptr<EncodedRecord> record) {
  if (record == nullptr) {
    OVX_MSDK_LOG(kLevelError, "buffer is null");
    return;
  }
  // Drops the reference to the buffer before the record can be reused or freed.
  record->image = EncodedImage();
  std::lock_guard lock(free_list_lock_);
  if (free_list_.size() < kKeptStreamRecords) free_list_.push_back(std::move(record));
}

// Frees idle records only; those still in `dispatch_queue_` belong to that queue.
void H265HardEncoder::Impl::ReleaseStreamBufferPool() {
  std::lock_guard lock(free_list_lock_);
  free_list_.clear();
}

// Asks the encoder for its present buffer size, counted in units of 1000 bytes: 500 means 500000.
// A buffer that is already large enough is left alone, and 0 is returned all the same.
int32_t H265HardEncoder::Impl::AllocateSufficientBuffer(IntelEncTask* task) {
  if (encoder_ == nullptr) return MFX_ERR_NOT_INITIALIZED;
  mfxVideoParam current{};
  const mfxStatus status = encoder_->GetVideoParam(&current);
  if (status < MFX_ERR_NONE) {
    OVX_MSDK_LOG(kLevelError, "GetFirstEncoder fail code[%d]", static_cast<int>(status));
    return status;
  }
  const size_t needed = size_t{current.mfx.BufferSizeInKB} * 1000;
  if (task->bitstream.MaxLength < needed && !task->GrowBuffer(needed)) return MFX_ERR_MEMORY_ALLOC;
  return kOk;
}

// Until the first window closes the average is refreshed with each frame: 10 ms and then 20 ms
// give `current` 10 and 15, with minimum 10 and maximum 15. After that it changes only when a
// window closes.
void H265HardEncoder::Impl::UpdateEncodeStatistics(int64_t begin_ms, int64_t end_ms) {
  std::lock_guard lock(stats_lock_);
  EncodeTimeStats& s = stats_;
  const uint32_t d = static_cast<uint32_t>(end_ms - begin_ms);
  if (d > g_slow_encode_ms) ++s.slow_frames;
  s.sum += d;
  ++s.count;
  s.total_time += d;
  ++s.total_frames;
  if (!s.first_window_done) {
    s.current = s.sum / s.count;
    s.overall = static_cast<uint32_t>(s.total_time / s.total_frames);
    if (s.started) {
      s.minimum = std::min(s.minimum, s.current);
      s.maximum = std::max(s.maximum, s.current);
    } else {
      s.window_start = begin_ms;
      s.started = true;
      s.minimum = s.maximum = s.current;
    }
  }
  // Closes the window once more than a second has passed. This is checked only when a frame ends,
  // so a window can last longer. The averages are taken before the sums are cleared.
  if (end_ms - s.window_start > 1000) {
    s.window_start = end_ms;
    if (s.count != 0) s.current = s.sum / s.count;
    s.overall = static_cast<uint32_t>(s.total_time / s.total_frames);
    s.sum = s.count = 0;
    s.first_window_done = true;
    s.minimum = std::min(s.minimum, s.current);
    s.maximum = std::max(s.maximum, s.current);
  }
}

}  // namespace ovx_engine
