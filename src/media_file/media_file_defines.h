#pragma once
// Codec descriptions that the recording modules take.
#include <cstdint>

namespace ovx_engine {

// An audio codec.
struct CodecInst {
  int32_t pltype = 0;
  char plname[32] = {};
  int32_t plfreq = 0;
  int32_t pacsize = 0;
  int32_t channels = 0;
  int32_t rate = 0;
};

// What a recording needs to know of the video codec of the recorded frames.
struct RecordVideoCodec {
  int32_t codec_type = 1;
  char plName[32] = "H264";
  uint16_t width = 704;
  uint16_t height = 576;
  uint8_t maxFramerate = 30;
};

// File formats of the media file interface; only AVI is written.
enum class FileFormat : int32_t { kWav = 1, kCompressed = 2, kAvi = 3, kPreencoded = 4, kPcm16 = 7, kPcm8 = 8 };

}  // namespace ovx_engine
