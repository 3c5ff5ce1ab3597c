/*
 * Gives the reference result for the encoder's primitive table: whatever a kernel computes here is
 * what a vector variant of the same entry has to reproduce. Copies, averages, residuals,
 * multi-candidate costs, weighted SSD and non-zero counts have their full loops in this header,
 * while transforms, quantisers, intra prediction and interpolation are only declared. Block sizes
 * are template parameters, so a loop carries no size argument at run time. The constants near the
 * end bind single instances to the table's function pointer types, and PrimitivesInitC puts the
 * portable kernels in the table before any vector kernel replaces one.
 */
#pragma once
// The portable kernels: they define what every entry of the primitive table computes. Each family is one
// template over its block size; the named forms below are the instances the set-up stores.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "h265_encoder/primitives/primitives.h"
#include "simd/block_costs_c.h"
#include "simd/chroma_pred_c.h"

namespace ovx_h265e {

// The clamp has to come before the cast: a bare cast would wrap, turning 256 into 0 and -1 into
// 255, so a slightly too bright sample would come out black.
inline uint8_t ClipPixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// Saturates where a bare cast would wrap: 40000 becomes 32767, not -25536. The argument is an int,
// so the caller's own sum must already fit 32 bits.
inline int16_t ClipInt16(int v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// The offset of an intermediate prediction sample.
inline constexpr int kInternalOffset = 8192;

// ---- Copies, conversion, averages ----------------------------------------------------------------------

template <int W, int H>
void CopyC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride) {
  // Writes exactly W bytes in each of H rows; the bytes between W and the stride keep their
  // values, so a block can be written into a larger picture.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) dst[y * dst_stride + x] = src[y * src_stride + x];
}
// The 16-bit counterpart of CopyC. Both strides count int16_t elements, not bytes, because they
// index typed pointers; a byte stride passed here would step twice too far.
template <int W, int H>
void CopySsC(int16_t* dst, ptrdiff_t dst_stride, const int16_t* src, ptrdiff_t src_stride) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) dst[y * dst_stride + x] = src[y * src_stride + x];
}
// Brings a pixel to the scale of the interpolation intermediates: times 64, then shifted down by
// the offset so that the range lies around zero. Pixel 0 gives -8192 and pixel 255 gives 16320 -
// 8192 = 8128, so the cast to 16 bits never loses a value.
template <int W, int H>
void PixelToShortC(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride) {
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x)
      dst[y * dst_stride + x] = static_cast<int16_t>((src[y * src_stride + x] << 6) - kInternalOffset);
  }
}
// Averages two intermediate predictions and returns to pixels in one rounding step. Each input
// carries a factor of 64 and one offset, so two offsets are added back, and the shift by 7 removes
// the 64 and halves the sum. Pixels 100 and 103 arrive as -1792 and -1600; -3392 + 16384 + 64 =
// 13056, and 13056 >> 7 = 102, the mean 101.5 rounded up.
template <int W, int H>
void AddAvgC(const int16_t* src0, const int16_t* src1, uint8_t* dst, ptrdiff_t src0Stride, ptrdiff_t src1Stride,
             ptrdiff_t dst_stride) {
  for (int y = 0; y < H; ++y) {
    // The sum is formed in int, so two 16-bit inputs cannot overflow it. The clip matters for
    // inputs beyond the plain pixel range: two values of 32767 would give 640, which has to end as
    // 255.
    for (int x = 0; x < W; ++x)
      dst[y * dst_stride + x] =
          ClipPixel((src0[y * src0Stride + x] + src1[y * src1Stride + x] + 2 * kInternalOffset + 64) >> 7);
  }
}
// The weight never changes the encoder's output (the only caller's weight is immaterial to it), so the
// portable kernels ignore it.
template <int W, int H>
void PixelAvgC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
               ptrdiff_t b_stride, int32_t /*weight*/) {
  // Rounds halves up, so 10 and 11 give 11. The bytes are widened to int before the addition, and
  // the largest case, (255 + 255 + 1) >> 1 = 255, still fits a byte, which is why no clip is
  // needed.
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x)
      dst[y * dst_stride + x] = static_cast<uint8_t>((a[y * a_stride + x] + b[y * b_stride + x] + 1) >> 1);
  }
}
// Mirrors b about a, sample by sample: 2a - b. Where both agree the result is that same value;
// otherwise it can leave the pixel range and is clipped, as a = 200, b = 100 gives 300 and then
// 255, and a = 10, b = 50 gives -30 and then 0.
template <int W, int H>
void ReflectC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
              ptrdiff_t b_stride) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) dst[y * dst_stride + x] = ClipPixel(2 * a[y * a_stride + x] - b[y * b_stride + x]);
}

