#include "media_file/media_recorder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <span>
#include <system_error>

#include "system_wrappers/tick_time.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

constexpr int32_t kNominalFps = 30;
constexpr int64_t kSecondMs = 1000;
constexpr int64_t kVideoGapMs = 41;
constexpr uint32_t kIndexEntryBytes = 16;
constexpr uint32_t kInterleaveBytes = 2000;

// The slot whose message the calling thread is delivering, so that a callback that clears itself does not
// wait for its own call.
struct MessageInFlight {
  const MediaRecorder* recorder = nullptr;
  int slot = -1;
};
thread_local MessageInFlight t_message;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The record thread opens the file later, and the writer wants a directory part: a relative name is taken
// from the working directory of the moment it is given, as the caller meant it.
std::string FromWorkingDirectory(const std::string& name) {
  const bool rooted = !name.empty() && IsSeparator(name[0]);
  const bool drive = name.size() >= 2 && name[1] == ':';
  if (rooted || drive) return name;
  std::error_code error;
  std::string directory = std::filesystem::current_path(error).string();
  if (error || directory.empty()) return name;
  if (!IsSeparator(directory.back())) directory += static_cast<char>(std::filesystem::path::preferred_separator);
  return directory + name;
}

}  // namespace

MediaRecorder::MediaRecorder(const Clock& clock) : clock_(clock) {}

MediaRecorder::~MediaRecorder() {
  if (retired_thread_) retired_thread_->Stop();
  if (thread_) {
    thread_->SetNotAlive();
    thread_->Stop();
  }
}

void MediaRecorder::SetRecorderHandle(const void* handle, int slot) {
  std::lock_guard lock(lock_);
  if (Valid(slot)) slots_[slot].handle = handle;
}

int MediaRecorder::FindSlot(const void* handle) {
  std::lock_guard lock(lock_);
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i].handle == handle) return i;
  }
  return kNoSlot;
}

int32_t MediaRecorder::SetRecordFileName(const char* name, int slot) {
  std::lock_guard lock(lock_);
  if (!Valid(slot) || name == nullptr) return -1;
  // The name must end inside the field it is kept in.
  const size_t length = strnlen(name, kMaxFileNameBytes + 1);
  if (length > kMaxFileNameBytes) {
    OVX_TRACE(kModuleAll, kLevelError, slot, "record file name too long");
    return -1;
  }
  slots_[slot].file_name = FromWorkingDirectory(std::string(name, length));
  return 0;
}

void MediaRecorder::SetMaxFileSize(uint32_t bytes, int slot) {
  std::lock_guard lock(lock_);
  if (Valid(slot)) slots_[slot].max_file_size = bytes;
}

int32_t MediaRecorder::MallocForVideoRecord(int slot) {
  std::lock_guard lock(lock_);
  if (!Valid(slot)) return -1;
  Slot& s = slots_[slot];
  // The buffer itself grows with the first frame; a recording of a small stream never holds the 1 MB that a
  // coded frame may take.
  if (!s.record) s.record = std::make_unique<StreamMemoryRecord>();
  s.record->Clear();
  return 0;
}

void MediaRecorder::SetVideoOnly(bool video_only, int slot) {
  std::lock_guard lock(lock_);
  if (!Valid(slot)) return;
  slots_[slot].video_only = video_only;
  slots_[slot].in_use = true;
}

int32_t MediaRecorder::MallocForAudioRecord(int slot) {
  std::lock_guard lock(lock_);
  if (!Valid(slot)) return -1;
  Slot& s = slots_[slot];
  if (s.audio) {
    OVX_TRACE(kModuleAll, kLevelError, slot, "_mediaFileRecord[%d]: audio queue exists already, init falied", slot);
    return -1;
  }
  // Both are made before either is kept: a queue left half made would refuse every later call.
  std::unique_ptr<std::array<AudioItem, kAudioItems>> audio(new (std::nothrow) std::array<AudioItem, kAudioItems>());
  if (!audio) {
    OVX_TRACE(kModuleAll, kLevelError, slot, " malloc for audio pkt  failed");
    return -1;
  }
  std::vector<uint8_t> interleave;
  try {
    interleave.assign(kInterleaveBytes, 0);
  } catch (const std::bad_alloc&) {
    OVX_TRACE(kModuleAll, kLevelError, slot, "Audio buffer malloc for audio buffer falied");
    return -1;
  }
  s.audio = std::move(audio);
  s.interleave = std::move(interleave);
  s._ReadAudioItem = 0;
  s._writeAudioItem = 0;
  s.interleave_fill = 0;
  return 0;
}

