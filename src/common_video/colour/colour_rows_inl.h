// The plain forms of the colour-conversion row kernels. This file has no include guard and no includes of
// its own: it is included inside a namespace, once for the plain code and once in every instruction-set
// build, so that each build carries its own copy and none can be merged with another's.
//
// The plain arithmetic (BT.601 studio range):
//   Y = ((66 R + 129 G + 25 B + 128) >> 8) + 16
//   U = ((112 SB - 74 SG - 38 SR + 512) >> 10) + 128, V = ((112 SR - 94 SG - 18 SB + 512) >> 10) + 128,
//     with SB, SG, SR the sums over a 2 x 2 block;
//   from I420, with C = 74 (Y - 16): R = (C + 102 (V - 128)) >> 6, G = (C - 25 (U - 128) - 52 (V - 128)) >> 6,
//     B = (C + 127 (U - 128)) >> 6, each clamped to 0..255, without a rounding term.
//
// The vector rows have an arithmetic of their own, shaped for 16-bit multiply-adds and byte averages, so a
// picture may differ from the plain result by a step or two. Their plain tails use it too, so that a row
// converts the same whatever its width:
//   Y = ((33 R + 65 G + 13 B) >> 7) + 16 (white gives 237);
//   U = ((112 B - 74 G - 38 R) >> 8) + 128, V = ((112 R - 94 G - 18 B) >> 8) + 128 (floor), of the 2 x 2
//     block averaged in two rounded-up steps: the two rows, then the two columns;
//   the bottom-up 24-bit picture: Y = ((66 R + 129 G + 25 B) >> 8) + 16 and U, V from the block sums
//     >> 10 (floor), both without a rounding term. Its two top image rows, and any block that is not
//     whole, take the plain arithmetic.

inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline uint8_t LumaOf(int r, int g, int b) {
  return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// Chroma from the sums of four pixels.
inline uint8_t BlockU(int sr, int sg, int sb) {
  return static_cast<uint8_t>(((112 * sb - 74 * sg - 38 * sr + 512) >> 10) + 128);
}
inline uint8_t BlockV(int sr, int sg, int sb) {
  return static_cast<uint8_t>(((112 * sr - 94 * sg - 18 * sb + 512) >> 10) + 128);
}

// Chroma of a single pixel.
inline uint8_t PixelU(int r, int g, int b) {
  return static_cast<uint8_t>(((112 * b - 74 * g - 38 * r + 128) >> 8) + 128);
}
inline uint8_t PixelV(int r, int g, int b) {
  return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// The vector rows' forms.
inline uint8_t Average(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
inline uint8_t VectorLumaOf(int r, int g, int b) {
  return static_cast<uint8_t>(((33 * r + 65 * g + 13 * b) >> 7) + 16);
}
inline uint8_t VectorU(int r, int g, int b) { return static_cast<uint8_t>(((112 * b - 74 * g - 38 * r) >> 8) + 128); }
inline uint8_t VectorV(int r, int g, int b) { return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b) >> 8) + 128); }

// 32-bit pixels with blue, green and red at byte offsets kB, kG, kR.
template <int kB, int kG, int kR>
void Rgb32ToYRowC(const uint8_t* src, uint8_t* y, int width) {
  for (int x = 0; x < width; ++x) y[x] = LumaOf(src[4 * x + kR], src[4 * x + kG], src[4 * x + kB]);
}
template <int kB, int kG, int kR>
void Rgb32ToYRowVector(const uint8_t* src, uint8_t* y, int width) {
  for (int x = 0; x < width; ++x) y[x] = VectorLumaOf(src[4 * x + kR], src[4 * x + kG], src[4 * x + kB]);
}

// Two rows (the second one stride below; a stride of 0 repeats the row) to one row of U and V. An odd
// last column counts its pixel twice.
template <int kB, int kG, int kR>
void Rgb32ToUVRowC(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int width) {
  const uint8_t* next = src + stride;
  for (int x = 0; x < width; x += 2) {
    const int x1 = x + 1 < width ? x + 1 : x;
    const int sb = src[4 * x + kB] + src[4 * x1 + kB] + next[4 * x + kB] + next[4 * x1 + kB];
    const int sg = src[4 * x + kG] + src[4 * x1 + kG] + next[4 * x + kG] + next[4 * x1 + kG];
    const int sr = src[4 * x + kR] + src[4 * x1 + kR] + next[4 * x + kR] + next[4 * x1 + kR];
    u[x / 2] = BlockU(sr, sg, sb);
    v[x / 2] = BlockV(sr, sg, sb);
  }
}

