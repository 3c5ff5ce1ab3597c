#pragma once
// The built-in test scene: a textured background that pans, a bright disc that moves across it and a
// band of fine detail, in I420 at 30 pictures per second. Every picture is a pure function of its size
// and index, so tests and tools can regenerate any picture without keeping files.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ovx_test {

struct I420Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;  // rows of width (luma) and width / 2 (chroma) bytes, no padding
};

class TestScene {
 public:
  static constexpr double kFrameRate = 30.0;
  TestScene(int width, int height) : width_(width), height_(height) {}
  I420Picture Picture(int index) const;
  void Render(int index, I420Picture& out) const;

 private:
  int width_, height_;
};

// "pattern:WxH:FRAMES" -> width, height, frame count (even sizes of at least 16, at least one frame).
struct PatternName {
  int width, height, frames;
};
std::optional<PatternName> ParsePatternName(std::string_view name);

// Peak signal-to-noise ratio of two planes of equal size (99 for identical planes).
double PlanePsnr(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, int width, int height);

}  // namespace ovx_test
