// Two-dimensional interpolation: the horizontal stage into 16-bit intermediate rows, then the vertical
// stage over them, for the positions with both fractions. Each gives exactly the samples of its C form.
// Compiled for SSSE3 and for SSE4.1 (the averaging of bi-prediction).
#include "h265_common/interp_tables.h"
#include "h265_decoder/kernels/interpolation.h"

namespace ovx_h265d {
namespace OVX_SIMD_NS {
namespace {

// The vertical filter of the intermediate rows with two output rows in one register: `p` holds rows
// r, r + 1, ... of 4 columns each, contiguous, and the result is rows r and r + 1 of the output.
template <int kTaps>
inline __m128i TwoRowsOf4(const int16_t* p, const V128* pairs) {
  return Taps16<kTaps>(p, 4, pairs).v;
}

template <typename Out>
inline void StoreTail16(Out* d, __m128i v, int n) {
  if (n == 4) {
    Put4(d, v);
  } else if (n == 2) {
    Put2(d, v);
  } else if (n == 6) {
    Put4(d, v);
    Put2(d + 4, _mm_srli_si128(v, 8));
  } else {
    alignas(16) int16_t last[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), v);
    if constexpr (std::is_same_v<Out, int16_t>) {
      std::memcpy(d, last, static_cast<size_t>(n) * sizeof(int16_t));
    } else {
      for (int i = 0; i < n; ++i) Put1(d + i, last[i]);
    }
  }
}

// Both stages through one intermediate block, out of line: the position kernels are its callers.
template <int kTaps, typename Out>
[[gnu::noinline]] void Both(const uint8_t* src, ptrdiff_t stride, Out* dst, DstStride<Out> dst_stride, int w, int h,
                            const int8_t* cx, const int8_t* cy) {
  // The intermediate rows are a multiple of 8 columns wide, so that the second stage can always load 8;
  // rows of 4 columns are packed, two to a vector. The columns beyond w are never stored: the filters
  // work column by column.
  alignas(32) int16_t temp[(64 + 7) * 72];
  const int tw = kTaps == 4 && w == 4 ? 4 : (w + 7) & ~7;
  const int rows = h + kTaps - 1;
  const HorizontalRow<kTaps> row(cx, w);
  int r = 0;
  if (tw >= 8) {
    // Whole intermediate rows, groups of 8 columns from forward 16-byte loads, for the rows after which
    // the source goes on far enough for the last load: `beyond` bytes past the row's own.
    const int beyond = tw + 8 - (w + kTaps - 1);
    int whole = rows;
    if (beyond > 0) whole -= stride >= beyond ? 1 : static_cast<int>((beyond + stride - 1) / stride);
    for (; r < whole; ++r) {
      const uint8_t* s = src + r * stride;
      int16_t* t = temp + r * tw;
      int i = 0;
      for (; i < tw; i += 8) Store16x8(t + i, row.pairs.Filter(s + i));
    }
  }
  // Rows of four likewise, into consecutive rows of the packed intermediate.
  if constexpr (kTaps == 4) {
    if (w == 4) {
      for (; r + 2 < rows; r += 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(temp + r * 4),
                         row.pairs.FilterTwoRows4(src + r * stride, src + (r + 1) * stride));
      }
    }
  }
  for (; r < rows; ++r) {
    row(src + r * stride, temp + r * tw, w);
    // Zero the unused columns; the store may run into the next row, which is written after it.
    if (w < tw) _mm_storeu_si128(reinterpret_cast<__m128i*>(temp + r * tw + w), _mm_setzero_si128());
  }
  V128 pairs[kTaps / 2];
  Pairs<kTaps>(cy, pairs);
  int j = 0;
  if (tw == 4) {
    for (; j + 2 <= h; j += 2) {
      const __m128i v = TwoRowsOf4<kTaps>(temp + j * 4, pairs);
      Put4(dst + j * dst_stride, v);
      Put4(dst + (j + 1) * dst_stride, _mm_unpackhi_epi64(v, v));
    }
    for (; j < h; ++j) {
      for (int i = 0; i < 4; ++i) {
        int sum = 0;
        for (int k = 0; k < kTaps; ++k) sum += cy[k] * temp[(j + k) * 4 + i];
        Put1(dst + j * dst_stride + i, sum >> 6);
      }
    }
    return;
  }
  for (; j < h; ++j) {
    Out* d = dst + j * dst_stride;
    int i = 0;
    for (; i + 8 <= w; i += 8) Put8(d + i, Taps16<kTaps, kBothBias<kTaps, Out>>(temp + j * tw + i, tw, pairs).v);
    if (i < w) StoreTail16(d + i, Taps16<kTaps, kBothBias<kTaps, Out>>(temp + j * tw + i, tw, pairs).v, w - i);
  }
}

// The two-stage positions.
template <int kIndex, typename Out>
void LumaAt(Out* dst, DstStride<Out> dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h) {
  Both<8, Out>(src - 3 * src_stride - 3, src_stride, dst, dst_stride, w, h, ovx_h265::kLumaInterpFilter[kIndex / 4],
               ovx_h265::kLumaInterpFilter[kIndex % 4]);
}

template <int kKind, typename Out>
void ChromaAt(Out* dst, DstStride<Out> dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int h, int x_frac,
              int y_frac) {
  Both<4, Out>(src - src_stride - 1, src_stride, dst, dst_stride, w, h, ovx_h265::kChromaInterpFilter[x_frac],
               ovx_h265::kChromaInterpFilter[y_frac]);
}

}  // namespace

OVX_H265D_MC_INSTALLERS

// The positions this source serves.
#define OVX_H265D_TWO_STAGE(group)                          \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 5)  \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 6)  \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 7)  \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 9)  \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 10) \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 11) \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 13) \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 14) \
  OVX_H265D_DEFINE_POSITION(Install##group, Set##group, 15)
OVX_H265D_TWO_STAGE(LumaUni)
OVX_H265D_TWO_STAGE(LumaFirst)
OVX_H265D_DEFINE_POSITION(InstallChromaUni, SetChromaUni, kMcBoth)
OVX_H265D_DEFINE_POSITION(InstallChromaFirst, SetChromaFirst, kMcBoth)
#if defined(__SSE4_1__)
OVX_H265D_TWO_STAGE(LumaBiAvg)
OVX_H265D_DEFINE_POSITION(InstallChromaBiAvg, SetChromaBiAvg, kMcBoth)
#endif
#undef OVX_H265D_TWO_STAGE

}  // namespace OVX_SIMD_NS
}  // namespace ovx_h265d