template <int kB, int kG, int kR>
void Rgb32ToUVRowVector(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int width) {
  const uint8_t* next = src + stride;
  for (int x = 0; x < width; x += 2) {
    const int x1 = x + 1 < width ? x + 1 : x;
    auto mean = [&](int k) {
      return Average(Average(src[4 * x + k], next[4 * x + k]), Average(src[4 * x1 + k], next[4 * x1 + k]));
    };
    const int b = mean(kB), g = mean(kG), r = mean(kR);
    u[x / 2] = VectorU(r, g, b);
    v[x / 2] = VectorV(r, g, b);
  }
}

// Columns [begin, width) of one image row pair of 24-bit B, G, R pixels (`lower` may be `upper` for an odd
// last row, and y1 then null). An odd last column counts its pixel twice. Chroma is the floored mean of the
// four pixels' own chroma.
inline void Rgb24PairC(const uint8_t* upper, const uint8_t* lower, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                       int begin, int width) {
  for (int x = begin; x < width; x += 2) {
    const int x1 = x + 1 < width ? x + 1 : x;
    const uint8_t* p[4] = {upper + 3 * x, upper + 3 * x1, lower + 3 * x, lower + 3 * x1};
    y0[x] = LumaOf(p[0][2], p[0][1], p[0][0]);
    if (x1 != x) y0[x1] = LumaOf(p[1][2], p[1][1], p[1][0]);
    if (y1 != nullptr) {
      y1[x] = LumaOf(p[2][2], p[2][1], p[2][0]);
      if (x1 != x) y1[x1] = LumaOf(p[3][2], p[3][1], p[3][0]);
    }
    int su = 0, sv = 0;
    for (const uint8_t* q : p) {
      su += PixelU(q[2], q[1], q[0]);
      sv += PixelV(q[2], q[1], q[0]);
    }
    u[x / 2] = static_cast<uint8_t>(su >> 2);
    v[x / 2] = static_cast<uint8_t>(sv >> 2);
  }
}

// Packed 4:2:2: kY is the offset of the first luma byte in a 4-byte pixel pair, kU of the U byte.
template <int kY>
void PackedToYRowC(const uint8_t* src, uint8_t* y, int width) {
  for (int x = 0; x < width; ++x) y[x] = src[2 * x + kY];
}

template <int kU>
void PackedToUVRowC(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int width) {
  const uint8_t* next = src + stride;
  for (int i = 0; i < (width + 1) / 2; ++i) {
    u[i] = static_cast<uint8_t>((src[4 * i + kU] + next[4 * i + kU] + 1) >> 1);
    v[i] = static_cast<uint8_t>((src[4 * i + kU + 2] + next[4 * i + kU + 2] + 1) >> 1);
  }
}

// One I420 row to 32-bit pixels with blue, green, red and alpha at kB, kG, kR, kA.
template <int kB, int kG, int kR, int kA>
void I420ToRgb32RowC(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x) {
    const int c = 74 * (y[x] - 16);
    const int cu = u[x / 2] - 128, cv = v[x / 2] - 128;
    dst[4 * x + kB] = ClampByte((c + 127 * cu) >> 6);
    dst[4 * x + kG] = ClampByte((c - 25 * cu - 52 * cv) >> 6);
    dst[4 * x + kR] = ClampByte((c + 102 * cv) >> 6);
    dst[4 * x + kA] = 255;
  }
}

// Interleaved chroma pairs to two planes.
inline void SplitUVRowC(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs) {
  for (int i = 0; i < pairs; ++i) {
    u[i] = uv[2 * i];
    v[i] = uv[2 * i + 1];
  }
}

