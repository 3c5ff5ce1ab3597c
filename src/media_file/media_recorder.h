#pragma once
// Records the encoded video of a channel, and optionally PCM audio from the application, into AVI files. Two
// recording slots share one "RecordThread". A channel hands frames to its slot through the slot's
// StreamMemoryRecord, whose one buffer the thread writes into the file in place; the
// application queues audio blocks. The thread keeps the video at a nominal 30 frames a second (empty chunks
// stand for missing frames, surplus frames are set against later gaps), writes audio in blocks of at least
// 1600 bytes, and reports a passed size limit (600) or a failed write (609) once per recording.
//
// Locks: the recorder lock (re-entrant) before a media file module's lock, and before the message lock, which
// only counts the messages in flight. Message callbacks run on the record thread with no lock of ours held, so
// they may stop the recording; a callback that is cleared or replaced is not called any more once that call
// has returned.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_file/media_file.h"
#include "media_file/stream_memory_record.h"
#include "system_wrappers/clock.h"
#include "system_wrappers/mutex.h"
#include "system_wrappers/recursive_mutex.h"
#include "system_wrappers/thread_wrapper.h"

namespace ovx_engine {

// Sent once per recording with the message number (600 size limit passed, 609 write failed).
using RecorderMessageCallback = std::function<void(int32_t message)>;

enum class RecordSlotState : int32_t { kIdle = 0, kPaused = 1, kRecording = 2 };

class MediaRecorder {
 public:
  static constexpr int kSlots = 2;
  static constexpr int kNoSlot = 2;
  static constexpr int32_t kSizeLimitMessage = 600;
  static constexpr int32_t kWriteFailedMessage = 609;
  // Audio blocks queue in items of this many bytes; a longer block takes several.
  static constexpr uint32_t kAudioItemBytes = 300;
  static constexpr int kAudioItems = 100;
  // The longest block the queue can ever hold (one item always stays free).
  static constexpr uint32_t kMaxAudioBlockBytes = (kAudioItems - 1) * kAudioItemBytes;
  static constexpr uint32_t kAudioWriteBytes = 1600;
  static constexpr size_t kMaxFileNameBytes = 255;

  explicit MediaRecorder(const Clock& clock = RealClock());
  ~MediaRecorder();
  MediaRecorder(const MediaRecorder&) = delete;
  MediaRecorder& operator=(const MediaRecorder&) = delete;

  void SetRecorderHandle(const void* handle, int slot);
  int FindSlot(const void* handle);
  // -1 for a name of more than 255 bytes.
  int32_t SetRecordFileName(const char* name, int slot);
  void SetMaxFileSize(uint32_t bytes, int slot);
  int32_t MallocForVideoRecord(int slot);
  void SetVideoOnly(bool video_only, int slot);
  int32_t MallocForAudioRecord(int slot);
  // Both wait for a message of the slot that is being delivered on another thread, so that the callback they
  // replace is not running when they return (from the callback itself they do not wait for it).
  void RegisterMsgCallback600(RecorderMessageCallback callback, int slot);
  void RegisterMsgCallback609(RecorderMessageCallback callback, int slot);
  int32_t CreateFileImpl(int slot);
  // Where the channel hands the slot its frames; null before MallocForVideoRecord.
  StreamMemoryRecord* SharedRecord(int slot);

  int32_t StartRecord(int slot);
  int32_t PauseRecord(int slot);
  int32_t StopRecord(int slot);
  RecordSlotState GetRecordState(int slot);
  bool InUse(int slot);
  uint32_t GetWriteLength(int slot);
  uint32_t GetWriteVideoLength(int slot);
  uint32_t GetWriteAudioLength(int slot);
  int32_t CheckVideoInterval(int slot);
  // Queues one block of audio; the block is dropped when the queue has no room for it.
  int32_t InsertAudioPkt(const uint8_t* data, uint32_t length, int slot);

  // One pass over both slots; the record thread runs it every millisecond.
  int32_t RecordMediaDataProcess();
  int32_t StartRecordProcess();
  // Stops the thread when no slot is active. Called on the thread itself (from a message callback) it only
  // tells the thread to end; it is joined later from another thread. A thread that could not be joined stays
  // the record thread, and the record process stays marked running: -1.
  int32_t StopRecordProcess();
  int32_t TerminatelRecordFileWrite(int slot);
  bool IsRecordProcessRunning();
  void SetRecordProcessRunning(bool running);
  // Clears the slot's callbacks as the registrations do, waiting for a message in flight.
  void ReleaseSlot(int slot);

 private:
  struct AudioItem {
    std::array<uint8_t, kAudioItemBytes> data{};
    uint32_t length = 0;
  };
  struct Slot {
    const void* handle = nullptr;
    RecordSlotState state = RecordSlotState::kIdle;
    std::unique_ptr<MediaFileImpl> _pRecordFileImpl;
    std::unique_ptr<StreamMemoryRecord> record;  // the shared frame record
    uint32_t max_file_size = 0;
    std::string file_name;
    RecordVideoCodec video_codec;
    CodecInst audio_codec;
    int64_t last_video_ms = 0;
    RecorderMessageCallback message_600;
    RecorderMessageCallback message_609;
    int32_t error_state = 0;  // 1 size limit passed, 2 file or write failed
    std::unique_ptr<std::array<AudioItem, kAudioItems>> audio;
    std::atomic<int> _ReadAudioItem{0};
    std::atomic<int> _writeAudioItem{0};
    bool audio_full_logged = false;  // written by the audio producer only
    std::vector<uint8_t> interleave;
    uint32_t interleave_fill = 0;
    bool in_use = false;
    bool video_only = false;
    bool audio_enabled = false;
    bool start = false;
    bool message_sent = false;
    bool restart = false;
    bool codec_known = false;
    int64_t second_start_ms = 0;
    int32_t dont_need_frames = 0;
    int32_t current_second_frames = 0;
    // Under the message lock: raised whenever a callback is cleared or replaced, so that a message taken up
    // for the old one is not delivered; and the messages being delivered now.
    uint64_t message_generation = 0;
    int messages_in_flight = 0;
  };
  struct PendingMessage {
    int slot;
    uint64_t generation;
    RecorderMessageCallback callback;
    int32_t message;
  };
  using Pending = std::vector<PendingMessage>;

  void CreateRecordFile(int index, Slot& slot);
  void ProcessSlot(int index, Slot& slot, int64_t now_ms, Pending& pending);
  void BalanceSecond(int index, Slot& slot, int64_t now_ms);
  void WriteVideo(int index, Slot& slot, int64_t now_ms);
  void FillGap(int index, Slot& slot, int64_t now_ms);
  void WriteAudio(Slot& slot, bool flush);
  void DropQueuedAudio(Slot& slot);
  bool Valid(int slot) const { return slot >= 0 && slot < kSlots; }
  void Deliver(const PendingMessage& message);
  // Makes the slot's messages taken up so far undeliverable and waits for those being delivered.
  void RetireMessages(int slot);
  void ReleaseSlotLocked(int slot);

  const Clock& clock_;
  RecursiveMutex lock_;
  std::array<Slot, kSlots> slots_;
  ovx_engine::Mutex message_lock_;
  ovx_engine::ConditionVariable messages_done_;
  bool record_process_ = false;
  int32_t active_count_ = 0;
  std::unique_ptr<ThreadWrapper> thread_;
  std::unique_ptr<ThreadWrapper> retired_thread_;  // told to end from its own thread, joined later
};

}  // namespace ovx_engine
