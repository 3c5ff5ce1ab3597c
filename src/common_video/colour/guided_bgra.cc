#include "common_video/colour/guided_bgra.h"

#include <algorithm>
#include <cstdlib>

namespace ovx_engine {
namespace {

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

inline void Pixel(uint8_t* out, int y, int u, int v) {
  const int c = 74 * (y - 16);
  out[0] = Clamp((c + 127 * (u - 128)) >> 6);
  out[1] = Clamp((c - 25 * (u - 128) - 52 * (v - 128)) >> 6);
  out[2] = Clamp((c + 102 * (v - 128)) >> 6);
  out[3] = 255;
}

struct Picture {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int w, h, cw, ch;
  int Y(int x, int r) const { return y[static_cast<size_t>(r) * w + x]; }
  // An odd last column or row shares the chroma of the one before it.
  size_t C(int x, int r) const {
    return static_cast<size_t>(std::min(r >> 1, ch - 1)) * cw + static_cast<size_t>(std::min(x >> 1, cw - 1));
  }
  int U(int x, int r) const { return u[C(x, r)]; }
  int V(int x, int r) const { return v[C(x, r)]; }
};

constexpr int kStrong = 20;
constexpr int kTextured = 0x01, kLowEdge = 0x08, kTopEdge = 0x10;

int BlockFlags(const Picture& p, int bx, int by) {
  auto L = [&](int r, int c) { return p.Y(bx + c, by + r); };
  int flags = 0, strong = 0;
  for (int c = 0; c < 8; ++c) {
    if (std::abs(L(0, c) - L(1, c)) >= kStrong) flags |= kTopEdge;
    if (std::abs(L(6, c) - L(7, c)) >= kStrong) flags |= kLowEdge;
  }
  for (int c = 0; c < 8; ++c) {
    for (int r : {0, 6, 2, 4}) strong += std::abs(L(r, c) - L(r + 1, c)) >= kStrong;
  }
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; c += 2) strong += std::abs(L(r, c) - L(r, c + 1)) >= kStrong;
  }
  if (strong >= 3) flags |= kTextured;
  return flags;
}

struct Fit {
  int64_t slope = 0, offset = 0;
};

// The least-squares line of the block's chroma against its 2 x 2 luma means; false when it does not
// describe the block well.
bool FitChroma(const Picture& p, const uint8_t* plane, int bx, int by, int flags, bool strict, Fit& fit) {
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  const int cx = bx / 2, cy = by / 2;
  auto P = [&](int k, int j) { return static_cast<int64_t>(plane[static_cast<size_t>(cy + k) * p.cw + cx + j]); };
  auto D = [&](int k, int j) {
    const int r = by + 2 * k, c = bx + 2 * j;
    return static_cast<int64_t>(avg(avg(p.Y(c, r), p.Y(c, r + 1)), avg(p.Y(c + 1, r), p.Y(c + 1, r + 1))));
  };
  if (strict) {
    int64_t lo = 255, hi = 0;
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 4; ++j) {
        lo = std::min(lo, P(k, j));
        hi = std::max(hi, P(k, j));
      }
    }
    if (hi - lo < 15) return false;
  }
  const int first = (flags & kTopEdge) ? -1 : 0, last = (flags & kLowEdge) ? 4 : 3;
  const int64_t n = 4 * (last - first + 1);
  int64_t sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int k = first; k <= last; ++k) {
    for (int j = 0; j < 4; ++j) {
      const int64_t d = D(k, j), c = P(k, j);
      sx += d;
      sy += c;
      sxx += d * d;
      sxy += d * c;
    }
  }
  int64_t a, b;
  if (n == 16) {
    a = sxx - ((sx * sx) >> 4);
    b = sxy - ((sy * sx) >> 4);
  } else {
    a = (n * sxx - sx * sx) >> 3;
    b = n * sxy - sy * sx;
  }
  if (a == 0 || b == 0) return false;
  const int64_t slope = n == 16 ? (b * 256) / a : (b * 32) / a;
  if (std::llabs(slope) < 5) return false;
  const int64_t offset = n == 16 ? (sy * 256 - slope * sx) >> 4 : (sy * 256 - slope * sx) / n;
  int64_t error = 0;
  for (int k = first; k <= last; ++k) {
    for (int j = 0; j < 4; ++j) {
      const int64_t e = ((D(k, j) * slope + offset) >> 8) - P(k, j);
      error += e * e;
    }
  }
  if (error > 100 * n) return false;
  fit = {slope, offset};
  return true;
}

}  // namespace

void I420ToBGRAGuided(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width, const CpuInfo& cpu) {
  if (src == nullptr || dst == nullptr || width < 2 || height < 2) return;
  const bool strict = cpu.sse41;
  const size_t area = static_cast<size_t>(width) * height;
  const Picture p{src, src + area, src + area * 5 / 4, width, height, width / 2, height / 2};
  auto out = [&](int x, int r) { return dst + (static_cast<size_t>(r) * width + x) * 4; };
  // Block rows leave at least three plain rows below them, so the fit's row below the block exists.
  int block_rows = height >> 3;
  if (height % 8 <= 2 && block_rows > 0) --block_rows;
  const int block_cols = width >> 3;
  for (int b = 0; b < block_rows; ++b) {
    const int by = 8 * b;
    for (int bc = 0; bc < block_cols; ++bc) {
      const int bx = 8 * bc;
      const int flags = BlockFlags(p, bx, by);
      Fit fu, fv;
      bool has_u = false, has_v = false;
      if ((flags & kTextured) && b >= 1) {
        has_u = FitChroma(p, p.u, bx, by, flags, strict, fu);
        has_v = FitChroma(p, p.v, bx, by, flags, strict, fv);
      }
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          const int x = bx + c, yy = by + r, luma = p.Y(x, yy);
          int u = p.U(x, yy), v = p.V(x, yy);
          bool flat_group = false;
          if (strict && (has_u || has_v)) {
            const int r0 = by + (r & ~1), c0 = bx + (c & ~1);
            flat_group =
                std::abs(p.Y(c0, r0) - p.Y(c0, r0 + 1)) < 5 && std::abs(p.Y(c0 + 1, r0) - p.Y(c0 + 1, r0 + 1)) < 5 &&
                std::abs(p.Y(c0, r0) - p.Y(c0 + 1, r0)) < 5 && std::abs(p.Y(c0, r0 + 1) - p.Y(c0 + 1, r0 + 1)) < 5;
          }
          if (!flat_group) {
            if (has_u) u = Clamp(static_cast<int>((luma * fu.slope + fu.offset) >> 8));
            if (has_v) v = Clamp(static_cast<int>((luma * fv.slope + fv.offset) >> 8));
          }
          Pixel(out(x, yy), luma, u, v);
        }
      }
    }
    for (int r = by; r < by + 8; ++r) {
      for (int x = 8 * block_cols; x < width; ++x) Pixel(out(x, r), p.Y(x, r), p.U(x, r), p.V(x, r));
    }
  }
  for (int r = 8 * block_rows; r < height; ++r) {
    for (int x = 0; x < width; ++x) Pixel(out(x, r), p.Y(x, r), p.U(x, r), p.V(x, r));
  }
}

}  // namespace ovx_engine
