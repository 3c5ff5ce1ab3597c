#pragma once
// The per-file part of a media file module: describes the streams of an AVI file from the codecs and owns its
// writer while the file is written.
#include <cstdint>
#include <memory>

#include "media_file/avi_file.h"
#include "media_file/media_file_defines.h"

namespace ovx_engine {

class ModuleFileUtility {
 public:
  explicit ModuleFileUtility(int32_t id);
  ~ModuleFileUtility();

  int32_t InitAviWriting(const char* file_name, const CodecInst& codec, const RecordVideoCodec& video_codec,
                         bool video_only);
  int32_t WriteAviVideoData(const uint8_t* data, uint32_t length, bool key_frame);
  int32_t WriteAviAudioData(const uint8_t* data, uint32_t length, bool key_frame);
  // Finishes and closes the file.
  int32_t CloseAviFile();
  // Rewrites the video description of the open file for the codec really recorded.
  int32_t UpdateVideoCodec(const RecordVideoCodec& video_codec);
  int32_t codec_info(CodecInst& codec) const;

  uint32_t GetWriteLength() const;
  uint32_t GetWriteVideoLength() const;
  uint32_t GetWriteAudioLength() const;

 private:
  int32_t InitWavCodec(int32_t frequency, int32_t channels, int32_t bits, uint16_t format_tag);

  const int32_t id_;
  bool writing_ = false;
  CodecInst codec_;
  int32_t codec_number_ = 0;
  std::unique_ptr<AviFile> avi_;
};

}  // namespace ovx_engine
