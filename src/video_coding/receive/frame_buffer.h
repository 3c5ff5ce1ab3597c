#pragma once
// A received frame on its way to the decoder: the transport's EncodedImage with a payload buffer of its own.
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "video_coding/encoded_image.h"

namespace ovx_engine {

// Per-packet values of a received frame; nothing in the decode path reads them yet.
class VCMSessionInfo {
 public:
  static constexpr int kMaxPackets = 2048;
  void Reset() {
    counters_.fill(0);
    packet_values_.fill(0);
  }
  void Store(int index, uint32_t value) {
    if (index >= 0 && index < kMaxPackets) packet_values_[index] = value;
  }
  uint32_t Value(int index) const { return index >= 0 && index < kMaxPackets ? packet_values_[index] : 0; }

 private:
  std::array<uint32_t, 4> counters_{};
  std::array<uint32_t, kMaxPackets> packet_values_{};
};

class VCMEncodedFrame : public EncodedImage {
 public:
  VCMEncodedFrame() { _buffer = nullptr; }
  // Copies the descriptors and the payload; the payload length is left for the caller to set.
  explicit VCMEncodedFrame(const EncodedImage& source) { Assign(source); }
  // The same for a frame used again: its buffer is kept, and grown only for a larger payload.
  void Assign(const EncodedImage& source) {
    static_cast<EncodedImage&>(*this) = source;
    const size_t payload = source._buffer != nullptr ? source._length : 0;
    if (storage_.size() < source._length + size_t{4}) storage_.resize(source._length + size_t{4});
    if (payload != 0) std::memcpy(storage_.data(), source._buffer, payload);
    std::memset(storage_.data() + payload, 0, source._length + size_t{4} - payload);
    _buffer = storage_.data();
    _size = source._length;
    _length = 0;
    render_time_ms = -1;
    payload_type = 0;
    fragmentation = 0;
    codec_info = 0;
  }
  VCMEncodedFrame(const VCMEncodedFrame&) = delete;
  VCMEncodedFrame& operator=(const VCMEncodedFrame&) = delete;
  virtual ~VCMEncodedFrame() = default;

  // Readies the frame for a received payload of at most `capacity` bytes, with the descriptors of a new
  // frame. The buffer is kept (and grown when needed), so a frame used again costs no allocation. False,
  // with the frame as it was, when memory is out.
  bool Renew(uint32_t capacity) {
    if (!Fit(capacity)) return false;
    static_cast<EncodedImage&>(*this) = EncodedImage();
    _buffer = storage_.data();
    _size = capacity;
    render_time_ms = -1;
    payload_type = 0;
    fragmentation = 0;
    codec_info = 0;
    return true;
  }
  // The payload written into the buffer after Renew: its length, and zeros after it for the parsers that
  // look a word ahead.
  void SetReceived(uint32_t length) {
    if (length > _size) length = _size;
    std::memset(_buffer + length, 0, 4);
    _length = length;
    _size = length;
  }

  // Grows the buffer to at least n bytes, keeping its contents; -1 when memory is out.
  int32_t VerifyAndAllocate(uint32_t n) {
    if (n <= _size) return 0;
    if (!Fit(n)) return -1;
    _buffer = storage_.data();
    _size = n;
    return 0;
  }
  void Reset() {
    render_time_ms = -1;
    _timeStamp = 0;
    payload_type = 0;
    _frameType = kEncDeltaFrame;
    _width = _height = 0;
    _completeFrame = 0;
    _length = 0;
    _codecType = kVideoCodecUnknown;
  }

  int64_t render_time_ms = -1;
  uint8_t payload_type = 0;
  uint32_t fragmentation = 0;  // the two words the decoder receives beside the image
  uint32_t codec_info = 0;

 private:
  // Room for `bytes` and the four bytes after them; the payload kept. In 64 bits, so that the largest
  // payload a 32-bit count can give does not wrap to a small buffer.
  bool Fit(uint32_t bytes) {
    const uint64_t need = uint64_t{bytes} + 4;
    if (storage_.size() >= need) return true;
    if (need > storage_.max_size()) return false;
    try {
      storage_.resize(static_cast<size_t>(need));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  std::vector<uint8_t> storage_;
};

class VCMFrameBuffer : public VCMEncodedFrame {
 public:
  using VCMEncodedFrame::VCMEncodedFrame;

  // The frame type in the FrameType numbering of the coding module.
  FrameType frame_type() const { return ToFrameType(_frameType); }

  bool Renew(uint32_t capacity) {
    if (!VCMEncodedFrame::Renew(capacity)) return false;
    orientation = 0xFFFF;
    reference_state = 0;
    session.Reset();
    return true;
  }
  void Assign(const EncodedImage& source) {
    VCMEncodedFrame::Assign(source);
    orientation = 0xFFFF;
    reference_state = 0;
    session.Reset();
  }

  uint16_t orientation = 0xFFFF;  // 0xFFFF: none attached
  uint32_t reference_state = 0;
  VCMSessionInfo session;
};

}  // namespace ovx_engine
