#pragma once
// Records the encoded video of a channel, and optionally PCM audio from the application, into AVI files. Two
// recording slots share one "RecordThread". A channel hands frames to its slot through the slot's
// StreamMemoryRecord, whose one buffer the thread writes into the file in place; the
// application queues audio blocks. The thread keeps the video at a nominal 30 frames a second (empty chunks
// stand for missing frames, surplus frames are set against later gaps), writes audio in blocks of at least
// 1600 bytes, and reports a passed size limit (600) or a failed write (609) once per recording.
//
// Locks: the recorder lock (re-entrant) before a media file module's lock. Message callbacks run on the
// record thread with no recorder lock held, so they may stop the recording.
#include <array>
#include <atomic>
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
  // tells the thread to end; it is joined later from another thread.
  int32_t StopRecordProcess();
  int32_t TerminatelRecordFileWrite(int slot);
  bool IsRecordProcessRunning();
  void SetRecordProcessRunning(bool running);
  void ReleaseSlot(int slot);

 private:
  struct AudioItem {
    std::array<uint8_t, kAudioItemBytes> data{};
    uint32_t length = 0;
  };
  struct Slot {
    const void* handle = nullptr;
    RecordSlotState state = RecordSlotState::kIdle;
    std::unique_ptr<MediaFileImpl> file;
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
    std::atomic<int> audio_read{0};
    std::atomic<int> audio_write{0};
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
  };
  using Pending = std::vector<std::pair<RecorderMessageCallback, int32_t>>;

  void CreateRecordFile(int index, Slot& slot);
  void ProcessSlot(int index, Slot& slot, int64_t now_ms, Pending& pending);
  void BalanceSecond(int index, Slot& slot, int64_t now_ms);
  void WriteVideo(int index, Slot& slot, int64_t now_ms);
  void FillGap(int index, Slot& slot, int64_t now_ms);
  void WriteAudio(Slot& slot, bool flush);
  void DropQueuedAudio(Slot& slot);
  bool Valid(int slot) const { return slot >= 0 && slot < kSlots; }

  const Clock& clock_;
  RecursiveMutex lock_;
  std::array<Slot, kSlots> slots_;
  bool record_process_ = false;
  int32_t active_count_ = 0;
  std::unique_ptr<ThreadWrapper> thread_;
  std::unique_ptr<ThreadWrapper> retired_thread_;  // told to end from its own thread, joined later
};

}  // namespace ovx_engine