// Residual of an N x N block (first minus second) and its reconstruction (prediction plus residual,
// clipped to pixels).
template <int N>
void CalcResidualC(const uint8_t* a, const uint8_t* b, int16_t* residual, ptrdiff_t a_stride, ptrdiff_t b_stride,
                   ptrdiff_t residual_stride) {
  // A difference of two bytes lies between -255 and 255, so the 16-bit store is exact. The order
  // of the operands sets the sign: AddResidualC undoes this only when b is also the prediction it
  // is given.
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      residual[y * residual_stride + x] = static_cast<int16_t>(a[y * a_stride + x] - b[y * b_stride + x]);
}
// Adds in int before clipping, so a residual anywhere in the 16-bit range is handled without wrap.
// An unchanged residual from CalcResidualC restores the first block exactly; one altered by
// quantisation may overshoot, and the clip catches that.
template <int N>
void AddResidualC(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* pred, const int16_t* residual,
                  ptrdiff_t pred_stride, ptrdiff_t residual_stride) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      dst[y * dst_stride + x] = ClipPixel(pred[y * pred_stride + x] + residual[y * residual_stride + x]);
}

// ---- Distortion and statistics -------------------------------------------------------------------------

// SAD, SATD, SSD, the variance sums and the SSIM block sums are the forms shared with the other codecs.
using ovx::simd::SadC;
using ovx::simd::Satd4x4_C;
using ovx::simd::Satd8x4_C;
using ovx::simd::SatdC;
using ovx::simd::SsdC;
using ovx::simd::Var16x16_C;
using ovx::simd::Var8x8_C;
using ovx::simd::VarC;

// Scores three candidates against one source block by three separate calls of kCost. The source is
// read at the fixed stride kSourceStride, so it must lie in a buffer of that layout, while the
// candidates share c_stride. W and H are not used in the body; the size really measured is the one
// built into kCost, so the two must be given alike.
template <int W, int H, PixelCmpFn kCost>
void CostX3C(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, ptrdiff_t c_stride,
             int32_t scores[3]) {
  // Scores keep the order of the candidates. For SAD the narrowing is harmless: the largest block
  // gives at most 64 * 64 * 255 = 1044480.
  scores[0] = static_cast<int32_t>(kCost(src, kSourceStride, c0, c_stride));
  scores[1] = static_cast<int32_t>(kCost(src, kSourceStride, c1, c_stride));
  scores[2] = static_cast<int32_t>(kCost(src, kSourceStride, c2, c_stride));
}
// The four-candidate form of CostX3C, under the same rules for strides and sizes; scores must have
// room for four values.
template <int W, int H, PixelCmpFn kCost>
void CostX4C(const uint8_t* src, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, const uint8_t* c3,
             ptrdiff_t c_stride, int32_t scores[4]) {
  scores[0] = static_cast<int32_t>(kCost(src, kSourceStride, c0, c_stride));
  scores[1] = static_cast<int32_t>(kCost(src, kSourceStride, c1, c_stride));
  scores[2] = static_cast<int32_t>(kCost(src, kSourceStride, c2, c_stride));
  scores[3] = static_cast<int32_t>(kCost(src, kSourceStride, c3, c_stride));
}
// These four templates are function pointer constants, not functions, so they are stored without
// an address operator. Each passes the same W and H to the wrapper and to the cost, which keeps
// the two sizes in step.
template <int W, int H>
inline constexpr PixelCmpX3Fn SadX3C = &CostX3C<W, H, &SadC<W, H>>;
template <int W, int H>
inline constexpr PixelCmpX4Fn SadX4C = &CostX4C<W, H, &SadC<W, H>>;
template <int W, int H>
inline constexpr PixelCmpX3Fn SatdX3C = &CostX3C<W, H, &SatdC<W, H>>;
template <int W, int H>
inline constexpr PixelCmpX4Fn SatdX4C = &CostX4C<W, H, &SatdC<W, H>>;

