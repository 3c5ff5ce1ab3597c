#pragma once
// Writes one AVI 1.0 file (RIFF with an idx1 index) of at most one video and one audio stream. The header
// region always fills the first 2048 bytes, padded with a JUNK chunk, so the first data chunk starts at 2048;
// header fields known only at the end are patched at their remembered positions when the file is closed.
//
// A failed write or seek (a full disk) marks the file failed: every later chunk is refused, and Close finishes
// the file after the last complete chunk so that what was written stays readable.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "system_wrappers/mutex.h"

namespace ovx_engine {

constexpr uint32_t MakeFourCC(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
         uint32_t(uint8_t(text[3])) << 24;
}

// The body of an strh chunk.
struct AviStreamHeader {
  uint32_t fcc_type = 0;
  uint32_t fcc_handler = 0;
  uint32_t flags = 0;
  uint16_t priority = 0;
  uint16_t language = 0;
  uint32_t initial_frames = 0;
  uint32_t scale = 0;
  uint32_t rate = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t suggested_buffer_size = 0;
  uint32_t quality = 0;
  uint32_t sample_size = 0;
  int16_t left = 0;
  int16_t top = 0;
  int16_t right = 0;
  int16_t bottom = 0;
};

// The 40-byte bitmap header of a video strf chunk.
struct AviBitmapHeader {
  uint32_t size = 40;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bit_count = 0;
  uint32_t compression = 0;
  uint32_t image_size = 0;
  int32_t x_pels_per_meter = 0;
  int32_t y_pels_per_meter = 0;
  uint32_t colours_used = 0;
  uint32_t colours_important = 0;
};

// The 18-byte wave format of an audio strf chunk.
struct AviWaveFormat {
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t samples_per_second = 0;
  uint32_t average_bytes_per_second = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t extra_size = 0;
};

class AviFile {
 public:
  static constexpr uint32_t kHeaderRegionBytes = 2048;
  static constexpr uint32_t kMoviFourCCOffset = 2044;
  // Paths are at most this long, the terminating zero not counted.
  static constexpr size_t kMaxPathBytes = 259;

  AviFile() = default;
  ~AviFile();
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;

  // Describe the streams before Create; -1 once the file is created.
  int32_t SetVideoStream(const AviStreamHeader& header, const AviBitmapHeader& bitmap);
  int32_t SetAudioStream(const AviStreamHeader& header, const AviWaveFormat& format);
  // Creates (or truncates) the file and writes the headers. The name needs a directory part.
  int32_t Create(const char* file_name);
  // The bytes written by the call (chunk header and pad included), or -1. An empty video call writes an empty
  // chunk (a dropped frame); an empty audio call writes and indexes nothing. 0 as well, with nothing written,
  // when there is no memory for the chunk's index entry: the chunk is lost, the file goes on.
  int32_t WriteVideoChunk(const uint8_t* data, uint32_t length, bool key_frame);
  int32_t WriteAudioChunk(const uint8_t* data, uint32_t length, bool key_frame);
  // Rewrites the video description in the open file once the recorded codec is known.
  int32_t UpdateVideoHeaderFields(const AviStreamHeader& header, const AviBitmapHeader& bitmap);
  // Patches the sizes and counts, writes the index and closes the file; the writer may then make another.
  int32_t Close();

  uint32_t BytesWritten() const;
  uint32_t VideoChunks() const;
  uint32_t AudioChunks() const;
  uint32_t VideoBytes() const;
  uint32_t AudioBytes() const;
  bool Failed() const;

 private:
  struct IndexEntry {
    uint32_t chunk_id;
    uint32_t flags;
    uint32_t offset;
    uint32_t length;
  };
  struct Positions {
    long riff_mark = 0;
    long header_list_mark = 0;
    long movi_mark = 0;
    long movi_base = 0;
    long us_per_frame = 0;
    long total_frames = 0;
    long main_width = 0;
    long main_height = 0;
    long video_type = 0;
    long video_handler = 0;
    long video_length = 0;
    long video_buffer_size = 0;
    long video_right = 0;
    long video_bottom = 0;
    long bitmap_width = 0;
    long bitmap_height = 0;
    long bitmap_compression = 0;
    long bitmap_image_size = 0;
    long audio_length = 0;
  };

  bool Put(const void* bytes, size_t n);
  bool Put32(uint32_t value);
  bool Put16(uint16_t value);
  bool PutFourCC(uint32_t fourcc) { return Put32(fourcc); }
  long Tell() const;
  // Starts a chunk or list and returns the mark after its size word.
  long BeginChunk(uint32_t fourcc);
  bool PutLE32AtPos(long position, uint32_t value);
  bool PutLE16AtPos(long position, uint16_t value);
  int32_t PutLE32LengthFromCurrent(long mark);
  bool WriteHeaders();
  bool WriteVideoList();
  bool WriteAudioList();
  bool WriteStreamHeader(const AviStreamHeader& header, bool video);
  int32_t WriteChunk(uint32_t chunk_id, const uint8_t* data, uint32_t length, bool key_frame, bool empty_allowed);
  void Reset();

  mutable ovx_engine::Mutex lock_;
  std::FILE* file_ = nullptr;
  AviStreamHeader video_header_;
  AviStreamHeader audio_header_;
  AviBitmapHeader bitmap_;
  AviWaveFormat wave_;
  bool writing_ = false;
  bool has_video_ = false;
  bool has_audio_ = false;
  bool failed_ = false;
  uint32_t bytes_written_ = 0;
  Positions at_;
  long good_end_ = 0;  // end of the last complete chunk
  uint32_t video_chunk_id_ = 0;
  uint32_t audio_chunk_id_ = 0;
  uint32_t video_chunks_ = 0;
  uint32_t audio_chunks_ = 0;
  uint32_t video_bytes_ = 0;
  uint32_t audio_bytes_ = 0;
  uint64_t audio_data_bytes_ = 0;
  std::vector<IndexEntry> index_;
};

}  // namespace ovx_engine
