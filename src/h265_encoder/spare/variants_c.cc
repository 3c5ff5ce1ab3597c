// Portable forms of the kernel variants.
#include <algorithm>
#include <cstdlib>

#include "h265_encoder/spare/hadamard_variants.h"
#include "h265_encoder/spare/sad_variants.h"
#include "h265_encoder/spare/transform_variants.h"
#include "h265_encoder/spare/transpose_variants.h"
#include "simd/block_costs_c.h"

namespace ovx_h265e {

// Pixels are widened to int before the subtraction, so 10 against 200 gives -190 and then 190, not
// a wrapped byte. The largest total of the sizes below, 64x48 at 255 a pixel, is 783360 and fits
// easily in 32 bits.
template <int W, int H>
uint32_t SadVariantC(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  uint32_t sum = 0;
  for (int y = 0; y < H; ++y, pix1 += stride1, pix2 += stride2)
    for (int x = 0; x < W; ++x) sum += static_cast<uint32_t>(std::abs(pix1[x] - pix2[x]));
  return sum;
}

// The template body is defined in this source, so other sources can link only the sizes
// instantiated here. A row that names another size needs its own line in this list.
template uint32_t SadVariantC<16, 12>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t SadVariantC<32, 8>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t SadVariantC<32, 24>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t SadVariantC<48, 64>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t SadVariantC<64, 16>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t SadVariantC<64, 48>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);

template <int W, int H>
uint32_t Sa8dVariantC(const uint8_t* pix1, ptrdiff_t stride1, const uint8_t* pix2, ptrdiff_t stride2) {
  // The 16x16 unit is used only when both sides reach 16: 32x16 is two 16x16 costs side by side,
  // while 16x8 is two 8x8 costs. Both sides must be multiples of the unit, or the last step would
  // read beyond the block.
  constexpr int kUnit = W >= 16 && H >= 16 ? 16 : 8;
  const auto unit = kUnit == 16 ? &ovx::simd::Sa8dC<16, 16> : &ovx::simd::Sa8dC<8, 8>;
  uint32_t sum = 0;
  for (int y = 0; y < H; y += kUnit)
    for (int x = 0; x < W; x += kUnit) sum += unit(pix1 + y * stride1 + x, stride1, pix2 + y * stride2 + x, stride2);
  return sum;
}

template uint32_t Sa8dVariantC<8, 8>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t Sa8dVariantC<8, 16>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t Sa8dVariantC<16, 8>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t Sa8dVariantC<16, 16>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t Sa8dVariantC<16, 32>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t Sa8dVariantC<32, 16>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t Sa8dVariantC<32, 32>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t Sa8dVariantC<32, 64>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t Sa8dVariantC<64, 32>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
template uint32_t Sa8dVariantC<64, 64>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);

namespace {

int16_t Sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The inverse butterfly with every sum saturated at 16 bits; the halvings round toward minus infinity.
void InverseSat4(int16_t& a, int16_t& b, int16_t& c, int16_t& d) {
  // All four intermediates are taken before any argument is overwritten, since the arguments are
  // references. Clamping at each step matters: a = 32767, b = 1, c = 1, d = 0 gives e0 = 32767 and
  // e3 = 1, so d ends as 32766, where one clamp at the end would give 32767.
  const int16_t e0 = Sat16(a + c), e1 = Sat16(a - c), e2 = Sat16((b >> 1) - d), e3 = Sat16(b + (d >> 1));
  a = Sat16(e0 + e3);
  b = Sat16(e1 + e2);
  c = Sat16(e1 - e2);
  d = Sat16(e0 - e3);
}

uint8_t AddClip(uint8_t pred, int16_t h) {
  // Adding 32 before the shift rounds to nearest: h = 31 adds 0, h = 32 adds 1 and h = -33 takes 1
  // away.
  return static_cast<uint8_t>(std::clamp(pred + (Sat16(h + 32) >> 6), 0, 255));
}

}  // namespace

void AddIdctSat4x4_C(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                     const int16_t* coeffs) {
  int16_t t[16];
  std::copy(coeffs, coeffs + 16, t);
  // Runs of four consecutive coefficients go first, then the positions four apart. The passes must
  // not be swapped, because halving and saturation make the result depend on the order.
  for (int r = 0; r < 4; ++r) InverseSat4(t[4 * r], t[4 * r + 1], t[4 * r + 2], t[4 * r + 3]);
  for (int c = 0; c < 4; ++c) InverseSat4(t[c], t[4 + c], t[8 + c], t[12 + c]);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) dst[y * dstStride + x] = AddClip(pred[y * predStride + x], t[4 * y + x]);
}

// Passing one buffer as both dst and pred works because the 4x4 form reads each predicted pixel
// just before it writes that same position.
void AddIdctSatInPlace4x4_C(uint8_t* dst, ptrdiff_t stride, const int16_t* coeffs) {
  AddIdctSat4x4_C(dst, stride, dst, stride, coeffs);
}

void AddIdctSat8x8_C(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                     const int16_t* coeffs) {
  for (int k = 0; k < 4; ++k) {
    // The four blocks go left to right, then down, with 16 consecutive coefficients each: k = 2 is
    // the lower left block at x = 0, y = 4 and reads coefficients 32 to 47.
    const ptrdiff_t x = 4 * (k & 1), y = 4 * (k >> 1);
    AddIdctSat4x4_C(dst + y * dstStride + x, dstStride, pred + y * predStride + x, predStride, coeffs + 16 * k);
  }
}

void AddIdctSatInPlace8x8_C(uint8_t* dst, ptrdiff_t stride, const int16_t* coeffs) {
  AddIdctSat8x8_C(dst, stride, dst, stride, coeffs);
}

// A DC alone gives the same value at all sixteen positions of its block.
void AddIdctDcSat16x16_C(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                         const int16_t* dc) {
  // The DC values lie in raster order, four to a row of blocks: the pixel at x = 5, y = 9 takes
  // dc[9].
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) dst[y * dstStride + x] = AddClip(pred[y * predStride + x], dc[4 * (y / 4) + x / 4]);
}

template <int N>
void TransposeVariantC(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride) {
  // Source and destination must not overlap here, not even for N = 4 or 8: with dst equal to src,
  // dst[N] = src[1] would destroy src[N] before it is read.
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) dst[j * N + i] = src[i * src_stride + j];
}

template void TransposeVariantC<4>(uint8_t*, const uint8_t*, ptrdiff_t);
template void TransposeVariantC<8>(uint8_t*, const uint8_t*, ptrdiff_t);
template void TransposeVariantC<16>(uint8_t*, const uint8_t*, ptrdiff_t);
template void TransposeVariantC<32>(uint8_t*, const uint8_t*, ptrdiff_t);
template void TransposeVariantC<64>(uint8_t*, const uint8_t*, ptrdiff_t);

}  // namespace ovx_h265e