void MediaRecorder::RegisterMsgCallback600(RecorderMessageCallback callback, int slot) {
  if (!Valid(slot)) return;
  {
    std::lock_guard lock(lock_);
    slots_[slot].message_600 = std::move(callback);
  }
  RetireMessages(slot);
}

void MediaRecorder::RegisterMsgCallback609(RecorderMessageCallback callback, int slot) {
  if (!Valid(slot)) return;
  {
    std::lock_guard lock(lock_);
    slots_[slot].message_609 = std::move(callback);
  }
  RetireMessages(slot);
}

void MediaRecorder::RetireMessages(int slot) {
  std::unique_lock lock(message_lock_);
  Slot& s = slots_[slot];
  ++s.message_generation;
  // No lock of ours is held while a callback runs, so one that calls back into the recorder is not stuck
  // behind this wait.
  const int own = t_message.recorder == this && t_message.slot == slot ? 1 : 0;
  messages_done_.wait(lock, [&] { return s.messages_in_flight <= own; });
}

void MediaRecorder::Deliver(const PendingMessage& message) {
  Slot& s = slots_[message.slot];
  {
    std::lock_guard lock(message_lock_);
    // Cleared or replaced since the pass took it up: the application no longer wants it.
    if (s.message_generation != message.generation) return;
    ++s.messages_in_flight;
  }
  struct Delivering {
    MediaRecorder& recorder;
    Slot& slot;
    MessageInFlight outer;
    ~Delivering() {
      t_message = outer;
      std::lock_guard lock(recorder.message_lock_);
      --slot.messages_in_flight;
      recorder.messages_done_.notify_all();
    }
  } delivering{*this, s, t_message};
  t_message = MessageInFlight{this, message.slot};
  message.callback(message.message);
}

int32_t MediaRecorder::CreateFileImpl(int slot) {
  std::lock_guard lock(lock_);
  if (!Valid(slot)) return -1;
  slots_[slot]._pRecordFileImpl = std::make_unique<MediaFileImpl>(slot);
  return 0;
}

StreamMemoryRecord* MediaRecorder::SharedRecord(int slot) {
  std::lock_guard lock(lock_);
  return Valid(slot) ? slots_[slot].record.get() : nullptr;
}

int32_t MediaRecorder::StartRecord(int slot) {
  std::lock_guard lock(lock_);
  if (!Valid(slot)) return -1;
  Slot& s = slots_[slot];
  if (s.state == RecordSlotState::kRecording) return 0;
  if (s.state == RecordSlotState::kIdle) ++active_count_;
  s.state = RecordSlotState::kRecording;
  s.start = true;
  s.audio_enabled = false;
  s.restart = true;
  s.last_video_ms = s.second_start_ms = clock_.NowMs();
  s.dont_need_frames = 0;
  s.current_second_frames = 0;
  return 0;
}

int32_t MediaRecorder::PauseRecord(int slot) {
  std::lock_guard lock(lock_);
  if (!Valid(slot) || slots_[slot].state != RecordSlotState::kRecording) return -1;
  slots_[slot].state = RecordSlotState::kPaused;
  return 0;
}