// Sums weight times squared difference over an N x N block. The weights are packed N to a row with
// no stride of their own, unlike the two pixel blocks, so a weight map cut from a wider plane has
// to be copied together first.
template <int N>
uint64_t SsdWeightedC(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
                      const uint16_t* weights) {
  uint64_t sum = 0;
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      // The difference is held in 64 bits for the sake of the product below: a weight of 65535
      // with a difference of 255 gives 4261413375, more than a signed 32-bit int can hold.
      const int64_t d = a[y * a_stride + x] - b[y * b_stride + x];
      // With d in 64 bits the whole product is evaluated in 64 bits from left to right. It is
      // never negative, since d enters twice, so the cast to unsigned keeps its value.
      sum += static_cast<uint64_t>(weights[y * N + x] * d * d);
    }
  }
  return sum;
}
int32_t MeanAbsDev_C(const uint8_t* pixels, int32_t width, int32_t height, int32_t mean);
using ovx::simd::SsimCore4x4x2_C;
float SsimEnd4_C(const ovx::simd::SsimRecord* sumsUpper, const ovx::simd::SsimRecord* sumsLower, int32_t count);

// The three-mode 8x8 intra costs (edge buffer rows 32 bytes apart, source rows 64), on the 8x8
// predictions shared with the H.264 encoder.
inline constexpr ptrdiff_t kEdgeStride = ovx::simd::kChromaPredStride;
using ovx::simd::IntraChromaVer8x8_C;
using ovx::simd::PredIntra8x8Dc;
using ovx::simd::PredIntra8x8Hor;
// The edge pointer is not const while the source is, so a caller should not count on the edge
// buffer being unchanged afterwards; costs needs room for three values.
void IntraSadX38x8_C(const uint8_t* src, uint8_t* edge, uint32_t costs[3]);
void IntraSatdX38x8_C(const uint8_t* src, uint8_t* edge, uint32_t costs[3]);

// Memory entries: the bounds-checked functions themselves.
int32_t MemSet_C(void* dst, size_t dst_size, int32_t value, size_t count);
int32_t MemCopy_C(void* dst, size_t dst_size, const void* src, size_t count);

// ---- Transforms and quantisation -----------------------------------------------------------------------

template <int N>
void DctC(const int16_t* residual, int16_t* coeffs, ptrdiff_t stride);
template <int N>
void IdctC(const int16_t* coeffs, int16_t* residual, ptrdiff_t stride);
void Dst4x4_C(const int16_t* residual, int16_t* coeffs, ptrdiff_t stride);
void Idst4x4_C(const int16_t* coeffs, int16_t* residual, ptrdiff_t stride);
// The transform bodies are not in this header, so these lines tell every includer to link to
// instances made elsewhere. A new size needs a definition and an explicit instantiation there as
// well as a line here; without them its use compiles but does not link.
extern template void DctC<4>(const int16_t*, int16_t*, ptrdiff_t);
extern template void DctC<8>(const int16_t*, int16_t*, ptrdiff_t);
extern template void DctC<16>(const int16_t*, int16_t*, ptrdiff_t);
extern template void DctC<32>(const int16_t*, int16_t*, ptrdiff_t);
extern template void IdctC<4>(const int16_t*, int16_t*, ptrdiff_t);
extern template void IdctC<8>(const int16_t*, int16_t*, ptrdiff_t);
extern template void IdctC<16>(const int16_t*, int16_t*, ptrdiff_t);
extern template void IdctC<32>(const int16_t*, int16_t*, ptrdiff_t);
// Typed constants double as a check: a change to the signature of DctC that no longer matches
// TransformFn fails to compile here.
inline constexpr TransformFn Dct4x4_C = &DctC<4>;
inline constexpr TransformFn Dct8x8_C = &DctC<8>;
inline constexpr TransformFn Dct16x16_C = &DctC<16>;
inline constexpr TransformFn Dct32x32_C = &DctC<32>;
inline constexpr InvTransformFn Idct4x4_C = &IdctC<4>;
inline constexpr InvTransformFn Idct8x8_C = &IdctC<8>;
inline constexpr InvTransformFn Idct16x16_C = &IdctC<16>;
inline constexpr InvTransformFn Idct32x32_C = &IdctC<32>;

