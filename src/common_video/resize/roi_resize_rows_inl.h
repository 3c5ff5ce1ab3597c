// The scalar form of the region-of-interest rows. No include guard and no includes: it is included inside
// a namespace, once for the plain code and once in every instruction-set build.

// Combined weights and result rounded; the rounded weights can add up to 258, so the result is clamped.
inline uint8_t RoiScalar(const uint8_t* a, const uint8_t* b, const Column& c, uint32_t wy0, uint32_t wy1) {
  const uint32_t qa0 = (c.w0 * wy0 + 128) >> 8, qa1 = (c.w1 * wy0 + 128) >> 8;
  const uint32_t qb0 = (c.w0 * wy1 + 128) >> 8, qb1 = (c.w1 * wy1 + 128) >> 8;
  const uint32_t v = (qa0 * a[c.o0] + qa1 * a[c.o1] + qb0 * b[c.o0] + qb1 * b[c.o1] + 128) >> 8;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

inline uint32_t RoiScalarRow(const uint8_t* a, const uint8_t* b, const Column* columns, uint32_t width, uint32_t start,
                             uint32_t wy0, uint32_t wy1, uint8_t* out) {
  for (uint32_t x = start; x < width; ++x) out[x] = RoiScalar(a, b, columns[x], wy0, wy1);
  return width;
}