int32_t MediaRecorder::StopRecord(int slot) {
  std::lock_guard lock(lock_);
  if (!Valid(slot)) return -1;
  Slot& s = slots_[slot];
  if (s.state == RecordSlotState::kIdle) return 0;
  if (s._pRecordFileImpl && s._pRecordFileImpl->IsRecording() && !s._pRecordFileImpl->IsFull()) WriteAudio(s, true);
  if (s.codec_known && s._pRecordFileImpl && s._pRecordFileImpl->HasFileUtility())
    s._pRecordFileImpl->UpdateVideoCodec(s.video_codec);
  // A frame the thread has not written yet belongs to this file: left in the record, it would open the next
  // one, ahead of that recording's key frame.
  if (s.record) s.record->Clear();
  s.state = RecordSlotState::kIdle;
  s.message_sent = false;
  if (s._pRecordFileImpl) s._pRecordFileImpl->needs_file = true;
  s.error_state = 0;
  s.codec_known = false;
  s.in_use = true;
  --active_count_;
  return 0;
}

RecordSlotState MediaRecorder::GetRecordState(int slot) {
  std::lock_guard lock(lock_);
  return Valid(slot) ? slots_[slot].state : RecordSlotState::kIdle;
}

bool MediaRecorder::InUse(int slot) {
  std::lock_guard lock(lock_);
  return Valid(slot) && slots_[slot].in_use;
}

uint32_t MediaRecorder::GetWriteLength(int slot) {
  std::lock_guard lock(lock_);
  return Valid(slot) && slots_[slot]._pRecordFileImpl ? slots_[slot]._pRecordFileImpl->GetWriteLength() : 0;
}

uint32_t MediaRecorder::GetWriteVideoLength(int slot) {
  std::lock_guard lock(lock_);
  return Valid(slot) && slots_[slot]._pRecordFileImpl ? slots_[slot]._pRecordFileImpl->GetWriteVideoLength() : 0;
}

uint32_t MediaRecorder::GetWriteAudioLength(int slot) {
  std::lock_guard lock(lock_);
  return Valid(slot) && slots_[slot]._pRecordFileImpl ? slots_[slot]._pRecordFileImpl->GetWriteAudioLength() : 0;
}

int32_t MediaRecorder::CheckVideoInterval(int slot) {
  std::lock_guard lock(lock_);
  return Valid(slot) && clock_.NowMs() - slots_[slot].last_video_ms >= kVideoGapMs ? 1 : 0;
}

// Single producer (the application's thread), single consumer (the record thread): the producer writes only
// the write position and the items ahead of it. A full queue keeps what it holds and drops the new block.
int32_t MediaRecorder::InsertAudioPkt(const uint8_t* data, uint32_t length, int slot) {
  if (!Valid(slot) || data == nullptr || length == 0) return -1;
  Slot& s = slots_[slot];
  if (!s.audio) return -1;
  // Longer than the whole queue: refused before the item count is worked out, which could wrap near 4 GB.
  if (length > kMaxAudioBlockBytes) {
    OVX_TRACE(kModuleAll, kLevelWarning, slot, "audio block of %u bytes too large, dropped", length);
    return -1;
  }
  const uint32_t items_needed = (length + kAudioItemBytes - 1) / kAudioItemBytes;
  const int write = s._writeAudioItem.load(std::memory_order_relaxed);
  const int read = s._ReadAudioItem.load(std::memory_order_acquire);
  const int used = (write - read + kAudioItems) % kAudioItems;
  if (items_needed > static_cast<uint32_t>(kAudioItems - 1 - used)) {
    // One line for each time the queue fills, not one for each block it drops at the audio rate.
    if (!s.audio_full_logged) {
      OVX_TRACE(kModuleAll, kLevelWarning, slot, "audio queue full, block of %u bytes dropped", length);
      s.audio_full_logged = true;
    }
    return -1;
  }
  s.audio_full_logged = false;
  int position = write;
  for (uint32_t offset = 0; offset < length; offset += kAudioItemBytes) {
    AudioItem& item = (*s.audio)[static_cast<size_t>(position)];
    item.length = std::min(kAudioItemBytes, length - offset);
    std::memcpy(item.data.data(), data + offset, item.length);
    position = (position + 1) % kAudioItems;
  }
  s._writeAudioItem.store(position, std::memory_order_release);
  return 0;
}

void MediaRecorder::DropQueuedAudio(Slot& slot) {
  slot._ReadAudioItem.store(slot._writeAudioItem.load(std::memory_order_acquire), std::memory_order_release);
}

