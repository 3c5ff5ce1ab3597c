/*
 * Streams an AVI file to disk front to back and goes back only to patch fields whose values were
 * not known when they were written. The Set calls describe the streams, Create writes headers and
 * opens the movi list, the chunk writers append data and collect index entries in memory, and
 * Close fills in lengths, appends the index and resets the object. Positions remembered in at_
 * link the first pass to the patches. Each public method takes lock_, and the private helpers rely
 * on it being held. failed_ is sticky, so a sequence of writes can be checked once at its end.
 */
#include "media_file/avi_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "system_wrappers/file_wrapper.h"
#include "system_wrappers/trace.h"

namespace ovx_engine {
namespace {

constexpr uint32_t kAviFlagHasIndex = 0x10;
constexpr uint32_t kAviFlagInterleaved = 0x100;
constexpr uint32_t kIndexKeyFrame = 0x10;
// The index grows by doubling from this many entries (a second of video and audio).
constexpr size_t kIndexReserveEntries = 64;
// The sum of the fields WriteStreamHeader puts after the strh size word.
constexpr uint32_t kStreamHeaderBytes = 56;
constexpr char kStreamName[12] = "KorVal.avi ";
// Without a known rate the recorder's nominal 30 frames a second.
constexpr uint32_t kDefaultUsPerFrame = 33333;

// Microseconds per frame, rounded down: rate 30000 with scale 1001 gives 33366. The product is
// formed in 64 bits because a scale above 4294 would overflow 32. A zero scale counts as 1.
uint32_t UsPerFrame(const AviStreamHeader& video) {
  if (video.rate == 0) return kDefaultUsPerFrame;
  const uint64_t scale = video.scale == 0 ? 1 : video.scale;
  return static_cast<uint32_t>(uint64_t{1000000} * scale / video.rate);
}

}  // namespace

AviFile::~AviFile() { Close(); }

// Refused while a file is open, since the headers are already laid out by then. Close forgets the
// description, so it has to be given again before the next Create.
int32_t AviFile::SetVideoStream(const AviStreamHeader& header, const AviBitmapHeader& bitmap) {
  std::lock_guard lock(lock_);
  if (file_ != nullptr) return -1;
  writing_ = true;
  has_video_ = true;
  video_header_ = header;
  bitmap_ = bitmap;
  return 0;
}

int32_t AviFile::SetAudioStream(const AviStreamHeader& header, const AviWaveFormat& format) {
  std::lock_guard lock(lock_);
  if (file_ != nullptr) return -1;
  writing_ = true;
  has_audio_ = true;
  audio_header_ = header;
  wave_ = format;
  return 0;
}

// Appends at the current position. After a failure it does nothing, which is why callers may
// ignore the result of single puts and look at failed_ afterwards. bytes_written_ grows only here,
// so patches are not counted.
bool AviFile::Put(const void* bytes, size_t n) {
  if (failed_) return false;
  if (n != 0 && std::fwrite(bytes, 1, n, file_) != n) {
    failed_ = true;
    return false;
  }
  bytes_written_ += static_cast<uint32_t>(n);
  return true;
}

// Bytes are split by hand so that the file is little-endian on any host.
bool AviFile::Put32(uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return Put(bytes, 4);
}

bool AviFile::Put16(uint16_t value) {
  const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
  return Put(bytes, 2);
}

long AviFile::Tell() const { return std::ftell(file_); }

// Writes a zero size as a placeholder. The returned mark is the first byte after it, so the size
// word sits at mark - 4.
long AviFile::BeginChunk(uint32_t fourcc) {
  PutFourCC(fourcc);
  Put32(0);
  return Tell();
}

// Overwrites four bytes and returns to the old position, so that appending can go on as if nothing
// had happened. Does nothing but log and return false if a failure is already recorded.
bool AviFile::PutLE32AtPos(long position, uint32_t value) {
  const long here = Tell();
  if (failed_ || std::fseek(file_, position, SEEK_SET) != 0) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "PutLE32AtPos: fseek() falied!!");
    failed_ = true;
    return false;
  }
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  const bool ok = std::fwrite(bytes, 1, 4, file_) == 4;
  if (std::fseek(file_, here, SEEK_SET) != 0 || !ok) failed_ = true;
  return !failed_;
}

