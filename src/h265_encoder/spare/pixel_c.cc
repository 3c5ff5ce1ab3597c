// Portable forms of the pixel-level variants.
#include <algorithm>

#include "h265_encoder/spare/pixel_variants.h"
#include "simd/block_costs_c.h"

namespace ovx_h265e {

namespace {

uint8_t ClampPixel(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// The weighting of one value already at 64 times pixel precision and times its multiplier.
uint8_t Weighted(int32_t product, int32_t rounding, int32_t shift, int32_t offset) {
  // Only the low 16 bits of the rounding term survive the cast, so 40000 would act as -25536. For
  // the pixel 100 at weight 64, the product 409600 plus 2048 gives 411648, and a shift of 12
  // brings it back to 100.
  const int32_t v = product + static_cast<int16_t>(rounding);
  // A negative shift turns into a huge unsigned count and so takes the branch for 32 and above.
  // That branch spells out the sign fill because C++ leaves a shift of a 32-bit value by 32 or
  // more undefined.
  const uint32_t count = static_cast<uint32_t>(shift);
  const int32_t shifted = count >= 32 ? (v < 0 ? -1 : 0) : v >> count;
  // The offset wraps like a 32-bit register addition.
  return ClampPixel(static_cast<int32_t>(static_cast<uint32_t>(shifted) + static_cast<uint32_t>(offset)));
}

int8_t Sign(int a, int b) { return static_cast<int8_t>((a > b) - (a < b)); }

// The sum is formed in int before clamping, so 250 with an offset of 10 gives 255 rather than
// wrapping to 4.
uint8_t AddOffset(uint8_t p, int8_t offset) { return ClampPixel(p + offset); }

// The category offset of p between the sign against its first neighbour and its second neighbour b.
uint8_t EdgePixel(uint8_t p, int8_t sign_a, uint8_t b, const int8_t* table) {
  // Both signs lie in -1..1, so the index stays in 0..4. A pixel of 10 between two neighbours of
  // 12 selects entry 0, and one of 12 between two of 10 selects entry 4.
  return AddOffset(p, table[2 + sign_a + Sign(p, b)]);
}

}  // namespace

void WeightPixelC(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int32_t width, int32_t height, int32_t weight,
                  int32_t rounding, int32_t shift, int32_t offset) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      dst[y * stride + x] = Weighted(src[y * stride + x] * 64 * weight, rounding, shift, offset);
}

// The weight is cut to a signed 16-bit value, which keeps the product within 32 bits for every
// sample.
void WeightShortC(const int16_t* src, uint8_t* dst, ptrdiff_t src_stride, ptrdiff_t dst_stride, int32_t width,
                  int32_t height, int32_t weight, int32_t rounding, int32_t shift, int32_t offset) {
  // The sample's offset comes off in 32 bits: a sample above 24575 stays positive.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      dst[y * dst_stride + x] =
          Weighted((src[y * src_stride + x] + 8192) * static_cast<int16_t>(weight), rounding, shift, offset);
}

void DownscaleRow256x1C(uint8_t* dst, const uint8_t* src) {
  for (int k = 0; k < 128; ++k) dst[k] = static_cast<uint8_t>((src[2 * k] + src[2 * k + 1] + 1) >> 1);
}

// All four pixels are summed before the single rounding. Averaging rounded pair means would drift
// upwards: 0, 1, 0, 0 gives 0 here but 1 that way. Output rows lie 32 bytes apart.
void DownscaleBlock64x64C(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride) {
  for (int y = 0; y < 32; ++y) {
    const uint8_t* a = src + 2 * y * src_stride;
    const uint8_t* c = a + src_stride;
    for (int x = 0; x < 32; ++x)
      dst[32 * y + x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + c[2 * x] + c[2 * x + 1] + 2) >> 2);
  }
}