void MediaRecorder::CreateRecordFile(int index, Slot& slot) {
  slot.video_codec = RecordVideoCodec{};
  if (!slot.video_only) {
    slot.audio_codec = CodecInst{};
    slot.audio_codec.channels = 1;
    std::strcpy(slot.audio_codec.plname, "L16");
    slot.audio_codec.plfreq = 8000;
    slot.audio_enabled = true;
  }
  if (slot._pRecordFileImpl->StartRecordingVideoFile(slot.file_name.c_str(), FileFormat::kAvi, slot.audio_codec,
                                                     slot.video_codec, slot.video_only) != 0) {
    OVX_TRACE(kModuleAll, kLevelError, index, "StartRecordingVideoFile failed!");
    if (slot.record) slot.record->Clear();
    slot.error_state = 2;
  }
}

void MediaRecorder::BalanceSecond(int index, Slot& slot, int64_t now_ms) {
  if (now_ms - slot.second_start_ms < kSecondMs) return;
  const int32_t n = slot.current_second_frames;
  if (n > kNominalFps) {
    slot.dont_need_frames += n - kNominalFps;
    OVX_TRACE(kModuleAll, kLevelInfo, index,
              "Channel [%d] record too many video frame, _curSecFrameCount is [%d], _dontNeedFrameCount is [%d]", index,
              n, slot.dont_need_frames);
  } else if (n < kNominalFps) {
    const int32_t need = kNominalFps - n;
    OVX_TRACE(kModuleAll, kLevelInfo, index, "Channel [%d] not record enough video frame, need [%d] video empty frame",
              index, need);
    if (need >= slot.dont_need_frames) {
      for (int32_t i = 0; i < need - slot.dont_need_frames; ++i) {
        if (slot._pRecordFileImpl->AddBlankFrame() < 0) slot.error_state = 2;
      }
      slot.dont_need_frames = 0;
    }
  }
  slot.current_second_frames = 0;
  slot.last_video_ms = slot.second_start_ms = now_ms;
}

void MediaRecorder::WriteVideo(int index, Slot& slot, int64_t now_ms) {
  std::span<const uint8_t> data;
  RecordFrameInfo frame;
  if (!slot.record || !slot.record->BeginRead(data, frame)) return;
  // The record goes back to the channel however the write ends, an exception included: a record left being
  // read would make every later frame wait for it and be lost.
  struct EndReading {
    StreamMemoryRecord& record;
    ~EndReading() { record.EndRead(); }
  } end_reading{*slot.record};
  slot.video_codec = frame.codec;
  slot.video_codec.maxFramerate = kNominalFps;
  slot.codec_known = true;
  const auto length = static_cast<uint32_t>(data.size());
  if (uint64_t{slot._pRecordFileImpl->GetWriteLength()} + kIndexEntryBytes + length > slot.max_file_size)
    slot.error_state = 1;
  // Written from the shared buffer itself; the channel waits for it until then.
  const int32_t written = slot._pRecordFileImpl->IncomingAVIVideoData(data.data(), length, frame.key_frame);
  if (written < 0) {
    slot.error_state = 2;
  } else {
    ++slot.current_second_frames;
    OVX_TRACE(kModuleAll, kLevelInfo, index, "Channel [%d] add one video frame , _curSecFrameCount is [%d]", index,
              slot.current_second_frames);
  }
  slot.last_video_ms = now_ms;
}

void MediaRecorder::FillGap(int index, Slot& slot, int64_t now_ms) {
  if (now_ms - slot.last_video_ms < kVideoGapMs) return;
  if (slot.dont_need_frames > 0) {
    --slot.dont_need_frames;
    OVX_TRACE(kModuleAll, kLevelInfo, index, "Channel [%d] compensate frame number, _dontNeedFrameCount is [%d]", index,
              slot.dont_need_frames);
  } else {
    if (slot._pRecordFileImpl->AddBlankFrame() < 0) slot.error_state = 2;
    OVX_TRACE(kModuleAll, kLevelInfo, index, "Channel [%d] add one video empty frame , _curSecFrameCount is [%d]",
              index, slot.current_second_frames);
  }
  slot.last_video_ms = now_ms;
  ++slot.current_second_frames;
}