bool AviFile::PutLE16AtPos(long position, uint16_t value) {
  const long here = Tell();
  if (failed_ || std::fseek(file_, position, SEEK_SET) != 0) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "PutLE16AtPos: fseek() falied!!");
    failed_ = true;
    return false;
  }
  const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
  const bool ok = std::fwrite(bytes, 1, 2, file_) == 2;
  if (std::fseek(file_, here, SEEK_SET) != 0 || !ok) failed_ = true;
  return !failed_;
}

// Must be called while the file position is at the end of the chunk, as the length is the distance
// from the mark. The chunk's id and size word are therefore not counted.
int32_t AviFile::PutLE32LengthFromCurrent(long mark) {
  const long length = Tell() - mark;
  if (!PutLE32AtPos(mark - 4, static_cast<uint32_t>(length))) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "PutLE32LengthFromCurrent: fseek(_aviFile) falied!!");
    return -1;
  }
  return static_cast<int32_t>(length);
}

// The order of the puts is the layout of the strh body and must not change. Positions are noted
// just before the fields that UpdateVideoHeaderFields or Close will patch; for audio that is only
// the length.
bool AviFile::WriteStreamHeader(const AviStreamHeader& h, bool video) {
  const long strh = BeginChunk(MakeFourCC("strh"));
  if (video) at_.video_type = Tell();
  Put32(h.fcc_type);
  if (video) at_.video_handler = Tell();
  Put32(h.fcc_handler);
  Put32(h.flags);
  Put16(h.priority);
  Put16(h.language);
  Put32(h.initial_frames);
  Put32(h.scale);
  Put32(h.rate);
  Put32(h.start);
  (video ? at_.video_length : at_.audio_length) = Tell();
  Put32(h.length);
  if (video) at_.video_buffer_size = Tell();
  Put32(h.suggested_buffer_size);
  Put32(h.quality);
  Put32(h.sample_size);
  Put16(static_cast<uint16_t>(h.left));
  Put16(static_cast<uint16_t>(h.top));
  if (video) at_.video_right = Tell();
  Put16(static_cast<uint16_t>(h.right));
  if (video) at_.video_bottom = Tell();
  Put16(static_cast<uint16_t>(h.bottom));
  return PutLE32LengthFromCurrent(strh) == static_cast<int32_t>(kStreamHeaderBytes);
}

// The list's mark lies before the strl code, so its length includes those 4 bytes: 4 + 64 for strh
// + 48 for strf + 20 for strn make 136.
bool AviFile::WriteVideoList() {
  const long list = BeginChunk(MakeFourCC("LIST"));
  PutFourCC(MakeFourCC("strl"));
  WriteStreamHeader(video_header_, true);
  const long strf = BeginChunk(MakeFourCC("strf"));
  Put32(bitmap_.size);
  at_.bitmap_width = Tell();
  Put32(static_cast<uint32_t>(bitmap_.width));
  at_.bitmap_height = Tell();
  Put32(static_cast<uint32_t>(bitmap_.height));
  Put16(bitmap_.planes);
  Put16(bitmap_.bit_count);
  at_.bitmap_compression = Tell();
  Put32(bitmap_.compression);
  at_.bitmap_image_size = Tell();
  Put32(bitmap_.image_size);
  Put32(static_cast<uint32_t>(bitmap_.x_pels_per_meter));
  Put32(static_cast<uint32_t>(bitmap_.y_pels_per_meter));
  Put32(bitmap_.colours_used);
  Put32(bitmap_.colours_important);
  PutLE32LengthFromCurrent(strf);
  const long strn = BeginChunk(MakeFourCC("strn"));
  Put(kStreamName, sizeof kStreamName);
  PutLE32LengthFromCurrent(strn);
  return PutLE32LengthFromCurrent(list) > 0;
}

// Same shape as the video list, with an 18-byte format body: 4 + 64 + 26 + 20 make 114.
bool AviFile::WriteAudioList() {
  const long list = BeginChunk(MakeFourCC("LIST"));
  PutFourCC(MakeFourCC("strl"));
  WriteStreamHeader(audio_header_, false);
  const long strf = BeginChunk(MakeFourCC("strf"));
  Put16(wave_.format_tag);
  Put16(wave_.channels);
  Put32(wave_.samples_per_second);
  Put32(wave_.average_bytes_per_second);
  Put16(wave_.block_align);
  Put16(wave_.bits_per_sample);
  Put16(wave_.extra_size);
  PutLE32LengthFromCurrent(strf);
  const long strn = BeginChunk(MakeFourCC("strn"));
  Put(kStreamName, sizeof kStreamName);
  PutLE32LengthFromCurrent(strn);
  return PutLE32LengthFromCurrent(list) > 0;
}

