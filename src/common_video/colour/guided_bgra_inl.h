// The parts of the luma-guided converter that its plain and vector forms share: the picture's planes, the
// colour formula of one pixel, the 8 x 8 block flags and the per-block chroma fit. No include guard and no
// includes: it is included inside a namespace, once for the plain code and once in the vector build, so
// that neither copy can be merged with the other.

// Its own min and max rather than the standard ones: a standard template that the vector build does not
// inline would be a copy built with the vector flags that the plain code could end up calling.
template <class T>
constexpr T MinOf(T a, T b) {
  return b < a ? b : a;
}
template <class T>
constexpr T MaxOf(T a, T b) {
  return a < b ? b : a;
}

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(MinOf(MaxOf(v, 0), 255)); }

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
  // Rows above the block (r < 0) are read by the fits of blocks below the first block row.
  int Y(int x, int r) const { return y[static_cast<ptrdiff_t>(r) * w + x]; }
  // An odd last column or row shares the chroma of the one before it.
  size_t C(int x, int r) const {
    return static_cast<size_t>(MinOf(r >> 1, ch - 1)) * cw + static_cast<size_t>(MinOf(x >> 1, cw - 1));
  }
  int U(int x, int r) const { return u[C(x, r)]; }
  int V(int x, int r) const { return v[C(x, r)]; }
};

constexpr int kStrong = 20;
// The rows whose step to the row below counts towards a textured block, in the order they are summed.
constexpr int kEdgeRows[] = {0, 6, 2, 4};
constexpr int kTextured = 0x01, kLowEdge = 0x08, kTopEdge = 0x10;

inline int BlockFlags(const Picture& p, int bx, int by) {
  auto L = [&](int r, int c) { return p.Y(bx + c, by + r); };
  int flags = 0, strong = 0;
  for (int c = 0; c < 8; ++c) {
    if (std::abs(L(0, c) - L(1, c)) >= kStrong) flags |= kTopEdge;
    if (std::abs(L(6, c) - L(7, c)) >= kStrong) flags |= kLowEdge;
  }
  for (int c = 0; c < 8; ++c) {
    for (const int r : kEdgeRows) strong += std::abs(L(r, c) - L(r + 1, c)) >= kStrong;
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

// The line through n samples from their sums (D the luma means, P the chroma); false when it is flat or
// undefined. Whether it describes the samples well is the caller's check.
inline bool SolveFit(int64_t n, int64_t sx, int64_t sy, int64_t sxx, int64_t sxy, Fit& fit) {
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
  fit = {slope, n == 16 ? (sy * 256 - slope * sx) >> 4 : (sy * 256 - slope * sx) / n};
  return true;
}

// The least-squares line of the block's chroma against its 2 x 2 luma means; false when it does not
// describe the block well.
inline bool FitChroma(const Picture& p, const uint8_t* plane, int bx, int by, int flags, bool strict, Fit& fit) {
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  const int cx = bx / 2, cy = by / 2;
  auto P = [&](int k, int j) { return static_cast<int64_t>(plane[static_cast<ptrdiff_t>(cy + k) * p.cw + cx + j]); };
  auto D = [&](int k, int j) {
    const int r = by + 2 * k, c = bx + 2 * j;
    return static_cast<int64_t>(avg(avg(p.Y(c, r), p.Y(c, r + 1)), avg(p.Y(c + 1, r), p.Y(c + 1, r + 1))));
  };
  if (strict) {
    int64_t lo = 255, hi = 0;
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 4; ++j) {
        lo = MinOf(lo, P(k, j));
        hi = MaxOf(hi, P(k, j));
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
  if (!SolveFit(n, sx, sy, sxx, sxy, fit)) return false;
  int64_t error = 0;
  for (int k = first; k <= last; ++k) {
    for (int j = 0; j < 4; ++j) {
      const int64_t e = ((D(k, j) * fit.slope + fit.offset) >> 8) - P(k, j);
      error += e * e;
    }
  }
  return error <= 100 * n;
}

// Block rows leave at least three plain rows below them, so the fit's row below the block exists.
inline int BlockRows(int height) {
  int rows = height >> 3;
  if (height % 8 <= 2 && rows > 0) --rows;
  return rows;
}

// The strict rule of the SSE4.1 converter: a 2 x 2 luma group whose four pairs all differ by less than 5
// keeps plain chroma.
inline bool FlatGroup(const Picture& p, int x, int y) {
  const int r0 = y & ~1, c0 = x & ~1;
  return std::abs(p.Y(c0, r0) - p.Y(c0, r0 + 1)) < 5 && std::abs(p.Y(c0 + 1, r0) - p.Y(c0 + 1, r0 + 1)) < 5 &&
         std::abs(p.Y(c0, r0) - p.Y(c0 + 1, r0)) < 5 && std::abs(p.Y(c0, r0 + 1) - p.Y(c0 + 1, r0 + 1)) < 5;
}