// Planar chroma halved to I420: a row and the row one stride below (a stride of 0 repeats the row) averaged
// with rounding up, (a + b + 1) >> 1 for 4:2:2, and for 4:4:4 each 2 x 2 block, (a0 + a1 + b0 + b1 + 2) >> 2,
// an odd last column counting its sample twice. width is the source row's; 4:4:4 writes (width + 1) / 2.
inline void HalveRowsC(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width) {
  const uint8_t* next = src + stride;
  for (int x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>((src[x] + next[x] + 1) >> 1);
}
inline void HalveBlocksC(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width) {
  const uint8_t* next = src + stride;
  for (int x = 0; 2 * x < width; ++x) {
    const int x0 = 2 * x, x1 = x0 + 1 < width ? x0 + 1 : x0;
    dst[x] = static_cast<uint8_t>((src[x0] + src[x1] + next[x0] + next[x1] + 2) >> 2);
  }
}

// The vector 4:4:4 row's arithmetic, which its tail shares so that a row rounds the same way at every width:
// the two rows averaged with rounding up, then the two columns of that average the same way,
// (((a0 + b0 + 1) >> 1) + ((a1 + b1 + 1) >> 1) + 1) >> 1. An odd last column counts its sample twice.
inline void HalveBlocksTwiceC(const uint8_t* src, ptrdiff_t stride, uint8_t* dst, int width) {
  const uint8_t* next = src + stride;
  for (int x = 0; 2 * x < width; ++x) {
    const int x0 = 2 * x, x1 = x0 + 1 < width ? x0 + 1 : x0;
    dst[x] = Average(Average(src[x0], next[x0]), Average(src[x1], next[x1]));
  }
}

// The any-width rows over a kernel that takes whole steps of 16 pixels, kBpp source bytes a pixel.
// Luma: the kernel over whole blocks covering the first width - 16 pixels, then once more over the 16 pixels
// that end the row, rewriting the overlap with the same bytes; a row narrower than one block has no place for
// it and takes kNarrow. Chroma: the kernel over the whole steps, kTail over the rest.
template <int kBpp, auto kKernel, auto kNarrow>
void AnyWidthToY(const uint8_t* src, uint8_t* y, int width) {
  if (width < 16) {
    kNarrow(src, y, width);
    return;
  }
  if (width > 16) kKernel(src, y, (width - 16 + 15) & ~15);
  kKernel(src + kBpp * (width - 16), y + width - 16, 16);
}
template <int kBpp, auto kKernel, auto kTail>
void AnyWidthToUV(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int width) {
  const int body = width & ~15;
  if (body > 0) kKernel(src, stride, u, v, body);
  kTail(src + kBpp * body, stride, u + body / 2, v + body / 2, width & 15);
}

// The nine 32-bit pixel rows of one form from its three row templates: each format is a byte order, B, G
// and R at 0, 1, 2 in BGRA, 2, 1, 0 in RGBA and 1, 2, 3 in ABGR, alpha at 3, 3 and 0. SUFFIX ends the names
// of the form's rows; further arguments follow the byte order in each template's arguments.
#define OVX_COLOUR_RGB32_ROWS(SUFFIX, TO_Y, TO_UV, FROM_I420, ...)                                        \
  void BgraToYRow##SUFFIX(const uint8_t* src, uint8_t* y, int w) {                                        \
    TO_Y<0, 1, 2 __VA_OPT__(, ) __VA_ARGS__>(src, y, w);                                                  \
  }                                                                                                       \
  void RgbaToYRow##SUFFIX(const uint8_t* src, uint8_t* y, int w) {                                        \
    TO_Y<2, 1, 0 __VA_OPT__(, ) __VA_ARGS__>(src, y, w);                                                  \
  }                                                                                                       \
  void AbgrToYRow##SUFFIX(const uint8_t* src, uint8_t* y, int w) {                                        \
    TO_Y<1, 2, 3 __VA_OPT__(, ) __VA_ARGS__>(src, y, w);                                                  \
  }                                                                                                       \
  void BgraToUVRow##SUFFIX(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {         \
    TO_UV<0, 1, 2 __VA_OPT__(, ) __VA_ARGS__>(src, stride, u, v, w);                                      \
  }                                                                                                       \
  void RgbaToUVRow##SUFFIX(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {         \
    TO_UV<2, 1, 0 __VA_OPT__(, ) __VA_ARGS__>(src, stride, u, v, w);                                      \
  }                                                                                                       \
  void AbgrToUVRow##SUFFIX(const uint8_t* src, ptrdiff_t stride, uint8_t* u, uint8_t* v, int w) {         \
    TO_UV<1, 2, 3 __VA_OPT__(, ) __VA_ARGS__>(src, stride, u, v, w);                                      \
  }                                                                                                       \
  void I422ToBgraRow##SUFFIX(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) { \
    FROM_I420<0, 1, 2, 3 __VA_OPT__(, ) __VA_ARGS__>(y, u, v, dst, w);                                    \
  }                                                                                                       \
  void I422ToRgbaRow##SUFFIX(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) { \
    FROM_I420<2, 1, 0, 3 __VA_OPT__(, ) __VA_ARGS__>(y, u, v, dst, w);                                    \
  }                                                                                                       \
  void I422ToAbgrRow##SUFFIX(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int w) { \
    FROM_I420<1, 2, 3, 0 __VA_OPT__(, ) __VA_ARGS__>(y, u, v, dst, w);                                    \
  }