// Writes everything up to the movi list. The stream lists come video first, and the chunk ids
// chosen in Create depend on that order.
bool AviFile::WriteHeaders() {
  PutFourCC(MakeFourCC("RIFF"));
  Put32(0);
  at_.riff_mark = Tell();
  PutFourCC(MakeFourCC("AVI "));
  at_.header_list_mark = BeginChunk(MakeFourCC("LIST"));
  PutFourCC(MakeFourCC("hdrl"));

  const long avih = BeginChunk(MakeFourCC("avih"));
  at_.us_per_frame = Tell();
  Put32(has_video_ ? UsPerFrame(video_header_) : 0);
  Put32(0);  // maximum bytes per second
  Put32(0);  // padding granularity
  Put32(has_video_ && has_audio_ ? kAviFlagHasIndex | kAviFlagInterleaved : kAviFlagHasIndex);
  at_.total_frames = Tell();
  Put32(0);
  Put32(0);  // initial frames
  Put32(has_video_ && has_audio_ ? 2 : 1);
  Put32(has_video_ ? video_header_.suggested_buffer_size : 0);
  at_.main_width = Tell();
  // The picture size in the main header comes from the stream header's rectangle, not from the
  // bitmap header.
  Put32(has_video_ ? static_cast<uint32_t>(video_header_.right - video_header_.left) : 0);
  at_.main_height = Tell();
  Put32(has_video_ ? static_cast<uint32_t>(video_header_.bottom - video_header_.top) : 0);
  for (int i = 0; i < 4; ++i) Put32(0);
  PutLE32LengthFromCurrent(avih);

  if (has_video_) WriteVideoList();
  if (has_audio_) WriteAudioList();
  const int32_t header_list = PutLE32LengthFromCurrent(at_.header_list_mark);
  const long junk = BeginChunk(MakeFourCC("JUNK"));
  // The padding absorbs whatever the stream lists took. With both streams the header list is 334
  // bytes long, so 1674 zeros follow and the JUNK chunk ends at 20 + 334 + 8 + 1674 = 2036.
  const std::vector<uint8_t> zeros(static_cast<size_t>(2008 - header_list), 0);
  Put(zeros.data(), zeros.size());
  PutLE32LengthFromCurrent(junk);
  // The 12 bytes left to 2048 are for the movi list's id, size and type, which Create writes next.
  return !failed_ && Tell() == static_cast<long>(kHeaderRegionBytes - 12);
}

// Needs at least one described stream and no open file. Success leaves the position at 2048, ready
// for the first chunk.
int32_t AviFile::Create(const char* file_name) {
  std::lock_guard lock(lock_);
  if (!writing_ || (!has_video_ && !has_audio_) || file_ != nullptr || file_name == nullptr) return -1;
  // A directory part is required; the name must fit the platform's path limit.
  const std::string name(file_name, strnlen(file_name, kMaxPathBytes + 1));
  // Both kinds of slash count as separators. A name without one, or with nothing after the last
  // one, is refused.
  const size_t separator = name.find_last_of("\\/");
  if (name.size() > kMaxPathBytes || separator == std::string::npos || separator + 1 == name.size()) return -1;
  // A recording is its owner's alone from its creation; a link or a file of someone else at the name is
  // replaced, never written through or into.
  file_ = CreateCanonicalPrivateFile(name);
  if (file_ == nullptr) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "AviFile::Create video record file failed");
    return -1;
  }
  failed_ = false;
  if (!WriteHeaders()) {
    OVX_TRACE(kModuleAll, kLevelError, kNoTraceId, "AviFile::Create video record file failed");
    std::fclose(file_);
    file_ = nullptr;
    return -1;
  }
  // The digits are the stream number and the letters the kind: db for uncompressed pictures, dc
  // for compressed ones, wb for audio. Audio is stream 1 behind video and stream 0 when alone.
  video_chunk_id_ = video_header_.fcc_handler == MakeFourCC("IYUV") ? MakeFourCC("00db") : MakeFourCC("00dc");
  audio_chunk_id_ = has_video_ ? MakeFourCC("01wb") : MakeFourCC("00wb");
  index_.clear();
  at_.movi_mark = BeginChunk(MakeFourCC("LIST"));
  // Index offsets count from the movi code at 2044, not from the start of the file, so the first
  // chunk gets offset 4.
  at_.movi_base = Tell();
  PutFourCC(MakeFourCC("movi"));
  // Set before any chunk exists, so that closing after a failed first chunk returns to an empty
  // movi list.
  good_end_ = Tell();
  return failed_ ? -1 : 0;
}