// The size is an ordinary argument here, where DctC has it as a template parameter, and it stands
// before the output pointer; no stride is passed.
void TransformSkip_C(const int16_t* residual, int32_t n, int16_t* coeffs);
void InvTransformSkip_C(const int16_t* coeffs, int32_t n, int16_t* residual);

uint32_t Quant_C(const int16_t* coeffs, const int32_t* scale, int32_t* products, int16_t* levels, int32_t qbits,
                 int32_t add, int32_t count);
int32_t QuantNoDeltaU_C(const int16_t* coeffs, const int32_t* scale, int16_t* magnitudes, int32_t qbits, int32_t add,
                        int32_t count);
int32_t Dequant_C(const int16_t* levels, const int32_t* scale, int16_t* coeffs, int32_t shift, int32_t add,
                  int32_t count);
// Counts over one contiguous run of N * N coefficients, with no stride, so the block has to be
// packed. The result runs from 0 for an empty block to N * N, 4096 for the 64x64 form.
template <int N>
uint32_t CountNonzeroC(const int16_t* coeffs) {
  uint32_t count = 0;
  // Each comparison adds 0 or 1, so the count needs no branch. Steps of four stay inside the block
  // only if N * N is a multiple of four, which holds for every even N; an odd N would read past
  // the end.
  for (int i = 0; i < N * N; i += 4)
    count += (coeffs[i] != 0) + (coeffs[i + 1] != 0) + (coeffs[i + 2] != 0) + (coeffs[i + 3] != 0);
  return count;
}

// The forward scale by QP % 6, as the rows of 32 copies the quantiser is given (each row on a 16-byte
// boundary).
struct alignas(16) QuantScaleTable {
  // A row is 32 values of 4 bytes, 128 bytes in all, so aligning the struct to 16 aligns every
  // row. A row length that is not a multiple of four would break that for the rows after the
  // first.
  int32_t row[6][32];
  // Being constexpr, the constructor lets the table be built at compile time, so other static
  // initialisers need not wait for it. The empty braces initialise the array first, which
  // constexpr constructors require before C++20.
  constexpr QuantScaleTable() : row{} {
    // Repeats one scale across the whole row, so a quantiser that reads one scale per coefficient
    // can be fed a flat scale without a special case.
    for (int r = 0; r < 6; ++r)
      for (int i = 0; i < 32; ++i) row[r][i] = kQuantScale[r];
  }
};
// The extern gives this const object external linkage, so all users share one table; without it a
// namespace-scope const would be private to each source file.
extern const QuantScaleTable g_H265E_QuantScale;

// ---- Intra prediction ----------------------------------------------------------------------------------

template <int N>
void IntraFilterC(const uint8_t* in, uint8_t* out);
// The planar, DC and angular kernels share one signature, so a single IntraPredFn pointer type can
// hold them all and a caller can pick one by mode without a separate call form.
template <int N>
void IntraPlanarC(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t dirMode, int32_t bFilter);
template <int N>
void IntraDcC(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t dirMode, int32_t bFilter);
template <int N>
void IntraAngularC(uint8_t* dst, ptrdiff_t stride, const uint8_t* nb, int32_t dirMode, int32_t bFilter);

// ---- Interpolation -------------------------------------------------------------------------------------

// One template over taps (8 luma, 4 chroma), block size and form.
template <int kTaps, int W, int H>
void InterpHorzPpC(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t fracIdx);
// In the interpolation names the two letters give source and destination: p for 8-bit pixels, s
// for 16-bit intermediates. This form alone takes rowExtend, so it needs its own pointer type,
// InterpPsExtFn.
template <int kTaps, int W, int H>
void InterpHorzPsC(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t fracIdx,
                   int32_t rowExtend);
template <int kTaps, int W, int H>
void InterpVertPpC(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t fracIdx);
template <int kTaps, int W, int H>
void InterpVertPsC(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t fracIdx);
// Reads intermediates, so the source stride counts int16_t elements while the destination stride
// counts bytes.
template <int kTaps, int W, int H>
void InterpVertSpC(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t fracIdx);
template <int kTaps, int W, int H>
void InterpVertSsC(const int16_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t fracIdx);
// The luma vertical intermediates-to-pixels filter over a width and height given at run time.
void InterpLumaVertSpGeneric(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                             int32_t width, int32_t height, int32_t fracIdx);
// Takes a fraction for each direction and goes from pixels to pixels. The tap count is not a
// parameter here, as the form is for luma alone.
template <int W, int H>
void InterpLumaHvC(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t idx_x,
                   int32_t idx_y);

