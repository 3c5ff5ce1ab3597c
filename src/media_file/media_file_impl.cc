#include <cstring>

#include "media_file/media_file.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

constexpr size_t kMaxFileNameBytes = 511;
constexpr uint32_t kIndexEntryBytes = 16;

const char* NameOrNull(const char* name) { return name[0] != '\0' ? name : "NULL"; }

}  // namespace

MediaFileImpl::MediaFileImpl(int32_t id) : id_(id) { OVX_TRACE(kModuleAll, kLevelInfo, id_, "Created"); }

MediaFileImpl::~MediaFileImpl() {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "~MediaFileImpl()");
  std::lock_guard lock(lock_);
  if (recording_) StopRecordingLocked();
}

int32_t MediaFileImpl::TimeUntilNextProcess() {
  OVX_TRACE(kModuleAll, kLevelWarning, id_, "TimeUntilNextProcess: This method is not used by MediaFile class.");
  return -1;
}

int32_t MediaFileImpl::Process() {
  OVX_TRACE(kModuleAll, kLevelWarning, id_, "Process: This method is not used by MediaFile class.");
  return 1;
}

int32_t MediaFileImpl::ChangeUniqueId(int32_t id) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "ChangeUniqueId(new id:%d)", id);
  std::lock_guard lock(lock_);
  id_ = id;
  return 0;
}

int32_t MediaFileImpl::StartRecordingVideoFile(const char* file_name, FileFormat format, const CodecInst& codec,
                                               const RecordVideoCodec& video_codec, bool video_only) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_,
            "MediaFileImpl::StartRecordingFile(fileName= %s, format= %d, codecInst= %s, video codec = %s ,video fps "
            "= %d",
            file_name ? file_name : "", static_cast<int32_t>(format), NameOrNull(codec.plname), video_codec.plName,
            video_codec.maxFramerate);
  if (file_name == nullptr || file_name[0] == '\0') {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "FileName not specified!");
    return -1;
  }
  if (strnlen(file_name, kMaxFileNameBytes + 1) > kMaxFileNameBytes) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "FileName too long!");
    return -1;
  }
  std::lock_guard lock(lock_);
  if (recording_) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "StartRecording called, but already recording or playing file %s!",
              file_name_.c_str());
    return -1;
  }
  if (format != FileFormat::kAvi) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "Invalid file format %d specified!", static_cast<int32_t>(format));
    return -1;
  }
  if (codec.channels == 2) {
    OVX_TRACE(kModuleAll, kLevelWarning, id_, "Stereo is only allowed for WAV files");
    return -1;
  }
  auto utility = std::make_unique<ModuleFileUtility>(id_);
  CodecInst described;
  if (utility->InitAviWriting(file_name, codec, video_codec, video_only) != 0 || utility->codec_info(described) != 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Failed to initialize AVI file!");
    OVX_TRACE(kModuleAll, kLevelError, id_, "StartRecordingStream fileName=%s", file_name);
    return -1;
  }
  file_utility_ = std::move(utility);
  codec_ = described;
  format_ = format;
  recording_ = true;
  file_name_ = file_name;
  return 0;
}

int32_t MediaFileImpl::StopRecording() {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "MediaFileImpl::StopRecording()");
  std::lock_guard lock(lock_);
  return StopRecordingLocked();
}

int32_t MediaFileImpl::StopRecordingLocked() {
  if (!recording_) {
    OVX_TRACE(kModuleAll, kLevelWarning, id_, "recording is not active!");
    return -1;
  }
  if (file_utility_) file_utility_->CloseAviFile();
  file_utility_.reset();
  recording_ = false;
  codec_.pltype = 0;
  codec_.plname[0] = '\0';
  full_ = false;
  return 0;
}

int32_t MediaFileImpl::codec_info(CodecInst& codec) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "MediaFileImpl::codec_info(CodecInst= %p)", static_cast<void*>(&codec));
  std::lock_guard lock(lock_);
  if (!recording_) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Neither playout nor recording has been initialized!");
    return -1;
  }
  if (codec_.pltype == 0 && std::memcmp(codec_.plname, "\0\0\0\0", 4) == 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "The CodecInst for %s is unknown!", "Recording");
    return -1;
  }
  codec = codec_;
  return 0;
}

