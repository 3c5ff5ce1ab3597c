/*
 * Turns codec descriptions into AVI stream headers and passes recorded chunks to the AviFile it
 * owns. InitAviWriting builds the video header, then the audio header unless the file is video
 * only, and calls Create last; the write calls, UpdateVideoCodec and the length queries work on
 * that writer until CloseAviFile destroys it. avi_ tells whether there is a writer, writing_
 * whether its Create succeeded. The class takes no lock, so its callers must serialize their
 * calls.
 */
#include "media_file/module_file_utility.h"

#include <cstdio>
#include <cstring>

#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveALaw = 6;
constexpr uint16_t kWaveMuLaw = 7;

// The video description of a recording, or false for a codec an AVI file here cannot carry.
bool DescribeVideo(const RecordVideoCodec& codec, AviStreamHeader& header, AviBitmapHeader& bitmap) {
  // Zero stands for a codec without a handler. Both headers are filled in either way, so only the
  // return value tells the caller whether they describe a usable stream.
  uint32_t handler = 0;
  if (std::strcmp(codec.plName, "H264") == 0 || std::strcmp(codec.plName, "H264_INTEL") == 0) {
    handler = MakeFourCC("H264");
  } else if (std::strcmp(codec.plName, "I420") == 0) {
    handler = MakeFourCC("IYUV");
  }
  header = {};
  header.fcc_type = MakeFourCC("vids");
  header.fcc_handler = handler;
  header.scale = 1;
  header.rate = codec.maxFramerate;
  // One uncompressed 4:2:0 picture at 12 bits a pixel: 640 x 480 gives 320 * 480 * 3 = 460800
  // bytes, the same as image_size below.
  header.suggested_buffer_size = uint32_t{codec.width} / 2 * codec.height * 3;
  header.quality = 0xFFFFFFFF;
  header.right = static_cast<int16_t>(codec.width);
  header.bottom = static_cast<int16_t>(codec.height);
  bitmap = {};
  bitmap.width = codec.width;
  bitmap.height = codec.height;
  bitmap.planes = 1;
  bitmap.bit_count = 12;
  bitmap.compression = handler;
  bitmap.image_size = uint32_t{codec.width} * codec.height * 12 / 8;
  return handler != 0;
}

}  // namespace

ModuleFileUtility::ModuleFileUtility(int32_t id) : id_(id) {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "ModuleFileUtility::ModuleFileUtility()");
}

ModuleFileUtility::~ModuleFileUtility() {
  OVX_TRACE(kModuleAll, kLevelInfo, id_, "ModuleFileUtility::~ModuleFileUtility()");
}

int32_t ModuleFileUtility::InitAviWriting(const char* file_name, const CodecInst& codec,
                                          const RecordVideoCodec& video_codec, bool video_only) {
  if (file_name == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "zp filename == NULL");
    return -1;
  }
  // Cleared before the new file can fail, so that after an error CloseAviFile and codec_info see
  // no file being written.
  writing_ = false;
  if (avi_) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "zp _aviOutFile != NULL");
    avi_.reset();
  }
  avi_ = std::make_unique<AviFile>();
  AviStreamHeader video;
  AviBitmapHeader bitmap;
  if (!DescribeVideo(video_codec, video, bitmap)) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "InitAviWriting() Codec not supported");
    return -1;
  }
  if (avi_->SetVideoStream(video, bitmap) != 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "zp CreateVideoStream failed");
    return -1;
  }
  if (!video_only) {
    AviWaveFormat wave;
    AviStreamHeader audio;
    audio.fcc_type = MakeFourCC("auds");
    audio.scale = 1;
    audio.quality = 0xFFFFFFFF;
    wave.channels = 1;
    // Four characters are compared, so the one at index 3 is known to be U or A and picks mu-law
    // or A-law. Both carry 8000 one-byte samples a second, which makes 80 bytes 10 ms.
    if (std::strncmp(codec.plname, "PCMU", 4) == 0 || std::strncmp(codec.plname, "PCMA", 4) == 0) {
      wave.format_tag = codec.plname[3] == 'U' ? kWaveMuLaw : kWaveALaw;
      wave.samples_per_second = wave.average_bytes_per_second = 8000;
      wave.block_align = 1;
      wave.bits_per_sample = 8;
      audio.rate = 8000;
      audio.sample_size = 1;
      audio.suggested_buffer_size = 80;
    } else if (std::strncmp(codec.plname, "L16", 3) == 0) {
      const auto frequency = static_cast<uint32_t>(codec.plfreq);
      wave.format_tag = kWavePcm;
      wave.samples_per_second = frequency;
      wave.average_bytes_per_second = 2 * frequency;
      wave.block_align = 2;
      wave.bits_per_sample = 16;
      audio.rate = frequency;
      audio.sample_size = 2;
      // 10 ms of 16-bit mono: 16000 Hz gives 160 * 2 = 320 bytes, and 11025 Hz rounds down to 110
      // * 2 = 220.
      audio.suggested_buffer_size = frequency / 100 * 2;
    } else {
      return -1;
    }
    if (avi_->SetAudioStream(audio, wave) != 0) return -1;
    // The G.711 rate is 8000 whatever plfreq says. This runs ahead of Create, so a PCM rate
    // missing from the table fails before Create is reached.
    const int32_t frequency = wave.format_tag == kWavePcm ? codec.plfreq : 8000;
    if (InitWavCodec(frequency, 1, wave.bits_per_sample, wave.format_tag) != 0) return -1;
  }
  if (avi_->Create(file_name) != 0) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "zp _aviOutFile->Create failed");
    return -1;
  }
  writing_ = true;
  return 0;
}

