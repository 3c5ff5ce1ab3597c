#pragma once
// An RGB drawing surface for the desktop pages, and the I420 picture it becomes. Everything here is integer
// or plain IEEE arithmetic, so that a page has the same bytes on every platform and compiler.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovx_pages {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

constexpr Rgb Grey(int v) { return Rgb{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)}; }

// 8-bit I420, BT.601 limited range: the Y plane, then U and V at half size each way.
struct I420Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;
};

// Coverage of one glyph (or any small shape), 0 to 255, `width` x `height` from (left, top) of its origin.
struct Mask {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> alpha;
};

class Canvas {
 public:
  Canvas(int width, int height, Rgb fill);

  int width() const { return width_; }
  int height() const { return height_; }
  Rgb At(int x, int y) const { return pixels_[Index(x, y)]; }
  void Set(int x, int y, Rgb c) { pixels_[Index(x, y)] = c; }

  // Everything below clips to the canvas.
  void FillRect(int x, int y, int w, int h, Rgb c);
  void FrameRect(int x, int y, int w, int h, Rgb c);  // one-sample outline
  void VerticalGradient(int x, int y, int w, int h, Rgb top, Rgb bottom);
  // `mask` blended in `c` with its origin at (x, y).
  void Blend(const Mask& mask, int x, int y, Rgb c);
  // A filled circle, its edge anti-aliased.
  void Disc(double cx, double cy, double radius, Rgb c);

  I420Image ToI420() const;

 private:
  size_t Index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(width_) + x; }

  int width_, height_;
  std::vector<Rgb> pixels_;
};

// A small deterministic generator (the pages must not depend on a library's distributions).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 16);
  }
  // In [lo, hi].
  int Between(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
  bool Chance(int percent) { return static_cast<int>(Next() % 100) < percent; }

 private:
  uint64_t state_;
};

// Sine and cosine of radians by a series on a reduced range: the C library's differ in the last bit between
// platforms, and a glyph's edge sample can fall either way.
double Sine(double radians);
double Cosine(double radians);

}  // namespace ovx_pages
