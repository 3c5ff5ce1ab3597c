#pragma once
// The plain I420 frame holder that capture, the engine, image processing, coding and rendering hand to one
// another, and the small records those stages share. A frame belongs to one stage at a time: stages pass it on
// with SwapFrame when they do not keep it and with CopyFrame when they do.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace ovx_engine {

// Raw video type of a frame whose type is not known yet.
inline constexpr int32_t kRawVideoTypeUnknown = 99;
// Codec type of raw pictures in hook descriptors.
inline constexpr int32_t kCodecTypeUnknown = 23;

class VideoFrame {
 public:
  VideoFrame() = default;
  ~VideoFrame();
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  // Grows the buffer to at least `size` bytes, keeping its whole old content; never shrinks. 0, or -1 for a
  // size of 0, one too large, or no memory.
  int32_t VerifyAndAllocate(uint32_t size);
  // Copies the source's data and description (not its stage-local fields); -1 when it has no buffer.
  int32_t CopyFrame(const VideoFrame& source);
  // Exchanges everything, buffers included; nothing is copied.
  int32_t SwapFrame(VideoFrame& other);
  // Frees the buffer and clears the description; the raw type and the stage fields stay.
  void Free();
  // -1 when the length exceeds the capacity.
  int32_t SetLength(uint32_t length);

  uint8_t* Buffer() const { return buffer_; }
  std::span<uint8_t> Data() const { return {buffer_, length_}; }
  uint32_t Size() const { return capacity_; }
  uint32_t Length() const { return length_; }

  uint32_t TimeStamp() const { return time_stamp_; }
  void SetTimeStamp(uint32_t t) { time_stamp_ = t; }
  int32_t Width() const { return width_; }
  void SetWidth(int32_t w) { width_ = w; }
  int32_t Height() const { return height_; }
  void SetHeight(int32_t h) { height_ = h; }
  int64_t RenderTimeMs() const { return render_time_ms_; }
  void SetRenderTime(int64_t ms) { render_time_ms_ = ms; }
  int32_t RawVideoType() const { return raw_video_type_; }
  void SetRawVideoType(int32_t type) { raw_video_type_ = type; }
  // Engine clock at intake, stamped at most once a second (0 otherwise); used to measure delays.
  uint64_t CaptureTimeMs() const { return capture_time_ms_; }
  void SetCaptureTime(uint64_t ms) { capture_time_ms_ = ms; }

  // Fields whose meaning belongs to the stages that set them. CopyFrame carries `stage_word16`, `stage_byte`
  // and `stage_words`; `local_byte` and `local_word` stay with the frame they were set on.
  uint16_t stage_word16 = 0;
  uint8_t local_byte = 0;
  uint8_t stage_byte = 0;
  uint32_t local_word = 0;
  int32_t stage_words[2] = {0, 0};

 private:
  friend class PictureView;
  uint8_t* buffer_ = nullptr;  // 16-byte aligned; the byte before holds its offset, as AlignedMalloc16 makes
  uint32_t capacity_ = 0;      // the size asked for, which Size() gives
  uint32_t usable_ = 0;        // what the frame owns of its buffer: at least capacity_, or 0 in a view's frame
  uint32_t length_ = 0;
  uint32_t time_stamp_ = 0;  // 90 kHz
  int32_t width_ = 0;
  int32_t height_ = 0;
  int64_t render_time_ms_ = 0;
  int32_t raw_video_type_ = kRawVideoTypeUnknown;
  uint64_t capture_time_ms_ = 0;
};

// A frame that shows the pixels of another under a description of its own, for a stage that stamps a picture it
// was handed read-only: the source is not written, and its pixels are not copied. The view lives no longer than
// its source; its frame owns no buffer, so it refuses to grow, to be copied into or to swap, and frees nothing.
class PictureView {
 public:
  explicit PictureView(const VideoFrame& source);
  ~PictureView();
  PictureView(const PictureView&) = delete;
  PictureView& operator=(const PictureView&) = delete;

  VideoFrame& frame() { return frame_; }

 private:
  VideoFrame frame_;
};

// What a data hook is shown of a frame or of coded data.
struct DataHookFrameInfo {
  int32_t raw_video_type = kRawVideoTypeUnknown;
  int32_t codec_type = kCodecTypeUnknown;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* data = nullptr;
  uint32_t buffer_size = 0;
  uint32_t length = 0;
  int32_t extra[2] = {0, 0};
};

// Hook points: raw pictures, coded data and packets pass through OnHookData. A hook may shorten what it is
// handed (length, width, height); its owner accepts only results that fit the buffer it gave.
class DataHook {
 public:
  virtual int32_t OnHookData(DataHookFrameInfo* info) = 0;

 protected:
  virtual ~DataHook() = default;
};

// The description the decoded-frame callback and the capturer fill in before handing a frame on.
struct FrameInfoRecord {
  int32_t words[11] = {0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// A block of bytes that keeps its memory between assignments and grows when needed.
class GrowableBuffer {
 public:
  GrowableBuffer() = default;
  ~GrowableBuffer();
  GrowableBuffer(const GrowableBuffer&) = delete;
  GrowableBuffer& operator=(const GrowableBuffer&) = delete;

  // Copies n bytes; a null pointer is ignored. The length stays as it was when memory runs out.
  void Assign(const uint8_t* data, uint32_t n);
  const uint8_t* data() const { return data_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t length() const { return length_; }

 private:
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
};

// Frame types of a coded frame holder.
inline constexpr int32_t kCodedDeltaFrame = 0;
inline constexpr int32_t kCodedKeyFrame = 1;  // independently decodable

// Coded data from a camera that encodes itself. The capture module fills a holder of its own and the
// capturer takes it over with SwapCodedFrameHolder: the bytes change hands without a copy, and the holder
// the module gets back keeps its memory for the next frame.
struct CodedFrameHolder {
  std::vector<uint8_t> data;  // the coded bytes; the vector's size and capacity are the frame's
  uint32_t time_stamp = 0;    // 90 kHz
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t codec_type = kCodecTypeUnknown;
  int32_t frame_type = kCodedDeltaFrame;
  int32_t reserved = 0;
};
inline void SwapCodedFrameHolder(CodedFrameHolder& a, CodedFrameHolder& b) { std::swap(a, b); }

}  // namespace ovx_engine