template <int W, int H>
void PixelDiffC(int16_t* diff, ptrdiff_t diff_stride, const uint8_t* a, const uint8_t* b, ptrdiff_t a_stride,
                ptrdiff_t b_stride) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      diff[y * diff_stride + x] = static_cast<int16_t>(a[y * a_stride + x] - b[y * b_stride + x]);
}

// The header only declares the template, so other source files can link just the sizes
// instantiated here; a new block size needs its own line.
template void PixelDiffC<4, 4>(int16_t*, ptrdiff_t, const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t);
template void PixelDiffC<4, 8>(int16_t*, ptrdiff_t, const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t);
template void PixelDiffC<8, 8>(int16_t*, ptrdiff_t, const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t);
template void PixelDiffC<8, 16>(int16_t*, ptrdiff_t, const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t);
template void PixelDiffC<16, 16>(int16_t*, ptrdiff_t, const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t);
template void PixelDiffC<16, 32>(int16_t*, ptrdiff_t, const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t);
template void PixelDiffC<32, 32>(int16_t*, ptrdiff_t, const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t);
template void PixelDiffC<32, 64>(int16_t*, ptrdiff_t, const uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t);

void SaoApplyE0TwoRowsC(uint8_t* row, const int8_t* table, int32_t width, const int8_t* left_signs, ptrdiff_t stride) {
  for (int r = 0; r < 2; ++r) {
    uint8_t* p = row + r * stride;
    int8_t left = left_signs[r];
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t old = p[x];
      p[x] = EdgePixel(old, left, p[x + 1], table);
      // Taken from the saved value, since p[x] already holds its corrected pixel. Seen from the
      // next column, this is the sign against its left neighbour.
      left = Sign(p[x + 1], old);
    }
  }
}

void SaoApplyE1C(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t stride, int32_t width) {
  // Columns past the last whole 16 keep both pixel and sign: a width of 40 handles 0..31 only.
  for (int32_t x = 0; x < width / 16 * 16; ++x) {
    const uint8_t p = row[x], below = row[x + stride];
    row[x] = EdgePixel(p, signs[x], below, table);
    signs[x] = Sign(below, p);
  }
}

// The first call leaves in the signs the comparisons of the second row with the first row's old
// pixels, so the order cannot be swapped.
void SaoApplyE1TwoRowsC(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t stride, int32_t width) {
  SaoApplyE1C(row, signs, table, stride, width);
  SaoApplyE1C(row + stride, signs, table, stride, width);
}

// Entry 0 of next_signs is not written, so the caller has to supply it before the next row. The
// two sign rows must be separate arrays, or entry x + 1 would be overwritten before it is read.
void SaoApplyE2C(uint8_t* row, int8_t* next_signs, const int8_t* cur_signs, const int8_t* table, int32_t width,
                 ptrdiff_t stride) {
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t p = row[x], below_right = row[x + stride + 1];
    row[x] = EdgePixel(p, cur_signs[x], below_right, table);
    next_signs[x + 1] = Sign(below_right, p);
  }
}

void SaoApplyE3C(uint8_t* row, int8_t* signs, const int8_t* table, ptrdiff_t lower_left, int32_t first, int32_t end) {
  // Sign entry x - 1 is written after entry x has been read: left to right, nothing is read twice.
  for (int32_t x = first + 1; x < end; ++x) {
    const uint8_t p = row[x], below_left = row[x + lower_left];
    row[x] = EdgePixel(p, signs[x], below_left, table);
    // The pixel below and to the left sits in column x - 1 and has this one as its upper-right
    // neighbour, hence the shifted entry.
    signs[x - 1] = Sign(below_left, p);
  }
}

void SaoApplyBoC(uint8_t* block, const int8_t* table, int32_t width, int32_t height, ptrdiff_t stride) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width / 16 * 16; ++x) {
      uint8_t& p = block[y * stride + x];
      // The band is looked up from the old pixel: 100 falls in band 12, which covers 96..103.
      p = AddOffset(p, table[p >> 3]);
    }
}

}  // namespace ovx_h265e
