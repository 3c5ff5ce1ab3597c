#pragma once
// The media file module: records encoded video and PCM audio into an AVI file, guards a maximum file size and
// reports the bytes the file holds. One module records one file at a time; the recorder is its only user.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media_file/media_file_defines.h"
#include "media_file/module_file_utility.h"
#include "system_wrappers/recursive_mutex.h"
#include "utility/module.h"

namespace ovx_engine {

class MediaFile : public Module {
 public:
  ~MediaFile() override = default;
  virtual int32_t ChangeUniqueId(int32_t id) = 0;
  virtual int32_t IncomingAudioData(const uint8_t* buffer, uint32_t length, bool key_frame) = 0;
  virtual int32_t IncomingAVIVideoData(const uint8_t* buffer, uint32_t length, bool key_frame) = 0;
  virtual int32_t StartRecordingVideoFile(const char* file_name, FileFormat format, const CodecInst& codec,
                                          const RecordVideoCodec& video_codec, bool video_only) = 0;
  virtual int32_t StopRecording() = 0;
  virtual int32_t codec_info(CodecInst& codec) = 0;
};

class MediaFileImpl final : public MediaFile {
 public:
  // The largest file the module writes.
  static constexpr uint32_t kMaxFileSize = 0x7FEFFFFF;

  explicit MediaFileImpl(int32_t id);
  ~MediaFileImpl() override;
  MediaFileImpl(const MediaFileImpl&) = delete;
  MediaFileImpl& operator=(const MediaFileImpl&) = delete;

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;
  int32_t ChangeUniqueId(int32_t id) override;
  // 0 also when the data was refused for size (the file is full); -1 when it could not be written, which ends
  // the recording.
  int32_t IncomingAudioData(const uint8_t* buffer, uint32_t length, bool key_frame) override;
  int32_t IncomingAVIVideoData(const uint8_t* buffer, uint32_t length, bool key_frame) override;
  int32_t StartRecordingVideoFile(const char* file_name, FileFormat format, const CodecInst& codec,
                                  const RecordVideoCodec& video_codec, bool video_only) override;
  int32_t StopRecording() override;
  int32_t codec_info(CodecInst& codec) override;

  // An empty video chunk in place of a missing frame.
  int32_t AddBlankFrame();
  int32_t UpdateVideoCodec(const RecordVideoCodec& video_codec);
  bool HasFileUtility();
  bool IsFull();
  bool IsRecording();
  uint32_t GetWriteLength();
  uint32_t GetWriteVideoLength();
  uint32_t GetWriteAudioLength();

  // Set by the recorder when a new file must be made, cleared once it has made one.
  bool needs_file = true;

 private:
  int32_t IncomingAudioVideoData(const uint8_t* buffer, uint32_t length, bool video, bool key_frame);
  bool RefuseForSize(uint32_t length);
  int32_t StopRecordingLocked();

  RecursiveMutex lock_;
  int32_t id_;
  std::unique_ptr<ModuleFileUtility> file_utility_;
  CodecInst codec_;
  FileFormat format_ = FileFormat::kAvi;
  bool recording_ = false;
  bool full_ = false;
  std::string file_name_;
};

}  // namespace ovx_engine
