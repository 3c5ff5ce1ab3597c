// Fractional-sample interpolation of H.265 for 8-bit video (8.5.3.3.3): the eight-tap luma and four-tap
// chroma filters in every form of motion compensation. Intermediates carry the offset -8192.
#include "h265_encoder/primitives/kernels_c.h"

namespace ovx_h265e {

namespace {

// The portable filters' own 16-bit copies of the standard's taps, one row per filter index.
template <int kPhases, int kTaps>
struct TapRows {
  // Widened from the signed bytes of the source tables, so a tap multiplies a pixel or a 16-bit
  // intermediate through the same code in Filter.
  int16_t row[kPhases][kTaps];
  constexpr explicit TapRows(const int8_t (&taps)[kPhases][kTaps]) : row{} {
    for (int f = 0; f < kPhases; ++f)
      for (int k = 0; k < kTaps; ++k) row[f][k] = taps[f][k];
  }
};
// Luma has four rows of eight taps, chroma eight rows of four; the sizes are template arguments,
// so a source table of another shape does not compile.
constexpr TapRows<4, 8> g_LumaFilterTaps{g_LumaInterpCoeff};
constexpr TapRows<8, 4> g_ChromaFilterTaps{g_ChromaInterpCoeff};

// Only 8 selects luma; another tap count gets the chroma rows. The index is not checked: it must
// be 0 to 3 for luma and 0 to 7 for chroma.
template <int kTaps>
const int16_t* Taps(int fracIdx) {
  if constexpr (kTaps == 8) {
    return g_LumaFilterTaps.row[fracIdx];
  } else {
    return g_ChromaFilterTaps.row[fracIdx];
  }
}

// The filtered sum at `p`, the samples `step` elements apart, the first one taps / 2 - 1 steps before.
template <int kTaps, class T>
int Filter(const T* p, ptrdiff_t step, const int16_t* c) {
  // Eight taps read offsets -3 to +4, four taps -1 to +2, so the caller must provide that many
  // readable samples around the block in the filter's direction.
  const T* s = p - (kTaps / 2 - 1) * step;
  int sum = 0;
  // Products and sum are held in int, since 16-bit intermediates times the taps exceed 16 bits.
  for (int k = 0; k < kTaps; ++k) sum += c[k] * s[k * step];
  return sum;
}

}  // namespace

// The taps sum to 64, so flat pixels of 100 give (6400 + 32) >> 6 = 100. Negative taps can
// overshoot at edges, hence the clip: the half-sample luma filter can reach 88 * 255 = 22440,
// which is 351 before clipping.
template <int kTaps, int W, int H>
void InterpHorzPpC(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t fracIdx) {
  const int16_t* c = Taps<kTaps>(fracIdx);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x)
      dst[y * dst_stride + x] = ClipPixel((Filter<kTaps>(src + y * src_stride + x, 1, c) + 32) >> 6);
  }
}

// Stores the unrounded sum less the offset: flat pixels of 100 become 6400 - 8192 = -1792.
template <int kTaps, int W, int H>
void InterpHorzPsC(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t fracIdx,
                   int32_t rowExtend) {
  const int16_t* c = Taps<kTaps>(fracIdx);
  int rows = H;
  // A nonzero value also filters the rows a later vertical pass needs: for eight taps three above
  // and four below, so H = 16 writes 23 rows. The first row written is then row -3 of the block,
  // and dst must have room for all of them.
  if (rowExtend) {
    src -= (kTaps / 2 - 1) * src_stride;
    rows += kTaps - 1;
  }
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < W; ++x)
      dst[y * dst_stride + x] = static_cast<int16_t>(Filter<kTaps>(src + y * src_stride + x, 1, c) - kInternalOffset);
  }
}

template <int kTaps, int W, int H>
void InterpVertPpC(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t fracIdx) {
  const int16_t* c = Taps<kTaps>(fracIdx);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x)
      dst[y * dst_stride + x] = ClipPixel((Filter<kTaps>(src + y * src_stride + x, src_stride, c) + 32) >> 6);
  }
}

// Gives the same scale and offset as InterpHorzPsC, but reads rows above and below the block and
// has no row extension.
template <int kTaps, int W, int H>
void InterpVertPsC(const uint8_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t fracIdx) {
  const int16_t* c = Taps<kTaps>(fracIdx);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      dst[y * dst_stride + x] =
          static_cast<int16_t>(Filter<kTaps>(src + y * src_stride + x, src_stride, c) - kInternalOffset);
    }
  }
}

// The vertical intermediates-to-pixels filter of a width x height block, for the fixed sizes and the one
// given at run time. 526336 = 64 * 8192 + 2048: removes the offset carried through the gain of 64 and rounds
// the shift by 12.
namespace {
template <int kTaps>
inline void VertSpBlock(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int width,
                        int height, int32_t fracIdx) {
  const int16_t* c = Taps<kTaps>(fracIdx);
  for (int y = 0; y < height; ++y) {
    // A flat -1792 gives -1792 * 64 + 526336 = 411648, and the shift by 12 returns the pixel 100.
    for (int x = 0; x < width; ++x)
      dst[y * dst_stride + x] = ClipPixel((Filter<kTaps>(src + y * src_stride + x, src_stride, c) + 526336) >> 12);
  }
}
}  // namespace

