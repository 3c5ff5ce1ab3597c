/*
 * Paints flat shapes and alpha masks into an in-memory RGB picture, then converts it to planar YUV
 * with quarter-size chroma. The rectangle, frame and gradient calls all end in FillRect, which
 * overwrites pixels, while Disc builds a coverage mask and hands it to Blend, which mixes with
 * what is already there. Drawing order therefore matters, and ToI420 reads the pixels as they
 * stand at the call.
 */
#include "desktop_pages/canvas.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ovx_pages {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Alpha runs from 0 (keeps under) to 255 (gives over exactly); adding 127 rounds to nearest. Under
// 10, over 20, alpha 128 gives 3957 / 255 = 15.
uint8_t Mix(uint8_t under, uint8_t over, int alpha) {
  return static_cast<uint8_t>((under * (255 - alpha) + over * alpha + 127) / 255);
}

}  // namespace

double Sine(double radians) {
  // To [-pi, pi], then by symmetry to [-pi/2, pi/2], where the series to x^17 is exact to double precision.
  double x = radians - 2 * kPi * std::floor((radians + kPi) / (2 * kPi));
  if (x > kPi / 2) x = kPi - x;
  if (x < -kPi / 2) x = -kPi - x;
  const double x2 = x * x;
  double term = x, sum = x;
  for (int n = 1; n <= 8; ++n) {
    // Each term comes from the one before, so no power or factorial is computed: n = 1 multiplies
    // x by -x2 / 6.
    term *= -x2 / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

double Cosine(double radians) { return Sine(radians + kPi / 2); }

Canvas::Canvas(int width, int height, Rgb fill)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}

void Canvas::FillRect(int x, int y, int w, int h, Rgb c) {
  const int x0 = std::max(x, 0), x1 = std::min(x + w, width_);
  const int y0 = std::max(y, 0), y1 = std::min(y + h, height_);
  for (int j = y0; j < y1; ++j) std::fill(&pixels_[Index(x0, j)], &pixels_[Index(x0, j)] + std::max(x1 - x0, 0), c);
}

void Canvas::FrameRect(int x, int y, int w, int h, Rgb c) {
  FillRect(x, y, w, 1, c);
  FillRect(x, y + h - 1, w, 1, c);
  FillRect(x, y, 1, h, c);
  FillRect(x + w - 1, y, 1, h, c);
}

void Canvas::VerticalGradient(int x, int y, int w, int h, Rgb top, Rgb bottom) {
  for (int j = 0; j < h; ++j) {
    // The bottom row gets exactly 255, the full bottom colour; a single row would divide by zero,
    // so it takes the top colour.
    const int t = h > 1 ? j * 255 / (h - 1) : 0;
    FillRect(x, y + j, w, 1, Rgb{Mix(top.r, bottom.r, t), Mix(top.g, bottom.g, t), Mix(top.b, bottom.b, t)});
  }
}

void Canvas::Blend(const Mask& mask, int x, int y, Rgb c) {
  for (int j = 0; j < mask.height; ++j) {
    const int py = y + mask.top + j;
    if (py < 0 || py >= height_) continue;
    for (int i = 0; i < mask.width; ++i) {
      const int px = x + mask.left + i;
      const int a = mask.alpha[static_cast<size_t>(j * mask.width + i)];
      if (a == 0 || px < 0 || px >= width_) continue;
      Rgb& p = pixels_[Index(px, py)];
      p = Rgb{Mix(p.r, c.r, a), Mix(p.g, c.g, a), Mix(p.b, c.b, a)};
    }
  }
}

void Canvas::Disc(double cx, double cy, double radius, Rgb c) {
  Mask m;
  m.left = static_cast<int>(std::floor(cx - radius - 1));
  m.top = static_cast<int>(std::floor(cy - radius - 1));
  m.width = m.height = static_cast<int>(2 * radius) + 3;
  m.alpha.resize(static_cast<size_t>(m.width * m.height));
  for (int j = 0; j < m.height; ++j)
    for (int i = 0; i < m.width; ++i) {
      const double dx = m.left + i + 0.5 - cx, dy = m.top + j + 0.5 - cy;
      // Coverage falls from 1 to 0 over one pixel across the edge: with radius 5, a pixel centre
      // 5.25 away gets 0.25, alpha 64.
      const double cover = std::clamp(radius + 0.5 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
      m.alpha[static_cast<size_t>(j * m.width + i)] = static_cast<uint8_t>(cover * 255 + 0.5);
    }
  // The mask's left and top are already canvas coordinates, hence the zero origin.
  Blend(m, 0, 0, c);
}

I420Image Canvas::ToI420() const {
  I420Image out;
  out.width = width_;
  out.height = height_;
  out.y.resize(static_cast<size_t>(width_) * height_);
  out.u.resize(out.y.size() / 4);
  out.v.resize(out.y.size() / 4);
  for (int j = 0; j < height_; ++j)
    for (int i = 0; i < width_; ++i) {
      const Rgb p = pixels_[Index(i, j)];
      // Luma stays within 16 to 235: white gives (56100 + 128) >> 8 = 219, plus 16.
      out.y[Index(i, j)] = static_cast<uint8_t>(((66 * p.r + 129 * p.g + 25 * p.b + 128) >> 8) + 16);
    }
  const int cw = width_ / 2;
  for (int j = 0; j < height_ / 2; ++j)
    for (int i = 0; i < cw; ++i) {
      int r = 0, g = 0, b = 0;
      for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
        const Rgb p = pixels_[Index(2 * i + dx, 2 * j + dy)];
        r += p.r;
        g += p.g;
        b += p.b;
      }
      // The sums are four times the mean: the usual 8-bit coefficients over a shift two larger.
      const size_t k = static_cast<size_t>(j) * cw + i;
      // Greys cancel to 128; pure blue sums to 1020, giving 112 + 128 = 240.
      out.u[k] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
      out.v[k] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
    }
  return out;
}

}  // namespace ovx_pages
