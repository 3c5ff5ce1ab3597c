// The scalar forms of the plane resizer's rows. No include guard and no includes: it is included inside a
// namespace, once for the plain code and once in every instruction-set build, so that each build has its
// own copy.

// Box average of the f x f blocks from column x on, truncated.
template <int F, int Shift>
void BoxRowC(const uint8_t* block_row, uint32_t sw, uint8_t* out, uint32_t x, uint32_t dw) {
  for (; x < dw; ++x) {
    uint32_t sum = 0;
    for (int r = 0; r < F; ++r) {
      const uint8_t* p = block_row + size_t(r) * sw + size_t{x} * F;
      for (int c = 0; c < F; ++c) sum += p[c];
    }
    out[x] = static_cast<uint8_t>(sum >> Shift);
  }
}

// The interior columns of one enlarged row from source column sx on: destination d = F s + F/2 + k lies
// between source samples s and s + 1 with weights (2F - 1 - 2k) and (1 + 2k) in units of 1/(2F); the
// 2 x 2 weighted sum is truncated.
template <int F, int Shift>
void EnlargeRowC(const uint8_t* a, const uint8_t* b, uint32_t sw, uint32_t v0, uint32_t v1, uint8_t* out, uint32_t sx) {
  for (; sx + 1 < sw; ++sx) {
    const uint32_t top0 = a[sx] * v0 + b[sx] * v1, top1 = a[sx + 1] * v0 + b[sx + 1] * v1;
    for (int kx = 0; kx < F; ++kx) {
      const uint32_t h0 = 2 * F - 1 - 2 * kx, h1 = 1 + 2 * kx;
      out[sx * F + F / 2 + kx] = static_cast<uint8_t>((top0 * h0 + top1 * h1) >> Shift);
    }
  }
}

// The scalar form of the general kernel from column x on: combined weights and result rounded, the result
// clamped (rounded weights can add up to 258).
inline void GeneralRowC(const uint8_t* a, const uint8_t* b, const BilinearTap* columns, uint32_t x, uint32_t dw,
                        uint32_t wy0, uint32_t wy1, uint8_t* out) {
  for (; x < dw; ++x) {
    const BilinearTap& c = columns[x];
    const uint32_t qa0 = (c.w0 * wy0 + 128) >> 8, qa1 = (c.w1 * wy0 + 128) >> 8;
    const uint32_t qb0 = (c.w0 * wy1 + 128) >> 8, qb1 = (c.w1 * wy1 + 128) >> 8;
    const uint32_t v = (qa0 * a[c.i0] + qa1 * a[c.i1] + qb0 * b[c.i0] + qb1 * b[c.i1] + 128) >> 8;
    out[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}