template <int kTaps, int W, int H>
void InterpVertSpC(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t fracIdx) {
  VertSpBlock<kTaps>(src, src_stride, dst, dst_stride, W, H, fracIdx);
}

// The offset passes through unchanged (gain 64, shift 6); no rounding, as the standard's second stage.
template <int kTaps, int W, int H>
void InterpVertSsC(const int16_t* src, ptrdiff_t src_stride, int16_t* dst, ptrdiff_t dst_stride, int32_t fracIdx) {
  const int16_t* c = Taps<kTaps>(fracIdx);
  for (int y = 0; y < H; ++y) {
    // A flat -1792 stays -1792, so the result is still an intermediate in the same format.
    for (int x = 0; x < W; ++x)
      dst[y * dst_stride + x] = static_cast<int16_t>(Filter<kTaps>(src + y * src_stride + x, src_stride, c) >> 6);
  }
}

// Eight taps only; a width or height of zero writes nothing.
void InterpLumaVertSpGeneric(const int16_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                             int32_t width, int32_t height, int32_t fracIdx) {
  VertSpBlock<8>(src, src_stride, dst, dst_stride, width, height, fracIdx);
}

// Both passes run even for index 0.
template <int W, int H>
void InterpLumaHvC(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t idx_x,
                   int32_t idx_y) {
  // Packed rows of stride W with seven extra for the eight-tap vertical reach; a 64x64 block takes
  // 64 * 71 samples on the stack.
  alignas(32) int16_t buffer[W * (H + 7)];
  InterpHorzPsC<8, W, H>(src, src_stride, buffer, W, idx_x, 1);
  // Skipping three rows lands on the block's own first row, so the vertical taps read exactly
  // buffer rows 0 to H + 6.
  InterpLumaVertSpGeneric(buffer + 3 * W, W, dst, dst_stride, W, H, idx_y);
}

// The template bodies are defined in this source file, so other translation units can link only
// the sizes instantiated below. A new block size needs its own line here, and the same size must
// not be listed twice for one tap count.
#define OVX_INTERP_INSTANCES(T, W, H)                                                                     \
  template void InterpHorzPpC<T, W, H>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t);          \
  template void InterpHorzPsC<T, W, H>(const uint8_t*, ptrdiff_t, int16_t*, ptrdiff_t, int32_t, int32_t); \
  template void InterpVertPpC<T, W, H>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t);          \
  template void InterpVertPsC<T, W, H>(const uint8_t*, ptrdiff_t, int16_t*, ptrdiff_t, int32_t);          \
  template void InterpVertSpC<T, W, H>(const int16_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t);          \
  template void InterpVertSsC<T, W, H>(const int16_t*, ptrdiff_t, int16_t*, ptrdiff_t, int32_t);
// Luma sizes also get the two-dimensional filter, which has no four-tap form.
#define OVX_LUMA_INSTANCES(W, H) \
  OVX_INTERP_INSTANCES(8, W, H)  \
  template void InterpLumaHvC<W, H>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t);
OVX_LUMA_INSTANCES(4, 4)
OVX_LUMA_INSTANCES(8, 8)
OVX_LUMA_INSTANCES(16, 16)
OVX_LUMA_INSTANCES(32, 32)
OVX_LUMA_INSTANCES(64, 64)
OVX_LUMA_INSTANCES(8, 4)
OVX_LUMA_INSTANCES(4, 8)
OVX_LUMA_INSTANCES(16, 8)
OVX_LUMA_INSTANCES(8, 16)
OVX_LUMA_INSTANCES(32, 16)
OVX_LUMA_INSTANCES(16, 32)
OVX_LUMA_INSTANCES(64, 32)
OVX_LUMA_INSTANCES(32, 64)
OVX_INTERP_INSTANCES(4, 2, 2)
OVX_INTERP_INSTANCES(4, 4, 4)
OVX_INTERP_INSTANCES(4, 8, 8)
OVX_INTERP_INSTANCES(4, 16, 16)
OVX_INTERP_INSTANCES(4, 32, 32)
OVX_INTERP_INSTANCES(4, 4, 2)
OVX_INTERP_INSTANCES(4, 2, 4)
OVX_INTERP_INSTANCES(4, 8, 4)
OVX_INTERP_INSTANCES(4, 4, 8)
OVX_INTERP_INSTANCES(4, 16, 8)
OVX_INTERP_INSTANCES(4, 8, 16)
OVX_INTERP_INSTANCES(4, 32, 16)
OVX_INTERP_INSTANCES(4, 16, 32)
// Chroma blocks of 4:4:4 sizes, for the kernels-only rows.
OVX_INTERP_INSTANCES(4, 32, 64)
OVX_INTERP_INSTANCES(4, 64, 32)
OVX_INTERP_INSTANCES(4, 64, 64)
#undef OVX_LUMA_INSTANCES
#undef OVX_INTERP_INSTANCES

}  // namespace ovx_h265e
