#pragma once
// An I420 picture as it travels inside the engine between capturers, encoders, channels and renderers:
// tightly packed planes (Y, then U and V of half size each) with the picture's time fields. The buffer only
// grows, so a stage that keeps one picture allocates once.
#include <cstdint>
#include <vector>

namespace ovx_engine {

class Picture {
 public:
  // Makes room for a width x height picture; false for an empty or impossibly large size.
  bool Resize(uint32_t width, uint32_t height);
  void CopyFrom(const Picture& other);
  void Swap(Picture& other);
  void Clear();

  uint8_t* data() { return data_.data(); }
  const uint8_t* data() const { return data_.data(); }
  uint32_t length() const { return length_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool empty() const { return length_ == 0; }

  uint32_t time_stamp = 0;  // 90 kHz
  int64_t render_time_ms = 0;
  uint64_t capture_time_ms = 0;  // set at intake at most once a second, 0 otherwise

 private:
  std::vector<uint8_t> data_;
  uint32_t length_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

}  // namespace ovx_engine