// Shared by both writers. Returns the bytes added, so 5 bytes of data give 14: 8 for the chunk
// header, 5 of data and 1 of padding. An empty chunk gives 8.
int32_t AviFile::WriteChunk(uint32_t chunk_id, const uint8_t* data, uint32_t length, bool key_frame,
                            bool empty_allowed) {
  const bool has_data = data != nullptr && length != 0;
  if (!has_data && !empty_allowed) return 0;
  // The index entry's room comes first: a chunk the index could not hold is not written at all (0), rather
  // than left in the file unindexed. The file itself goes on.
  if (index_.size() == index_.capacity()) {
    try {
      index_.reserve(std::max<size_t>(kIndexReserveEntries, index_.capacity() * 2));
    } catch (const std::bad_alloc&) {
      return 0;
    } catch (const std::length_error&) {
      return 0;
    }
  }
  const uint32_t before = bytes_written_;
  const long offset = Tell() - at_.movi_base;
  const long mark = BeginChunk(chunk_id);
  if (has_data) {
    Put(data, length);
    // RIFF chunks start at even offsets. The pad byte is not part of the chunk's size, which is
    // why the size is patched with `length` and not measured from the position.
    if (length % 2 == 1) Put("", 1);
    PutLE32AtPos(mark - 4, length);
  }
  // Each chunk reaches the disk before it is indexed, so a full disk is seen at the chunk that met it.
  if (failed_ || std::fflush(file_) != 0) {
    failed_ = true;
    return -1;
  }
  // Moves only after a successful flush, so a chunk that failed halfway stays behind this mark and
  // Close writes over it or leaves it uncounted.
  good_end_ = Tell();
  // Cannot allocate, as the room was reserved above; nothing can throw between the chunk on disk
  // and its entry.
  index_.push_back({chunk_id, key_frame ? kIndexKeyFrame : 0, static_cast<uint32_t>(offset), has_data ? length : 0});
  return static_cast<int32_t>(bytes_written_ - before);
}

int32_t AviFile::WriteVideoChunk(const uint8_t* data, uint32_t length, bool key_frame) {
  std::lock_guard lock(lock_);
  if (!writing_ || file_ == nullptr || !has_video_ || failed_) return -1;
  const int32_t written = WriteChunk(video_chunk_id_, data, length, key_frame, true);
  // Neither a failure nor a chunk given up for lack of index memory may reach the counters, since
  // Close writes video_chunks_ as the frame count.
  if (written <= 0) return written;
  ++video_chunks_;
  video_bytes_ += static_cast<uint32_t>(written);
  return written;
}

int32_t AviFile::WriteAudioChunk(const uint8_t* data, uint32_t length, bool key_frame) {
  std::lock_guard lock(lock_);
  if (!writing_ || file_ == nullptr || !has_audio_ || failed_) return -1;
  if (data == nullptr || length == 0) return 0;
  const int32_t written = WriteChunk(audio_chunk_id_, data, length, key_frame, false);
  if (written <= 0) return written;
  ++audio_chunks_;
  audio_bytes_ += static_cast<uint32_t>(written);
  // Payload only, unlike audio_bytes_, which includes chunk headers and padding; the stream length
  // in Close must be derived from the payload alone.
  audio_data_bytes_ += length;
  return written;
}

// Works in place on a file whose headers are already written, so only fields of fixed size can
// change. Each patch restores the append position, and chunks can follow directly.
int32_t AviFile::UpdateVideoHeaderFields(const AviStreamHeader& header, const AviBitmapHeader& bitmap) {
  std::lock_guard lock(lock_);
  if (file_ == nullptr || !has_video_) return -1;
  // Kept because Close derives the main header's frame time from the rate and scale in it.
  video_header_ = header;
  PutLE32AtPos(at_.video_type, header.fcc_type);
  PutLE32AtPos(at_.video_handler, header.fcc_handler);
  PutLE32AtPos(at_.video_length, header.length);
  PutLE32AtPos(at_.video_buffer_size, header.suggested_buffer_size);
  PutLE32AtPos(at_.main_width, static_cast<uint32_t>(header.right - header.left));
  PutLE32AtPos(at_.main_height, static_cast<uint32_t>(header.bottom - header.top));
  PutLE16AtPos(at_.video_right, static_cast<uint16_t>(header.right));
  PutLE16AtPos(at_.video_bottom, static_cast<uint16_t>(header.bottom));
  PutLE32AtPos(at_.bitmap_width, static_cast<uint32_t>(bitmap.width));
  PutLE32AtPos(at_.bitmap_height, static_cast<uint32_t>(bitmap.height));
  PutLE32AtPos(at_.bitmap_compression, bitmap.compression);
  PutLE32AtPos(at_.bitmap_image_size, bitmap.image_size);
  return failed_ ? -1 : 0;
}