void MediaRecorder::WriteAudio(Slot& slot, bool flush) {
  if (!slot.audio_enabled || !slot.audio) return;
  if (flush) {
    // What is queued at the stop goes into the file as well, in blocks of the usual size and one last rest.
    while (slot._ReadAudioItem.load() != slot._writeAudioItem.load()) WriteAudio(slot, false);
    if (slot.interleave_fill == 0) return;
  }
  int read = slot._ReadAudioItem.load(std::memory_order_relaxed);
  const int write = slot._writeAudioItem.load(std::memory_order_acquire);
  // Items are at most 300 bytes and the fill is below 1600 before each, so the 2000-byte buffer holds them.
  while (read != write && slot.interleave_fill < kAudioWriteBytes) {
    const AudioItem& item = (*slot.audio)[static_cast<size_t>(read)];
    std::memcpy(slot.interleave.data() + slot.interleave_fill, item.data.data(), item.length);
    slot.interleave_fill += item.length;
    read = (read + 1) % kAudioItems;
  }
  slot._ReadAudioItem.store(read, std::memory_order_release);
  if (slot.interleave_fill == 0 || (slot.interleave_fill < kAudioWriteBytes && !flush)) return;
  if (uint64_t{slot._pRecordFileImpl->GetWriteLength()} + kIndexEntryBytes + slot.interleave_fill >
      slot.max_file_size) {
    slot.error_state = 1;
  }
  if (slot._pRecordFileImpl->IncomingAudioData(slot.interleave.data(), slot.interleave_fill, true) < 0)
    slot.error_state = 2;
  slot.interleave_fill = 0;
}

void MediaRecorder::ProcessSlot(int index, Slot& slot, int64_t now_ms, Pending& pending) {
  if (!slot._pRecordFileImpl) return;
  auto take_up_audio = [&] {
    if (slot.start && !slot.video_only) {
      DropQueuedAudio(slot);
      slot.start = false;
      slot.audio_enabled = true;
    }
  };
  if (slot._pRecordFileImpl->needs_file) {
    CreateRecordFile(index, slot);
    take_up_audio();
    slot._pRecordFileImpl->needs_file = false;
  }
  if (slot.restart) {
    take_up_audio();
    slot.restart = false;
  }
  if (!slot._pRecordFileImpl->IsFull() && slot._pRecordFileImpl->IsRecording()) {
    BalanceSecond(index, slot, now_ms);
    WriteVideo(index, slot, now_ms);
    FillGap(index, slot, now_ms);
    WriteAudio(slot, false);
  }
  if (slot.error_state != 0 && !slot.message_sent) {
    uint64_t generation = 0;
    {
      std::lock_guard lock(message_lock_);
      generation = slot.message_generation;
    }
    if (slot.error_state == 1 && slot.message_600) {
      pending.push_back(PendingMessage{index, generation, slot.message_600, kSizeLimitMessage});
      slot.message_sent = true;
    }
    if (slot.error_state == 2 && slot.message_609 && !slot.message_sent) {
      pending.push_back(PendingMessage{index, generation, slot.message_609, kWriteFailedMessage});
      slot.message_sent = true;
    }
  }
}

int32_t MediaRecorder::RecordMediaDataProcess() {
  Pending pending;
  {
    std::lock_guard lock(lock_);
    const int64_t now_ms = clock_.NowMs();
    for (int i = 0; i < kSlots; ++i) {
      if (slots_[i].state == RecordSlotState::kRecording) ProcessSlot(i, slots_[i], now_ms, pending);
    }
  }
  // The application may stop the recording from its callback: no lock of ours is held here.
  for (const PendingMessage& message : pending) Deliver(message);
  return 1;
}

