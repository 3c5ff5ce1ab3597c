/*
 * Draws the test scene from integer noise and a few shapes, reads the names that ask for it, and
 * measures how far two planes differ. Render computes each sample from its position and the
 * picture index alone, so pictures can be made in any order. The background noise is sampled at
 * panned coordinates, and the stripes and then the disc are laid over it.
 */
#include "support/test_pictures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ovx_test {
namespace {

// Integer hash noise: the same value for the same coordinates on every platform.
uint32_t Hash(uint32_t x, uint32_t y) {
  // Unsigned arithmetic wraps by definition, which keeps the products the same everywhere.
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Smooth value noise on a grid of `cell` samples, 0..255.
int ValueNoise(int x, int y, int cell) {
  // Coordinates must not be negative: division and remainder round toward zero and would give
  // negative weights.
  const int gx = x / cell, gy = y / cell;
  const int fx = x % cell, fy = y % cell;
  const int a = Hash(gx, gy) & 255, b = Hash(gx + 1, gy) & 255;
  const int c = Hash(gx, gy + 1) & 255, d = Hash(gx + 1, gy + 1) & 255;
  const int top = a * (cell - fx) + b * fx, bottom = c * (cell - fx) + d * fx;
  // The weights add up to cell * cell. With cell 8, fx 2, fy 0, a 100 and b 200, top is 1000 and
  // the result 1000 * 8 / 64 = 125.
  return (top * (cell - fy) + bottom * fy) / (cell * cell);
}

uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

I420Picture TestScene::Picture(int index) const {
  I420Picture p;
  Render(index, p);
  return p;
}

void TestScene::Render(int index, I420Picture& out) const {
  const int w = width_, h = height_;
  out.width = w;
  out.height = h;
  out.y.resize(static_cast<size_t>(w) * h);
  out.u.resize(static_cast<size_t>(w / 2) * (h / 2));
  out.v.resize(out.u.size());
  // The background pans one sample right and half a sample down per picture.
  const int pan_x = index, pan_y = index / 2;
  // The disc crosses the picture in about four seconds and bounces vertically.
  const int r = std::max(8, std::min(w, h) / 6);
  // At 640x360 r is 60 and the step 4, so the disc jumps back to the left edge after 520 / 4 = 130
  // pictures. The inner max keeps a small picture's disc moving, the outer one avoids a remainder
  // by zero when the disc fills the width.
  const int cx = r + (index * std::max(1, (w - 2 * r) / 120)) % std::max(1, w - 2 * r);
  const double phase = index * 0.15;
  const int middle = h / 2;
  const int cy = middle + static_cast<int>(std::lround((middle - r) * 0.8 * std::sin(phase)));
  const int band_top = h * 3 / 4, band_bottom = std::min(h, band_top + h / 10 + 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int bx = x + pan_x, by = y + pan_y;
      int v = 40 + ValueNoise(bx, by, 32) / 2 + ValueNoise(bx, by, 8) / 4 + (Hash(bx, by) & 7);
      if (y >= band_top && y < band_bottom) v = ((x / 2 + index) & 1) ? 200 : 60;  // fine stripes
      const int dx = x - cx, dy = y - cy;
      // Brightness grows from 210 at the centre to at most 239 at the rim.
      if (dx * dx + dy * dy < r * r) v = 210 + ((dx * dx + dy * dy) * 30) / (r * r);
      out.y[static_cast<size_t>(y) * w + x] = Clip(v);
    }
  }
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      const int bx = 2 * x + pan_x, by = 2 * y + pan_y;
      const int dx = 2 * x - cx, dy = 2 * y - cy;
      const bool disc = dx * dx + dy * dy < r * r;
      const size_t i = static_cast<size_t>(y) * (w / 2) + x;
      out.u[i] = disc ? 90 : Clip(128 + (ValueNoise(bx, by, 64) - 128) / 3);
      // Swapped coordinates and another cell size give V a texture of its own.
      out.v[i] = disc ? 200 : Clip(128 + (ValueNoise(by, bx, 48) - 128) / 3);
    }
  }
}

std::optional<PatternName> ParsePatternName(std::string_view name) {
  constexpr std::string_view kPrefix = "pattern:";
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  PatternName p{};
  // Takes a number and its stop character off the front of `name`; a stop of 0 expects none, and
  // the caller then checks that nothing is left.
  auto parse = [&](int& out, char stop) {
    const char* end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data(), end, out);
    if (ec != std::errc() || (stop && (ptr == end || *ptr != stop))) return false;
    name.remove_prefix(static_cast<size_t>(ptr - name.data()) + (stop ? 1 : 0));
    return true;
  };
  if (!parse(p.width, 'x') || !parse(p.height, ':') || !parse(p.frames, 0) || !name.empty()) return std::nullopt;
  // Negative numbers parse and are refused here. Sizes must be even because chroma has half the
  // width and height.
  if (p.width < 16 || p.height < 16 || (p.width & 1) || (p.height & 1) || p.frames < 1) return std::nullopt;
  if (p.width > 8192 || p.height > 8192) return std::nullopt;
  return p;
}

double PlanePsnr(const uint8_t* a, int sa, const uint8_t* b, int sb, int width, int height) {
  double sse = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int d = a[y * sa + x] - b[y * sb + x];
      sse += d * d;
    }
  }
  // Identical planes would divide by zero below. If every sample is off by one, the result is
  // about 48.1.
  if (sse == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * width * height / sse);
}

}  // namespace ovx_test