bool MediaFileImpl::RefuseForSize(uint32_t length) {
  if (!full_ && uint64_t{GetWriteLength()} + kIndexEntryBytes + length > kMaxFileSize) full_ = true;
  if (full_) {
    OVX_TRACE(kModuleAll, kLevelWarning, id_, "Record data size is too bigger , the application must stop recording");
  }
  return full_;
}

int32_t MediaFileImpl::IncomingAudioData(const uint8_t* buffer, uint32_t length, bool key_frame) {
  std::lock_guard lock(lock_);
  if (RefuseForSize(length)) return 0;
  return IncomingAudioVideoData(buffer, length, false, key_frame);
}

int32_t MediaFileImpl::IncomingAVIVideoData(const uint8_t* buffer, uint32_t length, bool key_frame) {
  std::lock_guard lock(lock_);
  if (RefuseForSize(length)) return 0;
  return IncomingAudioVideoData(buffer, length, true, key_frame);
}

int32_t MediaFileImpl::IncomingAudioVideoData(const uint8_t* buffer, uint32_t length, bool video, bool key_frame) {
  if (buffer == nullptr || length == 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Buffer pointer or length is NULL!");
    return -1;
  }
  if (!recording_ || !file_utility_) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "Not currently recording!");
    return -1;
  }
  const int32_t written = video ? file_utility_->WriteAviVideoData(buffer, length, key_frame)
                                : file_utility_->WriteAviAudioData(buffer, length, key_frame);
  // 0: no memory for the chunk's index entry, and the chunk was left out; the recording goes on without it.
  if (written == 0) return 0;
  if (written < static_cast<int64_t>(length)) {
    // The file keeps what was complete before the failure; the caller learns of it.
    OVX_TRACE(kModuleAll, kLevelWarning, id_, "Failed to write all requested bytes!");
    StopRecordingLocked();
    return -1;
  }
  return 0;
}

int32_t MediaFileImpl::AddBlankFrame() {
  std::lock_guard lock(lock_);
  if (RefuseForSize(0)) return 0;
  if (!file_utility_) {
    OVX_TRACE(kModuleAll, kLevelWarning, id_, "Record file maybe not created");
    return 0;
  }
  const int32_t written = file_utility_->WriteAviVideoData(nullptr, 0, false);
  if (written < 0) {
    OVX_TRACE(kModuleAll, kLevelWarning, id_, "Failed to write all requested bytes!");
    StopRecordingLocked();
  }
  return written;
}

int32_t MediaFileImpl::UpdateVideoCodec(const RecordVideoCodec& video_codec) {
  std::lock_guard lock(lock_);
  return file_utility_ ? file_utility_->UpdateVideoCodec(video_codec) : -1;
}

bool MediaFileImpl::HasFileUtility() {
  std::lock_guard lock(lock_);
  return file_utility_ != nullptr;
}

bool MediaFileImpl::IsFull() {
  std::lock_guard lock(lock_);
  return full_;
}

bool MediaFileImpl::IsRecording() {
  std::lock_guard lock(lock_);
  return recording_;
}

uint32_t MediaFileImpl::GetWriteLength() {
  std::lock_guard lock(lock_);
  if (!file_utility_) {
    OVX_TRACE(kModuleAll, kLevelWarning, id_, "_ptrFileUtilityObj is NULL");
    return 0;
  }
  return file_utility_->GetWriteLength();
}

uint32_t MediaFileImpl::GetWriteVideoLength() {
  std::lock_guard lock(lock_);
  return file_utility_ ? file_utility_->GetWriteVideoLength() : 0;
}

uint32_t MediaFileImpl::GetWriteAudioLength() {
  std::lock_guard lock(lock_);
  return file_utility_ ? file_utility_->GetWriteAudioLength() : 0;
}

}  // namespace ovx_engine