int32_t MediaRecorder::StartRecordProcess() {
  std::unique_ptr<ThreadWrapper> retired;
  {
    std::lock_guard lock(lock_);
    // A message callback that stops and starts again (a new file once the size limit is passed) runs on the
    // retired thread itself, which cannot wait for itself: it stays retired, to be joined later.
    if (retired_thread_ && !retired_thread_->IsCurrentThread()) retired = std::move(retired_thread_);
  }
  if (retired) retired->Stop();
  std::lock_guard lock(lock_);
  if (thread_) return 0;
  thread_ = std::make_unique<ThreadWrapper>(
      [this] {
        TickTime::SleepMS(1);
        return RecordMediaDataProcess() != 0;
      },
      kRealtimePriority, "RecordThread");
  if (!thread_->Start()) {
    thread_.reset();
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "start record failed!");
    return -1;
  }
  return 0;
}

int32_t MediaRecorder::StopRecordProcess() {
  std::unique_ptr<ThreadWrapper> thread;
  std::unique_ptr<ThreadWrapper> older;
  {
    std::lock_guard lock(lock_);
    if (active_count_ != 0) {
      OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId,
                "[%d] record impl is running , the record thread just continue running!", active_count_);
      return 0;
    }
    if (!thread_) {
      OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "Record thread not running!");
      return 0;
    }
    thread_->SetNotAlive();
    if (thread_->IsCurrentThread()) {
      record_process_ = false;
      // A thread cannot wait for itself: it ends after this pass and is joined by the next start or the end.
      // One retired before it (by a callback that stopped and started again) has ended by now and is joined
      // here, outside the lock its last pass may still want.
      older = std::move(retired_thread_);
      retired_thread_ = std::move(thread_);
    } else {
      thread = std::move(thread_);
    }
  }
  if (older) older->Stop();
  if (!thread) return 0;
  if (!thread->Stop()) {
    // Not known to have ended: the wrapper stays the record thread, for a later stop or the end to join,
    // rather than being freed under a running thread; the record process still counts as running.
    OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "stop record thread!");
    std::lock_guard lock(lock_);
    // A callback of the stopped thread may have started another meanwhile: the older one waits in retirement.
    if (!thread_) {
      thread_ = std::move(thread);
    } else if (!retired_thread_) {
      retired_thread_ = std::move(thread);
    }
    return -1;
  }
  OVX_TRACE(kModuleAll, kLevelInfo, kNoTraceId, "stop record thread successful!");
  std::lock_guard lock(lock_);
  if (!thread_) record_process_ = false;
  return 0;
}

int32_t MediaRecorder::TerminatelRecordFileWrite(int slot) {
  std::lock_guard lock(lock_);
  if (!Valid(slot) || !slots_[slot]._pRecordFileImpl) return 0;
  if (slots_[slot]._pRecordFileImpl->IsRecording() && slots_[slot]._pRecordFileImpl->StopRecording() != 0) {
    OVX_TRACE(kModuleAll, kLevelWarning, slot, "iRecordFileId = [%d] stop recording falied!", slot);
    return -1;
  }
  slots_[slot]._pRecordFileImpl.reset();
  return 0;
}

bool MediaRecorder::IsRecordProcessRunning() {
  std::lock_guard lock(lock_);
  return record_process_;
}

void MediaRecorder::SetRecordProcessRunning(bool running) {
  std::lock_guard lock(lock_);
  record_process_ = running;
}

void MediaRecorder::ReleaseSlot(int slot) {
  if (!Valid(slot)) return;
  ReleaseSlotLocked(slot);
  RetireMessages(slot);
}

void MediaRecorder::ReleaseSlotLocked(int slot) {
  std::lock_guard lock(lock_);
  Slot& s = slots_[slot];
  if (s.state != RecordSlotState::kIdle) --active_count_;
  s.audio.reset();
  s._ReadAudioItem = 0;
  s._writeAudioItem = 0;
  s.record.reset();
  s._pRecordFileImpl.reset();
  s.interleave.clear();
  s.interleave_fill = 0;
  s.in_use = false;
  s.state = RecordSlotState::kIdle;
  s.message_600 = nullptr;
  s.message_609 = nullptr;
  s.message_sent = false;
  s.video_codec = RecordVideoCodec{};
  s.handle = nullptr;
}

}  // namespace ovx_engine