// Returns 0 in every case and clears failed_ and the counters, so a caller who wants them must
// read them first. Without an open file it only resets the object, which makes a second call
// harmless.
int32_t AviFile::Close() {
  std::lock_guard lock(lock_);
  if (writing_ && file_ != nullptr) {
    // After a failed write the file ends with the last complete chunk; what follows it is no longer counted.
    const bool had_failed = failed_;
    // Must be cleared first, because the puts and patches below refuse to work while it is set.
    failed_ = false;
    // The movi length is measured from the current position, so the seek to the last complete
    // chunk has to come before it.
    std::fseek(file_, good_end_, SEEK_SET);
    PutLE32AtPos(at_.us_per_frame, has_video_ ? UsPerFrame(video_header_) : 0);
    PutLE32LengthFromCurrent(at_.movi_mark);
    PutLE32AtPos(at_.total_frames, video_chunks_);
    if (has_video_) PutLE32AtPos(at_.video_length, video_chunks_);
    if (has_audio_) {
      // The audio length counts samples, as the stream's rate does.
      const uint32_t block = wave_.block_align == 0 ? 1 : wave_.block_align;
      // For 16-bit stereo with a block of 4 bytes, 192000 bytes of data give a length of 48000.
      PutLE32AtPos(at_.audio_length, static_cast<uint32_t>(audio_data_bytes_ / block));
    }
    // Remembered so that the index can be given up as a whole if it does not fit.
    const long riff_end_without_index = Tell();
    const long idx1 = BeginChunk(MakeFourCC("idx1"));
    for (const IndexEntry& entry : index_) {
      Put32(entry.chunk_id);
      Put32(entry.flags);
      Put32(entry.offset);
      Put32(entry.length);
    }
    PutLE32LengthFromCurrent(idx1);
    if (failed_ || std::fflush(file_) != 0) {
      // No room for the index: the file still holds complete headers and chunks.
      failed_ = false;
      std::fseek(file_, riff_end_without_index, SEEK_SET);
    }
    // Comes last because it measures the whole file: with the index when that was written, without
    // it after the seek back.
    PutLE32LengthFromCurrent(at_.riff_mark);
    std::fclose(file_);
    file_ = nullptr;
    if (had_failed) OVX_TRACE(kModuleAll, kLevelWarning, kNoTraceId, "AVI file closed after a failed write");
  }
  Reset();
  return 0;
}

// Returns every member but the lock to its initial state so that the object can record again.
// Expects lock_ to be held by the caller.
void AviFile::Reset() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  video_header_ = {};
  audio_header_ = {};
  bitmap_ = {};
  wave_ = {};
  writing_ = has_video_ = has_audio_ = failed_ = false;
  bytes_written_ = 0;
  at_ = {};
  good_end_ = 0;
  video_chunk_id_ = audio_chunk_id_ = 0;
  video_chunks_ = audio_chunks_ = video_bytes_ = audio_bytes_ = 0;
  audio_data_bytes_ = 0;
  index_.clear();
}

// Includes the headers, so it stands at 2048 after a new object's first successful Create.
uint32_t AviFile::BytesWritten() const {
  std::lock_guard lock(lock_);
  return bytes_written_;
}
// Counts empty chunks too, as each stands for a frame.
uint32_t AviFile::VideoChunks() const {
  std::lock_guard lock(lock_);
  return video_chunks_;
}
uint32_t AviFile::AudioChunks() const {
  std::lock_guard lock(lock_);
  return audio_chunks_;
}
uint32_t AviFile::VideoBytes() const {
  std::lock_guard lock(lock_);
  return video_bytes_;
}
// Chunk headers and padding are included.
uint32_t AviFile::AudioBytes() const {
  std::lock_guard lock(lock_);
  return audio_bytes_;
}
// True from the first failed write, seek or flush until Close or a new Create clears it.
bool AviFile::Failed() const {
  std::lock_guard lock(lock_);
  return failed_;
}

}  // namespace ovx_engine
