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

  // When the allocation fails the plane stays as it was.
  void Allocate(int w, int h) {
    const int s = (w + 63) & ~63;
    samples.assign(static_cast<size_t>(s) * static_cast<size_t>(h), 0);
    width = w;
    height = h;
    stride = s;
  }
  uint8_t* Row(int y) { return samples.data() + static_cast<ptrdiff_t>(y) * stride; }
  const uint8_t* Row(int y) const { return samples.data() + static_cast<ptrdiff_t>(y) * stride; }
  uint8_t* At(int x, int y) { return Row(y) + x; }
  const uint8_t* At(int x, int y) const { return Row(y) + x; }
};

// A decoded 4:2:0 picture: luma and the two chroma planes.
struct Frame {
  std::array<Plane, 3> planes;
  // All three planes or none: when an allocation fails the frame stays as it was, so that its size
  // always describes its planes.
  void Allocate(int width, int height) {
    std::array<Plane, 3> fresh;
    fresh[0].Allocate(width, height);
    fresh[1].Allocate(width / 2, height / 2);
    fresh[2].Allocate(width / 2, height / 2);
    planes = std::move(fresh);
  }
  int width() const { return planes[0].width; }
  int height() const { return planes[0].height; }
};

}  // namespace ovx_h265d