// ---- The named forms the set-up stores ------------------------------------------------------------

inline constexpr PixelCmpFn Sad64x64_C = &SadC<64, 64>;
inline constexpr PixelCmpFn Sad64x32_C = &SadC<64, 32>;
inline constexpr PixelCmpFn Sad32x64_C = &SadC<32, 64>;
inline constexpr PixelCmpFn Sad32x32_C = &SadC<32, 32>;
inline constexpr PixelCmpFn Sad32x16_C = &SadC<32, 16>;
inline constexpr PixelCmpFn Sad16x32_C = &SadC<16, 32>;
inline constexpr PixelCmpFn Sad16x16_C = &SadC<16, 16>;
inline constexpr PixelCmpFn Sad16x8_C = &SadC<16, 8>;
inline constexpr PixelCmpFn Sad8x16_C = &SadC<8, 16>;
inline constexpr PixelCmpFn Sad8x8_C = &SadC<8, 8>;
inline constexpr PixelCmpFn Sad8x4_C = &SadC<8, 4>;
inline constexpr PixelCmpFn Sad4x8_C = &SadC<4, 8>;
inline constexpr PixelCmpFn Sad4x4_C = &SadC<4, 4>;
// Read these names as the candidate count followed by the size: SadX364x64 is SadX3 at 64x64, and
// SadX38x16 is SadX3 at 8x16. No address operator is used because SadX3C is already a pointer.
inline constexpr PixelCmpX3Fn SadX364x64_C = SadX3C<64, 64>;
inline constexpr PixelCmpX4Fn SadX464x64_C = SadX4C<64, 64>;
inline constexpr PixelCmpX3Fn SadX364x32_C = SadX3C<64, 32>;
inline constexpr PixelCmpX4Fn SadX464x32_C = SadX4C<64, 32>;
inline constexpr PixelCmpX3Fn SadX332x64_C = SadX3C<32, 64>;
inline constexpr PixelCmpX4Fn SadX432x64_C = SadX4C<32, 64>;
inline constexpr PixelCmpX3Fn SadX332x32_C = SadX3C<32, 32>;
inline constexpr PixelCmpX4Fn SadX432x32_C = SadX4C<32, 32>;
inline constexpr PixelCmpX3Fn SadX332x16_C = SadX3C<32, 16>;
inline constexpr PixelCmpX4Fn SadX432x16_C = SadX4C<32, 16>;
inline constexpr PixelCmpX3Fn SadX316x32_C = SadX3C<16, 32>;
inline constexpr PixelCmpX4Fn SadX416x32_C = SadX4C<16, 32>;
inline constexpr PixelCmpX3Fn SadX316x16_C = SadX3C<16, 16>;
inline constexpr PixelCmpX4Fn SadX416x16_C = SadX4C<16, 16>;
inline constexpr PixelCmpX3Fn SadX316x8_C = SadX3C<16, 8>;
inline constexpr PixelCmpX4Fn SadX416x8_C = SadX4C<16, 8>;
inline constexpr PixelCmpX3Fn SadX38x16_C = SadX3C<8, 16>;
inline constexpr PixelCmpX4Fn SadX48x16_C = SadX4C<8, 16>;
inline constexpr PixelCmpX3Fn SadX38x8_C = SadX3C<8, 8>;
inline constexpr PixelCmpX4Fn SadX48x8_C = SadX4C<8, 8>;
inline constexpr PixelCmpX3Fn SadX38x4_C = SadX3C<8, 4>;
inline constexpr PixelCmpX4Fn SadX48x4_C = SadX4C<8, 4>;
inline constexpr PixelCmpX3Fn SadX34x8_C = SadX3C<4, 8>;
inline constexpr PixelCmpX4Fn SadX44x8_C = SadX4C<4, 8>;
inline constexpr PixelCmpX3Fn SadX34x4_C = SadX3C<4, 4>;
inline constexpr PixelCmpX4Fn SadX44x4_C = SadX4C<4, 4>;
// The plain 8x4 and 4x4 forms are absent from this list because their names already come in
// through the using declarations above; defining them again would clash.
inline constexpr PixelCmpFn Satd64x64_C = &SatdC<64, 64>;
inline constexpr PixelCmpFn Satd64x32_C = &SatdC<64, 32>;
inline constexpr PixelCmpFn Satd32x64_C = &SatdC<32, 64>;
inline constexpr PixelCmpFn Satd32x32_C = &SatdC<32, 32>;
inline constexpr PixelCmpFn Satd32x16_C = &SatdC<32, 16>;
inline constexpr PixelCmpFn Satd16x32_C = &SatdC<16, 32>;
inline constexpr PixelCmpFn Satd16x16_C = &SatdC<16, 16>;
inline constexpr PixelCmpFn Satd16x8_C = &SatdC<16, 8>;
inline constexpr PixelCmpFn Satd8x16_C = &SatdC<8, 16>;
inline constexpr PixelCmpFn Satd8x8_C = &SatdC<8, 8>;
inline constexpr PixelCmpFn Satd4x8_C = &SatdC<4, 8>;
inline constexpr PixelCmpX3Fn SatdX316x16_C = SatdX3C<16, 16>;
inline constexpr PixelCmpX4Fn SatdX416x16_C = SatdX4C<16, 16>;
inline constexpr PixelCmpX3Fn SatdX316x8_C = SatdX3C<16, 8>;
inline constexpr PixelCmpX4Fn SatdX416x8_C = SatdX4C<16, 8>;
inline constexpr PixelCmpX3Fn SatdX38x16_C = SatdX3C<8, 16>;
inline constexpr PixelCmpX4Fn SatdX48x16_C = SatdX4C<8, 16>;
inline constexpr PixelCmpX3Fn SatdX38x8_C = SatdX3C<8, 8>;
inline constexpr PixelCmpX4Fn SatdX48x8_C = SatdX4C<8, 8>;
inline constexpr PixelCmpX3Fn SatdX38x4_C = SatdX3C<8, 4>;
inline constexpr PixelCmpX4Fn SatdX48x4_C = SatdX4C<8, 4>;
inline constexpr PixelCmpX3Fn SatdX34x8_C = SatdX3C<4, 8>;
inline constexpr PixelCmpX4Fn SatdX44x8_C = SatdX4C<4, 8>;
inline constexpr PixelCmpX3Fn SatdX34x4_C = SatdX3C<4, 4>;
inline constexpr PixelCmpX4Fn SatdX44x4_C = SatdX4C<4, 4>;
// From here the SSD, weighted SSD and non-zero count of one size stand together, from 64 down to
// 4. The first two take blocks with strides, the count takes a packed one.
inline constexpr PixelCmpFn Ssd64x64_C = &SsdC<64, 64>;
inline constexpr SsdWeightedFn SsdWeighted64x64_C = &SsdWeightedC<64>;
inline constexpr CountNonzeroFn CountNonzero64x64_C = &CountNonzeroC<64>;
inline constexpr PixelCmpFn Ssd32x32_C = &SsdC<32, 32>;
inline constexpr SsdWeightedFn SsdWeighted32x32_C = &SsdWeightedC<32>;
inline constexpr CountNonzeroFn CountNonzero32x32_C = &CountNonzeroC<32>;
inline constexpr PixelCmpFn Ssd16x16_C = &SsdC<16, 16>;
inline constexpr SsdWeightedFn SsdWeighted16x16_C = &SsdWeightedC<16>;
inline constexpr CountNonzeroFn CountNonzero16x16_C = &CountNonzeroC<16>;
inline constexpr PixelCmpFn Ssd8x8_C = &SsdC<8, 8>;
inline constexpr SsdWeightedFn SsdWeighted8x8_C = &SsdWeightedC<8>;
inline constexpr CountNonzeroFn CountNonzero8x8_C = &CountNonzeroC<8>;
inline constexpr PixelCmpFn Ssd4x4_C = &SsdC<4, 4>;
inline constexpr SsdWeightedFn SsdWeighted4x4_C = &SsdWeightedC<4>;
inline constexpr CountNonzeroFn CountNonzero4x4_C = &CountNonzeroC<4>;
// Only the 4x4 variance needs a name here; the 16x16 and 8x8 ones are brought in by using
// declarations.
inline constexpr VarFn Var4x4_C = &VarC<4, 4>;
inline constexpr CopyPpFn Copy2x2_C = &CopyC<2, 2>;
inline constexpr CopyPpFn Copy2x4_C = &CopyC<2, 4>;
inline constexpr CopyPpFn Copy4x2_C = &CopyC<4, 2>;
inline constexpr CopyPpFn Copy4x4_C = &CopyC<4, 4>;
inline constexpr CopyPpFn Copy4x8_C = &CopyC<4, 8>;
inline constexpr CopyPpFn Copy8x4_C = &CopyC<8, 4>;
inline constexpr CopyPpFn Copy8x8_C = &CopyC<8, 8>;
inline constexpr CopyPpFn Copy8x16_C = &CopyC<8, 16>;
inline constexpr CopyPpFn Copy16x8_C = &CopyC<16, 8>;
// This 16x12 form and the 64x48 one below are three quarters of a square in height; the vector
// list has rows for both, and these are their portable counterparts.
inline constexpr CopyPpFn Copy16x12_C = &CopyC<16, 12>;
inline constexpr CopyPpFn Copy16x16_C = &CopyC<16, 16>;
inline constexpr CopyPpFn Copy16x32_C = &CopyC<16, 32>;
inline constexpr CopyPpFn Copy32x16_C = &CopyC<32, 16>;
inline constexpr CopyPpFn Copy32x32_C = &CopyC<32, 32>;
inline constexpr CopyPpFn Copy32x64_C = &CopyC<32, 64>;
inline constexpr CopyPpFn Copy64x32_C = &CopyC<64, 32>;
inline constexpr CopyPpFn Copy64x48_C = &CopyC<64, 48>;
inline constexpr CopyPpFn Copy64x64_C = &CopyC<64, 64>;
inline constexpr CopySsFn CopySs4x4_C = &CopySsC<4, 4>;
inline constexpr CopySsFn CopySs8x8_C = &CopySsC<8, 8>;
inline constexpr CopySsFn CopySs16x16_C = &CopySsC<16, 16>;
inline constexpr CopySsFn CopySs32x32_C = &CopySsC<32, 32>;
inline constexpr CopySsFn CopySs64x64_C = &CopySsC<64, 64>;
// Residual and reconstruction forms come in the same five sizes, so a block size that has one also
// has the other.
inline constexpr CalcResidualFn CalcResidual4x4_C = &CalcResidualC<4>;
inline constexpr CalcResidualFn CalcResidual8x8_C = &CalcResidualC<8>;
inline constexpr CalcResidualFn CalcResidual16x16_C = &CalcResidualC<16>;
inline constexpr CalcResidualFn CalcResidual32x32_C = &CalcResidualC<32>;
inline constexpr CalcResidualFn CalcResidual64x64_C = &CalcResidualC<64>;
inline constexpr AddResidualFn AddResidual4x4_C = &AddResidualC<4>;
inline constexpr AddResidualFn AddResidual8x8_C = &AddResidualC<8>;
inline constexpr AddResidualFn AddResidual16x16_C = &AddResidualC<16>;
inline constexpr AddResidualFn AddResidual32x32_C = &AddResidualC<32>;
inline constexpr AddResidualFn AddResidual64x64_C = &AddResidualC<64>;
// Only 16-wide averages are named. Their vector variants do apply the weight, so the two agree at
// weight 32, the plain mean; comparing them at another weight would show differences.
inline constexpr PixelAvgFn PixelAvg16x8_C = &PixelAvgC<16, 8>;
inline constexpr PixelAvgFn PixelAvg16x16_C = &PixelAvgC<16, 16>;
inline constexpr PixelAvgFn PixelAvg16x32_C = &PixelAvgC<16, 32>;
inline constexpr IntraPredFn IntraAngular4x4_C = &IntraAngularC<4>;
// The first template argument is the tap count, not the width: this is the 8-tap filter on a 16x16
// block.
inline constexpr InterpPpFn InterpLumaVert16x16_C = &InterpVertPpC<8, 16, 16>;
inline constexpr InterpSpFn InterpLumaVertSp16x8_C = &InterpVertSpC<8, 16, 8>;
// Here 4 is the tap count and the block is 2 wide and 4 high; swapping the arguments would still
// compile, because every instance has the same pointer type.
inline constexpr InterpPsExtFn InterpChromaHorzPs2x4_C = &InterpHorzPsC<4, 2, 4>;

// ---- The portable fill ---------------------------------------------------------------------------------

// Stores every portable kernel (step one of FillPrimitives).
void PrimitivesInitC(H265E_Primitives& table);

}  // namespace ovx_h265e
