#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovx_h265d {

// One 8-bit sample plane. Rows are `stride` bytes apart; the plane owns its bytes.
struct Plane {
  std::vector<uint8_t> samples;
  int width = 0;
  int height = 0;
  int stride = 0;

  void Allocate(int w, int h) {
    width = w;
    height = h;
    stride = (w + 63) & ~63;
    samples.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
  }
  uint8_t* Row(int y) { return samples.data() + static_cast<ptrdiff_t>(y) * stride; }
  const uint8_t* Row(int y) const { return samples.data() + static_cast<ptrdiff_t>(y) * stride; }
  uint8_t* At(int x, int y) { return Row(y) + x; }
  const uint8_t* At(int x, int y) const { return Row(y) + x; }
};

// A decoded 4:2:0 picture: luma and the two chroma planes.
struct Frame {
  std::array<Plane, 3> planes;
  void Allocate(int width, int height) {
    planes[0].Allocate(width, height);
    planes[1].Allocate(width / 2, height / 2);
    planes[2].Allocate(width / 2, height / 2);
  }
  int width() const { return planes[0].width; }
  int height() const { return planes[0].height; }
};

}  // namespace ovx_h265d