int32_t ModuleFileUtility::InitWavCodec(int32_t frequency, int32_t channels, int32_t bits, uint16_t format_tag) {
  codec_ = {};
  codec_.channels = channels;
  codec_.plfreq = frequency;
  // Bits a second for one channel, from the rate as given: 11025 Hz at 16 bits is 176400, although
  // plfreq is then stored as 11000.
  codec_.rate = frequency * bits;
  if (format_tag == kWavePcm) {
    codec_.pltype = -1;
    std::snprintf(codec_.plname, sizeof codec_.plname, "%s", "L16");
    struct Rate {
      int32_t given, stored, packet_size, number;
    };
    // A packet size of 0 is worked out below as 10 ms in bytes, 16000 / 100 * 16 / 8 = 320. The
    // other rows bring their own size, and those of the 44.1 kHz family are stored under a rounded
    // rate.
    static constexpr Rate kRates[] = {{8000, 8000, 0, 4},     {16000, 16000, 0, 5},   {32000, 32000, 0, 6},
                                      {11025, 11000, 110, 5}, {22050, 22000, 220, 5}, {44100, 44000, 440, 5},
                                      {48000, 48000, 480, 5}};
    for (const Rate& rate : kRates) {
      if (rate.given != frequency) continue;
      codec_.plfreq = rate.stored;
      codec_.pacsize = rate.packet_size != 0 ? rate.packet_size : frequency / 100 * bits / 8;
      codec_number_ = rate.number;
      return 0;
    }
    OVX_TRACE(kModuleAll, kLevelError, id_, "Unsupported PCM frequency!");
    return -1;
  }
  if (format_tag == kWaveALaw || format_tag == kWaveMuLaw) {
    const bool alaw = format_tag == kWaveALaw;
    std::snprintf(codec_.plname, sizeof codec_.plname, "%s", alaw ? "PCMA" : "PCMU");
    codec_.pltype = alaw ? 8 : 0;
    codec_.pacsize = frequency / 100;
    codec_number_ = alaw ? 8 : 7;
    return 0;
  }
  OVX_TRACE(kModuleAll, kLevelError, id_, "unknown WAV format TAG!");
  return -1;
}

int32_t ModuleFileUtility::WriteAviVideoData(const uint8_t* data, uint32_t length, bool key_frame) {
  if (!avi_) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "AVI file not initialized");
    return -1;
  }
  return avi_->WriteVideoChunk(data, length, key_frame);
}

int32_t ModuleFileUtility::WriteAviAudioData(const uint8_t* data, uint32_t length, bool key_frame) {
  if (!avi_) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "AVI file not initialized");
    return -1;
  }
  return avi_->WriteAudioChunk(data, length, key_frame);
}

int32_t ModuleFileUtility::CloseAviFile() {
  // Once the writer is gone, the write calls return -1 and the lengths read 0. A second call finds
  // writing_ false, does nothing and still returns 0.
  if (writing_) avi_.reset();
  writing_ = false;
  return 0;
}

int32_t ModuleFileUtility::UpdateVideoCodec(const RecordVideoCodec& video_codec) {
  if (!avi_) return -1;
  AviStreamHeader video;
  AviBitmapHeader bitmap;
  if (!DescribeVideo(video_codec, video, bitmap)) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "InitAviWriting() Codec not supported");
  }
  return avi_->UpdateVideoHeaderFields(video, bitmap);
}

int32_t ModuleFileUtility::codec_info(CodecInst& codec) const {
  if (!writing_) {
    OVX_TRACE(kModuleAll, kLevelError, id_, "CodecInst: not currently reading audio file!");
    return -1;
  }
  codec = codec_;
  return 0;
}

uint32_t ModuleFileUtility::GetWriteLength() const {
  if (!avi_) {
    OVX_TRACE(kModuleAll, kLevelInfo, id_, "_aviOutFile is null");
    return 0;
  }
  // Adds the room the AVI index takes: an 8-byte chunk header and 16 bytes for each chunk. With 10
  // video and 5 audio chunks that is 8 + 16 * 15 = 248 bytes on top of those written.
  return avi_->BytesWritten() + 8 + 16 * (avi_->VideoChunks() + avi_->AudioChunks());
}

uint32_t ModuleFileUtility::GetWriteVideoLength() const { return avi_ ? avi_->VideoBytes() : 0; }
uint32_t ModuleFileUtility::GetWriteAudioLength() const { return avi_ ? avi_->AudioBytes() : 0; }

}  // namespace ovx_engine
